// Solid values and colours over a whole rectangle.
#include <utility>

#include "raster/composite/composite_case.h"
#include "raster/composite/composite_kernels.h"
#include "raster/kernels/plane_kernels.h"

using namespace cmpCase;

namespace {

bool empty(const qzrRect_t* r) { return r->left >= r->right || r->top >= r->bottom; }

template <class T, MonoForm F>
void monoRect(typename T::S* dst, int32_t dstStride, const qzrRect_t* r, uint32_t v, const typename T::S* mask,
              int32_t maskStride) {
  if (empty(r)) return;
  const MonoWindows<T> w{nullptr, 0, 0, nullptr, 0, mask, maskStride, at(dst, dstStride, r->left, r->top, 1),
                         dstStride, uint32_t(r->right - r->left), uint32_t(r->bottom - r->top), v & T::kFull};
  monoRows<T, F>(w);
}

// cmpSolidRect24, by case index / 2. The colour counts as premultiplied by its uniform alpha.
constexpr uint8_t kWhole = WholeOp | WholeSa;
constexpr Desc kSolidRect24[8] = {
    {.form = MaskOp, .skip = SkipMask, .whole = kWhole, .mask = true, .dstAlpha = true, .uniform = true},  // 0
    {.form = Mask, .skip = SkipMask, .whole = kWhole, .mask = true, .dstAlpha = true, .uniform = true},    // 2
    {.form = MaskOp, .skip = SkipMask, .whole = kWhole, .mask = true, .uniform = true},                    // 4
    {.form = Mask, .skip = SkipMask, .whole = kWhole, .mask = true, .uniform = true},                      // 6
    {.form = Op, .whole = kWhole, .dstAlpha = true, .uniform = true},                                      // 8
    {.form = Sa, .whole = kWhole, .dstAlpha = true, .uniform = true},                                      // 10
    {.form = Op, .whole = kWhole, .uniform = true},                                                        // 12
    {.form = Sa, .whole = kWhole, .uniform = true},                                                        // 14
};

template <Desc C>
void solidRect24(const uint8_t* colour, uint32_t srcAlpha, const uint8_t* mask, int32_t maskStride, uint8_t* dst,
                 int32_t dstStride, uint8_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* r,
                 uint32_t opacity) noexcept {
  if (empty(r)) return;
  Windows<Rgb24> w{};
  w.src = colour;
  w.sa = srcAlpha & 0xFF;
  w.mask = mask;
  w.maskStride = maskStride;
  w.dst = at(dst, dstStride, r->left, r->top, 3);
  w.dstStride = dstStride;
  if (C.dstAlpha) w.dstAlpha = at(dstAlpha, dstAlphaStride, r->left, r->top, 1);
  w.dstAlphaStride = dstAlphaStride;
  w.width = uint32_t(r->right - r->left);
  w.height = uint32_t(r->bottom - r->top);
  w.op = opacity & 0xFF;
  if (C.form == Sa && w.sa == 255) {
    // Opaque: every pixel becomes the colour (and alpha 255), as the formula gives with a share of 0.
    plnFillRect24(dst, dstStride, *r, colour);
    if (C.dstAlpha) {
      const uint8_t full = 255;
      plnFillRect8(dstAlpha, dstAlphaStride, *r, &full);
    }
    return;
  }
  rectRows<Rgb24, C, true>(w);
}

template <std::size_t... I>
constexpr std::array<cmpSolidRect24Fn, sizeof...(I)> solidRect24Table(std::index_sequence<I...>) {
  return {&solidRect24<kSolidRect24[I]>...};
}

template <Desc C>
void solidRect48(uint16_t* dst, int32_t dstStride, uint16_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* r,
                 const uint16_t* colour, uint32_t srcAlpha, uint32_t opacity, const uint16_t* mask,
                 int32_t maskStride) {
  if (empty(r)) return;
  Windows<Rgb48> w{};
  w.src = colour;
  w.sa = srcAlpha & 0xFFFF;
  w.mask = mask;
  w.maskStride = maskStride;
  w.dst = at(dst, dstStride, r->left, r->top, 3);
  w.dstStride = dstStride;
  w.dstAlpha = at(dstAlpha, dstAlphaStride, r->left, r->top, 1);
  w.dstAlphaStride = dstAlphaStride;
  w.width = uint32_t(r->right - r->left);
  w.height = uint32_t(r->bottom - r->top);
  w.op = opacity & 0xFFFF;
  rectRows<Rgb48, C, true>(w);
}

}  // namespace

constexpr std::array<cmpSolidRect24Fn, 8> cmpSolidRect24Bodies = solidRect24Table(std::make_index_sequence<8>{});

void cmpSolidRect8(uint8_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t v) noexcept {
  monoRect<Mono8, Value>(dst, dstStride, rect, v, nullptr, 0);
}
void cmpSolidRect8Mask(uint8_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t v, const uint8_t* mask,
                       int32_t maskStride) noexcept {
  monoRect<Mono8, ValueMask>(dst, dstStride, rect, v, mask, maskStride);
}
void cmpSolidRect16(uint16_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t v) noexcept {
  monoRect<Mono16, Value>(dst, dstStride, rect, v, nullptr, 0);
}
void cmpSolidRect16Mask(uint16_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t v, const uint16_t* mask,
                        int32_t maskStride) noexcept {
  monoRect<Mono16, ValueMask>(dst, dstStride, rect, v, mask, maskStride);
}

void cmpSolidRect24(const uint8_t* colour, uint32_t srcAlpha, const uint8_t* mask, int32_t maskStride, uint8_t* dst,
                    int32_t dstStride, uint8_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* rect,
                    uint32_t opacity) noexcept {
  const uint32_t index = cmpFlagIndex(true, opacity, 255, dstAlpha != nullptr, mask != nullptr, false);
  cmpSolidRect24Bodies[index >> 1](colour, srcAlpha, mask, maskStride, dst, dstStride, dstAlpha, dstAlphaStride, rect,
                                   opacity);
}

void cmpSolidRect48(uint16_t* dst, int32_t dstStride, uint16_t* dstAlpha, int32_t dstAlphaStride,
                    const qzrRect_t* rect, const uint16_t* colour, uint32_t srcAlpha, uint32_t opacity) noexcept {
  solidRect48<Desc{.form = Op, .skip = SkipA | SkipSa, .dstAlpha = true, .uniform = true}>(
      dst, dstStride, dstAlpha, dstAlphaStride, rect, colour, srcAlpha, opacity, nullptr, 0);
}
void cmpSolidRect48Mask(uint16_t* dst, int32_t dstStride, uint16_t* dstAlpha, int32_t dstAlphaStride,
                        const qzrRect_t* rect, const uint16_t* colour, uint32_t srcAlpha, uint32_t opacity,
                        const uint16_t* mask, int32_t maskStride) noexcept {
  solidRect48<Desc{.form = MaskOp, .skip = SkipA | SkipSa, .mask = true, .dstAlpha = true, .uniform = true}>(
      dst, dstStride, dstAlpha, dstAlphaStride, rect, colour, srcAlpha, opacity, mask, maskStride);
}
