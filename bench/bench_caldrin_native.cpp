// A native transfer of an A3 page at 600 dpi (7,015 x 9,921 pixels, 8.7 MB) from the in-memory
// scanner: the link's block reads, placing and inverting the lines, and the bottom-up copy into the
// bitmap, against a memcpy of the same page bytes into a fresh block, in the same run. The machine is
// shared: both run in repetitions interleaved at random, and the ratio is that of the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <random>
#include <vector>

#include "bench/bench_ratio.h"
#include "caldrin/cal_context.h"
#include "platform/pal_global.h"
#include "platform/pal_ui.h"
#include "tests/caldrin/memory_scanner.h"

namespace {

constexpr int kWidth = 7015, kLines = 9921;
constexpr size_t kLineBytes = (kWidth + 7) / 8;

caltest::MemoryScanner g_scanner;

void setUp() {
  palClockSetVirtual(true);
  if (!calProcessAttach(reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x5000)))) std::abort();
  SourceContext& c = calContext();
  c.state = kState600;
  c.settings.paperIndex = 0;  // A3L
  c.settings.resolutionIndex = 2;
  c.settings.useUsb = 0;
  c.settings.scannerAddress = 0x7f000001;
  g_scanner.setGeometry(kWidth, kLines, kWidth, kLines);
  g_scanner.page.resize(kLineBytes * kLines);
  std::mt19937 random(7);
  for (uint8_t& b : g_scanner.page) b = static_cast<uint8_t>(random());
  caltest::useMemoryScanner(g_scanner, c.link);
}

void BM_NativeTransfer(benchmark::State& state) {
  SourceContext& c = calContext();
  for (auto _ : state) {
    TW_HANDLE bitmap = nullptr;
    if (calImageNativeXfer(c, MSG_GET, &bitmap) != TWRC_XFERDONE) {
      state.SkipWithError("transfer failed");
      break;
    }
    benchmark::DoNotOptimize(bitmap);
    palGlobalFree(bitmap);
    palUiReset();  // the progress windows of the run
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_scanner.page.size()));
}
BENCHMARK(BM_NativeTransfer)->Unit(benchmark::kMillisecond)->Repetitions(11)->MinTime(0.1)->ReportAggregatesOnly(true);

// The least a transfer can cost: the page's bytes copied once into a block of its own.
void BM_Memcpy(benchmark::State& state) {
  for (auto _ : state) {
    HGLOBAL block = palGlobalAlloc(GMEM_MOVEABLE, g_scanner.page.size());
    void* p = palGlobalLock(block);
    std::memcpy(p, g_scanner.page.data(), g_scanner.page.size());
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
    palGlobalUnlock(block);
    palGlobalFree(block);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_scanner.page.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->Repetitions(11)->MinTime(0.1)->ReportAggregatesOnly(true);

// The median of each benchmark's repetitions.
class MedianReporter : public RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    RatioReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") medians[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  setUp();
  // Interleaved unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.medians["BM_NativeTransfer"], memcpyTime = reporter.medians["BM_Memcpy"];
  if (ours > 0 && memcpyTime > 0)
    std::printf("\nnative transfer / memcpy of the page, medians of the repetitions: %.2f (target at most 2)\n",
                ours / memcpyTime);
  benchmark::Shutdown();
  return 0;
}
