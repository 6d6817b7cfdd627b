// Embedded bitmaps of TrueType fonts (EBLC locations, EBDT images): the strike matching the device
// transform, the glyph's image in the strike's index subtables (formats 1 to 5), its metrics and its
// drawing (image formats 1, 2, 5, 6, 7 and the composites 8 and 9, whose components must be simple
// images). Every read stays inside the two tables; an image that cannot be drawn counts as absent, so
// the outline is used instead.
#pragma once

#include <cstdint>

#include "fonts/engine/records.h"
#include "fonts/truetype/tt_records.h"

// What the strike must be: the sizes in whole pixels and the two variant wishes.
struct pelmTtSbitWish {
  int32_t ppemX, ppemY;
  uint8_t bold, oblique;
  int16_t outputKind;
};

// One glyph image found in a strike.
struct pelmTtSbitImage {
  const uint8_t* strike;         // its 48-byte bitmapSize record
  const uint8_t* arrayEntry;     // its index subtable array entry
  const uint8_t* indexSubtable;  // the subtable's header
  uint32_t indexLength;          // bytes of EBLC from the subtable on
  uint16_t indexFormat, imageFormat;
  const uint8_t* image;  // EBDT + imageDataOffset + offset
  uint32_t length;       // bytes of the image (never beyond EBDT)
  uint8_t metricsKind;   // 5 small metrics, 8 big metrics, 0 none
  int32_t ppemX;         // the strike's
};

// The wish for the current font context and device transform.
pelmTtSbitWish pelmTtSbitWishFor(const pelmContext* ctx, const pelmFont* font) noexcept;
// Finds the strike and the glyph's drawable image; false when there is none (or it cannot be drawn).
bool pelmTtFindBitmap(const pelmTtBitmapLocation& loc, const pelmTtSbitWish& wish, uint16_t glyph,
                      pelmTtSbitImage* out) noexcept;
// Fills the bitmap header's size, origin and advance fields from the image's metrics (row alignment
// in bits, the font's units per em); false when the image has no metrics.
bool pelmTtBitmapMetrics(const pelmTtSbitImage& img, uint16_t rowAlignBits, uint16_t unitsPerEm,
                         pelmGlyphBitmap* header) noexcept;
// Allocates the glyph (header + rows) from the glyph pool and draws the image: 0, 600, 63 or 607.
uint16_t pelmTtMakeBitmap(pelmContext* ctx, const pelmTtBitmapLocation& loc, const pelmTtSbitImage& img,
                          const pelmGlyphBitmap& header, pelmGlyph** out) noexcept;

// The drawing result codes.
enum pelmTtSbitCode : uint16_t {
  pelmTtSbitFormat = 420,     // an image or component format that cannot be drawn
  pelmTtSbitUnsupported = 421,  // image formats 3 and 4
  pelmTtSbitNoComponent = 422,  // a component's image is not in the strike
};
