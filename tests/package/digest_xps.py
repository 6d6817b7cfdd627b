#!/usr/bin/python3
"""The independent reading of what package_digest prints: ElementTree over "[Content_Types].xml" and
"_rels/.rels" (interleaved pieces joined), part types by Override, then by Default of the text after the
last '.', both case-insensitive; content types matched exactly against the table of part types."""
import re
import sys
import xml.etree.ElementTree as ET
import zipfile

TYPES = [
    'application/vnd.openxmlformats-package.core-properties+xml',
    'application/vnd.openxmlformats-package.digital-signature-certificate',
    'application/vnd.openxmlformats-package.digital-signature-origin',
    'application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml',
    'application/vnd.openxmlformats-package.relationships+xml',
    'application/vnd.ms-package.xps-fixeddocument+xml',
    'application/vnd.ms-package.xps-fixeddocumentsequence+xml',
    'application/vnd.ms-package.xps-fixedpage+xml',
    'application/vnd.ms-package.xps-discard-control+xml',
    'application/vnd.ms-package.xps-documentstructure+xml',
    'application/vnd.ms-opentype',
    'application/vnd.ms-color.iccprofile',
    'image/jpeg',
    'application/vnd.ms-package.obfuscated-opentype',
    'image/png',
    'application/vnd.ms-printing.printticket+xml',
    'application/vnd.ms-package.xps-storyfragments+xml',
    'image/tiff',
    'image/vnd.ms-photo',
    'application/vnd.ms-package.xps-resourcedictionary+xml',
]
CT = '{http://schemas.openxmlformats.org/package/2006/content-types}'
REL = '{http://schemas.openxmlformats.org/package/2006/relationships}'
PIECE = re.compile(r'^(.*)/\[(\d+)\](\.last)?\.piece$')


def type_of(ct):
    if ct in TYPES:
        return TYPES.index(ct)
    if ct == 'application/vnd.ms-package.xps-storefragments+xml':
        return 16
    return 20


z = zipfile.ZipFile(sys.argv[1])
parts, pieces = [], {}
for info in z.infolist():
    m = PIECE.match(info.filename)
    name = '/' + (m.group(1) if m else info.filename)
    if m:
        pieces.setdefault(name, []).append((int(m.group(2)), info.filename))
    if name.lower() not in [p.lower() for p in parts]:
        parts.append(name)


def read(part):
    if part in pieces:
        return b''.join(z.read(n) for _, n in sorted(pieces[part]))
    return z.read(part[1:])


types = ET.fromstring(read('/[Content_Types].xml'))
defaults, overrides = {}, {}
for e in types:
    if e.tag == CT + 'Default':
        defaults.setdefault(e.get('Extension').lower(), type_of(e.get('ContentType')))
    elif e.tag == CT + 'Override':
        overrides.setdefault(e.get('PartName').lower(), type_of(e.get('ContentType')))


def part_type(name):
    if name.lower() in overrides:
        return overrides[name.lower()]
    if '.' in name:
        return defaults.get(name.rsplit('.', 1)[1].lower())
    return None


parts.sort(key=lambda p: (p != '/[Content_Types].xml', p))
for p in parts:
    t = part_type(p)
    print('member %s %s' % (p, 'none' if t is None else t))
start = discard = 'none'
for r in ET.fromstring(read('/_rels/.rels')):
    target = r.get('Target')
    target = target if target.startswith('/') else '/' + target
    kind = r.get('Type').lower()
    if kind == 'http://schemas.microsoft.com/xps/2005/06/fixedrepresentation' and start == 'none':
        start = target
    elif kind == 'http://schemas.microsoft.com/xps/2005/06/discard-control' and discard == 'none':
        discard = target
print('start ' + start)
print('discard ' + discard)
