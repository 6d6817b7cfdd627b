// The products against numpy's evaluation of their formulas and against the rounded quotient.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "raster/composite/composite_math.h"

namespace {

TEST(CompositeArith, EqualsNumpyOverEveryPairTripleAndA16BitSample) {
  // The expected values are written by a Python script into the build directory, so the test needs
  // python3 at run time and stops if the script fails.
  const std::string out = std::string(TOVREL_BINARY_DIR) + "/composite_arith_oracle.bin";
  const std::string cmd = "/usr/bin/python3 " + std::string(TOVREL_SOURCE_DIR) +
                          "/tests/raster/composite/arith_oracle.py " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(out, std::ios::binary);
  // The extra parentheses round the first argument keep this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove(out.c_str());
  // Layout: one byte for each of 65536 pairs, one for each of 16777216 triples, a 4-byte count,
  // then the 16-bit samples.
  ASSERT_GT(bytes.size(), size_t(65536 + 16777216 + 4));
  // A read position shared by all the loops below; their nesting must follow the order in which
  // the script wrote the values.
  size_t at = 0;
  int below = 0;
  for (uint32_t x = 0; x < 256; ++x)
    for (uint32_t y = 0; y < 256; ++y) {
      const uint32_t p = mul255(x, y);
      ASSERT_EQ(p, bytes[at++]) << x << " " << y;
      const uint32_t q = (x * y * 2 + 255) / 510;  // rounded quotient
      ASSERT_LE(p > q ? p - q : q - p, 1u);
      if (p < q) ++below;
    }
  // The product is not the exactly rounded quotient: 24 of the pairs come out one lower, and the
  // number is pinned.
  EXPECT_EQ(below, 24);
  for (uint32_t x = 0; x < 256; ++x)
    for (uint32_t y = 0; y < 256; ++y)
      for (uint32_t z = 0; z < 256; ++z) ASSERT_EQ(mul65025(x, y, z), bytes[at++]) << x << " " << y << " " << z;
  int32_t n = 0;
  std::memcpy(&n, bytes.data() + at, 4);
  at += 4;
  ASSERT_EQ(bytes.size(), at + size_t(n) * 12);
  // A sample is three 32-bit integers: two factors and the expected product. The signed variant
  // has no stored result and is held to within 1 of the rounded quotient.
  for (int32_t i = 0; i < n; ++i, at += 12) {
    int32_t t[3];
    std::memcpy(t, bytes.data() + at, 12);
    ASSERT_EQ(mul65535(uint32_t(t[0]), uint32_t(t[1])), uint32_t(t[2])) << t[0] << " " << t[1];
    const int32_t v = mul65535s(t[0], uint32_t(t[1]));
    const double exact = std::floor(double(t[0]) * t[1] / 65535 + 0.5);
    ASSERT_LE(std::fabs(v - exact), 1.0) << t[0] << " " << t[1];
  }
}

TEST(CompositeArith, FullAndZeroFactorsAreExact) {
  // A full factor must leave a value unchanged and a zero factor must clear it, with no rounding
  // error at either end.
  for (uint32_t x = 0; x < 256; ++x) {
    EXPECT_EQ(mul255(x, 255), x);
    EXPECT_EQ(mul255(x, 0), 0u);
    EXPECT_EQ(mul65025(x, 255, 0), 0u);
  }
  for (uint32_t x = 0; x < 65536; ++x) {
    ASSERT_EQ(mul65535(x, 65535), x);
    ASSERT_EQ(mul65535(x, 0), 0u);
  }
  EXPECT_EQ(mul65025(255, 255, 255), 255u);
}

}  // namespace
