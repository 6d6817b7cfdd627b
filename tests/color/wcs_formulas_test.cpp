// The colour-space evaluators against LittleCMS (Lab, LCh, xyY, its built-in sRGB profile) and numpy
// models of the published definitions (Luv, YCbCr, scRGB, the Rec. 709 shortcut), one table of edge
// cases, and extreme floats through every evaluator.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "color/cmm_elements.h"
#include "color/wcs/cmm_ciecam02.h"
#include "color/wcs/cmm_formulas.h"
#include "tests/color/wcs_kit.h"

namespace {

using wcstest::maxDiff;
using wcstest::Triple;

// Random tests draw this many triples, run them through an evaluator with wcstest::run, rescale
// the peer's answer into the engine's codes (or the engine's into the peer's units) and compare.
// Loops that index both lists up to this count rely on the peer answering one line per triple.
constexpr size_t kCount = 10000;

// An empty subclass, so that the pipeline test can use the engine fixture's context under a suite
// name of its own.
class EngineChain : public ctest::Engine {};
// The engine's code 255 therefore stands for XYZ 2.0. The D50 X of 0.9642 becomes 0.9642 * 127.5 =
// 122.9355.
constexpr double kEnc = 127.5;  // encoded XYZ per unit of LittleCMS's XYZ (Y = 1 for white)

struct White {
  const char* name;
  float xyz[3];  // encoded
};
// D50, D65 and illuminant A, each as encoded XYZ.
const White kWhites[] = {{"D50", {122.9355f, 127.5f, 105.17474f}},
                         {"D65", {float(0.95047 * kEnc), 127.5f, float(1.08883 * kEnc)}},
                         {"A", {float(1.09850 * kEnc), 127.5f, float(0.35585 * kEnc)}}};

// The peer takes the white in its own units, so the encoding is divided out again: 122.9355 /
// 127.5 gives 0.9642.
std::string whiteArgs(const White& w) {
  return ctest::num(w.xyz[0] / kEnc) + " " + ctest::num(w.xyz[1] / kEnc) + " " + ctest::num(w.xyz[2] / kEnc);
}

// Maps each channel as t * s + o, which covers the encodings used here. With s = 2.55 and o = 0 an
// L* of 100 becomes code 255, and with s = 1 and o = 128 an a* of 0 becomes code 128. The inverse
// applies the offset after the scale too, so it needs 1 / 2.55 for L* and -128 for a* and b*.
std::vector<Triple> scaled(const std::vector<Triple>& v, double s0, double o0, double s1, double o1, double s2,
                           double o2) {
  std::vector<Triple> out;
  for (const auto& t : v) out.push_back({t[0] * s0 + o0, t[1] * s1 + o1, t[2] * s2 + o2});
  return out;
}

TEST(ColourSpaceLcms, XyzToLabAndBackForEveryWhite) {
  const auto xyz = wcstest::randomTriples(kCount, 0, 255, 1);
  const auto lab = wcstest::randomTriples(kCount, 0, 255, 2);
  for (const White& w : kWhites) {
    SCOPED_TRACE(w.name);
    // The cast is needed because an evaluator takes its parameters as a plain void pointer, here
    // three floats of encoded white.
    void* white = const_cast<float*>(w.xyz);
    const auto ours = wcstest::run(cmmXyzToLab, xyz, white);
    const auto peer = scaled(wcstest::lcms("xyz2lab " + whiteArgs(w), scaled(xyz, 1 / kEnc, 0, 1 / kEnc, 0, 1 / kEnc, 0)),
                             2.55, 0, 1, 128, 1, 128);
    // maxDiff answers NaN when the lists differ in length or a value is NaN, and NaN is less than
    // nothing, so those cases fail here too.
    EXPECT_LT(maxDiff(ours, peer), 2e-3);

    // LittleCMS extends the cube below f = 16/116 linearly into negative XYZ; the engine stops at 0.
    auto back = wcstest::lcms("lab2xyz " + whiteArgs(w), scaled(lab, 1 / 2.55, 0, 1, -128, 1, -128));
    for (auto& t : back)
      for (auto& v : t) v = v > 0 ? v * kEnc : 0;
    // The Lab codes are uniform over the whole cube, so many lie outside real colours, and that is
    // what makes the limit at 0 above matter.
    const auto mine = wcstest::run(cmmLabToXyz, lab, white);
    EXPECT_LT(maxDiff(mine, back), 2e-3);
  }
}

TEST(ColourSpaceLcms, LabToLchAndBack) {
  const auto lab = wcstest::randomTriples(kCount, 0, 255, 3);
  const auto ours = wcstest::run(cmmLabToLch, lab);
  const auto peer = wcstest::lcms("lab2lch", scaled(lab, 1 / 2.55, 0, 1, -128, 1, -128));
  double worst = 0;
  for (size_t i = 0; i < kCount; ++i) {
    // Lightness must pass through bit for bit. The exact comparison works because randomTriples
    // has already rounded its values to float, so the conversion in run loses nothing.
    EXPECT_EQ(ours[i][0], lab[i][0]);
    // Chroma code 255 stands for 181.01933, which is 128 * sqrt(2), the distance from the neutral
    // axis to a corner at a* = b* = -128. Hue code 255 stands for 360 degrees.
    worst = std::max(worst, std::fabs(ours[i][1] * 181.01933 / 255 - peer[i][1]));
    double dh = std::fabs(ours[i][2] * 360 / 255 - peer[i][2]);
    // For example 359.9995 against 0.0002 differs by 359.9993 as plain numbers but by 0.0007
    // degrees round the circle.
    dh = std::min(dh, 360 - dh);  // hues wrap
    EXPECT_LT(dh, 1e-3) << i;
    EXPECT_GE(ours[i][2], 0);
    // The upper bound has a little slack because a tiny negative angle plus a full turn can round
    // to the full turn in single precision.
    EXPECT_LT(ours[i][2], 255.0 + 1e-4);
  }
  EXPECT_LT(worst, 1e-3);

  const auto lch = wcstest::randomTriples(kCount, 0, 255, 4);
  const auto mine = wcstest::run(cmmLchToLab, lch);
  const auto theirs =
      scaled(wcstest::lcms("lch2lab", scaled(lch, 1 / 2.55, 0, 181.01933 / 255, 0, 360.0 / 255, 0)), 2.55, 0, 1, 128, 1, 128);
  EXPECT_LT(maxDiff(mine, theirs), 2e-3);
}

TEST(ColourSpaceLcms, XyzToYxyAndBack) {
  const auto xyz = wcstest::randomTriples(kCount, 0, 255, 5);
  const auto ours = wcstest::run(cmmXyzToYxy, xyz);
  // LittleCMS answers x, y, Y.
  const auto p = wcstest::lcms("xyz2xyy", scaled(xyz, 1 / kEnc, 0, 1 / kEnc, 0, 1 / kEnc, 0));
  // The engine puts Y first and codes each of the three as value * 255, so a white Y of 1 is 255
  // here although it is 127.5 in encoded XYZ.
  std::vector<Triple> peer;
  for (const auto& t : p) peer.push_back({t[2] * 255, t[0] * 255, t[1] * 255});
  EXPECT_LT(maxDiff(ours, peer), 1e-3);

  // Chromaticities inside the diagram's triangle, x + y < 1 with y > 0.
  auto yxy = wcstest::randomTriples(kCount, 0.5, 254.5, 6);
  // Reflects points beyond the diagonal back into the triangle: x and y codes 200 and 100 add up
  // to 300 and become 55 and 155, which add up to 210. The draw range of 0.5 to 254.5 keeps y at
  // 0.5 or more after the reflection.
  for (auto& t : yxy)
    if (t[1] + t[2] > 255) t = {t[0], 255 - t[1], 255 - t[2]};
  std::vector<Triple> lcmsIn;
  for (const auto& t : yxy) lcmsIn.push_back({t[1] / 255, t[2] / 255, t[0] / 255});
  const auto back = scaled(wcstest::lcms("xyy2xyz", lcmsIn), kEnc, 0, kEnc, 0, kEnc, 0);
  const auto mine = wcstest::run(cmmYxyToXyz, yxy);
  // X is x * Y / y, so a small y makes it huge: codes Y = 254, x = 254 and y = 0.5 give about
  // 64516. The tolerance therefore grows with the expected value and stays at 2e-5 for values
  // below 1.
  for (size_t i = 0; i < kCount; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(mine[i][j], back[i][j], 2e-5 * std::max(1.0, std::fabs(back[i][j]))) << i;
}

TEST(ColourSpaceLcms, SrgbMatchesTheBuiltInProfile) {
  const auto rgb = wcstest::randomTriples(kCount, 0, 255, 7);
  const auto xyz = wcstest::lcms("srgb2xyz", scaled(rgb, 1 / 255.0, 0, 1 / 255.0, 0, 1 / 255.0, 0));
  const auto ours = scaled(wcstest::run(cmmSrgbToXyz, rgb), 1 / kEnc, 0, 1 / kEnc, 0, 1 / kEnc, 0);
  // The engine's matrix is rounded: about 1e-3 on LittleCMS's scale (white Y = 1).
  EXPECT_LT(maxDiff(ours, xyz), 1e-3);

  // Back: XYZ of in-gamut colours returns their codes; the curve's slope near black magnifies the
  // matrix rounding there.
  const auto codes = wcstest::run(cmmXyzToSrgb, scaled(xyz, kEnc, 0, kEnc, 0, kEnc, 0));
  EXPECT_LT(maxDiff(codes, rgb), 0.15);
}

TEST(ColourSpaceNumpy, LuvBothWaysForTwoWhites) {
  const auto xyz = wcstest::randomTriples(kCount, 0.01, 255, 8);
  for (const White& w : {kWhites[0], kWhites[1]}) {
    SCOPED_TRACE(w.name);
    // The leading comma is required because the oracle runner appends this text directly after the
    // "values" member of its JSON input.
    const std::string white = ",\"white\":" + ctest::list(std::vector<double>(w.xyz, w.xyz + 3));
    void* params = const_cast<float*>(w.xyz);
    const auto ours = wcstest::run(cmmXyzToLuv, xyz, params);
    EXPECT_LT(maxDiff(ours, wcstest::oracle("luv-fwd", xyz, white)), 2e-3);
    // Lightness above 0: the inverse's chromaticities need L* > 0.
    auto luv = wcstest::randomTriples(kCount, 0, 255, 9);
    // Squeezes lightness codes from 0..255 into 1..255, so 0 becomes 1 and 255 stays 255. L* = 0
    // has its own row in the edge table.
    for (auto& t : luv) t[0] = 1 + t[0] * 254 / 255;
    const auto back = wcstest::run(cmmLuvToXyz, luv, params);
    const auto peer = wcstest::oracle("luv-inv", luv, white);
    // A fatal check, because the loop below indexes peer with the length of back.
    ASSERT_EQ(back.size(), peer.size());
    for (size_t i = 0; i < back.size(); ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(back[i][j], peer[i][j], 2e-5 * std::max(1.0, std::fabs(peer[i][j]))) << i;
  }
}

TEST(ColourSpaceNumpy, YcbcrScrgbAndTheRec709Shortcut) {
  const auto codes = wcstest::randomTriples(kCount, 0, 255, 10);
  EXPECT_LT(maxDiff(wcstest::run(cmmSrgbToYcbcr, codes), wcstest::oracle("ycbcr-fwd", codes)), 1e-4);
  EXPECT_LT(maxDiff(wcstest::run(cmmYcbcrToSrgb, codes), wcstest::oracle("ycbcr-inv", codes)), 1e-4);
  EXPECT_LT(maxDiff(wcstest::run(cmmSrgbToScrgb, codes), wcstest::oracle("rec709-fwd", codes)), 1e-4);
  EXPECT_LT(maxDiff(wcstest::run(cmmScrgbToSrgb, codes), wcstest::oracle("rec709-inv", codes)), 1e-3);

  // Codes 0..255 reach relative values -0.5..7.5: out-of-gamut XYZ, limited at both ends.
  const auto xyz = wcstest::randomTriples(kCount, -100, 600, 11);
  for (const White& w : {kWhites[0], kWhites[1]}) {
    SCOPED_TRACE(w.name);
    const std::string white = ",\"white\":" + ctest::list(std::vector<double>(w.xyz, w.xyz + 3));
    void* params = const_cast<float*>(w.xyz);
    EXPECT_LT(maxDiff(wcstest::run(cmmXyzToScrgb, xyz, params), wcstest::oracle("scrgb-fwd", xyz, white)), 1e-3);
    EXPECT_LT(maxDiff(wcstest::run(cmmScrgbToXyz, codes, params), wcstest::oracle("scrgb-inv", codes, white)), 1e-3);
  }
}

// One table of the edge cases: evaluator, parameters, input, expected output, tolerance.
struct Edge {
  const char* name;
  wcstest::Evaluator f;
  // Null selects the evaluator's built-in white or viewing conditions; the first two rows of the
  // table expect the same Lab with null and with D50 spelled out.
  const void* params;
  float in[3];
  float want[3];
  // EXPECT_NEAR accepts a difference equal to the tolerance, so 0 here asks for an exact result.
  float tolerance;
};

const float kD50[3] = {122.9355f, 127.5f, 105.17474f};
// Viewing conditions of the default with other surround values; each white maps to J = 100.
const cmmCam02Viewing kAverage02 = {{122.9355f, 127.5f, 105.17474f}, 63.66f, 0.2f, 1.0f, 20.0f};
// These conditions differ from one another in the third number alone, the surround; 0 and -1 try
// the lower end of its range and a value below it.
const cmmCam02Viewing kDim01 = {{122.9355f, 127.5f, 105.17474f}, 63.66f, 0.1f, 1.0f, 20.0f};
const cmmCam02Viewing kDark0 = {{122.9355f, 127.5f, 105.17474f}, 63.66f, 0.0f, 1.0f, 20.0f};
const cmmCam02Viewing kDarkNeg = {{122.9355f, 127.5f, 105.17474f}, 63.66f, -1.0f, 1.0f, 20.0f};
// The b* code for the "quarter turn" row: chroma code 100 is 100 * 181.01933 / 255 = 70.99, hue
// code 63.75 is 90 degrees, so the result is 128 + 70.99 = 198.99.
constexpr float kQuarterB = 128.0f + 100.0f * 181.01933f / 255.0f;

// Some expected values need working out. Black has no chromaticity of its own and is given x = y =
// 1/3, code 85. An a* of 100 with b* of -0.001 has an angle of -0.00057 degrees, which wraps to
// 359.99943 and code 254.9996. Relative scRGB 0 is code 4096 * 255 / 65535 = 15.9377. Luv is
// neutral at 127.5 while Lab is neutral at 128.
const Edge kEdges[] = {
    {"D50 to Lab", cmmXyzToLab, nullptr, {122.9355f, 127.5f, 105.17474f}, {255, 128, 128}, 1e-4f},
    {"D50 to Lab, explicit white", cmmXyzToLab, kD50, {122.9355f, 127.5f, 105.17474f}, {255, 128, 128}, 1e-4f},
    {"D50 to Luv", cmmXyzToLuv, nullptr, {122.9355f, 127.5f, 105.17474f}, {255, 127.5f, 127.5f}, 1e-4f},
    {"D50 to sRGB", cmmXyzToSrgb, nullptr, {122.9355f, 127.5f, 105.17474f}, {255, 255, 255}, 2e-3f},
    // Relative scRGB 1.0 is code (8192 + 4096) * 255/65535; the single-precision rows sum to 1 within 5e-6.
    {"D50 to scRGB", cmmXyzToScrgb, nullptr, {122.9355f, 127.5f, 105.17474f}, {47.813229f, 47.813229f, 47.813229f}, 2e-4f},
    {"black to Lab", cmmXyzToLab, nullptr, {0, 0, 0}, {0, 128, 128}, 1e-4f},
    {"negative XYZ to Lab stops at f(0)", cmmXyzToLab, nullptr, {-10, -10, -10}, {0, 128, 128}, 1e-4f},
    {"Lab far below black gives 0", cmmLabToXyz, nullptr, {0, 0, 255}, {0, 0, 0}, 0},
    {"neutral Lab has chroma and hue 0", cmmLabToLch, nullptr, {100, 128, 128}, {100, 0, 0}, 0},
    {"quarter turn", cmmLchToLab, nullptr, {100, 100, 63.75f}, {100, 128, kQuarterB}, 1e-4f},
    {"half turn", cmmLchToLab, nullptr, {100, 255.0f, 127.5f}, {100, 128.0f - 181.01933f, 128}, 1e-4f},
    {"hue just below 0 wraps below 255", cmmLabToLch, nullptr, {50, 228, 127.999f}, {50, 100.0f * 255 / 181.01933f, 254.9996f}, 1e-3f},
    {"hue 0 along +a", cmmLabToLch, nullptr, {50, 228, 128}, {50, 100.0f * 255 / 181.01933f, 0}, 1e-3f},
    {"black to Yxy", cmmXyzToYxy, nullptr, {0, 0, 0}, {0, 85, 85}, 0},
    {"black to Luv", cmmXyzToLuv, nullptr, {0, 0, 0}, {0, 127.5f, 127.5f}, 1e-6f},
    {"Yxy with y = 0", cmmYxyToXyz, nullptr, {100, 80, 0}, {0, 50, 0}, 0},
    {"Luv at L = 0", cmmLuvToXyz, nullptr, {0, 127.5f, 127.5f}, {0, 0, 0}, 1e-6f},
    // Linear 0.00304123 encodes to about 10.02 on both sides of the threshold.
    {"sRGB 0 to scRGB", cmmSrgbToScrgb, nullptr, {0, 0, 0}, {15.937743f, 15.937743f, 15.937743f}, 1e-4f},
    {"scRGB code of relative -0.5", cmmXyzToScrgb, nullptr, {-61.46775f, -63.75f, -52.58737f}, {0, 0, 0}, 1e-4f},
    {"scRGB code of relative 7.5 is held at 255", cmmXyzToScrgb, nullptr, {1000, 1000, 1000}, {255, 255, 255}, 1e-4f},
    {"scRGB code below 0 to sRGB", cmmScrgbToSrgb, nullptr, {0, 10, 300}, {0, 0, 255}, 0},
    {"YCbCr gray", cmmYcbcrToSrgb, nullptr, {77, 128, 128}, {77, 77, 77}, 1e-4f},
    {"sRGB gray to YCbCr", cmmSrgbToYcbcr, nullptr, {77, 77, 77}, {77, 128, 128}, 1e-4f},
    // CIECAM02: m at or below 1e-6 gives exactly 128; a fully adapted white is J = 100 in every surround.
    {"black to Jab", cmmCam02Forward, nullptr, {0, 0, 0}, {0, 128, 128}, 1e-6f},
    {"default white to Jab", cmmCam02Forward, nullptr, {122.9355f, 127.5f, 105.17474f}, {255, 128, 128}, 2.0f},
    {"white, surround 0.2", cmmCam02Forward, &kAverage02, {122.9355f, 127.5f, 105.17474f}, {255, 128, 128}, 0.01f},
    {"white, surround 0.1", cmmCam02Forward, &kDim01, {122.9355f, 127.5f, 105.17474f}, {255, 128, 128}, 0.01f},
    {"white, surround 0", cmmCam02Forward, &kDark0, {122.9355f, 127.5f, 105.17474f}, {255, 128, 128}, 0.01f},
    {"white, surround -1", cmmCam02Forward, &kDarkNeg, {122.9355f, 127.5f, 105.17474f}, {255, 128, 128}, 0.01f},
    {"J = 100 back to the white", cmmCam02Inverse, &kDim01, {255, 128, 128}, {122.9355f, 127.5f, 105.17474f}, 0.02f},
    {"J = 0 back to black", cmmCam02Inverse, nullptr, {0, 128, 128}, {0, 0, 0}, 1e-4f},
};

TEST(ColourSpaceEdges, Table) {
  for (const Edge& e : kEdges) {
    SCOPED_TRACE(e.name);
    // Filled with -1, which lies outside the tolerance of each expected value, so a channel left
    // unwritten fails.
    float out[3] = {-1, -1, -1};
    e.f(nullptr, e.in, out, const_cast<void*>(e.params));
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(out[j], e.want[j], e.tolerance) << j;
  }
}

TEST(ColourSpaceEdges, SrgbCurveIsContinuousAtItsThresholds) {
  // Relative XYZ giving linear 0.00304123 on every channel: the white scaled.
  const float v = 0.00304123f;
  // The two inputs straddle the threshold by 0.01 percent. On the linear piece of the sRGB curve
  // 0.00304123 * 12.92 * 255 is 10.02, and the power piece has to meet it there.
  const float below[3] = {kD50[0] * v * 0.9999f, kD50[1] * v * 0.9999f, kD50[2] * v * 0.9999f};
  const float above[3] = {kD50[0] * v * 1.0001f, kD50[1] * v * 1.0001f, kD50[2] * v * 1.0001f};
  float lo[3], hi[3];
  cmmXyzToSrgb(nullptr, below, lo, nullptr);
  cmmXyzToSrgb(nullptr, above, hi, nullptr);
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(lo[j], 10.02f, 0.01f);
    EXPECT_NEAR(hi[j], 10.02f, 0.01f);
  }
  const float code[3] = {10.02f, 10.02f, 10.02f};
  float xyz[3];
  cmmSrgbToXyz(nullptr, code, xyz, nullptr);
  // With equal codes on the three channels the result is the white scaled by the linear value, so
  // dividing by the white recovers that value: 10.02 / 255 / 12.92 is about 0.00304.
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(xyz[j] / kD50[j], 0.00304f, 2e-5f);
}

// The evaluators are the engine's function elements: a pipeline XYZ -> Lab (D65 white) -> LCh gives
// what the two calls give.
TEST_F(EngineChain, EvaluatorsRunAsFunctionElements) {
  cmmHandle parts[2];
  // The 12 is the byte size of the parameter block, three floats of white. The second element
  // takes no parameters, hence 0 and null.
  cmmFunctionElementCreate(&ctx, &parts[0], cmmXyzToLab, 3, 3, 12, kWhites[1].xyz);
  cmmFunctionElementCreate(&ctx, &parts[1], cmmLabToLch, 3, 3, 0, nullptr);
  cmmHandle chain;
  cmmPipelineCreate(&ctx, &chain, 0, 0, 2, parts);
  ASSERT_FALSE(pending());
  for (const auto& t : wcstest::randomTriples(50, 0, 255, 20)) {
    const float in[3] = {float(t[0]), float(t[1]), float(t[2])};
    float out[3], lab[3], want[3];
    cmmElementEvaluate(&ctx, &chain, nullptr, 3, in, 3, out);
    cmmXyzToLab(&ctx, in, lab, const_cast<float*>(kWhites[1].xyz));
    cmmLabToLch(&ctx, lab, want, nullptr);
    // Exact equality is right here, since the chain should run the same functions on the same
    // floats with nothing converted between them.
    for (int j = 0; j < 3; ++j) EXPECT_EQ(out[j], want[j]);
  }
  // The test releases the chain and not the two parts it handed to the pipeline.
  cmmHandleRelease(&ctx, &chain);
}

TEST(ColourSpaceEdges, InputMayBeTheOutput) {
  const wcstest::Evaluator all[] = {cmmXyzToLab, cmmLabToXyz, cmmLabToLch, cmmLchToLab, cmmXyzToLuv, cmmLuvToXyz,
                                    cmmXyzToYxy, cmmYxyToXyz, cmmXyzToSrgb, cmmSrgbToXyz, cmmXyzToScrgb,
                                    cmmScrgbToXyz, cmmSrgbToScrgb, cmmScrgbToSrgb, cmmSrgbToYcbcr, cmmYcbcrToSrgb};
  for (auto f : all) {
    float a[3] = {60, 90, 30}, b[3];
    // The call with a separate output has to come first, because the in-place call overwrites the
    // input in a.
    f(nullptr, a, b, nullptr);
    f(nullptr, a, a, nullptr);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(a[j], b[j]);
  }
}

TEST(ColourSpaceEdges, ExtremeFloatsGiveNoUndefinedBehaviour) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {0.0f, -0.0f, 1e-38f, -1e-38f, 1e-45f, 3e38f, -3e38f, inf, -inf, nan, 255.0f, -255.0f};
  const wcstest::Evaluator all[] = {cmmXyzToLab, cmmLabToXyz, cmmLabToLch, cmmLchToLab, cmmXyzToLuv, cmmLuvToXyz,
                                    cmmXyzToYxy, cmmYxyToXyz, cmmXyzToSrgb, cmmSrgbToXyz, cmmXyzToScrgb,
                                    cmmScrgbToXyz, cmmSrgbToScrgb, cmmScrgbToSrgb, cmmSrgbToYcbcr, cmmYcbcrToSrgb};
  // Degenerate whites, passed as parameters below: a zero white turns division by the white into
  // division by zero, and the others bring NaN, infinities and overflow into it.
  float whites[][3] = {{0, 0, 0}, {nan, nan, nan}, {inf, -inf, 1}, {3e38f, 3e38f, 3e38f}};
  constexpr size_t n = sizeof values / sizeof values[0];
  for (auto f : all)
    for (size_t a = 0; a < n; ++a)
      for (size_t b = 0; b < n; ++b) {
        // The third channel is tied to the first, three places further on, so an evaluator sees 12
        // * 12 = 144 inputs instead of 1728. Each input is tried with the default white and four
        // bad ones, 720 calls per evaluator. Nothing is compared; the calls just have to return.
        const float in[3] = {values[a], values[b], values[(a + 3) % n]};
        float out[3];
        f(nullptr, in, out, nullptr);
        for (auto& w : whites) f(nullptr, in, out, w);
      }
}

}  // namespace
