"""numpy/Python model of cmpImageStencil24, written from its per-pixel steps (P, Q and the case table),
for the kernel's results to match byte for byte. Reads the scenes that composite_stencil24_test.cpp
writes: inputs, the destination before and after the call. Two mends are part of the model: the columns
left of the rectangle are never painted, and a stored sum saturates at 255."""
import struct
import sys

import numpy as np


def P(p, q):
    t = p * q
    return (t + (t >> 8) + 128) >> 8


def Q(p, q, r):
    t = p * q * r
    return (t + (t >> 7) + 32768) >> 16


def blob(data, at):
    (n,) = struct.unpack_from("<i", data, at)
    at += 4
    return np.frombuffer(data, np.uint8, n, at).astype(np.int64), at + n


def main():
    data = open(sys.argv[1], "rb").read()
    at = 0
    scenes = 0
    while at < len(data):
        hdr = struct.unpack_from("<14i", data, at)
        at += 56
        N, left, top, right, bottom, op, prem, uniform, sstride, srcstride, sastride, mstride, dstride, astride = hdr
        st, at = blob(data, at)
        src, at = blob(data, at)
        sa, at = blob(data, at)
        mask, at = blob(data, at)
        before, at = blob(data, at)
        abefore, at = blob(data, at)
        after, at = blob(data, at)
        aafter, at = blob(data, at)
        has_mask, has_da = mask.size > 0, abefore.size > 0
        straight = prem == 0
        op &= 0xFF
        want, wanta = before.copy(), abefore.copy()
        uni = int(sa[0]) if uniform else None
        if op != 0 and not (uniform and uni == 0):
            x0, s = left & ~31, left & 31
            for j in range(bottom - top):
                for i in range(right - x0):
                    if i < s:
                        continue  # columns left of the rectangle
                    if not (st[j * sstride + (i >> 3)] >> (7 - (i & 7))) & 1:
                        continue
                    a = uni if uniform else int(sa[j * sastride + i - s])
                    m = int(mask[j * mstride + i]) if has_mask else 255
                    if a == 0 or (has_mask and m == 0):
                        continue
                    k = P(m, op) if has_mask else op
                    if not has_mask:
                        v = P(a, op)
                    elif not straight:
                        v = P(a, k)
                    elif op == 255 and not uniform:
                        v = P(a, m)  # cases 3 and 7
                    else:
                        v = Q(a, m, op)
                    x, y = x0 + i, top + j
                    ai = y * astride + x
                    d_zero = has_da and wanta[ai] == 0
                    for c in range(3):
                        S = int(src[j * srcstride + 3 * (i - s) + c])
                        C = P(S, k) if not straight else P(S, v)
                        di = y * dstride + 3 * x + c
                        want[di] = C if d_zero else min(255, C + P(int(want[di]), 255 - v))
                    if has_da:
                        wanta[ai] = v if d_zero else min(255, v + P(255 - v, int(wanta[ai])))
        if not (np.array_equal(want, after) and np.array_equal(wanta, aafter)):
            bad = np.nonzero(want != after)[0]
            print(f"case {N} rect {left},{top},{right},{bottom} op {op} differs at bytes {bad[:8]}: "
                  f"kernel {after[bad[:8]]}, model {want[bad[:8]]}")
            sys.exit(1)
        scenes += 1
    print(f"{scenes} scenes equal byte for byte")


main()
