#!/usr/bin/python3
"""Independent numpy model of the CLUT image kernels: reads a case written by optlut_numpy_test.cpp
(table, inputs, the engine's outputs) and checks every output against the rules of the family: cell and
fraction by rotation, the simplex of the sorted fractions, and each member's rounding.

usage: optlut_oracle.py CASE_FILE   (prints "ok" or the mismatches; exit status 1 on a mismatch)
"""
import sys

import numpy as np


def main(path):
    raw = open(path, "rb").read()
    head = np.frombuffer(raw, dtype="<u4", count=8)
    n, m, points, gbits, sb, db, count = (int(v) for v in head[:7])
    at = 32
    low, high, width = (np.frombuffer(raw, dtype="<u2", count=3, offset=at + 6 * k).astype(np.int64) for k in range(3))
    at += 18 + 2  # padded to a multiple of 4
    if n == 1:
        entries = 4097 if gbits == 16 else 256
        tables = np.frombuffer(raw, dtype="<i4", count=m * entries, offset=at).astype(np.int64).reshape(m, entries)
        at += 4 * m * entries
    else:
        nodes = points ** n
        gtype = "<u2" if gbits == 16 else "u1"
        grid = np.frombuffer(raw, dtype=gtype, count=nodes * m, offset=at).astype(np.int64)
        at += (gbits // 8) * nodes * m
        at = (at + 3) & ~3
    stype = "<u2" if sb == 2 else "u1"
    x = np.frombuffer(raw, dtype=stype, count=count * n, offset=at).astype(np.int64).reshape(count, n)
    at += sb * count * n
    at = (at + 3) & ~3
    dtype = "<u2" if db == 2 else "u1"
    got = np.frombuffer(raw, dtype=dtype, count=count * m, offset=at).astype(np.int64).reshape(count, m)

    if n == 1:
        if gbits == 8:
            want = tables[:, x[:, 0]].T & 0xFF
        else:
            v = x[:, 0] if sb == 2 else x[:, 0] * 257
            k, r = v >> 4, v & 15
            a, b = tables[:, k], tables[:, k + 1]
            q = (b - a) * r
            want = (a + np.sign(q) * (np.abs(q) // 15)).T
            if db == 1:
                want = want >> 8
    else:
        full = 65535 if gbits == 16 else 255
        v = x if (gbits == 8 or sb == 2) else x * 257
        if n < 4:
            w = v * 257 if gbits == 8 else v
            lo, hi, wd = low[:n], high[:n], np.maximum(width[:n], 1)
            mapped = np.where(w <= lo, 0, np.where(w >= hi, 65535, (w - lo) * 65535 // wd))
            v = mapped >> 8 if gbits == 8 else mapped
        k = int(points - 1).bit_length() - 1
        s = gbits - k
        mask = (1 << s) - 1
        cell = v >> s
        frac = ((v & mask) << (gbits - s)) | (v >> s)
        stride = np.array([m * points ** (n - 1 - i) for i in range(n)], dtype=np.int64)
        base = (cell * stride).sum(axis=1)
        order = np.argsort(-frac, axis=1, kind="stable")
        sorted_frac = np.take_along_axis(frac, order, axis=1)
        steps = np.cumsum(stride[order], axis=1)
        node_at = np.concatenate([base[:, None], base[:, None] + steps], axis=1)
        weights = np.concatenate([full - sorted_frac[:, :1], sorted_frac[:, :-1] - sorted_frac[:, 1:], sorted_frac[:, -1:]], axis=1)
        want = np.zeros((count, m), dtype=np.int64)
        for o in range(m):
            total = (weights * grid[node_at + o]).sum(axis=1)
            if gbits == 8:
                want[:, o] = total // 255
            elif db == 2:
                want[:, o] = total // 65535
            elif n in (3, 4):
                want[:, o] = ((total >> 1) + 4210623) // 8421247
            else:
                want[:, o] = (total // 65535) >> 8
    bad = np.argwhere(want != got)
    if len(bad):
        i, o = bad[0]
        print("%d mismatches; first: pixel %d output %d inputs %s engine %d model %d"
              % (len(bad), i, o, list(x[i]), got[i, o], want[i, o]))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
