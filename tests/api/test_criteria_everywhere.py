"""The same bad criteria through every front end: tonalign's arguments, the
report's arguments, a manifest row, --channel-criteria, Python's compare()
and channel_criteria, and the C++ interface. Each refuses them, none passes
the recording."""
import os
import subprocess
from pathlib import Path

import pytest

BIN = Path(os.environ["TONALIGN_BIN"])
PROBE = Path(os.environ["TONALIGN_CRITERIA_PROBE"])
tonalign = pytest.importorskip("tonalign")

# (name, (ErrorLimit, Gain, Tolerance, SkipSamples), refused as tonalign's own
# arguments too). Typed criteria refuse negative counts that tonalign's
# arguments read as 0.
CASES = [
    ("gain_overflows", (1, 7000.0, -40.0, 0), True),
    ("threshold_overflows", (1, 3000.0, 3100.0, 0), True),
    ("tolerance_overflows", (1, 0.0, 7000.0, 0), True),
    ("negative_error_limit", (-1, 0.0, -40.0, 0), False),
    ("negative_skip", (1, 0.0, -40.0, -5), False),
]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """A reference and a recording with a dropout: criteria that overflow
    would pass it."""
    folder = tmp_path_factory.mktemp("criteria")
    subprocess.run([BIN / "tonegen", "--samples", "960", "--period", "48", "-o",
                    folder / "ref.pcm"], check=True)
    subprocess.run([BIN / "tonegen", "--samples", "900", "--period", "48", "--dropout", "400:100",
                    "-o", folder / "in.pcm"], check=True)
    return folder / "ref.pcm", folder / "in.pcm"


def text(criteria):
    return [repr(v) if isinstance(v, float) else str(v) for v in criteria]


def run(*command):
    return subprocess.run([str(c) for c in command], capture_output=True, text=True)


def tonalign_program(files, criteria):
    out = run(BIN / "tonalign", *files, *text(criteria))
    return out.returncode != 0 and "Usage:" in out.stdout, out.stdout


def report_arguments(files, criteria):
    out = run(BIN / "tonalign-report", "--", *files, *text(criteria))
    return out.returncode == 2 and "bad value for" in out.stderr, out.stderr


def manifest_row(files, criteria):
    manifest = files[0].parent / "manifest.txt"
    manifest.write_text(" ".join(["row", str(files[0]), str(files[1]), *text(criteria)]) + "\n")
    out = run(BIN / "tonalign-report", "--manifest", manifest)
    return out.returncode == 2 and "1 errors" in out.stdout, out.stdout


def report_channel_criteria(files, criteria):
    row = "1:" + ",".join(text(criteria))
    out = run(BIN / "tonalign-report", "--channel-criteria", row, "--", *files, "1", "0", "-40",
              "0")
    return out.returncode == 2 and "--channel-criteria" in out.stderr, out.stderr


def python_compare(files, criteria):
    try:
        result = tonalign.compare(*files, *criteria)
    except ValueError as e:
        return True, str(e)
    return False, result.verdict


def python_channel_criteria(files, criteria):
    try:
        result = tonalign.compare(*files, 1, 0.0, -40.0, 0, channel_criteria={1: criteria})
    except ValueError as e:
        return "channel_criteria[1]" in str(e), str(e)
    return False, result.verdict


def cpp_interface(files, criteria):
    out = run(PROBE, *text(criteria))
    return out.returncode == 2 and out.stdout.startswith("refused:"), out.stdout


def cpp_channel_criteria(files, criteria):
    out = run(PROBE, "1", "0", "-40", "0", "1:" + ",".join(text(criteria)))
    return out.returncode == 2 and "channel 1's" in out.stdout, out.stdout


# (front end, whether it reads criteria as tonalign's arguments do)
FRONT_ENDS = [
    (tonalign_program, True), (report_arguments, True), (manifest_row, True),
    (python_compare, True), (report_channel_criteria, False), (python_channel_criteria, False),
    (cpp_interface, False), (cpp_channel_criteria, False),
]


@pytest.mark.parametrize("front_end, as_arguments", FRONT_ENDS,
                         ids=[f.__name__ for f, _ in FRONT_ENDS])
@pytest.mark.parametrize("name, criteria, refused_as_arguments", CASES,
                         ids=[c[0] for c in CASES])
def test_every_front_end_refuses_the_same_criteria(files, front_end, as_arguments, name, criteria,
                                                   refused_as_arguments):
    if as_arguments and not refused_as_arguments:
        pytest.skip("tonalign's arguments read a negative count as 0")
    refused, said = front_end(files, criteria)
    assert refused, said


def test_channel_criteria_twice_for_one_channel_are_refused(files):
    out = run(BIN / "tonalign-report", "--channel-criteria", "1:1,0,-40,0", "--channel-criteria",
              "1:5,0,-20,0", "--", *files, "1", "0", "-40", "0")
    assert out.returncode == 2 and "given twice for channel 1" in out.stderr
    out = run(PROBE, "1", "0", "-40", "0", "1:1,0,-40,0", "1:5,0,-20,0")
    assert out.returncode == 2 and "channel 1 has criteria twice" in out.stdout


@pytest.mark.parametrize("front_end", ["report", "python_files", "python_arrays", "cpp"])
def test_criteria_for_a_channel_the_recording_lacks_fail_it(files, front_end):
    """A mono recording from a device that lost its second channel."""
    if front_end == "report":
        out = run(BIN / "tonalign-report", "--channel-criteria", "2:1,0,-40,0", "--", *files, "1",
                  "0", "-40", "0")
        assert out.returncode == 2 and "the recording has 1 channel" in out.stderr
    elif front_end == "cpp":
        out = run(PROBE, "1", "0", "-40", "0", "2:1,0,-40,0")
        assert out.returncode == 2 and out.stdout.startswith("error:"), out.stdout
    else:
        import numpy as np
        given = files if front_end == "python_files" else tuple(
            np.fromfile(f, dtype="<i2") for f in files)
        with pytest.raises(ValueError, match="the recording has 1 channel"):
            tonalign.compare(*given, 1, 0.0, -40.0, 0, channel_criteria={2: (1, 0.0, -40.0, 0)})
