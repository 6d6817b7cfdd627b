// Inverting forward colour models by search: the search interface (header slot 4) through which a search
// talks to what it inverts, the search target over a forward model, and the grid search that tries every
// point of a regular grid of device values. Both objects are transforms (CMM_OBJ_TRANSFORM); values are
// on the engine's 0..255 scale.
#pragma once

#include <cstdint>

#include "color/cmm_buffer.h"
#include "color/cmm_minimize.h"
#include "color/cmm_runtime.h"

using cmmSearchInitFn = void (*)(cmmHandle* ctx, cmmHandle* target, const float* goal, const float* start,
                                 float* bestOutput);
// Nonzero when the candidate becomes the new best; writes the model's output for it.
using cmmSearchTestFn = int32_t (*)(cmmHandle* ctx, cmmHandle* target, const float* candidate, float* output);
using cmmSearchFinishFn = void (*)(cmmHandle* ctx, cmmHandle* target, float* result, float* bestOutput);

struct cmmSearchIface {
  int32_t n;  // search variables: the forward model's inputs
  int32_t m;  // goal values: its outputs
  cmmSearchInitFn init;
  cmmSearchTestFn test;
  cmmSearchFinishFn finish;
};

// The search target: a deep copy of the forward model and the best candidate's scores. A candidate's score
// is 20 x its distance to the goal + its input norm.
struct cmmSearchTarget {
  cmmModelWrapperHead head;  // operations and the model copy
  cmmSearchIface search;
  float bestDistance;
  float bestNorm;
  float bestScore;
  float* goal;  // m floats after the record
  int32_t d;    // min(n, m)
  int32_t flags;
};

// flags must be 0 (the score test).
void cmmSearchTargetCreate(cmmHandle* ctx, cmmHandle* h, cmmHandle* model, int32_t flags) noexcept;
void cmmSearchTargetRebase(cmmHandle* ctx, cmmHandle* h) noexcept;
void cmmSearchTargetInit(cmmHandle* ctx, cmmHandle* target, const float* goal, const float* start,
                         float* bestOutput) noexcept;
int32_t cmmSearchTargetTestScore(cmmHandle* ctx, cmmHandle* target, const float* candidate, float* output) noexcept;
float cmmSearchTargetDistance(const float* goal, const float* output, int32_t m) noexcept;
float cmmSearchTargetInputNorm(const float* x, int32_t n, int32_t d) noexcept;

struct cmmGridSearch {
  cmmModelWrapperHead head;  // operations and the shared target
  cmmElementIface element;   // inputs: m goal values, outputs: n device values
  int32_t n;
  int32_t m;
  float step;  // 255 / steps
  float* candidate;
  float* best;
  float* candidateOutput;
  float* bestOutput;
};

// steps: 1 to 65536 grid steps per channel.
void cmmGridSearchCreate(cmmHandle* ctx, cmmHandle* h, cmmHandle* target, int32_t steps) noexcept;
void cmmGridSearchRebase(cmmHandle* ctx, cmmHandle* h) noexcept;
void cmmGridSearchEval(cmmHandle* ctx, cmmHandle* h, void* pass, uint32_t inCount, const float* goal,
                       uint32_t outCount, float* out) noexcept;
