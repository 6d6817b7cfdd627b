// Pixel-format converters over a 4,000 x 3,000 image, each against memcpy of the same source bytes in the
// same run (and the palette expansion against pixman's SRC composite of the same indexed image into
// r8g8b8). Prints every ratio at the end.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "raster/kernels/convert_kernels.h"
#include "raster/kernels/palette_kernels.h"
#include "raster/kernels/premultiply_kernels.h"
#include "services/api/vyx_api.h"

namespace {

constexpr int32_t kW = 4000, kH = 3000;

// 16-byte aligned rows of `rowBytes`, random content.
struct Image {
  int32_t stride;
  std::vector<uint8_t> storage;
  uint8_t* data;
  explicit Image(int32_t rowBytes) : stride((rowBytes + 15) & ~15) {
    storage.resize(size_t(stride) * kH + 16);
    data = storage.data() + (16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16;
    std::mt19937 rng(1);
    for (size_t i = 0; i < size_t(stride) * kH; i += 4) {
      const uint32_t r = rng();
      std::memcpy(data + i, &r, 4);
    }
  }
  size_t bytes() const { return size_t(stride) * kH; }
};

void copyOf(benchmark::State& state, int32_t rowBytes) {
  Image src(rowBytes), dst(rowBytes);
  for (auto _ : state) {
    std::memcpy(dst.data, src.data, src.bytes());
    benchmark::ClobberMemory();
  }
}

void fixed13(benchmark::State& state, uint32_t caps) {
  VyxCpuCapsForced forced(caps);
  cnvCpuCapsReset();
  Image src(kW * 6), dst(kW * 6);
  for (auto _ : state) {
    cnvFixed13ToScRgb16(src.data, src.stride, dst.data, dst.stride, kW, kH, 3, 48);
    benchmark::ClobberMemory();
  }
  cnvCpuCapsReset();
}

void halfToScRgb(benchmark::State& state) {
  Image src(kW * 6), dst(kW * 6);
  for (auto _ : state) {
    cnvHalfToScRgb16(src.data, src.stride, dst.data, dst.stride, kW, kH, 3, 48);
    benchmark::ClobberMemory();
  }
}
void halfToFloat(benchmark::State& state) {
  Image src(kW * 6), dst(kW * 12);
  for (auto _ : state) {
    cnvHalfToFloat(src.data, src.stride, dst.data, dst.stride, kW, kH, 3, 48);
    benchmark::ClobberMemory();
  }
}
void floatToScRgb(benchmark::State& state) {
  Image src(kW * 12), dst(kW * 6);
  for (auto _ : state) {
    cnvFloatToScRgb16(src.data, src.stride, dst.data, dst.stride, kW, kH, 3, 96);
    benchmark::ClobberMemory();
  }
}
void premultiply(benchmark::State& state) {
  Image color(kW * 3), alpha(kW);
  for (auto _ : state) {
    pmaApply8x3(kW, kH, color.data, color.stride, alpha.data, alpha.stride, 3);
    benchmark::ClobberMemory();
  }
}

std::vector<uint8_t> palette(int32_t count, int32_t components) {
  std::vector<uint8_t> p(size_t(count * components));
  std::mt19937 rng(2);
  for (auto& b : p) b = uint8_t(rng());
  return p;
}

void expand(benchmark::State& state, int32_t bits, int32_t components, idxExpandFn fn) {
  Image src((kW * bits + 7) / 8), dst(kW * components);
  const auto pal = palette(1 << bits, components);
  std::vector<const uint8_t*> entries;
  for (int32_t i = 0; i < (1 << bits); ++i) entries.push_back(pal.data() + i * components);
  const qzrSurface_t s{src.data, src.stride, 0, 0, kW, kH, bits, nullptr};
  const qzrSurface_t d{dst.data, dst.stride, 0, 0, kW, kH, components * 8, nullptr};
  for (auto _ : state) {
    fn(s, d, entries.data());
    benchmark::ClobberMemory();
  }
}

// pixman: the same 8-bit indexed image (c8 with a 256-colour indexed table) composited SRC into r8g8b8.
void pixmanExpand(benchmark::State& state) {
  Image src(kW), dst(kW * 3);
  const auto pal = palette(256, 3);
  pixman_indexed_t indexed{};
  for (int i = 0; i < 256; ++i)
    indexed.rgba[i] = 0xFF000000u | uint32_t(pal[size_t(i * 3)]) << 16 | uint32_t(pal[size_t(i * 3 + 1)]) << 8 |
                      pal[size_t(i * 3 + 2)];
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_c8, kW, kH, reinterpret_cast<uint32_t*>(src.data), src.stride);
  pixman_image_set_indexed(s, &indexed);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_r8g8b8, kW, kH, reinterpret_cast<uint32_t*>(dst.data), dst.stride);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
}

}  // namespace

BENCHMARK_CAPTURE(copyOf, memcpy_fixed13, kW * 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fixed13, sse2, VYX_CPUCAPS_MMX | VYX_CPUCAPS_SSE | VYX_CPUCAPS_SSE2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fixed13, mmx64, VYX_CPUCAPS_MMX | VYX_CPUCAPS_SSE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fixed13, scalar, VYX_CPUCAPS_NONE)->Unit(benchmark::kMillisecond);
BENCHMARK(halfToScRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(halfToFloat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copyOf, memcpy_float, kW * 12)->Unit(benchmark::kMillisecond);
BENCHMARK(floatToScRgb)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copyOf, memcpy_rgb8, kW * 3)->Unit(benchmark::kMillisecond);
BENCHMARK(premultiply)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copyOf, memcpy_index8, kW)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(expand, idxExpand8To8x3, 8, 3, idxExpand8To8x3)->Unit(benchmark::kMillisecond);
BENCHMARK(pixmanExpand)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(expand, idxExpand1To8x1, 1, 1, idxExpand1To8x1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(expand, idxExpand4To8x4, 4, 4, idxExpand4To8x4)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto t = [&](const char* name) {
    auto it = reporter.times.find(name);
    return it == reporter.times.end() ? 0.0 : it->second;
  };
  auto ratio = [&](const char* what, const char* a, const char* b, const char* target) {
    if (t(a) > 0 && t(b) > 0) std::printf("%-34s %7.2f x %s%s\n", what, t(a) / t(b), b, target);
  };
  std::printf("\nratios (%d x %d image)\n", kW, kH);
  ratio("fixed13 SSE2", "fixed13/sse2", "copyOf/memcpy_fixed13", "   (target 1.5)");
  ratio("fixed13 64-bit", "fixed13/mmx64", "copyOf/memcpy_fixed13", "");
  ratio("fixed13 scalar", "fixed13/scalar", "copyOf/memcpy_fixed13", "");
  ratio("half to scRGB", "halfToScRgb", "copyOf/memcpy_fixed13", "");
  ratio("half to float", "halfToFloat", "copyOf/memcpy_fixed13", "");
  ratio("float to scRGB", "floatToScRgb", "copyOf/memcpy_float", "");
  ratio("premultiply 8x3", "premultiply", "copyOf/memcpy_rgb8", "");
  ratio("idxExpand8To8x3", "expand/idxExpand8To8x3", "pixmanExpand", "   (target below 1)");
  ratio("idxExpand8To8x3", "expand/idxExpand8To8x3", "copyOf/memcpy_index8", "");
  ratio("idxExpand1To8x1", "expand/idxExpand1To8x1", "copyOf/memcpy_index8", "");
  ratio("idxExpand4To8x4", "expand/idxExpand4To8x4", "copyOf/memcpy_index8", "");
  return 0;
}
