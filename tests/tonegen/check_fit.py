#!/usr/bin/env python3
"""tonegen --fit: a recording checked against its own fitted sine passes
whatever its delay, period or clock, and still fails at its faults, which
do not bend the fit. The recordings come from tonegen's own options (lead-in,
fractional period, drift, noise) and from sox (a WAV file).
Usage: check_fit.py TONALIGN TONEGEN"""
import os
import shutil
import subprocess
import sys
import tempfile

TONALIGN, TONEGEN = sys.argv[1:3]
work = tempfile.mkdtemp()
failures = []


def path(name):
    return os.path.join(work, name)


def tonegen(*arguments):
    subprocess.run([TONEGEN, *arguments], check=True)


def check(recording, skip, tolerance, expect, first_error=None, fit_options=()):
    fitted = path("fitted.pcm")
    tonegen("--fit", recording, "--skip", str(skip), *fit_options, "-o", fitted)
    raw = recording
    if not recording.endswith(".pcm"):  # tonalign reads raw samples
        raw = path("converted.pcm")
        # Undithered: sox's dither is random, and a first sample dithered above
        # zero moves the first crossing tonalign aligns at onto the next cycle.
        subprocess.run(["sox", "-D", recording, "-t", "raw", "-e", "signed", "-b", "16", raw,
                        "remix", fit_options[1] if fit_options else "1"], check=True)
    run = subprocess.run([TONALIGN, fitted, raw, "1", "0", str(tolerance), str(skip)],
                         capture_output=True, text=True)
    where = run.stdout.strip().splitlines()[-2:] if run.stdout else run.stderr
    if run.returncode != expect:
        failures.append(f"{os.path.basename(recording)}: status {run.returncode}, "
                        f"expected {expect}: {where}")
    elif first_error and f"SampleNo #{first_error}." not in run.stdout:
        failures.append(f"{os.path.basename(recording)}: first error not at {first_error}: {where}")


NOISY = ["--noise", "-90", "--amplitude", "-3"]
# (name, tonegen options, skip, tolerance dB, status, first error)
CASES = [
    ("clean-997", ["--samples", "96000", "--period", "48.144"], 0, -80, 0, None),
    ("lead-and-delay", ["--samples", "96000", "--period", "48.144", "--lead", "240",
                        "--phase", "37", *NOISY], 240, -70, 0, None),
    ("drift-20ppm", ["--samples", "240000", "--period", "48.144", "--drift", "20", *NOISY],
     0, -70, 0, None),
    ("drift-200ppm-44k", ["--samples", "132300", "--period", "44.1", "--drift", "-200",
                          *NOISY], 100, -70, 0, None),
    # Faults: the fit holds, so each fails where it is.
    ("dropout", ["--samples", "96000", "--period", "48.144", *NOISY, "--dropout", "50000:480"],
     0, -70, 1, 50001),
    ("slip", ["--samples", "96000", "--period", "48.144", *NOISY, "--drop", "60000:1000"],
     0, -70, 1, 60001),
    ("burst", ["--samples", "96000", "--period", "48.144", *NOISY, "--burst", "30000:4800:-30"],
     0, -70, 1, None),
]
for name, options, skip, tolerance, expect, first in CASES:
    recording = path(name + ".pcm")
    tonegen(*options, "-o", recording)
    check(recording, skip, tolerance, expect, first)

# A stereo 24-bit WAV made by sox from a tone: channel 2 fitted.
if shutil.which("sox"):
    stereo = path("stereo.wav")
    subprocess.run(["sox", "-n", "-r", "48000", "-b", "24", "-c", "2", stereo,
                    "synth", "2", "sine", "997", "gain", "-3"], check=True)
    check(stereo, 0, -70, 0, None, fit_options=("--channel", "2"))

# Refusals: one line, status 2.
for arguments, words in [
    (["--fit", path("missing.pcm")], "cannot open"),
    (["--fit", path("clean-997.pcm"), "--period", "40"], "recording's own tone"),
    (["--skip", "5"], "go with --fit"),
    (["--fit", path("clean-997.pcm"), "--channel", "2"], "has 1 channel"),
]:
    run = subprocess.run([TONEGEN, *arguments, "-o", path("x.pcm")], capture_output=True, text=True)
    if run.returncode != 2 or words not in run.stderr or run.stderr.count("\n") != 1:
        failures.append(f"{arguments}: status {run.returncode}, {run.stderr!r}")
with open(path("noise.pcm"), "wb") as f:  # no tone at all
    f.write(os.urandom(100000))
run = subprocess.run([TONEGEN, "--fit", path("noise.pcm"), "-o", path("x.pcm")],
                     capture_output=True, text=True)
if run.returncode != 2 or "no steady tone" not in run.stderr:
    failures.append(f"noise: status {run.returncode}, {run.stderr!r}")
silent = path("silent.pcm")
with open(silent, "wb") as f:
    f.write(bytes(20000))
run = subprocess.run([TONEGEN, "--fit", silent, "-o", path("x.pcm")], capture_output=True, text=True)
if run.returncode != 2 or "no tone" not in run.stderr:
    failures.append(f"silence: status {run.returncode}, {run.stderr!r}")

# A sample that is not a number, in the head the period is found in or past
# it, is named where it is, not taken for the lack of a tone.
import math
import struct


def write_float_wav(name, values):
    data = struct.pack(f"<{len(values)}f", *values)
    fmt = struct.pack("<HHIIHH", 3, 1, 48000, 48000 * 4, 4, 32)
    with open(name, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)))
        f.write(data)


for at, value, words in [(2000, math.nan, "not a number at sample 2001"),
                         (40000, math.nan, "not a number at sample 40001"),
                         (5000, math.inf, "an infinite sample at sample 5001")]:
    values = [0.5 * math.sin(2 * math.pi * i / 48) for i in range(60000)]
    values[at] = value
    write_float_wav(path("odd.wav"), values)
    run = subprocess.run([TONEGEN, "--fit", path("odd.wav"), "-o", path("x.pcm")],
                         capture_output=True, text=True)
    if run.returncode != 2 or words not in run.stderr:
        failures.append(f"{value} at {at}: status {run.returncode}, {run.stderr!r}")

shutil.rmtree(work)
for f in failures:
    print("FAIL " + f)
sys.exit(1 if failures else 0)
