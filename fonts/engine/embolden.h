// Algorithmic emboldening: two filters ("Horizontal", then "Vertical") in front of the installed output
// processor shift the edges that face away from their offset and join shifted and unshifted runs, so
// the glyph grows by the offset whatever the output.
#pragma once

#include <cstdint>

#include "fonts/engine/records.h"

// The two offset vectors for `amount` (1/16,384 em, at most 0x8000, else 1103); widens the glyph
// info's advances.
uint16_t pelmEmboldenMetrics(pelmContext* ctx, int32_t amount, int32_t first[2], int32_t second[2]) noexcept;
// After glyphBuild: names the filters, sets their offsets and grows the glyph info's black box.
uint16_t pelmEmboldenSetup(pelmContext* ctx, int32_t amount, pelmEmboldenFilter* horizontal,
                           pelmEmboldenFilter* vertical) noexcept;
// Saves the table and data pointer in the filter and installs the filter in their place.
void pelmFilterInsert(pelmEmboldenFilter* filter, void** dataSlot, pelmOutputProcs* table) noexcept;
// With a nonzero emboldenAmount: emission passes "Horizontal", then "Vertical", then the processor.
void pelmEmboldenChain(const pelmFontContext* fc, pelmContext* ctx) noexcept;

uint16_t pelmFilterBeginGlyph(pelmContext* ctx, void* data, const pelmGlyphInfo* info);
uint16_t pelmFilterEndGlyph(pelmContext* ctx, void* data);
uint16_t pelmFilterBeginContour(pelmContext* ctx, void* data, uint16_t orientation);
uint16_t pelmFilterEndContour(pelmContext* ctx, void* data);
uint16_t pelmFilterMoveTo(pelmContext* ctx, void* data, int32_t x, int32_t y);
uint16_t pelmFilterLineTo(pelmContext* ctx, void* data, int32_t x, int32_t y);
uint16_t pelmFilterQuadTo(pelmContext* ctx, void* data, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
uint16_t pelmFilterCubicTo(pelmContext* ctx, void* data, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                           int32_t y3);
// The closing join of a contour whose first and last edges lie on different sides.
uint16_t pelmFilterEmitOffset(pelmContext* ctx, pelmEmboldenFilter* f);
