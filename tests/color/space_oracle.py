#!/usr/bin/python3
"""CIELUV through python3-colormath and CIECAM02 through python3-colorspacious, for the tests of the
colour engine's conversion chains.

usage: space_oracle.py MODE IN.json OUT.txt, IN.json {"values": [[a, b, c], ...]}, one triple per line out.
  luv-fwd   XYZ (D50 white Y = 1) to L*, u*, v*     luv-inv   the reverse
  cam-fwd   XYZ (Y = 100) to J, C, h under D50, L_A 63.66, Y_b 20, average surround
  cam-inv   the reverse"""
import json
import sys

import numpy as np


def main():
    mode, src, dst = sys.argv[1:4]
    values = np.array(json.load(open(src))['values'], dtype=np.float64)
    if mode.startswith('luv'):
        from colormath import color_constants
        from colormath.color_conversions import convert_color
        from colormath.color_objects import LuvColor, XYZColor
        # The engine's D50 white, not colormath's (0.96422, 1, 0.82521).
        color_constants.ILLUMINANTS['2']['d50'] = (0.9642, 1.0, 0.8249)
        out = []
        for v in values:
            if mode == 'luv-fwd':
                c = convert_color(XYZColor(*v, illuminant='d50'), LuvColor, target_illuminant='d50')
                out.append((c.luv_l, c.luv_u, c.luv_v))
            else:
                c = convert_color(LuvColor(*v, illuminant='d50'), XYZColor, target_illuminant='d50')
                out.append((c.xyz_x, c.xyz_y, c.xyz_z))
    else:
        import colorspacious as cs
        space = cs.CIECAM02Space(XYZ100_w=[96.42, 100.0, 82.49], Y_b=20, L_A=63.66,
                                 surround=cs.CIECAM02Surround.AVERAGE)
        if mode == 'cam-fwd':
            r = space.XYZ100_to_CIECAM02(values)
            out = np.stack([r.J, r.C, r.h], axis=1)
        else:
            out = space.CIECAM02_to_XYZ100(J=values[:, 0], C=values[:, 1], h=values[:, 2])
    with open(dst, 'w') as f:
        for t in out:
            f.write('%.17g %.17g %.17g\n' % tuple(t))


if __name__ == '__main__':
    main()
