// Filling a multilinear fitting table from samples scattered over the device cube, coarse to fine, and
// smoothing a three-input table by weighted local cubic fits over 5 x 5 x 5 blocks of nodes.
#pragma once

#include <cstdint>

#include "color/cmm_buffer.h"
#include "color/cmm_runtime.h"

// The fit's working state (CMM_OBJ_TRANSFORM); it lives for one fit.
struct cmmFitWorkspace {
  cmmObjectOps ops;
  int32_t samples;
  int32_t inputs;
  int32_t outputs;
  int32_t cellNodes;   // capacity of the node lists
  int32_t nodeCount;   // of the table
  int32_t* selected;   // sample indices
  float* distances;    // per sample
  int32_t* offsetTemplate;  // the new nodes of one cell relative to its origin: table offsets
  float* coordTemplate;     // and their coordinates, inputs each
  int32_t* cellOffsets;     // the current cell's nodes: table offsets, -1 once given a value
  float* cellCoords;
  float* working;      // outputs x nodeCount: the node values being fitted
  int32_t* counters;
  int32_t* strides;    // the table's own strides, saved
  float* origin;
  float* output;       // one table evaluation
  float* rhs;          // one value per selected sample
  float* solution;     // one value per node solved
};

// Fits every node value of `table` (a multilinear fitting table, the same node count G on every axis,
// G - 1 a power of two, 1 to 8 inputs) to the samples: float inputs 0..255 (table inputs channels) and
// float outputs (table outputs channels). Fewer samples than the table's 2^n corners, another table
// kind or shape raise CMM_ERR_ARGUMENT before anything changes. On return, failed or not, the table has
// its own grid description, data and evaluator.
void cmmFitTableFitSamples(cmmHandle* ctx, cmmHandle* table, const cmmBuffer* sampleInputs,
                           const cmmBuffer* sampleOutputs) noexcept;
// Smooths a three-input multilinear fitting table with at least 5 nodes on every axis, in place.
void cmmFitTableSmooth(cmmHandle* ctx, cmmHandle* table) noexcept;

void cmmFitWorkspaceCreate(const cmmBuffer* sampleOutputs, cmmHandle* ctx, cmmHandle* h,
                           const cmmBuffer* sampleInputs, int32_t newNodesPerCell, int32_t nodeCount) noexcept;
void cmmFitWorkspaceRebase(cmmHandle* ctx, cmmHandle* h) noexcept;
