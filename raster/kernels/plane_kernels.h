// Plane kernels: set, clear, fill, copy and pattern loops over raw rows of one plane.
//
// Planes of 1 to 4 bits a pixel are rows of big-endian 32-bit words, first pixel in the most significant
// bits; planes of 8, 16, 24, 32 and 48 bits store whole pixels in memory order. Every family is a table of
// template instances indexed by depth; the named members are constexpr pointers into those instances, so
// a dispatcher picks its kernel once per span or band. Kernels keep no state, allocate nothing and report
// nothing. Rectangles are plane-local with right and bottom exclusive; empty ones change nothing.
#pragma once
#include <cstddef>
#include <cstdint>

#include "raster/rect.h"
#include "raster/surface.h"

// ---- 1 to 4 bits a pixel ---------------------------------------------------------------------------

// (row 0 of the plane, stride, rect)
using plnRectFn = void (*)(uint8_t* data, int32_t stride, const qzrRect_t& rect) noexcept;
// (stencil row under rect.top, stencil stride, row 0 of the plane, stride, rect). The stencil's first bit
// lies on pixel rect.left & ~31; its bits outside [left, right) are ignored.
using plnStencilFn = void (*)(const uint8_t* stencil, int32_t stencilStride, uint8_t* data, int32_t stride,
                              const qzrRect_t& rect) noexcept;
// Copies width x height source pixels, starting at bit 0 of each source row, to destination pixel (x, y);
// dst.data is row 0 of the plane.
using plnCopyShiftedFn = void (*)(const qzrSurface_t& dst, const qzrSurface_t& src, int32_t x, int32_t y,
                                  int32_t width, int32_t height) noexcept;
// dst.data: the word of row y that holds pixel x; stencil: width (x & 31) + area width, height rows;
// src: width = area width, pixels from bit 0 of each row; shift = x & 31. Destination pixel x + k takes
// source pixel k where stencil pixel shift + k is set; stencil pixels left of shift are ignored.
using plnCopyMaskedFn = void (*)(const qzrSurface_t& dst, const qzrSurface_t& stencil, const qzrSurface_t& src,
                                 int32_t shift) noexcept;
// Tiles a W x H pattern (rows of native 32-bit words, first pixel in the most significant bits; patterns
// narrower than a word repeat across the whole word) over width x height pixels at (x, y) of the plane
// whose row 0 is dst.data. Pixel (x + k, y + i) takes pattern pixel ((px + k) mod W, (py + i) mod H);
// phases outside [0, W) and [0, H), negative ones included, are reduced.
using plnPatternRectFn = void (*)(const qzrSurface_t& dst, const qzrSurface_t& pattern, int32_t x, int32_t y,
                                  int32_t width, int32_t height, int32_t px, int32_t py, int32_t W,
                                  int32_t H) noexcept;
// dst.data: the word of row y that holds pixel x & ~31. The stencil covers stencil.width pixels from there
// for stencil.height rows; its pixels left of stencil.x (the rectangle's x & 31) are ignored. The phase
// (px, py) lies on the first pixel of dst.data.
using plnPatternMaskedFn = void (*)(const qzrSurface_t& dst, const qzrSurface_t& stencil,
                                    const qzrSurface_t& pattern, int32_t px, int32_t py, int32_t W,
                                    int32_t H) noexcept;

// Anything through a 1-bit stencil at any depth from 1 to 4 (dst.bitsPerPixel), at any bit position.
// The area is stencil.width x stencil.height pixels starting at destination pixel (start, dy) of the plane
// whose row 0 is dst.data, start = aligned ? dx & ~31 : dx; when aligned, stencil pixels left of dx are
// ignored. A stencil with null data stands for its stride as one constant word repeated over the area.
// Sources: with `tiled`, a W x H pattern whose phase (sx, sy) lies on the first pixel of the area; else a
// plane whose pixel (sx + k, sy + i) lies on area pixel (k, i), reading zero beyond its width; with null
// data, the constant row word in src.stride (aligned with the destination's words).
void plnStencilGeneral(const qzrSurface_t& dst, const qzrSurface_t& stencil, const qzrSurface_t& src, int32_t sx,
                       int32_t sy, bool tiled, int32_t W, int32_t H, bool aligned, int32_t dx, int32_t dy) noexcept;

namespace plnLow {
template <int D, bool Set> void rect(uint8_t*, int32_t, const qzrRect_t&) noexcept;
template <int D, bool Set> void stencil(const uint8_t*, int32_t, uint8_t*, int32_t, const qzrRect_t&) noexcept;
template <int D> void copyShifted(const qzrSurface_t&, const qzrSurface_t&, int32_t, int32_t, int32_t, int32_t) noexcept;
template <int D> void copyMasked(const qzrSurface_t&, const qzrSurface_t&, const qzrSurface_t&, int32_t) noexcept;

// Pattern sources by width class: exactly one word, narrower than a word, whole words, anything else.
enum class PatternKind { Word, Narrow, Wide, Any };
template <int D, PatternKind K>
void patternRect(const qzrSurface_t&, const qzrSurface_t&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                 int32_t, int32_t) noexcept;
template <int D, PatternKind K>
void patternMasked(const qzrSurface_t&, const qzrSurface_t&, const qzrSurface_t&, int32_t, int32_t, int32_t,
                   int32_t) noexcept;
// Widen W past half a word, then call the member of the width class.
template <int D>
void patternRectDispatch(const qzrSurface_t&, const qzrSurface_t&, int32_t, int32_t, int32_t, int32_t, int32_t,
                         int32_t, int32_t, int32_t) noexcept;
template <int D>
void patternMaskedDispatch(const qzrSurface_t&, const qzrSurface_t&, const qzrSurface_t&, int32_t, int32_t,
                           int32_t, int32_t) noexcept;

// The pattern width the dispatchers work with: W repeated until it exceeds half a word.
constexpr int32_t widenedPatternWidth(int32_t W, int32_t depth) noexcept {
  const int32_t threshold = (32 / depth) / 2 + 1;
  int32_t w = W;
  if (W > 0)
    while (w < threshold) w += W;
  return w;
}
}  // namespace plnLow

inline constexpr plnRectFn plnSetRect1 = &plnLow::rect<1, true>;
inline constexpr plnRectFn plnSetRect2 = &plnLow::rect<2, true>;
inline constexpr plnRectFn plnSetRect3 = &plnLow::rect<3, true>;
inline constexpr plnRectFn plnSetRect4 = &plnLow::rect<4, true>;
inline constexpr plnRectFn plnClearRect1 = &plnLow::rect<1, false>;
inline constexpr plnRectFn plnClearRect2 = &plnLow::rect<2, false>;
inline constexpr plnRectFn plnClearRect3 = &plnLow::rect<3, false>;
inline constexpr plnRectFn plnClearRect4 = &plnLow::rect<4, false>;

inline constexpr plnStencilFn plnSetStencil1 = &plnLow::stencil<1, true>;
inline constexpr plnStencilFn plnSetStencil2 = &plnLow::stencil<2, true>;
inline constexpr plnStencilFn plnSetStencil3 = &plnLow::stencil<3, true>;  // through plnStencilGeneral
inline constexpr plnStencilFn plnSetStencil4 = &plnLow::stencil<4, true>;
inline constexpr plnStencilFn plnClearStencil1 = &plnLow::stencil<1, false>;
inline constexpr plnStencilFn plnClearStencil2 = &plnLow::stencil<2, false>;
inline constexpr plnStencilFn plnClearStencil3 = &plnLow::stencil<3, false>;
inline constexpr plnStencilFn plnClearStencil4 = &plnLow::stencil<4, false>;

inline constexpr plnCopyShiftedFn plnCopyShifted1 = &plnLow::copyShifted<1>;
inline constexpr plnCopyShiftedFn plnCopyShifted2 = &plnLow::copyShifted<2>;
inline constexpr plnCopyShiftedFn plnCopyShifted4 = &plnLow::copyShifted<4>;
inline constexpr plnCopyMaskedFn plnCopyMasked1 = &plnLow::copyMasked<1>;
inline constexpr plnCopyMaskedFn plnCopyMasked2 = &plnLow::copyMasked<2>;
inline constexpr plnCopyMaskedFn plnCopyMasked4 = &plnLow::copyMasked<4>;

inline constexpr plnPatternRectFn plnPatternRect1 = &plnLow::patternRectDispatch<1>;
inline constexpr plnPatternRectFn plnPatternRect2 = &plnLow::patternRectDispatch<2>;
inline constexpr plnPatternRectFn plnPatternRect4 = &plnLow::patternRectDispatch<4>;
inline constexpr plnPatternMaskedFn plnPatternMasked1 = &plnLow::patternMaskedDispatch<1>;
inline constexpr plnPatternMaskedFn plnPatternMasked2 = &plnLow::patternMaskedDispatch<2>;
inline constexpr plnPatternMaskedFn plnPatternMasked4 = &plnLow::patternMaskedDispatch<4>;

#define PLN_PATTERN_MEMBERS(D, PX)                                                                        \
  inline constexpr plnPatternRectFn plnPatternRect##D##Word = &plnLow::patternRect<D, PX::Word>;          \
  inline constexpr plnPatternRectFn plnPatternRect##D##Narrow = &plnLow::patternRect<D, PX::Narrow>;      \
  inline constexpr plnPatternRectFn plnPatternRect##D##Wide = &plnLow::patternRect<D, PX::Wide>;          \
  inline constexpr plnPatternRectFn plnPatternRect##D##Any = &plnLow::patternRect<D, PX::Any>;            \
  inline constexpr plnPatternMaskedFn plnPatternMasked##D##Word = &plnLow::patternMasked<D, PX::Word>;    \
  inline constexpr plnPatternMaskedFn plnPatternMasked##D##Narrow = &plnLow::patternMasked<D, PX::Narrow>; \
  inline constexpr plnPatternMaskedFn plnPatternMasked##D##Wide = &plnLow::patternMasked<D, PX::Wide>;    \
  inline constexpr plnPatternMaskedFn plnPatternMasked##D##Any = &plnLow::patternMasked<D, PX::Any>;
PLN_PATTERN_MEMBERS(1, plnLow::PatternKind)
PLN_PATTERN_MEMBERS(2, plnLow::PatternKind)
PLN_PATTERN_MEMBERS(4, plnLow::PatternKind)
#undef PLN_PATTERN_MEMBERS

// Tables by depth (index 1 to 4). Entries are null where the depth goes through plnStencilGeneral.
inline constexpr plnRectFn plnSetRectByDepth[5] = {nullptr, plnSetRect1, plnSetRect2, plnSetRect3, plnSetRect4};
inline constexpr plnRectFn plnClearRectByDepth[5] = {nullptr, plnClearRect1, plnClearRect2, plnClearRect3,
                                                     plnClearRect4};
inline constexpr plnStencilFn plnSetStencilByDepth[5] = {nullptr, plnSetStencil1, plnSetStencil2, plnSetStencil3,
                                                         plnSetStencil4};
inline constexpr plnStencilFn plnClearStencilByDepth[5] = {nullptr, plnClearStencil1, plnClearStencil2,
                                                           plnClearStencil3, plnClearStencil4};
inline constexpr plnCopyShiftedFn plnCopyShiftedByDepth[5] = {nullptr, plnCopyShifted1, plnCopyShifted2, nullptr,
                                                              plnCopyShifted4};
inline constexpr plnCopyMaskedFn plnCopyMaskedByDepth[5] = {nullptr, plnCopyMasked1, plnCopyMasked2, nullptr,
                                                            plnCopyMasked4};
inline constexpr plnPatternRectFn plnPatternRectByDepth[5] = {nullptr, plnPatternRect1, plnPatternRect2, nullptr,
                                                              plnPatternRect4};
inline constexpr plnPatternMaskedFn plnPatternMaskedByDepth[5] = {nullptr, plnPatternMasked1, plnPatternMasked2,
                                                                  nullptr, plnPatternMasked4};

// ---- 8, 16, 24, 32 and 48 bits a pixel -------------------------------------------------------------
// Destination data and stride are the plane's own; the kernels add rect.top and rect.left themselves.
// A value is the bytes of one pixel, left-aligned. Aligned stencils start at pixel rect.left & ~31 of
// the stencil row under rect.top, and their bits left of rect.left are ignored; offset stencils put
// stencil pixel (ofs.x, ofs.y) of row 0 on destination pixel (left, top).

// Source pixel (0, 0) on destination pixel (left, top).
using plnCopyRectFn = void (*)(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                               const qzrRect_t& rect) noexcept;
using plnFillRectFn = void (*)(uint8_t* dst, int32_t dstStride, const qzrRect_t& rect, const uint8_t* value) noexcept;
// Source pixel (0, 0) on destination pixel (left, top); read only under set stencil bits.
using plnCopyStencilFn = void (*)(const uint8_t* stencil, int32_t stencilStride, const uint8_t* src,
                                  int32_t srcStride, uint8_t* dst, int32_t dstStride, const qzrRect_t& rect) noexcept;
// The source shares the stencil's coordinates: its pixel (ofs.x + k, ofs.y + i) goes to (left + k, top + i).
using plnCopyStencilOfsFn = void (*)(const uint8_t* stencil, int32_t stencilStride, const uint8_t* src,
                                     int32_t srcStride, uint8_t* dst, int32_t dstStride, const qzrRect_t& rect,
                                     const qzrPoint_t& ofs) noexcept;
using plnFillStencilFn = void (*)(const uint8_t* stencil, int32_t stencilStride, uint8_t* dst, int32_t dstStride,
                                  const qzrRect_t& rect, const uint8_t* value) noexcept;
using plnFillStencilOfsFn = void (*)(const uint8_t* stencil, int32_t stencilStride, uint8_t* dst,
                                     int32_t dstStride, const qzrRect_t& rect, const uint8_t* value,
                                     const qzrPoint_t& ofs) noexcept;

// One row of a span list: `toggles` (count positions, ascending; inside after every odd one) in the
// list's columns, column c on pixel c + shift of the row; only pixels in [left, right) are written.
// True when a pixel was written.
using plnFillSpansFn = bool (*)(uint8_t* row, const uint8_t* toggles, uint32_t count, int64_t shift, int32_t left,
                                int32_t right, const uint8_t* value) noexcept;

// Rows of a row-indexed span list (`table`: one end index a row; `entries`: `entryCount` positions) from
// table row `row0`, `rows` of them, each as `plnFillSpansFn` fills one, onto consecutive rows `stride`
// bytes apart from `dst`. True when a pixel was written.
using plnFillSpanRowsFn = bool (*)(uint8_t* dst, std::ptrdiff_t stride, const uint8_t* table, const uint8_t* entries,
                                   uint32_t entryCount, uint32_t row0, uint32_t rows, int64_t shift, int32_t left,
                                   int32_t right, const uint8_t* value) noexcept;

namespace plnDeep {
template <int N> bool fillSpans(uint8_t*, const uint8_t*, uint32_t, int64_t, int32_t, int32_t, const uint8_t*) noexcept;
template <int N> bool fillSpanRows(uint8_t*, std::ptrdiff_t, const uint8_t*, const uint8_t*, uint32_t, uint32_t,
                                   uint32_t, int64_t, int32_t, int32_t, const uint8_t*) noexcept;
template <int N> void copyRect(const uint8_t*, int32_t, uint8_t*, int32_t, const qzrRect_t&) noexcept;
template <int N> void fillRect(uint8_t*, int32_t, const qzrRect_t&, const uint8_t*) noexcept;
template <int N> void copyStencil(const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*, int32_t,
                                  const qzrRect_t&) noexcept;
template <int N> void copyStencilOfs(const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*, int32_t,
                                     const qzrRect_t&, const qzrPoint_t&) noexcept;
template <int N> void fillStencil(const uint8_t*, int32_t, uint8_t*, int32_t, const qzrRect_t&, const uint8_t*) noexcept;
template <int N> void fillStencilOfs(const uint8_t*, int32_t, uint8_t*, int32_t, const qzrRect_t&, const uint8_t*,
                                     const qzrPoint_t&) noexcept;
}  // namespace plnDeep

#define PLN_DEEP_MEMBERS(BITS, N)                                                                  \
  inline constexpr plnCopyRectFn plnCopyRect##BITS = &plnDeep::copyRect<N>;                        \
  inline constexpr plnFillRectFn plnFillRect##BITS = &plnDeep::fillRect<N>;                        \
  inline constexpr plnFillSpansFn plnFillSpans##BITS = &plnDeep::fillSpans<N>;                     \
  inline constexpr plnFillSpanRowsFn plnFillSpanRows##BITS = &plnDeep::fillSpanRows<N>;            \
  inline constexpr plnCopyStencilFn plnCopyStencil##BITS = &plnDeep::copyStencil<N>;               \
  inline constexpr plnCopyStencilOfsFn plnCopyStencilOfs##BITS = &plnDeep::copyStencilOfs<N>;      \
  inline constexpr plnFillStencilFn plnFillStencil##BITS = &plnDeep::fillStencil<N>;               \
  inline constexpr plnFillStencilOfsFn plnFillStencilOfs##BITS = &plnDeep::fillStencilOfs<N>;
PLN_DEEP_MEMBERS(8, 1)
PLN_DEEP_MEMBERS(16, 2)
PLN_DEEP_MEMBERS(24, 3)
PLN_DEEP_MEMBERS(32, 4)
PLN_DEEP_MEMBERS(48, 6)
#undef PLN_DEEP_MEMBERS

// Slot of a deep depth in the tables below: 8, 16, 24, 32, 48 bits -> 0 to 4; -1 for any other depth.
constexpr int plnDeepSlot(uint32_t depth) noexcept {
  switch (depth) {
    case 8: return 0;
    case 16: return 1;
    case 24: return 2;
    case 32: return 3;
    case 48: return 4;
    default: return -1;
  }
}
inline constexpr plnCopyRectFn plnCopyRectBySlot[5] = {plnCopyRect8, plnCopyRect16, plnCopyRect24, plnCopyRect32,
                                                       plnCopyRect48};
inline constexpr plnFillRectFn plnFillRectBySlot[5] = {plnFillRect8, plnFillRect16, plnFillRect24, plnFillRect32,
                                                       plnFillRect48};
inline constexpr plnFillSpansFn plnFillSpansBySlot[5] = {plnFillSpans8, plnFillSpans16, plnFillSpans24,
                                                         plnFillSpans32, plnFillSpans48};
inline constexpr plnFillSpanRowsFn plnFillSpanRowsBySlot[5] = {plnFillSpanRows8, plnFillSpanRows16,
                                                               plnFillSpanRows24, plnFillSpanRows32,
                                                               plnFillSpanRows48};
inline constexpr plnCopyStencilFn plnCopyStencilBySlot[5] = {plnCopyStencil8, plnCopyStencil16, plnCopyStencil24,
                                                             plnCopyStencil32, plnCopyStencil48};
inline constexpr plnCopyStencilOfsFn plnCopyStencilOfsBySlot[5] = {plnCopyStencilOfs8, plnCopyStencilOfs16,
                                                                   plnCopyStencilOfs24, plnCopyStencilOfs32,
                                                                   plnCopyStencilOfs48};
inline constexpr plnFillStencilFn plnFillStencilBySlot[5] = {plnFillStencil8, plnFillStencil16, plnFillStencil24,
                                                             plnFillStencil32, plnFillStencil48};
inline constexpr plnFillStencilOfsFn plnFillStencilOfsBySlot[5] = {plnFillStencilOfs8, plnFillStencilOfs16,
                                                                   plnFillStencilOfs24, plnFillStencilOfs32,
                                                                   plnFillStencilOfs48};
