// Single-channel images (alpha-like planes) through a 1-bit stencil, aligned or at an offset.
#include "raster/composite/composite_case.h"
#include "raster/composite/composite_kernels.h"

using namespace cmpCase;

namespace {

// Aligned (origin null): stencil and mask windows start at column left & ~31 of the top row, the source
// window at the rectangle's top-left pixel; the walk starts at bit left & 31. Offset: every window is in
// the stencil's coordinates, the rectangle's top-left pixel at *origin.
template <class T, MonoForm F>
void monoImage(const uint8_t* stencil, int32_t stencilStride, const typename T::S* src, int32_t srcStride,
               typename T::S* dst, int32_t dstStride, const qzrRect_t* r, const qzrPoint_t* origin, uint32_t opacity,
               const typename T::S* mask, int32_t maskStride) {
  // This test has to come before the window is built: the extents are converted to unsigned, so a
  // rectangle with right 3 less than left would give a width of 4294967293 instead of nothing to
  // draw.
  if (r->left >= r->right || r->top >= r->bottom) return;
  // The destination window starts at the rectangle's top-left pixel in both modes. The stencil,
  // source and mask pointers go in as passed, with bit 0, and the branches below correct them.
  // Opacity bits outside kFull are dropped here.
  MonoWindows<T> w{stencil, stencilStride, 0, src, srcStride, mask, maskStride,
                   at(dst, dstStride, r->left, r->top, 1), dstStride, uint32_t(r->right - r->left),
                   uint32_t(r->bottom - r->top), opacity & T::kFull};
  if (origin) {
    // The stencil pointer moves by whole rows, since a pixel's column is a bit and not an address;
    // the column goes into w.bit.
    w.stencil = at(stencil, stencilStride, 0, origin->y, 1);
    // The conversion is unsigned and does not reduce the column to a word, so origin->x must not
    // be negative.
    w.bit = uint32_t(origin->x);
    w.src = at(src, srcStride, origin->x, origin->y, 1);
    // Unmasked entry points pass a null mask with stride 0; it must stay null rather than have an
    // offset added to it.
    if (mask) w.mask = at(mask, maskStride, origin->x, origin->y, 1);
  } else {
    // With left 70 the windows begin at column 64 and the walk at bit 6. The source needs no step,
    // as it already begins at the rectangle.
    w.bit = uint32_t(r->left & 31);
    // This counts samples, not bytes, so mask and stencil stay on the same column for 16-bit masks
    // too.
    if (mask) w.mask = mask + w.bit;
  }
  monoRows<T, F>(w);
}

}  // namespace

// The null origin selects the aligned addressing. Full opacity takes the same body as any other
// value, and a null source is not turned into a uniform value as in the rectangle kernels.
void cmpImageStencil8(const uint8_t* stencil, int32_t stencilStride, const uint8_t* src, int32_t srcStride,
                      uint8_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t opacity) noexcept {
  monoImage<Mono8, ImageOp>(stencil, stencilStride, src, srcStride, dst, dstStride, rect, nullptr, opacity, nullptr, 0);
}
void cmpImageStencil8Mask(const uint8_t* stencil, int32_t stencilStride, const uint8_t* src, int32_t srcStride,
                          uint8_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t opacity,
                          const uint8_t* mask, int32_t maskStride) noexcept {
  monoImage<Mono8, ImageTriple>(stencil, stencilStride, src, srcStride, dst, dstStride, rect, nullptr, opacity, mask,
                                maskStride);
}
void cmpImageStencil16(const uint8_t* stencil, int32_t stencilStride, const uint16_t* src, int32_t srcStride,
                       uint16_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t opacity) noexcept {
  monoImage<Mono16, ImageOp>(stencil, stencilStride, src, srcStride, dst, dstStride, rect, nullptr, opacity, nullptr,
                             0);
}
void cmpImageStencil16Mask(const uint8_t* stencil, int32_t stencilStride, const uint16_t* src, int32_t srcStride,
                           uint16_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t opacity,
                           const uint16_t* mask, int32_t maskStride) noexcept {
  monoImage<Mono16, ImageOpMask>(stencil, stencilStride, src, srcStride, dst, dstStride, rect, nullptr, opacity, mask,
                                 maskStride);
}
// The origin must not be null: monoImage would take that as a request for aligned addressing and
// start at bit left & 31 instead.
void cmpImageStencilOfs8(const uint8_t* stencil, int32_t stencilStride, const uint8_t* src, int32_t srcStride,
                         uint8_t* dst, int32_t dstStride, const qzrRect_t* rect, const qzrPoint_t* origin,
                         uint32_t opacity) noexcept {
  monoImage<Mono8, ImageOp>(stencil, stencilStride, src, srcStride, dst, dstStride, rect, origin, opacity, nullptr, 0);
}
// One origin serves stencil, source and mask, so sample (0, 0) of the mask belongs to bit (0, 0)
// of the stencil, whatever the rectangle's place in the destination.
void cmpImageStencilOfs8Mask(const uint8_t* stencil, int32_t stencilStride, const uint8_t* src, int32_t srcStride,
                             uint8_t* dst, int32_t dstStride, const qzrRect_t* rect, const qzrPoint_t* origin,
                             uint32_t opacity, const uint8_t* mask, int32_t maskStride) noexcept {
  monoImage<Mono8, ImageTriple>(stencil, stencilStride, src, srcStride, dst, dstStride, rect, origin, opacity, mask,
                                maskStride);
}
void cmpImageStencilOfs16(const uint8_t* stencil, int32_t stencilStride, const uint16_t* src, int32_t srcStride,
                          uint16_t* dst, int32_t dstStride, const qzrRect_t* rect, const qzrPoint_t* origin,
                          uint32_t opacity) noexcept {
  monoImage<Mono16, ImageOp>(stencil, stencilStride, src, srcStride, dst, dstStride, rect, origin, opacity, nullptr,
                             0);
}
// The 16-bit masked kernels, aligned and offset, use ImageOpMask where the 8-bit ones use
// ImageTriple, so the two depths do not share a form.
void cmpImageStencilOfs16Mask(const uint8_t* stencil, int32_t stencilStride, const uint16_t* src, int32_t srcStride,
                              uint16_t* dst, int32_t dstStride, const qzrRect_t* rect, const qzrPoint_t* origin,
                              uint32_t opacity, const uint16_t* mask, int32_t maskStride) noexcept {
  monoImage<Mono16, ImageOpMask>(stencil, stencilStride, src, srcStride, dst, dstStride, rect, origin, opacity, mask,
                                 maskStride);
}
