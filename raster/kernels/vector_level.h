// Which vector extensions beyond SSE2 the row kernels may use on this processor.
//
// SSE2 is the baseline of both widths. The exported capability word (VyxCpuCapsGet) stops at SSE2, so
// kernels that gain from byte shuffles or 32-byte registers ask here instead: the answer comes from the
// processor's feature bits and, for AVX2, from the operating system saving the wide registers. It is read
// once and kept. Every variant computes the same bits as the SSE2 and scalar members.
#pragma once
#include <atomic>
#include <cstdint>

enum class rasterVectorLevel_t : int32_t {
  Sse2 = 0,   // the baseline
  Ssse3 = 1,  // byte shuffles (pshufb), palignr
  Avx2 = 2,   // 32-byte integer registers (implies SSSE3)
};

namespace rasterVectorLevelDetail {
// The level in use once known (the processor's, or what a test forced), -1 before the first probe. Asked
// for per call by small kernels (a glyph's points, a row), so the answer is one load, inline.
extern std::atomic<int32_t> gLevel;
int32_t firstProbe() noexcept;
}  // namespace rasterVectorLevelDetail

// The level the kernels use: the processor's, or what a test forced (never above the processor's).
inline rasterVectorLevel_t rasterVectorLevel() noexcept {
  const int32_t v = rasterVectorLevelDetail::gLevel.load(std::memory_order_relaxed);
  if (__builtin_expect(v >= 0, 1)) return rasterVectorLevel_t(v);
  return rasterVectorLevel_t(rasterVectorLevelDetail::firstProbe());
}

// Tests only: force a level at or below the processor's (so each variant can be compared with the
// reference on this machine); `rasterVectorLevelRelease` returns to the processor's own.
void rasterVectorLevelForce(rasterVectorLevel_t level) noexcept;
void rasterVectorLevelRelease() noexcept;

// The processor's own level, whatever is forced.
rasterVectorLevel_t rasterVectorLevelOfProcessor() noexcept;
