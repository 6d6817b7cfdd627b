// Channel sums under a 1-bit stencil: integer sums a row, single-precision accumulation across rows.
#include <bit>
#include <cstring>

#include "raster/kernels/palette_kernels.h"
#include "raster/kernels/single_precision.h"

namespace idxK {

// Averages each channel over the pixels whose stencil bit is set, and reports the share of the
// area they cover. Set bits are found from the top bit of each byte down, each row is summed in
// integers, and the row totals are added up in single precision. Despite the name, sums receives
// means, truncated to integers. With no pixel set, the means and the fraction are 0 and nothing is
// divided.
template <int B>
void sum(const uint8_t* data, int32_t stride, const uint8_t* stencil, int32_t stencilStride, int32_t width,
         int32_t height, uint32_t* sums, int32_t n, float* fraction) noexcept {
  if (n > 8) n = 8;
  float acc[8] = {};
  uint64_t count = 0;
  const int32_t pixelBytes = n * B;
  for (int32_t y = 0; y < height && width > 0; ++y, data += stride, stencil += stencilStride) {
    uint64_t row[8] = {};  // 64-bit: a row of 65,535-valued samples cannot wrap
    uint64_t rowCount = 0;
    for (int32_t b = 0; b < (width + 7) / 8; ++b) {
      uint32_t bits = stencil[b];
      // Drops the padding bits of the last byte. For width 13, 0xFF00 >> 5 has the low byte 0xF8,
      // which keeps 5 pixels.
      if (b == (width - 1) / 8 && (width & 7)) bits &= 0xFF00u >> (width & 7);
      while (bits & 0xFF) {
        const int k = std::countl_zero(bits & 0xFF) - 24;
        bits &= ~(0x80u >> k);
        const uint8_t* p = data + std::ptrdiff_t(b * 8 + k) * pixelBytes;
        for (int32_t c = 0; c < n; ++c) {
          if constexpr (B == 1) {
            row[c] += p[c];
          } else {
            uint16_t v;
            std::memcpy(&v, p + 2 * c, 2);
            row[c] += v;
          }
        }
        ++rowCount;
      }
    }
    if (!rowCount) continue;
    count += rowCount;
    for (int32_t c = 0; c < n; ++c) acc[c] = rasterFp::single(acc[c] + float(row[c]));
  }
  if (count == 0) {
    for (int32_t c = 0; c < n; ++c) sums[c] = 0;
    *fraction = 0.0f;
    return;
  }
  *fraction = float((long double)count / ((long double)width * height));
  // Multiplying by a rounded reciprocal can differ in the last digit from a direct division.
  const float inv = rasterFp::single(1.0f / float(count));
  for (int32_t c = 0; c < n; ++c) sums[c] = uint32_t(rasterFp::single(acc[c] * inv));
}

template void sum<1>(const uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t, uint32_t*, int32_t, float*) noexcept;
template void sum<2>(const uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t, uint32_t*, int32_t, float*) noexcept;

}  // namespace idxK
