#!/usr/bin/python3
"""Where the scale, poster, mirror and binding-shift stages put a page's content, computed here from the
stages' formulas and compared with mutool's renders of the dumped sides (numpy). Prints "ok", or one line
per mismatch.

  geometry_model.py scale [PNG OPTION ALIGN RES SX SY OFFX OFFY MW MH L T R B]...
      PNG: the scaled side at 96 dpi; the source page is 816 x 1056, filled over its whole media.
      OPTION: the PageScaling code (1-7); ALIGN: the ScaleOffsetAlignment code (0-8); RES: PageResolution
      (0: none); SX, SY: percent; OFFX, OFFY: microns; MW, MH: the ticket's media (1/96 inch);
      L T R B: the unprintable margins.
  geometry_model.py poster SOURCE N DPI L T R B TILE...
      SOURCE: the source side drawn at N x DPI; TILE: the N x N tiles at DPI, in order. The content's
      edges and the margins are whole device pixels at both resolutions; the printable area A is
      L, T to 816 - R, 1056 - B.
  geometry_model.py mirror SOURCE AXIS SIDE               (AXIS: width or height; same resolution)
  geometry_model.py shift SOURCE DPI GUTTER L T R B SIDE...  (BindLeft; SIDE: front:PNG or back:PNG)
"""
import math
import sys

import numpy as np
from PIL import Image

PAGE_W, PAGE_H = 816.0, 1056.0


def load(path):
    return np.asarray(Image.open(path).convert('RGB')).astype(np.int16)


def snap(r, dpi_x, dpi_y):
    left, top, right, bottom = r
    if left >= right or top >= bottom:
        return (3.4028235e38, 3.4028235e38, -3.4028235e38, -3.4028235e38)
    fx, fy = dpi_x / 96.0, dpi_y / 96.0
    return (math.floor(left * fx + 0.5) / fx, math.floor(top * fy + 0.5) / fy,
            math.floor(right * fx + 0.5) / fx, math.floor(bottom * fy + 0.5) / fy)


def scale_box(option, align, res, sx_pct, sy_pct, offx, offy, mw, mh, margins):
    """The content's box on the side: the page's media mapped by the stage's matrix, within the side."""
    l, t, r, b = margins
    R = (l, t, mw - r, mh - b)
    dpi = res if res > 0 else 96.0
    R = snap(R, dpi, dpi)
    if res > 0:
        d = 96.0 / dpi
        R = (R[0] + d, R[1] + d, R[2] - d, R[3] - d)
    rw, rh = R[2] - R[0], R[3] - R[1]
    if option in (3, 4, 7):
        # bleed and content boxes are the page's media; the page's own printable area for 7
        Q = (l, t, PAGE_W - r, PAGE_H - b) if option == 7 else (0.0, 0.0, PAGE_W, PAGE_H)
        Q = snap(Q, dpi, dpi)
        qw, qh = Q[2] - Q[0], Q[3] - Q[1]
        k = min(rh / qh, rw / qw)
        sx = sy = k
        ox, oy = -Q[0] * k, -Q[1] * k
        W, H = qw * k, qh * k
    elif option == 5:
        k = min(rh / PAGE_H, rw / PAGE_W)
        sx = sy = k
        ox = oy = 0.0
        W, H = PAGE_W * k, PAGE_H * k
    elif option == 6:
        k = min(mh / PAGE_H, mw / PAGE_W)
        sx = sy = k
        ox = oy = 0.0
        W, H = PAGE_W * k, PAGE_H * k
        R = (0.0, 0.0, mw, mh)
        rw, rh = mw, mh
    else:
        sx, sy = sx_pct * 0.01, sy_pct * 0.01
        W, H = rw * sx, rh * sy
        ox = -R[0] * sx + offx * 96.0 / 25400.0
        oy = -R[1] * sy + offy * 96.0 / 25400.0
    fx, fy = rw - W, rh - H
    ch = math.ceil(R[3]) - math.floor(R[1])
    add = {0: (fx / 2, fy), 1: (0, ch - H), 2: (fx, fy), 3: (fx / 2, fy / 2), 4: (0, (ch - H) / 2),
           5: (fx, fy / 2), 6: (fx / 2, 0), 7: (0, 0), 8: (fx, 0)}[align]
    ox += add[0]
    oy += add[1]
    if option != 6:
        ox += R[0]
        oy += R[1]
    box = (ox, oy, ox + PAGE_W * sx, oy + PAGE_H * sy)
    return (max(box[0], 0.0), max(box[1], 0.0), min(box[2], mw), min(box[3], mh))


def inked_box(image):
    ink = np.any(image < 250, axis=2)
    ys, xs = np.nonzero(ink)
    if len(xs) == 0:
        return None
    return (xs.min(), ys.min(), xs.max() + 1, ys.max() + 1)


def check_scale(args):
    problems = []
    for i in range(0, len(args), 14):
        problems += ['%s: %s' % (args[i], p) for p in check_scale_one(args[i:i + 14])]
    return problems


def check_scale_one(args):
    png = args[0]
    option, align, res = int(args[1]), int(args[2]), float(args[3])
    sx, sy, offx, offy = (float(a) for a in args[4:8])
    mw, mh = float(args[8]), float(args[9])
    margins = tuple(float(a) for a in args[10:14])
    image = load(png)
    problems = []
    if abs(image.shape[1] - mw) > 1 or abs(image.shape[0] - mh) > 1:
        problems.append('side is %dx%d, media %.2fx%.2f' % (image.shape[1], image.shape[0], mw, mh))
    want = scale_box(option, align, res, sx, sy, offx, offy, mw, mh, margins)
    got = inked_box(image)
    if got is None:
        problems.append('nothing drawn, expected %s' % (want,))
    elif any(abs(g - w) > 1.0 for g, w in zip(got, want)):
        problems.append('box %s, model %s' % (got, tuple(round(w, 2) for w in want)))
    return problems


def differing(a, b):
    """Pixels whose colours differ by more than anti-aliasing does."""
    return int(np.count_nonzero(np.abs(a - b).max(axis=2) > 48))


def check_poster(args):
    source = load(args[0])
    n, f = int(args[1]), float(args[2]) / 96.0
    l, t, r, b = (float(a) for a in args[3:7])
    tiles = args[7:]
    problems = []
    if len(tiles) != n * n:
        return ['%d tiles, expected %d' % (len(tiles), n * n)]
    # The printable area A and its covered size in whole units (CW, CH), in device pixels.
    cw, ch = math.ceil(PAGE_W - r) - math.floor(l), math.ceil(PAGE_H - b) - math.floor(t)
    ax, ay, w, h = int(l * f), int(t * f), int(cw * f), int(ch * f)
    # The clip is A in the page's own space: only the source within A is enlarged.
    masked = np.full_like(source, 255)
    masked[int(n * t * f):int(n * t * f) + n * h, int(n * l * f):int(n * l * f) + n * w] = \
        source[int(n * t * f):int(n * t * f) + n * h, int(n * l * f):int(n * l * f) + n * w]
    for i, path in enumerate(tiles):
        row, col = divmod(i, n)
        tile = load(path)
        # Tile (row, col) shows the source's share of A from A.left + col * CW / N, N times enlarged, on
        # A; around A, what lies next to that share (white beyond the source's A).
        sx0, sy0 = int((n * l + cw * col) * f) - ax, int((n * t + ch * row) * f) - ay
        want = np.full_like(tile, 255)
        x0, y0 = max(sx0, 0), max(sy0, 0)
        x1, y1 = min(sx0 + tile.shape[1], masked.shape[1]), min(sy0 + tile.shape[0], masked.shape[0])
        want[y0 - sy0:y1 - sy0, x0 - sx0:x1 - sx0] = masked[y0:y1, x0:x1]
        inside = differing(want[ay:ay + h, ax:ax + w], tile[ay:ay + h, ax:ax + w])
        bad = differing(want, tile)
        if inside > 0.002 * w * h or bad > 0.002 * tile.shape[0] * tile.shape[1]:
            problems.append('tile %d (%d, %d): %d pixels differ from the enlarged source, %d of them on the area' %
                            (i, row, col, bad, inside))
    return problems


def check_mirror(args):
    source, axis, side = load(args[0]), args[1], load(args[2])
    want = source[:, ::-1] if axis == 'width' else source[::-1, :]
    if want.shape != side.shape:
        return ['side %s, source %s' % (side.shape, want.shape)]
    bad = differing(want, side)
    return [] if bad <= 0.001 * want.shape[0] * want.shape[1] else ['%d pixels differ from the flipped source' % bad]


def check_shift(args):
    source = load(args[0])
    f = float(args[1]) / 96.0
    g = int(round(float(args[2]) * 96.0 / 25400.0 * f))
    l, t, r, b = (int(float(a) * f) for a in args[3:7])
    width, height = source.shape[1], source.shape[0]
    problems = []
    for spec in args[7:]:
        kind, path = spec.split(':', 1)
        side = load(path)
        # BindLeft: a front's content moves right by the gutter and shows right of the bound edge; a
        # back's moves left and shows left of its mirrored gutter.
        dx = g if kind == 'front' else -g
        x0, x1 = (l + g, width - r) if kind == 'front' else (l, width - r - g)
        want = np.full_like(source, 255)
        want[t:height - b, x0:x1] = source[t:height - b, x0 - dx:x1 - dx]
        if want.shape != side.shape:
            problems.append('%s: side %s, source %s' % (path, side.shape, want.shape))
            continue
        bad = differing(want, side)
        if bad > 0.001 * width * height:
            problems.append('%s %s: %d pixels differ from the source moved by %d' % (kind, path, bad, dx))
    return problems


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    problems = {'scale': check_scale, 'poster': check_poster, 'mirror': check_mirror, 'shift': check_shift}[mode](args)
    print('\n'.join(problems) if problems else 'ok')


if __name__ == '__main__':
    main()
