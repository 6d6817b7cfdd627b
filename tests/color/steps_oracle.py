#!/usr/bin/python3
"""numpy evaluation of the connection-space adjustments of a colour world step, on encoded XYZ
(X, Y, Z x 127.5). Reads a JSON document {"kind": ..., "point": [X, Y, Z] or null, "values": [[...]]}
from the file named first and prints one result per line."""
import json
import sys

import numpy as np

W = np.array([0.9642, 1.0, 0.8249]) * 127.5
K = np.array([0.9965184, 0.996521, 0.996522])
B = np.array([0.4280175, 0.4435725, 0.3657975])

doc = json.load(open(sys.argv[1]))
v = np.array(doc["values"], dtype=np.float64)
P = None if doc["point"] is None else np.array(doc["point"], dtype=np.float64) * 127.5
kind = doc["kind"]
if kind == "black+":
    out = v * K + B
elif kind == "black-":
    out = (v - B) * W / (W - B)
elif kind == "white1":
    out = v / W * P
elif kind == "white0":
    out = v * W / P
elif kind == "bkpt1":
    out = (v - P) * W / (W - P)
elif kind == "bkpt0":
    out = P + (1 - P / W) * v
else:
    sys.exit("unknown kind " + kind)
for row in out:
    print(" ".join("%.9g" % x for x in row))
