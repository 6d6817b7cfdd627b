// The three byte-budgeted pools of a context and the allocators of the caches living in them.
#pragma once

#include <cstdint>

#include "fonts/engine/records.h"

// Bytes a request of n bytes takes from its pool: a 4-byte header and rounding to 4.
constexpr int32_t pelmPoolRounded(int32_t n) noexcept { return (n + 7) & ~3; }

void pelmPoolsReset(pelmContext* ctx) noexcept;
// Zeroed block, or null (pool above 2, too few bytes left, or no system memory).
void* pelmPoolAlloc(pelmContext* ctx, int pool, int32_t size) noexcept;
void pelmPoolFree(pelmContext* ctx, int pool, void* block) noexcept;
// Gives the pool-0 blocks kept for reuse back to the system (the caches' closing).
void pelmPoolSparesFree(pelmContext* ctx) noexcept;

// Pool 0: drops the waiting oversized glyph first, then evicts least recently used glyphs until the
// block fits.
void* pelmGlyphAlloc(pelmContext* ctx, int32_t size) noexcept;
// The same without clearing, for blocks the caller writes or clears whole before anything reads them.
void* pelmGlyphAllocUncleared(pelmContext* ctx, int32_t size) noexcept;
// Pool 1: releases least recently used fonts that are not in use until the block fits.
void* pelmFontMemAlloc(pelmContext* ctx, int32_t size) noexcept;
// Pool 2: never evicts.
void* pelmWorkAlloc(pelmContext* ctx, int32_t size) noexcept;
// Pool 2 without clearing, for stores the caller writes before it reads them (freed by pelmWorkFree).
void* pelmScratchAlloc(pelmContext* ctx, int32_t size) noexcept;
void pelmGlyphMemFree(pelmContext* ctx, void* block) noexcept;
void pelmFontMemFree(pelmContext* ctx, void* block) noexcept;
void pelmWorkFree(pelmContext* ctx, void* block) noexcept;

// List helpers for the circular lists with a head element.
inline void pelmListInit(pelmLink* head) noexcept { head->next = head->prev = head; }
inline bool pelmListEmpty(const pelmLink* head) noexcept { return head->next == head; }
inline void pelmListUnlink(pelmLink* e) noexcept {
  e->prev->next = e->next;
  e->next->prev = e->prev;
  e->next = e->prev = e;
}
inline void pelmListPushFront(pelmLink* head, pelmLink* e) noexcept {
  e->next = head->next;
  e->prev = head;
  head->next->prev = e;
  head->next = e;
}
