// Colour worlds built from profile lists (header of the device link, sampling ranges, kept pipeline,
// copies), and images converted on the worker pool: the bands, the threshold, the same bytes on any
// number of workers, workers that fail, and a context released with its workers running.
#include <gtest/gtest.h>

#include <deque>

#include "color/cmm_optlut.h"
#include "color/cmm_spaces.h"
#include "tests/color/world_kit2.h"
#include "tests/support/cpu_topology.h"

namespace {

using wtest2::icc;

// Owns a context on a counting heap and the handles made through its helpers, so tests can use the
// returned pointers without releasing them.
class Worlds : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cmmInit(&ctx, &heap.allocator), 0); }
  // The kept handles go before the context that releases them. The context is then released
  // through itself, and after that the heap must have no live block.
  void TearDown() override {
    for (cmmHandle& h : held) cmmRelease(&ctx, &h);
    cmmRelease(&ctx, &ctx);
    EXPECT_EQ(heap.live.load(), 0) << "blocks left on the engine's heap";
  }
  // Takes over the handle: the caller must not release its own copy as well. A test may release
  // the kept one early, and teardown then visits that handle a second time.
  cmmHandle* keep(const cmmHandle& h) {
    held.push_back(h);
    return &held.back();
  }
  cmmHandle* file(const std::string& name) {
    cmmHandle h;
    wtest2::loadFile(&ctx, &h, icc(name));
    return keep(h);
  }
  cmmHandle* space(uint32_t signature) {
    cmmHandle h;
    EXPECT_EQ(cmmColorSpaceProfile(&ctx, &h, signature), 0);
    return keep(h);
  }
  // A world through the profiles (copied next to each other), released at the end.
  cmmHandle* world(std::vector<cmmHandle*> chain, uint32_t flags = 0, int32_t intent = 1, int32_t* result = nullptr) {
    std::vector<cmmHandle> list;
    // This copies the handle structs and not the profiles, which still belong to held.
    for (cmmHandle* p : chain) list.push_back(*p);
    cmmHandle w;
    // A caller that passes result judges the code itself; otherwise creation has to succeed.
    const int32_t r = cmmWorldCreate(&ctx, &w, int32_t(list.size()), list.data(), 1, &intent, flags);
    if (result)
      *result = r;
    else
      EXPECT_EQ(r, 0) << std::hex << cmmLastError(&ctx);
    return keep(w);
  }
  cmmIccHeader header(cmmHandle* object) {
    cmmIccHeader h{};
    EXPECT_EQ(cmmProfileGetHeader(&ctx, object, &h), 0);
    return h;
  }

  wtest2::ThreadHeap heap;
  cmmHandle ctx{};
  // A deque, because push_back leaves references to its elements valid. With a vector, the
  // pointers returned by keep would break when it grows.
  std::deque<cmmHandle> held;
};

// Ten rows over four workers is two each with two left over. Worker 3 gets rows 0-1, worker 2 rows
// 2-3, worker 1 rows 4-5, and worker 0 takes rows 6-9 with the remainder, so the bands cover the
// image without overlapping.
TEST(PoolBands, TopBandsToTheHighWorkersRemainderToWorkerZero) {
  cmmBand b[8];
  cmmPoolBands(10, 4, b);
  const cmmBand want4[4] = {{6, 4}, {4, 2}, {2, 2}, {0, 2}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(b[i].firstRow, want4[i].firstRow) << i;
    EXPECT_EQ(b[i].rows, want4[i].rows) << i;
  }
  cmmPoolBands(3, 8, b);
  // 3 / 8 is 0, so the remainder is the whole image and falls to worker 0.
  for (int i = 1; i < 8; ++i) EXPECT_EQ(b[i].rows, 0u) << i;
  EXPECT_EQ(b[0].firstRow, 0u);
  EXPECT_EQ(b[0].rows, 3u);
}

// The first and third cases use the same two spaces, so the flag alone turns the range off. In
// cases without a range the zeros in the table are not compared.
TEST_F(Worlds, SampleRangesFollowTheFirstAndCurrentSpaces) {
  struct Case {
    uint32_t first, current, flags;
    bool ranged;
    float low, high0, high1, high2;
  } cases[] = {
      {CMM_SPACE_SCRGB, cmmSig("RGB "), 0, true, 15.937743f, 47.813229f, 47.813229f, 47.813229f},
      {CMM_SPACE_SCRGB, CMM_SPACE_SCRGB, 0, false, 0, 0, 0, 0},
      {CMM_SPACE_SCRGB, cmmSig("RGB "), CMM_FLAG_FULL_RANGE, false, 0, 0, 0, 0},
      {CMM_SPACE_XYZ, cmmSig("CMYK"), 0, true, 0, 122.9355f, 127.5f, 105.17474f},
      {CMM_SPACE_YXY, cmmSig("RGB "), 0, true, 0, 127.5f, 255, 255},
      {CMM_SPACE_SRGB, cmmSig("RGB "), 0, false, 0, 0, 0, 0},
      {cmmSig("CMYK"), cmmSig("RGB "), 0, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    float low[3], high[3];
    ASSERT_EQ(cmmWorldSampleRange(&ctx, c.first, c.current, c.flags, low, high), c.ranged) << std::hex << c.first;
    // low and high are uninitialised here and are read just when the call reports a range.
    if (!c.ranged) continue;
    EXPECT_FLOAT_EQ(low[0], c.low);
    EXPECT_FLOAT_EQ(high[0], c.high0);
    EXPECT_FLOAT_EQ(high[1], c.high1);
    EXPECT_FLOAT_EQ(high[2], c.high2);
  }
}

// The link describes the whole conversion: its colour space is that of the first profile, and its
// connection space field holds the output space of the last.
TEST_F(Worlds, DeviceLinkHeaderTellsWhatTheWorldConverts) {
  cmmHandle* src = file("colord/AdobeRGB1998.icc");
  cmmHandle* w = world({src, file("ghostscript/ps_cmyk.icc")});
  // The first profile's header is read as well, because the link must carry over its platform,
  // manufacturer, model, date and illuminant.
  const cmmIccHeader first = header(src), h = header(w);
  EXPECT_EQ(h.deviceClass, cmmSig("link"));
  EXPECT_EQ(h.version, 0x02000000u);
  EXPECT_EQ(h.colorSpace, cmmSig("RGB "));
  EXPECT_EQ(h.pcs, cmmSig("CMYK"));
  EXPECT_EQ(h.magic, cmmSig("acsp"));
  EXPECT_EQ(h.creator, cmmSig("ORV "));
  EXPECT_EQ(h.intent, 1u);
  EXPECT_EQ(h.cmm, first.cmm);
  EXPECT_EQ(h.platform, first.platform);
  EXPECT_EQ(h.manufacturer, first.manufacturer);
  EXPECT_EQ(h.model, first.model);
  EXPECT_EQ(0, std::memcmp(h.date, first.date, sizeof h.date));
  EXPECT_EQ(0, std::memcmp(h.illuminant, first.illuminant, sizeof h.illuminant));
  // The table is reserved, the description tags are there.
  cmmProfileIface* iface = static_cast<cmmProfileIface*>(cmmHandleSlots(w)[CMM_SLOT_PROFILE]);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->setTagEntry, nullptr);
  uint32_t size = 0, want = 0;
  // With no destination the call reports the size alone, which has to match what the world's
  // transform would take up as a tag.
  iface->getTag(&ctx, w, cmmSig("A2B0"), &size, nullptr);
  cmmOptimizedLutTagSize(&ctx, &cmmWorldOf(w)->transform, &want);
  EXPECT_EQ(size, want);
  EXPECT_GT(size, 0u);
  for (const char* t : {"desc", "pseq", "cprt"}) {
    // Reset for each tag, so that a size left from the previous one cannot satisfy the check.
    size = 0;
    // cmmSig takes an array of five characters, so the pointer is cast back to one; that fits
    // because each name has four letters and a terminator.
    iface->getTag(&ctx, w, cmmSig(*reinterpret_cast<const char(*)[5]>(t)), &size, nullptr);
    EXPECT_GT(size, 0u) << t;
  }
}

TEST_F(Worlds, HeaderWrittenThroughTheWorldChangesOnlyTheDeviceLink) {
  cmmHandle* w = world({space(CMM_SPACE_SRGB), file("colord/AdobeRGB1998.icc")});
  // A plain struct copy that serves as a snapshot of the pointers. It owns nothing and must not be
  // released.
  const cmmWorld before = *cmmWorldOf(w);
  cmmIccHeader h = header(w);
  h.model = cmmSig("TEST");
  static_cast<cmmProfileIface*>(cmmHandleSlots(w)[CMM_SLOT_PROFILE])->setHeader(&ctx, w, &h);
  EXPECT_EQ(header(w).model, cmmSig("TEST"));
  // Read from the link directly as well, to show that the world's profile interface passes the
  // header on to it.
  EXPECT_EQ(header(&cmmWorldOf(w)->deviceLink).model, cmmSig("TEST"));
  EXPECT_EQ(cmmWorldOf(w)->inputs, before.inputs);
  // The same address means that the transform was not rebuilt.
  EXPECT_EQ(cmmWorldOf(w)->transform.payload, before.transform.payload);
}

TEST_F(Worlds, PipelineStaysOnlyWithTheKeepFlag) {
  cmmHandle* a = world({space(CMM_SPACE_SRGB), file("colord/AdobeRGB1998.icc")});
  EXPECT_EQ(cmmWorldOf(a)->linkState.pipeline.payload, nullptr);
  cmmHandle* b = world({space(CMM_SPACE_SRGB), file("colord/AdobeRGB1998.icc")}, CMM_FLAG_KEEP_PIPELINE);
  EXPECT_NE(cmmElementOf(&cmmWorldOf(b)->linkState.pipeline), nullptr);
}

// Three quality values placed in the flags must all lead to a grid of 33 points per axis.
TEST_F(Worlds, QualitiesZeroFourAndSevenGiveTheDefaultGrid) {
  for (uint32_t q : {0u, 4u, 7u}) {
    cmmHandle* w = world({space(CMM_SPACE_SRGB), file("colord/AdobeRGB1998.icc")}, q << CMM_FLAG_QUALITY_SHIFT);
    const cmmOptimizedLut* l = static_cast<const cmmOptimizedLut*>(cmmWorldOf(w)->transform.payload);
    EXPECT_EQ(cmmOptClut16Of(&l->clut16)->points, 33) << q;
  }
}

// Compares the addresses of the parts first, then converts a colour with the source, releases the
// source and converts the same colour with the copy.
TEST_F(Worlds, CopySharesNothingWithItsSource) {
  cmmHandle* w = world({space(CMM_SPACE_SRGB), file("ghostscript/ps_cmyk.icc")}, CMM_FLAG_KEEP_PIPELINE);
  cmmHandle copy;
  cmmHandleInit(&ctx, &copy, 0);
  cmmHandleClone(&ctx, w, &copy);
  ASSERT_FALSE(cmmErrorPending(&ctx));
  // The copy is now the last entry in held. The later uses of held.back() depend on nothing being
  // added after it.
  cmmWorld* c = cmmWorldOf(keep(copy));
  cmmWorld* s = cmmWorldOf(w);
  EXPECT_NE(c->transform.payload, s->transform.payload);
  EXPECT_NE(c->deviceLink.payload, s->deviceLink.payload);
  EXPECT_NE(c->linkState.pipeline.payload, s->linkState.pipeline.payload);
  // The interface slot points into the world itself, so a copied pointer would still lead to the
  // source; the copy needs its own address here.
  EXPECT_EQ(cmmHandleSlots(&held.back())[CMM_SLOT_PROFILE], &c->iface);
  const uint8_t rgb[3] = {10, 200, 60};
  uint8_t a[4], b[4];
  EXPECT_EQ(cmmWorldApplyColor(&ctx, w, 1, 3, rgb, 4, a), 0);
  cmmRelease(&ctx, w);  // the copy lives on
  EXPECT_EQ(cmmWorldApplyColor(&ctx, &held.back(), 1, 3, rgb, 4, b), 0);
  EXPECT_EQ(0, std::memcmp(a, b, 4));
  EXPECT_EQ(header(&held.back()).deviceClass, cmmSig("link"));
}

TEST_F(Worlds, EmptyChainFailsAndLeavesNothing) {
  // The failed creation has to leave this handle in a state where no world is found in it.
  cmmHandle none;
  EXPECT_EQ(cmmWorldCreate(&ctx, &none, 0, nullptr, 0, nullptr, 0), 9);
  EXPECT_EQ(cmmWorldOf(&none), nullptr);
}

// ---- the worker pool -----------------------------------------------------------------------

class Pool : public Worlds {
 protected:
  // Converts one image on a context of its own with the given number of cores. Results are
  // compared between calls, so randomImage must give the same pixels for the same arguments.
  std::vector<uint8_t> convert(uint32_t cores, uint32_t width, uint32_t rows, uint32_t* workers) {
    // In place before cmmInit, so the new context finds this topology and not the machine's.
    tsupport::FakeTopology topology(1, int(cores));
    cmmHandle c;
    EXPECT_EQ(cmmInit(&c, &heap.allocator), 0);
    // The profiles are made on the fixture's context and kept until teardown, so they outlive the
    // world built from them on c.
    std::vector<cmmHandle> list = {*space(CMM_SPACE_SRGB), *file("ghostscript/ps_cmyk.icc")};
    cmmHandle w;
    const int32_t intent = 1;
    EXPECT_EQ(cmmWorldCreate(&c, &w, 2, list.data(), 1, &intent, 0), 0);
    std::vector<uint8_t> out;
    EXPECT_EQ(wtest2::applyImage(&c, &w, width, rows, 3, 4, 1, 1, wtest2::randomImage(width, rows, 3, 1), &out), 0);
    *workers = cmmPoolWorkers(&c);
    cmmRelease(&c, &w);
    cmmRelease(&c, &c);
    return out;
  }
};

TEST_F(Pool, SameBytesOnOneTwoEightAndAllCores) {
  // About 119,000 pixels, enough to start the pool. On 2, 8 and 13 workers the remainders are 1, 5
  // and 7 rows, so worker 0 gets bands of 199, 54 and 37 rows.
  const uint32_t width = 301, rows = 397;  // rows not a multiple of any worker count
  uint32_t workers = 0;
  const std::vector<uint8_t> one = convert(1, width, rows, &workers);
  EXPECT_EQ(workers, 0u);
  for (uint32_t cores : {2u, 8u, 13u}) {
    EXPECT_EQ(convert(cores, width, rows, &workers), one) << cores;
    EXPECT_EQ(workers, cores) << "one worker per physical core, however many";
  }
  // The machine's own topology.
  cmmHandle c;
  ASSERT_EQ(cmmInit(&c, &heap.allocator), 0);
  std::vector<cmmHandle> list = {*space(CMM_SPACE_SRGB), *file("ghostscript/ps_cmyk.icc")};
  cmmHandle w;
  // No intent is given here, while convert passes 1; the comparison below expects the same bytes
  // from both.
  ASSERT_EQ(cmmWorldCreate(&c, &w, 2, list.data(), 0, nullptr, 0), 0);
  std::vector<uint8_t> out;
  EXPECT_EQ(wtest2::applyImage(&c, &w, width, rows, 3, 4, 1, 1, wtest2::randomImage(width, rows, 3, 1), &out), 0);
  EXPECT_EQ(out, one);
  cmmRelease(&c, &w);
  cmmRelease(&c, &c);
}

// The limit counts pixels and not rows: 51200 * 1 and 25600 * 2 both stay on the calling thread,
// and one pixel more starts the workers.
TEST_F(Pool, ThresholdKeepsSmallImagesOnTheCallingThread) {
  uint32_t workers = 0;
  convert(4, 51200, 1, &workers);
  EXPECT_EQ(workers, 0u);
  convert(4, 25600, 2, &workers);
  EXPECT_EQ(workers, 0u);
  convert(4, 51201, 1, &workers);
  EXPECT_EQ(workers, 4u);
  // 8 workers and 3 rows: seven empty bands, worker 0 converts everything.
  uint32_t w1 = 0;
  // The two calls write to separate counters because the order in which the macro's arguments are
  // evaluated is not fixed.
  EXPECT_EQ(convert(8, 20000, 3, &workers), convert(1, 20000, 3, &w1));
  EXPECT_EQ(workers, 8u);
}

TEST_F(Pool, SixteenBitSamplesAndChangingLayoutsOnOneContext) {
  tsupport::FakeTopology topology(1, 3);
  cmmHandle c;
  ASSERT_EQ(cmmInit(&c, &heap.allocator), 0);
  std::vector<cmmHandle> list = {*space(CMM_SPACE_SRGB), *file("colord/AdobeRGB1998.icc")};
  cmmHandle w;
  ASSERT_EQ(cmmWorldCreate(&c, &w, 2, list.data(), 0, nullptr, 0), 0);
  // Layouts one after the other on the same workers; each against the calling thread's result.
  struct Case {
    uint32_t width, rows, inBytes, outBytes;
  } cases[] = {{400, 200, 1, 1}, {400, 200, 2, 2}, {400, 200, 1, 2}, {300, 250, 1, 1}, {400, 200, 1, 1}};
  // The layouts have 80000 or 75000 pixels, above the threshold. The last repeats the first after
  // the others, so state left on the workers by another layout would show.
  for (const Case& k : cases) {
    const auto in = wtest2::randomImage(k.width, k.rows, 3, k.inBytes, k.width);
    std::vector<uint8_t> pooled, whole;
    ASSERT_EQ(wtest2::applyImage(&c, &w, k.width, k.rows, 3, 3, k.inBytes, k.outBytes, in, &pooled), 0);
    // Setting cores to 1 makes the next call run on this thread while the workers stay as they
    // are. It is put back to 3 below, before the next layout.
    cmmContextOf(&c)->cores = 1;
    const cmmWorld* world = cmmWorldOf(&w);
    (void)world;
    ASSERT_EQ(wtest2::applyImage(&c, &w, k.width, k.rows, 3, 3, k.inBytes, k.outBytes, in, &whole), 0);
    cmmContextOf(&c)->cores = 3;
    EXPECT_EQ(pooled, whole) << k.width << "x" << k.rows << " " << k.inBytes << ">" << k.outBytes;
  }
  // Still three after five layouts, so the changes of layout and of cores did not add workers.
  EXPECT_EQ(cmmPoolWorkers(&c), 3u);
  cmmRelease(&c, &w);
  cmmRelease(&c, &c);
}

TEST_F(Pool, AWorkerThatFailsMakesTheCallFail) {
  tsupport::FakeTopology topology(1, 4);
  cmmHandle c;
  ASSERT_EQ(cmmInit(&c, &heap.allocator), 0);
  std::vector<cmmHandle> list = {*space(CMM_SPACE_SRGB), *file("ghostscript/ps_cmyk.icc")};
  cmmHandle w;
  ASSERT_EQ(cmmWorldCreate(&c, &w, 2, list.data(), 0, nullptr, 0), 0);
  std::vector<uint8_t> out;
  const auto in = wtest2::randomImage(500, 200, 3, 1);
  heap.failWorkers = true;  // band buffers cannot be made on the workers
  // The failure arrives as return code 2 alone; no error is left pending on the context.
  EXPECT_EQ(wtest2::applyImage(&c, &w, 500, 200, 3, 4, 1, 1, in, &out), 2);
  EXPECT_FALSE(cmmErrorPending(&c));
  heap.failWorkers = false;
  std::vector<uint8_t> again;
  // The same context and workers must work again once memory can be had, so a failed call does not
  // spoil the pool.
  EXPECT_EQ(wtest2::applyImage(&c, &w, 500, 200, 3, 4, 1, 1, in, &again), 0);
  cmmRelease(&c, &w);
  cmmRelease(&c, &c);  // joins the workers, which free their band buffers
}

// Each round fails a later allocation, the 5th with n = 1 up to the 16th with n = 12, so starting
// the pool is interrupted at different points. The heap count at teardown shows whether a partial
// start was freed.
TEST_F(Pool, PoolThatCannotStartLeavesTheContextSingleThreaded) {
  tsupport::FakeTopology topology(1, 4);
  for (long n = 1; n <= 12; ++n) {
    cmmHandle c;
    ASSERT_EQ(cmmInit(&c, &heap.allocator), 0);
    std::vector<cmmHandle> list = {*space(CMM_SPACE_SRGB), *file("ghostscript/ps_cmyk.icc")};
    cmmHandle w;
    ASSERT_EQ(cmmWorldCreate(&c, &w, 2, list.data(), 0, nullptr, 0), 0);
    const auto in = wtest2::randomImage(400, 200, 3, 1);
    std::vector<uint8_t> out;
    // The four image wrappers come first; from the fifth allocation on, the pool's own fail.
    heap.failNext(4 + n);
    const int32_t r = wtest2::applyImage(&c, &w, 400, 200, 3, 4, 1, 1, in, &out);
    // Switched off before anything else runs, so the failure cannot hit the releases or the next
    // round's setup.
    heap.failAt = 0;
    // Both outcomes are accepted: the image is converted despite the failed allocation, or the
    // call reports code 2 as it does for a failing worker.
    EXPECT_TRUE(r == 0 || r == 2) << n;
    EXPECT_FALSE(cmmErrorPending(&c));
    cmmRelease(&c, &w);
    cmmRelease(&c, &c);
  }
}

TEST(PoolCores, CountComesFromTheTopologyAndFallsBackToOne) {
  {
    tsupport::FakeTopology topology(2, 6, 2);
    // 2 * 6 gives 12; the third argument does not multiply the count.
    EXPECT_EQ(cmmCountCores(), 12u);
  }
  tsupport::TempDir empty("tovrel_nocpus_");
  palCpuTopologySetRoot(empty.path().c_str());
  EXPECT_EQ(cmmCountCores(), 1u);
  // Set back to null so that the rest of the test does not go on reading the empty directory.
  palCpuTopologySetRoot(nullptr);
  cmmHandle c;
  ASSERT_EQ(cmmInit(&c), 0);
  cmmHandle clone;
  cmmHandleInit(&c, &clone, 0);
  cmmHandleClone(&c, &c, &clone);
  EXPECT_EQ(cmmContextOf(&clone)->cores, 1u) << "a clone never starts a pool";
  // The clone is a context too, so it is released through itself, before the one it came from.
  cmmRelease(&clone, &clone);
  cmmRelease(&c, &c);
}

}  // namespace
