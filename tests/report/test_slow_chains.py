"""The advice on chains that are not clean from their first sample, made
here with numpy (no tool of the kit): a codec's priming noise at the start,
a compressor's level still settling, and a quantiser's steady distortion on
a tone of a whole number of samples, a codec's level wobbling frame by
frame. The report is run once at 1 0 -40 0 on
the clean recording; its advice's command, run as it stands, must pass the
clean recording, change no file, and fail each faulty twin (a dropout and
a click well past the start, the recording 3 dB lower). A level step that
stays, early in the recording, is a fault, never a start to skip."""
import hashlib
import json
import os
import subprocess

import pytest

np = pytest.importorskip("numpy")

RATE = 48000
SECONDS = 3
REF_SECONDS = 4
AMPLITUDE = 16384.0
FAULT_AT = 2 * RATE  # past any slow start


def tone(frequency, seconds, envelope=None):
    n = np.arange(int(seconds * RATE))
    x = AMPLITUDE * np.sin(2 * np.pi * frequency * n / RATE)
    return x if envelope is None else x * envelope(n)


def priming(x):
    """Bursts of noise 30 dB under the tone in the first 0.7 s, as an
    encoder's first frames leave them."""
    rng = np.random.default_rng(3)
    y = x.copy()
    for start in (2000, 9000, 17000, 26000, 31000):
        y[start:start + 1500] += rng.normal(0, AMPLITUDE * 10 ** (-40 / 20), 1500)
    return y


def settling_level(x):
    """A compressor's gain, 0.3 dB low at first, settling over 0.1 s."""
    n = np.arange(len(x))
    return x * 10 ** (-0.3 * np.exp(-n / 4800) / 20)


def mu_law_8k(x):
    """A telephone line: down to 8 kHz, 8-bit mu-law, and back up, band
    limited. On a 1000 Hz tone the quantiser's error repeats each period:
    harmonics rather than noise."""
    mu = 255.0
    v = x[::6] / 32768.0  # the tone holds nothing above 4 kHz to alias
    c = np.sign(v) * np.log1p(mu * np.abs(v)) / np.log1p(mu)
    c = np.round(c * 127) / 127
    y = np.sign(c) * np.expm1(np.abs(c) * np.log1p(mu)) / mu
    # A whole number of periods: the spectrum zero-padded is the ideal
    # interpolation.
    spectrum = np.fft.rfft(y)
    return 32768.0 * 6 * np.fft.irfft(spectrum, 6 * len(y))


def frame_wobble(x):
    """The level coded afresh every 20 ms frame, now and then 0.4 dB off, as
    a telephone codec does, with a little noise."""
    rng = np.random.default_rng(5)
    frames = -(-len(x) // 960)
    off = np.where(rng.random(frames) < 0.15, rng.choice([-0.4, 0.4], frames), 0.0)
    levels = np.repeat(10 ** (off / 20), 960)[:len(x)]
    return x * levels + rng.normal(0, AMPLITUDE * 10 ** (-60 / 20), len(x))


def level_step(x):
    """1 dB up from 0.5 s to the end: a fault, however early."""
    y = x.copy()
    y[RATE // 2:] *= 10 ** (1 / 20)
    return y


CHAINS = [  # id, tone, chain, the events the advice leaves to the chain, if any
    ("codec-priming", 997, priming, "settling_events"),
    ("compressor-settling", 997, settling_level, "settling_events"),
    ("quantiser-1000Hz", 1000, mu_law_8k, None),
    ("frame-level-wobble", 1000, frame_wobble, "wobble_events"),
]


def write(path, samples):
    np.clip(np.round(samples), -32768, 32767).astype("<i2").tofile(path)


def digest(*paths):
    return [hashlib.sha256(open(p, "rb").read()).hexdigest() for p in paths]


def twins(clean):
    dropout = clean.copy()
    dropout[FAULT_AT:FAULT_AT + RATE // 200] = 0
    click = clean.copy()
    click[FAULT_AT] += 3277
    return {"dropout": dropout, "click": click, "3dB-lower": clean * 10 ** (-3 / 20)}


def first_report(report, frequency, chain):
    write("ref.raw", tone(frequency, REF_SECONDS))
    clean = chain(tone(frequency, SECONDS))
    write("rec.raw", clean)
    result = subprocess.run([report, "--json", "-", "ref.raw", "rec.raw", "1", "0", "-40", "0"],
                            capture_output=True, timeout=60)
    return clean, json.loads(result.stdout)


def run_advice(report, command):
    before = digest("ref.raw", "rec.raw")
    status = subprocess.run([report, "--quiet", *command[1:]], timeout=60).returncode
    assert digest("ref.raw", "rec.raw") == before, f"{command} changed a file"
    return status


@pytest.mark.parametrize("frequency, chain, left", [c[1:] for c in CHAINS],
                         ids=[c[0] for c in CHAINS])
def test_advice_on_slow_chains(report, work, monkeypatch, frequency, chain, left):
    monkeypatch.chdir(work)
    clean, data = first_report(report, frequency, chain)
    advice = data.get("advice")
    assert advice, f"no advice: {data.get('no_advice')}"
    assert advice["command"][0] == "tonalign-report"
    for key in ("settling_events", "wobble_events"):
        assert (advice[key] > 0) == (key == left), advice
    assert run_advice(report, advice["command"]) == 0, f"clean fails {advice['command']}"
    for name, samples in twins(clean).items():
        write("rec.raw", samples)
        assert run_advice(report, advice["command"]) == 1, f"{name} passes {advice['command']}"
    if left == "settling_events":
        write("rec.raw", clean)
        summary = subprocess.run([report, "ref.raw", "rec.raw", "1", "0", "-40", "0"],
                                 capture_output=True, timeout=60).stdout.decode()
        assert "the skip leaves out the chain's slow settling at its start" in summary
        assert "a fault there goes unseen" in summary


def test_early_level_step_is_a_fault(report, work, monkeypatch):
    monkeypatch.chdir(work)
    _, data = first_report(report, 997, level_step)
    advice = data.get("advice")
    assert advice is None or (advice["settling_events"] == 0 and advice["hides_faults"]), advice
    assert data["events"], "the step is no longer listed"


def captured(head, tail):
    """A capture of the tone as played: `head` seconds of the device's noise
    before it, `tail` seconds after it stopped, the tone's edges smeared by
    the converter's filter (a fractional delay)."""
    def make(x):
        rng = np.random.default_rng(11)
        shifted = np.convolve(x, np.sinc(np.arange(-16, 17) - 0.4) * np.hanning(33), "same")
        y = np.concatenate([np.zeros(int(head * RATE)), shifted, np.zeros(int(tail * RATE))])
        return y + rng.normal(0, 3.0, len(y))
    return make


@pytest.mark.parametrize("frequency, head, tail", [(997, 0.0, 1.0), (1000, 0.0, 0.1),
                                                   (997, 0.4, 0.6)],
                         ids=["1s-tail", "short-tail", "head-and-tail"])
def test_capture_that_outlasts_the_playback(report, work, monkeypatch, frequency, head, tail):
    """The reference is the tone as played; the capture goes on after it
    stopped. The comparison ends where the recording's tone ends, and the
    advice names what it leaves out."""
    monkeypatch.chdir(work)
    write("ref.raw", tone(frequency, SECONDS))
    clean = captured(head, tail)(tone(frequency, SECONDS))
    write("rec.raw", clean)
    result = subprocess.run([report, "--json", "-", "ref.raw", "rec.raw", "1", "0", "-40", "0"],
                            capture_output=True, timeout=60)
    advice = json.loads(result.stdout).get("advice")
    assert advice, result.stdout[-400:]
    # The silence after the tone, and the tone's smeared last samples, go.
    assert advice["input_trim_end"] >= tail * RATE
    assert run_advice(report, advice["command"]) == 0, f"clean fails {advice['command']}"
    for name, samples in twins(clean).items():
        write("rec.raw", samples)
        assert run_advice(report, advice["command"]) == 1, f"{name} passes {advice['command']}"
    write("rec.raw", clean)
    summary = subprocess.run([report, "ref.raw", "rec.raw", "1", "0", "-40", "0"],
                             capture_output=True, timeout=60).stdout.decode()
    assert f"to {len(clean)} goes unseen" in summary
