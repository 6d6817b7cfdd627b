// Plane operations: the raster-operation matrix over uniform and stored planes against a reference
// that materialises both planes and combines pixel by pixel, the span-list writer under each operation,
// and the value table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "raster/bitmap.h"
#include "raster/memory/bitmap_storage.h"
#include "raster_kit.h"

namespace {

using Plane = qzrBitmap::Plane_t;

uint32_t combine(uint32_t rop, uint32_t s, uint32_t d) {
  switch (rop) {
    case 0xCC: return s;
    case 0x33: return !s;
    case 0x88: return s & d;
    case 0xEE: return s | d;
    case 0x22: return d & !s;
    default: return d;
  }
}

int gBlits = 0;
// Same-size 1-bit blit standing in for the raster-operation kernels.
void refBlit(const qzrSurface_t& dst, const qzrSurface_t& src, const void*, const qzrRect_t& r, const qzrRect_t*, int32_t,
             uint32_t rop) {
  ++gBlits;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      const uint32_t s = uint32_t(rasterKit::getPixel(src.data, src.stride, 1, src.x + x - r.left, src.y + y - r.top));
      const uint32_t d = uint32_t(rasterKit::getPixel(dst.data, dst.stride, 1, x, y));
      rasterKit::putPixel(dst.data, dst.stride, 1, x, y, combine(rop, s, d));
    }
}

// Counts calls of the real blit.
qzrStretchBltFn gRealBlit = nullptr;
void countedBlit(const qzrSurface_t& dst, const qzrSurface_t& src, const void* u, const qzrRect_t& r, const qzrRect_t* c,
                 int32_t n, uint32_t rop) {
  ++gBlits;
  gRealBlit(dst, src, u, r, c, n, rop);
}

struct BlitGuard {
  qzrStretchBltFn old;
  explicit BlitGuard(bool real) : old(qzrSetStretchBlt(nullptr)) {
    gRealBlit = old;
    qzrSetStretchBlt(real ? &countedBlit : &refBlit);
  }
  ~BlitGuard() { qzrSetStretchBlt(old); }
};

qzrPixelFormat_t format1() {
  qzrPixelFormat_t f;
  qzrPixelFormat_t::init(1, {1, 1}, f);
  return f;
}

// A plane over the first `height` rows of a guarded test plane, written once.
Plane planeOver(rasterKit::GuardedPlane& g, int32_t height) {
  Plane p{};
  p.data = g.data();
  p.stride = g.stride();
  p.width = g.width();
  p.height = height;
  p.writeCount = 1;
  return p;
}

// What a plane shows: its uniform state or its stored pixels.
std::vector<uint8_t> pixelsOf(const Plane& p, int32_t w, int32_t h) {
  std::vector<uint8_t> v(size_t(w * h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      v[size_t(y * w + x)] = p.isAllSet() ? 1 : p.isAllClear() ? 0 : uint8_t(rasterKit::getPixel(p.data, p.stride, 1, x, y));
  return v;
}

// With the same-size double and with the raster-operation kernels' own blit.
TEST(RasterPlaneOps, RasterOpMatrixAgainstMaterialisedReference) {
  for (bool real : {false, true}) {
  BlitGuard guard(real);
  const auto f = format1();
  std::mt19937 rng(3);
  const int32_t W = 70, H = 9;
  const qzrRect_t rects[] = {{0, 0, W, H}, {5, 2, 40, 7}};
  for (int srcKind = 0; srcKind < 3; ++srcKind)
    for (int dstKind = 0; dstKind < 4; ++dstKind)
      for (uint32_t rop : {0xCCu, 0x33u, 0x88u, 0xEEu, 0x22u})
        for (const qzrRect_t& r : rects) {
          qzrBitmapFeral src(&f, W, H, true), dst(&f, W, H, true);
          for (auto* b : {&src, &dst})
            for (int32_t i = 0; i < int32_t(b->planes[0].storageBytes()); ++i) b->planes[0].data[i] = uint8_t(rng());
          // Kinds: all clear, all set, stored; the destination also all clear over erased storage.
          if (srcKind == 0) src.planes[0].setAllClear();
          if (srcKind == 1) src.planes[0].setAllSet();
          if (dstKind == 0) dst.planes[0].setAllClear();
          if (dstKind == 1) dst.planes[0].setAllSet();
          if (dstKind == 3) dst.erase(true);
          const auto s = pixelsOf(src.planes[0], W, H), d = pixelsOf(dst.planes[0], W, H);
          std::vector<uint8_t> want = d;
          for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
              want[size_t(y * W + x)] = uint8_t(combine(rop, s[size_t(y * W + x)], d[size_t(y * W + x)]));
          const std::vector<uint8_t> storageBefore(dst.planes[0].data, dst.planes[0].data + dst.planes[0].storageBytes());
          const int writes = dst.planes[0].writeCount;
          gBlits = 0;
          dst.rasterOp(src, r, r, rop);
          const std::string what = "src " + std::to_string(srcKind) + " dst " + std::to_string(dstKind) + " rop " +
                                   std::to_string(rop) + (r.left == 0 ? " whole" : " part");
          EXPECT_EQ(pixelsOf(dst.planes[0], W, H), want) << what;
          const bool whole = r.left == 0;
          if (srcKind < 2 && whole) {
            // Whole-plane results with a uniform source are flags only (or nothing, for the no-ops).
            const bool noop = want == d && !(dstKind < 2 || dstKind == 3);
            if (!noop) {
              EXPECT_TRUE(dst.planes[0].isAllSet() || dst.planes[0].isAllClear()) << what;
            }
            EXPECT_EQ(std::vector<uint8_t>(dst.planes[0].data, dst.planes[0].data + storageBefore.size()), storageBefore) << what;
          }
          if (srcKind == 2 && dstKind == 2) {
            EXPECT_EQ(gBlits, 1) << what;
            EXPECT_EQ(dst.planes[0].writeCount, writes + 1) << what;
          }
        }
  }
}

TEST(RasterPlaneOps, SpanListWriterAgainstRenderedToggles) {
  std::mt19937 rng(4);
  const auto f = format1();
  for (int trial = 0; trial < 200; ++trial) {
    const int32_t w = 1 + int32_t(rng() % 200), h = 1 + int32_t(rng() % 6);
    std::vector<uint32_t> table;
    std::vector<uint16_t> spans;
    std::vector<std::vector<uint8_t>> grid(static_cast<size_t>(h), std::vector<uint8_t>(static_cast<size_t>(w)));
    for (int32_t y = 0; y < h; ++y) {
      int32_t pos = 0;
      if (rng() % 4)
        while (rng() % 4) {
          const int32_t a = pos + int32_t(rng() % 30), b = a + 1 + int32_t(rng() % 30);
          if (b >= w) break;
          spans.push_back(uint16_t(a));
          spans.push_back(uint16_t(b));
          for (int32_t x = a; x < b; ++x) grid[size_t(y)][size_t(x)] = 1;
          pos = b + int32_t(rng() % 3);
        }
      spans.push_back(uint16_t(w));
      table.push_back(uint32_t(spans.size()));
    }
    qzrBitmapFeral mask(&f, qzrRect_t{0, 0, w, h}, table.data(), spans.data(), uint32_t(spans.size()));
    // Copy a random window of the span list into a guarded 1-bit plane.
    const int32_t sx = int32_t(rng() % uint32_t(w)), sw = 1 + int32_t(rng() % uint32_t(w - sx));
    const int32_t dx = int32_t(rng() % 50);
    rasterKit::GuardedPlane out(dx + sw + 40, h, 1);
    out.randomize(rng);
    const auto before = out.rows();
    Plane dst = planeOver(out, h);
    // Each operation the writer applies, in turn: copy, inverted copy, AND, OR, AND NOT.
    const uint32_t rops[5] = {0xCC, 0x33, 0x88, 0xEE, 0x22};
    const uint32_t rop = rops[trial % 5];
    dst.blit(f.planes[0], mask.planes[0], {sx, 0, sx + sw, h}, {dx, 0, dx + sw, h}, rop);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < out.width(); ++x) {
        const bool in = x >= dx && x < dx + sw;
        const uint32_t old = uint32_t(rasterKit::getPixel(before.data(), out.rowBytes(), 1, x, y));
        const uint64_t want = in ? combine(rop, grid[size_t(y)][size_t(sx + x - dx)], old) : old;
        ASSERT_EQ(out.get(x, y), want) << "trial " << trial << " rop " << rop << " x " << x << " y " << y;
      }
    EXPECT_EQ(out.guardDamage(), "");
  }
  // A row with entries 10, 20 and the width 64: bits 10-19 set, the rest clear.
  const uint32_t table[1] = {3};
  const uint16_t spans[3] = {10, 20, 64};
  qzrBitmapFeral mask(&f, qzrRect_t{0, 0, 64, 1}, table, spans, 3);
  uint8_t row[8];
  std::memset(row, 0xA5, sizeof row);
  Plane dst{};
  dst.data = row;
  dst.stride = 8;
  dst.width = 64;
  dst.height = 1;
  dst.blit(f.planes[0], mask.planes[0], {0, 0, 64, 1}, {0, 0, 64, 1}, 0xCC);
  const uint8_t want[8] = {0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(row, want, 8), 0);
}

// Copies of random windows of random span lists (empty rows, spans from column 0 to the width, widths up
// to 1,500) into clear 1-bit planes at random offsets equal numpy's rendering of the toggle positions
// (span_toggles.py), with the guards intact.
TEST(RasterPlaneOps, SpanListWriterEqualsNumpyToggles) {
  std::mt19937 rng(21);
  const auto f = format1();
  std::vector<uint8_t> in(4), got;
  auto put32 = [&in](uint32_t v) {
    in.insert(in.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
  };
  int32_t cases = 0;
  for (int trial = 0; trial < 240; ++trial, ++cases) {
    const int32_t w = 1 + int32_t(rng() % (trial % 3 ? 1500 : 70)), h = 1 + int32_t(rng() % 9);
    std::vector<uint32_t> table;
    std::vector<uint16_t> spans;
    for (int32_t y = 0; y < h; ++y) {
      const uint32_t shape = rng() % 6;
      if (shape == 1) {  // the whole row
        spans.push_back(0);
        spans.push_back(uint16_t(w));
      } else if (shape > 1) {
        const int32_t gap = 1 + int32_t(rng() % uint32_t(std::max(2, w / 4)));
        for (int32_t pos = int32_t(rng() % 3) == 0 ? 0 : int32_t(rng() % uint32_t(gap));;) {
          const int32_t b = pos + 1 + int32_t(rng() % uint32_t(gap));
          if (b > w) break;
          spans.push_back(uint16_t(pos));
          spans.push_back(uint16_t(b));
          pos = b + 1 + int32_t(rng() % uint32_t(gap));
          if (pos >= w) break;
        }
      }
      spans.push_back(uint16_t(w));
      table.push_back(uint32_t(spans.size()));
    }
    qzrBitmapFeral mask(&f, qzrRect_t{0, 0, w, h}, table.data(), spans.data(), uint32_t(spans.size()));
    const int32_t sx = int32_t(rng() % uint32_t(w)), sw = 1 + int32_t(rng() % uint32_t(w - sx));
    const int32_t dx = int32_t(rng() % 70);
    rasterKit::GuardedPlane out(dx + sw + int32_t(rng() % 40), h, 1);
    out.clear(0);
    Plane dst = planeOver(out, h);
    dst.blit(f.planes[0], mask.planes[0], {sx, 0, sx + sw, h}, {dx, 0, dx + sw, h}, 0xCC);
    EXPECT_EQ(out.guardDamage(), "") << "case " << trial;
    for (int32_t v : {w, h, sx, sw, dx, out.width(), int32_t(spans.size())}) put32(uint32_t(v));
    for (uint32_t v : table) put32(v);
    in.insert(in.end(), reinterpret_cast<uint8_t*>(spans.data()),
              reinterpret_cast<uint8_t*>(spans.data() + spans.size()));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < out.width(); ++x) got.push_back(uint8_t(out.get(x, y)));
  }
  std::memcpy(in.data(), &cases, 4);
  const std::string dir = std::string(TOVREL_BINARY_DIR) + "/tests/raster/";
  const std::string inPath = dir + "span_toggles.in", outPath = dir + "span_toggles.out";
  {
    std::ofstream file(inPath, std::ios::binary);
    file.write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size()));
  }
  const std::string cmd =
      std::string("/usr/bin/python3 ") + TOVREL_SOURCE_DIR + "/tests/raster/span_toggles.py " + inPath + " " + outPath;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream file(outPath, std::ios::binary);
  const std::vector<uint8_t> want{std::istreambuf_iterator<char>(file), {}};
  ASSERT_EQ(want.size(), got.size());
  size_t first = 0;
  while (first < got.size() && got[first] == want[first]) ++first;
  EXPECT_EQ(first, got.size()) << "first differing pixel at byte " << first << " of the rendered cases";
}

// Planes whose width fills their rows: rows covered whole by a span, or by none, are written as runs of
// whole rows; mixed with partial rows, empty rows and two clip rectangles, every operation gives the
// per-pixel result and writes nothing outside the clips.
TEST(RasterPlaneOps, SpanListWriterWholeRowRuns) {
  std::mt19937 rng(9);
  const uint32_t rops[5] = {0xCC, 0x33, 0x88, 0xEE, 0x22};
  struct Case {
    int32_t w;
    const char* rows;  // per row: F full span, E no span, P a partial span, R random spans
    qzrRect_t clips[2];
  };
  const Case cases[] = {
      {64, "FFFFEEEFFPFFRE", {{0, 0, 64, 14}, {0, 0, 0, 0}}},
      {32, "FFEEFFEEFF", {{0, 0, 32, 10}, {0, 3, 32, 6}}},
      {96, "FFFFPFFFF", {{0, 0, 96, 4}, {0, 4, 50, 9}}},
      {4960, "FFFFFFFFEEEEFFFR", {{0, 0, 4960, 16}, {0, 2, 4960, 14}}},
      {64, "FFFFFF", {{8, 0, 64, 6}, {0, 2, 64, 4}}},
  };
  for (const Case& c : cases)
    for (uint32_t rop : rops) {
      const int32_t w = c.w, h = int32_t(std::strlen(c.rows));
      std::vector<uint32_t> table;
      std::vector<uint16_t> spans;
      std::vector<std::vector<uint8_t>> grid(static_cast<size_t>(h), std::vector<uint8_t>(static_cast<size_t>(w)));
      for (int32_t y = 0; y < h; ++y) {
        auto span = [&](int32_t a, int32_t b) {
          spans.push_back(uint16_t(a));
          spans.push_back(uint16_t(b));
          for (int32_t x = a; x < b; ++x) grid[size_t(y)][size_t(x)] = 1;
        };
        const char k = c.rows[y];
        if (k == 'F') span(0, w);
        if (k == 'P') span(3, w - 5);
        if (k == 'R')
          for (int32_t pos = 0; pos + 40 < w;) {
            const int32_t a = pos + int32_t(rng() % 20), b = a + 1 + int32_t(rng() % 20);
            span(a, b);
            pos = b + 1;
          }
        spans.push_back(uint16_t(w));
        table.push_back(uint32_t(spans.size()));
      }
      rasterKit::GuardedPlane out(w, h, 1, 0);  // no gap: rows follow one another
      out.randomize(rng);
      const auto before = out.rows();
      const qzrSurface_t s{reinterpret_cast<uint8_t*>(table.data()), h, 0, 0, w, h, 1, spans.data()};
      const qzrRect_t rect{0, 0, w, h};
      const int32_t clipCount = c.clips[1].right > 0 ? 2 : 1;
      qzrSpanListBlit(out.surface(), s, nullptr, rect, c.clips, clipCount, rop);
      const std::string what = std::string(c.rows) + " w " + std::to_string(w) + " rop " + std::to_string(rop);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          bool in = false;
          for (int32_t i = 0; i < clipCount; ++i)
            in = in || (x >= c.clips[i].left && x < c.clips[i].right && y >= c.clips[i].top && y < c.clips[i].bottom);
          const uint32_t old = uint32_t(rasterKit::getPixel(before.data(), out.rowBytes(), 1, x, y));
          const uint64_t want = in ? combine(rop, grid[size_t(y)][size_t(x)], old) : old;
          ASSERT_EQ(out.get(x, y), want) << what << " x " << x << " y " << y;
        }
      EXPECT_EQ(out.guardDamage(), "") << what;
    }
}

// Wide planes (up to 1,500 pixels) and tall ones (up to 330 rows), with rows that fill their words and
// rows that end inside a word:
// runs of covering, empty and partial rows, rows whose toggles lie left of the drawn window or stop
// short of the width, windows at random source and destination offsets and one or two clips. Every
// operation against the rule that a pixel is inside after an odd number of toggles at or left of it;
// nothing written outside the clips, guards intact.
TEST(RasterPlaneOps, SpanListWriterWideRowsAgainstToggleParity) {
  std::mt19937 rng(23);
  const uint32_t rops[5] = {0xCC, 0x33, 0x88, 0xEE, 0x22};
  for (int trial = 0; trial < 300; ++trial) {
    int32_t w = 1 + int32_t(rng() % 1500);
    if (trial % 3 == 0) w = 32 * (1 + int32_t(rng() % 46));  // rows that fill their words
    int32_t h = 1 + int32_t(rng() % 24);
    if (trial % 10 == 1) w = 1 + w % 300, h = 130 + int32_t(rng() % 200);  // runs longer than 128 rows
    std::vector<uint32_t> table;
    std::vector<uint16_t> spans;
    std::vector<std::vector<uint16_t>> toggles(static_cast<size_t>(h));
    // Row kinds come in runs, as masks have them: F covering, E empty, P partial, L toggles left of any
    // window start, S no terminator, R random spans.
    char kind = 'F';
    for (int32_t y = 0; y < h; ++y) {
      if (rng() % (h > 100 ? 150 : 4) == 0) kind = "FFFEEPLSR"[rng() % 9];
      std::vector<uint16_t>& t = toggles[size_t(y)];
      const auto at = [&](int32_t x) { t.push_back(uint16_t(std::clamp(x, 0, w))); };
      switch (kind) {
        case 'F': at(0), at(w); break;
        case 'E': break;
        case 'P': at(int32_t(rng() % uint32_t(w))), at(w - int32_t(rng() % uint32_t(w))); break;
        case 'L': at(0), at(0), at(1), at(int32_t(rng() % uint32_t(w))); break;
        case 'S': at(int32_t(rng() % uint32_t(w))); break;
        default:
          for (int32_t pos = int32_t(rng() % 40); pos < w; pos += 1 + int32_t(rng() % 90)) at(pos);
      }
      std::sort(t.begin(), t.end());
      spans.insert(spans.end(), t.begin(), t.end());
      if (kind != 'S') spans.push_back(uint16_t(w)), t.push_back(uint16_t(w));
      table.push_back(uint32_t(spans.size()));
    }
    spans.push_back(0);  // keeps the array non-empty
    int32_t sx = int32_t(rng() % uint32_t(w)), sw = 1 + int32_t(rng() % uint32_t(w - sx));
    if (trial % 6 == 0) sx = 0, sw = w;
    const int32_t sy = int32_t(rng() % uint32_t(h)), sh = 1 + int32_t(rng() % uint32_t(h - sy));
    const bool atLeft = rng() % 2 == 0;
    const int32_t dx = atLeft ? 0 : int32_t(rng() % 70), dy = int32_t(rng() % 3);
    // Destination rows as wide as the window from column 0 and without a gap: the runs of whole rows.
    const int32_t gap = rng() % 2 ? 0 : 8;
    rasterKit::GuardedPlane out(dx + sw + (atLeft ? 0 : int32_t(rng() % 40)), dy + sh + 2, 1, gap);
    out.randomize(rng);
    const auto before = out.rows();
    const qzrRect_t rect{dx, dy, dx + sw, dy + sh};
    qzrRect_t clips[2] = {rect, {dx + int32_t(rng() % uint32_t(sw)), dy, dx + sw, dy + sh - int32_t(rng() % uint32_t(sh))}};
    const int32_t clipCount = 1 + int32_t(rng() % 2);
    const uint32_t rop = rops[trial % 5];
    // Now and then a span plane with a row fewer than the window asks for: that row stays as it was.
    const int32_t tableRows = h - (rng() % 4 == 0 ? 1 : 0);
    const qzrSurface_t s{reinterpret_cast<uint8_t*>(table.data()), tableRows, sx, sy, sw, sh, 1, spans.data()};
    qzrSpanListBlit(out.surface(), s, nullptr, rect, clips, clipCount, rop);
    const std::string what = "trial " + std::to_string(trial) + " w " + std::to_string(w) + " rop " + std::to_string(rop);
    // The bits after the plane's width in each row's last word stay too.
    for (int32_t y = 0; y < out.height(); ++y)
      for (int32_t x = 0; x < out.rowBytes() * 8; ++x) {
        uint32_t want = uint32_t(rasterKit::getPixel(before.data(), out.rowBytes(), 1, x, y));
        for (int32_t i = 0; i < clipCount; ++i) {  // each clip combines again, in order
          const qzrRect_t& c = clips[i];
          if (x < c.left || x >= c.right || y < c.top || y >= c.bottom || sy + y - dy >= tableRows) continue;
          const std::vector<uint16_t>& t = toggles[size_t(sy + y - dy)];
          const int32_t at = sx + x - dx;
          const auto n = std::upper_bound(t.begin(), t.end(), uint16_t(at)) - t.begin();
          want = combine(rop, uint32_t(n % 2), want);
        }
        ASSERT_EQ(out.get(x, y), want) << what << " x " << x << " y " << y;
      }
    EXPECT_EQ(out.guardDamage(), "") << what;
  }
}

TEST(RasterPlaneOps, ValuesTagsAndSwap) {
  qzrPixelFormat_t f3, f6;
  qzrPixelFormat_t::init(3, {1, 1}, f3);
  qzrPixelFormat_t::init(6, {1, 1}, f6);
  Plane p{};
  p.setAllClear();
  EXPECT_EQ(p.valuePtr(f3.planes[0])[0], 0xFF);  // white paper
  EXPECT_EQ(p.valuePtr(f3.planes[1])[0], 0x00);  // transparent
  uint16_t blank;
  std::memcpy(&blank, p.valuePtr(f6.planes[0]), 2);
  EXPECT_EQ(blank, 0x3000);
  p.setAllSet();
  EXPECT_EQ(p.valuePtr(f3.planes[1])[0], 0xFF);
  const uint8_t v[20] = {7, 8, 9};
  p.setInline(v);
  EXPECT_EQ(p.valuePtr(f3.planes[0])[1], 8);

  struct TagCase { uint32_t bits, flags; uint32_t word; };
  const TagCase tags[] = {{2, 1, 0x55555555u}, {2, 2, 0xAAAAAAAAu}, {2, 8, 0xFFFFFFFFu},
                          {4, 1, 0x11111111u}, {4, 2, 0x22222222u}, {4, 8, 0x33333333u}};
  for (const TagCase& t : tags) {
    qzrPlaneFormat_t tf{};
    tf.bitsPerSample = uint16_t(t.bits);
    tf.components = 1;
    Plane tag{};
    Plane::initTag(t.flags, tf, tag, nullptr, nullptr);
    uint32_t word;
    std::memcpy(&word, tag.data, 4);
    EXPECT_EQ(word, t.word);
    EXPECT_EQ(tag.width, int32_t(32 / t.bits));
    EXPECT_EQ(tag.stride, 4);
  }
  qzrPlaneFormat_t t24{};
  t24.bitsPerSample = 24;
  t24.components = 3;
  Plane tag{}, alpha{};
  const uint8_t half[20] = {0x80};
  alpha.setInline(half);
  Plane::initTag(2, t24, tag, &f3.planes[1], &alpha);
  EXPECT_TRUE(tag.isInline());
  EXPECT_EQ(tag.inlineValue[0], 0);
  EXPECT_EQ(tag.inlineValue[1], 128);  // 255 x 0x80, rounded
  Plane::initTag(8, t24, tag, nullptr, nullptr);
  EXPECT_EQ(tag.inlineValue[2], 255);

  uint8_t rows[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(qzrPlaneSwap32(qzrSurface_t{rows, 8, 0, 0, 64, 2, 1, nullptr}), 2);
  const uint8_t swapped[16] = {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9, 16, 15, 14, 13};
  EXPECT_EQ(std::memcmp(rows, swapped, 16), 0);
}

}  // namespace

namespace {

// Uniform fills (blank, ink, inline value, pattern tile with negative origins) and plane copies at every
// listed depth against the kit's per-pixel references.
TEST(RasterPlaneOps, FillUniformAndCopyDispatchMatchReferences) {
  std::mt19937 rng(9);
  const qzrRect_t rects[] = {{0, 0, 90, 5}, {3, 1, 47, 4}, {31, 0, 33, 5}, {60, 2, 61, 3}};
  for (int32_t depth : {1, 2, 4, 8, 16, 24, 32, 48}) {
    qzrPlaneFormat_t pf{};
    pf.bitsPerSample = uint16_t(depth);
    pf.components = 1;
    pf.flags = qzrPlaneFormat_t::flInkOnes;
    for (const qzrRect_t& r : rects)
      for (int kind = 0; kind < 5; ++kind) {
        rasterKit::GuardedPlane got(90, 5, depth), want(90, 5, depth), src(90, 5, depth);
        got.randomize(rng);
        want.setRows(got.rows());
        src.randomize(rng);
        Plane dst{};
        dst.data = got.data();
        dst.stride = got.stride();
        dst.width = 90;
        dst.height = 5;
        dst.writeCount = 1;
        Plane s{};
        std::string what = "depth " + std::to_string(depth) + " kind " + std::to_string(kind);
        rasterKit::ref::Plane refDst{want.data(), want.stride(), depth};
        if (kind == 0) {  // blank: zeros
          s.setAllClear();
          dst.fillUniform(pf, s, r, {0, 0});
          rasterKit::ref::setRect(refDst, r, false);
          if (depth >= 8) {
            const uint8_t zero[8] = {};
            rasterKit::ref::fillRect(refDst, r, zero);
          }
        } else if (kind == 1) {  // ink: ones
          s.setAllSet();
          dst.fillUniform(pf, s, r, {0, 0});
          const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
          if (depth < 8) rasterKit::ref::setRect(refDst, r, true);
          else rasterKit::ref::fillRect(refDst, r, ones);
        } else if (kind == 2) {  // inline value
          uint8_t value[20];
          for (auto& b : value) b = uint8_t(rng());
          s.setInline(value);
          dst.fillUniform(pf, s, r, {0, 0});
          if (depth >= 8) rasterKit::ref::fillRect(refDst, r, value);
          else rasterKit::ref::setRect(refDst, r, true);  // low-depth non-pattern inline: ink
          if (depth < 8) continue;  // an inline low-depth source is not a pattern: not compared
        } else if (kind == 3) {  // pattern tile 5 x 3 with a negative origin
          if (depth >= 8 || depth == 3) continue;
          std::vector<std::vector<uint32_t>> pix(3, std::vector<uint32_t>(5));
          for (auto& row : pix)
            for (auto& v : row) v = uint32_t(rng()) & ((1u << depth) - 1);
          int32_t pstride = 0;
          auto tile = rasterKit::packPattern(pix, depth, pstride, 0);
          s.data = tile.data();
          s.stride = pstride;
          s.width = 5;
          s.height = 3;
          s.writeCount = 1;
          dst.fillUniform(pf, s, r, {-7, -2});
          rasterKit::ref::patternRect(refDst, pix, r.left, r.top, r.right - r.left, r.bottom - r.top, ((-7 % 5) + 5) % 5,
                                      ((-2 % 3) + 3) % 3);
        } else {  // copy from a plane, source (0, 0) on the rect's top-left
          s.data = src.data();
          s.stride = src.stride();
          s.width = 90;
          s.height = 5;
          dst.copyRect(pf, s, r);
          rasterKit::ref::Plane refSrc{src.data(), src.stride(), depth};
          if (depth >= 8) rasterKit::ref::copyRect(refDst, refSrc, r);
          else rasterKit::ref::copyShifted(refDst, refSrc, r.left, r.top, r.right - r.left, r.bottom - r.top);
        }
        EXPECT_EQ(got.rows(), want.rows()) << what << " rect " << r.left << "," << r.top;
        EXPECT_EQ(got.guardDamage(), "") << what;
      }
  }
}

}  // namespace

namespace {

// Every kernel the fills and copies dispatch to, as "family" + depth.
std::vector<std::string> gKernels;
void recordKernel(const char* kernel, uint32_t depth) {
  std::string name = kernel;
  if (name != "plnStencilGeneral") name += std::to_string(depth);
  gKernels.push_back(name);
}
struct HookGuard {
  qzrPlaneKernelHookFn old;
  HookGuard() : old(qzrSetPlaneKernelHook(&recordKernel)) {}
  ~HookGuard() { qzrSetPlaneKernelHook(old); }
};

int32_t floorMod(int64_t a, int32_t b) { return int32_t(((a % b) + b) % b); }

enum class Source { Blank, Ink, Inline, Pattern, Plane };
enum class Mask { Rect, Aligned, Offset };

// The kernel the dispatch table names for an operation at a depth.
std::string expectedKernel(Source src, Mask mask, int32_t depth) {
  const bool deep = depth >= 8;
  const std::string d = std::to_string(depth);
  const std::string general = "plnStencilGeneral";
  if (src == Source::Plane) {
    if (mask == Mask::Rect) return deep ? "plnCopyRect" + d : depth == 3 ? general : "plnCopyShifted" + d;
    if (mask == Mask::Aligned) return deep ? "plnCopyStencil" + d : depth == 3 ? general : "plnCopyMasked" + d;
    return deep ? "plnCopyStencilOfs" + d : general;
  }
  if (mask == Mask::Offset) return deep ? "plnFillStencilOfs" + d : general;
  if (deep) return (mask == Mask::Rect ? "plnFillRect" : "plnFillStencil") + d;
  const std::string form = mask == Mask::Rect ? "Rect" : "Stencil";
  if (src == Source::Blank) return "plnClear" + form + d;
  if (src == Source::Ink) return "plnSet" + form + d;
  if (depth == 3) return general;
  return (mask == Mask::Rect ? "plnPatternRect" : "plnPatternMasked") + d;
}

// Fills and copies over a rect, through a stencil in the destination's coordinates and through a stencil
// at an offset (with the copy's source at another offset), from blank, ink, an inline value, a 5 x 3 tile
// with a negative origin and a source plane, at every listed depth. Each result equals a per-pixel
// reference over the whole plane, and each call reaches the kernel the table names.
TEST(RasterPlaneOps, StencilFillAndCopyDispatchMatchReferences) {
  HookGuard hook;
  std::mt19937 rng(21);
  const int32_t W = 90, H = 5;
  const qzrRect_t rects[] = {{0, 0, 90, 5}, {3, 1, 47, 4}, {31, 0, 33, 5}, {60, 2, 61, 3}, {33, 0, 89, 5}};
  const qzrPoint_t stencilOfs[] = {{37, 3}, {0, 0}, {64, 1}, {5, 2}, {70, 4}};
  const qzrPoint_t srcOfs[] = {{13, 2}, {3, 0}, {0, 4}, {40, 1}, {1, 3}};
  const qzrPoint_t origin{-7, -2};
  for (int32_t depth : {1, 2, 3, 4, 8, 16, 24, 32, 48}) {
    qzrPlaneFormat_t pf{};
    pf.bitsPerSample = uint16_t(depth);
    pf.components = 1;
    pf.flags = qzrPlaneFormat_t::flInkOnes;
    const uint64_t ones = rasterKit::ref::ones(depth);
    for (size_t ri = 0; ri < std::size(rects); ++ri)
      for (Mask mask : {Mask::Rect, Mask::Aligned, Mask::Offset})
        for (Source kind : {Source::Blank, Source::Ink, Source::Inline, Source::Pattern, Source::Plane}) {
          if ((kind == Source::Inline && depth < 8) || (kind == Source::Pattern && depth >= 8)) continue;
          const qzrRect_t& r = rects[ri];
          rasterKit::GuardedPlane got(W, H, depth), src(130, 9, depth), sten(W, H, 1), stenOfs(160, 9, 1);
          got.randomize(rng);
          src.randomize(rng);
          sten.randomize(rng);
          stenOfs.randomize(rng);
          const std::vector<uint8_t> before = got.rows();
          Plane dst{};
          dst.data = got.data();
          dst.stride = got.stride();
          dst.width = W;
          dst.height = H;
          dst.writeCount = 1;
          auto planeOf = [](rasterKit::GuardedPlane& g) {
            Plane p{};
            p.data = g.data();
            p.stride = g.stride();
            p.width = g.width();
            p.height = g.height();
            p.writeCount = 1;
            return p;
          };
          const Plane stencil = planeOf(mask == Mask::Offset ? stenOfs : sten);
          Plane s{};
          std::vector<std::vector<uint32_t>> pix;
          std::vector<uint8_t> tile;
          uint8_t value[20];
          uint64_t inlineNumber = 0;
          if (kind == Source::Blank) s.setAllClear();
          if (kind == Source::Ink) s.setAllSet();
          if (kind == Source::Inline) {
            for (auto& b : value) b = uint8_t(rng());
            s.setInline(value);
            for (int32_t b = depth / 8 - 1; b >= 0; --b) inlineNumber = (inlineNumber << 8) | value[b];
          }
          if (kind == Source::Pattern) {
            pix.assign(3, std::vector<uint32_t>(5));
            for (auto& row : pix)
              for (auto& v : row) v = uint32_t(rng()) & uint32_t(ones);
            int32_t pstride = 0;
            tile = rasterKit::packPattern(pix, depth, pstride, 0);
            s.data = tile.data();
            s.stride = pstride;
            s.width = 5;
            s.height = 3;
            s.writeCount = 1;
          }
          if (kind == Source::Plane) s = planeOf(src);
          const qzrPoint_t so = kind == Source::Plane && mask == Mask::Offset ? srcOfs[ri] : qzrPoint_t{0, 0};

          gKernels.clear();
          if (kind == Source::Plane) {
            if (mask == Mask::Rect) dst.copyRect(pf, s, r);
            else if (mask == Mask::Aligned) dst.copyStencil(pf, stencil, s, r);
            else dst.copyStencilOfs(pf, stencil, s, r, stencilOfs[ri], so);
          } else {
            if (mask == Mask::Rect) dst.fillUniform(pf, s, r, origin);
            else if (mask == Mask::Aligned) dst.fillUniformStencil(pf, stencil, s, r, origin);
            else dst.fillUniformStencilOfs(pf, stencil, s, r, origin, stencilOfs[ri]);
          }

          rasterKit::GuardedPlane want(W, H, depth);
          want.setRows(before);
          for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) {
              const int32_t k = x - r.left, i = y - r.top;
              bool on = true;
              if (mask == Mask::Aligned) on = sten.get(x, y) != 0;
              if (mask == Mask::Offset) on = stenOfs.get(stencilOfs[ri].x + k, stencilOfs[ri].y + i) != 0;
              if (!on) continue;
              uint64_t v = 0;
              switch (kind) {
                case Source::Blank: v = 0; break;
                case Source::Ink: v = ones; break;
                case Source::Inline: v = inlineNumber; break;
                case Source::Pattern: v = pix[size_t(floorMod(int64_t(origin.y) + i, 3))][size_t(floorMod(int64_t(origin.x) + k, 5))]; break;
                case Source::Plane: v = src.get(so.x + k, so.y + i); break;
              }
              want.put(x, y, v);
            }
          const std::string what = "depth " + std::to_string(depth) + " mask " + std::to_string(int(mask)) + " source " +
                                   std::to_string(int(kind)) + " rect " + std::to_string(ri);
          EXPECT_EQ(got.rows(), want.rows()) << what;
          EXPECT_EQ(got.guardDamage(), "") << what;
          ASSERT_EQ(gKernels.size(), 1u) << what;
          EXPECT_EQ(gKernels[0], expectedKernel(kind, mask, depth)) << what;
          EXPECT_EQ(dst.writeCount, kind == Source::Blank ? 1 : 2) << what;
        }
  }
}

// Blank over a plane never written draws nothing and counts no write; uniform stencils reduce to the
// rect forms or to nothing.
TEST(RasterPlaneOps, StencilFillShortcuts) {
  HookGuard hook;
  qzrPlaneFormat_t pf{};
  pf.bitsPerSample = 8;
  pf.components = 1;
  pf.flags = qzrPlaneFormat_t::flInkOnes;
  rasterKit::GuardedPlane got(40, 4, 8), st(40, 4, 1);
  got.clear(0x11);
  Plane dst{};
  dst.data = got.data();
  dst.stride = got.stride();
  dst.width = 40;
  dst.height = 4;
  dst.writeCount = 0;
  Plane stencil{};
  stencil.data = st.data();
  stencil.stride = st.stride();
  stencil.width = 40;
  stencil.height = 4;
  Plane blank{}, ink{};
  blank.setAllClear();
  ink.setAllSet();
  gKernels.clear();
  dst.fillUniformStencil(pf, stencil, blank, {0, 0, 40, 4}, {0, 0});
  dst.fillUniformStencilOfs(pf, stencil, blank, {0, 0, 40, 4}, {0, 0}, {0, 0});
  EXPECT_TRUE(gKernels.empty());
  EXPECT_EQ(dst.writeCount, 0);
  Plane none{}, full{};
  none.setAllClear();
  full.setAllSet();
  dst.fillUniformStencil(pf, none, ink, {0, 0, 40, 4}, {0, 0});
  EXPECT_TRUE(gKernels.empty());
  dst.fillUniformStencil(pf, full, ink, {0, 0, 40, 4}, {0, 0});
  ASSERT_EQ(gKernels.size(), 1u);
  EXPECT_EQ(gKernels[0], "plnFillRect8");
  EXPECT_EQ(got.get(39, 3), 0xFFu);
  EXPECT_EQ(dst.writeCount, 1);
}

}  // namespace
