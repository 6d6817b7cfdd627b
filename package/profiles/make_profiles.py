#!/usr/bin/python3
"""Writes the five built-in colour profiles of the filter (ICC version 2.1, deterministic bytes).

sRGB.icm    sRGB primaries and tone curve (display class)
scRGB.icm   the same primaries with a linear tone curve
sGray.icm   gray with the sRGB tone curve
scGray.icm  linear gray
swop.icm    a CMYK output profile of plain subtractive mixing (no ink limits, no measured press data)

Primaries and white are those of IEC 61966-2.1 adapted to the D50 connection space with the Bradford
transform. Run from this folder: /usr/bin/python3 make_profiles.py
"""
import struct

D50 = (0.9642, 1.0, 0.8249)
RED = (0.4360747, 0.2225045, 0.0139322)
GREEN = (0.3850649, 0.7168786, 0.0971045)
BLUE = (0.1430804, 0.0606169, 0.7141733)
# Linear RGB (D50-adapted) to XYZ, columns R, G, B.
M = [[RED[i], GREEN[i], BLUE[i]] for i in range(3)]


def s15f16(v):
    return struct.pack('>i', int(round(v * 65536)))


def xyz_tag(xyz):
    return b'XYZ ' + b'\0' * 4 + b''.join(s15f16(v) for v in xyz)


def desc_tag(text):
    a = text.encode('ascii') + b'\0'
    # textDescriptionType: ASCII, then empty Unicode and ScriptCode parts.
    return b'desc' + b'\0' * 4 + struct.pack('>I', len(a)) + a + struct.pack('>II', 0, 0) + struct.pack('>HB', 0, 0) + b'\0' * 67


def text_tag(text):
    return b'text' + b'\0' * 4 + text.encode('ascii') + b'\0'


def srgb_decode(v):
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def srgb_encode(v):
    v = min(max(v, 0.0), 1.0)
    return 12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055


def curve_tag(linear):
    if linear:
        return b'curv' + b'\0' * 4 + struct.pack('>I', 0)
    n = 1024
    values = [int(round(srgb_decode(i / (n - 1)) * 65535)) for i in range(n)]
    return b'curv' + b'\0' * 4 + struct.pack('>I', n) + struct.pack('>%dH' % n, *values)


def lab_from_xyz(x, y, z):
    def f(t):
        return t ** (1 / 3) if t > (6 / 29) ** 3 else t / (3 * (6 / 29) ** 2) + 4 / 29
    fx, fy, fz = f(x / D50[0]), f(y / D50[1]), f(z / D50[2])
    return 116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)


def xyz_from_lab(l, a, b):
    def finv(t):
        return t ** 3 if t > 6 / 29 else 3 * (6 / 29) ** 2 * (t - 4 / 29)
    fy = (l + 16) / 116
    return D50[0] * finv(fy + a / 500), D50[1] * finv(fy), D50[2] * finv(fy - b / 200)


def lab16(lab):
    # Version 2 16-bit Lab encoding: L 0..100 -> 0..0xFF00, a/b -128..127.996 -> 0..0xFFFF.
    l, a, b = lab
    enc = lambda v, scale, off: max(0, min(0xFFFF, int(round((v + off) * scale))))
    return enc(l, 0xFF00 / 100.0, 0), enc(a, 256.0, 128), enc(b, 256.0, 128)


def lut16(inputs, outputs, grid, func):
    out = b'mft2' + b'\0' * 4 + struct.pack('>BBBB', inputs, outputs, grid, 0)
    out += b''.join(s15f16(v) for v in (1, 0, 0, 0, 1, 0, 0, 0, 1))
    out += struct.pack('>HH', 2, 2)
    out += struct.pack('>%dH' % (2 * inputs), *([0, 0xFFFF] * inputs))
    points = []

    def walk(prefix):
        if len(prefix) == inputs:
            points.extend(func([p / (grid - 1) for p in prefix]))
            return
        for g in range(grid):
            walk(prefix + [g])
    walk([])
    out += struct.pack('>%dH' % len(points), *points)
    out += struct.pack('>%dH' % (2 * outputs), *([0, 0xFFFF] * outputs))
    return out


def cmyk_to_lab16(c):
    cyan, magenta, yellow, black = c
    rgb = [(1 - v) * (1 - black) for v in (cyan, magenta, yellow)]
    lin = [srgb_decode(v) for v in rgb]
    xyz = [sum(M[i][j] * lin[j] for j in range(3)) for i in range(3)]
    return lab16(lab_from_xyz(*xyz))


INV = None


def lab_to_cmyk16(v):
    global INV
    if INV is None:
        det = (M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
               M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]))
        INV = [[(M[(j + 1) % 3][(i + 1) % 3] * M[(j + 2) % 3][(i + 2) % 3] -
                 M[(j + 1) % 3][(i + 2) % 3] * M[(j + 2) % 3][(i + 1) % 3]) / det for j in range(3)] for i in range(3)]
    l = v[0] * 100.0 * 0xFFFF / 0xFF00
    a = v[1] * 0xFFFF / 256.0 - 128
    b = v[2] * 0xFFFF / 256.0 - 128
    xyz = xyz_from_lab(l, a, b)
    rgb = [srgb_encode(sum(INV[i][j] * xyz[j] for j in range(3))) for i in range(3)]
    cmy = [1 - x for x in rgb]
    k = min(cmy)
    if k >= 1.0:
        return [0, 0, 0, 0xFFFF]
    return [int(round((x - k) / (1 - k) * 65535)) for x in cmy] + [int(round(k * 65535))]


def profile(cls, space, pcs, tags, description):
    tags = [(b'desc', desc_tag(description)), (b'cprt', text_tag('No copyright, use freely'))] + tags + \
        [(b'wtpt', xyz_tag(D50))]
    count = len(tags)
    offset = 128 + 4 + 12 * count
    table = struct.pack('>I', count)
    data = b''
    for sig, body in tags:
        while len(body) % 4:
            body += b'\0'
        table += sig + struct.pack('>II', offset + len(data), len(body))
        data += body
    size = 128 + len(table) + len(data)
    header = struct.pack('>I', size) + b'\0' * 4 + struct.pack('>I', 0x02100000) + cls + space + pcs
    header += struct.pack('>6H', 2026, 1, 1, 0, 0, 0) + b'acsp' + b'\0' * 4
    header += struct.pack('>I', 0) + b'\0' * 4 + b'\0' * 4 + b'\0' * 8 + struct.pack('>I', 0)
    header += b''.join(s15f16(v) for v in D50) + b'\0' * 4
    header += b'\0' * (128 - len(header))
    return header + table + data


def main():
    rgb_tags = lambda linear: [(b'rXYZ', xyz_tag(RED)), (b'gXYZ', xyz_tag(GREEN)), (b'bXYZ', xyz_tag(BLUE)),
                               (b'rTRC', curve_tag(linear)), (b'gTRC', curve_tag(linear)), (b'bTRC', curve_tag(linear))]
    files = {
        'sRGB.icm': profile(b'mntr', b'RGB ', b'XYZ ', rgb_tags(False), 'sRGB (built-in)'),
        'scRGB.icm': profile(b'mntr', b'RGB ', b'XYZ ', rgb_tags(True), 'scRGB linear (built-in)'),
        'sGray.icm': profile(b'mntr', b'GRAY', b'XYZ ', [(b'kTRC', curve_tag(False))], 'sGray (built-in)'),
        'scGray.icm': profile(b'mntr', b'GRAY', b'XYZ ', [(b'kTRC', curve_tag(True))], 'scGray linear (built-in)'),
        'swop.icm': profile(b'prtr', b'CMYK', b'Lab ',
                            [(b'A2B0', lut16(4, 3, 9, cmyk_to_lab16)), (b'B2A0', lut16(3, 4, 17, lab_to_cmyk16))],
                            'CMYK subtractive (built-in)'),
    }
    for name, data in files.items():
        with open(name, 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
