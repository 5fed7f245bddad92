"""Assertions for test harnesses.

    from tonalign.testing import assert_tone_matches

    def test_codec_round_trip(tmp_path):
        assert_tone_matches("ref.wav", decode(encode("ref.wav")), gain_db=0,
                            tolerance_db=-40, html=tmp_path / "report.html")
"""
import os

from . import compare

__all__ = ["assert_tone_matches"]


def assert_tone_matches(reference, recording, *, html=None, **criteria):
    """Pass silently when tonalign passes the recording; otherwise raise
    AssertionError with the verdict, the first events with their causes and
    positions, and the advised command. With html (a path), a failing check
    also writes the report's HTML page there."""
    result = compare(reference, recording, **criteria)
    if result.passed:
        return result
    if html is not None:
        with open(os.fspath(html), "w", encoding="utf-8") as page:
            page.write(result.html(str(recording) if isinstance(recording, (str, os.PathLike)) else "recording"))
    lines = [result.verdict]
    for event in result.events[:5]:
        cause = event["class"].replace("_", " ")
        if "slip" in event:
            cause += f" ({event['slip']:+d} samples)"
        if "gain_step_db" in event:
            cause += f" ({event['gain_step_db']:+.2f} dB)"
        lines.append(f"  samples {event['first']}..{event['last']}: {event['differing']} differing, "
                     f"largest {event['largest_difference']:.2f}, {cause}")
    if result.advice:
        advice = result.advice
        if advice["hides_faults"]:
            lines.append("  the recording has faults: no criteria pass it without hiding them")
        if isinstance(recording, (str, os.PathLike)) and isinstance(reference, (str, os.PathLike)):
            lines.append(f"  advised (passes it where it has no faults): {result.suggested_command}")
        keywords = ", ".join(f"{k}={v!r}" for k, v in result.advice_keywords.items())
        lines.append(f"  advised in Python: compare(reference, recording, {keywords})")
    if html is not None:
        lines.append(f"  report: {os.fspath(html)}")
    raise AssertionError("\n".join(lines))
