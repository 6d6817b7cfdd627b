/*
 * Implements the engine's entry points over one context, which carries all state between calls.
 * The usual order is init, configure, open, font select, then glyph requests, and close at the
 * end. Font select normalises the caller's record and makes its strike current; a glyph request
 * looks in that strike first and renders and inserts on a miss. The purge calls free strikes and
 * fonts without closing the engine.
 */
#include <cstring>

#include "fonts/engine/abort.h"
#include "fonts/engine/cache.h"
#include "fonts/engine/engine.h"
#include "fonts/engine/font_list.h"
#include "fonts/engine/formats.h"
#include "fonts/engine/pools.h"
#include "fonts/engine/render.h"
#include "fonts/engine/symbol_set.h"

void pelmFontContextClear(pelmFontContext* fc) noexcept { std::memset(fc, 0, sizeof *fc); }

void pelmContextClear(pelmContext* ctx) noexcept {
  std::memset(ctx, 0, sizeof *ctx);
  // The closed bits have to be set here, as pelmCachesOpen refuses a context without its bit.
  ctx->stateFlags = pelmStateFontsClosed | pelmStateCachesClosed | pelmStateNoResident;
  ctx->rowAlignBits = 8;
  ctx->lastVerticalState = 2;  // matches no real vertical state: the first set-up always runs
  ctx->formats = &pelmFormatTableBuiltin;
  ctx->fontKey.faceCount = 1;
}

uint16_t pelmInit(pelmContext* ctx) noexcept {
  pelmContextClear(ctx);
  pelmPoolsReset(ctx);
  return 0;
}

uint16_t pelmConfigure(pelmContext* ctx, const uint16_t words[2]) noexcept {
  // Both checks come before the first write, so a refused call changes nothing. An alignment of 4
  // bytes is stored as 32 bits.
  if (words[0] == 0) return pelmErrAlignZero;
  if (words[0] > 4) return pelmErrAlignTooLarge;
  ctx->rowAlignBits = static_cast<uint16_t>(words[0] * 8);
  ctx->cacheLimit = words[1];
  return 0;
}

uint16_t pelmRomInit(pelmContext* ctx, uint16_t, const pelmRomDirectory directories[2]) noexcept {
  // A null array empties both directories.
  for (int i = 0; i < 2; ++i) ctx->rom[i] = directories ? directories[i] : pelmRomDirectory{};
  return 0;
}

uint16_t pelmOpen(pelmContext* ctx) noexcept {
  if (const uint16_t rc = pelmFontsOpen(ctx)) return rc;
  if (const uint16_t rc = pelmCachesOpen(ctx)) {
    // Undoes the first half, so a failed open does not leave the fonts open alone.
    pelmFontsClose(ctx);
    return rc;
  }
  return 0;
}

uint16_t pelmClose(pelmContext* ctx) noexcept {
  pelmCachesClose(ctx);
  pelmFontsClose(ctx);
  return 0;
}

uint16_t pelmFontSelect(pelmContext* ctx, pelmFontContext* fc) noexcept {
  const uint16_t family = fc->formatWord & pelmFormatFamily;
  if (family == 0) return pelmErrNoFormat;
  ctx->faceRetry = 1;
  // Zero stands for the default and must be replaced before the range check, which would refuse
  // it.
  if (fc->strokeWeight == 0) fc->strokeWeight = pelmDefaultStrokeWeight;
  if (fc->strokeWeight < 256 || fc->strokeWeight > 8192) return pelmErrStrokeWeight;
  if (fc->formatWord & pelmFormatByNumber) ctx->faceRetry = 0;
  // The number is cleared before the record is copied and used as the strike's key, so records
  // differing only in an unused number share a strike.
  if ((family == pelmFormatPs || family == pelmFormatTt) && !(fc->formatWord & pelmFormatByNumber)) fc->fontNumber = 0;
  std::memcpy(&ctx->fontContext, fc, sizeof *fc);
  if ((fc->modeFlags & pelmModeGlyphIndex) && family == pelmFormatTt) {
    // The low four bits are the platform and the next four the encoding: 0x31 gives platform 1,
    // encoding 3. Only the context's copy changes, before the strike is chosen by it.
    ctx->fontContext.cmapPlatform = fc->cmapSelect & 0xF;
    ctx->fontContext.cmapEncoding = (fc->cmapSelect >> 4) & 0xF;
  }
  if (pelmStrikeSelect(ctx, &ctx->fontContext) != 0) return pelmErrListMemory;
  return pelmSymbolSetSelect(ctx, &ctx->fontContext);
}

// On a failed render the error is returned, nothing is cached and the caller's pointer is left as
// it was.
uint16_t pelmMakeGlyph(pelmContext* ctx, uint32_t code, pelmGlyph** glyph, int16_t advanceOverride) noexcept {
  if (!ctx->strike) {
    if (glyph) *glyph = nullptr;
    return pelmErrNoStrike;
  }
  if (!glyph) return pelmErrNoStrike;
  // Glyph-index mode keys the cache by the code passed here as well.
  if (pelmGlyph* g = pelmGlyphFind(ctx->strike, code)) {
    pelmGlyphTouch(ctx, g);
    *glyph = g;
    // Empty glyphs are cached too, so a hit has to report 607 again, as the first rendering did.
    return pelmGlyphDataSize(ctx, g, &ctx->fontContext) == 0 ? pelmEmptyGlyph : pelmOk;
  }
  ctx->advanceOverride = advanceOverride;
  pelmGlyph* g = nullptr;
  // The guard turns an abort deep in the format code into a plain result code.
  const uint16_t rc = pelmGuarded([&] { return pelmGlyphRender(ctx, &ctx->fontContext, code, &g); });
  if (rc != pelmOk && rc != pelmEmptyGlyph) return rc;
  pelmGlyphInsert(ctx, g, code, pelmGlyphDataSize(ctx, g, &ctx->fontContext));
  *glyph = g;
  return rc;
}

// Mode is a bit mask, 1 for strikes and 2 for fonts. The gain is the rise in each purged pool's
// remaining budget: 1000 left before and 5000 after count as 4000.
int32_t pelmCachePurge(pelmContext* ctx, int mode) noexcept {
  if (mode < 1 || mode > 3) return 0;
  const int32_t before0 = ctx->pools.left[0], before1 = ctx->pools.left[1];
  if ((mode & 1) && ctx->pools.strikeList) {
    pelmLink* list = ctx->pools.strikeList;
    while (!pelmListEmpty(list)) pelmStrikeFree(ctx, reinterpret_cast<pelmStrikeCache*>(list->prev));
  }
  if ((mode & 2) && ctx->pools.fontList) {
    pelmLink* list = ctx->pools.fontList;
    while (!pelmListEmpty(list)) pelmFontRelease(ctx, reinterpret_cast<pelmFont*>(list->prev));
  }
  int32_t gained = 0;
  if (mode & 1) gained += ctx->pools.left[0] - before0;
  if (mode & 2) gained += ctx->pools.left[1] - before1;
  return gained;
}

uint16_t pelmFacePurge(pelmContext* ctx, const pelmFontContext* fc) noexcept {
  if (pelmLink* list = ctx->pools.strikeList) {
    // Frees one strike of the face per round, the current one first. With two such strikes there
    // are three rounds, the last one ending the loop through made.
    for (;;) {
      pelmStrikeCache* s = nullptr;
      bool made = false;
      if (ctx->strike && ctx->strike->fontContext.fontData == fc->fontData) {
        s = ctx->strike;
      } else {
        for (pelmLink* l = list->next; l != list; l = l->next) {
          auto* c = reinterpret_cast<pelmStrikeCache*>(l);
          if (c->fontContext.fontData == fc->fontData) {
            s = c;
            pelmListUnlink(&s->link);
            pelmListPushFront(list, &s->link);
            break;
          }
        }
      }
      if (!s) {
        s = static_cast<pelmStrikeCache*>(pelmGlyphAlloc(ctx, sizeof(pelmStrikeCache)));
        // Returns before the font is released and the contexts are cleared, though strikes freed
        // in earlier rounds stay freed.
        if (!s) return pelmErrListMemory;
        pelmListPushFront(list, &s->link);
        std::memcpy(&s->fontContext, fc, sizeof *fc);
        made = true;
      }
      // pelmStrikeFree resets the current strike, so glyph requests return 53 until a font is
      // selected again.
      ctx->strike = s;
      pelmStrikeFree(ctx, s);
      if (made) break;
    }
  }
  if (pelmLink* list = ctx->pools.fontList) {
    pelmFontKeySet(ctx, fc);
    for (pelmLink* l = list->next; l != list; l = l->next) {
      auto* f = reinterpret_cast<pelmFont*>(l);
      if (pelmFontMatches(ctx, f, fc)) {
        pelmFontRelease(ctx, f);
        // Leaving at once matters, because l points into the record just released. At most one
        // font is released per call.
        break;
      }
    }
  }
  // Clears the remembered contexts, so none of them still refers to the purged face.
  std::memset(&ctx->fontContext, 0, sizeof ctx->fontContext);
  std::memset(&ctx->scaledContext, 0, sizeof ctx->scaledContext);
  std::memset(&ctx->pools.transformContext, 0, sizeof ctx->pools.transformContext);
  return 0;
}
