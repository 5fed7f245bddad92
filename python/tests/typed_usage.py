"""Typed use of the module, checked by mypy --strict (the test python.types):
every public function and result has a type a harness can rely on."""
from pathlib import Path

import numpy as np
import numpy.typing as npt

import tonalign
from tonalign.testing import assert_tone_matches


def compare_with_advice(reference: Path, recording: npt.NDArray[np.int16]) -> bool:
    result: tonalign.Result = tonalign.compare(reference, recording, gain_db=-6.0, skip=480)
    for channel in result.channels:
        first: int = channel.error_positions[0] if channel.error_positions else 0
        for event in channel.events:
            print(event["class"], event["first"] - first)
    keywords = result.advice_keywords
    if keywords is not None:
        again = tonalign.compare(reference, recording, **keywords)
        return again.passed
    return result.passed


def tones() -> float:
    clean: npt.NDArray[np.int16] = tonalign.tone(4800, frequency=1000.0)
    faulty: npt.NDArray[np.float32] = tonalign.tone(4800, frequency=1000.0, bits="float",
                                                    faults=[("dropout", 2000, 48)])
    try:
        tonalign.tone(-5)
    except tonalign.ToneError as e:
        print(e)
    result = assert_tone_matches(clean, clean, tolerance_db=-40.0)
    return float(faulty[0]) + float(result.samples)


def watch(block: npt.NDArray[np.float32]) -> int:
    watcher = tonalign.Watcher(48000.0, frequency=1000.0, level=-6.0)
    events = watcher.feed(block)
    totals = watcher.close()
    level = totals["level_dbfs"]
    whole = tonalign.watch_file("capture.raw", frequency=1000.0)
    return len(events) + totals["frames"] + whole["status"] + (0 if level is None else 1)
