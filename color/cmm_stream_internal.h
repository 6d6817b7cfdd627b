// Payload layouts shared by the stream kinds (not for callers outside the engine).
#pragma once

#include <cstdint>
#include <cstdio>

#include "color/cmm_stream.h"

struct cmmStreamHead {
  cmmObjectOps ops;
  cmmStreamIface iface;
  uint32_t mode;
  uint32_t text;
  uint32_t reserved;
};

struct cmmMemoryStream {
  cmmStreamHead head;
  uint32_t position;
  uint8_t* start;
  uint8_t* current;
  uint32_t size;
  uint32_t ownsBuffer;  // the buffer follows this record
};

struct cmmFileStream {
  cmmStreamHead head;
  FILE* file;
  cmmSource source;
};

struct cmmWindowStream {
  cmmStreamHead head;
  cmmHandle parent;  // borrowed: the parent outlives the window
  uint32_t start;
  uint32_t position;
  uint32_t length;
};

struct cmmMd5Sink {
  cmmStreamHead head;
  uint32_t position;
  uint32_t end;
  uint32_t state[4];
  uint32_t freeBytes;
  uint8_t block[64];
};

// Installs slot 0 and slot 3 for a stream payload.
void cmmStreamInstall(cmmHandle* h, cmmStreamHead* head);
