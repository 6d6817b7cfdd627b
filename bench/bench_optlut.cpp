// Optimised LUT image conversion on 16-Mpixel images on one core, random and document-like (large flat
// areas), 8 and 16 bits per sample, against LittleCMS's cmsDoTransform in the same run for the same
// profile pairs: sRGB to CMYK, sRGB to Adobe RGB and gray to CMYK. Our tables are sampled from
// LittleCMS's own float transform; LittleCMS runs its transform forced to the same grid.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "color/cmm_pixels.h"
#include "tests/color/lcms_tables.h"

namespace {

constexpr uint32_t kSide = 4096;  // 16 Mpixels

struct Pair {
  const char* name;
  const ctest::LcmsSpace* in;
  const ctest::LcmsSpace* out;
};
const Pair kPairs[] = {{"rgb_cmyk", &ctest::kLcmsSrgb, &ctest::kLcmsCmyk},
                       {"rgb_rgb", &ctest::kLcmsSrgb, &ctest::kLcmsAdobeRgb},
                       {"gray_cmyk", &ctest::kLcmsGray, &ctest::kLcmsCmyk}};

// Source samples: random, or pages of flat blocks with a photo-like gradient in one block in eight.
const std::vector<uint8_t>& image(uint32_t channels, uint32_t bytes, bool document) {
  static std::map<uint32_t, std::vector<uint8_t>> cache;
  const uint32_t key = channels * 100 + bytes * 10 + (document ? 1 : 0);
  auto& v = cache[key];
  if (!v.empty()) return v;
  v.resize(size_t(kSide) * kSide * channels * bytes);
  std::mt19937 rng(key);
  if (!document) {
    for (auto& b : v) b = uint8_t(rng());
    return v;
  }
  const uint32_t block = 256, blocks = kSide / block;
  std::vector<uint32_t> colour(size_t(blocks) * blocks * channels);
  for (auto& c : colour) c = rng() % 4 == 0 ? 65535 : rng() & 0xffff;
  for (uint32_t y = 0; y < kSide; ++y)
    for (uint32_t x = 0; x < kSide; ++x) {
      const uint32_t b = (y / block) * blocks + x / block;
      for (uint32_t c = 0; c < channels; ++c) {
        uint32_t s = b % 8 == 3 ? ((x * 37 + y * (c + 11)) * 16) & 0xffff : colour[size_t(b) * channels + c];
        const size_t i = (size_t(y) * kSide + x) * channels + c;
        if (bytes == 2) {
          const uint16_t w = uint16_t(s);
          std::memcpy(&v[2 * i], &w, 2);
        } else {
          v[i] = uint8_t(s >> 8);
        }
      }
    }
  return v;
}

struct Engine {
  cmmHandle ctx{};
  Engine() { cmmContextCreate(&ctx); }
  ~Engine() { cmmHandleRelease(&ctx, &ctx); }
};

void ours(benchmark::State& state, const Pair& pair, bool document, uint32_t bytes) {
  Engine e;
  cmmHandle lut{};
  if (!ctest::lcmsFillLut(&e.ctx, &lut, *pair.in, *pair.out, 0)) {
    state.SkipWithError("cannot fill the table from LittleCMS");
    return;
  }
  const auto& src = image(pair.in->channels, bytes, document);
  std::vector<uint8_t> dst(size_t(kSide) * kSide * pair.out->channels * bytes);
  cmmHandle s, d;
  cmmPixelBufferCreate(&e.ctx, &s, pair.in->channels, kSide, kSide, bytes, 0, 0, nullptr, 0,
                       const_cast<uint8_t*>(src.data()));
  cmmPixelBufferCreate(&e.ctx, &d, pair.out->channels, kSide, kSide, bytes, 0, 0, nullptr, 0, dst.data());
  for (auto _ : state) {
    cmmOptimizedLutApply(&e.ctx, &lut, &s, &d);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  cmmHandleRelease(&e.ctx, &s);
  cmmHandleRelease(&e.ctx, &d);
  cmmHandleRelease(&e.ctx, &lut);
}

void lcms(benchmark::State& state, const Pair& pair, bool document, uint32_t bytes) {
  // The same tables: LittleCMS forced to a grid of the points ours has (33; a one-input table has 256
  // entries, which LittleCMS samples as it likes).
  const cmsUInt32Number flags = pair.in->channels == 1 ? 0 : cmsFLAGS_FORCE_CLUT | cmsFLAGS_GRIDPOINTS(33);
  ctest::LcmsTransform t(*pair.in, bytes == 2 ? pair.in->u16 : pair.in->u8, *pair.out,
                         bytes == 2 ? pair.out->u16 : pair.out->u8, flags);
  if (!t.handle) {
    state.SkipWithError("no LittleCMS transform");
    return;
  }
  const auto& src = image(pair.in->channels, bytes, document);
  std::vector<uint8_t> dst(size_t(kSide) * kSide * pair.out->channels * bytes);
  for (auto _ : state) {
    cmsDoTransform(t.handle, src.data(), dst.data(), kSide * kSide);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

std::vector<std::string> gCases;

void registerAll() {
  for (const Pair& p : kPairs)
    for (bool document : {false, true})
      for (uint32_t bytes : {1u, 2u}) {
        const std::string name = std::string(p.name) + (document ? "_document" : "_random") + (bytes == 2 ? "_16" : "_8");
        gCases.push_back(name);
        benchmark::RegisterBenchmark(("ours/" + name).c_str(), ours, p, document, bytes)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("lcms/" + name).c_str(), lcms, p, document, bytes)
            ->Unit(benchmark::kMillisecond);
      }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Processor times, the least of each side's repetitions (--benchmark_repetitions): a loaded machine
  // disturbs them least.
  std::printf("\nspeed against LittleCMS (its processor time / ours; %u x %u pixels, one core; target at least 2;"
              " load average %.2f)\n", kSide, kSide, benchLoadAverage());
  for (const std::string& c : gCases) {
    const auto a = reporter.cpu.find("ours/" + c), b = reporter.cpu.find("lcms/" + c);
    if (a != reporter.cpu.end() && b != reporter.cpu.end() && a->second > 0)
      std::printf("%-28s %7.2f x   (%.1f ms, LittleCMS %.1f ms)\n", c.c_str(), b->second / a->second, a->second, b->second);
  }
  return 0;
}
