// Worlds from sRGB to FOGRA39L's WCS printer models through the colour-management services: colours the
// printer can print come out as device values whose forward colour matches the source (CIE76 ΔE
// reported), and without the model flag the models are bypassed (a model-only profile has no ICC
// tables, so no world). The CMY model is built from the chart's K = 0 patches; the CMYK model from all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "color/cmm_elements.h"
#include "color/cmm_spaces.h"
#include "color/cmm_steps.h"
#include "color/cmm_stream.h"
#include "color/wcs/cmm_printer.h"
#include "color/wcs/cmm_wcs_profile.h"
#include "services/api/vyx_api.h"
#include "tests/support/peers.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kFogra = "/usr/share/color/icc/FOGRA39L.ti3";

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The converter's document for `device` ("cmy-printer", "cmyk-printer").
std::string document(const std::string& device) {
  tsupport::TempDir d("tovrel_wcsworld_");
  const std::string xml = d.file("model.xml");
  tsupport::run(tsupport::python() + " " + tsupport::quote(tsupport::sourceDir() + "/tools/ti3_to_wcs.py") +
                " --device " + device + " " + kFogra + " " + tsupport::quote(xml));
  return readAll(xml);
}

// CIE L*a*b* (D50) of XYZ on the engine's scale (Y = 100 is 127.5).
std::vector<double> lab(const float* xyz) {
  const double w[3] = {0.9642, 1.0, 0.8249};
  double f[3];
  for (int k = 0; k < 3; ++k) {
    const double t = double(xyz[k]) / 127.5 / w[k];
    f[k] = t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
  }
  return {116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
}

double deltaE(const float* a, const float* b) {
  const auto x = lab(a), y = lab(b);
  return std::sqrt((x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) + (x[2] - y[2]) * (x[2] - y[2]));
}

class WcsWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::ifstream(kFogra)) GTEST_SKIP() << "icc-profiles-free is not installed";
    cmm = VyxCmmInit();
    ASSERT_NE(cmm, nullptr);
    cmmContextCreate(&ctx);
    cmmHandleInit(&ctx, &model, 0);
    cmmHandleInit(&ctx, &forward, 0);
    cmmHandleInit(&ctx, &toSrgb, 0);
    cmmHandleInit(&ctx, &fromSrgb, 0);
  }
  void TearDown() override {
    if (!cmm) return;
    for (cmmHandle* h : {&model, &forward, &toSrgb, &fromSrgb}) cmmHandleRelease(&ctx, h);
    cmmHandleRelease(&ctx, &ctx);
    VyxCmmDeinit(cmm);
  }
  // The printer's forward model (absolute colorimetric: no media adaptation), as the inverse in the
  // world undoes it. False when the engine has no model for the device kind.
  bool prepare(const std::string& text) {
    std::vector<uint8_t> b(text.begin(), text.end());
    cmmHandle s;
    cmmStreamOpenMemory(&ctx, &s, uint32_t(b.size()), b.data(), 0, 0);
    EXPECT_EQ(cmmWcsProfileCreate(&ctx, &model, &s, nullptr), 1);
    cmmHandleRelease(&ctx, &s);
    cmmPipelineCreate(&ctx, &forward, 0, 0, 0, nullptr);
    cmmPrinterModelBuild(&ctx, &forward, &model, 1, CMM_INTENT_ABSOLUTE);
    if (cmmFailed(&ctx)) {
      const uint32_t code = cmmLastError(&ctx);
      cmmContextOf(&ctx)->lastError = cmmContextOf(&ctx)->errorPending = 0;
      EXPECT_EQ(code, CMM_ERR_NO_WCS) << std::hex << code;
      return false;
    }
    cmmPipelineAddSpaceConversion(&ctx, &toSrgb, 1, CMM_SPACE_XYZ, CMM_SPACE_SRGB);
    cmmPipelineAddSpaceConversion(&ctx, &fromSrgb, 1, CMM_SPACE_SRGB, CMM_SPACE_XYZ);
    return !cmmFailed(&ctx);
  }
  void evaluate(cmmHandle* e, const float* in, uint32_t n, float* out) {
    cmmElementEvaluate(&ctx, e, nullptr, n, in, 3, out);
  }

  // Device values on a grid, kept where their colour lies inside sRGB; each sRGB colour (rounded to
  // bytes) goes through the world, and the device values that come out are run forward again.
  void roundTrip(const std::string& text, uint32_t channels, int32_t intent) {
    if (!prepare(text)) GTEST_SKIP() << "no printer model for this device kind yet";
    std::vector<uint8_t> bytes(text.begin(), text.end());
    const VyxSource source{VYX_SOURCE_MEMORY, bytes.data(), uint32_t(bytes.size()), nullptr, nullptr};
    VyxCmmWorld* world = nullptr;
    ASSERT_EQ(VyxCmmWorldCreate(cmm, &source, intent, CMM_FLAG_WCS, 0, &world), 0);
    std::vector<double> errors;
    const float levels[] = {25, 60, 95, 130, 165, 200};
    for (float c : levels)
      for (float m : levels)
        for (float y : levels) {
          const float device[4] = {c, m, y, 0};
          float xyz[3], rgb[3];
          evaluate(&forward, device, channels, xyz);
          evaluate(&toSrgb, xyz, 3, rgb);
          if (!std::all_of(rgb, rgb + 3, [](float v) { return v > 3 && v < 252; })) continue;
          // The service takes and gives blue, green, red first.
          const uint8_t bgr[3] = {uint8_t(std::lround(rgb[2])), uint8_t(std::lround(rgb[1])), uint8_t(std::lround(rgb[0]))};
          uint8_t out[4] = {};
          ASSERT_EQ(VyxCmmWorldApplyColor(world, bgr, out), 0);
          const float quantised[3] = {float(bgr[2]), float(bgr[1]), float(bgr[0])};
          float sourceXyz[3], printed[3];
          evaluate(&fromSrgb, quantised, 3, sourceXyz);
          const float back[4] = {float(out[0]), float(out[1]), float(out[2]), float(out[3])};
          evaluate(&forward, back, channels, printed);
          errors.push_back(deltaE(sourceXyz, printed));
        }
    VyxCmmWorldDestroy(world);
    ASSERT_GT(errors.size(), 40u) << "in-gamut colours";
    std::sort(errors.begin(), errors.end());
    double mean = 0;
    for (double e : errors) mean += e / double(errors.size());
    const double p95 = errors[errors.size() * 95 / 100], worst = errors.back();
    std::printf("sRGB to FOGRA39L %s (intent %d): %zu in-gamut colours, forward(world(x)) against x: mean dE76 "
                "%.2f, 95%% %.2f, max %.2f\n",
                channels == 3 ? "CMY" : "CMYK", intent, errors.size(), mean, p95, worst);
    EXPECT_LT(mean, 2.0);
    EXPECT_LT(p95, 4.0);
  }

  VyxCmm* cmm = nullptr;
  cmmHandle ctx{}, model{}, forward{}, toSrgb{}, fromSrgb{};
};

TEST_F(WcsWorld, CmyInGamutColoursMatchTheirSource) { roundTrip(document("cmy-printer"), 3, VYX_CMMINTENT_RELATIVE); }

TEST_F(WcsWorld, CmykInGamutColoursMatchTheirSource) {
  roundTrip(document("cmyk-printer"), 4, VYX_CMMINTENT_RELATIVE);
}

// Without the model flag (the service's ignore flag is passed as it is and means the same) the world
// looks for the profile's ICC tables, which a bare model document does not have.
TEST_F(WcsWorld, WithoutTheFlagTheModelsAreBypassed) {
  const std::string text = document("cmy-printer");
  std::vector<uint8_t> bytes(text.begin(), text.end());
  const VyxSource source{VYX_SOURCE_MEMORY, bytes.data(), uint32_t(bytes.size()), nullptr, nullptr};
  for (const uint32_t flags : {0u, VYX_CMMFLAGS_IGNOREWCS}) {
    VyxCmmWorld* world = nullptr;
    EXPECT_EQ(VyxCmmWorldCreate(cmm, &source, VYX_CMMINTENT_RELATIVE, flags, 0, &world), VYX_ERR_CMMWORLD) << flags;
    EXPECT_EQ(world, nullptr);
  }
}

}  // namespace
