#!/usr/bin/python3
"""Small OpenType fonts with CFF outlines for the engine's CFF tests, built with fontTools'
fontBuilder (a writer nobody here wrote). usage: make_cff_fonts.py OUTDIR
  cases.otf    one glyph per worked case (widths, 16.16 operands, two movetos, an empty glyph,
               a global subroutine, an accented endchar, overlapping contours, stems and hint masks)
  hostile.otf  one glyph per broken limit (operand stack, subroutine depth, division by zero,
               nested accented endchar, vhcurveto operands, a 97th stem, index out of the stack)
Also prints, for the accented glyph of cases.otf, its outline as fontTools decomposes it:
  "seac" then one line per contour of "M x y" / "L x y" / "C ..." in design units."""
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.misc.psCharStrings import T2CharString
from fontTools.pens.recordingPen import DecomposingRecordingPen

out = sys.argv[1]

SQUARE = [0, 0, "rmoveto", 400, 0, "rlineto", 0, 400, "rlineto", -400, 0, "rlineto"]


def build(path, glyphs, advances, gsubrs=(), private=None, names=None):
    order = [".notdef"] + [n for n in glyphs if n != ".notdef"]
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x41 + i: n for i, n in enumerate(order[1:])})
    cs = {n: T2CharString(program=list(glyphs.get(n, ["endchar"]))) for n in order}
    pd = {"defaultWidthX": 300, "nominalWidthX": 500, "BlueValues": [-10, 0, 700, 710], "StdHW": [50], "StdVW": [60]}
    pd.update(private or {})
    fb.setupCFF("PelmCases", {"FullName": "Pelm Cases"}, cs, pd)
    cff = fb.font["CFF "].cff
    for prog in gsubrs:
        s = T2CharString(program=list(prog))
        cff.GlobalSubrs.append(s)
    fb.setupHorizontalMetrics({n: (advances.get(n, 600), 0) for n in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Pelm Cases", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.font.recalcBBoxes = False  # the hostile charstrings cannot be measured
    fb.save(path)
    return fb.font


cases = {
    "width": [100] + SQUARE + ["endchar"],  # nominalWidthX + 100 = 600
    "nowidth": SQUARE + ["endchar"],  # hmtx: 777
    "fixed": [0, 0, "rmoveto", 100.5, 0, "rlineto", 0, -100.5, "rlineto", "endchar"],
    "twomoves": [0, 0, "rmoveto", 100, 100, "rmoveto", 200, 0, "rlineto", 0, 200, "rlineto", "endchar"],
    "empty": ["endchar"],
    "subr": [0, 0, "rmoveto", -107, "callgsubr", "endchar"],
    "A": [100, 0, "rmoveto", 300, 0, "rlineto", -150, 600, "rlineto", "endchar"],
    "acute": [200, 650, "rmoveto", 100, 0, "rlineto", 0, 100, "rlineto", "endchar"],
    "Aacute": [50, 20, 0x41, 0xC2, "endchar"],  # base A, accent acute (StandardEncoding codes)
    # Two squares in the same direction overlapping: nonzero winding fills the overlap. (The first
    # contour ends at (0, 400): the second starts at (200, 200).)
    "overlap": SQUARE + [200, -200, "rmoveto", 400, 0, "rlineto", 0, 400, "rlineto", -400, 0, "rlineto", "endchar"],
    # Stems and a hint mask: the mask keeps the first and third stem.
    "stems": [0, 50, 300, 60, "hstem", 100, 60, "vstem", "hintmask", bytes([0xA0]), 100, 0, "rmoveto", 60, 0,
              "rlineto", 0, 410, "rlineto", -60, 0, "rlineto", "endchar"],
}
advances = {"nowidth": 777, "width": 555}
font = build(out + "/cases.otf", cases, advances, gsubrs=[[400, 0, "rlineto", 0, 400, "rlineto", "return"]])

hostile = {
    "stack": [0, 0, "rmoveto"] + [1] * 49 + ["rlineto", "endchar"],
    "deep": [0, 0, "rmoveto", -107, "callgsubr", "endchar"],
    "div": [0, 0, "rmoveto", 1, 0, "div", 0, "rlineto", "endchar"],
    "A": [0, 0, 0x42, 0xC2, "endchar"],  # itself accented: nesting inside Aacute
    "B": SQUARE + ["endchar"],
    "acute": SQUARE + ["endchar"],
    "Aacute": [50, 20, 0x41, 0xC2, "endchar"],
    "vh": [0, 0, "rmoveto", 1, 2, 3, "vhcurveto", "endchar"],
    "manystems": sum(([0, 10] * 24 + ["hstemhm"] for _ in range(5)), []) + ["endchar"],
    "index": [0, 0, "rmoveto", 5, "index", "endchar"],
}
build(out + "/hostile.otf", hostile, {}, gsubrs=[[-107, "callgsubr", "return"]])

gs = font.getGlyphSet()
pen = DecomposingRecordingPen(gs)
gs["Aacute"].draw(pen)
print("seac")
line = []
for op, pts in pen.value:
    if op == "moveTo":
        if line:
            print(" ".join(line))
        line = ["M %g %g" % pts[0]]
    elif op == "lineTo":
        line.append("L %g %g" % pts[0])
    elif op == "curveTo":
        line.append("C " + " ".join("%g %g" % p for p in pts))
if line:
    print(" ".join(line))
print("order " + " ".join(font.getGlyphOrder()))
