// Resampling one plane of an image into device space: for every device pixel a span of the coverage
// covers, the image sample at its centre by nearest neighbour, bilinear or cubic B-spline
// interpolation, with source positions stepped in signed 16.16 fixed point.
#pragma once

#include <cstdint>

#include "raster/rect.h"

class qzrBitmap;

// How a plane stores its samples (from its plane-format flags).
enum : uint32_t {
  rsmpKindInteger = 0,
  rsmpKindScRgb = 1,      // 16-bit, stored with an offset of 4096
  rsmpKindFloat = 2,      // half or single precision floats
  rsmpKindFixed = 3,
  rsmpKindSharedExp = 4,
};
uint32_t rsmpSampleKind(uint16_t planeFormatFlags) noexcept;

enum class rsmpFilter : uint8_t { nearest = 0, bicubic = 1, bilinear = 2 };

// One plane's work. Source pixel (ix, iy) of the w x h rectangle is image pixel (x0 + ix, y0 + iy);
// the plane's first row is image row originY and its first byte holds image column originX (for
// packed pixels, the byte holding that column). The destination rows hold the copy's pixels from
// device column sx: row r's first span of the coverage gives the columns written.
struct rsmpPlane_t {
  const uint8_t* src = nullptr;
  int32_t srcStride = 0;
  int32_t originX = 0, originY = 0;
  int32_t x0 = 0, y0 = 0;  // the clipped viewbox's floored top-left, image pixels
  int32_t w = 0, h = 0;    // its rounded size
  uint32_t bits = 0;       // bits per pixel (extra bits included)
  uint32_t channels = 1;   // samples per pixel, for the interpolating filters
  uint32_t channelBits = 8;  // bits of one sample (the plane's bits over its channel count)
  uint32_t kind = rsmpKindInteger;

  uint8_t* dst = nullptr;  // first destination row
  int32_t dstStride = 0;
  int32_t dstW = 0, dstH = 0;
  int32_t sx = 0, sy = 0;     // the first destination pixel in the copy's device space
  float devW = 1, devH = 1;   // device bounds size
  bool identity = true;       // the image-to-device matrix (translation-free) is the identity
  float m11 = 1, m12 = 0, m21 = 0, m22 = 1;

  // Coverage in span form: per row the index where the next row's entries begin, then 16-bit columns.
  const int32_t* rowWords = nullptr;
  const uint16_t* spans = nullptr;
  int32_t firstSpan = 0;
};

// One plane each. The interpolating filters serve planes of fewer than 8 bits a channel by nearest
// neighbour and leave planes they have no kernel for unwritten.
void rsmpNearest(const rsmpPlane_t& p) noexcept;
void rsmpBilinear(const rsmpPlane_t& p) noexcept;
void rsmpBicubic(const rsmpPlane_t& p) noexcept;
void rsmpResample(const rsmpPlane_t& p, rsmpFilter filter) noexcept;

// The same rules evaluated pixel by pixel from the mapping, the plain reference of the kernels above.
void rsmpReference(const rsmpPlane_t& p, rsmpFilter filter) noexcept;

// The 16.16 mapping of a plane: source position of device pixel (0, 0)'s centre and the steps per
// device column (k11, k12) and row (k21, k22).
struct rsmpMapping_t {
  int32_t x00, y00, k11, k12, k21, k22;
};
rsmpMapping_t rsmpMapping(const rsmpPlane_t& p) noexcept;

// Fills a tile's margins after every plane is resampled: with the kept left or right flag every real
// row's span grows by one pixel at that edge, repeating its edge pixel; a margin row still wanted at
// the top or bottom (work flags) repeats the nearest real row, pixels and spans. Rows of the coverage
// (span form) are rows of the destination, top margin row included.
void rsmpExtendTileEdges(qzrBitmap& coverage, qzrBitmap& destination, const qzrRect_t& work, const qzrRect_t& kept);
