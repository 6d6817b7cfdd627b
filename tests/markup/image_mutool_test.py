#!/usr/bin/python3
"""Image brushes through the page tool against mutool draw.

usage: image_mutool_test.py PAGE_TOOL

XPS pages written here (python zipfile) paint PNG and JPEG images (smooth, made with numpy and Pillow)
through ImageBrush fills: placed, scaled, rotated, sheared and mirrored, with a Viewbox reaching past the
image, at half opacity, two-level alpha, and tiled in every TileMode. Each page is drawn by the page tool in
bands of 1, 7 and 64 rows and in one band (all must agree bit for bit) and compared with mutool draw by the
rules of page_mutool_test.py; each is also written back and drawn again.
"""
import io
import os
import sys
import tempfile
import zipfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_mutool_test as pm  # noqa: E402

CONTENT_TYPES = """<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
  <Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>
  <Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>
  <Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>
  <Default Extension="png" ContentType="image/png"/>
  <Default Extension="jpg" ContentType="image/jpeg"/>
</Types>"""
ROOT_RELS = """<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Target="/FixedDocumentSequence.fdseq" Id="R0" Type="http://schemas.microsoft.com/xps/2005/06/fixedrepresentation"/>
</Relationships>"""
SEQ = """<FixedDocumentSequence xmlns="http://schemas.microsoft.com/xps/2005/06">
  <DocumentReference Source="/Documents/1/FixedDocument.fdoc"/>
</FixedDocumentSequence>"""
DOC = """<FixedDocument xmlns="http://schemas.microsoft.com/xps/2005/06">
  <PageContent Source="/Documents/1/Pages/1.fpage"/>
</FixedDocument>"""
RES = "http://schemas.microsoft.com/xps/2005/06/required-resource"


def smooth(w, h, seed, alpha=False):
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    r = 128 + 100 * np.sin(x / w * 3.1 + seed)
    g = 128 + 100 * np.cos(y / h * 2.3 + seed)
    b = 128 + 90 * np.sin((x + y) / (w + h) * 4.0 + seed)
    rgb = np.dstack([r, g, b]).clip(0, 255).astype(np.uint8)
    if alpha:
        a = np.where((x - w / 2) ** 2 + (y - h / 2) ** 2 < (min(w, h) / 2.2) ** 2, 255, 0).astype(np.uint8)
        return Image.fromarray(np.dstack([rgb, a]), 'RGBA')
    return Image.fromarray(rgb, 'RGB')


def encoded(img, fmt):
    out = io.BytesIO()
    img.save(out, fmt, quality=95) if fmt == 'JPEG' else img.save(out, fmt)
    return out.getvalue()


IMAGES = {
    'a.png': lambda: encoded(smooth(64, 48, 0.3), 'PNG'),
    'b.jpg': lambda: encoded(smooth(80, 60, 1.7), 'JPEG'),
    'c.png': lambda: encoded(smooth(40, 40, 2.9, alpha=True), 'PNG'),
    't.png': lambda: encoded(smooth(16, 12, 0.9), 'PNG'),
}


def brush(src, viewbox, viewport, extra=''):
    return ('<ImageBrush ImageSource="/Resources/%s" Viewbox="%s" ViewboxUnits="Absolute" Viewport="%s" '
            'ViewportUnits="Absolute" %s/>' % (src, viewbox, viewport, extra))


def path(data, b):
    return '<Path Data="%s"><Path.Fill>%s</Path.Fill></Path>' % (data, b)


PAGES = {
    'images_placed': [
        path('M 10,10 L 138,10 138,106 10,106 Z', brush('a.png', '0,0,64,48', '10,10,128,96')),
        path('M 160,10 L 360,10 360,160 160,160 Z', brush('b.jpg', '0,0,80,60', '160,10,200,150')),
        # A triangle through the image, and a Viewbox reaching past the image's right and bottom edges.
        path('M 20,130 L 140,130 80,230 Z', brush('a.png', '0,0,64,48', '20,130,120,100')),
        path('M 180,180 L 370,180 370,370 180,370 Z', brush('b.jpg', '40,30,80,60', '180,180,190,190')),
        path('M 20,250 L 150,250 150,370 20,370 Z', brush('c.png', '0,0,40,40', '20,250,130,120')),
    ],
    'images_turned': [
        path('M 20,20 L 180,20 180,180 20,180 Z',
             brush('a.png', '0,0,64,48', '0,0,120,90', 'Transform="0.8,0.6,-0.6,0.8,70,30"')),
        path('M 200,20 L 370,20 370,180 200,180 Z',
             brush('b.jpg', '0,0,80,60', '0,0,100,140', 'Transform="0,1,-1,0,340,30"')),
        path('M 20,200 L 180,200 180,370 20,370 Z',
             brush('a.png', '0,0,64,48', '0,0,150,150', 'Transform="-1,0,0,1,175,210"')),
        path('M 200,200 L 370,200 370,370 200,370 Z',
             brush('b.jpg', '0,0,80,60', '0,0,120,110', 'Transform="1,0,0.4,1,205,215"')),
    ],
    # Tiles of whole device pixels at 150 dpi: mutool leaves seams between tiles of fractional size.
    'images_tiled': [
        path('M 10,10 L 180,10 180,180 10,180 Z', brush('t.png', '0,0,16,12', '10.24,10.24,48,32', 'TileMode="Tile"')),
        path('M 200,10 L 370,10 370,180 200,180 Z',
             brush('t.png', '0,0,16,12', '200.96,10.24,48,32', 'TileMode="FlipX"')),
        path('M 10,200 L 180,200 180,370 10,370 Z',
             brush('t.png', '0,0,16,12', '10.24,200.96,48,32', 'TileMode="FlipY"')),
        path('M 200,200 L 370,200 370,370 200,370 Z',
             brush('a.png', '0,0,64,48', '200.96,200.96,64,48', 'TileMode="FlipXY"')),
    ],
    'images_opacity': [
        '<Path Data="M 0,100 L 384,100 384,200 0,200 Z" Fill="#406080"/>',
        path('M 20,20 L 180,20 180,300 20,300 Z', brush('a.png', '0,0,64,48', '20,20,160,280', 'Opacity="0.5"')),
        '<Canvas Opacity="0.6">' + path('M 200,20 L 370,20 370,300 200,300 Z',
                                        brush('b.jpg', '0,0,80,60', '200,20,170,280')) + '</Canvas>',
    ],
}


# Drawn band by band against the whole page only: mutool leaves seams along rotated and sheared tiles.
BANDS_ONLY = {
    'images_tiled_turned': [
        path('M 10,10 L 370,10 370,180 10,180 Z',
             brush('a.png', '0,0,64,48', '0,0,64,48', 'TileMode="FlipXY" Transform="0.96,0.28,-0.28,0.96,20,10"')),
        path('M 10,200 L 370,200 370,370 10,370 Z',
             brush('t.png', '0,0,16,12', '0,0,30,20', 'TileMode="Tile" Transform="1,0,0.5,1,15,205"')),
    ],
}


def package(dst, items):
    used = sorted({name for name in IMAGES if any(name in it for it in items)})
    page = ('<FixedPage xmlns="http://schemas.microsoft.com/xps/2005/06" Width="384" Height="384" xml:lang="en-US">\n'
            + '\n'.join(items) + '\n</FixedPage>')
    rels = ('<?xml version="1.0" encoding="UTF-8"?>\n<Relationships '
            'xmlns="http://schemas.openxmlformats.org/package/2006/relationships">\n' +
            ''.join('  <Relationship Target="/Resources/%s" Id="I%d" Type="%s"/>\n' % (n, i, RES)
                    for i, n in enumerate(used)) + '</Relationships>')
    with zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('[Content_Types].xml', CONTENT_TYPES)
        z.writestr('_rels/.rels', ROOT_RELS)
        z.writestr('FixedDocumentSequence.fdseq', SEQ)
        z.writestr('Documents/1/FixedDocument.fdoc', DOC)
        z.writestr('Documents/1/Pages/1.fpage', page)
        z.writestr('Documents/1/Pages/_rels/1.fpage.rels', rels)
        for n in used:
            z.writestr('Resources/' + n, IMAGES[n]())


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix='image_mutool_') as tmp:
        for name, items in sorted(PAGES.items()):
            doc = os.path.join(tmp, name + '.xps')
            package(doc, items)
            pm.check(tool, name, doc, tmp, failures)
        for name, items in sorted(BANDS_ONLY.items()):
            doc = os.path.join(tmp, name + '.xps')
            package(doc, items)
            r = pm.run([tool, 'draw', doc, '1', str(pm.DPI), os.path.join(tmp, name + '.pgm')] + pm.BANDS)
            print('%-20s bands %s' % (name, 'agree' if r.returncode == 0 else 'differ'))
            if r.returncode:
                print(r.stderr.decode(errors='replace')[-2000:])
                failures.append(name)
    if failures:
        print('failed:', ' '.join(failures))
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
