#!/usr/bin/python3
"""Writes the raster-image fixtures into OUTDIR with numpy's answers for them.

PNG files come from a raw chunk writer (16-bit colour, Adam7, tRNS, iCCP), TIFF files from a one-strip
writer (white-is-zero gray, associated alpha). Pillow must read every 8-bit and 16-bit gray file back to
the samples written.
alpha.txt: "NAME kind firstGradedRow" (kind: opaque, twolevel, graded; row -1 when none).
avg.txt: "NAME x0 y0 x1 y1 alpha c0 c1 ..." for a viewbox in pixels (96 dpi): the per-row truncated means
of the colour channels in logical order (R, G, B or gray) through the palette or gray ramp, rounded, and
the alpha (mean alpha / max, times the covered share of the viewbox); no channels when nothing is covered.
ramps.txt: "BITS MINISWHITE v0 v1 ..." the gray ramp of a low-depth gray image, nearest k * 255 / (2^B - 1).
"""
import io
import struct
import sys
import zlib

import numpy as np
from PIL import Image

out = sys.argv[1]
rng = np.random.default_rng(4601)
W, H = 23, 17
ADOBE = open("/usr/share/color/icc/colord/AdobeRGB1998.icc", "rb").read()


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def pack_rows(samples, depth):
    """(h, w, c) samples as PNG rows without the filter byte."""
    rows = []
    for r in samples:
        flat = r.reshape(-1).astype(np.uint32)
        if depth == 16:
            rows.append(flat.astype(">u2").tobytes())
        elif depth == 8:
            rows.append(flat.astype(np.uint8).tobytes())
        else:
            per = 8 // depth
            pad = (-len(flat)) % per
            f = np.concatenate([flat, np.zeros(pad, np.uint32)]).reshape(-1, per)
            shifts = np.array([8 - depth * (i + 1) for i in range(per)], np.uint32)
            rows.append((f << shifts).sum(axis=1).astype(np.uint8).tobytes())
    return rows


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png(samples, colortype, depth, plte=None, trns=None, icc=None, interlaced=False, ppm=None):
    h, w = samples.shape[:2]
    raw = b""
    if interlaced:
        for x0, y0, dx, dy in ADAM7:
            sub = samples[y0::dy, x0::dx]
            if sub.shape[0] and sub.shape[1]:
                raw += b"".join(b"\0" + r for r in pack_rows(sub, depth))
    else:
        raw = b"".join(b"\0" + r for r in pack_rows(samples, depth))
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colortype, 0, 0,
                                                              1 if interlaced else 0))
    if ppm is not None:
        data += chunk(b"pHYs", struct.pack(">IIB", ppm, ppm, 1))
    if icc is not None:
        data += chunk(b"iCCP", b"profile\0\0" + zlib.compress(icc))
    if plte is not None:
        data += chunk(b"PLTE", plte.astype(np.uint8).tobytes())
    if trns is not None:
        data += chunk(b"tRNS", trns)
    data += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    return data


def tiff(samples, bits, photometric, extra=None):
    """A one-strip little-endian TIFF; samples (h, w, c)."""
    h, w, c = samples.shape
    data = b"".join(pack_rows(samples, bits)) if bits < 16 else samples.astype("<u2").tobytes()
    entries = [(256, 4, [w]), (257, 4, [h]), (258, 3, [bits] * c), (259, 3, [1]), (262, 3, [photometric]),
               (273, 4, [0]), (277, 3, [c]), (278, 4, [h]), (279, 4, [len(data)]), (284, 3, [1])]
    if extra is not None:
        entries.append((338, 3, [extra]))
    entries.sort()
    ifd_at = 8
    extra_at = ifd_at + 2 + 12 * len(entries) + 4
    blobs = b""
    ifd = struct.pack("<H", len(entries))
    strip_fix = None
    for tag, typ, vals in entries:
        fmt = "H" if typ == 3 else "I"
        payload = struct.pack("<" + fmt * len(vals), *vals)
        if len(payload) <= 4:
            if tag == 273:
                strip_fix = len(ifd) + 8
            ifd += struct.pack("<HHI", tag, typ, len(vals)) + payload.ljust(4, b"\0")
        else:
            ifd += struct.pack("<HHII", tag, typ, len(vals), extra_at + len(blobs))
            blobs += payload + (b"\0" if len(payload) % 2 else b"")
    ifd += struct.pack("<I", 0)
    strip_at = extra_at + len(blobs)
    ifd = bytearray(ifd)
    ifd[strip_fix:strip_fix + 4] = struct.pack("<I", strip_at)
    return b"II*\0" + struct.pack("<I", ifd_at) + bytes(ifd) + blobs + data


def save(name, data):
    open(f"{out}/{name}", "wb").write(data)


def pillow_check(name, want):
    im = Image.open(f"{out}/{name}")
    got = np.asarray(im)
    if got.ndim == 2:
        got = got[:, :, None]
    if got.shape != want.shape or not np.array_equal(got.astype(np.int64), want.astype(np.int64)):
        sys.exit(f"{name}: Pillow reads other samples")


# ---- alpha classification ---------------------------------------------------------------------------
alpha_rows = []


def alpha_kind(a, top):
    if np.all(a == top):
        return "opaque", -1
    graded = (a != 0) & (a != top)
    if not graded.any():
        return "twolevel", -1
    return "graded", int(np.nonzero(graded.any(axis=1))[0][0])


def alpha_plane(kind, top):
    if kind == "opaque":
        return np.full((H, W), top, np.int64)
    a = np.where(rng.integers(0, 2, (H, W)) == 1, top, 0).astype(np.int64)
    if kind == "graded":
        a[9, 13] = top // 2 + 1
    return a


for colortype, depth in ((6, 8), (6, 16), (4, 8), (4, 16)):
    top = (1 << depth) - 1
    for kind in ("opaque", "twolevel", "graded"):
        for interlaced in (False, True):
            c = 4 if colortype == 6 else 2
            s = rng.integers(0, top + 1, (H, W, c))
            s[:, :, -1] = alpha_plane(kind, top)
            name = f"a{colortype}_{depth}_{kind}{'_i' if interlaced else ''}.png"
            save(name, png(s, colortype, depth, interlaced=interlaced))
            if depth == 8:
                pillow_check(name, s)
            k, row = alpha_kind(s[:, :, -1], top)
            alpha_rows.append(f"{name} {k} {row}")

# Paletted with graded transparency (an alpha plane beside the indices) and with binary transparency.
for kind, trns in (("graded", bytes([255, 0, 128, 255])), ("twolevel", bytes([255, 0, 255, 255]))):
    idx = rng.integers(0, 4, (H, W, 1))
    plte = rng.integers(0, 256, (4, 3))
    name = f"a3_{kind}.png"
    save(name, png(idx, 3, 8, plte=plte, trns=trns))
    k, row = alpha_kind(np.frombuffer(trns, np.uint8)[idx[:, :, 0]].astype(np.int64), 255)
    alpha_rows.append(f"{name} {k} {row}")
# RGB with a transparent colour: a one-bit mask.
rgb = rng.integers(0, 256, (H, W, 3))
rgb[0, 0] = (1, 2, 3)
save("a2_trns.png", png(rgb, 2, 8, trns=struct.pack(">HHH", 1, 2, 3)))
alpha_rows.append("a2_trns.png twolevel -1")
open(f"{out}/alpha.txt", "w").write("\n".join(alpha_rows) + "\n")

# A large RGBA image for the row-by-row scan with a small budget: graded alpha only in row 150.
big = rng.integers(0, 256, (300, 200, 4))
big[:, :, 3] = 255
big[150, 77, 3] = 3
save("big_rgba.png", png(big, 6, 8))

# ---- average colour -----------------------------------------------------------------------------------
avg_rows = []


def truncated_mean(plane, rect):
    """The per-row truncated means averaged over the rows in float32, rounded half up."""
    x0, y0, x1, y1 = rect
    if x1 <= x0 or y1 <= y0:
        return None
    inv = np.float32(1.0) / np.float32(y1 - y0)
    acc = np.zeros(plane.shape[2], np.float32)
    for y in range(y0, y1):
        s = plane[y, x0:x1].astype(np.uint64).sum(axis=0) // np.uint64(x1 - x0)
        acc = (acc + s.astype(np.float32) * inv).astype(np.float32)
    return [int(np.floor(float(v) + 0.5)) for v in acc]


def viewboxes(w, h):
    return [(3, 2, 17, 13), (0, 0, w, h), (w // 2, 0, w // 2 + w, h), (w + 5, 0, w + 9, h)]


def add_avg(name, color, alpha=None, top=255, w=W, h=H):
    for vb in viewboxes(w, h):
        x0, y0, x1, y1 = vb
        c = (max(x0, 0), max(y0, 0), min(x1, w), min(y1, h))
        means = truncated_mean(color, c)
        if means is None:
            avg_rows.append(f"{name} {x0} {y0} {x1} {y1} 0")
            continue
        a = np.float32(1.0)
        if alpha is not None:
            am = truncated_mean(alpha[:, :, None], c)[0]
            a = np.float32(a * np.float32(am) * np.float32(1.0 / top))
        share = ((c[2] - c[0]) * (c[3] - c[1])) / ((x1 - x0) * (y1 - y0))
        avg_rows.append(f"{name} {x0} {y0} {x1} {y1} {float(a) * share:.7f} " + " ".join(map(str, means)))


for colortype, depth, c in ((0, 8, 1), (0, 16, 1), (2, 8, 3), (2, 16, 3), (6, 8, 4), (6, 16, 4), (4, 16, 2)):
    top = (1 << depth) - 1
    s = rng.integers(0, top + 1, (H, W, c))
    name = f"v{colortype}_{depth}.png"
    save(name, png(s, colortype, depth))
    if colortype == 0:
        pillow_check(name, s)
    has_alpha = colortype in (4, 6)
    add_avg(name, s[:, :, :c - 1] if has_alpha else s, s[:, :, -1] if has_alpha else None, top)

# Paletted (4-bit indices) and 4-bit gray: colours through the palette and the ramp.
idx = rng.integers(0, 16, (H, W, 1))
plte = rng.integers(0, 256, (16, 3))
save("v3_4.png", png(idx, 3, 4, plte=plte))
pillow_check("v3_4.png", idx)
add_avg("v3_4.png", plte[idx[:, :, 0]])
ramp = np.floor(np.arange(16) * 255 / 15 + 0.5).astype(np.int64)
save("v0_4.png", png(idx, 0, 4))
add_avg("v0_4.png", ramp[idx[:, :, 0]][:, :, None])
# White-is-zero gray of 4 bits: the reversed ramp.
save("v_miw4.tif", tiff(idx, 4, 0))
add_avg("v_miw4.tif", ramp[::-1][idx[:, :, 0]][:, :, None])
# Associated alpha: colours stored premultiplied; their un-premultiplied means are asked for. Colours are
# multiples of 5 and alpha 51 or 255, so that dividing the alpha out is exact under any rounding.
color = rng.integers(0, 52, (H, W, 3)) * 5
alpha = np.where(rng.integers(0, 2, (H, W)) == 1, 255, 51)
pre = color * alpha[:, :, None] // 255
save("v_premul.tif", tiff(np.concatenate([pre, alpha[:, :, None]], axis=2), 8, 2, extra=1))
add_avg("v_premul.tif", color, alpha)
# RGB with a transparent colour: its one-bit mask is averaged as alpha.
rgbt = rng.integers(0, 256, (H, W, 3))
mask = rng.integers(0, 3, (H, W)) == 0
rgbt[mask] = (7, 8, 9)
rgbt[~mask & np.all(rgbt == (7, 8, 9), axis=2)] = (7, 8, 10)
save("v2_trns.png", png(rgbt, 2, 8, trns=struct.pack(">HHH", 7, 8, 9)))
add_avg("v2_trns.png", rgbt, np.where(mask, 0, 255))
# Gray with a transparent level: a mask plane that the image's format does not count as alpha.
grayt = rng.integers(0, 256, (H, W, 1))
save("v0_trns.png", png(grayt, 0, 8, trns=struct.pack(">H", int(grayt[0, 0, 0]))))
add_avg("v0_trns.png", grayt)
# 16-bit gray rows of 70,000 columns of 65535: 32-bit row sums would wrap.
wide = np.full((2, 70000, 1), 65535, np.int64)
wide[1, :5000, 0] = 1234
save("v_wide16.png", png(wide, 0, 16))
for vb in ((0, 0, 70000, 2), (1000, 0, 69000, 2)):
    means = truncated_mean(wide, vb)
    avg_rows.append(f"v_wide16.png {vb[0]} {vb[1]} {vb[2]} {vb[3]} 1.0000000 {means[0]}")
open(f"{out}/avg.txt", "w").write("\n".join(avg_rows) + "\n")

# ---- profiles -----------------------------------------------------------------------------------------
def icc_header(space, srgb=False, claimed=None):
    h = bytearray(128)
    h[0:4] = struct.pack(">I", claimed or (3144 if srgb else 128))
    h[8:12] = bytes([2, 0x10, 0, 0]) if srgb else bytes([4, 0x30, 0, 0])
    h[12:16] = b"mntr"
    h[16:20] = space
    h[20:24] = b"XYZ "
    h[36:40] = b"acsp"
    if srgb:
        h[4:8] = b"Lino"
        h[24:36] = bytes([0x07, 0xCE, 0, 2, 0, 9, 0, 6, 0, 0x31, 0, 0])
        h[48:52] = b"IEC "
        h[52:56] = b"sRGB"
        h[80:84] = b"HP  "
    return bytes(h) + (bytes(3144 - 128) if srgb else b"")


rgb = rng.integers(0, 256, (H, W, 3))
save("p_adobe.png", png(rgb, 2, 8, icc=ADOBE))
save("p_adobe2.png", png(rgb, 2, 8, icc=ADOBE))
save("p_srgb.png", png(rgb, 2, 8, icc=icc_header(b"RGB ", srgb=True)))
# A header whose size field is not the profile's: not interpreted, 0 channels.
save("p_zero.png", png(rgb, 2, 8, icc=icc_header(b"RGB ", claimed=4096)))
save("p_none.png", png(rgb, 2, 8))
save("p_gray_adobe.png", png(rgb[:, :, :1], 0, 8, icc=ADOBE))
save("p_rgba_adobe.png", png(np.concatenate([rgb, rgb[:, :, :1]], axis=2), 6, 8, icc=ADOBE))
save("p_trns_adobe.png", png(rgb, 2, 8, trns=struct.pack(">HHH", 1, 2, 3), icc=ADOBE))
save("p_192.png", png(rgb, 2, 8, ppm=7559))

ramps = []
for bits in (1, 2, 4):
    levels = 1 << bits
    r = np.round(np.arange(levels) * 255.0 / (levels - 1)).astype(np.int64)
    for miw in (0, 1):
        ramps.append(f"{bits} {miw} " + " ".join(map(str, r[::-1] if miw else r)))
open(f"{out}/ramps.txt", "w").write("\n".join(ramps) + "\n")
