"""Float64 source-over model of the compositing kernels, written from the blending model alone: effective
opacity a = opacity x mask, effective alpha as = source alpha x a, colour term a x s (premultiplied) or
as x s (straight), destination share 1 - as. Reads the records that composite_float_test.cpp writes (inputs
and what the kernel stored) and checks every stored sample within the tolerance (8-bit: 1, scRGB: 2). A
single-channel record (depth 8 or 16) is its own alpha: v = s x opacity x mask, d' = v + d x (1 - v)."""
import sys

import numpy as np

rec = np.dtype([("depth", "<i4"), ("straight", "<i4"), ("op", "<i4"), ("m", "<i4"), ("sa", "<i4"),
                ("s", "<i4", 3), ("d", "<i4", 3), ("da", "<i4"), ("out", "<i4", 3), ("outa", "<i4")])
r = np.fromfile(sys.argv[1], dtype=rec)
deep = r["depth"] == 48
mono = r["depth"] <= 16
full = np.where(deep | (r["depth"] == 16), 65535.0, 255.0)
bias = np.where(deep, 4096.0, 0.0)
unit = np.where(deep, 8192.0, 255.0)
# The effective opacity and alpha are quantities of the sample grid (the device keeps alpha in 8 or 16
# bits), so the model rounds them to it; every other step is exact.
a = np.round((r["op"] / full) * (r["m"] / full) * full) / full
as_ = np.round((r["sa"] / full) * a * full) / full
w = np.where(r["straight"] == 1, as_, a)
s = (r["s"] - bias[:, None]) / unit[:, None]
d = (r["d"] - bias[:, None]) / unit[:, None]
da = np.where(r["da"] < 0, 1.0, r["da"] / full)
colour = s * w[:, None] + d * (1 - as_)[:, None]
alpha = as_ + da * (1 - as_)
want = colour * unit[:, None] + bias[:, None]
wanta = alpha * full
# Single-channel planes: v = s x opacity x mask, d' = v + d x (1 - v), the sample its own alpha.
v = (r["s"][:, 0] / full) * (r["op"] / full) * (r["m"] / full)
mono_want = (v + r["d"][:, 0] / full * (1 - v)) * full
want = np.where(mono[:, None], mono_want[:, None], want)
tol = np.where(deep, 2.0, 1.0)
bad = (np.abs(r["out"] - want) > tol[:, None]).any(axis=1) | ((r["da"] >= 0) & (np.abs(r["outa"] - wanta) > tol))
if bad.any():
    i = int(np.argmax(bad))
    print("differs from the float model:", r[i], "model", want[i], wanta[i])
    sys.exit(1)
print(f"{len(r)} pixels within tolerance")
