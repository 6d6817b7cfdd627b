// SSE2 bodies of the hottest 24-bit cases, eight pixels a step in 16-bit lanes (sixteen over a rectangle),
// bit for bit the scalar bodies: images with an alpha plane and no mask over a rectangle (cmpImageRect24
// indices 8 to 15), images through an aligned stencil (cmpImageStencil24, every case but the three-factor
// ones), and a solid colour with a uniform alpha and no mask through an aligned stencil
// (cmpSolidStencil24 indices 24 to 30). Edges, tails and mixed groups go through the same per-pixel step
// as the scalar bodies.
//
// Eight 3-byte pixels are 24 colour bytes: three registers of eight 16-bit lanes, lane g holding channel
// g % 3 of pixel g / 3. SSE2 has no byte shuffle, so per-pixel weights are spread to their three lanes by
// word shuffles (spread3).
#include <utility>

#include "raster/composite/composite_case.h"
#include "raster/composite/composite_kernels.h"
#include "raster/kernels/convert_kernels.h"
#include "services/api/vyx_api.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define CMP_X86 1
#else
#define CMP_X86 0
#endif

using namespace cmpCase;

namespace {

#if CMP_X86

#define CMP_SSE2 __attribute__((target("sse2")))

// The scalar bodies' cases (image_rect24.cpp, solid_stencil.cpp) for the indices taken here.
constexpr Desc imageRectCase(uint8_t form, bool straight, bool dstAlpha) {
  return {.form = form, .straight = straight, .skip = SkipSa, .dstAlpha = dstAlpha, .groups = true};
}
constexpr uint8_t kWhole = WholeOp | WholeSa;
constexpr Desc solidStencilCase(uint8_t form, bool dstAlpha) {
  return {.form = form, .whole = kWhole, .dstAlpha = dstAlpha, .uniform = true};
}

// x * y / 255 rounded, as mul255, on eight 16-bit lanes of 8-bit operands (the sums stay below 65536).
CMP_SSE2 inline __m128i mul255v(__m128i x, __m128i y) {
  const __m128i t = _mm_mullo_epi16(x, y);
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), _mm_set1_epi16(128)), 8);
}

// Eight per-pixel words w0..w7 spread over the 24 channel lanes of the same pixels.
struct Spread {
  __m128i r0, r1, r2;
};
CMP_SSE2 inline Spread spread3(__m128i w) {
  const __m128i a = _mm_shufflelo_epi16(w, _MM_SHUFFLE(1, 0, 0, 0));  // w0 w0 w0 w1 | ...
  const __m128i b = _mm_shufflelo_epi16(w, _MM_SHUFFLE(2, 2, 1, 1));  // w1 w1 w2 w2 | ...
  const __m128i c = _mm_shufflelo_epi16(w, _MM_SHUFFLE(3, 3, 3, 2));  // w2 w3 w3 w3 | ...
  const __m128i d = _mm_shufflehi_epi16(w, _MM_SHUFFLE(1, 0, 0, 0));  // ... | w4 w4 w4 w5
  const __m128i e = _mm_shufflehi_epi16(w, _MM_SHUFFLE(2, 2, 1, 1));  // ... | w5 w5 w6 w6
  const __m128i f = _mm_shufflehi_epi16(w, _MM_SHUFFLE(3, 3, 3, 2));  // ... | w6 w7 w7 w7
  return {_mm_unpacklo_epi64(a, b), _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(d), _mm_castsi128_pd(c))),
          _mm_unpackhi_epi64(e, f)};
}

// One register of spread3's result.
template <int I>
CMP_SSE2 inline __m128i spreadPart(__m128i w) {
  if constexpr (I == 0) {
    return _mm_unpacklo_epi64(_mm_shufflelo_epi16(w, _MM_SHUFFLE(1, 0, 0, 0)), _mm_shufflelo_epi16(w, _MM_SHUFFLE(2, 2, 1, 1)));
  } else if constexpr (I == 1) {
    return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(_mm_shufflehi_epi16(w, _MM_SHUFFLE(1, 0, 0, 0))),
                                        _mm_castsi128_pd(_mm_shufflelo_epi16(w, _MM_SHUFFLE(3, 3, 3, 2)))));
  } else {
    return _mm_unpackhi_epi64(_mm_shufflehi_epi16(w, _MM_SHUFFLE(2, 2, 1, 1)), _mm_shufflehi_epi16(w, _MM_SHUFFLE(3, 3, 3, 2)));
  }
}

// 24 colour bytes of eight pixels as three registers of 16-bit lanes, and back.
struct Colour {
  __m128i c0, c1, c2;
};
CMP_SSE2 inline Colour loadColour(const uint8_t* p) {
  const __m128i z = _mm_setzero_si128();
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
  return {_mm_unpacklo_epi8(lo, z), _mm_unpackhi_epi8(lo, z), _mm_unpacklo_epi8(hi, z)};
}
CMP_SSE2 inline void storeColour(uint8_t* p, const Colour& c) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(c.c0, c.c1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm_packus_epi16(c.c2, c.c2));
}
CMP_SSE2 inline __m128i load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
CMP_SSE2 inline void store8(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

// ---- images over a rectangle ---------------------------------------------------------------------------

// Eight pixels of a group pair that is not passed over, without per-pixel tests (as the scalar groups).
// The colour weight a and the effective source alpha as of eight pixels with source alpha vsa: the
// opacity's for the opacity forms, full otherwise.
template <Desc C>
CMP_SSE2 inline void sourceWeights(__m128i vsa, uint32_t op, __m128i& a, __m128i& as) {
  if constexpr (C.form == Op) {
    a = _mm_set1_epi16(int16_t(op));
    as = mul255v(vsa, a);
  } else {
    a = _mm_set1_epi16(255);
    as = vsa;
  }
}

// The source term of colour lanes c: at full weight the sample itself (mul255 is exact for 255).
template <Desc C>
CMP_SSE2 inline __m128i sourceTerm(__m128i c, __m128i weight) {
  if constexpr (C.form == Sa && !C.straight) return c;
  else return mul255v(c, weight);
}

// The weight of colour word register I: straight colour by its pixels' alpha, premultiplied by a.
template <Desc C, int I>
CMP_SSE2 inline __m128i colourWeight(__m128i as, __m128i a) {
  if constexpr (C.straight) return spreadPart<I>(as);
  else return a;
}

template <Desc C>
CMP_SSE2 inline void imageEight(const uint8_t* s, const uint8_t* sa, uint32_t op, uint8_t* d, uint8_t* dA) {
  const __m128i full = _mm_set1_epi16(255), zero = _mm_setzero_si128();
  const __m128i vsa = load8(sa);
  __m128i a, as;
  sourceWeights<C>(vsa, op, a, as);
  const __m128i inv = _mm_sub_epi16(full, as);
  // The colour under a zero destination alpha is not read: its share is 0. Over an opaque destination
  // (the common paper band) the alpha stays 255: as + mul255(255 - as, 255) is exactly 255.
  __m128i share = inv, vda = zero;
  bool opaque = true;
  if constexpr (C.dstAlpha) {
    uint64_t da8;
    std::memcpy(&da8, dA, 8);
    opaque = da8 == ~uint64_t(0);
    if (!opaque) {
      vda = load8(dA);
      share = _mm_andnot_si128(_mm_cmpeq_epi16(vda, zero), inv);
    }
  }
  // One register of colour lanes at a time: the 32-bit build has eight vector registers.
  const __m128i* sp = reinterpret_cast<const __m128i*>(s);
  const __m128i* dp = reinterpret_cast<const __m128i*>(d);
  const __m128i slo = _mm_loadu_si128(sp), dlo = _mm_loadu_si128(dp);
  // Sums above 255 saturate in the pack, as the scalar bodies clamp them.
  const __m128i o0 = _mm_add_epi16(sourceTerm<C>(_mm_unpacklo_epi8(slo, zero), colourWeight<C, 0>(as, a)),
                                   mul255v(_mm_unpacklo_epi8(dlo, zero), spreadPart<0>(share)));
  const __m128i o1 = _mm_add_epi16(sourceTerm<C>(_mm_unpackhi_epi8(slo, zero), colourWeight<C, 1>(as, a)),
                                   mul255v(_mm_unpackhi_epi8(dlo, zero), spreadPart<1>(share)));
  const __m128i shi = load8(s + 16), dhi = load8(d + 16);
  const __m128i o2 = _mm_add_epi16(sourceTerm<C>(shi, colourWeight<C, 2>(as, a)), mul255v(dhi, spreadPart<2>(share)));
  if constexpr (C.dstAlpha)
    if (!opaque) store8(dA, _mm_add_epi16(as, mul255v(inv, vda)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(o0, o1));
  store8(d + 16, o2);
}

// Sixteen pixels (48 colour bytes in three whole registers) whose four groups each have a non-zero source
// alpha sample, without per-pixel tests: the same arithmetic as imageEight on each half, with one test of
// the sixteen destination alpha samples for the opaque band.
template <Desc C>
CMP_SSE2 inline void imageSixteen(const uint8_t* s, __m128i vsa16, uint32_t op, uint8_t* d, uint8_t* dA) {
  const __m128i zero = _mm_setzero_si128();
  __m128i da16 = zero;
  bool opaque = true;
  if constexpr (C.dstAlpha) {
    da16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dA));
    opaque = _mm_movemask_epi8(_mm_cmpeq_epi8(da16, _mm_set1_epi8(-1))) == 0xFFFF;
  }
  __m128i* dp = reinterpret_cast<__m128i*>(d);
  const __m128i* sp = reinterpret_cast<const __m128i*>(s);
  // Half h: pixels 8h to 8h + 7, colour words from bytes 24h to 24h + 23.
  auto half = [&]<int H>(__m128i& o0, __m128i& o1, __m128i& o2, __m128i& na) {
    const __m128i full = _mm_set1_epi16(255);
    const __m128i vsa = H ? _mm_unpackhi_epi8(vsa16, zero) : _mm_unpacklo_epi8(vsa16, zero);
    __m128i a, as;
    sourceWeights<C>(vsa, op, a, as);
    const __m128i inv = _mm_sub_epi16(full, as);
    __m128i share = inv, vda = zero;
    if constexpr (C.dstAlpha) {
      if (!opaque) {
        vda = H ? _mm_unpackhi_epi8(da16, zero) : _mm_unpacklo_epi8(da16, zero);
        share = _mm_andnot_si128(_mm_cmpeq_epi16(vda, zero), inv);
        na = _mm_add_epi16(as, mul255v(inv, vda));
      }
    }
    auto word = [&]<int I>(const __m128i* p) {
      // Word register I of this half: byte register (3 * H + I) / 2 of the 48, its low or high eight bytes.
      constexpr int byteReg = (3 * H + I) / 2, high = (3 * H + I) % 2;
      const __m128i v = _mm_loadu_si128(p + byteReg);
      return high ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero);
    };
    o0 = _mm_add_epi16(sourceTerm<C>(word.template operator()<0>(sp), colourWeight<C, 0>(as, a)),
                       mul255v(word.template operator()<0>(dp), spreadPart<0>(share)));
    o1 = _mm_add_epi16(sourceTerm<C>(word.template operator()<1>(sp), colourWeight<C, 1>(as, a)),
                       mul255v(word.template operator()<1>(dp), spreadPart<1>(share)));
    o2 = _mm_add_epi16(sourceTerm<C>(word.template operator()<2>(sp), colourWeight<C, 2>(as, a)),
                       mul255v(word.template operator()<2>(dp), spreadPart<2>(share)));
  };
  __m128i a0, a1, a2, n0 = zero, b0, b1, b2, n1 = zero;
  half.template operator()<0>(a0, a1, a2, n0);
  // Sums above 255 saturate in the pack, as the scalar bodies clamp them. Every load of the 48 bytes
  // precedes the stores that overlap it.
  _mm_storeu_si128(dp, _mm_packus_epi16(a0, a1));
  half.template operator()<1>(b0, b1, b2, n1);
  _mm_storeu_si128(dp + 1, _mm_packus_epi16(a2, b0));
  _mm_storeu_si128(dp + 2, _mm_packus_epi16(b1, b2));
  if constexpr (C.dstAlpha)
    if (!opaque) _mm_storeu_si128(reinterpret_cast<__m128i*>(dA), _mm_packus_epi16(n0, n1));
}

template <Desc C>
CMP_SSE2 void imageRect24Sse2(const uint8_t* src, int32_t srcStride, const uint8_t* srcAlpha, int32_t srcAlphaStride,
                              const uint8_t*, int32_t, uint8_t* dst, int32_t dstStride, uint8_t* dstAlpha,
                              int32_t dstAlphaStride, const qzrRect_t* r, uint32_t opacity, int32_t) noexcept {
  if (r->left >= r->right || r->top >= r->bottom) return;
  const uint32_t width = uint32_t(r->right - r->left), height = uint32_t(r->bottom - r->top), op = opacity & 0xFF;
  uint8_t* drow = at(dst, dstStride, r->left, r->top, 3);
  uint8_t* arow = C.dstAlpha ? at(dstAlpha, dstAlphaStride, r->left, r->top, 1) : nullptr;
  for (uint32_t j = 0; j < height; ++j) {
    auto px = [&]<bool Test>(uint32_t k) {
      pixel<Rgb24, C, Test>(src + 3 * k, srcAlpha[k], 0, op, drow + 3 * k, C.dstAlpha ? arow + k : nullptr);
    };
    auto eight = [&](uint32_t k) {
      uint32_t lo, hi;
      std::memcpy(&lo, srcAlpha + k, 4);
      std::memcpy(&hi, srcAlpha + k + 4, 4);
      if (C.form == Sa && (lo & hi) == 0xFFFFFFFFu) {
        // Opaque at full opacity: the destination's share is 0, so the pixels become the source and
        // their alpha 255, whatever they held.
        std::memcpy(drow + 3 * k, src + 3 * k, 24);
        if (C.dstAlpha) std::memset(arow + k, 0xFF, 8);
        return;
      }
      if (lo && hi) {
        imageEight<C>(src + 3 * k, srcAlpha + k, op, drow + 3 * k, C.dstAlpha ? arow + k : nullptr);
        return;
      }
      // A group whose four source alpha samples are all 0 is passed over.
      for (uint32_t g = 0; g < 8; g += 4)
        if (g ? hi : lo)
          for (uint32_t i = 0; i < 4; ++i) px.template operator()<C.groupTests>(k + g + i);
    };
    uint32_t k = 0;
    for (; k + 16 <= width; k += 16) {
      const __m128i vsa16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(srcAlpha + k));
      if (C.form == Sa && _mm_movemask_epi8(_mm_cmpeq_epi8(vsa16, _mm_set1_epi8(-1))) == 0xFFFF) {
        std::memcpy(drow + 3 * k, src + 3 * k, 48);
        if (C.dstAlpha) std::memset(arow + k, 0xFF, 16);
        continue;
      }
      // Bit 4g of z & z >> 1 & z >> 2 & z >> 3: group g's four samples are all 0.
      const uint32_t z = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(vsa16, _mm_setzero_si128())));
      if ((z & (z >> 1) & (z >> 2) & (z >> 3) & 0x1111u) == 0) {
        imageSixteen<C>(src + 3 * k, vsa16, op, drow + 3 * k, C.dstAlpha ? arow + k : nullptr);
      } else {
        eight(k);
        eight(k + 8);
      }
    }
    if (k + 8 <= width) {
      eight(k);
      k += 8;
    }
    for (; k < width; ++k) px.template operator()<true>(k);
    src += srcStride;
    srcAlpha += srcAlphaStride;
    drow += dstStride;
    if (C.dstAlpha) arow += dstAlphaStride;
  }
}

template <std::size_t... I>
constexpr std::array<cmpImageRect24Fn, sizeof...(I)> imageRect24Sse2Table(std::index_sequence<I...>) {
  // Indices 8 to 15: alpha plane, no mask; bit 0 straight, bit 1 full opacity, bit 2 no destination alpha.
  return {(I >= 8 && I < 16 ? &imageRect24Sse2<imageRectCase(I & 2 ? Sa : Op, I & 1, !(I & 4))> : nullptr)...};
}

// ---- a solid colour through an aligned stencil ------------------------------------------------------------

// Lane i of eight: set when bit 7 - i of the stencil byte is.
CMP_SSE2 inline __m128i stencilLanes(uint32_t v) {
  const __m128i bits = _mm_setr_epi16(0x80, 0x40, 0x20, 0x10, 8, 4, 2, 1);
  return _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(int16_t(v)), bits), bits);
}

template <Desc C>
CMP_SSE2 void solidStencil24Sse2(const uint8_t* stencil, int32_t stencilStride, const uint8_t* colour,
                                 const uint8_t* srcAlpha, int32_t, const uint8_t*, int32_t, uint8_t* dst,
                                 int32_t dstStride, uint8_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* r,
                                 uint32_t opacity) noexcept {
  if (r->left >= r->right || r->top >= r->bottom) return;
  const uint32_t op = opacity & 0xFF, sa = *srcAlpha;
  if (op == 0 || sa == 0) return;  // the cases' whole-call tests
  const uint32_t a = C.form == Op ? op : 255, as = C.form == Op ? mul255(sa, op) : sa, inv = 255 - as;
  const uint32_t width = uint32_t(r->right - r->left), height = uint32_t(r->bottom - r->top);
  const uint32_t bit = uint32_t(r->left & 31), b7 = bit & 7;
  // Pixels [head, tail) are those of whole stencil bytes; the others take the per-pixel step.
  const uint32_t head = b7 ? 8 - b7 : 0;
  const uint32_t tail = width > head ? head + ((width - head) & ~7u) : head;
  const int16_t t0 = int16_t(mul255(colour[0], a)), t1 = int16_t(mul255(colour[1], a)),
                t2 = int16_t(mul255(colour[2], a));
  const Colour term{_mm_setr_epi16(t0, t1, t2, t0, t1, t2, t0, t1), _mm_setr_epi16(t2, t0, t1, t2, t0, t1, t2, t0),
                    _mm_setr_epi16(t1, t2, t0, t1, t2, t0, t1, t2)};
  const __m128i vinv = _mm_set1_epi16(int16_t(inv)), vas = _mm_set1_epi16(int16_t(as)), zero = _mm_setzero_si128();
  const __m128i low = _mm_set1_epi16(0xFF), high = _mm_set1_epi16(int16_t(0xFF00));
  uint8_t* drow = at(dst, dstStride, r->left, r->top, 3);
  uint8_t* arow = C.dstAlpha ? at(dstAlpha, dstAlphaStride, r->left, r->top, 1) : nullptr;
  for (uint32_t j = 0; j < height; ++j, stencil += stencilStride) {
    auto px = [&](int32_t k) {
      pixel<Rgb24, C, true>(colour, sa, 0, op, drow + 3 * k, C.dstAlpha ? arow + k : nullptr);
    };
    walkRow(stencil, bit, head < width ? head : width, px);
    const uint8_t* row = stencil + ((bit + head) >> 3);
    for (uint32_t k = head; k < tail; k += 8) {
      const uint32_t v = *row++;
      if (!v) continue;
      uint8_t* d = drow + 3 * k;
      const __m128i paint = stencilLanes(v);
      __m128i share = vinv, vda = zero;
      if constexpr (C.dstAlpha) {
        vda = load8(arow + k);
        share = _mm_andnot_si128(_mm_cmpeq_epi16(vda, zero), vinv);
      }
      // The share in the low byte of each word, the painted flag in the high byte: one spread for both.
      const Spread sp = spread3(_mm_or_si128(share, _mm_and_si128(paint, high)));
      const Colour old = loadColour(d);
      auto blend = [&](__m128i o, __m128i t, __m128i s) {
        const __m128i painted = _mm_srai_epi16(s, 15);
        const __m128i out = _mm_add_epi16(t, mul255v(o, _mm_and_si128(s, low)));
        return _mm_or_si128(_mm_and_si128(painted, out), _mm_andnot_si128(painted, o));
      };
      storeColour(d, {blend(old.c0, term.c0, sp.r0), blend(old.c1, term.c1, sp.r1), blend(old.c2, term.c2, sp.r2)});
      if constexpr (C.dstAlpha) {
        const __m128i na = _mm_add_epi16(vas, mul255v(vinv, vda));
        store8(arow + k, _mm_or_si128(_mm_and_si128(paint, na), _mm_andnot_si128(paint, vda)));
      }
    }
    if (tail < width) walkRow(stencil, bit + tail, width - tail, [&](int32_t k) { px(k + int32_t(tail)); });
    drow += dstStride;
    if (C.dstAlpha) arow += dstAlphaStride;
  }
}

template <std::size_t... I>
constexpr std::array<cmpSolidStencil24Fn, sizeof...(I)> solidStencil24Sse2Table(std::index_sequence<I...>) {
  // Entries 12 to 15 (indices 24 to 30): uniform alpha, no mask; bit 0 full opacity, bit 1 no destination
  // alpha.
  return {(I >= 12 ? &solidStencil24Sse2<solidStencilCase(I & 1 ? Sa : Op, !(I & 2))> : nullptr)...};
}

// ---- an image through an aligned stencil ------------------------------------------------------------------

// The case of index i (image_stencil24.cpp): without a mask the opacity's or the full form; with one the
// mask's own form at full opacity over an alpha plane, else the product forms (the uniform cases run them
// at both opacities).
constexpr Desc imageStencilCase(std::size_t i) {
  const bool straight = i & 1, full = i & 2, dstAlpha = !(i & 4), mask = !(i & 8), uniform = i & 16;
  const uint8_t form = !mask ? (full ? Sa : Op) : (!uniform && full) ? Mask : straight ? Triple : MaskOp;
  return {.form = form,
          .straight = straight,
          .skip = uint8_t(SkipSa | (mask ? SkipMask : 0)),
          .whole = uint8_t(WholeOp | (uniform ? WholeSa : 0)),
          .mask = mask,
          .dstAlpha = dstAlpha,
          .uniform = uniform};
}

// Eight pixels of one whole stencil byte v; a pixel is painted when its bit is set and its source alpha
// (and mask sample) is not 0 (the cases' skips), and keeps its colour and alpha otherwise.
template <Desc C>
CMP_SSE2 inline void imageStencilEight(uint32_t v, const uint8_t* s, const uint8_t* sa, uint32_t uniformSa,
                                       const uint8_t* m, uint32_t op, uint8_t* d, uint8_t* dA) {
  static_assert(C.form != Triple, "the three-factor product needs 32-bit lanes");
  const __m128i full = _mm_set1_epi16(255), zero = _mm_setzero_si128(), high = _mm_set1_epi16(int16_t(0xFF00));
  const __m128i vsa = C.uniform ? _mm_set1_epi16(int16_t(uniformSa)) : load8(sa);
  __m128i paint = _mm_andnot_si128(_mm_cmpeq_epi16(vsa, zero), stencilLanes(v));
  const __m128i vop = _mm_set1_epi16(int16_t(op));
  const __m128i vm = C.mask ? load8(m) : zero;
  if constexpr (C.mask) paint = _mm_andnot_si128(_mm_cmpeq_epi16(vm, zero), paint);
  __m128i a, as;
  if constexpr (C.form == Op) {
    a = vop;
    as = mul255v(vsa, vop);
  } else if constexpr (C.form == Mask) {
    a = vm;
    as = mul255v(vsa, vm);
  } else if constexpr (C.form == MaskOp) {
    a = mul255v(vm, vop);
    as = mul255v(vsa, a);
  } else {
    a = full;
    as = vsa;
  }
  const __m128i inv = _mm_sub_epi16(full, as);
  __m128i share = inv, vda = zero;
  bool opaque = true;  // destination alpha all 255: painted or not, it stays 255
  if constexpr (C.dstAlpha) {
    uint64_t da8;
    std::memcpy(&da8, dA, 8);
    opaque = da8 == ~uint64_t(0);
    vda = load8(dA);
    share = _mm_andnot_si128(_mm_cmpeq_epi16(vda, zero), inv);
  }
  // The share in the low byte of each word, the painted flag in the high byte: one spread for both.
  const Spread sp = spread3(_mm_or_si128(share, _mm_and_si128(paint, high)));
  Spread w;
  if constexpr (C.straight) w = spread3(as);
  else if constexpr (C.mask) w = spread3(a);
  else w = {a, a, a};
  const Colour src = loadColour(s), old = loadColour(d);
  const __m128i low = _mm_set1_epi16(0xFF);
  auto blend = [&](__m128i o, __m128i c, __m128i weight, __m128i spread) {
    const __m128i painted = _mm_srai_epi16(spread, 15);
    __m128i term;
    if constexpr (C.form == Sa && !C.straight) term = c;  // mul255 is exact at 255
    else term = mul255v(c, weight);
    const __m128i out = _mm_add_epi16(term, mul255v(o, _mm_and_si128(spread, low)));
    return _mm_or_si128(_mm_and_si128(painted, out), _mm_andnot_si128(painted, o));
  };
  storeColour(d, {blend(old.c0, src.c0, w.r0, sp.r0), blend(old.c1, src.c1, w.r1, sp.r1),
                  blend(old.c2, src.c2, w.r2, sp.r2)});
  if constexpr (C.dstAlpha) {
    if (!opaque) {
      const __m128i na = _mm_add_epi16(as, mul255v(inv, vda));
      store8(dA, _mm_or_si128(_mm_and_si128(paint, na), _mm_andnot_si128(paint, vda)));
    }
  }
}

template <Desc C>
CMP_SSE2 void imageStencil24Sse2(const uint8_t* stencil, int32_t stencilStride, const uint8_t* src, int32_t srcStride,
                                 const uint8_t* srcAlpha, int32_t srcAlphaStride, const uint8_t* mask,
                                 int32_t maskStride, uint8_t* dst, int32_t dstStride, uint8_t* dstAlpha,
                                 int32_t dstAlphaStride, const qzrRect_t* r, uint32_t opacity, int32_t) noexcept {
  const uint32_t op = opacity & 0xFF;
  if (op == 0 || (C.uniform && *srcAlpha == 0)) return;
  if (r->left >= r->right || r->top >= r->bottom) return;
  const uint32_t uniformSa = C.uniform ? *srcAlpha : 0;
  const uint32_t width = uint32_t(r->right - r->left), height = uint32_t(r->bottom - r->top);
  const uint32_t bit = uint32_t(r->left & 31), b7 = bit & 7;
  const uint32_t head = b7 ? 8 - b7 : 0;
  const uint32_t tail = width > head ? head + ((width - head) & ~7u) : head;
  uint8_t* drow = at(dst, dstStride, r->left, r->top, 3);
  uint8_t* arow = C.dstAlpha ? at(dstAlpha, dstAlphaStride, r->left, r->top, 1) : nullptr;
  const uint8_t* mrow = C.mask ? mask + bit : nullptr;  // the mask window starts at column left & ~31
  for (uint32_t j = 0; j < height; ++j, stencil += stencilStride) {
    auto px = [&](int32_t k) {
      pixel<Rgb24, C, true>(src + 3 * k, C.uniform ? uniformSa : uint32_t(srcAlpha[k]), C.mask ? mrow[k] : 0u, op,
                            drow + 3 * k, C.dstAlpha ? arow + k : nullptr);
    };
    walkRow(stencil, bit, head < width ? head : width, px);
    const uint8_t* row = stencil + ((bit + head) >> 3);
    for (uint32_t k = head; k < tail; k += 8) {
      const uint32_t v = *row++;
      if (v)
        imageStencilEight<C>(v, src + 3 * k, C.uniform ? nullptr : srcAlpha + k, uniformSa,
                             C.mask ? mrow + k : nullptr, op, drow + 3 * k, C.dstAlpha ? arow + k : nullptr);
    }
    if (tail < width) walkRow(stencil, bit + tail, width - tail, [&](int32_t k) { px(k + int32_t(tail)); });
    src += srcStride;
    if (!C.uniform) srcAlpha += srcAlphaStride;
    if (C.mask) mrow += maskStride;
    drow += dstStride;
    if (C.dstAlpha) arow += dstAlphaStride;
  }
}

template <Desc C>
constexpr cmpImageStencil24Fn imageStencilBody() {
  if constexpr (C.form == Triple) return nullptr;
  else return &imageStencil24Sse2<C>;
}
template <std::size_t... I>
constexpr std::array<cmpImageStencil24Fn, sizeof...(I)> imageStencil24Sse2Table(std::index_sequence<I...>) {
  return {imageStencilBody<imageStencilCase(I)>()...};
}

#undef CMP_SSE2

#else

template <std::size_t... I>
constexpr std::array<cmpImageRect24Fn, sizeof...(I)> imageRect24Sse2Table(std::index_sequence<I...>) {
  return {(I, nullptr)...};
}
template <std::size_t... I>
constexpr std::array<cmpSolidStencil24Fn, sizeof...(I)> solidStencil24Sse2Table(std::index_sequence<I...>) {
  return {(I, nullptr)...};
}
template <std::size_t... I>
constexpr std::array<cmpImageStencil24Fn, sizeof...(I)> imageStencil24Sse2Table(std::index_sequence<I...>) {
  return {(I, nullptr)...};
}

#endif

}  // namespace

constexpr std::array<cmpImageRect24Fn, 32> cmpImageRect24BodiesSse2 =
    imageRect24Sse2Table(std::make_index_sequence<32>{});
constexpr std::array<cmpSolidStencil24Fn, 16> cmpSolidStencil24BodiesSse2 =
    solidStencil24Sse2Table(std::make_index_sequence<16>{});

constexpr std::array<cmpImageStencil24Fn, 32> cmpImageStencil24BodiesSse2 =
    imageStencil24Sse2Table(std::make_index_sequence<32>{});

bool cmpUseSse2() noexcept { return (cnvCpuCaps() & VYX_CPUCAPS_SSE2) != 0; }
