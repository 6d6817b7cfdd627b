// scRGB images with their alpha through a 1-bit stencil aligned with the destination's 32-pixel words: one
// loop for each value of the five-flag index, except that the uniform-alpha cases with a mask serve both
// opacities (18 runs 16's loop, 19 17's, 22 20's, 23 21's).
#include <utility>

#include "raster/composite/composite_case.h"
#include "raster/composite/composite_kernels.h"

using namespace cmpCase;

namespace {

// An alpha-plane case skips a pixel whose source alpha is 0 and, with a mask, one whose mask sample is 0;
// opacity 0 and a uniform alpha of 0 end the call. Premultiplied cases skip on a zero weight a, straight
// ones on a zero effective alpha as. The full-opacity premultiplied cases without a mask add the source
// sample itself.
constexpr Desc stencil48(uint8_t form, bool straight, uint8_t skip, bool mask, bool dstAlpha, bool uniform,
                         bool exact = false) {
  return {.form = form,
          .straight = straight,
          .skip = uint8_t(skip | (uniform ? 0 : SkipSa) | (mask ? SkipMask : 0)),
          .whole = uint8_t(WholeOp | (uniform ? WholeSa : 0)),
          .mask = mask,
          .dstAlpha = dstAlpha,
          .uniform = uniform,
          .exact = exact};
}
constexpr bool P = false, N = true;
constexpr uint8_t kNone = 0;
constexpr Desc kImageStencil48[32] = {
    stencil48(MaskOp, P, SkipA, true, true, false),    stencil48(MaskOp, N, SkipAs, true, true, false),   // 0, 1
    stencil48(Mask, P, kNone, true, true, false),      stencil48(Mask, N, SkipAs, true, true, false),     // 2, 3
    stencil48(MaskOp, P, SkipA, true, false, false),   stencil48(MaskOp, N, SkipAs, true, false, false),  // 4, 5
    stencil48(Mask, P, kNone, true, false, false),     stencil48(Mask, N, SkipAs, true, false, false),    // 6, 7
    stencil48(Op, P, kNone, false, true, false),       stencil48(Op, N, SkipAs, false, true, false),      // 8, 9
    stencil48(Sa, P, kNone, false, true, false, true), stencil48(Sa, N, kNone, false, true, false),       // 10, 11
    stencil48(Op, P, kNone, false, false, false),      stencil48(Op, N, SkipAs, false, false, false),     // 12, 13
    stencil48(Sa, P, kNone, false, false, false, true), stencil48(Sa, N, kNone, false, false, false),     // 14, 15
    stencil48(MaskOp, P, SkipA, true, true, true),     stencil48(MaskOp, N, SkipAs, true, true, true),    // 16, 17
    stencil48(MaskOp, P, SkipA, true, true, true),     stencil48(MaskOp, N, SkipAs, true, true, true),    // 18, 19
    stencil48(MaskOp, P, SkipA, true, false, true),    stencil48(MaskOp, N, SkipAs, true, false, true),   // 20, 21
    stencil48(MaskOp, P, SkipA, true, false, true),    stencil48(MaskOp, N, SkipAs, true, false, true),   // 22, 23
    stencil48(Op, P, kNone, false, true, true),        stencil48(Op, N, SkipAs, false, true, true),       // 24, 25
    stencil48(Sa, P, kNone, false, true, true, true),  stencil48(Sa, N, kNone, false, true, true),        // 26, 27
    stencil48(Op, P, kNone, false, false, true),       stencil48(Op, N, SkipAs, false, false, true),      // 28, 29
    stencil48(Sa, P, kNone, false, false, true, true), stencil48(Sa, N, kNone, false, false, true),       // 30, 31
};

template <std::size_t... I>
constexpr std::array<cmpImageStencil48Fn, sizeof...(I)> imageStencil48Table(std::index_sequence<I...>) {
  return {&imageStencilAligned<Rgb48, kImageStencil48[I]>...};
}

}  // namespace

constexpr std::array<cmpImageStencil48Fn, 32> cmpImageStencil48Bodies =
    imageStencil48Table(std::make_index_sequence<32>{});

void cmpImageStencil48(const uint8_t* stencil, int32_t stencilStride, const uint16_t* src, int32_t srcStride,
                       const uint16_t* srcAlpha, int32_t srcAlphaStride, const uint16_t* mask, int32_t maskStride,
                       uint16_t* dst, int32_t dstStride, uint16_t* dstAlpha, int32_t dstAlphaStride,
                       const qzrRect_t* rect, uint32_t opacity, int32_t premultiplied) noexcept {
  const uint32_t index = cmpFlagIndex(premultiplied != 0, opacity, 65535, dstAlpha != nullptr, mask != nullptr,
                                      srcAlphaStride == 0);
  cmpImageStencil48Bodies[index](stencil, stencilStride, src, srcStride, srcAlpha, srcAlphaStride, mask, maskStride,
                                 dst, dstStride, dstAlpha, dstAlphaStride, rect, opacity, premultiplied);
}
