#!/usr/bin/python3
"""Checks the sample job printed through the output module against mupdf's rendering of the same pages.

usage: check_sample_job.py JOB XPS WORKDIR

The job is split and checked by tests/brenmor/pjl_parse.py (framing, settings, JBIG decoded by jbigkit,
dot counts). Each decoded page is then set beside `mutool draw` of the same page at the job's resolution
in gray: both are averaged over 20 x 20 pixel cells (the screen's dots become gray levels) and the cells
must agree on where ink is (a cell mutool paints darker than 1/8 ink must hold dots, a cell mutool leaves
white must hold none) in all but 0.5 % of the cells. This finds blank or misplaced pages, lost shapes and
bands out of order; the tone curve of the screen and the device's gray tables are the module's own.
"""
import os
import subprocess
import sys

import numpy as np
from PIL import Image

CELL = 20


def cells(ink, cell):
    h, w = ink.shape[0] // cell * cell, ink.shape[1] // cell * cell
    return ink[:h, :w].reshape(h // cell, cell, w // cell, cell).mean(axis=(1, 3))


def main():
    job, xps, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    here = os.path.dirname(os.path.abspath(__file__))
    parser = os.path.join(here, "..", "brenmor", "pjl_parse.py")
    subprocess.run([sys.executable, parser, job, work], check=True)
    pages = [line.split() for line in open(os.path.join(work, "pages.txt"))]
    if not pages:
        sys.exit("check_sample_job: the job holds no page")
    failed = False
    for i, (width, length, dots, _) in enumerate(pages):
        width, length = int(width), int(length)
        if int(dots) == 0:
            print(f"check_sample_job: page {i + 1} is blank")
            failed = True
            continue
        ours = np.asarray(Image.open(os.path.join(work, f"page_{i}.pbm")).convert("L"), dtype=np.float32)
        ours = 1.0 - ours / 255.0  # dots are ink
        peer_png = os.path.join(work, f"mutool_{i + 1}.png")
        subprocess.run(["mutool", "draw", "-q", "-r", "600", "-c", "gray", "-o", peer_png, xps, str(i + 1)],
                       check=True, stderr=subprocess.DEVNULL)
        peer = np.asarray(Image.open(peer_png).convert("L"), dtype=np.float32)
        peer = 1.0 - peer / 255.0
        if ours.shape != (length, width) or peer.shape != ours.shape:
            print(f"check_sample_job: page {i + 1} is {ours.shape[::-1]}, mupdf's {peer.shape[::-1]}")
            failed = True
            continue
        a, b = cells(ours, CELL), cells(peer, CELL)
        wrong = ((b > 0.125) & (a == 0)) | ((b == 0) & (a > 0.02))
        share = wrong.mean()
        print(f"check_sample_job: page {i + 1}: {int(dots)} dots, {100 * share:.2f} % of cells disagree on ink")
        if share > 0.005:
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
