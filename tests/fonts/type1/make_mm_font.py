#!/usr/bin/python3
"""Writes a two-axis, four-master Type 1 font in t1asm's text form: the Blend keys of the font
dictionary (BlendAxisTypes, BlendDesignPositions, BlendDesignMap, WeightVector, FontBBox masters), master
arrays in the Private dictionary and glyphs whose values go through the blend OtherSubrs 14 and 15.
t1asm turns it into a font program.

usage: make_mm_font.py OUT.txt"""
import sys

GLYPHS = {
    # hsbw (0, 600 blended by the deltas 10 20 30): OtherSubr 14.
    "W": "0 600 10 20 30 4 14 callothersubr pop hsbw endchar",
    # hsbw (10 + deltas 1 2 3, 600 + deltas 10 20 30): OtherSubr 15.
    "S": "10 600 1 2 3 10 20 30 8 15 callothersubr pop pop hsbw endchar",
    "A": "50 600 hsbw 0 0 rmoveto 500 0 rlineto 0 500 rlineto -500 0 rlineto closepath endchar",
}

lines = [
    "%!PS-AdobeFont-1.0: TestMM 001.000",
    "14 dict begin",
    "/FontInfo 8 dict dup begin",
    "/FullName (Test MM) readonly def",
    "/FamilyName (TestMM) readonly def",
    "/Weight (All) readonly def",
    "/BlendAxisTypes [/Weight /Width] def",
    "/BlendDesignPositions [[0 0] [1 0] [0 1] [1 1]] def",
    "/BlendDesignMap [[[200 0] [500 0.4] [900 1]] [[300 0] [700 1]]] def",
    "end readonly def",
    "/FontName /TestMM def",
    "/Encoding StandardEncoding def",
    "/PaintType 0 def",
    "/FontType 1 def",
    "/WeightVector [0.1 0.2 0.3 0.4] def",
    "/FontMatrix [0.001 0 0 0.001 0 0] readonly def",
    "/FontBBox {{-10 -20 -30 -40} {-200 -210 -220 -230} {1000 1010 1020 1030} {800 810 820 830}} readonly def",
    "currentdict end",
    "currentfile eexec",
    "dup /Private 16 dict dup begin",
    "/RD{string currentfile exch readstring pop}executeonly def",
    "/ND{noaccess def}executeonly def",
    "/NP{noaccess put}executeonly def",
    "/BlueValues [[-20 -22 -24 -26] [0 0 0 0] [500 510 520 530] [520 532 544 556]] def",
    "/OtherBlues [[-250 -252 -254 -256] [-240 -242 -244 -246]] def",
    "/BlueScale [0.04 0.05 0.06 0.07] def",
    "/BlueShift [7 8 9 10] def",
    "/StdHW [[40 50 60 70]] def",
    "/StdVW [[80 90 100 110]] def",
    "/StemSnapH [[40 50 60 70] [45 55 65 75]] def",
    "/StemSnapV [[80 90 100 110]] def",
    "/ForceBold [false false true true] def",
    "/lenIV 4 def",
    "/MinFeature{16 16}def",
    "/password 5839 def",
    "/Subrs 4 array",
    "dup 0 {\n\t3 0 callothersubr\n\tpop\n\tpop\n\tsetcurrentpoint\n\treturn\n\t}NP",
    "dup 1 {\n\t0 1 callothersubr\n\treturn\n\t}NP",
    "dup 2 {\n\t0 2 callothersubr\n\treturn\n\t}NP",
    "dup 3 {\n\treturn\n\t}NP",
    "ND",
    f"2 index /CharStrings {len(GLYPHS)} dict dup begin",
]
for name, words in GLYPHS.items():
    lines.append(f"/{name} {{\n\t" + words + "\n\t}ND")
lines += ["end", "end", "readonly put", "noaccess put", "dup/FontName get exch definefont pop",
          "mark currentfile closefile", "cleartomark"]
with open(sys.argv[1], "w") as fh:
    fh.write("\n".join(lines) + "\n")
