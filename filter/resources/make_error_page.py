#!/usr/bin/python3
"""Writes errorPage_enus.xps, the error-page template the filter prints after a job that recorded problems.

One Letter page (816 x 1056) whose content sits in a Canvas scaled from points to 1/96 inch: a banner
image at the top, the heading "Errors Encountered Processing Job:" in a 12-point face, a rule, and the
Glyphs whose text "ErrorReplaceSentinel" the filter replaces with the job's messages (origin 72.024,
114.62; em size 11.04; black). The face is DejaVu Sans from Debian's fonts-dejavu-core, cut down to the
Latin, Latin-1 and general-punctuation characters messages use (the DejaVu changes are in the public
domain; the Bitstream Vera licence allows changed copies under a name without "Bitstream" or "Vera").
The banner is drawn here and stored with Python's zlib.

usage: make_error_page.py OUTPUT [FONT]
"""
import io
import struct
import sys
import zipfile
import zlib

from fontTools import subset
from fontTools.ttLib import TTFont

XPS = 'http://schemas.microsoft.com/xps/2005/06'
RELS = 'http://schemas.openxmlformats.org/package/2006/relationships'
FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'


def banner_png(width, height):
    """A dark band with a lighter stripe: deterministic bytes, 8-bit RGB, 96 dpi."""
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    rows = []
    for y in range(height):
        stripe = height // 3 <= y < 2 * height // 3
        pixel = b'\x5a\x6e\x8c' if stripe else b'\x1e\x2d\x46'
        rows.append(b'\x00' + pixel * width)
    ihdr = struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)
    phys = struct.pack('>IIB', 3780, 3780, 1)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'pHYs', phys) +
            chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) + chunk(b'IEND', b''))


def font_subset(path):
    options = subset.Options()
    options.name_IDs = ['*']
    options.name_languages = ['*']
    options.notdef_outline = True
    options.layout_features = []
    options.hinting = False
    font = TTFont(path)
    sub = subset.Subsetter(options)
    codes = list(range(0x20, 0x7F)) + list(range(0xA0, 0x180)) + list(range(0x2010, 0x2027))
    sub.populate(unicodes=codes)
    sub.subset(font)
    out = io.BytesIO()
    font.save(out)
    return out.getvalue()


def page():
    return (
        "<FixedPage xmlns='%s' Width='816' Height='1056' xml:lang='en-US'>"
        "<Canvas RenderTransform='1.333333333,0,0,1.333333333,0,0'>"
        "<Path Data='M 54,24 L 558,24 558,66 54,66 Z'><Path.Fill>"
        "<ImageBrush ImageSource='/Resources/Banner.png' Viewbox='0,0,504,42' ViewboxUnits='Absolute' "
        "Viewport='54,24,504,42' ViewportUnits='Absolute'/></Path.Fill></Path>"
        "<Glyphs FontUri='/Resources/DejaVuSans.ttf' FontRenderingEmSize='12' OriginX='54' OriginY='90' "
        "Fill='#FF000000' UnicodeString='Errors Encountered Processing Job:'/>"
        "<Path Data='M 54,97 L 558,97' Stroke='#FF000000' StrokeThickness='0.75'/>"
        "<Glyphs FontUri='/Resources/DejaVuSans.ttf' FontRenderingEmSize='11.04' OriginX='72.024' OriginY='114.62' "
        "Fill='#FF000000' UnicodeString='ErrorReplaceSentinel'/>"
        "</Canvas></FixedPage>" % XPS)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out = sys.argv[1]
    font = font_subset(sys.argv[2] if len(sys.argv) == 3 else FONT)
    parts = [
        ('[Content_Types].xml',
         "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'>"
         "<Default Extension='rels' ContentType='application/vnd.openxmlformats-package.relationships+xml'/>"
         "<Default Extension='fdseq' ContentType='application/vnd.ms-package.xps-fixeddocumentsequence+xml'/>"
         "<Default Extension='fdoc' ContentType='application/vnd.ms-package.xps-fixeddocument+xml'/>"
         "<Default Extension='fpage' ContentType='application/vnd.ms-package.xps-fixedpage+xml'/>"
         "<Default Extension='ttf' ContentType='application/vnd.ms-opentype'/>"
         "<Default Extension='png' ContentType='image/png'/></Types>"),
        ('_rels/.rels',
         "<Relationships xmlns='%s'><Relationship Id='R0' Target='/FixedDocumentSequence.fdseq' "
         "Type='http://schemas.microsoft.com/xps/2005/06/fixedrepresentation'/></Relationships>" % RELS),
        ('FixedDocumentSequence.fdseq',
         "<FixedDocumentSequence xmlns='%s'><DocumentReference Source='/Documents/1/FixedDocument.fdoc'/>"
         "</FixedDocumentSequence>" % XPS),
        ('Documents/1/FixedDocument.fdoc',
         "<FixedDocument xmlns='%s'><PageContent Source='Pages/1.fpage'/></FixedDocument>" % XPS),
        ('Documents/1/Pages/1.fpage', page()),
        ('Documents/1/Pages/_rels/1.fpage.rels',
         "<Relationships xmlns='%s'>"
         "<Relationship Id='R0' Target='/Resources/DejaVuSans.ttf' "
         "Type='http://schemas.microsoft.com/xps/2005/06/required-resource'/>"
         "<Relationship Id='R1' Target='/Resources/Banner.png' "
         "Type='http://schemas.microsoft.com/xps/2005/06/required-resource'/></Relationships>" % RELS),
    ]
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, text in parts:
            info = zipfile.ZipInfo(name, (2000, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, text.encode('utf-8'))
        for name, data in (('Resources/DejaVuSans.ttf', font), ('Resources/Banner.png', banner_png(504, 42))):
            info = zipfile.ZipInfo(name, (2000, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)


if __name__ == '__main__':
    main()
