// Which vector extensions beyond SSE2 the row kernels may use on this processor.
//
// SSE2 is the baseline of both widths. The exported capability word (VyxCpuCapsGet) stops at SSE2, so
// kernels that gain from byte shuffles or 32-byte registers ask here instead: the answer comes from the
// processor's feature bits and, for AVX2, from the operating system saving the wide registers. It is read
// once and kept. Every variant computes the same bits as the SSE2 and scalar members.
#pragma once
#include <cstdint>

enum class rasterVectorLevel_t : int32_t {
  Sse2 = 0,   // the baseline
  Ssse3 = 1,  // byte shuffles (pshufb), palignr
  Avx2 = 2,   // 32-byte integer registers (implies SSSE3)
};

// The level the kernels use: the processor's, or what a test forced (never above the processor's).
rasterVectorLevel_t rasterVectorLevel() noexcept;

// Tests only: force a level at or below the processor's (so each variant can be compared with the
// reference on this machine); `rasterVectorLevelRelease` returns to the processor's own.
void rasterVectorLevelForce(rasterVectorLevel_t level) noexcept;
void rasterVectorLevelRelease() noexcept;

// The processor's own level, whatever is forced.
rasterVectorLevel_t rasterVectorLevelOfProcessor() noexcept;
