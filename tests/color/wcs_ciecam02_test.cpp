// CIECAM02 against LittleCMS's cmsCIECAM02Forward/Reverse and a numpy model of CIE 159's own steps,
// over grids of colours and viewing conditions; round trips; and the edge cases of the model's
// departures (the chroma cut-off, negative lightness, the expansion's limit, the background mend).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "color/wcs/cmm_ciecam02.h"
#include "color/wcs/cmm_formulas.h"
#include "tests/color/wcs_kit.h"

namespace {

using wcstest::Triple;

constexpr double kPi = 3.14159265358979323846;

struct Surround {
  float value;
  int lcmsCode;  // AVG_SURROUND 1, DIM_SURROUND 2, DARK_SURROUND 3
};
const Surround kSurrounds[] = {{1.0f, 1}, {0.1f, 2}, {0.0f, 3}};

const float kWhites[][3] = {{122.9355f, 127.5f, 105.17474f},
                            {float(95.047 * 1.275), 127.5f, float(108.883 * 1.275)},
                            {float(109.85 * 1.275), 127.5f, float(35.585 * 1.275)}};

std::vector<cmmCam02Viewing> viewingGrid() {
  std::vector<cmmCam02Viewing> out;
  for (const auto& w : kWhites)
    for (const Surround& s : kSurrounds)
      for (float la : {4.0f, 63.66f, 318.3f})
        for (float yb : {10.0f, 20.0f})
          for (float d : {-1.0f, 0.6f, 1.0f}) out.push_back({{w[0], w[1], w[2]}, la, s.value, d, yb});
  return out;
}

int lcmsSurround(float s) { return s >= 0.2f ? 1 : s > 0 ? 2 : 3; }

std::string lcmsHead(const char* cmd, const cmmCam02Viewing& v) {
  std::string h = cmd;
  for (int j = 0; j < 3; ++j) h += " " + ctest::num(v.white[j] * (200.0 / 255.0));
  return h + " " + ctest::num(v.adapting) + " " + ctest::num(v.background) + " " +
         std::to_string(lcmsSurround(v.surround)) + " " + ctest::num(v.adaptation < 0 ? -1.0 : v.adaptation);
}

// Colours of the sRGB gamut (codes 8..255) relative to the viewing white: away from the responses' zero,
// where the 0.42 power turns LittleCMS's six-decimal matrices into differences above 1e-4.
std::vector<Triple> colours(const cmmCam02Viewing& v, size_t n, uint32_t seed) {
  const auto codes = wcstest::randomTriples(n, 8, 255, seed);
  return wcstest::run(cmmSrgbToXyz, codes, const_cast<float*>(v.white));
}

// Encoded Jab to LittleCMS's J, C, h (degrees) and back.
Triple toJch(const Triple& jab) {
  const double a = jab[1] - 128, b = jab[2] - 128;
  double h = std::atan2(b, a) * 180 / kPi;
  if (h < 0) h += 360;
  return {jab[0] / 2.55, std::hypot(a, b), h};
}
Triple fromJch(const Triple& jch) {
  const double h = jch[2] * kPi / 180;
  return {jch[0] * 2.55, jch[1] * std::cos(h) + 128, jch[1] * std::sin(h) + 128};
}

TEST(Cam02Setup, DefaultViewingCondition) {
  cmmCam02Block a, b;
  cmmCam02Setup(nullptr, &a);
  const cmmCam02Viewing explicitDefault = {{122.9355f, 127.5f, 105.17474f}, 63.66f, 1.0f, -1.0f, 20.0f};
  cmmCam02Setup(&explicitDefault, &b);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  // 0.9119113959045876 is D for L_A = 63.66 in double; the parameter block holds 63.66 as a float.
  EXPECT_NEAR(a.d, 0.9119113959045876, 2e-10);
  EXPECT_NEAR(a.xw, 96.42, 1e-5);
  EXPECT_NEAR(a.zw, 82.49, 1e-5);
  EXPECT_EQ(a.yb, 20.0);
  const auto grid = colours(explicitDefault, 200, 3);
  auto* params = const_cast<cmmCam02Viewing*>(&explicitDefault);
  const auto nullForward = wcstest::run(cmmCam02Forward, grid), givenForward = wcstest::run(cmmCam02Forward, grid, params);
  EXPECT_EQ(wcstest::maxDiff(nullForward, givenForward), 0.0);
  EXPECT_EQ(wcstest::maxDiff(wcstest::run(cmmCam02Inverse, nullForward), wcstest::run(cmmCam02Inverse, nullForward, params)),
            0.0);
  // The white maps to J = 100 with little chroma (D below 1 leaves some).
  float white[3] = {122.9355f, 127.5f, 105.17474f}, jab[3];
  cmmCam02Forward(nullptr, white, jab, nullptr);
  EXPECT_NEAR(jab[0], 255.0f, 1e-3f);
  EXPECT_NEAR(jab[1], 128.0f, 2.0f);
  EXPECT_NEAR(jab[2], 128.0f, 2.0f);
  // With full adaptation the white is neutral.
  cmmCam02Viewing full = explicitDefault;
  full.adaptation = 1;
  cmmCam02Forward(nullptr, white, jab, &full);
  EXPECT_NEAR(jab[1], 128.0f, 0.01f);
  EXPECT_NEAR(jab[2], 128.0f, 0.01f);
}

TEST(Cam02Setup, SurroundValues) {
  struct Case {
    float s;
    double c, f, nc;
  };
  const Case cases[] = {{1.0f, 0.69, 1.0, 1.0},  {0.2f, 0.69, 1.0, 1.0},  {5.0f, 0.69, 1.0, 1.0},
                        {0.1f, 0.59, 0.9, 0.9},  {0.19f, 0.59, 0.9, 0.9}, {1e-6f, 0.59, 0.9, 0.9},
                        {0.0f, 0.525, 0.8, 0.8}, {-1.0f, 0.525, 0.8, 0.8}};
  for (const Case& k : cases) {
    cmmCam02Viewing v = kCmmCam02Default;
    v.surround = k.s;
    cmmCam02Block b;
    cmmCam02Setup(&v, &b);
    EXPECT_EQ(b.c, k.c) << k.s;
    EXPECT_EQ(b.f, k.f) << k.s;
    EXPECT_EQ(b.nc, k.nc) << k.s;
    // D computed with the surround's F.
    EXPECT_NEAR(b.d, k.f * (1 - std::exp((-63.66f - 42) / 92) / 3.6), 1e-9) << k.s;
  }
}

TEST(Cam02Setup, BackgroundAtZeroIsRaisedAndNegativeIsDerived) {
  cmmCam02Viewing v = kCmmCam02Default;
  cmmCam02Block b, ref;
  v.background = 0.01f;
  cmmCam02Setup(&v, &ref);
  for (float yb : {0.0f, 0.005f, -0.0f}) {
    v.background = yb;
    cmmCam02Setup(&v, &b);
    EXPECT_EQ(b.yb, ref.yb) << yb;
    EXPECT_TRUE(std::isfinite(b.nbb)) << yb;
    const float xyz[3] = {60, 70, 20};
    float jab[3];
    cmmCam02Forward(nullptr, xyz, jab, &v);
    for (float x : jab) EXPECT_TRUE(std::isfinite(x)) << yb;
  }
  v.background = -1;
  cmmCam02Setup(&v, &b);
  EXPECT_NEAR(b.yb, 20.0, 1e-12);
  v.background = 0.02f;
  cmmCam02Setup(&v, &b);
  EXPECT_EQ(b.yb, double(0.02f));
}

// Viewing conditions where the engine and LittleCMS share the model. LittleCMS departs from CIE 159 in
// two places: its dim surround has N_c = 0.95 (chroma differs), and its computed D for dim and dark
// surrounds is not F (1 - e^((-L_A - 42)/92)/3.6) with their F (everything differs). The numpy model
// covers those.
TEST(Cam02Lcms, ForwardAndInverseOverGrids) {
  double worstJ = 0, worstAb = 0, worstInverse = 0, worstSelf = 0;
  int compared = 0;
  for (const cmmCam02Viewing& v : viewingGrid()) {
    const int code = lcmsSurround(v.surround);
    if (code != 1 && v.adaptation < 0) continue;
    ++compared;
    auto* params = const_cast<cmmCam02Viewing*>(&v);
    const auto xyz = colours(v, 60, 7);
    const auto ours = wcstest::run(cmmCam02Forward, xyz, params);
    std::vector<Triple> decoded;
    for (const auto& t : xyz) decoded.push_back({t[0] * 200 / 255, t[1] * 200 / 255, t[2] * 200 / 255});
    const auto jch = wcstest::lcms(lcmsHead("cam02", v), decoded);
    ASSERT_EQ(jch.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      const Triple peer = fromJch(jch[i]);
      worstJ = std::max(worstJ, std::fabs(ours[i][0] - peer[0]));
      if (code != 2) worstAb = std::max({worstAb, std::fabs(ours[i][1] - peer[1]), std::fabs(ours[i][2] - peer[2])});
    }
    if (code == 2) continue;
    // Inverse: LittleCMS's reverse of our Jab against ours, and LittleCMS's own round trip beside it.
    std::vector<Triple> jchIn;
    for (const auto& t : ours) jchIn.push_back(toJch(t));
    const auto back = wcstest::lcms(lcmsHead("cam02inv", v), jchIn);
    const auto self = wcstest::lcms(lcmsHead("cam02inv", v), jch);
    const auto mine = wcstest::run(cmmCam02Inverse, ours, params);
    for (size_t i = 0; i < mine.size(); ++i)
      for (int j = 0; j < 3; ++j) {
        worstInverse = std::max(worstInverse, std::fabs(mine[i][j] - back[i][j] * 255 / 200));
        worstSelf = std::max(worstSelf, std::fabs(decoded[i][j] - self[i][j]) * 255 / 200);
      }
  }
  std::printf("LittleCMS, %d viewing conditions (encoded): largest |dJ| %.2g, |da|,|db| %.2g; inverse |dXYZ| %.2g, "
              "LittleCMS's own round trip %.2g\n",
              compared, worstJ, worstAb, worstInverse, worstSelf);
  EXPECT_LT(worstJ, 1e-4);
  // LittleCMS's matrices carry six decimals (the inverse HPE one among them); its own forward and
  // reverse disagree by about as much as ours and its differ.
  EXPECT_LT(worstAb, 5e-4);
  EXPECT_LT(worstInverse, worstSelf + 1e-4);
}

// Every surround, dim included, against CIE 159's own formulation: one oracle run, each row the seven
// viewing values and a colour.
TEST(Cam02Numpy, ForwardAndInverseOverGrids) {
  std::vector<Triple> forwardRows, inverseRows, forward, inverse;
  for (const cmmCam02Viewing& v : viewingGrid()) {
    auto* params = const_cast<cmmCam02Viewing*>(&v);
    const Triple view = {v.white[0], v.white[1], v.white[2], v.adapting, v.surround, v.adaptation, v.background};
    const auto xyz = colours(v, 30, 11);
    const auto ours = wcstest::run(cmmCam02Forward, xyz, params);
    const auto back = wcstest::run(cmmCam02Inverse, ours, params);
    for (size_t i = 0; i < xyz.size(); ++i) {
      Triple f = view, r = view;
      f.insert(f.end(), xyz[i].begin(), xyz[i].end());
      r.insert(r.end(), ours[i].begin(), ours[i].end());
      forwardRows.push_back(f);
      inverseRows.push_back(r);
    }
    forward.insert(forward.end(), ours.begin(), ours.end());
    inverse.insert(inverse.end(), back.begin(), back.end());
  }
  const double worstForward = wcstest::maxDiff(forward, wcstest::oracle("cam02-fwd", forwardRows));
  const double worstInverse = wcstest::maxDiff(inverse, wcstest::oracle("cam02-inv", inverseRows));
  std::printf("numpy, %zu colours: largest forward difference %.2g, inverse %.2g (encoded)\n", forward.size(),
              worstForward, worstInverse);
  EXPECT_LT(worstForward, 1e-4);
  EXPECT_LT(worstInverse, 1e-4);
}

TEST(Cam02RoundTrip, ForwardThenInverseReturnsTheInput) {
  double worst = 0;
  for (const cmmCam02Viewing& v : viewingGrid()) {
    auto* params = const_cast<cmmCam02Viewing*>(&v);
    const auto xyz = colours(v, 100, 13);
    const auto back = wcstest::run(cmmCam02Inverse, wcstest::run(cmmCam02Forward, xyz, params), params);
    worst = std::max(worst, wcstest::maxDiff(back, xyz));
  }
  EXPECT_LT(worst, 1e-4);
}

TEST(Cam02Edges, BlackHasNoChromaAndTheNeutralInverseHasEqualResponses) {
  const float black[3] = {0, 0, 0};
  float jab[3];
  cmmCam02Forward(nullptr, black, jab, nullptr);
  EXPECT_EQ(jab[1], 128.0f);
  EXPECT_EQ(jab[2], 128.0f);
  EXPECT_NEAR(jab[0], 0.0f, 1e-3f);

  // (J, 128, 128): tau is 0, so the three compressed responses are equal.
  cmmCam02Block b;
  cmmCam02Setup(nullptr, &b);
  for (float j : {10.0f, 127.5f, 255.0f}) {
    const float neutral[3] = {j, 128, 128};
    float xyz[3];
    cmmCam02Inverse(nullptr, neutral, xyz, nullptr);
    const double x[3] = {xyz[0] * 200.0 / 255, xyz[1] * 200.0 / 255, xyz[2] * 200.0 / 255};
    double rgb[3], hpe[3];
    cmmCat02(x, rgb);
    rgb[0] *= b.dr, rgb[1] *= b.dg, rgb[2] *= b.db;
    cmmCat02ToHpe(rgb, hpe);
    EXPECT_NEAR(hpe[0], hpe[1], 1e-4 * hpe[1]) << j;
    EXPECT_NEAR(hpe[2], hpe[1], 1e-4 * hpe[1]) << j;
    float again[3];
    cmmCam02Forward(nullptr, xyz, again, nullptr);
    EXPECT_NEAR(again[0], j, 1e-3f);
  }
}

TEST(Cam02Edges, NegativeLightnessRoundTrips) {
  // Darker than black: A/A_w < 0. J keeps the sign and the inverse restores the negative A, so a second
  // forward gives the same J. (Chroma is 0 here: the responses' sum in t's denominator is negative.)
  const Triple darker[] = {{-0.5, -0.5, -0.5}, {-2, -1, -3}, {-0.05, -0.2, -0.1}};
  for (const auto& t : darker) {
    const float xyz[3] = {float(t[0]), float(t[1]), float(t[2])};
    float jab[3], back[3], again[3];
    cmmCam02Forward(nullptr, xyz, jab, nullptr);
    EXPECT_LT(jab[0], 0.0f);
    cmmCam02Inverse(nullptr, jab, back, nullptr);
    EXPECT_LT(back[1], 0.0f);
    cmmCam02Forward(nullptr, back, again, nullptr);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(again[j], jab[j], 1e-4f);
  }
  // A chromatic colour just below black keeps its chroma through the round trip.
  const float dark[3] = {-0.02f, -0.01f, 0.05f};
  float jab[3], back[3];
  cmmCam02Forward(nullptr, dark, jab, nullptr);
  cmmCam02Inverse(nullptr, jab, back, nullptr);
  if (jab[0] < 0 && (jab[1] != 128.0f || jab[2] != 128.0f)) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(back[j], dark[j], 1e-4f);
  }
}

TEST(Cam02Edges, ExpansionIsHeldAt120FromTheRestValue) {
  for (double fl : {0.3, 1.0, 1.7}) {
    EXPECT_EQ(cmmCam02Expand(fl, 0.1 + 150), cmmCam02Expand(fl, 0.1 + 120));
    EXPECT_EQ(cmmCam02Expand(fl, 0.1 - 399), cmmCam02Expand(fl, 0.1 - 120));
    EXPECT_EQ(cmmCam02Expand(fl, 0.1 - 120), -cmmCam02Expand(fl, 0.1 + 120));
    EXPECT_LT(cmmCam02Expand(fl, 0.1 + 119), cmmCam02Expand(fl, 0.1 + 120));
    // Inside the limit expansion undoes compression.
    for (double x : {-500.0, -3.0, 0.0, 0.5, 42.0, 1000.0}) EXPECT_NEAR(cmmCam02Expand(fl, cmmCam02Compress(fl, x)), x, 1e-9 * std::max(1.0, std::fabs(x)));
  }
  // Through the inverse: lightness far past the limit gives the same colour as any other past it.
  float a[3], b[3];
  const float far1[3] = {255 * 40, 128, 128}, far2[3] = {255 * 80, 128, 128};
  cmmCam02Inverse(nullptr, far1, a, nullptr);
  cmmCam02Inverse(nullptr, far2, b, nullptr);
  for (int j = 0; j < 3; ++j) {
    EXPECT_TRUE(std::isfinite(a[j]));
    EXPECT_EQ(a[j], b[j]);
  }
}

TEST(Cam02Edges, BuildingBlocksAreTheNamedMatrices) {
  const double e[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double hpe[3][3] = {{0.7409791, 0.2180252, 0.0410057}, {0.2853533, 0.6242016, 0.0904451},
                            {-0.0096276, -0.0056980, 1.0153256}};
  const double back[3][3] = {{1.5591524, -0.5447227, -0.0144453}, {-0.7143267, 1.8503100, -0.1359761},
                             {0.0107755, 0.0052188, 0.9840056}};
  for (int k = 0; k < 3; ++k) {
    double a[3], b[3], c[3], d[3];
    cmmCat02ToHpe(e[k], a);
    cmmHpeToCat02(e[k], b);
    cmmCat02(e[k], c);
    cmmCat02Inverse(c, d);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(a[i], hpe[i][k], 1e-7);
      EXPECT_NEAR(b[i], back[i][k], 1e-7);
      EXPECT_NEAR(d[i], e[k][i], 1e-9);
    }
  }
}

TEST(Cam02Edges, ExtremeFloatsGiveNoUndefinedBehaviour) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {0.0f, -0.0f, 1e-45f, 3e38f, -3e38f, inf, -inf, nan, 128.0f, -50.0f};
  std::vector<cmmCam02Viewing> views = {kCmmCam02Default};
  for (float x : values) {
    cmmCam02Viewing v = kCmmCam02Default;
    v.adapting = x;
    views.push_back(v);
    v = kCmmCam02Default;
    v.white[0] = v.white[1] = x;
    views.push_back(v);
    v = kCmmCam02Default;
    v.surround = x, v.adaptation = x, v.background = x;
    views.push_back(v);
  }
  for (auto& v : views)
    for (float a : values)
      for (float b : values) {
        const float in[3] = {a, b, 128.0f};
        float out[3];
        cmmCam02Forward(nullptr, in, out, &v);
        cmmCam02Inverse(nullptr, in, out, &v);
      }
}

}  // namespace
