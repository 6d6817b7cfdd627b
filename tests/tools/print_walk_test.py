#!/usr/bin/python3
"""Copies, collation, page ranges and re-runs through the host, libTovrel.so and the recording module.

Ghostscript writes one-page-per-shape documents; this test joins them into sequences of one or two
documents, gives the sequence or the document a print ticket, and gives the printer a configuration
whose switches decide who makes the copies (the walk by passes, the page sink, or the device). The
module's call log must show the documents, passes and sheets the walk's rules give:

    print_walk_test.py XPSPRINT LIBTOVREL RECORDING_MODULE
"""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from print_host_test import frame_of, make_xps  # noqa: E402

PSF = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework"
PSK = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords"
PT_REL = "http://schemas.microsoft.com/xps/2005/06/printticket"


def ticket(job_copies=None, job_collate=None, doc_copies=None, doc_collate=None, ranges=None):
    items = []
    if job_copies is not None:
        items.append('<psf:ParameterInit name="psk:JobCopiesAllDocuments"><psf:Value xsi:type="xsd:integer">%d'
                     '</psf:Value></psf:ParameterInit>' % job_copies)
    if job_collate is not None:
        items.append('<psf:Feature name="psk:JobCollateAllDocuments"><psf:Option name="psk:%s"/></psf:Feature>'
                     % ("Collated" if job_collate else "Uncollated"))
    if doc_copies is not None:
        items.append('<psf:ParameterInit name="psk:DocumentCopiesAllPages"><psf:Value xsi:type="xsd:integer">%d'
                     '</psf:Value></psf:ParameterInit>' % doc_copies)
    if doc_collate is not None:
        items.append('<psf:Feature name="psk:DocumentCollate"><psf:Option name="psk:%s"/></psf:Feature>'
                     % ("Collated" if doc_collate else "Uncollated"))
    if ranges is not None:
        items.append('<psf:ParameterInit name="psk:DocumentPageRanges"><psf:Value xsi:type="xsd:string">%s'
                     '</psf:Value></psf:ParameterInit>' % ranges)
    return ('<?xml version="1.0" encoding="UTF-8"?><psf:PrintTicket xmlns:psf="%s" xmlns:psk="%s" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
            'version="1">%s</psf:PrintTicket>' % (PSF, PSK, "".join(items)))


def rels(target):
    return ('<?xml version="1.0" encoding="UTF-8"?><Relationships '
            'xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="R1" Type="%s" '
            'Target="%s"/></Relationships>' % (PT_REL, target))


def join(out, docs, seq_ticket=None, doc_ticket=None):
    """One sequence of the given Ghostscript documents (Documents/1 of each) as Documents/1, 2, ..."""
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        refs = []
        types = None
        for i, path in enumerate(docs, 1):
            src = zipfile.ZipFile(path)
            types = src.read("[Content_Types].xml")
            for name in src.namelist():
                if name.startswith("Documents/1/"):
                    data = src.read(name)
                    if name.endswith(".fdoc"):
                        data = data.replace(b"/Documents/1/", b"/Documents/%d/" % i)
                    z.writestr("Documents/%d/" % i + name[len("Documents/1/"):], data)
            refs.append('<DocumentReference Source="/Documents/%d/FixedDocument.fdoc"/>' % i)
            if doc_ticket is not None:
                z.writestr("Documents/%d/_rels/FixedDocument.fdoc.rels" % i, rels("/Documents/%d/Ticket.xml" % i))
                z.writestr("Documents/%d/Ticket.xml" % i, doc_ticket)
        types = types.replace(b"</Types>", b'<Default Extension="xml" ContentType="application/vnd.ms-printing.'
                                           b'printticket+xml"/></Types>') if b'Extension="xml"' not in types else types
        z.writestr("[Content_Types].xml", types)
        z.writestr("_rels/.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.'
                   'openxmlformats.org/package/2006/relationships"><Relationship Id="R0" Type="http://schemas.'
                   'microsoft.com/xps/2005/06/fixedrepresentation" Target="/FixedDocumentSequence.fdseq"/>'
                   '</Relationships>')
        z.writestr("FixedDocumentSequence.fdseq", '<FixedDocumentSequence xmlns="http://schemas.microsoft.com/xps/'
                   '2005/06">%s</FixedDocumentSequence>' % "".join(refs))
        if seq_ticket is not None:
            z.writestr("_rels/FixedDocumentSequence.fdseq.rels", rels("/JobTicket.xml"))
            z.writestr("JobTicket.xml", seq_ticket)


def printer(folder, name, module, switches):
    d = os.path.join(folder, "printers", name)
    os.makedirs(d, exist_ok=True)
    cfg = os.path.join(d, "CFG.XML")
    with open(cfg, "w") as f:
        # Documents' own tickets are looked for only with the relation search on.
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<Configuration><Features>%s</Features><Options>'
                '<Option Name="DocumentRelationSearch" Enable="true" Distance="100"/></Options></Configuration>\n'
                % "".join('<Feature Name="%s" Enable="%s"/>' % (k, "true" if v else "false")
                          for k, v in sorted(switches.items())))
    with open(os.path.join(d, "printer.ini"), "w") as f:
        f.write("[Driver]\nName=%s\n[DependentFiles]\nFile=%s\nFile=%s\n[PrinterData]\nOcm=sz:%s\n"
                % (name, module, cfg, module))
    return d


def documents(frame):
    """The frame as a list of documents, each the number of sheets between its begin and end."""
    out, sheets = [], None
    for call in frame:
        if call == "documentBegin":
            sheets = 0
        elif call == "sheetBegin" and sheets is not None:
            sheets += 1
        elif call == "documentEnd":
            out.append(sheets)
            sheets = None
    return out


ALL = {"JobCollate": True, "JobCopyCount": True, "DocCollate": True, "DocCopyCount": True, "PageCopyCount": True,
       "PageRanges": True}


def main(host, library, module):
    failures = []
    work = tempfile.mkdtemp(prefix="tovrel_walk_")
    try:
        env = dict(os.environ, TMPDIR=work)
        two, three = make_xps(work, 2), make_xps(work, 3)
        script = os.path.join(work, "module.script")
        log = os.path.join(work, "module.log")
        # name, documents, sequence ticket, document ticket, switches, module rule,
        # expected (job begins, sheets of each document begin-end in order)
        cases = [
            ("3 uncollated job copies, page sink copies", [two], ticket(job_copies=3, job_collate=False), None,
             ALL, "", (1, [6])),
            ("3 uncollated job copies, device copies", [two], ticket(job_copies=3, job_collate=False), None,
             dict(ALL, DocCopyCount=False), "", (1, [2])),
            ("3 uncollated job copies, the device repeats pages", [two], ticket(job_copies=3, job_collate=False),
             None, dict(ALL, PageCopyCount=False), "", (1, [2])),
            ("3 collated job copies, two documents, passes", [two, three], ticket(job_copies=3, job_collate=True),
             None, ALL, "", (1, [2, 3, 2, 3, 2, 3])),
            ("3 collated job copies, device collates", [two, three], ticket(job_copies=3, job_collate=True), None,
             dict(ALL, JobCollate=False), "", (1, [2, 3])),
            ("2 collated document copies, document passes", [three], None, ticket(doc_copies=2, doc_collate=True),
             ALL, "", (1, [3, 3])),
            ("2 uncollated document copies, page sink copies", [three], None,
             ticket(doc_copies=2, doc_collate=False), ALL, "", (1, [6])),
            ("a page range of 2-3", [three], None, ticket(ranges="2-3"), ALL, "", (1, [2])),
            ("a page range excluding every page", [three], None, ticket(ranges="7-9"), ALL, "", (1, [0])),
            ("a re-run asked at the second sheet end", [three], None, None, ALL, "fail 15 2 -13", (2, [2, 3])),
        ]
        for name, docs, seq_t, doc_t, switches, rule, (jobs, want) in cases:
            xps = os.path.join(work, "case.xps")
            join(xps, docs, seq_t, doc_t)
            prn = printer(work, "P%d" % cases.index((name, docs, seq_t, doc_t, switches, rule, (jobs, want))), module,
                          switches)
            open(script, "w").write("log %s\nslots plain\n%s\n" % (log, rule))
            if os.path.exists(log):
                os.remove(log)
            r = subprocess.run([host, "--library", library, "--printer", prn, xps, os.path.join(work, "job.bin")],
                               env=dict(env, TOVREL_RECORDING_SCRIPT=script), capture_output=True, timeout=300)
            if r.returncode != 0:
                failures.append("%s: exit %d: %s" % (name, r.returncode, r.stderr.decode(errors="replace")))
                continue
            frame = frame_of(log)
            got = (frame.count("jobBegin"), documents(frame))
            if got != (jobs, want) or frame.count("jobEnd") != jobs:
                failures.append("%s: %d job(s), sheets per document %s; expected %d, %s\n  calls %s"
                                % (name, got[0], got[1], jobs, want, frame))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*[os.path.abspath(a) for a in sys.argv[1:4]]))
