// cmnBlockCache: spare blocks kept for the next buffer of the same size. A walk over a package opens a
// reader and a member stream for every part, each with buffers of 4 to 32 KiB; taking them from malloc
// and handing them back for every tiny part costs more than reading the part, and freeing blocks that
// large makes glibc consolidate its heap each time. The owner of a cache (an archive, a namespace table)
// outlives every buffer that takes from it. Not for use by two threads at once.
#pragma once

#include <cstddef>

class cmnBlockCache {
 public:
  static constexpr size_t kSlots = 8;

  cmnBlockCache() = default;
  cmnBlockCache(const cmnBlockCache&) = delete;
  cmnBlockCache& operator=(const cmnBlockCache&) = delete;
  ~cmnBlockCache();

  // A kept block of exactly `bytes`, else a fresh one (palAlloc, so palRealloc and palFree apply to
  // either); null when there is no memory.
  void* take(size_t bytes) noexcept;
  // Keeps the block for a later take (in place of an older one when every slot is in use); a block
  // above 1 MiB (a buffer grown for one huge construct) is freed instead. A null block is ignored.
  void give(void* block, size_t bytes) noexcept;
  // Blocks held now.
  size_t held() const noexcept;

 private:
  struct Slot {
    void* block = nullptr;
    size_t bytes = 0;
  };
  Slot m_slots[kSlots];
  size_t m_next = 0;  // the slot a block replaces when all are in use
};
