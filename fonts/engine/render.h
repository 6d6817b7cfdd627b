// Glyph production on a cache miss: font lookup, glyph selection, the device transform, the format's
// glyph build and the glyph record with its metrics, allocated from the glyph pool.
#pragma once

#include <cstdint>

#include "fonts/engine/records.h"

// Selects the glyph of `key` in the current font (its faces, then the alternate mapping).
uint16_t pelmGlyphSelect(pelmContext* ctx, uint32_t key, pelmFont** glyphFont) noexcept;
// Produces the glyph of `key` for the font context: 0 or 607 with *out set, else an error.
uint16_t pelmGlyphRender(pelmContext* ctx, const pelmFontContext* fc, uint32_t key, pelmGlyph** out) noexcept;
