"""Ctrl-C during a compare: the compare runs without the interpreter's lock,
and KeyboardInterrupt must still arrive at once, not when it is done. Each
case would take many seconds (or forever) uninterrupted; a fallback ends it
so that a broken interrupt fails the test instead of hanging the suite."""
import os
import signal
import threading
import time

import numpy as np
import pytest

import tonalign

SIGNAL_AT = 0.3  # seconds into the compare
FALLBACK_AT = 10.0
BOUND = 1.0  # generous: the run looks every 50 ms


def tone(samples):
    return np.round(16000 * np.sin(2 * np.pi * np.arange(samples) / 48.3)).astype(np.int16)


def pipe_without_writer(tmp_path):
    """A FIFO as the reference, which nothing ever writes: open() waits."""
    fifo = tmp_path / "ref.pcm"
    os.mkfifo(fifo)
    tone(48000)[20:].tofile(tmp_path / "rec.pcm")

    def release():
        # A writer that comes and goes ends a stuck open.
        try:
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass

    return (fifo, tmp_path / "rec.pcm"), release


def long_compare_of_arrays(tmp_path):
    """Sixty channels of two million samples, one array in memory read sixty
    times over (a stride of 0 between channels): about ten seconds of work."""
    reference = tone(2_000_100)
    recording = reference[20:2_000_000]
    return (reference, np.broadcast_to(recording[:, None], (len(recording), 60))), lambda: None


def silent_recording(tmp_path):
    """Two billion silent samples (one zero, a stride of 0): the search for
    the recording's first peak reads them all, some seconds of work."""
    silence = np.broadcast_to(np.zeros(1, np.int16), (2_000_000_000,))
    return (tone(100_000), silence), lambda: None


CASES = [pipe_without_writer, long_compare_of_arrays, silent_recording]


@pytest.mark.parametrize("setup", CASES, ids=[case.__name__ for case in CASES])
def test_ctrl_c_interrupts_a_compare(setup, tmp_path):
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    arguments, release = setup(tmp_path)
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(SIGNAL_AT, interrupt)
    fallback = threading.Timer(FALLBACK_AT, release)
    timer.start()
    fallback.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            tonalign.compare(*arguments)
        raised = time.monotonic()
    finally:
        timer.cancel()
        fallback.cancel()
        fallback.join()
    assert sent, "the compare ended before the signal was sent"
    assert raised - sent[0] < BOUND

