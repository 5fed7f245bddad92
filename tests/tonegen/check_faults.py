#!/usr/bin/env python3
"""Each tonegen fault option on a tiny tone, checked sample by sample against
the clean tone; each refusal (one line on stderr, status 2, nothing
written), the extremes of every option among them; the command line's
forms and messages; and careful -o writes: a failed or killed write leaves
the old file as it was and no temporary file beside it.
Usage: check_faults.py TONEGEN"""
import array
import math
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time

TONEGEN = sys.argv[1]
TONE = ["--samples", "40", "--period", "8", "--amplitude", "-6"]
work = tempfile.mkdtemp()
out = os.path.join(work, "out.pcm")
failed = 0


def fail(message):
    global failed
    failed += 1
    print("FAIL " + message)


def no_bigger_than(size):  # a file-size limit: write(2) fails with EFBIG past it
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


# Every run is bounded in size and time, so that a tonegen that fails to
# refuse a huge file cannot fill the disk or hang the test.
def call(*arguments, limit=1 << 20, **options):
    options.setdefault("capture_output", True)
    try:
        return subprocess.run([TONEGEN, *arguments], timeout=60, preexec_fn=no_bigger_than(limit),
                              **options)
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(arguments, "timeout", "", "")


def run(*options):
    result = call(*options, "-o", out, text=True)
    if result.returncode != 0:
        fail(f"{' '.join(options)}: status {result.returncode}, stderr {result.stderr!r}")
        return []
    values = array.array("h")
    with open(out, "rb") as f:
        values.frombytes(f.read())
    os.remove(out)
    return list(values)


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
    (["--glitch", "39", "--glitch", "0=-99999"], [-32768] + clean[1:39] + [32767 if clean[39] <= 0 else -32768]),
]

for options, expected in ROWS:
    got = run(*TONE, *options)
    if got != expected:
        bad = [n for n in range(len(expected)) if n >= len(got) or got[n] != expected[n]]
        fail(f"{' '.join(options)}: first differing position {bad[:5]}; got {got[:len(expected)]}")

# A burst adds noise inside its span only, of about its level.
got = run(*TONE, "--burst", "8:24:-20")
outside = [n for n in range(40) if not 8 <= n < 32 and got[n] != clean[n]]
inside = [got[n] - clean[n] for n in range(8, 32)]
rms = math.sqrt(sum(d * d for d in inside) / len(inside))
if outside or not 0.5 * level(-20) < rms < 1.5 * level(-20):
    fail(f"--burst: changed outside the span at {outside}, rms {rms:.0f}")
# With --noise too: the burst's draws leave the noise after the span as it was.
noisy, burst = run(*TONE, "--noise", "-40"), run(*TONE, "--noise", "-40", "--burst", "8:3:-20")
if noisy[:8] + noisy[11:] != burst[:8] + burst[11:]:
    fail("--burst with --noise: the noise outside the span changed")

# Extremes that are good values: a tone no louder than its peak (a NaN
# phase or level would write -32768), of the length asked for.
peak = level(-6) + 200  # room for the -60 dBFS noise
ACCEPTED = [
    ["--seed", "18446744073709551615", "--noise", "-60", "--burst", "1:5:-60"],
    ["--amplitude", "-1e308", "--gain", "-1e308"], ["--gain", "1e-400"], ["--dc", "-1e308"],
    ["--gain-step", "1:-1e308"], ["--burst", "1:2:-1e308"], ["--noise", "-1e308"],
    ["--drift", "1e300"], ["--drift", "-999999.999"], ["--phase", "-1e307"], ["--phase", "1e307"],
    ["--period", "1e308"], ["--period", "1e-300"],
]
for options in ACCEPTED:
    got = run(*TONE, *options)
    if len(got) != 40 or max(map(abs, got)) > peak:
        fail(f"{' '.join(options)}: {len(got)} samples, largest {max(map(abs, got), default=0)}")
for options in (["--rate", "1e308", "--frequency", "1"], ["--rate", "1e-308", "--frequency", "1e-309"]):
    got = run("--samples", "40", *options)
    if len(got) != 40 or max(map(abs, got)) > peak:
        fail(f"{' '.join(options)}: {len(got)} samples, largest {max(map(abs, got), default=0)}")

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
for options, message in REFUSED:
    result = call("--samples", "40", *options, "-o", out, text=True)
    lines = result.stderr.splitlines()
    if result.returncode != 2 or len(lines) != 1 or message not in lines[0] or os.path.exists(out):
        fail(f"refusing {' '.join(options)}: status {result.returncode}, stderr {lines}")
    if os.path.exists(out):
        os.remove(out)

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
for arguments, message in COMMAND_LINE:
    result = call(*arguments, text=True)
    if result.returncode != 2 or result.stderr != f"tonegen: {message}\n" or result.stdout:
        fail(f"{arguments}: status {result.returncode}, stderr {result.stderr!r}")

# --opt=value and --opt value write the same bytes, values starting with '-' included.
SAME = [
    (["--samples=10"], ["--samples", "10"]),
    (["--samples=10", "--gain=-6", "--dc=-50", "--glitch=3=-7", f"--output={out}"],
     ["--samples", "10", "--gain", "-6", "--dc", "-50", "--glitch", "3=-7"]),
    (["--values=-1,-2", f"-o{out}"], ["--values", "-1,-2", "-o", "-"]),
]
for first, second in SAME:
    written = []
    for arguments in first, second:
        result = call(*arguments)
        written.append(result.stdout)
        if os.path.exists(out):
            with open(out, "rb") as f:
                written[-1] = f.read()
            os.remove(out)
    if written[0] != written[1] or len(written[0]) not in (4, 20) or result.returncode != 0:
        fail(f"{first} and {second} write {len(written[0])} and {len(written[1])} bytes, differently")

# A failed write: status 2, one line, and an existing file left as it was,
# with no temporary file beside it.
old = os.path.join(work, "old.pcm")

WRITE_FAILS = [  # arguments, how to run, part of the message
    (["--samples", "100000", "-o", old], {"limit": 65536}, "File too large"),
    (["-o", os.path.join(work, "missing", "x.pcm")], {}, "No such file or directory"),
    (["-o", "/dev/full"], {}, "No space left on device"),
    (["--samples", "4611686018427387903", "--lead", "1", "--drop", "4611686018427387903:1",
      "--glitch", "4611686018427387903", "-o", "/dev/full"], {}, "No space left on device"),
    ([], {"stdout": open("/dev/full", "wb")}, "No space left on device"),
]
for arguments, how, message in WRITE_FAILS:
    with open(old, "wb") as f:
        f.write(b"old samples")
    result = call(*arguments, **{"capture_output": False, "stdout": subprocess.DEVNULL,
                                 "stderr": subprocess.PIPE, "text": True, **how})
    lines = result.stderr.splitlines()
    with open(old, "rb") as f:
        kept = f.read() == b"old samples"
    if result.returncode != 2 or len(lines) != 1 or message not in lines[0] or not kept \
            or os.listdir(work) != ["old.pcm"]:
        fail(f"failed write {arguments}: status {result.returncode}, stderr {lines}, "
             f"old file kept {kept}, folder {os.listdir(work)}")
    os.remove(old)

# SIGTERM in the middle of a long write: the old file stays, the temporary
# file goes, and tonegen dies of the signal.
big = os.path.join(work, "big.pcm")
with open(big, "wb") as f:
    f.write(b"old samples")
process = subprocess.Popen([TONEGEN, "--samples", "2000000000", "-o", big], stderr=subprocess.PIPE,
                           preexec_fn=no_bigger_than(1 << 30))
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
if len(writing) != 2 or process.returncode != -signal.SIGTERM or not kept or os.listdir(work) != ["big.pcm"]:
    fail(f"SIGTERM: folder while writing {writing}, status {process.returncode}, old file kept {kept}, "
         f"folder after {os.listdir(work)}")
os.remove(big)

os.rmdir(work)
print("all tonegen rows pass" if not failed else f"{failed} rows failed")
sys.exit(1 if failed else 0)
