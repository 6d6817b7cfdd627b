/*
 * Turns a chain of profiles into one sampled lookup table and converts images through it. Building
 * adds a step for each neighbouring pair of profiles to the link state, finishes that state,
 * samples its pipeline into the table and then describes the result in an in-memory device link.
 * The payload holds the table, the link state and the device link, and the handle's slots point
 * back into that payload. Once the table is filled the pipeline is no longer needed for
 * conversion, so it is dropped unless the flags keep it.
 */
#include "color/cmm_world.h"

#include <cstring>

#include "color/cmm_buffer.h"
#include "color/cmm_link_tags.h"
#include "color/cmm_optlut.h"
#include "color/cmm_pixels.h"
#include "color/cmm_pool.h"
#include "color/cmm_spaces.h"
#include "color/cmm_steps.h"

namespace {

constexpr uint32_t kEngineSignature = cmmSig("ORV ");
// The D50 white as s15Fixed16 numbers: 0xF6D5 is 63189, and 63189 / 65536 is about 0.9642.
constexpr uint32_t kD50[3] = {0x0000F6D5, 0x00010000, 0x0000D32C};

cmmProfileIface* ifaceOf(cmmHandle* h) {
  // This is the slot that worldRebase fills for a world.
  void** slots = cmmHandleSlots(h);
  return slots ? static_cast<cmmProfileIface*>(slots[CMM_SLOT_PROFILE]) : nullptr;
}

// The world's profile interface: each operation is the device link's, on the device link.
cmmHandle* linkOf(cmmHandle* world) {
  cmmWorld* w = cmmWorldOf(world);
  // Null until the device link holds a profile; the forwarders then do nothing and leave their
  // outputs untouched, so callers must not count on filled values.
  return w && cmmProfileOf(&w->deviceLink) ? &w->deviceLink : nullptr;
}
void fwdGetHeader(cmmHandle* ctx, cmmHandle* h, cmmIccHeader* out) {
  if (cmmHandle* l = linkOf(h)) cmmProfileOf(l)->getHeader(ctx, l, out);
}
void fwdGetTagCount(cmmHandle* ctx, cmmHandle* h, uint32_t* count) {
  if (cmmHandle* l = linkOf(h)) cmmProfileOf(l)->getTagCount(ctx, l, count);
}
void fwdGetTag(cmmHandle* ctx, cmmHandle* h, uint32_t signature, uint32_t* size, void* data) {
  if (cmmHandle* l = linkOf(h)) cmmProfileOf(l)->getTag(ctx, l, signature, size, data);
}
void fwdGetTagByIndex(cmmHandle* ctx, cmmHandle* h, uint32_t index, uint32_t* signature, uint32_t* size,
                      uint32_t* offset) {
  if (cmmHandle* l = linkOf(h)) cmmProfileOf(l)->getTagByIndex(ctx, l, index, signature, size, offset);
}
cmmTagEntry* fwdFindTag(cmmHandle* ctx, cmmHandle* h, uint32_t signature, uint32_t* size, uint32_t* offset) {
  cmmHandle* l = linkOf(h);
  return l ? cmmProfileOf(l)->findTag(ctx, l, signature, size, offset) : nullptr;
}
void fwdSetHeader(cmmHandle* ctx, cmmHandle* h, const cmmIccHeader* header) {
  if (cmmHandle* l = linkOf(h)) cmmProfileOf(l)->setHeader(ctx, l, header);
}
void fwdSetTag(cmmHandle* ctx, cmmHandle* h, uint32_t signature, uint32_t size, const void* data) {
  if (cmmHandle* l = linkOf(h)) cmmProfileOf(l)->setTag(ctx, l, signature, size, data);
}
void fwdSetTagByIndex(cmmHandle* ctx, cmmHandle* h, uint32_t index, uint32_t size, const void* data) {
  if (cmmHandle* l = linkOf(h)) cmmProfileOf(l)->setTagByIndex(ctx, l, index, size, data);
}

// The slots hold addresses inside the payload, so they must be set again whenever the payload lies
// at a new address, as after allocation or copying.
void worldRebase(cmmHandle*, cmmHandle* h) {
  auto* w = static_cast<cmmWorld*>(h->payload);
  void** slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &w->ops;
  slots[CMM_SLOT_PROFILE] = &w->iface;
}

void installForwarding(cmmWorld* w) {
  w->iface = {fwdGetHeader, fwdGetTagCount, fwdGetTag, fwdGetTagByIndex, fwdFindTag,
              fwdSetHeader, fwdSetTag,      fwdSetTagByIndex, nullptr};
}

// Releases the world and passes the failure on.
void fail(cmmHandle* ctx, cmmHandle* world) {
  // The code is read before the error is cleared and the world released, then raised again at the
  // end, so the caller sees the original failure together with an empty, initialised handle.
  const uint32_t code = cmmLastError(ctx);
  cmmContextOf(ctx)->errorPending = 0;
  cmmHandleRelease(ctx, world);
  cmmHandleInit(ctx, world, CMM_OBJ_WORLD);
  cmmRaise(ctx, code);
}

}  // namespace

cmmWorld* cmmWorldOf(const cmmHandle* h) noexcept {
  return h && h->tag == CMM_OBJ_WORLD && h->payload ? static_cast<cmmWorld*>(h->payload) : nullptr;
}

// Releases what the payload's members hold, not the payload itself.
void cmmWorldDestroy(cmmHandle* ctx, cmmHandle* world) noexcept {
  cmmWorld* w = cmmWorldOf(world);
  if (!w) return;
  cmmHandleRelease(ctx, &w->transform);
  cmmHandleRelease(ctx, &w->deviceLink);
  cmmLinkStateRelease(ctx, &w->linkState);
}

void cmmWorldCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) noexcept {
  cmmWorld* s = cmmWorldOf(source);
  cmmWorld* c = cmmWorldOf(copy);
  if (!s || !c) return;
  worldRebase(ctx, copy);
  // The bytes copied still name the source's objects: start the copy's handles empty, then clone.
  cmmHandleInit(ctx, &c->transform, 0);
  cmmHandleInit(ctx, &c->deviceLink, 0);
  cmmHandleInit(ctx, &c->linkState.pipeline, 0);
  c->linkState.sequence = nullptr;
  c->linkState.entry = nullptr;
  // The sequence, entry and tag blocks are emptied, not cloned, so the two worlds do not both own
  // the same memory.
  for (cmmLinkTagBlock& b : c->linkState.blocks) b = {0, 0, nullptr};
  // The first failing clone stops the rest; the handles after it stay empty from the
  // initialisation above, so the copy can still be destroyed.
  cmmHandleClone(ctx, &s->transform, &c->transform);
  if (!cmmFailed(ctx)) cmmHandleClone(ctx, &s->deviceLink, &c->deviceLink);
  if (!cmmFailed(ctx)) cmmHandleClone(ctx, &s->linkState.pipeline, &c->linkState.pipeline);
}

// Narrows sampling to the part of the input range that matters, so the table's grid points are not
// spent on values outside it. The limits are on the 0 to 255 scale of the table's inputs, and
// inputs with more than three channels are not narrowed.
bool cmmWorldSampleRange(cmmHandle* ctx, uint32_t firstSpace, uint32_t currentSpace, uint32_t flags, float low[3],
                         float high[3]) noexcept {
  if ((flags & CMM_FLAG_FULL_RANGE) || cmmColorSpaceChannels(ctx, firstSpace) > 3) return false;
  for (int k = 0; k < 3; ++k) {
    low[k] = 0;
    high[k] = 255;
  }
  // With scRGB at both ends the range is not narrowed, and the call falls through to false.
  if (firstSpace == CMM_SPACE_SCRGB && currentSpace != CMM_SPACE_SCRGB) {
    // scRGB 0.0 to 1.0 in the 16-bit scRGB encoding: 4096 and 12288 of 65535.
    for (int k = 0; k < 3; ++k) {
      low[k] = 15.937743f;
      high[k] = 47.813229f;
    }
  } else if (firstSpace == CMM_SPACE_XYZ) {
    high[0] = 122.9355f;  // the D50 white, 1.0 being 127.5
    high[1] = 127.5f;
    high[2] = 105.17474f;
  } else if (firstSpace == CMM_SPACE_YXY) {
    // Only the first channel, Y, is limited; x and y keep 0 to 255.
    high[0] = 127.5f;
  } else {
    // The limits have been written even here, so callers must go by the result, as cmmWorldFinish
    // does when it passes null.
    return false;
  }
  return true;
}

// Needs a pipeline in the link state, which gives the channel counts, and fills the table before
// the device link because the size of the A2B0 tag comes from the table. A failure returns with
// the world partly filled; releasing it is left to the caller, as cmmWorldBuild does through fail.
void cmmWorldFinish(cmmHandle* ctx, cmmHandle* world, const cmmLinkState* state, uint32_t flags) noexcept {
  cmmClearError(ctx);
  cmmWorld* w = cmmWorldOf(world);
  if (!w) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  // A plain member copy that takes over the pointers and handles, so the caller must not release
  // its own state afterwards.
  if (state && state != &w->linkState) w->linkState = *state;
  cmmLinkState& ls = w->linkState;
  const cmmElementIface* e = cmmElementOf(&ls.pipeline);
  if (!e) {
    cmmRaise(ctx, CMM_ERR_NO_TRANSFORM);
    return;
  }
  w->inputs = e->inputs;
  w->outputs = e->outputs;
  // Quality is bits 12 to 14 of the flags: 0x4000 >> 12 is 4. CMM_FLAG_KEEP_PIPELINE is bit 15 and
  // does not disturb it.
  cmmOptimizedLutCreate(ctx, &w->transform, w->inputs, w->outputs,
                        (flags >> CMM_FLAG_QUALITY_SHIFT) & CMM_FLAG_QUALITY_MASK);
  if (cmmFailed(ctx)) return;
  float low[3], high[3];
  const bool ranged = cmmWorldSampleRange(ctx, ls.firstSpace, ls.currentSpace, flags, low, high);
  cmmOptimizedLutFill(ctx, &w->transform, &ls.pipeline, ranged ? low : nullptr, ranged ? high : nullptr);
  if (cmmFailed(ctx)) return;
  cmmProfileCreate(ctx, &w->deviceLink, 0);
  if (cmmFailed(ctx)) return;
  cmmProfileIface* link = cmmProfileOf(&w->deviceLink);
  cmmIccHeader h;
  std::memset(&h, 0, sizeof h);
  h.cmm = kEngineSignature;
  h.version = 0x02000000;
  h.deviceClass = cmmSig("link");
  h.colorSpace = ls.firstSpace;
  h.pcs = ls.currentSpace;
  h.magic = cmmSig("acsp");
  h.platform = cmmSig("MSFT");
  h.intent = uint32_t(ls.intent);
  std::memcpy(h.illuminant, kD50, sizeof kD50);
  h.creator = kEngineSignature;
  link->setHeader(ctx, &w->deviceLink, &h);
  // The table is only reserved: nothing writes a world's device link out.
  uint32_t size = 0;
  cmmOptimizedLutTagSize(ctx, &w->transform, &size);
  link->setTag(ctx, &w->deviceLink, cmmSig("A2B0"), size, nullptr);
  if (cmmFailed(ctx)) return;
  for (cmmLinkTagBlock& b : ls.blocks) {
    if (b.size) {
      cmmProfileOf(&w->deviceLink)->setTag(ctx, &w->deviceLink, b.signature, b.size, b.data);
      if (cmmFailed(ctx)) return;
    }
    // The block is emptied along with the free, so that releasing the link state later does not
    // free the data again. After a failed setTag the block keeps its data for that release.
    cmmFree(ctx, b.data);
    b = {b.signature, 0, nullptr};
  }
  // cmmWorldBuild reads and writes the header through this interface, so it must be in place
  // before this function returns successfully.
  installForwarding(w);
}

void cmmWorldBuild(cmmHandle* ctx, cmmHandle* world, int32_t count, cmmHandle* const* profiles, int32_t intentCount,
                   const int32_t* intents, uint32_t flags) noexcept {
  cmmClearError(ctx);
  // Initialised before the arguments are checked, so the handle is in a defined state on every
  // early return.
  cmmHandleInit(ctx, world, CMM_OBJ_WORLD);
  if (count < 1 || !profiles || (intentCount > 0 && !intents)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  for (int32_t i = 0; i < count; ++i)
    if (!profiles[i]) {
      cmmRaise(ctx, CMM_ERR_ARGUMENT);
      return;
    }
  auto* w = static_cast<cmmWorld*>(cmmHandleAlloc(ctx, world, sizeof(cmmWorld)));
  if (!w) return;
  // The operations and empty handles are set before the first step, because fail may release the
  // world from there on.
  w->ops.destroy = cmmWorldDestroy;
  w->ops.copy = cmmWorldCopy;
  w->ops.rebase = worldRebase;
  worldRebase(ctx, world);
  cmmHandleInit(ctx, &w->transform, 0);
  cmmHandleInit(ctx, &w->deviceLink, CMM_OBJ_PROFILE);
  cmmLinkStateInit(ctx, count, &w->linkState);
  cmmLinkState& ls = w->linkState;
  // A single profile still gets one step, with no profile to follow it.
  if (count == 1) {
    cmmLinkStateAddStep(ctx, &ls, intentCount > 0 ? intents[0] : -1, flags, profiles[0], nullptr);
    if (cmmFailed(ctx)) return fail(ctx, world);
    cmmLinkStateAddProfile(ctx, &ls, profiles[0]);
  } else {
    // Each step returns the flags for the next one, while the caller's own flags go unchanged to
    // cmmWorldFinish.
    uint32_t stepFlags = flags;
    int32_t next = 0;
    for (int32_t i = 0; i + 1 < count; ++i) {
      // Steps beyond the given intents get -1: three profiles with the one intent 1 make two
      // steps, the first with 1 and the second with -1.
      const int32_t intent = next < intentCount ? intents[next++] : -1;
      stepFlags = cmmLinkStateAddStep(ctx, &ls, intent, stepFlags, profiles[i], profiles[i + 1]);
      if (cmmFailed(ctx)) return fail(ctx, world);
      cmmLinkStateAddProfile(ctx, &ls, profiles[i]);
      if (cmmFailed(ctx)) return fail(ctx, world);
    }
    // The loop adds only the first profile of each pair, so the last one is added here.
    cmmLinkStateAddProfile(ctx, &ls, profiles[count - 1]);
  }
  if (cmmFailed(ctx)) return fail(ctx, world);
  cmmLinkStateFinish(ctx, &ls);
  if (cmmFailed(ctx)) return fail(ctx, world);
  cmmWorldFinish(ctx, world, nullptr, flags);
  if (cmmFailed(ctx)) return fail(ctx, world);
  // What the device link tells of its source device comes from the first profile.
  cmmProfileIface* first = ifaceOf(profiles[0]);
  if (first && first->getHeader) {
    cmmIccHeader from, to;
    first->getHeader(ctx, profiles[0], &from);
    w->iface.getHeader(ctx, world, &to);
    // Only these fields are replaced; the version, class, colour spaces, intent and creator stay
    // as cmmWorldFinish set them.
    to.cmm = from.cmm;
    std::memcpy(to.date, from.date, sizeof to.date);
    to.platform = from.platform;
    to.manufacturer = from.manufacturer;
    to.model = from.model;
    std::memcpy(to.illuminant, from.illuminant, sizeof to.illuminant);
    w->iface.setHeader(ctx, world, &to);
    if (cmmFailed(ctx)) return fail(ctx, world);
  }
  // The table is already sampled and cmmWorldApply uses nothing else, so the pipeline can go.
  if (!(flags & CMM_FLAG_KEEP_PIPELINE)) cmmHandleRelease(ctx, &ls.pipeline);
}

void cmmWorldBuildFromArray(cmmHandle* ctx, cmmHandle* world, int32_t count, cmmHandle* handles, int32_t intentCount,
                            const int32_t* intents, uint32_t flags) noexcept {
  cmmClearError(ctx);
  if (count < 1 || !handles) {
    cmmHandleInit(ctx, world, CMM_OBJ_WORLD);
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  auto** list = static_cast<cmmHandle**>(cmmMalloc(ctx, sizeof(cmmHandle*) * size_t(count)));
  if (!list) {
    cmmHandleInit(ctx, world, CMM_OBJ_WORLD);
    return;
  }
  // The list only borrows the handles and is freed after the build, whether or not that succeeded.
  for (int32_t i = 0; i < count; ++i) list[i] = &handles[i];
  cmmWorldBuild(ctx, world, count, list, intentCount, intents, flags);
  cmmFree(ctx, list);
}

int32_t cmmWorldApply(cmmHandle* ctx, cmmHandle* world, cmmHandle* source, cmmHandle* destination) noexcept {
  cmmClearError(ctx);
  cmmWorld* w = cmmWorldOf(world);
  if (!w) return 0;
  // The kernels read and write as many channels as the table has inputs and outputs.
  const cmmPixels* s = cmmPixelsOf(source);
  const cmmPixels* d = cmmPixelsOf(destination);
  // Images may have more channels than the table but not fewer: a table with three inputs and four
  // outputs refuses a three-channel destination.
  if (s && d && (s->channels < w->inputs || d->channels < w->outputs)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return 0;
  }
  return cmmImageConvert(ctx, &w->transform, 0, source, destination);
}
