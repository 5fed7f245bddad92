"""tonegen --fit: a recording checked against its own fitted sine passes
whatever its delay, period or clock, and still fails at its faults, which
do not bend the fit. The recordings come from tonegen's own options (lead-in,
fractional period, drift, noise) and from sox (a WAV file)."""
import math
import os
import shutil
import subprocess

import pytest


NOISY = ["--noise", "-90", "--amplitude", "-3"]


def check(run, tonalign, tonegen, work, recording, skip, tolerance, expect, first_error=None,
          fit_options=()):
    fitted = os.path.join(work, "fitted.pcm")
    subprocess.run([tonegen, "--fit", recording, "--skip", str(skip), *fit_options, "-o", fitted],
                   check=True)
    raw = recording
    if not recording.endswith(".pcm"):  # tonalign reads raw samples
        raw = os.path.join(work, "converted.pcm")
        # Undithered: sox's dither is random, and a first sample dithered above
        # zero moves the first crossing tonalign aligns at onto the next cycle.
        subprocess.run(["sox", "-D", recording, "-t", "raw", "-e", "signed", "-b", "16", raw,
                        "remix", fit_options[1] if fit_options else "1"], check=True)
    result = run([tonalign, fitted, raw, "1", "0", str(tolerance), str(skip)])
    where = result.stdout.strip().splitlines()[-2:] if result.stdout else result.stderr
    assert result.returncode == expect, f"status {result.returncode}, expected {expect}: {where}"
    if first_error:
        assert f"SampleNo #{first_error}." in result.stdout, \
            f"first error not at {first_error}: {where}"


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


@pytest.mark.parametrize("name, options, skip, tolerance, expect, first",
                         CASES, ids=[case[0] for case in CASES])
def test_fitted_recording(run, tonalign, tonegen, work, name, options, skip, tolerance, expect, first):
    recording = os.path.join(work, name + ".pcm")
    subprocess.run([tonegen, *options, "-o", recording], check=True)
    check(run, tonalign, tonegen, work, recording, skip, tolerance, expect, first)


def test_stereo_wav_channel_2(run, tonalign, tonegen, work):
    """A stereo 24-bit WAV made by sox from a tone: channel 2 fitted."""
    if not shutil.which("sox"):
        pytest.skip("sox missing")
    stereo = os.path.join(work, "stereo.wav")
    subprocess.run(["sox", "-n", "-r", "48000", "-b", "24", "-c", "2", stereo,
                    "synth", "2", "sine", "997", "gain", "-3"], check=True)
    check(run, tonalign, tonegen, work, stereo, 0, -70, 0, None, fit_options=("--channel", "2"))


@pytest.fixture
def clean_997(tonegen, work):
    recording = os.path.join(work, "clean-997.pcm")
    subprocess.run([tonegen, "--samples", "96000", "--period", "48.144", "-o", recording],
                   check=True)
    return recording


# Refusals: one line, status 2. "{clean}" stands for a clean recording.
REFUSALS = [
    ("missing-file", ["--fit", "{work}/missing.pcm"], "cannot open"),
    ("other-period", ["--fit", "{clean}", "--period", "40"], "recording's own tone"),
    ("skip-without-fit", ["--skip", "5"], "go with --fit"),
    ("channel-2-of-mono", ["--fit", "{clean}", "--channel", "2"], "has 1 channel"),
    # A name shown in a message cannot break its line or reach the terminal.
    ("name-escaped", ["--fit", "{work}/no\nsuch\x1b[2J.pcm"], "no\\x0Asuch\\x1B[2J.pcm"),
]


@pytest.mark.parametrize("arguments, words", [r[1:] for r in REFUSALS],
                         ids=[r[0] for r in REFUSALS])
def test_refusal(run, tonegen, work, clean_997, arguments, words):
    arguments = [a.format(work=work, clean=clean_997) for a in arguments]
    result = run([tonegen, *arguments, "-o", os.path.join(work, "x.pcm")])
    assert result.returncode == 2 and words in result.stderr \
        and result.stderr.count("\n") == 1, f"status {result.returncode}, {result.stderr!r}"


@pytest.mark.parametrize("spelling", ["same", "dot-dot", "symlink"])
def test_fit_never_writes_over_its_recording(run, tonegen, work, clean_997, spelling):
    before = open(clean_997, "rb").read()
    output = {"same": clean_997,
              "dot-dot": os.path.join(work, "..", os.path.basename(work), "clean-997.pcm"),
              "symlink": os.path.join(work, "link.pcm")}[spelling]
    if spelling == "symlink":
        os.symlink("clean-997.pcm", output)
    result = run([tonegen, "--fit", clean_997, "-o", output])
    assert result.returncode == 2 and "names the recording of --fit" in result.stderr, result.stderr
    assert open(clean_997, "rb").read() == before


@pytest.mark.parametrize("contents, words", [
    pytest.param(lambda: os.urandom(100000), "no steady tone", id="noise"),
    pytest.param(lambda: bytes(20000), "no tone", id="silence"),
])
def test_no_tone(run, tonegen, work, contents, words):
    recording = os.path.join(work, "recording.pcm")
    with open(recording, "wb") as f:
        f.write(contents())
    result = run([tonegen, "--fit", recording, "-o", os.path.join(work, "x.pcm")])
    assert result.returncode == 2 and words in result.stderr, \
        f"status {result.returncode}, {result.stderr!r}"


@pytest.mark.parametrize("at, value, words", [
    pytest.param(2000, math.nan, "not a number at sample 2001", id="nan-in-head"),
    pytest.param(40000, math.nan, "not a number at sample 40001", id="nan-past-head"),
    pytest.param(5000, math.inf, "an infinite sample at sample 5001", id="infinity"),
])
def test_odd_sample_named(run, tonegen, work, float_wav, at, value, words):
    """A sample that is not a number, in the head the period is found in or past
    it, is named where it is, not taken for the lack of a tone."""
    values = [0.5 * math.sin(2 * math.pi * i / 48) for i in range(60000)]
    values[at] = value
    odd = os.path.join(work, "odd.wav")
    float_wav(odd, values)
    result = run([tonegen, "--fit", odd, "-o", os.path.join(work, "x.pcm")])
    assert result.returncode == 2 and words in result.stderr, \
        f"status {result.returncode}, {result.stderr!r}"
