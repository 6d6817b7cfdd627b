// The WCS transform assembly: the chains both sides append for displays, virtual devices, cameras and
// printers, with and without appearance and gamut-map models (dumped and compared, numbers included,
// with the same pieces put together by hand); the gamut-map network's named points read back; the
// intent's gamut-map slot; the failures (no 'MS00', unknown device kind, a device without an inverse)
// and every allocation failure of a destination build; worlds that take the models with their flag and
// the ICC tags without it; clones of an assembled pipeline on several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <thread>

#include "color/cmm_service.h"
#include "color/cmm_steps.h"
#include "color/cmm_world.h"
#include "color/wcs/cmm_wcs_transform.h"
#include "tests/color/wcs_transform_kit.h"
#include "tests/color/world_kit2.h"
#include "tests/support/cpu_topology.h"
#include "tests/support/temp_dir.h"

namespace {

using ptest::Bytes;
using wcsasm::chain;
using wcsasm::conversion;
using wcsasm::describeAll;

constexpr uint32_t kXyz = CMM_SPACE_XYZ, kLab = CMM_SPACE_LAB, kJab = CMM_SPACE_JAB, kLch = CMM_SPACE_LCH,
                   kSrgb = CMM_SPACE_SRGB;

// The FOGRA39L chart's K = 0 patches as a CMY printer model document (icc-profiles-free).
std::string fograCmy() {
  static std::string text;
  if (text.empty()) {
    tsupport::TempDir d("tovrel_wcsasm_");
    const std::string xml = d.file("cmy.xml");
    tsupport::run(tsupport::python() + " " + tsupport::quote(tsupport::sourceDir() + "/tools/ti3_to_wcs.py") +
                  " --device cmy-printer /usr/share/color/icc/FOGRA39L.ti3 " + tsupport::quote(xml));
    text = ctest::readAll(xml);
  }
  return text;
}

std::string rgbPrinter() { return wcsasm::syntheticRgbDevice("cdm:RGBPrinterDevice"); }

class WcsTransform : public ctest::Engine {
 protected:
  void TearDown() override {
    for (cmmHandle& h : held) cmmHandleRelease(&ctx, &h);
    held.clear();
    ctest::Engine::TearDown();
  }
  cmmHandle* profile(const std::vector<std::string>& documents) {
    held.emplace_back();
    cmmHandle* p = &held.back();
    EXPECT_EQ(wcsasm::wcsProfile(&ctx, p, documents), 0u);
    return p;
  }
  cmmHandle* keep(const cmmHandle& h) {
    held.push_back(h);
    return &held.back();
  }
  // Builds one side into a new pipeline; answers the error (0 on success) and leaves the pipeline in *out.
  uint32_t build(cmmHandle* p, int32_t direction, uint32_t space, int32_t intent, cmmHandle** out = nullptr) {
    cmmHandle pipeline;
    cmmHandleInit(&ctx, &pipeline, 0);
    cmmWcsTransformBuild(&ctx, &pipeline, space, p, direction, intent);
    const uint32_t code = cmmFailed(&ctx) ? error() : 0;
    clear();
    cmmHandle* kept = keep(pipeline);
    if (out) *out = kept;
    return code;
  }
  // The device model of a profile's model set, built alone in one direction.
  std::string model(cmmHandle* p, int32_t direction, int32_t intent, cmmHandle* into = nullptr) {
    cmmWcsModelSet set;
    EXPECT_EQ(wcsasm::readSet(&ctx, p, intent, &set), 0u);
    cmmHandle pipeline;
    cmmPipelineCreate(&ctx, &pipeline, 0, 0, 0, nullptr);
    cmmHandle* m = &set.slots[CMM_WCS_SLOT_DEVICE];
    switch (cmmWcsProfileOf(m)->device.deviceKind) {
      case CMM_WCS_LCD:
        cmmMonitorModelBuild(&ctx, &pipeline, m, direction);
        break;
      case CMM_WCS_VIRTUAL:
        cmmVirtualModelBuild(&ctx, &pipeline, m, direction);
        break;
      case CMM_WCS_CAMERA:
        cmmCaptureModelCreate(&ctx, &pipeline, m, direction);
        break;
      default:
        cmmPrinterModelBuild(&ctx, &pipeline, m, direction, intent);
        break;
    }
    EXPECT_FALSE(cmmFailed(&ctx)) << std::hex << error();
    const std::string s = describeAll(pipeline);
    cmmWcsModelSetRelease(&ctx, &set);
    if (into)
      *into = pipeline;
    else
      cmmHandleRelease(&ctx, &pipeline);
    return s;
  }
  std::vector<float> eval(cmmHandle* element, std::vector<float> in, uint32_t outs = 3) {
    return wtest::evaluate(&ctx, element, in, outs);
  }

  std::deque<cmmHandle> held;
};

// The viewing conditions of the appearance fixture as the element's parameter block.
cmmWcsAppearance boothConditions(cmmHandle* ctx) {
  cmmHandle h;
  const std::string text = wcsasm::appearance();
  Bytes b(text.begin(), text.end());
  cmmHandle s;
  cmmStreamOpenMemory(ctx, &s, uint32_t(b.size()), b.data(), 0, 0);
  cmmWcsProfileCreate(ctx, &h, &s, nullptr);
  cmmWcsAppearance a = cmmWcsProfileOf(&h)->appearance;
  cmmHandleRelease(ctx, &h);
  cmmHandleRelease(ctx, &s);
  return a;
}

// Value functors for all sixteen named points, then `last`.
std::string allPoints(const std::string& last = "") {
  std::string items;
  for (const auto& p : kCmmWcsDestinationPoints) items += wcsasm::value(p.name);
  for (const auto& p : kCmmWcsSourcePoints) items += wcsasm::value(p.name);
  return items + last;
}

// ---- the chains ------------------------------------------------------------------------------

// Source side, for every device family the engine has, with and without an appearance model: the
// device model forward, the appearance function, then the conversion into the target. The numbers
// equal those of the same pieces assembled by hand.
TEST_F(WcsTransform, SourceSideChains) {
  const struct {
    const char* name;
    std::string document;
  } devices[] = {{"LCD display", wcsasm::fixture("lcd_monitor.xml")},
                 {"virtual device", ctest::readAll(tsupport::sourceDir() + "/fuzz/corpus/fuzz_color_wcs/bare-virtual.xml")},
                 {"camera", wcsasm::syntheticRgbDevice("cdm:CameraDevice")},
                 {"RGB printer", rgbPrinter()}};
  const cmmWcsAppearance booth = boothConditions(&ctx);
  for (const auto& d : devices) {
    for (const bool withAppearance : {false, true}) {
      SCOPED_TRACE(std::string(d.name) + (withAppearance ? " with appearance" : ""));
      std::vector<std::string> docs = {d.document};
      if (withAppearance) docs.push_back(wcsasm::appearance());
      cmmHandle* p = profile(docs);
      for (const uint32_t target : {kLab, kXyz, kJab}) {
        cmmHandle* built = nullptr;
        ASSERT_EQ(build(p, 1, target, 1, &built), 0u);
        cmmHandle byHand;
        const std::string device = model(p, 1, 1, &byHand);
        uint32_t reached = kXyz;
        std::string words = device;
        if (withAppearance) {
          cmmHandle f;
          cmmFunctionElementCreate(&ctx, &f, cmmCam02Forward, 3, 3, int32_t(sizeof booth), &booth);
          cmmPipelineInsert(&ctx, &byHand, -1, 0, 1, &f);
          words = chain({words, "appearance"});
          reached = kJab;
        }
        cmmPipelineAddSpaceConversion(&ctx, &byHand, 1, reached, target);
        EXPECT_EQ(describeAll(*built), chain({words, conversion(&ctx, reached, target)}));
        for (const std::vector<float>& c : {std::vector<float>{255, 255, 255}, {0, 0, 0}, {200, 90, 30}, {12, 140, 240}})
          EXPECT_EQ(eval(built, c), eval(&byHand, c)) << c[0] << " " << c[1] << " " << c[2];
        cmmHandleRelease(&ctx, &byHand);
      }
    }
  }
  // The Part's example: a display with an appearance model, towards 'Lab '.
  cmmHandle* built = nullptr;
  ASSERT_EQ(build(profile({wcsasm::fixture("lcd_monitor.xml"), wcsasm::appearance()}), 1, kLab, 0, &built), 0u);
  std::printf("display source, appearance, to Lab: %s\n", describeAll(*built).c_str());
}

// Destination side: the gamut-map step in its stimulus space, the appearance function after a
// conversion into XYZ, then the inverse model in the space it takes (Jab for printers, XYZ otherwise).
TEST_F(WcsTransform, DestinationSideChains) {
  const std::string network = wcsasm::gamutMap("HPMinCD_Relative", wcsasm::procedure("Lab", wcsasm::lightnessShift(0)));
  const struct {
    const char* name;
    std::string document;
    uint32_t modelSpace;
  } devices[] = {{"RGB printer", rgbPrinter(), kJab},
                 {"LCD display", wcsasm::fixture("lcd_monitor.xml"), kXyz},
                 {"virtual device", ctest::readAll(tsupport::sourceDir() + "/fuzz/corpus/fuzz_color_wcs/bare-virtual.xml"),
                  kXyz}};
  for (const auto& d : devices) {
    for (const int with : {0, 1, 2, 3}) {  // bit 0 appearance, bit 1 gamut map
      SCOPED_TRACE(std::string(d.name) + " " + std::to_string(with));
      std::vector<std::string> docs = {d.document};
      if (with & 1) docs.push_back(wcsasm::appearance());
      if (with & 2) docs.push_back(network);
      cmmHandle* p = profile(docs);
      for (const uint32_t from : {kSrgb, kLab, kXyz}) {
        cmmHandle* built = nullptr;
        ASSERT_EQ(build(p, 0, from, 1, &built), 0u);
        uint32_t space = from;
        std::vector<std::string> words;
        if (with & 2) {
          words.push_back(conversion(&ctx, space, kLab));
          words.push_back("network");
          space = kLab;
        }
        if (with & 1) {
          words.push_back(conversion(&ctx, space, kXyz));
          words.push_back("appearance");
          space = kJab;
        }
        words.push_back(conversion(&ctx, space, d.modelSpace));
        words.push_back(model(p, 0, 1));
        EXPECT_EQ(describeAll(*built), chain(words)) << ptest::sigText(from);
      }
    }
  }
  cmmHandle* built = nullptr;
  ASSERT_EQ(build(profile({rgbPrinter(), wcsasm::appearance(), network}), 0, kSrgb, 1, &built), 0u);
  std::printf("printer destination, gamut map in Lab, appearance, from sRGB: %s\n", describeAll(*built).c_str());
}

// FOGRA39L's printer model (CMYK when the engine builds it, else the chart's K = 0 patches as CMY) with
// the booth's appearance and a gamut-map network: both sides dumped as the Part's chains.
TEST_F(WcsTransform, FograChainsOnBothSides) {
  tsupport::TempDir dir("tovrel_wcsasm_");
  const std::string xml = dir.file("cmyk.xml");
  tsupport::run(tsupport::python() + " " + tsupport::quote(tsupport::sourceDir() + "/tools/ti3_to_wcs.py") +
                " --device cmyk-printer /usr/share/color/icc/FOGRA39L.ti3 " + tsupport::quote(xml));
  const std::string network = wcsasm::gamutMap("SGCK", wcsasm::procedure("Jab", allPoints(wcsasm::lightnessShift(0))));
  cmmHandle* p = profile({ctest::readAll(xml), wcsasm::appearance(), network});
  const char* kind = "CMYK";
  cmmHandle* source = nullptr;
  if (build(p, 1, kLab, 0, &source) == CMM_ERR_NO_WCS) {
    p = profile({fograCmy(), wcsasm::appearance(), network});
    kind = "CMY";
    ASSERT_EQ(build(p, 1, kLab, 0, &source), 0u);
  }
  cmmHandle* destination = nullptr;
  ASSERT_EQ(build(p, 0, kSrgb, 0, &destination), 0u);
  EXPECT_EQ(describeAll(*source), chain({model(p, 1, 0), "appearance", conversion(&ctx, kJab, kLab)}));
  EXPECT_EQ(describeAll(*destination), chain({conversion(&ctx, kSrgb, kJab), "network", conversion(&ctx, kJab, kXyz),
                                              "appearance", model(p, 0, 0)}));
  std::printf("FOGRA39L %s source to Lab: %s\nFOGRA39L %s destination from sRGB: %s\n", kind,
              describeAll(*source).c_str(), kind, describeAll(*destination).c_str());
}

// Only a device model: device then conversion on the source side; no gamut-map and no appearance step
// on the destination side. A gamut-map model without a network still moves into its stimulus space.
TEST_F(WcsTransform, DeviceOnlyAndNetworkless) {
  cmmHandle* lcd = profile({wcsasm::fixture("lcd_monitor.xml")});
  cmmHandle* built = nullptr;
  ASSERT_EQ(build(lcd, 1, kLab, 0, &built), 0u);
  EXPECT_EQ(describeAll(*built), chain({model(lcd, 1, 0), conversion(&ctx, kXyz, kLab)}));
  ASSERT_EQ(build(lcd, 0, kLab, 0, &built), 0u);
  EXPECT_EQ(describeAll(*built), chain({conversion(&ctx, kLab, kXyz), model(lcd, 0, 0)}));
  // The baseline alone: 'Jab ' by default, and back to XYZ for the display.
  cmmHandle* bare = profile({wcsasm::fixture("lcd_monitor.xml"), wcsasm::gamutMap("SGCK", "")});
  ASSERT_EQ(build(bare, 0, kLab, 0, &built), 0u);
  EXPECT_EQ(describeAll(*built),
            chain({conversion(&ctx, kLab, kJab), conversion(&ctx, kJab, kXyz), model(bare, 0, 0)}));
}

// ---- the gamut-map network's named points ---------------------------------------------------------

// Every point the network names holds what the destination's forward model (or the source side) gives
// at the point's device colour, as L, a, b of the stimulus space's encoding (J, a, b for Jab). The
// network computes with them from its first evaluation on.
TEST_F(WcsTransform, NamedPointsReadBack) {
  const struct {
    const char* name;
    std::string document;
    bool subtractive;
    const char* stimulus;
    uint32_t space;
  } rows[] = {{"RGB printer, Lab", rgbPrinter(), false, "Lab", kLab},
              {"RGB printer, Jab", rgbPrinter(), false, "Jab", kJab},
              {"FOGRA39L CMY printer, Lab", fograCmy(), true, "Lab", kLab},
              {"LCD display, Lab", wcsasm::fixture("lcd_monitor.xml"), false, "Lab", kLab}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    cmmHandle* p =
        profile({r.document, wcsasm::appearance(), wcsasm::gamutMap("SGCK", wcsasm::procedure(r.stimulus, allPoints()))});
    cmmWcsModelSet set;
    ASSERT_EQ(wcsasm::readSet(&ctx, p, 0, &set), 0u);
    // D: the forward device model at intent 0, the appearance function, the conversion into S.
    cmmHandle d;
    model(p, 1, 0, &d);
    const cmmWcsAppearance booth = cmmWcsProfileOf(&set.slots[CMM_WCS_SLOT_APPEARANCE])->appearance;
    cmmHandle f;
    cmmFunctionElementCreate(&ctx, &f, cmmCam02Forward, 3, 3, int32_t(sizeof booth), &booth);
    cmmPipelineInsert(&ctx, &d, -1, 0, 1, &f);
    cmmPipelineAddSpaceConversion(&ctx, &d, 1, kJab, r.space);
    // Two main pipelines: empty (the sRGB conversion gives the source points) and one of three inputs.
    for (const bool empty : {true, false}) {
      SCOPED_TRACE(empty ? "empty main pipeline" : "main pipeline from XYZ");
      cmmHandle main;
      cmmHandleInit(&ctx, &main, 0);
      uint32_t space = kSrgb;
      cmmHandle source;
      cmmHandleInit(&ctx, &source, 0);
      if (!empty) {
        const float halve[9] = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f};
        const cmmBuffer coefficients{9, 1, CMM_TYPE_FLOAT32, 0, const_cast<float*>(halve)};
        cmmHandle m;
        cmmMatrixElementCreate(&ctx, &m, 3, 3, &coefficients);
        cmmPipelineCreate(&ctx, &main, 0, 1, 1, &m);
        cmmPipelineCreate(&ctx, &source, 0, 0, 1, &m);
        space = kXyz;
      }
      cmmPipelineAddSpaceConversion(&ctx, &source, 1, space, r.space);
      cmmWcsGamutMapAppend(&ctx, &set, &main, &space, 0);
      ASSERT_FALSE(cmmFailed(&ctx)) << std::hex << error();
      EXPECT_EQ(space, r.space);
      cmmHandle* network = wcsasm::networkIn(&ctx, &main);
      ASSERT_NE(network, nullptr);
      for (const auto& pt : kCmmWcsDestinationPoints) {
        const float* c = r.subtractive ? pt.subtractive : pt.additive;
        const std::vector<float> o = eval(&d, {c[0], c[1], c[2]});
        const std::vector<float> want = {o[0] / 2.55f, o[1] - 128, o[2] - 128};
        EXPECT_EQ(wcsasm::point(&ctx, network, pt.name), want) << pt.name;
      }
      for (const auto& pt : kCmmWcsSourcePoints) {
        const std::vector<float> o = eval(&source, {pt.additive[0], pt.additive[1], pt.additive[2]});
        EXPECT_EQ(wcsasm::point(&ctx, network, pt.name), (std::vector<float>{o[0] / 2.55f, o[1] - 128, o[2] - 128}))
            << pt.name;
      }
      if (empty && r.space == kLab) {
        // sRGB's white and black in Lab: an independent anchor for the source points.
        const std::vector<float> white = wcsasm::point(&ctx, network, "SrcWhite");
        EXPECT_NEAR(white[0], 100, 0.05);
        EXPECT_NEAR(white[1], 0, 0.05);
        EXPECT_NEAR(white[2], 0, 0.05);
        EXPECT_NEAR(wcsasm::point(&ctx, network, "SrcBlack")[0], 0, 0.05);
      }
      // The network's output is its last Value, SrcYellow, encoded: the written store is in use.
      const std::vector<float> yellow = wcsasm::point(&ctx, network, "SrcYellow");
      const std::vector<float> out = eval(network, {128, 128, 128});
      EXPECT_NEAR(out[0], yellow[0] * 2.55f, 1e-3);
      EXPECT_NEAR(out[1], yellow[1] + 128, 1e-3);
      EXPECT_NEAR(out[2], yellow[2] + 128, 1e-3);
      // The model gave its network to the pipeline.
      EXPECT_EQ(cmmWcsProfileOf(&set.slots[CMM_WCS_SLOT_PERCEPTUAL])->gamutMap.network.payload, nullptr);
      cmmHandleRelease(&ctx, &main);
      cmmHandleRelease(&ctx, &source);
      // The network can be appended once per model set: read it afresh for the next pipeline.
      cmmWcsModelSetRelease(&ctx, &set);
      ASSERT_EQ(wcsasm::readSet(&ctx, p, 0, &set), 0u);
    }
    cmmHandleRelease(&ctx, &d);
    cmmWcsModelSetRelease(&ctx, &set);
  }
}

// A network naming none of the points is appended as it was; a Value narrower than a colour takes
// only what fits; a source of one channel names no source points.
TEST_F(WcsTransform, PointsTheNetworkDoesNotHold) {
  const std::string items = wcsasm::value("Other", "p: 10 20 30") +
                            "<Functor FunctorID=\"Value\" InfoText=\"DstWhite\" YDim=\"1\" Parameter=\"p: -5\"/>" +
                            wcsasm::value("SrcWhite", "p: 1 2 3");
  cmmHandle* p = profile({rgbPrinter(), wcsasm::gamutMap("SGCK", wcsasm::procedure("Lab", items))});
  cmmWcsModelSet set;
  ASSERT_EQ(wcsasm::readSet(&ctx, p, 0, &set), 0u);
  // A one-channel main pipeline: a curve set of one channel.
  cmmHandle gray, one;
  cmmCurveSetCreate(&ctx, &one, 1, 2, CMM_CURVE_LINEAR, nullptr);
  cmmPipelineCreate(&ctx, &gray, 0, 0, 1, &one);
  uint32_t space = kXyz;
  cmmWcsGamutMapAppend(&ctx, &set, &gray, &space, 0);
  ASSERT_FALSE(cmmFailed(&ctx)) << std::hex << error();
  cmmHandle* network = wcsasm::networkIn(&ctx, &gray);
  ASSERT_NE(network, nullptr);
  EXPECT_EQ(wcsasm::point(&ctx, network, "Other"), (std::vector<float>{10, 20, 30}));
  EXPECT_EQ(wcsasm::point(&ctx, network, "SrcWhite"), (std::vector<float>{1, 2, 3}));
  const std::vector<float> white = wcsasm::point(&ctx, network, "DstWhite");
  ASSERT_EQ(white.size(), 1u);
  EXPECT_GT(white[0], 80) << "the printer's white lightness";
  cmmHandleRelease(&ctx, &gray);
  cmmWcsModelSetRelease(&ctx, &set);
}

// A four-channel destination: "DstBlack" is all four inks, the other points leave black out.
TEST_F(WcsTransform, FourChannelDestinationPoints) {
  tsupport::TempDir dir("tovrel_wcsasm_");
  const std::string xml = dir.file("cmyk.xml");
  tsupport::run(tsupport::python() + " " + tsupport::quote(tsupport::sourceDir() + "/tools/ti3_to_wcs.py") +
                " --device cmyk-printer /usr/share/color/icc/FOGRA39L.ti3 " + tsupport::quote(xml));
  cmmHandle* p = profile({ctest::readAll(xml), wcsasm::gamutMap("SGCK", wcsasm::procedure("Lab", allPoints()))});
  cmmWcsModelSet set;
  ASSERT_EQ(wcsasm::readSet(&ctx, p, 0, &set), 0u);
  cmmHandle d;
  cmmPipelineCreate(&ctx, &d, 0, 0, 0, nullptr);
  cmmPrinterModelBuild(&ctx, &d, &set.slots[CMM_WCS_SLOT_DEVICE], 1, 0);
  if (cmmFailed(&ctx)) {
    EXPECT_EQ(error(), CMM_ERR_NO_WCS);
    clear();
    cmmHandleRelease(&ctx, &d);
    cmmWcsModelSetRelease(&ctx, &set);
    GTEST_SKIP() << "no CMYK printer model yet";
  }
  cmmPipelineAddSpaceConversion(&ctx, &d, 1, kXyz, kLab);
  cmmHandle main;
  cmmHandleInit(&ctx, &main, 0);
  uint32_t space = kSrgb;
  cmmWcsGamutMapAppend(&ctx, &set, &main, &space, 0);
  ASSERT_FALSE(cmmFailed(&ctx)) << std::hex << error();
  cmmHandle* network = wcsasm::networkIn(&ctx, &main);
  ASSERT_NE(network, nullptr);
  for (int i = 0; i < kCmmWcsPointCount; ++i) {
    const cmmWcsNamedPoint& pt = kCmmWcsDestinationPoints[i];
    const std::vector<float> o =
        eval(&d, {pt.subtractive[0], pt.subtractive[1], pt.subtractive[2], i == 1 ? 255.0f : 0.0f});
    EXPECT_EQ(wcsasm::point(&ctx, network, pt.name), (std::vector<float>{o[0] / 2.55f, o[1] - 128, o[2] - 128}))
        << pt.name;
  }
  EXPECT_LT(wcsasm::point(&ctx, network, "DstBlack")[0], 20) << "all four inks";
  cmmHandleRelease(&ctx, &main);
  cmmHandleRelease(&ctx, &d);
  cmmWcsModelSetRelease(&ctx, &set);
}

// The network placed in a world acts on its colours: a lightness shift of 20 in Lab lightens a
// display's mid gray against the same network without the shift.
TEST_F(WcsTransform, NetworkActsInTheWorld) {
  const uint8_t gray[3] = {90, 90, 90};
  uint8_t out[2][3];
  for (int k = 0; k < 2; ++k) {
    cmmHandle* p = profile({wcsasm::fixture("lcd_monitor.xml"),
                            wcsasm::gamutMap("SGCK", wcsasm::procedure("Lab", wcsasm::lightnessShift(k ? 20.0f : 0.0f)))});
    cmmHandle srgb, w;
    ASSERT_EQ(cmmColorSpaceProfile(&ctx, &srgb, kSrgb), 0);
    keep(srgb);
    std::vector<cmmHandle> list = {srgb, *p};
    const int32_t intent = 0;
    ASSERT_EQ(cmmWorldCreate(&ctx, &w, 2, list.data(), 1, &intent, CMM_FLAG_WCS), 0) << std::hex << error();
    keep(w);
    ASSERT_EQ(cmmWorldApplyColor(&ctx, &w, 1, 3, gray, 3, out[k]), 0);
  }
  for (int c = 0; c < 3; ++c) EXPECT_GT(int(out[1][c]), int(out[0][c]) + 20) << c;
}

// ---- intents --------------------------------------------------------------------------------------

// The table holds a gamut map for intent 0 (in Lab) and one for intents 1 and 3 (in Lch): intent 3
// uses the latter, and intent 2, without a document of its own, gets no gamut-map step.
TEST_F(WcsTransform, IntentChoosesTheGamutMap) {
  cmmHandle* p = profile({rgbPrinter(),
                          wcsasm::gamutMap("SGCK", wcsasm::procedure("Lab", wcsasm::lightnessShift(1))),
                          wcsasm::gamutMap("HPMinCD_Relative", wcsasm::procedure("Lch", wcsasm::lightnessShift(2)))});
  const struct {
    int32_t intent;
    uint32_t stimulus;  // 0: no gamut-map step
  } rows[] = {{0, kLab}, {1, kLch}, {2, 0}, {3, kLch}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.intent);
    cmmHandle* built = nullptr;
    ASSERT_EQ(build(p, 0, kSrgb, r.intent, &built), 0u);
    const std::string tail = model(p, 0, r.intent);
    if (r.stimulus)
      EXPECT_EQ(describeAll(*built), chain({conversion(&ctx, kSrgb, r.stimulus), "network",
                                            conversion(&ctx, r.stimulus, kJab), tail}));
    else
      EXPECT_EQ(describeAll(*built), chain({conversion(&ctx, kSrgb, kJab), tail}));
  }
}

// ---- failures -------------------------------------------------------------------------------------

TEST_F(WcsTransform, Failures) {
  // No device element: device kind 0, on either side (the destination side fails building D first).
  cmmHandle* none = profile({"<cdm:ColorDeviceModel xmlns:cdm=\"u\"><cdm:Description><cdm:Text>x</cdm:Text>"
                             "</cdm:Description></cdm:ColorDeviceModel>"});
  EXPECT_EQ(build(none, 1, kLab, 0), CMM_ERR_DEVICE_KIND);
  EXPECT_EQ(build(none, 0, kLab, 0), CMM_ERR_DEVICE_KIND);
  cmmHandle* noneMapped = profile({"<cdm:ColorDeviceModel xmlns:cdm=\"u\"><cdm:Description><cdm:Text>x</cdm:Text>"
                                   "</cdm:Description></cdm:ColorDeviceModel>",
                                   wcsasm::gamutMap("SGCK", "")});
  EXPECT_EQ(build(noneMapped, 0, kLab, 0), CMM_ERR_DEVICE_KIND);
  // An ICC profile without 'MS00'.
  cmmHandle icc;
  wtest2::loadFile(&ctx, &icc, wtest2::icc("colord/sRGB.icc"));
  cmmHandle* plain = keep(icc);
  EXPECT_EQ(build(plain, 1, kLab, 0), CMM_ERR_NO_WCS);
  EXPECT_EQ(build(plain, 0, kLab, 0), CMM_ERR_NO_WCS);
  // A camera has no inverse: its builder's refusal passes.
  cmmHandle* camera = profile({wcsasm::syntheticRgbDevice("cdm:CameraDevice")});
  EXPECT_EQ(build(camera, 0, kXyz, 0), CMM_ERR_ARGUMENT);
  // Bad arguments.
  cmmHandle* lcd = profile({wcsasm::fixture("lcd_monitor.xml")});
  EXPECT_EQ(build(lcd, 2, kLab, 0), CMM_ERR_ARGUMENT);
  cmmHandle empty;
  cmmHandleInit(&ctx, &empty, 0);
  EXPECT_EQ(build(&empty, 1, kLab, 0), CMM_ERR_ARGUMENT);
  cmmWcsTransformBuild(&ctx, nullptr, kLab, lcd, 1, 0);
  EXPECT_EQ(error(), CMM_ERR_ARGUMENT);
  clear();
  // A target the engine cannot convert into.
  EXPECT_EQ(build(lcd, 1, cmmSig("CMYK"), 0), CMM_ERR_ARGUMENT);
}

// Every allocation of a destination build (gamut map with network, appearance, printer inverse) may
// fail: the failure passes up, nothing leaks and the partly built pipeline is the caller's to release.
TEST_F(WcsTransform, AllocationFailuresReleaseEverything) {
  cmmHandle* p = profile({rgbPrinter(), wcsasm::appearance(),
                          wcsasm::gamutMap("SGCK", wcsasm::procedure("Jab", allPoints()))});
  // Count the allocations of one build.
  heap.failNext(0);
  const long before = heap.calls;
  cmmHandle* built = nullptr;
  ASSERT_EQ(build(p, 0, kSrgb, 0, &built), 0u);
  const long total = heap.calls - before;
  ASSERT_GT(total, 10);
  const long live = heap.live;
  int failures = 0;
  for (long n = 1; n <= total; n += (n < 200 ? 1 : 7)) {
    heap.failNext(n);
    cmmHandle pipeline;
    cmmHandleInit(&ctx, &pipeline, 0);
    cmmWcsTransformBuild(&ctx, &pipeline, kSrgb, p, 0, 0);
    if (cmmFailed(&ctx)) {
      ++failures;
      EXPECT_EQ(error(), CMM_ERR_NOMEM) << n;
    }
    clear();
    heap.failAt = 0;
    cmmHandleRelease(&ctx, &pipeline);
    EXPECT_EQ(heap.live, live) << "allocation " << n;
  }
  EXPECT_GT(failures, 0);
}

// ---- in colour worlds -----------------------------------------------------------------------------

class WcsWorlds : public WcsTransform {
 protected:
  // A world through the profiles with one intent; answers the service result.
  int32_t world(std::vector<cmmHandle*> chain, uint32_t flags, int32_t intent, cmmHandle* w) {
    std::vector<cmmHandle> list;
    for (cmmHandle* p : chain) list.push_back(*p);
    return cmmWorldCreate(&ctx, w, int32_t(list.size()), list.data(), 1, &intent, flags);
  }
  cmmHandle* srgb() {
    cmmHandle h;
    EXPECT_EQ(cmmColorSpaceProfile(&ctx, &h, kSrgb), 0);
    return keep(h);
  }
};

// The models act only with the world flag for them; without it the display profile's ICC tags
// (written from the same fit) are used, and the two worlds agree closely.
TEST_F(WcsWorlds, FlagChoosesModelsOrTags) {
  cmmHandle* lcd = profile({wcsasm::fixture("lcd_monitor.xml")});
  cmmHandle* in = srgb();
  cmmHandle models, tags, ignoring;
  ASSERT_EQ(world({in, lcd}, CMM_FLAG_WCS | CMM_FLAG_KEEP_PIPELINE, 1, &models), 0);
  keep(models);
  ASSERT_EQ(world({in, lcd}, CMM_FLAG_KEEP_PIPELINE, 1, &tags), 0);
  keep(tags);
  // The service API's ignore flag (0x40) is no engine flag: the tags again.
  ASSERT_EQ(world({in, lcd}, 0x40 | CMM_FLAG_KEEP_PIPELINE, 1, &ignoring), 0);
  keep(ignoring);
  const std::string withModels = describeAll(cmmWorldOf(&models)->linkState.pipeline);
  const std::string withTags = describeAll(cmmWorldOf(&tags)->linkState.pipeline);
  EXPECT_EQ(withModels, chain({conversion(&ctx, kSrgb, kXyz), model(lcd, 0, 1)}));
  EXPECT_NE(withTags, withModels);
  EXPECT_EQ(describeAll(cmmWorldOf(&ignoring)->linkState.pipeline), withTags);
  // The models' table holds what their pipeline computes; the display's absolute colours (a D65 white)
  // are not the ICC tags' relative ones, so the two worlds differ where the whites do.
  cmmHandle* kept = &cmmWorldOf(&models)->linkState.pipeline;
  double worst = 0, apart = 0;
  for (int r = 0; r < 256; r += 51)
    for (int g = 0; g < 256; g += 51)
      for (int b = 0; b < 256; b += 51) {
        const uint8_t c[3] = {uint8_t(r), uint8_t(g), uint8_t(b)};
        uint8_t a[3], t[3];
        ASSERT_EQ(cmmWorldApplyColor(&ctx, &models, 1, 3, c, 3, a), 0);
        ASSERT_EQ(cmmWorldApplyColor(&ctx, &tags, 1, 3, c, 3, t), 0);
        const std::vector<float> direct = eval(kept, {float(r), float(g), float(b)});
        for (int k = 0; k < 3; ++k) {
          const double v = std::clamp(double(direct[size_t(k)]), 0.0, 255.0);
          worst = std::max(worst, std::fabs(double(a[k]) - v));
          apart = std::max(apart, std::fabs(double(a[k]) - t[k]));
        }
      }
  std::printf("sRGB to the LCD model: table against its pipeline at most %.2f of 255; models against ICC tags %.0f\n",
              worst, apart);
  // The inverse tone curves are steep near black, where the grid's straight pieces fall short most.
  EXPECT_LE(worst, 8.0);
  // A profile without model data and the flag: its ICC tags, as ever.
  cmmHandle plain;
  wtest2::loadFile(&ctx, &plain, wtest2::icc("colord/AdobeRGB1998.icc"));
  cmmHandle w;
  EXPECT_EQ(world({in, keep(plain)}, CMM_FLAG_WCS, 1, &w), 0);
  keep(w);
  // A model-only profile without the flag has nothing to convert with.
  cmmHandle* printer = profile({rgbPrinter()});
  cmmHandle none;
  EXPECT_NE(world({in, printer}, 0, 1, &none), 0);
  EXPECT_EQ(cmmLastError(&ctx), CMM_ERR_NO_TRANSFORM);
  keep(none);
  clear();
}

// Both directions: a WCS source towards sRGB and sRGB towards a WCS destination, every intent.
TEST_F(WcsWorlds, BothDirectionsEveryIntent) {
  cmmHandle* p = profile({rgbPrinter(), wcsasm::appearance(),
                          wcsasm::gamutMap("SGCK", wcsasm::procedure("Jab", wcsasm::lightnessShift(0))),
                          wcsasm::gamutMap("HPMinCD_Relative", wcsasm::procedure("Lab", wcsasm::lightnessShift(0)))});
  cmmHandle* in = srgb();
  for (int32_t intent = 0; intent < 4; ++intent) {
    SCOPED_TRACE(intent);
    cmmHandle to, from;
    // A coarse table: what is checked here is the chain, not the sampling.
    const uint32_t coarse = CMM_FLAG_WCS | 2u << CMM_FLAG_QUALITY_SHIFT;
    ASSERT_EQ(world({in, p}, coarse, intent, &to), 0) << std::hex << cmmLastError(&ctx);
    keep(to);
    ASSERT_EQ(world({p, in}, coarse, intent, &from), 0) << std::hex << cmmLastError(&ctx);
    keep(from);
    // The printer's white paper comes out near white, its full ink near black.
    uint8_t rgb[3];
    const uint8_t paper[3] = {255, 255, 255}, ink[3] = {0, 0, 0};
    ASSERT_EQ(cmmWorldApplyColor(&ctx, &from, 1, 3, paper, 3, rgb), 0);
    if (intent != 3) {
      EXPECT_GT(rgb[1], 200);
    }
    ASSERT_EQ(cmmWorldApplyColor(&ctx, &from, 1, 3, ink, 3, rgb), 0);
    EXPECT_LT(rgb[1], 80);
  }
}

// ---- threads --------------------------------------------------------------------------------------

// Each thread evaluates its own clone of an assembled destination pipeline (network, appearance,
// printer inverse with its gamut boundary) and gets the bits one thread gets; an image through the
// world gives the same bytes on one, two and eight workers.
TEST(WcsTransformThreads, ClonesAndWorkersGiveTheSameBits) {
  wtest2::ThreadHeap heap;
  cmmHandle ctx;
  ASSERT_EQ(cmmInit(&ctx, &heap.allocator), 0);
  cmmHandle p;
  ASSERT_EQ(wcsasm::wcsProfile(&ctx, &p, {fograCmy(), wcsasm::appearance(),
                                          wcsasm::gamutMap("SGCK", wcsasm::procedure("Jab", allPoints(
                                                                                             wcsasm::lightnessShift(0))))}),
            0u);
  cmmHandle built;
  cmmHandleInit(&ctx, &built, 0);
  cmmWcsTransformBuild(&ctx, &built, kSrgb, &p, 0, 0);
  ASSERT_FALSE(cmmFailed(&ctx)) << std::hex << cmmLastError(&ctx);
  std::vector<float> colours;
  for (int i = 0; i < 600; ++i)
    colours.insert(colours.end(), {float(i * 37 % 256), float(i * 91 % 256), float(i * 13 % 256)});
  auto run = [&](cmmHandle* c, cmmHandle* pipeline, std::vector<float>* out) {
    out->assign(colours.size(), 0);
    for (size_t i = 0; i < colours.size(); i += 3)
      cmmElementEvaluate(c, pipeline, nullptr, 3, &colours[i], 3, &(*out)[i]);
  };
  std::vector<float> one;
  run(&ctx, &built, &one);
  constexpr int kThreads = 4;
  cmmHandle contexts[kThreads], clones[kThreads];
  std::vector<float> results[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    cmmHandleInit(&ctx, &contexts[t], 0);
    cmmHandleClone(&ctx, &ctx, &contexts[t]);
    cmmHandleInit(&ctx, &clones[t], 0);
    cmmHandleClone(&ctx, &built, &clones[t]);
    ASSERT_FALSE(cmmFailed(&ctx));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { run(&contexts[t], &clones[t], &results[t]); });
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t], one) << t;
    cmmHandleRelease(&ctx, &clones[t]);
    cmmHandleRelease(&contexts[t], &contexts[t]);
  }
  cmmHandleRelease(&ctx, &built);

  // The world's image on the engine's workers.
  const uint32_t width = 173, rows = 311;
  const std::vector<uint8_t> image = wtest2::randomImage(width, rows, 3, 1, 11);
  auto convert = [&](uint32_t cores, uint32_t* workers) {
    tsupport::FakeTopology topology(1, int(cores));
    cmmHandle c;
    EXPECT_EQ(cmmInit(&c, &heap.allocator), 0);
    cmmHandle srgb, w;
    EXPECT_EQ(cmmColorSpaceProfile(&c, &srgb, kSrgb), 0);
    std::vector<cmmHandle> list = {srgb, p};
    const int32_t intent = 0;
    EXPECT_EQ(cmmWorldCreate(&c, &w, 2, list.data(), 1, &intent, CMM_FLAG_WCS | 2u << CMM_FLAG_QUALITY_SHIFT), 0);
    std::vector<uint8_t> out;
    EXPECT_EQ(wtest2::applyImage(&c, &w, width, rows, 3, 3, 1, 1, image, &out), 0);
    *workers = cmmPoolWorkers(&c);
    cmmRelease(&c, &w);
    cmmRelease(&c, &srgb);
    cmmRelease(&c, &c);
    return out;
  };
  uint32_t workers = 0;
  const std::vector<uint8_t> single = convert(1, &workers);
  EXPECT_EQ(workers, 0u);
  for (const uint32_t cores : {2u, 8u}) {
    EXPECT_EQ(convert(cores, &workers), single) << cores;
    EXPECT_EQ(workers, cores);
  }
  cmmRelease(&ctx, &p);
  cmmRelease(&ctx, &ctx);
  EXPECT_EQ(heap.live.load(), 0);
}

}  // namespace
