// Vertical writing (modeFlags 0x100) through pelmMakeGlyph, on fontTools-built fonts with and without
// 'vhea'/'vmtx' (make_vertical_glyphs.py). A full-width glyph is turned by 90 degrees and moved by the
// em offset (v / U, -(U + v) / U) of its vertical origin through the device transform, v being the
// vertical origin's height less the em (top side bearing + yMax from the glyph's header, fontTools' numbers),
// or 0 for a font without vertical metrics. Each turned glyph must equal, point for point and bit for bit,
// the same glyph made horizontally under the turned matrix, moved by exactly that offset; the offset must
// agree with FreeType's vertical metrics (FT_LOAD_VERTICAL_LAYOUT: horiBearingY + vertBearingY is the
// height of the vertical origin), and the turned unhinted outline turned back must be FreeType's
// outline. Glyphs that are not full-width come out as in horizontal mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "fonts/engine/pools.h"
#include "fonts/truetype/tt_glyph.h"
#include "tests/fonts/truetype/glyph_env.h"
#include "tests/fonts/truetype/tt_harness.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

using tttest::Engine;

struct Metrics {
  int advanceWidth = 0, advanceHeight = 0, tsb = 0, yMax = 0;
};

struct Fonts {
  tsupport::TempDir dir{"tovrel_vertical_"};
  std::string withMetrics, flat;
  int em = 0;
  std::vector<Metrics> glyphs;
  Fonts() {
    const std::string base = dir.file("vg");
    int status = 0;
    const std::string log =
        tsupport::run("/usr/bin/python3 " + tttest::tool("make_vertical_glyphs.py") + " " + tsupport::quote(base) + " 2>&1",
                      &status);
    EXPECT_EQ(status, 0) << log;
    withMetrics = base + ".ttf";
    flat = base + "-flat.ttf";
    std::ifstream in(base + ".txt");
    std::string word;
    in >> word >> em;
    int g;
    Metrics m;
    while (in >> g >> m.advanceWidth >> m.advanceHeight >> m.tsb >> m.yMax) glyphs.push_back(m);
  }
};

const Fonts& fonts() {
  static const Fonts f;
  return f;
}

// A 2x2 font-context matrix with 8 fraction bits (engine orientation, y up).
struct Matrix {
  int32_t xx, xy, yx, yy;
};

// The matrix the engine's transform turns a glyph to under vertical writing: (yx, yy, -xx, -xy).
Matrix turnedOf(const Matrix& m) { return {m.yx, m.yy, -m.xx, -m.xy}; }

uint16_t selectAt(Engine& e, double ppem, const Matrix& m, uint16_t kind, uint32_t modeFlags) {
  e.fc.formatWord = static_cast<uint16_t>(pelmFormatTt | 0x0800 | 0x40 | kind);
  e.fc.matrixShift = e.fc.sizeShift = 8;
  e.fc.matrixXX = m.xx;
  e.fc.matrixXY = m.xy;
  e.fc.matrixYX = m.yx;
  e.fc.matrixYY = m.yy;
  e.fc.sizeX = e.fc.sizeY = static_cast<int32_t>(std::lround(ppem * 256));
  e.fc.modeFlags = modeFlags;
  return pelmFontSelect(e.ctx.get(), &e.fc);
}

// One glyph made by the engine, copied out of the cache.
struct Made {
  uint16_t rc = 0;
  bool outline = false;
  pelmGlyphBitmap bitmap{};
  pelmGlyphOutline header{};
  std::vector<uint8_t> bits;
  tttest::Outline contours;
};

Made make(Engine& e, uint16_t glyph, bool outline) {
  Made r;
  r.outline = outline;
  pelmGlyph* g = nullptr;
  r.rc = pelmMakeGlyph(e.ctx.get(), glyph, &g, 0);
  if ((r.rc != 0 && r.rc != pelmEmptyGlyph) || !g) return r;
  if (outline) {
    r.header = g->outline;
    tttest::readGlyph(g, &r.contours);
  } else {
    r.bitmap = g->bitmap;
    if (r.rc == 0) r.bits.assign(g->data(), g->data() + size_t{g->bitmap.rows} * g->bitmap.rowBytes);
  }
  return r;
}

// `a` equals `b` moved by (dx, dy) pixels: the same points, box, bits and advance vector.
void expectMoved(const Made& a, const Made& b, int64_t dx, int64_t dy) {
  ASSERT_EQ(a.rc, b.rc);
  if (a.outline) {
    const auto& ca = a.contours.contours;
    const auto& cb = b.contours.contours;
    ASSERT_EQ(ca.size(), cb.size());
    for (size_t c = 0; c < ca.size(); ++c) {
      ASSERT_EQ(ca[c].size(), cb[c].size());
      for (size_t s = 0; s < ca[c].size(); ++s) {
        ASSERT_EQ(ca[c][s].kind, cb[c][s].kind);
        // A cubic's control points are thirds truncated towards zero, so moving the quadratic they are
        // raised from may move them a unit more or less; every other point moves exactly.
        for (size_t k = 0; k < ca[c][s].xy.size(); ++k) {
          const int64_t want = cb[c][s].xy[k] + (k % 2 ? dy : dx) * 64;
          const int64_t slack = ca[c][s].kind == 3 && k < 4 ? 1 : 0;
          ASSERT_LE(std::llabs(ca[c][s].xy[k] - want), slack) << "contour " << c << " segment " << s << " value " << k;
        }
      }
    }
    EXPECT_EQ(a.contours.orientation, b.contours.orientation);
    if (a.header.dataSize > 0) {
      EXPECT_EQ(a.header.xMin, b.header.xMin + dx * 64);
      EXPECT_EQ(a.header.xMax, b.header.xMax + dx * 64);
      EXPECT_EQ(a.header.yMin, b.header.yMin + dy * 64);
      EXPECT_EQ(a.header.yMax, b.header.yMax + dy * 64);
    }
    EXPECT_EQ(a.header.advanceX, b.header.advanceX);
    EXPECT_EQ(a.header.advanceY, b.header.advanceY);
    EXPECT_EQ(a.header.advanceRounded, b.header.advanceRounded);
  } else {
    EXPECT_EQ(a.bits, b.bits);
    EXPECT_EQ(a.bitmap.width, b.bitmap.width);
    EXPECT_EQ(a.bitmap.height, b.bitmap.height);
    EXPECT_EQ(a.bitmap.rowBytes, b.bitmap.rowBytes);
    if (a.rc == 0) {
      EXPECT_EQ(a.bitmap.originX, b.bitmap.originX + dx * 16);
      EXPECT_EQ(a.bitmap.originY, b.bitmap.originY + dy * 16);
    }
    EXPECT_EQ(a.bitmap.advanceX, b.bitmap.advanceX);
    EXPECT_EQ(a.bitmap.advanceY, b.bitmap.advanceY);
    EXPECT_EQ(a.bitmap.advanceRounded, b.bitmap.advanceRounded);
  }
}

int16_t advanceOf(const Made& m) { return m.outline ? m.header.advanceDesign : m.bitmap.advanceDesign; }

// The vertical offset of a turned glyph in whole pixels, from fontTools' numbers: the em offset of
// the vertical origin through the turned device matrix at `ppem`, rounded half away from zero.
void expectedOffset(const Matrix& m, double ppem, double v, double em, int64_t off[2]) {
  const Matrix t = turnedOf(m);
  const double s = std::lround(ppem * 256) / 256.0 / 256.0;
  const double ex = v / em, ey = -(em + v) / em;
  off[0] = std::llround(s * (t.xx * ex + t.yx * ey));
  off[1] = std::llround(s * (t.xy * ex + t.yy * ey));
}

struct Case {
  const char* label;
  double ppem;
  Matrix m;
};
const Case kCases[] = {
    {"9px", 9, {256, 0, 0, 256}},
    {"16px", 16, {256, 0, 0, 256}},
    {"21.5px", 21.5, {256, 0, 0, 256}},
    {"33px", 33, {256, 0, 0, 256}},
    {"48px mirrored", 48, {-256, 0, 0, 256}},
    {"14px sheared", 14, {256, 0, 93, 256}},
    {"27px rotated", 27, {222, 128, -128, 222}},
};

// Every glyph of both fonts, as outlines (hinted and not) and as bitmaps, under every case.
TEST(VerticalWriting, TurnedGlyphsMoveByTheirVerticalOrigin) {
  const Fonts& f = fonts();
  ASSERT_FALSE(f.glyphs.empty());
  for (const bool metrics : {true, false}) {
    const std::vector<uint8_t> bytes = tttest::fileBytes(metrics ? f.withMetrics : f.flat);
    for (const Case& c : kCases)
      for (const uint16_t kind : {uint16_t{2}, uint16_t{3}, uint16_t{0}})
        for (const bool hint : {true, false}) {
          if (kind == 0 && !hint) continue;
          SCOPED_TRACE(testing::Message() << (metrics ? "vhea/vmtx" : "no vertical metrics") << ", " << c.label
                                          << ", kind " << kind << (hint ? " hinted" : " unhinted"));
          const uint32_t noHint = hint ? 0 : pelmModeNoHinting;
          Engine vertical, turned, upright;
          ASSERT_EQ(vertical.open(bytes), 0);
          ASSERT_EQ(turned.open(bytes), 0);
          ASSERT_EQ(upright.open(bytes), 0);
          ASSERT_EQ(selectAt(vertical, c.ppem, c.m, kind, pelmModeVertical | noHint), 0);
          ASSERT_EQ(selectAt(turned, c.ppem, turnedOf(c.m), kind, noHint), 0);
          ASSERT_EQ(selectAt(upright, c.ppem, c.m, kind, noHint), 0);
          int turnedCount = 0;
          for (uint16_t g = 0; g < f.glyphs.size(); ++g) {
            SCOPED_TRACE(testing::Message() << "glyph " << g);
            const Metrics& gm = f.glyphs[g];
            const Made got = make(vertical, g, kind != 0);
            if (gm.advanceWidth != f.em) {
              // Not full-width: upright, unmoved, its own advance.
              expectMoved(got, make(upright, g, kind != 0), 0, 0);
              EXPECT_EQ(advanceOf(got), gm.advanceWidth);
              continue;
            }
            ++turnedCount;
            const double v = metrics ? gm.tsb + gm.yMax - f.em : 0;
            int64_t off[2];
            expectedOffset(c.m, c.ppem, v, f.em, off);
            expectMoved(got, make(turned, g, kind != 0), off[0], off[1]);
            if (got.rc == 0) {
              const bool ownAdvance = metrics && gm.advanceHeight != 0 && gm.advanceHeight != gm.advanceWidth;
              EXPECT_EQ(advanceOf(got), ownAdvance ? gm.advanceHeight : gm.advanceWidth);
            } else {
              EXPECT_EQ(got.rc, pelmEmptyGlyph);  // the full-width space
            }
          }
          EXPECT_EQ(turnedCount, 8);
        }
  }
}

#ifdef FT_VERTICAL_TOOL
// The offset against FreeType's vertical origin, and the turned outline turned back against FreeType's
// unhinted outline, at whole pixel sizes.
TEST(VerticalWriting, OffsetsAgreeWithFreeType) {
  const Fonts& f = fonts();
  const std::vector<uint8_t> bytes = tttest::fileBytes(f.withMetrics);
  for (const int ppem : {9, 12, 16, 25, 33, 64}) {
    SCOPED_TRACE(testing::Message() << ppem << " ppem");
    std::istringstream in(tsupport::run(std::string(FT_VERTICAL_TOOL) + " " + tsupport::quote(f.withMetrics) + " " +
                                        std::to_string(ppem)));
    std::string word;
    int hasVertical = 0;
    in >> word >> hasVertical;
    EXPECT_EQ(hasVertical, 1);
    std::map<int, int64_t> originHeight;  // 26.6
    long g;
    int err;
    int64_t horiBearingY, vertBearingX, vertBearingY, vertAdvance;
    while (in >> word >> g >> err >> horiBearingY >> vertBearingX >> vertBearingY >> vertAdvance) {
      ASSERT_EQ(err, 0);
      originHeight[static_cast<int>(g)] = horiBearingY + vertBearingY;
    }
    const auto ft = tttest::ftGlyphs(FT_GLYPHS_TOOL, f.withMetrics, ppem, 0, tttest::Xform::none);
    ASSERT_EQ(ft.size(), f.glyphs.size());
    Engine e;
    ASSERT_EQ(e.open(bytes), 0);
    ASSERT_EQ(selectAt(e, ppem, {256, 0, 0, 256}, 2, pelmModeVertical | pelmModeNoHinting), 0);
    int checked = 0;
    for (uint16_t gi = 0; gi < f.glyphs.size(); ++gi) {
      const Metrics& gm = f.glyphs[gi];
      if (gm.advanceWidth != f.em || gm.yMax == 0) continue;
      SCOPED_TRACE(testing::Message() << "glyph " << gi);
      const Made got = make(e, gi, true);
      ASSERT_EQ(got.rc, 0);
      // Under the identity the offset is (height, height - ppem) in pixels, height the vertical origin's.
      int64_t off[2];
      expectedOffset({256, 0, 0, 256}, ppem, gm.tsb + gm.yMax - f.em, f.em, off);
      const double height = originHeight[gi] / 64.0;
      EXPECT_LE(std::fabs(off[0] - height), 0.5 + 1 / 64.0) << "FreeType's origin height " << height;
      EXPECT_LE(std::fabs(off[1] - (height - ppem)), 0.5 + 1 / 64.0);
      // Turned back ((x, y) -> (y, -x)) and moved back, the outline is FreeType's (1/64 pixel a point).
      std::vector<tttest::Contour> back = got.contours.contours;
      for (auto& contour : back)
        for (auto& seg : contour)
          for (size_t k = 0; k < seg.xy.size(); k += 2) {
            const int64_t x = seg.xy[k] - off[0] * 64, y = seg.xy[k + 1] - off[1] * 64;
            seg.xy[k] = static_cast<int32_t>(y);
            seg.xy[k + 1] = static_cast<int32_t>(-x);
          }
      const int64_t d = tttest::outlineDistance(back, tttest::segmentsOf(ft[gi]));
      EXPECT_GE(d, 0) << "contours differ in structure";
      EXPECT_LE(d, 1);
      ++checked;
    }
    EXPECT_EQ(checked, 7);
  }
}
#endif

// One font record serves horizontal and vertical font contexts: a font first opened for horizontal text
// still sets glyphs vertically from its own metrics.
TEST(VerticalWriting, AFontOpenedHorizontallyKeepsItsVerticalMetrics) {
  const Fonts& f = fonts();
  const std::vector<uint8_t> bytes = tttest::fileBytes(f.withMetrics);
  Engine first, fresh;
  ASSERT_EQ(first.open(bytes, 0xFF11, 0), 0);
  ASSERT_EQ(fresh.open(bytes, 0xFF11, pelmModeVertical), 0);
  ASSERT_EQ(selectAt(first, 20, {256, 0, 0, 256}, 2, 0), 0);
  for (uint16_t g = 0; g < f.glyphs.size(); ++g) (void)make(first, g, true);
  ASSERT_EQ(selectAt(first, 20, {256, 0, 0, 256}, 2, pelmModeVertical), 0);
  ASSERT_EQ(selectAt(fresh, 20, {256, 0, 0, 256}, 2, pelmModeVertical), 0);
  for (uint16_t g = 0; g < f.glyphs.size(); ++g) {
    SCOPED_TRACE(testing::Message() << "glyph " << g);
    const Made a = make(first, g, true), b = make(fresh, g, true);
    expectMoved(a, b, 0, 0);
    EXPECT_EQ(advanceOf(a), advanceOf(b));
  }
}

// A 'vmtx' cut short fails a turned glyph with the table-range code; horizontal text from the same
// file is unaffected.
TEST(VerticalWriting, ATruncatedVmtxFailsOnlyTurnedGlyphs) {
  const Fonts& f = fonts();
  std::vector<uint8_t> bytes = tttest::fileBytes(f.withMetrics);
  // The directory entry of 'vmtx': its length cut to one long metric.
  const uint16_t tables = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  bool cut = false;
  for (uint16_t i = 0; i < tables; ++i) {
    uint8_t* e = bytes.data() + 12 + 16 * i;
    if (std::memcmp(e, "vmtx", 4) == 0) {
      e[12] = e[13] = e[14] = 0;
      e[15] = 4;
      cut = true;
    }
  }
  ASSERT_TRUE(cut);
  Engine vertical, horizontal;
  ASSERT_EQ(vertical.open(bytes, 0xFF11, pelmModeVertical), 0);
  ASSERT_EQ(horizontal.open(bytes, 0xFF11, 0), 0);
  ASSERT_EQ(selectAt(vertical, 16, {256, 0, 0, 256}, 2, pelmModeVertical), 0);
  ASSERT_EQ(selectAt(horizontal, 16, {256, 0, 0, 256}, 2, 0), 0);
  for (uint16_t g = 2; g < 8; ++g) {
    EXPECT_EQ(make(vertical, g, true).rc, 3012) << g;
    EXPECT_EQ(make(horizontal, g, true).rc, 0) << g;
  }
  EXPECT_EQ(make(vertical, 8, true).rc, 0);  // half-width: not turned, no vertical metrics read
}

}  // namespace
