#!/usr/bin/python3
"""Writes a small TrueType font whose only character map is (PLATFORM, ENCODING), keyed by the codes
that python's codecs give for a few characters (a symbol font: private-use codes from U+F020).

usage: make_cmap_font.py OUT.ttf PLATFORM ENCODING"""
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

CODECS = {(3, 5): ('euc-kr', 'A한글'), (3, 4): ('cp950', 'A中文'), (3, 3): ('cp936', 'A中文'),
          (3, 2): ('cp932', 'Aあいアｱｲ漢字'), (1, 0): ('mac-roman', 'Aé')}

out, platform, encoding = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
if (platform, encoding) == (3, 0):
    codes = [0xF020 + k for k in (0x21, 0x22, 0x41 - 0x20 + 0x20 - 0x20)] + [0xF041]
else:
    codec, text = CODECS[(platform, encoding)]
    codes = []
    for ch in text:
        b = ch.encode(codec)
        codes.append(b[0] << 8 | b[1] if len(b) == 2 else b[0])
codes = sorted(set(codes))
names = ['.notdef'] + ['g%d' % i for i in range(len(codes))]
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({})
pen = TTGlyphPen(None)
pen.moveTo((0, 0))
pen.lineTo((0, 500))
pen.lineTo((400, 500))
pen.closePath()
glyph = pen.glyph()
fb.setupGlyf({n: glyph for n in names})
fb.setupHorizontalMetrics({n: (500 + 10 * i, 0) for i, n in enumerate(names)})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({'familyName': 'Cmap Test', 'styleName': 'Regular'})
fb.setupOS2(usFirstCharIndex=0xF020 if platform == 3 and encoding == 0 else 0x20)
fb.setupPost()
sub = CmapSubtable.newSubtable(0 if platform == 1 else 4)
sub.platformID, sub.platEncID, sub.language = platform, encoding, 0
sub.cmap = {c: names[i + 1] for i, c in enumerate(codes)}
fb.font['cmap'].tables = [sub]
fb.font['OS/2'].usFirstCharIndex = 0xF020 if (platform, encoding) == (3, 0) else 0x20
fb.save(out)
