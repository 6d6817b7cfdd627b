// The CMYK printer model: black levels, the mixing of the sub-models around a black value, the models of
// FOGRA39L and TR002, TR003, TR005, TR006 (icc-profiles-free) against their measurements and, at held-out
// patches, against Argyll's colprof/xicclu; black generation, grey balance, the total ink limit and the
// relative colorimetric refinement of the inverse.
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "color/cmm_elements.h"
#include "color/cmm_invert.h"
#include "color/cmm_spaces.h"
#include "color/wcs/cmm_ciecam02.h"
#include "color/wcs/cmm_device_build.h"
#include "color/wcs/cmm_printer.h"
#include "color/wcs/cmm_printer_cmyk.h"
#include "color/wcs/cmm_wcs_profile.h"
#include "tests/color/color_kit.h"
#include "tests/color/device_model_kit.h"

namespace {

struct Patch {
  float device[4];
  float xyz[3];  // encoded
};

// A made-up subtractive printer: each colorant a filter on X, Y and Z over a slightly bluish paper.
void synthetic(const float* cmyk, float* xyz) {
  static const double paper[3] = {110, 114, 95};
  static const double filter[4][3] = {{0.22, 0.45, 0.9}, {0.7, 0.3, 0.55}, {0.95, 0.88, 0.15}, {0.05, 0.05, 0.06}};
  for (int k = 0; k < 3; ++k) {
    double v = paper[k];
    for (int c = 0; c < 4; ++c) v *= std::pow(filter[c][k], cmyk[c] / 255.0);
    xyz[k] = float(v);
  }
}

// A cube of the CMY levels at each black level, measured on the synthetic printer. The paper comes
// twice, as charts repeat it: the media search never takes its first sample for the lightest.
std::vector<Patch> syntheticChart(const std::vector<float>& blacks, const std::vector<float>& levels = {0, 128, 255}) {
  std::vector<Patch> out(1, Patch{{0, 0, 0, 0}, {}});
  synthetic(out[0].device, out[0].xyz);
  for (float k : blacks)
    for (float c : levels)
      for (float m : levels)
        for (float y : levels) {
          Patch p{{c, m, y, k}, {}};
          synthetic(p.device, p.xyz);
          out.push_back(p);
        }
  return out;
}

std::vector<Patch> readTi3(const std::string& name) {
  std::ifstream f("/usr/share/color/icc/" + name + ".ti3");
  std::string line;
  std::vector<std::string> fields;
  std::vector<Patch> out;
  bool data = false, format = false;
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("BEGIN_DATA_FORMAT", 0) == 0) {
      format = true;
      continue;
    }
    if (line.rfind("END_DATA_FORMAT", 0) == 0) {
      format = false;
      continue;
    }
    if (format) {
      std::istringstream in(line);
      for (std::string w; in >> w;) fields.push_back(w);
      continue;
    }
    if (line.rfind("BEGIN_DATA", 0) == 0) {
      data = true;
      continue;
    }
    if (line.rfind("END_DATA", 0) == 0) data = false;
    if (!data) continue;
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() != fields.size()) continue;
    auto at = [&](const char* n) {
      for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i] == n) return std::stof(words[i]);
      return NAN;
    };
    Patch p{{at("CMYK_C") * 2.55f, at("CMYK_M") * 2.55f, at("CMYK_Y") * 2.55f, at("CMYK_K") * 2.55f},
            {at("XYZ_X") * 1.275f, at("XYZ_Y") * 1.275f, at("XYZ_Z") * 1.275f}};
    out.push_back(p);
  }
  return out;
}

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

class Cmyk : public ctest::Engine {
 protected:
  void TearDown() override {
    for (cmmHandle* h : {&samples, &profile, &model}) cmmHandleRelease(&ctx, h);
    ctest::Engine::TearDown();
  }
  // A CMYK device model of the patches, with the printer controls given.
  void makeProfile(const std::vector<Patch>& patches, float totalInk = 1020) {
    cmmHandleRelease(&ctx, &samples);
    cmmHandleRelease(&ctx, &profile);
    std::vector<float> in, out;
    for (const Patch& p : patches) {
      in.insert(in.end(), p.device, p.device + 4);
      out.insert(out.end(), p.xyz, p.xyz + 3);
    }
    cmmBuffer bi{4, int32_t(patches.size()), CMM_TYPE_FLOAT32, 0, in.data()};
    cmmBuffer bo{3, int32_t(patches.size()), CMM_TYPE_FLOAT32, 0, out.data()};
    cmmNearestElementCreate(&ctx, &samples, 4, 3, int32_t(patches.size()), 0, &bi, &bo);
    ASSERT_FALSE(pending());
    ctest::deviceModel(&ctx, &profile, CMM_DEVICE_PRINTER_CMYK, 1, &samples, totalInk);
    ASSERT_FALSE(pending());
  }
  // A document of the converter's, with its command-line options.
  void documentProfile(const std::string& chart, const std::string& options = "") {
    cmmHandleRelease(&ctx, &profile);
    tsupport::TempDir d("tovrel_cmyk_doc_");
    int status = 0;
    tsupport::run(tsupport::python() + " " + tsupport::quote(tsupport::sourceDir() + "/tools/ti3_to_wcs.py") +
                      " --device cmyk-printer " + options + " /usr/share/color/icc/" + chart + ".ti3 " +
                      tsupport::quote(d.file("cmyk.xml")),
                  &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(ctest::readModel(&ctx, &profile, ctest::readAll(d.file("cmyk.xml"))), 0u);
  }
  std::vector<float> eval(cmmHandle* h, std::vector<float> in, uint32_t outs = 3) {
    std::vector<float> out(outs, -1);
    cmmElementEvaluate(&ctx, h, nullptr, uint32_t(in.size()), in.data(), outs, out.data());
    return out;
  }
  cmmCmykModel* record() { return cmmCmykModelOf(&model); }
  std::vector<float> levels(cmmHandle* curve) {
    const cmmBuffer* t = cmmCurveSetTable(&ctx, curve);
    const auto* v = static_cast<const float*>(t->data);
    return std::vector<float>(v, v + t->count);
  }

  cmmHandle samples{}, profile{}, model{};
};

TEST_F(Cmyk, BlackLevelsNeedAllEightCorners) {
  struct Case {
    const char* name;
    std::vector<Patch> patches;
    uint32_t error;
    std::vector<float> levels;
  };
  auto without = [](std::vector<Patch> p, float k, int corner) {
    std::vector<Patch> kept;
    for (const Patch& x : p) {
      const int c = (x.device[0] > 254.9f) + 2 * (x.device[1] > 254.9f) + 4 * (x.device[2] > 254.9f);
      const bool extreme = (x.device[0] == 0 || x.device[0] == 255) && (x.device[1] == 0 || x.device[1] == 255) &&
                           (x.device[2] == 0 || x.device[2] == 255);
      if (!(x.device[3] == k && extreme && c == corner)) kept.push_back(x);
    }
    return kept;
  };
  std::vector<Patch> many;
  for (int k = 0; k <= 64; ++k) {
    auto level = syntheticChart({float(k) * 255 / 64}, {0, 255});
    many.insert(many.end(), level.begin(), level.end());
  }
  // A level whose corners are incomplete, and patches with CMY neither full nor empty, count for nothing.
  auto partial = syntheticChart({0, 90, 255});
  partial = without(partial, 90, 5);
  Case cases[] = {
      {"three levels", syntheticChart({0, 128, 255}), 0, {0, 128, 255}},
      {"uneven levels, given out of order", syntheticChart({255, 50, 0}), 0, {0, 50, 255}},
      {"an incomplete level is no level", partial, 0, {0, 255}},
      {"no corner of blue at 255", without(syntheticChart({0, 255}), 255, 3), CMM_ERR_FAILED, {}},
      {"no white at 0", without(syntheticChart({0, 255}), 0, 0), CMM_ERR_FAILED, {}},
      {"65 complete levels", many, CMM_ERR_FAILED, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeProfile(c.patches);
    cmmHandle curve{};
    cmmBlackLevelsBuild(&profile, &ctx, &curve);
    EXPECT_EQ(error(), c.error);
    if (!c.error) {
      EXPECT_EQ(levels(&curve), c.levels);
    }
    cmmHandleRelease(&ctx, &curve);
    clear();
    // The model refuses the same charts with the same error, and leaves nothing built.
    cmmCmykPrinterModelCreate(&ctx, &profile, &model, 0, 0);
    EXPECT_EQ(error(), c.error);
    EXPECT_EQ(model.alloc == nullptr, c.error != 0);
    cmmHandleRelease(&ctx, &model);
    clear();
  }
  // A three-channel measurement set is no CMYK chart.
  cmmHandle cmy{};
  cmmHandleRelease(&ctx, &samples);
  std::vector<float> in = {0, 0, 0}, out = {1, 1, 1};
  cmmBuffer bi{3, 1, CMM_TYPE_FLOAT32, 0, in.data()}, bo{3, 1, CMM_TYPE_FLOAT32, 0, out.data()};
  cmmNearestElementCreate(&ctx, &samples, 3, 3, 1, 0, &bi, &bo);
  ctest::deviceModel(&ctx, &cmy, CMM_DEVICE_PRINTER_CMYK, 1, &samples, 1020);
  cmmCmykPrinterModelCreate(&ctx, &cmy, &model, 0, 0);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  clear();
  cmmHandleRelease(&ctx, &cmy);
}

// A black value between two levels mixes their sub-models by its place between them, however unevenly the
// levels lie; at or beyond the ends a single sub-model answers.
TEST_F(Cmyk, ForwardMixesTheNeighbouringLevels) {
  struct Case {
    std::vector<float> blacks;
    float k;
    int first;
    double t;
  } cases[] = {
      {{0, 128, 255}, 64, 0, 0.5},  {{0, 128, 255}, 128, 1, 0},     {{0, 128, 255}, 200, 1, 72.0 / 127},
      {{0, 50, 255}, 150, 1, 100.0 / 205}, {{0, 50, 255}, 25, 0, 0.5}, {{0, 50, 255}, 255, 2, 0},
      {{0, 50, 255}, -30, 0, 0},     {{0, 50, 255}, 300, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "levels " << c.blacks[1] << ", K " << c.k);
    makeProfile(syntheticChart(c.blacks));
    cmmHandleRelease(&ctx, &model);
    cmmCmykPrinterModelCreate(&ctx, &profile, &model, 0, 0);
    ASSERT_FALSE(pending()) << std::hex << error();
    cmmCmykModel* m = record();
    ASSERT_EQ(m->levels, 3);
    EXPECT_EQ(m->element.inputs, 4u);
    EXPECT_EQ(m->element.outputs, 3u);
    for (const std::vector<float>& cmy : {std::vector<float>{0, 0, 0}, {100, 30, 200}, {255, 255, 255}}) {
      const auto got = eval(&model, {cmy[0], cmy[1], cmy[2], c.k});
      const auto a = eval(&m->subModels[c.first], cmy);
      const auto b = c.first + 1 < 3 ? eval(&m->subModels[c.first + 1], cmy) : a;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], (1 - c.t) * a[k] + c.t * b[k], 2e-3 * (1 + std::fabs(a[k])));
    }
    // The sub-models reproduce the chart at their own level (its nodes are the chart's levels).
    const float at[4] = {128, 0, 255, c.blacks[1]};
    float truth[3];
    synthetic(at, truth);
    const auto got = eval(&model, {at[0], at[1], at[2], at[3]});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], truth[k], 0.01);
  }
}

struct Chart {
  const char* name;
  double meanLimit;
};
const Chart kCharts[] = {{"FOGRA39L", 1.0}, {"TR002", 1.0}, {"TR003", 1.0}, {"TR005", 1.0}, {"TR006", 1.0}};

// The converter's documents of the five charts: six complete black levels each (0, 20, 40, 60, 80 and 100 %),
// and the forward model reproduces the measurements.
TEST_F(Cmyk, ChartsForward) {
  for (const Chart& chart : kCharts) {
    SCOPED_TRACE(chart.name);
    documentProfile(chart.name);
    cmmWcsProfile* p = cmmWcsProfileOf(&profile);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->device.deviceKind, CMM_DEVICE_PRINTER_CMYK);
    cmmHandleRelease(&ctx, &model);
    cmmCmykPrinterModelCreate(&ctx, &profile, &model, 0, 0);
    ASSERT_FALSE(pending()) << std::hex << error();
    const auto found = levels(&record()->levelCurve);
    std::string text;
    for (float v : found) text += " " + ctest::num(std::round(v / 2.55f * 100) / 100);
    std::printf("%s black levels (%%):%s\n", chart.name, text.c_str());
    ASSERT_EQ(found.size(), 6u);
    for (size_t i = 0; i < found.size(); ++i) EXPECT_NEAR(found[i], 51.0f * float(i), 1e-3);
    const auto patches = readTi3(chart.name);
    double mean = 0, worst = 0;
    for (const Patch& x : patches) {
      const auto out = eval(&model, {x.device[0], x.device[1], x.device[2], x.device[3]});
      const double e = deltaE(out.data(), x.xyz);
      mean += e / double(patches.size());
      worst = std::fmax(worst, e);
    }
    std::printf("%s forward at its %zu patches: mean dE76 %.3f, max %.3f\n", chart.name, patches.size(), mean, worst);
    EXPECT_LT(mean, chart.meanLimit);
    // The pipeline of the forward direction: the model, then the media adaptation (absolute: none).
    for (int32_t intent : {0, 3}) {
      cmmHandle pipe{};
      cmmPipelineCreate(&ctx, &pipe, 0, 0, 0, nullptr);
      cmmPrinterModelBuild(&ctx, &pipe, &profile, 1, intent);
      ASSERT_FALSE(pending()) << std::hex << error();
      auto* pl = static_cast<cmmPipeline*>(pipe.payload);
      EXPECT_EQ(pl->count, intent == 3 ? 1 : 2);
      EXPECT_NE(cmmCmykModelOf(&pl->elements[0]), nullptr);
      // The media white and black of the whole chart.
      const float* media = cmmPrinterModelWhiteBlack(&ctx, &pl->elements[0]);
      ASSERT_NE(media, nullptr);
      for (const Patch& x : patches)
        if (x.device[0] + x.device[1] + x.device[2] + x.device[3] == 0) {
          EXPECT_NEAR(media[1], x.xyz[1], 0.5);
        }
      if (intent == 0) {
        const auto w = eval(&pipe, {0, 0, 0, 0});
        EXPECT_NEAR(w[0] / w[1], 0.9642, 0.01);
      }
      cmmHandleRelease(&ctx, &pipe);
    }
  }
}

// Held-out patches (every eighth, keeping the corners of every level for training) against Argyll's
// colprof and xicclu fitted on the same training patches.
TEST_F(Cmyk, ChartsHeldOutAgainstArgyll) {
  tsupport::TempDir d("tovrel_cmyk_argyll_");
  struct Split {
    std::vector<Patch> train, test;
  };
  std::vector<Split> splits;
  std::string commands;
  for (const Chart& chart : kCharts) {
    Split s;
    const auto patches = readTi3(chart.name);
    for (size_t i = 0; i < patches.size(); ++i) {
      const Patch& x = patches[i];
      bool corner = true;
      for (int k = 0; k < 3; ++k) corner &= x.device[k] <= 0.1f || x.device[k] > 254.9f;
      (i % 8 == 3 && !corner ? s.test : s.train).push_back(x);
    }
    const std::string base = d.file(chart.name);
    std::ofstream f(base + ".ti3");
    f << "CTI3\n\nDESCRIPTOR \"train\"\nORIGINATOR \"printer_cmyk_test\"\nCREATED \"Sun Dec 27 2026\"\n"
      << "DEVICE_CLASS \"OUTPUT\"\nCOLOR_REP \"CMYK_XYZ\"\n\nNUMBER_OF_FIELDS 8\nBEGIN_DATA_FORMAT\n"
      << "SAMPLE_ID CMYK_C CMYK_M CMYK_Y CMYK_K XYZ_X XYZ_Y XYZ_Z\nEND_DATA_FORMAT\n\nNUMBER_OF_SETS "
      << s.train.size() << "\nBEGIN_DATA\n";
    for (size_t i = 0; i < s.train.size(); ++i) {
      f << i + 1;
      for (int k = 0; k < 4; ++k) f << " " << s.train[i].device[k] / 2.55f;
      for (int k = 0; k < 3; ++k) f << " " << s.train[i].xyz[k] / 1.275f;
      f << "\n";
    }
    f << "END_DATA\n";
    std::ofstream q(base + ".txt");
    for (const Patch& x : s.test)
      q << x.device[0] / 255 << " " << x.device[1] / 255 << " " << x.device[2] / 255 << " " << x.device[3] / 255
        << "\n";
    commands += "(colprof -v0 -qm -bn -D train " + tsupport::quote(base) + " >/dev/null 2>&1 && xicclu -v0 -ff -ia -px " +
                tsupport::quote(base + ".icc") + " < " + tsupport::quote(base + ".txt") + " > " +
                tsupport::quote(base + ".out") + ") &\n";
    splits.push_back(s);
  }
  // The five profiles are made side by side.
  int status = 0;
  tsupport::run("bash -c " + tsupport::quote(commands + "wait\n"), &status);
  ASSERT_EQ(status, 0);
  for (size_t c = 0; c < splits.size(); ++c) {
    const Chart& chart = kCharts[c];
    SCOPED_TRACE(chart.name);
    makeProfile(splits[c].train);
    cmmHandleRelease(&ctx, &model);
    cmmCmykPrinterModelCreate(&ctx, &profile, &model, 0, 0);
    ASSERT_FALSE(pending()) << std::hex << error();
    std::ifstream answer(d.file(chart.name) + ".out");
    double ours = 0, argyll = 0, oursMax = 0, argyllMax = 0;
    size_t read = 0;
    const auto& test = splits[c].test;
    for (const Patch& x : test) {
      float peer[3];
      if (!(answer >> peer[0] >> peer[1] >> peer[2])) break;
      for (float& v : peer) v *= 127.5f;
      const auto out = eval(&model, {x.device[0], x.device[1], x.device[2], x.device[3]});
      const double e = deltaE(out.data(), x.xyz), p = deltaE(peer, x.xyz);
      ours += e / double(test.size());
      argyll += p / double(test.size());
      oursMax = std::fmax(oursMax, e);
      argyllMax = std::fmax(argyllMax, p);
      ++read;
    }
    ASSERT_EQ(read, test.size());
    std::printf("%s held out (%zu patches): model mean dE76 %.3f max %.3f; colprof/xicclu mean %.3f max %.3f\n",
                chart.name, test.size(), ours, oursMax, argyll, argyllMax);
    // A guard against regressions, not a match: the sub-models interpolate within a level and linearly
    // between levels 20 % apart, where colprof fits one smooth table through all patches.
    EXPECT_LT(ours, 5.0);
    EXPECT_LT(argyll, 2.0);
  }
}

}  // namespace

namespace {

// The inverse parts on the synthetic chart, with a coarse boundary mesh.
class CmykInverse : public Cmyk {
 protected:
  void build(float totalInk = 1020, uint32_t mesh = 8) {
    makeProfile(syntheticChart({0, 128, 255}, {0, 64, 128, 192, 255}), totalInk);
    cmmHandleRelease(&ctx, &model);
    cmmCmykPrinterModelCreate(&ctx, &profile, &model, 0, mesh);
    ASSERT_FALSE(pending()) << std::hex << error();
  }
  // The identity replacement curve: black amount = darkness.
  void method(uint32_t code, float start, float maximum = 255) {
    cmmHandle replacement{};
    cmmCurveSetCreateParametric(&ctx, &replacement, 2, 2, CMM_CURVE_BEZIER, 0, nullptr);
    cmmBlackTableBuild(&model, &replacement, &ctx, code, start, maximum);
    ASSERT_FALSE(pending());
    cmmHandleRelease(&ctx, &replacement);
  }
  std::vector<float> table(float d, float h) { return eval(&record()->blackTable, {d, h}, 2); }
  std::vector<float> grey(float level) { return eval(&record()->greyAxis, {level, level, level}); }
};

TEST_F(CmykInverse, BlackTableWeighsChroma) {
  build();
  struct Case {
    uint32_t method;
    float h;
    float weight;
  } cases[] = {
      {CMM_WCS_BLACK_GCR, 0, 255}, {CMM_WCS_BLACK_GCR, 71, 0}, {CMM_WCS_BLACK_UCR, 34, 0.6f},
      {CMM_WCS_BLACK_SKELETON, 0, 255}, {CMM_WCS_BLACK_UCR, 0, 255}, {CMM_WCS_BLACK_UCR, 35, 0},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.method << std::dec << " chroma " << c.h);
    method(c.method, 0);
    const auto t = table(c.method ? 200 : 0, c.h);
    EXPECT_NEAR(t[1], c.weight, c.weight == 255 ? 1e-3 : 0.3);
    EXPECT_NEAR(t[0], c.method ? 200 : 0, 0.01);  // the identity replacement
  }
  // The weight falls smoothly: 255 s(1 - x / reach) with x = (h / 255)^2.
  method(CMM_WCS_BLACK_GCR, 0);
  const double x = (40 / 255.0) * (40 / 255.0), s = 1 - x / (2500.0 / 32768);
  EXPECT_NEAR(table(0, 40)[1], 255 * s * s * (3 - 2 * s), 1e-3);
  cmmBlackTableClear(&ctx, &record()->blackTable);
  EXPECT_EQ(table(200, 0), (std::vector<float>{0, 0}));
}

// Black generation and grey balance on C, M, Y at a darkness and chroma, one rule per case.
TEST_F(CmykInverse, BlackGenerationRules) {
  build();
  struct Case {
    const char* name;
    uint32_t method;
    float start;
    float cmy[3];
    double D, h;
    float k;       // -1: only "above 0"
    bool removes;  // CMY lowered
  } cases[] = {
      {"skeleton black keeps CMY", CMM_WCS_BLACK_SKELETON, 0, {240, 180, 120}, 230, 5, -1, false},
      {"skeleton black, light colour", CMM_WCS_BLACK_SKELETON, 128, {90, 40, 10}, 60, 0, 60 * 1.0f, false},
      {"GCR at start black gives no black", CMM_WCS_BLACK_GCR, 100, {240, 180, 120}, 100, 5, 0, false},
      {"GCR below start black gives no black", CMM_WCS_BLACK_GCR, 100, {240, 180, 120}, 60, 5, 0, false},
      {"UCR at start black gives no black", CMM_WCS_BLACK_UCR, 100, {240, 180, 120}, 100, 5, 0, false},
      {"GCR past start black removes", CMM_WCS_BLACK_GCR, 50, {240, 200, 160}, 230, 5, -1, true},
      {"UCR past start black removes", CMM_WCS_BLACK_UCR, 50, {240, 200, 160}, 230, 5, -1, true},
      {"no method: dark colours get black without removal", 0, 0, {250, 200, 150}, 230, 5,
       float(150 * (600 - 382.5) / 382.5), false},
      {"no method: a light colour gets none", 0, 0, {150, 100, 50}, 230, 5, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.method)
      method(c.method, c.start);
    else
      cmmBlackTableClear(&ctx, &record()->blackTable);
    record()->blackMethod = c.method;
    record()->startBlack = c.start;
    record()->maximumBlack = 255;
    float cmy[3] = {c.cmy[0], c.cmy[1], c.cmy[2]}, k = -5, removal = -5;
    cmmBlackGenerate(record(), &ctx, cmy, c.D, c.h, false, &k, &removal);
    if (c.k >= 0)
      EXPECT_NEAR(k, c.k, 0.05);
    else
      EXPECT_GT(k, 1);
    for (int j = 0; j < 3; ++j) {
      if (c.removes) {
        EXPECT_LT(cmy[j], c.cmy[j] - 1) << j;
        EXPECT_NEAR(c.cmy[j] - cmy[j], removal, 1e-3);
      } else {
        EXPECT_EQ(cmy[j], c.cmy[j]) << j;  // a spread of 25.5 or more keeps the CMY
      }
    }
  }
  // Grey balance: equal C, M, Y become the grey axis's CMY at their grey level; a spread of exactly 25.5
  // is kept; half of it lands halfway.
  cmmBlackTableClear(&ctx, &record()->blackTable);
  record()->blackMethod = 0;
  for (float v : {30.f, 100.f, 160.f}) {
    float cmy[3] = {v, v, v}, k, removal;
    cmmBlackGenerate(record(), &ctx, cmy, 100, 0, false, &k, &removal);
    const float level = eval(&record()->greyLevel, {v}, 1)[0];
    const auto axis = grey(level);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(cmy[j], axis[j], 1e-4) << v;
  }
  {
    float cmy[3] = {100, 125.5f, 110}, k, removal;
    cmmBlackGenerate(record(), &ctx, cmy, 100, 0, false, &k, &removal);
    EXPECT_EQ(cmy[0], 100);
    EXPECT_EQ(cmy[1], 125.5f);
    float half[3] = {100, 112.75f, 105}, k2, r2;
    cmmBlackGenerate(record(), &ctx, half, 100, 0, false, &k2, &r2);
    const auto axis = grey(eval(&record()->greyLevel, {100}, 1)[0]);
    EXPECT_NEAR(half[1], 0.5 * 112.75 + 0.5 * axis[1], 1e-3);
  }
}

// The grey axis runs from the model's white (grey level 0: no ink) to its black; the grey-level curve maps
// the axis's largest channel back to its level.
TEST_F(CmykInverse, GreyAxisFromWhiteToBlack) {
  build();
  const auto white = grey(0), black = grey(255);
  for (int j = 0; j < 3; ++j) {
    EXPECT_LT(white[j], 3) << j;
    EXPECT_GT(black[j], 200) << j;
  }
  for (float level : {40.f, 128.f, 200.f}) {
    const auto axis = grey(level);
    const float most = std::fmax(axis[0], std::fmax(axis[1], axis[2]));
    EXPECT_NEAR(eval(&record()->greyLevel, {most}, 1)[0], level, 3) << level;
  }
  // Building the inverse makes the darkest printable colour the model's black.
  float xyz[3], jab[3];
  const std::vector<float> darkest = {255, 255, 255, 255};
  cmmCmykModelEvalForward(&ctx, &model, nullptr, 4, darkest.data(), 3, xyz);
  cmmMediaWhiteBlackMap(&ctx, xyz, xyz, record()->white);
  cmmCam02Forward(&ctx, xyz, jab, nullptr);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(record()->blackJab[k], jab[k], 1e-3);
}

TEST_F(CmykInverse, InkThresholdChoosesTheEvaluator) {
  struct Case {
    float totalInk;
    int32_t intent;
    cmmEvaluateFn evaluate;
  } cases[] = {
      {1019, 0, cmmCmykModelEvalInverseLimited},      {1019.5f, 0, cmmCmykModelEvalInverse},
      {1020, 0, cmmCmykModelEvalInverse},             {765, 2, cmmCmykModelEvalInverseLimited},
      {1019, 1, cmmCmykModelEvalInverseRefinedLimited}, {1019.5f, 1, cmmCmykModelEvalInverseRefined},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "total ink " << c.totalInk << " intent " << c.intent);
    build(c.totalInk);
    cmmCmykPrinterModelSetInverse(&ctx, &model, c.intent);
    ASSERT_FALSE(pending()) << std::hex << error();
    EXPECT_EQ(record()->element.evaluate, c.evaluate);
    EXPECT_EQ(record()->element.inputs, 3u);
    EXPECT_EQ(record()->element.outputs, 4u);
    EXPECT_EQ(record()->refineInverse.alloc != nullptr, c.intent == 1);
  }
  // A forward-only model has no inverse to choose.
  makeProfile(syntheticChart({0, 255}));
  cmmHandleRelease(&ctx, &model);
  cmmCmykPrinterModelCreate(&ctx, &profile, &model, 0, 0);
  cmmCmykPrinterModelSetInverse(&ctx, &model, 0);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  clear();
}

// Copies own every handle: a clone evaluates as the original, also while the original is released, and
// clones evaluate side by side on threads (each its own working state).
TEST_F(CmykInverse, ClonesEvaluateAlone) {
  build(800);
  cmmCmykPrinterModelSetInverse(&ctx, &model, 1);
  ASSERT_FALSE(pending());
  std::vector<std::vector<float>> inputs;
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> u(60, 200);
  for (int i = 0; i < 24; ++i) inputs.push_back({u(gen), u(gen) * 0.3f + 90, u(gen) * 0.3f + 90});
  std::vector<std::vector<float>> expect;
  for (const auto& in : inputs) expect.push_back(eval(&model, in, 4));
  cmmHandle clones[3] = {};
  for (cmmHandle& c : clones) {
    cmmHandleClone(&ctx, &model, &c);
    ASSERT_FALSE(pending());
  }
  EXPECT_NE(cmmCmykModelOf(&clones[0])->subModels[0].payload, record()->subModels[0].payload);
  EXPECT_NE(cmmCmykModelOf(&clones[0])->refineInverse.payload, record()->refineInverse.payload);
  cmmHandleRelease(&ctx, &model);
  const auto got = ctest::evaluateClonesOnThreads(clones, 3, inputs, 4);
  for (int t = 0; t < 3; ++t) EXPECT_EQ(got[size_t(t)], expect) << t;
  for (cmmHandle& c : clones) cmmHandleRelease(&ctx, &c);
}

// The inverse of FOGRA39L's model as the world builds it, with the printer controls of the private data.
class CmykFogra : public Cmyk {
 protected:
  void inverse(const std::string& options, int32_t intent) {
    documentProfile("FOGRA39L", options);
    cmmHandleRelease(&ctx, &pipe);
    cmmPipelineCreate(&ctx, &pipe, 0, 0, 0, nullptr);
    cmmPrinterModelBuild(&ctx, &pipe, &profile, 0, intent);
    ASSERT_FALSE(pending()) << std::hex << error();
    ASSERT_EQ(static_cast<cmmPipeline*>(pipe.payload)->count, 1);
    inv = &static_cast<cmmPipeline*>(pipe.payload)->elements[0];
    ASSERT_NE(cmmCmykModelOf(inv), nullptr);
  }
  // The forward model's colour (Jab after the media map) of device values.
  std::vector<float> forwardJab(const std::vector<float>& cmyk) {
    if (!forward.alloc) {
      cmmCmykPrinterModelCreate(&ctx, &profile, &forward, 0, 0);
      EXPECT_FALSE(pending());
    }
    std::vector<float> jab(3, 0);
    cmmCmykModelEvalJab(&ctx, &forward, nullptr, 4, cmyk.data(), 3, jab.data());
    return jab;
  }
  void TearDown() override {
    cmmHandleRelease(&ctx, &pipe);
    cmmHandleRelease(&ctx, &forward);
    Cmyk::TearDown();
  }
  std::vector<std::vector<float>> inGamut(int n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(20, 230), k(0, 120);
    std::vector<std::vector<float>> out;
    for (int i = 0; i < n; ++i) out.push_back(forwardJab({u(gen), u(gen), u(gen), k(gen)}));
    return out;
  }
  cmmHandle pipe{}, forward{};
  cmmHandle* inv = nullptr;
};

TEST_F(CmykFogra, TotalInkKeepsEverySum) {
  struct Case {
    const char* options;
    cmmEvaluateFn evaluate;
    bool limitedSums;
  } cases[] = {
      {"--total-ink 300 --black GCR --start-black 10 --maximum-black 100", cmmCmykModelEvalInverseLimited, true},
      {"--total-ink 300", cmmCmykModelEvalInverseLimited, true},  // black for dark colours, no removal
      {"--total-ink 400", cmmCmykModelEvalInverse, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    inverse(c.options, 0);
    EXPECT_EQ(cmmCmykModelOf(inv)->element.evaluate, c.evaluate);
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> J(0, 255), ab(40, 216);
    double most = 0;
    int black = 0;
    for (int i = 0; i < 400; ++i) {
      const auto out = eval(inv, {J(gen), ab(gen), ab(gen)}, 4);
      most = std::fmax(most, double(out[0]) + out[1] + out[2] + out[3]);
      black += out[3] > 1;
      for (float v : out) EXPECT_TRUE(v >= 0 && v <= 255);
    }
    std::printf("FOGRA39L %s: largest C+M+Y+K over 400 colours %.2f, %d with black\n", c.options, most, black);
    if (c.limitedSums)
      EXPECT_LE(most, 765 + 0.05);
    else
      EXPECT_GT(most, 765);  // the same colours ask for more than 300 % when nothing limits them
    EXPECT_GT(black, 50);
  }
}

// Neutrals come out on the printer's grey axis: their printed colour is neutral.
TEST_F(CmykFogra, NeutralsLandOnTheGreyAxis) {
  inverse("--black GCR --start-black 20", 0);
  double worst = 0;
  for (float J = 40; J <= 230; J += 10) {
    const auto out = eval(inv, {J, 128, 128}, 4);
    const auto back = forwardJab(out);
    worst = std::fmax(worst, std::hypot(back[1] - 128.0, back[2] - 128.0));
  }
  std::printf("FOGRA39L neutrals through the inverse (GCR): largest printed chroma %.3f (encoded Jab)\n", worst);
  EXPECT_LT(worst, 8.0);
}

// Relative colorimetric refinement lowers the round-trip difference.
TEST_F(CmykFogra, RefinementLowersRoundTripError) {
  double mean[2] = {0, 0}, worst[2] = {0, 0};
  const int n = 60;
  for (int32_t intent : {0, 1}) {
    inverse("--black GCR --start-black 20 --maximum-black 100", intent);
    EXPECT_EQ(cmmCmykModelOf(inv)->element.evaluate,
              intent == 1 ? cmmCmykModelEvalInverseRefined : cmmCmykModelEvalInverse);
    for (const auto& jab : inGamut(n, 11)) {
      const auto back = forwardJab(eval(inv, jab, 4));
      const double e = std::sqrt((back[0] - jab[0]) * (back[0] - jab[0]) + (back[1] - jab[1]) * (back[1] - jab[1]) +
                                 (back[2] - jab[2]) * (back[2] - jab[2]));
      mean[intent] += e / n;
      worst[intent] = std::fmax(worst[intent], e);
    }
  }
  std::printf("FOGRA39L round trip Jab -> CMYK -> Jab (GCR, %d in-gamut colours): unrefined mean %.3f max %.3f, "
              "refined mean %.3f max %.3f (encoded Jab)\n", n, mean[0], worst[0], mean[1], worst[1]);
  EXPECT_LT(mean[1], mean[0]);
  EXPECT_LT(mean[1], 1.0);
}

}  // namespace

namespace {

// Every allocation of the builder and of the relative colorimetric inverse failing in turn: the error is
// the engine's allocation error, and nothing is left once the model is released.
TEST_F(CmykInverse, FailedAllocationsLeaveNothing) {
  makeProfile(syntheticChart({0, 128, 255}), 900);
  const long before = heap.live;
  long calls = 0;
  for (long n = 1;; ++n) {
    heap.failNext(n);
    cmmCmykPrinterModelCreate(&ctx, &profile, &model, 1, 4);
    if (!pending()) cmmCmykPrinterModelSetInverse(&ctx, &model, 1);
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
