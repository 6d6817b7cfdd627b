// Outline output: the outline processor that stores an emitted outline as an outline glyph (lines,
// quadratic or cubic segments), the counting processor that sizes it, and the integer curve
// subdivision every processor that wants straight lines shares.
#pragma once

#include <cstdint>

#include "fonts/engine/records.h"

// Segment kinds of an outline glyph's data block.
constexpr uint8_t pelmSegMove = 0, pelmSegLine = 1, pelmSegQuad = 2, pelmSegCubic = 3;

using pelmLineFn = uint16_t (*)(pelmContext*, void*, int32_t x, int32_t y);

// The outline processor's callbacks, in table order.
uint16_t pelmOtlBeginGlyph(pelmContext* ctx, void* data, const pelmGlyphInfo* info);
uint16_t pelmOtlEndGlyph(pelmContext* ctx, void* data);
uint16_t pelmOtlBeginContour(pelmContext* ctx, void* data, uint16_t orientation);
uint16_t pelmOtlEndContour(pelmContext* ctx, void* data);
uint16_t pelmOtlMoveTo(pelmContext* ctx, void* data, int32_t x, int32_t y);
uint16_t pelmOtlLineTo(pelmContext* ctx, void* data, int32_t x, int32_t y);
uint16_t pelmOtlQuadTo(pelmContext* ctx, void* data, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
uint16_t pelmOtlCubicTo(pelmContext* ctx, void* data, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                        int32_t y3);
// Output kind 3 of quadratic formats: a quadratic raised to the cubic with the same curve.
uint16_t pelmOtlQuadAsCubic(pelmContext* ctx, void* data, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// The counting processor's state, on the caller's stack.
struct pelmCountState {
  int32_t x, y;
  int32_t runCount;
  int32_t previousY;
  uint8_t previousUp;
  uint8_t contourStart;
};

// Installs the outline processor for the glyph info's output kind; `family` is the font's format
// family (kind 3 of TrueType and 0x3000 fonts raises quadratics to cubics).
void pelmOutlineProcsInstall(pelmContext* ctx, int16_t outputKind, uint16_t family) noexcept;
// Installs the counting processor over `state`.
void pelmCountProcsInstall(pelmContext* ctx, pelmCountState* state) noexcept;

// Sizes the outline of the built glyph in ctx->glyphInfo: runs the counting pass where the counts of
// the build do not hold (output kind 1, emboldening), then sets maximum points, segments and the
// outline size. `emit` is the font's glyphEmit.
uint16_t pelmOutlineSize(pelmContext* ctx, pelmFont* font) noexcept;
// Runs the counting pass alone (the crossing bound and run count of the scan converter's lists).
uint16_t pelmOutlineCount(pelmContext* ctx, pelmFont* font, pelmCountState* state) noexcept;
// Emits the built glyph into a new outline glyph: 0 or 607 with *out set, else an error.
uint16_t pelmOutlineRender(pelmContext* ctx, pelmFont* font, int32_t x, int32_t y, pelmGlyph** out) noexcept;

// Curve subdivision: lines through `line` from the current point (x0, y0); in counting mode only the
// glyph info's counters change. The grid's one is 1 << ctx->gridShift.
uint16_t pelmQuadFlatten(pelmContext* ctx, void* data, pelmLineFn line, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                         int32_t x2, int32_t y2);
uint16_t pelmCubicFlatten(pelmContext* ctx, void* data, pelmLineFn line, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                          int32_t x2, int32_t y2, int32_t x3, int32_t y3);
// The depths the flatteners choose (lines = 2^depth).
int pelmQuadDepth(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int gridShift) noexcept;
int pelmCubicDepth(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                   int gridShift) noexcept;

// The data block of an outline glyph: contour records, points (x, y pairs) and segment kinds.
inline uint16_t pelmOutlineContourCount(const pelmGlyph* g) noexcept {
  uint16_t n = 0;
  __builtin_memcpy(&n, g->data() + 6, 2);
  return n;
}
inline const pelmOutlineContour* pelmOutlineContours(const pelmGlyph* g) noexcept {
  return reinterpret_cast<const pelmOutlineContour*>(g->data() + 8);
}
