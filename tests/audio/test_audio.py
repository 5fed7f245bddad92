"""tonalign-report on audio files made by sox and by hand: the verdict and
positions tonalign gives on the samples (a 16-bit file's data chunk, as sox
extracts it), channel by channel with a swap named, 24-bit and float data at
full resolution, rates from the headers, and a clear error (status 2) for a
file that allows no verdict."""
import json
import os
import struct
import subprocess
import wave

import pytest

CRITERIA = ["5", "-6", "-40", "480"]
FAULTS = {"clean": [], "glitch": ["--glitch", "3000", "--glitch", "5000"],
          "dropout": ["--dropout", "4000:48"], "short": []}


def run(*command, **kwargs):
    return subprocess.run(list(command), capture_output=True, timeout=60, **kwargs)


def sox(*arguments):
    run("sox", *arguments).check_returncode()


def to_wav(raw, out, *options):
    sox("-t", "raw", "-r", "48000", "-e", "signed", "-b", "16", "-c", "1", raw, *options, out)


@pytest.fixture(scope="module")
def tonegen_tone(tonegen):
    def tone(name, *options, samples=9600):
        run(tonegen, "--samples", str(samples), "--frequency", "1000", "--rate", "48000",
            "--amplitude", "-3", *options, "-o", name).check_returncode()
    return tone


@pytest.fixture(scope="module")
def tonalign_verdict(tonalign):
    """tonalign's status and first errors on a pair of headerless files."""
    def verdict(ref, rec, criteria):
        out = run(tonalign, ref, rec, *criteria).stdout.decode()
        errors = [int(line.split("#")[1].split(".")[0]) for line in out.splitlines()
                  if line.startswith("Error: SampleNo #")]
        return (0 if out.rstrip().endswith("Done.") else 1), errors
    return verdict


@pytest.fixture(scope="module")
def judge(report):
    """tonalign-report's status, its JSON (None if there is none) and its stderr."""
    def judge(*arguments):
        result = run(report, "--json", "-", *arguments)
        try:
            data = json.loads(result.stdout) if result.stdout else None
        except json.JSONDecodeError:
            data = None
        return result.returncode, data, result.stderr.decode()
    return judge


@pytest.fixture(scope="module")
def folder(tonegen_tone, tmp_path_factory):
    """The tones every test reads: a reference, recordings with each fault as
    headerless files, WAV, FLAC and the samples sox reads from the FLAC; and
    stereo pairs, one with its channels swapped."""
    folder = tmp_path_factory.mktemp("audio")
    old = os.getcwd()
    os.chdir(folder)
    try:
        tonegen_tone("ref.raw", samples=12000)
        for name, options in FAULTS.items():
            tonegen_tone(f"{name}.raw", "--gain", "-6", "--lead", "480", *options,
                         samples=12000 if name == "short" else 9400)
        to_wav("ref.raw", "ref.wav")
        for name in FAULTS:
            to_wav(f"{name}.raw", f"{name}.wav")
            sox(f"{name}.wav", f"{name}.flac")
            sox(f"{name}.flac", "-t", "raw", f"{name}.data")  # the samples, as sox reads them
        tonegen_tone("refB.raw", "--amplitude", "-12", samples=12000)
        to_wav("refB.raw", "refB.wav")
        sox("-M", "ref.wav", "refB.wav", "ref2.wav")
        tonegen_tone("recB.raw", "--amplitude", "-12", "--gain", "-6", "--lead", "480", samples=9400)
        to_wav("recB.raw", "recB.wav")
        sox("-M", "dropout.wav", "recB.wav", "rec2.wav")
        sox("-M", "recB.wav", "clean.wav", "swapped.wav")
    finally:
        os.chdir(old)
    return folder


@pytest.fixture(autouse=True)
def in_folder(folder, monkeypatch):
    monkeypatch.chdir(folder)


# == 16-bit WAV and FLAC: tonalign's verdict on the data sox extracts ==
PAIRS = [("wav", "ref.wav", "{}.wav"), ("flac", "ref.wav", "{}.flac"), ("raw-ref", "ref.raw", "{}.wav")]


@pytest.mark.parametrize("ref, rec", [(ref, rec.format(name)) for name in FAULTS for _, ref, rec in PAIRS],
                         ids=[f"{name}-{kind}" for name in FAULTS for kind, _, _ in PAIRS])
def test_16_bit_verdict(judge, tonalign_verdict, ref, rec):
    name = rec.split(".")[0]
    expected = tonalign_verdict("ref.raw", f"{name}.data", CRITERIA)
    status, data, err = judge(ref, rec, *CRITERIA)
    got = (status, data["first_errors"] if data else None)
    assert got == expected, f"{got}, tonalign on the samples {expected} {err}"
    assert data is None or data["input_format"]["rate_hz"] == 48000, "rate not from the header"


def test_wav_on_pipe(report, tonalign_verdict):
    """A pipe gives the file's verdict."""
    piped = subprocess.run(f"cat dropout.wav | '{report}' --json - ref.wav /dev/stdin "
                           f"{' '.join(CRITERIA)}", shell=True, capture_output=True)
    expected = tonalign_verdict("ref.raw", "dropout.data", CRITERIA)
    assert expected[0] == 1 and \
        (piped.returncode, json.loads(piped.stdout or b"{}").get("first_errors")) == expected, \
        f"{piped.returncode} {piped.stderr[:200]!r}"


@pytest.mark.parametrize("declared, warned", [
    (0xFFFFFFFF, False),  # ffmpeg on a pipe
    (0x7FFFF000, False),  # sox on a pipe
    (None, True),          # a file cut 1000 bytes short of its header
], ids=["ffmpeg-stream", "sox-stream", "cut-short"])
def test_streamed_wav_size(report, declared, warned):
    """A WAV stream's header cannot be patched: its "unknown" size is no cut."""
    data = open("ref.raw", "rb").read()[:96000]
    fmt = struct.pack("<HHIIHH", 1, 1, 48000, 96000, 2, 16)
    size = len(data) + 1000 if declared is None else declared
    with open("streamed.wav", "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", min(size + 36, 0xFFFFFFFF)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", size))
        f.write(data)
    piped = subprocess.run(f"cat streamed.wav | '{report}' --json - ref.wav /dev/stdin "
                           f"{' '.join(CRITERIA)}", shell=True, capture_output=True)
    warnings = json.loads(piped.stdout)["warnings"]
    assert any("ends before its header says" in w for w in warnings) == warned, warnings


# == Stereo: channel by channel, each against tonalign on its channel, a swap named ==
def test_stereo_report(judge):
    status, data, err = judge("ref2.wav", "rec2.wav", *CRITERIA)
    assert status == 1 and isinstance(data, list) and len(data) == 2, f"{status} {err}"


@pytest.mark.parametrize("channel", [1, 2], ids=["channel-1", "channel-2"])
def test_stereo_channel(judge, tonalign_verdict, channel):
    status, data, err = judge("ref2.wav", "rec2.wav", *CRITERIA)
    assert isinstance(data, list) and len(data) == 2, f"{status} {err}"
    case = data[channel - 1]
    sox("rec2.wav", "-t", "raw", f"ch{channel}.data", "remix", str(channel))
    sox("ref2.wav", "-t", "raw", f"ref{channel}.data", "remix", str(channel))
    expected = tonalign_verdict(f"ref{channel}.data", f"ch{channel}.data", CRITERIA)
    assert (case["status"], case["first_errors"]) == expected, \
        f"{case['status']} {case['first_errors']}, tonalign {expected}"
    assert case["input_format"]["channel"] == channel and f"(channel {channel})" in case["name"], \
        f"named {case['name']}"


def test_one_command_for_channels_that_differ(report, judge, tonegen_tone):
    """Channel 2 quieter and later than channel 1: each channel's advice is one
    command, the same, checking both with their own criteria; it passes the
    recording, changes no file, and fails a dropout in channel 2 alone."""
    tonegen_tone("left.raw", samples=9400)
    tonegen_tone("right.raw", "--gain", "-3", "--lead", "5", samples=9395)
    to_wav("left.raw", "left.wav")
    to_wav("right.raw", "right.wav")
    sox("-M", "left.wav", "right.wav", "differ.wav")
    tonegen_tone("right-dropout.raw", "--gain", "-3", "--lead", "5", "--dropout", "6000:48",
                 samples=9395)
    to_wav("right-dropout.raw", "right-dropout.wav")
    sox("-M", "left.wav", "right-dropout.wav", "differ-dropout.wav")
    status, data, err = judge("ref.wav", "differ.wav", "1", "0", "-40", "0")
    commands = [c["advice"]["command"] for c in data]
    assert commands[0] == commands[1] and "--channel-criteria" in commands[0], commands
    before = open("differ.wav", "rb").read()
    assert run(report, "--quiet", *commands[0][1:]).returncode == 0, commands[0]
    assert open("differ.wav", "rb").read() == before
    faulty = [w if w != "differ.wav" else "differ-dropout.wav" for w in commands[0]]
    status, data, err = judge(*faulty[1:])
    assert status == 1 and [c["status"] for c in data] == [0, 1], err


def test_a_dead_channel_leaves_the_others_their_own_command(report, judge, tonegen_tone):
    """Channel 2 silent: it gets no advice, and channel 1's command compares
    channel 1 alone, so that it passes as the advice says."""
    tonegen_tone("live.raw", samples=9400)
    with open("dead.raw", "wb") as f:
        f.write(bytes(2 * 9400))
    to_wav("live.raw", "live.wav")
    to_wav("dead.raw", "dead.wav")
    sox("-M", "live.wav", "dead.wav", "half-dead.wav")
    status, data, err = judge("ref2.wav", "half-dead.wav", *CRITERIA)
    assert status == 1 and data[1]["advice"] is None, err
    command = data[0]["advice"]["command"]
    assert command[command.index("--channel") + 1] == "1", command
    assert run(report, "--quiet", *command[1:]).returncode == 0, command


def test_swapped_channels_named(judge):
    status, data, err = judge("ref2.wav", "swapped.wav", *CRITERIA)
    assert status == 1 and [c["matches_reference_channel"] for c in data] == [2, 1], \
        f"{[c.get('matches_reference_channel') for c in data or []]} {err}"


def test_swapped_channels_advised(report, judge):
    """The advice compares each swapped channel with the reference's channel
    it matches: one command, which passes the recording as it stands and
    changes no file, and says the mapping."""
    status, data, err = judge("ref2.wav", "swapped.wav", *CRITERIA)
    commands = [c["advice"]["command"] for c in data]
    assert commands[0] == commands[1], commands
    assert commands[0][commands[0].index("--channel-map") + 1] == "1:2,2:1", commands[0]
    before = open("swapped.wav", "rb").read()
    assert run(report, "--quiet", *commands[0][1:]).returncode == 0, commands[0]
    assert open("swapped.wav", "rb").read() == before
    status, data, err = judge(*commands[0][1:])
    assert [c["channel_map"] for c in data] == [{"recording": 1, "reference": 2},
                                                {"recording": 2, "reference": 1}], err


def frames_of(name):
    with wave.open(name) as w:
        return w.getparams(), w.readframes(w.getnframes())


def test_mapping_that_changes_later_fails(report):
    """Swapped for the first 6000 frames, then wired straight: the mapping
    the start asks for fails where it changes."""
    sox("-M", "clean.wav", "recB.wav", "straight.wav")
    params, swapped = frames_of("swapped.wav")
    _, straight = frames_of("straight.wav")
    width = params.nchannels * params.sampwidth
    with wave.open("changes.wav", "wb") as w:
        w.setparams(params)
        w.writeframes(swapped[:6000 * width] + straight[6000 * width:])
    result = run(report, "--channel-map", "1:2,2:1", "ref2.wav", "changes.wav", *CRITERIA)
    assert result.returncode == 1
    out = result.stdout.decode()
    assert "channels:  the recording's channel 1 against the reference's channel 2" in out


@pytest.mark.parametrize("output", ["--junit", "--html"])
def test_mapping_said_in_every_output(report, output):
    result = run(report, output, "-", "--channel-map", "1:2,2:1", "ref2.wav", "swapped.wav",
                 *CRITERIA)
    assert result.returncode == 0
    assert "the recording&#39;s channel 2 against the reference&#39;s channel 1" in \
        result.stdout.decode().replace("&apos;", "&#39;").replace("'", "&#39;")


@pytest.mark.parametrize("value", ["1", "1:0", "0:1", "1:2,1:1", "x:1", "1:2,", "3:1"])
def test_bad_channel_map(report, value):
    result = run(report, "--channel-map", value, "ref2.wav", "swapped.wav", *CRITERIA)
    assert result.returncode == 2 and "--channel-map" in result.stderr.decode(), value


def test_channel_option(judge):
    status, data, _ = judge("--channel", "2", "ref2.wav", "rec2.wav", *CRITERIA)
    assert status == 0 and data["input_format"]["channel"] == 2, \
        "--channel 2 picks the second channel"


def test_ref_channel_option(judge):
    status, data, _ = judge("--channel", "1", "--ref-channel", "2", "ref2.wav", "swapped.wav",
                            *CRITERIA)
    assert status == 0, "--ref-channel 2 against the swapped recording's first channel"


# == Wide WAV data, read as it stands, against libsndfile's own decoding of the
# same samples in AIFF-C (big-endian): the same reports to the last bit,
# channel by channel, also with the WAV's data cut inside a frame ==
def assert_same_reports(judge, wav_args, aifc_args):
    (s1, d1, e1), (s2, d2, e2) = judge(*wav_args, *CRITERIA), judge(*aifc_args, *CRITERIA)
    ignored = ("reference", "input", "reference_format", "input_format", "name",
               "suggested_command", "warnings")

    def strip(d):
        cases = [{k: v for k, v in c.items() if k not in ignored}
                 for c in (d if isinstance(d, list) else [d])]
        for c in cases:  # the advised command names the files
            if c.get("advice"):
                c["advice"] = {k: v for k, v in c["advice"].items() if k != "command"}
        return cases
    assert s1 == s2 and d1 and d2 and strip(d1) == strip(d2), \
        f"WAV {s1} and AIFF-C {s2} reports differ {e1} {e2}"


DEPTHS = [("24-bit", ["-b", "24"]), ("32-bit", ["-b", "32"]),
          ("float", ["-e", "floating-point", "-b", "32"])]


@pytest.mark.parametrize("cut", [False, True], ids=["whole", "cut"])
@pytest.mark.parametrize("depth", [d for _, d in DEPTHS], ids=[i for i, _ in DEPTHS])
def test_wide_wav_as_aifc(judge, depth, cut):
    for name in ("ref2", "rec2"):
        sox(f"{name}.wav", *depth, f"{name}-w.wav")
        sox(f"{name}.wav", *depth, f"{name}-w.aifc")
    if not cut:
        assert_same_reports(judge, ["ref2-w.wav", "rec2-w.wav"], ["ref2-w.aifc", "rec2-w.aifc"])
        return
    frames = int(run("soxi", "-s", "rec2.wav").stdout)
    with open("rec2-w.wav", "rb") as f:
        wav = f.read()
    frame = 2 * int(depth[-1]) // 8
    with open("cut-w.wav", "wb") as f:
        f.write(wav[:-(100 * frame + 1)])  # 101 frames short, one of them in part
    sox("rec2-w.aifc", "cut-w.aifc", "trim", "0", f"{frames - 101}s")
    assert_same_reports(judge, ["ref2-w.wav", "cut-w.wav"], ["ref2-w.aifc", "cut-w.aifc"])


# == 24-bit and float at full resolution ==
def write_24bit(name, samples16):
    # Each value in 16-bit units, kept to 1/256.
    with wave.open(name, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(3)
        w.setframerate(48000)
        w.writeframes(b"".join(struct.pack("<i", round(v * 256))[:3] for v in samples16))


def write_float(name, values):
    # WAVE_FORMAT_IEEE_FLOAT, written by hand: sox clips floats to full scale.
    data = b"".join(struct.pack("<f", v) for v in values)
    fmt = struct.pack("<HHIIHH", 3, 1, 48000, 48000 * 4, 4, 32)
    with open(name, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


@pytest.fixture
def ref16(folder):
    with open(folder / "ref.raw", "rb") as f:
        return list(struct.unpack(f"<{12000}h", f.read()))


@pytest.mark.parametrize("as_float", [False, True], ids=["24-bit", "32-bit-float"])
@pytest.mark.parametrize("name, change, expected_status, errors", [
    # below the threshold (327.68) at full resolution; 328 once rounded to 16 bits
    pytest.param("near24.wav", 327.6, 0, [], id="just-below"),
    pytest.param("over24.wav", 327.75, 1, [4001], id="just-over"),
])
def test_full_resolution(judge, ref16, name, change, expected_status, errors, as_float):
    write_24bit("ref24.wav", ref16)
    changed = list(ref16[:9000])
    changed[4000] += change
    write_24bit(name, changed)
    if as_float:
        sox(name, "-e", "floating-point", "-b", "32", name.replace("24", "f32"))
        status, data, err = judge("ref24.wav", name.replace("24", "f32"), "1", "0", "-40", "0")
        assert status == expected_status, f"{status} {err}"
    else:
        status, data, err = judge("ref24.wav", name, "1", "0", "-40", "0")
        assert status == expected_status and data["first_errors"] == errors, \
            f"{status} {data and data['first_errors']}, expected {expected_status} {errors} {err}"


def test_float_beyond_full_scale(judge, ref16):
    write_float("reff.wav", [v / 32768 for v in ref16])
    write_float("loud.wav", [2 * v / 32768 for v in ref16[:9000]])
    status, data, _ = judge("reff.wav", "loud.wav", "1", "6.0206", "-40", "0")
    assert status == 0 and data and any("beyond full scale" in w for w in data["warnings"]), \
        f"compared as it is: {status} {data and data['warnings']}"


NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize("name, changes, first", [
    ("nan-tail", {i: NAN for i in range(2000, 9000)}, 2001),
    ("nan-one", {4000: NAN}, 4001),
    ("inf-one", {4000: INF}, 4001),
    ("minus-inf-one", {4000: -INF}, 4001),
], ids=["nan-tail", "nan-one", "inf-one", "minus-inf-one"])
def test_odd_float_never_matches(judge, ref16, name, changes, first):
    """A sample that is not a number, or infinite, is never a match."""
    write_float("reff.wav", [v / 32768 for v in ref16])
    values = [changes.get(i, v / 32768) for i, v in enumerate(ref16[:9000])]
    write_float(f"{name}.wav", values)
    status, data, err = judge("reff.wav", f"{name}.wav", "1", "0", "-40", "0")
    assert status == 1 and data and data["first_errors"][:1] == [first], \
        f"{status} {data and data['first_errors'][:3]} {err}"


# == Files that allow no verdict: one line, status 2 ==
@pytest.fixture
def bad_files():
    sox("-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "1", "clean.raw", "r44.wav")
    with open("ref.wav", "rb") as f:
        wav = f.read()
    with open("cut-header.wav", "wb") as f:
        f.write(wav[:30])
    with open("no-data.wav", "wb") as f:
        f.write(wav[:36] + b"data" + struct.pack("<I", 0))
    with open("mp3-in-wav.wav", "wb") as f:  # format tag 0x55 (MPEG layer 3), not decoded
        f.write(wav[:20] + struct.pack("<H", 0x55) + wav[22:2000])


BAD = [
    ("other-rate", ["ref.wav", "r44.wav"], "48000 Hz"),
    ("cut-header", ["cut-header.wav", "clean.wav"], "reference"),
    ("no-data", ["ref.wav", "no-data.wav"], "recording"),
    ("mp3-in-wav", ["ref.wav", "mp3-in-wav.wav"], "recording"),
    ("rate-contradicts-header", ["--rate", "44100", "ref.wav", "clean.wav"], "contradicts"),
]


@pytest.mark.parametrize("files, words", [b[1:] for b in BAD], ids=[b[0] for b in BAD])
def test_no_verdict(report, bad_files, files, words):
    result = run(report, *files, *CRITERIA)
    out, err = result.stdout.decode(), result.stderr.decode()
    assert result.returncode == 2 and out.startswith("ERROR: ") and words in out.splitlines()[0], \
        f"status {result.returncode}, {out[:160]!r}"
    assert err.startswith("tonalign-report: ") and words in err, \
        f"the reason not on standard error: {err[:160]!r}"


def test_cut_data_chunk(judge):
    """A data chunk shorter than its header says: what is there is compared, and named."""
    with open("clean.wav", "rb") as f:
        clean = f.read()
    with open("cut-data.wav", "wb") as f:
        f.write(clean[:-4000])
    status, data, _ = judge("ref.wav", "cut-data.wav", *CRITERIA)
    assert status == 0 and data["input_samples"] == (len(clean) - 44 - 4000) // 2 and \
        any("ends before its header" in w for w in data["warnings"]), \
        f"{status} {data and data['warnings']}"


def test_cut_flac(judge):
    """A FLAC file cut short: the frames decoded, not the header's count, are named."""
    with open("clean.flac", "rb") as f:
        flac = f.read()
    with open("cut.flac", "wb") as f:
        f.write(flac[:len(flac) * 2 // 3])
    status, data, _ = judge("ref.wav", "cut.flac", *CRITERIA)
    cut_words = [w for w in (data["warnings"] if data else []) if "ends before its header" in w]
    assert data and 0 < data["input_samples"] < 9880 and cut_words and \
        f"the {data['input_samples']} frames there" in cut_words[0], \
        f"{status} {data and data['input_samples']} {cut_words}"
