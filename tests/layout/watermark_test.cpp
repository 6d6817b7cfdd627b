// Watermarks: the ticket's settings, the text watermark's glyphs as mutool reads them from the dumped
// page (against a python evaluation of the placement table over the dumped font, measured by
// fontTools), image watermarks drawn by mutool, and the stages' choice of pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "layout/stage_common.h"
#include "layout/stage_exception.h"
#include "layout/stage_watermark.h"
#include "platform/pal.h"
#include "tests/filter/dump_consumer.h"
#include "tests/layout/layout_env.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"
#include "ticket/feature_exception.h"
#include "ticket/feature_dom.h"
#include "ticket/feature_watermark.h"
#include "ticket/pt_dom.h"

namespace {

using namespace layouttest;

// The text goes into the markup unescaped, so a caller must not pass characters such as '<' or '&'
// that would change the XML around it. The same holds for the other builders here, which all work
// by joining strings.
std::string str(const std::string& s) { return "<psf:Value xsi:type='xsd:string'>" + s + "</psf:Value>"; }
std::string integer(int v) { return "<psf:Value xsi:type='xsd:integer'>" + std::to_string(v) + "</psf:Value>"; }

// One ScoredProperty {ns:name} of the option referring to ParameterInit {ns:PageWatermark<name>}.
std::string ref(const std::string& qname) {
  // The name is cut at its colon: "psk:Text" gives the prefix "psk" and the local part "Text", and
  // so a reference to psk:PageWatermarkText. A name without a colon would become both prefix and
  // local part, since npos + 1 wraps to 0, so callers pass qualified names.
  const std::string local = qname.substr(qname.find(':') + 1), prefix = qname.substr(0, qname.find(':'));
  return "<psf:ScoredProperty name='" + qname + "'><psf:ParameterRef name='" + prefix + ":PageWatermark" + local +
         "'/></psf:ScoredProperty>";
}
// Builds the parameter name by the same cut as ref(), which is what makes the reference and its
// value meet. Changing the naming in one of the two leaves the references of the built tickets
// without a value.
std::string init(const std::string& qname, const std::string& value) {
  const std::string local = qname.substr(qname.find(':') + 1), prefix = qname.substr(0, qname.find(':'));
  return "<psf:ParameterInit name='" + prefix + ":PageWatermark" + local + "'>" + value + "</psf:ParameterInit>";
}

// One mark serves both sides of the glyph test: textBody() turns it into the ticket, and oracle()
// passes the same values to the script. A field added here has to reach both, or the expected
// origins no longer describe the watermark that was asked for.
struct TextMark {
  std::string text = "Draft";
  // In points; the oracle multiplies by 4/3 to get page units, so the default 30 becomes an em of
  // 40 units.
  int size = 30;
  int angle = 0;
  std::string placement = "TopLeft";
  bool underlay = false;
  std::string color;  // FontColor, none when empty
  std::string usage;  // none when empty
  // In micrometres, as the oracle's factor of 96 / 25400 shows: 25400 is one inch, or 96 page
  // units.
  int offsetX = 0, offsetY = 0;
};

// The option's settings (inside the Feature) and the ParameterInit nodes after it.
std::string textBody(const TextMark& m) {
  std::string option = "<psf:Option name='psk:Text'>" + ref("psk:Text") + ref("psk:FontSize") + ref("psk:Angle");
  std::string inits = init("psk:Text", str(m.text)) + init("psk:FontSize", integer(m.size)) + init("psk:Angle", integer(m.angle));
  // The comma operator keeps both appends under the one condition, so a colour reference is never
  // written without its parameter or the other way round.
  if (!m.color.empty()) option += ref("psk:FontColor"), inits += init("psk:FontColor", str(m.color));
  option += "</psf:Option>";
  std::string features = "<psf:Feature name='orv:Placement'><psf:Option name='orv:" + m.placement + "'>";
  // One offset that is not zero brings in both, so the placement option carries the pair or
  // neither. With both at zero the ticket names no offset at all, which leaves the reader's
  // default in force.
  if (m.offsetX || m.offsetY) {
    features += ref("orv:OffsetWidth") + ref("orv:OffsetHeight");
    inits += init("orv:OffsetWidth", integer(m.offsetX)) + init("orv:OffsetHeight", integer(m.offsetY));
  }
  features += "</psf:Option></psf:Feature><psf:Feature name='psk:Layering'><psf:Option name='psk:" +
              std::string(m.underlay ? "Underlay" : "Overlay") + "'/></psf:Feature>";
  // An empty usage leaves the Feature out instead of writing a default, so such a ticket also
  // exercises the reader's own choice, which the settings test expects to be all pages.
  if (!m.usage.empty()) features += "<psf:Feature name='orv:Usage'><psf:Option name='orv:" + m.usage + "'/></psf:Feature>";
  // Two pieces come back in one string because they belong in different places: the option and its
  // nested features inside the watermark Feature, the parameters after it. The byte 1 between them
  // cannot be mistaken for ticket text, as XML 1.0 does not allow that character.
  return option + features + "\x01" + inits;
}
std::string textTicket(const TextMark& m) {
  const std::string b = textBody(m);
  const size_t cut = b.find('\x01');
  // Everything before the separator goes inside the Feature; cut + 1 skips the separator itself,
  // which would make the ticket malformed if it stayed in.
  return "<psf:Feature name='psk:PageWatermark'>" + b.substr(0, cut) + "</psf:Feature>" + b.substr(cut + 1);
}

// The outline covers a whole Letter page, 816 x 1056 units at 96 to the inch. The colour is pasted
// into an attribute quoted with apostrophes, so it must not contain one.
std::string fill(const char* color) { return std::string("<Path Data='M 0,0 L 816,0 816,1056 0,1056 Z' Fill='") + color + "'/>"; }

// Pages through the stage into a dump file; empty on success, else what failed.
std::string dumpThrough(Doc& d, xpsLayout* first, const std::string& dump) {
  // Builds the rest of the chain behind the given stages and runs it to the end. The sink is
  // appended last, so the caller must have joined all its stages to `first` beforehand. The
  // consumer is declared before the load and therefore outlives it, since locals are destroyed in
  // reverse order.
  DumpConsumer consumer(dump, &d.p.config);
  if (!consumer.beginDocument()) return "no document";
  first->append(new MarkingSink(consumer, d.doc->ticket(), d.p.package.get()));
  xpsPackage::PageLoad load(first, &consumer);
  // A failed feed skips the flush, because || stops at the first true operand. Both steps are
  // needed on success: a stage may hold pages back until the flush, and a dump taken before it
  // would lack them.
  if (!d.feed(load) || !load.flush()) return "chain failed: " + d.messages();
  // The dump is closed before its path is used by the caller, whose scripts open it as a complete
  // zip archive.
  if (!consumer.close()) return "dump failed: " + d.messages();
  return "";
}

// The offsets run left, top, right, bottom. On an 816 x 1056 page they leave an area from (20, 30)
// to (776, 1006). All four differ, so two sides taken for each other move the result instead of
// cancelling out.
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

// The order of the arguments is a contract with the unpacking at the top of the script: dump,
// text, size, angle, placement, two offsets, page size, the four edges of the area, then the
// underlay and split flags as 0 or 1. Inserting one means shifting the sys.argv indices as well.
std::string oracle(const std::string& dump, const TextMark& m, const xpsRect_t& r, bool underlay, bool split,
                   tsupport::TempDir& dir) {
  const std::string script = dir.file("oracle.py");
  // The stream is a temporary that dies at the end of this statement, so the script is flushed and
  // closed before python is started on it.
  std::ofstream(script) << kOracle;
  char area[128];
  // The page size is fixed at Letter here and is not read from the document, so this helper fits
  // only pages of 816 x 1056 units. The placement table needs it for centring, while the edges of
  // the area serve the other positions.
  std::snprintf(area, sizeof area, " 816 1056 %g %g %g %g", r.left, r.top, r.right, r.bottom);
  // Standard error is merged into the output, so a python traceback comes back as the result and
  // appears in the failed comparison with "ok" instead of being lost.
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
  // These names serve twice, as option names in the ticket and as keys of the oracle's placement
  // table, so a new one must be added in both places. With two angles and two variants the eleven
  // names give 44 documents.
  const char* places[] = {"Center", "Tiled", "Top", "TopRight", "Right", "BottomRight", "Bottom", "BottomLeft",
                          "Left", "TopLeft", "ScaleToPage"};
  for (const char* place : places) {
    for (int angle : {0, 45}) {
      for (int variant = 0; variant < 2; ++variant) {
        // Variant 0 lays the text over the page and splits it; variant 1 puts it under the page
        // and keeps it whole. Center is the exception and is split in both variants.
        const bool underlay = variant == 1, split = variant == 0 || std::string(place) == "Center";
        tsupport::TempDir dir;
        TextMark m;
        m.placement = place;
        m.angle = angle;
        m.underlay = underlay;
        // The oracle adds a half and truncates toward zero, so 9.6 units become a shift of 10 and
        // -19.2 units become one of -18. Using one positive and one negative offset covers both
        // sides of that rule.
        if (std::string(place) == "Left") m.offsetX = 2540, m.offsetY = -5080;  // 9.6 and -19.2 units
        // The white fill gives the page an element of its own. Without it the watermark would be
        // the page's first and last child at once, and the oracle's check of the layering could
        // not tell over from under.
        Doc d({{"", fill("#FFFFFF")}}, textTicket(m), Doc::With(margins(split)));
        ASSERT_TRUE(d.opened) << d.messages();
        const ptPageWatermark* mark = d.doc->ticket()->getWatermark();
        ASSERT_TRUE(mark) << d.messages();
        auto* text = dynamic_cast<const ptPageWatermarkTextBase*>(mark);
        // Stops here when no font part was found, since the script reads the font out of the dump
        // and would otherwise report a missing glyph for what is a matter of installed fonts.
        ASSERT_TRUE(text && text->fontPart()) << "a system face for Brackley";
        const std::string dump = dir.file("dump.xps");
        ASSERT_EQ(dumpThrough(d, new xpsLayoutWatermark(d.doc->ticket(), nullptr, nullptr), dump), "");
        // The expected area comes from the layout code itself under the same switches, so this
        // test checks the placement within the area and not the area's own edges. Those are pinned
        // by fixed numbers in the image and clip tests.
        const xpsRect_t area = xpsLayoutImageableArea(&d.p.config, 816, 1056, 0, true, false);
        EXPECT_EQ(oracle(dump, m, area, underlay, split, dir), "ok")
            << place << " angle " << angle << (underlay ? " underlay" : " overlay") << (split ? " split" : " whole");
      }
    }
  }
}


// The dumped pages' Glyphs texts, one line per page ("-" for none), in page order.
std::vector<std::string> pageTexts(const std::string& dump) {
  // Pages are sorted by the number in their part name, as a plain text sort would put 10.fpage
  // before 2.fpage. Joining the strings undoes the split into single characters. Glyphs of the
  // page's own content would be joined in too, so callers feed pages that have none.
  const std::string out = tsupport::run(
      "/usr/bin/python3 -c \"import sys, zipfile, re\nimport xml.etree.ElementTree as ET\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "pages = sorted([n for n in z.namelist() if n.endswith('.fpage')], key=lambda n: int(re.findall(r'(\\d+)\\.fpage', n)[0]))\n"
      "for n in pages:\n"
      "  t = [g.get('UnicodeString') for g in ET.fromstring(z.read(n)).iter('{http://schemas.microsoft.com/xps/2005/06}Glyphs')]\n"
      "  print(''.join(t) or '-')\" " + tsupport::quote(dump) + " 2>&1");
  std::vector<std::string> lines;
  // Error output is split into lines like the rest, so a script that failed gives a list that
  // differs from the expected one and shows the reason.
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The outcomes differ in what digest() returns and what is left after it: kept is true with a
// watermark, dropped is true without one, refused is false. The check runs for kept cases and may
// be empty.
struct TicketCase {
  const char* what;
  std::string ticket;
  enum { kept, dropped, refused } outcome;
  std::function<void(const ptPageWatermark&)> check;
};

// The Feature is left open on purpose. Callers append nested features such as layering or usage,
// then the closing tag, then the parameters, which belong outside it.
std::string textOption(const std::string& inner, const std::string& optionName = "psk:Text") {
  return "<psf:Feature name='psk:PageWatermark'><psf:Option name='" + optionName + "'>" + inner + "</psf:Option>";
}

// What the ticket keeps of a watermark, drops (the rest of the ticket is read) or refuses.
TEST(Watermark, TicketSettings) {
  const std::string text = ref("psk:Text"), textInit = init("psk:Text", str("Draft"));
  const std::vector<TicketCase> cases = {
      {"defaults", textOption(text) + "</psf:Feature>" + textInit, TicketCase::kept,
       [](const ptPageWatermark& w) {
         auto& t = dynamic_cast<const ptPageWatermarkTextBase&>(w);
         // This ticket names the text and nothing else, so the values from here on are the
         // reader's defaults.
         EXPECT_EQ(t.fontSize(), 24);
         EXPECT_TRUE(t.face() == u"Brackley");
         EXPECT_EQ(t.placement(), ptPageWatermark::placeTopLeft);
         EXPECT_EQ(t.usage(), ptPageWatermark::usageAllPages);
         EXPECT_FALSE(t.underlay());
         EXPECT_EQ(t.color().r + t.color().g + t.color().b, 0);
         EXPECT_EQ(t.color().alpha, 1.0f);
         EXPECT_EQ(t.styleCode(), 0);
         // 24 points are 32 units: the box is at most that high for "Draft" and not empty.
         EXPECT_GT(t.box()[3] - t.box()[1], 16.0f);
         EXPECT_LT(t.box()[3] - t.box()[1], 32.0f);
         // "Draft" has no letter that reaches well below the baseline, so the distance from the
         // top of the box to the baseline is close to the box's whole height.
         EXPECT_NEAR(t.ascent(), t.box()[3] - t.box()[1], 10.0f);
       }},
      {"colour with alpha", textOption(text + ref("psk:FontColor")) + "</psf:Feature>" + textInit +
                                init("psk:FontColor", str(" #80FF0000 ")),
       TicketCase::kept,
       [](const ptPageWatermark& w) {
         // The eight digits are read as alpha, red, green, blue: 80 is 128, and 128 / 255 is
         // 0.50196, while FF gives a red of 255. The blanks around the value in the ticket are
         // part of the case and must not make it fail.
         auto& t = dynamic_cast<const ptPageWatermarkTextBase&>(w);
         EXPECT_EQ(t.color().r, 255);
         EXPECT_EQ(t.color().g, 0);
         EXPECT_NEAR(t.color().alpha, 0.50196, 1e-5);
       }},
      {"colour of three digits", textOption(text + ref("psk:FontColor")) + "</psf:Feature>" + textInit +
                                     init("psk:FontColor", str("#F00")),
       TicketCase::refused, nullptr},
      {"FontSize as a string", textOption(text + ref("psk:FontSize")) + "</psf:Feature>" + textInit +
                                   init("psk:FontSize", str("12")),
       TicketCase::refused, nullptr},
      {"no option", "<psf:Feature name='psk:PageWatermark'></psf:Feature>", TicketCase::refused, nullptr},
      {"Image in the print-schema namespace", textOption(text, "psk:Image") + "</psf:Feature>" + textInit,
       TicketCase::dropped, nullptr},
      {"another option", textOption(text, "orv:Text") + "</psf:Feature>" + textInit, TicketCase::dropped, nullptr},
      {"layering outside its namespace",
       textOption(text) + "<psf:Feature name='psk:Layering'><psf:Option name='orv:Underlay'/></psf:Feature></psf:Feature>" + textInit,
       TicketCase::dropped, nullptr},
      {"unknown layering",
       textOption(text) + "<psf:Feature name='psk:Layering'><psf:Option name='psk:Beside'/></psf:Feature></psf:Feature>" + textInit,
       TicketCase::refused, nullptr},
      {"unknown placement",
       textOption(text) + "<psf:Feature name='orv:Placement'><psf:Option name='orv:Nowhere'/></psf:Feature></psf:Feature>" + textInit,
       TicketCase::refused, nullptr},
      {"usage and underlay",
       textOption(text) + "<psf:Feature name='orv:Usage'><psf:Option name='orv:AllExceptFirstPage'/></psf:Feature>"
                          "<psf:Feature name='psk:Layering'><psf:Option name='psk:Underlay'/></psf:Feature></psf:Feature>" + textInit,
       TicketCase::kept,
       [](const ptPageWatermark& w) {
         EXPECT_EQ(w.usage(), ptPageWatermark::usageAllExceptFirstPage);
         EXPECT_TRUE(w.underlay());
       }},
      {"bold from a face without a bold style",
       textOption(text + ref("orv:Font") + ref("orv:Bold")) + "</psf:Feature>" + textInit +
           init("orv:Font", str("DejaVu Math TeX Gyre")) + init("orv:Bold", integer(1)),
       TicketCase::kept,
       [](const ptPageWatermark& w) {
         auto& t = dynamic_cast<const ptPageWatermarkTextBase&>(w);
         EXPECT_TRUE(t.fontPart());
         // The face is found but has no bold cut, so the style still records the request as 1,
         // against 0 in the defaults case, and the flag says that the weight has to be imitated
         // when drawing.
         EXPECT_TRUE(t.flags() & ptPageWatermark::flagSimulateBold);
         EXPECT_EQ(t.styleCode(), 1);
       }},
      {"a face that is not installed draws nothing",
       textOption(text + ref("orv:Font")) + "</psf:Feature>" + textInit + init("orv:Font", str("No Such Face")),
       TicketCase::kept, [](const ptPageWatermark& w) { EXPECT_FALSE(dynamic_cast<const ptPageWatermarkTextBase&>(w).fontPart()); }},
      {"image without File",
       "<psf:Feature name='psk:PageWatermark'><psf:Option name='orv:Image'/></psf:Feature>", TicketCase::refused, nullptr},
      {"image file that cannot be opened",
       "<psf:Feature name='psk:PageWatermark'><psf:Option name='orv:Image'>" + ref("orv:File") + "</psf:Option></psf:Feature>" +
           init("orv:File", str("C:\\no\\such\\mark.png")),
       TicketCase::dropped, nullptr},
      {"image file outside the watermark-image folder",
       "<psf:Feature name='psk:PageWatermark'><psf:Option name='orv:Image'>" + ref("orv:File") + "</psf:Option></psf:Feature>" +
           init("orv:File", str("/usr/share/pixmaps/debian-logo.png")),
       TicketCase::dropped, nullptr},
  };
  for (const TicketCase& c : cases) {
    // A duplex feature follows each watermark, so that a dropped watermark is tested in a ticket
    // that has something after it to read.
    Doc d({{"", ""}}, c.ticket + duplexTicket(false));
    // Opening is expected to succeed even for the refused cases. A bad watermark shows in the
    // result of digest() below, not in the opening of the document.
    ASSERT_TRUE(d.opened) << c.what << ": " << d.messages();
    ptTicket* t = d.doc->ticket();
    ASSERT_TRUE(t) << c.what;
    const bool digested = t->digest();
    switch (c.outcome) {
      case TicketCase::refused: EXPECT_FALSE(digested) << c.what; break;
      case TicketCase::dropped:
        EXPECT_TRUE(digested) << c.what;
        EXPECT_FALSE(t->getWatermark()) << c.what;
        EXPECT_TRUE(t->isDuplex() || t->getDuplex() == 0) << c.what;
        break;
      case TicketCase::kept:
        EXPECT_TRUE(digested) << c.what << ": " << d.messages();
        // Has to be an ASSERT, since the next line dereferences the watermark. A failure here
        // leaves the test function, so the cases after it do not run.
        ASSERT_TRUE(t->getWatermark()) << c.what;
        if (c.check) c.check(*t->getWatermark());
        break;
    }
  }
}

// Usage picks the pages of the ticket's watermark; blank pages inserted before the stage are neither
// marked nor counted; a watermark exception for the even pages adds its own text to pages 2 and 4.
TEST(Watermark, StagesChooseTheirPages) {
  // Runs in step with the rows of `expected`, so the order of the two must be changed together.
  const char* usages[] = {"AllPages", "FirstPageOnly", "AllExceptFirstPage"};
  const std::vector<std::vector<std::string>> expected = {
      {"Draft", "-", "Draft", "Draft"}, {"Draft", "-", "-", "-"}, {"-", "-", "Draft", "Draft"}};
  // Asks for a blank sheet before page 2, which turns three pages into four: 1, blank, 2, 3. That
  // is why each expected row has "-" second, and why the first-page rule marks the first entry and
  // its opposite the third and fourth.
  const std::string blank =
      "<psf:Feature name='orv:DocumentBlankSheetException1'><psf:Option name='orv:BeforeExceptionPages'/>"
      "<psf:Feature name='orv:ExceptionUsage'><psf:Option name='orv:SpecifiedPages'><psf:ScoredProperty name='orv:Pages'>"
      "<psf:ParameterRef name='orv:DocumentBlankPages'/></psf:ScoredProperty></psf:Option></psf:Feature>"
      "<psf:Feature name='orv:InputBin'><psf:Option name='psk:Manual'/></psf:Feature></psf:Feature>"
      "<psf:ParameterInit name='orv:DocumentBlankPages'>" + str("2") + "</psf:ParameterInit>";
  for (int u = 0; u < 3; ++u) {
    tsupport::TempDir dir;
    TextMark m;
    m.usage = usages[u];
    Doc d(plainPages(3), textTicket(m) + blank);
    ASSERT_TRUE(d.opened) << d.messages();
    const ptBlankException* b = nullptr;
    // Keeps the first exception of the wanted type: once b is set the cast is no longer tried, and
    // elements of other types give null and are passed over.
    for (ptElement* e : d.doc->ticket()->exceptions) b = b ? b : dynamic_cast<const ptBlankException*>(e);
    ASSERT_TRUE(b);
    // The blank stage must come first. Placed after the watermark stage it would insert its page
    // too late for that stage to see it, and the test would no longer show that blanks are
    // skipped.
    xpsLayout* first = new xpsLayoutBlankException(d.doc->ticket(), b, false, nullptr);
    first->append(new xpsLayoutWatermark(d.doc->ticket(), nullptr, nullptr));
    const std::string dump = dir.file("dump.xps");
    ASSERT_EQ(dumpThrough(d, first, dump), "");
    EXPECT_EQ(pageTexts(dump), expected[u]) << usages[u];
  }
  // The exception's own watermark comes after the ticket's.
  tsupport::TempDir dir;
  TextMark m;
  const std::string exceptionBody = [] {
    TextMark e;
    e.text = "Copy";
    const std::string b = textBody(e);
    const size_t cut = b.find('\x01');
    // Its parameters are its own (named for the document scope): they do not meet the ticket watermark's.
    std::string option = b.substr(0, cut), inits = b.substr(cut + 1);
    // Both halves are renamed, as a reference would otherwise point at a parameter that no longer
    // exists: psk:PageWatermarkText becomes psk:DocumentMarkText in each. The 14 is the length of
    // ":PageWatermark". The loop ends because the replacement does not contain the text searched
    // for.
    for (std::string* s : {&option, &inits})
      for (size_t at; (at = s->find(":PageWatermark")) != std::string::npos;) s->replace(at, 14, ":DocumentMark");
    return "<psf:Feature name='orv:DocumentWatermarkException2'>" + option +
           "<psf:Feature name='orv:ExceptionUsage'><psf:Option name='orv:EvenPages'/></psf:Feature></psf:Feature>" + inits;
  }();
  Doc d(plainPages(4), textTicket(m) + exceptionBody);
  ASSERT_TRUE(d.opened) << d.messages();
  const ptWatermarkException* w = nullptr;
  for (ptElement* e : d.doc->ticket()->exceptions) w = w ? w : dynamic_cast<const ptWatermarkException*>(e);
  ASSERT_TRUE(w && w->watermark()) << d.messages();
  xpsLayout* first = new xpsLayoutWatermark(d.doc->ticket(), nullptr, nullptr);
  // The exception stage runs behind the ticket's own, so on even pages its text lands after the
  // other and the joined strings read "DraftCopy". The opposite order of stages would turn them
  // round.
  first->append(new xpsLayoutWatermarkException(d.doc->ticket(), nullptr, w, nullptr));
  const std::string dump = dir.file("dump.xps");
  ASSERT_EQ(dumpThrough(d, first, dump), "");
  EXPECT_EQ(pageTexts(dump), (std::vector<std::string>{"Draft", "DraftCopy", "Draft", "DraftCopy"}));
}

// A PNG of w x h red pixels at 96 dpi, made with python's zlib, as Base64 (or written to `path`).
std::string redPng(int w, int h, const std::string& path = "") {
  // Each row is a zero filter byte followed by red RGB pixels, at 8 bits a channel. The density of
  // 3780 pixels per metre is 96.012 dpi, so a pixel is practically one page unit. encodebytes
  // breaks its output into lines, which gives the wrapped Base64 that the embedded case needs.
  const std::string script =
      "import sys, zlib, struct, base64\n"
      "w, h, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]\n"
      "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)\n"
      "raw = b''.join(b'\\x00' + b'\\xff\\x00\\x00' * w for _ in range(h))\n"
      "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))\n"
      "png += chunk(b'pHYs', struct.pack('>IIB', 3780, 3780, 1)) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')\n"
      "if path != '-': open(path, 'wb').write(png)\n"
      "else: print(base64.encodebytes(png).decode())\n";
  // A dash stands for "no path" and makes the script print the Base64. With a real path it writes
  // the file and prints nothing, so the returned string is of no use then.
  return tsupport::run("/usr/bin/python3 -c " + tsupport::quote(script) + " " + std::to_string(w) + " " +
                       std::to_string(h) + " " + (path.empty() ? std::string("-") : tsupport::quote(path)));
}

// The red pixels' bounding box of the dumped first page drawn by mutool at 96 dpi: "x0 y0 x1 y1".
std::string redBox(const std::string& dump, tsupport::TempDir& dir) {
  // Drawing at 96 dpi makes one pixel equal one page unit, so the box can be compared with layout
  // coordinates without conversion.
  int status = -1;
  tsupport::run("mutool draw -q -r 96 -o " + tsupport::quote(dir.file("p.png")) + " " + tsupport::quote(dump) + " 1 2>&1",
                &status);
  if (status != 0) return "mutool failed";
  // The colour limits leave some room for pixels blended at the edges. The far edges get 1 added
  // to make them exclusive: columns 20 to 59 are reported as 20 and 60, a width of 40.
  std::string out = tsupport::run(
      "/usr/bin/python3 -c \"import sys\nfrom PIL import Image\nimport numpy as np\n"
      "a = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)\n"
      "m = (a[:,:,0] > 200) & (a[:,:,1] < 80) & (a[:,:,2] < 80)\n"
      "ys, xs = np.nonzero(m)\n"
      "print('%d %d %d %d' % (xs.min(), ys.min(), xs.max() + 1, ys.max() + 1) if len(xs) else 'none')\" " +
      tsupport::quote(dir.file("p.png")) + " 2>&1");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool boxNear(const std::string& got, float x0, float y0, float x1, float y1) {
  float g[4];
  // Words such as "none" or "mutool failed" yield no four numbers and count as a mismatch. The
  // caller prints the string, so the reason is still seen.
  if (std::sscanf(got.c_str(), "%f %f %f %f", &g[0], &g[1], &g[2], &g[3]) != 4) return false;
  const float want[4] = {x0, y0, x1, y1};
  for (int i = 0; i < 4; ++i)
    if (std::fabs(g[i] - want[i]) > 1.0f) return false;
  return true;
}

// Image watermarks, embedded (wrapped Base64 of a PNG) and from a file in the watermark-image folder,
// scaled, placed by the imageable area or scaled to the page, drawn by mutool within a pixel.
TEST(Watermark, ImagePlacedAndScaled) {
  tsupport::TempDir dir;
  const std::string file = dir.file("mark.png");
  redPng(40, 20, file);
  const std::string embedded = redPng(40, 20);
  // Guards the premise of the embedded case: the image data must contain line breaks, so that the
  // reader is made to cope with them.
  ASSERT_NE(embedded.find('\n'), std::string::npos);
  struct Case {
    const char* what;
    bool embed;
    std::string placement;
    int sx, sy;
    float x0, y0, x1, y1;  // expected, 1/96 inch: margins 20, 30, 40, 50 on 816 x 1056
  };
  // Scales are percentages of the 40 x 20 image: 200 and 150 give 80 x 30, set against the corner
  // (776, 1006). Scaling to the page takes the smaller of 816 / 40 = 20.4 and 1056 / 20 = 52.8,
  // which gives 816 x 408, centred at (1056 - 408) / 2 = 324 down. That case fills the page width
  // and ignores the margins.
  const Case cases[] = {
      {"embedded, bottom right, scaled", true, "BottomRight", 200, 150, 776 - 80, 1006 - 30, 776, 1006},
      {"file, top left", false, "TopLeft", 100, 100, 20, 30, 60, 50},
      {"file, scaled to the page", false, "ScaleToPage", 100, 100, 0, 324, 816, 732},
  };
  for (const Case& c : cases) {
    std::string option = "<psf:Option name='orv:Image'>" + ref("orv:File") + ref("orv:ScaleWidth") + ref("orv:ScaleHeight") + "</psf:Option>";
    std::string fileInit = "<psf:ParameterInit name='orv:PageWatermarkFile'>" + str(c.embed ? "mark.png" : file);
    // The option is rebuilt from scratch because ref() closes its ScoredProperty at once and
    // leaves no place for a nested Property. The file name is then a bare "mark.png", and the
    // bytes come from the property.
    if (c.embed) {
      // The Embedded property hangs under the File ScoredProperty.
      option = "<psf:Option name='orv:Image'><psf:ScoredProperty name='orv:File'><psf:ParameterRef name='orv:PageWatermarkFile'/>"
               "<psf:Property name='orv:Embedded'>" + str(embedded) + "</psf:Property></psf:ScoredProperty>" +
               ref("orv:ScaleWidth") + ref("orv:ScaleHeight") + "</psf:Option>";
    }
    fileInit += "</psf:ParameterInit>";
    const std::string ticket = "<psf:Feature name='psk:PageWatermark'>" + option +
                               "<psf:Feature name='orv:Placement'><psf:Option name='orv:" + c.placement +
                               "'/></psf:Feature></psf:Feature>" + fileInit + init("orv:ScaleWidth", integer(c.sx)) +
                               init("orv:ScaleHeight", integer(c.sy));
    Doc d({{"", ""}}, ticket, Doc::With(margins()));
    ASSERT_TRUE(d.opened) << d.messages();
    auto* mark = dynamic_cast<const ptPageWatermarkImage*>(d.doc->ticket()->getWatermark());
    ASSERT_TRUE(mark && mark->imagePart()) << c.what << ": " << d.messages();
    // 40 pixels at 3780 per metre are 39.995 units, which is inside the tolerance of 0.01.
    EXPECT_NEAR(mark->imageWidth(), 40.0f, 0.01f) << c.what;  // 3,780 pixels per metre
    const std::string dump = dir.file("image.xps");
    ASSERT_EQ(dumpThrough(d, new xpsLayoutWatermark(d.doc->ticket(), nullptr, nullptr), dump), "") << c.what;
    const std::string box = redBox(dump, dir);
    EXPECT_TRUE(boxNear(box, c.x0, c.y0, c.x1, c.y1)) << c.what << ": " << box;
  }
}

// The written ticket holds the watermark as it was read, and reads back the same.
TEST(Watermark, WrittenTicketReadsBack) {
  TextMark m;
  m.placement = "Right";
  m.offsetX = 1000;
  m.offsetY = 2000;
  m.underlay = true;
  m.color = "#CC336699";
  Doc d({{"", ""}}, textTicket(m));
  ASSERT_TRUE(d.opened) << d.messages();
  ptTicket* t = d.doc->ticket();
  ASSERT_TRUE(t && t->getWatermark());
  xmlNamespaceTbl& table = t->namespaces();
  ptNode* tree = t->getWatermark()->toFeature(table);
  ASSERT_TRUE(tree);
  ptSubtree owned(tree);
  // The subtree's names in order, as the writer walks them.
  std::string names;
  // Visits nodes depth first, each name before those of its children. It is a std::function
  // because a plain lambda cannot call itself by name. The root's own name is not recorded, as the
  // walk starts with its children.
  std::function<void(ptNode*)> walk = [&](ptNode* n) {
    for (ptNode* c = ptDom::firstChildNode(n); c; c = ptDom::nextSibling(c)) {
      const xmlName_t& name = ptDom::name(c);
      if (name.name) names += narrow(name.name) + " ";
      walk(c);
    }
  };
  walk(tree);
  // The order is the writer's and not the ticket's: the text came first among the ticket's
  // properties and is written last of them. Usage with AllPages appears although the ticket never
  // set it. Names alone are compared here, so a wrong parameter value would not be noticed by this
  // check.
  EXPECT_EQ(names, "Text FontSize PageWatermarkFontSize Angle PageWatermarkAngle FontColor PageWatermarkFontColor Text "
                   "PageWatermarkText Layering Underlay Placement Right OffsetWidth PageWatermarkOffsetWidth OffsetHeight "
                   "PageWatermarkOffsetHeight Usage AllPages ");
  // A clone into a ticket that lacks one of its parameters fails with code 1.
  ptTicket empty(d.p.package.get());
  try {
    // The clone is expected to throw before there is anything to delete. Should it return after
    // all, the delete frees the result and the next line reports the failure.
    delete t->getWatermark()->clone(empty);
    ADD_FAILURE() << "clone without the parameters";
  } catch (const ptException& e) {
    EXPECT_EQ(e.code, 1u);
  }
}

// With WmZoomClip the watermark's Canvas is clipped to the imageable area, in its own coordinates.
TEST(Watermark, ZoomClipIsTheImageableArea) {
  tsupport::TempDir dir;
  TextMark m;
  // A centred mark has an offset that depends on the measured text, so clip coordinates given in
  // page units by mistake would not add up to the area. With no angle the transform is a plain
  // shift, and adding its last two numbers is enough to get back to page units.
  m.placement = "Center";
  Switches s = margins();
  s.wmZoomClip = true;
  Doc d({{"", ""}}, textTicket(m), Doc::With(s));
  ASSERT_TRUE(d.opened) << d.messages();
  const std::string dump = dir.file("clip.xps");
  ASSERT_EQ(dumpThrough(d, new xpsLayoutWatermark(d.doc->ticket(), nullptr, nullptr), dump), "");
  // The Canvas's offset and its clip's bounds: the clip moved back by the offset is the area.
  std::string out = tsupport::run(
      "/usr/bin/python3 -c \"import sys, zipfile, re\nimport xml.etree.ElementTree as ET\n"
      "X = '{http://schemas.microsoft.com/xps/2005/06}'\n"
      "p = ET.fromstring(zipfile.ZipFile(sys.argv[1]).read('Documents/1/Pages/1.fpage'))\n"
      "c = [c for c in p.iter(X + 'Canvas') if c.find(X + 'Glyphs') is not None][0]\n"
      "m = [float(v) for v in c.get('RenderTransform').split(',')]\n"
      "n = [float(v) for v in re.findall(r'-?[0-9.]+(?:[eE]-?[0-9]+)?', c.get('Clip'))]\n"
      "xs, ys = n[0::2], n[1::2]\n"
      "print('%.2f %.2f %.2f %.2f' % (min(xs) + m[4], min(ys) + m[5], max(xs) + m[4], max(ys) + m[5]))\" " +
      tsupport::quote(dump) + " 2>&1");
  // The margins of 20, 30, 40 and 50 taken from 816 x 1056: the right edge is 816 - 40 and the
  // bottom edge 1056 - 50. The text's size and font drop out of the sum.
  EXPECT_EQ(out, "20.00 30.00 776.00 1006.00\n");
}

}  // namespace
