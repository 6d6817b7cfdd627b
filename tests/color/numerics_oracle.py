#!/usr/bin/python3
"""Independent answers for the colour engine's solvers and fitting tables, from numpy and scipy.
Usage: numerics_oracle.py MODE IN.json OUT.txt; one answer line per case.

  svd      sorted singular values (numpy.linalg.svd) and the minimum-norm least-squares solution
           (numpy.linalg.lstsq, rcond 1e-10) for the case's right-hand side
  lu       numpy.linalg.solve
  fit      the fitting-table formulas (multilinear, smooth Hermite, polynomial) in float64
  minimise scipy.optimize.least_squares with bounds on the named problem
"""
import itertools
import json
import sys

import numpy as np


def svd(case):
    a = np.array(case["a"], dtype=np.float64).reshape(case["m"], case["n"])
    b = np.array(case["b"], dtype=np.float64)
    s = np.sort(np.linalg.svd(a, compute_uv=False))
    x = np.linalg.lstsq(a, b, rcond=1e-10)[0]
    return " ".join(repr(float(v)) for v in list(s) + list(x))


def lu(case):
    n = case["n"]
    a = np.array(case["a"], dtype=np.float64).reshape(n, n)
    b = np.array(case["b"], dtype=np.float64)
    return " ".join(repr(float(v)) for v in np.linalg.solve(a, b))


def strides(grid, record):
    out, s = [0] * len(grid), record
    for j in reversed(range(len(grid))):
        out[j] = s
        s *= grid[j]
    return out


def position(v, g):
    v = min(max(v, 0.0), 255.0)
    scale = 1.0 if g < 3 else g - 1.0
    return v * scale / 255.0


def multilinear(grid, m, table, x):
    n = len(grid)
    st = strides(grid, m)
    cells = []
    for j in range(n):
        p = position(x[j], grid[j])
        c = int(p)
        cells.append((c, p - c) if c < grid[j] - 1 else (grid[j] - 1, 0.0))
    out = np.zeros(m)
    for corner in itertools.product((0, 1), repeat=n):
        w, off, inside = 1.0, 0, True
        for j, up in enumerate(corner):
            node = cells[j][0] + up
            if node >= grid[j]:
                inside = False
                break
            w *= cells[j][1] if up else 1 - cells[j][1]
            off += node * st[j]
        if inside:
            out += w * table[off:off + m]
    return out


def gradients(grid, m, values):
    """values: array of shape grid + [m]; returns shape grid + [n, m]."""
    n = len(grid)
    g = np.zeros(tuple(grid) + (n, m))
    for idx in itertools.product(*[range(k) for k in grid]):
        for i in range(n):
            at, last, half = idx[i], grid[i] - 1, grid[i] // 2

            def v(k):
                j = list(idx)
                j[i] = k
                return values[tuple(j)]
            if last == 1:
                d = v(1) - v(0)
            elif at == 0:
                d = (v(2) - v(0)) / 2
            elif at == last:
                d = (v(last) - v(last - 2)) / 2
            elif at <= half:
                d = (v(at + 1) - v(at - 1)) / 2
            else:
                d = (v(at - 1) - v(at + 1)) / 2
            g[idx][i] = d
    return g


def smooth(grid, m, values, x):
    n = len(grid)
    grads = gradients(grid, m, values)
    h = lambda d: 2 * d ** 3 - 3 * d ** 2 + 1
    anchors = []
    for j in range(n):
        p = position(x[j], grid[j])
        c, last = int(p), grid[j] - 1
        if c > grid[j] // 2:
            anchors.append((last, 0.0, -1) if c + 1 > last else (c + 1, c + 1 - p, -1))
        else:
            anchors.append((c, p - c, 1))
    out = np.zeros(m)
    for corner in itertools.product((0, 1), repeat=n):
        node, d = [], []
        for j, nb in enumerate(corner):
            a, t, direction = anchors[j]
            node.append(a + direction if nb else a)
            d.append(1 - t if nb else t)
        if any(k < 0 or k >= grid[j] for j, k in enumerate(node)):
            continue
        hv = [h(v) for v in d]
        out += np.prod(hv) * values[tuple(node)]
        for j in range(n):
            w = d[j] * (1 - d[j]) ** 2 * np.prod([hv[i] for i in range(n) if i != j])
            if corner[j]:
                w = -w
            # the stored gradient's orientation turned into the cell's direction
            negated = node[j] > grid[j] // 2 and node[j] != grid[j] - 1
            if (anchors[j][2] < 0) != negated:
                w = -w
            out += w * grads[tuple(node)][j]
    return out


def polynomial(grid, m, values, x):
    n = len(grid)
    out = np.zeros(m)
    for idx in itertools.product(*[range(k) for k in grid]):
        term = 1.0
        for j in range(n):
            term *= x[j] ** idx[n - 1 - j]
        out += term * values[idx]
    return out


def fit(case):
    grid, m, kind = case["grid"], case["m"], case["kind"]
    table = np.array(case["table"], dtype=np.float64)
    values = table.reshape(tuple(grid) + (m,))
    answers = []
    for x in case["points"]:
        if kind == 1:
            y = multilinear(grid, m, table, x)
        elif kind == 2:
            y = smooth(grid, m, values, x)
        else:
            y = polynomial(grid, m, values, x)
        answers.append(" ".join(repr(float(v)) for v in y))
    return " | ".join(answers)


def problem(name, t):
    """Residual functions of the minimiser's problems: f(p) - target, with the same targets the test
    gives the engine."""
    t = np.array(t, dtype=np.float64)
    if name == "rosenbrock":
        return lambda p: np.array([10 * (p[1] - p[0] ** 2), 1 - p[0]]) - t
    if name == "exponential":
        xs = np.linspace(0, 1, len(t))
        return lambda p: p[0] * np.exp(-p[1] * xs) + p[2] - t
    if name == "tone":
        xs = np.linspace(0, 255, len(t))
        return lambda p: p[2] * np.power(np.maximum(xs + p[1], 0) / 255, p[0]) - t
    raise ValueError(name)


def minimise(case):
    from scipy.optimize import least_squares
    f = problem(case["problem"], case["targets"])
    r = least_squares(f, np.clip(case["start"], case["lower"], case["upper"]),
                      bounds=(case["lower"], case["upper"]), xtol=1e-15, ftol=1e-15, gtol=1e-15,
                      max_nfev=20000)
    return " ".join(repr(float(v)) for v in list(r.x) + [float(2 * r.cost)])


MODES = {"svd": svd, "lu": lu, "fit": fit, "minimise": minimise}


def main():
    mode, src, dst = sys.argv[1:4]
    with open(src) as f:
        cases = json.load(f)
    with open(dst, "w") as f:
        for case in cases:
            f.write(MODES[mode](case) + "\n")


if __name__ == "__main__":
    main()
