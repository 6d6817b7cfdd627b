#!/usr/bin/python3
"""makeDeviceMatrix over orientations, feeds, sides, bindings, rotate-180 and mirror flags against the same
steps run in double precision here; every page corner must land within 1e-4 px."""
import itertools
import math
import subprocess
import sys

TOOL = sys.argv[1]
EPS = 1.1920929e-7


def ident():
    return [1.0, 0.0, 0.0, 1.0, 0.0, 0.0]


def scale(m, sx, sy):
    return [m[0] * sx, m[1] * sy, m[2] * sx, m[3] * sy, m[4] * sx, m[5] * sy]


def translate(m, tx, ty):
    return [m[0], m[1], m[2], m[3], m[4] + tx, m[5] + ty]


def rotate(m, a):
    if abs(a - 90) < EPS:
        c, s = 0.0, 1.0
    elif abs(a - 180) < EPS:
        c, s = -1.0, 0.0
    elif abs(a - 270) < EPS:
        c, s = 0.0, -1.0
    else:
        c, s = math.cos(math.radians(a)), math.sin(math.radians(a))
    m11, m12, m21, m22, dx, dy = m
    return [m11 * c - m12 * s, m12 * c + m11 * s, m21 * c - m22 * s, m22 * c + m21 * s, dx * c - dy * s, dy * c + dx * s]


def device(xres, yres, W, H, binding, feed, mirror, r180, back_rot, w, h, o, pr180, front):
    m = ident()
    if o in (1, 3):
        w, h = h, w
    wt, ht = int(w * 10.416667), int(h * 10.416667)
    straight = (wt > ht and feed == 1) or (wt < ht and feed == 0) or (wt == ht and feed in (0, 1))
    if straight:
        m = scale(m, xres / 96.0, yres / 96.0)
    else:
        m = scale(m, yres / 96.0, xres / 96.0)
        m = rotate(m, 270)
        if H:
            m = translate(m, 0, H)
    back = not front and back_rot
    tumble = not front and ((binding == 1 and feed == 0) or (binding == 2 and feed == 1))
    reversed_ = o in (2, 3)
    if bool(r180) ^ bool(pr180) ^ reversed_ ^ tumble ^ back:
        m = rotate(m, 180)
        if W or H:
            m = translate(m, W, H)
    if mirror:
        m = scale(m, -1, 1)
        if W:
            m = translate(m, W, 0)
    return m


def apply(m, x, y):
    return x * m[0] + y * m[2] + m[4], x * m[1] + y * m[3] + m[5]


def main():
    cases = []
    for (xres, yres), (w, h), o, feed, front, binding, r180, pr180, mirror, back_rot in itertools.product(
        [(600, 600), (300, 600), (1200, 600)], [(816, 1056), (1056, 816), (793.7, 793.7)], range(4), (0, 1), (0, 1),
        (0, 1, 2), (0, 1), (0, 1), (0, 1), (0, 1)
    ):
        W = int(round((w if o in (0, 2) else h) * xres / 96))
        H = int(round((h if o in (0, 2) else w) * yres / 96))
        cases.append((xres, yres, W, H, binding, feed, mirror, r180, back_rot, w, h, o, pr180, front))
    cases.append((600, 600, 0, 0, 0, 0, 0, 0, 0, 816, 1056, 0, 0, 1))
    text = "\n".join(" ".join(str(v) for v in c) for c in cases) + "\n"
    out = subprocess.run([TOOL, "device"], input=text, capture_output=True, text=True, check=True).stdout.splitlines()
    assert len(out) == len(cases)
    bad = 0
    for c, line in zip(cases, out):
        got = [float(v) for v in line.split()]
        want = device(*c)
        w, h = c[9], c[10]
        for x, y in ((0, 0), (w, 0), (0, h), (w, h), (w / 3, h / 7)):
            gx, gy = apply(got, x, y)
            wx, wy = apply(want, x, y)
            if abs(gx - wx) > 1e-4 or abs(gy - wy) > 1e-4:
                bad += 1
                if bad < 10:
                    print("case", c, "point", (x, y), "got", (gx, gy), "want", (wx, wy))
    # Letter at 600 dpi, portrait, feed 0, no flags: a plain scale by 6.25.
    assert out[-1].split() == ["6.25", "0", "0", "6.25", "0", "0"], out[-1]
    if bad:
        print(bad, "mismatches")
        sys.exit(1)
    print(len(cases), "device matrices agree")


main()
