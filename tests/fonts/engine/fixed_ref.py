#!/usr/bin/python3
"""Exact-rational reference of the engine's fixed-point operations.

Writes binary cases to stdout, one record each: op (u8), 3 pad bytes, a, b, c (i32), x, y (f64),
expected (i64, or a double's bits for the double-valued operations). Ops: 0 mul, 1 div, 2 muldiv,
3 fixed-to-float, 4 round16, 5 round32, 6 safe division.
usage: fixed_ref.py COUNT [SEED]
"""
import math
import random
import struct
import sys
from fractions import Fraction

MAX = 0x7FFFFFFF
HALF = Fraction(1, 2)
REC = struct.Struct('<B3x3i2dq')


def half_away(r):
    """Nearest integer of an exact rational, ties away from zero."""
    m = math.floor(abs(r) + HALF)
    return -m if r < 0 else m


def sat(v, lim):
    return max(-lim, min(lim, v))


def fix_mul(a, b, n):
    return sat(half_away(Fraction(a * b, 2 ** n)), MAX)


def fix_div(a, b, n):
    if b == 0:
        return MAX if a > 0 else -MAX
    return sat(half_away(Fraction(a * 2 ** n, b)), MAX)


def fix_muldiv(a, b, c):
    if a == 0 or b == 0:
        return 0
    if c == 0:
        neg = ((a < 0) + (b < 0) + (c < 0)) % 2 == 1
        return -MAX if neg else MAX
    return sat(half_away(Fraction(a * b, c)), MAX)


def to_float(r):
    try:
        return float(r)
    except OverflowError:
        return math.inf if r > 0 else -math.inf


def fixed_to_float(v, n):
    return to_float(Fraction(v) / Fraction(2) ** n) if n >= 0 else to_float(Fraction(v) * 2 ** (-n))


def round_n(x, lim):
    return sat(half_away(Fraction(x)), lim)


def safe_div(a, b):
    return 0.0 if b == 0 else to_float(Fraction(a) / Fraction(b))


def bits(d):
    return struct.unpack('<q', struct.pack('<d', d))[0]


BOUND = [0, 1, -1, 2, -2, 3, -3, 0x7FFF, -0x8000, 0x8000, 0x10000, -0x10000, 0x18000, -0x18000,
         0x40000000, -0x40000000, MAX, -MAX, -MAX - 1, MAX - 1, 0x12345678, -0x12345678]


def i32(rng):
    k = rng.randrange(6)
    if k == 0:
        return rng.choice(BOUND)
    bits_ = rng.randrange(1, 32)
    v = rng.randrange(-(1 << bits_), 1 << bits_)
    return max(-MAX - 1, min(MAX, v))


def cases(count, rng):
    out = []
    # Every pair of boundary values at every n.
    for a in BOUND:
        for b in BOUND:
            for n in range(1, 32):
                out.append((0, a, b, n))
                out.append((1, a, b, n))
            for c in BOUND:
                out.append((2, a, b, c))
    # Exact ties of each operation at every n.
    for n in range(1, 32):
        for _ in range(40):
            k = rng.randrange(n)
            q = rng.randrange(0, max(1, (1 << (31 - (n - 1 - k))) // 2 - 1))
            a = (2 * q + 1) << (n - 1 - k)
            if a <= MAX:
                s = rng.choice((1, -1))
                out.append((0, s * a, rng.choice((1, -1)) * (1 << k), n))
        if n <= 29:
            for _ in range(40):
                j = rng.randrange(1, (1 << (30 - n)) + 1)
                m = rng.randrange(0, max(1, MAX // (2 * j) - 1))
                a, b = (2 * m + 1) * j, j << (n + 1)
                if a <= MAX and b <= MAX:
                    out.append((1, rng.choice((1, -1)) * a, rng.choice((1, -1)) * b, n))
    for _ in range(2000):
        d = rng.randrange(1, 1 << 30)
        m = rng.randrange(0, 1 << 15)
        out.append((2, (2 * m + 1) * rng.choice((1, -1)), d * rng.choice((1, -1)), 2 * d * rng.choice((1, -1))))
    # Dividends (the product and half the divisor) just below, at and just above 2^32.
    for _ in range(400):
        a = rng.randrange(1 << 16, 1 << 17)
        b = (1 << 32) // a - rng.randrange(0, 3)
        half = (1 << 32) - a * b + rng.randrange(-2, 3)
        if half >= 0:
            c = 2 * half + rng.randrange(2)
            if 0 < c <= MAX:
                out.append((2, a * rng.choice((1, -1)), b * rng.choice((1, -1)), c * rng.choice((1, -1))))
    for k in range(-40000, 40001, 997):
        out.append((4, k + 0.5))
        out.append((4, -(k + 0.5)))
    for x in (0.49999999999999994, -0.49999999999999994, 2.5, -2.5, 32766.5, 32767.5, -32767.5, 40000.0,
              -40000.0, 2147483646.5, -2147483647.5, 3e9, -3e9, 1e300, -1e300, 0.0, -0.0):
        out.append((4, x))
        out.append((5, x))
    for n in (-32768, -1100, -1000, -31, -1, 0, 1, 16, 31, 1000, 1074, 1110, 32767):
        for v in (1, -1, MAX, -MAX - 1, 0x10000, 12345):
            out.append((3, v, n))
    total = count - len(out)
    for i in range(max(0, total)):
        op = i % 7
        if op == 0:
            out.append((0, i32(rng), i32(rng), rng.randrange(1, 32)))
        elif op == 1:
            out.append((1, i32(rng), i32(rng), rng.randrange(1, 32)))
        elif op == 2:
            out.append((2, i32(rng), i32(rng), i32(rng)))
        elif op == 3:
            out.append((3, i32(rng), rng.randrange(-1100, 1101)))
        elif op == 4:
            out.append((4, rng.uniform(-40000, 40000) if rng.random() < 0.9 else rng.randrange(-40000, 40000) + 0.5))
        elif op == 5:
            out.append((5, rng.uniform(-3e9, 3e9) if rng.random() < 0.9 else rng.randrange(-1 << 31, 1 << 31) + 0.5))
        else:
            b = 0.0 if rng.random() < 0.05 else rng.uniform(-1e6, 1e6)
            out.append((6, rng.uniform(-1e6, 1e6), b))
    return out


def main():
    count = int(sys.argv[1])
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 37)
    w = sys.stdout.buffer
    buf = bytearray()
    for c in cases(count, rng):
        op = c[0]
        a = b = cc = 0
        x = y = 0.0
        if op == 0:
            a, b, cc = c[1], c[2], c[3]
            r = fix_mul(a, b, cc)
        elif op == 1:
            a, b, cc = c[1], c[2], c[3]
            r = fix_div(a, b, cc)
        elif op == 2:
            a, b, cc = c[1], c[2], c[3]
            r = fix_muldiv(a, b, cc)
        elif op == 3:
            a, cc = c[1], c[2]
            r = bits(fixed_to_float(a, cc))
        elif op == 4:
            x = c[1]
            r = round_n(x, 32767) if math.isfinite(x) else 0
        elif op == 5:
            x = c[1]
            r = round_n(x, MAX) if math.isfinite(x) else 0
        else:
            x, y = c[1], c[2]
            r = bits(safe_div(x, y))
        buf += REC.pack(op, a, b, cc, x, y, r)
        if len(buf) > 1 << 20:
            w.write(buf)
            buf.clear()
    w.write(buf)


main()
