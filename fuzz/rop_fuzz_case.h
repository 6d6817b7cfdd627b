// One fuzzer-chosen blit through the raster-operation entry, shared by the direct and the paletted
// targets: operation, geometry (reversed edges included), clip lists and pixels over guarded planes that
// hold the rectangles, as callers must. The destination must equal the per-pixel reference, the guards,
// the source and any palette must stay intact, and the caller's rectangle must read as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "raster/rop/rop_blit.h"
#include "tests/raster/raster_kit_rop.h"

namespace ropfuzz {

constexpr uint8_t kGuard = 0xA5;
constexpr int32_t kRops[12] = {0xCC, 0x33, 0x22, 0xEE, 0x88, 0x66, 0x00, 0xFF, 0xAA, 0x5A, 0x1CC, -1};

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() { return n ? (--n, *p++) : 0; }
  int32_t range(int32_t lo, int32_t hi) { return lo + int32_t(byte() % uint32_t(hi - lo + 1)); }
};

// Rows of whole words with guard bytes between them and around the block.
struct Plane {
  int32_t width, height, depth, rowBytes, stride;
  std::vector<uint8_t> buf;
  Plane(int32_t w, int32_t h, int32_t d, int32_t gap) : width(w), height(h), depth(d) {
    rowBytes = int32_t(((int64_t(w) * d + 31) >> 3) & ~int64_t(3));
    stride = rowBytes + gap;
    buf.assign(size_t(stride) * size_t(h) + 128, kGuard);
  }
  uint8_t* row(int32_t y) { return buf.data() + 64 + size_t(y) * size_t(stride); }
  void fill(std::mt19937& rng) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t i = 0; i < rowBytes; ++i) row(y)[i] = uint8_t(rng());
  }
  bool guardsIntact() {
    for (size_t i = 0; i < buf.size(); ++i) {
      const size_t off = i < 64 ? 0 : i - 64;
      const bool inRow = i >= 64 && off < size_t(stride) * size_t(height) && int32_t(off % size_t(stride)) < rowBytes;
      if (!inRow && buf[i] != kGuard) return false;
    }
    return true;
  }
  qzrSurface_t surface(bool upward, int32_t x, int32_t y, int32_t w, int32_t h) {
    qzrSurface_t s{row(0), stride, x, y, w, h, depth, nullptr};
    if (upward) {
      s.data = row(height - 1);
      s.stride = -stride;
    }
    return s;
  }
};

inline int32_t setOf(int32_t rop) {
  return rop == 0xCC ? 0 : rop == 0x33 ? 1 : rop == 0x22 ? 2 : rop == 0xEE ? 3 : 4;
}

// Reads the rest of the case from `in` and traps on any difference. `makePalette(rng)` runs once the
// planes are filled and returns the source palette (empty for none).
template <class MakePalette>
void runCase(Reader& in, int32_t srcDepth, int32_t depth, MakePalette makePalette) {
  const uint8_t ropByte = in.byte();
  const int32_t rop = ropByte < 12 ? kRops[ropByte] : ropByte;
  const uint8_t flags = in.byte();
  const int32_t W = in.range(1, 90), H = in.range(1, 24);
  const int32_t sw = in.range(1, 120), sh = in.range(1, 40);
  const int32_t srcHeight = flags & 1 ? -sh : sh;
  const int32_t dOffX = in.range(0, 40), dOffY = in.range(0, 3), sx = in.range(0, 40), sy = in.range(0, 3);
  const int32_t left = in.range(-100, 100), top = in.range(-50, 50);
  const int32_t clipCount = in.range(0, 4);
  qzrRect_t clips[4];
  for (int32_t i = 0; i < clipCount; ++i) {
    const int32_t l = left + in.range(-10, W + 5), t = top + in.range(-5, H + 3);
    clips[i] = {l, t, l + in.range(-3, W + 10), t + in.range(-2, H + 6)};
  }
  std::mt19937 rng(uint32_t(in.byte()) | uint32_t(in.byte()) << 8);

  Plane kernel(dOffX + W + (flags >> 4), dOffY + H + 1, depth, 4 * ((flags >> 2) & 3)),
      expect(kernel.width, kernel.height, depth, kernel.stride - kernel.rowBytes),
      source(sx + sw + (flags >> 5), sy + sh + 1, srcDepth, 4);
  kernel.fill(rng);
  std::memcpy(expect.buf.data(), kernel.buf.data(), kernel.buf.size());
  source.fill(rng);
  const std::vector<uint8_t> sourceBefore = source.buf;
  const std::vector<uint8_t> palette = makePalette(rng);
  const std::vector<uint8_t> paletteBefore = palette;

  const bool hMirror = flags & 2, vMirror = flags & 0x40;
  const qzrRect_t normal{left, top, left + W, top + H};
  qzrRect_t rect{hMirror ? normal.right : normal.left, vMirror ? normal.bottom : normal.top,
                 hMirror ? normal.left : normal.right, vMirror ? normal.top : normal.bottom};
  const qzrRect_t entry = rect;
  const bool dUp = flags & 0x80, sUp = flags & 0x10;
  qzrSurface_t src = source.surface(sUp, sx, sy, sw, srcHeight);
  if (!palette.empty()) src.palette = palette.data();

  ropStretchBlt(kernel.surface(dUp, left - dOffX, top - dOffY, 0, 0), src, nullptr, rect, clips, clipCount, rop);
  rasterKit::ref::ropStretch(expect.surface(dUp, left - dOffX, top - dOffY, 0, 0), src, normal, clips, clipCount,
                             setOf(rop), rop, hMirror, vMirror);

  if (std::memcmp(&rect, &entry, sizeof rect) != 0) __builtin_trap();
  if (kernel.buf != expect.buf) __builtin_trap();
  if (!kernel.guardsIntact() || source.buf != sourceBefore || palette != paletteBefore) __builtin_trap();
}

}  // namespace ropfuzz
