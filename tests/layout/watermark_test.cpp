// Watermarks: the ticket's settings, the text watermark's glyphs as mutool reads them from the dumped
// page (against a python evaluation of the placement table over the dumped font, measured by
// fontTools), image watermarks drawn by mutool, and the stages' choice of pages.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "layout/stage_common.h"
#include "layout/stage_watermark.h"
#include "platform/pal.h"
#include "tests/filter/dump_consumer.h"
#include "tests/layout/layout_env.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"
#include "ticket/feature_exception.h"
#include "ticket/feature_watermark.h"

namespace {

using namespace layouttest;

std::string str(const std::string& s) { return "<psf:Value xsi:type='xsd:string'>" + s + "</psf:Value>"; }
std::string integer(int v) { return "<psf:Value xsi:type='xsd:integer'>" + std::to_string(v) + "</psf:Value>"; }

// One ScoredProperty {ns:name} of the option referring to ParameterInit {ns:PageWatermark<name>}.
std::string ref(const std::string& qname) {
  const std::string local = qname.substr(qname.find(':') + 1), prefix = qname.substr(0, qname.find(':'));
  return "<psf:ScoredProperty name='" + qname + "'><psf:ParameterRef name='" + prefix + ":PageWatermark" + local +
         "'/></psf:ScoredProperty>";
}
std::string init(const std::string& qname, const std::string& value) {
  const std::string local = qname.substr(qname.find(':') + 1), prefix = qname.substr(0, qname.find(':'));
  return "<psf:ParameterInit name='" + prefix + ":PageWatermark" + local + "'>" + value + "</psf:ParameterInit>";
}

struct TextMark {
  std::string text = "Draft";
  int size = 30;
  int angle = 0;
  std::string placement = "TopLeft";
  bool underlay = false;
  std::string color;  // FontColor, none when empty
  std::string usage;  // none when empty
  int offsetX = 0, offsetY = 0;
};

// The option's settings (inside the Feature) and the ParameterInit nodes after it.
std::string textBody(const TextMark& m) {
  std::string option = "<psf:Option name='psk:Text'>" + ref("psk:Text") + ref("psk:FontSize") + ref("psk:Angle");
  std::string inits = init("psk:Text", str(m.text)) + init("psk:FontSize", integer(m.size)) + init("psk:Angle", integer(m.angle));
  if (!m.color.empty()) option += ref("psk:FontColor"), inits += init("psk:FontColor", str(m.color));
  option += "</psf:Option>";
  std::string features = "<psf:Feature name='orv:Placement'><psf:Option name='orv:" + m.placement + "'>";
  if (m.offsetX || m.offsetY) {
    features += ref("orv:OffsetWidth") + ref("orv:OffsetHeight");
    inits += init("orv:OffsetWidth", integer(m.offsetX)) + init("orv:OffsetHeight", integer(m.offsetY));
  }
  features += "</psf:Option></psf:Feature><psf:Feature name='psk:Layering'><psf:Option name='psk:" +
              std::string(m.underlay ? "Underlay" : "Overlay") + "'/></psf:Feature>";
  if (!m.usage.empty()) features += "<psf:Feature name='orv:Usage'><psf:Option name='orv:" + m.usage + "'/></psf:Feature>";
  return option + features + "\x01" + inits;
}
std::string textTicket(const TextMark& m) {
  const std::string b = textBody(m);
  const size_t cut = b.find('\x01');
  return "<psf:Feature name='psk:PageWatermark'>" + b.substr(0, cut) + "</psf:Feature>" + b.substr(cut + 1);
}

std::string fill(const char* color) { return std::string("<Path Data='M 0,0 L 816,0 816,1056 0,1056 Z' Fill='") + color + "'/>"; }

// Pages through the stage into a dump file; empty on success, else what failed.
std::string dumpThrough(Doc& d, xpsLayout* first, const std::string& dump) {
  DumpConsumer consumer(dump, &d.p.config);
  if (!consumer.beginDocument()) return "no document";
  first->append(new MarkingSink(consumer, d.doc->ticket(), d.p.package.get()));
  xpsPackage::PageLoad load(first, &consumer);
  if (!d.feed(load) || !load.flush()) return "chain failed: " + d.messages();
  if (!consumer.close()) return "dump failed: " + d.messages();
  return "";
}

Switches margins(bool split = true) {
  Switches s;
  s.paperOffsets[0] = 20, s.paperOffsets[1] = 30, s.paperOffsets[2] = 40, s.paperOffsets[3] = 50;
  s.splitTextWatermarks = split;
  return s;
}

// The python oracle: reads the dumped page's Glyphs (font part, em size, origin, transforms, text) and
// mutool's structured text of the dump, measures the text with fontTools over the dumped font as the
// placement rules say, and prints "ok" or what differs.
const char* kOracle = R"PY(
import sys, zipfile, math, io, re, subprocess
import xml.etree.ElementTree as ET
from fontTools.ttLib import TTFont
dump, text, size, angle, place, ox, oy = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], int(sys.argv[6]), int(sys.argv[7])
mw, mh, rl, rt, rr, rb = [float(v) for v in sys.argv[8:14]]
underlay, split, tiled = sys.argv[14] == '1', sys.argv[15] == '1', place == 'Tiled'
X = '{http://schemas.microsoft.com/xps/2005/06}'
z = zipfile.ZipFile(dump)
pages = [n for n in z.namelist() if n.endswith('.fpage')]
root = ET.fromstring(z.read(pages[0]))
glyphs = root.findall('.//' + X + 'Glyphs')
if len(glyphs) != (len(text) if split else 1): print('glyphs elements: %d' % len(glyphs)); sys.exit()
first_child = list(root)[0]
marked = first_child if underlay else list(root)[-1]
if marked.find('.//' + X + 'Glyphs') is None and not tiled: print('watermark not where the layering puts it'); sys.exit()
uri = glyphs[0].get('FontUri')
if uri.lstrip('/') not in z.namelist(): print('font part %s not written; rels %r' % (uri, z.read('Documents/1/Pages/_rels/1.fpage.rels'))); sys.exit()
font = TTFont(io.BytesIO(z.read(uri.lstrip('/'))))
upem = font['head'].unitsPerEm
cmap, hmtx, glyf = font.getBestCmap(), font['hmtx'], font['glyf']
pen, l, r, t, b = 0.0, None, None, None, None
for c in text:
    g = cmap.get(ord(c), '.notdef'); gl = glyf[g]
    box = (gl.xMin, gl.yMax, gl.xMax, gl.yMin) if gl.numberOfContours != 0 else (0, 0, 0, 0)
    box = [v / upem for v in box]
    l = pen + box[0] if l is None else min(l, pen + box[0]); r = pen + box[2] if r is None else max(r, pen + box[2])
    t = box[1] if t is None else max(t, box[1]); b = box[3] if b is None else min(b, box[3])
    pen += hmtx[g][0] / upem
k = size * 1.3333334
W, H, ascent = (r - l) * k, (t - b) * k, t * k
ta = (360 - angle) % 360 if angle else 0
a = math.radians(ta); cs, sn = math.cos(a), math.sin(a)
corners = [(x * cs - y * sn, x * sn + y * cs) for x, y in ((0, 0), (W, 0), (0, H), (W, H))]
bl, bt = min(p[0] for p in corners), min(p[1] for p in corners)
BW, BH = max(p[0] for p in corners) - bl, max(p[1] for p in corners) - bt
cx, cy = (mw - BW) / 2, (mh - BH) / 2
x, y = {'Center': (cx, cy), 'ScaleToPage': (cx, cy), 'Tiled': (0, 0), 'Top': (cx, rt), 'TopRight': (rr - BW, rt),
        'Right': (rr - BW, cy), 'BottomRight': (rr - BW, rb - BH), 'Bottom': (cx, rb - BH), 'BottomLeft': (rl, rb - BH),
        'Left': (rl, cy), 'TopLeft': (rl, rt)}[place]
x += math.trunc(ox * 96 / 25400 + 0.5); y += math.trunc(oy * 96 / 25400 + 0.5)
em = size * 1.3333333333333333
# Expected pen origins of each character in page units (1/96 inch); the first tile for Tiled.
def turn(px, py): return (px * cs - py * sn, px * sn + py * cs)
want, pen = [], 0.0
for c in text:
    dx, dy = turn(pen, ascent)
    want.append((x + dx - bl, y + dy - bt))
    pen += hmtx[cmap.get(ord(c), '.notdef')][0] / upem * em
out = subprocess.run(['mutool', 'draw', '-q', '-F', 'stext', '-o', '-', dump, '1'], capture_output=True, text=True).stdout
chars = []
for m in re.finditer(r'<char ([^>]*)/>', out):
    at = dict(re.findall(r'(\w+)="([^"]*)"', m.group(1)))
    # mutool's structured text is in points.
    chars.append((float(at['x']) / 0.75, float(at['y']) / 0.75, at['c']))
if tiled:
    # Every tile repeats the text; the one whose first character lies nearest the first tile's is checked.
    starts = [i for i, ch in enumerate(chars) if ch[2] == text[0]]
    if not starts: print('no text in the dump'); sys.exit()
    i = min(starts, key=lambda i: abs(chars[i][0] - want[0][0]) + abs(chars[i][1] - want[0][1]))
    chars = chars[i:i + len(text)]
    if len(chars) < len(text) or abs(chars[0][0] - want[0][0]) > 1 or abs(chars[0][1] - want[0][1]) > 1:
        print('no tile at', want[0], 'nearest', chars[:1]); sys.exit()
if len(chars) != len(text): print('mutool read %d characters: %r' % (len(chars), out[:400])); sys.exit()
bad = [(c, w) for c, w in zip(chars, want) if abs(c[0] - w[0]) > 0.5 or abs(c[1] - w[1]) > 0.5]
if ''.join(c[2] for c in chars) != text: print('text %r' % ''.join(c[2] for c in chars)); sys.exit()
if bad: print('origins differ: got %r want %r' % (bad[0][0], bad[0][1])); sys.exit()
print('ok')
)PY";

std::string oracle(const std::string& dump, const TextMark& m, const xpsRect_t& r, bool underlay, bool split,
                   tsupport::TempDir& dir) {
  const std::string script = dir.file("oracle.py");
  std::ofstream(script) << kOracle;
  char area[128];
  std::snprintf(area, sizeof area, " 816 1056 %g %g %g %g", r.left, r.top, r.right, r.bottom);
  std::string out = tsupport::run("/usr/bin/python3 " + tsupport::quote(script) + " " + tsupport::quote(dump) + " " +
                                  tsupport::quote(m.text) + " " + std::to_string(m.size) + " " + std::to_string(m.angle) +
                                  " " + m.placement + " " + std::to_string(m.offsetX) + " " + std::to_string(m.offsetY) +
                                  area + (underlay ? " 1" : " 0") + (split ? " 1" : " 0") + " 2>&1");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Every placement at angles 0 and 45, with an offset, over and under the page, the text split into
// one Glyphs element per character or kept whole: mutool finds each character's pen origin where the
// placement table and the fontTools measurement of the dumped font put it.
TEST(Watermark, TextGlyphsWhereThePlacementPutsThem) {
  const char* places[] = {"Center", "Tiled", "Top", "TopRight", "Right", "BottomRight", "Bottom", "BottomLeft",
                          "Left", "TopLeft", "ScaleToPage"};
  for (const char* place : places) {
    for (int angle : {0, 45}) {
      for (int variant = 0; variant < 2; ++variant) {
        const bool underlay = variant == 1, split = variant == 0 || std::string(place) == "Center";
        tsupport::TempDir dir;
        TextMark m;
        m.placement = place;
        m.angle = angle;
        m.underlay = underlay;
        if (std::string(place) == "Left") m.offsetX = 2540, m.offsetY = -5080;  // 9.6 and -19.2 units
        Doc d({{"", fill("#FFFFFF")}}, textTicket(m), Doc::With(margins(split)));
        ASSERT_TRUE(d.opened) << d.messages();
        const ptPageWatermark* mark = d.doc->ticket()->getWatermark();
        ASSERT_TRUE(mark) << d.messages();
        auto* text = dynamic_cast<const ptPageWatermarkTextBase*>(mark);
        ASSERT_TRUE(text && text->fontPart()) << "a system face for Brackley";
        const std::string dump = dir.file("dump.xps");
        ASSERT_EQ(dumpThrough(d, new xpsLayoutWatermark(d.doc->ticket(), nullptr, nullptr), dump), "");
        const xpsRect_t area = xpsLayoutImageableArea(&d.p.config, 816, 1056, 0, true, false);
        EXPECT_EQ(oracle(dump, m, area, underlay, split, dir), "ok")
            << place << " angle " << angle << (underlay ? " underlay" : " overlay") << (split ? " split" : " whole");
      }
    }
  }
}

}  // namespace
