// Media white adaptation on encoded XYZ.
#pragma once

#include "color/cmm_runtime.h"

// Scales XYZ so that the media white (params: three floats, encoded XYZ, first of the media points)
// becomes D50: out = in × D50 / white, componentwise.
void cmmMediaWhiteScale(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
