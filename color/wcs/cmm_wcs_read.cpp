// A bare model document read where an ICC profile was expected: the document goes into the profile's
// 'MS00' tag (merged with the documents already there), a device model's header fields into the
// profile's header, and the description, copyright, white and black point tags are written from it.
#include <cstring>

#include "color/cmm_buffer.h"
#include "color/cmm_elements.h"
#include "color/cmm_stream.h"
#include "color/cmm_tag.h"
#include "color/wcs/cmm_monitor.h"
#include "color/wcs/cmm_wcs_internal.h"
#include "color/wcs/cmm_wcs_profile.h"
#include "color/wcs/cmm_xml.h"

namespace {

constexpr uint32_t kMs00 = cmmSig("MS00"), kMs10 = cmmSig("MS10"), kAbst = cmmSig("abst"), kSpac = cmmSig("spac"),
                   kMntr = cmmSig("mntr");

bool failedNow(cmmHandle* ctx) { return cmmErrorPending(ctx) && cmmLastError(ctx) != 0; }

// Most significant byte first: 00 00 00 30 reads as 48.
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Serialises a tag object and sets it on the profile.
void setTagObject(cmmHandle* ctx, cmmHandle* profile, uint32_t signature, cmmHandle* tag) {
  auto* head = static_cast<cmmTagHead*>(tag->payload);
  const uint32_t size = head->size;
  // At least one byte is requested, so a null result can only mean a failed allocation.
  auto* bytes = static_cast<uint8_t*>(cmmMalloc(ctx, size ? size : 1));
  if (!bytes) return;
  cmmHandle s;
  cmmStreamOpenMemory(ctx, &s, size, bytes, 0, 0);
  if (!failedNow(ctx)) cmmHandleWrite(ctx, tag, &s);
  if (!failedNow(ctx)) cmmProfileOf(profile)->setTag(ctx, profile, signature, size, bytes);
  // The code is kept across the cleanup and raised again afterwards, so releasing the stream
  // cannot hide it.
  const uint32_t code = failedNow(ctx) ? cmmLastError(ctx) : 0;
  cmmHandleRelease(ctx, &s);
  cmmFree(ctx, bytes);
  if (code) cmmRaise(ctx, code);
}

// The text under <prefix><what>: its first child's first child.
const char* nestedText(cmmHandle* ctx, cmmHandle* model, const char* what, int32_t* length) {
  cmmWcsProfile* p = cmmWcsProfileOf(model);
  if (!p) return nullptr;
  const char* prefix = nullptr;
  cmmHandle* root = cmmWcsRootOf(ctx, &p->document, &prefix);
  if (!root) return nullptr;
  // Holds the four-character prefix and the longest name passed here, "Description", in 16 bytes;
  // a longer `what` has to be checked against this size.
  char name[32];
  std::strcpy(name, prefix);
  std::strcat(name, what);
  cmmHandle* element = cmmWcsElement(ctx, root, name);
  // The wanted text lies two levels down: the element's first child is a wrapper, and that one's
  // first child holds the characters.
  cmmHandle* first = element ? cmmXmlChild(ctx, element, 0) : nullptr;
  cmmHandle* text = first ? cmmXmlChild(ctx, first, 0) : nullptr;
  if (!text || !cmmXmlNodeOf(text)) return nullptr;
  *length = cmmXmlNameLength(ctx, text);
  // For a text node the name functions return its characters. The pointer belongs to the document,
  // so it lasts no longer than the model.
  return cmmXmlName(ctx, text);
}

void xyzTag(cmmHandle* ctx, cmmHandle* profile, uint32_t signature, const float xyz[3]) {
  uint32_t words[8] = {};
  cmmHandle tag;
  cmmTagCreate(ctx, &tag, cmmSig("XYZ "), words);
  if (failedNow(ctx)) return;
  auto* t = static_cast<cmmTagXyz*>(tag.payload);
  // 16 fraction bits: a Y of 1.0 is stored as 65536.
  for (int i = 0; i < 3; ++i) t->xyz[i] = uint32_t(cmmFloatToFixed(ctx, xyz[i], 16));
  setTagObject(ctx, profile, signature, &tag);
  const uint32_t code = failedNow(ctx) ? cmmLastError(ctx) : 0;
  cmmHandleRelease(ctx, &tag);
  if (code) cmmRaise(ctx, code);
}

// The 'MS10' slot of a document by its WCS header: 0 device, 1 appearance, 2 to 4 the gamut maps.
int slotOf(const cmmIccHeader& h) {
  // Appearance models have class 'spac' and gamut maps 'abst'; anything else counts as a device.
  // Intents 1 and 3 share slot 3, the same pairing cmmWcsModelsRead uses.
  if (h.deviceClass == kSpac) return 1;
  if (h.deviceClass != kAbst) return 0;
  if (h.intent == 1 || h.intent == 3) return 3;
  if (h.intent == 2) return 4;
  return 2;
}

}  // namespace

void cmmWcsDescriptionToTag(cmmHandle* ctx, cmmHandle* model, cmmHandle* profile) noexcept {
  int32_t length = 0;
  const char* text = nestedText(ctx, model, "Description", &length);
  if (!text || !cmmProfileOf(profile)) return;
  // The ASCII count covers the terminating NUL, as readers of the tag require; the tag object counts
  // only the bytes it is given, so the NUL goes in with the text.
  uint32_t words[8] = {0, uint32_t(length) + 1};
  cmmHandle tag;
  cmmTagCreate(ctx, &tag, cmmSig("desc"), words);
  if (failedNow(ctx)) return;
  char* ascii = static_cast<cmmTagDesc*>(tag.payload)->ascii;
  std::memcpy(ascii, text, size_t(length));
  ascii[length] = 0;
  setTagObject(ctx, profile, cmmSig("desc"), &tag);
  const uint32_t code = failedNow(ctx) ? cmmLastError(ctx) : 0;
  cmmHandleRelease(ctx, &tag);
  if (code) cmmRaise(ctx, code);
}

void cmmWcsAuthorToTag(cmmHandle* ctx, cmmHandle* model, cmmHandle* profile) noexcept {
  int32_t length = 0;
  const char* text = nestedText(ctx, model, "Author", &length);
  if (!text || !cmmProfileOf(profile)) return;
  uint32_t words[8] = {0, uint32_t(length)};
  cmmHandle tag;
  cmmTagCreate(ctx, &tag, cmmSig("text"), words);
  if (failedNow(ctx)) return;
  std::memcpy(static_cast<cmmTagBytes*>(tag.payload)->bytes, text, size_t(length));
  // The tag's signature is 'cprt', while its data type is 'text'.
  setTagObject(ctx, profile, cmmSig("cprt"), &tag);
  const uint32_t code = failedNow(ctx) ? cmmLastError(ctx) : 0;
  cmmHandleRelease(ctx, &tag);
  if (code) cmmRaise(ctx, code);
}

void cmmWcsWhiteBlackTags(cmmHandle* ctx, cmmHandle* model, cmmHandle* profile) noexcept {
  // D50 and zero black, kept when there are no measurements or no row qualifies.
  float white[3] = {0.9642f, 1.0f, 0.8249f}, black[3] = {0, 0, 0};
  cmmWcsProfile* p = cmmWcsProfileOf(model);
  // Buffer 0 holds the device values, one row per sample, and buffer 1 the matching XYZ triples.
  cmmBuffer* inputs = p ? cmmElementBuffer(ctx, &p->device.measurements, 0) : nullptr;
  cmmBuffer* outputs = p ? cmmElementBuffer(ctx, &p->device.measurements, 1) : nullptr;
  if (inputs && outputs && inputs->count > 0) {
    const auto* in = static_cast<const float*>(inputs->data);
    const auto* out = static_cast<const float*>(outputs->data);
    const int32_t channels = inputs->channels, count = inputs->count;
    const uint32_t kind = p->device.deviceKind;
    int32_t whiteRow = -1, blackRow = -1;
    // Printers are judged by device values, not by lightness: the rows where every channel is
    // exactly 0 or exactly 255. If several rows match, the last is used.
    if (kind == CMM_WCS_CMYK_PRINTER || kind == CMM_WCS_RGB_PRINTER || kind == CMM_WCS_NCLR_PRINTER) {
      int32_t zeros = -1, solids = -1;
      for (int32_t r = 0; r < count; ++r) {
        bool allZero = true, allFull = true;
        for (int32_t c = 0; c < channels; ++c) {
          allZero = allZero && in[size_t(r) * channels + c] == 0.0f;
          allFull = allFull && in[size_t(r) * channels + c] == 255.0f;
        }
        if (allZero) zeros = r;
        if (allFull) solids = r;
      }
      // With subtractive inks 0 is bare paper and so the white; otherwise full values are the
      // white.
      whiteRow = p->device.subtractive ? zeros : solids;
      blackRow = p->device.subtractive ? solids : zeros;
    } else {
      // Tone-curve rows of displays (first device value -1) carry curve parameters, not colours.
      float lowest = 0, highest = 0;
      for (int32_t r = 0; r < count; ++r) {
        if (in[size_t(r) * channels] < 0) continue;
        const float y = out[size_t(r) * 3 + 1];
        // Other devices use the lowest and highest Y among their samples. The -1 row index marks
        // that no candidate exists yet, so the initial zeros never take part; on equal Y the
        // earlier row stays.
        if (y < 255.0f && (blackRow < 0 || y < lowest)) blackRow = r, lowest = y;
        if (y > 0.0f && (whiteRow < 0 || y > highest)) whiteRow = r, highest = y;
      }
    }
    for (int i = 0; i < 3; ++i) {
      // From the storing scale, where Y = 100 is 127.5, to Y = 1: 127.5 * 2 / 255 = 1.
      if (whiteRow >= 0) white[i] = out[size_t(whiteRow) * 3 + i] * 2.0f / 255.0f;
      if (blackRow >= 0) black[i] = out[size_t(blackRow) * 3 + i] * 2.0f / 255.0f;
    }
  }
  xyzTag(ctx, profile, cmmSig("wtpt"), white);
  if (!failedNow(ctx)) xyzTag(ctx, profile, cmmSig("bkpt"), black);
}

int32_t cmmProfileReadWcs(cmmHandle* ctx, cmmHandle* profile, cmmHandle* stream) noexcept {
  // Remembered because the document is read twice, first by the parser and later as raw bytes from
  // this position.
  const int64_t start = cmmStreamTell(ctx, stream);
  cmmHandle model;
  cmmIccHeader w{};
  if (!cmmWcsProfileCreate(ctx, &model, stream, &w)) {
    // Taken before the release, then raised again so the caller sees the original cause.
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, &model);
    cmmRaise(ctx, code ? code : CMM_ERR_NOT_PROFILE);
    return 0;
  }
  // The reader takes everything up to the stream's end (an odd last byte of 16-bit input included).
  int64_t end = cmmStreamTell(ctx, stream);
  // Creation succeeded, so a leftover read error only shows that the reader ran into the end; the
  // position is then taken from the stream's end.
  if (cmmLastError(ctx) == CMM_ERR_READ) {
    cmmStreamSeek(ctx, stream, 0, 2);
    end = cmmStreamTell(ctx, stream);
  }
  cmmClearError(ctx);
  const bool device = w.deviceClass != kAbst && w.deviceClass != kSpac;
  uint8_t* old = nullptr;
  cmmHandle tag;
  // Set up before the block so that every break can reach the shared cleanup.
  cmmHandleInit(ctx, &tag, 0);
  uint32_t code = 0;
  // Only the first failure is kept, and a code of 0 becomes CMM_ERR_FAILED so that it still
  // counts.
  auto fail = [&](uint32_t c) {
    if (!code) code = c ? c : CMM_ERR_FAILED;
  };
  do {
    if (end < start || end - start > int64_t(INT32_MAX)) {
      fail(CMM_ERR_NOT_PROFILE);
      break;
    }
    const uint32_t documentSize = uint32_t(end - start);
    // An empty handle gets a new profile; an existing one is extended in place.
    if (!profile->alloc) {
      cmmProfileCreate(ctx, profile, 0);
      if (failedNow(ctx)) {
        fail(cmmLastError(ctx));
        break;
      }
    }
    cmmProfileIface* iface = cmmProfileOf(profile);
    if (!iface) {
      fail(CMM_ERR_ARGUMENT);
      break;
    }
    // Only device models describe the profile itself. Fields not assigned here, such as the
    // intent, keep what getHeader returned.
    if (device) {
      cmmIccHeader h;
      iface->getHeader(ctx, profile, &h);
      h.version = w.version;
      h.deviceClass = w.deviceClass;
      h.colorSpace = w.colorSpace;
      h.pcs = w.pcs;
      h.platform = w.platform;
      std::memcpy(h.illuminant, w.illuminant, sizeof h.illuminant);
      h.creator = w.creator;
      iface->setHeader(ctx, profile, &h);
    }
    // The documents of the new tag: the old tag's, with the new one in the slot of its kind.
    const int slot = slotOf(w);
    uint32_t pairs[5][2] = {};
    uint32_t oldSize = 0;
    // A null buffer asks for the size alone; it stays 0 when there is no such tag yet.
    iface->getTag(ctx, profile, kMs00, &oldSize, nullptr);
    const bool merging = oldSize > 0;
    if (merging) {
      old = static_cast<uint8_t*>(cmmMalloc(ctx, oldSize));
      if (!old) {
        fail(CMM_ERR_NOMEM);
        break;
      }
      uint32_t got = oldSize;
      iface->getTag(ctx, profile, kMs00, &got, old);
      // Every pair of the old table must lie inside the tag: its documents are copied from there.
      bool inside = oldSize >= 32;
      if (inside) {
        // Pair i starts at byte 8 + 8 * i, so pair 2 has its offset at 24 and its size at 28.
        for (int i = 0; i < 3; ++i) pairs[i][0] = be32(old + 8 + 8 * i), pairs[i][1] = be32(old + 12 + 8 * i);
        if (cmmWcsTablePairs(pairs) == 5) {
          inside = oldSize >= 48;
          for (int i = 3; i < 5 && inside; ++i)
            pairs[i][0] = be32(old + 8 + 8 * i), pairs[i][1] = be32(old + 12 + 8 * i);
        }
      }
      // Empty entries may hold any offset. For the others the offset is checked first, so the
      // unsigned subtraction cannot wrap.
      for (int i = 0; i < 5 && inside; ++i)
        if (pairs[i][1] && (pairs[i][0] > oldSize || pairs[i][1] > oldSize - pairs[i][0])) inside = false;
      if (!inside) {
        fail(CMM_ERR_NOT_PROFILE);
        break;
      }
    }
    uint32_t words[8] = {0};
    uint64_t total = 0;
    for (int i = 0; i < 5; ++i) {
      // The new document replaces an old one of the same slot, and the other sizes carry over.
      // words[1] is the device and words[2] to words[5] the rest.
      words[1 + i] = i == slot ? documentSize : pairs[i][1];
      total += words[1 + i];
    }
    // Summed in 64 bits, as five 32-bit sizes could wrap, and held 4096 bytes below INT32_MAX.
    if (total > uint64_t(INT32_MAX) - 4096) {
      fail(CMM_ERR_NOMEM);
      break;
    }
    cmmTagCreate(ctx, &tag, kMs10, words);
    if (failedNow(ctx)) {
      fail(cmmLastError(ctx));
      break;
    }
    auto* t = static_cast<cmmTagMs10*>(tag.payload);
    for (int i = 0; i < 5; ++i) {
      if (!words[1 + i]) continue;
      if (i == slot) {
        cmmStreamSeek(ctx, stream, start, 0);
        cmmStreamReadTyped(ctx, stream, t->blocks[i], CMM_TYPE_UINT8, documentSize);
        // Leaves only the inner loop; the check after it turns the error into a failure.
        if (failedNow(ctx)) break;
      } else {
        std::memcpy(t->blocks[i], old + pairs[i][0], pairs[i][1]);
      }
    }
    if (failedNow(ctx)) {
      fail(cmmLastError(ctx));
      break;
    }
    // The raw copy moved the stream, so it is put back to the document's end for the caller.
    cmmStreamSeek(ctx, stream, end, 0);
    setTagObject(ctx, profile, kMs00, &tag);
    if (failedNow(ctx)) {
      fail(cmmLastError(ctx));
      break;
    }
    iface = cmmProfileOf(profile);  // setting the tag moved the profile's block
    if (merging) {
      cmmIccHeader h;
      iface->getHeader(ctx, profile, &h);
      // Any appearance or gamut-map document makes the connection space 'Jab '; a device model
      // alone uses 'XYZ '.
      const bool jab = words[2] || words[3] || words[4] || words[5];
      const uint32_t pcs = jab ? cmmSig("Jab ") : cmmSig("XYZ ");
      if (h.pcs != pcs) {
        h.pcs = pcs;
        iface->setHeader(ctx, profile, &h);
      }
    } else {
      cmmWcsDescriptionToTag(ctx, &model, profile);
      if (!failedNow(ctx)) cmmWcsAuthorToTag(ctx, &model, profile);
      if (failedNow(ctx)) {
        fail(cmmLastError(ctx));
        break;
      }
    }
    if (device) {
      // Done on merges as well, since a new device model brings new measurements.
      cmmWcsWhiteBlackTags(ctx, &model, profile);
      if (failedNow(ctx)) {
        fail(cmmLastError(ctx));
        break;
      }
      // Displays also get the colorant and tone-curve tags of the model fitted to their measurements.
      cmmIccHeader h;
      // Fetched again because the tags written since may have moved the profile's block.
      iface = cmmProfileOf(profile);
      iface->getHeader(ctx, profile, &h);
      if (h.deviceClass == kMntr) {
        cmmMonitorTagsWrite(ctx, &model, profile);
        if (failedNow(ctx)) fail(cmmLastError(ctx));
      }
    }
  } while (false);
  // Reached on success and on every break alike.
  cmmFree(ctx, old);
  cmmHandleRelease(ctx, &tag);
  cmmHandleRelease(ctx, &model);
  if (code == CMM_ERR_NOT_PROFILE) {
    // A merge refused: the profile is not one the system understands.
    cmmRaise(ctx, code);
    return 0;
  }
  cmmClearError(ctx);
  if (cmmContext* c = cmmContextOf(ctx)) c->errorPending = 0;
  // Failures other than CMM_ERR_NOT_PROFILE are raised, yet the result is still 1, so callers
  // learn of them from the context and not from the return value.
  if (code) cmmRaise(ctx, code);
  return 1;
}
