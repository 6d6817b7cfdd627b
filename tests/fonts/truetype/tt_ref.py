#!/usr/bin/python3
"""What a TrueType font holds for the engine's glyph selection, read with fontTools: the style
classification evaluated over fontTools' tables, the glyph count, every character map (code, glyph),
the horizontal and vertical metrics of every glyph, the 'vert' substitutes the 'GSUB' walk finds, and
the cmap each mapping symbol set chooses.

usage: tt_ref.py FONT FACE"""
import struct
import sys

from fontTools.ttLib import TTCollection, TTFont

path, face = sys.argv[1], int(sys.argv[2])
font = TTCollection(path).fonts[face] if path.endswith('.ttc') else TTFont(path)
out = []
order = font.getGlyphOrder()
gid = {n: i for i, n in enumerate(order)}
upem = font['head'].unitsPerEm
hhea = font['hhea']
nmetrics = hhea.numberOfHMetrics


def style():
    flags = 0
    if 'OS/2' in font:
        os2 = font['OS/2']
        if os2.fsSelection & 0x20:
            flags |= 1
        if os2.fsSelection & 0x01:
            flags |= 4
        cls, sub = os2.sFamilyClass >> 8, os2.sFamilyClass & 0xFF
        if cls == 8 or (cls == 0 and sub == 8):
            flags |= 2
    elif 'PCLT' in font:
        p = font['PCLT']
        if p.serifStyle & 0x3F in (0, 1, 9):
            flags |= 2
        if p.strokeWeight != 0:
            flags |= 1
        if p.style & 3:
            flags |= 4
    if 'post' in font and font['post'].isFixedPitch:
        if 'hmtx' not in font:
            return flags | 8
        a = 0
        for g in range(3, nmetrics):
            a = font['hmtx'][order[g]][0]
            if a:
                break
        if not a:
            return flags | 8
        pitch = (a // 2 + upem * 6) // a
        flags |= {10: 0x10, 12: 0x20}.get(pitch, 0)
    return flags


out.append('style %d' % style())
out.append('glyphs %d' % font['maxp'].numGlyphs)
for t in font['cmap'].tables:
    out.append('cmap %d %d %d' % (t.platformID, t.platEncID, t.format))
    for code, name in sorted(t.cmap.items()):
        if gid[name]:
            out.append('map %d %d %d %d' % (t.platformID, t.platEncID, code, gid[name]))
hmtx = font['hmtx']
for i, n in enumerate(order):
    out.append('hmtx %d %d %d' % (i, hmtx[n][0], hmtx[n][1]))
if 'vmtx' in font:
    vmtx = font['vmtx']
    for i, n in enumerate(order):
        out.append('vmtx %d %d %d' % (i, vmtx[n][0], vmtx[n][1]))


def vert_substitutes(data):
    """The walk: a 'vert' feature anywhere, then every subtable of every lookup until one is not a
    format-2 single substitution matching its coverage; the last matching one wins."""
    u16 = lambda at: struct.unpack('>H', data[at:at + 2])[0]
    fl, ll = u16(6), u16(8)
    if not any(data[fl + 2 + 6 * i:fl + 6 + 6 * i] == b'vert' for i in range(u16(fl))):
        return {}
    found = {}
    for i in range(u16(ll)):
        lk = ll + u16(ll + 2 + 2 * i)
        for j in range(u16(lk + 4)):
            st = lk + u16(lk + 6 + 2 * j)
            if u16(st) != 2:
                return found
            cov, count = st + u16(st + 2), u16(st + 4)
            subs = [u16(st + 6 + 2 * k) for k in range(count)]
            if u16(cov) == 1:
                if u16(cov + 2) != count:
                    return found
                glyphs = [u16(cov + 4 + 2 * k) for k in range(count)]
            elif u16(cov) == 2:
                ranges = [struct.unpack('>HHH', data[cov + 4 + 6 * k:cov + 10 + 6 * k]) for k in range(u16(cov + 2))]
                s, e, index = ranges[-1]
                if index + (e - s) + 1 != count:
                    return found
                glyphs = [None] * count
                for s, e, index in ranges:
                    for k in range(e - s + 1):
                        glyphs[index + k] = s + k
            else:
                continue
            found = {}
            for g, s in zip(glyphs, subs):
                found.setdefault(g, s)
    return found


if 'GSUB' in font:
    for g, s in sorted(vert_substitutes(font.reader['GSUB']).items()):
        out.append('vert %d %d' % (g, s))

# The cmap choice of each mapping symbol set: the wanted pair, Traditional Chinese names for PRC, the
# first two records (not (1, 0)) as the fallback.
records = [(t.platformID, t.platEncID) for t in font['cmap'].tables]
names = [(n.platformID, n.platEncID, n.langID) for n in font['name'].names] if 'name' in font else None
WANT = {0xFF12: (3, 10), 0xFFF2: (3, 0), 0xFFF3: (3, 6), 0xFFF4: (3, 5), 0xFFF9: (3, 4), 0xFFFB: (3, 3), 0xFFFE: (3, 2)}


def lang(p, e):
    return next((l for q, f, l in names if (q, f) == (p, e)), 0)


for ss in sorted(WANT) + [0xFFFC]:
    want, language, chosen, fallback = WANT.get(ss, (3, 1)), 0, None, (0, 0)
    if names is None:
        chosen = want
    else:
        for k, rec in enumerate(records):
            if k < 2 and rec != (1, 0):
                fallback = rec
            if ss == 0xFFFB and rec == (3, 4):
                language = lang(3, 4)
                if language in (0x0404, 0x0C04):
                    chosen = rec
                    break
            if rec == want:
                language = lang(*rec)
                chosen = rec
                break
    p, e = chosen or fallback
    out.append('choose %d %d %d %d' % (ss, p, e, language))
sys.stdout.write('\n'.join(out) + '\n')
