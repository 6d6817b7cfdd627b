#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "raster/kernels/vector_level.h"
#include "raster/rotate/rotate_kernels.h"
#include "raster_kit.h"

namespace {

using rasterKit::getPixel;
using rasterKit::GuardedPlane;

// The transform a call asks for: a turn (after the first flag's half turn), then a top-to-bottom flip when
// exactly one flag is set.
struct Transform {
  uint32_t angle;
  bool first, second;
  uint32_t turn() const { return uint32_t((uint64_t(angle) + (first ? 180 : 0)) % 360); }
  bool flip() const { return first != second; }
  bool quarter() const { return turn() == 90 || turn() == 270; }
  std::string name() const {
    return std::to_string(angle) + (first ? " first" : "") + (second ? " second" : "");
  }
  // Source pixel of destination pixel (x, y), w x h the source size.
  void source(int32_t x, int32_t y, int32_t w, int32_t h, int32_t& sx, int32_t& sy) const {
    const int32_t dh = quarter() ? w : h;
    if (flip()) y = dh - 1 - y;
    switch (turn()) {
      case 90: sx = y, sy = h - 1 - x; break;
      case 180: sx = w - 1 - x, sy = h - 1 - y; break;
      case 270: sx = w - 1 - y, sy = x; break;
      default: sx = x, sy = y; break;
    }
  }
};

std::vector<Transform> transforms() {
  std::vector<Transform> t;
  for (uint32_t a : {0u, 90u, 180u, 270u})
    for (int f = 0; f < 4; ++f) t.push_back({a, bool(f & 1), bool(f & 2)});
  return t;
}

// Bytes a kernel writes in a destination row: whole units at 90, 180 and 270 degrees, the row's bytes at 0.
int32_t writtenBytes(int32_t depth, uint32_t turn, int32_t dw) {
  if (depth >= 8) return dw * depth / 8;
  if (turn == 0) return (dw * depth + 7) / 8;
  if (turn == 180) return depth == 1 ? (dw + 7) / 8 : 4 * ((dw * depth + 31) / 32);
  return ((dw + 7) / 8) * depth;
}

qzrSurface_t surfaceOf(GuardedPlane& p, int32_t w, int32_t h) {
  return {p.data(), p.stride(), 0, 0, w, h, p.depth(), nullptr};
}

// Turns a random w x h plane and checks every destination pixel, the bits after each row's last pixel,
// the bytes after the written units and the guards.
void checkOne(int32_t depth, int32_t w, int32_t h, const Transform& t, std::mt19937& rng) {
  GuardedPlane src(std::max(w, 1), std::max(h, 1), depth);
  src.randomize(rng);
  const int32_t dw = t.quarter() ? h : w, dh = t.quarter() ? w : h;
  GuardedPlane dst(std::max(dw, 1), std::max(dh, 1), depth);
  dst.randomize(rng);
  const std::vector<uint8_t> before = dst.rows();
  rotBitmap(surfaceOf(dst, dw, dh), surfaceOf(src, w, h), t.angle, t.first ? 7 : 0, t.second ? -1 : 0);
  const std::string what = "depth " + std::to_string(depth) + " " + std::to_string(w) + "x" + std::to_string(h) +
                           " " + t.name();
  ASSERT_EQ(dst.guardDamage(), "") << what;
  ASSERT_EQ(src.guardDamage(), "") << what;
  if (w == 0 || h == 0) {
    ASSERT_EQ(dst.rows(), before) << what;
    return;
  }
  const int32_t bytes = writtenBytes(depth, t.turn(), dw);
  for (int32_t y = 0; y < dh; ++y) {
    for (int32_t x = 0; x < dw; ++x) {
      int32_t sx, sy;
      t.source(x, y, w, h, sx, sy);
      ASSERT_EQ(dst.get(x, y), src.get(sx, sy)) << what << " at " << x << "," << y;
    }
    const uint8_t* row = dst.row(y);
    if (depth < 8) {
      // Bits after the last pixel within the written bytes: 0, or copied from the source at 0 degrees.
      for (int32_t bit = dw * depth; bit < bytes * 8; ++bit) {
        const uint32_t got = (row[bit >> 3] >> (7 - (bit & 7))) & 1;
        uint32_t want = 0;
        if (t.turn() == 0) {
          const int32_t sy = t.flip() ? h - 1 - y : y;
          want = (src.row(sy)[bit >> 3] >> (7 - (bit & 7))) & 1;
        }
        ASSERT_EQ(got, want) << what << " row " << y << " bit " << bit;
      }
    }
    for (int32_t i = bytes; i < dst.rowBytes(); ++i)
      ASSERT_EQ(row[i], before[size_t(y) * size_t(dst.rowBytes()) + size_t(i)]) << what << " byte after the units";
  }
}

TEST(Rotate, EveryDepthTransformAndSmallSize) {
  std::mt19937 rng(3);
  const int32_t some[] = {1, 8, 70};
  for (int32_t depth : rotDepths)
    for (const Transform& t : transforms())
      for (int32_t w = 0; w <= 70; ++w)
        for (int32_t h : some) {
          checkOne(depth, w, h, t, rng);
          checkOne(depth, h, w, t, rng);
        }
}

TEST(Rotate, EveryPairOfSizesUpTo70) {
  std::mt19937 rng(4);
  for (int32_t depth : rotDepths)
    for (int32_t w = 0; w <= 70; ++w)
      for (int32_t h = 0; h <= 70; ++h) checkOne(depth, w, h, transforms()[size_t(w * 71 + h) % 16], rng);
}

// Planes larger than the kernels' cache blocks (256 x 256 pixels at 8 bits, 64 destination columns by 128
// rows at the other byte depths) and their 16-pixel squares, with ragged edges in both directions.
TEST(Rotate, PlanesAcrossSeveralBlocks) {
  std::mt19937 rng(6);
  for (int32_t depth : {8, 16, 24, 32, 48})
    for (const Transform& t : transforms())
      for (auto [w, h] : {std::pair{529, 301}, std::pair{301, 529}, std::pair{256, 272}})
        if (t.quarter() || depth == 8) checkOne(depth, w, h, t, rng);
}

TEST(Rotate, FourQuarterTurnsGiveTheIdentity) {
  std::mt19937 rng(5);
  for (int32_t depth : rotDepths)
    for (auto [w, h] : {std::pair{37, 13}, std::pair{64, 64}, std::pair{1, 70}, std::pair{70, 9}}) {
      GuardedPlane a(w, h, depth), b(h, w, depth), c(w, h, depth), d(h, w, depth), e(w, h, depth);
      a.randomize(rng);
      rotBitmap(surfaceOf(b, h, w), surfaceOf(a, w, h), 90, 0, 0);
      rotBitmap(surfaceOf(c, w, h), surfaceOf(b, h, w), 90, 0, 0);
      rotBitmap(surfaceOf(d, h, w), surfaceOf(c, w, h), 90, 0, 0);
      rotBitmap(surfaceOf(e, w, h), surfaceOf(d, h, w), 90, 0, 0);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) ASSERT_EQ(e.get(x, y), a.get(x, y)) << depth << " " << x << "," << y;
    }
}

// Source bits after a row's last pixel reach the destination only at 0 degrees.
TEST(Rotate, SourceBitsAfterTheLastPixelChangeNothingButAtZero) {
  std::mt19937 rng(6);
  for (int32_t depth : {1, 2, 4})
    for (const Transform& t : transforms()) {
      const int32_t w = 19, h = 11;
      GuardedPlane src(w, h, depth), d1(t.quarter() ? h : w, t.quarter() ? w : h, depth), d2 = d1;
      src.randomize(rng);
      GuardedPlane src2 = src;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t bit = w * depth; bit < src.rowBytes() * 8; ++bit) src2.row(y)[bit >> 3] ^= uint8_t(0x80 >> (bit & 7));
      rotBitmap(surfaceOf(d1, d1.width(), d1.height()), surfaceOf(src, w, h), t.angle, t.first, t.second);
      rotBitmap(surfaceOf(d2, d2.width(), d2.height()), surfaceOf(src2, w, h), t.angle, t.first, t.second);
      if (t.turn() == 0) EXPECT_NE(d1.rows(), d2.rows()) << t.name();
      else EXPECT_EQ(d1.rows(), d2.rows()) << depth << " " << t.name();
    }
}

// Windows that start off a 4-byte boundary, with the last row ending at the plane's last byte: nothing is
// read past the window (the allocation ends there, so the address sanitizer would report it).
TEST(Rotate, WindowsOffWordBoundariesReadNothingPastThePlane) {
  std::mt19937 rng(7);
  for (int32_t depth : rotDepths)
    for (int32_t offset : {1, 2, 3})
      for (const Transform& t : transforms()) {
        const int32_t w = 21, h = 17, stride = 4 * ((offset * 8 + w * depth + 31) / 32) + 4;
        const int32_t rowBytes = (w * depth + 7) / 8;
        std::vector<uint8_t> plane(size_t(stride) * (h - 1) + size_t(offset + rowBytes));
        for (auto& b : plane) b = uint8_t(rng());
        qzrSurface_t src{plane.data() + offset, stride, 0, 0, w, h, depth, nullptr};
        GuardedPlane dst(t.quarter() ? h : w, t.quarter() ? w : h, depth);
        rotBitmap(surfaceOf(dst, dst.width(), dst.height()), src, t.angle, t.first, t.second);
        for (int32_t y = 0; y < dst.height(); ++y)
          for (int32_t x = 0; x < dst.width(); ++x) {
            int32_t sx, sy;
            t.source(x, y, w, h, sx, sy);
            ASSERT_EQ(dst.get(x, y), getPixel(src.data, stride, depth, sx, sy)) << depth << " " << t.name();
          }
      }
}

// The worked cases: bytes of one destination row.
TEST(Rotate, WorkedCases) {
  struct Case {
    const char* name;
    int32_t depth, w, h;
    std::vector<uint8_t> src;  // row 0 (and further rows, 4 bytes apart)
    uint32_t angle;
    int32_t first, second;
    std::vector<uint8_t> row0;  // the destination's row 0, 8 bytes (pre-filled with 0xEE)
  };
  const Case cases[] = {
      {"4-bit pixel 9 at 90", 4, 1, 1, {0x9F, 0xFF, 0xFF, 0xFF}, 90, 0, 0, {0x90, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"2-bit pixel 3 at 90", 2, 1, 1, {0xFF, 0xFF, 0xFF, 0xFF}, 90, 0, 0, {0xC0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"4-bit 5 6 7 at 180", 4, 3, 1, {0x56, 0x7F, 0xAB, 0xCD}, 180, 0, 0, {0x76, 0x50, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"4-bit 5 6 7 at 0", 4, 3, 1, {0x56, 0x7F, 0xAB, 0xCD}, 0, 0, 0, {0x56, 0x7F, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"1-bit B7 at 180", 1, 5, 1, {0xB7, 0, 0, 0}, 180, 0, 0, {0x68, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"1-bit B7 at 0", 1, 5, 1, {0xB7, 0, 0, 0}, 0, 0, 0, {0xB7, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"450 acts as 90", 8, 2, 2, {1, 2, 0, 0, 3, 4, 0, 0}, 450, 0, 0, {3, 1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"540 acts as 180", 8, 2, 1, {1, 2, 0, 0}, 540, 0, 0, {2, 1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"45 writes nothing", 8, 2, 1, {1, 2, 0, 0}, 45, 0, 0, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"depth 3 writes nothing", 3, 2, 1, {1, 2, 0, 0}, 0, 0, 0, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"0 first flag mirrors left to right", 8, 3, 1, {1, 2, 3, 0}, 0, 1, 0, {3, 2, 1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"0 both flags: 180", 8, 3, 2, {1, 2, 3, 0, 4, 5, 6, 0}, 0, 1, 1, {6, 5, 4, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"0 second flag mirrors top to bottom", 8, 3, 2, {1, 2, 3, 0, 4, 5, 6, 0}, 0, 0, 1, {4, 5, 6, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"270 both flags: 90", 8, 2, 2, {1, 2, 0, 0, 3, 4, 0, 0}, 270, 1, 1, {3, 1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> src = c.src;
    std::vector<uint8_t> dst(64, 0xEE);
    const qzrSurface_t s{src.data(), 4, 0, 0, c.w, c.h, c.depth, nullptr};
    const qzrSurface_t d{dst.data(), 8, 0, 0, 0, 0, c.depth, nullptr};
    rotBitmap(d, s, c.angle, c.first, c.second);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 8), c.row0) << c.name;
  }
}

// Each vector level the processor has, forced in turn: the 16 x 16 byte squares (SSE2, 32-byte registers)
// and the 24-bit squares (byte shuffles, 32-byte registers) against the orientation formulas, on windows
// that are sub-rectangles of larger planes with odd sizes and offsets, larger than the cache blocks too.
// Both planes are allocated to the byte where the window's last row ends, so the address sanitizer reports
// any read or write past them; destination bytes outside the window keep their values.
TEST(Rotate, EveryVectorLevelMatchesTheFormulas) {
  struct ReleaseLevel {
    ~ReleaseLevel() { rasterVectorLevelRelease(); }
  } release;
  std::mt19937 rng(10);
  const rasterVectorLevel_t own = rasterVectorLevelOfProcessor();
  for (rasterVectorLevel_t level : {rasterVectorLevel_t::Sse2, rasterVectorLevel_t::Ssse3, rasterVectorLevel_t::Avx2}) {
    if (level > own) {
      std::printf("this processor has no vector level %d: not compared\n", int(level));
      continue;
    }
    rasterVectorLevelForce(level);
    for (int32_t depth : {8, 24, 16, 32}) {
      const int32_t n = depth / 8;
      for (int trial = 0; trial < 48; ++trial) {
        // Mostly small windows with ragged edges around the squares; some across several cache blocks.
        const int32_t limit = trial % 8 == 0 ? 600 : 90;
        const int32_t w = 1 + int32_t(rng() % uint32_t(limit)), h = 1 + int32_t(rng() % uint32_t(limit));
        const bool atEnd = trial % 3 == 0;  // the window's last row ends where the plane ends
        const int32_t sxo = atEnd ? int32_t(rng() % 5) : int32_t(rng() % 9), syo = int32_t(rng() % 4);
        const int32_t pw = sxo + w + (atEnd ? 0 : int32_t(rng() % 7)), ph = syo + h + (atEnd ? 0 : int32_t(rng() % 3));
        const int32_t sstride = 4 * ((pw * n + 3) / 4) + 4 * int32_t(rng() % 3);
        std::vector<uint8_t> splane(size_t(sstride) * size_t(ph - 1) + size_t(pw * n));
        for (auto& b : splane) b = uint8_t(rng());
        const Transform t = transforms()[rng() % 16];
        const int32_t dw = t.quarter() ? h : w, dh = t.quarter() ? w : h;
        const int32_t dxo = int32_t(rng() % 6), dyo = int32_t(rng() % 3);
        const int32_t dpw = dxo + dw + int32_t(rng() % 5), dph = dyo + dh + int32_t(rng() % 3);
        const int32_t dstride = 4 * ((dpw * n + 3) / 4);
        std::vector<uint8_t> dplane(size_t(dstride) * size_t(dph - 1) + size_t(dpw * n));
        for (auto& b : dplane) b = uint8_t(rng());
        const std::vector<uint8_t> before = dplane;
        const qzrSurface_t src{splane.data() + std::ptrdiff_t(syo) * sstride + sxo * n, sstride, 0, 0, w, h, depth,
                               nullptr};
        const qzrSurface_t dst{dplane.data() + std::ptrdiff_t(dyo) * dstride + dxo * n, dstride, 0, 0, dw, dh, depth,
                               nullptr};
        rotBitmap(dst, src, t.angle, t.first, t.second);
        const std::string what = "level " + std::to_string(int(level)) + " depth " + std::to_string(depth) + " " +
                                 std::to_string(w) + "x" + std::to_string(h) + " " + t.name();
        for (int32_t y = 0; y < dph; ++y)
          for (int32_t x = 0; x < dpw; ++x) {
            const bool inside = x >= dxo && x < dxo + dw && y >= dyo && y < dyo + dh;
            const uint64_t got = getPixel(dplane.data(), dstride, depth, x, y);
            uint64_t want = getPixel(before.data(), dstride, depth, x, y);
            if (inside) {
              int32_t sx, sy;
              t.source(x - dxo, y - dyo, w, h, sx, sy);
              want = getPixel(src.data, sstride, depth, sx, sy);
            }
            ASSERT_EQ(got, want) << what << " at " << x << "," << y << (inside ? "" : " (outside the window)");
          }
        for (int32_t y = 0; y < dph - 1; ++y)  // the bytes between rows
          for (int32_t i = dpw * n; i < dstride; ++i)
            ASSERT_EQ(dplane[size_t(y) * size_t(dstride) + size_t(i)], before[size_t(y) * size_t(dstride) + size_t(i)])
                << what << " row gap";
      }
    }
  }
}

// ---- netpbm's pamflip as the independent oracle --------------------------------------------------------

// Writes a plane as PBM (1 bit), PGM with maxval 3 or 15 (2 and 4 bits, unpacked) or PAM with one byte a
// sample and a pixel's bytes as its tuple (8 to 48 bits), so that pamflip moves whole pixels.
std::string netpbm(const uint8_t* data, int32_t stride, int32_t depth, int32_t w, int32_t h) {
  std::string out;
  if (depth == 1) {
    out = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    for (int32_t y = 0; y < h; ++y)
      for (int32_t i = 0; i < (w + 7) / 8; ++i) {
        uint8_t b = data[std::ptrdiff_t(y) * stride + i];
        if (i == (w - 1) / 8 && w % 8) b &= uint8_t(0xFF00 >> (w % 8));  // padding bits are 0 in PBM
        out += char(b);
      }
  } else if (depth < 8) {
    out = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + std::to_string((1 << depth) - 1) + "\n";
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) out += char(getPixel(data, stride, depth, x, y));
  } else {
    out = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " + std::to_string(depth / 8) +
          "\nMAXVAL 255\nENDHDR\n";
    for (int32_t y = 0; y < h; ++y) out.append(reinterpret_cast<const char*>(data) + std::ptrdiff_t(y) * stride, size_t(w * depth / 8));
  }
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string pamflip(const std::string& image, const Transform& t) {
  static int serial = 0;
  // The process id keeps test processes that CTest runs at the same time apart.
  const std::string base = std::string(TOVREL_BINARY_DIR) + "/rotate_pamflip_" + std::to_string(getpid()) + "_" +
                           std::to_string(serial++);
  { std::ofstream(base + ".in", std::ios::binary) << image; }
  std::string xform;
  switch (t.turn()) {
    case 90: xform = "transpose,leftright"; break;
    case 180: xform = "leftright,topbottom"; break;
    case 270: xform = "transpose,topbottom"; break;
    default: break;
  }
  if (t.flip()) xform += xform.empty() ? "topbottom" : ",topbottom";
  const std::string cmd = "pamflip " + (xform.empty() ? std::string("-null") : "-xform=" + xform) + " " + base + ".in > " +
                          base + ".out 2>/dev/null";
  const int rc = std::system(cmd.c_str());
  std::string out = rc == 0 ? readFile(base + ".out") : "pamflip failed: " + cmd;
  std::remove((base + ".in").c_str());
  std::remove((base + ".out").c_str());
  return out;
}

TEST(Rotate, EqualsPamflip) {
  std::mt19937 rng(8);
  const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {3, 100}, {4, 100}, {13, 7}, {16, 16}, {70, 70}, {7, 100},
                                              {100, 37}, {33, 65}};
  for (int32_t depth : rotDepths)
    for (auto [w, h] : sizes)
      for (const Transform& t : transforms()) {
        if (t.angle == 0 && !t.first && !t.second && w > 1) continue;
        GuardedPlane src(w, h, depth);
        src.randomize(rng);
        const int32_t dw = t.quarter() ? h : w, dh = t.quarter() ? w : h;
        GuardedPlane dst(dw, dh, depth);
        rotBitmap(surfaceOf(dst, dw, dh), surfaceOf(src, w, h), t.angle, t.first, t.second);
        ASSERT_EQ(netpbm(dst.data(), dst.stride(), depth, dw, dh), pamflip(netpbm(src.data(), src.stride(), depth, w, h), t))
            << "depth " << depth << " " << w << "x" << h << " " << t.name();
      }
}

// A 600 dpi A4 plane at 1, 8 and 24 bits, every turn.
TEST(Rotate, A4PlanesEqualPamflip) {
  std::mt19937 rng(9);
  for (int32_t depth : {1, 8, 24})
    for (uint32_t angle : {90u, 180u, 270u}) {
      const int32_t w = 4961, h = depth == 1 ? 7016 : 701;  // deep planes: a tenth of the page's height
      GuardedPlane src(w, h, depth, 4);
      src.randomize(rng);
      const Transform t{angle, false, false};
      const int32_t dw = t.quarter() ? h : w, dh = t.quarter() ? w : h;
      GuardedPlane dst(dw, dh, depth, 4);
      rotBitmap(surfaceOf(dst, dw, dh), surfaceOf(src, w, h), angle, 0, 0);
      ASSERT_EQ(netpbm(dst.data(), dst.stride(), depth, dw, dh), pamflip(netpbm(src.data(), src.stride(), depth, w, h), t))
          << depth << " " << angle;
    }
}

}  // namespace
