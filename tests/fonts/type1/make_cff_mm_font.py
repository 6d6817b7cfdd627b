#!/usr/bin/python3
"""Writes hand-made CFF multiple master fonts (bare CFF programs): two axes, four masters. FreeType
reads no CFF multiple master font, so the tests check the engine against weights and blends computed
by hand from the design below.

  Axis 0 maps design 200..800 to 0..1, axis 1 maps 300..700 to 0..1 (the NDV procedure); master m
  sits at the corner (m & 1, m >> 1), so its weight is the product over the axes of t or 1 - t (the
  CDV procedure). The Private DICT blends StdHW, StdVW, BlueValues and OtherBlues through operator 31;
  glyph 1 blends its width and one coordinate with the Type 2 blend operator.

usage: make_cff_mm_font.py OUTDIR
  mm.cff               default design vector (500, 500)
  mm-bad-default.cff   default design vector (900, 500): its NDV result is out of range
  mm-std-ndv.cff       the NDV procedure names a standard string (identifier 100)
  mm-missing-ndv.cff   the NDV procedure names a string the String INDEX does not hold
  mm-short-array.cff   a transient array of 4 entries, shorter than the procedures use
  mm-masters17.cff     17 masters: more than the weight registry holds
  mm-type1.cff         CharstringType 1: glyph 1 blends its width through OtherSubr 14
"""
import os
import struct
import sys

OPS = {
    "hstem": [1], "vstem": [3], "vmoveto": [4], "rlineto": [5], "hlineto": [6], "vlineto": [7],
    "rrcurveto": [8], "callsubr": [10], "return": [11], "endchar": [14], "blend": [16],
    "rmoveto": [21], "hmoveto": [22],
    "and": [12, 3], "or": [12, 4], "not": [12, 5], "store": [12, 8], "abs": [12, 9], "add": [12, 10],
    "sub": [12, 11], "div": [12, 12], "load": [12, 13], "neg": [12, 14], "drop": [12, 18],
    "put": [12, 20], "get": [12, 21], "ifelse": [12, 22], "mul": [12, 24], "dup": [12, 27],
    "exch": [12, 28], "index": [12, 29],
}


def t2(*words):
    """A Type 2 charstring from numbers and operator names."""
    out = bytearray()
    for w in words:
        if isinstance(w, str):
            out += bytes(OPS[w])
        elif -107 <= w <= 107:
            out.append(w + 139)
        elif 108 <= w <= 1131:
            out += bytes([(w - 108) // 256 + 247, (w - 108) % 256])
        elif -1131 <= w <= -108:
            out += bytes([(-w - 108) // 256 + 251, (-w - 108) % 256])
        else:
            out += bytes([28]) + struct.pack(">h", w)
    return bytes(out)


T1_OPS = {"hsbw": [13], "rmoveto": [21], "rlineto": [5], "closepath": [9], "endchar": [14],
          "callothersubr": [12, 16], "pop": [12, 17]}


def t1(*words):
    """A Type 1 charstring (not encrypted: the font's lenIV is 0)."""
    out = bytearray()
    for w in words:
        if isinstance(w, str):
            out += bytes(T1_OPS[w])
        elif -1131 <= w <= 1131:
            out += t2(w)
        else:
            out += bytes([255]) + struct.pack(">i", w)
    return bytes(out)


def dict_int(v):
    """A DICT integer in the fixed five-byte form, so positions can be patched without moving data."""
    return bytes([29]) + struct.pack(">i", v)


def index(items):
    if not items:
        return b"\x00\x00"
    offsets = [1]
    for it in items:
        offsets.append(offsets[-1] + len(it))
    return struct.pack(">HB", len(items), 4) + b"".join(struct.pack(">I", o) for o in offsets) + b"".join(items)


# The NDV procedure: the user design vector (registry 2) into the transient array, each value
# normalized as (d - first) / (last - first), the results into registry 1. load and store find one
# value below their operands (the leading 0).
NDV = t2(0, 2, 0, 2, "load",
         0, "get", 200, "sub", 600, "div", 0, "put",
         1, "get", 300, "sub", 400, "div", 1, "put",
         1, 0, 0, 2, "store")
# The CDV procedure: the normalized vector (t0, t1) into the transient array, 1 - t0 and 1 - t1
# beside it, the four corner products into entries 4 to 7 and from there into registry 0.
CDV = t2(0, 1, 0, 2, "load",
         1, 0, "get", "sub", 2, "put",
         1, 1, "get", "sub", 3, "put",
         2, "get", 3, "get", "mul", 4, "put",
         0, "get", 3, "get", "mul", 5, "put",
         2, "get", 1, "get", "mul", 6, "put",
         0, "get", 1, "get", "mul", 7, "put",
         0, 4, 0, 4, "store")

# Master values of the Private DICT (master 0 first).
STD_HW = [40, 50, 60, 70]
STD_VW = [80, 90, 100, 110]
BLUES = [[-20, 0, 500, 520], [-22, 0, 510, 532], [-24, 0, 520, 544], [-26, 0, 530, 556]]
OTHER = [[-250, -240], [-252, -242], [-254, -244], [-256, -246]]


def deltas_of(values):
    """DICT delta encoding of one master's zone list."""
    return [v - (values[i - 1] if i else 0) for i, v in enumerate(values)]


def blend_args(masters_values):
    """The operands of blend for k values given per master: k bases, then each value's deltas."""
    base = masters_values[0]
    k = len(base)
    args = list(base)
    for i in range(k):
        args += [masters_values[m][i] - base[i] for m in range(1, len(masters_values))]
    return args + [k, "blend"]


def private_dict():
    out = bytearray()
    for values, op in ((STD_HW, 10), (STD_VW, 11)):
        out += bytes([31]) + t2(*blend_args([[v] for v in values]), "return") + bytes([op])
    out += bytes([31]) + t2(*blend_args([deltas_of(b) for b in BLUES]), "return") + bytes([6])
    out += bytes([31]) + t2(*blend_args([deltas_of(o) for o in OTHER]), "return") + bytes([7])
    return bytes(out)


# Glyph 1: width 600 + (10, 20, 30) blended, a triangle whose right edge is at 400 + (20, 40, 60).
GLYPHS = [
    t2("endchar"),
    t2(600, 10, 20, 30, 1, "blend", 0, 0, "rmoveto", 400, 20, 40, 60, 1, "blend", 0, "rlineto",
       0, 500, "rlineto", "endchar"),
]


# The same glyph 1 as Type 1 code: OtherSubr 14 blends the width 600 by the deltas 10 20 30.
T1_GLYPHS = [
    t1(0, 500, "hsbw", "endchar"),
    t1(0, 600, 10, 20, 30, 4, 14, "callothersubr", "pop", "hsbw", 0, 0, "rmoveto", 400, 0, "rlineto",
       0, 500, "rlineto", "closepath", "endchar"),
]


def font(default=(500, 500), ndv=391, cdv=392, length=8, masters=4, charstring_type=2):
    strings = [NDV, CDV]
    private = private_dict()
    glyphs = GLYPHS if charstring_type == 2 else T1_GLYPHS

    def top(charstrings, private_at):
        kind = t2(1) + bytes([12, 6]) if charstring_type == 1 else b""
        mm = t2(masters, *default, length) + dict_int(ndv) + dict_int(cdv) + bytes([12, 24])
        return kind + mm + dict_int(charstrings) + bytes([17]) + dict_int(len(private)) + dict_int(private_at) + bytes([18])

    header = bytes([1, 0, 4, 4])
    names = index([b"PelmMM"])
    size = len(top(0, 0))
    strings_index = index(strings)
    gsubrs = index([])
    start = len(header) + len(names) + len(index([bytes(size)])) + len(strings_index) + len(gsubrs)
    charstrings = index(glyphs)
    private_at = start + len(charstrings)
    tops = index([top(start, private_at)])
    return header + names + tops + strings_index + gsubrs + charstrings + private


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    variants = {
        "mm.cff": {},
        "mm-bad-default.cff": {"default": (900, 500)},
        "mm-std-ndv.cff": {"ndv": 100},
        "mm-missing-ndv.cff": {"ndv": 500},
        "mm-short-array.cff": {"length": 4},
        "mm-masters17.cff": {"masters": 17},
        "mm-type1.cff": {"charstring_type": 1},
    }
    for name, args in variants.items():
        with open(os.path.join(out, name), "wb") as fh:
            fh.write(font(**args))


main()
