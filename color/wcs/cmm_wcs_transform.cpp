#include "color/wcs/cmm_wcs_transform.h"

void cmmWcsTransformBuild(cmmHandle* ctx, cmmLinkState*, cmmHandle*, int32_t, int32_t) noexcept {
  // The CMYK and n-colour printer models are not read yet: a world asking for them fails rather than
  // printing through the profile's fallback tables unasked.
  cmmClearError(ctx);
  cmmRaise(ctx, CMM_ERR_NO_WCS);
}
