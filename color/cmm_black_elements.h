// The correction elements a colour world may append after its destination's conversion: black
// preservation, keep-black, pure primaries and the neutral axis. Each is a function element whose input
// carries the converted values and, behind them, an untouched copy of earlier values.
#pragma once

#include <cstdint>

#include "color/cmm_link_state.h"
#include "color/cmm_profile.h"
#include "color/cmm_runtime.h"

inline constexpr int32_t CMM_KPRESERVE_SOURCE_COPY = 0, CMM_KPRESERVE_LAB_COPY = 1;

struct cmmKPreserveParams {
  int32_t a;        // channels of the world's first space (the copy)
  int32_t b;        // channels of the current space (the converted values)
  int32_t variant;  // CMM_KPRESERVE_SOURCE_COPY or CMM_KPRESERVE_LAB_COPY
  cmmHandle pipeline;  // destination A2B1, then the conversion to 'Lab '
};

struct cmmKeepBlackParams {
  cmmHandle model;     // colour-target model over `pipeline`
  cmmHandle pipeline;  // destination A2B1, then the conversion to 'Luv '
  cmmHandle inverse;   // model inverse of `model`
};

struct cmmPurePrimariesParams {
  int32_t a;
  int32_t b;
  int32_t sourceAdditive;
  int32_t destinationAdditive;
  int32_t differ;
  float fill;  // what a marked channel becomes
};

struct cmmNeutralAxisParams {
  cmmHandle pipeline;  // 'Lab ' -> destination -> 'Lab '
};

void cmmPipelineAddKPreserve(cmmHandle* ctx, cmmLinkState* state, cmmHandle* destination,
                             const cmmIccHeader* header, int32_t variant) noexcept;
void cmmPipelineAddKeepBlack(cmmHandle* ctx, cmmLinkState* state, cmmHandle* destination,
                             const cmmIccHeader* header) noexcept;
void cmmPipelineAddPurePrimaries(cmmHandle* ctx, cmmLinkState* state) noexcept;
// Converts the state's pipeline from *space to 'Lab ' first; *space is 'Lab ' afterwards.
void cmmPipelineAddNeutralAxis(cmmHandle* ctx, cmmLinkState* state, cmmHandle* destination, uint32_t* space) noexcept;

void cmmKPreserveEval(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmKPreserveLabEval(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmKeepBlackEval(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmPurePrimariesEval(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmNeutralAxisEval(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;

// Whether a space is printed with subtractive colorants ('4CLR', 'CMY ', 'CMYK').
bool cmmSpaceIsSubtractive(uint32_t space) noexcept;
