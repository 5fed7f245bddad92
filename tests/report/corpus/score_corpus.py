#!/usr/bin/env python3
"""Scores tonalign-report on a labelled corpus (make_corpus.py): where it puts
each fault and what it calls it, its verdicts against tonalign's, its delay
and gain, and whether its advice is right: the clean twin's advice (trims on
copies of the files, then tonalign with the advised criteria) must pass the
clean twin and still fail the faulty one.

Prints a table of figures by fault kind. With --check, exits 1 when a target
is missed (a field the report does not give yet counts as missed, unless
--allow-missing) or when the corpus's own criteria (the oracle) do not
separate the twins under tonalign: then the corpus is wrong, not the report.

Usage: score_corpus.py [--generate N [--seed S]] [--check] [-j N] --bin DIR CORPUS"""
import argparse
import json
import math
import multiprocessing
import os
import shlex
import statistics
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_TARGETS = "located=100,classified=99,verdicts=100,advice=99,delay=0.05"
TIMEOUT = 300
NA = "not yet available"
BIN = None  # the folder of tonalign and tonalign-report, in each worker


def set_bin(folder):
    global BIN
    BIN = folder


def tonalign(ref, rec, criteria):
    return subprocess.run([os.path.join(BIN, "tonalign"), ref, rec, *criteria],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=TIMEOUT).returncode


def report(ref, rec, criteria):
    """(exit status, the JSON object or None, a problem or None)."""
    result = subprocess.run([os.path.join(BIN, "tonalign-report"), "--quiet", "--events", "1000",
                             "--json", "-", "--", ref, rec, *criteria],
                            capture_output=True, timeout=TIMEOUT)
    try:
        j = json.loads(result.stdout)
    except ValueError:
        return result.returncode, None, f"no JSON: {result.stderr.decode(errors='replace')[:200]}"
    if isinstance(j, list):
        j = j[0] if j else None
    return result.returncode, j, None


def wrap(value, period):
    """value into [-period/2, period/2): a tone repeats every period."""
    return value - period * math.floor(value / period + 0.5)


def number(value):
    try:
        v = float(value)
    except (TypeError, ValueError):
        return None
    return v if math.isfinite(v) else None


def criteria_argv(c):
    return [str(c[k]) for k in ("error_limit", "gain_db", "tolerance_db", "skip_samples")]


def advised_argv(advice, ref, rec):
    """The criteria a user would paste from the advice (its command where it
    gives one, else its fields), and whether the command names the files
    and agrees with the fields (None without a command)."""
    keys = ("error_limit", "gain_db", "tolerance_db", "skip_samples")
    values = [number(advice.get(k)) for k in keys]
    fields = None
    if None not in values:
        fields = [str(int(values[0])), repr(values[1]), repr(values[2]), str(int(values[3]))]
    command = advice.get("command")
    if not (isinstance(command, list) and len(command) in (7, 8)):
        return fields, None
    given = [number(a) for a in command[3:7]]
    agrees = (os.path.basename(str(command[0])) == "tonalign" and command[1:3] == [ref, rec]
              and fields is not None and None not in given
              and given[0] == values[0] and given[3] == values[3]
              and abs(given[1] - values[1]) <= 0.006 and abs(given[2] - values[2]) <= 0.06)
    return [str(a) for a in command[3:7]], agrees


def trimmed(pair, reference_trim, input_trim_end, folder, tag):
    """Copies of the files with the trims made (the files themselves when
    there is nothing to trim)."""
    reference_trim, input_trim_end = int(reference_trim or 0), int(input_trim_end or 0)
    if reference_trim == 0 and input_trim_end == 0:
        return pair
    ref = np.fromfile(pair[0], dtype="<i2")[max(0, reference_trim):]
    rec = np.fromfile(pair[1], dtype="<i2")
    rec = rec[:max(0, len(rec) - input_trim_end)]
    copies = (os.path.join(folder, f"{tag}-ref.raw"), os.path.join(folder, f"{tag}-rec.raw"))
    ref.tofile(copies[0])
    rec.tofile(copies[1])
    return copies


def run_command(command, given, pair):
    """The advice's command as it stands, on pair in place of the files it
    names (given): the status it exits with."""
    program = os.path.join(BIN, os.path.basename(str(command[0])))
    words = [pair[given.index(w)] if w in given else w for w in command[1:]]
    return subprocess.run([program, *words], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=TIMEOUT).returncode


def run_advice(argv, trims, pair, folder, tag):
    """tonalign's status on a pair, trimmed, with the criteria."""
    return tonalign(*trimmed(pair, trims[0], trims[1], folder, tag), argv)


def score_case(job):
    corpus, case = job
    clean = tuple(os.path.join(corpus, case["clean"][k]) for k in ("reference", "input"))
    faulty = tuple(os.path.join(corpus, case["faulty"][k]) for k in ("reference", "input"))
    criteria = criteria_argv(case["criteria"])
    out = {"name": case["name"], "kind": case["kind"], "mode": case["mode"], "problems": []}
    runs = {}
    for twin, pair in (("clean", clean), ("faulty", faulty)):
        status, j, problem = report(*pair, criteria)
        if problem:
            out["problems"].append(f"{twin}: {problem}")
        runs[twin] = j or {}
        expected = tonalign(*pair, criteria)
        out[f"{twin}_status"] = (status, expected)
        out[f"{twin}_ending"] = runs[twin].get("ending")
        # Both the exit status and the JSON's status, or no agreement.
        out[f"{twin}_agrees"] = status == expected and runs[twin].get("status") == expected
    c, f = runs["clean"], runs["faulty"]
    out["schema_version"] = f.get("schema_version")
    out["fields"] = {k: k in c for k in ("delay", "advice", "sine")}

    with tempfile.TemporaryDirectory() as folder:
        # The corpus's own criteria must separate the twins, or the case is void.
        o = case["oracle"]
        trims = (o["reference_trim"], o["input_trim_end"])
        out["oracle"] = (run_advice(criteria_argv(o), trims, clean, folder, "oracle-clean"),
                         run_advice(criteria_argv(o), trims, faulty, folder, "oracle-faulty"))
        advice = c.get("advice")
        if isinstance(advice, dict):
            argv, out["command_agrees"] = advised_argv(advice, *clean)
            out["advice"] = {k: advice.get(k) for k in ("error_limit", "gain_db", "tolerance_db",
                                                        "skip_samples", "reference_trim",
                                                        "input_trim_end", "hides_faults")}
            command = advice.get("command")
            if isinstance(command, list) and command and list(clean) == command[-6:-4]:
                # The command a user pastes, run as it stands.
                out["command_agrees"] = True
                out["advice_runs"] = (run_command(command, list(clean), clean),
                                      run_command(command, list(clean), faulty))
            elif argv:
                trims = (advice.get("reference_trim", 0), advice.get("input_trim_end", 0))
                out["advice_runs"] = (run_advice(argv, trims, clean, folder, "advice-clean"),
                                      run_advice(argv, trims, faulty, folder, "advice-faulty"))
        if isinstance(f.get("advice"), dict) and "hides_faults" in f["advice"]:
            out["hides_faults"] = bool(f["advice"]["hides_faults"])
        # Schema 1's nearest thing: the suggested command, without trims.
        if c.get("suggested_command"):
            argv = shlex.split(c["suggested_command"])[3:7]
            out["v1_runs"] = (tonalign(*clean, argv), tonalign(*faulty, argv))
        if "tolerance_would_hide_events" in f:
            out["v1_hides"] = bool(f["tolerance_would_hide_events"])

    judge_fault(case, f, out)
    # The clean twin: the delay (known modulo the period) and the gain.
    if number(c.get("measured_gain_db")) is not None:
        out["gain_error"] = abs(c["measured_gain_db"] - case["gain_db"])
    delay = c.get("delay")
    if case["clean"]["drift_ppm"] == 0 and out["fields"]["delay"]:
        given = number(delay.get("samples")) if isinstance(delay, dict) else None
        error = math.inf if given is None else abs(wrap(given - case["delay"], case["period"]))
        out["delay_error"] = error
    return out


def judge_fault(case, f, out):
    """Whether the faulty twin's report found the fault where it is, named
    it, and sized it."""
    events = f.get("events") or []
    out["event_count"] = f.get("event_count")
    out["events"] = [[e.get("first"), e.get("last"), e.get("class"), e.get("slip")] for e in events[:5]]
    kind, params, period = case["kind"], case["params"], case["period"]
    if kind == "drift":
        out["located"] = bool(f.get("drift_explains"))
        out["classified"] = f.get("event_count") == 0
        ppm = number(f.get("frequency_offset_ppm"))
        if ppm is not None:
            out["param_error"] = abs(ppm - params["ppm"])
        out["param_ok"] = ppm is not None and out["param_error"] <= max(1.0, 0.05 * abs(params["ppm"]))
        return
    lo, hi = case["fault"]["window"]
    hits = [e for e in events if e.get("first", 0) <= hi and e.get("last", 0) >= lo]
    out["located"] = bool(hits)
    out["classified"] = bool(hits) and hits[0].get("class") == case["expected_class"]
    if kind == "slip":
        given = number(hits[0].get("slip")) if hits else None
        if given is not None:
            # A tone cannot tell a slip from one a whole period longer or shorter.
            out["param_error"] = abs(wrap(given - params["slip"], period))
        out["param_ok"] = given is not None and out["param_error"] <= 0.5
    elif kind == "gain_step":
        given = number(hits[0].get("gain_step_db")) if hits else None
        if given is not None:
            out["param_error"] = abs(given - params["gain_step_db"])
        out["param_ok"] = given is not None and out["param_error"] <= 0.1


# Parameter error: its format, unit and what counts as right.
PARAMS = {"slip": ("%.1f", "smp mod P", "<= 0.5"), "gain_step": ("%.2f", "dB", "<= 0.1"),
          "drift": ("%.1f", "ppm", "<= max(1, 5%)")}


def share(values):
    """(percentage true, count) over the values that are not None."""
    values = [v for v in values if v is not None]
    return (100.0 * sum(map(bool, values)) / len(values), len(values)) if values else (None, 0)


def pct(s):
    return "n/a" if s[1] == 0 else f"{s[0]:.1f}%"


def median_max(values, fmt):
    values = [v for v in values if v is not None]
    return f"{fmt % statistics.median(values)}/{fmt % max(values)}" if values else "-"


def advice_right(r):
    return "advice_runs" in r and r["advice_runs"] == (0, 1)


def figures(results):
    """Per kind and in all: the shares the targets are judged on."""
    given = {k: any(r["fields"][k] for r in results) for k in ("advice", "delay", "sine")}
    rows = {}
    for kind in list(dict.fromkeys(r["kind"] for r in results)) + ["all"]:
        rs = [r for r in results if kind in ("all", r["kind"])]
        fitted = [r for r in rs if r["mode"] == "fitted"]
        # Once the report gives advice, a case without it is a wrong one.
        advised = rs if given["advice"] else []
        rows[kind] = {
            "cases": len(rs), "fitted": len(fitted),
            "located": share([r["located"] for r in fitted]),
            "classified": share([r["classified"] for r in fitted]),
            "param_ok": share([r.get("param_ok") for r in fitted]),
            "param_error": median_max([r.get("param_error") for r in fitted],
                                      PARAMS.get(kind, ("%.2f",))[0]),
            "verdicts": share([r[t] for r in rs for t in ("clean_agrees", "faulty_agrees")]),
            "advice_clean": share([r.get("advice_runs", (None,))[0] == 0 for r in advised]),
            "advice_faulty": share([r.get("advice_runs", (None, None))[1] == 1 for r in advised]),
            "advice": share([advice_right(r) for r in advised]),
            "hides": share([r.get("hides_faults") for r in rs]),
            "v1": share([r["v1_runs"] == (0, 1) if "v1_runs" in r else False for r in rs]),
            "v1_hides": share([r.get("v1_hides") for r in rs]),
            "oracle": share([r["oracle"] == (0, 1) for r in rs]),
        }
    return rows, given


def print_table(rows):
    head = (f"{'kind':<10} {'cases':>5} {'fitted':>6} {'located':>8} {'classif.':>8} "
            f"{'param ok':>8} {'param err med/max':>19} {'verdicts':>8} {'adv.clean':>9} "
            f"{'adv.fault':>9} {'advice':>7} {'hides':>7}")
    print(head)
    print("-" * len(head))
    for kind, f in rows.items():
        if kind == "all":
            print("-" * len(head))
        param, error = "", ""
        if kind in PARAMS:
            param = pct(f["param_ok"])
            error = f["param_error"] + ("" if f["param_error"] == "-" else " " + PARAMS[kind][1])
        print(f"{kind:<10} {f['cases']:>5} {f['fitted']:>6} {pct(f['located']):>8} "
              f"{pct(f['classified']):>8} {param:>8} {error:>19} {pct(f['verdicts']):>8} "
              f"{pct(f['advice_clean']):>9} {pct(f['advice_faulty']):>9} {pct(f['advice']):>7} "
              f"{pct(f['hides']):>7}")
    print("located, classified, param: over the cases run with fitted criteria; drift: located =\n"
          "  drift_explains, classified = no event. param ok: slip " + PARAMS["slip"][2]
          + " samples modulo the\n  period, gain step " + PARAMS["gain_step"][2] + " dB, drift "
          + PARAMS["drift"][2] + " ppm. advice: the clean twin's advice passes it\n"
          "  (adv.clean) and fails the faulty twin (adv.fault). hides: hides_faults on the faulty "
          f"twin.\n  n/a: {NA}.")


def examples(results, test, limit):
    names = [r["name"] for r in results if test(r)]
    more = f" and {len(names) - limit} more" if len(names) > limit else ""
    return ", ".join(names[:limit]) + more


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("corpus")
    parser.add_argument("--bin", required=True, help="the folder of tonalign and tonalign-report")
    parser.add_argument("--generate", type=int, metavar="N",
                        help="make a corpus of N cases into CORPUS first")
    parser.add_argument("--seed", type=int, default=1, help="with --generate")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--check", action="store_true", help="exit 1 when a target is missed")
    parser.add_argument("--targets", default=DEFAULT_TARGETS,
                        help="lowest shares in %% (located, classified, verdicts, advice) and the "
                             f"largest delay error in samples (delay); default {DEFAULT_TARGETS}")
    parser.add_argument("--allow-missing", action="store_true",
                        help="with --check, a figure the report cannot give yet is no failure")
    parser.add_argument("--details", metavar="FILE",
                        help="write every case's findings, one JSON object a line")
    parser.add_argument("--show", type=int, default=4, help="failing cases named for each target")
    args = parser.parse_args()
    bin_dir, corpus = os.path.abspath(args.bin), os.path.abspath(args.corpus)
    targets = {}
    for item in filter(None, args.targets.split(",")):
        key, _, value = item.partition("=")
        if key not in ("located", "classified", "verdicts", "advice", "delay"):
            sys.exit(f"unknown target {key!r}")
        targets[key] = float(value)

    if args.generate:
        subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), corpus,
                        "--cases", str(args.generate), "--seed", str(args.seed),
                        "-j", str(args.jobs)], check=True)
    with open(os.path.join(corpus, "labels.json")) as f:
        labels = json.load(f)
    with multiprocessing.Pool(max(1, args.jobs), initializer=set_bin, initargs=(bin_dir,)) as pool:
        results = pool.map(score_case, [(corpus, c) for c in labels["cases"]], chunksize=1)
    if args.details:
        with open(args.details, "w") as f:
            for r in results:
                f.write(json.dumps(r) + "\n")

    versions = ", ".join(sorted({str(r["schema_version"]) for r in results}))
    print(f"{len(results)} cases in {corpus} (seed {labels.get('seed')}), "
          f"tonalign-report JSON schema version {versions}")
    rows, given = figures(results)
    print_table(rows)
    total = rows["all"]
    print()
    delays = [r["delay_error"] for r in results if "delay_error" in r]
    if delays:
        print(f"delay error on clean twins without drift (modulo the period): median "
              f"{statistics.median(delays):.3f}, max {max(delays):.3f} samples, "
              f"{100.0 * sum(d <= 0.05 for d in delays) / len(delays):.1f}% within 0.05 "
              f"({len(delays)} cases)")
    else:
        print(f"delay error on clean twins: {NA}")
    for mode in ("fitted", "naive"):
        errors = [r["gain_error"] for r in results if "gain_error" in r and r["mode"] == mode]
        print(f"measured gain error on clean twins run with {mode} criteria, median/max: "
              f"{median_max(errors, '%.3f')} dB")
    print(f"sine fields: {'given' if given['sine'] else NA}")
    if given["advice"]:
        agree = share([r.get("command_agrees") for r in results])
        print(f"advice command names the files and agrees with the advice's fields: {pct(agree)}")
    print(f"schema 1 stand-ins, no target: the clean twin's suggested command right (passes it,\n"
          f"  fails the faulty twin) {pct(total['v1'])}; tolerance_would_hide_events on faulty "
          f"twins {pct(total['v1_hides'])}")
    print(f"corpus self-check: its oracle criteria pass the clean twin and fail the faulty one "
          f"under tonalign in {pct(total['oracle'])} of cases")
    problems = [f"{r['name']} {p}" for r in results for p in r["problems"]]
    for p in problems[:args.show]:
        print(f"report problem: {p}")

    print()
    missed = []
    checks = {
        "located": (total["located"], lambda r: r["mode"] == "fitted" and not r["located"]),
        "classified": (total["classified"], lambda r: r["mode"] == "fitted" and not r["classified"]),
        "verdicts": (total["verdicts"], lambda r: not (r["clean_agrees"] and r["faulty_agrees"])),
        "advice": (total["advice"], lambda r: not advice_right(r)),
    }
    for key, (value, failing) in checks.items():
        if key not in targets:
            continue
        if value[1] == 0:
            print(f"target {key} >= {targets[key]:g}%: {NA}")
            missed.append(not args.allow_missing)
            continue
        miss = value[0] + 1e-9 < targets[key]
        missed.append(miss)
        names = f" (e.g. {examples(results, failing, args.show)})" if miss else ""
        print(f"target {key} >= {targets[key]:g}%: {value[0]:.1f}% "
              f"{'MISSED' if miss else 'met'}{names}")
    if "delay" in targets:
        if not delays:
            print(f"target delay <= {targets['delay']:g} samples: {NA}")
            missed.append(not args.allow_missing)
        else:
            miss = max(delays) > targets["delay"]
            missed.append(miss)
            names = examples(results, lambda r: r.get("delay_error", 0) > targets["delay"], args.show)
            print(f"target delay <= {targets['delay']:g} samples: max {max(delays):.3f} "
                  f"{'MISSED (e.g. ' + names + ')' if miss else 'met'}")
    void = total["oracle"][0] != 100.0
    if void:
        print("corpus self-check FAILED, the corpus is wrong: "
              + examples(results, lambda r: r["oracle"] != (0, 1), args.show))
    if args.check and (any(missed) or void):
        sys.exit(1)


if __name__ == "__main__":
    main()
