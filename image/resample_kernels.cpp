// Resampling kernels from templates: nearest neighbour for packed and whole-byte pixels, bilinear and
// cubic B-spline for 8- and 16-bit integer, scRGB and float samples. Positions step by two additions a
// pixel along the first span of each coverage row.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <memory>
#include <new>
#include <type_traits>

#include "image/resample_axis_wide.h"
#include "image/resample_kernels.h"
#include "raster/kernels/vector_level.h"

namespace {

using namespace rsmp;

int32_t add(int32_t a, int32_t b) noexcept { return int32_t(uint32_t(a) + uint32_t(b)); }

// Calls span(row, s, e, X, Y, mapping) for every row's first span [s, e), cut to the destination
// width, with the source position (X, Y) of pixel s.
template <class Span>
void walkSpans(const rsmpPlane_t& p, Span&& span) noexcept {
  if (p.w <= 0 || p.h <= 0 || !p.src || !p.dst || !p.rowWords || !p.spans) return;
  const rsmpMapping_t m = rsmpMapping(p);
  int32_t X = rowStartX(m, p.sy), Y = rowStartY(m, p.sy);
  int32_t cur = p.firstSpan;
  uint8_t* row = p.dst;
  for (int32_t r = 0; r < p.dstH; ++r, row += p.dstStride) {
    const int32_t next = p.rowWords[r];
    if (cur >= 0 && cur + 1 < next) {
      const int32_t s = p.spans[cur];
      const int32_t e = std::min<int32_t>(p.spans[cur + 1], p.dstW);
      if (s < p.dstW && s < e) span(row, s, e, stepX(m, X, p.sx + s), stepY(m, Y, p.sx + s), m);
    }
    cur = next;
    X = add(X, m.k21);
    Y = add(Y, m.k22);
  }
}

// ---- nearest neighbour ----

// 1, 2 or 4 bits, written a byte at a time: pixels before the span in its first byte are 0, and the
// last byte is completed with the samples that follow the span.
template <int B>
void nearestPacked(const rsmpPlane_t& p) noexcept {
  walkSpans(p, [&](uint8_t* row, int32_t s, int32_t e, int32_t X, int32_t Y, const rsmpMapping_t& m) {
    constexpr int32_t k = 8 / B;
    for (int32_t i = s / k, last = (e - 1) / k; i <= last; ++i) {
      uint32_t v = 0;
      for (int32_t j = 0; j < k; ++j) {
        if (i * k + j < s) continue;
        const int32_t ix = clampIndex(X, p.w), iy = clampIndex(Y, p.h);
        v |= srcPacked(p, srcRow(p, iy), ix) << (8 - B * (j + 1));
        X = add(X, m.k11);
        Y = add(Y, m.k12);
      }
      row[i] = uint8_t(v);
    }
  });
}

// Narrows [lo, hi] to the pixels x whose position v0 + k (x - s) lies in 0 .. limit - 1 (v0: the
// position of the span's first pixel s).
inline int64_t floorDiv(int64_t a, int64_t b) noexcept { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
inline int64_t ceilDiv(int64_t a, int64_t b) noexcept { return -floorDiv(-a, b); }
void inside(int64_t s, int32_t v0, int32_t k, int64_t limit, int64_t& lo, int64_t& hi) noexcept {
  if (k == 0) {
    if (v0 < 0 || v0 > limit - 1) hi = lo - 1;
    return;
  }
  // 0 <= v0 + k t <= limit - 1 for t = x - s.
  int64_t tLo, tHi;
  if (k > 0) {
    tLo = ceilDiv(-int64_t(v0), k);
    tHi = floorDiv(limit - 1 - v0, k);
  } else {
    tLo = ceilDiv(limit - 1 - v0, k);
    tHi = floorDiv(-int64_t(v0), k);
  }
  lo = std::max(lo, s + tLo);
  hi = std::min(hi, s + tHi);
}

// Whole-byte pixels of `Bytes` bytes (0: the plane's bits / 8).
template <int Bytes>
void nearestBytes(const rsmpPlane_t& p) noexcept {
  const int32_t n = Bytes ? Bytes : int32_t(p.bits / 8);
  if (n <= 0) return;
  walkSpans(p, [&](uint8_t* row, int32_t s, int32_t e, int32_t X, int32_t Y, const rsmpMapping_t& m) {
    uint8_t* d = row + std::ptrdiff_t(s) * n;
    if (m.k12 == 0) {
      // No rotation: one source row for the whole span.
      const uint8_t* sr = srcRow(p, clampIndex(Y, p.h));
      for (int32_t x = s; x < e; ++x, d += n, X = add(X, m.k11))
        std::memcpy(d, sr + srcOffset(p, clampIndex(X, p.w)), size_t(Bytes ? Bytes : n));
      return;
    }
    // Positions inside the source rectangle need no clamps: they form one run of the span.
    int64_t lo = s, hi = int64_t(e) - 1;
    inside(s, X, m.k11, int64_t(p.w) << 16, lo, hi);
    inside(s, Y, m.k12, int64_t(p.h) << 16, lo, hi);
    const int32_t a = int32_t(std::clamp<int64_t>(lo - s, 0, e - s)) + s;
    const int32_t b = lo <= hi ? int32_t(hi) + 1 : a;
    int32_t x = s;
    auto clamped = [&](int32_t to) {
      for (; x < to; ++x, d += n, X = add(X, m.k11), Y = add(Y, m.k12))
        std::memcpy(d, srcRow(p, clampIndex(Y, p.h)) + srcOffset(p, clampIndex(X, p.w)), size_t(Bytes ? Bytes : n));
    };
    clamped(a);
    const uint8_t* base = p.src + std::ptrdiff_t(p.y0 - p.originY) * p.srcStride + srcOffset(p, 0);
    if constexpr (Bytes == 3) {
      // Four-byte moves: the spare byte lands on the next pixel of the run, written after it. The run's
      // last pixel moves three, and so does the source rectangle's last pixel (nothing may follow it).
      const int32_t lastX = p.w - 1, lastY = p.h - 1;
      for (; x + 1 < b; ++x, d += 3, X = add(X, m.k11), Y = add(Y, m.k12)) {
        const int32_t ix = X >> 16, iy = Y >> 16;
        const uint8_t* at = base + std::ptrdiff_t(iy) * p.srcStride + std::ptrdiff_t(ix) * 3;
        if (ix < lastX || iy < lastY) {
          uint32_t v;
          std::memcpy(&v, at, 4);
          std::memcpy(d, &v, 4);
        } else {
          std::memcpy(d, at, 3);
        }
      }
    }
    for (; x < b; ++x, d += n, X = add(X, m.k11), Y = add(Y, m.k12))
      std::memcpy(d, base + std::ptrdiff_t(Y >> 16) * p.srcStride + std::ptrdiff_t(X >> 16) * n, size_t(Bytes ? Bytes : n));
    clamped(e);
  });
}

// ---- interpolation ----

// Positions are pixel centres: half a source pixel back, and nothing left of the first centre.
int32_t centred(int32_t pos) noexcept {
  const int64_t v = int64_t(pos) - 32768;
  return v < 0 ? 0 : int32_t(v);
}

// Integer bilinear weights: 15 bits for 8-bit samples, 12 for 16-bit ones, so every product fits 32 bits.
template <class T, int Shift, int32_t One, int32_t Offset>
struct IntBilinear {
  using Sample = T;
  static void pixel(const T* r0a, const T* r0b, const T* r1a, const T* r1b, int32_t X, int32_t Y, T* d,
                    uint32_t channels) noexcept {
    constexpr int32_t mask = One - 1, half = One / 2 - 1;
    const int32_t fx = (X >> Shift) & mask, fy = (Y >> Shift) & mask;
    for (uint32_t c = 0; c < channels; ++c) {
      const int32_t p00 = int32_t(r0a[c]) - Offset, p10 = int32_t(r0b[c]) - Offset;
      const int32_t p01 = int32_t(r1a[c]) - Offset, p11 = int32_t(r1b[c]) - Offset;
      const int32_t t = (p00 - p01 - p10 + p11) * fx;
      const int32_t q = t / One, rem = t % One;
      const int32_t v = (p00 * One + (p10 - p00) * fx + (p01 - p00 + q) * fy + (rem * fy + half) / One + half) / One;
      d[c] = T(v + Offset);
    }
  }
};

struct FloatBilinear {
  using Sample = float;
  static void pixel(const float* r0a, const float* r0b, const float* r1a, const float* r1b, int32_t X, int32_t Y,
                    float* d, uint32_t channels) noexcept {
    const float fx = float(X & 0xFFFF) / 65536.0f, fy = float(Y & 0xFFFF) / 65536.0f;
    for (uint32_t c = 0; c < channels; ++c) {
      const float p00 = r0a[c], p10 = r0b[c], p01 = r1a[c], p11 = r1b[c];
      d[c] = ((p11 + p00 - p10 - p01) * fx + (p01 - p00)) * fy + (p10 - p00) * fx + p00;
    }
  }
};

// Signed 32-bit lanes divided by 32768, truncating toward zero as C's division does.
inline __m128i truncDiv32768(__m128i v) noexcept {
  const __m128i bias = _mm_and_si128(_mm_srai_epi32(v, 31), _mm_set1_epi32(32767));
  return _mm_srai_epi32(_mm_add_epi32(v, bias), 15);
}

// The integer bilinear rule from one row's first taps and weighted horizontal differences:
// p10 - p00 and p11 - p01 enter the rule only multiplied by fx (h0, h1). The arithmetic is the rule's
// own, to the bit.
inline int32_t bilinear8Cached(int32_t p00, int32_t h0, int32_t p01, int32_t h1, int32_t fy) noexcept {
  const int32_t t = h1 - h0;  // (p00 - p01 - p10 + p11) * fx
  const int32_t q = t / 32768, rem = t % 32768;
  return (p00 * 32768 + h0 + (p01 - p00 + q) * fy + (rem * fy + 16383) / 32768 + 16383) / 32768;
}

// One source row of the axis-aligned kernel in destination columns: for every column and channel the
// first tap's sample p and the difference e to the second tap, both 16-bit (the weights apply later).
struct AxisRow {
  int32_t iy = -1;
  int16_t* p = nullptr;
  int16_t* e = nullptr;
};

// A stretch of destination columns whose first taps are consecutive source columns.
struct AxisRun {
  int32_t x, src, len;  // first destination column, its source column (relative), pixels
};

// The columns every destination row samples, found once: the first tap's source column (relative to
// the leftmost one sampled), and the horizontal weight of each element. Near 1:1 the columns fall into
// long runs of consecutive source columns, which convert straight into destination columns.
struct AxisColumns {
  int32_t first = 0, count = 0;  // source columns first .. first + count - 1 are sampled
  int32_t* index = nullptr;      // per destination column
  const AxisRun* runs = nullptr;  // when runs are long, else null
  size_t runCount = 0;
  int16_t* srcP = nullptr;  // scratch in source columns, count x C elements and slack
  int16_t* srcE = nullptr;
  // Gathers by byte shuffles straight into destination columns (SSSE3 and up), when most fit one load.
  const rsmpShuffleBlock_t* blocks = nullptr;
  size_t blockCount = 0;
  bool avx2 = false;  // the row steps may use 32-byte registers
};

// Elements a slack the 8-byte moves of the row expansion may touch past the last one.
constexpr size_t kSlack = 8;

// `count` elements of source bytes s as 16-bit samples P and differences E to the sample C bytes on;
// the elements from `withRight` on have no right neighbour (the rule takes the column twice) and get 0.
// Only `readable` bytes of s are read.
template <uint32_t C>
void convertRow(const uint8_t* s, size_t count, size_t withRight, size_t readable, int16_t* P, int16_t* E,
                bool avx2) noexcept {
  const __m128i zero = _mm_setzero_si128();
  size_t k = avx2 ? convertRowAvx2(s, withRight, readable, C, P, E) : 0;
  for (; k + 8 <= withRight && k + C + 8 <= readable; k += 8) {
    const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + k)), zero);
    const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + k + C)), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(P + k), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(E + k), _mm_sub_epi16(b, a));
  }
  for (; k < withRight; ++k) {
    P[k] = int16_t(s[k]);
    E[k] = int16_t(int32_t(s[k + C]) - int32_t(s[k]));
  }
  for (; k < count; ++k) {
    P[k] = int16_t(s[k]);
    E[k] = 0;
  }
}

// Source row y as 16-bit samples and right-neighbour differences in destination columns.
template <uint32_t C>
void fillAxisRow(const rsmpPlane_t& p, int32_t y, const AxisColumns& cols, size_t n, AxisRow& row) noexcept {
  const uint8_t* s = srcRow(p, y) + srcOffset(p, cols.first);
  // Pixels from source column `at` (relative) on: how many have a right neighbour, how many exist.
  auto withRight = [&](int32_t at, int32_t len) { return size_t(std::clamp(p.w - 1 - cols.first - at, 0, len)) * C; };
  auto readable = [&](int32_t at, int32_t len) { return size_t(std::min(len + 1, p.w - cols.first - at)) * C; };
  if (cols.runs) {
    for (size_t i = 0; i < cols.runCount; ++i) {
      const AxisRun& r = cols.runs[i];
      convertRow<C>(s + size_t(r.src) * C, size_t(r.len) * C, withRight(r.src, r.len), readable(r.src, r.len),
                    row.p + size_t(r.x) * C, row.e + size_t(r.x) * C, cols.avx2);
    }
    return;
  }
  if (cols.blocks) {
    expandRowSsse3(s, cols.blocks, cols.blockCount, cols.index, C, p.w - 1 - cols.first, row.p, row.e);
    // The last elements, short of a whole block.
    for (size_t k = cols.blockCount * 16; k < n * C; ++k) {
      const int32_t ix = cols.index[k / C];
      const uint8_t* t = s + size_t(ix) * C + k % C;
      row.p[k] = int16_t(t[0]);
      row.e[k] = int16_t(ix < p.w - 1 - cols.first ? int32_t(t[C]) - int32_t(t[0]) : 0);
    }
    return;
  }
  int16_t *P = cols.srcP, *E = cols.srcE;
  convertRow<C>(s, size_t(cols.count) * C, withRight(0, cols.count), readable(0, cols.count), P, E, cols.avx2);
  // Expansion into destination columns: whole pixels of C 16-bit samples, moved 8 bytes at a time
  // for three and four channels (a move's spare bytes land on the next pixel, or in the slack).
  int16_t *DP = row.p, *DE = row.e;
  const int32_t* idx = cols.index;
  if constexpr (C == 3 || C == 4) {
    for (size_t x = 0; x < n; ++x, DP += C, DE += C) {
      const size_t at = size_t(idx[x]) * C;
      std::memcpy(DP, P + at, 8);
      std::memcpy(DE, E + at, 8);
    }
  } else {
    for (size_t x = 0; x < n; ++x, DP += C, DE += C) {
      const size_t at = size_t(idx[x]) * C;
      for (uint32_t c = 0; c < C; ++c) {
        DP[c] = P[at + c];
        DE[c] = E[at + c];
      }
    }
  }
}

// The rule's truncated quotient q and remainder rem of t = (e1 - e0) * fx by 32768, in 16-bit lanes
// (|t| < 2^24, so |q| <= 510 and |rem| < 32768): from the floored split of the product, one up and
// 32768 down where t is negative and not a multiple.
inline void splitT(__m128i e0, __m128i e1, __m128i fx, __m128i& q, __m128i& rem) noexcept {
  const __m128i d = _mm_sub_epi16(e1, e0);
  const __m128i lo = _mm_mullo_epi16(d, fx), hi = _mm_mulhi_epi16(d, fx);
  const __m128i floorQ = _mm_or_si128(_mm_slli_epi16(hi, 1), _mm_srli_epi16(lo, 15));
  const __m128i floorR = _mm_and_si128(lo, _mm_set1_epi16(0x7FFF));
  const __m128i up = _mm_andnot_si128(_mm_cmpeq_epi16(floorR, _mm_setzero_si128()), _mm_srai_epi16(hi, 15));
  q = _mm_sub_epi16(floorQ, up);
  rem = _mm_or_si128(floorR, _mm_and_si128(up, _mm_set1_epi16(int16_t(0x8000))));
}

// Four lanes of the rule: p00 * 32768 + e0 * fx + (p01 - p00 + q) * fy + (rem * fy + 16383) / 32768
// + 16383, over 32768. eg holds (e0, p01 - p00 + q) pairs, xy (fx, fy), r1 (rem, 1), fh (fy, 16383).
inline __m128i ruleLanes(__m128i p00, __m128i eg, __m128i xy, __m128i r1, __m128i fh) noexcept {
  __m128i n = _mm_add_epi32(_mm_slli_epi32(p00, 15), _mm_madd_epi16(eg, xy));
  n = _mm_add_epi32(n, truncDiv32768(_mm_madd_epi16(r1, fh)));
  // n is 32768 times a convex combination of samples less than one: n + 16383 is never negative, and
  // its truncating division is a shift.
  return _mm_srai_epi32(_mm_add_epi32(n, _mm_set1_epi32(16383)), 15);
}

// Eight elements of one destination row from its two source rows, as 16-bit results.
inline __m128i combineEight(const int16_t* P0, const int16_t* E0, const int16_t* P1, const int16_t* E1,
                            const int16_t* FX, __m128i fy, __m128i fh) noexcept {
  const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P0));
  const __m128i e0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(E0));
  const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P1));
  const __m128i e1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(E1));
  const __m128i fx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(FX));
  __m128i q, rem;
  splitT(e0, e1, fx, q, rem);
  const __m128i g = _mm_add_epi16(_mm_sub_epi16(p1, p0), q);
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  const __m128i lo = ruleLanes(_mm_unpacklo_epi16(p0, zero), _mm_unpacklo_epi16(e0, g), _mm_unpacklo_epi16(fx, fy),
                               _mm_unpacklo_epi16(rem, one), fh);
  const __m128i hi = ruleLanes(_mm_unpackhi_epi16(p0, zero), _mm_unpackhi_epi16(e0, g), _mm_unpackhi_epi16(fx, fy),
                               _mm_unpackhi_epi16(rem, one), fh);
  return _mm_packs_epi32(lo, hi);
}

// Elements [first, first + count) of one destination row from its two cached source rows.
inline void combineAxisRows(const AxisRow& r0, const AxisRow& r1, const int16_t* fxs, size_t first, size_t count,
                            int32_t fy, uint8_t* d, bool avx2) noexcept {
  const int16_t *P0 = r0.p + first, *E0 = r0.e + first, *P1 = r1.p + first, *E1 = r1.e + first;
  const int16_t* FX = fxs + first;
  const __m128i FY = _mm_set1_epi16(int16_t(fy));
  const __m128i FH = _mm_set1_epi32(int32_t((uint32_t(16383) << 16) | uint32_t(fy)));
  size_t i = avx2 ? combineRowsAvx2(P0, E0, P1, E1, FX, count, fy, d) : 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i a = combineEight(P0 + i, E0 + i, P1 + i, E1 + i, FX + i, FY, FH);
    const __m128i b = combineEight(P0 + i + 8, E0 + i + 8, P1 + i + 8, E1 + i + 8, FX + i + 8, FY, FH);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(a, b));
  }
  for (; i < count; ++i) {
    const int32_t fx = FX[i];
    d[i] = uint8_t(bilinear8Cached(P0[i], E0[i] * fx, P1[i], E1[i] * fx, fy));
  }
}

// What the rule keeps of one pair of source rows for any vertical weight fy: b = p00 * 32768 + h0, and
// a = p01 - p00 + q (low half) with rem (high half), so that the rule is b + a * fy + (rem * fy + 16383)
// / 32768 + 16383, over 32768. Enlarged images use each pair for several destination rows.
struct AxisPair {
  int32_t iy = -1, jy = -1;
  int32_t* b = nullptr;
  int32_t* ar = nullptr;
};

inline void fillAxisPair(const AxisRow& r0, const AxisRow& r1, const int16_t* fxs, size_t count, AxisPair& pair,
                         bool avx2) noexcept {
  size_t i = avx2 ? fillPairAvx2(r0.p, r0.e, r1.p, r1.e, fxs, count, pair.b, pair.ar) : 0;
  const __m128i zero = _mm_setzero_si128(), k16384 = _mm_set1_epi16(16384);
  for (; i + 8 <= count; i += 8) {
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0.p + i));
    const __m128i e0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0.e + i));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1.p + i));
    const __m128i e1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1.e + i));
    const __m128i fx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fxs + i));
    __m128i q, rem;
    splitT(e0, e1, fx, q, rem);
    const __m128i a = _mm_add_epi16(_mm_sub_epi16(p1, p0), q);
    // b = e0 * fx + p00 * 16384, plus p00 * 16384 again.
    const __m128i blo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(e0, p0), _mm_unpacklo_epi16(fx, k16384)),
                                      _mm_slli_epi32(_mm_unpacklo_epi16(p0, zero), 14));
    const __m128i bhi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(e0, p0), _mm_unpackhi_epi16(fx, k16384)),
                                      _mm_slli_epi32(_mm_unpackhi_epi16(p0, zero), 14));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pair.b + i), blo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pair.b + i + 4), bhi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pair.ar + i), _mm_unpacklo_epi16(a, rem));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pair.ar + i + 4), _mm_unpackhi_epi16(a, rem));
  }
  for (; i < count; ++i) {
    const int32_t fx = fxs[i], h0 = r0.e[i] * fx, h1 = r1.e[i] * fx;
    const int32_t t = h1 - h0, q = t / 32768, rem = t % 32768;
    pair.b[i] = r0.p[i] * 32768 + h0;
    pair.ar[i] = int32_t((uint32_t(r1.p[i] - r0.p[i] + q) & 0xFFFFu) | (uint32_t(rem) << 16));
  }
}

inline int32_t bilinear8Pair(int32_t b, int32_t ar, int32_t fy) noexcept {
  const int32_t a = int16_t(uint32_t(ar) & 0xFFFFu), rem = ar >> 16;
  return (b + a * fy + (rem * fy + 16383) / 32768 + 16383) / 32768;
}

inline void combineAxisPair(const AxisPair& pair, size_t first, size_t count, int32_t fy, uint8_t* d,
                            bool avx2) noexcept {
  const int32_t *B = pair.b + first, *AR = pair.ar + first;
  // madd of (a, rem) with (fy, 0) gives a * fy, with (0, fy) rem * fy.
  const __m128i FA = _mm_set1_epi32(fy), FR = _mm_set1_epi32(int32_t(uint32_t(fy) << 16));
  const __m128i half = _mm_set1_epi32(16383);
  auto lanes = [&](size_t i) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(B + i));
    const __m128i ar = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AR + i));
    __m128i n = _mm_add_epi32(b, _mm_madd_epi16(ar, FA));
    n = _mm_add_epi32(n, truncDiv32768(_mm_add_epi32(_mm_madd_epi16(ar, FR), half)));
    return _mm_srai_epi32(_mm_add_epi32(n, half), 15);  // never negative (see ruleLanes)
  };
  size_t i = avx2 ? combinePairAvx2(B, AR, count, fy, d) : 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i a = lanes(i), b = lanes(i + 4), c = lanes(i + 8), e = lanes(i + 12);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, e)));
  }
  for (; i < count; ++i) d[i] = uint8_t(bilinear8Pair(B[i], AR[i], fy));
}

// 8-bit samples placed without rotation or shear (the common case of image brushes): every row maps
// the same columns, so their source columns and weights are found once; each row has one pair of
// source rows and one vertical weight, and each source row, turned into destination columns once, is
// kept for the next destination row that samples it. The arithmetic is the kernel's own, to the bit.
template <uint32_t C>
bool bilinear8Axis(const rsmpPlane_t& p) noexcept {
  const rsmpMapping_t m = rsmpMapping(p);
  if (m.k12 != 0 || m.k21 != 0 || p.dstW <= 0 || p.w <= 0 || p.h <= 0 || !p.src || !p.dst || !p.rowWords ||
      !p.spans)
    return false;
  const size_t n = size_t(p.dstW);
  const int32_t bytes = int32_t(p.bits / 8);
  // Pixels of exactly C bytes keep two source rows of C samples a column; others go pixel by pixel.
  const bool cached = bytes == int32_t(C);
  // Pairs of rows are kept when each serves more than about four destination rows in three.
  const bool pairs = cached && m.k22 >= 0 && m.k22 <= 49152;
  std::unique_ptr<int32_t[]> offsets(new (std::nothrow) int32_t[n]);
  std::unique_ptr<int32_t[]> fxWords(new (std::nothrow) int32_t[n]);
  if (!offsets || !fxWords) return false;
  int32_t* fxs = fxWords.get();
  AxisColumns cols;
  cols.index = offsets.get();
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  int32_t X = stepX(m, rowStartX(m, p.sy), p.sx);
  for (size_t x = 0; x < n; ++x, X = add(X, m.k11)) {
    const int32_t cx = centred(X), ix = clampIndex(cx, p.w);
    cols.index[x] = ix;
    fxs[x] = (cx >> 1) & 0x7FFF;
    lo = std::min(lo, ix);
    hi = std::max(hi, ix);
  }
  // Every destination row with a span: body(s, e, iy, jy, fy, d) with the span [s, e), the two source
  // rows and their fraction, and the span's first destination pixel.
  auto eachRow = [&](auto&& body) {
    int32_t Y = rowStartY(m, p.sy);
    int32_t cur = p.firstSpan;
    uint8_t* row = p.dst;
    for (int32_t r = 0; r < p.dstH; ++r, row += p.dstStride, Y = add(Y, m.k22)) {
      const int32_t next = p.rowWords[r];
      const int32_t at = cur;
      cur = next;
      if (at < 0 || at + 1 >= next) continue;
      const int32_t s = p.spans[at], e = std::min<int32_t>(p.spans[at + 1], p.dstW);
      if (s >= p.dstW || s >= e) continue;
      const int32_t cy = centred(Y), iy = clampIndex(cy, p.h), jy = iy < p.h - 1 ? iy + 1 : iy;
      body(s, e, iy, jy, (cy >> 1) & 0x7FFF, row + std::ptrdiff_t(s) * bytes);
    }
  };
  if (!cached) {
    // Pixel by pixel from the source bytes: byte offsets of both taps.
    int32_t* offA = offsets.get();
    std::unique_ptr<int32_t[]> second(new (std::nothrow) int32_t[n]);
    if (!second) return false;
    int32_t* offB = second.get();
    for (size_t x = 0; x < n; ++x) {
      const int32_t ix = offA[x], jx = ix < p.w - 1 ? ix + 1 : ix;
      offA[x] = int32_t(srcOffset(p, ix));
      offB[x] = int32_t(srcOffset(p, jx));
    }
    eachRow([&](int32_t s, int32_t e, int32_t iy, int32_t jy, int32_t fy, uint8_t* d) {
      const uint8_t *r0 = srcRow(p, iy), *r1 = srcRow(p, jy);
      for (int32_t x = s; x < e; ++x, d += bytes) {
        const uint8_t *a0 = r0 + offA[x], *b0 = r0 + offB[x], *a1 = r1 + offA[x], *b1 = r1 + offB[x];
        const int32_t fx = fxs[x];
        for (uint32_t c = 0; c < C; ++c) {
          const int32_t p00 = a0[c], p10 = b0[c], p01 = a1[c], p11 = b1[c];
          d[c] = uint8_t(bilinear8Cached(p00, (p10 - p00) * fx, p01, (p11 - p01) * fx, fy));
        }
      }
    });
    return true;
  }

  cols.first = lo;
  cols.count = hi - lo + 1;
  for (size_t x = 0; x < n; ++x) cols.index[x] -= lo;
  // Runs of consecutive source columns, used when they average at least four pixels.
  std::unique_ptr<AxisRun[]> runs(new (std::nothrow) AxisRun[n]);
  if (!runs) return false;
  size_t runCount = 0;
  for (size_t x = 0; x < n; ++x) {
    if (runCount && cols.index[x] == cols.index[x - 1] + 1) {
      ++runs[runCount - 1].len;
      continue;
    }
    runs[runCount++] = {int32_t(x), cols.index[x], 1};
  }
  if (runCount * 4 <= n) {
    cols.runs = runs.get();
    cols.runCount = runCount;
  }
  // Elsewhere (enlargements above all) source rows gather into destination columns by byte shuffles,
  // sixteen elements from one load, when most blocks' taps lie within sixteen bytes.
  const rasterVectorLevel_t level = rasterVectorLevel();
  cols.avx2 = level >= rasterVectorLevel_t::Avx2;
  std::unique_ptr<rsmpShuffleBlock_t[]> blocks;
  if (!cols.runs && level >= rasterVectorLevel_t::Ssse3 && n * C >= 16) {
    const size_t count = n * C / 16;
    blocks.reset(new (std::nothrow) rsmpShuffleBlock_t[count]);
    if (!blocks) return false;
    const int32_t withRight = p.w - 1 - cols.first;  // columns from here on are their own second tap
    const int64_t readable = int64_t(p.w - cols.first) * int64_t(C);
    size_t fitting = 0;
    for (size_t b = 0; b < count; ++b) {
      int32_t L[16], R[16], first = INT32_MAX, last = INT32_MIN;
      for (size_t j = 0; j < 16; ++j) {
        const size_t e = b * 16 + j;
        const int32_t ix = cols.index[e / C];
        L[j] = ix * int32_t(C) + int32_t(e % C);
        R[j] = ix < withRight ? L[j] + int32_t(C) : L[j];
        first = std::min(first, L[j]);
        last = std::max(last, R[j]);
      }
      rsmpShuffleBlock_t& k = blocks[b];
      k.base = -1;
      if (last - first > 15 || int64_t(first) + 16 > readable) continue;
      k.base = first;
      for (size_t j = 0; j < 16; ++j) {
        k.left[j] = uint8_t(L[j] - first);
        k.right[j] = uint8_t(R[j] - first);
      }
      ++fitting;
    }
    if (fitting * 4 >= count * 3) {
      cols.blocks = blocks.get();
      cols.blockCount = count;
    }
  }
  const size_t cells = n * C, srcCells = size_t(cols.count) * C;
  // 16-bit storage: the weights per element, two source rows, the source-column scratch.
  std::unique_ptr<int16_t[]> shorts(new (std::nothrow) int16_t[5 * (cells + kSlack) + 2 * (srcCells + kSlack)]);
  std::unique_ptr<int32_t[]> pairWords(pairs ? new (std::nothrow) int32_t[2 * cells] : nullptr);
  if (!shorts || (pairs && !pairWords)) return false;
  int16_t* at = shorts.get();
  int16_t* fxe = at;
  at += cells + kSlack;
  AxisRow rows[2];
  for (AxisRow& r : rows) {
    r.p = at;
    r.e = at + cells + kSlack;
    at += 2 * (cells + kSlack);
  }
  cols.srcP = at;
  cols.srcE = at + srcCells + kSlack;
  for (size_t x = 0; x < n; ++x)
    for (uint32_t c = 0; c < C; ++c) fxe[x * C + c] = int16_t(fxs[x]);
  AxisPair pair;
  if (pairs) {
    pair.b = pairWords.get();
    pair.ar = pair.b + cells;
  }
  // The slot holding source row y, filled unless cached; the other needed row's slot is kept.
  auto slot = [&](int32_t y, int32_t keep) -> AxisRow& {
    for (AxisRow& r : rows)
      if (r.iy == y) return r;
    AxisRow& r = rows[0].iy == keep ? rows[1] : rows[0];
    fillAxisRow<C>(p, y, cols, n, r);
    r.iy = y;
    return r;
  };
  eachRow([&](int32_t s, int32_t e, int32_t iy, int32_t jy, int32_t fy, uint8_t* d) {
    if (pairs) {
      if (pair.iy != iy || pair.jy != jy) {
        const AxisRow& a = slot(iy, jy);
        const AxisRow& b = slot(jy, iy);
        fillAxisPair(a, b, fxe, cells, pair, cols.avx2);
        pair.iy = iy;
        pair.jy = jy;
      }
      combineAxisPair(pair, size_t(s) * C, size_t(e - s) * C, fy, d, cols.avx2);
      return;
    }
    const AxisRow& a = slot(iy, jy);
    const AxisRow& b = slot(jy, iy);
    combineAxisRows(a, b, fxe, size_t(s) * C, size_t(e - s) * C, fy, d, cols.avx2);
  });
  return true;
}

template <class K>
void bilinear(const rsmpPlane_t& p) noexcept {
  using T = typename K::Sample;
  if constexpr (std::is_same_v<K, IntBilinear<uint8_t, 1, 32768, 0>>) {
    const uint32_t c = std::min<uint32_t>(p.channels, p.bits / 8);
    if ((c == 3 && bilinear8Axis<3>(p)) || (c == 4 && bilinear8Axis<4>(p)) || (c == 1 && bilinear8Axis<1>(p)))
      return;
  }
  const int32_t n = int32_t(p.bits / 8);
  const uint32_t channels = std::min<uint32_t>({p.channels, uint32_t(n / int32_t(sizeof(T))), uint32_t(16 / sizeof(T))});
  walkSpans(p, [&](uint8_t* row, int32_t s, int32_t e, int32_t X, int32_t Y, const rsmpMapping_t& m) {
    uint8_t* d = row + std::ptrdiff_t(s) * n;
    for (int32_t x = s; x < e; ++x, d += n, X = add(X, m.k11), Y = add(Y, m.k12)) {
      const int32_t cx = centred(X), cy = centred(Y);
      const int32_t ix = clampIndex(cx, p.w), iy = clampIndex(cy, p.h);
      const int32_t jx = ix < p.w - 1 ? ix + 1 : ix, jy = iy < p.h - 1 ? iy + 1 : iy;
      const uint8_t *r0 = srcRow(p, iy), *r1 = srcRow(p, jy);
      const std::ptrdiff_t a = srcOffset(p, ix), b = srcOffset(p, jx);
      T px[4][16 / sizeof(T) + 1];
      const uint32_t bytes = channels * sizeof(T);
      std::memcpy(px[0], r0 + a, bytes);
      std::memcpy(px[1], r0 + b, bytes);
      std::memcpy(px[2], r1 + a, bytes);
      std::memcpy(px[3], r1 + b, bytes);
      T out[16 / sizeof(T) + 1];
      K::pixel(px[0], px[1], px[2], px[3], cx, cy, out, channels);
      std::memcpy(d, out, bytes);
    }
  });
}

// Cubic B-spline weights of the four taps around a fraction, in single precision.
void splineWeights(float s, float t, float (&wx)[4], float (&wy)[4]) noexcept {
  constexpr float sixth = 0.16666667f;
  auto cube = [](float v) { return v * v * v; };
  const float u1 = cube(1 - s), u2 = cube(2 - s), u3 = cube(3 - s), u4 = cube(4 - s);
  wx[0] = u1 * sixth;
  wx[1] = (u2 - 4 * u1) * sixth;
  wx[2] = (u3 - 4 * u2 + 6 * u1) * sixth;
  wx[3] = (u4 - 4 * u3 + 6 * u2 - 4 * u1) * sixth;
  const float t0 = cube(t), t1 = cube(t + 1), t2 = cube(t + 2), t3 = cube(t + 3);
  wy[0] = (t3 - 4 * t2 + 6 * t1 - 4 * t0) * sixth;
  wy[1] = (t2 - 4 * t1 + 6 * t0) * sixth;
  wy[2] = (t1 - 4 * t0) * sixth;
  wy[3] = t0 * sixth;
}

// Sample conversions of the cubic kernels; scRGB works on sample - 4096. Integer results are rounded
// to the nearest code: the single-precision weights may sum to just below 1, and truncation would
// lower a constant area by one code.
template <class T, int32_t Offset>
struct IntSpline {
  using Sample = T;
  static float in(T v) noexcept { return float(int32_t(v) - Offset); }
  static T out(float v) noexcept {
    constexpr int32_t hi = int32_t((1u << (8 * sizeof(T))) - 1);
    return T(std::clamp(int32_t(std::floor(v + 0.5f)) + Offset, 0, hi));
  }
};
struct FloatSpline {
  using Sample = float;
  static float in(float v) noexcept { return v; }
  static float out(float v) noexcept { return v; }
};

template <class K>
void bicubic(const rsmpPlane_t& p) noexcept {
  using T = typename K::Sample;
  const int32_t n = int32_t(p.bits / 8);
  const uint32_t channels = std::min<uint32_t>(p.channels, uint32_t(n / int32_t(sizeof(T))));
  walkSpans(p, [&](uint8_t* row, int32_t s, int32_t e, int32_t X, int32_t Y, const rsmpMapping_t& m) {
    uint8_t* d = row + std::ptrdiff_t(s) * n;
    for (int32_t x = s; x < e; ++x, d += n, X = add(X, m.k11), Y = add(Y, m.k12)) {
      const int32_t cx = centred(X), cy = centred(Y);
      const int32_t ix = clampIndex(cx, p.w), iy = clampIndex(cy, p.h);
      float wx[4], wy[4];
      splineWeights(float(cx & 0xFFFF) / 65536.0f, float(cy & 0xFFFF) / 65536.0f, wx, wy);
      const uint8_t* rows[4];
      std::ptrdiff_t cols[4];
      for (int i = 0; i < 4; ++i) {
        rows[i] = srcRow(p, std::clamp(iy - 1 + i, 0, p.h - 1));
        cols[i] = srcOffset(p, std::clamp(ix - 1 + i, 0, p.w - 1));
      }
      for (uint32_t c = 0; c < channels; ++c) {
        float sum = 0;
        for (int j = 0; j < 4; ++j) {
          float col = 0;
          for (int i = 0; i < 4; ++i) {
            T v;
            std::memcpy(&v, rows[i] + cols[j] + std::ptrdiff_t(c * sizeof(T)), sizeof v);
            col += K::in(v) * wy[i];
          }
          sum += col * wx[j];
        }
        const T v = K::out(sum);
        std::memcpy(d + c * sizeof(T), &v, sizeof v);
      }
    }
  });
}

}  // namespace

const rsmpKernel_t kRsmpKernels[] = {
    {"nearest 1", rsmpFilter::nearest, 0, 1, &nearestPacked<1>},
    {"nearest 2", rsmpFilter::nearest, 0, 2, &nearestPacked<2>},
    {"nearest 4", rsmpFilter::nearest, 0, 4, &nearestPacked<4>},
    {"nearest 8", rsmpFilter::nearest, 0, 8, &nearestBytes<1>},
    {"nearest 16", rsmpFilter::nearest, 0, 16, &nearestBytes<2>},
    {"nearest 24", rsmpFilter::nearest, 0, 24, &nearestBytes<3>},
    {"nearest 32", rsmpFilter::nearest, 0, 32, &nearestBytes<4>},
    {"nearest bytes", rsmpFilter::nearest, 0, 0, &nearestBytes<0>},
    {"bilinear 8", rsmpFilter::bilinear, rsmpKindInteger, 8, &bilinear<IntBilinear<uint8_t, 1, 32768, 0>>},
    {"bilinear 16", rsmpFilter::bilinear, rsmpKindInteger, 16, &bilinear<IntBilinear<uint16_t, 4, 4096, 0>>},
    // scRGB samples interpolate as stored: the same results as on sample - 4096 wherever that is not
    // negative, and negative colours keep their value (truncation would move them towards zero).
    {"bilinear scRGB", rsmpFilter::bilinear, rsmpKindScRgb, 16, &bilinear<IntBilinear<uint16_t, 4, 4096, 0>>},
    {"bilinear float", rsmpFilter::bilinear, rsmpKindFloat, 32, &bilinear<FloatBilinear>},
    {"bicubic 8", rsmpFilter::bicubic, rsmpKindInteger, 8, &bicubic<IntSpline<uint8_t, 0>>},
    {"bicubic 16", rsmpFilter::bicubic, rsmpKindInteger, 16, &bicubic<IntSpline<uint16_t, 0>>},
    {"bicubic scRGB", rsmpFilter::bicubic, rsmpKindScRgb, 16, &bicubic<IntSpline<uint16_t, 4096>>},
    {"bicubic float", rsmpFilter::bicubic, rsmpKindFloat, 32, &bicubic<FloatSpline>},
};
const size_t kRsmpKernelCount = sizeof kRsmpKernels / sizeof kRsmpKernels[0];

rsmpKernelFn rsmpKernelFor(rsmpFilter filter, const rsmpPlane_t& p) noexcept {
  if (p.bits == 0) return nullptr;
  if (filter != rsmpFilter::nearest && p.channelBits < 8) filter = rsmpFilter::nearest;
  if (filter == rsmpFilter::nearest) {
    for (size_t i = 0; i < kRsmpKernelCount; ++i)
      if (kRsmpKernels[i].filter == filter && kRsmpKernels[i].channelBits == p.bits) return kRsmpKernels[i].fn;
    return p.bits % 8 == 0 || p.bits > 8 ? kRsmpKernels[7].fn : nullptr;
  }
  // A kernel needs its samples whole inside the pixel.
  if (p.channels == 0 || p.channels * p.channelBits > p.bits) return nullptr;
  for (size_t i = 0; i < kRsmpKernelCount; ++i) {
    const rsmpKernel_t& k = kRsmpKernels[i];
    if (k.filter == filter && k.kind == p.kind && k.channelBits == p.channelBits) return k.fn;
  }
  return nullptr;
}
