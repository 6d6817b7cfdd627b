// Printer device models: the three-channel printer model (RGB and CMY printers) fitted from measurement
// samples, forward (device values to encoded XYZ) and inverse (Jab to device values through the gamut
// boundary), with the media white and black search, the grid curves on the chart's levels, the ink
// limiter and the wide-gamut clip. A model is a transform (CMM_OBJ_TRANSFORM).
#pragma once

#include <cstdint>

#include "color/cmm_buffer.h"
#include "color/cmm_runtime.h"

inline constexpr uint32_t CMM_DEVICE_PRINTER_RGB = 0x70727403u, CMM_DEVICE_PRINTER_CMYK = 0x70727404u,
                          CMM_DEVICE_PRINTER_N = 0x7072746Eu;

struct cmmRgbModel {
  cmmObjectOps ops;
  cmmElementIface element;
  float white[3];   // media white XYZ, encoded
  float black[3];   // media black XYZ, encoded
  double inkLimit;  // total ink minus the black level
  cmmHandle curves;
  cmmHandle table;
  cmmHandle boundary;  // empty without an inverse
};

// Appends the printer model of a WCS device model (a WCS profile object: its device kind, subtractive
// flag, measurement set, total ink and linearisation, which the models copy what they keep of).
// direction 1: forward (the pipeline then ends in XYZ); 0: inverse (the pipeline ends in Jab before).
void cmmPrinterModelBuild(cmmHandle* ctx, cmmHandle* pipeline, cmmHandle* profile, int32_t direction,
                          int32_t intent) noexcept;
void cmmRgbPrinterModelCreate(cmmHandle* ctx, cmmHandle* samples, cmmHandle* model, int32_t intent, float blackLevel,
                              double totalInk, int32_t subtractive, uint32_t meshSteps) noexcept;
void cmmRgbPrinterModelSetInverse(cmmHandle* ctx, cmmHandle* model, int32_t intent) noexcept;
// The six floats of the model's white and black.
float* cmmPrinterModelWhiteBlack(cmmHandle* ctx, cmmHandle* model) noexcept;

void cmmSampleWhiteBlack(cmmHandle* ctx, cmmHandle* samples, cmmHandle* out, float* white, float* black) noexcept;
void cmmSamplesAtBlack(cmmHandle* ctx, cmmHandle* samples, float blackLevel, cmmHandle* out) noexcept;
void cmmSamplesTransform(cmmHandle* samples, cmmHandle* ctx, cmmHandle* element) noexcept;
void cmmGridCurvesBuild(cmmHandle* ctx, cmmHandle* samples, cmmHandle* curves, int32_t subtractive) noexcept;

void cmmInkLimitApply(double limit, const float* in, float* out) noexcept;
void cmmInkLimitUndo(double limit, const float* in, float* out) noexcept;
void cmmWideGamutClip(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;

void cmmRgbModelEvalForward(cmmHandle* ctx, cmmHandle* model, void* pass, uint32_t inCount, const float* in,
                            uint32_t outCount, float* out) noexcept;
void cmmRgbModelEvalInverse(cmmHandle* ctx, cmmHandle* model, void* pass, uint32_t inCount, const float* in,
                            uint32_t outCount, float* out) noexcept;
void cmmRgbModelEvalInverseDirect(cmmHandle* ctx, cmmHandle* model, void* pass, uint32_t inCount, const float* in,
                                  uint32_t outCount, float* out) noexcept;
void cmmRgbModelDestroy(cmmHandle* ctx, cmmHandle* model) noexcept;
void cmmRgbModelCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) noexcept;
