"""tonalign-watch --html: the page of a watch, read while the writer pauses
and at the end. It is replaced whole, so it is complete HTML whenever it is
read; it lists the events so far and reloads itself while the watch runs,
and holds the verdict, every event and no reload at the end. Names come out
escaped, and an output that names another's file, or the input, is refused."""

import html.parser
import os
import re
import subprocess
import time

import pytest

from streams import BIN, HZ, RATE, TIMEOUT, s16, tone

VOID = {"meta", "br", "hr", "img", "input", "link", "wbr"}


class Page(html.parser.HTMLParser):
    """The page's elements: each closed in order, none left open."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.stack, self.problems, self.elements = [], [], []
        self.plot = None  # the class of the <svg> being read
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        self.handle_startendtag(tag, attrs)
        if tag == "svg":
            self.plot = dict(attrs).get("class")
        if tag not in VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.elements.append((tag, dict(attrs), self.plot))

    def handle_endtag(self, tag):
        if tag == "svg":
            self.plot = None
        if self.stack and self.stack[-1] == tag:
            self.stack.pop()
        else:
            self.problems.append(f"</{tag}> inside {self.stack[-3:]}")

    def count(self, tag, css_class, plot=None):
        """Elements of the tag and class, within plots of that class if given."""
        return sum(1 for t, a, p in self.elements
                   if t == tag and a.get("class") == css_class and plot in (None, p))

    def refresh(self):
        """The reload's seconds, or None."""
        for tag, attrs, _ in self.elements:
            if tag == "meta" and attrs.get("http-equiv") == "refresh":
                return attrs["content"]
        return None


def complete_page(path):
    text = path.read_text(encoding="utf-8")
    assert text.startswith("<!DOCTYPE html>") and text.endswith("</html>\n"), text[-200:]
    page = Page(text)
    assert not page.problems and not page.stack, (page.problems, page.stack)
    return text, page


def event_row(time_text, word, first):
    return f"<tr><td>{time_text}</td><td>{word}</td><td>{first}</td>"


def watch(*options, cwd=None):
    return subprocess.Popen([BIN, "--frequency", str(HZ), "--level", "-6", *options],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=cwd)


def test_the_page_while_the_writer_pauses_and_at_the_end(tmp_path):
    path = tmp_path / "watch.html"
    x = tone(4, [("dropout", 1.0, 96), ("drop", 1.5, 7), ("click", 3.0, 0.3)])
    run = watch("--stats-every", "0.5", "--html", str(path), "-")
    try:
        # Two seconds, then a pause: the record at 2 s is on the page.
        run.stdin.write(s16(x[:2 * RATE]))
        run.stdin.flush()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if path.exists() and "<td>0:00:02.000</td>" in path.read_text(encoding="utf-8"):
                break
            time.sleep(0.05)
        text, page = complete_page(path)
        assert run.poll() is None  # still watching
        assert page.refresh() == "1"  # every stats record, but not more than once a second
        assert event_row("0:00:01.000", "dropout", 48001) in text
        assert event_row("0:00:01.500", "slip", 72001) in text
        assert "impulse" not in text and "PASS" not in text and "FAIL" not in text
        assert page.count("svg", "event-plot") == 2
        run.stdin.write(s16(x[2 * RATE:]))
        run.stdin.close()
        assert run.wait(TIMEOUT) == 1
    finally:
        run.kill()
    text, page = complete_page(path)
    assert page.refresh() is None
    assert "<strong>FAIL: 3 events</strong> (stopped by end of input)" in text
    assert "<li>at most 0 events</li>" in text
    for row in [event_row("0:00:01.000", "dropout", 48001),
                event_row("0:00:01.500", "slip", 72001),
                event_row("0:00:03.000", "impulse", 144001)]:
        assert row in text
    assert page.count("svg", "event-plot") == 3 and page.count("svg", "over-time") == 2
    assert "0:00:04.000 of input (192000 frames)" in text
    assert list(tmp_path.iterdir()) == [path]  # no temporary file left


def test_a_hostile_input_name_comes_out_escaped(tmp_path):
    # The same stream under a plain name and a hostile one: the hostile page
    # has the escaped name and not one tag or quote more.
    stream = s16(tone(2, [("click", 1.0, 0.3)]))
    pages = {}
    hostile_name = '<script>alert(1) & "x".pcm'  # no "/" in a file's name
    for name in ["plain.pcm", hostile_name]:
        (tmp_path / name).write_bytes(stream)
        page = tmp_path / "page.html"
        run = subprocess.run([BIN, "--frequency", str(HZ), "--html", str(page), name],
                             cwd=tmp_path, capture_output=True, timeout=TIMEOUT)
        assert run.returncode == 1, run.stderr
        pages[name], _ = complete_page(page)
    hostile = pages[hostile_name]
    assert "<script>" not in hostile
    assert "&lt;script&gt;alert(1) &amp; &quot;x&quot;.pcm" in hostile
    for c in '<>"':
        assert hostile.count(c) == pages["plain.pcm"].count(c), c


@pytest.mark.parametrize("options,says", [
    (["--html", "x.html", "--jsonl", "./x.html"], "--jsonl and --html name the same file"),
    (["--metrics", "x.html", "--html", "sub/../x.html"], "--metrics and --html name the same file"),
    (["--html", "in.pcm"], "--html 'in.pcm' names an input: refusing to overwrite it"),
    (["--html", "x.html", "--jsonl", "later.html"], "--jsonl and --html name the same file"),
    # An unset variable as the name would leave the output unwritten.
    (["--metrics", ""], "give --metrics a file name"),
])
def test_one_file_for_two_uses_is_refused(options, says, tmp_path):
    (tmp_path / "sub").mkdir()
    (tmp_path / "later.html").symlink_to("x.html")  # to a file not there yet
    (tmp_path / "in.pcm").write_bytes(s16(tone(0.5)))
    run = subprocess.run([BIN, "--frequency", str(HZ), *options, "in.pcm"], cwd=tmp_path,
                         capture_output=True, text=True, timeout=TIMEOUT)
    assert run.returncode == 2
    assert run.stderr.splitlines() == ["tonalign-watch: " + says]
    assert not (tmp_path / "x.html").exists()
    assert (tmp_path / "in.pcm").stat().st_size == int(0.5 * RATE) * 2
