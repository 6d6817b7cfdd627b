// The ICC profile object: reading, writing, tag edits and the profile identifier.
#include "color/cmm_profile.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "color/cmm_buffer.h"
#include "color/cmm_spaces.h"
#include "color/cmm_stream.h"

namespace {

constexpr uint32_t kMagic = cmmSig("acsp"), kWcsMagic = cmmSig("wcsp");
// The 128 header bytes and the 4-byte tag count. Entries of 12 bytes follow, so a table of 3 tags
// ends, and its data starts, at 132 + 36 = 168.
constexpr uint32_t kTableStart = 132;  // header and tag count
// The payload ahead of the header.
constexpr size_t kLead = offsetof(cmmProfile, header);
// A profile block stays well inside what a handle can describe.
constexpr uint64_t kMostHeld = uint64_t(INT32_MAX) - kLead - 64;

// The header as it stands in a file: the first three rows come before the magic is checked.
struct HeaderField {
  size_t offset;
  uint32_t type;
  uint32_t count;
};
// The rows run in file order and cover the header without a gap: 24 + 12 + 4 + 44 + 16 + 28 = 128
// bytes. Each is typed by the width of its numbers, so neighbouring fields of one width share a
// row. Reading and writing both walk this table, so a change here alters both.
constexpr HeaderField kHeaderFields[] = {
    {offsetof(cmmIccHeader, size), CMM_TYPE_UINT32, 6},      {offsetof(cmmIccHeader, date), CMM_TYPE_UINT16, 6},
    {offsetof(cmmIccHeader, magic), CMM_TYPE_UINT32, 1},     {offsetof(cmmIccHeader, platform), CMM_TYPE_UINT32, 11},
    {offsetof(cmmIccHeader, id), CMM_TYPE_UINT8, 16},        {offsetof(cmmIccHeader, reserved), CMM_TYPE_UINT8, 28},
};
constexpr int kFieldsBeforeMagicCheck = 3;

// Rounds up to a multiple of four, the step in which tag data is stored: 13 becomes 16, 16 stays
// 16.
uint32_t round4(uint32_t n) { return uint32_t((uint64_t(n) + 3) & ~uint64_t(3)); }

// Null for a handle of another kind, an empty one, or one too small for a header and tag count. An
// edit that grows the profile replaces its block, so callers ask again afterwards instead of
// keeping the pointer.
cmmProfile* profileOf(const cmmHandle* h) {
  if (!h || h->tag != CMM_OBJ_PROFILE || !h->payload || h->size < kLead + kTableStart) return nullptr;
  return static_cast<cmmProfile*>(h->payload);
}

// The table has no member of its own in cmmProfile: it begins directly behind `count`.
cmmTagEntry* entriesOf(cmmProfile* p) { return reinterpret_cast<cmmTagEntry*>(&p->count + 1); }

// The bytes really present, counted from the header: 2 tags with 40 data bytes give 132 + 24 + 40
// = 196. It follows the current counts, so an edit must take it before it changes either of them.
uint32_t heldOf(const cmmProfile* p) { return kTableStart + 12 * p->count + p->dataBytes; }

uint8_t* bytesOf(cmmProfile* p) { return reinterpret_cast<uint8_t*>(&p->header); }

// Declared ahead because both the rebase operation and moveBytes need it.
void install(cmmHandle* h);

void profileRebase(cmmHandle*, cmmHandle* h) { install(h); }

int32_t profileWrite(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream) { return cmmIccWrite(ctx, h, stream); }

// Finds the entry of a signature; null without one.
cmmTagEntry* find(cmmProfile* p, uint32_t signature, uint32_t* index = nullptr) {
  // The first match wins. A later entry with the same signature can be reached by index only.
  cmmTagEntry* e = entriesOf(p);
  for (uint32_t i = 0; i < p->count; ++i)
    if (e[i].signature == signature) {
      if (index) *index = i;
      return &e[i];
    }
  return nullptr;
}

// Several signatures may name one block of data. Entries count as sharing when their offsets are
// equal; their sizes are not compared.
bool shared(cmmProfile* p, uint32_t index) {
  cmmTagEntry* e = entriesOf(p);
  for (uint32_t i = 0; i < p->count; ++i)
    if (i != index && e[i].offset == e[index].offset) return true;
  return false;
}

// Moves the bytes from `position` on by `delta`, `held` bytes being stored. A growth makes a new block
// (zero bytes in the gap); a removal of -delta bytes from `position` happens in place and cannot fail.
// Positions past the stored bytes (room reserved without data) move only the declared size and the
// offsets. The caller keeps the tag count and the data count.
bool moveBytes(cmmHandle* ctx, cmmHandle* h, uint32_t held, uint32_t position, int64_t delta) {
  cmmProfile* p = profileOf(h);
  const uint64_t declared = p->header.size;
  if (delta > 0) {
    // Bytes are added only when the position lies within the stored data or at its end. Further on
    // there is nothing to move, and only the declared size and the offsets change.
    const uint64_t grow = position <= held ? uint64_t(delta) : 0;
    // Both limits are tested in 64 bits before anything is touched, so a refused growth leaves the
    // profile as it was.
    if (uint64_t(held) + grow > kMostHeld || declared + uint64_t(delta) > UINT32_MAX) {
      cmmRaise(ctx, CMM_ERR_NOMEM);
      return false;
    }
    if (grow) {
      // The larger block is built beside the old one, which stays in place if the allocation
      // fails. cmmHandleAlloc zeroes it, and that is where the zero bytes of the gap come from.
      cmmHandle grown;
      cmmHandleInit(ctx, &grown, CMM_OBJ_PROFILE);
      auto* q = static_cast<cmmProfile*>(cmmHandleAlloc(ctx, &grown, uint32_t(kLead + held + grow)));
      if (!q) return false;
      // Copies everything ahead of the gap, including the payload's fields before the header,
      // which is why kLead is added.
      std::memcpy(q, p, kLead + position);
      std::memcpy(bytesOf(q) + position + grow, bytesOf(p) + position, held - position);
      // From here the old pointer is dead for callers too; they must fetch the profile again after
      // a successful growth.
      cmmHandleRelease(ctx, h);
      *h = grown;
      // The slots in the new block's head are still null and have to point at this block's own
      // tables.
      install(h);
      p = q;
    }
    p->header.size = uint32_t(declared + uint64_t(delta));
    cmmTagEntry* e = entriesOf(p);
    // With position 156 and delta 12, an offset of 156 becomes 168 and one of 150 stays. An offset
    // that would pass 32 bits is left alone.
    for (uint32_t i = 0; i < p->count; ++i)
      if (e[i].offset >= position && uint64_t(e[i].offset) + uint64_t(delta) <= UINT32_MAX)
        e[i].offset += uint32_t(delta);
    return true;
  }
  const uint64_t remove = uint64_t(-delta);
  const uint64_t end = uint64_t(position) + remove;
  if (position < held) {
    // A removal may reach past the stored bytes; only the stored part is closed up. With 200 held,
    // 12 bytes removed at 168 pull the 20 bytes from 180 on down to 168. The block itself keeps
    // its size.
    const uint32_t stop = end < held ? uint32_t(end) : held;
    std::memmove(bytesOf(p) + position, bytesOf(p) + stop, held - stop);
  }
  p->header.size = declared > remove ? uint32_t(declared - remove) : 0;
  // The table is read after the bytes have moved. When removeAt takes out an entry it lowers the
  // count first, so this loop meets just the entries that remain, already in their new places.
  cmmTagEntry* e = entriesOf(p);
  for (uint32_t i = 0; i < p->count; ++i) {
    // Removing 16 bytes at 200 turns offset 216 into 200 and 208 into 200 as well; 200 itself
    // stays.
    if (e[i].offset >= end)
      e[i].offset -= uint32_t(remove);
    else if (e[i].offset > position)
      e[i].offset = position;  // pointed into the removed bytes
  }
  return true;
}

void getHeader(cmmHandle*, cmmHandle* h, cmmIccHeader* out) {
  cmmProfile* p = profileOf(h);
  if (p && out) *out = p->header;
}

void getTagCount(cmmHandle*, cmmHandle* h, uint32_t* count) {
  cmmProfile* p = profileOf(h);
  if (count) *count = p ? p->count : 0;
}

void getTag(cmmHandle*, cmmHandle* h, uint32_t signature, uint32_t* size, void* data) {
  cmmProfile* p = profileOf(h);
  cmmTagEntry* e = p ? find(p, signature) : nullptr;
  if (!size) return;
  // A missing tag clears the caller's buffer, so stale bytes can't be taken for tag data.
  if (!e) {
    if (data && *size) std::memset(data, 0, *size);
    *size = 0;
    return;
  }
  // Without a buffer the call is a size query. With one, a 14-byte tag read into 20 bytes gives 14
  // bytes and 6 zeros; read into 8 it is cut, and the reported 14 tells the caller so.
  if (data && *size) {
    const uint32_t held = heldOf(p);
    // A tag with reserved room may lie wholly or partly past the stored bytes. That part is
    // answered as zeros, not read.
    const uint32_t stored = e->offset < held ? held - e->offset : 0;
    uint32_t n = e->size < *size ? e->size : *size;
    if (n > stored) n = stored;
    if (n) std::memcpy(data, bytesOf(p) + e->offset, n);
    std::memset(static_cast<uint8_t*>(data) + n, 0, *size - n);
  }
  *size = e->size;
}

void getTagByIndex(cmmHandle*, cmmHandle* h, uint32_t index, uint32_t* signature, uint32_t* size,
                   uint32_t* offset) {
  cmmProfile* p = profileOf(h);
  // Stands in for an index outside the table or a handle without a profile, so all three answers
  // become 0.
  const cmmTagEntry none{0, 0, 0};
  const cmmTagEntry& e = p && index < p->count ? entriesOf(p)[index] : none;
  if (signature) *signature = e.signature;
  if (size) *size = e.size;
  if (offset) *offset = e.offset;
}

// The entry returned lies inside the profile's block. It holds until the next edit, which may
// replace the block or shift the table.
cmmTagEntry* findTag(cmmHandle*, cmmHandle* h, uint32_t signature, uint32_t* size, uint32_t* offset) {
  cmmProfile* p = profileOf(h);
  cmmTagEntry* e = p ? find(p, signature) : nullptr;
  if (size) *size = e ? e->size : 0;
  if (offset) *offset = e ? e->offset : 0;
  return e;
}

// The declared size stays the object's own: it counts what the profile holds and reserves.
void setHeader(cmmHandle*, cmmHandle* h, const cmmIccHeader* header) {
  cmmProfile* p = profileOf(h);
  if (!p || !header) return;
  const uint32_t size = p->header.size;
  p->header = *header;
  p->header.size = size;
}

// A new tag's table entry and rounded data, right after the table.
void insertNew(cmmHandle* ctx, cmmHandle* h, uint32_t signature, uint32_t size, const void* data) {
  cmmProfile* p = profileOf(h);
  // `at` is the end of the table and so also the start of the tag data: the new entry fits there
  // without disturbing the older ones.
  const uint32_t held = heldOf(p), n = p->count, at = kTableStart + 12 * n;
  const uint32_t rounded = data ? round4(size) : 0;
  // One gap takes both entry and data. With 2 tags and 10 new bytes, 24 bytes open at 156: the
  // entry goes to 156, the data to 168, and 2 zero bytes pad it to 180, where the older data now
  // begins.
  if (!moveBytes(ctx, h, held, at, 12 + int64_t(rounded))) return;
  p = profileOf(h);
  cmmTagEntry& e = entriesOf(p)[n];
  e.signature = signature;
  e.size = size;
  if (data) {
    e.offset = at + 12;
    std::memcpy(bytesOf(p) + at + 12, data, size);
    std::memset(bytesOf(p) + at + 12 + size, 0, rounded - size);
    p->dataBytes += rounded;
  } else {
    // Room for data that whoever writes the profile appends.
    e.offset = p->header.size;
    p->header.size += round4(size);
  }
  // Raised last: until the entry is filled, moveBytes and heldOf must see the old table.
  p->count = n + 1;
}

// Takes out the entry at an index, and its data unless another entry shares it.
void removeAt(cmmHandle* ctx, cmmHandle* h, uint32_t index) {
  cmmProfile* p = profileOf(h);
  // A copy, because the moves below shift the table under any reference.
  const cmmTagEntry e = entriesOf(p)[index];
  const uint32_t held = heldOf(p);
  // Data inside the header or the table is no tag's own.
  if (!shared(p, index) && e.offset >= kTableStart + 12 * p->count) {
    const uint32_t rounded = round4(e.size);
    // Only bytes that were really stored leave the data count. A tag with reserved room alone has
    // none, though its room still leaves the declared size.
    uint32_t stored = 0;
    if (e.offset < held) stored = held - e.offset < rounded ? held - e.offset : rounded;
    moveBytes(ctx, h, held, e.offset, -int64_t(rounded));
    p->dataBytes -= stored < p->dataBytes ? stored : p->dataBytes;
  }
  // Taken again after the data has gone, but before the count drops, since the entry's 12 bytes
  // are still there to be moved over.
  const uint32_t now = heldOf(p);
  p->count -= 1;
  moveBytes(ctx, h, now, kTableStart + 12 * index, -12);
}

// Replaces the data of the entry at an index. Data shared with another entry, or room reserved
// without data, is left to the others: the entry gets data of its own right after the table.
void replaceAt(cmmHandle* ctx, cmmHandle* h, uint32_t index, uint32_t size, const void* data) {
  cmmProfile* p = profileOf(h);
  cmmTagEntry e = entriesOf(p)[index];
  const uint32_t held = heldOf(p), rounded = round4(size);
  // In-place editing needs data that belongs to this entry alone, lies behind the table and is
  // stored completely. Otherwise writing at its offset would change another tag or the table, or
  // run past the stored bytes.
  if (shared(p, index) || e.offset < kTableStart + 12 * p->count || e.offset >= held ||
      uint64_t(e.offset) + round4(e.size) > held) {
    const uint32_t at = kTableStart + 12 * p->count;
    if (!moveBytes(ctx, h, held, at, rounded)) return;
    p = profileOf(h);
    if (e.offset >= held && !shared(p, index)) {
      // Give back the reserved room.
      const uint32_t reserved = round4(e.size);
      // The growth above has shifted this entry's offset too, so the reserved room is looked up at
      // its new place. No stored bytes lie there; the removal just lowers the declared size and
      // the offsets behind it.
      cmmTagEntry& moved = entriesOf(p)[index];
      const uint32_t start = moved.offset;
      moved.offset = 0;
      moveBytes(ctx, h, held + rounded, start, -int64_t(reserved));
    }
    cmmTagEntry& own = entriesOf(p)[index];
    own.offset = at;
    own.size = size;
    std::memcpy(bytesOf(p) + at, data, size);
    std::memset(bytesOf(p) + at + size, 0, rounded - size);
    p->dataBytes += rounded;
    return;
  }
  const uint32_t old = round4(e.size);
  // The change is made at the end of the tag's data, so its own offset stays and only what follows
  // moves. Replacing 10 bytes (12 stored) by 20 opens 8 bytes at offset + 12.
  if (rounded > old) {
    if (!moveBytes(ctx, h, held, e.offset + old, int64_t(rounded - old))) return;
  } else if (rounded < old) {
    moveBytes(ctx, h, held, e.offset + rounded, -int64_t(old - rounded));
  }
  p = profileOf(h);
  // Unsigned arithmetic carries a shrink correctly as well: 100 + 8 - 12 gives 96.
  p->dataBytes = p->dataBytes + rounded - old;
  cmmTagEntry& own = entriesOf(p)[index];
  own.size = size;
  std::memcpy(bytesOf(p) + own.offset, data, size);
  std::memset(bytesOf(p) + own.offset + size, 0, rounded - size);
}

void setTag(cmmHandle* ctx, cmmHandle* h, uint32_t signature, uint32_t size, const void* data) {
  cmmClearError(ctx);
  cmmProfile* p = profileOf(h);
  if (!p) return;
  uint32_t index = 0;
  cmmTagEntry* e = find(p, signature, &index);
  // For a tag that exists, size 0 removes it and a size without data changes nothing. For a new
  // tag, a size without data reserves room instead.
  if (e) {
    if (size == 0)
      removeAt(ctx, h, index);
    else if (data)
      replaceAt(ctx, h, index, size, data);
    return;
  }
  if (size == 0) return;
  insertNew(ctx, h, signature, size, data);
}

// Never adds a tag, but reaches entries whose signature is a duplicate. Removing one lowers the
// index of those after it.
void setTagByIndex(cmmHandle* ctx, cmmHandle* h, uint32_t index, uint32_t size, const void* data) {
  cmmClearError(ctx);
  cmmProfile* p = profileOf(h);
  if (!p || index >= p->count) return;
  if (size == 0)
    removeAt(ctx, h, index);
  else if (data)
    replaceAt(ctx, h, index, size, data);
}

void setTagEntry(cmmHandle* ctx, cmmHandle* h, uint32_t signature, uint32_t size, uint32_t offset) {
  cmmClearError(ctx);
  cmmProfile* p = profileOf(h);
  if (!p) return;
  // An existing entry is rewritten in the table alone; no data is moved, and the new offset is
  // stored as given.
  if (cmmTagEntry* e = find(p, signature)) {
    e->size = size;
    e->offset = offset;
    return;
  }
  // The caller's offset refers to the layout before this call. With 1 tag the table ends at 144,
  // so an offset of 144 is stored as 156 once the new entry has pushed the data back.
  const uint32_t n = p->count, at = kTableStart + 12 * n;
  if (!moveBytes(ctx, h, heldOf(p), at, 12)) return;
  p = profileOf(h);
  // The data the offset names moved with the table.
  entriesOf(p)[n] = {signature, size, offset >= at && offset <= UINT32_MAX - 12 ? offset + 12 : offset};
  p->count = n + 1;
}

void install(cmmHandle* h) {
  // Both tables live inside the payload and the slots point at them, so this must run again for
  // every new block. Otherwise the slots would lead into the old one.
  auto* p = static_cast<cmmProfile*>(h->payload);
  p->iface = {getHeader, getTagCount, getTag, getTagByIndex, findTag, setHeader, setTag, setTagByIndex, setTagEntry};
  // The operations not set here stay null, so generic calls such as cmmHandleRead answer 0 for a
  // profile.
  p->ops = {};
  p->ops.write = profileWrite;
  p->ops.rebase = profileRebase;
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &p->ops;
  slots[CMM_SLOT_PROFILE] = &p->iface;
}

// Reads typed values, remembering the first failure.
struct Reader {
  cmmHandle* ctx;
  cmmHandle* stream;
  uint32_t code = 0;
  bool read(void* to, uint32_t type, uint32_t count) {
    // After a failure further reads do nothing, so a run of reads needs one check at its end and
    // keeps the first code.
    if (code) return false;
    cmmStreamReadTyped(ctx, stream, to, type, count);
    if (cmmFailed(ctx)) code = cmmLastError(ctx);
    return !code;
  }
  uint32_t u32() {
    uint32_t v = 0;
    read(&v, CMM_TYPE_UINT32, 1);
    return v;
  }
};

// The stream's bytes from `start` to its end; -1 when it cannot tell.
int64_t bytesFrom(cmmHandle* ctx, cmmHandle* stream, int64_t start) {
  // The position is restored, as the caller is in the middle of reading.
  const int64_t here = cmmStreamTell(ctx, stream);
  cmmStreamSeek(ctx, stream, 0, 2);
  const int64_t end = cmmStreamTell(ctx, stream);
  cmmStreamSeek(ctx, stream, here, 0);
  if (cmmFailed(ctx)) return -1;
  return end >= start ? end - start : -1;
}

}  // namespace

cmmProfileIface* cmmProfileOf(const cmmHandle* h) noexcept {
  cmmProfile* p = profileOf(h);
  return p ? &p->iface : nullptr;
}

uint8_t* cmmProfileBytes(const cmmHandle* h) noexcept {
  cmmProfile* p = profileOf(h);
  return p ? bytesOf(p) : nullptr;
}

uint32_t cmmProfileHeld(const cmmHandle* h) noexcept {
  cmmProfile* p = profileOf(h);
  return p ? heldOf(p) : 0;
}

void cmmIccReadHeader(cmmHandle* ctx, cmmHandle* stream, cmmIccHeader* header) noexcept {
  cmmClearError(ctx);
  Reader r{ctx, stream};
  auto* base = reinterpret_cast<uint8_t*>(header);
  int i = 0;
  for (; i < kFieldsBeforeMagicCheck; ++i)
    if (!r.read(base + kHeaderFields[i].offset, kHeaderFields[i].type, kHeaderFields[i].count)) break;
  // A failed read keeps its own code. On a wrong magic the stream stands 40 bytes in; whoever
  // tries another format has to seek back.
  if (!r.code && header->magic != kMagic && header->magic != kWcsMagic) r.code = CMM_ERR_NOT_PROFILE;
  for (; !r.code && i < int(std::size(kHeaderFields)); ++i)
    r.read(base + kHeaderFields[i].offset, kHeaderFields[i].type, kHeaderFields[i].count);
  if (r.code) cmmRaise(ctx, r.code);
}

void cmmProfileRead(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream) noexcept {
  cmmClearError(ctx);
  if (!h) return;
  // Reading fills an empty handle only; one that has a payload is refused and keeps it.
  if (h->payload) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  if (h->tag != CMM_OBJ_PROFILE) cmmHandleInit(ctx, h, CMM_OBJ_PROFILE);
  const int64_t start = cmmStreamTell(ctx, stream);
  cmmIccHeader header{};
  Reader r{ctx, stream};
  cmmIccReadHeader(ctx, stream, &header);
  if (cmmFailed(ctx)) r.code = cmmLastError(ctx);
  if (r.code == CMM_ERR_NOT_PROFILE) {
    cmmStreamSeek(ctx, stream, start, 0);
    // cmmClearError would leave the pending flag set. Both are cleared so that the other reader
    // starts without a trace of this failure.
    if (cmmContext* c = cmmContextOf(ctx)) c->lastError = c->errorPending = 0;
    if (cmmProfileReadWcs(ctx, h, stream)) return;
    cmmHandleRelease(ctx, h);
    cmmRaise(ctx, CMM_ERR_NOT_PROFILE);
    return;
  }
  const uint32_t count = r.code ? 0 : r.u32();
  // The declared size must hold the table and lie inside the stream; nothing is allocated before.
  const uint64_t table = kTableStart + 12ull * count;
  // The table size is computed in 64 bits, so a huge count can't wrap to a small number and pass.
  if (!r.code && (header.size < table || header.size > kMostHeld)) r.code = CMM_ERR_NOT_PROFILE;
  if (!r.code) {
    const int64_t available = bytesFrom(ctx, stream, start);
    // When the length is unknown the test is skipped, and a stream that is too short fails in the
    // reads below.
    if (available >= 0 && uint64_t(available) < header.size) r.code = CMM_ERR_NOT_PROFILE;
  }
  cmmProfile* p = nullptr;
  if (!r.code) {
    p = static_cast<cmmProfile*>(cmmHandleAlloc(ctx, h, uint32_t(kLead + header.size)));
    if (!p) r.code = cmmLastError(ctx) ? cmmLastError(ctx) : CMM_ERR_NOMEM;
  }
  if (p) {
    install(h);
    p->header = header;
    p->count = count;
    // Everything behind the table counts as data, including bytes no tag names, so the held size
    // equals the declared size after reading.
    p->dataBytes = uint32_t(header.size - table);
    cmmTagEntry* e = entriesOf(p);
    for (uint32_t i = 0; i < count && !r.code; ++i) {
      uint32_t words[3];
      r.read(words, CMM_TYPE_UINT32, 3);
      // A file stores signature, offset, size; memory keeps signature, size, offset. cmmIccWrite
      // swaps them back.
      e[i] = {words[0], words[2], words[1]};
    }
    r.read(bytesOf(p) + table, CMM_TYPE_UINT8, p->dataBytes);
    for (uint32_t i = 0; i < count && !r.code; ++i)
      if (uint64_t(e[i].offset) + e[i].size > header.size) r.code = CMM_ERR_NOT_PROFILE;
  }
  // Half-read contents are dropped, and the handle goes back empty but still marked as a profile.
  // The code is raised last, after the cleanup.
  if (r.code) {
    cmmHandleRelease(ctx, h);
    cmmHandleInit(ctx, h, CMM_OBJ_PROFILE);
    cmmRaise(ctx, r.code);
  }
}

int32_t cmmIccWrite(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream) noexcept {
  cmmClearError(ctx);
  cmmProfile* p = profileOf(h);
  if (!p) return 0;
  const auto* base = reinterpret_cast<const uint8_t*>(&p->header);
  // Stops at the first failed write, so the stream may then hold part of a profile; 1 is answered
  // only when all of it went out.
  for (const HeaderField& f : kHeaderFields) {
    cmmStreamWriteTyped(ctx, stream, base + f.offset, f.type, f.count);
    if (cmmFailed(ctx)) return 0;
  }
  cmmStreamWriteTyped(ctx, stream, &p->count, CMM_TYPE_UINT32, 1);
  if (cmmFailed(ctx)) return 0;
  const cmmTagEntry* e = entriesOf(p);
  for (uint32_t i = 0; i < p->count; ++i) {
    const uint32_t words[3] = {e[i].signature, e[i].offset, e[i].size};
    cmmStreamWriteTyped(ctx, stream, words, CMM_TYPE_UINT32, 3);
    if (cmmFailed(ctx)) return 0;
  }
  cmmStreamWriteTyped(ctx, stream, bytesOf(p) + kTableStart + 12 * p->count, CMM_TYPE_UINT8, p->dataBytes);
  return cmmFailed(ctx) ? 0 : 1;
}

void cmmIccResize(cmmHandle* ctx, cmmHandle* h, uint32_t position, int64_t delta) noexcept {
  cmmClearError(ctx);
  cmmProfile* p = profileOf(h);
  if (!p || delta == 0) return;
  const uint32_t held = heldOf(p), dataStart = kTableStart + 12 * p->count;
  if (position < dataStart) position = dataStart;  // the table is the edits' own business
  // The declared size changes by the full delta, the data count only by what is stored. With 200
  // held, removing 20 bytes at 190 takes 10 from the data count.
  int64_t stored = delta;
  if (delta < 0) {
    const int64_t most = position < held ? int64_t(held - position) : 0;
    if (-stored > most) stored = -most;
  } else if (position > held) {
    stored = 0;
  }
  if (!moveBytes(ctx, h, held, position, delta)) return;
  p = profileOf(h);
  p->dataBytes = uint32_t(int64_t(p->dataBytes) + stored);
}

void cmmProfileCreate(cmmHandle* ctx, cmmHandle* h, uint32_t size) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_PROFILE);
  if (size < kTableStart) size = kTableStart;
  if (size > kMostHeld) {
    cmmRaise(ctx, CMM_ERR_NOMEM);
    return;
  }
  auto* p = static_cast<cmmProfile*>(cmmHandleAlloc(ctx, h, uint32_t(kLead + size)));
  if (!p) return;
  install(h);
  p->header.size = size;
  p->header.magic = kMagic;
  // The rest of the requested size becomes zeroed data that belongs to no tag yet.
  p->dataBytes = size - kTableStart;
}

void cmmSpaceProfileCreate(cmmHandle* ctx, cmmHandle* h, uint32_t space) noexcept {
  cmmClearError(ctx);
  if (!cmmColorSpaceIsConvertible(ctx, space)) {
    // The handle is set up even on refusal, so the caller can release it like any other.
    cmmHandleInit(ctx, h, CMM_OBJ_PROFILE);
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  cmmProfileCreate(ctx, h, 0);
  if (cmmFailed(ctx)) return;
  cmmProfile* p = profileOf(h);
  p->header.deviceClass = cmmSig("spac");
  p->header.colorSpace = space;
  p->header.pcs = CMM_SPACE_LAB;
  cmmProfileComputeId(ctx, h);
  if (cmmFailed(ctx)) {
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, h);
    cmmRaise(ctx, code);
  }
}

void cmmProfileComputeId(cmmHandle* ctx, cmmHandle* h) noexcept {
  cmmClearError(ctx);
  cmmProfileIface* iface = cmmProfileOf(h);
  if (!iface) return;
  cmmIccHeader header;
  iface->getHeader(ctx, h, &header);
  // The ICC version 4 identifier is an MD5 digest taken with flags, rendering intent and the
  // identifier field at zero. The header is changed for the digest, and both values are put back
  // afterwards.
  const uint32_t flags = header.flags, intent = header.intent;
  header.flags = 0;
  header.intent = 0;
  std::memset(header.id, 0, sizeof header.id);
  iface->setHeader(ctx, h, &header);
  cmmHandle sink;
  cmmStreamOpenMd5(ctx, &sink);
  if (cmmFailed(ctx)) return;
  // Writing into the digest stream runs the ordinary write operation, so the digest covers the
  // bytes a file would get.
  cmmHandleWrite(ctx, h, &sink);
  uint32_t code = cmmFailed(ctx) ? cmmLastError(ctx) : 0;
  if (!code) cmmMd5Finish(ctx, &sink, header.id);
  cmmHandleRelease(ctx, &sink);
  header.flags = flags;
  header.intent = intent;
  iface->setHeader(ctx, h, &header);
  if (code) cmmRaise(ctx, code);
}
