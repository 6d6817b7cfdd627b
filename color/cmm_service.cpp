/*
 * Turns each engine operation into a call that ends in a plain result number. Most entry points
 * share one frame: the old error code is cleared, the operation runs on the context, and a failure
 * still pending at the end is taken down and translated. Handles built on the way, such as the
 * wrapped pixel runs or the profile's stream, are released before that translation, with the first
 * failure put aside so that the cleanup runs without a pending flag. The context must have been
 * made first and is released through the same call as other handles.
 */
#include "color/cmm_service.h"

#include "color/cmm_pixels.h"
#include "color/cmm_profile.h"
#include "color/cmm_stream.h"
#include "color/cmm_world.h"

namespace {

// The end of every entry point's frame: a pending failure becomes its result number.
int32_t finish(cmmHandle* ctx) {
  cmmContext* c = cmmContextOf(ctx);
  // Reads the flag, not the code: a code without a pending flag counts as success.
  if (!c || !c->errorPending) return 0;
  // Only the flag is taken down; `lastError` keeps the code so that a caller can still ask for it
  // afterwards.
  c->errorPending = 0;
  return c->lastError ? cmmErrorToApi(ctx) : 0;
}

// Clears the code but not the pending flag. False means there is no context to hold an error, so
// callers answer kNoContext without calling finish.
bool begin(cmmHandle* ctx) {
  cmmContext* c = cmmContextOf(ctx);
  if (!c) return false;
  c->lastError = 0;
  return true;
}

constexpr int32_t kNoContext = 9;

// Wraps `pixels` samples of `channels` channels as a one-row image.
void wrap(cmmHandle* ctx, cmmHandle* h, uint32_t pixels, uint32_t channels, uint32_t stride, const uint32_t* map,
          const void* data) {
  // Owning is 0, so the caller's memory is only borrowed, and with a single row the row stride can
  // stay 0. The const_cast lets source and destination share this helper.
  cmmPixelBufferCreate(ctx, h, channels, pixels, 1, 0, stride, 0, map, 0, const_cast<void*>(data));
}

// Wraps both pixel runs and sends them through the world as images. Strides are in bytes, so three
// channels with a stride of 6 describe 16-bit samples.
int32_t applyColor(cmmHandle* ctx, cmmHandle* world, uint32_t pixels, uint32_t sc, uint32_t ss, const uint32_t* sm,
                   const void* source, uint32_t dc, uint32_t ds, const uint32_t* dm, void* destination) {
  if (!begin(ctx)) return kNoContext;
  cmmHandle s, d;
  // Both handles are made empty before any step can fail, so the releases below also suit a
  // destination that was never wrapped.
  cmmHandleInit(ctx, &s, 0);
  cmmHandleInit(ctx, &d, 0);
  // Zero pixels succeed before the arguments are checked, so null buffers are accepted with an
  // empty run.
  if (pixels == 0) return 0;
  if (!cmmWorldOf(world) || !source || !destination || sc == 0 || dc == 0) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return finish(ctx);
  }
  wrap(ctx, &s, pixels, sc, ss, sm, source);
  if (!cmmFailed(ctx)) wrap(ctx, &d, pixels, dc, ds, dm, destination);
  if (!cmmFailed(ctx)) cmmWorldApply(ctx, world, &s, &d);
  // Code and flag are saved, then the flag is lowered for the two releases; raising the code again
  // afterwards makes finish report the original failure.
  const uint32_t code = cmmLastError(ctx);
  const bool failed = cmmErrorPending(ctx);
  cmmContextOf(ctx)->errorPending = 0;
  cmmHandleRelease(ctx, &s);
  cmmHandleRelease(ctx, &d);
  if (failed) cmmRaise(ctx, code);
  return finish(ctx);
}

}  // namespace

// Maps by ranges, so codes between the listed ones also get a number. For example 0x1040a000 is
// the last to give 7, while 0x1040b000 falls through to the final 9.
int32_t cmmErrorNumber(uint32_t e) noexcept {
  if (e == 0) return 0;
  if (e == 0x10200000u) return 1;
  if (e >= 0x10202000u && e <= 0x10205000u) return 2;
  if (e >= 0x10206000u && e <= 0x10208000u) return 3;
  if (e == 0x10209000u) return 4;
  if (e == 0x1020a000u) return 5;
  if (e == 0x1020b000u || e == 0x1020c000u) return 6;
  if (e >= 0x1020d000u && e <= 0x10210000u) return 9;
  if (e >= 0x10400000u && e <= 0x1040a000u) return 7;
  return 9;
}

int32_t cmmErrorToApi(cmmHandle* ctx) noexcept { return cmmErrorNumber(cmmLastError(ctx)); }

int32_t cmmInit(cmmHandle* ctx, const cmmAllocator* allocator) noexcept {
  if (!ctx) return 2;
  cmmContextCreate(ctx, allocator);
  return ctx->tag == 0 || !ctx->payload ? 2 : 0;
}

int32_t cmmRelease(cmmHandle* ctx, cmmHandle* handle) noexcept {
  if (!handle) return 0;
  // The context's own release skips begin and finish, because the error state they use lives in
  // the block being released.
  if (handle == ctx) {
    cmmHandleRelease(ctx, ctx);
    return 0;
  }
  if (!begin(ctx)) return kNoContext;
  if (handle->size != 0) cmmHandleRelease(ctx, handle);
  return finish(ctx);
}

int32_t cmmImageCreate(cmmHandle* ctx, cmmHandle* image, uint32_t owning, uint32_t channels, uint32_t width,
                       uint32_t rows, uint32_t pixelStrideBytes, uint32_t rowStrideBytes,
                       const uint32_t* channelMap) noexcept {
  if (!begin(ctx)) return kNoContext;
  cmmPixelBufferCreate(ctx, image, channels, width, rows, 0, pixelStrideBytes, rowStrideBytes, channelMap, owning,
                       nullptr);
  return finish(ctx);
}

// The stream exists only during this call. On failure the caller gets back an empty handle with
// the profile tag.
int32_t cmmProfileLoad(cmmHandle* ctx, const cmmSource* source, cmmHandle* profile) noexcept {
  if (!begin(ctx)) return kNoContext;
  cmmHandle stream;
  cmmHandleInit(ctx, &stream, 0);
  cmmHandleInit(ctx, profile, CMM_OBJ_PROFILE);
  if (!source || !profile) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return finish(ctx);
  }
  cmmStreamOpenSource(ctx, &stream, source);
  if (!cmmFailed(ctx)) cmmProfileRead(ctx, profile, &stream);
  const uint32_t code = cmmLastError(ctx);
  const bool failed = cmmErrorPending(ctx);
  cmmContextOf(ctx)->errorPending = 0;
  cmmHandleRelease(ctx, &stream);
  if (failed) {
    // The reader releases its profile on failure; a failing open leaves none behind either.
    cmmHandleRelease(ctx, profile);
    cmmHandleInit(ctx, profile, CMM_OBJ_PROFILE);
    cmmRaise(ctx, code);
  }
  return finish(ctx);
}

int32_t cmmProfileGetHeader(cmmHandle* ctx, cmmHandle* object, void* header) noexcept {
  // Finds the header getter through the object's profile slot rather than its tag, so any object
  // that fills that slot can answer. A missing block, slot, getter or target gives 7 directly.
  void** slots = cmmHandleSlots(object);
  auto* iface = slots ? static_cast<cmmProfileIface*>(slots[CMM_SLOT_PROFILE]) : nullptr;
  if (!iface || !iface->getHeader || !header) return 7;
  iface->getHeader(ctx, object, static_cast<cmmIccHeader*>(header));
  return 0;
}

int32_t cmmWorldCreate(cmmHandle* ctx, cmmHandle* world, int32_t count, cmmHandle* profiles, int32_t intentCount,
                       const int32_t* intents, uint32_t flags) noexcept {
  if (!begin(ctx)) return kNoContext;
  if (!world) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return finish(ctx);
  }
  cmmWorldBuildFromArray(ctx, world, count, profiles, intentCount, intents, flags);
  return finish(ctx);
}

int32_t cmmWorldApplyImage(cmmHandle* ctx, cmmHandle* world, cmmHandle* source, cmmHandle* destination) noexcept {
  if (!begin(ctx)) return kNoContext;
  cmmWorldApply(ctx, world, source, destination);
  return finish(ctx);
}

int32_t cmmWorldApplyColor(cmmHandle* ctx, cmmHandle* world, uint32_t pixels, uint32_t sourceChannels,
                           const void* source, uint32_t destinationChannels, void* destination) noexcept {
  // Passing the channel count as the byte stride is what makes the samples 8-bit and tightly
  // packed.
  return applyColor(ctx, world, pixels, sourceChannels, sourceChannels, nullptr, source, destinationChannels,
                    destinationChannels, nullptr, destination);
}

int32_t cmmWorldApplyColorEx(cmmHandle* ctx, cmmHandle* world, uint32_t pixels, uint32_t sourceChannels,
                             uint32_t sourcePixelStride, const uint32_t* sourceMap, const void* source,
                             uint32_t destinationChannels, uint32_t destinationPixelStride,
                             const uint32_t* destinationMap, void* destination) noexcept {
  return applyColor(ctx, world, pixels, sourceChannels, sourcePixelStride, sourceMap, source, destinationChannels,
                    destinationPixelStride, destinationMap, destination);
}

int32_t cmmColorSpaceProfile(cmmHandle* ctx, cmmHandle* profile, uint32_t space) noexcept {
  if (!begin(ctx)) return kNoContext;
  cmmSpaceProfileCreate(ctx, profile, space);
  return finish(ctx);
}
