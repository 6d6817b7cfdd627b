// ICC tag type objects: one tag element in host order, built from a description of its counts, written
// in its big-endian ICC layout through a stream and read back from one. s15Fixed16 values stay their raw
// 32-bit patterns. The engine makes profiles in memory with them; profiles keep their own tags as bytes.
#pragma once

#include <cstdint>

#include "color/cmm_runtime.h"

// Every tag object starts with this; the type's fields follow (below), then its data.
struct cmmTagHead {
  cmmObjectOps ops;
  uint32_t size;      // the element's bytes (directory size when read)
  uint32_t type;      // the type signature
  uint32_t reserved;  // the four bytes after the signature
  uint32_t pad;
};

struct cmmTagCurv {
  cmmTagHead head;
  uint32_t count;
  uint16_t* entries;
};

struct cmmTagPara {
  cmmTagHead head;
  uint16_t function;
  uint16_t reserved;
  int32_t* params;
};

struct cmmTagXyz {
  cmmTagHead head;
  uint32_t xyz[3];
};

// 'text' and every type without fields of its own ('none' included): size - 8 bytes ('text': and a zero).
struct cmmTagBytes {
  cmmTagHead head;
  uint8_t* bytes;
};

struct cmmTagData {
  cmmTagHead head;
  uint32_t flag;
  uint8_t* bytes;
};

// The textDescription variant the engine writes: ASCII, Unicode and ScriptCode parts with 32-bit counts.
struct cmmTagDesc {
  cmmTagHead head;
  uint32_t n;
  char* ascii;  // n bytes and a zero
  uint32_t language;
  uint32_t u;
  uint8_t* unicode;
  uint32_t scriptCode;
  uint32_t e;
  uint8_t* script;
};

struct cmmTagMs10 {
  cmmTagHead head;
  uint32_t pairs[5][2];  // offset from the element start, size
  uint8_t* blocks[5];
};

// lut8 ('mft1', 8-bit tables of 256 entries) and lut16 ('mft2', 16-bit tables of n and m entries).
struct cmmTagLut {
  cmmTagHead head;
  uint8_t in, out, grid, pad;
  uint32_t matrix[9];
  uint16_t n, m;
  void** inputTables;   // in tables
  void* clut;           // grid^in × out entries
  void** outputTables;  // out tables
};

struct cmmTagNcol {
  cmmTagHead head;
  uint32_t vendor, count, k;
  uint8_t* prefix;  // 32 bytes
  uint8_t* suffix;  // 32 bytes
  uint8_t* (*colors)[3];  // per colour: 32-byte name, 3 PCS bytes, k device bytes
};

// A curve inside a lutAtoB/lutBtoA: the fields of a 'curv' or 'para' tag.
struct cmmTagCurveRecord {
  uint32_t size, type, reserved;
  uint32_t count;  // 'curv' entries or 'para' function type
  void* data;
};

struct cmmTagAb {
  cmmTagHead head;
  uint8_t in, out;
  uint16_t reserved2;
  uint32_t offsets[5];  // B curves, matrix, M curves, CLUT, A curves (presence flags when created)
  cmmTagCurveRecord b[16];
  uint32_t matrix[12];
  cmmTagCurveRecord m[16];
  uint8_t grid[16];
  uint8_t precision;  // 1: 8-bit values, 2: 16-bit
  uint8_t pad[3];
  void* clut;
  cmmTagCurveRecord a[16];
};

struct cmmTagMeas {
  cmmTagHead head;
  uint8_t data[28];
};

// Builds a tag object of a type from its description words (word 0: the element size, 0 to compute it).
void cmmTagCreate(cmmHandle* ctx, cmmHandle* h, uint32_t type, uint32_t* description) noexcept;
// The in-memory payload size of the description; stores the element size into description[0]. 0 when
// the counts do not describe an element (an unknown 'para' type, more than 16 channels, sizes past
// 32 bits).
uint64_t cmmTagSize(uint32_t type, uint32_t* description) noexcept;
// A 'none' placeholder of a directory size, for cmmHandleRead; it holds no data.
void cmmTagPlaceholder(cmmHandle* ctx, cmmHandle* h, uint32_t size) noexcept;
