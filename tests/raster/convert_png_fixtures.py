#!/usr/bin/python3
"""Writes the PNG fixtures of tests/raster/convert_png_test.cpp into OUTDIR with Pillow, decodes each back
with Pillow, and writes what the conversion must give as numpy slices of the decoded samples.

usage: convert_png_fixtures.py OUTDIR

For every fixture NAME: NAME.png (Pillow's file), NAME.src (the decoded samples, rows of w * bpp / 8
bytes without padding, 1-bit rows packed most significant bit first, 16-bit samples little-endian) and,
for every target format T the test converts into, NAME.T.colour and NAME.T.alpha (the target planes'
rows, unpadded). A palette fixture also has NAME.pal (the palette Pillow reads back, red, green, blue).
Pillow reads 16-bit RGBA PNGs as 8 bits, so the RGBA16 source is numpy's own.
"""
import sys

import numpy as np
from PIL import Image

out = sys.argv[1]
rng = np.random.default_rng(21)
W, H = 37, 5


def save(name, arr):
    with open(f"{out}/{name}", "wb") as f:
        f.write(np.ascontiguousarray(arr).tobytes())


def decode(name, image):
    path = f"{out}/{name}.png"
    image.save(path)
    return Image.open(path)


# RGBA8: into RGB + alpha (format 3), BGR + alpha (format 5) and 16-bit RGB + 16-bit alpha (format 20).
rgba = rng.integers(0, 256, (H, W, 4), dtype=np.uint8)
rgba[0, :8, 3] = 0
rgba[1, :8, 3] = 255
px = np.array(decode("rgba8", Image.fromarray(rgba, "RGBA")))
save("rgba8.src", px)
save("rgba8.3.colour", px[..., :3])
save("rgba8.3.alpha", px[..., 3])
save("rgba8.5.colour", px[..., 2::-1])
save("rgba8.5.alpha", px[..., 3])
save("rgba8.20.colour", (px[..., :3].astype(np.uint16) * 257).astype("<u2"))
save("rgba8.20.alpha", (px[..., 3].astype(np.uint16) * 257).astype("<u2"))

# LA8: into grey + alpha (format 17).
la = rng.integers(0, 256, (H, W, 2), dtype=np.uint8)
px = np.array(decode("la8", Image.fromarray(la, "LA")))
save("la8.src", px)
save("la8.17.colour", px[..., 0])
save("la8.17.alpha", px[..., 1])

# RGBA16 (numpy): into 16-bit RGB + alpha (format 20) and, by the high bytes, RGB + alpha (format 3).
rgba16 = rng.integers(0, 65536, (H, W, 4), dtype=np.uint16)
save("rgba16.src", rgba16.astype("<u2"))
save("rgba16.20.colour", rgba16[..., :3].astype("<u2"))
save("rgba16.20.alpha", rgba16[..., 3].astype("<u2"))
save("rgba16.3.colour", (rgba16[..., :3] >> 8).astype(np.uint8))
save("rgba16.3.alpha", (rgba16[..., 3] >> 8).astype(np.uint8))

# Palette of 6 colours with indices up to 9: the indices past the palette draw zeros (format 2).
colours = rng.integers(0, 256, (6, 3), dtype=np.uint8)
idx = rng.integers(0, 10, (H, W), dtype=np.uint8)
image = Image.fromarray(idx, "P")
image.putpalette(colours.reshape(-1).tolist())
back = decode("pal8", image)
indices = np.array(back)
pal = np.array(back.getpalette(), dtype=np.uint8).reshape(-1, 3)[:6]
assert (indices == idx).all() and (pal == colours).all()
save("pal8.src", indices)
save("pal8.pal", pal)
padded = np.zeros((256, 3), np.uint8)
padded[:6] = pal
save("pal8.2.colour", padded[indices])

# 1-bit (1 is white): into 8-bit RGB (format 2) and grey (format 16).
bits = rng.integers(0, 2, (H, W), dtype=np.uint8).astype(bool)
px = np.array(decode("bits1", Image.fromarray(bits).convert("1")))
save("bits1.src", np.packbits(px, axis=1))
white = np.where(px, 255, 0).astype(np.uint8)
save("bits1.2.colour", np.repeat(white[..., None], 3, axis=2))
save("bits1.16.colour", white)
