#!/usr/bin/env python3
"""Each tonegen fault option on a tiny tone, checked sample by sample against
the clean tone, and each refusal (one line on stderr, status 2, nothing
written). Usage: check_faults.py TONEGEN"""
import array
import math
import os
import subprocess
import sys
import tempfile

TONEGEN = sys.argv[1]
TONE = ["--samples", "40", "--period", "8", "--amplitude", "-6"]
work = tempfile.mkdtemp()
out = os.path.join(work, "out.pcm")


def run(*options):
    result = subprocess.run([TONEGEN, *options, "-o", out], capture_output=True, text=True)
    assert result.returncode == 0, f"{options}: {result.stderr}"
    samples = array.array("h")
    with open(out, "rb") as f:
        samples.frombytes(f.read())
    os.remove(out)
    return list(samples)


clean = run(*TONE)
full = run("--samples", "60", "--period", "8", "--amplitude", "-6")  # the clean tone, longer
level = lambda dbfs: 32768 * 10 ** (dbfs / 20)


def dropout(s):
    return s[:10] + [0] * 4 + s[14:]


def gain_step(s):
    g = 10 ** (6 / 20)
    return s[:20] + [max(-32768, min(32767, round(32768 * 10 ** (-6 / 20) * g * math.sin(2 * math.pi * n / 8))))
                     for n in range(20, 40)]


ROWS = [  # options, expected samples (or a check)
    (["--dropout", "10:4"], dropout(clean)),
    (["--drop", "10:3"], full[:10] + full[13:43]),
    (["--repeat", "10:3"], full[:13] + full[10:37]),
    (["--invert", "10:2"], clean[:10] + [-clean[10], -clean[11]] + clean[12:]),
    (["--gain-step", "20:6"], gain_step(clean)),
    (["--dc", "-40"], [min(32767, round(v + level(-40))) for v in
                       [32768 * 10 ** (-6 / 20) * math.sin(2 * math.pi * n / 8) for n in range(40)]]),
    (["--drift", "1000"], [round(32768 * 10 ** (-6 / 20) * math.sin(2 * math.pi * n * 1.001 / 8)) for n in range(40)]),
    (["--dropout", "2:2", "--invert", "30:1"], [0 if n in (2, 3) else -clean[n] if n == 30 else clean[n] for n in range(40)]),
]

failed = 0
for options, expected in ROWS:
    got = run(*TONE, *options)
    if got != expected:
        failed += 1
        bad = [n for n in range(len(expected)) if n >= len(got) or got[n] != expected[n]]
        print(f"FAIL {' '.join(options)}: first differing position {bad[:5]}; got {got[:len(expected)]}")

# A burst adds noise inside its span only, of about its level.
got = run(*TONE, "--burst", "8:24:-20")
outside = [n for n in range(40) if not 8 <= n < 32 and got[n] != clean[n]]
inside = [got[n] - clean[n] for n in range(8, 32)]
rms = math.sqrt(sum(d * d for d in inside) / len(inside))
if outside or not 0.5 * level(-20) < rms < 1.5 * level(-20):
    failed += 1
    print(f"FAIL --burst: changed outside the span at {outside}, rms {rms:.0f}")

REFUSED = [
    ["--dropout", "-1:4"], ["--dropout", "10:0"], ["--dropout", "38:4"], ["--drop", "10"],
    ["--dropout", "10:4", "--invert", "12:2"], ["--gain-step", "40:1"], ["--burst", "1:2"],
    ["--frequency", "24000", "--rate", "48000"], ["--values", "1,2", "--samples", "2"],
]
for options in REFUSED:
    result = subprocess.run([TONEGEN, *TONE, *options, "-o", out], capture_output=True, text=True)
    lines = result.stderr.splitlines()
    if result.returncode != 2 or len(lines) != 1 or os.path.exists(out):
        failed += 1
        print(f"FAIL refusing {' '.join(options)}: status {result.returncode}, stderr {lines}")
    if os.path.exists(out):
        os.remove(out)

os.rmdir(work)
print("all tonegen rows pass" if not failed else f"{failed} rows failed")
sys.exit(1 if failed else 0)
