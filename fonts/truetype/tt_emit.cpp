// The TrueType glyphBuild (load and hint, bounds, segment counts, metrics from the phantom points)
// and glyphEmit (the contours as moves, lines and quadratic curves through the output procedures).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fonts/engine/abort.h"
#include "fonts/engine/codes.h"
#include "fonts/engine/fixed.h"
#include "fonts/truetype/stroke_outline.h"
#include "fonts/truetype/tt_data.h"
#include "fonts/truetype/tt_font.h"
#include "fonts/truetype/tt_glyph.h"

namespace {

struct Outline {
  const int32_t* x;
  const int32_t* y;
  const int16_t* starts;
  const int16_t* ends;
  const uint8_t* orientation;
  const uint8_t* onCurve;
  int32_t contours;
};

Outline outlineOf(const pelmTtFontInfo* info) {
  return {static_cast<const int32_t*>(info->outline[0]), static_cast<const int32_t*>(info->outline[1]),
          static_cast<const int16_t*>(info->outline[2]), static_cast<const int16_t*>(info->outline[3]),
          static_cast<const uint8_t*>(info->outline[4]), static_cast<const uint8_t*>(info->outline[5]),
          info->contourCount};
}

pelmTtScaler* keyOf(pelmFont* f) {
  pelmTtFontState* st = pelmTtState(f);
  return st->input ? st->input->key : nullptr;
}

int32_t mid(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t{a} + b) >> 1); }

// A point moved by the emission's origin, saturated: hinted points may lie at the ends of the range.
int32_t moved(int32_t v, int32_t by) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} + by, INT32_MIN, INT32_MAX));
}

int32_t to16(int64_t v26) { return static_cast<int32_t>(std::clamp<int64_t>(v26 * 1024, -0x7FFFFFFF, 0x7FFFFFFF)); }
int32_t sat32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -0x7FFFFFFF, 0x7FFFFFFF)); }

// Bounds and segment counts of the built glyph; single-point contours of multi-contour glyphs are left
// out as emission leaves them out.
void boundsAndCounts(pelmContext* ctx, const pelmTtFontInfo* info, pelmGlyphInfo* gi) {
  gi->lines = gi->quadratics = gi->cubics = 0;
  gi->directionReversals = 0;
  for (int32_t& b : gi->box) b = 0;
  gi->contourCount = 0;
  if (!info->hasOutline) return;
  const Outline o = outlineOf(info);
  int32_t xMin = 0x7FFFFFFF, xMax = -0x7FFFFFFF, yMin = 0x7FFFFFFF, yMax = -0x7FFFFFFF;
  int32_t counted = 0;
  const int sh = ctx->gridShift ? ctx->gridShift : 6;
  const bool crossings = ctx->xf.crossingList;
  int64_t crossingsSum = 0;
  // Counted in locals: the glyph information's counters could alias the point arrays.
  int32_t lines = 0, quadratics = 0;
  for (int32_t c = 0; c < o.contours; ++c) {
    const int32_t s = o.starts[c], e = o.ends[c];
    if (s == e && o.contours > 1) continue;
    ++counted;
    int32_t prev = e;
    int reversals = 0, lastDir = 0;
    for (int32_t i = s; i <= e; ++i) {
      xMin = std::min(xMin, o.x[i]);
      xMax = std::max(xMax, o.x[i]);
      yMin = std::min(yMin, o.y[i]);
      yMax = std::max(yMax, o.y[i]);
      if (!(o.onCurve[prev] & 1))
        ++quadratics;
      else if (o.onCurve[i] & 1)
        ++lines;
      if (crossings) {
        const int dir = o.y[i] > o.y[prev] ? 1 : o.y[i] < o.y[prev] ? -1 : 0;
        if (dir && lastDir && dir != lastDir) ++reversals;
        if (dir) lastDir = dir;
        crossingsSum += std::llabs(int64_t{o.y[i] >> sh} - (o.y[prev] >> sh)) + 1;
      }
      prev = i;
    }
    gi->directionReversals = static_cast<int16_t>(std::min(gi->directionReversals + reversals, 0x7FFF));
  }
  gi->lines = lines;
  gi->quadratics = quadratics;
  if (crossings) ctx->crossingBound = static_cast<int32_t>(std::min<int64_t>(crossingsSum, 0x7FFFFFFF));
  gi->contourCount = static_cast<int16_t>(counted);
  if (counted == 0) return;
  gi->box[0] = xMin;
  gi->box[1] = xMax;
  gi->box[2] = yMin;
  gi->box[3] = yMax;
  if (o.contours == 1 && xMin == xMax && yMin == yMax) {
    gi->contourCount = 0;
    const_cast<pelmTtFontInfo*>(info)->hasOutline = 0;
  }
}

const pelmStrokeOutline* strokeRecord(const pelmTtFontInfo* info) {
  return static_cast<const pelmStrokeOutline*>(info->strokeBuffer2);
}

// A stroke glyph's widened outline: its box, and a contour at every start, a line or a curve a segment.
void strokeBoundsAndCounts(const pelmTtFontInfo* info, pelmGlyphInfo* gi) {
  const pelmStrokeOutline* r = strokeRecord(info);
  if (!r || r->segmentCount == 0) return;
  int32_t contours = 0;
  for (uint32_t i = 0; i < r->segmentCount; ++i) {
    const uint8_t k = r->kinds[i] & 0x7F;
    if (k == pelmStrokeStart)
      ++contours;
    else if (k == pelmStrokeLine)
      ++gi->lines;
    else
      ++gi->quadratics;
  }
  gi->contourCount = static_cast<int16_t>(std::min(contours, 0x7FFF));
  gi->box[0] = r->xMin;
  gi->box[1] = r->xMax;
  gi->box[2] = r->yMin;
  gi->box[3] = r->yMax;
}

void metrics(pelmTtScaler* key, pelmTtFontInfo* info, int32_t xMin, int32_t yMax) {
  const Outline o = outlineOf(info);
  const int32_t last = o.contours > 0 ? o.ends[o.contours - 1] : -1;
  const int32_t p1 = last + 1, p2 = last + 2, p3 = last + 3, p4 = last + 4;
  info->glyphVectors[0] = to16(int64_t{o.x[p2]} - o.x[p1]);
  info->glyphVectors[1] = to16(int64_t{o.y[p2]} - o.y[p1]);
  int32_t lx = pelmFixMulDiv(key->pixelsPerEm, key->advanceWidth, key->unitsPerEm ? key->unitsPerEm : 1), ly = 0;
  if (!key->squareScale) {
    const int32_t* m = key->transform;
    const int64_t x = lx;
    lx = static_cast<int32_t>(std::clamp<int64_t>((x * m[0] + 0x8000) >> 16, -0x7FFFFFFF, 0x7FFFFFFF));
    ly = static_cast<int32_t>(std::clamp<int64_t>((x * m[1] + 0x8000) >> 16, -0x7FFFFFFF, 0x7FFFFFFF));
  }
  info->linearAdvanceX = lx;
  info->linearAdvanceY = ly;
  info->descender = key->descender;
  info->glyphVectors[4] = to16(int64_t{o.x[p4]} - o.x[p3]);
  info->glyphVectors[5] = to16(int64_t{o.y[p4]} - o.y[p3]);
  auto to24 = [](int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 8) >> 8; };
  info->glyphVectors[2] = to16(int64_t{to24(xMin)} - o.x[p3]);
  info->glyphVectors[3] = to16(int64_t{to24(yMax)} - o.y[p3]);
}

}  // namespace

uint16_t pelmTtGlyphBuild(pelmContext* ctx, pelmFont* font, pelmGlyphInfo* gi) {
  pelmTtFontState* st = pelmTtState(font);
  pelmTtScaler* key = keyOf(font);
  if (!key) return pelmTtErrNoKey;
  pelmTtFontInfo* info = st->info;
  if (info->glyphDataKind != 0) {
    uint16_t format = 0;
    (void)pelmTtTableView(ctx, key, pelmTtHead, false).u16(52, &format);
    if (format != 0x9655 && format != 0x0602) return pelmTtErrStrokeFormat;
  }
  const bool hint = !(ctx->fontContext.modeFlags & pelmModeNoHinting);
  if (const uint16_t rc = pelmTtGridFit(ctx, info, st->input, hint)) return rc;
  ctx->gridShift = 6;
  if (info->strokeGlyph) {
    gi->lines = gi->quadratics = gi->cubics = 0;
    gi->contourCount = 0;
    for (int32_t& b : gi->box) b = 0;
    if (info->hasOutline) strokeBoundsAndCounts(info, gi);
  } else {
    boundsAndCounts(ctx, info, gi);
  }
  const int32_t xMin = gi->box[0], yMax = gi->box[3];
  const Outline o = outlineOf(info);
  if (o.contours == 0) return pelmTtErrPoints;
  metrics(key, info, xMin, yMax);
  gi->onePixel[0] = gi->onePixel[1] = 64;
  // In 64 bits, saturated: a hostile glyph's box can reach the ends of the 32-bit range.
  gi->origin[0] = sat32(int64_t{xMin} - (info->glyphVectors[2] >> 10));
  gi->origin[1] = sat32(int64_t{yMax} - (info->glyphVectors[3] >> 10));
  int32_t whole = 0;
  const int16_t axis = ctx->xf.axisCode;
  if (axis == 1 || axis == 3) {
    whole = info->glyphVectors[0] >> 12;
    gi->advanceX = info->linearAdvanceX;
    gi->advanceY = 0;
  } else if (axis == 2 || axis == 4) {
    whole = info->glyphVectors[1] >> 12;
    gi->advanceX = 0;
    gi->advanceY = info->linearAdvanceY;
  } else {
    const int32_t* m = key->transform;
    const bool diagonal = (m[0] == 0x10000 || m[0] == -0x10000) && (m[1] == 0x10000 || m[1] == -0x10000) &&
                          m[4] == m[0] && m[3] == -m[1];
    gi->advanceX = diagonal ? info->linearAdvanceX : info->glyphVectors[0];
    gi->advanceY = diagonal ? info->linearAdvanceY : info->glyphVectors[1];
  }
  if (whole % 16 != 0 || axis == 0) whole = 0;
  gi->advanceRounded = static_cast<int16_t>(std::clamp(whole, -32767, 32767));
  gi->advanceDesign = static_cast<int16_t>(key->advanceWidth);
  gi->unitsPerEmX = gi->unitsPerEmY = static_cast<int16_t>(key->unitsPerEm);
  if (info->strokeGlyph) {
    // The stroke beyond the default weight widens the advance by half of it, along the advance.
    const int64_t ppem = (int64_t{key->ppem} + 0x8000) >> 16;
    const int64_t b = (int64_t{ctx->fontContext.strokeWeight} - pelmDefaultStrokeWeight) * ppem / 2;
    const double ax = gi->advanceX, ay = gi->advanceY, len = std::sqrt(ax * ax + ay * ay);
    if (len > 0) {
      if (gi->advanceX) gi->advanceX = pelmRound32(ax + static_cast<double>(b) * ax / len);
      if (gi->advanceY) gi->advanceY = pelmRound32(ay + static_cast<double>(b) * ay / len);
    }
    if (gi->advanceRounded)
      gi->advanceRounded = static_cast<int16_t>(std::clamp<int64_t>(((int64_t{gi->advanceX} + 0x8000) >> 16) * 16, -32767, 32767));
    if (gi->advanceDesign && ppem)
      gi->advanceDesign = static_cast<int16_t>(gi->advanceDesign + pelmRound16(static_cast<double>(b) * key->unitsPerEm / 65536.0 / ppem));
  }
  info->advanceWidth = key->advanceWidth;
  // Vertical metrics: the descender for vertical writing, and what the glyph's selection found.
  gi->descender = (ctx->fontContext.modeFlags & pelmModeVertical) ? key->descender : int16_t{0};
  gi->advanceHeight = info->advanceHeight;
  gi->topSideBearing = info->topSideBearing;
  return 0;
}

bool pelmTtPenPath(const pelmContext* ctx, const pelmFont* font, pelmPenPath* path, int32_t* ppem) noexcept {
  const pelmTtFontState* st = pelmTtState(font);
  const pelmTtFontInfo* info = st->info;
  const pelmStrokeOutline* r = info ? strokeRecord(info) : nullptr;
  if (!ctx->strokePen || !info->strokeGlyph || !r || !st->input || !st->input->key) return false;
  uint32_t points = 0;
  for (uint32_t i = 0; i < r->segmentCount; ++i) {
    const uint8_t k = r->kinds[i] & 0x7F;
    points += k == pelmStrokeCurve ? 2 : k <= pelmStrokeLine ? 1 : 0;
  }
  *path = {r->kinds, r->segmentCount, r->xs, r->ys, points};
  *ppem = static_cast<int32_t>((int64_t{st->input->key->ppem} + 0x8000) >> 16);
  return true;
}

uint16_t pelmTtGlyphMeasure(pelmContext* ctx, pelmFont* font) {
  if (const uint16_t rc = pelmTtHMetricsEntry(ctx, font)) return rc;
  const pelmTtFontState* st = pelmTtState(font);
  ctx->glyphInfo.advanceDesign = static_cast<int16_t>(st->info->advanceWidth);
  ctx->glyphInfo.unitsPerEmX = ctx->glyphInfo.unitsPerEmY = static_cast<int16_t>(st->unitsPerEm);
  return 0;
}

uint16_t pelmTtGlyphEmit(pelmContext* ctx, void* data, pelmFont* font, int32_t ox, int32_t oy) {
  const pelmTtFontState* st = pelmTtState(font);
  const pelmTtFontInfo* info = st->info;
  const pelmOutputProcs& p = ctx->outputProcs;
  ctx->contourIndex = 0;
  if (const uint16_t rc = p.beginGlyph(ctx, data, &ctx->glyphInfo)) return rc;
  if (info->strokeGlyph) {
    // A pen glyph's record is a centre line in 16.16 for the pen (pelmTtPenPath), no outline.
    const pelmStrokeOutline* r = info->hasOutline && !ctx->strokePen ? strokeRecord(info) : nullptr;
    uint32_t at = 0;
    bool open = false;
    for (uint32_t i = 0; r && i < r->segmentCount; ++i) {
      const uint8_t k = r->kinds[i] & 0x7F;
      uint16_t rc = 0;
      if (k == pelmStrokeStart) {
        if (open) rc = p.endContour(ctx, data);
        if (!rc) rc = p.beginContour(ctx, data, 0);
        if (!rc) rc = p.moveTo(ctx, data, moved(r->xs[at], ox), moved(r->ys[at], oy));
        open = true;
        at += 1;
      } else if (k == pelmStrokeLine) {
        rc = p.lineTo(ctx, data, moved(r->xs[at], ox), moved(r->ys[at], oy));
        at += 1;
      } else if (k == pelmStrokeCurve) {
        rc = p.quadTo(ctx, data, moved(r->xs[at], ox), moved(r->ys[at], oy), moved(r->xs[at + 1], ox),
                      moved(r->ys[at + 1], oy));
        at += 2;
      }
      if (rc) return rc;
    }
    if (open)
      if (const uint16_t rc = p.endContour(ctx, data)) return rc;
    return p.endGlyph(ctx, data);
  }
  const Outline o = info->hasOutline ? outlineOf(info) : Outline{};
  const bool directions = (ctx->fontContext.modeFlags & pelmModeDirections) && ctx->contourDirections;
  const bool shifted = ox != 0 || oy != 0;  // most emissions are at the origin itself
  for (int32_t c = 0; c < o.contours; ++c) {
    const int32_t s = o.starts[c], e = o.ends[c];
    if (s == e) continue;
    auto X = [&](int32_t i) { return shifted ? moved(o.x[i], ox) : o.x[i]; };
    auto Y = [&](int32_t i) { return shifted ? moved(o.y[i], oy) : o.y[i]; };
    auto on = [&](int32_t i) { return (o.onCurve[i] & 1) != 0; };
    uint16_t flag = o.orientation[c];
    if (directions) flag = (!o.orientation[c]) != (!ctx->contourDirections[ctx->contourIndex]);
    if (const uint16_t rc = p.beginContour(ctx, data, flag)) return rc;
    int32_t sx, sy, i;
    bool pending = false;
    int32_t cx = 0, cy = 0;
    if (on(s)) {
      sx = X(s);
      sy = Y(s);
      i = s + 1;
    } else if (on(s + 1)) {
      sx = X(s + 1);
      sy = Y(s + 1);
      i = s + 2;
    } else {
      sx = mid(X(s), X(s + 1));
      sy = mid(Y(s), Y(s + 1));
      pending = true;
      cx = X(s + 1);
      cy = Y(s + 1);
      i = s + 2;
    }
    if (const uint16_t rc = p.moveTo(ctx, data, sx, sy)) return rc;
    for (; i <= e; ++i) {
      const int32_t px = X(i), py = Y(i);
      uint16_t rc = 0;
      if (!pending) {
        if (on(i))
          rc = p.lineTo(ctx, data, px, py);
        else {
          pending = true;
          cx = px;
          cy = py;
        }
      } else if (on(i)) {
        rc = p.quadTo(ctx, data, cx, cy, px, py);
        pending = false;
      } else {
        rc = p.quadTo(ctx, data, cx, cy, mid(cx, px), mid(cy, py));
        cx = px;
        cy = py;
      }
      if (rc) return rc;
    }
    uint16_t rc = 0;
    if (on(s)) {
      rc = pending ? p.quadTo(ctx, data, cx, cy, X(s), Y(s)) : p.lineTo(ctx, data, X(s), Y(s));
    } else {
      if (pending) rc = p.quadTo(ctx, data, cx, cy, mid(X(s), cx), mid(Y(s), cy));
      if (!rc) rc = p.quadTo(ctx, data, X(s), Y(s), sx, sy);
    }
    if (rc) return rc;
    if (const uint16_t rc2 = p.endContour(ctx, data)) return rc2;
    ++ctx->contourIndex;
  }
  return p.endGlyph(ctx, data);
}
