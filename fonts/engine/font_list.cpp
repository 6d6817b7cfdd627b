/*
 * Keeps loaded fonts in a circular list, most recently used first, and opens each one through the
 * operations row of its format. pelmFontsOpen comes first, as it creates the list head and the
 * outline store. pelmFontKeySet then writes the key, and pelmFontLookup compares it with the
 * records in turn, moving a match to the front or building and opening a new record. A lookup
 * reads both the key and the font context, so the two must describe the same font. pelmFontRelease
 * takes one record down and is also how closing empties the list.
 */
#include "fonts/engine/font_list.h"

#include <cstring>

#include "fonts/engine/abort.h"
#include "fonts/engine/pools.h"
#include "fonts/postscript/type1.h"
#include "fonts/truetype/tt_font.h"

namespace {

// The cast relies on the link being the first member of pelmFont.
pelmFont* fontOf(pelmLink* l) { return reinterpret_cast<pelmFont*>(l); }

uint16_t openRecord(pelmContext* ctx, pelmFont* f) {
  return pelmGuarded([&] { return f->ops->fontOpen(ctx, f->fontData, f); });
}

// The result of fontClose is dropped, so a release runs to its end whatever the format reports.
void closeRecord(pelmContext* ctx, pelmFont* f) {
  if (f->ops && f->ops->fontClose) (void)pelmGuarded([&] { return f->ops->fontClose(ctx, f); });
}

// A zeroed font record with the core's fields from the current key and font context.
pelmFont* newRecord(pelmContext* ctx) {
  pelmFont* f = static_cast<pelmFont*>(pelmFontMemAlloc(ctx, sizeof(pelmFont)));
  if (!f) return nullptr;
  const pelmFontKey& k = ctx->fontKey;
  const pelmFontContext& fc = ctx->fontContext;
  pelmListInit(&f->link);
  f->fontNumber = k.fontNumber;
  f->self = f;
  f->minusOne = -1;
  f->formatWord = fc.formatWord;
  f->modeFlags = fc.modeFlags;
  f->keyWord = k.keyWord;
  // With vertical origin the value is 2 or 3, by bit 10 of the key word; without it, bits 10 and 0
  // are added, which gives 0 to 2.
  f->faceVariant = static_cast<uint16_t>(((k.keyWord >> 10) & 1) + ((fc.modeFlags & pelmModeVerticalOrigin) ? 2 : (k.keyWord & 1)));
  f->format = k.keyWord & pelmFormatFamily;
  f->fontData = k.fontData;
  f->fontDataLength = k.fontDataLength;
  f->faceIndex = fc.faceIndex;
  return f;
}

}  // namespace

const pelmFormatOps* pelmFormatRow(const pelmContext* ctx, uint16_t family) noexcept {
  if (!ctx->formats) return nullptr;
  if (family == 0 || family == pelmFormatPs) return &ctx->formats->rows[0];
  if (family == pelmFormatTt) return &ctx->formats->rows[1];
  return nullptr;
}

uint16_t pelmFontsOpen(pelmContext* ctx) noexcept {
  if (!(ctx->stateFlags & pelmStateFontsClosed)) return 33;
  pelmPools& p = ctx->pools;
  // A set flag means the list head is not allocated yet; when it is clear, the existing list is
  // kept.
  if (p.anchorFlags & pelmAnchorFonts) {
    p.fontList = static_cast<pelmLink*>(pelmPoolAlloc(ctx, 1, sizeof(pelmLink)));
    if (!p.fontList) return 92;
    pelmListInit(p.fontList);
    p.anchorFlags &= ~pelmAnchorFonts;
  }
  ctx->outlineStore = static_cast<uint8_t*>(pelmFontMemAlloc(ctx, pelmOutlineStoreSize));
  // Failure undoes the list as well and sets the flag again, so a later open starts from nothing.
  // The head is freed last because the loop reads it.
  if (!ctx->outlineStore) {
    while (!pelmListEmpty(p.fontList)) pelmFontRelease(ctx, fontOf(p.fontList->prev));
    pelmPoolFree(ctx, 1, p.fontList);
    p.fontList = nullptr;
    p.anchorFlags |= pelmAnchorFonts;
    return 602;
  }
  std::memset(&ctx->fontKey, 0, sizeof ctx->fontKey);
  ctx->fontKey.faceCount = 1;
  std::memset(&ctx->symbolSet, 0, sizeof ctx->symbolSet);
  ctx->stateFlags &= ~pelmStateFontsClosed;
  return 0;
}

void pelmFontsClose(pelmContext* ctx) noexcept {
  if (ctx->stateFlags & pelmStateFontsClosed) return;
  pelmPools& p = ctx->pools;
  pelmFontMemFree(ctx, ctx->outlineStore);
  ctx->outlineStore = nullptr;
  if (p.fontList) {
    while (!pelmListEmpty(p.fontList)) pelmFontRelease(ctx, fontOf(p.fontList->prev));
    pelmPoolFree(ctx, 1, p.fontList);
    p.fontList = nullptr;
  }
  p.anchorFlags |= pelmAnchorFonts;
  ctx->stateFlags |= pelmStateFontsClosed;
  ctx->currentFont = nullptr;
}

void pelmFontKeySet(pelmContext* ctx, const pelmFontContext* fc) noexcept {
  pelmFontKey& k = ctx->fontKey;
  // Only these bits take part in matching. Requests that differ in other format or mode bits share
  // one record, so pelmFontLookup refreshes both words each time it succeeds.
  k.keyWord = static_cast<uint16_t>((fc->formatWord & 0x3C00) | (fc->modeFlags & pelmModeKey));
  k.fontNumber = fc->fontNumber;
  k.fontData = fc->fontData;
  k.fontDataLength = fc->fontDataLength;
  k.cleared = 0;
  k.faceCount = 1;
}

bool pelmFontMatches(const pelmContext* ctx, const pelmFont* f, const pelmFontContext* fc) noexcept {
  const pelmFontKey& k = ctx->fontKey;
  // A multiple master record (Type 1 or CFF) serves one design vector: the PostScript side's own test
  // tells such records apart; the font data is the same either way.
  if (f->fontNumber != k.fontNumber || f->fontData != k.fontData || f->fontDataLength != k.fontDataLength) return false;
  // Faces of one TrueType collection can share data and length, so the index has to tell them
  // apart.
  if (f->format == pelmFormatTt && f->faceIndex != fc->faceIndex) return false;
  if (f->format == pelmFormatPs && !f->hasCffOutlines) {
    pelmPsFont* ps = pelmPsState(const_cast<pelmFont*>(f));
    if (ps && ((ps->t1 && ps->t1->axes > 0) || ps->mmAxes > 0) && !pelmPsFontMatches(ctx, f)) return false;
  }
  return f->keyWord == k.keyWord;
}

uint16_t pelmFontLookup(pelmContext* ctx, pelmFont** out) noexcept {
  pelmLink* head = ctx->pools.fontList;
  if (!head) return 804;
  const pelmFontContext* fc = &ctx->fontContext;
  pelmFont* found = nullptr;
  for (pelmLink* l = head->next; l != head; l = l->next) {
    if (pelmFontMatches(ctx, fontOf(l), fc)) {
      found = fontOf(l);
      break;
    }
    // The front record is normally the font of the last lookup; once it fails to match, its in-use
    // mark is dropped.
    if (l == head->next) fontOf(l)->inUse = 0;
  }
  if (found) {
    // A cached TrueType font chooses its cmap again when the font context asks for another mapping.
    if (found->format == pelmFormatTt && found->ops && found->ops->fontOpen == pelmTtFontOpen)
      if (const uint16_t rc = pelmTtLookupCmap(ctx, found)) return rc;
    if (head->next != &found->link) {
      pelmListUnlink(&found->link);
      pelmListPushFront(head, &found->link);
    }
  } else {
    const uint16_t family = ctx->fontKey.keyWord & pelmFormatFamily;
    // Result 403 gets one second attempt with a fresh record; any other failure, or a second 403,
    // goes back to the caller.
    for (int attempt = 0;; ++attempt) {
      pelmFont* f = newRecord(ctx);
      if (!f) return 804;
      f->ops = pelmFormatRow(ctx, family);
      if (!f->ops) {
        pelmFontMemFree(ctx, f);
        return 52;
      }
      const uint16_t rc = openRecord(ctx, f);
      if (rc == 0) {
        found = f;
        break;
      }
      pelmFontMemFree(ctx, f);
      if (rc != 403 || attempt == 1) return rc;
    }
    pelmListPushFront(head, &found->link);
    // The PostScript side gets a record of its own. It never enters the list: it is reached
    // through linked and freed with its owner.
    if (found->hasCffOutlines && !found->linked) {
      // The first record must survive the second allocation: it counts as in use meanwhile.
      found->inUse = 1;
      pelmFont* ps = newRecord(ctx);
      found->inUse = 0;
      if (!ps) {
        pelmFontRelease(ctx, found);
        return 804;
      }
      ps->format = pelmFormatPs;
      ps->hasCffOutlines = 1;
      ps->cffOffset = found->cffOffset;
      ps->cffLength = found->cffLength;
      ps->faceVariant = found->faceVariant;
      ps->fontNumber = found->fontNumber;
      ps->keyWord = found->keyWord;
      ps->formatWord = found->formatWord;
      ps->modeFlags = found->modeFlags;
      ps->ops = pelmFormatRow(ctx, pelmFormatPs);
      found->linked = ps;
      const uint16_t rc = openRecord(ctx, ps);
      if (rc != 0) {
        // Cleared first, or pelmFontRelease would close and free the second record again.
        found->linked = nullptr;
        pelmFontMemFree(ctx, ps);
        pelmFontRelease(ctx, found);
        return rc;
      }
    }
  }
  found->formatWord = fc->formatWord;
  found->modeFlags = fc->modeFlags;
  found->inUse = 1;
  ctx->currentFont = found;
  *out = found;
  return 0;
}

void pelmFontRelease(pelmContext* ctx, pelmFont* f) noexcept {
  closeRecord(ctx, f);
  if (f->linked) {
    closeRecord(ctx, f->linked);
    pelmFontMemFree(ctx, f->linked);
    f->linked = nullptr;
  }
  // Both contexts are wiped whichever font they describe, so no values derived from the freed font
  // stay behind.
  std::memset(&ctx->scaledContext, 0, sizeof ctx->scaledContext);
  std::memset(&ctx->pools.transformContext, 0, sizeof ctx->pools.transformContext);
  if (ctx->currentFont == f) ctx->currentFont = nullptr;
  pelmListUnlink(&f->link);
  pelmFontMemFree(ctx, f);
}
