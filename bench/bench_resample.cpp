// Image resampling against pixman's affine composite of the same placement, in one run: an 8-bit RGB
// image scaled up bilinearly, and the same image rotated by 30 degrees with nearest neighbour. Ours
// writes 24-bit pixels over coverage spans (the whole destination covered); pixman, at its best, 32-bit
// x8r8g8b8 with PIXMAN_OP_SRC.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/bench_ratio.h"
#include "image/resample.h"

namespace {

constexpr int SW = 1200, SH = 900;      // source
constexpr int DW = 2848, DH = 2136;     // bilinear destination (2.373x)
constexpr float kScale = float(DW) / float(SW);

struct Planes {
  std::vector<uint8_t> src24, dst24;
  std::vector<uint32_t> src32, dst32;
  std::vector<int32_t> words;
  std::vector<uint16_t> spans;
  Planes() : src24(size_t(SW) * SH * 3), dst24(size_t(DW) * DH * 3), src32(size_t(SW) * SH), dst32(size_t(DW) * DH) {
    std::mt19937 rng(1);
    // A smooth picture with some detail, so neither side can skip work.
    for (int y = 0; y < SH; ++y)
      for (int x = 0; x < SW; ++x) {
        const uint8_t r = uint8_t(x * 255 / SW), g = uint8_t(y * 255 / SH), b = uint8_t(rng());
        uint8_t* p = &src24[(size_t(y) * SW + x) * 3];
        p[0] = b, p[1] = g, p[2] = r;
        src32[size_t(y) * SW + x] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
      }
    for (int r = 0; r < DH; ++r) {
      spans.push_back(0);
      spans.push_back(uint16_t(DW));
      words.push_back(2 * (r + 1));
    }
  }
  rsmpPlane_t plane() {
    rsmpPlane_t p;
    p.src = src24.data();
    p.srcStride = SW * 3;
    p.w = SW;
    p.h = SH;
    p.bits = 24;
    p.channels = 3;
    p.channelBits = 8;
    p.dst = dst24.data();
    p.dstStride = DW * 3;
    p.dstW = DW;
    p.dstH = DH;
    p.rowWords = words.data();
    p.spans = spans.data();
    return p;
  }
};

Planes& planes() {
  static Planes p;
  return p;
}

void BM_OursBilinearUp(benchmark::State& state) {
  rsmpPlane_t p = planes().plane();
  p.identity = false;
  p.m11 = p.m22 = kScale;
  p.m12 = p.m21 = 0;
  p.devW = float(DW);
  p.devH = float(DH);
  for (auto _ : state) {
    rsmpBilinear(p);
    benchmark::ClobberMemory();
  }
}

// pixman's affine composite of the source into the destination through `t` (device to source).
void pixmanAffine(benchmark::State& state, const pixman_transform_t& t, pixman_filter_t filter) {
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, SW, SH, planes().src32.data(), SW * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, DW, DH, planes().dst32.data(), DW * 4);
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, filter, nullptr, 0);
  pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, DW, DH);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
}

void BM_PixmanBilinearUp(benchmark::State& state) {
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(1.0 / kScale), pixman_double_to_fixed(1.0 / kScale));
  pixmanAffine(state, t, PIXMAN_FILTER_BILINEAR);
}

// 30 degrees at 1.6x into the bilinear destination's rows (its whole area computed).
constexpr double kAngle = 30.0 * 3.14159265358979 / 180.0, kRot = 1.6;

void BM_OursNearestRotated(benchmark::State& state) {
  rsmpPlane_t p = planes().plane();
  p.identity = false;
  p.m11 = float(kRot * std::cos(kAngle));
  p.m12 = float(kRot * std::sin(kAngle));
  p.m21 = float(-kRot * std::sin(kAngle));
  p.m22 = float(kRot * std::cos(kAngle));
  p.devW = float(DW);
  p.devH = float(DH);
  for (auto _ : state) {
    rsmpNearest(p);
    benchmark::ClobberMemory();
  }
}

void BM_PixmanNearestRotated(benchmark::State& state) {
  pixman_transform_t t;
  pixman_transform_init_rotate(&t, pixman_double_to_fixed(std::cos(-kAngle)), pixman_double_to_fixed(std::sin(-kAngle)));
  pixman_transform_scale(&t, nullptr, pixman_double_to_fixed(1.0 / kRot), pixman_double_to_fixed(1.0 / kRot));
  pixmanAffine(state, t, PIXMAN_FILTER_NEAREST);
}

BENCHMARK(BM_OursBilinearUp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanBilinearUp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursNearestRotated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanNearestRotated)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto t = [&](const char* n) { return reporter.times.count(n) ? reporter.times[n] : 0.0; };
  if (t("BM_OursBilinearUp") > 0)
    std::printf("bilinear 2.37x upscale, pixman's time / ours: %.2f (target: above 1)\n",
                t("BM_PixmanBilinearUp") / t("BM_OursBilinearUp"));
  if (t("BM_OursNearestRotated") > 0)
    std::printf("nearest 30 degrees, pixman's time / ours: %.2f (target: above 1)\n",
                t("BM_PixmanNearestRotated") / t("BM_OursNearestRotated"));
  return 0;
}
