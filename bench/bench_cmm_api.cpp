// A 600 dpi A4 RGB page converted to CMYK through the colour-management service (VyxCmmWorldApplyImage,
// which spreads the image over the engine's workers and adds no copy) and through LittleCMS's
// cmsDoTransform, with the same profiles (sRGB to Ghostscript's default CMYK) in the same run.
#include <lcms2.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "services/api/vyx_api.h"

namespace {

constexpr uint32_t kWidth = 4960, kHeight = 7016;  // A4 at 600 dpi
const std::string kSrgb = "/usr/share/color/icc/colord/sRGB.icc";
const std::string kCmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

struct Page {
  std::vector<uint8_t> bgr, cmyk;
  Page() : bgr(size_t(kWidth) * kHeight * 3), cmyk(size_t(kWidth) * kHeight * 4) {
    // Smooth areas with some noise, as photographs and fills give.
    std::mt19937 rng(7);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        uint8_t* p = &bgr[(size_t(y) * kWidth + x) * 3];
        p[0] = uint8_t((x / 19 + (rng() & 7)) & 255);
        p[1] = uint8_t((y / 27 + (rng() & 7)) & 255);
        p[2] = uint8_t(((x + y) / 41 + (rng() & 7)) & 255);
      }
  }
};

Page& page() {
  static Page p;
  return p;
}

VyxImage image(uint32_t bits, void* data) {
  VyxImage im{};
  im.width = kWidth;
  im.height = kHeight;
  im.count = 1;
  im.planes[0].bits = uint8_t(bits);
  im.planes[0].present = 1;
  im.planes[0].width = kWidth;
  im.planes[0].height = kHeight;
  im.planes[0].stride = kWidth * bits / 8;
  im.planes[0].data = data;
  return im;
}

void ours(benchmark::State& state) {
  VyxCmm* cmm = VyxCmmInit();
  const VyxSource s{VYX_SOURCE_FILE, kSrgb.c_str(), 0, nullptr, nullptr};
  const VyxSource d{VYX_SOURCE_FILE, kCmyk.c_str(), 0, nullptr, nullptr};
  VyxCmmWorld* world = nullptr;
  if (!cmm || VyxCmmWorldCreateEx(cmm, &s, &d, VYX_CMMINTENT_RELATIVE, 0, &world) != 0) {
    state.SkipWithError("no colour world");
    VyxCmmDeinit(cmm);
    return;
  }
  Page& p = page();
  VyxImage in = image(24, p.bgr.data()), out = image(32, p.cmyk.data());
  for (auto _ : state) {
    if (VyxCmmWorldApplyImage(world, &in, &out) != 0) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(p.cmyk.data());
  }
  VyxCmmWorldDestroy(world);
  VyxCmmDeinit(cmm);
}

void lcms(benchmark::State& state) {
  cmsHPROFILE a = cmsOpenProfileFromFile(kSrgb.c_str(), "r"), b = cmsOpenProfileFromFile(kCmyk.c_str(), "r");
  cmsHTRANSFORM t = cmsCreateTransform(a, TYPE_BGR_8, b, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  if (!t) {
    state.SkipWithError("no LittleCMS transform");
  } else {
    Page& p = page();
    for (auto _ : state) {
      cmsDoTransform(t, p.bgr.data(), p.cmyk.data(), cmsUInt32Number(size_t(kWidth) * kHeight));
      benchmark::DoNotOptimize(p.cmyk.data());
    }
    cmsDeleteTransform(t);
  }
  cmsCloseProfile(a);
  cmsCloseProfile(b);
}

}  // namespace

BENCHMARK(ours)->Name("ours/a4_600dpi_rgb_to_cmyk")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(lcms)->Name("lcms/a4_600dpi_rgb_to_cmyk")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  page();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // UseRealTime adds "/real_time" to the names the reporter keeps.
  const auto a = reporter.times.find("ours/a4_600dpi_rgb_to_cmyk/real_time"),
             b = reporter.times.find("lcms/a4_600dpi_rgb_to_cmyk/real_time");
  std::printf("\nspeed against LittleCMS cmsDoTransform (its time / ours; %u x %u pixels; target at least 1)\n", kWidth,
              kHeight);
  if (a != reporter.times.end() && b != reporter.times.end() && a->second > 0)
    std::printf("%-28s %7.2f x\n", "a4_600dpi_rgb_to_cmyk", b->second / a->second);
  return 0;
}
