#!/usr/bin/python3
"""Writes an XPS package deterministically: a folder of parts packed by pack_opc.py (its plain, stored
and interleaved modes).

usage: make_xps.py OUT.xps [--mode plain|stored|interleaved] [--interleave PART ...]
                   [--font-member ZIP:PART]   take the first font from ZIP (member PART, re-emitted by the
                                              filter) instead of obfuscating DejaVu Sans
                   [--parts DIR]              also leave the folder of parts in DIR
                   [--no-mc]                  no markup-compatibility markup (libgxps refuses it)

The package holds: content types with overrides (a part without extension, one page) and mixed-case
defaults; root relationships (DiscardControl first, start part, thumbnail, core properties); a sequence
with markup-compatibility markup; one document of two colour-coded pages whose text uses two obfuscated
fonts (DejaVu Sans, Liberation Serif) under GUID names; print tickets at job, document and page level;
an ICC profile; a DiscardControl part with absolute and relative entries.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import uuid
import zipfile
import zlib
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FONTS = ['/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf',
         '/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf']
PROFILE = '/usr/share/color/icc/colord/sRGB.icc'


def guid_name(seed):
    return str(uuid.uuid5(uuid.NAMESPACE_URL, 'tovrel:' + seed)).upper()


def key_of(guid):
    digits = guid.replace('-', '')
    return bytes(int(digits[2 * i:2 * i + 2], 16) for i in range(16))


def obfuscate(data, guid):
    key = key_of(guid)
    head = bytes(b ^ key[15 - (i % 16)] for i, b in enumerate(data[:32]))
    return head + data[32:]


def png_1x1():
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 1, 1, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(b'\x00\xff\x00\x00')) + chunk(b'IEND', b''))


TICKET = ('<?xml version="1.0" encoding="UTF-8"?><psf:PrintTicket version="1" '
          'xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework" '
          'xmlns:psk="http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords">'
          '<psf:Feature name="psk:%s"><psf:Option name="psk:%s"/></psf:Feature></psf:PrintTicket>')
REL_TICKET = 'http://schemas.microsoft.com/xps/2005/06/printticket'
REL_RESOURCE = 'http://schemas.microsoft.com/xps/2005/06/required-resource'


def rels(entries):
    body = ''.join('<Relationship Id="R%d" Type="%s" Target="%s"/>' % (i, t, target)
                   for i, (t, target) in enumerate(entries))
    return ('<?xml version="1.0" encoding="utf-8"?><Relationships '
            'xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' + body + '</Relationships>')


def page(color, font_uri, text, y):
    return ('<FixedPage xmlns="http://schemas.microsoft.com/xps/2005/06" Width="816" Height="1056" xml:lang="en-US">'
            '<Path Data="M 48,48 L 768,48 768,300 48,300 Z" Fill="%s"/>'
            '<Glyphs Fill="#FF000000" FontUri="%s" FontRenderingEmSize="40" OriginX="96" OriginY="%d" '
            'UnicodeString="%s"/></FixedPage>' % (color, font_uri, y, text))


def main(argv):
    out = argv[1]
    mode, interleave, font_member, keep, mc = 'plain', [], None, None, True
    i = 2
    while i < len(argv):
        a = argv[i]
        if a == '--mode':
            mode = argv[i + 1]
            i += 2
        elif a == '--interleave':
            i += 1
            while i < len(argv) and not argv[i].startswith('--'):
                interleave.append(argv[i])
                i += 1
        elif a == '--font-member':
            font_member = argv[i + 1]
            i += 2
        elif a == '--no-mc':
            mc = False
            i += 1
        elif a == '--parts':
            keep = argv[i + 1]
            i += 2
        else:
            raise SystemExit('unknown argument ' + a)

    parts = {}
    font_names = []
    for n, path in enumerate(FONTS):
        guid = guid_name(os.path.basename(path))
        name = 'Resources/Fonts/%s.odttf' % guid
        with open(path, 'rb') as f:
            parts[name] = obfuscate(f.read(), guid)
        font_names.append(name)
    if font_member:
        zip_path, member = font_member.split(':', 1)
        del parts[font_names[0]]
        font_names[0] = member.lstrip('/')
        with zipfile.ZipFile(zip_path) as z:
            parts[font_names[0]] = z.read(font_names[0])
    with open(PROFILE, 'rb') as f:
        parts['Resources/rgb.icc'] = f.read()
    parts['Metadata/thumb.png'] = png_1x1()

    parts['[Content_Types].xml'] = (
        '<?xml version="1.0" encoding="utf-8"?><Types '
        'xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="Rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="FDSEQ" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
        '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
        '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>'
        '<Default Extension="odttf" ContentType="application/vnd.ms-package.obfuscated-opentype"/>'
        '<Default Extension="icc" ContentType="application/vnd.ms-color.iccprofile"/>'
        '<Default Extension="dc" ContentType="application/vnd.ms-package.xps-discard-control+xml"/>'
        '<Default Extension="PNG" ContentType="image/png"/>'
        '<Default Extension="tkt" ContentType="application/vnd.ms-printing.printticket+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/Metadata/Job_PT" ContentType="application/vnd.ms-printing.printticket+xml"/>'
        '<Override PartName="/DOCUMENTS/1/Pages/2.fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>'
        '<Override PartName="/docProps/core.xml" '
        'ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
        '</Types>')
    parts['_rels/.rels'] = rels([
        ('http://schemas.microsoft.com/xps/2005/06/discard-control', '/Resources/discard.dc'),
        ('http://schemas.microsoft.com/xps/2005/06/fixedrepresentation', '/FixedDocumentSequence.fdseq'),
        ('http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail', '/Metadata/thumb.png'),
        ('http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties', '/docProps/core.xml'),
    ])
    parts['docProps/core.xml'] = ('<?xml version="1.0" encoding="utf-8"?><coreProperties '
                                  'xmlns="http://schemas.openxmlformats.org/package/2006/metadata/core-properties"/>')
    if mc:
        parts['FixedDocumentSequence.fdseq'] = (
            '<FixedDocumentSequence xmlns="http://schemas.microsoft.com/xps/2005/06" '
            'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" xmlns:v="urn:tovrel:future" '
            'mc:Ignorable="v"><v:Hint v:level="2"/>'
            '<DocumentReference Source="Documents/1/FixedDocument.fdoc" v:note="x"/></FixedDocumentSequence>')
    else:
        parts['FixedDocumentSequence.fdseq'] = (
            '<FixedDocumentSequence xmlns="http://schemas.microsoft.com/xps/2005/06">'
            '<DocumentReference Source="Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>')
    parts['_rels/FixedDocumentSequence.fdseq.rels'] = rels([(REL_TICKET, '/Metadata/Job_PT')])
    parts['Metadata/Job_PT'] = TICKET % ('JobCollateAllDocuments', 'Collated')
    parts['Documents/1/FixedDocument.fdoc'] = (
        '<FixedDocument xmlns="http://schemas.microsoft.com/xps/2005/06">'
        '<PageContent Source="Pages/1.fpage"/><PageContent Source="Pages/2.fpage"/></FixedDocument>')
    parts['Documents/1/_rels/FixedDocument.fdoc.rels'] = rels([(REL_TICKET, 'Metadata/Doc.tkt')])
    parts['Documents/1/Metadata/Doc.tkt'] = TICKET % ('DocumentDuplex', 'OneSided')
    colors = ['#FFE03030', '#FF3060E0']
    texts = ['Page one DejaVu', 'Page two Liberation']
    for n in range(2):
        name = 'Documents/1/Pages/%d.fpage' % (n + 1)
        parts[name] = page(colors[n], '/' + font_names[n], texts[n], 500)
        parts['Documents/1/Pages/_rels/%d.fpage.rels' % (n + 1)] = rels(
            [(REL_RESOURCE, '/' + font_names[n]), (REL_RESOURCE, '/Resources/rgb.icc'),
             (REL_TICKET, 'Page%d.tkt' % (n + 1))])
        parts['Documents/1/Pages/Page%d.tkt' % (n + 1)] = TICKET % ('PageOrientation', 'Portrait')
    # The second font goes after page 2 (absolute names); the profile after page 1, named relative to
    # the DiscardControl part's folder.
    parts['Resources/discard.dc'] = (
        '<DiscardControl xmlns="http://schemas.microsoft.com/xps/2005/06/discard-control">'
        '<Discard SentinelPage="../Documents/1/Pages/1.fpage" Target="rgb.icc"/>'
        '<Discard SentinelPage="/Documents/1/Pages/2.fpage" Target="/%s"/></DiscardControl>' % font_names[1])

    folder = keep or tempfile.mkdtemp()
    try:
        for name, body in parts.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'wb') as f:
                f.write(body.encode('utf-8') if isinstance(body, str) else body)
            os.utime(path, (0, 0))
        args = ['/usr/bin/python3', os.path.join(HERE, '..', 'opc', 'pack_opc.py'), folder, out, mode] + interleave
        subprocess.check_call(args)
    finally:
        if not keep:
            shutil.rmtree(folder)
    for name in font_names:
        print('font /' + name)


if __name__ == '__main__':
    main(sys.argv)
