// Every case table runs in the harness: the values left on the stack and the points afterwards.
#include <gtest/gtest.h>

#include "tests/fonts/ttvm/asm.h"
#include "tests/fonts/ttvm/cases.h"

namespace ttvmtest {
namespace {

class TtFamily : public ::testing::TestWithParam<Family> {};

TEST_P(TtFamily, RunsInTheHarness) {
  for (const Case& c : *GetParam().cases) {
    SCOPED_TRACE(c.name);
    Harness h(setupOf(c));
    for (const auto& [at, value] : c.storage) h.storage().at(static_cast<size_t>(at)) = value;
    h.g.strokeWeight = c.strokeWeight;
    const uint16_t rc = h.runAll(assemble(c.fpgm), assemble(c.prep), glyphProgramOf(c));
    ASSERT_EQ(rc, 0);
    const ZoneStore& z = h.glyph();
    for (size_t i = 0; i < c.results.size(); ++i) EXPECT_EQ(z.x[i], c.results[i]) << "result " << i;
    if (!c.results.empty()) {
      EXPECT_EQ(z.x[c.results.size()], 0) << "values left on the stack";
    }
    for (const Want& w : c.points) {
      EXPECT_EQ(z.x[w.index], w.x) << "x of point " << w.index;
      EXPECT_EQ(z.y[w.index], w.y) << "y of point " << w.index;
      if (w.on >= 0) {
        EXPECT_EQ(z.onCurve[w.index] & 1, w.on) << "on-curve flag of point " << w.index;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, TtFamily, ::testing::ValuesIn(families()),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

// Cases that need harness settings a font cannot express.
TEST(TtState, EngineCompensationAndSignChanges) {
  Harness h({});
  h.g.engineComp[1] = -10;
  h.g.engineComp[2] = 10;
  // NROUND and ROFF with compensation -10 on 5 change the sign: 0. With +10 on -5: -15.
  ASSERT_EQ(h.runGlyphProgram(assemble("PUSH 5 NROUND[01] PUSH 5 ROFF ROUND[01] PUSH -5 NROUND[10] "
                                       "PUSH 1 SZPS SVTCA[1] PUSH 2 SWAP SCFS PUSH 1 SWAP SCFS PUSH 0 SWAP SCFS")),
            0);
  EXPECT_EQ(h.glyph().x[0], 0);
  EXPECT_EQ(h.glyph().x[1], 0);
  EXPECT_EQ(h.glyph().x[2], -15);
}

TEST(TtState, ScanTypeAndInstructionControl) {
  Harness h({});
  ASSERT_EQ(h.runGlyphProgram(assemble("PUSH 1 SCANTYPE PUSH 4 SCANTYPE PUSH 300 SCANCTRL PUSH 1 1 INSTCTRL")), 0);
  EXPECT_EQ(h.g.params.scanType, 1);  // 4 is ignored
  EXPECT_EQ(h.g.params.scanControl, 300);
  EXPECT_EQ(h.g.params.instructControl, 0);  // only the control value program may set it
  ASSERT_EQ(h.runControlProgram(assemble("PUSH 1 1 INSTCTRL PUSH 3 2 INSTCTRL")), 0);
  EXPECT_EQ(h.g.params.instructControl, 3);
  // Bit 1 set: the control value program's parameters are not kept for the glyphs.
  ASSERT_EQ(h.runControlProgram(assemble("PUSH 2 2 INSTCTRL PUSH 100 SMD")), 0);
  EXPECT_EQ(h.g.savedParams.minimumDistance, 64);
  ASSERT_EQ(h.runControlProgram(assemble("PUSH 100 SMD")), 0);
  EXPECT_EQ(h.g.savedParams.minimumDistance, 100);
}

TEST(TtState, GetInfoAndStretchedSizes) {
  Harness h({});
  h.g.transformFlags = 2;  // stretched, not rotated
  const auto readOut = assemble("PUSH 1 SZPS SVTCA[1] PUSH 1 SWAP SCFS PUSH 0 SWAP SCFS");
  auto run = [&](const char* text) {
    auto code = assemble(text);
    code.insert(code.end(), readOut.begin(), readOut.end());
    return h.runGlyphProgram(code);
  };
  ASSERT_EQ(run("PUSH 1 GETINFO PUSH 6 GETINFO"), 0);
  EXPECT_EQ(h.glyph().x[0], 1);
  EXPECT_EQ(h.glyph().x[1], 0x200);
  h.g.squarePixels = 0;
  h.g.stretchY = 0x18000;
  ASSERT_EQ(run("SVTCA[0] MPPEM SVTCA[1] MPPEM"), 0);
  EXPECT_EQ(h.glyph().x[0], 18);
  EXPECT_EQ(h.glyph().x[1], 12);
}

TEST(TtState, StretchedControlValues) {
  GlyphSetup s;
  s.cvt = {100};
  Harness h(s);
  h.g.squarePixels = 0;
  h.g.stretchY = 0x18000;
  // Read along y the entry is stretched by 1.5; written along y, it reads back as written.
  ASSERT_EQ(h.runGlyphProgram(assemble("SVTCA[0] PUSH 0 RCVT PUSH 0 90 WCVTP PUSH 0 RCVT "
                                       "PUSH 1 SZPS SVTCA[1] PUSH 1 SWAP SCFS PUSH 0 SWAP SCFS")),
            0);
  EXPECT_EQ(h.glyph().x[0], 150);
  EXPECT_EQ(h.glyph().x[1], 90);
}

TEST(TtState, SmallSizesRunNothing) {
  GlyphSetup s;
  s.ppem = 1;
  Harness h(s);
  EXPECT_EQ(h.runGlyphProgram(assemble("ENDF")), 0);  // would fail if it ran
  Harness stretched({});
  stretched.g.squarePixels = 0;
  stretched.g.ppemFixed = 0x10000;
  EXPECT_EQ(stretched.runGlyphProgram(assemble("ENDF")), 0);
  // The font program runs whatever the size.
  Harness font(s);
  EXPECT_EQ(font.runFontProgram(assemble("ENDF")), 3006);
}

TEST(TtState, PointsMovedBeforeAFailureStayMoved) {
  Harness h({});
  EXPECT_EQ(h.runGlyphProgram(assemble("PUSH 0 MDAP[1] ENDF")), 3006);
  EXPECT_EQ(h.glyph().x[0], 128);
}

TEST(TtState, StrokeRatioFollowsTheProjection) {
  GlyphSetup s;
  s.cvt = {100};
  Harness h(s);
  h.storage()[3] = 2;
  h.g.squarePixels = 0;
  h.g.strokeStretchX = 0x10000;
  h.g.strokeStretchY = 0x8000;
  ASSERT_EQ(h.runGlyphProgram(assemble("SVTCA[0] PUSH 0 RCVT SVTCA[1] PUSH 0 RCVT "
                                       "PUSH 1 SZPS SVTCA[1] PUSH 1 SWAP SCFS PUSH 0 SWAP SCFS")),
            0);
  EXPECT_EQ(h.glyph().x[0], 50);
  EXPECT_EQ(h.glyph().x[1], 100);
}

}  // namespace
}  // namespace ttvmtest
