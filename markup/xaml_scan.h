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
