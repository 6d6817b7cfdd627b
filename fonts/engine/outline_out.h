// Outline output: the outline processor that stores an emitted outline as an outline glyph (lines,
// quadratic or cubic segments), the counting processor that sizes it, and the integer curve
// subdivision every processor that wants straight lines shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fonts/engine/codes.h"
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

// Whether the context's procedures are the outline processor's own for quadratic outlines (output kind
// 2) with nothing in front of them: an emitter may then write its contours through `pelmOtlWriter`, which
// builds the same block as the procedures' calls would, without a call a segment.
bool pelmOtlPlainQuadratic(const pelmContext* ctx) noexcept;

// The outline processor's contour and segment writes, on a copy of its cursors that `finish` stores back
// (before endGlyph, and on every way out). The same checks as the procedures, with the same codes; a
// contour's counts are written when the next begins and at `finish`. Meant to live in one function's
// registers: every member is inline.
class pelmOtlWriter {
 public:
  [[gnu::always_inline]] explicit pelmOtlWriter(pelmContext* ctx) noexcept
      : s_(ctx->outline),
        first_(s_.data + 8),
        kinds_(s_.kinds),
        points_(s_.points),
        contour_(s_.contour),
        segments_(s_.segmentsUsed),
        used_(s_.pointsUsed),
        maxSegments_(s_.info.maxSegments),
        maxPoints_(s_.info.maxPoints),
        contourLimit_(s_.info.contourCount),
        x_(s_.x),
        y_(s_.y) {
    // Segments need a begun contour: the last one begun, when there is one.
    if (s_.glyph && reinterpret_cast<uint8_t*>(contour_) > first_) current_ = contour_ - 1;
    segmentMark_ = segments_;
    pointMark_ = used_;
  }

  [[gnu::always_inline]] uint16_t beginContour(uint16_t orientation) noexcept {
    // The contours begun, divided in the pointer's width (a 64-bit quotient is a long sequence in 32 bits).
    if (!s_.glyph || (reinterpret_cast<const uint8_t*>(contour_) - first_) /
                             static_cast<ptrdiff_t>(sizeof(pelmOutlineContour)) >=
                         contourLimit_)
      return pelmErrOutlineMemory;
    closeCounts();
    pelmOutlineContour* c = contour_;
    c->segmentCount = c->pointCount = 0;
    c->orientation = orientation;
    c->segmentOffset = static_cast<uint32_t>(kinds_ + segments_ - first_);
    c->pointOffset = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(points_ + 2 * used_) - first_);
    current_ = c;
    ++contour_;
    return 0;
  }
  [[gnu::always_inline]] uint16_t moveTo(int32_t x, int32_t y) noexcept { return add1(pelmSegMove, x, y); }
  [[gnu::always_inline]] uint16_t lineTo(int32_t x, int32_t y) noexcept { return add1(pelmSegLine, x, y); }
  [[gnu::always_inline]] uint16_t quadTo(int32_t x1, int32_t y1, int32_t x2, int32_t y2) noexcept {
    if (!current_ || segments_ + 1 > maxSegments_ || used_ + 2 > maxPoints_) return pelmErrOutlineMemory;
    kinds_[segments_++] = 2;
    int32_t* p = points_ + 2 * used_;
    p[0] = x1;
    p[1] = y1;
    p[2] = x2;
    p[3] = y2;
    used_ += 2;
    x_ = x2;
    y_ = y2;
    return 0;
  }
  [[gnu::always_inline]] uint16_t endContour() noexcept { return 0; }
  // Room for `segments` more segments of `points` more points (in contours still to begin).
  [[gnu::always_inline]] bool room(int64_t segments, int64_t points) const noexcept {
    return s_.glyph && segments_ + segments <= maxSegments_ && used_ + points <= maxPoints_;
  }
  // Writing at the cursors directly (after `room`): the next segment kind and point, and the cursors
  // past what was written.
  [[gnu::always_inline]] uint8_t* kindCursor() const noexcept { return kinds_ + segments_; }
  [[gnu::always_inline]] int32_t* pointCursor() const noexcept { return points_ + 2 * used_; }
  [[gnu::always_inline]] void advance(const uint8_t* kindsEnd, const int32_t* pointsEnd) noexcept {
    const int32_t used = static_cast<int32_t>((pointsEnd - points_) / 2);
    if (used > used_) {
      x_ = pointsEnd[-2];
      y_ = pointsEnd[-1];
    }
    segments_ = static_cast<int32_t>(kindsEnd - kinds_);
    used_ = used;
  }
  // Stores the counts and cursors back into the processor's state.
  [[gnu::always_inline]] void finish() noexcept {
    closeCounts();
    s_.contour = contour_;
    s_.segmentsUsed = static_cast<int16_t>(segments_);
    s_.pointsUsed = static_cast<int16_t>(used_);
    s_.x = x_;
    s_.y = y_;
  }

 private:
  [[gnu::always_inline]] uint16_t add1(uint8_t kind, int32_t x, int32_t y) noexcept {
    if (!current_ || segments_ + 1 > maxSegments_ || used_ + 1 > maxPoints_) return pelmErrOutlineMemory;
    kinds_[segments_++] = kind;
    int32_t* p = points_ + 2 * used_;
    p[0] = x;
    p[1] = y;
    ++used_;
    x_ = x;
    y_ = y;
    return 0;
  }
  // The segments and points written since the last mark go to the current contour's record.
  [[gnu::always_inline]] void closeCounts() noexcept {
    if (current_) {
      current_->segmentCount += static_cast<uint32_t>(segments_ - segmentMark_);
      current_->pointCount += static_cast<uint32_t>(used_ - pointMark_);
    }
    segmentMark_ = segments_;
    pointMark_ = used_;
  }

  pelmOutlineState& s_;
  uint8_t* first_;
  uint8_t* kinds_;
  int32_t* points_;
  pelmOutlineContour* contour_;
  pelmOutlineContour* current_ = nullptr;
  int32_t segments_, used_, maxSegments_, maxPoints_, contourLimit_;
  int32_t segmentMark_ = 0, pointMark_ = 0;
  int32_t x_, y_;
};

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
