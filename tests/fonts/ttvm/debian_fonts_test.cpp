// The hinting programs of Debian's TrueType fonts run in the harness: the font program, the control
// value program at several sizes end without a failure, nearly every simple glyph's program does, and
// the largest counts they reach stay far below the run's limits (printed for the record).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fonts/ttvm/harness.h"

namespace ttvmtest {
namespace {

// A font file with bounded big-endian reads: 0 past the end.
struct FontFile {
  std::vector<uint8_t> bytes;
  uint32_t u8(size_t at) const { return at < bytes.size() ? bytes[at] : 0; }
  uint32_t u16(size_t at) const { return (u8(at) << 8) | u8(at + 1); }
  int32_t s16(size_t at) const { return static_cast<int16_t>(u16(at)); }
  uint32_t u32(size_t at) const { return (u16(at) << 16) | u16(at + 2); }
  struct Range {
    size_t offset = 0, length = 0;
  };
  Range table(const char* tag) const {
    const uint32_t count = u16(4);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = 12 + 16 * i;
      if (u32(at) == (static_cast<uint32_t>(tag[0]) << 24 | tag[1] << 16 | tag[2] << 8 | tag[3])) {
        Range r{u32(at + 8), u32(at + 12)};
        if (r.offset > bytes.size() || r.length > bytes.size() - r.offset) return {};
        return r;
      }
    }
    return {};
  }
  std::vector<uint8_t> slice(Range r) const { return {bytes.begin() + r.offset, bytes.begin() + r.offset + r.length}; }
};

struct SimpleGlyph {
  std::vector<Point> points;
  std::vector<int> ends;
  std::vector<uint8_t> program;
  int32_t xMin = 0;
};

// A simple glyph at [at, at + length); false for a composite or an empty glyph.
bool readGlyph(const FontFile& f, size_t at, size_t length, SimpleGlyph* g) {
  if (length < 10) return false;
  const int contours = f.s16(at);
  if (contours <= 0) return false;
  g->xMin = f.s16(at + 2);
  size_t p = at + 10;
  for (int c = 0; c < contours; ++c, p += 2) g->ends.push_back(static_cast<int>(f.u16(p)));
  const size_t n = static_cast<size_t>(g->ends.back()) + 1;
  const uint32_t insLength = f.u16(p);
  p += 2;
  g->program.assign(f.bytes.begin() + std::min(p, f.bytes.size()), f.bytes.begin() + std::min(p + insLength, f.bytes.size()));
  p += insLength;
  std::vector<uint8_t> flags;
  while (flags.size() < n && p < at + length) {
    const uint8_t fl = static_cast<uint8_t>(f.u8(p++));
    flags.push_back(fl);
    if (fl & 8) {
      for (uint32_t r = f.u8(p++); r > 0 && flags.size() < n; --r) flags.push_back(fl);
    }
  }
  if (flags.size() < n) return false;
  g->points.resize(n);
  int32_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (flags[i] & 2) {
      v += (flags[i] & 16) ? static_cast<int32_t>(f.u8(p)) : -static_cast<int32_t>(f.u8(p));
      ++p;
    } else if (!(flags[i] & 16)) {
      v += f.s16(p);
      p += 2;
    }
    g->points[i].x = v;
    g->points[i].onCurve = flags[i] & 1;
  }
  v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (flags[i] & 4) {
      v += (flags[i] & 32) ? static_cast<int32_t>(f.u8(p)) : -static_cast<int32_t>(f.u8(p));
      ++p;
    } else if (!(flags[i] & 32)) {
      v += f.s16(p);
      p += 2;
    }
    g->points[i].y = v;
  }
  return true;
}

struct Totals {
  pelmTtRunStats stats{};
  int glyphs = 0;
  std::vector<std::string> failed;
};

void runFont(const std::string& path, uint16_t ppem, Totals* totals) {
  FontFile f;
  std::ifstream in(path, std::ios::binary);
  f.bytes.assign(std::istreambuf_iterator<char>(in), {});
  ASSERT_GT(f.bytes.size(), 12u);
  const auto head = f.table("head"), maxp = f.table("maxp"), hhea = f.table("hhea"), hmtx = f.table("hmtx");
  const auto loca = f.table("loca"), glyf = f.table("glyf"), cvt = f.table("cvt ");
  ASSERT_TRUE(head.length && maxp.length >= 32 && hhea.length && hmtx.length && loca.length && glyf.length);
  GlyphSetup setup;
  setup.ppem = ppem;
  setup.unitsPerEm = static_cast<uint16_t>(f.u16(head.offset + 18));
  setup.limits.maxTwilight = static_cast<uint16_t>(f.u16(maxp.offset + 16));
  setup.limits.maxStorage = static_cast<uint16_t>(f.u16(maxp.offset + 18));
  setup.limits.maxFunctionDefs = static_cast<uint16_t>(f.u16(maxp.offset + 20));
  setup.limits.maxInstructionDefs = static_cast<uint16_t>(f.u16(maxp.offset + 22));
  setup.limits.maxStack = static_cast<uint16_t>(f.u16(maxp.offset + 24));
  for (size_t i = 0; i + 1 < cvt.length; i += 2) setup.cvt.push_back(f.s16(cvt.offset + i));
  Harness h(setup);
  h.g.stats = &totals->stats;
  ASSERT_EQ(h.runAll(f.slice(f.table("fpgm")), f.slice(f.table("prep")), {}), 0) << path;
  const bool longOffsets = f.u16(head.offset + 50) != 0;
  const uint32_t glyphs = f.u16(maxp.offset + 4), metrics = f.u16(hhea.offset + 34);
  for (uint32_t gid = 0; gid < glyphs; ++gid) {
    const size_t a = longOffsets ? f.u32(loca.offset + 4 * gid) : 2 * f.u16(loca.offset + 2 * gid);
    const size_t b = longOffsets ? f.u32(loca.offset + 4 * gid + 4) : 2 * f.u16(loca.offset + 2 * gid + 2);
    SimpleGlyph g;
    if (b <= a || !readGlyph(f, glyf.offset + a, b - a, &g) || g.program.empty()) continue;
    const uint32_t m = gid < metrics ? gid : metrics - 1;
    const int32_t advance = static_cast<int32_t>(f.u16(hmtx.offset + 4 * m));
    const int32_t lsb = gid < metrics ? f.s16(hmtx.offset + 4 * gid + 2) : f.s16(hmtx.offset + 4 * metrics + 2 * (gid - metrics));
    h.setGlyph(g.points, g.ends, advance, g.xMin - lsb);
    // A few glyph programs of real fonts break a rule of the instruction set (in DejaVu Sans an IP on
    // an empty stack, a SHPIX of a point the glyph does not have); FreeType's pedantic mode refuses the
    // same glyphs. They fail, and the glyph loader keeps what they did.
    if (h.runGlyphProgram(g.program) != 0)
      totals->failed.push_back(std::filesystem::path(path).filename().string() + " glyph " + std::to_string(gid) + " at " +
                               std::to_string(ppem));
    ++totals->glyphs;
  }
}

TEST(TtDebianFonts, RunWithinTheLimits) {
  // Every TrueType font Debian's font packages installed (fonts-dejavu-core, fonts-liberation, ...).
  std::vector<std::string> fonts;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator("/usr/share/fonts/truetype", ec))
    if (e.is_regular_file() && e.path().extension() == ".ttf") fonts.push_back(e.path().string());
  std::sort(fonts.begin(), fonts.end());
  Totals totals;
  int found = 0;
  for (const std::string& path : fonts) {
    ++found;
    for (uint16_t ppem : {9, 12, 25}) {
      runFont(path, ppem, &totals);
      if (HasFatalFailure()) return;
    }
  }
  if (found == 0) GTEST_SKIP() << "no Debian TrueType fonts installed";
  for (const std::string& f : totals.failed) std::printf("failed: %s\n", f.c_str());
  EXPECT_LE(totals.failed.size() * 200, static_cast<size_t>(totals.glyphs));
  std::printf("glyph programs run: %d, failed: %zu; largest run: %lld budget units, call depth %d, LOOPCALL count %d, SLOOP %d\n",
              totals.glyphs, totals.failed.size(), static_cast<long long>(totals.stats.budgetUsed), totals.stats.callDepth, totals.stats.loopcallCount,
              totals.stats.loopCount);
  // The smallest budget a run gets, and the nesting cap.
  EXPECT_LT(totals.stats.budgetUsed, 1000000 / 10);
  EXPECT_LT(totals.stats.callDepth, pelmTtMaxCallDepth / 4);
}

}  // namespace
}  // namespace ttvmtest
