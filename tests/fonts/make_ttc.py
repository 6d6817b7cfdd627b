"""Writes a TrueType collection of the given fonts with fontTools. usage: make_ttc.py OUT FONT..."""
import sys
from fontTools.ttLib import TTFont
from fontTools.ttLib.ttCollection import TTCollection

c = TTCollection()
c.fonts = [TTFont(path) for path in sys.argv[2:]]
c.save(sys.argv[1], shareTables=True)
