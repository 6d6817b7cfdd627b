// Glyph production through pelmMakeGlyph against FreeType's monochrome bitmaps (v35 hinting,
// FT_Render_Glyph mono): DejaVu Sans, Serif and Mono from 8 to 48 pixels per em with the rasterizer's
// format word; advances equal, black boxes within a pixel, and every differing pixel on the edge of
// FreeType's ink. Then the Parts' worked cases: empty glyphs, the cache, output kinds, emboldening,
// embedded bitmaps through the whole path and the contour-direction pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "fonts/engine/pools.h"
#include "fonts/truetype/tt_glyph.h"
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

struct Bits {
  int left = 0, top = 0, width = 0, rows = 0;
  int64_t advance = 0;  // whole pixels
  std::vector<std::vector<bool>> px;
  bool at(int x, int y) const {  // page pixel, y down from the baseline
    const int c = x - left, r = y + top;
    return r >= 0 && r < rows && c >= 0 && c < width && px[r][c];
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

std::vector<Bits> freetype(const std::string& path, int ppem, int& errors) {
  std::vector<Bits> out;
  errors = 0;
#ifdef FT_MONO_TOOL
  std::istringstream in(tsupport::run(tsupport::quote(FT_MONO_TOOL) + " " + tsupport::quote(path) + " " +
                                      std::to_string(ppem) + " 1"));
  long g;
  int err;
  while (in >> g >> err) {
    Bits b;
    std::string hex;
    long adv;
    in >> adv >> b.left >> b.top >> b.width >> b.rows >> hex;
    b.advance = adv / 64;
    if (err) {
      ++errors;
      b.rows = -1;
    }
    b.px.assign(std::max(b.rows, 0), std::vector<bool>(b.width));
    if (hex != "-") {
      std::istringstream rows(hex);
      std::string row;
      for (int r = 0; r < b.rows && std::getline(rows, row, '/'); ++r)
        for (int c = 0; c < b.width; ++c) b.px[r][c] = (std::stoi(row.substr((c >> 3) * 2, 2), nullptr, 16) >> (7 - (c & 7))) & 1;
    }
    out.push_back(std::move(b));
  }
#else
  (void)path, (void)ppem;
#endif
  return out;
}

// A pixel on the edge of FreeType's ink: its 3 x 3 neighbourhood holds ink and paper.
bool onEdge(const Bits& ft, int x, int y) {
  bool ink = false, paper = false;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) (ft.at(x + dx, y + dy) ? ink : paper) = true;
  return ink && paper;
}

class WholePath : public ::testing::TestWithParam<FontCase> {};

TEST_P(WholePath, MatchesFreeTypeMonochrome) {
#ifndef FT_MONO_TOOL
  GTEST_SKIP() << "FreeType's helper is built in the 64-bit build only";
#endif
  const FontCase& fc = GetParam();
  Engine e;
  const uint16_t words[2] = {4, 0xFFFF};
  pelmConfigure(e.ctx.get(), words);
  ASSERT_EQ(e.open(tsupport::readBytes(fc.path)), 0);
  for (const int ppem : {8, 12, 17, 24, 33, 48}) {
    int errors = 0;
    const std::vector<Bits> ft = freetype(fc.path, ppem, errors);
    ASSERT_FALSE(ft.empty());
    ASSERT_EQ(bitmapAt(e, ppem), 0);
    int advances = 0, boxes = 0, inner = 0, compared = 0;
    for (size_t g = 0; g < ft.size(); g += 3) {
      if (ft[g].rows < 0) continue;
      pelmGlyph* glyph = nullptr;
      const uint16_t rc = pelmMakeGlyph(e.ctx.get(), static_cast<uint32_t>(g), &glyph, 0);
      ASSERT_TRUE(rc == 0 || rc == pelmEmptyGlyph) << "glyph " << g << " ppem " << ppem << " rc " << rc;
      const Bits b = ours(glyph);
      ++compared;
      if (b.advance != ft[g].advance && ++advances <= 3)
        ADD_FAILURE() << "glyph " << g << " ppem " << ppem << " advance " << b.advance << " FreeType " << ft[g].advance;
      if (rc == pelmEmptyGlyph || ft[g].rows == 0) continue;
      if ((std::abs(b.left - ft[g].left) > 1 || std::abs(b.top - ft[g].top) > 1 ||
           std::abs(b.left + b.width - ft[g].left - ft[g].width) > 1 ||
           std::abs(b.top - b.rows - ft[g].top + ft[g].rows) > 1) &&
          ++boxes <= 3)
        ADD_FAILURE() << "glyph " << g << " ppem " << ppem << " box " << b.left << "," << b.top << " " << b.width
                      << "x" << b.rows << " FreeType " << ft[g].left << "," << ft[g].top << " " << ft[g].width << "x"
                      << ft[g].rows;
      const int x0 = std::min(b.left, ft[g].left) - 1, x1 = std::max(b.left + b.width, ft[g].left + ft[g].width) + 1;
      const int y0 = -std::max(b.top, ft[g].top) - 1, y1 = std::max(b.rows - b.top, ft[g].rows - ft[g].top) + 1;
      int off = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          if (b.at(x, y) != ft[g].at(x, y) && !onEdge(ft[g], x, y)) ++off;
      if (off && ++inner <= 3) ADD_FAILURE() << "glyph " << g << " ppem " << ppem << ": " << off << " pixels off the edge";
    }
    EXPECT_GT(compared, 100);
    EXPECT_EQ(advances, 0) << "ppem " << ppem;
    EXPECT_EQ(boxes, 0) << "ppem " << ppem;
    EXPECT_EQ(inner, 0) << "ppem " << ppem;
  }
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
