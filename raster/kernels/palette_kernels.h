// Palette expansion (indices of 1, 2, 4 or 8 bits into entries of 8- or 16-bit components) and channel
// sums under a 1-bit stencil.
//
// Index rows are packed most significant bits first. The entry array holds one pointer per index value
// the source can hold, each leading to that entry's components in the destination's depth and order
// (bytes, or native 16-bit words); callers pad short palettes before they get here.
#pragma once
#include <cstdint>

#include "raster/surface.h"

// (source with data, stride, width and height; destination with data and stride, and for the N members its
// bits per pixel; entries)
using idxExpandFn = void (*)(const qzrSurface_t& src, const qzrSurface_t& dst, const uint8_t* const* entries) noexcept;
// Index-and-alpha pixels (4-bit index in the high nibble with 4-bit alpha, or an index byte then an alpha
// byte) into a colour plane (its bits per pixel give the components) and an alpha plane of its own bits
// per pixel: 1 (set when the alpha is not 0), 8 (4-bit alpha x 17) or 16 (x 4369, 8-bit alpha x 257).
using idxSplitFn = void (*)(const qzrSurface_t& src, const qzrSurface_t& color, const qzrSurface_t& alpha,
                            const uint8_t* const* entries) noexcept;
// Mean of n samples (n at most 8) over the covered pixels, truncated, and the covered fraction of
// width x height. The stencil row has bit k on pixel k.
using sumUnderStencilFn = void (*)(const uint8_t* data, int32_t stride, const uint8_t* stencil, int32_t stencilStride,
                                   int32_t width, int32_t height, uint32_t* sums, int32_t n, float* fraction) noexcept;

namespace idxK {
// B: bytes a component; N: components (0: from the destination's bits per pixel).
template <int K, int B, int N> void expand(const qzrSurface_t&, const qzrSurface_t&, const uint8_t* const*) noexcept;
template <int K, int B> void split(const qzrSurface_t&, const qzrSurface_t&, const qzrSurface_t&, const uint8_t* const*) noexcept;
template <int B>
void sum(const uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t, uint32_t*, int32_t, float*) noexcept;
}  // namespace idxK

#define IDX_EXPAND_MEMBERS(K)                                                               \
  inline constexpr idxExpandFn idxExpand##K##To8x1 = &idxK::expand<K, 1, 1>;                \
  inline constexpr idxExpandFn idxExpand##K##To8x3 = &idxK::expand<K, 1, 3>;                \
  inline constexpr idxExpandFn idxExpand##K##To8x4 = &idxK::expand<K, 1, 4>;                \
  inline constexpr idxExpandFn idxExpand##K##To8xN = &idxK::expand<K, 1, 0>;                \
  inline constexpr idxExpandFn idxExpand##K##To16x1 = &idxK::expand<K, 2, 1>;               \
  inline constexpr idxExpandFn idxExpand##K##To16x3 = &idxK::expand<K, 2, 3>;               \
  inline constexpr idxExpandFn idxExpand##K##To16x4 = &idxK::expand<K, 2, 4>;               \
  inline constexpr idxExpandFn idxExpand##K##To16xN = &idxK::expand<K, 2, 0>;
IDX_EXPAND_MEMBERS(1)
IDX_EXPAND_MEMBERS(2)
IDX_EXPAND_MEMBERS(4)
IDX_EXPAND_MEMBERS(8)
#undef IDX_EXPAND_MEMBERS

inline constexpr idxSplitFn idxSplit4To8 = &idxK::split<4, 1>;
inline constexpr idxSplitFn idxSplit4To16 = &idxK::split<4, 2>;
inline constexpr idxSplitFn idxSplit8To8 = &idxK::split<8, 1>;
inline constexpr idxSplitFn idxSplit8To16 = &idxK::split<8, 2>;

inline constexpr sumUnderStencilFn sumUnderStencil8 = &idxK::sum<1>;
inline constexpr sumUnderStencilFn sumUnderStencil16 = &idxK::sum<2>;

// Expansion members by index depth slot (1, 2, 4, 8 bits -> 0 to 3), component bytes (1, 2 -> 0, 1) and
// component slot (1, 3, 4, any other -> 0 to 3).
constexpr int idxDepthSlot(uint32_t bits) noexcept {
  return bits == 1 ? 0 : bits == 2 ? 1 : bits == 4 ? 2 : bits == 8 ? 3 : -1;
}
constexpr int idxComponentSlot(uint32_t n) noexcept { return n == 1 ? 0 : n == 3 ? 1 : n == 4 ? 2 : 3; }
#define IDX_ROW(K)                                                                                        \
  {{idxExpand##K##To8x1, idxExpand##K##To8x3, idxExpand##K##To8x4, idxExpand##K##To8xN},                  \
   {idxExpand##K##To16x1, idxExpand##K##To16x3, idxExpand##K##To16x4, idxExpand##K##To16xN}}
inline constexpr idxExpandFn idxExpandTable[4][2][4] = {IDX_ROW(1), IDX_ROW(2), IDX_ROW(4), IDX_ROW(8)};
#undef IDX_ROW
