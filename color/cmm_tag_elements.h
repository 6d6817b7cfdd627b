// Processing elements from ICC profile tags: the profile's tag list, tone curves ('curv', 'para'), the
// lookup-table tags (lut8, lut16, lutAtoB, lutBtoA), the colorant matrix, the media white and black point
// adjustments, the perceptual black of older profile versions and the gray steps. Every builder appends
// its elements to the end of the pipeline it is given (creating a serial pipeline in an empty handle)
// and appends nothing when it fails.
#pragma once

#include <cstdint>

#include "color/cmm_buffer.h"
#include "color/cmm_link_state.h"
#include "color/cmm_runtime.h"

// The tag count n, then n entries (signature, offset, size) in directory order; free with cmmFree.
uint32_t* cmmTagList(cmmHandle* ctx, cmmHandle* profile) noexcept;
uint32_t* cmmTagListFind(cmmHandle* ctx, uint32_t* list, uint32_t signature) noexcept;

// One 'curv' or 'para' curve at the stream's position into a one-channel curve set; direction 0 builds
// the inverse. On entry the descriptor's `count` holds the size in bytes of its data area; on return
// the descriptor describes the values read (16-bit entries or s15Fixed16 parameters).
void cmmCurveRead(int32_t direction, cmmHandle* ctx, cmmHandle* curve, cmmBuffer* descriptor,
                  cmmHandle* stream) noexcept;

// direction 1: device to connection space (A2B, a device link's A2B0); labConnection: the PCS is 'Lab '.
void cmmPipelineAddLutTag(cmmHandle* ctx, cmmHandle* pipeline, cmmHandle* profile, const uint32_t* entry,
                          int32_t direction, int32_t labConnection) noexcept;
void cmmPipelineAddTrc(cmmHandle* ctx, cmmHandle* pipeline, cmmHandle* profile, int32_t direction, int32_t count,
                       const uint32_t* const* entries) noexcept;
void cmmPipelineAddColorantMatrix(cmmHandle* ctx, cmmHandle* pipeline, cmmHandle* profile, int32_t direction,
                                  const uint32_t* const* entries) noexcept;
// side 1: the profile feeds the connection space; 0: it is fed from it.
void cmmPipelineAddMediaWhite(cmmHandle* ctx, cmmHandle* pipeline, int32_t side, const uint32_t* entry,
                              cmmHandle* profile) noexcept;
void cmmPipelineAddBlackPoint(cmmHandle* ctx, cmmHandle* pipeline, int32_t side, const uint32_t* entry,
                              cmmHandle* profile) noexcept;
void cmmPipelineAddGrayToPcs(cmmHandle* ctx, cmmLinkState* state) noexcept;
void cmmPipelineAddPcsToGray(cmmHandle* ctx, uint32_t space, cmmLinkState* state) noexcept;

// Function-element evaluators.
void cmmLabToLegacy16(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmLabFromLegacy16(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
// params: two int32, inputs i and outputs o; out[k] = in[k mod i].
void cmmChannelRepeat(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmPerceptualBlackAdd(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmPerceptualBlackRemove(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
// params: the connection space signature (uint32).
void cmmGrayToPcsEval(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmPcsToGrayEval(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
