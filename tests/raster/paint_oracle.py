"""Inputs and checks of the paint test (bitmap_pillow_test.cpp), from Pillow and numpy alone.

make DIR W H: a disc coverage drawn with ImageDraw.ellipse, a horizontal opacity-mask ramp, a straight RGBA
texture (colours multiples of 15 and alphas multiples of 17, so premultiplying them is exact) and an
opaque RGB destination, as raw bytes.
check DIR: every result the test wrote (out_<format>_<placement>_<source>.raw) against Pillow's
alpha_composite of the same inputs (8-bit, un-premultiplied, within 1) or numpy's float64 premultiplied
source-over with the scRGB bias 4096 (within 2)."""
import glob
import os
import sys

import numpy as np
from PIL import Image, ImageDraw

SOLID = (200, 90, 30)


def make(d, w, h):
    cov = Image.new("L", (w, h), 0)
    ImageDraw.Draw(cov).ellipse([3, 1, w - 4, h - 2], fill=255)
    cov.save(os.path.join(d, "cov.png"))
    np.asarray(cov, dtype=np.uint8).tofile(os.path.join(d, "cov.raw"))
    mask = np.tile(np.linspace(0, 255, w).round().astype(np.uint8), (h, 1))
    mask.tofile(os.path.join(d, "mask.raw"))
    rng = np.random.default_rng(24)
    tex = np.zeros((h, w, 4), np.uint8)
    tex[..., :3] = rng.integers(0, 18, (h, w, 3)) * 15
    tex[..., 3] = rng.integers(0, 16, (h, w)) * 17
    tex[:, ::7, 3] = 255
    tex[:, 3::11, 3] = 0
    tex.tofile(os.path.join(d, "tex.raw"))
    rng.integers(0, 256, (h, w, 3), dtype=np.uint8).tofile(os.path.join(d, "dst.raw"))


def check(d):
    meta = np.fromfile(os.path.join(d, "size.raw"), dtype="<i4")
    w, h = int(meta[0]), int(meta[1])
    cov = np.fromfile(os.path.join(d, "cov.raw"), np.uint8).reshape(h, w) > 0
    mask = np.fromfile(os.path.join(d, "mask.raw"), np.uint8).reshape(h, w)
    tex = np.fromfile(os.path.join(d, "tex.raw"), np.uint8).reshape(h, w, 4)
    dst = np.fromfile(os.path.join(d, "dst.raw"), np.uint8).reshape(h, w, 3)
    files = sorted(glob.glob(os.path.join(d, "out_*.raw")))
    if not files:
        print("no results")
        return 1
    failed = 0
    for path in files:
        fmt, place, source = os.path.basename(path)[4:-4].split("_")
        covered = np.ones((h, w), bool) if place == "allset" else cov
        op8 = 128 if source.startswith("solid") else 191  # int(opacity x 255 + 0.5)
        m = mask / 255.0 if source == "solidmask" else np.ones((h, w))
        if source.startswith("solid"):
            colour = np.broadcast_to(np.array(SOLID, np.float64), (h, w, 3))
            alpha = np.ones((h, w))
        else:
            colour = tex[..., :3].astype(np.float64)
            alpha = tex[..., 3] / 255.0
        if fmt == "5":
            got = np.fromfile(path, np.uint8).reshape(h, w, 4).astype(np.int32)
            # Pillow: the source's effective alpha on the 8-bit grid, straight colours, opaque destination.
            a_eff = np.round(alpha * 255 * (op8 / 255.0) * m) * covered
            src = Image.fromarray(np.dstack([colour.round().astype(np.uint8), a_eff.astype(np.uint8)]), "RGBA")
            base = Image.fromarray(np.dstack([dst, np.full((h, w), 255, np.uint8)]), "RGBA")
            want = np.asarray(Image.alpha_composite(base, src)).astype(np.int32)
            diff = np.abs(got - want)
        else:
            got = np.fromfile(path, "<u2").reshape(h, w, 4).astype(np.float64)
            opv = (49151 if not source.startswith("solid") else 32768) / 65535.0
            a = opv * m * covered
            s_pm = colour / 255.0 * alpha[..., None]  # premultiplied, unbiased
            if source.startswith("solid"):
                s_pm = np.round(colour / 255.0 * 8192) / 8192
            d = np.round(dst / 255.0 * 8192) / 8192
            out = s_pm * a[..., None] + d * (1 - (alpha * a)[..., None])
            want = np.dstack([out * 8192 + 4096, np.full((h, w), 65535.0)])
            diff = np.abs(got - want)
        bad = diff > (1 if fmt == "5" else 2)
        if bad.any():
            y, x, c = np.argwhere(bad)[0]
            print(f"{os.path.basename(path)}: pixel {x},{y} channel {c}: got {got[y, x, c]} want {want[y, x, c]}")
            failed += 1
    print(f"{len(files) - failed} of {len(files)} results within tolerance")
    return 1 if failed else 0


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        sys.exit(0)
    sys.exit(check(sys.argv[2]))
