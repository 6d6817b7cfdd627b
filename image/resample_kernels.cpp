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

#include "image/resample_kernels.h"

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
// a * f for lanes |a| < 32768 and 0 <= f < 32768: the 16-bit products of the low halves (f's high halves
// are 0).
inline __m128i mulSmall(__m128i a, __m128i f) noexcept { return _mm_madd_epi16(a, f); }

// The integer bilinear rule with 15-bit weights on four lanes of samples.
inline __m128i bilinear8Lanes(__m128i p00, __m128i p10, __m128i p01, __m128i p11, __m128i fx, __m128i fy) noexcept {
  const __m128i t = mulSmall(_mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(p00, p01), p10), p11), fx);
  const __m128i q = truncDiv32768(t);
  const __m128i rem = _mm_sub_epi32(t, _mm_slli_epi32(q, 15));
  const __m128i half = _mm_set1_epi32(16383);
  __m128i n = _mm_slli_epi32(p00, 15);
  n = _mm_add_epi32(n, mulSmall(_mm_sub_epi32(p10, p00), fx));
  n = _mm_add_epi32(n, mulSmall(_mm_add_epi32(_mm_sub_epi32(p01, p00), q), fy));
  n = _mm_add_epi32(n, truncDiv32768(_mm_add_epi32(mulSmall(rem, fy), half)));
  return truncDiv32768(_mm_add_epi32(n, half));
}

// C (3 or 4) bytes into the low lanes; only the pixel's own bytes are read.
template <uint32_t C>
inline __m128i load8x4(const uint8_t* p) noexcept {
  // Assembled in a register: a three-byte copy through memory would stall the vector load behind it.
  uint32_t v;
  if constexpr (C == 4) {
    std::memcpy(&v, p, 4);
  } else {
    uint16_t lo;
    std::memcpy(&lo, p, 2);
    v = uint32_t(lo) | uint32_t(p[2]) << 16;
  }
  const __m128i z = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(v)), z), z);
}
template <uint32_t C>
inline void store8x4(uint8_t* d, __m128i v) noexcept {
  const __m128i w = _mm_packs_epi32(v, v);
  const uint32_t b = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
  if constexpr (C == 4) {
    std::memcpy(d, &b, 4);
  } else {
    const uint16_t lo = uint16_t(b);
    std::memcpy(d, &lo, 2);
    d[2] = uint8_t(b >> 16);
  }
}

// 8-bit samples placed without rotation or shear (the common case of image brushes): every row maps
// the same columns, so their source offsets and weights are found once; each row has one pair of source
// rows and one vertical weight. The arithmetic is the kernel's own, to the bit.
template <uint32_t C>
bool bilinear8Axis(const rsmpPlane_t& p) noexcept {
  const rsmpMapping_t m = rsmpMapping(p);
  if (m.k12 != 0 || m.k21 != 0 || p.dstW <= 0 || p.w <= 0 || p.h <= 0 || !p.src || !p.dst || !p.rowWords ||
      !p.spans)
    return false;
  const size_t n = size_t(p.dstW);
  std::unique_ptr<int32_t[]> offA(new (std::nothrow) int32_t[3 * n]);
  if (!offA) return false;
  int32_t* offB = offA.get() + n;
  int32_t* fxs = offB + n;
  int32_t X = stepX(m, rowStartX(m, p.sy), p.sx);
  for (size_t x = 0; x < n; ++x, X = add(X, m.k11)) {
    const int32_t cx = centred(X), ix = clampIndex(cx, p.w), jx = ix < p.w - 1 ? ix + 1 : ix;
    offA[x] = int32_t(srcOffset(p, ix));
    offB[x] = int32_t(srcOffset(p, jx));
    fxs[x] = (cx >> 1) & 0x7FFF;
  }
  const int32_t bytes = int32_t(p.bits / 8);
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
    const int32_t fy = (cy >> 1) & 0x7FFF;
    const uint8_t *r0 = srcRow(p, iy), *r1 = srcRow(p, jy);
    uint8_t* d = row + std::ptrdiff_t(s) * bytes;
    if constexpr (C >= 3) {
      // One pixel's channels in the lanes of one vector.
      const __m128i FY = _mm_set1_epi32(fy);
      for (int32_t x = s; x < e; ++x, d += bytes) {
        const __m128i FX = _mm_set1_epi32(fxs[x]);
        const __m128i p00 = load8x4<C>(r0 + offA[x]), p10 = load8x4<C>(r0 + offB[x]);
        const __m128i p01 = load8x4<C>(r1 + offA[x]), p11 = load8x4<C>(r1 + offB[x]);
        store8x4<C>(d, bilinear8Lanes(p00, p10, p01, p11, FX, FY));
      }
      continue;
    }
    for (int32_t x = s; x < e; ++x, d += bytes) {
      const uint8_t *a0 = r0 + offA[x], *b0 = r0 + offB[x], *a1 = r1 + offA[x], *b1 = r1 + offB[x];
      const int32_t fx = fxs[x];
      for (uint32_t c = 0; c < C; ++c) {
        const int32_t p00 = a0[c], p10 = b0[c], p01 = a1[c], p11 = b1[c];
        const int32_t t = (p00 - p01 - p10 + p11) * fx;
        const int32_t q = t / 32768, rem = t % 32768;
        d[c] = uint8_t((p00 * 32768 + (p10 - p00) * fx + (p01 - p00 + q) * fy + (rem * fy + 16383) / 32768 + 16383) /
                       32768);
      }
    }
  }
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
