// Textures: solid and image textures with alpha and tag planes, the texture cache's budget, node limit
// and holds, the low-depth pattern fix, and the choice of conversion target for image textures.
#include <gtest/gtest.h>

#include <cstring>

#include "color_doubles.h"

namespace {
using namespace ctest;
using CV = qzrColorValue_t;
using PF = qzrPlaneFormat_t;
using Plane = qzrBitmap::Plane_t;
using M = qzrColorMgr;

// Builds a one-plane format without subsampling. The fixed profile id 5 is the output's device
// space; it matches neither of the fixture's profiles, 1 and 2, so colours and images bound for
// these formats have to be converted.
qzrPixelFormat_t outFormat(uint32_t id, uint16_t bits, uint8_t comps, uint16_t flags = 0) {
  qzrPixelFormat_t f{};
  f.id = id;
  f.profileId = 5;
  f.planeCount = 1;
  f.hBase = f.vBase = 1;
  f.planes[0].flags = flags;
  f.planes[0].bitsPerSample = bits;
  f.planes[0].components = comps;
  f.planes[0].hSampling = f.planes[0].vSampling = 1;
  return f;
}

// Shared fixture: a manager wired to an output double and two profile doubles. out and memory are
// declared before mgr, so they outlive it when the members are destroyed in reverse order.
// Textures obtained from the manager are handed back with textureRelease.
struct TexTest : ::testing::Test {
  ActiveLog log;
  OutDouble out;
  qzrMemMgr memory{1 << 22};
  qzrColorOptions options;
  std::unique_ptr<qzrColorMgr> mgr;
  ProfileDouble srgb{1}, scrgb{2};
  // Band 8: 24-bit BGR in the device space 5; second band 11: 8-bit gray; textures 10 and 13: 1-bit.
  void make(uint32_t tagBits = 0) {
    // The order matters: band, second band, first texture, second texture.
    // ChangedTextureFormatFlushes relies on index 2 being the format with id 10.
    out.formats = {outFormat(8, 24, 3, PF::flReversed), outFormat(11, 8, 1), outFormat(10, 1, 1), outFormat(13, 1, 1)};
    out.tagBits = tagBits;
    // Options go in through the constructor, so a test that changes them calls make() again. SetUp
    // has already built a manager by then; the assignment replaces it.
    mgr = std::make_unique<qzrColorMgr>(options, &out, &memory);
    mgr->addProfile(&srgb);
    mgr->addProfile(&scrgb);
    mgr->setProfileBlend(&srgb);
    // Comes after the blend profile is chosen. ScRgbAlphaFormatHoldsSixteenBits repeats the same
    // pair of calls in the same order when it switches the profile.
    mgr->setFormats();
  }
  void SetUp() override { make(); }
  // Gives the address and not a copy, so tests can compare format pointers by identity. As make()
  // replaces the manager, ask again after calling it.
  const qzrPixelFormat_t* fmt(M::Format f) { return &mgr->format(f); }
  // The flags tell the kind of object painted: 1 is text, 2 vector graphics, 8 an image. The
  // manager takes them by pointer, but here that is the address of the by-value parameter, so a
  // caller sees no change to its own flags.
  qzrTexture* solid(const CV& c, M::Format f, uint32_t flags = 2) { return mgr->_textureColor(1, c, fmt(f), &flags); }
};

// ---- solid textures -----------------------------------------------------------------------------------

TEST_F(TexTest, AlphaFormatHoldsTheAlpha) {
  // Only the alpha should reach the texture; the colour 1, 2, 3 is there to show that it leaves no
  // trace in an alpha-only format.
  qzrTexture* t = solid(rgb8(1, 2, 3, 0.5f), M::fmtAlpha);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, 1);
  EXPECT_EQ(t->height, 1);
  EXPECT_EQ(t->planes[0].flags, 0x21u);
  // 0.5 x 255 = 127.5, which rounds up to 128.
  EXPECT_EQ(t->planes[0].inlineValue[0], 128);
  // A single pixel whose value sits inside the plane is handed out without entering the cache,
  // unlike the textures that the output builds in CacheTexTest.
  EXPECT_FALSE(t->isCached());
  EXPECT_EQ(t->byteSize(), 280u);
  EXPECT_TRUE(t->sharesStorage());
  mgr->textureRelease(t);
}

TEST_F(TexTest, ScRgbAlphaFormatHoldsSixteenBits) {
  // Switching the blend space to scRGB takes effect on the formats through a second setFormats().
  mgr->setProfileBlend(&scrgb);
  mgr->setFormats();
  qzrPixelFormat_t a15 = builtin(15);
  uint32_t flags = 2;
  qzrTexture* t = mgr->_textureColor(2, rgb8(1, 2, 3, 0.5f), &a15, &flags);
  ASSERT_NE(t, nullptr);
  uint16_t v;
  std::memcpy(&v, t->planes[0].inlineValue, 2);
  // 0.5 x 65535 = 32767.5, rounded up to 32768. The value is read with memcpy because the inline
  // storage is addressed as bytes.
  EXPECT_EQ(v, 32768);
  mgr->textureRelease(t);
}

// A colour through the manager equals the hand-built texture: colour converted into the band's space,
// alpha plane, and a tag plane scaled by the alpha.
TEST_F(TexTest, SolidTexturesEqualHandBuiltOnes) {
  make(24);
  const CV c = rgb8(10, 20, 30, 0.5f);
  // Blend colour with alpha, tagged (sRGB, format 5 + 24-bit tag): no conversion, BGR order.
  qzrTexture* t = solid(c, M::fmtBlendAlphaTagged, 2);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->planeCount(), 3u);
  // Format 5 stores blue first, so 10, 20, 30 becomes 30, 20, 10. The tag for vector graphics is
  // full green, scaled by the alpha: 255 x 128 / 255 = 128.
  const uint8_t colour[3] = {30, 20, 10}, alpha = 128, tag[3] = {0, 128, 0};
  EXPECT_EQ(t->planes[0].flags, 0x21u);
  EXPECT_EQ(std::memcmp(t->planes[0].inlineValue, colour, 3), 0);
  EXPECT_EQ(t->planes[1].flags, 0x21u);
  EXPECT_EQ(t->planes[1].inlineValue[0], alpha);
  EXPECT_EQ(t->planes[2].flags & 0x21u, 0x21u);
  EXPECT_EQ(std::memcmp(t->planes[2].inlineValue, tag, 3), 0);
  // Source and blend space are both sRGB here, so the output must not be asked to convert.
  EXPECT_TRUE(out.colorCalls.empty());
  mgr->textureRelease(t);
  // Band tagged (device space 5): converted by the output (the double adds 5), text tag 1.
  t = solid(c, M::fmtBandTagged, 1);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(out.colorCalls.size(), 1u);
  // The output is asked to write straight into the band's byte order, so no swap is needed
  // afterwards.
  EXPECT_EQ(out.colorCalls[0].dstFlags, CV::fl8 | CV::flReversed);
  // Each channel is 5 higher than in the blend case, 30 + 5 = 35 and so on, still blue first. The
  // text tag keeps its full 255 although the colour's alpha is 0.5, since this format has no alpha
  // plane.
  const uint8_t device[3] = {35, 25, 15}, text[3] = {255, 0, 0};
  EXPECT_EQ(std::memcmp(t->planes[0].inlineValue, device, 3), 0);
  EXPECT_EQ(std::memcmp(t->planes[1].inlineValue, text, 3), 0);
  mgr->textureRelease(t);
}

// One case: the depth of the tag plane, the object flags, the 32-bit word expected in the plane
// and the pixels that word covers, which is 32 / bits: 16 at two bits, 8 at four.
struct TagPattern {
  uint32_t bits, flags;
  uint32_t word;
  int32_t width;
};

// Uses WithParamInterface and not TestWithParam because TexTest already derives from
// ::testing::Test, and a second Test base would be ambiguous.
class TagPatterns : public TexTest, public ::testing::WithParamInterface<TagPattern> {};

TEST_P(TagPatterns, LowDepthTagsArePatternWords) {
  const TagPattern c = GetParam();
  // SetUp made a manager without tags; this one has a tag plane of the depth under test.
  make(c.bits);
  qzrTexture* t = solid(rgb8(1, 2, 3), M::fmtBlendTagged, c.flags);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->planeCount(), 2u);
  const Plane& p = t->planes[1];
  EXPECT_EQ(p.flags & 0x3u, 0x3u);
  EXPECT_EQ(p.width, c.width);
  EXPECT_EQ(p.height, 1);
  // One row of one 32-bit word is enough, as the pattern repeats across the painted area.
  EXPECT_EQ(p.stride, 4);
  uint32_t w;
  std::memcpy(&w, p.data, 4);
  // All four bytes of each expected word are equal, so the comparison does not depend on byte
  // order.
  EXPECT_EQ(w, c.word);
  mgr->textureRelease(t);
}

// The tag value is 1 for text, 2 for vector graphics and 3 for images, repeated to fill the word.
// At two bits, 01 01 01 01 gives the byte 0x55; at four bits, 0011 0011 gives 0x33. Flags 3 (text
// and graphics) therefore yield 0x55555555, and 9 (image and text) yields 0x33333333.
INSTANTIATE_TEST_SUITE_P(Kinds, TagPatterns,
                         ::testing::Values(TagPattern{2, 1, 0x55555555u, 16}, TagPattern{2, 2, 0xAAAAAAAAu, 16},
                                           TagPattern{2, 8, 0xFFFFFFFFu, 16}, TagPattern{4, 1, 0x11111111u, 8},
                                           TagPattern{4, 2, 0x22222222u, 8}, TagPattern{4, 8, 0x33333333u, 8},
                                           // Image wins over text, text over vector graphics; no kind is 2.
                                           TagPattern{2, 3, 0x55555555u, 16}, TagPattern{2, 0, 0xAAAAAAAAu, 16},
                                           TagPattern{4, 9, 0x33333333u, 8}, TagPattern{4, 0x10, 0x22222222u, 8}));

// ---- the texture cache --------------------------------------------------------------------------------

TEST(TextureCacheBuckets, CountFollowsTheLimitOrTheBudget) {
  // The results fit one bucket per 4096 bytes of budget, or one per 8 nodes once a limit is set,
  // rounded down to a power of two and at least 16. So 131071 / 4096 = 31 gives 16, 131072 / 4096
  // = 32 gives 32, and a limit of 1000 / 8 = 125 gives 64. A limit that is not zero overrides the
  // budget.
  const struct {
    uint32_t budget, limit, buckets;
  } cases[] = {{2097152, 0, 512}, {0, 0, 16}, {131071, 0, 16}, {131072, 0, 32}, {2097152, 255, 16},
               {2097152, 256, 32}, {0, 1000, 64}};
  for (const auto& c : cases) EXPECT_EQ(qzrTextureCache::bucketCountFor(c.budget, c.limit), c.buckets) << c.budget << " " << c.limit;
}

struct CacheTexTest : TexTest {
  // Asks for the output's own texture format, the kind that goes through the output and the cache.
  // Only red varies, so r acts as the cache key, and the flags are the second part of a match.
  qzrTexture* screen(uint8_t r, uint32_t flags = 2) { return solid(rgb8(r, 0, 0), M::fmtTexture, flags); }
};

TEST_F(CacheTexTest, RepeatedColourIsOneOutputTexture) {
  qzrTexture* a = screen(1);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->isCached());
  EXPECT_EQ(a->format->id, 10u);
  // Releasing ends the caller's hold but leaves the texture in the cache, which is why the next
  // request can return the same pointer.
  mgr->textureRelease(a);
  qzrTexture* b = screen(1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(out.textureCalls, 1);
  EXPECT_EQ(out.colorCalls.size(), 1u);
  // The double reports 1000 bytes per texture. Two requests for one colour charge the budget once.
  EXPECT_EQ(mgr->textureCache().held(), 1000u);
  mgr->textureRelease(b);
  // A flag the texture lacks: another texture.
  qzrTexture* c = screen(1, 2 | 8);
  EXPECT_NE(c, a);
  EXPECT_EQ(out.textureCalls, 2);
  mgr->textureRelease(c);
  // A hit moves to the front.
  qzrTexture* again = screen(1);
  EXPECT_EQ(mgr->textureCache().recency()[0], again);
  mgr->textureRelease(again);
}

TEST_F(CacheTexTest, BudgetZeroNeverCaches) {
  // The budget is read when the manager is built, hence the second make().
  options.texturePoolBytes = 0;
  make();
  qzrTexture* a = screen(1);
  qzrTexture* b = screen(1);
  ASSERT_TRUE(a && b);
  // Both textures are still held here, so different pointers really mean two objects and not a
  // reused address.
  EXPECT_NE(a, b);
  EXPECT_FALSE(a->isCached());
  EXPECT_EQ(mgr->textureCache().count(), 0u);
  mgr->textureRelease(a);
  mgr->textureRelease(b);
  // With no cache to keep them, the release itself deletes each texture.
  EXPECT_EQ(out.texturesDeleted, 2);
}

TEST_F(CacheTexTest, OversizeEvictsEverythingAndStaysUncached) {
  // Room for three textures of 1000 bytes; the two made next use 2000 and are released at once, so
  // both can be evicted.
  options.texturePoolBytes = 3000;
  make();
  mgr->textureRelease(screen(1));
  mgr->textureRelease(screen(2));
  EXPECT_EQ(mgr->textureCache().count(), 2u);
  // 4000 bytes exceed the whole budget. Eviction runs until the cache is empty, still finds too
  // little room, and the texture goes to the caller uncached.
  out.textureSize = 4000;
  qzrTexture* big = screen(3);
  ASSERT_NE(big, nullptr);
  EXPECT_FALSE(big->isCached());
  EXPECT_EQ(mgr->textureCache().count(), 0u);
  EXPECT_EQ(mgr->textureCache().held(), 0u);
  EXPECT_EQ(out.texturesDeleted, 2);
  mgr->textureRelease(big);
  // The uncached texture dies on release, adding one to the two evicted.
  EXPECT_EQ(out.texturesDeleted, 3);
}

TEST_F(CacheTexTest, NodeLimitEvictsTheLeastRecentlyUsed) {
  options.textureNodes = 2;
  make();
  mgr->textureRelease(screen(1));
  mgr->textureRelease(screen(2));
  mgr->textureRelease(screen(1));  // 1 used again: 2 is the oldest
  mgr->textureRelease(screen(3));
  // Three colours were built and the repeated request for 1 was a hit, so there are three output
  // calls for four requests.
  EXPECT_EQ(out.textureCalls, 3);
  EXPECT_EQ(mgr->textureCache().count(), 2u);
  // 1 and 3 must both be hits, as the call count stays at 3; colour 2 was the one evicted and
  // costs a fourth call below.
  mgr->textureRelease(screen(1));
  mgr->textureRelease(screen(3));
  EXPECT_EQ(out.textureCalls, 3);
  mgr->textureRelease(screen(2));
  EXPECT_EQ(out.textureCalls, 4);
}

// Two requests before painting: the first texture survives the second's eviction.
TEST_F(CacheTexTest, HeldTexturesSurviveEviction) {
  // With a limit of one node, a takes the only place and cannot be evicted while the test holds
  // it.
  options.textureNodes = 1;
  make();
  qzrTexture* a = screen(1);
  qzrTexture* b = screen(2);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->isCached());
  EXPECT_FALSE(b->isCached());  // nothing evictable: returned to the caller uncached
  EXPECT_EQ(out.texturesDeleted, 0);
  EXPECT_EQ(a->planes[0].flags, a->planes[0].flags);  // still readable under ASan
  mgr->textureRelease(b);
  // b was never in the cache, so its release deletes it at once. Releasing a, which is cached,
  // deletes nothing yet; that happens when the request for colour 3 needs its node.
  EXPECT_EQ(out.texturesDeleted, 1);
  mgr->textureRelease(a);
  qzrTexture* c = screen(3);  // a is evictable now
  EXPECT_TRUE(c->isCached());
  EXPECT_EQ(out.texturesDeleted, 2);
  // A flush while c is held leaves it to its holder.
  mgr->textureCache().flush();
  // The flush only detaches a held texture. The last release then finds it uncached and deletes
  // it, which accounts for the third deletion.
  EXPECT_FALSE(c->isCached());
  EXPECT_EQ(out.texturesDeleted, 2);
  mgr->textureRelease(c);
  EXPECT_EQ(out.texturesDeleted, 3);
}

TEST_F(CacheTexTest, SharedStorageAndOutputFailure) {
  // A texture that reports shared storage is kept out of the cache even though the budget has room
  // for it.
  out.onTexture = [](OutTexture& t) { t.shares = true; };
  qzrTexture* a = screen(1);
  EXPECT_FALSE(a->isCached());
  mgr->textureRelease(a);
  out.onTexture = nullptr;
  out.failTexture = true;
  uint32_t flags = 2;
  // A colour not asked for before, so that a cached texture cannot hide the failure.
  EXPECT_EQ(mgr->_textureColor(1, rgb8(9, 9, 9), fmt(M::fmtTexture), &flags), nullptr);
  EXPECT_EQ(log.last(), "Failed to construct texture for color");
  // failTexture is still set, yet the message is now about the colour: conversion comes before the
  // output is asked for a texture, and its failure ends the request.
  out.failColor = true;
  EXPECT_EQ(mgr->_textureColor(1, rgb8(8, 9, 9), fmt(M::fmtTexture), &flags), nullptr);
  EXPECT_EQ(log.last(), "Failed to convert color from source to destination colorspace");
}

TEST_F(CacheTexTest, ChangedTextureFormatFlushes) {
  mgr->textureRelease(screen(1));
  mgr->setFormats();
  EXPECT_EQ(mgr->textureCache().count(), 1u);  // unchanged formats keep the cache
  // Index 2 is the output's first texture format. Its depth changes while the id stays 10, and
  // that alone must empty the cache.
  out.formats[2].planes[0].bitsPerSample = 2;
  mgr->setFormats();
  EXPECT_EQ(mgr->textureCache().count(), 0u);
  EXPECT_EQ(out.texturesDeleted, 1);
}

// Module tiles are byte-swapped into the texture's own copy, once, never in place.
TEST_F(CacheTexTest, LowDepthPatternsAreSwappedOncePerTexture) {
  // Without a cache each request runs the hook again, so two textures are built from the same tile
  // memory.
  options.texturePoolBytes = 0;
  make();
  uint32_t tile[2] = {0x11223344u, 0xA1B2C3D4u};
  // Stands for an output that hands out a pattern it keeps: one bit per pixel, 32 pixels or 4
  // bytes per row, two rows.
  out.onTexture = [&](OutTexture& t) {
    t.planes[0].flags = Plane::flUniform;
    t.planes[0].data = reinterpret_cast<uint8_t*>(tile);
    t.planes[0].stride = 4;
    t.planes[0].width = 32;
    t.planes[0].height = 2;
  };
  qzrTexture* a = screen(1);
  qzrTexture* b = screen(1);
  ASSERT_TRUE(a && b);
  // The tile is shared by both textures. A swap in place would alter the output's memory, and the
  // second texture would swap the words back again.
  EXPECT_EQ(tile[0], 0x11223344u);
  EXPECT_EQ(tile[1], 0xA1B2C3D4u);
  for (qzrTexture* t : {a, b}) {
    uint32_t w[2];
    std::memcpy(w, t->planes[0].data, 8);
    EXPECT_EQ(w[0], 0x44332211u);
    EXPECT_EQ(w[1], 0xD4C3B2A1u);
    t->fixLowDepthPlanes();  // a second call changes nothing
    std::memcpy(w, t->planes[0].data, 8);
    EXPECT_EQ(w[0], 0x44332211u);
  }
  mgr->textureRelease(a);
  mgr->textureRelease(b);
  // Planes that are no pattern stay: plain storage, all set, inline, external.
  const uint32_t kinds[] = {0u, Plane::flUniform | Plane::flAllSet, Plane::flUniform | Plane::flExternal};
  for (uint32_t k : kinds) {
    out.onTexture = [&](OutTexture& t) {
      t.planes[0].flags = k;
      t.planes[0].data = reinterpret_cast<uint8_t*>(tile);
      t.planes[0].stride = 4;
      t.planes[0].width = 32;
      t.planes[0].height = 2;
    };
    qzrTexture* t = screen(2);
    // The pointer still leads to the tile, so no private copy was made and nothing was swapped.
    EXPECT_EQ(t->planes[0].data, reinterpret_cast<uint8_t*>(tile)) << k;
    mgr->textureRelease(t);
  }
  EXPECT_EQ(tile[0], 0x11223344u);
}

// ---- image textures -----------------------------------------------------------------------------------

struct ImageTexTest : TexTest {
  qzrPixelFormat_t rgba = builtin(3);
  // Makes an image whose bytes differ along rows, columns and planes, so a swapped channel or
  // wrong offset shows up: plane 1, row 1, byte 2 holds 16 + 3 + 2 + 1 = 22. The origin 10, 20 is
  // not zero, to let tests see that it is carried over.
  std::unique_ptr<qzrBitmapFeral> image(const qzrPixelFormat_t* f, int32_t w = 4, int32_t h = 2) {
    auto b = std::make_unique<qzrBitmapFeral>(f, qzrRect_t{10, 20, 10 + w, 20 + h}, true);
    for (uint32_t i = 0; i < b->planeCount(); ++i) {
      Plane& p = b->planes[i];
      for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.stride; ++x) p.data[y * p.stride + x] = uint8_t(16 * i + 3 * y + x + 1);
      // After the fill the plane is neither clear nor uniform; left set, these flags would
      // contradict its bytes.
      p.flags &= ~(Plane::flAllClear | Plane::flUniform);
      p.writeCount = 1;
    }
    return b;
  }
};

TEST_F(ImageTexTest, RgbaImageIntoTheTaggedBandEqualsHandBuilt) {
  make(24);
  auto img = image(&rgba);
  uint32_t flags = 8;
  qzrTexture* t = mgr->textureImage(*img, fmt(M::fmtBandTagged), &flags);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(out.imageCalls, 1);
  EXPECT_EQ(t->format, fmt(M::fmtBandTagged));
  // The texture takes its origin from the image's rectangle.
  EXPECT_EQ(t->x, 10);
  EXPECT_EQ(t->y, 20);
  ASSERT_EQ(t->planeCount(), 2u);
  // The converted pixels live in the manager's own texturing bitmap, which the texture points
  // into, so it has to stay pinned while the texture is in use.
  EXPECT_TRUE(mgr->texturingBitmap().isPinned());
  // Hand-built: BGR of every RGB pixel, the image tag (3) everywhere.
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      const uint8_t* s = img->planes[0].data + y * img->planes[0].stride + 3 * x;
      const uint8_t* d = t->planes[0].data + y * t->planes[0].stride + 3 * x;
      EXPECT_EQ(d[0], s[2]);
      EXPECT_EQ(d[1], s[1]);
      EXPECT_EQ(d[2], s[0]);
      // The tag plane may hold one inline value or full storage. Only with storage is there a row
      // and pixel offset to add.
      const uint8_t* g = t->planes[1].valuePtr(t->format->planes[1]);
      if (!t->planes[1].isInline()) g += y * t->planes[1].stride + 3 * x;
      EXPECT_EQ(g[0], 0);
      EXPECT_EQ(g[1], 0);
      EXPECT_EQ(g[2], 255);
    }
  EXPECT_EQ(t->planes[0].data, mgr->texturingBitmap().planes[0].data);
  mgr->textureRelease(t);
}

TEST_F(ImageTexTest, RgbaImageIntoBlendAlphaSharesItsAlpha) {
  make(24);
  qzrPixelFormat_t bgra = builtin(5);
  auto img = image(&bgra);
  uint32_t flags = 8;
  qzrTexture* t = mgr->textureImage(*img, fmt(M::fmtBlendAlphaTagged), &flags);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(out.imageCalls, 0);  // already in the blend-with-alpha format
  ASSERT_EQ(t->planeCount(), 3u);
  // Colour and alpha point into the image without a copy, so the image must outlive the texture.
  // The cleared ownership flag keeps the release from freeing the image's memory.
  EXPECT_EQ(t->planes[0].data, img->planes[0].data);
  EXPECT_EQ(t->planes[1].data, img->planes[1].data);
  EXPECT_EQ(t->planes[0].flags & Plane::flOwnsStorage, 0u);
  // Alpha plane with storage: the 24-bit tag is not scaled.
  const uint8_t tag[3] = {0, 0, 255};
  EXPECT_EQ(std::memcmp(t->planes[2].inlineValue, tag, 3), 0);
  mgr->textureRelease(t);
  // A format with alpha from an image without: the alpha plane is uniformly opaque.
  qzrPixelFormat_t bgr = builtin(4);
  auto plain = image(&bgr);
  t = mgr->textureImage(*plain, fmt(M::fmtBlendAlpha), &flags);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(out.imageCalls, 1);  // 4 is not 5: converted
  mgr->textureRelease(t);
}

// One row of the choice table: what is asked for, what the image is in, and which format, if any,
// the output is told to convert into.
struct ChoiceCase {
  M::Format wanted;
  uint32_t imageFormat;  // a manager format index + 1000, or a built-in id
  bool taggedOutput;
  int target;  // the format the image is converted into (a manager format), -1 none, -2 scratch
};

class TextureChoice : public ImageTexTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(TextureChoice, ConversionTarget) {
  const ChoiceCase c = GetParam();
  // A tag depth of 4 makes the manager set up its tagged formats; this must come before a manager
  // format is read for the image.
  make(c.taggedOutput ? 4 : 0);
  qzrPixelFormat_t imf = c.imageFormat >= 1000 ? mgr->format(M::Format(c.imageFormat - 1000)) : builtin(c.imageFormat);
  auto img = image(&imf);
  const qzrPixelFormat_t* converted = nullptr;
  // The double skips the pixel work and only reports the destination through the hook. converted
  // stays null when no conversion is requested.
  out.convertImages = false;
  out.onImage = [&](const qzrBitmap&, qzrBitmap& dst) { converted = dst.format; };
  uint32_t flags = 2;
  qzrTexture* t = mgr->textureImage(*img, fmt(c.wanted), &flags);
  ASSERT_NE(t, nullptr);
  if (c.target == -1) {
    EXPECT_EQ(converted, nullptr);
  } else if (c.target == -2) {
    ASSERT_NE(converted, nullptr);
    // An image in another format than the wanted mask goes through the manager's scratch format,
    // which has taken on the wanted id.
    EXPECT_EQ(converted, fmt(M::fmtScratch));
    EXPECT_EQ(converted->id, fmt(c.wanted)->id);
  } else {
    EXPECT_EQ(converted, fmt(M::Format(c.target)));
  }
  // Output textures need a further step: the pixels, already in a band format, are passed to the
  // output to be made into a texture.
  if (c.wanted == M::fmtTexture || c.wanted == M::fmtTexture2) {
    EXPECT_EQ(out.textureImageCalls, 1);
  }
  mgr->textureRelease(t);
}

constexpr uint32_t In(M::Format f) { return 1000 + f; }

// An output texture is reached through its band: wanting fmtTexture from format 3 converts into
// fmtBand, or into fmtBandTagged when the image carries tags and the output takes them. An image
// already in the matching colour layout is used as it is, even if the wanted format has a tag
// plane on top, as with fmtBandTagged from fmtBand.
INSTANTIATE_TEST_SUITE_P(
    Table, TextureChoice,
    ::testing::Values(ChoiceCase{M::fmtTexture, 3, false, M::fmtBand}, ChoiceCase{M::fmtBand, 3, false, M::fmtBand},
                      ChoiceCase{M::fmtTexture, In(M::fmtBlendTagged), true, M::fmtBandTagged},
                      ChoiceCase{M::fmtBand, In(M::fmtBand), false, -1},
                      ChoiceCase{M::fmtBandTagged, 3, true, M::fmtBandTagged},
                      ChoiceCase{M::fmtBandTagged, In(M::fmtBand), true, -1},
                      ChoiceCase{M::fmtTexture2, 3, false, M::fmtBand2}, ChoiceCase{M::fmtBand2, 3, false, M::fmtBand2},
                      ChoiceCase{M::fmtBand2, In(M::fmtBlendTagged), true, M::fmtBand2Tagged},
                      ChoiceCase{M::fmtBand2Tagged, 3, true, M::fmtBand2Tagged},
                      ChoiceCase{M::fmtBand2Tagged, In(M::fmtBand2), true, -1},
                      ChoiceCase{M::fmtBlend, 3, false, M::fmtBlend}, ChoiceCase{M::fmtBlend, 4, false, -1},
                      ChoiceCase{M::fmtBlendTagged, 3, true, M::fmtBlendTagged},
                      ChoiceCase{M::fmtBlendTagged, 4, true, -1},
                      ChoiceCase{M::fmtBlendAlpha, 3, false, M::fmtBlendAlpha},
                      ChoiceCase{M::fmtBlendAlphaTagged, 3, true, M::fmtBlendAlphaTagged},
                      ChoiceCase{M::fmtBlendAlphaTagged, 5, true, -1}, ChoiceCase{M::fmtAlpha, 3, false, M::fmtAlpha},
                      ChoiceCase{M::fmtMask, 1, false, -1}, ChoiceCase{M::fmtMask, 6, false, -2}));

TEST_F(ImageTexTest, ConversionFailureGivesNull) {
  auto img = image(&rgba);
  out.failImage = true;
  uint32_t flags = 8;
  EXPECT_EQ(mgr->textureImage(*img, fmt(M::fmtBand), &flags), nullptr);
  const auto texts = log.texts();
  // The output's error is logged first, with the code it returned, then the manager's own message.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Output module failed to color convert image; err: -3");
  EXPECT_EQ(texts[1], "Failed to color convert source image");
  // A failed conversion must not leave the texturing bitmap pinned, since there is no texture
  // whose release could unpin it.
  EXPECT_FALSE(mgr->texturingBitmap().isPinned());
}

}  // namespace
