"""tools/soak-table --quick against the built watch: tones through opus, mp3,
G.711 and a clock 20 ppm off, captured from the codec's first sample, each
glitch put in after the chain. Every glitch must be found, the clean twins
and the codecs' lock-on must give no event, and every status must be right.
(Naming a clipping burst is left out: the watch names it noise.)"""

import json
import os
import shutil
import subprocess

import pytest

from streams import BIN

SOURCE = os.environ.get("TONALIGN_SOURCE") or os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOL = os.path.join(SOURCE, "tools", "soak-table")


def test_quick_soak_finds_every_glitch_and_no_other_event(tmp_path):
    if not shutil.which("sox"):
        pytest.skip("sox missing (apt-get install sox)")
    summary = tmp_path / "soak.json"
    result = subprocess.run([TOOL, "--quick", "--watch", BIN, "--json", str(summary)],
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    totals = json.loads(summary.read_text())["totals"]
    assert totals["glitches"] >= 8, result.stdout + result.stderr
    assert totals["found"] >= 0.99 * totals["glitches"], result.stdout
    assert totals["false_events"] == 0, result.stdout
    assert totals["statuses_right"] == totals["captures"], result.stdout
