// Streams: memory, file, window and MD5 sink, behind one interface in header slot 3. All data the
// engine reads and writes is big-endian; the typed functions convert through the context's scratch.
#pragma once

#include <cstdint>
#include <cstdio>

#include "color/cmm_runtime.h"

struct cmmStreamIface {
  int32_t origin;  // the position reported as 0 and from which absolute seeks count
  void (*open)(cmmHandle* ctx, cmmHandle* s);
  // Reads exactly n bytes or fails with CMM_ERR_READ.
  void (*read)(cmmHandle* ctx, cmmHandle* s, void* buffer, uint32_t n);
  void (*write)(cmmHandle* ctx, cmmHandle* s, const void* buffer, uint32_t n);
  int32_t (*atEnd)(cmmHandle* ctx, cmmHandle* s);
  void (*seek)(cmmHandle* ctx, cmmHandle* s, int64_t offset, int32_t mode);  // 0 absolute, 1 relative, 2 end
  int64_t (*tell)(cmmHandle* ctx, cmmHandle* s);                             // from the data start
  void (*close)(cmmHandle* ctx, cmmHandle* s);
};

// Where cmmStreamOpenSource opens a stream from. A memory profile starts with its own length, which
// must not exceed `size`, the caller's block length.
struct cmmSource {
  const void* data;
  const char* fileName;
  uint32_t isMemory;
  uint32_t size;
};

// File stream modes.
inline constexpr uint32_t CMM_FILE_READ = 0, CMM_FILE_WRITE = 1, CMM_FILE_UPDATE = 2, CMM_FILE_APPEND = 3,
                          CMM_FILE_APPEND_READ = 4;

void cmmStreamOpenMemory(cmmHandle* ctx, cmmHandle* h, uint32_t size, void* data, int32_t origin,
                         uint32_t reserved) noexcept;
void cmmStreamOpenFile(cmmHandle* ctx, cmmHandle* h, const cmmSource* source, uint32_t mode, uint32_t text,
                       int32_t origin, uint32_t reserved) noexcept;
void cmmStreamOpenWindow(cmmHandle* ctx, cmmHandle* h, cmmHandle* parent, uint32_t start, uint32_t length) noexcept;
void cmmStreamOpenSource(cmmHandle* ctx, cmmHandle* h, const cmmSource* source) noexcept;
void cmmStreamOpenMd5(cmmHandle* ctx, cmmHandle* h) noexcept;
void cmmMd5Finish(cmmHandle* ctx, cmmHandle* sink, uint8_t out[16]) noexcept;

cmmStreamIface* cmmStreamOf(const cmmHandle* s) noexcept;  // null when the handle is no stream
int64_t cmmStreamTell(cmmHandle* ctx, cmmHandle* s) noexcept;
void cmmStreamSeek(cmmHandle* ctx, cmmHandle* s, int64_t offset, int32_t mode) noexcept;
int32_t cmmStreamAtEnd(cmmHandle* ctx, cmmHandle* s) noexcept;
// `count` elements of a sample type code (see cmm_buffer.h); a null destination skips the bytes.
void cmmStreamReadTyped(cmmHandle* ctx, cmmHandle* s, void* destination, uint32_t type, uint32_t count) noexcept;
void cmmStreamWriteTyped(cmmHandle* ctx, cmmHandle* s, const void* source, uint32_t type, uint32_t count) noexcept;
// Bytes of one element of a type code in a stream; 0 for a code the typed functions do not know.
uint32_t cmmStreamTypeSize(uint32_t type) noexcept;
