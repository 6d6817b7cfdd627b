// The service-side entry points: result numbers, the edge cases of each, single colours against the
// image path, and every entry point under an allocator that fails each allocation in turn.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "color/cmm_spaces.h"
#include "tests/color/world_kit2.h"
#include "tests/support/cpu_topology.h"
#include "tests/support/temp_dir.h"

namespace {

using wtest2::icc;

TEST(ServiceErrors, EngineCodesMapToResultNumbers) {
  struct Case {
    uint32_t code;
    int32_t want;
  } cases[] = {{0, 0},           {0x10200000, 1}, {0x10201000, 9}, {0x10202000, 2}, {0x10204000, 2},
               {0x10205000, 2},  {0x10206000, 3}, {0x10207000, 3}, {0x10208000, 3}, {0x10209000, 4},
               {0x1020a000, 5},  {0x1020b000, 6}, {0x1020c000, 6}, {0x1020d000, 9}, {0x10210000, 9},
               {0x10300000, 9},  {0x10400000, 7}, {0x10404000, 7}, {0x1040a000, 7}, {0x1040b000, 9},
               {0x12345000, 9}};
  for (const Case& c : cases) EXPECT_EQ(cmmErrorNumber(c.code), c.want) << std::hex << c.code;
  for (size_t i = 0; i < kCmmErrorCount; ++i)
    EXPECT_EQ(cmmErrorNumber(kCmmErrors[i].code), kCmmErrors[i].apiNumber) << kCmmErrors[i].name;
  cmmHandle ctx;
  ASSERT_EQ(cmmInit(&ctx), 0);
  cmmRaise(&ctx, 0x10206000);
  EXPECT_EQ(cmmErrorToApi(&ctx), 3);
  cmmRelease(&ctx, &ctx);
}

class Service : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cmmInit(&ctx, &heap.allocator), 0); }
  void TearDown() override {
    for (cmmHandle& h : held) cmmRelease(&ctx, &h);
    cmmRelease(&ctx, &ctx);
    EXPECT_EQ(heap.live.load(), 0);
  }
  cmmHandle* keep(const cmmHandle& h) {
    held.push_back(h);
    return &held.back();
  }
  cmmHandle* world(uint32_t from, const std::string& to) {
    cmmHandle list[2];
    EXPECT_EQ(cmmColorSpaceProfile(&ctx, &list[0], from), 0);
    wtest2::loadFile(&ctx, &list[1], icc(to));
    cmmHandle w;
    EXPECT_EQ(cmmWorldCreate(&ctx, &w, 2, list, 0, nullptr, 0), 0);
    cmmRelease(&ctx, &list[0]);
    cmmRelease(&ctx, &list[1]);
    return keep(w);
  }
  void expectClear() {
    EXPECT_FALSE(cmmErrorPending(&ctx));
  }
  wtest2::ThreadHeap heap;
  cmmHandle ctx{};
  std::deque<cmmHandle> held;
};

TEST_F(Service, EdgeCasesOfTheEntryPoints) {
  cmmHandle empty;
  cmmHandleInit(&ctx, &empty, 0);
  EXPECT_EQ(cmmRelease(&ctx, &empty), 0);
  // Not a profile: a block whose length word is right and whose magic is wrong.
  std::vector<uint8_t> junk(200, 0x41);
  junk[0] = 0, junk[1] = 0, junk[2] = 0, junk[3] = 200;
  cmmHandle p;
  const cmmSource memory{junk.data(), nullptr, 1, uint32_t(junk.size())};
  EXPECT_EQ(cmmProfileLoad(&ctx, &memory, &p), 7);
  expectClear();
  EXPECT_EQ(cmmLastError(&ctx), CMM_ERR_NOT_PROFILE);
  EXPECT_EQ(p.payload, nullptr);
  // A length word beyond the block is a read past its end.
  junk[2] = 1;
  EXPECT_EQ(cmmProfileLoad(&ctx, &memory, &p), 6);
  tsupport::TempDir dir("tovrel_service_");
  const std::string missing = dir.file("missing.icc");
  const cmmSource file{nullptr, missing.c_str(), 0, 0};
  EXPECT_EQ(cmmProfileLoad(&ctx, &file, &p), 3);
  expectClear();
  EXPECT_EQ(cmmColorSpaceProfile(&ctx, &p, cmmSig("ABCD")), 9);
  cmmHandle image;
  ASSERT_EQ(cmmImageCreate(&ctx, &image, 0, 3, 4, 4, 3, 12, nullptr), 0);
  uint8_t header[128];
  EXPECT_EQ(cmmProfileGetHeader(&ctx, &image, header), 7);
  EXPECT_EQ(cmmProfileGetHeader(&ctx, &empty, header), 7);
  EXPECT_EQ(cmmImageSetData(&ctx, &empty, 1, header), 1);
  EXPECT_EQ(cmmRelease(&ctx, &image), 0);
  // A profile from memory, its header, and its header through a world.
  const auto bytes = ptest::load(icc("colord/AdobeRGB1998.icc"));
  const cmmSource good{bytes.data(), nullptr, 1, uint32_t(bytes.size())};
  ASSERT_EQ(cmmProfileLoad(&ctx, &good, &p), 0);
  cmmIccHeader h;
  EXPECT_EQ(cmmProfileGetHeader(&ctx, &p, &h), 0);
  EXPECT_EQ(h.colorSpace, cmmSig("RGB "));
  cmmRelease(&ctx, &p);
}

TEST_F(Service, SingleColoursEqualTheImagePath) {
  cmmHandle* w = world(CMM_SPACE_SRGB, "ghostscript/ps_cmyk.icc");
  const auto in = wtest2::randomImage(64, 1, 3, 1);
  std::vector<uint8_t> image;
  ASSERT_EQ(wtest2::applyImage(&ctx, w, 64, 1, 3, 4, 1, 1, in, &image), 0);
  std::vector<uint8_t> one(4);
  EXPECT_EQ(cmmWorldApplyColor(&ctx, w, 1, 3, in.data(), 4, one.data()), 0);
  EXPECT_EQ(0, std::memcmp(one.data(), image.data(), 4));
  std::vector<uint8_t> run(64 * 4);
  EXPECT_EQ(cmmWorldApplyColor(&ctx, w, 64, 3, in.data(), 4, run.data()), 0);
  EXPECT_EQ(run, image);
  // 8-bit through the extended entry, with reordered channels: BGR in, KYMC out.
  std::vector<uint8_t> bgr(in.size());
  for (size_t i = 0; i < 64; ++i)
    for (int c = 0; c < 3; ++c) bgr[3 * i + size_t(2 - c)] = in[3 * i + size_t(c)];
  const uint32_t inMap[3] = {2, 1, 0}, outMap[4] = {3, 2, 1, 0};
  std::vector<uint8_t> kymc(64 * 4);
  EXPECT_EQ(cmmWorldApplyColorEx(&ctx, w, 64, 3, 3, inMap, bgr.data(), 4, 4, outMap, kymc.data()), 0);
  for (size_t i = 0; i < 64; ++i)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(kymc[4 * i + size_t(3 - c)], image[4 * i + size_t(c)]) << i;
  // 16-bit samples: twice the channel count as the pixel stride.
  const auto in16 = wtest2::randomImage(64, 1, 3, 2, 9);
  std::vector<uint8_t> image16, ex16(64 * 8);
  ASSERT_EQ(wtest2::applyImage(&ctx, w, 64, 1, 3, 4, 2, 2, in16, &image16), 0);
  EXPECT_EQ(cmmWorldApplyColorEx(&ctx, w, 64, 3, 6, nullptr, in16.data(), 4, 8, nullptr, ex16.data()), 0);
  EXPECT_EQ(ex16, image16);
  // Nothing to convert, and a handle that is no world.
  EXPECT_EQ(cmmWorldApplyColor(&ctx, w, 0, 3, in.data(), 4, one.data()), 0);
  cmmHandle empty;
  cmmHandleInit(&ctx, &empty, 0);
  EXPECT_EQ(cmmWorldApplyColor(&ctx, &empty, 1, 3, in.data(), 4, one.data()), 9);
  expectClear();
}

// Runs `step` with the n-th allocation failing, n = 1, 2, ... until it succeeds: every failure answers
// a non-zero number with the error flag clear and leaves no block behind `live` besides what it made.
void sweep(Service* t, wtest2::ThreadHeap& heap, cmmHandle* ctx, const char* what,
           const std::function<int32_t(bool* made)>& step, const std::function<void()>& undo) {
  for (long n = 1; n < 100000; ++n) {
    const long before = heap.live.load();
    heap.failNext(n);
    bool made = false;
    const int32_t r = step(&made);
    heap.failAt = 0;
    EXPECT_FALSE(cmmErrorPending(ctx)) << what << " " << n;
    if (r == 0) {
      undo();
      EXPECT_EQ(heap.live.load(), before) << what;
      return;
    }
    EXPECT_EQ(heap.live.load(), before) << what << ": failure " << n << " leaked";
  }
  ADD_FAILURE() << what << " never succeeded";
  (void)t;
}

TEST_F(Service, EveryEntryPointUnderFailingAllocations) {
  const auto bytes = ptest::load(icc("ghostscript/ps_cmyk.icc"));
  const cmmSource memory{bytes.data(), nullptr, 1, uint32_t(bytes.size())};
  const std::string path = icc("colord/AdobeRGB1998.icc");
  const cmmSource file{nullptr, path.c_str(), 0, 0};
  cmmHandle h;
  cmmHandleInit(&ctx, &h, 0);
  auto release = [&] { cmmRelease(&ctx, &h); };
  sweep(this, heap, &ctx, "profile from memory", [&](bool*) { return cmmProfileLoad(&ctx, &memory, &h); }, release);
  sweep(this, heap, &ctx, "profile from a file", [&](bool*) { return cmmProfileLoad(&ctx, &file, &h); }, release);
  sweep(this, heap, &ctx, "colour-space profile", [&](bool*) { return cmmColorSpaceProfile(&ctx, &h, CMM_SPACE_SRGB); },
        release);
  sweep(this, heap, &ctx, "image", [&](bool*) { return cmmImageCreate(&ctx, &h, 1, 4, 10, 10, 4, 40, nullptr); },
        release);
  cmmHandle list[3];
  ASSERT_EQ(cmmColorSpaceProfile(&ctx, &list[0], CMM_SPACE_SRGB), 0);
  ASSERT_EQ(cmmProfileLoad(&ctx, &memory, &list[1]), 0);
  ASSERT_EQ(cmmProfileLoad(&ctx, &file, &list[2]), 0);
  const int32_t intents[2] = {0, 1};
  sweep(this, heap, &ctx, "world sRGB>CMYK>RGB",
        [&](bool*) { return cmmWorldCreate(&ctx, &h, 3, list, 2, intents, CMM_FLAG_KEEP_PIPELINE); }, release);
  sweep(this, heap, &ctx, "header", [&](bool*) { return cmmWorldCreate(&ctx, &h, 1, &list[2], 0, nullptr, 0); },
        release);
  cmmHandle w;
  ASSERT_EQ(cmmWorldCreate(&ctx, &w, 2, list, 0, nullptr, 0), 0);
  uint8_t rgb[6] = {1, 2, 3, 200, 100, 50}, out[16];
  sweep(this, heap, &ctx, "colour", [&](bool*) { return cmmWorldApplyColor(&ctx, &w, 2, 3, rgb, 4, out); }, [] {});
  sweep(this, heap, &ctx, "colour ex",
        [&](bool*) { return cmmWorldApplyColorEx(&ctx, &w, 1, 3, 6, nullptr, rgb, 4, 8, nullptr, out); }, [] {});
  {
    // A large image on a pool of three: the pool's own allocations fall back to the calling thread,
    // a worker's failure fails the call.
    tsupport::FakeTopology topology(1, 3);
    cmmHandle c;
    ASSERT_EQ(cmmInit(&c, &heap.allocator), 0);
    cmmHandle w3;
    ASSERT_EQ(cmmWorldCreate(&c, &w3, 2, list, 0, nullptr, 0), 0);
    const auto in = wtest2::randomImage(300, 200, 3, 1);
    std::vector<uint8_t> want, got;
    cmmContextOf(&c)->cores = 1;
    ASSERT_EQ(wtest2::applyImage(&c, &w3, 300, 200, 3, 4, 1, 1, in, &want), 0);
    cmmContextOf(&c)->cores = 0;
    for (long n = 1; n < 200; ++n) {
      heap.failNext(n);
      const int32_t r = wtest2::applyImage(&c, &w3, 300, 200, 3, 4, 1, 1, in, &got);
      heap.failAt = 0;
      EXPECT_FALSE(cmmErrorPending(&c));
      if (r == 0) {
        EXPECT_EQ(got, want) << n;
      }
      if (r == 0 && cmmPoolWorkers(&c) == 3 && n > 40) break;
    }
    cmmRelease(&c, &w3);
    cmmRelease(&c, &c);
  }
  cmmRelease(&ctx, &w);
  for (cmmHandle& p : list) cmmRelease(&ctx, &p);
}

}  // namespace

namespace {

TEST_F(Service, ImagesWithFewerChannelsThanTheWorldAreRefused) {
  cmmHandle* w = world(CMM_SPACE_SRGB, "ghostscript/ps_cmyk.icc");
  uint8_t in[8] = {}, out[8] = {};
  EXPECT_EQ(cmmWorldApplyColor(&ctx, w, 2, 1, in, 4, out), 9);  // gray samples into an RGB world
  EXPECT_EQ(cmmWorldApplyColor(&ctx, w, 1, 3, in, 3, out), 9);  // three outputs of four
  expectClear();
  // More source channels than inputs: the extra one is left alone.
  EXPECT_EQ(cmmWorldApplyColor(&ctx, w, 2, 4, in, 4, out), 0);
}

}  // namespace
