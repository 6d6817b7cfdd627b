#!/usr/bin/python3
"""Linear gradient bands against a numpy model of the gradient.

usage: gradient_band_oracle_test.py MARKUP_TOOL

For horizontal, vertical, diagonal and transformed gradients under Pad, Reflect and Repeat, in sRGB and
scRGB interpolation, every band the replacement builds must carry the model's colour at the band's
starting position: the least gradient parameter over its polygon. The model sorts the stops (equal
offsets in document order, the first and last of runs of three or more), converts them into the
interpolation space (8-bit sRGB, or scRGB in 1/8192 steps), rebuilds them to run from 0 to 1,
applies the spread method and interpolates. Colours may differ by one step of their encoding; at a
discontinuity of the gradient (a wrap of Repeat, a hard stop) either side's colour is accepted.
"""
import subprocess
import sys

import numpy as np

TOOL = sys.argv[1]


def srgb_to_linear(v):
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def linear_to_srgb(v):
    v = np.clip(v, 0, 1)
    return np.where(v <= 0.0031308, 12.92 * v, 1.055 * v ** (1 / 2.4) - 0.055)


def parse_color(text):
    a, r, g, b = (int(text[i:i + 2], 16) for i in (1, 3, 5, 7))
    return np.array([r, g, b], dtype=float) / 255.0, a / 255.0


class Model:
    def __init__(self, spread, interp, stops):
        self.spread = spread
        self.sc = interp == 'ScRgbLinearInterpolation'
        s = sorted(((float(o), i, c) for i, (o, c) in enumerate(stops)), key=lambda x: (x[0], x[1]))
        kept = []
        i = 0
        while i < len(s):
            j = i
            while j + 1 < len(s) and s[j + 1][0] == s[i][0]:
                j += 1
            kept.append(s[i])
            if j > i:
                kept.append(s[j])
            i = j + 1
        conv = []
        for off, _, c in kept:
            rgb, a = parse_color(c)
            if self.sc:
                v = np.floor(srgb_to_linear(rgb) * 8192 + 0.5) + 4096
            else:
                v = np.floor(rgb * 255 + 0.5)
            conv.append((off, v, a))
        out = []
        n = len(conv)
        k = 0
        while k < n and conv[k][0] < 0:
            k += 1

        def at(a, b, t):
            d = b[0] - a[0]
            u = (t - a[0]) / d if d else 0.0
            return (t, a[1] + np.trunc((b[1] - a[1]) * u), a[2] + (b[2] - a[2]) * u)

        if k == n:
            out = [(0.0, conv[-1][1], conv[-1][2]), (1.0, conv[-1][1], conv[-1][2])]
        else:
            if conv[k][0] == 0:
                out.append(conv[k])
                k += 1
            elif k > 0:
                out.append(at(conv[k - 1], conv[k], 0.0))
            else:
                out.append((0.0, conv[k][1], conv[k][2]))
            while k < n and conv[k][0] <= 1:
                out.append(conv[k])
                k += 1
            if out[-1][0] != 1:
                if k < n:
                    e = at(conv[k - 1], conv[k], 1.0) if k > 0 else conv[k]
                    out.append((1.0, e[1], e[2]))
                else:
                    out.append((1.0, out[-1][1], out[-1][2]))
        self.stops = out

    def color(self, t):
        s = self.stops
        if self.spread == 'Pad':
            if t < 0:
                return s[0][1], s[0][2]
            if t >= 1:
                return s[-1][1], s[-1][2]
        elif self.spread == 'Repeat':
            t = t - np.floor(t)
        else:
            t = abs(t)
            f = np.floor(t)
            t = t - f if f % 2 == 0 else f + 1 - t
        i = 2 if (s[1][0] == 0 and len(s) > 2) else 1
        while i < len(s) and t > s[i][0]:
            i += 1
        a, b = s[i - 1], s[i]
        d = b[0] - a[0]
        u = (t - a[0]) / d if d else 0.0
        return a[1] + np.trunc((b[1] - a[1]) * u), a[2] + (b[2] - a[2]) * u

    def display(self, v):
        """The band's channels as the tool prints them (0 to 1)."""
        return (v - 4096) / 8192.0 if self.sc else v / 255.0


STOPS = [
    [('0', '#FF000000'), ('1', '#FFFFFFFF')],
    [('0', '#FF000000'), ('0.35', '#FFFF8040'), ('0.35', '#FF2040A0'), ('1', '#80FFFFFF')],
    [('0.7', '#FF00FF00'), ('0.2', '#FFFF0000'), ('0.5', '#FF0000FF'), ('0.5', '#FF000000'), ('0.5', '#FFFFFF00')],
    [('-0.5', '#FF000000'), ('1.5', '#FFFFFFFF')],
]
AXES = [
    (10, 20, 150, 20, (1, 0, 0, 1, 0, 0)),
    (0, 10, 0, 90, (1, 0, 0, 1, 0, 0)),
    (20, 10, 60, 70, (1, 0, 0, 1, 0, 0)),
    (120, 80, 60, 30, (1, 0, 0, 1, 0, 0)),
    (0, 0, 40, 0, (0.8, 0.6, -0.6, 0.8, 30, 10)),
    (0, 0, 30, 0, (1, 0, 0.7, 1, 5, 0)),
]


def main():
    lines, meta = [], []
    for spread in ('Pad', 'Reflect', 'Repeat'):
        for interp in ('SRgbLinearInterpolation', 'ScRgbLinearInterpolation'):
            for stops in STOPS:
                for sx, sy, ex, ey, m in AXES:
                    stop_text = ' '.join('%s %s' % s for s in stops)
                    lines.append('%s %s %g %g %g %g %s 160 100 %s' % (spread, interp, sx, sy, ex, ey,
                                                                     ' '.join('%g' % v for v in m), stop_text))
                    meta.append((spread, interp, stops, (sx, sy, ex, ey), m))
    r = subprocess.run([TOOL, 'bands'], input='\n'.join(lines) + '\n', stdout=subprocess.PIPE, text=True)
    if r.returncode:
        sys.exit('markup_tool bands failed')
    blocks = r.stdout.split('E\n')
    failures = bands = 0
    for (spread, interp, stops, axis, m), block in zip(meta, blocks):
        model = Model(spread, interp, stops)
        a11, a12, a21, a22, dx, dy = m
        M = np.array([[a11, a12, 0], [a21, a22, 0], [dx, dy, 1]])
        Mi = np.linalg.inv(M)
        sx, sy, ex, ey = axis
        ax, ay = ex - sx, ey - sy
        l2 = ax * ax + ay * ay
        ok = True
        for row in block.strip().split('\n'):
            f = row.split()
            if not f or f[0] != 'B':
                continue
            bands += 1
            got = np.array([float(v) for v in f[1:4]])
            alpha = float(f[4])
            n = int(f[5])
            pts = np.array([float(v) for v in f[6:6 + 2 * n]]).reshape(n, 2)
            p = np.hstack([pts, np.ones((n, 1))]) @ Mi
            t = ((p[:, 0] - sx) * ax + (p[:, 1] - sy) * ay) / l2
            t0 = float(t.min())
            step = 1 / 8192.0 if model.sc else 1 / 255.0
            good = False
            near = [t0 + s * e for e in (1e-6, 1e-5, 1e-4) for s in (-1, 1)]
            for tt in [t0] + near + list(t0 + np.linspace(-1e-3, 1e-3, 41)):
                v, a = model.color(tt)
                if np.all(np.abs(model.display(v) - got) <= step + 1e-6) and abs(a - alpha) <= 1 / 255.0 + 1e-6:
                    good = True
                    break
            if not good:
                v, a = model.color(t0)
                print('%s %s %s axis %s m %s: band at t=%.5f is %s a=%.4f, model %s a=%.4f' %
                      (spread, interp, stops, axis, m, t0, got, alpha, model.display(v), a))
                ok = False
                break
        if not ok:
            failures += 1
    print('%d gradients, %d bands, %d failed' % (len(meta), bands, failures))
    sys.exit(1 if failures or not bands else 0)


if __name__ == '__main__':
    main()
