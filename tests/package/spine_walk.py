#!/usr/bin/python3
"""The spine walk of spine_walk.cpp, read independently with zipfile and ElementTree.

usage: spine_walk.py PACKAGE

Pieces of interleaved parts are joined; part names resolve against their source part; a part's print
ticket is the target of the first PrintTicket relationship of its relationships part; a ticket's scope is
the lowest level (0 sequence, 1 document, 2 page) that has referenced it so far in the walk.
"""
import posixpath
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

XPS = '{http://schemas.microsoft.com/xps/2005/06}'
RELS = '{http://schemas.openxmlformats.org/package/2006/relationships}'
START = 'http://schemas.microsoft.com/xps/2005/06/fixedrepresentation'
TICKET = 'http://schemas.microsoft.com/xps/2005/06/printticket'
PIECE = re.compile(r'^(.*)/\[(\d+)\](\.last)?\.piece$')


def parts_of(z):
    pieces, parts = {}, {}
    for info in z.infolist():
        m = PIECE.match(info.filename)
        if m:
            pieces.setdefault(m.group(1).lower(), []).append((int(m.group(2)), info.filename))
        else:
            parts[info.filename.lower()] = info.filename
    out = {}
    for name, real in parts.items():
        out['/' + name] = z.read(real)
    for name, items in pieces.items():
        out['/' + name] = b''.join(z.read(n) for _, n in sorted(items))
    return out


def resolve(base, target):
    if target.startswith('/'):
        return posixpath.normpath(target)
    return posixpath.normpath(posixpath.join(posixpath.dirname(base), target))


def rels_name(part):
    folder, file = posixpath.split(part)
    return posixpath.join(folder, '_rels', file + '.rels')


def main():
    with zipfile.ZipFile(sys.argv[1]) as z:
        parts = parts_of(z)
    scopes = {}

    def ticket(part, level):
        data = parts.get(rels_name(part).lower())
        if data is None:
            return 'ticket - scope -'
        for r in ET.fromstring(data).iter(RELS + 'Relationship'):
            if r.get('Type').lower() == TICKET:
                t = resolve(part, r.get('Target'))
                scopes[t.lower()] = min(level, scopes.get(t.lower(), 3))
                return 'ticket %s scope %d' % (t, scopes[t.lower()])
        return 'ticket - scope -'

    seq = None
    for r in ET.fromstring(parts['/_rels/.rels']).iter(RELS + 'Relationship'):
        if r.get('Type') == START:
            seq = resolve('/', r.get('Target'))
    seq_ticket = ticket(seq, 0)
    print('sequence %s %s' % (seq, seq_ticket))
    count = 0
    for ref in ET.fromstring(parts[seq.lower()]).iter(XPS + 'DocumentReference'):
        doc = resolve(seq, ref.get('Source'))
        print('document %s %s' % (doc, ticket(doc, 1)))
        for number, content in enumerate(ET.fromstring(parts[doc.lower()]).iter(XPS + 'PageContent'), 1):
            page = resolve(doc, content.get('Source'))
            print('page %s %d %s' % (page, number, ticket(page, 2)))
            count += 1
    print('pages %d' % count)


main()
