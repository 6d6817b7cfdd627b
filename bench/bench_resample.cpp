// Image resampling against pixman's affine composite of the same placement, in one run: an 8-bit RGB
// image scaled up bilinearly, a 12-Mpixel one drawn 1.02 times its size bilinearly (the decode-and-fill
// benchmark's placement), and the first image rotated by 30 degrees with nearest neighbour. Ours writes
// 24-bit pixels over coverage spans (the whole destination covered); pixman, at its best, 32-bit
// x8r8g8b8 with PIXMAN_OP_SRC. Each case also runs in alternating pairs timed in thread processor time,
// so that a change of machine load falls on both sides of each pair's ratio.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "image/resample.h"

namespace {

// A source of sw x sh pixels in 24-bit BGR and 32-bit x8r8g8b8, destinations of dw x dh in both, and a
// coverage of one full-width span a row.
struct Planes {
  int sw, sh, dw, dh;
  std::vector<uint8_t> src24, dst24;
  std::vector<uint32_t> src32, dst32;
  std::vector<int32_t> words;
  std::vector<uint16_t> spans;
  Planes(int sw_, int sh_, int dw_, int dh_, uint32_t seed)
      : sw(sw_), sh(sh_), dw(dw_), dh(dh_), src24(size_t(sw) * sh * 3), dst24(size_t(dw) * dh * 3),
        src32(size_t(sw) * sh), dst32(size_t(dw) * dh) {
    std::mt19937 rng(seed);
    // A smooth picture with some detail, so neither side can skip work.
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) {
        const uint8_t r = uint8_t(x * 255 / sw), g = uint8_t(y * 255 / sh), b = uint8_t(rng());
        uint8_t* p = &src24[(size_t(y) * sw + x) * 3];
        p[0] = b, p[1] = g, p[2] = r;
        src32[size_t(y) * sw + x] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
      }
    for (int r = 0; r < dh; ++r) {
      spans.push_back(0);
      spans.push_back(uint16_t(dw));
      words.push_back(2 * (r + 1));
    }
  }
  // Our plane job under the image-to-device matrix m.
  rsmpPlane_t plane(float m11, float m12, float m21, float m22) {
    rsmpPlane_t p;
    p.src = src24.data();
    p.srcStride = sw * 3;
    p.w = sw;
    p.h = sh;
    p.bits = 24;
    p.channels = 3;
    p.channelBits = 8;
    p.dst = dst24.data();
    p.dstStride = dw * 3;
    p.dstW = dw;
    p.dstH = dh;
    p.rowWords = words.data();
    p.spans = spans.data();
    p.identity = false;
    p.m11 = m11, p.m12 = m12, p.m21 = m21, p.m22 = m22;
    p.devW = float(dw);
    p.devH = float(dh);
    return p;
  }
};

// pixman's composite of a source through `t` (device to source) into the destination.
struct Pixman {
  pixman_image_t* src;
  pixman_image_t* dst;
  Pixman(Planes& pl, const pixman_transform_t& t, pixman_filter_t filter)
      : src(pixman_image_create_bits(PIXMAN_x8r8g8b8, pl.sw, pl.sh, pl.src32.data(), pl.sw * 4)),
        dst(pixman_image_create_bits(PIXMAN_x8r8g8b8, pl.dw, pl.dh, pl.dst32.data(), pl.dw * 4)), w(pl.dw), h(pl.dh) {
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, filter, nullptr, 0);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  }
  ~Pixman() {
    pixman_image_unref(src);
    pixman_image_unref(dst);
  }
  void run() { pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h); }
  int w, h;
};

constexpr int SW = 1200, SH = 900;   // source of the upscale and the rotation
constexpr int DW = 2848, DH = 2136;  // their destination (2.373x)
constexpr float kScale = float(DW) / float(SW);
constexpr int NW = 4000, NH = 3000, NDW = 4080, NDH = 3060;  // 12 Mpixel at 1.02x
constexpr double kAngle = 30.0 * 3.14159265358979 / 180.0, kRot = 1.6;

Planes& small() {
  static Planes p(SW, SH, DW, DH, 1);
  return p;
}
Planes& large() {
  static Planes p(NW, NH, NDW, NDH, 2);
  return p;
}

// One case: ours and pixman's run of the same placement.
struct Case {
  const char* name;
  std::function<void()> ours, peer;
};

pixman_transform_t scaleBy(double s) {
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(1.0 / s), pixman_double_to_fixed(1.0 / s));
  return t;
}

std::vector<Case>& cases() {
  static std::vector<Case> all = [] {
    std::vector<Case> c;
    {
      auto p = std::make_shared<rsmpPlane_t>(small().plane(kScale, 0, 0, kScale));
      auto px = std::make_shared<Pixman>(small(), scaleBy(kScale), PIXMAN_FILTER_BILINEAR);
      c.push_back({"BilinearUp", [p] { rsmpBilinear(*p); }, [px] { px->run(); }});
    }
    {
      const float s = float(NDW) / float(NW);
      auto p = std::make_shared<rsmpPlane_t>(large().plane(s, 0, 0, s));
      auto px = std::make_shared<Pixman>(large(), scaleBy(double(NDW) / NW), PIXMAN_FILTER_BILINEAR);
      c.push_back({"BilinearNearOne", [p] { rsmpBilinear(*p); }, [px] { px->run(); }});
    }
    {
      // 30 degrees at 1.6x into the upscale's destination rows (its whole area computed).
      auto p = std::make_shared<rsmpPlane_t>(small().plane(float(kRot * std::cos(kAngle)), float(kRot * std::sin(kAngle)),
                                                           float(-kRot * std::sin(kAngle)), float(kRot * std::cos(kAngle))));
      pixman_transform_t t;
      pixman_transform_init_rotate(&t, pixman_double_to_fixed(std::cos(-kAngle)), pixman_double_to_fixed(std::sin(-kAngle)));
      pixman_transform_scale(&t, nullptr, pixman_double_to_fixed(1.0 / kRot), pixman_double_to_fixed(1.0 / kRot));
      auto px = std::make_shared<Pixman>(small(), t, PIXMAN_FILTER_NEAREST);
      c.push_back({"NearestRotated", [p] { rsmpNearest(*p); }, [px] { px->run(); }});
    }
    return c;
  }();
  return all;
}

void runOurs(benchmark::State& state, size_t i) {
  for (auto _ : state) {
    cases()[i].ours();
    benchmark::ClobberMemory();
  }
}
void runPeer(benchmark::State& state, size_t i) {
  for (auto _ : state) {
    cases()[i].peer();
    benchmark::ClobberMemory();
  }
}

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// pixman's thread processor time over ours, pair by pair.
std::map<std::string, std::vector<double>> g_pairs;
void runPairs(benchmark::State& state, size_t i) {
  std::vector<double>& ratios = g_pairs[cases()[i].name];
  for (auto _ : state) {
    double t0 = threadSeconds();
    cases()[i].ours();
    const double a = threadSeconds() - t0;
    t0 = threadSeconds();
    cases()[i].peer();
    const double b = threadSeconds() - t0;
    if (a > 0) ratios.push_back(b / a);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (size_t i = 0; i < cases().size(); ++i) {
    const std::string n = cases()[i].name;
    benchmark::RegisterBenchmark(("BM_Ours" + n).c_str(), runOurs, i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Pixman" + n).c_str(), runPeer, i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Pairs" + n).c_str(), runPairs, i)->Unit(benchmark::kMillisecond)->MinTime(1.0);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Processor time, the least of the repetitions (--benchmark_repetitions), and the median pair.
  std::printf("\npixman's processor time / ours (load average %.1f)\n", benchLoadAverage());
  const char* targets[] = {"   (target: above 1)", "", "   (target: above 1)"};
  for (size_t i = 0; i < cases().size(); ++i) {
    const std::string n = cases()[i].name;
    const auto a = reporter.cpu.find("BM_Ours" + n), b = reporter.cpu.find("BM_Pixman" + n);
    if (a != reporter.cpu.end() && b != reporter.cpu.end() && a->second > 0)
      std::printf("%-16s least of the repetitions %5.2f%s\n", n.c_str(), b->second / a->second, targets[i]);
    std::vector<double>& r = g_pairs[n];
    if (!r.empty()) {
      std::sort(r.begin(), r.end());
      std::printf("%-16s median of %3zu pairs      %5.2f%s\n", n.c_str(), r.size(), r[r.size() / 2], targets[i]);
    }
  }
  return 0;
}
