// The glyph loader's worked cases on fonts written byte by byte (make_glyph_fonts.py, units per em 768
// so that at 12 pixels a font unit is 1/64 pixel): contours starting off the curve, two-point contours,
// composites placed by offsets and by point matching, ROUND_XY_TO_GRID, USE_MY_METRICS, scaled and
// two-by-two components with their contour orientation, nesting; and hostile glyphs with their codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "fonts/truetype/bit_reader.h"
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
    {"PointMatchingOverThirtyTwoBits", 15, 0},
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
// built-in program, widen into closed contours and emit; the packed format 0x0202 gives 96.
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
    const bool built = std::string(format) == "9655" || std::string(format) == "0602";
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

// Packed glyph data ('loca' as a bit string, simple glyphs without their box, composites as counted
// component bits with every transform code) loads as its TrueType twin does: a 0x0602 font and a 0x9655
// font of the same glyphs, metrics and 'nstk' list (the twin's listed glyphs also carry the unpacked
// formats' outline mark, bit 7 of their first flag) give the same outlines, hinted and not, at three sizes.
TEST(StrokeFonts, PackedGlyphsLoadAsTheirTrueTypeTwins) {
  tsupport::TempDir dir("stroke_twins_");
  const std::string packed = dir.file("packed.ttf"), twin = dir.file("twin.ttf");
  for (const auto& [file, format] : {std::pair{packed, "0602"}, std::pair{twin, "9655"}}) {
    int status = 0;
    const std::string log = tsupport::run("/usr/bin/python3 " + tool("make_stroke_font.py") + " " +
                                              tsupport::quote(file) + " " + format + " 0602 2>&1",
                                          &status);
    ASSERT_EQ(status, 0) << log;
  }
  Engine p, t;
  ASSERT_EQ(p.open(fileBytes(packed)), 0);
  ASSERT_EQ(t.open(fileBytes(twin)), 0);
  ASSERT_EQ(p.info()->glyphDataKind, 2);
  ASSERT_EQ(t.info()->glyphDataKind, 1);
  for (double ppem : {12.0, 24.0, 61.0}) {
    ASSERT_EQ(setSize(p, ppem, Xform::none), 0);
    ASSERT_EQ(setSize(t, ppem, Xform::none), 0);
    for (uint16_t g = 0; g < 40; ++g) {
      for (bool hint : {true, false}) {
        SCOPED_TRACE(testing::Message() << ppem << " ppem, glyph " << g << (hint ? " hinted" : ""));
        const Outline a = ourGlyph(p, g, 2, hint), b = ourGlyph(t, g, 2, hint);
        ASSERT_EQ(a.rc, 0);
        ASSERT_EQ(b.rc, 0);
        EXPECT_EQ(p.info()->strokeGlyph, t.info()->strokeGlyph);
        EXPECT_FALSE(a.contours.empty());
        EXPECT_EQ(a.contours, b.contours);
        EXPECT_EQ(a.orientation, b.orientation);
        EXPECT_EQ(a.advance, b.advance);
      }
    }
  }
}

// The stroke-font variant (modeFlags 0x2) is refused by the open (402: not the scaler kind the open
// takes), but a font already open is selected with it: the font key leaves the flag out. With it, an
// unpacked stroke font's glyphs are centre lines unless 'nstk' lists them, as in the packed formats;
// without it every glyph without the outline mark is one.
TEST(StrokeFonts, TheVariantOfAnOpenFontTakesTheNstkList) {
  tsupport::TempDir dir("stroke_variant_");
  const std::string file = dir.file("s.ttf");
  int status = 0;
  tsupport::run("/usr/bin/python3 " + tool("make_stroke_font.py") + " " + tsupport::quote(file) + " 9655 2>&1", &status);
  ASSERT_EQ(status, 0);
  std::vector<int> listed;
  {
    std::ifstream in(file + ".txt");
    std::string word;
    in >> word;
    ASSERT_EQ(word, "nstk");
    std::string line;
    std::getline(in, line);
    std::istringstream w(line);
    for (int g; w >> g;) listed.push_back(g);
  }
  ASSERT_EQ(listed.size(), 7u);
  Engine fresh;
  EXPECT_EQ(fresh.open(fileBytes(file), 0xFF11, pelmModeStrokeVariant), pelmTtErrScalerKind);
  Engine e;
  ASSERT_EQ(e.open(fileBytes(file)), 0);
  const pelmFont* opened = e.font;
  for (uint32_t mode : {0u, pelmModeStrokeVariant, 0u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(setSize(e, 24, Xform::none, mode), 0);
    EXPECT_EQ(e.font, opened);
    for (uint16_t g = 2; g < 40; ++g) {
      ASSERT_EQ(ourGlyph(e, g, 2, true).rc, 0) << g;
      const bool inList = std::find(listed.begin(), listed.end(), g) != listed.end();
      EXPECT_EQ(e.info()->strokeGlyph != 0, mode == 0 || !inList) << g;
    }
  }
}

// Damaged packed data ends the glyph with an error or a glyph, never a read past its bytes (the
// sanitizers watch): the composite's last 1 to 16 bytes set to 0xFF (counts, codes and indices out of
// range), and a bit-string 'loca' of one byte, too short for any entry.
TEST(StrokeFonts, TruncatedPackedDataFails) {
  tsupport::TempDir dir("stroke_cut_");
  const std::string file = dir.file("packed.ttf");
  int status = 0;
  tsupport::run("/usr/bin/python3 " + tool("make_stroke_font.py") + " " + tsupport::quote(file) + " 0602 2>&1", &status);
  ASSERT_EQ(status, 0);
  const std::vector<uint8_t> font = fileBytes(file);
  // The 'glyf' and 'loca' table records.
  auto table = [&](const char* tag, uint32_t* offset, uint32_t* length) {
    const uint32_t n = pelmTtBe16(font.data() + 4);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* r = font.data() + 12 + 16 * i;
      if (std::memcmp(r, tag, 4) == 0) {
        *offset = pelmTtBe32(r + 8);
        *length = pelmTtBe32(r + 12);
        return r - font.data();
      }
    }
    return ptrdiff_t{-1};
  };
  uint32_t glyfAt = 0, glyfLength = 0, locaAt = 0, locaLength = 0;
  const ptrdiff_t glyfRecord = table("glyf", &glyfAt, &glyfLength), locaRecord = table("loca", &locaAt, &locaLength);
  ASSERT_GE(glyfRecord, 0);
  ASSERT_GE(locaRecord, 0);
  Engine whole;
  ASSERT_EQ(whole.open(font), 0);
  ASSERT_EQ(setSize(whole, 24, Xform::none), 0);
  ASSERT_EQ(ourGlyph(whole, 1, 2, true).rc, 0);
  for (uint32_t cut = 0; cut < 16; ++cut) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> damaged = font;
    const uint32_t bits = pelmTtState(whole.font)->locaBits;
    pelmBitReader r = pelmBitReaderAt(font.data() + locaAt, locaLength, uint64_t{bits});
    const uint32_t start = pelmBitRead(&r, bits), end = pelmBitRead(&r, bits);
    ASSERT_LT(start, end);
    if (cut >= end - start) break;
    for (uint32_t k = end - 1 - cut; k < end; ++k) damaged[glyfAt + k] = 0xFF;
    Engine e;
    ASSERT_EQ(e.open(damaged), 0);
    ASSERT_EQ(setSize(e, 24, Xform::none), 0);
    (void)ourGlyph(e, 1, 2, true);
  }
  std::vector<uint8_t> shortLoca = font;
  const uint32_t one = 1;
  for (int i = 0; i < 4; ++i) shortLoca[size_t(locaRecord) + 12 + i] = uint8_t(one >> (8 * (3 - i)));
  Engine e;
  if (e.open(shortLoca) == 0 && setSize(e, 24, Xform::none) == 0) {
    for (uint16_t g = 0; g < 40; ++g) EXPECT_NE(ourGlyph(e, g, 2, true).rc, 0) << g;
  }
}

}  // namespace
