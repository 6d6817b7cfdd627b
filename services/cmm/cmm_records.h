// The records behind the colour-management services' handles and the colour spaces they know.
#pragma once

#include <cstdint>

#include "color/cmm_runtime.h"
#include "services/api/vyx_api.h"

struct VyxCmm {
  cmmHandle context;
};

struct VyxCmmProfile {
  VyxCmm* owner;
  cmmHandle profile;
};

struct VyxCmmWorld {
  uint32_t sourceSpace;
  uint32_t sourceChannels;
  uint32_t destinationSpace;
  uint32_t destinationChannels;
  VyxCmm* owner;
  cmmHandle world;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(VyxCmm) == 20);
static_assert(sizeof(VyxCmmProfile) == 24);
static_assert(sizeof(VyxCmmWorld) == 40);
#endif

// A colour-space signature the services know: its VYX_CMMCOLORSPACE_ value and channel count.
struct cmmApiSpace {
  uint32_t signature;
  uint32_t value;
  uint32_t channels;
};
extern const cmmApiSpace kCmmApiSpaces[];
extern const uint32_t kCmmApiSpaceCount;
const cmmApiSpace* cmmApiSpaceOf(uint32_t signature) noexcept;  // null when unknown

// Opens a profile source into `profile` (an empty engine handle). A kind-3 source lends its handle:
// `profile` then holds the lender's words and *lent is set (the caller must not release it).
// Answers 0 or the service code of the failure.
int32_t cmmApiOpenSource(VyxCmm* cmm, const VyxSource* source, cmmHandle* profile, bool* lent) noexcept;
// The data colour space of a source's 128-byte header, without loading the profile; 0 or the service
// code.
int32_t cmmApiQuerySpace(VyxCmm* cmm, const VyxSource* source, uint32_t* space) noexcept;
