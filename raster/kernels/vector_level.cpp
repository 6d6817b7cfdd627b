#include "raster/kernels/vector_level.h"

#include <atomic>

namespace {

constexpr int32_t kUnknown = -1;
std::atomic<int32_t> gProcessor{kUnknown};
std::atomic<int32_t> gForced{kUnknown};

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

rasterVectorLevel_t rasterVectorLevel() noexcept {
  const int32_t forced = gForced.load(std::memory_order_relaxed);
  if (forced != kUnknown) return rasterVectorLevel_t(forced);
  return rasterVectorLevelOfProcessor();
}

void rasterVectorLevelForce(rasterVectorLevel_t level) noexcept {
  const rasterVectorLevel_t own = rasterVectorLevelOfProcessor();
  gForced.store(int32_t(level < own ? level : own), std::memory_order_relaxed);
}

void rasterVectorLevelRelease() noexcept { gForced.store(kUnknown, std::memory_order_relaxed); }
