// The stem hinter on Debian's URW .otf fonts, upright, 10 to 48 pixels per em: both edges of every
// declared stem that the glyph's final hint maps hold land on whole pixels, at least one pixel apart.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fonts/postscript/ps_harness.h"

namespace {

int find(const pelmHintMap& m, int32_t design) {
  for (int i = 0; i < m.count; ++i)
    if (m.design[i] == design) return i;
  return -1;
}

TEST(CffHinting, StemEdgesOnWholePixelsAtLeastOnePixelApart) {
  const char* dir = "/usr/share/fonts/opentype/urw-base35";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "fonts-urw-base35 not installed";
  long declared = 0, held = 0, bad = 0;
  std::string first;
  for (const char* name : {"NimbusSans-Regular.otf", "NimbusRoman-Bold.otf", "P052-Italic.otf", "URWGothic-Book.otf"}) {
    pstest::Engine e;
    const std::string path = std::string(dir) + "/" + name;
    ASSERT_EQ(e.open(tsupport::readBytes(path)), 0) << path;
    for (int ppem : {10, 13, 17, 24, 33, 48}) {
      ASSERT_EQ(e.size(ppem, 0), 0);
      const uint32_t glyphs = e.state()->charStringsIndex.count;
      for (uint32_t g = 0; g < glyphs; ++g) {
        if (e.build(g) != 0) continue;
        const pelmPsFont* ps = e.state();
        ASSERT_EQ(ps->selector, 3);
        for (int s = 0; s < ps->stemCount; ++s) {
          const pelmType2Stem& st = ps->stems[s];
          const pelmHintMap& m = st.kind == 1 ? ps->hx : ps->hy;
          ++declared;
          const int i = find(m, st.a), j = find(m, st.b);
          if (i < 0 || j < 0) continue;
          ++held;
          const int32_t fa = m.fitted[i], fb = m.fitted[j];
          if ((fa & 15) || (fb & 15) || (st.a != st.b && std::abs(fb - fa) < 16)) {
            ++bad;
            if (first.empty()) first = path + " glyph " + std::to_string(g) + " at " + std::to_string(ppem);
          }
        }
      }
    }
  }
  EXPECT_EQ(bad, 0) << first;
  // Stems are left out of the final maps by hint replacement and by edges that fit to a pixel another
  // stem already holds; most are there.
  EXPECT_GT(held * 10, declared * 6) << held << " of " << declared;
  RecordProperty("stems_declared", static_cast<int>(declared));
  RecordProperty("stems_held", static_cast<int>(held));
}

}  // namespace
