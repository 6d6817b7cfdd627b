#!/usr/bin/python3
"""Writes a CID-keyed Type 1 font (CIDFontType 0) with three Font DICTs, each with its own hinting
values and subroutines, a CIDMap, a SubrMap per Font DICT and charstrings encrypted with key 4330 (four
lead bytes), and a JSON file of what each CID draws (design units) and which values govern it.

usage: make_cid_font.py FONT JSON"""
import json
import sys

FDS = 3
CIDS = 7


def number(v):
    if -107 <= v <= 107:
        return bytes([v + 139])
    if 108 <= v <= 1131:
        v -= 108
        return bytes([v // 256 + 247, v % 256])
    if -1131 <= v <= -108:
        v = -v - 108
        return bytes([v // 256 + 251, v % 256])
    return bytes([255]) + (v & 0xFFFFFFFF).to_bytes(4, "big")


OPS = {"hsbw": b"\x0d", "rmoveto": b"\x15", "rlineto": b"\x05", "closepath": b"\x09", "callsubr": b"\x0a",
       "return": b"\x0b", "endchar": b"\x0e", "hstem": b"\x01", "vstem": b"\x03"}


def charstring(words):
    out = bytearray(b"\x01\x02\x03\x04")  # lenIV lead bytes
    for w in words.split():
        out += OPS[w] if w in OPS else number(int(w))
    r = 4330
    enc = bytearray()
    for p in out:
        c = p ^ (r >> 8)
        enc.append(c)
        r = ((c + r) * 52845 + 22719) & 0xFFFF
    return bytes(enc)


def polygon_words(points, at):
    """rmoveto to the first point from `at`, rlineto through the rest, closepath; the end point."""
    words = []
    x, y = at
    px, py = points[0]
    words.append(f"{px - x} {py - y} rmoveto")
    x, y = px, py
    for px, py in points[1:]:
        words.append(f"{px - x} {py - y} rlineto")
        x, y = px, py
    words.append("closepath")
    return " ".join(words), (x, y)


def main():
    font_path, json_path = sys.argv[1], sys.argv[2]
    fds = []
    for k in range(FDS):
        side = 100 * (k + 1)
        fds.append({
            "blue": [-10 - k, 0, 500 + 10 * k, 510 + 10 * k],
            "stdHW": 40 + 10 * k,
            "stdVW": 50 + 10 * k,
            # Subr 0 draws a square of the Font DICT's own size from the current point; subr 1 declares a stem.
            "subrs": [f"0 0 rmoveto {side} 0 rlineto 0 {side} rlineto {-side} 0 rlineto closepath return",
                      "0 20 hstem return"],
            "side": side,
        })
    cids = []
    for c in range(CIDS):
        fd = (c * 2 + 1) % FDS
        tri = [(50 + 10 * c, 0), (450, 10 * c), (250, 400 + 20 * c)]
        words, end = polygon_words(tri, (30, 0))
        q = (600 + c, 100 + c)
        words = f"30 {700 + c} hsbw 1 callsubr {words} {q[0] - end[0]} {q[1] - end[1]} rmoveto 0 callsubr endchar"
        side = fds[fd]["side"]
        square = [q, (q[0] + side, q[1]), (q[0] + side, q[1] + side), (q[0], q[1] + side)]
        cids.append({"fd": fd, "words": words, "contours": [tri, square], "advance": 700 + c})

    # The binary data section: CIDMap, the SubrMaps, the subroutines, the charstrings.
    fd_bytes, gd_bytes, sd_bytes = 1, 4, 2
    cidmap_size = (CIDS + 1) * (fd_bytes + gd_bytes)
    subrmap_offsets = []
    pos = cidmap_size
    for f in fds:
        subrmap_offsets.append(pos)
        pos += (len(f["subrs"]) + 1) * sd_bytes
    data_start = pos
    blobs = bytearray()
    subr_offsets = []
    for f in fds:
        offs = []
        for s in f["subrs"]:
            offs.append(data_start + len(blobs))
            blobs += charstring(s)
        offs.append(data_start + len(blobs))
        subr_offsets.append(offs)
    cs_offsets = []
    for c in cids:
        cs_offsets.append(data_start + len(blobs))
        blobs += charstring(c["words"])
    cs_offsets.append(data_start + len(blobs))
    section = bytearray()
    for i in range(CIDS + 1):
        section += bytes([cids[i]["fd"] if i < CIDS else 0]) + cs_offsets[i].to_bytes(gd_bytes, "big")
    for offs in subr_offsets:
        for o in offs:
            section += o.to_bytes(sd_bytes, "big")
    section += blobs

    text = ["%!PS-Adobe-3.0 Resource-CIDFont", "%%DocumentNeededResources: ProcSet (CIDInit)",
            "%%IncludeResource: ProcSet (CIDInit)", "%%BeginResource: CIDFont (Test-CID)",
            "/CIDInit /ProcSet findresource begin", "20 dict begin", "/CIDFontName /Test-CID def",
            "/CIDFontType 0 def",
            "/CIDSystemInfo 3 dict dup begin /Registry (Adobe) def /Ordering (Identity) def /Supplement 0 def end def",
            "/FontBBox {0 -200 1200 1200} def", "/FontMatrix [1 0 0 1 0 0] def", "/CIDMapOffset 0 def",
            f"/FDBytes {fd_bytes} def", f"/GDBytes {gd_bytes} def", f"/CIDCount {CIDS} def", f"/FDArray {FDS} array"]
    for k, f in enumerate(fds):
        b = " ".join(str(v) for v in f["blue"])
        text += [f"dup {k}", "%ADOBeginFontDict", "14 dict begin", f"/FontName /Test-CID-FD{k} def",
                 "/FontType 1 def", "/FontMatrix [0.001 0 0 0.001 0 0] def", "/PaintType 0 def",
                 "%ADOBeginPrivateDict", "/Private 14 dict dup begin", "/MinFeature {16 16} def",
                 f"/BlueValues [{b}] def", f"/StdHW [{f['stdHW']}] def", f"/StdVW [{f['stdVW']}] def",
                 "/lenIV 4 def", f"/SubrMapOffset {subrmap_offsets[k]} def", f"/SDBytes {sd_bytes} def",
                 f"/SubrCount {len(f['subrs'])} def", "end def", "%ADOEndPrivateDict", "currentdict end",
                 "%ADOEndFontDict", "put"]
    text += ["def", f"%%BeginData: {len(section) + 27} Binary Bytes", f"(Binary) {len(section)} StartData "]
    out = "\n".join(text).encode("ascii") + bytes(section) + b"\n%%EndData\n%%EndResource\n"
    with open(font_path, "wb") as fh:
        fh.write(out)
    with open(json_path, "w") as fh:
        json.dump({"fds": [{k: v for k, v in f.items() if k != "subrs"} for f in fds],
                   "cids": [{k: v for k, v in c.items() if k != "words"} for c in cids]}, fh)


main()
