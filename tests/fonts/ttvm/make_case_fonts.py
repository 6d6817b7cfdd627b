#!/usr/bin/python3
"""Builds one one-glyph TrueType font per case with fontTools' fontBuilder.

usage: make_case_fonts.py CASES.json OUTDIR

CASES.json is a list of cases: points ([x, y, on] in font units), ends (contour end points), advance,
cvt (font units), fpgm, prep, glyph (programs as hex) and maxp limits. unitsPerEm is 768, so at 12 ppem
a font unit is one 26.6 unit. Writes OUTDIR/caseN.ttf; glyph 1 carries the case.
"""
import array
import json
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.ttLib import newTable
from fontTools.ttLib.tables import ttProgram
from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphCoordinates


def program(hexcode):
    p = ttProgram.Program()
    p.fromBytecode(bytes.fromhex(hexcode))
    return p


def build(case, path):
    fb = FontBuilder(unitsPerEm=768, isTTF=True)
    fb.setupGlyphOrder([".notdef", "g"])
    fb.setupCharacterMap({0x41: "g"})
    empty = Glyph()
    empty.numberOfContours = 0
    g = Glyph()
    g.coordinates = GlyphCoordinates([(x, y) for x, y, _ in case["points"]])
    g.flags = array.array("B", [1 if on else 0 for _, _, on in case["points"]])
    g.endPtsOfContours = case["ends"]
    g.numberOfContours = len(case["ends"])
    g.program = program(case["glyph"])
    fb.setupGlyf({".notdef": empty, "g": g})
    xmin = min(x for x, _, _ in case["points"])
    fb.setupHorizontalMetrics({".notdef": (0, 0), "g": (case["advance"], xmin)})
    fb.setupHorizontalHeader(ascent=768, descent=-256)
    fb.setupNameTable({"familyName": "Case", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=768, sTypoDescender=-256, usWinAscent=768, usWinDescent=256)
    fb.setupPost()
    fb.setupMaxp()
    limits = case["maxp"]
    maxp = fb.font["maxp"]
    maxp.maxZones = 2
    maxp.maxTwilightPoints = limits["twilight"]
    maxp.maxStorage = limits["storage"]
    maxp.maxFunctionDefs = limits["fdefs"]
    maxp.maxInstructionDefs = limits["idefs"]
    maxp.maxStackElements = limits["stack"]
    # FreeType autohints a font whose maxp says it has no instructions.
    maxp.maxSizeOfInstructions = max(len(case[t]) // 2 for t in ("glyph", "fpgm", "prep"))
    for tag in ("fpgm", "prep"):
        if case[tag]:
            t = newTable(tag)
            t.program = program(case[tag])
            fb.font[tag] = t
    if case["cvt"]:
        t = newTable("cvt ")
        t.values = array.array("h", case["cvt"])
        fb.font["cvt "] = t
    fb.save(path)


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    for i, case in enumerate(cases):
        build(case, os.path.join(sys.argv[2], "case%d.ttf" % i))
    return 0


if __name__ == "__main__":
    sys.exit(main())
