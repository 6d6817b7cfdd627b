// Display and projector models from measurements: the primaries' chromaticities fitted with a flare
// offset taken off the single-channel ramps, per-channel tone curves fitted to the neutral samples, the
// pipelines made of them (three curves, then the primaries matrix, or the inverse) and the ICC colorant
// and tone-curve tags of monitor-class profiles.
#pragma once

#include <cstdint>

#include "color/cmm_runtime.h"
#include "color/wcs/cmm_device_build.h"

struct cmmMonitorModel {
  cmmHandle matrix;   // 3 x 3: linear RGB (0..255 scale) to encoded XYZ
  cmmHandle inverse;  // encoded XYZ to linear RGB
  ToneCurveParams curves[3];  // red, green, blue
};

// What the two objectives of the fit share (their function elements hold a pointer to it).
struct cmmMonitorFitState {
  int32_t rampCount[3];  // samples of each single-channel ramp
  int32_t neutralCount;
  cmmHandle ramps[3];    // nearest-sample sets: the ramps' encoded XYZ (input side)
  cmmHandle neutral;     // encoded XYZ in (later linear RGB), device values out
  int32_t channel;       // the channel whose tone curve is fitted
  float mean[3][2];      // the ramps' mean chromaticities (x, y) left by the flare objective
};

// Fits the model of a WCS device model (a WCS profile object with a measurement set). On failure the
// error is in the context and `out` holds no handles.
void cmmMonitorModelFit(cmmHandle* ctx, cmmHandle* model, cmmMonitorModel* out) noexcept;
void cmmMonitorModelRelease(cmmHandle* ctx, cmmMonitorModel* model) noexcept;
// direction 1: three tone curves (a parallel pipeline), then the primaries matrix; 0: the inverse matrix,
// then the inverse curves. Nothing is appended on failure.
void cmmMonitorModelBuild(cmmHandle* ctx, cmmHandle* pipeline, cmmHandle* model, int32_t direction) noexcept;
// Fits the model and sets 'rXYZ', 'gXYZ', 'bXYZ' and 'rTRC', 'gTRC', 'bTRC' in the ICC profile: 1025-entry
// curves before version 4, parametric curves of function type 3 from it on. An ICC reader of the tags
// gets the model's relative XYZ (encoded × 2/255).
void cmmMonitorTagsWrite(cmmHandle* ctx, cmmHandle* model, cmmHandle* profile) noexcept;

// One channel (1 in, 1 out, that channel's ToneCurveParams).
void cmmMonitorCurveForward(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmMonitorCurveInverse(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
// 3 in, 1 out; params: a cmmMonitorFitState* (the element's parameter block holds the pointer).
void cmmFlareObjective(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmToneCurveObjective(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
