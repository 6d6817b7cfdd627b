"""Checks flattened outlines against their curves: reads pairs of outlines (quadratic, then the same
glyph flattened into lines) and requires every line of a flattened curve to stay within the flattening
tolerance of the curve: half a pixel (32 units of 1/64) for the chord, plus the rounding of the integer
subdivision. Input lines: "glyph N", "q" contours as "c x y k ...": k 0 move, 1 line, 2 quad (x1 y1 x2 y2).
usage: check_flatten.py FILE   prints "ok N" or the first failures."""
import sys

import numpy as np

TOLERANCE = 32 + 2  # chord error of the flatness test, and the subdivision's rounding


def parse(path):
    glyphs = []
    cur = None
    for line in open(path):
        w = line.split()
        if not w:
            continue
        if w[0] == "glyph":
            cur = {"name": w[1], "q": [], "l": []}
            glyphs.append(cur)
        elif w[0] in ("q", "l"):
            segs = []
            i = 1
            while i < len(w):
                k = int(w[i])
                n = 4 if k == 2 else 2
                segs.append((k, [int(v) for v in w[i + 1:i + 1 + n]]))
                i += 1 + n
            cur[w[0]].append(segs)
    return glyphs


def depth(p0, p1, p2):
    dd = abs(p0[0] + p2[0] - 2 * p1[0])
    ee = abs(p0[1] + p2[1] - 2 * p1[1])
    m = 4 * (dd + 2 * ee if dd < ee else ee + 2 * dd)
    n = 0
    while 8 * 64 < m:
        m >>= 2
        n += 1
    return n


def check(g):
    errors = []
    if len(g["q"]) != len(g["l"]):
        return ["contour count"]
    for qc, lc in zip(g["q"], g["l"]):
        lines = [s[1] for s in lc]
        at = 0
        cur = None
        for k, v in qc:
            if k == 0:
                cur = v
                if lines[at] != v:
                    errors.append("move")
                at += 1
            elif k == 1:
                if lines[at] != v:
                    errors.append("line")
                cur = v
                at += 1
            else:
                p0 = np.array(cur, float)
                p1 = np.array(v[0:2], float)
                p2 = np.array(v[2:4], float)
                n = 1 << depth(cur, v[0:2], v[2:4])
                pts = [cur] + lines[at:at + n]
                at += n
                if pts[-1] != v[2:4]:
                    errors.append("curve end")
                t = np.linspace(0, 1, 64 * n + 1)
                curve = np.outer((1 - t) ** 2, p0) + np.outer(2 * t * (1 - t), p1) + np.outer(t ** 2, p2)
                poly = np.array(pts, float)
                for i in range(n):
                    a, b = poly[i], poly[i + 1]
                    seg = curve[64 * i:64 * (i + 1) + 1]
                    ab = b - a
                    L = np.hypot(*ab)
                    if L == 0:
                        d = np.hypot(*(seg - a).T).max()
                    else:
                        d = np.abs((seg[:, 0] - a[0]) * ab[1] - (seg[:, 1] - a[1]) * ab[0]).max() / L
                    if d > TOLERANCE:
                        errors.append("distance %.1f" % d)
                cur = v[2:4]
        if at != len(lines):
            errors.append("line count")
    return errors


def main():
    glyphs = parse(sys.argv[1])
    bad = 0
    for g in glyphs:
        e = check(g)
        if e:
            bad += 1
            if bad <= 5:
                print("glyph", g["name"], e[:3])
    print("ok" if bad == 0 else "failed", len(glyphs))


main()
