// scRGB images with their alpha over a whole rectangle: 32 cases by the five-flag index.
#include <utility>

#include "raster/composite/composite_case.h"
#include "raster/composite/composite_kernels.h"

using namespace cmpCase;

namespace {

// Case table: P/N premultiplied or straight, A/U alpha plane or uniform, M mask, D destination alpha,
// F full opacity. Groups of four are passed over on all-zero source alpha (plane) or mask; the pixels of
// other groups still take their case's skips, except the exact alpha-plane bodies 10 and 14, which blend
// a group's pixels untested. Pairs that differ only in F share the general body.
constexpr Desc rect48(uint8_t form, bool straight, uint8_t skip, bool mask, bool dstAlpha, bool uniform,
                      bool exact = false) {
  return {.form = form,
          .straight = straight,
          .skip = uint8_t(skip | (uniform ? 0 : SkipSa) | (mask ? SkipMask : 0)),
          .mask = mask,
          .dstAlpha = dstAlpha,
          .uniform = uniform,
          .groups = true,
          .groupTests = !exact || uniform,
          .exact = exact};
}
constexpr bool P = false, N = true;
constexpr uint8_t kNone = 0;
constexpr Desc kImageRect48[32] = {
    rect48(MaskOp, P, SkipA, true, true, false),         // 0  P A M D
    rect48(SaOpMask, N, SkipAs, true, true, false),      // 1  N A M D
    rect48(Mask, P, kNone, true, true, false),           // 2  P A M D F
    rect48(Mask, N, SkipAs, true, true, false),          // 3
    rect48(MaskOp, P, SkipA, true, false, false),        // 4
    rect48(SaOpMask, N, SkipAs, true, false, false),     // 5
    rect48(Mask, P, kNone, true, false, false),          // 6
    rect48(Mask, N, SkipAs, true, false, false),         // 7
    rect48(Op, P, SkipA, false, true, false),            // 8  P A - D
    rect48(Op, N, SkipAs, false, true, false),           // 9
    rect48(Sa, P, kNone, false, true, false, true),      // 10 P A - D F: the source sample itself
    rect48(Sa, N, kNone, false, true, false),            // 11
    rect48(Op, P, SkipA, false, false, false),           // 12
    rect48(Op, N, SkipAs, false, false, false),          // 13
    rect48(Sa, P, kNone, false, false, false, true),     // 14
    rect48(Sa, N, kNone, false, false, false),           // 15
    rect48(MaskOp, P, SkipA | SkipSa, true, true, true),      // 16 P U M D
    rect48(SaOpMask, N, SkipAs, true, true, true),            // 17 N U M D
    rect48(Mask, P, SkipSa, true, true, true),                // 18 P U M D F
    rect48(SaOpMask, N, SkipAs, true, true, true),            // 19 = 17
    rect48(MaskOp, P, SkipA | SkipSa, true, false, true),     // 20 P U M -
    rect48(SaOpMask, N, SkipAs, true, false, true),           // 21
    rect48(MaskOp, P, SkipA | SkipSa, true, false, true),     // 22 = 20
    rect48(Mask, N, SkipAs, true, false, true),               // 23 N U M - F
    rect48(Op, P, SkipA | SkipSa, false, true, true),         // 24 P U - D
    rect48(Op, N, SkipAs, false, true, true),                 // 25
    rect48(Sa, P, kNone, false, true, true, true),            // 26 P U - D F: never skipped
    rect48(Op, N, SkipAs, false, true, true),                 // 27 = 25
    rect48(Op, P, SkipA | SkipSa, false, false, true),        // 28
    rect48(Op, N, SkipAs, false, false, true),                // 29
    rect48(Op, P, SkipA | SkipSa, false, false, true),        // 30 = 28
    rect48(Sa, N, SkipSa, false, false, true),                // 31
};

template <std::size_t... I>
constexpr std::array<cmpImageRect48Fn, sizeof...(I)> imageRect48Table(std::index_sequence<I...>) {
  return {&imageRect<Rgb48, kImageRect48[I]>...};
}

}  // namespace

constexpr std::array<cmpImageRect48Fn, 32> cmpImageRect48Bodies = imageRect48Table(std::make_index_sequence<32>{});

void cmpImageRect48(const uint16_t* src, int32_t srcStride, const uint16_t* srcAlpha, int32_t srcAlphaStride,
                    const uint16_t* mask, int32_t maskStride, uint16_t* dst, int32_t dstStride, uint16_t* dstAlpha,
                    int32_t dstAlphaStride, const qzrRect_t* rect, uint32_t opacity, int32_t premultiplied) noexcept {
  const uint32_t index = cmpFlagIndex(premultiplied != 0, opacity, 65535, dstAlpha != nullptr, mask != nullptr,
                                      srcAlphaStride == 0);
  cmpImageRect48Bodies[index](src, srcStride, srcAlpha, srcAlphaStride, mask, maskStride, dst, dstStride, dstAlpha,
                              dstAlphaStride, rect, opacity, premultiplied);
}
