/*
 * Finds, links and evicts rendered glyphs, grouped into strikes that each belong to one exact font
 * context. A strike is selected first and becomes ctx->strike; lookups then go through its buckets
 * and new glyphs are linked into it. A glyph sits on two lists at once, its strike's bucket chain
 * and the shared LRU list, and leaves both before its memory is given back. Freeing runs both
 * ways: a strike frees its glyphs, and the last glyph of a strike that is not current frees the
 * strike.
 */
#include "fonts/engine/cache.h"

#include <cstring>

#include "fonts/engine/pools.h"

namespace {

// The cast holds only while the link is the strike's first member; cache.lru must likewise come
// first in the glyph for glyphOf.
pelmStrikeCache* strikeOf(pelmLink* l) { return reinterpret_cast<pelmStrikeCache*>(l); }
pelmGlyph* glyphOf(pelmLink* l) { return reinterpret_cast<pelmGlyph*>(l); }

// Finds the chain's head through owner and key, so both must still hold their insertion values. A
// null bucketPrev marks the head itself.
void bucketUnlink(pelmGlyph* g) {
  pelmGlyph*& head = g->cache.owner->buckets[g->cache.key & 0xFF];
  if (g->cache.bucketPrev)
    g->cache.bucketPrev->cache.bucketNext = g->cache.bucketNext;
  else
    head = g->cache.bucketNext;
  if (g->cache.bucketNext) g->cache.bucketNext->cache.bucketPrev = g->cache.bucketPrev;
  g->cache.bucketNext = g->cache.bucketPrev = nullptr;
}

void bucketPushFront(pelmGlyph* g) {
  pelmGlyph*& head = g->cache.owner->buckets[g->cache.key & 0xFF];
  g->cache.bucketPrev = nullptr;
  g->cache.bucketNext = head;
  if (head) head->cache.bucketPrev = g;
  head = g;
}

}  // namespace

// A set anchor flag means that list head is still to be allocated. If the second allocation fails,
// the first is given back and its flag set again, so a later open starts over.
uint16_t pelmCachesOpen(pelmContext* ctx) noexcept {
  if (!(ctx->stateFlags & pelmStateCachesClosed)) return 32;
  ctx->strike = nullptr;
  pelmPools& p = ctx->pools;
  if (p.anchorFlags & pelmAnchorLru) {
    p.glyphLru = static_cast<pelmLink*>(pelmPoolAlloc(ctx, 0, sizeof(pelmLink)));
    if (!p.glyphLru) return 92;
    pelmListInit(p.glyphLru);
    p.anchorFlags &= ~pelmAnchorLru;
  }
  if (p.anchorFlags & pelmAnchorStrikes) {
    p.strikeList = static_cast<pelmLink*>(pelmPoolAlloc(ctx, 0, sizeof(pelmLink)));
    if (!p.strikeList) {
      pelmPoolFree(ctx, 0, p.glyphLru);
      p.glyphLru = nullptr;
      p.anchorFlags |= pelmAnchorLru;
      return 92;
    }
    pelmListInit(p.strikeList);
    p.anchorFlags &= ~pelmAnchorStrikes;
  }
  ctx->stateFlags &= ~pelmStateCachesClosed;
  ctx->oversized = nullptr;
  return 0;
}

void pelmCachesClose(pelmContext* ctx) noexcept {
  pelmPools& p = ctx->pools;
  if ((ctx->stateFlags & pelmStateCachesClosed) || !p.strikeList || !p.glyphLru) {
    pelmPoolSparesFree(ctx);
    return;
  }
  while (!pelmListEmpty(p.strikeList)) pelmStrikeFree(ctx, strikeOf(p.strikeList->next));
  pelmPoolFree(ctx, 0, p.strikeList);
  pelmPoolFree(ctx, 0, p.glyphLru);
  p.strikeList = p.glyphLru = nullptr;
  p.anchorFlags |= pelmAnchorStrikes | pelmAnchorLru;
  ctx->stateFlags |= pelmStateCachesClosed;
  pelmPoolSparesFree(ctx);
  ctx->strike = nullptr;
  ctx->oversized = nullptr;
}

uint16_t pelmStrikeSelect(pelmContext* ctx, const pelmFontContext* fc) noexcept {
  pelmLink* list = ctx->pools.strikeList;
  if (!list) return 92;
  // The contexts are compared byte by byte, so any difference means another strike. Reselecting
  // the current one returns here without ageing its glyphs.
  if (ctx->strike && std::memcmp(&ctx->strike->fontContext, fc, sizeof *fc) == 0) return 0;
  if (ctx->strike && ctx->strike->glyphCount == 0) pelmStrikeFree(ctx, ctx->strike);
  ctx->strike = nullptr;

  pelmStrikeCache* found = nullptr;
  for (pelmLink* l = list->next; l != list; l = l->next) {
    if (std::memcmp(&strikeOf(l)->fontContext, fc, sizeof *fc) == 0) {
      found = strikeOf(l);
      break;
    }
  }
  if (found) {
    pelmListUnlink(&found->link);
    pelmListPushFront(list, &found->link);
  } else {
    found = static_cast<pelmStrikeCache*>(pelmGlyphAlloc(ctx, sizeof(pelmStrikeCache)));
    if (!found) return 92;
    pelmListPushFront(list, &found->link);
    std::memcpy(&found->fontContext, fc, sizeof *fc);
    found->glyphCount = 0;
  }

  // Glyphs used since the last selection become movable again on their next hit.
  pelmLink* lru = ctx->pools.glyphLru;
  // Inserted and touched glyphs go to the front with stale 0, so the fresh ones form one run and
  // the walk can stop at the first stale glyph.
  for (pelmLink* l = lru->next; l != lru && glyphOf(l)->cache.stale == 0; l = l->next) glyphOf(l)->cache.stale = 1;
  ctx->strike = found;
  return 0;
}

void pelmStrikeFree(pelmContext* ctx, pelmStrikeCache* strike) noexcept {
  if (ctx->strike == strike) ctx->strike = nullptr;
  // One extra count keeps the last glyph's eviction from freeing the strike a second time.
  ++strike->glyphCount;
  // The reference lets pelmGlyphFree advance head as it unlinks. With 3 glyphs the count runs from
  // 4 down to 1 and never reaches 0.
  for (pelmGlyph*& head : strike->buckets)
    while (head) pelmGlyphFree(ctx, head);
  pelmListUnlink(&strike->link);
  pelmGlyphMemFree(ctx, strike);
}

pelmGlyph* pelmGlyphFind(pelmStrikeCache* strike, uint32_t key) noexcept {
  // Keys 0x41 and 0x141 share bucket 0x41, so the full key decides.
  for (pelmGlyph* g = strike->buckets[key & 0xFF]; g; g = g->cache.bucketNext)
    if (g->cache.key == key) return g;
  return nullptr;
}

void pelmGlyphTouch(pelmContext* ctx, pelmGlyph* g) noexcept {
  if (g->cache.stale != 1) return;
  g->cache.stale = 0;
  pelmListUnlink(&g->cache.lru);
  pelmListPushFront(ctx->pools.glyphLru, &g->cache.lru);
  bucketUnlink(g);
  bucketPushFront(g);
}

void pelmGlyphInsert(pelmContext* ctx, pelmGlyph* g, uint32_t key, int32_t dataSize) noexcept {
  if (dataSize > ctx->cacheLimit) ctx->oversized = g;
  g->cache.stale = 0;
  pelmListPushFront(ctx->pools.glyphLru, &g->cache.lru);
  // Key and owner must be set before bucketPushFront, which picks the chain from them.
  g->cache.key = key;
  g->cache.owner = ctx->strike;
  ++ctx->strike->glyphCount;
  bucketPushFront(g);
}

void pelmGlyphFree(pelmContext* ctx, pelmGlyph* g) noexcept {
  if (ctx->oversized == g) ctx->oversized = nullptr;
  pelmStrikeCache* owner = g->cache.owner;
  // Has to come first: unlinking may write to the owner's bucket array, and the next line may free
  // the owner.
  bucketUnlink(g);
  if (--owner->glyphCount == 0 && owner != ctx->strike) pelmStrikeFree(ctx, owner);
  pelmListUnlink(&g->cache.lru);
  pelmGlyphMemFree(ctx, g);
}

int32_t pelmGlyphDataSize(const pelmContext*, const pelmGlyph* g, const pelmFontContext* fc) noexcept {
  // Output kinds 1 to 3 are outlines; the rest count as bitmaps, where no rows gives 0.
  const unsigned kind = fc->formatWord & pelmFormatOutputKind;
  if (kind >= 1 && kind <= 3) return g->outline.dataSize;
  return static_cast<int32_t>(g->bitmap.rows) * g->bitmap.rowBytes;
}
