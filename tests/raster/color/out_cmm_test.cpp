// The output's colour-world store through a double of the engine's entries: built-in worlds loaded once
// and cached, worlds built from profile bytes, removal destroying a profile's worlds, conversions of
// colours and images, and each failure with its message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "color_doubles.h"
#include "raster/color/out_cmm.h"
#include "raster/memory/bitmap_storage.h"

namespace {
using namespace ctest;
using CV = qzrColorValue_t;

// The engine double: every call recorded; worlds are small records naming how they were made.
struct FakeWorld {
  // Holds the resource name for a loaded world, or the two profiles' bytes joined as "A->B" for a
  // built one.
  std::string made;
};
struct Engine {
  bool failInit = false;
  // Zero means success; any other value is returned by the matching entry as its error.
  int32_t loadError = 0, createError = 0, colorError = 0, imageError = 0;
  std::vector<std::string> loads, creates;
  std::vector<std::string> destroyed;
  std::vector<VyxCmmColor> colorSrc, colorDst;
  std::vector<VyxImage> imageSrc, imageDst;
  int inits = 0, deinits = 0;
};
// The entries are lambdas without captures, as plain function pointers need, so they reach the
// current test's engine through this global.
Engine* g = nullptr;
// Its address serves as a context handle that is not null. It is compared but not read through.
int contextToken = 0;

// The lambdas are matched to the table's fields by position, so their order must follow the
// declaration: open, close, load, build, destroy, convert a colour, convert an image.
const qzrCmmEntries kFake = {
    []() noexcept -> VyxCmm* {
      ++g->inits;
      return g->failInit ? nullptr : reinterpret_cast<VyxCmm*>(&contextToken);
    },
    [](VyxCmm*) noexcept { ++g->deinits; },
    [](VyxCmm* c, const VyxSource* s, uint32_t reserved, VyxCmmWorld** out) noexcept -> int32_t {
      EXPECT_EQ(c, reinterpret_cast<VyxCmm*>(&contextToken));
      EXPECT_EQ(s->kind, VYX_SOURCE_RESOURCE_A);
      EXPECT_EQ(s->ref, nullptr);
      EXPECT_STREQ(static_cast<const char*>(s->resType), "ColorWorlds");
      EXPECT_EQ(reserved, 0u);
      // Recorded before the error check, so failed loads are listed too; on an error the output
      // pointer is not written.
      g->loads.push_back(static_cast<const char*>(s->resName));
      if (g->loadError) return g->loadError;
      *out = reinterpret_cast<VyxCmmWorld*>(new FakeWorld{static_cast<const char*>(s->resName)});
      return 0;
    },
    [](VyxCmm*, const VyxSource* s, const VyxSource* d, int32_t, uint32_t, VyxCmmWorld** out) noexcept -> int32_t {
      EXPECT_EQ(s->kind, VYX_SOURCE_MEMORY);
      EXPECT_EQ(d->kind, VYX_SOURCE_MEMORY);
      // Profile bytes have no terminating zero, so the string is built from pointer and size.
      std::string made(static_cast<const char*>(s->ref), s->size);
      made += "->";
      made.append(static_cast<const char*>(d->ref), d->size);
      g->creates.push_back(made);
      if (g->createError) return g->createError;
      *out = reinterpret_cast<VyxCmmWorld*>(new FakeWorld{made});
      return 0;
    },
    [](VyxCmmWorld* w) noexcept {
      auto* f = reinterpret_cast<FakeWorld*>(w);
      // The name is copied out before the world is deleted.
      g->destroyed.push_back(f->made);
      delete f;
    },
    [](VyxCmmWorld*, const VyxCmmColor* s, VyxCmmColor* d, uint32_t) noexcept -> int32_t {
      g->colorSrc.push_back(*s);
      // This keeps the destination as it arrived, before the samples are written, which shows the
      // layout that was asked for.
      g->colorDst.push_back(*d);
      if (g->colorError) return g->colorError;
      // Inverts each sample byte, so a test sees the engine's output.
      const uint32_t bytes = d->channels * ((d->flags & 1) ? 2 : 1);
      for (uint32_t i = 0; i < bytes; ++i) d->samples[i] = uint8_t(~s->samples[i]);
      return 0;
    },
    [](VyxCmmWorld*, const VyxImage* s, VyxImage* d, uint32_t) noexcept -> int32_t {
      // The records are copied but their plane pointers still aim at the caller's bitmaps, which
      // must be alive when a test follows them.
      g->imageSrc.push_back(*s);
      g->imageDst.push_back(*d);
      if (g->imageError) return g->imageError;
      // Plane 0 alone is filled, so correct alpha in the result must have come from the store and
      // not from the engine.
      for (uint32_t y = 0; y < d->height; ++y)
        std::memset(static_cast<uint8_t*>(d->planes[0].data) + y * d->planes[0].stride, 0x5A, d->planes[0].stride);
      return 0;
    },
};

struct StoreTest : ::testing::Test {
  ActiveLog log;
  Engine engine;
  std::unique_ptr<qzrOutCmm> store;
  // The ids are given up front, as no manager is there to assign them.
  ProfileDouble a{7, u"/a.icc"}, b{8, u"/b.icc"}, c{9, u"/c.icc"};
  void SetUp() override {
    // The store's constructor calls into the entries, so g has to be set before the store is made.
    g = &engine;
    a.bytes = {'A'};
    b.bytes = {'B'};
    c.bytes = {'C'};
    store = std::make_unique<qzrOutCmm>(kFake);
  }
  void TearDown() override {
    // Destroying the store calls the entries once more, so it goes while g is still valid.
    store.reset();
    g = nullptr;
  }
  // The alpha of 0.25 differs from the default of 1, so a result shows whether it was carried
  // over.
  bool convert(uint32_t sid, uint32_t did, CV& dst) { return store->convertColor(sid, rgb8(1, 2, 3, 0.25f), did, dst); }
};

TEST_F(StoreTest, BuiltInWorldsLoadOnceFromTheResources) {
  CV d = wanted(3, CV::fl8);
  ASSERT_TRUE(convert(1, 2, d));
  ASSERT_TRUE(convert(1, 2, d));
  ASSERT_EQ(engine.loads.size(), 1u);
  EXPECT_EQ(engine.loads[0], "sRGB-scRGB.cw");
  ASSERT_TRUE(convert(2, 1, d));
  // A world works in one direction, so the way back from 2 to 1 needs a second one.
  ASSERT_EQ(engine.loads.size(), 2u);
  EXPECT_EQ(engine.loads[1], "scRGB-sRGB.cw");
  EXPECT_TRUE(engine.creates.empty());
  EXPECT_EQ(store->worldCount(), 2u);
  // Just the worlds are cached: all three conversions reached the engine.
  EXPECT_EQ(engine.colorSrc.size(), 3u);
  store.reset();
  EXPECT_EQ(engine.destroyed.size(), 2u);
  EXPECT_EQ(engine.deinits, 1);
}

TEST_F(StoreTest, WorldsAreBuiltFromProfileBytes) {
  ASSERT_TRUE(store->profileAdd(&a));
  ASSERT_TRUE(store->profileAdd(&b));
  CV d = wanted(3, CV::fl8);
  ASSERT_TRUE(convert(7, 8, d));
  ASSERT_TRUE(convert(7, 8, d));
  ASSERT_EQ(engine.creates.size(), 1u);
  EXPECT_EQ(engine.creates[0], "A->B");
  EXPECT_TRUE(engine.loads.empty());  // not a built-in pair
  // Two conversions read the bytes once, because the second one uses the cached world.
  EXPECT_EQ(a.reads, 1);
  // The engine's answer comes back with the source's alpha.
  EXPECT_EQ(d.channels.u8[0], 0xFE);
  // The source's 3 is 0x03, which the engine double inverts to 0xFC.
  EXPECT_EQ(d.channels.u8[2], 0xFC);
  EXPECT_FLOAT_EQ(d.alpha, 0.25f);
  EXPECT_EQ(d.count, 3);
}

TEST_F(StoreTest, RemovingAProfileDestroysItsWorlds) {
  store->profileAdd(&a);
  store->profileAdd(&b);
  store->profileAdd(&c);
  CV d = wanted(3, CV::fl8);
  ASSERT_TRUE(convert(7, 8, d));
  ASSERT_TRUE(convert(8, 7, d));
  ASSERT_TRUE(convert(9, 8, d));
  EXPECT_EQ(store->worldCount(), 3u);
  store->profileRemove(&a);
  EXPECT_EQ(store->profileCount(), 2u);
  // Worlds go if the profile is on either side: A->B and B->A are destroyed, C->B stays.
  EXPECT_EQ(store->worldCount(), 1u);
  ASSERT_EQ(engine.destroyed.size(), 2u);
  // The order of the two destructions is left open, so whichever entry is not A->B must be B->A.
  EXPECT_EQ(engine.destroyed[0] == "A->B" ? engine.destroyed[1] : engine.destroyed[0], "B->A");
  EXPECT_FALSE(convert(7, 8, d));
  EXPECT_EQ(log.last(), "Failed to find colorworld for conversion; sid: 7, did: 8");
  store->profileAdd(&a);
  ASSERT_TRUE(convert(7, 8, d));
  // Three worlds were built at first and one after the profile came back; the failed attempt in
  // between did not get as far as the engine.
  EXPECT_EQ(engine.creates.size(), 4u);
}

TEST_F(StoreTest, Failures) {
  CV d = wanted(3, CV::fl8);
  store->profileAdd(&a);
  // A profile never added: nothing cached.
  EXPECT_FALSE(convert(7, 8, d));
  const auto texts = log.texts();
  // A failed lookup logs its cause and then the general message. The causes are therefore at
  // indices 0, 2, 4 and 6 below.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Failed to locate profiles; sid: 7, did: 8");
  EXPECT_EQ(texts[1], "Failed to find colorworld for conversion; sid: 7, did: 8");
  EXPECT_EQ(log.log.event(0).facility, 8);
  EXPECT_EQ(log.log.event(0).code, 6);
  EXPECT_EQ(store->worldCount(), 0u);
  store->profileAdd(&b);
  b.failRead = true;
  EXPECT_FALSE(convert(7, 8, d));
  EXPECT_EQ(log.texts()[2], "Failed to load profile data; suri: /a.icc, duri: /b.icc");
  b.failRead = false;
  engine.createError = -12;
  EXPECT_FALSE(convert(7, 8, d));
  EXPECT_EQ(log.texts()[4], "Failed to construct color world for profiles; sid: 7, did: 8, err: -12");
  engine.createError = 0;
  engine.loadError = -4;
  EXPECT_FALSE(convert(2, 1, d));
  EXPECT_EQ(log.texts()[6], "Failed to load color world from resources; ID: 2, err: -4");
  engine.loadError = 0;
  engine.colorError = -9;
  EXPECT_FALSE(convert(7, 8, d));
  EXPECT_EQ(log.last(), "Conversion of solid color failed; err: -9");
  // The failed builds and the failed load cached nothing, and an error during a conversion does
  // not discard its world.
  EXPECT_EQ(store->worldCount(), 1u);  // the world stays
}

TEST_F(StoreTest, NoEngineContextThrows) {
  // SetUp has already built its store, so the flag affects just the second one made here.
  engine.failInit = true;
  EXPECT_THROW(qzrOutCmm s(kFake), cmnException);
  EXPECT_EQ(log.last(), "Failed to initialize color manager");
}

// Three 8-bit channels in reversed order travel with format bit 2; the result in the destination's.
TEST_F(StoreTest, ColourRecordsCarryWidthAndOrder) {
  CV src = rgb8(10, 20, 30);
  src.flags |= CV::flReversed;
  CV d = wanted(3, CV::fl16);
  ASSERT_TRUE(store->convertColor(1, src, 2, d));
  ASSERT_EQ(engine.colorSrc.size(), 1u);
  EXPECT_EQ(engine.colorSrc[0].flags, 2);
  EXPECT_EQ(engine.colorSrc[0].channels, 3);
  // The order is passed on as a flag and the samples are not rearranged, so 10 is still first.
  EXPECT_EQ(engine.colorSrc[0].samples[0], 10);
  EXPECT_EQ(engine.colorDst[0].flags, 1);
  EXPECT_EQ(d.flags, CV::fl16);
  CV r = wanted(3, CV::fl8 | CV::flReversed);
  ASSERT_TRUE(store->convertColor(1, rgb8(1, 2, 3), 2, r));
  EXPECT_EQ(engine.colorDst[1].flags, 2);
  // The store does not reorder the answer either: sample 0 was 1 and comes back inverted as 0xFE.
  EXPECT_EQ(r.channels.u8[0], 0xFE);
}

TEST_F(StoreTest, ImagesBetweenSpaces) {
  qzrPixelFormat_t s3 = builtin(3), s7 = builtin(7), s2 = builtin(2), a14 = builtin(14);
  qzrBitmapFeral src(&s3, 5, 2, true), dst(&s7, 5, 2, true);
  // Stride times two covers both rows, including bytes past the fifth pixel.
  std::memset(src.planes[0].data, 0x11, size_t(src.planes[0].stride) * 2);
  std::memset(src.planes[1].data, 0x80, size_t(src.planes[1].stride) * 2);
  // The planes were filled directly, so flags and write counts are set by hand; the checks below
  // expect flags 0 and present 1 for plane 0.
  src.planes[0].flags = src.planes[1].flags = 0;
  src.planes[0].writeCount = src.planes[1].writeCount = 1;
  ASSERT_TRUE(store->convertImage(src, dst));  // sRGB 1 -> scRGB 2: the built-in world
  ASSERT_EQ(engine.imageSrc.size(), 1u);
  const VyxImage& si = engine.imageSrc[0];
  const VyxImage& di = engine.imageDst[0];
  EXPECT_EQ(si.width, 5u);
  EXPECT_EQ(si.height, 2u);
  EXPECT_EQ(si.format, 3u);
  EXPECT_EQ(si.planes[0].flags, 0);
  EXPECT_EQ(si.planes[0].present, 1u);
  // The engine works on the caller's memory, not on a copy.
  EXPECT_EQ(si.planes[0].data, src.planes[0].data);
  EXPECT_EQ(di.planes[0].flags, VYO_PLANE_16BIT);
  EXPECT_EQ(di.planes[0].stride, uint32_t(dst.planes[0].stride));
  EXPECT_EQ(dst.planes[0].data[0], 0x5A);
  // The alpha plane is carried over: 0x80 of 8 bits into 16.
  uint16_t alpha;
  // Copying the two bytes avoids reading them through a pointer of another type.
  std::memcpy(&alpha, dst.planes[1].data, 2);
  // Widening from 8 to 16 bits repeats the byte, so 0x80 becomes 0x8080.
  EXPECT_EQ(alpha, 0x8080);
  // Same space, or into the alpha-only format: a plain conversion, no engine call.
  qzrBitmapFeral same(&s2, 5, 2, true), alphaOnly(&a14, 5, 2, true);
  ASSERT_TRUE(store->convertImage(src, same));
  ASSERT_TRUE(store->convertImage(src, alphaOnly));
  EXPECT_EQ(engine.imageSrc.size(), 1u);
  EXPECT_EQ(same.planes[0].data[0], 0x11);
  // The alpha-only bitmap takes its plane 0 from the source's plane 1.
  EXPECT_EQ(alphaOnly.planes[0].data[0], 0x80);
  engine.imageError = -5;
  EXPECT_FALSE(store->convertImage(src, dst));
  EXPECT_EQ(log.last(), "Application of colorworld to source image failed; err: -5");
  qzrPixelFormat_t other = builtin(2);
  // Profile 9 was not added to the store in this test, so no world from 1 to 9 can be built.
  other.profileId = 9;
  qzrBitmapFeral far(&other, 5, 2, true);
  EXPECT_FALSE(store->convertImage(src, far));
  EXPECT_EQ(log.last(), "Failed to find colorworld for conversion; sid: 1, did: 9");
}

}  // namespace
