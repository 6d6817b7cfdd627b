// SSE2 rows of the two conversions every RGBA8 and BGR image goes through on its way into the 24-bit
// drawing formats: the split of RGBA8 into RGB and alpha, and the swap of BGR and RGB. SSE2 has no byte
// shuffle, so pixels are packed by shifts and masks. Each writes exactly the bytes its scalar member
// writes: overlapping stores run forward and stop one pixel early, the scalar tail then writing that
// pixel whole, so no store passes the row's last pixel.
#include <cstring>

#include "raster/kernels/convert_kernels.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define CNV_X86 1
#else
#define CNV_X86 0
#endif

namespace cnvK {

void reverse24Scalar(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                     int32_t height) noexcept {
  for (int32_t y = 0; y < height; ++y, src += srcStride, dst += dstStride)
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* s = src + 3 * std::ptrdiff_t(x);
      uint8_t* d = dst + 3 * std::ptrdiff_t(x);
      const uint8_t c0 = s[0], c1 = s[1], c2 = s[2];
      d[0] = c2;
      d[1] = c1;
      d[2] = c0;
    }
}

#if CNV_X86

namespace {

inline __m128i loadu(const uint8_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Byte masks of a 16-byte run whose first byte sits at row offset ≡ phase (mod 3): the bytes that are
// the first, middle and last sample of their pixel.
struct Reverse24Masks {
  __m128i first[3], middle[3], last[3];
};

__attribute__((target("sse2"))) Reverse24Masks reverse24Masks() noexcept {
  Reverse24Masks m;
  for (int phase = 0; phase < 3; ++phase) {
    alignas(16) uint8_t f[16], mi[16], l[16];
    for (int j = 0; j < 16; ++j) {
      const int k = (phase + j) % 3;
      f[j] = k == 0 ? 0xFF : 0;
      mi[j] = k == 1 ? 0xFF : 0;
      l[j] = k == 2 ? 0xFF : 0;
    }
    m.first[phase] = _mm_load_si128(reinterpret_cast<const __m128i*>(f));
    m.middle[phase] = _mm_load_si128(reinterpret_cast<const __m128i*>(mi));
    m.last[phase] = _mm_load_si128(reinterpret_cast<const __m128i*>(l));
  }
  return m;
}

// Colour bytes of 4 RGBA pixels, as two 6-byte halves at bytes 0-5 and 8-13 (the other bytes 0).
__attribute__((target("sse2"))) inline __m128i packPairs(__m128i v) noexcept {
  const __m128i low = _mm_set1_epi64x(0x0000000000FFFFFFll), high = _mm_set1_epi64x(0x0000FFFFFF000000ll);
  return _mm_or_si128(_mm_and_si128(v, low), _mm_and_si128(_mm_srli_epi64(v, 8), high));
}

// 8 bytes at p from the low and the high half of v.
__attribute__((target("sse2"))) inline void storeLow(uint8_t* p, __m128i v) noexcept {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
__attribute__((target("sse2"))) inline void storeHigh(uint8_t* p, __m128i v) noexcept {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_unpackhi_epi64(v, v));
}

}  // namespace

__attribute__((target("sse2"))) void split8x4Sse2(const uint8_t* src, int32_t srcStride, uint8_t* color,
                                                  int32_t colorStride, uint8_t* alpha, int32_t alphaStride,
                                                  int32_t width, int32_t height, int32_t n, bool reversed,
                                                  int32_t alphaBits) noexcept {
  if (alphaBits == 1 || width < 17) {
    cnvSplit8x4(src, srcStride, color, colorStride, alpha, alphaStride, width, height, n, reversed, alphaBits);
    return;
  }
  for (int32_t y = 0; y < height; ++y, src += srcStride, color += colorStride, alpha += alphaStride) {
    int32_t x = 0;
    // 16 pixels a step while a 17th follows: the last 8-byte store reaches 2 bytes into it.
    for (; x + 17 <= width; x += 16) {
      const uint8_t* s = src + 4 * std::ptrdiff_t(x);
      uint8_t* d = color + 3 * std::ptrdiff_t(x);
      const __m128i v0 = loadu(s), v1 = loadu(s + 16), v2 = loadu(s + 32), v3 = loadu(s + 48);
      const __m128i a01 = _mm_packs_epi32(_mm_srli_epi32(v0, 24), _mm_srli_epi32(v1, 24));
      const __m128i a23 = _mm_packs_epi32(_mm_srli_epi32(v2, 24), _mm_srli_epi32(v3, 24));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(alpha + x), _mm_packus_epi16(a01, a23));
      const __m128i c0 = packPairs(v0), c1 = packPairs(v1), c2 = packPairs(v2), c3 = packPairs(v3);
      storeLow(d, c0);
      storeHigh(d + 6, c0);
      storeLow(d + 12, c1);
      storeHigh(d + 18, c1);
      storeLow(d + 24, c2);
      storeHigh(d + 30, c2);
      storeLow(d + 36, c3);
      storeHigh(d + 42, c3);
    }
    if (x < width)
      cnvSplit8x4(src + 4 * std::ptrdiff_t(x), srcStride, color + 3 * std::ptrdiff_t(x), colorStride, alpha + x,
                  alphaStride, width - x, 1, n, reversed, alphaBits);
  }
}

__attribute__((target("sse2"))) void reverse24Sse2(const uint8_t* src, int32_t srcStride, uint8_t* dst,
                                                   int32_t dstStride, int32_t width, int32_t height) noexcept {
  const Reverse24Masks m = reverse24Masks();
  const std::ptrdiff_t bytes = 3 * std::ptrdiff_t(width);
  for (int32_t y = 0; y < height; ++y, src += srcStride, dst += dstStride) {
    // Pixel 0 by itself, so the loads 2 bytes back stay inside the row; runs of 48 bytes (16 pixels)
    // while the loads 2 bytes ahead stay inside it too.
    std::ptrdiff_t g = 3;
    if (width > 0) reverse24Scalar(src, 0, dst, 0, 1, 1);
    // Every load of a run comes before its stores: planes are page-aligned alike, so a load just after
    // a store to the same page offset would wait on it.
    for (; g + 50 <= bytes; g += 48) {
      const uint8_t* s = src + g;
      __m128i out[3];
      for (int phase = 0; phase < 3; ++phase) {
        const __m128i first = _mm_and_si128(loadu(s + 16 * phase + 2), m.first[phase]);
        const __m128i middle = _mm_and_si128(loadu(s + 16 * phase), m.middle[phase]);
        const __m128i last = _mm_and_si128(loadu(s + 16 * phase - 2), m.last[phase]);
        out[phase] = _mm_or_si128(_mm_or_si128(first, middle), last);
      }
      for (int phase = 0; phase < 3; ++phase)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + g + 16 * phase), out[phase]);
    }
    if (g < bytes) reverse24Scalar(src + g, 0, dst + g, 0, int32_t((bytes - g) / 3), 1);
  }
}

#else

void split8x4Sse2(const uint8_t* src, int32_t srcStride, uint8_t* color, int32_t colorStride, uint8_t* alpha,
                  int32_t alphaStride, int32_t width, int32_t height, int32_t n, bool reversed,
                  int32_t alphaBits) noexcept {
  cnvSplit8x4(src, srcStride, color, colorStride, alpha, alphaStride, width, height, n, reversed, alphaBits);
}
void reverse24Sse2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                   int32_t height) noexcept {
  reverse24Scalar(src, srcStride, dst, dstStride, width, height);
}

#endif

}  // namespace cnvK
