// CFF multiple master fonts: hand-made two-axis, four-master CFF programs (make_cff_mm_font.py).
// FreeType reads no CFF multiple master font: the weights for several design vectors, the blended
// StdHW, StdVW, BlueValues and OtherBlues of the Private DICT and the blended width and coordinate of
// a glyph are checked against values computed by hand from the generator's design; a design vector
// the NDV procedure puts out of range falls back to the font's default vector.
#include <gtest/gtest.h>

#include "tests/fonts/type1/t1_harness.h"
#include "tests/support/temp_dir.h"

namespace {

struct CffMm : testing::Test {
  tsupport::TempDir dir;
  void SetUp() override {
    int st = 0;
    tsupport::run("/usr/bin/python3 " +
                      tsupport::quote(std::string(TOVREL_SOURCE_DIR) + "/tests/fonts/type1/make_cff_mm_font.py") + " " +
                      tsupport::quote(dir.path()),
                  &st);
    ASSERT_EQ(st, 0);
  }
  std::vector<uint8_t> font(const char* name) const { return tsupport::readBytes(dir.path() + "/" + name); }
};

// Opens a bare CFF program with `dv` as the font context's design vector; glyphs by glyph index.
uint16_t openCff(t1test::Engine& e, std::vector<uint8_t> bytes, std::vector<int16_t> dv) {
  const uint16_t rc = e.open(std::move(bytes), 50, 0, std::move(dv));
  e.ctx->fontContext.symbolSet = 0x8200;
  return rc;
}

struct VectorCase {
  const char* name;
  std::vector<int16_t> dv;
  int32_t weights[4];
  int16_t stdHW, stdVW;
  int16_t blue[6];  // the two BlueValues zones and the OtherBlues zone, bottom and top
  uint16_t width;   // glyph 1: 600 + (10, 20, 30) blended
  int32_t right;    // glyph 1: its right edge, 400 + (20, 40, 60) blended
};

// Weights: the product over the axes of t (corner 1) or 1 - t (corner 0), t0 = (d0 - 200) / 600 and
// t1 = (d1 - 300) / 400. A blended value is (v0 x 65536 + sum of w[m] x (v[m] - v0) + 0x8000) >> 16;
// the BlueValues and OtherBlues are blended as the DICT's deltas and summed afterwards.
#define DEFAULTS {16384, 16384, 16384, 16384}, 55, 95, {-23, 0, 515, 538, -253, -243}, 615, 430
const VectorCase kVectors[] = {
    // (500, 500) is the default design: t = (1/2, 1/2).
    {"Default", {-1, 0, 0, 0}, DEFAULTS},
    {"DefaultAsRequest", {500, 500}, DEFAULTS},
    // t = (1/4, 1/4): 9/16, 3/16, 3/16, 1/16.
    {"Quarter", {350, 400}, {36864, 12288, 12288, 4096}, 48, 88, {-21, 1, 509, 531, -251, -241}, 608, 415},
    // t = (1/4, 3/4).
    {"Mixed", {350, 600}, {12288, 4096, 36864, 12288}, 58, 98, {-23, 1, 519, 543, -253, -243}, 618, 435},
    // The ends of the axes: one master alone.
    {"FirstCorner", {200, 300}, {65536, 0, 0, 0}, 40, 80, {-20, 0, 500, 520, -250, -240}, 600, 400},
    {"LastCorner", {800, 700}, {0, 0, 0, 65536}, 70, 110, {-26, 0, 530, 556, -256, -246}, 630, 460},
    // The NDV procedure's result beyond 1 (0x20000), below 0, or on the second axis: the defaults.
    {"BeyondFirstAxis", {900, 500}, DEFAULTS},
    {"BelowFirstAxis", {100, 500}, DEFAULTS},
    {"BeyondSecondAxis", {500, 800}, DEFAULTS},
    // A cleared font context asks for (0, 0): below both axes.
    {"Zero", {}, DEFAULTS},
};
#undef DEFAULTS

class CffMmVectors : public CffMm, public testing::WithParamInterface<VectorCase> {};

TEST_P(CffMmVectors, WeightsAndBlendedValues) {
  const VectorCase& c = GetParam();
  t1test::Engine e;
  ASSERT_EQ(openCff(e, font("mm.cff"), c.dv), 0);
  const pelmPsFont* ps = e.state();
  ASSERT_EQ(ps->mmAxes, 2);
  ASSERT_EQ(ps->mmMasters, 4);
  for (int m = 0; m < 4; ++m) EXPECT_EQ(ps->mmWeights[m], c.weights[m]) << "master " << m;
  EXPECT_EQ(ps->stdHW, c.stdHW);
  EXPECT_EQ(ps->stdVW, c.stdVW);
  ASSERT_EQ(ps->blueCount, 3);
  for (int z = 0; z < 3; ++z) {
    EXPECT_EQ(ps->blueBottom[z], c.blue[2 * z]) << "zone " << z;
    EXPECT_EQ(ps->blueTop[z], c.blue[2 * z + 1]) << "zone " << z;
  }
  // The glyph's blends: its advance, and its right edge in design units.
  ASSERT_EQ(e.selectCid(1), 0);
  EXPECT_EQ(e.font->ops->glyphMeasure(e.ctx.get(), e.font), c.width);
  const t1test::Glyph g = e.emit();
  ASSERT_EQ(g.rc, 0);
  EXPECT_EQ(g.advanceDesign, c.width);
  EXPECT_EQ(e.state()->designBox[2], c.right);
  // The record serves the design vector it was set up for, not another.
  EXPECT_TRUE(pelmPsFontMatches(e.ctx.get(), e.font));
  pelmFontContext other = e.ctx->fontContext;
  other.designVector[1] = static_cast<int16_t>(other.designVector[1] + 1);
  std::swap(other, e.ctx->fontContext);
  EXPECT_FALSE(pelmPsFontMatches(e.ctx.get(), e.font));
  std::swap(other, e.ctx->fontContext);
}

INSTANTIATE_TEST_SUITE_P(Cff, CffMmVectors, testing::ValuesIn(kVectors),
                         [](const testing::TestParamInfo<VectorCase>& i) { return std::string(i.param.name); });

// The font lookup opens a record per design vector, each with its own weights.
TEST_F(CffMm, LookupOpensARecordPerDesignVector) {
  t1test::Engine e;
  ASSERT_EQ(openCff(e, font("mm.cff"), {350, 400}), 0);
  pelmFont* first = e.font;
  EXPECT_EQ(e.state()->mmWeights[0], 36864);
  e.fc.designVector[0] = 200;
  e.fc.designVector[1] = 300;
  ASSERT_EQ(e.size(50, 0), 0);
  EXPECT_NE(e.font, first);
  EXPECT_EQ(e.state()->mmWeights[0], 65536);
  e.fc.designVector[0] = 350;
  e.fc.designVector[1] = 400;
  ASSERT_EQ(e.size(50, 0), 0);
  EXPECT_EQ(e.font, first);
}

// With Type 1 charstrings the blend OtherSubrs take the weights of the CFF procedures.
TEST_F(CffMm, Type1CharstringsBlendWithTheCffWeights) {
  const struct {
    std::vector<int16_t> dv;
    int32_t width;
  } cases[] = {{{-1}, 615}, {{350, 400}, 608}, {{800, 700}, 630}, {{900, 500}, 615}};
  for (const auto& c : cases) {
    t1test::Engine e;
    ASSERT_EQ(openCff(e, font("mm-type1.cff"), c.dv), 0);
    ASSERT_EQ(e.state()->interpreterKind, 1);
    ASSERT_EQ(e.selectCid(1), 0);
    EXPECT_EQ(e.font->ops->glyphMeasure(e.ctx.get(), e.font), c.width) << c.dv[0];
    const t1test::Glyph g = e.emit();
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(g.advanceDesign, c.width);
    EXPECT_EQ(g.contours.size(), 1u);
  }
}

TEST_F(CffMm, RefusedSetUps) {
  const struct {
    const char* file;
    std::vector<int16_t> dv;
    uint16_t rc;
  } cases[] = {
      // The default vector is out of range too: the set-up ends, whether it was asked for or reached
      // after a refused request.
      {"mm-bad-default.cff", {-1}, pelmCffErrDefaultVector},
      {"mm-bad-default.cff", {900, 500}, pelmCffErrDefaultVector},
      {"mm-std-ndv.cff", {350, 400}, pelmCffErrStringProc},
      {"mm-missing-ndv.cff", {350, 400}, pelmCffErrRead},
      {"mm-short-array.cff", {350, 400}, pelmCffErrPut},
      {"mm-masters17.cff", {350, 400}, pelmCffErrStore},
  };
  for (const auto& c : cases) {
    t1test::Engine e;
    EXPECT_EQ(openCff(e, font(c.file), c.dv), c.rc) << c.file;
  }
  // A request in range never needs the broken default.
  t1test::Engine e;
  ASSERT_EQ(openCff(e, font("mm-bad-default.cff"), {350, 400}), 0);
  EXPECT_EQ(e.state()->mmWeights[3], 4096);
}

// Cut at every byte, the fonts end with an error or draw; nothing reads beyond the cut (the
// sanitizers watch).
TEST_F(CffMm, CutAtEveryByte) {
  for (const char* name : {"mm.cff", "mm-type1.cff"}) {
    const std::vector<uint8_t> whole = font(name);
    for (size_t n = 0; n < whole.size(); ++n) {
      t1test::Engine e;
      if (openCff(e, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)), {350, 400})) continue;
      if (e.selectCid(1) == 0) (void)e.emit();
    }
  }
}

// The blend, store, load, put and get operators through the interpreter's DICT mode, against a
// font record whose four weights are set by hand.
TEST(CffMmOperators, BlendStoreLoad) {
  pelmContext ctx{};
  pelmFont font{};
  auto ps = std::make_unique<pelmPsFont>();
  ps->mmMasters = 4;
  ps->mmAxes = 2;
  const int32_t w[4] = {36864, 12288, 12288, 4096};
  std::copy(w, w + 4, ps->mmWeights);
  ps->mmUser[0] = 350;
  ps->mmUser[1] = 400;
  struct Case {
    const char* what;
    std::vector<uint8_t> code;
    std::vector<int32_t> stack;
    std::vector<int32_t> transient;
    uint16_t rc;
  };
  auto n = [](int v) { return static_cast<uint8_t>(v + 139); };
  const Case cases[] = {
      // 100 + (10, 20, 30): 100 + 7.5, rounded up; the 7 below blend stays.
      {"blend one", {n(7), n(100), n(10), n(20), n(30), n(1), 16}, {7, 108}, {0, 0, 0, 0}, 0},
      // Two values: the deltas of the first, then those of the second.
      {"blend two", {n(0), n(-10), n(4), n(8), n(12), n(-4), n(-8), n(-12), n(2), 16}, {3, -13}, {0, 0, 0, 0}, 0},
      {"blend zero values", {n(5), n(0), 16}, {5}, {0, 0, 0, 0}, 0},
      {"blend short", {n(1), n(2), n(1), 16}, {}, {0, 0, 0, 0}, pelmCffErrIndex},
      {"blend negative", {n(-1), 16}, {}, {0, 0, 0, 0}, pelmCffErrIndex},
      // load: registry 2 into entries 1 and 2; one value below the operands.
      {"load", {n(0), n(2), n(1), n(2), 12, 13}, {0}, {0, 350, 400, 0}, 0},
      {"load too few", {n(2), n(1), n(2), 12, 13}, {2, 1, 2}, {0, 0, 0, 0}, 0},
      {"load registry 3", {n(0), n(3), n(0), n(1), 12, 13}, {}, {0, 0, 0, 0}, pelmCffErrLoad},
      {"load beyond registry", {n(0), n(2), n(0), n(5), 12, 13}, {}, {0, 0, 0, 0}, pelmCffErrLoad},
      {"load beyond array", {n(0), n(2), n(3), n(2), 12, 13}, {}, {0, 0, 0, 0}, pelmCffErrLoad},
      // put, get.
      {"put get", {n(9), n(3), 12, 20, n(3), 12, 21}, {9}, {0, 0, 0, 9}, 0},
      {"put beyond", {n(9), n(4), 12, 20}, {}, {0, 0, 0, 0}, pelmCffErrPut},
      {"get negative", {n(-1), 12, 21}, {}, {0, 0, 0, 0}, pelmCffErrGet},
      {"store registry 3", {n(0), n(3), n(0), n(0), n(1), 12, 8}, {}, {0, 0, 0, 0}, pelmCffErrStore},
      {"store beyond array", {n(0), n(1), n(2), n(0), n(3), 12, 8}, {}, {0, 0, 0, 0}, pelmCffErrStore},
  };
  for (const Case& c : cases) {
    int32_t stack[pelmType2StackMax];
    int32_t transient[4] = {};
    pelmType2Frame f{0, 0, 1, stack, 0, transient, 4};
    int32_t budget = 1000;
    const uint16_t rc = pelmType2Run(&ctx, &font, ps.get(), c.code.data(), static_cast<uint32_t>(c.code.size()), &f, 0, &budget);
    EXPECT_EQ(rc, c.rc) << c.what;
    if (rc || c.rc) continue;
    EXPECT_EQ(std::vector<int32_t>(stack, stack + f.depth), c.stack) << c.what;
    EXPECT_EQ(std::vector<int32_t>(transient, transient + 4), c.transient) << c.what;
  }
  // store into the weights: fraction values (above 65536) lose their 65536, others stay.
  int32_t stack[pelmType2StackMax];
  int32_t transient[4] = {0x18000, 0x20000, 0, 0x4000};
  pelmType2Frame f{0, 0, 1, stack, 0, transient, 4};
  int32_t budget = 1000;
  const std::vector<uint8_t> store = {n(0), n(0), n(0), n(0), n(4), 12, 8};
  ASSERT_EQ(pelmType2Run(&ctx, &font, ps.get(), store.data(), static_cast<uint32_t>(store.size()), &f, 0, &budget), 0);
  EXPECT_EQ(ps->mmWeights[0], 0x8000);
  EXPECT_EQ(ps->mmWeights[1], 0x10000);
  EXPECT_EQ(ps->mmWeights[2], 0);
  EXPECT_EQ(ps->mmWeights[3], 0x4000);
  // Without a transient array (a glyph's charstring): store and load fail, blend of a font without
  // masters leaves the stack.
  pelmType2Frame none{0, 0, 1, stack, 0, nullptr, 0};
  budget = 1000;
  EXPECT_EQ(pelmType2Run(&ctx, &font, ps.get(), store.data(), static_cast<uint32_t>(store.size()), &none, 0, &budget), pelmCffErrPut);
  ps->mmAxes = 0;
  const std::vector<uint8_t> blend = {n(100), n(10), n(20), n(30), n(1), 16};
  none.depth = 0;
  ASSERT_EQ(pelmType2Run(&ctx, &font, ps.get(), blend.data(), static_cast<uint32_t>(blend.size()), &none, 0, &budget), 0);
  EXPECT_EQ(std::vector<int32_t>(stack, stack + none.depth), (std::vector<int32_t>{100, 10, 20, 30, 1}));
}

}  // namespace
