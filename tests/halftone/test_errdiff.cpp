// Error diffusion: the built-in engine against an independent python transcription of its rule, band by
// band against the whole image, the service frame's slot rules, and a module's own engine.
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halftone_test_util.h"
#include "platform/pal_library.h"
#include "services/halftone/errdiff.h"
#include "tests/support/digest.h"

using namespace httest;

namespace {

VyxErrDiffConfig configFor(uint32_t n, uint32_t width, uint8_t bits = 1) {
  VyxErrDiffConfig c{};
  c.width = width;
  c.format = formatOf(std::vector<std::pair<uint8_t, uint8_t>>(n, {bits, 0}));
  return c;
}

// Contone planes (one per colorant) and 1-bit destination planes of one image.
struct EdImage {
  uint32_t n, w, h;
  std::vector<std::vector<uint8_t>> src, dst;
  uint32_t stride() const { return (w + 31) / 32 * 4; }
  EdImage(uint32_t n_, uint32_t w_, uint32_t h_) : n(n_), w(w_), h(h_), src(n_), dst(n_) {
    for (uint32_t i = 0; i < n; ++i) {
      src[i].assign(static_cast<size_t>(w) * h, 255);
      dst[i].assign(static_cast<size_t>(stride()) * h, 0);
    }
  }
  // Rows [r0, r0 + rows) as a source and a destination image.
  void band(uint32_t y, uint32_t r0, uint32_t rows, VyxImage& s, VyxImage& d) {
    s = VyxImage{};
    d = VyxImage{};
    s.format = d.format = 0x80;
    s.y = d.y = y + r0;
    s.width = d.width = w;
    s.height = d.height = rows;
    s.count = d.count = n;
    for (uint32_t i = 0; i < n; ++i) {
      s.planes[i] = {0, 8, 0, 0, 1, w, rows, w, src[i].data() + static_cast<size_t>(r0) * w, 0};
      d.planes[i] = {0, 1, 0, 0, 1, w, rows, stride(), dst[i].data() + static_cast<size_t>(r0) * stride(), 0};
    }
  }
};

uint32_t runWhole(EdImage& im, uint32_t y, uint32_t width) {
  const VyxErrDiffConfig cfg = configFor(im.n, width);
  VyxErrDiff* ed = VyxErrDiffCreate(0, nullptr, &cfg);
  if (ed == nullptr) return 1;
  VyxImage s, d;
  im.band(y, 0, im.h, s, d);
  const int32_t rc = VyxErrDiffImage(ed, &s, &d);
  VyxErrDiffDestroy(ed);
  for (const std::vector<uint8_t>& plane : im.dst) tsupport::recordOutput("plane", plane);
  return static_cast<uint32_t>(rc);
}

TEST(HalftoneErrDiff, MatchesThePythonRuleWholeAndInBands) {
  std::ifstream manifest(dataDir() + "/errdiff.txt");
  const std::vector<uint8_t> data = readFile(dataDir() + "/errdiff.bin");
  uint32_t n, w, h, y;
  size_t srcOff, expOff;
  int cases = 0;
  std::mt19937 rng(3);
  while (manifest >> n >> w >> h >> y >> srcOff >> expOff) {
    SCOPED_TRACE(std::to_string(n) + " planes, " + std::to_string(w) + " x " + std::to_string(h));
    ++cases;
    EdImage whole(n, w, h);
    for (uint32_t i = 0; i < n; ++i)
      std::memcpy(whole.src[i].data(), data.data() + srcOff + static_cast<size_t>(i) * w * h, whole.src[i].size());
    ASSERT_EQ(runWhole(whole, y, w + (cases % 2) * 5), 0u);
    for (uint32_t i = 0; i < n; ++i)
      EXPECT_EQ(std::memcmp(whole.dst[i].data(), data.data() + expOff + i * whole.dst[i].size(), whole.dst[i].size()),
                0)
          << "plane " << i;

    // The same image in bands of random heights (odd first rows included) gives the same bits.
    for (int split = 0; split < 4; ++split) {
      EdImage bands(n, w, h);
      bands.src = whole.src;
      const VyxErrDiffConfig cfg = configFor(n, w);
      VyxErrDiff* ed = VyxErrDiffCreate(0, nullptr, &cfg);
      ASSERT_NE(ed, nullptr);
      for (uint32_t r = 0; r < h;) {
        const uint32_t rows = std::min<uint32_t>(h - r, 1 + rng() % (split + 2));
        VyxImage s, d;
        bands.band(y, r, rows, s, d);
        ASSERT_EQ(VyxErrDiffImage(ed, &s, &d), 0);
        r += rows;
      }
      VyxErrDiffDestroy(ed);
      EXPECT_EQ(bands.dst, whole.dst) << "split " << split;
    }
  }
  EXPECT_EQ(cases, 6);
}

TEST(HalftoneErrDiff, Tables) {
  auto* t = new ErrDiffTables;
  errDiffTablesBuild(*t);
  std::vector<bool> seen(kErrDiffNoiseLength);
  for (uint32_t k = 0; k < kErrDiffNoiseLength; ++k) seen[t->sequence[k]] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(kErrDiffNoiseLength));
  const uint32_t starts[] = {0, 4877, 1774, 9507, 7790, 9265};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(errDiffNoiseStart(*t, i), starts[i]) << i;
  EXPECT_EQ(t->amplitude[0], 0);
  EXPECT_EQ(t->amplitude[kErrDiffNoiseLength - 1], 128);
  const std::pair<int, int> curve[] = {{0, 0}, {15, 0}, {16, 0}, {40, 128}, {64, 256}, {65, 256}, {191, 256},
                                       {192, 256}, {216, 128}, {240, 0}, {241, 0}, {255, 0}};
  for (auto [v, l] : curve) EXPECT_EQ(t->curve[v], l) << v;
  delete t;
}

TEST(HalftoneErrDiff, FlatSources) {
  struct {
    uint8_t value;
    uint32_t y;
    double lo, hi;
  } cases[] = {{255, 0, 0.0, 0.0}, {0, 1, 1.0, 1.0}, {128, 0, 0.45, 0.55}, {128, 1, 0.45, 0.55}};
  for (const auto& c : cases) {
    EdImage im(1, 61, 40);
    std::fill(im.src[0].begin(), im.src[0].end(), c.value);
    ASSERT_EQ(runWhole(im, c.y, 61), 0u);
    size_t ones = 0;
    for (uint32_t r = 0; r < im.h; ++r)
      for (uint32_t x = 0; x < im.w; ++x) ones += (im.dst[0][r * im.stride() + x / 8] >> (7 - x % 8)) & 1;
    const double share = static_cast<double>(ones) / (im.w * im.h);
    EXPECT_GE(share, c.lo) << int(c.value);
    EXPECT_LE(share, c.hi) << int(c.value);
    // Padding bits after the row's last pixel stay 0.
    for (uint32_t r = 0; r < im.h; ++r) EXPECT_EQ(im.dst[0][r * im.stride() + 7] & 0x07, 0);
  }
}

TEST(HalftoneErrDiff, ImagesThatDoNotMatchAreRefused) {
  const VyxErrDiffConfig cfg = configFor(3, 16);
  VyxErrDiff* ed = VyxErrDiffCreate(0, nullptr, &cfg);
  ASSERT_NE(ed, nullptr);
  struct Case {
    const char* what;
    void (*mutate)(VyxImage& s, VyxImage& d);
  } cases[] = {
      {"wider than configured", [](VyxImage& s, VyxImage&) { s.width = 17; }},
      {"destination plane count", [](VyxImage&, VyxImage& d) { d.count = 2; }},
      {"source plane count", [](VyxImage& s, VyxImage& d) { s.count = d.count = 4; }},
      {"destination format word", [](VyxImage&, VyxImage& d) { d.format = 0x81; }},
      {"destination bits", [](VyxImage&, VyxImage& d) { d.planes[2].bits = 2; }},
  };
  for (const Case& c : cases) {
    EdImage im(3, 17, 2);  // sized for the widest case
    VyxImage s, d;
    im.band(0, 0, 2, s, d);
    s.width = d.width = 16;
    c.mutate(s, d);
    EXPECT_EQ(VyxErrDiffImage(ed, &s, &d), VYX_ERR_BADFORMAT) << c.what;
    for (const auto& p : im.dst) EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](uint8_t b) { return b == 0; }));
  }
  EXPECT_EQ(VyxErrDiffLoadConfig(ed, nullptr, nullptr), VYX_ERR_UNSUPPORTED);
  EXPECT_EQ(VyxErrDiffConfigure(ed, nullptr), VYX_ERR_INVALIDPARAM);
  const VyxErrDiffConfig twoBit = configFor(1, 16, 2);
  EXPECT_EQ(VyxErrDiffConfigure(ed, &twoBit), VYX_ERR_UNSUPPORTED);
  VyxErrDiffDestroy(ed);
  EXPECT_EQ(VyxErrDiffCreate(0, nullptr, &twoBit), nullptr);
  const VyxErrDiffConfig twoPlanes = configFor(2, 16);
  EXPECT_EQ(VyxErrDiffCreate(0, nullptr, &twoPlanes), nullptr);
  EXPECT_EQ(VyxErrDiffCreate(2, nullptr, nullptr), nullptr);
  VyxErrDiffDestroy(nullptr);
}

HMODULE loadModule(const char* path) {
  std::u16string w(path, path + std::strlen(path));
  HMODULE m = nullptr;
  EXPECT_EQ(palLibraryLoadW(w.c_str(), &m, nullptr), 0u) << path;
  return m;
}

TEST(HalftoneErrDiff, ModuleEngineFoundByItsExport) {
  HMODULE ets = loadModule(HALFTONE_ETS_MODULE);
  HMODULE plain = loadModule(HALFTONE_PLAIN_MODULE);
  ASSERT_NE(ets, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(VyxErrDiffCreate(1, plain, nullptr), nullptr);
  const VyxErrDiffConfig cfg = configFor(1, 24);
  EXPECT_EQ(VyxErrDiffCreate(1, plain, &cfg), nullptr);

  VyxErrDiff* ed = VyxErrDiffCreate(1, ets, &cfg);
  ASSERT_NE(ed, nullptr);
  EXPECT_EQ(ed->reserved, 24u);  // its configure ran
  EXPECT_EQ(ed->format.count, 1u);
  EdImage im(1, 24, 3);
  VyxImage s, d;
  im.band(0, 0, 3, s, d);
  EXPECT_EQ(VyxErrDiffImage(ed, &s, &d), 0);
  EXPECT_EQ(im.dst[0][0], 0xA5);
  int token;
  EXPECT_EQ(VyxErrDiffLoadConfig(ed, &token, &token), 42);
  VyxErrDiffDestroy(ed);
  palLibraryFree(ets, nullptr);
  palLibraryFree(plain, nullptr);
}

}  // namespace
