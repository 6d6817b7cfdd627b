#!/usr/bin/python3
"""Independent models of the colour engine's buffers, streams and elements, in numpy and the standard
library. Usage: color_oracle.py MODE IN.json OUT.txt; writes one answer per line.

  convert  the sample conversion rules between every pair of encodings (hex of the destination bytes)
  md5      hashlib digests of prefixes of a file
  pack     struct big-endian packing of typed values (hex)
  orv      a reader of the serialised pixel buffer written from its table of fields
  bezier   Bezier curves: control points as the preparation places them, evaluation by solving the cubic
  spline   natural cubic splines from numpy's solution of their equations; the Taylor-form spline
  matrix   float32 products in order, and numpy.linalg.inv
  clut     simplex interpolation of an n-dimensional grid in float64
"""
import hashlib
import json
import math
import struct
import sys

import numpy as np

DTYPES = {32: "u1", 64: "i1", 128: "<u2", 160: "<i2", 192: "<u4", 224: "<i4", 256: "<u4", 288: "<u4",
          352: "<f4", 384: "<f8"}
INTEGER = {32, 64, 128, 160, 192, 224}
WIDTH = {32: 1, 64: 1, 128: 2, 160: 2, 192: 4, 224: 4}


def sample_bytes(enc, bits):
    if enc == 96:
        return bits & 0xFF
    return {32: 1, 64: 1, 128: 2, 160: 2, 192: 4, 224: 4, 256: 4, 288: 4, 352: 4, 384: 8}.get(enc, 0)


def floor_fine(v):
    return math.floor(math.floor(v * 65536.0 + 0.5) / 65536.0)


def float_to_int(enc, v):
    v = float(v)
    if math.isnan(v):
        v = 0.0
    if enc == 32:
        if v < 0:
            return 0
        if v >= 255:
            return 255
        return floor_fine(v) if v < 127.5 else floor_fine(v + 0.5)
    if enc == 64:
        if v <= -127:
            return -127
        if v >= 127:
            return 126
        return floor_fine(v)
    if enc == 128:
        return floor_fine(min(max(v, 0.0), 65535.0))
    if enc == 160:
        return floor_fine(min(max(v, -32767.0), 32767.0))
    if enc == 192:
        return floor_fine(min(max(v, 0.0), 4294967295.0))
    return math.trunc(min(max(v, -2147483648.0), 2147483647.0))


def convert(case):
    s, d = case["src"], case["dst"]
    src = bytes.fromhex(s["hex"])
    dst = bytearray.fromhex(d["hex"])
    se, de = s["enc"], d["enc"]
    if se == de and s["channels"] == d["channels"] and s["count"] == d["count"] and (
            se != 96 or (s["bits"] & 0xFF) == (d["bits"] & 0xFF)):
        size = s["channels"] * s["count"] * sample_bytes(se, s["bits"])
        size = (size + 3) // 4 * 4
        dst[:size] = src[:size]
        return dst.hex()
    c = min(s["channels"], d["channels"])
    n = min(s["count"], d["count"])
    sc, dc = s["channels"], d["channels"]
    if se == de:
        if se in (256, 288):
            return dst.hex()
        sw = sample_bytes(se, s["bits"])
        dw = sample_bytes(de, d["bits"]) if se == 96 else sw
        take = min(sw, dw)
        for k in range(n):
            for j in range(c):
                a = (k * sc + j) * sw
                b = (k * dc + j) * dw
                dst[b:b + take] = src[a:a + take]
        return dst.hex()
    if se in INTEGER and de == 352:
        sv = np.frombuffer(src, dtype=DTYPES[se])
        b = s["bits"] % 32
        divisor = float(2 ** b) if se == 224 else float(2 ** b - 1)
        with np.errstate(divide="ignore"):
            scale = np.float32(np.float64(255.0) / np.float64(divisor))
        out = np.frombuffer(bytes(dst), dtype="<f4").copy()
        with np.errstate(invalid="ignore", over="ignore"):
            for k in range(n):
                for j in range(c):
                    out[k * dc + j] = np.float32(np.float64(int(sv[k * sc + j])) * np.float64(scale))
        return out.tobytes().hex()
    if se == 352 and de in INTEGER:
        sv = np.frombuffer(src, dtype="<f4")
        b = d["bits"] % 32
        scale = np.float32((2 ** b - 1) / 255.0)
        out = np.frombuffer(bytes(dst), dtype=DTYPES[de]).copy()
        with np.errstate(invalid="ignore", over="ignore"):
            for k in range(n):
                for j in range(c):
                    v = np.float32(sv[k * sc + j]) * scale
                    out[k * dc + j] = float_to_int(de, v)
        return out.tobytes().hex()
    if se in INTEGER and de in INTEGER and WIDTH[se] != WIDTH[de]:
        unsigned = {1: "u1", 2: "<u2", 4: "<u4"}
        sv = np.frombuffer(src, dtype=unsigned[WIDTH[se]])
        out = np.frombuffer(bytes(dst), dtype=unsigned[WIDTH[de]]).copy()
        sw, dw = WIDTH[se], WIDTH[de]
        for k in range(n):
            for j in range(c):
                v = int(sv[k * sc + j])
                if sw < dw:
                    r = v * (257 if (sw, dw) == (1, 2) else 16843009 if sw == 1 else 65537)
                else:
                    r = v >> (8 * (sw - dw))
                out[k * dc + j] = r
        return out.tobytes().hex()
    return dst.hex()


PACK = {32: "B", 128: "H", 160: "h", 192: "I", 224: "i", 256: "I", 288: "I", 352: "f", 384: "d"}


def pack(case):
    if case["type"] == 96:
        return (case["text"].encode() + b"\0").hex()
    return struct.pack(">%d%s" % (len(case["values"]), PACK[case["type"]]), *case["values"]).hex()


def orv(case):
    data = open(case["file"], "rb").read()
    fields = struct.unpack(">4s7I", data[:32])
    tag, version, channels, width, rows, bps, pixel_stride, row_stride = fields
    assert tag == b"ORV " and version == 0x00104000, fields
    chmap = list(data[32:32 + channels])
    assert all(b == 0 for b in data[32 + channels:64])
    (kind,) = struct.unpack(">I", data[64:68])
    assert kind == 0 and all(b == 0 for b in data[68:128])
    size = rows * row_stride * bps
    body = data[128:128 + size]
    assert len(body) == size and len(data) == 128 + size, (len(data), size)
    samples = np.frombuffer(body, dtype=">u2" if bps == 2 else "u1").astype("<u2" if bps == 2 else "u1")
    geometry = [channels, width, rows, bps, pixel_stride, row_stride] + chmap
    return " ".join(str(v) for v in geometry) + "\n" + samples.tobytes().hex()


def bezier_controls(xs, ys):
    n = len(xs)
    pts = [np.array([x, y], dtype=np.float64) for x, y in zip(xs, ys)]
    cin = [None] * n
    cout = [None] * n
    cin[0] = cout[0] = pts[0].copy()
    for i in range(1, n - 1):
        p, P, q = pts[i - 1], pts[i], pts[i + 1]
        ci = P - (P - p) / 3
        co = P + (q - P) / 3
        a = float(np.dot(ci - P, ci - P))
        f = a + float(np.dot(co - P, co - P))
        shift = np.zeros(2) if f == 0 else (co - ci) * a / f
        ci2 = P - shift
        co2 = co + (P - shift - ci)

        def pull(c, axis, value):
            k = (value - P[axis]) / (c[axis] - P[axis])
            r = P + (c - P) * k
            r[axis] = value
            return r

        if ci2[0] < p[0] and ci2[0] != P[0]:
            ci2 = pull(ci2, 0, p[0])
        if co2[0] > q[0] and co2[0] != P[0]:
            co2 = pull(co2, 0, q[0])
        for name in ("in", "out"):
            c = ci2 if name == "in" else co2
            if c[1] < 0 and c[1] != P[1]:
                c = pull(c, 1, 0.0)
            if c[1] > 255 and c[1] != P[1]:
                c = pull(c, 1, 255.0)
            if name == "in":
                ci2 = c
            else:
                co2 = c
        # The table keeps single precision.
        cin[i] = ci2.astype(np.float32).astype(np.float64)
        cout[i] = co2.astype(np.float32).astype(np.float64)
    last = np.array([255.0, ys[-1]])
    cin[n - 1] = cout[n - 1] = last
    return pts, cin, cout


def cubic_at(p0, p1, p2, p3, t):
    u = 1 - t
    return u ** 3 * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t ** 3 * p3


def solve_parameter(p0, p1, p2, p3, axis, v):
    # The piece is monotone along `axis`: bisection on the parameter.
    lo, hi = 0.0, 1.0
    rising = p3[axis] >= p0[axis]
    for _ in range(200):
        mid = (lo + hi) / 2
        value = cubic_at(p0, p1, p2, p3, mid)[axis]
        if (value <= v) == rising:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def bezier(case):
    xs, ys = case["x"], case["y"]
    pts, cin, cout = bezier_controls(xs, ys)
    inverse = case["inverse"]
    res = []
    n = len(xs)
    for v in case["inputs"]:
        key = 1 if inverse else 0
        other = 1 - key
        s = 1.0
        if inverse:
            s = 1.0 if ys[0] < ys[-1] else -1.0
        keys = [s * p[key] for p in pts]
        lo = 0
        for i in range(n - 1):
            if s * v >= keys[i]:
                lo = i
        hi = lo + 1
        if s * v <= keys[lo] or keys[hi] <= keys[lo]:
            res.append(pts[lo][other])
            continue
        if s * v >= keys[hi]:
            res.append(pts[hi][other])
            continue
        t = solve_parameter(pts[lo], cout[lo], cin[hi], pts[hi], key, v)
        res.append(cubic_at(pts[lo], cout[lo], cin[hi], pts[hi], t)[other])
    return " ".join(repr(float(r)) for r in res)


def natural_second_derivatives(x, y):
    n = len(x)
    a = np.zeros((n, n))
    r = np.zeros(n)
    a[0, 0] = a[n - 1, n - 1] = 1
    for i in range(1, n - 1):
        a[i, i - 1] = (x[i] - x[i - 1]) / 6
        a[i, i] = (x[i + 1] - x[i - 1]) / 3
        a[i, i + 1] = (x[i + 1] - x[i]) / 6
        r[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1])
    return np.linalg.solve(a, r)


def spline(case):
    x = np.array(case["x"], dtype=np.float64)
    y = np.array(case["y"], dtype=np.float64)
    y2 = natural_second_derivatives(x, y).astype(np.float32).astype(np.float64)
    res = []
    for v in case["inputs"]:
        lo = 0
        for i in range(len(x) - 1):
            if v >= x[i]:
                lo = i
        hi = lo + 1
        if case["kind"] == 8:
            t = v - x[lo]
            c = [y[lo], y2[lo]] + [float(k) for k in case["higher"][lo]]
            res.append(sum(c[k] * t ** k / math.factorial(k) for k in range(len(c))))
            continue
        if v <= x[lo]:
            res.append(y[lo])
            continue
        if v >= x[hi]:
            res.append(y[hi])
            continue
        h = x[hi] - x[lo]
        A = (x[hi] - v) / h
        B = (v - x[lo]) / h
        res.append(A * y[lo] + B * y[hi] + ((A ** 3 - A) * y2[lo] + (B ** 3 - B) * y2[hi]) * h * h / 6)
    return " ".join(repr(float(r)) for r in res) + "\n" + " ".join(repr(float(d)) for d in y2)


def matrix(case):
    m = np.array(case["m"], dtype=np.float32).reshape(case["rows"], case["cols"])
    lines = []
    for vec in case["inputs"]:
        out = []
        for r in range(case["rows"]):
            s = np.float32(0)
            for c in range(case["cols"]):
                term = np.float32(vec[c]) if c < len(vec) else np.float32(255)
                s = np.float32(s + np.float32(term * m[r, c]))
            out.append(float(s).hex())
        lines.append(" ".join(out))
    if case["rows"] == 3 and case["cols"] >= 3:
        inv = np.linalg.inv(m[:, :3].astype(np.float64))
        lines.append(" ".join(repr(float(v)) for v in inv.reshape(-1)))
    return "\n".join(lines)


def clut(case):
    grid = case["grid"]
    n, k = len(grid), case["outputs"]
    table = np.array(case["table"], dtype=np.float64).reshape(grid + [k])
    lines = []
    for vec in case["inputs"]:
        pos = []
        for j in range(n):
            v = min(max(vec[j], 0.0), 255.0) if not math.isnan(vec[j]) else 0.0
            pos.append(v / 255.0 * (grid[j] - 1))
        base = [min(int(math.floor(p)), grid[j] - 2) for j, p in enumerate(pos)]
        frac = [p - b for p, b in zip(pos, base)]
        # Walk the simplex: from the base corner, step the inputs in order of falling fraction.
        corner = list(base)
        result = table[tuple(corner)].copy()
        order = sorted(range(n), key=lambda j: -frac[j])
        for j in order:
            nxt = list(corner)
            nxt[j] += 1
            result += frac[j] * (table[tuple(nxt)] - table[tuple(corner)])
            corner = nxt
        lines.append(" ".join(repr(float(v)) for v in result))
    return "\n".join(lines)


def main():
    mode, src, dst = sys.argv[1:4]
    cases = json.load(open(src))
    handlers = {"convert": convert, "pack": pack, "orv": orv, "bezier": bezier, "spline": spline,
                "matrix": matrix, "clut": clut}
    with open(dst, "w") as out:
        if mode == "md5":
            data = open(cases["file"], "rb").read()
            for end in cases["ends"]:
                out.write(hashlib.md5(data[:end]).hexdigest() + "\n")
            return
        for case in cases:
            out.write(handlers[mode](case) + "\n")


if __name__ == "__main__":
    main()
