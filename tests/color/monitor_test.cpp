// The display model: a monitor measured through LittleCMS from colord-data's AdobeRGB1998.icc with
// flare added; its fitted primaries and tone curves against that profile's tags (LittleCMS and argyll's
// iccdump), the written colorant and tone-curve tags read back by LittleCMS (version 2 curves and
// version 4 parametric curves) against the model's own forward XYZ, the pipelines and the edge cases.
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "color/cmm_elements.h"
#include "color/wcs/cmm_formulas.h"
#include "color/wcs/cmm_monitor.h"
#include "tests/color/color_kit.h"
#include "tests/color/device_model_kit.h"
#include "tests/color/profile_kit.h"

namespace {

const char kAdobe[] = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
// Flare on the document's scale (Y = 100): a little room light on every patch.
const double kFlare[3] = {0.35, 0.37, 0.40};

std::string num(double v) {
  std::ostringstream s;
  s.precision(9);
  s << v;
  return s.str();
}

struct Patch {
  double rgb[3];  // 0..255
  double xyz[3];  // Y = 100
};

// The display's patches through LittleCMS: ramps of each channel and of gray, white and black.
std::vector<Patch> measure(bool white = true, bool black = true, bool blue = true) {
  cmsHPROFILE adobe = cmsOpenProfileFromFile(kAdobe, "r");
  cmsHPROFILE xyz = cmsCreateXYZProfile();
  cmsHTRANSFORM t = cmsCreateTransform(adobe, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  std::vector<Patch> out;
  auto add = [&](double r, double g, double b) {
    Patch p{{r, g, b}, {}};
    const double in[3] = {r / 255, g / 255, b / 255};
    double o[3];
    cmsDoTransform(t, in, o, 1);
    for (int k = 0; k < 3; ++k) p.xyz[k] = 100 * o[k] + kFlare[k];
    out.push_back(p);
  };
  if (white) add(255, 255, 255);
  if (black) add(0, 0, 0);
  for (int c = 0; c < 3; ++c)
    for (int i = 1; i <= 16; ++i) {
      if (c == 2 && !blue) break;
      double v[3] = {0, 0, 0};
      v[c] = 15.9375 * i;
      add(v[0], v[1], v[2]);
    }
  for (int i = 1; i < 16; ++i) add(15.9375 * i, 15.9375 * i, 15.9375 * i);
  cmsDeleteTransform(t);
  cmsCloseProfile(xyz);
  cmsCloseProfile(adobe);
  return out;
}

// An LCD document of the patches: white and black as primaries, the rest as ramps.
std::string document(const std::vector<Patch>& patches, const std::string& extra = "") {
  std::string ramps[4];
  std::string primaries;
  for (const Patch& p : patches) {
    const std::string xyz = "X=\"" + num(p.xyz[0]) + "\" Y=\"" + num(p.xyz[1]) + "\" Z=\"" + num(p.xyz[2]) + "\"";
    const bool full = p.rgb[0] == 255 && p.rgb[1] == 255 && p.rgb[2] == 255;
    const bool none = p.rgb[0] == 0 && p.rgb[1] == 0 && p.rgb[2] == 0;
    if (full || none) {
      primaries += std::string("<cdm:") + (full ? "WhitePrimary " : "BlackPrimary ") + xyz + "/>";
      continue;
    }
    const int ramp = p.rgb[0] == p.rgb[1] && p.rgb[1] == p.rgb[2] ? 0 : p.rgb[0] > 0 ? 1 : p.rgb[1] > 0 ? 2 : 3;
    ramps[ramp] += "<cdm:Sample><cdm:RGB R=\"" + num(p.rgb[0]) + "\" G=\"" + num(p.rgb[1]) + "\" B=\"" +
                   num(p.rgb[2]) + "\"/><cdm:CIEXYZ " + xyz + "/></cdm:Sample>";
  }
  const char* names[4] = {"cdm:GrayRamp", "cdm:RedRamp", "cdm:GreenRamp", "cdm:BlueRamp"};
  std::string body = primaries + extra;
  for (int i = 0; i < 4; ++i)
    if (!ramps[i].empty()) body += std::string("<") + names[i] + ">" + ramps[i] + "</" + names[i] + ">";
  return "<?xml version=\"1.0\"?><cdm:ColorDeviceModel xmlns:cdm=\"http://schemas.microsoft.com/windows/2005/02/"
         "color/ColorDeviceModel\"><cdm:Description><cdm:Text>monitor</cdm:Text></cdm:Description>"
         "<cdm:LCDDevice><cdm:MeasurementData>" +
         body + "</cdm:MeasurementData></cdm:LCDDevice></cdm:ColorDeviceModel>";
}

class Monitor : public ctest::Engine {
 protected:
  void TearDown() override {
    cmmHandleRelease(&ctx, &model);
    cmmHandleRelease(&ctx, &pipe);
    ctest::Engine::TearDown();
  }
  void read(const std::string& doc) {
    cmmHandleRelease(&ctx, &model);
    ASSERT_EQ(ctest::readModel(&ctx, &model, doc), 0u);
  }
  void newPipe() {
    cmmHandleRelease(&ctx, &pipe);
    cmmPipelineCreate(&ctx, &pipe, 0, 0, 0, nullptr);
  }
  std::vector<float> eval(cmmHandle* h, std::vector<float> in) {
    std::vector<float> out(3, -1);
    cmmElementEvaluate(&ctx, h, nullptr, 3, in.data(), 3, out.data());
    return out;
  }
  cmmPipeline* pipeline() { return static_cast<cmmPipeline*>(pipe.payload); }
  cmmHandle model{};
  cmmHandle pipe{};
};

double curve(const ToneCurveParams& t, double v) {
  const float in = float(v);
  float out;
  cmmMonitorCurveForward(nullptr, &in, &out, const_cast<ToneCurveParams*>(&t));
  return out;
}

// The colorant columns of LittleCMS's reading of a profile's 'rXYZ', 'gXYZ', 'bXYZ'.
std::vector<cmsCIEXYZ> lcmsColorants(cmsHPROFILE h) {
  std::vector<cmsCIEXYZ> out;
  for (cmsTagSignature s : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag})
    out.push_back(*static_cast<cmsCIEXYZ*>(cmsReadTag(h, s)));
  return out;
}

TEST_F(Monitor, AdobeRgbPrimariesAndCurves) {
  read(document(measure()));
  cmmMonitorModel fit;
  cmmMonitorModelFit(&ctx, &model, &fit);
  ASSERT_FALSE(pending()) << std::hex << error();
  const auto* m = static_cast<const float*>(cmmMatrixElementTable(&ctx, &fit.matrix)->data);
  cmsHPROFILE adobe = cmsOpenProfileFromFile(kAdobe, "r");
  ASSERT_NE(adobe, nullptr);
  const auto colorants = lcmsColorants(adobe);
  // argyll reads the colorants too (it refuses version 4 headers: a copy says 2.1; its 'para' curves it
  // does not read in version 2, so the curves are LittleCMS's alone).
  tsupport::TempDir dir("tovrel_monitor_");
  ptest::Bytes v2 = ptest::load(kAdobe);
  v2[8] = 2, v2[9] = 0x10;
  ptest::save(dir.file("adobe_v2.icc"), v2);
  int status = 0;
  const std::string dump =
      tsupport::run("iccdump -v 3 -t rXYZ -t gXYZ -t bXYZ " + tsupport::quote(dir.file("adobe_v2.icc")) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << dump;
  std::vector<std::vector<double>> argyll;
  for (const std::string& l : ctest::lines(dump)) {
    const size_t at = l.find("0:  ");
    if (at == std::string::npos) continue;
    std::istringstream in(l.substr(at + 4));
    double x, y, z;
    char comma;
    if (in >> x >> comma >> y >> comma >> z) argyll.push_back({x, y, z});
  }
  ASSERT_EQ(argyll.size(), 3u) << dump;
  // The matrix columns are the primaries' relative XYZ; the white's flare (about 0.4 %) is in them.
  for (int c = 0; c < 3; ++c) {
    const double peer[3] = {colorants[size_t(c)].X, colorants[size_t(c)].Y, colorants[size_t(c)].Z};
    const double sum = m[c] + m[3 + c] + m[6 + c], peerSum = peer[0] + peer[1] + peer[2];
    for (int r = 0; r < 3; ++r) {
      SCOPED_TRACE(testing::Message() << "column " << c << " row " << r);
      EXPECT_NEAR(m[r * 3 + c], peer[r], 6e-3);
      EXPECT_NEAR(argyll[size_t(c)][size_t(r)], peer[r], 1e-6);
      // Chromaticities: the flare fit takes the room light off the ramps.
      if (r < 2) {
        EXPECT_NEAR(m[r * 3 + c] / sum, peer[r] / peerSum, 1.5e-3);
      }
    }
  }
  // The tone curves, normalised between black and full drive, against the profile's.
  for (int c = 0; c < 3; ++c) {
    const cmsToneCurve* trc = static_cast<const cmsToneCurve*>(
        cmsReadTag(adobe, c == 0 ? cmsSigRedTRCTag : c == 1 ? cmsSigGreenTRCTag : cmsSigBlueTRCTag));
    ASSERT_NE(trc, nullptr);
    const ToneCurveParams& t = fit.curves[c];
    std::printf("AdobeRGB channel %d: gamma %.4f offset %.5f gain %.5f (profile gamma %.4f)\n", c, t.gamma, t.offset,
                t.gain, cmsEstimateGamma(trc, 0.01));
    const double lo = curve(t, 0), hi = curve(t, 255);
    double worst = 0;
    for (int i = 0; i <= 32; ++i) {
      const double v = 255.0 * i / 32;
      worst = std::fmax(worst, std::fabs((curve(t, v) - lo) / (hi - lo) - cmsEvalToneCurveFloat(trc, float(v / 255))));
    }
    // The flare in the neutral samples bends their curve a little off the profile's pure power.
    EXPECT_LT(worst, 8e-3) << "channel " << c;
    EXPECT_NEAR(t.gamma, cmsEstimateGamma(trc, 0.01), 0.05);
    EXPECT_EQ(t.linearGain, 1.0f);
    EXPECT_EQ(t.transition, 0.0f);
  }
  cmsCloseProfile(adobe);
  cmmMonitorModelRelease(&ctx, &fit);
}

// The profile the reader wraps a monitor document into carries the tags; LittleCMS reading them gives
// the model's forward XYZ (relative, encoded × 2/255), from 1025-entry curves (version 2) and from
// parametric curves of type 3 (version 4).
TEST_F(Monitor, WrittenTagsReproduceTheModel) {
  const std::string doc = document(measure());
  read(doc);
  newPipe();
  cmmMonitorModelBuild(&ctx, &pipe, &model, 1);
  ASSERT_FALSE(pending()) << std::hex << error();
  cmmHandle profile;
  ASSERT_EQ(ptest::read(&ctx, &profile, ptest::Bytes(doc.begin(), doc.end())), 0u);
  tsupport::TempDir dir("tovrel_monitor_tags_");
  for (const uint32_t version : {0x02000000u, 0x04200000u}) {
    SCOPED_TRACE(testing::Message() << std::hex << version);
    if (version >= 0x04000000u) {
      cmmIccHeader h;
      cmmProfileOf(&profile)->getHeader(&ctx, &profile, &h);
      h.version = version;
      cmmProfileOf(&profile)->setHeader(&ctx, &profile, &h);
      cmmMonitorTagsWrite(&ctx, &model, &profile);
      ASSERT_FALSE(pending()) << std::hex << error();
    }
    const std::string path = dir.file(version >= 0x04000000u ? "v4.icc" : "v2.icc");
    ptest::save(path, ptest::write(&ctx, &profile));
    cmsHPROFILE h = cmsOpenProfileFromFile(path.c_str(), "r");
    ASSERT_NE(h, nullptr);
    const cmsToneCurve* trc = static_cast<const cmsToneCurve*>(cmsReadTag(h, cmsSigRedTRCTag));
    ASSERT_NE(trc, nullptr);
    // LittleCMS numbers the ICC function type 3 as its type 4.
    EXPECT_EQ(cmsGetToneCurveParametricType(trc), version >= 0x04000000u ? 4 : 0);
    if (version < 0x04000000u) {
      EXPECT_EQ(cmsGetToneCurveEstimatedTableEntries(trc), 1025u);
    }
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHTRANSFORM t = cmsCreateTransform(h, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_NE(t, nullptr);
    double worst = 0;
    for (int i = 0; i < 125; ++i) {
      const std::vector<float> d = {float(i / 25) * 63.75f, float(i / 5 % 5) * 63.75f, float(i % 5) * 63.75f};
      const double in[3] = {d[0] / 255.0, d[1] / 255.0, d[2] / 255.0};
      double peer[3];
      cmsDoTransform(t, in, peer, 1);
      const auto ours = eval(&pipe, d);
      for (int k = 0; k < 3; ++k) worst = std::fmax(worst, std::fabs(ours[size_t(k)] * 2 / 255 - peer[k]));
    }
    std::printf("monitor tags through LittleCMS (version %x): largest XYZ difference %.5f\n", version >> 24, worst);
    EXPECT_LT(worst, 2e-3);
    // The white comes out near Y = 1 (the measured white has Y = 1.0037 with its flare).
    const double full[3] = {1, 1, 1};
    double white[3];
    cmsDoTransform(t, full, white, 1);
    EXPECT_NEAR(white[1], 1.0037, 5e-3);
    cmsDeleteTransform(t);
    cmsCloseProfile(xyz);
    cmsCloseProfile(h);
  }
  cmmHandleRelease(&ctx, &profile);
}

TEST_F(Monitor, PipelinesInBothDirections) {
  read(document(measure()));
  newPipe();
  cmmMonitorModelBuild(&ctx, &pipe, &model, 1);
  ASSERT_FALSE(pending()) << std::hex << error();
  ASSERT_EQ(pipeline()->count, 2);
  EXPECT_EQ(pipeline()->elements[0].tag, CMM_OBJ_PIPELINE);
  EXPECT_EQ(pipeline()->elements[1].tag, CMM_OBJ_MATRIX);
  auto* curves = static_cast<cmmPipeline*>(pipeline()->elements[0].payload);
  EXPECT_EQ(curves->parallel, 1);
  EXPECT_EQ(curves->count, 3);
  cmmHandle back{};
  cmmPipelineCreate(&ctx, &back, 0, 0, 0, nullptr);
  cmmMonitorModelBuild(&ctx, &back, &model, 0);
  ASSERT_FALSE(pending());
  auto* b = static_cast<cmmPipeline*>(back.payload);
  ASSERT_EQ(b->count, 2);
  EXPECT_EQ(b->elements[0].tag, CMM_OBJ_MATRIX);
  EXPECT_EQ(b->elements[1].tag, CMM_OBJ_PIPELINE);
  for (const std::vector<float>& d : {std::vector<float>{200, 30, 90}, {10, 250, 128}, {128, 128, 128}, {255, 255, 255}}) {
    const auto round = eval(&back, eval(&pipe, d));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(round[size_t(k)], d[size_t(k)], 0.05) << k;
  }
  // The measured patches come back through the forward model (the flare stays in the measurements).
  const auto patches = measure();
  double worst = 0;
  for (const Patch& p : patches) {
    const auto out = eval(&pipe, {float(p.rgb[0]), float(p.rgb[1]), float(p.rgb[2])});
    for (int k = 0; k < 3; ++k) worst = std::fmax(worst, std::fabs(out[size_t(k)] - p.xyz[k] * 1.275));
  }
  std::printf("monitor forward at the measured patches: largest encoded XYZ difference %.3f\n", worst);
  EXPECT_LT(worst, 0.6);
  cmmHandleRelease(&ctx, &back);
}

TEST_F(Monitor, EdgeCases) {
  cmmMonitorModel full, fit;
  read(document(measure()));
  cmmMonitorModelFit(&ctx, &model, &full);
  ASSERT_FALSE(pending());
  auto column = [&](cmmMonitorModel& f, int r, int c) {
    return static_cast<const float*>(cmmMatrixElementTable(&ctx, &f.matrix)->data)[r * 3 + c];
  };
  // Without a sample at full drive the primaries are scaled to the D50 default (encoded).
  read(document(measure(false)));
  cmmMonitorModelFit(&ctx, &model, &fit);
  ASSERT_FALSE(pending());
  for (int r = 0; r < 3; ++r)
    EXPECT_NEAR(column(fit, r, 0) + column(fit, r, 1) + column(fit, r, 2), kCmmD50[r], 1e-3 * kCmmD50[r]);
  cmmMonitorModelRelease(&ctx, &fit);
  // Without a black the flare fit starts at 0 and finds the same primaries.
  read(document(measure(true, false)));
  cmmMonitorModelFit(&ctx, &model, &fit);
  ASSERT_FALSE(pending());
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(column(fit, r, c), column(full, r, c), 1e-3);
  cmmMonitorModelRelease(&ctx, &fit);
  // A tone-curve row (the first device value -1) is no colour: it leaves the fit as it was.
  read(document(measure(), "<cdm:GammaOffsetGain Gamma=\"2.2\" Offset=\"-0.1\" Gain=\"1.1\"/>"));
  cmmMonitorModelFit(&ctx, &model, &fit);
  ASSERT_FALSE(pending());
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(column(fit, r, c), column(full, r, c));
  for (int c = 0; c < 3; ++c) EXPECT_EQ(fit.curves[c].gamma, full.curves[c].gamma);
  cmmMonitorModelRelease(&ctx, &fit);
  cmmMonitorModelRelease(&ctx, &full);
  // A channel without a ramp has no primary: refused, nothing appended; no measurement set at all alike.
  read(document(measure(true, true, false)));
  newPipe();
  cmmMonitorModelBuild(&ctx, &pipe, &model, 1);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  EXPECT_EQ(pipeline()->count, 0);
  clear();
  cmmMonitorModelBuild(&ctx, &pipe, &pipe, 1);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  clear();
  // Two identical primaries make the chromaticity matrix singular.
  std::vector<Patch> same = measure();
  for (Patch& p : same)
    if (p.rgb[0] == 0 && p.rgb[1] > 0 && p.rgb[2] == 0)
      for (const Patch& q : same)
        if (q.rgb[0] == p.rgb[1] && q.rgb[1] == 0 && q.rgb[2] == 0) std::memcpy(p.xyz, q.xyz, sizeof p.xyz);
  read(document(same));
  cmmMonitorModelBuild(&ctx, &pipe, &model, 1);
  EXPECT_EQ(error(), CMM_ERR_SINGULAR);
  EXPECT_EQ(pipeline()->count, 0);
  clear();
}

// A gray brighter than the white drives the curve past full scale: the 1025-entry curve stops at 65535
// instead of wrapping.
TEST_F(Monitor, CurveEntriesKeepToSixteenBits) {
  std::vector<Patch> patches = measure();
  for (Patch& p : patches)
    if (p.rgb[0] == p.rgb[1] && p.rgb[1] == p.rgb[2] && p.rgb[0] > 200 && p.rgb[0] < 255)
      for (double& v : p.xyz) v *= 4;
  const std::string doc = document(patches);
  read(doc);
  cmmMonitorModel fit;
  cmmMonitorModelFit(&ctx, &model, &fit);
  ASSERT_FALSE(pending());
  EXPECT_GT(curve(fit.curves[0], 255), 255);
  cmmMonitorModelRelease(&ctx, &fit);
  cmmHandle profile;
  ASSERT_EQ(ptest::read(&ctx, &profile, ptest::Bytes(doc.begin(), doc.end())), 0u);
  uint32_t size = 0;
  cmmProfileOf(&profile)->getTag(&ctx, &profile, cmmSig("rTRC"), &size, nullptr);
  ASSERT_EQ(size, 12u + 2 * 1025);
  ptest::Bytes t(size);
  cmmProfileOf(&profile)->getTag(&ctx, &profile, cmmSig("rTRC"), &size, t.data());
  uint32_t previous = 0;
  for (size_t i = 0; i < 1025; ++i) {
    const uint32_t e = uint32_t(t[12 + 2 * i]) << 8 | t[13 + 2 * i];
    EXPECT_GE(e, previous) << i;
    previous = e;
  }
  EXPECT_EQ(previous, 65535u);
  cmmHandleRelease(&ctx, &profile);
}

}  // namespace
