// scRGB images with their alpha through a 1-bit stencil at an offset: sixteen bodies by the five-flag
// index, full opacity not specialised.
#include <utility>

#include "raster/composite/composite_case.h"
#include "raster/composite/composite_kernels.h"

using namespace cmpCase;

namespace {

// Body (index & 1) | ((index >> 2) << 1). Premultiplied bodies skip on a zero source alpha (plane), mask or
// weight a, never on as alone; straight ones skip on a zero as. The straight uniform bodies with a mask
// combine opacity and alpha first (once a call), the others opacity and mask.
constexpr Desc kImageStencilOfs48[16] = {
    {.form = MaskOp, .skip = SkipSa | SkipMask | SkipA, .mask = true, .dstAlpha = true},                 // 0, 2
    {.form = MaskOp, .straight = true, .skip = SkipAs, .mask = true, .dstAlpha = true},                  // 1, 3
    {.form = MaskOp, .skip = SkipSa | SkipMask | SkipA, .mask = true},                                   // 4, 6
    {.form = MaskOp, .straight = true, .skip = SkipAs, .mask = true},                                    // 5, 7
    {.form = Op, .skip = SkipSa | SkipA, .dstAlpha = true},                                              // 8, 10
    {.form = Op, .straight = true, .skip = SkipAs, .dstAlpha = true},                                    // 9, 11
    {.form = Op, .skip = SkipSa | SkipA},                                                                // 12, 14
    {.form = Op, .straight = true, .skip = SkipAs},                                                      // 13, 15
    {.form = MaskOp, .skip = SkipMask | SkipA, .whole = WholeSa, .mask = true, .dstAlpha = true, .uniform = true},  // 16, 18
    {.form = SaOpMask, .straight = true, .skip = SkipAs, .whole = WholeU, .mask = true, .dstAlpha = true,
     .uniform = true},                                                                                   // 17, 19
    {.form = MaskOp, .skip = SkipMask | SkipA, .whole = WholeSa, .mask = true, .uniform = true},         // 20, 22
    {.form = SaOpMask, .straight = true, .skip = SkipAs, .whole = WholeU, .mask = true, .uniform = true},  // 21, 23
    {.form = Op, .whole = WholeU, .dstAlpha = true, .uniform = true},                                    // 24, 26
    {.form = Op, .straight = true, .whole = WholeU, .dstAlpha = true, .uniform = true},                  // 25, 27
    {.form = Op, .skip = SkipA, .whole = WholeSa, .uniform = true},                                      // 28, 30
    {.form = Op, .straight = true, .whole = WholeU, .uniform = true},                                    // 29, 31
};

template <std::size_t... I>
constexpr std::array<cmpImageStencilOfs48Fn, sizeof...(I)> imageStencilOfs48Table(std::index_sequence<I...>) {
  return {&imageStencilOffset<Rgb48, kImageStencilOfs48[I]>...};
}

}  // namespace

// Sixteen entries cover the 32 flag values because each one serves a pair that differs in the
// full-opacity bit. Giving full opacity loops of its own would mean changing this size, the
// descriptors and the index folding in the kernel together.
constexpr std::array<cmpImageStencilOfs48Fn, 16> cmpImageStencilOfs48Bodies =
    imageStencilOfs48Table(std::make_index_sequence<16>{});

// Null pointers and a zero stride carry the case: no dstAlpha, no mask, or one alpha for the whole
// call. The origin places the rectangle's top-left pixel in the stencil, while rect itself is in
// destination coordinates.
void cmpImageStencilOfs48(const uint8_t* stencil, int32_t stencilStride, const uint16_t* src, int32_t srcStride,
                          const uint16_t* srcAlpha, int32_t srcAlphaStride, const uint16_t* mask, int32_t maskStride,
                          uint16_t* dst, int32_t dstStride, uint16_t* dstAlpha, int32_t dstAlphaStride,
                          const qzrPoint_t* origin, const qzrRect_t* rect, uint32_t opacity,
                          int32_t premultiplied) noexcept {
  // Full opacity is 65535 at this depth, so an opacity of 255 is a faint one here and has to be
  // widened by the caller if it comes from 8-bit data.
  const uint32_t index = cmpFlagIndex(premultiplied != 0, opacity, 65535, dstAlpha != nullptr, mask != nullptr,
                                      srcAlphaStride == 0);
  // Premultiplied colour with a uniform alpha, no mask and no destination alpha has index 4 + 8 +
  // 16 = 28, or 30 at full opacity; both fold to 7 << 1 = 14, the entry that skips on a zero
  // weight. Straight colour with a mask, a destination alpha and a uniform alpha has 17 or 19,
  // folding to 1 | (4 << 1) = 9, the SaOpMask entry.
  cmpImageStencilOfs48Bodies[(index & 1) | ((index >> 2) << 1)](stencil, stencilStride, src, srcStride, srcAlpha,
                                                                srcAlphaStride, mask, maskStride, dst, dstStride,
                                                                dstAlpha, dstAlphaStride, origin, rect, opacity,
                                                                premultiplied);
}
