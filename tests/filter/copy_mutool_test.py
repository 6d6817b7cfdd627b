#!/usr/bin/python3
"""Packages copied through the filter's part classes (package_copy: the page sink and the dump consumer)
against their sources. The sources: a glyph-run package with embedded fonts, plain and obfuscated (the
text gallery's writer); a Ghostscript xpswrite page with an RGB image, its TIFF part and ICC profile; the
hand-made package whose pages share a remote resource dictionary; and the Ghostscript page of filled
shapes over three pages. Each copy must pass `unzip -t`, every XML part of it `xmllint --noout`, hold
every font, image and profile its pages use, and draw every page pixel for pixel as its source does in
`mutool draw` and in `xpstopng` (`cmp` of the images).

    copy_mutool_test.py PACKAGE_COPY SOURCE_DIR
"""
import os
import posixpath
import shutil
import subprocess
import sys
import tempfile
import zipfile
from xml.etree import ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "markup"))
import text_mutool_test as text  # noqa: E402

PS_IMAGE = r"""%!PS
gsave 72 400 translate 200 150 scale
4 3 8 [4 0 0 -3 0 3] {<ff0000 00ff00 0000ff ffff00 ff00ff 00ffff 808080 000000 ffffff 400000 004000 000040>}
false 3 colorimage grestore
0.2 setgray 72 600 200 40 rectfill
showpage
"""

PS_SHAPES = r"""%!PS
<< /PageSize [300 200] >> setpagedevice
0.2 setgray 20 20 100 60 rectfill
1 0 0 setrgbcolor 150 40 moveto 250 40 lineto 200 150 lineto closepath fill
showpage
0 0 1 setrgbcolor 10 10 280 180 rectfill 1 setgray 50 50 50 50 rectfill
showpage
0.5 setgray newpath 150 100 60 0 360 arc fill
0 1 0 setrgbcolor 4 setlinewidth 30 30 moveto 270 170 lineto stroke
showpage
"""

XML_ENDINGS = (".fpage", ".fdoc", ".fdseq", ".rels", ".dict", ".xml", ".tkt")
RESOURCE_ENDINGS = (".ttf", ".odttf", ".otf", ".tif", ".tiff", ".png", ".jpg", ".icc", ".icm")


def ghostscript(work, name, ps):
    src = os.path.join(work, name + ".ps")
    open(src, "w").write(ps)
    out = os.path.join(work, name + ".xps")
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=xpswrite", "-o", out, src], check=True)
    return out


def sources(work, source_dir):
    docs = []
    fonts = os.path.join(work, "fonts.xps")
    pages = [p for p in text.gallery() if p[0] in ("sans_12pt", "lserif_36pt", "obfuscated", "indices")]
    text.write_package(fonts, pages)
    docs.append(("fonts", fonts))
    docs.append(("image", ghostscript(work, "image", PS_IMAGE)))
    shared = os.path.join(work, "dictionary.xps")
    subprocess.run([sys.executable, os.path.join(source_dir, "tests", "opc", "pack_opc.py"),
                    os.path.join(source_dir, "tests", "data", "opc", "minimal"), shared, "plain"], check=True)
    docs.append(("dictionary", shared))
    docs.append(("shapes", ghostscript(work, "shapes", PS_SHAPES)))
    return docs


def resources(path, named_only):
    """Suffixes of the resource parts (fonts, images, profiles, dictionaries): every such member, or with
    named_only those the pages' relationships require."""
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        if named_only:
            targets = set()
            for n in names:
                if "/_rels/" in n and n.endswith(".fpage.rels"):
                    for rel in ElementTree.fromstring(z.read(n)):
                        if rel.get("Type", "").endswith("/required-resource"):
                            target = rel.get("Target", "")
                            base = n[:n.index("/_rels/") + 1]
                            targets.add(posixpath.normpath(target[1:] if target.startswith("/") else base + target))
            names = [n for n in names if n in targets]
        return sorted(os.path.splitext(n)[1].lower() for n in names if n.lower().endswith(RESOURCE_ENDINGS + (".dict",)))


def drawings(tool, doc, out):
    os.makedirs(out)
    if tool == "mutool":
        r = subprocess.run(["mutool", "draw", "-q", "-r", "72", "-o", os.path.join(out, "p%d.png"), doc],
                           capture_output=True)
    else:
        r = subprocess.run(["xpstopng", "-r", "72", doc, os.path.join(out, "p")], capture_output=True)
    if r.returncode:
        return None, r.stderr.decode(errors="replace")
    return sorted(os.listdir(out)), None


def main():
    copier, source_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="tovrel_copy_")
    failures = []
    try:
        for name, src in sources(work, source_dir):
            copy = os.path.join(work, name + "_copy.xps")
            r = subprocess.run([copier, src, copy], capture_output=True, timeout=300)
            if r.returncode:
                failures.append("%s: package_copy exit %d: %s" % (name, r.returncode, r.stderr.decode(errors="replace")))
                continue
            t = subprocess.run(["unzip", "-tq", copy], capture_output=True)
            if t.returncode:
                failures.append("%s: unzip -t: %s" % (name, t.stdout.decode(errors="replace")))
            with zipfile.ZipFile(copy) as z:
                for member in z.namelist():
                    if not member.lower().endswith(XML_ENDINGS):
                        continue
                    x = subprocess.run(["xmllint", "--noout", "-"], input=z.read(member), capture_output=True)
                    if x.returncode:
                        failures.append("%s: %s is not well-formed: %s" % (name, member, x.stderr.decode(errors="replace")))
            want, got = resources(src, True), resources(copy, False)
            if want != got:
                failures.append("%s: resource parts %s in the source, %s in the copy" % (name, want, got))
            for tool in ("mutool", "xpstopng"):
                a, error = drawings(tool, src, os.path.join(work, name + "_" + tool + "_src"))
                b, error2 = drawings(tool, copy, os.path.join(work, name + "_" + tool + "_copy"))
                if error or error2:
                    failures.append("%s: %s failed: %s" % (name, tool, error or error2))
                    continue
                if a != b or not a:
                    failures.append("%s: %s drew pages %s of the source, %s of the copy" % (name, tool, a, b))
                    continue
                for page in a:
                    pa = os.path.join(work, name + "_" + tool + "_src", page)
                    pb = os.path.join(work, name + "_" + tool + "_copy", page)
                    if subprocess.run(["cmp", "-s", pa, pb]).returncode:
                        failures.append("%s: %s draws %s of the copy differently" % (name, tool, page))
            print("%-10s %d parts copied, resources %s" % (name, len(zipfile.ZipFile(copy).namelist()), got))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("\n".join(failures))
        return 1
    print("every copy draws as its source")
    return 0


if __name__ == "__main__":
    sys.exit(main())
