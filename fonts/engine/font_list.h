// The font list (pool 1): loaded fonts, most recently used first, opened through their format's row.
#pragma once

#include <cstdint>

#include "fonts/engine/records.h"

uint16_t pelmFontsOpen(pelmContext* ctx) noexcept;
void pelmFontsClose(pelmContext* ctx) noexcept;

// The current font key from a font context.
void pelmFontKeySet(pelmContext* ctx, const pelmFontContext* fc) noexcept;
// Whether a loaded font is the one the current font key (and font context) names.
bool pelmFontMatches(const pelmContext* ctx, const pelmFont* font, const pelmFontContext* fc) noexcept;
// Finds or loads the font of the current font key; it becomes the current font, in use.
uint16_t pelmFontLookup(pelmContext* ctx, pelmFont** out) noexcept;
void pelmFontRelease(pelmContext* ctx, pelmFont* font) noexcept;

// The row a font of this format family is opened with (null: no row).
const pelmFormatOps* pelmFormatRow(const pelmContext* ctx, uint16_t family) noexcept;
