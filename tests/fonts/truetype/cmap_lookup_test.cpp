// The subtable searches on hand-built format data, the worked cases first; the bit reader of packed
// stroke data; the 'nstk' list.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "fonts/truetype/bit_reader.h"
#include "fonts/truetype/cmap_lookup.h"
#include "tests/support/print.h"

namespace {

struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u16(std::initializer_list<uint32_t> vs) {
    for (uint32_t v : vs) {
      b.push_back(static_cast<uint8_t>(v >> 8));
      b.push_back(static_cast<uint8_t>(v));
    }
    return *this;
  }
  Bytes& u32(std::initializer_list<uint32_t> vs) {
    for (uint32_t v : vs) u16({v >> 16, v & 0xFFFF});
    return *this;
  }
  pelmTtView view() const { return {b.data(), static_cast<uint32_t>(b.size())}; }
};

// Format 4 from segCountX2 on: segments {start, end, delta, rangeOffset}, glyph ids after. With
// `narrow` the header asks for the binary narrowing (searchRange and the rest as published).
Bytes format4(const std::vector<std::array<uint16_t, 4>>& segs, const std::vector<uint16_t>& ids) {
  const uint32_t n = static_cast<uint32_t>(segs.size());
  uint32_t p = 1, sel = 0;
  while (p * 2 <= n) p *= 2, ++sel;
  Bytes b;
  b.u16({2 * n, 2 * p, sel, 2 * n - 2 * p});
  for (auto& s : segs) b.u16({s[1]});
  b.u16({0});
  for (auto& s : segs) b.u16({s[0]});
  for (auto& s : segs) b.u16({s[2]});
  for (auto& s : segs) b.u16({s[3]});
  for (uint16_t g : ids) b.u16({g});
  return b;
}

struct Case4 {
  const char* label;
  uint16_t code, glyph;
};
TSUPPORT_PRINT_BY(Case4, label)

TEST(CmapFormat4, WorkedCases) {
  // idDelta 0xFFFE moves code 3 to glyph 1; a glyphIdArray entry of 0 stays 0 whatever the delta.
  const Bytes delta = format4({{3, 3, 0xFFFE, 0}, {0xFFFF, 0xFFFF, 1, 0}}, {});
  EXPECT_EQ(pelmCmapFormat4(delta.view(), 0, 3), 1);
  // Segment 0 maps 0x41..0x43 through the array (rangeOffset counts from its own field: 2 segments
  // later plus the array's start), delta 5.
  const Bytes array = format4({{0x41, 0x43, 5, 4}, {0xFFFF, 0xFFFF, 1, 0}}, {7, 0, 9});
  EXPECT_EQ(pelmCmapFormat4(array.view(), 0, 0x41), 12);
  EXPECT_EQ(pelmCmapFormat4(array.view(), 0, 0x42), 0);
  EXPECT_EQ(pelmCmapFormat4(array.view(), 0, 0x43), 14);
  EXPECT_EQ(pelmCmapFormat4(array.view(), 0, 0x40), 0);
  EXPECT_EQ(pelmCmapFormat4(array.view(), 0, 0x44), 0);
}

TEST(CmapFormat4, LinearAndNarrowedSearchesAgree) {
  // Seven segments (segCountX2 14) are searched linearly; fifteen use the narrowing.
  for (int count : {7, 8, 15, 16, 33}) {
    std::vector<std::array<uint16_t, 4>> segs;
    for (int i = 0; i < count - 1; ++i)
      segs.push_back({static_cast<uint16_t>(10 * i + 2), static_cast<uint16_t>(10 * i + 6), static_cast<uint16_t>(i), 0});
    segs.push_back({0xFFFF, 0xFFFF, 1, 0});
    const Bytes b = format4(segs, {});
    for (uint32_t code = 0; code < 10u * count + 5; ++code) {
      uint16_t want = 0;
      for (int i = 0; i < count - 1; ++i)
        if (code >= 10u * i + 2 && code <= 10u * i + 6) want = static_cast<uint16_t>(code + i);
      EXPECT_EQ(pelmCmapFormat4(b.view(), 0, static_cast<uint16_t>(code)), want) << count << " " << code;
    }
  }
}

TEST(CmapFormat4, HostileHeadersStayInsideTheTable) {
  Bytes b = format4({{0x41, 0x41, 1, 0}, {0xFFFF, 0xFFFF, 1, 0}}, {});
  // searchRange and rangeShift far past the arrays, a huge entrySelector, a segment count past the table.
  for (auto header : std::vector<std::array<uint16_t, 4>>{{16, 0xFFFE, 0xFFFF, 0xFFFE}, {0xFFFE, 2, 1, 0},
                                                          {16, 1, 3, 0x8001}}) {
    Bytes h = b;
    for (int i = 0; i < 4; ++i) {
      h.b[2 * i] = static_cast<uint8_t>(header[i] >> 8);
      h.b[2 * i + 1] = static_cast<uint8_t>(header[i]);
    }
    const std::vector<uint8_t> exact = h.b;  // ASan sees any read past it
    const pelmTtView v{exact.data(), static_cast<uint32_t>(exact.size())};
    for (uint32_t code : {0u, 0x41u, 0x42u, 0xFFFFu}) (void)pelmCmapFormat4(v, 0, static_cast<uint16_t>(code));
  }
  // A table cut inside its arrays maps nothing past the cut.
  b.b.resize(12);
  EXPECT_EQ(pelmCmapFormat4(b.view(), 0, 0x41), 0);
}

// Format 2 from subHeaderKeys on: keys (index x 8), then subheaders {first, count, delta, rangeOffset},
// then the glyph arrays.
Bytes format2() {
  Bytes b;
  std::vector<uint32_t> keys(256, 0);
  keys[0x81] = 8;  // lead byte 0x81 uses subheader 1
  for (uint32_t k : keys) b.u16({k});
  // Subheader 0: single bytes 0x20..0x7F; its array starts 2 subheaders later (16 bytes minus the 6
  // bytes before idRangeOffset's end: rangeOffset counts from the field itself).
  b.u16({0x20, 0x60, 0, 2 + 8});
  // Subheader 1: trail bytes 0x40..0x41, delta 100.
  b.u16({0x40, 2, 100, 2 + 0x60 * 2});
  for (uint32_t i = 0; i < 0x60; ++i) b.u16({i == 0x30 ? 0u : i + 1});
  b.u16({5, 0});
  return b;
}

TEST(CmapFormat2, WorkedCases) {
  const Bytes b = format2();
  auto one = [&](uint16_t code) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    uint16_t g = 0xEEEE;
    pelmCmapFormat2(b.view(), 0, bytes, 1, &g, 2);
    return g;
  };
  // 0x0041: lead byte 0, so subheader 0 and the byte 0x41.
  EXPECT_EQ(one(0x0041), 0x41 - 0x20 + 1);
  EXPECT_EQ(one(0x0020), 1);
  EXPECT_EQ(one(0x0050), 0);  // its array entry is 0
  EXPECT_EQ(one(0x001F), 0);                       // below firstCode
  EXPECT_EQ(one(0x8140), 105);
  EXPECT_EQ(one(0x8141), 0);  // array entry 0 stays 0 whatever the delta
  EXPECT_EQ(one(0x8142), 0);  // past entryCount
  // A lead byte whose key is 0 is a one-byte character: glyph 0.
  EXPECT_EQ(one(0x4142), 0);
  // Strings: a byte limit stops before a character that would pass it.
  const uint8_t text[] = {0x41, 0x81, 0x40, 0x42};
  uint16_t glyphs[3] = {};
  EXPECT_EQ(pelmCmapFormat2(b.view(), 0, text, 3, glyphs, 4), 4u);
  EXPECT_EQ(glyphs[0], 0);  // 0x41 with key 0 is one byte: no glyph
  EXPECT_EQ(glyphs[1], 105);
  EXPECT_EQ(glyphs[2], 0);
  uint16_t cut[2] = {0xEEEE, 0xEEEE};
  EXPECT_EQ(pelmCmapFormat2(b.view(), 0, text + 1, 2, cut, 1), 0u);
  EXPECT_EQ(cut[0], 0xEEEE);
}

TEST(CmapFormat6, WorkedCase) {
  Bytes b;
  b.u16({0x20, 95});
  for (uint32_t i = 0; i < 95; ++i) b.u16({1000 + i});
  EXPECT_EQ(pelmCmapFormat6(b.view(), 0, 0x41), 1000 + 33);
  EXPECT_EQ(pelmCmapFormat6(b.view(), 0, 0x1F), 0);
  EXPECT_EQ(pelmCmapFormat6(b.view(), 0, 0x20 + 95), 0);
  const uint16_t codes[3] = {0x20, 0x7E, 0x7F};
  uint16_t glyphs[3] = {};
  pelmCmapFormat6(b.view(), 0, codes, 3, glyphs);
  EXPECT_EQ(glyphs[0], 1000);
  EXPECT_EQ(glyphs[1], 1094);
  EXPECT_EQ(glyphs[2], 0);
}

TEST(CmapFormat12And8, GroupsInOrder) {
  Bytes b;
  b.u32({3, 0x41, 0x43, 10, 0x50, 0x50, 20, 0x1F600, 0x1F601, 0xFFFF});
  const struct {
    uint32_t code;
    uint16_t glyph;
  } cases[] = {{0x40, 0}, {0x41, 10}, {0x43, 12}, {0x44, 0}, {0x50, 20}, {0x1F600, 0xFFFF}, {0x1F601, 0},
               {0x1F602, 0}};
  for (auto c : cases) EXPECT_EQ(pelmCmapFormat12(b.view(), 0, c.code), c.glyph) << c.code;
  // Groups out of order end the search early.
  Bytes bad;
  bad.u32({2, 0x50, 0x50, 20, 0x41, 0x43, 10});
  EXPECT_EQ(pelmCmapFormat12(bad.view(), 0, 0x42), 0);
  EXPECT_EQ(pelmCmapFormat12(bad.view(), 0, 0x50), 20);
  // Format 8: the same groups after the 8,192-byte is32 array, which is not consulted.
  Bytes f8;
  f8.b.assign(8192, 0xFF);
  f8.u32({1, 0x10000, 0x10002, 7});
  EXPECT_EQ(pelmCmapFormat8(f8.view(), 0, 0x10001), 8);
  EXPECT_EQ(pelmCmapFormat8(f8.view(), 0, 0xFFFF), 0);
  // A group count past the table reads only the groups inside it.
  Bytes huge;
  huge.u32({0xFFFFFFFF, 0x41, 0x41, 3});
  EXPECT_EQ(pelmCmapFormat12(huge.view(), 0, 0x41), 3);
  EXPECT_EQ(pelmCmapFormat12(huge.view(), 0, 0x42), 0);
}

TEST(BitReader, MostSignificantBitFirstWithZeroFillAtTheLimit) {
  const uint8_t d[] = {0xAB, 0xCD, 0xEF};
  pelmBitReader r = pelmBitReaderAt(d, 3, 4);
  EXPECT_EQ(pelmBitRead(&r, 12), 0xBCDu);
  EXPECT_EQ(r.position, 16u);
  // 8 bits with 8 left, then 3 left of a shortened limit: those 3 shifted left by the 5 missing.
  r.position = 21;
  EXPECT_EQ(pelmBitRead(&r, 8), (0xEFu & 7) << 5);
  EXPECT_EQ(r.position, 24u);
  EXPECT_EQ(pelmBitRead(&r, 8), 0u);  // at the limit: 0, position unchanged
  EXPECT_EQ(r.position, 24u);
  r.position = 0;
  EXPECT_EQ(pelmBitRead(&r, 0), 0u);
  EXPECT_EQ(r.position, 0u);
  // 32 bits spanning five bytes, and the whole data with the missing bits as zeros.
  const uint8_t w[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  pelmBitReader q = pelmBitReaderAt(w, 5, 4);
  EXPECT_EQ(pelmBitRead(&q, 32), 0x23456789u);
  q.position = 0;
  pelmBitReader s = pelmBitReaderAt(d, 3);
  EXPECT_EQ(pelmBitRead(&s, 32), 0xABCDEF00u);
  EXPECT_EQ(s.position, 24u);
  // Every width at every position against a reference built bit by bit.
  const uint8_t r8[] = {0x5A, 0xC3, 0x0F, 0xF0, 0x99, 0x66};
  for (uint32_t pos = 0; pos <= 48; ++pos)
    for (uint32_t n = 0; n <= 32; ++n) {
      pelmBitReader t = pelmBitReaderAt(r8, 6, pos);
      uint64_t want = 0;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t p = pos + i;
        want = want << 1 | (p < 48 ? (r8[p / 8] >> (7 - p % 8)) & 1 : 0);
      }
      if (pos >= 48) want = 0;
      EXPECT_EQ(pelmBitRead(&t, n), static_cast<uint32_t>(want)) << pos << " " << n;
      EXPECT_EQ(t.position, pos >= 48 || n == 0 ? pos : std::min<uint64_t>(pos + n, 48)) << pos << " " << n;
    }
}

}  // namespace
