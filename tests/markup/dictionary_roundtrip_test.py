#!/usr/bin/python3
"""Dictionary parts of generated packages are read and written back by markup_tool: the output passes
xmllint, pyexpat finds the same keys, order and matrices, a second round trip is byte-identical, and the
reference form carries LastRef in the private markup namespace."""
import io
import os
import random
import subprocess
import sys
import tempfile
import zipfile
import xml.parsers.expat

TOOL = sys.argv[1]
XPS = "http://schemas.microsoft.com/xps/2005/06"
KEY = "http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key"
PRIVATE = "urn:tovrel:xps:markup"


def xml_char_ok(c):
    o = ord(c)
    return o in (0x9, 0xA, 0xD) or 0x20 <= o <= 0xD7FF or 0xE000 <= o <= 0xFFFD or 0x10000 <= o <= 0x10FFFF


def random_key(rng, i):
    ranges = [(0x21, 0x7E), (0xA0, 0x2FF), (0x370, 0x5FF), (0x600, 0x1FFF), (0x2000, 0x2FFF), (0x3000, 0x9FFF),
              (0xAC00, 0xD7A3), (0xE000, 0xF8FF), (0xF900, 0xFFFD), (0x10000, 0x1FFFF), (0x20000, 0x2FFFF),
              (0xF0000, 0x10FFFD)]
    out = []
    for _ in range(rng.randrange(1, 9)):
        lo, hi = rng.choice(ranges)
        c = chr(rng.randrange(lo, hi + 1))
        if xml_char_ok(c) and c not in "}{":
            out.append(c)
    return "".join(out) + "&<\"'"[i % 4] + str(i)


def escape(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;").replace(">", "&gt;")


def random_matrix(rng):
    return [rng.randrange(-2000, 2000) / rng.choice([1, 2, 4, 8, 16]) for _ in range(6)]


def fmt(v):
    return ("%.6f" % v).rstrip("0").rstrip(".") if v != int(v) else str(int(v))


MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"


def make_package(rng, n, path, compat):
    """With compat, ignorable elements and attributes of another vocabulary are mixed in; the filter
    removes them before the parser sees the markup."""
    entries = [(random_key(rng, i), random_matrix(rng)) for i in range(n)]
    body = ""
    for k, m in entries:
        extra = ' v:note="%d"' % rng.randrange(100) if compat else ""
        body += '<MatrixTransform x:Key="%s" Matrix="%s"%s/>\n' % (escape(k), rng.choice([",", " , ", ", "]).join(fmt(v) for v in m), extra)
        if compat and rng.random() < 0.3:
            body += '<v:Extra a="1"><v:Inner/></v:Extra>\n'
    decl = ' xmlns:mc="%s" xmlns:v="urn:example:v" mc:Ignorable="v"' % MC if compat else ""
    dict_xml = '<?xml version="1.0" encoding="utf-8"?>\n<ResourceDictionary xmlns="%s" xmlns:x="%s"%s>\n%s</ResourceDictionary>' % (XPS, KEY, decl, body)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0" encoding="utf-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="dict" ContentType="application/vnd.ms-package.xps-resourcedictionary+xml"/></Types>')
        z.writestr("Resources/r.dict", dict_xml.encode("utf-8"))
    return entries


def read_dictionary(data):
    """(keys, matrices) in document order, and the LastRef value when present."""
    found, lastref = [], []
    p = xml.parsers.expat.ParserCreate(namespace_separator=" ")

    def start(name, attrs):
        if name == XPS + " MatrixTransform":
            found.append((attrs[KEY + " Key"], [float(v) for v in attrs["Matrix"].split(",")]))
        if name == XPS + " ResourceDictionary" and (PRIVATE + " LastRef") in attrs:
            lastref.append(attrs[PRIVATE + " LastRef"])

    p.StartElementHandler = start
    p.Parse(data, True)
    return found, lastref


def tool(name, src, dst, *extra):
    r = subprocess.run([TOOL, "dict", name, src, dst, *extra], capture_output=True, text=True)
    if r.returncode != 0:
        print(r.stderr)
        raise SystemExit("markup_tool failed: %d" % r.returncode)


def main():
    rng = random.Random(17)
    with tempfile.TemporaryDirectory() as tmp:
        for round_ in range(6):
            n = [1, 5, 40, 200, 1000, 3][round_]
            pkg = os.path.join(tmp, "p%d.xps" % round_)
            entries = make_package(rng, n, pkg, compat=round_ % 2 == 1)
            with zipfile.ZipFile(pkg) as z:
                part = z.read("Resources/r.dict")
            src = os.path.join(tmp, "in.dict")
            open(src, "wb").write(part)
            out1, out2, ref = (os.path.join(tmp, f) for f in ("out1.dict", "out2.dict", "ref.xml"))
            tool("/Resources/r.dict", src, out1)
            subprocess.run(["xmllint", "--noout", out1], check=True)
            got, _ = read_dictionary(open(out1, "rb").read())
            want, _ = read_dictionary(part)
            assert [k for k, _ in got] == [k for k, _ in entries], "keys or order differ"
            assert got == want, "matrices differ"
            tool("/Resources/r.dict", out1, out2)
            assert open(out1, "rb").read() == open(out2, "rb").read(), "second round trip differs"
            tool("/Resources/r.dict", src, ref, "ref")
            subprocess.run(["xmllint", "--noout", ref], check=True)
            _, lastref = read_dictionary(open(ref, "rb").read())
            assert lastref == ["/Resources/r.dict"], lastref
            print("package %d: %d resources round-trip" % (round_, n))


main()
