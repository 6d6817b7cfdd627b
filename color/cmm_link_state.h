// The record a colour world is assembled in, step by step: the spaces and classes met so far, the
// resolved intent, the pipeline being built and what the device-link description tags collect.
#pragma once

#include <cstdint>

#include "color/cmm_runtime.h"

struct cmmLinkTagBlock {
  uint32_t signature;
  uint32_t size;
  void* data;
};

struct cmmLinkState {
  int32_t profileCount;
  uint32_t firstSpace;    // the space of the world's input
  uint32_t firstClass;    // 'spac' when the world starts from a connection space
  uint32_t currentSpace;  // what the pipeline produces so far; 0 before anything was added
  uint32_t lastClass;
  int32_t intent;         // -1 until resolved
  cmmHandle pipeline;     // empty until the first step
  void* sequence;         // profile sequence entries
  void* entry;            // the entry being filled
  cmmLinkTagBlock blocks[3];  // 'desc', 'pseq', 'cprt'
};

void cmmLinkStateInit(cmmHandle* ctx, int32_t count, cmmLinkState* state) noexcept;
