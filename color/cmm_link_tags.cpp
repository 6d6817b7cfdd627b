// The device link's 'pseq', 'desc' and 'cprt' blocks.
#include "color/cmm_link_tags.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "color/cmm_profile.h"
#include "color/cmm_spaces.h"
#include "color/cmm_tag_elements.h"

const char kCmmCopyright[] = "Copyright (c) the Tovrel project colour engine";

namespace {

constexpr uint32_t kDesc = cmmSig("desc"), kPseq = cmmSig("pseq"), kCprt = cmmSig("cprt"), kText = cmmSig("text"),
                   kMluc = cmmSig("mluc"), kTech = cmmSig("tech"), kDmnd = cmmSig("dmnd"), kDmdd = cmmSig("dmdd");
// The body written for a missing manufacturer or model description: a count of 1, then zeros.
constexpr uint32_t kAbsentBody = 82;
constexpr uint32_t kRecordFixed = 20;

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

cmmSequenceEntry* entries(cmmLinkState* state) { return static_cast<cmmSequenceEntry*>(state->sequence); }

// Entries completed so far, measured by how far `entry` has moved from the start of the array.
// Before the first profile both pointers are null, hence the early 0.
int32_t recorded(cmmLinkState* state) {
  if (!state->sequence) return 0;
  return int32_t(static_cast<cmmSequenceEntry*>(state->entry) - entries(state));
}

// A profile's whole tag in a block of its own; null (and size 0) without the tag.
uint8_t* copyTag(cmmHandle* ctx, cmmHandle* profile, uint32_t signature, uint32_t* size) {
  *size = 0;
  cmmProfileIface* iface = cmmProfileOf(profile);
  uint32_t n = 0;
  iface->getTag(ctx, profile, signature, &n, nullptr);
  if (cmmFailed(ctx) || n == 0) return nullptr;
  auto* bytes = static_cast<uint8_t*>(cmmMalloc(ctx, n));
  if (!bytes) return nullptr;
  uint32_t got = n;
  iface->getTag(ctx, profile, signature, &got, bytes);
  // A different size on the second call answers null without an error, so callers take the tag as
  // absent.
  if (cmmFailed(ctx) || got != n) {
    cmmFree(ctx, bytes);
    return nullptr;
  }
  *size = n;
  return bytes;
}

// Walks all `profileCount` slots, not just the recorded ones, so that the texts of an entry
// abandoned halfway are freed too. Slots never reached hold null pointers because the array was
// zeroed when allocated.
void freeEntries(cmmHandle* ctx, cmmLinkState* state) {
  cmmSequenceEntry* e = entries(state);
  if (!e) return;
  for (int32_t i = 0; i < state->profileCount; ++i) {
    cmmFree(ctx, e[i].description);
    cmmFree(ctx, e[i].manufacturerTag);
    cmmFree(ctx, e[i].modelTag);
  }
  cmmFree(ctx, e);
  state->sequence = state->entry = nullptr;
}

// A description tag's body for the sequence record: the tag from offset 8 on, or the absent body.
uint8_t* writeBody(uint8_t* p, const uint8_t* tag, uint32_t size) {
  // The number of bytes written here must agree with what cmmLinkStateAddProfile added to the
  // block size for the same tag: `size - 8` for a kept tag, kAbsentBody for a missing one.
  if (!tag) {
    std::memset(p, 0, kAbsentBody);
    put32(p, 1);
    return p + kAbsentBody;
  }
  // `size - 8` cannot wrap, since cmmLinkStateAddProfile keeps no tag shorter than 8 bytes.
  std::memcpy(p, tag + 8, size - 8);
  return p + (size - 8);
}

}  // namespace

char* cmmDescriptionText(cmmHandle* ctx, const uint8_t* tag, uint32_t size, uint32_t* count) noexcept {
  *count = 0;
  if (!tag || size < 8) return nullptr;
  const uint32_t type = be32(tag);
  const uint8_t* text = nullptr;
  uint32_t length = 0;  // bytes of `text`
  bool wide = false;
  if (type == kDesc) {
    if (size < 12) return nullptr;
    // The ASCII count includes the terminating zero; it must stay inside the tag.
    const uint32_t n = be32(tag + 8);
    if (n > size - 12) return nullptr;
    text = tag + 12;
    length = n;
  } else if (type == kText) {
    text = tag + 8;
    length = size - 8;
  } else if (type == kMluc) {
    if (size < 28) return nullptr;
    const uint32_t records = be32(tag + 8), recordSize = be32(tag + 12);
    if (records < 1 || recordSize < 12) return nullptr;
    const uint32_t bytes = be32(tag + 20), offset = be32(tag + 24);
    // The offset is tested first so that `size - offset` cannot wrap; adding the two values
    // instead could overflow 32 bits and pass.
    if (offset > size || bytes > size - offset) return nullptr;
    text = tag + offset;
    length = bytes & ~1u;
    wide = true;
  } else {
    return nullptr;
  }
  // One output character for each unit is the most the loop can write, plus the terminating zero;
  // surrogate pairs leave some of the block unused.
  auto* out = static_cast<char*>(cmmMalloc(ctx, (wide ? length / 2 : length) + 1));
  if (!out) return nullptr;
  uint32_t n = 0;
  if (wide) {
    for (uint32_t i = 0; i + 1 < length; i += 2) {
      const uint32_t unit = uint32_t(text[i]) << 8 | text[i + 1];
      if (unit == 0) break;
      // A surrogate pair is one character: one '?' for both units.
      if (unit >= 0xDC00 && unit <= 0xDFFF && n > 0 && i >= 2) {
        // The high unit just before has already written the '?', so D83D DE00 gives one character,
        // while a low unit on its own still gets its own '?'.
        const uint32_t before = uint32_t(text[i - 2]) << 8 | text[i - 1];
        if (before >= 0xD800 && before <= 0xDBFF) continue;
      }
      out[n++] = unit < 0x80 ? char(unit) : '?';
    }
  } else {
    while (n < length && text[n]) {
      out[n] = char(text[n]);
      ++n;
    }
  }
  out[n] = 0;
  *count = n;
  return out;
}

// Records one profile in the slot `entry` points at and moves `entry` on only once the slot is
// complete, so a profile that failed partway is not counted by `recorded`. In a world of two or
// more, the 'pseq' size grows meanwhile by what cmmLinkStateFinish will write for the profile.
void cmmLinkStateAddProfile(cmmHandle* ctx, cmmLinkState* state, cmmHandle* profile) noexcept {
  cmmClearError(ctx);
  cmmProfileIface* iface = cmmProfileOf(profile);
  if (!state || !iface || state->profileCount < 1) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  if (!state->sequence) {
    void* block = cmmMalloc(ctx, sizeof(cmmSequenceEntry) * size_t(state->profileCount));
    if (!block) return;
    std::memset(block, 0, sizeof(cmmSequenceEntry) * size_t(state->profileCount));
    state->sequence = state->entry = block;
    state->blocks[CMM_BLOCK_PSEQ].signature = kPseq;
    state->blocks[CMM_BLOCK_PSEQ].size = 12;
  }
  if (recorded(state) >= state->profileCount) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  cmmSequenceEntry* e = static_cast<cmmSequenceEntry*>(state->entry);
  cmmIccHeader header;
  iface->getHeader(ctx, profile, &header);
  e->manufacturer = header.manufacturer;
  e->model = header.model;
  e->attributes[0] = header.attributes[0];
  e->attributes[1] = header.attributes[1];
  if (state->profileCount == 1) {
    // A world of one profile describes itself with that profile's own tags.
    for (const auto& [index, signature] : {std::pair{CMM_BLOCK_PSEQ, kPseq}, std::pair{CMM_BLOCK_DESC, kDesc}}) {
      cmmLinkTagBlock& b = state->blocks[index];
      uint32_t size = 0;
      uint8_t* data = copyTag(ctx, profile, signature, &size);
      if (cmmFailed(ctx)) return;
      cmmFree(ctx, b.data);
      // The block takes over the copy. Without the tag, signature, size and data are all zero,
      // which also clears the 'pseq' values set above.
      b = {data ? signature : 0, size, data};
    }
    state->entry = e + 1;
    return;
  }
  uint32_t size = 0;
  if (uint8_t* tech = copyTag(ctx, profile, kTech, &size)) {
    if (size >= 12) e->technology = be32(tech + 8);
    cmmFree(ctx, tech);
  }
  if (cmmFailed(ctx)) return;
  uint32_t& pseqSize = state->blocks[CMM_BLOCK_PSEQ].size;
  for (const auto signature : {kDmnd, kDmdd}) {
    uint8_t* data = copyTag(ctx, profile, signature, &size);
    if (cmmFailed(ctx)) return;
    // A tag too short for its type signature and reserved word has no body: it counts as absent.
    if (data && size < 8) {
      cmmFree(ctx, data);
      data = nullptr;
    }
    uint32_t& keptSize = signature == kDmnd ? e->manufacturerSize : e->modelSize;
    uint8_t*& kept = signature == kDmnd ? e->manufacturerTag : e->modelTag;
    // Stored in the entry before the size test below, so that an early return there leaves the tag
    // to freeEntries.
    kept = data;
    keptSize = data ? size : 0;
    const uint32_t grow = data ? size - 8 : kAbsentBody;
    // Tested by subtraction, as the sum could wrap; kRecordFixed is held back because it is added
    // only after both bodies.
    if (grow > UINT32_MAX - pseqSize - kRecordFixed) {
      cmmRaise(ctx, CMM_ERR_ARGUMENT);
      return;
    }
    pseqSize += grow;
  }
  if (uint8_t* desc = copyTag(ctx, profile, kDesc, &size)) {
    e->description = cmmDescriptionText(ctx, desc, size, &e->descriptionCount);
    cmmFree(ctx, desc);
  }
  if (cmmFailed(ctx)) return;
  pseqSize += kRecordFixed;
  state->entry = e + 1;
}

void cmmLinkStateFinish(cmmHandle* ctx, cmmLinkState* state) noexcept {
  cmmClearError(ctx);
  if (!state) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const int32_t count = recorded(state);
  // With one profile the blocks were already filled by cmmLinkStateAddProfile and are left as they
  // are.
  if (state->profileCount >= 2 && count > 0) {
    const cmmSequenceEntry* e = entries(state);
    cmmLinkTagBlock& pseq = state->blocks[CMM_BLOCK_PSEQ];
    // The size was summed profile by profile, so the record loop fills the block without measuring
    // anything again. Two profiles with neither a 'dmnd' nor a 'dmdd' tag need 12 + 2 * (20 + 82 +
    // 82) = 380 bytes.
    auto* p = static_cast<uint8_t*>(cmmMalloc(ctx, pseq.size));
    if (!p) return;
    cmmFree(ctx, pseq.data);
    pseq.data = p;
    put32(p, kPseq);
    put32(p + 4, 0);
    put32(p + 8, uint32_t(count));
    p += 12;
    for (int32_t i = 0; i < count; ++i) {
      put32(p, e[i].manufacturer);
      put32(p + 4, e[i].model);
      put32(p + 8, e[i].attributes[0]);
      put32(p + 12, e[i].attributes[1]);
      put32(p + 16, e[i].technology);
      p = writeBody(p + kRecordFixed, e[i].manufacturerTag, e[i].manufacturerSize);
      p = writeBody(p, e[i].modelTag, e[i].modelSize);
    }
    // "first - last"; a missing description leaves its side out.
    const cmmSequenceEntry& first = e[0];
    const cmmSequenceEntry& last = e[count - 1];
    const uint32_t n1 = first.description ? first.descriptionCount : 0;
    // The separator is counted with the second text: "Scan" and "Press" give 4 + (3 + 5) = 12
    // characters, "Scan - Press".
    const uint32_t n2 = last.description ? 3 + last.descriptionCount : 0;
    const uint32_t n = n1 + n2;
    cmmLinkTagBlock& desc = state->blocks[CMM_BLOCK_DESC];
    auto* d = static_cast<uint8_t*>(cmmMalloc(ctx, 93 + size_t(n)));
    if (!d) return;
    std::memset(d, 0, 93 + size_t(n));
    put32(d, kDesc);
    put32(d + 8, n);
    // The empty string stands in for null, which memcpy may not be given even for a length of 0.
    std::memcpy(d + 12, first.description ? first.description : "", n1);
    if (last.description) {
      std::memcpy(d + 12 + n1, " - ", 3);
      std::memcpy(d + 15 + n1, last.description, last.descriptionCount);
    }
    cmmFree(ctx, desc.data);
    desc = {kDesc, 93 + n, d};
  }
  const uint32_t notice = uint32_t(sizeof kCmmCopyright);  // with its terminating zero
  auto* c = static_cast<uint8_t*>(cmmMalloc(ctx, 8 + notice));
  if (!c) return;
  put32(c, kText);
  put32(c + 4, 0);
  std::memcpy(c + 8, kCmmCopyright, notice);
  cmmLinkTagBlock& cprt = state->blocks[CMM_BLOCK_CPRT];
  cmmFree(ctx, cprt.data);
  cprt = {kCprt, 8 + notice, c};
  // Comes last, because the records and the description above are read from the entries. An
  // earlier return leaves them to cmmLinkStateRelease.
  freeEntries(ctx, state);
}

void cmmLinkStateRelease(cmmHandle* ctx, cmmLinkState* state) noexcept {
  if (!state) return;
  freeEntries(ctx, state);
  // Each block is cleared after its data is freed, so releasing twice does not free it again.
  for (cmmLinkTagBlock& b : state->blocks) {
    cmmFree(ctx, b.data);
    b = {0, 0, nullptr};
  }
  cmmHandleRelease(ctx, &state->pipeline);
}
