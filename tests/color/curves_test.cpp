// Curve sets: sampled and gamma curves against LittleCMS, Bezier and spline kinds against numpy.
#include <cmath>
#include <limits>
#include <random>

#include "color/cmm_elements.h"
#include "tests/color/color_kit.h"

namespace {

using ctest::Engine;

// Starts from -1, which no curve expected to work here returns, so -1 means the evaluation wrote
// no output. The tests of kinds that evaluate nothing rely on this value.
float eval1(cmmHandle* ctx, cmmHandle* e, float v) {
  float out = -1;
  cmmElementEvaluate(ctx, e, nullptr, 1, &v, 1, &out);
  return out;
}

// Builds a one-channel set with one row per table entry. The table is a by-value parameter and is
// gone on return, so the set can't rely on this memory afterwards. The caller must release the
// handle, or the fixture's live block check fails.
cmmHandle curve(cmmHandle* ctx, uint32_t kind, std::vector<float> table) {
  cmmHandle h;
  const cmmBuffer b{1, int32_t(table.size()), CMM_TYPE_FLOAT32, 0, table.data()};
  cmmCurveSetCreate(ctx, &h, 1, int32_t(table.size()), kind, &b);
  return h;
}

// Covers kinds 0 to 3 at range ends, outside the range and at non-finite inputs. A tolerance of 0
// demands the exact value.
TEST_F(Engine, SampledAndGammaEdgeCases) {
  cmmHandle id;
  // With no buffer a kind 0 set is expected to be the identity in each of its three channels,
  // including at an input between two entries such as 100.5.
  cmmCurveSetCreate(&ctx, &id, 3, 256, 0, nullptr);
  float in[3] = {0, 100.5f, 255}, out[3];
  cmmElementEvaluate(&ctx, &id, nullptr, 3, in, 3, out);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(out[i], in[i]);
  cmmHandleRelease(&ctx, &id);

  // Kind 0 spreads its entries evenly over 0..255: {10, 20} at 127.5 is halfway, so 15. Inputs
  // beyond the ends take the end entry, and NaN takes the first. Kind 1 reads the table backwards:
  // in {0, 0, 100, 200, 255, 255}, 150 lies halfway between entries 2 and 3, so 2.5 / 5 * 255 =
  // 127.5. Kinds 2 and 3 hold the exponent times 255: 561 / 255 = 2.2, and 0.5 ^ 2.2 * 255 is
  // about 55.4976.
  struct Case {
    uint32_t kind;
    std::vector<float> table;
    float in, want, tolerance;
  } cases[] = {
      {0, {}, 42.0f, 42.0f, 0},
      {0, {10, 20}, 127.5f, 15.0f, 0},
      {0, {10, 20}, 300.0f, 20.0f, 0},
      {0, {10, 20}, -1000.0f, 10.0f, 0},
      {0, {10, 20}, std::numeric_limits<float>::quiet_NaN(), 10.0f, 0},
      {0, {10, 20}, std::numeric_limits<float>::infinity(), 20.0f, 0},
      {0, {10, 20}, -std::numeric_limits<float>::infinity(), 10.0f, 0},
      {1, {0, 255}, 63.75f, 63.75f, 0},
      {1, {255, 0}, 63.75f, 191.25f, 0},
      {1, {0, 0, 100, 200, 255, 255}, 150.0f, 127.5f, 1e-4f},
      {1, {0, 255}, std::numeric_limits<float>::infinity(), 255.0f, 0},
      {2, {561}, 127.5f, 55.4976f, 2e-3f},
      {3, {561}, 55.4976f, 127.5f, 2e-3f},
  };
  for (const Case& c : cases) {
    cmmHandle h;
    // A curve of zero entries has no data to point at, so it is made without a buffer. It must
    // pass its input through: 42 stays 42.
    if (c.table.empty())
      cmmCurveSetCreate(&ctx, &h, 1, 0, c.kind, nullptr);
    else
      h = curve(&ctx, c.kind, c.table);
    EXPECT_NEAR(eval1(&ctx, &h, c.in), c.want, c.tolerance) << "kind " << c.kind << " at " << c.in;
    cmmHandleRelease(&ctx, &h);
  }
}

// Inversion changes the kind in place, 0 to 1 and back. Four entries lie 85 apart, so 77 maps to
// 77 / 85 * 30, about 27.18, and the inverse leads back to 77. After the second inversion the
// result must equal the first one exactly, not just closely.
TEST_F(Engine, InvertingTwiceRestoresKindAndResults) {
  cmmHandle h = curve(&ctx, 0, {0, 30, 100, 255});
  const float before = eval1(&ctx, &h, 77.0f);
  cmmCurveSetInvert(&ctx, &h);
  EXPECT_EQ(static_cast<cmmCurves*>(h.payload)->kind, 1u);
  EXPECT_NEAR(eval1(&ctx, &h, before), 77.0f, 1e-3);
  cmmCurveSetInvert(&ctx, &h);
  EXPECT_EQ(static_cast<cmmCurves*>(h.payload)->kind, 0u);
  EXPECT_EQ(eval1(&ctx, &h, 77.0f), before);
  // A set made without a kind's rows evaluates nothing after an inversion into it.
  cmmHandle narrow;
  cmmCurveSetCreate(&ctx, &narrow, 1, 4, 5, nullptr);
  cmmCurveSetInvert(&ctx, &narrow);
  EXPECT_EQ(eval1(&ctx, &narrow, 10.0f), -1.0f);
  cmmHandleRelease(&ctx, &narrow);
  cmmHandleRelease(&ctx, &h);
}

// LittleCMS works on 0..1; the engine on 0..255.
std::string join(const std::vector<double>& v, double scale) {
  // Every number gets a leading space, so the result can directly follow a count in a command
  // line.
  std::string s;
  for (double x : v) s += " " + ctest::num(x * scale);
  return s;
}

// Sends three commands in one run and reads the answers by position. The forward curve is compared
// directly, the inverse both directly and by a round trip.
TEST_F(Engine, SampledCurvesAgreeWithLittleCms) {
  std::mt19937 rng(109);
  std::vector<double> xs;
  for (int i = 0; i <= 255; ++i) xs.push_back(i);
  for (int i = 0; i < 300; ++i) xs.push_back(std::uniform_real_distribution<double>(0, 255)(rng));
  // A rising table of 16-bit values, tabulated for both engines.
  std::vector<double> words{0};
  // Strictly rising with bounded slopes, so that the inverse is well conditioned everywhere.
  for (int i = 1; i < 33; ++i) words.push_back(words.back() + 1000 + double(rng() % 1000));
  // The 31 steps before the last entry add up to at most 31 * 1999 = 61969, so setting the end to
  // 65535 reaches full scale and keeps the table strictly rising.
  words.back() = 65535;
  std::vector<float> table;
  // 65535 / 257 = 255, so this maps 16-bit words to the engine's range.
  for (double w : words) table.push_back(float(w / 257.0));
  std::vector<double> t01;
  // Taken from the float table rather than from the words, so both sides start from the same
  // rounded values.
  for (float t : table) t01.push_back(t / 255.0);
  std::string cmd = "curve " + std::to_string(table.size()) + join(t01, 1) + " " + std::to_string(xs.size()) +
                    join(xs, 1 / 255.0) + "\n";
  // The last 4096 counts the inputs that the loop below appends; dividing by 4095 makes the final
  // one exactly 1.
  cmd += "reverse16 " + std::to_string(words.size()) + join(words, 1) + " 4096 4096";
  for (int i = 0; i < 4096; ++i) cmd += " " + ctest::num(i / 4095.0);
  cmd += "\ncurve16 " + std::to_string(words.size()) + join(words, 1) + " " + std::to_string(xs.size()) +
         join(xs, 1 / 255.0) + "\n";
  const auto answer = ctest::lcmsOracle(cmd);
  // One answer line per input, in command order: the forward values, 4096 reversed values, then
  // the 16-bit forward values. The offsets below depend on this order.
  ASSERT_EQ(answer.size(), xs.size() + 4096 + xs.size());
  cmmHandle forward = curve(&ctx, 0, table), inverse = curve(&ctx, 1, table);
  double worst = 0;
  for (size_t i = 0; i < xs.size(); ++i) {
    const double want = std::strtod(answer[i].c_str(), nullptr) * 255.0;
    const double got = eval1(&ctx, &forward, float(xs[i]));
    worst = std::max(worst, std::fabs(got - want));
    EXPECT_NEAR(got, want, 1e-3) << "forward at " << xs[i];
  }
  // LittleCMS evaluates a 16-bit curve at its input rounded to 16 bits and keeps the reversed curve's
  // samples, and interpolates them, in 16 bits: the engine is asked at the same rounded input, and two
  // 16-bit steps (255 / 65535 each) are allowed for LittleCMS's own rounding. The inverse is held to
  // 1e-3 by the round trip through LittleCMS's forward curve below.
  const double reversedTolerance = 2 * 255.0 / 65535.0;
  double worstReversed = 0;
  for (int i = 0; i < 4096; ++i) {
    const double want = std::strtod(answer[xs.size() + size_t(i)].c_str(), nullptr) * 255.0;
    // Repeats the rounding to 16 bits: i = 1 gives 65535 / 4095, about 16.004, which becomes 16,
    // and the engine is asked at 16 / 257.
    const double y16 = std::floor(float(i / 4095.0) * 65535.0 + 0.5);
    const double got = eval1(&ctx, &inverse, float(y16 / 257.0));
    worstReversed = std::max(worstReversed, std::fabs(got - want));
    EXPECT_NEAR(got, want, reversedTolerance) << "inverse at " << i;
  }
  RecordProperty("worst_reversed_difference", std::to_string(worstReversed));
  // The inverse is exact through LittleCMS's own forward curve.
  for (size_t i = 0; i < xs.size(); ++i) {
    // Reads the third block. The comparison is made in y: the engine's inverse finds x, and its
    // forward curve, already checked above, must bring back the same y.
    const double y = std::strtod(answer[xs.size() + 4096 + i].c_str(), nullptr) * 255.0;
    const double x = eval1(&ctx, &inverse, float(y));
    EXPECT_NEAR(eval1(&ctx, &forward, float(x)), y, 1e-3) << "round trip at " << xs[i];
  }
  RecordProperty("worst_forward_difference", std::to_string(worst));
  cmmHandleRelease(&ctx, &forward);
  cmmHandleRelease(&ctx, &inverse);
}

// ICC function types 0, 3 and 4 (LittleCMS types 1, 4, 5) and their inverses.
TEST_F(Engine, GammaCurvesAgreeWithLittleCms) {
  struct Case {
    int lcmsType;
    std::vector<double> params;  // g a b c d e f as LittleCMS orders them for its type
  } cases[] = {
      {1, {2.2}},
      {1, {0.45}},
      {4, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}},
      {5, {2.2, 0.95, 0.05, 0.5, 0.1, 0.02, 0.01}},
      {5, {1.8, 1.0, 0.0, 0.25, 0.2, 0.05, 0.0}},
  };
  std::vector<double> xs;
  for (int i = 0; i <= 255; ++i) xs.push_back(i);
  // 10.3 / 255 is about 0.0404, just under the 0.04045 break of the third case, so the linear part
  // is tested close to the join.
  for (double x : {0.5, 10.3, 40.25, 199.9}) xs.push_back(x);
  std::string cmd;
  for (const Case& c : cases) {
    for (const char* op : {"para", "parainv"})
      cmd += std::string(op) + " " + std::to_string(c.lcmsType) + " " + std::to_string(c.params.size()) +
             join(c.params, 1) + " " + std::to_string(xs.size()) + join(xs, 1 / 255.0) + "\n";
  }
  const auto answer = ctest::lcmsOracle(cmd);
  ASSERT_EQ(answer.size(), xs.size() * 2 * std::size(cases));
  // A running index over all answers. The loops over cases, kinds and inputs must nest in the same
  // order as the commands were written, with kind 2 matching para and kind 3 parainv.
  size_t at = 0;
  for (const Case& c : cases) {
    std::vector<float> table;
    // The engine's table holds all parameters times 255, the exponent included, so 2.2 is stored
    // as 561.
    for (double p : c.params) table.push_back(float(p * 255.0));
    for (uint32_t kind : {2u, 3u}) {
      cmmHandle h = curve(&ctx, kind, table);
      for (double x : xs) {
        const double want = std::strtod(answer[at++].c_str(), nullptr) * 255.0;
        EXPECT_NEAR(eval1(&ctx, &h, float(x)), want, 1e-3) << "type " << c.lcmsType << " kind " << kind << " at " << x;
      }
      cmmHandleRelease(&ctx, &h);
    }
  }
}

// Rows of one channel for the control-point kinds: x, y and the derived blocks.
cmmHandle pointCurve(cmmHandle* ctx, uint32_t kind, uint32_t order, const std::vector<float>& x,
                     const std::vector<float>& y, const std::vector<std::vector<float>>& higher = {}) {
  // The number of columns per row depends on the kind: 6 up to kind 5, 3 for kinds 6 and 7, and
  // order + 1 above that, so order 3 gives 4.
  const int32_t blocks = kind <= 5 ? 6 : kind <= 7 ? 3 : int32_t(order) + 1;
  std::vector<float> table(x.size() * size_t(blocks), 0.0f);
  for (size_t r = 0; r < x.size(); ++r) {
    table[r * size_t(blocks)] = x[r];
    table[r * size_t(blocks) + 1] = y[r];
    // Column 2 stays zero here; the spline test reads the second derivative from it after
    // creation. Higher values start at column 3, so a row may bring at most blocks - 3 of them, or
    // they would run into the next row. Rows without an entry keep zeros.
    for (size_t k = 0; k < (r < higher.size() ? higher[r].size() : 0); ++k) table[r * size_t(blocks) + 3 + k] = higher[r][k];
  }
  const cmmBuffer b{blocks, int32_t(x.size()), CMM_TYPE_FLOAT32, 0, table.data()};
  cmmHandle h;
  cmmCurveSetCreateParametric(ctx, &h, 1, int32_t(x.size()), kind, order, &b);
  return h;
}

// Each set of points is asked forward and then inverse, matching kinds 4 and 5 in the loop below.
// The sets cover a rising, a falling and a very steep curve.
TEST_F(Engine, BezierKindsEqualNumpyDeCasteljau) {
  struct Case {
    std::vector<float> x, y;
  } cases[] = {
      {{0, 60, 128, 200, 255}, {0, 40, 150, 230, 255}},
      {{0, 30, 90, 160, 255}, {255, 200, 120, 60, 0}},
      {{0, 10, 20, 240, 255}, {0, 200, 250, 254, 255}},
  };
  std::vector<double> inputs;
  for (int i = 0; i <= 64; ++i) inputs.push_back(i * 255.0 / 64 + (i % 3) * 0.37);
  // The offset would put the last input at 255.37, so it is set back to the end of the range.
  inputs.back() = 255;
  std::string json = "[";
  for (size_t i = 0; i < std::size(cases); ++i)
    for (int inverse = 0; inverse < 2; ++inverse)
      json += std::string(json.size() > 1 ? "," : "") + "{\"x\":" + ctest::list(cases[i].x) +
              ",\"y\":" + ctest::list(cases[i].y) + ",\"inverse\":" + (inverse ? "true" : "false") +
              ",\"inputs\":" + ctest::list(inputs) + "}";
  json += "]";
  const auto answer = ctest::numpyOracle("bezier", json);
  ASSERT_EQ(answer.size(), std::size(cases) * 2);
  size_t at = 0;
  for (const Case& c : cases)
    for (uint32_t kind : {4u, 5u}) {
      cmmHandle h = pointCurve(&ctx, kind, 0, c.x, c.y);
      ASSERT_FALSE(pending());
      const auto want = ctest::numbers(answer[at++]);
      ASSERT_EQ(want.size(), inputs.size());
      for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_NEAR(eval1(&ctx, &h, float(inputs[i])), want[i], 0.01) << "kind " << kind << " at " << inputs[i];
      cmmHandleRelease(&ctx, &h);
    }
  // Control points that are not numbers stop after a bounded number of halvings.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  cmmHandle h = pointCurve(&ctx, 4, 0, {0, 100, 255}, {0, nan, 255});
  const float r = eval1(&ctx, &h, 50.0f);
  // Only an infinite result fails here; the main point is that the call returns at all.
  EXPECT_TRUE(std::isnan(r) || std::isfinite(r));
  cmmHandleRelease(&ctx, &h);
  // Falling x values leave every value at y of the row the search ends on.
  h = pointCurve(&ctx, 4, 0, {200, 100, 0}, {10, 20, 30});
  EXPECT_EQ(eval1(&ctx, &h, 150.0f), 20.0f);
  EXPECT_EQ(eval1(&ctx, &h, 50.0f), 10.0f);
  cmmHandleRelease(&ctx, &h);
}

TEST_F(Engine, SplineKindsEqualNumpyNaturalSplines) {
  const std::vector<float> x{0, 40, 90, 130, 200, 255}, y{0, 70, 110, 160, 220, 255};
  std::vector<double> inputs;
  // Runs from 0.3 to 255.3, so the last input lies past the final control point at 255.
  for (int i = 0; i <= 51; ++i) inputs.push_back(i * 5.0 + 0.3);
  // One extra value per row, which exactly fills the fourth column of an order 3 table. It must
  // match the higher list in the JSON below.
  std::vector<std::vector<float>> higher(x.size(), std::vector<float>{0.004f});
  const std::string json = "[{\"kind\":6,\"x\":" + ctest::list(x) + ",\"y\":" + ctest::list(y) +
                           ",\"inputs\":" + ctest::list(inputs) + "},{\"kind\":8,\"x\":" + ctest::list(x) +
                           ",\"y\":" + ctest::list(y) + ",\"higher\":[[0.004],[0.004],[0.004],[0.004],[0.004],[0.004]]" +
                           ",\"inputs\":" + ctest::list(inputs) + "}]";
  const auto answer = ctest::numpyOracle("spline", json);
  // Two lines per curve: the values at the inputs, then the second derivatives at the control
  // points, hence the indices 2 * c and 2 * c + 1.
  ASSERT_EQ(answer.size(), 4u);
  for (int c = 0; c < 2; ++c) {
    const uint32_t kind = c == 0 ? 6 : 8;
    cmmHandle h = pointCurve(&ctx, kind, 3, x, y, c == 1 ? higher : std::vector<std::vector<float>>{});
    ASSERT_FALSE(pending());
    const auto want = ctest::numbers(answer[size_t(2 * c)]);
    const auto second = ctest::numbers(answer[size_t(2 * c + 1)]);
    const cmmBuffer* t = cmmCurveSetTable(&ctx, &h);
    const auto* v = static_cast<const float*>(t->data);
    for (size_t r = 0; r < x.size(); ++r)
      EXPECT_NEAR(v[r * size_t(t->channels) + 2], second[r], 1e-5) << "second derivative " << r;
    for (size_t i = 0; i < inputs.size(); ++i)
      EXPECT_NEAR(eval1(&ctx, &h, float(inputs[i])), want[i], 1e-3) << "kind " << kind << " at " << inputs[i];
    // Kinds 7 and 9 evaluate nothing.
    cmmCurveSetInvert(&ctx, &h);
    EXPECT_EQ(eval1(&ctx, &h, 100.0f), -1.0f);
    cmmHandleRelease(&ctx, &h);
  }
}

// The flat table {5, 5, 5} must become the ramp 0, 127.5, 255 on reset, so 200 gives 200.
TEST_F(Engine, ResetGivesRampsAndCloneSharesNothing) {
  cmmHandle h = curve(&ctx, 0, {5, 5, 5});
  cmmHandleReset(&ctx, &h);
  EXPECT_EQ(eval1(&ctx, &h, 200.0f), 200.0f);
  cmmHandle copy;
  cmmHandleInit(&ctx, &copy, 0);
  cmmHandleClone(&ctx, &h, &copy);
  // Changes the last entry of the source only. At 255 the source then gives 0 while the clone
  // still gives 255, which shows that the clone has its own table.
  static_cast<float*>(cmmCurveSetTable(&ctx, &h)->data)[2] = 0;
  EXPECT_EQ(eval1(&ctx, &copy, 255.0f), 255.0f);
  EXPECT_EQ(eval1(&ctx, &h, 255.0f), 0.0f);
  cmmHandleRelease(&ctx, &copy);
  cmmHandleRelease(&ctx, &h);
}

}  // namespace
