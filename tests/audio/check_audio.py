#!/usr/bin/env python3
"""tonalign-report on audio files made by sox and by hand: the verdict and
positions tonalign gives on the samples (a 16-bit file's data chunk, as sox
extracts it), channel by channel with a swap named, 24-bit and float data at
full resolution, rates from the headers, and a clear error (status 2) for a
file that allows no verdict. Usage: check_audio.py TONALIGN TONEGEN REPORT"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import wave

TONALIGN, TONEGEN, REPORT = (os.path.abspath(a) for a in sys.argv[1:4])
work = tempfile.mkdtemp()
os.chdir(work)
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(*command, **kwargs):
    return subprocess.run(list(command), capture_output=True, timeout=60, **kwargs)


def tonegen(name, *options, samples=9600):
    run(TONEGEN, "--samples", str(samples), "--frequency", "1000", "--rate", "48000",
        "--amplitude", "-3", *options, "-o", name).check_returncode()


def sox(*arguments):
    run("sox", *arguments).check_returncode()


def to_wav(raw, out, *options):
    sox("-t", "raw", "-r", "48000", "-e", "signed", "-b", "16", "-c", "1", raw, *options, out)


def tonalign(ref, rec, criteria):
    out = run(TONALIGN, ref, rec, *criteria).stdout.decode()
    errors = [int(line.split("#")[1].split(".")[0]) for line in out.splitlines()
              if line.startswith("Error: SampleNo #")]
    return (0 if out.rstrip().endswith("Done.") else 1), errors


def report(*arguments):
    result = run(REPORT, "--json", "-", *arguments)
    try:
        data = json.loads(result.stdout) if result.stdout else None
    except json.JSONDecodeError:
        data = None
    return result.returncode, data, result.stderr.decode()


CRITERIA = ["5", "-6", "-40", "480"]
tonegen("ref.raw", samples=12000)
FAULTS = {"clean": [], "glitch": ["--glitch", "3000", "--glitch", "5000"],
          "dropout": ["--dropout", "4000:48"], "short": []}
for name, options in FAULTS.items():
    tonegen(f"{name}.raw", "--gain", "-6", "--lead", "480", *options,
            samples=12000 if name == "short" else 9400)
to_wav("ref.raw", "ref.wav")

# == 16-bit WAV and FLAC: tonalign's verdict on the data sox extracts ==
for name in FAULTS:
    to_wav(f"{name}.raw", f"{name}.wav")
    sox(f"{name}.wav", f"{name}.flac")
    sox(f"{name}.flac", "-t", "raw", f"{name}.data")  # the samples, as sox reads them
    expected = tonalign("ref.raw", f"{name}.data", CRITERIA)
    for ref, rec in (("ref.wav", f"{name}.wav"), ("ref.wav", f"{name}.flac"), ("ref.raw", f"{name}.wav")):
        status, data, err = report(ref, rec, *CRITERIA)
        got = (status, data["first_errors"] if data else None)
        check(got == expected, f"{ref} {rec}: {got}, tonalign on the samples {expected} {err}")
        check(data is None or data["input_format"]["rate_hz"] == 48000, f"{rec}: rate not from the header")

# A pipe gives the file's verdict.
piped = subprocess.run(f"cat dropout.wav | '{REPORT}' --json - ref.wav /dev/stdin {' '.join(CRITERIA)}",
                       shell=True, capture_output=True)
expected = tonalign("ref.raw", "dropout.data", CRITERIA)
check(expected[0] == 1 and (piped.returncode, json.loads(piped.stdout or b"{}").get("first_errors")) == expected,
      f"a WAV file on a pipe: {piped.returncode} {piped.stderr[:200]!r}")

# == Stereo: channel by channel, each against tonalign on its channel, a swap named ==
tonegen("refB.raw", "--amplitude", "-12", samples=12000)
to_wav("refB.raw", "refB.wav")
sox("-M", "ref.wav", "refB.wav", "ref2.wav")
tonegen("recB.raw", "--amplitude", "-12", "--gain", "-6", "--lead", "480", samples=9400)
to_wav("recB.raw", "recB.wav")
sox("-M", "dropout.wav", "recB.wav", "rec2.wav")
sox("-M", "recB.wav", "clean.wav", "swapped.wav")
status, data, err = report("ref2.wav", "rec2.wav", *CRITERIA)
check(status == 1 and isinstance(data, list) and len(data) == 2, f"stereo: {status} {err}")
if isinstance(data, list) and len(data) == 2:
    for channel, case in enumerate(data, 1):
        sox("rec2.wav", "-t", "raw", f"ch{channel}.data", "remix", str(channel))
        sox("ref2.wav", "-t", "raw", f"ref{channel}.data", "remix", str(channel))
        expected = tonalign(f"ref{channel}.data", f"ch{channel}.data", CRITERIA)
        check((case["status"], case["first_errors"]) == expected,
              f"stereo channel {channel}: {case['status']} {case['first_errors']}, tonalign {expected}")
        check(case["input_format"]["channel"] == channel and f"(channel {channel})" in case["name"],
              f"stereo channel {channel}: named {case['name']}")
status, data, err = report("ref2.wav", "swapped.wav", *CRITERIA)
check(status == 1 and [c["matches_reference_channel"] for c in data] == [2, 1],
      f"swapped channels: {[c.get('matches_reference_channel') for c in data or []]} {err}")
status, data, _ = report("--channel", "2", "ref2.wav", "rec2.wav", *CRITERIA)
check(status == 0 and data["input_format"]["channel"] == 2, "--channel 2 picks the second channel")
status, data, _ = report("--channel", "1", "--ref-channel", "2", "ref2.wav", "swapped.wav", *CRITERIA)
check(status == 0, "--ref-channel 2 against the swapped recording's first channel")

# == Wide WAV data, read as it stands, against libsndfile's own decoding of the
# same samples in AIFF-C (big-endian): the same reports to the last bit,
# channel by channel, also with the WAV's data cut inside a frame ==
def same_reports(wav_args, aifc_args, what):
    (s1, d1, e1), (s2, d2, e2) = report(*wav_args, *CRITERIA), report(*aifc_args, *CRITERIA)
    ignored = ("reference", "input", "reference_format", "input_format", "name",
               "suggested_command", "warnings")
    def strip(d):
        cases = [{k: v for k, v in c.items() if k not in ignored}
                 for c in (d if isinstance(d, list) else [d])]
        for c in cases:  # the advised command names the files
            if c.get("advice"):
                c["advice"] = {k: v for k, v in c["advice"].items() if k != "command"}
        return cases
    check(s1 == s2 and d1 and d2 and strip(d1) == strip(d2),
          f"{what}: WAV {s1} and AIFF-C {s2} reports differ {e1} {e2}")

frames = int(run("soxi", "-s", "rec2.wav").stdout)
for depth in (["-b", "24"], ["-b", "32"], ["-e", "floating-point", "-b", "32"]):
    for name in ("ref2", "rec2"):
        sox(f"{name}.wav", *depth, f"{name}-w.wav")
        sox(f"{name}.wav", *depth, f"{name}-w.aifc")
    same_reports(["ref2-w.wav", "rec2-w.wav"], ["ref2-w.aifc", "rec2-w.aifc"], f"stereo {depth}")
    with open("rec2-w.wav", "rb") as f:
        wav = f.read()
    frame = 2 * int(depth[-1]) // 8
    with open("cut-w.wav", "wb") as f:
        f.write(wav[:-(100 * frame + 1)])  # 101 frames short, one of them in part
    sox("rec2-w.aifc", "cut-w.aifc", "trim", "0", f"{frames - 101}s")
    same_reports(["ref2-w.wav", "cut-w.wav"], ["ref2-w.aifc", "cut-w.aifc"], f"cut stereo {depth}")

# == 24-bit and float at full resolution ==
def write_24bit(name, samples16):
    # Each value in 16-bit units, kept to 1/256.
    with wave.open(name, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(3)
        w.setframerate(48000)
        w.writeframes(b"".join(struct.pack("<i", round(v * 256))[:3] for v in samples16))

with open("ref.raw", "rb") as f:
    ref16 = list(struct.unpack(f"<{12000}h", f.read()))
write_24bit("ref24.wav", ref16)
near = list(ref16[:9000])
near[4000] += 327.6   # below the threshold (327.68) at full resolution; 328 once rounded to 16 bits
write_24bit("near24.wav", near)
over = list(ref16[:9000])
over[4000] += 327.75
write_24bit("over24.wav", over)
for name, expected_status, errors in (("near24.wav", 0, []), ("over24.wav", 1, [4001])):
    status, data, err = report("ref24.wav", name, "1", "0", "-40", "0")
    check(status == expected_status and data["first_errors"] == errors,
          f"{name}: {status} {data and data['first_errors']}, expected {expected_status} {errors} {err}")
    sox(name, "-e", "floating-point", "-b", "32", name.replace("24", "f32"))
    status, data, err = report("ref24.wav", name.replace("24", "f32"), "1", "0", "-40", "0")
    check(status == expected_status, f"{name} as 32-bit float: {status} {err}")
def write_float(name, values):
    # WAVE_FORMAT_IEEE_FLOAT, written by hand: sox clips floats to full scale.
    data = b"".join(struct.pack("<f", v) for v in values)
    fmt = struct.pack("<HHIIHH", 3, 1, 48000, 48000 * 4, 4, 32)
    with open(name, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)

write_float("reff.wav", [v / 32768 for v in ref16])
write_float("loud.wav", [2 * v / 32768 for v in ref16[:9000]])
status, data, _ = report("reff.wav", "loud.wav", "1", "6.0206", "-40", "0")
check(status == 0 and data and any("beyond full scale" in w for w in data["warnings"]),
      f"float beyond full scale, compared as it is: {status} {data and data['warnings']}")

# A sample that is not a number, or infinite, is never a match.
nan, inf = float("nan"), float("inf")
for name, changes, first in (("nan-tail", {i: nan for i in range(2000, 9000)}, 2001),
                             ("nan-one", {4000: nan}, 4001),
                             ("inf-one", {4000: inf}, 4001),
                             ("minus-inf-one", {4000: -inf}, 4001)):
    values = [changes.get(i, v / 32768) for i, v in enumerate(ref16[:9000])]
    write_float(f"{name}.wav", values)
    status, data, err = report("reff.wav", f"{name}.wav", "1", "0", "-40", "0")
    check(status == 1 and data and data["first_errors"][:1] == [first],
          f"{name}: {status} {data and data['first_errors'][:3]} {err}")

# == Files that allow no verdict: one line, status 2 ==
sox("-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "1", "clean.raw", "r44.wav")
with open("ref.wav", "rb") as f:
    wav = f.read()
with open("cut-header.wav", "wb") as f:
    f.write(wav[:30])
with open("no-data.wav", "wb") as f:
    f.write(wav[:36] + b"data" + struct.pack("<I", 0))
with open("mp3-in-wav.wav", "wb") as f:  # format tag 0x55 (MPEG layer 3), not decoded
    f.write(wav[:20] + struct.pack("<H", 0x55) + wav[22:2000])
BAD = [("ref.wav", "r44.wav", "48000 Hz"), ("cut-header.wav", "clean.wav", "reference"),
       ("ref.wav", "no-data.wav", "recording"), ("ref.wav", "mp3-in-wav.wav", "recording"),
       ("--rate", "44100", "ref.wav", "clean.wav", "contradicts")]
for *files, words in [(a, b, c) for a, b, c in BAD[:4]] + [tuple(BAD[4][:4]) + (BAD[4][4],)]:
    result = run(REPORT, *files, *CRITERIA)
    out, err = result.stdout.decode(), result.stderr.decode()
    check(result.returncode == 2 and out.startswith("ERROR: ") and words in out.splitlines()[0],
          f"{files}: status {result.returncode}, {out[:160]!r}")
    check(err.startswith("tonalign-report: ") and words in err,
          f"{files}: the reason not on standard error: {err[:160]!r}")
# A data chunk shorter than its header says: what is there is compared, and named.
with open("clean.wav", "rb") as f:
    clean = f.read()
with open("cut-data.wav", "wb") as f:
    f.write(clean[:-4000])
status, data, _ = report("ref.wav", "cut-data.wav", *CRITERIA)
check(status == 0 and data["input_samples"] == (len(clean) - 44 - 4000) // 2 and
      any("ends before its header" in w for w in data["warnings"]),
      f"a cut data chunk: {status} {data and data['warnings']}")

# A FLAC file cut short: the frames decoded, not the header's count, are named.
with open("clean.flac", "rb") as f:
    flac = f.read()
with open("cut.flac", "wb") as f:
    f.write(flac[:len(flac) * 2 // 3])
status, data, _ = report("ref.wav", "cut.flac", *CRITERIA)
cut_words = [w for w in (data["warnings"] if data else []) if "ends before its header" in w]
check(data and 0 < data["input_samples"] < 9880 and cut_words and
      f"the {data['input_samples']} frames there" in cut_words[0],
      f"a cut FLAC file: {status} {data and data['input_samples']} {cut_words}")

for failure in failures:
    print("FAIL:", failure)
print(f"{len(failures)} failures" if failures else "all audio checks pass")
sys.exit(1 if failures else 0)
