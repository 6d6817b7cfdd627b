// Compositing kernels: paint a solid value, a solid colour or an image into one destination plane group
// inside a rectangle, over the whole rectangle or through a 1-bit stencil, weighted by an integer opacity,
// an optional opacity mask and the source alpha, blended source-over into the colour and, where there is
// one, the destination alpha plane.
//
// Conventions (every kernel):
// - A plane is a pointer and a signed byte stride. Destination pointers address pixel (0, 0) of their
//   plane; the kernel positions itself at the rectangle. Source, source alpha, mask and stencil pointers
//   address the windows named at each kernel. Strides are multiples of 4 bytes.
// - Depths: 8 and 16 bits are one alpha-like sample a pixel; 24 bits are three 8-bit channels with an
//   8-bit alpha plane; 48 bits are three 16-bit scRGB channels (4096 is 0.0, 12288 is 1.0) with a 16-bit
//   alpha plane. Channels are treated alike; no channel order is assumed.
// - Opacity is 0-255 (8 and 24 bits) or 0-65535 (16 and 48 bits); only those low bits are read.
// - Stencil rows are bytes, the first pixel in the most significant bit. Aligned stencils start at the
//   destination column left & ~31 of the rectangle's top row; their bits left of `left` are never painted.
//   Offset stencils take the rectangle's top-left pixel at stencil point (x0, y0), and their source and
//   mask windows share the stencil's coordinates.
// - Masks: rectangle kernels read mask sample x - left of the row that goes with the rectangle's top row;
//   aligned stencil kernels read sample x - (left & ~31) of their window, as they read the stencil.
// - A stored colour is the sum of its terms clamped to the sample range, so a premultiplied colour above
//   its alpha saturates instead of wrapping.
// - Preconditions (the caller's): left <= right, top <= bottom, every window covers what the rectangle
//   reaches, required planes present. The kernels test no bounds, allocate nothing and report nothing.
#pragma once
#include <array>
#include <cstdint>

#include "raster/composite/composite_math.h"
#include "raster/rect.h"

// ---- solid value or colour over a rectangle ---------------------------------------------------------

// Single-channel planes: v is the uniform sample already scaled by the opacity.
void cmpSolidRect8(uint8_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t v) noexcept;
void cmpSolidRect8Mask(uint8_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t v, const uint8_t* mask,
                       int32_t maskStride) noexcept;
void cmpSolidRect16(uint16_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t v) noexcept;
void cmpSolidRect16Mask(uint16_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t v, const uint16_t* mask,
                        int32_t maskStride) noexcept;

// A premultiplied colour of three bytes with a uniform alpha; mask and destination alpha optional (null).
using cmpSolidRect24Fn = void (*)(const uint8_t* colour, uint32_t srcAlpha, const uint8_t* mask, int32_t maskStride,
                                  uint8_t* dst, int32_t dstStride, uint8_t* dstAlpha, int32_t dstAlphaStride,
                                  const qzrRect_t* rect, uint32_t opacity) noexcept;
void cmpSolidRect24(const uint8_t* colour, uint32_t srcAlpha, const uint8_t* mask, int32_t maskStride, uint8_t* dst,
                    int32_t dstStride, uint8_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* rect,
                    uint32_t opacity) noexcept;
// Bodies by case index / 2 (the index has bits 1 to 3 only).
extern const std::array<cmpSolidRect24Fn, 8> cmpSolidRect24Bodies;

// A premultiplied scRGB colour with a uniform alpha over a plane that has a destination alpha (required).
void cmpSolidRect48(uint16_t* dst, int32_t dstStride, uint16_t* dstAlpha, int32_t dstAlphaStride,
                    const qzrRect_t* rect, const uint16_t* colour, uint32_t srcAlpha, uint32_t opacity) noexcept;
void cmpSolidRect48Mask(uint16_t* dst, int32_t dstStride, uint16_t* dstAlpha, int32_t dstAlphaStride,
                        const qzrRect_t* rect, const uint16_t* colour, uint32_t srcAlpha, uint32_t opacity,
                        const uint16_t* mask, int32_t maskStride) noexcept;

// ---- solid value or colour through a stencil --------------------------------------------------------

// Single-channel planes, v already scaled by the opacity. Aligned: stencil at the rectangle's top row.
void cmpSolidStencil8(const uint8_t* stencil, int32_t stencilStride, uint8_t* dst, int32_t dstStride,
                      const qzrRect_t* rect, uint32_t v) noexcept;
void cmpSolidStencil8Mask(const uint8_t* stencil, int32_t stencilStride, uint8_t* dst, int32_t dstStride,
                          const qzrRect_t* rect, uint32_t v, const uint8_t* mask, int32_t maskStride) noexcept;
void cmpSolidStencil16(const uint8_t* stencil, int32_t stencilStride, uint16_t* dst, int32_t dstStride,
                       const qzrRect_t* rect, uint32_t v) noexcept;
void cmpSolidStencil16Mask(const uint8_t* stencil, int32_t stencilStride, uint16_t* dst, int32_t dstStride,
                           const qzrRect_t* rect, uint32_t v, const uint16_t* mask, int32_t maskStride) noexcept;
// Offset: stencil and mask windows from their (0, 0); the rectangle's top-left pixel at *origin.
void cmpSolidStencilOfs8(const uint8_t* stencil, int32_t stencilStride, uint8_t* dst, int32_t dstStride,
                         const qzrRect_t* rect, const qzrPoint_t* origin, uint32_t v) noexcept;
void cmpSolidStencilOfs8Mask(const uint8_t* stencil, int32_t stencilStride, uint8_t* dst, int32_t dstStride,
                             const qzrRect_t* rect, const qzrPoint_t* origin, uint32_t v, const uint8_t* mask,
                             int32_t maskStride) noexcept;
void cmpSolidStencilOfs16(const uint8_t* stencil, int32_t stencilStride, uint16_t* dst, int32_t dstStride,
                          const qzrRect_t* rect, const qzrPoint_t* origin, uint32_t v) noexcept;
void cmpSolidStencilOfs16Mask(const uint8_t* stencil, int32_t stencilStride, uint16_t* dst, int32_t dstStride,
                              const qzrRect_t* rect, const qzrPoint_t* origin, uint32_t v, const uint16_t* mask,
                              int32_t maskStride) noexcept;

// A premultiplied colour, uniform alpha, through a stencil at an offset; mask and destination alpha
// optional. The stencil point comes before the rectangle here.
using cmpSolidStencilOfs24Fn = void (*)(const uint8_t* stencil, int32_t stencilStride, const uint8_t* colour,
                                        uint32_t srcAlpha, const uint8_t* mask, int32_t maskStride, uint8_t* dst,
                                        int32_t dstStride, uint8_t* dstAlpha, int32_t dstAlphaStride,
                                        const qzrPoint_t* origin, const qzrRect_t* rect, uint32_t opacity) noexcept;
void cmpSolidStencilOfs24(const uint8_t* stencil, int32_t stencilStride, const uint8_t* colour, uint32_t srcAlpha,
                          const uint8_t* mask, int32_t maskStride, uint8_t* dst, int32_t dstStride, uint8_t* dstAlpha,
                          int32_t dstAlphaStride, const qzrPoint_t* origin, const qzrRect_t* rect,
                          uint32_t opacity) noexcept;
// Bodies by (index >> 2): mask and destination alpha; full opacity is not specialised.
extern const std::array<cmpSolidStencilOfs24Fn, 4> cmpSolidStencilOfs24Bodies;

// A colour of three bytes through an aligned stencil. A uniform source alpha (stride 0) makes the colour
// premultiplied by it; against a source alpha plane (window at the rectangle's top-left) it is straight.
using cmpSolidStencil24Fn = void (*)(const uint8_t* stencil, int32_t stencilStride, const uint8_t* colour,
                                     const uint8_t* srcAlpha, int32_t srcAlphaStride, const uint8_t* mask,
                                     int32_t maskStride, uint8_t* dst, int32_t dstStride, uint8_t* dstAlpha,
                                     int32_t dstAlphaStride, const qzrRect_t* rect, uint32_t opacity) noexcept;
void cmpSolidStencil24(const uint8_t* stencil, int32_t stencilStride, const uint8_t* colour, const uint8_t* srcAlpha,
                       int32_t srcAlphaStride, const uint8_t* mask, int32_t maskStride, uint8_t* dst,
                       int32_t dstStride, uint8_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* rect,
                       uint32_t opacity) noexcept;
// Index 14's loop over the state cmpSolidStencil24 prepares: dst at row top, column left & ~31; the
// stencil stride less the row's whole bytes (width >> 3); the source alpha moved back by `skip` samples;
// skip = left & 31, the leading columns that are never painted.
void cmpSolidStencil24Case14(uint8_t* dst, const uint8_t* colour, const uint8_t* stencil, int32_t stencilStrideRest,
                             const uint8_t* srcAlpha, int32_t srcAlphaStride, int32_t dstStride, uint32_t width,
                             uint32_t rows, uint32_t skip) noexcept;
// Bodies by index / 2 (bit 0 is never formed).
extern const std::array<cmpSolidStencil24Fn, 16> cmpSolidStencil24Bodies;
// SSE2 bodies, bit for bit the scalar ones, where a case has one (else null): uniform alpha, no mask.
extern const std::array<cmpSolidStencil24Fn, 16> cmpSolidStencil24BodiesSse2;

// A premultiplied scRGB colour, uniform alpha, into a 48-bit plane with its (required) alpha plane.
void cmpSolidStencil48(const uint8_t* stencil, int32_t stencilStride, uint16_t* dst, int32_t dstStride,
                       uint16_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* rect, const uint16_t* colour,
                       uint32_t srcAlpha, uint32_t opacity) noexcept;
void cmpSolidStencil48Mask(const uint8_t* stencil, int32_t stencilStride, uint16_t* dst, int32_t dstStride,
                           uint16_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* rect, const uint16_t* colour,
                           uint32_t srcAlpha, uint32_t opacity, const uint16_t* mask, int32_t maskStride) noexcept;
void cmpSolidStencilOfs48(const uint8_t* stencil, int32_t stencilStride, uint16_t* dst, int32_t dstStride,
                          uint16_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* rect, const qzrPoint_t* origin,
                          const uint16_t* colour, uint32_t srcAlpha, uint32_t opacity) noexcept;
void cmpSolidStencilOfs48Mask(const uint8_t* stencil, int32_t stencilStride, uint16_t* dst, int32_t dstStride,
                              uint16_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* rect,
                              const qzrPoint_t* origin, const uint16_t* colour, uint32_t srcAlpha, uint32_t opacity,
                              const uint16_t* mask, int32_t maskStride) noexcept;

// ---- single-channel image through a stencil ---------------------------------------------------------

// Aligned: source window at the rectangle's top-left, mask window at column left & ~31.
void cmpImageStencil8(const uint8_t* stencil, int32_t stencilStride, const uint8_t* src, int32_t srcStride,
                      uint8_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t opacity) noexcept;
void cmpImageStencil8Mask(const uint8_t* stencil, int32_t stencilStride, const uint8_t* src, int32_t srcStride,
                          uint8_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t opacity,
                          const uint8_t* mask, int32_t maskStride) noexcept;
void cmpImageStencil16(const uint8_t* stencil, int32_t stencilStride, const uint16_t* src, int32_t srcStride,
                       uint16_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t opacity) noexcept;
void cmpImageStencil16Mask(const uint8_t* stencil, int32_t stencilStride, const uint16_t* src, int32_t srcStride,
                           uint16_t* dst, int32_t dstStride, const qzrRect_t* rect, uint32_t opacity,
                           const uint16_t* mask, int32_t maskStride) noexcept;
// Offset: stencil, source and mask windows from (0, 0) of the stencil's coordinates.
void cmpImageStencilOfs8(const uint8_t* stencil, int32_t stencilStride, const uint8_t* src, int32_t srcStride,
                         uint8_t* dst, int32_t dstStride, const qzrRect_t* rect, const qzrPoint_t* origin,
                         uint32_t opacity) noexcept;
void cmpImageStencilOfs8Mask(const uint8_t* stencil, int32_t stencilStride, const uint8_t* src, int32_t srcStride,
                             uint8_t* dst, int32_t dstStride, const qzrRect_t* rect, const qzrPoint_t* origin,
                             uint32_t opacity, const uint8_t* mask, int32_t maskStride) noexcept;
void cmpImageStencilOfs16(const uint8_t* stencil, int32_t stencilStride, const uint16_t* src, int32_t srcStride,
                          uint16_t* dst, int32_t dstStride, const qzrRect_t* rect, const qzrPoint_t* origin,
                          uint32_t opacity) noexcept;
void cmpImageStencilOfs16Mask(const uint8_t* stencil, int32_t stencilStride, const uint16_t* src, int32_t srcStride,
                              uint16_t* dst, int32_t dstStride, const qzrRect_t* rect, const qzrPoint_t* origin,
                              uint32_t opacity, const uint16_t* mask, int32_t maskStride) noexcept;

// ---- single-channel image over a rectangle -------------------------------------------------------------

// Source and mask windows at the rectangle's top-left pixel. With a source, `value` is the opacity; with
// none (null, stride 0) it is the uniform source value already scaled by the opacity, painted alone.
void cmpImageRect8(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, const qzrRect_t* rect,
                   uint32_t value) noexcept;
void cmpImageRect8Mask(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, const qzrRect_t* rect,
                       uint32_t value, const uint8_t* mask, int32_t maskStride) noexcept;
void cmpImageRect16(const uint16_t* src, int32_t srcStride, uint16_t* dst, int32_t dstStride, const qzrRect_t* rect,
                    uint32_t value) noexcept;
void cmpImageRect16Mask(const uint16_t* src, int32_t srcStride, uint16_t* dst, int32_t dstStride,
                        const qzrRect_t* rect, uint32_t value, const uint16_t* mask, int32_t maskStride) noexcept;

// ---- RGB images ---------------------------------------------------------------------------------------

// Over a rectangle: source, source alpha and mask windows at the rectangle's top-left pixel.
using cmpImageRect24Fn = void (*)(const uint8_t* src, int32_t srcStride, const uint8_t* srcAlpha,
                                  int32_t srcAlphaStride, const uint8_t* mask, int32_t maskStride, uint8_t* dst,
                                  int32_t dstStride, uint8_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* rect,
                                  uint32_t opacity, int32_t premultiplied) noexcept;
void cmpImageRect24(const uint8_t* src, int32_t srcStride, const uint8_t* srcAlpha, int32_t srcAlphaStride,
                    const uint8_t* mask, int32_t maskStride, uint8_t* dst, int32_t dstStride, uint8_t* dstAlpha,
                    int32_t dstAlphaStride, const qzrRect_t* rect, uint32_t opacity, int32_t premultiplied) noexcept;
// Case 7 (straight, alpha plane, mask, no destination alpha, full opacity): dst at the rectangle's
// top-left pixel.
void cmpImageRect24Case7(uint8_t* dst, const uint8_t* src, int32_t srcStride, const uint8_t* srcAlpha,
                         int32_t srcAlphaStride, const uint8_t* mask, int32_t maskStride, int32_t dstStride,
                         uint32_t width, uint32_t height) noexcept;
// Bodies by case index.
extern const std::array<cmpImageRect24Fn, 32> cmpImageRect24Bodies;
// SSE2 bodies, bit for bit the scalar ones, where a case has one (else null): alpha plane, no mask.
extern const std::array<cmpImageRect24Fn, 32> cmpImageRect24BodiesSse2;

// Whether the dispatching kernels take the SSE2 bodies: the processor probe, read once.
bool cmpUseSse2() noexcept;

// Through a stencil at an offset: stencil, source, source alpha and mask windows from (0, 0) of the
// stencil's coordinates.
using cmpImageStencilOfs24Fn = void (*)(const uint8_t* stencil, int32_t stencilStride, const uint8_t* src,
                                        int32_t srcStride, const uint8_t* srcAlpha, int32_t srcAlphaStride,
                                        const uint8_t* mask, int32_t maskStride, uint8_t* dst, int32_t dstStride,
                                        uint8_t* dstAlpha, int32_t dstAlphaStride, const qzrPoint_t* origin,
                                        const qzrRect_t* rect, uint32_t opacity, int32_t premultiplied) noexcept;
void cmpImageStencilOfs24(const uint8_t* stencil, int32_t stencilStride, const uint8_t* src, int32_t srcStride,
                          const uint8_t* srcAlpha, int32_t srcAlphaStride, const uint8_t* mask, int32_t maskStride,
                          uint8_t* dst, int32_t dstStride, uint8_t* dstAlpha, int32_t dstAlphaStride,
                          const qzrPoint_t* origin, const qzrRect_t* rect, uint32_t opacity,
                          int32_t premultiplied) noexcept;
// Bodies by (index & 1) | ((index >> 2) << 1): full opacity is not specialised.
extern const std::array<cmpImageStencilOfs24Fn, 16> cmpImageStencilOfs24Bodies;

// Through a stencil aligned with the destination: stencil and mask windows at column left & ~31 of the
// top row, source and source alpha windows at the rectangle's top-left pixel.
using cmpImageStencil24Fn = void (*)(const uint8_t* stencil, int32_t stencilStride, const uint8_t* src,
                                     int32_t srcStride, const uint8_t* srcAlpha, int32_t srcAlphaStride,
                                     const uint8_t* mask, int32_t maskStride, uint8_t* dst, int32_t dstStride,
                                     uint8_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* rect,
                                     uint32_t opacity, int32_t premultiplied) noexcept;
void cmpImageStencil24(const uint8_t* stencil, int32_t stencilStride, const uint8_t* src, int32_t srcStride,
                       const uint8_t* srcAlpha, int32_t srcAlphaStride, const uint8_t* mask, int32_t maskStride,
                       uint8_t* dst, int32_t dstStride, uint8_t* dstAlpha, int32_t dstAlphaStride,
                       const qzrRect_t* rect, uint32_t opacity, int32_t premultiplied) noexcept;
// Bodies by case index; 18, 19, 22 and 23 run the loops of 16, 17, 20 and 21.
extern const std::array<cmpImageStencil24Fn, 32> cmpImageStencil24Bodies;
// SSE2 bodies, bit for bit the scalar ones, where a case has one (else null): all but the three-factor
// products (straight, mask, not full opacity).
extern const std::array<cmpImageStencil24Fn, 32> cmpImageStencil24BodiesSse2;

// scRGB over a rectangle: source, source alpha and mask windows at the rectangle's top-left pixel; a
// source alpha stride of 0 makes *srcAlpha the one value of the call.
using cmpImageRect48Fn = void (*)(const uint16_t* src, int32_t srcStride, const uint16_t* srcAlpha,
                                  int32_t srcAlphaStride, const uint16_t* mask, int32_t maskStride, uint16_t* dst,
                                  int32_t dstStride, uint16_t* dstAlpha, int32_t dstAlphaStride,
                                  const qzrRect_t* rect, uint32_t opacity, int32_t premultiplied) noexcept;
void cmpImageRect48(const uint16_t* src, int32_t srcStride, const uint16_t* srcAlpha, int32_t srcAlphaStride,
                    const uint16_t* mask, int32_t maskStride, uint16_t* dst, int32_t dstStride, uint16_t* dstAlpha,
                    int32_t dstAlphaStride, const qzrRect_t* rect, uint32_t opacity, int32_t premultiplied) noexcept;
// Bodies by case index; 19, 22, 27 and 30 run the loops of 17, 20, 25 and 28.
extern const std::array<cmpImageRect48Fn, 32> cmpImageRect48Bodies;

// scRGB through a stencil aligned with the destination: stencil and mask windows at column left & ~31 of
// the top row, source and source alpha windows at the rectangle's top-left pixel.
using cmpImageStencil48Fn = void (*)(const uint8_t* stencil, int32_t stencilStride, const uint16_t* src,
                                     int32_t srcStride, const uint16_t* srcAlpha, int32_t srcAlphaStride,
                                     const uint16_t* mask, int32_t maskStride, uint16_t* dst, int32_t dstStride,
                                     uint16_t* dstAlpha, int32_t dstAlphaStride, const qzrRect_t* rect,
                                     uint32_t opacity, int32_t premultiplied) noexcept;
void cmpImageStencil48(const uint8_t* stencil, int32_t stencilStride, const uint16_t* src, int32_t srcStride,
                       const uint16_t* srcAlpha, int32_t srcAlphaStride, const uint16_t* mask, int32_t maskStride,
                       uint16_t* dst, int32_t dstStride, uint16_t* dstAlpha, int32_t dstAlphaStride,
                       const qzrRect_t* rect, uint32_t opacity, int32_t premultiplied) noexcept;
// Bodies by case index; 18, 19, 22 and 23 run the loops of 16, 17, 20 and 21.
extern const std::array<cmpImageStencil48Fn, 32> cmpImageStencil48Bodies;

// scRGB through a stencil at an offset: stencil, source, source alpha and mask windows from (0, 0) of the
// stencil's coordinates.
using cmpImageStencilOfs48Fn = void (*)(const uint8_t* stencil, int32_t stencilStride, const uint16_t* src,
                                        int32_t srcStride, const uint16_t* srcAlpha, int32_t srcAlphaStride,
                                        const uint16_t* mask, int32_t maskStride, uint16_t* dst, int32_t dstStride,
                                        uint16_t* dstAlpha, int32_t dstAlphaStride, const qzrPoint_t* origin,
                                        const qzrRect_t* rect, uint32_t opacity, int32_t premultiplied) noexcept;
void cmpImageStencilOfs48(const uint8_t* stencil, int32_t stencilStride, const uint16_t* src, int32_t srcStride,
                          const uint16_t* srcAlpha, int32_t srcAlphaStride, const uint16_t* mask, int32_t maskStride,
                          uint16_t* dst, int32_t dstStride, uint16_t* dstAlpha, int32_t dstAlphaStride,
                          const qzrPoint_t* origin, const qzrRect_t* rect, uint32_t opacity,
                          int32_t premultiplied) noexcept;
// Bodies by (index & 1) | ((index >> 2) << 1): full opacity is not specialised.
extern const std::array<cmpImageStencilOfs48Fn, 16> cmpImageStencilOfs48Bodies;
