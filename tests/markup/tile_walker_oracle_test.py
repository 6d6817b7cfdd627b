#!/usr/bin/python3
"""The tile walker against a model of its lattice.

usage: tile_walker_oracle_test.py MARKUP_TOOL

For Viewports under plain, scaled, rotated, mirrored and sheared matrices, far from the clip and across
it, every tile mode and margins of 0 and 1, the walker must give each lattice position whose widened
tile box meets the clip exactly once, in the pass of the variant its parities name, and nothing else.
The model takes the walker's start, steps and counters and enumerates the lattice s + i*e1 + j*e2 in
double precision; a position matches one of the walker's within 0.02 pixels (the walker adds its steps in single precision).
"""
import math
import subprocess
import sys

TOOL = sys.argv[1]


def matrices():
    out = [(1, 0, 0, 1, 0, 0), (2.5, 0, 0, 1.75, 13.3, -7.1), (-1, 0, 0, 1, 300, 0), (1, 0, 0, -1, 0, 250),
           (-1.5, 0, 0, -2, 400, 300), (1, 0, 0.4, 1, 0, 0), (1.2, 0.3, 0, 1, 5, 5)]
    for deg in (90, 270, 180, 30, 45, 60, 135, 200, 315, 1, 89):
        a = math.radians(deg)
        c, s = math.cos(a), math.sin(a)
        out.append((c * 1.3, s * 1.3, -s * 0.8, c * 0.8, 101.7, 57.3))
        out.append((-c, s, s, c, 55.5, 12.25))  # mirrored and rotated
    return out


VIEWPORTS = [(0, 0, 10, 20), (3.3, 4.7, 17.9, 11.2), (-40, -30, -12, -4), (500, 400, 531, 443)]
CLIPS = [(0, 0, 160, 120), (37, 23, 101, 64), (-20, -50, 10, 3), (200, 180, 330, 260)]


def cases():
    for m in matrices():
        for v in VIEWPORTS:
            for c in CLIPS:
                for mode in (1, 2, 3, 4):
                    for g in ((0, 0, 0, 0), (1, 1, 1, 1), (1, 0, 0, 1)):
                        yield m, v, c, mode, g


def model(s, e1, e2, c1, c2, flag, w, h, clip, mode, g):
    """Positions by variant: every lattice point whose widened box meets the clip."""
    det = e1[0] * e2[1] - e1[1] * e2[0]
    L, T, R, B = clip
    ml, mt, mr, mb = g
    # Lattice coordinates of the corners of the clip grown by a tile on every side bound i and j.
    ii, jj = [], []
    for x in (L - w - 2, R + 2):
        for y in (T - h - 2, B + 2):
            dx, dy = x - s[0], y - s[1]
            ii.append((dx * e2[1] - dy * e2[0]) / det)
            jj.append((e1[0] * dy - e1[1] * dx) / det)
    out = {}
    look_x = mode in (2, 4)
    look_y = mode in (3, 4)
    for i in range(int(math.floor(min(ii))) - 2, int(math.ceil(max(ii))) + 3):
        for j in range(int(math.floor(min(jj))) - 2, int(math.ceil(max(jj))) + 3):
            px = s[0] + i * e1[0] + j * e2[0]
            py = s[1] + i * e1[1] + j * e2[1]
            if not (px - ml < R and L < px + w + mr and py - mt < B and T < py + h + mb):
                continue
            p1 = (c1 + i) & 1
            p2 = (c2 + i + j) & 1
            xpar, ypar = (p2, p1) if flag else (p1, p2)
            variant = 1 + (xpar if look_x else 0) + 2 * (ypar if look_y else 0)
            out.setdefault(variant, []).append((px, py))
    return out


def near_boundary(pts, w, h, clip, g):
    """Positions whose widened box touches the clip within float noise: either answer is right."""
    L, T, R, B = clip
    ml, mt, mr, mb = g
    eps = 2e-2
    out = []
    for px, py in pts:
        d = min(abs(px - ml - R), abs(L - px - w - mr), abs(py - mt - B), abs(T - py - h - mb))
        if d < eps:
            out.append((px, py))
    return out


def main():
    lines = []
    meta = []
    for m, v, c, mode, g in cases():
        lines.append(' '.join(str(x) for x in (*m, *v, *c, mode, *g)))
        meta.append((m, v, c, mode, g))
    r = subprocess.run([TOOL, 'tiles'], input='\n'.join(lines) + '\n', stdout=subprocess.PIPE, text=True, check=True)
    blocks = r.stdout.split('E\n')
    failures = 0
    checked = 0
    total = 0
    for (m, v, c, mode, g), block in zip(meta, blocks):
        rows = [ln.split() for ln in block.strip().split('\n') if ln]
        head = rows[0]
        assert head[0] == 'S'
        valid = int(head[1])
        if not valid:
            print('invalid lattice', m, v)
            failures += 1
            continue
        s = (float(head[2]), float(head[3]))
        e1 = (float(head[4]), float(head[5]))
        e2 = (float(head[6]), float(head[7]))
        c1, c2, flag = int(head[8]), int(head[9]), int(head[10])
        w, h = float(head[11]), float(head[12])
        got = {}
        for row in rows[1:]:
            got.setdefault(int(row[1]), []).append((float(row[2]), float(row[3])))
        want = model(s, e1, e2, c1, c2, flag, w, h, c, mode, g)
        checked += 1
        ok = True
        for variant in set(got) | set(want):
            a = got.get(variant, [])
            b = want.get(variant, [])
            total += len(a)
            unmatched = list(b)
            extra = []
            for p in a:
                k = next((k for k, q in enumerate(unmatched) if abs(q[0] - p[0]) < 2e-2
                          and abs(q[1] - p[1]) < 2e-2), None)
                if k is None:
                    extra.append(p)
                else:
                    unmatched.pop(k)
            missing = [p for p in unmatched if p not in near_boundary(unmatched, w, h, c, g)]
            extra = [p for p in extra if p not in near_boundary(extra, w, h, c, g)]
            if missing or extra:
                ok = False
                print('case m=%s v=%s clip=%s mode=%d g=%s variant %d: missing %s extra %s (got %d want %d)' %
                      (m, v, c, mode, g, variant, missing[:4], extra[:4], len(a), len(b)))
        if not ok:
            failures += 1
            if failures > 20:
                break
    print('%d walks, %d positions, %d failed' % (checked, total, failures))
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
