#!/usr/bin/python3
"""Decodes the recording module's call logs with python's own description of the records (either width)
and checks what a test set up.

    check_logs.py bands SYNC_LOG ASYNC_LOG   the two logs are equal (sha256); 100 bands of 12 rows,
                                             each row as the test filled it
    check_logs.py records LOG EXPECT_JSON    the records of named slots hold the expected fields
"""
import hashlib
import json
import struct
import sys


def read_log(path):
    data = open(path, "rb").read()
    assert data[:6] == b"VYOLOG", "not a module log"
    ptr = struct.unpack_from("<I", data, 6)[0]
    assert ptr in (4, 8)
    at = 10
    calls = []
    while at < len(data):
        slot, count = struct.unpack_from("<II", data, at)
        at += 8
        items = []
        for _ in range(count):
            tag = chr(data[at])
            (length,) = struct.unpack_from("<I", data, at + 1)
            at += 5
            items.append((tag, data[at:at + length]))
            at += length
        calls.append((slot, items))
    return ptr, calls


def layouts(ptr):
    """struct formats of the records, by the library's width."""
    p = "I" if ptr == 4 else "Q"
    pad = "" if ptr == 4 else "4x"  # a pointer after an odd number of 32-bit fields is 8-aligned
    plane = "<IBBHIIII" + p + "I" + ("" if ptr == 4 else "4x")
    return {
        "plane": plane,
        "raster": "<6I" + plane[1:] * 8,  # header and 8 planes
        "document": "<I" + pad + p + p + "IIII" + p + "I" + pad + p,
        "job": "<II" + p + p + "I" + pad + p + "II" + p,
        "sheet": "<IIIIIHH" + p + "III" + pad + p,
        "side": "<II4iII" + p + "I" + pad + p,
        "media_request": "<IHHIIII32sI" + pad + p + "I" + pad + p,
    }


def planes(ptr, raw):
    size = struct.calcsize(layouts(ptr)["plane"])
    out = []
    for i in range(8):
        out.append(struct.unpack_from(layouts(ptr)["plane"], raw, 24 + i * size))
    return out


def check_bands(sync_path, async_path):
    a = open(sync_path, "rb").read()
    b = open(async_path, "rb").read()
    if hashlib.sha256(a).hexdigest() != hashlib.sha256(b).hexdigest():
        print("logs differ:", hashlib.sha256(a).hexdigest(), hashlib.sha256(b).hexdigest())
        return 1
    ptr, calls = read_log(sync_path)
    bands = [items for slot, items in calls if slot == 1]
    if len(bands) != 100:
        print("bands:", len(bands))
        return 1
    for n, items in enumerate(bands):
        fmt, x, y, width, height, count = struct.unpack_from("<6I", items[0][1], 0)
        pl = planes(ptr, items[0][1])
        bits, stride = pl[0][1], pl[0][7]
        assert (fmt, x, y, width, height, count) == (0x80, 0, n * 12, 827, 12, 1), (n, fmt, x, y, width, height)
        assert bits == 1 and pl[0][5] == 827 and pl[0][6] == 12, pl[0]
        used = (827 + 7) // 8
        rows = items[1][1]
        assert len(rows) == used * 12
        for r in range(12):
            want = bytes((n * 7 + r * 3 + i) & 0xFF for i in range(used))
            assert rows[r * used:(r + 1) * used] == want, (n, r)
        assert stride >= used
    print("bands ok:", hashlib.sha256(a).hexdigest())
    return 0


def check_records(path, expect_path):
    ptr, calls = read_log(path)
    lay = layouts(ptr)
    expect = json.load(open(expect_path))
    failed = 0
    for rule in expect:
        slot = rule["slot"]
        found = [items for s, items in calls if s == slot]
        if rule.get("absent"):
            if found:
                print("slot", slot, "was called")
                failed = 1
            continue
        if len(found) <= rule.get("nth", 0):
            print("slot", slot, "not called")
            failed = 1
            continue
        items = found[rule.get("nth", 0)]
        if "record" in rule:
            raw = items[0][1]
            fields = struct.unpack(lay[rule["record"]], raw)
            if struct.calcsize(lay[rule["record"]]) != len(raw):
                print("slot", slot, "record size", len(raw), "python", struct.calcsize(lay[rule["record"]]))
                failed = 1
            for index, value in rule.get("fields", {}).items():
                got = fields[int(index)]
                if isinstance(got, bytes):
                    got = got.split(b"\0")[0].decode()
                if got != value:
                    print("slot", slot, "field", index, "is", got, "expected", value)
                    failed = 1
        for index, value in rule.get("items", {}).items():
            tag, data = items[int(index)]
            got = data.decode("utf-8") if tag == "s" else (None if tag == "n" else data.hex())
            if got != value:
                print("slot", slot, "item", index, "is", got, "expected", value)
                failed = 1
    if not failed:
        print("records ok:", len(expect), "rules")
    return failed


if __name__ == "__main__":
    if sys.argv[1] == "bands":
        sys.exit(check_bands(sys.argv[2], sys.argv[3]))
    if sys.argv[1] == "records":
        sys.exit(check_records(sys.argv[2], sys.argv[3]))
    sys.exit(2)
