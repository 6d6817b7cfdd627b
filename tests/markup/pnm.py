"""Readers of the binary PBM (P4), PGM (P5) and PPM (P6) images the page tools and mutool write, and a
PGM writer."""
import numpy as np


def _header(data, count):
    """The first `count` header fields (comments skipped) and the offset of the pixel data."""
    fields = []
    i = 0
    while len(fields) < count:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b'#':
            while data[i:i + 1] != b'\n':
                i += 1
            continue
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        fields.append(data[i:j])
        i = j
    return fields, i + 1


def read_pbm(path):
    """A P4 bitmap as a boolean array, True where ink."""
    with open(path, 'rb') as f:
        data = f.read()
    fields, i = _header(data, 3)
    w, h = int(fields[1]), int(fields[2])
    row = (w + 7) // 8
    bits = np.unpackbits(np.frombuffer(data[i:i + row * h], dtype=np.uint8).reshape(h, row), axis=1)[:, :w]
    return bits.astype(bool)


def read_pgm(path):
    """A P5 gray image of 8-bit samples as a uint8 array."""
    with open(path, 'rb') as f:
        data = f.read()
    fields, i = _header(data, 4)
    if fields[0] != b'P5':
        raise ValueError('not a PGM: %r' % fields[0])
    w, h = int(fields[1]), int(fields[2])
    return np.frombuffer(data[i:i + w * h], dtype=np.uint8).reshape(h, w)


def read_ppm(path):
    """A P6 colour image of 8-bit samples as a uint8 array of rows of RGB pixels."""
    with open(path, 'rb') as f:
        data = f.read()
    fields, i = _header(data, 4)
    if fields[0] != b'P6':
        raise ValueError('not a PPM: %r' % fields[0])
    w, h = int(fields[1]), int(fields[2])
    return np.frombuffer(data[i:i + w * h * 3], dtype=np.uint8).reshape(h, w, 3)


def write_pgm(path, gray):
    """A uint8 array as a P5 gray image."""
    with open(path, 'wb') as f:
        f.write(b'P5\n%d %d\n255\n' % (gray.shape[1], gray.shape[0]))
        f.write(np.ascontiguousarray(gray, dtype=np.uint8).tobytes())
