// Raster-operation blit over one band of an A4 page at 600 dpi (4961 pixels wide, 256 rows), against
// memcpy of the same bytes in the same run. Coverage masks combine with clips through the 1-bit Same
// members: word-aligned with the band (t = 0, the common case) and at a shift of 13 bits. Planes move
// through the 24-bit copy. Scaled and mirrored members are reported as ratios too. An 8-bit palette
// image of 1000 x 1000 stretched over the page width is drawn into a 24-bit band, against pixman's
// nearest-filter SRC composite of the same indexed image and against memset of the band's bytes.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "raster/kernels/vector_level.h"
#include "raster/pixel_format.h"
#include "raster/rop/rop_blit.h"

namespace {

// The vector level the kernels run at, printed beside the ratios.
const char* vectorLevelName() {
  switch (rasterVectorLevel()) {
    case rasterVectorLevel_t::Avx2: return "AVX2";
    case rasterVectorLevel_t::Ssse3: return "SSSE3";
    default: return "SSE2";
  }
}

constexpr int32_t kWidth = 4961;
constexpr int32_t kRows = 256;

struct Plane {
  int32_t depth, width, stride;
  AlignedBytes bytes;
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

constexpr int32_t kImage = 1000;

// The palette image: 1000 x 1000 indices and 256 RGB colours.
struct PaletteImage {
  std::vector<uint8_t> indices;
  std::vector<uint8_t> rgb;
  PaletteImage() : indices(size_t(kImage) * kImage), rgb(256 * 3) {
    std::mt19937 rng(1000);
    for (auto& i : indices) i = uint8_t(rng());
    for (auto& c : rgb) c = uint8_t(rng());
  }
};

void memsetBand24(benchmark::State& state) {
  Plane b(24, kWidth);
  uint8_t v = 0;
  for (auto _ : state) {
    std::memset(b.bytes.data(), ++v, b.bytes.size());
    benchmark::ClobberMemory();
  }
}

// The first band of the image stretched over a square of the page width.
void paletteBlit(benchmark::State& state) {
  PaletteImage img;
  std::vector<qzrColorValue_t> colours(256);
  for (int i = 0; i < 256; ++i) {
    colours[size_t(i)] = {};
    colours[size_t(i)].count = 3;
    colours[size_t(i)].flags = qzrColorValue_t::fl8;
    for (int k = 0; k < 3; ++k) colours[size_t(i)].channels.u8[k] = img.rgb[size_t(i * 3 + k)];
  }
  std::vector<uint8_t> palette(ropBlitPaletteBytes(8, 24));
  ropBlitPaletteBuild(colours.data(), 256, 8, 24, palette.data());
  Plane dst(24, kWidth);
  const qzrSurface_t s{img.indices.data(), kImage, 0, 0, kImage, kImage, 8, palette.data()};
  const qzrSurface_t d = dst.surface();
  qzrRect_t rect{0, 0, kWidth, kWidth};
  const qzrRect_t band{0, 0, kWidth, kRows};
  for (auto _ : state) {
    ropStretchBlt(d, s, nullptr, rect, &band, 1, 0xCC);
    benchmark::ClobberMemory();
  }
}

// pixman: the same indexed image (c8 with its colour table), nearest filter, scaled by the same factor,
// composited SRC into an r8g8b8 band.
void palettePixman(benchmark::State& state) {
  PaletteImage img;
  pixman_indexed_t indexed{};
  for (int i = 0; i < 256; ++i)
    indexed.rgba[i] = 0xFF000000u | uint32_t(img.rgb[size_t(i * 3 + 2)]) << 16 |
                      uint32_t(img.rgb[size_t(i * 3 + 1)]) << 8 | img.rgb[size_t(i * 3)];
  Plane dst(24, kWidth);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_c8, kImage, kImage,
                                               reinterpret_cast<uint32_t*>(img.indices.data()), kImage);
  pixman_image_set_indexed(s, &indexed);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(double(kImage) / kWidth),
                              pixman_double_to_fixed(double(kImage) / kWidth));
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_r8g8b8, kWidth, kRows,
                                               reinterpret_cast<uint32_t*>(dst.bytes.data()), dst.stride);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kWidth, kRows);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(s);
  pixman_image_unref(d);
}

}  // namespace

BENCHMARK(memsetBand24);
BENCHMARK(paletteBlit);
BENCHMARK(palettePixman);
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
    const auto k = reporter.cpu.find(std::string("blit/") + name), b = reporter.cpu.find(base);
    if (k == reporter.cpu.end() || b == reporter.cpu.end() || b->second <= 0) return;
    const double r = k->second / b->second;
    if (target > 0)
      std::printf("%-20s %7.2f x memcpy of the same bytes (target %.1f: %s)\n", name, r, target,
                  r <= target ? "met" : "MISSED");
    else
      std::printf("%-20s %7.2f x memcpy of the same bytes\n", name, r);
  };
  // Processor time, the least of the repetitions. The band (156 KiB at 1 bit, 3.7 MiB at 24 bits) stays in
  // the caches between iterations for memcpy and the blit alike.
  std::printf("\nratios (blit / memcpy processor time, band %d x %d, load average %.1f, vector level %s)\n", kWidth,
              kRows, benchLoadAverage(), vectorLevelName());
  for (const char* n : {"and_t0", "or_t0", "andnot_t0"}) ratio(n, "memcpyBand/1bit", 1.5);
  ratio("copy_t0", "memcpyBand/1bit", 0);
  for (const char* n : {"and_t13", "or_t13", "andnot_t13"}) ratio(n, "memcpyBand/1bit", 3.0);
  ratio("copy_t13", "memcpyBand/1bit", 0);
  ratio("copy24", "memcpyBand/24bit", 1.2);
  ratio("or24", "memcpyBand/24bit", 0);
  for (const char* n : {"or_scaled_up", "or_scaled_down", "or_mirror"}) ratio(n, "memcpyBand/1bit", 0);
  for (const char* n : {"copy24_scaled_up", "copy24_mirror"}) ratio(n, "memcpyBand/24bit", 0);
  const auto blitT = reporter.cpu.find("paletteBlit"), pixT = reporter.cpu.find("palettePixman"),
             setT = reporter.cpu.find("memsetBand24");
  if (blitT != reporter.cpu.end() && pixT != reporter.cpu.end() && setT != reporter.cpu.end()) {
    std::printf("palette 8 -> 24       %7.2f x pixman's nearest SRC composite (target below 1: %s)\n",
                blitT->second / pixT->second, blitT->second < pixT->second ? "met" : "MISSED");
    std::printf("palette 8 -> 24       %7.2f x memset of the band's bytes\n", blitT->second / setT->second);
  }
  benchmark::Shutdown();
  return 0;
}
