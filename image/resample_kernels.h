// The table of resampling kernels, one per filter and sample layout, and the choice among them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/resample.h"

using rsmpKernelFn = void (*)(const rsmpPlane_t&) noexcept;

struct rsmpKernel_t {
  const char* name;
  rsmpFilter filter;
  uint32_t kind;         // sample kind (interpolating kernels)
  uint32_t channelBits;  // interpolating kernels: bits of one sample; nearest: bits per pixel
  rsmpKernelFn fn;
};

extern const rsmpKernel_t kRsmpKernels[];
extern const size_t kRsmpKernelCount;

// The kernel for a plane, or null when the filter has none for its samples (the plane stays unwritten).
// The interpolating filters hand planes of fewer than 8 bits a sample to nearest neighbour.
rsmpKernelFn rsmpKernelFor(rsmpFilter filter, const rsmpPlane_t& p) noexcept;

namespace rsmp {
int32_t rowStartX(const rsmpMapping_t& m, int32_t sy) noexcept;
int32_t rowStartY(const rsmpMapping_t& m, int32_t sy) noexcept;
int32_t stepX(const rsmpMapping_t& m, int32_t x, int32_t n) noexcept;
int32_t stepY(const rsmpMapping_t& m, int32_t y, int32_t n) noexcept;
}  // namespace rsmp

namespace rsmp {

// Source pixel index of a 16.16 position: the integer part, 0 for a negative position, at most n - 1.
inline int32_t clampIndex(int32_t pos, int32_t n) noexcept {
  const int32_t i = pos < 0 ? 0 : (pos >> 16);
  return i < n - 1 ? i : n - 1;
}
// The row of source pixel row iy, and the byte offset of whole-byte source pixel column ix in it.
inline const uint8_t* srcRow(const rsmpPlane_t& p, int32_t iy) noexcept {
  return p.src + std::ptrdiff_t(p.y0 + iy - p.originY) * p.srcStride;
}
inline std::ptrdiff_t srcOffset(const rsmpPlane_t& p, int32_t ix) noexcept {
  return std::ptrdiff_t(p.x0 + ix - p.originX) * std::ptrdiff_t(p.bits / 8);
}
// A packed (1, 2 or 4 bits) source sample: the row's first byte holds the column originX rounds down to.
inline uint32_t srcPacked(const rsmpPlane_t& p, const uint8_t* row, int32_t ix) noexcept {
  const int32_t b = int32_t(p.bits), k = 8 / b;
  const int32_t phase = ((p.originX % k) + k) % k;
  const int64_t bit = (int64_t(p.x0) + ix - p.originX + phase) * b;
  const uint8_t byte = row[bit >> 3];
  return (byte >> (8 - b - int32_t(bit & 7))) & ((1u << b) - 1);
}

}  // namespace rsmp
