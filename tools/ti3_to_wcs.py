#!/usr/bin/python3
"""Writes a Windows Color System device model document from a CGATS measurement file (.ti3).

The device values come from the CMYK_*, CMY_* or RGB_* fields (percent, as CGATS writes them), the
colour from XYZ_* (or LAB_*, converted under D50). CMYK and CMY printers keep percent in the document;
RGB devices are written on 0..255.

usage: ti3_to_wcs.py [--device KIND] [--every N] [--description TEXT] [--author TEXT]
                     [--total-ink PERCENT] [--black METHOD] [--start-black PERCENT] [--maximum-black PERCENT]
                     [--replacement X:Y,X:Y,...] IN.ti3 OUT.xml
KIND: cmyk-printer, cmy-printer, rgb-printer, camera, scanner (default: from the data's fields)
--every N keeps every N-th sample (the first sample, paper white in most charts, is always kept).
A cmy-printer from a chart with CMYK_ fields keeps the samples whose CMYK_K is 0.
The printer controls (total ink, black generation with METHOD GCR, UCR or SkeletonBlack and its
replacement curve's points, darkness to black amount on 0..255) go into the maker's private plug-in
data of a printer document.
"""

import argparse
import sys

CDM = "http://schemas.microsoft.com/windows/2005/02/color/ColorDeviceModel"

DEVICES = {
    # kind: element, device-value element, fields, unit, measurement element
    "cmyk-printer": ("cdm:CMYKPrinterDevice", "cdm:CMYK", ("CMYK_C", "CMYK_M", "CMYK_Y", "CMYK_K"), "CMYK",
                     "percent", "cdm:ColorCube"),
    "cmy-printer": ("cdm:CMYPrinterDevice", "cdm:CMY", ("CMY_C", "CMY_M", "CMY_Y"), "CMY", "percent",
                    "cdm:ColorCube"),
    "rgb-printer": ("cdm:RGBPrinterDevice", "cdm:RGB", ("RGB_R", "RGB_G", "RGB_B"), "RGB", "255",
                    "cdm:ColorCube"),
    "camera": ("cdm:CameraDevice", "cdm:RGB", ("RGB_R", "RGB_G", "RGB_B"), "RGB", "255", "cdm:ColorSamples"),
    "scanner": ("cdm:ScannerDevice", "cdm:RGB", ("RGB_R", "RGB_G", "RGB_B"), "RGB", "255", "cdm:ColorSamples"),
}

D50 = (96.42, 100.0, 82.49)
PLUGIN_GUID = "{5C8E2F14-9B3A-4D67-A1E0-7F26C4B9D853}"


def read_cgats(path):
    """Keywords, field names and rows of a CGATS file."""
    keywords, fields, rows = {}, [], []
    state = None
    with open(path, encoding="latin-1") as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            if line == "BEGIN_DATA_FORMAT":
                state = "format"
                continue
            if line == "END_DATA_FORMAT":
                state = None
                continue
            if line == "BEGIN_DATA":
                state = "data"
                continue
            if line == "END_DATA":
                state = None
                continue
            if state == "format":
                fields.extend(line.split())
            elif state == "data":
                rows.append(line.split())
            else:
                key, _, value = line.partition(" ")
                keywords[key] = value.strip().strip('"')
    return keywords, fields, rows


def lab_to_xyz(l, a, b):
    fy = (l + 16) / 116
    fx = fy + a / 500
    fz = fy - b / 200

    def inv(t):
        return t ** 3 if t ** 3 > 216 / 24389 else (116 * t - 16) * 27 / 24389

    return tuple(w * inv(t) for w, t in zip(D50, (fx, fy, fz)))


def number(v):
    text = "%.4f" % v
    text = text.rstrip("0").rstrip(".")
    return "0" if text in ("", "-0") else text


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def plug_in(controls):
    """The private plug-in element of a printer document, or nothing without controls."""
    data = []
    if controls.get("total_ink") is not None:
        data.append("<orv:TotalInk>%s</orv:TotalInk>" % number(controls["total_ink"]))
    if controls.get("black"):
        points = controls.get("replacement") or [(0, 0), (255, 255)]
        attributes = ' Method="%s" Length="%d"' % (controls["black"], len(points))
        for name, key in (("StartBlack", "start_black"), ("MaximumBlack", "maximum_black")):
            if controls.get(key) is not None:
                attributes += ' %s="%s"' % (name, number(controls[key]))
        curve = "".join('<orv:CurvePoint X="%s" Y="%s"/>' % (number(x), number(y)) for x, y in points)
        data.append("<orv:BlackReplacement%s><orv:Replacement>%s</orv:Replacement></orv:BlackReplacement>" %
                    (attributes, curve))
    if not data:
        return []
    return ['  <cdm:PlugInDevice GUID="%s"><orv:ORVPlugInData>' % PLUGIN_GUID] + \
           ["    " + d for d in data] + ['  </orv:ORVPlugInData></cdm:PlugInDevice>']


def points_of(text):
    out = []
    for pair in text.split(","):
        x, _, y = pair.partition(":")
        out.append((float(x), float(y)))
    return out


def convert(path, kind, every, description, author, controls=None):
    keywords, fields, rows = read_cgats(path)
    if kind is None:
        if "CMYK_C" in fields:
            kind = "cmyk-printer"
        elif "CMY_C" in fields:
            kind = "cmy-printer"
        elif "RGB_R" in fields:
            kind = "rgb-printer"
        else:
            sys.exit("%s: no CMYK_, CMY_ or RGB_ fields" % path)
    element, value_element, names, letters, unit, measurement = DEVICES[kind]
    keep = lambda r: True
    if kind == "cmy-printer" and "CMY_C" not in fields and "CMYK_K" in fields:
        names = ("CMYK_C", "CMYK_M", "CMYK_Y")
        black = fields.index("CMYK_K")
        keep = lambda r: float(r[black]) == 0
    missing = [n for n in names if n not in fields]
    if missing:
        sys.exit("%s: the %s fields are missing for a %s" % (path, " ".join(missing), kind))
    columns = [fields.index(n) for n in names]
    if all(n in fields for n in ("XYZ_X", "XYZ_Y", "XYZ_Z")):
        xyz_columns = [fields.index(n) for n in ("XYZ_X", "XYZ_Y", "XYZ_Z")]
        to_xyz = lambda r: tuple(float(r[c]) for c in xyz_columns)
    elif all(n in fields for n in ("LAB_L", "LAB_A", "LAB_B")):
        lab_columns = [fields.index(n) for n in ("LAB_L", "LAB_A", "LAB_B")]
        to_xyz = lambda r: lab_to_xyz(*(float(r[c]) for c in lab_columns))
    else:
        sys.exit("%s: no XYZ_ or LAB_ fields" % path)
    scale = 1.0 if unit == "percent" else 2.55
    name = description or keywords.get("DESCRIPTOR") or keywords.get("FILE_DESCRIPTOR") or path
    by = author or keywords.get("ORIGINATOR") or keywords.get("COPYRIGHT") or "unknown"
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<cdm:ColorDeviceModel xmlns:cdm="%s" ID="%s">' % (CDM, escape(name.replace(" ", "_"))),
           '  <cdm:ProfileName><cdm:Text xml:lang="en-US">%s</cdm:Text></cdm:ProfileName>' % escape(name),
           '  <cdm:Description><cdm:Text xml:lang="en-US">%s</cdm:Text></cdm:Description>' % escape(name),
           '  <cdm:Author><cdm:Text xml:lang="en-US">%s</cdm:Text></cdm:Author>' % escape(by),
           '  <cdm:MeasurementConditions>',
           '    <cdm:ColorSpace>CIEXYZ</cdm:ColorSpace>',
           '    <cdm:WhitePointName>D50</cdm:WhitePointName>',
           '  </cdm:MeasurementConditions>',
           '  <%s>' % element,
           '    <cdm:MeasurementData>',
           '      <%s>' % measurement]
    rows = [r for r in rows if keep(r)]
    for i, row in enumerate(rows):
        if every > 1 and i % every:
            continue
        values = " ".join('%s="%s"' % (letter, number(float(row[c]) * scale)) for letter, c in zip(letters, columns))
        x, y, z = to_xyz(row)
        out.append('        <cdm:Sample><%s %s/><cdm:CIEXYZ X="%s" Y="%s" Z="%s"/></cdm:Sample>' %
                   (value_element, values, number(x), number(y), number(z)))
    out += ['      </%s>' % measurement, '    </cdm:MeasurementData>', '  </%s>' % element]
    if kind.endswith("-printer"):
        out += plug_in(controls or {})
    out += ['</cdm:ColorDeviceModel>', '']
    return "\n".join(out)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--device", choices=sorted(DEVICES))
    p.add_argument("--every", type=int, default=1)
    p.add_argument("--description")
    p.add_argument("--author")
    p.add_argument("--total-ink", type=float)
    p.add_argument("--black", choices=("GCR", "UCR", "SkeletonBlack"))
    p.add_argument("--start-black", type=float)
    p.add_argument("--maximum-black", type=float)
    p.add_argument("--replacement", type=points_of)
    p.add_argument("input")
    p.add_argument("output")
    a = p.parse_args()
    controls = {"total_ink": a.total_ink, "black": a.black, "start_black": a.start_black,
                "maximum_black": a.maximum_black, "replacement": a.replacement}
    text = convert(a.input, a.device, max(1, a.every), a.description, a.author, controls)
    with open(a.output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
