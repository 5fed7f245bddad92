"""Each tonegen fault option on a tiny tone, checked sample by sample against
the clean tone; each refusal (one line on stderr, status 2, nothing
written), the extremes of every option among them; the command line's
forms and messages; and careful -o writes: a failed or killed write leaves
the old file as it was and no temporary file beside it."""
import array
import math
import os
import resource
import signal
import subprocess
import time

import pytest

TONE = ["--samples", "40", "--period", "8", "--amplitude", "-6"]


def level(dbfs):
    return 32768 * 10 ** (dbfs / 20)


def no_bigger_than(size):  # a file-size limit: write(2) fails with EFBIG past it
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


@pytest.fixture(scope="module")
def call(tonegen):
    """Every run is bounded in size and time, so that a tonegen that fails to
    refuse a huge file cannot fill the disk or hang the test."""
    def call(*arguments, limit=1 << 20, **options):
        options.setdefault("capture_output", True)
        try:
            return subprocess.run([tonegen, *arguments], timeout=60,
                                  preexec_fn=no_bigger_than(limit), **options)
        except subprocess.TimeoutExpired:
            return subprocess.CompletedProcess(arguments, "timeout", "", "")
    return call


@pytest.fixture(scope="module")
def samples(call, tmp_path_factory):
    """tonegen's samples for the options given, written with -o."""
    out = str(tmp_path_factory.mktemp("samples") / "out.pcm")

    def samples(*options):
        result = call(*options, "-o", out, text=True)
        assert result.returncode == 0, \
            f"{' '.join(options)}: status {result.returncode}, stderr {result.stderr!r}"
        values = array.array("h")
        with open(out, "rb") as f:
            values.frombytes(f.read())
        os.remove(out)
        return list(values)
    return samples


@pytest.fixture(scope="module")
def clean(samples):
    return samples(*TONE)


@pytest.fixture(scope="module")
def full(samples):  # the clean tone, longer
    return samples("--samples", "60", "--period", "8", "--amplitude", "-6")


def gain_step(s):
    g = 10 ** (6 / 20)
    return s[:20] + [max(-32768, min(32767, round(32768 * 10 ** (-6 / 20) * g * math.sin(2 * math.pi * n / 8))))
                     for n in range(20, 40)]


ROWS = [  # id, options, expected samples from the clean tone and the longer one
    ("dropout", ["--dropout", "10:4"], lambda clean, full: clean[:10] + [0] * 4 + clean[14:]),
    ("drop", ["--drop", "10:3"], lambda clean, full: full[:10] + full[13:43]),
    ("repeat", ["--repeat", "10:3"], lambda clean, full: full[:13] + full[10:37]),
    ("invert", ["--invert", "10:2"],
     lambda clean, full: clean[:10] + [-clean[10], -clean[11]] + clean[12:]),
    ("gain-step", ["--gain-step", "20:6"], lambda clean, full: gain_step(clean)),
    ("dc", ["--dc", "-40"], lambda clean, full: [
        min(32767, round(v + level(-40))) for v in
        [32768 * 10 ** (-6 / 20) * math.sin(2 * math.pi * n / 8) for n in range(40)]]),
    ("drift", ["--drift", "1000"], lambda clean, full: [
        round(32768 * 10 ** (-6 / 20) * math.sin(2 * math.pi * n * 1.001 / 8)) for n in range(40)]),
    ("dropout-and-invert", ["--dropout", "2:2", "--invert", "30:1"], lambda clean, full: [
        0 if n in (2, 3) else -clean[n] if n == 30 else clean[n] for n in range(40)]),
    ("glitch-clipped", ["--glitch", "39", "--glitch", "0=-99999"], lambda clean, full:
     [-32768] + clean[1:39] + [32767 if clean[39] <= 0 else -32768]),
]


@pytest.mark.parametrize("options, expected", [r[1:] for r in ROWS], ids=[r[0] for r in ROWS])
def test_fault_samples(samples, clean, full, options, expected):
    expected = expected(clean, full)
    got = samples(*TONE, *options)
    bad = [n for n in range(len(expected)) if n >= len(got) or got[n] != expected[n]]
    assert got == expected, f"first differing position {bad[:5]}; got {got[:len(expected)]}"


def test_burst_inside_its_span(samples, clean):
    """A burst adds noise inside its span only, of about its level."""
    got = samples(*TONE, "--burst", "8:24:-20")
    outside = [n for n in range(40) if not 8 <= n < 32 and got[n] != clean[n]]
    inside = [got[n] - clean[n] for n in range(8, 32)]
    rms = math.sqrt(sum(d * d for d in inside) / len(inside))
    assert not outside and 0.5 * level(-20) < rms < 1.5 * level(-20), \
        f"changed outside the span at {outside}, rms {rms:.0f}"


def test_burst_leaves_noise_outside(samples):
    """With --noise too: the burst's draws leave the noise after the span as it was."""
    noisy = samples(*TONE, "--noise", "-40")
    burst = samples(*TONE, "--noise", "-40", "--burst", "8:3:-20")
    assert noisy[:8] + noisy[11:] == burst[:8] + burst[11:], "the noise outside the span changed"


# Extremes that are good values: a tone no louder than its peak (a NaN
# phase or level would write -32768), of the length asked for.
PEAK = level(-6) + 200  # room for the -60 dBFS noise
ACCEPTED = [
    ["--seed", "18446744073709551615", "--noise", "-60", "--burst", "1:5:-60"],
    ["--amplitude", "-1e308", "--gain", "-1e308"], ["--gain", "1e-400"], ["--dc", "-1e308"],
    ["--gain-step", "1:-1e308"], ["--burst", "1:2:-1e308"], ["--noise", "-1e308"],
    ["--drift", "1e300"], ["--drift", "-999999.999"], ["--phase", "-1e307"], ["--phase", "1e307"],
    ["--period", "1e308"], ["--period", "1e-300"],
]


@pytest.mark.parametrize("options", ACCEPTED, ids=[" ".join(o) for o in ACCEPTED])
def test_extreme_accepted(samples, options):
    got = samples(*TONE, *options)
    assert len(got) == 40 and max(map(abs, got)) <= PEAK, \
        f"{len(got)} samples, largest {max(map(abs, got), default=0)}"


RATES = [["--rate", "1e308", "--frequency", "1"], ["--rate", "1e-308", "--frequency", "1e-309"]]


@pytest.mark.parametrize("options", RATES, ids=[" ".join(o) for o in RATES])
def test_extreme_rate_accepted(samples, options):
    got = samples("--samples", "40", *options)
    assert len(got) == 40 and max(map(abs, got)) <= PEAK, \
        f"{len(got)} samples, largest {max(map(abs, got), default=0)}"


REFUSED = [  # options after --samples 40, part of the message
    (["--dropout", "-1:4"], "must not be negative"), (["--dropout", "10:0"], "at least 1"),
    (["--dropout", "38:4"], "past the end"), (["--drop", "10"], "want POS:LEN"),
    (["--dropout", "10:4", "--invert", "12:2"], "overlap"), (["--gain-step", "40:1"], "past the end"),
    (["--burst", "1:2"], "want POS:LEN:DBFS"), (["--frequency", "24000", "--rate", "48000"], "Nyquist"),
    (["--values", "1,2", "--samples", "2"], "drop --samples"), (["--glitch", "40"], "past the end"),
    (["--frequency", "0"], "above 0"), (["--period", "8", "--frequency", "1000"], "not both"),
    # The extremes: positions and lengths whose sum overflows, files too long to count.
    (["--lead", "9223372036854775807"], "longer than 4611686018427387904 samples"),
    (["--samples", "9223372036854775807"], "longer than 4611686018427387904 samples"),
    (["--samples", "4611686018427387904", "--lead", "1"], "longer than 4611686018427387904"),
    (["--dropout", "30:9223372036854775807"], "past the end"),
    (["--drop", "9223372036854775807:1"], "past the end"),
    (["--burst", "9223372036854775807:9223372036854775807:-40"], "past the end"),
    (["--repeat", "1:9223372036854775807", "--lead", "4611686018427387000"], "past the end"),
    (["--glitch", "9223372036854775807=5"], "past the end"),
    (["--gain-step", "9223372036854775807:1"], "past the end"),
    (["--glitch", "1=99999999999999999999"], "bad whole number"),
    (["--values", "99999999999999999999"], "bad whole number"),
    (["--seed", "-1"], "must not be negative"), (["--seed", "18446744073709551616"], "bad whole number"),
    (["--samples", "-9223372036854775808"], "must not be negative"),
    # Levels whose factors would overflow, phases sin() cannot take.
    (["--amplitude", "1e308"], "at most 1000"), (["--gain", "1001"], "at most 1000"),
    (["--noise", "1e308"], "at most 1000"), (["--dc", "1e308"], "at most 1000"),
    (["--burst", "1:2:1e308"], "at most 1000"), (["--gain-step", "1:1e308"], "at most 1000"),
    (["--amplitude", "1e999"], "bad number"), (["--rate", "nan", "--frequency", "1"], "bad number"),
    (["--period", "1e-320"], "phase would overflow"), (["--phase", "1e308"], "--phase"),
    (["--drift", "1e308", "--samples", "4611686018427387904"], "phase would overflow"),
    (["--frequency", "1e-320"], "too low"), (["--drift", "-1e308"], "above -1000000"),
]


@pytest.mark.parametrize("options, message", REFUSED, ids=[" ".join(r[0]) for r in REFUSED])
def test_refused(call, work, options, message):
    out = os.path.join(work, "out.pcm")
    result = call("--samples", "40", *options, "-o", out, text=True)
    lines = result.stderr.splitlines()
    assert result.returncode == 2 and len(lines) == 1 and message in lines[0] \
        and not os.path.exists(out), f"status {result.returncode}, stderr {lines}, " \
        f"written {os.path.exists(out)}"


# The command line: each mistake named apart, each with status 2.
COMMAND_LINE = [  # arguments, the whole message
    (["--nope"], "unknown option '--nope'"), (["--nope=3"], "unknown option '--nope'"),
    (["--samp", "10"], "unknown option '--samp'"), (["-x"], "unknown option '-x'"),
    (["--samples"], "option '--samples' needs a value"), (["-o"], "option '-o' needs a value"),
    (["--samples", "10", "--output"], "option '--output' needs a value"),
    (["--odd-byte=1"], "option '--odd-byte' takes no value"),
    (["--samples", "10", "stray"], "unexpected argument 'stray'"),
    (["--", "--samples", "10"], "unexpected argument '--samples'"),
    (["--output="], "give -o a file name, or - for standard output"),
]


@pytest.mark.parametrize("arguments, message", COMMAND_LINE,
                         ids=[" ".join(r[0]) for r in COMMAND_LINE])
def test_command_line_mistake(call, arguments, message):
    result = call(*arguments, text=True)
    assert result.returncode == 2 and result.stderr == f"tonegen: {message}\n" \
        and not result.stdout, f"status {result.returncode}, stderr {result.stderr!r}"


# --opt=value and --opt value write the same bytes, values starting with '-' included.
SAME = [  # id, the one form, the other; "{out}" stands for the output file
    ("samples", ["--samples=10"], ["--samples", "10"]),
    ("negative-values-and-output",
     ["--samples=10", "--gain=-6", "--dc=-50", "--glitch=3=-7", "--output={out}"],
     ["--samples", "10", "--gain", "-6", "--dc", "-50", "--glitch", "3=-7"]),
    ("joined-o", ["--values=-1,-2", "-o{out}"], ["--values", "-1,-2", "-o", "-"]),
]


@pytest.mark.parametrize("first, second", [r[1:] for r in SAME], ids=[r[0] for r in SAME])
def test_same_bytes_either_form(call, work, first, second):
    out = os.path.join(work, "out.pcm")
    written = []
    for arguments in first, second:
        result = call(*[a.format(out=out) for a in arguments])
        written.append(result.stdout)
        if os.path.exists(out):
            with open(out, "rb") as f:
                written[-1] = f.read()
            os.remove(out)
    assert written[0] == written[1] and len(written[0]) in (4, 20) and result.returncode == 0, \
        f"{first} and {second} write {len(written[0])} and {len(written[1])} bytes, differently"


# A failed write: status 2, one line, and an existing file left as it was,
# with no temporary file beside it. "{work}" stands for the test's folder.
WRITE_FAILS = [  # id, arguments, how to run, part of the message
    ("file-too-large", ["--samples", "100000", "-o", "{work}/old.pcm"], {"limit": 65536},
     "File too large"),
    ("missing-folder", ["-o", "{work}/missing/x.pcm"], {}, "No such file or directory"),
    ("dev-full", ["-o", "/dev/full"], {}, "No space left on device"),
    ("dev-full-longest", ["--samples", "4611686018427387903", "--lead", "1",
                          "--drop", "4611686018427387903:1", "--glitch", "4611686018427387903",
                          "-o", "/dev/full"], {}, "No space left on device"),
    ("stdout-full", [], {"stdout": "/dev/full"}, "No space left on device"),
]


@pytest.mark.parametrize("arguments, how, message", [r[1:] for r in WRITE_FAILS],
                         ids=[r[0] for r in WRITE_FAILS])
def test_failed_write(call, work, arguments, how, message):
    old = os.path.join(work, "old.pcm")
    with open(old, "wb") as f:
        f.write(b"old samples")
    how = dict(how)
    if "stdout" in how:
        how["stdout"] = open(how["stdout"], "wb")
    try:
        result = call(*[a.format(work=work) for a in arguments],
                      **{"capture_output": False, "stdout": subprocess.DEVNULL,
                         "stderr": subprocess.PIPE, "text": True, **how})
    finally:
        if hasattr(how.get("stdout"), "close"):
            how["stdout"].close()
    lines = result.stderr.splitlines()
    with open(old, "rb") as f:
        kept = f.read() == b"old samples"
    assert result.returncode == 2 and len(lines) == 1 and message in lines[0] and kept \
        and os.listdir(work) == ["old.pcm"], \
        f"status {result.returncode}, stderr {lines}, old file kept {kept}, folder {os.listdir(work)}"


def test_sigterm_mid_write(tonegen, work):
    """SIGTERM in the middle of a long write: the old file stays, the temporary
    file goes, and tonegen dies of the signal."""
    big = os.path.join(work, "big.pcm")
    with open(big, "wb") as f:
        f.write(b"old samples")
    process = subprocess.Popen([tonegen, "--samples", "2000000000", "-o", big],
                               stderr=subprocess.PIPE, preexec_fn=no_bigger_than(1 << 30))
    deadline = time.monotonic() + 10
    while len(os.listdir(work)) < 2 and time.monotonic() < deadline:
        time.sleep(0.01)
    writing = os.listdir(work)
    time.sleep(0.3)
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    process.stderr.close()
    with open(big, "rb") as f:
        kept = f.read() == b"old samples"
    assert len(writing) == 2 and process.returncode == -signal.SIGTERM and kept \
        and os.listdir(work) == ["big.pcm"], \
        f"folder while writing {writing}, status {process.returncode}, old file kept {kept}, " \
        f"folder after {os.listdir(work)}"
