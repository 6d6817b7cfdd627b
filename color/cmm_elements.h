// Processing elements: curve sets, matrices, colour lookup tables, pipelines and the function,
// nearest-sample and custom elements. Values run on a 0..255 scale per channel; element builders
// write into the caller's handle (which must not hold an object) and report through the context.
#pragma once

#include <cstdint>

#include "color/cmm_buffer.h"
#include "color/cmm_runtime.h"

// Curve set kinds.
inline constexpr uint32_t CMM_CURVE_LINEAR = 0, CMM_CURVE_INVERSE_LINEAR = 1, CMM_CURVE_GAMMA = 2,
                          CMM_CURVE_INVERSE_GAMMA = 3, CMM_CURVE_BEZIER = 4, CMM_CURVE_INVERSE_BEZIER = 5,
                          CMM_CURVE_CUBIC_SPLINE = 6, CMM_CURVE_INVERSE_CUBIC_SPLINE = 7, CMM_CURVE_SPLINE = 8,
                          CMM_CURVE_INVERSE_SPLINE = 9;

struct cmmCurves {
  cmmElementHead head;
  uint32_t kind;
  int32_t samples;
  cmmBuffer table;  // row r, block j, channel i at r * table.channels + j * channels + i
};

void cmmCurveSetCreate(cmmHandle* ctx, cmmHandle* h, uint32_t channels, int32_t samples, uint32_t kind,
                       const cmmBuffer* table) noexcept;
void cmmCurveSetCreateParametric(cmmHandle* ctx, cmmHandle* h, uint32_t channels, int32_t samples, uint32_t kind,
                                 uint32_t order, const cmmBuffer* table) noexcept;
cmmBuffer* cmmCurveSetTable(cmmHandle* ctx, cmmHandle* curves) noexcept;
void cmmCurveSetPrepare(cmmHandle* ctx, cmmHandle* curves) noexcept;
void cmmCurveSetInvert(cmmHandle* ctx, cmmHandle* curves) noexcept;

struct cmmMatrix {
  cmmElementHead head;
  cmmBuffer scratch;       // max(inputs, outputs) floats
  cmmBuffer coefficients;  // row-major, `inputs` per output row
};

void cmmMatrixElementCreate(cmmHandle* ctx, cmmHandle* h, uint32_t inputs, uint32_t outputs,
                            const cmmBuffer* coefficients) noexcept;
void cmmMatrixElementInvert(cmmHandle* ctx, cmmHandle* matrix) noexcept;
cmmBuffer* cmmMatrixElementTable(cmmHandle* ctx, cmmHandle* matrix) noexcept;

struct cmmClut {
  cmmElementHead head;
  uint32_t* grid;
  cmmBuffer table;
  int32_t* stride;
  float* maxIndex;
  uint32_t* counters;  // also the order list while evaluating
  float* fractions;    // also the node coordinates while filling
  int32_t* gaps;       // Shell-sort gaps, gapCount of them
  int32_t* directions;
  int32_t* half;
  int32_t gapCount;
};

// Grid sizes below 2 are refused (CMM_ERR_ARGUMENT).
void cmmClutElementCreate(cmmHandle* ctx, cmmHandle* h, uint32_t inputs, uint32_t outputs, const uint32_t* grid,
                          const cmmBuffer* table, cmmHandle* source) noexcept;
void cmmClutElementFill(cmmHandle* ctx, cmmHandle* clut, cmmHandle* source) noexcept;
void cmmClutElementIdentity(cmmHandle* ctx, cmmHandle* clut) noexcept;
cmmBuffer* cmmClutElementTable(cmmHandle* ctx, cmmHandle* clut) noexcept;

struct cmmPipeline {
  cmmElementHead head;
  int32_t parallel;
  int32_t capacity;
  int32_t count;
  cmmHandle* elements;
  uint32_t width;
  float* scratch;
};

void cmmPipelineCreate(cmmHandle* ctx, cmmHandle* h, int32_t parallel, int32_t clone, int32_t count,
                       cmmHandle* elements) noexcept;
// position -1 appends. With clone 0 the pipeline takes over the handles' references: the caller must not
// release them.
void cmmPipelineInsert(cmmHandle* ctx, cmmHandle* pipeline, int32_t position, int32_t clone, int32_t count,
                       cmmHandle* elements) noexcept;
cmmHandle* cmmPipelineElements(cmmHandle* ctx, cmmHandle* pipeline) noexcept;

// `count` evaluations, vector j read from in + j * inStep and written to out + j * outStep: the results,
// and each vector's sequence of element calls, are those of `count` calls of the element's evaluate
// (null pass-through) in turn. Chains, curve sets and matrices take the vectors together.
void cmmElementEvaluateMany(cmmHandle* ctx, cmmHandle* element, uint32_t inCount, const float* in, size_t inStep,
                            uint32_t outCount, float* out, size_t outStep, size_t count) noexcept;
// The curve set's and the matrix's part of it, in place; false for another object.
bool cmmCurveSetEvaluateMany(cmmHandle* curves, uint32_t inCount, float* data, size_t stride, size_t count) noexcept;
bool cmmMatrixEvaluateMany(cmmHandle* matrix, uint32_t inCount, uint32_t outCount, float* data, size_t stride,
                           size_t count) noexcept;

using cmmFunction = void (*)(cmmHandle* ctx, const float* in, float* out, void* params);

struct cmmFunctionElement {
  cmmElementHead head;
  cmmFunction function;
  int32_t paramSize;
  void* params;
};

void cmmFunctionElementCreate(cmmHandle* ctx, cmmHandle* h, cmmFunction function, uint32_t inputs, uint32_t outputs,
                              int32_t paramSize, const void* params) noexcept;
void* cmmFunctionElementParams(cmmHandle* ctx, cmmHandle* element) noexcept;

struct cmmNearest {
  cmmElementHead head;
  cmmBuffer inputSamples;
  cmmBuffer outputSamples;
};

void cmmNearestElementCreate(cmmHandle* ctx, cmmHandle* h, uint32_t inputs, uint32_t outputs, int32_t count,
                             uint32_t reserved, const cmmBuffer* inputSamples, const cmmBuffer* outputSamples) noexcept;
cmmBuffer* cmmElementBuffer(cmmHandle* ctx, cmmHandle* nearest, int32_t which) noexcept;

struct cmmCustom {
  cmmElementHead head;
  int32_t kind;
  int32_t size;  // payload bytes, this record included
};

void* cmmCustomElementCreate(cmmHandle* ctx, cmmHandle* h, int32_t kind, uint32_t inputs, uint32_t outputs,
                             int32_t size) noexcept;
// The common rebase of custom elements (slots 0 and 1).
void cmmCustomElementRebase(cmmHandle* ctx, cmmHandle* h) noexcept;

void cmmBroadcastEvaluate(cmmHandle* ctx, cmmHandle* element, void* pass, uint32_t inCount, const float* in,
                          uint32_t outCount, float* out) noexcept;

// White and black point adjustments on the PCS encoding XYZ * 127.5; params: three floats.
void cmmWhitePointScale(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmBlackPointScale(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmBlackPointUnscale(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
extern const float kCmmPcsWhite[3];
