// The engine's fixed-point operations against an exact-rational reference (python's fractions), the
// worked values, and FreeType's 16.16 multiply and divide, which follow the same rounding.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fonts/engine/engine.h"
#include "fonts/engine/fixed.h"
#include "tests/support/peers.h"
#include "tests/support/run.h"

namespace {

// Compares the fixed-point helpers with literal results, with records streamed from a reference
// script, with one another and with FreeType. The helpers are called directly; the checked
// division also needs a context, which pelmInit must prepare first and which keeps its error code
// between calls. Random inputs drawn here come from constant seeds, so a failure can be repeated.
// The larger loops count what they compared, so a test that skipped most of its cases fails
// instead of passing quietly.
struct Worked {
  const char* what;
  int64_t got, want;
};

TEST(EngineFixed, WorkedValues) {
  // The last argument of mul and div is the number of fraction bits: 0x18000 is 1.5 at 16 bits, so
  // times 3 it gives 4.5 and then 5, while 3/2 at 4 bits is 3 * 16 / 2 = 24. Saturation is
  // symmetric, so the low limit is -0x7FFFFFFF and not INT32_MIN. Zero over zero differs by
  // operation: div gives the negative limit, muldiv gives 0.
  const Worked cases[] = {
      {"mul 1*1", pelmFixMul(0x10000, 0x10000, 16), 0x10000},
      {"mul 4.5 rounds up", pelmFixMul(0x18000, 3, 16), 5},
      {"mul -4.5 rounds down", pelmFixMul(-0x18000, 3, 16), -5},
      {"mul saturates", pelmFixMul(0x7FFFFFFF, 0x7FFFFFFF, 16), 0x7FFFFFFF},
      {"mul saturates negative", pelmFixMul(0x7FFFFFFF, -0x7FFFFFFF, 16), -0x7FFFFFFF},
      {"mul most negative", pelmFixMul(INT32_MIN, INT32_MIN, 1), 0x7FFFFFFF},
      {"div 1/0", pelmFixDiv(1, 0, 16), 0x7FFFFFFF},
      {"div 0/0", pelmFixDiv(0, 0, 16), -0x7FFFFFFF},
      {"div -1/0", pelmFixDiv(-1, 0, 16), -0x7FFFFFFF},
      {"div 0/5", pelmFixDiv(0, 5, 16), 0},
      {"div 3/2 with 4 bits", pelmFixDiv(3, 2, 4), 24},
      {"muldiv 7.5 rounds up", pelmFixMulDiv(3, 5, 2), 8},
      {"muldiv -7.5", pelmFixMulDiv(-3, 5, 2), -8},
      {"muldiv by 0", pelmFixMulDiv(3, 5, 0), 0x7FFFFFFF},
      {"muldiv -x by 0", pelmFixMulDiv(-3, 5, 0), -0x7FFFFFFF},
      {"muldiv 0 by 0", pelmFixMulDiv(0, 5, 0), 0},
      {"round16 2.5", pelmRound16(2.5), 3},
      {"round16 -2.5", pelmRound16(-2.5), -3},
      {"round16 40000", pelmRound16(40000.0), 32767},
      {"round16 -40000", pelmRound16(-40000.0), -32767},
      {"round16 just below a half", pelmRound16(0.49999999999999994), 0},
      {"round16 NaN", pelmRound16(std::nan("")), 0},
      {"round32 -3e9", pelmRound32(-3e9), -2147483647},
      {"round32 3e9", pelmRound32(3e9), 2147483647},
  };
  for (const Worked& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(pelmFixedToFloat(0x18000, 16), 1.5);
  // A negative bit count scales up: 3 * 2^2 = 12.
  EXPECT_EQ(pelmFixedToFloat(3, -2), 12.0);
  EXPECT_EQ(pelmFixedToFloat(-7, 0), -7.0);
}

TEST(EngineFixed, SafeDivisionLatches) {
  static pelmContext ctx;
  pelmInit(&ctx);
  EXPECT_EQ(pelmSafeDiv(&ctx, 3.0, 2.0), 1.5);
  EXPECT_EQ(ctx.errorLatch, 0);
  EXPECT_EQ(pelmSafeDiv(&ctx, 3.0, 0.0), 0.0);
  EXPECT_EQ(ctx.errorLatch, 9005);
  // A later good division leaves the latch for the transform set-up to report.
  EXPECT_EQ(pelmSafeDiv(&ctx, 1.0, 4.0), 0.25);
  EXPECT_EQ(ctx.errorLatch, 9005);
}

#pragma pack(push, 1)
// Must match the script's binary output byte for byte: 1 + 3 + 12 + 16 + 8 = 40 bytes, with the
// padding putting `a` at offset 4.
struct RefCase {
  uint8_t op;
  uint8_t pad[3];
  int32_t a, b, c;
  double x, y;
  int64_t expected;
};
#pragma pack(pop)
static_assert(sizeof(RefCase) == 40);

// Lets a double travel in the integer `expected` field and makes the comparison exact to the bit,
// so 0.0 and -0.0 count as different.
int64_t bitsOf(double d) {
  int64_t v;
  std::memcpy(&v, &d, 8);
  return v;
}

TEST(EngineFixed, AgreesWithExactRationals) {
  const std::string script = tsupport::sourceDir() + "/tests/fonts/engine/fixed_ref.py";
  int status = 0;
  const std::string out = tsupport::run(tsupport::python() + " " + tsupport::quote(script) + " 1000000", &status);
  ASSERT_EQ(status, 0);
  // A remainder means a cut or altered stream, whose records could not be trusted to line up.
  ASSERT_EQ(out.size() % sizeof(RefCase), 0u);
  const size_t n = out.size() / sizeof(RefCase);
  ASSERT_GE(n, 1000000u);
  static pelmContext ctx;
  pelmInit(&ctx);
  size_t mismatches = 0, perOp[7] = {};
  for (size_t i = 0; i < n; ++i) {
    RefCase c;
    std::memcpy(&c, out.data() + i * sizeof c, sizeof c);
    int64_t got = 0;
    switch (c.op) {
      case 0: got = pelmFixMul(c.a, c.b, c.c); break;
      case 1: got = pelmFixDiv(c.a, c.b, c.c); break;
      case 2: got = pelmFixMulDiv(c.a, c.b, c.c); break;
      case 3: got = bitsOf(pelmFixedToFloat(c.a, static_cast<int16_t>(c.c))); break;
      case 4: got = pelmRound16(c.x); break;
      case 5: got = pelmRound32(c.x); break;
      case 6: got = bitsOf(pelmSafeDiv(&ctx, c.x, c.y)); break;
      // FAIL leaves the test here, so an unknown op never reaches the perOp index below.
      default: FAIL() << "op " << int{c.op};
    }
    ++perOp[c.op];
    // Every mismatch is counted, but only the first 20 are printed.
    if (got != c.expected && ++mismatches <= 20)
      ADD_FAILURE() << "op " << int{c.op} << " a=" << c.a << " b=" << c.b << " c=" << c.c << " x=" << c.x
                    << " y=" << c.y << ": " << got << " want " << c.expected;
  }
  EXPECT_EQ(mismatches, 0u);
  for (size_t k : perOp) EXPECT_GT(k, 10000u);
}

// One multiplier and divisor over many values, the fraction reduced once: pelmFixMulDiv's own results
// for divisors sharing factors with the multiplier (the engine's font units per em over 16.16 sizes),
// signs, zeros, boundaries and quotients that saturate.
TEST(EngineFixed, MulDivOverManyValuesIsMulDiv) {
  std::mt19937 rng(41);
  const int32_t edges[] = {0, 1, -1, 2, -2, 0x7FFF, -0x8000, 0x10000, -0x10000, 0x7FFFFFFF, -0x7FFFFFFF, INT32_MIN};
  // The first pair is 2^21 over 2^19, which reduces to 4/1; {-6, 4} reduces to -3/2, and {3, 0}
  // covers a zero divisor.
  std::vector<std::pair<int32_t, int32_t>> fractions = {{2048 * 1024, 8 << 16}, {2048 * 1024, 72 << 16}, {1000 * 1024, 12 << 16},
                                                        {2048 * 1024, 806093}, {3, 0}, {0, 5}, {-6, 4}, {6, -4}};
  for (int32_t b : edges)
    for (int32_t c : edges) fractions.emplace_back(b, c);
  for (int i = 0; i < 200; ++i) fractions.emplace_back(static_cast<int32_t>(rng()), static_cast<int32_t>(rng() >> (rng() % 31)));
  int compared = 0;
  for (const auto& [b, c] : fractions) {
    const pelmFixMulDivBy by = pelmFixMulDivPrepare(b, c);
    std::vector<int32_t> values(std::begin(edges), std::end(edges));
    // The shift is applied after the cast to signed, so negative values stay negative while their
    // size varies.
    for (int i = 0; i < 300; ++i) values.push_back(static_cast<int32_t>(rng()) >> (rng() % 32));
    for (int32_t a : values) {
      ASSERT_EQ(pelmFixMulDivApply(by, a), pelmFixMulDiv(a, b, c)) << a << " * " << b << " / " << c;
      ++compared;
    }
  }
  // 8 + 144 + 200 fractions times 312 values give 109824 comparisons when nothing is cut short.
  EXPECT_GT(compared, 50000);
}

// FreeType's FT_MulFix, FT_DivFix and FT_MulDiv round half away from zero as ours do; they do not
// saturate, so only results inside 32 bits are compared.
TEST(EngineFixed, AgreesWithFreeType) {
  std::mt19937 rng(37);
  // Draws the width first, so small magnitudes turn up as often as large ones. With 1 bit the
  // result is -1 or 0; with 31 bits it runs from -2^30 to 2^30 - 1.
  auto pick = [&]() -> int32_t {
    const int bits = static_cast<int>(rng() % 31) + 1;
    const int64_t v = static_cast<int64_t>(rng() % (uint64_t{1} << bits)) - (int64_t{1} << (bits - 1));
    return static_cast<int32_t>(v);
  };
  auto fits = [](long double v) { return std::fabs(v) < 2147483647.0L; };
  int compared = 0;
  for (int i = 0; i < 200000; ++i) {
    const int32_t a = pick(), b = pick(), c = pick();
    if (fits(static_cast<long double>(a) * b / 65536.0L)) {
      ASSERT_EQ(pelmFixMul(a, b, 16), FT_MulFix(a, b)) << a << " " << b;
      ++compared;
    }
    if (b != 0 && fits(static_cast<long double>(a) * 65536.0L / b)) {
      ASSERT_EQ(pelmFixDiv(a, b, 16), FT_DivFix(a, b)) << a << " " << b;
      ++compared;
    }
    if (c != 0 && fits(static_cast<long double>(a) * b / c)) {
      ASSERT_EQ(pelmFixMulDiv(a, b, c), FT_MulDiv(a, b, c)) << a << " " << b << " " << c;
      ++compared;
    }
  }
  EXPECT_GT(compared, 300000);
}

}  // namespace
