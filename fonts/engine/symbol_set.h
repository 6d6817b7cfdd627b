// Symbol sets: the built-in mappings and the search of the resident symbol-set directories.
#pragma once

#include <cstdint>

#include "fonts/engine/records.h"

// Selects the font context's symbol set (steps 7 and 8 of a font selection): 0, or 54 when it is not
// found in the directory of the font's format.
uint16_t pelmSymbolSetSelect(pelmContext* ctx, const pelmFontContext* fc) noexcept;
// The glyph code of a character code under a directory symbol set: codes outside its range (or past
// the end of the directory's data) map to 0.
uint16_t pelmSymbolSetMap(const pelmContext* ctx, uint32_t code) noexcept;
