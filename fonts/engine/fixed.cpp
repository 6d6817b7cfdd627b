#include "fonts/engine/fixed.h"

#include <cmath>
#include <numeric>

#include "fonts/engine/records.h"

namespace {

// Magnitudes as unsigned 32-bit values (|-2^31| fits): a product of two is one 32 x 32 -> 64 multiply,
// where 64-bit operands would take three in the 32-bit build.
uint32_t mag32(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }
uint64_t mag(int32_t v) { return mag32(v); }

int32_t signedSat(uint64_t q, bool negative) {
  const int32_t m = q > 0x7FFFFFFFu ? pelmFixMax : static_cast<int32_t>(q);
  return negative ? -m : m;
}

}  // namespace

int32_t pelmFixMul(int32_t a, int32_t b, int n) noexcept {
  const uint64_t p = uint64_t{mag32(a)} * mag32(b);
  const uint64_t q = n > 0 ? (p + (uint64_t{1} << (n - 1))) >> n : p;
  return signedSat(q, (a < 0) != (b < 0));
}

int32_t pelmFixDiv(int32_t a, int32_t b, int n) noexcept {
  if (b == 0) return a > 0 ? pelmFixMax : pelmFixMin;
  if (a == 0) return 0;
  const uint64_t d = mag(b);
  const uint64_t q = ((mag(a) << n) + d / 2) / d;
  return signedSat(q, (a < 0) != (b < 0));
}

int32_t pelmFixMulDiv(int32_t a, int32_t b, int32_t c) noexcept {
  if (a == 0 || b == 0) return 0;
  const bool negative = ((a < 0) + (b < 0) + (c < 0)) & 1;
  if (c == 0) return negative ? pelmFixMin : pelmFixMax;
  const uint64_t d = mag(c), n = uint64_t{mag32(a)} * mag32(b) + d / 2;
  // A dividend inside 32 bits takes the 32-bit division (the same quotient; the 64-bit one is a library
  // call in the 32-bit build). The divisor is at most 2^31.
  if (n <= 0xFFFFFFFFu) return signedSat(static_cast<uint32_t>(n) / static_cast<uint32_t>(d), negative);
  return signedSat(n / d, negative);
}

pelmFixMulDivBy pelmFixMulDivPrepare(int32_t b, int32_t c) noexcept {
  pelmFixMulDivBy r{b, c, 0, 1, (b < 0) != (c < 0), c == 0};
  if (c == 0 || b == 0) return r;
  const uint32_t mb = mag32(b), mc = mag32(c), g = std::gcd(mb, mc);
  r.num = mb / g;
  r.den = mc / g;
  return r;
}

double pelmFixedToFloat(int32_t v, int16_t n) noexcept {
  // ldexp is exact (or correctly rounded below the normal range) for every n, where 2^n itself
  // would overflow for large n.
  return n == 0 ? static_cast<double>(v) : std::ldexp(static_cast<double>(v), -n);
}

// std::round is exact for every double; adding 0.5 first would turn 0.49999999999999994 into 1.
int16_t pelmRound16(double x) noexcept {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r < -32767.0) return -32767;
  if (r > 32767.0) return 32767;
  return static_cast<int16_t>(r);
}

int32_t pelmRound32(double x) noexcept {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r < -2147483647.0) return -2147483647;
  if (r > 2147483647.0) return 2147483647;
  return static_cast<int32_t>(r);
}

double pelmSafeDiv(pelmContext* ctx, double a, double b) noexcept {
  if (b == 0.0) {
    ctx->errorLatch = 9005;
    return 0.0;
  }
  return a / b;
}
