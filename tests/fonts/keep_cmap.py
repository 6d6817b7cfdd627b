#!/usr/bin/python3
"""Writes face FACE of a font file as a single font whose only character map is its (PLATFORM, ENCODING)
subtable, copied byte for byte (fontTools would re-encode it).

usage: keep_cmap.py IN FACE PLATFORM ENCODING OUT.ttf"""
import struct
import sys

from fontTools.ttLib import TTFont
from fontTools.ttLib.tables.DefaultTable import DefaultTable

src, face, platform, encoding, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
font = TTFont(src, fontNumber=face, lazy=True)
raw = font.reader['cmap']
count = struct.unpack('>H', raw[2:4])[0]
for i in range(count):
    p, e, offset = struct.unpack('>HHI', raw[4 + 8 * i:12 + 8 * i])
    if (p, e) == (platform, encoding):
        fmt = struct.unpack('>H', raw[offset:offset + 2])[0]
        length = struct.unpack('>I', raw[offset + 4:offset + 8])[0] if fmt >= 8 else \
            struct.unpack('>H', raw[offset + 2:offset + 4])[0]
        table = DefaultTable('cmap')
        table.data = struct.pack('>HHHHI', 0, 1, platform, encoding, 12) + raw[offset:offset + length]
        font['cmap'] = table
        font.save(out)
        sys.exit(0)
sys.exit('no (%d, %d) subtable' % (platform, encoding))
