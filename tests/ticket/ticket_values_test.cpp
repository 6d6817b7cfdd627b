// Value texts of integer and decimal Values: what is accepted and what is stored.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/comma_locale.h"
#include "tests/ticket/ticket_test_util.h"
#include "ticket/pt_dom.h"

namespace {

struct IntegerCase {
  const char16_t* text;
  bool ok;
  int32_t value;
};

TEST(TicketValues, IntegerTexts) {
  const IntegerCase cases[] = {
      {u"42", true, 42},
      {u"  42  ", true, 42},
      {u"\t\r\n42\n", true, 42},
      {u"0x10", true, 16},
      {u"0X1f", true, 31},
      {u"010", true, 8},
      {u"-0x10", true, -16},
      {u"+7", true, 7},
      {u"-3", true, -3},
      {u"0", true, 0},
      {u"", true, 0},         // empty reads as 0
      {u"   ", true, 0},      // so does white space alone
      {u"12 a", true, 12},    // only the character right after the number counts
      {u"12a", false, 12},
      {u"09", false, 0},      // octal stops at 9
      {u"0x", false, 0},      // "0" then an x
      {u"0xg", false, 0},
      {u"abc", false, 0},
      {u"1.5", false, 1},
      {u"2147483646", true, 2147483646},
      {u"2147483647", false, 2147483647},  // the maximum is refused
      {u"2147483648", false, 2147483647},  // overflow clips to it and is refused with it
      {u"99999999999999999999", false, 2147483647},
      {u"-2147483648", true, INT32_MIN},
      {u"-2147483649", true, INT32_MIN},  // clipped below, not refused
      {u"0x7fffffff", false, 2147483647},
      {u"0x80000000", false, 2147483647},
      // 31 units are read (leading zeros make these octal): the 32nd is never looked at.
      {u"0000000000000000000000000000012x", true, 10},
      {u"00000000000000000000000000000012x", true, 1},
      {u"   0000000000000000000000000000012x", true, 10},  // leading white space does not count
  };
  for (const IntegerCase& c : cases) {
    int32_t v = -999;
    const std::u16string t(c.text);
    const bool ok = ptParseInteger(t.data(), static_cast<uint32_t>(t.size()), v);
    EXPECT_EQ(ok, c.ok) << std::string(t.begin(), t.end());
    EXPECT_EQ(v, c.value) << std::string(t.begin(), t.end());
  }
}

struct DecimalCase {
  const char16_t* text;
  bool ok;
  float value;
};

TEST(TicketValues, DecimalTexts) {
  const DecimalCase cases[] = {
      {u"1.5", true, 1.5f},
      {u"  -0.25 ", true, -0.25f},
      {u".5", true, 0.5f},
      {u"5.", true, 5.0f},
      {u"1e3", true, 1000.0f},
      {u"1E-2", true, 0.01f},
      {u"+2.5e+1", true, 25.0f},
      {u"", true, 0.0f},
      {u"1e", false, 1.0f},       // the exponent needs digits: the number ends before the e
      {u"1.5x", false, 1.5f},
      {u"1.5 x", true, 1.5f},
      {u".", false, 0.0f},
      {u"abc", false, 0.0f},
      {u"inf", false, 0.0f},      // only digits make a number
      {u"0x10", false, 0.0f},
      {u"1e-400", true, 0.0f},    // underflow is not an error
      {u"3.4028235e38", true, 3.4028235e38f},
  };
  for (const DecimalCase& c : cases) {
    float v = -999.0f;
    const std::u16string t(c.text);
    const bool ok = ptParseDecimal(t.data(), static_cast<uint32_t>(t.size()), v);
    EXPECT_EQ(ok, c.ok) << std::string(t.begin(), t.end());
    EXPECT_FLOAT_EQ(v, c.value) << std::string(t.begin(), t.end());
  }
}

// A host in a comma-decimal locale reads and writes ticket decimals exactly as one in the C locale.
TEST(TicketValues, DecimalsEqualUnderCAndCommaLocales) {
  const std::string body =
      "<psf:ParameterInit name=\"psk:JobScale\"><psf:Value xsi:type=\"xsd:decimal\">1.25</psf:Value>"
      "</psf:ParameterInit><psf:ParameterInit name=\"psk:JobTiny\"><psf:Value xsi:type=\"xsd:decimal\">-2.5e-3"
      "</psf:Value></psf:ParameterInit>";
  auto writeOnce = [&] {
    tickettest::Job job;
    ptTicket* t = job.ticket(tickettest::markup(body));
    EXPECT_TRUE(t->digest()) << job.messages();
    return tickettest::written(*t);
  };
  const std::string plain = writeOnce();
  EXPECT_NE(plain.find(">1.250000<"), std::string::npos) << plain;
  EXPECT_NE(plain.find(">-0.002500<"), std::string::npos) << plain;
  CommaLocale comma;
  if (!comma.active) GTEST_SKIP() << "no comma-decimal locale on this host";
  EXPECT_EQ(writeOnce(), plain);
  float v = 0;
  const std::u16string t = u"0.75";
  EXPECT_TRUE(ptParseDecimal(t.data(), static_cast<uint32_t>(t.size()), v));
  EXPECT_EQ(v, 0.75f);
}

TEST(TicketValues, DecimalOverflow) {
  struct {
    const char16_t* text;
    bool ok;
    float value;
  } cases[] = {
      {u"1e999", false, HUGE_VALF},    // infinity in double: refused, stored as infinity
      {u"-1e999", false, -HUGE_VALF},
      {u"1e39", false, HUGE_VALF},     // beyond the float: refused too (it could not be written back)
      {u"3.4028235e38", true, 3.4028235e38f},
      {u"3.4028235677e38", true, 3.4028235e38f},  // rounds down to the largest float
      {u"3.4028235678e38", false, HUGE_VALF},     // rounds up to infinity
  };
  for (const auto& c : cases) {
    float v = 0;
    const std::u16string t(c.text);
    EXPECT_EQ(ptParseDecimal(t.data(), static_cast<uint32_t>(t.size()), v), c.ok);
    EXPECT_EQ(v, c.value);
  }
}

TEST(TicketValues, StringTexts) {
  const struct {
    std::u16string text;
    const char* stored;
  } cases[] = {
      {u" \t\r\n\v\fword\f\v\n\r\t ", "word"},
      {u"two  words", "two  words"},
      {u"   ", ""},
      {u"", ""},
      {std::u16string(u"ab \0 cd", 7), "ab"},  // a terminated string ends at its NUL
      {u"\u00a0nbsp\u00a0", "\xc2\xa0nbsp\xc2\xa0"},  // only the six ASCII spaces are trimmed
  };
  for (const auto& c : cases) {
    ptValueString v(u"earlier");
    ASSERT_TRUE(v.addData(c.text.data(), static_cast<uint32_t>(c.text.size()), nullptr));
    std::string got;
    for (const char16_t* p = v.text; *p; ++p) {
      if (*p < 0x80) {
        got += static_cast<char>(*p);
      } else {
        got += static_cast<char>(0xC0 | (*p >> 6));
        got += static_cast<char>(0x80 | (*p & 0x3F));
      }
    }
    EXPECT_EQ(got, c.stored);
  }
}

TEST(TicketValues, Equality) {
  ptValueDecimal a(0.5f), b(0.5f + 5.0e-8f), c(0.5f + 2.0e-7f);  // 1 and 3 units apart
  ptValueInteger i(1);
  EXPECT_TRUE(a.valueEquals(b));
  EXPECT_FALSE(a.valueEquals(c));
  EXPECT_FALSE(a.valueEquals(i));
  ptValueString s1(u"x"), s2(u"x"), s3(u"y"), empty;
  EXPECT_TRUE(s1.valueEquals(s2));
  EXPECT_FALSE(s1.valueEquals(s3));
  EXPECT_FALSE(empty.valueEquals(s1));
}

}  // namespace
