#!/usr/bin/python3
"""Draws a contact sheet of glyph bitmaps: for each size, a row of the engine's glyphs (glyph_dump)
above the same glyphs from FreeType (ft_mono), pixels magnified, into one PNG; prints each size's ink
overlap (pixels inked by both / pixels inked by either, glyph origins aligned).

usage: contact_sheet.py GLYPH_DUMP FT_MONO FONT OUT.png [FIRST COUNT]"""
import subprocess
import sys

from PIL import Image, ImageDraw

dump, ft, font, out = sys.argv[1:5]
first, count = (sys.argv[5], sys.argv[6]) if len(sys.argv) > 6 else ('36', '26')
SIZES = (8, 12, 17, 24, 33, 48)
SCALE = 3


def glyphs(cmd):
    lines = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.split('\n')
    result = []
    for line in lines:
        f = line.split()
        if len(f) < 8:
            continue
        left, top, width, rows = map(int, f[3:7])
        bits = [] if f[7] == '-' else [bytes.fromhex(r) for r in f[7].split('/')]
        result.append((int(f[2]) // 64, left, top, width, rows, bits))
    return result


def ink(g):
    adv, left, top, w, rows, bits = g
    return {(left + c, r - top) for r in range(rows) for c in range(w) if bits and bits[r][c >> 3] & (0x80 >> (c & 7))}


bands = []
for ppem in SIZES:
    ours = glyphs([dump, font, str(ppem), first, count])
    theirs = glyphs([ft, font, str(ppem), '1', first, count])
    bands.append((ppem, ours, theirs))
    both = either = 0
    for a, b in zip(ours, theirs):
        ia, ib = ink(a), ink(b)
        both += len(ia & ib)
        either += len(ia | ib)
    print('ppem %d: ink overlap %.3f' % (ppem, both / either if either else 1.0))
width = max(sum(max(g[0], g[3]) + 2 for g in b[1]) for b in bands) * SCALE + 20
height = sum(2 * (b[0] * 2 + 8) for b in bands) * SCALE
sheet = Image.new('L', (width, height), 255)
draw = ImageDraw.Draw(sheet)
y = 0
for ppem, ours, theirs in bands:
    line = ppem * 2 + 8
    for row, gl in ((0, ours), (1, theirs)):
        x = 10
        base = y + (row * line + int(ppem * 1.4)) * SCALE
        for adv, left, top, w, rows, bits in gl:
            for r in range(rows):
                for c in range(w):
                    if bits and bits[r][c >> 3] & (0x80 >> (c & 7)):
                        px, py = x + (left + c) * SCALE, base + (r - top) * SCALE
                        draw.rectangle([px, py, px + SCALE - 1, py + SCALE - 1], fill=0 if row == 0 else 80)
            x += (max(adv, w) + 2) * SCALE
    y += 2 * line * SCALE
sheet.save(out)
