// The debug dump's pieces that tests check on their own; the dump itself is qzrBitmap::write and
// qzrBitmap::Plane_t::write (raster/bitmap.h), defined in bitmap_dump.cpp.
#pragma once

#include <cstdint>

// One stored scRGB sample as an 8-bit display value: the BT.709 transfer function on the linear value,
// 0 at or below 0.0 (0x1000), 255 above 1.0 (0x3000).
uint8_t qzrScRgbTo8(uint16_t v) noexcept;
