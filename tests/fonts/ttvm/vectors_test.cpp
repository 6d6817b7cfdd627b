// Square roots and unit vectors against long-double arithmetic, plus the worked values.
#include <cmath>
#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "fonts/ttvm/vectors.h"

namespace {

// Checks the fixed-point square root and the two vector normalisers against hand-worked values and
// against long-double results over many inputs. The reference root treats v as a fraction of 2^30:
// the root of v / 2^30, scaled back by 2^30, equals the root of v * 2^30, which is then rounded to
// nearest. The random generators have fixed seeds, so a failing input turns up again on the next
// run.
int64_t nearestRoot(int32_t v) {
  return std::llroundl(std::sqrt(static_cast<long double>(v) * 1073741824.0L));
}

TEST(TtVectors, FracSqrtWorkedValues) {
  EXPECT_EQ(pelmFracSqrt(0), 0);
  // Negative input has no root and yields this one fixed value, whatever its size.
  EXPECT_EQ(pelmFracSqrt(-1), static_cast<int32_t>(0x80000001u));
  EXPECT_EQ(pelmFracSqrt(INT32_MIN), static_cast<int32_t>(0x80000001u));
  EXPECT_EQ(pelmFracSqrt(0x40000000), 0x40000000);  // 1.0
  EXPECT_EQ(pelmFracSqrt(0x10000000), 0x20000000);  // 0.25
  // The largest input is just under 2.0, so the result is the square root of 2, about 1.41421,
  // times 2^30.
  EXPECT_EQ(pelmFracSqrt(0x7FFFFFFF), 0x5A82799A);
  EXPECT_EQ(pelmFracSqrt(1), 32768);  // sqrt(2^30) exactly
}

TEST(TtVectors, FracSqrtRoundsToNearest) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> any(1, 0x7FFFFFFF);
  for (int i = 0; i < 20000; ++i) {
    // Covers 1 to 2000 one by one, then samples the whole positive range.
    const int32_t v = i < 2000 ? i + 1 : any(rng);
    ASSERT_EQ(pelmFracSqrt(v), nearestRoot(v)) << v;
  }
  // Perfect squares and their neighbours, where a root taken in floating point lands on or next to an
  // integer.
  for (int64_t j = 1; j * j <= 0x7FFFFFFF; j += (j < 2000 ? 1 : 37)) {
    // The root of j * j is exactly j * 32768. Near the top of the range a step of 1 in v moves the
    // root by only about 0.35, so the neighbours must round back to that same integer.
    for (int64_t d = -1; d <= 1; ++d) {
      const int64_t v = j * j + d;
      // With j at 1 and d at -1 the value is 0, which the worked values cover.
      if (v < 1 || v > 0x7FFFFFFF) continue;
      ASSERT_EQ(pelmFracSqrt(static_cast<int32_t>(v)), nearestRoot(static_cast<int32_t>(v))) << v;
    }
  }
}

TEST(TtVectors, UnitVectorWorkedValues) {
  // Results are in units of 1/16384, so 0x4000 is 1.0. For 3, 4 the length is 5, and 0.6 * 16384 =
  // 9830.4 rounds to 0x2666. A zero vector gives the x axis.
  struct Case {
    int32_t dx, dy;
    int16_t x, y;
  } const cases[] = {
      {0, 0, 0x4000, 0},       {1, 0, 0x4000, 0},          {0, 1, 0, 0x4000},
      {-64, 0, -0x4000, 0},    {0, -5, 0, -0x4000},         {3, 4, 0x2666, 0x3333},
      {-300, 400, -0x2666, 0x3333}, {64, 64, 0x2D41, 0x2D41}, {INT32_MIN, 0, -0x4000, 0},
      {INT32_MAX, INT32_MAX, 0x2D41, 0x2D41}, {INT32_MIN, INT32_MIN, -0x2D41, -0x2D41},
  };
  for (const Case& c : cases) {
    const pelmTtVector v = pelmTtUnitVector(c.dx, c.dy);
    EXPECT_EQ(v.x, c.x) << c.dx << "," << c.dy;
    EXPECT_EQ(v.y, c.y) << c.dx << "," << c.dy;
  }
}

TEST(TtVectors, UnitVectorMatchesExactDirection) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int32_t> small(-2000, 2000);
  for (int i = 0; i < 20000; ++i) {
    // Odd rounds draw from the full 32-bit range, even rounds from short vectors such as glyph
    // outlines have.
    const int32_t dx = i % 2 ? any(rng) : small(rng), dy = i % 2 ? any(rng) : small(rng);
    if (dx == 0 && dy == 0) continue;
    const long double len = std::hypot(static_cast<long double>(dx), static_cast<long double>(dy));
    const pelmTtVector v = pelmTtUnitVector(dx, dy);
    // Allows an error of one unit, 1/16384, in each component.
    ASSERT_LE(std::fabs(v.x - dx / len * 16384.0L), 1.0L) << dx << "," << dy;
    ASSERT_LE(std::fabs(v.y - dy / len * 16384.0L), 1.0L) << dx << "," << dy;
  }
}

TEST(TtVectors, NormalizeVector) {
  struct Case {
    int32_t x, y, wantX, wantY;
  } const cases[] = {
      {0x10000, 0, 0x10000, 0},        // already unit
      {0x30000, 0x40000, 0x9999, 0xCCCC},  // 3-4-5 (the length is truncated first: 0.6, 0.8 rounded)
      {0, -0x70000, 0, -0x10000},
      {0, 0, 0, 0},                    // no direction: left alone
      {1, 0, 1, 0},                    // too short for a 16.16 length: left alone
  };
  for (const Case& c : cases) {
    pelmFixVector v{c.x, c.y};
    pelmNormalizeVector(&v);
    // The tolerance of 1 accepts either neighbour of a fraction: 0.6 * 65536 is 39321.6, between
    // 0x9999 and 0x999A.
    EXPECT_NEAR(v.x, c.wantX, 1) << c.x << "," << c.y;
    EXPECT_NEAR(v.y, c.wantY, 1) << c.x << "," << c.y;
  }
  std::mt19937 rng(3);
  std::uniform_int_distribution<int32_t> any(-0x7FFFFFFF, 0x7FFFFFFF);
  for (int i = 0; i < 5000; ++i) {
    pelmFixVector v{any(rng), any(rng)};
    const long double len = std::hypot(static_cast<long double>(v.x), static_cast<long double>(v.y));
    // Computed before the call, because pelmNormalizeVector overwrites v in place.
    const long double ex = v.x / len * 65536.0L, ey = v.y / len * 65536.0L;
    pelmNormalizeVector(&v);
    // The 16.16 steps lose a few units; the direction and the unit length hold to about 1/4096.
    ASSERT_LE(std::fabs(v.x - ex), 16.0L);
    ASSERT_LE(std::fabs(v.y - ey), 16.0L);
  }
}

}  // namespace
