"""numpy evaluation of the compositing products, written from their formulas in 32-bit unsigned
arithmetic, for the C++ primitives to match: every 8-bit pair (mul255), every 8-bit triple (mul65025)
and a dense sample of 16-bit and signed scRGB operands (mul65535). Also checks each against the rounded
quotient. Writes raw little-endian arrays to argv[1]."""
import sys

import numpy as np

M32 = np.uint64(0xFFFFFFFF)


def mul255(x, y):
    t = x.astype(np.uint64) * y.astype(np.uint64)
    return (t + (t >> np.uint64(8)) + np.uint64(128)) >> np.uint64(8)


def mul65025(x, y, z):
    t = x.astype(np.uint64) * y.astype(np.uint64) * z.astype(np.uint64)
    return (t + (t >> np.uint64(7)) + np.uint64(32768)) >> np.uint64(16)


def mul65535(x, y):
    # x may be negative: two's complement modulo 2^32, logical shifts.
    t = (x.astype(np.int64) * y.astype(np.int64)) % (1 << 32)
    t = t.astype(np.uint64)
    s = (t + (t >> np.uint64(16)) + np.uint64(32768)) & M32
    return (s >> np.uint64(16)) & np.uint64(0xFFFF)


def main():
    out = open(sys.argv[1], "wb")
    v = np.arange(256, dtype=np.uint64)
    X, Y = np.meshgrid(v, v, indexing="ij")
    p = mul255(X, Y)
    q = np.floor(X.astype(np.float64) * Y / 255 + 0.5)
    assert np.all(np.abs(p - q) <= 1)
    below = int(np.sum(p.astype(np.float64) < q))
    out.write(p.astype(np.uint8).tobytes())
    worst = 0
    for x in range(256):
        t = mul65025(np.full((256, 256), x, np.uint64), X, Y)
        exact = np.floor(float(x) * X.astype(np.float64) * Y / 65025 + 0.5)
        worst = max(worst, int(np.max(np.abs(t.astype(np.float64) - exact))))
        out.write(t.astype(np.uint8).tobytes())
    assert worst <= 1, worst
    # 16-bit sample: edges and a spread; signed colour terms from -4096 to 61439.
    edge = [0, 1, 2, 127, 128, 255, 256, 4095, 4096, 4097, 8192, 12288, 32767, 32768, 32769, 61439, 65534, 65535]
    xs = np.unique(np.concatenate([np.arange(0, 65536, 97), edge, np.arange(-4096, 0, 13), [-4096, -1, -2]]))
    xs = xs[xs <= 65535]
    ys = np.unique(np.concatenate([np.arange(0, 65536, 251), edge]))
    A, B = np.meshgrid(xs.astype(np.int64), ys.astype(np.int64), indexing="ij")
    r = mul65535(A, B).astype(np.int64)
    value = np.where(A < 0, np.where(r >= 32768, r - 65536, r), r)
    exact = np.floor(A.astype(np.float64) * B / 65535 + 0.5)
    assert np.all(np.abs(value - exact) <= 1)
    triples = np.stack([A.ravel(), B.ravel(), r.ravel()], axis=1).astype("<i4")
    out.write(np.int32(len(triples)).tobytes())
    out.write(triples.tobytes())
    print(f"mul255 below the rounded quotient: {below} pairs; mul65025 worst {worst}; {len(triples)} mul65535 samples")


main()
