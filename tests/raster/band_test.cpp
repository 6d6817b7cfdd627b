// Bands: heights from budget, module limit, fixed height, multiple and trim alignment; format switches
// on one memory; the failure messages; and an A4 page at 600 dpi walked band by band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "platform/pal.h"
#include "raster/memory/band.h"
#include "raster/memory/bitmap_storage.h"
#include "raster/memory/mem_mgr.h"

namespace {

// Stands in for the output module. Each bool switches one of its wishes on; a false answer from
// the matching method means the module states none, and the band's own rule applies. The counters
// let tests see how often band memory was requested and returned.
struct OutDouble : qzrOut {
  bool fixed = false, multiple = false, limit = false, trim = false, failAlloc = false;
  uint32_t fixedHeight = 0, multipleValue = 0, limitBytes = 0, vAlign = 0;
  int allocs = 0, frees = 0;
  uint32_t lastAllocBytes = 0;
  std::vector<std::vector<uint8_t>> delivered;  // rows of every delivered band, in page order
  int32_t lastError() const noexcept override { return -7; }
  void* bandAlloc(uint32_t bytes, uint32_t) noexcept override {
    // A refused request is not counted, so allocs covers only requests passed on to the allocator.
    if (failAlloc) return nullptr;
    ++allocs;
    lastAllocBytes = bytes;
    return palAllocAligned(bytes, 2);
  }
  void bandFree(void* m) noexcept override {
    ++frees;
    palFreeAligned(m);
  }
  // A fixed height of 0 is answered as no wish at all. The multiple below is different: it reports
  // even 0, and the band has to ignore it.
  bool bandHeightFixed(uint32_t& h) const noexcept override { return fixed && (h = fixedHeight, fixedHeight != 0); }
  bool bandHeightMultiple(uint32_t& m) const noexcept override { return multiple && (m = multipleValue, true); }
  bool bandMemoryLimit(uint32_t& b) const noexcept override { return limit && (b = limitBytes, true); }
  bool trimAlign(uint32_t (&a)[4]) const noexcept override {
    if (!trim) return false;
    a[0] = a[1] = a[2] = 1;
    a[3] = vAlign;
    return true;
  }
  bool bandDeliver(qzrBitmap& band) noexcept override {
    const auto& p = band.planes[0];
    for (int32_t y = 0; y < band.height; ++y) {
      // Copies only the pixel bytes, not the padding up to the stride: 4960 pixels of 24 bits make
      // 14880 bytes. The rows must be copied because the next band reuses the same memory.
      const size_t bytes = size_t(band.width) * band.format->planes[0].depth() / 8;
      delivered.emplace_back(p.data + size_t(y) * size_t(p.stride), p.data + size_t(y) * size_t(p.stride) + bytes);
    }
    return true;
  }
};

qzrPixelFormat_t fmt(uint32_t id) {
  qzrPixelFormat_t f;
  qzrPixelFormat_t::init(id, {1, 1}, f);
  return f;
}

std::vector<int32_t> heights(qzrBand& band) {
  std::vector<int32_t> h;
  qzrRect_t r;
  // first() and next() answer true when the page is finished, so the rectangle of that last call
  // is not counted.
  for (bool done = band.first(r); !done; done = band.next(r)) h.push_back(r.bottom - r.top);
  return h;
}

TEST(RasterBand, HeightsTable) {
  const auto f4 = fmt(4), f6 = fmt(6), f1 = fmt(1);
  struct Case {
    const char* name;
    const qzrPixelFormat_t* render;
    int32_t pageW, pageH;
    uint32_t budget;
    std::function<void(OutDouble&)> setup;
    int32_t maxHeight;
  };
  // Heights come from whole rows that fit the budget. A format 4 row takes 4960 * 3 = 14880 bytes,
  // and 4194304 / 14880 gives 281; format 6 needs 6 bytes a pixel and gives 140. A 1 MiB module
  // limit leaves 70. A multiple rounds down, 100 to 96, but never to zero: 20 becomes 32. Trim
  // alignment rounds up instead, even past the page end, so 100 rows become 128. With budget 0 the
  // height is still 8.
  const Case cases[] = {
      {"scRGB budget", &f6, 4960, 7016, 4194304, [](OutDouble&) {}, 140},
      {"BGR budget", &f4, 4960, 7016, 4194304, [](OutDouble&) {}, 281},
      {"module limit", &f4, 4960, 7016, 4194304, [](OutDouble& o) { o.limit = true, o.limitBytes = 1048576; }, 70},
      {"budget 0", &f4, 4960, 7016, 0, [](OutDouble&) {}, 8},
      {"budget 0 multiple 32", &f4, 4960, 7016, 0, [](OutDouble& o) { o.multiple = true, o.multipleValue = 32; }, 32},
      {"short page", &f4, 4960, 5, 4194304, [](OutDouble&) {}, 5},
      {"fixed 128", &f4, 4960, 300, 4194304, [](OutDouble& o) { o.fixed = true, o.fixedHeight = 128; }, 128},
      {"multiple 32 of 100", &f4, 4960, 7016, 14880 * 100, [](OutDouble& o) { o.multiple = true, o.multipleValue = 32; }, 96},
      {"multiple 32 of 20", &f4, 4960, 7016, 14880 * 20, [](OutDouble& o) { o.multiple = true, o.multipleValue = 32; }, 32},
      {"multiple 0 ignored", &f4, 4960, 7016, 14880 * 100, [](OutDouble& o) { o.multiple = true, o.multipleValue = 0; }, 100},
      {"trim 64 of 100 rows", &f4, 4960, 100, 4194304, [](OutDouble& o) { o.trim = true, o.vAlign = 64; }, 128},
      {"trim alignment 0", &f4, 4960, 100, 4194304, [](OutDouble& o) { o.trim = true, o.vAlign = 0; }, 100},
      {"1-bit output never governs", &f4, 4960, 7016, 4194304, [](OutDouble&) {}, 281},
  };
  for (const Case& c : cases) {
    OutDouble out;
    c.setup(out);
    qzrBand band(*c.render, f1, {0, 0, c.pageW, c.pageH}, {c.budget}, &out);
    EXPECT_EQ(band.maxSize().height, c.maxHeight) << c.name;
    EXPECT_EQ(band.maxSize().width, c.pageW) << c.name;
  }
  OutDouble out;
  out.fixed = true;
  out.fixedHeight = 128;
  qzrBand band(f4, f1, {0, 0, 100, 300}, {}, &out);
  // The last band is cut to the page: 300 - 2 * 128 = 44 rows. One allocation serves all three.
  EXPECT_EQ(heights(band), (std::vector<int32_t>{128, 128, 44}));
  EXPECT_EQ(out.allocs, 1);
  qzrRect_t r;
  // Asking again after the end is allowed and keeps answering "done" with an empty rectangle.
  EXPECT_TRUE(band.next(r));
  EXPECT_TRUE(r.isEmpty());
  OutDouble o5;
  qzrBand five(f4, f1, {0, 0, 100, 5}, {}, &o5);
  EXPECT_EQ(heights(five), (std::vector<int32_t>{5}));
}

TEST(RasterBand, FormatSwitchesAndFailures) {
  const auto f6 = fmt(6), f1 = fmt(1);
  OutDouble out;
  {
    qzrBand band(f6, f1, {10, 20, 110, 220}, {}, &out);
    qzrRect_t r;
    ASSERT_FALSE(band.first(r));
    const uint8_t* memory = band.memory();
    EXPECT_EQ(band.planes[0].data, memory);
    band.toOutputFormat();
    EXPECT_EQ(band.format->id, 1u);
    EXPECT_EQ(band.planes[0].data, memory);  // the 1-bit plane uses the first bytes of the same memory
    // 100 one-bit pixels need 13 bytes, so a stride of 16 includes row padding. Format 6 below
    // takes 100 * 6 = 600 without any.
    EXPECT_EQ(band.planes[0].stride, 16);
    EXPECT_EQ(band.width, 100);
    band.toRenderFormat();
    EXPECT_EQ(band.format->id, 6u);
    EXPECT_EQ(band.planes[0].stride, 600);
    EXPECT_EQ(band.x, 10);
    EXPECT_EQ(band.y, 20);
    // The columns are page coordinates, so 50 to 70 leaves a width of 20 starting at x 50. The
    // bottom of 10000 lies far beyond the band.
    band.narrow({50, 0, 70, 10000});
    EXPECT_EQ(band.x, 50);
    EXPECT_EQ(band.width, 20);
    EXPECT_EQ(out.allocs, 1);
  }
  // Checked outside the inner scope because the band returns its memory in its destructor.
  EXPECT_EQ(out.frees, 1);

  cmnErrorLog log(nullptr, 10);
  // The log must be active before the first failure: the messages are read from it by index, in
  // the order of the throws below.
  cmnErrorLog::makeActive(&log);
  {
    qzrBand band(f6, f1, {0, 0, 100, 100}, {}, &out);
    EXPECT_THROW(band.resize(101, 5), cmnException);
    EXPECT_STREQ(log.event(0).text, "Cannot resize band beyond maximum dimensions; max:(100,100), dim(101,5)");
    OutDouble failing;
    failing.failAlloc = true;
    // Construction succeeds although the module will refuse memory; the request is made only by
    // first().
    qzrBand b2(f6, f1, {0, 0, 100, 100}, {}, &failing);
    qzrRect_t r;
    EXPECT_THROW(b2.first(r), cmnException);
    EXPECT_STREQ(log.event(1).text, "Output module failed to allocate band memory; err: -7");
    EXPECT_EQ(log.event(1).facility, 4);
    // A width of 70000 is refused in the constructor already, unlike the failed allocation above,
    // which shows up in first().
    EXPECT_THROW(qzrBand(f6, f1, {0, 0, 70000, 10}, {}, &failing), cmnException);
    EXPECT_EQ(log.event(2).code, 4);
  }
  // The log is a local object, so it is deactivated before it goes out of scope.
  cmnErrorLog::makeActive(nullptr);
}

// Position pattern of a page pixel: three bytes from x and y.
void patternRow(std::vector<uint8_t>& row, int32_t y, int32_t width) {
  // Each byte wraps at 256: x 300, y 10 gives 62, 131 and 38. The x >> 8 term separates columns
  // 256 apart, which the other two bytes repeat, so a shifted or misplaced copy shows.
  for (int32_t x = 0; x < width; ++x) {
    row[size_t(3 * x)] = uint8_t(x * 7 + y);
    row[size_t(3 * x + 1)] = uint8_t(y * 13 + (x >> 8));
    row[size_t(3 * x + 2)] = uint8_t(x ^ y);
  }
}

// An A4 page at 600 dpi in render format 4, every band filled row by row through plane copies from a
// one-row bitmap holding the pattern; a budget that holds the whole page gives the same rows.
std::vector<std::vector<uint8_t>> walkA4(uint32_t budget, int& allocs, uint32_t& allocBytes) {
  const auto f4 = fmt(4), f1 = fmt(1);
  OutDouble out;
  constexpr int32_t W = 4960, H = 7016;
  qzrBand band(f4, f1, {0, 0, W, H}, {budget}, &out);
  std::vector<uint8_t> row(size_t(W) * 3 + 4);
  qzrBitmap::Plane_t src{};
  src.data = row.data();
  src.stride = int32_t(row.size());
  src.width = W;
  src.height = 1;
  qzrRect_t r;
  for (bool done = band.first(r); !done; done = band.next(r)) {
    band.erase(true);
    for (int32_t y = r.top; y < r.bottom; ++y) {
      patternRow(row, y, W);
      // The target row is relative to the band: with bands of 281 rows, page row 300 goes to row
      // 19 of the second band.
      band.planes[0].copyRect(*band.format->planes, src, {0, y - r.top, W, y - r.top + 1});
    }
    out.bandDeliver(band);
  }
  allocs = out.allocs;
  allocBytes = out.lastAllocBytes;
  // A member is not moved by a plain return, so without std::move all 7016 rows would be copied.
  return std::move(out.delivered);
}

TEST(RasterBand, A4PageBandByBandEqualsWholePage) {
  int allocs = 0, wholeAllocs = 0;
  uint32_t bytes = 0, wholeBytes = 0;
  const auto banded = walkA4(4194304, allocs, bytes);
  EXPECT_EQ(allocs, 1);
  // 281 rows of 14880 bytes come to 4181280, just inside the budget.
  EXPECT_LE(bytes, 4194304u);
  ASSERT_EQ(banded.size(), 7016u);
  std::vector<uint8_t> row(4960 * 3);
  // Samples 73 rows against the pattern; steps of 97 land at changing positions within the bands.
  // The rows between are covered by the full comparison with the whole-page walk below.
  for (int32_t y = 0; y < 7016; y += 97) {
    patternRow(row, y, 4960);
    ASSERT_EQ(banded[size_t(y)], row) << "row " << y;
  }
  const auto whole = walkA4(0xFFFFFFFFu, wholeAllocs, wholeBytes);
  EXPECT_EQ(wholeAllocs, 1);
  EXPECT_EQ(whole, banded);
}

}  // namespace

namespace {

// A decoded image standing in purgeable storage: its rows are rebuilt from its page position at every
// load, as a decoder would redo them.
struct Image : qzrBitmapManaged {
  int loads = 0;
  Image(const qzrPixelFormat_t* f, const qzrRect_t& r, qzrMemUser* u) : qzrBitmapManaged(f, r, u, 300) {}
  bool loadNotify() override {
    // The base class goes first, since the rows are then written through planes[0].
    qzrBitmapManaged::loadNotify();
    ++loads;
    std::vector<uint8_t> row(size_t(width) * 3);
    for (int32_t yy = 0; yy < height; ++yy) {
      for (int32_t xx = 0; xx < width; ++xx) {
        // The colours depend on the page row y + yy and not on the load count, so a rebuilt image
        // is identical to the evicted one.
        row[size_t(3 * xx)] = uint8_t(xx * 3 + (y + yy));
        row[size_t(3 * xx + 1)] = uint8_t((y + yy) * 5);
        row[size_t(3 * xx + 2)] = uint8_t(xx >> 4);
      }
      std::memcpy(planes[0].data + size_t(yy) * size_t(planes[0].stride), row.data(), row.size());
    }
    planes[0].writeCount = 1;
    return true;
  }
};

struct Walk {
  std::vector<std::vector<uint8_t>> rows;
  uint64_t evictions = 0;
  int rebuilds = 0;
  bool heldWithinBound = true;
};

Walk walkImages(uint32_t pool) {
  const auto f4 = fmt(4), f1 = fmt(1);
  OutDouble out;
  qzrMemMgr mgr(pool);
  qzrMemUser user(&mgr);
  // 282 rows split the page into 25 images, the last with 248 rows. A full one holds 4196160 bytes
  // of pixels, so a 16 MiB pool has room for three of them and not four.
  constexpr int32_t W = 4960, H = 7016, kImageRows = 282;
  std::vector<std::unique_ptr<Image>> images;
  for (int32_t top = 0; top < H; top += kImageRows) {
    images.push_back(std::make_unique<Image>(&f4, qzrRect_t{0, top, W, std::min(top + kImageRows, H)}, &user));
    // An image is locked when constructed; unlocking it makes it purgeable, so creating later
    // images can already evict earlier ones.
    images.back()->unlock();
  }
  Walk w;
  qzrBand band(f4, f1, {0, 0, W, H}, {}, &out);
  qzrRect_t r;
  for (bool done = band.first(r); !done; done = band.next(r)) {
    band.erase(true);
    std::vector<Image*> used;
    uint64_t locked = 0;
    // Locks every image that shares at least one row with the band, which reloads it if it was
    // evicted. Ranges are half open, so an image ending exactly at r.top is left alone.
    for (auto& img : images)
      if (img->y < r.bottom && img->y + img->height > r.top) {
        img->lock();
        used.push_back(img.get());
        locked += img->size();
      }
    // Locked images cannot be evicted, so the pool may be exceeded, but by no more than their
    // size.
    w.heldWithinBound &= mgr.held() <= uint64_t(pool) + locked;
    for (Image* img : used)
      for (int32_t y = std::max(r.top, img->y); y < std::min(r.bottom, img->y + img->height); ++y) {
        qzrBitmap::Plane_t row{};
        // Points at the image's own memory, so the image has to stay locked until its last row is
        // copied.
        row.data = img->planes[0].data + size_t(y - img->y) * size_t(img->planes[0].stride);
        row.stride = img->planes[0].stride;
        row.width = W;
        row.height = 1;
        band.planes[0].copyRect(f4.planes[0], row, {0, y - r.top, W, y - r.top + 1});
      }
    for (Image* img : used) img->unlock();
    out.bandDeliver(band);
  }
  w.rows = std::move(out.delivered);
  w.evictions = mgr.evictions();
  // The first load fills the image when it is created; only loads after that are rebuilds.
  for (auto& img : images) w.rebuilds += img->loads - 1;
  images.clear();
  return w;
}

TEST(RasterBand, ImagesInPurgeableStorageUnderASmallPool) {
  const Walk small = walkImages(16u << 20), unlimited = walkImages(0xFFFFFFFFu);
  // Evictions and rebuilds must really have happened under the small pool, or the equal rows below
  // would prove nothing about reloading.
  EXPECT_GT(small.evictions, 0u);
  EXPECT_GT(small.rebuilds, 0);
  EXPECT_EQ(unlimited.evictions, 0u);
  EXPECT_TRUE(small.heldWithinBound);
  ASSERT_EQ(small.rows.size(), 7016u);
  // Compared as a bool, so a mismatch does not print thousands of rows.
  EXPECT_TRUE(small.rows == unlimited.rows);
}

}  // namespace
