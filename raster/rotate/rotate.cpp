// Quarter-turn kernels of every depth and the rotation entry.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "raster/kernels/vector_level.h"
#include "raster/rotate/rotate_kernels.h"

namespace rotLow {

namespace {

inline uint8_t* rowOf(uint8_t* data, int32_t stride, int32_t y) { return data + std::ptrdiff_t(y) * stride; }
inline const uint8_t* rowOf(const uint8_t* data, int32_t stride, int32_t y) {
  return data + std::ptrdiff_t(y) * stride;
}

// Blocks of destination pixels at 90 and 270 degrees, so the source rows a block reads stay cached while
// its destination rows are written. 8-bit blocks are squares of 256 (64 KiB of source and of destination);
// wider pixels take 64 destination columns (source rows) by 128 destination rows (source columns), which
// keeps the lines of the source rows a block reads few enough to be fetched ahead.
template <int N>
constexpr int32_t kBlockColumns = N == 1 ? 256 : 64;
template <int N>
constexpr int32_t kBlockRows = N == 1 ? 256 : 128;

// Source bytes asked for ahead of their use. A block's source rows lie a stride apart, which no hardware
// stride predictor follows, so each turn asks for the bytes it will read a few steps on along every source
// row. A prefetch is a hint: it never faults, and its address is formed as an integer, never as a pointer
// outside the plane.
inline void prefetchAt(const uint8_t* p, std::ptrdiff_t offset) noexcept {
#if defined(__SSE2__)
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) + uintptr_t(offset)), _MM_HINT_T0);
#else
  (void)p;
  (void)offset;
#endif
}
// Squares ask for the next cache line of each of their source rows (the squares that follow along the
// rows read it); single pixels, every 4 destination rows, for the bytes 32 on along each row.
constexpr std::ptrdiff_t kAheadSquares = 64, kAheadWide = 32;
constexpr int32_t kAheadEvery = 4;

// Source pixel of destination pixel (x, y) of a window w x h.
template <int Angle>
inline void sourceOf(int32_t x, int32_t y, int32_t w, int32_t h, int32_t& sx, int32_t& sy) {
  if constexpr (Angle == 90) sx = y, sy = h - 1 - x;
  else if constexpr (Angle == 180) sx = w - 1 - x, sy = h - 1 - y;
  else if constexpr (Angle == 270) sx = w - 1 - y, sy = x;
  else sx = x, sy = y;
}

// The 8 x 8 square of 8-bit destination pixels at (x0, y0): eight source rows of 8 bytes, transposed by
// swapping 4 x 4, 2 x 2 and 1 x 1 blocks between pairs of rows (little-endian 64-bit rows: byte k of a
// row is bits 8k to 8k + 7).
template <int Angle>
inline void transpose8(const qzrSurface_t& dst, const qzrSurface_t& src, int32_t x0, int32_t y0) {
  uint64_t a[8];
  for (int32_t c = 0; c < 8; ++c) {
    // 90: destination column x0 + c is source row h - 1 - x0 - c, read from column y0.
    // 270: it is source row x0 + c, read from column w - 8 - y0 (reversed below).
    const int32_t sy = Angle == 90 ? src.height - 1 - x0 - c : x0 + c;
    const int32_t sx = Angle == 90 ? y0 : src.width - 8 - y0;
    std::memcpy(&a[c], rowOf(src.data, src.stride, sy) + sx, 8);
  }
  for (int i = 0; i < 4; ++i) {
    const uint64_t t = ((a[i] >> 32) ^ a[i + 4]) & 0x00000000FFFFFFFFull;
    a[i + 4] ^= t;
    a[i] ^= t << 32;
  }
  for (int i = 0; i < 6; i += (i == 1 ? 3 : 1)) {  // rows 0, 1, 4 and 5
    const uint64_t t = ((a[i] >> 16) ^ a[i + 2]) & 0x0000FFFF0000FFFFull;
    a[i + 2] ^= t;
    a[i] ^= t << 16;
  }
  for (int i = 0; i < 8; i += 2) {
    const uint64_t t = ((a[i] >> 8) ^ a[i + 1]) & 0x00FF00FF00FF00FFull;
    a[i + 1] ^= t;
    a[i] ^= t << 8;
  }
  for (int32_t r = 0; r < 8; ++r)
    std::memcpy(rowOf(dst.data, dst.stride, y0 + r) + x0, &a[Angle == 90 ? r : 7 - r], 8);
}

#if defined(__SSE2__)
// A 16 x 16 square of 8-bit pixels, as transpose8 but with sixteen source rows of 16 bytes interleaved in
// four rounds (bytes, words, double words, quad words): source row c of the square at s + c * ss,
// transposed row r stored at d + r * ds (the callers choose the signs for each turn). `ahead` is the
// distance along the source rows to the bytes asked for in advance.
inline void transpose16(const uint8_t* s, std::ptrdiff_t ss, uint8_t* d, std::ptrdiff_t ds,
                        std::ptrdiff_t ahead) noexcept {
  __m128i a[16];
  for (int c = 0; c < 16; ++c) {
    a[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + c * ss));
    prefetchAt(s + c * ss, ahead);
  }
  __m128i b[16];
  for (int i = 0; i < 8; ++i) {
    b[2 * i] = _mm_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
    b[2 * i + 1] = _mm_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
  }
  // b[2i] holds columns 0-7 of rows 2i, 2i+1 interleaved; b[2i+1] columns 8-15.
  for (int i = 0; i < 4; ++i)
    for (int h = 0; h < 2; ++h) {
      a[4 * i + 2 * h] = _mm_unpacklo_epi16(b[4 * i + h], b[4 * i + 2 + h]);
      a[4 * i + 2 * h + 1] = _mm_unpackhi_epi16(b[4 * i + h], b[4 * i + 2 + h]);
    }
  // a[4i + q]: rows 4i..4i+3, columns 4q..4q+3 (q = 0..3), four bytes of each column together.
  for (int i = 0; i < 2; ++i)
    for (int q = 0; q < 4; ++q) {
      const __m128i lo = a[8 * i + q], hi = a[8 * i + 4 + q];
      b[8 * i + 2 * q] = _mm_unpacklo_epi32(lo, hi);
      b[8 * i + 2 * q + 1] = _mm_unpackhi_epi32(lo, hi);
    }
  // b[8i + k]: rows 8i..8i+7 of columns 2k, 2k+1 (k = 0..7).
  for (int k = 0; k < 8; ++k) {
    // Columns 2k and 2k + 1, rows 0-15.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + (2 * k) * ds), _mm_unpacklo_epi64(b[k], b[8 + k]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + (2 * k + 1) * ds), _mm_unpackhi_epi64(b[k], b[8 + k]));
  }
}

// The same square in 32-byte registers: register i holds source row i in its low half and row i + 8 in
// its high half, so eight registers hold the whole square (the 32-bit processor mode has only eight) and
// the byte, word and double-word rounds, which stay within each half, transpose both halves at once.
// Register k then holds columns 2k and 2k + 1 of rows 0-7 in its low half and of rows 8-15 in its high
// half; exchanging the middle quad words makes each half one whole transposed row.
__attribute__((target("avx2"))) inline void transpose16Avx2(const uint8_t* s, std::ptrdiff_t ss, uint8_t* d,
                                                             std::ptrdiff_t ds, std::ptrdiff_t ahead) noexcept {
  __m256i a[8];
  for (int i = 0; i < 8; ++i) {
    a[i] = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * ss))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + (i + 8) * ss)), 1);
    prefetchAt(s + i * ss, ahead);
    prefetchAt(s + (i + 8) * ss, ahead);
  }
  __m256i b[8];
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = _mm256_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
    b[2 * i + 1] = _mm256_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
  }
  // b[2i]: columns 0-7 of rows 2i, 2i + 1 interleaved; b[2i + 1]: columns 8-15.
  for (int i = 0; i < 2; ++i)
    for (int h = 0; h < 2; ++h) {
      a[4 * i + 2 * h] = _mm256_unpacklo_epi16(b[4 * i + h], b[4 * i + 2 + h]);
      a[4 * i + 2 * h + 1] = _mm256_unpackhi_epi16(b[4 * i + h], b[4 * i + 2 + h]);
    }
  // a[4i + q]: rows 4i to 4i + 3 of columns 4q to 4q + 3.
  for (int q = 0; q < 4; ++q) {
    b[2 * q] = _mm256_unpacklo_epi32(a[q], a[4 + q]);
    b[2 * q + 1] = _mm256_unpackhi_epi32(a[q], a[4 + q]);
  }
  for (int k = 0; k < 8; ++k) {
    const __m256i r = _mm256_permute4x64_epi64(b[k], 0xD8);  // quad words 0, 2, 1, 3
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + (2 * k) * ds), _mm256_castsi256_si128(r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + (2 * k + 1) * ds), _mm256_extracti128_si256(r, 1));
  }
}

// Asks for the destination rows d + k * ds, k = first to first + count - 1: the rows the next run of
// squares writes. Their lines are then on their way while this run is turned, so stores seldom wait for a
// line to be read in (a square writes a few bytes to each of many rows, which no hardware prefetcher
// foresees).
inline void prefetchRows(const uint8_t* d, std::ptrdiff_t ds, int first, int count) noexcept {
  for (int k = first; k < first + count; ++k) prefetchAt(d, k * ds);
}

// Runs of squares side by side in the destination. Square i of a run reads its source rows from
// s + i * rows * ss on (row c of the square at + c * ss) and writes its transposed rows from d + i * bytes
// on (transposed row r at + r * ds); `next` is the first of the rows (in units of ds from d) that the next
// run writes, and `ahead` the distance along the source rows to the bytes asked for in advance.
// `exactLoads` (24-bit only) reads exactly the pixels of each source row, for the squares at a source
// row's end.
using squareRunFn = void (*)(const uint8_t* s, std::ptrdiff_t ss, uint8_t* d, std::ptrdiff_t ds, int32_t n,
                             int next, std::ptrdiff_t ahead, bool exactLoads) noexcept;

// 8 bits: squares of 16 x 16 pixels.
void squareRun8Sse2(const uint8_t* s, std::ptrdiff_t ss, uint8_t* d, std::ptrdiff_t ds, int32_t n, int next,
                    std::ptrdiff_t ahead, bool) noexcept {
  for (int32_t i = 0; i < n; ++i, s += 16 * ss, d += 16) {
    prefetchRows(d, ds, next, 16);
    transpose16(s, ss, d, ds, ahead);
  }
}

__attribute__((target("avx2"))) void squareRun8Avx2(const uint8_t* s, std::ptrdiff_t ss, uint8_t* d,
                                                     std::ptrdiff_t ds, int32_t n, int next, std::ptrdiff_t ahead,
                                                     bool) noexcept {
  for (int32_t i = 0; i < n; ++i, s += 16 * ss, d += 16) {
    prefetchRows(d, ds, next, 16);
    transpose16Avx2(s, ss, d, ds, ahead);
  }
}

// 24 bits: squares of 8 source rows by 4 source pixels, so 4 destination rows of 8 pixels (24 bytes).
// Each source row's 4 pixels are spread to four 32-bit lanes with a byte shuffle, the 4 x 4 lanes of four
// rows transposed with 32- and 64-bit interleaves, and each transposed row packed back to 12 bytes.
// Source rows are read 16 bytes at a time (4 bytes past the square's pixels, still in the row) unless
// `exactLoads`; every destination store writes only the square's own bytes.
template <bool Exact>
__attribute__((target("ssse3"))) inline __m128i load4Pixels(const uint8_t* p) noexcept {
  if constexpr (!Exact) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else {
    uint32_t tail;
    std::memcpy(&tail, p + 8, 4);
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(int(tail)));
  }
}

template <bool Exact>
__attribute__((target("ssse3"))) void squareRun24Ssse3Of(const uint8_t* s, std::ptrdiff_t ss, uint8_t* d,
                                                         std::ptrdiff_t ds, int32_t n, int next,
                                                         std::ptrdiff_t ahead) noexcept {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  // Packs four lanes to 12 bytes at the bottom, or (high) at the top of the register.
  const __m128i packLow = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m128i packHigh = _mm_setr_epi8(-1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14);
  for (int32_t i = 0; i < n; ++i, s += 8 * ss, d += 24) {
    prefetchRows(d, ds, next, 4);
    __m128i t[2][4];
    for (int half = 0; half < 2; ++half) {
      __m128i e[4];
      for (int c = 0; c < 4; ++c) {
        const uint8_t* row = s + (4 * half + c) * ss;
        e[c] = _mm_shuffle_epi8(load4Pixels<Exact>(row), spread);
        prefetchAt(row, ahead);
      }
      const __m128i p01 = _mm_unpacklo_epi32(e[0], e[1]), p23 = _mm_unpackhi_epi32(e[0], e[1]);
      const __m128i q01 = _mm_unpacklo_epi32(e[2], e[3]), q23 = _mm_unpackhi_epi32(e[2], e[3]);
      // t[half][r]: pixel r of the half's four rows.
      t[half][0] = _mm_unpacklo_epi64(p01, q01);
      t[half][1] = _mm_unpackhi_epi64(p01, q01);
      t[half][2] = _mm_unpacklo_epi64(p23, q23);
      t[half][3] = _mm_unpackhi_epi64(p23, q23);
    }
    for (int r = 0; r < 4; ++r) {
      // Bytes 0-7 of the row from the first half, bytes 8-23 as the first half's last 4 and the second's 12.
      const __m128i a = _mm_shuffle_epi8(t[0][r], packLow), b = _mm_shuffle_epi8(t[1][r], packHigh);
      uint8_t* row = d + r * ds;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 8), _mm_or_si128(b, _mm_srli_si128(a, 8)));
    }
  }
}

void squareRun24Ssse3(const uint8_t* s, std::ptrdiff_t ss, uint8_t* d, std::ptrdiff_t ds, int32_t n, int next,
                      std::ptrdiff_t ahead, bool exactLoads) noexcept {
  if (exactLoads) squareRun24Ssse3Of<true>(s, ss, d, ds, n, next, ahead);
  else squareRun24Ssse3Of<false>(s, ss, d, ds, n, next, ahead);
}

// The same squares in 32-byte registers: source rows c and c + 4 share a register, one in each half, and
// a lane shuffle across the halves joins the two packed 12-byte halves of each destination row.
template <bool Exact>
__attribute__((target("avx2"))) void squareRun24Avx2Of(const uint8_t* s, std::ptrdiff_t ss, uint8_t* d,
                                                        std::ptrdiff_t ds, int32_t n, int next,
                                                        std::ptrdiff_t ahead) noexcept {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  for (int32_t i = 0; i < n; ++i, s += 8 * ss, d += 24) {
    prefetchRows(d, ds, next, 4);
    __m256i e[4];
    for (int c = 0; c < 4; ++c) {
      const uint8_t* row = s + c * ss;
      e[c] = _mm256_shuffle_epi8(
          _mm256_inserti128_si256(_mm256_castsi128_si256(load4Pixels<Exact>(row)), load4Pixels<Exact>(row + 4 * ss), 1),
          spread);
      prefetchAt(row, ahead);
      prefetchAt(row + 4 * ss, ahead);
    }
    const __m256i p01 = _mm256_unpacklo_epi32(e[0], e[1]), p23 = _mm256_unpackhi_epi32(e[0], e[1]);
    const __m256i q01 = _mm256_unpacklo_epi32(e[2], e[3]), q23 = _mm256_unpackhi_epi32(e[2], e[3]);
    const __m256i t[4] = {_mm256_unpacklo_epi64(p01, q01), _mm256_unpackhi_epi64(p01, q01),
                          _mm256_unpacklo_epi64(p23, q23), _mm256_unpackhi_epi64(p23, q23)};
    for (int r = 0; r < 4; ++r) {
      const __m256i v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(t[r], pack), join);
      uint8_t* row = d + r * ds;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm256_castsi256_si128(v));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 16), _mm256_extracti128_si256(v, 1));
    }
  }
}

__attribute__((target("avx2"))) void squareRun24Avx2(const uint8_t* s, std::ptrdiff_t ss, uint8_t* d,
                                                      std::ptrdiff_t ds, int32_t n, int next, std::ptrdiff_t ahead,
                                                      bool exactLoads) noexcept {
  if (exactLoads) squareRun24Avx2Of<true>(s, ss, d, ds, n, next, ahead);
  else squareRun24Avx2Of<false>(s, ss, d, ds, n, next, ahead);
}

// The square runs of a depth at the processor's (or the forced) level; null where the depth has none.
template <int N>
squareRunFn squareRunOfLevel() noexcept {
  const rasterVectorLevel_t level = rasterVectorLevel();
  if constexpr (N == 1) return level >= rasterVectorLevel_t::Avx2 ? squareRun8Avx2 : squareRun8Sse2;
  if constexpr (N == 3) {
    if (level >= rasterVectorLevel_t::Avx2) return squareRun24Avx2;
    if (level >= rasterVectorLevel_t::Ssse3) return squareRun24Ssse3;
  }
  return nullptr;
}
#endif

// 8 to 48 bits: N bytes a pixel, moved whole.
template <int Angle, int N>
void turnBytes(const qzrSurface_t& dst, const qzrSurface_t& src) {
  const int32_t w = src.width, h = src.height;
  if (w <= 0 || h <= 0) return;
  const uint8_t* s = src.data;
  if constexpr (Angle == 0) {
    for (int32_t y = 0; y < h; ++y) std::memcpy(rowOf(dst.data, dst.stride, y), rowOf(s, src.stride, y), size_t(w) * N);
  } else if constexpr (Angle == 180) {
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* d = rowOf(dst.data, dst.stride, y);
      const uint8_t* r = rowOf(s, src.stride, h - 1 - y) + std::ptrdiff_t(w - 1) * N;
      int32_t x = 0;
      if constexpr (N == 1) {
        // Eight pixels at a time: the byte order of a 64-bit word reversed.
        for (; x + 8 <= w; x += 8, d += 8, r -= 8) {
          uint64_t v;
          std::memcpy(&v, r - 7, 8);
          v = __builtin_bswap64(v);
          std::memcpy(d, &v, 8);
        }
      }
      for (; x < w; ++x, d += N, r -= N) std::memcpy(d, r, N);
    }
  } else {
    const int32_t dw = h, dh = w;
    // Source rows are walked by a signed step, the destination row's pixels one after another.
    const std::ptrdiff_t rowStep = Angle == 90 ? -std::ptrdiff_t(src.stride) : std::ptrdiff_t(src.stride);
    auto pixels = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
      for (int32_t y = y0; y < y1; ++y) {
        int32_t sx, sy;
        sourceOf<Angle>(x0, y, w, h, sx, sy);
        const uint8_t* r = rowOf(s, src.stride, sy) + std::ptrdiff_t(sx) * N;
        uint8_t* d = rowOf(dst.data, dst.stride, y) + std::ptrdiff_t(x0) * N;
        int32_t x = x0;
        if (((y - y0) & (kAheadEvery - 1)) == 0) {
          // Source columns grow with y at 90 degrees and shrink at 270.
          const std::ptrdiff_t ahead = Angle == 90 ? kAheadWide : -kAheadWide;
          for (int32_t k = 0; k < x1 - x0; ++k) prefetchAt(r, ahead + k * rowStep);
        }
        if constexpr (N == 3) {
          // Four-byte moves: the extra byte read belongs to the source row (not past its last pixel),
          // the extra byte written is the next destination pixel's, written right after. The row's
          // last pixel, and a source column at the row's end, move three bytes.
          if (sx != w - 1) {
            const int32_t last = x1 == dw ? x1 - 1 : x1;
            for (; x < last; ++x, d += 3, r += rowStep) std::memcpy(d, r, 4);
          }
        }
        for (; x < x1; ++x, d += N, r += rowStep) std::memcpy(d, r, N);
      }
    };
    // Squares of SX destination columns (source rows) by SY destination rows (source columns) where the
    // depth has them: 16 x 16 at 8 bits (with SSE2; 8 x 8 of 64-bit rows without), 8 x 4 at 24 bits with
    // byte shuffles. `runs` is null where the level gives the depth none.
#if defined(__SSE2__)
    const squareRunFn runs = squareRunOfLevel<N>();
    constexpr int32_t SX = N == 1 ? 16 : 8, SY = N == 1 ? 16 : 4;
#else
    constexpr int32_t SX = 8, SY = 8;
#endif
    // The destination rectangle [x0, x1) x [y0, y1) as whole squares, its ragged edges per pixel. A run
    // covers one row of squares. Source rows are read forward: at 90 degrees the runs go down the
    // destination and the next run writes the SY rows below; at 270 they go up and the next run writes
    // the SY rows above. Those rows' lines are asked for ahead.
    auto squaresIn = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
      const int32_t fy = y0 + ((y1 - y0) & ~(SY - 1)), fx = x0 + ((x1 - x0) & ~(SX - 1));
      if (fx > x0)
        for (int32_t i = 0; i < (fy - y0) / SY; ++i) {
          const int32_t y = Angle == 90 ? y0 + i * SY : fy - (i + 1) * SY;
#if defined(__SSE2__)
          // 90: destination column x + c is source row h - 1 - x - c, read from column y, and transposed
          // row r is destination row y + r. 270: it is source row x + c, read from column w - SY - y, and
          // transposed row r is destination row y + SY - 1 - r (the next run's rows are r = SY to 2SY - 1).
          const std::ptrdiff_t ss = src.stride, ds = dst.stride;
          // 24 bits: a square reads 16 bytes from its first source pixel unless that passes the row's end.
          const bool exact = N == 3 && (Angle == 90 ? 3 * y + 16 > 3 * w : 3 * (w - SY - y) + 16 > 3 * w);
          if constexpr (Angle == 90)
            runs(s + (h - 1 - x0) * ss + y * N, -ss, dst.data + y * ds + x0 * N, ds, (fx - x0) / SX, SY, kAheadSquares, exact);
          else
            runs(s + x0 * ss + (w - SY - y) * N, ss, dst.data + (y + SY - 1) * ds + x0 * N, -ds, (fx - x0) / SX, SY,
                 kAheadSquares, exact);
#else
          for (int32_t x = x0; x < fx; x += SX) transpose8<Angle>(dst, src, x, y);
#endif
        }
      pixels(fx, x1, y0, fy);
      pixels(x0, x1, fy, y1);
    };
    // Blocks in the same order: rows of blocks down the destination at 90 degrees, up at 270.
    constexpr int32_t BX = kBlockColumns<N>, BY = kBlockRows<N>;
    const int32_t blockRows = (dh + BY - 1) / BY;
    for (int32_t i = 0; i < blockRows; ++i)
      for (int32_t bx = 0; bx < dw; bx += BX) {
        const int32_t by = (Angle == 90 ? i : blockRows - 1 - i) * BY;
        const int32_t ey = by + BY < dh ? by + BY : dh, ex = bx + BX < dw ? bx + BX : dw;
#if defined(__SSE2__)
        const bool squares = runs != nullptr && (N != 1 || std::endian::native == std::endian::little);
#else
        const bool squares = N == 1 && std::endian::native == std::endian::little;
#endif
        if (squares) squaresIn(bx, ex, by, ey);
        else pixels(bx, ex, by, ey);
      }
  }
}

// 1, 2 and 4 bits: pixels packed from the most significant bit of each byte.
template <int B>
inline uint32_t getPacked(const uint8_t* row, int32_t x) {
  const int32_t bit = x * B;
  return (row[bit >> 3] >> (8 - B - (bit & 7))) & ((1u << B) - 1);
}

// Stores the `bytes` low bytes of v, most significant first.
inline void storeBigEndian(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

// 1 bit at 90 and 270 degrees: 8 x 8 squares, a source byte of 8 pixels from each of 8 source rows, one
// bit-matrix transpose of the 64 bits, a destination byte to each of 8 destination rows. Pixels outside
// the window read as 0, so the bits after a destination row's last pixel are 0.
inline uint64_t transposeBits8(uint64_t x) {
  // Row k of the square in byte 7 - k, its first pixel in the byte's top bit; the result likewise.
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

// Pixels c0 to c0 + 7 of a 1-bit row as one byte, first pixel on top; columns below 0 read as 0 (c0 + 7
// lies inside the window, so no byte after the one holding the row's last pixel is read).
inline uint32_t bitsAt(const uint8_t* row, int32_t c0) {
  if (c0 < 0) return c0 <= -8 ? 0u : (bitsAt(row, 0) >> -c0);
  const int32_t byte = c0 >> 3, shift = c0 & 7;
  if (shift == 0) return row[byte];
  return ((uint32_t(row[byte]) << shift) | (uint32_t(row[byte + 1]) >> (8 - shift))) & 0xFFu;
}

template <int Angle>
void turnBits(const qzrSurface_t& dst, const qzrSurface_t& src) {
  const int32_t w = src.width, h = src.height;
  const int32_t dw = h, dh = w;
  for (int32_t v = 0; v < (dh + 7) / 8; ++v)
    for (int32_t u = 0; u < (dw + 7) / 8; ++u) {
      uint64_t x = 0;
      for (int32_t k = 0; k < 8; ++k) {
        const int32_t dx = 8 * u + k;  // destination column: a source row
        uint32_t b = 0;
        if (dx < dw) {
          if constexpr (Angle == 90) {
            b = rowOf(src.data, src.stride, h - 1 - dx)[v];  // source columns 8v to 8v + 7
          } else {
            b = bitsAt(rowOf(src.data, src.stride, dx), w - 8 - 8 * v);  // columns w-8-8v to w-1-8v
          }
        }
        x |= uint64_t(b) << (8 * (7 - k));
      }
      x = transposeBits8(x);
      for (int32_t r = 0; r < 8 && 8 * v + r < dh; ++r) {
        // At 270 degrees transposed row i holds source column w-8-8v+i, which is destination row 7 - i.
        const int32_t i = Angle == 90 ? r : 7 - r;
        rowOf(dst.data, dst.stride, 8 * v + r)[u] = uint8_t(x >> (8 * (7 - i)));
      }
    }
}

// Byte i with its eight bits in reverse order.
constexpr std::array<uint8_t, 256> makeBitReverse() {
  std::array<uint8_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i)
    for (int b = 0; b < 8; ++b)
      if (i & (1u << b)) t[i] |= uint8_t(0x80u >> b);
  return t;
}
constexpr std::array<uint8_t, 256> rotBitReverse = makeBitReverse();

// 1 bit at 180 degrees: destination byte n-1-k is source byte k reversed, shifted into place with the
// bits it carries over from the previous byte; the bits after the last pixel come out 0.
void turnBits180(const qzrSurface_t& dst, const qzrSurface_t& src) {
  const int32_t w = src.width, h = src.height;
  const int32_t n = (w + 7) / 8, r = w & 7;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = rowOf(src.data, src.stride, h - 1 - y);
    uint8_t* d = rowOf(dst.data, dst.stride, y);
    uint32_t carry = 0;
    for (int32_t k = 0; k < n; ++k) {
      const uint32_t rev = rotBitReverse[s[k]];
      if (r == 0) {
        d[n - 1 - k] = uint8_t(rev);
      } else {
        d[n - 1 - k] = uint8_t(((rev << (8 - r)) & 0xFFu) | carry);
        carry = rev >> r;
      }
    }
  }
}

template <int Angle, int B>
void turnPacked(const qzrSurface_t& dst, const qzrSurface_t& src) {
  const int32_t w = src.width, h = src.height;
  if (w <= 0 || h <= 0) return;
  const uint8_t* s = src.data;
  if constexpr (Angle == 0) {
    const size_t bytes = (size_t(w) * B + 7) / 8;
    for (int32_t y = 0; y < h; ++y) std::memcpy(rowOf(dst.data, dst.stride, y), rowOf(s, src.stride, y), bytes);
    return;
  }
  if constexpr (B == 1 && Angle != 180) {
    turnBits<Angle>(dst, src);
    return;
  }
  if constexpr (B == 1 && Angle == 180) {
    turnBits180(dst, src);
    return;
  }
  // Units written whole: 8 pixels (B bytes) at 90 and 270 degrees; at 180 degrees a byte at 1 bit and
  // four bytes at 2 and 4 bits. Pixels past the row's end are 0.
  constexpr int32_t kUnitPixels = Angle == 180 ? (B == 1 ? 8 : 32 / B) : 8;
  constexpr int kUnitBytes = kUnitPixels * B / 8;
  const int32_t dw = Angle == 180 ? w : h, dh = Angle == 180 ? h : w;
  const int32_t units = (dw + kUnitPixels - 1) / kUnitPixels;
  for (int32_t y = 0; y < dh; ++y) {
    uint8_t* d = rowOf(dst.data, dst.stride, y);
    if constexpr (Angle == 180) {
      const uint8_t* r = rowOf(s, src.stride, h - 1 - y);
      for (int32_t u = 0; u < units; ++u) {
        uint32_t v = 0;
        for (int32_t k = 0; k < kUnitPixels; ++k) {
          const int32_t x = u * kUnitPixels + k;
          v = (v << B) | (x < dw ? getPacked<B>(r, w - 1 - x) : 0u);
        }
        storeBigEndian(d + u * kUnitBytes, v, kUnitBytes);
      }
    } else {
      // Destination row y is source column y (90) or w - 1 - y (270), read down (270) or up (90).
      const int32_t col = Angle == 90 ? y : w - 1 - y;
      for (int32_t u = 0; u < units; ++u) {
        uint32_t v = 0;
        for (int32_t k = 0; k < 8; ++k) {
          const int32_t x = u * 8 + k;
          uint32_t p = 0;
          if (x < dw) p = getPacked<B>(rowOf(s, src.stride, Angle == 90 ? h - 1 - x : x), col);
          v = (v << B) | p;
        }
        storeBigEndian(d + u * kUnitBytes, v, kUnitBytes);
      }
    }
  }
}

}  // namespace

template <int Angle, int Bits>
void turn(const qzrSurface_t& dst, const qzrSurface_t& src) noexcept {
  if constexpr (Bits < 8) turnPacked<Angle, Bits>(dst, src);
  else turnBytes<Angle, Bits / 8>(dst, src);
}

#define ROT_INSTANCES(B)                                                         \
  template void turn<0, B>(const qzrSurface_t&, const qzrSurface_t&) noexcept;   \
  template void turn<90, B>(const qzrSurface_t&, const qzrSurface_t&) noexcept;  \
  template void turn<180, B>(const qzrSurface_t&, const qzrSurface_t&) noexcept; \
  template void turn<270, B>(const qzrSurface_t&, const qzrSurface_t&) noexcept;
ROT_INSTANCES(1)
ROT_INSTANCES(2)
ROT_INSTANCES(4)
ROT_INSTANCES(8)
ROT_INSTANCES(16)
ROT_INSTANCES(24)
ROT_INSTANCES(32)
ROT_INSTANCES(48)
#undef ROT_INSTANCES

}  // namespace rotLow

void rotBitmap(const qzrSurface_t& dst, const qzrSurface_t& src, uint32_t angle, int32_t mirrorFirst,
               int32_t mirrorSecond) noexcept {
  // The first flag adds a half turn; with exactly one flag set the turned image is written bottom-up.
  // Both flags (or neither) leave the destination's rows as they are: the two mirrors make a half turn.
  uint64_t a = uint64_t(angle) + (mirrorFirst ? 180u : 0u);
  if (a >= 360) a %= 360;
  const int slot = rotDepthSlot(src.bitsPerPixel);
  if (slot < 0 || a % 90 != 0 || src.width <= 0 || src.height <= 0) return;
  qzrSurface_t d = dst;
  if ((mirrorFirst != 0) != (mirrorSecond != 0)) {
    const int32_t rows = a == 90 || a == 270 ? src.width : src.height;
    d.data += std::ptrdiff_t(rows - 1) * dst.stride;
    d.stride = -dst.stride;
  }
  rotKernels[a / 90][slot](d, src);
}
