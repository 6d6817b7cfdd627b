// Colour worlds on 16-Mpixel images on every core, against LittleCMS run by hand on as many threads (one
// transform per thread, one band each), for sRGB to CMYK, sRGB to Adobe RGB and gray to CMYK; the same
// worlds on 1 and 8 workers (made-up topologies); and world building at the default quality against
// cmsCreateTransform of the same pair (profiles open on both sides; and with the opening counted), with the
// keep-black and quality-6 build times.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_ratio.h"
#include "color/cmm_pool.h"
#include "color/cmm_service.h"
#include "color/cmm_steps.h"
#include "color/cmm_world.h"
#include "tests/support/cpu_topology.h"

namespace {

constexpr uint32_t kSide = 4096;  // 16 Mpixels

struct Pair {
  const char* name;
  const char* in;
  const char* out;
  uint32_t inChannels, outChannels;
  cmsUInt32Number inFormat, outFormat;
};
const Pair kPairs[] = {
    {"rgb_cmyk", "/usr/share/color/icc/colord/sRGB.icc", "/usr/share/color/icc/ghostscript/default_cmyk.icc", 3, 4,
     TYPE_RGB_8, TYPE_CMYK_8},
    {"rgb_rgb", "/usr/share/color/icc/colord/sRGB.icc", "/usr/share/color/icc/colord/AdobeRGB1998.icc", 3, 3,
     TYPE_RGB_8, TYPE_RGB_8},
    {"gray_cmyk", "/usr/share/color/icc/ghostscript/default_gray.icc",
     "/usr/share/color/icc/ghostscript/default_cmyk.icc", 1, 4, TYPE_GRAY_8, TYPE_CMYK_8},
};

const std::vector<uint8_t>& image(uint32_t channels) {
  static std::map<uint32_t, std::vector<uint8_t>> cache;
  auto& v = cache[channels];
  if (v.empty()) {
    v.resize(size_t(kSide) * kSide * channels);
    std::mt19937 rng(channels);
    for (auto& b : v) b = uint8_t(rng());
  }
  return v;
}

// A context and a world of the pair; `cores` 0 keeps the machine's topology.
struct World {
  cmmHandle ctx{}, world{};
  bool good = false;
  World(const Pair& p, uint32_t flags) {
    if (cmmInit(&ctx) != 0) return;
    cmmHandle list[2];
    const cmmSource a{nullptr, p.in, 0, 0}, b{nullptr, p.out, 0, 0};
    if (cmmProfileLoad(&ctx, &a, &list[0]) != 0 || cmmProfileLoad(&ctx, &b, &list[1]) != 0) return;
    const int32_t intent = CMM_INTENT_RELATIVE;
    good = cmmWorldCreate(&ctx, &world, 2, list, 1, &intent, flags) == 0;
    cmmRelease(&ctx, &list[0]);
    cmmRelease(&ctx, &list[1]);
  }
  ~World() {
    cmmRelease(&ctx, &world);
    cmmRelease(&ctx, &ctx);
  }
};

void ours(benchmark::State& state, const Pair& p, uint32_t cores) {
  std::unique_ptr<tsupport::FakeTopology> topology;
  if (cores) topology = std::make_unique<tsupport::FakeTopology>(1, int(cores));
  World w(p, 0);
  if (!w.good) {
    state.SkipWithError("no world");
    return;
  }
  const auto& src = image(p.inChannels);
  std::vector<uint8_t> dst(size_t(kSide) * kSide * p.outChannels);
  cmmHandle s, d;
  cmmImageCreate(&w.ctx, &s, 0, p.inChannels, kSide, kSide, p.inChannels, kSide * p.inChannels, nullptr);
  cmmImageCreate(&w.ctx, &d, 0, p.outChannels, kSide, kSide, p.outChannels, kSide * p.outChannels, nullptr);
  cmmImageSetData(&w.ctx, &s, kSide, src.data());
  cmmImageSetData(&w.ctx, &d, kSide, dst.data());
  cmmWorldApplyImage(&w.ctx, &w.world, &s, &d);  // starts the pool outside the timing
  for (auto _ : state) {
    if (cmmWorldApplyImage(&w.ctx, &w.world, &s, &d) != 0) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.counters["workers"] = double(cmmPoolWorkers(&w.ctx));
  cmmRelease(&w.ctx, &s);
  cmmRelease(&w.ctx, &d);
}

// LittleCMS on as many threads as the engine has workers, each with its own transform and band.
void lcms(benchmark::State& state, const Pair& p, cmsUInt32Number flags) {
  const uint32_t threads = cmmCountCores();
  cmsHPROFILE a = cmsOpenProfileFromFile(p.in, "r"), b = cmsOpenProfileFromFile(p.out, "r");
  std::vector<cmsHTRANSFORM> t(threads);
  for (auto& x : t) x = cmsCreateTransform(a, p.inFormat, b, p.outFormat, INTENT_RELATIVE_COLORIMETRIC, flags);
  cmsCloseProfile(a);
  cmsCloseProfile(b);
  const auto& src = image(p.inChannels);
  std::vector<uint8_t> dst(size_t(kSide) * kSide * p.outChannels);
  const uint32_t band = kSide / threads;
  for (auto _ : state) {
    std::vector<std::thread> pool;
    for (uint32_t i = 0; i < threads; ++i)
      pool.emplace_back([&, i] {
        const uint32_t first = i * band, rows = i + 1 == threads ? kSide - first : band;
        cmsDoTransform(t[i], src.data() + size_t(first) * kSide * p.inChannels,
                       dst.data() + size_t(first) * kSide * p.outChannels, rows * kSide);
      });
    for (auto& x : pool) x.join();
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = double(threads);
  for (auto& x : t) cmsDeleteTransform(x);
}

// Building as the colour-world store does it: one context and the pair's profiles, loaded once, and many
// worlds built from them; LittleCMS likewise opens the profiles once and creates many transforms from
// them (keeping the tags it has read in the open profile, as a loaded profile of ours keeps its own).
void buildOurs(benchmark::State& state, const Pair& p, uint32_t flags) {
  cmmHandle ctx{}, list[2]{};
  const cmmSource a{nullptr, p.in, 0, 0}, b{nullptr, p.out, 0, 0};
  if (cmmInit(&ctx) != 0 || cmmProfileLoad(&ctx, &a, &list[0]) != 0 || cmmProfileLoad(&ctx, &b, &list[1]) != 0) {
    state.SkipWithError("no profiles");
    return;
  }
  const int32_t intent = CMM_INTENT_RELATIVE;
  for (auto _ : state) {
    cmmHandle world{};
    if (cmmWorldCreate(&ctx, &world, 2, list, 1, &intent, flags) != 0) state.SkipWithError("no world");
    cmmRelease(&ctx, &world);
  }
  cmmRelease(&ctx, &list[0]);
  cmmRelease(&ctx, &list[1]);
  cmmRelease(&ctx, &ctx);
}

void buildLcms(benchmark::State& state, const Pair& p) {
  cmsHPROFILE a = cmsOpenProfileFromFile(p.in, "r"), b = cmsOpenProfileFromFile(p.out, "r");
  for (auto _ : state) {
    cmsHTRANSFORM t = cmsCreateTransform(a, p.inFormat, b, p.outFormat, INTENT_RELATIVE_COLORIMETRIC, 0);
    if (!t) state.SkipWithError("no transform");
    cmsDeleteTransform(t);
  }
  cmsCloseProfile(a);
  cmsCloseProfile(b);
}

// The same with the context and profiles made and released around every build, on both sides.
void openBuildOurs(benchmark::State& state, const Pair& p) {
  for (auto _ : state) {
    World w(p, 0);
    if (!w.good) state.SkipWithError("no world");
  }
}

void openBuildLcms(benchmark::State& state, const Pair& p) {
  for (auto _ : state) {
    cmsHPROFILE a = cmsOpenProfileFromFile(p.in, "r"), b = cmsOpenProfileFromFile(p.out, "r");
    cmsHTRANSFORM t = cmsCreateTransform(a, p.inFormat, b, p.outFormat, INTENT_RELATIVE_COLORIMETRIC, 0);
    if (!t) state.SkipWithError("no transform");
    cmsDeleteTransform(t);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
  }
}

std::vector<std::string> gNames;

// The conversions on many threads are timed by the clock on the wall; on a shared machine the least of
// the repetitions is the one others disturbed least.
class LeastRealReporter : public RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    RatioReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        const auto it = least.find(r.benchmark_name());
        if (it == least.end() || r.GetAdjustedRealTime() < it->second) least[r.benchmark_name()] = r.GetAdjustedRealTime();
      }
  }
  std::map<std::string, double> least;
};

void registerAll() {
  for (const Pair& p : kPairs) {
    const std::string n = p.name;
    gNames.push_back(n);
    benchmark::RegisterBenchmark(("ours_all/" + n).c_str(), ours, p, 0u)->Unit(benchmark::kMillisecond)->UseRealTime();
    // Processor time of every thread as well: on a loaded machine the workers wait for cores, and
    // eight times one worker's processor time over the eight workers' together is the speed-up they
    // would reach on eight free cores (what the bands cost beyond one conversion shows up there).
    benchmark::RegisterBenchmark(("ours_1/" + n).c_str(), ours, p, 1u)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark(("ours_8/" + n).c_str(), ours, p, 8u)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark(("lcms_threads/" + n).c_str(), lcms, p, cmsUInt32Number(0))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const int g = p.inChannels == 1 ? 0 : 33;
    benchmark::RegisterBenchmark(("lcms_threads_grid/" + n).c_str(), lcms, p,
                                 g ? cmsFLAGS_FORCE_CLUT | cmsFLAGS_GRIDPOINTS(g) : cmsUInt32Number(0))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("build_ours/" + n).c_str(), buildOurs, p, 0u)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("build_ours_keepblack/" + n).c_str(), buildOurs, p, CMM_FLAG_KEEPBLACK)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("build_ours_q6/" + n).c_str(), buildOurs, p, 6u << CMM_FLAG_QUALITY_SHIFT)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("build_lcms/" + n).c_str(), buildLcms, p)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("open_build_ours/" + n).c_str(), openBuildOurs, p)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("open_build_lcms/" + n).c_str(), openBuildLcms, p)->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  LeastRealReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto t = [&](const std::string& k) {
    const auto it = reporter.least.find(k);
    return it == reporter.least.end() ? 0.0 : it->second;
  };
  // World building runs on one thread: its processor time, the least of the repetitions.
  auto cpu = [&](const std::string& k) {
    const auto it = reporter.cpu.find(k);
    return it == reporter.cpu.end() ? 0.0 : it->second;
  };
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("\n%u x %u pixels, %u physical cores, load average %.2f; conversions by real time, building by"
              " processor time\n", kSide, kSide, cmmCountCores(), benchLoadAverage());
  std::printf("%-10s %12s %12s %12s %12s %14s %14s %14s %14s\n", "pair", "vs lcms", "vs lcms grid", "8w / 1w",
              "8w/1w cpu",
              "build vs lcms", "open+build", "keepblack ms", "quality 6 ms");
  for (const std::string& n : gNames) {
    const std::string r = "/real_time";
    std::printf("%-10s %11.2fx %11.2fx %11.2fx %11.2fx %13.2fx %13.2fx %14.2f %14.2f\n", n.c_str(),
                ratio(t("lcms_threads/" + n + r), t("ours_all/" + n + r)),
                ratio(t("lcms_threads_grid/" + n + r), t("ours_all/" + n + r)),
                ratio(t("ours_1/" + n + "/process_time" + r), t("ours_8/" + n + "/process_time" + r)),
                8 * ratio(cpu("ours_1/" + n + "/process_time" + r), cpu("ours_8/" + n + "/process_time" + r)),
                ratio(cpu("build_lcms/" + n), cpu("build_ours/" + n)),
                ratio(cpu("open_build_lcms/" + n), cpu("open_build_ours/" + n)),
                cpu("build_ours_keepblack/" + n), cpu("build_ours_q6/" + n));
  }
  return 0;
}
