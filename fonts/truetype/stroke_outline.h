// Stroke-font outlines: the centre-line record of a stroke glyph's hinted points, its finish for pen
// drawing at small stroke widths, and its widening into one closed contour per segment.
#pragma once

#include <cstdint>

#include "fonts/truetype/tt_records.h"

// Segment kinds of a stroke outline record.
constexpr uint8_t pelmStrokeStart = 0, pelmStrokeLine = 1, pelmStrokeCurve = 2;
// Set in the first kind byte when the contours are closed.
constexpr uint8_t pelmStrokeClosed = 0x80;

// One record in a stroke-font buffer of the font info: the header, then the kind bytes (padded to 4),
// the x values and the y values. Coordinates are 16.16 while building, 26.6 when finished.
struct pelmStrokeOutline {
  uint32_t byteSize;
  int32_t xMin, xMax, yMin, yMax;
  int32_t advanceX, advanceY;
  uint16_t segmentCount;
  uint8_t* kinds;
  int32_t* xs;
  int32_t* ys;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(pelmStrokeOutline) == 44, "the record header of the 32-bit build");
#endif

// The glyph zone's current points as the glyph loader binds them: 26.6 coordinates, one flag byte per
// point (bit 0 on curve), and each contour's first and last point.
struct pelmStrokeZone {
  const int32_t* x;
  const int32_t* y;
  uint8_t* flags;
  const uint16_t* starts;
  const uint16_t* ends;
  uint16_t contours;
};

// The centre line of the zone in the font's first buffer (the second with `penMode`); null when pool 1
// has no room (the glyph build then fails with 424).
pelmStrokeOutline* pelmStrokeCentreLine(pelmContext* ctx, pelmTtScaler* key, const pelmStrokeZone& zone, bool penMode);
// Finishes a centre line for the pen: the box grown by the half stroke width and a pixel, to whole
// pixels, and the advance in 26.6; the points stay 16.16.
uint16_t pelmStrokePenBounds(pelmContext* ctx, pelmTtScaler* key, pelmStrokeOutline* record);
// The widened outline in the font's second buffer, finished in 26.6; null when pool 1 has no room.
pelmStrokeOutline* pelmStrokeWiden(pelmContext* ctx, pelmTtScaler* key, const pelmStrokeOutline* record);

// The stroke width in whole pixels the widening uses, as 16.16 (at least one pixel).
int32_t pelmStrokeWidth(int32_t ppem, int32_t strokeWeight) noexcept;
