// The device transform set-up over a table of font contexts, against an independent python evaluation
// of the same formulas (transform_ref.py).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fonts/engine/transform.h"
#include "tests/fonts/engine/fake_format.h"
#include "tests/support/peers.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

const uint8_t kFont[64] = {7};

// One table row, consumed twice: evaluate() loads it into the engine's structures, and
// AgreesWithIndependentEvaluation prints it as a line of cases.txt. A new field has to go into
// both places and into the reader in transform_ref.py, otherwise the two evaluations work on
// different inputs.
struct Case {
  const char* label;
  uint16_t formatWord;
  uint32_t modeFlags;
  int16_t scaleMode;
  // Order is XX, XY, YX, YY, in fixed point with matrixShift fraction bits: 256 at shift 8 is 1.0,
  // and 46341 at shift 16 is 0.7071, the cosine of 45 degrees.
  int32_t m[4];
  int16_t matrixShift;
  // Fixed point with sizeShift fraction bits: 12 * 256 at shift 8 is 12 pixels per em, and 100000
  // * 16 at shift 4 is 100000.
  int32_t sizeX, sizeY;
  int16_t sizeShift;
  uint32_t dropoutThreshold;
  uint16_t embolden;
  bool linked;
  // Goes to the linked font when linked is set, otherwise to the font itself. Rows that give {}
  // pass four zeros.
  double fontMatrix[4];
  // Kept last and defaulted, so that rows without an interest in vertical writing can leave it
  // out.
  int16_t verticalState = 0;  // per-glyph vertical state under vertical writing (modeFlags 0x100)
};

// Format family bits of formatWord. evaluate() copies just these two bits (mask 0x3000) to the
// font, while low bits such as the 3 in TT | 3 stay in the context. The value 0x3000 sets both and
// stands for neither family.
constexpr uint16_t TT = 0x2000, PS = 0x1000;

// Row order matters, because line n of the reference output is compared with row n. Labels must be
// unique, since WorkedCases looks rows up by label, and free of spaces, since the label is read
// back as one word. Some rows sit on either side of a limit: 74 and 75 pixels per em straddle the
// point where dropout control goes off, and the threshold 70000 exceeds 16 bits (70000 - 65536 =
// 4464).
const Case kCases[] = {
    {"identity_12_tt", TT, 0, 2, {256, 0, 0, 256}, 8, 12 * 256, 12 * 256, 8, 0, 0, false, {}},
    {"identity_100_tt", TT, 0, 2, {256, 0, 0, 256}, 8, 100 * 256, 100 * 256, 8, 0, 0, false, {}},
    {"identity_74_tt", TT, 0, 2, {256, 0, 0, 256}, 8, 74 * 256, 74 * 256, 8, 0, 0, false, {}},
    {"identity_75_tt", TT, 0, 2, {256, 0, 0, 256}, 8, 75 * 256, 75 * 256, 8, 0, 0, false, {}},
    {"identity_12_ps", PS, 0, 2, {256, 0, 0, 256}, 8, 12 * 256, 12 * 256, 8, 0, 0, false, {0.001, 0, 0, 0.001}},
    {"identity_fraction_outline", TT | 3, 0, 2, {256, 0, 0, 256}, 8, 3301, 3301, 8, 0, 0, false, {}},
    {"mirrored_y", TT, 0, 2, {256, 0, 0, -256}, 8, 20 * 256, 20 * 256, 8, 0, 0, false, {}},
    {"mirrored_x", TT, 0, 2, {-256, 0, 0, 256}, 8, 20 * 256, 20 * 256, 8, 0, 0, false, {}},
    {"half_turn", TT, 0, 2, {-256, 0, 0, -256}, 8, 20 * 256, 20 * 256, 8, 0, 0, false, {}},
    {"quarter_turn_a", TT, 0, 2, {0, 256, -256, 0}, 8, 16 * 256, 16 * 256, 8, 0, 0, false, {}},
    {"quarter_turn_b", TT, 0, 2, {0, -256, 256, 0}, 8, 16 * 256, 16 * 256, 8, 0, 0, false, {}},
    {"quarter_turn_mirrored", TT, 0, 2, {0, 256, 256, 0}, 8, 16 * 256, 16 * 256, 8, 0, 0, false, {}},
    {"shear_x", TT, 0, 2, {256, 64, 0, 256}, 8, 24 * 256, 24 * 256, 8, 0, 0, false, {}},
    {"shear_y", TT, 0, 2, {256, 0, 77, 256}, 8, 24 * 256, 24 * 256, 8, 0, 0, false, {}},
    {"turn_45", TT, 0, 2, {46341, 46341, -46341, 46341}, 16, 30 * 256, 30 * 256, 8, 0, 0, false, {}},
    {"turn_45_ps", PS | 1, 0, 2, {46341, 46341, -46341, 46341}, 16, 30 * 256, 30 * 256, 8, 0, 0, false,
     {0.001, 0, 0.0002, 0.001}},
    {"skew_both_unequal_sizes", TT, 0, 2, {256, 50, -30, 256}, 8, 20 * 256, 10 * 256, 8, 0, 0, false, {}},
    {"xx_zero_only", TT, 0, 2, {0, 256, -100, 256}, 8, 10 * 256, 10 * 256, 8, 0, 0, false, {}},
    {"singular_tt", TT, 0, 2, {256, 256, 256, 256}, 8, 12 * 256, 12 * 256, 8, 0, 0, false, {}},
    {"singular_ps", PS, 0, 2, {256, 256, 256, 256}, 8, 12 * 256, 12 * 256, 8, 0, 0, false, {0.001, 0, 0, 0.001}},
    {"zero_size_tt", TT, 0, 2, {256, 0, 0, 256}, 8, 0, 0, 8, 0, 0, false, {}},
    {"oversized_bitmap", TT, 0, 2, {256, 0, 0, 256}, 8, 20000 * 256, 20000 * 256, 8, 0, 0, false, {}},
    {"oversized_outline", TT | 3, 0, 2, {256, 0, 0, 256}, 8, 20000 * 256, 20000 * 256, 8, 0, 0, false, {}},
    {"oversized_outline_ps", PS | 3, 0, 2, {256, 0, 0, 256}, 8, 100000 * 16, 100000 * 16, 4, 0, 0, false,
     {0.001, 0, 0, 0.001}},
    {"ps_threshold_40", PS, 0, 2, {256, 0, 0, 256}, 8, 30 * 256, 30 * 256, 8, 40, 0, false, {0.001, 0, 0, 0.001}},
    {"ps_threshold_wraps", PS, 0, 2, {256, 0, 0, 256}, 8, 30 * 256, 30 * 256, 8, 70000, 0, false,
     {0.001, 0, 0, 0.001}},
    {"linked_cff", TT, 0, 2, {256, 0, 0, 256}, 8, 40 * 256, 40 * 256, 8, 20, 0, true, {0.0005, 0, 0, 0.0005}},
    {"bad_scale_mode", TT, 0, 1, {256, 0, 0, 256}, 8, 12 * 256, 12 * 256, 8, 0, 0, false, {}},
    {"crossings_and_embolden", TT | 0x10, 0, 2, {256, 0, 0, 256}, 8, 12 * 256, 12 * 256, 8, 0, 300, false, {}},
    {"forced_dropout", TT, 0x200000 | 0x8000, 2, {256, 0, 0, 256}, 8, 150 * 256, 150 * 256, 8, 0, 0, false, {}},
    {"negative_shifts", TT, 0, 2, {1, 0, 0, 1}, -2, 3, 3, -4, 0, 0, false, {}},
    {"vertical_turned", TT, 0x100, 2, {256, 30, 0, 256}, 8, 20 * 256, 16 * 256, 8, 0, 0, false, {}, 1},
    {"vertical_upright", TT, 0x100, 2, {256, 30, 0, 256}, 8, 20 * 256, 16 * 256, 8, 0, 0, false, {}, 0},
    {"vertical_state_without_vertical_writing", TT, 0, 2, {256, 30, 0, 256}, 8, 20 * 256, 16 * 256, 8, 0, 0, false,
     {}, 1},
    {"other_format_divides_by_zero", 0x3000, 0, 2, {256, 0, 0, 256}, 8, 12 * 256, 12 * 256, 8, 0, 0, false, {}},
};

// One line in transform_ref.py's output form for the set-up of one case.
std::string evaluate(const Case& c) {
  // A new engine for each row, so that a context remembered from the previous row cannot let the
  // set-up skip its work.
  fake::Engine e;
  pelmFontContext fc = fake::context(kFont, 0);
  fc.formatWord = c.formatWord;
  fc.modeFlags = c.modeFlags;
  fc.scaleMode = c.scaleMode;
  fc.matrixXX = c.m[0];
  fc.matrixXY = c.m[1];
  fc.matrixYX = c.m[2];
  fc.matrixYY = c.m[3];
  fc.matrixShift = c.matrixShift;
  fc.sizeX = c.sizeX;
  fc.sizeY = c.sizeY;
  fc.sizeShift = c.sizeShift;
  fc.dropoutThreshold = c.dropoutThreshold;
  fc.emboldenAmount = c.embolden;
  // The vertical switch is read from the selected font context, the state from the glyph.
  e->fontContext.modeFlags = c.modeFlags;
  e->verticalState = c.verticalState;
  pelmFont font{}, linked{};
  font.format = c.formatWord & 0x3000;
  if (c.linked) {
    font.linked = &linked;
    linked.format = PS;
    std::memcpy(linked.psFontMatrix, c.fontMatrix, sizeof c.fontMatrix);
  } else {
    std::memcpy(font.psFontMatrix, c.fontMatrix, sizeof c.fontMatrix);
  }
  // The return code is printed rather than asserted, so refused rows are compared too, including
  // whatever the set-up left in the transform by the time it gave up.
  const uint16_t rc = pelmScaleSetup(e.get(), &fc, &font);
  const pelmDeviceTransform& t = e->xf;
  const fake::Recorder& r = fake::rec();
  char buf[512];
  // WorkedCases reads the first thirteen fields of this line by position, up to dropoutControl, so
  // their order is shared with that test as well as with the script. With 17 significant digits a
  // double survives the trip through text, so equal strings mean equal values; the sign of a zero
  // shows too, as -0.
  std::snprintf(buf, sizeof buf, "%s %u %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %.17g %.17g %.17g %.17g",
                c.label, rc, t.pixelsPerEm, t.mirrored, t.axisCode, t.singleAxis, t.roundXX, t.roundYY, t.halvings,
                t.emFractionX, t.emFractionY, t.dropoutThreshold, t.dropoutControl, t.crossingList,
                t.noEmbeddedBitmaps, r.transformRow, r.transform[0], r.transform[1], r.transform[2],
                r.transform[3], t.xx, t.xy, t.yx, t.yy);
  return buf;
}

TEST(EngineTransform, AgreesWithIndependentEvaluation) {
  tsupport::TempDir dir("engine_transform_");
  std::ofstream in(dir.file("cases.txt"));
  for (const Case& c : kCases) {
    char buf[512];
    // Input form for the script: the fields in declaration order, except that the linked flag
    // becomes 1 or 0. The vertical state comes last, after the font matrix.
    std::snprintf(buf, sizeof buf, "%s %u %u %d %d %d %d %d %d %d %d %d %u %u %d %.17g %.17g %.17g %.17g %d\n", c.label,
                  c.formatWord, c.modeFlags, c.scaleMode, c.m[0], c.m[1], c.m[2], c.m[3], c.matrixShift, c.sizeX,
                  c.sizeY, c.sizeShift, c.dropoutThreshold, c.embolden, c.linked ? 1 : 0, c.fontMatrix[0],
                  c.fontMatrix[1], c.fontMatrix[2], c.fontMatrix[3], c.verticalState);
    in << buf;
  }
  // Flushes the file before the script, a separate process, opens it.
  in.close();
  const std::string script = tsupport::sourceDir() + "/tests/fonts/engine/transform_ref.py";
  int status = 0;
  const std::string want =
      tsupport::run(tsupport::python() + " " + tsupport::quote(script) + " " + tsupport::quote(dir.file("cases.txt")), &status);
  ASSERT_EQ(status, 0) << want;
  std::istringstream lines(want);
  std::string line;
  for (const Case& c : kCases) {
    // Stops at the first missing line, as every later row would be compared with nothing.
    ASSERT_TRUE(std::getline(lines, line)) << c.label;
    EXPECT_EQ(evaluate(c), line);
  }
}

// The Part's own worked cases, so a fault shared by both evaluations still shows.
TEST(EngineTransform, WorkedCases) {
  // Expected values written by hand. The axis comes before the mirrored flag here, but after it in
  // the line from evaluate(), so the two orders must not be mixed up. The 17 of the singular rows
  // is 12 times the square root of 2, 16.97, rounded. The oversized outline reports its full 20000
  // pixels per em although it is halved once.
  struct Want {
    const char* label;
    uint16_t rc;
    int16_t ppem, axis;
    uint8_t mirrored, dropout;
    int16_t halvings;
  } wants[] = {
      {"identity_12_tt", 0, 12, 1, 0, 1, 0},       {"identity_100_tt", 0, 100, 1, 0, 0, 0},
      {"identity_74_tt", 0, 74, 1, 0, 1, 0},       {"identity_75_tt", 0, 75, 1, 0, 0, 0},
      {"mirrored_y", 0, 20, -3, 1, 1, 0},          {"quarter_turn_a", 0, 16, 2, 0, 1, 0},
      {"oversized_bitmap", 603, 20000, 1, 0, 0, 0}, {"oversized_outline", 0, 20000, 1, 0, 0, 1},
      {"singular_ps", 608, 17, 0, 0, 0, 0},         {"singular_tt", 0, 17, 0, 0, 1, 0},
      {"bad_scale_mode", 606, 0, 0, 0, 0, 0},       {"vertical_turned", 0, 16, 0, 0, 1, 0},
    {"other_format_divides_by_zero", 9005, 0, 0, 0, 1, 0},
  };
  for (const Want& w : wants) {
    const Case* c = nullptr;
    for (const Case& k : kCases) {
      if (std::string(k.label) == w.label) c = &k;
    }
    // Catches a label that is misspelt here or was renamed in kCases, before the pointer is used.
    ASSERT_NE(c, nullptr) << w.label;
    std::istringstream f(evaluate(*c));
    std::string label;
    int rc, ppem, mirrored, axis, single, rxx, ryy, halvings, emx, emy, thr, dropout;
    f >> label >> rc >> ppem >> mirrored >> axis >> single >> rxx >> ryy >> halvings >> emx >> emy >> thr >> dropout;
    EXPECT_EQ(rc, w.rc) << w.label;
    EXPECT_EQ(ppem, w.ppem) << w.label;
    EXPECT_EQ(axis, w.axis) << w.label;
    EXPECT_EQ(mirrored, w.mirrored) << w.label;
    // For the refusals 603, 606 and 608 the dropout column is just a filler and is not compared.
    // The 9005 row is compared, and expects dropout control to be on.
    if (w.rc == 0 || w.rc == 9005) {
      EXPECT_EQ(dropout, w.dropout) << w.label;
    }
    EXPECT_EQ(halvings, w.halvings) << w.label;
  }
}

TEST(EngineTransform, SetUpRunsOnlyWhenTheContextChanges) {
  fake::Engine e;
  pelmFontContext fc = fake::context(kFont, 0);
  pelmFont font{};
  font.format = TT;
  ASSERT_EQ(pelmScaleSetup(e.get(), &fc, &font), 0);
  EXPECT_EQ(fake::rec().transformRow, 1);
  EXPECT_EQ(font.scaleFactor, 0x10000);
  // A marker the set-up does not produce itself: if it is still there after the next call, no
  // transform was handed on; if it has become 1, one was.
  fake::rec().transformRow = -1;
  ASSERT_EQ(pelmScaleSetup(e.get(), &fc, &font), 0);
  EXPECT_EQ(fake::rec().transformRow, -1);  // same context: nothing rebuilt
  // The smallest possible change, one unit of 1/256 pixel at shift 8, must already count as a new
  // context.
  fc.sizeX += 1;
  ASSERT_EQ(pelmScaleSetup(e.get(), &fc, &font), 0);
  EXPECT_EQ(fake::rec().transformRow, 1);

  // Under vertical writing a change of the glyph's vertical state rebuilds it too.
  e->fontContext.modeFlags = pelmModeVertical;
  fake::rec().transformRow = -1;
  e->verticalState = 1;
  ASSERT_EQ(pelmScaleSetup(e.get(), &fc, &font), 0);
  EXPECT_EQ(fake::rec().transformRow, 1);
  EXPECT_EQ(fake::rec().transform[0], 0);  // turned by 90 degrees
  fake::rec().transformRow = -1;
  ASSERT_EQ(pelmScaleSetup(e.get(), &fc, &font), 0);
  EXPECT_EQ(fake::rec().transformRow, -1);
  // Switches vertical writing off again, so the refusals below are tested on the horizontal path.
  e->fontContext.modeFlags = 0;

  // A refused scale mode is refused on every glyph, not only the first.
  fc.scaleMode = 3;
  EXPECT_EQ(pelmScaleSetup(e.get(), &fc, &font), 606);
  EXPECT_EQ(pelmScaleSetup(e.get(), &fc, &font), 606);
  // A failed set-up is retried whole on the next glyph.
  fc.scaleMode = 2;
  fc.formatWord = PS;
  // Makes all four entries equal, so the determinant XX * YY - XY * YX is zero. With the PS format
  // that gives 608, as in the singular_ps row; a TT font accepts the same matrix.
  fc.matrixXY = fc.matrixXX;
  fc.matrixYY = fc.matrixYX = fc.matrixXX;
  EXPECT_EQ(pelmScaleSetup(e.get(), &fc, &font), 608);
  EXPECT_EQ(pelmScaleSetup(e.get(), &fc, &font), 608);
}

// The queries take just the engine, so they answer for the context last passed to pelmFontSelect;
// a change to fc has no effect on them until it is selected again.
TEST(EngineTransform, MatrixQueries) {
  fake::Engine e;
  pelmFontContext fc = fake::context(kFont, 0);
  fc.matrixXY = 5;
  ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
  EXPECT_TRUE(pelmMatrixHasXY(e.get()));
  EXPECT_FALSE(pelmMatrixHasYX(e.get()));
  // The XY entry is still 5 here, so the answer turns false because of the scale mode alone.
  fc.scaleMode = 1;
  ASSERT_EQ(pelmFontSelect(e.get(), &fc), 0);
  EXPECT_FALSE(pelmMatrixHasXY(e.get()));
}

}  // namespace
