#include "foundation/core/block_cache.h"

#include "platform/pal.h"

cmnBlockCache::~cmnBlockCache() {
  for (Slot& s : m_slots) palFree(s.block);
}

void* cmnBlockCache::take(size_t bytes) noexcept {
  for (Slot& s : m_slots)
    if (s.block && s.bytes == bytes) {
      void* block = s.block;
      s.block = nullptr;
      return block;
    }
  return palAlloc(bytes);
}

namespace {
constexpr size_t kMaxBytes = size_t(1) << 20;
}  // namespace

void cmnBlockCache::give(void* block, size_t bytes) noexcept {
  if (!block) return;
  if (bytes > kMaxBytes) {
    palFree(block);
    return;
  }
  for (Slot& s : m_slots)
    if (!s.block) {
      s.block = block;
      s.bytes = bytes;
      return;
    }
  // All slots in use: the block replaces one in turn, so sizes nobody asks for again do not stay.
  Slot& s = m_slots[m_next];
  m_next = (m_next + 1) % kSlots;
  palFree(s.block);
  s.block = block;
  s.bytes = bytes;
}

size_t cmnBlockCache::held() const noexcept {
  size_t n = 0;
  for (const Slot& s : m_slots) n += s.block != nullptr;
  return n;
}
