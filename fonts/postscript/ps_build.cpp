// The outline builder: design-unit moveto, lineto, curveto, closepath and flex transformed (through
// the hint maps where the transform is axis-aligned) into the context's outline store, with the
// device and design bounding boxes and the run tracking of the crossing-list scan converter.
//
// Store layout (one glyph): points as 32-bit x, y pairs upward from the start, each contour beginning
// with an 8-byte slot for its start point; one segment-kind byte per segment (1 line, 0 cubic)
// downward from the end, below each contour's 4-byte header (segment count, curve count | 0x8000).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fonts/engine/fixed.h"
#include "fonts/postscript/ps_font.h"

namespace {

// Turns path calls in design units into device contours in 1/16 pixel. pelmPsBeginGlyph resets the
// boxes, cursors and hint maps; outside a metrics pass, moveto, lineto and curveto send their
// points through point(), which transforms them and widens both boxes. pelmPsClosePath then
// completes the contour in the store, and pelmPsEndGlyph publishes the totals. Points and kind
// bytes grow toward each other, so segment writes follow a room() check. A metrics pass stores no
// outline: it gathers the design box, which later seeds the hint maps through pelmHintReset.
constexpr int32_t kClamp = 0x3FFFFFFF;

// The bound is 2^30 - 1, so the difference of two clamped values still fits in 32 bits.
int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -kClamp, kClamp)); }
// With 32768 meaning one pixel per design unit, the shift by 11 leaves sixteenths of a pixel, and
// 1024 rounds to nearest: 100 units at 1638 give (163800 + 1024) >> 11 = 80, five pixels.
int64_t prod(int64_t v, int64_t m) { return (v * m + 1024) >> 11; }
int32_t lin(int64_t x, int64_t mx, int64_t y, int64_t my) { return clamp32(prod(x, mx) + prod(y, my)); }

void box(int32_t* b, int32_t x, int32_t y) {
  b[0] = std::min(b[0], x);
  b[1] = std::min(b[1], y);
  b[2] = std::max(b[2], x);
  b[3] = std::max(b[3], y);
}

void putPoint(uint8_t* store, int32_t at, int32_t x, int32_t y) {
  std::memcpy(store + at, &x, 4);
  std::memcpy(store + at + 4, &y, 4);
}

// Room for `points` points and `kinds` kind bytes below the open contour's header.
bool room(const pelmPsFont* ps, int points, int kinds) {
  // kindCursor is the next free kind byte, so after the kind writes the lowest used byte is
  // kindCursor - kinds + 1. The points may end exactly there but not pass it.
  return ps->pointCursor + 8 * points <= ps->kindCursor - kinds + 1;
}

// The run count and crossing bound of one segment end (only with crossing lists).
void trackPoint(pelmContext* ctx, pelmPsFont* ps, int32_t y, bool* flipped) {
  // A run is a stretch of steady vertical direction. The first segment end after a moveto sets the
  // direction, an equal y counting as rising; later equal values do not reverse it. Heights 0, 32,
  // 16, 48 make three runs: one from the moveto and one per reversal.
  if (ps->firstSegment) {
    ps->rising = y >= ps->lastDevY;
    ps->firstSegment = 0;
  }
  if ((ps->rising && y < ps->lastDevY) || (!ps->rising && y > ps->lastDevY)) {
    ++ps->runCount;
    ps->rising = !ps->rising;
    if (flipped) *flipped = true;
  }
  (void)ctx;
  ps->lastDevY = y;
}

void addBound(pelmContext* ctx, int64_t rows) {
  // The sum is formed in 64 bits and saturates, so a huge outline cannot wrap the bound to a
  // negative number.
  ctx->crossingBound = static_cast<int32_t>(std::min<int64_t>(int64_t{ctx->crossingBound} + rows, 0x7FFFFFFF));
}

// Transforms, updates the boxes, checks the design point.
void point(pelmPsFont* ps, int32_t x, int32_t y, int32_t* X, int32_t* Y) {
  // A new stem in mid-glyph clears the prepared flag, and the lookups need sorted maps with
  // current slopes, so the flag is tested at each point.
  if (!ps->prepared) pelmHintPrepare(ps);
  pelmPsTransformPoint(ps, x, y, X, Y);
  box(ps->devBox, *X, *Y);
  box(ps->designBox, x, y);
}

}  // namespace

void pelmPsTransformPoint(pelmPsFont* ps, int32_t x, int32_t y, int32_t* X, int32_t* Y) noexcept {
  const int64_t m00 = ps->m[0], m01 = ps->m[1], m10 = ps->m[2], m11 = ps->m[3];
  // hx is indexed by design x and hy by design y, whichever device axis the result lands on: case
  // 1 swaps the axes, case 3 keeps them. Cases with one lookup take the other coordinate from the
  // matrix. The caller must have prepared the maps.
  switch (ps->selector) {
    case 1: *X = pelmHintMapLookup(ps->hy, y); *Y = pelmHintMapLookup(ps->hx, x); break;
    case 2: *X = pelmHintMapLookup(ps->hy, y); *Y = lin(x, m10, y, m11); break;
    case 3: *X = pelmHintMapLookup(ps->hx, x); *Y = pelmHintMapLookup(ps->hy, y); break;
    case 5: *X = pelmHintMapLookup(ps->hx, x); *Y = lin(x, m10, y, m11); break;
    case 6: *X = lin(x, m00, y, m01); *Y = pelmHintMapLookup(ps->hy, y); break;
    case 7: *X = lin(x, m00, y, m01); *Y = pelmHintMapLookup(ps->hx, x); break;
    case 9: {
      *X = clamp32(pelmRound32((double(x) * m00 + double(y) * m01) / 2048));
      *Y = clamp32(pelmRound32((double(x) * m10 + double(y) * m11) / 2048));
      break;
    }
    default: *X = lin(x, m00, y, m01); *Y = lin(x, m10, y, m11); break;  // 0, 4, 8
  }
}

uint16_t pelmPsBeginGlyph(pelmContext* ctx, pelmPsFont* ps, int32_t, int32_t, int32_t width) {
  pelmGlyphInfo& gi = ctx->glyphInfo;
  ps->contourOpen = 0;
  ps->runCount = 0;
  // The boxes start inverted, so the first ordinary point becomes both minimum and maximum.
  ps->devBox[0] = ps->devBox[1] = ps->designBox[0] = ps->designBox[1] = 32000;
  ps->devBox[2] = ps->devBox[3] = ps->designBox[2] = ps->designBox[3] = -32000;
  // This reads the metrics box still held from earlier, so it must run before the new glyph's box
  // replaces it in pelmPsEndGlyph.
  if (const uint16_t rc = pelmHintReset(ps)) return rc;
  gi.verticalOffset[0] = gi.verticalOffset[1] = 0;
  const double xx = ps->fontMatrix[0];
  // A matrix scale of 0.001 gives 1000 units per em; a zero scale falls back to 1000 instead of
  // dividing by zero.
  const double upem = xx != 0 ? std::fabs(1.0 / xx) : 1000.0;
  const int16_t u = static_cast<int16_t>(std::clamp<double>(std::floor(upem + 0.5), 1, 32767));
  gi.unitsPerEmX = gi.unitsPerEmY = u;
  ps->advance = static_cast<int16_t>(std::clamp(width, -32768, 32767));
  gi.advanceDesign = ps->advance;
  ps->contours = 0;
  // Headers sit on even offsets. Kind bytes start three bytes below the header: with a header at
  // 1000 the first kind goes to 997.
  ps->headerCursor = (pelmOutlineStoreSize - 4) & ~1;
  ps->kindCursor = ps->headerCursor - 3;
  ps->firstSlot = 0;
  ps->pointCursor = 8;
  ps->segments = ps->curves = 0;
  return 0;
}

uint16_t pelmPsMoveTo(pelmContext* ctx, pelmPsFont* ps, int32_t x, int32_t y) {
  ps->cx = x;
  ps->cy = y;
  if (ps->metricsPass) {
    box(ps->designBox, x, y);
    ps->contourOpen = 1;
    return 0;
  }
  ps->contourOpen = 1;
  int32_t X, Y;
  point(ps, x, y, &X, &Y);
  // Nothing is stored yet. The start point is kept here until closepath writes it, so a moveto
  // without segments takes no store space.
  ps->startX = X;
  ps->startY = Y;
  ps->lastX = X;
  if (ctx->xf.crossingList) {
    ps->lastDevY = Y;
    // The moveto opens a run whose direction stays unknown until the next segment end.
    ++ps->runCount;
    ps->firstSegment = 1;
  }
  return 0;
}

uint16_t pelmPsLineTo(pelmContext* ctx, pelmPsFont* ps, int32_t x, int32_t y) {
  if (!ps->contourOpen) return pelmPsErrNoContour;
  ps->cx = x;
  ps->cy = y;
  if (ps->metricsPass) {
    box(ps->designBox, x, y);
    ++ps->segments;
    return 0;
  }
  int32_t X, Y;
  point(ps, x, y, &X, &Y);
  if (ctx->xf.crossingList) {
    // Taken before trackPoint overwrites lastDevY. Both end rows count: from y 20 to y 70 the line
    // touches rows 1 to 4 and adds 4.
    const int32_t prev = ps->lastDevY;
    trackPoint(ctx, ps, Y, nullptr);
    addBound(ctx, std::llabs(int64_t{Y >> 4} - (prev >> 4)) + 1);
  }
  // Tested before any write, so a full store leaves the cursors as they were. The segment count
  // must also fit the header's 16-bit field.
  if (!room(ps, 1, 1) || ps->segments == 0xFFFF) return pelmPsErrStoreFull;
  uint8_t* store = ctx->outlineStore;
  store[ps->kindCursor--] = 1;
  putPoint(store, ps->pointCursor, X, Y);
  ps->pointCursor += 8;
  ++ps->segments;
  ps->lastX = X;
  return 0;
}

uint16_t pelmPsCurveTo(pelmContext* ctx, pelmPsFont* ps, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                       int32_t y3) {
  if (!ps->contourOpen) return pelmPsErrNoContour;
  ps->cx = x3;
  ps->cy = y3;
  if (ps->metricsPass) {
    box(ps->designBox, x1, y1);
    box(ps->designBox, x2, y2);
    box(ps->designBox, x3, y3);
    ++ps->segments;
    return 0;
  }
  int32_t X[3], Y[3];
  // Control points widen the boxes too. A cubic stays within the hull of its control points, so
  // the box encloses the curve without solving for its extremes.
  point(ps, x1, y1, &X[0], &Y[0]);
  point(ps, x2, y2, &X[1], &Y[1]);
  point(ps, x3, y3, &X[2], &Y[2]);
  if (ctx->xf.crossingList) {
    const int32_t y0 = ps->lastDevY;
    bool f1 = false, f2 = false;
    // The flags tell whether the first or second control point reversed the direction, and choose
    // the sum below. A reversal at the end point only adds to the run count.
    trackPoint(ctx, ps, Y[0], &f1);
    trackPoint(ctx, ps, Y[1], &f2);
    trackPoint(ctx, ps, Y[2], nullptr);
    auto r = [](int32_t v) { return int64_t{v >> 4}; };
    int64_t rows;
    if (!f1 && !f2) {
      // Without a flagged reversal the rows are those of the whole vertical span: heights 0, 16,
      // 32, 48 give rows 0 to 3, so 4.
      const int32_t lo = std::min({y0, Y[0], Y[1], Y[2]}), hi = std::max({y0, Y[0], Y[1], Y[2]});
      rows = r(hi) - r(lo) + 1;
    } else if (f1 && !f2) {
      rows = std::llabs(r(Y[0]) - r(y0)) + 1 + std::llabs(r(Y[2]) - r(Y[0])) + 1;
    } else if (!f1) {
      rows = std::llabs(r(Y[1]) - r(y0)) + 1 + std::llabs(r(Y[2]) - r(Y[1])) + 1;
    } else {
      rows = std::llabs(r(Y[0]) - r(y0)) + 1 + std::llabs(r(Y[1]) - r(Y[0])) + 1 + std::llabs(r(Y[2]) - r(Y[1])) + 1;
    }
    addBound(ctx, rows);
    // A curve with four equal heights never reverses, so its extra run is added here.
    if (y0 == Y[0] && Y[0] == Y[1] && Y[1] == Y[2]) ++ps->runCount;
  }
  // One test covers all three points and the kind byte, so a curve is never stored in part.
  if (!room(ps, 3, 1) || ps->segments == 0xFFFF) return pelmPsErrStoreFull;
  uint8_t* store = ctx->outlineStore;
  store[ps->kindCursor--] = 0;
  for (int i = 0; i < 3; ++i) {
    putPoint(store, ps->pointCursor, X[i], Y[i]);
    ps->pointCursor += 8;
  }
  ++ps->segments;
  ++ps->curves;
  ps->lastX = X[2];
  return 0;
}

uint16_t pelmPsClosePath(pelmContext* ctx, pelmPsFont* ps) {
  // A contour of a moveto alone leaves nothing: the next moveto starts afresh.
  if (!ps->contourOpen || ps->segments == 0) {
    ps->contourOpen = 0;
    return 0;
  }
  ps->contourOpen = 0;
  if (ps->metricsPass) {
    // The count matters even without an outline: pelmPsEndGlyph keeps the design box only if a
    // contour was closed.
    ++ps->contours;
    ps->segments = ps->curves = 0;
    return 0;
  }
  if (ctx->xf.crossingList) {
    const int32_t prev = ps->lastDevY;
    trackPoint(ctx, ps, ps->startY, nullptr);
    addBound(ctx, std::llabs(int64_t{ps->startY >> 4} - (prev >> 4)) + 1);
  }
  if (!room(ps, 1, 1) || ps->segments == 0xFFFF) return pelmPsErrStoreFull;
  uint8_t* store = ctx->outlineStore;
  // The closing line is stored even when the last point already equals the start, so the start
  // point appears in the slot and again at the end.
  store[ps->kindCursor--] = 1;
  putPoint(store, ps->pointCursor, ps->startX, ps->startY);
  ps->pointCursor += 8;
  ++ps->segments;
  const uint16_t segs = ps->segments, curves = static_cast<uint16_t>(ps->curves | 0x8000);
  std::memcpy(store + ps->headerCursor, &segs, 2);
  std::memcpy(store + ps->headerCursor + 2, &curves, 2);
  putPoint(store, ps->firstSlot, ps->startX, ps->startY);
  // The closing line counts as a line: two linetos and one curve make 4 segments, of which 3 are
  // lines and 1 is a cubic.
  ctx->glyphInfo.lines += ps->segments - ps->curves;
  ctx->glyphInfo.cubics += ps->curves;
  ++ps->contours;
  ps->segments = ps->curves = 0;
  // The next contour: its slot after these points, its header just below these kinds.
  ps->firstSlot = ps->pointCursor;
  ps->pointCursor += 8;
  // kindCursor + 1 is the lowest byte in use; the header goes 4 bytes below it, rounded down to an
  // even offset.
  ps->headerCursor = (ps->kindCursor + 1 - 4) & ~1;
  ps->kindCursor = ps->headerCursor - 3;
  // The slot and header are reserved ahead, so even the last contour must leave room for another.
  if (ps->pointCursor > ps->kindCursor + 1) return pelmPsErrStoreFull;
  return 0;
}

uint16_t pelmPsFlex(pelmContext* ctx, pelmPsFont* ps, int32_t rx, int32_t ry, const int32_t c1[6], const int32_t c2[6],
                    int32_t depth) {
  const uint16_t bits = ctx->fontContext.formatWord & 0x300;
  const int64_t d = depth;
  // The depth becomes a distance in 1/16 pixel: a depth of 50 gives 4, 8, 10 or 50, depending on
  // the two format bits.
  const int64_t threshold = bits == 0 ? d * 8 / 100 : bits == 0x100 ? d * 16 / 100 : bits == 0x200 ? d * 20 / 100 : d;
  if (!ps->metricsPass) {
    // The direct transforms below bypass point(), which keeps the reference point out of the boxes
    // but leaves the maps to be prepared here.
    pelmHintPrepare(ps);
    int32_t jx, jy, rX, rY, ex, ey, X, Y;
    pelmPsTransformPoint(ps, c1[4], c1[5], &jx, &jy);
    pelmPsTransformPoint(ps, rx, ry, &rX, &rY);
    pelmPsTransformPoint(ps, c2[4], c2[5], &ex, &ey);
    int64_t measure;
    // The measure is how far the joint of the two curves stands off the base, taken across the
    // flex: in x when reference and end share a device x, in y when they share a y, otherwise
    // across the longer extent.
    if (rX == ex) {
      pelmPsTransformPoint(ps, rx, c1[5], &X, &Y);
      measure = std::llabs(int64_t{jx} - X);
    } else if (rY == ey) {
      pelmPsTransformPoint(ps, c1[4], ry, &X, &Y);
      measure = std::llabs(int64_t{jy} - Y);
    } else if (std::llabs(int64_t{ey} - rY) < std::llabs(int64_t{ex} - rX)) {
      pelmPsTransformPoint(ps, c1[4], c2[5], &X, &Y);
      measure = std::llabs(int64_t{jy} - Y);
    } else {
      pelmPsTransformPoint(ps, c2[4], c1[5], &X, &Y);
      measure = std::llabs(int64_t{jx} - X);
    }
    // A flex shallower than the threshold becomes one straight line to its end point. A metrics
    // pass never gets here, so its box covers the curves.
    if (measure < threshold) return pelmPsLineTo(ctx, ps, c2[4], c2[5]);
  }
  if (const uint16_t rc = pelmPsCurveTo(ctx, ps, c1[0], c1[1], c1[2], c1[3], c1[4], c1[5])) return rc;
  return pelmPsCurveTo(ctx, ps, c2[0], c2[1], c2[2], c2[3], c2[4], c2[5]);
}

uint16_t pelmPsEndGlyph(pelmContext* ctx, pelmPsFont* ps) {
  pelmGlyphInfo& gi = ctx->glyphInfo;
  gi.contourCount = static_cast<int16_t>(std::min(ps->contours, 0x7FFF));
  if (ps->contours == 0) {
    // An all-zero metrics box also tells pelmHintReset that no glyph box is known.
    gi.box[0] = gi.box[1] = gi.box[2] = gi.box[3] = 0;
    for (int32_t& v : ps->metrics.box) v = 0;
  } else {
    gi.box[0] = ps->devBox[0];
    // The order changes here: devBox holds xMin, yMin, xMax, yMax, while the glyph record takes
    // both x limits first.
    gi.box[1] = ps->devBox[2];
    gi.box[2] = ps->devBox[1];
    gi.box[3] = ps->devBox[3];
    for (int i = 0; i < 4; ++i) ps->metrics.box[i] = ps->designBox[i];
  }
  gi.origin[0] = gi.origin[1] = 0;
  gi.onePixel[0] = gi.onePixel[1] = 16;
  gi.crossingSizing = ps->runCount;
  return 0;
}
