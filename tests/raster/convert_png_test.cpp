// Conversion of decoded document images into the drawable formats, against numpy: RGBA8, LA8, palette and
// 1-bit PNG files written and decoded by Pillow, and an RGBA16 image made by numpy
// (tests/raster/convert_png_fixtures.py), each converted with qzrBitmap::convert and compared, plane by
// plane and row by row, with numpy's slices of the decoded samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "raster/bitmap.h"
#include "raster/memory/bitmap_storage.h"
#include "raster/palette.h"
#include "tests/support/temp_dir.h"

namespace {

using PF = qzrPlaneFormat_t;
constexpr int32_t W = 37, H = 5;  // as the script writes them

qzrPixelFormat_t fmt(uint32_t id) {
  qzrPixelFormat_t f;
  qzrPixelFormat_t::init(id, {1, 1}, f);
  return f;
}

// The decoded layouts: interleaved samples with alpha last, 8-bit indices, 1-bit with 1 as white.
qzrPixelFormat_t interleaved(uint32_t base, uint16_t bits, uint8_t components) {
  qzrPixelFormat_t f = fmt(base);
  f.planes[0].flags = PF::flAlpha;
  f.planes[0].bitsPerSample = bits;
  f.planes[0].components = components;
  f.flags = qzrPixelFormat_t::flHasAlpha;
  return f;
}
qzrPixelFormat_t paletted() {
  qzrPixelFormat_t f = fmt(2);
  f.planes[0].flags = PF::flPaletted;
  f.planes[0].bitsPerSample = 8;
  f.planes[0].components = 1;
  return f;
}
qzrPixelFormat_t whiteOnes() {
  qzrPixelFormat_t f = fmt(1);
  f.planes[0].flags = PF::flBlankOnes;
  return f;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f.good()) << path;
  return {std::istreambuf_iterator<char>(f), {}};
}

size_t rowBytes(int32_t width, uint32_t depth) { return (size_t(width) * depth + 7) / 8; }

// The plane's rows without their padding.
std::vector<uint8_t> rowsOf(const qzrBitmap::Plane_t& p, uint32_t depth) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < p.height; ++y) {
    const uint8_t* r = p.data + size_t(y) * size_t(p.stride);
    out.insert(out.end(), r, r + rowBytes(p.width, depth));
  }
  return out;
}

struct Case {
  const char* name;
  qzrPixelFormat_t (*source)();
  uint32_t target;
};

TEST(RasterConvertPng, PillowDecodedImagesEqualNumpySlices) {
  tsupport::TempDir dir("tovrel_convert_png_");
  const std::string cmd = std::string("/usr/bin/python3 ") + TOVREL_SOURCE_DIR +
                          "/tests/raster/convert_png_fixtures.py " + dir.path();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  const Case cases[] = {
      {"rgba8", [] { return interleaved(2, 32, 4); }, 3},   {"rgba8", [] { return interleaved(2, 32, 4); }, 5},
      {"rgba8", [] { return interleaved(2, 32, 4); }, 20},  {"la8", [] { return interleaved(16, 16, 2); }, 17},
      {"rgba16", [] { return interleaved(19, 64, 4); }, 20}, {"rgba16", [] { return interleaved(19, 64, 4); }, 3},
      {"pal8", paletted, 2},                                {"bits1", whiteOnes, 2},
      {"bits1", whiteOnes, 16},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.name) + " into format " + std::to_string(c.target);
    const qzrPixelFormat_t sf = c.source(), df = fmt(c.target);
    qzrBitmapFeral src(&sf, W, H, true), dst(&df, W, H, true);
    const std::vector<uint8_t> samples = readFile(dir.file(std::string(c.name) + ".src"));
    const uint32_t sdepth = sf.planes[0].depth();
    ASSERT_EQ(samples.size(), rowBytes(W, sdepth) * H) << what;
    for (int32_t y = 0; y < H; ++y)
      std::memcpy(src.planes[0].data + size_t(y) * size_t(src.planes[0].stride),
                  samples.data() + size_t(y) * rowBytes(W, sdepth), rowBytes(W, sdepth));
    // Palette images: only the entries Pillow read back, so indices past them must draw zeros.
    std::vector<qzrColorValue_t> entries;
    if (sf.planes[0].flags & PF::flPaletted) {
      const std::vector<uint8_t> pal = readFile(dir.file(std::string(c.name) + ".pal"));
      for (size_t i = 0; i + 3 <= pal.size(); i += 3) {
        qzrColorValue_t v{};
        v.count = 3;
        v.flags = qzrColorValue_t::fl8;
        for (int k = 0; k < 3; ++k) v.channels.u8[k] = pal[i + size_t(k)];
        entries.push_back(v);
      }
    }
    qzrPalette palette(entries);
    if (!entries.empty()) src.planes[0].palette = &palette;
    for (uint32_t i = 0; i < dst.planeCount(); ++i)
      std::memset(dst.planes[i].data, 0x5A, size_t(dst.planes[i].storageBytes()));

    src.convert(dst);
    const std::string prefix = dir.file(std::string(c.name) + "." + std::to_string(c.target));
    EXPECT_EQ(rowsOf(dst.planes[0], df.planes[0].depth()), readFile(prefix + ".colour")) << what << ": colour";
    if (dst.planeCount() > 1) {
      EXPECT_EQ(rowsOf(dst.planes[1], df.planes[1].depth()), readFile(prefix + ".alpha")) << what << ": alpha";
    }
  }
}

}  // namespace
