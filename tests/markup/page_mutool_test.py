#!/usr/bin/python3
"""Whole pages through the page tool against mutool draw.

usage: page_mutool_test.py PAGE_TOOL DATA_DIR PACK_OPC [--full]

Hand pages (the folders of DATA_DIR, packed by PACK_OPC) and Ghostscript pages (PostScript made here,
written by Ghostscript's xpswrite device) are drawn at 150 dpi by the page tool, in bands of 1, 7 and 64
rows and in one band, each from a fresh parse; all must agree bit for bit. Each is compared with
`mutool draw -r 150 -c gray -A 0` of the same page, whose content is shifted by half a pixel (mutool
samples about half a pixel right of and below the pixel centre): the mean absolute gray difference must
stay within 2 %, and no region of more than 17 pixels (0.5 mm^2) may be present in one image and
missing in the other. A pixel counts when no pixel of the other image within one pixel of it has a gray
within 64 levels of its own; counted pixels group 8-connected. Hand pages are drawn a second time with
the groups' collect-insets switch on (name_insets). Each page is also written back, the
written page must pass `xmllint --noout` and draw the same pixels.

The heavy Ghostscript page (about 272,000 rectangle Paths) is sampled to one Path line in 16 unless
--full is given.
"""
import os
import re
import subprocess
import sys
import tempfile
import zipfile

import numpy as np
from scipy import ndimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pnm  # noqa: E402

DPI = 150
BANDS = ['1', '7', '64', '0']
MAX_MEAN = 0.02
MAX_REGION = 17

PS_TEXT = r"""%!PS
/show-in { exch findfont exch scalefont setfont moveto show } def
(Hello URW: the quick brown fox jumps over the lazy dog) 40 760 /NimbusSans-Regular 18 show-in
(Times roman 0123456789 &%$#) 40 730 /NimbusRoman-Regular 16 show-in
(Courier monospaced text) 40 700 /NimbusMonoPS-Regular 14 show-in
(Bold italic line) 40 670 /NimbusSans-BoldItalic 20 show-in
(DejaVu Sans text, small and large) 40 640 /DejaVuSans 12 show-in
(DejaVu) 300 600 /DejaVuSans 40 show-in
0 1 10 { dup 40 mul 40 add 520 moveto 30 0 rlineto 0 50 rlineto -30 0 rlineto closepath 0.1 mul setgray fill } for
gsave 1 0.5 0 setrgbcolor 300 300 translate 25 rotate newpath 0 0 moveto 150 0 lineto 120 90 lineto -20 60 lineto closepath fill grestore
gsave 0 0 0.8 setrgbcolor 120 250 translate -40 rotate newpath 0 0 moveto 100 20 lineto 40 110 lineto closepath fill grestore
[8 4] 0 setdash 3 setlinewidth 0 setgray
newpath 40 460 moveto 560 480 lineto stroke
newpath 40 440 moveto 560 400 lineto stroke
newpath 400 100 moveto 550 120 lineto 470 230 lineto closepath stroke
showpage
"""

# Text filling the page in several faces and sizes, dashed lines, a dashed triangle and a shading: about
# 272,000 rectangle Paths once Ghostscript has written it (the page bench_page draws too).
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'heavy_page.ps'), encoding='latin-1') as _f:
    PS_HEAVY = _f.read()


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def read_pgm(path):
    return pnm.read_pgm(path).astype(np.int16)


def rezip(src, dst, change):
    """Copies a package, passing each fixed page's text through change()."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename.endswith('.fpage'):
                data = change(data.decode('utf-8')).encode('utf-8')
            zout.writestr(item.filename, data)


def shifted(text):
    """The page's content inside a canvas moved by half a pixel, after any page resources."""
    s = 48.0 / DPI
    m = re.search(r'<FixedPage\b[^>]*?(/?)>', text)
    if m.group(1):
        return text
    at = m.end()
    res = text.find('</FixedPage.Resources>')
    if res >= 0:
        at = res + len('</FixedPage.Resources>')
    end = text.rfind('</FixedPage>')
    return text[:at] + '<Canvas RenderTransform="1,0,0,1,%g,%g">' % (s, s) + text[at:end] + '</Canvas>' + text[end:]


def sampled(text, keep=16):
    """One Path line in `keep`: the heavy page's mixture at a sixteenth of its size."""
    lines = text.split('\n')
    out, n = [], 0
    for line in lines:
        if line.lstrip().startswith('<Path '):
            n += 1
            if n % keep:
                continue
        out.append(line)
    return '\n'.join(out)


def compare(ours, ref):
    """Mean absolute difference (0 to 1) and the sizes of the regions one image has and the other lacks."""
    if ours.shape != ref.shape:
        h, w = min(ours.shape[0], ref.shape[0]), min(ours.shape[1], ref.shape[1])
        ours, ref = ours[:h, :w], ref[:h, :w]
    mean = float(np.abs(ours - ref).mean()) / 255.0
    regions = []
    for a, b in ((ours, ref), (ref, ours)):
        close = np.zeros(a.shape, dtype=bool)
        p = np.pad(b, 1, mode='edge')
        h, w = a.shape
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                close |= np.abs(a - p[1 + dy:1 + dy + h, 1 + dx:1 + dx + w]) <= 64
        labels, n = ndimage.label(~close, structure=np.ones((3, 3), dtype=bool))
        if n:
            regions.extend(int(v) for v in np.bincount(labels.ravel())[1:])
    return mean, regions


def mutool_gray(doc, out, rgb=False):
    """mutool draw of the page shifted by half a pixel into `out` (PGM); None, or its error text. With rgb,
    mutool draws in RGB and the gray is taken with the page tool's weights: without colour management
    mutool's own CMYK-to-gray conversion turns every ink to black."""
    moved = out[:-4] + '.xps'
    rezip(doc, moved, shifted)
    target = out[:-4] + '.ppm' if rgb else out
    r = run(['mutool', 'draw', '-q', '-A', '0', '-c', 'rgb' if rgb else 'gray', '-r', str(DPI), '-o', target, moved,
             '1'])
    if r.returncode:
        return r.stderr.decode(errors='replace')
    if rgb:
        c = pnm.read_ppm(target).astype(np.float64)
        g = np.floor(0.30 * c[:, :, 0] + 0.59 * c[:, :, 1] + 0.11 * c[:, :, 2] + 0.5).clip(0, 255).astype(np.uint8)
        pnm.write_pgm(out, g)
    return None


def check(tool, name, doc, tmp, failures, insets=False, ref_doc=None, mutool_rgb=False):
    """Draws `doc` with the page tool and compares it with mutool's drawing of `ref_doc` (default: the
    same document; another one where mutool cannot read an image part and draws a peer's decode of it)."""
    ours = os.path.join(tmp, name + '.pgm')
    env = dict(os.environ, PAGE_TOOL_INSETS='1' if insets else '0')
    r = run([tool, 'draw', doc, '1', str(DPI), ours] + BANDS, env=env)
    if r.returncode:
        print(name, 'page tool failed:', r.stderr.decode(errors='replace')[-2000:])
        failures.append(name)
        return
    ref = os.path.join(tmp, name + '_mutool.pgm')
    error = mutool_gray(ref_doc or doc, ref, mutool_rgb)
    if error is not None:
        print(name, 'mutool failed:', error)
        failures.append(name)
        return
    a, b = read_pgm(ours), read_pgm(ref)
    mean, regions = compare(a, b)
    big = [s for s in regions if s > MAX_REGION]
    print('%-16s %5dx%-5d mean %.4f%%  regions %d (largest %d, over %d: %d)' %
          (name, a.shape[1], a.shape[0], 100 * mean, len(regions), max(regions or [0]), MAX_REGION, len(big)))
    if mean > MAX_MEAN or big:
        failures.append(name)
    written = os.path.join(tmp, name + '_written.fpage')
    r = run([tool, 'roundtrip', doc, '1', str(DPI), written])
    if r.returncode:
        print(name, 'round trip failed:', r.stderr.decode(errors='replace')[-2000:])
        failures.append(name)
        return
    r = run(['xmllint', '--noout', written])
    if r.returncode:
        print(name, 'written page is not well-formed:', r.stderr.decode(errors='replace'))
        failures.append(name)


def ghostscript(tmp, name, ps):
    src = os.path.join(tmp, name + '.ps')
    with open(src, 'w', encoding='latin-1') as f:
        f.write(ps)
    out = os.path.join(tmp, name + '.xps')
    r = run(['gs', '-q', '-dSAFER', '-dBATCH', '-dNOPAUSE', '-sFONTPATH=/usr/share/fonts/truetype/dejavu',
             '-sDEVICE=xpswrite', '-o', out, src])
    if r.returncode:
        sys.exit('gs xpswrite failed: ' + r.stderr.decode(errors='replace'))
    return out


def main():
    tool, data, pack = sys.argv[1], sys.argv[2], sys.argv[3]
    full = '--full' in sys.argv[4:]
    failures = []
    with tempfile.TemporaryDirectory(prefix='page_mutool_') as tmp:
        for name in sorted(os.listdir(data)):
            folder = os.path.join(data, name)
            if not os.path.isdir(folder):
                continue
            doc = os.path.join(tmp, name + '.xps')
            run(['/usr/bin/python3', pack, folder, doc, 'plain'], check=True)
            check(tool, name, doc, tmp, failures)
            # Transparency groups moving the elements inside their members instead of copying them.
            check(tool, name + '_insets', doc, tmp, failures, insets=True)
        check(tool, 'gs_text', ghostscript(tmp, 'gs_text', PS_TEXT), tmp, failures)
        heavy = ghostscript(tmp, 'gs_heavy', PS_HEAVY)
        with zipfile.ZipFile(heavy) as z:
            page = z.read('Documents/1/Pages/1.fpage').decode('utf-8')
        print('gs_heavy: %d Paths' % page.count('<Path '))
        if not full:
            small = os.path.join(tmp, 'gs_heavy_sampled.xps')
            rezip(heavy, small, sampled)
            heavy = small
        check(tool, 'gs_heavy' if full else 'gs_heavy_sampled', heavy, tmp, failures)
    if failures:
        print('failed:', ' '.join(failures))
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
