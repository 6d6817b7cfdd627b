// Bitmaps over the built-in formats and the three storage variants: layout, erasing, filling, the
// content tests and bounds, the alpha scan, the average colour and (un)premultiplication.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "raster/bitmap.h"
#include "raster/kernels/premultiply_kernels.h"
#include "raster/memory/bitmap_storage.h"
#include "raster_kit.h"

namespace {

using Plane = qzrBitmap::Plane_t;
using PF = qzrPlaneFormat_t;

constexpr uint32_t kFormats[] = {1, 2, 3, 4, 5, 6, 7, 14, 15, 16, 17, 18, 19, 20, 21, 22};

qzrPixelFormat_t makeFormat(uint32_t id) {
  qzrPixelFormat_t f;
  qzrPixelFormat_t::init(id, {1, 1}, f);
  return f;
}

// The destructor body runs before the member log is destroyed, so the active pointer is cleared
// while the log still exists. Tests declare it just ahead of the failing calls, so their event
// counts start from zero.
struct ActiveLog {
  cmnErrorLog log{nullptr, 100};
  ActiveLog() { cmnErrorLog::makeActive(&log); }
  ~ActiveLog() { cmnErrorLog::makeActive(nullptr); }
};

std::vector<uint8_t> planeBytes(const Plane& p) {
  return p.data ? std::vector<uint8_t>(p.data, p.data + p.storageBytes()) : std::vector<uint8_t>{};
}

// Whether every pixel of a plane holds its blank (or ink) value, per the format's flags.
bool holds(const Plane& p, const PF& pf, bool ink) {
  // The ones flag picks between all bits set and all clear. The value flag overrides it, but only
  // from 8 bits a pixel up, where the expected pixel is built from the format's explicit bytes.
  const bool ones = pf.flags & (ink ? PF::flInkOnes : PF::flBlankOnes);
  const bool value = pf.flags & (ink ? PF::flInkValue : PF::flBlankValue);
  const int32_t depth = int32_t(pf.depth());
  uint64_t want = ones ? rasterKit::ref::ones(depth) : 0;
  if (value && depth >= 8) {
    want = 0;
    // Goes from the last byte to the first so that byte 0 ends up lowest: bytes 1, 2, 3 give
    // 0x030201.
    for (int32_t b = depth / 8 - 1; b >= 0; --b) want = want << 8 | (ink ? pf.ink : pf.blank).channels.u8[b];
  }
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x)
      if (rasterKit::getPixel(p.data, p.stride, depth, x, y) != want) return false;
  return true;
}

TEST(RasterBitmap, LayoutOfFormat7AndFormat1Lifecycle) {
  const auto f7 = makeFormat(7);
  qzrBitmapFeral b(&f7, 10, 2, false);
  // With null, layout gives just the size: 10 pixels of 6 bytes make a 60-byte row, of 2 bytes a
  // 20-byte row, so 2 rows need 120 + 40 = 160. Given memory, the call below also places the
  // planes in it, the alpha plane right behind the colour rows.
  EXPECT_EQ(b.layout({10, 2}, nullptr), 160u);
  EXPECT_EQ(b.planes[0].stride, 60);
  EXPECT_EQ(b.planes[1].stride, 20);
  std::vector<uint8_t> storage(160);
  b.layout({10, 2}, storage.data());
  EXPECT_EQ(b.planes[1].data - b.planes[0].data, 120);

  const auto f1 = makeFormat(1);
  // Strides are worked out even without storage: 40 one-bit pixels take 5 bytes, padded to 8. A
  // missing block does not make the bitmap empty.
  qzrBitmapFeral lazy(&f1, 40, 3, false);
  EXPECT_EQ(lazy.planes[0].data, nullptr);
  EXPECT_EQ(lazy.planes[0].stride, 8);
  EXPECT_EQ(lazy.planes[0].writeCount, 1);
  EXPECT_FALSE(lazy.isEmpty());
  // The base constructor alone leaves a coverage bitmap all clear.
  qzrBitmapStatic bare(&f1, 40, 3, nullptr);
  EXPECT_TRUE(bare.isEmpty());
  EXPECT_FALSE(bare.hasContent());

  qzrBitmapFeral cov(&f1, 40, 3, true);
  EXPECT_TRUE(cov.hasContent());
  cov.erase(true);
  EXPECT_TRUE(cov.isEmpty());
  EXPECT_FALSE(cov.hasContent());
  EXPECT_EQ(planeBytes(cov.planes[0]), std::vector<uint8_t>(24, 0));
  // A second erase writes nothing: bytes scribbled behind the plane's back stay.
  cov.planes[0].data[0] = 0x5A;
  cov.erase(true);
  EXPECT_EQ(cov.planes[0].data[0], 0x5A);
}

TEST(RasterBitmap, EraseFullAndTransparentOverEveryFormat) {
  std::mt19937 rng(2);
  for (uint32_t id : kFormats) {
    const auto f = makeFormat(id);
    qzrBitmapFeral b(&f, 13, 3, true);
    for (uint32_t i = 0; i < b.planeCount(); ++i)
      for (auto& byte : std::span(b.planes[i].data, size_t(b.planes[i].storageBytes()))) byte = uint8_t(rng());
    const auto before0 = planeBytes(b.planes[0]);
    const bool alpha = f.flags & qzrPixelFormat_t::flHasAlpha;
    if (alpha && f.planeCount == 2) {
      b.erase(false);
      EXPECT_EQ(planeBytes(b.planes[0]), before0) << "format " << id << ": colour untouched";
      EXPECT_TRUE(holds(b.planes[1], f.planes[1], false)) << "format " << id;
    }
    // The random bytes were written past the plane's own methods. 1 is the count a newly laid-out
    // plane has, and it matters because erasing an already erased plane writes nothing.
    b.planes[0].writeCount = 1;
    b.erase(true);
    for (uint32_t i = 0; i < b.planeCount(); ++i) {
      // A full erase leaves colour planes blank but alpha planes at ink, since erased paper is
      // opaque.
      const bool ink = f.planes[i].flags & PF::flAlpha;
      EXPECT_TRUE(holds(b.planes[i], f.planes[i], ink)) << "format " << id << " plane " << i;
    }
  }
  // Format 5: white paper, opaque alpha; scRGB planes erase to 0x3000 in every component.
  const auto f5 = makeFormat(5);
  qzrBitmapFeral b5(&f5, 3, 1, true);
  b5.erase(true);
  EXPECT_EQ(planeBytes(b5.planes[0]).size(), 12u);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(b5.planes[0].data[k], 0xFF);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(b5.planes[1].data[k], 0xFF);
  const auto f6 = makeFormat(6);
  qzrBitmapFeral b6(&f6, 2, 1, true);
  // Here the plane is erased directly, with its format passed in. 0x3000 is 4096 + 8192, the white
  // end of the scRGB scale.
  b6.planes[0].erase(f6.planes[0]);
  for (int k = 0; k < 6; ++k) {
    uint16_t v;
    std::memcpy(&v, b6.planes[0].data + 2 * k, 2);
    EXPECT_EQ(v, 0x3000);
  }
}

TEST(RasterBitmap, EraseOutsideFillRectAndUniformStates) {
  const auto f3 = makeFormat(3);
  qzrBitmapFeral b(&f3, qzrRect_t{100, 50, 120, 60}, true);
  b.erase(true);
  b.fillRect({100, 50, 120, 60});  // black colour (zero ink), opaque alpha
  const auto before = planeBytes(b.planes[0]);
  b.eraseOutside({100, 50, 120, 60}, true);
  EXPECT_EQ(planeBytes(b.planes[0]), before) << "a rect equal to the area writes nothing";
  // Rectangles are in the bitmap's area coordinates, and its corner is at (100, 50). Columns 5 to
  // 9 and rows 2 to 7 of the plane therefore keep the black fill while the rest turns white.
  b.eraseOutside({105, 52, 110, 58}, true);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      const bool inside = x >= 5 && x < 10 && y >= 2 && y < 8;
      EXPECT_EQ(rasterKit::getPixel(b.planes[0].data, b.planes[0].stride, 24, x, y), inside ? 0u : 0xFFFFFFu) << x << "," << y;
    }
  // Transparent reset outside: alpha only.
  b.eraseOutside({105, 52, 110, 58}, false);
  EXPECT_EQ(b.planes[1].data[0], 0);
  EXPECT_EQ(b.planes[1].data[2 * b.planes[1].stride + 5], 0xFF);
  b.setFull();
  EXPECT_TRUE(b.isFull());
  EXPECT_TRUE(b.hasContent());
  b.erase(true);  // all-set over written storage: erased for real
  EXPECT_FALSE(b.isFull());
  EXPECT_EQ(b.planes[0].data[0], 0xFF);
}

// Span rows rendered to a grid give the bounds contentBounds must report.
TEST(RasterBitmap, ContentBoundsOfSpanLists) {
  std::mt19937 rng(4);
  const auto f1 = makeFormat(1);
  for (int trial = 0; trial < 40; ++trial) {
    const int32_t w = 1 + int32_t(rng() % 300), h = 1 + int32_t(rng() % 12);
    // spans holds each row's start and end pairs followed by the width, and table the running
    // length of spans after that row. With w 20, a row with pixels 3 to 6 set and then an empty
    // row give spans 3, 7, 20, 20 and table 3, 4.
    std::vector<uint32_t> table;
    std::vector<uint16_t> spans;
    std::vector<std::vector<bool>> grid(static_cast<size_t>(h), std::vector<bool>(static_cast<size_t>(w)));
    for (int32_t y = 0; y < h; ++y) {
      int32_t xpos = 0;
      bool closed = false;  // a last stretch that ends at the width needs no closing width
      // Trials divisible by 5 have no set pixels at all, which leads to the empty-bounds branch
      // below.
      if (trial % 5 != 0)
        while (rng() % 3) {
          const int32_t s = xpos + int32_t(rng() % 40);
          int32_t e = s + 1 + int32_t(rng() % 30);
          // In trials divisible by 3, a stretch that runs past the width is cut there: with w 20,
          // 15 to 32 becomes 15 to 20 and closes the row. In the others, a stretch that reaches
          // the width is dropped by the next line before anything is stored.
          if (s < w && e >= w && trial % 3 == 0) e = w, closed = true;
          if (e > w || (e == w && !closed)) break;
          spans.push_back(uint16_t(s));
          spans.push_back(uint16_t(e));
          for (int32_t x = s; x < e; ++x) grid[size_t(y)][size_t(x)] = true;
          xpos = e + 1;
          if (closed) break;
        }
      if (!closed) spans.push_back(uint16_t(w));
      table.push_back(uint32_t(spans.size()));
    }
    const qzrRect_t area{7, 3, 7 + w, 3 + h};
    qzrBitmapFeral b(&f1, area, table.data(), spans.data(), uint32_t(spans.size()));
    qzrRect_t out;
    // The clip is far larger than the area, so the answer depends on the spans alone. It comes
    // back in area coordinates, hence the 7 and 3 added to the grid's bounds.
    b.contentBounds({0, 0, 10000, 10000}, out);
    int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, bo = INT32_MIN;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (grid[size_t(y)][size_t(x)]) l = std::min(l, x), r = std::max(r, x + 1), t = std::min(t, y), bo = std::max(bo, y + 1);
    if (l == INT32_MAX) {
      EXPECT_TRUE(out.isEmpty()) << trial;
    } else {
      EXPECT_EQ(out.left, l + 7) << trial;
      EXPECT_EQ(out.right, r + 7) << trial;
      EXPECT_EQ(out.top, t + 3) << trial;
      EXPECT_EQ(out.bottom, bo + 3) << trial;
    }
  }
  // Wider than 16-bit positions: refused.
  ActiveLog log;
  // A row is closed by its width as a 16-bit entry, and 65536 is one more than that can hold.
  const uint32_t table[1] = {1};
  const uint16_t spans[1] = {0};
  EXPECT_THROW(qzrBitmapFeral(&f1, qzrRect_t{0, 0, 65536, 1}, table, spans, 1), cmnException);
  ASSERT_EQ(log.log.count(), 1u);
  EXPECT_EQ(log.log.event(0).facility, 7);
  EXPECT_EQ(log.log.event(0).code, 4);
}

TEST(RasterBitmap, ScanAlphaEveryEncoding) {
  struct Case {
    uint16_t flags;
    uint16_t bits;
    std::vector<uint32_t> samples;  // raw sample words
    // Outside the shared-exponent row, result is true when no sample lies between clear and
    // opaque, and opaque is true when none is clear either. So 0 with 255 gives true and false,
    // while a 7 or the half 0x3800 (0.5) gives false for both. The half 0x4000 (2.0) is above one
    // and counts as opaque.
    bool result, opaque;
  };
  const Case cases[] = {
      {0, 8, {0, 255, 255}, true, false},       {0, 8, {255, 255}, true, true},      {0, 8, {0, 7}, false, false},
      {0, 16, {65535, 0}, true, false},         {0, 16, {65535}, true, true},        {0, 16, {1}, false, false},
      {PF::flFixed, 16, {0x1FFF, 0x2000}, true, true},  // 0x1FFF draws opaque, so it scans opaque
      {PF::flFixed, 16, {0x1FFE}, false, false},          {PF::flFixed, 16, {0, 0xFFFF}, true, false},
      {PF::flFixed, 32, {0x1000000, 0}, true, false},     {PF::flFixed, 32, {0x800000}, false, false},
      {PF::flHalf, 16, {0x3C00, 0x4000}, true, true},     {PF::flHalf, 16, {0x3800}, false, false},
      {PF::flHalf, 16, {0, 0x3C00}, true, false},         {PF::flFloat, 32, {0x3F800000}, true, true},
      {PF::flFloat, 32, {0x3F000000}, false, false},      {PF::flSharedExp, 32, {12345}, true, false},
      {0, 12, {1}, false, false},
  };
  for (const Case& c : cases) {
    PF pf{};
    pf.flags = uint16_t(c.flags | PF::flAlpha);
    pf.bitsPerSample = c.bits;
    pf.components = 1;
    std::vector<uint8_t> data(64, 0);
    for (size_t i = 0; i < c.samples.size(); ++i) std::memcpy(data.data() + i * c.bits / 8, &c.samples[i], std::max(c.bits / 8, 1));
    Plane p{};
    p.data = data.data();
    p.width = int32_t(c.samples.size());
    p.height = 1;
    p.stride = 64;
    // Starts true, so the cases that expect false prove that the scan wrote it. The 1-bit test
    // below starts from false for the opposite reason.
    bool opaque = true;
    EXPECT_EQ(p.scanAlpha(pf, opaque), c.result) << "flags " << c.flags << " bits " << c.bits;
    EXPECT_EQ(opaque, c.opaque) << "flags " << c.flags << " bits " << c.bits;
  }
  // 1-bit: partial last byte reads only its valid bits.
  PF one{};
  one.bitsPerSample = 1;
  one.components = 1;
  // Eleven pixels take one byte and the top 3 bits of the next. The 0xEF in the second row has
  // stray bits past the width that must not count. Later 0xC0 clears pixel 10 there: opaque turns
  // false, but the scan still returns true, as a single bit has no value in between.
  uint8_t bits[8] = {0xFF, 0xE0, 0, 0, 0xFF, 0xEF, 0, 0};
  Plane p{};
  p.data = bits;
  p.width = 11;
  p.height = 2;
  p.stride = 4;
  bool opaque = false;
  EXPECT_TRUE(p.scanAlpha(one, opaque));
  EXPECT_TRUE(opaque);
  bits[5] = 0xC0;
  EXPECT_TRUE(p.scanAlpha(one, opaque));
  EXPECT_FALSE(opaque);
}

TEST(RasterBitmap, AverageColorUnderCoverage) {
  std::mt19937 rng(6);
  const auto f3 = makeFormat(3), f1 = makeFormat(1);
  qzrBitmapFeral img(&f3, 37, 5, true), cov(&f1, 37, 5, true);
  for (uint32_t i = 0; i < 2; ++i)
    for (auto& byte : std::span(img.planes[i].data, size_t(img.planes[i].storageBytes()))) byte = uint8_t(rng());
  // ANDing two random numbers sets about a quarter of the bits, which should put the covered share
  // below the 0.5 floor used further down.
  for (auto& byte : std::span(cov.planes[0].data, size_t(cov.planes[0].storageBytes()))) byte = uint8_t(rng() & rng());
  qzrColorRef_t out{};
  img.averageColor(out, cov);
  double sums[4] = {}, count = 0;
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 37; ++x) {
      if (!rasterKit::getPixel(cov.planes[0].data, cov.planes[0].stride, 1, x, y)) continue;
      ++count;
      for (int c = 0; c < 3; ++c) sums[c] += img.planes[0].data[y * img.planes[0].stride + x * 3 + c];
      sums[3] += img.planes[1].data[y * img.planes[1].stride + x];
    }
  // Alpha is the truncated mean over covered pixels. The reported alpha is scaled by the covered
  // share, but by no less than 0.5, while the colours are divided by the unscaled alpha and capped
  // at 255. A mean alpha of 127.6 gives A 0.498; with a quarter covered, alpha is 0.249, and a
  // mean colour of 100 becomes 200.8.
  const double A = std::trunc(sums[3] / count) / 255.0, f = count / (37 * 5);
  EXPECT_NEAR(out.value.alpha, A * std::max(f, 0.5), 1e-5);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.value.channels.u8[c], std::min(std::trunc(sums[c] / count) / A, 255.0), 1.0);
  EXPECT_EQ(out.value.flags & 0x7, 0x1);
}

TEST(RasterBitmap, PremultiplyAllSetAllClearInlineAndPerPixel) {
  std::mt19937 rng(8);
  const auto f3 = makeFormat(3), f7 = makeFormat(7);
  // Modes 0 to 2 give the alpha plane one uniform value (all set, all clear, inline); mode 3 keeps
  // the random alpha per pixel.
  for (int mode = 0; mode < 4; ++mode)
    for (const qzrPixelFormat_t* f : {&f3, &f7}) {
      qzrBitmapFeral b(f, 9, 3, true);
      for (uint32_t i = 0; i < 2; ++i)
        for (auto& byte : std::span(b.planes[i].data, size_t(b.planes[i].storageBytes()))) byte = uint8_t(rng());
      const auto colour = planeBytes(b.planes[0]), alpha = planeBytes(b.planes[1]);
      const bool wide = f == &f7;
      uint8_t value[20] = {0x80, 0x40};
      if (mode == 0) b.planes[1].setAllSet();
      if (mode == 1) b.planes[1].setAllClear();
      if (mode == 2) b.planes[1].setInline(value);
      b.preMultAlpha();
      EXPECT_TRUE(b.planes[0].flags & Plane::flPremultiplied);
      const int32_t stride = b.planes[0].stride, astride = wide ? b.planes[1].stride : b.planes[1].stride;
      for (int32_t y = 0; y < 3; ++y)
        for (int32_t i = 0; i < 27; ++i) {
          const size_t at = size_t(y * stride) + size_t(i) * (wide ? 2 : 1);
          uint32_t s = colour[at], got = b.planes[0].data[at];
          if (wide) s |= uint32_t(colour[at + 1]) << 8, got |= uint32_t(b.planes[0].data[at + 1]) << 8;
          uint32_t want = s;
          // Fully clear alpha turns the colours to the erased white, not to zero.
          if (mode == 1) want = wide ? 0x3000 : 0xFF;
          if (mode == 2) {
            // An inline alpha makes a trip through float and is truncated on the way back. At 8
            // bits 0x80 returns as 128, but 0x4080 (16512) returns as 16511, since 0x10001 / 2^32
            // is slightly less than 1 / 65535. The long double keeps the product from being
            // rounded up to 16512.
            const float x = wide ? float(0x4080) * float(0x10001 * 0x1p-32) : 0x80 * 0.003921569f;
            const uint32_t A = uint32_t((long double)x * (wide ? 65535 : 255));
            want = wide ? pmaRule::applyScRgb(s, A) : pmaRule::apply8(s, A);
          }
          if (mode == 3) {
            const size_t aat = size_t(y * astride) + size_t(i / 3) * (wide ? 2 : 1);
            const uint32_t a = wide ? alpha[aat] | uint32_t(alpha[aat + 1]) << 8 : alpha[aat];
            want = wide ? pmaRule::applyScRgb(s, a) : pmaRule::apply8(s, a);
          }
          ASSERT_EQ(got, want) << "mode " << mode << " format " << f->id << " sample " << i << " row " << y;
        }
      // Premultiplied once: a second call changes nothing.
      const auto once = planeBytes(b.planes[0]);
      b.preMultAlpha();
      EXPECT_EQ(planeBytes(b.planes[0]), once);
      if (mode == 3) {
        b.undoPreMultAlpha();
        EXPECT_FALSE(b.planes[0].flags & Plane::flPremultiplied);
      }
    }
  // A depth without an undo kernel: the warning, and the flag cleared.
  ActiveLog log;
  qzrPixelFormat_t odd = makeFormat(3);
  odd.planes[0].bitsPerSample = 40;
  qzrBitmapFeral b(&odd, 4, 2, true);
  b.planes[0].flags |= Plane::flPremultiplied;
  b.undoPreMultAlpha();
  EXPECT_FALSE(b.planes[0].flags & Plane::flPremultiplied);
  ASSERT_EQ(log.log.count(), 1u);
  EXPECT_STREQ(log.log.event(0).text, "Unsupported bit depth: 40.");
  EXPECT_EQ(log.log.event(0).code, 4);
}

// ---- storage variants -----------------------------------------------------------------------------

TEST(RasterBitmapStorage, FeralAndStatic) {
  const auto f3 = makeFormat(3);
  qzrBitmapFeral b(&f3, 20, 4, true);
  b.erase(true);
  b.planes[0].data[5] = 0x12;
  uint8_t* before = b.planes[0].data;
  // The same size keeps the block and its contents. A new size lays the planes out afresh, with 30
  // pixels of 3 bytes padded from 90 to 92.
  b.resize(20, 4);
  EXPECT_EQ(b.planes[0].data, before);
  EXPECT_EQ(b.planes[0].data[5], 0x12);
  b.resize(30, 2);
  EXPECT_EQ(b.planes[0].stride, 92);
  EXPECT_EQ(b.planes[0].writeCount, 1);
  // A plane's own block (taken for drawing) goes with the bitmap.
  qzrBitmapFeral lazy(&f3, 8, 8, false);
  lazy.planes[1].getLocalStorage(f3.planes[1]);
  ASSERT_NE(lazy.planes[1].data, nullptr);
  EXPECT_TRUE(lazy.planes[1].flags & Plane::flOwnsStorage);

  Plane records[2]{};
  std::vector<uint8_t> rows(3 * 8 * 4);
  records[0].data = rows.data();
  records[0].stride = 24;
  records[0].width = 8;
  records[0].height = 4;
  records[1].setAllSet();
  qzrBitmapStatic s(&f3, 8, 4, records);
  EXPECT_TRUE(s.planes[0].flags & Plane::flExternal);
  EXPECT_TRUE(s.planes[1].isAllSet());
  EXPECT_TRUE(s.planes[1].flags & Plane::flExternal);
  const uint8_t value[20] = {9};
  s.setPlaneSolid(1, value);
  EXPECT_TRUE(s.planes[1].isInline());
  EXPECT_EQ(s.planes[1].inlineValue[0], 9);

  ActiveLog log;
  EXPECT_THROW(qzrBitmapFeral(&f3, 0x7FFFFFFF, 0x7FFFFFFF, true), cmnException);
  ASSERT_EQ(log.log.count(), 1u);
  EXPECT_STREQ(log.log.event(0).source, "qzrBitmapFeral::alloc");
  EXPECT_EQ(log.log.event(0).code, 5);
}

struct Owner : qzrMemUser {
  using qzrMemUser::qzrMemUser;
  int unlocks = 0;
  void unlockNotify(qzrMemBlk*) noexcept override { ++unlocks; }
};

TEST(RasterBitmapStorage, ManagedLifecycle) {
  const auto f3 = makeFormat(3), f7 = makeFormat(7);
  // The 3,000-byte budget fits the steps below: a needs 800 bytes and b 2,480 (20 rows of 92 and
  // of 32 bytes), so both together, 3,280, go over it.
  qzrMemMgr mgr(3000);
  Owner owner(&mgr);
  qzrBitmapManaged none(&f3, 0, 10, &owner, 100);
  EXPECT_FALSE(none.isLocked());
  EXPECT_EQ(none.storage(), nullptr);

  qzrBitmapManaged a(&f3, 20, 10, &owner, 300);
  ASSERT_TRUE(a.isLocked());
  EXPECT_EQ(a.planes[0].data, a.storage());
  EXPECT_EQ(a.size(), 600u + 200u);
  a.unlock();
  EXPECT_EQ(owner.unlocks, 1);
  qzrBitmapManaged b(&f3, 30, 20, &owner, 200);  // 2,480 bytes: a (800) must go
  EXPECT_EQ(a.storage(), nullptr);
  EXPECT_EQ(a.planes[0].data, nullptr);
  // b is still locked and cannot make way, so this lock must succeed although the total goes over
  // the budget. The block is a new one and the old contents are gone, which the count of 1
  // reflects.
  a.lock();
  ASSERT_NE(a.storage(), nullptr);
  EXPECT_EQ(a.planes[0].data, a.storage());
  EXPECT_EQ(a.planes[0].writeCount, 1);

  // Resize of a locked bitmap: locked again, planes on live storage.
  a.resize(10, 10);
  ASSERT_TRUE(a.isLocked());
  EXPECT_EQ(a.planes[0].data, a.storage());
  EXPECT_EQ(a.size(), 320u + 120u);
  // setFormatAndSize keeps the lock and lays out the new format.
  a.setFormatAndSize(&f7, 10, 10);
  ASSERT_TRUE(a.isLocked());
  EXPECT_EQ(a.planes[0].stride, 60);
  // Pin survives purgeAll and resize; setPlaneSolid on the last plane unpins.
  a.pin();
  mgr.purgeAll();
  EXPECT_NE(a.storage(), nullptr);
  a.resize(12, 10);
  EXPECT_TRUE(a.isPinned());
  const uint8_t v[20] = {};
  // The alpha plane still uses the block after this, so the pin has to stay. The next call leaves
  // no plane in it.
  a.setPlaneSolid(0, v);
  EXPECT_TRUE(a.isPinned());
  a.setPlaneSolid(1, v);
  EXPECT_FALSE(a.isPinned());
  // Priority classes move the block between class counters.
  b.unlock();
  const uint64_t held = mgr.held();
  // The low byte of the old priority, 200, is kept and gives 712. Classes are 256 wide here, so
  // b's bytes show up in class 2, while the total stays the same.
  b.setPriority(512);
  EXPECT_EQ(b.priority(), 512u + (200u & 0xFF));
  EXPECT_EQ(mgr.held(), held);
  EXPECT_EQ(mgr.heldByClass(2), 2480u);

  // No storage to be had: "out of memory", nothing laid out on null.
  ActiveLog log;
  qzrBitmapManaged huge(&f3, 1, 1, &owner, 10);
  // Unlocked first so that the impossible size is accepted without an exception; the failure then
  // comes from lock, which needs the memory.
  huge.unlock();
  huge.setFormatAndSize(&f7, 0x7FFFFFFF, 0x7FFFFFFF);  // unlocked: not locked again
  EXPECT_EQ(huge.storage(), nullptr);
  EXPECT_THROW(huge.lock(), cmnException);
  EXPECT_EQ(huge.planes[0].data, nullptr);
  ASSERT_GE(log.log.count(), 1u);
  EXPECT_STREQ(log.log.event(0).text, "out of memory");
  EXPECT_EQ(log.log.event(0).facility, 7);
  EXPECT_EQ(log.log.event(0).code, 5);
}

}  // namespace
