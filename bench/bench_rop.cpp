// Raster-operation blit over one band of an A4 page at 600 dpi (4961 pixels wide, 256 rows), against
// memcpy of the same bytes in the same run. Coverage masks combine with clips through the 1-bit Same
// members: word-aligned with the band (t = 0, the common case) and at a shift of 13 bits. Planes move
// through the 24-bit copy. Scaled and mirrored members are reported as ratios too.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "raster/pixel_format.h"
#include "raster/rop/rop_blit.h"

namespace {

constexpr int32_t kWidth = 4961;
constexpr int32_t kRows = 256;

struct Plane {
  int32_t depth, width, stride;
  std::vector<uint8_t> bytes;
  Plane(int32_t d, int32_t w) : depth(d), width(w), stride(int32_t(qzrPixelFormat_t::rowStride(uint32_t(w), uint32_t(d)))) {
    bytes.resize(size_t(stride) * kRows);
    std::mt19937 rng(uint32_t(d * 7919 + w));
    for (auto& b : bytes) b = uint8_t(rng());
  }
  qzrSurface_t surface(int32_t x = 0, int32_t w = 0) {
    return {bytes.data(), stride, x, 0, w ? w : width, kRows, depth, nullptr};
  }
};

// Copies the bytes a destination band of `depth` holds.
void memcpyBand(benchmark::State& state, int32_t depth) {
  Plane a(depth, kWidth), b(depth, kWidth);
  for (auto _ : state) {
    std::memcpy(b.bytes.data(), a.bytes.data(), a.bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.bytes.size()));
}

// One band blit: source of `srcWidth` pixels starting at column `srcX`, into the whole band; mirrored by
// a reversed rectangle.
void blit(benchmark::State& state, int32_t depth, int32_t rop, int32_t srcX, int32_t srcWidth, bool mirror) {
  Plane src(depth, srcX + srcWidth), dst(depth, kWidth);
  const qzrSurface_t s = src.surface(srcX, srcWidth), d = dst.surface();
  qzrRect_t rect = mirror ? qzrRect_t{kWidth, 0, 0, kRows} : qzrRect_t{0, 0, kWidth, kRows};
  const qzrRect_t clip{0, 0, kWidth, kRows};
  for (auto _ : state) {
    ropStretchBlt(d, s, nullptr, rect, &clip, 1, rop);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.bytes.size()));
}

}  // namespace

BENCHMARK_CAPTURE(memcpyBand, 1bit, 1);
BENCHMARK_CAPTURE(memcpyBand, 24bit, 24);
// Same members, 1 bit: t = 0 (source word-aligned with the band) and t = 13 (source x origin 19).
BENCHMARK_CAPTURE(blit, and_t0, 1, 0x88, 0, kWidth, false);
BENCHMARK_CAPTURE(blit, or_t0, 1, 0xEE, 0, kWidth, false);
BENCHMARK_CAPTURE(blit, andnot_t0, 1, 0x22, 0, kWidth, false);
BENCHMARK_CAPTURE(blit, copy_t0, 1, 0xCC, 0, kWidth, false);
BENCHMARK_CAPTURE(blit, and_t13, 1, 0x88, 19, kWidth, false);
BENCHMARK_CAPTURE(blit, or_t13, 1, 0xEE, 19, kWidth, false);
BENCHMARK_CAPTURE(blit, andnot_t13, 1, 0x22, 19, kWidth, false);
BENCHMARK_CAPTURE(blit, copy_t13, 1, 0xCC, 19, kWidth, false);
BENCHMARK_CAPTURE(blit, copy24, 24, 0xCC, 0, kWidth, false);
BENCHMARK_CAPTURE(blit, or24, 24, 0xEE, 0, kWidth, false);
// Scaled (a 300 dpi row enlarged to 600 dpi, and a reduction) and mirrored members.
BENCHMARK_CAPTURE(blit, or_scaled_up, 1, 0xEE, 0, kWidth / 2, false);
BENCHMARK_CAPTURE(blit, or_scaled_down, 1, 0xEE, 0, kWidth * 3 / 2, false);
BENCHMARK_CAPTURE(blit, or_mirror, 1, 0xEE, 0, kWidth, true);
BENCHMARK_CAPTURE(blit, copy24_scaled_up, 24, 0xCC, 0, kWidth / 2, false);
BENCHMARK_CAPTURE(blit, copy24_mirror, 24, 0xCC, 0, kWidth, true);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* name, const char* base, double target) {
    const auto k = reporter.times.find(std::string("blit/") + name), b = reporter.times.find(base);
    if (k == reporter.times.end() || b == reporter.times.end() || b->second <= 0) return;
    const double r = k->second / b->second;
    if (target > 0)
      std::printf("%-20s %7.2f x memcpy of the same bytes (target %.1f: %s)\n", name, r, target,
                  r <= target ? "met" : "MISSED");
    else
      std::printf("%-20s %7.2f x memcpy of the same bytes\n", name, r);
  };
  std::printf("\nratios (blit time / memcpy time, band %d x %d)\n", kWidth, kRows);
  for (const char* n : {"and_t0", "or_t0", "andnot_t0"}) ratio(n, "memcpyBand/1bit", 1.5);
  ratio("copy_t0", "memcpyBand/1bit", 0);
  for (const char* n : {"and_t13", "or_t13", "andnot_t13"}) ratio(n, "memcpyBand/1bit", 3.0);
  ratio("copy_t13", "memcpyBand/1bit", 0);
  ratio("copy24", "memcpyBand/24bit", 1.2);
  ratio("or24", "memcpyBand/24bit", 0);
  for (const char* n : {"or_scaled_up", "or_scaled_down", "or_mirror"}) ratio(n, "memcpyBand/1bit", 0);
  for (const char* n : {"copy24_scaled_up", "copy24_mirror"}) ratio(n, "memcpyBand/24bit", 0);
  benchmark::Shutdown();
  return 0;
}
