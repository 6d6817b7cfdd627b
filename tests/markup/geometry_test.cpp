// Geometry records and matrices: the rounding rules, the identity short cuts, rotation, inversion and
// decomposition.
#include <gtest/gtest.h>

#include <cmath>

#include "markup/xaml_geometry.h"

namespace {

// Builds through set rather than by filling fields, so the identity flag is decided from the
// coefficients: M(1, 0, 0, 1, 0, 0) comes back flagged as identity, which expectMatrix refuses.
xamlMatrix_t M(float a, float b, float c, float d, float e, float f) {
  xamlMatrix_t m;
  m.set(a, b, c, d, e, f);
  return m;
}

// The flag is checked first because a matrix flagged as identity may hold stale coefficients, as
// the copyFrom case below shows with m11 still 2. The list must hold six values, since the loop
// reads want[0] to want[5]. A tolerance of 0 demands exact equality.
void expectMatrix(const xamlMatrix_t& m, std::initializer_list<float> v, float tol = 1e-6f) {
  ASSERT_FALSE(m.identity);
  const float* want = v.begin();
  const float got[6] = {m.m11, m.m12, m.m21, m.m22, m.dx, m.dy};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], tol) << "coefficient " << i;
}

TEST(MarkupGeometry, IntegerRectangles) {
  // Covering takes the floor of the low edges and the ceiling of the high ones, so -1.5 gives -2
  // and 1.5 gives 2. Rounding sends halves upward, also below zero: -0.5 gives 0, -1.5 gives -1
  // and 2.5 gives 3.
  struct Case {
    xamlRect_t f;
    qzrRect_t covering, rounded;
  } cases[] = {
      {{0.5f, 0.5f, 1.5f, 1.5f}, {0, 0, 2, 2}, {1, 1, 2, 2}},
      {{-0.5f, -1.5f, 2.5f, 3.0f}, {-1, -2, 3, 3}, {0, -1, 3, 3}},
      {{3, 3, 3, 5}, qzrRectEmpty, qzrRectEmpty},  // empty: x1 <= x0
  };
  for (const Case& c : cases) {
    qzrRect_t r;
    qzrRectSetCovering(r, c.f);
    EXPECT_TRUE(qzrRectEquals(r, c.covering));
    qzrRectSetRounded(r, c.f);
    EXPECT_TRUE(qzrRectEquals(r, c.rounded));
  }
  qzrRect_t r;
  // Plus and minus 3e9 lie outside 32 bits and stop at the limits, while -1.5 and 2.25 still widen
  // to -2 and 3.
  qzrRectSetCoveringClamped(r, {-3e9f, -1.5f, 3e9f, 2.25f});
  EXPECT_TRUE(qzrRectEquals(r, {-2147483647 - 1, -2, 2147483647, 3}));
  EXPECT_TRUE(qzrRectEmpty.isEmpty());
  EXPECT_TRUE(qzrRectOverlaps({0, 0, 2, 2}, {1, 1, 3, 3}));
  // The high edges are exclusive: rectangles that only share the edge x = 2 do not overlap.
  EXPECT_FALSE(qzrRectOverlaps({0, 0, 2, 2}, {2, 0, 3, 3}));
}

TEST(MarkupGeometry, FloatRectangleWidths) {
  const xamlRect_t r{-0.5f, 0.0f, 2.5f, 1.0f};
  // The edges are rounded before they are subtracted: 2.5 gives 3 and -0.5 gives 0, so the width
  // is 3.
  EXPECT_EQ(r.roundedWidth(), 3);
  EXPECT_EQ(r.coveredWidth(), 4);  // ceil(2.5) - floor(-0.5)
  // A sliver 0.2 wide still covers one pixel: ceil(0.4) - floor(0.2) = 1 - 0.
  EXPECT_EQ((xamlRect_t{0.2f, 0, 0.4f, 1}).coveredWidth(), 1);
  EXPECT_EQ((xamlRect_t{0, 0, 3e9f, 1}).coveredWidth(), 2147483647);
  EXPECT_TRUE(xamlRect_t::empty().isEmpty());
  EXPECT_FALSE(xamlRect_t::unbounded().isEmpty());
  // The float edges are rounded first: 1.6 becomes 2, so the box reaches into pixel 1. With 1.4 it
  // ends at 1 and merely touches the other rectangle.
  EXPECT_TRUE((xamlRect_t{0.4f, 0.4f, 1.6f, 1.6f}).overlapsRounded({1, 1, 2, 2}));
  EXPECT_FALSE((xamlRect_t{0.4f, 0.4f, 1.4f, 1.4f}).overlapsRounded({1, 1, 2, 2}));
  EXPECT_FALSE(xamlRect_t::empty().overlapsRounded({-100, -100, 100, 100}));
  xamlRect_t i;
  (xamlRect_t{0, 0, 10, 10}).intersection({5, -5, 20, 5}, i);
  EXPECT_EQ(i.x0, 5);
  EXPECT_EQ(i.y0, 0);
  EXPECT_EQ(i.x1, 10);
  EXPECT_EQ(i.y1, 5);
}

TEST(MarkupGeometry, IdentityShortCuts) {
  xamlMatrix_t a = xamlMatrix_t::Identity(), b = xamlMatrix_t::Identity();
  a.append(b);
  EXPECT_TRUE(a.identity);
  const xamlMatrix_t m = M(2, 0, 0, 3, 4, 5);
  // Appending to an identity must take over all six coefficients of the other matrix and clear the
  // flag.
  a.append(m);
  expectMatrix(a, {2, 0, 0, 3, 4, 5});
  xamlMatrix_t p = m;
  p.prepend(xamlMatrix_t::Identity());
  expectMatrix(p, {2, 0, 0, 3, 4, 5});
  EXPECT_TRUE(M(1, 0, 0, 1, 0, 0).identity);  // set recognises the identity exactly

  xamlMatrix_t s = xamlMatrix_t::Identity();
  s.scale(1, 1);
  EXPECT_TRUE(s.identity);
  s.scale(2, 3);
  expectMatrix(s, {2, 0, 0, 3, 0, 0});
  xamlMatrix_t t = xamlMatrix_t::Identity();
  t.translate(0, 0);
  EXPECT_TRUE(t.identity);
  t.translate(7, 8);
  expectMatrix(t, {1, 0, 0, 1, 7, 8});
  xamlMatrix_t fx = xamlMatrix_t::Identity(), fy = xamlMatrix_t::Identity();
  fx.flipX();
  fy.flipY();
  expectMatrix(fx, {-1, 0, 0, 1, 0, 0});
  expectMatrix(fy, {1, 0, 0, -1, 0, 0});
}

TEST(MarkupGeometry, ProductsFollowRowVectors) {
  // Scale first, then translate: (1, 1) -> (2, 3) -> (12, 23).
  xamlMatrix_t m = M(2, 0, 0, 3, 0, 0);
  m.append(M(1, 0, 0, 1, 10, 20));
  xamlPoint_t p{1, 1};
  m.transformPoint(p);
  EXPECT_EQ(p.x, 12);
  EXPECT_EQ(p.y, 23);
  xamlMatrix_t n = M(1, 0, 0, 1, 10, 20);
  // Prepending the scale to the translation is the same product as appending the translation to
  // the scale.
  n.prepend(M(2, 0, 0, 3, 0, 0));
  expectMatrix(n, {m.m11, m.m12, m.m21, m.m22, m.dx, m.dy});
  xamlPoint_t v{1, 1};
  // A vector takes the linear part only, so the translation by (10, 20) leaves no trace.
  m.transformVector(v);
  EXPECT_EQ(v.x, 2);
  EXPECT_EQ(v.y, 3);
}

TEST(MarkupGeometry, Rotation) {
  xamlMatrix_t r = xamlMatrix_t::Identity();
  r.rotate(90);
  // The tolerance is 0: a quarter turn must give exact zeros, which the cosine of a rounded 90
  // degrees in radians would not.
  expectMatrix(r, {0, 1, -1, 0, 0, 0}, 0);
  xamlPoint_t p{1, 2};
  r.transformPoint(p);
  EXPECT_EQ(p.x, -2);
  EXPECT_EQ(p.y, 1);
  xamlMatrix_t tiny = xamlMatrix_t::Identity();
  tiny.rotate(1e-8f);
  // An angle this small counts as no turn and keeps the flag, whereas a full turn of 360 clears it
  // although the coefficients come back to the identity within 1e-6.
  EXPECT_TRUE(tiny.identity);
  xamlMatrix_t full = xamlMatrix_t::Identity();
  full.rotate(360);
  EXPECT_FALSE(full.identity);
  expectMatrix(full, {1, 0, 0, 1, 0, 0}, 1e-6f);
  xamlMatrix_t t = M(1, 0, 0, 1, 5, 0);
  // The rotation is applied after what the matrix already does, so the translation (5, 0) turns
  // with it into (-5, 0).
  t.rotate(180);
  expectMatrix(t, {-1, 0, 0, -1, -5, 0}, 0);
}

TEST(MarkupGeometry, InversionAndDeterminant) {
  const xamlMatrix_t m = M(2, 1, -1, 3, 4, -2);
  xamlMatrix_t inv;
  m.invert(inv);
  xamlMatrix_t prod = m;
  prod.append(inv);
  expectMatrix(prod, {1, 0, 0, 1, 0, 0}, 1e-6f);
  xamlMatrix_t id;
  xamlMatrix_t::Identity().invert(id);
  EXPECT_TRUE(id.identity);
  EXPECT_EQ(xamlMatrix_t::Identity().determinant(), 1);
  // 2 * 3 - 1 * (-1) = 7.
  EXPECT_EQ(m.determinant(), 7);
}

TEST(MarkupGeometry, Decomposition) {
  struct Case {
    xamlMatrix_t m;
    float sx, sy, shear, angle;
  } cases[] = {
      {M(0, 1, -1, 0, 0, 0), 1, 1, 0, 90},
      {M(-1, 0, 0, 1, 0, 0), -1, 1, 0, 0},
      {M(-1, 0, 0, -1, 0, 0), 1, 1, 0, 180},
      {M(0, -2, 2, 0, 0, 0), 2, 2, 0, 270},
      {M(3, 0, 0, 5, 1, 1), 3, 5, 0, 0},
      {xamlMatrix_t::Identity(), 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    float sx, sy, shear, shear2, angle;
    // Two negative diagonal terms are read as a turn by 180 with positive scales, a single one as
    // a mirrored x scale with angle 0. Angles are reported from 0 upward, hence 270 and not -90.
    c.m.decompose(sx, sy, shear, shear2, angle);
    EXPECT_NEAR(sx, c.sx, 1e-6f);
    EXPECT_NEAR(sy, c.sy, 1e-6f);
    EXPECT_EQ(shear, c.shear);
    EXPECT_EQ(shear2, 0);
    EXPECT_EQ(angle, c.angle);
  }
  float sx, sy;
  // The factors are the lengths of the rows: (3, 4) gives 5 and (0, 2) gives 2.
  M(3, 4, 0, 2, 0, 0).scaleFactors(sx, sy);
  EXPECT_FLOAT_EQ(sx, 5);
  EXPECT_FLOAT_EQ(sy, 2);
  M(1, 2, 2, 4, 0, 0).scaleFactors(sx, sy);  // singular: the larger coefficient of each row
  EXPECT_EQ(sx, 2);
  EXPECT_EQ(sy, 4);
}

TEST(MarkupGeometry, TransformRectIsTheCornersBox) {
  xamlRect_t r{0, 0, 10, 20};
  xamlMatrix_t m = xamlMatrix_t::Identity();
  m.rotate(90);
  // The quarter turn maps (x, y) to (-y, x), so the corner (10, 20) lands on (-20, 10) and the
  // edges must be sorted again to keep x0 below x1.
  m.transformRect(r);
  EXPECT_EQ(r.x0, -20);
  EXPECT_EQ(r.y0, 0);
  EXPECT_EQ(r.x1, 0);
  EXPECT_EQ(r.y1, 10);
  xamlMatrix_t c = M(2, 0, 0, 2, 0, 0);
  c.copyFrom(xamlMatrix_t::Identity());
  EXPECT_TRUE(c.identity);
  EXPECT_EQ(c.m11, 2);  // an identity source only sets the flag
}

TEST(MarkupGeometry, Points) {
  xamlPoint_t p{3, 4};
  p.normalize();
  EXPECT_FLOAT_EQ(p.x, 0.6f);
  EXPECT_FLOAT_EQ(p.y, 0.8f);
  xamlPoint_t a{-5, 0};
  a.normalize();
  EXPECT_EQ(a.x, -1);
  EXPECT_EQ(a.y, 0);
  xamlPoint_t z{0, 0};
  // A zero vector has no direction and stays zero instead of becoming a division by zero.
  z.normalize();
  EXPECT_EQ(z.x, 0);
  const float quarter = (xamlPoint_t{1, 0}).angleTo({0, 1});
  EXPECT_NEAR(quarter, 1.5707964f, 1e-6f);
  // The angle runs from 0 up to a full turn: (0, -1) lies at three quarters, not at minus one
  // quarter.
  const float threeQuarters = (xamlPoint_t{1, 0}).angleTo({0, -1});
  EXPECT_NEAR(threeQuarters, 4.712389f, 1e-5f);
  // The difference is about 6e-8, half a float epsilon. The comparison is strict, so a difference
  // of one whole epsilon is already unequal.
  EXPECT_TRUE((xamlPoint_t{0.5f, 1}).equals({0.50000006f, 1}));
  EXPECT_FALSE((xamlPoint_t{1, 1}).equals({1.0000001f, 1}));  // exactly one epsilon apart
  EXPECT_FALSE((xamlPoint_t{1, 1}).equals({1.001f, 1}));
  xamlPoint_t out;
  (xamlPoint_t{0, 0}).intersectLine(1, {0, 2}, {4, 2}, out);  // y = x meets y = 2
  EXPECT_EQ(out.x, 2);
  EXPECT_EQ(out.y, 2);
  (xamlPoint_t{3, 0}).intersectLine(xamlFloatMax, {0, 0}, {6, 6}, out);  // vertical x = 3
  EXPECT_EQ(out.x, 3);
  EXPECT_EQ(out.y, 3);
  qzrPoint_t q;
  qzrPointSetRounded(q, {-0.5f, 2.5f});
  EXPECT_EQ(q.x, 0);
  EXPECT_EQ(q.y, 3);
}

}  // namespace
