#!/usr/bin/python3
"""Writes the JPEG corpus of the image tests into OUTDIR, with Pillow's decode of each file.

For every NAME: NAME.jpg, NAME.raw (Pillow's samples in draft mode: fast integer DCT, no fancy
upsampling; Adobe CMYK as ink amounts) and, when the file carries one, NAME.icc (the profile Pillow
joins). manifest.txt: one line per file, "NAME width height channels dpix dpiy icc(0/1)".
"""
import io
import struct
import sys

import numpy as np
from PIL import Image

out = sys.argv[1]
rng = np.random.default_rng(44)


def smooth(h, w, c):
    y, x = np.mgrid[0:h, 0:w]
    planes = [((x * (3 + k) + y * (5 - k)) % 256) for k in range(c)]
    a = np.stack(planes, axis=-1).astype(np.int32) + rng.integers(-20, 20, (h, w, c))
    return np.clip(a, 0, 255).astype(np.uint8)


def exif_block(big, xres, yres, unit):
    e = ">" if big else "<"
    entries = [(282, 5, 1, 0), (283, 5, 1, 0), (296, 3, 1, unit)]
    ifd_size = 2 + 12 * len(entries) + 4
    data_at = 8 + ifd_size
    body = struct.pack(e + "H", len(entries))
    rationals = b""
    for tag, typ, cnt, val in entries:
        if typ == 5:
            num, den = xres if tag == 282 else yres
            val = data_at + len(rationals)
            rationals += struct.pack(e + "II", num, den)
            body += struct.pack(e + "HHII", tag, typ, cnt, val)
        else:
            body += struct.pack(e + "HHI", tag, typ, cnt) + struct.pack(e + "HH", val, 0)
    body += b"\0\0\0\0"
    head = (b"MM\0\x2a" if big else b"II\x2a\0") + struct.pack(e + "I", 8)
    return b"Exif\0\0" + head + body + rationals


def segments(data):
    """Splits a JPEG into (marker, bytes) up to SOS, then the rest."""
    segs, i = [], 2
    while True:
        m = data[i + 1]
        if m == 0xDA:
            return data[:2], segs, data[i:]
        n = struct.unpack(">H", data[i + 2:i + 4])[0]
        segs.append((m, data[i:i + 2 + n]))
        i += 2 + n


def reorder_icc(data):
    """Moves the APP2 ICC chunks into the order 2, 1, 3, ..."""
    soi, segs, rest = segments(data)
    icc = [s for s in segs if s[0] == 0xE2]
    assert len(icc) >= 3, len(icc)
    icc[0], icc[1] = icc[1], icc[0]
    it = iter(icc)
    segs = [next(it) if s[0] == 0xE2 else s for s in segs]
    return soi + b"".join(s[1] for s in segs) + rest


manifest = []


def emit(name, data, dpi=(96.0, 96.0)):
    im = Image.open(io.BytesIO(data))
    im.decoderconfig = (1, 1)  # draft: the fast DCT without fancy upsampling
    a = np.asarray(im)
    ch = 1 if a.ndim == 2 else a.shape[2]
    open(f"{out}/{name}.jpg", "wb").write(data)
    open(f"{out}/{name}.raw", "wb").write(np.ascontiguousarray(a).tobytes())
    icc = im.info.get("icc_profile")
    if icc:
        open(f"{out}/{name}.icc", "wb").write(icc)
    manifest.append(f"{name} {im.size[0]} {im.size[1]} {ch} {dpi[0]:.4f} {dpi[1]:.4f} {1 if icc else 0}")


def save(arr, mode, **kw):
    b = io.BytesIO()
    Image.fromarray(arr, mode).save(b, "JPEG", **kw)
    return b.getvalue()


gray = smooth(45, 61, 1)[:, :, 0]
rgb = smooth(37, 53, 3)
cmyk = smooth(29, 33, 4)
big_icc = bytes(rng.integers(0, 256, 150000, dtype=np.uint8))  # three APP2 chunks

emit("gray", save(gray, "L", quality=85))
emit("gray_prog", save(gray, "L", quality=85, progressive=True))
emit("rgb444", save(rgb, "RGB", quality=90, subsampling=0))
emit("rgb420", save(rgb, "RGB", quality=90, subsampling=2))
emit("rgb422_prog", save(rgb, "RGB", quality=75, subsampling=1, progressive=True))
emit("rgb_restart", save(rgb, "RGB", quality=80, subsampling=2, restart_marker_blocks=2))
emit("rgb_restart_rows", save(rgb, "RGB", quality=80, subsampling=0, restart_marker_rows=1, progressive=True))
emit("cmyk_adobe", save(cmyk, "CMYK", quality=90))
emit("cmyk_adobe_prog", save(cmyk, "CMYK", quality=90, progressive=True))
emit("jfif_dpi", save(rgb, "RGB", quality=80, dpi=(300, 150)), (300.0, 150.0))
# JFIF density unit 2 (dots per centimetre) and unit 0 (aspect ratio only).
d = bytearray(save(rgb, "RGB", quality=80, dpi=(300, 150)))
d[13] = 2
d[14:18] = struct.pack(">HH", 118, 59)
emit("jfif_cm", bytes(d), (118 * 2.54, 59 * 2.54))
d[13] = 0
d[14:18] = struct.pack(">HH", 3, 2)
emit("jfif_aspect", bytes(d))
emit("exif_le", save(rgb, "RGB", quality=80, dpi=(72, 72), exif=exif_block(False, (300, 1), (300, 1), 2)),
     (300.0, 300.0))
emit("exif_be_cm", save(rgb, "RGB", quality=80, dpi=(72, 72), exif=exif_block(True, (100, 1), (50, 1), 3)),
     (254.0, 127.0))
emit("exif_zero", save(rgb, "RGB", quality=80, dpi=(72, 72), exif=exif_block(False, (0, 1), (5, 0), 2)))
emit("icc_small", save(rgb, "RGB", quality=80, icc_profile=big_icc[:3000]))
emit("icc_chunks", save(rgb, "RGB", quality=80, icc_profile=big_icc))
emit("icc_reordered", reorder_icc(save(rgb, "RGB", quality=80, icc_profile=big_icc)))
open(f"{out}/manifest.txt", "w").write("\n".join(manifest) + "\n")
