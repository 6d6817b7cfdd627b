#!/usr/bin/python3
"""Builds the 1076-byte driver settings block that the host hands to the output module, field by field
at the block's own offsets with python's struct, independently of the module's C++ record.

usage: settings_block.py OUT [FIELD=VALUE ...]

Numbers are decimal or 0x-hex; string fields take text, or hex:41424300 for any bytes (a string is
copied into its field as given: without a terminator when it fills the field). Fields not named keep
the defaults below (1-bit gray at 300 dpi, one-sided, portrait, paper code 9); everything else is 0.
"""
import struct
import sys

SIZE = 1076
# name: (offset, struct format or byte length of a string field)
FIELDS = {
    "format": (232, "<I"),
    "useScreenFile": (696, "<H"),
    "screenFile": (698, 200),
    "xResolution": (898, "<h"),
    "yResolution": (900, "<h"),
    "contrast": (902, "<h"),
    "brightness": (904, "<h"),
    "duplex": (918, "<H"),
    "copiesMode": (920, "<h"),
    "cover": (924, "<H"),
    "coverTray": (926, "<H"),
    "coverMediaType": (928, "<H"),
    "mediaType": (930, "<H"),
    "hold": (932, "<H"),
    "holdKey": (934, 6),
    "userName": (940, 128),
    "paperCode": (1068, "<H"),
    "jobKind": (1070, "<H"),
    "customQualifier": (1072, "<H"),
    "orientation": (1074, "<H"),
}
DEFAULTS = {"format": "0x80", "xResolution": "300", "yResolution": "300", "duplex": "1", "orientation": "1",
            "paperCode": "9"}


def build(assignments):
    block = bytearray(SIZE)
    values = dict(DEFAULTS)
    for a in assignments:
        name, _, value = a.partition("=")
        if name not in FIELDS:
            raise SystemExit(f"unknown field {name}")
        values[name] = value
    for name, value in values.items():
        offset, kind = FIELDS[name]
        if isinstance(kind, int):
            data = bytes.fromhex(value[4:]) if value.startswith("hex:") else value.encode("latin-1")
            if len(data) > kind:
                raise SystemExit(f"{name} holds {kind} bytes, not {len(data)}")
            block[offset:offset + len(data)] = data
        else:
            struct.pack_into(kind, block, offset, int(value, 0))
    return bytes(block)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(build(sys.argv[2:]))
