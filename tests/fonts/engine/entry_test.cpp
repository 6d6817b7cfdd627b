// The nine entry points in their calling order: one table of calls and the codes they return.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fonts/engine/formats.h"
#include "tests/fonts/engine/fake_format.h"

namespace {

// Checks the engine's calling contract: which code each entry point returns in which state, and
// what it leaves behind. The first test runs one context through a long table of calls, from init
// and configure to open, select, make glyph, purge and close, where each row builds on the state
// left by the rows before it. The other tests provoke failures in opening, selection and glyph
// production, and check that pool balances, list counts and the caller's glyph pointer come out as
// promised. Apart from a short stretch on the built-in rows, glyphs come from a recording format
// table whose results are set through fake::rec().
const uint8_t kFont[64] = {9};

// One row of the call table. The code is 32 bits wide because the purge calls return the number of
// bytes they freed, not just a status.
struct Step {
  const char* what;
  std::function<int32_t()> call;
  int32_t code;
  std::function<bool()> check;  // state after the call (optional)
};

// The rows are lambdas that capture by reference and run only in the loop at the end, so they all
// work on the same context and records. Moving, adding or removing a row can change what later
// rows should return.
TEST(EngineEntryPoints, CallingOrderAndCodes) {
  auto ctx = std::make_unique<pelmContext>();
  pelmContext* c = ctx.get();
  fake::reset();
  // The first word is the row alignment in bytes, the second the cache limit: {4, 0xFFFF} gives 32
  // alignment bits and a limit of 0xFFFF. Alignment 0 returns 9 but still sets 8 bits and a limit
  // of 0, while 5 returns 1 and changes neither.
  uint16_t zero[2] = {0, 100}, five[2] = {5, 100}, good[2] = {4, 0xFFFF}, one[2] = {1, 5000};
  // Copies of one valid record, each changed to reach one outcome. Stroke weights 256 to 8192 are
  // accepted, 255 and 8193 just outside are refused with 423, and 0 is replaced by 3277 in the
  // caller's record as well.
  pelmFontContext fc = fake::context(kFont), noFormat = fc, light = fc, heavy = fc, unset = fc, edgeLow = fc,
                  edgeHigh = fc, byNumber = fc;
  noFormat.formatWord = 0x0003;
  light.strokeWeight = 255;
  heavy.strokeWeight = 8193;
  unset.strokeWeight = 0;
  unset.fontNumber = 12;
  edgeLow.strokeWeight = 256;
  edgeHigh.strokeWeight = 8192;
  // This bit makes the selection keep the given font number. The record named unset also carries
  // 12 but lacks the bit, so its number is written back as 0.
  byNumber.formatWord |= 0x0400;
  byNumber.fontNumber = 12;
  byNumber.strokeWeight = 500;
  pelmFontContext unknownSet = fc;
  unknownSet.symbolSet = 0x0155;
  // A non-null marker that is never followed: the rows returning 53 can then show that the engine
  // itself cleared the pointer.
  pelmGlyph* glyph = reinterpret_cast<pelmGlyph*>(&fc);
  int32_t gained = 0;

  // Purge results follow from what earlier rows cached. Mode 1 frees the strike with its single
  // glyph, 65. Mode 2 frees only the font record, so the strike stays selected and glyph 66 opens
  // the font a second time. Mode 3 then frees one strike, two glyphs (65, made again, and 66) and
  // one font record.
  const std::vector<Step> steps = {
      {"init", [&] { return pelmInit(c); }, 0, [&] { return c->stateFlags == 0x16 && c->pools.anchorFlags == 0xE; }},
      {"init sets the budgets", [] { return 0; }, 0,
       [&] { return c->pools.left[0] == 384000 && c->pools.left[1] == 1024000 && c->pools.left[2] == 384000; }},
      {"use the recording rows", [&] { c->formats = &fake::table; return 0; }, 0, nullptr},
      {"configure alignment 0", [&] { return pelmConfigure(c, zero); }, 9,
       [&] { return c->rowAlignBits == 8 && c->cacheLimit == 0; }},
      {"configure alignment 5 leaves the configuration", [&] { return pelmConfigure(c, five); }, 1,
       [&] { return c->rowAlignBits == 8 && c->cacheLimit == 0; }},
      {"configure 4 bytes", [&] { return pelmConfigure(c, good); }, 0,
       [&] { return c->rowAlignBits == 32 && c->cacheLimit == 0xFFFF; }},
      {"configure 1 byte", [&] { return pelmConfigure(c, one); }, 0,
       [&] { return c->rowAlignBits == 8 && c->cacheLimit == 5000; }},
      {"configure after a refusal", [&] { return pelmConfigure(c, five); }, 1,
       [&] { return c->rowAlignBits == 8 && c->cacheLimit == 5000; }},
      {"rom init without directories", [&] { return pelmRomInit(c, 7, nullptr); }, 0, nullptr},
      {"glyph while closed", [&] { return pelmMakeGlyph(c, 65, &glyph, 0); }, 53, [&] { return glyph == nullptr; }},
      {"open", [&] { return pelmOpen(c); }, 0, [&] { return (c->stateFlags & 0x16) == 0x10; }},
      {"open twice", [&] { return pelmOpen(c); }, 33, [&] { return (c->stateFlags & 0x16) == 0x10; }},
      {"glyph before any selection", [&] { glyph = reinterpret_cast<pelmGlyph*>(&fc); return pelmMakeGlyph(c, 65, &glyph, 0); },
       53, [&] { return glyph == nullptr; }},
      {"select without a format", [&] { return pelmFontSelect(c, &noFormat); }, 3, nullptr},
      {"select stroke weight 255", [&] { return pelmFontSelect(c, &light); }, 423, nullptr},
      {"select stroke weight 8193", [&] { return pelmFontSelect(c, &heavy); }, 423, nullptr},
      {"select stroke weight 256", [&] { return pelmFontSelect(c, &edgeLow); }, 0, nullptr},
      {"select stroke weight 8192", [&] { return pelmFontSelect(c, &edgeHigh); }, 0, nullptr},
      {"select writes back the default stroke weight and font number", [&] { return pelmFontSelect(c, &unset); }, 0,
       [&] { return unset.strokeWeight == 3277 && unset.fontNumber == 0 && c->fontContext.strokeWeight == 3277; }},
      {"select by number keeps the number, face retry off", [&] { return pelmFontSelect(c, &byNumber); }, 0,
       [&] { return byNumber.fontNumber == 12 && c->faceRetry == 0; }},
      {"select an unknown symbol set", [&] { return pelmFontSelect(c, &unknownSet); }, 54, nullptr},
      {"select again", [&] { return pelmFontSelect(c, &fc); }, 0, [&] { return c->faceRetry == 1; }},
      {"glyph", [&] { return pelmMakeGlyph(c, 65, &glyph, 0); }, 0, [&] { return glyph && glyph->outline.dataSize == 1000; }},
      {"purge mode 4", [&] { return pelmCachePurge(c, 4); }, 0, nullptr},
      {"purge mode 1", [&] { return gained = pelmCachePurge(c, 1); },
       pelmPoolRounded(sizeof(pelmStrikeCache)) + pelmPoolRounded(sizeof(pelmGlyph) + 1000),
       [&] { return c->strike == nullptr; }},
      {"glyph after purge mode 1", [&] { return pelmMakeGlyph(c, 65, &glyph, 0); }, 53, [&] { return glyph == nullptr; }},
      {"select after the purge", [&] { return pelmFontSelect(c, &fc); }, 0, nullptr},
      {"glyph again", [&] { return pelmMakeGlyph(c, 65, &glyph, 0); }, 0, nullptr},
      {"purge mode 2 releases the font in use", [&] { return pelmCachePurge(c, 2); }, pelmPoolRounded(sizeof(pelmFont)),
       [&] { return fake::count(c->pools.fontList) == 0 && fake::rec().closes == 1; }},
      {"a new glyph loads the font again", [&] { return pelmMakeGlyph(c, 66, &glyph, 0); }, 0,
       [&] { return fake::count(c->pools.fontList) == 1 && fake::rec().opens == 2; }},
      {"purge mode 3", [&] { return pelmCachePurge(c, 3); },
       pelmPoolRounded(sizeof(pelmStrikeCache)) + 2 * pelmPoolRounded(sizeof(pelmGlyph) + 1000) +
           pelmPoolRounded(sizeof(pelmFont)),
       nullptr},
      {"face purge", [&] { return pelmFacePurge(c, &fc); }, 0, nullptr},
      {"close", [&] { return pelmClose(c); }, 0, [&] { return (c->stateFlags & 0x16) == 0x16; }},
      {"close gives the pools back", [] { return 0; }, 0,
       [&] { return c->pools.left[0] == 384000 && c->pools.left[1] == 1024000 && c->pools.left[2] == 384000; }},
      {"glyph after close", [&] { return pelmMakeGlyph(c, 65, &glyph, 0); }, 53, nullptr},
      {"reopen", [&] { return pelmOpen(c); }, 0, nullptr},
      {"select after reopening", [&] { return pelmFontSelect(c, &fc); }, 0, nullptr},
      {"glyph after reopening", [&] { return pelmMakeGlyph(c, 65, &glyph, 0); }, 0, nullptr},
      {"leave: purge", [&] { return pelmCachePurge(c, 3) > 0 ? 0 : -1; }, 0, nullptr},
      {"leave: close", [&] { return pelmClose(c); }, 0, [&] { return c->pools.left[1] == 1024000; }},
  };
  // The expectations do not stop the loop, so after a failing row the later ones may fail just
  // because the state differs; look at the first failure.
  for (const Step& s : steps) {
    EXPECT_EQ(s.call(), s.code) << s.what;
    if (s.check) {
      EXPECT_TRUE(s.check()) << s.what;
    }
  }
  (void)gained;
}

TEST(EngineEntryPoints, FailedOpenLeavesTheEngineClosed) {
  auto ctx = std::make_unique<pelmContext>();
  pelmInit(ctx.get());
  // Pool 1 too small for the outline store: 602 and everything given back.
  ctx->pools.left[1] = 9000;
  EXPECT_EQ(pelmOpen(ctx.get()), 602);
  // Init leaves both of these bits set and a successful open clears them, so finding them set
  // means closed.
  EXPECT_EQ(ctx->stateFlags & 0x6, 0x6);
  EXPECT_EQ(ctx->pools.left[1], 9000);
  EXPECT_EQ(ctx->pools.anchorFlags, 0xE);
  // Pool 0 without room for a list anchor: 92, and the font half is closed again.
  pelmInit(ctx.get());
  ctx->pools.left[0] = 8;
  EXPECT_EQ(pelmOpen(ctx.get()), 92);
  EXPECT_EQ(ctx->stateFlags & 0x6, 0x6);
  EXPECT_EQ(ctx->pools.left[0], 8);
  // Pool 1 is whole again although it had room for the outline store: the part that had opened was
  // undone when pool 0 failed.
  EXPECT_EQ(ctx->pools.left[1], 1024000);
  // No room for a strike cache: 92 from the selection.
  pelmInit(ctx.get());
  ASSERT_EQ(pelmOpen(ctx.get()), 0);
  ctx->pools.left[0] = 100;
  pelmFontContext fc = fake::context(kFont);
  EXPECT_EQ(pelmFontSelect(ctx.get(), &fc), 92);
  // Undoes the pretended shortage before closing. With the failed selection keeping nothing, pool
  // 0 should stand at its budget less the two list anchors taken by open, and close adds those
  // back.
  ctx->pools.left[0] = ctx->pools.budget[0] - 2 * pelmPoolRounded(sizeof(pelmLink));
  EXPECT_EQ(pelmClose(ctx.get()), 0);
}

// Every change to fc is followed by a new selection, because glyph calls work from the selected
// state and not from the caller's record.
TEST(EngineEntryPoints, GlyphSelectionFailures) {
  fake::Engine e;
  // The format row answers 3020 for glyph 70. Whether the caller sees that code or 69 depends on
  // the symbol set selected below.
  fake::rec().glyphs[70].selectCode = 3020;
  pelmFontContext fc = fake::context(kFont);
  fc.symbolSet = 0x8000;  // codes as they are: face retry applies and ends in 69
  ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
  pelmGlyph* g = nullptr;
  EXPECT_EQ(pelmMakeGlyph(e.get(), 70, &g, 0), 69);
  // The alternate mapping is tried once more for TrueType fonts asking for it.
  fc.modeFlags |= pelmModeAltRetry;
  ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
  fake::rec().calls.clear();
  EXPECT_EQ(pelmMakeGlyph(e.get(), 70, &g, 0), 69);
  // The calls were cleared just before, so the two entries are the first attempt and the single
  // retry within one glyph call.
  EXPECT_EQ(std::count(fake::rec().calls.begin(), fake::rec().calls.end(), "tt.select 70"), 2);
  // Glyph indexes (0xFF11) return the format's own code.
  fc = fake::context(kFont);
  ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
  EXPECT_EQ(pelmMakeGlyph(e.get(), 70, &g, 0), 3020);
  // Format 0x3000 has no row: 52 at font lookup.
  fc.formatWord = 0x3003;
  // The selection accepts a format it has no row for, and the failure shows only when a glyph
  // needs the font. A format word with no format at all, such as 0x0003 in the table above, is
  // already refused by the selection.
  ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
  EXPECT_EQ(pelmMakeGlyph(e.get(), 1, &g, 0), 52);
  // Quadratic outlines are refused for PostScript fonts; output kinds 4 to 15 everywhere.
  fc.formatWord = 0x1002;
  ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
  EXPECT_EQ(pelmMakeGlyph(e.get(), 1, &g, 0), 950);
  for (uint16_t kind : {4, 5, 6, 15}) {
    fc.formatWord = static_cast<uint16_t>(0x2000 | kind);
    ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
    EXPECT_EQ(pelmMakeGlyph(e.get(), 1, &g, 0), 950) << kind;
  }
  // The built-in PostScript row reads a program that is no CFF as a Type 1 program (this one has no
  // Private dictionary); the TrueType row reads the font (this one has no tables).
  pelmContext* c = e.get();
  c->formats = &pelmFormatTableBuiltin;
  // Drops the strikes and font records made through the recording rows, so that the next glyph has
  // to open its font through the built-in ones. It also ends the selection, hence the new select
  // before each glyph call.
  pelmCachePurge(c, 3);
  fc = fake::context(kFont);
  fc.formatWord = static_cast<uint16_t>(pelmFormatPs | 3);
  ASSERT_EQ(pelmFontSelect(c, &fc), 0);
  EXPECT_EQ(pelmMakeGlyph(c, 1, &g, 0), 303);
  fc = fake::context(kFont);
  ASSERT_EQ(pelmFontSelect(c, &fc), 0);
  EXPECT_EQ(pelmMakeGlyph(c, 1, &g, 0), 440);
  c->formats = &fake::table;
}

TEST(EngineEntryPoints, GlyphIndexModeTakesTheCmapFromItsSelector) {
  fake::Engine e;
  pelmFontContext fc = fake::context(kFont);
  fc.modeFlags = pelmModeGlyphIndex;
  // The low four bits, 3, become the platform and the next four, 1, the encoding.
  fc.cmapSelect = 0x13;  // platform 3, encoding 1
  ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
  EXPECT_EQ(e->fontContext.cmapPlatform, 3);
  EXPECT_EQ(e->fontContext.cmapEncoding, 1);
  // The code passed in is the glyph index and the cache key.
  pelmGlyph* g = nullptr;
  ASSERT_EQ(pelmMakeGlyph(e.get(), 0x1234, &g, 0), 0);
  EXPECT_EQ(g->cache.key, 0x1234u);
  // The recorded call prints the code in decimal: 0x1234 is 4660, so it reached the format row
  // unmapped.
  EXPECT_EQ(fake::rec().calls.back(), "tt.select 4660");
  // PostScript fonts leave the cmap fields as given.
  fc.formatWord = 0x1003;
  ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
  // Zero also shows that the platform worked out by the first selection went into the engine's
  // record and not back into fc, which is selected again here.
  EXPECT_EQ(e->fontContext.cmapPlatform, 0);
}

TEST(EngineEntryPoints, DeepFailuresReturnTheirCode) {
  fake::Engine e;
  fake::rec().glyphs[80].abortCode = 3006;
  pelmFontContext fc = fake::context(kFont);
  ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
  // Taken after the selection, so the strike cache is already paid for and only the failed glyph
  // could change the balance.
  const int32_t left0 = e->pools.left[0];
  pelmGlyph* g = reinterpret_cast<pelmGlyph*>(&fc);
  EXPECT_EQ(pelmMakeGlyph(e.get(), 80, &g, 0), 3006);
  // A failure during production leaves the caller's pointer alone, unlike the 53 returned when
  // nothing is selected, which sets it to null.
  EXPECT_EQ(g, reinterpret_cast<pelmGlyph*>(&fc));
  EXPECT_EQ(e->pools.left[0], left0);
  EXPECT_EQ(pelmMakeGlyph(e.get(), 81, &g, 0), 0);  // the engine goes on
  // The failure is not cached: asking again runs the production again and gives the same code.
  EXPECT_EQ(pelmMakeGlyph(e.get(), 80, &g, 0), 3006);

  // A font whose open fails through the error exit is not kept.
  fake::rec().openAbort = 3010;
  static const uint8_t other[8] = {1};
  pelmFontContext fo = fake::context(other);
  ASSERT_EQ(pelmFontSelect(e.get(), &fo), 0);
  // Selecting does not open the font; the first glyph does. The balance taken here therefore
  // covers everything the failed open allocates.
  const int32_t left1 = e->pools.left[1];
  EXPECT_EQ(pelmMakeGlyph(e.get(), 1, &g, 0), 3010);
  EXPECT_EQ(e->pools.left[1], left1);
  // The one record left is that of kFont, opened by the glyph calls above.
  EXPECT_EQ(fake::count(e->pools.fontList), 1);
}

}  // namespace
