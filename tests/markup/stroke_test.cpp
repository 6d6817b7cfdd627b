// Outline and piece strokers, the circle table, pen widths and the thin-stroke walkers: the cases their
// rules single out, checked by where the outlines put ink (non-zero winding at sample points) and by
// the pixels the walkers set.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geometry_fixture.h"
#include "markup/xaml_path_gen.h"
#include "markup/xaml_stroke.h"
#include "markup/xaml_stroke_raster.h"

using namespace mtest;

namespace {

constexpr float kPi = 3.14159265f;

// Non-zero winding of the outline at a point (every figure closed, as the fill closes them).
int winding(const xamlGeometry& g, float x, float y) {
  int w = 0;
  for (uint32_t i = 0; i < g.figureCount(); ++i) {
    const xamlFigure_t& f = g.figures()[i];
    std::vector<xamlPoint_t> pts;
    for (uint32_t j = f.firstSegment; j < f.firstSegment + f.segmentCount; ++j) {
      const xamlSegment_t& s = g.segments()[j];
      for (uint32_t k = pts.empty() ? 0 : 1; k < s.word; ++k) pts.push_back(g.points()[s.firstPoint + k]);
    }
    for (size_t k = 0; k < pts.size(); ++k) {
      const xamlPoint_t& a = pts[k];
      const xamlPoint_t& b = pts[(k + 1) % pts.size()];
      if ((a.y <= y) != (b.y <= y)) {
        const float t = (y - a.y) / (b.y - a.y);
        if (a.x + t * (b.x - a.x) > x) {
          w += b.y > a.y ? 1 : -1;
        }
      }
    }
  }
  return w;
}
bool ink(const xamlGeometry& g, float x, float y) { return winding(g, x, y) != 0; }

class Stroke : public GeometryTest {
 protected:
  TestConfig config;
  xamlStOptimize opt{&factory, nullptr, &config, nullptr, nullptr, nullptr, xamlRect_t{0, 0, 1000, 1000}};

  // Strokes path data (poly-lines) at scale 1 into a new outline; null when nothing was produced.
  std::unique_ptr<xamlGeometry> stroke(const std::string& data, const xamlStrokeProps_t& pen, float scale = 1.0f) {
    std::unique_ptr<xamlGeometry> g(parseData(data, true));
    EXPECT_TRUE(g);
    if (!g) return nullptr;
    auto out = std::make_unique<xamlGeometry>();
    if (!xamlStrokeOutline(&opt, pen, scale, *g, *out)) return nullptr;
    return out;
  }
  static xamlStrokeProps_t pen(float thickness, uint8_t join = 0, float miter = 10, uint8_t start = 0, uint8_t end = 0) {
    xamlStrokeProps_t p;
    p.thickness = thickness;
    p.lineJoin = join;
    p.miterLimit = miter;
    p.startCap = start;
    p.endCap = end;
    return p;
  }
};

// ---- Circle table ---------------------------------------------------------------------------------

TEST_F(Stroke, CircleTableRunsDownOnce) {
  xamlCircleTable t;
  ASSERT_TRUE(t.ensure(&opt, 20.0f, 5.0f, 1, 4.0f));
  ASSERT_GE(t.size(), 8u);
  EXPECT_EQ(t.deviceRadius(), 20.0f);
  for (uint32_t i = 0; i < t.size(); ++i) {
    EXPECT_NEAR(std::hypot(t[i].x, t[i].y), 5.0f, 1e-4f) << i;
    if (i) {
      EXPECT_LT(t[i].angle, t[i - 1].angle) << i;
    }
  }
  EXPECT_LT(t[0].angle, 2 * kPi);
  EXPECT_EQ(t[t.size() - 1].angle, 0.0f);
  EXPECT_EQ(t[t.size() - 1].x, 5.0f);
  // The same radii keep the table; a device radius below one pixel is one pixel.
  const uint32_t n = t.size();
  EXPECT_TRUE(t.ensure(&opt, 20.2f, 5.0f, 1, 4.0f));
  EXPECT_EQ(t.size(), n);
  xamlCircleTable small;
  ASSERT_TRUE(small.ensure(&opt, 0.1f, 0.05f, 1, 2.0f));
  EXPECT_EQ(small.deviceRadius(), 1.0f);
}

TEST_F(Stroke, CircleTableRanges) {
  xamlCircleTable t;
  ASSERT_TRUE(t.ensure(&opt, 40.0f, 1.0f, 1, 40.0f));
  const struct {
    float a1, a2;
    float lo, hi;  // every selected angle lies strictly between, going down from a1 (wrapping)
  } cases[] = {
      {kPi / 2, 0.0f, 0.0f, kPi / 2},               // a quarter, no wrap
      {kPi / 2, 3 * kPi / 2, -kPi / 2, kPi / 2},    // the front half: wraps through 0
      {0.0f, kPi, kPi, 2 * kPi},                    // from 0 down: starts at the top of the table
      {1.0f, 1.0f, 0, 0},                           // equal angles: nothing
  };
  for (const auto& c : cases) {
    uint32_t first, count;
    t.arcRange(c.a1, c.a2, first, count);
    if (c.lo == c.hi) {
      EXPECT_EQ(count, 0u);
      continue;
    }
    EXPECT_GT(count, 2u) << c.a1 << " " << c.a2;
    float prevDown = 0;
    for (uint32_t i = 0; i < count; ++i) {
      float a = t[first + i].angle;
      if (a > c.hi + 1e-4f) a -= 2 * kPi;
      EXPECT_GT(a, c.lo) << c.a1 << " " << c.a2 << " " << i;
      EXPECT_LT(a, c.hi) << c.a1 << " " << c.a2 << " " << i;
      float down = c.a1 - t[first + i].angle;
      if (down < 0) down += 2 * kPi;
      EXPECT_GT(down, prevDown);
      prevDown = down;
    }
  }
}

// ---- Outline stroker ------------------------------------------------------------------------------

TEST_F(Stroke, OneRunIsOneFigureOfOneSegment) {
  auto g = stroke("M 10,10 L 60,10 L 60,50 L 20,80", pen(4));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->fillRule(), xamlFillNonZero);
  ASSERT_EQ(g->figureCount(), 1u);
  EXPECT_EQ(g->segmentCount(), 1u);
  EXPECT_EQ(g->figures()[0].flags, xamlFigureFilled);
  EXPECT_EQ(g->segments()[0].kind, xamlSegLine);
  EXPECT_EQ(g->segments()[0].flags, 0);
  EXPECT_TRUE(ink(*g, 35, 11.9f));
  EXPECT_FALSE(ink(*g, 35, 12.1f));
  EXPECT_TRUE(ink(*g, 61.9f, 30));
  EXPECT_FALSE(ink(*g, 9.9f, 10));  // flat start cap
}

TEST_F(Stroke, DotsAndClosedTwoPointLines) {
  const struct {
    const char* data;
    xamlStrokeProps_t pen;
    float x, y;
    bool expect;
  } cases[] = {
      // All points equal: round caps draw a disc of radius w; a flat start cap nothing; closed: a disc.
      {"M 50,50 L 50,50", pen(10, 0, 10, 1, 1), 50, 54.5f, true},
      {"M 50,50 L 50,50", pen(10, 0, 10, 1, 1), 53.6f, 53.6f, false},
      {"M 50,50 L 50,50", pen(10, 0, 10, 0, 2), 50, 50, false},
      {"M 50,50 L 50,50 Z", pen(10, 0, 10, 0, 0), 46, 48, true},
      // Closed two-point lines: miter extends by miterLimit x w, bevel ends flat, round ends round.
      {"M 20,50 L 80,50 Z", pen(10, 0, 2), 89.5f, 54, true},
      {"M 20,50 L 80,50 Z", pen(10, 0, 2), 90.5f, 50, false},
      {"M 20,50 L 80,50 Z", pen(10, 1), 80.5f, 50, false},
      {"M 20,50 L 80,50 Z", pen(10, 1), 79.5f, 54.5f, true},
      {"M 20,50 L 80,50 Z", pen(10, 2), 84.5f, 50, true},
      {"M 20,50 L 80,50 Z", pen(10, 2), 84, 54, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    auto g = stroke(c.data, c.pen);
    const bool got = g && ink(*g, c.x, c.y);
    EXPECT_EQ(got, c.expect) << i << ": " << c.data << " at " << c.x << "," << c.y;
    ++i;
  }
  EXPECT_FALSE(stroke("M 50,50 L 50,50", pen(10, 0, 10, 0, 2)));  // nothing at all
}

TEST_F(Stroke, JoinsAndMiters) {
  // A right angle at (50,10), w = 5: the miter tip is at (55,5), w*sqrt(2) from the vertex.
  const char* corner = "M 10,10 L 50,10 L 50,60";
  const struct {
    const char* data;
    xamlStrokeProps_t pen;
    float x, y;
    bool expect;
  } cases[] = {
      {corner, pen(10, 0, 10), 54.8f, 5.2f, true},
      {corner, pen(10, 0, 10), 55.2f, 4.8f, false},
      // Limit 1: clipped at w from the vertex along the bisector.
      {corner, pen(10, 0, 1), 53.3f, 6.7f, true},
      {corner, pen(10, 0, 1), 53.8f, 6.2f, false},
      {corner, pen(10, 1), 52.2f, 7.4f, true},
      {corner, pen(10, 1), 52.7f, 7.2f, false},
      {corner, pen(10, 2), 53.4f, 6.6f, true},
      {corner, pen(10, 2), 53.8f, 6.2f, false},
      // A 180-degree turn at (50,10): the miter extends miterLimit x w beyond it, the bevel ends flat,
      // the round join is a half disc.
      {"M 10,10 L 50,10 L 20,10", pen(10, 0, 2), 59.5f, 14, true},
      {"M 10,10 L 50,10 L 20,10", pen(10, 0, 2), 60.5f, 10, false},
      {"M 10,10 L 50,10 L 20,10", pen(10, 1), 50.5f, 10, false},
      {"M 10,10 L 50,10 L 20,10", pen(10, 2), 54.5f, 10, true},
      {"M 10,10 L 50,10 L 20,10", pen(10, 2), 54, 14, false},
      // A repeated turning point limits the extension to w.
      {"M 10,10 L 50,10 L 50,10 L 20,10", pen(10, 0, 4), 54.5f, 10, true},
      {"M 10,10 L 50,10 L 50,10 L 20,10", pen(10, 0, 4), 55.5f, 10, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    auto g = stroke(c.data, c.pen);
    ASSERT_TRUE(g);
    EXPECT_EQ(ink(*g, c.x, c.y), c.expect) << i << ": " << c.data << " at " << c.x << "," << c.y;
    ++i;
  }
}

TEST_F(Stroke, CapsAtTheEnds) {
  const struct {
    uint8_t cap;
    float x, y;
    bool expect;
  } cases[] = {
      {0, 80.5f, 50, false}, {1, 84.5f, 50, true},  {1, 84, 54, false},   {2, 84.5f, 54.5f, true},
      {2, 85.5f, 50, false}, {3, 84.5f, 50, true},  {3, 83, 53.5f, false}, {3, 81, 53, true},
  };
  for (const auto& c : cases) {
    auto g = stroke("M 20,50 L 80,50", pen(10, 0, 10, c.cap, c.cap));
    ASSERT_TRUE(g);
    EXPECT_EQ(ink(*g, c.x, c.y), c.expect) << int(c.cap) << " at " << c.x << "," << c.y;
    // The start cap mirrors the end cap.
    EXPECT_EQ(ink(*g, 100 - c.x, c.y), c.expect) << int(c.cap) << " start";
  }
}

TEST_F(Stroke, UnstrokedSegmentsSplitRuns) {
  // One figure, three segments, the middle one not stroked: two outlines with flat ends at the gap.
  xamlPoint_t pts[4] = {{10, 10}, {50, 10}, {50, 50}, {90, 50}};
  xamlFigure_t f{xamlFigureFilled, {}, 0, 3};
  xamlSegment_t s[3] = {{xamlSegLine, xamlSegStroked, {}, 0, 2},
                        {xamlSegLine, 0, {}, 1, 2},
                        {xamlSegLine, xamlSegStroked, {}, 2, 2}};
  xamlGeometry src(1, &f, 3, s, 4, pts, xamlFillEvenOdd);
  xamlGeometry out;
  xamlStrokeProps_t p = pen(6, 0, 10, 1, 1);
  ASSERT_TRUE(xamlStrokeOutline(&opt, p, 1, src, out));
  EXPECT_EQ(out.figureCount(), 2u);
  EXPECT_TRUE(ink(out, 7.5f, 10));     // round start cap
  EXPECT_FALSE(ink(out, 51, 10));      // flat at the gap
  EXPECT_FALSE(ink(out, 50, 30));      // the gap itself
  EXPECT_FALSE(ink(out, 49, 48));
  EXPECT_TRUE(ink(out, 92.5f, 50));    // round end cap

  // A closed figure whose first segment is not stroked still strokes its closing segment, with flat
  // caps where it meets the unstroked segment.
  xamlPoint_t tri[3] = {{10, 10}, {90, 10}, {50, 80}};
  xamlFigure_t fc{xamlFigureFilled | xamlFigureClosed, {}, 0, 2};
  xamlSegment_t sc[2] = {{xamlSegLine, 0, {}, 0, 2}, {xamlSegLine, xamlSegStroked, {}, 1, 2}};
  xamlGeometry closed(1, &fc, 2, sc, 3, tri, xamlFillEvenOdd);
  xamlGeometry out2;
  ASSERT_TRUE(xamlStrokeOutline(&opt, pen(6), 1, closed, out2));
  EXPECT_TRUE(ink(out2, 30, 45));      // the closing segment (50,80)->(10,10)
  EXPECT_TRUE(ink(out2, 70, 45));      // the second segment
  EXPECT_FALSE(ink(out2, 50, 10));     // the first segment is not stroked
}

TEST_F(Stroke, BezierInnerJoinsAreRound) {
  // A flattened curve with sharp poly-line corners inside it (miter join asked): the inner vertices
  // get round joins, so no miter spike stands out of the curve.
  xamlPoint_t pts[4] = {{10, 50}, {50, 10}, {90, 50}, {130, 10}};
  xamlFigure_t f{xamlFigureFilled, {}, 0, 1};
  xamlSegment_t s{xamlSegLine, xamlSegStroked | xamlSegFromBezier, {}, 0, 4};
  xamlGeometry src(1, &f, 1, &s, 4, pts, xamlFillEvenOdd);
  xamlGeometry out;
  ASSERT_TRUE(xamlStrokeOutline(&opt, pen(10, 0, 10), 1, src, out));
  EXPECT_TRUE(ink(out, 50, 5.5f));
  EXPECT_FALSE(ink(out, 50, 3.5f));  // a miter would reach (50, 2.9)
  s.flags = xamlSegStroked;
  xamlGeometry src2(1, &f, 1, &s, 4, pts, xamlFillEvenOdd), out2;
  ASSERT_TRUE(xamlStrokeOutline(&opt, pen(10, 0, 10), 1, src2, out2));
  EXPECT_TRUE(ink(out2, 50, 3.5f));
}

TEST_F(Stroke, GrowthFailuresNameTheirBuffer) {
  xamlPoint_t pts[3] = {{10, 10}, {50, 10}, {50, 50}};
  xamlFigure_t f{xamlFigureFilled, {}, 0, 1};
  xamlSegment_t s{xamlSegLine, xamlSegStroked, {}, 0, 3};
  // The named buffer full and refusing to grow: its own message with the capacity before the growth.
  const struct {
    int which;
    const char* message;
  } cases[] = {
      {3, "xamlStrokeFill::newFigure: Could not grow stroke filling figure buffer, buffer limit: 16384"},
      {6, "xamlStrokeFill::newSegment: Could not grow stroke filling segment buffer, buffer limit: 16384"},
      {1, "xamlStrokeFill::fwdNewPoint: Could not grow forwards point buffer, buffer limit: 262144"},
      {2, "xamlStrokeFill::bwdNewPoint: Could not grow backwards point buffer, buffer limit: 16384"},
  };
  // The backward side is emptied per figure: it overflows on a zigzag of 3,000 joins instead.
  std::vector<xamlPoint_t> zig;
  for (int i = 0; i < 3000; ++i) zig.push_back({float(i), float(i % 2 ? 10 : 0)});
  xamlSegment_t sz{xamlSegLine, xamlSegStroked, {}, 0, uint32_t(zig.size())};
  for (const auto& c : cases) {
    TestConfig cfg;
    xamlStOptimize st(&factory, nullptr, &cfg, nullptr, nullptr, nullptr, xamlRect_t{0, 0, 100, 100});
    cmnBuffer<unsigned char>* bufs[7] = {nullptr, &st.m_buffer1, &st.m_buffer2, &st.m_buffer3, nullptr, nullptr,
                                         &st.m_buffer6};
    xamlStrokeFill sf(&st, pen(4), 1);
    sf.m_limit = 0;
    if (c.which == 2) {
      EXPECT_FALSE(sf.strokeFigure(f, &sz, 1, zig.data(), uint32_t(zig.size())));
    } else {
      bufs[c.which]->setLength(bufs[c.which]->capacity());
      EXPECT_FALSE(sf.strokeFigure(f, &s, 1, pts, 3)) << c.which;
    }
    EXPECT_EQ(sf.lastError(), c.message);
  }
  // Without a limit the buffers grow by their steps: a long outline goes beyond the first capacity.
  std::vector<xamlPoint_t> many;
  for (int i = 0; i < 40000; ++i) many.push_back({float(i % 2 ? i : i), float(i % 2 ? 10 : 0)});
  xamlSegment_t sm{xamlSegLine, xamlSegStroked, {}, 0, uint32_t(many.size())};
  xamlStrokeFill big(&opt, pen(1, 1), 1);
  EXPECT_TRUE(big.strokeFigure(f, &sm, 1, many.data(), uint32_t(many.size())));
  EXPECT_GT(opt.m_buffer1.capacity(), 262144u);
  EXPECT_EQ((opt.m_buffer1.capacity() - 262144u) % 16432u, 0u);
}

TEST_F(Stroke, CommitWithoutOutlineKeepsTheTarget) {
  auto g = std::unique_ptr<xamlGeometry>(parseData("M 0,0 L 10,0 L 10,10 Z", true));
  xamlStrokeFill sf(&opt, pen(2), 1);
  EXPECT_FALSE(sf.commit(g.get()));
  EXPECT_EQ(g->figureCount(), 1u);
  EXPECT_EQ(g->fillRule(), xamlFillEvenOdd);
}

// ---- Piece stroker --------------------------------------------------------------------------------

xamlStrokeProps_t dashed(float thickness, std::vector<float>& dashes, uint8_t dashCap, float offset = 0,
                         uint8_t join = 0) {
  xamlStrokeProps_t p;
  p.thickness = thickness;
  p.dashes = dashes.data();
  p.dashCount = uint32_t(dashes.size());
  p.dashCap = dashCap;
  p.dashOffset = offset;
  p.lineJoin = join;
  return p;
}

TEST_F(Stroke, ZeroLengthDashesWithRoundCapsAreDots) {
  std::vector<float> d = {0, 2};
  // Thickness 4: discs of diameter 4 every 8 units along the line.
  auto g = stroke("M 0,50 L 100,50", dashed(4, d, 1));
  ASSERT_TRUE(g);
  for (float x = 8; x < 96; x += 8) {
    EXPECT_TRUE(ink(*g, x + 1.8f, 50)) << x;
    EXPECT_TRUE(ink(*g, x, 51.8f)) << x;
    EXPECT_FALSE(ink(*g, x + 4, 50)) << x;
    EXPECT_FALSE(ink(*g, x + 1.5f, 51.5f)) << x;
  }
  // With flat dash caps the dashes add nothing.
  EXPECT_FALSE(stroke("M 0,50 L 100,50", dashed(4, d, 0)));
}

TEST_F(Stroke, DashOffsetsWrapAroundThePattern) {
  std::vector<float> d = {3, 2};
  auto a = stroke("M 0,50 L 100,50", dashed(2, d, 0, 1.5f));
  auto b = stroke("M 0,50 L 100,50", dashed(2, d, 0, 6.5f));
  auto c = stroke("M 0,50 L 100,50", dashed(2, d, 0, -3.5f));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(dumpGeometry(*a), dumpGeometry(*b));
  EXPECT_EQ(dumpGeometry(*a), dumpGeometry(*c));
  // Offset 1.5 x 2: the first dash has 3 units left of its 6.
  EXPECT_TRUE(ink(*a, 2.9f, 50));
  EXPECT_FALSE(ink(*a, 3.1f, 50));
  EXPECT_TRUE(ink(*a, 7.1f, 50));
}

TEST_F(Stroke, ClosedDashedFigurePhasesAtTheFirstPoint) {
  // A 40 x 40 square, perimeter 160, thickness 2. Pattern 30 on, 10 off (15, 5): the first dash starts
  // at (10,10) and the last dash runs into it (phases 3 and 2 merge to 3): the miter join is drawn at
  // the first point and no dash cap there.
  std::vector<float> d = {15, 5};
  auto g = stroke("M 10,10 L 50,10 L 50,50 L 10,50 Z", dashed(2, d, 2));
  ASSERT_TRUE(g);
  EXPECT_TRUE(ink(*g, 9.1f, 9.1f));   // the miter corner at the first point
  EXPECT_FALSE(ink(*g, 10, 7.9f));
  // Pattern 35 on, 5 off over 160: the last dash ends 5 before the first point (phase 0 at the end,
  // 2 at the start: the first dash starts there and gets a square dash cap reaching back).
  std::vector<float> e = {17.5f, 2.5f};
  auto h = stroke("M 10,10 L 50,10 L 50,50 L 10,50 Z", dashed(2, e, 2));
  ASSERT_TRUE(h);
  EXPECT_TRUE(ink(*h, 9.5f, 10.5f));  // the square dash cap behind the first point
  EXPECT_FALSE(ink(*h, 9.1f, 13));    // the gap on the closing side
}

TEST_F(Stroke, DashedTurnsAndDots) {
  std::vector<float> solid = {100, 0};
  // A 180-degree turn inside a dash: no bevel piece; the miter squares off miterLimit x w beyond it.
  auto bevel = stroke("M 10,50 L 50,50 L 20,50", dashed(10, solid, 0, 0, 1));
  ASSERT_TRUE(bevel);
  EXPECT_FALSE(ink(*bevel, 50.5f, 50));
  xamlStrokeProps_t miter = dashed(10, solid, 0, 0, 0);
  miter.miterLimit = 2;
  auto sq = stroke("M 10,50 L 50,50 L 20,50", miter);
  ASSERT_TRUE(sq);
  EXPECT_TRUE(ink(*sq, 59.5f, 54));
  EXPECT_FALSE(ink(*sq, 60.5f, 50));
  // A dot: an open one gets its end and start caps (when not flat); a closed one a full disc.
  std::vector<float> d = {1, 1};
  xamlStrokeProps_t dot = dashed(10, d, 0);
  dot.startCap = xamlStrokeProps_t::capSquare;
  auto open = stroke("M 50,50 L 50,50", dot);
  ASSERT_TRUE(open);
  EXPECT_TRUE(ink(*open, 45.5f, 45.5f));
  EXPECT_FALSE(ink(*open, 54.5f, 50));  // flat end cap: the right half is empty
  auto closed = stroke("M 50,50 L 50,50 Z", dot);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(ink(*closed, 54.5f, 50));
  EXPECT_FALSE(ink(*closed, 53.8f, 53.8f));
}

TEST_F(Stroke, HostilePatternsDrawUndashedAndEnd) {
  const struct {
    const char* name;
    const char* data;
    std::vector<float> dashes;
    bool warns;
  } cases[] = {
      {"zero sum", "M 0,50 L 100,50", {0, 0}, false},
      {"negative", "M 0,50 L 100,50", {3, -1}, false},
      {"negative sum", "M 0,50 L 100,50", {-3, -1}, false},
      {"tiny", "M 0,50 L 100,50", {1e-6f, 1e-6f}, true},
      {"long line", "M 0,50 L 1e30,50", {1, 1}, true},
  };
  for (const auto& c : cases) {
    const uint32_t before = log.count();
    std::vector<float> d = c.dashes;
    auto g = stroke(c.data, dashed(2, d, 1));
    ASSERT_TRUE(g) << c.name;
    // Undashed: ink all along the line.
    for (float x = 1; x < 100; x += 7) EXPECT_TRUE(ink(*g, x, 50)) << c.name << " " << x;
    // A warning: the stroke went on.
    bool warned = false;
    uint32_t i = 0;
    for (const cmnErrorEvent& e : log)
      if (i++ >= before) warned |= e.facility == 7 && e.code == 6;
    EXPECT_EQ(warned, c.warns) << c.name;
  }
  // The piece stroker alone also ends on a pattern too fine for the path.
  std::vector<float> d = {1, 1};
  std::unique_ptr<xamlGeometry> src(parseData("M 0,50 L 1e30,50", true));
  xamlStrokeDash sd(&opt, dashed(2, d, 0), 1);
  EXPECT_FALSE(sd.strokeFigure(src->figures()[0], src->segments(), src->segmentCount(), src->points(),
                               src->pointCount()));
}

// ---- Conversion helpers ---------------------------------------------------------------------------

class PenWidthConfig : public TestConfig {
 public:
  void setThin(bool on, float lo, float hi) {
    m_set.flattenThinStrokes = on;
    m_set.thinStrokeMin = lo;
    m_set.thinStrokeMax = hi;
  }
};

TEST(PenWidth, Table) {
  const struct {
    bool flag;
    float lo, hi, thickness, scale;
    int32_t rx, ry;
    uint32_t pen;
    bool thin;
    float scaleAfter;
  } cases[] = {
      // AbsoluteMin 1 and AbsoluteMax 2 at 600 x 600: minimum 6, threshold 13.
      {true, 1, 2, 1, 6.25f, 600, 600, 6, true, 6.25f},
      {true, 1, 2, 2, 6.25f, 600, 600, 13, true, 6.25f},
      {true, 1, 2, 3, 6.25f, 600, 600, 19, false, 6.25f},
      {true, 1, 2, 0.01f, 6.25f, 600, 600, 6, true, 6.25f},
      // A minimum that rounds to 0 is 1.
      {true, 0.01f, 0.02f, 0.01f, 1, 96, 96, 1, true, 1},
      // Without the flag: minimum 1, never thin below all ones.
      {false, 1, 2, 3, 6.25f, 600, 600, 19, true, 6.25f},
      {false, 0, 0, 1e10f, 1, 600, 600, 0xFFFFFFFFu, true, 1},
      // Unequal resolutions: the scale narrows by 300/600 and the width follows.
      {true, 1, 4, 2, 6.25f, 600, 300, 6, true, 3.125f},
  };
  for (const auto& c : cases) {
    PenWidthConfig cfg;
    cfg.setThin(c.flag, c.lo, c.hi);
    float s = c.scale;
    bool thin = false;
    EXPECT_EQ(xamlComputePenWidth(&cfg, c.thickness, s, c.rx, c.ry, thin), c.pen) << c.thickness;
    EXPECT_EQ(thin, c.thin) << c.thickness;
    EXPECT_FLOAT_EQ(s, c.scaleAfter) << c.thickness;
  }
}

TEST(SideRect, ExtensionsAtEitherEnd) {
  const struct {
    bool ea, eb;
    float x0, x1;
  } cases[] = {{false, false, 10, 50}, {true, false, 8, 50}, {false, true, 10, 52}, {true, true, 8, 52}};
  for (const auto& c : cases) {
    xamlPoint_t r[4];
    xamlSideRect({10, 20}, {50, 20}, 2, c.ea, c.eb, r);
    EXPECT_FLOAT_EQ(r[0].x, c.x0);
    EXPECT_FLOAT_EQ(r[1].x, c.x0);
    EXPECT_FLOAT_EQ(r[2].x, c.x1);
    EXPECT_FLOAT_EQ(r[3].x, c.x1);
    EXPECT_FLOAT_EQ(r[0].y, 18);  // normal (u.y, -u.x)
    EXPECT_FLOAT_EQ(r[1].y, 22);
    EXPECT_FLOAT_EQ(r[2].y, 22);
    EXPECT_FLOAT_EQ(r[3].y, 18);
  }
}

// ---- Thin-stroke walkers --------------------------------------------------------------------------

class Walkers : public GeometryTest {
 protected:
  // A geometry of figures of points: each figure's flags and one segment's flags.
  struct Fig {
    std::vector<xamlPoint_t> pts;
    uint8_t figFlags = xamlFigureFilled;
    uint8_t segFlags = xamlSegStroked;
  };
  static std::unique_ptr<xamlGeometry> make(const std::vector<Fig>& figs) {
    std::vector<xamlFigure_t> f;
    std::vector<xamlSegment_t> s;
    std::vector<xamlPoint_t> p;
    for (const Fig& g : figs) {
      f.push_back({g.figFlags, {}, uint32_t(s.size()), 1});
      s.push_back({xamlSegLine, g.segFlags, {}, uint32_t(p.size()), uint32_t(g.pts.size())});
      p.insert(p.end(), g.pts.begin(), g.pts.end());
    }
    return std::make_unique<xamlGeometry>(uint32_t(f.size()), f.data(), uint32_t(s.size()), s.data(),
                                          uint32_t(p.size()), p.data(), xamlFillEvenOdd);
  }
  // The set pixels as (x, y) pairs, drawn into a 64 x 32 bitmap at the origin.
  std::string draw(const xamlGeometry& g, uint32_t pen, int32_t rx, int32_t ry, const qzrRect_t& clip = {0, 0, 64, 32}) {
    qzrBitmapFeral b(xamlMaskFormat(), qzrRect_t{0, 0, 64, 32}, true);
    b.erase(true);
    xamlRasterizeStroke(g, clip, pen, rx, ry, b, false);
    return bitRows(b);
  }
  static int count(const std::string& rows) { return int(std::count(rows.begin(), rows.end(), '#')); }
  static std::string row(const std::string& rows, int y) { return rows.substr(size_t(y) * 65, 64); }
  static std::vector<int> runs(const std::string& r) {
    std::vector<int> out;
    int n = 0;
    for (char ch : r) {
      if (ch == '#')
        ++n;
      else if (n) {
        out.push_back(n);
        n = 0;
      }
    }
    if (n) out.push_back(n);
    return out;
  }
};

TEST_F(Walkers, OnePixelLines) {
  // Horizontal: row 5, columns 10 to 21.
  auto h = draw(*make({{{{10.2f, 5.4f}, {20.7f, 5.4f}}}}), 1, 300, 300);
  EXPECT_EQ(row(h, 5), std::string(10, '.') + std::string(12, '#') + std::string(42, '.'));
  EXPECT_EQ(count(h), 12);
  // (0,0) to (10,2): runs of 3, 5 and 3 pixels on rows 0, 1 and 2.
  auto x = draw(*make({{{{0, 0}, {10, 2}}}}), 1, 300, 300);
  EXPECT_EQ(row(x, 0), std::string(3, '#') + std::string(61, '.'));
  EXPECT_EQ(row(x, 1), std::string(3, '.') + std::string(5, '#') + std::string(56, '.'));
  EXPECT_EQ(row(x, 2), std::string(8, '.') + std::string(3, '#') + std::string(53, '.'));
  // The same line reversed and mirrored keeps its pixel count; a diagonal is one pixel per row.
  EXPECT_EQ(count(draw(*make({{{{10, 2}, {0, 0}}}}), 1, 300, 300)), 11);
  EXPECT_EQ(count(draw(*make({{{{20, 0}, {10, 10}}}}), 1, 300, 300)), 11);
  // y-major: one vertical run per column, 31 rows over 4 columns.
  auto y = draw(*make({{{{5, 0}, {8, 30}}}}), 1, 300, 300);
  EXPECT_EQ(count(y), 31);
  for (int r = 0; r <= 30; ++r) EXPECT_EQ(runs(row(y, r)).size(), 1u) << r;
}

TEST_F(Walkers, FiguresSegmentsAndPens) {
  const std::vector<xamlPoint_t> square = {{10, 5}, {30, 5}, {30, 20}, {10, 20}};
  // An open figure's closing edge is not stroked; a closed figure's is.
  auto open = draw(*make({{square}}), 1, 300, 300);
  auto closed = draw(*make({{square, xamlFigureFilled | xamlFigureClosed}}), 1, 300, 300);
  EXPECT_EQ(count(closed) - count(open), 14);
  // A segment without the stroked flag draws nothing, closed figure or not: the closing edge alone.
  auto unstroked = draw(*make({{square, xamlFigureClosed, 0}}), 1, 300, 300);
  EXPECT_EQ(count(unstroked), 16);
  // A zero-length edge draws nothing; a pen width of 0 leaves the bitmap alone.
  EXPECT_EQ(count(draw(*make({{{{5, 5}, {5, 5}}}}), 1, 300, 300)), 0);
  qzrBitmapFeral b(xamlMaskFormat(), qzrRect_t{0, 0, 64, 32}, true);
  b.erase(true);
  const int32_t writes = b.planes[0].writeCount;
  xamlRasterizeStroke(*make({{square}}), {0, 0, 64, 32}, 0, 300, 300, b, true);
  EXPECT_EQ(b.planes[0].writeCount, writes);
  // 600 x 300 dpi: a one-pixel pen goes to the wide walker with mx = 2, so a vertical line is two
  // pixels wide.
  auto v = draw(*make({{{{20, 4}, {20, 24}}}}), 1, 600, 300);
  EXPECT_EQ(runs(row(v, 10)), std::vector<int>{2});
  auto v3 = draw(*make({{{{20, 4}, {20, 24}}}}), 3, 300, 300);
  EXPECT_EQ(runs(row(v3, 10)), std::vector<int>{3});
  // 300 x 600: a horizontal line becomes two rows.
  auto hz = draw(*make({{{{4, 10}, {40, 10}}}}), 1, 300, 600);
  EXPECT_EQ(row(hz, 9).find('#') != std::string::npos || row(hz, 11).find('#') != std::string::npos, true);
  EXPECT_EQ(count(hz), 2 * 37);
}

TEST_F(Walkers, SteepRunsAreLongerForTheSameHalfExtent) {
  // Pen 4 on slope 1.4 (steep) and 1/1.4 (shallow): 2r = 4 x (0.7071 x 1 + 0.7071 x 1.4) = 6.79, a
  // fractional part above one half; the steep runs end at floor(s + 2r + 1.5), one longer.
  auto steep = draw(*make({{{{20, 2}, {30, 16}}}}), 4, 300, 300);
  auto shallow = draw(*make({{{{2, 10}, {16, 20}}}}), 4, 300, 300);
  // Columns of the steep edge (vertical runs) and rows of the shallow one (horizontal runs), inside.
  int steepRun = 0;
  for (int y = 0; y < 32; ++y)
    if (steep[size_t(y) * 65 + 25] == '#') ++steepRun;
  const std::vector<int> r = runs(row(shallow, 15));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(steepRun, r[0] + 1);
}

TEST_F(Walkers, ClippedRectanglesDrawTheSamePixels) {
  // Every walker, drawn whole and in pieces of clip rectangles, sets the same bits.
  const std::vector<std::vector<Fig>> shapes = {
      {{{{1.3f, 2.2f}, {60.1f, 29.7f}, {33, 3}, {2, 28}}, xamlFigureClosed}},
      {{{{5, 5}, {30, 30}, {55, 5}}}},
      {{{{40, 1}, {41.4f, 31}}}},
  };
  for (uint32_t pen : {1u, 2u, 5u}) {
    for (const auto& s : shapes) {
      auto g = make(s);
      const std::string whole = draw(*g, pen, 300, 300);
      std::string pieces(whole.size(), '.');
      for (size_t i = 64; i < pieces.size(); i += 65) pieces[i] = '\n';
      for (int top = 0; top < 32; top += 7)
        for (int left = 0; left < 64; left += 13) {
          const std::string part = draw(*g, pen, 300, 300, {left, top, std::min(left + 13, 64), std::min(top + 7, 32)});
          for (size_t i = 0; i < part.size(); ++i)
            if (part[i] == '#') pieces[i] = '#';
        }
      EXPECT_EQ(pieces, whole) << "pen " << pen;
    }
  }
}

}  // namespace
