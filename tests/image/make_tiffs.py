#!/usr/bin/python3
"""Writes the TIFF corpus of the image tests into OUTDIR.

Base files come from a raw TIFF writer (every photometric, depth and extra sample the core reads, both
byte orders, colour maps, resolutions, an ICC profile); tiffcp recompresses them (LZW, PackBits,
Deflate, G3, G4) with varied RowsPerStrip, and Ghostscript's xpswrite device adds the images of real XPS
pages. For every NAME: NAME.tif, NAME.raw (the samples as the core delivers them: rows of
ceil(w * bpp / 8) bytes, sub-byte samples most significant first, 16-bit samples little-endian, gray
white-is-zero of 8 and 16 bits turned round so that 0 is black), NAME.cmap (the colour map, 16-bit
little-endian red, green, blue per entry) and NAME.icc. Pillow reads every file it can; its samples must
equal the raw samples (after its own conventions: 1-bit white-is-zero inverted, 2- and 4-bit gray scaled,
16-bit colour reduced to the high byte, associated alpha divided out).
manifest.txt, one line per file, fields from tiffinfo's report of it:
"NAME width height photometric bits samples extra(0 none, 1 associated, 2 unassociated) compression xres yres
unit(1 none, 2 inch, 3 cm, 0 missing) icc(0/1) pillow(0/1) tifffile(0/1)".
"""
import io
import os
import re
import struct
import subprocess
import sys
import zipfile

import numpy as np
import tifffile
from PIL import Image

out = sys.argv[1]
rng = np.random.default_rng(46)
PROFILE = open("/usr/share/color/icc/colord/AdobeRGB1998.icc", "rb").read()


def pack_rows(s, bits, big):
    """Sample rows (h, w, c) as TIFF scanline bytes."""
    h, w, c = s.shape
    if bits == 16:
        return s.astype(">u2" if big else "<u2").tobytes()
    if bits == 8:
        return s.astype(np.uint8).tobytes()
    rows = b""
    per = 8 // bits
    for y in range(h):
        flat = s[y].reshape(-1).astype(np.uint32)
        flat = np.concatenate([flat, np.zeros((-len(flat)) % per, np.uint32)]).reshape(-1, per)
        shifts = np.array([8 - bits * (i + 1) for i in range(per)], np.uint32)
        rows += (flat << shifts).sum(axis=1).astype(np.uint8).tobytes()
    return rows


def write_tiff(path, s, bits, photometric, big=False, extra=None, cmap=None, res=None, unit=None, icc=None,
               rows_per_strip=None, tags=()):
    """An uncompressed striped TIFF; `tags` adds (tag, type, values) entries."""
    h, w, c = s.shape
    e = ">" if big else "<"
    row_bytes = (w * c * bits + 7) // 8
    rps = rows_per_strip or h
    data = pack_rows(s, bits, big)
    strips = [data[i * row_bytes * rps:(i + 1) * row_bytes * rps] for i in range((h + rps - 1) // rps)]
    entries = [(256, 4, [w]), (257, 4, [h]), (258, 3, [bits] * c), (259, 3, [1]), (262, 3, [photometric]),
               (277, 3, [c]), (278, 4, [rps]), (284, 3, [1])]
    if extra is not None:
        entries.append((338, 3, [extra]))
    if cmap is not None:
        entries.append((320, 3, list(cmap[:, 0]) + list(cmap[:, 1]) + list(cmap[:, 2])))
    if res is not None:
        entries += [(282, 5, [res[0]]), (283, 5, [res[1]])]
    if unit is not None:
        entries.append((296, 3, [unit]))
    if icc is not None:
        entries.append((34675, 7, list(icc)))
    entries += list(tags)
    entries.append((273, 4, [0] * len(strips)))
    entries.append((279, 4, [len(x) for x in strips]))
    entries.sort(key=lambda t: t[0])
    size = {3: 2, 4: 4, 5: 8, 7: 1}
    ifd_at = 8
    ifd_len = 2 + 12 * len(entries) + 4
    blob_at = ifd_at + ifd_len
    blobs = b""
    body = struct.pack(e + "H", len(entries))
    strip_data_at = None
    # Strip data after every out-of-line value.
    layout = []
    for tag, typ, vals in entries:
        n = len(vals)
        nbytes = n * size[typ]
        layout.append((tag, typ, vals, nbytes))
    out_of_line = sum(((nb + 1) & ~1) for _, _, _, nb in layout if nb > 4)
    strip_data_at = blob_at + out_of_line
    offsets, at = [], strip_data_at
    for x in strips:
        offsets.append(at)
        at += len(x)
    for tag, typ, vals, nbytes in layout:
        if tag == 273:
            vals = offsets
        if typ == 5:
            raw = b"".join(struct.pack(e + "II", *v) for v in vals)
        else:
            raw = struct.pack(e + {3: "H", 4: "I", 7: "B"}[typ] * len(vals), *vals)
        if nbytes <= 4:
            body += struct.pack(e + "HHI", tag, typ, len(vals)) + raw + b"\0" * (4 - nbytes)
        else:
            body += struct.pack(e + "HHII", tag, typ, len(vals), blob_at + len(blobs))
            blobs += raw + (b"\0" if len(raw) & 1 else b"")
    body += b"\0\0\0\0"
    head = (b"MM\0\x2a" if big else b"II\x2a\0") + struct.pack(e + "I", ifd_at)
    open(path, "wb").write(head + body + blobs + b"".join(strips))


def tiffinfo(path):
    t = subprocess.run(["tiffinfo", path], capture_output=True, text=True, check=True).stdout
    def field(pat, default=None):
        m = re.search(pat, t)
        return m.group(1) if m else default
    photometric = {"min-is-white": 0, "min-is-black": 1, "RGB color": 2, "palette color (RGB from colormap)": 3,
                   "separated": 5}
    p = field(r"Photometric Interpretation: ([^\n]+)")
    compression = {"None": 1, "CCITT modified Huffman RLE": 2, "CCITT Group 3": 3, "CCITT Group 4": 4, "LZW": 5,
                   "PackBits": 32773, "AdobeDeflate": 8}
    extra = field(r"Extra Samples: \d<([a-z-]+)>")
    res = re.search(r"Resolution: ([0-9.]+), ([0-9.]+)(?: ([a-z/]+))?", t)
    unit = {None: 0, "pixels/inch": 2, "pixels/cm": 3, "(unitless)": 1}.get(res.group(3) if res else None, 1)
    return {
        "width": int(field(r"Image Width: (\d+)")), "height": int(field(r"Image Length: (\d+)")),
        "photometric": photometric[p] if p else -1, "bits": int(field(r"Bits/Sample: (\d+)", "1")),
        "samples": int(field(r"Samples/Pixel: (\d+)", "1")),
        "extra": {None: 0, "assoc-alpha": 1, "unassoc-alpha": 2}[extra],
        "compression": compression[field(r"Compression Scheme: ([^\n]+)")],
        "xres": float(res.group(1)) if res else 0.0, "yres": float(res.group(2)) if res else 0.0, "unit": unit,
        "icc": 1 if "ICC Profile" in t else 0,
    }


def pillow_check(path, want, info, cmap):
    """Pillow's samples against the expected ones, in Pillow's conventions; False when Pillow cannot read it."""
    try:
        im = Image.open(path)
        im.load()
    except Exception:
        return False
    a = np.asarray(im)
    if a.ndim == 2:
        a = a[:, :, None]
    a = a.astype(np.int64)
    p, bits, w = info["photometric"], info["bits"], want.astype(np.int64)
    if im.mode == "1":
        a = (a != 0).astype(np.int64)
        if p == 0:
            a = 1 - a
    elif p in (0, 1) and bits in (2, 4):
        a = a * ((1 << bits) - 1) // 255
        if p == 0:
            a = ((1 << bits) - 1) - a
    elif bits == 16 and a.dtype != np.uint16 and im.mode not in ("I;16", "I;16B", "I"):
        w = w >> 8
    if im.mode == "RGBA" and info["extra"] == 1:
        # Pillow divides associated alpha out: compare alpha, and colour where it is opaque.
        opaque = w[:, :, 3] == 255
        assert np.array_equal(a[:, :, 3], w[:, :, 3]), path
        assert np.array_equal(a[opaque][:, :3], w[opaque][:, :3]), path
        return True
    assert a.shape == w.shape, (path, im.mode, a.shape, w.shape)
    assert np.array_equal(a, w), (path, im.mode)
    if cmap is not None:
        pal = np.array(im.getpalette()[:3 * len(cmap)], np.int64).reshape(-1, 3)
        assert np.array_equal(pal, cmap.astype(np.int64) >> 8), path
    return True


manifest = []


def emit(name, path, s, cmap=None):
    """Records one file: its delivered samples, colour map, profile and tiffinfo's fields."""
    info = tiffinfo(path)
    want = s.astype(np.int64)
    delivered = want.copy()
    if info["photometric"] == 0 and info["bits"] > 4:
        delivered[:, :, 0] = ((1 << info["bits"]) - 1) - delivered[:, :, 0]
    # Pillow turns 8-bit white-is-zero round as the core does, but hands out 16-bit samples as stored.
    ok = pillow_check(path, want if info["bits"] == 16 else delivered, info, cmap)
    # tifffile reads uncompressed and PackBits files as stored (sub-byte depths above 1 need a codec
    # package Debian does not ship with it): its samples must be the ones written.
    checked = 0
    if info["compression"] in (1, 32773):
        try:
            t = np.asarray(tifffile.imread(path)).astype(np.int64).reshape(want.shape)
        except NotImplementedError:
            t = None
        if t is not None:
            assert np.array_equal(t, want), (path, "tifffile")
            checked = 1
    h, w, c = s.shape
    bits = info["bits"]
    if bits == 16:
        raw = delivered.astype("<u2").tobytes()
    else:
        raw = pack_rows(delivered.astype(np.uint32), bits, False)
    if path != f"{out}/{name}.tif":
        os.replace(path, f"{out}/{name}.tif")
    open(f"{out}/{name}.raw", "wb").write(raw)
    if cmap is not None:
        open(f"{out}/{name}.cmap", "wb").write(cmap.astype("<u2").tobytes())
    if info["icc"]:
        open(f"{out}/{name}.icc", "wb").write(PROFILE)
    manifest.append(" ".join(str(x) for x in (
        name, info["width"], info["height"], info["photometric"], info["bits"], info["samples"], info["extra"],
        info["compression"], f"{info['xres']:.4f}", f"{info['yres']:.4f}", info["unit"], info["icc"], int(ok),
        checked)))


def tiffcp(src, dst, *args):
    subprocess.run(["tiffcp", *args, src, dst], check=True, capture_output=True)


def samples(h, w, c, bits):
    return rng.integers(0, 1 << bits, (h, w, c)).astype(np.uint32)


W, H = 41, 29
base = f"{out}/base.tif"
# Gray, both polarities, with and without alpha.
for p in (0, 1):
    for bits in (1, 2, 4, 8, 16):
        s = samples(H, W, 1, bits)
        for big in (False, True):
            name = f"gray_p{p}_b{bits}_{'be' if big else 'le'}"
            write_tiff(f"{out}/{name}.tif", s, bits, p, big=big, rows_per_strip=5 if big else None)
            emit(name, f"{out}/{name}.tif", s)
    for bits in (8, 16):
        s = samples(H, W, 2, bits)
        name = f"gray_alpha_p{p}_b{bits}"
        write_tiff(base, s, bits, p, extra=2)
        tiffcp(base, f"{out}/{name}.tif", "-c", "lzw", "-r", "4")
        emit(name, f"{out}/{name}.tif", s)
# Palettes with colour maps.
for bits in (2, 4, 8):
    s = samples(H, W, 1, bits)
    cmap = rng.integers(0, 65536, (1 << bits, 3)).astype(np.uint32)
    name = f"palette_b{bits}"
    write_tiff(f"{out}/{name}.tif", s, bits, 3, cmap=cmap, rows_per_strip=3)
    emit(name, f"{out}/{name}.tif", s, cmap)
    tiffcp(f"{out}/{name}.tif", f"{out}/{name}_lzw_be.tif", "-c", "lzw", "-B")
    emit(f"{name}_lzw_be", f"{out}/{name}_lzw_be.tif", s, cmap)
# RGB, RGBA associated and unassociated, CMYK, 16-bit samples.
rgb = samples(H, W, 3, 8)
write_tiff(base, rgb, 8, 2, res=((300, 1), (150, 1)), unit=2, icc=PROFILE)
for comp, rows in (("none", 1), ("lzw", 1), ("lzw", 7), ("packbits", 6), ("zip", 29), ("lzw", 0)):
    name = f"rgb_{comp}_r{rows}"
    tiffcp(base, f"{out}/{name}.tif", "-c", comp, *(["-r", str(rows)] if rows else []))
    emit(name, f"{out}/{name}.tif", rgb)
rgba = samples(H, W, 4, 8)
premult = rgba.copy()
premult[:, :, :3] = premult[:, :, :3] * premult[:, :, 3:] // 255
premult[::4, ::3, 3] = 255
for extra, s in ((1, premult), (2, rgba)):
    name = f"rgba_extra{extra}"
    write_tiff(base, s, 8, 2, extra=extra)
    tiffcp(base, f"{out}/{name}.tif", "-c", "packbits", "-r", "2")
    emit(name, f"{out}/{name}.tif", s)
rgb16 = samples(H, W, 3, 16)
for big in (False, True):
    name = f"rgb16_{'be' if big else 'le'}"
    write_tiff(f"{out}/{name}.tif", rgb16, 16, 2, big=big, rows_per_strip=4)
    emit(name, f"{out}/{name}.tif", rgb16)
name = "rgb16_zip_be"
tiffcp(f"{out}/rgb16_le.tif", f"{out}/{name}.tif", "-c", "zip", "-B", "-r", "9")
emit(name, f"{out}/{name}.tif", rgb16)
cmyk = samples(H, W, 4, 8)
write_tiff(base, cmyk, 8, 5)
tiffcp(base, f"{out}/cmyk_lzw.tif", "-c", "lzw", "-r", "3")
emit("cmyk_lzw", f"{out}/cmyk_lzw.tif", cmyk)
# Bilevel through the fax codings (tiffcp writes them white-is-zero or black-is-zero as given).
for p in (0, 1):
    bw = samples(H, W, 1, 1)
    write_tiff(base, bw, 1, p, res=((200, 1), (100, 1)), unit=3)
    for comp, rows in (("g3", 0), ("g3:2d", 5), ("g4", 0), ("packbits", 3)):
        name = f"bilevel_p{p}_{comp.replace(':', '')}_r{rows}"
        tiffcp(base, f"{out}/{name}.tif", "-c", comp, *(["-r", str(rows)] if rows else []))
        emit(name, f"{out}/{name}.tif", bw)
# No ResolutionUnit: the values as they are.
write_tiff(f"{out}/res_nounit.tif", rgb, 8, 2, res=((200, 1), (200, 1)))
emit("res_nounit", f"{out}/res_nounit.tif", rgb)
write_tiff(f"{out}/res_zero.tif", rgb, 8, 2, res=((0, 1), (5, 0)), unit=2)
emit("res_zero", f"{out}/res_zero.tif", rgb)
os.remove(base)


# Ghostscript xpswrite pages: gray, RGB and CMYK images, whose TIFF parts Pillow decodes.
def gs_page(name, colorspace, comps, w, h):
    data = rng.integers(0, 256, w * h * comps, dtype=np.uint8)
    ps = (f"%!PS\n<< /PageSize [200 150] >> setpagedevice 20 20 translate 160 110 scale /{colorspace} setcolorspace\n"
          f"<< /ImageType 1 /Width {w} /Height {h} /BitsPerComponent 8 /Decode [{' '.join(['0 1'] * comps)}]"
          f" /ImageMatrix [{w} 0 0 -{h} 0 {h}] /DataSource currentfile /ASCIIHexDecode filter >> image\n"
          + data.tobytes().hex() + ">\nshowpage\n")
    open(f"{out}/{name}.ps", "w").write(ps)
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=xpswrite", f"-sOutputFile={out}/{name}.xps",
                    f"{out}/{name}.ps"], check=True, capture_output=True)
    z = zipfile.ZipFile(f"{out}/{name}.xps")
    tifs = [n for n in z.namelist() if n.endswith(".tif")]
    assert tifs, name
    open(f"{out}/{name}.tif", "wb").write(z.read(tifs[0]))
    im = Image.open(f"{out}/{name}.tif")
    s = np.asarray(im)
    s = s[:, :, None] if s.ndim == 2 else s
    emit(name, f"{out}/{name}.tif", s.astype(np.uint32))
    os.remove(f"{out}/{name}.ps")
    os.remove(f"{out}/{name}.xps")


gs_page("xpswrite_gray", "DeviceGray", 1, 33, 21)
gs_page("xpswrite_rgb", "DeviceRGB", 3, 37, 19)
gs_page("xpswrite_cmyk", "DeviceCMYK", 4, 23, 17)
open(f"{out}/manifest.txt", "w").write("\n".join(manifest) + "\n")
