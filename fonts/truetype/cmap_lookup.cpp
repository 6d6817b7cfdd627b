/*
 * Finds glyph numbers for character codes by walking cmap subtable data in place. The format
 * functions take the offset of the first field they need and address the rest relative to it; a
 * failed table read ends that character's lookup with glyph 0. Formats 8 and 12 share one search
 * over groups, and the array overloads repeat the single lookup, keeping no state between codes.
 */
#include "fonts/truetype/cmap_lookup.h"

namespace {

// A 16-bit value at a signed distance from `at`; false outside the table.
bool read16(const pelmTtView& v, uint32_t at, int64_t rel, uint16_t* out) {
  const int64_t pos = int64_t{at} + rel;
  return pos >= 0 && v.u16(static_cast<uint64_t>(pos), out);
}

// One character of format 2: the glyph of `lead` (and `low` when it is a two-byte character).
uint16_t format2Glyph(const pelmTtView& v, uint32_t at, uint8_t lead, uint8_t low) {
  uint16_t key = 0, firstCode = 0, entryCount = 0, delta = 0, rangeOffset = 0, g = 0;
  if (!read16(v, at, 2 * int64_t{lead}, &key)) return 0;
  // The key is already a byte offset, counted from the end of the 256 two-byte keys, hence 512.
  const int64_t sub = 512 + int64_t{key};
  if (!read16(v, at, sub, &firstCode) || !read16(v, at, sub + 2, &entryCount) || !read16(v, at, sub + 4, &delta) ||
      !read16(v, at, sub + 6, &rangeOffset))
    return 0;
  // A low byte below firstCode wraps to a large index, so one comparison covers both ends.
  const uint16_t k = static_cast<uint16_t>(low - firstCode);
  if (k >= entryCount) return 0;
  if (!read16(v, at, sub + 6 + rangeOffset + 2 * int64_t{k}, &g) || g == 0) return 0;
  return static_cast<uint16_t>(g + delta);
}

}  // namespace

size_t pelmCmapFormat2(const pelmTtView& cmap, uint32_t at, const uint8_t* bytes, size_t count, uint16_t* glyphs,
                       size_t limit) noexcept {
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    if (used >= limit) break;
    const uint8_t b = bytes[used];
    uint16_t key = 0;
    const bool known = read16(cmap, at, 2 * int64_t{b}, &key);
    if (b == 0 || (known && key != 0)) {
      if (limit - used < 2) break;
      glyphs[i] = format2Glyph(cmap, at, b, bytes[used + 1]);
      used += 2;
    } else {
      glyphs[i] = 0;
      used += 1;
    }
  }
  return used;
}

uint16_t pelmCmapFormat4(const pelmTtView& cmap, uint32_t at, uint16_t code) noexcept {
  uint16_t segX2 = 0;
  if (!cmap.u16(at, &segX2)) return 0;
  // Byte positions below are relative to endCode[0], which lies 8 bytes after segCountX2.
  const uint32_t ends = at + 8;
  auto end = [&](int64_t pos, uint16_t* out) { return read16(cmap, ends, pos, out); };
  int64_t pos = 0;
  if (segX2 >= 16) {
    uint16_t range = 0, selector = 0, shift = 0, e = 0;
    if (!cmap.u16(at + 2, &range) || !cmap.u16(at + 4, &selector) || !cmap.u16(at + 6, &shift)) return 0;
    // The search keeps p on the last end known to be below the code. With eight segments (range
    // 16, selector 3, shift 0) and a code in segment 5, p goes -2, 6, 6, 8, and the scan below
    // starts at 10, which is endCode[5].
    int64_t p = -2;  // before endCode[0]
    if (!end(p + range, &e)) return 0;
    if (code >= e) p += shift;
    // After 16 halvings the range is 0 and further steps change nothing.
    for (int i = 0; i < selector && i < 16; ++i) {
      range >>= 1;
      if (!end(p + range, &e)) return 0;
      if (code > e) p += range;
    }
    pos = p + 2;
  }
  // The scan settles the answer; tables under eight segments use it from the first segment on.
  for (;;) {
    uint16_t e = 0;
    if (pos < 0 || pos >= segX2 || !end(pos, &e)) return 0;
    if (code <= e) break;
    pos += 2;
  }
  uint16_t start = 0, delta = 0, rangeOffset = 0, g = 0;
  // The four arrays take segX2 bytes each, with a two-byte pad after the ends. For segX2 4 and
  // segment 0 the start is at 6, the delta at 10 and the range offset at 14.
  const int64_t rangeAt = pos + 3 * int64_t{segX2} + 2;
  if (!end(pos + segX2 + 2, &start) || !end(pos + 2 * int64_t{segX2} + 2, &delta) || !end(rangeAt, &rangeOffset))
    return 0;
  if (code < start) return 0;
  // Deltas work modulo 65536: code 65 with delta 65507 gives 65572, stored as glyph 36.
  if (rangeOffset == 0) return static_cast<uint16_t>(code + delta);
  const uint16_t k = static_cast<uint16_t>(code - start);
  // The range offset counts from its own position in the table, and a stored 0 stays glyph 0
  // without the delta.
  if (!end(rangeAt + rangeOffset + 2 * int64_t{k}, &g) || g == 0) return 0;
  return static_cast<uint16_t>(g + delta);
}

uint16_t pelmCmapFormat6(const pelmTtView& cmap, uint32_t at, uint16_t code) noexcept {
  uint16_t first = 0, count = 0, g = 0;
  if (!cmap.u16(at, &first) || !cmap.u16(uint64_t{at} + 2, &count)) return 0;
  const uint16_t k = static_cast<uint16_t>(code - first);
  if (k >= count || !cmap.u16(uint64_t{at} + 4 + 2 * uint64_t{k}, &g)) return 0;
  return g;
}

namespace {

uint16_t groups(const pelmTtView& cmap, uint64_t at, uint32_t code) {
  uint32_t n = 0;
  if (!cmap.u32(at, &n)) return 0;
  for (uint64_t i = 0, g = at + 4; i < n; ++i, g += 12) {
    uint32_t start = 0, end = 0, glyph = 0;
    if (!cmap.u32(g, &start) || !cmap.u32(g + 4, &end) || !cmap.u32(g + 8, &glyph)) return 0;
    // Relies on groups in ascending order: the first one starting past the code ends the search.
    if (code < start) return 0;
    // A group 32..126 starting at glyph 3 maps code 65 to 33 + 3 = 36.
    if (code <= end) return static_cast<uint16_t>(code - start + glyph);
  }
  return 0;
}

}  // namespace

uint16_t pelmCmapFormat8(const pelmTtView& cmap, uint32_t at, uint32_t code) noexcept {
  return groups(cmap, uint64_t{at} + 8192, code);
}

uint16_t pelmCmapFormat12(const pelmTtView& cmap, uint32_t at, uint32_t code) noexcept { return groups(cmap, at, code); }

void pelmCmapFormat4(const pelmTtView& cmap, uint32_t at, const uint16_t* codes, size_t n, uint16_t* glyphs) noexcept {
  for (size_t i = 0; i < n; ++i) glyphs[i] = pelmCmapFormat4(cmap, at, codes[i]);
}
void pelmCmapFormat6(const pelmTtView& cmap, uint32_t at, const uint16_t* codes, size_t n, uint16_t* glyphs) noexcept {
  for (size_t i = 0; i < n; ++i) glyphs[i] = pelmCmapFormat6(cmap, at, codes[i]);
}
void pelmCmapFormat8(const pelmTtView& cmap, uint32_t at, const uint32_t* codes, size_t n, uint16_t* glyphs) noexcept {
  for (size_t i = 0; i < n; ++i) glyphs[i] = pelmCmapFormat8(cmap, at, codes[i]);
}
void pelmCmapFormat12(const pelmTtView& cmap, uint32_t at, const uint32_t* codes, size_t n, uint16_t* glyphs) noexcept {
  for (size_t i = 0; i < n; ++i) glyphs[i] = pelmCmapFormat12(cmap, at, codes[i]);
}
