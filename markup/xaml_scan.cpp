/*
 * Reads numbers, points, rectangles and exact decimals out of UTF-16 text. The float scanners
 * gather an integer part and up to nine fraction digits in 32-bit integers, combine them with
 * single-precision steps, and turn to fallback() and strtof for forms such as zeros or exponents
 * above 9. Points and rectangles are built on the same scan, while decimals keep an integer
 * mantissa and a count of decimal places. A scanner that fails leaves its outputs as they were.
 * None of them skips leading white space, so the caller does that first.
 */
#include "markup/xaml_scan.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Each operation rounds to its type, also where the processor computes in wider registers (x87), so
// both widths give the same bits.
#if FLT_EVAL_METHOD == 0
inline float f32(float v) { return v; }
inline double f64(double v) { return v; }
#else
inline float f32(float v) {
  // The volatile store and reload drop any excess precision a register still holds.
  volatile float r = v;
  return r;
}
inline double f64(double v) {
  volatile double r = v;
  return r;
}
#endif

// Relaxed ordering is enough for this count, as no other data is published through it.
std::atomic<uint64_t> g_fallbacks{0};

// Ten to the tenth is the highest power of ten a float holds exactly, so a division by an entry
// rounds only once.
constexpr float kPow10[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr int64_t kPow10i[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// Digits of an integer part: leading zeros skipped, at most 10 significant ones and no wrap past 2^32.
// p advances past every digit; false when the digits do not fit.
bool scanDigits(const char16_t*& p, uint32_t& value, bool& any) noexcept {
  uint32_t v = 0;
  int sig = 0;
  for (; xamlIsDigit(*p); ++p) {
    any = true;
    const uint32_t d = static_cast<uint32_t>(*p - u'0');
    // Leading zeros set any but do not count as significant: 0000000000012 has two significant
    // digits.
    if (sig == 0 && d == 0) continue;
    v = v * 10u + d;
    if (++sig > 10) {
      while (xamlIsDigit(*p)) ++p;
      return false;
    }
  }
  if (sig == 10 && v < 1000000000u) return false;
  value = v;
  return true;
}

// The decimal syntax the fallback reads: sign, digits, fraction, exponent. Returns the end, or the
// start when nothing numeric is there.
const char16_t* decimalSpan(const char16_t* s) noexcept {
  const char16_t* p = s;
  if (*p == u'+' || *p == u'-') ++p;
  bool digits = false;
  while (xamlIsDigit(*p)) ++p, digits = true;
  // A point belongs to the number only with a digit behind it: for "5." the span ends before the
  // point. Reading p[1] stays inside the text because the point is not the terminator.
  if (*p == u'.' && xamlIsDigit(p[1])) {
    ++p;
    while (xamlIsDigit(*p)) ++p;
    digits = true;
  }
  if (!digits) return s;
  if (*p == u'e' || *p == u'E') {
    // The exponent is taken only when it has a digit. In "12em" q finds none, so the span ends
    // before the e and the value is 12.
    const char16_t* q = p + 1;
    if (*q == u'+' || *q == u'-') ++q;
    if (xamlIsDigit(*q)) {
      while (xamlIsDigit(*q)) ++q;
      p = q;
    }
  }
  return p;
}

// Reads the number again from its sign, so callers pass the start of the text and not the place
// where they stopped. It fails on an empty span or an infinite result; an underflow to zero is
// accepted.
bool fallback(const char16_t* text, float& value, const char16_t*& end) noexcept {
  g_fallbacks.fetch_add(1, std::memory_order_relaxed);
  const char16_t* stop = decimalSpan(text);
  if (stop == text) return false;
  // Exponent digits beyond any float's reach are dropped to a bounded copy: the value is 0 or infinite
  // either way, and the copy stays small.
  char buf[512];
  size_t n = 0;
  const char16_t* p = text;
  // The span holds only ASCII digits, signs, a point and an e, so narrowing to char loses nothing.
  for (; p < stop && n < sizeof buf - 1; ++p) buf[n++] = static_cast<char>(*p);
  if (p < stop) {
    // An absurdly long number: walk it in two halves (mantissa, exponent) to keep the meaning.
    n = 0;
    const char16_t* q = text;
    bool nonzero = false, inFrac = false;
    int64_t intDigits = 0;
    int64_t leadFracZeros = 0;
    if (*q == u'+' || *q == u'-') buf[n++] = static_cast<char>(*q++);
    // 300 significant digits decide any float's rounding; a dropped non-zero digit is kept as a final
    // 1 so that a value just above a halfway point still rounds up.
    int kept = 0;
    bool dropped = false;
    int64_t exp10 = 0;
    for (; q < stop && *q != u'e' && *q != u'E'; ++q) {
      if (*q == u'.') {
        inFrac = true;
        continue;
      }
      const bool zero = *q == u'0';
      if (!nonzero && zero) {
        if (inFrac) ++leadFracZeros;
        continue;
      }
      nonzero = true;
      if (!inFrac) ++intDigits;
      if (kept < 300) {
        buf[n++] = static_cast<char>(*q);
        ++kept;
      } else if (!zero) {
        dropped = true;
      }
    }
    if (dropped) {
      buf[n++] = '1';
      ++kept;
    }
    if (!nonzero) {
      buf[n++] = '0';
    } else {
      // The kept digits are written as one integer, so the exponent has to restore the place of
      // the point. With 400 integer digits, 300 of them kept, it is 400 - 300 = 100. For 0.00
      // followed by 300 kept digits it is -2 - 300 = -302.
      exp10 = intDigits > 0 ? intDigits - kept : -leadFracZeros - kept;
      if (q < stop) {  // exponent
        ++q;
        bool eneg = false;
        if (*q == u'+' || *q == u'-') eneg = *q++ == u'-';
        // e stops growing once it reaches 100000, so it stays below a million however many
        // exponent digits follow.
        int64_t e = 0;
        for (; q < stop; ++q)
          if (e < 100000) e = e * 10 + (*q - u'0');
        exp10 += eneg ? -e : e;
      }
      // The clamp bounds the exponent text: a sign, 301 digits and "e-100000" take 310 of the 512
      // characters.
      if (exp10 > 100000) exp10 = 100000;
      if (exp10 < -100000) exp10 = -100000;
      n += static_cast<size_t>(std::snprintf(buf + n, sizeof buf - n, "e%lld", static_cast<long long>(exp10)));
    }
  }
  buf[n] = 0;
  char* e = nullptr;
  const float v = std::strtof(buf, &e);
  if (e == buf || !std::isfinite(v)) return false;
  value = v;
  end = stop;
  return true;
}

}  // namespace

uint64_t xamlScanFallbackCount() noexcept { return g_fallbacks.load(std::memory_order_relaxed); }

const char16_t* xamlTrimSpace(const char16_t* t, size_t& len) noexcept {
  while (len && xamlIsSpace(*t)) ++t, --len;
  while (len && xamlIsSpace(t[len - 1])) --len;
  return t;
}

// Looks up powers to 10 and builds larger ones from 1e10 in steps of 1e8, then 10: for n = 20 one
// step gives 1e18 and two more give 1e20. The loops end once v passes xamlFloatMax, so a huge n
// costs little. A negative n gives the reciprocal.
float xamlPowerOfTen(int32_t n) noexcept {
  // Widened first, because the lowest int32_t has no positive counterpart in 32 bits.
  const int64_t a = n < 0 ? -static_cast<int64_t>(n) : n;
  float v;
  if (a <= 10) {
    v = kPow10[a];
  } else {
    v = 1e10f;
    int64_t k = a - 10;
    for (; k >= 8 && v <= xamlFloatMax; k -= 8) v = f32(v * 1e8f);
    for (; k > 0 && v <= xamlFloatMax; --k) v = f32(v * 10.0f);
  }
  return n < 0 ? f32(1.0f / v) : v;
}

bool xamlScanInteger(const char16_t* text, int32_t& value, const char16_t*& end) noexcept {
  const char16_t* p = text;
  bool neg = false;
  if (*p == u'+' || *p == u'-') neg = *p++ == u'-';
  if (!xamlIsDigit(*p)) return false;
  uint32_t v = 0;
  bool any = false;
  if (!scanDigits(p, v, any)) return false;
  if (neg ? v > 2147483648u : v > 2147483647u) return false;
  // Negating as unsigned covers the lowest value without signed overflow: 0 - 2147483648 wraps to
  // 2147483648, which converts to -2147483648.
  value = neg ? static_cast<int32_t>(0u - v) : static_cast<int32_t>(v);
  end = p;
  return true;
}

bool xamlScanNumberReference(const char16_t* text, float& value, const char16_t*& end) noexcept {
  const char16_t* p = text;
  bool neg = false;
  if (*p == u'+' || *p == u'-') neg = *p++ == u'-';
  if (!xamlIsDigit(*p) && *p != u'.') return fallback(text, value, end);
  uint32_t ip = 0;
  bool any = false;
  if (!scanDigits(p, ip, any)) return fallback(text, value, end);
  uint32_t fd = 0;
  int32_t nf = 0;
  if (*p == u'.' && xamlIsDigit(p[1])) {
    ++p;
    any = true;
    for (; xamlIsDigit(*p); ++p)
      if (nf < 9) fd = fd * 10u + static_cast<uint32_t>(*p - u'0'), ++nf;
  }
  if (!any) return false;
  // Nine zero digits do not prove a zero: 0.0000000001 has fd = 0 here, so the fallback reads the
  // full text. A plain 0 goes the same way and is counted too.
  if (ip == 0 && fd == 0) return fallback(text, value, end);
  const float whole = f32(static_cast<float>(ip));
  const float frac = f32(static_cast<float>(fd));
  // For 12.375, fd is 375 and nf is 3, so 375 / 1000 gives 0.375, which is then added to 12.
  const float scaledFrac = f32(frac / xamlPowerOfTen(nf));
  float v = f32(whole + scaledFrac);
  if (*p == u'e' || *p == u'E') {
    int32_t e = 0;
    const char16_t* q = nullptr;
    // An e without a number, as in "12em", also lands in the fallback, which then returns 12 and
    // stops at the e.
    if (!xamlScanInteger(p + 1, e, q) || e > 9) return fallback(text, value, end);
    const float scale = xamlPowerOfTen(e);
    v = f32(v * scale);
    p = q;
  }
  value = neg ? -v : v;
  end = p;
  return true;
}

namespace {

// The number scan of the hot loops: the same steps and roundings as xamlScanNumberReference, with the
// digit loops kept in registers and the fraction's power of ten taken from the table (nf <= 9).
[[gnu::always_inline]] inline bool scanNumber(const char16_t* text, float& value, const char16_t*& end) noexcept {
  const char16_t* p = text;
  bool neg = false;
  if (*p == u'+' || *p == u'-') neg = *p++ == u'-';
  // Noted before the zeros are skipped, since in "0" or "0.5" no digit is left for ip afterwards.
  const bool any = xamlIsDigit(*p);
  if (!any && *p != u'.') return fallback(text, value, end);
  while (*p == u'0') ++p;
  const char16_t* const first = p;
  uint32_t ip = 0;
  // The subtraction is unsigned, so characters before u'0' become huge values and one comparison
  // checks both ends of the digit range.
  for (uint32_t d; (d = static_cast<uint32_t>(*p) - u'0') < 10u; ++p) ip = ip * 10u + d;
  const ptrdiff_t sig = p - first;
  // More than 10 significant digits, or 10 that wrapped past 2^32.
  if (sig > 10 || (sig == 10 && ip < 1000000000u)) return fallback(text, value, end);
  uint32_t fd = 0;
  int32_t nf = 0;
  if (*p == u'.' && xamlIsDigit(p[1])) {
    ++p;
    const char16_t* const f = p;
    // Nine digits keep fd below 10^9 and nf inside the table. Further digits are passed over
    // without rounding.
    for (uint32_t d; nf < 9 && (d = static_cast<uint32_t>(*p) - u'0') < 10u; ++p, ++nf) fd = fd * 10u + d;
    if (p - f == 9)
      while (xamlIsDigit(*p)) ++p;
  } else if (!any) {
    return false;
  }
  if (ip == 0 && fd == 0) return fallback(text, value, end);
  const float whole = f32(static_cast<float>(ip));
  const float frac = f32(static_cast<float>(fd));
  float v = f32(whole + f32(frac / kPow10[nf]));
  if ((*p | 0x20) == u'e') {
    int32_t e = 0;
    const char16_t* q = nullptr;
    if (!xamlScanInteger(p + 1, e, q) || e > 9) return fallback(text, value, end);
    v = f32(v * xamlPowerOfTen(e));
    p = q;
  }
  value = neg ? -v : v;
  end = p;
  return true;
}

}  // namespace

bool xamlScanNumber(const char16_t* text, float& value, const char16_t*& end) noexcept {
  return scanNumber(text, value, end);
}

bool xamlScanPoint(const char16_t* text, xamlPoint_t& pt, const char16_t*& end) noexcept {
  const char16_t* p;
  float x, y;
  if (!scanNumber(text, x, p)) return false;
  p = xamlSkipSpace(p);
  // The comma is required: "10 , 20" is a point and "10 20" is not. White space after y stays
  // unread.
  if (*p != u',') return false;
  if (!scanNumber(xamlSkipSpace(p + 1), y, p)) return false;
  pt = {x, y};
  end = p;
  return true;
}

bool xamlScanRect(const char16_t* text, float v[4], const char16_t*& end) noexcept {
  const char16_t* p = text;
  float out[4];
  for (int i = 0; i < 4; ++i) {
    if (i) {
      p = xamlSkipSpace(p);
      if (*p != u',') return false;
      p = xamlSkipSpace(p + 1);
    }
    if (!scanNumber(p, out[i], p)) return false;
  }
  for (int i = 0; i < 4; ++i) v[i] = out[i];
  end = p;
  return true;
}

bool xamlScanDecimal(const char16_t* text, xamlDecimal_t& d, const char16_t*& end) noexcept {
  const char16_t* p = text;
  bool neg = false;
  if (*p == u'+' || *p == u'-') neg = *p++ == u'-';
  uint32_t ip = 0;
  bool any = false;
  if (*p != u'.') {
    if (!xamlIsDigit(*p) || !scanDigits(p, ip, any)) return false;
  }
  int64_t m = ip;
  int32_t a = 0;
  if (*p == u'.' && xamlIsDigit(p[1])) {
    ++p;
    any = true;
    // "12.50" becomes m = 1250 and a = 2. An ip below 2^32 followed by nine more digits still fits
    // in 64 bits.
    for (; xamlIsDigit(*p); ++p)
      if (a < 9) m = m * 10 + (*p - u'0'), ++a;
  }
  if (!any) return false;
  if (*p == u'e' || *p == u'E') {
    const char16_t* q = p + 1;
    bool eneg = false;
    if (*q == u'+' || *q == u'-') eneg = *q++ == u'-';
    // Unlike in the float scanners, an e without a digit fails the whole scan here, as does an
    // exponent of 9 or of two digits.
    if (!xamlIsDigit(*q) || *q == u'9' || xamlIsDigit(q[1])) return false;
    const int32_t e = *q - u'0';
    if (eneg) {
      a += e;
      // a indexes kPow10i later, so it must not exceed 9. Nine decimal places with e-2 would make
      // it 11; m then loses its last two digits by truncation.
      if (a > 9) {
        m /= kPow10i[a - 9];
        a = 9;
      }
    } else if (e <= a) {
      a -= e;
    } else {
      // For "1.5e3", m = 15 and a = 1, so m is multiplied by 10^2 to 1500 and no decimal places
      // remain.
      m *= kPow10i[e - a];
      a = 0;
      if (m >= 1000000000) return false;
    }
    p = q + 1;
  }
  d = {neg ? -m : m, a};
  end = p;
  return true;
}

// Brings both values to the larger number of decimal places before adding: {15, 1} and {25, 2}
// become 150 and 25, giving {175, 2}. The result is written last, so out may be one of the
// operands.
bool xamlDecimal_t::add(const xamlDecimal_t& o, xamlDecimal_t& out) const noexcept {
  const int32_t big = a > o.a ? a : o.a;
  int64_t x, y, s;
  if (__builtin_mul_overflow(m, kPow10i[big - a], &x) || __builtin_mul_overflow(o.m, kPow10i[big - o.a], &y) ||
      __builtin_add_overflow(x, y, &s))
    return false;
  out = {s, big};
  return true;
}

float xamlDecimal_t::toFloat() const noexcept {
  // The remainder takes the sign of m, so both parts agree: {-1250, 2} gives -0.5 and -12,
  // together -12.5.
  const int64_t div = kPow10i[a];
  const double frac = f64(static_cast<double>(m % div) / static_cast<double>(div));
  return f32(static_cast<float>(f64(frac + static_cast<double>(m / div))));
}
