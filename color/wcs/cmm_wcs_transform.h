// The colour-model ('MS00') side of a colour world step: the device, appearance and gamut-map models a
// profile embeds, turned into elements of the world's pipeline.
#pragma once

#include <cstdint>

#include "color/cmm_link_state.h"
#include "color/cmm_runtime.h"

// direction 1: device to the appearance space; 0: back to the device. Raises CMM_ERR_NO_WCS while the
// printer models are not read.
void cmmWcsTransformBuild(cmmHandle* ctx, cmmLinkState* state, cmmHandle* profile, int32_t direction,
                          int32_t intent) noexcept;
