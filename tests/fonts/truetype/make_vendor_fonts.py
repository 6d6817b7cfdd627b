#!/usr/bin/python3
"""Writes two TrueType fonts for the contour-direction pass: OUT/vendor.ttf, whose copyright (name 0,
Windows Korean) names HanYang and whose glyph 1 is a square with a square hole drawn in the outer
contour's direction (a nonzero fill closes the hole), and OUT/twin.ttf, the same font with the hole
drawn the other way and no vendor name.

usage: make_vendor_fonts.py OUT"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

out = sys.argv[1]


def ring(hole_reversed):
    pen = TTGlyphPen(None)
    # Outer contour clockwise (y up), as TrueType draws outer contours.
    for (x0, y0, x1, y1), reverse in (((100, 0, 900, 800), False), ((300, 200, 700, 600), hole_reversed)):
        pts = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]
        if reverse:
            pts.reverse()
        pen.moveTo(pts[0])
        for p in pts[1:]:
            pen.lineTo(p)
        pen.closePath()
    return pen.glyph()


def build(path, vendor):
    fb = FontBuilder(1000, isTTF=True)
    names = ['.notdef', 'ring']
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({0x41: 'ring'})
    fb.setupGlyf({'.notdef': TTGlyphPen(None).glyph(), 'ring': ring(not vendor)})
    fb.setupHorizontalMetrics({n: (1000, 100) for n in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({'familyName': 'Ring', 'styleName': 'Regular'})
    if vendor:
        fb.font['name'].setName('Copyright HanYang Information & Communication', 0, 3, 1, 0x412)
    fb.setupOS2()
    fb.setupPost()
    fb.save(path)


build(out + '/vendor.ttf', True)
build(out + '/twin.ttf', False)
