"""Independent evaluation of the strike rules over fontTools metrics.

usage: strike_ref.py FONT FACE GLYPH FRACTION TAN CASE...
CASE is name:m11,m12,m21,m22:em:style:sideways:rtl:outline
Prints per case: name advance formatWord emboldenAmount matrixXX matrixXY matrixYX matrixYY size lfHeight
lfWeight large (advance only for cases that are not sideways: "-" otherwise)."""
import math
import sys

import numpy as np
from fontTools.ttLib import TTFont

f32 = np.float32
path, face, glyph, fraction, tan = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), f32(sys.argv[4]), f32(sys.argv[5])
font = TTFont(path, fontNumber=face)
upem = font["head"].unitsPerEm
name = font.getGlyphOrder()[glyph]
advance_units = font["hmtx"][name][0]


def mul(o, t):  # o first, then t (row vectors)
    a, b, c, d = o
    m11, m12, m21, m22 = t
    return (f32(a * m11 + b * m21), f32(a * m12 + b * m22), f32(c * m11 + d * m21), f32(c * m12 + d * m22))


for case in sys.argv[6:]:
    label, m, em, style, sideways, rtl, outline = case.split(":")
    t = tuple(f32(v) for v in m.split(","))
    em, style, sideways, rtl, outline = f32(em), int(style), sideways == "1", rtl == "1", outline == "1"
    bold, italic = style in (1, 2), style in (2, 3)
    if italic:
        t = mul((f32(1), f32(0), -tan, f32(1)), t)
    if sideways:
        t = mul((f32(0), f32(-1), f32(1), f32(0)), t)
    corners = [(x * t[0] + y * t[2], x * t[1] + y * t[3]) for x in (0, em) for y in (0, em)]
    xs, ys = [c[0] for c in corners], [c[1] for c in corners]
    large = math.ceil(max(xs)) - math.floor(min(xs)) >= 1024 or math.ceil(max(ys)) - math.floor(min(ys)) >= 1024
    fmt = 0x2803 if outline else 0x2801 if large else 0x2800
    fmt |= 0x10 | 0x40
    emb = math.trunc(float(fraction) * 16383.5 + 0.5) if bold else 0
    if t == (1, 0, 0, 1):
        mat = (256, 0, 0, 256)
    else:
        mat = (math.trunc(t[0] * 256), math.trunc(-t[1] * 256), math.trunc(-t[2] * 256), math.trunc(t[3] * 256))
    adv = "-"
    if not sideways:
        a = f32(advance_units) / f32(upem) * em
        if rtl:  # right-to-left runs advance to the left
            a = -a
        if bold:
            a += (f32(-1) if rtl else f32(1)) * fraction * em
        adv = "%.6f" % a
    height = -math.trunc(float(em) * 1000 + 0.5)
    print(label, adv, fmt, emb, *mat, math.trunc(float(em) * 256), height, 700 if bold else 400, int(large))
