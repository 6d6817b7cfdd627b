// Single-channel images (alpha-like planes) over a whole rectangle, or one uniform value without a source.
// Each kernel picks one of three bodies per call: a source at full opacity, a source at any other
// opacity, or no source.
#include <array>

#include "raster/composite/composite_case.h"
#include "raster/composite/composite_kernels.h"

using namespace cmpCase;

namespace {

template <class T, MonoForm F>
void monoImageRect(const typename T::S* src, int32_t srcStride, typename T::S* dst, int32_t dstStride,
                   const qzrRect_t* r, uint32_t value, const typename T::S* mask, int32_t maskStride) noexcept {
  if (r->left >= r->right || r->top >= r->bottom) return;
  const MonoWindows<T> w{nullptr, 0, 0, src, srcStride, mask, maskStride, at(dst, dstStride, r->left, r->top, 1),
                         dstStride, uint32_t(r->right - r->left), uint32_t(r->bottom - r->top), value & T::kFull};
  monoRows<T, F>(w);
}

template <class T>
using MonoRectFn = void (*)(const typename T::S*, int32_t, typename T::S*, int32_t, const qzrRect_t*, uint32_t,
                            const typename T::S*, int32_t) noexcept;

// Bodies: [0] source, any opacity; [1] source at full opacity; [2] no source. At full opacity the 8-bit
// masked kernel multiplies source and mask once where the general body uses the three-factor product.
constexpr std::array<MonoRectFn<Mono8>, 3> kRect8 = {&monoImageRect<Mono8, ImageOp>, &monoImageRect<Mono8, ImageOp>,
                                                     &monoImageRect<Mono8, Value>};
constexpr std::array<MonoRectFn<Mono8>, 3> kRect8Mask = {&monoImageRect<Mono8, ImageTriple>,
                                                         &monoImageRect<Mono8, ImageMask>,
                                                         &monoImageRect<Mono8, ValueMask>};
constexpr std::array<MonoRectFn<Mono16>, 3> kRect16 = {&monoImageRect<Mono16, ImageOp>,
                                                       &monoImageRect<Mono16, ImageOp>, &monoImageRect<Mono16, Value>};
constexpr std::array<MonoRectFn<Mono16>, 3> kRect16Mask = {&monoImageRect<Mono16, ImageOpMask>,
                                                           &monoImageRect<Mono16, ImageMask>,
                                                           &monoImageRect<Mono16, ValueMask>};

template <class T>
size_t body(const void* src, uint32_t value) noexcept {
  return !src ? 2 : (value & T::kFull) == T::kFull ? 1 : 0;
}

}  // namespace

void cmpImageRect8(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, const qzrRect_t* rect,
                   uint32_t value) noexcept {
  kRect8[body<Mono8>(src, value)](src, srcStride, dst, dstStride, rect, value, nullptr, 0);
}
void cmpImageRect8Mask(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, const qzrRect_t* rect,
                       uint32_t value, const uint8_t* mask, int32_t maskStride) noexcept {
  kRect8Mask[body<Mono8>(src, value)](src, srcStride, dst, dstStride, rect, value, mask, maskStride);
}
void cmpImageRect16(const uint16_t* src, int32_t srcStride, uint16_t* dst, int32_t dstStride, const qzrRect_t* rect,
                    uint32_t value) noexcept {
  kRect16[body<Mono16>(src, value)](src, srcStride, dst, dstStride, rect, value, nullptr, 0);
}
void cmpImageRect16Mask(const uint16_t* src, int32_t srcStride, uint16_t* dst, int32_t dstStride,
                        const qzrRect_t* rect, uint32_t value, const uint16_t* mask, int32_t maskStride) noexcept {
  kRect16Mask[body<Mono16>(src, value)](src, srcStride, dst, dstStride, rect, value, mask, maskStride);
}
