#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "raster/kernels/plane_kernels.h"
#include "raster_kit.h"

namespace {

using rasterKit::GuardedPlane;
namespace ref = rasterKit::ref;

constexpr int32_t kDepths[] = {8, 16, 24, 32, 48};

// Rectangles inside a 200 x 7 plane: empty ones, single pixels, word edges, odd starts, whole rows.
constexpr qzrRect_t kRects[] = {
    {0, 0, 0, 7},   {5, 3, 5, 4},   {5, 3, 9, 3},   {0, 0, 1, 1},    {0, 0, 200, 7}, {1, 0, 4, 2},
    {3, 2, 6, 5},   {31, 0, 33, 7}, {32, 1, 64, 2}, {40, 1, 41, 6},  {7, 0, 193, 7}, {63, 4, 100, 7},
    {17, 2, 18, 3}, {8, 0, 16, 7},  {9, 5, 47, 6},  {33, 0, 200, 1}, {195, 6, 200, 7}, {3, 1, 170, 4},
};

std::string describe(const char* kernel, int32_t depth, const qzrRect_t& r) {
  return std::string(kernel) + " depth " + std::to_string(depth) + " rect {" + std::to_string(r.left) + "," +
         std::to_string(r.top) + "," + std::to_string(r.right) + "," + std::to_string(r.bottom) + "}";
}

struct Planes {
  GuardedPlane kernel, reference, src, stencil;
  Planes(int32_t depth, std::mt19937& rng, int stencilKind)
      : kernel(200, 7, depth), reference(200, 7, depth), src(240, 10, depth), stencil(240, 10, 1) {
    kernel.randomize(rng);
    reference.setRows(kernel.rows());
    src.randomize(rng);
    // Stencils: random, empty, full, whole 0xFF / 0xF0 bytes, sparse, and runs of zero, full and random
    // bytes of different lengths.
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t i = 0; i < stencil.rowBytes(); ++i) {
        const uint8_t runs[] = {0x00, 0xFF, uint8_t(rng())};
        const uint8_t pick[] = {uint8_t(rng()), 0x00, 0xFF, uint8_t(i % 2 ? 0xF0 : 0xFF), uint8_t(rng() & rng()),
                                runs[(i / (9 + y)) % 3]};
        stencil.row(y)[i] = pick[stencilKind % 6];
      }
  }
  void check(const std::string& what) {
    EXPECT_EQ(kernel.rows(), reference.rows()) << what;
    EXPECT_EQ(kernel.guardDamage(), "") << what;
    EXPECT_EQ(src.guardDamage(), "") << what;
    EXPECT_EQ(stencil.guardDamage(), "") << what;
  }
};

ref::Plane refOf(GuardedPlane& p) { return {p.data(), p.stride(), p.depth()}; }

TEST(RasterDeepKernels, EveryTableEntryMatchesPerPixelReference) {
  std::mt19937 rng(99);
  for (int32_t depth : kDepths) {
    const int slot = plnDeepSlot(uint32_t(depth));
    ASSERT_GE(slot, 0);
    const uint8_t value[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    for (int kind = 0; kind < 6; ++kind)
      for (const qzrRect_t& r : kRects) {
        const qzrPoint_t ofs{int32_t(rng() % 40), int32_t(rng() % 3)};
        {
          Planes p(depth, rng, kind);
          plnFillRectBySlot[slot](p.kernel.data(), p.kernel.stride(), r, value);
          ref::fillRect(refOf(p.reference), r, value);
          p.check(describe("plnFillRect", depth, r));
        }
        {
          Planes p(depth, rng, kind);
          plnCopyRectBySlot[slot](p.src.data(), p.src.stride(), p.kernel.data(), p.kernel.stride(), r);
          ref::copyRect(refOf(p.reference), refOf(p.src), r);
          p.check(describe("plnCopyRect", depth, r));
        }
        {
          Planes p(depth, rng, kind);
          plnFillStencilBySlot[slot](p.stencil.data(), p.stencil.stride(), p.kernel.data(), p.kernel.stride(), r, value);
          ref::fillStencil(p.stencil.data(), p.stencil.stride(), refOf(p.reference), r, value, nullptr);
          p.check(describe("plnFillStencil", depth, r) + " stencil kind " + std::to_string(kind));
        }
        {
          Planes p(depth, rng, kind);
          plnFillStencilOfsBySlot[slot](p.stencil.data(), p.stencil.stride(), p.kernel.data(), p.kernel.stride(), r,
                                        value, ofs);
          ref::fillStencil(p.stencil.data(), p.stencil.stride(), refOf(p.reference), r, value, &ofs);
          p.check(describe("plnFillStencilOfs", depth, r) + " ofs " + std::to_string(ofs.x));
        }
        {
          Planes p(depth, rng, kind);
          plnCopyStencilBySlot[slot](p.stencil.data(), p.stencil.stride(), p.src.data(), p.src.stride(),
                                     p.kernel.data(), p.kernel.stride(), r);
          ref::copyStencil(p.stencil.data(), p.stencil.stride(), refOf(p.src), refOf(p.reference), r, nullptr);
          p.check(describe("plnCopyStencil", depth, r));
        }
        {
          Planes p(depth, rng, kind);
          plnCopyStencilOfsBySlot[slot](p.stencil.data(), p.stencil.stride(), p.src.data(), p.src.stride(),
                                        p.kernel.data(), p.kernel.stride(), r, ofs);
          ref::copyStencil(p.stencil.data(), p.stencil.stride(), refOf(p.src), refOf(p.reference), r, &ofs);
          p.check(describe("plnCopyStencilOfs", depth, r) + " ofs " + std::to_string(ofs.x));
        }
      }
  }
  EXPECT_EQ(plnDeepSlot(12), -1);
  EXPECT_EQ(plnDeepSlot(4), -1);
}

// Span-list rows (ascending toggles, inside after every odd one) against the reference rectangle fill
// of each inside stretch clipped to [left, right): random rows of short and long stretches, rows that
// start or end outside the clip, an odd count (open at the end), repeated positions (empty stretches),
// shifts that move positions left of 0 and past the row, and a shift too large for 32-bit positions.
TEST(RasterDeepKernels, SpanRowFillMatchesRectangleReference) {
  std::mt19937 rng(17);
  constexpr int32_t kWidth = 300;
  const uint8_t value[6] = {0x91, 0x82, 0x73, 0x64, 0x55, 0x46};
  const int64_t shifts[] = {0, 5, -40, 250, -70000, int64_t(1) << 33};
  for (int32_t depth : kDepths) {
    const int slot = plnDeepSlot(uint32_t(depth));
    for (int trial = 0; trial < 60; ++trial) {
      const int64_t shift = shifts[trial % 6];
      std::vector<uint16_t> toggles;
      uint32_t pos = uint32_t(rng() % 20);
      const uint32_t count = uint32_t(rng() % 24);
      for (uint32_t k = 0; k < count; ++k) {
        toggles.push_back(uint16_t(pos));
        pos += trial % 5 == 0 ? rng() % 3 : rng() % (trial % 3 ? 9 : 120);  // 0: a repeated position
      }
      const int32_t left = int32_t(rng() % 40), right = kWidth - int32_t(rng() % 40);
      GuardedPlane kernel(kWidth, 1, depth), reference(kWidth, 1, depth);
      kernel.randomize(rng);
      reference.setRows(kernel.rows());
      std::vector<uint8_t> bytes(toggles.size() * 2);
      if (!toggles.empty()) std::memcpy(bytes.data(), toggles.data(), bytes.size());
      const bool wrote = plnFillSpansBySlot[slot](kernel.data(), bytes.data(), uint32_t(toggles.size()), shift,
                                                  left, right, value);
      bool expectWrote = false;
      for (size_t k = 0; k + 1 < toggles.size(); k += 2) {
        const int64_t a = std::max<int64_t>(int64_t(toggles[k]) + shift, left);
        const int64_t b = std::min<int64_t>(int64_t(toggles[k + 1]) + shift, right);
        if (a < b) {
          ref::fillRect(refOf(reference), {int32_t(a), 0, int32_t(b), 1}, value);
          expectWrote = true;
        }
      }
      const std::string what = "plnFillSpans depth " + std::to_string(depth) + " trial " + std::to_string(trial);
      EXPECT_EQ(kernel.rows(), reference.rows()) << what;
      EXPECT_EQ(kernel.guardDamage(), "") << what;
      EXPECT_EQ(wrote, expectWrote) << what;
    }
  }
}

// A row range of a row-indexed span list (the table of row ends, the positions behind it) in one call
// against the one-row fill of each row: rows of random stretches, empty rows, a table whose last ends
// run past the positions (cut to them), ranges starting at row 0 and inside the list, short ranges and
// ones taller than the rows the fill looks ahead, at every depth and with shifts of both widths of
// position arithmetic.
TEST(RasterDeepKernels, SpanRowRangeMatchesRowByRow) {
  std::mt19937 rng(58);
  constexpr int32_t kWidth = 200;
  for (const int32_t listRows : {12, 80}) {
    const uint8_t value[6] = {0x13, 0x24, 0x35, 0x46, 0x57, 0x68};
    const int64_t shifts[] = {0, 7, -30, int64_t(1) << 33};
    for (int32_t depth : kDepths) {
      const int slot = plnDeepSlot(uint32_t(depth));
      for (int trial = 0; trial < 24; ++trial) {
        const int64_t shift = shifts[trial % 4];
        std::vector<uint32_t> table;
        std::vector<uint16_t> positions;
        for (int32_t r = 0; r < listRows; ++r) {
          const uint32_t n = r % 5 == 3 ? 0 : uint32_t(rng() % 7);
          uint32_t pos = uint32_t(rng() % 30);
          for (uint32_t k = 0; k < n; ++k, pos += 1 + rng() % 25) positions.push_back(uint16_t(pos));
          table.push_back(uint32_t(positions.size()));
        }
        const uint32_t entries = trial % 3 == 2 ? uint32_t(positions.size()) - std::min<uint32_t>(3, uint32_t(positions.size()))
                                                : uint32_t(positions.size());
        std::vector<uint8_t> bytes(table.size() * 4 + positions.size() * 2 + 2);
        std::memcpy(bytes.data(), table.data(), table.size() * 4);
        if (!positions.empty()) std::memcpy(bytes.data() + table.size() * 4, positions.data(), positions.size() * 2);
        const uint8_t* tab = bytes.data();
        const uint8_t* pos = bytes.data() + table.size() * 4;
        const uint32_t row0 = trial % 2 ? 0 : uint32_t(1 + rng() % 4), rows = uint32_t(listRows) - row0 - uint32_t(rng() % 3);
        const int32_t left = int32_t(rng() % 20), right = kWidth - int32_t(rng() % 20);
        GuardedPlane kernel(kWidth, int32_t(rows), depth), reference(kWidth, int32_t(rows), depth);
        kernel.randomize(rng);
        reference.setRows(kernel.rows());
        const bool wrote = plnFillSpanRowsBySlot[slot](kernel.data(), kernel.stride(), tab, pos, entries, row0, rows,
                                                       shift, left, right, value);
        bool expectWrote = false;
        for (uint32_t r = 0; r < rows; ++r) {
          const uint32_t from = row0 + r == 0 ? 0 : table[row0 + r - 1], end = std::min(table[row0 + r], entries);
          if (from < end && plnFillSpansBySlot[slot](reference.row(int32_t(r)), pos + 2 * size_t(from), end - from,
                                                     shift, left, right, value))
            expectWrote = true;
        }
        const std::string what = "plnFillSpanRows depth " + std::to_string(depth) + " trial " + std::to_string(trial) +
                                 " rows " + std::to_string(listRows);
        EXPECT_EQ(kernel.rows(), reference.rows()) << what;
        EXPECT_EQ(kernel.guardDamage(), "") << what;
        EXPECT_EQ(wrote, expectWrote) << what;
      }
    }
  }
}

// Runs long enough for the copy from a row of the value (more than one such row, too), with the value
// changing between calls and back, at 24 and 48 bits, through the rectangle and the stencil fills.
TEST(RasterDeepKernels, LongRunsMatchPerPixelReference) {
  std::mt19937 rng(5);
  constexpr int32_t kWidth = 9000;
  const qzrRect_t rects[] = {{0, 0, kWidth, 2}, {1, 0, kWidth - 3, 2}, {5, 1, 2060, 2}, {0, 0, 2047, 1}, {7, 0, 8199, 2}};
  const uint8_t values[][6] = {{1, 2, 3, 4, 5, 6}, {9, 8, 7, 6, 5, 4}, {1, 2, 3, 4, 5, 6}, {0xFF, 0, 0xFF, 0, 0xFF, 0}};
  for (int32_t depth : {24, 48}) {
    const int slot = plnDeepSlot(uint32_t(depth));
    for (const uint8_t* value : values)
      for (const qzrRect_t& r : rects) {
        GuardedPlane kernel(kWidth, 2, depth), reference(kWidth, 2, depth), stencil(kWidth + 32, 2, 1);
        kernel.randomize(rng);
        reference.setRows(kernel.rows());
        stencil.clear(0xFF);
        stencil.row(1)[300] = 0x7E;  // one part byte inside a long run
        plnFillRectBySlot[slot](kernel.data(), kernel.stride(), r, value);
        ref::fillRect(refOf(reference), r, value);
        EXPECT_EQ(kernel.rows(), reference.rows()) << describe("plnFillRect", depth, r);
        EXPECT_EQ(kernel.guardDamage(), "") << describe("plnFillRect", depth, r);
        kernel.randomize(rng);
        reference.setRows(kernel.rows());
        plnFillStencilBySlot[slot](stencil.data(), stencil.stride(), kernel.data(), kernel.stride(), r, value);
        ref::fillStencil(stencil.data(), stencil.stride(), refOf(reference), r, value, nullptr);
        EXPECT_EQ(kernel.rows(), reference.rows()) << describe("plnFillStencil", depth, r);
        EXPECT_EQ(kernel.guardDamage(), "") << describe("plnFillStencil", depth, r);
      }
  }
}

// Every stretch length from 1 to 70 pixels at starts of every byte phase, with the right limit just past
// the stretch (0 to 7 pixels, where a wide store that reads past the stretch must not reach it) or at the
// row's end, alone and followed by a second stretch 0 to 3 pixels after it: the span fills at every
// depth against the per-pixel reference, the guards after the row intact. The same fill of a row held in a
// block of exactly its bytes (ending at the right limit) reads and writes nothing outside it (the address
// checker of the test build sees any access after it).
TEST(RasterDeepKernels, SpanStretchesOfEveryLengthNearTheRightLimit) {
  constexpr int32_t kWidth = 96;
  const uint8_t value[6] = {0xC1, 0xB2, 0xA3, 0x94, 0x85, 0x76};
  std::mt19937 rng(21);
  for (int32_t depth : kDepths) {
    const int slot = plnDeepSlot(uint32_t(depth));
    for (int32_t len = 1; len <= 70; ++len)
      for (int32_t start = 0; start < 6 && start + len <= kWidth; ++start)
        for (int32_t past = 0; past <= 8; ++past) {
          const int32_t end = start + len;
          const int32_t right = past == 8 ? kWidth : std::min(kWidth, end + past);
          const int32_t gap = past % 4, second = std::min(kWidth, end + gap + 1 + past % 3);
          for (bool two : {false, true}) {
            std::vector<uint16_t> toggles{uint16_t(start), uint16_t(end)};
            if (two) toggles.insert(toggles.end(), {uint16_t(end + gap), uint16_t(second)});
            GuardedPlane kernel(kWidth, 1, depth), reference(kWidth, 1, depth);
            kernel.randomize(rng);
            reference.setRows(kernel.rows());
            std::vector<uint8_t> bytes(toggles.size() * 2);
            std::memcpy(bytes.data(), toggles.data(), bytes.size());
            const size_t rowBytes = size_t(right) * size_t(depth / 8);
            std::vector<uint8_t> tight(kernel.row(0), kernel.row(0) + rowBytes);
            const bool wrote = plnFillSpansBySlot[slot](kernel.data(), bytes.data(), uint32_t(toggles.size()), 0, 0,
                                                        right, value);
            for (size_t k = 0; k + 1 < toggles.size(); k += 2) {
              const int32_t b = std::min<int32_t>(toggles[k + 1], right);
              if (toggles[k] < b) ref::fillRect(refOf(reference), {toggles[k], 0, b, 1}, value);
            }
            const std::string what = "depth " + std::to_string(depth) + " length " + std::to_string(len) + " start " +
                                     std::to_string(start) + " right " + std::to_string(right) + (two ? " two" : "");
            EXPECT_TRUE(wrote) << what;
            EXPECT_EQ(kernel.rows(), reference.rows()) << what;
            EXPECT_EQ(kernel.guardDamage(), "") << what;
            plnFillSpansBySlot[slot](tight.data(), bytes.data(), uint32_t(toggles.size()), 0, 0, right, value);
            EXPECT_EQ(tight, std::vector<uint8_t>(reference.row(0), reference.row(0) + rowBytes)) << what << " (tight row)";
          }
        }
  }
}

TEST(RasterDeepKernels, WorkedRows) {
  {
    GuardedPlane p(8, 1, 24);
    const uint8_t v[3] = {0x11, 0x22, 0x33};
    plnFillRect24(p.data(), p.stride(), {0, 0, 4, 1}, v);
    const std::vector<uint8_t> expect{0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0x11, 0x22, 0x33};
    EXPECT_EQ(std::vector<uint8_t>(p.data(), p.data() + 12), expect);
    EXPECT_EQ(p.data()[12], 0);
  }
  {
    // A 16-bit fill of 3 pixels from an odd pixel writes exactly those pixels.
    GuardedPlane p(8, 1, 16);
    const uint8_t v[2] = {0x34, 0x12};
    plnFillRect16(p.data(), p.stride(), {1, 0, 4, 1}, v);
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(p.get(x, 0), x >= 1 && x < 4 ? 0x1234u : 0u) << x;
    EXPECT_EQ(p.guardDamage(), "");
  }
  {
    // Aligned stencil whose first byte is 0x80: with left 32 only pixel 32 changes; with left 40 the
    // byte governs pixels 32..39, left of the rectangle, and nothing changes.
    GuardedPlane st(64, 1, 1), p(80, 1, 8);
    st.row(0)[0] = 0x80;
    const uint8_t v = 0xAB;
    plnFillStencil8(st.data(), st.stride(), p.data(), p.stride(), {32, 0, 80, 1}, &v);
    for (int32_t x = 0; x < 80; ++x) EXPECT_EQ(p.get(x, 0), x == 32 ? 0xABu : 0u) << x;
    p.clear(0);
    plnFillStencil8(st.data(), st.stride(), p.data(), p.stride(), {40, 0, 80, 1}, &v);
    for (int32_t x = 0; x < 80; ++x) EXPECT_EQ(p.get(x, 0), 0u) << x;
  }
  {
    // 0xF0 in the 8-bit aligned fill: one group of four, the next four untouched.
    GuardedPlane st(32, 1, 1), p(8, 1, 8);
    p.clear(0x5A);
    st.row(0)[0] = 0xF0;
    const uint8_t v = 0x01;
    plnFillStencil8(st.data(), st.stride(), p.data(), p.stride(), {0, 0, 8, 1}, &v);
    EXPECT_EQ(std::vector<uint8_t>(p.data(), p.data() + 8), (std::vector<uint8_t>{1, 1, 1, 1, 0x5A, 0x5A, 0x5A, 0x5A}));
  }
  {
    // Offset stencil with sx = 5: bits 5, 6, 7 of the first byte govern the first three pixels.
    GuardedPlane st(32, 1, 1), p(8, 1, 32);
    st.row(0)[0] = 0x05;  // bits 5 and 7 counted from the top
    const uint8_t v[4] = {1, 2, 3, 4};
    plnFillStencilOfs32(st.data(), st.stride(), p.data(), p.stride(), {0, 0, 3, 1}, v, {5, 0});
    EXPECT_EQ(p.get(0, 0), 0x04030201u);
    EXPECT_EQ(p.get(1, 0), 0u);
    EXPECT_EQ(p.get(2, 0), 0x04030201u);
    st.row(0)[0] = 0x07;
    plnFillStencilOfs32(st.data(), st.stride(), p.data(), p.stride(), {0, 0, 3, 1}, v, {5, 0});
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(p.get(x, 0), 0x04030201u) << x;
    EXPECT_EQ(p.get(3, 0), 0u);
  }
}

}  // namespace
