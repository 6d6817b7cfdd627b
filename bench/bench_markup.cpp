// The markup number scanner against glibc's strtof over the same 10 M generated numbers (coordinates
// and matrix values as pages write them, a few with exponents). Prints the ratio of the two times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "markup/xaml_scan.h"

namespace {

constexpr size_t kCount = 10000000;
std::vector<char> g_narrow;      // NUL-separated
std::vector<char16_t> g_wide;    // the same texts

void generate() {
  std::mt19937 rng(11);
  g_narrow.reserve(kCount * 9);
  char buf[64];
  for (size_t i = 0; i < kCount; ++i) {
    const unsigned kind = rng() % 20;
    int n;
    if (kind < 12)
      n = std::snprintf(buf, sizeof buf, "%u.%02u", unsigned(rng() % 2000), unsigned(rng() % 100));
    else if (kind < 16)
      n = std::snprintf(buf, sizeof buf, "-%u.%u", unsigned(rng() % 500), unsigned(rng() % 10000));
    else if (kind < 19)
      n = std::snprintf(buf, sizeof buf, "%u", unsigned(rng() % 100000));
    else
      n = std::snprintf(buf, sizeof buf, "%u.%ue-%u", unsigned(rng() % 10), unsigned(rng() % 1000), unsigned(rng() % 8));
    g_narrow.insert(g_narrow.end(), buf, buf + n + 1);
  }
  g_wide.assign(g_narrow.begin(), g_narrow.end());
}

void BM_ScanOurs(benchmark::State& state) {
  float sum = 0;
  for (auto _ : state) {
    const char16_t* p = g_wide.data();
    const char16_t* end = p + g_wide.size();
    while (p < end) {
      float v;
      const char16_t* e;
      if (xamlScanNumber(p, v, e)) sum += v, p = e;
      while (*p) ++p;
      ++p;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
}

void BM_Strtof(benchmark::State& state) {
  float sum = 0;
  for (auto _ : state) {
    const char* p = g_narrow.data();
    const char* end = p + g_narrow.size();
    while (p < end) {
      char* e;
      sum += std::strtof(p, &e);
      p = e;
      while (*p) ++p;
      ++p;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCount));
}

BENCHMARK(BM_ScanOurs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Strtof)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  generate();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  if (t.count("BM_ScanOurs/iterations:3") && t.count("BM_Strtof/iterations:3"))
    std::printf("\nratio strtof / ours (above 1: ours faster): %.2f\n",
                t["BM_Strtof/iterations:3"] / t["BM_ScanOurs/iterations:3"]);
  benchmark::Shutdown();
  return 0;
}
