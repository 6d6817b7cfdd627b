#!/usr/bin/python3
"""Renders span lists as toggle positions with numpy, for the span-list writer's test.

Input (native little-endian): a case count, then for each case w, h, sx, sw, dx, out_width and the number of
span entries (int32), the row table (h uint32: the entry index after each row's last entry) and the entries
(uint16). A row's entries toggle coverage at each position; its last entry is the row's width. Output: for
each case, h rows of out_width bytes, 0 or 1: columns sx .. sx + sw of the rendered rows placed at dx,
zero elsewhere.

usage: span_toggles.py IN OUT"""
import sys

import numpy as np

data = open(sys.argv[1], "rb").read()
at = 0


def take(dtype, n):
    global at
    a = np.frombuffer(data, dtype=dtype, count=n, offset=at)
    at += a.nbytes
    return a


out = []
(cases,) = take("<i4", 1)
for _ in range(cases):
    w, h, sx, sw, dx, ow, n = (int(v) for v in take("<i4", 7))
    table = take("<u4", h).astype(np.int64)
    entries = take("<u2", n).astype(np.int64)
    img = np.zeros((h, ow), np.uint8)
    start = 0
    for y in range(h):
        marks = np.zeros(w + 1, np.int64)
        np.add.at(marks, np.minimum(entries[start:table[y]], w), 1)
        start = table[y]
        row = (np.cumsum(marks)[:w] & 1).astype(np.uint8)
        img[y, dx:dx + sw] = row[sx:sx + sw]
    out.append(img.tobytes())
open(sys.argv[2], "wb").write(b"".join(out))
