"""tonegen's audio files: the header (container, rate, channels, depth) of
each container at each depth; the samples, read from the WAV data chunk by
hand, equal to the tone computed here at that depth (16-bit ones to the
headerless output, 24-bit ones within rounding of it); FLAC, AIFF and CAF
holding the WAV's samples; --fault-channel leaving the other channels clean;
tonalign-report's verdict on a 24-bit pair; and the refusals, a failed write
at closing among them."""
import array
import json
import math
import os
import resource
import signal
import struct
import subprocess

import pytest

# A tone that clips at its peaks (-0.5 dBFS plus 1 dB), with a dropout and
# glitches of both kinds, at a rate other than the default.
RATE, FREQUENCY, FRAMES = 44100, 1000, 2000
TONE = ["--samples", str(FRAMES), "--frequency", str(FREQUENCY), "--rate", str(RATE),
        "--amplitude", "-0.5", "--gain", "1", "--dropout", "200:20", "--glitch", "100",
        "--glitch", "101=-99999", "--glitch", "102=12345"]
DEPTHS = {  # --bits: the scale from 16-bit units, the full scale, the WAV format tag and bits
    "16": (1, (-32768, 32767), 1, 16), "24": (256, (-8388608, 8388607), 1, 24),
    "32": (65536, (-2 ** 31, 2 ** 31 - 1), 1, 32), "float": (None, (-1.0, 1.0), 3, 32)}


def run(*arguments, limit=None):
    def bounded():  # a tonegen that ignores its size checks cannot fill the disk
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        size = limit or 1 << 28
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return subprocess.run(list(arguments), capture_output=True, timeout=60, preexec_fn=bounded)


def value(n):
    """Sample n of TONE in 16-bit units before rounding, as tonegen computes it."""
    if 200 <= n < 220:
        return 0.0
    amplitude = 32768 * 10 ** ((-0.5 + 1) / 20)
    return amplitude * math.sin(2 * math.pi * (n * 1.0 / (RATE / FREQUENCY)) + 0.0)


def expected(n, bits):
    """Sample n at a depth: scaled, rounded half to even, clipped; glitches too."""
    scale, (low, high), _, _ = DEPTHS[bits]
    v = {101: -99999.0, 102: 12345.0}.get(n, value(n))
    if n == 100:  # full scale of the sign opposite to the 16-bit sample's
        return low if round(value(n)) > 0 else high
    if scale is None:
        return max(-1.0, min(1.0, struct.unpack("<f", struct.pack("<f", v / 32768))[0]))
    return max(low, min(high, round(v * scale)))


def read_wav(path):
    """(format tag, channels, rate, bits), the frames as tuples, and whether
    the RIFF and data sizes match the file, read by hand."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return None, [], False
    pos, fmt, payload, sizes = 12, None, b"", struct.unpack("<I", data[4:8])[0] == len(data) - 8
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == 0xFFFE:  # WAVE_FORMAT_EXTENSIBLE: the tag opens the subformat
                tag = struct.unpack("<H", body[24:26])[0]
            fmt = (tag, channels, rate, bits)
        elif chunk == b"data":
            payload = body
            sizes = sizes and len(body) == size
        pos += 8 + size + (size & 1)
    if fmt is None:
        return None, [], False
    tag, channels, _, bits = fmt
    if bits == 24:
        samples = [int.from_bytes(payload[i:i + 3], "little", signed=True)
                   for i in range(0, len(payload) - 2, 3)]
    else:
        samples = list(array.array({16: "h", 32: "f" if tag == 3 else "i"}[bits], payload))
    return fmt, list(zip(*[samples[c::channels] for c in range(channels)])), sizes


def sox_samples(path):
    """Every sample of an audio file as sox decodes it, as 32-bit integers."""
    raw = run("sox", path, "-t", "raw", "-e", "signed", "-b", "32", "-L", "-").stdout
    return list(array.array("i", raw))


def soxi(path):
    out = run("soxi", path).stdout.decode()
    return {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in out.splitlines() if ":" in line)}



@pytest.fixture(autouse=True)
def in_work(work, monkeypatch):
    monkeypatch.chdir(work)


@pytest.fixture(scope="module")
def make(tonegen):
    def make(*options, out):
        result = run(tonegen, *options, "-o", out)
        assert result.returncode == 0, f"tonegen {' '.join(options)} -o {out}: {result.stderr!r}"
    return make


@pytest.fixture
def raw(make):
    make(*TONE, out="tone.pcm")
    with open("tone.pcm", "rb") as f:
        return list(array.array("h", f.read()))


LAYOUTS = [(bits, channels) for bits in DEPTHS for channels in (1, 2)]
LAYOUT_IDS = [f"{bits}-{'mono' if channels == 1 else 'stereo'}" for bits, channels in LAYOUTS]


# == Every container and depth, mono and stereo: header and samples ==
@pytest.mark.parametrize("bits, channels", LAYOUTS, ids=LAYOUT_IDS)
def test_wav(make, raw, bits, channels):
    _, _, tag, width = DEPTHS[bits]
    make(*TONE, "--bits", bits, "--channels", str(channels), out="x.wav")
    fmt, frames, sizes = read_wav("x.wav")
    assert fmt == (tag, channels, RATE, width) and sizes and len(frames) == FRAMES, \
        f"WAV header {fmt}, sizes match {sizes}, {len(frames)} frames"
    want = [expected(n, bits) for n in range(FRAMES)]
    for c in range(channels):
        got = [frame[c] for frame in frames]
        bad = [n for n in range(min(len(got), FRAMES)) if got[n] != want[n]]
        assert not bad, f"channel {c + 1} differs from the tone at {bad[:5]}: " \
                        f"{[(got[n], want[n]) for n in bad[:3]]}"
    if bits == "16":
        assert [f[0] for f in frames] == raw, "not the headerless output's samples"
        # As users check it: sox extracts the headerless samples.
        run("sox", "x.wav", "-t", "raw", "y.pcm", "remix", "1")
        with open("y.pcm", "rb") as f:
            assert f.read() == bytes(array.array("h", raw)), "sox -t raw differs"
    if bits == "24":
        # Finer than 16 bits, yet within rounding of the 16-bit samples.
        off = [n for n in range(FRAMES)
               if -32768 < raw[n] < 32767 and abs(frames[n][0] / 256 - raw[n]) > 0.5 + 1 / 256]
        assert not off and any(f[0] % 256 for f in frames), \
            f"24-bit samples off the 16-bit ones at {off[:5]}, or only 16 bits"


CONTAINERS = [(bits, channels, container) for bits, channels in LAYOUTS
              for container in ("flac", "aiff", "caf")
              if not (container == "flac" and bits in ("32", "float"))]


@pytest.mark.parametrize("bits, channels, container", CONTAINERS,
                         ids=[f"{container}-{bits}-{'mono' if channels == 1 else 'stereo'}"
                              for bits, channels, container in CONTAINERS])
def test_other_container(make, bits, channels, container):
    _, _, _, width = DEPTHS[bits]
    options = [*TONE, "--bits", bits, "--channels", str(channels)]
    make(*options, out="x.wav")
    wav = sox_samples("x.wav") if bits != "float" else None
    name = f"x.{container}"
    make(*options, out=name)
    info = soxi(name)
    encoding = info.get("Sample Encoding", "")
    assert info.get("Channels") == str(channels) and info.get("Sample Rate") == str(RATE) and \
        encoding.startswith(f"{width}-bit") and ("Floating" in encoding) == (bits == "float"), \
        f"soxi says {info}"
    if wav is not None:
        assert sox_samples(name) == wav, f"{name} does not hold the WAV's samples"


# == --fault-channel: that channel has the faults, the others are the clean tone ==
FAULTS = ["--glitch", "300", "--dropout", "500:10", "--drop", "700:3", "--repeat", "900:4",
          "--invert", "1100:5", "--gain-step", "1300:-3", "--burst", "1500:50:-30", "--drift", "50"]
BASE = ["--samples", "2000", "--noise", "-50", "--bits", "24"]


@pytest.fixture
def clean_and_faulted(make):
    make(*BASE, out="clean.wav")
    make(*BASE, *FAULTS, out="faulted.wav")
    return [f[0] for f in read_wav("clean.wav")[1]], [f[0] for f in read_wav("faulted.wav")[1]]


def test_faults_change_the_tone(clean_and_faulted):
    clean, faulted = clean_and_faulted
    assert len(clean) == 2000 and clean != faulted, "the faults changed nothing"


@pytest.mark.parametrize("channels, fault_channel, want", [
    pytest.param(3, 2, "cfc", id="3-channels-fault-in-2"),
    pytest.param(2, 1, "fc", id="2-channels-fault-in-1"),
    pytest.param(2, None, "ff", id="2-channels-fault-in-all"),
])
def test_fault_channel(make, clean_and_faulted, channels, fault_channel, want):
    clean, faulted = clean_and_faulted
    want = [clean if c == "c" else faulted for c in want]
    chosen = ["--fault-channel", str(fault_channel)] if fault_channel else []
    make(*BASE, *FAULTS, "--channels", str(channels), *chosen, out="multi.wav")
    frames = read_wav("multi.wav")[1]
    got = [[f[c] for f in frames] for c in range(channels)]
    assert got == want, f"channels {[g == clean for g in got]} clean, " \
                        f"{[g == faulted for g in got]} faulted"


# == tonalign-report's verdict on 24-bit WAV files ==
CRITERIA = ["1", "0", "-60", "0"]
REPORT_TONE = ["--frequency", "1000", "--amplitude", "-3", "--bits", "24"]


@pytest.mark.parametrize("name, faults, verdict", [
    pytest.param("clean", [], (0, []), id="clean"),
    pytest.param("dropout", ["--dropout", "3010:48"], (1, [3011]), id="dropout"),
])
def test_report_on_24_bit_pair(make, report, name, faults, verdict):
    make("--samples", "12000", *REPORT_TONE, out="ref.wav")
    make("--samples", "11000", *REPORT_TONE, *faults, out=f"{name}.wav")
    result = run(report, "--json", "-", "ref.wav", f"{name}.wav", *CRITERIA)
    data = json.loads(result.stdout or b"{}")
    assert (result.returncode, data.get("first_errors")) == verdict and \
        data.get("input_format", {}).get("encoding") == "Signed 24 bit PCM", \
        f"{result.returncode} {data.get('first_errors')}, expected {verdict} {result.stderr[:200]!r}"


# == Refusals and failed writes: status 2, one line, nothing written and an
# existing file left as it was ==
OLD_FILES = ("old.pcm", "old.wav", "old.flac", "old.aiff", "old.caf")
REFUSED = [  # arguments, part of the message
    (["--format", "wav"], "to standard output"), (["-o", "-", "--format", "flac"], "to standard output"),
    (["--format", "wav", "-o", "x.flac"], "contradicts the name"),
    (["--bits", "24", "-o", "old.pcm"], "headerless output is 16-bit"),
    (["--channels", "2"], "headerless output has one channel"),
    (["--bits", "32", "-o", "old.flac"], "16- or 24-bit"), (["--bits", "float", "-o", "old.flac"], "16- or 24-bit"),
    (["--bits", "12", "-o", "old.wav"], "bad --bits"), (["--format", "mp3"], "bad --format"),
    (["--channels", "0", "-o", "old.wav"], "from 1 to 1024"), (["--channels", "1025", "-o", "old.wav"], "from 1 to 1024"),
    (["--channels", "2", "--fault-channel", "3", "-o", "old.wav"], "past the 2 channels"),
    (["--odd-byte", "-o", "old.wav"], "lone bytes"),
    (["--rate", "44100.5", "-o", "old.wav"], "whole --rate"), (["--rate", "3e9", "-o", "old.wav"], "whole --rate"),
    (["--channels", "9", "-o", "old.flac"], "libsndfile cannot write a FLAC file of 9 channels"),
    # Sizes the header fields cannot count, refused before a byte is written.
    (["--samples", "2147483648", "-o", "old.wav"], "at most 4294901760 bytes"),
    (["--samples", "536870912", "--bits", "32", "-o", "old.aiff"], "at most 2147418112 bytes"),
    (["--samples", "68719476736", "-o", "old.flac"], "at most 68719476735 frames"),
    (["--samples", "4611686018427387904", "--channels", "1024", "-o", "old.caf"], "at most 4611686018427387904"),
]


@pytest.mark.parametrize("arguments, message", REFUSED, ids=[" ".join(r[0]) for r in REFUSED])
def test_refused(tonegen, work, arguments, message):
    for name in OLD_FILES:
        with open(name, "wb") as f:
            f.write(b"old")
    before = sorted(os.listdir(work))
    result = run(tonegen, "--samples", "100", *arguments) if "--samples" not in arguments \
        else run(tonegen, *arguments)
    lines = result.stderr.decode().splitlines()
    kept = all(open(n, "rb").read() == b"old" for n in OLD_FILES)
    assert result.returncode == 2 and len(lines) == 1 and message in lines[0] and not result.stdout \
        and kept and sorted(os.listdir(work)) == before, \
        f"status {result.returncode}, stderr {lines}, old files kept {kept}"


# A write that fails, the last one at closing among them: FLAC's final
# frames and the header's sizes are written as libsndfile closes the file.
WRITE_FAILS = [  # id, arguments, file size limit ("flac-10": a full FLAC less 10 bytes), message
    ("flac-at-closing", ["--samples", "48000", "--noise", "-20", "-o", "old.flac"], "flac-10",
     "File too large"),
    ("wav-too-large", ["--samples", "48000", "--bits", "24", "-o", "old.wav"], 65536,
     "File too large"),
    ("dev-full", ["--format", "wav", "-o", "/dev/full"], None, "No space left on device"),
    ("pipe", ["--format", "wav", "-o", "/dev/stdout"], None, "needs a file that can be rewound"),
    ("missing-folder", ["-o", "{work}/missing/x.wav"], None, "No such file or directory"),
]


@pytest.mark.parametrize("arguments, limit, message", [r[1:] for r in WRITE_FAILS],
                         ids=[r[0] for r in WRITE_FAILS])
def test_failed_write(tonegen, make, work, arguments, limit, message):
    if limit == "flac-10":
        make("--samples", "48000", "--noise", "-20", out="full.flac")
        limit = os.path.getsize("full.flac") - 10
    with open("old.flac", "wb") as f:
        f.write(b"old")
    with open("old.wav", "wb") as f:
        f.write(b"old")
    before = sorted(os.listdir(work))
    result = run(tonegen, *[a.format(work=work) for a in arguments], limit=limit)
    lines = result.stderr.decode().splitlines()
    kept = open("old.flac", "rb").read() == b"old" and open("old.wav", "rb").read() == b"old"
    assert result.returncode == 2 and len(lines) == 1 and message in lines[0] and kept and \
        sorted(os.listdir(work)) == before, \
        f"status {result.returncode}, stderr {lines}, old kept {kept}, " \
        f"folder {sorted(set(os.listdir(work)) ^ set(before))}"
