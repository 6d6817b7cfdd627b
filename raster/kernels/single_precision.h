// Single-precision results on every target. The 32-bit build evaluates float expressions in the x87
// registers' extended precision and may keep them there; a rule stated in single precision must round
// each intermediate to float, which only a store forces.
#pragma once
#include <cfloat>

namespace rasterFp {

inline float single(float v) noexcept {
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
  volatile float r = v;
  return r;
#else
  return v;
#endif
}

}  // namespace rasterFp
