// The searches of the 'cmap' subtable formats 2, 4, 6, 8 and 12. Each is given the 'cmap' table as a
// view and the offset of the format's data in it (see each function); every read stays inside the
// view, and a code whose data lies outside it has glyph 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fonts/truetype/tt_data.h"

// Format 2 from subHeaderKeys on. Maps `count` characters of `bytes` (one or two bytes each) into
// glyphs; with `limit` it stops before a character that would pass `limit` bytes. Returns the bytes
// consumed; characters not reached keep their glyph slots untouched.
size_t pelmCmapFormat2(const pelmTtView& cmap, uint32_t at, const uint8_t* bytes, size_t count, uint16_t* glyphs,
                       size_t limit = SIZE_MAX) noexcept;
// Format 4 from segCountX2 on.
uint16_t pelmCmapFormat4(const pelmTtView& cmap, uint32_t at, uint16_t code) noexcept;
// Format 6 from firstCode on.
uint16_t pelmCmapFormat6(const pelmTtView& cmap, uint32_t at, uint16_t code) noexcept;
// Format 8 from its is32 array on (the array is not consulted: codes are whole 32-bit values).
uint16_t pelmCmapFormat8(const pelmTtView& cmap, uint32_t at, uint32_t code) noexcept;
// Format 12 from nGroups on.
uint16_t pelmCmapFormat12(const pelmTtView& cmap, uint32_t at, uint32_t code) noexcept;

// The same lookups over arrays of codes, one lookup per code.
void pelmCmapFormat4(const pelmTtView& cmap, uint32_t at, const uint16_t* codes, size_t n, uint16_t* glyphs) noexcept;
void pelmCmapFormat6(const pelmTtView& cmap, uint32_t at, const uint16_t* codes, size_t n, uint16_t* glyphs) noexcept;
void pelmCmapFormat8(const pelmTtView& cmap, uint32_t at, const uint32_t* codes, size_t n, uint16_t* glyphs) noexcept;
void pelmCmapFormat12(const pelmTtView& cmap, uint32_t at, const uint32_t* codes, size_t n, uint16_t* glyphs) noexcept;
