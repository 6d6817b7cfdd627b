#!/usr/bin/python3
"""Writes an XPS package of many tiny pages in the order a spooler writes one: content types, root
relationships, the sequence, then each document with its pages; with --interleaved the sequence and each
document are stored as pieces, every piece of a document followed by the pages it names.

usage: make_spine.py OUT.xps [--docs N] [--pages N] [--compress] [--interleaved] [--per-piece N]
                     [--tickets]     print tickets for the sequence, each document and every third page
                     [--dictionary]  a resource dictionary part that every second page requires
"""
import sys
import zipfile

XPS = 'http://schemas.microsoft.com/xps/2005/06'
RELS = 'http://schemas.openxmlformats.org/package/2006/relationships'
TICKET_REL = XPS + '/printticket'
START_REL = XPS + '/fixedrepresentation'
TICKET = ('<psf:PrintTicket xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework"'
          ' version="1"/>')
TYPES = ('<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
         '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
         '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>'
         '<Default Extension="tkt" ContentType="application/vnd.ms-printing.printticket+xml"/>'
         '<Default Extension="dict" ContentType="application/vnd.ms-package.xps-resourcedictionary+xml"/></Types>')
RESOURCE_REL = XPS + '/required-resource'
DICTIONARY = ('<ResourceDictionary xmlns="%s" xmlns:x="%s/resourcedictionary-key">'
              '<MatrixTransform x:Key="M1" Matrix="1,0,0,1,5,5"/><MatrixTransform x:Key="M2" Matrix="2,0,0,2,0,0"/>'
              '</ResourceDictionary>' % (XPS, XPS))


def rels(entries):
    return ('<Relationships xmlns="%s">' % RELS + ''.join(
        '<Relationship Id="R%d" Type="%s" Target="%s"/>' % (i, t, target) for i, (t, target) in enumerate(entries))
        + '</Relationships>')


def page(n):
    return ('<FixedPage xmlns="%s" Width="816" Height="1056" xml:lang="en">'
            '<Path Data="M 10,10 L %d,10 %d,60 10,60 Z" Fill="#FF000000"/></FixedPage>' % (XPS, 20 + n % 700, 20 + n % 700))


def main(argv):
    out, docs, pages, compress, interleaved, per_piece, tickets = argv[1], 1, 4, False, False, 8, False
    dictionary = False
    i = 2
    while i < len(argv):
        a = argv[i]
        if a in ('--docs', '--pages', '--per-piece'):
            v = int(argv[i + 1])
            if a == '--docs':
                docs = v
            elif a == '--pages':
                pages = v
            else:
                per_piece = v
            i += 2
            continue
        if a == '--compress':
            compress = True
        elif a == '--interleaved':
            interleaved = True
        elif a == '--tickets':
            tickets = True
        elif a == '--dictionary':
            dictionary = True
        else:
            raise SystemExit('unknown argument ' + a)
        i += 1
    method = zipfile.ZIP_DEFLATED if compress else zipfile.ZIP_STORED
    with zipfile.ZipFile(out, 'w', method) as z:
        def put(name, text):
            z.writestr(zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0)), text, compress_type=method)

        def put_part(name, chunks):
            if not interleaved:
                put(name, ''.join(c for c, _ in chunks))
                for _, after in chunks:
                    after()
                return
            for n, (chunk, after) in enumerate(chunks):
                last = n == len(chunks) - 1
                put('%s/[%d]%s.piece' % (name, n, '.last' if last else ''), chunk)
                after()

        put('[Content_Types].xml', TYPES)
        put('_rels/.rels', rels([(START_REL, '/FixedDocumentSequence.fdseq')]))
        if dictionary:
            put('Resources/shared.dict', DICTIONARY)
        if tickets:
            put('_rels/FixedDocumentSequence.fdseq.rels', rels([(TICKET_REL, '/Job.tkt')]))
            put('Job.tkt', TICKET)
        seq_head = '<FixedDocumentSequence xmlns="%s">' % XPS
        refs = ''.join('<DocumentReference Source="/Documents/%d/FixedDocument.fdoc"/>' % (d + 1) for d in range(docs))
        put_part('FixedDocumentSequence.fdseq', [(seq_head + refs, lambda: None), ('</FixedDocumentSequence>', lambda: None)])
        for d in range(docs):
            folder = 'Documents/%d' % (d + 1)
            if tickets:
                put(folder + '/_rels/FixedDocument.fdoc.rels', rels([(TICKET_REL, 'Doc.tkt')]))
                put(folder + '/Doc.tkt', TICKET)
            chunks = []
            text = '<FixedDocument xmlns="%s">' % XPS
            for start in range(0, pages, per_piece):
                names = list(range(start + 1, min(pages, start + per_piece) + 1))
                text += ''.join('<PageContent Source="Pages/%d.fpage"/>' % n for n in names)

                def after(names=names, folder=folder):
                    for n in names:
                        entries = []
                        if tickets and n % 3 == 0:
                            entries.append((TICKET_REL, '%d.tkt' % n))
                            put('%s/Pages/%d.tkt' % (folder, n), TICKET)
                        if dictionary and n % 2 == 0:
                            entries.append((RESOURCE_REL, '/Resources/shared.dict'))
                        if entries:
                            put('%s/Pages/_rels/%d.fpage.rels' % (folder, n), rels(entries))
                        put('%s/Pages/%d.fpage' % (folder, n), page(n))
                chunks.append((text, after))
                text = ''
            chunks.append((text + '</FixedDocument>', lambda: None))
            put_part(folder + '/FixedDocument.fdoc', chunks)


main(sys.argv)
