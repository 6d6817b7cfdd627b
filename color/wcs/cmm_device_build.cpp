// The media white element of the device models.
#include "color/wcs/cmm_device_build.h"

#include "color/cmm_elements.h"
#include "color/wcs/cmm_media.h"

void cmmMediaWhiteBlackMap(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const float* p = static_cast<const float*>(params);
  const float X = in[0], Y = in[1], Z = in[2];
  const float wx = p[0], wy = p[1], wz = p[2], kx = p[3], ky = p[4], kz = p[5];
  out[0] = wx != kx ? 0.9642f * ((X - kx) * wy + (wx - X) * ky) / (wx - kx) : X;
  out[1] = Y;
  out[2] = wz != kz ? 0.8249f * ((Z - kz) * wy + (wz - Z) * ky) / (wz - kz) : Z;
}

void cmmMediaAdaptationAdd(cmmHandle* ctx, cmmHandle* pipeline, int32_t intent, const float* mediaPoints) noexcept {
  cmmClearError(ctx);
  if (intent == 3) return;
  if (!mediaPoints || !pipeline || pipeline->tag != CMM_OBJ_PIPELINE || !pipeline->payload) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  cmmHandle element{};
  cmmFunctionElementCreate(ctx, &element, intent == 0 ? cmmMediaWhiteBlackMap : cmmMediaWhiteScale, 3, 3,
                           6 * int32_t(sizeof(float)), mediaPoints);
  if (cmmFailed(ctx)) return;
  cmmPipelineInsert(ctx, pipeline, -1, 0, 1, &element);
  if (cmmFailed(ctx)) {
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, &element);
    cmmRaise(ctx, code);
  }
}
