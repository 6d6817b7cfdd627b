// The engine's fixed-point and rounding operations. Their rounding (half away from zero) and saturation
// (never the most negative integer) are part of the engine's output: bitmaps and hints depend on them.
#pragma once

#include <cstdint>

struct pelmContext;

constexpr int32_t pelmFixMax = 0x7FFFFFFF;
constexpr int32_t pelmFixMin = -0x7FFFFFFF;

// a*b / 2^n, n fraction bits (1..31), rounded half away from zero, saturated to +-0x7FFFFFFF.
int32_t pelmFixMul(int32_t a, int32_t b, int n) noexcept;
// a*2^n / b, rounded and saturated; b = 0 gives 0x7FFFFFFF for a > 0, else -0x7FFFFFFF.
int32_t pelmFixDiv(int32_t a, int32_t b, int n) noexcept;
// a*b / c with a 64-bit intermediate, rounded and saturated; c = 0 gives +-0x7FFFFFFF by the sign.
int32_t pelmFixMulDiv(int32_t a, int32_t b, int32_t c) noexcept;
// pelmFixMulDiv(a, b, c) for one b and c over many a: the fraction b / c is reduced once, so that most
// products and quotients fit 32 bits (reducing it changes neither the quotient nor the rounding).
struct pelmFixMulDivBy {
  int32_t b, c;        // as given
  uint32_t num, den;   // |b| / |c| in lowest terms (num 0 when b is 0)
  bool negative;       // b and c of opposite signs
  bool plain;          // c is 0: each value goes to pelmFixMulDiv
};
pelmFixMulDivBy pelmFixMulDivPrepare(int32_t b, int32_t c) noexcept;
inline int32_t pelmFixMulDivApply(const pelmFixMulDivBy& r, int32_t a) noexcept {
  if (r.plain) return pelmFixMulDiv(a, r.b, r.c);
  if (a == 0 || r.num == 0) return 0;
  const uint32_t m = a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
  const uint64_t n = uint64_t{m} * r.num + r.den / 2;
  const uint64_t q = n <= 0xFFFFFFFFu ? uint64_t{static_cast<uint32_t>(n) / r.den} : n / r.den;
  const int32_t v = q > 0x7FFFFFFFu ? pelmFixMax : static_cast<int32_t>(q);
  return (a < 0) != r.negative ? -v : v;
}
// v / 2^n as a double; n may be negative (a multiplication).
double pelmFixedToFloat(int32_t v, int16_t n) noexcept;
// Nearest integer, ties away from zero, saturated to -32767..32767 (NaN gives 0).
int16_t pelmRound16(double x) noexcept;
// Nearest integer, ties away from zero, saturated to -2147483647..2147483647 (NaN gives 0).
int32_t pelmRound32(double x) noexcept;
// a / b; b = 0 gives 0 and latches 9005 in the context, which the transform set-up reports at its end.
double pelmSafeDiv(pelmContext* ctx, double a, double b) noexcept;
