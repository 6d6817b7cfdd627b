// Device values that reproduce a colour under a forward device model, found by search: the colour-target
// model scores candidates with a weighted colour difference, and the model inverse is an element that
// runs Rosenbrock's rotating-coordinates search on a model from a grid-search first guess or a given
// start. Both are transforms (CMM_OBJ_TRANSFORM); values on the engine's 0..255 scale.
#pragma once

#include <cstdint>

#include "color/cmm_buffer.h"
#include "color/cmm_invert.h"
#include "color/cmm_runtime.h"

// A model talks to a search through header slot 4, the same record the grid search reads: `init` scores
// a candidate and makes it the best, `test` accepts a better one, `finish` adjusts the solution.
using cmmModel = cmmSearchIface;

struct cmmModelInverse {
  cmmObjectOps ops;
  cmmElementIface element;  // inputs m (target values), outputs n (device values)
  cmmHandle model;          // shared with the caller
  cmmHandle guess;          // grid search over the model, 8 steps per channel
  float tolerance;
  float toleranceSquared;
  float initialStep;
  int32_t stages;
  int32_t n;
  int32_t m;
  // Work arrays after the record, placed by the rebase operation.
  float *goal, *trial, *best, *trialResult, *bestResult, *steps, *projections, *stageStart, *move, *directions,
      *saved;
  int32_t *untried, *done;
};

// stages <= 0 takes 4; the tolerance must be a positive number.
void cmmModelInverseCreate(cmmHandle* ctx, cmmHandle* h, cmmHandle* model, float tolerance, int32_t stages) noexcept;
// pass non-null: `out` holds the start (n values) and receives the result; null: the grid search guesses.
void cmmModelInverseEval(cmmHandle* ctx, cmmHandle* h, void* pass, uint32_t inCount, const float* target,
                         uint32_t outCount, float* out) noexcept;

inline constexpr uint32_t CMM_TARGET_ALL_INPUTS = 0x4, CMM_TARGET_PLAIN_DISTANCE = 0x800;

// The colour-target model's settings; a float given as 0 takes its default.
struct cmmTargetModelParams {
  uint32_t spaces[2];   // device output space, comparison space
  uint32_t unused;
  float scale;          // 10.0; kept for other creators
  float lowerWeight;    // a, 0.01
  float upperWeight;    // b, 0.01
  float hueFactor;      // c, 1.0
  uint32_t flags;       // CMM_TARGET_ALL_INPUTS, CMM_TARGET_PLAIN_DISTANCE
};
static_assert(sizeof(cmmTargetModelParams) == 32);

struct cmmTargetModel {
  int32_t n;  // the device element's inputs
  cmmObjectOps ops;
  cmmModel model;
  cmmTargetModelParams params;
  cmmHandle device;  // device element, then the conversion from spaces[0] to spaces[1]
  cmmHandle target;  // that conversion alone; empty for equal spaces
  double cost;
  double bestCost;
  float targetValues[3];
  float targetLch[3];
  float candidateLch[3];
  double upper;
  double lower;
  double wL, wC, wH;
  float* work;  // n floats after the record
};

void cmmTargetModelCreate(cmmHandle* ctx, cmmHandle* h, cmmHandle* device, const cmmTargetModelParams* params) noexcept;
