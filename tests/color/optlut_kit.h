// Shared pieces of the optimised lookup table tests: building tables with random grids, pixel buffers
// of every channel order with padded strides, and running a member or the reference on them.
#pragma once

#include <cstring>
#include <random>
#include <vector>

#include "color/cmm_clut_kernels.h"
#include "color/cmm_elements.h"
#include "color/cmm_optlut.h"
#include "color/cmm_pixels.h"
#include "tests/color/color_kit.h"

namespace ctest {

enum class MapKind { Identity, Reverse, Other, ReverseWide };
inline const char* mapName(MapKind k) {
  switch (k) {
    case MapKind::Identity: return "identity";
    case MapKind::Reverse: return "reverse";
    case MapKind::Other: return "other";
    default: return "reverse-wide";
  }
}

// Pixel memory plus the buffer over it. Every pixel has one spare sample and every row spare pixels, so
// samples a kernel must not touch are there to be checked.
struct Image {
  uint32_t channels = 0, width = 0, rows = 0, bytes = 1, pixelSamples = 0, rowSamples = 0;
  std::vector<uint32_t> map;  // sample offsets
  std::vector<uint8_t> memory;

  void shape(uint32_t c, uint32_t w, uint32_t r, uint32_t b, MapKind kind) {
    channels = kind == MapKind::ReverseWide ? c + 1 : c;
    width = w;
    rows = r;
    bytes = b;
    pixelSamples = channels + 1;
    rowSamples = w * pixelSamples + 3;
    map.resize(channels);
    for (uint32_t i = 0; i < channels; ++i) {
      switch (kind) {
        case MapKind::Identity: map[i] = i; break;
        case MapKind::Reverse:
        case MapKind::ReverseWide: map[i] = channels - 1 - i; break;
        case MapKind::Other: map[i] = i + 1; break;
      }
    }
    memory.assign(size_t(rowSamples) * (r ? r : 1) * b + 8, 0);
  }
  void randomize(std::mt19937& rng) {
    for (auto& b : memory) b = uint8_t(rng());
  }
  // Pixels drawn from a small palette in runs, so the previous-pixel caches hit, and from the ends of
  // the sample range.
  void runs(std::mt19937& rng) {
    randomize(rng);
    std::vector<uint32_t> palette(6 * channels);
    const uint32_t top = bytes == 2 ? 65535 : 255;
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = i % 5 == 0 ? 0 : i % 5 == 1 ? top : uint32_t(rng()) & top;
    uint32_t colour = 0;
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        if (rng() % 4 == 0) colour = rng() % 6;
        for (uint32_t c = 0; c < channels; ++c) set(x, y, map[c], palette[colour * channels + c]);
      }
  }
  void set(uint32_t x, uint32_t y, uint32_t offset, uint32_t v) {
    const size_t i = size_t(y) * rowSamples + size_t(x) * pixelSamples + offset;
    if (bytes == 2)
      std::memcpy(&memory[2 * i], &v, 2);
    else
      memory[i] = uint8_t(v);
  }
  uint32_t get(uint32_t x, uint32_t y, uint32_t offset) const {
    const size_t i = size_t(y) * rowSamples + size_t(x) * pixelSamples + offset;
    if (bytes == 2) {
      uint16_t v;
      std::memcpy(&v, &memory[2 * i], 2);
      return v;
    }
    return memory[i];
  }
  void wrap(cmmHandle* ctx, cmmHandle* h, uint8_t* data = nullptr) {
    std::vector<uint32_t> byteMap(channels);
    for (uint32_t i = 0; i < channels; ++i) byteMap[i] = map[i] * bytes;
    cmmPixelBufferCreate(ctx, h, channels, width, rows, bytes, pixelSamples * bytes, rowSamples * bytes,
                         byteMap.data(), 0, data ? data : memory.data());
    ASSERT_FALSE(cmmErrorPending(ctx));
  }
};

// An optimised LUT of n inputs and m outputs whose tables come from a small random CLUT element and
// whose grids (or one-input tables) are then overwritten with random values.
class OptLutTest : public Engine {
 protected:
  void TearDown() override {
    cmmHandleRelease(&ctx, &lut);
    Engine::TearDown();
  }

  void build(uint32_t n, uint32_t m, uint32_t quality, uint32_t seed, const float* low = nullptr,
             const float* high = nullptr, bool randomGrid = true) {
    std::mt19937 rng(seed);
    cmmOptimizedLutCreate(&ctx, &lut, n, m, quality);
    ASSERT_FALSE(pending()) << std::hex << error();
    std::vector<uint32_t> points(n, 3);
    uint64_t nodes = 1;
    for (uint32_t i = 0; i < n; ++i) nodes *= 3;
    std::vector<float> values(nodes * m);
    for (auto& v : values) v = float(rng() % 25600) / 100.0f;
    cmmBuffer table{int32_t(m), int32_t(nodes), CMM_TYPE_FLOAT32, 0, values.data()};
    cmmHandle source;
    cmmClutElementCreate(&ctx, &source, n, m, points.data(), &table, nullptr);
    ASSERT_FALSE(pending());
    cmmOptimizedLutFill(&ctx, &lut, &source, low, high);
    cmmHandleRelease(&ctx, &source);
    ASSERT_FALSE(pending()) << std::hex << error();
    if (!randomGrid) return;
    cmmOptClut8* c8 = cmmOptClut8Of(cmmOptimizedLutClut(&ctx, &lut, 8));
    cmmOptClut16* c16 = cmmOptClut16Of(cmmOptimizedLutClut(&ctx, &lut, 16));
    if (n == 1) {
      for (uint32_t o = 0; o < m; ++o) {
        for (int i = 0; i < 256; ++i) c8->channelTables[o][i] = int32_t(rng() % 256);
        for (int i = 0; i < 4097; ++i) c16->channelTables[o][i] = int32_t(rng() % 65536);
      }
      return;
    }
    uint64_t g = uint64_t(m);
    for (uint32_t i = 0; i < n; ++i) g *= uint64_t(c8->points);
    for (uint64_t i = 0; i < g; ++i) c8->grid[i] = uint8_t(rng());
    for (uint64_t i = 0; i < g; ++i) c16->grid[i] = uint16_t(rng());
  }

  cmmHandle* clut(int bits) { return cmmOptimizedLutClut(&ctx, &lut, bits); }

  // Runs the object's member (or the reference) from `src` into `dst`, each wrapped in a buffer.
  void run(int bits, Image& src, Image& dst, bool reference, uint8_t* sharedData = nullptr) {
    cmmHandle s, d;
    src.wrap(&ctx, &s, sharedData);
    dst.wrap(&ctx, &d, sharedData);
    cmmHandle* c = clut(bits);
    if (reference)
      cmmClutReferenceApply(c, cmmPixelsOf(&s), cmmPixelsOf(&d));
    else
      cmmElementOf(c)->applyImage(&ctx, c, &s, &d);
    cmmHandleRelease(&ctx, &s);
    cmmHandleRelease(&ctx, &d);
  }

  cmmHandle lut{};
};

}  // namespace ctest
