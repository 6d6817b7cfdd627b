// Premultiplication kernels: colour samples multiplied by their pixel's alpha, or divided back, in place
// on one colour plane. 8-bit colour has an 8-bit alpha plane beside it, every deeper colour a 16-bit one;
// scRGB samples act on s - 4096, so 0.0 stays 0.0. The alpha plane and the plane flags are never touched.
#pragma once
#include <cstdint>

// Undo with an alpha plane / with one alpha (its low 8 or 16 bits).
using pmaUndoFn = void (*)(int32_t width, int32_t height, uint8_t* data, int32_t stride, const uint8_t* alpha,
                           int32_t alphaStride) noexcept;
using pmaUndoUniformFn = void (*)(int32_t width, int32_t height, uint8_t* data, int32_t stride,
                                  uint32_t alpha) noexcept;
// Apply with one alpha x in [0, 1] / with an alpha plane; `samples` colour samples a pixel.
using pmaApplyUniformFn = void (*)(int32_t width, int32_t height, uint8_t* data, int32_t stride, float x,
                                   int32_t samples) noexcept;
using pmaApplyFn = void (*)(int32_t width, int32_t height, uint8_t* data, int32_t stride, const uint8_t* alpha,
                            int32_t alphaStride, int32_t samples) noexcept;

enum class pmaKind : uint8_t { Linear8, Linear16, ScRgb };

namespace pmaK {
template <pmaKind K, int N> void undo(int32_t, int32_t, uint8_t*, int32_t, const uint8_t*, int32_t) noexcept;
template <pmaKind K, int N> void undoUniform(int32_t, int32_t, uint8_t*, int32_t, uint32_t) noexcept;
template <pmaKind K> void applyUniform(int32_t, int32_t, uint8_t*, int32_t, float, int32_t) noexcept;
template <pmaKind K, int N> void apply(int32_t, int32_t, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t) noexcept;
}  // namespace pmaK

namespace pmaRule {
// The per-sample rules with alpha a (0..255 or 0..65535).
constexpr uint32_t apply8(uint32_t s, uint32_t a) noexcept {
  const uint32_t t = s * a;
  return (t + (t >> 8) + 128) >> 8;
}
constexpr uint32_t apply16(uint32_t s, uint32_t a) noexcept {
  const uint32_t t = s * a;
  return (t + (t >> 16) + 32768) >> 16;
}
constexpr int64_t floorDiv65536(int64_t v) noexcept { return v >= 0 ? v / 65536 : -((-v + 65535) / 65536); }
constexpr uint32_t applyScRgb(uint32_t s, uint32_t a) noexcept {
  const int64_t t = (int64_t(s) - 4096) * int64_t(a);
  return uint32_t(4096 + floorDiv65536(t + floorDiv65536(t) + 32768));
}
// Undo saturates a quotient above the range: data that was not premultiplied cannot wrap dark.
constexpr uint32_t undo8(uint32_t s, uint32_t a) noexcept {
  if (a == 0) return 0;
  const uint32_t q = s * 255 / a;
  return q > 255 ? 255 : q;
}
constexpr uint32_t undo16(uint32_t s, uint32_t a) noexcept {
  if (a == 0) return 0;
  const uint64_t q = uint64_t(s) * 65535 / a;
  return q > 65535 ? 65535 : uint32_t(q);
}
constexpr uint32_t undoScRgb(uint32_t s, uint32_t a) noexcept {
  if (a == 0) return 4096;
  const int64_t q = (int64_t(s) - 4096) * 65535 / int64_t(a) + 4096;  // truncates toward zero
  return q < 0 ? 0 : q > 65535 ? 65535 : uint32_t(q);
}
static_assert(apply8(255, 127) == 127 && apply8(1, 127) == 0 && applyScRgb(4000, 65535) == 4000);
static_assert(undo8(100, 200) == 127 && undo16(16384, 32768) == 32767 && undoScRgb(3072, 32768) == 2049);
}  // namespace pmaRule

inline constexpr pmaUndoFn pmaUndo8 = &pmaK::undo<pmaKind::Linear8, 1>;
inline constexpr pmaUndoFn pmaUndo16 = &pmaK::undo<pmaKind::Linear16, 1>;
inline constexpr pmaUndoFn pmaUndo24 = &pmaK::undo<pmaKind::Linear8, 3>;
inline constexpr pmaUndoFn pmaUndo32 = &pmaK::undo<pmaKind::Linear8, 4>;
inline constexpr pmaUndoFn pmaUndo48 = &pmaK::undo<pmaKind::Linear16, 3>;
inline constexpr pmaUndoFn pmaUndoScRgb48 = &pmaK::undo<pmaKind::ScRgb, 3>;
inline constexpr pmaUndoFn pmaUndo64 = &pmaK::undo<pmaKind::Linear16, 4>;
inline constexpr pmaUndoUniformFn pmaUndo8Uniform = &pmaK::undoUniform<pmaKind::Linear8, 1>;
inline constexpr pmaUndoUniformFn pmaUndo16Uniform = &pmaK::undoUniform<pmaKind::Linear16, 1>;
inline constexpr pmaUndoUniformFn pmaUndo24Uniform = &pmaK::undoUniform<pmaKind::Linear8, 3>;
inline constexpr pmaUndoUniformFn pmaUndo32Uniform = &pmaK::undoUniform<pmaKind::Linear8, 4>;
inline constexpr pmaUndoUniformFn pmaUndo48Uniform = &pmaK::undoUniform<pmaKind::Linear16, 3>;
inline constexpr pmaUndoUniformFn pmaUndoScRgb48Uniform = &pmaK::undoUniform<pmaKind::ScRgb, 3>;
inline constexpr pmaUndoUniformFn pmaUndo64Uniform = &pmaK::undoUniform<pmaKind::Linear16, 4>;

inline constexpr pmaApplyUniformFn pmaApply8Uniform = &pmaK::applyUniform<pmaKind::Linear8>;
inline constexpr pmaApplyUniformFn pmaApply16Uniform = &pmaK::applyUniform<pmaKind::Linear16>;
inline constexpr pmaApplyUniformFn pmaApplyScRgbUniform = &pmaK::applyUniform<pmaKind::ScRgb>;
inline constexpr pmaApplyFn pmaApply8 = &pmaK::apply<pmaKind::Linear8, 0>;
inline constexpr pmaApplyFn pmaApply8x3 = &pmaK::apply<pmaKind::Linear8, 3>;
inline constexpr pmaApplyFn pmaApply16 = &pmaK::apply<pmaKind::Linear16, 0>;
inline constexpr pmaApplyFn pmaApplyScRgb = &pmaK::apply<pmaKind::ScRgb, 0>;

// Every member with its sample kind and fixed count (0: the call's), for dispatch, tests and fuzzing.
struct pmaUndoEntry {
  const char* name;
  pmaUndoFn perPixel;
  pmaUndoUniformFn uniform;
  pmaKind kind;
  int32_t samples;
  uint32_t bitsPerPixel;
};
inline constexpr pmaUndoEntry pmaUndoTable[] = {
    {"pmaUndo8", pmaUndo8, pmaUndo8Uniform, pmaKind::Linear8, 1, 8},
    {"pmaUndo16", pmaUndo16, pmaUndo16Uniform, pmaKind::Linear16, 1, 16},
    {"pmaUndo24", pmaUndo24, pmaUndo24Uniform, pmaKind::Linear8, 3, 24},
    {"pmaUndo32", pmaUndo32, pmaUndo32Uniform, pmaKind::Linear8, 4, 32},
    {"pmaUndo48", pmaUndo48, pmaUndo48Uniform, pmaKind::Linear16, 3, 48},
    {"pmaUndoScRgb48", pmaUndoScRgb48, pmaUndoScRgb48Uniform, pmaKind::ScRgb, 3, 48},
    {"pmaUndo64", pmaUndo64, pmaUndo64Uniform, pmaKind::Linear16, 4, 64},
};
struct pmaApplyEntry {
  const char* name;
  pmaApplyFn perPixel;
  pmaKind kind;
  int32_t fixedSamples;
};
inline constexpr pmaApplyEntry pmaApplyTable[] = {
    {"pmaApply8", pmaApply8, pmaKind::Linear8, 0},
    {"pmaApply8x3", pmaApply8x3, pmaKind::Linear8, 3},
    {"pmaApply16", pmaApply16, pmaKind::Linear16, 0},
    {"pmaApplyScRgb", pmaApplyScRgb, pmaKind::ScRgb, 0},
};
struct pmaApplyUniformEntry {
  const char* name;
  pmaApplyUniformFn uniform;
  pmaKind kind;
};
inline constexpr pmaApplyUniformEntry pmaApplyUniformTable[] = {
    {"pmaApply8Uniform", pmaApply8Uniform, pmaKind::Linear8},
    {"pmaApply16Uniform", pmaApply16Uniform, pmaKind::Linear16},
    {"pmaApplyScRgbUniform", pmaApplyScRgbUniform, pmaKind::ScRgb},
};
