// CID-keyed Type 1 fonts (CIDFontType 0): the CIDMap gives each CID its font dictionary and the place
// of its charstring in the clear binary data section; each font dictionary's Private dictionary names
// the SubrMap of its subroutines. A glyph of another font dictionary brings that dictionary's Private
// values and subroutines into force.
#include <cstring>

#include "fonts/engine/pools.h"
#include "fonts/postscript/type1.h"

namespace {

// Reads n (0..4) big-endian bytes at a data-section offset; false past the font's end.
bool readAt(pelmT1Font* t, uint64_t at, uint32_t n, uint32_t* out) {
  uint8_t b[4] = {};
  // The 64-bit offset is checked before the subtraction and the narrowing cast, so neither can
  // wrap. A successful read leaves the source at the bytes just after it; callers seek again
  // before reading anything else.
  if (n > 4 || at > t->length || t->length - at < n) return false;
  pelmPsSeekRaw(t, static_cast<uint32_t>(at));
  if (!pelmPsReadBytes(t, b, n)) return false;
  *out = pelmPsBigEndian(b, n);
  return true;
}

}  // namespace

// An entry is the FD number followed by the charstring's offset, and its length is the distance to
// the next entry's offset. With 1 FD byte and 2 offset bytes, CID 5 starts 15 bytes into the map,
// its offset at 16 and the next one at 19. The map therefore needs one entry beyond the last CID.
uint16_t pelmCidMapEntry(pelmContext*, pelmPsFont* ps) {
  pelmT1Font* t = ps->t1;
  if (t->currentCid >= t->cidCount || t->fdBytes > 4 || t->gdBytes > 4) return pelmT1ErrCharStringsFull;
  const uint64_t size = uint64_t{t->fdBytes} + t->gdBytes;
  const uint64_t at = uint64_t{t->startData} + t->cidMapOffset + size * t->currentCid;
  uint32_t fd = 0, offset = 0, next = 0;
  if (!readAt(t, at, t->fdBytes, &fd) || !readAt(t, at + t->fdBytes, t->gdBytes, &offset) ||
      !readAt(t, at + size + t->fdBytes, t->gdBytes, &next) || next < offset)
    return pelmT1ErrCharStringsFull;
  t->currentFd = static_cast<int32_t>(fd);
  t->csOffset = offset;
  t->csLength = next - offset;
  return 0;
}

void pelmCidFreeSubrs(pelmContext* ctx, pelmPsFont* ps) noexcept {
  pelmT1Font* t = ps->t1;
  if (!t || !t->subrs) return;
  for (uint32_t i = 0; i < t->subrCount; ++i) pelmPoolFree(ctx, 1, t->subrs[i].bytes);
  pelmPoolFree(ctx, 1, t->subrs);
  // Also makes the next pelmCidLoadSubrs load afresh, since it returns at once while a table
  // exists.
  t->subrs = nullptr;
  t->subrCount = 0;
}

uint16_t pelmCidLoadSubrs(pelmContext* ctx, pelmPsFont* ps) {
  pelmT1Font* t = ps->t1;
  if (t->subrs) return 0;
  // subrCount has 16 bits, and an offset is read into 32.
  if (t->cidSubrCount > 65535 || t->sdBytes > 4) return pelmT1ErrCidSubrs;
  const uint32_t count = t->cidSubrCount;
  // The extra byte keeps the request above zero for an empty SubrMap.
  t->subrs = static_cast<pelmSubr*>(pelmPoolAlloc(ctx, 1, static_cast<int32_t>(count * sizeof(pelmSubr) + 1)));
  if (!t->subrs) return pelmT1ErrCidSubrsTable;
  t->subrCount = static_cast<uint16_t>(count);
  // One offset more than there are subroutines, as the last one's length needs an end. The array
  // is temporary and is freed below on success and failure alike.
  auto* offsets = static_cast<uint32_t*>(pelmPoolAlloc(ctx, 2, static_cast<int32_t>((count + 1) * 4)));
  uint16_t rc = offsets ? 0 : pelmT1ErrCidSubrs;
  const uint64_t map = uint64_t{t->startData} + t->subrMapOffset;
  for (uint32_t i = 0; rc == 0 && i <= count; ++i)
    if (!readAt(t, map + uint64_t{i} * t->sdBytes, t->sdBytes, &offsets[i])) rc = pelmT1ErrCidSubrs;
  for (uint32_t i = 0; rc == 0 && i < count; ++i) {
    if (offsets[i + 1] < offsets[i]) {
      rc = pelmT1ErrCidSubrs;
      break;
    }
    const uint32_t length = offsets[i + 1] - offsets[i];
    const uint64_t at = uint64_t{t->startData} + offsets[i];
    if (at > t->length || t->length - at < length) {
      rc = pelmT1ErrCidSubrs;
      break;
    }
    pelmSubr& s = t->subrs[i];
    s.bytes = static_cast<uint8_t*>(pelmPoolAlloc(ctx, 1, static_cast<int32_t>(length)));
    if (!s.bytes) {
      rc = pelmT1ErrCidSubrs;
      break;
    }
    s.length = length;
    // The bytes are copied as they stand in the font, still encrypted.
    s.decrypted = 0;
    pelmPsSeekRaw(t, static_cast<uint32_t>(at));
    if (!pelmPsReadBytes(t, s.bytes, length)) rc = pelmT1ErrCidSubrs;
  }
  pelmPoolFree(ctx, 2, offsets);
  // A partly loaded table must not stay, or the next call would take it for a complete one.
  if (rc) pelmCidFreeSubrs(ctx, ps);
  return rc;
}

// Swaps in another font dictionary's Private values and subroutines; glyphs that stay within one
// dictionary return at the first test and pay nothing.
uint16_t pelmCidUsePrivate(pelmContext* ctx, pelmPsFont* ps, int32_t fd) {
  pelmT1Font* t = ps->t1;
  if (fd == t->privateFd) return 0;
  if (fd < 0 || static_cast<uint32_t>(fd) >= t->fdArrayCount) return pelmT1ErrCharStringsFull;
  pelmCidFreeSubrs(ctx, ps);
  pelmPsResetPrivate(ps);
  // Set before parsing so that a failure below leaves no dictionary marked as in force. The old
  // values are gone by then, and a return to the former FD has to read them again.
  t->privateFd = -1;
  pelmPsSeekRaw(t, t->fdArrayPos);
  // The jump abandons whatever nesting the tokenizer had counted at its old place.
  t->braceDepth = 0;
  // The entry "dup fd": a Private dictionary's own "dict dup begin" is no entry.
  for (;;) {
    if (pelmPsFindKeyword(t, "dup") != 1) return pelmT1ErrNoPrivate;
    if (pelmPsNextToken(t) != 1) return pelmT1ErrNoPrivate;
    if (t->tok.kind == pelmTokInteger && t->tok.ival == fd) break;
  }
  if (pelmPsFindKeyword(t, "Private") != 1) return pelmT1ErrNoPrivate;
  if (const uint16_t rc = pelmPsPrivateDict(ctx, ps)) return rc;
  t->privateFd = fd;
  // The device zones and snap widths still belong to the previous dictionary. Without a transform
  // there is nothing to derive yet; pelmPsTransformSet will do it.
  if (ps->transformSet) {
    pelmPsDeriveDevice(ps);
    ps->prepared = 0;
  }
  return 0;
}

// Slot 0 of charStrings is reused for each CID, so a loaded glyph lasts until the next load. The
// map entry comes first because it names the FD, and the Private dictionary comes before the
// charstring because both move the read position.
uint16_t pelmCidLoadCharString(pelmContext* ctx, pelmPsFont* ps, const char* name) {
  pelmT1Font* t = ps->t1;
  if (const uint16_t rc = pelmCidMapEntry(ctx, ps)) return rc;
  if (!t->charStrings || t->csSize < 1) return pelmT1ErrCharStringsFull;
  if (const uint16_t rc = pelmCidUsePrivate(ctx, ps, t->currentFd)) return rc;
  pelmCharString& e = t->charStrings[0];
  if (!e.name) {
    const size_t n = std::strlen(name);
    e.name = static_cast<char*>(pelmPoolAlloc(ctx, 1, static_cast<int32_t>(n + 1)));
    if (!e.name) return pelmT1ErrNameMemory;
    std::memcpy(e.name, name, n + 1);
  }
  pelmPoolFree(ctx, 1, e.owned);
  // Cleared right after the free, so that an error return below leaves an empty slot and no
  // pointer to released memory.
  e.owned = nullptr;
  e.bytes = nullptr;
  e.length = 0;
  const uint64_t at = uint64_t{t->startData} + t->csOffset;
  if (at > t->length || t->length - at < t->csLength) return pelmT1ErrCharStringsFull;
  e.owned = static_cast<uint8_t*>(pelmPoolAlloc(ctx, 1, static_cast<int32_t>(t->csLength)));
  if (!e.owned) return pelmT1ErrCharstringMemory;
  e.bytes = e.owned;
  e.length = t->csLength;
  pelmPsSeekRaw(t, static_cast<uint32_t>(at));
  if (!pelmPsReadBytes(t, e.owned, t->csLength)) return pelmT1ErrCharStringsFull;
  e.decrypted = 0;
  // Tested after the load: a name other than the slot's own fails, and current is not set.
  if (std::strcmp(e.name, name) != 0) return pelmT1ErrEnd;
  t->current = &e;
  return 0;
}

// Passes the slot's own name back, so the comparison at the end of the load succeeds; "cid" names
// the slot the first time. current is cleared beforehand, so after a failed select buildGlyph
// reports no glyph instead of drawing the previous one.
uint16_t pelmCidSelect(pelmContext* ctx, pelmPsFont* ps, uint32_t cid) {
  pelmT1Font* t = ps->t1;
  if (!t || !t->charStrings) return pelmPsErrNoGlyph;
  t->currentCid = cid;
  t->current = nullptr;
  const char* name = t->charStrings[0].name ? t->charStrings[0].name : "cid";
  return pelmCidLoadCharString(ctx, ps, name);
}
