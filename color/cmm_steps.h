// The colour world step builder: one call per consecutive pair of a world's profiles appends the source's
// conversion into its connection space, the connection-space adjustments of the intent and flags, the
// destination's conversion out of it and the correction elements the flags ask for.
#pragma once

#include <cstdint>

#include "color/cmm_link_state.h"
#include "color/cmm_runtime.h"

inline constexpr int32_t CMM_INTENT_DEFAULT = -1, CMM_INTENT_PERCEPTUAL = 0, CMM_INTENT_RELATIVE = 1,
                         CMM_INTENT_SATURATION = 2, CMM_INTENT_ABSOLUTE = 3;

// World flags (the service API names those it has).
inline constexpr uint32_t CMM_FLAG_NEUTRAL_AXIS = 0x1, CMM_FLAG_PRESERVE_K = 0x2, CMM_FLAG_KEEPBLACK = 0x4,
                          CMM_FLAG_PUREPRIMARIES = 0x10, CMM_FLAG_BLACKPOINT = 0x20, CMM_FLAG_WCS = 0x80;
// Working bits kept during one call, cleared once their element is appended.
inline constexpr uint32_t CMM_WORK_PRESERVE_K_CMYK = 0x10000, CMM_WORK_KEEPBLACK = 0x20000,
                          CMM_WORK_PRESERVE_K_LAB = 0x40000, CMM_WORK_PUREPRIMARIES = 0x80000,
                          CMM_WORK_NEUTRAL_AXIS = 0x100000;
inline constexpr uint32_t CMM_WORK_BITS = CMM_WORK_PRESERVE_K_CMYK | CMM_WORK_KEEPBLACK | CMM_WORK_PRESERVE_K_LAB |
                                          CMM_WORK_PUREPRIMARIES | CMM_WORK_NEUTRAL_AXIS;

// source or destination may be null. Answers the flags for the next call; failures go through the
// context, the pipeline keeping what was appended before.
uint32_t cmmLinkStateAddStep(cmmHandle* ctx, cmmLinkState* state, int32_t intent, uint32_t flags, cmmHandle* source,
                             cmmHandle* destination) noexcept;
