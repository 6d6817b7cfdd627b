#!/usr/bin/python3
"""Job-stream checker for the device's PJL jobs: UEL headers, "@PJL SET" lines and JBIG image chunks.

usage: pjl_parse.py JOB OUTDIR

Splits the job, checks every line's name and value and the order of the lines (job header per
document, media per sheet, settings per page, DOTCOUNT / IMAGELEN / chunk groups, end of job), checks
each IMAGELEN against its chunk and that every chunk but a page's last is 32,768 bytes, decodes every
page with jbigkit's jbgtopbm and checks each DOTCOUNT against the black dots of the decoded pages.
Writes OUTDIR/lines.txt (the PJL lines without the chunk framing, "<UEL>" for a header, "<UEL-END>"
for the closing one), OUTDIR/pages.txt ("width length dots chunks" per page) and OUTDIR/page_N.pbm.
When OUTDIR/expect_N.pbm exists, page N must decode to exactly that bitmap. Exit 1 on the first fault.
"""
import os
import re
import subprocess
import sys

UEL = b"\x1b%-12345X"
CHUNK = 32768
MEDIA = {"PAPER", "LIGHT", "HEAVY", "RECYCLED", "SPECIAL", "PLAIN2SIDE", "LIGHT2SIDE", "HEAVY2SIDE", "RECYCLED2SIDE"}
TRAYS = {"AUTO", "TRAY1", "TRAY2", "TRAY3", "TRAY4", "TRAY5", "MANUALFEED"}
# The device's paper sizes in 1/1000 inch, searched in this order; a page matches the first row within 100
# of both its sides, and is "CUSTOM" when none matches.
PAPER_TABLE = [
    (11692, 16535, "A3"), (10118, 14330, "JISB4"), (8267, 11692, "A4"), (7165, 10118, "JISB5"), (5826, 8267, "A5"),
    (8267, 12992, "FLS"), (8503, 12992, "FLS"), (8661, 12992, "FLS"), (8110, 13267, "FLS"), (7992, 12992, "FLS"),
    (11000, 17000, "LEDGER"), (11000, 14000, "CUSTOM"), (8500, 14000, "LEGAL"), (8500, 11000, "LETTER"),
    (5500, 8500, "INVOICE"), (4125, 9500, "CUSTOM"), (3625, 6500, "CUSTOM"), (4488, 6377, "CUSTOM"),
    (4330, 8661, "CUSTOM"), (4724, 6929, "CUSTOM"), (4133, 9251, "CUSTOM"), (3858, 7480, "CUSTOM"),
    (7677, 10629, "MLTM16K"), (10629, 15354, "MLTM8K"), (3937, 5826, "CUSTOM"),
]
PAPERS = {name for _, _, name in PAPER_TABLE}


def paper_name(width_px, length_px, dpi):
    """The name for a page of these pixels: width at the page's resolution, length always at 600 lpi."""
    if dpi == 0:
        return "CUSTOM"
    a, b = width_px * 1000 // dpi, length_px * 1000 // 600
    w, l = min(a, b), max(a, b)
    for pw, pl, name in PAPER_TABLE:
        if abs(w - pw) < 100 and abs(l - pl) < 100:
            return name
    return "CUSTOM"


NUMBER = re.compile(r"-?[0-9]+\Z")
VALUES = {
    "COMPRESS": {"JBIG"}, "COVER": {"OFF", "FRONT", "FRONTCOPY"}, "HOLD": {"ON", "OFF"},
    "COVERMEDIATYPE": MEDIA, "MEDIATYPE": MEDIA, "COVERTRAY": TRAYS, "MEDIASOURCE": TRAYS,
    "PAGESTATUS": {"START", "END"}, "ORIENTATION": {"PORTRAIT", "LANDSCAPE"}, "DUPLEX": {"ON", "OFF"},
    "BINDING": {"LONGEDGE", "SHORTEDGE"}, "PAPER": PAPERS, "QTY": {"1"},
}
NUMERIC = {"COPIES", "RESOLUTION", "PAPERWIDTH", "PAPERLENGTH", "DOTCOUNT", "IMAGELEN"}
# Ranges of the numbers: copies and resolution are the sheet's 16-bit values, sizes are not negative, the
# dot count is the job's 32-bit count written signed.
RANGES = {"COPIES": (0, 65535), "RESOLUTION": (0, 65535), "PAPERWIDTH": (0, 2**31 - 1),
          "PAPERLENGTH": (0, 2**31 - 1), "DOTCOUNT": (-2**31, 2**31 - 1), "IMAGELEN": (1, 32768)}


class Fault(Exception):
    pass


def tokens(data):
    """Yields ("uel", None), ("uel-end", None), ("line", (name, value)), ("raw", text), ("chunk", bytes)."""
    pos = 0
    while pos < len(data):
        if data.startswith(UEL, pos):
            pos += len(UEL)
            if data.startswith(b"@PJL\r\n", pos):
                pos += 6
                yield "uel", None
            elif data.startswith(b"\r\n", pos):
                pos += 2
                yield "uel-end", None
            else:
                raise Fault(f"UEL at {pos} followed by neither @PJL nor CR LF")
            continue
        end = data.find(b"\r\n", pos)
        if end < 0:
            raise Fault(f"unterminated line at {pos}")
        raw = data[pos:end]
        if end + 2 - pos > 127:
            raise Fault(f"line of {end + 2 - pos} characters at {pos}")
        if any(b < 0x20 for b in raw):
            raise Fault(f"control byte inside the line at {pos}: {raw!r}")
        pos = end + 2
        text = raw.decode("latin-1")
        if not text.startswith("@PJL "):
            raise Fault(f"not a PJL line at {pos}: {text!r}")
        m = re.match(r"@PJL SET ([A-Z]+)=(.*)\Z", text, re.S)
        if not m:
            yield "raw", text
            continue
        name, value = m.group(1), m.group(2)
        yield "line", (name, value)
        if name == "IMAGELEN":
            n = int(value)
            if n <= 0 or pos + n > len(data):
                raise Fault(f"IMAGELEN {n} at {pos} beyond the job's {len(data)} bytes")
            yield "chunk", data[pos:pos + n]
            pos += n


def check_value(name, value):
    if name in NUMERIC:
        if not NUMBER.match(value):
            raise Fault(f"{name} is not a number: {value!r}")
        lo, hi = RANGES[name]
        if not lo <= int(value) <= hi:
            raise Fault(f"{name}={value} outside {lo}..{hi}")
    elif name in VALUES:
        if value not in VALUES[name]:
            raise Fault(f"{name} has no value {value!r}")
    elif name == "HOLDKEY":
        if not re.match(r'"[\x20\x21\x23-\x7e]{0,6}"\Z', value):
            raise Fault(f"hold key {value!r}")
    elif name == "USERNAME":
        if '\r' in value or '\n' in value or '\x1b' in value:
            raise Fault(f"user name {value!r}")
    else:
        raise Fault(f"unknown setting {name}")


def decode(page_data, index, outdir):
    jbg = os.path.join(outdir, f"page_{index}.jbg")
    pbm = os.path.join(outdir, f"page_{index}.pbm")
    with open(jbg, "wb") as f:
        f.write(page_data)
    r = subprocess.run(["jbgtopbm", jbg, pbm], capture_output=True, text=True)
    if r.returncode != 0:
        raise Fault(f"jbgtopbm refused page {index}: {r.stderr.strip()}")
    return open(pbm, "rb").read()


def pbm_bits(pbm):
    m = re.match(rb"P4\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s", pbm)
    if not m:
        raise Fault("not a P4 bitmap")
    return int(m.group(1)), int(m.group(2)), pbm[m.end():]


def main():
    data = open(sys.argv[1], "rb").read()
    outdir = sys.argv[2]
    toks = list(tokens(data))
    lines, pages = [], []
    i = 0
    docs = 0
    pages_begun = 0
    dots_before = 0

    def peek(kind=None, name=None):
        if i >= len(toks):
            return False
        k, v = toks[i]
        return (kind is None or k == kind) and (name is None or (k == "line" and v[0] == name))

    def take(name, values=None):
        nonlocal i
        if not peek("line", name):
            raise Fault(f"expected {name}, found {toks[i] if i < len(toks) else 'the end'}")
        n, v = toks[i][1]
        check_value(n, v)
        if values is not None and v not in values:
            raise Fault(f"{name}={v}, expected one of {values}")
        i += 1
        if n not in ("DOTCOUNT", "IMAGELEN"):
            lines.append(f"{n}={v}")
        return v

    while True:
        copyend = peek("raw") and toks[i][1] == "@PJL COPYEND"
        if copyend:
            lines.append("COPYEND")
            i += 1
        if not peek("uel"):
            break
        if copyend != (docs > 0 and pages_begun > 0):
            raise Fault(f"COPYEND before document {docs}: {copyend}, pages begun {pages_begun}")
        i += 1
        docs += 1
        lines.append("<UEL>")
        take("COMPRESS")
        take("USERNAME")
        # No COVER line: a cover value the module has no name for, which still counts as a cover.
        cover_mode = take("COVER") != "OFF" if peek("line", "COVER") else True
        if take("HOLD") == "ON":
            take("HOLDKEY")
        page_ends = 0
        doc_copies = doc_duplex = None
        # Sheets, each with its pages.
        while peek("line", "COVERMEDIATYPE") or peek("line", "MEDIATYPE") or peek("line", "COVERTRAY") or \
                peek("line", "MEDIASOURCE"):
            # Until a page of the document has ended, a cover document's sheets carry the cover's media
            # and tray and no media type of their own; afterwards only the document's media type.
            cover_sheet = cover_mode and page_ends == 0
            if peek("line", "COVERMEDIATYPE") or peek("line", "COVERTRAY"):
                if not cover_sheet:
                    raise Fault(f"cover media or tray on a sheet that is no cover (document {docs})")
            if peek("line", "COVERMEDIATYPE"):
                cover = take("COVERMEDIATYPE")
                take("MEDIATYPE", {cover})
            elif peek("line", "MEDIATYPE"):
                if cover_sheet:
                    raise Fault(f"a cover sheet with its own media type (document {docs})")
                take("MEDIATYPE")
            if peek("line", "COVERTRAY"):
                take("COVERTRAY")
            take("MEDIASOURCE")
            while peek("line", "PAGESTATUS"):
                take("PAGESTATUS", {"START"})
                pages_begun += 1
                take("ORIENTATION")
                copies = "QTY" if peek("line", "QTY") else "COPIES"
                take(copies)
                duplex = None
                if peek("line", "DUPLEX"):
                    duplex = take("DUPLEX")
                    if duplex == "ON":
                        duplex = take("BINDING")
                # Copies mode and duplex are the document's.
                if doc_copies is None:
                    doc_copies, doc_duplex = copies, duplex
                elif (copies, duplex) != (doc_copies, doc_duplex):
                    raise Fault(f"document {docs}: a page with {copies}/{duplex}, the first with "
                                f"{doc_copies}/{doc_duplex}")
                dpi = int(take("RESOLUTION"))
                width = int(take("PAPERWIDTH"))
                length = int(take("PAPERLENGTH"))
                paper = take("PAPER")
                if paper not in (paper_name(width, length, dpi), "CUSTOM"):
                    raise Fault(f"PAPER={paper} for {width} x {length} pixels at {dpi} dpi, "
                                f"not {paper_name(width, length, dpi)}")
                chunks, counts = [], []
                while peek("line", "DOTCOUNT"):
                    counts.append(int(take("DOTCOUNT")))
                    size = int(take("IMAGELEN"))
                    if not peek("chunk"):
                        raise Fault("IMAGELEN without its chunk")
                    chunk = toks[i][1]
                    i += 1
                    if len(chunk) != size:
                        raise Fault(f"chunk of {len(chunk)} bytes for IMAGELEN {size}")
                    chunks.append(chunk)
                take("PAGESTATUS", {"END"})
                page_ends += 1
                index = len(pages)
                if not chunks:
                    raise Fault(f"page {index} without image data")
                for c in chunks[:-1]:
                    if len(c) != CHUNK:
                        raise Fault(f"page {index}: a chunk of {len(c)} bytes before the last")
                page = b"".join(chunks)
                bih = page[:20]
                if len(bih) < 20 or bih[0] != 0 or bih[1] != 0 or bih[2] != 1:
                    raise Fault(f"page {index}: bad BIH {bih.hex()}")
                xd, yd, l0 = (int.from_bytes(bih[o:o + 4], "big") for o in (4, 8, 12))
                if (xd, yd) != (width, length) or l0 != yd:
                    raise Fault(f"page {index}: BIH {xd}x{yd} L0 {l0} for a page of {width}x{length}")
                if length and page[-2:] != b"\xff\x02":
                    raise Fault(f"page {index}: the last chunk does not end with SDNORM")
                pbm = decode(page, index, outdir) if length and width else b"P4\n%d %d\n" % (width, length)
                w, h, bits = pbm_bits(pbm)
                dots = int.from_bytes(bits, "big").bit_count()
                expect = os.path.join(outdir, f"expect_{index}.pbm")
                if os.path.exists(expect):
                    ew, eh, ebits = pbm_bits(open(expect, "rb").read())
                    if (ew, eh, ebits) != (w, h, bits):
                        raise Fault(f"page {index} decodes to another bitmap than its bands")
                dots_after = dots_before + dots
                wrap = lambda v: (v + 2**31) % 2**32 - 2**31
                prev = None
                for c in counts:
                    if not (wrap(dots_before) <= c <= wrap(dots_after)) or (prev is not None and c < prev):
                        raise Fault(f"page {index}: DOTCOUNT {c} outside {dots_before}..{dots_after}")
                    prev = c
                if counts[-1] != wrap(dots_after):
                    raise Fault(f"page {index}: last DOTCOUNT {counts[-1]}, dots so far {dots_after}")
                dots_before = dots_after
                pages.append(f"{w} {h} {dots} {len(chunks)}")
    if not (peek("raw") and toks[i][1] == "@PJL EOJ"):
        raise Fault(f"expected @PJL EOJ, found {toks[i] if i < len(toks) else 'the end'}")
    lines.append("EOJ")
    i += 1
    if not peek("uel-end"):
        raise Fault("no closing UEL")
    lines.append("<UEL-END>")
    i += 1
    if i != len(toks):
        raise Fault(f"{len(toks) - i} tokens after the closing UEL")
    with open(os.path.join(outdir, "lines.txt"), "w", encoding="latin-1") as f:
        f.write("".join(l + "\n" for l in lines))
    with open(os.path.join(outdir, "pages.txt"), "w") as f:
        f.write("".join(p + "\n" for p in pages))


try:
    main()
except Fault as e:
    print("job stream fault:", e)
    sys.exit(1)
