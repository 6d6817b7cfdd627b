#!/usr/bin/python3
"""Flattened curves against a python evaluation: every output point lies on the curve, and no chord
strays from the curve past the flattening tolerance."""
import math
import random
import subprocess
import sys

import numpy as np


def arc_centre(x1, y1, rx, ry, phi_deg, large, sweep, x2, y2):
    """Endpoint to centre conversion of an elliptical arc (radii enlarged when too small)."""
    if rx == ry:
        phi_deg = 0.0
    phi = math.radians(phi_deg)
    c, s = math.cos(phi), math.sin(phi)
    xp = (c * (x1 - x2) + s * (y1 - y2)) / 2
    yp = (c * (y1 - y2) - s * (x1 - x2)) / 2
    lam = xp * xp / (rx * rx) + yp * yp / (ry * ry)
    if lam > 1:
        rx *= math.sqrt(lam)
        ry *= math.sqrt(lam)
    num = rx * rx * ry * ry - rx * rx * yp * yp - ry * ry * xp * xp
    den = rx * rx * yp * yp + ry * ry * xp * xp
    k = math.sqrt(abs(num / den)) if den else 0.0
    if large == sweep:
        k = -k
    cxp, cyp = k * rx * yp / ry, -k * ry * xp / rx
    return c * cxp - s * cyp + (x1 + x2) / 2, s * cxp + c * cyp + (y1 + y2) / 2, rx, ry, phi


def ellipse_residual(p, e):
    cx, cy, rx, ry, phi = e
    dx, dy = p[0] - cx, p[1] - cy
    c, s = math.cos(phi), math.sin(phi)
    u, v = (c * dx + s * dy) / rx, (-s * dx + c * dy) / ry
    # Distance from the ellipse, roughly: radial error scaled back to user units.
    return abs(math.hypot(u, v) - 1) * min(rx, ry)


def bezier(ctrl, t):
    n = len(ctrl) - 1
    pts = np.array(ctrl, dtype=float)
    for r in range(n):
        pts = (1 - t)[:, None, None] * pts[:, :-1] + t[:, None, None] * pts[:, 1:] if pts.ndim == 3 else \
            (1 - t[:, None]) * pts[:-1] + t[:, None] * pts[1:]
    return pts


def bezier_points(ctrl, ts):
    ctrl = np.array(ctrl, dtype=float)
    out = []
    for t in ts:
        p = ctrl.copy()
        while len(p) > 1:
            p = (1 - t) * p[:-1] + t * p[1:]
        out.append(p[0])
    return np.array(out)


def seg_distance(p, a, b):
    ab = b - a
    l2 = float(ab @ ab)
    if l2 == 0:
        return np.linalg.norm(p - a, axis=-1)
    t = np.clip(((p - a) @ ab) / l2, 0, 1)
    return np.linalg.norm(p - (a + t[:, None] * ab), axis=-1)


def main():
    tool = sys.argv[1]
    rnd = random.Random(11)
    lines, specs = [], []
    for _ in range(40):
        x0, y0, x1, y1 = [rnd.uniform(0, 400) for _ in range(4)]
        rx, ry = rnd.uniform(5, 300), rnd.uniform(5, 300)
        if rnd.random() < 0.2:
            rx, ry = rnd.uniform(1, 5), rnd.uniform(1, 5)  # too small: enlarged
        a = rnd.uniform(-400, 400)
        large, sweep = rnd.randrange(2), rnd.randrange(2)
        scale, density = rnd.choice([1, 3.125, 6.25]), rnd.choice([1, 3, 12])
        lines.append('arc %r %r %r %r %r %d %d %r %r %r %d' % (x0, y0, rx, ry, a, large, sweep, x1, y1, scale, density))
        specs.append(('arc', (x0, y0, rx, ry, a, large, sweep, x1, y1), scale, density))
    for _ in range(40):
        cubic = rnd.random() < 0.6
        pts = [(rnd.uniform(0, 400), rnd.uniform(0, 400)) for _ in range(4 if cubic else 3)]
        scale, density = rnd.choice([1, 3.125, 6.25]), rnd.choice([1, 3, 12])
        lines.append(('cubic ' if cubic else 'quad ') + ' '.join('%r %r' % p for p in pts) + ' %r %d' % (scale, density))
        specs.append(('cubic' if cubic else 'quad', pts, scale, density))
    r = subprocess.run([tool, 'flatten'], input=('\n'.join(lines) + '\n').encode(), capture_output=True, check=True)
    failures = 0
    for spec, out in zip(specs, r.stdout.decode().splitlines()):
        kind, args, scale, density = spec
        f = out.split()
        pts = np.array([[float(v) for v in q.split(',')] for q in f[1:]])
        first, last = (args[0:2], args[7:9]) if kind == 'arc' else (args[0], args[-1])
        if int(f[0]) != len(pts) or len(pts) < 2 or np.abs(pts[0] - first).max() > 1e-4 or \
                np.abs(pts[-1] - last).max() > 1e-4:
            failures += 1
            print('FAIL', kind, args, 'ends', pts[0], pts[-1])
            continue
        if kind == 'arc':
            x0, y0, rx, ry, a, large, sweep, x1, y1 = args
            e = arc_centre(x0, y0, rx, ry, a, large, sweep, x1, y1)
            on = max(ellipse_residual(p, e) for p in pts)
            # The tolerance in user units: a quarter of the density, in device pixels.
            tol = density * 0.25 / scale
            cx, cy, erx, ery, phi = e
            # Dense samples of the arc between consecutive output points measure each chord's stray.
            worst = 0.0
            for p, q in zip(pts[:-1], pts[1:]):
                ang = [math.atan2(*(lambda d: ((-math.sin(phi) * d[0] + math.cos(phi) * d[1]) / ery,
                                             (math.cos(phi) * d[0] + math.sin(phi) * d[1]) / erx))(v - (cx, cy)))
                       for v in (p, q)]
                t0, t1 = ang
                if sweep:
                    while t1 < t0:
                        t1 += 2 * math.pi
                else:
                    while t1 > t0:
                        t1 -= 2 * math.pi
                ts = np.linspace(t0, t1, 64)
                xs = np.cos(ts) * erx * math.cos(phi) - np.sin(ts) * ery * math.sin(phi) + cx
                ys = np.sin(ts) * ery * math.cos(phi) + np.cos(ts) * erx * math.sin(phi) + cy
                worst = max(worst, float(seg_distance(np.stack([xs, ys], 1), p, q).max()))
            ok = on < 1e-3 * max(erx, ery, 1) and worst <= tol * 1.01 + 1e-4
        else:
            ctrl = np.array(args, dtype=float)
            if kind == 'quad':
                q0, q1, q2 = ctrl
                ctrl = np.array([q0, q0 + (q1 - q0) * 2 / 3, q2 + (q1 - q2) * 2 / 3, q2])
            ts = np.linspace(0, 1, 4001)
            curve = bezier_points(ctrl, ts)
            d_on = []
            for p in pts:
                # The nearest sample, then a finer search around it.
                i = int(np.argmin(np.linalg.norm(curve - p, axis=1)))
                local = bezier_points(ctrl, np.linspace(ts[max(i - 1, 0)], ts[min(i + 1, len(ts) - 1)], 2001))
                d_on.append(float(np.min(np.linalg.norm(local - p, axis=1))))
            on = max(d_on)
            fx = max(abs(3 * ctrl[1][0] - 2 * ctrl[0][0] - ctrl[3][0]), abs(3 * ctrl[2][0] - ctrl[0][0] - 2 * ctrl[3][0]))
            fy = max(abs(3 * ctrl[1][1] - 2 * ctrl[0][1] - ctrl[3][1]), abs(3 * ctrl[2][1] - ctrl[0][1] - 2 * ctrl[3][1]))
            T = max(1.5, min(1.5 * density, (fx + fy) * scale / 2))
            tol = T / 4 * math.sqrt(2) / scale  # a piece's flatness sum below T bounds its stray per axis by T / 4
            # Each chord against the curve between its end points' parameters.
            idx = [int(np.argmin(np.linalg.norm(curve - p, axis=1))) for p in pts]
            worst = 0.0
            for k in range(len(pts) - 1):
                seg = curve[min(idx[k], idx[k + 1]):max(idx[k], idx[k + 1]) + 1]
                worst = max(worst, float(seg_distance(seg, pts[k], pts[k + 1]).max()))
            ok = on < 2e-3 and worst <= tol * 1.01 + 1e-3
        if not ok:
            failures += 1
            print('FAIL', kind, args, 'scale', scale, 'density', density, 'points', len(pts), 'on', on,
                  'stray', worst, 'tolerance', tol)
    print('%d curves, %d failures' % (len(specs), failures))
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
