// The N-colour printer model on synthetic charts: triple counts and order, the three-channel model for
// three colorants, ramp curves and the corner table, forward(inverse(x)) inside a triple's gamut for 5 and
// 6 colorants, the refused inverse of 1, 2 and 9 colorants, clones on threads, and a document through the
// printer model builder both ways.
#include <cmath>
#include <cstring>
#include <random>

#include "color/cmm_elements.h"
#include "color/cmm_fit.h"
#include "color/wcs/cmm_ciecam02.h"
#include "color/wcs/cmm_printer.h"
#include "color/wcs/cmm_printer_ncolor.h"
#include "color/wcs/cmm_wcs_profile.h"
#include "tests/color/color_kit.h"
#include "tests/color/device_model_kit.h"

namespace {

// A made-up printer of up to 9 colorants: each a filter on X, Y and Z.
const double kFilters[9][3] = {{0.22, 0.45, 0.9}, {0.7, 0.3, 0.55}, {0.95, 0.88, 0.15}, {0.3, 0.6, 0.25},
                               {0.5, 0.55, 0.85}, {0.85, 0.5, 0.3},  {0.6, 0.75, 0.9},  {0.4, 0.4, 0.45},
                               {0.9, 0.8, 0.7}};

void synthetic(int32_t n, const float* device, float* xyz) {
  static const double paper[3] = {108, 112, 93};
  for (int k = 0; k < 3; ++k) {
    double v = paper[k];
    for (int32_t c = 0; c < n; ++c) v *= std::pow(kFilters[c][k], device[c] / 255.0);
    xyz[k] = float(v);
  }
}

// Every corner (each colorant fully on or off) and a ramp of each colorant alone; paper twice.
std::vector<std::vector<float>> chart(int32_t n) {
  std::vector<std::vector<float>> out(2, std::vector<float>(size_t(n), 0));
  for (uint32_t bits = 1; bits < (1u << n); ++bits) {
    std::vector<float> d(size_t(n), 0);
    for (int32_t j = 0; j < n; ++j) d[size_t(j)] = (bits >> (n - 1 - j)) & 1 ? 255 : 0;
    out.push_back(d);
  }
  for (int32_t c = 0; c < n; ++c)
    for (float v : {32.f, 64.f, 96.f, 128.f, 160.f, 192.f, 224.f}) {
      std::vector<float> d(size_t(n), 0);
      d[size_t(c)] = v;
      out.push_back(d);
    }
  return out;
}

class Nclr : public ctest::Engine {
 protected:
  void TearDown() override {
    for (cmmHandle* h : {&samples, &profile, &model}) cmmHandleRelease(&ctx, h);
    ctest::Engine::TearDown();
  }
  void makeProfile(int32_t n, const std::vector<std::vector<float>>& devices,
                   void (*measure)(int32_t, const float*, float*) = synthetic) {
    for (cmmHandle* h : {&samples, &profile, &model}) cmmHandleRelease(&ctx, h);
    std::vector<float> in, out;
    for (const auto& d : devices) {
      float xyz[3];
      measure(n, d.data(), xyz);
      in.insert(in.end(), d.begin(), d.end());
      out.insert(out.end(), xyz, xyz + 3);
    }
    cmmBuffer bi{n, int32_t(devices.size()), CMM_TYPE_FLOAT32, 0, in.data()};
    cmmBuffer bo{3, int32_t(devices.size()), CMM_TYPE_FLOAT32, 0, out.data()};
    cmmNearestElementCreate(&ctx, &samples, uint32_t(n), 3, int32_t(devices.size()), 0, &bi, &bo);
    ASSERT_FALSE(pending());
    ctest::deviceModel(&ctx, &profile, CMM_DEVICE_PRINTER_N, 1, &samples);
    ASSERT_FALSE(pending());
  }
  void build(int32_t n, bool inverse) {
    makeProfile(n, chart(n));
    cmmNclrPrinterModelCreate(&ctx, &profile, &model, 0);
    ASSERT_FALSE(pending()) << std::hex << error();
    if (inverse) {
      cmmNclrPrinterModelSetInverse(&ctx, &model, 0);
      ASSERT_FALSE(pending()) << std::hex << error();
    }
  }
  std::vector<float> eval(cmmHandle* h, std::vector<float> in, uint32_t outs) {
    std::vector<float> out(outs, -1);
    cmmElementEvaluate(&ctx, h, nullptr, uint32_t(in.size()), in.data(), outs, out.data());
    return out;
  }
  cmmNclrModel* record() { return cmmNclrModelOf(&model); }
  cmmHandle samples{}, profile{}, model{};
};

TEST(NclrTriples, CountByColorants) {
  const uint32_t expect[] = {0, 0, 0, 1, 1, 4, 10, 20, 35};
  for (int32_t n = 0; n <= 8; ++n) EXPECT_EQ(cmmNclrTripleCount(n), expect[n]) << n;
}

// The last colorant never belongs to a triple; triples run in lexicographic order.
TEST_F(Nclr, TriplesLeaveOutTheLastColorant) {
  struct Case {
    int32_t n;
    std::vector<uint32_t> triples;
    cmmEvaluateFn evaluate;
  } cases[] = {
      {4, {0, 1, 2}, cmmNclrModelEvalInverseSingle},
      {5, {0, 1, 2, 0, 1, 3, 0, 2, 3, 1, 2, 3}, cmmNclrModelEvalInverse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    build(c.n, true);
    cmmNclrModel* m = record();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->triples * 3, c.triples.size());
    EXPECT_EQ(std::vector<uint32_t>(m->tripleList, m->tripleList + c.triples.size()), c.triples);
    EXPECT_EQ(m->element.evaluate, c.evaluate);
    EXPECT_EQ(m->element.inputs, 3u);
    EXPECT_EQ(m->element.outputs, uint32_t(c.n));
    EXPECT_EQ(m->meshSteps, 6);
    for (uint32_t t = 0; t < m->triples; ++t) EXPECT_NE(m->boundaries[t].alloc, nullptr) << t;
    // Colorants outside the chosen triple are 0, the last one included.
    const auto out = eval(&model, {120, 140, 110}, uint32_t(c.n));
    EXPECT_EQ(out[size_t(c.n) - 1], 0);
  }
}

// Three colorants: the three-channel model, its gamut boundary (mesh 8) built in the forward direction too.
TEST_F(Nclr, ThreeColorantsGiveTheThreeChannelModel) {
  std::vector<std::vector<float>> cube;
  for (float a : {0.f, 128.f, 255.f})
    for (float b : {0.f, 128.f, 255.f})
      for (float c : {0.f, 128.f, 255.f}) cube.push_back({a, b, c});
  cube.insert(cube.begin(), std::vector<float>{0, 0, 0});
  makeProfile(3, cube);
  cmmNclrPrinterModelCreate(&ctx, &profile, &model, 0);
  ASSERT_FALSE(pending()) << std::hex << error();
  EXPECT_EQ(cmmNclrModelOf(&model), nullptr);
  auto* rgb = static_cast<cmmRgbModel*>(model.payload);
  EXPECT_EQ(rgb->element.evaluate, cmmRgbModelEvalForward);
  EXPECT_NE(rgb->boundary.alloc, nullptr);
  cmmNclrPrinterModelSetInverse(&ctx, &model, 0);
  ASSERT_FALSE(pending());
  EXPECT_EQ(rgb->element.evaluate, cmmRgbModelEvalInverseDirect);  // total ink 765 passes through
}

// The ramp curves linearise each colorant per component; a component a colorant leaves unchanged keeps the
// plain ramp. Corners land on their nodes; forward at a corner gives its measurement.
TEST_F(Nclr, RampCurvesAndCorners) {
  // Colorant 1 leaves Z alone.
  auto measure = [](int32_t n, const float* d, float* xyz) {
    synthetic(n, d, xyz);
    xyz[2] = float(93 * std::pow(kFilters[0][2], d[0] / 255.0) * std::pow(kFilters[2][2], d[2] / 255.0) *
                   std::pow(kFilters[3][2], d[3] / 255.0));
  };
  makeProfile(4, chart(4), measure);
  cmmNclrPrinterModelCreate(&ctx, &profile, &model, 0);
  ASSERT_FALSE(pending()) << std::hex << error();
  cmmNclrModel* m = record();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->element.inputs, 4u);
  EXPECT_EQ(m->element.outputs, 3u);
  EXPECT_EQ(m->triples, 1u);
  const cmmBuffer* z = cmmCurveSetTable(&ctx, &m->ramps[2]);
  const auto* zt = static_cast<const float*>(z->data);
  for (int32_t i = 0; i < 256; i += 17) EXPECT_EQ(zt[size_t(i) * 4 + 1], float(i)) << i;
  // Colorant 0's Y ramp through its measured points: 0 at paper, 255 at full, the others normalised.
  SCOPED_TRACE("ramp");
  const cmmBuffer* y = cmmCurveSetTable(&ctx, &m->ramps[1]);
  const auto* yt = static_cast<const float*>(y->data);
  const cmmBuffer* in = cmmElementBuffer(&ctx, &m->samples, 0);
  const cmmBuffer* out = cmmElementBuffer(&ctx, &m->samples, 1);
  auto yOf = [&](std::vector<float> d) {
    for (int32_t s = 0; s < in->count; ++s)
      if (std::memcmp(static_cast<const float*>(in->data) + s * 4, d.data(), 16) == 0)
        return double(static_cast<const float*>(out->data)[s * 3 + 1]);
    return double(NAN);
  };
  const double y0 = yOf({0, 0, 0, 0}), y255 = yOf({255, 0, 0, 0}), y128 = yOf({128, 0, 0, 0});
  EXPECT_NEAR(yt[0], 0, 1e-4);
  EXPECT_NEAR(yt[255 * 4], 255, 1e-3);
  // Point r sits at input r x 255 / (R - 1): the chart's 128 is point 4 of 9, at 127.5.
  EXPECT_NEAR(yt[128 * 4], (y128 - y0) * 255 / (y255 - y0), 1.0);
  // Corners: forward at every corner of the chart gives the (media-normalised) measurement.
  for (int32_t s = 0; s < in->count; ++s) {
    const float* d = static_cast<const float*>(in->data) + s * 4;
    bool corner = true;
    for (int j = 0; j < 4; ++j) corner &= d[j] == 0 || d[j] == 255;
    if (!corner) continue;
    const auto xyz = eval(&model, {d[0], d[1], d[2], d[3]}, 3);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(xyz[size_t(k)], static_cast<const float*>(out->data)[s * 3 + k], 1e-3);
  }
  // A ramp that changes a component and ends where it started has no scale: it keeps the plain ramp
  // (rather than dividing by nothing).
  auto* devices = static_cast<const float*>(in->data);
  auto* colours = static_cast<float*>(out->data);
  for (int32_t s = 0; s < in->count; ++s) {
    const float* d = devices + s * 4;
    if (d[0] <= 0.1f && d[1] <= 0.1f && d[3] <= 0.1f) colours[s * 3] = float(100 + 10 * std::sin(M_PI * d[2] / 255));
  }
  cmmRampCurvesBuild(&model, &ctx);
  ASSERT_FALSE(pending());
  const cmmBuffer* x = cmmCurveSetTable(&ctx, &m->ramps[0]);
  for (int32_t i = 0; i < 256; i += 15) EXPECT_EQ(static_cast<const float*>(x->data)[size_t(i) * 4 + 2], float(i)) << i;
}

// forward(inverse(x)) = x for colours inside a triple's gamut: 5 and 6 colorants.
TEST_F(Nclr, InverseRoundTripInsideATriple) {
  for (int32_t n : {5, 6}) {
    SCOPED_TRACE(n);
    build(n, true);
    cmmHandle forward{};
    cmmNclrPrinterModelCreate(&ctx, &profile, &forward, 0);
    ASSERT_FALSE(pending());
    cmmNclrModel* m = record();
    std::mt19937 gen{uint32_t(n)};
    std::uniform_real_distribution<float> u(40, 215);
    double mean = 0, worst = 0;
    int close = 0;
    const int trials = 60;
    for (int r = 0; r < trials; ++r) {
      const uint32_t t = uint32_t(r) % m->triples;
      std::vector<float> d(size_t(n), 0);
      for (int j = 0; j < 3; ++j) d[m->tripleList[3 * t + uint32_t(j)]] = u(gen);
      float x[3], back[3];
      const auto xyz = eval(&forward, d, 3);
      cmmCam02Forward(&ctx, xyz.data(), x, nullptr);
      const auto device = eval(&model, {x[0], x[1], x[2]}, uint32_t(n));
      cmmCam02Forward(&ctx, eval(&forward, device, 3).data(), back, nullptr);
      const double e = std::sqrt((back[0] - x[0]) * (back[0] - x[0]) + (back[1] - x[1]) * (back[1] - x[1]) +
                                 (back[2] - x[2]) * (back[2] - x[2]));
      mean += e / trials;
      worst = std::fmax(worst, e);
      close += e < 3;
    }
    std::printf("%d colorants: forward(inverse(Jab)) inside the triples' gamuts: mean %.3f max %.3f (encoded Jab), "
                "%d of %d within 3\n", n, mean, worst, close, trials);
    // A triple whose gamut does not reach the grey axis at a colour's lightness is not hit by the
    // boundary's ray from the axis: its boundary answers the colour itself as its surface point, and
    // the nearest-surface choice may then take it. Such colours are few on these charts.
    EXPECT_GE(close, trials * 9 / 10);
    if (n == 5) {
      EXPECT_LT(mean, 1.5);
      EXPECT_LT(worst, 6.0);
    }
    cmmHandleRelease(&ctx, &forward);
  }
}

// One, two and nine colorants build the forward model and refuse the inverse; the builder's inverse
// direction fails with the same code and appends nothing.
TEST_F(Nclr, InverseRefusedOutsideThreeToEight) {
  for (int32_t n : {1, 2, 9}) {
    SCOPED_TRACE(n);
    build(n, false);
    ASSERT_NE(record(), nullptr);
    EXPECT_EQ(record()->triples, 0u);
    // The paper forward is the media white, at D50 chromaticity.
    const auto paper = eval(&model, std::vector<float>(size_t(n), 0), 3);
    EXPECT_NEAR(paper[1], record()->white[1], 1e-3);
    EXPECT_NEAR(paper[0], 0.9642 * record()->white[1], 0.01);
    EXPECT_NEAR(paper[2], 0.8249 * record()->white[1], 0.01);
    for (float v : eval(&model, std::vector<float>(size_t(n), 200), 3)) EXPECT_TRUE(std::isfinite(v));
    cmmNclrPrinterModelSetInverse(&ctx, &model, 0);
    EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
    clear();
    for (int32_t direction : {1, 0}) {
      cmmHandle pipe{};
      cmmPipelineCreate(&ctx, &pipe, 0, 0, 0, nullptr);
      cmmPrinterModelBuild(&ctx, &pipe, &profile, direction, 1);
      EXPECT_EQ(error(), direction ? 0u : CMM_ERR_ARGUMENT);
      EXPECT_EQ(static_cast<cmmPipeline*>(pipe.payload)->count, direction);  // no media element for N colours
      clear();
      cmmHandleRelease(&ctx, &pipe);
    }
  }
  // Eight colorants are the most with an inverse: 35 triples, indices up to 6.
  build(8, true);
  EXPECT_EQ(record()->triples, 35u);
  EXPECT_EQ(record()->tripleList[34 * 3 + 2], 6u);
}

// Clones have their own scratch and boundaries; clones evaluate side by side on threads.
TEST_F(Nclr, ClonesEvaluateAlone) {
  build(5, true);
  std::vector<std::vector<float>> inputs;
  std::mt19937 gen(2);
  std::uniform_real_distribution<float> u(60, 200);
  for (int i = 0; i < 40; ++i) inputs.push_back({u(gen), u(gen) * 0.4f + 77, u(gen) * 0.4f + 77});
  std::vector<std::vector<float>> expect;
  for (const auto& in : inputs) expect.push_back(eval(&model, in, 5));
  cmmHandle clones[3] = {};
  for (cmmHandle& c : clones) {
    cmmHandleClone(&ctx, &model, &c);
    ASSERT_FALSE(pending());
  }
  EXPECT_NE(cmmNclrModelOf(&clones[0])->scratch, record()->scratch);
  EXPECT_NE(cmmNclrModelOf(&clones[0])->boundaries[1].payload, record()->boundaries[1].payload);
  cmmHandleRelease(&ctx, &model);
  const auto got = ctest::evaluateClonesOnThreads(clones, 3, inputs, 5);
  for (int t = 0; t < 3; ++t) EXPECT_EQ(got[size_t(t)], expect) << t;
  for (cmmHandle& c : clones) cmmHandleRelease(&ctx, &c);
}

// A 5-colour printer document through the builder, both ways.
TEST_F(Nclr, DocumentBothWays) {
  std::string doc = "<cdm:ColorDeviceModel xmlns:cdm=\"u\"><cdm:NCLRPrinterDevice><cdm:Colorants Count=\"5\"/>"
                    "<cdm:MeasurementData><cdm:ColorCube>";
  for (const auto& d : chart(5)) {
    float xyz[3];
    synthetic(5, d.data(), xyz);
    doc += "<cdm:Sample><cdm:NCLR";
    for (int j = 0; j < 5; ++j) doc += " C" + std::to_string(j + 1) + "=\"" + ctest::num(d[size_t(j)] / 2.55) + "\"";
    doc += "/><cdm:CIEXYZ X=\"" + ctest::num(xyz[0] / 1.275) + "\" Y=\"" + ctest::num(xyz[1] / 1.275) + "\" Z=\"" +
           ctest::num(xyz[2] / 1.275) + "\"/></cdm:Sample>";
  }
  doc += "</cdm:ColorCube></cdm:MeasurementData></cdm:NCLRPrinterDevice></cdm:ColorDeviceModel>";
  ASSERT_EQ(ctest::readModel(&ctx, &profile, doc), 0u);
  ASSERT_EQ(cmmWcsProfileOf(&profile)->device.channels, 5u);
  for (int32_t direction : {1, 0}) {
    cmmHandle pipe{};
    cmmPipelineCreate(&ctx, &pipe, 0, 0, 0, nullptr);
    cmmPrinterModelBuild(&ctx, &pipe, &profile, direction, 0);
    ASSERT_FALSE(pending()) << std::hex << error();
    auto* p = static_cast<cmmPipeline*>(pipe.payload);
    ASSERT_EQ(p->count, 1);
    cmmNclrModel* m = cmmNclrModelOf(&p->elements[0]);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->element.inputs, direction ? 5u : 3u);
    EXPECT_EQ(m->element.outputs, direction ? 3u : 5u);
    cmmHandleRelease(&ctx, &pipe);
  }
}

}  // namespace

namespace {

// Every allocation of the builders failing in turn: the error is the engine's allocation error, and
// nothing is left on the heap once the (empty or partial) model is released.
TEST_F(Nclr, FailedAllocationsLeaveNothing) {
  makeProfile(5, chart(5));
  const long before = heap.live;
  long calls = 0;
  for (long n = 1;; ++n) {
    heap.failNext(n);
    cmmNclrPrinterModelCreate(&ctx, &profile, &model, 0);
    if (!pending()) cmmNclrPrinterModelSetInverse(&ctx, &model, 0);
    const bool failed = pending();
    calls = heap.calls;
    heap.failAt = 0;
    if (failed) {
      EXPECT_EQ(error(), CMM_ERR_NOMEM) << n;
    }
    clear();
    cmmHandleRelease(&ctx, &model);
    ASSERT_EQ(heap.live, before) << n;
    if (!failed) break;
  }
  EXPECT_GT(calls, 10);
}

}  // namespace
