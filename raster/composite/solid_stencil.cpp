// Solid values and colours through a 1-bit stencil, aligned with the destination or at an offset.
#include <utility>

#include "raster/composite/composite_case.h"
#include "raster/composite/composite_kernels.h"

using namespace cmpCase;

namespace {

// Paints one solid value or colour under a 1-bit stencil, onto single-channel planes of 8 or 16
// bits and onto 24-bit or 48-bit colour, with or without a mask. Each public function reduces its
// rectangle to a window record, which holds pointers to the first pixel, strides, a starting
// stencil bit and a size, and a row loop from the kernel header walks that record. The 24-bit
// functions pick their loop from a table, while the others fix it through template arguments. A
// null origin means the stencil is aligned with the destination. Empty rectangles return before a
// window is built.
bool empty(const qzrRect_t* r) { return r->left >= r->right || r->top >= r->bottom; }

// Single-channel planes. Aligned: the stencil and mask windows start at column left & ~31 of the top row,
// and the walk starts at bit left & 31 so nothing left of the rectangle is painted. Offset: the windows
// are in the stencil's coordinates, the rectangle's top-left pixel at *origin.
template <class T, MonoForm F>
void monoStencil(const uint8_t* stencil, int32_t stencilStride, typename T::S* dst, int32_t dstStride,
                 const qzrRect_t* r, const qzrPoint_t* origin, uint32_t v, const typename T::S* mask,
                 int32_t maskStride) {
  // Width and height are stored unsigned below, so a rectangle with right before left would become
  // a huge count if it got past this test.
  if (empty(r)) return;
  // v is masked with T::kFull, so higher bits in the caller's integer do not reach the loop. The
  // destination pointer stands at the rectangle's first pixel in both addressing modes.
  MonoWindows<T> w{stencil, stencilStride, 0, nullptr, 0, mask, maskStride, at(dst, dstStride, r->left, r->top, 1),
                   dstStride, uint32_t(r->right - r->left), uint32_t(r->bottom - r->top), v & T::kFull};
  // Only the row goes into the stencil pointer; the column stays whole in bit, because a byte
  // pointer cannot express a bit position. An origin of (37, 2) gives stencil row 2 with bit 37.
  // The mask has whole samples, so its pointer takes both coordinates.
  if (origin) {
    w.stencil = at(stencil, stencilStride, 0, origin->y, 1);
    w.bit = uint32_t(origin->x);
    if (mask) w.mask = at(mask, maskStride, origin->x, origin->y, 1);
  } else {
    // With left = 37 the caller's windows begin at column 32, so bit becomes 5 and the mask moves
    // on 5 samples. No row is added, since both windows already start at the top row.
    w.bit = uint32_t(r->left & 31);
    if (mask) w.mask = mask + w.bit;
  }
  monoRows<T, F>(w);
}

// Colour windows for the solid kernels; `origin` null for an aligned stencil.
template <class T, Desc C>
Windows<T> solidWindows(const uint8_t* stencil, int32_t stencilStride, const typename T::S* colour, uint32_t sa,
                        const typename T::S* mask, int32_t maskStride, typename T::S* dst, int32_t dstStride,
                        typename T::S* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* r,
                        const qzrPoint_t* origin, uint32_t op) {
  // Value-initialised, so a plane that C does not ask for stays null. srcAlpha stays null too, and
  // solidStencil24 fills it in afterwards when the alpha is a plane.
  Windows<T> w{};
  w.stencilStride = stencilStride;
  w.src = colour;
  w.sa = sa;
  w.maskStride = maskStride;
  if (origin) {
    w.stencil = at(stencil, stencilStride, 0, origin->y, 1);
    w.bit = uint32_t(origin->x);
    // Guarded by C.mask, so that a null mask passed to a loop without one takes part in no pointer
    // arithmetic. The destination alpha below is guarded the same way.
    if (C.mask) w.mask = at(mask, maskStride, origin->x, origin->y, 1);
  } else {
    w.stencil = stencil;
    w.bit = uint32_t(r->left & 31);
    if (C.mask) w.mask = mask + w.bit;
  }
  // Colour holds three samples a pixel and the alpha plane one, so the same left and top need a
  // different last argument in the two calls.
  w.dst = at(dst, dstStride, r->left, r->top, 3);
  w.dstStride = dstStride;
  if (C.dstAlpha) w.dstAlpha = at(dstAlpha, dstAlphaStride, r->left, r->top, 1);
  w.dstAlphaStride = dstAlphaStride;
  w.width = uint32_t(r->right - r->left);
  w.height = uint32_t(r->bottom - r->top);
  w.op = op;
  return w;
}

// ---- cmpSolidStencilOfs24: four loops by mask and destination alpha --------------------------------
constexpr uint8_t kWhole = WholeOp | WholeSa;
// The order is part of the dispatch in cmpSolidStencilOfs24: bit 0 of the entry number means no
// destination alpha, bit 1 no mask. Entry 2 therefore has destination alpha but no mask. Moving an
// entry would make calls ignore a plane they were given or use one they were not.
constexpr Desc kSolidStencilOfs24[4] = {
    {.form = MaskOp, .skip = SkipMask, .whole = kWhole, .mask = true, .dstAlpha = true, .uniform = true},
    {.form = MaskOp, .skip = SkipMask, .whole = kWhole, .mask = true, .uniform = true},
    {.form = Op, .whole = kWhole, .dstAlpha = true, .uniform = true},
    {.form = Op, .whole = kWhole, .uniform = true},
};

// C is a template argument, so each descriptor gets a loop of its own. Source alpha and opacity
// are cut to their low 8 bits on the way in.
template <Desc C>
void solidStencilOfs24(const uint8_t* stencil, int32_t stencilStride, const uint8_t* colour, uint32_t srcAlpha,
                       const uint8_t* mask, int32_t maskStride, uint8_t* dst, int32_t dstStride, uint8_t* dstAlpha,
                       int32_t dstAlphaStride, const qzrPoint_t* origin, const qzrRect_t* r,
                       uint32_t opacity) noexcept {
  if (empty(r)) return;
  stencilRows<Rgb24, C, true>(solidWindows<Rgb24, C>(stencil, stencilStride, colour, srcAlpha & 0xFF, mask,
                                                     maskStride, dst, dstStride, dstAlpha, dstAlphaStride, r, origin,
                                                     opacity & 0xFF));
}

template <std::size_t... I>
constexpr std::array<cmpSolidStencilOfs24Fn, sizeof...(I)> solidStencilOfs24Table(std::index_sequence<I...>) {
  return {&solidStencilOfs24<kSolidStencilOfs24[I]>...};
}

// ---- cmpSolidStencil24: sixteen loops by index / 2 ---------------------------------------------------
// Against a source alpha plane (indices 0 to 14) the colour is straight; with a uniform alpha (16 to 30)
// it is premultiplied by it.
constexpr Desc kSolidStencil24[16] = {
    {.form = Triple, .straight = true, .skip = SkipMask | SkipSa, .whole = WholeOp, .mask = true, .dstAlpha = true},
    {.form = Mask, .straight = true, .skip = SkipMask | SkipSa, .whole = WholeOp, .mask = true, .dstAlpha = true},
    {.form = Triple, .straight = true, .skip = SkipMask | SkipSa, .whole = WholeOp, .mask = true},
    {.form = Mask, .straight = true, .skip = SkipMask | SkipSa, .whole = WholeOp, .mask = true},
    {.form = Op, .straight = true, .skip = SkipSa, .whole = WholeOp, .dstAlpha = true},
    {.form = Sa, .straight = true, .skip = SkipSa, .whole = WholeOp, .dstAlpha = true},
    {.form = Op, .straight = true, .skip = SkipSa, .whole = WholeOp},
    {.form = Sa, .straight = true, .skip = SkipSa, .whole = WholeOp},  // 14: cmpSolidStencil24Case14
    {.form = MaskOp, .skip = SkipMask, .whole = kWhole, .mask = true, .dstAlpha = true, .uniform = true},
    {.form = Mask, .skip = SkipMask, .whole = kWhole, .mask = true, .dstAlpha = true, .uniform = true},
    {.form = MaskOp, .skip = SkipMask, .whole = kWhole, .mask = true, .uniform = true},
    {.form = Mask, .skip = SkipMask, .whole = kWhole, .mask = true, .uniform = true},
    {.form = Op, .whole = kWhole, .dstAlpha = true, .uniform = true},
    {.form = Sa, .whole = kWhole, .dstAlpha = true, .uniform = true},
    {.form = Op, .whole = kWhole, .uniform = true},
    {.form = Sa, .whole = kWhole, .uniform = true},
};

// srcAlpha has two meanings. With C.uniform it points to a single byte, read once for the whole
// rectangle; otherwise it is a plane whose first sample belongs to the rectangle's top-left pixel,
// so it is not moved on by left & 31 as the mask is.
template <Desc C>
void solidStencil24(const uint8_t* stencil, int32_t stencilStride, const uint8_t* colour, const uint8_t* srcAlpha,
                    int32_t srcAlphaStride, const uint8_t* mask, int32_t maskStride, uint8_t* dst, int32_t dstStride,
                    uint8_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* r, uint32_t opacity) noexcept {
  // Comes before the read of *srcAlpha, so an empty rectangle does not touch the alpha at all.
  if (empty(r)) return;
  Windows<Rgb24> w = solidWindows<Rgb24, C>(stencil, stencilStride, colour, C.uniform ? *srcAlpha : 0u, mask,
                                            maskStride, dst, dstStride, dstAlpha, dstAlphaStride, r, nullptr,
                                            opacity & 0xFF);
  if (!C.uniform) {
    w.srcAlpha = srcAlpha;
    w.srcAlphaStride = srcAlphaStride;
  }
  stencilRows<Rgb24, C, true>(w);
}

// Adapts the common table signature to cmpSolidStencil24Case14, which wants every pointer at the
// 32-column boundary and a count of columns to skip. The mask and destination alpha parameters are
// unnamed because this entry has neither. Case14 fixes the opacity at 255, so an opacity of zero
// has to be handled here.
void solidStencil24Index14(const uint8_t* stencil, int32_t stencilStride, const uint8_t* colour,
                           const uint8_t* srcAlpha, int32_t srcAlphaStride, const uint8_t*, int32_t, uint8_t* dst,
                           int32_t dstStride, uint8_t*, int32_t, const qzrRect_t* r, uint32_t opacity) noexcept {
  if ((opacity & 0xFF) == 0 || empty(r)) return;
  const uint32_t skip = uint32_t(r->left & 31);
  // This width counts the skipped columns too. For left = 37 and right = 100, skip is 5 and width
  // is 100 - 32 = 68. A stencil stride of 16 is passed as 16 - (68 >> 3) = 8, and Case14 adds the
  // same 8 back. srcAlpha is moved back by skip for the same reason: Case14 moves it forward
  // again.
  const uint32_t width = uint32_t(r->right - (r->left & ~31));
  cmpSolidStencil24Case14(at(dst, dstStride, r->left & ~31, r->top, 3), colour, stencil,
                          stencilStride - int32_t(width >> 3), srcAlpha - skip, srcAlphaStride, dstStride, width,
                          uint32_t(r->bottom - r->top), skip);
}

// Entry 7 is index 14 halved. It goes through the adapter, so a call by table and a direct call to
// cmpSolidStencil24Case14 end in the same loop.
template <std::size_t... I>
constexpr std::array<cmpSolidStencil24Fn, sizeof...(I)> solidStencil24Table(std::index_sequence<I...>) {
  return {(I == 7 ? &solidStencil24Index14 : &solidStencil24<kSolidStencil24[I]>)...};
}

// Serves all four 48-bit entry points: origin selects the addressing and C the mask. Alpha and
// opacity keep 16 bits here, against 8 in the 24-bit functions.
template <Desc C>
void solidStencil48(const uint8_t* stencil, int32_t stencilStride, uint16_t* dst, int32_t dstStride,
                    uint16_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* r, const qzrPoint_t* origin,
                    const uint16_t* colour, uint32_t srcAlpha, uint32_t opacity, const uint16_t* mask,
                    int32_t maskStride) {
  if (empty(r)) return;
  stencilRows<Rgb48, C, true>(solidWindows<Rgb48, C>(stencil, stencilStride, colour, srcAlpha & 0xFFFF, mask,
                                                     maskStride, dst, dstStride, dstAlpha, dstAlphaStride, r, origin,
                                                     opacity & 0xFFFF));
}
// Both 48-bit descriptors set dstAlpha, so these functions take no branch for a missing alpha
// plane, and there is no separate loop for full opacity.
constexpr Desc kSolid48 = {.form = Op, .skip = SkipA | SkipSa, .dstAlpha = true, .uniform = true};
constexpr Desc kSolid48Mask = {.form = MaskOp, .skip = SkipA | SkipSa, .mask = true, .dstAlpha = true, .uniform = true};

}  // namespace

// Built at compile time, so the tables can be used even by code that runs during static
// initialisation.
constexpr std::array<cmpSolidStencilOfs24Fn, 4> cmpSolidStencilOfs24Bodies =
    solidStencilOfs24Table(std::make_index_sequence<4>{});
constexpr std::array<cmpSolidStencil24Fn, 16> cmpSolidStencil24Bodies =
    solidStencil24Table(std::make_index_sequence<16>{});

// The null origin selects the aligned addressing, and the Value form goes with a null mask and a
// stride of 0.
void cmpSolidStencil8(const uint8_t* stencil, int32_t stencilStride, uint8_t* dst, int32_t dstStride,
                      const qzrRect_t* rect, uint32_t v) noexcept {
  monoStencil<Mono8, Value>(stencil, stencilStride, dst, dstStride, rect, nullptr, v, nullptr, 0);
}
// The mask must start at the same 32-column boundary as the stencil, not at the rectangle's left
// edge; monoStencil moves both on by left & 31.
void cmpSolidStencil8Mask(const uint8_t* stencil, int32_t stencilStride, uint8_t* dst, int32_t dstStride,
                          const qzrRect_t* rect, uint32_t v, const uint8_t* mask, int32_t maskStride) noexcept {
  monoStencil<Mono8, ValueMask>(stencil, stencilStride, dst, dstStride, rect, nullptr, v, mask, maskStride);
}
void cmpSolidStencil16(const uint8_t* stencil, int32_t stencilStride, uint16_t* dst, int32_t dstStride,
                       const qzrRect_t* rect, uint32_t v) noexcept {
  monoStencil<Mono16, Value>(stencil, stencilStride, dst, dstStride, rect, nullptr, v, nullptr, 0);
}
void cmpSolidStencil16Mask(const uint8_t* stencil, int32_t stencilStride, uint16_t* dst, int32_t dstStride,
                           const qzrRect_t* rect, uint32_t v, const uint16_t* mask, int32_t maskStride) noexcept {
  monoStencil<Mono16, ValueMask>(stencil, stencilStride, dst, dstStride, rect, nullptr, v, mask, maskStride);
}
void cmpSolidStencilOfs8(const uint8_t* stencil, int32_t stencilStride, uint8_t* dst, int32_t dstStride,
                         const qzrRect_t* rect, const qzrPoint_t* origin, uint32_t v) noexcept {
  monoStencil<Mono8, Value>(stencil, stencilStride, dst, dstStride, rect, origin, v, nullptr, 0);
}
// Here stencil and mask are whole planes sharing one coordinate system, and origin picks the pixel
// in both that lands on the rectangle's top-left corner.
void cmpSolidStencilOfs8Mask(const uint8_t* stencil, int32_t stencilStride, uint8_t* dst, int32_t dstStride,
                             const qzrRect_t* rect, const qzrPoint_t* origin, uint32_t v, const uint8_t* mask,
                             int32_t maskStride) noexcept {
  monoStencil<Mono8, ValueMask>(stencil, stencilStride, dst, dstStride, rect, origin, v, mask, maskStride);
}
void cmpSolidStencilOfs16(const uint8_t* stencil, int32_t stencilStride, uint16_t* dst, int32_t dstStride,
                          const qzrRect_t* rect, const qzrPoint_t* origin, uint32_t v) noexcept {
  monoStencil<Mono16, Value>(stencil, stencilStride, dst, dstStride, rect, origin, v, nullptr, 0);
}
void cmpSolidStencilOfs16Mask(const uint8_t* stencil, int32_t stencilStride, uint16_t* dst, int32_t dstStride,
                              const qzrRect_t* rect, const qzrPoint_t* origin, uint32_t v, const uint16_t* mask,
                              int32_t maskStride) noexcept {
  monoStencil<Mono16, ValueMask>(stencil, stencilStride, dst, dstStride, rect, origin, v, mask, maskStride);
}

void cmpSolidStencilOfs24(const uint8_t* stencil, int32_t stencilStride, const uint8_t* colour, uint32_t srcAlpha,
                          const uint8_t* mask, int32_t maskStride, uint8_t* dst, int32_t dstStride, uint8_t* dstAlpha,
                          int32_t dstAlphaStride, const qzrPoint_t* origin, const qzrRect_t* rect,
                          uint32_t opacity) noexcept {
  // The last flag is fixed at false, as the source alpha is always one value here. The shift by 2
  // also drops the opacity bit: the four loops apply opacity themselves, so they need no variant
  // for 255.
  const uint32_t index = cmpFlagIndex(true, opacity, 255, dstAlpha != nullptr, mask != nullptr, false);
  cmpSolidStencilOfs24Bodies[index >> 2](stencil, stencilStride, colour, srcAlpha, mask, maskStride, dst, dstStride,
                                         dstAlpha, dstAlphaStride, origin, rect, opacity);
}

void cmpSolidStencil24(const uint8_t* stencil, int32_t stencilStride, const uint8_t* colour, const uint8_t* srcAlpha,
                       int32_t srcAlphaStride, const uint8_t* mask, int32_t maskStride, uint8_t* dst,
                       int32_t dstStride, uint8_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* rect,
                       uint32_t opacity) noexcept {
  // A zero alpha stride marks srcAlpha as one value for the whole rectangle. After halving, the
  // table expects 1 for full opacity, 2 for no destination alpha, 4 for no mask and 8 for uniform
  // alpha, so full opacity with an alpha plane and nothing else is 1 + 2 + 4 = 7.
  const uint32_t index =
      cmpFlagIndex(true, opacity, 255, dstAlpha != nullptr, mask != nullptr, srcAlphaStride == 0);
  // A null entry in the SSE2 table means that case has no SIMD loop, and the call falls back to
  // the portable body at the same index.
  const cmpSolidStencil24Fn simd = cmpUseSse2() ? cmpSolidStencil24BodiesSse2[index >> 1] : nullptr;
  (simd ? simd : cmpSolidStencil24Bodies[index >> 1])(stencil, stencilStride, colour, srcAlpha, srcAlphaStride, mask, maskStride, dst,
                                      dstStride, dstAlpha, dstAlphaStride, rect, opacity);
}

void cmpSolidStencil24Case14(uint8_t* dst, const uint8_t* colour, const uint8_t* stencil, int32_t stencilStrideRest,
                             const uint8_t* srcAlpha, int32_t srcAlphaStride, int32_t dstStride, uint32_t width,
                             uint32_t rows, uint32_t skip) noexcept {
  // width includes the skipped columns, so this test also keeps the unsigned width - skip below
  // from wrapping.
  if (rows == 0 || width <= skip) return;
  Windows<Rgb24> w{};
  w.stencil = stencil;
  // Undoes the caller's subtraction. Both sides must use the same width >> 3, or every stencil row
  // after the first is read from the wrong place.
  w.stencilStride = stencilStrideRest + int32_t(width >> 3);
  w.bit = skip;
  w.src = colour;
  w.srcAlpha = srcAlpha + skip;
  w.srcAlphaStride = srcAlphaStride;
  w.dst = dst + 3 * skip;
  w.dstStride = dstStride;
  w.width = width - skip;
  w.height = rows;
  w.op = 255;
  stencilRows<Rgb24, kSolidStencil24[7], true>(w);
}

// The 48-bit functions pass their arguments in another order than the 24-bit ones: the destination
// comes before the colour, and the mask last.
void cmpSolidStencil48(const uint8_t* stencil, int32_t stencilStride, uint16_t* dst, int32_t dstStride,
                       uint16_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* rect, const uint16_t* colour,
                       uint32_t srcAlpha, uint32_t opacity) noexcept {
  solidStencil48<kSolid48>(stencil, stencilStride, dst, dstStride, dstAlpha, dstAlphaStride, rect, nullptr, colour,
                           srcAlpha, opacity, nullptr, 0);
}
void cmpSolidStencil48Mask(const uint8_t* stencil, int32_t stencilStride, uint16_t* dst, int32_t dstStride,
                           uint16_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* rect, const uint16_t* colour,
                           uint32_t srcAlpha, uint32_t opacity, const uint16_t* mask, int32_t maskStride) noexcept {
  solidStencil48<kSolid48Mask>(stencil, stencilStride, dst, dstStride, dstAlpha, dstAlphaStride, rect, nullptr,
                               colour, srcAlpha, opacity, mask, maskStride);
}
void cmpSolidStencilOfs48(const uint8_t* stencil, int32_t stencilStride, uint16_t* dst, int32_t dstStride,
                          uint16_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* rect, const qzrPoint_t* origin,
                          const uint16_t* colour, uint32_t srcAlpha, uint32_t opacity) noexcept {
  solidStencil48<kSolid48>(stencil, stencilStride, dst, dstStride, dstAlpha, dstAlphaStride, rect, origin, colour,
                           srcAlpha, opacity, nullptr, 0);
}
void cmpSolidStencilOfs48Mask(const uint8_t* stencil, int32_t stencilStride, uint16_t* dst, int32_t dstStride,
                              uint16_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* rect,
                              const qzrPoint_t* origin, const uint16_t* colour, uint32_t srcAlpha, uint32_t opacity,
                              const uint16_t* mask, int32_t maskStride) noexcept {
  solidStencil48<kSolid48Mask>(stencil, stencilStride, dst, dstStride, dstAlpha, dstAlphaStride, rect, origin,
                               colour, srcAlpha, opacity, mask, maskStride);
}
