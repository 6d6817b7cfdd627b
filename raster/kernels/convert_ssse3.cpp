// SSSE3 rows of the 24-bit swap of BGR and RGB and of the RGBA8 split. In the swap one byte shuffle
// reverses the samples of five pixels (15 bytes) in a register; each store also writes the byte after
// its five pixels, which the next store (or the scalar tail, which writes that pixel whole) writes
// again, so no store passes the row's last pixel, and every byte ends as the scalar member writes it.
// In the split one shuffle a register parts four RGBA pixels into their 12 colour bytes and 4 alpha
// bytes, and 16 pixels fill three colour registers and one alpha register exactly.
#include "raster/kernels/convert_kernels.h"
#include "raster/kernels/vector_level.h"
#include "services/api/vyx_api.h"

#if defined(__i386__) || defined(__x86_64__)
#include <tmmintrin.h>
#define CNV_X86 1
#else
#define CNV_X86 0
#endif

namespace cnvK {

#if CNV_X86

namespace {

__attribute__((target("ssse3"))) inline __m128i loadu(const uint8_t* p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
__attribute__((target("ssse3"))) inline void storeu(uint8_t* p, __m128i v) noexcept {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace

__attribute__((target("ssse3"))) void split8x4Ssse3(const uint8_t* src, int32_t srcStride, uint8_t* color,
                                                    int32_t colorStride, uint8_t* alpha, int32_t alphaStride,
                                                    int32_t width, int32_t height, int32_t n, bool reversed,
                                                    int32_t alphaBits) noexcept {
  if (alphaBits == 1 || width < 16) {
    cnvSplit8x4(src, srcStride, color, colorStride, alpha, alphaStride, width, height, n, reversed, alphaBits);
    return;
  }
  // Colour bytes of the register's four pixels in bytes 0-11, their alpha bytes in 12-15.
  const __m128i part = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
  for (int32_t y = 0; y < height; ++y, src += srcStride, color += colorStride, alpha += alphaStride) {
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
      const uint8_t* s = src + 4 * std::ptrdiff_t(x);
      uint8_t* c = color + 3 * std::ptrdiff_t(x);
      const __m128i p0 = _mm_shuffle_epi8(loadu(s), part), p1 = _mm_shuffle_epi8(loadu(s + 16), part);
      const __m128i p2 = _mm_shuffle_epi8(loadu(s + 32), part), p3 = _mm_shuffle_epi8(loadu(s + 48), part);
      // Each colour register: the rest of one register's 12 bytes, then the start of the next one's.
      storeu(c, _mm_alignr_epi8(p1, _mm_slli_si128(p0, 4), 4));
      storeu(c + 16, _mm_alignr_epi8(p2, _mm_slli_si128(p1, 4), 8));
      storeu(c + 32, _mm_alignr_epi8(p3, _mm_slli_si128(p2, 4), 12));
      // The last 32-bit lane of each register.
      storeu(alpha + x, _mm_unpackhi_epi64(_mm_unpackhi_epi32(p0, p1), _mm_unpackhi_epi32(p2, p3)));
    }
    if (x < width)
      cnvSplit8x4(src + 4 * std::ptrdiff_t(x), srcStride, color + 3 * std::ptrdiff_t(x), colorStride, alpha + x,
                  alphaStride, width - x, 1, n, reversed, alphaBits);
  }
}

__attribute__((target("ssse3"))) void reverse24Ssse3(const uint8_t* src, int32_t srcStride, uint8_t* dst,
                                                     int32_t dstStride, int32_t width, int32_t height) noexcept {
  // Byte j of a five-pixel register takes byte j + 2 - 2 * (j % 3); byte 15 (the next pixel's) is
  // rewritten by the following store.
  const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  const std::ptrdiff_t bytes = 3 * std::ptrdiff_t(width);
  for (int32_t y = 0; y < height; ++y, src += srcStride, dst += dstStride) {
    std::ptrdiff_t g = 0;
    // Twenty pixels a step, read 16 bytes at a time from each fifteenth. The next step's loads come
    // before this step's stores: planes are page-aligned alike, so a load just after a store to the same
    // page offset would wait on it. A step reads and writes bytes g to g + 60, inside the row.
    if (bytes >= 61) {
      __m128i v0 = loadu(src), v1 = loadu(src + 15), v2 = loadu(src + 30), v3 = loadu(src + 45);
      for (; g + 60 + 61 <= bytes; g += 60) {
        const uint8_t* s = src + g + 60;
        const __m128i n0 = loadu(s), n1 = loadu(s + 15), n2 = loadu(s + 30), n3 = loadu(s + 45);
        uint8_t* d = dst + g;
        storeu(d, _mm_shuffle_epi8(v0, swap));
        storeu(d + 15, _mm_shuffle_epi8(v1, swap));
        storeu(d + 30, _mm_shuffle_epi8(v2, swap));
        storeu(d + 45, _mm_shuffle_epi8(v3, swap));
        v0 = n0, v1 = n1, v2 = n2, v3 = n3;
      }
      uint8_t* d = dst + g;
      storeu(d, _mm_shuffle_epi8(v0, swap));
      storeu(d + 15, _mm_shuffle_epi8(v1, swap));
      storeu(d + 30, _mm_shuffle_epi8(v2, swap));
      storeu(d + 45, _mm_shuffle_epi8(v3, swap));
      g += 60;
    }
    for (; g + 16 <= bytes; g += 15) storeu(dst + g, _mm_shuffle_epi8(loadu(src + g), swap));
    if (g < bytes) reverse24Scalar(src + g, 0, dst + g, 0, int32_t((bytes - g) / 3), 1);
  }
}

#else

void split8x4Ssse3(const uint8_t* src, int32_t srcStride, uint8_t* color, int32_t colorStride, uint8_t* alpha,
                   int32_t alphaStride, int32_t width, int32_t height, int32_t n, bool reversed,
                   int32_t alphaBits) noexcept {
  cnvSplit8x4(src, srcStride, color, colorStride, alpha, alphaStride, width, height, n, reversed, alphaBits);
}
void reverse24Ssse3(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                    int32_t height) noexcept {
  reverse24Scalar(src, srcStride, dst, dstStride, width, height);
}

#endif

}  // namespace cnvK

cnvReverse24Fn cnvReverse24Fastest() noexcept {
  if (rasterVectorLevel() >= rasterVectorLevel_t::Ssse3) return cnvReverse24Ssse3;
  return (cnvCpuCaps() & VYX_CPUCAPS_SSE2) ? cnvReverse24Sse2 : cnvReverse24;
}
