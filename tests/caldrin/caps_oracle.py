#!/usr/bin/python3
"""Decodes the capability containers the data source produced and compares them with the answers
the source must give. Input lines: <cap> <msg> <return code> <condition> <container type> <hex>."""
import struct
import sys

TWTY = {0: ("b", 1), 1: ("h", 2), 2: ("i", 4), 3: ("B", 1), 4: ("H", 2), 5: ("I", 4), 6: ("H", 2), 7: ("fix", 4)}
NAMES = {
    0x0001: "XFERCOUNT", 0x0100: "COMPRESSION", 0x0101: "PIXELTYPE", 0x0102: "UNITS", 0x0103: "XFERMECH",
    0x1002: "FEEDERENABLED", 0x1003: "FEEDERLOADED", 0x1005: "SUPPORTEDCAPS", 0x1007: "AUTOFEED",
    0x1008: "CLEARPAGE", 0x100B: "INDICATORS", 0x100E: "UICONTROLLABLE", 0x100F: "DEVICEONLINE",
    0x1012: "DUPLEX", 0x1013: "DUPLEXENABLED", 0x1101: "BRIGHTNESS", 0x1103: "CONTRAST",
    0x110C: "IMAGEFILEFORMAT", 0x110E: "LIGHTSOURCE", 0x1111: "PHYSICALWIDTH", 0x1112: "PHYSICALHEIGHT",
    0x1118: "XRESOLUTION", 0x1119: "YRESOLUTION", 0x111C: "BITORDER", 0x111E: "LIGHTPATH",
    0x111F: "PIXELFLAVOR", 0x1120: "PLANARCHUNKY", 0x1122: "SUPPORTEDSIZES", 0x1124: "XSCALING",
    0x1125: "YSCALING", 0x112B: "BITDEPTH", 0x7777: "UNKNOWN",
}
ID = {v: k for k, v in NAMES.items()}
MSGS = {1: "GET", 2: "GETCURRENT", 3: "GETDEFAULT", 7: "RESET"}
U16, I16, BOOL, FIX = 4, 1, 6, 7
SUPPORTED = ["XFERCOUNT", "SUPPORTEDCAPS", "INDICATORS", "DEVICEONLINE", "UICONTROLLABLE", "COMPRESSION",
             "PIXELTYPE", "UNITS", "XFERMECH", "BRIGHTNESS", "PHYSICALWIDTH", "PHYSICALHEIGHT", "XRESOLUTION",
             "YRESOLUTION", "BITORDER", "PIXELFLAVOR", "PLANARCHUNKY", "SUPPORTEDSIZES", "IMAGEFILEFORMAT",
             "LIGHTSOURCE", "LIGHTPATH", "FEEDERENABLED", "FEEDERLOADED", "AUTOFEED", "CLEARPAGE", "BITDEPTH",
             "DUPLEXENABLED", "DUPLEX", "XSCALING", "YSCALING"]


def item(t, raw):
    code, size = TWTY[t]
    if code == "fix":
        whole, frac = struct.unpack("<hH", raw[:4])
        return round(whole + frac / 65536.0, 4)
    return struct.unpack("<" + code, raw[:size])[0]


def decode(con, data):
    t = struct.unpack_from("<H", data, 0)[0]
    size = TWTY[t][1]
    if con == 5:
        assert len(data) == 6, "one value is 6 bytes"
        return ("one", t, item(t, data[2:6]))
    if con == 6:
        assert len(data) == 22
        vals = [item(t, data[2 + 4 * i:6 + 4 * i]) for i in range(5)]
        return ("range", t) + tuple(vals)
    if con == 4:
        n, cur, dflt = struct.unpack_from("<III", data, 2)
        assert len(data) == 14 + n * size
        return ("enum", t, [item(t, data[14 + size * i:14 + size * (i + 1)]) for i in range(n)], cur, dflt)
    if con == 3:
        n = struct.unpack_from("<I", data, 2)[0]
        assert len(data) == 6 + n * size
        return ("array", t, [item(t, data[6 + size * i:6 + size * (i + 1)]) for i in range(n)])
    raise AssertionError("container type %d" % con)


def one(t, v):
    return ("one", t, v)


def same3(v, reset=None):
    return {"GET": v, "GETCURRENT": v, "GETDEFAULT": v, "RESET": reset}


BADPROTO = ("fail", 9)
BADCAP = ("fail", 6)
# State the test sets before asking: brightness 2, resolution index 2 (enumeration index still 1),
# mechanism 1, supported-size index 2, transfer count 1, no settings window, scanner online.
EXPECT = {
    "XFERCOUNT": {"GET": one(I16, 1), "GETCURRENT": one(I16, 1), "GETDEFAULT": one(I16, -1), "RESET": one(I16, -1)},
    "COMPRESSION": same3(one(U16, 0), one(U16, 0)),
    "PIXELTYPE": {"GET": ("enum", U16, [0], 0, 0), "GETCURRENT": one(U16, 0), "GETDEFAULT": one(U16, 0), "RESET": one(U16, 0)},
    "UNITS": {"GET": ("enum", U16, [0], 0, 0), "GETCURRENT": one(U16, 0), "GETDEFAULT": one(U16, 0), "RESET": one(U16, 0)},
    "XFERMECH": {"GET": ("enum", U16, [0, 1, 2], 1, 0), "GETCURRENT": one(U16, 1), "GETDEFAULT": one(U16, 0),
                 "RESET": ("enum", U16, [0, 1, 2], 0, 0)},
    "SUPPORTEDCAPS": same3(("array", U16, [ID[n] for n in SUPPORTED]), BADPROTO),
    "INDICATORS": {"GET": one(BOOL, 0), "GETCURRENT": one(BOOL, 1), "GETDEFAULT": one(BOOL, 1), "RESET": one(BOOL, 1)},
    "UICONTROLLABLE": same3(one(BOOL, 1), BADPROTO),
    "DEVICEONLINE": same3(one(BOOL, 1), BADPROTO),
    "FEEDERENABLED": same3(one(BOOL, 0), one(BOOL, 0)),
    "FEEDERLOADED": same3(one(BOOL, 0), BADPROTO),
    "AUTOFEED": same3(one(BOOL, 0), BADPROTO),
    "CLEARPAGE": same3(one(BOOL, 0), BADPROTO),
    "DUPLEXENABLED": same3(one(BOOL, 0), one(BOOL, 0)),
    "DUPLEX": {"GET": one(U16, 0), "GETCURRENT": one(U16, 0), "GETDEFAULT": one(BOOL, 0), "RESET": BADPROTO},
    "BRIGHTNESS": {"GET": ("range", FIX, -4, 4, 1, 0, 2), "GETCURRENT": one(FIX, 2), "GETDEFAULT": one(FIX, 0),
                   "RESET": ("range", FIX, -4, 4, 1, 0, 0)},
    "IMAGEFILEFORMAT": {"GET": ("enum", U16, [2], 0, 0), "GETCURRENT": one(U16, 2), "GETDEFAULT": one(U16, 2),
                        "RESET": one(U16, 2)},
    "LIGHTSOURCE": same3(one(U16, 4), one(U16, 4)),
    "PHYSICALWIDTH": same3(one(FIX, round(11 + 45875 / 65536.0, 4)), BADPROTO),
    "PHYSICALHEIGHT": same3(one(FIX, round(16 + 35389 / 65536.0, 4)), BADPROTO),
    "XRESOLUTION": {"GET": ("enum", FIX, [150, 300, 600], 1, 1), "GETCURRENT": one(FIX, 600), "GETDEFAULT": one(FIX, 300),
                    "RESET": ("enum", FIX, [150, 300, 600], 1, 1)},
    "BITORDER": same3(one(U16, 1), one(U16, 1)),
    "LIGHTPATH": same3(one(U16, 0), one(U16, 0)),
    "PLANARCHUNKY": same3(one(U16, 0), one(U16, 0)),
    "PIXELFLAVOR": {"GET": ("enum", U16, [0], 0, 0), "GETCURRENT": one(U16, 0), "GETDEFAULT": one(U16, 0),
                    "RESET": ("enum", U16, [0], 0, 0)},
    "SUPPORTEDSIZES": {"GET": ("enum", U16, [11, 6, 1, 2, 5, 9, 4, 3], 2, 0), "GETCURRENT": one(U16, 1),
                       "GETDEFAULT": one(U16, 11), "RESET": one(U16, 11)},
    "XSCALING": same3(one(FIX, 1), one(FIX, 1)),
    "YSCALING": {"GET": one(FIX, 1), "GETCURRENT": ("both", one(FIX, 1), 6), "GETDEFAULT": ("both", one(FIX, 1), 6),
                 "RESET": one(FIX, 1)},
    "BITDEPTH": {"GET": ("enum", U16, [1], 0, 0), "GETCURRENT": one(U16, 1), "GETDEFAULT": one(U16, 1),
                 "RESET": ("enum", U16, [1], 0, 0)},
    "CONTRAST": {"GET": BADCAP, "GETCURRENT": BADCAP, "GETDEFAULT": one(FIX, 0), "RESET": BADCAP},
    "UNKNOWN": {"GET": BADCAP, "GETCURRENT": BADCAP, "GETDEFAULT": BADCAP, "RESET": BADCAP},
}
EXPECT["YRESOLUTION"] = EXPECT["XRESOLUTION"]

errors = []
seen = set()
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    cap, msg, rc, cc, con = (int(x) for x in f[:5])
    data = bytes.fromhex(f[5]) if len(f) > 5 else b""
    name, mname = NAMES[cap], MSGS[msg]
    seen.add((name, mname))
    want = EXPECT[name][mname]
    if want[0] == "fail":
        got = ("fail", cc) if rc == 1 else ("ok", decode(con, data))
    elif want[0] == "both":
        got = ("both", decode(con, data), cc) if rc == 1 else ("ok", decode(con, data))
    else:
        got = decode(con, data) if rc == 0 else ("fail", cc)
    if got != want:
        errors.append("%s %s: got %r, want %r" % (name, mname, got, want))
missing = {(n, m) for n in EXPECT for m in MSGS.values()} - seen
if missing:
    errors.append("not asked: %s" % sorted(missing))
for e in errors:
    print(e)
print("%d answers checked, %d wrong" % (len(seen), len(errors)))
sys.exit(1 if errors else 0)
