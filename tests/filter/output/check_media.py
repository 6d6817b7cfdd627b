#!/usr/bin/python3
"""Recomputes the side geometry of the media query from each row's inputs in single precision (numpy
float32) and compares it with what the output object computed.

Row: paper row, orientation, feed edge, media width, height, imageable left, top, right, bottom
(1/96 inch), then the object's side width, height, landscape flag and printable left, top, right,
bottom. The module answered 600 x 300 dpi; the request had no ticket."""
import csv
import math
import sys

import numpy as np

f32 = np.float32
XRES, YRES = 600, 300


def side(row):
    _, orientation, feed = (int(v) for v in row[:3])
    mw, mh, il, it, ir, ib = (f32(float(v)) for v in row[3:9])
    # Request: thousandths of an inch, truncated, turned for a landscape page.
    w = int(mw * f32(10.416667))
    h = int(mh * f32(10.416667))
    if orientation in (1, 3):
        w, h = h, w
    # Accept: the feed edge decides the side's orientation.
    if feed == 1:
        landscape = 0
        if w > h:
            w, h = h, w
    elif feed == 2:
        landscape = 1
        if w < h:
            w, h = h, w
    else:
        landscape = 1 if w > h else 0
    width = (w * XRES + 500) // 1000
    height = (h * YRES + 500) // 1000
    area = (il, it, ir, ib)
    if landscape:
        H = mh
        area = (H - ib, il, H - it, ir)
    edge = lambda v, res: int(math.floor(f32(f32(f32(v) * f32(res)) / f32(96.0)) + f32(0.5)))
    printable = (edge(area[0], XRES), edge(area[1], YRES), edge(area[2], XRES), edge(area[3], YRES))
    return (width, height, landscape) + printable


def main(path):
    bad = 0
    rows = list(csv.reader(open(path)))
    for row in rows:
        want = side(row)
        got = tuple(int(v) for v in row[9:16])
        if want != got:
            bad += 1
            if bad < 10:
                print("row", row[:3], "python", want, "filter", got)
    print(len(rows), "sides,", bad, "differ")
    return 1 if bad or len(rows) < 600 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
