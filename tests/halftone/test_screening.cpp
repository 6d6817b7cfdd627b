// Image screening: every path and every processor variant against an independent numpy evaluation of
// the screening rule, page anchoring with the shipped screen, packing edge cases and allocation failure.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halftone_test_util.h"
#include "services/halftone/halftone_object.h"
#include "tests/support/digest.h"

using namespace httest;

namespace {

struct ScreenCase {
  std::string config, set;
  uint32_t x, y, w, h, stride;
  size_t imgOff, expOff;
  std::vector<std::pair<uint8_t, uint8_t>> colorants;
};

std::vector<ScreenCase> readCases() {
  std::vector<ScreenCase> cases;
  std::ifstream in(dataDir() + "/screening.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    ScreenCase c;
    uint32_t n;
    ls >> c.config >> c.set >> c.x >> c.y >> c.w >> c.h >> c.stride >> c.imgOff >> c.expOff >> n;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t bits, levels;
      ls >> bits >> levels;
      c.colorants.push_back({static_cast<uint8_t>(bits), static_cast<uint8_t>(levels)});
    }
    cases.push_back(c);
  }
  return cases;
}

// Compares the bytes a row really writes (the bytes behind them, up to the stride, are unspecified).
void expectPlane(const VyxPlane& p, const uint8_t* want, uint32_t h, const std::string& what) {
  const size_t written = (static_cast<size_t>(p.width) * p.bits + 7) / 8;
  for (uint32_t r = 0; r < h; ++r) {
    const auto* got = static_cast<const uint8_t*>(p.data) + static_cast<size_t>(r) * p.stride;
    tsupport::recordOutput("row", got, written);
    if (std::memcmp(got, want + static_cast<size_t>(r) * p.stride, written) != 0) {
      ADD_FAILURE() << what << ": row " << r << " differs";
      return;
    }
  }
}

TEST(HalftoneScreening, EveryPathAndVariantEqualsNumpy) {
  const std::vector<ScreenCase> cases = readCases();
  ASSERT_GT(cases.size(), 500u);
  const std::vector<uint8_t> images = readFile(dataDir() + "/images.bin");
  const std::vector<uint8_t> expected = readFile(dataDir() + "/expected.bin");
  TestOutput out;
  std::string loadedFor;
  std::vector<uint8_t> set;
  for (uint32_t caps : kCapsVariants) {
    VyxCpuCapsForced forced(caps);
    VyxHalftone* ht = VyxHalftoneCreate();
    ASSERT_NE(ht, nullptr);
    loadedFor.clear();
    for (const ScreenCase& c : cases) {
      const std::string what = c.config + " caps " + std::to_string(caps) + " width " + std::to_string(c.w) +
                               " at " + std::to_string(c.x) + "," + std::to_string(c.y);
      const VyxRasterFormat f = formatOf(c.colorants);
      if (loadedFor != c.config) {
        set = readFile(dataDir() + "/" + c.set);
        const VyxSource src = memorySource(set);
        const std::vector<VyxHalftoneItem> items = itemsFor(f);
        ASSERT_EQ(VyxHalftoneLoad(ht, &src, &f, f.count, items.data()), 0) << what;
        loadedFor = c.config;
      }
      const VyxImage img = contone(images.data() + c.imgOff, c.w, c.h, c.stride, c.x, c.y);
      VyxTextureSet ts;
      ASSERT_EQ(VyxHalftoneTextureImage(ht, out.context(), &img, &ts), 0) << what;
      ASSERT_EQ(ts.count, f.count);
      EXPECT_EQ(ts.x, c.x);
      EXPECT_EQ(ts.y, c.y);
      size_t at = c.expOff;
      for (uint32_t i = 0; i < f.count; ++i) {
        const VyxPlane& p = ts.planes[i];
        ASSERT_EQ(p.bits, f.colorants[i].bits) << what;
        ASSERT_EQ(p.stride, (c.w * p.bits + 31) / 32 * 4) << what;
        EXPECT_EQ(p.width, c.w);
        EXPECT_EQ(p.height, c.h);
        EXPECT_EQ(p.present, 1u);
        EXPECT_EQ(p.flags, 0);
        EXPECT_EQ(p.value, 0x100 + i);
        expectPlane(p, expected.data() + at, c.h, what + " plane " + std::to_string(i));
        // The plain reference gives the same planes.
        if (caps == VYX_CPUCAPS_NONE) {
          std::vector<uint8_t> ref(static_cast<size_t>(p.stride) * c.h);
          VyxPlane rp = p;
          rp.data = ref.data();
          halftoneReferenceScreen(ht->screens[i], img.planes[0], rp, c.x, c.y, i, f.count);
          expectPlane(rp, expected.data() + at, c.h, what + " reference plane " + std::to_string(i));
        }
        at += static_cast<size_t>(p.stride) * c.h;
      }
      freePlanes(out, ts);
    }
    VyxHalftoneDestroy(ht);
  }
  EXPECT_EQ(out.live, 0);
}

// ---- The shipped screen -----------------------------------------------------------------------------
class HalftoneShipped : public ::testing::Test {
 protected:
  void SetUp() override {
    set = readFile(shippedSet());
    ht = VyxHalftoneCreate();
    const VyxRasterFormat f = formatOf({{1, 0}});
    const VyxSource src = memorySource(set);
    const VyxHalftoneItem item{0, 1};
    ASSERT_EQ(VyxHalftoneLoad(ht, &src, &f, 1, &item), 0);
  }
  void TearDown() override { VyxHalftoneDestroy(ht); }
  std::vector<uint8_t> screen(const std::vector<uint8_t>& img, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
    const VyxImage im = contone(img.data(), w, h, w, x, y);
    VyxTextureSet ts;
    EXPECT_EQ(VyxHalftoneTextureImage(ht, out.context(), &im, &ts), 0);
    const auto* p = static_cast<const uint8_t*>(ts.planes[0].data);
    std::vector<uint8_t> bytes(p, p + static_cast<size_t>(ts.planes[0].stride) * h);
    freePlanes(out, ts);
    return bytes;
  }
  std::vector<uint8_t> set;
  VyxHalftone* ht = nullptr;
  TestOutput out;
};

TEST_F(HalftoneShipped, ScreeningIsAnchoredToThePage) {
  std::vector<uint8_t> img(123 * 9);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>((i * 37 + i / 123 * 11) % 256);
  for (uint32_t caps : kCapsVariants) {
    VyxCpuCapsForced forced(caps);
    VyxHalftoneDestroy(ht);
    SetUp();
    const std::vector<uint8_t> base = screen(img, 123, 9, 1000, 2000);
    EXPECT_EQ(screen(img, 123, 9, 1160, 2000), base) << caps;
    EXPECT_EQ(screen(img, 123, 9, 1000, 2160), base) << caps;
    EXPECT_EQ(screen(img, 123, 9, 840, 1840), base) << caps;
    EXPECT_NE(screen(img, 123, 9, 1001, 2000), base) << caps;
    EXPECT_NE(screen(img, 123, 9, 1000, 2001), base) << caps;
  }
}

TEST_F(HalftoneShipped, PackingEdges) {
  const uint8_t* tile = ht->screens[0].tile;
  struct {
    uint32_t w;
    uint8_t value;
    uint32_t x;
    std::vector<uint8_t> bytes;  // row 0's written bytes; nullopt-like empty means compute below
  } cases[] = {
      {8, 255, 0, {0xFF}},
      {8, 0, 0, {0x00}},         // no threshold is 0
      {10, 255, 0, {0xFF, 0xC0}},  // pixels 8 and 9 in bits 7 and 6, the rest 0
      {1, 255, 7, {0x80}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> img(c.w, c.value);
    const std::vector<uint8_t> got = screen(img, c.w, 1, c.x, 0);
    EXPECT_EQ(got.size(), static_cast<size_t>((c.w + 31) / 32 * 4));
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), got.begin())) << c.w;
  }
  // 33 pixels at x = 150: pixel 9 uses tile column 159, pixel 10 column 0. A sample equal to the
  // threshold sets the bit, one below clears it.
  std::vector<uint8_t> img(33, 0);
  img[9] = tile[159];
  img[10] = static_cast<uint8_t>(tile[0] - 1);
  const std::vector<uint8_t> got = screen(img, 33, 1, 150, 0);
  EXPECT_EQ((got[1] >> 6) & 1, 1);  // pixel 9
  EXPECT_EQ((got[1] >> 5) & 1, 0);  // pixel 10
}

TEST(HalftoneScreeningFailures, AllocationFailingForColorantTwoOfFour) {
  const std::vector<uint8_t> set = readFile(dataDir() + "/cmyk1.ths");
  for (uint32_t caps : {VYX_CPUCAPS_NONE, VYX_CPUCAPS_SSE2}) {
    for (auto fmt : {formatOf({{1, 0}, {1, 0}, {1, 0}, {1, 0}}), formatOf({{2, 0}, {2, 0}, {2, 0}, {2, 0}}),
                     formatOf({{2, 0}, {2, 0}, {1, 0}, {1, 0}})}) {
      VyxCpuCapsForced forced(caps);
      VyxHalftone* ht = VyxHalftoneCreate();
      const VyxSource src = memorySource(set);
      const std::vector<VyxHalftoneItem> items = itemsFor(fmt);
      ASSERT_EQ(VyxHalftoneLoad(ht, &src, &fmt, 4, items.data()), 0);
      std::vector<uint8_t> img(4 * 20 * 3, 128);
      const VyxImage im = contone(img.data(), 20, 3, 80, 0, 0);
      TestOutput out;
      out.failAt = 2;
      VyxTextureSet ts;
      EXPECT_EQ(VyxHalftoneTextureImage(ht, out.context(), &im, &ts), VYX_ERR_OUTOFMEMORY);
      EXPECT_EQ(ts.count, 0u);
      EXPECT_EQ(out.live, 0);
      for (const VyxPlane& p : ts.planes) EXPECT_EQ(p.data, nullptr);
      VyxHalftoneDestroy(ht);
    }
  }
}

TEST(HalftoneScreeningFailures, UnloadedObjectGivesAnEmptySet) {
  VyxHalftone* ht = VyxHalftoneCreate();
  TestOutput out;
  uint8_t px = 7;
  const VyxImage im = contone(&px, 1, 1, 1, 3, 4);
  VyxTextureSet ts;
  EXPECT_EQ(VyxHalftoneTextureImage(ht, out.context(), &im, &ts), 0);
  EXPECT_EQ(ts.count, 0u);
  EXPECT_EQ(ts.x, 3u);
  EXPECT_EQ(out.allocations, 0);
  VyxHalftoneDestroy(ht);
}

}  // namespace
