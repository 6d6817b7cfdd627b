// The purgeable memory manager against a plain model of its lists: blocks ordered by class, priority
// and filing, checked after every step of a table of scenarios and of a seeded random walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "raster/memory/mem_mgr.h"

namespace {

// Stands in for the owner of the blocks: it counts unlockNotify calls and, with failInside set,
// throws and catches inside the callback. The callback is noexcept, so an exception that got past
// the catch would end the process through std::terminate.
struct User : qzrMemUser {
  explicit User(qzrMemMgr* m) : qzrMemUser(m) {}
  int unlocks = 0;
  bool failInside = false;
  void unlockNotify(qzrMemBlk*) noexcept override {
    ++unlocks;
    if (!failInside) return;
    // An owner that fails here logs and starts afresh later; the manager never sees the failure.
    try {
      throw std::runtime_error("owner failure");
    } catch (const std::exception&) {
      cmnErrorLog* log = cmnErrorLog::active();
      if (log) log->report(7, 6, 1, "test::unlockNotify", "rebuild later");
    }
  }
};

struct Blk : qzrMemBlk {
  Blk(User* u, uint32_t size, uint32_t priority, uint32_t need) : qzrMemBlk(u, size, priority), need(need) {}
  uint32_t need;
  int loads = 0, unloads = 0, sizeAsks = 0;
  bool failAllocation = false;
  uint32_t sizeNeeded() override {
    ++sizeAsks;
    return need;
  }
  bool loadNotify() override {
    ++loads;
    return true;
  }
  void unloadNotify() noexcept override { ++unloads; }
  // Skipping the base call leaves the storage null, which is how a test makes lock() return false.
  void allocate() noexcept override {
    if (failAllocation) return;  // the heap had nothing
    qzrMemBlk::allocate();
  }
  void pin() { pinBlock(); }
  void unpin() { unpinBlock(); }
  void setPriority(uint32_t p) { setPriorityBits(p); }
};

// The plain model: per block its storage, lock, pin, priority and the step at which it was last pushed
// on a bucket.
struct Model {
  struct B {
    bool stored = false, locked = false, pinned = false;
    uint32_t priority = 0, size = 0;
    uint64_t filed = 0;
  };
  uint32_t budget;
  std::map<const Blk*, B> blocks;
  uint64_t clock = 0;
  uint64_t held() const {
    uint64_t h = 0;
    for (auto& [k, b] : blocks) h += b.stored ? b.size : 0;
    return h;
  }
  // Evicts until bytes more would fit the budget, highest priority first and, within a priority,
  // latest filed first. With a budget of 1000, 900 held and 300 asked for, 1200 is too much;
  // evicting a 300 block gives 600 + 300 = 900 and the loop stops. Pinned, locked and priority-0
  // blocks are not candidates, so it can end with the budget still exceeded.
  void purge(uint32_t bytes) {
    std::vector<std::pair<const Blk*, B*>> order;
    for (auto& [k, b] : blocks)
      if (b.stored && !b.pinned && !b.locked && b.priority > 0) order.push_back({k, &b});
    std::sort(order.begin(), order.end(), [](auto& a, auto& b) {
      return a.second->priority != b.second->priority ? a.second->priority > b.second->priority
                                                      : a.second->filed > b.second->filed;
    });
    for (auto& [k, b] : order) {
      if (held() + bytes <= budget) break;
      b->stored = false;
    }
  }
};

// ASSERT_* returns from the function it stands in, here this helper or one of its lambdas, so the
// caller has to ask HasFatalFailure to learn that a check failed.
void checkAgainstModel(const qzrMemMgr& m, const Model& model, const std::string& step) {
  uint64_t byClass[3] = {};
  for (auto& [blk, b] : model.blocks) {
    ASSERT_EQ(blk->storage() != nullptr, b.stored) << step << ": block of priority " << b.priority;
    ASSERT_EQ(blk->isLocked(), b.locked && b.stored) << step;
    ASSERT_EQ(blk->isPinned(), b.pinned) << step;
    // The class is the priority divided by 256: 255 gives 0, 256 gives 1, 767 gives 2. A priority
    // of 768 or more would index past byClass.
    if (b.stored) byClass[b.priority >> 8] += b.size;
  }
  ASSERT_EQ(m.held(), model.held()) << step;
  for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(m.heldByClass(c), byClass[c]) << step << " class " << c;
  // Every block on exactly one list, and each list consistent with the block's state.
  std::set<const qzrMemBlk*> seen;
  auto walk = [&](const qzrMemBlk* head, auto check) {
    for (const qzrMemBlk* b = head; b; b = qzrMemMgr::next(b)) {
      // A repeated block also ends the walk, so a list linked into a cycle cannot loop forever.
      ASSERT_TRUE(seen.insert(b).second) << step << ": block on two lists";
      check(b);
    }
  };
  walk(m.pinnedHead(), [&](const qzrMemBlk* b) { ASSERT_TRUE(b->isPinned() && b->storage()) << step; });
  walk(m.noStorageHead(), [&](const qzrMemBlk* b) { ASSERT_EQ(b->storage(), nullptr) << step; });
  for (uint32_t p = 0; p < qzrMemMgr::kBuckets; ++p)
    walk(m.bucketHead(p), [&](const qzrMemBlk* b) {
      ASSERT_TRUE(b->storage() && !b->isPinned() && b->priority() == p) << step;
    });
  // Together with the duplicate check, equal counts mean that no block is missing from the lists.
  // A new block must therefore be entered in the model before the next check.
  ASSERT_EQ(seen.size(), model.blocks.size()) << step;
}

TEST(RasterMemMgr, PartScenarioEvictsTheHighestPriorityOnly) {
  qzrMemMgr m(1000);
  User u(&m);
  std::vector<std::unique_ptr<Blk>> b;
  for (uint32_t p : {10u, 600u, 300u, 5u}) b.push_back(std::make_unique<Blk>(&u, 300, p, 300));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(b[size_t(i)]->lock());
    b[size_t(i)]->unlock();
  }
  EXPECT_EQ(m.held(), 900u);
  ASSERT_TRUE(b[3]->lock());
  EXPECT_NE(b[0]->storage(), nullptr);
  EXPECT_EQ(b[1]->storage(), nullptr);
  EXPECT_NE(b[2]->storage(), nullptr);
  EXPECT_EQ(m.held(), 900u);
  EXPECT_EQ(m.evictions(), 1u);
}

TEST(RasterMemMgr, EdgeCases) {
  qzrMemMgr m(1000);
  User u(&m);
  // Same priority: the one stored later goes first.
  Blk a(&u, 400, 50, 0), b(&u, 400, 50, 0);
  ASSERT_TRUE(a.lock());
  ASSERT_TRUE(b.lock());
  a.unlock();
  b.unlock();
  m.purge(300);
  EXPECT_NE(a.storage(), nullptr);
  EXPECT_EQ(b.storage(), nullptr);
  // Locking twice notifies once; a size-0 block asks once and keeps the size.
  Blk c(&u, 0, 20, 123);
  ASSERT_TRUE(c.lock());
  ASSERT_TRUE(c.lock());
  EXPECT_EQ(c.loads, 1);
  EXPECT_EQ(c.sizeAsks, 1);
  EXPECT_EQ(c.size(), 123u);
  c.unlock();
  // Locked, pinned and priority-0 blocks survive purgeAll; unlocked ones do not.
  Blk locked(&u, 100, 700, 0), pinned(&u, 100, 700, 0), zero(&u, 100, 0, 0);
  ASSERT_TRUE(locked.lock());
  pinned.pin();
  ASSERT_TRUE(zero.lock());
  zero.unlock();
  const int unlocksBefore = u.unlocks;
  // Up to here 400 + 123 + 3 x 100 = 823 bytes are held, within the budget, so whatever is gone
  // afterwards was taken by purgeAll.
  m.purgeAll();
  EXPECT_NE(locked.storage(), nullptr);
  EXPECT_TRUE(locked.isLocked());
  EXPECT_NE(pinned.storage(), nullptr);
  EXPECT_NE(zero.storage(), nullptr);
  EXPECT_EQ(a.storage(), nullptr);
  EXPECT_EQ(c.storage(), nullptr);
  EXPECT_EQ(u.unlocks, unlocksBefore) << "no locked block was told to give up its storage";
  // Over budget with nothing evictable: the lock still succeeds.
  Blk big(&u, 5000, 400, 0);
  // The three surviving blocks hold 300 bytes and none can be evicted, so held becomes 5300
  // against a budget of 1000.
  ASSERT_TRUE(big.lock());
  EXPECT_GT(m.held(), uint64_t(m.budget()));
  // A class change moves the bytes between class counters, held unchanged.
  const uint64_t held = m.held();
  const uint64_t class1 = m.heldByClass(1), class2 = m.heldByClass(2);
  // Priority 400 is class 1 and 600 is class 2. The locked and pinned blocks already hold 200 in
  // class 2, so the two counters go from 5000 and 200 to 0 and 5200.
  big.setPriority(600);
  EXPECT_EQ(m.held(), held);
  EXPECT_EQ(m.heldByClass(1), class1 - 5000);
  EXPECT_EQ(m.heldByClass(2), class2 + 5000);
  big.unlock();
  // The next lock after an eviction allocates afresh and loads again.
  m.purgeAll();
  EXPECT_EQ(big.storage(), nullptr);
  const int loads = big.loads;
  ASSERT_TRUE(big.lock());
  EXPECT_EQ(big.loads, loads + 1);
  pinned.unpin();
}

TEST(RasterMemMgr, FailedAllocationFilesNothingAndNotifiesNothing) {
  qzrMemMgr m(1000);
  User u(&m);
  Blk b(&u, 200, 300, 0);
  b.failAllocation = true;
  EXPECT_FALSE(b.lock());
  EXPECT_FALSE(b.isLocked());
  EXPECT_EQ(b.storage(), nullptr);
  EXPECT_EQ(b.loads, 0);
  EXPECT_EQ(m.held(), 0u);
  bool onNoStorage = false;
  for (const qzrMemBlk* x = m.noStorageHead(); x; x = qzrMemMgr::next(x)) onNoStorage |= x == &b;
  EXPECT_TRUE(onNoStorage);
  b.failAllocation = false;
  EXPECT_TRUE(b.lock());
  EXPECT_EQ(b.loads, 1);
  // A size the heap cannot hold (0xFFFFFFFF is never granted) fails the same way.
  Blk huge(&u, 0xFFFFFFFFu, 10, 0);
  // b is still locked from the step above and cannot be evicted to make room, which is why held
  // must stay exactly 200.
  EXPECT_FALSE(huge.lock());
  EXPECT_EQ(m.held(), 200u);
}

TEST(RasterMemMgr, RandomWalkMatchesModel) {
  cmnErrorLog log(nullptr, 1000);
  cmnErrorLog::makeActive(&log);
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    qzrMemMgr m(4000);
    User u(&m), failing(&m);
    failing.failInside = true;
    Model model{4000, {}, 0};
    std::vector<std::unique_ptr<Blk>> blocks;
    // The values sit on the class edges (255/256, 511/512), include 0, which is never evicted, and
    // repeat 1 and 300 so that ties put the filing order to the test.
    const uint32_t priorities[] = {0, 1, 1, 255, 256, 300, 300, 511, 512, 767};
    for (int step = 0; step < 600; ++step) {
      const uint32_t op = rng() % 10;
      const std::string what = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " + std::to_string(op);
      if (op == 0 || blocks.size() < 3) {
        const uint32_t size = (rng() % 5) * 250;  // size 0 included: asks sizeNeeded
        const uint32_t p = priorities[rng() % std::size(priorities)];
        blocks.push_back(std::make_unique<Blk>(rng() % 4 ? &u : &failing, size, p, 100 + rng() % 400));
        // The map is keyed by address. unique_ptr keeps each block in place while the vector
        // grows, and no block is freed until the walk ends, so the keys stay valid.
        model.blocks[blocks.back().get()] = {false, false, false, p, size, 0};
      } else {
        Blk& b = *blocks[rng() % blocks.size()];
        Model::B& mb = model.blocks[&b];
        switch (op) {
          case 1: case 2:  // lock
            if (!mb.stored) {
              if (mb.size == 0) mb.size = b.need;
              // Room is made before the block counts as stored; the other way round its size would
              // be counted twice, once in held() and once in bytes. Locking a block that already
              // has storage leaves its place in the eviction order alone.
              model.purge(mb.size);
              mb.stored = true;
              mb.filed = ++model.clock;
            }
            mb.locked = true;
            ASSERT_TRUE(b.lock()) << what;
            break;
          case 3: case 4:
            if (!mb.pinned) {
              b.unlock();
              mb.locked = false;
            }
            break;
          case 5:
            if (!mb.pinned) {
              if (!mb.stored) {
                if (mb.size == 0) mb.size = b.need;
                model.purge(mb.size);
                mb.stored = true;
                mb.filed = ++model.clock;
              }
              mb.locked = mb.pinned = true;
              b.pin();
            }
            break;
          case 6:
            if (mb.pinned) {
              // Unpinning leaves the lock set and files the block anew in its bucket.
              mb.pinned = false;
              mb.filed = ++model.clock;
              b.unpin();
            }
            break;
          case 7: {
            const uint32_t p = priorities[rng() % std::size(priorities)];
            // A block is on a bucket only while stored and unpinned, so a new priority refiles it
            // only then; setting the same priority again keeps its place.
            if (p != mb.priority && mb.stored && !mb.pinned) mb.filed = ++model.clock;
            mb.priority = p;
            b.setPriority(p);
            break;
          }
          case 8:
            if (!mb.pinned) {
              b.discard();
              // The size is kept, so a block created with size 0 is not asked again when it is
              // next stored.
              mb.stored = mb.locked = false;
            }
            break;
          default:
            if (rng() % 3 == 0) {
              // held() + budget <= budget holds only when nothing is held, so this evicts every
              // candidate, as purgeAll does.
              model.purge(model.budget);
              m.purgeAll();
            } else {
              const uint32_t bytes = rng() % 3000;
              model.purge(bytes);
              m.purge(bytes);
            }
        }
      }
      checkAgainstModel(m, model, what);
      // The failure flag lasts for the whole test, so later seeds also stop after their first
      // step.
      if (HasFatalFailure()) break;
    }
    for (auto& b : blocks) b->unpin();
    blocks.clear();
    EXPECT_EQ(m.held(), 0u);
  }
  cmnErrorLog::makeActive(nullptr);
}

}  // namespace
