// The markup number scanner against glibc's strtof over the same 10 M generated numbers (coordinates
// and matrix values as pages write them, a few with exponents), and the parse of Ghostscript's page of
// about 272,000 rectangle Paths (tests/markup/heavy_page.ps, some 16 MB) into the element tree against
// `xmllint --stream --noout` of the same file. Prints the ratios of the times; the page parse is compared
// by processor time (ours, and xmllint's as a finished child), the least over the repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_ratio.h"
#include "foundation/core/error_log.h"
#include "markup/xaml_scan.h"
#include "tests/markup/page_env.h"

namespace {

constexpr size_t kCount = 10000000;
std::vector<char> g_narrow;      // NUL-separated
std::vector<char16_t> g_wide;    // the same texts

// Made when a scan benchmark first runs, so the page parse alone can be run (and profiled) quickly.
void generate() {
  if (!g_narrow.empty()) return;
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
  generate();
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
  generate();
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

std::string g_dir, g_page, g_pageText;
double g_oursCpu = 1e30, g_xmllintCpu = 1e30;  // least processor seconds per parse

bool makePage() {
  char tmpl[] = "/tmp/bench_markup_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  g_page = g_dir + "/rects.fpage";
  const std::string xps = g_dir + "/rects.xps";
  const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sFONTPATH=/usr/share/fonts/truetype/dejavu "
                          "-sDEVICE=xpswrite -o '" + xps + "' '" + std::string(TOVREL_SOURCE_DIR) +
                          "/tests/markup/heavy_page.ps' && unzip -p '" + xps + "' Documents/1/Pages/1.fpage > '" +
                          g_page + "'";
  if (std::system(cmd.c_str()) != 0) return false;
  std::ifstream f(g_page, std::ios::binary);
  g_pageText.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !g_pageText.empty();
}

void BM_PageParseOurs(benchmark::State& state) {
  cmnErrorLog log(nullptr, 1000);
  cmnErrorLog::makeActive(&log);
  for (auto _ : state) {
    const double c0 = benchProcessCpu();
    xamlFactory factory;
    xmlNamespaceTbl namespaces;
    xamlNode* root = mtest::parsePage(factory, namespaces, g_pageText);
    g_oursCpu = std::min(g_oursCpu, benchProcessCpu() - c0);
    if (!root) state.SkipWithError("page did not parse");
    state.PauseTiming();  // the parse is measured, not the tree's deletion
    delete root;
    state.ResumeTiming();
  }
  cmnErrorLog::makeActive(nullptr);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_pageText.size()));
}

void BM_PageParseXmllint(benchmark::State& state) {
  const std::string cmd = "xmllint --stream --noout '" + g_page + "'";
  for (auto _ : state) {
    const double c0 = benchChildrenCpu();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("xmllint failed");
    g_xmllintCpu = std::min(g_xmllintCpu, benchChildrenCpu() - c0);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_pageText.size()));
}

BENCHMARK(BM_PageParseOurs)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PageParseXmllint)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!makePage()) {
    std::fprintf(stderr, "could not make the rectangle page\n");
    return 1;
  }
  std::printf("rectangle page: %zu bytes\n", g_pageText.size());
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  if (t.count("BM_ScanOurs/iterations:3") && t.count("BM_Strtof/iterations:3"))
    std::printf("\nratio strtof / ours (above 1: ours faster): %.2f\n",
                t["BM_Strtof/iterations:3"] / t["BM_ScanOurs/iterations:3"]);
  if (t.count("BM_PageParseOurs/iterations:5/real_time") && t.count("BM_PageParseXmllint/iterations:5/real_time"))
    std::printf("ratio xmllint --stream / ours, page parse (above 1: ours faster): %.2f real time, "
                "%.2f processor time (%.0f against %.0f ms), load average %.1f\n",
                t["BM_PageParseXmllint/iterations:5/real_time"] / t["BM_PageParseOurs/iterations:5/real_time"],
                g_xmllintCpu / g_oursCpu, g_xmllintCpu * 1e3, g_oursCpu * 1e3, benchLoadAverage());
  std::filesystem::remove_all(g_dir);
  benchmark::Shutdown();
  return 0;
}
