// The ICC profile object: a profile held whole in its file layout (header, tag table, tag data, so that
// a tag's file offset is its offset in memory), read and written whole, edited through the profile
// interface in header slot 2, and digested for its version 4 identifier.
#pragma once

#include <cstdint>

#include "color/cmm_runtime.h"

// The 128-byte ICC header, numbers in host order.
struct cmmIccHeader {
  uint32_t size;  // the declared profile size
  uint32_t cmm;
  uint32_t version;
  uint32_t deviceClass;
  uint32_t colorSpace;
  uint32_t pcs;
  uint16_t date[6];
  uint32_t magic;  // 'acsp' or 'wcsp'
  uint32_t platform;
  uint32_t flags;
  uint32_t manufacturer;
  uint32_t model;
  uint32_t attributes[2];
  uint32_t intent;
  uint32_t illuminant[3];  // s15Fixed16 patterns
  uint32_t creator;
  uint8_t id[16];
  uint8_t reserved[28];  // kept as read
};
static_assert(sizeof(cmmIccHeader) == 128);

struct cmmTagEntry {
  uint32_t signature;
  uint32_t size;
  uint32_t offset;  // from the start of the header
};

struct cmmProfileIface {
  void (*getHeader)(cmmHandle* ctx, cmmHandle* profile, cmmIccHeader* out);
  void (*getTagCount)(cmmHandle* ctx, cmmHandle* profile, uint32_t* count);
  // *size: in, the buffer's length when `data` is given; out, the tag's size (0 without the tag).
  void (*getTag)(cmmHandle* ctx, cmmHandle* profile, uint32_t signature, uint32_t* size, void* data);
  void (*getTagByIndex)(cmmHandle* ctx, cmmHandle* profile, uint32_t index, uint32_t* signature, uint32_t* size,
                        uint32_t* offset);
  cmmTagEntry* (*findTag)(cmmHandle* ctx, cmmHandle* profile, uint32_t signature, uint32_t* size,
                          uint32_t* offset);
  void (*setHeader)(cmmHandle* ctx, cmmHandle* profile, const cmmIccHeader* header);
  void (*setTag)(cmmHandle* ctx, cmmHandle* profile, uint32_t signature, uint32_t size, const void* data);
  void (*setTagByIndex)(cmmHandle* ctx, cmmHandle* profile, uint32_t index, uint32_t size, const void* data);
  void (*setTagEntry)(cmmHandle* ctx, cmmHandle* profile, uint32_t signature, uint32_t size, uint32_t offset);
};

// The payload: interfaces, then the profile as it stands in a file. `dataBytes` counts the tag data
// stored after the table; the declared size may exceed what is held by tags reserved without data.
struct cmmProfile {
  cmmProfileIface iface;
  cmmObjectOps ops;
  uint32_t dataBytes;
  uint32_t pad;
  cmmIccHeader header;
  uint32_t count;
  // cmmTagEntry entries[count], then the tag data
};

cmmProfileIface* cmmProfileOf(const cmmHandle* h) noexcept;  // null when the handle holds no profile
// The profile's bytes from the header on (132 + 12 × count + dataBytes of them).
uint8_t* cmmProfileBytes(const cmmHandle* h) noexcept;
uint32_t cmmProfileHeld(const cmmHandle* h) noexcept;

void cmmIccReadHeader(cmmHandle* ctx, cmmHandle* stream, cmmIccHeader* header) noexcept;
void cmmProfileRead(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream) noexcept;
void cmmProfileCreate(cmmHandle* ctx, cmmHandle* h, uint32_t size) noexcept;
void cmmSpaceProfileCreate(cmmHandle* ctx, cmmHandle* h, uint32_t space) noexcept;
void cmmProfileComputeId(cmmHandle* ctx, cmmHandle* h) noexcept;
int32_t cmmIccWrite(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream) noexcept;
// Moves the bytes from `position` on by `delta` (a negative delta removes the -delta bytes from
// `position` on); the declared size and every offset at or past the moved bytes follow.
void cmmIccResize(cmmHandle* ctx, cmmHandle* h, uint32_t position, int64_t delta) noexcept;

// The reader of model documents, called for streams without an ICC header: non-zero when it took the
// stream. It answers 0 until model documents are read.
int32_t cmmProfileReadWcs(cmmHandle* ctx, cmmHandle* profile, cmmHandle* stream) noexcept;
