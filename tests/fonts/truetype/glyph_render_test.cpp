// Glyph production through pelmMakeGlyph against FreeType's monochrome bitmaps (v35 hinting,
// FT_Render_Glyph mono): DejaVu Sans, Serif and Mono from 8 to 48 pixels per em with the rasterizer's
// format word; advances equal, black boxes within a pixel, and every differing pixel on the edge of
// FreeType's ink. Two references keep the comparison honest about where a difference comes from:
// FreeType's rasterizer over the engine's own flattened lines must fill exactly as the engine does with
// dropout control off (the scan converter and the glyph's placement), and a pixel off FreeType's edge is
// allowed only where the engine's outline itself puts it (the reviewed hinting deviations of the
// TrueType side, hinting_deviations.txt, and the engine's curve flattening) or where it is a dropout
// pixel of either side (dropout control follows the em fraction per pixel, not the font's SCANCTRL, and
// keeps the pixel under a thin stem's middle where FreeType's simple mode takes the one left or below). Then the Parts'
// worked cases: empty glyphs, the cache, output kinds, emboldening, embedded bitmaps through the whole
// path and the contour-direction pass.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "fonts/engine/pools.h"
#include "fonts/truetype/tt_glyph.h"
#include "fonts/truetype/tt_records.h"
#include "tests/fonts/truetype/glyph_env.h"
#include "tests/fonts/truetype/tt_harness.h"
#include "tests/support/print.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

using tttest::Engine;

struct FontCase {
  const char* label;
  const char* path;
};
TSUPPORT_PRINT_BY(FontCase, label)

const FontCase kFonts[] = {
    {"DejaVuSans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"DejaVuSerif", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"},
    {"DejaVuSansMono", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"},
};

// The rasterizer's bitmap font context (Part of the strikes: format 0x2850) at `ppem`.
uint16_t bitmapAt(Engine& e, int ppem, uint16_t format = 0x2850, uint32_t modeFlags = 0, uint16_t embolden = 0) {
  e.fc.formatWord = format;
  e.fc.matrixShift = e.fc.sizeShift = 8;
  e.fc.matrixXX = e.fc.matrixYY = 256;
  e.fc.matrixXY = e.fc.matrixYX = 0;
  e.fc.sizeX = e.fc.sizeY = ppem * 256;
  e.fc.modeFlags = modeFlags;
  e.fc.emboldenAmount = embolden;
  return pelmFontSelect(e.ctx.get(), &e.fc);
}

// The same with dropout control off. The device transform keeps its switches while the font context
// stays the same, so the switch is cleared after a first glyph and the strike emptied of it. (This and
// the other helpers of the FreeType comparisons go unused where FreeType's tools are not built.)
[[maybe_unused]] uint16_t bitmapWithoutDropout(Engine& e, int ppem) {
  if (const uint16_t rc = bitmapAt(e, ppem)) return rc;
  pelmGlyph* g = nullptr;
  (void)pelmMakeGlyph(e.ctx.get(), 0, &g, 0);
  e.ctx->xf.dropoutControl = 0;
  pelmCachePurge(e.ctx.get(), 1);
  return pelmFontSelect(e.ctx.get(), &e.fc);
}

struct Bits {
  int left = 0, top = 0, width = 0, rows = 0;
  int64_t advance = 0;  // whole pixels
  std::vector<std::vector<bool>> px;
  bool at(int x, int y) const {  // page pixel, y down from the baseline
    const int c = x - left, r = y + top;
    return r >= 0 && r < rows && c >= 0 && c < width && px[r][c];
  }
  // The box of the ink (left, top, right, bottom as page pixels; right and bottom exclusive), or false.
  bool inkBox(int box[4]) const {
    box[0] = box[1] = 1 << 30;
    box[2] = box[3] = -(1 << 30);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < width; ++c)
        if (px[r][c]) {
          box[0] = std::min(box[0], left + c);
          box[2] = std::max(box[2], left + c + 1);
          box[1] = std::min(box[1], r - top);
          box[3] = std::max(box[3], r - top + 1);
        }
    return box[0] < box[2];
  }
};

Bits ours(const pelmGlyph* g) {
  Bits b;
  const pelmGlyphBitmap& h = g->bitmap;
  b.left = h.originX / 16;
  b.top = h.originY / 16;
  b.width = h.width;
  b.rows = h.rows;
  b.advance = h.advanceRounded / 16;
  b.px.assign(b.rows, std::vector<bool>(b.width));
  for (int r = 0; r < b.rows; ++r)
    for (int c = 0; c < b.width; ++c) b.px[r][c] = g->data()[r * h.rowBytes + (c >> 3)] & (0x80 >> (c & 7));
  return b;
}

// Bitmaps in ft_mono's line format, by glyph; a glyph FreeType failed has rows -1.
[[maybe_unused]] std::map<long, Bits> readBits(const std::string& text, int* errors = nullptr) {
  std::map<long, Bits> out;
  std::istringstream in(text);
  long g;
  int err;
  while (in >> g >> err) {
    Bits b;
    std::string hex;
    long adv;
    in >> adv >> b.left >> b.top >> b.width >> b.rows >> hex;
    b.advance = adv / 64;
    if (err) {
      if (errors) ++*errors;
      b.rows = -1;
    }
    b.px.assign(std::max(b.rows, 0), std::vector<bool>(b.width));
    if (hex != "-") {
      std::istringstream rows(hex);
      std::string row;
      for (int r = 0; r < b.rows && std::getline(rows, row, '/'); ++r)
        for (int c = 0; c < b.width; ++c)
          b.px[r][c] = (std::stoi(row.substr((c >> 3) * 2, 2), nullptr, 16) >> (7 - (c & 7))) & 1;
    }
    out[g] = std::move(b);
  }
  return out;
}

// A pixel on the edge of FreeType's ink: its 3 x 3 neighbourhood holds ink and paper.
[[maybe_unused]] bool onEdge(const Bits& ft, int x, int y) {
  bool ink = false, paper = false;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) (ft.at(x + dx, y + dy) ? ink : paper) = true;
  return ink && paper;
}

// Where two exact rasterizers of the same lines may honestly differ (FreeType computes crossings to
// 1/64 pixel or finer, rounded): a crossing within 1/64 pixel of a pixel centre (that pixel) and a
// vertex within 1/32 pixel of a sampling line (the whole row). Page pixels, y down.
struct Ties {
  std::set<std::pair<int, int>> pixels;
  std::set<int> rows;
  bool has(int x, int y) const { return rows.count(y) || pixels.count({x, y}); }
};

[[maybe_unused]] Ties tiesOf(const tttest::Outline& o) {
  Ties t;
  for (const tttest::Contour& c : o.contours) {
    int64_t px = 0, py = 0;
    for (const tttest::Seg& s : c) {
      const int64_t x = s.xy[s.xy.size() - 2], y = s.xy.back();
      if (s.kind == pelmSegLine && y != py) {
        const int64_t lo = std::min(py, y), hi = std::max(py, y);
        for (int64_t j = (lo - 32) / 64 - 1; j * 64 + 32 <= hi + 64; ++j) {
          const int64_t v = j * 64 + 32;  // sampling line of the row with centre j + 1/2
          const int pageRow = static_cast<int>(-(j + 1));
          if (std::llabs(py - v) < 2 || std::llabs(y - v) < 2) {
            t.rows.insert(pageRow);
            continue;
          }
          if ((py < v) == (y < v)) continue;
          const double a = static_cast<double>(px) + static_cast<double>(x - px) * static_cast<double>(v - py) /
                                                         static_cast<double>(y - py);
          const double k = std::round((a - 32) / 64);
          if (std::fabs(a - 32 - k * 64) < 1) t.pixels.insert({static_cast<int>(k), pageRow});
        }
      }
      px = x;
      py = y;
    }
  }
  return t;
}

// An outline glyph in ft_outline_mono's input format (the closing point that repeats a contour's start
// left out).
[[maybe_unused]] void writeOutline(std::ostream& os, long g, const tttest::Outline& o) {
  os << g << ' ' << o.contours.size() << '\n';
  for (const tttest::Contour& c : o.contours) {
    std::vector<std::array<int32_t, 3>> pts;
    for (const tttest::Seg& s : c)
      for (size_t k = 0; k < s.xy.size(); k += 2) pts.push_back({s.xy[k], s.xy[k + 1], k + 2 == s.xy.size()});
    if (pts.size() > 1 && pts.back()[0] == pts[0][0] && pts.back()[1] == pts[0][1]) pts.pop_back();
    os << pts.size();
    for (const auto& p : pts) os << ' ' << p[0] << ' ' << p[1] << ' ' << p[2];
    os << '\n';
  }
}

[[maybe_unused]] std::string tool(const char* path, const std::string& args) {
  return tsupport::run(tsupport::quote(path) + " " + args);
}

class WholePath : public ::testing::TestWithParam<FontCase> {};

TEST_P(WholePath, MatchesFreeTypeMonochrome) {
#if !defined(FT_MONO_TOOL) || !defined(FT_OUTLINE_MONO_TOOL)
  GTEST_SKIP() << "FreeType's helpers are built in the 64-bit build only";
#else
  const FontCase& fc = GetParam();
  Engine e;
  const uint16_t words[2] = {4, 0xFFFF};
  pelmConfigure(e.ctx.get(), words);
  ASSERT_EQ(e.open(tsupport::readBytes(fc.path)), 0);
  pelmContext* ctx = e.ctx.get();
  tsupport::TempDir dir("glyph_whole_path_");
  for (const int ppem : {8, 12, 17, 24, 33, 48}) {
    int errors = 0;
    const std::map<long, Bits> ft =
        readBits(tool(FT_MONO_TOOL, tsupport::quote(fc.path) + " " + std::to_string(ppem) + " 1"), &errors);
    ASSERT_FALSE(ft.empty());
    std::vector<long> glyphs;
    for (const auto& [g, b] : ft)
      if (g % 3 == 0 && b.rows >= 0) glyphs.push_back(g);

    // The glyphs as the rasterizer gets them, with the advance the TrueType row hinted.
    ASSERT_EQ(bitmapAt(e, ppem), 0);
    std::map<long, Bits> mine;
    std::map<long, int64_t> rowAdvance;
    for (const long g : glyphs) {
      pelmGlyph* glyph = nullptr;
      const uint16_t rc = pelmMakeGlyph(ctx, static_cast<uint32_t>(g), &glyph, 0);
      ASSERT_TRUE(rc == 0 || rc == pelmEmptyGlyph) << "glyph " << g << " ppem " << ppem << " rc " << rc;
      mine[g] = ours(glyph);
      rowAdvance[g] = ((int64_t{e.info()->glyphVectors[0]} >> 10) + 32) >> 6;
    }
    // Their outlines flattened into the lines the scan converter sees, for FreeType's rasterizer.
    ASSERT_EQ(bitmapAt(e, ppem, 0x2851), 0);
    const std::string linesFile = dir.path() + "/lines" + std::to_string(ppem);
    std::map<long, Ties> ties;
    {
      std::ofstream os(linesFile);
      for (const long g : glyphs) {
        pelmGlyph* glyph = nullptr;
        const uint16_t rc = pelmMakeGlyph(ctx, static_cast<uint32_t>(g), &glyph, 0);
        ASSERT_TRUE(rc == 0 || rc == pelmEmptyGlyph) << "outline of glyph " << g << " rc " << rc;
        tttest::Outline o;
        tttest::readGlyph(glyph, &o);
        writeOutline(os, g, o);
        ties[g] = tiesOf(o);
      }
    }
    const std::string args = tsupport::quote(fc.path) + " " + std::to_string(ppem) + " 1 ";
    const std::map<long, Bits> ftLines = readBits(tool(FT_OUTLINE_MONO_TOOL, args + "native < " + tsupport::quote(linesFile)));
    const std::map<long, Bits> ftFill = readBits(tool(FT_OUTLINE_MONO_TOOL, args + "none < " + tsupport::quote(linesFile)));
    ASSERT_EQ(bitmapWithoutDropout(e, ppem), 0);
    std::map<long, Bits> fill;
    for (const long g : glyphs) {
      pelmGlyph* glyph = nullptr;
      const uint16_t rc = pelmMakeGlyph(ctx, static_cast<uint32_t>(g), &glyph, 0);
      ASSERT_TRUE(rc == 0 || rc == pelmEmptyGlyph) << "glyph " << g << " without dropout control, rc " << rc;
      fill[g] = ours(glyph);
    }

    int advances = 0, inherited = 0, boxes = 0, fills = 0, inner = 0, byOutline = 0;
    for (const long g : glyphs) {
      const Bits &b = mine[g], &f = ft.at(g), &n = fill[g], &lines = ftLines.at(g), &lineFill = ftFill.at(g);
      // Advances: glyph production hands on the TrueType row's hinted advance (rounded here when the
      // row left it unrounded: advance-unrounded); where that differs from FreeType's it is the row's.
      const int64_t advance = b.advance ? b.advance : rowAdvance[g];
      if (advance != rowAdvance[g] && ++advances <= 3)
        ADD_FAILURE() << "glyph " << g << " ppem " << ppem << " advance " << advance << " TrueType row " << rowAdvance[g];
      if (advance != f.advance) ++inherited;
      // The fill: exactly FreeType's over the same lines, but for honest ties.
      const int x0 = std::min({b.left, f.left, lines.left}) - 1;
      const int x1 = std::max({b.left + b.width, f.left + f.width, lines.left + lines.width}) + 1;
      const int y0 = -std::max({b.top, f.top, lines.top}) - 1;
      const int y1 = std::max({b.rows - b.top, f.rows - f.top, lines.rows - lines.top}) + 1;
      int fillOff = 0, off = 0, outlineOnly = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          if (n.at(x, y) != lineFill.at(x, y) && !ties[g].has(x, y)) ++fillOff;
          const bool mineAt = b.at(x, y);
          if (mineAt == f.at(x, y) || onEdge(f, x, y)) continue;
          if (mineAt && !n.at(x, y)) continue;        // a dropout pixel of ours
          if (!mineAt && !lineFill.at(x, y)) continue;  // one of FreeType's (its rule picks another side)
          if (ties[g].has(x, y)) continue;  // a centre on the crossing: ours goes to the span on its left only
          if (mineAt == lines.at(x, y))
            ++outlineOnly;  // the engine's outline puts it there
          else
            ++off;
        }
      if (fillOff && ++fills <= 3)
        ADD_FAILURE() << "glyph " << g << " ppem " << ppem << ": " << fillOff << " pixels fill unlike FreeType's";
      if (off && ++inner <= 3) ADD_FAILURE() << "glyph " << g << " ppem " << ppem << ": " << off << " pixels off the edge";
      byOutline += outlineOnly > 0;
      if (b.rows == 0 || f.rows == 0) continue;
      // Boxes within a pixel of FreeType's, or of its ink's (FreeType's box counts single-point
      // contours, which draw nothing).
      int ink[4];
      const auto near = [&](int l, int t, int r, int bt) {
        return std::abs(b.left - l) <= 1 && std::abs(-b.top - t) <= 1 && std::abs(b.left + b.width - r) <= 1 &&
               std::abs(b.rows - b.top - bt) <= 1;
      };
      const bool nearFreeType = near(f.left, -f.top, f.left + f.width, f.rows - f.top) ||
                                (f.inkBox(ink) && near(ink[0], ink[1], ink[2], ink[3]));
      // Else the engine's own outline must give FreeType that box (a hinting deviation moved it).
      const bool nearOwnOutline = lines.rows > 0 && near(lines.left, -lines.top, lines.left + lines.width, lines.rows - lines.top);
      byOutline += !nearFreeType && nearOwnOutline && !outlineOnly;
      if (!nearFreeType && !nearOwnOutline && ++boxes <= 3)
        ADD_FAILURE() << "glyph " << g << " ppem " << ppem << " box " << b.left << "," << b.top << " " << b.width << "x"
                      << b.rows << " FreeType " << f.left << "," << f.top << " " << f.width << "x" << f.rows;
    }
    EXPECT_GT(glyphs.size(), 100u);
    EXPECT_EQ(advances, 0) << "ppem " << ppem;
    EXPECT_EQ(boxes, 0) << "ppem " << ppem;
    EXPECT_EQ(fills, 0) << "ppem " << ppem;
    EXPECT_EQ(inner, 0) << "ppem " << ppem;
    // The TrueType side's own comparison allows as many hinted advances apart (tt_outline_test.cpp).
    EXPECT_LT(inherited, static_cast<int>(glyphs.size()) / 40) << "ppem " << ppem;
    printf("%s ppem %d: %zu glyphs; %d advances as the TrueType row's, not FreeType's; %d glyphs with pixels off "
           "FreeType's edge or boxes apart where the engine's own outline puts them\n",
           fc.label, ppem, glyphs.size(), inherited, byOutline);
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Fonts, WholePath, ::testing::ValuesIn(kFonts), tsupport::NameBy<&FontCase::label>());

TEST(GlyphProduction, WorkedCases) {
  Engine e;
  const uint16_t words[2] = {4, 0xFFFF};
  pelmConfigure(e.ctx.get(), words);
  ASSERT_EQ(e.open(tsupport::readBytes(kFonts[0].path)), 0);
  ASSERT_EQ(bitmapAt(e, 12), 0);
  pelmContext* ctx = e.ctx.get();
  // A space: 607, no rows, the advance valid; asked again, the cached glyph and 607 again.
  pelmGlyph* g = nullptr;
  ASSERT_EQ(pelmMakeGlyph(ctx, 3, &g, 0), pelmEmptyGlyph);
  EXPECT_EQ(g->bitmap.rowBytes, 0);
  EXPECT_EQ(g->bitmap.rows, 0);
  EXPECT_GT(g->bitmap.advanceX, 0);
  pelmGlyph* again = nullptr;
  EXPECT_EQ(pelmMakeGlyph(ctx, 3, &again, 0), pelmEmptyGlyph);
  EXPECT_EQ(again, g);
  // A glyph: cached, the same record the second time.
  ASSERT_EQ(pelmMakeGlyph(ctx, 36, &g, 0), 0);
  EXPECT_EQ(pelmMakeGlyph(ctx, 36, &again, 0), 0);
  EXPECT_EQ(again, g);
  // Rows are 4-byte aligned with a spare bit: width 31 takes 4 bytes, 32 takes 8.
  EXPECT_EQ(g->bitmap.rowBytes % 4, 0);
  EXPECT_GT(g->bitmap.rowBytes * 8, g->bitmap.width);
  // Output kind 5 without an embedded bitmap: 950.
  ASSERT_EQ(bitmapAt(e, 12, 0x2855), 0);
  EXPECT_EQ(pelmMakeGlyph(ctx, 36, &g, 0), pelmErrOutputKind);
  // The space in cubic outline output: 607 and no data.
  ASSERT_EQ(bitmapAt(e, 12, 0x2853), 0);
  ASSERT_EQ(pelmMakeGlyph(ctx, 3, &g, 0), pelmEmptyGlyph);
  EXPECT_EQ(g->outline.dataSize, 0);
  // A bitmap beyond 4 MiB: 600.
  ASSERT_EQ(bitmapAt(e, 16000, 0x2850), 0);
  EXPECT_EQ(pelmMakeGlyph(ctx, 36, &g, 0), pelmErrBitmapTooLarge);
}

// Large glyphs flatten into more lines than the build's segment counts suggest: the scan converter's
// store then takes a second emission. Their fill (dropout control is off from 75 pixels per em) must
// still be FreeType's over the same lines.
TEST(GlyphProduction, LargeGlyphsFillLikeFreeTypeOverTheirLines) {
#if !defined(FT_OUTLINE_MONO_TOOL)
  GTEST_SKIP() << "FreeType's helpers are built in the 64-bit build only";
#else
  Engine e;
  const uint16_t words[2] = {4, 0xFFFF};
  pelmConfigure(e.ctx.get(), words);
  ASSERT_EQ(e.open(tsupport::readBytes(kFonts[0].path)), 0);
  pelmContext* ctx = e.ctx.get();
  tsupport::TempDir dir("glyph_large_");
  const long glyphs[] = {35, 50, 54, 68, 82};  // @, O, S, a, o
  for (const int ppem : {180, 420}) {
    ASSERT_EQ(bitmapAt(e, ppem, 0x2851), 0);
    const std::string file = dir.path() + "/lines" + std::to_string(ppem);
    std::map<long, Ties> ties;
    {
      std::ofstream os(file);
      for (const long g : glyphs) {
        pelmGlyph* glyph = nullptr;
        ASSERT_EQ(pelmMakeGlyph(ctx, static_cast<uint32_t>(g), &glyph, 0), 0);
        tttest::Outline o;
        tttest::readGlyph(glyph, &o);
        writeOutline(os, g, o);
        ties[g] = tiesOf(o);
      }
    }
    const std::map<long, Bits> ft = readBits(tool(FT_OUTLINE_MONO_TOOL, tsupport::quote(kFonts[0].path) + " " +
                                                                          std::to_string(ppem) + " 1 none < " +
                                                                          tsupport::quote(file)));
    ASSERT_EQ(bitmapAt(e, ppem), 0);
    for (const long g : glyphs) {
      pelmGlyph* glyph = nullptr;
      ASSERT_EQ(pelmMakeGlyph(ctx, static_cast<uint32_t>(g), &glyph, 0), 0);
      const Bits b = ours(glyph), &f = ft.at(g);
      int off = 0, ink = 0;
      for (int y = -f.top - 1; y <= f.rows - f.top; ++y)
        for (int x = f.left - 1; x <= f.left + f.width; ++x) {
          off += b.at(x, y) != f.at(x, y) && !ties[g].has(x, y);
          ink += b.at(x, y);
        }
      EXPECT_GT(ink, ppem * 4) << "glyph " << g << " ppem " << ppem;
      EXPECT_EQ(off, 0) << "glyph " << g << " ppem " << ppem;
    }
  }
#endif
}

// Emboldened glyphs hold the plain glyph's ink (the filters widen every stem).
TEST(GlyphProduction, EmboldenedInkHoldsThePlainInk) {
  Engine e;
  const uint16_t words[2] = {4, 0xFFFF};
  pelmConfigure(e.ctx.get(), words);
  ASSERT_EQ(e.open(tsupport::readBytes(kFonts[0].path)), 0);
  for (uint32_t glyph : {36u, 48u, 68u, 72u}) {
    ASSERT_EQ(bitmapAt(e, 30), 0);
    pelmGlyph* g = nullptr;
    ASSERT_EQ(pelmMakeGlyph(e.ctx.get(), glyph, &g, 0), 0);
    const Bits plain = ours(g);
    ASSERT_EQ(bitmapAt(e, 30, 0x2850, 0, 655), 0);
    ASSERT_EQ(pelmMakeGlyph(e.ctx.get(), glyph, &g, 0), 0);
    const Bits bold = ours(g);
    int ink = 0, boldInk = 0, lost = 0;
    for (int y = -plain.top; y < plain.rows - plain.top; ++y)
      for (int x = plain.left; x < plain.left + plain.width; ++x) {
        ink += plain.at(x, y);
        lost += plain.at(x, y) && !bold.at(x, y) && !bold.at(x + 1, y) && !bold.at(x - 1, y);
      }
    for (int y = -bold.top; y < bold.rows - bold.top; ++y)
      for (int x = bold.left; x < bold.left + bold.width; ++x) boldInk += bold.at(x, y);
    EXPECT_GT(boldInk, ink) << glyph;
    EXPECT_EQ(lost, 0) << glyph;
  }
}

}  // namespace
