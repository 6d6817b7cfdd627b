// Optimised LUTs filled from LittleCMS's float transforms (colord, icc-profiles-free and Ghostscript
// profiles), on 10^6 random pixels: three-input tables against LittleCMS forced to the same grid, one-input
// tables against its float transform; the four-input tables' gap to LittleCMS (whose 4-D interpolation
// differs) is recorded.
#include <cmath>
#include <cstdlib>
#include <string>

#include "tests/color/lcms_tables.h"
#include "tests/color/optlut_kit.h"
#include "tests/support/print.h"

namespace ctest {
namespace {

constexpr uint32_t kPixels = 1000000;

struct Gap {
  uint32_t worst = 0;
  double mean = 0;
};

Gap gapOf(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t bytes) {
  Gap g;
  const size_t count = a.size() / bytes;
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t x, y;
    if (bytes == 2) {
      uint16_t p, q;
      std::memcpy(&p, &a[2 * i], 2);
      std::memcpy(&q, &b[2 * i], 2);
      x = p, y = q;
    } else {
      x = a[i], y = b[i];
    }
    const uint32_t d = x > y ? x - y : y - x;
    g.worst = std::max(g.worst, d);
    sum += d;
  }
  g.mean = count ? sum / double(count) : 0;
  return g;
}

struct PairCase {
  std::string label;
  const LcmsSpace* in;
  const LcmsSpace* out;
};
TSUPPORT_PRINT_BY(PairCase, label)

class LcmsTables : public OptLutTest, public ::testing::WithParamInterface<PairCase> {
 protected:
  // The table filled from LittleCMS, then `kPixels` random pixels through ours (`bits` object) and through
  // LittleCMS's transform with `flags`, in the given sample sizes.
  Gap compare(int bits, uint32_t bytes, cmsUInt32Number flags) {
    const PairCase& p = GetParam();
    std::mt19937 rng(11);
    std::vector<uint8_t> src(size_t(kPixels) * p.in->channels * bytes);
    for (auto& b : src) b = uint8_t(rng());
    std::vector<uint8_t> ours(size_t(kPixels) * p.out->channels * bytes), theirs(ours.size());
    cmmHandle s, d;
    cmmPixelBufferCreate(&ctx, &s, p.in->channels, kPixels, 1, bytes, 0, 0, nullptr, 0, src.data());
    cmmPixelBufferCreate(&ctx, &d, p.out->channels, kPixels, 1, bytes, 0, 0, nullptr, 0, ours.data());
    cmmHandle* c = clut(bits);
    cmmElementOf(c)->applyImage(&ctx, c, &s, &d);
    cmmHandleRelease(&ctx, &s);
    cmmHandleRelease(&ctx, &d);
    LcmsTransform t(*p.in, bytes == 2 ? p.in->u16 : p.in->u8, *p.out, bytes == 2 ? p.out->u16 : p.out->u8, flags);
    EXPECT_TRUE(t.handle);
    if (t.handle) cmsDoTransform(t.handle, src.data(), theirs.data(), kPixels);
    return gapOf(ours, theirs, bytes);
  }
  void fill() {
    const PairCase& p = GetParam();
    ASSERT_TRUE(lcmsFillLut(&ctx, &lut, *p.in, *p.out, 0)) << p.label;
  }
};

using ThreeInputs = LcmsTables;

TEST_P(ThreeInputs, AgreeWithLittleCmsOnTheSameGrid) {
  fill();
  const cmsUInt32Number forced = cmsFLAGS_FORCE_CLUT | cmsFLAGS_GRIDPOINTS(33);
  const Gap wide8 = compare(16, 1, forced);
  EXPECT_LE(wide8.worst, 1u) << "16-bit table into bytes";
  const Gap narrow = compare(8, 1, forced);
  EXPECT_LE(narrow.worst, 2u) << "8-bit table";
  EXPECT_LE(narrow.mean, 1.0) << "8-bit table";
  const Gap words = compare(16, 2, forced);
  EXPECT_LE(words.worst, 256u) << "16-bit samples";
  RecordProperty("gap16to8", std::to_string(wide8.worst));
  RecordProperty("gap8", std::to_string(narrow.worst) + " mean " + std::to_string(narrow.mean));
  RecordProperty("gap16", std::to_string(words.worst));
  std::printf("%s: 16-bit table into bytes %u, 8-bit table %u (mean %.3f), words %u\n", GetParam().label.c_str(),
              wide8.worst, narrow.worst, narrow.mean, words.worst);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ThreeInputs,
                         ::testing::Values(PairCase{"srgb_to_cmyk", &kLcmsSrgb, &kLcmsCmyk},
                                           PairCase{"srgb_to_adobe_rgb", &kLcmsSrgb, &kLcmsAdobeRgb},
                                           PairCase{"lab_to_cmyk", &kLcmsLab, &kLcmsPsCmyk}),
                         tsupport::NameBy<&PairCase::label>());

using OneInput = LcmsTables;

// Every gray byte against LittleCMS's float transform rounded to bytes.
TEST_P(OneInput, AgreeWithLittleCmsFloats) {
  fill();
  const PairCase& p = GetParam();
  LcmsTransform floats(*p.in, p.in->flt, *p.out, p.out->flt, cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
  ASSERT_TRUE(floats.handle);
  for (int bits : {8, 16}) {
    Image src, dst;
    src.shape(1, 256, 1, 1, MapKind::Identity);
    for (uint32_t u = 0; u < 256; ++u) src.set(u, 0, 0, u);
    dst.shape(p.out->channels, 256, 1, 1, MapKind::Identity);
    run(bits, src, dst, false);
    uint32_t worst = 0;
    for (uint32_t u = 0; u < 256; ++u) {
      float in = float(u) / 255.0f, out[4];
      cmsDoTransform(floats.handle, &in, out, 1);
      for (uint32_t o = 0; o < p.out->channels; ++o) {
        const double expect = std::lround(std::clamp(double(lcmsToEngine(p.out->scale, o, out[o])), 0.0, 255.0));
        worst = std::max<uint32_t>(worst, uint32_t(std::fabs(double(dst.get(u, 0, o)) - expect)));
      }
    }
    EXPECT_LE(worst, 1u) << bits << "-bit table";
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, OneInput,
                         ::testing::Values(PairCase{"gray_to_cmyk", &kLcmsGray, &kLcmsCmyk},
                                           PairCase{"gray_to_rgb", &kLcmsGray, &kLcmsSrgb}),
                         tsupport::NameBy<&PairCase::label>());

using FourInputs = LcmsTables;

// LittleCMS interpolates four inputs as tetrahedra between two 3-D slices, so only the gap is recorded;
// exactness is the reference's business (the kernel equals it, and it equals the numpy model).
TEST_P(FourInputs, GapToLittleCmsIsRecorded) {
  fill();
  const cmsUInt32Number forced = cmsFLAGS_FORCE_CLUT | cmsFLAGS_GRIDPOINTS(17);
  const Gap wide8 = compare(16, 1, forced), narrow = compare(8, 1, forced), words = compare(16, 2, forced);
  RecordProperty("gap16to8", std::to_string(wide8.worst) + " mean " + std::to_string(wide8.mean));
  RecordProperty("gap8", std::to_string(narrow.worst) + " mean " + std::to_string(narrow.mean));
  RecordProperty("gap16", std::to_string(words.worst) + " mean " + std::to_string(words.mean));
  std::printf("%s: 16-bit table into bytes %u (mean %.3f), 8-bit table %u (mean %.3f), words %u (mean %.1f)\n",
              GetParam().label.c_str(), wide8.worst, wide8.mean, narrow.worst, narrow.mean, words.worst, words.mean);
  // Far apart would mean the tables are not LittleCMS's at all.
  EXPECT_LE(wide8.mean, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, FourInputs,
                         ::testing::Values(PairCase{"cmyk_to_rgb", &kLcmsCmyk, &kLcmsSrgb},
                                           PairCase{"cmyk_to_cmyk", &kLcmsCmyk, &kLcmsPsCmyk}),
                         tsupport::NameBy<&PairCase::label>());

}  // namespace
}  // namespace ctest
