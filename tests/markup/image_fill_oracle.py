#!/usr/bin/python3
"""Fixtures and the numpy oracle of the image fill tests.

usage: image_fill_oracle.py make DIR    writes the test images (Pillow) into DIR
       image_fill_oracle.py mask FILE   checks coverage masks against numpy
       image_fill_oracle.py mean FILE X0 Y0 X1 Y1
                                        prints the mean of each channel of the decoded image over the
                                        pixel rectangle [X0, X1) x [Y0, Y1), one number a line

A mask record is one line: m11 m12 m21 m22 dx dy (image pixels to device), the clipped viewbox
x0 y0 x1 y1 (image pixels), the absolute device rectangle of the mask left top width height, then the
mask's rows as hex strings (one bit a pixel, most significant first). A pixel is covered when its centre
lies inside the transformed viewbox; centres within 1e-3 pixel of an edge may go either way.
"""
import os
import sys

import numpy as np
from PIL import Image


def make(folder):
    rng = np.random.default_rng(56)
    w, h = 37, 23
    rgb = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)
    Image.fromarray(rgb, "RGB").save(os.path.join(folder, "rgb.png"))
    gray = rng.integers(0, 256, (h, w), dtype=np.uint8)
    Image.fromarray(gray, "L").save(os.path.join(folder, "gray.png"))
    bits = rng.integers(0, 2, (h, w), dtype=np.uint8) * 255
    Image.fromarray(bits, "L").convert("1").save(os.path.join(folder, "bilevel.png"))
    pal = Image.fromarray(rng.integers(0, 16, (h, w), dtype=np.uint8), "P")
    pal.putpalette(list(rng.integers(0, 256, 48, dtype=np.uint8)))
    pal.save(os.path.join(folder, "pal4.png"), bits=4)
    pal8 = Image.fromarray(rng.integers(0, 200, (h, w), dtype=np.uint8), "P")
    pal8.putpalette(list(rng.integers(0, 256, 600, dtype=np.uint8)))
    pal8.save(os.path.join(folder, "pal8.png"))
    rgba = np.dstack([rgb, (rng.integers(0, 2, (h, w)) * 255).astype(np.uint8)])
    Image.fromarray(rgba, "RGBA").save(os.path.join(folder, "twolevel.png"))
    with open(os.path.join(folder, "twolevel.alpha"), "wb") as f:
        f.write((rgba[:, :, 3] > 0).astype(np.uint8).tobytes())
    g16 = rng.integers(0, 65536, (h, w), dtype=np.uint16)
    Image.fromarray(g16, "I;16").save(os.path.join(folder, "gray16.png"))
    big = rng.integers(0, 256, (300, 400, 3), dtype=np.uint8)
    Image.fromarray(big, "RGB").save(os.path.join(folder, "big.png"))


def check_masks(path):
    failures = checked = 0
    for line in open(path):
        v = line.split()
        if not v:
            continue
        m = np.array([float(x) for x in v[0:6]])
        vb = [float(x) for x in v[6:10]]
        left, top, width, height = (int(x) for x in v[10:14])
        rows = v[14:]
        a = np.array([[m[0], m[2]], [m[1], m[3]]])
        inv = np.linalg.inv(a)
        ys, xs = np.mgrid[top:top + height, left:left + width]
        cx = xs + 0.5 - m[4]
        cy = ys + 0.5 - m[5]
        u = inv[0, 0] * cx + inv[0, 1] * cy
        w = inv[1, 0] * cx + inv[1, 1] * cy
        inside = (u > vb[0]) & (u < vb[2]) & (w > vb[1]) & (w < vb[3])
        # Distance of each centre to the nearest edge, in device pixels.
        scale = np.sqrt(abs(np.linalg.det(a)))
        dist = np.minimum.reduce([abs(u - vb[0]), abs(u - vb[2]), abs(w - vb[1]), abs(w - vb[3])]) * min(
            np.linalg.norm(a[:, 0]), np.linalg.norm(a[:, 1]), scale)
        got = np.zeros((height, width), dtype=bool)
        for y, r in enumerate(rows):
            bits = np.unpackbits(np.frombuffer(bytes.fromhex(r), dtype=np.uint8))[:width]
            got[y] = bits.astype(bool)
        bad = (got != inside) & (dist > 1e-3)
        checked += width * height
        if bad.any():
            failures += 1
            ys, xs = np.nonzero(bad)
            print("mask differs:", " ".join(v[:14]), "first at", xs[0] + left, ys[0] + top, "count", bad.sum())
    print("checked", checked, "pixels,", failures, "masks differ")
    return failures == 0 and checked > 0


def mean(path, x0, y0, x1, y1):
    a = np.asarray(Image.open(path).convert("RGB"), dtype=np.float64)
    for v in a[y0:y1, x0:x1].reshape(-1, 3).mean(axis=0):
        print("%.6f" % v)


if __name__ == "__main__":
    if sys.argv[1] == "mean":
        mean(sys.argv[2], *(int(v) for v in sys.argv[3:7]))
        sys.exit(0)
    if sys.argv[1] == "make":
        make(sys.argv[2])
        sys.exit(0)
    sys.exit(0 if check_masks(sys.argv[2]) else 1)
