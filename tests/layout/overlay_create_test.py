#!/usr/bin/python3
"""DocumentOverlay "Create" end to end: a Ghostscript document whose job ticket asks for an overlay is
printed by xpsprint through libTovrel.so into the recording module. Nothing is printed; one file appears
in the overlay folder (the printer-data value "OverlayFolder"), it passes `unzip -t`, its archive comment
is the overlay's name, and mutool draws it like the source's first page. Two captures in a row give two
files; a directory outside the overlay folder, or a bad extension, makes no file.

    overlay_create_test.py XPSPRINT LIBTOVREL RECORDING_MODULE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

from PIL import Image, ImageChops

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "filter", "output"))
from check_logs import read_log  # noqa: E402

TICKET_NS = ('xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework" '
             'xmlns:psk="http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords" '
             'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
             'xmlns:orv="urn:tovrel:printschema:keywords"')


def ticket(directory, extension, name):
    s = lambda v: '<psf:Value xsi:type="xsd:string">%s</psf:Value>' % v
    return ('<psf:PrintTicket %s version="1"><psf:Feature name="orv:DocumentOverlay"><psf:Option name="orv:Create">'
            '<psf:ScoredProperty name="orv:Directory">%s</psf:ScoredProperty>'
            '<psf:ScoredProperty name="orv:FileExtension">%s</psf:ScoredProperty>'
            '<psf:ScoredProperty name="orv:Name"><psf:ParameterRef name="orv:DocumentOverlayName"/></psf:ScoredProperty>'
            '</psf:Option></psf:Feature><psf:ParameterInit name="orv:DocumentOverlayName">%s</psf:ParameterInit>'
            '</psf:PrintTicket>' % (TICKET_NS, s(directory), s(extension), s(name)))


def make_source(folder):
    """Two pages: a red and a blue rectangle; the overlay must be the red one."""
    ps = os.path.join(folder, "src.ps")
    open(ps, "w").write("%!PS\n1 0 0 setrgbcolor 72 400 200 100 rectfill showpage\n"
                        "0 0 1 setrgbcolor 300 100 100 300 rectfill showpage\n")
    out = os.path.join(folder, "src.xps")
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=xpswrite", "-sOutputFile=" + out, ps],
                   check=True)
    return out


def with_ticket(source, target, ticket_xml):
    """The source with a job ticket related to its document sequence."""
    with zipfile.ZipFile(source) as zin, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == "[Content_Types].xml":
                data = data.replace(b"</Types>", b'<Override PartName="/Metadata/Job_PT.xml" '
                                    b'ContentType="application/vnd.ms-printing.printticket+xml"/></Types>')
            zout.writestr(item.filename, data)
        zout.writestr("_rels/FixedDocumentSequence.fdseq.rels",
                      '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                      '<Relationship Id="R1" Type="http://schemas.microsoft.com/xps/2005/06/printticket" '
                      'Target="/Metadata/Job_PT.xml"/></Relationships>')
        zout.writestr("Metadata/Job_PT.xml", ticket_xml)


def printer(folder, module, overlays):
    d = os.path.join(folder, "printers", "Recorder")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "printer.ini"), "w") as f:
        f.write("[Driver]\nName=Recorder\n[DependentFiles]\nFile=%s\n[PrinterData]\nOcm=sz:%s\nOverlayFolder=sz:%s\n"
                % (module, module, overlays))
    return d


def draw(xps, png):
    subprocess.run(["mutool", "draw", "-q", "-r", "48", "-o", png, xps, "1"], check=True)
    return Image.open(png).convert("RGB")


def main(host, library, module):
    failures = []
    work = tempfile.mkdtemp(prefix="tovrel_overlay_")
    try:
        forms = os.path.join(work, "forms")
        os.makedirs(forms)
        script = os.path.join(work, "module.script")
        log = os.path.join(work, "module.log")
        open(script, "w").write("log %s\nslots plain\n" % log)
        env = dict(os.environ, TMPDIR=work, TOVREL_RECORDING_SCRIPT=script)
        prn = printer(work, module, forms)
        source = make_source(work)

        def capture(directory, extension, tag):
            doc = os.path.join(work, "job_%s.xps" % tag)
            with_ticket(source, doc, ticket(directory, extension, "Letterhead"))
            out = os.path.join(work, "out_%s.prn" % tag)
            r = subprocess.run([host, "--quiet", "--printer", prn, "--library", library, doc, out], env=env,
                               capture_output=True, timeout=300)
            return r, out

        for tag in ("a", "b"):
            r, out = capture(forms, "xps", tag)
            if r.returncode != 0:
                failures.append("capture %s: exit %d %s" % (tag, r.returncode, r.stderr.decode(errors="replace")))
        files = sorted(os.listdir(forms))
        if len(files) != 2 or not all(re.fullmatch(r"[0-9A-F]{8}\.xps", f) for f in files):
            failures.append("overlay folder holds %s, expected two NNNNNNNN.xps files" % files)
        reference = draw(source, os.path.join(work, "src.png"))
        for f in files:
            path = os.path.join(forms, f)
            t = subprocess.run(["unzip", "-tq", path], capture_output=True)
            if t.returncode != 0:
                failures.append("%s: unzip -t: %s" % (f, t.stdout.decode(errors="replace")))
                continue
            comment = zipfile.ZipFile(path).comment
            if len(comment) != 256 or comment.decode("utf-16-le").split("\0")[0] != "Letterhead":
                failures.append("%s: comment %r" % (f, comment[:40]))
            if len(zipfile.ZipFile(path).namelist()) == 0:
                failures.append("%s: empty archive" % f)
            image = draw(path, os.path.join(work, "drawn_" + f + ".png"))
            if image.size != reference.size:
                failures.append("%s: size %s, source %s" % (f, image.size, reference.size))
            elif ImageChops.difference(image, reference).getbbox() is not None:
                failures.append("%s: drawn differently from the source's first page" % f)
        # Nothing was printed: the module saw no sheet and no band.
        if os.path.exists(log):
            _, calls = read_log(log)
            if any(slot in (1, 13, 9) for slot, _ in calls):
                failures.append("the capture printed: module calls %s" % sorted({slot for slot, _ in calls}))
        # Refused: outside the folder, climbing out of it, a bad extension. No file appears.
        before = sorted(os.listdir(forms))
        for tag, directory, extension in (("outside", work, "xps"), ("climb", forms + "/../", "xps"),
                                          ("ext", forms, "x.y"), ("long", forms, "abcdefghi")):
            r, _ = capture(directory, extension, tag)
            if r.returncode == 0:
                failures.append("%s: the job succeeded" % tag)
            stray = [n for n in os.listdir(work) if re.fullmatch(r"[0-9A-F]{8}\.[A-Za-z0-9.]*", n)]
            if sorted(os.listdir(forms)) != before or stray:
                failures.append("%s: a file was written (%s)" % (tag, stray))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
