#!/usr/bin/env python3
"""Renders tonalign-report's HTML page in headless Chromium and checks the
picture: not blank, and with the plots drawn (the input's blue line, the
reference's green, a red differing sample). Writes the PNG where asked.
Usage: render_html.py CHROMIUM HTML PNG [WIDTH HEIGHT]"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def render(chromium, html, png, width, height):
    with tempfile.TemporaryDirectory() as profile:
        # The flags keep a headless Chromium off the network and quiet.
        subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                        "--no-first-run", "--disable-background-networking",
                        "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                        f"--user-data-dir={profile}", f"--window-size={width},{height}",
                        f"--screenshot={os.path.abspath(png)}", "file://" + os.path.abspath(html)],
                       check=True, capture_output=True, timeout=120)


def pixels(png):
    """The RGB pixels of an 8-bit, non-interlaced RGB or RGBA PNG."""
    with open(png, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, f"unsupported PNG {header}"
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(line)
        previous = line
    return width, height, [(row[x], row[x + 1], row[x + 2]) for row in rows
                           for x in range(0, stride, channels)]


def main():
    chromium, html, png = sys.argv[1:4]
    width, height = (int(sys.argv[4]), int(sys.argv[5])) if len(sys.argv) > 5 else (960, 1100)
    render(chromium, html, png, width, height)
    w, h, rgb = pixels(png)
    total = len(rgb)
    ink = sum(1 for r, g, b in rgb if r + g + b < 600) / total
    blue = sum(1 for r, g, b in rgb if b > 150 and r < 80 and g < 140)
    green = sum(1 for r, g, b in rgb if g > 150 and r < 160 and b < 160 and g - r > 40)
    red = sum(1 for r, g, b in rgb if r > 170 and g < 80 and b < 80)
    print(f"{w}x{h}: {ink:.1%} ink, {blue} blue, {green} green, {red} red pixels")
    problems = []
    if ink < 0.01:
        problems.append("the page is blank")
    if blue < 500:
        problems.append("no input line (blue) drawn")
    if green < 500:
        problems.append("no reference line (green) drawn")
    if red < 10:
        problems.append("no differing sample (red) marked")
    for problem in problems:
        print("FAIL:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
