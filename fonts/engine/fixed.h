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
// v / 2^n as a double; n may be negative (a multiplication).
double pelmFixedToFloat(int32_t v, int16_t n) noexcept;
// Nearest integer, ties away from zero, saturated to -32767..32767 (NaN gives 0).
int16_t pelmRound16(double x) noexcept;
// Nearest integer, ties away from zero, saturated to -2147483647..2147483647 (NaN gives 0).
int32_t pelmRound32(double x) noexcept;
// a / b; b = 0 gives 0 and latches 9005 in the context, which the transform set-up reports at its end.
double pelmSafeDiv(pelmContext* ctx, double a, double b) noexcept;
