// The output module's image conversion to gray: a 600 dpi A4 page of BGR pixels through imageConvert,
// against a plain copy of the source bytes, the memory-bandwidth limit of any pass over the page.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bench/bench_ratio.h"
#include "brenmor/vyo_context.h"

namespace {

// Times one conversion of the whole page per iteration and one memcpy of its source, both reading
// the buffer that page() builds once. Each benchmark counts its throughput in source bytes, so the
// two figures compare directly although the conversion writes only a third as many. main finds the
// two times by name, so the names it looks up must match the registered functions.
constexpr uint32_t kWidth = 4960, kHeight = 7016;  // A4 at 600 dpi

const std::vector<uint8_t>& page() {
  static const std::vector<uint8_t> p = [] {
    std::vector<uint8_t> v(size_t{kWidth} * kHeight * 3);
    uint32_t s = 12345;
    // The product wraps modulo 2^32, and the top byte is taken because the low bits of such a
    // generator repeat after short periods.
    for (uint8_t& b : v) b = static_cast<uint8_t>((s = s * 1103515245u + 12345u) >> 24);
    return v;
  }();
  return p;
}

void BM_ImageConvert(benchmark::State& state) {
  const std::vector<uint8_t>& src = page();
  std::vector<uint8_t> dst(size_t{kWidth} * kHeight);
  void* memory = std::calloc(1, sizeof(VyoContext));
  // Built in place in calloc's block, so the memory goes back through std::free, not delete.
  auto* ctx = new (memory) VyoContext{};
  vyoGrayTableBuild(ctx, 10, -10);
  VyoRaster in{}, out{};
  in.format = 1;
  in.width = out.width = kWidth;
  in.height = out.height = kHeight;
  in.count = out.count = 1;
  in.planes[0].stride = kWidth * 3;
  // The raster's pointer is not const, but page() is shared with BM_Memcpy, so the conversion must
  // only read through it.
  in.planes[0].data = const_cast<uint8_t*>(src.data());
  out.planes[0].stride = kWidth;
  out.planes[0].data = dst.data();
  for (auto _ : state) {
    vyoImageConvert(ctx, 0, &in, &out);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
  std::free(memory);
}
BENCHMARK(BM_ImageConvert)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t>& src = page();
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto copy = reporter.times.find("BM_Memcpy");
  const auto convert = reporter.times.find("BM_ImageConvert");
  // A benchmark filter on the command line can leave either benchmark out, and then no ratio is
  // printed.
  if (copy != reporter.times.end() && convert != reporter.times.end() && copy->second > 0)
    std::printf("imageConvert / memcpy of the source bytes: %.2fx (target: within 3x)\n",
                convert->second / copy->second);
  benchmark::Shutdown();
  return 0;
}
