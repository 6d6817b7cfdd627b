// Shared pieces of the colour world and worker pool tests: a heap safe for the workers that can fail
// their allocations, profiles loaded through the service entry points and whole images through worlds.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "color/cmm_pool.h"
#include "color/cmm_service.h"
#include "color/cmm_world.h"
#include "tests/color/profile_kit.h"

namespace wtest2 {

// Counts live blocks from every thread; fails the n-th allocation from now, or every allocation made
// off the thread that armed it.
struct ThreadHeap {
  std::atomic<long> live{0}, calls{0}, failAt{0};
  std::atomic<bool> failWorkers{false};
  std::thread::id owner = std::this_thread::get_id();
  cmmAllocator allocator{&ThreadHeap::allocate, &ThreadHeap::release, this};

  static void* allocate(void* user, size_t size) {
    auto* self = static_cast<ThreadHeap*>(user);
    const long n = ++self->calls;
    if (self->failAt && n == self->failAt) return nullptr;
    if (self->failWorkers && std::this_thread::get_id() != self->owner) return nullptr;
    void* p = std::malloc(size ? size : 1);
    if (p) ++self->live;
    return p;
  }
  static void release(void* user, void* block) {
    --static_cast<ThreadHeap*>(user)->live;
    std::free(block);
  }
  void failNext(long n) {
    calls = 0;
    failAt = n;
  }
};

inline std::string icc(const std::string& name) { return "/usr/share/color/icc/" + name; }

// A profile from a file through the service entry point.
inline void loadFile(cmmHandle* ctx, cmmHandle* profile, const std::string& path) {
  const cmmSource source{nullptr, path.c_str(), 0, 0};
  ASSERT_EQ(cmmProfileLoad(ctx, &source, profile), 0) << path;
}

// Interleaved samples of `channels` channels, `bytes` bytes each, random but repeatable.
inline std::vector<uint8_t> randomImage(uint32_t width, uint32_t rows, uint32_t channels, uint32_t bytes,
                                        uint32_t seed = 5) {
  std::vector<uint8_t> v(size_t(width) * rows * channels * bytes);
  std::mt19937 rng(seed);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Converts a whole image through the world: answers the service result.
inline int32_t applyImage(cmmHandle* ctx, cmmHandle* world, uint32_t width, uint32_t rows, uint32_t inChannels,
                          uint32_t outChannels, uint32_t inBytes, uint32_t outBytes, const std::vector<uint8_t>& in,
                          std::vector<uint8_t>* out) {
  out->assign(size_t(width) * rows * outChannels * outBytes, 0);
  cmmHandle s, d;
  cmmHandleInit(ctx, &s, 0);
  cmmHandleInit(ctx, &d, 0);
  int32_t r = cmmImageCreate(ctx, &s, 0, inChannels, width, rows, inChannels * inBytes, width * inChannels * inBytes,
                             nullptr);
  if (r == 0)
    r = cmmImageCreate(ctx, &d, 0, outChannels, width, rows, outChannels * outBytes,
                       width * outChannels * outBytes, nullptr);
  if (r == 0) r = cmmImageSetData(ctx, &s, rows, in.data());
  if (r == 0) r = cmmImageSetData(ctx, &d, rows, out->data());
  if (r == 0) r = cmmWorldApplyImage(ctx, world, &s, &d);
  cmmRelease(ctx, &s);
  cmmRelease(ctx, &d);
  return r;
}

}  // namespace wtest2
