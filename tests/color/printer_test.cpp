// The three-channel printer model: the ink limiter, the wide-gamut clip, the grid curves on a chart's
// levels, the sample selection by black, the media white and black search, and the model built from
// FOGRA39L's K = 0 measurements (icc-profiles-free), forward and inverse.
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "color/cmm_elements.h"
#include "color/cmm_spaces.h"
#include "color/wcs/cmm_ciecam02.h"
#include "color/wcs/cmm_device_build.h"
#include "color/wcs/cmm_printer.h"
#include "tests/color/color_kit.h"
#include "tests/color/device_model_kit.h"

namespace {

struct Sample {
  float device[4];
  float xyz[3];  // encoded
};

// FOGRA39L's patches with K = 0, as CMY device values 0..255 and encoded XYZ.
std::vector<Sample> fograK0() {
  std::ifstream f("/usr/share/color/icc/FOGRA39L.ti3");
  std::string line;
  std::vector<Sample> out;
  bool data = false;
  while (std::getline(f, line)) {
    if (line.rfind("BEGIN_DATA", 0) == 0 && line.find("FORMAT") == std::string::npos) {
      data = true;
      continue;
    }
    if (line.rfind("END_DATA", 0) == 0) data = false;
    if (!data) continue;
    std::istringstream in(line);
    int id;
    float c, m, y, k, X, Y, Z;
    if (!(in >> id >> c >> m >> y >> k >> X >> Y >> Z) || k != 0) continue;
    out.push_back({{c * 2.55f, m * 2.55f, y * 2.55f, 0}, {X * 1.275f, Y * 1.275f, Z * 1.275f}});
  }
  return out;
}

class Printer : public ctest::Engine {
 protected:
  void TearDown() override {
    cmmHandleRelease(&ctx, &samples);
    cmmHandleRelease(&ctx, &model);
    ctest::Engine::TearDown();
  }
  void makeSamples(const std::vector<Sample>& s, int32_t channels = 3) {
    cmmHandleRelease(&ctx, &samples);
    std::vector<float> in, out;
    for (const Sample& x : s) {
      in.insert(in.end(), x.device, x.device + channels);
      out.insert(out.end(), x.xyz, x.xyz + 3);
    }
    cmmBuffer bi{channels, int32_t(s.size()), CMM_TYPE_FLOAT32, 0, in.data()};
    cmmBuffer bo{3, int32_t(s.size()), CMM_TYPE_FLOAT32, 0, out.data()};
    cmmNearestElementCreate(&ctx, &samples, uint32_t(channels), 3, int32_t(s.size()), 0, &bi, &bo);
    ASSERT_FALSE(pending());
  }
  const float* device(cmmHandle* h, int32_t s) {
    const cmmBuffer* b = cmmElementBuffer(&ctx, h, 0);
    return static_cast<const float*>(b->data) + ptrdiff_t(s) * b->channels;
  }
  const float* xyz(cmmHandle* h, int32_t s) {
    return static_cast<const float*>(cmmElementBuffer(&ctx, h, 1)->data) + ptrdiff_t(s) * 3;
  }
  std::vector<float> eval(cmmHandle* h, std::vector<float> in, uint32_t outs = 3, void* pass = nullptr) {
    std::vector<float> out(outs, -1);
    cmmElementEvaluate(&ctx, h, pass, uint32_t(in.size()), in.data(), outs, out.data());
    return out;
  }
  cmmHandle samples{};
  cmmHandle model{};
};

// CIELAB (D50) of encoded XYZ, for colour differences.
std::vector<double> lab(const float* xyz) {
  const double w[3] = {96.42, 100, 82.49};
  double f[3];
  for (int k = 0; k < 3; ++k) {
    const double t = xyz[k] / 1.275 / w[k];
    f[k] = t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
  }
  return {116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
}

double deltaE(const float* x, const float* y) {
  const auto a = lab(x), b = lab(y);
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

TEST(PrinterInkLimit, LimitsAndUndoes) {
  struct Case {
    float in[3];
    double limit;
    float out[3];
  } cases[] = {
      {{200, 100, 50}, 600, {200, 100, 50}},   // within the limit
      {{255, 255, 255}, 600, {200, 200, 200}},
      {{0, 0, 0}, 300, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    float out[3];
    cmmInkLimitApply(c.limit, c.in, out);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.out[k], 1e-3) << c.limit;
  }
  // Apply then undo gives back the colour, over limits on both sides of 1.5 x 255 (h = 0.5 is mended).
  std::mt19937 gen(4);
  std::uniform_real_distribution<float> u(0, 255);
  for (double limit : {300.0, 382.5, 500.0, 640.0, 700.0}) {
    for (int r = 0; r < 200; ++r) {
      const float in[3] = {u(gen), u(gen), u(gen)};
      float limited[3], back[3];
      cmmInkLimitApply(limit, in, limited);
      EXPECT_LE(limited[0] + limited[1] + limited[2], limit + 1e-2);
      cmmInkLimitUndo(limit, limited, back);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], in[k], 0.05) << limit;
    }
  }
}

TEST(PrinterWideGamutClip, KeepsColoursInsideAndClipsOthers) {
  // D50 white and a mid grey are inside the wide-gamut cube; a far too saturated colour is not.
  const float white[3] = {122.9355f, 127.5f, 105.17474f}, grey[3] = {30, 31, 26};
  for (const float* c : {white, grey}) {
    float out[3];
    cmmWideGamutClip(nullptr, c, out, nullptr);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c[k], 0.05);
  }
  const float wild[3] = {200, 10, 0};
  float out[3], again[3];
  cmmWideGamutClip(nullptr, wild, out, nullptr);
  cmmWideGamutClip(nullptr, out, again, nullptr);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(again[k], out[k], 0.05);  // the clipped colour is inside
  EXPECT_LT(out[0], 200);
}

TEST_F(Printer, GridCurvesFollowTheChartsLevels) {
  auto cube = [](std::vector<float> levels, bool ramps) {
    std::vector<Sample> s;
    for (float a : levels)
      for (float b : levels)
        for (float c : levels) s.push_back({{a, b, c, 0}, {40, 40, 40}});
    // Single-colorant ramps on bare paper at levels the cube does not use.
    if (ramps)
      for (float r : {7.f, 13.f, 101.f}) s.push_back({{r, 0, 0, 0}, {50, 50, 50}});
    return s;
  };
  struct Case {
    const char* name;
    std::vector<float> levels;
    int32_t n;
    std::vector<float> grid;
  } cases[] = {
      {"nine levels", {0, 25.5f, 51, 76.5f, 102, 140.25f, 178.5f, 216.75f, 255}, 9, {}},
      {"ten levels: midpoints of the first seven intervals",
       {0, 20, 40, 60, 80, 100, 120, 140, 200, 255},
       17,
       {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 200, 255}},
      {"three levels", {0, 128, 255}, 3, {0, 128, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeSamples(cube(c.levels, true));
    cmmHandle curves{};
    cmmGridCurvesBuild(&ctx, &samples, &curves, 1);
    ASSERT_FALSE(pending()) << std::hex << error();
    const cmmBuffer* t = cmmCurveSetTable(&ctx, &curves);
    ASSERT_EQ(t->count, c.n);
    const auto* v = static_cast<const float*>(t->data);
    const std::vector<float>& expect = c.grid.empty() ? c.levels : c.grid;
    for (int32_t r = 0; r < c.n; ++r)
      for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(v[r * 3 + j], expect[size_t(r)]) << r;
    // The curve maps each level to its node position.
    for (int32_t r = 0; r < c.n; ++r) {
      const auto out = eval(&curves, {expect[size_t(r)], expect[size_t(r)], expect[size_t(r)]});
      EXPECT_NEAR(out[1], 255.0 * r / (c.n - 1), 1e-3);
    }
    cmmHandleRelease(&ctx, &curves);
  }
  // An additive device counts levels away from 255; more than 62 inner levels fail.
  std::vector<float> many;
  for (int i = 0; i <= 64; ++i) many.push_back(float(i) * 255 / 64);
  std::vector<Sample> s;
  for (float a : many) s.push_back({{a, 100, 100, 0}, {40, 40, 40}});
  makeSamples(s);
  cmmHandle curves{};
  cmmGridCurvesBuild(&ctx, &samples, &curves, 0);
  EXPECT_EQ(error(), CMM_ERR_FAILED);
  cmmHandleRelease(&ctx, &curves);
}

TEST_F(Printer, SamplesAtOneBlackLevel) {
  std::vector<Sample> s = {{{1, 2, 3, 10}, {1, 1, 1}},      {{4, 5, 6, 10.1f}, {2, 2, 2}},
                           {{7, 8, 9, 10.2f}, {3, 3, 3}},   {{10, 11, 12, 9.9f}, {4, 4, 4}},
                           {{13, 14, 15, 50}, {5, 5, 5}}};
  makeSamples(s, 4);
  cmmHandle at{};
  cmmSamplesAtBlack(&ctx, &samples, 10, &at);
  ASSERT_FALSE(pending());
  ASSERT_EQ(cmmElementBuffer(&ctx, &at, 0)->channels, 3);
  ASSERT_EQ(cmmElementBuffer(&ctx, &at, 0)->count, 3);  // 10, 10.1 and 9.9
  const float expectFirst[3] = {1, 4, 10};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(device(&at, i)[0], expectFirst[i]);
    EXPECT_EQ(device(&at, i)[2], expectFirst[i] + 2);
  }
  EXPECT_EQ(xyz(&at, 2)[1], 4);
  cmmHandleRelease(&ctx, &at);
}

TEST_F(Printer, MediaWhiteAndBlack) {
  const auto fogra = fograK0();
  ASSERT_GT(fogra.size(), 700u);
  makeSamples(fogra);
  cmmHandle work{};
  float white[3], black[3];
  cmmSampleWhiteBlack(&ctx, &samples, &work, white, black);
  ASSERT_FALSE(pending());
  // The paper is the white: FOGRA39's 0 0 0 patch (X 84.48 Y 87.62 Z 74.57).
  EXPECT_NEAR(white[1], 87.62f * 1.275f, 0.01);
  EXPECT_NEAR(white[0], 84.48f * 1.275f, 0.01);
  EXPECT_LT(black[1], 5 * 1.275f);
  // Every sample is remapped so that white and black take D50 chromaticity; the white sample is the
  // first patch.
  EXPECT_NEAR(xyz(&work, 0)[0], 0.9642f * white[1], 0.01);
  EXPECT_NEAR(xyz(&work, 0)[2], 0.8249f * white[1], 0.01);
  EXPECT_NEAR(xyz(&work, 0)[1], white[1], 1e-4);
  // The document's own samples stay as they were.
  EXPECT_EQ(xyz(&samples, 0)[0], fogra[0].xyz[0]);
  cmmHandleRelease(&ctx, &work);

  // A white and black of one X leave the samples unchanged (no division by zero).
  std::vector<Sample> flat = {{{0, 0, 0, 0}, {50, 100, 40}}, {{255, 255, 255, 0}, {50, 2, 40}},
                              {{128, 128, 128, 0}, {50, 40, 40}}};
  makeSamples(flat);
  cmmSampleWhiteBlack(&ctx, &samples, &work, white, black);
  ASSERT_FALSE(pending());
  for (int s = 0; s < 3; ++s)
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(xyz(&work, s)[k]));
  EXPECT_EQ(xyz(&work, 2)[0], 50);
  cmmHandleRelease(&ctx, &work);
}

TEST_F(Printer, MediaElementsFollowIntent) {
  const float media[6] = {110, 115, 95, 4, 4.2f, 3.5f};
  struct Case {
    int32_t intent;
    int32_t elements;
  } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 0}};
  for (const Case& c : cases) {
    cmmHandle pipe{};
    cmmPipelineCreate(&ctx, &pipe, 0, 0, 0, nullptr);
    cmmMediaAdaptationAdd(&ctx, &pipe, c.intent, media);
    ASSERT_FALSE(pending());
    EXPECT_EQ(static_cast<cmmPipeline*>(pipe.payload)->count, c.elements) << c.intent;
    if (c.elements) {
      const auto w = eval(&pipe, {media[0], media[1], media[2]});
      if (c.intent == 0) {  // perceptual: the media white exactly to D50 chromaticity at its own Y
        EXPECT_NEAR(w[0], 0.9642f * media[1], 1e-4);
        EXPECT_NEAR(w[1], media[1], 1e-4);
        EXPECT_NEAR(w[2], 0.8249f * media[1], 1e-4);
        const auto k = eval(&pipe, {media[3], media[4], media[5]});
        EXPECT_NEAR(k[0], 0.9642f * media[4], 1e-4);
        EXPECT_NEAR(k[2], 0.8249f * media[4], 1e-4);
      } else {  // the media white becomes D50
        EXPECT_NEAR(w[0], 122.9355f, 1e-3);
        EXPECT_NEAR(w[1], 127.5f, 1e-3);
        EXPECT_NEAR(w[2], 105.17474f, 1e-3);
      }
    }
    cmmHandleRelease(&ctx, &pipe);
  }
}

}  // namespace

namespace {

struct Fit {
  double mean = 0, max = 0;
};

// The CMY printer model document the converter writes from FOGRA39L's K = 0 patches.
uint32_t fograDocument(cmmHandle* ctx, cmmHandle* model) {
  tsupport::TempDir d("tovrel_printer_doc_");
  int status = 0;
  tsupport::run(tsupport::python() + " " + tsupport::quote(tsupport::sourceDir() + "/tools/ti3_to_wcs.py") +
                    " --device cmy-printer /usr/share/color/icc/FOGRA39L.ti3 " + tsupport::quote(d.file("cmy.xml")),
                &status);
  EXPECT_EQ(status, 0);
  return ctest::readModel(ctx, model, ctest::readAll(d.file("cmy.xml")));
}

// The K = 0 chart of FOGRA39L builds the model on its nine measured levels; forward reproduces the
// (media-normalised) measurements.
TEST_F(Printer, FograModelForward) {
  const auto fogra = fograK0();
  // The measurements as the model document holds them.
  cmmHandle doc{};
  ASSERT_EQ(fograDocument(&ctx, &doc), 0u);
  cmmHandleClone(&ctx, &cmmWcsProfileOf(&doc)->device.measurements, &samples);
  cmmHandleRelease(&ctx, &doc);
  ASSERT_FALSE(pending());
  cmmRgbPrinterModelCreate(&ctx, &samples, &model, 1, 0, 765, 1, 0);
  ASSERT_FALSE(pending()) << std::hex << error();
  auto* m = static_cast<cmmRgbModel*>(model.payload);
  // Besides the nine levels of its CMY cube (0 10 20 30 40 55 70 85 100 %) the chart mixes 3 % and 7 %
  // on all three channels (near-neutral patches): eleven levels, so 17 nodes.
  EXPECT_EQ(cmmCurveSetTable(&ctx, &m->curves)->count, 17);
  EXPECT_EQ(m->boundary.alloc, nullptr);
  cmmHandle work{};
  float white[3], black[3];
  cmmSampleWhiteBlack(&ctx, &samples, &work, white, black);
  const float* wb = cmmPrinterModelWhiteBlack(&ctx, &model);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(wb[k], white[k]);
    EXPECT_EQ(wb[3 + k], black[k]);
  }
  Fit fit;
  for (size_t s = 0; s < fogra.size(); ++s) {
    const auto out = eval(&model, {fogra[s].device[0], fogra[s].device[1], fogra[s].device[2]});
    const double e = deltaE(out.data(), xyz(&work, int32_t(s)));
    fit.mean += e / double(fogra.size());
    fit.max = std::fmax(fit.max, e);
  }
  std::printf("FOGRA39L K=0 forward at the samples: mean dE76 %.3f, max %.3f\n", fit.mean, fit.max);
  EXPECT_LT(fit.mean, 1.0);
  EXPECT_LT(fit.max, 6.0);
  cmmHandleRelease(&ctx, &work);
}

TEST_F(Printer, FograModelInverseAndPipelines) {
  const auto fogra = fograK0();
  cmmHandle doc{};
  ASSERT_EQ(fograDocument(&ctx, &doc), 0u);
  cmmWcsProfile* record = cmmWcsProfileOf(&doc);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->device.deviceKind, CMM_DEVICE_PRINTER_RGB);
  EXPECT_EQ(record->device.subtractive, 1u);
  EXPECT_EQ(record->device.totalInk, 765);
  // The document holds the chart's patches as the printer tests read them from the ti3.
  ASSERT_EQ(cmmElementBuffer(&ctx, &record->device.measurements, 0)->count, int32_t(fogra.size()));
  for (size_t s = 0; s < fogra.size(); ++s)
    for (int k = 0; k < 3; ++k) {
      ASSERT_NEAR(device(&record->device.measurements, int32_t(s))[k], fogra[s].device[k], 1e-3);
      ASSERT_NEAR(xyz(&record->device.measurements, int32_t(s))[k], fogra[s].xyz[k], 1e-3);
    }
  // Forward and inverse pipelines by intent, with linearisation curves in the record (the private data's).
  const float ramp[2 * 3] = {0, 0, 0, 255, 255, 255};
  cmmBuffer rb{3, 2, CMM_TYPE_FLOAT32, 0, const_cast<float*>(ramp)};
  cmmCurveSetCreate(&ctx, &record->device.linearisation, 3, 2, CMM_CURVE_LINEAR, &rb);
  ASSERT_FALSE(pending());
  struct Case {
    int32_t direction, intent, count;
  } cases[] = {{1, 0, 3}, {1, 1, 3}, {1, 3, 2}, {0, 1, 2}};
  cmmHandle forward{}, inverse{};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "direction " << c.direction << " intent " << c.intent);
    cmmHandle pipe{};
    cmmPipelineCreate(&ctx, &pipe, 0, 0, 0, nullptr);
    cmmPrinterModelBuild(&ctx, &pipe, &doc, c.direction, c.intent);
    ASSERT_FALSE(pending()) << std::hex << error();
    auto* p = static_cast<cmmPipeline*>(pipe.payload);
    ASSERT_EQ(p->count, c.count);
    // Forward: inverted linearisation, model, media element; inverse: model, then the curves as they are.
    const int32_t at = c.direction == 1 ? 1 : 0;
    EXPECT_EQ(p->elements[at].tag, CMM_OBJ_TRANSFORM);
    EXPECT_EQ(p->elements[c.direction == 1 ? 0 : 1].tag, CMM_OBJ_CURVES);
    const auto* curves = static_cast<const cmmCurves*>(p->elements[c.direction == 1 ? 0 : 1].payload);
    EXPECT_EQ(curves->kind, c.direction == 1 ? CMM_CURVE_INVERSE_LINEAR : CMM_CURVE_LINEAR);
    if (c.count == 3) {
      EXPECT_EQ(p->elements[2].tag, CMM_OBJ_FUNCTION);
    }
    if (c.direction == 1 && c.intent == 3)
      forward = pipe;
    else if (c.direction == 0)
      inverse = pipe;
    else
      cmmHandleRelease(&ctx, &pipe);
  }
  EXPECT_EQ(cmmLastError(&ctx), 0u);
  // forward(inverse(Jab)) = Jab inside the gamut: colours of the chart's own patches, through the
  // forward model and CIECAM02.
  cmmHandle toJab{};
  cmmPipelineAddSpaceConversion(&ctx, &toJab, 1, CMM_SPACE_XYZ, CMM_SPACE_JAB);
  ASSERT_FALSE(pending());
  std::mt19937 gen(9);
  std::uniform_real_distribution<float> u(30, 225);
  double worst = 0, mean = 0;
  const int trials = 120;
  for (int r = 0; r < trials; ++r) {
    const float d[3] = {u(gen), u(gen), u(gen)};
    const auto jab = eval(&toJab, eval(&forward, {d[0], d[1], d[2]}));
    const auto back = eval(&toJab, eval(&forward, eval(&inverse, jab)));
    const double e = std::sqrt((back[0] - jab[0]) * (back[0] - jab[0]) + (back[1] - jab[1]) * (back[1] - jab[1]) +
                               (back[2] - jab[2]) * (back[2] - jab[2]));
    worst = std::fmax(worst, e);
    mean += e / trials;
  }
  std::printf("FOGRA39L K=0 forward(inverse(Jab)) inside the gamut: mean %.3f, max %.3f (encoded Jab)\n", mean, worst);
  EXPECT_LT(mean, 1.5);
  EXPECT_LT(worst, 6.0);
  // An out-of-gamut colour lands on the device cube's surface.
  const auto out = eval(&inverse, {120, 128 + 90, 128 + 10});
  const float edge = std::fmin(std::fmin(std::fmin(out[0], 255 - out[0]), std::fmin(out[1], 255 - out[1])),
                               std::fmin(out[2], 255 - out[2]));
  EXPECT_LT(edge, 6.0);
  cmmHandleRelease(&ctx, &toJab);
  cmmHandleRelease(&ctx, &forward);
  cmmHandleRelease(&ctx, &inverse);
  // The document's own samples are untouched by the builds.
  for (size_t s = 0; s < fogra.size(); ++s)
    ASSERT_NEAR(xyz(&record->device.measurements, int32_t(s))[1], fogra[s].xyz[1], 1e-3);
  cmmHandleRelease(&ctx, &doc);
  // A CMYK printer of three-channel samples is refused; what is no device model is refused.
  makeSamples(fogra);
  cmmHandle cmyk{};
  ctest::deviceModel(&ctx, &cmyk, CMM_DEVICE_PRINTER_CMYK, 1, &samples, 1020);
  cmmHandle pipe{};
  cmmPipelineCreate(&ctx, &pipe, 0, 0, 0, nullptr);
  cmmPrinterModelBuild(&ctx, &pipe, &cmyk, 1, 0);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  clear();
  cmmPrinterModelBuild(&ctx, &pipe, &samples, 1, 0);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  EXPECT_EQ(static_cast<cmmPipeline*>(pipe.payload)->count, 0);
  cmmHandleRelease(&ctx, &cmyk);
  cmmHandleRelease(&ctx, &pipe);
  clear();
}

TEST_F(Printer, InkLimitedInverseAndClone) {
  const auto fogra = fograK0();
  makeSamples(fogra);
  cmmRgbPrinterModelCreate(&ctx, &samples, &model, 1, 0, 600, 1, 8);
  ASSERT_FALSE(pending()) << std::hex << error();
  cmmRgbPrinterModelSetInverse(&ctx, &model, 1);
  auto* m = static_cast<cmmRgbModel*>(model.payload);
  EXPECT_EQ(m->element.evaluate, cmmRgbModelEvalInverse);
  // A dark colour asks for more ink than allowed: the inverse limits it.
  const auto dark = eval(&model, {20, 128, 128});
  EXPECT_LE(dark[0] + dark[1] + dark[2], 600.5);
  cmmHandle copy{};
  cmmHandleClone(&ctx, &model, &copy);
  ASSERT_FALSE(pending());
  auto* c = static_cast<cmmRgbModel*>(copy.payload);
  EXPECT_NE(c->table.payload, m->table.payload);
  EXPECT_NE(c->boundary.payload, m->boundary.payload);
  EXPECT_EQ(eval(&copy, {150, 140, 100}), eval(&model, {150, 140, 100}));
  cmmHandleRelease(&ctx, &copy);
  // Without the limit the inverse is the gamut boundary itself, six outputs included.
  cmmHandleRelease(&ctx, &model);
  cmmRgbPrinterModelCreate(&ctx, &samples, &model, 1, 0, 765, 1, 8);
  cmmRgbPrinterModelSetInverse(&ctx, &model, 1);
  m = static_cast<cmmRgbModel*>(model.payload);
  EXPECT_EQ(m->element.evaluate, cmmRgbModelEvalInverseDirect);
  const auto six = eval(&model, {150, 100, 170}, 6);
  EXPECT_FLOAT_EQ(six[3], 150);
  // A forward-only model has no inverse.
  cmmHandleRelease(&ctx, &model);
  cmmRgbPrinterModelCreate(&ctx, &samples, &model, 1, 0, 765, 1, 0);
  cmmRgbPrinterModelSetInverse(&ctx, &model, 1);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  clear();
}

}  // namespace

namespace {

bool onCube(const Sample& s) {
  for (int k = 0; k < 3; ++k) {
    bool level = false;
    for (float p : {0.f, 10.f, 20.f, 30.f, 40.f, 55.f, 70.f, 85.f, 100.f}) level |= std::fabs(s.device[k] - p * 2.55f) < 0.01f;
    if (!level) return false;
  }
  return true;
}

// The chart's 9 x 9 x 9 cube alone builds on nine nodes.
TEST_F(Printer, FograCubeGivesNineNodes) {
  std::vector<Sample> cube;
  for (const Sample& s : fograK0())
    if (onCube(s)) cube.push_back(s);
  EXPECT_GE(cube.size(), 729u);  // some patches are repeated
  makeSamples(cube);
  cmmRgbPrinterModelCreate(&ctx, &samples, &model, 1, 0, 765, 1, 0);
  ASSERT_FALSE(pending()) << std::hex << error();
  EXPECT_EQ(cmmCurveSetTable(&ctx, &static_cast<cmmRgbModel*>(model.payload)->curves)->count, 9);
}

// Held-out patches (every eighth, the two media extremes kept for training) against Argyll's colprof
// and xicclu fitted on the same training patches (media-normalised XYZ, as the model sees them).
TEST_F(Printer, FograHeldOutAgainstArgyll) {
  const auto fogra = fograK0();
  makeSamples(fogra);
  cmmHandle work{};
  float white[3], black[3];
  cmmSampleWhiteBlack(&ctx, &samples, &work, white, black);
  ASSERT_FALSE(pending());
  std::vector<Sample> train, test;
  for (size_t s = 0; s < fogra.size(); ++s) {
    Sample x = fogra[s];
    std::memcpy(x.xyz, xyz(&work, int32_t(s)), sizeof x.xyz);
    const bool extreme = (x.device[0] == 0 && x.device[1] == 0 && x.device[2] == 0) ||
                         (x.device[0] > 254.9f && x.device[1] > 254.9f && x.device[2] > 254.9f);
    (s % 8 == 3 && !extreme ? test : train).push_back(x);
  }
  cmmHandleRelease(&ctx, &work);
  makeSamples(train);
  cmmRgbPrinterModelCreate(&ctx, &samples, &model, 1, 0, 765, 1, 0);
  ASSERT_FALSE(pending()) << std::hex << error();
  tsupport::TempDir d("tovrel_printer_argyll_");
  {
    std::ofstream f(d.file("train.ti3"));
    f << "CTI3\n\nDESCRIPTOR \"train\"\nORIGINATOR \"printer_test\"\nCREATED \"Sun Dec 27 2026\"\n"
      << "DEVICE_CLASS \"OUTPUT\"\nCOLOR_REP \"CMY_XYZ\"\n\nNUMBER_OF_FIELDS 7\nBEGIN_DATA_FORMAT\n"
      << "SAMPLE_ID CMY_C CMY_M CMY_Y XYZ_X XYZ_Y XYZ_Z\nEND_DATA_FORMAT\n\nNUMBER_OF_SETS " << train.size()
      << "\nBEGIN_DATA\n";
    for (size_t s = 0; s < train.size(); ++s) {
      f << s + 1;
      for (int k = 0; k < 3; ++k) f << " " << train[s].device[k] / 2.55f;
      for (int k = 0; k < 3; ++k) f << " " << train[s].xyz[k] / 1.275f;
      f << "\n";
    }
    f << "END_DATA\n";
    std::ofstream q(d.file("test.txt"));
    // xicclu reads device values and writes XYZ on a 0..1 scale.
    for (const Sample& x : test) q << x.device[0] / 255 << " " << x.device[1] / 255 << " " << x.device[2] / 255 << "\n";
  }
  int status = 0;
  const std::string base = tsupport::quote(d.file("train"));
  tsupport::run("colprof -v0 -qm -bn -D train " + base + " 2>&1", &status);
  ASSERT_EQ(status, 0);
  const std::string answer = tsupport::run("xicclu -v0 -ff -ia -px " + tsupport::quote(d.file("train.icc")) +
                                               " < " + tsupport::quote(d.file("test.txt")),
                                           &status);
  ASSERT_EQ(status, 0);
  std::istringstream lines(answer);
  Fit ours, argyll;
  size_t read = 0;
  for (const Sample& x : test) {
    float peer[3];
    if (!(lines >> peer[0] >> peer[1] >> peer[2])) break;
    for (float& v : peer) v *= 127.5f;
    const auto out = eval(&model, {x.device[0], x.device[1], x.device[2]});
    const double e = deltaE(out.data(), x.xyz), p = deltaE(peer, x.xyz);
    ours.mean += e / double(test.size());
    argyll.mean += p / double(test.size());
    ours.max = std::fmax(ours.max, e);
    argyll.max = std::fmax(argyll.max, p);
    ++read;
  }
  ASSERT_EQ(read, test.size());
  std::printf("FOGRA39L K=0 held out (%zu patches): model mean dE76 %.3f max %.3f; colprof/xicclu mean %.3f max %.3f;"
              " ratio %.2f\n", test.size(), ours.mean, ours.max, argyll.mean, argyll.max, ours.mean / argyll.mean);
  // The table's nodes sit on the chart's levels: a held-out patch on a node leaves that node to the
  // coarser level's interpolation, where colprof's regularised fit still sees its neighbours. A guard
  // against regressions, not a match.
  EXPECT_LT(ours.mean, 4.0);
  EXPECT_LT(argyll.mean, 1.0);
}

}  // namespace
