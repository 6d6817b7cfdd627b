#!/usr/bin/python3
"""Resampling against numpy and Pillow.

usage: resample_oracle_test.py RESAMPLE_TOOL

The tool resamples raw planes (every destination row covered whole). Its output must equal:
- nearest neighbour at depths 1, 2, 4, 8, 16, 24, 32 and 48: numpy's evaluation of the 16.16 mapping,
  and, at right angles and integer scales, Pillow's affine NEAREST wherever Pillow's position falls
  inside the source;
- bilinear (8-bit, 16-bit, scRGB, float): numpy's evaluation of the integer and single-precision rules
  (positions at pixel centres), bit for bit; at 8 bits within 1 code of Pillow's affine BILINEAR away
  from the image border;
- bicubic: a float64 cubic B-spline over the same taps within 1 code (float: within 1e-5).
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

F32 = np.float32


def fix(v):
    return int(np.floor(np.float64(v) * 65536.0 + 0.5))


def wrap(v):
    return ((v + 2**31) % 2**32) - 2**31


def mapping(w, h, dev_w, dev_h, ident, m):
    """The kernels' 16.16 mapping, in the same single-precision steps."""
    a, b, c, d = F32(1), F32(0), F32(0), F32(1)
    if not ident:
        m11, m12, m21, m22 = (F32(v) for v in m)
        r = F32(1) / (m11 * m22 - m12 * m21)
        a, b, c, d = m22 * r, -m12 * r, -m21 * r, m11 * r
    hw, hh = F32(dev_w) / F32(2), F32(dev_h) / F32(2)
    qx, qy = (hw, hh) if ident else (hw * a + hh * c, hw * b + hh * d)
    x00 = fix(F32(0.5) * c + F32(0.5) * a + F32(w) / F32(2) - qx)
    y00 = fix(F32(0.5) * b + F32(0.5) * d + F32(h) / F32(2) - qy)
    return x00, y00, fix(a), fix(b), fix(c), fix(d)


def positions(case):
    x00, y00, k11, k12, k21, k22 = mapping(case["w"], case["h"], case["dev"][0], case["dev"][1], case["ident"],
                                           case["m"])
    dw, dh = case["dst"]
    sx, sy = case["start"]
    xs = np.arange(dw, dtype=np.int64)[None, :] + sx
    ys = np.arange(dh, dtype=np.int64)[:, None] + sy
    X = wrap(x00 + k21 * ys + k11 * xs)
    Y = wrap(y00 + k22 * ys + k12 * xs)
    return X, Y, (x00, y00, k11, k12, k21, k22)


def clamp_index(P, n):
    i = np.where(P < 0, 0, P >> 16)
    return np.minimum(i, n - 1)


def run(tool, work, case, src_bytes, bits, channels, channel_bits, kind, filt):
    src = os.path.join(work, "src.raw")
    out = os.path.join(work, "out.raw")
    with open(src, "wb") as f:
        f.write(src_bytes)
    m = case["m"]
    args = [tool, filt, bits, channels, channel_bits, kind, case["w"], case["h"], repr(float(case["dev"][0])),
            repr(float(case["dev"][1])), int(case["ident"]), *[repr(float(v)) for v in m], case["start"][0],
            case["start"][1], case["dst"][0], case["dst"][1], src, out]
    subprocess.run([str(a) for a in args], check=True)
    return open(out, "rb").read()


def placements(randoms=24):
    """Right angles, mirrors and integer scales (Pillow-exact for nearest), then angles and shears."""
    out = []
    for w, h in ((7, 5), (33, 20)):
        for s in (1, 3):
            for m in ((s, 0, 0, s), (0, s, -s, 0), (-s, 0, 0, -s), (0, -s, s, 0), (-s, 0, 0, s), (0, s, s, 0)):
                swap = m[0] == 0
                dev = (h * s, w * s) if swap else (w * s, h * s)
                out.append(dict(w=w, h=h, dev=dev, ident=(m == (1, 0, 0, 1)), m=m, start=(0, 0), dst=dev,
                                exact=True))
    rng = np.random.default_rng(5)
    for _ in range(randoms):
        w, h = int(rng.integers(3, 40)), int(rng.integers(3, 30))
        ang = float(rng.uniform(0, 2 * np.pi))
        sx, sy = float(rng.uniform(0.4, 3.5)), float(rng.uniform(0.4, 3.5))
        shear = float(rng.choice([0.0, 0.3]))
        m = (sx * np.cos(ang), sx * np.sin(ang), -sy * np.sin(ang) + shear * sx * np.cos(ang),
             sy * np.cos(ang) + shear * sx * np.sin(ang))
        dev = (float(rng.uniform(w, 3 * w)), float(rng.uniform(h, 3 * h)))
        dst = (int(dev[0]) + 2, int(dev[1]) + 2)
        out.append(dict(w=w, h=h, dev=dev, ident=False, m=m, start=(int(rng.integers(-2, 3)), int(rng.integers(-2, 3))),
                        dst=dst, exact=False))
    return out


def wide_axis_placements():
    """Unrotated scales near 1:1 and enlargements over rows long enough for the kernels' vector loops."""
    out = []
    for w, h, sx, sy in ((400, 6, 1.02, 1.02), (400, 6, 0.98, 1.3), (300, 5, 2.37, 2.37), (350, 4, -1.02, 1.0),
                         (257, 7, 1.0, 0.97)):
        dev = (w * abs(sx), h * sy)
        dst = (int(dev[0]) + 1, int(dev[1]) + 1)
        out.append(dict(w=w, h=h, dev=dev, ident=False, m=(sx, 0.0, 0.0, sy), start=(0, 0), dst=dst, exact=False))
    return out


def pillow_affine(case, maps):
    x00, y00, k11, k12, k21, k22 = maps
    sx, sy = case["start"]
    A, B = k11 / 65536.0, k21 / 65536.0
    D, E = k12 / 65536.0, k22 / 65536.0
    C = (x00 + k11 * sx + k21 * sy) / 65536.0 - 0.5 * (A + B)
    F = (y00 + k12 * sx + k22 * sy) / 65536.0 - 0.5 * (D + E)
    return (A, B, C, D, E, F)


def check_nearest(tool, work, failures):
    rng = np.random.default_rng(11)
    for bits in (1, 2, 4, 8, 16, 24, 32, 48):
        for case in placements(8):
            w, h = case["w"], case["h"]
            row = (w * bits + 7) // 8
            data = rng.integers(0, 256, size=row * h, dtype=np.uint8).tobytes()
            got = run(tool, work, case, data, bits, 1, bits, 0, "nearest")
            X, Y, maps = positions(case)
            ix, iy = clamp_index(X, w), clamp_index(Y, h)
            dw, dh = case["dst"]
            src = np.frombuffer(data, np.uint8).reshape(h, row)
            out_row = (dw * bits + 7) // 8
            out = np.frombuffer(got, np.uint8).reshape(dh, out_row)
            if bits < 8:
                per = 8 // bits
                sv = np.unpackbits(src, axis=1).reshape(h, row * per, bits)
                sv = (sv * (1 << np.arange(bits - 1, -1, -1))).sum(axis=2)
                ov = np.unpackbits(out, axis=1).reshape(dh, out_row * per, bits)
                ov = (ov * (1 << np.arange(bits - 1, -1, -1))).sum(axis=2)[:, :dw]
                want = sv[iy, ix]
            else:
                n = bits // 8
                sv = src[:, :w * n].reshape(h, w, n)
                ov = out.reshape(dh, dw, n)
                want = sv[iy, ix]
            if not np.array_equal(ov, want):
                failures.append(f"nearest {bits}-bit {case['m']}: {int((ov != want).sum())} samples differ from numpy")
                continue
            if case["exact"] and bits in (8, 24):
                mode = "L" if bits == 8 else "RGB"
                im = Image.frombytes(mode, (w, h), bytes(sv.reshape(h, -1).astype(np.uint8)))
                pil = np.asarray(im.transform((dw, dh), Image.AFFINE, pillow_affine(case, maps), Image.NEAREST))
                pil = pil.reshape(dh, dw, -1)
                inside = (X >= 0) & (Y >= 0) & ((X >> 16) < w) & ((Y >> 16) < h)
                diff = (pil != ov.reshape(dh, dw, -1)).any(axis=2) & inside
                if diff.any():
                    failures.append(f"nearest {bits}-bit {case['m']}: {int(diff.sum())} pixels differ from Pillow")


def centred(P):
    return np.maximum(P.astype(np.int64) - 32768, 0)


def bilinear_model(sv, w, h, X, Y, one, shift):
    cx, cy = centred(X), centred(Y)
    ix, iy = clamp_index(cx, w), clamp_index(cy, h)
    jx, jy = np.where(ix < w - 1, ix + 1, ix), np.where(iy < h - 1, iy + 1, iy)
    fx = ((cx >> shift) & (one - 1))[..., None]
    fy = ((cy >> shift) & (one - 1))[..., None]
    p00, p10, p01, p11 = (sv[b, a].astype(np.int64) for a, b in ((ix, iy), (jx, iy), (ix, jy), (jx, jy)))
    half = one // 2 - 1

    def tdiv(a, b):  # C's truncating division
        return np.where(a < 0, -((-a) // b), a // b)

    t = (p00 - p01 - p10 + p11) * fx
    q = tdiv(t, one)
    r = t - q * one
    return tdiv(p00 * one + (p10 - p00) * fx + (p01 - p00 + q) * fy + tdiv(r * fy + half, one) + half, one)


def spline_model(sv, w, h, X, Y):
    cx, cy = centred(X), centred(Y)
    ix, iy = clamp_index(cx, w), clamp_index(cy, h)
    s = (cx & 0xFFFF) / 65536.0
    t = (cy & 0xFFFF) / 65536.0

    def weights(u):
        return [(1 - u) ** 3 / 6, (3 * u ** 3 - 6 * u ** 2 + 4) / 6, (-3 * u ** 3 + 3 * u ** 2 + 3 * u + 1) / 6,
                u ** 3 / 6]

    wx, wy = weights(s), weights(t)
    acc = 0
    for j in range(4):
        col = 0
        for i in range(4):
            tx = np.clip(ix - 1 + j, 0, w - 1)
            ty = np.clip(iy - 1 + i, 0, h - 1)
            col = col + sv[ty, tx].astype(np.float64) * wy[i][..., None]
        acc = acc + col * wx[j][..., None]
    return acc


def check_interpolating(tool, work, failures):
    rng = np.random.default_rng(23)
    layouts = [("8-bit", 8, 0, np.uint8), ("16-bit", 16, 0, np.uint16), ("scRGB", 16, 1, np.uint16),
               ("float", 32, 2, np.float32)]
    for name, cb, kind, dtype in layouts:
        for channels in (1, 3, 4):
            for case in placements(12)[::3] + (wide_axis_placements() if cb == 8 else []):
                w, h = case["w"], case["h"]
                if dtype == np.float32:
                    sv = rng.random((h, w, channels), dtype=np.float32)
                elif kind == 1:
                    sv = rng.integers(0, 16384, size=(h, w, channels)).astype(np.uint16)
                else:
                    sv = rng.integers(0, np.iinfo(dtype).max + 1, size=(h, w, channels)).astype(dtype)
                data = sv.tobytes()
                X, Y, maps = positions(case)
                dw, dh = case["dst"]
                for filt in ("bilinear", "bicubic"):
                    got = np.frombuffer(run(tool, work, case, data, cb * channels, channels, cb, kind, filt),
                                        dtype).reshape(dh, dw, channels)
                    label = f"{filt} {name} x{channels} {tuple(round(float(v), 3) for v in case['m'])}"
                    if filt == "bilinear" and dtype != np.float32:
                        one, shift = (32768, 1) if cb == 8 else (4096, 4)
                        want = bilinear_model(sv, w, h, X, Y, one, shift)
                        if not np.array_equal(got.astype(np.int64), want):
                            failures.append(f"{label}: {int((got != want).sum())} samples differ from numpy")
                        if cb == 8 and channels in (1, 3) and case["exact"] is False:
                            mode = "L" if channels == 1 else "RGB"
                            im = Image.frombytes(mode, (w, h), sv.tobytes())
                            pil = np.asarray(im.transform((dw, dh), Image.AFFINE, pillow_affine(case, maps),
                                                          Image.BILINEAR)).reshape(dh, dw, channels)
                            cx, cy = X / 65536.0 - 0.5, Y / 65536.0 - 0.5
                            inner = (cx >= 0) & (cy >= 0) & (cx < w - 1) & (cy < h - 1)
                            d = np.abs(pil.astype(int) - got.astype(int)).max(axis=2)[inner]
                            if d.size and d.max() > 1:
                                failures.append(f"{label}: {int((d > 1).sum())} pixels over 1 code from Pillow")
                    elif filt == "bilinear":
                        cx, cy = centred(X), centred(Y)
                        ix, iy = clamp_index(cx, w), clamp_index(cy, h)
                        jx, jy = np.where(ix < w - 1, ix + 1, ix), np.where(iy < h - 1, iy + 1, iy)
                        fx = (np.float32(1) * (cx & 0xFFFF).astype(np.float32) / np.float32(65536))[..., None]
                        fy = (np.float32(1) * (cy & 0xFFFF).astype(np.float32) / np.float32(65536))[..., None]
                        p00, p10, p01, p11 = sv[iy, ix], sv[iy, jx], sv[jy, ix], sv[jy, jx]
                        want = ((p11 + p00 - p10 - p01) * fx + (p01 - p00)) * fy + (p10 - p00) * fx + p00
                        if not np.array_equal(got, want.astype(np.float32)):
                            failures.append(f"{label}: {int((got != want).sum())} samples differ from numpy")
                    else:
                        off = 4096 if kind == 1 else 0
                        want = spline_model(sv.astype(np.float64) - off, w, h, X, Y) + off
                        d = np.abs(got.astype(np.float64) - want)
                        limit = 1e-5 if dtype == np.float32 else 1.0
                        if d.max() > limit:
                            failures.append(f"{label}: {int((d > limit).sum())} samples beyond {limit} of float64")


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="resample_") as work:
        check_nearest(tool, work, failures)
        check_interpolating(tool, work, failures)
    for f in failures[:30]:
        print(f)
    print(f"resample oracle: {len(failures)} failures")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
