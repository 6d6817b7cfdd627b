// Compositing kernels on a 600 dpi A4 band (4,961 x 256 pixels, 24-bit colour with an 8-bit alpha plane),
// each against an independent peer on the same pixels in the same run: the opaque solid fill against
// memset of the same bytes, and solid colours through coverage and a premultiplied image over a
// rectangle against pixman's OVER (a8r8g8b8 destination, a1 coverage).
#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_ratio.h"
#include "raster/composite/composite_kernels.h"

namespace {

constexpr int W = 4961, H = 256;
constexpr int kColourStride = (3 * W + 3) & ~3, kAlphaStride = (W + 3) & ~3, kStencilStride = ((W + 31) / 32) * 4;

struct Band {
  std::vector<uint8_t> colour = std::vector<uint8_t>(size_t(kColourStride) * H, 0x40);
  std::vector<uint8_t> alpha = std::vector<uint8_t>(size_t(kAlphaStride) * H, 0xFF);
  std::vector<uint32_t> argb = std::vector<uint32_t>(size_t(W) * H, 0xFF404040u);  // pixman's view
};

// Coverage: 50% random bits, or a disc filling the band's height at its centre.
std::vector<uint8_t> coverage(bool disc) {
  std::vector<uint8_t> st(size_t(kStencilStride) * H);
  std::mt19937 rng(1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      bool on;
      if (disc) {
        const double dx = x - W / 2.0, dy = y - H / 2.0, r = H / 2.0;
        on = dx * dx + dy * dy <= r * r * 40;  // an ellipse as wide as half the band
      } else {
        on = rng() & 1;
      }
      if (on) st[size_t(kStencilStride) * y + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
  return st;
}

// pixman's a1 is the same bit order as ours only on big-endian words; build its own copy of the bits.
std::vector<uint32_t> pixmanA1(const std::vector<uint8_t>& st) {
  std::vector<uint32_t> out(size_t(kStencilStride / 4) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if ((st[size_t(kStencilStride) * y + x / 8] >> (7 - x % 8)) & 1)
        out[size_t(kStencilStride / 4) * y + x / 32] |= 1u << (x % 32);  // little-endian a1: bit 0 first
  return out;
}

const qzrRect_t kBand = {0, 0, W, H};

void BM_OpaqueFill(benchmark::State& state) {
  Band b;
  const uint8_t colour[3] = {10, 20, 30};
  for (auto _ : state) {
    cmpSolidRect24(colour, 255, nullptr, 0, b.colour.data(), kColourStride, b.alpha.data(), kAlphaStride, &kBand, 255);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OpaqueFill)->Unit(benchmark::kMicrosecond);

void BM_Memset(benchmark::State& state) {
  Band b;
  for (auto _ : state) {
    std::memset(b.colour.data(), 10, b.colour.size());
    std::memset(b.alpha.data(), 255, b.alpha.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memset)->Unit(benchmark::kMicrosecond);

// Solid colour at opacity 0.5 through coverage, over a destination alpha plane.
void solidThrough(benchmark::State& state, bool disc) {
  Band b;
  const std::vector<uint8_t> st = coverage(disc);
  const uint8_t colour[3] = {200, 100, 50}, alpha = 255;
  for (auto _ : state) {
    cmpSolidStencil24(st.data(), kStencilStride, colour, &alpha, 0, nullptr, 0, b.colour.data(), kColourStride,
                      b.alpha.data(), kAlphaStride, &kBand, 128);
    benchmark::ClobberMemory();
  }
}
void pixmanSolidThrough(benchmark::State& state, bool disc) {
  Band b;
  std::vector<uint32_t> a1 = pixmanA1(coverage(disc));
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, b.argb.data(), W * 4);
  pixman_image_t* mask = pixman_image_create_bits(PIXMAN_a1, W, H, a1.data(), kStencilStride);
  const pixman_color_t half{uint16_t(100 * 257), uint16_t(50 * 257), uint16_t(25 * 257), uint16_t(128 * 257)};
  pixman_image_t* src = pixman_image_create_solid_fill(&half);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0, 0, W, H);
    benchmark::ClobberMemory();
  }
  for (pixman_image_t* i : {src, mask, dst}) pixman_image_unref(i);
}
void BM_SolidRandom(benchmark::State& s) { solidThrough(s, false); }
void BM_PixmanSolidRandom(benchmark::State& s) { pixmanSolidThrough(s, false); }
void BM_SolidDisc(benchmark::State& s) { solidThrough(s, true); }
void BM_PixmanSolidDisc(benchmark::State& s) { pixmanSolidThrough(s, true); }
BENCHMARK(BM_SolidRandom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanSolidRandom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SolidDisc)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanSolidDisc)->Unit(benchmark::kMicrosecond);

// A premultiplied image with varied alpha over the whole band.
struct Image {
  std::vector<uint8_t> colour = std::vector<uint8_t>(size_t(kColourStride) * H);
  std::vector<uint8_t> alpha = std::vector<uint8_t>(size_t(kAlphaStride) * H);
  std::vector<uint32_t> argb = std::vector<uint32_t>(size_t(W) * H);
  Image() {
    std::mt19937 rng(2);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint32_t a = (x / 64) % 3 == 0 ? 255 : rng() % 256;
        uint32_t p = a << 24;
        for (int c = 0; c < 3; ++c) {
          const uint32_t v = a ? rng() % (a + 1) : 0;
          colour[size_t(kColourStride) * y + 3 * x + c] = uint8_t(v);
          p |= v << (8 * c);
        }
        alpha[size_t(kAlphaStride) * y + x] = uint8_t(a);
        argb[size_t(W) * y + x] = p;
      }
  }
};

void BM_ImageOverRect(benchmark::State& state) {
  Band b;
  Image img;
  for (auto _ : state) {
    cmpImageRect24(img.colour.data(), kColourStride, img.alpha.data(), kAlphaStride, nullptr, 0, b.colour.data(),
                   kColourStride, b.alpha.data(), kAlphaStride, &kBand, 255, 1);
    benchmark::ClobberMemory();
  }
}
void BM_PixmanImageOverRect(benchmark::State& state) {
  Band b;
  Image img;
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, b.argb.data(), W * 4);
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, img.argb.data(), W * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, W, H);
    benchmark::ClobberMemory();
  }
  for (pixman_image_t* i : {src, dst}) pixman_image_unref(i);
}
BENCHMARK(BM_ImageOverRect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanImageOverRect)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* peer, const char* what) {
    const auto a = reporter.times.find(ours), b = reporter.times.find(peer);
    if (a != reporter.times.end() && b != reporter.times.end() && b->second > 0)
      std::printf("%s / %s: %.2fx (%s)\n", ours, peer, a->second / b->second, what);
  };
  ratio("BM_OpaqueFill", "BM_Memset", "target: within 1.5x of memset");
  ratio("BM_SolidRandom", "BM_PixmanSolidRandom", "target: at most 1x of pixman");
  ratio("BM_SolidDisc", "BM_PixmanSolidDisc", "target: at most 1x of pixman");
  ratio("BM_ImageOverRect", "BM_PixmanImageOverRect", "target: at most 1x of pixman");
  benchmark::Shutdown();
  return 0;
}
