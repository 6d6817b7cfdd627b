// Colour worlds: a chain of profiles built step by step into one pipeline, sampled into an optimised
// lookup table at the quality the flags ask for, and described by an in-memory device link that the
// world's profile interface answers for.
#pragma once

#include <cstdint>

#include "color/cmm_link_state.h"
#include "color/cmm_profile.h"
#include "color/cmm_runtime.h"

// World flags beyond those the step builder acts on (cmm_steps.h).
inline constexpr uint32_t CMM_FLAG_QUALITY_SHIFT = 12, CMM_FLAG_QUALITY_MASK = 7;
inline constexpr uint32_t CMM_FLAG_FAST = 0x4000;        // quality 4
inline constexpr uint32_t CMM_FLAG_FULL_RANGE = 0x800;   // the table samples 0..255 on every input
inline constexpr uint32_t CMM_FLAG_KEEP_PIPELINE = 0x8000;

struct cmmWorld {
  cmmObjectOps ops;
  uint32_t inputs;
  uint32_t outputs;
  cmmHandle transform;  // the optimised lookup table
  cmmLinkState linkState;
  cmmProfileIface iface;  // forwards to the device link
  cmmHandle deviceLink;
};

cmmWorld* cmmWorldOf(const cmmHandle* h) noexcept;  // null unless a world with a payload

// `profiles`: `count` pointers to profile handles, the source first; `intents` used for the steps in order.
void cmmWorldBuild(cmmHandle* ctx, cmmHandle* world, int32_t count, cmmHandle* const* profiles, int32_t intentCount,
                   const int32_t* intents, uint32_t flags) noexcept;
// The same for `count` handles lying one after the other.
void cmmWorldBuildFromArray(cmmHandle* ctx, cmmHandle* world, int32_t count, cmmHandle* handles, int32_t intentCount,
                            const int32_t* intents, uint32_t flags) noexcept;
// Optimisation and device link; `state` null uses the world's own link state, else it is copied in first
// (the world then owns what it holds).
void cmmWorldFinish(cmmHandle* ctx, cmmHandle* world, const cmmLinkState* state, uint32_t flags) noexcept;
// Converts an image through the world's table (on the worker pool for large ones).
int32_t cmmWorldApply(cmmHandle* ctx, cmmHandle* world, cmmHandle* source, cmmHandle* destination) noexcept;
void cmmWorldDestroy(cmmHandle* ctx, cmmHandle* world) noexcept;
void cmmWorldCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) noexcept;

// The sampling range of a world's table: false when the table samples 0..255 on every input.
bool cmmWorldSampleRange(cmmHandle* ctx, uint32_t firstSpace, uint32_t currentSpace, uint32_t flags, float low[3],
                         float high[3]) noexcept;
