#!/usr/bin/python3
"""The host's debug bands against mutool: Ghostscript documents (text in several faces, turned shapes,
dashed strokes, gray and colour fills; a second page of plain fills) are printed through xpsprint and
libTovrel.so with `--bands DIR --png` (no output module). Each band PNG carries its page position as
an oFFs chunk; the bands of each side are put on a white page by those positions and the page is compared
with `mutool draw -A 0` of the same page at the bands' resolution, content shifted by half a pixel, under
the rule of the page gallery (mean absolute gray difference at most 2 %, no region of more than 17
pixels in one image and missing in the other). Both sides are turned to gray with the same weights.

    bands_mutool_test.py XPSPRINT LIBTOVREL
"""
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "markup"))
import page_mutool_test as gallery  # noqa: E402
import pnm  # noqa: E402

DPI = 96  # the debug output's resolution when the job's ticket names none

PS_FILLS = r"""%!PS
0.3 setgray 72 600 200 100 rectfill
1 0 0 setrgbcolor 320 620 120 80 rectfill
0 0.6 0.2 setrgbcolor newpath 300 300 moveto 500 320 lineto 400 500 lineto closepath fill
0.75 setgray newpath 150 150 90 0 360 arc fill
showpage
"""


def png_bands(path):
    """(x, y, gray rows) of one of our band PNGs: 8-bit RGB or gray, unfiltered, with an oFFs chunk."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(path + ": not a PNG")
    at, ihdr, offs, idat = 8, None, None, b""
    while at < len(data):
        n, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"oFFs":
            offs = struct.unpack(">iiB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    if ihdr is None or offs is None or offs[2] != 0:
        raise SystemExit(path + ": no IHDR, or no oFFs in pixels")
    w, h, depth, colour = ihdr[:4]
    if depth != 8 or colour not in (0, 2):
        raise SystemExit(path + ": not 8-bit gray or RGB")
    channels = 3 if colour == 2 else 1
    raw = np.frombuffer(zlib.decompress(idat), np.uint8).reshape(h, 1 + w * channels)
    if raw[:, 0].any():
        raise SystemExit(path + ": filtered rows")
    px = raw[:, 1:].reshape(h, w, channels).astype(np.float64)
    gray = px[:, :, 0] if channels == 1 else 0.30 * px[:, :, 0] + 0.59 * px[:, :, 1] + 0.11 * px[:, :, 2]
    return offs[0], offs[1], np.floor(gray + 0.5).clip(0, 255).astype(np.int16)


def mutool_page(doc, page, out):
    """mutool's drawing of one page, content shifted by half a pixel, turned to gray as the bands are."""
    gallery.DPI = DPI
    moved = out + ".xps"
    gallery.rezip(doc, moved, gallery.shifted)
    ppm = out + ".ppm"
    r = gallery.run(["mutool", "draw", "-q", "-A", "0", "-c", "rgb", "-r", str(DPI), "-o", ppm, moved, str(page)])
    if r.returncode:
        raise SystemExit("mutool: " + r.stderr.decode(errors="replace"))
    c = pnm.read_ppm(ppm).astype(np.float64)
    return np.floor(0.30 * c[:, :, 0] + 0.59 * c[:, :, 1] + 0.11 * c[:, :, 2] + 0.5).clip(0, 255).astype(np.int16)


def main():
    host, library = (os.path.abspath(a) for a in sys.argv[1:3])
    work = tempfile.mkdtemp(prefix="tovrel_bands_")
    failures = []
    try:
        prn = os.path.join(work, "printers", "Bands")
        os.makedirs(prn)
        with open(os.path.join(prn, "printer.ini"), "w") as f:
            f.write("[Driver]\nName=Bands\n")
        doc = gallery.ghostscript(work, "doc", gallery.PS_TEXT + PS_FILLS.replace("%!PS\n", ""))
        bands = os.path.join(work, "bands")
        r = subprocess.run([host, "--quiet", "--library", library, "--printer", prn, "--bands", bands, "--png", doc,
                            os.path.join(work, "out.bin")], capture_output=True, timeout=600,
                           env=dict(os.environ, TMPDIR=work))
        if r.returncode != 0:
            raise SystemExit("xpsprint: exit %d\n%s" % (r.returncode, r.stderr.decode(errors="replace")))
        sides = {}
        for path in sorted(glob.glob(os.path.join(bands, "*.png"))):
            # Job, sheet, side of the sheet, band of the job, plane.
            m = re.match(r"job\d+\.sht(\d+)\.(\d+)\.\d+\.0\.png\Z", os.path.basename(path))
            if not m:
                failures.append("unexpected band file " + os.path.basename(path))
                continue
            sides.setdefault((int(m.group(1)), int(m.group(2))), []).append(path)
        if sorted(sides) != [(0, 0), (1, 0)]:
            failures.append("sides %s, expected one side on each of two sheets" % sorted(sides))
        for (sheet, side), paths in sorted(sides.items()):
            ref = mutool_page(doc, sheet + 1, os.path.join(work, "mutool%d" % sheet))
            page = np.full(ref.shape, 255, np.int16)
            for path in paths:
                x, y, gray = png_bands(path)
                h, w = gray.shape
                if x < 0 or y < 0 or x + w > page.shape[1] or y + h > page.shape[0]:
                    failures.append("%s: band %dx%d at %d,%d outside the %dx%d page" %
                                    (os.path.basename(path), w, h, x, y, page.shape[1], page.shape[0]))
                    continue
                page[y:y + h, x:x + w] = gray
            mean, regions = gallery.compare(page, ref)
            big = [s for s in regions if s > gallery.MAX_REGION]
            print("sheet %d: %d band(s), mean %.4f%%, regions %d (largest %d, over %d: %d)" %
                  (sheet, len(paths), 100 * mean, len(regions), max(regions or [0]), gallery.MAX_REGION, len(big)))
            if mean > gallery.MAX_MEAN or big:
                failures.append("sheet %d differs from mutool" % sheet)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("\n".join(failures))
        return 1
    print("bands match mutool")
    return 0


if __name__ == "__main__":
    sys.exit(main())
