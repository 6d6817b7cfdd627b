#include "fonts/ttvm/vectors.h"

#include <cmath>

#include "fonts/engine/fixed.h"

namespace {

// Largest r with r*r <= n, bit by bit.
uint64_t isqrt64(uint64_t n) {
  uint64_t root = 0;
  uint64_t bit = uint64_t{1} << 62;
  while (bit > n) bit >>= 2;
  while (bit != 0) {
    if (n >= root + bit) {
      n -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

int bitLength(uint64_t v) {
  int n = 0;
  while (v != 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

uint64_t magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v); }

}  // namespace

int32_t pelmFracSqrt(int32_t v) noexcept {
  if (v == 0) return 0;
  if (v < 0) return static_cast<int32_t>(0x80000001u);
  const uint64_t n = static_cast<uint64_t>(v) << 30;
  // The double's square root of n (held exactly: 31 bits times a power of two) lies within one of the
  // integer root; the steps after make it the largest r with r*r <= n. The bit-by-bit root would take
  // 31 rounds of 64-bit steps.
  uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
  while (r * r > n) --r;
  while ((r + 1) * (r + 1) <= n) ++r;
  // n - r^2 > r means n lies above (r + 1/2)^2: round up.
  if (n - r * r > r) ++r;
  return static_cast<int32_t>(r);
}

pelmTtVector pelmTtUnitVector(int32_t dx, int32_t dy) noexcept {
  if (dx == 0 && dy == 0) return {0x4000, 0};
  const uint64_t larger = magnitude(dx) > magnitude(dy) ? magnitude(dx) : magnitude(dy);
  // The larger component ends with its top bit at bit 29 (0.5 <= |c| < 1.0 in 2.30), so the sum of
  // the two squares stays below 2.0 and fits the 2.30 range.
  const int shift = 30 - bitLength(larger);
  auto scaled = [shift](int32_t c) -> int32_t {
    const int64_t w = c;
    return static_cast<int32_t>(shift >= 0 ? w * (int64_t{1} << shift) : w >> -shift);
  };
  const int32_t x = scaled(dx), y = scaled(dy);
  const int32_t length = pelmFracSqrt(pelmFixMul(x, x, 30) + pelmFixMul(y, y, 30));
  auto to214 = [length](int32_t c) -> int16_t {
    return static_cast<int16_t>((static_cast<int64_t>(pelmFixDiv(c, length, 30)) + 0x8000) >> 16);
  };
  return {to214(x), to214(y)};
}

void pelmNormalizeVector(pelmFixVector* v) noexcept {
  const uint64_t larger = magnitude(v->x) > magnitude(v->y) ? magnitude(v->x) : magnitude(v->y);
  int32_t x = v->x, y = v->y;
  if (larger > 0x10000) {
    const int32_t m = static_cast<int32_t>(larger > 0x7FFFFFFF ? 0x7FFFFFFF : larger);
    x = pelmFixDiv(x, m, 16);
    y = pelmFixDiv(y, m, 16);
  }
  // Both components are at most 1.0 now: the squared length is at most 2.0.
  const uint64_t square = static_cast<uint64_t>(pelmFixMul(x, x, 16)) + static_cast<uint64_t>(pelmFixMul(y, y, 16));
  const int32_t root = static_cast<int32_t>(isqrt64(square << 16));
  if (root == 0) return;
  v->x = pelmFixDiv(x, root, 16);
  v->y = pelmFixDiv(y, root, 16);
}
