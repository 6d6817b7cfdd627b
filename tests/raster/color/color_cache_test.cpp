// The colour cache through the colour manager and a recording output: hits, reversed-order reuse,
// flag supersets, LRU eviction, the bucket rule, float quantisation, equal profiles, and results that
// keep the encoding they were asked in.
#include <gtest/gtest.h>

#include <cstring>

#include "color_doubles.h"

namespace {
using namespace ctest;
using CV = qzrColorValue_t;

// Runs a real colour manager over a recording output, so the number of recorded calls tells a hit
// from a miss. The manager is declared last and so is destroyed before the output and memory it
// was given.
struct CacheTest : ::testing::Test {
  explicit CacheTest(uint32_t nodes = 1024) : options{nodes, 2097152, 0, 0} {}
  ActiveLog log;
  OutDouble out;
  qzrMemMgr memory{1 << 20};
  qzrColorOptions options;
  std::unique_ptr<qzrColorMgr> mgr;
  void SetUp() override { mgr = std::make_unique<qzrColorMgr>(options, &out, &memory); }
  // The flags are a local copy, so changes the conversion makes to them are lost here; the test
  // that checks them calls _convertColor itself.
  bool convert(uint32_t sid, const CV& src, uint32_t did, CV& dst, uint32_t flags = 2) {
    return mgr->_convertColor(sid, src, did, dst, &flags);
  }
};

TEST_F(CacheTest, ColourAskedTwiceCallsTheOutputOnce) {
  CV a = wanted(3, CV::fl8), b = wanted(3, CV::fl8);
  ASSERT_TRUE(convert(1, rgb8(10, 20, 30), 7, a));
  ASSERT_TRUE(convert(1, rgb8(10, 20, 30), 7, b));
  EXPECT_EQ(out.colorCalls.size(), 1u);
  // Both requests are normalised, the hit included; only the conversion is saved.
  EXPECT_EQ(out.normalizes, 2);
  // 10 comes back as 17, so the hit returns the converted colour and not the source.
  EXPECT_EQ(b.channels.u8[0], 17);
  EXPECT_EQ(b.channels.u8[2], 37);
  EXPECT_EQ(mgr->colorCache().count(), 1u);
}

TEST_F(CacheTest, ReversedRequestReusesTheNodeReversedInPlace) {
  CV a = wanted(3, CV::fl8);
  ASSERT_TRUE(convert(1, rgb8(10, 20, 30), 7, a));
  CV r = wanted(3, CV::fl8 | CV::flReversed);
  ASSERT_TRUE(convert(1, rgb8(10, 20, 30), 7, r));
  EXPECT_EQ(out.colorCalls.size(), 1u);
  EXPECT_EQ(r.flags, CV::fl8 | CV::flReversed);
  EXPECT_EQ(r.channels.u8[0], 37);
  EXPECT_EQ(r.channels.u8[2], 17);
  // The single node was turned round in place, and no second one was added for the other order.
  EXPECT_TRUE(mgr->colorCache().lruHead()->m_converted.flags & CV::flReversed);
  // And back: the plain request reverses the node again.
  CV p = wanted(3, CV::fl8);
  ASSERT_TRUE(convert(1, rgb8(10, 20, 30), 7, p));
  EXPECT_EQ(p.flags, CV::fl8);
  EXPECT_EQ(p.channels.u8[0], 17);
  EXPECT_EQ(out.colorCalls.size(), 1u);
}

TEST_F(CacheTest, FlagsTheNodeLacksMiss) {
  CV a = wanted(3, CV::fl8);
  ASSERT_TRUE(convert(1, rgb8(1, 2, 3), 7, a, 0x2));
  // The node was made with 0x2 and lacks 0x8, so it cannot answer and a second conversion follows.
  ASSERT_TRUE(convert(1, rgb8(1, 2, 3), 7, a, 0x2 | 0x8));
  EXPECT_EQ(out.colorCalls.size(), 2u);
  // A subset of a node's flags hits: 0x2 alone is in the node made with 0xA.
  mgr->colorCache().clear();
  ASSERT_TRUE(convert(1, rgb8(1, 2, 3), 7, a, 0xA));
  ASSERT_TRUE(convert(1, rgb8(1, 2, 3), 7, a, 0x2));
  EXPECT_EQ(out.colorCalls.size(), 3u);
}

TEST_F(CacheTest, BitsTheOutputAddsAreKeptAndDroppedOnesRestored) {
  out.addFlags = 0x40;
  out.dropFlags = 0x2;
  uint32_t flags = 0x2;
  CV a = wanted(3, CV::fl8);
  ASSERT_TRUE(mgr->_convertColor(1, rgb8(1, 2, 3), 7, a, &flags));
  // The asked 0x2 comes back although the output dropped it, joined by the added 0x40.
  EXPECT_EQ(flags, 0x42u);
  uint32_t again = 0x42;
  // Hits because the node carries both bits: the requested one and the one the output added.
  ASSERT_TRUE(mgr->_convertColor(1, rgb8(1, 2, 3), 7, a, &again));
  EXPECT_EQ(out.colorCalls.size(), 1u);
}

TEST_F(CacheTest, OtherProfilesMiss) {
  CV a = wanted(3, CV::fl8);
  // Each later request changes one thing from this one: destination, source profile, or a single
  // channel. All four miss.
  ASSERT_TRUE(convert(1, rgb8(1, 2, 3), 7, a));
  ASSERT_TRUE(convert(1, rgb8(1, 2, 3), 8, a));
  ASSERT_TRUE(convert(2, rgb8(1, 2, 3), 7, a));
  ASSERT_TRUE(convert(1, rgb8(1, 2, 4), 7, a));
  EXPECT_EQ(out.colorCalls.size(), 4u);
}

TEST_F(CacheTest, EqualProfilesNeverReachTheOutputOrTheCache) {
  CV d = wanted(3, CV::fl16);
  ASSERT_TRUE(convert(7, rgb8(255, 0, 128), 7, d));
  EXPECT_TRUE(out.colorCalls.empty());
  EXPECT_EQ(mgr->colorCache().count(), 0u);
  EXPECT_EQ(d.channels.u16[0], 0xFFFF);
  // Widening repeats the byte, 128 * 257 = 0x8080, so 255 reaches the full 0xFFFF.
  EXPECT_EQ(d.channels.u16[2], 0x8080);
}

// A result made for an 8-bit request never answers a 16-bit one, nor one of another count.
TEST_F(CacheTest, ResultsKeepTheirEncodingAndCount) {
  CV a = wanted(3, CV::fl8);
  ASSERT_TRUE(convert(1, rgb8(255, 0, 128), 7, a));
  CV w = wanted(3, CV::fl16);
  ASSERT_TRUE(convert(1, rgb8(255, 0, 128), 7, w));
  ASSERT_EQ(out.colorCalls.size(), 2u);
  EXPECT_EQ(w.flags, CV::fl16);
  EXPECT_EQ(w.channels.u16[0], 0xFFFF);
  CV s = wanted(3, CV::fl16 | CV::flScRgb);
  ASSERT_TRUE(convert(1, rgb8(255, 0, 128), 7, s));
  CV four = wanted(4, CV::fl8);
  ASSERT_TRUE(convert(1, rgb8(255, 0, 128), 7, four));
  // 8-bit, 16-bit, scRGB and four-channel results each cost one conversion, though source colour
  // and profiles are the same.
  EXPECT_EQ(out.colorCalls.size(), 4u);
  // Each again: all hits, each in its own encoding.
  CV w2 = wanted(3, CV::fl16);
  ASSERT_TRUE(convert(1, rgb8(255, 0, 128), 7, w2));
  EXPECT_EQ(w2.flags, CV::fl16);
  EXPECT_EQ(w2.channels.u16[2], 0x8080);
  CV a2 = wanted(3, CV::fl8);
  ASSERT_TRUE(convert(1, rgb8(255, 0, 128), 7, a2));
  EXPECT_EQ(a2.flags, CV::fl8);
  EXPECT_EQ(out.colorCalls.size(), 4u);
}

// The hash reads eight channel bytes: the caller's value keeps the bytes it had past its channels.
TEST_F(CacheTest, TheCallersSourceIsNotWritten) {
  CV src = rgb8(1, 2, 3);
  // Fills the 29 bytes behind the three used channels with noise, so a change to any of them would
  // show in the comparison.
  std::memset(src.channels.u8 + 3, 0xEE, 29);
  const CV before = src;
  CV a = wanted(3, CV::fl8);
  ASSERT_TRUE(convert(1, src, 7, a));
  EXPECT_EQ(std::memcmp(&src, &before, sizeof src), 0);
  // Garbage past the channels does not split equal colours.
  CV other = rgb8(1, 2, 3);
  ASSERT_TRUE(convert(1, other, 7, a));
  EXPECT_EQ(out.colorCalls.size(), 1u);
}

TEST_F(CacheTest, FloatSourceIsQuantisedInTheSourceProfile) {
  CV f{};
  f.count = 3;
  f.flags = CV::flFloat;
  f.alpha = 0.5f;
  f.channels.f[0] = 0.5f;   // 128.0 -> 128
  f.channels.f[1] = 0.2f;   // 51.5 -> 51
  f.channels.f[2] = 1.0f;
  CV d = wanted(3, CV::fl8);
  ASSERT_TRUE(convert(1, f, 9, d));
  ASSERT_EQ(out.colorCalls.size(), 1u);
  // The recorded source shows what the output was really handed: integers, not the floats of the
  // request.
  const CV& s = out.colorCalls[0].src;
  EXPECT_EQ(s.flags, CV::fl8);
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(s.channels.u8[0], 128);
  EXPECT_EQ(s.channels.u8[1], 51);
  EXPECT_EQ(s.channels.u8[2], 255);
  // Alpha stays a float and is not quantised with the channels.
  EXPECT_FLOAT_EQ(s.alpha, 0.5f);
  // Into a 16-bit destination: 16-bit channels; from scRGB: scRGB 16-bit.
  CV d16 = wanted(3, CV::fl16);
  ASSERT_TRUE(convert(1, f, 9, d16));
  EXPECT_EQ(out.colorCalls[1].src.flags, CV::fl16);
  EXPECT_EQ(out.colorCalls[1].src.channels.u16[2], 0xFFFF);
  // Source profile 2 gets scRGB 16-bit channels even though this destination is 8-bit.
  ASSERT_TRUE(convert(2, f, 9, d));
  EXPECT_EQ(out.colorCalls[2].src.flags, CV::fl16 | CV::flScRgb);
  EXPECT_EQ(out.colorCalls[2].src.channels.u16[2], CV::scRgbOne);
  // 0.5 of the 8192 steps between 0.0 and 1.0 is 4096, on top of the offset 4096 that stands for
  // 0.0.
  EXPECT_EQ(out.colorCalls[2].src.channels.u16[0], 4096 + 4096);
}

TEST_F(CacheTest, OutputFailureIsReportedAndCachesNothing) {
  out.failColor = true;
  CV a = wanted(3, CV::fl8);
  EXPECT_FALSE(convert(3, rgb8(1, 2, 3), 7, a));
  EXPECT_EQ(log.last(), "Failed to convert colors; sid: 3, did: 7, err: -3");
  EXPECT_EQ(log.log.event(0).facility, 8);
  EXPECT_EQ(log.log.event(0).code, 6);
  EXPECT_EQ(mgr->colorCache().count(), 0u);
  out.failColor = false;
  EXPECT_TRUE(convert(3, rgb8(1, 2, 3), 7, a));
  // The failed attempt was recorded too, so the retry is the second call; a cached failure would
  // have left one.
  EXPECT_EQ(out.colorCalls.size(), 2u);
}

// Room for two nodes, so a third colour forces an eviction.
struct SmallCacheTest : CacheTest {
  SmallCacheTest() : CacheTest(2) {}
};

TEST_F(SmallCacheTest, LeastRecentlyUsedIsEvicted) {
  CV a = wanted(3, CV::fl8);
  ASSERT_TRUE(convert(1, rgb8(1, 0, 0), 7, a));
  ASSERT_TRUE(convert(1, rgb8(2, 0, 0), 7, a));
  // Pushes out 1, the oldest, so the next requests for 2 and 3 hit and the count stays at three.
  ASSERT_TRUE(convert(1, rgb8(3, 0, 0), 7, a));
  EXPECT_EQ(mgr->colorCache().count(), 2u);
  ASSERT_TRUE(convert(1, rgb8(2, 0, 0), 7, a));
  ASSERT_TRUE(convert(1, rgb8(3, 0, 0), 7, a));
  EXPECT_EQ(out.colorCalls.size(), 3u);
  // 1 has to be converted again, and takes the place of 2, which was used before 3.
  ASSERT_TRUE(convert(1, rgb8(1, 0, 0), 7, a));
  EXPECT_EQ(out.colorCalls.size(), 4u);
  // Using 3 again before 4 arrives keeps it: 2 is the oldest now.
  ASSERT_TRUE(convert(1, rgb8(3, 0, 0), 7, a));
  // The cache holds 1 and 3 here, with 3 used last, so 4 replaces 1 and the next request for 3
  // hits.
  ASSERT_TRUE(convert(1, rgb8(4, 0, 0), 7, a));
  ASSERT_TRUE(convert(1, rgb8(3, 0, 0), 7, a));
  EXPECT_EQ(out.colorCalls.size(), 5u);
  // 3 was used after 4, so the head of the list is the least recently used end, the next to be
  // evicted.
  EXPECT_EQ(mgr->colorCache().lruHead()->m_source.channels.u8[0], 4);
}

TEST(ColorCacheBuckets, CountFollowsTheCapacity) {
  const struct {
    // The counts fit the largest power of two within the capacity, divided by 8, and at least 16:
    // 1000 gives 512 / 8 = 64, while 255 gives 128 / 8 = 16.
    uint32_t capacity, buckets;
  } cases[] = {{0, 16}, {255, 16}, {256, 32}, {511, 32}, {512, 64}, {1000, 64}, {1024, 128}, {65536, 8192}};
  for (const auto& c : cases) {
    EXPECT_EQ(qzrColorCache::bucketCountFor(c.capacity), c.buckets) << c.capacity;
    OutDouble out;
    qzrColorCache cache(&out, c.capacity);
    // The built cache must agree with the static rule, even for a capacity of 0.
    EXPECT_EQ(cache.bucketCount(), c.buckets);
  }
}

}  // namespace
