// The bounded least-squares minimiser: a transform (CMM_OBJ_TRANSFORM) that holds an objective element,
// bounds per parameter and the solver's settings, and whose evaluation runs a box-constrained
// Levenberg-Marquardt fit with a forward-difference Jacobian. Also the destroy and copy operations of
// transforms that wrap one model handle.
#pragma once

#include <cstdint>

#include "color/cmm_buffer.h"
#include "color/cmm_runtime.h"

struct cmmMinimiser {
  cmmObjectOps ops;
  cmmElementIface element;  // inputs: m targets, outputs: n parameters
  int32_t n;                // parameters: the objective's inputs
  int32_t m;                // residuals: the objective's outputs
  cmmHandle objective;      // borrowed: the creator keeps it alive and releases it
  double tau;               // initial damping = tau * the largest diagonal entry of J^T J
  double eps1;              // stop when the largest free component of J^T e is at most this
  double eps2;              // stop when |step| <= eps2 * |p|
  double eps2Squared;
  double eps3;              // stop when |e|^2 is at most this
  double delta;             // smallest finite-difference step
  int32_t maxIterations;
  cmmHandle lu;             // the n x n system of each step
  // Working arrays in the payload, laid out by the rebase operation.
  double *lower, *upper, *p, *target, *output, *residual, *jacobian, *normal, *gradient, *step, *diagonal,
      *trial, *residualA, *residualB;
  float *pointF, *outputF;
};

// lower and upper are n floats each; an upper bound below its lower bound raises CMM_ERR_ARGUMENT.
void cmmMinimiserCreate(cmmHandle* ctx, cmmHandle* h, cmmHandle* objective, const float* lower, const float* upper,
                        int32_t maxIterations, double tau, double eps1, double eps2, double eps3) noexcept;
// params holds the start on entry and the fitted parameters on return; nIn must be m and nOut n.
void cmmMinimiserEvaluate(cmmHandle* ctx, cmmHandle* minimiser, void* reserved, uint32_t nIn, const float* targets,
                          uint32_t nOut, float* params) noexcept;
void cmmMinimiserDestroy(cmmHandle* ctx, cmmHandle* minimiser) noexcept;

// Transforms that wrap one model keep its handle right after their operations.
struct cmmModelWrapperHead {
  cmmObjectOps ops;
  cmmHandle model;
};
void cmmModelWrapperDestroy(cmmHandle* ctx, cmmHandle* transform) noexcept;
void cmmModelWrapperCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* destination) noexcept;
