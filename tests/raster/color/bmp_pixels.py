# Reads BMP files with Pillow and prints each as "width height r g b r g b ..." on one line.
import sys

from PIL import Image

for path in sys.argv[1:]:
    im = Image.open(path).convert("RGB")
    w, h = im.size
    values = [str(c) for px in im.getdata() for c in px]
    print(w, h, " ".join(values))
