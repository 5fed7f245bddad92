"""Fixtures shared by the end-to-end tests: the built programs, a folder of
one's own for each test, and run(), a subprocess call that captures its
output. tests/CMakeLists.txt sets the environment:

  TONALIGN_BIN     the folder of tonalign, tonegen, tonalign-report ...
  TONALIGN_SOURCE  the source tree (for the report's JSON schema)
  TONALIGN_FULL_SPOOL  the preload library that fills TMPDIR (spool tests)
  TONALIGN_SANITIZED   set in a sanitised build (memory bounds not held)
  TONALIGN_SKIPPED_STATUS  the status of a run that skipped something

The watch tests read TONALIGN_BIN themselves; nothing here is forced on them."""
import os
import struct
import subprocess

import pytest


# Made absolute here, before any test moves to a folder of its own.
_BIN = os.path.abspath(os.environ["TONALIGN_BIN"]) if os.environ.get("TONALIGN_BIN") else None


def _bin_dir():
    folder = _BIN
    if not folder:
        pytest.fail("TONALIGN_BIN is not set: run these tests through ctest, or set it "
                    "to the folder of the built programs")
    return folder


def program(name):
    """The path of a built program, by name."""
    return os.path.join(_bin_dir(), name)


@pytest.fixture(scope="session")
def tonalign():
    return program("tonalign")


@pytest.fixture(scope="session")
def tonegen():
    return program("tonegen")


@pytest.fixture(scope="session")
def report():
    return program("tonalign-report")


@pytest.fixture(scope="session")
def float_wav():
    """write(name, values): a mono 48 kHz WAV of 32-bit floats, written by
    hand, so that any value (NaN, infinities) goes in as it is."""
    def write(name, values):
        data = struct.pack(f"<{len(values)}f", *values)
        fmt = struct.pack("<HHIIHH", 3, 1, 48000, 48000 * 4, 4, 32)
        with open(name, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
            f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" +
                    struct.pack("<I", len(data)))
            f.write(data)
    return write


@pytest.fixture(scope="session")
def source_dir():
    folder = os.environ.get("TONALIGN_SOURCE")
    if not folder:
        folder = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return folder


@pytest.fixture(scope="session")
def schema_path(source_dir):
    return os.path.join(source_dir, "src", "writers", "report.schema.json")


@pytest.fixture
def work(tmp_path):
    """A folder of the test's own, as a string."""
    return str(tmp_path)


def run(arguments, **options):
    """Runs a command, its output captured as text unless told otherwise; never
    raises on a nonzero status."""
    options.setdefault("capture_output", True)
    if "input" not in options or isinstance(options.get("input"), str):
        options.setdefault("text", True)
    return subprocess.run([str(a) for a in arguments], **options)


@pytest.fixture(name="run")
def run_fixture():
    return run


# A module may skip what needs a missing tool. With TONALIGN_SKIPPED_STATUS
# set (ctest's SKIP_RETURN_CODE), a run in which something was skipped and
# nothing failed ends with that status, so that ctest shows it as skipped.
_skipped = []


def pytest_collectreport(report):
    if report.skipped:
        _skipped.append(report.nodeid)


def pytest_runtest_logreport(report):
    if report.skipped:
        _skipped.append(report.nodeid)


def pytest_sessionfinish(session, exitstatus):
    status = os.environ.get("TONALIGN_SKIPPED_STATUS")
    if status and _skipped and exitstatus in (0, 5):
        session.exitstatus = int(status)
