// Shared pieces of the WCS transform assembly tests: profiles made of model documents (a device model
// read as a profile, the others merged into its 'MS00' tag), gamut-map documents carrying a functor
// network, the model set read back from a profile, and a readable dump of a pipeline's elements.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "color/cmm_elements.h"
#include "color/cmm_profile.h"
#include "color/cmm_stream.h"
#include "color/wcs/cmm_capture.h"
#include "color/wcs/cmm_ciecam02.h"
#include "color/wcs/cmm_device_build.h"
#include "color/wcs/cmm_functor.h"
#include "color/wcs/cmm_media.h"
#include "color/wcs/cmm_monitor.h"
#include "color/wcs/cmm_printer.h"
#include "color/wcs/cmm_printer_cmyk.h"
#include "color/wcs/cmm_printer_ncolor.h"
#include "color/wcs/cmm_wcs_profile.h"
#include "tests/color/color_kit.h"
#include "tests/color/profile_kit.h"
#include "tests/color/world_kit.h"
#include "tests/support/run.h"

namespace wcsasm {

using ptest::Bytes;

inline std::string fixture(const std::string& name) {
  return ctest::readAll(tsupport::sourceDir() + "/tests/data/wcs/" + name);
}

// A gamut-map document on `baseline` whose private data carries `procedure` inline.
inline std::string gamutMap(const std::string& baseline, const std::string& procedure) {
  std::string s = "<gmm:GamutMapModel xmlns:gmm=\"u\">";
  if (!baseline.empty()) s += "<gmm:DefaultBaselineGamutMapModel>" + baseline + "</gmm:DefaultBaselineGamutMapModel>";
  if (!procedure.empty())
    s += std::string("<gmm:PlugInGamutMapModel GUID=\"") + kCmmWcsPluginGuid +
         "\"><orv:ORVPlugInData><orv:GamutMappingConfiguration>" + procedure +
         "</orv:GamutMappingConfiguration></orv:ORVPlugInData></gmm:PlugInGamutMapModel>";
  return s + "</gmm:GamutMapModel>";
}

// A Procedure whose entry list is the given items, in the given stimulus space.
inline std::string procedure(const std::string& stimulus, const std::string& items) {
  return "<Procedure InfoCode=\"Map\" StimulusCodes=\"" + stimulus + "\"><ObjectList Type=\"1\">" + items +
         "</ObjectList></Procedure>";
}

// A three-value Value functor named `name` (a parameter text may preset it).
inline std::string value(const std::string& name, const std::string& parameter = "") {
  return "<Functor FunctorID=\"Value\" InfoText=\"" + name + "\" YDim=\"3\"" +
         (parameter.empty() ? "" : " Parameter=\"" + parameter + "\"") + "/>";
}

// Adds `shift` to the lightness and passes the rest through.
inline std::string lightnessShift(float shift) {
  return "<Functor FunctorID=\"Add\"><Functor FunctorID=\"Watch\" YDim=\"1\"/><Functor FunctorID=\"Value\" "
         "YDim=\"1\" Parameter=\"s: " +
         std::to_string(shift) + "\"/></Functor>";
}

// A synthetic RGB device measured on a 5 x 5 x 5 chart: gamma 2.2 channels through a fixed primaries
// matrix, with a paper or flare floor. `element` is "cdm:RGBPrinterDevice" (samples in "cdm:ColorCube")
// or "cdm:CameraDevice" ("cdm:ColorSamples").
inline std::string syntheticRgbDevice(const std::string& element) {
  const bool printer = element == "cdm:RGBPrinterDevice";
  const char* list = printer ? "cdm:ColorCube" : "cdm:ColorSamples";
  static const double M[3][3] = {{41.0, 33.0, 18.0}, {21.0, 66.0, 8.0}, {2.0, 11.0, 70.0}};
  std::string s = "<cdm:ColorDeviceModel xmlns:cdm=\"u\"><" + element + "><cdm:MeasurementData><" + list + ">";
  char b[256];
  for (int i = 0; i < 125; ++i) {
    const double v[3] = {(i / 25) * 63.75, (i / 5 % 5) * 63.75, (i % 5) * 63.75};
    double lin[3], xyz[3];
    for (int k = 0; k < 3; ++k) lin[k] = std::pow(v[k] / 255.0, 2.2);
    for (int r = 0; r < 3; ++r) xyz[r] = 1.5 + 0.97 * (M[r][0] * lin[0] + M[r][1] * lin[1] + M[r][2] * lin[2]);
    std::snprintf(b, sizeof b,
                  "<cdm:Sample><cdm:RGB R=\"%.2f\" G=\"%.2f\" B=\"%.2f\"/><cdm:CIEXYZ X=\"%.4f\" Y=\"%.4f\" "
                  "Z=\"%.4f\"/></cdm:Sample>",
                  v[0], v[1], v[2], xyz[0], xyz[1], xyz[2]);
    s += b;
  }
  return s + "</" + list + "></cdm:MeasurementData></" + element + "></cdm:ColorDeviceModel>";
}

// The appearance document of the fixtures: a print booth under D65, dim surround.
inline std::string appearance() { return fixture("appearance.xml"); }

// A profile read from the first document, the others merged into its 'MS00' tag as the profile reader
// merges bare documents. Answers the first error (0 on success).
inline uint32_t wcsProfile(cmmHandle* ctx, cmmHandle* profile, const std::vector<std::string>& documents) {
  uint32_t code = ptest::read(ctx, profile, Bytes(documents[0].begin(), documents[0].end()));
  for (size_t i = 1; i < documents.size() && code == 0; ++i) {
    Bytes b(documents[i].begin(), documents[i].end());
    cmmHandle s;
    cmmStreamOpenMemory(ctx, &s, uint32_t(b.size()), b.data(), 0, 0);
    const int32_t took = cmmProfileReadWcs(ctx, profile, &s);
    if (cmmFailed(ctx) || !took) code = cmmLastError(ctx) ? cmmLastError(ctx) : CMM_ERR_FAILED;
    if (cmmContext* c = cmmContextOf(ctx)) c->lastError = 0, c->errorPending = 0;
    cmmHandleRelease(ctx, &s);
  }
  return code;
}

// The model set a profile's 'MS00' tag gives for an intent.
inline uint32_t readSet(cmmHandle* ctx, cmmHandle* profile, int32_t intent, cmmWcsModelSet* set) {
  cmmWcsModelSetInit(ctx, set);
  uint32_t size = 0;
  cmmProfileOf(profile)->getTag(ctx, profile, cmmSig("MS00"), &size, nullptr);
  Bytes tag(size);
  if (size) cmmProfileOf(profile)->getTag(ctx, profile, cmmSig("MS00"), &size, tag.data());
  cmmHandle s;
  cmmStreamOpenMemory(ctx, &s, uint32_t(tag.size()), tag.data(), 0, 0);
  cmmWcsModelsRead(ctx, &s, set, intent);
  const uint32_t code = cmmFailed(ctx) ? cmmLastError(ctx) : 0;
  if (cmmContext* c = cmmContextOf(ctx)) c->lastError = 0, c->errorPending = 0;
  cmmHandleRelease(ctx, &s);
  return code;
}

// One element as a word: conversion steps by their formula ("XYZ >Lab "), the models by their kind,
// "appearance" for XYZ to Jab under a model's viewing conditions, "network" for a functor network;
// pipelines are opened up, parallel ones in brackets.
inline std::string describe(const cmmHandle& e);

inline std::string describeAll(const cmmHandle& pipeline) {
  std::string s;
  const int32_t n = wtest::elementCount(pipeline);
  const cmmHandle* elements = static_cast<const cmmPipeline*>(pipeline.payload)->elements;
  for (int32_t i = 0; i < n; ++i) {
    const std::string d = describe(elements[i]);
    if (!d.empty()) s += (s.empty() ? "" : ", ") + d;
  }
  return s;
}

inline std::string describe(const cmmHandle& e) {
  const cmmElementIface* el = cmmElementOf(&e);
  switch (e.tag) {
    case CMM_OBJ_PIPELINE:
      if (!e.payload) return "";
      return static_cast<const cmmPipeline*>(e.payload)->parallel ? "[" + describeAll(e) + "]" : describeAll(e);
    case CMM_OBJ_FUNCTOR:
      return "network";
    case CMM_OBJ_TRANSFORM:
      if (el && el->evaluate == cmmRgbModelEvalForward) return "printer";
      if (el && (el->evaluate == cmmRgbModelEvalInverse || el->evaluate == cmmRgbModelEvalInverseDirect))
        return "printer-inverse";
      if (el && el->evaluate == cmmCaptureModelEvaluate) return "capture";
      if (el && el->evaluate == cmmCmykModelEvalForward) return "cmyk-printer";
      if (el && (el->evaluate == cmmCmykModelEvalInverse || el->evaluate == cmmCmykModelEvalInverseLimited ||
                 el->evaluate == cmmCmykModelEvalInverseRefined))
        return "cmyk-printer-inverse";
      if (el && el->evaluate == cmmNclrModelEvalForward) return "ncolour-printer";
      if (el && (el->evaluate == cmmNclrModelEvalInverse || el->evaluate == cmmNclrModelEvalInverseSingle))
        return "ncolour-printer-inverse";
      return "transform?";
    case CMM_OBJ_FUNCTION: {
      const auto* f = static_cast<const cmmFunctionElement*>(e.payload);
      if (f->function == cmmCam02Forward && f->paramSize == int32_t(sizeof(cmmWcsAppearance))) return "appearance";
      if (f->function == cmmMediaWhiteBlackMap) return "media-map";
      if (f->function == cmmMonitorCurveForward) return "tone";
      if (f->function == cmmMonitorCurveInverse) return "tone-inverse";
      if (f->function == cmmVirtualCurveForward) return "virtual-curves";
      if (f->function == cmmVirtualCurveInverse) return "virtual-curves-inverse";
      return wtest::kindOf(e);
    }
    default:
      return wtest::kindOf(e);
  }
}

// The words of the conversion chain between two spaces ("" for equal spaces).
inline std::string conversion(cmmHandle* ctx, uint32_t from, uint32_t to) {
  cmmHandle p;
  cmmHandleInit(ctx, &p, 0);
  cmmPipelineAddSpaceConversion(ctx, &p, 1, from, to);
  EXPECT_FALSE(cmmFailed(ctx));
  const std::string s = p.payload ? describeAll(p) : "";
  cmmHandleRelease(ctx, &p);
  return s;
}

// Words joined as describeAll joins them, empty ones left out.
inline std::string chain(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts)
    if (!p.empty()) s += (s.empty() ? "" : ", ") + p;
  return s;
}

// The last functor network among the pipeline's elements, or null.
inline cmmHandle* networkIn(cmmHandle* ctx, cmmHandle* pipeline) {
  cmmHandle* elements = cmmPipelineElements(ctx, pipeline);
  for (int32_t i = wtest::elementCount(*pipeline) - 1; i >= 0; --i)
    if (elements[i].tag == CMM_OBJ_FUNCTOR) return &elements[i];
  return nullptr;
}

inline std::vector<float> point(cmmHandle* ctx, cmmHandle* network, const char* name) {
  int32_t count = 0;
  const float* store = cmmFunctorStore(cmmFunctorFindValue(ctx, network, name), &count);
  return store ? std::vector<float>(store, store + count) : std::vector<float>{};
}

}  // namespace wcsasm
