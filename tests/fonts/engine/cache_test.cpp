// Pools, strike caches, the glyph cache and the font list, driven through the entry points with the
// recording format row.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "fonts/engine/cache.h"
#include "fonts/engine/font_list.h"
#include "tests/fonts/engine/fake_format.h"

namespace {

using fake::Engine;

const uint8_t fontA[64] = {1}, fontB[64] = {2}, fontC[64] = {3}, fontD[64] = {4};

int32_t glyphCost(int32_t dataSize) { return pelmPoolRounded(static_cast<int32_t>(sizeof(pelmGlyph)) + dataSize); }
const int32_t kStrikeCost = pelmPoolRounded(sizeof(pelmStrikeCache));

pelmGlyph* make(Engine& e, uint32_t code, uint16_t* rc = nullptr) {
  pelmGlyph* g = nullptr;
  const uint16_t r = pelmMakeGlyph(e.get(), code, &g, 0);
  if (rc) *rc = r;
  return g;
}

TEST(EnginePools, RequestsCostTheirRoundedSize) {
  Engine e;
  struct Case {
    int pool;
    int32_t size, cost;
  } cases[] = {{0, 0, 4}, {0, 1, 8}, {0, 4, 8}, {0, 5, 12}, {1, 8, 12}, {1, 9, 16}, {2, 100, 104}, {2, 9000, 9004}};
  for (const Case& c : cases) {
    const int32_t before = e->pools.left[c.pool];
    void* p = pelmPoolAlloc(e.get(), c.pool, c.size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(before - e->pools.left[c.pool], c.cost) << c.pool << " " << c.size;
    for (int32_t i = 0; i < c.size; ++i) ASSERT_EQ(static_cast<uint8_t*>(p)[i], 0);
    pelmPoolFree(e.get(), c.pool, p);
    EXPECT_EQ(e->pools.left[c.pool], before);
  }
  EXPECT_EQ(pelmPoolAlloc(e.get(), 3, 8), nullptr);
  EXPECT_EQ(pelmWorkAlloc(e.get(), 384001), nullptr);
  pelmPoolFree(e.get(), 3, nullptr);
}

// Pool-0 blocks given back while the caches are open are kept (two, the larger ones) and handed out again
// cleared, with the pool charged as for a fresh block; other pools, large blocks and blocks given back with
// the caches closed go back to the system, and closing gives the kept ones back.
TEST(EnginePools, GivenBackGlyphBlocksAreKeptClearedAndCharged) {
  Engine e;
  pelmPools& pools = e->pools;
  auto alloc = [&](int pool, int32_t size) {
    auto* p = static_cast<uint8_t*>(pelmPoolAlloc(e.get(), pool, size));
    EXPECT_NE(p, nullptr) << size;
    if (p) std::memset(p, 0xA5, static_cast<size_t>(size));  // what a cleared reuse must not show
    return p;
  };
  auto kept = [&] { return int{pools.spare[0] != nullptr} + int{pools.spare[1] != nullptr}; };
  const int32_t start = pools.left[0];  // the caches' anchors are taken
  uint8_t* a = alloc(0, 500);
  uint8_t* b = alloc(0, 600);
  uint8_t* c = alloc(0, 700);
  pelmPoolFree(e.get(), 0, a);
  pelmPoolFree(e.get(), 0, b);
  EXPECT_EQ(kept(), 2);
  pelmPoolFree(e.get(), 0, c);  // takes the place of the smallest (500), which goes
  EXPECT_EQ(kept(), 2);
  EXPECT_EQ(pools.left[0], start);
  // The smallest kept block that holds the request, cleared over the request, charged its rounded size;
  // none holds 800 bytes, and a 500-byte block given back now is smaller than both kept ones.
  struct Step {
    int32_t size;
    uint8_t* want;
  } steps[] = {{550, b}, {650, c}, {590, b}};
  for (const Step& s : steps) {
    const int32_t before = pools.left[0];
    auto* p = static_cast<uint8_t*>(pelmPoolAlloc(e.get(), 0, s.size));
    EXPECT_EQ(p, s.want) << s.size;
    ASSERT_NE(p, nullptr);
    for (int32_t i = 0; i < s.size; ++i) ASSERT_EQ(p[i], 0) << s.size << " " << i;
    EXPECT_EQ(before - pools.left[0], pelmPoolRounded(s.size));
    std::memset(p, 0xA5, static_cast<size_t>(s.size));
    pelmPoolFree(e.get(), 0, p);
    EXPECT_EQ(pools.left[0], before);
  }
  // A block given back that is no larger than both kept ones goes back itself.
  uint8_t* big = alloc(0, 800);
  EXPECT_NE(big, b);
  EXPECT_NE(big, c);
  EXPECT_EQ(alloc(0, 550), b);
  EXPECT_EQ(alloc(0, 560), c);
  EXPECT_EQ(kept(), 0);
  uint8_t* fresh = alloc(0, 500);
  pelmPoolFree(e.get(), 0, big);
  pelmPoolFree(e.get(), 0, b);
  pelmPoolFree(e.get(), 0, fresh);
  EXPECT_EQ(alloc(0, 500), b);
  pelmPoolFree(e.get(), 0, b);
  pelmPoolFree(e.get(), 0, c);  // in place of b
  EXPECT_EQ(alloc(0, 500), c);
  pelmPoolFree(e.get(), 0, c);
  EXPECT_EQ(pools.left[0], start);
  // The budget holds whatever is kept: a request the pool has no room for fails.
  pools.left[0] = 600;
  EXPECT_EQ(pelmPoolAlloc(e.get(), 0, 700), nullptr);
  pools.left[0] = start;
  // Pools 1 and 2, and blocks above 16 KB, are not kept.
  void* const spares[2] = {pools.spare[0], pools.spare[1]};
  for (const auto& [pool, size] : {std::pair{1, 900}, std::pair{2, 900}, std::pair{0, 20000}}) {
    pelmPoolFree(e.get(), pool, alloc(pool, size));
    EXPECT_EQ(pools.spare[0], spares[0]) << pool << " " << size;
    EXPECT_EQ(pools.spare[1], spares[1]) << pool << " " << size;
  }
  // Closing gives the kept blocks back (the leak checker sees any left), and blocks given back with the
  // caches closed are not kept.
  EXPECT_EQ(pelmClose(e.get()), 0);
  EXPECT_EQ(kept(), 0);
  pelmPoolFree(e.get(), 0, alloc(0, 300));
  EXPECT_EQ(kept(), 0);
  EXPECT_EQ(pelmOpen(e.get()), 0);
}

TEST(EnginePools, RequestAboveBudgetFailsWithoutEvicting) {
  Engine e;
  pelmFontContext fc = fake::context(fontA);
  ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
  for (uint32_t code = 1; code <= 5; ++code) ASSERT_NE(make(e, code), nullptr);
  const int32_t left0 = e->pools.left[0], left1 = e->pools.left[1];
  EXPECT_EQ(pelmGlyphAlloc(e.get(), 384001), nullptr);
  EXPECT_EQ(pelmGlyphAlloc(e.get(), 383997), nullptr);  // its rounded size is above the budget
  EXPECT_EQ(pelmFontMemAlloc(e.get(), 1024001), nullptr);
  EXPECT_EQ(e->pools.left[0], left0);
  EXPECT_EQ(e->pools.left[1], left1);
  EXPECT_EQ(e->strike->glyphCount, 5);
  EXPECT_EQ(fake::count(e->pools.fontList), 1);
}

TEST(EngineGlyphCache, EvictionTakesLeastRecentlyUsed) {
  Engine e;
  fake::rec().fallback.outlineSize = 30000;
  pelmFontContext fc = fake::context(fontA);
  ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
  uint32_t code = 1;
  while (e->pools.left[0] >= glyphCost(30000)) ASSERT_NE(make(e, code++), nullptr);
  const uint32_t made = code - 1;
  // A hit on a glyph made since the last selection does not move it: glyph 1 stays the least recently used.
  ASSERT_NE(make(e, 1), nullptr);
  ASSERT_NE(make(e, code), nullptr);
  EXPECT_EQ(pelmGlyphFind(e->strike, 1), nullptr);
  for (uint32_t c = 2; c <= made; ++c) EXPECT_NE(pelmGlyphFind(e->strike, c), nullptr) << c;
  EXPECT_EQ(e->strike->glyphCount, made);
}

TEST(EngineGlyphCache, StrikeLosingItsLastGlyphGoesUnlessCurrent) {
  Engine e;
  fake::rec().fallback.outlineSize = 30000;
  pelmFontContext a = fake::context(fontA), b = fake::context(fontB);
  ASSERT_EQ(pelmFontSelect(e.get(), &a), 0);
  ASSERT_NE(make(e, 1), nullptr);
  ASSERT_EQ(pelmFontSelect(e.get(), &b), 0);
  EXPECT_EQ(fake::count(e->pools.strikeList), 2);
  uint32_t code = 1;
  while (e->pools.left[0] >= glyphCost(30000)) ASSERT_NE(make(e, code++), nullptr);
  ASSERT_NE(make(e, code++), nullptr);  // evicts A's only glyph, and A with it
  EXPECT_EQ(fake::count(e->pools.strikeList), 1);
  EXPECT_EQ(&e->strike->link, e->pools.strikeList->next);

  // The current strike keeps living while a large glyph of its own evicts all its other glyphs.
  fake::rec().glyphs[9999].outlineSize = 380000;
  ASSERT_NE(make(e, 9999), nullptr);
  EXPECT_EQ(fake::count(e->pools.strikeList), 1);
  EXPECT_EQ(e->strike->glyphCount, 1);
  EXPECT_NE(pelmGlyphFind(e->strike, 9999), nullptr);
}

TEST(EngineGlyphCache, HitRelinksOncePerSelection) {
  Engine e;
  pelmFontContext a = fake::context(fontA), b = fake::context(fontB);
  ASSERT_EQ(pelmFontSelect(e.get(), &a), 0);
  pelmGlyph* g1 = make(e, 1);
  pelmGlyph* g2 = make(e, 2);
  pelmGlyph* g3 = make(e, 3);
  auto front = [&] { return reinterpret_cast<pelmGlyph*>(e->pools.glyphLru->next); };
  ASSERT_EQ(front(), g3);
  EXPECT_EQ(make(e, 1), g1);
  EXPECT_EQ(front(), g3);  // made since the last selection: not moved
  ASSERT_EQ(pelmFontSelect(e.get(), &b), 0);
  ASSERT_NE(make(e, 7), nullptr);
  ASSERT_EQ(pelmFontSelect(e.get(), &a), 0);
  const size_t callsBefore = fake::rec().calls.size();
  EXPECT_EQ(make(e, 1), g1);  // A's glyphs are found again
  EXPECT_EQ(front(), g1);
  EXPECT_EQ(g1->cache.stale, 0);
  EXPECT_EQ(make(e, 2), g2);
  EXPECT_EQ(front(), g2);
  EXPECT_EQ(make(e, 1), g1);
  EXPECT_EQ(front(), g2);  // the second hit on g1 in this selection does not move it
  EXPECT_EQ(make(e, 3), g3);
  EXPECT_EQ(front(), g3);
  EXPECT_EQ(fake::rec().calls.size(), callsBefore);  // no production for hits
  EXPECT_EQ(pelmGlyphFind(e->strike, 1), g1);
}

TEST(EngineGlyphCache, OversizedGlyphGoesAtNextAllocation) {
  Engine e(/*cacheLimit=*/2000);
  fake::rec().glyphs[1].outlineSize = 5000;
  pelmFontContext fc = fake::context(fontA);
  ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
  const int32_t before = e->pools.left[0];
  uint16_t rc = 1;
  pelmGlyph* big = make(e, 1, &rc);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(big->outline.dataSize, 5000);
  EXPECT_EQ(e->oversized, big);
  EXPECT_EQ(before - e->pools.left[0], glyphCost(5000));
  ASSERT_NE(make(e, 2), nullptr);
  EXPECT_EQ(pelmGlyphFind(e->strike, 1), nullptr);
  EXPECT_EQ(e->oversized, nullptr);
  EXPECT_EQ(before - e->pools.left[0], glyphCost(1000));
}

TEST(EngineFontList, FontsInUseArePassedOver) {
  Engine e;
  // Each font's state takes 300,000 bytes of pool 1: three fonts fit beside the outline store.
  fake::rec().fontState = 300000;
  const uint8_t* data[] = {fontA, fontB, fontC};
  for (const uint8_t* d : data) {
    pelmFontContext fc = fake::context(d);
    ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
    ASSERT_NE(make(e, 1), nullptr);
  }
  ASSERT_EQ(fake::count(e->pools.fontList), 3);
  // The oldest font (A, at the tail) is in use: the allocation for D releases B instead of failing.
  auto* tail = reinterpret_cast<pelmFont*>(e->pools.fontList->prev);
  ASSERT_EQ(tail->fontData, fontA);
  tail->inUse = 1;
  pelmFontContext fd = fake::context(fontD);
  ASSERT_EQ(pelmFontSelect(e.get(), &fd), 0);
  uint16_t rc = 1;
  ASSERT_NE(make(e, 1, &rc), nullptr);
  EXPECT_EQ(rc, 0);
  std::vector<const uint8_t*> left;
  for (pelmLink* l = e->pools.fontList->next; l != e->pools.fontList; l = l->next)
    left.push_back(reinterpret_cast<pelmFont*>(l)->fontData);
  EXPECT_EQ(left, (std::vector<const uint8_t*>{fontD, fontC, fontA}));

  // With every font in use the allocation fails and nothing is released.
  for (pelmLink* l = e->pools.fontList->next; l != e->pools.fontList; l = l->next)
    reinterpret_cast<pelmFont*>(l)->inUse = 1;
  const int32_t left1 = e->pools.left[1];
  EXPECT_EQ(pelmFontMemAlloc(e.get(), 400000), nullptr);
  EXPECT_EQ(e->pools.left[1], left1);
  EXPECT_EQ(fake::count(e->pools.fontList), 3);
}

TEST(EngineFontList, OpenFailureOf403IsRetriedOnce) {
  Engine e;
  pelmFontContext fc = fake::context(fontA);
  ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
  fake::rec().openCodes = {403};
  uint16_t rc = 1;
  ASSERT_NE(make(e, 1, &rc), nullptr);
  EXPECT_EQ(fake::rec().opens, 2);
  fake::rec().openCodes = {403, 403};
  pelmFontContext fb = fake::context(fontB);
  ASSERT_EQ(pelmFontSelect(e.get(), &fb), 0);
  pelmGlyph* g = reinterpret_cast<pelmGlyph*>(&rc);  // a failed production leaves the pointer as it was
  EXPECT_EQ(pelmMakeGlyph(e.get(), 1, &g, 0), 403);
  EXPECT_EQ(g, reinterpret_cast<pelmGlyph*>(&rc));
  fake::rec().openCodes = {3005};
  pelmFontContext fcc = fake::context(fontC);
  ASSERT_EQ(pelmFontSelect(e.get(), &fcc), 0);
  make(e, 1, &rc);
  EXPECT_EQ(rc, 3005);
  EXPECT_EQ(fake::count(e->pools.fontList), 1);
}

TEST(EngineFontList, CffOutlinesGetLinkedPostScriptRecord) {
  Engine e;
  fake::rec().cffOutlines = true;
  fake::rec().fontState = 1000;
  pelmFontContext fc = fake::context(fontA);
  ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
  ASSERT_NE(make(e, 5), nullptr);
  ASSERT_EQ(fake::count(e->pools.fontList), 1);
  auto* f = reinterpret_cast<pelmFont*>(e->pools.fontList->next);
  ASSERT_NE(f->linked, nullptr);
  EXPECT_EQ(f->linked->format, pelmFormatPs);
  EXPECT_EQ(fake::rec().calls[0], "tt.open");
  EXPECT_EQ(fake::rec().calls[1], "ps.open");
  EXPECT_EQ(fake::rec().calls[2], "ps.select 5");  // glyphs of such a font go through the linked record
  EXPECT_EQ(fake::rec().transformRow, 0);
  const int32_t before = e->pools.left[1];
  const int32_t gained = pelmCachePurge(e.get(), 2);
  EXPECT_EQ(gained, e->pools.left[1] - before);
  EXPECT_EQ(gained, 2 * (pelmPoolRounded(sizeof(pelmFont)) + pelmPoolRounded(1000)));
  EXPECT_EQ(fake::rec().closes, 2);
}

TEST(EngineFontList, FontDataLengthIsPartOfStrikeAndFont) {
  Engine e;
  pelmFontContext whole = fake::context(fontA), shorter = fake::context(fontA);
  shorter.fontDataLength = 32;
  ASSERT_EQ(pelmFontSelect(e.get(), &whole), 0);
  ASSERT_NE(make(e, 1), nullptr);
  ASSERT_EQ(pelmFontSelect(e.get(), &shorter), 0);
  ASSERT_NE(make(e, 1), nullptr);
  EXPECT_EQ(fake::count(e->pools.strikeList), 2);
  ASSERT_EQ(fake::count(e->pools.fontList), 2);
  // Each record keeps the bound its format reads within.
  EXPECT_EQ(reinterpret_cast<pelmFont*>(e->pools.fontList->next)->fontDataLength, 32u);
  EXPECT_EQ(reinterpret_cast<pelmFont*>(e->pools.fontList->prev)->fontDataLength, 64u);
  // Selecting the whole font again finds its strike and glyph.
  ASSERT_EQ(pelmFontSelect(e.get(), &whole), 0);
  EXPECT_EQ(fake::count(e->pools.strikeList), 2);
  EXPECT_EQ(e->strike->glyphCount, 1);
  EXPECT_EQ(e->strike->fontContext.fontDataLength, 64u);
}

TEST(EnginePurge, FaceAndCachePurgesReturnWhatTheyFree) {
  Engine e;
  pelmFontContext a = fake::context(fontA), a2 = fake::context(fontA, 3, 20 * 256), b = fake::context(fontB);
  for (pelmFontContext* fc : {&a, &a2, &b}) {
    ASSERT_EQ(pelmFontSelect(e.get(), fc), 0);
    ASSERT_NE(make(e, 1), nullptr);
    ASSERT_NE(make(e, 2), nullptr);
  }
  ASSERT_EQ(fake::count(e->pools.strikeList), 3);
  ASSERT_EQ(fake::count(e->pools.fontList), 2);

  // Face purge of A: its two strikes and its font record go, B's stay.
  const int32_t left0 = e->pools.left[0], left1 = e->pools.left[1];
  EXPECT_EQ(pelmFacePurge(e.get(), &a), 0);
  EXPECT_EQ(fake::count(e->pools.strikeList), 1);
  EXPECT_EQ(fake::count(e->pools.fontList), 1);
  EXPECT_EQ(e->pools.left[0] - left0, 2 * kStrikeCost + 4 * glyphCost(1000));
  EXPECT_EQ(e->pools.left[1] - left1, pelmPoolRounded(sizeof(pelmFont)));
  EXPECT_EQ(e->strike, nullptr);
  EXPECT_EQ(e->fontContext.fontData, nullptr);

  // A record carrying only the font data drops the strikes but keeps the font.
  pelmFontContext onlyData;
  pelmFontContextClear(&onlyData);
  onlyData.fontData = fontB;
  ASSERT_EQ(pelmFontSelect(e.get(), &b), 0);
  EXPECT_EQ(pelmFacePurge(e.get(), &onlyData), 0);
  EXPECT_EQ(fake::count(e->pools.strikeList), 0);
  EXPECT_EQ(fake::count(e->pools.fontList), 1);

  // Cache purges: mode 4 nothing, mode 1 strikes, mode 2 fonts, mode 3 both added.
  ASSERT_EQ(pelmFontSelect(e.get(), &b), 0);
  ASSERT_NE(make(e, 1), nullptr);
  EXPECT_EQ(pelmCachePurge(e.get(), 4), 0);
  EXPECT_EQ(pelmCachePurge(e.get(), 0), 0);
  EXPECT_EQ(pelmCachePurge(e.get(), 1), kStrikeCost + glyphCost(1000));
  EXPECT_EQ(pelmCachePurge(e.get(), 2), pelmPoolRounded(sizeof(pelmFont)));
  ASSERT_EQ(pelmFontSelect(e.get(), &b), 0);
  ASSERT_NE(make(e, 1), nullptr);  // the font is loaded again
  EXPECT_EQ(pelmCachePurge(e.get(), 3), kStrikeCost + glyphCost(1000) + pelmPoolRounded(sizeof(pelmFont)));
  EXPECT_EQ(pelmMakeGlyph(e.get(), 1, nullptr, 0), 53);
}

TEST(EnginePurge, CloseGivesEveryPoolBack) {
  auto ctx = std::make_unique<pelmContext>();
  fake::reset();
  fake::rec().fontState = 5000;
  pelmInit(ctx.get());
  ctx->formats = &fake::table;
  const uint16_t words[2] = {4, 0xFFFF};
  ASSERT_EQ(pelmConfigure(ctx.get(), words), 0);
  ASSERT_EQ(pelmOpen(ctx.get()), 0);
  for (const uint8_t* d : {fontA, fontB}) {
    for (uint16_t kind : {0, 3}) {
      pelmFontContext fc = fake::context(d, kind);
      ASSERT_EQ(pelmFontSelect(ctx.get(), &fc), 0);
      for (uint32_t code = 0; code < 300; code += 7) {
        pelmGlyph* g = nullptr;
        ASSERT_EQ(pelmMakeGlyph(ctx.get(), code, &g, 0), 0);
      }
    }
  }
  EXPECT_EQ(pelmClose(ctx.get()), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ctx->pools.left[i], ctx->pools.budget[i]) << i;
  EXPECT_EQ(ctx->pools.anchorFlags, 0xE);
  EXPECT_EQ(ctx->stateFlags & 0x16, 0x16);
  EXPECT_EQ(fake::rec().closes, 2);
}

TEST(EngineGlyphCache, BitmapGlyphsHaveTheirRowsAndMetrics) {
  struct Case {
    uint16_t align;
    int32_t box[4];
    uint16_t rowBytes, rows;
    int16_t width, height;
    int32_t originX, originY;
  } cases[] = {
      {1, {0, 640, 0, 640}, 2, 10, 10, 10, 0, 160},
      {4, {0, 31 * 64, 0, 64}, 4, 1, 31, 1, 0, 16},
      {4, {0, 32 * 64, 0, 64}, 8, 1, 32, 1, 0, 16},
      {2, {-100, 300, -70, 50}, 2, 2, 7, 2, -32, 16},
      {1, {0, 64, 0, 20}, 1, 1, 1, 1, 0, 16},  // a box under half a pixel high still gets one row
  };
  for (const Case& c : cases) {
    Engine e(0xFFFF, c.align);
    std::memcpy(fake::rec().fallback.box, c.box, sizeof c.box);
    pelmFontContext fc = fake::context(fontA, 0);
    ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
    const int32_t before = e->pools.left[0];
    pelmGlyph* g = make(e, 1);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->bitmap.rowBytes, c.rowBytes) << c.box[1];
    EXPECT_EQ(g->bitmap.rows, c.rows);
    EXPECT_EQ(g->bitmap.width, c.width);
    EXPECT_EQ(g->bitmap.height, c.height);
    EXPECT_EQ(g->bitmap.originX, c.originX);
    EXPECT_EQ(g->bitmap.originY, c.originY);
    EXPECT_EQ(g->bitmap.advanceDesign, 500);
    EXPECT_EQ(before - e->pools.left[0], glyphCost(c.rowBytes * c.rows));
  }
}

TEST(EngineGlyphCache, EmptyGlyphIsCachedAndReturnsEmptyAgain) {
  for (uint16_t kind : {0, 3}) {
    Engine e;
    fake::rec().glyphs[32].contours = 0;
    pelmFontContext fc = fake::context(fontA, kind);
    ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
    pelmGlyph* g = nullptr;
    ASSERT_EQ(pelmMakeGlyph(e.get(), 32, &g, 0), 607);
    ASSERT_NE(g, nullptr);
    if (kind == 0) {
      EXPECT_EQ(g->bitmap.rows, 0);
      EXPECT_EQ(g->bitmap.rowBytes, 0);
      EXPECT_EQ(g->bitmap.advanceDesign, 500);
      EXPECT_EQ(g->bitmap.advanceX, 500 * 65);
    } else {
      EXPECT_EQ(g->outline.dataSize, 0);
      EXPECT_EQ(g->outline.advanceDesign, 500);
    }
    pelmGlyph* again = nullptr;
    EXPECT_EQ(pelmMakeGlyph(e.get(), 32, &again, 0), 607);
    EXPECT_EQ(again, g);
    // The advance override wins over the glyph's advance.
    pelmGlyph* other = nullptr;
    ASSERT_EQ(pelmMakeGlyph(e.get(), 33, &other, 777), 0);
    EXPECT_EQ(kind == 0 ? other->bitmap.advanceDesign : other->outline.advanceDesign, 777);
  }
}

}  // namespace
