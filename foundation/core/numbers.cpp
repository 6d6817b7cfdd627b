#include "foundation/core/numbers.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <system_error>

double cmnStrToDouble(const char* text, const char** end) noexcept {
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  double value = 0.0;
  const char* last = p + std::strlen(p);
  const std::from_chars_result r = std::from_chars(p, last, value, std::chars_format::general);
  if (r.ptr == p) {  // no number (from_chars takes no sign of its own after ours)
    if (end) *end = text;
    return 0.0;
  }
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone: the decimal magnitude of the number tells overflow from underflow.
    long magnitude = 0;
    long integerDigits = 0;
    long zerosAfterPoint = 0;
    bool point = false;
    bool nonzero = false;
    const char* q = p;
    for (; q < r.ptr && *q != 'e' && *q != 'E'; ++q) {
      if (*q == '.') {
        point = true;
      } else if (!point) {
        if (nonzero || *q != '0') nonzero = true, ++integerDigits;
      } else if (!nonzero) {
        if (*q == '0') ++zerosAfterPoint;
        else nonzero = true;
      }
    }
    magnitude = integerDigits > 0 ? integerDigits - 1 : -(zerosAfterPoint + 1);
    if (q < r.ptr) {
      ++q;
      const bool down = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      long exponent = 0;
      for (; q < r.ptr && exponent < 100000; ++q) exponent = exponent * 10 + (*q - '0');
      magnitude += down ? -exponent : exponent;
    }
    value = magnitude < 0 ? 0.0 : HUGE_VAL;
  }
  if (end) *end = r.ptr;
  return negative ? -value : value;
}

size_t cmnDecimalPointToDot(char* text, size_t length) noexcept {
  const char* point = std::localeconv()->decimal_point;
  const size_t width = point ? std::strlen(point) : 0;
  if (width == 0 || (width == 1 && point[0] == '.')) return length;
  for (size_t i = 0; i + width <= length; ++i) {
    if (std::memcmp(text + i, point, width) != 0) continue;
    text[i] = '.';
    std::memmove(text + i + 1, text + i + width, length - i - width);
    return length - (width - 1);
  }
  return length;
}
