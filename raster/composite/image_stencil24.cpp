// RGB images with their alpha through a 1-bit stencil aligned with the destination's 32-pixel words: one
// loop for each value of the five-flag index, except that the uniform-alpha cases with a mask serve both
// opacities (18 runs 16's loop, 19 17's, 22 20's, 23 21's).
#include <utility>

#include "raster/composite/composite_case.h"
#include "raster/composite/composite_kernels.h"

using namespace cmpCase;

namespace {

// Every case skips a pixel whose source alpha is 0 (a uniform 0 ends the call) and, with a mask, one
// whose mask sample is 0; opacity 0 ends the call.
constexpr Desc stencil24(uint8_t form, bool straight, bool mask, bool dstAlpha, bool uniform) {
  return {.form = form,
          .straight = straight,
          .skip = uint8_t(SkipSa | (mask ? SkipMask : 0)),
          .whole = uint8_t(WholeOp | (uniform ? WholeSa : 0)),
          .mask = mask,
          .dstAlpha = dstAlpha,
          .uniform = uniform};
}
constexpr bool P = false, N = true;
constexpr Desc kImageStencil24[32] = {
    stencil24(MaskOp, P, true, true, false),   stencil24(Triple, N, true, true, false),    // 0, 1
    stencil24(Mask, P, true, true, false),     stencil24(Mask, N, true, true, false),      // 2, 3
    stencil24(MaskOp, P, true, false, false),  stencil24(Triple, N, true, false, false),   // 4, 5
    stencil24(Mask, P, true, false, false),    stencil24(Mask, N, true, false, false),     // 6, 7
    stencil24(Op, P, false, true, false),      stencil24(Op, N, false, true, false),       // 8, 9
    stencil24(Sa, P, false, true, false),      stencil24(Sa, N, false, true, false),       // 10, 11
    stencil24(Op, P, false, false, false),     stencil24(Op, N, false, false, false),      // 12, 13
    stencil24(Sa, P, false, false, false),     stencil24(Sa, N, false, false, false),      // 14, 15
    stencil24(MaskOp, P, true, true, true),    stencil24(Triple, N, true, true, true),     // 16, 17
    stencil24(MaskOp, P, true, true, true),    stencil24(Triple, N, true, true, true),     // 18, 19: 16's, 17's
    stencil24(MaskOp, P, true, false, true),   stencil24(Triple, N, true, false, true),    // 20, 21
    stencil24(MaskOp, P, true, false, true),   stencil24(Triple, N, true, false, true),    // 22, 23: 20's, 21's
    stencil24(Op, P, false, true, true),       stencil24(Op, N, false, true, true),        // 24, 25
    stencil24(Sa, P, false, true, true),       stencil24(Sa, N, false, true, true),        // 26, 27
    stencil24(Op, P, false, false, true),      stencil24(Op, N, false, false, true),       // 28, 29
    stencil24(Sa, P, false, false, true),      stencil24(Sa, N, false, false, true),       // 30, 31
};

template <std::size_t... I>
constexpr std::array<cmpImageStencil24Fn, sizeof...(I)> imageStencil24Table(std::index_sequence<I...>) {
  return {&imageStencilAligned<Rgb24, kImageStencil24[I]>...};
}

}  // namespace

constexpr std::array<cmpImageStencil24Fn, 32> cmpImageStencil24Bodies =
    imageStencil24Table(std::make_index_sequence<32>{});

void cmpImageStencil24(const uint8_t* stencil, int32_t stencilStride, const uint8_t* src, int32_t srcStride,
                       const uint8_t* srcAlpha, int32_t srcAlphaStride, const uint8_t* mask, int32_t maskStride,
                       uint8_t* dst, int32_t dstStride, uint8_t* dstAlpha, int32_t dstAlphaStride,
                       const qzrRect_t* rect, uint32_t opacity, int32_t premultiplied) noexcept {
  const uint32_t index = cmpFlagIndex(premultiplied != 0, opacity, 255, dstAlpha != nullptr, mask != nullptr,
                                      srcAlphaStride == 0);
  const cmpImageStencil24Fn simd = cmpUseSse2() ? cmpImageStencil24BodiesSse2[index] : nullptr;
  (simd ? simd : cmpImageStencil24Bodies[index])(stencil, stencilStride, src, srcStride, srcAlpha, srcAlphaStride, mask, maskStride,
                                 dst, dstStride, dstAlpha, dstAlphaStride, rect, opacity, premultiplied);
}
