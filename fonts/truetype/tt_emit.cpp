// The TrueType glyphBuild (load and hint, bounds, segment counts, metrics from the phantom points)
// and glyphEmit (the contours as moves, lines and quadratic curves through the output procedures).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "fonts/engine/abort.h"
#include "fonts/engine/codes.h"
#include "fonts/engine/fixed.h"
#include "fonts/engine/outline_out.h"
#include "fonts/truetype/stroke_outline.h"
#include "fonts/truetype/tt_data.h"
#include "fonts/truetype/tt_font.h"
#include "fonts/truetype/tt_glyph.h"
#include "raster/kernels/vector_level.h"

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

// floor((a + b) / 2) in 32 bits: the halves' sum plus the carry of the two low bits.
int32_t mid(int32_t a, int32_t b) { return (a >> 1) + (b >> 1) + (a & b & 1); }

// A point moved by the emission's origin, saturated: hinted points may lie at the ends of the range.
int32_t moved(int32_t v, int32_t by) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} + by, INT32_MIN, INT32_MAX));
}

// The 26.6 difference a - b in 16.16, saturated, in 32-bit arithmetic: within 2^21 the product fits
// and needs no clamp; past it (or past 32 bits) the result saturates on the side of the difference.
int32_t to16(int32_t a, int32_t b) {
  int32_t d = 0;
  if (!__builtin_sub_overflow(a, b, &d) && static_cast<uint32_t>(d) + 0x1FFFFFu <= 0x3FFFFEu) return d * 1024;
  return a > b ? 0x7FFFFFFF : -0x7FFFFFFF;
}
int32_t sat32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -0x7FFFFFFF, 0x7FFFFFFF)); }

__m128i min32(__m128i a, __m128i b) {
  const __m128i above = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(above, b), _mm_andnot_si128(above, a));
}
__m128i max32(__m128i a, __m128i b) {
  const __m128i above = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(above, a), _mm_andnot_si128(above, b));
}
int32_t lane0(__m128i v) { return _mm_cvtsi128_si32(v); }

// The box of points [first, last] into box (xMin, xMax, yMin, yMax), four points a step.
void extendBox(const int32_t* x, const int32_t* y, int32_t first, int32_t last, int32_t box[4]) {
  int32_t i = first;
  if (last - first + 1 >= 4) {
    __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)), x1 = x0;
    __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i)), y1 = y0;
    for (i += 4; i + 4 <= last + 1; i += 4) {
      const __m128i vx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
      const __m128i vy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
      x0 = min32(x0, vx);
      x1 = max32(x1, vx);
      y0 = min32(y0, vy);
      y1 = max32(y1, vy);
    }
    // The last step overlaps the one before: no point is left to the scalar loop.
    if (i <= last) {
      const int32_t at = last - 3;
      const __m128i vx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + at));
      const __m128i vy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + at));
      x0 = min32(x0, vx);
      x1 = max32(x1, vx);
      y0 = min32(y0, vy);
      y1 = max32(y1, vy);
      i = last + 1;
    }
    x0 = min32(x0, _mm_shuffle_epi32(x0, _MM_SHUFFLE(1, 0, 3, 2)));
    x1 = max32(x1, _mm_shuffle_epi32(x1, _MM_SHUFFLE(1, 0, 3, 2)));
    y0 = min32(y0, _mm_shuffle_epi32(y0, _MM_SHUFFLE(1, 0, 3, 2)));
    y1 = max32(y1, _mm_shuffle_epi32(y1, _MM_SHUFFLE(1, 0, 3, 2)));
    box[0] = std::min(box[0], std::min(lane0(x0), lane0(_mm_shuffle_epi32(x0, 1))));
    box[1] = std::max(box[1], std::max(lane0(x1), lane0(_mm_shuffle_epi32(x1, 1))));
    box[2] = std::min(box[2], std::min(lane0(y0), lane0(_mm_shuffle_epi32(y0, 1))));
    box[3] = std::max(box[3], std::max(lane0(y1), lane0(_mm_shuffle_epi32(y1, 1))));
  }
  for (; i <= last; ++i) {
    box[0] = std::min(box[0], x[i]);
    box[1] = std::max(box[1], x[i]);
    box[2] = std::min(box[2], y[i]);
    box[3] = std::max(box[3], y[i]);
  }
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load8(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__m128i load4(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The same eight points a step where the processor has AVX2 (its 32-bit minimum and maximum), four a
// step for runs of four to seven.
[[gnu::target("avx2")]] void extendBoxAvx2(const int32_t* x, const int32_t* y, int32_t first, int32_t last,
                                           int32_t box[4]) {
  const int32_t count = last - first + 1;
  if (count < 4) {
    extendBox(x, y, first, last, box);
    return;
  }
  __m128i x0, x1, y0, y1;
  if (count >= 8) {
    __m256i a0 = load8(x + first), a1 = a0, b0 = load8(y + first), b1 = b0;
    int32_t i = first + 8;
    for (; i + 8 <= last + 1; i += 8) {
      const __m256i vx = load8(x + i), vy = load8(y + i);
      a0 = _mm256_min_epi32(a0, vx);
      a1 = _mm256_max_epi32(a1, vx);
      b0 = _mm256_min_epi32(b0, vy);
      b1 = _mm256_max_epi32(b1, vy);
    }
    // The last step overlaps the one before.
    if (i <= last) {
      const __m256i vx = load8(x + last - 7), vy = load8(y + last - 7);
      a0 = _mm256_min_epi32(a0, vx);
      a1 = _mm256_max_epi32(a1, vx);
      b0 = _mm256_min_epi32(b0, vy);
      b1 = _mm256_max_epi32(b1, vy);
    }
    x0 = _mm_min_epi32(_mm256_castsi256_si128(a0), _mm256_extracti128_si256(a0, 1));
    x1 = _mm_max_epi32(_mm256_castsi256_si128(a1), _mm256_extracti128_si256(a1, 1));
    y0 = _mm_min_epi32(_mm256_castsi256_si128(b0), _mm256_extracti128_si256(b0, 1));
    y1 = _mm_max_epi32(_mm256_castsi256_si128(b1), _mm256_extracti128_si256(b1, 1));
  } else {
    // Four to seven points: the first four and the last four.
    const __m128i xa = load4(x + first), xb = load4(x + last - 3), ya = load4(y + first), yb = load4(y + last - 3);
    x0 = _mm_min_epi32(xa, xb);
    x1 = _mm_max_epi32(xa, xb);
    y0 = _mm_min_epi32(ya, yb);
    y1 = _mm_max_epi32(yb, ya);
  }
  x0 = _mm_min_epi32(x0, _mm_shuffle_epi32(x0, _MM_SHUFFLE(1, 0, 3, 2)));
  x1 = _mm_max_epi32(x1, _mm_shuffle_epi32(x1, _MM_SHUFFLE(1, 0, 3, 2)));
  y0 = _mm_min_epi32(y0, _mm_shuffle_epi32(y0, _MM_SHUFFLE(1, 0, 3, 2)));
  y1 = _mm_max_epi32(y1, _mm_shuffle_epi32(y1, _MM_SHUFFLE(1, 0, 3, 2)));
  x0 = _mm_min_epi32(x0, _mm_shuffle_epi32(x0, 1));
  x1 = _mm_max_epi32(x1, _mm_shuffle_epi32(x1, 1));
  y0 = _mm_min_epi32(y0, _mm_shuffle_epi32(y0, 1));
  y1 = _mm_max_epi32(y1, _mm_shuffle_epi32(y1, 1));
  box[0] = std::min(box[0], lane0(x0));
  box[1] = std::max(box[1], lane0(x1));
  box[2] = std::min(box[2], lane0(y0));
  box[3] = std::max(box[3], lane0(y1));
}

// Over the flag bytes [first, last]: the on-curve points, and the on-curve points whose predecessor in
// the run is on the curve too (sixteen bytes a step).
void countOnCurve(const uint8_t* on, int32_t first, int32_t last, int32_t* onCount, int32_t* pairs) {
  const __m128i one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
  __m128i ons = zero, both = zero;
  int32_t i = first;
  int32_t o = 0, p = 0;
  if (i <= last) o += on[i] & 1;
  for (++i; i + 16 <= last + 1; i += 16) {
    const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(on + i)), one);
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(on + i - 1));
    ons = _mm_add_epi64(ons, _mm_sad_epu8(a, zero));
    both = _mm_add_epi64(both, _mm_sad_epu8(_mm_and_si128(a, b), zero));
  }
  if (i <= last && last >= 16) {
    // The rest as the top lanes of the sixteen bytes that end at `last` (the bytes before them are
    // points of the zone too).
    static const uint8_t kTop[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const int32_t base = last - 15;
    const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTop + (last - i + 1)));
    const __m128i a =
        _mm_and_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(on + base)), one), lanes);
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(on + base - 1));
    ons = _mm_add_epi64(ons, _mm_sad_epu8(a, zero));
    both = _mm_add_epi64(both, _mm_sad_epu8(_mm_and_si128(a, b), zero));
    i = last + 1;
  }
  // Only a run that ends within the zone's first sixteen points is left here: kept a loop, not unrolled.
#pragma GCC unroll 1
  for (; i <= last; ++i) {
    o += on[i] & 1;
    p += on[i] & on[i - 1] & 1;
  }
  o += lane0(ons) + lane0(_mm_srli_si128(ons, 8));
  p += lane0(both) + lane0(_mm_srli_si128(both, 8));
  *onCount += o;
  *pairs += p;
}

// One run of points [first, last] into the box and the counts; out of line, so that the walk over the
// contours holds one copy.
[[gnu::noinline]] void takeRun(const Outline& o, int32_t first, int32_t last, bool avx2, int32_t box[4],
                               int32_t counts[3]) {
  if (last < first) return;
  if (avx2)
    extendBoxAvx2(o.x, o.y, first, last, box);
  else
    extendBox(o.x, o.y, first, last, box);
  countOnCurve(o.onCurve, first, last, &counts[1], &counts[2]);
  counts[0] += last - first + 1;
}

// Bounds and counts without the crossing estimate: contours that follow each other in the zone are taken
// as one run of points for the box and the on-curve counts, and each contour's joints are put right: a
// contour's first point follows its own last point, not the previous contour's.
void boundsAndCountsPlain(const Outline& o, pelmGlyphInfo* gi, bool* ordered, bool avx2) {
  *ordered = true;
  int32_t box[4] = {0x7FFFFFFF, -0x7FFFFFFF, 0x7FFFFFFF, -0x7FFFFFFF};
  int32_t counted = 0;
  // The points, the on-curve points and the pairs taken by runs. A glyph holds fewer than 2^15 points:
  // the counts fit 32 bits.
  int32_t counts[3] = {0, 0, 0};
  int32_t pairs = 0;
  int32_t runFirst = 0, runLast = -1;  // the run of points gathered so far
  auto flush = [&] { takeRun(o, runFirst, runLast, avx2, box, counts); };
  // One test of both conditions: a loop copy for one contour and one for several would not pay.
  const bool several = o.contours > 1;
  for (int32_t c = 0; c < o.contours; ++c) {
    const int32_t s = o.starts[c], e = o.ends[c];
    if ((s == e) & several) continue;
    ++counted;
    if (e < s) {
      *ordered = false;
      continue;
    }
    // The pair (e, s) closes the contour.
    pairs += o.onCurve[s] & o.onCurve[e] & 1;
    if (runLast >= runFirst && s == runLast + 1) {
      // The pair (previous contour's last point, s) was counted by the run: it joins nothing.
      pairs -= o.onCurve[runLast] & o.onCurve[s] & 1;
      runLast = e;
      continue;
    }
    flush();
    runFirst = s;
    runLast = e;
  }
  flush();
  gi->lines = pairs + counts[2];
  gi->quadratics = counts[0] - counts[1];
  gi->contourCount = static_cast<int16_t>(counted);
  if (counted == 0) return;
  gi->box[0] = box[0];
  gi->box[1] = box[1];
  gi->box[2] = box[2];
  gi->box[3] = box[3];
}

// The same with the crossing estimate and the direction reversals a contour, point by point (glyphs
// made with crossing lists).
[[gnu::noinline]] void boundsAndCrossings(pelmContext* ctx, pelmTtFontInfo* info, const Outline& o, pelmGlyphInfo* gi) {
  int32_t xMin = 0x7FFFFFFF, xMax = -0x7FFFFFFF, yMin = 0x7FFFFFFF, yMax = -0x7FFFFFFF;
  int32_t counted = 0;
  const int sh = ctx->gridShift ? ctx->gridShift : 6;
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
      const int dir = o.y[i] > o.y[prev] ? 1 : o.y[i] < o.y[prev] ? -1 : 0;
      if (dir && lastDir && dir != lastDir) ++reversals;
      if (dir) lastDir = dir;
      crossingsSum += std::llabs(int64_t{o.y[i] >> sh} - (o.y[prev] >> sh)) + 1;
      prev = i;
    }
    gi->directionReversals = static_cast<int16_t>(std::min(gi->directionReversals + reversals, 0x7FFF));
  }
  gi->lines = lines;
  gi->quadratics = quadratics;
  ctx->crossingBound = static_cast<int32_t>(std::min<int64_t>(crossingsSum, 0x7FFFFFFF));
  gi->contourCount = static_cast<int16_t>(counted);
  if (counted == 0) return;
  gi->box[0] = xMin;
  gi->box[1] = xMax;
  gi->box[2] = yMin;
  gi->box[3] = yMax;
  if (o.contours == 1 && xMin == xMax && yMin == yMax) {
    gi->contourCount = 0;
    info->hasOutline = 0;
  }
}

// Bounds and segment counts of the built glyph; single-point contours of multi-contour glyphs are left
// out as emission leaves them out.
void boundsAndCounts(pelmContext* ctx, pelmTtFontInfo* info, pelmGlyphInfo* gi, bool avx2) {
  gi->lines = gi->quadratics = gi->cubics = 0;
  gi->directionReversals = 0;
  for (int32_t& b : gi->box) b = 0;
  gi->contourCount = 0;
  if (!info->hasOutline) return;
  const Outline o = outlineOf(info);
  if (!ctx->xf.crossingList) {
    bool ordered = false;
    boundsAndCountsPlain(o, gi, &ordered, avx2);
    if (ordered) {
      // Emission makes a move and the counted segments of every contour it does not skip: at most these.
      const int64_t segments = int64_t{gi->lines} + gi->quadratics + gi->contourCount;
      info->emitSegments = static_cast<int32_t>(std::min<int64_t>(segments, 0x7FFFFFFF));
      info->emitPoints = static_cast<int32_t>(std::min<int64_t>(segments + gi->quadratics, 0x7FFFFFFF));
    }
    if (gi->contourCount > 0 && o.contours == 1 && gi->box[0] == gi->box[1] && gi->box[2] == gi->box[3]) {
      gi->contourCount = 0;
      info->hasOutline = 0;
    }
    return;
  }
  boundsAndCrossings(ctx, info, o, gi);
}

const pelmStrokeOutline* strokeRecord(const pelmTtFontInfo* info) {
  return static_cast<const pelmStrokeOutline*>(info->strokeBuffer2);
}

// A stroke glyph's widened outline: its box, and a contour at every start, a line or a curve a segment.
[[gnu::noinline]] void strokeBoundsAndCounts(const pelmTtFontInfo* info, pelmGlyphInfo* gi) {
  gi->lines = gi->quadratics = gi->cubics = 0;
  gi->contourCount = 0;
  for (int32_t& b : gi->box) b = 0;
  if (!info->hasOutline) return;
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
  info->glyphVectors[0] = to16(o.x[p2], o.x[p1]);
  info->glyphVectors[1] = to16(o.y[p2], o.y[p1]);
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
  info->glyphVectors[4] = to16(o.x[p4], o.x[p3]);
  info->glyphVectors[5] = to16(o.y[p4], o.y[p3]);
  auto to24 = [](int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 8) >> 8; };
  info->glyphVectors[2] = to16(to24(xMin), o.x[p3]);
  info->glyphVectors[3] = to16(to24(yMax), o.y[p3]);
}

// The output procedures as an emitter's sink.
struct ProcSink {
  pelmContext* ctx;
  void* data;
  const pelmOutputProcs& p;
  decltype(pelmOutputProcs::lineTo) line;
  decltype(pelmOutputProcs::quadTo) quad;
  ProcSink(pelmContext* c, void* d) : ctx(c), data(d), p(c->outputProcs), line(p.lineTo), quad(p.quadTo) {}
  uint16_t beginContour(uint16_t flag) { return p.beginContour(ctx, data, flag); }
  uint16_t moveTo(int32_t x, int32_t y) { return p.moveTo(ctx, data, x, y); }
  uint16_t lineTo(int32_t x, int32_t y) { return line(ctx, data, x, y); }
  uint16_t quadTo(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { return quad(ctx, data, x1, y1, x2, y2); }
  uint16_t endContour() { return p.endContour(ctx, data); }
};

// The outline processor's block written at its cursors with no check a segment: the caller made sure
// the block has room for all of the contour.
struct RawSink {
  uint8_t* k;
  int32_t* q;
  uint16_t moveTo(int32_t x, int32_t y) { return point(pelmSegMove, x, y); }
  uint16_t lineTo(int32_t x, int32_t y) { return point(pelmSegLine, x, y); }
  uint16_t quadTo(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    *k++ = pelmSegQuad;
    q[0] = x1;
    q[1] = y1;
    q[2] = x2;
    q[3] = y2;
    q += 4;
    return 0;
  }
  uint16_t point(uint8_t kind, int32_t x, int32_t y) {
    *k++ = kind;
    q[0] = x;
    q[1] = y;
    q += 2;
    return 0;
  }
};

// One contour [s, e] (s < e) as a move, lines and quadratic curves into `out`; `shifted`: the points are
// moved by the origin (ox, oy).
template <bool shifted, class Sink>
[[gnu::always_inline]] inline uint16_t walkContour(Sink& out, const Outline& o, int32_t first, int32_t last, int32_t ox,
                                                   int32_t oy) {
  const int32_t* const xs = o.x;
  const int32_t* const ys = o.y;
  const uint8_t* const onCurve = o.onCurve;
  auto X = [xs, ox](intptr_t i) { return shifted ? moved(xs[i], ox) : xs[i]; };
  auto Y = [ys, oy](intptr_t i) { return shifted ? moved(ys[i], oy) : ys[i]; };
  auto on = [onCurve](intptr_t i) { return (onCurve[i] & 1) != 0; };
  const intptr_t s = first, e = last;
  int32_t sx, sy;
  intptr_t i;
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
  if (const uint16_t rc = out.moveTo(sx, sy)) return rc;
  // Two alternating runs, so that the point's kind is the only test a point: after an on-curve point
  // (lines), and after an off-curve point held as the pending control point (curves to the midpoints).
  if (pending) goto afterOff;
  for (;;) {
    for (; i <= e && on(i); ++i)
      if (const uint16_t rc = out.lineTo(X(i), Y(i))) return rc;
    if (i > e) break;
    pending = true;
    cx = X(i);
    cy = Y(i);
    ++i;
  afterOff:
    for (; i <= e && !on(i); ++i) {
      const int32_t px = X(i), py = Y(i);
      if (const uint16_t rc = out.quadTo(cx, cy, mid(cx, px), mid(cy, py))) return rc;
      cx = px;
      cy = py;
    }
    if (i > e) break;
    if (const uint16_t rc = out.quadTo(cx, cy, X(i), Y(i))) return rc;
    pending = false;
    ++i;
  }
  if (on(s)) return pending ? out.quadTo(cx, cy, X(s), Y(s)) : out.lineTo(X(s), Y(s));
  if (pending)
    if (const uint16_t rc = out.quadTo(cx, cy, mid(X(s), cx), mid(Y(s), cy))) return rc;
  return out.quadTo(X(s), Y(s), sx, sy);
}

// Walks of the raw block at the origin: a point as the lanes (x, y), the midpoints of two such lanes by
// lanes. floor((a + b) / 2) without overflow is the halves' sum plus the carry of the two low bits.
[[gnu::always_inline]] inline __m128i pointAt(const int32_t* xs, const int32_t* ys, intptr_t i) {
  return _mm_unpacklo_epi32(_mm_cvtsi32_si128(xs[i]), _mm_cvtsi32_si128(ys[i]));
}
[[gnu::always_inline]] inline __m128i midOf(__m128i a, __m128i b) {
  const __m128i halves = _mm_add_epi32(_mm_srai_epi32(a, 1), _mm_srai_epi32(b, 1));
  return _mm_add_epi32(halves, _mm_and_si128(_mm_and_si128(a, b), _mm_set1_epi32(1)));
}

// walkContour into the raw block for points at the origin (the same segments), with the pending control
// point and the midpoints in vector lanes, and the points indexed from one past the contour's end, so
// that the loops run up to zero: in 32 bits the general walk's control point, cursors, midpoints and
// bounds do not fit the registers, and its point and cursor stores go through the stack.
[[gnu::always_inline]] inline void walkContourRaw(uint8_t*& kinds, int32_t*& points, const Outline& o, intptr_t first,
                                                  intptr_t last) {
  const int32_t* const xs = o.x + last + 1;
  const int32_t* const ys = o.y + last + 1;
  const uint8_t* const onCurve = o.onCurve + last + 1;
  uint8_t* k = kinds;
  int32_t* q = points;
  auto on = [onCurve](intptr_t i) { return (onCurve[i] & 1) != 0; };
  auto P = [xs, ys](intptr_t i) { return pointAt(xs, ys, i); };
  auto point = [&](uint8_t kind, __m128i p) {
    *k++ = kind;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), p);
    q += 2;
  };
  auto quad = [&](__m128i c, __m128i p) {
    *k++ = pelmSegQuad;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_unpacklo_epi64(c, p));
    q += 4;
  };
  const intptr_t s = first - last - 1;  // the first point; the last is -1
  intptr_t i;
  bool pending = false;
  __m128i start, c = _mm_setzero_si128();
  if (on(s)) {
    start = P(s);
    i = s + 1;
  } else if (on(s + 1)) {
    start = P(s + 1);
    i = s + 2;
  } else {
    c = P(s + 1);
    start = midOf(P(s), c);
    pending = true;
    i = s + 2;
  }
  point(pelmSegMove, start);
  if (pending) goto afterOff;
  for (;;) {
    for (; i < 0 && on(i); ++i) point(pelmSegLine, P(i));
    if (i >= 0) break;
    pending = true;
    c = P(i);
    ++i;
  afterOff:
    for (; i < 0 && !on(i); ++i) {
      const __m128i p = P(i);
      quad(c, midOf(c, p));
      c = p;
    }
    if (i >= 0) break;
    quad(c, P(i));
    pending = false;
    ++i;
  }
  if (on(s)) {
    if (pending)
      quad(c, P(s));
    else
      point(pelmSegLine, P(s));
  } else {
    if (pending) quad(c, midOf(P(s), c));
    quad(P(s), start);
  }
  kinds = k;
  points = q;
}

// The winding flag of contour c for beginContour.
uint16_t windingOf(const pelmContext* ctx, const Outline& o, int32_t c, bool directions) {
  if (directions) return (!o.orientation[c]) != (!ctx->contourDirections[ctx->contourIndex]);
  return o.orientation[c];
}

// The contours of a built glyph through the output procedures (single-point contours are left out).
template <bool shifted>
[[gnu::noinline]] uint16_t emitThroughProcs(pelmContext* ctx, void* data, const Outline& o, int32_t ox, int32_t oy) {
  ProcSink out(ctx, data);
  const bool directions = (ctx->fontContext.modeFlags & pelmModeDirections) && ctx->contourDirections;
  for (int32_t c = 0; c < o.contours; ++c) {
    const int32_t s = o.starts[c], e = o.ends[c];
    if (s == e) continue;
    if (const uint16_t rc = out.beginContour(windingOf(ctx, o, c, directions))) return rc;
    if (const uint16_t rc = walkContour<shifted>(out, o, s, e, ox, oy)) return rc;
    if (const uint16_t rc = out.endContour()) return rc;
    ++ctx->contourIndex;
  }
  return 0;
}

// Every contour through the block writer's checks a segment.
template <bool shifted>
[[gnu::noinline]] uint16_t emitChecked(pelmContext* ctx, pelmOtlWriter& w, const Outline& o, int32_t ox, int32_t oy,
                                       bool directions) {
  uint16_t rc = 0;
  for (int32_t c = 0; c < o.contours && !rc; ++c) {
    const int32_t s = o.starts[c], e = o.ends[c];
    if (s == e) continue;
    rc = w.beginContour(windingOf(ctx, o, c, directions));
    if (!rc) rc = walkContour<shifted>(w, o, s, e, ox, oy);
    if (!rc) ++ctx->contourIndex;
  }
  return rc;
}

// Every contour of a glyph at the origin straight into the plain outline processor's block, which has
// room for all the segments and points the build counted: the contour records, kinds and points the
// writer would make (contours beyond the glyph info's count give the writer's code), written at the
// processor's cursors, which are stored back at the end.
[[gnu::noinline]] uint16_t emitRaw(pelmContext* ctx, const Outline& o, bool directions) {
  pelmOutlineState& st = ctx->outline;
  uint8_t* const first = st.data + 8;
  pelmOutlineContour* record = st.contour;
  const pelmOutlineContour* const records = reinterpret_cast<pelmOutlineContour*>(first) + st.info.contourCount;
  uint8_t* k = st.kinds + st.segmentsUsed;
  int32_t* q = st.points + 2 * st.pointsUsed;
  int32_t* const q0 = q;
  uint16_t rc = 0;
  for (int32_t c = 0; c < o.contours; ++c) {
    const int32_t s = o.starts[c], e = o.ends[c];
    if (s == e) continue;
    if (record >= records) {
      rc = pelmErrOutlineMemory;
      break;
    }
    record->orientation = windingOf(ctx, o, c, directions);
    record->segmentOffset = static_cast<uint32_t>(k - first);
    record->pointOffset = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(q) - first);
    uint8_t* const kc = k;
    int32_t* const qc = q;
    walkContourRaw(k, q, o, s, e);
    record->segmentCount = static_cast<uint32_t>(k - kc);
    record->pointCount = static_cast<uint32_t>((q - qc) / 2);
    ++record;
    ++ctx->contourIndex;
  }
  st.contour = record;
  st.segmentsUsed = static_cast<int16_t>(k - st.kinds);
  st.pointsUsed = static_cast<int16_t>((q - st.points) / 2);
  if (q != q0) {
    st.x = q[-2];
    st.y = q[-1];
  }
  return rc;
}

// The same straight into the plain outline processor's block. When the block has room for what the
// glyph's build counted (a move and the counted segments of each contour, none after a contour whose end
// comes before its start), every contour is written with no check a segment; otherwise through the
// writer's checks.
template <bool shifted>
[[gnu::noinline]] uint16_t emitIntoBlock(pelmContext* ctx, const pelmTtFontInfo* info, const Outline& o, int32_t ox,
                                         int32_t oy) {
  const bool directions = (ctx->fontContext.modeFlags & pelmModeDirections) && ctx->contourDirections;
  const pelmOutlineState& st = ctx->outline;
  // The writer's room test, in 32 bits: the used counts and the maxima are 16-bit.
  const bool room = info->emitSegments >= 0 && st.glyph &&
                    info->emitSegments <= int32_t{st.info.maxSegments} - st.segmentsUsed &&
                    info->emitPoints <= int32_t{st.info.maxPoints} - st.pointsUsed;
  if (!shifted && room) return emitRaw(ctx, o, directions);
  pelmOtlWriter w(ctx);
  uint16_t rc = 0;
  if (room) {
    RawSink raw{w.kindCursor(), w.pointCursor()};
    for (int32_t c = 0; c < o.contours && !rc; ++c) {
      const int32_t s = o.starts[c], e = o.ends[c];
      if (s == e) continue;
      rc = w.beginContour(windingOf(ctx, o, c, directions));
      if (rc) break;
      walkContour<true>(raw, o, s, e, ox, oy);
      w.advance(raw.k, raw.q);
      ++ctx->contourIndex;
    }
  } else {
    rc = emitChecked<shifted>(ctx, w, o, ox, oy, directions);
  }
  w.finish();
  return rc;
}

// A stroke font's glyph data format: 96 for any but the two stroke formats.
[[gnu::noinline]] uint16_t strokeFormatCheck(pelmContext* ctx, pelmTtScaler* key) {
  uint16_t format = 0;
  (void)pelmTtTableView(ctx, key, pelmTtHead, false).u16(52, &format);
  return format != 0x9655 && format != 0x0602 ? pelmTtErrStrokeFormat : 0;
}

[[gnu::noinline]] void strokeAdvance(const pelmContext* ctx, const pelmTtScaler* key, pelmGlyphInfo* gi) {
  // The stroke beyond the default weight widens the advance by half of it, along the advance.
  const int64_t ppem = (int64_t{key->ppem} + 0x8000) >> 16;
  const int64_t b = (int64_t{ctx->fontContext.strokeWeight} - pelmDefaultStrokeWeight) * ppem / 2;
  const double ax = gi->advanceX, ay = gi->advanceY, len = std::sqrt(ax * ax + ay * ay);
  if (len > 0) {
    if (gi->advanceX) gi->advanceX = pelmRound32(ax + static_cast<double>(b) * ax / len);
    if (gi->advanceY) gi->advanceY = pelmRound32(ay + static_cast<double>(b) * ay / len);
  }
  if (gi->advanceRounded)
    gi->advanceRounded =
        static_cast<int16_t>(std::clamp<int64_t>(((int64_t{gi->advanceX} + 0x8000) >> 16) * 16, -32767, 32767));
  if (gi->advanceDesign && ppem)
    gi->advanceDesign = static_cast<int16_t>(gi->advanceDesign +
                                             pelmRound16(static_cast<double>(b) * key->unitsPerEm / 65536.0 / ppem));
}

// A stroke glyph's widened outline through the output procedures, after beginGlyph.
[[gnu::noinline]] uint16_t emitStroke(pelmContext* ctx, void* data, const pelmTtFontInfo* info, int32_t ox,
                                      int32_t oy) {
  const pelmOutputProcs& p = ctx->outputProcs;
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

}  // namespace

uint16_t pelmTtGlyphBuild(pelmContext* ctx, pelmFont* font, pelmGlyphInfo* gi) {
  pelmTtFontState* st = pelmTtState(font);
  pelmTtScaler* key = keyOf(font);
  if (!key) return pelmTtErrNoKey;
  pelmTtFontInfo* info = st->info;
  if (info->glyphDataKind != 0)
    if (const uint16_t rc = strokeFormatCheck(ctx, key)) return rc;
  const bool hint = !(ctx->fontContext.modeFlags & pelmModeNoHinting);
  // The vector level, read once for the glyph.
  const bool avx2 = rasterVectorLevel() == rasterVectorLevel_t::Avx2;
  if (const uint16_t rc = pelmTtGridFit(ctx, info, st->input, hint, avx2)) return rc;
  ctx->gridShift = 6;
  if (info->strokeGlyph) {
    strokeBoundsAndCounts(info, gi);
  } else {
    boundsAndCounts(ctx, info, gi, avx2);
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
  if (info->strokeGlyph) strokeAdvance(ctx, key, gi);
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
  if (info->strokeGlyph) return emitStroke(ctx, data, info, ox, oy);
  const Outline o = info->hasOutline ? outlineOf(info) : Outline{};
  // Most emissions are at the origin itself: their points go out as they are. The plain outline
  // processor takes the segments straight into its block.
  const bool shifted = ox != 0 || oy != 0;
  uint16_t rc = 0;
  if (pelmOtlPlainQuadratic(ctx))
    rc = shifted ? emitIntoBlock<true>(ctx, info, o, ox, oy) : emitIntoBlock<false>(ctx, info, o, 0, 0);
  else
    rc = shifted ? emitThroughProcs<true>(ctx, data, o, ox, oy) : emitThroughProcs<false>(ctx, data, o, 0, 0);
  if (rc) return rc;
  return p.endGlyph(ctx, data);
}
