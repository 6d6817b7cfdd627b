#include "raster/kernels/vector_level.h"

#include <atomic>

namespace {

constexpr int32_t kUnknown = -1;
std::atomic<int32_t> gProcessor{kUnknown};

int32_t probe() noexcept {
  // The builtins check the feature bits and, for AVX2, that the system enables the wide register state.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("ssse3")) return int32_t(rasterVectorLevel_t::Avx2);
  if (__builtin_cpu_supports("ssse3")) return int32_t(rasterVectorLevel_t::Ssse3);
  return int32_t(rasterVectorLevel_t::Sse2);
}

}  // namespace

rasterVectorLevel_t rasterVectorLevelOfProcessor() noexcept {
  int32_t v = gProcessor.load(std::memory_order_relaxed);
  if (v == kUnknown) {
    // Two threads that race here both probe and store the same value.
    v = probe();
    gProcessor.store(v, std::memory_order_relaxed);
  }
  return rasterVectorLevel_t(v);
}

namespace rasterVectorLevelDetail {

std::atomic<int32_t> gLevel{kUnknown};

int32_t firstProbe() noexcept {
  // Only the first answer is kept: a level a test forced meanwhile stays.
  int32_t expected = kUnknown;
  gLevel.compare_exchange_strong(expected, int32_t(rasterVectorLevelOfProcessor()), std::memory_order_relaxed);
  return gLevel.load(std::memory_order_relaxed);
}

}  // namespace rasterVectorLevelDetail

void rasterVectorLevelForce(rasterVectorLevel_t level) noexcept {
  const rasterVectorLevel_t own = rasterVectorLevelOfProcessor();
  rasterVectorLevelDetail::gLevel.store(int32_t(level < own ? level : own), std::memory_order_relaxed);
}

void rasterVectorLevelRelease() noexcept {
  rasterVectorLevelDetail::gLevel.store(int32_t(rasterVectorLevelOfProcessor()), std::memory_order_relaxed);
}
