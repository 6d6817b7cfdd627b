// Bounded access to a TrueType font's bytes. Every read of the scaler goes through these: nothing is
// read at or beyond the font's table data end (itself never beyond the font's length).
#pragma once

#include <cstdint>

#include "fonts/engine/abort.h"
#include "fonts/truetype/tt_records.h"

inline uint16_t pelmTtBe16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline int16_t pelmTtBeS16(const uint8_t* p) noexcept { return static_cast<int16_t>(pelmTtBe16(p)); }
inline uint32_t pelmTtBe32(const uint8_t* p) noexcept {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// A range of bytes [offset, offset + length) inside `size` bytes, in 64 bits: no wrap.
inline bool pelmTtFits(uint64_t offset, uint64_t length, uint64_t size) noexcept {
  return offset <= size && length <= size - offset;
}

// The same for 32-bit values, without 64-bit arithmetic (several instructions a step in the 32-bit build).
inline bool pelmTtFits32(uint32_t offset, uint32_t length, uint32_t size) noexcept {
  return offset <= size && length <= size - offset;
}

// A view of one table's bytes: reads outside it give false (callers choose glyph 0 or a code).
struct pelmTtView {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  bool has(uint64_t at, uint64_t n) const noexcept { return data && pelmTtFits(at, n, size); }
  bool u16(uint64_t at, uint16_t* v) const noexcept {
    if (!has(at, 2)) return false;
    *v = pelmTtBe16(data + at);
    return true;
  }
  bool u32(uint64_t at, uint32_t* v) const noexcept {
    if (!has(at, 4)) return false;
    *v = pelmTtBe32(data + at);
    return true;
  }
};

[[noreturn]] inline void pelmTtFail(uint16_t code) { pelmFail(code); }

// fontData + offset, or null when the range passes the table data end.
inline const uint8_t* pelmTtReadData(const pelmFont* font, uint32_t offset, uint32_t length) noexcept {
  if (!font->fontData || !pelmTtFits32(offset, length, pelmTtState(font)->tableDataEnd)) return nullptr;
  return font->fontData + offset;
}
// The slot's table data: null for slots above 16 and empty slots when not required; a missing required
// table fails with 3013, data beyond the table data end with 3012.
const uint8_t* pelmTtTable(pelmContext* ctx, const pelmTtScaler* key, int slot, bool required);
// The slot's table as a view (same failures).
inline pelmTtTableRef pelmTtTableLocation(const pelmTtScaler* key, int slot) noexcept {
  if (!key || slot < 0 || slot >= pelmTtSlotCount) return {0, 0};
  return key->tables[slot];
}
inline pelmTtView pelmTtTableView(pelmContext*, const pelmTtScaler* key, int slot, bool required) {
  const pelmTtTableRef t = pelmTtTableLocation(key, slot);
  if (t.length == 0) {
    if (required) pelmTtFail(pelmTtErrMissingTable);
    return {};
  }
  const uint8_t* p = pelmTtReadData(key->font, t.offset, t.length);
  if (!p) pelmTtFail(pelmTtErrRange);
  return {p, t.length};
}
// Reads a field of a slot's table: fails with 3012 when the field lies outside the table.
uint16_t pelmTtField16(const pelmTtView& table, uint32_t at);
