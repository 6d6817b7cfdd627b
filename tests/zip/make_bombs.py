#!/usr/bin/python3
"""Decompression bombs: small archives whose members decode to far more than they declare.

usage: make_bombs.py OUTDIR
  declared.zip    a deflated member of 64 MiB whose headers (local and central) declare 10 bytes
  descriptor.zip  a deflated member of 8 MiB with a data descriptor (size unknown while reading)
  stored_descriptor.zip  the same stored, with a data descriptor
  fine.zip        two members of 1 MiB each, their sizes true (for the backing-store cap)
"""
import io
import os
import struct
import sys
import zipfile

out = sys.argv[1]
BIG = 64 << 20


class Unseekable(io.RawIOBase):
    """A sink zipfile cannot seek back over, so it writes data descriptors."""

    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)


def declared():
    path = os.path.join(out, "declared.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Pages/1.fpage", bytes(BIG))
        z.writestr("Pages/2.fpage", b"<FixedPage/>")
    d = bytearray(open(path, "rb").read())
    local = 0
    assert d[local:local + 4] == b"PK\x03\x04"
    struct.pack_into("<I", d, local + 22, 10)
    cd = struct.unpack_from("<I", d, d.rfind(b"PK\x05\x06") + 16)[0]
    assert d[cd:cd + 4] == b"PK\x01\x02"
    struct.pack_into("<I", d, cd + 24, 10)
    open(path, "wb").write(d)


def descriptor(name, method, size):
    with open(os.path.join(out, name), "wb") as f:
        with zipfile.ZipFile(Unseekable(f), "w", method) as z:
            with z.open("Pages/1.fpage", "w") as m:
                m.write(bytes(size))
            with z.open("Pages/2.fpage", "w") as m:
                m.write(b"<FixedPage/>")


def fine():
    with zipfile.ZipFile(os.path.join(out, "fine.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a.bin", os.urandom(1 << 20))
        z.writestr("b.bin", os.urandom(1 << 20))
        z.writestr("c.xml", b"<c/>")


declared()
descriptor("descriptor.zip", zipfile.ZIP_DEFLATED, 8 << 20)
descriptor("stored_descriptor.zip", zipfile.ZIP_STORED, 8 << 20)
fine()
