#!/usr/bin/python3
"""The job-stream checker itself: a job written here from the job stream's description, with pages
compressed by jbigkit's pbmtojbg, must be accepted, and every fault put into a copy of it refused.

usage: checker_faults.py (works in a private temporary folder)
"""
import os
import random
import subprocess
import sys
import tempfile

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pjl_parse.py")
UEL = b"\x1b%-12345X"


def pbm(width, length, pixel):
    rb = (width + 7) // 8
    rows = bytearray(rb * length)
    for y in range(length):
        for x in range(width):
            if pixel(x, y):
                rows[y * rb + x // 8] |= 0x80 >> (x % 8)
    return b"P4\n%d %d\n" % (width, length) + bytes(rows)


def jbig(work, name, image, length):
    """One stripe per page, typical prediction, no adaptive template moves: what the device reads."""
    src, dst = os.path.join(work, name + ".pbm"), os.path.join(work, name + ".jbg")
    with open(src, "wb") as f:
        f.write(image)
    subprocess.run(["pbmtojbg", "-q", "-s", str(length), "-p", "8", "-m", "0", src, dst], check=True)
    return open(dst, "rb").read()


def line(name, value):
    return b"@PJL SET %s=%s\r\n" % (name.encode(), str(value).encode("latin-1"))


class Job:
    """Builds a job the way the description of the stream reads; `pages` are (pbm bytes, jbig bytes)."""

    def __init__(self):
        self.out = bytearray()
        self.dots = 0
        self.pages_begun = 0

    def document(self, user=b"", cover="OFF", hold=None):
        if self.pages_begun:
            self.out += b"@PJL COPYEND\r\n"
        self.out += UEL + b"@PJL\r\n" + line("COMPRESS", "JBIG") + b"@PJL SET USERNAME=" + user + b"\r\n"
        self.out += line("COVER", cover)
        if hold is None:
            self.out += line("HOLD", "OFF")
        else:
            self.out += line("HOLD", "ON") + line("HOLDKEY", '"%s"' % hold)

    def sheet(self, media=None, tray="TRAY1", cover_media=None, cover_tray=None):
        if cover_media:
            self.out += line("COVERMEDIATYPE", cover_media) + line("MEDIATYPE", cover_media)
        elif media:
            self.out += line("MEDIATYPE", media)
        if cover_tray:
            self.out += line("COVERTRAY", cover_tray)
        self.out += line("MEDIASOURCE", tray)

    def page(self, image, data, width, length, dpi, paper, duplex="OFF", chunk_sizes=None):
        self.pages_begun += 1
        self.out += line("PAGESTATUS", "START") + line("ORIENTATION", "PORTRAIT") + line("COPIES", 1)
        self.out += line("DUPLEX", duplex) if duplex in ("OFF", "ON") else \
            line("DUPLEX", "ON") + line("BINDING", duplex)
        self.out += line("RESOLUTION", dpi) + line("PAPERWIDTH", width) + line("PAPERLENGTH", length)
        self.out += line("PAPER", paper)
        bits = image[image.index(b"\n", 3) + 1:]
        before = self.dots
        self.dots += int.from_bytes(bits, "big").bit_count()
        sizes = chunk_sizes or []
        at = 0
        while at < len(data):
            n = sizes.pop(0) if sizes else 32768
            chunk = data[at:at + n]
            at += len(chunk)
            self.out += line("DOTCOUNT", self.dots if at >= len(data) else before) + line("IMAGELEN", len(chunk))
            self.out += chunk
        self.out += line("PAGESTATUS", "END")

    def end(self):
        self.out += b"@PJL EOJ\r\n" + UEL + b"\r\n"
        return bytes(self.out)


def check(work, name, data, pages):
    d = os.path.join(work, name)
    os.makedirs(d)
    for i, image in enumerate(pages):
        with open(os.path.join(d, f"expect_{i}.pbm"), "wb") as f:
            f.write(image)
    with open(os.path.join(d, "job.pjl"), "wb") as f:
        f.write(data)
    return subprocess.run([sys.executable, CHECKER, os.path.join(d, "job.pjl"), d], capture_output=True,
                          text=True)


def main(work):
    rng = random.Random(5)
    noise = [rng.random() < 0.5 for _ in range(800 * 700)]
    # Small pages, whose paper is CUSTOM, and a white letter page.
    p_noise = pbm(800, 700, lambda x, y: noise[y * 800 + x])
    p_shape = pbm(333, 200, lambda x, y: 40 <= x < 301 and (y % 17 < 5 or x % 29 == 0))
    p_letter = b"P4\n2550 6600\n" + bytes(319 * 6600)
    j_noise, j_shape, j_letter = (jbig(work, n, p, l) for n, p, l in
                                  (("noise", p_noise, 700), ("shape", p_shape, 200), ("letter", p_letter, 6600)))
    assert len(j_noise) > 2 * 32768, len(j_noise)
    pages = [p_noise, p_shape, p_letter, p_shape]

    def build(**fault):
        j = Job()
        j.document(user=fault.get("user", b"ann"), hold=fault.get("hold"), cover=fault.get("cover", "OFF"))
        j.sheet(media="PAPER", cover_media=fault.get("cover_media"))
        j.page(p_noise, j_noise, 800, 700, 300, "CUSTOM", chunk_sizes=fault.get("chunks"))
        j.page(p_shape, j_shape, 333, 200, 300, "CUSTOM", duplex=fault.get("duplex2", "OFF"))
        j.sheet(media="HEAVY", tray="MANUALFEED", cover_media=fault.get("cover_media2"))
        j.page(p_letter, j_letter, 2550, 6600, 300, fault.get("paper", "LETTER"))
        j.document(user=b"bob")
        j.sheet()
        j.page(p_shape, j_shape, 333, 200, 300, "CUSTOM")
        return j.end()

    good = build()
    r = check(work, "good", good, pages)
    if r.returncode != 0:
        sys.exit("the checker refused a sound job: " + r.stdout)
    r = check(work, "good-hold", build(hold="12 4", cover="FRONT", cover_media="HEAVY"), pages)
    if r.returncode != 0:
        sys.exit("the checker refused a sound cover job with a hold key: " + r.stdout)

    def replace_once(old, new, data=good):
        assert data.count(old) >= 1, old
        return data.replace(old, new, 1)

    first_dot = good.index(b"@PJL SET DOTCOUNT=")
    chunk_at = good.index(b"\r\n", good.index(b"IMAGELEN=")) + 2
    last_dot = good.rindex(b"@PJL SET DOTCOUNT=")
    faults = {
        "an injected line after the user name": replace_once(b"USERNAME=ann\r\n", b"USERNAME=ann\r\n@PJL SET QTY=99\r\n"),
        "a paper named against its size": build(paper="A4"),
        "a short chunk before a page's last": build(chunks=[30000]),
        "an IMAGELEN one short": replace_once(b"IMAGELEN=32768", b"IMAGELEN=32767"),
        "a DOTCOUNT beyond the dots so far": good[:last_dot] + replace_once(b"DOTCOUNT=", b"DOTCOUNT=9", good[last_dot:]),
        "a first DOTCOUNT past the page's dots": good[:first_dot] + replace_once(b"DOTCOUNT=0", b"DOTCOUNT=999999",
                                                                             good[first_dot:]),
        "a flipped bit in the image data": good[:chunk_at + 500] + bytes([good[chunk_at + 500] ^ 0x10]) +
                                           good[chunk_at + 501:],
        "no COPYEND before the second document": replace_once(b"@PJL COPYEND\r\n", b""),
        "a COPYEND before the first document": b"@PJL COPYEND\r\n" + good,
        "cover media on a sheet of a document without cover": build(cover_media="HEAVY"),
        "cover media on a later sheet": build(cover="FRONT", cover_media="HEAVY", cover_media2="LIGHT"),
        "a cover sheet with its own media type": build(cover="FRONT"),
        "no end of job": replace_once(b"@PJL EOJ\r\n", b""),
        "bytes after the closing UEL": good + b"@PJL\r\n",
        "a quote inside the hold key": build(hold='1"2'),
        "a hold key of seven characters": build(hold="1234567"),
        "a line of 128 characters": build(user=b"u" * 108),
        "a control byte in the user name": build(user=b"a\x01b"),
        "a page with another duplex than the document's": build(duplex2="LONGEDGE"),
        "an unknown setting": replace_once(b"COVER=OFF", b"COLOR=OFF"),
        "a value of no table": replace_once(b"MEDIASOURCE=TRAY1", b"MEDIASOURCE=TRAY7"),
        "a page without image data": replace_once(good[good.rindex(b"@PJL SET DOTCOUNT="):
                                                       good.rindex(b"@PJL SET PAGESTATUS=END")], b""),
    }
    failed = []
    for n, (name, data) in enumerate(faults.items()):
        r = check(work, f"fault-{n}", data, pages)
        if r.returncode == 0:
            failed.append(name)
    if failed:
        sys.exit("the checker accepted: " + "; ".join(failed))
    # Just within the limit: a user name whose line is 127 characters with its CR LF.
    r = check(work, "longest", build(user=b"u" * 107), pages)
    if r.returncode != 0:
        sys.exit("the checker refused a line of 127 characters: " + r.stdout)
    print(f"sound jobs accepted, {len(faults)} faults refused")


with tempfile.TemporaryDirectory(prefix="brenmor_checker_") as folder:
    main(folder)
