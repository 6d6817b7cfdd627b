// The capture model over a synthetic camera (a known matrix and tone curve) measured on a 5 x 5 x 5
// chart: colour differences at the patches and between them, the refused sets and the edge cases.
#include <cmath>
#include <random>
#include <vector>

#include "color/cmm_elements.h"
#include "color/wcs/cmm_capture.h"
#include "tests/color/color_kit.h"
#include "tests/color/device_model_kit.h"

namespace {

// Device RGB to encoded XYZ: gamma 2.2 and sRGB's D50 primaries, plus a little flare.
void camera(const float* d, float* xyz) {
  static const double M[3][3] = {{0.4360747, 0.3850649, 0.1430804},
                                 {0.2225045, 0.7168786, 0.0606169},
                                 {0.0139322, 0.0971045, 0.7141733}};
  double lin[3];
  for (int k = 0; k < 3; ++k) lin[k] = std::pow(std::fmax(0.0, d[k] / 255.0), 2.2);
  for (int r = 0; r < 3; ++r) xyz[r] = float(127.5 * (0.004 + M[r][0] * lin[0] + M[r][1] * lin[1] + M[r][2] * lin[2]));
}

double deltaE(const float* x, const float* y) {
  auto lab = [](const float* v) {
    const double w[3] = {0.9642, 1, 0.8249};
    double f[3];
    for (int k = 0; k < 3; ++k) {
      const double t = v[k] / 127.5 / w[k];
      f[k] = t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
    }
    return std::vector<double>{116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
  };
  const auto a = lab(x), b = lab(y);
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

class Capture : public ctest::Engine {
 protected:
  void TearDown() override {
    cmmHandleRelease(&ctx, &set);
    cmmHandleRelease(&ctx, &model);
    cmmHandleRelease(&ctx, &pipe);
    ctest::Engine::TearDown();
  }
  void makeSet(const std::vector<float>& d, const std::vector<float>& x) {
    cmmHandleRelease(&ctx, &set);
    const int32_t n = int32_t(d.size() / 3);
    cmmBuffer bi{3, n, CMM_TYPE_FLOAT32, 0, const_cast<float*>(d.data())};
    cmmBuffer bo{3, n, CMM_TYPE_FLOAT32, 0, const_cast<float*>(x.data())};
    cmmNearestElementCreate(&ctx, &set, 3, 3, n, 0, &bi, &bo);
    ASSERT_FALSE(pending());
    cmmHandleRelease(&ctx, &model);
    ctest::deviceModel(&ctx, &model, CMM_WCS_CAMERA, 0, &set);
    ASSERT_FALSE(pending());
    cmmHandleRelease(&ctx, &pipe);
    cmmPipelineCreate(&ctx, &pipe, 0, 0, 0, nullptr);
  }
  void chart(std::vector<float>* d, std::vector<float>* x) {
    for (int i = 0; i < 125; ++i) {
      const float v[3] = {float(i / 25) * 63.75f, float(i / 5 % 5) * 63.75f, float(i % 5) * 63.75f};
      float m[3];
      camera(v, m);
      d->insert(d->end(), v, v + 3);
      x->insert(x->end(), m, m + 3);
    }
  }
  int32_t count() { return static_cast<cmmPipeline*>(pipe.payload)->count; }
  cmmHandle set{};
  cmmHandle model{};
  cmmHandle pipe{};
};

TEST_F(Capture, SyntheticCameraFits) {
  std::vector<float> d, x;
  chart(&d, &x);
  makeSet(d, x);
  cmmCaptureModelCreate(&ctx, &pipe, &model, 1);
  ASSERT_FALSE(pending()) << std::hex << error();
  ASSERT_EQ(count(), 1);
  auto* c = static_cast<cmmCaptureModel*>(static_cast<cmmPipeline*>(pipe.payload)->elements[0].payload);
  EXPECT_EQ(c->whiteIndex, 124);
  EXPECT_EQ(c->blackIndex, 0);
  EXPECT_GE(c->grayIndex, 0);
  // The model's measurement set itself is untouched.
  EXPECT_EQ(static_cast<const float*>(cmmElementBuffer(&ctx, ctest::measurementsOf(&model), 1)->data)[3 * 124 + 1],
            x[3 * 124 + 1]);
  auto stats = [&](const std::vector<float>& points, double* mean, double* worst) {
    *mean = *worst = 0;
    const size_t n = points.size() / 3;
    for (size_t i = 0; i < n; ++i) {
      float out[3], truth[3];
      cmmElementEvaluate(&ctx, &pipe, nullptr, 3, &points[i * 3], 3, out);
      camera(&points[i * 3], truth);
      const double e = deltaE(out, truth);
      *mean += e / double(n);
      *worst = std::fmax(*worst, e);
    }
  };
  double mean, worst;
  stats(d, &mean, &worst);
  std::printf("synthetic camera, 5x5x5 chart: at the patches mean dE76 %.3f, max %.3f\n", mean, worst);
  // The end points are exact; in between the normalisation S(x, e) and the evaluation's S(y, 1.2 / e)
  // are not inverses of each other, which leaves a few units on a gamma-2.2 device.
  EXPECT_LT(mean, 7.0);
  EXPECT_LT(worst, 12.0);
  float whiteOut[3], whiteTruth[3];
  cmmElementEvaluate(&ctx, &pipe, nullptr, 3, &d[3 * 124], 3, whiteOut);
  camera(&d[3 * 124], whiteTruth);
  EXPECT_LT(deltaE(whiteOut, whiteTruth), 0.5);
  std::vector<float> held;
  std::mt19937 gen(8);
  std::uniform_real_distribution<float> u(0, 255);
  for (int i = 0; i < 3 * 200; ++i) held.push_back(u(gen));
  stats(held, &mean, &worst);
  std::printf("synthetic camera, held-out points: mean dE76 %.3f, max %.3f\n", mean, worst);
  EXPECT_LT(mean, 7.0);
  EXPECT_LT(worst, 12.0);
}

TEST_F(Capture, DegenerateSetsAndDirections) {
  std::vector<float> d, x;
  chart(&d, &x);
  makeSet(d, x);
  cmmCaptureModelCreate(&ctx, &pipe, &model, 0);  // no inverse capture model
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  EXPECT_EQ(count(), 0);
  clear();
  // Every sample alike: white equals black.
  makeSet(std::vector<float>(3 * 80, 100.f), std::vector<float>(3 * 80, 50.f));
  cmmCaptureModelCreate(&ctx, &pipe, &model, 1);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  EXPECT_EQ(count(), 0);
  clear();
  // An empty set.
  makeSet({}, {});
  cmmCaptureModelCreate(&ctx, &pipe, &model, 1);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  EXPECT_EQ(count(), 0);
  clear();
}

TEST_F(Capture, EdgeCases) {
  // S(x, 1) is the identity.
  for (double v : {0.0, 0.2, 0.5, 0.9, 1.0}) EXPECT_NEAR(cmmCaptureCurve(v, 1), v, 1e-12);
  // A chart of saturated patches only: no neutral, gray -1, exponents 1.2 / 2.
  std::vector<float> d, x;
  // A chart under a strong red cast: no patch is near neutral.
  for (int i = 0; i < 125; ++i) {
    const float v[3] = {float(i / 25) * 63.75f, float(i / 5 % 5) * 63.75f, float(i % 5) * 63.75f};
    float m[3];
    camera(v, m);
    m[0] = m[0] * 1.25f + 4;
    d.insert(d.end(), v, v + 3);
    x.insert(x.end(), m, m + 3);
  }
  makeSet(d, x);
  cmmHandle work{};
  cmmHandleClone(&ctx, &set, &work);
  cmmCaptureModel c{};
  cmmCaptureModelAnalyse(&ctx, &work, &c);
  EXPECT_FALSE(pending());
  EXPECT_EQ(c.grayIndex, -1);
  for (float e : c.exponents) EXPECT_FLOAT_EQ(e, 0.6f);
  cmmHandleRelease(&ctx, &work);
  // An input of twice the white (black 0): the tables see the white's balance, the luminance doubles.
  std::vector<float> cd, cx;
  chart(&cd, &cx);
  makeSet(cd, cx);
  cmmCaptureModelCreate(&ctx, &pipe, &model, 1);
  ASSERT_FALSE(pending());
  auto* m = static_cast<cmmCaptureModel*>(static_cast<cmmPipeline*>(pipe.payload)->elements[0].payload);
  const float w[3] = {m->whiteDevice[0], m->whiteDevice[1], m->whiteDevice[2]};
  const float twice[3] = {2 * w[0], 2 * w[1], 2 * w[2]};
  float a[3], b[3];
  cmmElementEvaluate(&ctx, &pipe, nullptr, 3, twice, 3, a);
  cmmElementEvaluate(&ctx, &pipe, nullptr, 3, w, 3, b);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], 2 * b[k], 1e-3 * b[k]);
  // A clone evaluates alike.
  cmmHandle copy{};
  cmmHandleClone(&ctx, &static_cast<cmmPipeline*>(pipe.payload)->elements[0], &copy);
  ASSERT_FALSE(pending());
  const float probe[3] = {100, 150, 40};
  cmmElementEvaluate(&ctx, &copy, nullptr, 3, probe, 3, a);
  cmmElementEvaluate(&ctx, &pipe, nullptr, 3, probe, 3, b);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(a[k], b[k]);
  cmmHandleRelease(&ctx, &copy);
}

}  // namespace
