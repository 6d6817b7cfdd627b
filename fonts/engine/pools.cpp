#include "fonts/engine/pools.h"

#include <cstdlib>
#include <cstring>

#include "fonts/engine/cache.h"
#include "fonts/engine/font_list.h"

namespace {

// The system block keeps the charged size in front of the user area, aligned for any record (the
// pool is charged the rounded size with its 4-byte header, whatever the real alignment costs), and the
// bytes its user area can hold, for a kept block's next use.
struct alignas(alignof(std::max_align_t)) BlockHeader {
  int32_t charged;
  int32_t capacity;
};

// Small blocks are zeroed here: the system's calloc passes over its per-thread cache of freed blocks, so
// a glyph made and dropped again and again would take the allocator's slow path every time. Large ones
// keep calloc, which knows fresh pages are zero. Pool-0 blocks up to the same size are kept when given
// back while the caches are open: a glyph block is too large for that per-thread cache, and freeing it
// takes the allocator's slow path, once a glyph.
constexpr size_t kZeroedHere = 16384;
constexpr int32_t kKeptCapacity = static_cast<int32_t>(kZeroedHere - sizeof(BlockHeader));

// The smallest kept block that holds `size` bytes, taken out of the spares; null when none does.
BlockHeader* takeSpare(pelmPools& p, int32_t size) {
  int best = -1;
  for (int i = 0; i < 2; ++i) {
    const auto* h = static_cast<const BlockHeader*>(p.spare[i]);
    if (h && h->capacity >= size && (best < 0 || h->capacity < static_cast<BlockHeader*>(p.spare[best])->capacity))
      best = i;
  }
  if (best < 0) return nullptr;
  auto* h = static_cast<BlockHeader*>(p.spare[best]);
  p.spare[best] = nullptr;
  return h;
}

// Keeps a given-back pool-0 block in an empty spare place, or in place of a smaller spare (which goes
// back to the system); a block no larger than every spare goes back itself.
void keepSpare(pelmPools& p, BlockHeader* h) {
  int slot = -1;
  for (int i = 0; i < 2 && slot < 0; ++i)
    if (!p.spare[i]) slot = i;
  if (slot < 0) {
    slot = static_cast<BlockHeader*>(p.spare[0])->capacity <= static_cast<BlockHeader*>(p.spare[1])->capacity ? 0 : 1;
    auto* smallest = static_cast<BlockHeader*>(p.spare[slot]);
    if (smallest->capacity >= h->capacity) {
      std::free(h);
      return;
    }
    std::free(smallest);
  }
  p.spare[slot] = h;
}

}  // namespace

void pelmPoolsReset(pelmContext* ctx) noexcept {
  std::memset(&ctx->pools, 0, sizeof ctx->pools);
  ctx->pools.anchorFlags = pelmAnchorFonts | pelmAnchorStrikes | pelmAnchorLru;
  for (int i = 0; i < 3; ++i) ctx->pools.left[i] = ctx->pools.budget[i] = pelmPoolBudget[i];
}

namespace {

void* poolAlloc(pelmContext* ctx, int pool, int32_t size, bool zeroed) {
  if (pool < 0 || pool > 2 || size < 0 || size > 0x7FFFFFF0) return nullptr;
  const int32_t rounded = pelmPoolRounded(size);
  if (ctx->pools.left[pool] < rounded) return nullptr;
  const size_t bytes = sizeof(BlockHeader) + static_cast<size_t>(size);
  BlockHeader* h = pool == 0 && size <= kKeptCapacity ? takeSpare(ctx->pools, size) : nullptr;
  if (h) {
    if (zeroed) std::memset(h + 1, 0, static_cast<size_t>(size));
  } else {
    void* raw = nullptr;
    if (!zeroed) {
      raw = std::malloc(bytes);
    } else if (bytes <= kZeroedHere) {
      raw = std::malloc(bytes);
      // The barrier keeps the compiler from folding the two calls back into calloc.
      asm volatile("" : : "r"(raw) : "memory");
      if (raw) std::memset(static_cast<BlockHeader*>(raw) + 1, 0, static_cast<size_t>(size));
    } else {
      raw = std::calloc(1, bytes);
    }
    if (!raw) return nullptr;
    h = static_cast<BlockHeader*>(raw);
    h->capacity = size;
  }
  h->charged = rounded;
  ctx->pools.left[pool] -= rounded;
  return h + 1;
}

}  // namespace

void* pelmPoolAlloc(pelmContext* ctx, int pool, int32_t size) noexcept { return poolAlloc(ctx, pool, size, true); }

void pelmPoolFree(pelmContext* ctx, int pool, void* block) noexcept {
  if (!block || pool < 0 || pool > 2) return;
  BlockHeader* h = static_cast<BlockHeader*>(block) - 1;
  ctx->pools.left[pool] += h->charged;
  if (pool == 0 && !(ctx->stateFlags & pelmStateCachesClosed) && h->capacity <= kKeptCapacity)
    keepSpare(ctx->pools, h);
  else
    std::free(h);
}

void pelmPoolSparesFree(pelmContext* ctx) noexcept {
  for (void*& s : ctx->pools.spare) {
    std::free(s);
    s = nullptr;
  }
}

namespace {

void* glyphAlloc(pelmContext* ctx, int32_t size, bool zeroed) {
  // A block that can never fit fails before anything is given up for it.
  if (size < 0 || size > ctx->pools.budget[0] || pelmPoolRounded(size) > ctx->pools.budget[0]) return nullptr;
  if (ctx->oversized) pelmGlyphFree(ctx, ctx->oversized);
  void* p = poolAlloc(ctx, 0, size, zeroed);
  while (!p) {
    pelmLink* lru = ctx->pools.glyphLru;
    if (!lru || pelmListEmpty(lru)) return nullptr;
    pelmGlyphFree(ctx, reinterpret_cast<pelmGlyph*>(lru->prev));
    p = poolAlloc(ctx, 0, size, zeroed);
  }
  return p;
}

}  // namespace

void* pelmGlyphAlloc(pelmContext* ctx, int32_t size) noexcept { return glyphAlloc(ctx, size, true); }
void* pelmGlyphAllocUncleared(pelmContext* ctx, int32_t size) noexcept { return glyphAlloc(ctx, size, false); }

void* pelmFontMemAlloc(pelmContext* ctx, int32_t size) noexcept {
  if (size < 0 || size > ctx->pools.budget[1] || pelmPoolRounded(size) > ctx->pools.budget[1]) return nullptr;
  void* p = pelmPoolAlloc(ctx, 1, size);
  while (!p) {
    // Fonts in use are passed over: an older font further up may still be released.
    pelmLink* head = ctx->pools.fontList;
    if (!head) return nullptr;
    pelmLink* victim = head->prev;
    while (victim != head && reinterpret_cast<pelmFont*>(victim)->inUse) victim = victim->prev;
    if (victim == head) return nullptr;
    pelmFontRelease(ctx, reinterpret_cast<pelmFont*>(victim));
    p = pelmPoolAlloc(ctx, 1, size);
  }
  return p;
}

void* pelmWorkAlloc(pelmContext* ctx, int32_t size) noexcept {
  if (size < 0 || size > ctx->pools.budget[2]) return nullptr;
  return pelmPoolAlloc(ctx, 2, size);
}

void* pelmScratchAlloc(pelmContext* ctx, int32_t size) noexcept {
  if (size < 0 || size > ctx->pools.budget[2]) return nullptr;
  return poolAlloc(ctx, 2, size, false);
}

void pelmGlyphMemFree(pelmContext* ctx, void* block) noexcept { pelmPoolFree(ctx, 0, block); }
void pelmFontMemFree(pelmContext* ctx, void* block) noexcept { pelmPoolFree(ctx, 1, block); }
void pelmWorkFree(pelmContext* ctx, void* block) noexcept { pelmPoolFree(ctx, 2, block); }
