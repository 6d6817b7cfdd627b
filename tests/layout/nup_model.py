#!/usr/bin/python3
"""Where the n-up and booklet stages put each page, from the stages' tables, against mutool's renders of
the dumped sheets. Page i (from 0) is filled with colour(i) over its whole media; a cell's centre shows
its page's colour, an empty cell or a blank page white. Prints "ok" or one line per mismatch.

  nup_model.py colors N                         the first N page colours (for the C++ side)
  nup_model.py nup DPI PPS DIRECTION LANDSCAPE PNG
      one full sheet of PPS pages; DIRECTION: the PresentationDirection code (0-7); LANDSCAPE: 1 when
      the pages are landscape. Letter media, no margins, no borders (6/96 inch between cells).
  nup_model.py booklet DPI PAGES SIGNATURE JAPANESE PNG...
      the sides of a booklet of PAGES pages; SIGNATURE: SignaturePages, or -1 for none; JAPANESE: 1
      for JapaneseBooklet. The default gutter (800 microns) lies between the two cells.
"""
import sys

import numpy as np
from PIL import Image

MEDIA_W, MEDIA_H = 816.0, 1056.0
# pages per sheet: (turned, landscape rows x columns, portrait rows x columns)
GRIDS = {2: (True, (1, 2), (2, 1)), 4: (False, (2, 2), (2, 2)), 6: (True, (2, 3), (3, 2)),
         8: (True, (2, 4), (4, 2)), 9: (False, (3, 3), (3, 3)), 12: (True, (3, 4), (4, 3)),
         16: (False, (4, 4), (4, 4)), 25: (False, (5, 5), (5, 5)), 32: (True, (4, 8), (8, 4))}


def color(i):
    return ((40 + 71 * i) % 256, (200 + 113 * i) % 256, (90 + 37 * i) % 256)


def order(direction, rows, columns):
    """(column, row) of the k-th page placed, by PresentationDirection."""
    cols_lr, cols_rl = list(range(columns)), list(range(columns - 1, -1, -1))
    rows_tb, rows_bt = list(range(rows)), list(range(rows - 1, -1, -1))
    by_rows = {0: (rows_tb, cols_lr), 2: (rows_tb, cols_rl), 4: (rows_bt, cols_lr), 6: (rows_bt, cols_rl)}
    by_columns = {1: (cols_lr, rows_tb), 3: (cols_rl, rows_tb), 5: (cols_lr, rows_bt), 7: (cols_rl, rows_bt)}
    if direction in by_columns:
        outer, inner = by_columns[direction]
        return [(c, r) for c in outer for r in inner]
    outer, inner = by_rows.get(direction, by_rows[0])
    return [(c, r) for r in outer for c in inner]


def cell_centres(rows, columns, sheet_w, sheet_h, gap_x, gap_y):
    cw = (sheet_w - (columns - 1) * gap_x) / columns
    ch = (sheet_h - (rows - 1) * gap_y) / rows
    return lambda c, r: ((gap_x + cw) * c + cw / 2, (gap_y + ch) * r + ch / 2)


def sample(image, x, y, dpi):
    px, py = int(x * dpi / 96.0), int(y * dpi / 96.0)
    return tuple(int(v) for v in image[py, px])


def name(rgb, count):
    for i in range(count):
        if color(i) == rgb:
            return str(i + 1)
    return 'blank' if rgb == (255, 255, 255) else str(rgb)


def check_nup(args):
    dpi, pps, direction, landscape, png = float(args[0]), int(args[1]), int(args[2]), args[3] == '1', args[4]
    turned, land_grid, port_grid = GRIDS[pps]
    sheet_landscape = landscape != turned
    rows, columns = land_grid if sheet_landscape else port_grid
    sheet_w, sheet_h = (MEDIA_H, MEDIA_W) if sheet_landscape else (MEDIA_W, MEDIA_H)
    image = np.asarray(Image.open(png).convert('RGB'))
    problems = []
    want_shape = (round(sheet_h * dpi / 96.0), round(sheet_w * dpi / 96.0))
    if abs(image.shape[0] - want_shape[0]) > 1 or abs(image.shape[1] - want_shape[1]) > 1:
        return ['sheet %dx%d, model %dx%d' % (image.shape[1], image.shape[0], want_shape[1], want_shape[0])]
    centre = cell_centres(rows, columns, sheet_w, sheet_h, 6.0, 6.0)
    for k, (c, r) in enumerate(order(direction, rows, columns)):
        got = name(sample(image, *centre(c, r), dpi), pps)
        if got != str(k + 1):
            problems.append('cell (%d, %d): page %s, model page %d' % (c, r, got, k + 1))
    return problems


def booklet_sides(pages, signature, japanese):
    padded = (pages + 3) // 4 * 4
    s = (signature + 3) & ~3 if signature >= 0 else 0
    if s == 0:
        s = padded
    sides = []
    for e in range(0, padded, s):
        b = min(s, padded - e)
        for g in range(0, b // 2, 2):
            front = (e + b - g - 1, e + g)
            back = (e + g + 1, e + b - g - 2)
            if japanese:
                front, back = front[::-1], back[::-1]
            sides += [front, back]
    return [tuple(str(i + 1) if i < pages else 'blank' for i in side) for side in sides]


def check_booklet(args):
    dpi, pages, signature, japanese = float(args[0]), int(args[1]), int(args[2]), args[3] == '1'
    pngs = args[4:]
    want = booklet_sides(pages, signature, japanese)
    if len(pngs) != len(want):
        return ['%d sides, model %d' % (len(pngs), len(want))]
    gutter = 800 * 96.0 / 25400.0
    centre = cell_centres(1, 2, MEDIA_H, MEDIA_W, gutter, gutter)
    problems = []
    for i, (png, side) in enumerate(zip(pngs, want)):
        image = np.asarray(Image.open(png).convert('RGB'))
        if image.shape[1] <= image.shape[0]:
            problems.append('side %d is not landscape' % (i + 1))
            continue
        got = tuple(name(sample(image, *centre(c, 0), dpi), pages) for c in (0, 1))
        if got != side:
            problems.append('side %d: [%s | %s], model [%s | %s]' % ((i + 1,) + got + side))
    return problems


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == 'colors':
        print(' '.join('#%02X%02X%02X' % color(i) for i in range(int(args[0]))))
        return
    problems = {'nup': check_nup, 'booklet': check_booklet}[mode](args)
    print('\n'.join(problems) if problems else 'ok')


if __name__ == '__main__':
    main()
