// The engine's private stroke-font instructions: GADVW (0x28), SHINT (0x7F) with its grid fitting
// of centre lines and its compressed per-size delta stream, and the contour, run and level deltas
// (0xA7-0xAF). Storage locations 0, 1, 3 and 4 carry the stroke parameters; the ppem and stroke weight
// of location 2 come through the global state.
#include <algorithm>

#include "fonts/ttvm/ops.h"

namespace ttvm {

namespace {

int32_t floor64(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) & ~63u); }
int32_t round64(int32_t v) { return floor64(wadd(v, 32)); }
int64_t absDiff(int32_t a, int32_t b) {
  const int64_t d = static_cast<int64_t>(a) - b;
  return d < 0 ? -d : d;
}

// Snapping by one axis' word: odd stroke widths snap to pixel centres, even ones to edges.
struct Snapper {
  bool centres;
  int32_t operator()(int32_t v) const { return centres ? wadd(floor64(v), 32) : round64(v); }
};
Snapper snapperFor(const pelmTtLocalState* s, int axis) { return {((storageWord(s, axis) >> 6) & 1) != 0}; }

// Up to 32 anchors (original, fitted), unique by original coordinate.
class Anchors {
 public:
  void add(int32_t k, int32_t v) {
    if (m_count == 32) return;
    for (int i = 0; i < m_count; ++i)
      if (m_k[i] == k) return;
    m_k[m_count] = k;
    m_v[m_count] = v;
    ++m_count;
  }
  void sort() {
    for (int i = 1; i < m_count; ++i)
      for (int j = i; j > 0 && m_k[j - 1] > m_k[j]; --j) {
        std::swap(m_k[j - 1], m_k[j]);
        std::swap(m_v[j - 1], m_v[j]);
      }
  }
  // A coordinate between two anchors is interpolated; one outside every anchor (the table filled
  // before the extremes were entered) keeps its distance to the nearest anchor.
  int32_t map(int32_t c) const {
    if (m_count == 0) return c;
    int j = -1;
    while (j + 1 < m_count && m_k[j + 1] <= c) ++j;
    if (j < 0) return wadd(m_v[0], wsub(c, m_k[0]));
    if (m_k[j] == c) return m_v[j];
    if (j + 1 == m_count) return wadd(m_v[j], wsub(c, m_k[j]));
    return wadd(m_v[j], pelmFixMulDiv(wsub(m_v[j + 1], m_v[j]), wsub(c, m_k[j]), wsub(m_k[j + 1], m_k[j])));
  }

 private:
  int32_t m_k[32];
  int32_t m_v[32];
  int m_count = 0;
};

void minMax(const int32_t* c, int32_t n, int32_t* lo, int32_t* hi) {
  *lo = *hi = c[0];
  for (int32_t i = 1; i < n; ++i) {
    *lo = std::min(*lo, c[i]);
    *hi = std::max(*hi, c[i]);
  }
}

// Outline points of zp0 (the phantom points follow them).
int32_t outlineCount(const pelmTtLocalState* s) { return lastOutlinePoint(s->zp0) + 1; }

void snapAxis(pelmTtLocalState* s, int32_t* c, int32_t n, Snapper snap) {
  charge(s, 34 * static_cast<int64_t>(n));
  int32_t lo, hi;
  minMax(c, n, &lo, &hi);
  Anchors anchors;
  for (int32_t i = 0; i + 1 < n; ++i)
    if (c[i] == c[i + 1]) anchors.add(c[i], snap(c[i]));
  anchors.add(lo, snap(lo));
  anchors.add(hi, snap(hi));
  anchors.sort();
  for (int32_t i = 0; i < n; ++i) c[i] = anchors.map(c[i]);
  const pelmTtZone* z = s->zp0;
  for (int k = 0; k < z->contourCount; ++k) {
    c[z->startPoints[k]] = snap(c[z->startPoints[k]]);
    c[z->endPoints[k]] = snap(c[z->endPoints[k]]);
  }
}

int32_t cvtFromEnd(const pelmTtLocalState* s, int back) { return s->readCvt(s, static_cast<int32_t>(s->global->cvtCount) - back); }

void fitX(pelmTtLocalState* s, int32_t n) {
  pelmTtZone* z = s->zp0;
  if (n + 1 >= z->pointCount) fail();
  const Snapper snap = snapperFor(s, 0);
  const int32_t r1 = cvtFromEnd(s, 5), r2 = cvtFromEnd(s, 6);
  int32_t* x = z->x;
  const int32_t adv = x[n + 1];
  int32_t lo, hi;
  minMax(x, n, &lo, &hi);
  const int32_t a = round64(wadd(r1, lo));
  const int32_t b = round64(wsub(wadd(r2, adv), hi));
  const int32_t c = round64(wadd(r2, r1));
  const int32_t snappedR2 = snap(r2);
  const int32_t w = round64(wsub(hi, lo));
  for (int32_t i = 0; i < n; ++i) {
    x[i] = wsub(x[i], lo);
    if (hi != lo) x[i] = pelmFixMulDiv(x[i], w, wsub(hi, lo));
  }
  const int32_t shift = wadd(wsub(snappedR2, c), a);
  for (int32_t i = 0; i < n; ++i) x[i] = wadd(x[i], shift);
  const pelmTtGlobalState* g = s->global;
  const int64_t extra = ((static_cast<int64_t>(g->strokeWeight) - 3277) * g->strokePpem) >> 11;
  x[n + 1] = wadd(wadd(wadd(w, wsub(b, snappedR2)), shift), round64(static_cast<int32_t>(extra)));
  snapAxis(s, x, n, snap);
}

void fitY(pelmTtLocalState* s, int32_t n) {
  pelmTtZone* z = s->zp0;
  const Snapper snap = snapperFor(s, 1);
  const int32_t c7 = cvtFromEnd(s, 7), c8 = cvtFromEnd(s, 8), c9 = cvtFromEnd(s, 9);
  const int32_t c10 = cvtFromEnd(s, 10), c11 = cvtFromEnd(s, 11), c12 = cvtFromEnd(s, 12);
  int32_t* y = z->y;
  charge(s, 34 * static_cast<int64_t>(n));
  int32_t lo, hi;
  minMax(y, n, &lo, &hi);
  const int32_t s11 = snap(c11), t12 = wadd(s11, floor64(wsub(c12, c11)));
  int32_t s10 = snap(c10), t9 = wadd(s10, floor64(wsub(c9, c10)));
  const int32_t s8 = snap(c8), t7 = wsub(s8, floor64(wsub(c8, c7)));
  if (static_cast<int64_t>(s11) - s10 <= 64) s10 = wsub(s10, 64);
  if (static_cast<int64_t>(t12) - t9 <= 64) t9 = wsub(t9, 64);
  auto within = [](int32_t c, int32_t from, int32_t to) {
    return static_cast<int64_t>(c) >= static_cast<int64_t>(from) - 4 && static_cast<int64_t>(c) <= static_cast<int64_t>(to) + 4;
  };
  Anchors anchors;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t c = y[i];
    if (!((i + 1 < n && c == y[i + 1]) || c == lo || c == hi)) continue;
    int32_t v;
    if (within(c, c7, c8))
      v = absDiff(c, c8) < 32 ? s8 : absDiff(c, c7) < 32 ? t7 : snap(c);
    else if (within(c, c11, c12))
      v = absDiff(c, c11) < 32 ? s11 : absDiff(c, c12) < 32 ? t12 : snap(c);
    else if (within(c, c10, c9))
      v = absDiff(c, c10) < 32 ? s10 : absDiff(c, c9) < 32 ? t9 : snap(c);
    else
      v = snap(c);
    anchors.add(c, v);
  }
  anchors.sort();
  for (int32_t i = 0; i < n; ++i) y[i] = anchors.map(y[i]);
}

// The passes that end selectors 1 and 3: short two-point strokes collapse, open contours snap their
// ends.
void finishContours(pelmTtLocalState* s) {
  pelmTtZone* z = s->zp0;
  const Snapper sx = snapperFor(s, 0), sy = snapperFor(s, 1);
  for (int k = 0; k < z->contourCount; ++k) {
    const int32_t a = z->startPoints[k], e = z->endPoints[k];
    if (e - a == 1) {
      if (z->x[a] == z->x[e] && absDiff(z->y[a], z->y[e]) < 32) z->y[a] = z->y[e] = std::max(z->y[a], z->y[e]);
      if (z->y[a] == z->y[e] && absDiff(z->x[a], z->x[e]) < 32) z->x[a] = z->x[e] = std::max(z->x[a], z->x[e]);
    }
  }
  for (int k = 0; k < z->contourCount; ++k) {
    const int32_t a = z->startPoints[k], e = z->endPoints[k];
    if (z->x[a] == z->x[e] && z->y[a] == z->y[e]) continue;
    z->x[e] = sx(z->x[e]);
    z->y[e] = sy(z->y[e]);
    z->x[a] = sx(z->x[a]);
    z->y[a] = sy(z->y[a]);
  }
}

// Bits of the delta stream: 16 from each stack value, most significant first, the top value first.
// The stream ends at the bottom of the stack.
class StreamReader {
 public:
  explicit StreamReader(pelmTtLocalState* s) : m_s(s) {}
  bool bit(int* out) {
    if (m_left == 0) {
      if (depth(m_s) == 0) return false;
      m_word = static_cast<uint16_t>(pop(m_s));
      m_left = 16;
    }
    --m_left;
    *out = (m_word >> m_left) & 1;
    return true;
  }
  bool bits(int n, int* out) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
      int b;
      if (!bit(&b)) return false;
      v = (v << 1) | b;
    }
    *out = v;
    return true;
  }
  bool skipValues(int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      if (depth(m_s) == 0) return false;
      pop(m_s);
    }
    m_left = 0;
    return true;
  }

 private:
  pelmTtLocalState* m_s;
  uint16_t m_word = 0;
  int m_left = 0;
};

// Point codes: 10 -> 0, 111 -> 1, 011 -> 2, 010 -> 3, 001 -> 4, 000 -> 5, 1101 -> 6, 1100 -> 7.
bool pointCode(StreamReader& r, int* m) {
  int b;
  if (!r.bits(2, &b)) return false;
  if (b == 2) {
    *m = 0;
    return true;
  }
  int c;
  if (!r.bit(&c)) return false;
  if (b == 3) {
    if (c == 1) {
      *m = 1;
      return true;
    }
    int d;
    if (!r.bit(&d)) return false;
    *m = d ? 6 : 7;
    return true;
  }
  *m = b == 1 ? (c ? 2 : 3) : (c ? 4 : 5);
  return true;
}

// Repeat codes: 11 -> 0, 00 -> 1, 011 -> 2, 1001 -> 3, 1000 -> 4, 0101 -> 5, 0100 -> 6, 101 -> 7.
bool repeatCode(StreamReader& r, int* v) {
  int b;
  if (!r.bits(2, &b)) return false;
  if (b == 3 || b == 0) {
    *v = b == 3 ? 0 : 1;
    return true;
  }
  int c;
  if (!r.bit(&c)) return false;
  if (b == 1 && c == 1) {
    *v = 2;
    return true;
  }
  if (b == 2 && c == 1) {
    *v = 7;
    return true;
  }
  int d;
  if (!r.bit(&d)) return false;
  *v = b == 2 ? (d ? 3 : 4) : (d ? 5 : 6);
  return true;
}

void streamMove(pelmTtLocalState* s, int32_t first, int32_t count, int32_t amount) {
  const int32_t dx = pelmFixMul(amount, s->freeVector.x, 14), dy = pelmFixMul(amount, s->freeVector.y, 14);
  for (int32_t p = first; p < first + count; ++p) {
    checkPoint(s->zp2, p);
    shiftPoint(s, s->zp2, p, dx, dy);
  }
}

void deltaStream(pelmTtLocalState* s) {
  const int32_t d0 = pop(s), step = pop(s), h1 = pop(s), h2 = pop(s);
  const int32_t ppem = s->global->ppem;
  StreamReader r(s);
  int32_t size = h1 & 0xFF;
  const int32_t seekCount = h2 & 0x3FF, seekPpem = (h2 >> 10) & 0x3F, seekBit = (h1 >> 9) & 0xF;
  bool more = true;
  if (seekCount + seekBit != 0 && ppem >= seekPpem) {
    int ignored;
    more = r.skipValues(seekCount) && (seekBit == 0 || r.bits(seekBit, &ignored));
    size = seekPpem;
  }
  int32_t amount = d0, offset = 0, repeat = 1;
  while (more) {
    charge(s, 1);
    int b;
    if (!r.bits(2, &b)) break;
    int c;
    if (b == 3) {
      if (!r.bit(&c)) break;
      if (c == 0) {
        size += repeat;
        if (size > ppem) break;
        amount = d0;
      } else {
        for (int32_t i = 0; i < repeat; ++i) {
          amount = wadd(amount, step);
          if (amount == 0) amount = step;
        }
      }
      offset = 0;
      repeat = 1;
    } else if (b == 0) {
      if (!r.bit(&c)) break;
      if (c == 0) {
        offset = wadd(offset, 16 * repeat);
        repeat = 1;
        continue;
      }
      if (!r.bit(&c)) break;
      if (c == 1) {
        offset = wadd(offset, 8 * repeat);
        repeat = 1;
        continue;
      }
      if (!r.bit(&c)) break;
      if (c == 0) break;  // end of stream
      int v;
      if (!repeatCode(r, &v)) break;
      repeat = v + 4;
    } else if (b == 1) {
      int m;
      if (!pointCode(r, &m)) break;
      if (size == ppem) streamMove(s, wadd(offset, m), 1, amount);
      offset = wadd(offset, m + 2);
    } else {
      int count, first;
      if (!r.bits(3, &count) || !r.bits(3, &first)) break;
      ++count;
      first = wadd(first, offset);
      if (size == ppem) streamMove(s, first, count, amount);
      offset = wadd(first, count + (count < 8 ? 1 : 0));
    }
  }
  s->stackPointer = s->global->stackBase;
}

// The pops shared by the private deltas: n, then n arguments; returns the amount of the first
// argument for this size, or false when none applies.
bool deltaAmount(pelmTtLocalState* s, int32_t* amount) {
  const int32_t n = pop(s);
  if (n < 0 || n > depth(s)) fail();
  const int32_t* args = s->stackPointer - n;  // deepest first
  s->stackPointer -= n;
  charge(s, n);
  const int group = (s->opcode - 0xA7) % 3;
  const pelmTtGraphicsParams& p = s->global->params;
  const int32_t size = deltaPpem(s) - (p.deltaBase + 16 * group);
  if (size < 0 || size > 15) return false;
  const int32_t wanted = size << 4;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t high = args[i] & ~15;
    if (high > wanted) return false;
    if (high == wanted) {
      const int32_t selector = args[i] & 15;
      const int32_t steps = selector < 8 ? selector - 8 : selector - 7;
      const int shift = p.deltaShift < 0 ? 0 : p.deltaShift > 31 ? 31 : p.deltaShift;
      *amount = (steps * 64) >> shift;
      return true;
    }
  }
  return false;
}

void moveByAmount(pelmTtLocalState* s, int32_t p, int32_t amount) {
  shiftPoint(s, s->zp0, p, pelmFixMul(amount, s->freeVector.x, 14), pelmFixMul(amount, s->freeVector.y, 14));
}

int32_t outlinePoint(pelmTtLocalState* s, int32_t v) {
  const int32_t p = static_cast<uint16_t>(v);
  if (p >= outlineCount(s)) fail();
  return p;
}

int32_t projectedOriginal(const pelmTtLocalState* s, int32_t p) { return project(s, s->zp0->ox[p], s->zp0->oy[p]); }

}  // namespace

namespace op {

void gadvw(pelmTtLocalState* s) {
  const pelmTtZone* z = &s->zones[1];
  const int32_t origin = lastOutlinePoint(z) + 1;
  if (origin + 1 >= z->pointCount) fail();
  push(s, wsub(z->ox[origin + 1], z->ox[origin]));
}

void shint(pelmTtLocalState* s) {
  const int32_t selector = pop(s);
  pelmTtZone* z = s->zp0;
  if (!(storageWord(s, 3) & 2) || (storageWord(s, 4) & 2)) return;
  if (z->touched && z->pointCount > 0 && (z->touched[0] & 0x80)) return;
  if (selector == 253) {
    deltaStream(s);
    return;
  }
  const int32_t n = outlineCount(s);
  if (selector == 1) {
    if (n < 2) {
      if (n + 1 >= z->pointCount) fail();
      z->x[n + 1] = round64(z->x[n + 1]);
      return;
    }
    fitX(s, n);
    fitY(s, n);
    finishContours(s);
  } else if (selector == 3) {
    if (n < 1) return;
    snapAxis(s, z->x, n, snapperFor(s, 0));
    fitY(s, n);
    finishContours(s);
  } else {
    if (n < 1) return;
    snapAxis(s, z->x, n, snapperFor(s, 0));
    snapAxis(s, z->y, n, snapperFor(s, 1));
  }
}

void strokeDelta(pelmTtLocalState* s) {
  const int kind = (s->opcode - 0xA7) / 3;  // 0 contour, 1 run, 2 level
  pelmTtZone* z = s->zp0;
  if (kind == 0) {
    const int32_t k = pop(s);
    if (k < 0 || k > depth(s)) fail();
    const int32_t* points = s->stackPointer - k;
    s->stackPointer -= k;
    // The popped point numbers stay readable in the stack's memory: popping n and its arguments
    // below them writes nothing.
    for (int32_t i = 0; i < k; ++i) outlinePoint(s, points[i]);
    int32_t amount;
    if (!deltaAmount(s, &amount)) return;
    for (int32_t i = k - 1; i >= 0; --i) {
      const int32_t p = outlinePoint(s, points[i]);
      int c = 0;
      while (z->endPoints[c] < p) ++c;
      charge(s, z->endPoints[c] - z->startPoints[c] + 1);
      for (int32_t q = z->startPoints[c]; q <= z->endPoints[c]; ++q) moveByAmount(s, q, amount);
    }
    return;
  }
  const int32_t p = outlinePoint(s, pop(s));
  int32_t amount;
  if (!deltaAmount(s, &amount)) return;
  if (!(z->onCurve[p] & 1)) return;
  const int32_t level = projectedOriginal(s, p);
  if (kind == 2) {
    charge(s, outlineCount(s));
    for (int32_t i = outlineCount(s) - 1; i >= 0; --i)
      if ((z->onCurve[i] & 1) && projectedOriginal(s, i) == level) moveByAmount(s, i, amount);
    return;
  }
  int c = 0;
  while (z->endPoints[c] < p) ++c;
  int32_t first = p, last = p;
  while (last < z->endPoints[c] && (z->onCurve[last + 1] & 1) && projectedOriginal(s, last + 1) == level) ++last;
  while (first > z->startPoints[c] && (z->onCurve[first - 1] & 1) && projectedOriginal(s, first - 1) == level) --first;
  charge(s, last - first + 1);
  for (int32_t i = first; i <= last; ++i) moveByAmount(s, i, amount);
}

}  // namespace op
}  // namespace ttvm
