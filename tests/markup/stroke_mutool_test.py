#!/usr/bin/python3
"""Strokes generated shapes at 300 dpi (outlines through the fill scan conversion, thin strokes through the
line walkers) and compares them with mutool draw of a one-page XPS holding the same Paths: caps, joins and
miter limits, dash arrays with offsets and dash caps, open and closed figures, unstroked segments, curves
and arcs, thicknesses from 0.25 to 40, rectangles and thin strokes. Every differing pixel must lie near an
edge in both images, a thick stroke's ink must be within 2 % of mutool's, and banded output must equal one
band bit for bit."""
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import coverage_mutool_test as cm  # noqa: E402
import pnm  # noqa: E402

DPI = 300
CAPS = ['Flat', 'Round', 'Square', 'Triangle']
JOINS = ['Miter', 'Bevel', 'Round']


def pen(thickness=6.0, miter=10.0, start=0, end=0, join=0, dashcap=0, offset=0.0, dashes=()):
    return dict(thickness=thickness, miter=miter, start=start, end=end, join=join, dashcap=dashcap, offset=offset,
                dashes=list(dashes))


def cases():
    out = []
    zig = 'M 20,60 L 60,20 L 100,60 L 140,25 L 180,60 L 220,30'
    # Caps x joins at miter limit 10.
    for c in range(4):
        shapes = []
        for j in range(3):
            y = 40 + 70 * j
            shapes.append(dict(data='M 25,%d L 70,%d L 110,%d L 150,%d L 200,%d' % (y + 30, y - 10, y + 25, y - 15, y + 10),
                               pen=pen(10, 10, c, c, j)))
        out.append(('caps_%s' % CAPS[c].lower(), shapes, True))
    # Miter limits 1, 2 and 10 on sharp and blunt corners, open and closed.
    for limit in (1, 2, 10):
        out.append(('miter_%d' % limit, [
            dict(data='M 20,200 L 60,40 L 100,200', pen=pen(12, limit)),
            dict(data='M 130,60 L 230,60 L 180,140 Z', pen=pen(10, limit)),
            dict(data='M 120,230 L 150,170 L 180,230 L 210,170 L 240,230', pen=pen(6, limit)),
        ], True))
    # Closed figures with each join; a figure whose middle segment is not stroked.
    out.append(('closed', [
        dict(data='M 30,30 L 110,40 L 100,110 L 40,100 Z', pen=pen(8, 10, 0, 0, 0)),
        dict(data='M 140,30 L 220,40 L 210,110 L 150,100 Z', pen=pen(8, 10, 0, 0, 1)),
        dict(data='M 30,140 L 110,150 L 100,220 L 40,210 Z', pen=pen(8, 10, 0, 0, 2)),
        dict(data='M 140,140 L 220,150 L 210,220 L 150,210 L 140,140', pen=pen(8, 10, 1, 1, 0)),
    ], True))
    out.append(('unstroked', [
        dict(data='M 20,40 L 120,40 L 160,80 L 230,40', unstroked=1, pen=pen(8, 10, 0, 0, 0)),
        dict(data='M 30,120 L 110,120 L 110,200 L 30,200 Z', unstroked=0, pen=pen(8, 10, 0, 0, 0)),
        dict(data='M 140,120 L 220,120 L 220,200 L 140,200 Z', unstroked=0, pen=pen(8, 10, 0, 0, 2)),
    ], True))
    # Curves and arcs: Bezier inner joins are round.
    out.append(('curves', [
        dict(data='M 20,100 C 20,10 120,10 120,100 S 220,190 220,100', pen=pen(10, 10, 1, 2, 0)),
        dict(data='M 30,200 Q 120,120 210,200', pen=pen(6, 10, 3, 3, 1)),
        dict(data='M 40,160 A 30,20 0 1 1 100,160', pen=pen(5, 10, 0, 0, 0)),
        dict(data='M 150,150 a 30,30 0 1 0 60,0 a 30,30 0 1 0 -60,0 Z', pen=pen(4, 10, 0, 0, 2)),
    ], True))
    # Thicknesses 0.25 to 40.
    out.append(('thickness', [
        dict(data='M 20,75 L 230,90', pen=pen(2, 10, 1, 1)),
        dict(data='M 30,140 L 120,110 L 220,150', pen=pen(40, 10, 1, 1, 2)),
        dict(data='M 40,230 L 100,190 L 160,230', pen=pen(25, 2, 2, 2, 0)),
    ], False))
    # Hairlines below a pixel and up to two pixels stay thin strokes (FlattenThinStrokes from 0.32 to
    # 0.64 page units: one and two pixels at 300 dpi), drawn by the line walkers.
    out.append(('thin', [
        dict(data='M 20,30 L 230,45', pen=pen(0.25), thin=(0.32, 0.64)),
        dict(data='M 20,50 L 230,65 L 120,120', pen=pen(0.6), thin=(0.32, 0.64)),
        dict(data='M 30,140 L 120,140 L 120,200 L 30,200 Z', pen=pen(0.3), thin=(0.32, 0.64)),
        dict(data='M 150,140 L 160,230 M 170,230 L 230,140', pen=pen(0.5), thin=(0.32, 0.64)),
    ], False))
    # Axis-aligned rectangles and a rotated one.
    out.append(('rectangles', [
        dict(data='M 30.13,30.13 L 120.13,30.13 L 120.13,100.13 L 30.13,100.13 Z', pen=pen(14)),
        dict(data='M 150.13,30.13 L 220.13,30.13 L 220.13,100.13 L 150.13,100.13', pen=pen(14)),
        dict(data='M 0,0 L 60,0 L 60,40 L 0,40 Z', pen=pen(7, 10, 0, 0, 1), matrix=(0.8, 0.6, -0.6, 0.8, 80, 140)),
    ], True))
    # Dashes: offsets, dash caps, a zero-length dash with round caps, a dash offset beyond the pattern.
    out.append(('dashes', [
        dict(data='M 20,30.2 L 230,30.2', pen=pen(6, 10, 0, 0, 0, 0, 0, (3, 2))),
        dict(data='M 20,55.2 L 230,55.2', pen=pen(6, 10, 0, 0, 0, 1, 1.5, (3, 2))),
        dict(data='M 20,80.2 L 230,80.2', pen=pen(6, 10, 0, 0, 0, 2, 6.5, (3, 2))),
        dict(data='M 20,105.2 L 228,105.2', pen=pen(6, 10, 0, 0, 0, 1, 1, (0, 2))),
        dict(data='M 20,130.2 L 230,130.2', pen=pen(6, 10, 0, 0, 0, 3, 0, (2, 1, 0.5, 1))),
        dict(data='M 30,160 L 120,160 L 120,230 L 30,230 Z', pen=pen(6, 10, 0, 0, 0, 0, 0, (4, 2))),
        dict(data='M 150,160 C 250,160 150,240 230,240', pen=pen(5, 10, 1, 1, 2, 1, 0, (2, 1.5))),
    ], False))
    # Thick dashes, where the ink area can be compared (mutool's fill takes up to a pixel more at every
    # piece's edge, which thin pieces cannot absorb).
    out.append(('dashes_thick', [
        dict(data='M 20,40.2 L 230,40.2', pen=pen(16, 10, 0, 0, 0, 1, 0.3, (2, 1))),
        dict(data='M 30,90 L 220,90 L 125,230', pen=pen(14, 10, 0, 0, 0, 2, 1.5, (1, 2))),
    ], True))
    return out


def data_of(sh):
    # "unstroked": the index of the segment to leave unstroked (abbreviated syntax cannot say it).
    return sh['data']


def figure_markup(sh):
    """A PathGeometry element for shapes with an unstroked segment."""
    pts = []
    import re
    nums = [float(v) for v in re.findall(r'-?\d+(?:\.\d+)?', sh['data'])]
    for i in range(0, len(nums), 2):
        pts.append((nums[i], nums[i + 1]))
    closed = sh['data'].strip().endswith('Z')
    segs = []
    for i in range(1, len(pts)):
        stroked = 'false' if i - 1 == sh['unstroked'] else 'true'
        segs.append('<PolyLineSegment Points="%g,%g" IsStroked="%s"/>' % (pts[i][0], pts[i][1], stroked))
    return ('<Path.Data><PathGeometry><PathFigure StartPoint="%g,%g" IsClosed="%s">%s</PathFigure></PathGeometry>'
            '</Path.Data>' % (pts[0][0], pts[0][1], 'true' if closed else 'false', ''.join(segs)))


def tool_input(shapes, w, h, rows):
    lines = ['page %g %g %d %d' % (w, h, DPI, rows)]
    for sh in shapes:
        lines.append('stroke ' + sh['data'])
        if 'matrix' in sh:
            lines.append('matrix ' + ' '.join('%.9g' % v for v in sh['matrix']))
        p = sh['pen']
        lines.append('pen %g %g %d %d %d %d %g %s' % (p['thickness'], p['miter'], p['start'], p['end'], p['join'],
                                                       p['dashcap'], p['offset'],
                                                       ' '.join('%g' % d for d in p['dashes'])))
        if 'unstroked' in sh:
            lines.append('unstroked %d' % sh['unstroked'])
        if 'thin' in sh:
            lines.append('thin %g %g' % sh['thin'])
        lines.append('end')
    return '\n'.join(lines) + '\n'


def page_body(shapes):
    s = 48.0 / DPI
    body = []
    for sh in shapes:
        p = sh['pen']
        a = ' Stroke="#FF000000" StrokeThickness="%g"' % p['thickness']
        a += ' StrokeMiterLimit="%g"' % p['miter']
        a += ' StrokeStartLineCap="%s" StrokeEndLineCap="%s"' % (CAPS[p['start']], CAPS[p['end']])
        a += ' StrokeLineJoin="%s"' % JOINS[p['join']]
        if p['dashes']:
            a += ' StrokeDashCap="%s" StrokeDashOffset="%g" StrokeDashArray="%s"' % (
                CAPS[p['dashcap']], p['offset'], ' '.join('%g' % d for d in p['dashes']))
        if 'matrix' in sh:
            a += ' RenderTransform="%s"' % ','.join('%.9g' % v for v in sh['matrix'])
        if 'unstroked' in sh:
            body.append('<Path%s>%s</Path>' % (a, figure_markup(sh)))
        else:
            body.append('<Path Data="%s"%s/>' % (sh['data'], a))
    return '<Canvas RenderTransform="1,0,0,1,%s,%s">%s</Canvas>' % (s, s, ''.join(body))


def run_tool(tool, shapes, out, rows, w=250, h=250):
    r = subprocess.run([tool, 'draw', out], input=tool_input(shapes, w, h, rows).encode(), capture_output=True)
    if r.returncode != 0:
        print('tool failed', r.stderr.decode())
        return False
    return True


read_pgm = pnm.read_pgm


def page_cases():
    """Whole pages of Path elements through the stroke conversion and the band loop: strokes beside
    fills, under render transforms, clips and opacity (the wrapping canvas), dashed curves, and thin
    strokes kept for the line walkers."""
    pages = []
    pages.append(('page_strokes', 'outline', ''.join([
        '<Path Data="M 20,20 L 120,30 L 100,110 Z" Fill="#FF000000" Stroke="#FF000000" StrokeThickness="8"/>',
        '<Path Data="M 140,20 C 240,20 140,120 230,110" Stroke="#FF000000" StrokeThickness="6" '
        'StrokeStartLineCap="Round" StrokeEndLineCap="Triangle" StrokeLineJoin="Round"/>',
        '<Path Data="M 20,140 A 40,30 0 1 1 100,140" Stroke="#FF000000" StrokeThickness="5" '
        'StrokeDashArray="2 1.5" StrokeDashOffset="0.7" StrokeDashCap="Round"/>',
        '<Path Data="M 0,0 L 60,0 L 60,40 L 0,40 Z" RenderTransform="0.8,0.6,-0.6,0.8,170,140" '
        'Fill="#FF000000" Stroke="#FF000000" StrokeThickness="7" StrokeLineJoin="Bevel"/>',
        '<Path Data="M 20,200 L 230,200 L 230,240 L 20,240 Z" Clip="M 0,190 L 150,190 L 150,250 L 0,250 Z" '
        'Fill="#FF000000" Stroke="#FF000000" StrokeThickness="10" StrokeMiterLimit="1"/>',
        '<Canvas RenderTransform="1.5,0,0,1.5,100,100"><Path Data="M 0,80 L 30,60 L 60,80" Stroke="#FF000000" '
        'StrokeThickness="3" StrokeLineJoin="Miter"/></Canvas>',
    ])))
    pages.append(('page_thin', 'thin', ''.join([
        '<Path Data="M 20,20 L 230,40 L 120,120 Z" Stroke="#FF000000" StrokeThickness="0.3"/>',
        '<Path Data="M 20,150 L 230,150 M 20,160 L 230,175" Stroke="#FF000000" StrokeThickness="0.6"/>',
        '<Path Data="M 20,200 C 100,150 150,250 230,200" Fill="#FF000000" Stroke="#FF000000" StrokeThickness="0.5"/>',
        '<Path Data="M 30,60 L 200,60" Stroke="#FF000000" StrokeThickness="4" StrokeStartLineCap="Round" '
        'StrokeEndLineCap="Round"/>',
    ])))
    return pages


def compare(name, a, b, c, area):
    """The edge, tip and ink rules; prints one line; true when they hold."""
    if a.shape != b.shape:
        print(name, 'sizes differ', a.shape, b.shape)
        return False
    ok = True
    if c is not None and not np.array_equal(a, c):
        print(name, 'banded output differs from one band')
        ok = False
    diff = a != b
    # As for fills: differing pixels lie within one pixel of an edge in both images, except a few at
    # sharp tips and inner corners thinner than a pixel, within five pixels of both.
    away = diff & ~(cm.edges(a) & cm.edges(b))
    tips = away & cm.edges(a, 5) & cm.edges(b, 5)
    bad = away & ~tips
    ratio = a.sum() / max(1, b.sum())
    print('%-14s set %7d mutool %7d ratio %.4f differ %5d away from edges %d (tips %d)' %
          (name, a.sum(), b.sum(), ratio, diff.sum(), bad.sum(), tips.sum()))
    if bad.any() or tips.sum() > 8 or a.sum() == 0 or (area and abs(ratio - 1) > 0.02):
        ys, xs = np.nonzero(bad)
        print('  first:', list(zip(xs[:5], ys[:5])))
        ok = False
    return ok


def main():
    tool = sys.argv[1]
    keep = os.environ.get('STROKE_KEEP')
    w, h = 250, 250
    failures = 0
    with tempfile.TemporaryDirectory(prefix='stroke_mutool_') as tmp:
        if keep:
            tmp = keep
        for name, shapes, area in cases():
            ours = os.path.join(tmp, name + '.pbm')
            banded = os.path.join(tmp, name + '_bands.pbm')
            if not run_tool(tool, shapes, ours, 0) or not run_tool(tool, shapes, banded, 37):
                failures += 1
                continue
            doc = os.path.join(tmp, name + '.xps')
            cm.xps(doc, w, h, page_body(shapes))
            ref = os.path.join(tmp, name + '_mutool.pbm')
            subprocess.run(['mutool', 'draw', '-q', '-A', '0', '-c', 'mono', '-r', str(DPI), '-o', ref, doc],
                           check=True, capture_output=True)
            a, b, c = cm.read_pbm(ours), cm.read_pbm(ref), cm.read_pbm(banded)
            if not compare(name, a, b, c, area):
                failures += 1
        for name, mode, body in page_cases():
            doc = os.path.join(tmp, name + '.xps')
            s = 48.0 / DPI
            cm.xps(doc, w, h, '<Canvas RenderTransform="1,0,0,1,%s,%s">%s</Canvas>' % (s, s, body))
            page = ('<FixedPage xmlns="http://schemas.microsoft.com/xps/2005/06" Width="%d" Height="%d" xml:lang="en">'
                    '%s</FixedPage>'
                    % (w, h, body))
            outs = []
            for rows in (0, 37):
                out = os.path.join(tmp, '%s_%d.pbm' % (name, rows))
                r = subprocess.run([tool, 'page', out, str(DPI), str(rows), mode], input=page.encode(),
                                   capture_output=True)
                if r.returncode != 0:
                    print(name, 'tool failed', r.stderr.decode())
                outs.append(out)
            if mode == 'thin':
                # mutool's unsmoothed fill drops most pixels of lines below a pixel wide: thin strokes
                # are compared with its smoothed drawing, a pixel counting as ink from a quarter covered.
                ref = os.path.join(tmp, name + '_mutool.pgm')
                subprocess.run(['mutool', 'draw', '-q', '-A', '8', '-c', 'gray', '-r', str(DPI), '-o', ref, doc],
                               check=True, capture_output=True)
                b = read_pgm(ref) < 192
            else:
                ref = os.path.join(tmp, name + '_mutool.pbm')
                subprocess.run(['mutool', 'draw', '-q', '-A', '0', '-c', 'mono', '-r', str(DPI), '-o', ref, doc],
                               check=True, capture_output=True)
                b = cm.read_pbm(ref)
            try:
                a, c = cm.read_pbm(outs[0]), cm.read_pbm(outs[1])
            except (OSError, IndexError):
                failures += 1
                continue
            if not compare(name, a, b, c, False):
                failures += 1
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
