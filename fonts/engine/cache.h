// The strike caches and the glyph cache (pool 0): one strike per distinct font context, its glyphs in
// 256 buckets by the low byte of the key, every glyph on one least-recently-used list.
#pragma once

#include <cstdint>

#include "fonts/engine/records.h"

uint16_t pelmCachesOpen(pelmContext* ctx) noexcept;
void pelmCachesClose(pelmContext* ctx) noexcept;

// Makes the strike of the font context current (0, or 92 when a new one cannot be allocated).
uint16_t pelmStrikeSelect(pelmContext* ctx, const pelmFontContext* fc) noexcept;
void pelmStrikeFree(pelmContext* ctx, pelmStrikeCache* strike) noexcept;

pelmGlyph* pelmGlyphFind(pelmStrikeCache* strike, uint32_t key) noexcept;
// A hit: a glyph not yet used since the last strike selection moves to the front of the LRU and its bucket.
void pelmGlyphTouch(pelmContext* ctx, pelmGlyph* glyph) noexcept;
// Links a new glyph into the current strike; dataSize decides whether it is the oversized one.
void pelmGlyphInsert(pelmContext* ctx, pelmGlyph* glyph, uint32_t key, int32_t dataSize) noexcept;
void pelmGlyphFree(pelmContext* ctx, pelmGlyph* glyph) noexcept;
// Bytes of a glyph's bitmap rows or outline data block.
int32_t pelmGlyphDataSize(const pelmContext* ctx, const pelmGlyph* glyph, const pelmFontContext* fc) noexcept;
