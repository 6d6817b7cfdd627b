#!/usr/bin/python3
"""Glyph run layout from fontTools tables, written independently of the markup code.

Reads one JSON run per line on stdin: {"font", "em", "x", "y", "text", "indices", "bidi", "sideways",
"style", "bold", "tan"} and prints one JSON list of [glyph, x, y] per run, in page units: the pen moves by
the advance widths (or the stated advances) x em / unitsPerEm, bold widens each advance by bold x em,
right-to-left runs move leftwards with each glyph's origin on its right edge, and sideways runs advance
by the typographic ascender plus descender with the origin swapped into the vertical metrics.
"""
import json
import sys

from fontTools.ttLib import TTFont

fonts = {}


def font(path):
    if path not in fonts:
        f = TTFont(path)
        fonts[path] = (f, f.getBestCmap())
    return fonts[path]


def parse_indices(text):
    entries = []
    owed = 0
    last = 0
    if not text:
        return entries
    for part in text.split(';'):
        e = {'units': 1, 'glyph': None, 'advance': None, 'u': 0.0, 'v': 0.0}
        if part.startswith('('):
            close = part.index(')')
            head = part[1:close]
            units, _, count = head.partition(':')
            e['units'] = int(units)
            owed = int(count) if count else 1
            part = part[close + 1:]
        elif owed:
            e['units'] = 0
        fields = part.split(',')
        if fields[0]:
            e['glyph'] = int(fields[0])
            owed = max(0, owed - 1)
        if len(fields) > 1 and fields[1]:
            e['advance'] = float(fields[1])
        if len(fields) > 2 and fields[2]:
            e['u'] = float(fields[2])
        if len(fields) > 3 and fields[3]:
            e['v'] = float(fields[3])
        entries.append(e)
        last = e['glyph'] if e['glyph'] is not None else last
    return entries


def layout(run):
    f, cmap = font(run['font'])
    upem = f['head'].unitsPerEm
    hmtx = f['hmtx']
    os2 = f['OS/2']
    order = f.getGlyphOrder()
    em = run['em']
    rtl = run['bidi'] % 2 == 1
    sideways = run['sideways']
    bold = run['style'] in (1, 2)
    italic = run['style'] in (2, 3)
    d = -1.0 if rtl else 1.0

    def metrics(g):
        hadv = hmtx[order[g]][0]
        if sideways:
            adv = (os2.sTypoAscender + abs(os2.sTypoDescender)) / upem * em
            ox, oy = hadv / 2 / upem * em, os2.sTypoAscender / upem * em
        else:
            adv = (-hadv if rtl else hadv) / upem * em
            ox, oy = (-hadv if rtl else 0) / upem * em, 0.0
        if bold:
            adv += d * run['bold'] * em
        if sideways:
            if italic:
                oy -= run['tan'] * ox
            ox, oy = oy, ox
        return adv, ox, oy

    def glyph_of(ch):
        return f.getGlyphID(cmap[ord(ch)]) if ord(ch) in cmap else 0

    text = run['text']
    pen = run['x']
    c = 2 if text.startswith('{}') else 0
    out = []

    def place(g, u, v):
        adv, ox, oy = metrics(g)
        out.append([g, u * em * d * 0.01 + pen + ox, run['y'] + oy - v * em * 0.01])
        return adv

    for e in parse_indices(run['indices']):
        adv = 0.0
        if e['glyph'] is not None:
            adv = place(e['glyph'], e['u'], e['v'])
        elif c < len(text):
            adv = place(glyph_of(text[c]), e['u'], e['v'])
        pen = pen + (e['advance'] * em * d * 0.01 if e['advance'] is not None else adv)
        c += e['units']
    while c < len(text):
        pen += place(glyph_of(text[c]), 0, 0)
        c += 1
    return out


for line in sys.stdin:
    if line.strip():
        print(json.dumps(layout(json.loads(line))))
