// Reading one profile tag whole into a buffer with a memory stream over it, typed reads that remember
// their first failure, and the hand-over of built elements to a pipeline (not for callers outside the
// engine).
#pragma once

#include <cstdint>

#include "color/cmm_buffer.h"
#include "color/cmm_runtime.h"
#include "color/cmm_stream.h"

namespace cmmtag {

// Typed big-endian reads from a stream; after the first failure nothing more is read and every value
// reads as 0.
struct Reader {
  cmmHandle* ctx;
  cmmHandle* stream;
  uint32_t code = 0;
  bool read(void* to, uint32_t type, uint32_t count);
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  int32_t s32();
  double s15();  // s15Fixed16Number as its value
  void skip(uint32_t bytes) { read(nullptr, CMM_TYPE_UINT8, bytes); }
  void seek(uint32_t position);
  uint32_t tell();
  void fail(uint32_t c) {
    if (!code) code = c;
  }
};

// A tag's bytes and a memory stream over them. `open` raises nothing itself: failures land in `code`.
struct TagData {
  cmmHandle* ctx;
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  cmmHandle stream{};
  uint32_t code = 0;
  TagData(cmmHandle* c) : ctx(c) {}
  ~TagData();
  // entry: the tag list's (signature, offset, size).
  bool open(cmmHandle* profile, const uint32_t* entry);
};

// Moves `count` built elements to the end of the pipeline in `pipeline` (a new serial pipeline when the
// handle is empty); on failure releases them. Raises the failure.
void append(cmmHandle* ctx, cmmHandle* pipeline, cmmHandle* elements, int32_t count);
// Releases built elements and raises `code`.
void discard(cmmHandle* ctx, cmmHandle* elements, int32_t count, uint32_t code);

}  // namespace cmmtag
