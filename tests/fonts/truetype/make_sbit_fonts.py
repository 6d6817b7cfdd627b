#!/usr/bin/python3
"""Writes small TrueType fonts with embedded bitmaps for the engine's embedded-bitmap reader: outlines
made with fontTools' fontBuilder, EBLC and EBDT packed here as raw tables. OUT/sbit.ttf has a 12-pixel
strike holding one index subtable per (index format, image format) pair of the table below (formats 1
to 5; images 1, 2, 5, 6, 7, 8, 9 and the undrawable 3, 4 and a composite with a missing component), a
16-pixel strike and a 16-pixel strike flagged bold; OUT/sbit_bad.ttf has records pointing past the
tables. Every glyph's bits are random.

usage: make_sbit_fonts.py OUT"""
import random
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables.DefaultTable import DefaultTable

out = sys.argv[1]
rng = random.Random(7)
GLYPHS = 40
NAMES = ['.notdef'] + ['g%d' % i for i in range(1, GLYPHS)]


def square(size):
    pen = TTGlyphPen(None)
    pen.moveTo((100, 0))
    pen.lineTo((100, size))
    pen.lineTo((size, size))
    pen.lineTo((size, 0))
    pen.closePath()
    return pen.glyph()


def small(h, w, bx, by, adv):
    return struct.pack('>BBbbB', h, w, bx, by, adv)


def big(h, w, bx, by, adv):
    return struct.pack('>BBbbBbbB', h, w, bx, by, adv, 0, 0, h)


def bits(h, w, aligned):
    """Random rows of w bits, byte-aligned rows or one bit-stream."""
    rows = [[rng.random() < 0.45 for _ in range(w)] for _ in range(h)]
    stream = []
    for r in rows:
        stream += r
        if aligned:
            stream += [False] * ((-len(r)) % 8)
    stream += [False] * ((-len(stream)) % 8)
    return bytes(sum(b << (7 - k) for k, b in enumerate(stream[i:i + 8])) for i in range(0, len(stream), 8))


def random_metrics():
    h, w = rng.randint(1, 14), rng.randint(1, 13)
    return h, w, rng.randint(-2, 3), rng.randint(h - 4, h + 2), w + rng.randint(0, 3)


def image(fmt, m, comps=()):
    h, w, bx, by, adv = m
    if fmt in (1, 2):
        return small(*m) + bits(h, w, fmt == 1)
    if fmt in (6, 7):
        return big(*m) + bits(h, w, fmt == 6)
    if fmt == 5:
        return bits(h, w, False)
    if fmt == 8:
        return small(*m) + b'\0' + struct.pack('>H', len(comps)) + b''.join(struct.pack('>Hbb', *c) for c in comps)
    if fmt == 9:
        return big(*m) + struct.pack('>H', len(comps)) + b''.join(struct.pack('>Hbb', *c) for c in comps)
    return small(*m) + b'\x55' * 8  # formats 3 and 4: unreadable here


def strike(ppem, flags, subtables, ebdt):
    """A bitmapSize record and its index subtables. subtables: (indexFormat, imageFormat, first, images)
    with images a list of bytes per glyph first.. (None: no image). Images are appended to ebdt."""
    body = b''
    heads = []
    for idx, imgfmt, first, images in subtables:
        last = first + len(images) - 1
        base = len(ebdt)
        for im in images:
            if im:
                ebdt += im
        offs, o = [], 0
        for im in images:
            offs.append(o)
            o += len(im) if im else 0
        offs.append(o)
        header = struct.pack('>HHL', idx, imgfmt, base)
        if idx == 1:
            sub = header + b''.join(struct.pack('>L', x) for x in offs)
        elif idx == 3:
            sub = header + b''.join(struct.pack('>H', x) for x in offs)
            sub += b'\0\0' * (len(offs) % 2)
        elif idx in (2, 5):
            size = len(images[0])
            m = subtables_metrics[(first, idx)]
            sub = header + struct.pack('>L', size) + big(*m)
            if idx == 5:
                codes = [first + i for i, im in enumerate(images) if im]
                sub += struct.pack('>L', len(codes)) + b''.join(struct.pack('>H', c) for c in codes)
                sub += b'\0\0' * (len(codes) % 2)
        elif idx == 4:
            pairs = [(first + i, offs[i]) for i, im in enumerate(images) if im]
            pairs.append((0, o))
            sub = header + struct.pack('>L', len(pairs) - 1) + b''.join(struct.pack('>HH', *p) for p in pairs)
        heads.append((first, last, sub))
    return heads, ebdt


subtables_metrics = {}


def fixed_images(first, idx, n, missing=()):
    m = random_metrics()
    subtables_metrics[(first, idx)] = m
    return [None if i in missing else image(5, m) for i in range(n)]


def build_ebl(strikes):
    """strikes: (ppem, flags, subtables). Returns (EBLC, EBDT)."""
    ebdt = b'\0\2\0\0'
    parts = []
    for ppem, flags, subs in strikes:
        heads, ebdt = strike(ppem, flags, subs, ebdt)
        parts.append((ppem, flags, heads))
    eblc = struct.pack('>LL', 0x20000, len(parts))
    offset = 8 + 48 * len(parts)
    records, arrays = b'', b''
    for ppem, flags, heads in parts:
        array_at = offset + len(arrays)
        array = b''
        subs = b''
        for first, last, sub in heads:
            array += struct.pack('>HHL', first, last, 8 * len(heads) + len(subs))
            subs += sub + b'\0' * ((-len(sub)) % 4)
        arrays += array + subs
        line = struct.pack('>bbBbbbbbbbbb', 10, -3, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0)
        records += struct.pack('>LLLL', array_at, len(array + subs), len(heads), 0) + line + line
        records += struct.pack('>HHBBBb', heads[0][0], heads[-1][1], ppem, ppem, 1, flags)
    return eblc + records + arrays, ebdt


def simple(fmt):
    return image(fmt, random_metrics())


# Glyphs 1.. in groups: each group one index subtable of the 12-pixel strike.
groups = [
    (1, 1, [simple(1) for _ in range(3)]),
    (1, 2, [simple(2), None, simple(2)]),  # the middle glyph has an empty image
    (3, 6, [simple(6) for _ in range(3)]),
    (3, 7, [simple(7) for _ in range(2)]),
    (4, 1, [simple(1), None, simple(1)]),  # the middle glyph is not listed
    (2, 5, None),
    (5, 5, None),
    (1, 8, None),
    (1, 9, None),
    (1, 3, [simple(3)]),
    (1, 4, [simple(4)]),
    (1, 8, 'missing'),
]
subs12 = []
nested = []
g = 1
for idx, fmt, images in groups:
    if images is None and fmt == 5:
        images = fixed_images(g, idx, 3, missing=(1,) if idx == 5 else ())
    elif images is None or images == 'missing':
        missing = images == 'missing'
        comps = [(1, 0, 0), (200, 0, 0)] if missing else [(1, 0, 0), (3, rng.randint(0, 4), rng.randint(0, 4))]
        m = (16, 16, 0, 12, 14)
        images = [image(fmt, m, comps)]
        if fmt == 9 and not missing:
            nested.append(g + 1)
            images.append(image(9, m, [(1, 0, 0), (g, 0, 0)]))  # a composite inside: not drawn
    subs12.append((idx, fmt, g, images))
    g += len(images)
last_sbit = g - 1

subs16 = [(1, 1, 1, [simple(1) for _ in range(5)])]
subs16b = [(1, 2, 1, [simple(2) for _ in range(5)])]
eblc, ebdt = build_ebl([(12, 1, subs12), (16, 1, subs16), (16, 5, subs16b)])


def font(eblc, ebdt):
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(NAMES)
    fb.setupCharacterMap({0x41 + i: n for i, n in enumerate(NAMES[1:])})
    fb.setupGlyf({n: square(300 + 10 * i) for i, n in enumerate(NAMES)})
    fb.setupHorizontalMetrics({n: (600, 100) for n in NAMES})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({'familyName': 'Sbit Test', 'styleName': 'Regular'})
    fb.setupOS2()
    fb.setupPost()
    for tag, data in (('EBLC', eblc), ('EBDT', ebdt)):
        t = DefaultTable(tag)
        t.data = data
        fb.font[tag] = t
    return fb.font


font(eblc, ebdt).save(out + '/sbit.ttf')
# Broken: the strike's array offset, the first subtable's image data offset and a component count
# point past the tables.
bad = bytearray(eblc)
struct.pack_into('>L', bad, 8 + 48, 0x7FFFFFF0)
sub0 = struct.unpack_from('>L', bad, 8)[0] + struct.unpack_from('>L', bad, struct.unpack_from('>L', bad, 8)[0] + 4)[0]
struct.pack_into('>L', bad, sub0 + 4, 0xFFFFFFF0)
font(bytes(bad), ebdt).save(out + '/sbit_bad.ttf')
print(last_sbit, ' '.join(map(str, nested)))
