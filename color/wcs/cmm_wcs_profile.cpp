// The WCS profile object, the interpreter frame that recognises a model document's kind, and the model
// set read from an 'MS10' table.
#include "color/wcs/cmm_wcs_profile.h"

#include <cstring>
#include <iterator>

#include "color/cmm_buffer.h"
#include "color/cmm_stream.h"
#include "color/wcs/cmm_wcs_internal.h"
#include "color/wcs/cmm_xml.h"

namespace {

// Builds, copies and destroys the objects that hold one parsed model document, and loads a set of
// them from an 'MS10' table. cmmWcsProfileCreate allocates the payload, installs its operations,
// reads the XML and passes the tree to cmmWcsModelParse, which picks the interpreter by root
// element. cmmWcsModelsRead runs that creation on a window of the stream for the device, the
// appearance and the gamut map of one intent. The payload owns five nested handles, which destroy
// and copy must treat alike. Errors are kept in the context and checked after each step.
constexpr uint32_t kMs10 = cmmSig("MS10");
// Two leading words and five offset/size pairs: 8 + 5 * 8 = 48.
constexpr uint32_t kHeadBytes = 48;

bool failedNow(cmmHandle* ctx) { return cmmErrorPending(ctx) && cmmLastError(ctx) != 0; }

// The bytes a stream holds from its start; -1 when it cannot say.
int64_t streamLength(cmmHandle* ctx, cmmHandle* stream) {
  // The position is saved and restored, so measuring does not disturb the caller's reading.
  const int64_t at = cmmStreamTell(ctx, stream);
  cmmStreamSeek(ctx, stream, 0, 2);
  const int64_t end = cmmStreamTell(ctx, stream);
  cmmStreamSeek(ctx, stream, at, 0);
  return end;
}

// Creates the model of one table entry into `slot`. A kind other than `kind` raises `wrongKind`, or
// with 0 is dropped without error.
void readEntry(cmmHandle* ctx, cmmHandle* stream, int64_t length, const uint32_t pair[2], cmmHandle* slot,
               uint32_t kind, uint32_t wrongKind) {
  // A size of zero marks an absent document: no error, and the slot stays empty.
  if (pair[1] == 0) return;
  // Subtracting after the offset check avoids an overflowing sum. With a length of 100, offset 60
  // and size 50 fail because 50 > 40. An unknown length skips the test.
  if (length >= 0 && (int64_t(pair[0]) > length || int64_t(pair[1]) > length - int64_t(pair[0]))) {
    cmmRaise(ctx, CMM_ERR_NOT_PROFILE);
    return;
  }
  cmmHandle window;
  cmmStreamOpenWindow(ctx, &window, stream, pair[0], pair[1]);
  if (failedNow(ctx)) return;
  cmmStreamSeek(ctx, &window, 0, 0);
  const int32_t made = cmmWcsProfileCreate(ctx, slot, &window, nullptr);
  // The code is saved and the pending flag dropped before the window is released, so the cleanup
  // does not run under a pending error and the cause is not lost.
  const uint32_t code = cmmLastError(ctx);
  if (cmmContext* c = cmmContextOf(ctx)) c->errorPending = 0;
  cmmHandleRelease(ctx, &window);
  if (!made) {
    // A failed creation leaves its partly built object in the slot for this release.
    cmmHandleRelease(ctx, slot);
    // Running out of memory stays what it is; anything else means the entry is no model document.
    cmmRaise(ctx, code == CMM_ERR_NOMEM ? CMM_ERR_NOMEM : CMM_ERR_NOT_PROFILE);
    return;
  }
  // A successful read can still leave an error code behind, which would mislead later checks.
  cmmClearError(ctx);
  if (cmmWcsProfileOf(slot)->kind == kind) return;
  cmmHandleRelease(ctx, slot);
  if (wrongKind) cmmRaise(ctx, wrongKind);
}

}  // namespace

cmmWcsProfile* cmmWcsProfileOf(const cmmHandle* h) noexcept {
  // The tag alone does not decide, as ICC profile objects carry it too. The operations slot must
  // also point into this very payload and lead to the WCS destroy function.
  if (!h || h->tag != CMM_OBJ_PROFILE || !h->alloc || !h->payload || !h->header) return nullptr;
  auto* p = static_cast<cmmWcsProfile*>(h->payload);
  if (static_cast<void**>(h->header)[CMM_SLOT_OPS] != &p->ops || p->ops.destroy != cmmWcsProfileDestroy) return nullptr;
  return p;
}

void cmmWcsProfileInit(cmmWcsProfile* p) noexcept {
  // Zeroing empties the nested handles without releasing them, so this is for fresh payloads only.
  std::memset(static_cast<void*>(p), 0, sizeof *p);
  p->ops.destroy = cmmWcsProfileDestroy;
  p->ops.copy = cmmWcsProfileCopy;
}

void cmmWcsProfileDestroy(cmmHandle* ctx, cmmHandle* h) noexcept {
  // Releases what the payload owns, not the payload block itself. A handle added to the structure
  // must be added here and in cmmWcsProfileCopy.
  auto* p = static_cast<cmmWcsProfile*>(h->payload);
  cmmHandleRelease(ctx, &p->document);
  cmmHandleRelease(ctx, &p->device.measurements);
  cmmHandleRelease(ctx, &p->device.linearisation);
  cmmHandleRelease(ctx, &p->device.blackReplacement);
  cmmHandleRelease(ctx, &p->gamutMap.network);
}

void cmmWcsProfileCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) noexcept {
  // The copy holds the source's handles word for word: each is replaced by a deep copy of its own.
  // Until then it must not release what it does not own.
  auto* from = static_cast<cmmWcsProfile*>(source->payload);
  auto* to = static_cast<cmmWcsProfile*>(copy->payload);
  // Both arrays list the handles in the same order, since the loop pairs them by index.
  cmmHandle* const targets[] = {&to->document, &to->device.measurements, &to->device.linearisation,
                                &to->device.blackReplacement, &to->gamutMap.network};
  const cmmHandle* const sources[] = {&from->document, &from->device.measurements, &from->device.linearisation,
                                      &from->device.blackReplacement, &from->gamutMap.network};
  // All are emptied before the first clone, so a failure halfway leaves empty handles and not
  // references to the source's objects.
  for (cmmHandle* t : targets) *t = cmmHandle{};
  for (size_t i = 0; i < std::size(targets); ++i) {
    if (!sources[i]->alloc) continue;
    // Index 0 is the document, a node tree with its own clone function.
    if (i == 0)
      cmmXmlNodeClone(ctx, sources[i], targets[i]);
    else
      cmmHandleClone(ctx, sources[i], targets[i]);
    if (failedNow(ctx)) return;
  }
}

int32_t cmmWcsProfileCreate(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream, cmmIccHeader* header) noexcept {
  cmmHandleInit(ctx, h, CMM_OBJ_PROFILE);
  if (header) std::memset(static_cast<void*>(header), 0, sizeof *header);
  auto* p = static_cast<cmmWcsProfile*>(cmmHandleAlloc(ctx, h, uint32_t(sizeof(cmmWcsProfile))));
  if (!p) return 0;
  cmmWcsProfileInit(p);
  // Must precede the parse: cmmWcsModelParse finds the payload through cmmWcsProfileOf, which
  // tests this slot.
  static_cast<void**>(h->header)[CMM_SLOT_OPS] = &p->ops;
  cmmXmlRead(ctx, stream, &p->document);
  if (cmmFailed(ctx)) return 0;
  const int32_t refused = cmmWcsModelParse(ctx, header, h);
  if (cmmFailed(ctx)) return 0;
  // An interpreter can refuse a document without raising anything; here that becomes an error.
  if (refused) {
    cmmRaise(ctx, CMM_ERR_NOT_PROFILE);
    return 0;
  }
  return 1;
}

cmmHandle* cmmWcsRootOf(cmmHandle* ctx, cmmHandle* document, const char** prefix) noexcept {
  static const char* const roots[3][2] = {
      {"cdm:ColorDeviceModel", "cdm:"}, {"gmm:GamutMapModel", "gmm:"}, {"cam:ColorAppearanceModel", "cam:"}};
  // Roots are tried in table order, so a device model wins if several are present. *prefix is
  // written only on a hit.
  for (const auto& r : roots)
    if (cmmHandle* root = cmmWcsElement(ctx, document, r[0])) {
      if (prefix) *prefix = r[1];
      return root;
    }
  return nullptr;
}

int32_t cmmWcsModelParse(cmmHandle* ctx, cmmIccHeader* header, cmmHandle* h) noexcept {
  cmmWcsProfile* p = cmmWcsProfileOf(h);
  if (!p) return 1;
  // Filled locally and handed out only once a root is recognised, even if the interpreter then
  // refuses the model.
  cmmIccHeader w{};
  w.version = 0x02000000;
  w.magic = cmmSig("wcsp");
  w.platform = cmmSig("MSFT");
  w.creator = cmmSig("ORV ");
  cmmWcsSetIlluminant(ctx, &w, kCmmWcsD50);
  const char* prefix = nullptr;
  cmmHandle* root = cmmWcsRootOf(ctx, &p->document, &prefix);
  if (!root) return 1;
  int32_t result;
  // "cdm:" and "cam:" share their first letter, so the second decides.
  if (prefix[0] == 'c' && prefix[1] == 'd')
    result = cmmWcsDeviceModelParse(ctx, root, p, &w);
  else if (prefix[0] == 'g')
    result = cmmWcsGamutMapModelParse(ctx, root, p, &w);
  else
    result = cmmWcsAppearanceModelParse(ctx, root, p, &w);
  if (header) *header = w;
  return result;
}

void cmmWcsModelSetInit(cmmHandle* ctx, cmmWcsModelSet* set) noexcept {
  // Overwrites the handles without releasing them; a set in use has to go through
  // cmmWcsModelSetRelease first.
  for (cmmHandle& s : set->slots) cmmHandleInit(ctx, &s, 0);
}

void cmmWcsModelSetRelease(cmmHandle* ctx, cmmWcsModelSet* set) noexcept {
  for (cmmHandle& s : set->slots) cmmHandleRelease(ctx, &s);
}

int32_t cmmWcsTablePairs(const uint32_t pairs[3][2]) noexcept {
  // A three-pair head ends at 8 + 3 * 8 = 32, so a document placed at 32 gives 3, while one at 48
  // gives 5. Zero offsets say nothing and are passed over.
  for (int i = 0; i < 3; ++i)
    if (pairs[i][0] != 0 && pairs[i][0] < kHeadBytes) return 3;
  return 5;
}

void cmmWcsModelsRead(cmmHandle* ctx, cmmHandle* stream, cmmWcsModelSet* set, int32_t intent) noexcept {
  cmmClearError(ctx);
  cmmWcsModelSetInit(ctx, set);
  uint32_t head[2];
  cmmStreamReadTyped(ctx, stream, head, CMM_TYPE_UINT32, 2);
  if (failedNow(ctx)) return;
  if (head[0] != kMs10) {
    cmmRaise(ctx, CMM_ERR_NO_WCS);
    return;
  }
  // Zeroed so that with a three-pair head the last two entries have size 0 and readEntry skips
  // them.
  uint32_t pairs[5][2] = {};
  cmmStreamReadTyped(ctx, stream, pairs, CMM_TYPE_UINT32, 6);
  if (failedNow(ctx)) return;
  if (cmmWcsTablePairs(pairs) == 5) {
    cmmStreamReadTyped(ctx, stream, pairs[3], CMM_TYPE_UINT32, 4);
    if (failedNow(ctx)) return;
  }
  const int64_t length = streamLength(ctx, stream);
  readEntry(ctx, stream, length, pairs[0], &set->slots[CMM_WCS_SLOT_DEVICE], CMM_WCS_DEVICE_MODEL, CMM_ERR_WCS_DEVICE);
  if (failedNow(ctx)) return;
  // The 0 makes another kind of model in this slot count as absent, whereas the device and
  // gamut-map slots raise an error.
  readEntry(ctx, stream, length, pairs[1], &set->slots[CMM_WCS_SLOT_APPEARANCE], CMM_WCS_APPEARANCE_MODEL, 0);
  if (failedNow(ctx)) return;
  switch (intent) {
    case 0:
      readEntry(ctx, stream, length, pairs[2], &set->slots[CMM_WCS_SLOT_PERCEPTUAL], CMM_WCS_GAMUT_MAP_MODEL,
                CMM_ERR_WCS_GAMUT);
      break;
    case 1:
    case 3:
      readEntry(ctx, stream, length, pairs[3], &set->slots[CMM_WCS_SLOT_RELATIVE], CMM_WCS_GAMUT_MAP_MODEL,
                CMM_ERR_WCS_GAMUT);
      // Intents 1 and 3 use one gamut map, so both slots refer to the same object and it is parsed
      // once.
      if (!failedNow(ctx)) cmmHandleShare(ctx, &set->slots[CMM_WCS_SLOT_RELATIVE], &set->slots[CMM_WCS_SLOT_ABSOLUTE]);
      break;
    case 2:
      readEntry(ctx, stream, length, pairs[4], &set->slots[CMM_WCS_SLOT_SATURATION], CMM_WCS_GAMUT_MAP_MODEL,
                CMM_ERR_WCS_GAMUT);
      break;
    // Any other intent loads just the device and appearance models.
    default:
      break;
  }
}
