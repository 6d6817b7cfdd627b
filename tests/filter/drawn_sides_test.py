#!/usr/bin/python3
"""Sides drawn through the consumer against mutool draw.

usage: drawn_sides_test.py CONSUMER_TOOL

Solid-fill pages (Ghostscript's xpswrite output of PostScript made here, and a package generated here)
and a page of glyph runs (DejaVu Sans embedded plain, Liberation Serif obfuscated; printed through the
font engine's rip and through the system text path) go through the page loader, the page sink and the consumer into the recording output module at 24-bit
blue-green-red. The bands of its call log, put together with numpy, are compared with
`mutool draw -A 0 -c rgb` at the same resolution, the content moved by half a pixel (mutool samples
about half a pixel right of and below the pixel centre): the mean absolute difference must stay within
2 %, and no region of more than 17 pixels may be present in one image and missing in the other (a pixel
counts when no pixel of the other image within one pixel of it is within 64 levels in every channel;
counted pixels group 8-connected). Drawn in bands of 16 KiB, the same sides come out bit for bit.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile

import numpy as np
from scipy import ndimage

DPI = 100
MAX_MEAN = 0.02
MAX_REGION = 17

PS_FILLS = r"""%!PS
<< /PageSize [400 300] >> setpagedevice
0.8 setgray 0 0 400 300 rectfill
1 0 0 setrgbcolor 20 20 120 80 rectfill
0 0.6 0 setrgbcolor 160 40 moveto 300 60 lineto 220 200 lineto closepath fill
0 0 1 setrgbcolor 30 150 80 120 rectfill
0.3 setgray 250 220 120 50 rectfill
1 1 0 setrgbcolor newpath 320 120 moveto 390 130 lineto 360 190 lineto 310 170 lineto closepath fill
showpage
0 0.5 1 setrgbcolor 40 40 320 220 rectfill
1 setgray 100 100 200 100 rectfill
showpage
"""

XPS_NS = 'http://schemas.microsoft.com/xps/2005/06'


def generated(path):
    """A package of one portrait page of solid-colour Paths, some inside canvases with render transforms."""
    page = ('<FixedPage xmlns="%s" Width="360" Height="480" xml:lang="en">'
            '<Path Data="M 0,0 L 480,0 480,360 0,360 Z" Fill="#FFF0F0F0"/>'
            '<Canvas RenderTransform="1,0,0,1,20,30">'
            '<Path Data="M 10,10 L 200,10 200,120 10,120 Z" Fill="#FF2050A0"/>'
            '<Path Data="M 220,20 L 400,60 300,200 Z" Fill="#FFC03010"/>'
            '</Canvas>'
            '<Canvas RenderTransform="0.5,0,0,0.5,60,200">'
            '<Path Data="M 0,0 L 480,0 480,260 0,260 Z" Fill="#FF000000"/></Canvas>'
            '<Path Data="M 330,220 L 460,220 400,340 Z" Fill="#FF80C040"/>'
            '</FixedPage>') % XPS_NS
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('[Content_Types].xml',
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
                   '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
                   '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/></Types>')
        z.writestr('_rels/.rels',
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="R0" Type="http://schemas.microsoft.com/xps/2005/06/fixedrepresentation"'
                   ' Target="/seq.fdseq"/></Relationships>')
        z.writestr('seq.fdseq', '<FixedDocumentSequence xmlns="%s"><DocumentReference Source="/doc.fdoc"/>'
                                '</FixedDocumentSequence>' % XPS_NS)
        z.writestr('doc.fdoc', '<FixedDocument xmlns="%s"><PageContent Source="/1.fpage"/></FixedDocument>' % XPS_NS)
        z.writestr('1.fpage', page)


OBF_GUID = '5C0FFEE0-1234-4567-89AB-CDEF01234567'


def text_package(path):
    """One page of glyph runs in two embedded fonts, one of them obfuscated."""
    digits = OBF_GUID.replace('-', '')
    key = bytes(int(digits[2 * i:2 * i + 2], 16) for i in range(16))
    with open('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 'rb') as f:
        sans = f.read()
    with open('/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf', 'rb') as f:
        serif = f.read()
    serif = bytes(b ^ key[15 - (i % 16)] for i, b in enumerate(serif[:32])) + serif[32:]
    obf = '/fonts/%s.odttf' % OBF_GUID

    def run_of(font, em, x, y, text, extra=''):
        return ('<Glyphs FontUri="%s" FontRenderingEmSize="%g" OriginX="%g" OriginY="%g" UnicodeString="%s" %s/>' %
                (font, em, x, y, text, extra))
    page = ('<FixedPage xmlns="%s" Width="480" Height="360" xml:lang="en">' % XPS_NS +
            run_of('/fonts/sans.ttf', 13.33, 20, 30, 'DejaVu Sans at ten points, the quick brown fox', 'Fill="#FF000000"') +
            run_of(obf, 18.67, 20, 60, 'Liberation Serif, obfuscated, fourteen', 'Fill="#FF202080"') +
            run_of('/fonts/sans.ttf', 53.33, 20, 130, 'Large 40', 'Fill="#FFC02020"') +
            run_of(obf, 24, 0, 0, 'Turned run', 'Fill="#FF000000" RenderTransform="0.866,-0.5,0.5,0.866,60,300"') +
            run_of('/fonts/sans.ttf', 20, 250, 330, 'Bold italic', 'Fill="#FF006000" StyleSimulations="BoldItalicSimulation"') +
            '</FixedPage>')
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('[Content_Types].xml',
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
                   '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
                   '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>'
                   '<Default Extension="ttf" ContentType="application/vnd.ms-opentype"/>'
                   '<Default Extension="odttf" ContentType="application/vnd.ms-package.obfuscated-opentype"/></Types>')
        z.writestr('_rels/.rels',
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="R0" Type="http://schemas.microsoft.com/xps/2005/06/fixedrepresentation"'
                   ' Target="/seq.fdseq"/></Relationships>')
        z.writestr('seq.fdseq', '<FixedDocumentSequence xmlns="%s"><DocumentReference Source="/doc.fdoc"/>'
                                '</FixedDocumentSequence>' % XPS_NS)
        z.writestr('doc.fdoc', '<FixedDocument xmlns="%s"><PageContent Source="/1.fpage"/></FixedDocument>' % XPS_NS)
        z.writestr('1.fpage', page)
        z.writestr('_rels/1.fpage.rels',
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="F0" Type="http://schemas.microsoft.com/xps/2005/06/required-resource"'
                   ' Target="/fonts/sans.ttf"/><Relationship Id="F1" Type="http://schemas.microsoft.com/xps/2005/06/'
                   'required-resource" Target="%s"/></Relationships>' % obf)
        z.writestr('fonts/sans.ttf', sans)
        z.writestr(obf.lstrip('/'), serif)


def run(cmd, env=None):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)


def sides(log):
    """The sides of the call log, each a list of bands (x, y, rows as an H x W x 3 array, RGB)."""
    with open(log, 'rb') as f:
        data = f.read()
    assert data[:6] == b'VYOLOG', 'not a module log'
    at, out = 10, []
    while at < len(data):
        slot, count = struct.unpack_from('<II', data, at)
        at += 8
        items = []
        for _ in range(count):
            tag, n = data[at], struct.unpack_from('<I', data, at + 1)[0]
            items.append((chr(tag), data[at + 5:at + 5 + n]))
            at += 5 + n
        if slot in (9, 29):
            out.append([])
        elif slot == 1 and out:
            rec = items[0][1]
            x, y = struct.unpack_from('<ii', rec, 4)
            bits = rec[24 + 4]
            w, h = struct.unpack_from('<II', rec, 24 + 12)
            assert bits == 24, 'band of %d bits' % bits
            rows = np.frombuffer(items[1][1], dtype=np.uint8).reshape(h, w, 3)[:, :, ::-1]
            out[-1].append((x, y, rows))
    return out


def assemble(bands, shape):
    """The side as the page shows it. The device feeds the short edge first: a landscape page is drawn
    turned (page x down the device, page y across it), so the side is turned back clockwise."""
    turned = shape[1] > shape[0]
    device = (shape[1], shape[0]) if turned else shape
    img = np.full(device + (3,), 255, dtype=np.int16)
    for x, y, rows in bands:
        h, w = rows.shape[:2]
        img[y:y + h, x:x + w] = rows
    return np.rot90(img, -1) if turned else img


def read_ppm(path):
    with open(path, 'rb') as f:
        data = f.read()
    m = re.match(rb'P6\s+(\d+)\s+(\d+)\s+(\d+)\s', data)
    w, h = int(m.group(1)), int(m.group(2))
    return np.frombuffer(data[m.end():m.end() + w * h * 3], dtype=np.uint8).reshape(h, w, 3).astype(np.int16)


def shifted(src, dst):
    s = 48.0 / DPI
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename.endswith('.fpage'):
                t = data.decode('utf-8')
                m = re.search(r'<FixedPage\b[^>]*?>', t)
                end = t.rfind('</FixedPage>')
                t = t[:m.end()] + '<Canvas RenderTransform="1,0,0,1,%g,%g">' % (s, s) + t[m.end():end] + '</Canvas>' + t[end:]
                data = t.encode('utf-8')
            zout.writestr(item.filename, data)


def compare(ours, ref):
    h, w = min(ours.shape[0], ref.shape[0]), min(ours.shape[1], ref.shape[1])
    ours, ref = ours[:h, :w], ref[:h, :w]
    mean = float(np.abs(ours - ref).mean()) / 255.0
    regions = []
    for a, b in ((ours, ref), (ref, ours)):
        close = np.zeros(a.shape[:2], dtype=bool)
        p = np.pad(b, ((1, 1), (1, 1), (0, 0)), mode='edge')
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                close |= (np.abs(a - p[1 + dy:1 + dy + h, 1 + dx:1 + dx + w]) <= 64).all(axis=2)
        labels, n = ndimage.label(~close, structure=np.ones((3, 3), dtype=bool))
        if n:
            regions.extend(int(v) for v in np.bincount(labels.ravel())[1:])
    return mean, regions


def check(tool, name, doc, tmp, pages, failures, rip='pelm'):
    env = dict(os.environ, CONSUMER_TOOL_RIP=rip)
    log = os.path.join(tmp, name + '.log')
    r = run([tool, doc, str(DPI), log], env)
    if r.returncode:
        print(name, 'consumer tool failed:', r.stderr.decode(errors='replace')[-3000:])
        failures.append(name)
        return
    drawn = sides(log)
    if len(drawn) != pages:
        print(name, 'sides drawn: %d, pages: %d' % (len(drawn), pages))
        failures.append(name)
        return
    banded_log = os.path.join(tmp, name + '_banded.log')
    r = run([tool, doc, str(DPI), banded_log, '16384'], env)
    if r.returncode:
        print(name, 'consumer tool failed in bands:', r.stderr.decode(errors='replace')[-3000:])
        failures.append(name)
        return
    banded = sides(banded_log)
    moved = os.path.join(tmp, name + '_moved.xps')
    shifted(doc, moved)
    for n, bands in enumerate(drawn, 1):
        ref_path = os.path.join(tmp, '%s_%d.ppm' % (name, n))
        r = run(['mutool', 'draw', '-q', '-A', '0', '-c', 'rgb', '-r', str(DPI), '-o', ref_path, moved, str(n)])
        if r.returncode:
            print(name, 'mutool failed:', r.stderr.decode(errors='replace'))
            failures.append(name)
            return
        ref = read_ppm(ref_path)
        ours = assemble(bands, ref.shape[:2])
        in_bands = assemble(banded[n - 1], ref.shape[:2]) if n <= len(banded) else None
        if in_bands is None or len(banded[n - 1]) < 4 or not np.array_equal(ours, in_bands):
            print(name, 'side %d drawn in %d bands differs from one band' % (n, len(banded[n - 1]) if in_bands is not None else 0))
            failures.append('%s:%d:bands' % (name, n))
        if os.environ.get('DRAWN_SIDES_KEEP'):
            from PIL import Image
            keep = os.environ['DRAWN_SIDES_KEEP']
            Image.fromarray(ours.astype(np.uint8)).save(os.path.join(keep, '%s_%d_ours.png' % (name, n)))
            Image.fromarray(ref.astype(np.uint8)).save(os.path.join(keep, '%s_%d_mutool.png' % (name, n)))
        mean, regions = compare(ours, ref)
        big = [s for s in regions if s > MAX_REGION]
        print('%-10s side %d  %4dx%-4d bands %3d/%-3d  mean %.4f%%  regions %d (largest %d, over %d: %d)' %
              (name, n, ref.shape[1], ref.shape[0], len(bands), len(banded[n - 1]), 100 * mean, len(regions), max(regions or [0]),
               MAX_REGION, len(big)))
        if mean > MAX_MEAN or big:
            failures.append('%s:%d' % (name, n))


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix='drawn_sides_') as tmp:
        ps = os.path.join(tmp, 'fills.ps')
        with open(ps, 'w') as f:
            f.write(PS_FILLS)
        gs_doc = os.path.join(tmp, 'gs.xps')
        r = run(['gs', '-q', '-dSAFER', '-dBATCH', '-dNOPAUSE', '-sDEVICE=xpswrite', '-o', gs_doc, ps])
        if r.returncode:
            sys.exit('gs xpswrite failed: ' + r.stderr.decode(errors='replace'))
        check(tool, 'gs_fills', gs_doc, tmp, 2, failures)
        gen = os.path.join(tmp, 'generated.xps')
        generated(gen)
        check(tool, 'generated', gen, tmp, 1, failures)
        text = os.path.join(tmp, 'text.xps')
        text_package(text)
        check(tool, 'text', text, tmp, 1, failures)
        check(tool, 'text_gdi', text, tmp, 1, failures, rip='gdi')
    if failures:
        print('failed:', ' '.join(failures))
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
