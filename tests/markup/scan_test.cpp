// The number scanner of the path-data loops against its straightforward form: same result, same bits,
// same end, on a table of awkward numbers and on many generated ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "markup/xaml_scan.h"

namespace {

// The defaults stand for a failed scan. Two failures therefore compare equal, whatever the
// scanners left in their outputs.
struct Scan {
  bool ok = false;
  // Kept as a bit pattern because a float comparison would take -0 and 0 as equal.
  uint32_t bits = 0;
  ptrdiff_t end = -1;
};

Scan run(bool (*scan)(const char16_t*, float&, const char16_t*&) noexcept, const std::u16string& text) {
  Scan s;
  float v = 0;
  const char16_t* e = nullptr;
  // No length is passed, so the terminating zero of the string is what marks the end of the text.
  s.ok = scan(text.c_str(), v, e);
  if (s.ok) {
    std::memcpy(&s.bits, &v, sizeof v);
    s.end = e - text.c_str();
  }
  return s;
}

void expectSame(const std::string& text) {
  const std::u16string w(text.begin(), text.end());
  const Scan ref = run(xamlScanNumberReference, w);
  // Both fast forms are held to the one reference result, so a mismatch shows up separately for
  // each.
  for (const Scan& fast : {run(xamlScanNumber, w), run(xamlScanNumberInline, w)}) {
    EXPECT_EQ(fast.ok, ref.ok) << text;
    EXPECT_EQ(fast.bits, ref.bits) << text;
    EXPECT_EQ(fast.end, ref.end) << text;
  }
}

TEST(ScanNumber, TableAgreesWithReference) {
  const char* const cases[] = {
      "0", "-0", "+0", "00", "0.0", "-0.000", "0.", ".", "-.", "+", "-", "", "x", ".5", "-.5", "+.25", "5.",
      "1", "12", "999.75", "1000.5", "0001.5", "-0000.0001", "1,2", "3 4", "7e", "7e+", "7e-", "7E2", "7e9",
      "7e10", "7e-9", "7e-10", "1e38", "3.4e38", "3.5e38", "1e39", "1e-38", "1e-45", "1e-46", "1.4e-45",
      "0.0000000001", "0.00000000049", "0.123456789", "0.1234567891", "0.12345678951234", "123456789",
      "1234567890", "4294967295", "4294967296", "9999999999", "12345678901", "00000000001234567890",
      "1.5e+003", "2.5E-002", "0e5", "0e99999", "-0e-99999", "1e2147483647", "1e2147483648", "1e-2147483648",
      "3.40282347e38", "3.40282357e38", "1.17549435e-38", "16777216", "16777217", "33554433.5", "0.1.2",
      "5e5e5", "9.", "--1", "+-1", "1..2", "1.e5", "0x10", "1f", "inf", "nan", "1.5 ", "2\t", "12.34z",
      "7,", "76 ", "29 V", "999999999", "999999999,", "100000000e", "123456789.", "12345678.9", "1E1", "5Z"};
  for (const char* c : cases) expectSame(c);
  expectSame("1." + std::string(600, '9'));
  // The 600 zeros and the exponent nearly cancel: 1e-601 times 1e600 is 0.1, though either part
  // alone is far outside the range of a float.
  expectSame("0." + std::string(600, '0') + "1e600");
  expectSame(std::string(600, '9') + ".5e-590");
  expectSame(std::string(40, '0') + "12.5");
}

TEST(ScanNumber, GeneratedNumbersAgreeWithReference) {
  // The fixed seed repeats the same texts on each run of a build, so a failure can be reproduced.
  std::mt19937 rng(20261227);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto digits = [&](uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
    return s;
  };
  // The doubled empty entry leaves half of the numbers unsigned.
  const char* const signs[] = {"", "", "-", "+"};
  const char* const tails[] = {"", "", " ", ",", "e", "E+", "x"};
  for (int i = 0; i < 200000; ++i) {
    std::string s = signs[pick(4)];
    // One text in eight has no integer part. The others get 0 to 12 digits, which can exceed 32
    // bits, and sometimes up to three zeros in front.
    if (pick(8)) s += std::string(pick(8) ? 0 : pick(4), '0') + digits(pick(13));
    if (pick(3)) s += "." + digits(pick(14));
    if (pick(4) == 0) {
      s += pick(2) ? "e" : "E";
      s += signs[pick(4)];
      // Exponents of 0 to 49 fall on both sides of the float limit near 1e38. The rarer digit
      // strings, up to 12 long, can overflow a 32-bit exponent.
      s += pick(6) ? std::to_string(pick(50)) : digits(1 + pick(12));
    }
    s += tails[pick(7)];
    expectSame(s);
    // EXPECT does not end the test, so without this one fault could be reported for thousands of
    // texts.
    if (HasFailure()) break;
  }
}

// Points: the inline form against the scanner, on the spacings and failures of point syntax.
TEST(ScanPoint, InlineAgreesWithScanner) {
  const char* const cases[] = {"28,76", "28 , 76 V", "1,2,3", "1.5,-2", "-1,2", "1 2", "1,", ",2", "1,x", "1e1,2",
                               "123456789,987654321", "1234567890,1", "0,0", "7 ,\t8Z", "", "1"};
  for (const char* c : cases) {
    const std::u16string w(c, c + std::strlen(c));
    xamlPoint_t a{-1, -1}, b{-1, -1};
    const char16_t *ea = nullptr, *eb = nullptr;
    const bool oka = xamlScanPoint(w.c_str(), a, ea), okb = xamlScanPointInline(w.c_str(), b, eb);
    EXPECT_EQ(oka, okb) << c;
    // Points and ends are compared only after two successes; a disagreement has already been
    // reported above.
    if (!oka || !okb) continue;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << c;
    // Both pointers run into the same string, so they can be compared directly.
    EXPECT_EQ(ea, eb) << c;
  }
}

}  // namespace
