#include "markup/xaml_node_pool.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define XAML_NODE_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XAML_NODE_POISON 1
#endif
#endif

#ifdef XAML_NODE_POISON
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

#ifdef XAML_NODE_POISON
void poison(void* p, size_t n) noexcept { ASAN_POISON_MEMORY_REGION(p, n); }
void unpoison(void* p, size_t n) noexcept { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
void poison(void*, size_t) noexcept {}
void unpoison(void*, size_t) noexcept {}
#endif

class Pool;

struct Slot {
  Slot* next;
};

// The head of a chunk; its slots follow.
struct Chunk {
  // Slots handed out, plus the slots the owning pool may still hand out, plus one while the chunk is
  // a pool's current chunk. The release that brings it to zero gives the chunk back.
  std::atomic<uint32_t> count;
  // The pool whose current chunk this is; null once retired. Written only on the owner's thread.
  std::atomic<Pool*> owner;
  // The owner's alone while the chunk is current:
  Slot* free;
  unsigned char* next;  // first slot never handed out
  unsigned char* end;
  uint32_t size;
  uint32_t freeCount;
};
constexpr size_t kHeader = 64;  // keeps the slots 16-byte aligned
static_assert(sizeof(Chunk) <= kHeader);
static_assert(kHeader % xamlNodeGranule == 0 && xamlNodeChunkBytes % xamlNodeGranule == 0);

std::atomic<size_t> g_chunks{0};

Chunk* chunkOf(void* p) noexcept {
  return reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(xamlNodeChunkBytes - 1));
}

void drop(Chunk* c, uint32_t n) noexcept {
  // acq_rel: every thread's last use of the chunk happens before it is freed.
  if (c->count.fetch_sub(n, std::memory_order_acq_rel) != n) return;
  unpoison(c, xamlNodeChunkBytes);
  c->~Chunk();
  ::operator delete(static_cast<void*>(c), std::align_val_t(xamlNodeChunkBytes));
  g_chunks.fetch_sub(1, std::memory_order_relaxed);
}

Chunk* newChunk(Pool* owner, uint32_t size) {
  void* mem = ::operator new(xamlNodeChunkBytes, std::align_val_t(xamlNodeChunkBytes));
  g_chunks.fetch_add(1, std::memory_order_relaxed);
  auto* base = static_cast<unsigned char*>(mem);
  Chunk* c = new (mem) Chunk;
  const uint32_t slots = uint32_t((xamlNodeChunkBytes - kHeader) / size);
  c->free = nullptr;
  c->next = base + kHeader;
  c->end = c->next + size_t(slots) * size;
  c->size = size;
  c->freeCount = 0;
  c->owner.store(owner, std::memory_order_relaxed);
  c->count.store(slots + 1, std::memory_order_relaxed);
  poison(base + kHeader, xamlNodeChunkBytes - kHeader);
  return c;
}

void* takeSlot(Chunk* c, size_t n) noexcept {
  void* p;
  if (Slot* s = c->free) {
    unpoison(s, sizeof(Slot));
    c->free = s->next;
    --c->freeCount;
    p = s;
  } else if (c->next != c->end) {
    p = c->next;
    c->next += c->size;
  } else {
    return nullptr;
  }
  unpoison(p, n);
  return p;
}

// Gives up a pool's current chunk: the slots it could still hand out, and its hold.
void retire(Chunk* c) noexcept {
  c->owner.store(nullptr, std::memory_order_relaxed);
  const uint32_t unused = c->freeCount + uint32_t(size_t(c->end - c->next) / c->size);
  drop(c, unused + 1);
}

// One thread's current chunks, one per size class.
class Pool {
 public:
  Pool() = default;
  ~Pool() {
    for (Chunk* c : m_current)
      if (c) retire(c);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void* allocate(size_t n) {
    const size_t cls = (n - 1) / xamlNodeGranule;
    if (Chunk* c = m_current[cls]) {
      if (void* p = takeSlot(c, n)) return p;
      m_current[cls] = nullptr;
      retire(c);
    }
    Chunk* c = newChunk(this, uint32_t((cls + 1) * xamlNodeGranule));
    m_current[cls] = c;
    return takeSlot(c, n);
  }

  // A slot of one of this pool's current chunks comes back to its free list.
  static void keep(Chunk* c, void* p) noexcept {
    auto* s = static_cast<Slot*>(p);
    s->next = c->free;
    c->free = s;
    ++c->freeCount;
  }

 private:
  Chunk* m_current[xamlNodeClasses] = {};
};

thread_local Pool* t_pool = nullptr;
thread_local bool t_ended = false;

// Retires the thread's chunks when it ends.
struct PoolEnd {
  Pool* pool = nullptr;
  ~PoolEnd() {
    Pool* p = pool;
    t_pool = nullptr;
    t_ended = true;
    delete p;
  }
};

Pool* threadPool() {
  if (t_ended) return nullptr;
  static thread_local PoolEnd end;
  auto* p = new Pool();
  end.pool = p;
  t_pool = p;
  return p;
}

}  // namespace

void* xamlNodeAllocate(size_t n) {
  if (n == 0 || n > xamlNodeLargest) return ::operator new(n);
  Pool* pool = t_pool;
  if (!pool) pool = threadPool();
  if (pool) return pool->allocate(n);
  // A node made while the thread ends, after its pool is gone: a chunk of its own, given back with it.
  const size_t size = ((n - 1) / xamlNodeGranule + 1) * xamlNodeGranule;
  Chunk* c = newChunk(nullptr, uint32_t(size));
  void* p = takeSlot(c, n);
  retire(c);
  return p;
}

void xamlNodeRelease(void* p, size_t n) noexcept {
  if (!p) return;
  if (n == 0 || n > xamlNodeLargest) {
    ::operator delete(p);
    return;
  }
  Chunk* c = chunkOf(p);
#ifdef XAML_NODE_POISON
  // Released slots stay poisoned until their chunk goes, so a use after deletion is reported.
  if (__asan_address_is_poisoned(p)) {
    std::fprintf(stderr, "element-tree node %p released twice, or never allocated\n", p);
    __sanitizer_print_stack_trace();
    std::abort();
  }
  poison(p, c->size);
  drop(c, 1);
#else
  Pool* pool = t_pool;
  if (pool && c->owner.load(std::memory_order_relaxed) == pool)
    Pool::keep(c, p);
  else
    drop(c, 1);
#endif
}

size_t xamlNodeChunks() noexcept { return g_chunks.load(std::memory_order_relaxed); }

bool xamlNodeSlotsReused() noexcept {
#ifdef XAML_NODE_POISON
  return false;
#else
  return true;
#endif
}
