// The glyph loader's worked cases on fonts written byte by byte (make_glyph_fonts.py, units per em 768
// so that at 12 pixels a font unit is 1/64 pixel): contours starting off the curve, two-point contours,
// composites placed by offsets and by point matching, ROUND_XY_TO_GRID, USE_MY_METRICS, scaled and
// two-by-two components with their contour orientation, nesting; and hostile glyphs with their codes.
#include <gtest/gtest.h>

#include "tests/fonts/truetype/glyph_env.h"
#include "tests/support/print.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace tttest;

std::string fontsDir() {
  static tsupport::TempDir dir("glyph_fonts_");
  static const std::string log =
      tsupport::run("/usr/bin/python3 " + tool("make_glyph_fonts.py") + " " + tsupport::quote(dir.path()));
  EXPECT_EQ(log, "ok\n");
  return dir.path();
}

Seg M(int32_t x, int32_t y) { return {0, {x, y}}; }
Seg L(int32_t x, int32_t y) { return {1, {x, y}}; }
Seg Q(int32_t a, int32_t b, int32_t x, int32_t y) { return {2, {a, b, x, y}}; }
Contour square(int32_t x0, int32_t y0, int32_t s) {
  return {M(x0, y0), L(x0, y0 + s), L(x0 + s, y0 + s), L(x0 + s, y0), L(x0, y0)};
}

struct Case {
  const char* label;
  uint16_t glyph;
  bool hint;
  std::vector<Contour> contours;
  std::vector<uint32_t> orientation;  // empty: all 0
  int64_t advance;                    // 26.6
};
TSUPPORT_PRINT_BY(Case, label)

const Case kCases[] = {
    {"EmptyGlyph", 0, true, {}, {}, 448},
    {"Square", 1, true, {square(0, 0, 384)}, {}, 448},
    {"AllOffCurveStartsAtAMidpointAndClosesWithTwoCurves", 2, false,
     {{M(0, 192), Q(0, 384, 192, 384), Q(384, 384, 384, 192), Q(384, 0, 192, 0), Q(0, 0, 0, 192)}}, {}, 448},
    {"TwoPointContourClosesWithALine", 3, true, {{M(0, 0), L(384, 0), L(0, 0)}}, {}, 704},
    {"OffsetKeepsItsFraction", 4, true, {square(0, 0, 384), square(401, 13, 384)}, {}, 448},
    {"RoundXYToGridLandsOnWholePixels", 5, true, {square(0, 0, 384), square(384, 0, 384)}, {}, 448},
    {"RoundXYToGridUnhintedKeepsTheExactOffset", 5, false, {square(0, 0, 384), square(401, 13, 384)}, {}, 448},
    {"PointMatchingLinesThePointsUp", 6, true, {square(0, 0, 384), {M(0, 384), L(384, 384), L(0, 384)}}, {}, 448},
    {"UseMyMetricsTakesTheSecondComponentsAdvance", 7, true, {square(0, 0, 384), {M(0, 0), L(384, 0), L(0, 0)}}, {},
     704},
    {"TwoByTwoShears", 8, true, {{M(0, 0), L(0, 384), L(384, 768), L(384, 384), L(0, 0)}}, {0}, 448},
    {"MirroringScaleFlipsTheOrientation", 9, true, {{M(0, 0), L(0, 384), L(-384, 384), L(-384, 0), L(0, 0)}}, {1},
     448},
    {"NestedCompositeTakesItsOffset", 10, true, {square(50, 0, 384), {M(50, 384), L(434, 384), L(50, 384)}}, {}, 448},
    {"OneScaleForBoth", 11, true, {square(0, 0, 192)}, {}, 448},
};

class GlyphCases : public ::testing::TestWithParam<Case> {};

TEST_P(GlyphCases, Outline) {
  const Case& c = GetParam();
  Engine e;
  ASSERT_EQ(e.open(fileBytes(fontsDir() + "/cases.ttf")), 0);
  ASSERT_EQ(setSize(e, 12, Xform::none), 0);
  const Outline o = ourGlyph(e, c.glyph, 2, c.hint);
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.contours, c.contours);
  std::vector<uint32_t> orientation = c.orientation;
  if (orientation.empty()) orientation.assign(c.contours.size(), 0);
  EXPECT_EQ(o.orientation, orientation);
  if (c.hint) {
    EXPECT_EQ(o.advance, c.advance);
  }
  // Linear advances come from the glyph's own 'hmtx' entry, whatever a component's metrics.
  EXPECT_EQ(o.linear, (c.glyph == 3 ? 700 : c.glyph == 7 ? 500 : 448) * 12 * 65536 / 768);
}

INSTANTIATE_TEST_SUITE_P(Worked, GlyphCases, ::testing::ValuesIn(kCases), tsupport::NameBy<&Case::label>());

struct Hostile {
  const char* label;
  uint16_t glyph;
  uint16_t code;
};
TSUPPORT_PRINT_BY(Hostile, label)

const Hostile kHostile[] = {
    {"RefersToItself", 2, pelmTtErrContours},
    {"NestsDeeperThanMaxp", 3, pelmTtErrContours},
    {"NestsAsDeepAsMaxp", 4, 0},
    {"TotalsOverTheZone", 7, pelmTtErrPoints},
    {"PointNumberNamesNoPoint", 8, pelmTtErrPoints},
    {"TruncatedData", 9, pelmTtErrRange},
    {"EndPointsOutOfOrder", 10, pelmTtErrRange},
    {"MoreContoursThanTheZone", 11, pelmTtErrContours},
    {"PointMatchingWithNothingBefore", 12, pelmTtErrPoints},
};

class HostileGlyphs : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileGlyphs, GetTheirCodes) {
  const Hostile& h = GetParam();
  Engine e;
  ASSERT_EQ(e.open(fileBytes(fontsDir() + "/hostile.ttf")), 0);
  for (bool hint : {false, true}) {
    ASSERT_EQ(setSize(e, 12, Xform::none), 0);
    EXPECT_EQ(ourGlyph(e, h.glyph, 2, hint).rc, h.code) << "hint " << hint;
    // The font stays usable after the refusal.
    EXPECT_EQ(ourGlyph(e, 1, 2, hint).rc, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Glyphs, HostileGlyphs, ::testing::ValuesIn(kHostile), tsupport::NameBy<&Hostile::label>());

// Stroke fonts of the engine's own formats (make_stroke_font.py): centre lines load, hint with the
// built-in program, widen into closed contours and emit; the other glyph data formats give 96.
TEST(StrokeFonts, LoadHintWidenAndEmit) {
  tsupport::TempDir dir("stroke_glyphs_");
  for (const char* format : {"9655", "9654", "0202", "0602"}) {
    const std::string font = dir.path() + "/s" + format + ".ttf";
    int status = 0;
    tsupport::run("/usr/bin/python3 " + tool("make_stroke_font.py") + " " + tsupport::quote(font) + " " + format +
                      " 2>&1",
                  &status);
    ASSERT_EQ(status, 0);
    Engine e;
    ASSERT_EQ(e.open(fileBytes(font)), 0) << format;
    ASSERT_EQ(setSize(e, 24, Xform::none), 0);
    const bool built = std::string(format) == "9655";
    int strokes = 0;
    for (uint16_t g = 1; g < 40; ++g) {
      for (bool hint : {true, false}) {
        const Outline o = ourGlyph(e, g, 2, hint);
        if (!built) {
          EXPECT_EQ(o.rc, pelmTtErrStrokeFormat) << format << " glyph " << g;
          continue;
        }
        ASSERT_EQ(o.rc, 0) << "glyph " << g;
        ASSERT_FALSE(o.contours.empty()) << "glyph " << g;
        strokes += e.info()->strokeGlyph;
        // Every widened contour ends where it started.
        for (const Contour& c : o.contours) {
          EXPECT_EQ(c.front().xy, std::vector<int32_t>(c.back().xy.end() - 2, c.back().xy.end())) << "glyph " << g;
        }
      }
    }
    if (built) {
      EXPECT_GT(strokes, 40);
    }
  }
}

}  // namespace
