// RGB images through an aligned stencil (cmpImageStencil24) on a band of an A4 page at 600 dpi (4,960 x 128
// pixels) at half stencil coverage (random bits), one case of each group, against pixman's OVER of the
// same pixels in the same run (a8r8g8b8 source, a1 mask, r8g8b8 destination). Each of our cases draws
// into a 24-bit band without an alpha plane, a premultiplied image at full opacity: the groups are the
// source alpha (plane or uniform) and the opacity mask (absent or present).
#include <pixman.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_ratio.h"
#include "raster/composite/composite_kernels.h"

namespace {

constexpr int W = 4960, H = 128;
constexpr int kColourStride = (3 * W + 3) & ~3, kAlphaStride = (W + 3) & ~3, kStencilStride = ((W + 31) / 32) * 4;

struct Scene {
  std::vector<uint8_t> stencil = std::vector<uint8_t>(size_t(kStencilStride) * H);
  std::vector<uint32_t> a1 = std::vector<uint32_t>(size_t(kStencilStride / 4) * H);  // pixman's bit order
  std::vector<uint8_t> colour = std::vector<uint8_t>(size_t(kColourStride) * H);
  std::vector<uint8_t> alpha = std::vector<uint8_t>(size_t(kAlphaStride) * H);
  std::vector<uint8_t> mask = std::vector<uint8_t>(size_t(kAlphaStride) * H);
  std::vector<uint32_t> argb = std::vector<uint32_t>(size_t(W) * H);
  std::vector<uint8_t> band = std::vector<uint8_t>(size_t(kColourStride) * H, 0x80);
  Scene() {
    std::mt19937 rng(3);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (rng() & 1) {
          stencil[size_t(kStencilStride) * y + x / 8] |= uint8_t(0x80 >> (x % 8));
          a1[size_t(kStencilStride / 4) * y + x / 32] |= 1u << (x % 32);  // little-endian a1: bit 0 first
        }
        // A third of the image opaque, the rest of random alpha; premultiplied colour.
        const uint32_t a = (x / 64) % 3 == 0 ? 255 : rng() % 256;
        uint32_t p = a << 24;
        for (int c = 0; c < 3; ++c) {
          const uint32_t v = a ? rng() % (a + 1) : 0;
          colour[size_t(kColourStride) * y + 3 * x + c] = uint8_t(v);
          p |= v << (8 * (2 - c));  // a8r8g8b8: red in bits 16-23
        }
        alpha[size_t(kAlphaStride) * y + x] = uint8_t(a);
        mask[size_t(kAlphaStride) * y + x] = uint8_t(rng() % 4 ? 255 : rng());
        argb[size_t(W) * y + x] = p;
      }
  }
};

const qzrRect_t kBand = {0, 0, W, H};

// Index bits: 8 no mask, 16 uniform alpha; all with full opacity (2), no destination alpha (4),
// premultiplied.
void ours(benchmark::State& state, bool uniform, bool mask) {
  Scene s;
  const uint8_t uniformAlpha = 200;
  for (auto _ : state) {
    cmpImageStencil24(s.stencil.data(), kStencilStride, s.colour.data(), kColourStride,
                      uniform ? &uniformAlpha : s.alpha.data(), uniform ? 0 : kAlphaStride,
                      mask ? s.mask.data() : nullptr, kAlphaStride, s.band.data(), kColourStride, nullptr, 0, &kBand,
                      255, 1);
    benchmark::ClobberMemory();
  }
}
void BM_AlphaPlane(benchmark::State& s) { ours(s, false, false); }
void BM_AlphaPlaneMask(benchmark::State& s) { ours(s, false, true); }
void BM_UniformAlpha(benchmark::State& s) { ours(s, true, false); }
void BM_UniformAlphaMask(benchmark::State& s) { ours(s, true, true); }

void BM_Pixman(benchmark::State& state) {
  Scene s;
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_r8g8b8, W, H, reinterpret_cast<uint32_t*>(s.band.data()),
                                                 kColourStride);
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, s.argb.data(), W * 4);
  pixman_image_t* msk = pixman_image_create_bits(PIXMAN_a1, W, H, s.a1.data(), kStencilStride);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, src, msk, dst, 0, 0, 0, 0, 0, 0, W, H);
    benchmark::ClobberMemory();
  }
  for (pixman_image_t* i : {src, msk, dst}) pixman_image_unref(i);
}

BENCHMARK(BM_AlphaPlane)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AlphaPlaneMask)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UniformAlpha)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UniformAlphaMask)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pixman)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (band %d x %d, half coverage; target: below 1x of pixman)\n", W, H);
  for (const char* ours : {"BM_AlphaPlane", "BM_AlphaPlaneMask", "BM_UniformAlpha", "BM_UniformAlphaMask"}) {
    const auto a = reporter.times.find(ours), b = reporter.times.find("BM_Pixman");
    if (a != reporter.times.end() && b != reporter.times.end() && b->second > 0)
      std::printf("%-22s %6.2f x pixman's OVER\n", ours, a->second / b->second);
  }
  benchmark::Shutdown();
  return 0;
}
