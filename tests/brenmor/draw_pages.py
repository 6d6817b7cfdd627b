#!/usr/bin/python3
"""Draws 1-bit pages with Pillow (text, outlines, fills, thin lines and a patch of noise) and saves them as
PBM files, so that the module's tests feed it bands cut from pages a tool of its own has not made.

usage: draw_pages.py OUTDIR WIDTH LENGTH COUNT
Writes OUTDIR/drawn_0.pbm ... drawn_{COUNT-1}.pbm.
"""
import random
import sys

from PIL import Image, ImageDraw, ImageFont

out, width, length, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
for n in range(count):
    rng = random.Random(n)
    page = Image.new("1", (width, length), 1)  # 1 is white in Pillow's 1-bit mode
    draw = ImageDraw.Draw(page)
    font = ImageFont.load_default()
    for i in range(40):
        x, y = rng.randrange(width), rng.randrange(length)
        w, h = rng.randrange(3, width // 3), rng.randrange(3, length // 6)
        shape = i % 4
        if shape == 0:
            draw.ellipse((x, y, x + w, y + h), outline=0, width=rng.randrange(1, 9))
        elif shape == 1:
            draw.rectangle((x, y, x + w, y + h), fill=0)
        elif shape == 2:
            draw.line((x, y, rng.randrange(width), rng.randrange(length)), fill=0, width=rng.randrange(1, 4))
        else:
            draw.text((x, y), f"Page {n} line {i}: the quick brown fox", fill=0, font=font)
    # A patch of noise, which compresses badly and so spans several chunks.
    top = rng.randrange(length // 2)
    for y in range(top, min(length, top + 300)):
        for x in range(0, width, 3):
            if rng.random() < 0.5:
                page.putpixel((x, y), 0)
    page.save(f"{out}/drawn_{n}.pbm")
