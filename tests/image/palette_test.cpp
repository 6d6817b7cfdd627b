// Colour palettes: sizes, the sample layout in entry 0 and the packed table of the blit kernels.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "raster/palette.h"

namespace {

TEST(ColorPalette, CountsRiseToPaletteSizes) {
  const struct {
    uint32_t asked, size;
  } cases[] = {{0, 2},    {1, 2},    {2, 2},     {3, 4},     {4, 4},     {5, 16},   {15, 16},
               {16, 16},  {17, 256}, {255, 256}, {256, 256}, {300, 300}, {257, 257}};
  for (const auto& c : cases) {
    qzrPalette p(c.asked, 9);
    EXPECT_EQ(p.count(), c.size) << c.asked;
    EXPECT_EQ(p.profileId(), 9u);
    EXPECT_TRUE(p.ownsEntries());
    // Entries start zeroed: a palette the codec fills only partly leaves no garbage behind.
    EXPECT_EQ(p.entries()[p.count() - 1].flags, 0);
  }
  // 40 bytes an entry past 32 bits of bytes: refused as an allocation failure.
  EXPECT_THROW(qzrPalette(107374183u, 0), std::bad_alloc);
  EXPECT_THROW(qzrPalette(0xFFFFFFFFu, 0), std::bad_alloc);
}

TEST(ColorPalette, FormatLivesInEntryZero) {
  qzrPalette p(4, 0);
  const struct {
    uint32_t channels, bits;
    uint16_t flags;
  } cases[] = {{3, 24, qzrColorValue_t::fl8}, {1, 8, qzrColorValue_t::fl8},   {3, 48, qzrColorValue_t::fl16},
               {1, 9, qzrColorValue_t::fl16}, {1, 17, qzrColorValue_t::flFloat}, {4, 128, qzrColorValue_t::flFloat},
               {1, 1, qzrColorValue_t::fl8}};
  for (const auto& c : cases) {
    ASSERT_TRUE(p.setFormat(c.channels, c.bits));
    EXPECT_EQ(p.entries()[0].count, c.channels);
    EXPECT_EQ(p.entries()[0].flags, c.flags) << c.channels << " x " << c.bits;
    EXPECT_EQ(p.entries()[1].count, 0) << "only entry 0 holds the layout";
  }
}

TEST(ColorPalette, CopyEntriesPacksFourOrEightBytes) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "3 x 16 bits" : "3 x 8 bits");
    qzrPalette p(4, 0);
    for (uint32_t i = 0; i < p.count(); ++i)
      for (uint32_t b = 0; b < 32; ++b) p.entries()[i].channels.u8[b] = uint8_t(i * 40 + b);
    p.setFormat(3, wide ? 48 : 24);
    const uint32_t entry = wide ? 8 : 4;
    EXPECT_EQ(p.packedEntryBytes(), entry);
    std::vector<uint8_t> out(4 * entry + 3, 0xEE);
    // One byte short: nothing copied.
    EXPECT_FALSE(p.copyEntries(out.data(), 4 * entry - 1));
    for (uint8_t v : out) EXPECT_EQ(v, 0xEE);
    ASSERT_TRUE(p.copyEntries(out.data(), 4 * entry));
    for (uint32_t i = 0; i < 4; ++i)
      for (uint32_t b = 0; b < entry; ++b) EXPECT_EQ(out[i * entry + b], uint8_t(i * 40 + b));
    EXPECT_EQ(out[4 * entry], 0xEE) << "nothing past the table";
  }
  // Four 8-bit channels fill exactly 32 bits: still 4 bytes.
  qzrPalette four(2, 0);
  four.setFormat(4, 32);
  EXPECT_EQ(four.packedEntryBytes(), 4u);
}

}  // namespace
