#!/usr/bin/python3
"""Checks the reader's glyphs of a font whose only map is a (3, 3) subtable against FreeType's raw codes:
every BMP code unit maps to the glyph FreeType gives the code of its GBK bytes (python's codec, first byte
high), and units without such a code map to nothing. Prints the differences, at most 20.

usage: gbk_join.py OURS.txt FREETYPE.txt"""
import sys


def maps(path):
    out = {}
    for line in open(path):
        if line.startswith('map '):
            _, code, glyph = line.split()
            out[int(code)] = int(glyph)
    return out


ours, freetype = maps(sys.argv[1]), maps(sys.argv[2])
bad = 0
for unit in range(0x10000):
    if 0xD800 <= unit < 0xE000:
        continue
    try:
        b = chr(unit).encode('gbk')
    except UnicodeEncodeError:
        want = 0
    else:
        want = freetype.get(b[0] << 8 | b[1] if len(b) == 2 else b[0], 0)
    got = ours.get(unit, 0)
    if got != want:
        bad += 1
        if bad <= 20:
            print('U+%04X: ours %d, FreeType %d' % (unit, got, want))
print('mismatches %d of %d mapped' % (bad, len(ours)))
sys.exit(1 if bad else 0)
