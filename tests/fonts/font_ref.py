#!/usr/bin/python3
"""The reference for font_dump: fontTools parses the font, the reader's rules decide.

Character map order (3,10) (3,1) (3,5) (3,4) (3,3) (3,2) (3,0) (0,any) (1,0); a code unit maps through
the chosen subtable (code pages for the CJK and Macintosh encodings through python's codecs); a symbol
font retries with code + usFirstCharIndex - 32. The maximum y of a CFF glyph is the largest y of the
points of its lines and curves (control points in, moveto points out), floored, never below 0."""
import math
import sys

from fontTools.ttLib import TTFont
from fontTools.pens.basePen import BasePen

ORDER = [(3, 10), (3, 1), (3, 5), (3, 4), (3, 3), (3, 2), (3, 0), (0, None), (1, 0)]
CODECS = {(3, 5): 'euc-kr', (3, 4): 'cp950', (3, 3): 'cp936', (3, 2): 'cp932', (1, 0): 'mac-roman'}
ENCODINGS = {0: 'adobe-symbol-encoding', 1: 'utf-16', 2: 'shift-jis', 3: 'gb2312', 4: 'big5', 5: 'euc-kr',
             6: 'iso-2022-kr', 10: 'iso-10646-ucs-4'}


class MaxY(BasePen):
    def __init__(self, glyphs):
        super().__init__(glyphs)
        self.max = 0

    def _moveTo(self, p):
        pass

    def _lineTo(self, p):
        self.max = max(self.max, p[1])

    def _curveToOne(self, a, b, c):
        self.max = max(self.max, a[1], b[1], c[1])


def main():
    font = TTFont(sys.argv[1], fontNumber=int(sys.argv[2]) if len(sys.argv) > 2 else 0)
    glyf = 'glyf' in font
    chosen = None
    for plat, enc in ORDER:
        for t in font['cmap'].tables:
            if t.platformID == plat and (enc is None or t.platEncID == enc):
                chosen = t
                break
        if chosen:
            break
    platform = chosen.platformID if chosen else 0
    encoding = (chosen.platEncID if chosen.platformID != 0 else 11) if chosen else 11
    os2 = font['OS/2'] if 'OS/2' in font else None
    flags = 0x4 if glyf else 0
    length = font.reader.tables['OS/2'].length if os2 else 0
    flags |= (0x2 if length >= 68 else 0) | (0x1 if length >= 78 else 0)
    print('flags %d cmap %d %d upem %d' % (flags, platform, encoding, font['head'].unitsPerEm))
    names = font['name']
    family = [r.toUnicode() for r in names.names if r.nameID == 1 and r.langID == 1033]
    if family and os2:
        enc = {1: 'macintosh'}.get(platform) or ('unknown-8bit' if platform in (0, 2) else
                                                ENCODINGS.get(encoding, 'unknown-8bit'))
        print('describe %s | %s | %d %d' % (family[0], enc, (os2.fsSelection >> 5) & 1, os2.fsSelection & 1))
    else:
        print('describe none')
    for nid in range(32):
        for r in names.names:
            if r.platformID == 3 and r.platEncID == 1 and r.langID == 1033 and r.nameID == nid:
                print('name %d %s' % (nid, r.toUnicode().split('\0')[0]))
    order = font.getGlyphOrder()
    gid = {n: i for i, n in enumerate(order)}
    cmap = chosen.cmap if chosen else {}
    codec = CODECS.get((chosen.platformID, chosen.platEncID)) if chosen else None
    symbol = chosen is not None and (chosen.platformID, chosen.platEncID) == (3, 0)
    first = os2.usFirstCharIndex if os2 else 0

    def lookup(code):
        if codec:
            try:
                b = chr(code).encode(codec)
            except (UnicodeEncodeError, ValueError):
                return 0
            code = b[0] << 8 | b[1] if len(b) >= 2 else b[0]
        return gid.get(cmap.get(code), 0) if code in cmap else None

    for c in range(0x10000):
        if 0xD800 <= c <= 0xDFFF and codec:
            continue
        g = lookup(c)
        if g is None and symbol and os2:
            g = lookup((c + first - 32) & 0xFFFF)
        if g:
            print('map %d %d' % (c, g))
    hmtx = font['hmtx']
    for i, n in enumerate(order):
        print('adv %d %d' % (i, hmtx[n][0]))
    if not glyf:
        gs = font.getGlyphSet()
        for i, n in enumerate(order[:2000]):
            pen = MaxY(gs)
            gs[n].draw(pen)
            print('ymax %d %d' % (i, max(0, math.floor(pen.max))))


main()
