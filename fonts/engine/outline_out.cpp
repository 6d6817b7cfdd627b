/*
 * Turns the path that a font's emitter draws into an outline glyph, in two passes over the same
 * set of output procedures. The sizing pass settles how many segments and points the block must
 * hold and leaves the result in ctx->glyphInfo. The render pass has the emitter allocate the block
 * through beginGlyph, append contours and segments to it, and finish it in endGlyph.
 * pelmOutlineSize therefore has to run before pelmOutlineRender for the same glyph. Both passes
 * take the curve depth from the same functions and the same grid shift, so a flattened curve
 * yields as many lines as were counted for it.
 */
#include "fonts/engine/outline_out.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fonts/engine/abort.h"
#include "fonts/engine/codes.h"
#include "fonts/engine/embolden.h"
#include "fonts/engine/pools.h"

namespace {

pelmOutlineState& state(pelmContext* ctx) { return ctx->outline; }

// The grid's subpixel shift: PostScript outlines in 1/16 pixel, the others in 1/64.
void setGrid(pelmContext* ctx, const pelmFont* font) { ctx->gridShift = font->format == pelmFormatPs ? 4 : 6; }

// Hinted points may lie anywhere in 32 bits: second differences and sums are formed in 64 bits.
int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// Splits the curve at its middle n times and emits only the interior points, 2^n - 1 of them; the
// caller adds the end point. For x values 0, 8, 16 the half-way controls are 4 and 12 and the
// middle is 8.
uint16_t quadSubdivide(pelmContext* ctx, void* data, pelmLineFn line, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                       int64_t x2, int64_t y2, int n) {
  const int64_t qx0 = (x0 + x1 + 1) >> 1, qy0 = (y0 + y1 + 1) >> 1;
  const int64_t qx1 = (x1 + x2 + 1) >> 1, qy1 = (y1 + y2 + 1) >> 1;
  const int64_t mx = (qx0 + qx1 + 1) >> 1, my = (qy0 + qy1 + 1) >> 1;
  if (n > 1)
    if (const uint16_t rc = quadSubdivide(ctx, data, line, x0, y0, qx0, qy0, mx, my, n - 1)) return rc;
  // The middle comes after the left half and before the right one, which keeps the points in path
  // order. A nonzero result from the callback stops the walk.
  if (const uint16_t rc = line(ctx, data, static_cast<int32_t>(mx), static_cast<int32_t>(my))) return rc;
  if (n > 1) return quadSubdivide(ctx, data, line, mx, my, qx1, qy1, x2, y2, n - 1);
  return 0;
}

uint16_t cubicSubdivide(pelmContext* ctx, void* data, pelmLineFn line, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                        int64_t x2, int64_t y2, int64_t x3, int64_t y3, int n) {
  // The right half is walked in place, the left half recursively: depth stays at n.
  for (;;) {
    // The middle is formed straight from the four controls and rounded once: 0, 0, 8, 8 gives (0 +
    // 0 + 24 + 8 + 4) >> 3 = 4.
    const int64_t mx = (x0 + 3 * x1 + 3 * x2 + x3 + 4) >> 3, my = (y0 + 3 * y1 + 3 * y2 + y3 + 4) >> 3;
    if (n > 1) {
      // The control next to an end point rounds down, while the one next to the middle rounds to
      // nearest. Changing either moves the emitted points.
      const int64_t lx1 = (x0 + x1) >> 1, ly1 = (y0 + y1) >> 1;
      const int64_t lx2 = (x0 + 2 * x1 + x2 + 2) >> 2, ly2 = (y0 + 2 * y1 + y2 + 2) >> 2;
      if (const uint16_t rc = cubicSubdivide(ctx, data, line, x0, y0, lx1, ly1, lx2, ly2, mx, my, n - 1)) return rc;
    }
    if (const uint16_t rc = line(ctx, data, static_cast<int32_t>(mx), static_cast<int32_t>(my))) return rc;
    if (n <= 1) return 0;
    // The right half's controls need the old x1 to x3, so they are computed before the assignments
    // below overwrite them.
    const int64_t rx1 = (x1 + 2 * x2 + x3 + 2) >> 2, ry1 = (y1 + 2 * y2 + y3 + 2) >> 2;
    const int64_t rx2 = (x2 + x3) >> 1, ry2 = (y2 + y3) >> 1;
    x0 = mx;
    y0 = my;
    x1 = rx1;
    y1 = ry1;
    x2 = rx2;
    y2 = ry2;
    --n;
  }
}

// Counts the halvings needed until the deviation m is within the limit. Each halving of a curve
// quarters its second differences, hence the shift by 2. With grid shift 6 the limit is 512: m =
// 4096 goes to 1024 and then 256, so the depth is 2, while m = 512 needs none.
int depthOf(int64_t m, int gridShift) {
  const int64_t limit = int64_t{8} << gridShift;
  int n = 0;
  while (limit < m) {
    m >>= 2;
    ++n;
  }
  return n;
}

int64_t spread(int64_t a, int64_t b) { return a < b ? a + 2 * b : b + 2 * a; }

// Counting processor.
pelmCountState* counter(void* data) { return static_cast<pelmCountState*>(data); }

// In counting mode the existing counts are kept, because flattening adjusts them; otherwise they
// restart at zero and countLineTo adds to them.
uint16_t countBeginGlyph(pelmContext* ctx, void* data, const pelmGlyphInfo*) {
  if (!ctx->countingMode) ctx->glyphInfo.lines = ctx->glyphInfo.quadratics = ctx->glyphInfo.cubics = 0;
  counter(data)->runCount = 0;
  return 0;
}
uint16_t countNothing(pelmContext*, void*) { return 0; }
uint16_t countBeginContour(pelmContext*, void* data, uint16_t) {
  counter(data)->contourStart = 1;
  return 0;
}
uint16_t countMoveTo(pelmContext* ctx, void* data, int32_t x, int32_t y) {
  pelmCountState* s = counter(data);
  s->x = x;
  s->y = y;
  if (ctx->xf.crossingList) {
    s->previousY = y;
    s->previousUp = 1;
  }
  return 0;
}
uint16_t countLineTo(pelmContext* ctx, void* data, int32_t x, int32_t y) {
  pelmCountState* s = counter(data);
  const int sh = ctx->gridShift;
  // Number of grid rows the line touches: with shift 6, going from y = 10 to y = 200 spans rows 0
  // to 3, so 4. The running total saturates instead of wrapping.
  const int64_t rows = abs64(int64_t{y >> sh} - (s->y >> sh)) + 1;
  ctx->crossingBound = static_cast<int32_t>(std::min<int64_t>(int64_t{ctx->crossingBound} + rows, 0x7FFFFFFF));
  s->x = x;
  s->y = y;
  if (!ctx->countingMode) ++ctx->glyphInfo.lines;
  if (ctx->xf.crossingList) {
    uint8_t up = s->previousUp;
    // A horizontal line keeps the previous direction, so a flat stretch does not count as a turn.
    if (y > s->previousY) up = 1;
    else if (y < s->previousY) up = 0;
    // The first line of a contour counts two runs and each later change of vertical direction one
    // more: up, down, up gives 2 + 1 + 1 = 4.
    if (s->contourStart) {
      s->runCount += 2;
      s->contourStart = 0;
    } else if (up != s->previousUp) {
      ++s->runCount;
    }
    s->previousUp = up;
    s->previousY = y;
  }
  return 0;
}
uint16_t countQuadTo(pelmContext* ctx, void* data, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  pelmCountState* s = counter(data);
  // In counting mode pelmQuadFlatten only adjusts the counts and returns before it would call
  // countLineTo.
  if (ctx->countingMode) (void)pelmQuadFlatten(ctx, data, countLineTo, s->x, s->y, x1, y1, x2, y2);
  s->x = x2;
  s->y = y2;
  return 0;
}
uint16_t countCubicTo(pelmContext* ctx, void* data, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                      int32_t y3) {
  pelmCountState* s = counter(data);
  if (ctx->countingMode) (void)pelmCubicFlatten(ctx, data, countLineTo, s->x, s->y, x1, y1, x2, y2, x3, y3);
  s->x = x3;
  s->y = y3;
  return 0;
}

// Outline processor helpers.
int32_t contoursBegun(const pelmOutlineState& s) {
  // The number is derived from how far the contour cursor has moved past the 8-byte header, so
  // cursor and s.data must point into the same block.
  return static_cast<int32_t>(reinterpret_cast<uint8_t*>(s.contour) - (s.data + 8)) /
         static_cast<int32_t>(sizeof(pelmOutlineContour));
}

// Appends one segment kind and its points to the contour begun last, which is the record just
// before the cursor. Both limits are checked before anything is written, so a refused segment
// leaves the block and the counts as they were.
template <int points>
uint16_t addSegment(pelmContext* ctx, uint8_t kind, const int32_t* xy) {
  pelmOutlineState& s = state(ctx);
  // A contour must have begun: the contour cursor is past the first record.
  if (!s.glyph || reinterpret_cast<uint8_t*>(s.contour) < s.data + 8 + sizeof(pelmOutlineContour))
    return pelmErrOutlineMemory;
  pelmOutlineContour* c = s.contour - 1;
  const int32_t segments = s.segmentsUsed, used = s.pointsUsed;
  if (segments + 1 > s.info.maxSegments || used + points > s.info.maxPoints) return pelmErrOutlineMemory;
  s.kinds[segments] = kind;
  std::memcpy(s.points + 2 * used, xy, 8 * static_cast<size_t>(points));
  s.segmentsUsed = static_cast<int16_t>(segments + 1);
  s.pointsUsed = static_cast<int16_t>(used + points);
  ++c->segmentCount;
  c->pointCount += static_cast<uint32_t>(points);
  // The segment's last point becomes the current point, from which the next curve is flattened or
  // converted.
  s.x = xy[2 * points - 2];
  s.y = xy[2 * points - 1];
  return 0;
}

// Bytes at the end of a glyph's data block (the last segment kinds and the spare bytes after them) that
// beginGlyph clears with one store, before anything is written: a block with contours has at least 28.
constexpr int32_t kClearedEnd = 16;

// Clears what the emitter left unwritten of the block: the records of contours not begun, the points
// and segment kinds past those written, and the block's end.
void clearUnwritten(pelmOutlineState& s, int32_t begun) {
  const int32_t contours = s.info.contourCount;
  // Contour records are 20 bytes each and follow the 8-byte header, so record number begun is the
  // first one not filled.
  if (begun < contours)
    std::memset(s.data + 8 + 20 * begun, 0, static_cast<size_t>(20 * (contours - begun)));
  if (s.pointsUsed < s.info.maxPoints)
    std::memset(s.points + 2 * s.pointsUsed, 0, static_cast<size_t>(8 * (s.info.maxPoints - s.pointsUsed)));
  // The block's last bytes were cleared by beginGlyph.
  uint8_t* const kindsEnd = s.kinds + s.segmentsUsed;
  uint8_t* const cleared = s.data + s.glyph->outline.dataSize - kClearedEnd;
  if (kindsEnd < cleared) std::memset(kindsEnd, 0, static_cast<size_t>(cleared - kindsEnd));
}

uint16_t otlLineAdapter(pelmContext* ctx, void* data, int32_t x, int32_t y) { return pelmOtlLineTo(ctx, data, x, y); }

}  // namespace

// Measures how far the middle control lies from the even spacing that would make the curve
// straight. For (0,0), (64,64), (128,0) and grid shift 6 the differences are 0 and 128, the spread
// is 256 and m is 1024, which gives depth 1, or two lines.
int pelmQuadDepth(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int gridShift) noexcept {
  const int64_t dd = abs64(int64_t{x0} + x2 - 2 * int64_t{x1}), ee = abs64(int64_t{y0} + y2 - 2 * int64_t{y1});
  return depthOf(4 * spread(dd, ee), gridShift);
}

// Takes the second difference at each inner control and lets the larger one decide. For (0,0),
// (0,64), (64,64), (64,0) and grid shift 6 both spreads are 192, so m is 9216 and falls to 2304,
// 576 and 144: depth 3, or eight lines.
int pelmCubicDepth(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                   int gridShift) noexcept {
  const int64_t a = abs64(2 * int64_t{x1} - x0 - x2), b = abs64(2 * int64_t{y1} - y0 - y2);
  const int64_t c = abs64(2 * int64_t{x2} - x1 - x3), d = abs64(2 * int64_t{y2} - y1 - y3);
  return depthOf(48 * std::max(spread(a, b), spread(c, d)), gridShift);
}

// Emits 2^n lines for the curve or, in counting mode, replaces one quadratic in the counts with
// that many lines and calls nothing.
uint16_t pelmQuadFlatten(pelmContext* ctx, void* data, pelmLineFn line, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                         int32_t x2, int32_t y2) {
  const int n = pelmQuadDepth(x0, y0, x1, y1, x2, y2, ctx->gridShift);
  if (ctx->countingMode) {
    --ctx->glyphInfo.quadratics;
    ctx->glyphInfo.lines += 1 << n;
    return 0;
  }
  if (n > 0)
    if (const uint16_t rc = quadSubdivide(ctx, data, line, x0, y0, x1, y1, x2, y2, n)) return rc;
  // The end point is passed on exactly as given, so rounding in the subdivision cannot open a gap
  // to the next segment. At depth 0 this is the only line.
  return line(ctx, data, x2, y2);
}

uint16_t pelmCubicFlatten(pelmContext* ctx, void* data, pelmLineFn line, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                          int32_t x2, int32_t y2, int32_t x3, int32_t y3) {
  const int n = pelmCubicDepth(x0, y0, x1, y1, x2, y2, x3, y3, ctx->gridShift);
  if (ctx->countingMode) {
    --ctx->glyphInfo.cubics;
    ctx->glyphInfo.lines += 1 << n;
    return 0;
  }
  if (n > 0)
    if (const uint16_t rc = cubicSubdivide(ctx, data, line, x0, y0, x1, y1, x2, y2, x3, y3, n)) return rc;
  return line(ctx, data, x3, y3);
}

// Allocates the glyph, copies its metrics and lays out the data block: header, contour records,
// points, then segment kinds. The glyph pointers are cleared before the checks, so after a refusal
// the other procedures fail instead of writing to an older glyph.
uint16_t pelmOtlBeginGlyph(pelmContext* ctx, void*, const pelmGlyphInfo* info) {
  pelmOutlineState& s = state(ctx);
  s.info = *info;
  s.pointsUsed = s.segmentsUsed = 0;
  s.glyph = s.building = nullptr;
  const int32_t size = std::max<int32_t>(info->outlineSize, 0);
  const int32_t contours = std::max<int16_t>(info->contourCount, 0);
  // The block must hold what the counts promise; a glyph info that does not is refused. The 16-bit
  // counts keep the sum below 2^23.
  const int32_t least = 8 + 20 * contours + 8 * int32_t{std::max<int16_t>(info->maxPoints, 0)} +
                        std::max<int16_t>(info->maxSegments, 0);
  if (contours > 0 && size < least) return pelmErrOutlineMemory;
  // Keeps the sum of record and block size within 32 bits.
  if (size > 0x7FFFFFFF - static_cast<int32_t>(sizeof(pelmGlyph))) return pelmErrOutlineMemory;
  // The record is cleared here and the data block by endGlyph, where the emitter has written all but
  // what is cleared (an empty glyph's block is cleared at once): the block comes out as a cleared one
  // filled by the emitter would.
  auto* g = static_cast<pelmGlyph*>(pelmGlyphAllocUncleared(ctx, static_cast<int32_t>(sizeof(pelmGlyph) + size)));
  if (!g) return pelmErrOutlineMemory;
  std::memset(static_cast<void*>(g), 0, sizeof(pelmGlyph));
  s.glyph = s.building = g;
  pelmGlyphOutline& o = g->outline;
  o.dataSize = static_cast<int32_t>(size);
  o.one = 1;
  // In vertical mode the box moves by the vertical offset, in 64 bits so that the sum cannot
  // overflow before it is clamped.
  if (ctx->fontContext.modeFlags & pelmModeVertical) {
    int64_t box[4] = {info->outlineBox[0], info->outlineBox[1], info->outlineBox[2], info->outlineBox[3]};
    box[0] += info->verticalOffset[0];
    box[2] += info->verticalOffset[0];
    box[1] += info->verticalOffset[1];
    box[3] += info->verticalOffset[1];
    // Saturated as the emitted points are.
    auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    o.xMin = clamp(box[0]);
    o.yMin = clamp(box[1]);
    o.xMax = clamp(box[2]);
    o.yMax = clamp(box[3]);
  } else {
    o.xMin = info->outlineBox[0];
    o.yMin = info->outlineBox[1];
    o.xMax = info->outlineBox[2];
    o.yMax = info->outlineBox[3];
  }
  // The power of two that scales stored coordinates to pixels: no halvings and grid shift 6 give
  // -6, that is 1/64 pixel.
  o.unitExponent = static_cast<int16_t>(info->halvings - ctx->gridShift);
  o.advanceDesign = ctx->advanceOverride > 0 ? ctx->advanceOverride : info->advanceDesign;
  o.unitsPerEmX = info->unitsPerEmX;
  o.unitsPerEmY = info->unitsPerEmY;
  o.advanceRounded = info->advanceRounded;
  o.advanceX = info->advanceX;
  o.advanceY = info->advanceY;
  s.data = g->data();
  // pelmEmptyGlyph is not a failure: the glyph stays allocated and pelmOutlineRender hands it out.
  if (contours == 0) {
    std::memset(s.data, 0, static_cast<size_t>(size));
    return pelmEmptyGlyph;
  }
  const uint32_t total = static_cast<uint32_t>(size);
  const uint16_t zero = 0, count = static_cast<uint16_t>(contours);
  // In the smallest block, 28 bytes, this covers bytes 12 to 27, which lie inside the first
  // contour record.
  std::memset(s.data + size - kClearedEnd, 0, kClearedEnd);
  std::memcpy(s.data, &total, 4);
  std::memcpy(s.data + 4, &zero, 2);
  std::memcpy(s.data + 6, &count, 2);
  s.contour = reinterpret_cast<pelmOutlineContour*>(s.data + 8);
  // Two contours and room for 10 points put the points at byte 48 and the kinds at byte 128. The
  // kinds come last because single bytes need no alignment.
  s.points = reinterpret_cast<int32_t*>(s.data + 8 + 20 * contours);
  s.kinds = reinterpret_cast<uint8_t*>(s.points + 2 * int32_t{info->maxPoints});
  return 0;
}

// Opens the next contour record, or refuses when as many have begun as the glyph info announced.
uint16_t pelmOtlBeginContour(pelmContext* ctx, void*, uint16_t orientation) {
  pelmOutlineState& s = state(ctx);
  if (!s.glyph || contoursBegun(s) >= s.info.contourCount) return pelmErrOutlineMemory;
  pelmOutlineContour* c = s.contour;
  const uint8_t* first = s.data + 8;
  c->segmentCount = c->pointCount = 0;
  c->orientation = orientation;
  // Offsets count from the first contour record, not from memory, so they survive the copy into a
  // smaller block in pelmOtlEndGlyph.
  c->segmentOffset = static_cast<uint32_t>(s.kinds + s.segmentsUsed - first);
  c->pointOffset = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(s.points + 2 * s.pointsUsed) - first);
  ++s.contour;
  return 0;
}

uint16_t pelmOtlEndContour(pelmContext*, void*) { return 0; }

uint16_t pelmOtlMoveTo(pelmContext* ctx, void*, int32_t x, int32_t y) {
  const int32_t p[2] = {x, y};
  return addSegment<1>(ctx, pelmSegMove, p);
}

uint16_t pelmOtlLineTo(pelmContext* ctx, void*, int32_t x, int32_t y) {
  const int32_t p[2] = {x, y};
  return addSegment<1>(ctx, pelmSegLine, p);
}

uint16_t pelmOtlQuadTo(pelmContext* ctx, void* data, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  pelmOutlineState& s = state(ctx);
  // Output kind 1 holds lines only. The current point is passed by value, so the lines added on
  // the way do not disturb the curve being split.
  if (s.info.outputKind == 1) return pelmQuadFlatten(ctx, data, otlLineAdapter, s.x, s.y, x1, y1, x2, y2);
  const int32_t p[4] = {x1, y1, x2, y2};
  return addSegment<2>(ctx, pelmSegQuad, p);
}

uint16_t pelmOtlCubicTo(pelmContext* ctx, void* data, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                        int32_t y3) {
  pelmOutlineState& s = state(ctx);
  if (s.info.outputKind == 1) return pelmCubicFlatten(ctx, data, otlLineAdapter, s.x, s.y, x1, y1, x2, y2, x3, y3);
  const int32_t p[6] = {x1, y1, x2, y2, x3, y3};
  return addSegment<3>(ctx, pelmSegCubic, p);
}

// Raises the quadratic to a cubic: each new control lies two thirds of the way from an end point
// to the old control. For x values 0, 30, 90 they are 20 and 50. Division truncates toward zero,
// and a weighted mean of 32-bit values fits 32 bits again.
uint16_t pelmOtlQuadAsCubic(pelmContext* ctx, void* data, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const pelmOutlineState& s = state(ctx);
  const int64_t ax = (int64_t{s.x} + 2 * int64_t{x1}) / 3, ay = (int64_t{s.y} + 2 * int64_t{y1}) / 3;
  const int64_t bx = (int64_t{x2} + 2 * int64_t{x1}) / 3, by = (int64_t{y2} + 2 * int64_t{y1}) / 3;
  return pelmOtlCubicTo(ctx, data, static_cast<int32_t>(ax), static_cast<int32_t>(ay), static_cast<int32_t>(bx),
                        static_cast<int32_t>(by), x2, y2);
}

// Finishes the block: clears what was not written, gives kind 3 contours one orientation and, for
// kinds 1 and 3, moves the glyph to a block without the unused room.
uint16_t pelmOtlEndGlyph(pelmContext* ctx, void*) {
  pelmOutlineState& s = state(ctx);
  if (!s.glyph) return pelmErrOutlineMemory;
  uint8_t* first = s.data + 8;
  auto* contours = reinterpret_cast<pelmOutlineContour*>(first);
  // Taken before the block can be replaced, while the cursor still points into it.
  const int32_t begun = contoursBegun(s);
  clearUnwritten(s, begun);
  if (s.info.outputKind == 3) {
    for (int32_t i = 0; i < begun; ++i) {
      pelmOutlineContour& c = contours[i];
      if (c.orientation != 0) continue;
      auto* pts = reinterpret_cast<int32_t*>(first + c.pointOffset);
      // An empty contour sets b to 0 and skips the loop; an unsigned 0 - 1 would wrap.
      for (uint32_t a = 0, b = c.pointCount ? c.pointCount - 1 : 0; a < b; ++a, --b) {
        std::swap(pts[2 * a], pts[2 * b]);
        std::swap(pts[2 * a + 1], pts[2 * b + 1]);
      }
      // The first kind is the move and stays in front. Move A, line B, quadratic C D turns into
      // move D, quadratic C B, line A, so the points reverse fully but the kinds only from the
      // second on.
      if (c.segmentCount > 1) std::reverse(first + c.segmentOffset + 1, first + c.segmentOffset + c.segmentCount);
      c.orientation = 1;
    }
  }
  if ((s.info.outputKind == 1 || s.info.outputKind == 3) && s.building) {
    const int32_t sparePoints = s.info.maxPoints - s.pointsUsed;
    // Seven of 10 points and 7 of 8 segments used leave 8 * 3 + 1 = 25 bytes to give back.
    const int32_t surplus = 8 * sparePoints + (s.info.maxSegments - s.segmentsUsed);
    if (surplus > 0) {
      uint8_t* kindsTo = reinterpret_cast<uint8_t*>(s.points + 2 * s.pointsUsed);
      // The kinds slide down to the end of the used points; the two ranges may overlap, hence
      // memmove.
      std::memmove(kindsTo, s.kinds, static_cast<size_t>(s.segmentsUsed));
      s.kinds = kindsTo;
      // Only the kinds moved, so the point offsets stay valid.
      for (int32_t i = 0; i < begun; ++i) contours[i].segmentOffset -= static_cast<uint32_t>(8 * sparePoints);
      pelmGlyph* old = s.glyph;
      const int32_t size = old->outline.dataSize - surplus;
      auto* g = static_cast<pelmGlyph*>(pelmGlyphAllocUncleared(ctx, static_cast<int32_t>(sizeof(pelmGlyph)) + size));
      if (!g) {
        // Both pointers are cleared with the free, or pelmOutlineRender would free the old glyph a
        // second time.
        pelmGlyphMemFree(ctx, old);
        s.glyph = s.building = nullptr;
        return pelmErrOutlineMemory;
      }
      std::memcpy(g, old, sizeof(pelmGlyph) + static_cast<size_t>(size));
      g->outline.dataSize = size;
      const uint32_t total = static_cast<uint32_t>(size);
      // The block's header repeats its size and still holds the old one after the copy.
      std::memcpy(g->data(), &total, 4);
      pelmGlyphMemFree(ctx, old);
      s.glyph = s.building = g;
      s.data = g->data();
    }
  }
  return 0;
}

void pelmOutlineProcsInstall(pelmContext* ctx, int16_t outputKind, uint16_t family) noexcept {
  pelmOutputProcs& p = ctx->outputProcs;
  p.beginGlyph = pelmOtlBeginGlyph;
  p.endGlyph = pelmOtlEndGlyph;
  p.beginContour = pelmOtlBeginContour;
  p.endContour = pelmOtlEndContour;
  p.moveTo = pelmOtlMoveTo;
  p.lineTo = pelmOtlLineTo;
  p.quadTo = outputKind == 3 && (family == pelmFormatTt || family == pelmFormatFamily) ? pelmOtlQuadAsCubic : pelmOtlQuadTo;
  p.cubicTo = pelmOtlCubicTo;
  p.data = &ctx->outline;
}

// True only while the listed procedures are the ones installed here and the output kind is 2. The
// kind is read from the copy that pelmOtlBeginGlyph makes, so the answer holds for the current
// glyph only after that call.
bool pelmOtlPlainQuadratic(const pelmContext* ctx) noexcept {
  const pelmOutputProcs& p = ctx->outputProcs;
  return p.data == &ctx->outline && ctx->outline.info.outputKind == 2 && p.beginContour == pelmOtlBeginContour &&
         p.endContour == pelmOtlEndContour && p.moveTo == pelmOtlMoveTo && p.lineTo == pelmOtlLineTo &&
         p.quadTo == pelmOtlQuadTo;
}

// The procedures keep a pointer to st, so it must live as long as they are in use.
void pelmCountProcsInstall(pelmContext* ctx, pelmCountState* st) noexcept {
  std::memset(st, 0, sizeof *st);
  pelmOutputProcs& p = ctx->outputProcs;
  p.beginGlyph = countBeginGlyph;
  p.endGlyph = countNothing;
  p.beginContour = countBeginContour;
  p.endContour = countNothing;
  p.moveTo = countMoveTo;
  p.lineTo = countLineTo;
  p.quadTo = countQuadTo;
  p.cubicTo = countCubicTo;
  p.data = st;
}

// Runs the emitter at the origin with the counting procedures. The embolden step comes after the
// installation because it works on the installed procedures, and the data pointer is read after
// both. An empty glyph counts as success.
uint16_t pelmOutlineCount(pelmContext* ctx, pelmFont* font, pelmCountState* st) noexcept {
  if (!font || !font->ops || !font->ops->glyphEmit) return pelmErrOutputKind;
  setGrid(ctx, font);
  pelmCountProcsInstall(ctx, st);
  if (ctx->fontContext.emboldenAmount != 0) pelmEmboldenChain(&ctx->fontContext, ctx);
  const uint16_t rc = pelmGuarded([&] { return font->ops->glyphEmit(ctx, ctx->outputProcs.data, font, 0, 0); });
  return rc == pelmEmptyGlyph ? 0 : rc;
}

uint16_t pelmOutlineSize(pelmContext* ctx, pelmFont* font) noexcept {
  pelmGlyphInfo& gi = ctx->glyphInfo;
  const bool embolden = ctx->fontContext.emboldenAmount != 0;
  if (gi.outputKind == 1 || embolden) {
    // Without emboldening, curves are swapped for lines in the counts already present; with it,
    // the lines are counted afresh as they arrive.
    ctx->countingMode = !embolden;
    pelmCountState st;
    const uint16_t rc = pelmOutlineCount(ctx, font, &st);
    // Reset before the result is tested, so an error cannot leave counting mode on for the render
    // pass.
    ctx->countingMode = 0;
    if (rc) return rc;
  }
  const int64_t q = gi.quadratics, c = gi.cubics;
  // Each contour adds one move. Four lines, two quadratics and one contour make 7 segments; in
  // kind 2 that is 9 points and 7 + 72 + 20 + 11 = 110 bytes.
  const int64_t segments = int64_t{gi.lines} + q + c + gi.contourCount;
  int64_t points = segments;
  if (gi.outputKind == 2) points += q;
  // A quadratic stored as a cubic takes two points more than its segment count. Room reserved but
  // not used is given back by pelmOtlEndGlyph.
  if (gi.outputKind == 3) points += 2 * q + 5 * c;
  // Both counts are stored in 16 bits, so larger outlines are refused here.
  if (segments < 0 || points > 0x7FFF || segments > 0x7FFF) return pelmErrOutlineMemory;
  gi.maxPoints = static_cast<int16_t>(points);
  gi.maxSegments = static_cast<int16_t>(segments);
  gi.outlineSize = static_cast<int32_t>(segments + 8 * points + 20 * int64_t{gi.contourCount} + 11);
  return 0;
}

// Emits the glyph at x, y into a new block and passes it out through the last argument, which is
// left untouched on failure. pelmEmptyGlyph is returned along with a glyph.
uint16_t pelmOutlineRender(pelmContext* ctx, pelmFont* font, int32_t x, int32_t y, pelmGlyph** out) noexcept {
  if (!font || !font->ops || !font->ops->glyphEmit) return pelmErrOutputKind;
  setGrid(ctx, font);
  // Without this, a failure before pelmOtlBeginGlyph would free the glyph of an earlier call,
  // which its caller may still hold.
  ctx->outline.glyph = ctx->outline.building = nullptr;
  if (ctx->glyphInfo.contourCount == 0) ctx->glyphInfo.outlineSize = 0;
  pelmOutlineProcsInstall(ctx, ctx->glyphInfo.outputKind, font->format);
  if (ctx->fontContext.emboldenAmount != 0) pelmEmboldenChain(&ctx->fontContext, ctx);
  const uint16_t rc = pelmGuarded([&] { return font->ops->glyphEmit(ctx, ctx->outputProcs.data, font, x, y); });
  if (rc != 0 && rc != pelmEmptyGlyph) {
    if (ctx->outline.building) pelmGlyphMemFree(ctx, ctx->outline.building);
    ctx->outline.glyph = ctx->outline.building = nullptr;
    return rc;
  }
  *out = ctx->outline.glyph;
  return rc;
}
