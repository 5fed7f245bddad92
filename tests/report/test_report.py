"""tonalign-report's tests, in tables: the class and place it gives each
tonegen fault, its outputs (JSON against the schema, JUnit parsed, HTML
escaped), hostile names, a manifest, and its command line."""
import json
import os
import subprocess
import xml.etree.ElementTree as ET

import pytest

TONE = ["--frequency", "1000", "--rate", "48000", "--amplitude", "-3"]
POS = 3010


@pytest.fixture(scope="module")
def make(tonegen):
    def make(path, samples, *options):
        subprocess.run([tonegen, "--samples", str(samples), *TONE, *options, "-o", path], check=True)
    return make


@pytest.fixture(scope="module")
def judge(report):
    """Runs tonalign-report; with expect, its status must be that."""
    def judge(*arguments, expect=None):
        result = subprocess.run([report, *arguments], capture_output=True)
        if expect is not None:
            assert result.returncode == expect, \
                f"{arguments}: status {result.returncode}, expected {expect}: " \
                f"{result.stderr.decode(errors='replace')}"
        return result
    return judge


@pytest.fixture(scope="module")
def ref(make, tmp_path_factory):
    path = str(tmp_path_factory.mktemp("report") / "ref.pcm")
    make(path, 49000)
    return path


@pytest.fixture
def analyse(judge, ref):
    def analyse(recording, gain="0", tolerance="-60"):
        return json.loads(judge("--json", "-", ref, recording, "1", gain, tolerance, "0").stdout)
    return analyse


@pytest.fixture(scope="module")
def validator(schema_path):
    """The report's JSON schema, or None when python3-jsonschema is missing
    (test_jsonschema_installed fails then)."""
    try:
        import jsonschema
    except ImportError:
        return None
    with open(schema_path) as f:
        return jsonschema.Draft202012Validator(json.load(f))


def test_jsonschema_installed(validator):
    assert validator is not None, "python3-jsonschema is missing: apt-get install python3-jsonschema"


# == Classification: each fault at two sizes (POS 3010 of a 1 kHz tone) ==
ROWS = [  # id, options, class, span (1-based first..last of the fault), extra check
    ("dropout-1", ["--dropout", f"{POS}:1"], "dropout", (POS + 1, POS + 1), None),
    ("dropout-48", ["--dropout", f"{POS}:48"], "dropout", (POS + 1, POS + 48), None),
    ("drop-1", ["--drop", f"{POS}:1"], "slip", (POS + 1, POS + 48), ("slip", 1)),
    ("drop-5", ["--drop", f"{POS}:5"], "slip", (POS + 1, POS + 48), ("slip", 5)),
    ("repeat-1", ["--repeat", f"{POS}:1"], "slip", (POS + 1, POS + 48), ("slip", -1)),
    ("repeat-7", ["--repeat", f"{POS}:7"], "slip", (POS + 1, POS + 48), ("slip", -7)),
    ("invert-1", ["--invert", f"{POS}:1"], "inversion", (POS + 1, POS + 1), None),
    ("invert-10", ["--invert", f"{POS}:10"], "inversion", (POS + 1, POS + 10), None),
    ("gain-step-up", ["--gain-step", f"{POS}:0.5"], "gain_step", (POS + 1, POS + 48), ("gain", 0.5)),
    ("gain-step-down", ["--gain-step", f"{POS}:-2"], "gain_step", (POS + 1, POS + 48), ("gain", -2)),
    ("glitch-1", ["--glitch", f"{POS}"], "impulse", (POS + 1, POS + 1), None),
    ("glitch-2", ["--glitch", f"{POS}", "--glitch", f"{POS + 2}"], "impulse", (POS + 1, POS + 3), None),
    ("burst-40dB", ["--burst", f"{POS}:480:-40"], "noise", (POS + 1, POS + 480), None),
    ("burst-30dB", ["--burst", f"{POS}:480:-30"], "noise", (POS + 1, POS + 480), None),
    # Near the threshold only a burst's peaks cross it, its first alone.
    ("burst-66dB", ["--burst", f"{POS}:960:-66"], "noise", (POS + 1, POS + 960), None),
]


@pytest.mark.parametrize("options, cls, span, extra", [r[1:] for r in ROWS], ids=[r[0] for r in ROWS])
def test_classification(make, analyse, work, options, cls, span, extra):
    first, last = span
    rec = os.path.join(work, "rec.pcm")
    make(rec, 48000, *options)
    r = analyse(rec)
    assert r["events"], "no event"
    e = r["events"][0]
    assert e["class"] == cls, f"class {e['class']}, expected {cls}"
    # The slip point and a gain step's start lie within one period of the fault.
    assert first <= e["first"] <= last, f"event starts at {e['first']}, outside {first}..{last}"
    assert r["status"] == 1 and r["first_errors"][0] == e["first"], \
        f"status {r['status']}, first errors {r['first_errors']}"
    if extra and extra[0] == "slip":
        assert e.get("slip") == extra[1], f"slip {e.get('slip')}, expected {extra[1]}"
    if extra and extra[0] == "gain":
        assert abs(e.get("gain_step_db", 99) - extra[1]) <= 0.1, \
            f"gain step {e.get('gain_step_db')} dB, expected {extra[1]}"


# == After a slip the tone is followed: every later fault found, tonalign's
# verdict and counts unchanged ==
SLIPS = [  # id, period, the slip, its size (lost > 0)
    ("cut-480", "48.144", ["--drop", "10000:480"], 480),
    ("repeat-7", "48.144", ["--repeat", "10000:7"], -7),
    ("repeat-200", "48.144", ["--repeat", "10000:200"], -200),
    ("whole-period-drop-5", "48", ["--drop", "10000:5"], 5),
]


@pytest.mark.parametrize("period, slip, size", [s[1:] for s in SLIPS], ids=[s[0] for s in SLIPS])
def test_faults_after_a_slip(tonegen, tonalign, judge, work, period, slip, size):
    def tone(name, samples, *faults):
        path = os.path.join(work, name)
        subprocess.run([tonegen, "--samples", str(samples), "--period", period, *faults,
                        "-o", path], check=True)
        return path
    ref = tone("ref.pcm", 150000)
    rec = tone("rec.pcm", 120000, *slip, "--dropout", "60000:100", "--glitch", "90000",
               "--invert", "100000:30")
    r = json.loads(judge("--json", "-", ref, rec, "5", "0", "-40", "0").stdout)
    found = [(e["class"], e["first"]) for e in r["events"]]
    assert [c for c, _ in found] == ["slip", "dropout", "impulse", "inversion"], found
    assert r["events"][0]["slip"] == size, r["events"][0]
    for (cls, first), near in zip(found[1:], (60001, 90001, 100001)):
        assert near <= first <= near + 48, f"{cls} at {first}, expected near {near}"
    plain = subprocess.run([tonalign, ref, rec, "5", "0", "-40", "0"], capture_output=True)
    errors = [int(line.split("#")[1].split(".")[0]) for line in
              plain.stdout.decode().splitlines() if line.startswith("Error: SampleNo #")]
    assert (r["status"], r["first_errors"]) == (plain.returncode, errors), plain.stdout[-300:]


@pytest.mark.parametrize("slip", [["--drop", "40000:5"], ["--drop", "40000:1"],
                                  ["--repeat", "40000:3"]], ids=["drop-5", "drop-1", "repeat-3"])
def test_advice_never_passes_a_slip(tonegen, judge, work, slip):
    # Past a slip the walk's pairs are a shift apart: a tolerance made from
    # their differences would pass the slip it says the advice fails.
    ref, rec = os.path.join(work, "ref.pcm"), os.path.join(work, "rec.pcm")
    for path, samples, faults in ((ref, 96000, []), (rec, 91000, slip)):
        subprocess.run([tonegen, "--samples", str(samples), "--period", "48.144", *faults,
                        "-o", path], check=True)
    advice = json.loads(judge("--json", "-", ref, rec, "1", "0", "-40", "0").stdout)["advice"]
    assert advice["hides_faults"], advice
    judge(*advice["command"][1:], expect=1)


# == Polarity: told where the recording's tone starts sharply from silence ==
def ramped_tone(path, samples, lead, ramp, period=48.144, sign=1):
    """A tone after `lead` zeros, faded in over `ramp` samples (a codec's or
    a fader's start), written by hand."""
    import math
    import struct
    values = [0] * lead + [round(sign * 16384 * min(1.0, (n + 1) / max(ramp, 1)) *
                                 math.sin(2 * math.pi * n / period)) for n in range(samples)]
    with open(path, "wb") as f:
        f.write(struct.pack(f"<{len(values)}h", *values))


@pytest.mark.parametrize("ramp, sign, inverted", [
    (1, 1, False), (1, -1, True), (2000, 1, None), (2000, -1, None),
], ids=["sharp", "sharp-inverted", "faded", "faded-inverted"])
def test_polarity(judge, ref, work, ramp, sign, inverted):
    rec = os.path.join(work, "rec.pcm")
    ramped_tone(os.path.join(work, "ref997.pcm"), 60000, 0, 1)
    ramped_tone(rec, 50000, 100, ramp, sign=sign)
    ref997 = os.path.join(work, "ref997.pcm")
    r = json.loads(judge("--json", "-", ref997, rec, "1", "0", "-40", "0").stdout)
    assert r["inverted"] is inverted, r["inverted"]
    assert any("inverted" in w for w in r["warnings"]) == bool(inverted), r["warnings"]
    advice = r["advice"]
    assert ("--same-polarity" in advice["command"]) == (inverted is False), advice["command"]
    if inverted is False:
        # The same start inverted fails the command; the clean recording passes it.
        judge(*advice["command"][1:], expect=0)
        ramped_tone(rec, 50000, 100, ramp, sign=-1)
        judge(*advice["command"][1:], expect=1)


def test_inversion_off_the_reference_cycle(tonegen, judge, work):
    """Walked off the reference's cycle (a period of 44.1 samples, pairs 0.023
    samples apart), the events come from the advice's run on its cycle: that
    run must reach the recording's end, not stop where the last event closed,
    or a long inversion never comes back in step and reads as a half-period slip."""
    for name, samples in (("ref441.pcm", 60000), ("rec441.pcm", 50000)):
        extra = ["--phase", "1", "--invert", "30000:1000"] if name == "rec441.pcm" else []
        subprocess.run([tonegen, "--samples", str(samples), "--frequency", "1000", "--rate", "44100",
                        "--amplitude", "-6", *extra, "-o", os.path.join(work, name)], check=True)
    r = json.loads(judge("--json", "-", os.path.join(work, "ref441.pcm"),
                         os.path.join(work, "rec441.pcm"), "1", "0", "-52", "0").stdout)
    assert [e["class"] for e in r["events"]] == ["inversion"] and r["events"][0]["first"] == 30001, \
        f"{[(e['first'], e['class']) for e in r['events']]}"


def test_long_repeat_off_the_reference_cycle(tonegen, judge, work):
    """The advice's run measures the tone's period too: a repeat of 2888 samples
    at a period of 48.144 is a step of 0.65 samples of phase, which only the
    period tells from noise. Its size is known modulo the period alone."""
    subprocess.run([tonegen, "--samples", "70000", "--frequency", "997", "--rate", "48000",
                    "--amplitude", "-6", "-o", os.path.join(work, "ref997.pcm")], check=True)
    subprocess.run([tonegen, "--samples", "60000", "--frequency", "997", "--rate", "48000",
                    "--amplitude", "-6", "--phase", "0.5", "--repeat", "30000:2888",
                    "-o", os.path.join(work, "rec997.pcm")], check=True)
    r = json.loads(judge("--json", "-", os.path.join(work, "ref997.pcm"),
                         os.path.join(work, "rec997.pcm"), "1", "0", "-52", "0").stdout)
    e = r["events"][0] if r["events"] else {}
    period = 48000 / 997
    off = (e.get("slip", 0.5 * period) + 2888) % period
    assert e.get("class") == "slip" and e.get("first") == 32889 and min(off, period - off) <= 0.5, \
        f"{e}"


@pytest.mark.parametrize("gain", ["4", "6"], ids=["4dB", "6dB"])
def test_clipping(make, analyse, work, gain):
    """Clipping: a recording 4 and 6 dB louder than the reference, stated as such."""
    rec = os.path.join(work, "rec.pcm")
    make(rec, 48000, "--gain", gain)
    r = analyse(rec, gain=gain)
    assert r["events"] and r["events"][0]["class"] == "clipping", f"{r['events'][:1]}, expected clipping"


@pytest.mark.parametrize("gain", ["0", "-0.3", "-1"])
def test_a_clipped_tone_is_never_advised_away(judge, work, gain):
    # Tops cut at 90% of the peak, as an analog stage clips: whatever gain
    # is stated, no criteria are advised that would pass it.
    import math
    import struct
    ref, rec = os.path.join(work, "ref997.pcm"), os.path.join(work, "clipped.pcm")
    tone = [16423 * math.sin(2 * math.pi * 997 * n / 48000) for n in range(96000)]
    with open(ref, "wb") as f:
        f.write(struct.pack("<96000h", *(round(v) for v in tone)))
    with open(rec, "wb") as f:
        f.write(struct.pack("<91700h", *([0] * 500 + [round(max(-14780, min(14780, v)))
                                                      for v in tone[:91200]])))
    r = json.loads(judge("--json", "-", ref, rec, "1", gain, "-40", "0").stdout)
    assert r["advice"] is None and "clipped" in r["no_advice"], r["no_advice"]
    assert r["status"] == 1 and not r["explained"]
    # Faded in and out, its largest samples short of its sine at both ends
    # but at no level that recurs: no clip.
    fade = [min(1.0, n / 40000, (91200 - n) / 9600) for n in range(91200)]
    with open(rec, "wb") as f:
        f.write(struct.pack("<91700h", *([0] * 500 + [round(v * w) for v, w in zip(tone, fade)])))
    r = json.loads(judge("--json", "-", ref, rec, "1", gain, "-40", "0").stdout)
    assert "clipped" not in (r.get("no_advice") or ""), r.get("no_advice")


@pytest.mark.parametrize("level, top, bottom, clipped", [
    (16423, 0.8, 1.0, True),     # one side cut at 80% of the peak
    (10.4, 1.0, 1.0, False),     # -70 dBFS without dither: the peaks are whole units
], ids=["one-side", "quiet-rounded"])
def test_clip_of_one_side_and_a_quiet_tone(judge, work, level, top, bottom, clipped):
    import math
    import struct
    ref, rec = os.path.join(work, "ref997.pcm"), os.path.join(work, "rec.pcm")
    sine = [math.sin(2 * math.pi * 997 * n / 48000) for n in range(96000)]
    with open(ref, "wb") as f:
        f.write(struct.pack("<96000h", *(round(16423 * v) for v in sine)))
    with open(rec, "wb") as f:
        f.write(struct.pack("<91700h", *([0] * 500 + [round(level * max(-bottom, min(top, v)))
                                                      for v in sine[:91200]])))
    gain = f"{20 * math.log10(level / 16423):.2f}"
    r = json.loads(judge("--json", "-", ref, rec, "1", gain, "-40", "0").stdout)
    assert ("clipped" in (r.get("no_advice") or "")) == clipped, r.get("no_advice")


@pytest.mark.parametrize("ppm", [5, 20, -10], ids=["5ppm", "20ppm", "minus-10ppm"])
def test_drift(make, analyse, work, ppm):
    """Drift: one second of tone, the offset within 1 ppm, one drift finding."""
    rec = os.path.join(work, "rec.pcm")
    make(rec, 48000, "--drift", str(ppm))
    r = analyse(rec)
    assert abs(r["frequency_offset_ppm"] - ppm) <= 1.0, f"measured {r['frequency_offset_ppm']} ppm"
    assert r["drift_explains"], "drift does not explain the differences"


def test_clean_copy_passes(make, analyse, work):
    """The clean copy passes, with a gain measured to 0.01 dB and no event."""
    rec = os.path.join(work, "rec.pcm")
    make(rec, 48000, "--gain", "-6")
    r = analyse(rec, gain="-6")
    assert r["status"] == 0 and r["event_count"] == 0 and abs(r["measured_gain_db"] + 6) < 0.01, \
        f"{r['status']} {r['event_count']} {r['measured_gain_db']}"


@pytest.mark.parametrize("skip", ["0", "40000"], ids=["no-skip", "skip-past-head"])
def test_fitted_reference(make, judge, ref, work, skip):
    """Against the recording's own fitted sine, from the skip on, wherever it
    lies: the clean recording passes, a glitch after the skip fails there."""
    clean, glitch = os.path.join(work, "clean.pcm"), os.path.join(work, "glitch.pcm")
    make(clean, 48000, "--drift", "20")
    make(glitch, 48000, "--drift", "20", "--glitch", "45000")
    criteria = ["1", "0", "-60", skip]
    judge("--fitted-reference", ref, clean, *criteria, expect=0)
    failed = json.loads(judge("--json", "-", "--fitted-reference", ref, glitch, *criteria,
                              expect=1).stdout)
    assert failed["first_errors"] == [45001], failed["first_errors"]


# == The tone's noise: --min-snr and --max-thdn on its worst period ==
# A click (the sample at POS set to 2000), a burst 50 dB under full scale,
# and the clean copy, under a Tolerance the samples all pass: the bounds
# decide, and the worst period lies in the fault.
CLICK = (POS + 1, POS + 1)
NOISE = [  # id, recording's options, bounds, status, the fault's span (1-based)
    ("clean-snr", [], ["--min-snr", "60"], 0, None),
    ("click-snr", ["--glitch", f"{POS}=2000"], ["--min-snr", "60"], 1, CLICK),
    ("clean-thdn", [], ["--max-thdn", "-60"], 0, None),
    ("click-thdn", ["--glitch", f"{POS}=2000"], ["--max-thdn", "-60"], 1, CLICK),
    ("burst-snr", ["--burst", f"{POS}:480:-50"], ["--min-snr", "60"], 1, (POS + 1, POS + 480)),
    ("both-loose", ["--glitch", f"{POS}=2000"], ["--min-snr", "10", "--max-thdn", "-10"], 0, CLICK),
]


@pytest.mark.parametrize("options, bounds, status, span", [n[1:] for n in NOISE],
                         ids=[n[0] for n in NOISE])
def test_noise_bounds(make, judge, ref, work, validator, options, bounds, status, span):
    rec = os.path.join(work, "rec.pcm")
    make(rec, 48000, *options)
    result = judge("--json", "-", *bounds, ref, rec, "1", "0", "0", "0", expect=status)
    r = json.loads(result.stdout)
    if validator is not None:
        validator.validate(r)
    check = r["tone_check"]
    worst = check["worst_period"]
    assert check["holds"] == (status == 0)
    if span:
        at = worst["snr_at"] if "--min-snr" in bounds else worst["thd_n_at"]
        assert at <= span[1] and at + worst["window_samples"] > span[0], (at, worst)
    text = judge(*bounds, ref, rec, "1", "0", "0", "0").stdout.decode()
    assert ("fails)" in text) == (status == 1) and "worst period's" in text


def test_identical_files_fail(judge, ref):
    """Identical files fail: the reference runs out first."""
    r = json.loads(judge("--json", "-", ref, ref, "1", "0", "-60", "0").stdout)
    assert r["ending"] == "reference_ran_out" and r["status"] == 1, f"{r['ending']}"


# == Outputs: JSON against the schema, JUnit parsed, HTML escaped ==
NAME = "<b>name</b> & \"x\""


@pytest.fixture(scope="module")
def hostile(make, judge, ref, tmp_path_factory):
    """A recording in a folder "<script>alert(1)<" named
    "script> "q" & 'a' \\xff.pcm", reported in every output under a hostile
    --name: the run, the JSON, the JUnit suite and the HTML page."""
    work = str(tmp_path_factory.mktemp("hostile"))
    os.mkdir(os.path.join(work, "<script>alert(1)<"))
    hostile_path = os.path.join(work, "<script>alert(1)</script> \"q\" & 'a' ").encode() + b"\xff.pcm"
    rec = os.path.join(work, "rec.pcm")
    make(rec, 48000, "--glitch", "3010")
    os.rename(rec, hostile_path)
    outputs = {kind: os.path.join(work, f"out.{kind}") for kind in ("json", "junit", "html")}
    result = judge("--json", outputs["json"], "--junit", outputs["junit"], "--html", outputs["html"],
                   "--name", NAME, "--rate", "48000", ref, hostile_path, "1", "0", "-60", "0")
    with open(outputs["json"], "rb") as f:
        data = json.loads(f.read().decode("utf-8"))  # valid UTF-8, or this raises
    suite = ET.parse(outputs["junit"]).getroot().find("testsuite")
    with open(outputs["html"], encoding="utf-8") as f:
        html = f.read()
    return {"result": result, "data": data, "suite": suite, "html": html}


def test_hostile_status(hostile):
    assert hostile["result"].returncode == 1, hostile["result"].stderr.decode(errors="replace")


def test_hostile_json_schema(hostile, validator):
    if validator:
        errors = [e.message for e in validator.iter_errors(hostile["data"])]
        assert not errors, f"JSON against the schema: {errors[:3]}"


def test_hostile_json_path_as_text(hostile):
    data = hostile["data"]
    assert data["input"].endswith("\\xFF.pcm") and "<script>" in data["input"], \
        f"JSON keeps the hostile path as text: {data['input']}"


def test_hostile_junit(hostile):
    suite = hostile["suite"]
    case = suite.find("testcase")
    assert suite.get("tests") == "1" and suite.get("failures") == "1", "JUnit counts"
    assert case.get("name") == NAME, f"JUnit name: {case.get('name')}"
    assert case.find("failure").get("message") == hostile["data"]["verdict"], \
        "JUnit failure message = the verdict"
    assert "3011..3011" in case.find("failure").text, "JUnit failure text: the first events"


@pytest.mark.parametrize("what, holds", [
    ("escapes the hostile path", lambda html: "<script>" not in html
     and "&lt;script&gt;alert(1)&lt;/script&gt;" in html),
    ("escapes the name", lambda html: "&lt;b&gt;name&lt;/b&gt; &amp; &quot;x&quot;" in html),
    ("an overview and an event plot, nothing external", lambda html: html.count("<svg") == 2
     and "<polyline" in html and "http://" not in html.replace("http://www.w3.org/2000/svg", "")),
    ("shows times with --rate", lambda html: "ms)" in html),
], ids=["path-escaped", "name-escaped", "plots-nothing-external", "times-with-rate"])
def test_hostile_html(hostile, what, holds):
    assert holds(hostile["html"]), f"HTML {what}"


def test_control_character_in_junit(make, judge, ref, work):
    """Every output with the JSON, JUnit and HTML escaping of a bare control character."""
    control = os.path.join(work, "ctl\x01.pcm")
    make(control, 48000, "--glitch", "3010")
    result = judge("--junit", "-", ref, control, "1", "0", "-60", "0", expect=1)
    ET.fromstring(result.stdout)  # parses: no raw control character
    assert b"ctl\\x01.pcm" in result.stdout, "JUnit shows a control character as \\x01"


# == A manifest of three rows: pass, fail, missing file ==
@pytest.fixture(scope="module")
def manifest(make, judge, ref, tmp_path_factory):
    work = str(tmp_path_factory.mktemp("manifest"))
    path = lambda name: os.path.join(work, name)
    make(path("good.pcm"), 48000)
    make(path("rec.pcm"), 48000, "--glitch", "3010")
    with open(path("manifest.csv"), "w") as f:
        f.write("name,reference,recording,ErrorLimit,Gain,Tolerance,SkipSamples\n")
        f.write(f"clean,{ref},{path('good.pcm')},1,0,-60,0\n")
        f.write(f"\"glitch, one\",{ref},{path('rec.pcm')},1,0,-60,0\n")
        f.write(f"missing,{ref},{path('none.pcm')},1,0,-60,0\n")
    result = judge("--manifest", path("manifest.csv"), "-j", "2", "--junit", path("out.junit"),
                   "--json", path("out.json"))
    with open(path("out.json")) as f:
        rows = json.load(f)
    return result, rows, ET.parse(path("out.junit")).getroot().find("testsuite")


def test_manifest_status(manifest):
    assert manifest[0].returncode == 1, manifest[0].stderr.decode(errors="replace")


def test_manifest_json(manifest, validator):
    rows = manifest[1]
    if validator:
        assert not list(validator.iter_errors(rows)), "manifest JSON against the schema"
    assert [r["status"] for r in rows] == [0, 1, 1] and rows[1]["name"] == "glitch, one" and \
        rows[2]["ending"] == "input_open_failed", f"manifest rows: {[(r['name'], r['ending']) for r in rows]}"
    # A row that could not run still shows the criteria it was asked for.
    assert rows[2]["criteria"]["tolerance_db"] == -60 and rows[2]["criteria"]["error_limit"] == 1


def test_manifest_junit(manifest):
    suite = manifest[2]
    # A missing file is an error of the test, not a failure of the recording.
    assert suite.get("tests") == "3" and suite.get("failures") == "1" and suite.get("errors") == "1" \
        and suite.findall("testcase")[2].find("error") is not None, "manifest JUnit counts"


# == The command line ==
@pytest.fixture
def in_work(make, ref, work, monkeypatch):
    """The test's folder as the current one, with ref.pcm, rec.pcm (a glitch)
    and -rec.pcm (clean) in it."""
    monkeypatch.chdir(work)
    os.symlink(ref, "ref.pcm")
    make("rec.pcm", 48000, "--glitch", "3010")
    make("-rec.pcm", 48000)


def test_double_dash_ends_options(judge, in_work):
    judge("--", "ref.pcm", "-rec.pcm", "1", "0", "-60", "0", expect=0)


def test_negative_numbers_are_arguments(judge, in_work):
    judge("ref.pcm", "rec.pcm", "1", "-6", "-40", "-5", "2", expect=1)


BAD = [
    ("unknown-option", ["--nope", "a", "b", "1", "0", "-40", "0"]),
    ("too-few-arguments", ["ref.pcm", "rec.pcm", "1"]),
    ("bad-events", ["--events", "x", "ref.pcm", "rec.pcm", "1", "0", "-40", "0"]),
    ("negative-row-timeout", ["--row-timeout", "-1", "ref.pcm", "rec.pcm", "1", "0", "-40", "0"]),
    ("fractional-row-timeout", ["--row-timeout", "1.5", "ref.pcm", "rec.pcm", "1", "0", "-40", "0"]),
    ("row-samples-not-whole", ["--row-samples", "1e6", "ref.pcm", "rec.pcm", "1", "0", "-40", "0"]),
    ("channel-criteria-no-channel", ["--channel-criteria", "1,0,-40,0", "ref.pcm", "rec.pcm", "1",
                                     "0", "-40", "0"]),
    ("channel-criteria-three-fields", ["--channel-criteria", "2:1,0,-40", "ref.pcm", "rec.pcm",
                                       "1", "0", "-40", "0"]),
    ("channel-criteria-channel-0", ["--channel-criteria", "0:1,0,-40,0", "ref.pcm", "rec.pcm",
                                    "1", "0", "-40", "0"]),
    ("channel-criteria-gain-nan", ["--channel-criteria", "2:1,nan,-40,0", "ref.pcm", "rec.pcm",
                                   "1", "0", "-40", "0"]),
    ("min-snr-not-a-number", ["--min-snr", "x", "ref.pcm", "rec.pcm", "1", "0", "-40", "0"]),
    ("max-thdn-infinite", ["--max-thdn", "inf", "ref.pcm", "rec.pcm", "1", "0", "-40", "0"]),
    ("json-in-missing-folder",
     ["--json", "/nonexistent/dir/r.json", "ref.pcm", "rec.pcm", "1", "0", "-60", "0"]),
]


@pytest.mark.parametrize("arguments", [b[1] for b in BAD], ids=[b[0] for b in BAD])
def test_refused(judge, in_work, arguments):
    result = judge(*arguments, expect=2)
    assert result.stderr.startswith(b"tonalign-report: "), f"stderr {result.stderr[:80]}"


@pytest.mark.parametrize("option, opening", [("--help", b"Usage: tonalign-report"),
                                             ("--version", b"tonalign-report ")],
                         ids=["help", "version"])
def test_help_and_version(judge, option, opening):
    assert judge(option, expect=0).stdout.startswith(opening), option


def test_outputs_are_written_through_links_and_never_over_standard_input(report, make, tmp_path):
    ref = tmp_path / "ref.pcm"
    make(ref, 48000)
    real, link = tmp_path / "real.json", tmp_path / "link.json"
    link.symlink_to(real.name)
    subprocess.run([report, "--json", str(link), str(ref), str(ref), "1", "0", "-40", "0"],
                   capture_output=True, timeout=60)
    assert link.is_symlink() and "ending" in json.loads(real.read_text())
    with open(ref, "rb") as stdin:
        run = subprocess.run([report, "--json", "/dev/stdin", str(ref), "-", "1", "0", "-40", "0"],
                             stdin=stdin, capture_output=True, timeout=60)
    assert run.returncode == 2 and b"names an input" in run.stderr
    assert ref.stat().st_size == 96000
