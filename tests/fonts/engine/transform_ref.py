#!/usr/bin/python3
"""Independent evaluation of the device transform set-up for a table of font contexts.

Each input line: label formatWord modeFlags scaleMode mXX mXY mYX mYY matrixShift sizeX sizeY sizeShift
dropoutThreshold emboldenAmount linked f0 f1 f2 f3 (the PostScript font matrix of the record used)
verticalState.
Each output line: label rc ppem mirrored axis single roundXX roundYY halvings emX emY threshold dropout
crossing noEmbedded row t0 t1 t2 t3 xx xy yx yy (doubles as %.17g).
usage: transform_ref.py CASES
"""
import math
import sys
from fractions import Fraction


def rnd(x, lim):
    """Nearest integer, ties away from zero, saturated (exact on the double's value)."""
    r = Fraction(x)
    m = math.floor(abs(r) + Fraction(1, 2))
    return max(-lim, min(lim, -m if r < 0 else m))


def r16(x):
    return rnd(x, 32767)


def r32(x):
    return rnd(x, 0x7FFFFFFF)


def i16(v):
    return (v + 32768) % 65536 - 32768


def evaluate(f):
    label = f[0]
    fw, mode, scale_mode, mxx, mxy, myx, myy, ms, sx, sy, ss, thr_in, emb, linked = map(int, f[1:15])
    fm = [float(v) for v in f[15:19]]
    vstate = int(f[19])
    out = dict(rc=0, ppem=0, mirrored=0, axis=0, single=0, rxx=0, ryy=0, halvings=0, emx=0, emy=0, thr=0,
               dropout=0, crossing=0, noemb=0, row=-1, t=[0, 0, 0, 0], m=[0.0, 0.0, 0.0, 0.0])
    family = fw & 0x3000
    scaled = family in (0x1000, 0x2000)
    latch = 0

    def done(rc):
        out['rc'] = rc
        return out

    res = (8, 72, 72) if scaled else (0, 0, 0)
    if scale_mode != 2:
        return done(606)

    def safe(a, b):
        nonlocal latch
        if b == 0:
            latch = 9005
            return 0.0
        return a / b

    u = 1.0 / 72.0 if scaled else 1383.0 / 100000.0
    c = (res[0] / 8.0) * u
    fx = float(Fraction(sx) / Fraction(2) ** ss)
    fy = float(Fraction(sy) / Fraction(2) ** ss)
    a = safe(fx, c * res[1])
    b = safe(fy, c * res[2])
    e = [float(Fraction(v) / Fraction(2) ** ms) for v in (mxx, mxy, myx, myy)]
    xx, xy, yx, yy = e[0] * a, e[1] * a, e[2] * b, e[3] * b
    if mode & 0x100 and vstate == 1:
        xx, xy, yx, yy = yx, yy, -xx, -xy
    out['ppem'] = r16(math.sqrt(xx * xx + xy * xy))
    det = xx * yy - xy * yx
    mirrored = det < 0
    axis = 0
    if xy == 0 and yx == 0:
        axis = 1 if yy > 0 else 3 if yy < 0 else 0
    elif xx == 0 and yy == 0:
        axis = 4 if yx > 0 else 2 if yx < 0 else 0
    if mirrored:
        axis = -axis
    if det == 0:
        axis = 0
    single = 0
    if axis == 0:
        if xy == 0:
            single = 1
        if xx == 0:
            single = 2
    out.update(mirrored=int(mirrored), axis=axis, single=single, rxx=r16(xx), ryy=r16(yy))
    out['m'] = [xx, xy, yx, yy]
    if det == 0 and family not in (0x2000, 0x3000):
        return done(608)
    kind = fw & 0xF
    outline = 1 <= kind <= 3
    f = max(abs(xy) + abs(yy), abs(xx) + abs(yx)) / 16666 if scaled else 0
    if f > 1:
        if not outline:
            return done(603)
        n, p = 0, 1.0
        while p < f:
            p *= 2
            n += 1
        out['halvings'] = n
        xx, xy, yx, yy = xx / p, xy / p, yx / p, yy / p
        out['m'] = [xx, xy, yx, yy]
    if xy == 0 or yx == 0:
        xs, ys = abs(xx), abs(yy)
    elif xx != 0 and yy != 0:
        xs = math.sqrt(xx * xx + xy * xy)
        ys = abs(xx * yy - xy * yx) / xs
    else:
        xs, ys = abs(xy), abs(yx)
    if xs == 0 or ys == 0:
        xs = ys = 1.0
    k = 1000.0 if scaled else 1.0
    out['emx'], out['emy'] = r16(k / xs), r16(k / ys)
    thr = 13
    if family == 0x1000 or linked:
        r00 = fm[0] * xx + fm[1] * yx
        r01 = fm[0] * xy + fm[1] * yy
        r10 = fm[2] * xx + fm[3] * yx
        r11 = fm[2] * xy + fm[3] * yy
        out['row'] = 0
        out['t'] = [r32(r00 * 32768), r32(r10 * 32768), r32(r01 * 32768), r32(r11 * 32768)]
        if thr_in:
            thr = i16(thr_in)
    elif family == 0x2000:
        out['row'] = 1
        out['t'] = [r32(xx * 65536), r32(xy * 65536), r32(yx * 65536), r32(yy * 65536)]
    out['thr'] = thr
    out['crossing'] = int(bool(fw & 0x10) or emb != 0)
    out['dropout'] = int(bool(mode & 0x200000) or out['emx'] > thr or out['emy'] > thr or det == 0)
    if latch:
        return done(latch)
    out['noemb'] = int(bool(mode & 0x8000) or mxy != 0 or outline)  # kind 5 asks for embedded bitmaps only
    return done(0)


def main():
    for line in open(sys.argv[1]):
        f = line.split()
        if not f:
            continue
        o = evaluate(f)
        fields = [f[0], o['rc'], o['ppem'], o['mirrored'], o['axis'], o['single'], o['rxx'], o['ryy'], o['halvings'],
                  o['emx'], o['emy'], o['thr'], o['dropout'], o['crossing'], o['noemb'], o['row']] + o['t']
        print(' '.join(str(v) for v in fields) + ' ' + ' '.join('%.17g' % v for v in o['m']))


main()
