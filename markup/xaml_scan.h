// Scanners of markup text: white space, integers, numbers, points, rectangles and exact decimals.
// Text is UTF-16 and NUL-terminated. XML white space here is the characters 9 to 13 and 32.
#pragma once

#include <cstddef>
#include <cstdint>

#include "markup/xaml_geometry.h"

constexpr bool xamlIsSpace(char16_t c) noexcept { return (c >= 9 && c <= 13) || c == 32; }
constexpr bool xamlIsDigit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

// Inline: the path-data loops call it between every two tokens.
inline const char16_t* xamlSkipSpace(const char16_t* text) noexcept {
  while (xamlIsSpace(*text)) ++text;
  return text;
}
// Skips white space at the start and drops it at the end of a counted string.
const char16_t* xamlTrimSpace(const char16_t* text, size_t& length) noexcept;

// Optional sign, then digits; at most 10 significant digits, within the signed 32-bit range.
bool xamlScanInteger(const char16_t* text, int32_t& value, const char16_t*& end) noexcept;
// Plain decimals take a fast path; anything else goes to a correctly rounded conversion, which refuses
// results that are not finite single-precision numbers.
bool xamlScanNumber(const char16_t* text, float& value, const char16_t*& end) noexcept;
// The straightforward form of xamlScanNumber, kept for the tests that compare the two.
bool xamlScanNumberReference(const char16_t* text, float& value, const char16_t*& end) noexcept;
bool xamlScanPoint(const char16_t* text, xamlPoint_t& value, const char16_t*& end) noexcept;
bool xamlScanRect(const char16_t* text, float value[4], const char16_t*& end) noexcept;

// xamlScanNumber and xamlScanPoint with the plain integers of generated path data (a first digit 1 to 9,
// at most nine digits, no sign, fraction or exponent) read inline; anything else goes to the scanners
// above. The same values and ends as theirs.
inline bool xamlScanNumberInline(const char16_t* text, float& value, const char16_t*& end) noexcept {
  uint32_t d = static_cast<uint32_t>(text[0]) - u'0';
  if (d - 1u < 9u) {
    uint32_t v = d;
    const char16_t* p = text + 1;
    for (int n = 1; n < 9 && (d = static_cast<uint32_t>(*p) - u'0') < 10u; ++n, ++p) v = v * 10u + d;
    const char16_t c = *p;
    if (!xamlIsDigit(c) && c != u'.' && (c | 0x20) != u'e') {
      value = static_cast<float>(static_cast<int32_t>(v));  // below 10^9: exact as the scanner rounds it
      end = p;
      return true;
    }
  }
  return xamlScanNumber(text, value, end);
}
inline bool xamlScanPointInline(const char16_t* text, xamlPoint_t& pt, const char16_t*& end) noexcept {
  const char16_t* p;
  float x, y;
  if (!xamlScanNumberInline(text, x, p)) return false;
  p = xamlSkipSpace(p);
  if (*p != u',') return false;
  if (!xamlScanNumberInline(xamlSkipSpace(p + 1), y, p)) return false;
  pt = {x, y};
  end = p;
  return true;
}

// m / 10^a, 0 <= a <= 9.
struct xamlDecimal_t {
  int64_t m;
  int32_t a;

  bool add(const xamlDecimal_t& other, xamlDecimal_t& out) const noexcept;  // false on overflow
  float toFloat() const noexcept;
};
bool xamlScanDecimal(const char16_t* text, xamlDecimal_t& value, const char16_t*& end) noexcept;

float xamlPowerOfTen(int32_t n) noexcept;

// Test hook: how many numbers went to the correctly rounded conversion (the fast path's complement).
uint64_t xamlScanFallbackCount() noexcept;
