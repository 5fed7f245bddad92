"""The recipes for tonalign-watch, run as the documentation shows them: the
command blocks of docs/watching.md and of the README's section on the watch,
each file's in one shared temporary folder with the built programs first on
the PATH, and each block's output, where one is shown (the paragraph before
it ends in "prints:"), exactly as shown."""

import os
import re
import subprocess

import pytest

SOURCE = os.environ["TONALIGN_SOURCE"]
BIN = os.environ["TONALIGN_BIN"]
# (file, the heading of the section that holds the recipes, or None for the
# whole file, the least number of recipes it shows).
PAGES = [("docs/watching.md", None, 8),
         ("README.md", "## tonalign-watch: a tone watched live", 1)]


def recipes(name, heading):
    """(command, expected output or None) for each command block."""
    with open(os.path.join(SOURCE, name)) as f:
        text = f.read()
    if heading is not None:
        start = text.index(heading)
        end = text.find("\n## ", start + len(heading))
        text = text[start:end if end >= 0 else len(text)]
    pairs, paragraph = [], ""
    for chunk in re.split(r"\n\s*\n", text.strip("\n")):
        lines = chunk.split("\n")
        if all(line.startswith("    ") for line in lines):
            block = "\n".join(line[4:] for line in lines)
            if paragraph.rstrip().endswith(("prints:", "ends):")) and pairs:
                pairs[-1] = (pairs[-1][0], block)
            else:
                pairs.append((block, None))
        paragraph = chunk
    return pairs


RECIPES = [(name, *recipe) for name, heading, _ in PAGES for recipe in recipes(name, heading)]


def wall(text):
    return re.sub(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", "<wall clock>", text)


FOLDERS = {}


@pytest.fixture
def folder(request, tmp_path_factory):
    """One folder a file, shared by its recipes in order."""
    name = RECIPES[request.node.callspec.params["index"]][0]
    if name not in FOLDERS:
        FOLDERS[name] = tmp_path_factory.mktemp("recipes")
    return FOLDERS[name]


@pytest.mark.parametrize("name, heading, least", PAGES, ids=[p[0] for p in PAGES])
def test_the_page_has_recipes(name, heading, least):
    assert len(recipes(name, heading)) >= least


@pytest.mark.parametrize("index", range(len(RECIPES)),
                         ids=[f"{r[0]}-{i}" for i, r in enumerate(RECIPES)])
def test_recipe(index, folder):
    name, command, expected = RECIPES[index]
    env = dict(os.environ, PATH=BIN + os.pathsep + os.environ["PATH"])
    run = subprocess.run(["bash", "-c", command], cwd=folder, env=env, capture_output=True,
                         text=True, timeout=120)
    if expected is None:
        assert run.returncode == 0, (command, run.stdout, run.stderr)
    else:
        # The wall-clock time in records and lines is now, not the page's.
        assert wall(run.stdout.rstrip("\n")) == wall(expected), (command, run.stderr)
