// Camera and scanner models: one fitted transform (CMM_OBJ_TRANSFORM) from device RGB to encoded XYZ,
// made of the measurement set's white, gray and black end points, per-channel S-curve exponents and two
// polynomial tables (direct and complement) fitted by least squares.
#pragma once

#include <cstdint>

#include "color/cmm_buffer.h"
#include "color/cmm_runtime.h"

struct cmmCaptureModel {
  cmmObjectOps ops;
  cmmElementIface element;
  int32_t whiteIndex, grayIndex, blackIndex;  // -1: none chosen
  float whiteXyz[3], grayXyz[3], blackXyz[3];
  float whiteDevice[3], grayDevice[3], blackDevice[3];
  float exponents[3];
  cmmHandle direct;
  cmmHandle complement;
};

// Appends the capture transform built from the measurement set of a WCS device model (a WCS profile
// object; 3 device values and encoded XYZ per sample). There is no inverse model: direction 0 (colour to
// device) raises CMM_ERR_ARGUMENT and appends nothing, as does a set whose white and black coincide on a
// channel.
void cmmCaptureModelCreate(cmmHandle* ctx, cmmHandle* pipeline, cmmHandle* model, int32_t direction) noexcept;
// Fills end points and exponents of `capture` and normalises `samples` (a copy of the measurements) in place.
void cmmCaptureModelAnalyse(cmmHandle* ctx, cmmHandle* samples, cmmCaptureModel* capture) noexcept;
// Fits both tables from the normalised samples (complementing them in place).
void cmmCaptureModelFit(cmmHandle* ctx, cmmHandle* samples, cmmCaptureModel* capture) noexcept;
void cmmCaptureModelEvaluate(cmmHandle* ctx, cmmHandle* transform, void* reserved, uint32_t nIn, const float* in,
                             uint32_t nOut, float* out) noexcept;
void cmmCaptureModelDestroy(cmmHandle* ctx, cmmHandle* transform) noexcept;
void cmmCaptureModelCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) noexcept;
// S(x, e) = (x^(2e) + 1 - (1 - x)^(2/e)) / 2.
double cmmCaptureCurve(double x, double e) noexcept;
