// Multiple master Type 1 fonts: a two-axis, four-master font assembled by t1asm. The weights for
// several design vectors equal weights computed by hand from the font's BlendDesignMap and
// BlendDesignPositions; the blended StdHW, StdVW, BlueValues and OtherBlues are exact; a first design
// value of -1 keeps the WeightVector; the blend OtherSubrs blend charstring values.
#include <gtest/gtest.h>

#include "tests/fonts/type1/t1_harness.h"
#include "tests/support/temp_dir.h"

namespace {

struct MmFont : testing::Test {
  tsupport::TempDir dir;
  std::vector<uint8_t> pfb;
  void SetUp() override {
    if (tsupport::run("command -v t1asm").empty()) GTEST_SKIP() << "t1utils not installed";
    const std::string txt = dir.path() + "/mm.txt", out = dir.path() + "/mm.pfb";
    int st = 0;
    tsupport::run("/usr/bin/python3 " + tsupport::quote(std::string(TOVREL_SOURCE_DIR) + "/tests/fonts/type1/make_mm_font.py") +
                      " " + tsupport::quote(txt) + " && t1asm -b " + tsupport::quote(txt) + " " + tsupport::quote(out),
                  &st);
    ASSERT_EQ(st, 0);
    pfb = tsupport::readBytes(out);
  }
};

struct VectorCase {
  const char* name;
  std::vector<int16_t> dv;
  int32_t weights[4];
  int16_t stdHW, stdVW;
  int16_t blue[6];  // bottom, top of the two BlueValues zones and the OtherBlues zone
  uint16_t width, sbx;  // of the glyphs blended by OtherSubrs 14 and 15
};

// Axis 0 maps 200..500..900 to 0..0.4..1, axis 1 maps 300..700 to 0..1; master m sits at the corner
// (m & 1, m >> 1), so its weight is the product of t or 1 - t over the axes.
const VectorCase kVectors[] = {
    // -1: the WeightVector 0.1 0.2 0.3 0.4 as it is.
    {"Default", {-1, 0, 0, 0}, {6554, 13107, 19661, 26214}, 60, 100, {-24, 0, 520, 544, -254, -244}, 620, 12},
    // (350, 500): t = (0.2, 0.5): weights 0.4 0.1 0.4 0.1.
    {"Inside", {350, 500}, {26214, 6554, 26214, 6554}, 52, 92, {-22, 0, 512, 534, -252, -242}, 612, 11},
    // (500, 700): exactly on the map points 0.4 and 1: weights 0 0 0.6 0.4.
    {"OnMapPoints", {500, 700}, {0, 0, 39322, 26214}, 64, 104, {-25, 0, 524, 549, -255, -245}, 624, 12},
    // (200, 300): the first points: weights 1 0 0 0.
    {"FirstPoints", {200, 300}, {65536, 0, 0, 0}, 40, 80, {-20, 0, 500, 520, -250, -240}, 600, 10},
    // Below the first design value and the zero vector of a cleared font context: the defaults.
    {"BelowMap", {100, 500}, {6554, 13107, 19661, 26214}, 60, 100, {-24, 0, 520, 544, -254, -244}, 620, 12},
    {"Zero", {}, {6554, 13107, 19661, 26214}, 60, 100, {-24, 0, 520, 544, -254, -244}, 620, 12},
    {"BeyondMap", {950, 500}, {6554, 13107, 19661, 26214}, 60, 100, {-24, 0, 520, 544, -254, -244}, 620, 12},
};

class MmVectors : public MmFont, public testing::WithParamInterface<VectorCase> {};

TEST_P(MmVectors, WeightsAndBlendedValues) {
  const VectorCase& c = GetParam();
  t1test::Engine e;
  ASSERT_EQ(e.open(pfb, 50, 0.5, c.dv), 0);
  const pelmT1Font* t = e.t1();
  ASSERT_EQ(t->axes, 2);
  ASSERT_EQ(t->masters, 4);
  for (int m = 0; m < 4; ++m) EXPECT_EQ(t->weights[m], c.weights[m]) << "master " << m;
  const pelmPsFont* ps = e.state();
  EXPECT_EQ(ps->stdHW, c.stdHW);
  EXPECT_EQ(ps->stdVW, c.stdVW);
  ASSERT_EQ(ps->blueCount, 3);
  EXPECT_EQ(ps->blueBottom[0], c.blue[0]);
  EXPECT_EQ(ps->blueTop[0], c.blue[1]);
  EXPECT_EQ(ps->blueBottom[1], c.blue[2]);
  EXPECT_EQ(ps->blueTop[1], c.blue[3]);
  EXPECT_EQ(ps->blueBottom[2], c.blue[4]);
  EXPECT_EQ(ps->blueTop[2], c.blue[5]);
  // The master arrays that are stored without effect.
  EXPECT_EQ(t->snapHMCount, 8);
  EXPECT_EQ(t->forceBoldMCount, 4);
  EXPECT_EQ(t->bboxMCount, 16);
  EXPECT_EQ(t->blueScaleMCount, 4);
  // Charstring blends.
  ASSERT_EQ(e.select("W"), 0);
  EXPECT_EQ(e.font->ops->glyphMeasure(e.ctx.get(), e.font), c.width);
  ASSERT_EQ(e.select("S"), 0);
  EXPECT_EQ(e.font->ops->glyphMeasure(e.ctx.get(), e.font), c.width);
  EXPECT_EQ(e.state()->metrics.sbx, c.sbx);
  EXPECT_EQ(e.glyph("A").rc, 0);
  // The record serves its own design vector only.
  EXPECT_TRUE(pelmPsFontMatches(e.ctx.get(), e.font));
  pelmFontContext other = e.ctx->fontContext;
  other.designVector[0] = static_cast<int16_t>(other.designVector[0] + 1);
  std::swap(other, e.ctx->fontContext);
  EXPECT_FALSE(pelmPsFontMatches(e.ctx.get(), e.font));
  std::swap(other, e.ctx->fontContext);
}

INSTANTIATE_TEST_SUITE_P(Type1, MmVectors, testing::ValuesIn(kVectors),
                         [](const testing::TestParamInfo<VectorCase>& i) { return std::string(i.param.name); });

TEST_F(MmFont, RefusedBlendData) {
  const std::string text(pfb.begin(), pfb.end());
  struct Case {
    const char* name;
    std::string from, to;
    uint16_t rc;
  };
  const Case cases[] = {
      {"WeightVectorCount", "/WeightVector [0.1 0.2 0.3 0.4]", "/WeightVector [0.5 0.5 0.0]", pelmT1ErrWeightVector},
      {"AxisTypesNoArray", "/BlendAxisTypes [/Weight /Width]", "/BlendAxisTypes /Weight /Width ", pelmT1ErrAxisTypes},
      {"MapNotFromZero", "[[[200 0] [500 0.4]", "[[[200 1] [500 0.4]", pelmT1ErrDesignPosition},
      {"MapBadElement", "[[[200 0] [500 0.4]", "[[[200 0] [500 xx0]", pelmT1ErrDesignMap},
      {"PositionNotCorner", "[[0 0] [1 0] [0 1] [1 1]]", "[[0 0] [2 0] [0 1] [1 1]]", pelmT1ErrDesignPosition},
      {"NoPositions", "/BlendDesignPositions [[0 0] [1 0] [0 1] [1 1]] def", "/BlendDesignPositionz [[0 0] [1 0] [0 1] [1 1]] def", pelmT1ErrNoPositions},
  };
  for (const Case& c : cases) {
    // The clear text of the PFB's first segment: same length replacements keep the segment length.
    std::string s = text;
    const size_t at = s.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.name;
    std::string to = c.to;
    ASSERT_LE(to.size(), c.from.size()) << c.name;
    to.resize(c.from.size(), ' ');
    s.replace(at, c.from.size(), to);
    t1test::Engine e;
    EXPECT_EQ(e.open(std::vector<uint8_t>(s.begin(), s.end()), 50, 0.5, {350, 500}), c.rc) << c.name;
  }
}

// The font lookup opens a record for each design vector: the second vector gets its own weights.
TEST_F(MmFont, LookupOpensARecordPerDesignVector) {
  t1test::Engine e;
  ASSERT_EQ(e.open(pfb, 50, 0.5, {350, 500}), 0);
  pelmFont* first = e.font;
  EXPECT_EQ(e.t1()->weights[0], 26214);
  e.fc.designVector[0] = 200;
  e.fc.designVector[1] = 300;
  ASSERT_EQ(e.size(50, 0.5), 0);
  EXPECT_NE(e.font, first);
  EXPECT_EQ(e.t1()->weights[0], 65536);
  // Back to the first vector: its record again.
  e.fc.designVector[0] = 350;
  e.fc.designVector[1] = 500;
  ASSERT_EQ(e.size(50, 0.5), 0);
  EXPECT_EQ(e.font, first);
}

TEST(MmLimits, DesignMapBeyondOneHundredValuesIsRefused) {
  std::string map = "/BlendDesignMap [[";
  for (int i = 0; i < 51; ++i) map += "[" + std::to_string(i) + " " + (i == 0 ? "0" : i == 50 ? "1" : "0.5") + "]";
  map += "]] def\n";
  const std::string text = "%!PS-AdobeFont-1.0: X\n/BlendAxisTypes [/Weight] def\n" + map + "currentfile eexec\n";
  t1test::Engine e;
  EXPECT_EQ(e.open(std::vector<uint8_t>(text.begin(), text.end())), pelmT1ErrDesignMap);
}

}  // namespace
