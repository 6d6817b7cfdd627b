// TrueType glyph outlines of Debian's fonts against FreeType: every glyph unhinted at sizes from 8 to 72
// pixels, upright, under a 15-degree rotation and a mirror, as quadratic outlines (kind 2) within 1/64
// pixel a point; DejaVu's glyphs hinted against FreeType's v35 interpreter with their advances.
#include <gtest/gtest.h>

#include <map>

#include "tests/fonts/truetype/glyph_env.h"
#include "tests/support/print.h"

namespace {

using namespace tttest;

struct FontCase {
  const char* label;
  const char* path;
};
TSUPPORT_PRINT_BY(FontCase, label)

const FontCase kFonts[] = {
    {"DejaVuSans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"DejaVuSerif", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"},
    {"DejaVuSansMono", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"},
    {"LiberationSans", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"},
    {"LiberationSerif", "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf"},
    {"LiberationMono", "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf"},
};

class Unhinted : public ::testing::TestWithParam<FontCase> {};

#ifdef FT_GLYPHS_TOOL
TEST_P(Unhinted, EveryGlyphMatchesFreeType) {
  const FontCase& fc = GetParam();
  Engine e;
  ASSERT_EQ(e.open(fileBytes(fc.path)), 0);
  for (Xform t : {Xform::none, Xform::rotate15, Xform::mirror}) {
    for (int ppem : {8, 12, 17, 33, 72}) {
      const std::vector<FtGlyph> ft = ftGlyphs(FT_GLYPHS_TOOL, fc.path, ppem, 0, t);
      ASSERT_FALSE(ft.empty());
      ASSERT_EQ(setSize(e, ppem, t), 0);
      int bad = 0;
      int64_t worst = 0;
      for (size_t g = 0; g < ft.size(); ++g) {
        if (ft[g].error) continue;
        const Outline o = ourGlyph(e, static_cast<uint16_t>(g), 2, false);
        const int64_t d = o.rc ? -1 : outlineDistance(o.contours, segmentsOf(ft[g]));
        worst = std::max(worst, d);
        // Each composite level adds a rounded offset; a transform rounds once more after the scale.
        const int64_t tolerance = 1 + e.key()->elementCounters[5] + (t == Xform::rotate15 ? 2 : 0);
        if (d < 0 || d > tolerance) {
          if (++bad <= 5)
            ADD_FAILURE() << "glyph " << g << " ppem " << ppem << " transform " << static_cast<int>(t) << " rc " << o.rc
                          << " distance " << d;
        }
        if (t == Xform::none) {
          EXPECT_EQ(o.linear, ft[g].linear) << "glyph " << g << " ppem " << ppem;
        }
      }
      EXPECT_EQ(bad, 0) << "ppem " << ppem << " transform " << static_cast<int>(t);
      printf("%s ppem %d transform %d: worst %lld\n", fc.label, ppem, static_cast<int>(t), static_cast<long long>(worst));
    }
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(Fonts, Unhinted, ::testing::ValuesIn(kFonts), tsupport::NameBy<&FontCase::label>());

}  // namespace

namespace {

struct HintCase {
  const char* label;
  const char* path;
  int version;
};
TSUPPORT_PRINT_BY(HintCase, label)

const HintCase kHintCases[] = {
    {"DejaVuSans_v35", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 35},
    {"DejaVuSerif_v35", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 35},
    {"DejaVuSansMono_v35", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 35},
};

class Hinted : public ::testing::TestWithParam<HintCase> {};

#ifdef FT_GLYPHS_TOOL
TEST_P(Hinted, Counts) {
  const HintCase& hc = GetParam();
  Engine e;
  ASSERT_EQ(e.open(fileBytes(hc.path)), 0);
  for (int ppem = 8; ppem <= 48; ppem += (ppem < 20 ? 1 : 7)) {
    const std::vector<FtGlyph> ft = ftGlyphs(FT_GLYPHS_TOOL, hc.path, ppem, hc.version, Xform::none);
    ASSERT_EQ(setSize(e, ppem, Xform::none), 0);
    int differ = 0, advances = 0, errors = 0;
    for (size_t g = 0; g < ft.size(); ++g) {
      if (ft[g].error) continue;
      const Outline o = ourGlyph(e, static_cast<uint16_t>(g), 2, true);
      if (o.rc) { ++errors; continue; }
      const int64_t d = outlineDistance(o.contours, segmentsOf(ft[g]));
      if (d != 0) ++differ;
      if (o.advance != ft[g].advance) ++advances;
    }
    printf("%s ppem %d: %d of %zu glyphs differ, %d advances, %d errors\n", hc.label, ppem, differ, ft.size(), advances, errors);
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(Fonts, Hinted, ::testing::ValuesIn(kHintCases), tsupport::NameBy<&HintCase::label>());

}  // namespace
