#!/usr/bin/python3
"""Reads a colour world's device-link description blocks ('pseq', 'desc', 'cprt') as laid out for the
engine's device links, and prints what they hold, one item a line:
  pseq COUNT
  record I MANUFACTURER MODEL ATTR0 ATTR1 TECHNOLOGY          (hex words)
  text I manufacturer|model absent|TEXT
  desc COUNT TEXT
  cprt TEXT
  error MESSAGE                                                (a block that does not parse)
usage: link_tags_reader.py PSEQ_FILE DESC_FILE CPRT_FILE   (a missing block: "-")
"""
import struct
import sys

ABSENT = b"\x00\x00\x00\x01" + bytes(78)


def text_body(b, at):
    """A description body: the 82-byte absent form, or textDescriptionType without its first 8 bytes."""
    if b[at:at + 82] == ABSENT:
        return None, at + 82
    (n,) = struct.unpack_from(">I", b, at)
    ascii_text = b[at + 4:at + 4 + n].split(b"\0")[0].decode("ascii")
    at += 4 + n
    _lang, units = struct.unpack_from(">II", b, at)
    at += 8 + 2 * units
    at += 2 + 1 + 67  # ScriptCode code, count and its fixed 67 bytes
    return ascii_text, at


def pseq(b):
    if b[:4] != b"pseq" or len(b) < 12:
        raise ValueError("not a profile sequence")
    (count,) = struct.unpack_from(">I", b, 8)
    print("pseq", count)
    at = 12
    for i in range(count):
        words = struct.unpack_from(">5I", b, at)
        print("record", i, " ".join("%08x" % w for w in words))
        at += 20
        for which in ("manufacturer", "model"):
            t, at = text_body(b, at)
            print("text", i, which, "absent" if t is None else t)
    if at != len(b):
        raise ValueError("%d bytes after the records" % (len(b) - at))


def desc(b):
    if b[:4] != b"desc":
        raise ValueError("not a text description")
    (n,) = struct.unpack_from(">I", b, 8)
    t = b[12:12 + n].decode("ascii")
    if b[12 + n] != 0 or len(b) != 93 + n or any(b[13 + n:]):
        raise ValueError("bad tail")
    print("desc", n, t)


def cprt(b):
    if b[:4] != b"text" or b[-1] != 0:
        raise ValueError("not a text")
    print("cprt", b[8:-1].decode("ascii"))


for path, reader in zip(sys.argv[1:4], (pseq, desc, cprt)):
    if path == "-":
        continue
    try:
        reader(open(path, "rb").read())
    except (ValueError, struct.error, UnicodeDecodeError, IndexError) as e:
        print("error", reader.__name__, e)
