// Embedded bitmaps against FreeType: the strikes of fonts-arphic-uming and fontTools-made fonts with
// every index format (1 to 5) and image formats 1, 2, 5 to 9 give the same bits, origins and advances;
// images that cannot be drawn (formats 3 and 4, a composite missing a component, a composite inside a
// composite) leave the glyph to the outline; broken records are never read past.
#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "fonts/engine/pools.h"
#include "fonts/engine/transform.h"
#include "fonts/truetype/tt_data.h"
#include "fonts/truetype/tt_sbit.h"
#include "tests/fonts/truetype/tt_harness.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

using tttest::Engine;

struct Made {
  std::string line;  // "gid outline" or "gid bitmap left top width rows advance hexrows"
};

// Selects bitmap output at (ppemX, ppemY) pixels and sets the transform up; the wish for it.
pelmTtSbitWish atSize(Engine& e, int ppemX, int ppemY, uint16_t embolden = 0) {
  e.fc.formatWord = static_cast<uint16_t>(pelmFormatTt | 0x0800);
  e.fc.sizeX = ppemX * 256;
  e.fc.sizeY = ppemY * 256;
  e.fc.emboldenAmount = embolden;
  EXPECT_EQ(e.reselect(), 0);
  EXPECT_EQ(pelmScaleSetup(e.ctx.get(), &e.ctx->fontContext, e.font), 0);
  e.ctx->glyphInfo.outputKind = 0;
  return pelmTtSbitWishFor(e.ctx.get(), e.font);
}

// Our result for one glyph in ft_sbit's line format.
std::string ours(Engine& e, const pelmTtSbitWish& wish, uint16_t gid) {
  const pelmTtFontState* st = e.state();
  pelmTtSbitImage img{};
  std::ostringstream s;
  s << gid;
  if (!pelmTtFindBitmap(st->bitmapLocation, wish, gid, &img)) return s.str() + " outline";
  pelmGlyphBitmap h{};
  EXPECT_TRUE(pelmTtBitmapMetrics(img, e.ctx->rowAlignBits, st->unitsPerEm, &h));
  pelmGlyph* g = nullptr;
  const uint16_t rc = pelmTtMakeBitmap(e.ctx.get(), st->bitmapLocation, img, h, &g);
  EXPECT_TRUE(rc == 0 || rc == pelmEmptyGlyph);
  if (!g) return s.str() + " none";
  EXPECT_EQ(g->bitmap.fromEmbedded, rc == 0 ? 1 : 0);
  s << " bitmap " << h.originX / 16 << " " << h.originY / 16 << " " << h.width << " " << h.rows << " "
    << h.advanceRounded / 16 << " ";
  char hex[3];
  for (int r = 0; r < h.rows; ++r) {
    for (int k = 0; k < (h.width + 7) / 8; ++k) {
      snprintf(hex, sizeof hex, "%02x", g->data()[r * h.rowBytes + k]);
      s << hex;
    }
    if (r + 1 < h.rows) s << '/';
  }
  pelmGlyphMemFree(e.ctx.get(), g);  // made outside the glyph cache
  return s.str();
}

std::vector<std::string> freetype(const std::string& path, int face, int ppemX, int ppemY,
                                  const std::vector<uint16_t>& gids) {
  std::vector<std::string> lines;
#ifdef FT_SBIT_TOOL
  std::string cmd = tsupport::quote(FT_SBIT_TOOL) + " " + tsupport::quote(path) + " " + std::to_string(face) + " " +
                    std::to_string(ppemX) + " " + std::to_string(ppemY);
  for (uint16_t g : gids) cmd += " " + std::to_string(g);
  std::istringstream in(tsupport::run(cmd));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
#else
  (void)path, (void)face, (void)ppemX, (void)ppemY, (void)gids;
#endif
  return lines;
}

struct SbitFonts {
  tsupport::TempDir dir{"sbit_"};
  int lastSbit = 0;
  std::vector<int> nested;
  SbitFonts() {
    std::istringstream in(tsupport::run("/usr/bin/python3 " + tttest::tool("make_sbit_fonts.py") + " " +
                                        tsupport::quote(dir.path())));
    in >> lastSbit;
    for (int n; in >> n;) nested.push_back(n);
  }
};

TEST(EmbeddedBitmaps, MadeFontsMatchFreeType) {
#ifndef FT_SBIT_TOOL
  GTEST_SKIP() << "FreeType's helper is built in the 64-bit build only";
#endif
  SbitFonts f;
  ASSERT_GT(f.lastSbit, 20);
  const std::string path = f.dir.file("sbit.ttf");
  for (const int ppem : {12, 16}) {
    Engine e;
    ASSERT_EQ(e.open(tsupport::readBytes(path)), 0);
    const pelmTtSbitWish wish = atSize(e, ppem, ppem);
    std::vector<uint16_t> gids;
    for (int g = 0; g <= f.lastSbit + 2; ++g) gids.push_back(static_cast<uint16_t>(g));
    const std::vector<std::string> ft = freetype(path, 0, ppem, ppem, gids);
    ASSERT_EQ(ft.size(), gids.size());
    int bitmaps = 0;
    for (size_t i = 0; i < gids.size(); ++i) {
      const std::string mine = ours(e, wish, gids[i]);
      bitmaps += mine.find("bitmap") != std::string::npos;
      // A composite inside a composite is not drawn here (FreeType draws it): the outline serves.
      if (ppem == 12 && std::count(f.nested.begin(), f.nested.end(), gids[i])) {
        EXPECT_EQ(mine, std::to_string(gids[i]) + " outline");
        continue;
      }
      EXPECT_EQ(mine, ft[i]) << "ppem " << ppem;
    }
    EXPECT_GT(bitmaps, ppem == 12 ? 16 : 4);
  }
}

TEST(EmbeddedBitmaps, UmingStrikesMatchFreeType) {
#ifndef FT_SBIT_TOOL
  GTEST_SKIP() << "FreeType's helper is built in the 64-bit build only";
#endif
  const std::string path = "/usr/share/fonts/truetype/arphic/uming.ttc";
  if (!tsupport::exists(path)) GTEST_SKIP() << path << " not installed";
  const std::vector<uint8_t> bytes = tsupport::readBytes(path);
  for (const int face : {0, 2}) {
    Engine e;
    ASSERT_EQ(e.open(bytes, 0xFF11, 0, static_cast<int16_t>(face)), 0);
    const uint16_t glyphs = pelmTtBe16(e.key()->maxp + 4);
    for (const int ppem : {11, 12, 16}) {
      const pelmTtSbitWish wish = atSize(e, ppem, ppem);
      std::vector<uint16_t> gids;
      for (uint32_t g = 1; g < glyphs; g += 53) gids.push_back(static_cast<uint16_t>(g));
      const std::vector<std::string> ft = freetype(path, face, ppem, ppem, gids);
      ASSERT_EQ(ft.size(), gids.size());
      int bitmaps = 0;
      for (size_t i = 0; i < gids.size(); ++i) {
        const std::string mine = ours(e, wish, gids[i]);
        bitmaps += mine.find("bitmap") != std::string::npos;
        EXPECT_EQ(mine, ft[i]) << "face " << face << " ppem " << ppem;
      }
      EXPECT_GT(bitmaps, static_cast<int>(gids.size()) / 2);
    }
  }
}

TEST(EmbeddedBitmaps, StrikeChoice) {
  SbitFonts f;
  Engine e;
  ASSERT_EQ(e.open(tsupport::readBytes(f.dir.file("sbit.ttf"))), 0);
  pelmTtSbitImage img{};
  const pelmTtBitmapLocation& loc = e.state()->bitmapLocation;
  struct Case {
    const char* what;
    int x, y;
    uint16_t embolden;
    bool found;
    uint16_t imageFormat;
  };
  const Case cases[] = {
      {"12 x 12 uses the 12-pixel strike", 12, 12, 0, true, 1},
      {"12 x 13 uses none", 12, 13, 0, false, 0},
      {"16 uses the plain 16-pixel strike", 16, 16, 0, true, 1},
      {"16 bold uses the strike flagged bold", 16, 16, 4000, true, 2},
      {"12 bold: no bold strike", 12, 12, 4000, false, 0},
      {"14 has no strike", 14, 14, 0, false, 0},
  };
  for (const Case& c : cases) {
    const pelmTtSbitWish w = atSize(e, c.x, c.y, c.embolden);
    EXPECT_EQ(pelmTtFindBitmap(loc, w, 1, &img), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(img.imageFormat, c.imageFormat) << c.what;
    }
  }
  // Oblique: a shear between 10 and 14 degrees only.
  pelmTtSbitWish w = atSize(e, 12, 12);
  EXPECT_EQ(w.oblique, 0);
  for (const auto& [deg, oblique] : std::vector<std::pair<double, int>>{{9, 0}, {12, 1}, {14.5, 0}}) {
    e.ctx->xf.yx = std::tan(deg * M_PI / 180) * e.ctx->xf.yy;
    EXPECT_EQ(pelmTtSbitWishFor(e.ctx.get(), e.font).oblique, oblique) << deg;
  }
  // A glyph outside every index subtable's range uses the outline.
  w = atSize(e, 12, 12);
  EXPECT_FALSE(pelmTtFindBitmap(loc, w, static_cast<uint16_t>(f.lastSbit + 1), &img));
  // Outline output never takes embedded bitmaps.
  w.outputKind = 1;
  EXPECT_FALSE(pelmTtFindBitmap(loc, w, 1, &img));
}

// Records pointing past the tables, and every truncation of the two tables: nothing is read outside
// them (AddressSanitizer watches), and what cannot be read is not found.
TEST(EmbeddedBitmaps, BrokenAndTruncatedTablesStayInside) {
  SbitFonts f;
  Engine e;
  ASSERT_EQ(e.open(tsupport::readBytes(f.dir.file("sbit_bad.ttf"))), 0);
  const pelmTtSbitWish w = atSize(e, 12, 12);
  pelmTtSbitImage img{};
  EXPECT_FALSE(pelmTtFindBitmap(e.state()->bitmapLocation, w, 1, &img));
  EXPECT_FALSE(pelmTtFindBitmap(e.state()->bitmapLocation, atSize(e, 16, 16), 1, &img));

  Engine good;
  ASSERT_EQ(good.open(tsupport::readBytes(f.dir.file("sbit.ttf"))), 0);
  const pelmTtSbitWish w12 = atSize(good, 12, 12);
  const pelmTtBitmapLocation full = good.state()->bitmapLocation;
  for (int which = 0; which < 2; ++which) {
    const uint32_t n = which ? full.ebdtLength : full.eblcLength;
    for (uint32_t len = 0; len < n; len += 7) {
      // Copies of exactly `len` bytes, so that a read past them is caught.
      std::vector<uint8_t> cut(which ? full.ebdt : full.eblc, (which ? full.ebdt : full.eblc) + len);
      pelmTtBitmapLocation loc = full;
      (which ? loc.ebdt : loc.eblc) = cut.data();
      (which ? loc.ebdtLength : loc.eblcLength) = len;
      for (uint16_t g = 0; g <= f.lastSbit; ++g)
        if (pelmTtFindBitmap(loc, w12, g, &img)) {
          pelmGlyphBitmap h{};
          pelmGlyph* glyph = nullptr;
          if (pelmTtBitmapMetrics(img, 8, 1000, &h)) pelmTtMakeBitmap(good.ctx.get(), loc, img, h, &glyph);
          if (glyph) pelmGlyphMemFree(good.ctx.get(), glyph);
        }
    }
  }
}

// The whole glyph path: bitmap output of a strike's size takes the embedded image (the same bits as
// FreeType), kind 5 takes only embedded images, and a size without a strike falls back to the outline
// (kind 0) or fails with 950 (kind 5).
TEST(EmbeddedBitmaps, GlyphProductionTakesThem) {
#ifndef FT_SBIT_TOOL
  GTEST_SKIP() << "FreeType's helper is built in the 64-bit build only";
#endif
  SbitFonts f;
  const std::string path = f.dir.file("sbit.ttf");
  Engine e;
  ASSERT_EQ(e.open(tsupport::readBytes(path)), 0);
  std::vector<uint16_t> gids;
  for (int g = 1; g <= 12; ++g) gids.push_back(static_cast<uint16_t>(g));
  const std::vector<std::string> ft = freetype(path, 0, 12, 12, gids);
  ASSERT_EQ(ft.size(), gids.size());
  for (const uint16_t kind : {0, 5}) {
    e.fc.formatWord = static_cast<uint16_t>(pelmFormatTt | 0x0800 | kind);
    e.fc.sizeX = e.fc.sizeY = 12 * 256;
    ASSERT_EQ(e.reselect(), 0);
    for (size_t i = 0; i < gids.size(); ++i) {
      if (ft[i].find("bitmap") == std::string::npos) continue;
      pelmGlyph* g = nullptr;
      ASSERT_EQ(pelmMakeGlyph(e.ctx.get(), gids[i], &g, 0), 0) << gids[i];
      EXPECT_EQ(g->bitmap.fromEmbedded, 1);
      std::ostringstream s;
      s << gids[i] << " bitmap " << g->bitmap.originX / 16 << " " << g->bitmap.originY / 16 << " " << g->bitmap.width
        << " " << g->bitmap.rows << " " << g->bitmap.advanceRounded / 16 << " ";
      char hex[3];
      for (int r = 0; r < g->bitmap.rows; ++r) {
        for (int k = 0; k < (g->bitmap.width + 7) / 8; ++k) {
          snprintf(hex, sizeof hex, "%02x", g->data()[r * g->bitmap.rowBytes + k]);
          s << hex;
        }
        if (r + 1 < g->bitmap.rows) s << '/';
      }
      EXPECT_EQ(s.str(), ft[i]) << "kind " << kind;
    }
  }
  // 14 pixels: no strike.
  e.fc.sizeX = e.fc.sizeY = 14 * 256;
  e.fc.formatWord = static_cast<uint16_t>(pelmFormatTt | 0x0800 | 5);
  ASSERT_EQ(e.reselect(), 0);
  pelmGlyph* g = nullptr;
  EXPECT_EQ(pelmMakeGlyph(e.ctx.get(), 1, &g, 0), pelmErrOutputKind);
  e.fc.formatWord = static_cast<uint16_t>(pelmFormatTt | 0x0800);
  ASSERT_EQ(e.reselect(), 0);
  ASSERT_EQ(pelmMakeGlyph(e.ctx.get(), 1, &g, 0), 0);
  EXPECT_EQ(g->bitmap.fromEmbedded, 0);
}

}  // namespace
