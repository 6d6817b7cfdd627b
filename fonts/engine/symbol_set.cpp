/*
 * Turns the font context's symbol-set number into a mapping held in ctx->symbolSet, which the
 * mapping function then reads for each character code. Selection must therefore come first.
 * Built-in sets and glyph-index mode leave the table null, so mapping a code under them gives 0. A
 * directory hit keeps a pointer into the resident data instead of a copy, so that data must
 * outlive the selection.
 */
#include "fonts/engine/symbol_set.h"

#include <cstring>

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool builtIn(uint16_t id) { return id == 0x8100 || id == 0x8200 || id >= 0xFF00; }

// Searches one directory; on a hit fills *out with the entry's range, table and cmap choice.
bool searchDirectory(const pelmRomDirectory& dir, uint16_t id, bool trueType, pelmSymbolSet* out) {
  if (!dir.data || dir.size < 8) return false;
  const uint32_t count = be16(dir.data + 4);
  const uint32_t entrySize = uint32_t{dir.data[6]} * 256 + dir.data[7];
  const uint32_t need = trueType ? 28 : 24;
  // Entries may be longer than needed, since the stride comes from the header, but a shorter one
  // would have its last fields read from the next entry.
  if (entrySize < need) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = 8 + uint64_t{i} * entrySize;
    // Testing at first keeps the unsigned subtraction from wrapping. A directory cut short ends
    // the search as not found.
    if (at > dir.size || dir.size - at < need) return false;
    const uint8_t* e = dir.data + at;
    if (be16(e) != id) continue;
    const uint32_t offset = be32(e + 20);
    pelmSymbolSet s{};
    s.id = id;
    s.directory = trueType ? 1 : 0;
    s.first = be16(e + 8);
    s.count = be16(e + 10);
    // An offset past the data still counts as a hit, but with a null table every code maps to 0.
    if (offset < dir.size) {
      s.table = dir.data + offset;
      s.tableSize = dir.size - offset;
    }
    if (trueType) {
      s.cmapPlatform = be16(e + 24);
      s.cmapEncoding = be16(e + 26);
    }
    *out = s;
    return true;
  }
  return false;
}

}  // namespace

uint16_t pelmSymbolSetSelect(pelmContext* ctx, const pelmFontContext* fc) noexcept {
  const uint16_t family = fc->formatWord & pelmFormatFamily;
  const uint16_t id = fc->symbolSet;
  if (family == pelmFormatTt && id >= 0xFF00) {
    std::memset(&ctx->symbolSet, 0, sizeof ctx->symbolSet);
    ctx->symbolSet.id = id;
  }
  // 0x8000 keeps whatever set is already selected, even in glyph-index mode.
  if (id == 0x8000) return 0;
  if (fc->modeFlags & pelmModeGlyphIndex) {
    std::memset(&ctx->symbolSet, 0, sizeof ctx->symbolSet);
    return 0;
  }
  if (builtIn(id)) {
    if (ctx->symbolSet.id != id) {
      std::memset(&ctx->symbolSet, 0, sizeof ctx->symbolSet);
      ctx->symbolSet.id = id;
    }
    return 0;
  }
  // The set must come from the directory of the font's own format; a set of the same number selected
  // for the other format is searched again, or its codes would map through the wrong table.
  const bool trueType = family == pelmFormatTt || family == pelmFormatFamily;
  if (ctx->symbolSet.id == id && ctx->symbolSet.table && ctx->symbolSet.directory == (trueType ? 1 : 0)) return 0;
  pelmSymbolSet found{};
  // The search fills a local, so a failure with 54 leaves the earlier selection intact.
  if (!searchDirectory(ctx->rom[trueType ? 1 : 0], id, trueType, &found)) return 54;
  ctx->symbolSet = found;
  return 0;
}

uint16_t pelmSymbolSetMap(const pelmContext* ctx, uint32_t code) noexcept {
  const pelmSymbolSet& s = ctx->symbolSet;
  // With first 32 and count 96, code 127 reads index 95 at byte 190, while 128 gives 0.
  if (!s.table || code < s.first || code - s.first >= s.count) return 0;
  const uint64_t at = uint64_t{code - s.first} * 2;
  if (at + 2 > s.tableSize) return 0;
  return be16(s.table + at);
}
