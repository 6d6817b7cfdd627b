// Conversion between pixel formats: the edge cases of the dispatch, numpy-free expectations computed
// from the source pixels, and the padded palette.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "foundation/core/error_log.h"
#include "raster/bitmap.h"
#include "raster/memory/bitmap_storage.h"
#include "raster/palette.h"
#include "raster/kernels/convert_kernels.h"
#include "services/api/vyx_api.h"

namespace {

using Plane = qzrBitmap::Plane_t;
using PF = qzrPlaneFormat_t;

qzrPixelFormat_t fmt(uint32_t id) {
  qzrPixelFormat_t f;
  qzrPixelFormat_t::init(id, {1, 1}, f);
  return f;
}

void randomize(qzrBitmap& b, std::mt19937& rng) {
  for (uint32_t i = 0; i < b.planeCount(); ++i)
    for (auto& byte : std::span(b.planes[i].data, size_t(b.planes[i].storageBytes()))) byte = uint8_t(rng());
}

// One-plane RGBA (8-bit, four components, alpha inside), as a decoder delivers it.
qzrPixelFormat_t rgba8() {
  qzrPixelFormat_t f = fmt(2);
  f.planes[0].flags = PF::flAlpha;
  f.planes[0].bitsPerSample = 32;
  f.planes[0].components = 4;
  f.flags = qzrPixelFormat_t::flHasAlpha;
  return f;
}

TEST(RasterConvertBitmap, SplitsSwapsAndUniformPlanes) {
  std::mt19937 rng(1);
  const auto f3 = fmt(3), f4 = fmt(4), f5 = fmt(5), src4 = rgba8();
  for (const qzrPixelFormat_t* target : {&f3, &f5}) {
    qzrBitmapFeral s(&src4, 13, 3, true), d(target, 13, 3, true);
    randomize(s, rng);
    s.convert(d);
    const bool rev = target == &f5;
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 13; ++x) {
        const uint8_t* px = s.planes[0].data + y * s.planes[0].stride + 4 * x;
        const uint8_t* c = d.planes[0].data + y * d.planes[0].stride + 3 * x;
        for (int k = 0; k < 3; ++k) ASSERT_EQ(c[k], px[rev ? 2 - k : k]) << x << "," << y;
        ASSERT_EQ(d.planes[1].data[y * d.planes[1].stride + x], px[3]);
      }
  }
  // Format 5 into 3 swaps the first and third colour bytes and copies alpha.
  qzrBitmapFeral a(&f5, 7, 2, true), b(&f3, 7, 2, true);
  randomize(a, rng);
  a.convert(b);
  for (int32_t x = 0; x < 7; ++x) {
    EXPECT_EQ(b.planes[0].data[3 * x], a.planes[0].data[3 * x + 2]);
    EXPECT_EQ(b.planes[0].data[3 * x + 1], a.planes[0].data[3 * x + 1]);
    EXPECT_EQ(b.planes[1].data[x], a.planes[1].data[x]);
  }
  // Format 4 (no alpha) into 5: colour rows unchanged, alpha all set without pixels.
  qzrBitmapFeral c4(&f4, 7, 2, true), c5(&f5, 7, 2, true);
  randomize(c4, rng);
  c5.erase(true);
  c4.convert(c5);
  EXPECT_EQ(std::memcmp(c4.planes[0].data, c5.planes[0].data, 21), 0);
  EXPECT_TRUE(c5.planes[1].isAllSet());
  // Inline alpha stays inline; alpha only leaves the colour plane.
  qzrBitmapFeral i3(&f3, 7, 2, true), o3(&f3, 7, 2, true);
  randomize(i3, rng);
  o3.erase(true);
  const uint8_t v[20] = {0x42};
  i3.planes[1].setInline(v);
  i3.convert(o3, qzrBitmap::ConvertMode::AlphaOnly);
  EXPECT_TRUE(o3.planes[1].isInline());
  EXPECT_EQ(o3.planes[1].inlineValue[0], 0x42);
  EXPECT_EQ(o3.planes[0].data[0], 0xFF) << "colour untouched";
  // An inline 8-bit colour into a 16-bit plane: its value converted (x 257, order kept).
  const auto f19 = fmt(19);
  qzrBitmapFeral w(&f19, 2, 2, true);
  const uint8_t rgb[20] = {0x10, 0x20, 0x30};
  i3.planes[0].setInline(rgb);
  i3.convert(w);
  ASSERT_TRUE(w.planes[0].isInline());
  uint16_t g;
  std::memcpy(&g, w.planes[0].inlineValue + 2, 2);
  EXPECT_EQ(g, 0x2020);
}

// The RGBA8 split and the BGR swap take SIMD rows when the processor has SSE2, and shuffle or 32-byte
// rows at the SSSE3 and AVX2 levels: without SSE2 and at each level forced, the bitmaps come out the same,
// at widths around the 16- and 32-pixel steps.
TEST(RasterConvertBitmap, ProcessorVariantsGiveTheSameBitmaps) {
  const auto f3 = fmt(3), f5 = fmt(5), src4 = rgba8();
  const uint32_t sse2 = VYX_CPUCAPS_MMX | VYX_CPUCAPS_SSE | VYX_CPUCAPS_SSE2;
  const struct {
    uint32_t caps;
    rasterVectorLevel_t level;
  } variants[] = {{VYX_CPUCAPS_NONE, rasterVectorLevel_t::Sse2},
                  {sse2, rasterVectorLevel_t::Sse2},
                  {sse2, rasterVectorLevel_t::Ssse3},
                  {sse2, rasterVectorLevel_t::Avx2}};
  for (int32_t w : {1, 15, 16, 17, 18, 31, 32, 33, 47, 63, 64, 65, 95, 300, 1111}) {
    std::vector<std::vector<uint8_t>> results;
    for (const auto& v : variants) {
      VyxCpuCapsForced forced(v.caps);
      cnvCpuCapsReset();
      rasterVectorLevelForce(v.level);
      std::mt19937 rng{uint32_t(w)};
      qzrBitmapFeral s(&src4, w, 3, true), d(&f3, w, 3, true), s5(&f5, w, 3, true), d3(&f3, w, 3, true);
      randomize(s, rng);
      randomize(d, rng);
      randomize(s5, rng);
      randomize(d3, rng);
      s.convert(d);
      s5.convert(d3);
      std::vector<uint8_t> out;
      for (const qzrBitmap* b : {static_cast<const qzrBitmap*>(&d), static_cast<const qzrBitmap*>(&d3)})
        for (uint32_t i = 0; i < b->planeCount(); ++i)
          out.insert(out.end(), b->planes[i].data, b->planes[i].data + b->planes[i].storageBytes());
      results.push_back(out);
    }
    for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[0], results[i]) << "width " << w << " variant " << i;
  }
  rasterVectorLevelRelease();
  cnvCpuCapsReset();
}

TEST(RasterConvertBitmap, PackedPixelsAndFloat) {
  // 5-5-5 0x7FFF gives white; 5-6-5 and 10-10-10 by bit replication.
  qzrPixelFormat_t p555 = fmt(2);
  p555.planes[0].flags = 0;
  p555.planes[0].bitsPerSample = 15;
  p555.planes[0].extraBits = 1;
  p555.planes[0].components = 3;
  qzrPixelFormat_t p565 = p555;
  p565.planes[0].bitsPerSample = 16;
  p565.planes[0].extraBits = 0;
  const auto f2 = fmt(2), f19 = fmt(19);
  qzrBitmapFeral s(&p555, 2, 1, true), d(&f2, 2, 1, true);
  const uint16_t px[2] = {0x7FFF, 0x7C00};
  std::memcpy(s.planes[0].data, px, 4);
  s.convert(d);
  const uint8_t want[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(std::memcmp(d.planes[0].data, want, 6), 0);
  qzrBitmapFeral s6(&p565, 1, 1, true), d6(&f2, 1, 1, true);
  const uint16_t green = 0x07E0;
  std::memcpy(s6.planes[0].data, &green, 2);
  s6.convert(d6);
  EXPECT_EQ(d6.planes[0].data[1], 0xFF);
  EXPECT_EQ(d6.planes[0].data[0], 0);
  qzrPixelFormat_t p10 = p555;
  p10.planes[0].bitsPerSample = 30;
  p10.planes[0].extraBits = 2;
  qzrBitmapFeral s10(&p10, 1, 1, true), d10(&f19, 1, 1, true);
  const uint32_t blue = 0x3FF | (0x200u << 20);
  std::memcpy(s10.planes[0].data, &blue, 4);
  s10.convert(d10);
  uint16_t r, b;
  std::memcpy(&r, d10.planes[0].data, 2);
  std::memcpy(&b, d10.planes[0].data + 4, 2);
  EXPECT_EQ(r, (0x200 << 6) | (0x200 >> 4));
  EXPECT_EQ(b, 0xFFFF);
  // Float RGB into 8-bit BGR by the clamped truncation, order reversed.
  qzrPixelFormat_t fl = fmt(2);
  fl.planes[0].flags = PF::flFloat;
  fl.planes[0].bitsPerSample = 96;
  fl.planes[0].components = 3;
  const auto f4 = fmt(4);
  qzrBitmapFeral sf(&fl, 1, 1, true), df(&f4, 1, 1, true);
  const float rgbf[3] = {1.5f, 0.5f, -0.2f};
  std::memcpy(sf.planes[0].data, rgbf, 12);
  sf.convert(df);
  EXPECT_EQ(df.planes[0].data[0], 0);
  EXPECT_EQ(df.planes[0].data[1], 127);
  EXPECT_EQ(df.planes[0].data[2], 255);
}

TEST(RasterConvertBitmap, PalettesPaddedAndIllegalDepth) {
  // A 4-bit indexed image whose palette has only 3 entries: indices past the end draw zeros.
  qzrPixelFormat_t pal4 = fmt(2);
  pal4.planes[0].flags = PF::flPaletted;
  pal4.planes[0].bitsPerSample = 4;
  pal4.planes[0].components = 1;
  std::vector<qzrColorValue_t> entries(3);
  for (int i = 0; i < 3; ++i) {
    entries[size_t(i)] = {};
    entries[size_t(i)].count = 3;
    entries[size_t(i)].flags = qzrColorValue_t::fl8;
    for (int c = 0; c < 3; ++c) entries[size_t(i)].channels.u8[c] = uint8_t(10 * i + c + 1);
  }
  qzrPalette palette(entries);
  const auto f2 = fmt(2);
  qzrBitmapFeral s(&pal4, 4, 1, true), d(&f2, 4, 1, true);
  s.planes[0].palette = &palette;
  s.planes[0].data[0] = 0x1F;  // indices 1, 15
  s.planes[0].data[1] = 0x2E;  // indices 2, 14
  s.convert(d);
  const uint8_t want[12] = {11, 12, 13, 0, 0, 0, 21, 22, 23, 0, 0, 0};
  EXPECT_EQ(std::memcmp(d.planes[0].data, want, 12), 0);
  // 3-bit indices: the warning, the destination left.
  cmnErrorLog log(nullptr, 10);
  cmnErrorLog::makeActive(&log);
  pal4.planes[0].bitsPerSample = 3;
  std::memset(d.planes[0].data, 0x77, 12);
  s.convert(d);
  EXPECT_EQ(d.planes[0].data[0], 0x77);
  ASSERT_EQ(log.count(), 1u);
  EXPECT_STREQ(log.event(0).text, "Illegal bitdepth for palette index: 3");
  cmnErrorLog::makeActive(nullptr);
}

}  // namespace
