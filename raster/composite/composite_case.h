// Shared templates of the compositing kernels: a case description (how the effective alpha is formed,
// which colour term, which skips), the sample traits of each depth, the per-pixel source-over step and
// the rectangle and stencil walks. Every kernel body is an instance of these over its own case table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "raster/composite/composite_math.h"
#include "raster/rect.h"

namespace cmpCase {

// How the effective opacity a and the effective source alpha as are formed from the opacity op, the mask
// sample m and the source alpha sa (the order of the products is part of the result).
enum Form : uint8_t {
  Op,        // a = op;                as = mul(sa, op)
  Mask,      // a = m;                 as = mul(sa, m)
  MaskOp,    // a = mul(m, op);        as = mul(sa, a)
  Triple,    // a = as = mul65025(sa, m, op)            (8-bit channels only)
  SaOpMask,  // a = mul(m, op);        as = mul(mul(sa, op), m)
  Sa,        // a = full;              as = sa
};
// Per-pixel skips: the pixel keeps its colour and alpha when the tested value is 0.
enum : uint8_t { SkipMask = 1, SkipSa = 2, SkipA = 4, SkipAs = 8 };
// Whole-call tests: the body returns before its first row when the value is 0.
enum : uint8_t { WholeOp = 1, WholeSa = 2, WholeU = 4 /* mul(op, sa) */ };

struct Desc {
  uint8_t form = Op;
  bool straight = false;   // colour term mul(s, as); premultiplied sources use mul(s, a)
  bool invTriple = false;  // destination share full - mul65025(sa, op, m) instead of full - as
  uint8_t skip = 0;
  uint8_t whole = 0;
  bool mask = false;
  bool dstAlpha = false;
  bool uniform = false;    // one source alpha value for the call
  bool groups = false;     // rectangle walk in groups of four tested at once; per-pixel skips in the tail only
  bool groupTests = false; // the pixels of a group that is not passed over still take the per-pixel skips
  bool exact = false;      // the source colour term is the sample itself, not a product with full weight
};

// Sample traits of the colour depths. Colour terms are signed so that sums can be clamped.
struct Rgb24 {
  using S = uint8_t;
  static constexpr uint32_t kFull = 255;
  static constexpr int32_t kBias = 0;
  static uint32_t mul(uint32_t x, uint32_t y) { return mul255(x, y); }
  static int32_t colourMul(int32_t c, uint32_t w) { return int32_t(mul255(uint32_t(c), w)); }
  static S clamp(int32_t v) { return v > 255 ? S(255) : S(v); }
};
struct Rgb48 {
  using S = uint16_t;
  static constexpr uint32_t kFull = 65535;
  static constexpr int32_t kBias = 4096;
  static uint32_t mul(uint32_t x, uint32_t y) { return mul65535(x, y); }
  static int32_t colourMul(int32_t c, uint32_t w) { return mul65535s(c, w); }
  static S clamp(int32_t v) { return v < 0 ? S(0) : v > 65535 ? S(65535) : S(v); }
};
struct Mono8 {
  using S = uint8_t;
  static constexpr uint32_t kFull = 255;
  static uint32_t mul(uint32_t x, uint32_t y) { return mul255(x, y); }
};
struct Mono16 {
  using S = uint16_t;
  static constexpr uint32_t kFull = 65535;
  static uint32_t mul(uint32_t x, uint32_t y) { return mul65535(x, y); }
};

template <class P>
inline P* step(P* p, int32_t bytes) {
  using B = std::conditional_t<std::is_const_v<P>, const uint8_t, uint8_t>;
  return reinterpret_cast<P*>(reinterpret_cast<B*>(p) + bytes);
}

// One pixel of a colour case: s the three source channels, sa, m the source alpha and mask samples (0
// where absent), d and dA the destination pixel and alpha (dA null without a destination alpha plane).
// Test = false leaves out the per-pixel skips (the group walk's main part).
template <class T, Desc C, bool Test>
inline void pixel(const typename T::S* s, uint32_t sa, uint32_t m, uint32_t op, typename T::S* d,
                  typename T::S* dA) {
  if constexpr (Test) {
    if ((C.skip & SkipMask) && m == 0) return;
    if ((C.skip & SkipSa) && sa == 0) return;
  }
  uint32_t a, as;
  if constexpr (C.form == Op) {
    a = op;
    as = T::mul(sa, op);
  } else if constexpr (C.form == Mask) {
    a = m;
    as = T::mul(sa, m);
  } else if constexpr (C.form == MaskOp) {
    a = T::mul(m, op);
    as = T::mul(sa, a);
  } else if constexpr (C.form == Triple) {
    a = as = mul65025(sa, m, op);
  } else if constexpr (C.form == SaOpMask) {
    a = T::mul(m, op);
    as = T::mul(T::mul(sa, op), m);
  } else {
    a = T::kFull;
    as = sa;
  }
  if constexpr (Test) {
    if ((C.skip & SkipA) && a == 0) return;
    if ((C.skip & SkipAs) && as == 0) return;
  }
  const uint32_t w = C.straight ? as : a;
  // A full-weight product would lift samples below the bias by one; the exact bodies add them unchanged.
  auto srcTerm = [&](int32_t s) { return C.exact ? s : T::colourMul(s, w); };
  uint32_t inv;
  if constexpr (C.invTriple) inv = T::kFull - mul65025(sa, op, m);
  else inv = T::kFull - as;
  // Every sample is loaded before anything is stored: byte planes may alias as far as the compiler knows.
  const int32_t s0 = int32_t(s[0]) - T::kBias, s1 = int32_t(s[1]) - T::kBias, s2 = int32_t(s[2]) - T::kBias;
  if constexpr (C.dstAlpha) {
    const uint32_t da = *dA;
    if (da == 0) {
      // The colour under a zero alpha is not read: the pixel takes the source term alone.
      const typename T::S c0 = T::clamp(srcTerm(s0) + T::kBias), c1 = T::clamp(srcTerm(s1) + T::kBias),
                          c2 = T::clamp(srcTerm(s2) + T::kBias);
      d[0] = c0, d[1] = c1, d[2] = c2;
      *dA = typename T::S(as);
      return;
    }
    const uint32_t na = as + T::mul(inv, da);
    const int32_t d0 = int32_t(d[0]) - T::kBias, d1 = int32_t(d[1]) - T::kBias, d2 = int32_t(d[2]) - T::kBias;
    *dA = typename T::S(na > T::kFull ? T::kFull : na);
    d[0] = T::clamp(srcTerm(s0) + T::colourMul(d0, inv) + T::kBias);
    d[1] = T::clamp(srcTerm(s1) + T::colourMul(d1, inv) + T::kBias);
    d[2] = T::clamp(srcTerm(s2) + T::colourMul(d2, inv) + T::kBias);
    return;
  }
  const int32_t d0 = int32_t(d[0]) - T::kBias, d1 = int32_t(d[1]) - T::kBias, d2 = int32_t(d[2]) - T::kBias;
  d[0] = T::clamp(srcTerm(s0) + T::colourMul(d0, inv) + T::kBias);
  d[1] = T::clamp(srcTerm(s1) + T::colourMul(d1, inv) + T::kBias);
  d[2] = T::clamp(srcTerm(s2) + T::colourMul(d2, inv) + T::kBias);
}

// Calls pix(k) for every k in [0, n) whose stencil bit `bit + k` of row is set (bits counted from the most
// significant bit of row[0]). Reads only the bytes that hold those bits; zero bytes cost one test, runs of
// them one test for eight bytes.
template <class Pix>
inline void bitsOf(uint32_t v, int32_t base, Pix& pix) {
  if (!v) return;
  if (v & 0x80) pix(base);
  if (v & 0x40) pix(base + 1);
  if (v & 0x20) pix(base + 2);
  if (v & 0x10) pix(base + 3);
  if (v & 0x08) pix(base + 4);
  if (v & 0x04) pix(base + 5);
  if (v & 0x02) pix(base + 6);
  if (v & 0x01) pix(base + 7);
}

template <class Pix>
inline void walkRow(const uint8_t* row, uint32_t bit, uint32_t n, Pix&& pix) {
  if (n == 0) return;
  row += bit >> 3;
  bit &= 7;
  const uint32_t end = bit + n;
  const uint32_t last = (end - 1) >> 3;
  const uint32_t tailMask = (0xFF00u >> (((end - 1) & 7) + 1)) & 0xFFu;
  uint32_t first = row[0] & (0xFFu >> bit);
  if (last == 0) {
    bitsOf(first & tailMask, -int32_t(bit), pix);
    return;
  }
  bitsOf(first, -int32_t(bit), pix);
  for (uint32_t j = 1; j < last; ++j) {
    const uint32_t v = row[j];
    if (v) {
      bitsOf(v, int32_t(j * 8 - bit), pix);
      continue;
    }
    uint64_t eight;
    while (j + 8 < last && (std::memcpy(&eight, row + j + 1, 8), eight == 0)) j += 8;
  }
  bitsOf(row[last] & tailMask, int32_t(last * 8 - bit), pix);
}

// The windows of one colour call, positioned so that index k of row j is pixel (left + k, top + j).
template <class T>
struct Windows {
  using S = typename T::S;
  const uint8_t* stencil;  // row top of the walk; bit `bit` is pixel left
  int32_t stencilStride;
  uint32_t bit;
  const S* src;            // three channels a pixel; a solid colour steps by 0
  int32_t srcStride;
  const S* srcAlpha;       // null for a uniform alpha (the value is `sa`)
  int32_t srcAlphaStride;
  uint32_t sa;
  const S* mask;           // null without a mask
  int32_t maskStride;
  S* dst;
  int32_t dstStride;
  S* dstAlpha;             // null without a destination alpha plane
  int32_t dstAlphaStride;
  uint32_t width, height, op;
};

template <class T, Desc C>
inline bool wholeCallPaints(const Windows<T>& w) {
  if ((C.whole & WholeOp) && w.op == 0) return false;
  if ((C.whole & WholeSa) && w.sa == 0) return false;
  if ((C.whole & WholeU) && T::mul(w.op, w.sa) == 0) return false;
  return true;
}

// Colour case through a stencil.
template <class T, Desc C, bool Solid>
void stencilRows(Windows<T> w) {
  if (!wholeCallPaints<T, C>(w)) return;
  constexpr int kStep = Solid ? 0 : 3;
  for (uint32_t j = 0; j < w.height; ++j) {
    const auto* s = w.src;
    const auto* sa = w.srcAlpha;
    const auto* m = w.mask;
    auto* d = w.dst;
    auto* dA = w.dstAlpha;
    walkRow(w.stencil, w.bit, w.width, [&](int32_t k) {
      pixel<T, C, true>(s + kStep * k, C.uniform ? w.sa : uint32_t(sa[k]), C.mask ? uint32_t(m[k]) : 0u, w.op,
                        d + 3 * k, C.dstAlpha ? dA + k : nullptr);
    });
    w.stencil += w.stencilStride;
    if (!Solid) w.src = step(w.src, w.srcStride);
    if (!C.uniform) w.srcAlpha = step(w.srcAlpha, w.srcAlphaStride);
    if (C.mask) w.mask = step(w.mask, w.maskStride);
    w.dst = step(w.dst, w.dstStride);
    if (C.dstAlpha) w.dstAlpha = step(w.dstAlpha, w.dstAlphaStride);
  }
}

// Colour case over a rectangle (the stencil fields are unused).
template <class T, Desc C, bool Solid>
void rectRows(Windows<T> w) {
  if (!wholeCallPaints<T, C>(w)) return;
  constexpr int kStep = Solid ? 0 : 3;
  for (uint32_t j = 0; j < w.height; ++j) {
    const auto* s = w.src;
    const auto* sa = w.srcAlpha;
    const auto* m = w.mask;
    auto* d = w.dst;
    auto* dA = w.dstAlpha;
    auto px = [&]<bool Test>(uint32_t k) {
      pixel<T, C, Test>(s + kStep * k, C.uniform ? w.sa : uint32_t(sa[k]), C.mask ? uint32_t(m[k]) : 0u, w.op,
                        d + 3 * k, C.dstAlpha ? dA + k : nullptr);
    };
    uint32_t k = 0;
    if constexpr (C.groups) {
      // Two groups of four a step: a group whose four source alpha (or mask) samples are all 0 is passed
      // over; the pixels of any other group are blended without per-pixel tests.
      for (; k < (w.width & ~7u); k += 4) {
        if (!C.uniform && (sa[k] | sa[k + 1] | sa[k + 2] | sa[k + 3]) == 0) continue;
        if (C.mask && (m[k] | m[k + 1] | m[k + 2] | m[k + 3]) == 0) continue;
        px.template operator()<C.groupTests>(k);
        px.template operator()<C.groupTests>(k + 1);
        px.template operator()<C.groupTests>(k + 2);
        px.template operator()<C.groupTests>(k + 3);
      }
    }
    for (; k < w.width; ++k) px.template operator()<true>(k);
    if (!Solid) w.src = step(w.src, w.srcStride);
    if (!C.uniform) w.srcAlpha = step(w.srcAlpha, w.srcAlphaStride);
    if (C.mask) w.mask = step(w.mask, w.maskStride);
    w.dst = step(w.dst, w.dstStride);
    if (C.dstAlpha) w.dstAlpha = step(w.dstAlpha, w.dstAlphaStride);
  }
}

// ---- single-channel planes: the sample is its own alpha, d' = a + mul(full - a, d) ---------------------

enum MonoForm : uint8_t {
  Value,        // a = v
  ValueMask,    // a = mul(m, v)
  ImageOp,      // a = mul(s, op)
  ImageTriple,  // a = mul65025(s, m, op)   (8 bits)
  ImageOpMask,  // a = mul(mul(s, op), m)
  ImageMask,    // a = mul(s, m)           (full opacity)
};

template <class T>
struct MonoWindows {
  using S = typename T::S;
  const uint8_t* stencil;  // null: every pixel (a rectangle)
  int32_t stencilStride;
  uint32_t bit;
  const S* src;  // null for a value
  int32_t srcStride;
  const S* mask;
  int32_t maskStride;
  S* dst;
  int32_t dstStride;
  uint32_t width, height, op;
};

template <class T, MonoForm F>
inline void monoPixel(const typename T::S* s, const typename T::S* m, uint32_t op, typename T::S* d) {
  uint32_t a;
  if constexpr (F == Value) a = op;
  else if constexpr (F == ValueMask) a = T::mul(*m, op);
  else if constexpr (F == ImageOp) a = T::mul(*s, op);
  else if constexpr (F == ImageTriple) a = mul65025(*s, *m, op);
  else if constexpr (F == ImageMask) a = T::mul(*s, *m);
  else a = T::mul(T::mul(*s, op), *m);
  // a = 0 and d = 0 are the formula's own results, taken without the products.
  if (a == 0) return;
  const uint32_t v = *d;
  *d = typename T::S(v == 0 ? a : a + T::mul(T::kFull - a, v));
}

template <class T, MonoForm F>
void monoRows(MonoWindows<T> w) {
  constexpr bool kImage = F == ImageOp || F == ImageTriple || F == ImageOpMask || F == ImageMask;
  constexpr bool kMask = F == ValueMask || F == ImageTriple || F == ImageOpMask || F == ImageMask;
  for (uint32_t j = 0; j < w.height; ++j) {
    const auto* s = w.src;
    const auto* m = w.mask;
    auto* d = w.dst;
    auto px = [&](uint32_t k) {
      monoPixel<T, F>(kImage ? s + k : nullptr, kMask ? m + k : nullptr, w.op, d + k);
    };
    if (w.stencil) {
      walkRow(w.stencil, w.bit, w.width, px);
      w.stencil += w.stencilStride;
    } else {
      for (uint32_t k = 0; k < w.width; ++k) px(k);
    }
    if (kImage) w.src = step(w.src, w.srcStride);
    if (kMask) w.mask = step(w.mask, w.maskStride);
    w.dst = step(w.dst, w.dstStride);
  }
}

// Sample x of row y of a plane with `samples` samples a pixel (plane not null).
template <class P>
inline P* at(P* plane, int32_t stride, int32_t x, int32_t y, int32_t samples) {
  using B = std::conditional_t<std::is_const_v<P>, const uint8_t, uint8_t>;
  return reinterpret_cast<P*>(reinterpret_cast<B*>(plane) + std::ptrdiff_t(y) * stride) + std::ptrdiff_t(x) * samples;
}

// RGB image through an aligned stencil at either colour depth: source windows at the rectangle's top-left
// pixel; stencil and mask windows at column left & ~31 of the top row. The walk starts at bit left & 31, so
// the columns left of the rectangle are never painted and the source is never read before its window.
template <class T, Desc C>
void imageStencilAligned(const uint8_t* stencil, int32_t stencilStride, const typename T::S* src, int32_t srcStride,
                         const typename T::S* srcAlpha, int32_t srcAlphaStride, const typename T::S* mask,
                         int32_t maskStride, typename T::S* dst, int32_t dstStride, typename T::S* dstAlpha,
                         int32_t dstAlphaStride, const qzrRect_t* r, uint32_t opacity, int32_t) noexcept {
  if ((opacity & T::kFull) == 0 || (C.uniform && *srcAlpha == 0)) return;
  if (r->left >= r->right || r->top >= r->bottom) return;
  Windows<T> w{};
  w.stencil = stencil;
  w.stencilStride = stencilStride;
  w.bit = uint32_t(r->left & 31);
  w.src = src;
  w.srcStride = srcStride;
  if (C.uniform) w.sa = *srcAlpha;
  else w.srcAlpha = srcAlpha;
  w.srcAlphaStride = srcAlphaStride;
  if (C.mask) w.mask = mask + w.bit;
  w.maskStride = maskStride;
  w.dst = at(dst, dstStride, r->left, r->top, 3);
  w.dstStride = dstStride;
  if (C.dstAlpha) w.dstAlpha = at(dstAlpha, dstAlphaStride, r->left, r->top, 1);
  w.dstAlphaStride = dstAlphaStride;
  w.width = uint32_t(r->right - r->left);
  w.height = uint32_t(r->bottom - r->top);
  w.op = opacity & T::kFull;
  stencilRows<T, C, false>(w);
}

// RGB image over a whole rectangle at either colour depth: source, source alpha and mask windows at the
// rectangle's top-left pixel; a uniform source alpha is read once, as the call's value.
template <class T, Desc C>
void imageRect(const typename T::S* src, int32_t srcStride, const typename T::S* srcAlpha, int32_t srcAlphaStride,
               const typename T::S* mask, int32_t maskStride, typename T::S* dst, int32_t dstStride,
               typename T::S* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* r, uint32_t opacity,
               int32_t) noexcept {
  if (r->left >= r->right || r->top >= r->bottom) return;
  Windows<T> w{};
  w.src = src;
  w.srcStride = srcStride;
  if (C.uniform) w.sa = *srcAlpha;
  else w.srcAlpha = srcAlpha;
  w.srcAlphaStride = srcAlphaStride;
  w.mask = mask;
  w.maskStride = maskStride;
  w.dst = at(dst, dstStride, r->left, r->top, 3);
  w.dstStride = dstStride;
  if (C.dstAlpha) w.dstAlpha = at(dstAlpha, dstAlphaStride, r->left, r->top, 1);
  w.dstAlphaStride = dstAlphaStride;
  w.width = uint32_t(r->right - r->left);
  w.height = uint32_t(r->bottom - r->top);
  w.op = opacity & T::kFull;
  rectRows<T, C, false>(w);
}

// RGB image through a stencil at an offset at either colour depth: the stencil, source, source alpha and
// mask windows are in the stencil's coordinates, the rectangle's top-left pixel at *origin.
template <class T, Desc C>
void imageStencilOffset(const uint8_t* stencil, int32_t stencilStride, const typename T::S* src, int32_t srcStride,
                        const typename T::S* srcAlpha, int32_t srcAlphaStride, const typename T::S* mask,
                        int32_t maskStride, typename T::S* dst, int32_t dstStride, typename T::S* dstAlpha,
                        int32_t dstAlphaStride, const qzrPoint_t* origin, const qzrRect_t* r, uint32_t opacity,
                        int32_t) noexcept {
  if (r->left >= r->right || r->top >= r->bottom) return;
  Windows<T> w{};
  w.stencil = at(stencil, stencilStride, 0, origin->y, 1);
  w.stencilStride = stencilStride;
  w.bit = uint32_t(origin->x);
  w.src = at(src, srcStride, origin->x, origin->y, 3);
  w.srcStride = srcStride;
  if (C.uniform) w.sa = *srcAlpha;
  else w.srcAlpha = at(srcAlpha, srcAlphaStride, origin->x, origin->y, 1);
  w.srcAlphaStride = srcAlphaStride;
  if (C.mask) w.mask = at(mask, maskStride, origin->x, origin->y, 1);
  w.maskStride = maskStride;
  w.dst = at(dst, dstStride, r->left, r->top, 3);
  w.dstStride = dstStride;
  if (C.dstAlpha) w.dstAlpha = at(dstAlpha, dstAlphaStride, r->left, r->top, 1);
  w.dstAlphaStride = dstAlphaStride;
  w.width = uint32_t(r->right - r->left);
  w.height = uint32_t(r->bottom - r->top);
  w.op = opacity & T::kFull;
  stencilRows<T, C, false>(w);
}

}  // namespace cmpCase
