// Glyph selection in a CFF font: a code or glyph index to a glyph (through the TrueType side for the
// CFF outlines of an OpenType font), the Font DICT of a CID-keyed glyph, and its charstring.
#include <algorithm>
#include <cstring>

#include "fonts/engine/pools.h"
#include "fonts/engine/symbol_set.h"
#include "fonts/postscript/cff_tables.h"
#include "fonts/postscript/ps_font.h"
#include "fonts/postscript/type1.h"
#include "fonts/truetype/tt_font.h"

namespace {

// The rows of the character table that are known (character number, string identifier); every other
// character number is not in the table.
struct CharRow {
  uint16_t character, sid;
};
constexpr CharRow kCharacters[] = {{1, 85}, {2, 80}, {3, 73}, {93, 999}, {7378, 9999}};

uint16_t glyphOfSid(const pelmPsFont* ps, uint32_t sid, uint32_t* glyph) {
  for (uint32_t g = 0; g < ps->charsetLength && ps->charset; ++g)
    if (ps->charset[g] == sid) {
      *glyph = g;
      return 0;
    }
  return pelmPsErrNoGlyph;
}

// The Font DICT of a CID-keyed glyph from FDSelect.
uint32_t fontDictOf(const pelmPsFont* ps, uint32_t glyph) {
  const uint8_t* f = ps->fdSelect;
  if (!f || ps->fdSelectLength < 1) return 0;
  if (f[0] == 0) return 1 + uint64_t{glyph} < ps->fdSelectLength ? f[1 + glyph] : 0;
  const uint32_t ranges = (uint32_t{f[1]} << 8) | f[2];
  uint32_t fd = 0;
  for (uint32_t r = 0; r < ranges; ++r) {
    const uint8_t* e = f + 3 + 3 * r;
    const uint32_t first = (uint32_t{e[0]} << 8) | e[1];
    if (first > glyph) break;
    fd = e[2];
  }
  return fd;
}

// A new Font DICT in force: its Private DICT replaces the hinting values, widths and local Subrs.
uint16_t switchFontDict(pelmContext* ctx, pelmFont* font, pelmPsFont* ps, uint32_t fd) {
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (pelmCffIndexGet(ps, ps->fdArrayIndex, fd + 1, &bytes, &length)) return pelmCffErrRead;
  ps->blueCount = 0;
  ps->snapHCount = ps->snapVCount = 0;
  ps->stdHW = ps->stdVW = 0;
  ps->defaultWidthX = ps->nominalWidthX = 0;
  ps->hasSubrs = 0;
  ps->subrIndex = pelmCffIndex{};
  ps->fdInForce = -1;
  if (const uint16_t rc = pelmCffDict(ctx, font, ps, bytes, length, true)) return rc;
  if (ps->hasSubrs)
    if (const uint16_t rc = pelmCffReadIndex(ps, &ps->subrIndex, ps->subrsPos)) return rc;
  ps->fdInForce = static_cast<int32_t>(fd);
  if (ps->transformSet) pelmPsDeriveDevice(ps);
  return 0;
}

}  // namespace

uint16_t pelmCffCharacterSid(uint32_t character) noexcept {
  const CharRow* end = kCharacters + sizeof kCharacters / sizeof kCharacters[0];
  const CharRow* r = std::lower_bound(kCharacters, end, character, [](const CharRow& a, uint32_t c) { return a.character < c; });
  return r != end && r->character == character ? r->sid : 0;
}

int32_t pelmCffStdStringSid(const char* name, uint32_t length) noexcept {
  for (int i = 0; i < pelmCffStdStringCount; ++i) {
    const char* s = pelmCffStdStrings[i];
    if (std::strlen(s) == length && std::memcmp(s, name, length) == 0) return pelmCffStdStringIds[i];
  }
  return -1;
}

uint16_t pelmCffGlyphSelect(pelmContext* ctx, pelmFont* font, pelmPsFont* ps, uint32_t code) {
  const pelmFontContext& fc = ctx->fontContext;
  uint32_t glyph = 0;
  bool haveGlyph = false;
  uint32_t sid = 0;
  if (fc.modeFlags & pelmModeGlyphIndex) {
    // Nothing in the engine carries a separate glyph index or name for this mode: the code is the index.
    glyph = code;
    haveGlyph = true;
  } else if (fc.symbolSet == 0x8100) {
    const uint32_t entry = !ps->encoding ? code : code < 256 ? ps->encoding[code] : 0;
    if (ps->encodingPos > 1) {
      glyph = entry;
      haveGlyph = true;
    } else {
      sid = entry;
    }
  } else if (fc.symbolSet == 0x8200) {
    glyph = code;
    haveGlyph = true;
  } else if (font->hasCffOutlines && ctx->currentFont && ctx->currentFont->linked == font) {
    pelmFont* tt = ctx->currentFont;
    if (const uint16_t rc = pelmTtGlyphSelect(ctx, tt, code)) return rc;
    glyph = pelmTtState(tt)->info->glyphIndex;
    haveGlyph = true;
  } else {
    const uint16_t mapped = pelmSymbolSetMap(ctx, code);
    if (mapped == 0) return pelmCffErrNotInSymbolSet;
    const uint16_t s = pelmCffCharacterSid(mapped);
    if (s == 0) return pelmCffErrNoCharacter;
    if (s == 999) return pelmCffErrNoStandardGlyph;
    if (s == 9999) return pelmPsErrNoGlyph;
    sid = s;
  }
  if (!haveGlyph)
    if (const uint16_t rc = glyphOfSid(ps, sid, &glyph)) return rc;
  if (glyph >= ps->charStringsIndex.count) return pelmCffErrRead;

  if (ps->cidKeyed) {
    const uint32_t fd = fontDictOf(ps, glyph);
    if (static_cast<int32_t>(fd) != ps->fdInForce) {
      if (const uint16_t rc = switchFontDict(ctx, font, ps, fd)) return rc;
      if (ps->t1)
        if (const uint16_t rc = pelmCffType1Subrs(ctx, ps)) return rc;
    }
  }

  if (ps->charString.owned) pelmPoolFree(ctx, 1, ps->charString.owned);
  ps->charString = pelmCharString{};
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (pelmCffIndexGet(ps, ps->charStringsIndex, glyph + 1, &bytes, &length)) return pelmCffErrRead;
  // Type 1 charstrings are always copied: their interpreter runs owned entries.
  if (ps->lenIV == 4 || ps->t1) {
    auto* copy = static_cast<uint8_t*>(pelmFontMemAlloc(ctx, static_cast<int32_t>(length)));
    if (!copy) return pelmPsErrCharstringMemory;
    std::memcpy(copy, bytes, length);
    ps->charString = {copy, length, copy, static_cast<uint8_t>(ps->lenIV != 4), nullptr};
  } else {
    ps->charString = {bytes, length, nullptr, 1, nullptr};
  }
  ps->glyphIndex = glyph;
  return 0;
}
