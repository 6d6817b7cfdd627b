// RGB images with their alpha over a whole rectangle: 32 cases by the five-flag index.
#include <utility>

#include "raster/composite/composite_case.h"
#include "raster/composite/composite_kernels.h"

using namespace cmpCase;

namespace {

// Case table: P/N premultiplied or straight, A/U alpha plane or uniform, M mask, D destination alpha,
// F full opacity. Groups of four are passed over on all-zero source alpha (plane) or mask; the tail's
// pixels are tested one by one on the same inputs.
constexpr Desc rect24(uint8_t form, bool straight, bool mask, bool dstAlpha, bool uniform, bool invTriple = false) {
  return {.form = form,
          .straight = straight,
          .invTriple = invTriple,
          .skip = uint8_t((uniform ? 0 : SkipSa) | (mask ? SkipMask : 0)),
          .mask = mask,
          .dstAlpha = dstAlpha,
          .uniform = uniform,
          .groups = true};
}
constexpr bool P = false, N = true;
constexpr Desc kImageRect24[32] = {
    rect24(MaskOp, P, true, true, false),         // 0  P A M D
    rect24(Triple, N, true, true, false),         // 1  N A M D
    rect24(Mask, P, true, true, false),           // 2  P A M D F
    rect24(Mask, N, true, true, false),           // 3  N A M D F
    rect24(MaskOp, P, true, false, false),        // 4
    rect24(Triple, N, true, false, false),        // 5
    rect24(Mask, P, true, false, false),          // 6
    rect24(Mask, N, true, false, false),          // 7  (cmpImageRect24Case7)
    rect24(Op, P, false, true, false),            // 8  P A - D
    rect24(Op, N, false, true, false),            // 9
    rect24(Sa, P, false, true, false),            // 10 P A - D F
    rect24(Sa, N, false, true, false),            // 11
    rect24(Op, P, false, false, false),           // 12
    rect24(Op, N, false, false, false),           // 13
    rect24(Sa, P, false, false, false),           // 14
    rect24(Sa, N, false, false, false),           // 15
    rect24(MaskOp, P, true, true, true, true),    // 16 P U M D: share from the three-factor product
    rect24(SaOpMask, N, true, true, true),        // 17 N U M D
    rect24(Mask, P, true, true, true),            // 18 P U M D F
    rect24(SaOpMask, N, true, true, true),        // 19 = 17's loop
    rect24(SaOpMask, P, true, false, true),       // 20 P U M -: colour by mul(m, op), alpha by mul(m, mul(sa, op))
    rect24(SaOpMask, N, true, false, true),       // 21
    rect24(SaOpMask, P, true, false, true),       // 22 = 20's loop
    rect24(Mask, N, true, false, true),           // 23 N U M - F
    rect24(Op, P, false, true, true),             // 24 P U - D
    rect24(Op, N, false, true, true),             // 25
    rect24(Sa, P, false, true, true),             // 26 P U - D F
    rect24(Op, N, false, true, true),             // 27 = 25's loop
    rect24(Op, P, false, false, true),            // 28
    rect24(Op, N, false, false, true),            // 29
    rect24(Op, P, false, false, true),            // 30 = 28's loop
    rect24(Sa, N, false, false, true),            // 31
};

void imageRect24Index7(const uint8_t* src, int32_t srcStride, const uint8_t* srcAlpha, int32_t srcAlphaStride,
                       const uint8_t* mask, int32_t maskStride, uint8_t* dst, int32_t dstStride, uint8_t*, int32_t,
                       const qzrRect_t* r, uint32_t, int32_t) noexcept {
  if (r->left >= r->right || r->top >= r->bottom) return;
  cmpImageRect24Case7(at(dst, dstStride, r->left, r->top, 3), src, srcStride, srcAlpha, srcAlphaStride, mask,
                      maskStride, dstStride, uint32_t(r->right - r->left), uint32_t(r->bottom - r->top));
}

template <std::size_t... I>
constexpr std::array<cmpImageRect24Fn, sizeof...(I)> imageRect24Table(std::index_sequence<I...>) {
  return {(I == 7 ? &imageRect24Index7 : &imageRect<Rgb24, kImageRect24[I]>)...};
}

}  // namespace

constexpr std::array<cmpImageRect24Fn, 32> cmpImageRect24Bodies = imageRect24Table(std::make_index_sequence<32>{});

void cmpImageRect24(const uint8_t* src, int32_t srcStride, const uint8_t* srcAlpha, int32_t srcAlphaStride,
                    const uint8_t* mask, int32_t maskStride, uint8_t* dst, int32_t dstStride, uint8_t* dstAlpha,
                    int32_t dstAlphaStride, const qzrRect_t* rect, uint32_t opacity, int32_t premultiplied) noexcept {
  const uint32_t index = cmpFlagIndex(premultiplied != 0, opacity, 255, dstAlpha != nullptr, mask != nullptr,
                                      srcAlphaStride == 0);
  const cmpImageRect24Fn simd = cmpUseSse2() ? cmpImageRect24BodiesSse2[index] : nullptr;
  (simd ? simd : cmpImageRect24Bodies[index])(src, srcStride, srcAlpha, srcAlphaStride, mask, maskStride, dst, dstStride, dstAlpha,
                              dstAlphaStride, rect, opacity, premultiplied);
}

void cmpImageRect24Case7(uint8_t* dst, const uint8_t* src, int32_t srcStride, const uint8_t* srcAlpha,
                         int32_t srcAlphaStride, const uint8_t* mask, int32_t maskStride, int32_t dstStride,
                         uint32_t width, uint32_t height) noexcept {
  Windows<Rgb24> w{};
  w.src = src;
  w.srcStride = srcStride;
  w.srcAlpha = srcAlpha;
  w.srcAlphaStride = srcAlphaStride;
  w.mask = mask;
  w.maskStride = maskStride;
  w.dst = dst;
  w.dstStride = dstStride;
  w.width = width;
  w.height = height;
  w.op = 255;
  rectRows<Rgb24, kImageRect24[7], false>(w);
}
