// The optimised LUT objects: grid sizes, shifts, corners and gaps, the kernel each shape gets, the size
// limits, the range map, the written blocks, copies, allocation failures, and the kernels' rounding rules
// on hand-made grids.
#include <string>

#include "color/cmm_stream.h"
#include "tests/color/optlut_kit.h"

namespace ctest {
namespace {

// Pins down the structure and the arithmetic of the optimised LUTs with expected values worked out
// by hand. The first two tests call plain functions; the others share the fixture's context,
// counting heap and `lut`, whose 8-bit and 16-bit objects are reached through clut(bits). Tests
// that go through several shapes release `lut` before making the next one. The rounding tests at
// the end overwrite nodes after building, so that a single pixel shows how a kernel weighs and
// divides.
TEST(OptLutGrid, PointsFollowQualityAndInputs) {
  struct Row {
    uint32_t quality, inputs;
    int32_t points;
  };
  // With three inputs, qualities 1 to 6 give 2^(quality + 1) + 1 points, so 3 gives 17. Qualities
  // 0 and 7 fall back to 33 there, and the default shrinks as inputs grow. High qualities are
  // capped for many inputs (6 with four inputs gives 65, not 129), and one input has no grid,
  // hence 0.
  const Row rows[] = {{0, 3, 33}, {1, 3, 5},  {2, 3, 9},  {3, 3, 17}, {4, 3, 33}, {5, 3, 65}, {6, 3, 129},
                      {7, 3, 33}, {0, 4, 17}, {0, 5, 9},  {0, 6, 5},  {0, 8, 5},  {6, 4, 65}, {1, 4, 5},
                      {0, 2, 33}, {0, 1, 0},  {6, 1, 0},  {6, 8, 5}};
  for (const Row& r : rows)
    EXPECT_EQ(cmmOptimizedGridPoints(r.quality, r.inputs), r.points) << r.quality << " " << r.inputs;
}

TEST(OptLutDivision, ReciprocalsAreExactForEveryDividend) {
  // Every 32-bit value: the kernels' sums reach 65535 * 65535 and the rounded form stays below 2^31.
  uint64_t wrong = 0;
  // The counter is 64 bits wide because a 32-bit one would wrap to 0 after the last value and
  // never end the loop.
  for (uint64_t x = 0; x <= 0xffffffffu; ++x) {
    const uint32_t v = uint32_t(x);
    // Mismatches are summed and checked once at the end, which keeps a test assertion out of four
    // billion rounds.
    wrong += (cmmDiv255(v) != v / 255u) + (cmmDiv65535(v) != v / 65535u) + (cmmDiv8421247(v) != v / 8421247u);
    // The vector lanes' forms over every sum their kernels form.
    if (v <= 255u * 255u) wrong += cmmDiv255Lane(v) != v / 255u;
    // 65535 * 65535 is 4294836225, which still fits in 32 unsigned bits; above it the lane form is
    // not tested, so no kernel should feed it more.
    if (v <= 65535u * 65535u) wrong += cmmDiv65535Lane(v) != v / 65535u;
  }
  EXPECT_EQ(wrong, 0u);
}

using OptLutObject = OptLutTest;

TEST_F(OptLutObject, FieldsOfEachShape) {
  struct Row {
    uint32_t n, m, quality;
    int32_t points, corners;
    uint32_t shift8, mask8, shift16, mask16;
    std::vector<int32_t> gaps;
  };
  // With 33 points there are 32 cells, each 256 / 32 = 8 byte codes or 2048 word codes wide,
  // giving shifts 3 and 11 and masks 7 and 0x7FF. One input has no cells in bytes; in words it
  // splits the code into 12 bits of index and 4 of fraction.
  const Row rows[] = {
      {3, 3, 6, 129, 8, 1, 1, 9, 0x1FF, {}}, {3, 4, 0, 33, 8, 3, 7, 11, 0x7FF, {}},
      {4, 4, 0, 17, 16, 4, 15, 12, 0xFFF, {}}, {1, 3, 0, 0, 0, 0, 0, 4, 0xF, {}},
      {2, 3, 0, 33, 2, 3, 7, 11, 0x7FF, {1, 1}}, {5, 2, 0, 9, 5, 5, 31, 13, 0x1FFF, {4, 1, 1}},
      {8, 1, 0, 5, 8, 6, 63, 14, 0x3FFF, {4, 1, 1}}};
  for (const Row& r : rows) {
    cmmHandleRelease(&ctx, &lut);
    cmmOptimizedLutCreate(&ctx, &lut, r.n, r.m, r.quality);
    ASSERT_FALSE(pending());
    const cmmOptClut8* c8 = cmmOptClut8Of(clut(8));
    const cmmOptClut16* c16 = cmmOptClut16Of(clut(16));
    ASSERT_TRUE(c8 && c16);
    EXPECT_EQ(c8->points, r.points);
    EXPECT_EQ(c8->cornerCount, r.corners);
    EXPECT_EQ(c8->shift, r.shift8);
    EXPECT_EQ(c8->mask, r.mask8);
    EXPECT_EQ(c16->shift, r.shift16);
    EXPECT_EQ(c16->mask, r.mask16);
    EXPECT_EQ(std::vector<int32_t>(c8->gaps, c8->gaps + c8->gapCount), r.gaps);
    EXPECT_EQ(cmmElementOf(clut(8))->applyImage, cmmClutKernelFor(r.n, r.m, 8));
    // Corners: fast shapes the offsets of the cell's corners, the others the strides.
    if (r.n >= 2) {
      int32_t stride = int32_t(r.m);
      std::vector<int32_t> strides(r.n);
      // The last input varies fastest: its stride is m, and each earlier one is `points` times
      // larger. For 3 inputs, 4 outputs and 33 points that gives 4, 132 and 4356.
      for (uint32_t i = r.n; i-- > 0; stride *= r.points) strides[i] = stride;
      // Empty gaps mark the fast shapes, whose corner index has bit i set when input i steps to
      // its next node. The last corner is thus the sum of the strides, 4356 + 132 + 4 = 4492 in
      // the example above.
      if (r.gaps.empty()) {
        EXPECT_EQ(c8->corners[0], 0);
        EXPECT_EQ(c8->corners[(1 << r.n) - 1], [&] { int32_t s = 0; for (int32_t v : strides) s += v; return s; }());
        for (uint32_t i = 0; i < r.n; ++i) EXPECT_EQ(c8->corners[1 << i], strides[i]);
      } else {
        for (uint32_t i = 0; i < r.n; ++i) EXPECT_EQ(c8->corners[i], strides[i]);
      }
    }
  }
}

TEST_F(OptLutObject, MembersByShape) {
  struct Row {
    uint32_t n, m;
    cmmApplyImageFn k8, k16;
  };
  // One, three and four inputs have dedicated members for 1, 3 and 4 outputs and an xN member for
  // other counts; the remaining input counts share NxN.
  const Row rows[] = {{1, 1, cmmClutKernel1x1_8, cmmClutKernel1x1_16}, {1, 3, cmmClutKernel1x3_8, cmmClutKernel1x3_16},
                      {1, 4, cmmClutKernel1x4_8, cmmClutKernel1x4_16}, {1, 2, cmmClutKernel1xN_8, cmmClutKernel1xN_16},
                      {3, 1, cmmClutKernel3x1_8, cmmClutKernel3x1_16}, {3, 3, cmmClutKernel3x3_8, cmmClutKernel3x3_16},
                      {3, 4, cmmClutKernel3x4_8, cmmClutKernel3x4_16}, {3, 7, cmmClutKernel3xN_8, cmmClutKernel3xN_16},
                      {4, 1, cmmClutKernel4x1_8, cmmClutKernel4x1_16}, {4, 3, cmmClutKernel4x3_8, cmmClutKernel4x3_16},
                      {4, 4, cmmClutKernel4x4_8, cmmClutKernel4x4_16}, {4, 6, cmmClutKernel4xN_8, cmmClutKernel4xN_16},
                      {2, 3, cmmClutKernelNxN_8, cmmClutKernelNxN_16}, {6, 4, cmmClutKernelNxN_8, cmmClutKernelNxN_16}};
  for (const Row& r : rows) {
    cmmHandleRelease(&ctx, &lut);
    cmmOptimizedLutCreate(&ctx, &lut, r.n, r.m, 1);
    ASSERT_FALSE(pending());
    EXPECT_EQ(cmmElementOf(clut(8))->applyImage, r.k8) << r.n << "x" << r.m;
    EXPECT_EQ(cmmElementOf(clut(16))->applyImage, r.k16) << r.n << "x" << r.m;
  }
}

// More than eight inputs would overflow the node count in 32 bits and the kernels' scratch.
TEST_F(OptLutObject, RefusesShapesOutsideTheLimits) {
  // Covers too many inputs, none, no outputs, and 256 outputs, which the one-byte output count of
  // a written block could not hold.
  for (auto [n, m] : {std::pair<uint32_t, uint32_t>{9, 3}, {15, 4}, {0, 3}, {3, 0}, {3, 256}}) {
    cmmOptimizedLutCreate(&ctx, &lut, n, m, 0);
    EXPECT_EQ(error(), CMM_ERR_ARGUMENT) << n << "x" << m;
    EXPECT_EQ(lut.payload, nullptr);
    // Drops the pending error so that the next shape is judged by its own.
    clear();
  }
}

TEST_F(OptLutObject, NarrowRangeFillsTheRangeMaps) {
  const float low[3] = {0, 0, 0}, high[3] = {127.5f, 255, 255};
  build(3, 3, 0, 1, low, high, false);
  const cmmOptClut8* c8 = cmmOptClut8Of(clut(8));
  const cmmOptClut16* c16 = cmmOptClut16Of(clut(16));
  EXPECT_EQ(c8->low[0], 0);
  EXPECT_EQ(c8->high[0], 32768);  // 127.5 * 65535 / 255 rounded up
  // The width is high minus low, here 32768 - 0.
  EXPECT_EQ(c16->width[0], 32768);
  EXPECT_EQ(c8->high[1], 65535);
  // Byte 128 widens to 128 * 257 = 32896, already above the upper end 32768, so it saturates; 127
  // gives 32639 and is still inside. The map is interleaved, three channels per byte value.
  for (uint32_t u = 128; u < 256; ++u) EXPECT_EQ(c8->rangeMap[3 * u], 255) << u;
  EXPECT_EQ(c8->rangeMap[3 * 64], 128);  // twice the slope: 64 * 257 * 65535 / 32768 >> 8
  // A full range leaves bytes unchanged, since u * 257 >> 8 is u.
  for (uint32_t u = 0; u < 256; ++u) EXPECT_EQ(c8->rangeMap[3 * u + 1], u);
  EXPECT_EQ(c16->rangeMap[3 * 255 + 2], 65535);
  // The lut16 input table of channel 0 saturates from the middle on.
  EXPECT_EQ(c16->tagTables[4095], 65535);
  // Each channel has 4096 entries, so channel 1 begins at 4096.
  EXPECT_EQ(c16->tagTables[4096 + 4095], 65535);
  // A quarter of the way along, the doubled slope gives about 32775, so the table is still rising
  // here.
  EXPECT_LT(c16->tagTables[1024], 40000);
}

// Block sizes and the first fields of what the writers emit.
TEST_F(OptLutObject, WrittenBlocksHaveTheirSizes) {
  struct Row {
    uint32_t n, m, quality, size8, size16;
  };
  // A lut8 block is 48 bytes, 256 per input, the nodes and 256 per output. A lut16 block has 52
  // bytes before its tables and two bytes per entry. With one input that is 52 + 2 * 2 + 3 * 4097
  // * 2 = 24638; with more, each input table takes 4096 * 2 = 8192 and each output table 2 * 2 =
  // 4.
  const Row rows[] = {{1, 3, 0, 48 + 256 + 768, 24638},
                      {3, 4, 1, 48 + 768 + 4 * 125 + 1024, 52 + 3 * 8192 + 8 * 125 + 16},
                      {4, 1, 1, 48 + 1024 + 625 + 256, 52 + 4 * 8192 + 2 * 625 + 4}};
  for (const Row& r : rows) {
    cmmHandleRelease(&ctx, &lut);
    build(r.n, r.m, r.quality, 3, nullptr, nullptr, false);
    uint32_t tag = 0;
    cmmOptimizedLutTagSize(&ctx, &lut, &tag);
    // The LUT reports the size of its 16-bit block with padding, so 24638 becomes 24640.
    EXPECT_EQ(tag, (r.size16 + 3) & ~3u);
    for (int bits : {8, 16}) {
      const uint32_t expected = bits == 8 ? r.size8 : r.size16;
      // The buffer is 64 bytes longer than the block, so the final position reflects what was
      // written and not where the memory ended.
      std::vector<uint8_t> block(expected + 64, 0xEE);
      cmmHandle stream;
      cmmStreamOpenMemory(&ctx, &stream, uint32_t(block.size()), block.data(), 0, 0);
      ASSERT_FALSE(pending());
      EXPECT_EQ(cmmHandleWrite(&ctx, clut(bits), &stream), 1);
      EXPECT_EQ(cmmStreamTell(&ctx, &stream), int64_t((expected + 3) & ~3u)) << r.n << "x" << r.m << " " << bits;
      cmmHandleRelease(&ctx, &stream);
      EXPECT_EQ(std::string(block.begin(), block.begin() + 4), bits == 8 ? "mft1" : "mft2");
      EXPECT_EQ(block[8], r.n);
      EXPECT_EQ(block[9], r.m);
      EXPECT_EQ(block[10], uint8_t(cmmOptimizedGridPoints(r.quality, r.n)));
      EXPECT_EQ(block[12 + 1], 1);  // the matrix's first entry 0x00010000
      if (bits == 16) {
        // The entry counts are big-endian words. With several inputs the curves sit in the input
        // tables and the outputs get two-entry ones; with one input it is the reverse, and the
        // 4097-entry curves are output tables.
        EXPECT_EQ(block[48] << 8 | block[49], r.n >= 2 ? 4096 : 2);
        EXPECT_EQ(block[50] << 8 | block[51], r.n >= 2 ? 2 : 4097);
      }
    }
  }
}

TEST_F(OptLutObject, CopiesConvertAlike) {
  build(3, 4, 2, 8);
  cmmHandle copy;
  cmmHandleInit(&ctx, &copy, 0);
  cmmHandleClone(&ctx, &lut, &copy);
  ASSERT_FALSE(pending());
  ASSERT_NE(cmmOptimizedLutClut(&ctx, &copy, 8)->payload, clut(8)->payload);
  std::mt19937 rng(4);
  Image src, a, b;
  src.shape(3, 19, 3, 1, MapKind::Identity);
  src.randomize(rng);
  a.shape(4, 19, 3, 2, MapKind::Identity);
  b = a;
  cmmHandle s, da, db;
  src.wrap(&ctx, &s);
  a.wrap(&ctx, &da);
  b.wrap(&ctx, &db);
  // Byte input with word output selects the 16-bit object, so the comparison below exercises that
  // half of the copy.
  cmmOptimizedLutApply(&ctx, &lut, &s, &da);
  cmmHandleRelease(&ctx, &lut);  // the copy owns its own tables
  cmmOptimizedLutApply(&ctx, &copy, &s, &db);
  EXPECT_EQ(a.memory, b.memory);
  for (cmmHandle* h : {&s, &da, &db, &copy}) cmmHandleRelease(&ctx, h);
}

TEST_F(OptLutObject, ApplyPicksTheObjectBySampleSize) {
  build(3, 3, 0, 9);
  std::mt19937 rng(5);
  // Bytes on both sides select the 8-bit object; a word on either side selects the 16-bit one.
  for (auto [sb, db, bits] : {std::tuple<uint32_t, uint32_t, int>{1, 1, 8}, {1, 2, 16}, {2, 1, 16}, {2, 2, 16}}) {
    Image src, a, b;
    src.shape(3, 13, 2, sb, MapKind::Identity);
    src.randomize(rng);
    a.shape(3, 13, 2, db, MapKind::Identity);
    b = a;
    cmmHandle s, d;
    src.wrap(&ctx, &s);
    a.wrap(&ctx, &d);
    cmmOptimizedLutApply(&ctx, &lut, &s, &d);
    cmmHandleRelease(&ctx, &s);
    cmmHandleRelease(&ctx, &d);
    run(bits, src, b, true);
    EXPECT_EQ(a.memory, b.memory) << sb << db;
  }
}

TEST_F(OptLutObject, AllocationFailuresLeaveNothingBehind) {
  const long base = heap.live;  // the context
  // Each round moves the failing allocation one further along, until a round completes without
  // failure. That last round goes through the leak check too before the loop ends, and the limit
  // of 100 stops a loop in which failures never cease.
  for (long fail = 1;; ++fail) {
    heap.failNext(fail);
    cmmHandle source;
    const uint32_t points[3] = {2, 2, 2};
    cmmClutElementCreate(&ctx, &source, 3, 3, points, nullptr, nullptr);
    const bool sourceMade = !pending();
    if (sourceMade) {
      cmmOptimizedLutCreate(&ctx, &lut, 3, 3, 1);
      // Filling is tried only when creation succeeded, so an error seen below comes from the first
      // step that failed.
      if (!pending()) cmmOptimizedLutFill(&ctx, &lut, &source, nullptr, nullptr);
    }
    const bool failed = pending();
    if (failed) {
      EXPECT_EQ(error(), CMM_ERR_NOMEM) << fail;
      // A table that was made keeps empty tables.
      if (const cmmOptClut16* c16 = cmmOptClut16Of(cmmOptimizedLutClut(&ctx, &lut, 16))) {
        // Quality 1 gives 5 points, so three inputs and three outputs have 5^3 * 3 = 375 entries.
        for (int i = 0; i < 3 * 125; ++i) EXPECT_EQ(c16->grid[i], 0) << fail << " grid " << i;
        EXPECT_EQ(c16->channelTables[0][4095], 0) << fail;
      }
    }
    cmmHandleRelease(&ctx, &source);
    cmmHandleRelease(&ctx, &lut);
    clear();
    heap.failAt = 0;
    // Counted after both handles are released, so a block still live here was lost on the failure
    // path.
    EXPECT_EQ(heap.live, base) << fail;
    if (!failed) break;
    ASSERT_LT(fail, 100);
  }
}

// ---- the rounding rules on hand-made grids -------------------------------------------------------------

class OptLutRounding : public OptLutTest {
 protected:
  // Every node of both grids (or every entry of the one-input tables) holds `value16` (16-bit grid) and
  // `value8` (8-bit grid).
  void flat(uint32_t n, uint32_t m, uint32_t quality, uint32_t value8, uint32_t value16) {
    cmmHandleRelease(&ctx, &lut);
    build(n, m, quality, 1, nullptr, nullptr, false);
    cmmOptClut8* c8 = cmmOptClut8Of(clut(8));
    cmmOptClut16* c16 = cmmOptClut16Of(clut(16));
    // Four inputs with three outputs at quality 1 give 3 * 5^4 = 1875 entries; both grids have the
    // same number of them.
    uint64_t g = m;
    for (uint32_t i = 0; i < n; ++i) g *= uint64_t(c8->points);
    for (uint64_t i = 0; n >= 2 && i < g; ++i) c8->grid[i] = uint8_t(value8), c16->grid[i] = uint16_t(value16);
  }
  // One pixel through the object's member.
  std::vector<uint32_t> convert(int bits, std::vector<uint32_t> in, uint32_t sb, uint32_t db, uint32_t m) {
    // The number of values given becomes the number of channels, so it has to match the inputs of
    // the current `lut`.
    Image s, d;
    s.shape(uint32_t(in.size()), 1, 1, sb, MapKind::Identity);
    for (uint32_t i = 0; i < in.size(); ++i) s.set(0, 0, i, in[i]);
    d.shape(m, 1, 1, db, MapKind::Identity);
    run(bits, s, d, false);
    std::vector<uint32_t> out(m);
    for (uint32_t o = 0; o < m; ++o) out[o] = d.get(0, 0, o);
    return out;
  }
};

TEST_F(OptLutRounding, SixteenBitNodesIntoBytesRoundToNearest) {
  struct Row {
    uint32_t n, node, expected;
  };
  // Nodes are scaled by 255 / 65535: 32767 gives 127.498 and 32768 gives 127.502, on either side
  // of the rounding step. 128 and 129 straddle the one between 0 and 1; taking the high byte would
  // give 0 for 129.
  const Row rows[] = {{4, 32767, 127}, {4, 32768, 128}, {4, 65535, 255}, {3, 128, 0}, {3, 129, 1}, {3, 65535, 255},
                      {3, 32767, 127}, {4, 128, 0}};
  for (const Row& r : rows) {
    flat(r.n, 3, 1, 0, r.node);
    // With equal nodes the weights cannot matter, so different inputs must give the same byte and
    // only the final rounding shows.
    for (uint32_t x : {0u, 77u, 255u})
      EXPECT_EQ(convert(16, std::vector<uint32_t>(r.n, x), 1, 1, 3), std::vector<uint32_t>(3, r.expected))
          << r.n << " inputs, node " << r.node << ", input " << x;
  }
}

// 65280 = 255 * 256: the one-input and generic members truncate (255), the four-input rounding gives 254.
TEST_F(OptLutRounding, TruncationAgainstRounding) {
  flat(4, 1, 1, 0, 65280);
  // 65280 / 257 is 254.008, which rounds to 254, while its high byte is 255.
  EXPECT_EQ(convert(16, {9, 9, 9, 9}, 1, 1, 1)[0], 254u);
  flat(2, 1, 1, 0, 65280);
  EXPECT_EQ(convert(16, {9, 9}, 1, 1, 1)[0], 255u);
  cmmHandleRelease(&ctx, &lut);
  build(1, 1, 0, 1, nullptr, nullptr, false);
  cmmOptClut16* c16 = cmmOptClut16Of(clut(16));
  // A one-input object converts through its channel table and has no grid, so the 4097 entries are
  // set directly.
  for (int i = 0; i < 4097; ++i) c16->channelTables[0][i] = 65280;
  EXPECT_EQ(convert(16, {1234}, 2, 1, 1)[0], 255u);
}

TEST_F(OptLutRounding, OneInputSixteenBitInterpolation) {
  build(1, 1, 0, 1, nullptr, nullptr, false);
  cmmOptClut16* c16 = cmmOptClut16Of(clut(16));
  int32_t* t = c16->channelTables[0];
  for (int i = 0; i < 4097; ++i) t[i] = i * 16;
  // The falling pair makes the interpolated difference negative, which separates truncation toward
  // zero from rounding down: -53.3 becomes -53 and gives 947, where rounding down would give 946.
  t[0x234] = 1000, t[0x235] = 900, t[4096] = 65535;
  EXPECT_EQ(convert(16, {0x2348}, 2, 2, 1)[0], 947u);  // 1000 - 800 / 15 truncated toward zero
  EXPECT_EQ(convert(16, {0x234F}, 2, 2, 1)[0], 900u);  // r = 15 reaches t[k + 1]
  // The fraction is divided by 15, not 16, so 0x234F already reaches the next entry and 0x2350,
  // with fraction 0, starts from it.
  EXPECT_EQ(convert(16, {0x2350}, 2, 2, 1)[0], 900u);
  EXPECT_EQ(convert(16, {0}, 2, 2, 1)[0], 0u);
  // The top code has index 4095 and fraction 15, which is how the extra entry t[4096] is reached.
  EXPECT_EQ(convert(16, {65535}, 2, 2, 1)[0], 65535u);
}

TEST_F(OptLutRounding, EightBitGridTruncates) {
  // Three inputs at 33 points: input 0 = 8 lies in cell 1 with fraction 1: (254 * node 1 + node 2) / 255.
  build(3, 1, 0, 1, nullptr, nullptr, false);
  cmmOptClut8* c8 = cmmOptClut8Of(clut(8));
  // Corner 1 is one step along input 0, here 33 * 33 = 1089 entries.
  const int32_t stride0 = c8->corners[1];
  c8->grid[1 * stride0] = 1;
  c8->grid[2 * stride0] = 2;
  EXPECT_EQ(convert(8, {8, 0, 0}, 1, 1, 1)[0], 1u);       // (254 + 2) / 255 = 1
  // 32 steps along each input reach the last node: 32 * (1089 + 33 + 1) = 35936, the final index
  // of a 33^3 grid.
  EXPECT_EQ(convert(8, {255, 255, 255}, 1, 1, 1)[0], c8->grid[c8->corners[7] * 32]);
  c8->grid[0] = 200;
  EXPECT_EQ(convert(8, {0, 0, 0}, 1, 1, 1)[0], 200u);
}

TEST_F(OptLutRounding, FourInputExampleWeights) {
  // G = 17, inputs (136, 40, 200, 255): weights 0, 115, 4, 6, 130 on corners 0, 8, 12, 13, 15.
  build(4, 1, 0, 21);
  const cmmOptClut8* c8 = cmmOptClut8Of(clut(8));
  const int32_t* k = c8->corners;
  // The cells are the high four bits of each input: 8, 2, 12 and 15. Input 255 stays in cell 15
  // with a full fraction, so the corners read never go past the last node.
  const uint8_t* c0 = c8->grid + 8 * k[1] + 2 * k[2] + 12 * k[4] + 15 * k[8];
  // The fractions v * 16 - 255 * cell are 136, 130, 140 and 255. Taken from largest to smallest
  // they visit inputs 3, 2, 0 and 1, so the path runs through corners 8, 12, 13 and 15. The
  // weights are the drops between neighbours, 255 - 140 = 115, 140 - 136 = 4, 136 - 130 = 6 and
  // the remaining 130; they add up to 255.
  const uint32_t sum = 115u * c0[k[8]] + 4u * c0[k[12]] + 6u * c0[k[13]] + 130u * c0[k[15]];
  EXPECT_EQ(convert(8, {136, 40, 200, 255}, 1, 1, 1)[0], sum / 255);
}

}  // namespace
}  // namespace ctest
