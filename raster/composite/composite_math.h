// Compositing arithmetic: the rounding products every compositing kernel blends with, and the case index
// of the five-flag kernels. Integer only; the rounding of each product is part of the kernels' results.
#pragma once
#include <cstdint>

// x * y / 255 rounded (within 1; exact for y = 255 and y = 0). 8-bit operands.
constexpr uint32_t mul255(uint32_t x, uint32_t y) noexcept {
  const uint32_t t = x * y;
  return (t + (t >> 8) + 128) >> 8;
}

// x * y / 65535 rounded, in 32-bit arithmetic with logical shifts; 16-bit operands. The low 16 bits.
constexpr uint32_t mul65535(uint32_t x, uint32_t y) noexcept {
  const uint32_t t = x * y;
  const uint32_t s = t + (t >> 16) + 32768u;
  return (s >> 16) & 0xFFFFu;
}

// mul65535 on a signed scRGB colour term (sample - 4096, from -4096 to 61439) and a 16-bit weight. The
// product is formed in two's complement and shifted logically, as mul65535 does, so a negative product comes
// out one above the rounded quotient; the result is returned as the signed value the 16 bits stand for
// (negative products give -4095 to 1, others 0 to 61439), so that sums of terms can be clamped.
constexpr int32_t mul65535s(int32_t x, uint32_t y) noexcept {
  const uint32_t r = mul65535(uint32_t(x), y);
  return x < 0 ? int32_t(int16_t(uint16_t(r))) : int32_t(r);
}

// x * y * z / (255 * 255) in one rounding step; 8-bit operands. Shift 7, not 8.
constexpr uint32_t mul65025(uint32_t x, uint32_t y, uint32_t z) noexcept {
  const uint32_t t = x * y * z;
  return (t + (t >> 7) + 32768u) >> 16;
}

// Case index bits of the five-flag kernels.
enum : uint32_t {
  cmpNotPremultiplied = 1,  // the source colour is straight
  cmpFullOpacity = 2,       // the opacity's low 8 (24-bit) or 16 (48-bit) bits are all set
  cmpNoDstAlpha = 4,        // no destination alpha plane
  cmpNoMask = 8,            // no opacity mask
  cmpUniformAlpha = 16,     // the source alpha is one value (stride 0)
};

// fullOpacity: 255 for the 8-bit channel kernels, 65535 for the 16-bit ones.
constexpr uint32_t cmpFlagIndex(bool premultiplied, uint32_t opacity, uint32_t fullOpacity, bool dstAlpha, bool mask,
                                bool uniformAlpha) noexcept {
  return (premultiplied ? 0u : cmpNotPremultiplied) | ((opacity & fullOpacity) == fullOpacity ? cmpFullOpacity : 0u) |
         (dstAlpha ? 0u : cmpNoDstAlpha) | (mask ? 0u : cmpNoMask) | (uniformAlpha ? cmpUniformAlpha : 0u);
}
