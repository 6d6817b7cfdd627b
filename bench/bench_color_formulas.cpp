// Colour-space formulas on 1 M colours against LittleCMS in the same run: encoded XYZ to Lab against
// cmsXYZ2Lab, and XYZ to CIECAM02 Jab and back against cmsCIECAM02Forward/Reverse (both on a model
// derived once; ours also per call, as the plain evaluator derives its constants each time).
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_ratio.h"
#include "color/wcs/cmm_ciecam02.h"
#include "color/wcs/cmm_formulas.h"

namespace {

// Runs each formula over one shared array of random colours, one pass over the array per
// iteration. Every benchmark prepares its inputs and buffers before the timing loop, and the
// LittleCMS ones also rescale the colours there, so only the formulas are timed. main then divides
// our time by LittleCMS's for each pair, using the function names as keys.
constexpr size_t kColours = 1 << 20;

// Colours inside the encoded white's box.
const std::vector<float>& colours() {
  static const std::vector<float> v = [] {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.02f, 1.0f);
    std::vector<float> out(kColours * 3);
    for (size_t i = 0; i < kColours; ++i) {
      // The three factors are the D50 white (0.9642, 1, 0.8249) times 127.5. The channels are
      // drawn independently, each from 2% of its white value upwards, so Y starts at 2.55 and no
      // channel is zero.
      out[3 * i] = 122.9355f * u(rng);
      out[3 * i + 1] = 127.5f * u(rng);
      out[3 * i + 2] = 105.17474f * u(rng);
    }
    return out;
  }();
  return v;
}

void oursLab(benchmark::State& state) {
  const auto& in = colours();
  std::vector<float> out(in.size());
  for (auto _ : state) {
    for (size_t i = 0; i < kColours; ++i) cmmXyzToLab(nullptr, &in[3 * i], &out[3 * i], nullptr);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

// LittleCMS on its own scale (the same colours divided by 127.5), with its D50.
void lcmsLab(benchmark::State& state) {
  const auto& in = colours();
  std::vector<cmsCIEXYZ> xyz(kColours);
  // LittleCMS expects a white Y of 1 here: an encoded white of 122.9355, 127.5, 105.17474 becomes
  // about 0.9642, 1, 0.8249, which matches cmsD50_XYZ.
  for (size_t i = 0; i < kColours; ++i) xyz[i] = {in[3 * i] / 127.5, in[3 * i + 1] / 127.5, in[3 * i + 2] / 127.5};
  std::vector<cmsCIELab> lab(kColours);
  for (auto _ : state) {
    for (size_t i = 0; i < kColours; ++i) cmsXYZ2Lab(cmsD50_XYZ(), &lab[i], &xyz[i]);
    benchmark::DoNotOptimize(lab.data());
    benchmark::ClobberMemory();
  }
}

void oursCam02(benchmark::State& state) {
  const auto& in = colours();
  std::vector<float> jab(in.size()), out(in.size());
  cmmCam02Block block;
  // Derived once outside the loop, as LittleCMS's model is in lcmsCam02. oursCam02PerCall passes
  // the viewing conditions to every call instead.
  cmmCam02Setup(nullptr, &block);
  for (auto _ : state) {
    for (size_t i = 0; i < kColours; ++i) {
      cmmCam02ForwardBlock(&block, &in[3 * i], &jab[3 * i]);
      // Reads the Jab values that the forward call has just written, so the two calls must stay in
      // this order.
      cmmCam02InverseBlock(&block, &jab[3 * i], &out[3 * i]);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void oursCam02PerCall(benchmark::State& state) {
  const auto& in = colours();
  std::vector<float> jab(in.size()), out(in.size());
  cmmCam02Viewing view = kCmmCam02Default;
  for (auto _ : state) {
    for (size_t i = 0; i < kColours; ++i) {
      cmmCam02Forward(nullptr, &in[3 * i], &jab[3 * i], &view);
      cmmCam02Inverse(nullptr, &jab[3 * i], &out[3 * i], &view);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void lcmsCam02(benchmark::State& state) {
  const auto& in = colours();
  std::vector<cmsCIEXYZ> xyz(kColours), out(kColours);
  // This model puts white at Y = 100, so the factor is 200/255: 127.5 becomes 100 and 122.9355
  // becomes 96.42, in line with the white point set below.
  for (size_t i = 0; i < kColours; ++i)
    xyz[i] = {in[3 * i] * (200.0 / 255), in[3 * i + 1] * (200.0 / 255), in[3 * i + 2] * (200.0 / 255)};
  cmsViewingConditions vc;
  vc.whitePoint = {96.42, 100, 82.49};
  vc.Yb = 20;
  vc.La = 63.66;
  vc.surround = AVG_SURROUND;
  // Has LittleCMS work out the degree of adaptation from the surround and the adapting luminance
  // La instead of taking a fixed value.
  vc.D_value = D_CALCULATE;
  cmsHANDLE model = cmsCIECAM02Init(nullptr, &vc);
  for (auto _ : state) {
    for (size_t i = 0; i < kColours; ++i) {
      cmsJCh jch;
      // LittleCMS passes through lightness, chroma and hue, the polar form, where our side uses
      // Jab. Each round trip stays within its own library's form.
      cmsCIECAM02Forward(model, &xyz[i], &jch);
      cmsCIECAM02Reverse(model, &jch, &out[i]);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  cmsCIECAM02Done(model);
}

BENCHMARK(oursLab)->Unit(benchmark::kMillisecond);
BENCHMARK(lcmsLab)->Unit(benchmark::kMillisecond);
BENCHMARK(oursCam02)->Unit(benchmark::kMillisecond);
BENCHMARK(oursCam02PerCall)->Unit(benchmark::kMillisecond);
BENCHMARK(lcmsCam02)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Gives 0 for a benchmark that did not run, for example one filtered out on the command line,
  // and ratio then prints no line for it.
  auto t = [&](const char* name) {
    auto it = reporter.times.find(name);
    return it == reporter.times.end() ? 0.0 : it->second;
  };
  // The first time is divided by the second, so 40 ms against 50 ms prints 0.80 x.
  auto ratio = [&](const char* what, const char* a, const char* b, const char* target) {
    if (t(a) > 0 && t(b) > 0) std::printf("%-40s %7.2f x %s%s\n", what, t(a) / t(b), b, target);
  };
  std::printf("\nratios (%zu colours; below 1 is faster than LittleCMS)\n", kColours);
  ratio("XYZ to Lab", "oursLab", "lcmsLab", "   (target at most 1)");
  ratio("XYZ to Jab to XYZ, constants kept", "oursCam02", "lcmsCam02", "   (target at most 1)");
  // This pair has no target, because our side derives its constants on each call while LittleCMS
  // keeps its model.
  ratio("XYZ to Jab to XYZ, constants per call", "oursCam02PerCall", "lcmsCam02", "");
  return 0;
}
