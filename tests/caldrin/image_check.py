#!/usr/bin/python3
"""Checks the data source's image deliveries against the pages the simulated scanner served.

Usage: image_check.py MANIFEST, each line of which is
  KIND PAGE FILE DPI
with KIND one of
  dib     a native transfer's bitmap (BITMAPINFOHEADER, two-entry palette, rows bottom-up), read by the
          decoder below, written from the bitmap's published layout
  bmp     a file transfer's BMP file, read by Pillow and by netpbm's bmptopnm, and its file header
  strips  memory transfer strips as delivered, top row first, rows a multiple of 4 bytes long
PAGE is the PBM the scanner served (read with Pillow). The source inverts what the scanner sends, so
a pixel black on the page must be black in every delivery. Prints one line per failure."""
import io
import struct
import subprocess
import sys

import numpy as np
from PIL import Image

failures = []


def fail(what, text):
    failures.append("%s: %s" % (what, text))


def page_black(path):
    """True where the served page is black."""
    with Image.open(path) as im:
        return np.asarray(im.convert("L")) == 0


def row_bytes(width):
    return ((width + 7) // 8 + 3) // 4 * 4


def rows_black(data, width, height, top_first):
    """Bits of `height` rows of row_bytes(width), set bit white; True where black."""
    rb = row_bytes(width)
    a = np.frombuffer(data, dtype=np.uint8, count=rb * height).reshape(height, rb)
    bits = np.unpackbits(a, axis=1)[:, :width]
    if not top_first:
        bits = bits[::-1]
    return bits == 0


def compare(what, got, want):
    if got.shape != want.shape:
        fail(what, "size %s, page %s" % (got.shape, want.shape))
        return
    diff = np.argwhere(got != want)
    if len(diff):
        fail(what, "%d pixels differ, first at row %d column %d" % (len(diff), diff[0][0], diff[0][1]))


def check_info_header(what, data, width, height, dpi):
    (size, w, h, planes, bits, compression, size_image, xppm, yppm, used, important) = struct.unpack_from(
        "<IiiHHIIiiII", data, 0)
    want = (40, width, height, 1, 1, 0, height * row_bytes(width), dpi * 10000 // 254, dpi * 10000 // 254, 2, 0)
    got = (size, w, h, planes, bits, compression, size_image, xppm, yppm, used, important)
    if got != want:
        fail(what, "header %s, want %s" % (got, want))
    if data[40:48] != bytes([0, 0, 0, 0, 255, 255, 255, 0]):
        fail(what, "palette %s" % data[40:48].hex())


def check_dib(what, page, path, dpi):
    data = open(path, "rb").read()
    height, width = page.shape
    check_info_header(what, data, width, height, dpi)
    if len(data) < 48 + height * row_bytes(width):
        fail(what, "only %d bytes" % len(data))
        return
    compare(what, rows_black(data[48:], width, height, False), page)


def check_bmp(what, page, path, dpi):
    data = open(path, "rb").read()
    height, width = page.shape
    kind, size, r1, r2, offset = struct.unpack_from("<HIHHI", data, 0)
    if (kind, size, r1, r2, offset) != (19778, len(data), 0, 0, 62) or len(data) != 62 + height * row_bytes(width):
        fail(what, "file header %s, %d bytes" % ((kind, size, r1, r2, offset), len(data)))
    check_info_header(what, data[14:], width, height, dpi)
    with Image.open(path) as im:
        if im.format != "BMP":
            fail(what, "Pillow reads %s" % im.format)
        compare(what + " (Pillow)", np.asarray(im.convert("L")) == 0, page)
    pnm = subprocess.run(["bmptopnm", path], capture_output=True)
    if pnm.returncode != 0:
        fail(what, "bmptopnm: %s" % pnm.stderr.decode(errors="replace").strip())
        return
    with Image.open(io.BytesIO(pnm.stdout)) as im:
        compare(what + " (bmptopnm)", np.asarray(im.convert("L")) == 0, page)


def check_strips(what, page, path, dpi):
    data = open(path, "rb").read()
    height, width = page.shape
    if len(data) != height * row_bytes(width):
        fail(what, "%d bytes, want %d" % (len(data), height * row_bytes(width)))
        return
    compare(what, rows_black(data, width, height, True), page)


def main():
    checks = {"dib": check_dib, "bmp": check_bmp, "strips": check_strips}
    pages = {}
    for line in open(sys.argv[1]):
        if not line.strip():
            continue
        kind, page, path, dpi = line.split()
        if page not in pages:
            pages[page] = page_black(page)
        try:
            checks[kind](path, pages[page], path, int(dpi))
        except Exception as e:  # a delivery too broken to decode is a failure, not a crash of the check
            fail(path, "%s: %s" % (type(e).__name__, e))
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


main()
