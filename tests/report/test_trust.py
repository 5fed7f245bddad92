"""tonalign-report against the faults a demanding user or a hostile name
would find: searches that must end, a suggested command that a shell gives
back byte for byte, manifest rows never dropped, outputs that never
overwrite an input nor hide a failed write, well-formed output for any name,
bounded memory."""
import json
import math
import os
import random
import resource
import shutil
import re
import shlex
import signal
import struct
import subprocess
import xml.etree.ElementTree as ET

import pytest


@pytest.fixture(scope="module")
def tones(tonegen, tmp_path_factory):
    """ref.pcm, clean.pcm and glitch.pcm (one at 3010), made once."""
    folder = tmp_path_factory.mktemp("tones")

    def make(name, *options, samples=9600):
        subprocess.run([tonegen, "--samples", str(samples), "--period", "48", "--amplitude", "-6",
                        *options, "-o", str(folder / name)], check=True)
    make("ref.pcm", samples=10000)
    make("clean.pcm")
    make("glitch.pcm", "--glitch", "3010")
    return folder


@pytest.fixture(autouse=True)
def here(tones, work, monkeypatch):
    """Each test in a folder of its own holding copies of the tones."""
    for name in ("ref.pcm", "clean.pcm", "glitch.pcm"):
        shutil.copy(tones / name, os.path.join(work, name))
    monkeypatch.chdir(work)


@pytest.fixture(scope="module")
def judge(report):
    """Runs tonalign-report, which must end within timeout seconds."""
    def judge(*arguments, timeout=60, stdout=subprocess.PIPE, **kwargs):
        try:
            return subprocess.run([report, *arguments], stdout=stdout, stderr=subprocess.PIPE,
                                  timeout=timeout, **kwargs)
        except subprocess.TimeoutExpired:
            pytest.fail(f"{arguments}: still running after {timeout} s")
    return judge


def assert_status(result, status):
    assert result.returncode == status, \
        f"status {result.returncode}, expected {status}: {result.stderr[:200]!r}"


# == Every search ends: absurd criteria still give an answer ==
@pytest.mark.parametrize("gain, tolerance", [
    ("-6200", "-40"), ("6200", "-40"), ("0", "-6200"), ("0", "6200"), ("-320", "300"), ("1e308", "0"),
], ids=["gain-minus-6200", "gain-6200", "tolerance-minus-6200", "tolerance-6200",
        "gain-minus-320-tolerance-300", "gain-1e308"])
def test_absurd_criteria(judge, gain, tolerance):
    result = judge("ref.pcm", "glitch.pcm", "1", gain, tolerance, "0", timeout=20)
    # A gain or tolerance whose factor overflows would pass any recording:
    # refused, as tonalign refuses it, rather than judged.
    overflows = float(gain) > 6000 or float(tolerance) > 6000
    if overflows:
        assert result.returncode == 2 and b"bad value for" in result.stderr, result.stderr
        # The hint on a line of its own, not escaped into the message.
        assert result.stderr.endswith(b"\n(tonalign-report --help lists the options)\n")
    else:
        assert result.returncode in (0, 1), f"status {result.returncode}"


# == The advice's smallest click fails wherever it falls ==
def test_advised_click_fails_where_the_recording_already_differs_the_other_way(judge, float_wav):
    rng = random.Random(5)
    ref = [0.5 * math.sin(2 * math.pi * 997 / 48000 * k) for k in range(96000)]
    # A lossy chain's error: small, of either sign, everywhere.
    rec = [v + rng.gauss(0, 2e-3) for v in ref]
    float_wav("ref.wav", ref)
    float_wav("rec.wav", rec)
    text = judge("ref.wav", "rec.wav", "1", "0", "-40", "0").stdout.decode()
    lines = text.splitlines()
    command = shlex.split(lines[next(i for i, line in enumerate(lines)
                                     if line.startswith("advice:")) + 1])
    assert judge(*command[1:]).returncode == 0, text
    claimed = float(re.search(r"one-sample click from (-?[\d.]+) dBFS", text).group(1))
    # A click a little above the claim, where the recording already differs
    # most, the other way: it must not cancel its way under the threshold.
    k = max(range(10000, 86000), key=lambda i: abs(rec[i] - ref[i]))
    clicked = list(rec)
    clicked[k] -= math.copysign(1.03 * 10 ** (claimed / 20), rec[k] - ref[k])
    float_wav("click.wav", clicked)
    with_click = [word if word != "rec.wav" else "click.wav" for word in command[1:]]
    assert judge(*with_click).returncode == 1, f"a click at {k + 1} passes: {text}"


# == Headerless samples that start like MPEG audio are still samples ==
@pytest.mark.parametrize("period, amplitude, degrees", [
    (16, 16384, 180.9), (16, 100, 359.2), (32, 16384, 180.9), (32, 1000, 230.3)])
def test_a_raw_tone_that_repeats_a_frame_header_is_no_mp3(judge, tonalign, period, amplitude,
                                                          degrees):
    # Its first samples read as a valid MPEG frame header, and its period
    # divides that frame's length: another header wherever a frame ends.
    def write(name, phase, count):
        samples = [round(amplitude * math.sin(2 * math.pi * i / period + phase))
                   for i in range(count)]
        with open(name, "wb") as f:
            f.write(struct.pack(f"<{count}h", *samples))
    write("tone-ref.pcm", 0.0, 50000)
    write("tone-in.pcm", math.radians(degrees), 48000)
    criteria = ["10", "0", "-20", "0"]
    expected = subprocess.run([tonalign, "tone-ref.pcm", "tone-in.pcm", *criteria],
                              capture_output=True).returncode
    result = judge("tone-ref.pcm", "tone-in.pcm", *criteria)
    assert "formats:" not in result.stdout.decode()
    assert result.returncode == expected


# == Criteria texts read as tonalign reads them, and said so when not whole ==
@pytest.mark.parametrize("texts, warned", [
    (["1", "0", "-40", "0"], []),
    ([" 1 ", "+0.0", "-4e1", "0x0"], []),
    (["1", "0dB", "-40", "0"], ["the Gain '0dB' ends in text tonalign does not read ('dB')"]),
    (["one", "0", "loud", ""], ["the ErrorLimit 'one' is not a number: tonalign reads it as 0",
                                "the Tolerance 'loud' is not a number: tonalign reads it as 0",
                                "the SkipSamples '' is not a number: tonalign reads it as 0"]),
    (["1", "0", "-40\n", "0b1"], ["the SkipSamples '0b1' ends in text tonalign does not read ('b1')"]),
], ids=["plain", "spaces-signs-hex", "unit", "words-and-empty", "binary"])
def test_criteria_texts_not_read_whole(judge, texts, warned):
    data = json.loads(judge("--json", "-", "ref.pcm", "clean.pcm", *texts).stdout)
    got = [w for w in data["warnings"] if "tonalign reads it" in w or "does not read" in w]
    assert got == warned


# == The suggested command, pasted into a shell, gives back each path ==
HOSTILE = [
    ("dollar-paren", b"g'$(touch PWNED)'.pcm"),
    ("quotes-backticks-home", b"a b\"c`d`$HOME\\e.pcm"),
    ("forged-line", b"line\nPASS: forged.pcm"),
    ("escape-sequence", b"esc\x1b[31m.pcm"),
    ("invalid-utf8", b"bad\xff\xfe.pcm"),
    ("trailing-newline", b"trailing newline\n"),
    ("dash", b"-dash.pcm"),
    ("unicode-noncharacter", "caf\u00e9 \u2014 \ufffe.pcm".encode()),
]


@pytest.fixture
def echo_bin(work):
    """A folder where tonalign and tonalign-report are a script that prints
    its arguments, NUL-separated."""
    folder = os.path.join(work, "echo-bin")
    os.mkdir(folder)
    for program in ("tonalign", "tonalign-report"):
        with open(os.path.join(folder, program), "w") as script:
            script.write("#!/bin/sh\nfor a; do printf '%s\\0' \"$a\"; done\n")
        os.chmod(os.path.join(folder, program), 0o755)
    return folder


@pytest.mark.parametrize("name", [h[1] for h in HOSTILE], ids=[h[0] for h in HOSTILE])
def test_hostile_names(judge, work, echo_bin, name):
    shutil.copy("glitch.pcm", os.path.join(work.encode(), name))
    result = judge("--json", "-", "--", "ref.pcm", name, "1", "0", "-40", "0")
    data = json.loads(result.stdout)
    command = data.get("suggested_command", "")
    assert command != "", "no suggested command"
    assert all(32 <= ord(ch) and ch != "\x7f" for ch in command), f"control byte in {command!r}"
    # The programs replaced by a script that prints its arguments, NUL-separated.
    words = subprocess.run(["/bin/sh", "-c", command.encode()], capture_output=True, cwd=work,
                           env=dict(os.environ, PATH=echo_bin)).stdout.split(b"\0")
    at = words.index(b"ref.pcm") if b"ref.pcm" in words else 0
    assert words[at:at + 2] == [b"ref.pcm", name], f"the shell gives back {words!r}"
    assert not os.path.exists("PWNED"), "the suggested command ran a command"
    # The summary shows the name on one line, its control bytes escaped.
    summary = judge("--", "ref.pcm", name, "1", "0", "-40", "0").stdout
    assert not any(line.startswith(b"PASS") for line in summary.split(b"\n")) \
        and b"\x1b" not in summary, f"the summary shows raw control bytes: {summary[:300]!r}"


# == Well-formed JUnit for names XML cannot hold ==
@pytest.mark.parametrize("bad", ["\ufffe", "\uffff", "\x01", "]]>"],
                         ids=["U+FFFE", "U+FFFF", "control-01", "cdata-end"])
def test_junit_name_xml_cannot_hold(judge, bad):
    result = judge("--junit", "-", "--name", f"n{bad}x", "ref.pcm", "glitch.pcm", "1", "0", "-40", "0")
    try:
        ET.fromstring(result.stdout)
    except ET.ParseError as e:
        pytest.fail(f"JUnit for a name holding {bad!r} is not well-formed: {e}")


# == Outputs: never over an input, never two on standard output, failures are status 2 ==
@pytest.fixture
def outputs_folder():
    with open("m.csv", "w") as f:
        f.write("clean,ref.pcm,clean.pcm,1,0,-40,0\n")
    os.symlink("glitch.pcm", "link-to-glitch.pcm")
    os.symlink("x.out", "later.out")  # to a file not there yet
    os.mkdir("sub")


CRITERIA = ["1", "0", "-40", "0"]
REFUSED = [  # "{work}" stands for the test's folder
    ("json-over-recording", ["--json", "glitch.pcm", "ref.pcm", "glitch.pcm", *CRITERIA]),
    ("html-over-reference", ["--html", "ref.pcm", "ref.pcm", "glitch.pcm", *CRITERIA]),
    ("junit-over-link-to-recording", ["--junit", "link-to-glitch.pcm", "ref.pcm", "glitch.pcm", *CRITERIA]),
    ("junit-over-manifest", ["--junit", "m.csv", "--manifest", "m.csv"]),
    ("json-over-manifest-row", ["--json", "clean.pcm", "--manifest", "m.csv"]),
    ("two-on-stdout", ["--json", "-", "--junit", "-", "ref.pcm", "glitch.pcm", *CRITERIA]),
    ("same-file-twice", ["--json", "same.out", "--junit", "same.out", "ref.pcm", "glitch.pcm", *CRITERIA]),
    ("same-file-dot-slash", ["--json", "x.out", "--html", "./x.out", "ref.pcm", "glitch.pcm", *CRITERIA]),
    ("same-file-dot-dot-absolute", ["--junit", "sub/../y.out", "--json", "{work}/y.out", "ref.pcm",
                                    "glitch.pcm", *CRITERIA]),
    ("same-file-through-a-link", ["--json", "x.out", "--html", "later.out", "ref.pcm", "glitch.pcm",
                                  *CRITERIA]),
    # An unset variable as the name would leave the output unwritten.
    ("empty-name", ["--junit", "", "ref.pcm", "glitch.pcm", *CRITERIA]),
    ("events-over-1000", ["--events", "1001", "ref.pcm", "glitch.pcm", *CRITERIA]),
    ("json-to-dev-full", ["--json", "/dev/full", "ref.pcm", "clean.pcm", *CRITERIA]),
    ("json-in-missing-folder", ["--html", "ok.html", "--json", "/nonexistent/dir/x.json", "ref.pcm",
                                "clean.pcm", *CRITERIA]),
]


@pytest.mark.parametrize("arguments", [r[1] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_output_refused(judge, work, outputs_folder, arguments):
    before = {n: open(n, "rb").read() for n in ("glitch.pcm", "m.csv", "ref.pcm")}
    assert_status(judge(*[a.format(work=work) for a in arguments]), 2)
    assert before == {n: open(n, "rb").read() for n in before}, "an input was changed by a refused run"
    assert not any(n.startswith(".") for n in os.listdir(".")), f"temporary files left: {os.listdir('.')}"
    assert not os.path.exists("x.out") and not os.path.exists("y.out"), "a refused run wrote an output"


def test_error_shows_a_name_on_one_line(judge):
    result = judge("--json", "no\nFAIL\x1b[2J/x.json", "ref.pcm", "glitch.pcm", *CRITERIA)
    assert_status(result, 2)
    assert result.stderr.count(b"\n") == 1 and b"no\\x0AFAIL\\x1B[2J/x.json" in result.stderr


def test_summary_to_dev_full(judge):
    with open("/dev/full", "w") as full:
        assert_status(judge("ref.pcm", "clean.pcm", "1", "0", "-40", "0", stdout=full), 2)


@pytest.mark.parametrize("options, status", [("", 2), ("--quiet ", 0)], ids=["summary", "quiet"])
def test_closed_stdout(report, options, status):
    assert_status(subprocess.run(f"'{report}' {options}ref.pcm clean.pcm 1 0 -40 0 >&-", shell=True,
                                 capture_output=True), status)


def test_report_replaced_whole(judge):
    """An existing report is replaced whole, never left half-written."""
    with open("kept.json", "w") as f:
        f.write("old")
    result = judge("--json", "kept.json", "--junit", "/dev/full", "ref.pcm", "clean.pcm", "1", "0",
                   "-40", "0")
    assert_status(result, 2)
    kept = open("kept.json").read()
    assert kept == "old" or json.loads(kept)["status"] == 0, f"kept.json half-written: {kept[:80]!r}"


@pytest.mark.parametrize("name, mode, status", [
    ("protected.json", 0o444, 2), ("shared.json", 0o664, 0), ("private.json", 0o600, 0),
], ids=["read-only-refused", "shared-mode-kept", "private-mode-kept"])
def test_existing_report_mode(judge, name, mode, status):
    """An existing report the user may not write is refused and left as it was;
    one that is replaced keeps its mode."""
    with open(name, "w") as f:
        f.write("old")
    os.chmod(name, mode)
    result = judge("--json", name, "ref.pcm", "clean.pcm", "1", "0", "-40", "0")
    assert_status(result, status)
    kept = open(name).read()
    assert (kept == "old") == (status == 2) and os.stat(name).st_mode & 0o7777 == mode, \
        f"{kept[:40]!r}, mode {os.stat(name).st_mode & 0o7777:o}"


# == The manifest: no row dropped, no false green ==
MANIFESTS = [  # id, text, expected (name, status) per row, overall status
    ("header-quotes-comment-blank",
     "name,reference,recording,ErrorLimit,Gain,Tolerance,SkipSamples\n"
     "\"#1\",ref.pcm,clean.pcm,1,0,-40,0\n# a comment\n\nname,ref.pcm,glitch.pcm,1,0,-40,0\n",
     [("#1", 0), ("name", 1)], 1),
    ("bom-crlf", "\ufeffname,reference,recording,ErrorLimit,Gain,Tolerance,SkipSamples\r\n"
     "bom,ref.pcm,clean.pcm,1,0,-40,0\r\n", [("bom", 0)], 0),
    ("six-fields", "six,ref.pcm,clean.pcm,1,0,-40\nseven,ref.pcm,clean.pcm,1,0,-40,0\n",
     [("six", 2), ("seven", 0)], 2),
    ("missing-recording", "missing,ref.pcm,none.pcm,1,0,-40,0\n", [("missing", 1)], 1),
    ("empty", "", [], 2),
    ("only-a-comment", "# only a comment\n", [], 2),
]


@pytest.mark.parametrize("text, rows, status", [m[1:] for m in MANIFESTS], ids=[m[0] for m in MANIFESTS])
def test_manifest_rows(judge, work, text, rows, status):
    os.mkdir("rows")
    for name in ("ref.pcm", "clean.pcm", "glitch.pcm"):
        os.link(name, os.path.join("rows", name))
    with open(os.path.join("rows", "m.csv"), "w", encoding="utf-8") as f:
        f.write(text)
    # Run from elsewhere: paths are relative to the manifest's folder.
    result = judge("--manifest", os.path.join(work, "rows", "m.csv"), "--json",
                   os.path.join(work, "rows.json"), "--junit", os.path.join(work, "rows.xml"), "-j", "2",
                   cwd="/")
    assert_status(result, status)
    got = [(r["name"], r["status"]) for r in json.load(open("rows.json"))]
    assert got == rows, f"rows {got}, expected {rows}"
    suite = ET.parse("rows.xml").getroot().find("testsuite")
    errors = sum(1 for name, s in rows if s == 2 or name == "missing")
    assert int(suite.get("errors")) == errors, f"JUnit errors {suite.get('errors')}"


@pytest.mark.parametrize("source", ["rows", "/dev/zero", "none.csv"],
                         ids=["a-folder", "dev-zero", "a-missing-file"])
def test_manifest_unreadable(judge, source):
    os.mkdir("rows")
    assert_status(judge("--manifest", source, timeout=20), 2)


def test_manifest_on_stdin(report):
    assert_status(subprocess.run([report, "--manifest", "-"], input=b"x,ref.pcm,clean.pcm,1,0,-40,0\n",
                                 capture_output=True), 0)


def test_manifest_process_substitution(report):
    assert_status(subprocess.run(f"'{report}' --manifest <(echo x,ref.pcm,clean.pcm,1,0,-40,0)",
                                 shell=True, executable="/bin/bash", capture_output=True), 0)


def test_manifest_fifo(judge):
    """A manifest on a FIFO is read once, its rows' files checked as they come."""
    with open("m.csv", "w") as f:
        f.write("clean,ref.pcm,clean.pcm,1,0,-40,0\n")
    os.mkfifo("m.fifo")
    writer = subprocess.Popen("cat m.csv > m.fifo", shell=True)
    try:
        assert_status(judge("--manifest", "m.fifo", "--json", "fifo.json", timeout=20), 0)
    finally:
        writer.wait()


def test_manifest_fifo_naming_an_output(judge):
    before = open("glitch.pcm", "rb").read()
    os.mkfifo("m.fifo")
    writer = subprocess.Popen("printf 'x,ref.pcm,glitch.pcm,1,0,-40,0\\n' > m.fifo", shell=True)
    try:
        assert_status(judge("--manifest", "m.fifo", "--json", "glitch.pcm", timeout=20), 2)
    finally:
        writer.wait()
    assert open("glitch.pcm", "rb").read() == before, "a FIFO manifest's row was overwritten"


# == An input that never ends or never comes stops its row, not the batch ==
# Each bad row is an error row once --row-timeout passes, or --row-samples
# for an input that runs on; the rows around it are reported and the
# summary printed.
ENDLESS = [  # name, reference, recording, expected status, limit that stops it
    ("good1", "ref.pcm", "clean.pcm", 0, None),
    ("zero", "ref.pcm", "/dev/zero", 2, b"stopped after 1000000 samples (--row-samples)"),
    ("zero-reference", "/dev/zero", "clean.pcm", 2, b"stopped after 1000000 samples (--row-samples)"),
    ("good2", "ref.pcm", "glitch.pcm", 1, None),
    ("no-writer", "ref.pcm", "nowriter.fifo", 2, b"stopped after 2 s (--row-timeout)"),
    ("stalled", "ref.pcm", "stalled.fifo", 2, b"stopped after 2 s (--row-timeout)"),
    ("good3", "ref.pcm", "clean.pcm", 0, None),
]


@pytest.mark.parametrize("jobs", ["1", "3"], ids=["j1", "j3"])
def test_endless_inputs(judge, jobs):
    os.mkfifo("nowriter.fifo")
    os.mkfifo("stalled.fifo")
    # A writer that sends part of a file and then holds the FIFO open, silent.
    stalled = subprocess.Popen(["sh", "-c", "exec 3>stalled.fifo; head -c 4000 clean.pcm >&3; exec sleep 120"],
                               start_new_session=True)
    try:
        with open("endless.csv", "w") as f:
            f.writelines(f"{name},{ref},{rec},1,0,-40,0\n" for name, ref, rec, _, _ in ENDLESS)
        result = judge("--manifest", "endless.csv", "--row-timeout", "2", "--row-samples", "1000000",
                       "-j", jobs, "--json", "endless.json", timeout=60)
    finally:
        os.killpg(stalled.pid, signal.SIGKILL)
        stalled.wait()
    assert_status(result, 2)
    got = [(r["name"], r["status"]) for r in json.load(open("endless.json"))]
    assert got == [(name, status) for name, _, _, status, _ in ENDLESS], f"rows {got}"
    said = [line for line in result.stderr.split(b"\n") if b"stopped after" in line]
    assert [why for *_, why in ENDLESS if why] == [line.split(b": ", 2)[2].split(b":")[0]
                                                   for line in said], f"{said}"
    assert b"manifest: 7 comparisons: 2 passed, 1 failed, 4 errors" in result.stdout, \
        f"summary {result.stdout[-300:]!r}"


def test_manifest_html_one_page(judge):
    """One HTML page for a manifest, listing every case."""
    with open("three.csv", "w") as f:
        f.write("a,ref.pcm,clean.pcm,1,0,-40,0\nb,ref.pcm,glitch.pcm,1,0,-40,0\nc,ref.pcm,x.pcm,1,0,-40,0\n")
    assert_status(judge("--manifest", "three.csv", "--html", "three.html"), 1)
    html = open("three.html").read()
    assert html.count("<html") == 1 and html.count("<section>") == 3, "one page, three cases"


def test_manifest_memory_flat(judge):
    """Memory stays flat however many rows: every row's result is written as it ends."""
    with open("many.csv", "w") as f:
        for i in range(4000):
            f.write(f"r{i},ref.pcm,glitch.pcm,1,0,-40,0\n")
    assert_status(judge("--manifest", "many.csv", "--quiet", "--json", "many.json", "-j", "2",
                        timeout=120), 1)
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    # AddressSanitizer keeps freed memory in quarantine: the bound holds for real builds.
    if not os.environ.get("TONALIGN_SANITIZED"):
        assert peak < 64 * 1024, f"a manifest of 4000 rows took {peak // 1024} MB"
    assert len(json.load(open("many.json"))) == 4000, "rows lost"


def test_verdict_says_what_would_pass(judge):
    data = json.loads(judge("--json", "-", "ref.pcm", "ref.pcm", "1", "0", "-40", "0").stdout)
    assert "1 more" in data["verdict"] and "0 samples" not in data["verdict"], f"{data['verdict']}"


# == Samples that are no numbers: said as such, in outputs that stay well-formed ==
@pytest.mark.parametrize("first, last, value, shown", [
    (3000, 3000, float("inf"), "inf"),
    (2000, 8999, float("nan"), "nan"),  # long enough to be looked at as a slip
], ids=["inf", "nan-run"])
def test_non_finite_samples(judge, float_wav, first, last, value, shown):
    raw = open("clean.pcm", "rb").read()
    values = [v / 32768 for v in struct.unpack(f"<{len(raw) // 2}h", raw)]
    values[first:last + 1] = [value] * (last - first + 1)
    float_wav("odd.wav", values)
    # The reference as a file of the same kind, so that units compare.
    ref = open("ref.pcm", "rb").read()
    float_wav("ref.wav", [v / 32768 for v in struct.unpack(f"<{len(ref) // 2}h", ref)])
    text = judge("ref.wav", "odd.wav", "1", "0", "-40", "0").stdout.decode()
    event = next(line for line in text.splitlines() if line.lstrip().startswith(f"{first + 1} ("))
    assert event.split()[-3:-1] == [shown, shown], event  # its largest difference and dBFS
    # Counted apart from the largest difference, and no Tolerance passes them.
    assert f"not finite: {last - first + 1} pairs hold a NaN or an infinity" in text
    assert "lowest passing Tolerance" not in text and "(every pair equal)" not in text
    assert "beyond full scale or not finite" in text
    assert "9223372036854775808" not in text
    html = judge("--html", "-", "ref.wav", "odd.wav", "1", "0", "-40", "0").stdout.decode()
    assert not re.search(r"[\d.]+,-?(nan|inf)|-?(nan|inf),[\d.]+", html), "a coordinate no browser draws"
    data = json.loads(judge("--json", "-", "ref.wav", "odd.wav", "1", "0", "-40", "0").stdout)
    assert data["not_finite_pairs"] == last - first + 1
    # An ErrorLimit above them: any Tolerance passes, and the summary says why.
    roomy = judge("ref.wav", "odd.wav", str(last - first + 2), "0", "-40", "0").stdout.decode()
    assert "lowest passing Tolerance: any (only the pairs that are not finite differ" in roomy
