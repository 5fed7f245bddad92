"""The README's recipes for tonalign-watch, run as the README shows them: each
command block in one shared temporary folder with the built programs first
on the PATH, and its output, where the README shows one (the paragraph
before it ends in "prints:"), exactly as shown."""

import os
import re
import subprocess

import pytest

SOURCE = os.environ["TONALIGN_SOURCE"]
BIN = os.environ["TONALIGN_BIN"]
SECTION = "## Watching a tone live"


def recipes():
    """(command, expected output or None) for each command block."""
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    start = text.index(SECTION)
    end = text.find("\n## ", start + len(SECTION))
    section = text[start:end if end >= 0 else len(text)]
    pairs, paragraph = [], ""
    for chunk in re.split(r"\n\s*\n", section.strip("\n")):
        lines = chunk.split("\n")
        if all(line.startswith("    ") for line in lines):
            block = "\n".join(line[4:] for line in lines)
            if paragraph.rstrip().endswith(("prints:", "ends):")) and pairs:
                pairs[-1] = (pairs[-1][0], block)
            else:
                pairs.append((block, None))
        paragraph = chunk
    return pairs


RECIPES = recipes()


def wall(text):
    return re.sub(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", "<wall clock>", text)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return tmp_path_factory.mktemp("recipes")


def test_the_section_has_recipes():
    assert len(RECIPES) >= 4


@pytest.mark.parametrize("index", range(len(RECIPES)))
def test_recipe(index, folder):
    command, expected = RECIPES[index]
    env = dict(os.environ, PATH=BIN + os.pathsep + os.environ["PATH"])
    run = subprocess.run(["bash", "-c", command], cwd=folder, env=env, capture_output=True,
                         text=True, timeout=120)
    if expected is None:
        assert run.returncode == 0, (command, run.stdout, run.stderr)
    else:
        # The wall-clock time in records and lines is now, not the README's.
        assert wall(run.stdout.rstrip("\n")) == wall(expected), (command, run.stderr)
