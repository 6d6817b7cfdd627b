// The blit's entry: which member it chooses for every operation, format pair, width relation and mirror
// (through the chosen-member hook), that the caller's rectangle reads as before after every call, and
// worked cases of the mapping, the operations and the mends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "raster/rop/rop_blit.h"
#include "raster_kit.h"

namespace {

using rasterKit::GuardedPlane;

struct Row {
  bool paletted;
  int32_t srcBits;
  int32_t dstBits;
  const char* pairWord;  // null: the pair is outside the selection table and draws nothing
};

// The selection table, row by row, plus pairs that fall outside it.
const Row kRows[] = {
    {true, 1, 32, "Pal1To32"},  {true, 1, 8, "Pal1To8"},    {true, 1, 24, "Pal1To24"},  {true, 1, 16, "Pal1To16"},
    {true, 1, 48, "Pal1To48"},  {true, 8, 32, "Pal8To32"},  {true, 8, 8, "Pal8To8"},    {true, 8, 24, "Pal8To24"},
    {true, 8, 16, "Pal8To16"},  {true, 8, 48, "Pal8To48"},  {true, 2, 32, "Pal4To32"},  {true, 4, 32, "Pal4To32"},
    {true, 2, 8, "Pal4To8"},    {true, 4, 8, "Pal4To8"},    {true, 2, 24, "Pal4To24"},  {true, 4, 24, "Pal4To24"},
    {true, 2, 16, "Pal4To16"},  {true, 4, 16, "Pal4To16"},  {true, 2, 48, "Pal4To48"},  {true, 4, 48, "Pal4To48"},
    {false, 1, 1, "1"},         {false, 2, 2, "2"},         {false, 4, 4, "4"},         {false, 8, 8, "8"},
    {false, 16, 16, "16"},      {false, 16, 24, "16To24"},  {false, 24, 24, "24"},      {false, 32, 32, "32"},
    {false, 32, 24, "32To24"},  {false, 48, 48, "48"},
    // Outside the table.
    {false, 16, 8, nullptr},    {false, 8, 16, nullptr},    {false, 1, 8, nullptr},     {false, 24, 32, nullptr},
    {false, 48, 24, nullptr},   {false, 3, 3, nullptr},     {false, 12, 12, nullptr},   {false, 64, 64, nullptr},
    {true, 3, 32, nullptr},     {true, 4, 1, nullptr},      {true, 8, 4, nullptr},      {true, 1, 1, nullptr},
    {true, 0, 32, nullptr},     {false, 0, 0, nullptr},
    // A palette on a source deeper than 8 bits is ignored.
    {true, 16, 16, "16"},       {true, 32, 24, "32To24"},   {true, 24, 24, "24"},
};

struct Op {
  int32_t rop;
  const char* setWord;
};
const Op kOps[] = {{0xCC, "SrcCopy"}, {0x33, "NotSrcCopy"}, {0x22, "DstAndNotSrc"}, {0xEE, "SrcPaint"},
                   {0x88, "Rop"},     {0x66, "Rop"},        {0x00, "Rop"},          {0x1CC, "Rop"},
                   {0xF0, "Rop"},     {-1, "Rop"}};

TEST(RopEntry, ChoosesTheMemberOfTheSelectionTableAndRestoresTheRectangle) {
  const uint8_t palette[8 * 256] = {};
  int checked = 0;
  for (const Row& row : kRows)
    for (const Op& op : kOps)
      for (int32_t widthDelta : {0, 7, -7})
        for (int mirror = 0; mirror < 4; ++mirror) {
          const int32_t srcBits = row.srcBits > 0 ? row.srcBits : 8, dstBits = row.dstBits > 0 ? row.dstBits : 8;
          GuardedPlane src(40, 6, srcBits), dst(64, 12, dstBits);
          qzrSurface_t s = src.surface();
          s.bitsPerPixel = row.srcBits;
          s.width = 30;
          s.height = 5;
          s.palette = row.paletted ? palette : nullptr;
          qzrSurface_t d = dst.surface();
          d.bitsPerPixel = row.dstBits;
          const qzrRect_t entry{mirror & 1 ? 10 + 30 + widthDelta : 10, mirror & 2 ? 9 : 2,
                                mirror & 1 ? 10 : 10 + 30 + widthDelta, mirror & 2 ? 2 : 9};
          qzrRect_t rect = entry;
          const qzrRect_t clip{0, 0, 64, 12};
          ropChoice_t c;
          ropStretchBltChosen(d, s, rect, &clip, 1, op.rop, &c);
          const std::string what = std::string(row.pairWord ? row.pairWord : "none") + " src " +
                                   std::to_string(row.srcBits) + " dst " + std::to_string(row.dstBits) + " rop " +
                                   std::to_string(op.rop) + " delta " + std::to_string(widthDelta) + " mirror " +
                                   std::to_string(mirror);
          EXPECT_EQ(rect.left, entry.left) << what;
          EXPECT_EQ(rect.top, entry.top) << what;
          EXPECT_EQ(rect.right, entry.right) << what;
          EXPECT_EQ(rect.bottom, entry.bottom) << what;
          EXPECT_EQ(c.hMirror, mirror & 1) << what;
          EXPECT_EQ(c.vMirror, (mirror >> 1) & 1) << what;
          EXPECT_EQ(c.hClass, widthDelta == 0 ? 0 : widthDelta > 0 ? 1 : 3) << what;
          EXPECT_EQ(c.vClass, 1) << what;  // 7 rows from 5
          if (row.pairWord == nullptr) {
            EXPECT_EQ(c.pair, -1) << what;
            EXPECT_FALSE(c.called) << what;
            continue;
          }
          const bool direct = !row.paletted || row.srcBits > 8;
          const bool sameDepth = direct && row.srcBits == row.dstBits;
          std::string variant;
          if (mirror & 1) variant = "Mirror";
          else if (sameDepth) variant = widthDelta == 0 ? "Same" : "Scaled";
          const std::string expect = std::string("ropBlt") + op.setWord + "_" + row.pairWord + variant;
          EXPECT_EQ(ropMemberName(c.set, c.pair, c.variant), expect) << what;
          EXPECT_TRUE(c.called) << what;
          ++checked;
        }
  EXPECT_GT(checked, 1000);
}

TEST(RopEntry, NameTableAndSlots) {
  // Every slot is filled; the paletted and converting pairs share one plain member for both widths.
  std::vector<ropKernelFn> members;
  for (int32_t set = 0; set < ropSetCount; ++set)
    for (int32_t pair = 0; pair < ropPairCount; ++pair) {
      for (int32_t v = 0; v < ropVariantCount; ++v) {
        ASSERT_NE(ropKernels.fn[set][pair][v], nullptr) << ropMemberName(set, pair, v);
        members.push_back(ropKernels.fn[set][pair][v]);
      }
      if (!ropPairHasSame(pair)) {
        EXPECT_EQ(ropKernels.fn[set][pair][0], ropKernels.fn[set][pair][1]);
      }
    }
  std::sort(members.begin(), members.end(), std::less<>());
  members.erase(std::unique(members.begin(), members.end()), members.end());
  EXPECT_EQ(members.size(), 290u);
  EXPECT_EQ(ropMemberName(ropSetSrcPaint, ropPairPal8To16, ropVariantMirror), "ropBltSrcPaint_Pal8To16Mirror");
  EXPECT_EQ(ropMemberName(ropSetRop, ropPair8, ropVariantScaled), "ropBltRop_8Scaled");
  EXPECT_EQ(ropMemberName(ropSetSrcCopy, ropPairPal4To48, ropVariantSame), "ropBltSrcCopy_Pal4To48");
  EXPECT_EQ(ropMemberName(ropSetSrcCopy, ropPairPal4To48, ropVariantScaled), "ropBltSrcCopy_Pal4To48");
  EXPECT_EQ(ropMemberName(ropSetDstAndNotSrc, ropPair32To24, ropVariantMirror), "ropBltDstAndNotSrc_32To24Mirror");
  EXPECT_EQ(ropMemberName(ropSetNotSrcCopy, ropPair1, ropVariantSame), "ropBltNotSrcCopy_1Same");
  // 290 distinct names: 25 pairs, of which 8 have three variants and 17 two, in five sets.
  std::vector<std::string> names;
  for (int32_t set = 0; set < ropSetCount; ++set)
    for (int32_t pair = 0; pair < ropPairCount; ++pair)
      for (int32_t v = 0; v < ropVariantCount; ++v) names.push_back(ropMemberName(set, pair, v));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  EXPECT_EQ(names.size(), 290u);
}

// An 8-bit source of 100 x 50 whose pixel (x, y) is x + y into a 300 x 120 destination of 0xEE bytes.
struct Gray8 {
  GuardedPlane src{100, 50, 8}, dst{300, 120, 8};
  Gray8() {
    for (int32_t y = 0; y < 50; ++y)
      for (int32_t x = 0; x < 100; ++x) src.put(x, y, uint64_t((x + y) & 0xFF));
    dst.clear(0xEE);
  }
  qzrSurface_t s(int32_t w = 100, int32_t h = 50) {
    qzrSurface_t r = src.surface();
    r.width = w;
    r.height = h;
    return r;
  }
};

TEST(RopEntry, WorkedMapping) {
  {
    Gray8 g;
    qzrRect_t rect{10, 20, 110, 70};
    ropChoice_t c;
    ropStretchBltChosen(g.dst.surface(), g.s(), rect, &rect, 1, 0xCC, &c);
    EXPECT_EQ(ropMemberName(c.set, c.pair, c.variant), "ropBltSrcCopy_8Same");
    EXPECT_EQ(g.dst.get(10, 20), 0u);
    EXPECT_EQ(g.dst.get(109, 69), 99u + 49u);
    EXPECT_EQ(g.dst.get(9, 20), 0xEEu);
    EXPECT_EQ(g.dst.get(110, 20), 0xEEu);
  }
  {
    // Mirrored by a reversed rectangle; the rectangle doubles as its own clip list, which sees it
    // normalised for the length of the call.
    Gray8 g;
    qzrRect_t rect{110, 20, 10, 70};
    ropChoice_t c;
    ropStretchBltChosen(g.dst.surface(), g.s(), rect, &rect, 1, 0xCC, &c);
    EXPECT_EQ(ropMemberName(c.set, c.pair, c.variant), "ropBltSrcCopy_8Mirror");
    EXPECT_EQ(rect.left, 110);
    EXPECT_EQ(rect.right, 10);
    EXPECT_EQ(g.dst.get(109, 20), 0u);   // right - 1 takes source column 0
    EXPECT_EQ(g.dst.get(10, 20), 99u);
  }
  {
    // Both axes reversed.
    Gray8 g;
    qzrRect_t rect{110, 70, 10, 20};
    const qzrRect_t clip{0, 0, 300, 120};
    ropStretchBltChosen(g.dst.surface(), g.s(), rect, &clip, 1, 0xCC, nullptr);
    EXPECT_EQ(rect.top, 70);
    EXPECT_EQ(rect.bottom, 20);
    EXPECT_EQ(g.dst.get(109, 69), 0u);
    EXPECT_EQ(g.dst.get(10, 20), 99u + 49u);
  }
  {
    // Mirrored through a clip of the right half: the span shows the right half of the source, reversed in
    // place: column right - 1 takes source column 50 and column left + 50 source column 99.
    Gray8 g;
    qzrRect_t rect{110, 20, 10, 70};
    const qzrRect_t clip{60, 20, 110, 70};
    ropStretchBltChosen(g.dst.surface(), g.s(), rect, &clip, 1, 0xCC, nullptr);
    EXPECT_EQ(g.dst.get(109, 20), 50u);
    EXPECT_EQ(g.dst.get(60, 20), 99u);
    EXPECT_EQ(g.dst.get(59, 20), 0xEEu);
  }
  {
    // Widths 107 and 93 are classes 1 and 3, both through the Scaled member.
    for (int32_t w : {107, 93}) {
      Gray8 g;
      qzrRect_t rect{10, 20, 10 + w, 70};
      ropChoice_t c;
      ropStretchBltChosen(g.dst.surface(), g.s(), rect, &rect, 1, 0xCC, &c);
      EXPECT_EQ(c.hClass, w > 100 ? 1 : 3);
      EXPECT_EQ(ropMemberName(c.set, c.pair, c.variant), "ropBltSrcCopy_8Scaled");
      for (int32_t x = 0; x < w; ++x) ASSERT_EQ(g.dst.get(10 + x, 20), uint64_t(x * 100 / w)) << w << " " << x;
    }
  }
  {
    // Enlarging 3 pixels to 7 takes columns 0, 0, 0, 1, 1, 2, 2; reducing 7 to 3 takes 0, 2, 4.
    Gray8 g;
    qzrRect_t up{0, 0, 7, 1}, down{0, 1, 3, 2};
    ropStretchBlt(g.dst.surface(), g.s(3, 1), nullptr, up, &up, 1, 0xCC);
    ropStretchBlt(g.dst.surface(), g.s(7, 1), nullptr, down, &down, 1, 0xCC);
    const uint64_t wantUp[] = {0, 0, 0, 1, 1, 2, 2}, wantDown[] = {0, 2, 4};
    for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(g.dst.get(x, 0), wantUp[x]);
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(g.dst.get(x, 1), wantDown[x]);
  }
  {
    // A clip count of 0 draws nothing and still restores a reversed rectangle; a source without pixels
    // draws nothing.
    Gray8 g;
    qzrRect_t rect{110, 70, 10, 20};
    const qzrRect_t clip{0, 0, 300, 120};
    ropChoice_t c;
    ropStretchBltChosen(g.dst.surface(), g.s(), rect, &clip, 0, 0xCC, &c);
    EXPECT_TRUE(c.called);
    EXPECT_EQ(rect.left, 110);
    EXPECT_EQ(rect.top, 70);
    for (const auto& [w, h] : {std::pair{0, 50}, std::pair{-100, 50}, std::pair{100, 0}}) {
      ropStretchBltChosen(g.dst.surface(), g.s(w, h), rect, &clip, 1, 0xCC, &c);
      EXPECT_FALSE(c.called);
    }
    EXPECT_EQ(g.dst.rows(), std::vector<uint8_t>(size_t(g.dst.rowBytes()) * 120, 0xEE));
  }
}

// Every code of the argument set whose result depends on source and destination alone comes from its
// truth table; 0x00 clears, 0xAA keeps, 0xFF sets, 0x55 inverts the destination. Codes that need a
// pattern or exceed a byte draw nothing.
TEST(RopEntry, ArgumentSetTruthTable) {
  for (int32_t rop = 0; rop <= 0x1FF; ++rop) {
    GuardedPlane src(4, 1, 8), dst(4, 1, 8);
    const uint8_t s[4] = {0x00, 0x00, 0xFF, 0xFF}, d[4] = {0x00, 0xFF, 0x00, 0xFF};
    for (int32_t x = 0; x < 4; ++x) {
      src.put(x, 0, s[x]);
      dst.put(x, 0, d[x]);
    }
    qzrSurface_t ss = src.surface();
    qzrRect_t rect{0, 0, 4, 1};
    ropStretchBlt(dst.surface(), ss, nullptr, rect, &rect, 1, rop);
    const bool drawable = rop <= 0xFF && (rop >> 4) == (rop & 0xF);
    for (int32_t x = 0; x < 4; ++x) {
      // Minterm 2S + D of the code's nibble.
      const uint64_t want = !drawable ? d[x] : ((rop >> (2 * (s[x] & 1) + (d[x] & 1))) & 1) ? 0xFF : 0x00;
      ASSERT_EQ(dst.get(x, 0), want) << "rop " << rop << " pixel " << x;
    }
  }
}

TEST(RopEntry, WorkedOperationsOnDeepPixels) {
  struct Case {
    int32_t bits, rop;
    std::vector<uint8_t> d, s, want;
  };
  const Case cases[] = {
      {24, 0x22, {0x12, 0x34, 0x56}, {0xF0, 0x0F, 0xFF}, {0x02, 0x30, 0x00}},
      {24, 0xEE, {0x12, 0x34, 0x56}, {0xF0, 0x0F, 0xFF}, {0xF2, 0x3F, 0xFF}},
      {24, 0x88, {0x12, 0x34, 0x56}, {0xF0, 0x0F, 0xFF}, {0x10, 0x04, 0x56}},
      {24, 0x66, {0x12, 0x34, 0x56}, {0xF0, 0x0F, 0xFF}, {0xE2, 0x3B, 0xA9}},
      {32, 0x33, {0, 0, 0, 0}, {0x30, 0x20, 0x10, 0xFF}, {0xCF, 0xDF, 0xEF, 0x00}},
      // scRGB 0.0 (4096) and 1.0 (12288) inverted as raw 16-bit words.
      {48, 0x33, {0, 0, 0, 0, 0, 0}, {0x00, 0x10, 0x00, 0x30, 0x00, 0x10}, {0xFF, 0xEF, 0xFF, 0xCF, 0xFF, 0xEF}},
      // 16-bit bytes arrive in their order.
      {16, 0xCC, {0, 0}, {0x34, 0x12}, {0x34, 0x12}},
      {8, 0x33, {0x5A}, {0x00}, {0xFF}},
  };
  for (const Case& c : cases)
    for (bool mirrored : {false, true}) {
      const int32_t n = c.bits / 8;
      GuardedPlane src(1, 1, c.bits), dst(3, 1, c.bits);
      std::copy(c.s.begin(), c.s.end(), src.row(0));
      dst.clear(0x77);
      std::copy(c.d.begin(), c.d.end(), dst.row(0) + n);
      qzrRect_t rect = mirrored ? qzrRect_t{2, 0, 1, 1} : qzrRect_t{1, 0, 2, 1};
      const qzrRect_t clip{0, 0, 3, 1};
      ropStretchBlt(dst.surface(), src.surface(), nullptr, rect, &clip, 1, c.rop);
      EXPECT_EQ(std::vector<uint8_t>(dst.row(0) + n, dst.row(0) + 2 * n), c.want) << c.bits << " rop " << c.rop;
      EXPECT_EQ(dst.row(0)[n - 1], 0x77);  // pixel before untouched
      EXPECT_EQ(dst.row(0)[2 * n], 0x77);  // pixel after untouched
      EXPECT_EQ(dst.guardDamage(), "");
    }
}

TEST(RopEntry, RepeatedClipsApplyTheOperationOncePerRectangle) {
  std::mt19937 rng(5);
  for (int32_t bits : {1, 4, 8, 24}) {
    GuardedPlane src(70, 3, bits), dst(80, 5, bits);
    src.randomize(rng);
    dst.randomize(rng);
    const std::vector<uint8_t> before = dst.rows();
    qzrRect_t rect{3, 1, 73, 4};
    const qzrRect_t clips[2] = {{0, 0, 80, 5}, {0, 0, 80, 5}};
    ropStretchBlt(dst.surface(), src.surface(), nullptr, rect, clips, 2, 0x66);
    EXPECT_EQ(dst.rows(), before) << bits;  // XOR twice
  }
}

// Single pixels at the edges of packed words: only the pixel's bits change.
TEST(RopEntry, PackedEdgePixels) {
  struct Case {
    int32_t bits, x;
    uint32_t expect;  // the destination word (big-endian value) after copying a set pixel into zeros
  };
  const Case cases[] = {{1, 31, 0x00000001u}, {1, 0, 0x80000000u}, {2, 15, 0x00000003u}, {4, 7, 0x0000000Fu},
                        {4, 0, 0xF0000000u}};
  for (const Case& c : cases)
    for (int32_t rop : {0xCC, 0xEE, 0x88 /* AND with zeros keeps zeros */}) {
      GuardedPlane src(1, 1, c.bits), dst(32, 1, c.bits);
      src.put(0, 0, (1u << c.bits) - 1);
      qzrRect_t rect{c.x, 0, c.x + 1, 1};
      ropStretchBlt(dst.surface(), src.surface(), nullptr, rect, &rect, 1, rop);
      const uint8_t* p = dst.row(0);
      const uint32_t w = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
      EXPECT_EQ(w, rop == 0x88 ? 0u : c.expect) << c.bits << " x " << c.x << " rop " << rop;
    }
}

// Large surfaces: offsets times source extents pass 2^31, so the mapping needs 64-bit products.
TEST(RopEntry, LargeStretchMapsExactly) {
  const int32_t sw = 70000, W = 40000;
  GuardedPlane src(sw, 1, 8), dst(W, 1, 8);
  for (int32_t x = 0; x < sw; ++x) src.put(x, 0, uint64_t(x % 251));
  qzrRect_t rect{0, 0, W, 1};
  const qzrRect_t clip{W - 20, 0, W, 1};
  ropStretchBlt(dst.surface(), src.surface(), nullptr, rect, &clip, 1, 0xCC);
  for (int32_t x = W - 20; x < W; ++x) ASSERT_EQ(dst.get(x, 0), uint64_t((int64_t(x) * sw / W) % 251)) << x;
  // Vertically: 70000 source rows onto 40000, mirrored, last rows only.
  GuardedPlane tall(1, sw, 8), out(1, W, 8);
  for (int32_t y = 0; y < sw; ++y) tall.put(0, y, uint64_t(y % 251));
  qzrRect_t vrect{0, W, 1, 0};
  const qzrRect_t vclip{0, W - 20, 1, W};
  ropStretchBlt(out.surface(), tall.surface(), nullptr, vrect, &vclip, 1, 0xCC);
  for (int32_t y = W - 20; y < W; ++y) ASSERT_EQ(out.get(0, y), uint64_t((int64_t(W - 1 - y) * sw / W) % 251)) << y;
}

}  // namespace
