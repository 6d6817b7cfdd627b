// Thin strokes drawn straight into 1-bit coverage: every stroked edge of a flattened device-space
// geometry as a one-pixel line (pen of one pixel, equal resolutions) or as a parallelogram swept by an
// octant-quantised pen. No joins, caps or dashes: such strokes are converted into outlines instead.
#pragma once

#include <cstdint>

#include "raster/rect.h"

class qzrBitmap;
class xamlGeometry;
class xamlStDraw;

// The pen multipliers of unequal resolutions: extents along x grow by mx, along y by my.
struct xamlPenScale_t {
  int32_t mx = 1;
  int32_t my = 1;
  static xamlPenScale_t of(int32_t resX, int32_t resY) noexcept;
};

// ORs the stroke into the bitmap within the rectangle; nothing is erased.
void xamlStrokeThin(const xamlGeometry& geometry, const qzrRect_t& rect, qzrBitmap& bitmap);
void xamlStrokeWide(const xamlGeometry& geometry, const qzrRect_t& rect, uint32_t penWidth, int32_t resX, int32_t resY,
                    qzrBitmap& bitmap);
// The stroke branch of a geometry's rasterisation: a pen width of 0 draws nothing and leaves the
// bitmap alone; otherwise the bitmap is erased first when asked, and the one-pixel walker runs for a
// one-pixel pen at equal resolutions, the wide walker for every other.
void xamlRasterizeStroke(const xamlGeometry& geometry, const qzrRect_t& rect, uint32_t penWidth, int32_t resX,
                         int32_t resY, qzrBitmap& bitmap, bool erase);
// The same for the path the draw state remembers (its stroke record's pen width) at the state's
// device resolutions: a path without a stroke record or with pen width 0 draws nothing.
void xamlRasterizeStrokeOf(const xamlGeometry& geometry, const qzrRect_t& rect, xamlStDraw* state, qzrBitmap& bitmap,
                           bool erase);
