// Solid values and colours over a whole rectangle.
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster/composite/composite_case.h"
#include "raster/composite/composite_kernels.h"
#include "raster/kernels/plane_kernels.h"

using namespace cmpCase;

namespace {

bool empty(const qzrRect_t* r) { return r->left >= r->right || r->top >= r->bottom; }

template <class T, MonoForm F>
void monoRect(typename T::S* dst, int32_t dstStride, const qzrRect_t* r, uint32_t v, const typename T::S* mask,
              int32_t maskStride) {
  if (empty(r)) return;
  const MonoWindows<T> w{nullptr, 0, 0, nullptr, 0, mask, maskStride, at(dst, dstStride, r->left, r->top, 1),
                         dstStride, uint32_t(r->right - r->left), uint32_t(r->bottom - r->top), v & T::kFull};
  monoRows<T, F>(w);
}

// cmpSolidRect24, by case index / 2. The colour counts as premultiplied by its uniform alpha.
constexpr uint8_t kWhole = WholeOp | WholeSa;
constexpr Desc kSolidRect24[8] = {
    {.form = MaskOp, .skip = SkipMask, .whole = kWhole, .mask = true, .dstAlpha = true, .uniform = true},  // 0
    {.form = Mask, .skip = SkipMask, .whole = kWhole, .mask = true, .dstAlpha = true, .uniform = true},    // 2
    {.form = MaskOp, .skip = SkipMask, .whole = kWhole, .mask = true, .uniform = true},                    // 4
    {.form = Mask, .skip = SkipMask, .whole = kWhole, .mask = true, .uniform = true},                      // 6
    {.form = Op, .whole = kWhole, .dstAlpha = true, .uniform = true},                                      // 8
    {.form = Sa, .whole = kWhole, .dstAlpha = true, .uniform = true},                                      // 10
    {.form = Op, .whole = kWhole, .uniform = true},                                                        // 12
    {.form = Sa, .whole = kWhole, .uniform = true},                                                        // 14
};

#if defined(__SSE2__)
// One solid colour of one alpha at one opacity over a rectangle: the effective alpha, the colour terms and
// the destination share are the same for every pixel, so sixteen pixels (48 colour bytes, 16 alpha bytes)
// go at a step: d = clamp(term + mul255(d, inv)), alpha = min(as + mul255(inv, da), 255). Under a zero
// destination alpha the colour is not read (the scalar step's rule): those pixels take the terms alone,
// patched after the step, or stored at once where all sixteen are bare.
constexpr bool uniformColourCase(const Desc& c) {
  return c.uniform && !c.mask && c.skip == 0 && (c.form == Op || c.form == Sa) && !c.invTriple && !c.exact;
}

// Rows ahead of the one being blended whose cache lines are asked for.
constexpr uint32_t kAhead = 2;

inline __m128i mul255x8(__m128i x, __m128i y) {
  const __m128i t = _mm_mullo_epi16(x, y);
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), _mm_set1_epi16(128)), 8);
}

template <Desc C>
void uniformRows24(const Windows<Rgb24>& w) {
  uint32_t a, as;
  if constexpr (C.form == Op) {
    a = w.op;
    as = Rgb24::mul(w.sa, w.op);
  } else {
    a = Rgb24::kFull;
    as = w.sa;
  }
  const uint32_t weight = C.straight ? as : a, inv = Rgb24::kFull - as;
  const int32_t term[3] = {Rgb24::colourMul(w.src[0], weight), Rgb24::colourMul(w.src[1], weight),
                           Rgb24::colourMul(w.src[2], weight)};
  const uint8_t alone[3] = {Rgb24::clamp(term[0]), Rgb24::clamp(term[1]), Rgb24::clamp(term[2])};
  // The terms of 48 colour bytes in six lanes of eight: byte i of the step is channel i % 3. The terms
  // alone as the step's 48 bytes, for sixteen bare pixels.
  alignas(16) int16_t lanes[48];
  alignas(16) uint8_t bare48[48];
  for (int i = 0; i < 48; ++i) lanes[i] = int16_t(term[i % 3]), bare48[i] = alone[i % 3];
  const __m128i vinv = _mm_set1_epi16(int16_t(inv)), vas = _mm_set1_epi16(int16_t(as)), zero = _mm_setzero_si128();
  const __m128i as16 = _mm_set1_epi8(int8_t(as));
  // Sixteen pixels in place: colour bytes d[0, 48), alpha bytes dA[0, 16).
  auto step16 = [&](uint8_t* d, uint8_t* dA) {
    uint32_t bare = 0;
    if constexpr (C.dstAlpha) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dA));
      bare = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
      if (bare == 0xFFFF) {
        for (int c = 0; c < 3; ++c)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * c), _mm_load_si128(reinterpret_cast<const __m128i*>(bare48 + 16 * c)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dA), as16);
        return;
      }
      const __m128i lo = _mm_add_epi16(mul255x8(_mm_unpacklo_epi8(v, zero), vinv), vas);
      const __m128i hi = _mm_add_epi16(mul255x8(_mm_unpackhi_epi8(v, zero), vinv), vas);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dA), _mm_packus_epi16(lo, hi));
    }
    for (int c = 0; c < 3; ++c) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 16 * c));
      const __m128i lo = _mm_add_epi16(mul255x8(_mm_unpacklo_epi8(v, zero), vinv),
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + 16 * c)));
      const __m128i hi = _mm_add_epi16(mul255x8(_mm_unpackhi_epi8(v, zero), vinv),
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + 16 * c + 8)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * c), _mm_packus_epi16(lo, hi));
    }
    for (; bare; bare &= bare - 1) {
      uint8_t* p = d + 3 * __builtin_ctz(bare);
      p[0] = alone[0], p[1] = alone[1], p[2] = alone[2];
    }
  };
  const uint32_t steps = w.width / 16, rest = w.width % 16;
  uint8_t* rowD = w.dst;
  uint8_t* rowA = w.dstAlpha;
  // The last rest pixels go through one more step: over the row's last sixteen pixels as they were before
  // the row was blended, stored after it (the pixels both steps hold get the same values, each a function
  // of its own samples), or, in a row under sixteen pixels, over a copy of them.
  alignas(16) uint8_t tailD[48] = {}, tailA[16] = {};
  const uint32_t tail = steps ? 16 : rest, tailFrom = w.width - tail;
  for (uint32_t j = 0; j < w.height; ++j) {
    uint8_t* d = rowD;
    uint8_t* dA = rowA;
    if (j + kAhead < w.height) {
      // Rows lie a page or more apart, where the hardware's prefetch does not follow.
      const uint8_t* ahead = step(rowD, int32_t(kAhead) * w.dstStride);
      for (uint32_t b = 0; b < 3 * w.width; b += 64) _mm_prefetch(reinterpret_cast<const char*>(ahead + b), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(ahead + 3 * w.width - 1), _MM_HINT_T0);
      if constexpr (C.dstAlpha) {
        const uint8_t* aheadA = step(rowA, int32_t(kAhead) * w.dstAlphaStride);
        for (uint32_t b = 0; b < w.width; b += 64) _mm_prefetch(reinterpret_cast<const char*>(aheadA + b), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(aheadA + w.width - 1), _MM_HINT_T0);
      }
    }
    // Copies of a constant length where the row has whole steps.
    auto copy = [&](uint8_t* to, const uint8_t* from, uint32_t pixels, uint32_t bytes) {
      if (steps) std::memcpy(to, from, 16 * bytes);
      else std::memcpy(to, from, pixels * bytes);
    };
    if (rest) {
      copy(tailD, rowD + 3 * tailFrom, tail, 3);
      if (C.dstAlpha) copy(tailA, rowA + tailFrom, tail, 1);
    }
    for (uint32_t k = 0; k < steps; ++k, d += 48) step16(d, C.dstAlpha ? dA + 16 * k : nullptr);
    if (rest) {
      step16(tailD, C.dstAlpha ? tailA : nullptr);
      copy(rowD + 3 * tailFrom, tailD, tail, 3);
      if (C.dstAlpha) copy(rowA + tailFrom, tailA, tail, 1);
    }
    rowD = step(rowD, w.dstStride);
    if (C.dstAlpha) rowA = step(rowA, w.dstAlphaStride);
  }
}
#endif

template <Desc C>
void solidRect24(const uint8_t* colour, uint32_t srcAlpha, const uint8_t* mask, int32_t maskStride, uint8_t* dst,
                 int32_t dstStride, uint8_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* r,
                 uint32_t opacity) noexcept {
  if (empty(r)) return;
  Windows<Rgb24> w{};
  w.src = colour;
  w.sa = srcAlpha & 0xFF;
  w.mask = mask;
  w.maskStride = maskStride;
  w.dst = at(dst, dstStride, r->left, r->top, 3);
  w.dstStride = dstStride;
  if (C.dstAlpha) w.dstAlpha = at(dstAlpha, dstAlphaStride, r->left, r->top, 1);
  w.dstAlphaStride = dstAlphaStride;
  w.width = uint32_t(r->right - r->left);
  w.height = uint32_t(r->bottom - r->top);
  w.op = opacity & 0xFF;
  if (C.form == Sa && w.sa == 255) {
    // Opaque: every pixel becomes the colour (and alpha 255), as the formula gives with a share of 0.
    plnFillRect24(dst, dstStride, *r, colour);
    if (C.dstAlpha) {
      const uint8_t full = 255;
      plnFillRect8(dstAlpha, dstAlphaStride, *r, &full);
    }
    return;
  }
#if defined(__SSE2__)
  if constexpr (uniformColourCase(C)) {
    if (wholeCallPaints<Rgb24, C>(w)) uniformRows24<C>(w);
    return;
  }
#endif
  rectRows<Rgb24, C, true>(w);
}

template <std::size_t... I>
constexpr std::array<cmpSolidRect24Fn, sizeof...(I)> solidRect24Table(std::index_sequence<I...>) {
  return {&solidRect24<kSolidRect24[I]>...};
}

template <Desc C>
void solidRect48(uint16_t* dst, int32_t dstStride, uint16_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* r,
                 const uint16_t* colour, uint32_t srcAlpha, uint32_t opacity, const uint16_t* mask,
                 int32_t maskStride) {
  if (empty(r)) return;
  Windows<Rgb48> w{};
  w.src = colour;
  w.sa = srcAlpha & 0xFFFF;
  w.mask = mask;
  w.maskStride = maskStride;
  w.dst = at(dst, dstStride, r->left, r->top, 3);
  w.dstStride = dstStride;
  w.dstAlpha = at(dstAlpha, dstAlphaStride, r->left, r->top, 1);
  w.dstAlphaStride = dstAlphaStride;
  w.width = uint32_t(r->right - r->left);
  w.height = uint32_t(r->bottom - r->top);
  w.op = opacity & 0xFFFF;
  rectRows<Rgb48, C, true>(w);
}

}  // namespace

constexpr std::array<cmpSolidRect24Fn, 8> cmpSolidRect24Bodies = solidRect24Table(std::make_index_sequence<8>{});

void cmpSolidRect8(uint8_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t v) noexcept {
  monoRect<Mono8, Value>(dst, dstStride, rect, v, nullptr, 0);
}
void cmpSolidRect8Mask(uint8_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t v, const uint8_t* mask,
                       int32_t maskStride) noexcept {
  monoRect<Mono8, ValueMask>(dst, dstStride, rect, v, mask, maskStride);
}
void cmpSolidRect16(uint16_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t v) noexcept {
  monoRect<Mono16, Value>(dst, dstStride, rect, v, nullptr, 0);
}
void cmpSolidRect16Mask(uint16_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t v, const uint16_t* mask,
                        int32_t maskStride) noexcept {
  monoRect<Mono16, ValueMask>(dst, dstStride, rect, v, mask, maskStride);
}

void cmpSolidRect24(const uint8_t* colour, uint32_t srcAlpha, const uint8_t* mask, int32_t maskStride, uint8_t* dst,
                    int32_t dstStride, uint8_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* rect,
                    uint32_t opacity) noexcept {
  const uint32_t index = cmpFlagIndex(true, opacity, 255, dstAlpha != nullptr, mask != nullptr, false);
  cmpSolidRect24Bodies[index >> 1](colour, srcAlpha, mask, maskStride, dst, dstStride, dstAlpha, dstAlphaStride, rect,
                                   opacity);
}

void cmpSolidRect48(uint16_t* dst, int32_t dstStride, uint16_t* dstAlpha, int32_t dstAlphaStride,
                    const qzrRect_t* rect, const uint16_t* colour, uint32_t srcAlpha, uint32_t opacity) noexcept {
  solidRect48<Desc{.form = Op, .skip = SkipA | SkipSa, .dstAlpha = true, .uniform = true}>(
      dst, dstStride, dstAlpha, dstAlphaStride, rect, colour, srcAlpha, opacity, nullptr, 0);
}
void cmpSolidRect48Mask(uint16_t* dst, int32_t dstStride, uint16_t* dstAlpha, int32_t dstAlphaStride,
                        const qzrRect_t* rect, const uint16_t* colour, uint32_t srcAlpha, uint32_t opacity,
                        const uint16_t* mask, int32_t maskStride) noexcept {
  solidRect48<Desc{.form = MaskOp, .skip = SkipA | SkipSa, .mask = true, .dstAlpha = true, .uniform = true}>(
      dst, dstStride, dstAlpha, dstAlphaStride, rect, colour, srcAlpha, opacity, mask, maskStride);
}
