#!/usr/bin/env python3
"""Renders man pages with mandoc and finds run-on words: words of the
rendered text that appear nowhere in the page's source, as when a font macro
glues its arguments together (".IR path ) gives more" renders as
"path)givesmore"). Usage: check_rendering.py PAGE..."""
import re
import subprocess
import sys

# Words mandoc adds itself: the date in the footer.
ADDED = {"January", "February", "March", "April", "May", "June", "July", "August",
         "September", "October", "November", "December"}


def words(text):
    return set(re.findall(r"[A-Za-z]+", text))


def source_words(source):
    # Escapes stand for characters or fonts, not letters of a word.
    source = re.sub(r"\\f[BIRP]|\\f\(..|\\\(..|\\[-e&|^]", " ", source)
    return words(source)


def main(pages):
    status = 0
    for page in pages:
        with open(page, encoding="utf-8") as f:
            known = source_words(f.read())
        rendered = subprocess.run(["mandoc", "-T", "utf8", "-O", "width=200", page],
                                  check=True, capture_output=True, text=True).stdout
        rendered = re.sub(r".\x08", "", rendered)  # overstrike for bold and underline
        unknown = sorted(words(rendered) - known - ADDED)
        if unknown:
            status = 1
            print(f"{page}: rendered words not in the source (a misplaced macro?):")
            for word in unknown:
                line = next(l for l in rendered.splitlines() if word in l)
                print(f"  {word}: {line.strip()}")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
