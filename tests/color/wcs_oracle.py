#!/usr/bin/python3
"""Independent models of the colour-space formulas, from the published definitions, in numpy; and Debian
argyll's spec2cie for spectra. Usage: wcs_oracle.py MODE IN.json OUT.txt. IN holds {"values": [[...], ...]}
and the mode's parameters; OUT gets one line of numbers per value, on the engine's 0..255 scales.

  luv-fwd luv-inv   CIE 1976 L*u*v* through u', v' (CIE 15), white "white" (encoded XYZ)
  ycbcr-fwd ycbcr-inv   BT.601 with the chroma offset 128, in matrix form
  scrgb-fwd scrgb-inv   the sRGB matrices on white-relative values, the 16-bit scRGB code
  rec709-fwd rec709-inv the Rec. 709 transfer curve between sRGB codes and scRGB
  cam02-fwd cam02-inv   CIECAM02 as CIE 159:2004 writes it (hue angle, eccentricity, t, C); each
                    value is the seven viewing values and then the colour
  spec2cie          XYZ (Y = 100 for a perfect reflector) of reflectance spectra in percent, under
                    "illuminant" (argyll's name, or a 36-band spectrum) for "observer" (1931_2, 1964_10)
"""
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

ENC = 255.0 / 200.0


def lab_f(t):
    return np.where(t > (6 / 29) ** 3, np.cbrt(np.maximum(t, 0)), t * (29 / 6) ** 2 / 3 + 4 / 29)


def luv_fwd(v, white):
    xyz = v / ENC
    w = np.array(white) / ENC
    d = xyz[:, 0] + 15 * xyz[:, 1] + 3 * xyz[:, 2]
    dw = w[0] + 15 * w[1] + 3 * w[2]
    lstar = 116 * lab_f(xyz[:, 1] / w[1]) - 16
    up, vp = 4 * xyz[:, 0] / d, 9 * xyz[:, 1] / d
    u = 13 * lstar * (up - 4 * w[0] / dw)
    vv = 13 * lstar * (vp - 9 * w[1] / dw)
    return np.stack([lstar * 2.55, (u + 150) * 255 / 300, (vv + 150) * 255 / 300], axis=1)


def luv_inv(v, white):
    w = np.array(white) / ENC
    dw = w[0] + 15 * w[1] + 3 * w[2]
    lstar = v[:, 0] / 2.55
    u = v[:, 1] * 300 / 255 - 150
    vv = v[:, 2] * 300 / 255 - 150
    up = u / (13 * lstar) + 4 * w[0] / dw
    vp = vv / (13 * lstar) + 9 * w[1] / dw
    y = np.where(lstar > 8, ((lstar + 16) / 116) ** 3, lstar * (3 / 29) ** 3) * w[1]
    x = y * 9 * up / (4 * vp)
    z = y * (12 - 3 * up - 20 * vp) / (4 * vp)
    return np.stack([x, y, z], axis=1) * ENC


YCC = np.array([[0.299, 0.587, 0.114], [-0.1687, -0.3313, 0.5], [0.5, -0.4187, -0.0813]])
# The published inverse's coefficients, each offset being its coefficient times 128.
YCC_INV = np.array([[1, 0, 1.402], [1, -0.3441, -0.7141], [1, 1.772, 0]])
# The sRGB matrices (D50-relative) as the engine publishes them for scRGB, in single precision.
SC_FWD = np.array([[3.02216, -1.61734, -0.404815], [-0.943824, 1.91622, 0.0276031],
                   [0.0694118, -0.228979, 1.15957]], dtype=np.float32).astype(np.float64)
SC_INV = np.array([[0.452219, 0.399414, 0.148366], [0.222495, 0.716895, 0.0606096],
                   [0.0168661, 0.117656, 0.865478]], dtype=np.float32).astype(np.float64)


def ycbcr_fwd(v):
    return v @ YCC.T + np.array([0, 128, 128])


def ycbcr_inv(v):
    return (v - np.array([0, 128, 128])) @ YCC_INV.T


def scrgb_fwd(v, white):
    lin = np.clip((v / np.array(white)) @ SC_FWD.T, -0.5, 65535 / 8192 - 0.5)
    return (lin * 8192 + 4096) * 255 / 65535


def scrgb_inv(v, white):
    lin = (v * 65535 / 255 - 4096) / 8192
    return lin @ SC_INV.T * np.array(white)


# Rec. 709 with the engine's thresholds: where its two pieces meet on the 0..255 and the linear scale.
def rec709_fwd(v):
    lin = np.where(v < 20.93743494, v / 255 / 4.5, ((v / 255 + 0.099) / 1.099) ** (1 / 0.45))
    return (lin * 8192 + 4096) * 255 / 65535


def rec709_inv(v):
    lin = (v * 65535 / 255 - 4096) / 8192
    e = np.where(lin < 0.018045106, 4.5 * lin, 1.099 * np.abs(lin) ** 0.45 - 0.099)
    return np.clip(e * 255, 0, 255)


# CIECAM02, CIE 159:2004.
CAT02 = np.array([[0.7328, 0.4296, -0.1624], [-0.7036, 1.6975, 0.0061], [0.0030, 0.0136, 0.9834]])
HPE = np.array([[0.38971, 0.68898, -0.07868], [-0.22981, 1.18340, 0.04641], [0, 0, 1]])


class Cam02:
    def __init__(self, view):
        white, la, s, d, yb = np.array(view[0:3]) / ENC, view[3], view[4], view[5], view[6]
        if s >= 0.2:
            self.c, self.f, self.nc = 0.69, 1.0, 1.0
        elif s > 0:
            self.c, self.f, self.nc = 0.59, 0.9, 0.9
        else:
            self.c, self.f, self.nc = 0.525, 0.8, 0.8
        if d < 0:
            d = self.f * (1 - (1 / 3.6) * math.exp((-la - 42) / 92))
        yw = white[1]
        if yb < 0:
            yb = yw / 5
        yb = max(yb, 0.01)
        k = 1 / (5 * la + 1)
        self.fl = 0.2 * k ** 4 * (5 * la) + 0.1 * (1 - k ** 4) ** 2 * (5 * la) ** (1 / 3)
        self.n = yb / yw
        self.nbb = self.ncb = 0.725 * (1 / self.n) ** 0.2
        self.z = 1.48 + math.sqrt(self.n)
        rgbw = CAT02 @ white
        self.dgain = d * yw / rgbw + 1 - d
        self.aw = self.achromatic(self.compress(HPE @ np.linalg.inv(CAT02) @ (self.dgain * rgbw)))

    def compress(self, x):
        t = (self.fl * np.abs(x) / 100) ** 0.42
        return np.sign(x) * 400 * t / (27.13 + t) + 0.1

    def expand(self, y):
        return np.sign(y - 0.1) * 100 / self.fl * (27.13 * np.abs(y - 0.1) / (400 - np.abs(y - 0.1))) ** (1 / 0.42)

    def achromatic(self, r):
        return (2 * r[0] + r[1] + r[2] / 20 - 0.305) * self.nbb

    def forward(self, xyz):
        r = self.compress(HPE @ np.linalg.inv(CAT02) @ (self.dgain * (CAT02 @ (xyz / ENC))))
        a = r[0] - 12 * r[1] / 11 + r[2] / 11
        b = (r[0] + r[1] - 2 * r[2]) / 9
        h = math.atan2(b, a)
        et = (math.cos(h + 2) + 3.8) / 4
        j = 100 * (self.achromatic(r) / self.aw) ** (self.c * self.z)
        t = 50000 / 13 * self.nc * self.ncb * et * math.hypot(a, b) / (r[0] + r[1] + 21 / 20 * r[2])
        c = t ** 0.9 * math.sqrt(j / 100) * (1.64 - 0.29 ** self.n) ** 0.73
        return [j * 2.55, c * math.cos(h) + 128, c * math.sin(h) + 128]

    def inverse(self, jab):
        j = jab[0] / 2.55
        ac, bc = jab[1] - 128, jab[2] - 128
        c = math.hypot(ac, bc)
        h = math.atan2(bc, ac)
        t = (c / (math.sqrt(j / 100) * (1.64 - 0.29 ** self.n) ** 0.73)) ** (1 / 0.9)
        et = (math.cos(h + 2) + 3.8) / 4
        big_a = self.aw * (j / 100) ** (1 / (self.c * self.z))
        p2 = big_a / self.nbb + 0.305
        p3 = 21 / 20
        if t == 0:
            a = b = 0.0
        else:
            p1 = 50000 / 13 * self.nc * self.ncb * et / t
            sh, ch = math.sin(h), math.cos(h)
            if abs(sh) >= abs(ch):
                p4 = p1 / sh
                b = p2 * (2 + p3) * (460 / 1403) / (p4 + (2 + p3) * (220 / 1403) * (ch / sh) - 27 / 1403 +
                                                    p3 * 6300 / 1403)
                a = b * ch / sh
            else:
                p5 = p1 / ch
                a = p2 * (2 + p3) * (460 / 1403) / (p5 + (2 + p3) * (220 / 1403) -
                                                    (27 / 1403 - p3 * 6300 / 1403) * (sh / ch))
                b = a * sh / ch
        r = np.array([460 * p2 + 451 * a + 288 * b, 460 * p2 - 891 * a - 261 * b,
                      460 * p2 - 220 * a - 6300 * b]) / 1403
        rgb = CAT02 @ np.linalg.inv(HPE) @ self.expand(r)
        return list(np.linalg.inv(CAT02) @ (rgb / self.dgain) * ENC)


def write_sp(path, values):
    bands = " ".join("SPEC_%d" % nm for nm in range(380, 740, 10))
    with open(path, "w") as f:
        f.write('SPECT\n\nDESCRIPTOR "illuminant"\nORIGINATOR "wcs_oracle"\nCREATED "Sun Dec 27 2026"\n')
        f.write('SPECTRAL_BANDS "36"\nSPECTRAL_START_NM "380.000000"\nSPECTRAL_END_NM "730.000000"\n')
        f.write('SPECTRAL_NORM "1.000000"\n\nNUMBER_OF_FIELDS 36\nBEGIN_DATA_FORMAT\n%s\nEND_DATA_FORMAT\n\n' % bands)
        f.write("NUMBER_OF_SETS 1\nBEGIN_DATA\n%s\nEND_DATA\n" % " ".join("%.6f" % v for v in values))


def spec2cie(case, values):
    with tempfile.TemporaryDirectory(prefix="wcs_spec2cie_") as d:
        src, dst = os.path.join(d, "in.ti3"), os.path.join(d, "out.ti3")
        bands = " ".join("SPEC_%d" % nm for nm in range(380, 740, 10))
        with open(src, "w") as f:
            f.write('CTI3\n\nDESCRIPTOR "spectra"\nORIGINATOR "wcs_oracle"\nCREATED "Sun Dec 27 2026"\n')
            f.write('DEVICE_CLASS "OUTPUT"\nCOLOR_REP "RGB_XYZ"\nSPECTRAL_BANDS "36"\n')
            f.write('SPECTRAL_START_NM "380.000000"\nSPECTRAL_END_NM "730.000000"\n\n')
            f.write("NUMBER_OF_FIELDS 40\nBEGIN_DATA_FORMAT\nSAMPLE_ID RGB_R RGB_G RGB_B %s\nEND_DATA_FORMAT\n\n" % bands)
            f.write("NUMBER_OF_SETS %d\nBEGIN_DATA\n" % len(values))
            for i, v in enumerate(values):
                f.write("%d 0.0 0.0 0.0 %s\n" % (i + 1, " ".join("%.6f" % x for x in v)))
            f.write("END_DATA\n")
        illuminant = case["illuminant"]
        if isinstance(illuminant, list):
            write_sp(os.path.join(d, "illum.sp"), illuminant)
            illuminant = os.path.join(d, "illum.sp")
        subprocess.run(["spec2cie", "-n", "-i", illuminant, "-o", case["observer"], src, dst], check=True,
                       stdout=subprocess.DEVNULL)
        lines = open(dst).read().split("BEGIN_DATA\n")[1].split("END_DATA")[0].split("\n")
        header = open(dst).read().split("BEGIN_DATA_FORMAT\n")[1].split("\n")[0].split()
        at = header.index("XYZ_X")
        return [[float(w) for w in l.split()[at:at + 3]] for l in lines if l.strip()]


def main():
    mode, src, dst = sys.argv[1:4]
    case = json.load(open(src))
    values = case["values"]
    v = np.array(values, dtype=np.float64)
    out = None
    if mode == "luv-fwd":
        out = luv_fwd(v, case["white"])
    elif mode == "luv-inv":
        out = luv_inv(v, case["white"])
    elif mode == "ycbcr-fwd":
        out = ycbcr_fwd(v)
    elif mode == "ycbcr-inv":
        out = ycbcr_inv(v)
    elif mode == "scrgb-fwd":
        out = scrgb_fwd(v, case["white"])
    elif mode == "scrgb-inv":
        out = scrgb_inv(v, case["white"])
    elif mode == "rec709-fwd":
        out = rec709_fwd(v)
    elif mode == "rec709-inv":
        out = rec709_inv(v)
    elif mode in ("cam02-fwd", "cam02-inv"):
        out = []
        for row in values:
            model = Cam02(row[:7])
            out.append(model.forward(np.array(row[7:])) if mode == "cam02-fwd" else model.inverse(row[7:]))
    elif mode == "spec2cie":
        out = spec2cie(case, values)
    else:
        sys.exit("wcs_oracle: unknown mode " + mode)
    with open(dst, "w") as f:
        for row in out:
            f.write(" ".join(repr(float(x)) for x in row) + "\n")


if __name__ == "__main__":
    main()
