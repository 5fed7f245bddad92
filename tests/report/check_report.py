#!/usr/bin/env python3
"""tonalign-report's tests, in tables: the class and place it gives each
tonegen fault, its outputs (JSON against the schema, JUnit parsed, HTML
escaped), hostile names, a manifest, and its command line.
Usage: check_report.py TONEGEN REPORT SCHEMA"""
import json
import math
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

TONEGEN, REPORT, SCHEMA = (os.path.abspath(a) for a in sys.argv[1:4])
TONE = ["--frequency", "1000", "--rate", "48000", "--amplitude", "-3"]
work = tempfile.mkdtemp()
failures = []


def path(name):
    return os.path.join(work, name)


def tonegen(name, samples, *options):
    subprocess.run([TONEGEN, "--samples", str(samples), *TONE, *options, "-o", path(name)], check=True)


def report(*arguments, expect=None):
    result = subprocess.run([REPORT, *arguments], capture_output=True)
    if expect is not None and result.returncode != expect:
        failures.append(f"{arguments}: status {result.returncode}, expected {expect}: "
                        f"{result.stderr.decode(errors='replace')}")
    return result


def check(condition, message):
    if not condition:
        failures.append(message)


def analyse(recording, gain="0", tolerance="-60"):
    out = report("--json", "-", path("ref.pcm"), path(recording), "1", gain, tolerance, "0")
    return json.loads(out.stdout)


# == Classification: each fault at two sizes (POS 3010 of a 1 kHz tone) ==
POS = 3010
tonegen("ref.pcm", 49000)
ROWS = [  # options, class, span (1-based first..last of the fault), extra check
    (["--dropout", f"{POS}:1"], "dropout", (POS + 1, POS + 1), None),
    (["--dropout", f"{POS}:48"], "dropout", (POS + 1, POS + 48), None),
    (["--drop", f"{POS}:1"], "slip", (POS + 1, POS + 48), ("slip", 1)),
    (["--drop", f"{POS}:5"], "slip", (POS + 1, POS + 48), ("slip", 5)),
    (["--repeat", f"{POS}:1"], "slip", (POS + 1, POS + 48), ("slip", -1)),
    (["--repeat", f"{POS}:7"], "slip", (POS + 1, POS + 48), ("slip", -7)),
    (["--invert", f"{POS}:1"], "inversion", (POS + 1, POS + 1), None),
    (["--invert", f"{POS}:10"], "inversion", (POS + 1, POS + 10), None),
    (["--gain-step", f"{POS}:0.5"], "gain_step", (POS + 1, POS + 48), ("gain", 0.5)),
    (["--gain-step", f"{POS}:-2"], "gain_step", (POS + 1, POS + 48), ("gain", -2)),
    (["--glitch", f"{POS}"], "impulse", (POS + 1, POS + 1), None),
    (["--glitch", f"{POS}", "--glitch", f"{POS + 2}"], "impulse", (POS + 1, POS + 3), None),
    (["--burst", f"{POS}:480:-40"], "noise", (POS + 1, POS + 480), None),
    (["--burst", f"{POS}:480:-30"], "noise", (POS + 1, POS + 480), None),
    # Near the threshold only a burst's peaks cross it, its first alone.
    (["--burst", f"{POS}:960:-66"], "noise", (POS + 1, POS + 960), None),
]
for options, cls, (first, last), extra in ROWS:
    tonegen("rec.pcm", 48000, *options)
    r = analyse("rec.pcm")
    name = " ".join(options)
    if not r["events"]:
        failures.append(f"{name}: no event")
        continue
    e = r["events"][0]
    check(e["class"] == cls, f"{name}: class {e['class']}, expected {cls}")
    # The slip point and a gain step's start lie within one period of the fault.
    check(first <= e["first"] <= last, f"{name}: event starts at {e['first']}, outside {first}..{last}")
    check(r["status"] == 1 and r["first_errors"][0] == e["first"],
          f"{name}: status {r['status']}, first errors {r['first_errors']}")
    if extra and extra[0] == "slip":
        check(e.get("slip") == extra[1], f"{name}: slip {e.get('slip')}, expected {extra[1]}")
    if extra and extra[0] == "gain":
        check(abs(e.get("gain_step_db", 99) - extra[1]) <= 0.1,
              f"{name}: gain step {e.get('gain_step_db')} dB, expected {extra[1]}")

# Walked off the reference's cycle (a period of 44.1 samples, pairs 0.023
# samples apart), the events come from the advice's run on its cycle: that
# run must reach the recording's end, not stop where the last event closed,
# or a long inversion never comes back in step and reads as a half-period slip.
for name, samples in (("ref441.pcm", 60000), ("rec441.pcm", 50000)):
    extra = ["--phase", "1", "--invert", "30000:1000"] if name == "rec441.pcm" else []
    subprocess.run([TONEGEN, "--samples", str(samples), "--frequency", "1000", "--rate", "44100",
                    "--amplitude", "-6", *extra, "-o", path(name)], check=True)
r = json.loads(report("--json", "-", path("ref441.pcm"), path("rec441.pcm"), "1", "0", "-52",
                      "0").stdout)
check([e["class"] for e in r["events"]] == ["inversion"] and r["events"][0]["first"] == 30001,
      f"inversion off the reference's cycle: {[(e['first'], e['class']) for e in r['events']]}")
# The advice's run measures the tone's period too: a repeat of 2888 samples
# at a period of 48.144 is a step of 0.65 samples of phase, which only the
# period tells from noise.
subprocess.run([TONEGEN, "--samples", "70000", "--frequency", "997", "--rate", "48000",
                "--amplitude", "-6", "-o", path("ref997.pcm")], check=True)
subprocess.run([TONEGEN, "--samples", "60000", "--frequency", "997", "--rate", "48000",
                "--amplitude", "-6", "--phase", "0.5", "--repeat", "30000:2888",
                "-o", path("rec997.pcm")], check=True)
r = json.loads(report("--json", "-", path("ref997.pcm"), path("rec997.pcm"), "1", "0", "-52",
                      "0").stdout)
e = r["events"][0] if r["events"] else {}
check(e.get("class") == "slip" and e.get("first") == 32889 and e.get("slip") == 1,
      f"long repeat off the reference's cycle: {e}")

# Clipping: a recording 4 and 6 dB louder than the reference, stated as such.
for gain in ("4", "6"):
    tonegen("rec.pcm", 48000, "--gain", gain)
    r = analyse("rec.pcm", gain=gain)
    check(r["events"] and r["events"][0]["class"] == "clipping",
          f"--gain {gain}: {r['events'][:1]}, expected clipping")

# Drift: one second of tone, the offset within 1 ppm, one drift finding.
for ppm in (5, 20, -10):
    tonegen("rec.pcm", 48000, "--drift", str(ppm))
    r = analyse("rec.pcm")
    check(abs(r["frequency_offset_ppm"] - ppm) <= 1.0,
          f"--drift {ppm}: measured {r['frequency_offset_ppm']} ppm")
    check(r["drift_explains"], f"--drift {ppm}: drift does not explain the differences")

# The clean copy passes, with a gain measured to 0.01 dB and no event.
tonegen("rec.pcm", 48000, "--gain", "-6")
r = analyse("rec.pcm", gain="-6")
check(r["status"] == 0 and r["event_count"] == 0 and abs(r["measured_gain_db"] + 6) < 0.01,
      f"clean copy: {r['status']} {r['event_count']} {r['measured_gain_db']}")
# Identical files fail: the reference runs out first.
r = json.loads(report("--json", "-", path("ref.pcm"), path("ref.pcm"), "1", "0", "-60", "0").stdout)
check(r["ending"] == "reference_ran_out" and r["status"] == 1, f"identical files: {r['ending']}")

# == Outputs: JSON against the schema, JUnit parsed, HTML escaped ==
try:
    import jsonschema
    with open(SCHEMA) as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)
except ImportError:
    validator = None
    failures.append("python3-jsonschema is missing: apt-get install python3-jsonschema")

# A folder "<script>alert(1)<" holding "script> "q" & 'a' \xff.pcm".
os.mkdir(path("<script>alert(1)<"))
hostile_path = path("<script>alert(1)</script> \"q\" & 'a' ").encode() + b"\xff.pcm"
tonegen("rec.pcm", 48000, "--glitch", "3010")
os.rename(path("rec.pcm"), hostile_path)
outputs = {kind: path(f"out.{kind}") for kind in ("json", "junit", "html")}
result = report("--json", outputs["json"], "--junit", outputs["junit"], "--html", outputs["html"],
                "--name", "<b>name</b> & \"x\"", "--rate", "48000",
                path("ref.pcm"), hostile_path, "1", "0", "-60", "0", expect=1)
with open(outputs["json"], "rb") as f:
    data = json.loads(f.read().decode("utf-8"))  # valid UTF-8, or this raises
if validator:
    errors = [e.message for e in validator.iter_errors(data)]
    check(not errors, f"JSON against the schema: {errors[:3]}")
check(data["input"].endswith("\\xFF.pcm") and "<script>" in data["input"],
      f"JSON keeps the hostile path as text: {data['input']}")
suite = ET.parse(outputs["junit"]).getroot().find("testsuite")
case = suite.find("testcase")
check(suite.get("tests") == "1" and suite.get("failures") == "1", "JUnit counts")
check(case.get("name") == "<b>name</b> & \"x\"", f"JUnit name: {case.get('name')}")
check(case.find("failure").get("message") == data["verdict"], "JUnit failure message = the verdict")
check("3011..3011" in case.find("failure").text, "JUnit failure text: the first events")
with open(outputs["html"], encoding="utf-8") as f:
    html = f.read()
check("<script>" not in html and "&lt;script&gt;alert(1)&lt;/script&gt;" in html,
      "HTML escapes the hostile path")
check("&lt;b&gt;name&lt;/b&gt; &amp; &quot;x&quot;" in html, "HTML escapes the name")
check(html.count("<svg") == 2 and "<polyline" in html and "http://" not in html.replace(
    "http://www.w3.org/2000/svg", ""), "HTML: an overview and an event plot, nothing external")
check("ms)" in html, "HTML shows times with --rate")

# Every output with the JSON, JUnit and HTML escaping of a bare control character.
control = path("ctl\x01.pcm")
os.rename(hostile_path, control)
result = report("--junit", "-", path("ref.pcm"), control, "1", "0", "-60", "0", expect=1)
ET.fromstring(result.stdout)  # parses: no raw control character
check(b"ctl\\x01.pcm" in result.stdout, "JUnit shows a control character as \\x01")
os.rename(control, path("rec.pcm"))
os.rmdir(path("<script>alert(1)<"))

# == A manifest of three rows: pass, fail, missing file ==
tonegen("good.pcm", 48000)
with open(path("manifest.csv"), "w") as f:
    f.write("name,reference,recording,ErrorLimit,Gain,Tolerance,SkipSamples\n")
    f.write(f"clean,{path('ref.pcm')},{path('good.pcm')},1,0,-60,0\n")
    f.write(f"\"glitch, one\",{path('ref.pcm')},{path('rec.pcm')},1,0,-60,0\n")
    f.write(f"missing,{path('ref.pcm')},{path('none.pcm')},1,0,-60,0\n")
result = report("--manifest", path("manifest.csv"), "-j", "2", "--junit", outputs["junit"],
                "--json", outputs["json"], expect=1)
with open(outputs["json"]) as f:
    rows = json.load(f)
if validator:
    check(not list(validator.iter_errors(rows)), "manifest JSON against the schema")
check([r["status"] for r in rows] == [0, 1, 1] and rows[1]["name"] == "glitch, one" and
      rows[2]["ending"] == "input_open_failed", f"manifest rows: {[(r['name'], r['ending']) for r in rows]}")
suite = ET.parse(outputs["junit"]).getroot().find("testsuite")
# A missing file is an error of the test, not a failure of the recording.
check(suite.get("tests") == "3" and suite.get("failures") == "1" and suite.get("errors") == "1" and
      suite.findall("testcase")[2].find("error") is not None, "manifest JUnit counts")

# == The command line ==
dash = path("-rec.pcm")
os.rename(path("good.pcm"), dash)
os.chdir(work)
report("--", "ref.pcm", "-rec.pcm", "1", "0", "-60", "0", expect=0)  # -- ends the options
report("ref.pcm", "rec.pcm", "1", "-6", "-40", "-5", "2", expect=1)  # negative numbers are arguments
for bad in (["--nope", "a", "b", "1", "0", "-40", "0"], ["ref.pcm", "rec.pcm", "1"],
            ["--events", "x", "ref.pcm", "rec.pcm", "1", "0", "-40", "0"],
            ["--row-timeout", "-1", "ref.pcm", "rec.pcm", "1", "0", "-40", "0"],
            ["--row-timeout", "1.5", "ref.pcm", "rec.pcm", "1", "0", "-40", "0"],
            ["--row-samples", "1e6", "ref.pcm", "rec.pcm", "1", "0", "-40", "0"],
            ["--json", "/nonexistent/dir/r.json", "ref.pcm", "rec.pcm", "1", "0", "-60", "0"]):
    result = report(*bad, expect=2)
    check(result.stderr.startswith(b"tonalign-report: "), f"{bad}: stderr {result.stderr[:80]}")
check(report("--help", expect=0).stdout.startswith(b"Usage: tonalign-report"), "--help")
check(report("--version", expect=0).stdout.startswith(b"tonalign-report "), "--version")

for failure in failures:
    print("FAIL:", failure)
print(f"{len(failures)} failures" if failures else "all report checks pass")
sys.exit(1 if failures else 0)
