// A 600 dpi A4 RGB page converted to CMYK through the colour-management service (VyxCmmWorldApplyImage,
// which spreads the image over the engine's workers and adds no copy) and through LittleCMS's
// cmsDoTransform, with the same profiles (sRGB to Ghostscript's default CMYK) in the same run. The
// service on one worker (a made-up one-core topology) gives the speed per core; the engine's own
// cmmWorldApplyImage on the same world shows what the service adds.
#include <lcms2.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "color/cmm_service.h"
#include "color/cmm_steps.h"
#include "color/cmm_world.h"
#include "services/api/vyx_api.h"
#include "tests/support/cpu_topology.h"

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

void ours(benchmark::State& state, uint32_t cores) {
  std::unique_ptr<tsupport::FakeTopology> topology;
  if (cores) topology = std::make_unique<tsupport::FakeTopology>(1, int(cores));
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
  VyxCmmWorldApplyImage(world, &in, &out);  // starts the workers outside the timing
  for (auto _ : state) {
    if (VyxCmmWorldApplyImage(world, &in, &out) != 0) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(p.cmyk.data());
  }
  VyxCmmWorldDestroy(world);
  VyxCmmDeinit(cmm);
}

// The engine's world of the same pair, converting the same buffers (blue, green, red read through a
// channel map) with no service in between.
void engine(benchmark::State& state) {
  cmmHandle ctx{}, world{}, list[2], s, d;
  if (cmmInit(&ctx) != 0) {
    state.SkipWithError("no context");
    return;
  }
  const cmmSource a{nullptr, kSrgb.c_str(), 0, 0}, b{nullptr, kCmyk.c_str(), 0, 0};
  const int32_t intent = CMM_INTENT_RELATIVE;
  const bool good = cmmProfileLoad(&ctx, &a, &list[0]) == 0 && cmmProfileLoad(&ctx, &b, &list[1]) == 0 &&
                    cmmWorldCreate(&ctx, &world, 2, list, 1, &intent, 0) == 0;
  if (good) {
    Page& p = page();
    static const uint32_t reversed[3] = {2, 1, 0};
    cmmImageCreate(&ctx, &s, 0, 3, kWidth, kHeight, 3, kWidth * 3, reversed);
    cmmImageCreate(&ctx, &d, 0, 4, kWidth, kHeight, 4, kWidth * 4, nullptr);
    cmmImageSetData(&ctx, &s, kHeight, p.bgr.data());
    cmmImageSetData(&ctx, &d, kHeight, p.cmyk.data());
    cmmWorldApplyImage(&ctx, &world, &s, &d);
    for (auto _ : state) {
      if (cmmWorldApplyImage(&ctx, &world, &s, &d) != 0) state.SkipWithError("conversion failed");
      benchmark::DoNotOptimize(p.cmyk.data());
    }
    cmmRelease(&ctx, &s);
    cmmRelease(&ctx, &d);
  } else {
    state.SkipWithError("no colour world");
  }
  cmmRelease(&ctx, &list[0]);
  cmmRelease(&ctx, &list[1]);
  cmmRelease(&ctx, &world);
  cmmRelease(&ctx, &ctx);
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

BENCHMARK_CAPTURE(ours, all, 0u)->Name("ours/a4_600dpi_rgb_to_cmyk")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ours, one, 1u)->Name("ours_1/a4_600dpi_rgb_to_cmyk")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(engine)->Name("engine/a4_600dpi_rgb_to_cmyk")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(lcms)->Name("lcms/a4_600dpi_rgb_to_cmyk")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  page();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // UseRealTime adds "/real_time" to the names the reporter keeps.
  auto time = [&](const char* who) {
    const auto it = reporter.times.find(std::string(who) + "/a4_600dpi_rgb_to_cmyk/real_time");
    return it == reporter.times.end() ? 0.0 : it->second;
  };
  const double all = time("ours"), one = time("ours_1"), direct = time("engine"), theirs = time("lcms");
  std::printf("\n%u x %u pixels, against LittleCMS cmsDoTransform on one thread (its time / ours; target at least 1)\n",
              kWidth, kHeight);
  if (all > 0) std::printf("%-36s %7.2f x\n", "service, every worker", theirs / all);
  if (one > 0) std::printf("%-36s %7.2f x\n", "service, one worker", theirs / one);
  if (all > 0) std::printf("%-36s %7.2f\n", "engine directly / service (about 1)", direct / all);
  return 0;
}
