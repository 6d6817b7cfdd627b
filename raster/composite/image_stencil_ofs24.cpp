// RGB images with their alpha through a 1-bit stencil at an offset: sixteen bodies by the five-flag index,
// full opacity not specialised.
#include <utility>

#include "raster/composite/composite_case.h"
#include "raster/composite/composite_kernels.h"

using namespace cmpCase;

namespace {

// Body (index & 1) | ((index >> 2) << 1). Plane bodies skip on a zero source alpha and, with a mask, a
// zero mask; uniform bodies test their alpha once per call and skip only on a zero mask.
constexpr Desc kImageStencilOfs24[16] = {
    {.form = MaskOp, .skip = SkipSa | SkipMask, .mask = true, .dstAlpha = true},                        // 0, 2
    {.form = Triple, .straight = true, .skip = SkipSa | SkipMask, .mask = true, .dstAlpha = true},      // 1, 3
    {.form = MaskOp, .skip = SkipSa | SkipMask, .mask = true},                                          // 4, 6
    {.form = Triple, .straight = true, .skip = SkipSa | SkipMask, .mask = true},                        // 5, 7
    {.form = Op, .skip = SkipSa, .dstAlpha = true},                                                     // 8, 10
    {.form = Op, .straight = true, .skip = SkipSa, .dstAlpha = true},                                   // 9, 11
    {.form = Op, .skip = SkipSa},                                                                       // 12, 14
    {.form = Op, .straight = true, .skip = SkipSa},                                                     // 13, 15
    {.form = MaskOp, .skip = SkipMask, .whole = WholeSa, .mask = true, .dstAlpha = true, .uniform = true},  // 16, 18
    {.form = SaOpMask, .straight = true, .skip = SkipMask, .whole = WholeU, .mask = true, .dstAlpha = true,
     .uniform = true},                                                                                  // 17, 19
    {.form = MaskOp, .skip = SkipMask, .whole = WholeSa, .mask = true, .uniform = true},                // 20, 22
    {.form = SaOpMask, .straight = true, .skip = SkipMask, .whole = WholeU, .mask = true, .uniform = true},  // 21, 23
    {.form = Op, .whole = WholeU, .dstAlpha = true, .uniform = true},                                   // 24, 26
    {.form = Op, .straight = true, .whole = WholeU, .dstAlpha = true, .uniform = true},                 // 25, 27
    {.form = Op, .whole = WholeSa, .uniform = true},                                                    // 28, 30
    {.form = Op, .straight = true, .whole = WholeU, .uniform = true},                                   // 29, 31
};

template <std::size_t... I>
constexpr std::array<cmpImageStencilOfs24Fn, sizeof...(I)> imageStencilOfs24Table(std::index_sequence<I...>) {
  return {&imageStencilOffset<Rgb24, kImageStencilOfs24[I]>...};
}

}  // namespace

// The length here, the sequence and the descriptor table have to agree: a sequence of another
// length gives an array of another type, and an index past the descriptors is not a constant
// expression, so either mistake stops the build.
constexpr std::array<cmpImageStencilOfs24Fn, 16> cmpImageStencilOfs24Bodies =
    imageStencilOfs24Table(std::make_index_sequence<16>{});

void cmpImageStencilOfs24(const uint8_t* stencil, int32_t stencilStride, const uint8_t* src, int32_t srcStride,
                          const uint8_t* srcAlpha, int32_t srcAlphaStride, const uint8_t* mask, int32_t maskStride,
                          uint8_t* dst, int32_t dstStride, uint8_t* dstAlpha, int32_t dstAlphaStride,
                          const qzrPoint_t* origin, const qzrRect_t* rect, uint32_t opacity,
                          int32_t premultiplied) noexcept {
  // Going by the table, the bits are 1 straight, 2 full opacity, 4 no destination alpha, 8 no mask
  // and 16 uniform alpha. A source alpha stride of 0 is what marks the alpha as uniform, so a
  // plane of a single row still needs a nonzero stride.
  const uint32_t index = cmpFlagIndex(premultiplied != 0, opacity, 255, dstAlpha != nullptr, mask != nullptr,
                                      srcAlphaStride == 0);
  // Drops bit 1, full opacity, and closes the gap. Straight colour at opacity 255 with a
  // destination alpha, an alpha plane and no mask has index 1 + 2 + 8 = 11, which gives 1 | (2 <<
  // 1) = 5, the entry marked 9, 11. The highest index, 31, gives 15, so the result stays inside
  // the array. The body still receives the opacity and applies 255 like any other value.
  cmpImageStencilOfs24Bodies[(index & 1) | ((index >> 2) << 1)](stencil, stencilStride, src, srcStride, srcAlpha,
                                                                srcAlphaStride, mask, maskStride, dst, dstStride,
                                                                dstAlpha, dstAlphaStride, origin, rect, opacity,
                                                                premultiplied);
}
