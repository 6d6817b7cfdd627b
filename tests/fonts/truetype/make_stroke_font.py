#!/usr/bin/python3
"""Writes a stroke font of the engine's own formats: head glyphDataFormat FORMAT (hex), an 'nstk' list of
the glyphs drawn as ordinary outlines, and for the packed formats (0x0202, 0x0602) bit-packed 'loca',
'hmtx', 'vmtx' and 'glyf' (a simple glyph is its TrueType data without the bounding box behind a 0 bit;
a composite is a bit string of counted components). OUT.txt lists what was encoded: "hmtx GLYPH ADVANCE
BEARING", "vmtx GLYPH ADVANCE BEARING", "nstk GLYPH..." and "bits LOCA COMPONENT".

usage: make_stroke_font.py OUT FORMAT"""
import random
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables.DefaultTable import DefaultTable

out, fmt = sys.argv[1], int(sys.argv[2], 16)
packed = 0x0200 <= fmt <= 0x02FF or 0x0602 <= fmt <= 0x06FF
rng = random.Random(fmt)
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


glyphs = {n: centre_line(i) for i, n in enumerate(names)}
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({0x41 + i: n for i, n in enumerate(names[1:])})
fb.setupGlyf(glyphs)
advances = [(rng.randrange(300, 1200), rng.randrange(-100, 200)) for _ in names]
heights = [(rng.randrange(800, 1100), rng.randrange(-50, 150)) for _ in names]
fb.setupHorizontalMetrics({n: advances[i] for i, n in enumerate(names)})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupVerticalMetrics({n: heights[i] for i, n in enumerate(names)})
fb.setupVerticalHeader(ascent=500, descent=-500)
fb.setupNameTable({'familyName': 'Stroke Test', 'styleName': 'Regular'})
fb.setupOS2()
fb.setupPost()
font = fb.font
font['head'].glyphDataFormat = fmt - 0x10000 if fmt > 0x7FFF else fmt
nstk = sorted(rng.sample(range(1, COUNT), 7))


def raw(tag, data):
    t = DefaultTable(tag)
    t.data = data
    font[tag] = t


raw('nstk', len(nstk).to_bytes(2, 'big') + b''.join(g.to_bytes(2, 'big') for g in nstk))
lines = ['nstk ' + ' '.join(map(str, nstk))]
if packed:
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
    # glyph 1 a composite of glyphs 2 and 3.
    font['maxp'].maxComponentElements = 2
    component_bits = (2).bit_length()
    data = []
    for i, n in enumerate(names):
        if i == 1:
            b = Bits()
            b.put(1, 1)
            b.put(2, component_bits)
            for g, dx, dy in ((2, 10, -5), (3, 300, 20)):
                b.put(1, 1)    # 16-bit arguments
                b.put(0, 1)    # no rounding
                b.put(0b10, 2)  # no transform
                b.put(g, 16)
                b.put(dx & 0xFFFF, 16)
                b.put(dy & 0xFFFF, 16)
                b.put(0, 1)    # use my metrics
            b.put(0, 1)        # no instructions
            data.append(b.data())
        else:
            data.append(None)
    # Compile the simple glyphs through fontTools, then drop their boxes.
    glyf = font['glyf']
    for i, n in enumerate(names):
        if data[i] is None:
            compiled = glyf[n].compile(glyf)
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
for g, (a, s) in enumerate(advances):
    lines.append('hmtx %d %d %d' % (g, a, s))
for g, (a, s) in enumerate(heights):
    lines.append('vmtx %d %d %d' % (g, a, s))
font.save(out)
with open(out + '.txt', 'w') as f:
    f.write('\n'.join(lines) + '\n')
