// Path generator growth and messages, the curve density, and the flatteners' special cases.
#include <cmath>

#include "geometry_fixture.h"
#include "markup/xaml_path_gen.h"

using namespace mtest;

namespace {

class Flatten : public GeometryTest {
 protected:
  TestConfig config;
  xamlStOptimize opt{&factory, nullptr, &config, nullptr, nullptr, nullptr, xamlRect_t{0, 0, 800, 1000}};

  std::vector<xamlPoint_t> flat(const xamlSegment_t& s0, std::vector<xamlPoint_t> pts, float scale = 1.0f,
                                uint32_t density = 96) {
    xamlSegment_t s = s0;
    xamlCurveFlattener f;
    f.init(&opt, scale);
    const xamlMatrix_t m = xamlMatrix_t::Identity();
    if (s.kind == xamlSegArc)
      EXPECT_TRUE(f.flattenArc(s, pts.data(), density, m));
    else
      EXPECT_TRUE(f.flattenBezier(s, pts.data(), density, m));
    std::vector<xamlPoint_t> out;
    for (uint32_t i = 0; i < f.count(); ++i) out.push_back(f.point(i));
    return out;
  }
  static xamlSegment_t arc(float angle, uint8_t flags = 1) {
    xamlSegment_t s{xamlSegArc, flags, {}, 0, 0};
    s.setAngle(angle);
    return s;
  }
};

bool same(const std::vector<xamlPoint_t>& a, const std::vector<xamlPoint_t>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::fabs(a[i].x - b[i].x) > 1e-3f || std::fabs(a[i].y - b[i].y) > 1e-3f) return false;
  return true;
}

}  // namespace

TEST(CurveDensity, Table) {
  const struct {
    uint32_t g, r, d;
  } cases[] = {{0, 600, 1}, {0, 96, 1}, {60, 600, 90}, {100, 72, 96}, {1, 96, 1}, {50, 600, 30},
               {51, 600, 36}, {95, 600, 300}, {96, 600, 360}, {200, 600, 600}, {10, 50, 1}};
  for (const auto& c : cases) EXPECT_EQ(xamlCurveDensity(c.g, c.r), c.d) << c.g << " " << c.r;
}

TEST_F(Flatten, GeneratorGrowthAndMessages) {
  xamlPathGen gen;
  gen.reset(&opt);
  gen.startFigure({0, 0}, xamlSegLine, 1, 3);
  for (int i = 1; i < 32768; ++i) gen.newPoint({float(i), 0});
  EXPECT_EQ(opt.m_buffer1.capacity(), 262144u);
  gen.newPoint({1, 1});  // the 32,769th point
  EXPECT_EQ(opt.m_buffer1.capacity(), 278576u);
  for (int i = 1; i < 1365; ++i) gen.newSegment(xamlSegLine, 1);
  EXPECT_EQ(opt.m_buffer2.capacity(), 16384u);
  gen.newSegment(xamlSegLine, 1);  // the 1,366th
  EXPECT_EQ(opt.m_buffer2.capacity(), 20480u);
  EXPECT_EQ(gen.segments()[0].count(), 32769u);
  EXPECT_EQ(gen.figures()[0].segmentCount, 1366u);

  // A limit below the next step: each buffer's own message with its capacity before the growth.
  const struct {
    int which;
    const char* message;
  } cases[] = {{0, "xamlPathGen::newPoint: Could not grow points buffer, buffer limit: 278576"},
               {1, "xamlPathGen::newSegment: could not grow segments buffer, buffer limit: 20480"},
               {2, "xamlPathGen::newFigure: Could not grow figures buffer, buffer limit: 16384"}};
  for (const auto& c : cases) {
    xamlPathGen g;
    g.reset(&opt);
    g.startFigure({0, 0}, xamlSegLine, 1, 3);
    g.m_limit = 0;
    try {
      for (int i = 0; i < 100000; ++i) {
        if (c.which == 0) g.newPoint({0, 0});
        if (c.which == 1) g.newSegment(xamlSegLine, 1);
        if (c.which == 2) g.newFigure(2);
      }
      ADD_FAILURE() << "no exception";
    } catch (const cmnException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Commit with nothing generated leaves the geometry as it was.
  std::unique_ptr<xamlGeometry> g(parseData("M 0,0 L 1,1", true));
  xamlPathGen empty;
  empty.reset(&opt);
  EXPECT_FALSE(empty.commit(g.get()));
  EXPECT_EQ(g->pointCount(), 2u);
}

TEST_F(Flatten, ArcSpecialCases) {
  // Straight cases: zero radius, start equal to end.
  EXPECT_TRUE(same(flat(arc(0), {{0, 0}, {0, 5}, {10, 0}}), {{0, 0}, {10, 0}}));
  EXPECT_TRUE(same(flat(arc(0), {{3, 3}, {5, 5}, {3, 3}}), {{3, 3}, {3, 3}}));
  // Equal radii ignore the angle; 725 acts as 5 and -370 as -10.
  EXPECT_TRUE(same(flat(arc(33), {{0, 0}, {5, 5}, {10, 0}}), flat(arc(0), {{0, 0}, {5, 5}, {10, 0}})));
  EXPECT_TRUE(same(flat(arc(725), {{0, 0}, {8, 5}, {10, 0}}), flat(arc(5), {{0, 0}, {8, 5}, {10, 0}})));
  EXPECT_TRUE(same(flat(arc(-370), {{0, 0}, {8, 5}, {10, 0}}), flat(arc(-10), {{0, 0}, {8, 5}, {10, 0}})));
  // Radii too small: scaled so the arc passes through both ends (a half circle of radius 5).
  xamlArcCenter_t c;
  const xamlPoint_t small[3] = {{0, 0}, {1, 1}, {10, 0}};
  c.compute(arc(0), small);
  EXPECT_NEAR(c.rx, 5.0f, 1e-4f);
  EXPECT_NEAR(c.cx, 5.0f, 1e-4f);
  for (const xamlPoint_t& p : flat(arc(0), {{0, 0}, {1, 1}, {10, 0}}))
    EXPECT_NEAR(std::hypot(p.x - 5, p.y), 5.0f, 1e-3f);
}

TEST_F(Flatten, StrokeTangentPoints) {
  opt.m_strokeHalfWidth = 2;
  xamlSegment_t s = arc(0, xamlSegStroked | xamlSegClockwise);
  std::vector<xamlPoint_t> pts = {{0, 0}, {50, 50}, {100, 0}};
  xamlCurveFlattener f;
  f.init(&opt, 1.0f);
  ASSERT_TRUE(f.flattenArc(s, pts.data(), 96, xamlMatrix_t::Identity()));
  EXPECT_TRUE(s.flags & xamlSegTangents);
  ASSERT_GE(f.count(), 4u);
  // One device unit from the start along the exact tangent (straight down into the arc... or up).
  EXPECT_NEAR(std::hypot(f.point(1).x - 0, f.point(1).y - 0), 1.0f, 1e-4f);
  EXPECT_NEAR(f.point(1).x, 0.0f, 1e-4f);
  EXPECT_NEAR(std::hypot(f.point(f.count() - 2).x - 100, f.point(f.count() - 2).y), 1.0f, 1e-4f);
  opt.m_strokeHalfWidth = 0;
}

TEST_F(Flatten, BezierSpecialCases) {
  const xamlSegment_t quad{xamlSegQuad, 1, {}, 0, 3}, cubic{xamlSegCubic, 1, {}, 0, 4};
  EXPECT_TRUE(same(flat(quad, {{0, 0}, {4, 2}, {0, 0}}), {{0, 0}, {2, 1}, {0, 0}}));
  EXPECT_TRUE(same(flat(quad, {{0, 0}, {0, 0}, {0, 0}}), {{0, 0}, {0, 0}}));
  EXPECT_TRUE(same(flat(quad, {{0, 0}, {1, 1}, {2, 2}}), {{0, 0}, {2, 2}}));
  EXPECT_TRUE(same(flat(cubic, {{0, 0}, {0, 0}, {9, 9}, {9, 9}}), {{0, 0}, {9, 9}}));
  EXPECT_TRUE(same(flat(cubic, {{0, 0}, {9, 9}, {0, 0}, {9, 9}}), {{0, 0}, {9, 9}}));
  EXPECT_TRUE(same(flat(cubic, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}), {{0, 0}, {3, 0}}));
  // A real curve: first and last points are the ends, more in between at a finer scale.
  const auto coarse = flat(cubic, {{0, 0}, {0, 100}, {100, 100}, {100, 0}}, 1.0f, 1);
  const auto fine = flat(cubic, {{0, 0}, {0, 100}, {100, 100}, {100, 0}}, 10.0f, 1);
  EXPECT_GT(coarse.size(), 4u);
  EXPECT_GT(fine.size(), coarse.size());
  EXPECT_TRUE(same({fine.front(), fine.back()}, {{0, 0}, {100, 0}}));
}

TEST_F(Flatten, GeometryFlattensAndBakes) {
  std::unique_ptr<xamlGeometry> g(parseData("M 0,0 C 0,10 10,10 10,0 A 5,5 0 0 1 20,0 L 20,5 Z", true));
  EXPECT_TRUE(g->flatten(&opt, nullptr, xamlMatrix_t::Identity()));
  for (uint32_t i = 0; i < g->segmentCount(); ++i) EXPECT_EQ(g->segments()[i].kind, xamlSegLine);
  EXPECT_EQ(g->segments()[0].flags, xamlSegStroked | xamlSegFromBezier);
  EXPECT_EQ(g->segments()[1].flags, xamlSegStroked | xamlSegFromArc | xamlSegClockwise);
  EXPECT_EQ(g->figures()[0].flags, xamlFigureClosed | xamlFigureFilled);
  // Baking a mirror into an arc toggles its sweep; a rotation does not.
  const struct {
    xamlMatrix_t m;
    bool toggled;
    float rx, ry;
  } bakes[] = {{{false, -1, 0, 0, 1, 0, 0}, true, 3, 2},
               {{false, 0.8660254f, 0.5f, -0.5f, 0.8660254f, 0, 0}, false, 3, 2},
               {{false, 2, 0, 0, 3, 0, 0}, false, 6, 6},
               {{false, 0, 1, 1, 0, 0, 0}, true, 3, 2}};
  for (const auto& b : bakes) {
    std::unique_ptr<xamlGeometry> a(parseData("M 0,0 A 3,2 0 0 0 4,0", true));
    a->bakeTransform(b.m);
    EXPECT_EQ((a->segments()[0].flags & xamlSegClockwise) != 0, b.toggled);
    EXPECT_NEAR(a->points()[1].x, b.rx, 1e-4f);
    EXPECT_NEAR(a->points()[1].y, b.ry, 1e-4f);
  }
  // A flattener that cannot grow its buffers says so instead of committing a truncated curve.
  xamlSegment_t big = arc(0);
  const xamlPoint_t circle[3] = {{0, 0}, {400, 400}, {800, 0}};
  xamlCurveFlattener f;
  f.init(&opt, 100000.0f);
  f.m_limit = 0;
  EXPECT_FALSE(f.flattenArc(big, circle, 1, xamlMatrix_t::Identity()));
}
