// The colour-management services: a context, profiles, colour worlds from one or two profiles (or the
// built-in sRGB), and the conversion of single colours and whole images. Each service translates its
// records into engine handles and maps any engine failure onto its own code; no engine code passes.
#include <cstdlib>
#include <cstring>

#include "color/cmm_profile.h"
#include "color/cmm_service.h"
#include "color/cmm_spaces.h"
#include "services/api/vyx_api.h"
#include "services/cmm/cmm_records.h"

namespace {

constexpr uint32_t kSrgb = cmmSig("sRGB"), kRgb = cmmSig("RGB ");

uint32_t channelsOf(uint32_t space) {
  const cmmApiSpace* s = cmmApiSpaceOf(space);
  return s ? s->channels : 0;
}

// Builds a world from `count` (1 or 2) opened profiles and fills the record's sides from their headers.
int32_t buildWorld(VyxCmm* cmm, cmmHandle* profiles, int32_t count, int32_t intent, bool withIntent, uint32_t flags,
                   VyxCmmWorld** result) {
  cmmHandle* ctx = &cmm->context;
  cmmIccHeader first{}, last{};
  if (cmmProfileGetHeader(ctx, &profiles[0], &first) != 0 || cmmProfileGetHeader(ctx, &profiles[count - 1], &last) != 0)
    return VYX_ERR_CMMWORLD;
  auto* w = static_cast<VyxCmmWorld*>(std::calloc(1, sizeof(VyxCmmWorld)));
  if (!w) return VYX_ERR_OUTOFMEMORY;
  cmmHandleInit(ctx, &w->world, 0);
  if (cmmWorldCreate(ctx, &w->world, count, profiles, withIntent ? 1 : 0, withIntent ? &intent : nullptr, flags) != 0) {
    cmmRelease(ctx, &w->world);
    std::free(w);
    return VYX_ERR_CMMWORLD;
  }
  w->owner = cmm;
  w->sourceSpace = first.colorSpace;
  // A device link names its destination in the connection-space field.
  w->destinationSpace = count == 1 ? first.pcs : last.colorSpace;
  w->sourceChannels = channelsOf(w->sourceSpace);
  w->destinationChannels = channelsOf(w->destinationSpace);
  *result = w;
  return 0;
}

// Opens the sources in order and builds the world; every profile opened here is released, lent ones not.
int32_t makeWorld(VyxCmm* cmm, bool builtInSource, const VyxSource* source, const VyxSource* destination,
                  int32_t intent, bool withIntent, uint32_t flags, VyxCmmWorld** result) {
  cmmHandle* ctx = &cmm->context;
  cmmHandle profiles[2];
  bool lent[2] = {false, false};
  int32_t count = 0;
  int32_t rc = 0;
  cmmHandleInit(ctx, &profiles[0], 0);
  cmmHandleInit(ctx, &profiles[1], 0);
  if (builtInSource) {
    if (cmmColorSpaceProfile(ctx, &profiles[0], kSrgb) != 0) rc = VYX_ERR_CMMWORLD;
    count = 1;
  } else if (source) {
    rc = cmmApiOpenSource(cmm, source, &profiles[0], &lent[0]);
    count = 1;
  }
  if (!rc && destination) {
    rc = cmmApiOpenSource(cmm, destination, &profiles[count], &lent[count]);
    ++count;
  }
  if (!rc) rc = buildWorld(cmm, profiles, count, intent, withIntent, flags, result);
  for (int i = 0; i < 2; ++i)
    if (!lent[i]) cmmRelease(ctx, &profiles[i]);
  return rc;
}

// The engine's byte offsets of the channels when they are stored last to first; null in order.
const uint32_t* reversedMap(bool reversed, uint32_t channels, uint32_t sampleBytes, uint32_t* map) {
  if (!reversed) return nullptr;
  for (uint32_t i = 0; i < channels; ++i) map[i] = (channels - 1 - i) * sampleBytes;
  return map;
}

// Wraps one image's first plane as an engine pixel buffer.
int32_t wrapImage(cmmHandle* ctx, const VyxImage* image, cmmHandle* pixels) {
  cmmHandleInit(ctx, pixels, 0);
  if (image->count < 1) return VYX_ERR_CMMIMAGE;
  const VyxPlane& plane = image->planes[0];
  const bool wide = (plane.flags & VYO_PLANE_16BIT) != 0;
  const uint32_t bits = plane.bits, sampleBytes = wide ? 2 : 1;
  const uint32_t channels = bits / (8 * sampleBytes), pixelBytes = bits / 8;
  if (bits == 0 || bits % (8 * sampleBytes) || channels < 1 || channels > 16) return VYX_ERR_CMMIMAGE;
  if (image->width && image->height &&
      (!plane.data || uint64_t(plane.stride) < uint64_t(image->width) * pixelBytes))
    return VYX_ERR_CMMIMAGE;
  uint32_t map[16];
  const uint32_t* channelMap = reversedMap((plane.flags & VYO_PLANE_REVERSE) != 0, channels, sampleBytes, map);
  if (cmmImageCreate(ctx, pixels, 0, channels, image->width, image->height, pixelBytes, plane.stride, channelMap) != 0)
    return VYX_ERR_CMMIMAGE;
  if (cmmImageSetData(ctx, pixels, image->height, plane.data) != 0) return VYX_ERR_CMMIMAGE;
  return 0;
}

}  // namespace

extern "C" {

VyxCmm* VyxCmmInit(void) noexcept {
  auto* cmm = static_cast<VyxCmm*>(std::calloc(1, sizeof(VyxCmm)));
  if (!cmm) return nullptr;
  if (cmmInit(&cmm->context) != 0) {
    std::free(cmm);
    return nullptr;
  }
  return cmm;
}

void VyxCmmDeinit(VyxCmm* cmm) noexcept {
  if (!cmm) return;
  cmmRelease(&cmm->context, &cmm->context);
  std::free(cmm);
}

int32_t VyxCmmProfileLoad(VyxCmm* cmm, const VyxSource* source, VyxCmmProfile** result) noexcept {
  if (!cmm || !source || !result) return VYX_ERR_INVALIDPARAM;
  *result = nullptr;
  auto* p = static_cast<VyxCmmProfile*>(std::calloc(1, sizeof(VyxCmmProfile)));
  if (!p) return VYX_ERR_OUTOFMEMORY;
  bool lent = false;
  const int32_t rc = cmmApiOpenSource(cmm, source, &p->profile, &lent);
  if (rc != 0) {
    std::free(p);
    return rc;
  }
  // A profile loaded from another shares its engine object: each record releases its own reference.
  if (lent) cmmHandleShare(&cmm->context, &static_cast<const VyxCmmProfile*>(source->ref)->profile, &p->profile);
  p->owner = cmm;
  *result = p;
  return 0;
}

void VyxCmmProfileDestroy(VyxCmmProfile* profile) noexcept {
  if (!profile) return;
  if (profile->owner) cmmRelease(&profile->owner->context, &profile->profile);
  std::free(profile);
}

int32_t VyxCmmProfileQuery(VyxCmm* cmm, const VyxSource* source, VyxCmmProfileInfo* info) noexcept {
  if (!cmm || !source || !info) return VYX_ERR_INVALIDPARAM;
  uint32_t space = 0;
  const int32_t rc = cmmApiQuerySpace(cmm, source, &space);
  if (rc != 0) return rc;
  const cmmApiSpace* s = cmmApiSpaceOf(space);
  if (!s) return VYX_ERR_CMMPROFILE;
  info->colorSpace = s->value;
  info->channels = s->channels;
  return 0;
}

int32_t VyxCmmWorldCreate(VyxCmm* cmm, const VyxSource* destination, int32_t intent, uint32_t flags, uint32_t,
                          VyxCmmWorld** result) noexcept {
  if (!result) return VYX_ERR_INVALIDPARAM;
  *result = nullptr;
  if (!cmm || !destination) return VYX_ERR_INVALIDPARAM;
  return makeWorld(cmm, true, nullptr, destination, intent, true, flags, result);
}

int32_t VyxCmmWorldCreateEx(VyxCmm* cmm, const VyxSource* source, const VyxSource* destination, int32_t intent,
                            uint32_t flags, VyxCmmWorld** result) noexcept {
  if (!result) return VYX_ERR_INVALIDPARAM;
  *result = nullptr;
  if (!cmm || !source || !destination) return VYX_ERR_INVALIDPARAM;
  return makeWorld(cmm, false, source, destination, intent, true, flags, result);
}

int32_t VyxCmmWorldLoad(VyxCmm* cmm, const VyxSource* source, uint32_t, VyxCmmWorld** result) noexcept {
  if (!result) return VYX_ERR_INVALIDPARAM;
  *result = nullptr;
  if (!cmm || !source) return VYX_ERR_INVALIDPARAM;
  return makeWorld(cmm, false, source, nullptr, 0, false, 0, result);
}

void VyxCmmWorldDestroy(VyxCmmWorld* world) noexcept {
  if (!world) return;
  if (world->owner) cmmRelease(&world->owner->context, &world->world);
  std::free(world);
}

int32_t VyxCmmWorldApplyColor(VyxCmmWorld* world, const uint8_t* source, uint8_t* destination) noexcept {
  if (!world || !source || !destination) return VYX_ERR_INVALIDPARAM;
  const uint8_t in[3] = {source[2], source[1], source[0]};
  uint8_t out[16] = {};
  const uint32_t channels = world->destinationChannels;
  if (channels > sizeof out) return VYX_ERR_CMMAPPLY;
  if (cmmWorldApplyColor(&world->owner->context, &world->world, 1, 3, in, channels, out) != 0) return VYX_ERR_CMMAPPLY;
  std::memcpy(destination, out, channels);
  return 0;
}

int32_t VyxCmmWorldApplyColorEx(VyxCmmWorld* world, const VyxCmmColor* source, VyxCmmColor* destination,
                                uint32_t) noexcept {
  if (!world || !source || !destination) return VYX_ERR_INVALIDPARAM;
  // Both layouts must fit the record's 16 sample bytes, and both sides must match the world.
  const uint32_t sourceBytes = (source->flags & 1) ? 2 : 1, destinationBytes = (destination->flags & 1) ? 2 : 1;
  const uint32_t sourceChannels = source->channels, destinationChannels = destination->channels;
  if (sourceChannels != world->sourceChannels || destinationChannels != world->destinationChannels ||
      sourceChannels == 0 || destinationChannels == 0 || sourceChannels * sourceBytes > sizeof source->samples ||
      destinationChannels * destinationBytes > sizeof destination->samples)
    return VYX_ERR_INVALIDPARAM;
  uint32_t sourceMap[16], destinationMap[16];
  const uint32_t* sm = reversedMap((source->flags & 2) != 0, sourceChannels, sourceBytes, sourceMap);
  const uint32_t* dm = reversedMap((destination->flags & 2) != 0, destinationChannels, destinationBytes, destinationMap);
  if (cmmWorldApplyColorEx(&world->owner->context, &world->world, 1, sourceChannels, sourceChannels * sourceBytes, sm,
                           source->samples, destinationChannels, destinationChannels * destinationBytes, dm,
                           destination->samples) != 0)
    return VYX_ERR_CMMAPPLY;
  return 0;
}

int32_t VyxCmmWorldApplyImageEx(VyxCmmWorld* world, const VyxImage* source, VyxImage* destination,
                                uint32_t) noexcept {
  if (!world || !source || !destination) return VYX_ERR_INVALIDPARAM;
  cmmHandle* ctx = &world->owner->context;
  cmmHandle in, out;
  int32_t rc = wrapImage(ctx, source, &in);
  if (!rc) rc = wrapImage(ctx, destination, &out);
  else
    cmmHandleInit(ctx, &out, 0);
  if (!rc && cmmWorldApplyImage(ctx, &world->world, &in, &out) != 0) rc = VYX_ERR_CMMAPPLY;
  cmmRelease(ctx, &in);
  cmmRelease(ctx, &out);
  return rc;
}

int32_t VyxCmmWorldApplyImage(VyxCmmWorld* world, const VyxImage* source, VyxImage* destination) noexcept {
  if (!world || !source || !destination) return VYX_ERR_INVALIDPARAM;
  // RGB sides of a world hold their channels in memory as blue, green, red; the caller's records stay
  // as they are.
  VyxImage in = *source, out = *destination;
  if ((world->sourceSpace == kSrgb || world->sourceSpace == kRgb) && in.count > 0)
    in.planes[0].flags = uint16_t(in.planes[0].flags | VYO_PLANE_REVERSE);
  if ((world->destinationSpace == kSrgb || world->destinationSpace == kRgb) && out.count > 0)
    out.planes[0].flags = uint16_t(out.planes[0].flags | VYO_PLANE_REVERSE);
  return VyxCmmWorldApplyImageEx(world, &in, &out, 0);
}

}  // extern "C"
