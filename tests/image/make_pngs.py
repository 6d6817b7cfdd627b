#!/usr/bin/python3
"""Writes the PNG corpus of the image tests into OUTDIR, with Pillow's decode of each file.

The files are written by a raw chunk writer (every colour type and depth, Adam7 interlacing, random row
filters, tRNS, PLTE, pHYs, iCCP), since Pillow writes neither interlaced nor 16-bit colour PNGs. For
every NAME: NAME.png, NAME.raw (the samples as the decoder delivers them: rows of ceil(w * bpp / 8)
bytes, sub-byte samples packed most significant first, 16-bit samples little-endian), NAME.alpha (one
byte per pixel from the file's transparency, only when it has tRNS), NAME.icc (the profile Pillow
reads) and NAME.pal (Pillow's palette, red, green, blue). The samples come from Pillow; where Pillow reduces 16-bit colour to 8 bits, the script checks
Pillow's values against the high bytes of the samples it wrote and keeps its own.
manifest.txt: "NAME width height colortype depth interlaced dpix dpiy icc(0/1) trns(0/1)".
"""
import io
import struct
import sys
import zlib

import numpy as np
from PIL import Image

out = sys.argv[1]
rng = np.random.default_rng(45)
PROFILE = open("/usr/share/color/icc/colord/AdobeRGB1998.icc", "rb").read()
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def row_bytes(samples, depth):
    """One row of samples (w, c) as PNG bytes."""
    flat = samples.reshape(-1).astype(np.uint32)
    if depth == 16:
        return flat.astype(">u2").tobytes()
    if depth == 8:
        return flat.astype(np.uint8).tobytes()
    per = 8 // depth
    pad = (-len(flat)) % per
    flat = np.concatenate([flat, np.zeros(pad, np.uint32)]).reshape(-1, per)
    shifts = np.array([8 - depth * (i + 1) for i in range(per)], np.uint32)
    return (flat << shifts).sum(axis=1).astype(np.uint8).tobytes()


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def filter_rows(rows, bpp):
    """Each row with a random filter type in front."""
    outb, prev = b"", bytes(len(rows[0]))
    for raw in rows:
        f = int(rng.integers(0, 5))
        line = bytearray()
        for i, x in enumerate(raw):
            a = raw[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][f]
            line.append((x - pred) & 0xFF)
        outb += bytes([f]) + bytes(line)
        prev = raw
    return outb


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def image_data(samples, depth, interlaced):
    h, w, c = samples.shape
    bpp = max(1, c * depth // 8)
    if not interlaced:
        return filter_rows([row_bytes(samples[y], depth) for y in range(h)], bpp)
    data = b""
    for xs, ys, dx, dy in ADAM7:
        sub = samples[ys::dy, xs::dx]
        if sub.shape[0] == 0 or sub.shape[1] == 0:
            continue
        data += filter_rows([row_bytes(sub[y], depth) for y in range(sub.shape[0])], bpp)
    return data


def png_file(samples, colortype, depth, interlaced=False, plte=None, trns=None, phys=None, iccp=None, extra=()):
    h, w, _ = samples.shape
    f = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colortype, 0, 0, int(interlaced)))
    if iccp is not None:
        f += chunk(b"iCCP", b"profile\0\0" + zlib.compress(iccp))
    if phys is not None:
        f += chunk(b"pHYs", struct.pack(">IIB", *phys))
    if plte is not None:
        f += chunk(b"PLTE", plte)
    if trns is not None:
        f += chunk(b"tRNS", trns)
    for kind, data in extra:
        f += chunk(kind, data)
    data = zlib.compress(image_data(samples, depth, interlaced))
    for i in range(0, len(data), 1000):  # several IDAT chunks
        f += chunk(b"IDAT", data[i:i + 1000])
    return f + chunk(b"IEND", b"")


def pillow_samples(data, colortype, depth, wrote):
    """Pillow's samples of the file as (h, w, c) integers at the file's depth."""
    im = Image.open(io.BytesIO(data))
    im.load()
    a = np.asarray(im)
    if a.ndim == 2:
        a = a[:, :, None]
    a = a.astype(np.uint32)
    if colortype in (0, 4) and depth in (2, 4) or (colortype == 0 and depth == 1):
        a = a * ((1 << depth) - 1) // (255 if a.max() > 1 or depth != 1 else 1)  # Pillow scales to 0..255
    if depth == 16 and colortype == 4:
        a = a[:, :, [0, 3]]  # Pillow opens 16-bit gray + alpha as RGBA
    if depth == 16 and colortype != 0:
        # Pillow keeps the high byte of 16-bit colour: check it and use the samples written.
        assert np.array_equal(a, wrote >> 8), "Pillow disagrees with the high bytes"
        return wrote, im
    return a, im


manifest = []


def emit(name, samples, colortype, depth, interlaced=False, plte=None, trns=None, phys=None, iccp=None,
         dpi=(96.0, 96.0), extra=()):
    data = png_file(samples, colortype, depth, interlaced, plte, trns, phys, iccp, extra)
    s, im = pillow_samples(data, colortype, depth, samples)
    assert np.array_equal(s, samples.astype(np.uint32)), name
    h, w, c = s.shape
    rows = b"".join(row_bytes(s[y], depth) for y in range(h))
    if depth == 16:  # the decoder delivers little-endian samples
        rows = s.astype("<u2").tobytes()
    open(f"{out}/{name}.png", "wb").write(data)
    open(f"{out}/{name}.raw", "wb").write(rows)
    t = im.info.get("transparency")
    if trns is not None:
        if colortype == 3:
            table = np.full(256, 255, np.uint8)
            tb = t if isinstance(t, bytes) else bytes([255] * t + [0])
            table[:len(tb)] = np.frombuffer(tb, np.uint8)
            alpha = table[s[:, :, 0]]
        else:
            key = np.array(t if isinstance(t, tuple) else (t,), np.uint32)
            alpha = np.where((s == key).all(axis=2), 0, 255).astype(np.uint8)
        open(f"{out}/{name}.alpha", "wb").write(alpha.tobytes())
    icc = im.info.get("icc_profile")
    if icc:
        open(f"{out}/{name}.icc", "wb").write(icc)
    if colortype == 3:
        open(f"{out}/{name}.pal", "wb").write(bytes(im.getpalette()))
    d = im.info.get("dpi", dpi)
    manifest.append(f"{name} {w} {h} {colortype} {depth} {int(interlaced)} {d[0]:.4f} {d[1]:.4f} "
                    f"{1 if icc else 0} {1 if trns is not None else 0}")


def samples(h, w, c, depth):
    return rng.integers(0, 1 << depth, (h, w, c)).astype(np.uint32)


W, H = 37, 23
for ct, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)), (6, (8, 16))):
    for depth in depths:
        for inter in (False, True):
            name = f"ct{ct}_d{depth}{'_i' if inter else ''}"
            s = samples(H, W, CHANNELS[ct], depth)
            plte = None
            if ct == 3:
                n = 1 << depth
                plte = bytes(rng.integers(0, 256, 3 * n, dtype=np.uint8))
            emit(name, s, ct, depth, inter, plte=plte)
# Transparency: gray and RGB keys (8 and 16 bits), palette alpha binary and graded, short tables.
g = samples(H, W, 1, 8)
emit("trns_gray8", g, 0, 8, trns=struct.pack(">H", int(g[3, 4, 0])))
g16 = samples(H, W, 1, 16)
g16[::3, ::2, 0] = 40000
emit("trns_gray16_i", g16, 0, 16, True, trns=struct.pack(">H", 40000))
g2 = samples(H, W, 1, 2)
emit("trns_gray2", g2, 0, 2, trns=struct.pack(">H", 1))
rgb = samples(H, W, 3, 8)
rgb[5:9, 7:20] = (10, 20, 30)
emit("trns_rgb8", rgb, 2, 8, trns=struct.pack(">HHH", 10, 20, 30))
rgb16 = samples(H, W, 3, 16)
rgb16[::2, 3::4] = (1000, 2000, 65535)
emit("trns_rgb16_i", rgb16, 2, 16, True, trns=struct.pack(">HHH", 1000, 2000, 65535))
p8 = samples(H, W, 1, 8)
pal = bytes(rng.integers(0, 256, 768, dtype=np.uint8))
emit("trns_pal8_binary", p8, 3, 8, plte=pal, trns=bytes([255, 0, 255, 0] * 16))
emit("trns_pal8_graded", p8, 3, 8, plte=pal, trns=bytes([255, 0, 128, 7] * 8))
p4 = samples(H, W, 1, 4)
emit("trns_pal4_short_i", p4, 3, 4, True, plte=pal[:48], trns=bytes([0, 128, 255]))
p1 = samples(H, W, 1, 1)
emit("trns_pal1", p1, 3, 1, plte=pal[:6], trns=bytes([0]))
# Resolutions and profiles.
emit("phys_300", rgb, 2, 8, phys=(11811, 5906, 1))
emit("phys_unit0", rgb, 2, 8, phys=(11811, 5906, 0))
emit("phys_zero", rgb, 2, 8, phys=(0, 0, 1))
emit("iccp_rgb", rgb, 2, 8, iccp=PROFILE)
emit("iccp_pal_i", p8, 3, 8, True, plte=pal, iccp=PROFILE)
# Odd sizes: a single row, a single column, fewer pixels than some Adam7 passes.
for name, (h, w) in (("tiny_1x1_i", (1, 1)), ("tiny_row_i", (1, 9)), ("tiny_col_i", (11, 1)), ("tiny_3x2_i", (2, 3))):
    emit(name, samples(h, w, 1, 1), 0, 1, True)
    emit(name + "_rgb16", samples(h, w, 3, 16), 2, 16, True)
# A damaged IDAT checksum decodes all the same.
ok = png_file(rgb, 2, 8)
at = ok.find(b"IDAT") + 4 + 1000
bad = ok[:at] + bytes([ok[at] ^ 0xFF]) + ok[at + 1:]
open(f"{out}/bad_crc.png", "wb").write(bad)
open(f"{out}/bad_crc.raw", "wb").write(rgb.astype(np.uint8).tobytes())
open(f"{out}/manifest.txt", "w").write("\n".join(manifest) + "\n")
