#!/usr/bin/python3
"""XPS to job stream end to end: the print pipeline host prints through libTovrel.so and libBrenmor.so, and
the pages in the job equal the same jobs' debug bands screened by numpy.

    print_e2e_test.py XPSPRINT LIBTOVREL LIBBRENMOR SCREEN_SET [--strict]

Inputs: the hand-made fixture tests/data/tools/gray_fills (solid fills on whole device pixels), a
Ghostscript xpswrite document of fills made here and a document of glyph runs made here (DejaVu Sans and
Liberation Serif embedded; the printer's configuration names the glyph rasterizer). All carry the gray job ticket at 600 dpi with the driver settings block, built
with tests/brenmor/settings_block.py, as its DocumentStartOCMData.

Each job is printed twice: into a job stream, which tests/brenmor/pjl_parse.py splits, checks and decodes
with jbigkit into 1-bit pages; and with --bands (no output module), which writes each side as one 24-bit
band bitmap. numpy turns every band pixel to gray with the module's tables (tests/brenmor/gray_oracle.py,
for the block's contrast and brightness) and screens it with the module's screen (SCREEN_SET, the file
embedded as its "Halftones" resources), anchored at the page's first pixel: ink where gray >= threshold.

- Page 1 of the fixture, whose fills all start on the screen's 160-pixel grid, must decode to exactly
  that bitmap.
- The text page's ink in its bands is within 5 % of `mutool draw -r 600`'s (text prints through the whole
  pipeline).
- The other pages may differ only at shape edges (the bands draw edges with partial coverage, the job's
  bands with whole pixels); the share of differing pixels is reported. The brush places a texture at
  each fill's top-left corner within the band instead of at the page's origin, so off the grid the
  screen's phase restarts at every fill and every band. Until that is mended they are held to less:
  no ink on paper the bands leave white, none lost where they are black, and the same ink share as the
  screen gives for each gray. --strict holds them to the edges.
"""
import base64
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "brenmor"))
import gray_oracle  # noqa: E402
import settings_block  # noqa: E402

FIXTURE = os.path.join(ROOT, "tests", "data", "tools", "gray_fills")
TICKET = os.path.join(FIXTURE, "Metadata", "Job_PT.xml")
# The driver settings block of both jobs: 1-bit gray at 600 dpi, a named user, and a contrast and
# brightness that move the gray tables off the identity.
CONTRAST, BRIGHTNESS = 12, -16
SETTINGS = ["format=0x80", "xResolution=600", "yResolution=600", f"contrast={CONTRAST}",
            f"brightness={BRIGHTNESS}", "userName=e2e", "paperCode=256"]

# Fills only: rectangles in gray and colour, a triangle, a circle, a turned square, overlaps. Ghostscript
# drops white fills, so marks in two corners make the drawn side the whole page.
POSTSCRIPT = """%!PS
<< /PageSize [216 216] >> setpagedevice
0 setgray 0 0 2 2 rectfill 214 214 2 2 rectfill
0.3 setgray 20 150 80 50 rectfill
1 0 0 setrgbcolor 110 150 80 50 rectfill
0.2 0.5 0.9 setrgbcolor 20 90 170 40 rectfill
0.8 setgray 60 70 70 90 rectfill
newpath 30 20 moveto 100 30 lineto 60 80 lineto closepath 0 setgray fill
newpath 160 50 35 0 360 arc closepath 0.55 0.35 0.1 setrgbcolor fill
gsave 120 120 translate 30 rotate 0 0 30 30 rectfill 0.6 setgray 5 5 20 20 rectfill grestore
showpage
0 setgray 0 0 2 2 rectfill 214 214 2 2 rectfill
0.5 setgray 10 10 196 196 rectfill
newpath 108 108 80 0 360 arc closepath 0.9 0.9 0.2 setrgbcolor fill
newpath 40 40 moveto 176 60 lineto 120 180 lineto closepath 0.1 setgray fill
showpage
"""


def screen(path):
    """The gray 1-bit screen of a "tHsG" set: its threshold matrix."""
    data = open(path, "rb").read()
    if data[:4] != b"tHsG":
        raise SystemExit(f"{path}: not a screen set")
    count = struct.unpack_from("<H", data, 4)[0]
    for i in range(count):
        ident, bits, offset, _ = struct.unpack_from("<HHII", data, 8 + 12 * i)
        if ident == 0 and bits == 1:
            w, h, depth, _ = struct.unpack_from("<HHHH", data, offset)
            if depth != 1:
                raise SystemExit(f"{path}: {depth} thresholds a cell")
            return np.frombuffer(data, np.uint8, w * h, offset + 8).reshape(h, w)
    raise SystemExit(f"{path}: no gray 1-bit screen")


def ticket_text():
    block = settings_block.build(SETTINGS)
    return open(TICKET, encoding="utf-8").read().replace("@SETTINGS@", base64.b64encode(block).decode())


def pack_fixture(work):
    src = os.path.join(work, "gray_fills")
    shutil.copytree(FIXTURE, src)
    with open(os.path.join(src, "Metadata", "Job_PT.xml"), "w", encoding="utf-8") as f:
        f.write(ticket_text())
    out = os.path.join(work, "gray_fills.xps")
    subprocess.run([sys.executable, os.path.join(ROOT, "tests", "opc", "pack_opc.py"), src, out, "plain"], check=True)
    return out


def ghostscript_document(work):
    """Ghostscript's XPS of the fills, with the job ticket added as the sequence's print ticket."""
    ps = os.path.join(work, "fills.ps")
    open(ps, "w").write(POSTSCRIPT)
    raw = os.path.join(work, "fills_gs.xps")
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=xpswrite", "-sOutputFile=" + raw, ps],
                   check=True)
    return with_ticket(raw, os.path.join(work, "fills.xps"))


XPS_NS = "http://schemas.microsoft.com/xps/2005/06"


def text_document(work):
    """One 3 x 3 inch page of glyph runs in two embedded fonts (marks in two corners, as on the others)."""
    fonts = (("/Resources/Sans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
             ("/Resources/Serif.ttf", "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf"))
    runs = "".join('<Glyphs Fill="%s" FontUri="%s" FontRenderingEmSize="%g" OriginX="12" OriginY="%g" '
                   'UnicodeString="%s"/>' % (fill, fonts[f][0], em, y, text)
                   for fill, f, em, y, text in (("#FF000000", 0, 13.33, 40, "DejaVu Sans at ten points"),
                                                ("#FF000000", 1, 16, 70, "Liberation Serif at twelve"),
                                                ("#FF404040", 0, 40, 140, "Large"),
                                                ("#FF000000", 1, 24, 220, "The end.")))
    page = ('<FixedPage xmlns="%s" Width="288" Height="288" xml:lang="en-US">'
            '<Path Data="M 0,0 L 2,0 2,2 0,2 Z" Fill="#FF000000"/><Path Data="M 286,286 L 288,286 288,288 286,288 Z" '
            'Fill="#FF000000"/>%s</FixedPage>' % (XPS_NS, runs))
    raw = os.path.join(work, "text_raw.xps")
    with zipfile.ZipFile(raw, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
                   '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
                   '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>'
                   '<Default Extension="ttf" ContentType="application/vnd.ms-opentype"/></Types>')
        z.writestr("_rels/.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="R0" Type="http://schemas.microsoft.com/xps/2005/06/fixedrepresentation" '
                   'Target="/FixedDocumentSequence.fdseq"/></Relationships>')
        z.writestr("FixedDocumentSequence.fdseq", '<FixedDocumentSequence xmlns="%s"><DocumentReference '
                   'Source="/Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>' % XPS_NS)
        z.writestr("Documents/1/FixedDocument.fdoc",
                   '<FixedDocument xmlns="%s"><PageContent Source="Pages/1.fpage"/></FixedDocument>' % XPS_NS)
        z.writestr("Documents/1/Pages/1.fpage", page)
        z.writestr("Documents/1/Pages/_rels/1.fpage.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
                   "".join('<Relationship Id="F%d" Type="http://schemas.microsoft.com/xps/2005/06/required-resource" '
                           'Target="%s"/>' % (i, name) for i, (name, _) in enumerate(fonts)) + "</Relationships>")
        for name, path in fonts:
            z.write(path, name.lstrip("/"))
    return with_ticket(raw, os.path.join(work, "text.xps"))


def mutool_ink(xps):
    """The page's ink (the sum of 255 - gray) as mutool draws it at 600 dpi."""
    out = xps + ".pgm"
    subprocess.run(["mutool", "draw", "-q", "-A", "0", "-c", "gray", "-r", "600", "-o", out, xps, "1"], check=True,
                   capture_output=True)
    return float((255 - np.asarray(Image.open(out), dtype=np.int64)).sum())


def with_ticket(raw, out):
    """The package with the job ticket added as the sequence's print ticket."""
    with zipfile.ZipFile(raw) as zin, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zout:
        seq = None
        for info in zin.infolist():
            data = zin.read(info.filename)
            if info.filename == "[Content_Types].xml":
                data = data.replace(b"</Types>", b'<Override PartName="/Metadata/Job_PT.xml" ContentType='
                                    b'"application/vnd.ms-printing.printticket+xml"/></Types>')
            if info.filename.endswith(".fdseq"):
                seq = info.filename
            zout.writestr(info.filename, data)
        if seq is None:
            raise SystemExit(raw + ": no document sequence")
        folder, name = os.path.split(seq)
        zout.writestr(os.path.join(folder, "_rels", name + ".rels").lstrip("/"),
                      '<?xml version="1.0" encoding="UTF-8"?>\n<Relationships xmlns="http://schemas.openxmlformats.'
                      'org/package/2006/relationships"><Relationship Target="/Metadata/Job_PT.xml" Id="R1" Type='
                      '"http://schemas.microsoft.com/xps/2005/06/printticket"/></Relationships>')
        zout.writestr("Metadata/Job_PT.xml", ticket_text())
    return out


def printer(work, module):
    d = os.path.join(work, "printers", "Gray")
    os.makedirs(d)
    with open(os.path.join(d, "printer.ini"), "w") as f:
        f.write("[Driver]\nName=Gray\n[DependentFiles]\nFile=%s\n[PrinterData]\nOcm=sz:%s\n" % (module, module))
    return d


def run(cmd, env):
    r = subprocess.run(cmd, capture_output=True, timeout=600, env=env)
    if r.returncode != 0:
        raise SystemExit("%s: exit %d\n%s" % (" ".join(cmd), r.returncode, r.stderr.decode(errors="replace")))


def job_pages(host, library, prn, xps, out, env):
    job = out + ".prn"
    run([host, "--quiet", "--library", library, "--printer", prn, xps, job], env)
    os.makedirs(out)
    r = subprocess.run([sys.executable, os.path.join(ROOT, "tests", "brenmor", "pjl_parse.py"), job, out],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit(f"{xps}: the job stream is refused: {r.stdout}{r.stderr}")
    pages = []
    for i, _ in enumerate(open(os.path.join(out, "pages.txt"))):
        pbm = open(os.path.join(out, f"page_{i}.pbm"), "rb").read()
        m = re.match(rb"P4\s+(\d+)\s+(\d+)\s", pbm)
        w, h = int(m.group(1)), int(m.group(2))
        rows = np.frombuffer(pbm, np.uint8, h * ((w + 7) // 8), m.end()).reshape(h, -1)
        pages.append(np.unpackbits(rows, axis=1)[:, :w].astype(bool))
    return pages


def band_pages(host, library, prn, xps, out, env):
    """The debug bands of each side, as RGB arrays; one band per side, the side's first of each sheet."""
    run([host, "--quiet", "--library", library, "--printer", prn, "--bands", out, xps, out + ".prn"], env)
    names = sorted(os.listdir(out))
    pages = []
    for i, n in enumerate(names):
        # Job, sheet, side of the sheet, band of the job, plane.
        m = re.match(r"job\d+\.sht(\d+)\.0\.\d+\.0\.bmp\Z", n)
        if not m or int(m.group(1)) != i:
            raise SystemExit(f"{xps}: band file {n} is not the one band of sheet {i}'s one side ({names})")
        pages.append(np.asarray(Image.open(os.path.join(out, n)).convert("RGB")))
    return pages


def screened(rgb, thresholds):
    red, green, blue = gray_oracle.tables(CONTRAST, BRIGHTNESS)
    total = red[rgb[:, :, 0]].astype(np.uint32) + green[rgb[:, :, 1]] + blue[rgb[:, :, 2]]
    gray = (255 - (total >> 8)).astype(np.uint8)
    h, w = gray.shape
    th, tw = thresholds.shape
    tiled = np.tile(thresholds, (h // th + 1, w // tw + 1))[:h, :w]
    return gray, gray >= tiled


def edges(gray):
    """Pixels within one pixel of a change of gray."""
    change = np.zeros(gray.shape, bool)
    change[:, 1:] |= gray[:, 1:] != gray[:, :-1]
    change[1:, :] |= gray[1:, :] != gray[:-1, :]
    near = change.copy()
    near[:, :-1] |= change[:, 1:]
    near[:-1, :] |= change[1:, :]
    grown = near.copy()
    grown[:, 1:] |= near[:, :-1]
    grown[:, :-1] |= near[:, 1:]
    grown[1:, :] |= near[:-1, :]
    grown[:-1, :] |= near[1:, :]
    return grown


def compare(label, page, rgb, thresholds, exact, strict, failures):
    gray, want = screened(rgb, thresholds)
    if page.shape != want.shape:
        failures.append(f"{label}: job page {page.shape[::-1]}, band {want.shape[::-1]}")
        return
    differ = page != want
    share = differ.mean()
    at_edges = edges(gray)
    inside = differ & ~at_edges
    print(f"{label}: {int(page.sum())} dots, {differ.sum()} pixels differ ({100 * share:.3f} % of the page, "
          f"{100 * (differ & at_edges).sum() / max(1, at_edges.sum()):.2f} % of the edge pixels), "
          f"{inside.sum()} inside shapes")
    if exact:
        if differ.any():
            ys, xs = np.nonzero(differ)
            failures.append(f"{label}: {differ.sum()} pixels differ from the screened bands, "
                            f"rows {ys.min()}..{ys.max()}, columns {xs.min()}..{xs.max()}")
        return
    if strict:
        if inside.any():
            ys, xs = np.nonzero(inside)
            failures.append(f"{label}: {inside.sum()} pixels differ away from shape edges, first at "
                            f"({xs[0]}, {ys[0]})")
        return
    calm = ~at_edges
    for what, where, wrong in (("ink on white paper", calm & (gray == 0), page),
                               ("paper under black", calm & (gray == 255), ~page)):
        if (where & wrong).any():
            failures.append(f"{label}: {(where & wrong).sum()} pixels of {what}")
    for value in np.unique(gray[calm]):
        region = calm & (gray == value)
        if region.sum() < 20000:
            continue
        ours, theirs = page[region].mean(), want[region].mean()
        if abs(ours - theirs) > 0.02:
            failures.append(f"{label}: gray {value}: ink share {ours:.3f}, the screen gives {theirs:.3f}")


def main():
    args = [a for a in sys.argv[1:] if a != "--strict"]
    strict = "--strict" in sys.argv[1:]
    host, library, module, screen_set = (os.path.abspath(a) for a in args)
    thresholds = screen(screen_set)
    failures = []
    work = tempfile.mkdtemp(prefix="tovrel_e2e_")
    try:
        env = dict(os.environ, TMPDIR=work)
        prn = printer(work, module)
        for name, xps in (("fixture", pack_fixture(work)), ("ghostscript", ghostscript_document(work)),
                          ("text", text_document(work))):
            pages = job_pages(host, library, prn, xps, os.path.join(work, name + "_job"), env)
            bands = band_pages(host, library, prn, xps, os.path.join(work, name + "_bands"), env)
            if name == "text" and bands:
                rgb = bands[0].astype(np.int64)
                ink = float((255 - (rgb[:, :, 0] * 30 + rgb[:, :, 1] * 59 + rgb[:, :, 2] * 11 + 50) // 100).sum())
                ref = mutool_ink(xps)
                print(f"text: band ink / mutool's {ink / ref:.4f}")
                if abs(ink / ref - 1) > 0.05:
                    failures.append(f"text: band ink {ink:.0f}, mutool's {ref:.0f}")
            if len(pages) != len(bands):
                failures.append(f"{name}: {len(pages)} pages in the job, {len(bands)} sides of bands")
            for i, (page, rgb) in enumerate(zip(pages, bands)):
                compare(f"{name} page {i + 1}", page, rgb, thresholds, name == "fixture" and i == 0, strict, failures)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    print("print e2e:", "ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
