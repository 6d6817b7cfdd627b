// The N-colour printer model: per-colorant ramp curves fitted separately for X, Y and Z in front of a
// corner table (one node for each combination of colorants fully on or off), forward from n device values
// to encoded XYZ; the inverse maps Jab through the gamut boundaries of the colorant triples drawn from all
// colorants but the last. A printer of three colorants gets the three-channel model instead. A transform
// (CMM_OBJ_TRANSFORM) that keeps evaluation scratch in its record: one evaluation at a time, a clone
// per thread.
#pragma once

#include <cstdint>

#include "color/cmm_buffer.h"
#include "color/cmm_runtime.h"

// The inverse is built for 3 to 8 colorants; outside that range it is refused (CMM_ERR_ARGUMENT).
inline constexpr int32_t CMM_NCLR_MOST_INVERSE = 8;
inline constexpr int32_t CMM_NCLR_MESH_STEPS = 6;

struct cmmNclrModel {
  cmmObjectOps ops;
  cmmElementIface element;
  float white[3];
  float black[3];
  cmmHandle samples;    // the profile's samples after the white and black search
  cmmHandle ramps[3];   // for X, Y and Z: n channels of 256 samples each
  cmmHandle corners;    // fitting table, n inputs of 2 nodes, 3 outputs, multilinear
  double totalInk;      // kept, not used
  int32_t meshSteps;
  uint32_t triples;     // T
  uint32_t* tripleList; // T × 3 colorant indices, then
  cmmHandle* boundaries;  // T gamut boundaries, then
  float* scratch;         // n floats (set by rebase)
  int32_t colorants;      // n
};

// The parameter block of cmmNclrTripleEvalJab: colorant count, the model, the triple's indices and a
// device vector of the model's n colorants (allocated with the block).
struct cmmNclrTripleParams {
  int32_t colorants;
  cmmHandle* model;
  int32_t triple[3];
  float device[1];  // n floats
};

cmmNclrModel* cmmNclrModelOf(cmmHandle* model) noexcept;

// Colorant triples for n colorants: the combinations of three among the first n - 1, one for n = 3.
uint32_t cmmNclrTripleCount(int32_t colorants) noexcept;

void cmmNclrPrinterModelCreate(cmmHandle* ctx, cmmHandle* profile, cmmHandle* model, int32_t intent) noexcept;
void cmmNclrPrinterModelSetInverse(cmmHandle* ctx, cmmHandle* model, int32_t intent) noexcept;
void cmmRampCurvesBuild(cmmHandle* model, cmmHandle* ctx) noexcept;
void cmmCornerTableBuild(cmmHandle* model, cmmHandle* ctx) noexcept;

void cmmNclrModelEvalForward(cmmHandle* ctx, cmmHandle* model, void* pass, uint32_t inCount, const float* in,
                             uint32_t outCount, float* out) noexcept;
void cmmNclrModelEvalInverse(cmmHandle* ctx, cmmHandle* model, void* pass, uint32_t inCount, const float* in,
                             uint32_t outCount, float* out) noexcept;
void cmmNclrModelEvalInverseSingle(cmmHandle* ctx, cmmHandle* model, void* pass, uint32_t inCount,
                                   const float* in, uint32_t outCount, float* out) noexcept;
void cmmNclrTripleEvalJab(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmNclrModelDestroy(cmmHandle* ctx, cmmHandle* model) noexcept;
void cmmNclrModelCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) noexcept;
void cmmNclrModelRebase(cmmHandle* ctx, cmmHandle* model) noexcept;
