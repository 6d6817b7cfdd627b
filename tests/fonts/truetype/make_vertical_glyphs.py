#!/usr/bin/python3
"""Writes two TrueType fonts for vertical writing, OUT.ttf with 'vhea' and 'vmtx' and OUT-flat.ttf, the
same glyphs without them, then reads OUT.ttf back with fontTools and lists in OUT.txt, one line per
glyph, "GLYPH ADVANCE_WIDTH ADVANCE_HEIGHT TOP_SIDE_BEARING Y_MAX" (yMax from the glyph's header, 0 for
a glyph without outline). The first line is "em UNITS_PER_EM".

Full-width glyphs (advance width = the em) are the ones vertical writing turns: curved and straight
ones, a composite placed by offset, an empty one, with top side bearings below, at and above 0 and
advance heights equal to and different from the em. Half-width glyphs stay upright.

usage: make_vertical_glyphs.py OUT"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._g_l_y_f import GlyphComponent

out = sys.argv[1]
EM = 2048


def blob(i):
    # A ring with quadratic sides (an outer contour and a counter), off the pixel grid.
    pen = TTGlyphPen(None)
    x0, y0 = 150 + 37 * i, -300 + 53 * i
    x1, y1 = x0 + 1300 - 41 * i, y0 + 1500 + 29 * i
    mx, my = (x0 + x1) // 2, (y0 + y1) // 2
    pen.moveTo((x0, my))
    pen.qCurveTo((x0, y1), (mx, y1))
    pen.qCurveTo((x1, y1), (x1, my))
    pen.qCurveTo((x1, y0), (mx, y0))
    pen.qCurveTo((x0, y0), (x0, my))
    pen.closePath()
    pen.moveTo((x0 + 200, my))
    pen.lineTo((mx, y0 + 200))
    pen.lineTo((x1 - 200, my))
    pen.lineTo((mx, y1 - 200))
    pen.closePath()
    return pen.glyph()


def bar(i):
    pen = TTGlyphPen(None)
    x0, y0 = 100 + 13 * i, -150 + 97 * i
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y0 + 700))
    pen.lineTo((x0 + 350, y0 + 700))
    pen.lineTo((x0 + 350, y0))
    pen.closePath()
    return pen.glyph()


names = ['.notdef', 'space'] + ['full%d' % i for i in range(6)] + ['half%d' % i for i in range(3)] + ['comp']
glyphs = {'.notdef': bar(0), 'space': TTGlyphPen(None).glyph()}
widths = {'.notdef': 1024, 'space': EM}
for i in range(6):
    glyphs['full%d' % i] = blob(i)
    widths['full%d' % i] = EM
for i in range(3):
    glyphs['half%d' % i] = bar(i + 1)
    widths['half%d' % i] = EM // 2

fb = FontBuilder(EM, isTTF=True)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({0x4E00 + i: n for i, n in enumerate(names[1:])})
comp = TTGlyphPen(None).glyph()
glyphs['comp'] = comp
widths['comp'] = EM
fb.setupGlyf(glyphs)
glyf = fb.font['glyf']
# A composite of full1, moved up and right by an offset.
c = glyf['comp']
c.numberOfContours = -1
component = GlyphComponent()
component.glyphName = 'full1'
component.x, component.y = 120, 210
component.flags = 0x0002 | 0x0004  # ARGS_ARE_XY_VALUES, ROUND_XY_TO_GRID
c.components = [component]
c.recalcBounds(glyf)
for n in names:
    glyf[n].recalcBounds(glyf)
fb.setupHorizontalMetrics({n: (widths[n], getattr(glyf[n], 'xMin', 0)) for n in names})
fb.setupHorizontalHeader(ascent=1802, descent=-246)
fb.setupNameTable({'familyName': 'Vertical Glyphs', 'styleName': 'Regular'})
fb.setupOS2(sTypoAscender=1802, sTypoDescender=-246, usWinAscent=1802, usWinDescent=246)
fb.setupPost()
fb.font.save(out + '-flat.ttf')

tsbs = [-120, 0, 77, 246, 513, -33]
heights = [EM, 2300, 1900, EM + 64, 3001, 1500]
vertical = {'.notdef': (EM, 100), 'space': (EM, 0), 'comp': (2200, 150)}
for i in range(6):
    vertical['full%d' % i] = (heights[i], tsbs[i])
for i in range(3):
    vertical['half%d' % i] = (EM, 300 + 10 * i)
fb.setupVerticalMetrics(vertical)
fb.setupVerticalHeader(ascent=EM // 2, descent=-EM // 2)
fb.font.save(out + '.ttf')

font = TTFont(out + '.ttf')
glyf = font['glyf']
lines = ['em %d' % font['head'].unitsPerEm]
for g, name in enumerate(font.getGlyphOrder()):
    glyph = glyf[name]
    y_max = glyph.yMax if glyph.numberOfContours != 0 else 0
    advance_height, tsb = font['vmtx'][name]
    lines.append('%d %d %d %d %d' % (g, font['hmtx'][name][0], advance_height, tsb, y_max))
with open(out + '.txt', 'w') as f:
    f.write('\n'.join(lines) + '\n')
