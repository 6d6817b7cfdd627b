#!/usr/bin/python3
"""numpy models of the scattered-sample fit's pieces: the least-squares corners of a two-node
multilinear table, the multilinear interpolation of a coarse grid at every node of a fine one, and the
weighted local cubic smoothing of a three-input table. Reads a JSON list of cases, writes one line of
numbers per case."""
import itertools
import json
import sys

import numpy as np


def corner_weights(x, n):
    """Multilinear weights of the 2^n corners (last input fastest) at points x (0..255)."""
    f = np.asarray(x, dtype=float) / 255.0
    cols = []
    for digits in itertools.product((0, 1), repeat=n):
        w = np.ones(len(f))
        for k, d in enumerate(digits):
            w *= f[:, k] if d else 1 - f[:, k]
        cols.append(w)
    return np.stack(cols, axis=1)


def corners(case):
    n = case["n"]
    x = np.array(case["x"], dtype=float).reshape(-1, n)
    y = np.array(case["y"], dtype=float).reshape(len(x), -1)
    sol, *_ = np.linalg.lstsq(corner_weights(x, n), y, rcond=None)
    return sol.reshape(-1)  # corner after corner, outputs each


def interp(case):
    """The coarse grid (size c per axis, values node after node, last axis fastest) at every node of
    the fine grid (size g)."""
    n, c, g, m = case["n"], case["coarse"], case["fine"], case["m"]
    coarse = np.array(case["values"], dtype=float).reshape((c,) * n + (m,))
    out = []
    for node in itertools.product(range(g), repeat=n):
        pos = [i * (c - 1) / (g - 1) for i in node]
        lo = [min(int(p), c - 2) for p in pos]
        fr = [p - l for p, l in zip(pos, lo)]
        v = np.zeros(m)
        for digits in itertools.product((0, 1), repeat=n):
            w = 1.0
            for d, f in zip(digits, fr):
                w *= f if d else 1 - f
            v += w * coarse[tuple(l + d for l, d in zip(lo, digits))]
        out.extend(v)
    return np.array(out)


POWERS = [(0, 0, 0), (0, 0, 1), (0, 0, 2), (0, 1, 0), (0, 1, 1), (0, 1, 2), (0, 2, 0), (0, 2, 1), (1, 0, 0),
          (1, 0, 1), (1, 0, 2), (1, 1, 0), (1, 1, 1), (1, 2, 0), (2, 0, 0), (2, 0, 1), (2, 1, 0)]


def smooth(case):
    g, m = case["grid"], case["m"]
    src = np.array(case["values"], dtype=float).reshape(tuple(g) + (m,))
    dst = src.copy()
    idx = np.array(list(itertools.product(range(5), repeat=3)))
    d = np.minimum(idx, 4 - idx).sum(axis=1)
    W = np.diag(10.0 ** -d)
    x = idx / 4.0
    A = np.stack([x[:, 0] ** a * x[:, 1] ** b * x[:, 2] ** c for a, b, c in POWERS], axis=1)
    P = A @ np.linalg.inv(A.T @ W @ A) @ A.T @ W
    for o in itertools.product(*(range(gi - 4) for gi in g)):
        block = src[o[0]:o[0] + 5, o[1]:o[1] + 5, o[2]:o[2] + 5].reshape(125, m)
        dst[o[0]:o[0] + 5, o[1]:o[1] + 5, o[2]:o[2] + 5] = (P @ block).reshape(5, 5, 5, m)
    return dst.reshape(-1)


def main():
    mode, src, dst = sys.argv[1:4]
    fn = {"corners": corners, "interp": interp, "smooth": smooth}[mode]
    with open(src) as f:
        cases = json.load(f)
    with open(dst, "w") as f:
        for case in cases:
            f.write(" ".join("%.9g" % v for v in fn(case)) + "\n")


if __name__ == "__main__":
    main()
