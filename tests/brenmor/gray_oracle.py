#!/usr/bin/python3
"""Gray conversion of the output module, evaluated independently with numpy.

tables OUT        for contrast and brightness -50..50 in steps of 10 (contrast outer), the red, green
                  and blue tables (3 x 256 little-endian u16 each) in that order.
convert IN OUT    IN holds cases: six little-endian i32 (format, width, height, stride, contrast,
                  brightness) then height x stride bytes. OUT gets, per case, width x height gray bytes,
                  and for format 3 as many bytes more: the pixels' fourth bytes.
"""
import struct
import sys

import numpy as np

WEIGHTS = (74, 155, 27)


def tables(a, b):
    s = 2 * (a + 50) * 0.01 - 1
    k = s / (1.001 - abs(s))
    t = 2 * (b + 50) * 0.01 - 1
    g = t / (1.001 - abs(t))
    p = 1 / (g + 1) if g >= 0 else 1 - g
    m = np.zeros(256, dtype=np.int64)
    for i in range(1, 255):
        f = (i * 0.00392156862745098) ** p
        h = 2 * f - 1
        if k > 0:
            h = h * (k + 1) / (k * abs(h) + 1)
        else:
            h = h / ((1 - abs(h)) * abs(k) + 1)
        m[i] = int((h + 1) * 127.5 + 0.5)
    out = [np.array(m * w, dtype=np.uint16) for w in WEIGHTS]
    for o, w in zip(out, WEIGHTS):
        o[0], o[255] = 0, w * 255
    return out


def main():
    if sys.argv[1] == "tables":
        with open(sys.argv[2], "wb") as f:
            for a in range(-50, 51, 10):
                for b in range(-50, 51, 10):
                    for t in tables(a, b):
                        f.write(t.astype("<u2").tobytes())
        return
    data = open(sys.argv[2], "rb").read()
    pos, out = 0, bytearray()
    while pos < len(data):
        fmt, width, height, stride, a, b = struct.unpack_from("<6i", data, pos)
        pos += 24
        rows = np.frombuffer(data, dtype=np.uint8, count=height * stride, offset=pos).reshape(height, stride)
        pos += height * stride
        step = 3 if fmt == 1 else 4
        px = rows[:, : width * step].reshape(height, width, step).astype(np.uint32)
        red, green, blue = tables(a, b)
        total = red[px[:, :, 2]].astype(np.uint32) + green[px[:, :, 1]] + blue[px[:, :, 0]]
        out += (255 - (total >> 8)).astype(np.uint8).tobytes()
        if fmt == 3:
            out += px[:, :, 3].astype(np.uint8).tobytes()
    open(sys.argv[3], "wb").write(out)


if __name__ == "__main__":
    main()
