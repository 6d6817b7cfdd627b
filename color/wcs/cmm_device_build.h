// Device model building beside the printers: the RGB virtual device, the Bradford adaptation matrix and
// the media white element the printer builders append.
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

// A display tone curve, for x = v / 255: linear gain x below the transition point, (gain x + offset)^gamma
// from it on, scaled back by 255.
struct ToneCurveParams {
  float gamma;
  float offset;
  float gain;
  float linearGain;
  float transition;
};

// The Bradford cone matrix (row by row) and its inverse to four places: the adaptation's parameter block.
extern const float kCmmBradford[18];

// A 3 x 3 matrix element (into `matrix`) adapting colours seen under sourceWhite to destinationWhite
// (XYZ, any common scale). bradfordBlock: 18 floats, or null for kCmmBradford.
void cmmAdaptationMatrix(cmmHandle* ctx, const float* sourceWhite, const float* destinationWhite,
                         const float* bradfordBlock, cmmHandle* matrix) noexcept;

// The RGB virtual device from the six measurement samples of its WCS device model (a WCS profile
// object): direction 1 appends the tone curves then the primaries matrix, 0 the inverse matrix then the
// inverse curves. Any other sample count raises CMM_ERR_ARGUMENT and appends nothing.
void cmmVirtualModelBuild(cmmHandle* ctx, cmmHandle* pipeline, cmmHandle* model, int32_t direction) noexcept;
void cmmVirtualCurveForward(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
void cmmVirtualCurveInverse(cmmHandle* ctx, const float* in, float* out, void* params) noexcept;
