// AVX2 rows of the RGBA8 split: 32 pixels a step. Byte shuffles stay within the 16-byte halves of a
// register, so each register holds pixels 4k to 4k + 3 in its low half and pixels 16 + 4k to 16 + 4k + 3
// in its high half: the halves are parted as the SSSE3 rows part a register, and the colour halves are
// then put in order across registers. 32 pixels fill three colour registers and one alpha register
// exactly, so no store passes the row's last pixel.
#include "raster/kernels/convert_kernels.h"
#include "raster/kernels/vector_level.h"
#include "services/api/vyx_api.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define CNV_X86 1
#else
#define CNV_X86 0
#endif

namespace cnvK {

#if CNV_X86

namespace {

// Pixels 4k to 4k + 3 of s in the low half, pixels 16 + 4k to 16 + 4k + 3 in the high half.
__attribute__((target("avx2"))) inline __m256i loadHalves(const uint8_t* s) noexcept {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 64));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}
__attribute__((target("avx2"))) inline void storeu(uint8_t* p, __m256i v) noexcept {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

}  // namespace

__attribute__((target("avx2"))) void split8x4Avx2(const uint8_t* src, int32_t srcStride, uint8_t* color,
                                                  int32_t colorStride, uint8_t* alpha, int32_t alphaStride,
                                                  int32_t width, int32_t height, int32_t n, bool reversed,
                                                  int32_t alphaBits) noexcept {
  if (alphaBits == 1 || width < 32) {
    split8x4Ssse3(src, srcStride, color, colorStride, alpha, alphaStride, width, height, n, reversed, alphaBits);
    return;
  }
  // In each half: colour bytes of its four pixels in bytes 0-11, their alpha bytes in 12-15.
  const __m256i part = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15,  //
                                        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
  for (int32_t y = 0; y < height; ++y, src += srcStride, color += colorStride, alpha += alphaStride) {
    int32_t x = 0;
    for (; x + 32 <= width; x += 32) {
      const uint8_t* s = src + 4 * std::ptrdiff_t(x);
      uint8_t* c = color + 3 * std::ptrdiff_t(x);
      const __m256i p0 = _mm256_shuffle_epi8(loadHalves(s), part), p1 = _mm256_shuffle_epi8(loadHalves(s + 16), part);
      const __m256i p2 = _mm256_shuffle_epi8(loadHalves(s + 32), part), p3 = _mm256_shuffle_epi8(loadHalves(s + 48), part);
      // Colour bytes 0-47 in the low halves of c0, c1, c2 and bytes 48-95 in their high halves.
      const __m256i c0 = _mm256_alignr_epi8(p1, _mm256_slli_si256(p0, 4), 4);
      const __m256i c1 = _mm256_alignr_epi8(p2, _mm256_slli_si256(p1, 4), 8);
      const __m256i c2 = _mm256_alignr_epi8(p3, _mm256_slli_si256(p2, 4), 12);
      storeu(c, _mm256_permute2x128_si256(c0, c1, 0x20));
      storeu(c + 32, _mm256_permute2x128_si256(c2, c0, 0x30));
      storeu(c + 64, _mm256_permute2x128_si256(c1, c2, 0x31));
      // The last 32-bit lane of each half: alpha of pixels 0-15 in the low half, 16-31 in the high one.
      storeu(alpha + x, _mm256_unpackhi_epi64(_mm256_unpackhi_epi32(p0, p1), _mm256_unpackhi_epi32(p2, p3)));
    }
    if (x < width)
      split8x4Ssse3(src + 4 * std::ptrdiff_t(x), srcStride, color + 3 * std::ptrdiff_t(x), colorStride, alpha + x,
                    alphaStride, width - x, 1, n, reversed, alphaBits);
  }
}

#else

void split8x4Avx2(const uint8_t* src, int32_t srcStride, uint8_t* color, int32_t colorStride, uint8_t* alpha,
                  int32_t alphaStride, int32_t width, int32_t height, int32_t n, bool reversed,
                  int32_t alphaBits) noexcept {
  cnvSplit8x4(src, srcStride, color, colorStride, alpha, alphaStride, width, height, n, reversed, alphaBits);
}

#endif

}  // namespace cnvK

cnvSplitFn cnvSplit8x4Fastest() noexcept {
  const rasterVectorLevel_t level = rasterVectorLevel();
  if (level >= rasterVectorLevel_t::Avx2) return cnvSplit8x4Avx2;
  if (level >= rasterVectorLevel_t::Ssse3) return cnvSplit8x4Ssse3;
  return (cnvCpuCaps() & VYX_CPUCAPS_SSE2) ? cnvSplit8x4Sse2 : cnvSplit8x4;
}
