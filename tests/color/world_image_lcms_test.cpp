// Whole images through colour worlds (on the worker pool) against LittleCMS: three-input worlds against
// LittleCMS forced to the same grid at every quality, gray sources against its float transform, and the
// gap of CMYK sources and of LittleCMS's default transform recorded.
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "color/cmm_optlut.h"
#include "tests/color/world_kit2.h"
#include "tests/support/cpu_topology.h"

namespace {

using wtest2::icc;

// Sends the same samples through a world of the engine and through LittleCMS and measures how far
// the answers lie apart, as a worst difference and a mean. The fixture holds one context and one
// world; build fills the world from a pair of profiles and compare then runs a random image
// through it, so build has to come first and with the same pair. Three-input worlds are held to
// limits, the gray test sweeps its 256 inputs without compare, and the CMYK gap is only recorded.
struct Gap {
  uint32_t worst = 0;
  double mean = 0;
};

// Differences count in units of the sample: for words, 1000 against 1200 is 200, less than one
// byte step of 257. The size of a sets the count, so b must be at least as long.
Gap gapOf(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t bytes) {
  Gap g;
  const size_t n = a.size() / bytes;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t x = a[i], y = b[i];
    if (bytes == 2) {
      uint16_t p, q;
      std::memcpy(&p, &a[2 * i], 2);
      std::memcpy(&q, &b[2 * i], 2);
      x = p, y = q;
    }
    const uint32_t d = x > y ? x - y : y - x;
    g.worst = std::max(g.worst, d);
    sum += d;
  }
  g.mean = n ? sum / double(n) : 0;
  return g;
}

// The four formats tell LittleCMS the sample layout and must agree with the channel counts, which
// size the buffers.
struct Pair {
  const char* label;
  const char* in;
  const char* out;
  uint32_t inChannels, outChannels;
  cmsUInt32Number in8, in16, out8, out16;
};

const Pair kThree[] = {
    {"srgb_to_adobe", "colord/sRGB.icc", "colord/AdobeRGB1998.icc", 3, 3, TYPE_RGB_8, TYPE_RGB_16, TYPE_RGB_8,
     TYPE_RGB_16},
    {"srgb_to_cmyk", "colord/sRGB.icc", "ghostscript/ps_cmyk.icc", 3, 4, TYPE_RGB_8, TYPE_RGB_16, TYPE_CMYK_8,
     TYPE_CMYK_16},
};

class WorldImages : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cmmInit(&ctx), 0); }
  void TearDown() override {
    cmmRelease(&ctx, &world);
    // The context goes last, as releasing the world still works through it.
    cmmRelease(&ctx, &ctx);
  }
  void build(const Pair& p, uint32_t flags) {
    cmmRelease(&ctx, &world);
    cmmHandle list[2];
    wtest2::loadFile(&ctx, &list[0], icc(p.in));
    wtest2::loadFile(&ctx, &list[1], icc(p.out));
    // Has to match the intent compare gives LittleCMS, whose relative colorimetric is 1 too.
    const int32_t intent = 1;
    ASSERT_EQ(cmmWorldCreate(&ctx, &world, 2, list, 1, &intent, flags), 0) << std::hex << cmmLastError(&ctx);
    cmmRelease(&ctx, &list[0]);
    cmmRelease(&ctx, &list[1]);
  }
  // The image through the world and through LittleCMS with `lcmsFlags`.
  Gap compare(const Pair& p, uint32_t inBytes, uint32_t outBytes, cmsUInt32Number lcmsFlags, bool floats = false) {
    // The fixed seed gives equal images for equal channel and byte counts, so the forced and the
    // default 8-bit comparisons see the same input.
    const auto in = wtest2::randomImage(kWidth, kRows, p.inChannels, inBytes, 17);
    std::vector<uint8_t> ours, theirs(size_t(kWidth) * kRows * p.outChannels * outBytes);
    EXPECT_EQ(wtest2::applyImage(&ctx, &world, kWidth, kRows, p.inChannels, p.outChannels, inBytes, outBytes, in, &ours),
              0);
    cmsHPROFILE a = cmsOpenProfileFromFile(icc(p.in).c_str(), "r"), b = cmsOpenProfileFromFile(icc(p.out).c_str(), "r");
    cmsHTRANSFORM t = cmsCreateTransform(a, inBytes == 2 ? p.in16 : p.in8, b, outBytes == 2 ? p.out16 : p.out8,
                                         INTENT_RELATIVE_COLORIMETRIC, lcmsFlags);
    (void)floats;
    // An ASSERT would not compile in a function that returns a value; after a failure theirs stays
    // zero and both profiles are still closed.
    EXPECT_NE(t, nullptr);
    if (t) cmsDoTransform(t, in.data(), theirs.data(), kWidth * kRows);
    if (t) cmsDeleteTransform(t);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    return gapOf(ours, theirs, outBytes);
  }
  static constexpr uint32_t kWidth = 512, kRows = 256;  // above the pool's threshold
  cmmHandle ctx{}, world{};
};

TEST_F(WorldImages, ThreeInputWorldsAgreeWithLittleCmsOnTheSameGridAtEveryQuality) {
  tsupport::FakeTopology topology(1, 4);
  for (const Pair& p : kThree)
    for (uint32_t q = 0; q < 8; ++q) {
      build(p, q << CMM_FLAG_QUALITY_SHIFT);
      const int32_t g = cmmOptimizedGridPoints(q, 3);
      // Forcing a table of the engine's own grid size keeps LittleCMS from choosing another form
      // or grid, so the limits below do not have to absorb a difference in sampling.
      const cmsUInt32Number forced = cmsFLAGS_FORCE_CLUT | cmsFLAGS_GRIDPOINTS(g) | cmsFLAGS_NOCACHE;
      const Gap narrow = compare(p, 1, 1, forced), wide8 = compare(p, 2, 1, forced), words = compare(p, 2, 2, forced);
      EXPECT_LE(narrow.worst, 2u) << p.label << " q" << q;
      EXPECT_LE(narrow.mean, 1.0) << p.label << " q" << q;
      EXPECT_LE(wide8.worst, 1u) << p.label << " q" << q << " 16-bit table into bytes";
      // 256 of 65535 is just under one byte step, which is 257.
      EXPECT_LE(words.worst, 256u) << p.label << " q" << q << " 16-bit samples";
      const Gap plain = compare(p, 1, 1, cmsFLAGS_NOCACHE);
      std::printf("%s q%u (G %d): 8-bit %u mean %.3f, 16>8 %u, 16-bit %u; LittleCMS default 8-bit %u mean %.3f\n",
                  p.label, q, g, narrow.worst, narrow.mean, wide8.worst, words.worst, plain.worst, plain.mean);
    }
}

TEST_F(WorldImages, GraySourcesAgreeWithLittleCmsFloatsAndCmykGapIsRecorded) {
  // Every gray byte into CMYK and RGB against LittleCMS's float transform, rounded.
  struct Gray {
    const char* out;
    uint32_t channels;
    cmsUInt32Number format;
    // CMYK floats run to 100 and RGB floats to 1, so 40 percent ink becomes 40 * 2.55 = 102.
    double scale;  // LittleCMS float to 0..255
  } outs[] = {{"ghostscript/ps_cmyk.icc", 4, TYPE_CMYK_FLT, 2.55}, {"colord/sRGB.icc", 3, TYPE_RGB_FLT, 255.0}};
  for (const Gray& o : outs) {
    // The formats can be zero because only compare reads them, and this pair does not go through
    // it.
    const Pair p{"gray", "ghostscript/default_gray.icc", o.out, 1, o.channels, 0, 0, 0, 0};
    build(p, 0);
    std::vector<uint8_t> in(256), ours;
    for (int u = 0; u < 256; ++u) in[size_t(u)] = uint8_t(u);
    ASSERT_EQ(wtest2::applyImage(&ctx, &world, 256, 1, 1, o.channels, 1, 1, in, &ours), 0);
    cmsHPROFILE a = cmsOpenProfileFromFile(icc(p.in).c_str(), "r"), b = cmsOpenProfileFromFile(icc(o.out).c_str(), "r");
    cmsHTRANSFORM t = cmsCreateTransform(a, TYPE_GRAY_FLT, b, o.format, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
    ASSERT_NE(t, nullptr);
    uint32_t worst = 0;
    for (int u = 0; u < 256; ++u) {
      float v = float(u) / 255.0f, out[4];
      cmsDoTransform(t, &v, out, 1);
      for (uint32_t c = 0; c < o.channels; ++c) {
        // Clamped before rounding, as a float result can pass the end: 1.002 * 255 = 255.51 would
        // round to 256, which no byte holds.
        const double want = std::lround(std::clamp(double(out[c]) * o.scale, 0.0, 255.0));
        worst = std::max(worst, uint32_t(std::fabs(double(ours[size_t(u) * o.channels + c]) - want)));
      }
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    EXPECT_LE(worst, 1u) << o.out;
    std::printf("gray to %s: %u\n", o.out, worst);
  }
  const Pair cmyk{"cmyk_to_srgb", "ghostscript/ps_cmyk.icc", "colord/sRGB.icc", 4, 3, TYPE_CMYK_8, TYPE_CMYK_16,
                  TYPE_RGB_8, TYPE_RGB_16};
  build(cmyk, 0);
  // The world was built with flags 0, so the grid is asked for quality 0 as well, here with four
  // inputs.
  const Gap g = compare(cmyk, 1, 1, cmsFLAGS_FORCE_CLUT | cmsFLAGS_GRIDPOINTS(cmmOptimizedGridPoints(0, 4)));
  RecordProperty("cmyk_gap", std::to_string(g.worst) + " mean " + std::to_string(g.mean));
  std::printf("cmyk to sRGB, recorded: worst %u mean %.3f\n", g.worst, g.mean);
}

}  // namespace
