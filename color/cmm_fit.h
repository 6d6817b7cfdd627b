// Fitting tables: lookup tables (CMM_OBJ_CLUT) whose node records are read by one of four evaluators,
// so one layout serves as an interpolation grid or as polynomial coefficients; the least-squares fit of
// a table's node values to samples; and the broadcast element.
#pragma once

#include <cstdint>

#include "color/cmm_elements.h"

inline constexpr int32_t CMM_FIT_PLAIN = 0, CMM_FIT_MULTILINEAR = 1, CMM_FIT_SMOOTH = 2, CMM_FIT_POLYNOMIAL = 3;

// A lookup table record followed by the kind and the evaluation scratch. Kind 0 tables are plain lookup
// tables (cmmClutElementCreate) and have none of the extra fields. The smooth kind's node record holds
// the m values and then, per input i, m gradients along input i.
struct cmmFitTable {
  cmmClut clut;
  int32_t kind;
  int32_t* anchors;      // per input: the cell's anchor node
  float* accumulators;   // per input: Horner accumulators of the polynomial kind
};

// Builds a fitting table of any kind into h; buffer (node values) or else source (sampled at every node)
// or else the identity fill gives the values. Polynomial tables need the same grid size on every input.
void cmmFitTableCreate(cmmHandle* ctx, cmmHandle* h, uint32_t inputs, uint32_t outputs, const uint32_t* grid,
                       int32_t kind, const cmmBuffer* buffer, cmmHandle* source) noexcept;

// Fits the node values of a fitting table so that it maps the samples in `inputs` (32-bit floats) onto
// `targets` (32-bit floats, one record of outputs per sample). Fewer samples than nodes raise
// CMM_ERR_ARGUMENT and leave the table as it was.
void cmmLeastSquaresFit(cmmHandle* ctx, cmmHandle* element, const cmmBuffer* inputs,
                        const cmmBuffer* targets) noexcept;

void cmmBroadcastElementCreate(cmmHandle* ctx, cmmHandle* h, uint32_t inputs, uint32_t outputs) noexcept;

void cmmFitTableEvalLinear(cmmHandle* ctx, cmmHandle* element, void* pass, uint32_t inCount, const float* in,
                           uint32_t outCount, float* out) noexcept;
void cmmFitTableEvalSmooth(cmmHandle* ctx, cmmHandle* element, void* pass, uint32_t inCount, const float* in,
                           uint32_t outCount, float* out) noexcept;
void cmmFitTableEvalPolynomial(cmmHandle* ctx, cmmHandle* element, void* pass, uint32_t inCount, const float* in,
                               uint32_t outCount, float* out) noexcept;
