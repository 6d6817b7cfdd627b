// The keyed hash of names from input, the locale-free number conversions and the table of log
// facilities and codes.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "foundation/core/error_log.h"
#include "foundation/core/keyed_hash.h"
#include "foundation/core/log_codes.h"
#include "foundation/core/numbers.h"
#include "foundation/core/strings.h"
#include "tests/support/comma_locale.h"

namespace {

// Names that compare equal hash equal (case folded as cmnWcsICmp folds); others spread.
TEST(KeyedHash, FoldsAsTheNamesCompare) {
  const std::u16string pairs[][2] = {
      {u"/Documents/1/Pages/1.fpage", u"/DOCUMENTS/1/pages/1.FPAGE"},
      {u"", u""},
  };
  for (const auto& p : pairs) {
    ASSERT_EQ(cmnWcsICmp(p[0].c_str(), p[1].c_str()), 0);
    EXPECT_EQ(cmnKeyedHashW(p[0], true), cmnKeyedHashW(p[1], true));
    EXPECT_EQ(cmnKeyedHashA("Content/A.XML", true), cmnKeyedHashA("content/a.xml", true));
  }
  // Every unit hashes as the unit it folds to.
  for (uint32_t c = 1; c < 0x10000; ++c) {
    const char16_t unit = char16_t(c), lower = cmnToLowerW(unit);
    ASSERT_EQ(cmnKeyedHashW(std::u16string_view(&unit, 1), true), cmnKeyedHashW(std::u16string_view(&lower, 1), true)) << c;
  }
  EXPECT_NE(cmnKeyedHashW(std::u16string_view(u"Aa"), false), cmnKeyedHashW(std::u16string_view(u"aa"), false));
  // Names that share the classic h * 33 hash ("ba" and "c@" add the same) spread over the buckets.
  std::set<uint64_t> buckets;
  for (uint32_t bits = 0; bits < 256; ++bits) {
    std::u16string n;
    for (int b = 0; b < 8; ++b) n += (bits >> b) & 1 ? u"c@" : u"ba";
    buckets.insert(cmnKeyedHashW(n, true) & 1023);
  }
  EXPECT_GT(buckets.size(), 150u);
}

// The whole-string forms, which take a word at a time, give what the byte-wise hasher gives: every
// length from 0 to 64 (each tail length, several words), folded and not, ASCII (the letters' neighbours
// included) and wider units.
TEST(KeyedHash, WholeStringsHashAsTheirBytes) {
  const std::u16string wide = u"Ab/\u00C0\u0130z\u0178\u03A3.XmL-\u4E2D@[`{AZaz\u007F\u0080";
  const std::string narrow = "Documents/1/Pages/_rels/1.FPAGE.rels+Piece[0].last@[`{AZaz\x7F\x80\xC1";
  for (bool fold : {false, true}) {
    for (size_t n = 0; n <= 64; ++n) {
      SCOPED_TRACE(n);
      std::u16string w;
      for (size_t i = 0; i < n; ++i) w += wide[i % wide.size()];
      cmnKeyedHasher hw;
      for (char16_t c : w) hw.add16(fold ? cmnToLowerW(c) : c);
      EXPECT_EQ(cmnKeyedHashW(w, fold), hw.finish());
      const std::string a = narrow.substr(0, n);
      cmnKeyedHasher ha;
      for (unsigned char c : a) ha.add(fold && c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c);
      EXPECT_EQ(cmnKeyedHashA(a.c_str(), fold), ha.finish());
    }
  }
}

TEST(Numbers, ConversionIgnoresTheLocale) {
  CommaLocale comma;
  if (!comma.active) GTEST_SKIP() << "no comma-decimal locale on this host";
  const char* end = nullptr;
  EXPECT_EQ(cmnStrToDouble("1.25e2x", &end), 125.0);
  EXPECT_STREQ(end, "x");
  EXPECT_EQ(cmnStrToDouble("-0.5"), -0.5);
  EXPECT_EQ(cmnStrToDouble("1e-400"), 0.0);
  EXPECT_TRUE(std::isinf(cmnStrToDouble("1e400")));
  cmnStringA s(32);
  s.appendFormat("%f %g %.2e", 1.5, 0.25, 12345.0);
  EXPECT_STREQ(s.c_str(), "1.500000 0.25 1.23e+04");
}

// Every facility and code once, with the numbers the job log has always used.
TEST(LogCodes, TableHoldsEachNumberOnce) {
  std::set<int> facilities, codes;
  for (const cmnLogEntry& f : kCmnFacilities) EXPECT_TRUE(facilities.insert(f.number).second) << f.name;
  for (const cmnLogEntry& c : kCmnCodes) EXPECT_TRUE(codes.insert(c.number).second) << c.name;
  EXPECT_EQ(facilities, (std::set<int>{0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  EXPECT_EQ(codes, (std::set<int>{1, 2, 5, 6, 9}));
  EXPECT_EQ(cmnSevFatal, 2);
}

}  // namespace
