#!/usr/bin/python3
"""Writes small TrueType fonts for the engine's font opening and glyph selection, each OUT/NAME.ttf (or
.ttc), and OUT/manifest.txt with a line per font: "NAME<TAB>CODE<TAB>CHECKS", CODE the open's result
and CHECKS space-separated facts about the opened font ("style=16", "kind=2", "map=65:1", ...), which
the test reads as written. Fonts are made with fontTools' fontBuilder, then edited as raw bytes where a
font must be broken (directory entries, magic numbers, tags, lengths).

usage: make_tt_fonts.py OUT"""
import io
import os
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables.DefaultTable import DefaultTable
from fontTools.ttLib.ttCollection import TTCollection

out = sys.argv[1]
manifest = []
NAMES = ['.notdef', 'A', 'B', 'C', 'D', 'E']


def square(size):
    pen = TTGlyphPen(None)
    pen.moveTo((0, 0))
    pen.lineTo((0, size))
    pen.lineTo((size, size))
    pen.lineTo((size, 0))
    pen.closePath()
    return pen.glyph()


def build(upem=1000, advances=(500, 510, 520, 530, 540, 550), fixed=False, vertical=False, os2=True, extra=None,
          glyph_format=0, maxp=None, names=None, cmap=None):
    fb = FontBuilder(upem, isTTF=True)
    fb.setupGlyphOrder(NAMES)
    fb.setupCharacterMap({0x41 + i: n for i, n in enumerate(NAMES[1:])})
    fb.setupGlyf({n: square(100 + 10 * i) for i, n in enumerate(NAMES)})
    fb.setupHorizontalMetrics({n: (advances[i], 10 + i) for i, n in enumerate(NAMES)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({'familyName': 'Engine Test', 'styleName': 'Regular'})
    if os2:
        fb.setupOS2(sFamilyClass=0x0800, fsSelection=0x21)
        fb.font['head'].macStyle = 3
    fb.setupPost(isFixedPitch=1 if fixed else 0)
    if vertical:
        fb.setupVerticalMetrics({n: (upem if i % 2 else 900, 20 + i) for i, n in enumerate(NAMES)})
        fb.setupVerticalHeader(ascent=500, descent=-500)
    font = fb.font
    font['head'].glyphDataFormat = glyph_format - 0x10000 if glyph_format > 0x7FFF else glyph_format
    for k, v in (maxp or {}).items():
        setattr(font['maxp'], k, v)
    for rec in names or []:
        font['name'].setName(*rec)
    if cmap is not None:
        t = DefaultTable('cmap')
        t.data = cmap
        font['cmap'] = t
    for tag, data in (extra or {}).items():
        t = DefaultTable(tag)
        t.data = data
        font[tag] = t
    buf = io.BytesIO()
    font.save(buf)
    return buf.getvalue()


def directory(data, base=0):
    n = struct.unpack('>H', data[base + 4:base + 6])[0]
    return {data[base + 12 + 16 * i:base + 16 + 16 * i]: base + 12 + 16 * i for i in range(n)}


def retag(data, tag, new):
    at = directory(data)[tag]
    return data[:at] + new + data[at + 4:]


def set_entry(data, tag, offset=None, length=None):
    at = directory(data)[tag]
    b = bytearray(data)
    if offset is not None:
        b[at + 8:at + 12] = struct.pack('>I', offset)
    if length is not None:
        b[at + 12:at + 16] = struct.pack('>I', length)
    return bytes(b)


def table(data, tag):
    at = directory(data)[tag]
    off, length = struct.unpack('>II', data[at + 8:at + 16])
    return off, length


def patch(data, tag, at, fmt, value):
    off, _ = table(data, tag)
    b = bytearray(data)
    struct.pack_into(fmt, b, off + at, value)
    return bytes(b)


def emit(name, data, code, checks='', ext='ttf'):
    with open(os.path.join(out, name + '.' + ext), 'wb') as f:
        f.write(data)
    manifest.append('%s.%s\t%d\t%s' % (name, ext, code, checks))


def cmap_table(subtables):
    """A 'cmap' table of version 0 from (platform, encoding, subtable bytes) in the given order."""
    head = struct.pack('>HH', 0, len(subtables))
    at = 4 + 8 * len(subtables)
    recs, body = b'', b''
    for p, e, sub in subtables:
        recs += struct.pack('>HHI', p, e, at + len(body))
        body += sub
    return head + recs + body


def format4(mapping):
    """One segment per code plus the final 0xFFFF segment, idDelta only."""
    segs = [(c, c, (g - c) & 0xFFFF) for c, g in sorted(mapping.items())] + [(0xFFFF, 0xFFFF, 1)]
    n = len(segs)
    sr = 2 * (1 << (n.bit_length() - 1))
    body = struct.pack('>HHHH', 2 * n, sr, (n.bit_length() - 1), 2 * n - sr)
    body += b''.join(struct.pack('>H', s[1]) for s in segs) + b'\0\0'
    body += b''.join(struct.pack('>H', s[0]) for s in segs)
    body += b''.join(struct.pack('>H', s[2]) for s in segs)
    body += b'\0\0' * n
    return struct.pack('>HHH', 4, 6 + len(body), 0) + body


def format8(groups):
    is32 = bytearray(8192)
    for start, end, _ in groups:
        for c in (start, end):
            if c > 0xFFFF:
                is32[(c >> 16) >> 3] |= 0x80 >> ((c >> 16) & 7)
    body = bytes(is32) + struct.pack('>I', len(groups)) + b''.join(struct.pack('>III', *g) for g in groups)
    return struct.pack('>HHII', 8, 0, 12 + len(body), 0) + body


def format0(mapping):
    arr = bytearray(256)
    for c, g in mapping.items():
        arr[c] = g
    return struct.pack('>HHH', 0, 262, 0) + bytes(arr)


base = build()
emit('plain', base, 0, 'symbol=65532 glyphs=6 upem=1000 style=7 kind=0 map=65:1 map=69:5 nomap=70 hmtx=2:520:12 hmtx=5:550:15')
# The collection: two fonts of different em sizes; table offsets count from the file's start.
buf = io.BytesIO()
c = TTCollection()
c.fonts = [TTFont(io.BytesIO(base)), TTFont(io.BytesIO(build(upem=2048)))]
c.save(buf, shareTables=False)
ttc = buf.getvalue()
emit('collection', ttc, 0, 'face=0 upem=1000', 'ttc')
emit('collection', ttc, 0, 'face=1 upem=2048 symbol=65532 map=66:2', 'ttc')
emit('collection', ttc, 418, 'face=2', 'ttc')
emit('collection', ttc, 418, 'face=-1', 'ttc')
# A collection whose font count claims more offset words than the file holds.
emit('collection-count', ttc[:12] + struct.pack('>I', 0x10000) + ttc[16:20], 418, 'face=3', 'ttc')

emit('no-data', b'', 412)
emit('wrong-magic', patch(base, b'head', 12, '>I', 0x12345678), 3009)
emit('no-outlines', retag(base, b'glyf', b'glyq'), 440)
emit('no-tables', base[:4] + b'\0\0' + base[6:12], 440)
emit('truncated-directory', base[:12 + 16 * 3], 3003)
emit('truncated-header', base[:10], 3003)
for tag in (b'head', b'hhea', b'maxp'):
    emit('missing-' + tag.decode(), retag(base, tag, tag[:3] + b'X'), 3013)
# 'cmap' missing: no mapping, codes are glyph indices.
emit('missing-cmap', retag(base, b'cmap', b'cmaX'), 0, 'symbol=65532 map=3:3')
off, length = table(base, b'head')
emit('head-beyond-end', set_entry(base, b'head', offset=len(base) + 64), 3012)
emit('head-length-wraps', set_entry(base, b'head', length=0xFFFFFFFF - off + 8), 3012)
emit('head-too-short', set_entry(base, b'head', length=40), 3012)
# A long metric table whose length passes the file's end: the classification reads nothing past the
# font, and metrics outside the font fail.
fixed = build(fixed=True)
emit('hmtx-beyond-end', set_entry(fixed, b'hmtx', offset=len(fixed) - 8), 0, 'style=15 metrics=4:3012')

for fmt, code, kind in ((0x0203, 98, None), (0x02FF, 98, None), (0x06FF, 98, None), (0x0202, 0, 2), (0x0602, 0, 2),
                        (0x9654, 0, 1), (0x9655, 0, 1), (0x0402, 0, 0), (0x0601, 0, 0)):
    emit('glyph-format-%04x' % fmt, build(glyph_format=fmt), code, '' if kind is None else 'kind=%d' % kind)

emit('components-0', build(maxp={'maxComponentElements': 0}), 0, 'components=1')
emit('maxp-05', patch(set_entry(base, b'maxp', length=6), b'maxp', 0, '>I', 0x5000), 0, 'maxp6=0')

# Style: fixed pitch from the first non-zero advance from glyph 3.
emit('pitch-06', build(fixed=True, advances=(0, 0, 0, 600, 0, 0)), 0, 'style=23')
emit('pitch-05', build(fixed=True, advances=(0, 0, 0, 0, 500, 0)), 0, 'style=39')
emit('pitch-055', build(fixed=True, advances=(500, 500, 500, 550, 0, 0)), 0, 'style=7')
emit('pitch-zero', build(fixed=True, advances=(500, 500, 500, 0, 0, 0)), 0, 'style=15')
emit('fixed-no-hmtx', retag(build(fixed=True), b'hmtx', b'hmtX'), 0, 'style=15 metrics=1:3013')
pclt = bytearray(54)
struct.pack_into('>IIHHH', pclt, 0, 0x10000, 0, 0, 0, 1)  # version, fontNumber, pitch, xHeight, style 1
pclt[50] = 1  # strokeWeight
pclt[52] = 9  # serifStyle
emit('pclt-style', build(os2=False, extra={'PCLT': bytes(pclt)}), 0, 'style=7')

# Duplicate tags: the first entry of a tag is used, by the slots and by the scan alike.
emit('duplicate-hmtx', retag(build(extra={'hmtz': struct.pack('>HH', 999, 99) * 6}), b'hmtz', b'hmtx'), 0,
     'hmtx=2:520:12 style=7')
emit('duplicate-cmap', retag(build(extra={'cmaq': cmap_table([(3, 1, format4({0x41: 5}))])}), b'cmaq', b'cmap'), 0,
     'symbol=65532 map=65:1')

# Character maps: a format 8 subtable (3, 10), format 0 (1, 0), an unknown format, version 1, and the
# choices of PRC and ShiftJIS.
groups = [(0x41, 0x43, 1), (0x10000, 0x10001, 4), (0x10005, 0x10005, 3)]
cm8 = cmap_table([(1, 0, format0({0x41: 2, 0x42: 1})), (3, 1, format4({0x41: 1, 0x42: 2})), (3, 10, format8(groups))])
emit('cmap-format8', build(cmap=cm8), 0,
     'symbol=65298 map=65:1 map=67:3 map=65536:4 map=65537:5 map=65541:3 nomap=65540 nomap=68 freetype=3:10')
emit('cmap-format8', build(cmap=cm8), 0, 'symbol=65299 cmap=1:0 map=65:2 map=66:1 nomap=300 freetype=1:0')
emit('cmap-format13', build(cmap=cmap_table([(3, 1, struct.pack('>HHIII', 13, 0, 16, 0, 0))])), 3014,
     'symbol=65532')
emit('cmap-version1', build(cmap=struct.pack('>HH', 1, 0)), 3010, 'symbol=65532')
emit('cmap-unicode-on-sjis', build(), 0, 'symbol=65534 chosen=3:1 select=65:54')
emit('cmap-fallback', build(cmap=cmap_table([(1, 0, format0({0x41: 2})), (3, 1, format4({0x41: 1}))])), 0,
     'symbol=65534 chosen=3:1 select=65:54')
emit('cmap-fallback-none', build(cmap=cmap_table([(1, 0, format0({0x41: 2})), (1, 0, format0({0x41: 2})),
                                                  (3, 5, format4({0x41: 1}))])), 3010, 'symbol=65534')
big5 = cmap_table([(3, 1, format4({0x41: 1})), (3, 4, format4({0xA440: 3}))])
emit('cmap-prc-traditional', build(cmap=big5, names=[('Test', 1, 3, 4, 0x0404)]), 0,
     'symbol=65531 chosen=3:4 language=1028 map=42048:3')
emit('cmap-prc-simplified', build(cmap=big5, names=[('Test', 1, 3, 4, 0x0804)]), 0,
     'symbol=65529 chosen=3:4 language=2052 map=42048:3')
emit('cmap-ucs4-on-bmp', build(), 0, 'symbol=65298 chosen=3:1 select=65:54')


# Vertical substitution: a 'vert' feature whose lookups hold single substitutions of format 2.
def gsub(subtables, feature=b'vert'):
    """GSUB 1.0 with one script-less feature list entry and one lookup per subtable list."""
    lookups = []
    for subs in subtables:
        offs, body = [], b''
        head = 6 + 2 * len(subs)
        for s in subs:
            offs.append(head + len(body))
            body += s
        lookups.append(struct.pack('>HHH', 1, 0, len(subs)) + b''.join(struct.pack('>H', o) for o in offs) + body)
    featurelist = struct.pack('>H', 1) + feature + struct.pack('>H', 8) + struct.pack('>HH', 0, 0)
    ll_head = 2 + 2 * len(lookups)
    offs, body = [], b''
    for lk in lookups:
        offs.append(ll_head + len(body))
        body += lk
    lookuplist = struct.pack('>H', len(lookups)) + b''.join(struct.pack('>H', o) for o in offs) + body
    scriptlist = struct.pack('>H', 0)
    fl = 10 + len(scriptlist)
    ll = fl + len(featurelist)
    return struct.pack('>IHHH', 0x10000, 10, fl, ll) + scriptlist + featurelist + lookuplist


def single2(coverage, subs, count=None):
    count = len(subs) if count is None else count
    cov_at = 6 + 2 * len(subs)
    return struct.pack('>HHH', 2, cov_at, count) + b''.join(struct.pack('>H', s) for s in subs) + coverage


def cov1(glyphs, count=None):
    return struct.pack('>HH', 1, len(glyphs) if count is None else count) + b''.join(struct.pack('>H', g) for g in glyphs)


def cov2(ranges):
    return struct.pack('>HH', 2, len(ranges)) + b''.join(struct.pack('>HHH', *r) for r in ranges)


single1 = struct.pack('>HHH', 1, 6, 1) + cov1([1])
V = 0x300  # vertical mode and vertical substitution
emit('vert-list', build(vertical=True, extra={'GSUB': gsub([[single2(cov1([1, 3]), [4, 5])]])}), 0,
     'mode=%d vert=1:4 vert=3:5 vert=2:2 vsel=1:900:24 vsel=2:0:0 rotate=1:0' % V)
emit('vert-ranges', build(vertical=True, extra={'GSUB': gsub([[single2(cov2([(1, 2, 0), (2, 3, 1)]), [5, 4, 3])]])}), 0,
     'mode=%d vert=1:5 vert=2:4 vert=3:3 vert=4:4' % V)
emit('vert-first-format1', build(vertical=True, extra={'GSUB': gsub([[single1], [single2(cov1([1]), [4])]])}), 0,
     'mode=%d vert=1:1 vertcount=0' % V)
emit('vert-last-wins', build(vertical=True, extra={'GSUB': gsub([[single2(cov1([1]), [4])], [single2(cov1([1]), [5])]])}),
     0, 'mode=%d vert=1:5' % V)
emit('vert-mismatch', build(vertical=True, extra={'GSUB': gsub([[single2(cov1([1, 2], count=3), [4, 5])]])}), 0,
     'mode=%d vert=1:1 vertcount=0' % V)
emit('vert-other-feature', build(vertical=True, extra={'GSUB': gsub([[single2(cov1([1]), [4])]], feature=b'liga')}),
     0, 'mode=%d vert=1:1 vertcount=0' % V)
emit('vert-truncated', build(vertical=True, extra={'GSUB': gsub([[single2(cov1([1, 3]), [4, 5])]])[:-3]}), 0,
     'mode=%d vert=1:1 vertcount=0' % V)
# Vertical mode: a full-em advance turns the glyph; 'vhea' gives the long metric count.
emit('vertical', build(vertical=True, advances=(500, 1000, 520, 1000, 540, 550)), 0,
     'mode=256 vmetrics=2:900:22 vmetrics=3:1000:23 rotate=1:1 rotate=2:0')
emit('vertical-no-vmtx', retag(build(vertical=True), b'vmtx', b'vmtX'), 0, 'mode=256 vmetrics=2:3013')

with open(os.path.join(out, 'manifest.txt'), 'w') as f:
    f.write('\n'.join(manifest) + '\n')
