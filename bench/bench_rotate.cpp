// Quarter turns of 600 dpi A4 planes (4,961 x 7,016 pixels) against memcpy of the same bytes at every
// depth and against libvips's vips_rot of the same image at 8 and 24 bits, in the same run. The 1-bit
// turn is measured on a text-like page and on random data. Without libvips (no i386 package) only the
// memcpy comparisons are made. The 8- and 24-bit quarter turns are also measured at each vector level
// below the processor's, forced, so the gain of each variant shows in the same run.
#if defined(BENCH_HAVE_VIPS)
#include <vips/vips.h>
#endif

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "raster/kernels/vector_level.h"
#include "raster/rotate/rotate_kernels.h"

namespace {

constexpr int32_t W = 4961, H = 7016;

int32_t strideOf(int32_t w, int32_t depth) { return int32_t(((int64_t(w) * depth + 31) / 32) * 4); }

struct Plane {
  int32_t w, h, depth, stride;
  std::vector<uint8_t> bytes;
  Plane(int32_t w_, int32_t h_, int32_t depth_) : w(w_), h(h_), depth(depth_), stride(strideOf(w_, depth_)) {
    bytes.resize(size_t(stride) * size_t(h));
  }
  qzrSurface_t surface() { return {bytes.data(), stride, 0, 0, w, h, depth, nullptr}; }
};

// Random bytes, or (text) short runs of set pixels on a few rows out of every line of type.
Plane source(int32_t depth, bool text) {
  Plane p(W, H, depth);
  std::mt19937 rng(1);
  if (!text) {
    for (auto& b : p.bytes) b = uint8_t(rng());
    return p;
  }
  for (int32_t y = 0; y < H; ++y) {
    if ((y % 100) > 60) continue;  // line spacing
    for (int32_t i = 0; i < p.stride; ++i)
      if (rng() % 3 == 0) p.bytes[size_t(y) * size_t(p.stride) + size_t(i)] = uint8_t(rng() & rng());
  }
  return p;
}

// `level` below 0: the processor's own vector level, else that level forced for the run.
void turn(benchmark::State& state, int32_t depth, uint32_t angle, bool text, int level = -1) {
  Plane src = source(depth, text);
  const bool quarter = angle == 90 || angle == 270;
  Plane dst(quarter ? H : W, quarter ? W : H, depth);
  if (level >= 0) rasterVectorLevelForce(rasterVectorLevel_t(level));
  for (auto _ : state) {
    rotBitmap(dst.surface(), src.surface(), angle, 0, 0);
    benchmark::ClobberMemory();
  }
  rasterVectorLevelRelease();
}

const char* const kLevelNames[] = {"sse2", "ssse3", "avx2"};
int32_t levelsBelowProcessor() { return int32_t(rasterVectorLevelOfProcessor()); }

void copy(benchmark::State& state, int32_t depth) {
  Plane src = source(depth, false), dst(W, H, depth);
  for (auto _ : state) {
    std::memcpy(dst.bytes.data(), src.bytes.data(), src.bytes.size());
    benchmark::ClobberMemory();
  }
}

#if defined(BENCH_HAVE_VIPS)
void vipsTurn(benchmark::State& state, int32_t depth) {
  Plane src = source(depth, false);
  const int bands = depth / 8;
  for (auto _ : state) {
    VipsImage* in = vips_image_new_from_memory(src.bytes.data(), src.bytes.size(), W, H, bands, VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    size_t size = 0;
    if (in && vips_rot(in, &out, VIPS_ANGLE_D90, nullptr) == 0) {
      void* mem = vips_image_write_to_memory(out, &size);
      g_free(mem);
      g_object_unref(out);
    }
    if (in) g_object_unref(in);
    benchmark::ClobberMemory();
  }
}
#endif

void registerAll() {
  for (int32_t depth : rotDepths) {
    const std::string d = std::to_string(depth);
    benchmark::RegisterBenchmark(("BM_Memcpy" + d).c_str(), [depth](benchmark::State& s) { copy(s, depth); })
        ->Unit(benchmark::kMillisecond);
    for (uint32_t angle : {90u, 180u, 270u})
      benchmark::RegisterBenchmark(("BM_Rotate" + d + "_" + std::to_string(angle)).c_str(),
                                   [depth, angle](benchmark::State& s) { turn(s, depth, angle, false); })
          ->Unit(benchmark::kMillisecond);
  }
  for (int32_t depth : {8, 24})
    for (uint32_t angle : {90u, 270u})
      for (int32_t level = 0; level < levelsBelowProcessor(); ++level)
        benchmark::RegisterBenchmark(
            ("BM_Rotate" + std::to_string(depth) + "_" + std::to_string(angle) + "_" + kLevelNames[level]).c_str(),
            [depth, angle, level](benchmark::State& s) { turn(s, depth, angle, false, level); })
            ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Rotate1_90_text", [](benchmark::State& s) { turn(s, 1, 90, true); })
      ->Unit(benchmark::kMillisecond);
#if defined(BENCH_HAVE_VIPS)
  for (int32_t depth : {8, 24})
    benchmark::RegisterBenchmark(("BM_Vips" + std::to_string(depth) + "_90").c_str(),
                                 [depth](benchmark::State& s) { vipsTurn(s, depth); })
        ->Unit(benchmark::kMillisecond);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#if defined(BENCH_HAVE_VIPS)
  if (VIPS_INIT(argv[0])) return 1;
#endif
  benchmark::Initialize(&argc, argv);
  registerAll();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Against memcpy: processor time, the least of the repetitions (--benchmark_repetitions); the planes
  // (35 MiB at 8 bits) are far larger than the caches. Against vips_rot, which turns on several threads:
  // elapsed time.
  auto ratio = [&](const std::map<std::string, double>& times, const std::string& ours, const std::string& peer,
                   const char* what) {
    const auto a = times.find(ours), b = times.find(peer);
    if (a != times.end() && b != times.end() && b->second > 0)
      std::printf("%s / %s: %.2fx (%s)\n", ours.c_str(), peer.c_str(), a->second / b->second, what);
  };
  std::printf("\nload average %.1f\n", benchLoadAverage());
  for (int32_t depth : rotDepths)
    for (const char* angle : {"90", "180", "270"})
      ratio(reporter.cpu, "BM_Rotate" + std::to_string(depth) + "_" + angle, "BM_Memcpy" + std::to_string(depth),
            depth == 8 || depth == 24 ? "target: within 3x of memcpy" : "reported");
  for (int32_t depth : {8, 24})
    for (const char* angle : {"90", "270"})
      for (int32_t level = 0; level < levelsBelowProcessor(); ++level)
        ratio(reporter.cpu, "BM_Rotate" + std::to_string(depth) + "_" + angle + "_" + kLevelNames[level],
              "BM_Memcpy" + std::to_string(depth), "vector level forced, reported");
  ratio(reporter.cpu, "BM_Rotate1_90_text", "BM_Memcpy1", "text page, reported");
  ratio(reporter.times, "BM_Rotate8_90", "BM_Vips8_90", "target: below 1x of vips_rot");
  ratio(reporter.times, "BM_Rotate24_90", "BM_Vips24_90", "target: below 1x of vips_rot");
  benchmark::Shutdown();
#if defined(BENCH_HAVE_VIPS)
  vips_shutdown();
#endif
  return 0;
}
