// Quarter turns of a raster plane into a separate destination plane of the turned size, optionally
// mirrored. Angles are clockwise as the image is displayed; with w x h the source size, destination pixel
// (x, y) comes from source pixel (x, y) at 0, (y, h-1-x) at 90, (w-1-x, h-1-y) at 180 and (w-1-y, x) at
// 270 degrees. The destination is w x h at 0 and 180 degrees and h x w at 90 and 270.
//
// Records: of the source, data (first byte of the window's top row), stride, width, height and bits per
// pixel; of the destination, data and stride (negative for rows laid out upwards). Windows of 1, 2 and 4
// bits start on a byte boundary; source windows need not start on a 4-byte boundary. Pixels of 8 to 48
// bits are moved as whole units. Packed rows: the first pixel in the most significant bits; at 90, 180 and
// 270 degrees every destination unit holding a pixel is written whole (8 pixels at 90 and 270 degrees, one
// byte at 1 bit and four bytes at 2 and 4 bits at 180 degrees), the bits after a row's last pixel as 0; at
// 0 degrees a row's bytes are copied, those bits included. Source bytes after the byte holding a row's last
// pixel are never read. Nothing is allocated; an empty window writes nothing. The 8- and 24-bit quarter
// turns use the byte shuffles and 32-byte registers the processor has (raster/kernels/vector_level.h);
// every level writes the same bytes.
#pragma once
#include <cstdint>

#include "raster/surface.h"

using rotKernelFn = void (*)(const qzrSurface_t& dst, const qzrSurface_t& src) noexcept;

// Turns by `angle` degrees (reduced modulo 360 after the first flag's extra 180), then mirrors: the first
// flag left to right, the second top to bottom, both together a further half turn. An angle other than
// 0, 90, 180 or 270, or a depth other than 1, 2, 4, 8, 16, 24, 32 or 48, writes nothing. Neither record
// is changed.
void rotBitmap(const qzrSurface_t& dst, const qzrSurface_t& src, uint32_t angle, int32_t mirrorFirst,
               int32_t mirrorSecond) noexcept;

namespace rotLow {
template <int Angle, int Bits>
void turn(const qzrSurface_t& dst, const qzrSurface_t& src) noexcept;
}  // namespace rotLow

#define ROT_MEMBERS(B)                                                      \
  inline constexpr rotKernelFn rot0Bpp##B = &rotLow::turn<0, B>;            \
  inline constexpr rotKernelFn rot90Bpp##B = &rotLow::turn<90, B>;          \
  inline constexpr rotKernelFn rot180Bpp##B = &rotLow::turn<180, B>;        \
  inline constexpr rotKernelFn rot270Bpp##B = &rotLow::turn<270, B>;
ROT_MEMBERS(1)
ROT_MEMBERS(2)
ROT_MEMBERS(4)
ROT_MEMBERS(8)
ROT_MEMBERS(16)
ROT_MEMBERS(24)
ROT_MEMBERS(32)
ROT_MEMBERS(48)
#undef ROT_MEMBERS

// Slot of a depth in the table: 1, 2, 4, 8, 16, 24, 32, 48 -> 0 to 7; -1 for any other.
constexpr int rotDepthSlot(int32_t bits) noexcept {
  switch (bits) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    case 24: return 5;
    case 32: return 6;
    case 48: return 7;
    default: return -1;
  }
}
inline constexpr int32_t rotDepths[8] = {1, 2, 4, 8, 16, 24, 32, 48};

// Kernels by quarter turn (angle / 90) and depth slot.
inline constexpr rotKernelFn rotKernels[4][8] = {
    {rot0Bpp1, rot0Bpp2, rot0Bpp4, rot0Bpp8, rot0Bpp16, rot0Bpp24, rot0Bpp32, rot0Bpp48},
    {rot90Bpp1, rot90Bpp2, rot90Bpp4, rot90Bpp8, rot90Bpp16, rot90Bpp24, rot90Bpp32, rot90Bpp48},
    {rot180Bpp1, rot180Bpp2, rot180Bpp4, rot180Bpp8, rot180Bpp16, rot180Bpp24, rot180Bpp32, rot180Bpp48},
    {rot270Bpp1, rot270Bpp2, rot270Bpp4, rot270Bpp8, rot270Bpp16, rot270Bpp24, rot270Bpp32, rot270Bpp48},
};
