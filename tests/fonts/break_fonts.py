#!/usr/bin/python3
"""Cuts broken fonts from a DejaVu Sans subset (fontTools' subsetter, then edits of the table directory and
of version fields in place) and writes OUT/NAME.ttf for each, with OUT/manifest.txt holding a line
"NAME<TAB>SOURCE<TAB>MESSAGE" per font: the one message the reader must report, for a font named "f.ttf".
Also writes OUT/subset.ttf, the unbroken subset.

usage: break_fonts.py DEJAVU.ttf OUT"""
import io
import os
import struct
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

src, out = sys.argv[1], sys.argv[2]
font = TTFont(src)
options = subset.Options()
options.name_IDs = ['*']
options.notdef_outline = True
sub = subset.Subsetter(options)
sub.populate(text='AB')
sub.subset(font)
buf = io.BytesIO()
font.save(buf)
base = buf.getvalue()
with open(os.path.join(out, 'subset.ttf'), 'wb') as f:
    f.write(base)


def records(data):
    count = struct.unpack('>H', data[4:6])[0]
    return {data[12 + 16 * i:16 + 16 * i]: (12 + 16 * i, *struct.unpack('>II', data[20 + 16 * i:28 + 16 * i]))
            for i in range(count)}


def retag(data, tag, new):
    at = records(data)[tag][0]
    return data[:at] + new + data[at + 4:]


def patch(data, tag, offset, value, fmt='>H'):
    start = records(data)[tag][1] + offset
    size = struct.calcsize(fmt)
    return data[:start] + struct.pack(fmt, value) + data[start + size:]


def chosen_subtable(data):
    start = records(data)[b'cmap'][1]
    count = struct.unpack('>H', data[start + 2:start + 4])[0]
    subs = {struct.unpack('>HH', data[start + 4 + 8 * i:start + 8 + 8 * i]):
            struct.unpack('>I', data[start + 8 + 8 * i:start + 12 + 8 * i])[0] for i in range(count)}
    for key in [(3, 10), (3, 1)]:
        if key in subs:
            return subs[key]
    sys.exit('subset has no Windows Unicode subtable')


init, tables = 'cmnOtf::initializeObject', 'cmnOtf::initializeTables'
cases = []
ttc = b'ttcf' + struct.pack('>III', 0x00010000, 1, 16)
cases.append(('face', init, 'f.ttf: [M2.38]: Invalid face selection; face: 1', None))  # written below
cases.append(('sfntversion', init, 'f.ttf: [M2.39]: Invalid font; sfntVersion: 0002.0000',
              struct.pack('>I', 0x00020000) + base[4:]))
cases.append(('tag', tables, 'f.ttf: [M2.39]: Invalid table tag: 706F737F', retag(base, b'post', b'pos\x7f')))
for tag in ['cmap', 'head', 'hhea', 'hmtx', 'maxp', 'name', 'post', 'glyf', 'loca']:
    cases.append(('missing_' + tag, tables, "f.ttf: [M2.39]: Missing '%s' table." % tag,
                  retag(base, tag.encode(), b'Zz' + tag.encode()[2:])))
cases.append(('missing_cff', tables, "f.ttf: [M2.39]: Missing 'CFF' table.", b'OTTO' + base[4:]))
subtable = chosen_subtable(base)
versions = [
    ('cmap', b'cmap', 0, 1, '>H', "Invalid 'cmap' table; tableVersion: 0001"),
    ('subtable', b'cmap', subtable, 6, '>H', 'Invalid cmap subtable; format: 0006'),
    ('head', b'head', 0, 0x00020000, '>I', "Invalid 'head' table; tableVersion: 0002.0000"),
    ('hhea', b'hhea', 0, 0x00010001, '>I', "Invalid 'hhea' table; version: 0001.0001"),
    ('maxp', b'maxp', 0, 0x00006000, '>I', "Invalid 'maxp' table; tableVersion: 0000.6000"),
    ('name', b'name', 0, 2, '>H', "Invalid 'name' table; format: 0002"),
    ('os2', b'OS/2', 0, 5, '>H', "Invalid 'OS/2' table; version: 0005"),
    ('post', b'post', 0, 0x00040000, '>I', "Invalid 'post' table; formatType: 0004.0000"),
]
for name, tag, offset, value, fmt, message in versions:
    cases.append(('version_' + name, tables, 'f.ttf: [M2.39]: ' + message, patch(base, tag, offset, value, fmt)))

with open(os.path.join(out, 'manifest.txt'), 'w') as manifest:
    for name, source, message, data in cases:
        if name == 'face':
            # A one-face collection: the face's table offsets are shifted by the collection header.
            shifted = bytearray(base)
            for _, (at, _, _) in records(base).items():
                offset = struct.unpack('>I', base[at + 8:at + 12])[0]
                shifted[at + 8:at + 12] = struct.pack('>I', offset + len(ttc))
            data = ttc + bytes(shifted)
        with open(os.path.join(out, name + '.ttf'), 'wb') as f:
            f.write(data)
        manifest.write('%s\t%s\t%s\n' % (name, source, message))
