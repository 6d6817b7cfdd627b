// Black preservation, keep-black, pure primaries and the neutral axis: in worlds over Debian's CMYK
// profiles (the lightness of black-only colours, the chroma threshold of the Lab copy, keep-black's
// colour through the destination's A2B1, LittleCMS's K-only black preservation as a peer), and as
// elements over small analytic pipelines (the Parts' thresholds on tables of colours).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/color/world_kit.h"

namespace {

const std::string kCmyk = wtest::debianProfile("ghostscript/default_cmyk.icc");  // with A2B1
const std::string kCmykV4 = wtest::debianProfile("ghostscript/ps_cmyk.icc");     // A2B0 only

class Black : public ctest::Engine {
 protected:
  void SetUp() override {
    ctest::Engine::SetUp();
    if (!wtest::exists(kCmyk) || !wtest::exists(kCmykV4)) GTEST_SKIP() << "Ghostscript's CMYK profiles are missing";
    ASSERT_EQ(ptest::read(&ctx, &cmyk, ptest::load(kCmyk)), 0u);
    ASSERT_EQ(ptest::read(&ctx, &cmykV4, ptest::load(kCmykV4)), 0u);
    cmmSpaceProfileCreate(&ctx, &lab, CMM_SPACE_LAB);
    cmmSpaceProfileCreate(&ctx, &luv, CMM_SPACE_LUV);
    cmmSpaceProfileCreate(&ctx, &srgb, CMM_SPACE_SRGB);
  }
  void TearDown() override {
    for (cmmLinkState* s : states) cmmLinkStateRelease(&ctx, s), delete s;
    for (cmmHandle* h : {&cmyk, &cmykV4, &lab, &luv, &srgb}) cmmHandleRelease(&ctx, h);
    ctest::Engine::TearDown();
  }
  cmmHandle* world(cmmHandle* source, cmmHandle* destination, uint32_t flags) {
    auto* s = new cmmLinkState;
    cmmLinkStateInit(&ctx, 2, s);
    cmmLinkStateAddStep(&ctx, s, 1, flags, source, destination);
    EXPECT_FALSE(cmmFailed(&ctx)) << std::hex << error();
    states.push_back(s);
    return &s->pipeline;
  }
  std::vector<float> run(cmmHandle* w, const std::vector<float>& in, uint32_t outs) {
    return wtest::evaluate(&ctx, w, in, outs);
  }
  cmmHandle cmyk{}, cmykV4{}, lab{}, luv{}, srgb{};
  std::vector<cmmLinkState*> states;
};

TEST_F(Black, PreserveKeepsBlackOnlyColoursBlackWithTheirLightness) {
  for (cmmHandle* source : {&cmyk, &cmykV4}) {
    cmmHandle* preserved = world(source, &cmyk, CMM_FLAG_PRESERVE_K);
    cmmHandle* normal = world(source, &cmyk, 0);
    cmmHandle* lightness = world(&cmyk, &lab, 0);  // the destination's A2B1
    for (float k : {0.0f, 30.0f, 100.0f, 200.0f, 255.0f}) {
      SCOPED_TRACE(k);
      const auto p = run(preserved, {0, 0, 0, k}, 4);
      EXPECT_EQ(p[0], 0.0f);
      EXPECT_EQ(p[1], 0.0f);
      EXPECT_EQ(p[2], 0.0f);
      const float want = run(lightness, run(normal, {0, 0, 0, k}, 4), 3)[0];
      const float darkest = run(lightness, {0, 0, 0, 255}, 3)[0];
      if (want >= darkest) {
        EXPECT_NEAR(run(lightness, p, 3)[0] / 2.55f, want / 2.55f, 0.5f);
      } else {  // darker than black ink alone reaches: all of it
        EXPECT_GT(p[3], 254.99f);
      }
    }
    // Colour inks of 1.0 in sum or more pass the normal conversion through.
    for (const std::vector<float>& c : {std::vector<float>{0.5f, 0.5f, 0, 200}, {40, 0, 0, 0}, {20, 30, 40, 50}})
      EXPECT_EQ(run(preserved, c, 4), run(normal, c, 4));
  }
}

// LittleCMS's K-only black preservation keeps black-only colours black-only too; the black amounts are
// recorded against ours (both match lightness, by different means).
TEST_F(Black, PreserveAgainstLittleCms) {
  cmmHandle* preserved = world(&cmykV4, &cmyk, CMM_FLAG_PRESERVE_K);
  std::string cmd = "xform 11 0 2 " + kCmykV4 + " " + kCmyk + " 6";
  const float ks[] = {0, 51, 102, 153, 204, 255};
  for (float k : ks) cmd += " 0 0 0 " + ctest::num(k / 2.55);
  const auto lines = wtest::linkOracle(cmd + "\n");
  ASSERT_EQ(lines.size(), 6u);
  double gap = 0;
  for (size_t i = 0; i < 6; ++i) {
    const auto theirs = ctest::numbers(lines[i]);
    ASSERT_EQ(theirs.size(), 4u);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(theirs[size_t(c)], 0.0, 1e-3);
    gap = std::max(gap, std::fabs(run(preserved, {0, 0, 0, ks[i]}, 4)[3] - theirs[3] * 2.55));
  }
  std::printf("  black of black-only colours against LittleCMS: largest gap %.3f of 255\n", gap);
  RecordProperty("black_gap", std::to_string(gap));
  EXPECT_LT(gap, 20.0);
}

TEST_F(Black, LabCopyGivesBlackInkOnlyBelowItsChromaThreshold) {
  cmmHandle* preserved = world(&srgb, &cmyk, CMM_FLAG_PRESERVE_K);
  cmmHandle* normal = world(&srgb, &cmyk, 0);
  cmmHandle* toLab = world(&srgb, &lab, 0);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0, 255);
  int neutral = 0, coloured = 0;
  for (int k = 0; k < 300; ++k) {
    std::vector<float> rgb = {u(rng), u(rng), u(rng)};
    if (k < 20) rgb = {float(k) * 13.0f, float(k) * 13.0f, float(k) * 13.0f};  // greys first
    const auto l = run(toLab, rgb, 3);
    const float d = std::hypot(l[1] - 128.0f, l[2] - 128.0f), e = 30.0f - l[0] / 255.0f * 20.0f;
    const auto p = run(preserved, rgb, 4);
    if (d >= e) {
      EXPECT_EQ(p, run(normal, rgb, 4)) << k;
      ++coloured;
    } else if (d <= 3.0f) {
      EXPECT_EQ(p[0], 0.0f) << k;
      EXPECT_EQ(p[1], 0.0f) << k;
      EXPECT_EQ(p[2], 0.0f) << k;
      ++neutral;
    }
  }
  EXPECT_GT(neutral, 10);
  EXPECT_GT(coloured, 100);
}

TEST_F(Black, KeepBlackMatchesTheColourThroughTheDestination) {
  for (cmmHandle* source : {&cmyk, &cmykV4}) {
    cmmHandle* kept = world(source, &cmyk, CMM_FLAG_KEEPBLACK);
    cmmHandle* normal = world(source, &cmyk, 0);
    cmmHandle* toLuv = world(&cmyk, &luv, 0);  // the destination's A2B1 into Luv
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0, 200);
    double worst = 0;
    for (int k = 0; k < 60; ++k) {
      const std::vector<float> c = {u(rng), u(rng), u(rng), u(rng)};
      const auto target = run(toLuv, run(normal, c, 4), 3);
      const auto got = run(toLuv, run(kept, c, 4), 3);
      // Encoded Luv to CIELUV units: L* × 2.55, u* and v* × 255/300.
      const double dL = (got[0] - target[0]) / 2.55, du = (got[1] - target[1]) * 300.0 / 255.0,
                   dv = (got[2] - target[2]) * 300.0 / 255.0;
      worst = std::max(worst, std::sqrt(dL * dL + du * du + dv * dv));
      for (float v : run(kept, c, 4)) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 255.0f);
      }
    }
    std::printf("  keep-black: largest CIELUV difference %.3f\n", worst);
    EXPECT_LE(worst, 1.0);
  }
}

// ---- the elements over analytic pipelines ----

cmmHandle functionElement(cmmHandle* ctx, cmmFunction f, uint32_t in, uint32_t out) {
  cmmHandle h;
  cmmFunctionElementCreate(ctx, &h, f, in, out, 0, nullptr);
  return h;
}

void shiftA(cmmHandle*, const float* in, float* out, void*) noexcept {
  const float v[3] = {in[0], in[1], in[2]};
  // Moves a by the distance that lightness encodes above 100 (so tests pick the move through L).
  out[0] = v[0];
  out[1] = v[1] + (v[0] > 100 ? v[0] - 100 : 0);
  out[2] = v[2];
}

TEST_F(Black, NeutralAxisThresholds) {
  cmmNeutralAxisParams p{functionElement(&ctx, shiftA, 3, 3)};
  struct Case {
    float move;   // of the round trip, in encoded units
    float t;      // the expected pull towards neutral
  } cases[] = {{0, 0}, {5, 0}, {8, 0}, {10, (100.0f - 64) / 336}, {15, (225.0f - 64) / 336}, {20, 1}, {40, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.move);
    const float in[3] = {100 + c.move, 170, 60};
    float out[3];
    cmmNeutralAxisEval(&ctx, in, out, &p);
    EXPECT_EQ(out[0], in[0]);
    EXPECT_NEAR(out[1], 170 + c.t * (128 - 170), 1e-3);
    EXPECT_NEAR(out[2], 60 + c.t * (128 - 60), 1e-3);
  }
  cmmHandleRelease(&ctx, &p.pipeline);
}

TEST_F(Black, PurePrimariesThresholds) {
  struct Case {
    const char* name;
    uint32_t first, current;
    std::vector<float> converted, source, want;
  } cases[] = {
      {"RGB red into CMYK", CMM_SPACE_RGB, CMM_SPACE_CMYK, {10, 200, 190, 5}, {255, 0, 0}, {0, 200, 190, 5}},
      {"unmarked channels agree", CMM_SPACE_RGB, CMM_SPACE_CMYK, {10, 150, 140, 5}, {255, 100, 100}, {0, 150, 140, 5}},
      {"within 0.1", CMM_SPACE_RGB, CMM_SPACE_CMYK, {10, 150, 140, 5}, {255, 100, 100.2f}, {0, 150, 140, 5}},
      {"unmarked channels differ", CMM_SPACE_RGB, CMM_SPACE_CMYK, {10, 150, 90, 5}, {255, 100, 0}, {10, 150, 90, 5}},
      {"just below full", CMM_SPACE_RGB, CMM_SPACE_CMYK, {10, 150, 140, 5}, {254.9f, 100, 100}, {10, 150, 140, 5}},
      {"white: every channel", CMM_SPACE_RGB, CMM_SPACE_CMYK, {3, 2, 1, 0}, {255, 255, 255}, {0, 0, 0, 0}},
      {"RGB into RGB fills full", CMM_SPACE_RGB, CMM_SPACE_RGB, {250, 3, 2}, {255, 0, 0}, {255, 3, 2}},
      {"absent cyan", CMM_SPACE_CMYK, CMM_SPACE_CMYK, {2, 100, 90, 0}, {0, 120, 120, 0}, {0, 100, 90, 0}},
      {"black present marks nothing", CMM_SPACE_CMYK, CMM_SPACE_CMYK, {2, 100, 90, 0}, {0, 120, 120, 0.2f},
       {2, 100, 90, 0}},
      {"absent cyan into RGB", CMM_SPACE_CMYK, CMM_SPACE_RGB, {240, 30, 20}, {0, 200, 200, 0}, {255, 30, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cmmLinkState state;
    cmmLinkStateInit(&ctx, 2, &state);
    state.firstSpace = c.first;
    state.currentSpace = c.current;
    cmmPipelineAddPurePrimaries(&ctx, &state);
    ASSERT_FALSE(cmmFailed(&ctx));
    std::vector<float> in = c.converted;
    in.insert(in.end(), c.source.begin(), c.source.end());
    EXPECT_EQ(wtest::evaluate(&ctx, &state.pipeline, in, uint32_t(c.want.size())), c.want);
    cmmLinkStateRelease(&ctx, &state);
  }
}

// An analytic destination for the black-preserving evaluators: lightness falls with every ink.
void analyticA2B(cmmHandle*, const float* in, float* out, void*) noexcept {
  out[0] = 255.0f - (in[0] + in[1] + in[2]) * 0.2f - in[3] * 0.6f;
  out[1] = 128.0f + (in[1] - in[0]) * 0.3f;
  out[2] = 128.0f + (in[1] - in[2]) * 0.3f;
}

TEST_F(Black, BlackPreservingEvaluators) {
  cmmKPreserveParams p{4, 4, CMM_KPRESERVE_SOURCE_COPY, functionElement(&ctx, analyticA2B, 4, 3)};
  // Black-only source: black only, matching the converted colour's lightness.
  {
    const float in[8] = {30, 20, 10, 150, 0, 0, 0, 200};
    float out[4];
    cmmKPreserveEval(&ctx, in, out, &p);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
    const float want = 255.0f - 60 * 0.2f - 150 * 0.6f;
    EXPECT_NEAR(255.0f - out[3] * 0.6f, want, 0.01f);
  }
  // Colour inks in the source: unchanged.
  {
    const float in[8] = {30, 20, 10, 150, 0.4f, 0.3f, 0.3f, 200};
    float out[4];
    cmmKPreserveEval(&ctx, in, out, &p);
    EXPECT_EQ(std::vector<float>(out, out + 4), std::vector<float>(in, in + 4));
  }
  // The Lab copy: below a chroma of 3 the colour inks go, at the threshold nothing changes.
  p.variant = CMM_KPRESERVE_LAB_COPY;
  struct LabCase {
    float L, chroma;
    bool unchanged;
    float f;  // the colour inks' factor
  } cases[] = {{127.5f, 2, false, 0}, {127.5f, 3, false, 0}, {127.5f, 11.5f, false, 0.5f},
               {127.5f, 20, true, 1}, {127.5f, 25, true, 1}, {255, 10, true, 1}, {0, 29.9f, false, 26.9f / 27}};
  for (const LabCase& c : cases) {
    SCOPED_TRACE(c.chroma);
    const float in[7] = {40, 30, 20, 60, c.L, 128 + c.chroma, 128};
    float out[4];
    cmmKPreserveLabEval(&ctx, in, out, &p);
    if (c.unchanged) {
      EXPECT_EQ(std::vector<float>(out, out + 4), std::vector<float>(in, in + 4));
      continue;
    }
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.f * in[i], 1e-3);
    if (c.L < 0.5f) {
      EXPECT_EQ(out[3], 255.0f);
    } else {
      // Black makes up the lightness the faded inks lose.
      const float target = 255.0f - 90 * 0.2f - 60 * 0.6f;
      EXPECT_NEAR(255.0f - (out[0] + out[1] + out[2]) * 0.2f - out[3] * 0.6f, target, 0.01f);
    }
  }
  cmmHandleRelease(&ctx, &p.pipeline);
}

}  // namespace
