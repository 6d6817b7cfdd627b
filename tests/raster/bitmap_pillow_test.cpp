// qzrBitmap::composite against peers nobody here wrote: a solid colour at opacity 0.5 (with and without an
// opacity mask) and straight and premultiplied RGBA images at 0.75, through a disc coverage that Pillow
// draws (ImageDraw.ellipse), into formats 5 (8-bit) and 7 (scRGB), with the coverage all set, aligned and
// 5 pixels off the destination's word grid. paint_oracle.py checks the 8-bit results against Pillow's
// alpha_composite and the scRGB ones against numpy's float64 source-over.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "raster/bitmap.h"
#include "raster/memory/bitmap_storage.h"
#include "tests/support/peers.h"
#include "tests/support/temp_dir.h"

namespace {

using Plane = qzrBitmap::Plane_t;
constexpr int32_t W = 93, H = 29;
constexpr uint8_t kSolid[3] = {200, 90, 30};

// A file that cannot be opened gives an empty vector, not an error, so a missing cov.raw or
// tex.raw shows up at the size checks in the test.
std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
void writeAll(const std::string& path, const void* data, size_t n) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), std::streamsize(n));
}
// Puts 0 at 4096 and 255 at 12288 (0x3000) and rounds in between: 200 gives 6425.1, so 10521.
uint16_t scRgb(uint32_t c8) { return uint16_t(4096 + std::lround(c8 / 255.0 * 8192)); }

// The pixel size also picks the component size: 6 or 2 bytes mean 16-bit components stored low
// byte first, 3 or 1 mean single bytes. With bytes 6, x 1 and c 2 the offset in the row is 6 + 4 =
// 10. x and y count from the plane's own corner, not in the bitmap's area coordinates.
void put(Plane& p, int32_t x, int32_t y, int32_t bytes, int32_t c, uint32_t v) {
  uint8_t* at = p.data + std::ptrdiff_t(y) * p.stride + std::ptrdiff_t(x) * bytes + c * (bytes == 6 || bytes == 2 ? 2 : 1);
  at[0] = uint8_t(v);
  if (bytes == 6 || bytes == 2) at[1] = uint8_t(v >> 8);
}
uint32_t get(const Plane& p, int32_t x, int32_t y, int32_t bytes, int32_t c) {
  const uint8_t* at = p.data + std::ptrdiff_t(y) * p.stride + std::ptrdiff_t(x) * bytes + c * (bytes == 6 || bytes == 2 ? 2 : 1);
  return bytes == 6 || bytes == 2 ? uint32_t(at[0] | at[1] << 8) : at[0];
}

TEST(BitmapCompositePeers, PillowDiscIntoFormats5And7) {
  cmnErrorLog log(nullptr, 16);
  cmnErrorLog::makeActive(&log);
  tsupport::TempDir dir;
  const int32_t size[2] = {W, H};
  writeAll(dir.file("size.raw"), size, sizeof size);
  const std::string oracle = tsupport::sourceDir() + "/tests/raster/paint_oracle.py";
  ASSERT_EQ(std::system((tsupport::python() + " " + oracle + " make " + dir.path() + " " + std::to_string(W) + " " +
                         std::to_string(H)).c_str()),
            0);
  const auto cov = readAll(dir.file("cov.raw")), mask = readAll(dir.file("mask.raw"));
  const auto tex = readAll(dir.file("tex.raw")), dst = readAll(dir.file("dst.raw"));
  ASSERT_EQ(cov.size(), size_t(W * H));
  ASSERT_EQ(tex.size(), size_t(W * H * 4));

  qzrPixelFormat_t f1;
  qzrPixelFormat_t::init(1, {1, 1}, f1);
  for (uint32_t id : {5u, 7u}) {
    qzrPixelFormat_t f, fm;
    qzrPixelFormat_t::init(id, {1, 1}, f);
    qzrPixelFormat_t::init(id == 5 ? 14 : 15, {1, 1}, fm);
    const bool deep = id == 7;
    const int32_t cb = deep ? 6 : 3, ab = deep ? 2 : 1;
    const uint32_t full = deep ? 65535 : 255;
    for (const char* place : {"allset", "aligned", "offset5"}) {
      for (const char* source : {"solid", "solidmask", "straight", "premult"}) {
        SCOPED_TRACE(std::string(place) + " " + source + " format " + std::to_string(id));
        // The destination starts 32 (or 37) pixels left of the other bitmaps, so the coverage at (0, 0) lies
        // on its word grid (or 5 pixels off it).
        const int32_t ox = std::strcmp(place, "offset5") == 0 ? -37 : -32;
        // With its left edge at ox, the destination holds pixel x in column x - ox. Pixel 0 is in
        // column 32 or 37, and 37 leaves 5 over a 32-pixel word.
        qzrBitmapFeral B(&f, qzrRect_t{ox, 0, W, H}, true);
        qzrBitmapFeral T(&f, qzrRect_t{0, 0, W, H}, true);
        qzrBitmapFeral K(&f1, qzrRect_t{0, 0, W, H}, true);
        qzrBitmapFeral M(&fm, qzrRect_t{0, 0, W, H}, true);
        for (uint32_t i = 0; i < 2; ++i) std::memset(B.planes[i].data, 0, size_t(B.planes[i].storageBytes()));
        // Coverage bits are ORed in below, so the plane has to start at zero.
        std::memset(K.planes[0].data, 0, size_t(K.planes[0].storageBytes()));
        for (int32_t y = 0; y < H; ++y)
          for (int32_t x = 0; x < W; ++x) {
            const size_t k = size_t(y) * W + size_t(x);
            for (int c = 0; c < 3; ++c) {
              const uint32_t d8 = dst[k * 3 + c];
              put(B.planes[0], x - ox, y, cb, c, deep ? scRgb(d8) : d8);
              const uint32_t s8 = tex[k * 4 + c], a8 = tex[k * 4 + 3];
              uint32_t s;
              // Premultiplied colours are scaled by alpha before the scRGB offset is added: 200 at
              // alpha 128 gives 4096 + 3225 = 7321. Multiplying the finished scRGB value would
              // scale the 4096 as well.
              if (std::strcmp(source, "premult") == 0)
                s = deep ? uint32_t(4096 + std::lround(s8 / 255.0 * a8 / 255.0 * 8192)) : s8 * a8 / 255;  // exact at 8 bits
              else
                s = deep ? scRgb(s8) : s8;
              put(T.planes[0], x, y, cb, c, s);
            }
            put(B.planes[1], x - ox, y, ab, 0, full);
            // 257 copies the byte into both halves of 16 bits, so 255 becomes exactly 65535 and
            // 128 becomes 32896.
            put(T.planes[1], x, y, ab, 0, deep ? tex[k * 4 + 3] * 257u : tex[k * 4 + 3]);
            put(M.planes[0], x, y, ab, 0, deep ? mask[k] * 257u : mask[k]);
            // The leftmost pixel is in the top bit: x 10 sets 0x20 in byte 1. A non-zero coverage
            // byte counts as set.
            if (cov[k]) K.planes[0].data[std::ptrdiff_t(y) * K.planes[0].stride + x / 8] |= uint8_t(0x80 >> (x % 8));
          }
        for (int32_t y = 0; y < H; ++y)  // the destination's columns left of the other bitmaps: opaque too
          for (int32_t x = 0; x < -ox; ++x) put(B.planes[1], x, y, ab, 0, full);
        const bool solid = std::strncmp(source, "solid", 5) == 0;
        if (solid) {
          // One pixel's worth of components stands for the whole colour plane. At 16 bits, 200
          // becomes 10521 (0x2919) and is stored as 0x19, 0x29. The alpha plane turns all set, so
          // the image pixels written above no longer matter.
          uint8_t v[Plane::inlineBytes] = {};
          for (int c = 0; c < 3; ++c) {
            const uint32_t s = deep ? scRgb(kSolid[c]) : kSolid[c];
            v[c * (deep ? 2 : 1)] = uint8_t(s);
            if (deep) v[c * 2 + 1] = uint8_t(s >> 8);
          }
          T.planes[0].setInline(v);
          T.planes[1].setAllSet();
        }
        // A solid colour with full alpha is the same premultiplied or straight, so it can carry
        // the flag. For the straight image the flag stays off, as its colours were not scaled.
        if (solid || std::strcmp(source, "premult") == 0) T.planes[0].flags |= Plane::flPremultiplied;
        if (std::strcmp(place, "allset") == 0) K.planes[0].setAllSet();
        B.composite(K, T, {0, 0, W, H}, solid ? 0.5f : 0.75f, std::strcmp(source, "solidmask") == 0 ? &M : nullptr);
        // Saved as four interleaved components a pixel, colour then alpha, low byte first at 16
        // bits: 10,788 or 21,576 bytes. The columns left of x 0 are not saved.
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < H; ++y)
          for (int32_t x = 0; x < W; ++x)
            for (int c = 0; c < 4; ++c) {
              const uint32_t v = c < 3 ? get(B.planes[0], x - ox, y, cb, c) : get(B.planes[1], x - ox, y, ab, 0);
              out.push_back(uint8_t(v));
              if (deep) out.push_back(uint8_t(v >> 8));
            }
        writeAll(dir.file(std::string("out_") + std::to_string(id) + "_" + place + "_" + source + ".raw"), out.data(),
                 out.size());
      }
    }
  }
  cmnErrorLog::makeActive(nullptr);
  // The check gets just the directory, so the format, place and source of a result travel in its
  // file name.
  const std::string cmd = tsupport::python() + " " + oracle + " check " + dir.path();
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace
