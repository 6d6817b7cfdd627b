/*
 * Turns the points of a glyph zone into a centre line and can widen that line into filled
 * contours. pelmStrokeCentreLine runs centreLine twice, first with a counting Sink and then with
 * one that writes into a buffer of the font. pelmStrokeWiden gives the lines and curves of such a
 * record closed contours in buffer 2, while pelmStrokePenBounds only adjusts the box and advance
 * in place. Work is done in 16.16 and both end by shifting to 26.6, so neither may be applied to
 * its own result. The buffers are reused, so a later call can overwrite an earlier record.
 */
#include "fonts/truetype/stroke_outline.h"

#include <algorithm>
#include <cstring>

#include "fonts/engine/fixed.h"
#include "fonts/engine/pools.h"
#include "fonts/truetype/tt_font.h"
#include "fonts/ttvm/vectors.h"

namespace {

struct Pt {
  int32_t x, y;
  bool operator==(const Pt&) const = default;
};

// Coordinates wrap as the 32-bit fixed-point values they are; sums are formed in 64 bits first.
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
Pt add(Pt a, Pt b) { return {wrap(int64_t{a.x} + b.x), wrap(int64_t{a.y} + b.y)}; }
Pt sub(Pt a, Pt b) { return {wrap(int64_t{a.x} - b.x), wrap(int64_t{a.y} - b.y)}; }
int32_t shl10(int32_t v) { return wrap(int64_t{v} * 1024); }

// Kinds and points written into a record, or only counted.
struct Sink {
  // Left null on the counting pass, so the same calls first measure a record and then fill it.
  uint8_t* kinds = nullptr;
  int32_t* xs = nullptr;
  int32_t* ys = nullptr;
  uint32_t kindCount = 0, pointCount = 0;
  void kind(uint8_t k) {
    if (kinds) kinds[kindCount] = k;
    ++kindCount;
  }
  void point(Pt p) {
    if (xs) {
      xs[pointCount] = p.x;
      ys[pointCount] = p.y;
    }
    ++pointCount;
  }
  void start(Pt p) { kind(pelmStrokeStart), point(p); }
  void line(Pt p) { kind(pelmStrokeLine), point(p); }
  void curve(Pt c, Pt e) { kind(pelmStrokeCurve), point(c), point(e); }
};

int64_t round4(int64_t n) { return (n + 3) & ~int64_t{3}; }

int64_t recordSize(int64_t kinds, int64_t points) {
  return int64_t{sizeof(pelmStrokeOutline)} + round4(kinds) + 8 * points;
}

// The font's buffer `which` (1 or 2) with room for `size` bytes: reused and cleared when large
// enough, else replaced by a new block from pool 1.
pelmStrokeOutline* buffer(pelmContext* ctx, pelmTtFontInfo* info, int which, int64_t size, int64_t kinds) {
  void*& block = which == 1 ? info->strokeBuffer1 : info->strokeBuffer2;
  uint32_t& have = which == 1 ? info->strokeSize1 : info->strokeSize2;
  if (size > 0x7FFFFFF0) return nullptr;
  if (!block || have < size) {
    pelmFontMemFree(ctx, block);
    block = pelmFontMemAlloc(ctx, static_cast<int32_t>(size));
    have = block ? static_cast<uint32_t>(size) : 0;
    if (!block) return nullptr;
  }
  std::memset(block, 0, have);
  auto* r = static_cast<pelmStrokeOutline*>(block);
  r->byteSize = have;
  uint8_t* base = static_cast<uint8_t*>(block) + sizeof(pelmStrokeOutline);
  r->kinds = base;
  r->xs = reinterpret_cast<int32_t*>(base + round4(kinds));
  // The point count comes from the requested size, not from have, so the y values follow the x
  // values directly even in a larger reused block.
  r->ys = r->xs + (size - int64_t{sizeof(pelmStrokeOutline)} - round4(kinds)) / 8;
  return r;
}

void boxOf(pelmStrokeOutline* r, uint32_t points) {
  r->xMin = r->xMax = r->yMin = r->yMax = 0;
  for (uint32_t i = 0; i < points; ++i) {
    if (i == 0 || r->xs[i] < r->xMin) r->xMin = r->xs[i];
    if (i == 0 || r->xs[i] > r->xMax) r->xMax = r->xs[i];
    if (i == 0 || r->ys[i] < r->yMin) r->yMin = r->ys[i];
    if (i == 0 || r->ys[i] > r->yMax) r->yMax = r->ys[i];
  }
}

uint32_t pointsOf(const pelmStrokeOutline* r) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < r->segmentCount; ++i) n += (r->kinds[i] & 0x7F) == pelmStrokeCurve ? 2 : 1;
  return n;
}

// a * b / c rounded half away from zero and saturated, with b and c beyond 32 bits: the 128-bit
// product is formed from 32-bit halves, the same in both widths.
int32_t mulDivWide(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return (a < 0) != (b < 0) ? pelmFixMin : pelmFixMax;
  const bool negative = ((a < 0) != (b < 0)) != (c < 0);
  const uint64_t ua = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
  const uint64_t ub = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
  const uint64_t uc = c < 0 ? 0 - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
  const uint64_t a0 = ua & 0xFFFFFFFF, a1 = ua >> 32, b0 = ub & 0xFFFFFFFF, b1 = ub >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
  uint64_t lo = (p00 & 0xFFFFFFFF) | (mid << 32);
  uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  // Add c / 2 for the rounding, then divide bit by bit.
  const uint64_t half = uc / 2;
  // Rounding on magnitudes is what sends halves away from zero: 7 * 1 / 2 becomes (7 + 1) / 2 = 4,
  // and -7 gives -4.
  lo += half;
  if (lo < half) ++hi;
  uint64_t q = 0, rem = 0;
  for (int bit = 127; bit >= 0; --bit) {
    // The bit about to be shifted out of the remainder; when it is set, the true remainder exceeds
    // uc and the wrapped subtraction still comes out right.
    const bool top = rem >> 63;
    rem = rem << 1 | ((bit >= 64 ? hi >> (bit - 64) : lo >> bit) & 1);
    q <<= 1;
    if (top || rem >= uc) {
      rem -= uc;
      q |= 1;
    }
    if (bit >= 64 && q > 0x7FFFFFFF) return negative ? pelmFixMin : pelmFixMax;
  }
  if (q > 0x7FFFFFFF) return negative ? pelmFixMin : pelmFixMax;
  return negative ? -static_cast<int32_t>(q) : static_cast<int32_t>(q);
}

int32_t wholePpem(const pelmTtScaler* key) { return static_cast<int32_t>((int64_t{key->ppem} + 0x8000) >> 16); }

pelmFixVector unit(Pt v) {
  pelmFixVector u{v.x, v.y};
  pelmNormalizeVector(&u);
  return u;
}

int sign(int32_t v) { return (v > 0) - (v < 0); }

// The intersection of P1 + s·a with P2 + o·b; parallel lines meet at the midpoint of P1 and P2.
Pt intersect(Pt p1, pelmFixVector a, Pt p2, pelmFixVector b) {
  // g - h is the cross product of the two directions. For p1 (0,0), a (1,0), p2 (5,5), b (0,1) it
  // is -1, so o is 5 / -1 = -5 and the result is (5,0).
  const int32_t g = pelmFixMul(b.x, a.y, 16), h = pelmFixMul(b.y, a.x, 16);
  if (g == h) return {wrap((int64_t{p1.x} + p2.x) / 2), wrap((int64_t{p1.y} + p2.y) / 2)};
  const Pt d = sub(p1, p2);
  const int32_t o = pelmFixDiv(wrap(int64_t{pelmFixMul(a.y, d.x, 16)} - pelmFixMul(a.x, d.y, 16)), wrap(int64_t{g} - h), 16);
  return add(p2, {pelmFixMul(o, b.x, 16), pelmFixMul(o, b.y, 16)});
}

// Squared distance in 16.16 (each square by pelmFixMul), in 64 bits.
int64_t distance2(Pt a, Pt b) {
  const Pt d = sub(a, b);
  return int64_t{pelmFixMul(d.x, d.x, 16)} + pelmFixMul(d.y, d.y, 16);
}

void widenLine(Sink& s, Pt a, Pt b, int32_t w) {
  // A zero-length line has no direction and becomes a dot of diameter w: four curves whose control
  // points are the corners of the square around it.
  if (a == b) {
    // Wrapping like every other point sum here: a hostile point can sit at the end of the range.
    const int32_t q = w >> 1;
    auto at = [&](int32_t dx, int32_t dy) { return add(a, {dx, dy}); };
    s.start(at(-q, 0));
    s.curve(at(-q, q), at(0, q));
    s.curve(at(q, q), at(q, 0));
    s.curve(at(q, -q), at(0, -q));
    s.curve(at(-q, -q), at(-q, 0));
    return;
  }
  pelmFixVector u = unit(sub(b, a));
  if (u.x == pelmFixMax || u.x == pelmFixMin) u.x = 0;
  if (u.y == pelmFixMax || u.y == pelmFixMin) u.y = 0;
  // d is half the width along the line and n is d after a quarter turn to the left. A line to the
  // right with width 2 has d (1,0) and n (0,1). The contour runs along the +n side to b, rounds b
  // with two curves, returns along the -n side and rounds a.
  const Pt d{pelmFixMul(u.x, w, 16) >> 1, pelmFixMul(u.y, w, 16) >> 1};
  const Pt n{-d.y, d.x};
  s.start(add(a, n));
  s.line(add(b, n));
  s.curve(add(add(b, n), d), add(b, d));
  s.curve(sub(add(b, d), n), sub(b, n));
  s.line(sub(a, n));
  s.curve(sub(sub(a, n), d), sub(a, d));
  s.curve(sub(add(a, n), d), add(a, n));
}

Pt normal(pelmFixVector t, int32_t w) { return {(-pelmFixMul(t.y, w, 16)) >> 1, pelmFixMul(t.x, w, 16) >> 1}; }

void widenCurve(Sink& s, Pt a, Pt c, Pt e, pelmFixVector tA, pelmFixVector tE, int32_t w) {
  // The curve is split at its middle: m is the point at parameter 1/2, c1 and c2 are the controls
  // of the halves, and the line from c1 to c2 is the tangent at m. The x values 0, 8, 16 give 0 +
  // 4 + 4 = 8.
  const Pt m{wrap((int64_t{a.x} >> 2) + (c.x >> 1) + (e.x >> 2)), wrap((int64_t{a.y} >> 2) + (c.y >> 1) + (e.y >> 2))};
  const Pt c1{wrap((int64_t{a.x} + c.x) >> 1), wrap((int64_t{a.y} + c.y) >> 1)};
  const Pt c2{wrap((int64_t{c.x} + e.x) >> 1), wrap((int64_t{c.y} + e.y) >> 1)};
  const pelmFixVector tM = unit(sub(c2, c1));
  const Pt nA = normal(tA, w), nM = normal(tM, w), nE = normal(tE, w);
  const Pt dA{nA.y, -nA.x}, dE{nE.y, -nE.x};
  // Each control point is where the shifted end tangent meets the shifted middle tangent, so that
  // half of the side follows both directions.
  const Pt l1 = intersect(add(a, nA), tA, add(m, nM), tM);
  const Pt l2 = intersect(add(e, nE), tE, add(m, nM), tM);
  const Pt r2 = intersect(sub(e, nE), tE, sub(m, nM), tM);
  const Pt r1 = intersect(sub(a, nA), tA, sub(m, nM), tM);
  bool firstBad = false, secondBad = false;
  const int64_t w2 = int64_t{w} * 2;
  // Only a short curve, its ends less than 2w apart on both axes, is tested: there the tangents
  // can meet far away. A control more than 2w from the centre line's own control, compared as
  // squares (4 * w * w), makes both sides of that half straight.
  if (std::abs(int64_t{e.x} - a.x) < w2 && std::abs(int64_t{e.y} - a.y) < w2) {
    const int64_t limit = 4 * int64_t{pelmFixMul(w, w, 16)};
    firstBad = distance2(l1, c1) > limit || distance2(r1, c1) > limit;
    secondBad = distance2(l2, c2) > limit || distance2(r2, c2) > limit;
  }
  auto half = [&](bool bad, Pt control, Pt end) { bad ? s.line(end) : s.curve(control, end); };
  s.start(add(a, nA));
  half(firstBad, l1, add(m, nM));
  half(secondBad, l2, add(e, nE));
  s.curve(add(add(e, nE), dE), add(e, dE));
  s.curve(sub(add(e, dE), nE), sub(e, nE));
  half(secondBad, r2, sub(m, nM));
  half(firstBad, r1, sub(a, nA));
  s.curve(sub(sub(a, nA), dA), sub(a, dA));
  s.curve(sub(add(a, nA), dA), add(a, nA));
}

// Every segment of a centre line as its own closed contour.
void widenAll(Sink& s, const pelmStrokeOutline* in, int32_t w) {
  Pt cur{0, 0};
  uint32_t p = 0;
  for (uint32_t i = 0; i < in->segmentCount; ++i) {
    const uint8_t k = in->kinds[i] & 0x7F;
    if (k == pelmStrokeCurve) {
      const Pt c{in->xs[p], in->ys[p]}, e{in->xs[p + 1], in->ys[p + 1]};
      p += 2;
      if (c == cur && e == cur) {
      } else if (c == cur || c == e) {
        widenLine(s, cur, e, w);
      } else {
        const pelmFixVector tA = unit(sub(c, cur)), tE = unit(sub(e, c));
        // The cross product of the unit tangents is the sine of the turn. 2286 is about 0.035 in
        // 16.16, near two degrees, so a curve that flat is widened as a line. One that reverses on
        // both axes is treated alike below 0.5, that is, within 30 degrees of doubling back.
        const int32_t turn = wrap(int64_t{pelmFixMul(tA.x, tE.y, 16)} - pelmFixMul(tE.x, tA.y, 16));
        const bool back = sign(tE.x) == -sign(tA.x) && sign(tE.x) != 0 && sign(tE.y) == -sign(tA.y) && sign(tE.y) != 0;
        if (std::abs(int64_t{turn}) <= 2286 || (std::abs(int64_t{turn}) < 0x8000 && back))
          widenLine(s, cur, e, w);
        else
          widenCurve(s, cur, c, e, tA, tE, w);
      }
      cur = e;
    } else {
      const Pt q{in->xs[p], in->ys[p]};
      ++p;
      if (k == pelmStrokeLine) widenLine(s, cur, q, w);
      cur = q;
    }
  }
}

// The centre line's kinds and points from the zone.
void centreLine(Sink& s, const pelmStrokeZone& z, uint32_t n, bool closed) {
  auto at = [&](uint32_t i) { return Pt{shl10(z.x[i]), shl10(z.y[i])}; };
  auto on = [&](uint32_t i) { return (z.flags[i] & 1) != 0; };
  auto mid = [](Pt a, Pt b) { return Pt{wrap((int64_t{a.x} + b.x) >> 1), wrap((int64_t{a.y} + b.y) >> 1)}; };
  const uint32_t firstKind = s.kindCount;
  for (uint32_t c = 0; c < z.contours; ++c) {
    const uint32_t first = z.starts[c], last = z.ends[c];
    if (first > last || last >= n || first == last) continue;
    uint32_t i = first;
    Pt start;
    if (on(first)) {
      start = at(first);
      i = first + 1;
    } else if (on(first + 1)) {
      start = at(first + 1);
      i = first + 2;
    } else {
      // The midpoint of two off-curve points, truncated to a whole 26.6 unit.
      const int64_t sx = (int64_t{z.x[first]} + z.x[first + 1]) >> 1, sy = (int64_t{z.y[first]} + z.y[first + 1]) >> 1;
      start = {shl10(wrap(sx)), shl10(wrap(sy))};
      i = first + 2;
    }
    s.start(start);
    Pt prev = on(first) || on(first + 1) ? start : at(first + 1);
    bool prevOn = on(first) || on(first + 1);
    for (; i <= last; ++i) {
      const Pt p = at(i);
      // An off-curve point after an on-curve one is only remembered. On A, off B, off C, on D
      // gives a curve with control B to the middle of B and C, then one with control C to D.
      if (on(i)) {
        prevOn ? s.line(p) : s.curve(prev, p);
      } else if (!prevOn) {
        s.curve(prev, mid(prev, p));
      }
      prev = p;
      prevOn = on(i);
    }
    // An off-curve first point was passed over when the start was chosen; it comes in here as the
    // last control before the start. The cases differ by whether the last and the first point lie
    // on the curve.
    if (closed) {
      const Pt f = at(first);
      if (prevOn && on(first)) {
        s.line(start);
      } else if (!prevOn && on(first)) {
        s.curve(prev, start);
      } else if (!prevOn) {
        s.curve(prev, mid(prev, f));
        s.curve(f, start);
      } else {
        s.curve(f, start);
      }
    }
  }
  // Only the record's first kind carries the closed bit, which is why readers mask kinds with
  // 0x7F.
  if (closed && s.kinds && s.kindCount > firstKind) s.kinds[firstKind] |= pelmStrokeClosed;
}

}  // namespace

int32_t pelmStrokeWidth(int32_t ppem, int32_t strokeWeight) noexcept {
  // Whole pixels and at least one: 20 ppem at weight 5000 is 100000, which rounds to 131072, two
  // pixels.
  const int64_t w = int64_t{ppem} * strokeWeight;
  return w < 0x10000 ? 0x10000 : wrap((w + 0x8000) & ~int64_t{0xFFFF});
}

pelmStrokeOutline* pelmStrokeCentreLine(pelmContext* ctx, pelmTtScaler* key, const pelmStrokeZone& z, bool penMode) {
  pelmTtFontInfo* info = pelmTtState(key->font)->info;
  const uint32_t n = z.contours ? uint32_t{z.ends[z.contours - 1]} + 1 : 0;
  const bool strokeFont = info->glyphDataKind != 0;
  // The bits or-ed in here change the caller's flags and must be there before the 0x80 test below,
  // which decides between open strokes and closed contours.
  if (strokeFont && (ctx->fontContext.modeFlags & pelmModeStrokeVariant) && n != 0)
    z.flags[0] |= pelmNstkContains(ctx, key, static_cast<uint16_t>(key->glyphIndex));
  const bool strokeGlyph = strokeFont && z.contours > 0 && !(z.flags[0] & 0x80);
  Sink count;
  // Open strokes need two points in total and closed contours three; with fewer the result is an
  // empty record, not null.
  if (n >= (strokeGlyph ? 2u : 3u)) centreLine(count, z, n, !strokeGlyph);
  pelmStrokeOutline* r = buffer(ctx, info, penMode ? 2 : 1, recordSize(count.kindCount, count.pointCount), count.kindCount);
  if (!r) return nullptr;
  Sink fill{r->kinds, r->xs, r->ys};
  if (count.kindCount) centreLine(fill, z, n, !strokeGlyph);
  r->segmentCount = static_cast<uint16_t>(fill.kindCount);
  boxOf(r, fill.pointCount);
  const int64_t advance = key->advanceWidth;
  const int64_t em = int64_t{key->unitsPerEm} * 65536;
  // The 65536 in em cancels the 16.16 transform: an advance of 1000 in an em of 2000 with
  // transform 1.0 gives half of pixelsPerEm.
  r->advanceX = mulDivWide(key->pixelsPerEm, advance * key->transform[0], em);
  r->advanceY = mulDivWide(key->pixelsPerEm, advance * key->transform[3], em);
  return r;
}

uint16_t pelmStrokePenBounds(pelmContext* ctx, pelmTtScaler* key, pelmStrokeOutline* r) {
  // Half the pen width, after rounding that width to whole pixels. A product of 100000 gives
  // 65536, one pixel. Box edges at 0 then move to -128 and 128 in 26.6, two pixels, since each
  // side gets one extra pixel.
  const int64_t r2 = ((int64_t{wholePpem(key)} * ctx->fontContext.strokeWeight + 0x8000) >> 1) & ~int64_t{0x7FFF};
  auto lower = [&](int32_t v) { return wrap(((int64_t{v} - r2 - 0x10000) >> 10) & ~int64_t{63}); };
  auto upper = [&](int32_t v) { return wrap(((int64_t{v} + r2 + 0x1FFFF) >> 10) & ~int64_t{63}); };
  r->xMin = lower(r->xMin);
  r->xMax = upper(r->xMax);
  r->yMin = lower(r->yMin);
  r->yMax = upper(r->yMax);
  r->advanceX >>= 10;
  r->advanceY >>= 10;
  return 0;
}

pelmStrokeOutline* pelmStrokeWiden(pelmContext* ctx, pelmTtScaler* key, const pelmStrokeOutline* in) {
  pelmTtFontInfo* info = pelmTtState(key->font)->info;
  const int32_t ppem = wholePpem(key), weight = ctx->fontContext.strokeWeight;
  const int32_t w = pelmStrokeWidth(ppem, weight);
  int64_t lines = 0, curves = 0;
  for (uint32_t i = 0; i < in->segmentCount; ++i) {
    const uint8_t k = in->kinds[i] & 0x7F;
    lines += k == pelmStrokeLine;
    curves += k == pelmStrokeCurve;
  }
  // The input may be this very buffer's old content only in pen mode, which never widens.
  const int64_t kinds = 7 * lines + 9 * curves, points = 11 * lines + 17 * curves;
  // The sizes are upper bounds: widenLine writes at most 7 kinds and 11 points, widenCurve 9 and
  // 17. Sink checks no limits, so a change to those contours must change these factors too.
  pelmStrokeOutline* out = buffer(ctx, info, 2, recordSize(kinds, points), kinds);
  if (!out) return nullptr;
  Sink s{out->kinds, out->xs, out->ys};
  widenAll(s, in, w);
  out->segmentCount = static_cast<uint16_t>(s.kindCount);
  const uint32_t inPoints = pointsOf(in);
  if (in->segmentCount == 0) {
    boxOf(out, s.pointCount);
  } else {
    // The margin is half the width times 69512 / 65536, about 1.06, around the centre line's
    // points, controls included; the widened points are not measured.
    const int32_t grow = pelmFixMul(w, 69512, 16) >> 1;
    int32_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    for (uint32_t i = 0; i < inPoints; ++i) {
      if (i == 0 || in->xs[i] < xMin) xMin = in->xs[i];
      if (i == 0 || in->xs[i] > xMax) xMax = in->xs[i];
      if (i == 0 || in->ys[i] < yMin) yMin = in->ys[i];
      if (i == 0 || in->ys[i] > yMax) yMax = in->ys[i];
    }
    out->xMin = wrap(int64_t{xMin} - grow);
    out->xMax = wrap(int64_t{xMax} + grow);
    out->yMin = wrap(int64_t{yMin} - grow);
    out->yMax = wrap(int64_t{yMax} + grow);
  }
  // The stroke width beyond the default weight widens the advance by half of it and moves the glyph
  // right by a quarter, in whole pixels.
  const int32_t e = pelmFixMul(wrap(int64_t{ppem} * 65536), weight - pelmDefaultStrokeWeight, 16);
  const int32_t h = e < 0 ? -static_cast<int32_t>((-int64_t{e} + 1) >> 1) : static_cast<int32_t>((int64_t{e} + 1) >> 1);
  // A zero advance stays zero whatever the weight.
  out->advanceX = in->advanceX != 0 ? wrap(int64_t{in->advanceX} + h) : in->advanceX;
  out->advanceY = in->advanceY;
  // With e at 10 pixels the advance grows by 5 and the shift is 2.5 cut to 2; a negative shift
  // goes down to a whole pixel.
  const int32_t shift = (h >> 1) & ~0xFFFF;
  for (uint32_t i = 0; i < s.pointCount; ++i) out->xs[i] = wrap(int64_t{out->xs[i]} + shift);
  out->xMin = wrap(int64_t{out->xMin} + shift);
  out->xMax = wrap(int64_t{out->xMax} + shift);
  for (uint32_t i = 0; i < s.pointCount; ++i) {
    out->xs[i] >>= 10;
    out->ys[i] >>= 10;
  }
  out->xMin >>= 10;
  out->xMax >>= 10;
  out->yMin >>= 10;
  out->yMax >>= 10;
  out->advanceX >>= 10;
  out->advanceY >>= 10;
  return out;
}
