// Stroke glyphs of generated stroke fonts (make_stroke_font.py) at sizes where their stroke is 1 to 4
// pixels wide come out of pelmMakeGlyph drawn by the pen; their pixels are compared with the nonzero
// fill, at pixel centres, of the same glyph's widened outline (its outline form at the same size):
// every pixel the two disagree on lies on the edge of the other's ink, and the share of such pixels is
// reported. The pen is left for the widened outline under a rotation, with emboldening, above 4 pixels
// and for outline output. The three vertical metrics of a glyph build match fontTools' reading of a font
// with 'vhea', 'vmtx' and a 'vert' substitution (make_vertical_font.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "fonts/engine/pen.h"
#include "fonts/engine/pools.h"
#include "fonts/truetype/tt_data.h"
#include "fonts/truetype/stroke_outline.h"
#include "fonts/truetype/tt_glyph.h"
#include "tests/fonts/truetype/glyph_env.h"
#include "tests/fonts/truetype/tt_harness.h"
#include "tests/support/digest.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

using tttest::Engine;

std::string makeFont(const tsupport::TempDir& dir, const std::string& script, const std::string& name,
                     const std::string& args = "") {
  const std::string file = dir.file(name);
  int status = 0;
  const std::string log = tsupport::run("/usr/bin/python3 " + tttest::tool(script) + " " + tsupport::quote(file) +
                                            (args.empty() ? "" : " " + args) + " 2>&1",
                                        &status);
  EXPECT_EQ(status, 0) << log;
  return file;
}

// The rasterizer's font context (crossing lists, output `kind`) at `ppem` with `weight`; `xx` -1
// mirrors, `shear` a small yx term turns it.
uint16_t selectAt(Engine& e, int ppem, int32_t weight, int kind, int xx = 1, int32_t shear = 0, uint16_t bold = 0) {
  e.fc.formatWord = static_cast<uint16_t>(0x2850 | kind);
  e.fc.matrixShift = e.fc.sizeShift = 8;
  e.fc.matrixXX = 256 * xx;
  e.fc.matrixYY = 256;
  e.fc.matrixXY = 0;
  e.fc.matrixYX = shear;
  e.fc.sizeX = e.fc.sizeY = ppem * 256;
  e.fc.modeFlags = 0;
  e.fc.strokeWeight = weight;
  e.fc.emboldenAmount = bold;
  return pelmFontSelect(e.ctx.get(), &e.fc);
}

// Pixels as (x, y) with y up, pixel (x, y) covering [x, x + 1) x [y, y + 1) from the glyph origin.
using Pixels = std::set<std::pair<int, int>>;

Pixels bitmapPixels(const pelmGlyph* g) {
  Pixels p;
  const pelmGlyphBitmap& h = g->bitmap;
  const int left = h.originX / 16, top = h.originY / 16;
  for (int r = 0; r < h.rows; ++r)
    for (int c = 0; c < h.width; ++c)
      if (g->data()[r * h.rowBytes + (c >> 3)] & (0x80 >> (c & 7))) p.insert({left + c, top - 1 - r});
  return p;
}

// The nonzero fill of an outline glyph (26.6, relative to the origin) sampled at pixel centres.
Pixels outlinePixels(const pelmGlyph* g) {
  tttest::Outline o;
  tttest::readGlyph(g, &o);
  struct Edge {
    double x0, y0, x1, y1;
  };
  std::vector<Edge> edges;
  double yLo = 1e9, yHi = -1e9, xLo = 1e9, xHi = -1e9;
  for (const tttest::Contour& c : o.contours) {
    double cx = 0, cy = 0, sx = 0, sy = 0;
    auto line = [&](double x, double y) {
      edges.push_back({cx, cy, x, y});
      cx = x, cy = y;
      xLo = std::min(xLo, x), xHi = std::max(xHi, x), yLo = std::min(yLo, y), yHi = std::max(yHi, y);
    };
    for (const tttest::Seg& s : c) {
      const auto& v = s.xy;
      if (s.kind == 0) {
        cx = sx = v[0] / 64.0;
        cy = sy = v[1] / 64.0;
      } else if (s.kind == 1) {
        line(v[0] / 64.0, v[1] / 64.0);
      } else {
        const double x0 = cx, y0 = cy, qx = v[0] / 64.0, qy = v[1] / 64.0, ex = v[2] / 64.0, ey = v[3] / 64.0;
        for (int k = 1; k <= 32; ++k) {
          const double t = k / 32.0, u = 1 - t;
          line(u * u * x0 + 2 * u * t * qx + t * t * ex, u * u * y0 + 2 * u * t * qy + t * t * ey);
        }
      }
    }
    line(sx, sy);
  }
  Pixels p;
  for (int y = static_cast<int>(std::floor(yLo)) - 1; y <= static_cast<int>(std::ceil(yHi)); ++y)
    for (int x = static_cast<int>(std::floor(xLo)) - 1; x <= static_cast<int>(std::ceil(xHi)); ++x) {
      const double px = x + 0.5, py = y + 0.5;
      int wind = 0;
      for (const Edge& e : edges)
        if ((e.y0 <= py) != (e.y1 <= py) && e.x0 + (py - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0) > px)
          wind += e.y1 > e.y0 ? 1 : -1;
      if (wind) p.insert({x, y});
    }
  return p;
}

bool touches(const Pixels& ink, std::pair<int, int> p) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (ink.count({p.first + dx, p.second + dy})) return true;
  return false;
}

struct Size {
  int ppem;
  int32_t weight;
  int pen;  // the pen size it gives
  int xx;   // -1 mirrors
};

TEST(StrokePen, BitmapsCoverTheirWidenedOutlinesToTheEdgePixels) {
  tsupport::TempDir dir("stroke_pen_");
  const Size sizes[] = {{12, 3277, 1, 1}, {20, 3277, 1, 1}, {40, 3277, 2, 1}, {60, 3277, 3, 1}, {80, 3277, 4, 1},
                        {30, 6554, 3, 1}, {40, 3277, 2, -1}, {23, 8192, 3, -1}};
  int64_t total = 0, both = 0, penOnly = 0, outlineOnly = 0;
  std::map<int, std::array<int64_t, 2>> bySize;  // pen size: differing, ink
  for (const char* format : {"9655", "0602"}) {
    const std::string file = makeFont(dir, "make_stroke_font.py", std::string("s") + format + ".ttf", format);
    Engine pen, wide;
    ASSERT_EQ(pen.open(tttest::fileBytes(file)), 0);
    ASSERT_EQ(wide.open(tttest::fileBytes(file)), 0);
    for (const Size& z : sizes) {
      ASSERT_EQ(pelmPenSize(z.ppem, z.weight), z.pen);
      ASSERT_EQ(selectAt(pen, z.ppem, z.weight, 0, z.xx), 0);
      ASSERT_EQ(selectAt(wide, z.ppem, z.weight, 2, z.xx), 0);
      int pens = 0;
      for (uint16_t g = 0; g < 40; ++g) {
        SCOPED_TRACE(testing::Message() << format << " " << z.ppem << " ppem, weight " << z.weight
                                        << (z.xx < 0 ? " mirrored" : "") << ", glyph " << g);
        pelmGlyph* b = nullptr;
        const uint16_t rb = pelmMakeGlyph(pen.ctx.get(), g, &b, 0);
        ASSERT_TRUE(rb == 0 || rb == pelmEmptyGlyph) << rb;
        const bool drawnByPen = pen.ctx->strokePen != 0;
        ASSERT_EQ(drawnByPen, pen.info()->strokeGlyph != 0);
        pens += drawnByPen;
        const Pixels a = rb == 0 ? bitmapPixels(b) : Pixels{};
        if (rb == 0) tsupport::recordOutput("pen", b->data(), size_t{b->bitmap.rows} * b->bitmap.rowBytes);
        pelmGlyph* o = nullptr;
        const uint16_t ro = pelmMakeGlyph(wide.ctx.get(), g, &o, 0);
        ASSERT_TRUE(ro == 0 || ro == pelmEmptyGlyph) << ro;
        EXPECT_EQ(wide.ctx->strokePen, 0);
        // Metrics do not depend on how the glyph is drawn.
        EXPECT_EQ(b->bitmap.advanceX, o->outline.advanceX);
        EXPECT_EQ(b->bitmap.advanceRounded, o->outline.advanceRounded);
        const Pixels w = ro == 0 ? outlinePixels(o) : Pixels{};
        if (!drawnByPen) {
          // Ordinary outlines of the font ('nstk' or flagged) fill as ever; not compared here.
          continue;
        }
        ASSERT_FALSE(a.empty());
        for (const auto& p : a) {
          if (w.count(p)) {
            ++both;
          } else {
            ++penOnly;
            EXPECT_TRUE(touches(w, p)) << "pen pixel " << p.first << "," << p.second << " off the outline's edge";
          }
        }
        for (const auto& p : w) {
          if (a.count(p)) continue;
          ++outlineOnly;
          EXPECT_TRUE(touches(a, p)) << "outline pixel " << p.first << "," << p.second << " off the pen's edge";
        }
        bySize[z.pen][0] += static_cast<int64_t>(a.size() + w.size()) - 2 * static_cast<int64_t>(std::count_if(
                                a.begin(), a.end(), [&](const auto& p) { return w.count(p) != 0; }));
        bySize[z.pen][1] += static_cast<int64_t>(w.size());
        total += static_cast<int64_t>(w.size());
      }
      EXPECT_GT(pens, 20) << z.ppem;
    }
  }
  // The report: how many of the widened outline's pixels the pen draws alike.
  std::printf("pen against widened outline: %lld outline pixels, %lld shared, %lld pen only, %lld outline only\n",
              static_cast<long long>(total), static_cast<long long>(both), static_cast<long long>(penOnly),
              static_cast<long long>(outlineOnly));
  for (const auto& [n, v] : bySize) {
    std::printf("  pen %d: %lld differing of %lld outline pixels (%.1f %%)\n", n, static_cast<long long>(v[0]),
                static_cast<long long>(v[1]), v[1] ? 100.0 * v[0] / v[1] : 0.0);
    // Square pens reach past the round caps and across diagonals by an edge pixel here and there.
    EXPECT_LT(v[0] * 4, v[1]) << "pen " << n;
  }
  // Nearly every pixel of the widened outline is drawn by the pen too.
  EXPECT_LT(outlineOnly * 100, total);
  EXPECT_EQ(both + outlineOnly, total);
}

TEST(StrokePen, IsLeftForTheWidenedOutline) {
  tsupport::TempDir dir("stroke_nopen_");
  const std::string file = makeFont(dir, "make_stroke_font.py", "s.ttf", "9655");
  struct Case {
    const char* label;
    int ppem;
    int kind;
    int32_t shear;
    uint16_t bold;
    bool pen;
  };
  const Case cases[] = {
      {"bitmap, 2-pixel stroke", 40, 0, 0, 0, true},
      {"outline output", 40, 2, 0, 0, false},
      {"lines output", 40, 1, 0, 0, false},
      {"a shear", 40, 0, 40, 0, false},
      {"emboldened", 40, 0, 0, 300, false},
      {"a 5-pixel stroke", 90, 0, 0, 0, false},
      {"below half a pixel", 9, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Engine e;
    ASSERT_EQ(e.open(tttest::fileBytes(file)), 0);
    ASSERT_EQ(selectAt(e, c.ppem, 3277, c.kind, 1, c.shear, c.bold), 0);
    pelmGlyph* g = nullptr;
    ASSERT_EQ(pelmMakeGlyph(e.ctx.get(), 2, &g, 0), 0);
    ASSERT_TRUE(e.info()->strokeGlyph);
    EXPECT_EQ(e.ctx->strokePen != 0, c.pen);
    if (c.kind == 0) {
      EXPECT_GT(bitmapPixels(g).size(), 0u);
    } else {
      // The widened outline: closed contours, one per segment.
      tttest::Outline o;
      tttest::readGlyph(g, &o);
      EXPECT_FALSE(o.contours.empty());
    }
  }
}

// The centre line kept for the pen: the second buffer, grown box in 26.6, points in 16.16 device
// pixels; the build's box and counts come from it.
TEST(StrokePen, GlyphBuildKeepsTheCentreLineForThePen) {
  tsupport::TempDir dir("stroke_build_");
  const std::string file = makeFont(dir, "make_stroke_font.py", "s.ttf", "9655");
  Engine e;
  ASSERT_EQ(e.open(tttest::fileBytes(file)), 0);
  ASSERT_EQ(tttest::setSize(e, 40, tttest::Xform::none), 0);
  for (uint16_t g : {2, 3}) {
    SCOPED_TRACE(g);
    e.info()->glyphIndex = g;
    pelmGlyphInfo& gi = e.ctx->glyphInfo;
    gi = pelmGlyphInfo{};
    ASSERT_EQ(pelmTtGlyphBuild(e.ctx.get(), e.font, &gi), 0);
    ASSERT_EQ(e.ctx->strokePen, 1);
    pelmPenPath path{};
    int32_t ppem = 0;
    ASSERT_TRUE(pelmTtPenPath(e.ctx.get(), e.font, &path, &ppem));
    EXPECT_EQ(ppem, 40);
    EXPECT_EQ(path.kinds, static_cast<const uint8_t*>(e.info()->strokeBuffer2) + sizeof(pelmStrokeOutline));
    // One open path: a start and a line (glyph 2) or a curve (glyph 3, every third glyph curves).
    ASSERT_EQ(path.segmentCount, 2u);
    EXPECT_EQ(path.kinds[0], 0);
    EXPECT_EQ(path.kinds[1], g == 3 ? 2 : 1);
    EXPECT_EQ(gi.contourCount, 1);
    EXPECT_EQ(g == 3 ? gi.quadratics : gi.lines, 1);
    // The box (26.6, whole pixels) holds every point (16.16) with the half width and a pixel to spare.
    for (uint32_t i = 0; i < path.points; ++i) {
      EXPECT_GE(path.xs[i] >> 10, gi.box[0] + 64 + 64);
      EXPECT_LE(path.xs[i] >> 10, gi.box[1] - 64 - 64);
      EXPECT_GE(path.ys[i] >> 10, gi.box[2] + 64 + 64);
      EXPECT_LE(path.ys[i] >> 10, gi.box[3] - 64 - 64);
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(gi.box[k] % 64, 0) << k;
  }
}

// Damaged stroke glyphs (bytes of 'glyf' overwritten, coordinates thrown far off) drawn by the pen at
// every pen size either come out or fail with a code, with no read or write outside their blocks (the
// sanitizers watch) and every pool block back after the purge.
TEST(StrokePen, DamagedGlyphsDrawOrFailCleanly) {
  tsupport::TempDir dir("stroke_damaged_");
  const std::vector<uint8_t> font = tttest::fileBytes(makeFont(dir, "make_stroke_font.py", "s.ttf", "9655"));
  uint32_t glyfAt = 0, glyfLength = 0;
  for (uint32_t i = 0, n = pelmTtBe16(font.data() + 4); i < n; ++i) {
    const uint8_t* r = font.data() + 12 + 16 * i;
    if (std::memcmp(r, "glyf", 4) == 0) {
      glyfAt = pelmTtBe32(r + 8);
      glyfLength = pelmTtBe32(r + 12);
    }
  }
  ASSERT_GT(glyfLength, 100u);
  uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
  int made = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> damaged = font;
    for (int k = 0; k < 6; ++k) damaged[glyfAt + next() % glyfLength] = static_cast<uint8_t>(round % 3 == 0 ? 0x7F : next());
    Engine e;
    if (e.open(damaged) != 0) continue;
    for (const Size& z : {Size{12, 3277, 1, 1}, Size{40, 3277, 2, 1}, Size{60, 3277, 3, -1}, Size{80, 3277, 4, 1}}) {
      ASSERT_EQ(selectAt(e, z.ppem, z.weight, 0, z.xx), 0);
      for (uint16_t g = 0; g < 40; ++g) {
        pelmGlyph* b = nullptr;
        const uint16_t rc = pelmMakeGlyph(e.ctx.get(), g, &b, 0);
        if (rc == 0) {
          ++made;
          EXPECT_LE(int64_t{b->bitmap.rows} * b->bitmap.rowBytes, 4194231);
        }
      }
    }
    pelmCachePurge(e.ctx.get(), 3);
    pelmClose(e.ctx.get());
    for (int p = 0; p < 3; ++p) EXPECT_EQ(e.ctx->pools.left[p], pelmPoolBudget[p]) << "pool " << p;
    pelmOpen(e.ctx.get());
  }
  EXPECT_GT(made, 100);
}

TEST(VerticalMetrics, GlyphBuildCarriesThemAsFontToolsReadsThem) {
  tsupport::TempDir dir("vmetrics_");
  const std::string file = makeFont(dir, "make_vertical_font.py", "v.ttf");
  std::ifstream in(file + ".txt");
  std::string word;
  int descender = 0;
  std::map<int, std::array<int, 3>> want;  // glyph: substitute, advance height, top side bearing
  while (in >> word) {
    if (word == "descender") {
      in >> descender;
    } else {
      int g, s, a, t;
      in >> g >> s >> a >> t;
      want[g] = {s, a, t};
    }
  }
  ASSERT_EQ(want.size(), 24u);
  for (bool vertical : {true, false}) {
    SCOPED_TRACE(vertical ? "vertical" : "horizontal");
    Engine e;
    // Outside vertical writing the vertical tables are not bound: no substitution is asked for there.
    const uint32_t mode = vertical ? (pelmModeVertical | pelmModeVertSubst) : 0;
    ASSERT_EQ(e.open(tttest::fileBytes(file), 0xFF11, mode), 0);
    ASSERT_EQ(tttest::setSize(e, 20, tttest::Xform::none, mode), 0);
    int substituted = 0;
    for (const auto& [g, w] : want) {
      SCOPED_TRACE(g);
      uint16_t got = 0;
      ASSERT_EQ(e.select(static_cast<uint32_t>(g), &got), 0);
      EXPECT_EQ(got, vertical ? w[0] : g);
      pelmGlyphInfo& gi = e.ctx->glyphInfo;
      gi = pelmGlyphInfo{};
      ASSERT_EQ(pelmTtGlyphBuild(e.ctx.get(), e.font, &gi), 0);
      EXPECT_EQ(gi.descender, vertical ? descender : 0);
      // The selection reads a glyph's vertical metrics when it substitutes it; the build hands them on.
      const bool sub = vertical && w[0] != g;
      substituted += sub;
      EXPECT_EQ(gi.advanceHeight, sub ? w[1] : 0);
      EXPECT_EQ(gi.topSideBearing, sub ? w[2] : 0);
      if (vertical) {
        // Every glyph's own entry, through the metrics entry (the long metrics end before the last glyphs).
        e.info()->glyphIndex = static_cast<uint16_t>(w[0]);
        ASSERT_EQ(pelmTtVMetricsEntry(e.ctx.get(), e.font), 0);
        EXPECT_EQ(e.info()->advanceHeight, w[1]);
        EXPECT_EQ(e.info()->topSideBearing, w[2]);
      }
    }
    EXPECT_EQ(substituted, vertical ? 4 : 0);
  }
}

}  // namespace
