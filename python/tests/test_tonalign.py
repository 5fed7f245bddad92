"""The Python module against the programs: the same verdict, error
positions and counts as tonalign on every golden case and on random pairs,
arrays as files, refusals, the pytest helper and threads. Run by ctest with
TONALIGN_BIN (the folder of the built programs) and TONALIGN_SOURCE set."""
import concurrent.futures
import os
import pathlib
import subprocess

import numpy as np
import pytest

import tonalign
from tonalign.testing import assert_tone_matches

BIN = pathlib.Path(os.environ["TONALIGN_BIN"])
SOURCE = pathlib.Path(os.environ["TONALIGN_SOURCE"])


def cli(*arguments):
    out = subprocess.run([BIN / "tonalign", *map(str, arguments)], capture_output=True).stdout.decode(
        errors="surrogateescape")
    errors = [int(line.split("#")[1].split(".")[0]) for line in out.splitlines()
              if line.startswith("Error: SampleNo #")]
    status = 0 if out.endswith("Done.\n") else 1
    return status, errors[:100], len(errors)


def check_agrees(result, expected):
    assert (result.status, result.error_positions, result.errors) == expected, str(result)


def make_case(path, folder):
    """The fixtures of a golden case, made by the golden tests' own interpreter; its run
    arguments, or None for a case about tonalign's output channel or raw header reading."""
    out = subprocess.run([str(SOURCE / "tests" / "golden" / "run_case.sh"), "--fixtures",
                          f"{BIN}/tonegen", str(path), str(folder)],
                         check=True, capture_output=True).stdout
    if not out:
        return None
    return [os.fsdecode(word) for word in out.split(b"\0")[:-1]]


GOLDEN = sorted((SOURCE / "tests" / "golden" / "golden").glob("*.case"))


@pytest.mark.parametrize("case", GOLDEN, ids=[c.stem for c in GOLDEN])
def test_golden_cases_agree_with_the_program(case, tmp_path):
    run = make_case(case, tmp_path)
    if run is None or len(run) not in (6, 7):
        pytest.skip("not a comparison of two files")
    os.chdir(tmp_path)
    expected = cli(*run)
    ref, rec = run[0], run[1]
    error_limit, skip = (int(tonalign_integer(run[2])), int(tonalign_integer(run[5])))
    gain, tolerance = tonalign_float(run[3]), tonalign_float(run[4])
    try:
        result = tonalign.compare(ref, rec, error_limit, gain, tolerance, skip)
    except (FileNotFoundError, PermissionError, IsADirectoryError):
        assert expected[0] == 1  # tonalign fails where the module refuses a path
        return
    except ValueError:
        # Criteria tonalign refuses with its usage, the module refuses too.
        assert expected == (1, [], 0)
        assert "Usage:" in subprocess.run([BIN / "tonalign", *run], capture_output=True,
                                          text=True).stdout
        return
    check_agrees(result, expected)


def tonalign_integer(text):
    return tonalign._core.convert_integer(text)


def tonalign_float(text):
    return tonalign._core.convert_float(text)


def random_pair(rng):
    period = rng.uniform(8, 200)
    n = int(rng.integers(200, 3000))
    phase = rng.uniform(0, 2 * np.pi)
    ref = np.round(20000 * np.sin(2 * np.pi * np.arange(n + 50) / period + phase)).astype(np.int16)
    start = int(rng.integers(0, 40))
    rec = (ref[start:start + n].astype(np.float64) * 10 ** (rng.uniform(-8, 0) / 20))
    rec += rng.normal(0, rng.choice([0.5, 50, 400]), rec.size)
    for _ in range(int(rng.integers(0, 4))):
        rec[int(rng.integers(0, rec.size))] = rng.choice([-32768, 0, 32767])
    return ref, np.clip(np.round(rec), -32768, 32767).astype(np.int16)


@pytest.mark.parametrize("seed", range(40))
def test_random_pairs_as_arrays_and_files_agree_with_the_program(seed, tmp_path):
    rng = np.random.default_rng(seed)
    ref, rec = random_pair(rng)
    criteria = (int(rng.integers(1, 6)), float(rng.choice([0, -3, -6])), float(rng.uniform(-60, -20)),
                int(rng.integers(0, 30)))
    ref.tofile(tmp_path / "ref.pcm")
    rec.tofile(tmp_path / "rec.pcm")
    expected = cli(tmp_path / "ref.pcm", tmp_path / "rec.pcm", criteria[0], repr(criteria[1]),
                   repr(criteria[2]), criteria[3])
    from_files = tonalign.compare(tmp_path / "ref.pcm", str(tmp_path / "rec.pcm"), *criteria)
    from_arrays = tonalign.compare(ref, rec, *criteria)
    check_agrees(from_files, expected)
    check_agrees(from_arrays, expected)
    assert from_arrays.to_dict()["events"] == from_files.to_dict()["events"]
    # Wide samples of the same values at full resolution: the same verdict.
    check_agrees(tonalign.compare(ref.astype(np.float64) / 32768, rec.astype(np.float32) / 32768,
                                  *criteria), expected)
    check_agrees(tonalign.compare(ref.astype(np.int32) * 256, rec.astype(np.int32) * 256, *criteria),
                 expected)


@pytest.mark.parametrize("layout", ["frames_by_channels", "channels_by_frames_transposed"])
@pytest.mark.parametrize("dtype", [np.int16, np.float32])
def test_stereo_arrays_channel_by_channel(layout, dtype):
    ref = tonalign.tone(4800, period=48.144)
    clean = tonalign.tone(4700, period=48.144)
    faulty = tonalign.tone(4700, period=48.144, faults=[("dropout", 2000, 48)])
    refs = np.stack([ref, ref], axis=1)
    # Read in place either way: interleaved, or each channel's samples side
    # by side (a (channels, frames) array transposed).
    both = (np.stack([clean, faulty], axis=1) if layout == "frames_by_channels"
            else np.stack([clean, faulty]).T)
    if dtype == np.float32:
        refs, both = refs.astype(np.float32) / 32768, both.astype(np.float32) / 32768
    result = tonalign.compare(refs, both, 1, 0, -40, 0)
    assert [c.passed for c in result.channels] == [True, False]
    assert tonalign.compare(refs[:, 0], both, 1, 0, -40, 0, channel=1).passed
    assert not tonalign.compare(refs[:, 1], both[:, 1], 1, 0, -40, 0).passed


@pytest.mark.parametrize("sign, passes", [(1, True), (-1, False)], ids=["same", "inverted"])
def test_same_polarity(sign, passes):
    ref = tonalign.tone(9600, period=48.144)
    rec = np.concatenate([np.zeros(100, np.int16), sign * ref[:9000]]).astype(np.int16)
    result = tonalign.compare(ref, rec, 1, 0, -40, 0, same_polarity=True)
    assert result.passed == passes


@pytest.mark.parametrize("click, bounds, passes", [
    (0, {"min_snr": 60}, True),
    (2000, {"min_snr": 60}, False),
    (0, {"max_thdn": -60}, True),
    (2000, {"max_thdn": -60}, False),
    (2000, {"min_snr": 20, "max_thdn": -20}, True),
], ids=["clean-snr", "click-snr", "clean-thdn", "click-thdn", "click-loose"])
def test_noise_bounds(click, bounds, passes):
    # A click under a Tolerance of 0 dB, which every sample passes: only the
    # bounds on the tone's worst period can fail it.
    ref = tonalign.tone(9600, period=48.144)
    rec = ref[:9000].astype(np.int32)
    rec[4000] += click
    result = tonalign.compare(ref, rec.astype(np.int16), 1, 0, 0, 0, **bounds)
    assert result.passed == passes, result
    worst = result.to_dict()["tone_check"]["worst_period"]
    if click:
        assert worst["snr_at"] <= 4001 < worst["snr_at"] + worst["window_samples"], worst


@pytest.mark.parametrize("bounds", [{"min_snr": float("nan")}, {"max_thdn": "40"}],
                         ids=["nan", "text"])
def test_noise_bounds_refused(bounds):
    ref = tonalign.tone(9600, period=48.144)
    with pytest.raises((ValueError, TypeError)):
        tonalign.compare(ref, ref[:9000], 1, 0, 0, 0, **bounds)


def test_channels_with_criteria_of_their_own():
    ref = tonalign.tone(9600, period=48.144)
    quiet = tonalign.tone(9600, period=48.144, gain=-6)
    both = np.stack([ref[:9000], quiet[:9000]], axis=1)
    assert not tonalign.compare(ref, both, 1, 0, -60, 0).passed
    result = tonalign.compare(ref, both, 1, 0, -60, 0, channel_criteria={2: (1, -6, -60, 0)})
    assert [c.passed for c in result.channels] == [True, True]


@pytest.mark.parametrize("as_files", [False, True], ids=["arrays", "files"])
def test_channel_map(tmp_path, as_files):
    """Each channel its own tone; the recording's channels swapped pass only
    under the mapping, and a mapping that names no such channel is refused."""
    left = tonalign.tone(9600, period=48.144)
    right = tonalign.tone(9600, period=40.0, gain=-6)
    ref = np.stack([left, right], axis=1)
    rec = np.stack([right[:9000], left[:9000]], axis=1)
    if as_files:
        import wave
        for name, samples in (("ref.wav", ref), ("rec.wav", rec)):
            with wave.open(str(tmp_path / name), "wb") as w:
                w.setnchannels(2)
                w.setsampwidth(2)
                w.setframerate(48000)
                w.writeframes(np.ascontiguousarray(samples, "<i2").tobytes())
        ref, rec = tmp_path / "ref.wav", tmp_path / "rec.wav"
    assert not tonalign.compare(ref, rec, 1, 0, -60, 0).passed
    assert tonalign.compare(ref, rec, 1, 0, -60, 0, channel_map={1: 2, 2: 1}).passed
    with pytest.raises(ValueError):
        tonalign.compare(ref, rec, 1, 0, -60, 0, channel_map={1: 3})
    with pytest.raises(TypeError):
        tonalign.compare(ref, rec, 1, 0, -60, 0, channel_map=[(1, 2)])


@pytest.mark.parametrize("reference, recording, error", [
    (np.zeros(10, np.uint8), np.zeros(10, np.uint8), TypeError),
    (np.zeros((2, 2, 2), np.int16), np.zeros(10, np.int16), TypeError),
    ([1, 2, 3], np.zeros(3, np.int16), TypeError),
    ("/nonexistent/ref.pcm", "/nonexistent/rec.pcm", FileNotFoundError),
    ("x.pcm", np.zeros(3, np.int16), TypeError),
])
def test_bad_sources_raise(reference, recording, error):
    with pytest.raises(error):
        tonalign.compare(reference, recording)


@pytest.mark.parametrize("criteria, error", [
    ({"gain_db": float("nan")}, ValueError), ({"tolerance_db": float("inf")}, ValueError),
    ({"error_limit": 2 ** 40}, ValueError), ({"skip": 1.5}, TypeError), ({"channel": 0}, ValueError),
    ({"channel": 3}, ValueError), ({"channel": "1"}, TypeError), ({"ref_channel": 1.0}, TypeError),
    ({"gain_db": "-6"}, TypeError), ({"tolerance_db": None}, TypeError), ({"rate": "48000"}, TypeError),
    ({"error_limit": 2 ** 63}, ValueError), ({"skip": -2 ** 31 - 1}, ValueError),
    ({"channel": 2 ** 31}, ValueError), ({"channel_criteria": [1]}, TypeError),
    ({"channel_criteria": {0: (1, 0, -40, 0)}}, ValueError),
    ({"channel_criteria": {1: (1, 0, -40)}}, ValueError),
])
def test_bad_criteria_raise(criteria, error):
    samples = np.zeros(100, np.int16)
    with pytest.raises(error) as raised:
        tonalign.compare(samples, samples, **criteria)
    assert next(iter(criteria)) in str(raised.value)


@pytest.mark.parametrize("at, value", [(2000, np.nan), (4000, np.inf), (4000, -np.inf)])
def test_a_sample_that_is_not_a_number_or_infinite_differs(at, value):
    ref = tonalign.tone(9000, frequency=1000, bits="float")
    rec = ref.copy()
    rec[at:at + (7000 if np.isnan(value) else 1)] = value
    result = tonalign.compare(ref, rec, 1, 0, -40, 0)
    assert not result.passed and result.error_positions[:1] == [at + 1], str(result)


def test_a_file_that_allows_no_verdict_raises(tmp_path):
    (tmp_path / "bad.wav").write_bytes(b"RIFF\x24\x00\x00\x00WAVEfmt ")
    with pytest.raises(ValueError, match="reference"):
        tonalign.compare(tmp_path / "bad.wav", SOURCE / "examples" / "recording.pcm")


def test_the_helper_passes_silently_and_explains_a_failure(tmp_path):
    examples = SOURCE / "examples"
    assert_tone_matches(examples / "reference.pcm", examples / "recording.pcm", gain_db=-6, skip=480)
    with pytest.raises(AssertionError) as failure:
        assert_tone_matches(examples / "reference.pcm", examples / "glitch.pcm", gain_db=-6, skip=480,
                            html=tmp_path / "report.html")
    message = str(failure.value)
    assert message.startswith("FAIL: error limit (1) reached at sample 2001")
    assert "samples 2001..2001" in message and "impulse" in message and "dropout" in message
    assert "has faults" in message
    assert "advised (passes it where it has no faults): tonalign-report --max-offset-ppm " in message
    assert "<svg" in (tmp_path / "report.html").read_text()


@pytest.mark.parametrize("delay, ppm", [(0.0, 0.0), (240.3, 0.0), (12.75, 20.0)])
def test_delay_advice_and_sine_come_from_the_fitted_tones(delay, ppm):
    # An independent 997 Hz tone (48.144 samples a period), delayed by a
    # fraction of a sample behind a silent lead-in, the clock perhaps off.
    n = np.arange(96000)
    t = (n - delay) * (1 + ppm * 1e-6)
    rng = np.random.default_rng(7)
    recording = np.where(n >= delay, 0.4 * np.sin(2 * np.pi * 997 / 48000 * t), 0.0)
    recording = np.round(recording * 32767 + rng.normal(0, 1.0, n.size)).astype(np.int16)
    reference = np.round(0.5 * 32767 * np.sin(2 * np.pi * 997 / 48000 * np.arange(97000))).astype(np.int16)
    result = tonalign.compare(reference, recording)
    assert abs(result.delay - delay) < 0.05
    assert abs(result.measured_gain_db - 20 * np.log10(0.4 / 0.5)) < 0.01
    assert abs(result.sine["frequency_offset_ppm"] - ppm) < 0.5
    assert 75 < result.sine["input"]["snr_db"] < 85
    advice = result.advice
    assert advice["hides_faults"] is False and advice["checked"] is True
    # The advised criteria pass it as given, its trims as arguments: the same
    # as slicing the arrays, which tonalign would need.
    criteria = dict(error_limit=advice["error_limit"], gain_db=advice["gain_db"],
                    tolerance_db=advice["tolerance_db"], skip=advice["skip_samples"],
                    reference_start=advice["reference_trim"], trim_end=advice["input_trim_end"],
                    fitted_reference=advice["fitted_reference"])
    assert tonalign.compare(reference, recording, **criteria).passed
    # Against the clock's drift, the recording's own tone is the tighter
    # reference; without it, the trims as arguments are the arrays sliced.
    assert advice["fitted_reference"] == (ppm != 0.0)
    if not advice["fitted_reference"]:
        sliced = tonalign.compare(reference[advice["reference_trim"]:],
                                  recording[:recording.size - advice["input_trim_end"]],
                                  *list(criteria.values())[:4])
        assert sliced.passed, sliced
    # A 10 ms dropout fails them.
    faulty = recording.copy()
    faulty[50000:50480] = 0
    assert not tonalign.compare(reference, faulty, **criteria).passed


@pytest.mark.parametrize("frequency, level, passes", [
    (997.0, 0.5, True),       # the chain's own tone and level
    (997 * 1.003, 0.5, False),  # 0.3 % higher: another tone
    (997.0, 0.5 * 10 ** (-3 / 20), False),  # 3 dB low
])
def test_the_advice_holds_the_tone_to_the_reference(frequency, level, passes):
    # Criteria advised on the chain's clean recording bound the frequency
    # and the level: a device playing another tone or at another level fails
    # them, where a wide tolerance alone would pass it.
    n = np.arange(96000)
    reference = np.round(0.5 * 32767 * np.sin(2 * np.pi * 997 / 48000 * np.arange(97000)))
    clean = np.round(0.5 * 32767 * np.sin(2 * np.pi * 997 / 48000 * n))
    advice = tonalign.compare(reference.astype(np.int16), clean.astype(np.int16)).advice
    assert advice["max_offset_ppm"] >= 2 and advice["max_level_db"] == 1.0
    played = np.round(level * 32767 * np.sin(2 * np.pi * frequency / 48000 * n)).astype(np.int16)
    result = tonalign.compare(reference.astype(np.int16), played, advice["error_limit"],
                              advice["gain_db"], 6.0, advice["skip_samples"],
                              max_offset_ppm=advice["max_offset_ppm"],
                              max_level_db=advice["max_level_db"])
    assert result.passed == passes, result
    assert result.to_dict()["tone_check"]["holds"] == passes


def test_the_advised_command_passes_the_files_and_changes_none(tmp_path):
    # The reference starts 1000 samples earlier than the recording and ends
    # first, so the advice needs both trims; its one command, run as it
    # stands on the files, passes them and leaves them as they were, and
    # fails a copy of the recording with a click.
    tone = np.round(16000 * np.sin(2 * np.pi * 997 / 48000 * np.arange(60000))).astype(np.int16)
    tone = (tone + np.random.default_rng(3).normal(0, 1.0, tone.size)).astype(np.int16)
    (tmp_path / "ref.pcm").write_bytes(tone[:50000].tobytes())
    (tmp_path / "rec.pcm").write_bytes(tone[1000:].tobytes())
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    advice = tonalign.compare(tmp_path / "ref.pcm", tmp_path / "rec.pcm").advice
    assert advice["reference_trim"] > 0 and advice["input_trim_end"] > 0
    command = advice["command"]
    assert command[0] == "tonalign-report"
    run = subprocess.run([BIN / command[0], *command[1:]], cwd=tmp_path, capture_output=True)
    assert run.returncode == 0, run.stdout.decode()
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before
    clicked = tone[1000:].copy()
    clicked[20000] += 3000
    (tmp_path / "rec.pcm").write_bytes(clicked.tobytes())
    assert subprocess.run([BIN / command[0], *command[1:]], cwd=tmp_path,
                          capture_output=True).returncode == 1


def test_a_fault_under_drift_is_not_taken_for_the_drift():
    # 20 ppm apart and a gain step near the end that the drift's growing
    # error would hide: checked against the recording's own tone, it shows.
    reference = tonalign.tone(150000, frequency=997, rate=48000)
    clean = tonalign.tone(144000, frequency=997, rate=48000, noise=-90, faults=[("drift", 20)])
    faulty = tonalign.tone(144000, frequency=997, rate=48000, noise=-90,
                           faults=[("drift", 20), ("gain_step", 136000, -0.75)])
    assert not tonalign.compare(reference, clean).advice["hides_faults"]
    result = tonalign.compare(reference, faulty)
    assert result.advice["hides_faults"]
    # The clean recording's advice compares it with its own tone: the
    # step fails it.
    advice = tonalign.compare(reference, clean).advice
    assert advice["fitted_reference"]
    assert not tonalign.compare(reference, faulty, advice["error_limit"], advice["gain_db"],
                                advice["tolerance_db"], advice["skip_samples"],
                                fitted_reference=True).passed
    assert [e["class"] for e in result.events] == ["gain_step"] and result.events[0]["first"] >= 136001


def test_fit_gives_what_tonegen_fit_writes(tmp_path):
    recording = tonalign.tone(48000, frequency=997, rate=48000, noise=-80, lead=300,
                              faults=[("drift", 30), ("dropout", 20000, 480)])
    recording.tofile(tmp_path / "rec.pcm")
    subprocess.run([BIN / "tonegen", "--fit", tmp_path / "rec.pcm", "--skip", "300",
                    "-o", tmp_path / "fit.pcm"], check=True)
    written = np.fromfile(tmp_path / "fit.pcm", dtype="<i2")
    for source in (recording, tmp_path / "rec.pcm"):
        assert np.array_equal(tonalign.fit(source, skip=300), written)
    # The recording against its own sine: only the dropout differs.
    result = tonalign.compare(written, recording, 1000, 0, -60, 300)
    assert result.error_positions and all(20001 <= p <= 20480 for p in result.error_positions)
    with pytest.raises(FileNotFoundError):
        tonalign.fit(tmp_path / "missing.pcm")
    with pytest.raises(ValueError, match="no tone"):
        tonalign.fit(np.zeros(20000, dtype=np.int16))


def test_threads_check_pairs_at_once():
    pairs = [random_pair(np.random.default_rng(seed)) for seed in range(16)]
    alone = [tonalign.compare(ref, rec, 3, 0, -40, 0).to_dict() for ref, rec in pairs]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        together = list(pool.map(lambda p: tonalign.compare(p[0], p[1], 3, 0, -40, 0).to_dict(), pairs))
    assert together == alone


def test_repr_and_str_read_well():
    examples = SOURCE / "examples"
    result = tonalign.compare(examples / "reference.pcm", examples / "glitch.pcm", 1, -6, -40, 480)
    assert repr(result).startswith("<tonalign FAIL: error limit (1) reached at sample 2001; events: impulse at 2001")
    assert str(result).splitlines()[0] == result.verdict
    assert "compare" in tonalign.compare.__doc__ and "Raises" in tonalign.compare.__doc__


@pytest.mark.parametrize("options, faults", [
    ({}, []),
    ({"frequency": 997, "rate": 48000, "amplitude": -3}, [("dropout", 3000, 48)]),
    ({"period": 40, "lead": 100, "noise": -70, "seed": 3}, [("glitch", 500), ("drift", 20)]),
    ({"frequency": 1000, "gain": -6}, [("burst", 2000, 480, -40), ("glitch", 100, 7)]),
])
def test_tone_gives_what_tonegen_writes(options, faults, tmp_path):
    samples = tonalign.tone(9000, faults=faults, **options)
    words = [str(BIN / "tonegen"), "--samples", "9000"]
    for name, value in options.items():
        words += ["--" + name.replace("_", "-"), str(value)]
    for name, *fields in faults:
        words += ["--" + name, ("=" if name == "glitch" else ":").join(map(str, fields))]
    subprocess.run([*words, "-o", tmp_path / "t.pcm"], check=True)
    assert samples.dtype == np.int16 and np.array_equal(samples, np.fromfile(tmp_path / "t.pcm", "<i2"))


@pytest.mark.parametrize("options, says", [
    ({"seed": -1}, "seed must be a whole number from 0"),
    ({"channels": 2 ** 40}, "channels must be a whole number"),
    ({"values": [2 ** 70]}, "values must be a list of whole numbers"),
    ({"faults": ["dropout"]}, "each fault is a tuple"),
], ids=["seed", "channels", "values", "fault-not-a-tuple"])
def test_tone_names_the_argument_it_cannot_take(options, says):
    with pytest.raises(tonalign.ToneError, match=says):
        tonalign.tone(100, **options)


def test_fit_and_the_watcher_say_their_own_words():
    with pytest.raises(tonalign.ToneError) as raised:
        tonalign.fit(tonalign.tone(4800), skip=-1)
    assert "skip" in str(raised.value) and "--" not in str(raised.value)
    with pytest.raises(ValueError, match="the level must be -200 to \\+24 dBFS, not 1e\\+308"):
        tonalign.Watcher(48000, frequency=997, level=1e308)


def test_tone_at_24_bits_and_in_stereo_feeds_compare():
    ref = tonalign.tone(12000, frequency=1000, bits=24, channels=2)
    rec = tonalign.tone(11000, frequency=1000, bits=24, channels=2, fault_channel=2,
                        faults=[("dropout", 3000, 48)])
    assert ref.dtype == np.int32 and ref.shape == (12000, 2) and abs(ref).max() < 2 ** 23
    result = tonalign.compare(ref, rec)
    assert [c.passed for c in result.channels] == [True, False]
    with pytest.raises(ValueError, match="dropout"):
        tonalign.tone(100, faults=[("dropout", 90, 48)])


@pytest.mark.parametrize("fault, klass", [
    (None, None),
    ("dropout", "dropout"),
    ("click", "impulse"),
])
def test_the_watcher_finds_a_fault_at_its_sample_in_any_blocks(fault, klass):
    # A 997 Hz tone at -6 dBFS with a little noise, fed in uneven blocks:
    # the fault comes out once, where it is, and a clean tone gives none.
    n = np.arange(4 * 48000)
    tone = 0.5 * np.sin(2 * np.pi * 997 / 48000 * n) + np.random.default_rng(5).normal(0, 1e-4, n.size)
    at = 100000
    if fault == "dropout":
        tone[at:at + 240] = 0.0
    elif fault == "click":
        tone[at] += 0.4
    samples = np.round(tone * 32767).astype(np.int16)
    watcher = tonalign.Watcher(48000, frequency=997, level=-6)
    events = []
    for start in range(0, samples.size, 7001):
        events += watcher.feed(samples[start:start + 7001])
    totals = watcher.close()
    events += totals["last_events"]
    assert totals["frames"] == samples.size
    if klass is None:
        assert events == []
    else:
        assert [e["class"] for e in events] == [klass]
        assert abs(events[0]["index"] - at) <= 2 and events[0]["first"] == events[0]["index"] + 1


def test_the_watcher_refuses_what_it_cannot_watch():
    with pytest.raises(TypeError):
        tonalign.Watcher(48000)
    with pytest.raises(ValueError):
        tonalign.Watcher(48000, frequency=30000)
    with pytest.raises(TypeError):
        tonalign.Watcher(48000, frequency=997).feed("not samples")


@pytest.mark.parametrize("rate, frequency", [
    (48000, 0), (48000, 1e-300), (48000, -1000), (48000, 0.001), (0, 1000), (1e300, 1000),
    (48000, float("nan")), (48000, 24000),
])
def test_the_watcher_refuses_a_tone_it_cannot_watch_with_an_exception(rate, frequency):
    # Once a crash of the interpreter (a division by zero, a heap overrun).
    with pytest.raises(ValueError):
        tonalign.Watcher(rate, frequency=frequency)


def test_the_watcher_takes_feeds_from_two_threads_one_at_a_time():
    import threading
    watcher = tonalign.Watcher(48000, frequency=1000)
    n = np.arange(48000)
    block = np.round(16384 * np.sin(2 * np.pi * 1000 / 48000 * n)).astype(np.int16)
    feeders = [threading.Thread(target=lambda: [watcher.feed(block) for _ in range(40)])
               for _ in range(2)]
    for f in feeders:
        f.start()
    for f in feeders:
        f.join()
    assert watcher.close()["frames"] == 2 * 40 * block.size
    with pytest.raises(ValueError, match="after close"):
        watcher.feed(block)


@pytest.mark.parametrize("silence, status", [(0.0, 0), (2.0, 1)])
def test_a_whole_watch_of_a_file_as_the_program_runs_it(tmp_path, silence, status):
    # Two channels, the second silent for a while before its tone: the same
    # verdict, records and lines as tonalign-watch, from Python.
    n = np.arange(3 * 48000)
    tone = np.round(16384 * np.sin(2 * np.pi * 1000 / 48000 * n)).astype(np.int16)
    late = tone.copy()
    late[:int(silence * 48000)] = 0
    path = tmp_path / "capture.raw"
    path.write_bytes(np.stack([tone, late], axis=1).tobytes())
    result = tonalign.watch_file(path, frequency=1000, channels=2)
    assert result["status"] == status, result["lines"]
    end = result["records"][-1]
    assert end["type"] == "end" and end["frames"] == n.size
    assert end["seconds_without_tone"] == pytest.approx(silence, abs=0.05)
    assert result["lines"][-1].startswith("passed" if status == 0 else "failed: the tone was lost")
    for bad in ({"stats_every": -1}, {"min_snr": float("nan")}, {"max_offset_ppm": float("inf")},
                {"max_level_db": float("nan")}, {"max_events": 1e300}, {"max_events": 1.5}):
        with pytest.raises(ValueError):
            tonalign.watch_file(path, frequency=1000, **bad)
    with pytest.raises(OSError):
        tonalign.watch_file(tmp_path / "missing.raw", frequency=1000)
