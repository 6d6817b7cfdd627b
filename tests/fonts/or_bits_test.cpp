// The system text path's glyph OR, byte by byte, against a bit-by-bit model: every shift, glyphs
// hanging over each edge, rows with padding bits set past the glyph's width.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fonts/rip/gdi_rasterizer.h"

namespace {

void modelOr(const uint8_t* src, int32_t rowBytes, int32_t srcWidth, int32_t rows, int32_t left, int32_t top,
             uint8_t* bits, int32_t width, int32_t height, int32_t stride) {
  for (int32_t r = 0; r < rows; ++r) {
    const int64_t y = int64_t{top} + r;
    if (y < 0 || y >= height) continue;
    for (int32_t c = 0; c < srcWidth; ++c) {
      const int64_t x = int64_t{left} + c;
      if (x < 0 || x >= width || !(src[r * rowBytes + (c >> 3)] & (0x80 >> (c & 7)))) continue;
      bits[y * stride + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
}

TEST(SystemTextPath, GlyphOrEqualsTheBitModel) {
  std::mt19937 rng(17);
  constexpr int32_t kWidth = 45, kHeight = 9, kStride = 8;  // 64 bits a row: 19 guard bits after the row
  struct Glyph {
    int32_t width, rows;
  };
  for (const Glyph g : {Glyph{1, 1}, Glyph{7, 3}, Glyph{8, 2}, Glyph{13, 5}, Glyph{30, 4}, Glyph{60, 12}}) {
    const int32_t rowBytes = (g.width + 7) / 8 + 1;  // a spare byte of set bits past the glyph
    std::vector<uint8_t> src(size_t(rowBytes) * size_t(g.rows));
    for (uint8_t& b : src) b = uint8_t(rng() | rng());
    for (int32_t left = -g.width - 9; left <= kWidth + 9; ++left)
      for (int32_t top : {-g.rows, -1, 0, 3, kHeight - 1, kHeight}) {
        std::vector<uint8_t> got(size_t(kStride) * kHeight), want;
        for (uint8_t& b : got) b = uint8_t(rng() & rng() & 0x5A);
        // Leave the row's padding bits clear so a write past the width shows.
        for (int32_t y = 0; y < kHeight; ++y) {
          got[size_t(y) * kStride + kWidth / 8] &= uint8_t(0xFF00u >> (kWidth % 8));
          for (int32_t i = kWidth / 8 + 1; i < kStride; ++i) got[size_t(y) * kStride + size_t(i)] = 0;
        }
        want = got;
        qzrOrBits(src.data(), rowBytes, g.width, g.rows, left, top, got.data(), kWidth, kHeight, kStride);
        modelOr(src.data(), rowBytes, g.width, g.rows, left, top, want.data(), kWidth, kHeight, kStride);
        ASSERT_EQ(got, want) << "glyph " << g.width << " x " << g.rows << " at " << left << ", " << top;
      }
  }
}

}  // namespace
