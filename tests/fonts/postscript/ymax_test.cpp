// Two independent readers of the same CFF data agree: the filter's cmnCFF::getYMax never exceeds the
// engine's unhinted design-unit yMax of the same glyph by more than one unit.
#include <gtest/gtest.h>

#include <filesystem>

#include "fonts/cff/cff.h"
#include "tests/fonts/postscript/ps_harness.h"

namespace {

void check(const std::string& path, int face, long step) {
  pstest::Engine e;
  ASSERT_EQ(e.open(tsupport::readBytes(path), static_cast<int16_t>(face)), 0) << path;
  ASSERT_EQ(e.size(40, 0.5), 0);
  const pelmFont* ps = e.ps();
  ASSERT_NE(ps, nullptr);
  const cmnCFF cff(e.data.data() + ps->cffOffset, ps->cffLength);
  const long glyphs = e.state()->charStringsIndex.count;
  long compared = 0;
  for (long g = 0; g < glyphs; g += step) {
    if (e.build(static_cast<uint32_t>(g)) != 0) continue;
    const pelmPsFont* st = e.state();
    if (st->contours == 0) continue;
    const int32_t ours = st->metrics.box[3];
    EXPECT_LE(cff.getYMax(static_cast<uint16_t>(g)), std::max(ours, 0) + 1) << path << " glyph " << g;
    ++compared;
  }
  EXPECT_GT(compared, glyphs / step / 2) << path;
}

TEST(CffYMax, FilterReaderAgreesWithTheEngine) {
  const char* dir = "/usr/share/fonts/opentype/urw-base35";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "fonts-urw-base35 not installed";
  for (const char* name : {"NimbusSans-Regular.otf", "NimbusRoman-Italic.otf", "URWBookman-Light.otf", "Z003-MediumItalic.otf"})
    check(std::string(dir) + "/" + name, 0, 1);
  const char* noto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
  if (std::filesystem::exists(noto)) check(noto, 0, 37);
}

}  // namespace
