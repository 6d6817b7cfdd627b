/*
 * Keeps rebuildable storage under a soft byte budget by moving blocks between linked lists: one
 * for blocks without storage, one for pinned blocks and a bucket per priority for the rest. A
 * first lock purges, allocates, files the block through _stored and then calls loadNotify; after
 * an unlock the storage stays until a purge or discard frees it. Lists and byte counters change
 * together, so a block's size must not change while it holds storage.
 */
#include "raster/memory/mem_mgr.h"

#include "foundation/core/checked.h"
#include "platform/pal.h"

namespace {
// 256 priorities share a class: 255 gives 0, 600 gives 2. The cap at kMaxPriority keeps the result
// below 3, the length of m_heldByClass.
uint32_t classOf(uint32_t priority) noexcept { return (priority >> 8) & 3; }
}  // namespace

// ---- lists ----------------------------------------------------------------------------------------

void qzrMemMgr::push(qzrMemBlk*& head, qzrMemBlk* block) noexcept {
  block->m_prev = nullptr;
  block->m_next = head;
  if (head) head->m_prev = block;
  head = block;
  block->m_list = &head;
}

// m_list holds the address of the list's head pointer, so a block can leave its list without a
// search. A block on no list is left alone.
void qzrMemMgr::unlink(qzrMemBlk* block) noexcept {
  if (!block->m_list) return;
  if (block->m_prev) block->m_prev->m_next = block->m_next;
  else *block->m_list = block->m_next;
  if (block->m_next) block->m_next->m_prev = block->m_prev;
  block->m_prev = block->m_next = nullptr;
  block->m_list = nullptr;
}

// ---- manager --------------------------------------------------------------------------------------

qzrMemMgr::qzrMemMgr(uint32_t budget) noexcept : m_budget(budget) {}

void qzrMemMgr::_stored(qzrMemBlk* block) noexcept {
  unlink(block);
  push(m_buckets[block->priority()], block);
  m_held += block->m_size;
  m_heldByClass[classOf(block->priority())] += block->m_size;
}

void qzrMemMgr::_released(qzrMemBlk* block, uint32_t bytes) noexcept {
  m_held -= bytes;
  m_heldByClass[classOf(block->priority())] -= bytes;
  unlink(block);
  push(m_noStorage, block);
}

void qzrMemMgr::_pin(qzrMemBlk* block) noexcept {
  unlink(block);
  push(m_pinned, block);
}

void qzrMemMgr::_unpin(qzrMemBlk* block) noexcept {
  unlink(block);
  push(m_buckets[block->priority()], block);
}

void qzrMemMgr::_rebucket(qzrMemBlk* block, uint32_t oldPriority) noexcept {
  if (!block->m_storage) return;
  // A pinned block stays on the pinned list, but its bytes change class with it: the counters must
  // still match when it is released later.
  m_heldByClass[classOf(oldPriority)] -= block->m_size;
  m_heldByClass[classOf(block->priority())] += block->m_size;
  if (block->isPinned()) return;
  unlink(block);
  push(m_buckets[block->priority()], block);
}

void qzrMemMgr::evict(qzrMemBlk* block) noexcept {
  const uint32_t bytes = block->m_size;
  block->free();
  _released(block, bytes);
  ++m_evictions;
}

// With a budget of 100, 90 held and 30 asked for, blocks go until at most 70 are held. Within a
// bucket the most recently filed goes first, since push adds at the head.
void qzrMemMgr::purge(uint32_t bytes) noexcept {
  // Bucket 0 is never emptied. Locked blocks are skipped: their owners' plane pointers address them.
  for (uint32_t bucket = kBuckets - 1; bucket > 0 && m_held + bytes > m_budget; --bucket) {
    qzrMemBlk* b = m_buckets[bucket];
    while (b && m_held + bytes > m_budget) {
      // evict moves the block to the no-storage list, so its m_next must be read first.
      qzrMemBlk* next = b->m_next;
      if (!b->isLocked()) evict(b);
      b = next;
    }
  }
}

// ---- block ----------------------------------------------------------------------------------------

qzrMemBlk::qzrMemBlk(qzrMemUser* owner, uint32_t size, uint32_t priority) noexcept
    : m_owner(owner), m_size(size), m_state(priority > kMaxPriority ? kMaxPriority : priority) {
  qzrMemMgr::push(manager()->m_noStorage, this);
}

// Virtual calls made from here reach this class's versions, so a subclass that needs its own
// unloadNotify or free to run must discard in its own destructor.
qzrMemBlk::~qzrMemBlk() {
  discard();
  qzrMemMgr::unlink(this);
}

void qzrMemBlk::allocate() noexcept {
  // size + 20 bytes: the storage starts at the first 16-byte boundary past the distance word.
  size_t total;
  m_storage = cmnCheckedAdd<size_t>(m_size, size_t(20), &total) && m_size != 0xFFFFFFFFu
                  ? static_cast<uint8_t*>(palAllocAligned(m_size, 4))
                  : nullptr;
}

void qzrMemBlk::free() noexcept {
  if (isLocked()) unlock();
  palFreeAligned(m_storage);
  m_storage = nullptr;
}

bool qzrMemBlk::lock() {
  if (isLocked()) return true;
  if (!m_storage) {
    if (m_size == 0) m_size = sizeNeeded();
    manager()->purge(m_size);
    allocate();
    // A failed allocation leaves the block unfiled on the no-storage list, unlocked and unnotified.
    if (!m_storage) return false;
    manager()->_stored(this);
  }
  // Runs at each change from unlocked to locked, also when the storage survived since the last
  // lock. The locked bit is set afterwards whatever the result, so isLocked() is still false
  // inside loadNotify.
  const bool result = loadNotify();
  m_state |= kLocked;
  return result;
}

void qzrMemBlk::unlock() noexcept {
  if (!isLocked()) return;
  m_owner->unlockNotify(this);
  unloadNotify();
  m_state &= ~kLocked;
}

void qzrMemBlk::discard() noexcept {
  if (!m_storage) return;
  if (isLocked()) unlock();
  m_state &= ~kPinned;  // a discarded block is filed without storage, never as pinned
  const uint32_t bytes = m_size;
  free();
  manager()->_released(this, bytes);
}

void qzrMemBlk::pinBlock() {
  if (isPinned()) return;
  if (!lock()) return;
  m_state |= kPinned;
  manager()->_pin(this);
}

void qzrMemBlk::unpinBlock() noexcept {
  if (!isPinned()) return;
  m_state &= ~kPinned;
  manager()->_unpin(this);
}

void qzrMemBlk::setPriorityBits(uint32_t priority) noexcept {
  if (priority > kMaxPriority) priority = kMaxPriority;
  const uint32_t old = this->priority();
  if (old == priority) return;
  // The new bits must be in place first: _rebucket reads the new priority from the block and gets
  // only the old one as an argument.
  m_state = (m_state & ~kPriorityMask) | priority;
  manager()->_rebucket(this, old);
}
