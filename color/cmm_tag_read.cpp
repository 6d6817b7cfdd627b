/*
 * Loads one profile tag whole into memory, opens a stream over its bytes, and hands finished
 * elements to a pipeline. The reader keeps its first failure in its own code, so a parser can read
 * a whole structure and test once at the end.
 */
#include "color/cmm_tag_read.h"

#include "color/cmm_elements.h"
#include "color/cmm_profile.h"

namespace cmmtag {

bool Reader::read(void* to, uint32_t type, uint32_t count) {
  if (code) return false;
  cmmStreamReadTyped(ctx, stream, to, type, count);
  if (cmmFailed(ctx)) code = cmmLastError(ctx);
  return !code;
}

uint8_t Reader::u8() {
  uint8_t v = 0;
  return read(&v, CMM_TYPE_UINT8, 1) ? v : 0;
}

uint16_t Reader::u16() {
  uint16_t v = 0;
  return read(&v, CMM_TYPE_UINT16, 1) ? v : 0;
}

uint32_t Reader::u32() {
  uint32_t v = 0;
  return read(&v, CMM_TYPE_UINT32, 1) ? v : 0;
}

int32_t Reader::s32() {
  int32_t v = 0;
  return read(&v, CMM_TYPE_INT32, 1) ? v : 0;
}

// The signed 32-bit value carries 16 fraction bits: 0x00018000 is 98304, which gives 1.5.
double Reader::s15() { return double(s32()) / 65536.0; }

void Reader::seek(uint32_t position) {
  if (code) return;
  cmmStreamSeek(ctx, stream, position, 0);
  if (cmmFailed(ctx)) code = cmmLastError(ctx);
}

uint32_t Reader::tell() {
  // The position is clamped into 32 bits, so a negative answer from the stream becomes 0.
  const int64_t t = cmmStreamTell(ctx, stream);
  return t < 0 ? 0 : t > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(t);
}

TagData::~TagData() {
  // The stream lies over the bytes, so it is released before they are freed.
  cmmHandleRelease(ctx, &stream);
  cmmFree(ctx, bytes);
}

bool TagData::open(cmmHandle* profile, const uint32_t* entry) {
  cmmProfileIface* iface = cmmProfileOf(profile);
  if (!iface || !entry) {
    code = CMM_ERR_ARGUMENT;
    return false;
  }
  uint32_t n = 0;
  // Called without a buffer, this asks for the size only; a size still 0 ends as a read error.
  iface->getTag(ctx, profile, entry[0], &n, nullptr);
  if (n == 0) {
    code = CMM_ERR_READ;
    return false;
  }
  bytes = static_cast<uint8_t*>(cmmMalloc(ctx, n));
  if (!bytes) {
    code = CMM_ERR_NOMEM;
    return false;
  }
  size = n;
  iface->getTag(ctx, profile, entry[0], &n, bytes);
  cmmStreamOpenMemory(ctx, &stream, size, bytes, 0, 0);
  if (cmmFailed(ctx)) {
    code = cmmLastError(ctx);
    return false;
  }
  return true;
}

void discard(cmmHandle* ctx, cmmHandle* elements, int32_t count, uint32_t code) {
  for (int32_t i = 0; i < count; ++i) cmmHandleRelease(ctx, &elements[i]);
  cmmRaise(ctx, code);
}

// The elements are given up whatever the outcome: after a failure, a null pipeline included, they
// are already released and the caller must not release them again.
void append(cmmHandle* ctx, cmmHandle* pipeline, cmmHandle* elements, int32_t count) {
  if (count <= 0) return;
  if (!pipeline) {
    discard(ctx, elements, count, CMM_ERR_ARGUMENT);
    return;
  }
  if (pipeline->payload)
    cmmPipelineInsert(ctx, pipeline, -1, 0, count, elements);
  else
    cmmPipelineCreate(ctx, pipeline, 0, 0, count, elements);
  if (cmmFailed(ctx)) discard(ctx, elements, count, cmmLastError(ctx));
}

}  // namespace cmmtag
