// The CMYK printer model: a stack of three-channel models, one per measured black level, evaluated
// forward (C, M, Y, K to encoded XYZ) by mixing the two sub-models around the black value, and inverse
// (Jab to C, M, Y, K) through an inverse CMY model, black generation (gray component replacement,
// under-colour removal or skeleton black), grey balance onto the printer's grey axis, an optional total
// ink limit and, for relative colorimetric rendering, a refinement through the model's numerical
// inverse. A transform (CMM_OBJ_TRANSFORM).
#pragma once

#include <cstdint>

#include "color/cmm_buffer.h"
#include "color/cmm_runtime.h"
#include "color/wcs/cmm_ciecam02.h"

inline constexpr int32_t CMM_CMYK_MOST_LEVELS = 64;

struct cmmCmykModel {
  cmmObjectOps ops;
  cmmElementIface element;
  float white[3];     // media white and black XYZ, encoded (six floats in a row: the media map's block)
  float black[3];
  float whiteJab[3];  // building the inverse replaces blackJab by the darkest printable colour's
  float blackJab[3];
  cmmHandle samples;      // the profile's samples after the white and black search
  int32_t levels;         // black levels, one sub-model each
  cmmHandle levelCurve;   // black value to its position among the levels
  double totalInk;
  cmmHandle* subModels;   // the `levels` handles at the end of the record (set by rebase)
  cmmHandle inverseCmy;   // three-channel model with inverse evaluation; empty without an inverse
  uint32_t blackMethod;
  float startBlack;
  float maximumBlack;
  cmmHandle blackTable;   // black amount by darkness, chroma weight by chroma: 2 channels, 256 samples
  cmmHandle greyAxis;     // grey level to the CMY of the neutral at it: 3 channels of control points
  cmmHandle greyLevel;    // CMY amount to the grey level whose neutral reaches it
  cmmHandle refineTarget;   // relative colorimetric only
  cmmHandle refineInverse;
  cmmCam02Block cam;        // the default viewing condition, derived once
};

// The record of a CMYK model, or null for any other handle.
cmmCmykModel* cmmCmykModelOf(cmmHandle* model) noexcept;

// meshSteps 0 builds the forward model only; any other value also the inverse parts.
void cmmCmykPrinterModelCreate(cmmHandle* ctx, cmmHandle* profile, cmmHandle* model, int32_t intent,
                               uint32_t meshSteps) noexcept;
void cmmCmykPrinterModelSetInverse(cmmHandle* ctx, cmmHandle* model, int32_t intent) noexcept;

// The ascending black levels of the profile's samples that hold all eight CMY corners, as a curve set of
// the inverse-lookup kind (one channel, one sample per level).
void cmmBlackLevelsBuild(cmmHandle* profile, cmmHandle* ctx, cmmHandle* curve) noexcept;
void cmmBlackTableBuild(cmmHandle* model, cmmHandle* replacement, cmmHandle* ctx, uint32_t blackMethod,
                        float startBlack, float maximumBlack) noexcept;
void cmmBlackTableClear(cmmHandle* ctx, cmmHandle* table) noexcept;
void cmmGreyAxisBuild(cmmHandle* ctx, cmmHandle* k0Model, cmmHandle* greyAxis) noexcept;
void cmmGreyLevelCurveBuild(cmmHandle* model, cmmHandle* ctx) noexcept;
void cmmBlackSamplesAdjust(cmmHandle* samples, cmmHandle* ctx, cmmHandle* model) noexcept;

// What black generation and grey balance make of C, M, Y at darkness D and chroma h (both 0..255):
// cmy in place, the black amount in *k and the removal amount in *removal. `adjust` gives the removal
// amount the sample adjustment reads (defined for every colour).
void cmmBlackGenerate(cmmCmykModel* m, cmmHandle* ctx, float* cmy, double D, double h, bool adjust, float* k,
                      float* removal) noexcept;

void cmmCmykModelEvalForward(cmmHandle* ctx, cmmHandle* model, void* pass, uint32_t inCount, const float* in,
                             uint32_t outCount, float* out) noexcept;
void cmmCmykModelEvalJab(cmmHandle* ctx, cmmHandle* model, void* pass, uint32_t inCount, const float* in,
                         uint32_t outCount, float* out) noexcept;
void cmmCmykModelEvalInverse(cmmHandle* ctx, cmmHandle* model, void* pass, uint32_t inCount, const float* in,
                             uint32_t outCount, float* out) noexcept;
void cmmCmykModelEvalInverseLimited(cmmHandle* ctx, cmmHandle* model, void* pass, uint32_t inCount,
                                    const float* in, uint32_t outCount, float* out) noexcept;
void cmmCmykModelEvalInverseRefined(cmmHandle* ctx, cmmHandle* model, void* pass, uint32_t inCount,
                                    const float* in, uint32_t outCount, float* out) noexcept;
void cmmCmykModelEvalInverseRefinedLimited(cmmHandle* ctx, cmmHandle* model, void* pass, uint32_t inCount,
                                           const float* in, uint32_t outCount, float* out) noexcept;
void cmmCmykModelDestroy(cmmHandle* ctx, cmmHandle* model) noexcept;
void cmmCmykModelCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) noexcept;
void cmmCmykModelRebase(cmmHandle* ctx, cmmHandle* model) noexcept;
