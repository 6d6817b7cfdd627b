// The RGB virtual device and the Bradford adaptation, against LittleCMS's cmsAdaptToIlluminant.
#include <lcms2.h>

#include <cmath>
#include <vector>

#include "color/cmm_elements.h"
#include "color/wcs/cmm_device_build.h"
#include "color/wcs/cmm_formulas.h"
#include "tests/color/color_kit.h"
#include "tests/color/device_model_kit.h"

namespace {

// Tests the model builder and the white adaptation by comparing numbers. A six-row measurement
// document becomes a nearest-sample element, that element is wrapped in a device model, and the
// builder appends stages to an empty pipeline, which the tests then evaluate. The fixture holds
// these three handles, so makeSet and newPipe must both run before a build. Expected values come
// from LittleCMS, from the gamma formula and from a round trip through both directions.
struct Sample {
  float device[3];
  float xyz[3];
};

class VirtualDevice : public ctest::Engine {
 protected:
  // The releases take ctx, so they come before the base class's teardown.
  void TearDown() override {
    cmmHandleRelease(&ctx, &set);
    cmmHandleRelease(&ctx, &model);
    cmmHandleRelease(&ctx, &pipe);
    ctest::Engine::TearDown();
  }
  // Flattens the rows into two parallel three-channel buffers, so row order survives into the set.
  // The ASSERT lines leave only this helper; the calling test carries on after a failure.
  void makeSet(const std::vector<Sample>& s) {
    cmmHandleRelease(&ctx, &set);
    std::vector<float> in, out;
    for (const Sample& x : s) {
      in.insert(in.end(), x.device, x.device + 3);
      out.insert(out.end(), x.xyz, x.xyz + 3);
    }
    cmmBuffer bi{3, int32_t(s.size()), CMM_TYPE_FLOAT32, 0, in.data()};
    cmmBuffer bo{3, int32_t(s.size()), CMM_TYPE_FLOAT32, 0, out.data()};
    cmmNearestElementCreate(&ctx, &set, 3, 3, int32_t(s.size()), 0, &bi, &bo);
    ASSERT_FALSE(pending());
    cmmHandleRelease(&ctx, &model);
    ctest::deviceModel(&ctx, &model, CMM_WCS_VIRTUAL, 0, &set);
    ASSERT_FALSE(pending());
  }
  // Starts from an empty sequential pipeline, so count() afterwards is exactly the number of
  // stages the build added.
  void newPipe() {
    cmmHandleRelease(&ctx, &pipe);
    cmmPipelineCreate(&ctx, &pipe, 0, 0, 0, nullptr);
  }
  int32_t count() { return static_cast<cmmPipeline*>(pipe.payload)->count; }
  // Input and output widths are fixed at three, so `in` must hold at least three values.
  std::vector<float> eval(cmmHandle* h, std::vector<float> in) {
    std::vector<float> out(3);
    cmmElementEvaluate(&ctx, h, nullptr, 3, in.data(), 3, out.data());
    return out;
  }
  // Zero-initialised because makeSet and newPipe release the old handle before the first one has
  // been created.
  cmmHandle set{};
  cmmHandle model{};
  cmmHandle pipe{};
};

// sRGB-like primaries (encoded XYZ), a gamma 2.2 curve and the given white.
std::vector<Sample> document(const float* white) {
  // This row carries parameters instead of a colour: -1 lies outside the 0..255 device range, and
  // 2.2 is the exponent the grey check expects.
  return {{{-1, 2.2f, 0.0f}, {1.0f, 1.0f, 0.0f}},
          {{255, 0, 0}, {52.6f, 27.1f, 2.5f}},
          {{0, 255, 0}, {45.6f, 91.2f, 15.2f}},
          {{0, 0, 255}, {23.0f, 9.2f, 121.2f}},
          {{255, 255, 255}, {white[0], white[1], white[2]}},
          {{0, 0, 0}, {0.5f, 0.5f, 0.5f}}};
}

cmsCIEXYZ xyzOf(const float* v) { return {v[0], v[1], v[2]}; }

TEST_F(VirtualDevice, AdaptationAgreesWithLittleCms) {
  // The encoding puts relative 1.0 at 127.5, so a white of Y 100 is stored as 100 * 1.275 = 127.5.
  const float d65[3] = {95.047f * 1.275f, 127.5f, 108.883f * 1.275f}, a[3] = {109.85f * 1.275f, 127.5f, 35.585f * 1.275f};
  const float odd[3] = {80, 100, 120};
  for (const float* w : {d65, a, odd}) {
    cmmHandle m{};
    cmmAdaptationMatrix(&ctx, w, kCmmD50, nullptr, &m);
    ASSERT_FALSE(pending());
    // The last colour is the source white itself, which has to land on D50.
    for (const std::vector<float>& c : {std::vector<float>{40, 50, 60}, {100, 20, 5}, {w[0], w[1], w[2]}}) {
      const auto ours = eval(&m, c);
      const cmsCIEXYZ src = xyzOf(w), dst = xyzOf(kCmmD50), value = xyzOf(c.data());
      cmsCIEXYZ peer;
      ASSERT_TRUE(cmsAdaptToIlluminant(&peer, &src, &dst, &value));
      EXPECT_NEAR(ours[0], peer.X, 2e-3 * std::fabs(peer.X) + 1e-3);
      EXPECT_NEAR(ours[1], peer.Y, 2e-3 * std::fabs(peer.Y) + 1e-3);
      EXPECT_NEAR(ours[2], peer.Z, 2e-3 * std::fabs(peer.Z) + 1e-3);
    }
    cmmHandleRelease(&ctx, &m);
  }
  // A D50 white is the identity (up to the inverse's four places).
  cmmHandle m{};
  cmmAdaptationMatrix(&ctx, kCmmD50, kCmmD50, nullptr, &m);
  const auto* k = static_cast<const float*>(cmmMatrixElementTable(&ctx, &m)->data);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(k[r * 3 + c], r == c ? 1 : 0, 2e-4) << r << c;
  cmmHandleRelease(&ctx, &m);
}

TEST_F(VirtualDevice, BuildsBothDirections) {
  const float d65[3] = {95.047f * 1.275f, 127.5f, 108.883f * 1.275f};
  for (const float* w : {kCmmD50, d65}) {
    makeSet(document(w));
    newPipe();
    cmmVirtualModelBuild(&ctx, &pipe, &model, 1);
    ASSERT_FALSE(pending()) << std::hex << error();
    ASSERT_EQ(count(), 2);
    // Full red: the curve gives 255, the matrix the adapted primary (relative XYZ) times that.
    const auto red = eval(&pipe, {255, 0, 0});
    // Undoes the encoding: 27.1 * 2 / 255 is about 0.2126, the relative Y of red.
    const float primary[3] = {52.6f * 2 / 255, 27.1f * 2 / 255, 2.5f * 2 / 255};
    cmsCIEXYZ peer;
    const cmsCIEXYZ src = xyzOf(w), dst = xyzOf(kCmmD50), value = xyzOf(primary);
    cmsAdaptToIlluminant(&peer, &src, &dst, &value);
    EXPECT_NEAR(red[0], 255 * peer.X, 2e-3 * 255 * peer.X);
    EXPECT_NEAR(red[1], 255 * peer.Y, 2e-3 * 255 * peer.Y);
    EXPECT_NEAR(red[2], 255 * peer.Z, 2e-3 * 255 * peer.Z + 1e-3);
    // The mid grey follows the gamma curve.
    const auto grey = eval(&pipe, {128, 128, 128});
    const auto white = eval(&pipe, {255, 255, 255});
    // Equal channels scale every matrix term alike, so dividing by white cancels the matrix and
    // leaves the curve: (128 / 255)^2.2, about 0.22.
    EXPECT_NEAR(grey[1] / white[1], std::pow(128 / 255.0, 2.2), 1e-4);
    cmmHandle back{};
    cmmPipelineCreate(&ctx, &back, 0, 0, 0, nullptr);
    // Direction 0 builds XYZ to device, the inverse of the pipeline above.
    cmmVirtualModelBuild(&ctx, &back, &model, 0);
    ASSERT_FALSE(pending());
    ASSERT_EQ(static_cast<cmmPipeline*>(back.payload)->count, 2);
    for (const std::vector<float>& d : {std::vector<float>{200, 30, 90}, {10, 250, 128}, {128, 128, 128}}) {
      const auto round = eval(&back, eval(&pipe, d));
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(round[k], d[k], 0.05);
    }
    cmmHandleRelease(&ctx, &back);
  }
}

TEST_F(VirtualDevice, OtherSampleCountsAreRefused) {
  auto doc = document(kCmmD50);
  for (size_t n : {5u, 7u}) {
    // Five rows drop the black sample; for seven, all six are kept and one more is added below.
    std::vector<Sample> s(doc.begin(), doc.begin() + std::min<size_t>(n, 6));
    if (n == 7) s.push_back({{10, 10, 10}, {1, 1, 1}});
    makeSet(s);
    newPipe();
    cmmVirtualModelBuild(&ctx, &pipe, &model, 1);
    EXPECT_EQ(error(), CMM_ERR_ARGUMENT) << n;
    EXPECT_EQ(count(), 0);
    // Without this, the pending error would trip the assertions in the next makeSet.
    clear();
  }
  // A document whose primaries are all missing cannot be inverted.
  std::vector<Sample> flat = {{{-1, 1, 0}, {1, 1, 0}}, {{255, 255, 255}, {122.9355f, 127.5f, 105.17474f}},
                              {{0, 0, 0}, {1, 1, 1}}, {{1, 2, 3}, {1, 1, 1}}, {{4, 5, 6}, {1, 1, 1}},
                              {{7, 8, 9}, {1, 1, 1}}};
  makeSet(flat);
  newPipe();
  // Six rows pass the count check, and direction 0 needs the matrix inverse, so the failure is a
  // singular matrix and not a bad argument.
  cmmVirtualModelBuild(&ctx, &pipe, &model, 0);
  EXPECT_EQ(error(), CMM_ERR_SINGULAR);
  EXPECT_EQ(count(), 0);
  clear();
}

}  // namespace
