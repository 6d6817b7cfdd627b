#!/usr/bin/python3
"""Writes the shipped 160 x 160 clustered-dot screen as a one-entry "tHsG" set.

Dots sit on the lattice spanned by (2, 4) and (-4, 2) pixels: 20 pixels per dot, 1,280 dots per tile.
Every pixel of a dot has a growth order k (0 at the centre, 19 at the rim); every dot has a rank o
among the 1,280 dots, chosen so that dots of similar rank lie far apart.  The pixel's place in the
whole tile's order is k * 1280 + o, so all dots grow one pixel at a time in an interleaved order and
the tile shows far more gray levels than one 20-pixel dot.  The places are then cut into threshold
values 1..255 with fixed counts per value (none is 0, so a sample of 0 leaves the paper white).

Usage: make_screen160.py OUTPUT
"""
import struct
import sys

import numpy as np

SIZE = 160
CELL = 20
DOTS = SIZE * SIZE // CELL


def residue(x, y):
    # (x, y) = a (2, 4) + b (-4, 2)  =>  20 a = 2x + 4y, 20 b = -4x + 2y
    return ((2 * x + 4 * y) % CELL, (-4 * x + 2 * y) % CELL)


def growth_order():
    """Growth order k of each residue class: the 20 pixels nearest to the dot centre, one per class."""
    cx, cy = 0.25, 0.4  # off the pixel grid so that distances do not tie
    pts = sorted(((x - cx) ** 2 + (y - cy) ** 2, x, y)
                 for x in range(-6, 7) for y in range(-6, 7))
    order = {}
    for _, x, y in pts:
        r = residue(x, y)
        if r not in order:
            order[r] = (len(order), x, y)
        if len(order) == CELL:
            break
    assert len(order) == CELL
    return order


def dot_of_pixel(order):
    """For every pixel of the tile: its growth order and the tile position of its dot's centre."""
    k = np.zeros((SIZE, SIZE), np.int64)
    dot = np.zeros((SIZE, SIZE), np.int64)
    for y in range(SIZE):
        for x in range(SIZE):
            kk, ox, oy = order[residue(x, y)]
            k[y, x] = kk
            dot[y, x] = ((y - oy) % SIZE) * SIZE + (x - ox) % SIZE
    return k, dot


def dispersed_ranks(centres):
    """Ranks of the dots: each next dot is the one least crowded by those ranked before it."""
    pos = np.array([(c % SIZE, c // SIZE) for c in centres], np.float64)
    d = np.abs(pos[:, None, :] - pos[None, :, :])
    d = np.minimum(d, SIZE - d)
    # The crowding energies in whole units of 2^-20: exp's last bits differ between machines (vector and
    # scalar forms), whole units do not, so the ranks and the screen are the same wherever this runs.
    energy_rows = np.rint(np.exp(-(d ** 2).sum(axis=2) / (2 * 9.0 ** 2)) * 2.0 ** 20).astype(np.int64)
    n = len(centres)
    energy = np.zeros(n, np.int64)
    taken = np.zeros(n, bool)
    rank = np.zeros(n, np.int64)
    for r in range(n):
        e = np.where(taken, np.iinfo(np.int64).max, energy)
        j = int(np.argmin(e))
        rank[j] = r
        taken[j] = True
        energy += energy_rows[j]
    return rank


def value_counts():
    """Cells per threshold value 1..255 (index 0 unused); 128 and below together take 9,458 cells."""
    counts = np.zeros(256, np.int64)
    top = {249: 467, 250: 497, 251: 525, 252: 553, 253: 583, 254: 1261, 255: 1265}
    for v, c in top.items():
        counts[v] = c

    def ramp(lo, hi, first, last, total):
        n = hi - lo + 1
        w = np.linspace(first, last, n)
        exact = w * total / w.sum()
        c = np.floor(exact).astype(np.int64)
        rest = total - c.sum()
        for i in np.argsort(-(exact - c), kind="stable")[:rest]:
            c[i] += 1
        counts[lo:hi + 1] = c

    ramp(1, 128, 66, 82, 9458)
    low = SIZE * SIZE - 9458 - sum(top.values())
    ramp(129, 248, 84, 100, low)
    assert counts.sum() == SIZE * SIZE
    return counts


def build():
    order = growth_order()
    k, dot = dot_of_pixel(order)
    centres = sorted(set(dot.ravel().tolist()))
    assert len(centres) == DOTS
    index = {c: i for i, c in enumerate(centres)}
    rank = dispersed_ranks(centres)
    o = np.vectorize(lambda c: rank[index[c]])(dot)
    place = k * DOTS + o
    assert len(set(place.ravel().tolist())) == SIZE * SIZE
    counts = value_counts()
    values = np.repeat(np.arange(256), counts)  # value of the n-th place
    return values[place].astype(np.uint8)


def write_set(path, thr):
    h, w = thr.shape
    screen = struct.pack("<HHHH", w, h, 1, 1) + thr.tobytes()
    head = b"tHsG" + struct.pack("<HH", 1, 0) + struct.pack("<HHII", 0, 1, 20, len(screen))
    with open(path, "wb") as f:
        f.write(head + screen)


if __name__ == "__main__":
    write_set(sys.argv[1], build())
