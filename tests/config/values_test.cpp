// The attribute-value grammar of both configuration formats.
#include <gtest/gtest.h>

#include <cmath>

#include "config/cfg_values.h"
#include "tests/support/comma_locale.h"

namespace {

TEST(Values, UnsignedStrictAndLoose) {
  struct Case {
    const char16_t* text;
    bool strict;     // accepted by the strict form
    uint32_t value;  // raw value (and the loose result)
  };
  const Case cases[] = {
      {u"65536", true, 65536},
      {u"  42", true, 42},
      {u"+7", true, 7},
      {u"0x1F", true, 31},
      {u"0X1f", true, 31},
      {u"010", true, 8},  // leading 0: octal
      {u"08", false, 0},  // octal stops at 8
      {u"0x", false, 0},  // no hexadecimal digit: the 0 alone is read
      {u"-2", true, 0xFFFFFFFEu},
      {u"-1", false, 0xFFFFFFFFu},
      {u"4294967295", false, 0xFFFFFFFFu},
      {u"4294967294", true, 0xFFFFFFFEu},
      {u"99999999999999999999999", false, 0xFFFFFFFFu},  // overflow gives all ones
      {u"12abc", false, 12},
      {u"12 ", false, 12},
      {u"", false, 0},
      {u"-", false, 0},
      {u"abc", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t raw = 123;
    EXPECT_EQ(cfgParseUnsigned(c.text, raw), c.strict) << (const char*)c.text;
    EXPECT_EQ(raw, c.value);
    EXPECT_EQ(cfgParseUnsignedLoose(c.text), c.value);
  }
  uint32_t raw = 5;
  EXPECT_FALSE(cfgParseUnsigned(nullptr, raw));
  EXPECT_EQ(raw, 0u);  // a missing value sets the target to 0
  EXPECT_EQ(cfgParseUnsignedLoose(nullptr), 0u);
}

TEST(Values, Signed) {
  struct Case {
    const char16_t* text;
    bool refuseMinusOne;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {
      {u"-90", true, true, -90},     {u"90", true, true, 90},
      {u"-1", true, false, -1},      {u"-1", false, true, -1},
      {u"0x10", true, true, 16},     {u"2147483647", false, true, 2147483647},
      {u"-2147483648", false, true, -2147483647 - 1},
      {u"2147483648", false, false, 2147483647},  // does not fit: clamped and refused
      {u"-2147483649", false, false, -2147483647 - 1},
      {u"5x", false, false, 5},      {u"", false, false, 0},
  };
  for (const Case& c : cases) {
    int32_t raw = 77;
    EXPECT_EQ(cfgParseSigned(c.text, raw, c.refuseMinusOne), c.ok);
    EXPECT_EQ(raw, c.value);
  }
}

TEST(Values, Decimal) {
  EXPECT_EQ(cfgParseDecimal(u"123abc"), 123);
  EXPECT_EQ(cfgParseDecimal(u" -5"), -5);
  EXPECT_EQ(cfgParseDecimal(u"0x10"), 0);  // decimal only
  EXPECT_EQ(cfgParseDecimal(u"010"), 10);
  EXPECT_EQ(cfgParseDecimal(u"x"), 0);
  EXPECT_EQ(cfgParseDecimal(u"99999999999"), 2147483647);
  EXPECT_EQ(cfgParseDecimal(nullptr), 0);
}

TEST(Values, Real) {
  struct Case {
    const char16_t* text;
    bool ok;
    float value;
  };
  const Case cases[] = {
      {u"1.28", true, 1.28f}, {u"-2", true, -2.0f},   {u"+.5", true, 0.5f},  {u"3.", true, 3.0f},
      {u"1e3", true, 1000.f}, {u"2.5E-1", true, 0.25f}, {u" 7", true, 7.0f},
      {u"1e", false, 0.0f},   // an exponent without digits leaves text after the number
      {u"7 ", false, 0.0f},   {u"1e400", false, 0.0f}, {u"1e39", false, 0.0f},  // beyond a float
      {u"inf", false, 0.0f},  {u"nan", false, 0.0f},   {u"0x10", false, 0.0f},
      {u".", false, 0.0f},    {u"", false, 0.0f},      {u"-", false, 0.0f},
  };
  for (const Case& c : cases) {
    float v = 99.0f;
    EXPECT_EQ(cfgParseReal(c.text, v), c.ok);
    EXPECT_FLOAT_EQ(v, c.value);
  }
  float v = 1.0f;
  EXPECT_FALSE(cfgParseReal(nullptr, v));
  EXPECT_EQ(v, 0.0f);
}

// Configuration reals read the same in a comma-decimal locale as in the C locale.
TEST(Values, RealUnderACommaLocale) {
  CommaLocale comma;
  if (!comma.active) GTEST_SKIP() << "no comma-decimal locale on this host";
  const struct {
    const char16_t* text;
    bool ok;
    float value;
  } cases[] = {{u"1.28", true, 1.28f}, {u"2.5E-1", true, 0.25f}, {u"+.5", true, 0.5f}, {u"1,5", false, 0.0f}};
  for (const auto& c : cases) {
    float v = 99.0f;
    EXPECT_EQ(cfgParseReal(c.text, v), c.ok);
    EXPECT_FLOAT_EQ(v, c.value);
  }
}

TEST(Values, Words) {
  const char16_t* const words[] = {u"NearestNeighbor", u"Bilinear", u"Bicubic"};
  EXPECT_EQ(cfgParseWord(u"Bilinear", words, 3), 1);
  EXPECT_EQ(cfgParseWord(u"bilinear", words, 3), -1);
  EXPECT_EQ(cfgParseWord(u"Bicubic ", words, 3), -1);
  EXPECT_EQ(cfgParseWord(nullptr, words, 3), -1);
  EXPECT_TRUE(cfgEquals(u"true", u"true"));
  EXPECT_FALSE(cfgEquals(u"True", u"true"));
  EXPECT_FALSE(cfgEquals(u"tru", u"true"));
}

TEST(Values, ImageLists) {
  struct Case {
    const char16_t* text;
    bool ok;
    int32_t row[5];
  };
  const Case cases[] = {
      {u"J, P", true, {3, 2, 4, 4, 4}},
      {u"w,t,p,j,n", true, {0, 1, 2, 3, 4}},
      {u"Jpeg,Png", true, {3, 2, 4, 4, 4}},  // text after a letter is passed over up to the comma
      {u"J,P,W,T,N,X", true, {3, 2, 0, 1, 4}},  // past the fifth: ignored
      {u" ,J", true, {3, 4, 4, 4, 4}},
      {u"", true, {4, 4, 4, 4, 4}},
      {u"P,X", false, {2, 4, 4, 4, 4}},
      {u"X", false, {4, 4, 4, 4, 4}},
  };
  for (const Case& c : cases) {
    int32_t row[5] = {4, 4, 4, 4, 4};
    EXPECT_EQ(cfgParseImageList(c.text, row), c.ok);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(row[i], c.row[i]) << i;
  }
}

TEST(Values, MediaNames) {
  struct Case {
    const char16_t* text;
    bool ok;
    float width, height;
  };
  const Case cases[] = {
      {u"na_letter_8.5x11in", true, 2159, 2794},
      {u"iso_a4_210x297mm", true, 2100, 2970},
      {u"custom", true, 0, 0},
      {u"na_legal_8.5x14in", true, 2159, 3556},
      {u"iso_a4_210x297cm", false, 0, 0},
      {u"a4_210x297mm", false, 0, 0},
      {u"iso_a4_210x", false, 0, 0},
      {u"iso_a4_", false, 0, 0},
      {u"iso_a4_210", false, 0, 0},
      {u"iso_a4_1e300x1mm", false, 0, 0},
  };
  for (const Case& c : cases) {
    float w = -1, h = -1;
    EXPECT_EQ(cfgParseMediaName(c.text, w, h), c.ok);
    if (c.ok) {
      EXPECT_NEAR(w, c.width, 0.01);
      EXPECT_NEAR(h, c.height, 0.01);
    }
  }
}

TEST(Values, HardwareMargins) {
  float m[4] = {};
  ASSERT_TRUE(cfgParseHardwareMargins(u"margins-4.2-3-5-6mm", m));
  EXPECT_FLOAT_EQ(m[0], 42);  // left
  EXPECT_FLOAT_EQ(m[1], 50);  // top
  EXPECT_FLOAT_EQ(m[2], 30);  // right
  EXPECT_FLOAT_EQ(m[3], 60);  // bottom
  ASSERT_TRUE(cfgParseHardwareMargins(u"hw-0.25-0.25-0.5-0.5in", m));
  EXPECT_FLOAT_EQ(m[0], 63.5f);
  EXPECT_FLOAT_EQ(m[1], 127);
  const char16_t* bad[] = {u"hw-1-2-3mm", u"hw-1-2-3-4pt", u"hw1234mm", u"hw-1-2-3-4", u"", u"hw-1-2--3-4mm"};
  for (const char16_t* b : bad) EXPECT_FALSE(cfgParseHardwareMargins(b, m));
}

TEST(Values, ResolutionIds) {
  struct Case {
    const char16_t* text;
    int32_t x, y;
  };
  const Case cases[] = {
      {u"resolution_600x600dpi", 600, 600},
      {u"resolution_1200x600dpi", 1200, 600},
      {u"resolution_300", 300, -5},    // nothing after the number
      {u"resolution_", -5, -5},        // not longer than 11 units
      {u"resolution_-1x300", -5, -5},  // -1 stops
      {u"resolution_300x-1", 300, -5},
  };
  for (const Case& c : cases) {
    int32_t x = -5, y = -5;
    cfgParseResolutionId(c.text, x, y);
    EXPECT_EQ(x, c.x) << (int)c.x;
    EXPECT_EQ(y, c.y);
  }
}

}  // namespace
