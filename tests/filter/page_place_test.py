#!/usr/bin/python3
"""Pages fitted into rectangles and merged onto one sheet (page_place: contentsTransform with the media
scaled, then contentsMerge), against the placement formulas evaluated here.

Each source page is colour-coded: its whole media filled with its own colour, a black square in its
top-left corner showing which way it was turned. The sheet is drawn by `mutool draw -r 96 -A 0` (one
pixel per unit) and, for every page placed:
- the rectangle page_place reports equals the formulas (within 1/1000 unit);
- the bounding box of the page's colour in the drawing equals that rectangle within 1 pixel;
- the black square's centre lies where the page's matrix (turn, scale, move) takes the square's centre,
  within 1.5 pixels, so turns by 90, 180 and 270 degrees and by 30 degrees go the right way.
Cases: four pages of different sizes and shapes into the four quarters of a sheet, turned 0, 90, 180
and 270 degrees (the four-page merge), loaded whole and, as the layout stages load them, with
placeholders expanded when the sheet is loaded; one page into an off-centre wide rectangle; one turned 30 degrees.

    page_place_test.py PAGE_PLACE
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "markup"))
import pnm  # noqa: E402

PAGES = [  # width, height, colour
    (816, 1056, (220, 40, 40)),
    (1056, 816, (40, 160, 60)),
    (400, 300, (40, 80, 220)),
    (300, 500, (230, 180, 20)),
]
MARK = 0.125  # the corner square's side, a share of the page's smaller side

XPS = "http://schemas.microsoft.com/xps/2005/06"
RELS = "http://schemas.openxmlformats.org/package/2006/relationships"


def write_source(path):
    ct = ('<?xml version="1.0" encoding="utf-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
          'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
          'relationships+xml"/><Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixed'
          'documentsequence+xml"/><Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixed'
          'document+xml"/><Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>'
          '</Types>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", ct)
        z.writestr("_rels/.rels", '<Relationships xmlns="%s"><Relationship Id="R0" Type="http://schemas.microsoft.com/'
                   'xps/2005/06/fixedrepresentation" Target="/FixedDocumentSequence.fdseq"/></Relationships>' % RELS)
        z.writestr("FixedDocumentSequence.fdseq", '<FixedDocumentSequence xmlns="%s"><DocumentReference '
                   'Source="/Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>' % XPS)
        z.writestr("Documents/1/FixedDocument.fdoc", '<FixedDocument xmlns="%s">%s</FixedDocument>' %
                   (XPS, "".join('<PageContent Source="Pages/%d.fpage"/>' % (i + 1) for i in range(len(PAGES)))))
        for i, (w, h, (r, g, b)) in enumerate(PAGES):
            m = MARK * min(w, h)
            z.writestr("Documents/1/Pages/%d.fpage" % (i + 1),
                       '<FixedPage xmlns="%s" Width="%d" Height="%d" xml:lang="en-US">'
                       '<Path Data="M 0,0 L %d,0 %d,%d 0,%d Z" Fill="#FF%02X%02X%02X"/>'
                       '<Path Data="M 0,0 L %g,0 %g,%g 0,%g Z" Fill="#FF000000"/></FixedPage>' %
                       (XPS, w, h, w, w, h, h, r, g, b, m, m, m, m))


def placement(w, h, angle, target):
    """The placed rectangle and the page's matrix as (a, b, c, d, e, f), row vectors: x' = a x + c y + e."""
    t = math.radians(angle)
    cos, sin = math.cos(t), math.sin(t)
    if angle:
        corners = [(x * cos - y * sin, x * sin + y * cos) for x, y in ((0, 0), (w, 0), (w, h), (0, h))]
        sx, sy = min(p[0] for p in corners), min(p[1] for p in corners)
        sw, sh = max(p[0] for p in corners) - sx, max(p[1] for p in corners) - sy
    else:
        cos, sin, sx, sy, sw, sh = 1.0, 0.0, 0.0, 0.0, w, h
    left, top, right, bottom = target
    tw, th = right - left, bottom - top
    u = min(th / sh, tw / sw)
    pl, pt = (tw - sw * u) * 0.5 + left, (th - sh * u) * 0.5 + top
    return (pl, pt, pl + sw * u, pt + sh * u), (cos * u, sin * u, -sin * u, cos * u, pl - sx * u, pt - sy * u)


def check_case(tool, work, name, sheet, places, failures, deferred=False):
    src = os.path.join(work, "source.xps")
    out = os.path.join(work, name + ".xps")
    args = [tool] + (["--deferred"] if deferred else []) + [src, out, str(sheet[0]), str(sheet[1])]
    args += ["%g,%g,%g,%g,%g" % ((angle,) + tuple(target)) for _, angle, target in places]
    r = subprocess.run(args, capture_output=True, text=True, timeout=120)
    if r.returncode:
        failures.append("%s: page_place exit %d: %s" % (name, r.returncode, r.stderr))
        return
    reported = [tuple(float(v) for v in line.split()[1:]) for line in r.stdout.splitlines() if line.startswith("placed")]
    ppm = os.path.join(work, name + ".ppm")
    d = subprocess.run(["mutool", "draw", "-q", "-A", "0", "-r", "96", "-c", "rgb", "-o", ppm, out, "1"],
                       capture_output=True)
    if d.returncode:
        failures.append("%s: mutool: %s" % (name, d.stderr.decode(errors="replace")))
        return
    img = pnm.read_ppm(ppm).astype(np.int32)
    for k, (page, angle, target) in enumerate(places):
        w, h, colour = PAGES[page]
        rect, (a, b, c, dd, e, f) = placement(w, h, angle, target)
        label = "%s: page %d turned %g into %s" % (name, page + 1, angle, target)
        if k >= len(reported) or max(abs(x - y) for x, y in zip(reported[k], rect)) > 1e-3:
            failures.append("%s: placed %s, the formulas give %s" % (label, reported[k:k + 1], rect))
            continue
        mine = (np.abs(img - np.array(colour)).max(axis=2) <= 2)
        # The black square belongs to the page too; only pixels inside the placed rectangle count.
        x0, y0, x1, y1 = (int(math.floor(rect[0])), int(math.floor(rect[1])), int(math.ceil(rect[2])),
                          int(math.ceil(rect[3])))
        black = np.zeros(mine.shape, bool)
        black[y0:y1, x0:x1] = img[y0:y1, x0:x1].max(axis=2) <= 2
        ys, xs = np.nonzero(mine | black)
        if not len(xs):
            failures.append("%s: nothing of its colour drawn" % label)
            continue
        box = (xs.min(), ys.min(), xs.max() + 1, ys.max() + 1)
        if max(abs(p - q) for p, q in zip(box, rect)) > 1:
            failures.append("%s: drawn over %s, placed at %s" % (label, box, tuple(round(v, 2) for v in rect)))
        m = MARK * min(w, h) / 2
        want = (a * m + c * m + e, b * m + dd * m + f)
        by, bx = np.nonzero(black)
        got = (bx.mean() + 0.5, by.mean() + 0.5) if len(bx) else (float("nan"),) * 2
        if not (math.hypot(got[0] - want[0], got[1] - want[1]) <= 1.5):
            failures.append("%s: corner square at %.1f,%.1f, expected %.1f,%.1f" % (label, got[0], got[1], want[0], want[1]))
        print("%-9s page %d angle %3g placed %-32s drawn %s" %
              (name, page + 1, angle, "(%.1f, %.1f, %.1f, %.1f)" % rect, tuple(int(v) for v in box)))


def main():
    tool = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="tovrel_place_")
    failures = []
    try:
        write_source(os.path.join(work, "source.xps"))
        quarters = [(0, 0, (0, 0, 800, 600)), (1, 90, (800, 0, 1600, 600)), (2, 180, (0, 600, 800, 1200)),
                    (3, 270, (800, 600, 1600, 1200))]
        check_case(tool, work, "merge4", (1600, 1200), quarters, failures)
        check_case(tool, work, "deferred4", (1600, 1200), quarters, failures, deferred=True)
        check_case(tool, work, "offcentre", (1200, 900), [(0, 0, (150, 300, 1150, 700))], failures)
        check_case(tool, work, "turned30", (1000, 1000), [(0, 30, (100, 100, 900, 900))], failures)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("\n".join(failures))
        return 1
    print("every page placed as the formulas say")
    return 0


if __name__ == "__main__":
    sys.exit(main())
