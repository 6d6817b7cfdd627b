#!/usr/bin/python3
"""The debug output's band files, read by Pillow, equal the bands: FOLDER/expected.raw holds the rows the
test drew (24-bit samples in the band's order, 60 x 100 per band), and each named file is one band."""
import os
import sys

from PIL import Image

folder, names = sys.argv[1], sys.argv[2:]
raw = open(os.path.join(folder, "expected.raw"), "rb").read()
band = 60 * 100 * 3
bad = 0
for n, name in enumerate(names):
    img = Image.open(os.path.join(folder, name))
    assert img.size == (60, 100) and img.mode == "RGB", (img.size, img.mode)
    want = raw[n * band:(n + 1) * band]
    # BMP keeps blue, green, red: the band's bytes as they were.
    got = b"".join(bytes((b, g, r)) for r, g, b in img.getdata())
    if got != want:
        bad += 1
        print(name, "differs")
    if os.stat(os.path.join(folder, name)).st_mode & 0o077:
        bad += 1
        print(name, "is readable by others")
print(len(names), "bands,", bad, "bad")
sys.exit(1 if bad or not names else 0)
