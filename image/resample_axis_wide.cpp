// The unrotated 8-bit bilinear path's row steps for AVX2 (sixteen 16-bit or eight 32-bit lanes a
// register) and its gathers into destination columns by SSSE3 byte shuffles. The lanes compute what the
// SSE2 steps compute, in the same order of truncations; 32-byte registers work as two 16-byte halves
// in unpacks and packs, so results are put back in element order before they are stored.
#include "image/resample_axis_wide.h"

#include <immintrin.h>

#define RSMP_AVX2 __attribute__((target("avx2")))
#define RSMP_SSSE3 __attribute__((target("ssse3")))

namespace rsmp {
namespace {

RSMP_AVX2 inline __m256i load(const void* p) noexcept { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
RSMP_AVX2 inline void store(void* p, __m256i v) noexcept { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// Signed 32-bit lanes divided by 32768, truncating toward zero.
RSMP_AVX2 inline __m256i truncDiv32768(__m256i v) noexcept {
  const __m256i bias = _mm256_and_si256(_mm256_srai_epi32(v, 31), _mm256_set1_epi32(32767));
  return _mm256_srai_epi32(_mm256_add_epi32(v, bias), 15);
}

// Truncated quotient and remainder of t = (e1 - e0) * fx by 32768 in 16-bit lanes (|e1 - e0| <= 510,
// 0 <= fx < 32768, so |t| < 2^24): the quotient is floor(|t| / 32768), the high half of 2 |d| * fx,
// with the sign of d; the remainder t - q * 32768 lies within 16 signed bits, so the low halves give it.
RSMP_AVX2 inline void splitT(__m256i e0, __m256i e1, __m256i fx, __m256i& q, __m256i& rem) noexcept {
  const __m256i d = _mm256_sub_epi16(e1, e0);
  const __m256i a = _mm256_abs_epi16(d);
  q = _mm256_sign_epi16(_mm256_mulhi_epi16(_mm256_add_epi16(a, a), fx), d);
  rem = _mm256_sub_epi16(_mm256_mullo_epi16(d, fx), _mm256_slli_epi16(q, 15));
}

// Eight lanes of the rule: (p00 * 32768 + e0 * fx + g * fy + (rem * fy + 16383) / 32768 + 16383) /
// 32768 from the pairs eg = (e0, g), xy = (fx, fy), r1 = (rem, 1), fh = (fy, 16383). The numerator is
// never negative, so its division is a shift.
RSMP_AVX2 inline __m256i ruleLanes(__m256i p00, __m256i eg, __m256i xy, __m256i r1, __m256i fh) noexcept {
  __m256i n = _mm256_add_epi32(_mm256_slli_epi32(p00, 15), _mm256_madd_epi16(eg, xy));
  n = _mm256_add_epi32(n, truncDiv32768(_mm256_madd_epi16(r1, fh)));
  return _mm256_srai_epi32(_mm256_add_epi32(n, _mm256_set1_epi32(16383)), 15);
}

// Sixteen elements as 16-bit results, in element order (the unpacks and the pack pair up per half).
RSMP_AVX2 inline __m256i combineSixteen(const int16_t* P0, const int16_t* E0, const int16_t* P1, const int16_t* E1,
                                        const int16_t* FX, __m256i fy, __m256i fh) noexcept {
  const __m256i p0 = load(P0), e0 = load(E0), p1 = load(P1), e1 = load(E1), fx = load(FX);
  __m256i q, rem;
  splitT(e0, e1, fx, q, rem);
  const __m256i g = _mm256_add_epi16(_mm256_sub_epi16(p1, p0), q);
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1);
  const __m256i lo = ruleLanes(_mm256_unpacklo_epi16(p0, zero), _mm256_unpacklo_epi16(e0, g),
                               _mm256_unpacklo_epi16(fx, fy), _mm256_unpacklo_epi16(rem, one), fh);
  const __m256i hi = ruleLanes(_mm256_unpackhi_epi16(p0, zero), _mm256_unpackhi_epi16(e0, g),
                               _mm256_unpackhi_epi16(fx, fy), _mm256_unpackhi_epi16(rem, one), fh);
  return _mm256_packs_epi32(lo, hi);
}

// Eight lanes of the rule from a pair's terms: (b + a * fy + (rem * fy + 16383) / 32768 + 16383) / 32768.
RSMP_AVX2 inline __m256i pairLanes(const int32_t* B, const int32_t* AR, __m256i FA, __m256i FR, __m256i half) noexcept {
  const __m256i b = load(B), ar = load(AR);
  __m256i n = _mm256_add_epi32(b, _mm256_madd_epi16(ar, FA));
  n = _mm256_add_epi32(n, truncDiv32768(_mm256_add_epi32(_mm256_madd_epi16(ar, FR), half)));
  return _mm256_srai_epi32(_mm256_add_epi32(n, half), 15);  // never negative
}

}  // namespace

RSMP_AVX2 size_t convertRowAvx2(const uint8_t* s, size_t withRight, size_t readable, size_t step, int16_t* P,
                                int16_t* E) noexcept {
  size_t k = 0;
  for (; k + 16 <= withRight && k + step + 16 <= readable; k += 16) {
    const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)));
    const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k + step)));
    store(P + k, a);
    store(E + k, _mm256_sub_epi16(b, a));
  }
  return k;
}

RSMP_AVX2 size_t combineRowsAvx2(const int16_t* P0, const int16_t* E0, const int16_t* P1, const int16_t* E1,
                                 const int16_t* FX, size_t count, int32_t fy, uint8_t* d) noexcept {
  const __m256i FY = _mm256_set1_epi16(int16_t(fy));
  const __m256i FH = _mm256_set1_epi32(int32_t((uint32_t(16383) << 16) | uint32_t(fy)));
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i a = combineSixteen(P0 + i, E0 + i, P1 + i, E1 + i, FX + i, FY, FH);
    const __m256i b = combineSixteen(P0 + i + 16, E0 + i + 16, P1 + i + 16, E1 + i + 16, FX + i + 16, FY, FH);
    // The pack interleaves eight-byte quarters of the two halves: back to element order.
    store(d + i, _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
  }
  return i;
}

RSMP_AVX2 size_t fillPairAvx2(const int16_t* P0, const int16_t* E0, const int16_t* P1, const int16_t* E1,
                              const int16_t* FX, size_t count, int32_t* B, int32_t* AR) noexcept {
  const __m256i zero = _mm256_setzero_si256(), k16384 = _mm256_set1_epi16(16384);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i p0 = load(P0 + i), e0 = load(E0 + i), p1 = load(P1 + i), e1 = load(E1 + i), fx = load(FX + i);
    __m256i q, rem;
    splitT(e0, e1, fx, q, rem);
    const __m256i a = _mm256_add_epi16(_mm256_sub_epi16(p1, p0), q);
    // b = e0 * fx + p00 * 16384, plus p00 * 16384 again; the unpacks hold elements 0-3 and 8-11 (low)
    // and 4-7 and 12-15 (high), which the half swaps put back in order.
    const __m256i blo =
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(e0, p0), _mm256_unpacklo_epi16(fx, k16384)),
                         _mm256_slli_epi32(_mm256_unpacklo_epi16(p0, zero), 14));
    const __m256i bhi =
        _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(e0, p0), _mm256_unpackhi_epi16(fx, k16384)),
                         _mm256_slli_epi32(_mm256_unpackhi_epi16(p0, zero), 14));
    store(B + i, _mm256_permute2x128_si256(blo, bhi, 0x20));
    store(B + i + 8, _mm256_permute2x128_si256(blo, bhi, 0x31));
    const __m256i arlo = _mm256_unpacklo_epi16(a, rem), arhi = _mm256_unpackhi_epi16(a, rem);
    store(AR + i, _mm256_permute2x128_si256(arlo, arhi, 0x20));
    store(AR + i + 8, _mm256_permute2x128_si256(arlo, arhi, 0x31));
  }
  return i;
}

RSMP_AVX2 size_t combinePairAvx2(const int32_t* B, const int32_t* AR, size_t count, int32_t fy, uint8_t* d) noexcept {
  // madd of (a, rem) with (fy, 0) gives a * fy, with (0, fy) rem * fy.
  const __m256i FA = _mm256_set1_epi32(fy), FR = _mm256_set1_epi32(int32_t(uint32_t(fy) << 16));
  const __m256i half = _mm256_set1_epi32(16383);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i a = pairLanes(B + i, AR + i, FA, FR, half), b = pairLanes(B + i + 8, AR + i + 8, FA, FR, half);
    const __m256i c = pairLanes(B + i + 16, AR + i + 16, FA, FR, half), e = pairLanes(B + i + 24, AR + i + 24, FA, FR, half);
    // After the packs each half holds four-byte groups of elements 0, 8, 16, 24 (low) and 4, 12, 20, 28
    // (high): the permutation restores element order.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, e));
    store(d + i, _mm256_permutevar8x32_epi32(bytes, order));
  }
  return i;
}

RSMP_SSSE3 void expandRowSsse3(const uint8_t* s, const rsmpShuffleBlock_t* blocks, size_t blockCount,
                               const int32_t* index, uint32_t channels, int32_t withRight, int16_t* P,
                               int16_t* E) noexcept {
  const __m128i zero = _mm_setzero_si128();
  for (size_t b = 0; b < blockCount; ++b, P += 16, E += 16) {
    const rsmpShuffleBlock_t& k = blocks[b];
    if (k.base >= 0) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k.base));
      const __m128i L = _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.left)));
      const __m128i R = _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.right)));
      const __m128i l0 = _mm_unpacklo_epi8(L, zero), l1 = _mm_unpackhi_epi8(L, zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(P), l0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(P + 8), l1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(E), _mm_sub_epi16(_mm_unpacklo_epi8(R, zero), l0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(E + 8), _mm_sub_epi16(_mm_unpackhi_epi8(R, zero), l1));
      continue;
    }
    for (size_t j = 0; j < 16; ++j) {
      const size_t e = b * 16 + j, x = e / channels, c = e % channels;
      const int32_t ix = index[x];
      const uint8_t* t = s + size_t(ix) * channels + c;
      P[j] = int16_t(t[0]);
      E[j] = int16_t(ix < withRight ? int32_t(t[channels]) - int32_t(t[0]) : 0);
    }
  }
}

}  // namespace rsmp
