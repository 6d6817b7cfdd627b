// Device model building beside the printers: the media white element the printer builders append.
#pragma once

#include <cstdint>

#include "color/cmm_runtime.h"

// Appends the media adaptation for a rendering intent at the pipeline's end: nothing for 3 (absolute
// colorimetric), cmmMediaWhiteBlackMap for 0 (perceptual), cmmMediaWhiteScale otherwise. mediaPoints:
// media white XYZ then media black XYZ, encoded (six floats, copied).
void cmmMediaAdaptationAdd(cmmHandle* ctx, cmmHandle* pipeline, int32_t intent, const float* mediaPoints) noexcept;

// Media white and black take D50 chromaticity at their own luminance, X and Z in between linearly;
// a channel whose white equals its black is left as it is. params: the six media floats.
void cmmMediaWhiteBlackMap(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
