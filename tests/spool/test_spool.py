"""tonalign-report on a recording read from a pipe, which it keeps in a
temporary file in TMPDIR to read again: when that file cannot be made or
filled, the run is an error (status 2, the system's reason on standard
error) and gives no verdict on the part it kept. A preload library fills
the folder; TONALIGN_FULL_SPOOL names it."""
import os
import subprocess

import pytest

CRITERIA = ["5", "-6", "-40", "480"]


@pytest.fixture(scope="module")
def tones(tonegen, tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("spool"))
    ref, rec = os.path.join(folder, "ref.pcm"), os.path.join(folder, "rec.pcm")
    subprocess.run([tonegen, "--samples", "200000", "-o", ref], check=True)
    # A dropout well past what the full folder lets the spool hold.
    subprocess.run([tonegen, "--samples", "190000", "--gain", "-6", "--lead", "480",
                    "--dropout", "150000:48", "-o", rec], check=True)
    return ref, rec


def shim():
    return os.environ["TONALIGN_FULL_SPOOL"]


# Each case: the environment, then the status and the words on standard error.
CASES = [
    ("room-enough", lambda work: {}, 1, ""),
    ("no-such-folder", lambda work: {"TMPDIR": os.path.join(work, "missing")}, 2,
     "No such file or directory"),
    ("full-after-64KiB", lambda work: {"LD_PRELOAD": shim(), "FULL_SPOOL_BYTES": "65536"}, 2,
     "No space left on device"),
    ("full-at-once", lambda work: {"LD_PRELOAD": shim(), "FULL_SPOOL_BYTES": "0"}, 2,
     "No space left on device"),
]


@pytest.mark.parametrize("env, status, words", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_spool(report, tones, work, env, status, words):
    ref, rec = tones
    with open(rec, "rb") as f:  # on a pipe, as input= gives it
        result = subprocess.run([report, ref, "/dev/stdin", *CRITERIA], input=f.read(),
                                capture_output=True, timeout=120, cwd=work,
                                env={**os.environ, **env(work)})
    out, err = result.stdout.decode(), result.stderr.decode()
    where = f"status {result.returncode}, stderr {err[:200]!r}, stdout {out[:200]!r}"
    assert result.returncode == status and words in err and "Success" not in err + out, where
    if status == 2:
        assert "PASS" not in out and "FAIL" not in out, where
