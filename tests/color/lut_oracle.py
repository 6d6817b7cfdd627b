#!/usr/bin/python3
"""A numpy model of an ICC lookup-table tag ('mft1', 'mft2', 'mAB ', 'mBA ') with simplex (sorted-fraction)
interpolation of its CLUT, for the colour engine's tests of four-input tags.

usage: lut_oracle.py PROFILE SIG(hex) IN.json OUT.txt
IN.json: {"points": [[v, ...], ...], "legacy": 0 or 1}, values on the 0..255 scale; OUT.txt: one line of
outputs (0..255 scale) per point. With legacy 1 a lut16's outputs are converted from its legacy Lab
encoding (x 65535/65280), as for an A2B tag of a Lab profile."""
import json
import struct
import sys

import numpy as np


def be(fmt, b, at):
    return struct.unpack_from('>' + fmt, b, at)


def curve_at(b, at):
    """One 'curv' or 'para' curve at `at`: a function on [0, 1] and its byte length."""
    sig = b[at:at + 4]
    if sig == b'curv':
        n = be('I', b, at + 8)[0]
        if n == 0:
            return (lambda x: x), 12
        if n == 1:
            g = be('H', b, at + 12)[0] / 256.0
            return (lambda x: np.power(np.clip(x, 0, 1), g)), 14
        t = np.array(be('%dH' % n, b, at + 12), dtype=np.float64) / 65535.0
        grid = np.linspace(0, 1, n)
        return (lambda x: np.interp(np.clip(x, 0, 1), grid, t)), 12 + 2 * n
    if sig == b'para':
        kind = be('H', b, at + 8)[0]
        count = [1, 3, 4, 5, 7][kind]
        p = [v / 65536.0 for v in be('%di' % count, b, at + 12)]
        g, a, bb, c, d, e, f = (p + [0] * 7)[:7]

        def para(x):
            x = np.clip(x, 0, 1)
            if kind == 0:
                return np.power(x, g)
            if kind == 1:
                return np.where(x >= -bb / a, np.power(np.maximum(a * x + bb, 0), g), 0)
            if kind == 2:
                return np.where(x >= -bb / a, np.power(np.maximum(a * x + bb, 0), g) + c, c)
            if kind == 3:
                return np.where(x >= d, np.power(np.maximum(a * x + bb, 0), g), c * x)
            return np.where(x >= d, np.power(np.maximum(a * x + bb, 0), g) + e, c * x + f)
        return para, 12 + 4 * count
    raise ValueError('curve type %r' % sig)


def curve_set(b, at, n):
    fs = []
    for _ in range(n):
        f, size = curve_at(b, at)
        fs.append(f)
        at += size
        at = (at + 3) & ~3
    return lambda v: np.stack([fs[i](v[:, i]) for i in range(n)], axis=1)


def simplex(table, grid, v):
    """Sorted-fraction interpolation of points v (rows, on [0, 1]) in a table (nodes x outputs), the last
    input varying fastest."""
    n = len(grid)
    strides = [1] * n
    for j in range(n - 2, -1, -1):
        strides[j] = strides[j + 1] * grid[j + 1]
    out = np.zeros((v.shape[0], table.shape[1]))
    for r in range(v.shape[0]):
        p = np.clip(v[r], 0, 1) * (np.array(grid) - 1)
        base = np.minimum(np.floor(p).astype(int), np.array(grid) - 2)
        f = p - base
        order = np.argsort(-f, kind='stable')
        index = int(sum(base[j] * strides[j] for j in range(n)))
        acc = table[index].copy() * (1 - f[order[0]])
        for k in range(n):
            index += strides[order[k]]
            w = f[order[k]] - (f[order[k + 1]] if k + 1 < n else 0)
            acc += w * table[index]
        out[r] = acc
    return out


def lut(b, legacy):
    kind = b[0:4]
    i, o = b[8], b[9]
    if kind in (b'mft1', b'mft2'):
        g = b[10]
        wide = kind == b'mft2'
        at = 48
        if wide:
            n, m = be('HH', b, 48)
            at = 52
            size = 2
        else:
            n = m = 256
            size = 1
        fmt = 'H' if wide else 'B'
        top = 65535.0 if wide else 255.0
        ins = np.array(be('%d%s' % (i * n, fmt), b, at), dtype=np.float64).reshape(i, n) / top
        at += size * i * n
        nodes = g ** i
        table = np.array(be('%d%s' % (nodes * o, fmt), b, at), dtype=np.float64).reshape(nodes, o) / top
        at += size * nodes * o
        outs = np.array(be('%d%s' % (o * m, fmt), b, at), dtype=np.float64).reshape(o, m) / top

        def run(v):
            v = np.stack([np.interp(v[:, c], np.linspace(0, 1, n), ins[c]) for c in range(i)], axis=1)
            v = simplex(table, [g] * i, v)
            v = np.stack([np.interp(v[:, c], np.linspace(0, 1, m), outs[c]) for c in range(o)], axis=1)
            return v * (65535.0 / 65280.0) if legacy and wide else v
        return run
    offs = be('5I', b, 12)
    B, M, C, A = offs[0], offs[2], offs[3], offs[4]
    if kind != b'mAB ':
        raise ValueError('only lutAtoB tags are modelled')
    if C:
        grid = list(b[C:C + i])
        precision = b[C + 16]
        nodes = int(np.prod(grid))
        fmt, top = ('H', 65535.0) if precision == 2 else ('B', 255.0)
        table = np.array(be('%d%s' % (nodes * o, fmt), b, C + 20), dtype=np.float64).reshape(nodes, o) / top
        clut = lambda v: simplex(table, grid, v)
    else:
        clut = lambda v: v
    fa = curve_set(b, A, i) if A else (lambda v: v)
    fm = curve_set(b, M, o) if M else (lambda v: v)
    fb = curve_set(b, B, o) if B else (lambda v: v)
    if offs[1]:
        e = np.array(be('12i', b, offs[1]), dtype=np.float64) / 65536.0
        mat, off = e[:9].reshape(3, 3), e[9:]
        fx = lambda v: v @ mat.T + off
    else:
        fx = lambda v: v
    return lambda v: fb(fx(fm(clut(fa(v)))))


def main():
    path, sig, src, dst = sys.argv[1:5]
    data = open(path, 'rb').read()
    count = be('I', data, 128)[0]
    tag = None
    for k in range(count):
        s, off, size = be('III', data, 132 + 12 * k)
        if s == int(sig, 16):
            tag = data[off:off + size]
    spec = json.load(open(src))
    v = np.array(spec['points'], dtype=np.float64) / 255.0
    out = lut(tag, spec.get('legacy', 0))(v) * 255.0
    with open(dst, 'w') as f:
        for row in out:
            f.write(' '.join('%.9g' % x for x in row) + '\n')


if __name__ == '__main__':
    main()
