// Compositing kernels on a 600 dpi A4 band (4,961 x 256 pixels, 24-bit colour with an 8-bit alpha plane),
// each against an independent peer on the same pixels in the same run: the opaque solid fill against
// memset of the same bytes, and solid colours through coverage and a premultiplied image over a
// rectangle against pixman's OVER (a8r8g8b8 destination, a1 coverage); whole bitmaps through
// qzrBitmap::composite against memcpy and memset of the same bytes.
#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench_ratio.h"
#include "raster/bitmap.h"
#include "raster/composite/composite_kernels.h"
#include "raster/memory/bitmap_storage.h"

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

// ---- whole bitmaps through qzrBitmap::composite ------------------------------------------------------
// The band as a bitmap (format 5: 24-bit colour and an 8-bit alpha plane, or format 7: scRGB with a 16-bit
// alpha), a texture of the same size and a full coverage: the opaque premultiplied image and the opaque
// solid take the stencil copy, the scRGB blends the 48-bit kernels.
struct PaintBand {
  qzrPixelFormat_t format, mono;
  std::unique_ptr<qzrBitmapFeral> band, texture, coverage;
  explicit PaintBand(uint32_t id) {
    qzrPixelFormat_t::init(id, {1, 1}, format);
    qzrPixelFormat_t::init(1, {1, 1}, mono);
    band = std::make_unique<qzrBitmapFeral>(&format, W, H, true);
    texture = std::make_unique<qzrBitmapFeral>(&format, W, H, true);
    coverage = std::make_unique<qzrBitmapFeral>(&mono, W, H, true);
    std::mt19937 rng(3);
    for (qzrBitmap* b : {static_cast<qzrBitmap*>(band.get()), static_cast<qzrBitmap*>(texture.get())})
      for (uint32_t i = 0; i < b->planeCount(); ++i)
        for (uint64_t k = 0; k < b->planes[i].storageBytes(); ++k) b->planes[i].data[k] = uint8_t(rng());
    texture->planes[0].flags |= qzrBitmap::Plane_t::flPremultiplied;
    coverage->planes[0].setAllSet();
  }
  // Colour and alpha bytes of one plane group, for the peers.
  size_t bytes() const { return size_t(band->planes[0].storageBytes() + band->planes[1].storageBytes()); }
};

void BM_CompositeOpaqueImage(benchmark::State& state) {
  PaintBand p(5);
  p.texture->planes[1].setAllSet();
  for (auto _ : state) {
    p.band->composite(*p.coverage, *p.texture, p.band->rect(), 1.0f, nullptr);
    benchmark::ClobberMemory();
  }
}
void BM_CompositeOpaqueSolid(benchmark::State& state) {
  PaintBand p(5);
  const uint8_t colour[qzrBitmap::Plane_t::inlineBytes] = {10, 20, 30};
  p.texture->planes[0].setInline(colour);
  p.texture->planes[0].flags |= qzrBitmap::Plane_t::flPremultiplied;
  p.texture->planes[1].setAllSet();
  for (auto _ : state) {
    p.band->composite(*p.coverage, *p.texture, p.band->rect(), 1.0f, nullptr);
    benchmark::ClobberMemory();
  }
}
// The same bytes copied or set: colour plane and alpha plane.
void peerCopy(benchmark::State& state, uint32_t id, bool set) {
  PaintBand p(id);
  const qzrBitmap::Plane_t *s0 = &p.texture->planes[0], *s1 = &p.texture->planes[1];
  qzrBitmap::Plane_t *d0 = &p.band->planes[0], *d1 = &p.band->planes[1];
  for (auto _ : state) {
    if (set) {
      std::memset(d0->data, 10, size_t(d0->storageBytes()));
      std::memset(d1->data, 255, size_t(d1->storageBytes()));
    } else {
      std::memcpy(d0->data, s0->data, size_t(d0->storageBytes()));
      std::memcpy(d1->data, s1->data, size_t(d1->storageBytes()));
    }
    benchmark::ClobberMemory();
  }
}
void BM_MemcpyBand(benchmark::State& s) { peerCopy(s, 5, false); }
void BM_MemsetBand(benchmark::State& s) { peerCopy(s, 5, true); }
void BM_MemcpyScRgbBand(benchmark::State& s) { peerCopy(s, 7, false); }
BENCHMARK(BM_CompositeOpaqueImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyBand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompositeOpaqueSolid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemsetBand)->Unit(benchmark::kMicrosecond);

// scRGB blends at opacity 0.5 with a varied source alpha: over the rect, through a disc aligned with the
// band's words and through the same disc 5 pixels off the word grid.
void scRgbBlend(benchmark::State& state, int placement) {
  PaintBand p(7);
  auto* sa = reinterpret_cast<uint16_t*>(p.texture->planes[1].data);
  auto* sc = reinterpret_cast<uint16_t*>(p.texture->planes[0].data);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint16_t a = (x / 64) % 3 == 0 ? 65535 : uint16_t(sa[size_t(y) * (p.texture->planes[1].stride / 2) + x]);
      sa[size_t(y) * (p.texture->planes[1].stride / 2) + x] = a;
      for (int c = 0; c < 3; ++c) sc[size_t(y) * (p.texture->planes[0].stride / 2) + 3 * x + c] = uint16_t(4096 + (uint64_t(a) * 8192 / 65535) * c / 2);
    }
  const std::vector<uint8_t> disc = coverage(true);
  std::unique_ptr<qzrBitmapFeral> cov;
  if (placement > 0) {
    const int32_t ofs = placement == 2 ? 5 : 0;
    cov = std::make_unique<qzrBitmapFeral>(&p.mono, qzrRect_t{ofs, 0, W, H}, true);
    qzrBitmap::Plane_t& c = cov->planes[0];
    std::memset(c.data, 0, size_t(c.storageBytes()));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x + ofs < W; ++x)
        if ((disc[size_t(kStencilStride) * y + (x + ofs) / 8] >> (7 - (x + ofs) % 8)) & 1)
          c.data[size_t(c.stride) * y + x / 8] |= uint8_t(0x80 >> (x % 8));
  }
  const qzrBitmap& k = cov ? *cov : *p.coverage;
  for (auto _ : state) {
    p.band->composite(k, *p.texture, k.rect(), 0.5f, nullptr);
    benchmark::ClobberMemory();
  }
}
void BM_ScRgbImageOverRect(benchmark::State& s) { scRgbBlend(s, 0); }
void BM_ScRgbImageAligned(benchmark::State& s) { scRgbBlend(s, 1); }
void BM_ScRgbImageOffset(benchmark::State& s) { scRgbBlend(s, 2); }
BENCHMARK(BM_MemcpyScRgbBand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScRgbImageOverRect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScRgbImageAligned)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScRgbImageOffset)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Repetitions interleaved at random unless asked otherwise: each ratio compares the least processor time
  // of either side, which a loaded machine disturbs least, and neither side always runs after the other.
  std::vector<char*> args(argv, argv + argc);
  bool reps = false;
  for (int i = 1; i < argc; ++i) reps = reps || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  char repArg[] = "--benchmark_repetitions=7", mixArg[] = "--benchmark_enable_random_interleaving=true";
  if (!reps) args.insert(args.end(), {repArg, mixArg});
  int n = int(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* peer, const char* what) {
    const auto a = reporter.cpu.find(ours), b = reporter.cpu.find(peer);
    if (a != reporter.cpu.end() && b != reporter.cpu.end() && b->second > 0)
      std::printf("%s / %s: %.2fx (%s)\n", ours, peer, a->second / b->second, what);
  };
  std::printf("\nratios of the least processor time (%d-bit, load average %.1f)\n", int(8 * sizeof(void*)),
              benchLoadAverage());
  ratio("BM_OpaqueFill", "BM_Memset", "target: within 1.5x of memset");
  ratio("BM_SolidRandom", "BM_PixmanSolidRandom", "target: at most 1x of pixman");
  ratio("BM_SolidDisc", "BM_PixmanSolidDisc", "target: at most 1x of pixman");
  ratio("BM_ImageOverRect", "BM_PixmanImageOverRect", "target: at most 1x of pixman");
  ratio("BM_CompositeOpaqueImage", "BM_MemcpyBand", "target: within 1.3x of memcpy");
  ratio("BM_CompositeOpaqueSolid", "BM_MemsetBand", "target: within 1.3x of memset");
  ratio("BM_ScRgbImageOverRect", "BM_MemcpyScRgbBand", "reported");
  ratio("BM_ScRgbImageAligned", "BM_MemcpyScRgbBand", "reported");
  ratio("BM_ScRgbImageOffset", "BM_MemcpyScRgbBand", "reported");
  benchmark::Shutdown();
  return 0;
}
