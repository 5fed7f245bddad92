"""tonalign-watch's page in a real browser, headless Chromium: the page as
the browser builds it holds every plot (the two over time, one for each
event), and the picture is drawn: the input in blue, the expected tone in
green, each event shaded."""

import os
import subprocess
import sys
import tempfile

from streams import BIN, HZ, RATE, TIMEOUT, s16, tone
from test_watch_html import Page

sys.path.insert(0, os.path.join(os.environ["TONALIGN_SOURCE"], "tests", "report"))
import render_html  # noqa: E402  (the report's renderer, found above)

CHROMIUM = os.environ.get("CHROMIUM", "chromium")
FAULTS = [("dropout", 0.5, 96), ("drop", 1.0, 7), ("click", 1.5, 0.3)]


def browser_dom(path):
    """The page's DOM once Chromium has read it."""
    with tempfile.TemporaryDirectory() as profile:
        run = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
                              "--no-first-run", "--disable-background-networking",
                              "--disable-component-update", "--disable-sync",
                              f"--user-data-dir={profile}", "--dump-dom",
                              "file://" + os.path.abspath(path)],
                             check=True, capture_output=True, text=True, timeout=120)
    return run.stdout


def test_the_page_in_chromium(tmp_path):
    page = tmp_path / "watch.html"
    run = subprocess.run([BIN, "--frequency", str(HZ), "--stats-every", "0.25", "--html",
                          str(page), "-"], input=s16(tone(2, FAULTS)), capture_output=True,
                         timeout=TIMEOUT)
    assert run.returncode == 1, run.stderr
    dom = Page(browser_dom(page))
    assert dom.count("svg", "event-plot") == len(FAULTS)
    assert dom.count("svg", "over-time") == 2
    # Each event's input, its expected tone and its span.
    for line in ["in", "ref"]:
        assert dom.count("polyline", line, plot="event-plot") == len(FAULTS), line
    assert dom.count("rect", "event", plot="event-plot") == len(FAULTS)

    png = tmp_path / "watch.png"
    render_html.render(CHROMIUM, str(page), str(png), 960, 2600)
    _, _, rgb = render_html.pixels(str(png))
    ink = sum(1 for r, g, b in rgb if r + g + b < 600) / len(rgb)
    blue = sum(1 for r, g, b in rgb if b > 150 and r < 80 and g < 140)
    green = sum(1 for r, g, b in rgb if g > 150 and r < 160 and b < 160 and g - r > 40)
    shaded = sum(1 for r, g, b in rgb if r > 240 and 200 < g < 240 and 160 < b < 215)
    assert ink > 0.01, "the page is blank"
    assert blue > 500, "no input (blue) drawn"
    assert green > 500, "no expected tone (green) drawn"
    assert shaded > 100, "no event shaded"
