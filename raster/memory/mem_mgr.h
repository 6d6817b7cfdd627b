// Purgeable memory: owners register storage they can rebuild as blocks with a priority (0 to 767); the
// manager keeps the bytes held under a soft budget by freeing the storage of unlocked, unpinned blocks,
// highest priority first, and the owners rebuild at their next lock.
#pragma once
#include <cstdint>

class qzrMemMgr;
class qzrMemBlk;

// The base of every owner of blocks.
class qzrMemUser {
 public:
  explicit qzrMemUser(qzrMemMgr* manager) noexcept : m_manager(manager) {}
  virtual ~qzrMemUser() = default;
  // The block is being unlocked (or dropped while locked). Never throws: an owner that fails here logs
  // and marks itself for a fresh start, so a purge never stops half-way.
  virtual void unlockNotify(qzrMemBlk* /*block*/) noexcept {}
  qzrMemMgr* manager() const noexcept { return m_manager; }

 private:
  qzrMemMgr* m_manager;
};

class qzrMemBlk {
 public:
  static constexpr uint32_t kPriorityMask = 0x3FF;
  static constexpr uint32_t kClassMask = 0x300;
  static constexpr uint32_t kLocked = 0x40000000u;
  static constexpr uint32_t kPinned = 0x80000000u;
  static constexpr uint32_t kMaxPriority = 767;

  qzrMemBlk(qzrMemUser* owner, uint32_t size, uint32_t priority) noexcept;
  qzrMemBlk(const qzrMemBlk&) = delete;
  qzrMemBlk& operator=(const qzrMemBlk&) = delete;

  // Virtual operations in slot order.
  virtual ~qzrMemBlk();
  // Storage of size bytes, 16-byte aligned, or null when the heap has none.
  virtual void allocate() noexcept;
  virtual void free() noexcept;
  // The storage has become usable: fill it or lay it out. Its result is lock's.
  virtual bool loadNotify() { return true; }
  // The storage is about to be unlocked (or dropped). Never throws.
  virtual void unloadNotify() noexcept {}
  virtual uint32_t sizeNeeded() = 0;

  // Makes the storage present and usable; false (and nothing filed or notified) when it cannot be
  // allocated. Locks do not nest.
  bool lock();
  void unlock() noexcept;
  void discard() noexcept;

  qzrMemUser* owner() const noexcept { return m_owner; }
  qzrMemMgr* manager() const noexcept { return m_owner->manager(); }
  uint8_t* storage() const noexcept { return m_storage; }
  uint32_t size() const noexcept { return m_size; }
  void setSize(uint32_t size) noexcept { m_size = size; }
  uint32_t priority() const noexcept { return m_state & kPriorityMask; }
  bool isLocked() const noexcept { return (m_state & kLocked) != 0; }
  bool isPinned() const noexcept { return (m_state & kPinned) != 0; }

 protected:
  // Pinning for the subclasses: a pinned block is locked and never evicted.
  void pinBlock();
  void unpinBlock() noexcept;
  // Replaces the priority (0..767) and files the block again.
  void setPriorityBits(uint32_t priority) noexcept;

 private:
  friend class qzrMemMgr;
  qzrMemUser* m_owner;
  uint8_t* m_storage = nullptr;
  uint32_t m_size;
  uint32_t m_state;
  qzrMemBlk* m_prev = nullptr;
  qzrMemBlk* m_next = nullptr;
  qzrMemBlk** m_list = nullptr;  // head of the list holding the block
};

class qzrMemMgr {
 public:
  static constexpr uint32_t kBuckets = 768;

  explicit qzrMemMgr(uint32_t budget) noexcept;
  qzrMemMgr(const qzrMemMgr&) = delete;
  qzrMemMgr& operator=(const qzrMemMgr&) = delete;

  // Drops storage of unlocked, unpinned blocks in buckets 767 down to 1 until held + bytes fits the
  // budget or nothing droppable is left.
  void purge(uint32_t bytes) noexcept;
  void purgeAll() noexcept { purge(m_budget); }

  uint32_t budget() const noexcept { return m_budget; }
  // 64-bit: blocks over a soft budget cannot wrap the counters.
  uint64_t held() const noexcept { return m_held; }
  uint64_t heldByClass(uint32_t cls) const noexcept { return cls < 3 ? m_heldByClass[cls] : 0; }
  // Evictions so far (blocks whose storage purge freed).
  uint64_t evictions() const noexcept { return m_evictions; }

  // Filing, constant time.
  void _stored(qzrMemBlk* block) noexcept;
  void _released(qzrMemBlk* block, uint32_t bytes) noexcept;
  void _pin(qzrMemBlk* block) noexcept;
  void _unpin(qzrMemBlk* block) noexcept;
  void _rebucket(qzrMemBlk* block, uint32_t oldPriority) noexcept;

  // Lists, for tests and diagnostics: the first block and the next after one.
  qzrMemBlk* pinnedHead() const noexcept { return m_pinned; }
  qzrMemBlk* bucketHead(uint32_t priority) const noexcept { return priority < kBuckets ? m_buckets[priority] : nullptr; }
  qzrMemBlk* noStorageHead() const noexcept { return m_noStorage; }
  static qzrMemBlk* next(const qzrMemBlk* block) noexcept { return block->m_next; }

 private:
  friend class qzrMemBlk;
  static void push(qzrMemBlk*& head, qzrMemBlk* block) noexcept;
  static void unlink(qzrMemBlk* block) noexcept;
  void evict(qzrMemBlk* block) noexcept;

  uint32_t m_budget;
  uint64_t m_held = 0;
  uint64_t m_heldByClass[3] = {};
  uint64_t m_evictions = 0;
  qzrMemBlk* m_pinned = nullptr;
  qzrMemBlk* m_buckets[kBuckets] = {};
  qzrMemBlk* m_noStorage = nullptr;
};
