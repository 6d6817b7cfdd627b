// Tile margins after resampling: span edits of the coverage and the pixels they repeat, over every plane
// depth the copies know, with guard bytes around every destination row.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "image/resample.h"
#include "raster/bitmap.h"
#include "tests/raster/raster_kit.h"

namespace {

using Row = std::vector<uint16_t>;
using Plane = qzrBitmap::Plane_t;

// The empty resize satisfies the base class without touching memory, so the plane pointers that
// Mask and Dest set by hand stay aimed at their own buffers.
class TestBitmap : public qzrBitmap {
 public:
  TestBitmap(const qzrPixelFormat_t* f, int32_t w, int32_t h) : qzrBitmap(f, w, h) {}
  void resize(int32_t, int32_t) override {}
};

// A span-form mask over `width` columns: row words, then the entries, with `spare` unused entries.
struct Mask {
  // Members are destroyed in reverse order, so the bitmap goes before the format and the block it
  // was given pointers to. Keep bmp declared last.
  qzrPixelFormat_t format{};
  std::vector<uint8_t> block;
  std::unique_ptr<TestBitmap> bmp;

  // Each row word is the running end of that row's entries, and a row begins where the one before
  // it ended. Rows {1, 7, 8} and {2, 5, 8} give the words 3 and 6, followed by six 16-bit entries.
  Mask(int32_t width, const std::vector<Row>& rows, size_t spare = 0) {
    format.id = 1;
    format.planeCount = 1;
    format.planes[0].bitsPerSample = 1;
    format.planes[0].components = 1;
    size_t entries = spare;
    for (const Row& r : rows) entries += r.size();
    block.assign(rows.size() * 4 + entries * 2 + 2, 0xEE);  // a spare entry beyond the array as a guard
    int32_t at = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
      std::memcpy(block.data() + rows.size() * 4 + size_t(at) * 2, rows[r].data(), rows[r].size() * 2);
      at += int32_t(rows[r].size());
      // The word is stored after `at` has moved on, which makes it an end and not a start.
      std::memcpy(block.data() + r * 4, &at, 4);
    }
    bmp = std::make_unique<TestBitmap>(&format, width, int32_t(rows.size()));
    Plane& p = bmp->planes[0];
    p.flags = Plane::flRowIndexed;
    p.data = block.data();
    // In this form stride carries the number of entries, spare ones included, and not a byte
    // distance between rows.
    p.stride = int32_t(entries);
    p.width = width;
    p.height = int32_t(rows.size());
  }

  // Reads the mask back through its own row words with no bounds check, so call it only where
  // those words are known to be valid. The case with damaged words checks the destination guards
  // instead.
  std::vector<Row> rows() const {
    const Plane& p = bmp->planes[0];
    std::vector<Row> out;
    int32_t begin = 0;
    for (int32_t r = 0; r < p.height; ++r) {
      int32_t end;
      std::memcpy(&end, p.data + size_t(r) * 4, 4);
      Row row;
      for (int32_t k = begin; k < end; ++k) {
        uint16_t v;
        std::memcpy(&v, p.data + size_t(p.height) * 4 + size_t(k) * 2, 2);
        row.push_back(v);
      }
      out.push_back(row);
      begin = end;
    }
    // An edit that shortens the list must lower stride too. In the case with all four margins the
    // rows go from 14 entries to 12, and stride has to end at 12.
    EXPECT_EQ(begin, p.stride) << "the entry count follows the last row word";
    return out;
  }
};

// Destination: a plane of `depth` bits and a 1-bit plane, random pixels, guarded rows.
struct Dest {
  qzrPixelFormat_t format{};
  std::vector<rasterKit::GuardedPlane> planes;
  std::unique_ptr<TestBitmap> bmp;

  // The second plane stays at 1 bit whatever the depth, so each run also covers packed pixels
  // beside the depth under test. The seed makes the pixels repeatable.
  Dest(int32_t width, int32_t height, int32_t depth, uint32_t seed) {
    format.id = 999;
    format.planeCount = 2;
    format.planes[0].bitsPerSample = uint16_t(depth);
    format.planes[0].components = 1;
    format.planes[1].bitsPerSample = 1;
    format.planes[1].components = 1;
    std::mt19937 rng(seed);
    planes.emplace_back(width, height, depth);
    planes.emplace_back(width, height, 1);
    bmp = std::make_unique<TestBitmap>(&format, width, height);
    for (size_t i = 0; i < planes.size(); ++i) {
      planes[i].randomize(rng);
      Plane& p = bmp->planes[i];
      p.flags = 0;
      p.data = planes[i].data();
      p.stride = planes[i].stride();
      p.width = width;
      p.height = height;
    }
  }
};

// What a case must do to the pixels: a pixel repeated within a row, or a row's columns [a, b) copied.
struct PixelCopy {
  int32_t row, from, to;
};
struct RowCopy {
  int32_t from, to, a, b;
};

// Read work and kept as flags in the order left, top, right, bottom. The side cases set only kept,
// while the margin row cases set both.
struct Case {
  const char* name;
  int32_t width;
  std::vector<Row> rows;
  qzrRect_t work, kept;
  std::vector<Row> expected;
  // Pixel repeats are applied before the row copies, so a copied row carries its repeated pixels
  // along. With all four margins, row 1 first widens from [2, 5) to [1, 6), and then those columns
  // go to row 0.
  std::vector<PixelCopy> pixels;
  // The two directions differ in extent: a copy into the top margin ends with the set run, [2, 6)
  // for {2, 6, 10}, while one into the bottom margin runs on to the width, [3, 10) for {3, 7, 10}.
  std::vector<RowCopy> copies;
};

// A row lists the columns where coverage flips, starting clear and ending at the width. {3, 9, 12}
// is set over [3, 9), {0, 5, 12} is set from column 0, {12} is empty, and {7, 7, 12} holds a run
// of no pixels, which must not grow.
const std::vector<Case>& cases() {
  static const std::vector<Case> k = {
      {"kept left: rows starting after column 0 repeat their first pixel", 12,
       {{3, 9, 12}, {0, 5, 12}, {1, 12}, {12}, {7, 7, 12}},
       {0, 0, 0, 0},
       {1, 0, 0, 0},
       {{2, 9, 12}, {0, 5, 12}, {0, 12}, {12}, {7, 7, 12}},
       {{0, 3, 2}, {2, 1, 0}},
       {}},
      {"kept right: spans ending before the width repeat their last pixel", 12,
       {{3, 9, 12}, {0, 11, 12}, {4, 12}, {12}},
       {0, 0, 0, 0},
       {0, 0, 1, 0},
       {{3, 10, 12}, {0, 12, 12}, {4, 12}, {12}},
       {{0, 8, 9}, {1, 10, 11}},
       {}},
      {"top margin row repeats the first real row", 10,
       {{1, 9, 10}, {2, 6, 10}, {3, 7, 10}},
       {0, 1, 0, 0},
       {0, 1, 0, 0},
       {{2, 6, 10}, {2, 6, 10}, {3, 7, 10}},
       {},
       {{1, 0, 2, 6}}},
      {"an empty first real row empties the margin and takes the second", 10,
       {{1, 9, 10}, {10}, {4, 8, 10}, {4, 9, 10}},
       {0, 1, 0, 0},
       {0, 1, 0, 0},
       {{10}, {4, 8, 10}, {4, 8, 10}, {4, 9, 10}},
       {},
       {{2, 1, 4, 8}}},
      {"bottom margin row repeats the last real row", 10,
       {{2, 6, 10}, {3, 7, 10}, {1, 2, 3, 9, 10}},
       {0, 0, 0, 1},
       {0, 0, 0, 1},
       {{2, 6, 10}, {3, 7, 10}, {3, 7, 10}},
       {},
       {{1, 2, 3, 10}}},
      {"an empty last real row takes the row above, the margin is empty", 10,
       {{2, 6, 10}, {3, 7, 10}, {10}, {1, 2, 3, 9, 10}},
       {0, 0, 0, 1},
       {0, 0, 0, 1},
       {{2, 6, 10}, {3, 7, 10}, {3, 7, 10}, {10}},
       {},
       {{1, 2, 3, 10}}},
      {"left, right and both margin rows together", 8,
       {{1, 7, 8}, {2, 5, 8}, {3, 6, 8}, {1, 2, 3, 7, 8}},
       {1, 1, 1, 1},
       {1, 1, 1, 1},
       {{1, 6, 8}, {1, 6, 8}, {2, 7, 8}, {2, 7, 8}},
       {{1, 2, 1}, {2, 3, 2}, {1, 4, 5}, {2, 5, 6}},
       {{1, 0, 1, 6}, {2, 3, 2, 8}}},
      {"flags that are not set change nothing", 8,
       {{1, 7, 8}, {2, 5, 8}},
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       {{1, 7, 8}, {2, 5, 8}},
       {},
       {}},
  };
  return k;
}

// The pixels come from a snapshot and only the geometry from the plane, so one helper reads the
// before, after and expected rows alike.
uint64_t at(const rasterKit::GuardedPlane& p, const std::vector<uint8_t>& rows, int32_t x, int32_t y) {
  return rasterKit::getPixel(rows.data(), p.rowBytes(), p.depth(), x, y);
}

TEST(ResampleTileEdges, SpansAndPixelsAtEveryDepth) {
  for (const int32_t depth : {1, 2, 4, 8, 16, 24, 32, 48}) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(c.name) + ", depth " + std::to_string(depth));
      Mask mask(c.width, c.rows);
      Dest dest(c.width, int32_t(c.rows.size()), depth, uint32_t(depth * 131 + c.width));
      std::vector<std::vector<uint8_t>> before;
      // The snapshot must be taken before the call, since the expected picture is built from the
      // old pixels plus the copies the case lists.
      for (const auto& p : dest.planes) before.push_back(p.rows());
      rsmpExtendTileEdges(*mask.bmp, *dest.bmp, c.work, c.kept);
      EXPECT_EQ(mask.rows(), c.expected);
      for (size_t i = 0; i < dest.planes.size(); ++i) {
        const rasterKit::GuardedPlane& p = dest.planes[i];
        SCOPED_TRACE("plane " + std::to_string(i));
        EXPECT_EQ(p.guardDamage(), "");
        const std::vector<uint8_t> after = p.rows();
        std::vector<uint8_t> expected = before[i];
        // Pixels the case copies, in order; packed planes may also copy the rest of the bytes they touch.
        std::vector<std::vector<bool>> free(size_t(p.height()), std::vector<bool>(size_t(p.width()), false));
        for (const PixelCopy& m : c.pixels)
          rasterKit::putPixel(expected.data(), p.rowBytes(), p.depth(), m.to, m.row,
                              at(p, expected, m.from, m.row));
        // Sources are read from `expected` and not from `before`, which lets a copy see the pixel
        // repeats made above.
        for (const RowCopy& m : c.copies) {
          for (int32_t x = m.a; x < m.b; ++x)
            rasterKit::putPixel(expected.data(), p.rowBytes(), p.depth(), x, m.to, at(p, expected, x, m.from));
          if (p.depth() < 8) {
            const int32_t perByte = 8 / p.depth();
            // Widens the copy to whole bytes and marks the extra columns as free. At depth 1, [2,
            // 6) becomes [0, 8), freeing columns 0, 1, 6 and 7; at depth 4 it already fills whole
            // bytes and frees none. The cap at the width keeps the index inside the row.
            for (int32_t x = m.a / perByte * perByte; x < std::min(p.width(), (m.b + perByte - 1) / perByte * perByte);
                 ++x)
              if (x < m.a || x >= m.b) free[size_t(m.to)][size_t(x)] = true;
          }
        }
        for (int32_t y = 0; y < p.height(); ++y) {
          for (int32_t x = 0; x < p.width(); ++x) {
            if (free[size_t(y)][size_t(x)]) continue;
            ASSERT_EQ(at(p, after, x, y), at(p, expected, x, y)) << "pixel " << x << ", " << y;
          }
        }
      }
    }
  }
}

// Uniform destination planes, a mask that is not in span form and hostile row words change nothing
// outside the blocks.
TEST(ResampleTileEdges, OddInputs) {
  Dest dest(8, 3, 8, 7);
  dest.bmp->planes[1].setAllSet();
  const std::vector<uint8_t> before = dest.planes[0].rows();
  {
    SCOPED_TRACE("mask all clear");
    Mask mask(8, {{1, 7, 8}, {2, 5, 8}, {3, 6, 8}});
    // The clear flag is added on top of the row form, so the span words are still present but must
    // not lead to any pixel copy.
    mask.bmp->planes[0].flags |= Plane::flAllClear;
    rsmpExtendTileEdges(*mask.bmp, *dest.bmp, {1, 1, 1, 1}, {1, 1, 1, 1});
    EXPECT_EQ(dest.planes[0].rows(), before);
  }
  {
    SCOPED_TRACE("row words past the entries");
    Mask mask(8, {{1, 7, 8}, {2, 5, 8}, {3, 6, 8}});
    const int32_t huge = 1 << 30, negative = -5;
    // Offsets 4 and 8 are the end words of rows 1 and 2. Row 2 also begins at row 1's end, so it
    // gets a start far past the nine entries and a negative end.
    std::memcpy(mask.block.data() + 4, &huge, 4);
    std::memcpy(mask.block.data() + 8, &negative, 4);
    rsmpExtendTileEdges(*mask.bmp, *dest.bmp, {1, 1, 1, 1}, {1, 1, 1, 1});
    EXPECT_EQ(dest.planes[0].guardDamage(), "");
  }
  {
    SCOPED_TRACE("a margin copy that would not fit keeps the old spans");
    const std::vector<Row> rows = {{5}, {1, 3, 4, 6, 8}};  // margin row of one entry, real row of five
    Mask mask(8, rows);
    // Repeating the real row would take 5 + 5 = 10 entries where the array has 6, so the spans
    // must stay as they were and the guard after the array must survive.
    rsmpExtendTileEdges(*mask.bmp, *dest.bmp, {0, 1, 0, 0}, {0, 0, 0, 0});
    EXPECT_EQ(mask.rows(), rows);
    EXPECT_EQ(mask.block.back(), 0xEE);
  }
  {
    SCOPED_TRACE("a one-row tile with both margin flags");
    // The only row is both top and bottom margin, with no real row to repeat. The result itself is
    // left open; just the destination guards are checked.
    Mask mask(8, {{2, 5, 8}});
    rsmpExtendTileEdges(*mask.bmp, *dest.bmp, {0, 1, 0, 1}, {0, 1, 0, 1});
    EXPECT_EQ(dest.planes[0].guardDamage(), "");
  }
}

}  // namespace
