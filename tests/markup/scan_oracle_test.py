#!/usr/bin/python3
"""Checks the markup number scanner and ParseBox against models written here from their rules.

Fast path: numpy float32 arithmetic as the rules state it. Fallback: the correctly rounded float32 of the
decimal, computed exactly with fractions. Boxes: decimal sums converted as the rules say, else float32 sums.
"""
import random
import struct
import subprocess
import sys
from fractions import Fraction

import numpy as np

TOOL = sys.argv[1]
F32_MAX = np.float32(3.4028235e38)
np.seterr(all="ignore")


def pow10f(n):
    a = abs(n)
    if a <= 10:
        v = np.float32(10 ** a)
    else:
        v = np.float32(1e10)
        k = a - 10
        while k >= 8 and v <= F32_MAX:
            v = np.float32(v * np.float32(1e8))
            k -= 8
        while k > 0 and v <= F32_MAX:
            v = np.float32(v * np.float32(10))
            k -= 1
    return np.float32(np.float32(1) / v) if n < 0 else v


def digits(s, i):
    """Integer-part digits: (value or None when they do not fit, index after the digits)."""
    v, sig = 0, 0
    while i < len(s) and s[i].isdigit():
        d = int(s[i])
        i += 1
        if sig == 0 and d == 0:
            continue
        v = (v * 10 + d) % 2**32
        sig += 1
    if sig > 10 or (sig == 10 and v < 10**9):
        return None, i
    return v, i


def scan_int(s, i):
    neg = False
    if i < len(s) and s[i] in "+-":
        neg = s[i] == "-"
        i += 1
    if i >= len(s) or not s[i].isdigit():
        return None, i
    v, i = digits(s, i)
    if v is None or v > (2**31 if neg else 2**31 - 1):
        return None, i
    return (-v if neg else v), i


def f32_round(fr):
    """Correctly rounded float32 of a Fraction (round half to even); None when it overflows."""
    if fr == 0:
        return np.float32(0.0)
    neg = fr < 0
    a = -fr if neg else fr
    e = a.numerator.bit_length() - a.denominator.bit_length()
    if Fraction(2) ** e > a:
        e -= 1
    if Fraction(2) ** (e + 1) <= a:
        e += 1
    q = max(e - 23, -149)
    n = round(a / Fraction(2) ** q)
    val = Fraction(n) * Fraction(2) ** q
    if val >= 2**128 - 2**103:  # rounds to infinity
        return None
    f = np.float32(float(val))
    return np.float32(-f) if neg else f


def decimal_span(s):
    i = 0
    if i < len(s) and s[i] in "+-":
        i += 1
    d = False
    while i < len(s) and s[i].isdigit():
        i += 1
        d = True
    if i + 1 < len(s) and s[i] == "." and s[i + 1].isdigit():
        i += 1
        while i < len(s) and s[i].isdigit():
            i += 1
        d = True
    if not d:
        return 0
    if i < len(s) and s[i] in "eE":
        j = i + 1
        if j < len(s) and s[j] in "+-":
            j += 1
        if j < len(s) and s[j].isdigit():
            while j < len(s) and s[j].isdigit():
                j += 1
            i = j
    return i


def fallback(s):
    end = decimal_span(s)
    if end == 0:
        return ("fail",)
    text = s[:end]
    mant, _, exp = text.replace("E", "e").partition("e")
    fr = Fraction(mant) * (Fraction(10) ** int(exp) if exp else 1)
    f = f32_round(fr)
    if f is None:
        return ("fail",)
    if fr == 0 and mant.startswith("-"):
        f = np.float32(-0.0)
    return ("ok", f, "slow", end)


def model(s):
    i, neg = 0, False
    if i < len(s) and s[i] in "+-":
        neg = s[i] == "-"
        i += 1
    if i >= len(s) or not (s[i].isdigit() or s[i] == "."):
        return fallback(s)
    anyd = i < len(s) and s[i].isdigit()
    ip, i = digits(s, i)
    if ip is None:
        return fallback(s)
    fd, nf = 0, 0
    if i + 1 < len(s) and s[i] == "." and s[i + 1].isdigit():
        i += 1
        anyd = True
        while i < len(s) and s[i].isdigit():
            if nf < 9:
                fd = fd * 10 + int(s[i])
                nf += 1
            i += 1
    if not anyd:
        return ("fail",)
    if ip == 0 and fd == 0:
        return fallback(s)
    v = np.float32(np.float32(ip) + np.float32(np.float32(fd) / pow10f(nf)))
    if i < len(s) and s[i] in "eE":
        e, j = scan_int(s, i + 1)
        if e is None or e > 9:
            return fallback(s)
        v = np.float32(v * pow10f(e))
        i = j
    return ("ok", np.float32(-v) if neg else v, "fast", i)


def gen(rng):
    kind = rng.randrange(9)
    sign = rng.choice(["", "", "-", "+"])
    if kind == 0:
        return sign + str(rng.randrange(10**rng.randrange(1, 11)))
    if kind == 1:
        return sign + str(rng.randrange(10**rng.randrange(1, 7))) + "." + "".join(rng.choice("0123456789") for _ in range(rng.randrange(1, 13)))
    if kind == 2:
        return sign + "." + "".join(rng.choice("0123456789") for _ in range(rng.randrange(1, 12)))
    if kind == 3:
        return sign + str(rng.randrange(1, 10**rng.randrange(1, 6))) + rng.choice("eE") + rng.choice(["", "+", "-"]) + str(rng.randrange(0, 14))
    if kind == 4:  # long mantissas and exponents: the fallback
        return sign + "".join(rng.choice("0123456789") for _ in range(rng.randrange(11, 40))) + rng.choice(["", "e-" + str(rng.randrange(0, 60)), "e" + str(rng.randrange(0, 30))])
    if kind == 5:  # ties and near-ties of float32
        m = rng.randrange(2**23, 2**24)
        e = rng.randrange(-30, 20)
        fr = (Fraction(2 * m + 1, 2) * Fraction(2) ** e)
        digits_ = 40
        txt = f"{float(fr):.{digits_}e}" if abs(e) < 100 else "1"
        return sign + txt
    if kind == 6:
        return sign + "0." + "0" * rng.randrange(0, 12) + str(rng.randrange(1, 1000))
    if kind == 7:
        return rng.choice(["1e", "5.", ".", "-", "+.e1", "1e+", "12abc", "0", "-0", "000.000", "1.5e-40", "1e38", "3.5e38", "1e39", "00000000000001", "4294967296", "4294967295"])
    return sign + str(rng.randrange(10**9, 10**10)) + "." + str(rng.randrange(10**6))


def box_model(text):
    """ParseBox: exact decimal path, else float32 sums; None for refused text."""
    parts = [p.strip() for p in text.split(",")]
    if len(parts) != 4:
        return None
    dec = [scan_decimal(p) for p in parts]
    if all(d is not None for d in dec):
        (m0, a0), (m1, a1), (m2, a2), (m3, a3) = dec
        if m2 < 0 or m3 < 0:
            return None

        def add(x, y):
            big = max(x[1], y[1])
            return (x[0] * 10 ** (big - x[1]) + y[0] * 10 ** (big - y[1]), big)

        x1, y1 = add(dec[0], dec[2]), add(dec[1], dec[3])
        if all(abs(v[0]) < 2**63 for v in (x1, y1)):
            return tuple(to_float(d) for d in (dec[0], dec[1], x1, y1))
    vals = []
    for p in parts:
        r = model(p)
        if r[0] != "ok" or r[3] != len(p):
            return None
        vals.append(r[1])
    if vals[2] < 0 or vals[3] < 0:
        return None
    return (vals[0], vals[1], np.float32(vals[0] + vals[2]), np.float32(vals[1] + vals[3]))


def scan_decimal(s):
    i, neg = 0, False
    if i < len(s) and s[i] in "+-":
        neg = s[i] == "-"
        i += 1
    ip, anyd = 0, False
    if i < len(s) and s[i] != ".":
        if not s[i].isdigit():
            return None
        ip, i = digits(s, i)
        if ip is None:
            return None
        anyd = True
    m, a = ip, 0
    if i + 1 < len(s) and s[i] == "." and s[i + 1].isdigit():
        i += 1
        anyd = True
        while i < len(s) and s[i].isdigit():
            if a < 9:
                m = m * 10 + int(s[i])
                a += 1
            i += 1
    if not anyd:
        return None
    if i < len(s) and s[i] in "eE":
        j = i + 1
        eneg = False
        if j < len(s) and s[j] in "+-":
            eneg = s[j] == "-"
            j += 1
        if j >= len(s) or not s[j].isdigit() or s[j] == "9" or (j + 1 < len(s) and s[j + 1].isdigit()):
            return None
        e = int(s[j])
        if eneg:
            a += e
            if a > 9:
                m = int(m / 10 ** (a - 9)) if m >= 0 else -int(-m / 10 ** (a - 9))
                m = m  # truncating division of a non-negative mantissa
                a = 9
        elif e <= a:
            a -= e
        else:
            m *= 10 ** (e - a)
            a = 0
            if m >= 10**9:
                return None
        i = j + 1
    if i != len(s):
        return None
    return (-m if neg else m, a)


def to_float(d):
    m, a = d
    div = 10**a
    q = abs(m) // div
    r = abs(m) % div
    if m < 0:
        q, r = -q, -r
    return np.float32(float(r) / float(div) + float(q))


def run(tool_args, lines):
    p = subprocess.run([TOOL] + tool_args, input="\n".join(lines) + "\n", capture_output=True, text=True, check=True)
    return p.stdout.splitlines()


def bits(f):
    return struct.unpack("<I", struct.pack("<f", float(f)))[0]


def main():
    rng = random.Random(20261226)
    texts = [gen(rng) for _ in range(6000)]
    out = run(["scan"], texts)
    assert len(out) == len(texts)
    bad = 0
    counts = {"fast": 0, "slow": 0, "fail": 0}
    for t, line in zip(texts, out):
        want = model(t)
        got = line.split()
        if want[0] == "fail":
            ok = got[0] == "fail"
            counts["fail"] += 1
        else:
            counts[want[2]] += 1
            ok = got[0] == "ok" and int(got[1], 16) == bits(want[1]) and got[2] == want[2] and int(got[3]) == want[3]
        if not ok:
            bad += 1
            if bad < 20:
                print(f"scan {t!r}: got {line}, want {want}")
    print("scan cases:", counts)
    assert counts["fast"] > 1000 and counts["slow"] > 500, counts

    boxes = []
    for _ in range(3000):
        vals = [gen(rng) if rng.random() < 0.3 else str(round(rng.uniform(-500, 500), rng.randrange(0, 7))) for _ in range(4)]
        boxes.append(rng.choice([", ", ",", " , "]).join(vals))
    boxes += ["0, 0, 10, 20", "0.1,0.2,0.3,0.4", "1.5e2, 0, 1, 1", "5, 5, -1, 2", "1,2,3", "1e-3,2E1,0.5e2,1"]
    out = run(["box"], boxes)
    for t, line in zip(boxes, out):
        want = box_model(t)
        got = line.split()
        if want is None:
            ok = got[0] == "fail"
        else:
            ok = got[0] == "ok" and [int(g, 16) for g in got[1:]] == [bits(w) for w in want]
        if not ok:
            bad += 1
            if bad < 40:
                print(f"box {t!r}: got {line}, want {want}")
    if bad:
        print(bad, "mismatches")
        sys.exit(1)
    print("all", len(texts), "numbers and", len(boxes), "boxes agree")


main()
