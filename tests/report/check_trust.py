#!/usr/bin/env python3
"""tonalign-report against the faults a demanding user or a hostile name
would find: searches that must end, a suggested command that a shell gives
back byte for byte, manifest rows never dropped, outputs that never
overwrite an input nor hide a failed write, well-formed output for any name,
bounded memory. Usage: check_trust.py TONEGEN REPORT"""
import json
import os
import resource
import signal
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

TONEGEN, REPORT = (os.path.abspath(a) for a in sys.argv[1:3])
work = tempfile.mkdtemp()
failures = []


def path(*names):
    return os.path.join(work, *names)


def check(condition, message):
    if not condition:
        failures.append(message)


def tonegen(name, *options, samples=9600):
    subprocess.run([TONEGEN, "--samples", str(samples), "--period", "48", "--amplitude", "-6",
                    *options, "-o", name], check=True)


def report(*arguments, timeout=60, stdout=subprocess.PIPE, **kwargs):
    try:
        return subprocess.run([REPORT, *arguments], stdout=stdout, stderr=subprocess.PIPE,
                              timeout=timeout, **kwargs)
    except subprocess.TimeoutExpired:
        failures.append(f"{arguments}: still running after {timeout} s")
        return subprocess.CompletedProcess(arguments, -1, b"", b"")


def expect_status(result, status, what):
    check(result.returncode == status,
          f"{what}: status {result.returncode}, expected {status}: {result.stderr[:200]!r}")


os.chdir(work)
tonegen("ref.pcm", samples=10000)
tonegen("clean.pcm")
tonegen("glitch.pcm", "--glitch", "3010")

# == Every search ends: absurd criteria still give an answer ==
for gain, tolerance in (("-6200", "-40"), ("6200", "-40"), ("0", "-6200"), ("0", "6200"),
                        ("-320", "300"), ("1e308", "0")):
    result = report("ref.pcm", "glitch.pcm", "1", gain, tolerance, "0", timeout=20)
    check(result.returncode in (0, 1), f"Gain {gain} Tolerance {tolerance}: status {result.returncode}")

# == The suggested command, pasted into a shell, gives back each path ==
echo_bin = os.path.join(work, "echo-bin")
os.mkdir(echo_bin)
for program in ("tonalign", "tonalign-report"):
    with open(os.path.join(echo_bin, program), "w") as script:
        script.write("#!/bin/sh\nfor a; do printf '%s\\0' \"$a\"; done\n")
    os.chmod(os.path.join(echo_bin, program), 0o755)
HOSTILE = [b"g'$(touch PWNED)'.pcm", b"a b\"c`d`$HOME\\e.pcm", b"line\nPASS: forged.pcm",
           b"esc\x1b[31m.pcm", b"bad\xff\xfe.pcm", b"trailing newline\n", b"-dash.pcm",
           "caf\u00e9 \u2014 \ufffe.pcm".encode()]
for name in HOSTILE:
    with open(path("glitch.pcm"), "rb") as src, open(os.path.join(work.encode(), name), "wb") as dst:
        dst.write(src.read())
    result = report("--json", "-", "--", "ref.pcm", name, "1", "0", "-40", "0")
    data = json.loads(result.stdout)
    command = data.get("suggested_command", "")
    check(command != "", f"{name!r}: no suggested command")
    check(all(32 <= ord(ch) and ch != "\x7f" for ch in command), f"{name!r}: control byte in {command!r}")
    # The programs replaced by a script that prints its arguments, NUL-separated.
    words = subprocess.run(["/bin/sh", "-c", command.encode()], capture_output=True, cwd=work,
                           env=dict(os.environ, PATH=echo_bin)).stdout.split(b"\0")
    at = words.index(b"ref.pcm") if b"ref.pcm" in words else 0
    check(words[at:at + 2] == [b"ref.pcm", name], f"{name!r}: the shell gives back {words!r}")
    check(not os.path.exists(path("PWNED")), f"{name!r}: the suggested command ran a command")
    # The summary shows the name on one line, its control bytes escaped.
    summary = report("--", "ref.pcm", name, "1", "0", "-40", "0").stdout
    check(not any(line.startswith(b"PASS") for line in summary.split(b"\n")) and b"\x1b" not in summary,
          f"{name!r}: the summary shows raw control bytes: {summary[:300]!r}")
    os.remove(os.path.join(work.encode(), name))

# == Well-formed JUnit for names XML cannot hold ==
for bad in ("\ufffe", "\uffff", "\x01", "]]>"):
    result = report("--junit", "-", "--name", f"n{bad}x", "ref.pcm", "glitch.pcm", "1", "0", "-40", "0")
    try:
        ET.fromstring(result.stdout)
    except ET.ParseError as e:
        failures.append(f"JUnit for a name holding {bad!r} is not well-formed: {e}")

# == Outputs: never over an input, never two on standard output, failures are status 2 ==
with open("m.csv", "w") as f:
    f.write("clean,ref.pcm,clean.pcm,1,0,-40,0\n")
os.symlink("glitch.pcm", "link-to-glitch.pcm")
os.mkdir("sub")
before = {n: open(n, "rb").read() for n in ("glitch.pcm", "m.csv", "ref.pcm")}
REFUSED = [
    ["--json", "glitch.pcm", "ref.pcm", "glitch.pcm", "1", "0", "-40", "0"],
    ["--html", "ref.pcm", "ref.pcm", "glitch.pcm", "1", "0", "-40", "0"],
    ["--junit", "link-to-glitch.pcm", "ref.pcm", "glitch.pcm", "1", "0", "-40", "0"],
    ["--junit", "m.csv", "--manifest", "m.csv"],
    ["--json", "clean.pcm", "--manifest", "m.csv"],
    ["--json", "-", "--junit", "-", "ref.pcm", "glitch.pcm", "1", "0", "-40", "0"],
    ["--json", "same.out", "--junit", "same.out", "ref.pcm", "glitch.pcm", "1", "0", "-40", "0"],
    ["--json", "x.out", "--html", "./x.out", "ref.pcm", "glitch.pcm", "1", "0", "-40", "0"],
    ["--junit", "sub/../y.out", "--json", f"{work}/y.out", "ref.pcm", "glitch.pcm", "1", "0", "-40",
     "0"],
    ["--events", "1001", "ref.pcm", "glitch.pcm", "1", "0", "-40", "0"],
    ["--json", "/dev/full", "ref.pcm", "clean.pcm", "1", "0", "-40", "0"],
    ["--html", "ok.html", "--json", "/nonexistent/dir/x.json", "ref.pcm", "clean.pcm", "1", "0",
     "-40", "0"],
]
for arguments in REFUSED:
    expect_status(report(*arguments), 2, " ".join(arguments))
check(before == {n: open(n, "rb").read() for n in before}, "an input was changed by a refused run")
check(not any(n.startswith(".") for n in os.listdir(".")), f"temporary files left: {os.listdir('.')}")
check(not os.path.exists("x.out") and not os.path.exists("y.out"), "a refused run wrote an output")
with open("/dev/full", "w") as full:
    expect_status(report("ref.pcm", "clean.pcm", "1", "0", "-40", "0", stdout=full), 2,
                  "summary to /dev/full")
expect_status(subprocess.run(f"'{REPORT}' ref.pcm clean.pcm 1 0 -40 0 >&-", shell=True,
                             capture_output=True), 2, "summary to a closed standard output")
expect_status(subprocess.run(f"'{REPORT}' --quiet ref.pcm clean.pcm 1 0 -40 0 >&-", shell=True,
                             capture_output=True), 0, "--quiet with a closed standard output")
# An existing report is replaced whole, never left half-written.
with open("kept.json", "w") as f:
    f.write("old")
result = report("--json", "kept.json", "--junit", "/dev/full", "ref.pcm", "clean.pcm", "1", "0", "-40", "0")
expect_status(result, 2, "--junit /dev/full")
kept = open("kept.json").read()
check(kept == "old" or json.loads(kept)["status"] == 0, f"kept.json half-written: {kept[:80]!r}")

# An existing report the user may not write is refused and left as it was;
# one that is replaced keeps its mode.
for name, mode, status in (("protected.json", 0o444, 2), ("shared.json", 0o664, 0),
                           ("private.json", 0o600, 0)):
    with open(name, "w") as f:
        f.write("old")
    os.chmod(name, mode)
    result = report("--json", name, "ref.pcm", "clean.pcm", "1", "0", "-40", "0")
    expect_status(result, status, f"--json over a file of mode {mode:o}")
    kept = open(name).read()
    check((kept == "old") == (status == 2) and os.stat(name).st_mode & 0o7777 == mode,
          f"{name}: {kept[:40]!r}, mode {os.stat(name).st_mode & 0o7777:o}")

# == The manifest: no row dropped, no false green ==
os.mkdir("rows")
for name in ("ref.pcm", "clean.pcm", "glitch.pcm"):
    os.link(name, os.path.join("rows", name))
MANIFESTS = [  # text, expected (name, status) per row, overall status
    ("name,reference,recording,ErrorLimit,Gain,Tolerance,SkipSamples\n"
     "\"#1\",ref.pcm,clean.pcm,1,0,-40,0\n# a comment\n\nname,ref.pcm,glitch.pcm,1,0,-40,0\n",
     [("#1", 0), ("name", 1)], 1),
    ("\ufeffname,reference,recording,ErrorLimit,Gain,Tolerance,SkipSamples\r\n"
     "bom,ref.pcm,clean.pcm,1,0,-40,0\r\n", [("bom", 0)], 0),
    ("six,ref.pcm,clean.pcm,1,0,-40\nseven,ref.pcm,clean.pcm,1,0,-40,0\n",
     [("six", 2), ("seven", 0)], 2),
    ("missing,ref.pcm,none.pcm,1,0,-40,0\n", [("missing", 1)], 1),
    ("", [], 2),
    ("# only a comment\n", [], 2),
]
for text, rows, status in MANIFESTS:
    with open(os.path.join("rows", "m.csv"), "w", encoding="utf-8") as f:
        f.write(text)
    # Run from elsewhere: paths are relative to the manifest's folder.
    result = report("--manifest", os.path.join(work, "rows", "m.csv"), "--json", path("rows.json"),
                    "--junit", path("rows.xml"), "-j", "2", cwd="/")
    expect_status(result, status, f"manifest {text!r}")
    got = [(r["name"], r["status"]) for r in json.load(open(path("rows.json")))]
    check(got == rows, f"manifest {text!r}: rows {got}, expected {rows}")
    suite = ET.parse(path("rows.xml")).getroot().find("testsuite")
    errors = sum(1 for name, s in rows if s == 2 or name == "missing")
    check(int(suite.get("errors")) == errors, f"manifest {text!r}: JUnit errors {suite.get('errors')}")
for source, what in (("rows", "a folder"), ("/dev/zero", "/dev/zero"), ("none.csv", "a missing file")):
    expect_status(report("--manifest", source, timeout=20), 2, f"--manifest {what}")
expect_status(subprocess.run([REPORT, "--manifest", "-"], input=b"x,ref.pcm,clean.pcm,1,0,-40,0\n",
                             capture_output=True), 0, "--manifest - (standard input)")
expect_status(subprocess.run(f"'{REPORT}' --manifest <(echo x,ref.pcm,clean.pcm,1,0,-40,0)", shell=True,
                             executable="/bin/bash", capture_output=True), 0, "--manifest <(...)")

# A manifest on a FIFO is read once, its rows' files checked as they come.
os.mkfifo("m.fifo")
writer = subprocess.Popen(f"cat m.csv > m.fifo", shell=True)
expect_status(report("--manifest", "m.fifo", "--json", "fifo.json", timeout=20), 0, "--manifest FIFO")
writer.wait()
writer = subprocess.Popen(f"printf 'x,ref.pcm,glitch.pcm,1,0,-40,0\\n' > m.fifo", shell=True)
expect_status(report("--manifest", "m.fifo", "--json", "glitch.pcm", timeout=20), 2,
              "--manifest FIFO naming an output as a recording")
writer.wait()
check(open("glitch.pcm", "rb").read() == before["glitch.pcm"], "a FIFO manifest's row was overwritten")

# == An input that never ends or never comes stops its row, not the batch ==
# Each bad row is an error row once --row-timeout passes, or --row-samples
# for an input that runs on; the rows around it are reported and the
# summary printed.
os.mkfifo("nowriter.fifo")
os.mkfifo("stalled.fifo")
# A writer that sends part of a file and then holds the FIFO open, silent.
stalled = subprocess.Popen(["sh", "-c", "exec 3>stalled.fifo; head -c 4000 clean.pcm >&3; exec sleep 120"],
                           start_new_session=True)
ENDLESS = [  # name, reference, recording, expected status, limit that stops it
    ("good1", "ref.pcm", "clean.pcm", 0, None),
    ("zero", "ref.pcm", "/dev/zero", 2, b"stopped after 1000000 samples (--row-samples)"),
    ("zero-reference", "/dev/zero", "clean.pcm", 2, b"stopped after 1000000 samples (--row-samples)"),
    ("good2", "ref.pcm", "glitch.pcm", 1, None),
    ("no-writer", "ref.pcm", "nowriter.fifo", 2, b"stopped after 2 s (--row-timeout)"),
    ("stalled", "ref.pcm", "stalled.fifo", 2, b"stopped after 2 s (--row-timeout)"),
    ("good3", "ref.pcm", "clean.pcm", 0, None),
]
with open("endless.csv", "w") as f:
    f.writelines(f"{name},{ref},{rec},1,0,-40,0\n" for name, ref, rec, _, _ in ENDLESS)
for jobs in ("1", "3"):
    result = report("--manifest", "endless.csv", "--row-timeout", "2", "--row-samples", "1000000",
                    "-j", jobs, "--json", "endless.json", timeout=60)
    expect_status(result, 2, f"endless inputs, -j {jobs}")
    got = [(r["name"], r["status"]) for r in json.load(open("endless.json"))]
    check(got == [(name, status) for name, _, _, status, _ in ENDLESS],
          f"endless inputs, -j {jobs}: rows {got}")
    said = [line for line in result.stderr.split(b"\n") if b"stopped after" in line]
    check([why for *_, why in ENDLESS if why] == [line.split(b": ", 2)[2].split(b":")[0]
                                                  for line in said],
          f"endless inputs, -j {jobs}: {said}")
    check(b"manifest: 7 comparisons: 2 passed, 1 failed, 4 errors" in result.stdout,
          f"endless inputs, -j {jobs}: summary {result.stdout[-300:]!r}")
os.killpg(stalled.pid, signal.SIGKILL)
stalled.wait()

# One HTML page for a manifest, listing every case.
with open("three.csv", "w") as f:
    f.write("a,ref.pcm,clean.pcm,1,0,-40,0\nb,ref.pcm,glitch.pcm,1,0,-40,0\nc,ref.pcm,x.pcm,1,0,-40,0\n")
expect_status(report("--manifest", "three.csv", "--html", "three.html"), 1, "manifest with --html")
html = open("three.html").read()
check(html.count("<html") == 1 and html.count("<section>") == 3, "manifest HTML: one page, three cases")

# Memory stays flat however many rows: every row's result is written as it ends.
with open("many.csv", "w") as f:
    for i in range(4000):
        f.write(f"r{i},ref.pcm,glitch.pcm,1,0,-40,0\n")
before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
expect_status(report("--manifest", "many.csv", "--quiet", "--json", "many.json", "-j", "2", timeout=120), 1,
              "a manifest of 4000 rows")
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
# AddressSanitizer keeps freed memory in quarantine: the bound holds for real builds.
if not os.environ.get("TONALIGN_SANITIZED"):
    check(peak < 64 * 1024, f"a manifest of 4000 rows took {peak // 1024} MB")
check(len(json.load(open("many.json"))) == 4000, "a manifest of 4000 rows: rows lost")

# == The verdict says what would pass ==
data = json.loads(report("--json", "-", "ref.pcm", "ref.pcm", "1", "0", "-40", "0").stdout)
check("1 more" in data["verdict"] and "0 samples" not in data["verdict"],
      f"identical files: {data['verdict']}")

for failure in failures:
    print("FAIL:", failure)
print(f"{len(failures)} failures" if failures else "all trust checks pass")
sys.exit(1 if failures else 0)
