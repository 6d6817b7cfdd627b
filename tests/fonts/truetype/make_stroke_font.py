#!/usr/bin/python3
"""Writes a stroke font of the engine's own formats: head glyphDataFormat FORMAT (hex), an 'nstk' list of
the glyphs drawn as ordinary outlines, and for the packed formats (0x0202, 0x0602) bit-packed 'loca',
'hmtx', 'vmtx' and 'glyf' (a simple glyph is its TrueType data without the bounding box behind a 0 bit;
a composite is a bit string of counted components). OUT.txt lists what was encoded: "hmtx GLYPH ADVANCE
BEARING", "vmtx GLYPH ADVANCE BEARING", "nstk GLYPH..." and "bits LOCA COMPONENT".

Glyph 1 is a composite of five components (16- and 8-bit offsets, rounding, no transform, one scale, x and
y scales, a 2 x 2), in the TrueType form or, packed, in the packed one. With LIKE (a format), the random
choices are those of that format's font and every glyph's left side bearing is its xMin, so that a packed
font and its TrueType twin hold the same glyphs.

usage: make_stroke_font.py OUT FORMAT [LIKE]"""
import random
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.misc.fixedTools import floatToFixed
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables.DefaultTable import DefaultTable
from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphComponent

out, fmt = sys.argv[1], int(sys.argv[2], 16)
like = int(sys.argv[3], 16) if len(sys.argv) > 3 else None
packed = 0x0200 <= fmt <= 0x02FF or 0x0602 <= fmt <= 0x06FF
rng = random.Random(like if like is not None else fmt)
# Glyph 1: (glyph, dx, dy, 16-bit arguments, rounding, transform as F2Dot14 values).
COMPONENTS = [(2, 10, -5, True, False, ()), (3, 300, 20, True, False, ()), (4, -20, 7, False, True, (0.5,)),
              (5, 40, 60, False, False, (0.75, 1.25)), (6, 100, -30, True, False, (0.8, 0.2, -0.3, 0.9))]
COUNT = 40
names = ['.notdef'] + ['g%d' % i for i in range(1, COUNT)]


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        self.bits += [(value >> (n - 1 - i)) & 1 for i in range(n)]

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)

    def data(self):
        self.align()
        return bytes(int(''.join(map(str, self.bits[i:i + 8])), 2) for i in range(0, len(self.bits), 8))


def centre_line(i):
    """A stroke glyph: an open contour of two or three on- and off-curve points."""
    pen = TTGlyphPen(None)
    pen.moveTo((50 + i, 0))
    if i % 3 == 0:
        pen.qCurveTo((300, 600 + i), (550, i))
    else:
        pen.lineTo((50 + 10 * i, 700))
    pen.endPath()
    return pen.glyph()


def composite():
    g = Glyph()
    g.numberOfContours = -1
    g.components = []
    for glyph, dx, dy, words, rounding, t in COMPONENTS:
        c = GlyphComponent()
        c.glyphName, c.x, c.y = names[glyph], dx, dy
        c.flags = 0x4 if rounding else 0
        f = [floatToFixed(v, 14) / 16384 for v in t]
        if len(t) == 1:
            c.transform = [[f[0], 0], [0, f[0]]]
        elif len(t) == 2:
            c.transform = [[f[0], 0], [0, f[1]]]
        elif len(t) == 4:
            c.transform = [[f[0], f[1]], [f[2], f[3]]]
        g.components.append(c)
    return g


glyphs = {n: centre_line(i) for i, n in enumerate(names)}
glyphs[names[1]] = composite()
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({0x41 + i: n for i, n in enumerate(names[1:])})
fb.setupGlyf(glyphs)
advances = [(rng.randrange(300, 1200), rng.randrange(-100, 200)) for _ in names]
heights = [(rng.randrange(800, 1100), rng.randrange(-50, 150)) for _ in names]
if like is not None:
    glyf = fb.font['glyf']
    for i, n in enumerate(names):
        glyf[n].recalcBounds(glyf)
        advances[i] = (advances[i][0], glyf[n].xMin)
    # The packed form keeps long metrics for the first glyphs only (below): the twin's advances agree.
    for g in range(25, COUNT):
        advances[g] = (advances[24][0], advances[g][1])
    for g in range(31, COUNT):
        heights[g] = (heights[30][0], heights[g][1])
fb.setupHorizontalMetrics({n: advances[i] for i, n in enumerate(names)})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupVerticalMetrics({n: heights[i] for i, n in enumerate(names)})
fb.setupVerticalHeader(ascent=500, descent=-500)
fb.setupNameTable({'familyName': 'Stroke Test', 'styleName': 'Regular'})
fb.setupOS2()
fb.setupPost()
font = fb.font
font['head'].glyphDataFormat = fmt - 0x10000 if fmt > 0x7FFF else fmt
# A packed composite's elements are centre lines or outlines as 'nstk' says of the composite itself, an
# unpacked one's as each element's own mark says: with LIKE, the composite and its elements stay unlisted.
nstk = sorted(rng.sample(range(7 if like is not None else 1, COUNT), 7))


def marked(i, compiled):
    """With LIKE, a simple glyph that 'nstk' lists carries bit 7 in its first flag byte, the mark of an
    ordinary outline in the unpacked stroke formats, so both forms tell the same glyphs apart."""
    if like is None or i not in nstk or not compiled or compiled[0] & 0x80:
        return compiled
    contours = int.from_bytes(compiled[:2], 'big')
    at = 10 + 2 * contours
    at += 2 + int.from_bytes(compiled[at:at + 2], 'big')
    return compiled[:at] + bytes([compiled[at] | 0x80]) + compiled[at + 1:]


def raw(tag, data):
    t = DefaultTable(tag)
    t.data = data
    font[tag] = t


raw('nstk', len(nstk).to_bytes(2, 'big') + b''.join(g.to_bytes(2, 'big') for g in nstk))
lines = ['nstk ' + ' '.join(map(str, nstk))]
if packed:
    font['maxp'].recalc(font)  # composite totals and depth, while glyf and hmtx are still fontTools' own
    # Long metrics for the first LONG glyphs, side bearings alone after them.
    long_h, long_v = 25, 31
    font['hhea'].numberOfHMetrics = long_h
    font['vhea'].numberOfVMetrics = long_v

    def metrics(values, n):
        adv = [v[0] for v in values[:n]]
        sb = [v[1] for v in values]
        for g in range(n, len(values)):
            values[g] = (values[n - 1][0], values[g][1])
        abias, sbias = min(adv), min(sb)
        abits = max(1, (max(adv) - abias).bit_length())
        sbits = max(1, (max(sb) - sbias).bit_length())
        b = Bits()
        for g in range(n):
            b.put(adv[g] - abias, abits)
            b.put(sb[g] - sbias, sbits)
        for g in range(n, len(values)):
            b.put(sb[g] - sbias, sbits)
        return b''.join((v & 0xFFFF).to_bytes(2, 'big') for v in (sbias, sbits, abias, abits)) + b.data()

    raw('hmtx', metrics(advances, long_h))
    raw('vmtx', metrics(heights, long_v))
    # Glyph data: simple glyphs without their box behind the 0 bit (the high bit of numberOfContours);
    # glyph 1 the composite.
    font['maxp'].maxComponentElements = len(COMPONENTS)
    component_bits = len(COMPONENTS).bit_length()
    data = []
    for i, n in enumerate(names):
        if i == 1:
            b = Bits()
            b.put(1, 1)
            b.put(len(COMPONENTS), component_bits)
            for g, dx, dy, words, rounding, t in COMPONENTS:
                b.put(1 if words else 0, 1)
                b.put(1 if rounding else 0, 1)
                b.put({0: 0b10, 1: 0b110, 2: 0b0, 4: 0b111}[len(t)], {0: 2, 1: 3, 2: 1, 4: 3}[len(t)])
                b.put(g, 16)
                bits = 16 if words else 8
                b.put(dx & ((1 << bits) - 1), bits)
                b.put(dy & ((1 << bits) - 1), bits)
                for v in t:
                    b.put(floatToFixed(v, 14) & 0xFFFF, 16)
                b.put(0, 1)    # use my metrics
            b.put(0, 1)        # no instructions
            data.append(b.data())
        else:
            data.append(None)
    # Compile the simple glyphs through fontTools, then drop their boxes.
    glyf = font['glyf']
    for i, n in enumerate(names):
        if data[i] is None:
            compiled = marked(i, glyf[n].compile(glyf))
            data[i] = compiled[:2] + compiled[10:]
    blob = b''.join(data)
    loca_bits = (len(blob) + 1).bit_length()
    b = Bits()
    at = 0
    for d in data:
        b.put(at, loca_bits)
        at += len(d)
    b.put(at, loca_bits)
    font.recalcBBoxes = False
    raw('glyf', blob)
    raw('loca', b.data())
    lines.append('bits %d %d' % (loca_bits, component_bits))
elif like is not None:
    # The twin: the same glyph data in the TrueType form, with long offsets.
    glyf = font['glyf']
    data = [marked(i, glyf[n].compile(glyf)) for i, n in enumerate(names)]
    data = [d + b'\0' * (-len(d) % 4) for d in data]
    offsets, at = [], 0
    for d in data:
        offsets.append(at)
        at += len(d)
    offsets.append(at)
    font['maxp'].recalc(font)
    font['head'].indexToLocFormat = 1
    font.recalcBBoxes = False
    raw('glyf', b''.join(data))
    raw('loca', b''.join(o.to_bytes(4, 'big') for o in offsets))
for g, (a, s) in enumerate(advances):
    lines.append('hmtx %d %d %d' % (g, a, s))
for g, (a, s) in enumerate(heights):
    lines.append('vmtx %d %d %d' % (g, a, s))
font.save(out)
with open(out + '.txt', 'w') as f:
    f.write('\n'.join(lines) + '\n')
