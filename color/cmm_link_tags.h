// The description tags of a colour world's device link: 'pseq' (the profile sequence), 'desc' (the first
// and last profiles' descriptions) and 'cprt', collected in the link-building state profile by profile.
#pragma once

#include <cstdint>

#include "color/cmm_link_state.h"
#include "color/cmm_runtime.h"

inline constexpr int CMM_BLOCK_DESC = 0, CMM_BLOCK_PSEQ = 1, CMM_BLOCK_CPRT = 2;

// One profile of the sequence. The texts are the engine's own copies.
struct cmmSequenceEntry {
  uint32_t manufacturer;
  uint32_t model;
  uint32_t attributes[2];
  uint32_t technology;
  uint32_t descriptionCount;  // characters of `description`, without the terminating zero
  char* description;          // ASCII, zero-terminated; null without a readable 'desc'
  uint32_t manufacturerSize;
  uint8_t* manufacturerTag;   // the whole 'dmnd' tag
  uint32_t modelSize;
  uint8_t* modelTag;          // the whole 'dmdd' tag
};

// The engine's copyright notice written as 'cprt'.
extern const char kCmmCopyright[];

// Records one profile, in chain order.
void cmmLinkStateAddProfile(cmmHandle* ctx, cmmLinkState* state, cmmHandle* profile) noexcept;
// Builds 'pseq' and 'desc' (worlds of two or more profiles) and 'cprt', and frees the entries.
void cmmLinkStateFinish(cmmHandle* ctx, cmmLinkState* state) noexcept;
// Frees what the state still holds: entries, tag blocks and the pipeline.
void cmmLinkStateRelease(cmmHandle* ctx, cmmLinkState* state) noexcept;

// The ASCII text of a 'desc' tag's bytes: textDescriptionType's ASCII part, or the first record of a
// multiLocalizedUnicodeType with other characters as '?', or a textType. Answers a block from cmmMalloc
// (zero-terminated) with *count characters, or null when the tag holds no readable description.
char* cmmDescriptionText(cmmHandle* ctx, const uint8_t* tag, uint32_t size, uint32_t* count) noexcept;
