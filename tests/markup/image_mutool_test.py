#!/usr/bin/python3
"""Image brushes through the page tool against mutool draw.

usage: image_mutool_test.py PAGE_TOOL

XPS pages written here (python zipfile) paint PNG, JPEG, TIFF and HD Photo images (smooth, made with numpy,
Pillow, tifffile, tiffcp, tiffset and JxrEncApp) through ImageBrush fills: placed, scaled, rotated, sheared
and mirrored, with a Viewbox reaching past the image or lying inside one image pixel, at half opacity,
two-level alpha, and tiled in every TileMode, tiles too small to see included. Ghostscript's xpswrite
device adds a page of PostScript images (gray, RGB and CMYK, 1, 4 and 8 bits, turned and mirrored), which
it writes as TIFF parts with ColorConvertedBitmap profiles. Each page is drawn by the page tool in bands
of 1, 7 and 64 rows and in one band (all must agree bit for bit) and compared with mutool draw by the
rules of page_mutool_test.py; each is also written back and drawn again.
mutool reads no HD Photo: its page is drawn with PNGs of JxrDecApp's decodes in their place. Pages with
CMYK images are compared with mutool's RGB drawing in gray (its own CMYK-to-gray conversion inks
everything black).
"""
import io
import os
import subprocess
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
  <Default Extension="tif" ContentType="image/tiff"/>
  <Default Extension="wdp" ContentType="image/vnd.ms-photo"/>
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


def tiff_tool(data, command):
    """The TIFF after a libtiff tool's change: command(src, dst) gives the tool's arguments."""
    with tempfile.TemporaryDirectory(prefix='image_mutool_tif_') as tmp:
        src, dst = os.path.join(tmp, 'in.tif'), os.path.join(tmp, 'out.tif')
        with open(src, 'wb') as f:
            f.write(data)
        args = command(src, dst)
        subprocess.run(args, check=True)
        with open(dst if dst in args else src, 'rb') as f:
            return f.read()


def tiff(img, compression=None, photometric=None):
    """Pillow's TIFF of the image; photometric rewrites the tag afterwards (tiffset), as for a
    white-is-zero bilevel image, whose samples then read inverted."""
    data = encoded(img, 'TIFF') if compression is None else _saved(img, 'TIFF', compression=compression)
    if photometric is None:
        return data
    return tiff_tool(data, lambda src, dst: ['tiffset', '-s', '262', str(photometric), src])


def palette_tiff(img):
    """A 16-colour image as tifffile's palette TIFF (colour map values x 257: Pillow's x 256 maps read
    black in mutool), PackBits-compressed by tiffcp."""
    indexed = img.quantize(16)
    colors = np.array(indexed.getpalette()[:48], dtype=np.uint16).reshape(16, 3)
    colormap = np.zeros((3, 256), dtype=np.uint16)
    colormap[:, :16] = colors.T * 257
    data = tifffile_tiff(np.asarray(indexed), photometric='palette', colormap=colormap)
    return tiff_tool(data, lambda src, dst: ['tiffcp', '-c', 'packbits', src, dst])


def _saved(img, fmt, **kw):
    out = io.BytesIO()
    img.save(out, fmt, **kw)
    return out.getvalue()


def tifffile_tiff(array, **kw):
    """tifffile's TIFF at 96 dpi: by default it writes a resolution of 1 without a unit, which the codec
    takes as 1 dpi (mutool as 96), and JxrEncApp carries into its HD Photo files."""
    import tifffile
    out = io.BytesIO()
    tifffile.imwrite(out, array, resolution=(96, 96), resolutionunit='INCH', **kw)
    return out.getvalue()


def cmyk(w, h, seed):
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    ink = [120 + 100 * np.sin(x / w * (2.0 + c) + y / h * (1.1 + 0.6 * c) + seed + c) for c in range(3)]
    k = 40 + 30 * np.cos((x - y) / (w + h) * 5.0 + seed)
    return Image.fromarray(np.dstack(ink + [k]).clip(0, 255).astype(np.uint8), 'CMYK')


def bilevel(w, h):
    y, x = np.mgrid[0:h, 0:w]
    return Image.fromarray(np.where(np.sin(x / 5.0) + np.cos(y / 4.0) > 0.3, 255, 0).astype(np.uint8)).convert('1')


# HD Photo images: JxrEncApp's lossless encodings of tifffile inputs, and JxrDecApp's decodes of them
# (as PNG) for mutool's page. Keyed by the image name, each is (JxrEncApp format, planar alpha, image).
HD_PHOTOS = {
    'w.wdp': (0, False, lambda: smooth(50, 40, 0.6)),                 # 24bppBGR
    'x.wdp': (2, False, lambda: smooth(44, 36, 1.4).convert('L')),    # 8bppGray
    'y.wdp': (22, True, lambda: smooth(40, 40, 2.2, alpha=True)),     # 32bppBGRA, planar alpha
}


def hd_photo(name, decoded=False):
    fmt, planar, make = HD_PHOTOS[name]
    img = make()
    a = np.asarray(img)
    with tempfile.TemporaryDirectory(prefix='image_mutool_wdp_') as tmp:
        src, jxr = os.path.join(tmp, 'in.tif'), os.path.join(tmp, 'out.jxr')
        with open(src, 'wb') as f:
            f.write(tifffile_tiff(a, photometric='minisblack' if a.ndim == 2 else 'rgb',
                                  extrasamples=['unassalpha'] if img.mode == 'RGBA' else None))
        subprocess.run(['JxrEncApp', '-i', src, '-o', jxr, '-c', str(fmt)] + (['-a', '2'] if planar else []),
                       check=True, capture_output=True)
        if not decoded:
            with open(jxr, 'rb') as f:
                return f.read()
        # JxrDecApp writes the BGR format without alpha as BMP, the others as TIFF.
        dec = os.path.join(tmp, 'dec.bmp' if fmt == 0 else 'dec.tif')
        subprocess.run(['JxrDecApp', '-i', jxr, '-o', dec, '-c', str(fmt)], check=True, capture_output=True)
        return encoded(Image.open(dec), 'PNG')


def hd_photo_peer(name):
    """The name of the PNG that stands for an HD Photo image on mutool's page."""
    return name.replace('.wdp', '_wdp.png')


IMAGES = {
    'a.png': lambda: encoded(smooth(64, 48, 0.3), 'PNG'),
    'b.jpg': lambda: encoded(smooth(80, 60, 1.7), 'JPEG'),
    'c.png': lambda: encoded(smooth(40, 40, 2.9, alpha=True), 'PNG'),
    't.png': lambda: encoded(smooth(16, 12, 0.9), 'PNG'),
    # Two-pixel tiles: a blue and a yellow pixel side by side, and a dark and a light one above each other.
    'p.png': lambda: encoded(Image.frombytes('RGB', (2, 1), bytes([0x30, 0x50, 0xA0, 0xF0, 0xD0, 0x70])), 'PNG'),
    'q.png': lambda: encoded(Image.frombytes('RGB', (1, 2), bytes([0x40, 0x30, 0x20, 0xE0, 0xF0, 0xC0])), 'PNG'),
    # TIFF: LZW RGB, a PackBits colour map, white-is-zero G4 bilevel, unassociated alpha in Deflate,
    # CMYK, and big-endian 16-bit gray.
    'd.tif': lambda: tiff(smooth(56, 44, 0.5), 'tiff_lzw'),
    'e.tif': lambda: palette_tiff(smooth(48, 40, 2.4)),
    'f.tif': lambda: tiff(bilevel(60, 44), 'group4', photometric=0),
    'g.tif': lambda: tiff(smooth(40, 40, 1.1, alpha=True), 'tiff_adobe_deflate'),
    'h.tif': lambda: tiff(cmyk(52, 40, 0.8)),
    'i.tif': lambda: tifffile_tiff((np.asarray(smooth(36, 30, 2.0).convert('L')).astype(np.uint16) * 257),
                                   photometric='minisblack', byteorder='>'),
}
IMAGES.update({n: (lambda n=n: hd_photo(n)) for n in HD_PHOTOS})
IMAGES.update({hd_photo_peer(n): (lambda n=n: hd_photo(n, decoded=True)) for n in HD_PHOTOS})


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
    # Tiled images inside translucent canvases: each tile is composited into the group (not stencilled),
    # a pixel where tiles overlap painted once.
    'images_tiled_group': [
        '<Path Data="M 0,120 L 384,120 384,260 0,260 Z" Fill="#406080"/>',
        '<Canvas Opacity="0.6">' +
        path('M 10,10 L 370,10 370,180 10,180 Z', brush('t.png', '0,0,16,12', '10.24,10.24,48,32', 'TileMode="Tile"')) +
        '</Canvas>',
        '<Canvas Opacity="0.5">' +
        path('M 10,200 L 370,200 370,370 10,370 Z',
             brush('a.png', '0,0,64,48', '10.24,200.96,64,48', 'TileMode="FlipXY"')) + '</Canvas>',
    ],
    # Tiles through coverage that is not a whole rectangle: the shape's edge cuts tiles, opaque and in a
    # translucent canvas.
    'images_tiled_shapes': [
        path('M 20,20 L 180,40 100,180 Z', brush('t.png', '0,0,16,12', '10.24,10.24,48,32', 'TileMode="Tile"')),
        '<Canvas Opacity="0.7">' +
        path('M 200,20 L 370,100 250,180 Z', brush('t.png', '0,0,16,12', '200.96,10.24,48,32', 'TileMode="FlipX"')) +
        '</Canvas>',
        path('M 20,200 L 180,220 100,370 Z',
             brush('a.png', '0,0,64,48', '0,0,30,20', 'TileMode="Tile" Transform="0.96,0.28,-0.28,0.96,20,210"')),
    ],
    # A Viewbox inside one image pixel blown up over a whole viewport is that pixel's colour (in every band
    # as in one).
    'images_pixel_viewbox': [
        path('M 10,10 L 180,10 180,180 10,180 Z', brush('a.png', '20.2,30.6,0.3,0.25', '10,10,170,170')),
        path('M 200,10 L 370,10 370,180 200,180 Z', brush('t.png', '3.6,7.7,0.3,0.2', '200,10,170,170')),
        path('M 10,200 L 180,200 180,370 10,370 Z',
             brush('a.png', '63.6,47.7,0.35,0.3', '0,0,170,170', 'Transform="-1,0,0,1,180,200"')),
        path('M 200,200 L 370,200 370,370 200,370 Z',
             brush('b.jpg', '40.55,20.1,0.35,0.3', '0,0,170,170', 'Transform="0.8,0.6,-0.6,0.8,280,190"')),
    ],
    'images_opacity': [
        '<Path Data="M 0,100 L 384,100 384,200 0,200 Z" Fill="#406080"/>',
        path('M 20,20 L 180,20 180,300 20,300 Z', brush('a.png', '0,0,64,48', '20,20,160,280', 'Opacity="0.5"')),
        '<Canvas Opacity="0.6">' + path('M 200,20 L 370,20 370,300 200,300 Z',
                                        brush('b.jpg', '0,0,80,60', '200,20,170,280')) + '</Canvas>',
    ],
}


# TIFF and HD Photo pages; mutool draws the HD Photo page from PNGs of JxrDecApp's decodes.
PAGES_RGB = {
    'images_tiff': [
        '<Path Data="M 0,150 L 384,150 384,250 0,250 Z" Fill="#C08040"/>',
        path('M 10,10 L 122,10 122,98 10,98 Z', brush('d.tif', '0,0,56,44', '10,10,112,88')),
        path('M 140,10 L 380,10 380,130 140,130 Z',
             brush('e.tif', '0,0,48,40', '0,0,96,80', 'Transform="0.9,0.45,-0.45,0.9,190,12"')),
        path('M 10,120 L 130,120 130,208 10,208 Z', brush('f.tif', '0,0,60,44', '10,120,120,88')),
        path('M 150,140 L 270,140 270,260 150,260 Z', brush('g.tif', '0,0,40,40', '150,140,120,120')),
        path('M 280,140 L 380,140 380,300 280,300 Z',
             brush('h.tif', '0,0,52,40', '0,0,104,80', 'Transform="0,1,-1,0,370,150"')),
        path('M 10,230 L 130,230 130,370 10,370 Z',
             brush('i.tif', '0,0,36,30', '0,0,108,90', 'Transform="-1,0,0.3,1,120,260"')),
        # Tiles of whole device pixels at 150 dpi (see images_tiled).
        path('M 150,280 L 370,280 370,375 150,375 Z',
             brush('d.tif', '10,8,20,16', '150.4,280.32,48,32', 'TileMode="FlipXY"')),
    ],
}
PAGES_HD_PHOTO = {
    'images_hdphoto': [
        '<Path Data="M 0,100 L 384,100 384,220 0,220 Z" Fill="#3070A0"/>',
        path('M 10,10 L 160,10 160,130 10,130 Z', brush('w.wdp', '0,0,50,40', '10,10,150,120')),
        path('M 200,10 L 370,10 370,180 200,180 Z',
             brush('x.wdp', '0,0,44,36', '0,0,132,108', 'Transform="0.8,0.6,-0.6,0.8,260,20"')),
        path('M 20,200 L 180,200 180,360 20,360 Z', brush('y.wdp', '0,0,40,40', '20,200,160,160')),
        path('M 200,220 L 370,220 370,370 200,370 Z', brush('y.wdp', '0,0,40,40', '200,220,50,50', 'TileMode="Tile"')),
    ],
}


# PostScript images for Ghostscript's xpswrite, each placed by its own matrix on a 288 x 288 page: RGB,
# gray and CMYK of 8 bits, CMYK turned, a 1-bit gray image and a 4-bit RGB image mirrored both ways.
def ps_image(space, comps, w, h, seed, matrix, bits=8):
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    samples = np.dstack([128 + 110 * np.sin(x / w * (2.1 + c) + y / h * (1.3 + 0.7 * c) + seed + c)
                         for c in range(comps)]).clip(0, 255).astype(np.uint8)
    if bits < 8:
        levels = (samples.reshape(h, w * comps) >> (8 - bits)).astype(np.uint8)
        bitrows = np.unpackbits(levels[:, :, None], axis=2)[:, :, 8 - bits:].reshape(h, -1)
        data = np.packbits(bitrows, axis=1).tobytes()
    else:
        data = samples.tobytes()
    return ('gsave %s concat /%s setcolorspace\n<< /ImageType 1 /Width %d /Height %d /BitsPerComponent %d '
            '/Decode [%s] /ImageMatrix [%d 0 0 -%d 0 %d] /DataSource currentfile /ASCIIHexDecode filter >> image\n'
            '%s>\ngrestore\n' % (matrix, space, w, h, bits, ' '.join(['0 1'] * comps), w, h, h, data.hex()))


PS_IMAGES = ('%!PS\n<< /PageSize [288 288] >> setpagedevice\n0.9 setgray 0 130 288 40 rectfill\n' +
             ps_image('DeviceRGB', 3, 37, 19, 0.3, '[100 0 0 60 10 215]') +
             ps_image('DeviceGray', 1, 33, 21, 1.1, '[100 0 0 60 150 215]') +
             ps_image('DeviceCMYK', 4, 23, 17, 2.0, '[80 40 -30 70 40 105]') +
             ps_image('DeviceGray', 1, 40, 30, 0.7, '[100 0 0 80 170 110]', bits=1) +
             ps_image('DeviceRGB', 3, 20, 16, 1.9, '[-90 0 0 -60 120 90]', bits=4) +
             ps_image('DeviceCMYK', 4, 30, 20, 0.4, '[100 0 0 70 170 20]') +
             'showpage\n')


# Drawn band by band against the whole page only: mutool leaves seams along rotated and sheared tiles, and
# draws tiles under a device pixel as tiles (lighter than their Viewbox's mean, which ours paint and the
# unit tests check against numpy).
BANDS_ONLY = {
    'images_tiny_tiles': [
        path('M 10,10 L 180,10 180,180 10,180 Z', brush('a.png', '0,0,64,48', '10,10,0.5,0.4', 'TileMode="Tile"')),
        path('M 200,10 L 370,10 370,180 200,180 Z',
             brush('t.png', '0,0,16,12', '200,10,0.3,0.3', 'TileMode="FlipXY"')),
        path('M 10,200 L 180,200 180,370 10,370 Z',
             brush('a.png', '0,0,64,48', '0,0,0.4,0.4', 'TileMode="FlipY" Transform="0.8,0.6,-0.6,0.8,20,200"')),
    ],
    'images_tiled_turned': [
        path('M 10,10 L 370,10 370,180 10,180 Z',
             brush('a.png', '0,0,64,48', '0,0,64,48', 'TileMode="FlipXY" Transform="0.96,0.28,-0.28,0.96,20,10"')),
        path('M 10,200 L 370,200 370,370 10,370 Z',
             brush('t.png', '0,0,16,12', '0,0,30,20', 'TileMode="Tile" Transform="1,0,0.5,1,15,205"')),
    ],
}


# Images of two pixels tiled over whole areas in tiles of whole device pixels (bench_page's image page).
# Blown up six and twelve times, ours paint each image pixel as a block where mutool blends the two
# across the tile, so these pages are checked against a numpy model of the lattice (every pixel inside
# each area the gray of the image pixel under it), and mutool's mean gray over an area, within 2 levels,
# where its tiles keep their period (mirrored tiling; in plain tiling its tiles come out a pixel narrower
# now and then). Band by band equals the whole page.
def two_pixel_model(x0, y0, w, h, grays, flip_x=False):
    """The gray of device pixel (x, y) at 150 dpi of a tiling of a two-pixel image (grays: first and
    second pixel) whose tiles start at device pixel (x0, y0) and are w x h pixels; the image's two pixels
    lie side by side when h is None, else above each other; flip_x mirrors every other column of tiles."""
    def gray(x, y):
        if h is None:
            i, u = (x - x0) // w, (x - x0) % w
            first = u < w // 2
            if flip_x:
                first = first ^ (i % 2 == 1)
        else:
            first = (y - y0) % h < h // 2
        return np.where(first, grays[0], grays[1])
    return gray


MEANS_ONLY = {
    'images_two_pixel_tiles': (
        [path('M 0,0 L 384,0 384,190 0,190 Z', brush('p.png', '0,0,2,1', '0,0,7.68,3.84', 'TileMode="Tile"')),
         path('M 0,190 L 190,190 190,384 0,384 Z', brush('q.png', '0,0,1,2', '0,190.72,3.84,7.68', 'TileMode="Tile"')),
         path('M 190,190 L 384,190 384,384 190,384 Z',
              brush('p.png', '0,0,2,1', '190.08,190.72,3.84,1.92', 'TileMode="FlipXY"'))],
        # Each area (x0, y0, x1, y1 in page units), its model, and whether mutool's mean is compared.
        [((0, 0, 384, 190), two_pixel_model(0, 0, 12, None, (79, 207)), False),
         ((0, 190, 190, 384), two_pixel_model(0, 298, None, 12, (51, 230)), False),
         ((190, 190, 384, 384), two_pixel_model(297, 298, 6, None, (79, 207), flip_x=True), True)]),
    # The same tiling through a rectangle whose edges cut tiles, a second one far off the page's origin:
    # the rows of whole tiles and the cut tiles at their ends meet as the lattice says.
    'images_two_pixel_tiles_cut': (
        [path('M 5.3,3.1 L 377.9,3.1 377.9,187.3 5.3,187.3 Z', brush('p.png', '0,0,2,1', '0,0,7.68,3.84', 'TileMode="Tile"')),
         path('M 101.7,200.2 L 290.3,200.2 290.3,377.5 101.7,377.5 Z',
              brush('p.png', '0,0,2,1', '0,0,7.68,3.84', 'TileMode="Tile"'))],
        [((5.3, 3.1, 377.9, 187.3), two_pixel_model(0, 0, 12, None, (79, 207)), False),
         ((101.7, 200.2, 290.3, 377.5), two_pixel_model(0, 0, 12, None, (79, 207)), False)]),
}


def check_means(tool, name, items, areas, tmp, failures):
    doc = os.path.join(tmp, name + '.xps')
    package(doc, items)
    ours_pgm, ref_pgm = os.path.join(tmp, name + '.pgm'), os.path.join(tmp, name + '_mutool.pgm')
    r = pm.run([tool, 'draw', doc, '1', str(pm.DPI), ours_pgm] + pm.BANDS)
    error = pm.mutool_gray(doc, ref_pgm)
    if r.returncode or error:
        print('%-20s bands differ or mutool failed' % name)
        print((r.stderr.decode(errors='replace') + (error or ''))[-2000:])
        failures.append(name)
        return
    ours, ref = pm.read_pgm(ours_pgm), pm.read_pgm(ref_pgm)
    scale = pm.DPI / 96.0
    worst, wrong, bad = 0.0, 0, False
    for (x0, y0, x1, y1), model, peer in areas:
        # Inside each area by two pixels, clear of its edges.
        ys = np.arange(int(np.ceil(y0 * scale)) + 2, int(np.floor(y1 * scale)) - 2)
        xs = np.arange(int(np.ceil(x0 * scale)) + 2, int(np.floor(x1 * scale)) - 2)
        a = ours[np.ix_(ys, xs)]
        wrong += int((a != model(xs[None, :], ys[:, None])).sum())
        if peer:
            worst = max(worst, abs(a.mean() - ref[np.ix_(ys, xs)].mean()))
    bad = wrong > 0 or worst > 2
    print('%-20s bands agree; %d pixels off the lattice model; mean gray within %.2f of mutool%s' %
          (name, wrong, worst, ', FAILED' if bad else ''))
    if bad:
        failures.append(name)


def package(dst, items, peer=False):
    """The page as an XPS package; with peer, mutool's version: HD Photo images replaced by PNGs."""
    if peer:
        for n in HD_PHOTOS:
            items = [it.replace('/Resources/%s"' % n, '/Resources/%s"' % hd_photo_peer(n)) for it in items]
    used = sorted({name for name in IMAGES if any('/Resources/%s"' % name in it for it in items)})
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
        for name, items in sorted(PAGES_RGB.items()):
            doc = os.path.join(tmp, name + '.xps')
            package(doc, items)
            pm.check(tool, name, doc, tmp, failures, mutool_rgb=True)
        for name, items in sorted(PAGES_HD_PHOTO.items()):
            doc, ref = os.path.join(tmp, name + '.xps'), os.path.join(tmp, name + '_peer.xps')
            package(doc, items)
            package(ref, items, peer=True)
            pm.check(tool, name, doc, tmp, failures, ref_doc=ref)
        pm.check(tool, 'gs_images', pm.ghostscript(tmp, 'gs_images', PS_IMAGES), tmp, failures, mutool_rgb=True)
        for name, (items, areas) in sorted(MEANS_ONLY.items()):
            check_means(tool, name, items, areas, tmp, failures)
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
