#!/usr/bin/env python3
"""tonalign-report on a recording read from a pipe, which it keeps in a
temporary file in TMPDIR to read again: when that file cannot be made or
filled, the run is an error (status 2, the system's reason on standard
error) and gives no verdict on the part it kept.
Usage: check_spool.py TONEGEN REPORT FULL_SPOOL_SHIM"""
import os
import subprocess
import sys
import tempfile

TONEGEN, REPORT, SHIM = (os.path.abspath(a) for a in sys.argv[1:4])
work = tempfile.mkdtemp()
os.chdir(work)
failures = []

CRITERIA = ["5", "-6", "-40", "480"]
subprocess.run([TONEGEN, "--samples", "200000", "-o", "ref.pcm"], check=True)
# A dropout well past what the full folder lets the spool hold.
subprocess.run([TONEGEN, "--samples", "190000", "--gain", "-6", "--lead", "480",
                "--dropout", "150000:48", "-o", "rec.pcm"], check=True)

# Each case: the environment, then the status and the words on standard error.
CASES = [
    ("room enough", {}, 1, ""),
    ("no such folder", {"TMPDIR": os.path.join(work, "missing")}, 2, "No such file or directory"),
    ("full after 64 KiB", {"LD_PRELOAD": SHIM, "FULL_SPOOL_BYTES": "65536"}, 2,
     "No space left on device"),
    ("full at once", {"LD_PRELOAD": SHIM, "FULL_SPOOL_BYTES": "0"}, 2, "No space left on device"),
]
for what, env, status, words in CASES:
    with open("rec.pcm", "rb") as rec:  # on a pipe, as input= gives it
        result = subprocess.run([REPORT, "ref.pcm", "/dev/stdin", *CRITERIA], input=rec.read(),
                                capture_output=True, timeout=120, env={**os.environ, **env})
    out, err = result.stdout.decode(), result.stderr.decode()
    ok = result.returncode == status and words in err and "Success" not in err + out
    if status == 2:
        ok = ok and "PASS" not in out and "FAIL" not in out
    if not ok:
        failures.append(f"{what}: status {result.returncode}, stderr {err[:200]!r}, "
                        f"stdout {out[:200]!r}")

for failure in failures:
    print("FAIL:", failure)
print(f"{len(failures)} failures" if failures else "all spool checks pass")
sys.exit(1 if failures else 0)
