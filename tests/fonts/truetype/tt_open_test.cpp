// Opening synthesized fonts (make_tt_fonts.py: fontTools' fontBuilder, then raw edits) through the
// engine: every code of the failure table, with nothing left allocated, and the facts each manifest
// line lists about the opened font (style, glyph data kind, cmap choice, mappings, metrics, vertical
// substitutes), some of them against FreeType. Also an OpenType font with CFF outlines.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "fonts/engine/formats.h"
#include "fonts/engine/pools.h"
#include "tests/fonts/truetype/tt_harness.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

using tttest::Engine;

struct Line {
  std::string file;
  int code = 0;
  std::vector<std::pair<std::string, std::vector<long>>> checks;  // name, numbers split at ':'
  std::string text;
};

std::vector<Line> makeFonts(const tsupport::TempDir& dir) {
  int status = 0;
  const std::string log = tsupport::run("/usr/bin/python3 " + tttest::tool("make_tt_fonts.py") + " " +
                                            tsupport::quote(dir.path()) + " 2>&1",
                                        &status);
  EXPECT_EQ(status, 0) << log;
  std::vector<Line> lines;
  std::ifstream in(dir.file("manifest.txt"));
  std::string row;
  while (std::getline(in, row)) {
    Line l;
    std::istringstream fields(row);
    std::string code, checks;
    std::getline(fields, l.file, '\t');
    std::getline(fields, code, '\t');
    std::getline(fields, checks);
    l.code = std::stoi(code);
    l.text = row;
    std::istringstream words(checks);
    std::string w;
    while (words >> w) {
      const auto eq = w.find('=');
      std::vector<long> numbers;
      std::istringstream parts(w.substr(eq + 1));
      std::string n;
      while (std::getline(parts, n, ':')) numbers.push_back(std::stol(n));
      l.checks.push_back({w.substr(0, eq), numbers});
    }
    lines.push_back(l);
  }
  return lines;
}

long option(const Line& l, const std::string& name, long fallback) {
  for (const auto& [n, v] : l.checks)
    if (n == name) return v[0];
  return fallback;
}

// FreeType's glyph of every code of one map (codes above 0xFFFF as its walk lists them).
std::map<uint32_t, uint16_t> freeTypeMap(const std::string& path, long platform, long encoding) {
  std::map<uint32_t, uint16_t> m;
#ifdef FT_CHARMAPS_TOOL
  std::istringstream in(tsupport::run(tsupport::quote(FT_CHARMAPS_TOOL) + " " + tsupport::quote(path)));
  std::string w;
  bool mine = false;
  while (in >> w) {
    long a = 0, b = 0;
    in >> a >> b;
    if (w == "cmap")
      mine = a == platform && b == encoding;
    else if (mine)
      m[static_cast<uint32_t>(a)] = static_cast<uint16_t>(b);
  }
#else
  (void)path, (void)platform, (void)encoding;
#endif
  return m;
}

void checkOpened(Engine& e, const Line& l, const std::string& path) {
  pelmContext* ctx = e.ctx.get();
  for (const auto& [name, v] : l.checks) {
    SCOPED_TRACE(name);
    if (name == "style") {
      EXPECT_EQ(e.state()->styleFlags, v[0]);
    } else if (name == "glyphs") {
      EXPECT_EQ(pelmTtBe16(e.key()->maxp + 4), v[0]);
    } else if (name == "upem") {
      EXPECT_EQ(e.state()->unitsPerEm, v[0]);
    } else if (name == "kind") {
      EXPECT_EQ(e.info()->glyphDataKind, v[0]);
    } else if (name == "components") {
      // The glyph zone's component array holds maxComponentElements (0 taken as 1) 16-bit entries.
      EXPECT_EQ(e.key()->zoneLayouts[1][4] - e.key()->zoneLayouts[1][3], 4 * ((2 * v[0] + 3) / 4));
    } else if (name == "maxp6") {
      for (int i = 6; i < 28; ++i) EXPECT_EQ(e.key()->maxp[i], v[0]) << i;
    } else if (name == "map" || name == "nomap" || name == "vert") {
      uint16_t g = 0;
      const uint16_t rc = e.select(static_cast<uint32_t>(v[0]), &g);
      const long want = name == "nomap" ? 0 : v[1];
      EXPECT_EQ(rc, name == "nomap" ? 64 : 0) << v[0];
      EXPECT_EQ(g, want) << v[0];
    } else if (name == "select") {
      EXPECT_EQ(e.select(static_cast<uint32_t>(v[0])), v[1]);
    } else if (name == "chosen") {
      EXPECT_EQ(e.state()->cmapPlatform, v[0]);
      EXPECT_EQ(e.state()->cmapEncoding, v[1]);
    } else if (name == "language") {
      EXPECT_EQ(e.state()->cmapLanguage, v[0]);
    } else if (name == "vertcount") {
      EXPECT_EQ(e.state()->vertCount, v[0]);
    } else if (name == "rotate") {
      ctx->verticalState = 7;
      ASSERT_EQ(e.select(static_cast<uint32_t>(v[0])), 0);
      EXPECT_EQ(ctx->verticalState, v[1]) << v[0];
    } else if (name == "vsel") {
      ASSERT_EQ(e.select(static_cast<uint32_t>(v[0])), 0);
      EXPECT_EQ(e.info()->advanceHeight, v[1]);
      EXPECT_EQ(e.info()->topSideBearing, v[2]);
    } else if (name == "hmtx" || name == "metrics" || name == "vmetrics") {
      // Metrics of glyph v[0] straight from the guarded entries.
      e.info()->glyphIndex = static_cast<uint16_t>(v[0]);
      const bool vertical = name == "vmetrics";
      const uint16_t rc = vertical ? pelmTtVMetricsEntry(ctx, e.font) : pelmTtHMetricsEntry(ctx, e.font);
      if (v.size() == 2) {
        EXPECT_EQ(rc, v[1]) << v[0];
      } else {
        ASSERT_EQ(rc, 0) << v[0];
        EXPECT_EQ(vertical ? e.info()->advanceHeight : e.info()->advanceWidth, v[1]) << v[0];
        EXPECT_EQ(vertical ? e.info()->topSideBearing : e.key()->leftSideBearing, v[2]) << v[0];
      }
    } else if (name == "freetype") {
      const auto ft = freeTypeMap(path, v[0], v[1]);
      if (ft.empty()) continue;
      int wrong = 0;
      auto check = [&](uint32_t code) {
        uint16_t g = 0;
        (void)e.select(code, &g);
        auto it = ft.find(code);
        if (g != (it == ft.end() ? 0 : it->second) && ++wrong < 5) ADD_FAILURE() << "code " << code << " glyph " << g;
      };
      for (uint32_t c = 0; c < 0xFFFF; ++c) check(c);
      for (auto it = ft.upper_bound(0xFFFF); it != ft.end(); ++it) check(it->first);
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(TrueTypeOpen, SynthesizedFontsMeetTheirCodesAndFacts) {
  tsupport::TempDir dir("tt_open_");
  const auto lines = makeFonts(dir);
  ASSERT_GT(lines.size(), 40u);
  for (const Line& l : lines) {
    SCOPED_TRACE(l.text);
    Engine e;
    e.cmapPlatform = 3;
    e.cmapEncoding = 1;
    for (const auto& [name, v] : l.checks)
      if (name == "cmap") {
        e.cmapPlatform = static_cast<uint16_t>(v[0]);
        e.cmapEncoding = static_cast<uint16_t>(v[1]);
      }
    const int32_t before = e.ctx->pools.left[1];
    const uint16_t rc = e.open(tttest::fileBytes(dir.file(l.file)), static_cast<uint16_t>(option(l, "symbol", 0xFF11)),
                               static_cast<uint32_t>(option(l, "mode", 0)), static_cast<int16_t>(option(l, "face", 0)));
    ASSERT_EQ(rc, l.code);
    if (rc != 0) {
      // A failed open leaves nothing allocated.
      EXPECT_EQ(e.ctx->pools.left[1], before);
      continue;
    }
    checkOpened(e, l, dir.file(l.file));
    // Closing the font gives back every block the open took.
    pelmCachePurge(e.ctx.get(), 2);
    EXPECT_EQ(e.ctx->pools.left[1], before);
  }
}

// An OpenType font with only a 'CFF ' table opens on the TrueType row: its glyph limits are cleared
// and the engine links a PostScript record for the outlines (here a stand-in row that accepts it).
uint16_t acceptOpen(pelmContext*, const uint8_t*, pelmFont*) { return 0; }
uint16_t closeNothing(pelmContext*, pelmFont*) { return 0; }

TEST(TrueTypeOpen, CffOutlinesOpenWithALinkedRecord) {
  const std::string path = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
  if (!tsupport::exists(path)) GTEST_SKIP() << path << " not installed";
  Engine e;
  // With the built-in rows the linked PostScript record reads the CFF table.
  EXPECT_EQ(e.open(tttest::fileBytes(path)), 0);
  const pelmFormatTable rows = {{{acceptOpen, closeNothing, nullptr, nullptr, nullptr, nullptr, nullptr},
                                 pelmFormatTableBuiltin.rows[1]}};
  e.ctx->formats = &rows;
  ASSERT_EQ(e.reselect(), 0);
  EXPECT_EQ(e.font->hasCffOutlines, 1);
  ASSERT_NE(e.font->linked, nullptr);
  EXPECT_EQ(e.font->linked->cffOffset, e.font->cffOffset);
  EXPECT_GT(e.font->cffLength, 0u);
  for (int i = 6; i < 32; ++i) EXPECT_EQ(e.key()->maxp[i], 0) << i;
  // The glyph zone holds the four phantom points only.
  EXPECT_EQ(e.key()->zoneLayouts[1][1] - e.key()->zoneLayouts[1][0], 4);
  pelmCachePurge(e.ctx.get(), 3);
  e.ctx->formats = &pelmFormatTableBuiltin;
}

// A hostile maxp asks for more scaler memory than the font pool holds: the open fails with 403 and the
// engine retries once, leaving nothing allocated.
TEST(TrueTypeOpen, OversizedScalerMemoryFailsWith403) {
  std::vector<uint8_t> font = tttest::fileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  if (font.empty()) GTEST_SKIP();
  const uint32_t n = pelmTtBe16(font.data() + 4);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* rec = font.data() + 12 + 16 * i;
    if (std::memcmp(rec, "maxp", 4) != 0) continue;
    uint8_t* maxp = font.data() + pelmTtBe32(rec + 8);
    for (int at = 6; at < 32; at += 2) maxp[at] = maxp[at + 1] = 0xFF;
  }
  Engine e;
  const int32_t before = e.ctx->pools.left[1];
  EXPECT_EQ(e.open(font), 403);
  EXPECT_EQ(e.ctx->pools.left[1], before);
}

// The scaler kind: only memory-resident fonts (formatWord 0x800, no stroke variant, face variant 0).
TEST(TrueTypeOpen, OnlyTheMemoryResidentScalerKindOpens) {
  const std::vector<uint8_t> font = tttest::fileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  if (font.empty()) GTEST_SKIP();
  struct Case {
    uint16_t formatBits;
    uint32_t mode;
    uint16_t code;
  };
  for (const Case c : {Case{0x0800, 0, 0}, Case{0, 0, 402}, Case{0x0800, 0x2, 402}, Case{0, 0x2, 402},
                       Case{0x0800, pelmModeVerticalOrigin, 402}}) {
    Engine e;
    e.data = font;
    pelmFontContextClear(&e.fc);
    e.fc.scaleMode = 2;
    e.fc.symbolSet = 0xFF11;
    e.fc.formatWord = static_cast<uint16_t>(pelmFormatTt | c.formatBits | 3);
    e.fc.fontData = e.data.data();
    e.fc.fontDataLength = static_cast<uint32_t>(e.data.size());
    e.fc.modeFlags = c.mode;
    EXPECT_EQ(e.reselect(), c.code) << c.formatBits << " " << c.mode;
  }
}

}  // namespace
