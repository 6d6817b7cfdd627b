// Movable global memory over the heap. A handle points at a header kept apart from the data, so an
// address never doubles as a handle and a stale handle is recognised by its magic word.
#include "platform/pal_global.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/pal.h"

namespace {

constexpr uint32_t kMagic = 0x474c4f42;  // "GLOB"

struct Block {
  uint32_t magic;
  UINT locks;
  size_t bytes;
  void* data;
};

std::atomic<int> g_failAfter{-1};
std::atomic<size_t> g_live{0};

Block* fromHandle(HGLOBAL h) noexcept {
  Block* b = static_cast<Block*>(h);
  return b && b->magic == kMagic ? b : nullptr;
}

}  // namespace

HGLOBAL palGlobalAlloc(UINT flags, size_t bytes) noexcept {
  int f = g_failAfter.load();
  while (f >= 0 && !g_failAfter.compare_exchange_weak(f, f - 1)) {
  }
  if (f == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Block* b = static_cast<Block*>(std::malloc(sizeof(Block)));
  // Only a zero-filled block is cleared: a block its owner fills at once costs no extra pass.
  void* data = (flags & GMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (!b || !data) {
    std::free(b);
    std::free(data);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  *b = {kMagic, 0, bytes, data};
  ++g_live;
  return b;
}

void* palGlobalLock(HGLOBAL handle) noexcept {
  Block* b = fromHandle(handle);
  if (!b) return nullptr;
  ++b->locks;
  return b->data;
}

BOOL palGlobalUnlock(HGLOBAL handle) noexcept {
  Block* b = fromHandle(handle);
  if (!b || b->locks == 0) return FALSE;
  --b->locks;
  return b->locks != 0;
}

HGLOBAL palGlobalFree(HGLOBAL handle) noexcept {
  Block* b = fromHandle(handle);
  if (!b) return handle;
  b->magic = 0;
  std::free(b->data);
  std::free(b);
  --g_live;
  return nullptr;
}

size_t palGlobalSize(HGLOBAL handle) noexcept {
  Block* b = fromHandle(handle);
  return b ? b->bytes : 0;
}

UINT palGlobalLockCount(HGLOBAL handle) noexcept {
  Block* b = fromHandle(handle);
  return b ? b->locks : 0;
}

void palGlobalFailAfter(int skip) noexcept { g_failAfter = skip < 0 ? -1 : skip; }
size_t palGlobalLiveCount() noexcept { return g_live.load(); }
