"""tonalign-report's advice on real codec round trips. A tone goes through
each codec found (FLAC, Opus, MP3, MP3 without its gapless tag) and back;
the advice's one command, taken from the clean decode and run as it
stands, must pass that decode, change no file, and fail the same decode
with a 10 ms dropout, at the dropout; the summary's shell lines must agree. The delay must be the
one the decoder leaves. A bit-exact decode as long as its reference needs
the recording's end trimmed, and then passes. GSM's wobble needs bounds on
the tone's worst period, which a click fails. Prints a table of the advice.
A codec whose tools are missing is skipped, and every case without sox."""
import json
import os
import re
import shutil
import subprocess
import tempfile

import pytest

# Every case still collected without sox, each skipped.
pytestmark = pytest.mark.skipif(not shutil.which("sox"), reason="sox missing (apt-get install sox)")

PROGRAMS = {}  # TONALIGN, TONEGEN, REPORT: set by the programs fixture

RATE = 48000
SAMPLES = 3 * RATE  # the recording
REF_SAMPLES = 4 * RATE  # the reference outlasts it, whatever the delay
DROPOUT = (RATE, RATE // 100)  # 10 ms zeroed at 1 s: well past any start transient


def run(*command, **kwargs):
    return subprocess.run([str(c) for c in command], capture_output=True, timeout=60, **kwargs)


def must(*command):
    result = run(*command)
    if result.returncode != 0:
        pytest.fail(f"{' '.join(map(str, command))}: status {result.returncode}: "
                    f"{result.stderr.decode()[-400:]}")


# Each codec: the tools it needs, its file's extension (lame reads the LAME
# tag of a name ending in .mp3 only), encode and decode as WAV to WAV, and
# the delay its decoder leaves, in samples at 48 kHz. opusdec drops the
# pre-skip and lame --decode the delays its LAME tag records; without the
# tag (-t) the encoder's 576 samples stay (lame still drops its own 529).
CODECS = {
    "flac": (["flac"], "flac",
             lambda wav, enc, dec: (must("flac", "-s", "-f", "-o", enc, wav),
                                    must("flac", "-s", "-d", "-f", "-o", dec, enc)), 0),
    "opus": (["opusenc", "opusdec"], "opus",
             lambda wav, enc, dec: (must("opusenc", "--quiet", wav, enc),
                                    must("opusdec", "--quiet", "--rate", RATE, enc, dec)), 0),
    "mp3": (["lame"], "mp3",
            lambda wav, enc, dec: (must("lame", "--quiet", wav, enc),
                                   must("lame", "--quiet", "--decode", enc, dec)), 0),
    "mp3 untagged": (["lame"], "mp3",
                     lambda wav, enc, dec: (must("lame", "--quiet", "-t", wav, enc),
                                            must("lame", "--quiet", "--decode", enc, dec)), 576),
}
TONES = (1000, 997)  # a whole period of 48 samples, and one of 48.144
PACKAGES = {"sox": "sox", "flac": "flac", "opusenc": "opus-tools", "opusdec": "opus-tools",
            "lame": "lame"}


def tonegen(name, frequency, samples):
    must(PROGRAMS['TONEGEN'], "--frequency", frequency, "--rate", RATE, "--amplitude", "-6",
         "--samples", samples, "-o", name)


def round_trip(codec, frequency, tag):
    """The tone through the codec and back, as raw 16-bit mono."""
    _, extension, encode, _ = CODECS[codec]
    tonegen(f"{tag}.wav", frequency, SAMPLES)
    encode(f"{tag}.wav", f"{tag}.{extension}", f"{tag}.dec.wav")
    must("sox", f"{tag}.dec.wav", "-t", "raw", "-e", "signed", "-b", "16", "-c", "1",
         f"{tag}.dec.pcm")
    return f"{tag}.dec.pcm"


def read(name):
    with open(name, "rb") as f:
        return f.read()


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)


def advice_of(problems, name, ref, dec):
    """The report's advice on the clean decode, and its delay; None where
    there is no advice or its command does not carry the advice's criteria
    and the files as given."""
    data = json.loads(run(PROGRAMS['REPORT'], "--quiet", "--json", "-", ref, dec, "1", "0", "-40", "0").stdout)
    advice = data.get("advice")
    delay = (data.get("delay") or {}).get("samples")
    if advice is None:
        problems.append(f"{name}: no advice; report: {json.dumps(data)[:600]}")
        return None, delay
    trims = (["--reference-start", str(advice["reference_trim"])] if advice["reference_trim"] else [])
    trims += ["--trim-end", str(advice["input_trim_end"])] if advice["input_trim_end"] else []
    bounds = ["--max-offset-ppm", f"{advice['max_offset_ppm']:.0f}",
              "--max-level-db", f"{advice['max_level_db']:.1f}"]
    bounds += ["--same-polarity"] if advice["same_polarity"] else []
    expected = ["tonalign-report", *trims, *bounds, ref, dec, str(advice["error_limit"]),
                f"{advice['gain_db']:.2f}", f"{advice['tolerance_db']:.1f}",
                str(advice["skip_samples"])]
    if advice["command"] != expected:
        problems.append(f"{name}: command {advice['command']} is not the advice's "
                        f"{json.dumps(advice)}")
    return advice, delay


def follow(problems, ref, dec, advice):
    """The advice's command as it stands, on dec in place of the recording it
    was given for; no file may change. tonalign's status, the first error's
    position (1-based) and the last lines."""
    command = [dec if word == advice["command"][-5] else word for word in advice["command"]]
    before = (read(ref), read(dec))
    if command[0] == "tonalign":
        result = run(PROGRAMS['TONALIGN'], *command[1:])
        out = result.stdout.decode()
        error = re.search(r"^Error: SampleNo #(\d+)\.", out, re.M)
        error = error and int(error[1])
        lines = " / ".join(out.strip().splitlines()[-2:])
    else:
        result = run(PROGRAMS['REPORT'], "--quiet", "--json", "-", *command[1:])
        report = json.loads(result.stdout or b"{}")
        error = (report.get("first_errors") or [None])[0]
        lines = report.get("verdict", result.stderr.decode().strip())
    if (read(ref), read(dec)) != before:
        problems.append(f"{dec}: the advice's command {command} changed a file")
    return result.returncode, error, lines


def summary_lines(ref, dec):
    """The shell lines the text summary gives under "advice:"."""
    out = run(PROGRAMS['REPORT'], ref, dec, "1", "0", "-40", "0").stdout.decode().splitlines()
    start = next((i for i, line in enumerate(out) if line.startswith("advice:")), len(out))
    lines = []
    for line in out[start + 1:]:
        if not line.startswith("    "):
            break
        lines.append(line.strip())
    return lines


def judge(problems, name, ref, dec, advice, tone_start):
    """The advice passes the clean decode, and the summary's lines, run on
    copies under the original names, agree; the same command fails the
    decode with a dropout, at the dropout. Gives (clean passed, dropout
    caught)."""
    status, _, lines = follow(problems, ref, dec, advice)
    if status != 0:
        problems.append(f"{name}: the advice fails the clean decode ({len(read(dec)) // 2} "
                        f"samples): {json.dumps(advice)}; tonalign: {lines}")

    shell = summary_lines(ref, dec)
    with tempfile.TemporaryDirectory(dir=".") as place:
        shutil.copy(ref, place)
        shutil.copy(dec, place)
        env = dict(os.environ, PATH=os.path.dirname(PROGRAMS['TONALIGN']) + os.pathsep + os.environ["PATH"])
        result = subprocess.run(["bash", "-c", " && ".join(shell)], cwd=place, env=env,
                                capture_output=True, timeout=60)
    if not shell or result.returncode != status:
        problems.append(f"{name}: the summary's lines {shell} give status {result.returncode}, "
                        f"the JSON advice {status}")

    first, length = tone_start + DROPOUT[0], DROPOUT[1]
    data = bytearray(read(dec))
    data[2 * first:2 * (first + length)] = bytes(2 * length)
    write("dropout.pcm", data)
    faulty, error, lines = follow(problems, ref, "dropout.pcm", advice)
    caught = faulty == 1 and error is not None and first < error <= first + length
    if not caught:
        problems.append(f"{name}: a 10 ms dropout at samples {first + 1} to {first + length} "
                        f"gives status {faulty}, first error at {error}: {json.dumps(advice)}; "
                        f"tonalign: {lines}")
    return status == 0, caught


def codec_case(problems, codec, frequency, rows):
    name, tag = f"{codec} {frequency} Hz", codec.replace(" ", "_") + str(frequency)
    decoder_delay = CODECS[codec][3]
    ref = f"{tag}.ref.pcm"
    tonegen(ref, frequency, REF_SAMPLES)
    dec = round_trip(codec, frequency, tag)
    advice, delay = advice_of(problems, name, ref, dec)
    if delay is None or abs(delay - decoder_delay) > 2:
        problems.append(f"{name}: delay {delay}, the decoder leaves {decoder_delay}")
    if advice:
        rows.append((codec, str(frequency), delay, advice,
                     *judge(problems, name, ref, dec, advice, decoder_delay)))


def equal_length_case(problems, rows):
    """A bit-exact decode as long as its reference: identical files fail
    tonalign, so the advice must drop at least the recording's last sample."""
    name = "flac, reference of equal length"
    ref = "equal.ref.pcm"
    tonegen(ref, 1000, SAMPLES)
    dec = round_trip("flac", 1000, "equal")
    if read(ref) != read(dec):
        problems.append(f"{name}: the round trip is not bit-exact")
    advice, delay = advice_of(problems, name, ref, dec)
    if advice and advice["input_trim_end"] < 1:
        problems.append(f"{name}: input_trim_end {advice['input_trim_end']}, but identical files "
                        f"fail: {json.dumps(advice)}")
    if advice:
        rows.append(("flac =len", "1000", delay, advice, *judge(problems, name, ref, dec, advice, 0)))


def print_table(rows, write):
    head = ("codec", "tone", "delay", "skip", "ref trim", "in trim", "gain", "tol", "hides",
            "clean pass", "dropout fail")
    table = [head] + [
        (codec, tone, "-" if delay is None else f"{delay:.3f}", str(a["skip_samples"]),
         str(a["reference_trim"]), str(a["input_trim_end"]), f"{a['gain_db']:.2f}",
         f"{a['tolerance_db']:.1f}", "yes" if a["hides_faults"] else "no",
         "yes" if clean else "NO", "yes" if caught else "NO")
        for codec, tone, delay, a, clean, caught in rows]
    widths = [max(len(row[k]) for row in table) for k in range(len(head))]
    for row in table:
        write("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())



@pytest.fixture(scope="module", autouse=True)
def programs(tonalign, tonegen, report):
    PROGRAMS.update(TONALIGN=tonalign, TONEGEN=tonegen, REPORT=report)


@pytest.fixture(scope="module")
def rows(request):
    """The advice of every case, printed as a table at the end."""
    rows = []
    yield rows
    if rows:  # past pytest's capture, so that the log shows it
        with request.config.pluginmanager.get_plugin("capturemanager").global_and_fixture_disabled():
            print()
            print_table(rows, print)


@pytest.fixture(autouse=True)
def in_work(work, monkeypatch):
    monkeypatch.chdir(work)


def needs(codec):
    absent = [t for t in CODECS[codec][0] if not shutil.which(t)]
    if absent:
        pytest.skip(f"{codec}: {' and '.join(absent)} missing (apt-get install "
                    f"{' '.join(sorted({PACKAGES[t] for t in absent}))})")


@pytest.mark.parametrize("frequency", TONES, ids=[f"{f}Hz" for f in TONES])
@pytest.mark.parametrize("codec", list(CODECS), ids=[c.replace(" ", "-") for c in CODECS])
def test_codec_round_trip(rows, codec, frequency):
    needs(codec)
    problems = []
    codec_case(problems, codec, frequency, rows)
    assert not problems, "\n".join(problems)


def test_flac_reference_of_equal_length(rows):
    needs("flac")
    problems = []
    equal_length_case(problems, rows)
    assert not problems, "\n".join(problems)


def test_gsm_click_fails_the_advised_noise_bounds():
    """GSM codes the level frame by frame: the tolerance that passes its
    wobble misses a click of a fifth of the tone. The advice then bounds the
    tone's worst period, says what that sees, passes the clean decode, and
    fails the same decode with a click of +0.1 full scale at 1 s."""
    ref = "gsm.ref.pcm"
    tonegen(ref, 997, REF_SAMPLES)
    tonegen("gsm.wav", 997, SAMPLES)
    must("sox", "-D", "gsm.wav", "-r", "8000", "gsm.gsm")
    must("sox", "-D", "gsm.gsm", "-r", RATE, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1",
         "gsm.dec.pcm")
    data = json.loads(run(PROGRAMS['REPORT'], "--quiet", "--json", "-", ref, "gsm.dec.pcm", "1",
                          "0", "-40", "0").stdout)
    advice = data["advice"]
    assert advice["smallest_click_dbfs"] > -20, advice  # the tolerance misses the click
    snr, thdn = advice["min_snr_db"], advice["max_thd_n_db"]
    assert snr is not None and thdn is not None, advice
    command = advice["command"]
    assert command[command.index("--min-snr") + 1] == f"{snr:.1f}"
    assert command[command.index("--max-thdn") + 1] == f"{thdn:.1f}"
    assert advice["worst_period"]["snr_db"] - snr >= 3.0, advice  # the margin
    assert advice["smallest_click_snr_dbfs"] < -20, advice
    text = run(PROGRAMS['REPORT'], ref, "gsm.dec.pcm", "1", "0", "-40", "0").stdout.decode()
    assert "the tone's worst period: SNR " in text and f"--min-snr {snr:.1f} sees a click" in text
    problems = []
    status, _, lines = follow(problems, ref, "gsm.dec.pcm", advice)
    assert status == 0, lines
    samples = bytearray(read("gsm.dec.pcm"))
    at = 2 * RATE
    value = int.from_bytes(samples[at:at + 2], "little", signed=True) + 3277
    samples[at:at + 2] = max(-32768, min(32767, value)).to_bytes(2, "little", signed=True)
    write("click.pcm", samples)
    faulty, _, lines = follow(problems, ref, "click.pcm", advice)
    assert faulty == 1 and "SNR" in lines, lines
    assert not problems, "\n".join(problems)


def test_advice_that_says_it_fails_a_lossy_decode_fails_it():
    """ffmpeg's GSM codes the tone coarsely enough that the check under the
    chain's noise finds events: the advice then says its criteria fail the
    decode, and the command it prints must (its error between the events is
    as large as they are)."""
    if not shutil.which("ffmpeg"):
        pytest.skip("ffmpeg missing (apt-get install ffmpeg)")
    ref = "ffgsm.ref.pcm"
    tonegen(ref, 997, REF_SAMPLES)
    tonegen("ffgsm.wav", 997, SAMPLES)
    must("ffmpeg", "-loglevel", "error", "-y", "-i", "ffgsm.wav", "-ar", "8000", "-ac", "1",
         "-c:a", "libgsm", "-f", "gsm", "ffgsm.gsm")
    must("ffmpeg", "-loglevel", "error", "-y", "-i", "ffgsm.gsm", "-ar", RATE, "-f", "s16le",
         "-ac", "1", "ffgsm.dec.pcm")
    advice = json.loads(run(PROGRAMS['REPORT'], "--quiet", "--json", "-", ref, "ffgsm.dec.pcm",
                            "1", "0", "-40", "0").stdout)["advice"]
    problems = []
    status, _, lines = follow(problems, ref, "ffgsm.dec.pcm", advice)
    assert status == (1 if advice["hides_faults"] else 0), (advice["hides_faults"], lines)
    assert not problems, "\n".join(problems)


@pytest.mark.parametrize("rate, options", [(48000, ["-b", "320"]), (24000, ["-t", "-b", "64"])],
                         ids=["mpeg1-320k", "mpeg2-untagged"])
def test_mp3_without_a_tag_is_decoded_not_read_as_samples(rate, options):
    """An MP3 as an encoder writes it, without an ID3 tag before its first
    frame: decoded as MPEG audio, not compared as headerless 16-bit bytes."""
    needs("mp3")
    must(PROGRAMS['TONEGEN'], "--frequency", 997, "--rate", rate, "--samples", rate,
         "-o", "ref.wav")
    must("lame", "--quiet", *options, "ref.wav", "rec.mp3")
    assert read("rec.mp3")[:3] != b"ID3"
    data = json.loads(run(PROGRAMS['REPORT'], "--json", "-", "ref.wav", "rec.mp3",
                          "1", "0", "-40", "0").stdout)
    assert "MPEG" in data["input_format"]["container"], data["input_format"]
