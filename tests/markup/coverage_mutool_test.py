#!/usr/bin/python3
"""Fills generated geometries at 300 dpi through the band loop and compares them with mutool draw of a
one-page XPS holding the same shapes as Paths. mutool's -A 0 fill samples about half a pixel right of
and below the pixel centre, so its page content is shifted by 48 / dpi page units. Every differing
pixel must lie within one pixel of an edge in both images."""
import math
import os
import random
import subprocess
import sys
import tempfile
import zipfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pnm  # noqa: E402

DPI = 300


def xps(path, w, h, body):
    ns = 'http://schemas.microsoft.com/xps/2005/06'
    parts = {
        '[Content_Types].xml':
            '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
            'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
            'relationships+xml"/><Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-'
            'fixeddocumentsequence+xml"/><Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-'
            'fixeddocument+xml"/><Default Extension="fpage" ContentType="application/vnd.ms-package.xps-'
            'fixedpage+xml"/></Types>',
        '_rels/.rels':
            '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/'
            'package/2006/relationships"><Relationship Target="/FixedDocumentSequence.fdseq" Id="R0" '
            'Type="http://schemas.microsoft.com/xps/2005/06/fixedrepresentation"/></Relationships>',
        'FixedDocumentSequence.fdseq':
            '<FixedDocumentSequence xmlns="%s"><DocumentReference Source="/Documents/1/FixedDocument.fdoc"/>'
            '</FixedDocumentSequence>' % ns,
        'Documents/1/FixedDocument.fdoc':
            '<FixedDocument xmlns="%s"><PageContent Source="/Documents/1/Pages/1.fpage"/></FixedDocument>' % ns,
        'Documents/1/Pages/1.fpage':
            '<FixedPage xmlns="%s" Width="%g" Height="%g" xml:lang="en-US">%s</FixedPage>' % (ns, w, h, body),
    }
    with zipfile.ZipFile(path, 'w') as z:
        for name, text in parts.items():
            z.writestr(name, text)


read_pbm = pnm.read_pbm


def edges(img, reach=1):
    """Pixels within `reach` pixels (8-connected) of a pixel of the other value."""
    p = np.pad(img, reach, mode='edge')
    e = np.zeros_like(img)
    h, w = img.shape
    for dy in range(-reach, reach + 1):
        for dx in range(-reach, reach + 1):
            e |= p[reach + dy:reach + dy + h, reach + dx:reach + dx + w] != img
    return e


def n(v):
    return '%.3f' % v


def poly(points):
    return 'M ' + ' L '.join('%s,%s' % (n(x), n(y)) for x, y in points) + ' Z'


def star(cx, cy, r, k, step, rot=0.0):
    pts = []
    for i in range(k):
        a = rot + 2 * math.pi * (i * step % k) / k
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return poly(pts)


def cases():
    rnd = random.Random(7)
    out = []
    # Polygons and stars under both rules.
    # Polygons: star-shaped around a centre, so no spike is thinner than a few pixels.
    def polygon(cx, cy, r):
        angles = sorted(rnd.uniform(0, 2 * math.pi) for _ in range(9))
        return poly([(cx + r * rnd.uniform(0.55, 1) * math.cos(a), cy + r * rnd.uniform(0.55, 1) * math.sin(a))
                     for a in angles])
    out.append(('polygons', [dict(fill=polygon(70, 70, 60)), dict(fill='F1 ' + polygon(170, 90, 70)),
                             dict(fill=polygon(110, 180, 60))]))
    out.append(('stars', [dict(fill=star(60, 60, 50, 7, 3)), dict(fill='F1 ' + star(170, 60, 50, 7, 3, 0.3)),
                          dict(fill=star(60, 160, 45, 5, 2)), dict(fill='F1 ' + star(170, 160, 45, 5, 2))]))
    # Cubic, quadratic and arc shapes.
    out.append(('curves', [
        dict(fill='M 10,100 C 10,10 120,10 120,100 S 230,190 230,100 Q 180,250 120,200 Q 60,150 10,100 Z'),
        dict(fill='F1 M 30,30 C 200,0 0,200 200,180 C 220,100 60,250 30,30 Z'),
        dict(fill='M 60,120 A 40,25 30 1 1 160,120 A 60,30 -20 0 1 60,120 Z'),
        dict(fill='M 20,200 a 30,30 0 1 0 60,0 a 30,30 0 1 0 -60,0 Z'),
    ]))
    # Rotated through a render transform, arcs included.
    c, s = math.cos(0.5), math.sin(0.5)
    out.append(('rotated', [dict(fill='M 0,0 L 80,0 A 40,20 15 0 1 80,60 C 40,90 20,40 0,60 Z',
                                 matrix=(c, s, -s, c, 120, 30)),
                            dict(fill='F1 ' + star(0, 0, 40, 9, 4), matrix=(1.5 * c, -s, s, 0.7 * c, 60, 170)),
                            # A sheared arc: the image ellipse of a general linear map, mirrored too.
                            dict(fill='M -30,0 A 30,15 20 1 1 30,0 A 30,30 0 0 0 -30,0 Z',
                                 matrix=(1.2, 0.4, 0.5, -0.9, 190, 200))]))
    # Radii too small for their end points, and zero radii.
    out.append(('small_radii', [dict(fill='M 20,50 A 5,3 0 0 1 200,60 L 200,120 A 1,1 40 1 0 20,110 Z'),
                                dict(fill='M 20,150 A 0,10 0 0 1 120,190 L 20,200 Z')]))
    # Huge arcs mostly off the page.
    out.append(('huge_arcs', [dict(fill='M -20000,120 A 20000,20000 0 0 1 20000,120 L 20000,400 L -20000,400 Z'),
                              dict(fill='M 100,-5000 A 5000,5100 0 1 1 101,-5000 Z')]))
    # Nested curved clips: a canvas clip around a path clip.
    out.append(('nested_clips', [
        dict(fill='M 0,0 L 240,0 240,240 0,240 Z', canvasclip='M 120,10 A 100,100 0 1 1 119.9,10 Z',
             pathclip='F1 ' + star(120, 120, 115, 5, 2)),
        dict(fill='M 10,10 C 300,10 -60,230 230,230 L 10,230 Z', canvasclip='M 30,30 Q 230,30 200,200 L 30,200 Z',
             pathclip='M 0,100 A 120,40 10 1 0 240,100 A 120,40 10 1 0 0,100 Z'),
    ]))
    return out


def tool_input(shapes, w, h, band_rows):
    lines = ['page %g %g %d %d' % (w, h, DPI, band_rows)]
    for sh in shapes:
        lines.append('fill ' + sh['fill'])
        if 'matrix' in sh:
            lines.append('matrix ' + ' '.join('%.9g' % v for v in sh['matrix']))
        if 'pathclip' in sh:
            lines.append('pathclip ' + sh['pathclip'])
        if 'canvasclip' in sh:
            lines.append('canvasclip ' + sh['canvasclip'])
        lines.append('end')
    return '\n'.join(lines) + '\n'


def page_body(shapes):
    s = 48.0 / DPI
    body = []
    for sh in shapes:
        path = '<Path Data="%s" Fill="#FF000000"' % sh['fill']
        if 'matrix' in sh:
            path += ' RenderTransform="%s"' % ','.join('%.9g' % v for v in sh['matrix'])
        if 'pathclip' in sh:
            path += ' Clip="%s"' % sh['pathclip']
        path += '/>'
        if 'canvasclip' in sh:
            path = '<Canvas Clip="%s">%s</Canvas>' % (sh['canvasclip'], path)
        body.append(path)
    return '<Canvas RenderTransform="1,0,0,1,%s,%s">%s</Canvas>' % (s, s, ''.join(body))


def main():
    tool = sys.argv[1]
    w, h = 250, 250
    failures = 0
    with tempfile.TemporaryDirectory(prefix='coverage_mutool_') as tmp:
        for name, shapes in cases():
            ours = os.path.join(tmp, name + '.pbm')
            banded = os.path.join(tmp, name + '_bands.pbm')
            for out, rows in ((ours, 0), (banded, 37)):
                r = subprocess.run([tool, 'fill', out], input=tool_input(shapes, w, h, rows).encode(),
                                   capture_output=True)
                if r.returncode != 0:
                    print(name, 'tool failed', r.stderr.decode())
                    failures += 1
            doc = os.path.join(tmp, name + '.xps')
            xps(doc, w, h, page_body(shapes))
            ref = os.path.join(tmp, name + '_mutool.pbm')
            subprocess.run(['mutool', 'draw', '-q', '-A', '0', '-c', 'mono', '-r', str(DPI), '-o', ref, doc],
                           check=True, capture_output=True)
            a, b, c = read_pbm(ours), read_pbm(ref), read_pbm(banded)
            if a.shape != b.shape:
                print(name, 'sizes differ', a.shape, b.shape)
                failures += 1
                continue
            if not np.array_equal(a, c):
                print(name, 'banded output differs from one band')
                failures += 1
            diff = a != b
            # Every differing pixel lies within one pixel of an edge in both images, except at tips and
            # cusps thinner than a pixel: there one renderer's last pixel may stand up to three pixels
            # beyond the other's, so those few (within one pixel of an edge of one image and three of
            # the other) are counted apart and bounded.
            away = diff & ~(edges(a) & edges(b))
            tips = away & (edges(a) | edges(b)) & edges(a, 3) & edges(b, 3)
            bad = away & ~tips
            print('%-14s set %7d mutool %7d differ %5d away from edges %d (tips %d)' %
                  (name, a.sum(), b.sum(), diff.sum(), bad.sum(), tips.sum()))
            if bad.any() or tips.sum() > 8 or a.sum() == 0:
                ys, xs = np.nonzero(bad)
                print('  first:', list(zip(xs[:5], ys[:5])))
                failures += 1
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
