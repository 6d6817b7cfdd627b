#!/usr/bin/python3
"""Driver data of generated output-customization properties, against python's base64.

    check_driver_data.py gen DIR     writes DIR/<case>.ticket: a ticket body with the three properties
    check_driver_data.py check DIR   compares DIR/<case>.<kind>.out (the bytes the module got) with the
                                     bytes python makes of the property's strings
A BinaryBase64 string is decoded on its own once XML whitespace is taken out, and only when what is left is
a multiple of 4 long (at least 4); any other data type gives each string's UTF-8 and a terminating NUL."""
import base64
import os
import random
import sys
from xml.sax.saxutils import escape

KINDS = ("DocumentStartOCMData", "DocumentSheetOCMData", "DocumentEndOCMData")


def wrapped(data, width, indent):
    text = base64.b64encode(data).decode()
    return ("\n" + indent).join(text[i:i + width] for i in range(0, len(text), width))


def cases():
    rnd = random.Random(29)
    settings = bytes(rnd.randrange(256) for _ in range(1076))
    yield "strings", "String", ["Hello", "w\u00f6rld \u2713", "", "line two"]
    yield "settings", "BinaryBase64", [wrapped(settings, 76, "\n        ")]
    yield "short", "BinaryBase64", ["AAAA", "AAA"]
    yield "lines", "BinaryBase64", [base64.b64encode(bytes(rnd.randrange(256) for _ in range(n))).decode()
                                    for n in (1, 2, 3, 30, 57)]
    yield "tabs", "BinaryBase64", ["\tQUJD\r\n  REVG ", "QQ=="]
    yield "bad", "BinaryBase64", ["A", "AAAAA", "AAAA AA"]


def body(kind_type, strings):
    out = []
    for k, kind in enumerate(KINDS):
        out.append('<psf:Property name="orv:%s">' % kind)
        out.append('<psf:Property name="orv:DataType"><psf:Value xsi:type="xsd:string">%s</psf:Value></psf:Property>'
                   % kind_type)
        for i, s in enumerate(strings[k:] + strings[:k]):  # each kind its own order
            out.append('<psf:Property name="orv:OCMData%d"><psf:Value xsi:type="xsd:string">%s</psf:Value>'
                       '</psf:Property>' % (i, escape(s)))
        out.append("</psf:Property>")
    return "\n".join(out)


def expected(kind_type, strings):
    block = b""
    for s in strings:
        if kind_type == "BinaryBase64":
            text = "".join(c for c in s if c not in " \t\r\n")
            if len(text) >= 4 and len(text) % 4 == 0:
                block += base64.b64decode(text)
        else:
            block += s.encode("utf-8") + b"\0"
    return block


def main(mode, folder):
    if mode == "gen":
        for name, kind_type, strings in cases():
            with open(os.path.join(folder, name + ".ticket"), "w", encoding="utf-8") as f:
                f.write(body(kind_type, strings))
        return 0
    bad = 0
    for name, kind_type, strings in cases():
        for k, kind in enumerate(KINDS):
            got = open(os.path.join(folder, "%s.%d.out" % (name, k)), "rb").read()
            want = expected(kind_type, strings[k:] + strings[:k])
            if got != want:
                bad += 1
                print(name, kind, "filter", got[:40].hex(), len(got), "python", want[:40].hex(), len(want))
    print("driver data:", "ok" if not bad else "%d differ" % bad)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
