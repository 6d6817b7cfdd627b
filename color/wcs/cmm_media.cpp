/*
 * Scales three components by D50 over a white; null params leave them practically unchanged.
 */
#include "color/wcs/cmm_media.h"

#include "color/wcs/cmm_formulas.h"

void cmmMediaWhiteScale(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const float* w = params ? static_cast<const float*>(params) : kCmmD50;
  for (int i = 0; i < 3; ++i) out[i] = in[i] * kCmmD50[i] / w[i];
}
