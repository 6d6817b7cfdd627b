/*
 * Thickens glyphs while they are emitted, by moving some edges along an offset vector and leaving
 * the others in place. The set-up derives two vectors from the amount and the device transform,
 * stores one in each filter and widens the advances and the box. The chain then puts both filters
 * before the installed processor, so points pass through one filter, the other and the processor.
 * Within a contour each line picks its side from its direction, curves are cut into lines first,
 * and a joining line is added where the side changes.
 */
#include "fonts/engine/embolden.h"

#include <algorithm>
#include <cstring>

#include "fonts/engine/codes.h"
#include "fonts/engine/fixed.h"
#include "fonts/engine/outline_out.h"

namespace {

pelmEmboldenFilter* filterOf(void* data) { return static_cast<pelmEmboldenFilter*>(data); }

constexpr const char* kHorizontal = "Horizontal";
constexpr const char* kVertical = "Vertical";

// The box is ordered low x, high x, low y, high y, and only the side the vector points to moves:
// (5, -3) adds 5 to box[1] and takes 3 from box[2].
void growBox(int32_t* box, const int32_t v[2]) {
  if (v[0] < 0) box[0] += v[0];
  if (v[0] > 0) box[1] += v[0];
  if (v[1] < 0) box[2] += v[1];
  if (v[1] > 0) box[3] += v[1];
}

}  // namespace

uint16_t pelmEmboldenMetrics(pelmContext* ctx, int32_t amount, int32_t first[2], int32_t second[2]) noexcept {
  if (amount < 0 || amount > 0x8000) return pelmErrEmbolden;
  pelmFont* font = ctx->currentFont;
  if (font && font->linked) font = font->linked;
  pelmGlyphInfo& gi = ctx->glyphInfo;
  const double u = gi.unitsPerEmX;
  // The offset in design units: 2048 units per em and amount 256 give 2048 * 2 * 256 / 32768 = 32.
  double d = pelmSafeDiv(ctx, u * 2 * amount, 32768);
  gi.advanceDesign = static_cast<int16_t>(gi.advanceDesign + pelmRound16(d));
  gi.advanceX = pelmFixMul(gi.advanceX, 0x10000 + amount, 16);
  gi.advanceY = pelmFixMul(gi.advanceY, 0x10000 + amount, 16);
  if (gi.advanceRounded != 0) {
    // Whole pixels x 16, in 64 bits: a hostile font's advance can sit at the edge of the 16.16 range.
    const int64_t whole = ((int64_t{gi.advanceX} + 0x8000) >> 16) * 16;
    // An advanceX of 0x1C000, or 1.75 pixels, rounds to 2 and is stored as 32.
    gi.advanceRounded = static_cast<int16_t>(std::clamp<int64_t>(whole, -32767, 32767));
  }
  const uint16_t family = font ? font->format : 0;
  // For TrueType the units per em cancel out: the 32 above becomes 32 * 31 / 1000 = 0.992, and a
  // font with 1000 units gets the same for amount 256.
  if (family == pelmFormatTt)
    d = d * pelmSafeDiv(ctx, 63488, u) / 1000;
  else if (family == pelmFormatPs)
    d = d * 16 / 1000;
  const pelmDeviceTransform& t = ctx->xf;
  // The first vector is the transformed (d, 0), the second the transformed (0, d).
  first[0] = pelmRound32(t.xx * d);
  first[1] = pelmRound32(t.xy * d);
  second[0] = pelmRound32(t.yx * d);
  second[1] = pelmRound32(t.yy * d);
  return 0;
}

// Call once per built glyph: each call with a nonzero amount widens the advances and the box
// again. Amount 0 leaves both alone and only zeroes the offsets.
uint16_t pelmEmboldenSetup(pelmContext* ctx, int32_t amount, pelmEmboldenFilter* h, pelmEmboldenFilter* v) noexcept {
  h->name = kHorizontal;
  v->name = kVertical;
  h->dx = h->dy = v->dx = v->dy = 0;
  if (amount == 0) return 0;
  int32_t first[2], second[2];
  if (const uint16_t rc = pelmEmboldenMetrics(ctx, amount, first, second)) return rc;
  h->dx = first[0];
  h->dy = first[1];
  v->dx = second[0];
  v->dy = second[1];
  // The box grows by the vectors as they are before the multiplication by 8 below.
  growBox(ctx->glyphInfo.box, first);
  growBox(ctx->glyphInfo.box, second);
  const pelmFont* font = ctx->currentFont;
  const uint16_t family = font ? font->format : 0;
  if (family == 0 || family == pelmFormatFamily) {
    h->dx *= 8;
    h->dy *= 8;
    v->dx *= 8;
    v->dy *= 8;
  }
  return 0;
}

// The old table is copied whole into the filter, which forwards through that copy. Inserting a
// filter that is already in the chain would close a loop, so the processor must be installed
// afresh before each chaining.
void pelmFilterInsert(pelmEmboldenFilter* f, void** dataSlot, pelmOutputProcs* table) noexcept {
  f->nextData = *dataSlot;
  f->next = *table;
  table->beginGlyph = pelmFilterBeginGlyph;
  table->endGlyph = pelmFilterEndGlyph;
  table->beginContour = pelmFilterBeginContour;
  table->endContour = pelmFilterEndContour;
  table->moveTo = pelmFilterMoveTo;
  table->lineTo = pelmFilterLineTo;
  table->quadTo = pelmFilterQuadTo;
  table->cubicTo = pelmFilterCubicTo;
  *dataSlot = f;
}

void pelmEmboldenChain(const pelmFontContext* fc, pelmContext* ctx) noexcept {
  if (fc->emboldenAmount == 0) return;
  // Inserted back to front: the filter put in last receives the points first.
  pelmFilterInsert(&ctx->embolden[1], &ctx->outputProcs.data, &ctx->outputProcs);
  pelmFilterInsert(&ctx->embolden[0], &ctx->outputProcs.data, &ctx->outputProcs);
}

uint16_t pelmFilterBeginGlyph(pelmContext* ctx, void* data, const pelmGlyphInfo* info) {
  pelmEmboldenFilter* f = filterOf(data);
  return f->next.beginGlyph(ctx, f->nextData, info);
}

uint16_t pelmFilterEndGlyph(pelmContext* ctx, void* data) {
  pelmEmboldenFilter* f = filterOf(data);
  return f->next.endGlyph(ctx, f->nextData);
}

uint16_t pelmFilterBeginContour(pelmContext* ctx, void* data, uint16_t orientation) {
  pelmEmboldenFilter* f = filterOf(data);
  f->orientation = static_cast<int16_t>(orientation);
  f->firstPending = 1;
  return f->next.beginContour(ctx, f->nextData, orientation);
}

// Forwards nothing yet, since whether the start point is shifted depends on the first line's
// direction.
uint16_t pelmFilterMoveTo(pelmContext*, void* data, int32_t x, int32_t y) {
  pelmEmboldenFilter* f = filterOf(data);
  f->x = f->startX = x;
  f->y = f->startY = y;
  return 0;
}

uint16_t pelmFilterLineTo(pelmContext* ctx, void* data, int32_t x, int32_t y) {
  pelmEmboldenFilter* f = filterOf(data);
  // Hinted points span all of 32 bits: the cross product needs 64.
  int64_t g = int64_t{f->dx} * (int64_t{y} - f->y) - (int64_t{x} - f->x) * int64_t{f->dy};
  // Mirroring reverses the turning sense of the edges, so the side test is reversed with it.
  if (ctx->xf.mirrored) g = -g;
  int32_t sign;
  uint8_t still;
  // With offset (10, 0) and orientation 1, an edge going up by 100 gives g = 1000 and is shifted,
  // while one going down gives -1000 and stays. An edge parallel to the offset gives 0 and counts
  // as negative.
  if (g < 1) {
    sign = -1;
    still = f->orientation == 1;
  } else {
    sign = 1;
    still = f->orientation != 1;
  }
  const int32_t sx = still ? f->x : f->x + f->dx, sy = still ? f->y : f->y + f->dy;
  if (f->firstPending) {
    f->firstPending = 0;
    f->firstSign = sign;
    f->firstNotShifted = still;
    if (const uint16_t rc = f->next.moveTo(ctx, f->nextData, sx, sy)) return rc;
  } else if (sign != f->lastSign) {
    // The side changed at this corner: a line along the offset joins the old position to the new
    // one.
    if (const uint16_t rc = f->next.lineTo(ctx, f->nextData, sx, sy)) return rc;
  }
  f->lastSign = sign;
  f->notShifted = still;
  // The unshifted point is kept, so later directions are measured on the original outline.
  f->x = x;
  f->y = y;
  return f->next.lineTo(ctx, f->nextData, still ? x : x + f->dx, still ? y : y + f->dy);
}

// Flattens back into this filter's own line handler, so each piece chooses its side and the next
// stage receives lines only.
uint16_t pelmFilterQuadTo(pelmContext* ctx, void* data, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  pelmEmboldenFilter* f = filterOf(data);
  return pelmQuadFlatten(ctx, data, pelmFilterLineTo, f->x, f->y, x1, y1, x2, y2);
}

uint16_t pelmFilterCubicTo(pelmContext* ctx, void* data, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                           int32_t y3) {
  pelmEmboldenFilter* f = filterOf(data);
  return pelmCubicFlatten(ctx, data, pelmFilterLineTo, f->x, f->y, x1, y1, x2, y2, x3, y3);
}

uint16_t pelmFilterEmitOffset(pelmContext* ctx, pelmEmboldenFilter* f) {
  const bool still = f->firstNotShifted;
  return f->next.lineTo(ctx, f->nextData, still ? f->startX : f->startX + f->dx, still ? f->startY : f->startY + f->dy);
}

uint16_t pelmFilterEndContour(pelmContext* ctx, void* data) {
  pelmEmboldenFilter* f = filterOf(data);
  // The closing join assumes the last point is the start point. A contour without lines passes
  // this test and forwards no moveTo.
  if (f->x != f->startX || f->y != f->startY) return pelmErrOpenContour;
  if (!f->firstPending && f->firstSign != f->lastSign)
    if (const uint16_t rc = pelmFilterEmitOffset(ctx, f)) return rc;
  return f->next.endContour(ctx, f->nextData);
}
