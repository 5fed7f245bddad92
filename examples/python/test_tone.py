import numpy as np
import tonalign
from tonalign.testing import assert_tone_matches


def test_recording_matches_its_reference() -> None:
    reference = np.fromfile("examples/reference.pcm", dtype="<i2")
    recording = np.fromfile("examples/recording.pcm", dtype="<i2")
    assert_tone_matches(reference, recording, gain_db=-6, skip=480)


def test_a_glitch_is_caught() -> None:
    result = tonalign.compare("examples/reference.pcm", "examples/glitch.pcm", gain_db=-6, skip=480)
    assert not result.passed and result.error_positions == [2001]
