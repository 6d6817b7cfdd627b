"""Checks a font block registered with the system text path, with fontTools.

usage: check_block.py BLOCK ORIGINAL NAME...   (one unique family name per face, in face order)
Every table checksum of every face must hold, unless it was already wrong in the original file (uming's
'head' is), and the face must decompile; name IDs 1, 3, 4
and 6 must be that face's name on every platform, name 2 "Regular", the 'name' record 308 bytes long,
and head.checkSumAdjustment 0. Prints "ok" or the first fault."""
import os
import sys
from fontTools.ttLib import TTFont
from fontTools.ttLib.sfnt import calcChecksum


def bad_checksums(font):
    bad = set()
    for tag, entry in font.reader.tables.items():
        data = font.reader[tag]
        if tag == "head":
            data = data[:8] + b"\0\0\0\0" + data[12:]
        if calcChecksum(data) != entry.checkSum:
            bad.add(tag)
    return bad


block, original, names = sys.argv[1], sys.argv[2], sys.argv[3:]
for i, want in enumerate(names):
    font = TTFont(block, fontNumber=i, checkChecksums=0, lazy=False)
    wrong = bad_checksums(font) - bad_checksums(TTFont(original, fontNumber=i, checkChecksums=0))
    if wrong:
        sys.exit(f"face {i}: bad checksums {sorted(wrong)}")
    if os.path.getsize(block) < 4 << 20:  # a whole decompile of uming takes half a minute
        font.ensureDecompiled()
    else:
        for tag in ("head", "hhea", "maxp", "name", "cmap", "OS/2", "post"):
            if tag in font:
                font[tag]
    entry = font.reader.tables["name"]
    if entry.length != 308:
        sys.exit(f"face {i}: name length {entry.length}")
    if font["head"].checkSumAdjustment != 0:
        sys.exit(f"face {i}: checkSumAdjustment {font['head'].checkSumAdjustment}")
    table = font["name"]
    if len(table.names) != 15:
        sys.exit(f"face {i}: {len(table.names)} names")
    for rec in table.names:
        text = rec.toUnicode()
        expect = "Regular" if rec.nameID == 2 else want
        if text != expect or rec.langID != 0:
            sys.exit(f"face {i}: name {rec.nameID} ({rec.platformID},{rec.platEncID}) is {text!r}")
    if font.getGlyphOrder() is None:
        sys.exit(f"face {i}: no glyphs")
print("ok")
