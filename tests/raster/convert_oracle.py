"""Independent evaluations of the converter, premultiplication, palette and channel-sum rules with numpy
(and Pillow for palette images), for tests/raster/convert_numpy_test.cpp.

usage: convert_oracle.py MODE IN OUT   (IN is ignored by the modes that make their own input)
"""
import sys

import numpy as np

np.seterr(all="ignore")
mode, src, out = sys.argv[1], sys.argv[2], sys.argv[3]
f32 = np.float32


def half_mode():
    h = np.arange(65536, dtype=np.uint16)
    v16 = h.view(np.float16)
    widened = v16.astype(np.float32).view(np.uint32)
    v = v16.astype(np.float64)
    neg = (h & 0x8000) != 0
    mag = np.trunc(np.abs(np.nan_to_num(v, nan=np.inf)) * 8192.0)
    mag = np.minimum(mag, 1e9)
    sc = np.where(neg, np.maximum(4096 - mag, 0), np.minimum(4096 + mag, 65535))
    sc = np.where((h & 0x7FFF) == 0, 4096, sc).astype(np.uint16)
    # Alpha: the value times 65536, truncated; 0 for zero or a set sign; 0xFFFF from 1.0 (and for NaN).
    a = np.where(neg | (v == 0), 0, np.where(np.isnan(v) | (v >= 1.0), 65535, np.trunc(np.nan_to_num(v) * 65536)))
    a16 = a.astype(np.uint16)
    a8 = (a16 >> 8).astype(np.uint8)
    with open(out, "wb") as f:
        for arr in (widened, sc, a16, a8):
            f.write(arr.tobytes())


def float_mode():
    x = np.fromfile(src, dtype=np.float32)
    nan = np.isnan(x)
    t = np.trunc((x * f32(8192)).astype(np.float32) + f32(0.5)).astype(np.float64) + 4096
    sc = np.where(nan, 4096, np.where(x < f32(-0.5), 0, np.where(x >= f32(7.5), 65535, np.minimum(t, 65535))))

    def linear(m):  # trunc(x * max) in single precision, clamped; NaN gives 0
        p = np.trunc((x * f32(m)).astype(np.float32)).astype(np.float64)
        return np.where(x > 1, m, np.where(nan | (x < 0), 0, p))

    def alpha(m, single):  # round half up; float64 holds x * max + 0.5 exactly (the extended evaluation)
        if single:
            p = np.trunc(((x * f32(m)).astype(np.float32) + f32(0.5)).astype(np.float32)).astype(np.float64)
        else:
            p = np.trunc(x.astype(np.float64) * m + 0.5)
        return np.where(nan | (x <= 0), 0, np.where(x >= 1, m, p))

    with open(out, "wb") as f:
        f.write(sc.astype(np.uint16).tobytes())
        f.write(linear(255).astype(np.uint8).tobytes())
        f.write(linear(65535).astype(np.uint16).tobytes())
        f.write(alpha(255, False).astype(np.uint8).tobytes())
        f.write(alpha(65535, False).astype(np.uint16).tobytes())
        f.write(alpha(65535, True).astype(np.uint16).tobytes())


def fixed24_mode():
    v = np.fromfile(src, dtype=np.int32).astype(np.int64)
    sc = np.where(v < -0x800000, 0, np.where(v >= 0x7800000, 65535, 4096 + np.floor_divide(v, 2048)))
    fl = (v.astype(np.float64) / 2**24).astype(np.float32)
    a16 = np.where(v < 0, 0, np.where(v >= 2**24, 65535, v // 256))
    a8 = np.where(v < 0, 0, np.where(v >= 2**24, 255, v // 65536))
    with open(out, "wb") as f:
        f.write(sc.astype(np.uint16).tobytes())
        f.write(fl.view(np.uint32).tobytes())
        f.write(a16.astype(np.uint16).tobytes())
        f.write(a8.astype(np.uint8).tobytes())


def fixed13_mode():
    v = np.arange(65536, dtype=np.uint16).view(np.int16).astype(np.int64)
    fl = (v.astype(np.float64) / 8192).astype(np.float32)
    frac = v & 0x1FFF
    a16 = np.where(v < 0, 0, np.where(v >= 0x1FFF, 65535, (v << 3) | (frac >> 10)))
    a8 = np.where(v < 0, 0, np.where(v >= 0x1FFF, 255, v >> 5))
    with open(out, "wb") as f:
        f.write(fl.view(np.uint32).tobytes())
        f.write(a16.astype(np.uint16).tobytes())
        f.write(a8.astype(np.uint8).tobytes())


MANTISSAS = [0, 1, 2, 3, 7, 8, 15, 16, 31, 63, 64, 100, 127, 128, 200, 254, 255]


def rgbe_mode():
    e = np.repeat(np.arange(256), len(MANTISSAS)).astype(np.int64)
    m = np.tile(np.array(MANTISSAS), 256).astype(np.int64)
    E = e - 128
    r = np.zeros_like(m, dtype=np.float64)
    for shift in (5, -3, -11):  # the mantissa repeated at 8-bit intervals, bits below 0 dropped
        r += np.floor(m * np.power(2.0, E + shift))
    r = np.where(E >= 11, np.where(m == 0, 0, 8192), np.where(E <= -13, 0, np.minimum(r, 8192)))
    sc = (4096 + r).astype(np.uint16)
    scale = np.power(2.0, (e - 136).astype(np.float64)).astype(np.float32)
    fl = (m.astype(np.float32) * scale).astype(np.float32)
    fl = np.where(e == 0, f32(0), np.where(fl >= 1, f32(1), fl)).astype(np.float32)
    with open(out, "wb") as f:
        f.write(np.stack([m, e], axis=1).astype(np.uint8).tobytes())
        f.write(sc.tobytes())
        f.write(fl.view(np.uint32).tobytes())


def premult8_mode():
    a = np.repeat(np.arange(256), 256).astype(np.int64)
    s = np.tile(np.arange(256), 256).astype(np.int64)
    t = s * a
    apply = (t + (t >> 8) + 128) >> 8  # the shift-and-add quotient by 255
    undo = np.where(a == 0, 0, np.minimum(s * 255 // np.maximum(a, 1), 255))
    with open(out, "wb") as f:
        f.write(apply.astype(np.uint8).tobytes())
        f.write(undo.astype(np.uint8).tobytes())


def premult16_mode():
    pairs = np.fromfile(src, dtype=np.uint16).astype(np.int64).reshape(-1, 2)
    s, a = pairs[:, 0], pairs[:, 1]
    t = s * a
    apply16 = (t + (t >> 16) + 32768) >> 16
    undo16 = np.where(a == 0, 0, np.minimum(s * 65535 // np.maximum(a, 1), 65535))
    ts = (s - 4096) * a
    apply_sc = 4096 + (ts + ts // 65536 + 32768) // 65536  # floor divisions
    num = (s - 4096) * 65535
    q = np.abs(num) // np.maximum(a, 1) * np.sign(num)  # truncated toward zero
    undo_sc = np.where(a == 0, 4096, np.clip(q + 4096, 0, 65535))
    with open(out, "wb") as f:
        for arr in (apply16, undo16, apply_sc, undo_sc):
            f.write(arr.astype(np.uint16).tobytes())


def sums_mode():
    # IN: cases one after another, each a header (width, height, n, sample bytes) as int32, the samples,
    # then the stencil bytes (ceil(width / 8) a row). OUT: n sums (uint32) and the fraction, a case each.
    raw = np.fromfile(src, dtype=np.uint8)
    at = 0
    with open(out, "wb") as f:
        while at < raw.size:
            w, h, n, sb = (int(v) for v in np.frombuffer(raw[at:at + 16].tobytes(), dtype=np.int32))
            at += 16
            nbytes = w * h * n * sb
            samples = np.frombuffer(raw[at:at + nbytes].tobytes(), dtype=np.uint8 if sb == 1 else np.uint16)
            samples = samples.reshape(h, w, n).astype(np.int64)
            at += nbytes
            sstride = (w + 7) // 8
            bits = np.unpackbits(raw[at:at + sstride * h].reshape(h, sstride), axis=1)[:, :w].astype(bool)
            at += sstride * h
            acc = np.zeros(n, dtype=np.float32)
            for y in range(h):  # integer sums a row, accumulated in single precision
                acc = (acc + samples[y][bits[y]].sum(axis=0).astype(np.float32)).astype(np.float32)
            count = int(bits.sum())
            if count == 0:
                sums, frac = np.zeros(n), f32(0)
            else:
                sums = np.trunc((acc * (f32(1) / f32(count))).astype(np.float32))
                frac = f32(count / (w * h))
            f.write(sums.astype(np.uint32).tobytes())
            f.write(np.array([frac], dtype=np.float32).tobytes())


def pack_indices(idx, bits):
    """Rows of k-bit indices packed most significant bits first (Pillow's P;1, P;2, P;4 layout)."""
    h, w = idx.shape
    per = 8 // bits
    padded = np.zeros((h, (w + per - 1) // per * per), dtype=np.uint8)
    padded[:, :w] = idx
    groups = padded.reshape(h, -1, per).astype(np.uint32)
    out = np.zeros(groups.shape[:2], dtype=np.uint32)
    for k in range(per):
        out |= groups[:, :, k] << (8 - bits * (k + 1))
    return out.astype(np.uint8)


def palette_mode():
    from PIL import Image

    rng = np.random.default_rng(7)
    lines = []
    for bits in (1, 2, 4, 8):
        for w in (1, 7, 10, 33, 64):
            h = 3
            idx = rng.integers(0, 1 << bits, size=(h, w), dtype=np.uint8)
            packed = pack_indices(idx, bits) if bits < 8 else idx
            # Pillow's own expansion to one, three and four 8-bit components.
            gray = rng.integers(0, 256, size=256, dtype=np.uint8)
            rgb = rng.integers(0, 256, size=(256, 3), dtype=np.uint8)
            rgba = rng.integers(0, 256, size=(256, 4), dtype=np.uint8)
            for n, pal, target in ((1, gray, "L"), (3, rgb, "RGB"), (4, rgba, "RGBA")):
                im = Image.frombytes("P", (w, h), idx.tobytes())
                if n == 1:
                    im.putpalette(np.repeat(gray, 3).tobytes(), "RGB")
                elif n == 3:
                    im.putpalette(rgb.tobytes(), "RGB")
                else:
                    im.putpalette(rgba.tobytes(), "RGBA")
                expected = im.convert(target).tobytes()
                entries = pal.reshape(256, n)[: 1 << bits]
                lines.append(f"expand {bits} 1 {n} {w} {h} {packed.tobytes().hex()} {entries.tobytes().hex()} {expected.hex()} -")
            # 16-bit and n-component members by numpy indexing.
            for n, cb in ((1, 2), (3, 2), (4, 2), (5, 2), (2, 1), (5, 1)):
                entries = rng.integers(0, 256, size=((1 << bits), n * cb), dtype=np.uint8)
                expected = entries[idx]
                lines.append(f"expand {bits} {cb} {n} {w} {h} {packed.tobytes().hex()} {entries.tobytes().hex()} {expected.tobytes().hex()} -")
        if bits in (4, 8):
            for w in (1, 9, 16, 31):
                h = 2
                idx = rng.integers(0, 1 << bits, size=(h, w), dtype=np.uint8)
                alpha = rng.integers(0, 1 << bits, size=(h, w), dtype=np.uint8)
                alpha[:, ::5] = 0
                if bits == 4:
                    src_rows = (idx << 4 | alpha).astype(np.uint8)
                else:
                    src_rows = np.stack([idx, alpha], axis=2).astype(np.uint8)
                for cb, abits in ((1, 8), (1, 1), (2, 16), (2, 1)):
                    n = 3
                    entries = rng.integers(0, 256, size=((1 << bits), n * cb), dtype=np.uint8)
                    colour = entries[idx]
                    if abits == 1:
                        a = np.packbits(alpha != 0, axis=1)
                    elif abits == 8:
                        a = (alpha.astype(np.uint16) * 17 if bits == 4 else alpha).astype(np.uint8)
                    else:
                        a = (alpha.astype(np.uint32) * (4369 if bits == 4 else 257)).astype("<u2")
                    lines.append(f"split{abits} {bits} {cb} {n} {w} {h} {src_rows.tobytes().hex()} {entries.tobytes().hex()} {colour.tobytes().hex()} {a.tobytes().hex()}")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


{"half": half_mode, "float": float_mode, "fixed24": fixed24_mode, "fixed13": fixed13_mode, "rgbe": rgbe_mode,
 "premult8": premult8_mode, "premult16": premult16_mode, "sums": sums_mode, "palette": palette_mode}[mode]()
