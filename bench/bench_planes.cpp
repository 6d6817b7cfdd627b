// Plane operations on one band of an A4 page at 600 dpi (4,960 pixels wide, 256 rows): the span-list
// writer for full-width spans against memset of the plane bytes (also on a mask one pixel wider, whose
// rows end inside a word), and the RGBA8 split into format 3 and the format 5 to 3 conversion against
// memcpy of the same bytes, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_ratio.h"
#include "raster/bitmap.h"
#include "raster/kernels/vector_level.h"
#include "raster/memory/bitmap_storage.h"

namespace {

// The vector level the kernels run at, printed beside the ratios.
const char* vectorLevelName() {
  switch (rasterVectorLevel()) {
    case rasterVectorLevel_t::Avx2: return "AVX2";
    case rasterVectorLevel_t::Ssse3: return "SSSE3";
    default: return "SSE2";
  }
}

constexpr int32_t kW = 4960, kH = 256;

qzrPixelFormat_t fmt(uint32_t id) {
  qzrPixelFormat_t f;
  qzrPixelFormat_t::init(id, {1, 1}, f);
  return f;
}

// Plane bytes of a mask `w` pixels wide, filled by memset.
void memsetMaskOf(benchmark::State& state, int32_t w) {
  AlignedBytes plane(size_t(qzrPixelFormat_t::rowStride(w, 1)) * kH);
  uint8_t v = 0;
  for (auto _ : state) {
    std::memset(plane.data(), ++v, plane.size());
    benchmark::ClobberMemory();
  }
}

// A span list of one span over the whole width on every row, written into a plane `w` pixels wide.
void spanWriterOf(benchmark::State& state, int32_t w) {
  const auto f1 = fmt(1);
  std::vector<uint32_t> table(kH);
  std::vector<uint16_t> spans;
  for (int32_t y = 0; y < kH; ++y) {
    spans.push_back(0);
    spans.push_back(uint16_t(w));
    spans.push_back(uint16_t(w));
    table[size_t(y)] = uint32_t(spans.size());
  }
  qzrBitmapFeral mask(&f1, qzrRect_t{0, 0, w, kH}, table.data(), spans.data(), uint32_t(spans.size()));
  qzrBitmapFeral out(&f1, w, kH, true);
  for (auto _ : state) {
    out.planes[0].blit(f1.planes[0], mask.planes[0], {0, 0, w, kH}, {0, 0, w, kH}, 0xCC);
    benchmark::ClobberMemory();
  }
}

void memsetMask(benchmark::State& state) { memsetMaskOf(state, kW); }
void spanWriter(benchmark::State& state) { spanWriterOf(state, kW); }
// One pixel wider: the rows no longer end on a word boundary, and the bits after the width in each row's
// last word must stay as they are.
void memsetMaskRagged(benchmark::State& state) { memsetMaskOf(state, kW + 1); }
void spanWriterRagged(benchmark::State& state) { spanWriterOf(state, kW + 1); }

qzrPixelFormat_t rgba8() {
  qzrPixelFormat_t f = fmt(2);
  f.planes[0].flags = qzrPlaneFormat_t::flAlpha;
  f.planes[0].bitsPerSample = 32;
  f.planes[0].components = 4;
  f.flags = qzrPixelFormat_t::flHasAlpha;
  return f;
}

void memcpyRgba(benchmark::State& state) {
  AlignedBytes a(size_t(kW) * 4 * kH, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
}

void splitRgba(benchmark::State& state) {
  const auto src = rgba8(), f3 = fmt(3);
  qzrBitmapFeral s(&src, kW, kH, true), d(&f3, kW, kH, true);
  std::memset(s.planes[0].data, 0x5A, size_t(s.planes[0].storageBytes()));
  for (auto _ : state) {
    s.convert(d);
    benchmark::ClobberMemory();
  }
}

void memcpyRgb(benchmark::State& state) {
  AlignedBytes a(size_t(kW) * 4 * kH, 1), b(a.size());  // colour and alpha bytes
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
}

void convert5To3(benchmark::State& state) {
  const auto f5 = fmt(5), f3 = fmt(3);
  qzrBitmapFeral s(&f5, kW, kH, true), d(&f3, kW, kH, true);
  std::memset(s.planes[0].data, 0x5A, size_t(s.planes[0].storageBytes()));
  std::memset(s.planes[1].data, 0xA5, size_t(s.planes[1].storageBytes()));
  for (auto _ : state) {
    s.convert(d);
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(memsetMask)->Unit(benchmark::kMicrosecond);
BENCHMARK(spanWriter)->Unit(benchmark::kMicrosecond);
BENCHMARK(memsetMaskRagged)->Unit(benchmark::kMicrosecond);
BENCHMARK(spanWriterRagged)->Unit(benchmark::kMicrosecond);
BENCHMARK(memcpyRgba)->Unit(benchmark::kMicrosecond);
BENCHMARK(splitRgba)->Unit(benchmark::kMicrosecond);
BENCHMARK(memcpyRgb)->Unit(benchmark::kMicrosecond);
BENCHMARK(convert5To3)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // Repetitions interleaved at random unless asked otherwise: each ratio compares the least processor time
  // of either side, which a loaded machine disturbs least, and neither side always runs after the other.
  std::vector<char*> args(argv, argv + argc);
  bool reps = false;
  for (int i = 1; i < argc; ++i) reps = reps || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  char repArg[] = "--benchmark_repetitions=15", mixArg[] = "--benchmark_enable_random_interleaving=true";
  char timeArg[] = "--benchmark_min_time=0.1";
  if (!reps) args.insert(args.end(), {repArg, mixArg, timeArg});
  int n = int(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Processor time, the least of the repetitions (--benchmark_repetitions). The mask band (155 KiB) stays
  // in the second-level cache between iterations for memset and the writer alike, so the writer's ratio
  // is its bookkeeping a row beyond the fill; the colour bands (5 MiB, read and written) mostly stay in
  // the shared third level, whose bandwidth decides the split's and the conversion's ratios.
  auto ratio = [&](const char* what, const char* a, const char* b, const char* target) {
    const auto ia = reporter.cpu.find(a), ib = reporter.cpu.find(b);
    if (ia != reporter.cpu.end() && ib != reporter.cpu.end() && ib->second > 0)
      std::printf("%-30s %7.2f x %s%s\n", what, ia->second / ib->second, b, target);
  };
  std::printf("\nratios (least processor time, %d-bit, band %d x %d, load average %.1f, vector level %s)\n",
              int(8 * sizeof(void*)), kW, kH, benchLoadAverage(), vectorLevelName());
  ratio("span-list writer", "spanWriter", "memsetMask", "   (target 1.5)");
  ratio("span-list writer, 4,961 wide", "spanWriterRagged", "memsetMaskRagged", "");
  ratio("RGBA8 split into format 3", "splitRgba", "memcpyRgba", "   (target 2)");
  ratio("format 5 to 3", "convert5To3", "memcpyRgb", "   (target 2)");
  return 0;
}
