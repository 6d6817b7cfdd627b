#!/usr/bin/python3
"""Writes a small TrueType font with vertical metrics ('vhea', 'vmtx' with fewer long metrics than
glyphs) and a 'vert' feature of single substitutions, then reads it back with fontTools and lists what
fontTools finds in OUT.txt: "descender D" (hhea), "glyph GLYPH SUBSTITUTE ADVANCE_HEIGHT TOP_SIDE_BEARING"
for every glyph (the substitute is the glyph itself when 'vert' has none; the metrics are the
substitute's).

usage: make_vertical_font.py OUT"""
import random
import sys

from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

out = sys.argv[1]
rng = random.Random(4711)
COUNT = 24
names = ['.notdef'] + ['g%d' % i for i in range(1, COUNT)]


def box(i):
    pen = TTGlyphPen(None)
    x0, y0 = 50 + 7 * i, -100 + 11 * i
    x1, y1 = x0 + 300 + 5 * i, y0 + 500
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()
    return pen.glyph()


fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({0x41 + i: n for i, n in enumerate(names[1:])})
fb.setupGlyf({n: box(i) for i, n in enumerate(names)})
fb.setupHorizontalMetrics({n: (rng.randrange(400, 1000), 50 + 7 * i) for i, n in enumerate(names)})
fb.setupHorizontalHeader(ascent=880, descent=-236)
fb.setupVerticalMetrics({n: (rng.randrange(700, 1200), rng.randrange(-80, 160)) for n in names})
fb.setupVerticalHeader(ascent=500, descent=-500)
fb.setupNameTable({'familyName': 'Vertical Test', 'styleName': 'Regular'})
fb.setupOS2()
fb.setupPost()
# Glyphs 3, 5, 7 and 9 turn into 20 to 23 when set vertically.
addOpenTypeFeaturesFromString(fb.font, """
languagesystem DFLT dflt;
feature vert {
  sub g3 by g20;
  sub g5 by g21;
  sub g7 by g22;
  sub g9 by g23;
} vert;
""")
# Long vertical metrics for the first glyphs only: the rest share the last advance height.
long_v = 16
fb.font['vhea'].numberOfVMetrics = long_v
vmtx = fb.font['vmtx'].metrics
for n in names[long_v:]:
    vmtx[n] = (vmtx[names[long_v - 1]][0], vmtx[n][1])
fb.font.save(out)

font = TTFont(out)
order = font.getGlyphOrder()
subst = {}
for feature in font['GSUB'].table.FeatureList.FeatureRecord:
    if feature.FeatureTag != 'vert':
        continue
    for index in feature.Feature.LookupListIndex:
        for table in font['GSUB'].table.LookupList.Lookup[index].SubTable:
            subst.update(table.mapping)
lines = ['descender %d' % font['hhea'].descent]
for g, name in enumerate(order):
    to = subst.get(name, name)
    advance, tsb = font['vmtx'][to]
    lines.append('glyph %d %d %d %d' % (g, order.index(to), advance, tsb))
with open(out + '.txt', 'w') as f:
    f.write('\n'.join(lines) + '\n')
