// Pelm, the font engine: nine entry points over the caller's pelmContext. Each returns a code (0 is
// success, 607 an empty glyph that is still returned) and never throws.
#pragma once

#include <cstdint>

#include "fonts/engine/codes.h"
#include "fonts/engine/records.h"

// Clears the whole context: state flags 0x0016, default row alignment of one byte, the pool budgets,
// the built-in format rows.
void pelmContextClear(pelmContext* ctx) noexcept;

uint16_t pelmInit(pelmContext* ctx) noexcept;
// words[0]: bitmap row alignment in bytes (1..4); words[1]: largest glyph data size that stays cached.
// A refused alignment leaves the configuration as it was.
uint16_t pelmConfigure(pelmContext* ctx, const uint16_t words[2]) noexcept;
// The two resident symbol-set directories, PostScript first, TrueType second (null data: none).
uint16_t pelmRomInit(pelmContext* ctx, uint16_t ignored, const pelmRomDirectory directories[2]) noexcept;
uint16_t pelmOpen(pelmContext* ctx) noexcept;
uint16_t pelmClose(pelmContext* ctx) noexcept;
// May write fontNumber (0) and strokeWeight (the default) back into the caller's record.
uint16_t pelmFontSelect(pelmContext* ctx, pelmFontContext* fc) noexcept;
// The glyph stays valid until the next call that may allocate from or purge the glyph cache.
uint16_t pelmMakeGlyph(pelmContext* ctx, uint32_t code, pelmGlyph** glyph, int16_t advanceOverride) noexcept;
// Mode 1 strikes, 2 fonts, 3 both; the bytes regained in the purged pools (they can pass 65,535).
int32_t pelmCachePurge(pelmContext* ctx, int mode) noexcept;
uint16_t pelmFacePurge(pelmContext* ctx, const pelmFontContext* fc) noexcept;
