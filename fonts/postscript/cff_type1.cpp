// CFF fonts whose charstrings are Type 1 (CharstringType 1): the Type 1 interpreter runs them with the
// local Subrs INDEX as its Subrs array, the selected glyph's charstring as its current entry, the
// charset for the accents of seac and the CFF weights for the blend OtherSubrs.
#include <algorithm>
#include <cstring>

#include "fonts/engine/pools.h"
#include "fonts/postscript/cff_tables.h"
#include "fonts/postscript/type1.h"

namespace {

// An owned copy of a CFF element (the Type 1 interpreter decrypts in place).
uint8_t* copyElement(pelmContext* ctx, const uint8_t* bytes, uint32_t length) {
  auto* copy = static_cast<uint8_t*>(pelmFontMemAlloc(ctx, static_cast<int32_t>(std::min<uint32_t>(length, 0x7FFFFFF0))));
  if (copy) std::memcpy(copy, bytes, length);
  return copy;
}

}  // namespace

uint16_t pelmCffType1Subrs(pelmContext* ctx, pelmPsFont* ps) {
  pelmT1Font* t = ps->t1;
  pelmCidFreeSubrs(ctx, ps);
  const uint32_t count = ps->hasSubrs ? ps->subrIndex.count : 0;
  if (count == 0) return 0;
  if (count > 65535) return pelmT1ErrSubrs;
  t->subrs = static_cast<pelmSubr*>(pelmFontMemAlloc(ctx, static_cast<int32_t>(count * sizeof(pelmSubr))));
  if (!t->subrs) return pelmT1ErrSubrsMemory;
  t->subrCount = static_cast<uint16_t>(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    const uint16_t rc = pelmCffIndexGet(ps, ps->subrIndex, i + 1, &bytes, &length);
    if (rc == pelmCffErrEmptyElement) continue;  // an empty subroutine is one nobody may call
    if (rc) return pelmCffErrRead;
    if (!(t->subrs[i].bytes = copyElement(ctx, bytes, length))) return pelmT1ErrSubrMemory;
    t->subrs[i].length = length;
    t->subrs[i].decrypted = ps->lenIV != 4;
  }
  return 0;
}

uint16_t pelmCffType1Open(pelmContext* ctx, pelmPsFont* ps) {
  auto* t = static_cast<pelmT1Font*>(pelmPoolAlloc(ctx, 1, sizeof(pelmT1Font)));
  if (!t) return 403;
  ps->t1 = t;
  // No blend keys of a Type 1 dictionary: a multiple master CFF font is matched by its own group.
  t->axes = 0;
  t->privateFd = -1;
  t->masters = ps->mmAxes > 0 ? ps->mmMasters : 0;
  std::copy(ps->mmWeights, ps->mmWeights + pelmT1MastersMax, t->weights);
  std::copy(ps->mmWeights, ps->mmWeights + pelmT1MastersMax, t->defaultWeights);
  // One slot for the base or accent charstring of seac.
  t->charStrings = static_cast<pelmCharString*>(pelmPoolAlloc(ctx, 1, sizeof(pelmCharString)));
  if (!t->charStrings) return pelmT1ErrTableMemory;
  t->csSize = 1;
  t->current = &ps->charString;
  return ps->cidKeyed ? 0 : pelmCffType1Subrs(ctx, ps);
}

pelmCharString* pelmCffType1Accent(pelmContext* ctx, pelmPsFont* ps, int32_t code) {
  pelmT1Font* t = ps->t1;
  if (!t || !t->charStrings || code < 0 || code > 255 || !ps->charset) return nullptr;
  const uint16_t sid = pelmCffStandardEncoding[code];
  if (sid == 0) return nullptr;
  uint32_t glyph = 0;
  while (glyph < ps->charsetLength && ps->charset[glyph] != sid) ++glyph;
  if (glyph >= ps->charsetLength) return nullptr;
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (pelmCffIndexGet(ps, ps->charStringsIndex, glyph + 1, &bytes, &length)) return nullptr;
  // The slot's previous charstring (the base, when the accent is fetched) has been read to its end.
  pelmCharString& slot = t->charStrings[0];
  pelmPoolFree(ctx, 1, slot.owned);
  slot = pelmCharString{};
  uint8_t* copy = copyElement(ctx, bytes, length);
  if (!copy) return nullptr;
  slot = {copy, length, copy, static_cast<uint8_t>(ps->lenIV != 4), nullptr};
  return &slot;
}
