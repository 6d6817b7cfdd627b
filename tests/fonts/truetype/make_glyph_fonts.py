#!/usr/bin/python3
"""Writes two small TrueType fonts for the glyph loader, with their glyph data written byte by byte:
OUT/cases.ttf (simple glyphs, contours starting off the curve, composites placed by offsets and by point
matching, USE_MY_METRICS, scaled and two-by-two components, nesting) and OUT/hostile.ttf (a glyph that
refers to itself, nesting deeper than 'maxp' allows, totals over the zone, a bad point number, truncated
data, end points out of order, too many contours, point matching across a distance over 32 bits). Units
per em 768: at 12 pixels a font unit is 1/64.

usage: make_glyph_fonts.py OUT"""
import os
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables.DefaultTable import DefaultTable

ARG_WORDS, ARGS_XY, ROUND, SCALE, MORE, XY_SCALE, TWO_BY_TWO, INSTR, MY_METRICS = (
    0x1, 0x2, 0x4, 0x8, 0x20, 0x40, 0x80, 0x100, 0x200)
SQUARE = [[(0, 0, 1), (0, 384, 1), (384, 384, 1), (384, 0, 1)]]


def simple(contours, instructions=b"", ends=None):
    pts = [p for c in contours for p in c]
    xs = [p[0] for p in pts] or [0]
    ys = [p[1] for p in pts] or [0]
    out = struct.pack(">hhhhh", len(contours), min(xs), min(ys), max(xs), max(ys))
    if ends is None:
        ends, n = [], 0
        for c in contours:
            n += len(c)
            ends.append(n - 1)
    out += b"".join(struct.pack(">H", e) for e in ends)
    out += struct.pack(">H", len(instructions)) + instructions
    out += bytes(p[2] & 1 for p in pts)  # every coordinate a 16-bit delta
    x = y = 0
    for p in pts:
        out += struct.pack(">h", p[0] - x)
        x = p[0]
    for p in pts:
        out += struct.pack(">h", p[1] - y)
        y = p[1]
    return out


def f2dot14(v):
    return struct.pack(">h", int(round(v * 16384)))


def composite(components, bounds=(0, 0, 384, 384), instructions=None):
    out = struct.pack(">hhhhh", -1, *bounds)
    for i, (glyph, flags, a1, a2, xf) in enumerate(components):
        flags |= ARG_WORDS
        if i + 1 < len(components):
            flags |= MORE
        if instructions is not None and i + 1 == len(components):
            flags |= INSTR
        if xf is not None:
            flags |= {1: SCALE, 2: XY_SCALE, 4: TWO_BY_TWO}[len(xf)]
        fmt = ">hh" if flags & ARGS_XY else ">HH"
        out += struct.pack(">HH", flags, glyph) + struct.pack(fmt, a1, a2)
        for v in xf or ():
            out += f2dot14(v)
    if instructions is not None:
        out += struct.pack(">H", len(instructions)) + instructions
    return out


def write(path, glyphs, advances, maxp):
    names = [".notdef"] + ["g%d" % i for i in range(1, len(glyphs))]
    fb = FontBuilder(768, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({})
    pen = TTGlyphPen(None)
    fb.setupGlyf({n: pen.glyph() for n in names})
    fb.setupHorizontalMetrics({n: (advances[i], 0) for i, n in enumerate(names)})
    fb.setupHorizontalHeader(ascent=700, descent=-200)
    fb.setupNameTable({"familyName": "Glyph Test", "styleName": "Regular"})
    fb.setupPost()
    font = fb.font
    glyf, loca = b"", [0]
    for g in glyphs:
        glyf += g + b"\0" * (len(g) % 2)
        loca.append(len(glyf))
    # Raw tables: fontTools keeps them as written and recomputes nothing.
    font.recalcBBoxes = False
    font["head"].indexToLocFormat = 1
    t = DefaultTable("glyf")
    t.data = glyf
    font["glyf"] = t
    t = DefaultTable("loca")
    t.data = b"".join(struct.pack(">I", v) for v in loca)
    font["loca"] = t
    m = font["maxp"]
    m.numGlyphs = len(glyphs)
    limits = dict(maxPoints=8, maxContours=4, maxCompositePoints=16, maxCompositeContours=8, maxZones=2,
                  maxTwilightPoints=4, maxStorage=8, maxFunctionDefs=4, maxInstructionDefs=0, maxStackElements=32,
                  maxSizeOfInstructions=64, maxComponentElements=4, maxComponentDepth=3)
    limits.update(maxp)
    for k, v in limits.items():
        setattr(m, k, v)
    font.save(path)


out = sys.argv[1]
os.makedirs(out, exist_ok=True)

cases = [
    b"",  # 0: empty
    simple(SQUARE),  # 1
    simple([[(0, 0, 0), (0, 384, 0), (384, 384, 0), (384, 0, 0)]]),  # 2: every point off the curve
    simple([[(0, 0, 1), (384, 0, 1)]]),  # 3: two on-curve points
    composite([(1, ARGS_XY | ROUND, 0, 0, None), (1, ARGS_XY, 401, 13, None)]),  # 4: offset keeps its fraction
    composite([(1, ARGS_XY, 0, 0, None), (1, ARGS_XY | ROUND, 401, 13, None)]),  # 5: offset rounded
    composite([(1, ARGS_XY, 0, 0, None), (3, 0, 2, 1, None)]),  # 6: point 2 of the square onto point 1 of g3
    composite([(1, ARGS_XY, 0, 0, None), (3, ARGS_XY | MY_METRICS, 0, 0, None)]),  # 7: g3's metrics
    composite([(1, ARGS_XY, 0, 0, (1.0, 1.0, 0.0, 1.0))]),  # 8: two-by-two, y' = x + y
    composite([(1, ARGS_XY, 0, 0, (-1.0, 1.0))]),  # 9: mirrored by an x and y scale
    composite([(6, ARGS_XY, 50, 0, None)]),  # 10: a composite inside a composite
    composite([(1, ARGS_XY, 0, 0, (0.5,))]),  # 11: one scale
]
write(os.path.join(out, "cases.ttf"), cases, [448, 448, 448, 700, 448, 448, 448, 500, 448, 448, 448, 448], {})

hostile = [
    b"",
    simple(SQUARE),  # 1
    composite([(2, ARGS_XY, 0, 0, None)]),  # 2: refers to itself
    composite([(4, ARGS_XY, 0, 0, None)]),  # 3: 3 -> 4 -> 5 -> 6 -> 1, four levels
    composite([(5, ARGS_XY, 0, 0, None)]),  # 4: three levels
    composite([(6, ARGS_XY, 0, 0, None)]),  # 5: two levels
    composite([(1, ARGS_XY, 0, 0, None)]),  # 6: one level
    composite([(1, ARGS_XY, 0, 0, None)] * 4),  # 7: 16 points over the zone's 12
    composite([(1, ARGS_XY, 0, 0, None), (1, 0, 9, 0, None)]),  # 8: point 9 of a glyph of 4 points
    simple(SQUARE)[:10 + 2 + 2 + 2],  # 9: cut after two flag bytes
    simple([[(0, 0, 1), (0, 384, 1)], [(384, 384, 1), (384, 0, 1)]], ends=[3, 2]),  # 10: ends out of order
    simple([[(i, 0, 1)] for i in range(3)]),  # 11: three contours over two
    composite([(1, 0, 0, 7, None)]),  # 12: point 7 of a first component with nothing before it
    # 13, 14: hinting moves point 0 to x = 2^30 and to x = -2^30 (SCFS of (2^14 * 2^14 / 64) * 2^14 / 64)
    simple(SQUARE, bytes([0xB0, 0, 0xB9, 0x40, 0, 0x40, 0, 0x63, 0xB8, 0x40, 0, 0x63, 0x48])),
    simple(SQUARE, bytes([0xB0, 0, 0xB9, 0x40, 0, 0x40, 0, 0x63, 0xB8, 0x40, 0, 0x63, 0x65, 0x48])),
    composite([(13, ARGS_XY, 0, 0, None), (14, 0, 0, 0, None)]),  # 15: matching them: an offset of 2^31
]
write(os.path.join(out, "hostile.ttf"), hostile, [448] * len(hostile),
      dict(maxPoints=4, maxContours=2, maxCompositePoints=8, maxCompositeContours=8, maxComponentDepth=3,
           maxComponentElements=4))
print("ok")
