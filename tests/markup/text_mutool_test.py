#!/usr/bin/python3
"""The text gallery: glyph runs through the page tool, with both font rips, against mutool draw.

usage: text_mutool_test.py PAGE_TOOL [--keep DIR]

The gallery's pages are written here as one XPS package: DejaVu and Liberation runs (the fonts embedded
plain and obfuscated) from 6 to 200 pt, rotated, sideways, with each style simulation, Indices with
advances, offsets and clusters, a right-to-left run, the "{}" escape, a clipped run, a transparent run
and one under a solid opacity mask; plus a Ghostscript xpswrite page of DejaVu and Liberation text.
Every page is drawn with the font-engine rip and with the system text path:

- at 150 dpi in bands of 1, 7 and 64 rows and in one band (all bit for bit equal), compared with
  `mutool draw -r 150 -c gray -A 0` by the rules of the page comparisons (page_mutool_test.py): the mean
  absolute gray difference within 2 %, no region of more than 17 pixels present in one image only;
- at 600 dpi in bands of 64 rows and in one band (equal), where the page's ink (the sum of 255 - gray,
  each page holds one run) must be within 5 % of mutool's.

Each page has a margin of a quarter inch around its run. Where the runs' layout differs from mutool's by
design, the pages are held to the ink and band rules only and their comparison figures are printed:
simulated bold widens every advance by the emboldening (mutool keeps the font's advances), sideways
glyphs stand on the vertical origin of the layout (mutool centres them another way), and the rotated
run's glyph origins drift by up to a pixel and a half from mutool's along the run.
"""

import os
import subprocess
import sys
import tempfile
import zipfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_mutool_test as pm  # noqa: E402
import pnm  # noqa: E402

DEJAVU = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'
DEJAVU_SERIF = '/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf'
LIB_SANS = '/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf'
LIB_SERIF = '/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf'
OBF_GUID = '0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9'

MAX_INK = 0.05
MARGIN = 24
# Pages whose layout differs from mutool's by design: ink and bands only.
LAYOUT_DIFFERS = {'sideways', 'BoldSimulation', 'BoldItalicSimulation', 'rotated'}
TEXT = 'The quick brown fox jumps over the lazy dog 0123456789'


def pt(size):
    return size * 96.0 / 72.0


def obfuscate(data, guid):
    digits = guid.replace('-', '')
    key = bytes(int(digits[2 * i:2 * i + 2], 16) for i in range(16))
    return bytes(b ^ key[15 - (i % 16)] for i, b in enumerate(data[:32])) + data[32:]


# Font parts: (part name, file, obfuscated).
FONTS = {
    'sans': ('/Resources/DejaVuSans.ttf', DEJAVU, False),
    'serif_obf': ('/Resources/' + OBF_GUID + '.odttf', DEJAVU_SERIF, True),
    'lsans': ('/Resources/LiberationSans.ttf', LIB_SANS, False),
    'lserif': ('/Resources/LiberationSerif.ttf', LIB_SERIF, False),
}


def glyphs(font, em, x, y, text=None, **attrs):
    a = {'FontUri': FONTS[font][0], 'FontRenderingEmSize': '%g' % em, 'OriginX': '%g' % x, 'OriginY': '%g' % y,
         'Fill': attrs.pop('Fill', '#FF000000')}
    if text is not None:
        a['UnicodeString'] = text
    a.update(attrs)
    body = ''.join(' %s="%s"' % (k, v) for k, v in a.items())
    return '<Glyphs%s/>' % body


# (name, width, height, font keys, markup inside the page)
def gallery():
    pages = []
    for size in (6, 9, 12, 24, 48):
        em = pt(size)
        pages.append(('sans_%dpt' % size, 40 + em * 30, em * 2 + 20, ['sans'], glyphs('sans', em, 10, 10 + em * 1.2, TEXT)))
    pages.append(('sans_200pt', 700, 360, ['sans'], glyphs('sans', pt(200), 10, 280, 'Ag&amp;')))
    pages.append(('lsans_12pt', 480, 50, ['lsans'], glyphs('lsans', pt(12), 10, 30, TEXT)))
    pages.append(('lserif_36pt', 700, 110, ['lserif'], glyphs('lserif', pt(36), 10, 70, 'Liberation Serif 36')))
    pages.append(('obfuscated', 620, 80, ['serif_obf'], glyphs('serif_obf', pt(28), 10, 50, 'Obfuscated Serif')))
    pages.append(('rotated', 500, 320, ['sans'],
                  glyphs('sans', pt(24), 0, 0, 'Rotated thirty degrees', RenderTransform='0.866025,0.5,-0.5,0.866025,40,60')))
    pages.append(('sideways', 560, 120, ['sans'], glyphs('sans', pt(28), 20, 40, 'Sideways run', IsSideways='true')))
    for style in ('BoldSimulation', 'ItalicSimulation', 'BoldItalicSimulation'):
        pages.append((style, 560, 80, ['lsans'], glyphs('lsans', pt(28), 10, 50, 'Simulated ' + style, StyleSimulations=style)))
    # Cluster of two code units for one glyph (the "fi" pair drawn as the f glyph), stated advances,
    # horizontal and vertical offsets, an advance-only entry.
    pages.append(('indices', 520, 110, ['sans'],
                  glyphs('sans', pt(30), 10, 70, 'fiAVATAR',
                         Indices='(2:1)73,60;36,80;57,70,10;36,,,-20;55,;36,70,-5,15;53')))
    pages.append(('bidi', 520, 90, ['sans'],
                  glyphs('sans', pt(30), 500, 60, 'right to left', BidiLevel='1', Indices=';;,80;;,,10;;;,,,8')))
    pages.append(('escape', 420, 70, ['lsans'], glyphs('lsans', pt(24), 10, 45, '{}{braces} stay')))
    pages.append(('clipped', 600, 100, ['sans'],
                  glyphs('sans', pt(36), 10, 70, 'Clipped text run', Clip='M 40,20 L 420,30 380,95 30,80 Z')))
    pages.append(('transparent', 600, 100, ['lserif'],
                  '<Path Data="M 0,40 L 600,40 600,60 0,60 Z" Fill="#FF40A0FF"/>' +
                  glyphs('lserif', pt(36), 10, 70, 'Transparent run', Fill='#FFC00000', Opacity='0.5')))
    pages.append(('opacity_mask', 600, 100, ['sans'],
                  '<Glyphs FontUri="%s" FontRenderingEmSize="%g" OriginX="10" OriginY="70" Fill="#FF0000C0" '
                  'UnicodeString="Masked run"><Glyphs.OpacityMask><SolidColorBrush Color="#60000000"/>'
                  '</Glyphs.OpacityMask></Glyphs>' % (FONTS['sans'][0], pt(36))))
    return pages


def write_package(path, pages):
    ct = ('<?xml version="1.0" encoding="utf-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
          'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
          'relationships+xml"/><Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixed'
          'documentsequence+xml"/><Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixed'
          'document+xml"/><Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>'
          '<Default Extension="ttf" ContentType="application/vnd.ms-opentype"/><Default Extension="odttf" '
          'ContentType="application/vnd.ms-package.obfuscated-opentype"/></Types>')
    rels = ('<?xml version="1.0" encoding="utf-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/'
            '2006/relationships">%s</Relationships>')
    rel = '<Relationship Id="R%d" Type="%s" Target="%s"/>'
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('[Content_Types].xml', ct)
        z.writestr('_rels/.rels', rels % (rel % (0, 'http://schemas.microsoft.com/xps/2005/06/fixedrepresentation',
                                                 '/FixedDocumentSequence.fdseq')))
        z.writestr('FixedDocumentSequence.fdseq',
                   '<FixedDocumentSequence xmlns="http://schemas.microsoft.com/xps/2005/06"><DocumentReference '
                   'Source="/Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>')
        z.writestr('Documents/1/FixedDocument.fdoc',
                   '<FixedDocument xmlns="http://schemas.microsoft.com/xps/2005/06">' +
                   ''.join('<PageContent Source="Pages/%d.fpage"/>' % (i + 1) for i in range(len(pages))) +
                   '</FixedDocument>')
        for key, (name, src, obf) in FONTS.items():
            with open(src, 'rb') as f:
                data = f.read()
            z.writestr(name.lstrip('/'), obfuscate(data, OBF_GUID) if obf else data)
        for i, (_, w, h, fonts, body) in enumerate(pages):
            z.writestr('Documents/1/Pages/%d.fpage' % (i + 1),
                       '<FixedPage xmlns="http://schemas.microsoft.com/xps/2005/06" Width="%d" Height="%d" '
                       'xml:lang="en-US"><Canvas RenderTransform="1,0,0,1,%d,%d">%s</Canvas></FixedPage>' %
                       (int(w + 0.999) + 2 * MARGIN, int(h + 0.999) + 2 * MARGIN, MARGIN, MARGIN, body))
            z.writestr('Documents/1/Pages/_rels/%d.fpage.rels' % (i + 1),
                       rels % ''.join(rel % (k, 'http://schemas.microsoft.com/xps/2005/06/required-resource',
                                             FONTS[f][0]) for k, f in enumerate(fonts)))


PS_TEXT = r"""%!PS
/show-in { exch findfont exch scalefont setfont moveto show } def
(DejaVu Sans body text at eleven points) 20 760 /DejaVuSans 11 show-in
(DejaVu Serif heading) 20 730 /DejaVuSerif 22 show-in
(Liberation Sans body text at ten points) 20 705 /LiberationSans 10 show-in
(Liberation Serif) 20 670 /LiberationSerif 30 show-in
showpage
"""


def draw(tool, doc, page, dpi, bands, out, rip):
    env = dict(os.environ, PAGE_TOOL_RIP=rip, PAGE_TOOL_INSETS='0')
    r = pm.run([tool, 'draw', doc, str(page), str(dpi), out] + bands, env=env)
    if r.returncode:
        return r.stderr.decode(errors='replace')[-2000:]
    return None


def mutool(doc, page, dpi, out):
    r = pm.run(['mutool', 'draw', '-q', '-A', '0', '-c', 'gray', '-r', str(dpi), '-o', out, doc, str(page)])
    return None if r.returncode == 0 else r.stderr.decode(errors='replace')


def ink(img):
    return float((255 - img.astype(np.int64)).sum())


def check_page(tool, doc, moved, page, name, tmp, failures, ink_check=True):
    for rip in ('pelm', 'gdi'):
        label = '%s/%s' % (name, rip)
        ours = os.path.join(tmp, '%s_%s_150.pgm' % (name, rip))
        ref = os.path.join(tmp, '%s_150_mutool.pgm' % name)
        err = draw(tool, doc, page, pm.DPI, pm.BANDS, ours, rip) or (
            None if os.path.exists(ref) else mutool(moved, page, pm.DPI, ref))
        if err:
            print(label, 'failed:', err)
            failures.append(label)
            continue
        a, b = pm.read_pgm(ours), pm.read_pgm(ref)
        mean, regions = pm.compare(a, b)
        big = [s for s in regions if s > pm.MAX_REGION]
        line = '%-22s 150 dpi mean %.3f%% regions %d (largest %d, over %d: %d)' % (
            label, 100 * mean, len(regions), max(regions or [0]), pm.MAX_REGION, len(big))
        ok = name in LAYOUT_DIFFERS or (mean <= pm.MAX_MEAN and not big)
        if ink_check:
            ours6 = os.path.join(tmp, '%s_%s_600.pgm' % (name, rip))
            ref6 = os.path.join(tmp, '%s_600_mutool.pgm' % name)
            err = draw(tool, doc, page, 600, ['64', '0'], ours6, rip) or (
                None if os.path.exists(ref6) else mutool(moved, page, 600, ref6))
            if err:
                print(label, '600 dpi failed:', err)
                failures.append(label)
                continue
            i_ours, i_ref = ink(pnm.read_pgm(ours6)), ink(pnm.read_pgm(ref6))
            ratio = i_ours / i_ref if i_ref else float('inf')
            line += '  600 dpi ink %.4f' % ratio
            ok = ok and abs(ratio - 1) <= MAX_INK
        print(line, ' (layout differs: ink and bands)' if name in LAYOUT_DIFFERS else '', '' if ok else ' FAILED')
        if not ok:
            failures.append(label)


def main():
    tool = sys.argv[1]
    keep = sys.argv[sys.argv.index('--keep') + 1] if '--keep' in sys.argv else None
    failures = []
    with tempfile.TemporaryDirectory(prefix='text_mutool_') as tmp:
        if keep:
            os.makedirs(keep, exist_ok=True)
            tmp = keep
        pages = gallery()
        doc = os.path.join(tmp, 'gallery.xps')
        write_package(doc, pages)
        moved = os.path.join(tmp, 'gallery_mutool.xps')
        pm.rezip(doc, moved, pm.shifted)
        for i, (name, *_rest) in enumerate(pages):
            check_page(tool, doc, moved, i + 1, name, tmp, failures)
        # Ghostscript writes its text as paths: the page shows the text around the runs' own drawing.
        gs = pm.ghostscript(tmp, 'gs_fonts', PS_TEXT.replace('-sFONTPATH', ''))
        gs_moved = os.path.join(tmp, 'gs_fonts_mutool.xps')
        pm.rezip(gs, gs_moved, pm.shifted)
        check_page(tool, gs, gs_moved, 1, 'gs_fonts', tmp, failures, ink_check=False)
    if failures:
        print('failed:', ' '.join(failures))
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
