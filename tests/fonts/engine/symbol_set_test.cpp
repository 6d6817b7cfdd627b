// Symbol-set selection: the built-in mappings and the search of synthetic resident directories.
#include <vector>

#include <gtest/gtest.h>

#include "fonts/engine/symbol_set.h"
#include "tests/fonts/engine/fake_format.h"

namespace {

const uint8_t kFont[64] = {5};

struct Entry {
  uint16_t id, first;
  std::vector<uint16_t> codes;
  uint16_t platform = 0, encoding = 0;
};

void put16(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  d[at] = static_cast<uint8_t>(v >> 8);
  d[at + 1] = static_cast<uint8_t>(v);
}

// A directory in the resident layout: entry count at 4, entry size at 6, entries from 8, then the tables.
std::vector<uint8_t> directory(const std::vector<Entry>& entries, bool trueType) {
  const size_t size = trueType ? 28 : 24;
  std::vector<uint8_t> d(8 + entries.size() * size);
  put16(d, 4, static_cast<uint32_t>(entries.size()));
  d[6] = 0;
  d[7] = static_cast<uint8_t>(size);
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = 8 + i * size;
    const Entry& e = entries[i];
    put16(d, at, e.id);
    put16(d, at + 8, e.first);
    put16(d, at + 10, static_cast<uint32_t>(e.codes.size()));
    const uint32_t table = static_cast<uint32_t>(d.size());
    put16(d, at + 20, table >> 16);
    put16(d, at + 22, table & 0xFFFF);
    if (trueType) {
      put16(d, at + 24, e.platform);
      put16(d, at + 26, e.encoding);
    }
    for (uint16_t c : e.codes) {
      d.push_back(static_cast<uint8_t>(c >> 8));
      d.push_back(static_cast<uint8_t>(c));
    }
  }
  return d;
}

TEST(EngineSymbolSets, ResidentDirectoriesAreSearchedByFormat) {
  const std::vector<uint8_t> ps = directory({{0x0021, 32, {100, 101, 102}}}, false);
  const std::vector<uint8_t> tt = directory({{0x0155, 0x20, {3, 4}, 3, 1}, {0x0021, 65, {7, 8, 9, 10}, 3, 0}}, true);
  fake::Engine e;
  const pelmRomDirectory dirs[2] = {{ps.data(), static_cast<uint32_t>(ps.size())},
                                    {tt.data(), static_cast<uint32_t>(tt.size())}};
  ASSERT_EQ(pelmRomInit(e.get(), 0, dirs), 0);

  struct Case {
    uint16_t format, symbolSet;
    uint32_t modeFlags;
    uint16_t code;
    uint32_t probe;
    uint16_t glyph;
  } cases[] = {
      {0x2000, 0x0155, 0, 0, 0x21, 4},     // TrueType directory
      {0x2000, 0x0155, 0, 0, 0x1F, 0},     // below the range
      {0x2000, 0x0155, 0, 0, 0x22, 0},     // past the range
      {0x2000, 0x0021, 0, 0, 68, 10},      // the TrueType entry of a set both directories have
      {0x1000, 0x0021, 0, 0, 33, 101},     // the PostScript one
      {0x1000, 0x0155, 0, 54, 0, 0},       // only in the TrueType directory
      {0x2000, 0x0777, 0, 54, 0, 0},       // in neither
      {0x3000, 0x0155, 0, 0, 0x20, 3},     // 0x3000 searches the TrueType directory
      {0x1000, 0x8100, 0, 0, 0, 0},        // built-in mappings always succeed
      {0x1000, 0xFF42, 0, 0, 0, 0},
      {0x2000, 0x0777, pelmModeGlyphIndex, 0, 0, 0},  // glyph-index mode clears the symbol set
  };
  for (const Case& c : cases) {
    pelmFontContext fc = fake::context(kFont);
    fc.formatWord = c.format;
    fc.symbolSet = c.symbolSet;
    fc.modeFlags = c.modeFlags;
    EXPECT_EQ(pelmFontSelect(e.get(), &fc), c.code) << std::hex << c.format << " " << c.symbolSet;
    if (c.code == 0) {
      EXPECT_EQ(pelmSymbolSetMap(e.get(), c.probe), c.glyph) << std::hex << c.symbolSet;
    }
  }
  pelmFontContext fc = fake::context(kFont);
  fc.symbolSet = 0xFF13;
  ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
  EXPECT_EQ(e->symbolSet.id, 0xFF13);
  fc.symbolSet = 0x0155;
  ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
  EXPECT_EQ(e->symbolSet.cmapPlatform, 3);
  EXPECT_EQ(e->symbolSet.cmapEncoding, 1);
}

TEST(EngineSymbolSets, BrokenDirectoriesAreNeverReadPastTheirEnd) {
  const std::vector<uint8_t> tt = directory({{0x0155, 0x20, {3, 4, 5, 6}, 3, 1}}, true);
  for (size_t cut = 0; cut < tt.size(); ++cut) {
    fake::Engine e;
    // A copy of exactly `cut` bytes, so the sanitizer sees any read past it.
    std::vector<uint8_t> part(tt.begin(), tt.begin() + static_cast<std::ptrdiff_t>(cut));
    const pelmRomDirectory dirs[2] = {{}, {part.empty() ? nullptr : part.data(), static_cast<uint32_t>(cut)}};
    pelmRomInit(e.get(), 0, dirs);
    pelmFontContext fc = fake::context(kFont);
    fc.symbolSet = 0x0155;
    const uint16_t rc = pelmFontSelect(e.get(), &fc);
    EXPECT_EQ(rc, cut < 8 + 28 ? 54 : 0) << cut;
    for (uint32_t code = 0x1E; code < 0x26; ++code) {
      const uint16_t g = pelmSymbolSetMap(e.get(), code);
      const size_t at = 8 + 28 + (code - 0x20) * 2;
      const bool inside = rc == 0 && code >= 0x20 && code < 0x24 && at + 2 <= cut;
      EXPECT_EQ(g, inside ? code - 0x20 + 3 : 0) << cut << " " << code;
    }
  }
}

}  // namespace
