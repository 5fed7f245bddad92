"""The command blocks of the documentation, run as it shows them: those of
docs/watching.md and of the README's section on tonalign-watch, of
docs/tonegen.md and of docs/report.md's section on audio files. Each page's
blocks run in order in one shared temporary folder with the built programs
first on the PATH; a block must end with status 0, and print exactly the
output shown after it (where the paragraph before that ends in "prints:")."""

import os
import re
import subprocess

import pytest

SOURCE = os.environ["TONALIGN_SOURCE"]
BIN = os.environ["TONALIGN_BIN"]
# (file, the heading of the section that holds the recipes, or None for the
# whole file, the least number of recipes it shows, whether they need audio
# files and tonalign-report).
PAGES = [("docs/watching.md", None, 8, False),
         ("README.md", "## tonalign-watch: a tone watched live", 1, False),
         ("docs/tonegen.md", None, 2, True),
         ("docs/report.md", "## Audio files", 1, True)]


def have_audio():
    """tonegen's --version names the features built in."""
    version = subprocess.run([os.path.join(BIN, "tonegen"), "--version"], capture_output=True,
                             text=True).stdout
    return "audio" in version and os.path.exists(os.path.join(BIN, "tonalign-report"))


AUDIO = have_audio()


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


RECIPES = [(name, audio, *recipe) for name, heading, _, audio in PAGES
           for recipe in recipes(name, heading)]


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


@pytest.mark.parametrize("name, heading, least, audio", PAGES, ids=[p[0] for p in PAGES])
def test_the_page_has_recipes(name, heading, least, audio):
    assert len(recipes(name, heading)) >= least


@pytest.mark.parametrize("index", range(len(RECIPES)),
                         ids=[f"{r[0]}-{i}" for i, r in enumerate(RECIPES)])
def test_recipe(index, folder):
    name, audio, command, expected = RECIPES[index]
    if audio and not AUDIO:
        pytest.skip("built without libsndfile or tonalign-report")
    env = dict(os.environ, PATH=BIN + os.pathsep + os.environ["PATH"])
    run = subprocess.run(["bash", "-c", command], cwd=folder, env=env, capture_output=True,
                         text=True, timeout=120)
    if expected is None:
        assert run.returncode == 0, (command, run.stdout, run.stderr)
    else:
        # The wall-clock time in records and lines is now, not the page's.
        assert wall(run.stdout.rstrip("\n")) == wall(expected), (command, run.stderr)
