#!/usr/bin/python3
"""Checks a dump of the setup block handed to the printer-setup library against the block's layout,
read with struct: every text field holds the expected text, zero-terminated within its width and
zero-filled beyond; the two 16-bit words are 0; the block is 7,076 bytes.
Usage: block_check.py <block file> <expected.json>   (expected: {"field name": "text", ...}; fields
not named must be empty)"""
import json
import struct
import sys

# name, offset, width ("H" for the 16-bit words)
LAYOUT = [
    ("printer_source", 0, 800), ("printer_source_extra", 800, 32), ("printer_source_word", 832, "H"),
    ("INI_DEPFILE", 834, 1024), ("INI_DRIVERNAME", 1858, 64), ("INI_PRINTNAME", 1922, 64),
    ("INI_LPTSTRING", 1986, 64), ("INI_USBID", 2050, 64), ("INI_DRIVERINF", 2114, 32),
    ("INI_PROCESSOR", 2146, 32), ("INI_PROCESSORFILE", 2178, 32), ("INI_DATAFILE", 2210, 32),
    ("INI_DRIVERFILE", 2242, 32), ("INI_CONFIGFILE", 2274, 32), ("INI_HELPFILE", 2306, 32),
    ("INI_DEFAULTDATATYPE", 2338, 32), ("INI_MONITOR", 2370, 32), ("INI_MONITORFILE", 2402, 32),
    ("INI_STATUSMONITORFILE", 2434, 32), ("scanner_source", 2466, 256), ("scanner_source_extra", 2722, 32),
    ("scanner_source_word", 2754, "H"), ("twain_path", 2756, 256), ("INI_TWAINFILE", 3012, 256),
    ("INI_WIAFILE", 3268, 256), ("scanner_INI_DRIVERNAME", 3524, 64), ("scanner_INI_USBID", 3588, 64),
    ("scanner_INI_DRIVERINF", 3652, 32), ("model", 3684, 64), ("driver_source", 3748, 256),
    ("drvinfo_path", 4004, 1024), ("pavlin_path", 5028, 1024), ("quenby_path", 6052, 1024),
]

block = open(sys.argv[1], "rb").read()
expected = json.load(open(sys.argv[2]))
errors = []
if len(block) != 7076:
    errors.append("block is %d bytes" % len(block))
end = 0
for name, offset, width in LAYOUT:
    if offset != end:
        errors.append("%s: layout gap at %d" % (name, offset))
    if width == "H":
        (word,) = struct.unpack_from("<H", block, offset)
        if word != 0:
            errors.append("%s = %d" % (name, word))
        end = offset + 2
        continue
    (raw,) = struct.unpack_from("%ds" % width, block, offset)
    end = offset + width
    if b"\0" not in raw:
        errors.append("%s: not terminated within %d bytes" % (name, width))
        continue
    text, rest = raw.split(b"\0", 1)
    if rest.strip(b"\0"):
        errors.append("%s: not zero-filled after its text" % name)
    want = expected.pop(name, "")
    if text.decode("utf-8") != want:
        errors.append("%s: %r, expected %r" % (name, text.decode("utf-8", "replace"), want))
if end != 7076:
    errors.append("layout ends at %d" % end)
for name in expected:
    errors.append("unknown field %s" % name)
if errors:
    sys.exit("\n".join(errors))
print("setup block ok")
