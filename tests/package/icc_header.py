#!/usr/bin/python3
"""Prints "<file> <colour space> <channels>" for ICC profiles, read from header bytes 0-3 and 16-19.

The profile counts only when its size field equals the file size; its colour space then goes through the
signature table (channels by signature; an unknown signature answers space 0 and 3 channels). RGB
profiles are 'sRGB' when they carry the header of the published sRGB IEC 61966-2.1 profile, else 'RGB '."""
import sys

THREE = 'XYZ Lab Luv YCbr Yxy RGB HSV HLS CMY 3CLR sRGB RGBd Lch Lchu Jab Jch'.split()
TABLE = {'GRAY': 1, '1CLR': 1, '2CLR': 2, 'CMYK': 4, '4CLR': 4, 'MCH6': 6}
TABLE.update({s.ljust(4): 3 for s in THREE})
TABLE.update({'%dCLR' % n: n for n in range(5, 10)})
TABLE.update({'%sCLR' % c: 10 + i for i, c in enumerate('ABCDEF')})

for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    space, channels = '0', 0
    if len(data) >= 128 and int.from_bytes(data[0:4], 'big') == len(data):
        sig = data[16:20].decode('latin-1')
        srgb = (len(data) == 3144 and data[4:8] == b'Lino' and data[8:12] == bytes([2, 0x10, 0, 0]) and
                data[24:36] == bytes([7, 0xCE, 0, 2, 0, 9, 0, 6, 0, 0x31, 0, 0]) and data[48:56] == b'IEC sRGB' and
                data[80:84] == b'HP  ')
        if sig == 'RGB ' and srgb:
            space, channels = 'sRGB', 3
        elif sig in TABLE:
            space, channels = sig.replace(' ', '_'), TABLE[sig]
        else:
            space, channels = '0', 3
    print(path, space, channels)
