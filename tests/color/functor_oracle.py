#!/usr/bin/python3
"""An evaluator of the gamut-mapping functor language, written from its description: lists (serial,
parallel, distribute), functors with items, Calls, cached constants, Values and the arithmetic, logic and
polar kinds. Input: a JSON file {"networks": [markup...], "colours": [[c0, c1, c2]...]} with colours in
the engine's 0..255 Lab encoding; output: one line per network and colour with the three encoded
results (or "error")."""
import json
import math
import sys
import xml.etree.ElementTree as ET

import numpy as np

SQRT2 = math.sqrt(2.0)


class Refused(Exception):
    pass


def decimal(text):
    """Leading whitespace, a sign, digits; 0 without digits."""
    if text is None:
        return 0
    i = 0
    while i < len(text) and text[i] in " \t\r\n\v\f":
        i += 1
    sign = 1
    if i < len(text) and text[i] in "+-":
        sign = -1 if text[i] == "-" else 1
        i += 1
    v = 0
    while i < len(text) and text[i].isdigit():
        v = v * 10 + int(text[i])
        i += 1
    return sign * v


def role(el):
    if el.tag in ("Functor", "Linear"):
        return "functor"
    if el.tag in ("Serial", "Parallel", "Distribute"):
        return el.tag.lower()
    if el.tag == "ObjectList":
        return {"1": "serial", "2": "parallel", "3": "distribute"}.get(el.get("Type"))
    return None


ANY = None
KINDS = {  # name: (inputs, outputs); ANY takes XDim or YDim
    "Select": (ANY, 1), "Watch": (ANY, ANY), "Multiply": (ANY, 1), "Add": (ANY, 1), "Divide": (2, 1),
    "Difference": (2, 1), "Max": (ANY, 1), "Min": (ANY, 1), "Gamma": (2, 1), "Clip": (ANY, ANY),
    "Contrast": (3, 1), "Less": (2, 1), "More": (2, 1), "LessOrEqual": (2, 1), "MoreOrEqual": (2, 1),
    "Or": (ANY, 1), "And": (ANY, 1), "Lab2Lch": (3, 3), "Lch2Lab": (3, 3), "Jab2Jch": (3, 3),
    "Jch2Jab": (3, 3),
}


def f32(v):
    """A value as the engine holds it: a 32-bit float (overflowing to infinity)."""
    with np.errstate(all="ignore"):
        return float(np.float32(v))


def power(b, e):
    try:
        return math.pow(b, e)
    except (OverflowError, ValueError):
        return math.inf if b > 1 or (b == 0 and e < 0) else math.nan
    except ZeroDivisionError:
        return math.inf


def arg(x, i):
    return x[i] if i < len(x) else 0.0


def kind_eval(name, node, x, m):
    """The computation of one kind on plain numbers; m outputs."""
    y = [0.0] * m
    if name == "Select":
        t = arg(x, 0)
        k = math.trunc(t) + 1 if math.isfinite(t) else -1
        r = x[k] if 0 <= k < len(x) else 0.0
        out = [r]
    elif name == "Multiply":
        out = [math.prod(x) if x else 1.0]
    elif name == "Add":
        out = [sum(x)]
    elif name == "Divide":
        d = arg(x, 1)
        if abs(d) < 1e-6:
            d = -1e-6 if d < 0 else 1e-6
        out = [arg(x, 0) / d]
    elif name == "Difference":
        out = [arg(x, 0) - arg(x, 1)]
    elif name == "Max":
        out = [max(x) if x else 0.0]
    elif name == "Min":
        out = [min(x) if x else 0.0]
    elif name == "Gamma":
        b, e = arg(x, 0), arg(x, 1)
        out = [power(b, e) if b >= 0 else -power(-b, e)]
    elif name == "Clip":
        out = [min(max(arg(x, i), 0.0), 255.0) for i in range(m)]
    elif name == "Watch":
        out = [arg(x, i) for i in range(m)]
    elif name == "Contrast":
        v = min(max(arg(x, 0), 0.0), 1.0)
        c = min(max(arg(x, 1), 0.0), 1.0)
        w = arg(x, 2)
        k = 10.0 if w == 0 else min(max(1.0 / w, 1.0), 10.0)
        s = lambda t: 1.0 / (1.0 + math.exp(k * (c - t)))
        out = [(s(v) - s(0)) / (s(1) - s(0))]
    elif name in ("Less", "More", "LessOrEqual", "MoreOrEqual"):
        a, b = arg(x, 0), arg(x, 1)
        holds = {"Less": a < b, "More": a > b, "LessOrEqual": a <= b, "MoreOrEqual": a >= b}[name]
        out = [0.0 if holds else 1.0]
    elif name == "Or":
        out = [0.0 if any(v == 0 for v in x) else 1.0]
    elif name == "And":
        out = [1.0 if any(v != 0 for v in x) else 0.0]
    elif name in ("Lab2Lch", "Jab2Jch"):
        l, a, b = arg(x, 0), arg(x, 1), arg(x, 2)
        c = math.hypot(a, b)
        h = math.degrees(math.atan2(b, a)) % 360.0 if c != 0 else 0.0
        c = min(c, 128 * SQRT2)  # the decode's limit
        out = [min(max(l, 0.0), 100.0), c, h]
    elif name in ("Lch2Lab", "Jch2Jab"):
        l, c, h = arg(x, 0), arg(x, 1), arg(x, 2)
        a = c * math.cos(math.radians(h))
        b = c * math.sin(math.radians(h))
        out = [min(max(l, 0.0), 100.0), min(max(a, -128.0), 127.0), min(max(b, -128.0), 127.0)]
    else:
        raise Refused(name)
    for i in range(min(m, len(out))):
        y[i] = f32(out[i])
    return y


class Node:
    def __init__(self, el, parent):
        self.el, self.parent, self.role = el, parent, role(el)
        self.items = []
        self.cached = None
        self.target = None


def build(root):
    order = []  # document order of functors and lists

    def walk(el, owner, direct):
        for c in el:
            r = role(c)
            if r is None:
                walk(c, owner, False)
                continue
            n = Node(c, owner)
            order.append(n)
            if direct:
                owner.items.append(n)
            walk(c, n, True)

    top = Node(root, None)
    top.role = "root"
    walk(root, top, True)
    first = next((c for c in root if c.tag == "ObjectList"), None)
    directory = []
    if first is not None:
        for c in first:
            if c.tag in ("Functor", "ObjectList") and role(c) is not None:
                directory.append(next(n for n in order if n.el is c))
    entry = next((n for n in top.items if n.el.tag == "ObjectList"), None)
    if entry is None:
        raise Refused("no entry list")
    position = {id(n): i for i, n in enumerate(order)}

    def ancestors(n):
        while n is not None:
            yield n
            n = n.parent

    def prepare(n):
        for c in [k for k in order if k.parent is n]:
            prepare(c)
        if n.role == "functor":
            fid = n.el.get("FunctorID")
            xdim, ydim = decimal(n.el.get("XDim")), decimal(n.el.get("YDim"))
            n.kind = fid
            el_in = el_out = 0
            n.has_element = True
            if fid == "Call":
                want = n.el.get("InfoText")
                t = next((d for d in directory if d.el.get("InfoText") == want), None)
                if t is None or position[id(t)] >= position[id(n)] or any(a is t for a in ancestors(n)):
                    raise Refused("call")
                n.target = t
                el_in, el_out = t.inputs, t.outputs
            elif fid == "Value":
                n.has_element = False
                text = n.el.get("Parameter") or ""
                store = [0.0] * ydim
                if ":" in text:
                    words = [w for w in text.split(":", 1)[1].split(" ") if w != ""]
                    for i, w in enumerate(words[:ydim]):
                        try:
                            store[i] = f32(float(w))
                        except ValueError:
                            store[i] = 0.0
                n.cached = store
                el_out = ydim
            elif fid == "Split":
                el_in, el_out = xdim, ydim
            elif fid in KINDS:
                ki, ko = KINDS[fid]
                el_in = xdim if ki is ANY else ki
                el_out = ydim if ko is ANY else ko
                if fid == "Clip":
                    el_out = xdim
                if fid == "Watch":
                    el_in = el_out = n.items[-1].outputs if n.items else ydim
            else:
                n.has_element = False
            n.el_out = el_out
            if n.items:
                n.inputs = max(i.inputs for i in n.items)
            else:
                n.inputs = el_in if n.has_element else (0 if fid == "Value" else el_in)
            n.outputs = el_out if (n.has_element or fid == "Value") else 0
        elif n.role == "serial":
            w = widest = 0
            for i in n.items:
                w = i.outputs + (w - i.inputs if i.inputs < w else 0)
                widest = max(widest, w)
            need = 0
            for i in reversed(n.items):
                need = i.inputs + (need - i.outputs if i.outputs < need else 0)
                widest = max(widest, need)
            n.inputs, n.outputs, n.size = need, w, max(widest, 3)
        elif n.role in ("parallel", "distribute"):
            ins = [i.inputs for i in n.items]
            n.inputs = sum(ins) if n.role == "parallel" else max(ins, default=0)
            n.outputs = sum(i.outputs for i in n.items)

    prepare(top)
    return entry


def evaluate(n, x, m):
    """n's outputs (m of them, zeros where it writes none) on inputs x."""
    y = [0.0] * m
    if n.cached is not None:
        for i in range(min(m, len(n.cached))):
            y[i] = n.cached[i]
        return y
    if n.role == "functor":
        vec = x
        if n.items:
            vec = []
            for i in n.items:
                vec += evaluate(i, x[: i.inputs], i.outputs)
        if not n.has_element:
            return y
        empty = len(vec) == 0
        if n.target is not None:
            out = evaluate(n.target, vec, n.outputs)
        elif n.kind == "Split":
            out = [vec[j % len(vec)] for j in range(n.outputs)] if vec else [0.0] * n.outputs
        else:
            k = n.kind
            if k in ("Lab2Lch", "Lch2Lab", "Jab2Jch", "Jch2Jab"):
                vec = (list(vec) + [0.0, 0.0, 0.0])[:3]
            out = kind_eval(k, n, list(vec), n.outputs)
        if empty:
            n.cached = list(out)
        for i in range(min(m, len(out))):
            y[i] = out[i]
        return y
    if n.role == "serial":
        s = [0.0] * n.size
        e = min(len(x), n.size)
        s[:e] = x[:e]
        for it in n.items:
            i, o = it.inputs, min(it.outputs, n.size)
            if i >= e:
                r = evaluate(it, s[:e], o)
                s[:o] = r
                e = o
            else:
                r = evaluate(it, s[:i], o)
                rest = min(e - i, n.size - o)
                tail = s[i:i + rest]
                s[:o] = r
                s[o:o + rest] = tail
                e = o + rest
        out = s[:e]
        if not x:
            n.cached = out + [0.0] * max(0, n.outputs - len(out))
            n.cached = n.cached[: n.outputs]
        for i in range(min(m, len(out))):
            y[i] = out[i]
        return y
    out = []
    at = 0
    for it in n.items:
        if n.role == "parallel":
            part = x[at:at + it.inputs]
            at += it.inputs
        else:
            part = x[: it.inputs]
        out += evaluate(it, part, it.outputs)
    if not x and n.role == "parallel":
        n.cached = list(out)
    for i in range(min(m, len(out))):
        y[i] = out[i]
    return y


def decode(v):
    l = 0.0 if v[0] < 0 else 100.0 if v[0] > 255 else v[0] / 2.55
    ab = [-128.0 if c < 0 else 127.0 if c > 255 else c - 128.0 for c in v[1:]]
    return [l] + ab


def main():
    job = json.load(open(sys.argv[1]))
    lines = []
    for text in job["networks"]:
        try:
            entry = build(ET.fromstring(text))
        except Refused:
            lines.append("error")
            continue
        for c in job["colours"]:
            r = evaluate(entry, decode(c), 3)
            lines.append(" ".join(repr(v) for v in [r[0] * 2.55, r[1] + 128.0, r[2] + 128.0]))
    open(sys.argv[2], "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
