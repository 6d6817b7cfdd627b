#!/usr/bin/python3
"""Writes the HD Photo (JPEG XR) corpus of the image tests into OUTDIR with jxrlib's own tools.

For every pixel format that JxrEncApp writes from a TIFF input (and each format with alpha both with a
planar and an interleaved alpha channel), NAME.jxr is encoded losslessly and JxrDecApp's decodes are
kept as the oracle: NAME.raw (the whole image in its native layout, rows of ceil(w * bpp / 8) bytes) and
NAME.win<k>.raw for the region decodes listed in windows.txt. JxrDecApp writes BGR formats as BMP
(bottom-up, padded rows) and everything else as TIFF; both are turned into plain native rows here.
NAME.alpha holds the alpha flags of a numpy scan of the decoded alpha ("allOrNothing opaque").
manifest.txt: "NAME width height lastGuidByte planarAlpha(0/1) alphaChannel(-1 none, else index)".
"""
import struct
import subprocess
import sys

import numpy as np

out = sys.argv[1]
rng = np.random.default_rng(47)
W, H = 45, 37
WINDOWS = [(0, 0, W, H), (0, 0, 1, 1), (W - 1, H - 1, W, H), (3, 5, 29, 22), (17, 0, W, H), (0, 19, W, H),
           (8, 16, 24, 32)]


def tiff(path, data, w, h, photometric, spp, bps, sf, extra=None):
    """A one-strip little-endian TIFF of raw sample bytes."""
    entries = [(256, 4, [w]), (257, 4, [h]), (258, 3, [bps] * spp), (259, 3, [1]), (262, 3, [photometric]),
               (273, 4, [0]), (277, 3, [spp]), (278, 4, [h]), (279, 4, [len(data)]), (284, 3, [1]),
               (339, 3, [sf] * spp)]
    if extra is not None:
        entries.append((338, 3, [extra]))
    entries.sort()
    blob_at = 8 + 2 + 12 * len(entries) + 4
    blobs, body = b"", struct.pack("<H", len(entries))
    vals_at = {}
    for tag, typ, vals in entries:
        raw = struct.pack("<" + ("H" if typ == 3 else "I") * len(vals), *vals)
        if len(raw) > 4:
            vals_at[tag] = blob_at + len(blobs)
            blobs += raw
    data_at = blob_at + len(blobs)
    for tag, typ, vals in entries:
        if tag == 273:
            vals = [data_at]
        raw = struct.pack("<" + ("H" if typ == 3 else "I") * len(vals), *vals)
        if len(raw) > 4:
            body += struct.pack("<HHII", tag, typ, len(vals), vals_at[tag])
        else:
            body += struct.pack("<HHI", tag, typ, len(vals)) + raw + b"\0" * (4 - len(raw))
    body += b"\0\0\0\0"
    open(path, "wb").write(b"II\x2a\0" + struct.pack("<I", 8) + body + blobs + data)


def tiff_strips(path):
    d = open(path, "rb").read()
    e = "<" if d[:2] == b"II" else ">"
    ifd = struct.unpack(e + "I", d[4:8])[0]
    tags = {}
    for i in range(struct.unpack(e + "H", d[ifd:ifd + 2])[0]):
        t, ty, c, v = struct.unpack(e + "HHII", d[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
        size = {3: 2, 4: 4}.get(ty, 4)
        raw = d[ifd + 10 + 12 * i:ifd + 10 + 12 * i + c * size] if c * size <= 4 else d[v:v + c * size]
        if ty in (3, 4):
            tags[t] = struct.unpack(e + ("H" if ty == 3 else "I") * c, raw)
    return b"".join(d[o:o + n] for o, n in zip(tags[273], tags[279]))


def bmp_rows(path, row_bytes):
    d = open(path, "rb").read()
    off, = struct.unpack("<I", d[10:14])
    w, h, _, bpp = struct.unpack("<iiHH", d[18:30])
    stride = (w * bpp // 8 + 3) & ~3
    rows = [d[off + y * stride:off + y * stride + row_bytes] for y in range(abs(h))]
    return b"".join(rows[::-1] if h > 0 else rows)


# index, name, last GUID byte, TIFF input (photometric, spp, bits, sample format, extra), bits per pixel,
# bytes per sample, alpha channel index (-1 none), BGR (JxrDecApp writes BMP)
FORMATS = [
    (0, "24bppBGR", 0x0C, (2, 3, 8, 1, None), 24, 1, -1, True),
    (2, "8bppGray", 0x08, (1, 1, 8, 1, None), 8, 1, -1, False),
    (3, "16bppGray", 0x0B, (1, 1, 16, 1, None), 16, 2, -1, False),
    (4, "16bppGrayFixedPoint", 0x13, (1, 1, 16, 2, None), 16, 2, -1, False),
    (5, "16bppGrayHalf", 0x3E, (1, 1, 16, 3, None), 16, 2, -1, False),
    (7, "32bppGrayFixedPoint", 0x3F, (1, 1, 32, 2, None), 32, 4, -1, False),
    (8, "32bppGrayFloat", 0x11, (1, 1, 32, 3, None), 32, 4, -1, False),
    (9, "24bppRGB", 0x0D, (2, 3, 8, 1, None), 24, 1, -1, False),
    (10, "48bppRGB", 0x15, (2, 3, 16, 1, None), 48, 2, -1, False),
    (11, "48bppRGBFixedPoint", 0x12, (2, 3, 16, 2, None), 48, 2, -1, False),
    (12, "48bppRGBHalf", 0x3B, (2, 3, 16, 3, None), 48, 2, -1, False),
    (14, "96bppRGBFixedPoint", 0x18, (2, 3, 32, 2, None), 96, 4, -1, False),
    (17, "32bppCMYK", 0x1C, (5, 4, 8, 1, None), 32, 1, -1, False),
    (18, "64bppCMYK", 0x1F, (5, 4, 16, 1, None), 64, 2, -1, False),
    (22, "32bppBGRA", 0x0F, (2, 4, 8, 1, 2), 32, 1, 3, True),
    (23, "64bppRGBA", 0x16, (2, 4, 16, 1, 2), 64, 2, 3, False),
    (24, "64bppRGBAFixedPoint", 0x1D, (2, 4, 16, 2, 2), 64, 2, 3, False),
    (25, "64bppRGBAHalf", 0x3A, (2, 4, 16, 3, 2), 64, 2, 3, False),
    (28, "128bppRGBAFloat", 0x19, (2, 4, 32, 3, 2), 128, 4, 3, False),
    (29, "16bppBGR555", 0x09, (2, 3, 8, 1, None), 16, 2, -1, True),
    (30, "16bppBGR565", 0x0A, (2, 3, 8, 1, None), 16, 2, -1, True),
    (32, "40bppCMYKA", 0x2C, (5, 5, 8, 1, 2), 40, 1, 4, False),
    (34, "32bppBGR", 0x0E, (2, 3, 8, 1, None), 32, 1, -1, True),
]


def input_samples(spp, bits, sf, alpha, pattern):
    n = H * W * spp
    if sf == 3 and bits == 32:
        a = rng.uniform(0.0, 1.0, n).astype("<f4")
    elif sf == 3:
        a = rng.uniform(0.0, 1.0, n).astype("<f2")
    elif sf == 2:
        a = rng.integers(0, 1 << (bits - 3), n).astype("<i2" if bits == 16 else "<i4")
    else:
        a = rng.integers(0, 1 << bits, n).astype({8: np.uint8, 16: "<u2"}[bits])
    a = a.reshape(H, W, spp)
    if alpha is not None:
        # Alpha mostly 0 or full scale, a patch in between: the alpha check has something to find.
        full = {(8, 1): 255, (16, 1): 65535, (16, 2): 1 << 13, (32, 2): 1 << 24}.get((bits, sf), 1.0)
        if pattern == "opaque":
            a[:, :, alpha] = full
        elif pattern == "binary":
            a[:, :, alpha] = np.where(rng.integers(0, 2, (H, W)) == 1, full, 0)
        else:  # mostly binary with one graded patch
            a[:, :, alpha] = np.where(rng.integers(0, 2, (H, W)) == 1, full, 0)
            a[10:14, 20:30, alpha] = full / 2 if sf == 3 else int(full) // 2
    return a


def alpha_flags(raw, fmt):
    """allOrNothing and opaque from a numpy scan of the decoded alpha."""
    index, bpp, size, ach = fmt[0], fmt[4], fmt[5], fmt[6]
    sf = fmt[3][3]
    dtype = {1: np.uint8, 2: ("<f2" if sf == 3 else "<i2" if sf == 2 else "<u2"),
             4: ("<f4" if sf == 3 else "<i4")}[size]
    px = np.frombuffer(raw, dtype=dtype).reshape(H, W, bpp // 8 // size)
    a = px[:, :, ach].astype(np.float64)
    full = {1: 255.0, 2: (1.0 if sf == 3 else 8192.0 if sf == 2 else 65535.0), 4: (1.0 if sf == 3 else 2.0 ** 24)}[size]
    return int(np.all((a <= 0) | (a >= full))), int(np.all(a >= full))


def decode(jxr, c, bgr, row_bytes, name, region=None):
    ext = "bmp" if bgr else "tif"
    target = f"{out}/{name}.dec.{ext}"
    args = ["JxrDecApp", "-i", jxr, "-o", target, "-c", str(c)]
    if region:
        left, top, right, bottom = region
        args += ["-r", str(top), str(left), str(bottom - top), str(right - left)]
    subprocess.run(args, check=True, capture_output=True)
    data = bmp_rows(target, row_bytes) if bgr else tiff_strips(target)
    subprocess.run(["rm", "-f", target])
    return data


manifest = []
for fmt in FORMATS:
    c, name, last, (p, spp, bits, sf, extra), bpp, size, ach, bgr = fmt
    for mode in ((2, 3) if ach >= 0 else (None,)):
        tag = f"{name}{'_planar' if mode == 2 else '_interleaved' if mode == 3 else ''}"
        pattern = {22: "graded", 23: "opaque"}.get(c, "binary")
        s = input_samples(spp, bits, sf, ach if ach >= 0 else None, pattern)
        src = f"{out}/{tag}.in.tif"
        tiff(src, s.tobytes(), W, H, p, spp, bits, sf, extra)
        jxr = f"{out}/{tag}.jxr"
        args = ["JxrEncApp", "-i", src, "-o", jxr, "-c", str(c)] + (["-a", str(mode)] if mode else [])
        r = subprocess.run(args, capture_output=True)
        subprocess.run(["rm", "-f", src])
        if r.returncode != 0:
            print(f"skipped {tag}: JxrEncApp {r.returncode}", file=sys.stderr)
            continue
        row_bytes = (W * bpp + 7) // 8
        whole = decode(jxr, c, bgr, row_bytes, tag)
        if len(whole) != row_bytes * H:
            print(f"skipped {tag}: decode of {len(whole)} bytes", file=sys.stderr)
            continue
        open(f"{out}/{tag}.raw", "wb").write(whole)
        for k, win in enumerate(WINDOWS):
            wb = ((win[2] - win[0]) * bpp + 7) // 8
            open(f"{out}/{tag}.win{k}.raw", "wb").write(decode(jxr, c, bgr, wb, tag, win))
        if ach >= 0:
            open(f"{out}/{tag}.alpha", "w").write("%d %d\n" % alpha_flags(whole, fmt))
        manifest.append(f"{tag} {W} {H} {last} {1 if mode == 2 else 0} {ach}")
open(f"{out}/windows.txt", "w").write("\n".join(" ".join(map(str, w)) for w in WINDOWS) + "\n")
open(f"{out}/manifest.txt", "w").write("\n".join(manifest) + "\n")
