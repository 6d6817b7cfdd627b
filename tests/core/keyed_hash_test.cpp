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

// The member-name form gives the folded keyed hash and, from the same pass, the classic h * 33 hash of
// the folded bytes: every length from 0 to 40, letters and their neighbours, bytes from 0x80 up.
TEST(KeyedHash, FoldedBytesGiveBothHashes) {
  const std::string narrow = "Documents/1/Pages/_RELS/1.fpage.rels@[`{AZaz\x7F\x80\xC1\xFF";
  for (size_t n = 0; n <= 40; ++n) {
    const std::string a = narrow.substr(0, n);
    uint32_t classic = 1;
    EXPECT_EQ(cmnKeyedHashFoldA(a, &classic), cmnKeyedHashA(a, true)) << n;
    uint32_t h = 5381;
    for (unsigned char c : a) h = h * 33 + (c >= 'A' && c <= 'Z' ? c + 32u : c);
    EXPECT_EQ(classic, h) << n;
  }
}

// The published vectors of the two functions (those of the Linux kernel's hsiphash tests: the bytes
// 0, 1, .. n - 1 under the key 00 01 .. 0f, of which HalfSipHash takes 00 .. 07; SipHash-1-3's vectors
// are the low 32 bits of its result). Both functions are checked in both builds, whichever one the
// build hashes its names with.
TEST(KeyedHash, MatchesThePublishedVectors) {
  const uint32_t half[64] = {
      0x5814c896, 0xe7e864ca, 0xbc4b0e30, 0x01539939, 0x7e059ea6, 0x88e3d89b,
      0xa0080b65, 0x9d38d9d6, 0x577999b1, 0xc839caed, 0xe4fa32cf, 0x959246ee,
      0x6b28096c, 0x66dd9cd6, 0x16658a7c, 0xd0257b04, 0x8b31d501, 0x2b1cd04b,
      0x06712339, 0x522aca67, 0x911bb605, 0x90a65f0e, 0xf826ef7b, 0x62512deb,
      0x57150ad7, 0x5d473507, 0x1ec47442, 0xab64afd3, 0x0a4100d0, 0x6d2ce652,
      0x2331b6a3, 0x08d8791a, 0xbc6dda8d, 0xe0f6c934, 0xb0652033, 0x9b9851cc,
      0x7c46fb7f, 0x732ba8cb, 0xf142997a, 0xfcc9aa1b, 0x05327eb2, 0xe110131c,
      0xf9e5e7c0, 0xa7d708a6, 0x11795ab1, 0x65671619, 0x9f5fff91, 0xd89c5267,
      0x007783eb, 0x95766243, 0xab639262, 0x9c7e1390, 0xc368dda6, 0x38ddc455,
      0xfa13d379, 0x979ea4e8, 0x53ecd77e, 0x2ee80657, 0x33dbb66a, 0xae3f0577,
      0x88b4c4cc, 0x3e7f480b, 0x74c1ebf8, 0x87178304,
  };
  const uint32_t sipLow[64] = {
      0x050fc4dc, 0x7d57ca93, 0x4dc7d44d, 0xe7ddf7fb, 0x88d38328, 0x49533b67,
      0xc59f22a7, 0x9bb11140, 0x8d299a8e, 0x6c063de4, 0x92ff097f, 0xf94dc352,
      0x57b4d9a2, 0x1229ffa7, 0xc0f95d34, 0x2a519956, 0x7d908b66, 0x63dbd80c,
      0xb473e63e, 0x8d297d1c, 0xa6cce040, 0x2b45f844, 0xa320872e, 0xdae6c123,
      0x67349c8c, 0x705b0979, 0xca9913a5, 0x4ade3b35, 0xef6cd00d, 0x4ab1e1f4,
      0x43c5e663, 0x8c21d1bc, 0x16a7b60d, 0x7a8ff9bf, 0x1f2a753e, 0xbf186b91,
      0xada26206, 0xa3c33057, 0xae3a36a1, 0x7b108392, 0x99e41531, 0x3f1ad944,
      0xc8138825, 0xc28949a6, 0xfaf8876b, 0x9f042196, 0x68b1d623, 0x8b5114fd,
      0xdf074c46, 0x12cc86b3, 0x0a52098f, 0x9d292f9a, 0xa2f41f12, 0x43a71ed0,
      0x73f0bce6, 0x70a7e980, 0x243c6d75, 0xfdb71513, 0xa67d8a08, 0xb7e8f148,
      0xf7a644ee, 0x0f1837f2, 0x4b6694e0, 0xb7bbb3a8,
  };
  uint8_t key[16];
  for (int i = 0; i < 16; ++i) key[i] = uint8_t(i);
  std::string bytes;
  for (int n = 0; n < 64; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(cmnHalfSipHash13(bytes, key), half[n]);
    EXPECT_EQ(uint32_t(cmnSipHash13(bytes, key)), sipLow[n]);
    bytes += char(n);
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
