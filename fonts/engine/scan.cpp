#include "fonts/engine/scan.h"

#include <algorithm>
#include <cstring>

#include "fonts/engine/codes.h"

namespace {

// Coordinates beyond this (subpixels, after the offset) would let a crossing's product of two
// differences leave 64 bits; no glyph that fits a bitmap comes near it.
constexpr int64_t kCoordLimit = int64_t{1} << 28;

int64_t floorDiv(int64_t a, int64_t b) {
  // b != 0; floor for either sign.
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The same for b > 0, in 32 bits when both fit (glyph sizes always do): a 64-bit division is a
// library call in the 32-bit build.
int64_t floorDivPositive(int64_t a, int64_t b) {
  if (a >= INT32_MIN && a <= INT32_MAX && b <= INT32_MAX) {
    const int32_t a32 = static_cast<int32_t>(a), b32 = static_cast<int32_t>(b);
    int32_t q = a32 / b32;
    if (a32 % b32 != 0 && a32 < 0) --q;
    return q;
  }
  return floorDiv(a, b);
}

pelmScan* S(void* p) { return static_cast<pelmScan*>(p); }

// ceil(v / 2^shift): arithmetic shifts (C++20 defines them for negative values), no division.
int32_t ceilShift(int32_t v, int shift) { return -((-v) >> shift); }

// Sampling lines k (value k*one + half) with lo <= value < hi, clipped to [0, count). The points are
// within the coordinate limit, so the sums stay in 32 bits.
void crossedLines(const pelmScan* s, int32_t lo, int32_t hi, int32_t count, int32_t* first, int32_t* end) {
  const int32_t half = (int32_t{1} << s->shift) / 2;
  *first = std::max(ceilShift(lo - half, s->shift), 0);
  *end = std::min(ceilShift(hi - half, s->shift), count);
}

// Differences below this bound keep every product of the stepping below in 32 bits.
constexpr int32_t kSmall = 1 << 14;

// The crossings of a glyph-sized edge (b1 > b0, both differences below kSmall) with sampling lines k
// in [first, end), first < end: the same floors as crossingsOf, in 32-bit arithmetic (0 <= t < d, so
// |da * t| < 2^28).
template <class Out>
void smallCrossings(int32_t a0, int32_t b0, int32_t da, int32_t d, int32_t first, int32_t end, int shift, Out out) {
  const int32_t one = int32_t{1} << shift, half = one / 2;
  const int32_t num = da * (first * one + half - b0);
  int32_t q = num / d, r = num - q * d;
  if (r < 0) {
    --q;
    r += d;
  }
  int32_t x = a0 + q;
  out(first, x);
  if (end - first == 1) return;
  const int32_t step = da * one;
  int32_t stepQ = step / d, stepR = step - stepQ * d;
  if (stepR < 0) {
    --stepQ;
    stepR += d;
  }
  for (int32_t k = first + 1; k < end; ++k) {
    x += stepQ;
    r += stepR;
    if (r >= d) {
      r -= d;
      ++x;
    }
    out(k, x);
  }
}


// Lines k in [first, end): out(k, x), x stepping by stepQ with the remainder r carried against d
// (0 <= r, stepR < d).
template <class T, class Out>
void steps(int64_t x0, int64_t r0, int64_t stepQ0, int64_t stepR0, int64_t d0, int64_t first, int64_t end, Out out) {
  T x = static_cast<T>(x0), r = static_cast<T>(r0);
  const T stepQ = static_cast<T>(stepQ0), stepR = static_cast<T>(stepR0), d = static_cast<T>(d0);
  for (T k = static_cast<T>(first); k < static_cast<T>(end); ++k) {
    out(k, x);
    x += stepQ;
    r += stepR;
    if (r >= d) {
      r -= d;
      ++x;
    }
  }
}

// The crossings of one edge with sampling lines k in [first, end) (value k * one + half), as the floor
// of the exact position: quotient and remainder carried from line to line, no division per line.
template <class Out>
void crossingsOf(int64_t a0, int64_t b0, int64_t a1, int64_t b1, int64_t first, int64_t end, int shift, Out out) {
  if (first >= end) return;
  if (b1 < b0) {
    std::swap(a0, a1);
    std::swap(b0, b1);
  }
  const int64_t one = int64_t{1} << shift, half = one / 2;
  const int64_t d = b1 - b0, da = a1 - a0;
  const int64_t num = da * (first * one + half - b0);
  int64_t q = floorDivPositive(num, d), r = num - q * d;
  if (end - first == 1) {  // most flattened pieces cross one line: no step to find
    out(first, a0 + q);
    return;
  }
  const int64_t stepQ = floorDivPositive(da * one, d), stepR = da * one - stepQ * d;
  // Positions, steps and remainders of glyph-sized edges fit 32 bits: the loop then runs in them
  // (64-bit arithmetic takes register pairs in the 32-bit build).
  const auto fits = [](int64_t v) { return v >= INT32_MIN / 2 && v <= INT32_MAX / 2; };
  if (fits(a0 + q) && fits(stepQ) && fits(d) && fits(end) && fits(first)) {
    steps<int32_t>(a0 + q, r, stepQ, stepR, d, first, end, out);
    return;
  }
  steps<int64_t>(a0 + q, r, stepQ, stepR, d, first, end, out);
}

// Rows x rowBytes of a bitmap stays far below 2^31 (the glyph block's limit), so row offsets are
// 32-bit products.
void toggle(pelmScan* s, int32_t row, int32_t p) {
  p = std::clamp(p, 0, s->width);
  uint8_t* r = s->bits + (s->rows - 1 - row) * s->rowBytes;
  r[p >> 3] ^= static_cast<uint8_t>(0x80u >> (p & 7));
}

// A dropout pixel. The black box is rounded to pixel centres, so a stem thinner than a pixel at the
// glyph's edge can have its middle just outside the bitmap: it then takes the nearest pixel inside
// rather than vanishing.
void setPixel(pelmScan* s, int32_t row, int32_t col) {
  if (s->rows <= 0 || s->width <= 0) return;
  row = std::clamp(row, 0, s->rows - 1);
  col = std::clamp(col, 0, s->width - 1);
  uint8_t* r = s->bits + (s->rows - 1 - row) * s->rowBytes;
  r[col >> 3] |= static_cast<uint8_t>(0x80u >> (col & 7));
}

// Pixels [a, b) of a row (from the bottom), whole bytes at a time.
void fillSpan(pelmScan* s, int32_t row, int32_t a, int32_t b) {
  a = std::clamp(a, 0, s->width);
  b = std::clamp(b, 0, s->width);
  if (a >= b) return;
  uint8_t* r = s->bits + (s->rows - 1 - row) * s->rowBytes;
  const int32_t ab = a >> 3, bb = (b - 1) >> 3;
  const uint8_t left = static_cast<uint8_t>(0xFFu >> (a & 7));
  const uint8_t right = static_cast<uint8_t>(0xFFu << (7 - ((b - 1) & 7)));
  if (ab == bb) {
    r[ab] |= static_cast<uint8_t>(left & right);
    return;
  }
  r[ab] |= left;
  // Glyph rows are short: a loop beats a call for the few whole bytes between.
  for (int32_t k = ab + 1; k < bb; ++k) r[k] = 0xFF;
  r[bb] |= right;
}

void addLine(pelmScan* s, int32_t x1, int32_t y1) {
  const int32_t x0 = s->curX, y0 = s->curY;
  s->curX = x1;
  s->curY = y1;
  if (x0 == x1 && y0 == y1) return;
  if (pelmScanStoresEdges(s)) {
    int32_t f, e, cf, ce;
    crossedLines(s, std::min(y0, y1), std::max(y0, y1), s->rows, &f, &e);
    s->crossingBound += std::max(e - f, 0) + 1;
    crossedLines(s, std::min(x0, x1), std::max(x0, x1), s->width, &cf, &ce);
    s->columnBound += std::max(ce - cf, 0) + 1;
    // Beyond the store's capacity the lines are still counted (the caller may emit again into a
    // store of that size).
    if (s->edges) {
      if (s->edgeCount >= s->edgeCapacity) {
        s->overflow = 1;
        ++s->edgeCount;
        return;
      }
      // An empty range is stored as [0, 0) (a range may start past its clipped end).
      const bool rows = f < e, columns = cf < ce;
      s->edges[s->edgeCount] = {x0, y0, x1, y1, s->contour, s->sign, rows ? f : 0, rows ? e : 0, columns ? cf : 0,
                                columns ? ce : 0};
    }
    ++s->edgeCount;
    // Edge flags with dropout toggle here too; the counting pass (no store) touches no bits.
    if (!s->edges || s->crossingLists || s->winding) return;
  }
  if (y0 == y1) return;  // a horizontal edge crosses no sampling line
  int32_t f, e;
  crossedLines(s, std::min(y0, y1), std::max(y0, y1), s->rows, &f, &e);
  if (f >= e) return;
  const int sh = s->shift;
  const int32_t half = (int32_t{1} << sh) / 2;
  const auto flip = [&](auto j, auto x) { toggle(s, static_cast<int32_t>(j), static_cast<int32_t>((x + half) >> sh)); };
  const bool up = y1 > y0;
  const int32_t d = up ? y1 - y0 : y0 - y1, da = up ? x1 - x0 : x0 - x1;
  if (d < kSmall && da < kSmall && da > -kSmall)
    smallCrossings(up ? x0 : x1, up ? y0 : y1, da, d, f, e, sh, flip);
  else
    crossingsOf(x0, y0, x1, y1, f, e, sh, flip);
}

bool inRange(int32_t v) { return v >= -kCoordLimit && v <= kCoordLimit; }

bool point(pelmScan* s, int32_t x, int32_t y, int32_t* ox, int32_t* oy) {
  // The sums in 32 bits, with their overflow (beyond the limit anyway).
  int32_t X, Y;
  if (__builtin_add_overflow(x, s->offsetX, &X) || __builtin_add_overflow(y, s->offsetY, &Y) || !inRange(X) ||
      !inRange(Y)) {
    s->tooLarge = 1;
    return false;
  }
  *ox = X;
  *oy = Y;
  return true;
}

void closeContour(pelmScan* s) {
  if (s->open) addLine(s, s->startX, s->startY);
  s->open = 0;
}

// Integer curve subdivision: the depth comes from the curve's deviation from its chord, so a
// straight curve is one line. Points within the coordinate limit keep a quadratic's sums in 32 bits
// (every split point lies between its curve's points).
void quadSplit(pelmScan* s, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int n) {
  const int32_t qx0 = (x0 + x1 + 1) >> 1, qy0 = (y0 + y1 + 1) >> 1;
  const int32_t qx1 = (x1 + x2 + 1) >> 1, qy1 = (y1 + y2 + 1) >> 1;
  const int32_t mx = (qx0 + qx1 + 1) >> 1, my = (qy0 + qy1 + 1) >> 1;
  if (n > 1) quadSplit(s, x0, y0, qx0, qy0, mx, my, n - 1);
  addLine(s, mx, my);
  if (n > 1) quadSplit(s, mx, my, qx1, qy1, x2, y2, n - 1);
}

// A cubic's sums (eight times a coordinate) stay in 32 bits for points within a quarter of the limit;
// beyond it the split runs in 64 bits.
template <class T>
void cubicSplit(pelmScan* s, T x0, T y0, T x1, T y1, T x2, T y2, T x3, T y3, int n) {
  const T mx = (x0 + 3 * x1 + 3 * x2 + x3 + 4) >> 3, my = (y0 + 3 * y1 + 3 * y2 + y3 + 4) >> 3;
  if (n > 1)
    cubicSplit(s, x0, y0, (x0 + x1) >> 1, (y0 + y1) >> 1, (x0 + 2 * x1 + x2 + 2) >> 2, (y0 + 2 * y1 + y2 + 2) >> 2,
               mx, my, n - 1);
  addLine(s, static_cast<int32_t>(mx), static_cast<int32_t>(my));
  if (n > 1)
    cubicSplit(s, mx, my, (x1 + 2 * x2 + x3 + 2) >> 2, (y1 + 2 * y2 + y3 + 2) >> 2, (x2 + x3) >> 1, (y2 + y3) >> 1, x3,
               y3, n - 1);
}

int depthFor(const pelmScan* s, int64_t m) {
  const int64_t limit = 8 * (int64_t{1} << s->shift);
  int n = 0;
  while (limit < m) {
    m >>= 2;
    ++n;
  }
  return n;
}

// The parity fill tables: fill[c][b] has bit k set when c xor bits 7..k of b is 1; out[c][b] is the
// parity after bit 0.
struct XorTables {
  uint8_t fill[2][256];
  uint8_t out[2][256];
};
constexpr XorTables makeXorTables() {
  XorTables t{};
  for (int c = 0; c < 2; ++c)
    for (int b = 0; b < 256; ++b) {
      int p = c, v = 0;
      for (int k = 7; k >= 0; --k) {
        p ^= (b >> k) & 1;
        v |= p << k;
      }
      t.fill[c][b] = static_cast<uint8_t>(v);
      t.out[c][b] = static_cast<uint8_t>(p);
    }
  return t;
}
constexpr XorTables kXor = makeXorTables();

// Crossings of every stored edge with the sampling lines of rows (columns: the axes swapped), grouped
// by line: counted per line first (a difference array over each edge's range of lines), then placed
// line by line in the order of the edges. `lineEnds` holds lines + 1 entries of work and ends as the
// end of each line's crossings. Returns the number of lines.
template <bool Columns>
int32_t collect(const pelmScan* s, pelmScanCrossing* out, int32_t* lineEnds) {
  const int32_t lines = Columns ? s->width : s->rows;
  if (lines <= 0) return 0;
  std::memset(lineEnds, 0, static_cast<size_t>(lines + 1) * sizeof(int32_t));
  const pelmScanEdge* const edges = s->edges;
  const int32_t count = s->edgeCount;
  for (int32_t i = 0; i < count; ++i) {
    const pelmScanEdge& e = edges[i];
    const int32_t f = Columns ? e.columnFirst : e.rowFirst, en = Columns ? e.columnEnd : e.rowEnd;
    if (f >= en) continue;
    ++lineEnds[f];
    --lineEnds[en];
  }
  // Per line counts, then each line's first slot (the cursor while placing).
  int32_t covering = 0, at = 0;
  for (int32_t k = 0; k < lines; ++k) {
    covering += lineEnds[k];
    lineEnds[k] = at;
    at += covering;
  }
  const int shift = s->shift;
  for (int32_t i = 0; i < count; ++i) {
    const pelmScanEdge& e = edges[i];
    const int32_t f = Columns ? e.columnFirst : e.rowFirst, en = Columns ? e.columnEnd : e.rowEnd;
    if (f >= en) continue;
    int32_t a0 = Columns ? e.y0 : e.x0, b0 = Columns ? e.x0 : e.y0;
    int32_t a1 = Columns ? e.y1 : e.x1, b1 = Columns ? e.x1 : e.y1;
    const int16_t dir = static_cast<int16_t>((b1 > b0 ? 1 : -1) * (s->winding ? 1 : e.sign));
    const int16_t contour = e.contour;
    const auto place = [&](auto k, auto x) {
      out[lineEnds[k]++] = {static_cast<int32_t>(x), dir, contour};
    };
    if (b1 < b0) {
      std::swap(a0, a1);
      std::swap(b0, b1);
    }
    const int32_t d = b1 - b0, da = a1 - a0;
    if (d < kSmall && da < kSmall && da > -kSmall) {
      smallCrossings(a0, b0, da, d, f, en, shift, place);
      continue;
    }
    crossingsOf(a0, b0, a1, b1, f, en, shift, place);
  }
  return lines;
}

// Sorts one line's few crossings by position, by insertion: a tie keeps the order of the edges (the
// walk below depends on it where crossings meet).
void sortLine(pelmScanCrossing* c, int32_t n) {
  for (int32_t i = 1; i < n; ++i) {
    const pelmScanCrossing x = c[i];
    int32_t j = i;
    for (; j > 0 && c[j - 1].at > x.at; --j) c[j] = c[j - 1];
    c[j] = x;
  }
}

// Crossing records the work area holds room for.
int64_t crossingRoom(const pelmScan* s) { return s->dropout ? std::max(s->crossingBound, s->columnBound) : s->crossingBound; }

bool insideBy(bool nonzero, int32_t w) { return nonzero ? w != 0 : (w & 1) != 0; }

// Sorts and walks each sampling line's crossings (collect's lines); calls span(line, a, b) for every
// stretch [a, b] inside.
template <class Span>
void walk(pelmScanCrossing* c, const int32_t* lineEnds, int32_t lines, bool nonzero, Span span) {
  int32_t begin = 0;
  for (int32_t line = 0; line < lines; ++line) {
    const int32_t end = lineEnds[line];
    if (end == begin) continue;
    sortLine(c + begin, end - begin);
    int32_t w = 0;
    int32_t startAt = 0;
    for (int32_t i = begin; i < end; ++i) {
      const bool was = insideBy(nonzero, w);
      w += c[i].dir;
      const bool now = insideBy(nonzero, w);
      if (!was && now) startAt = c[i].at;
      if (was && !now) span(line, startAt, c[i].at);
    }
    begin = end;
  }
}

}  // namespace

void pelmScanReset(pelmScan* s) noexcept {
  s->edgeCount = 0;
  s->crossingBound = s->columnBound = 0;
  s->curX = s->curY = s->startX = s->startY = 0;
  s->contour = -1;
  s->sign = 1;
  s->open = s->overflow = s->tooLarge = 0;
}

uint16_t pelmScanBeginContour(pelmContext*, void* scan, uint16_t orientation) noexcept {
  pelmScan* s = S(scan);
  closeContour(s);
  ++s->contour;
  s->sign = orientation ? -1 : 1;
  return 0;
}

uint16_t pelmScanEndContour(pelmContext*, void* scan) noexcept {
  closeContour(S(scan));
  return 0;
}

uint16_t pelmScanMoveTo(pelmContext*, void* scan, int32_t x, int32_t y) noexcept {
  pelmScan* s = S(scan);
  closeContour(s);
  if (s->contour < 0) s->contour = 0;
  if (!point(s, x, y, &x, &y)) return 0;
  s->curX = s->startX = x;
  s->curY = s->startY = y;
  s->open = 1;
  return 0;
}

uint16_t pelmScanLineTo(pelmContext*, void* scan, int32_t x, int32_t y) noexcept {
  pelmScan* s = S(scan);
  if (point(s, x, y, &x, &y)) addLine(s, x, y);
  return 0;
}

uint16_t pelmScanQuadTo(pelmContext*, void* scan, int32_t x1, int32_t y1, int32_t x2, int32_t y2) noexcept {
  pelmScan* s = S(scan);
  if (!point(s, x1, y1, &x1, &y1) || !point(s, x2, y2, &x2, &y2)) return 0;
  const int32_t x0 = s->curX, y0 = s->curY;
  const int64_t dd = std::abs(x0 + x2 - 2 * int64_t{x1}), ee = std::abs(y0 + y2 - 2 * int64_t{y1});
  const int n = depthFor(s, 4 * (dd < ee ? dd + 2 * ee : ee + 2 * dd));
  if (n > 0) quadSplit(s, x0, y0, x1, y1, x2, y2, n);
  addLine(s, x2, y2);
  return 0;
}

uint16_t pelmScanCubicTo(pelmContext*, void* scan, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                         int32_t y3) noexcept {
  pelmScan* s = S(scan);
  if (!point(s, x1, y1, &x1, &y1) || !point(s, x2, y2, &x2, &y2) || !point(s, x3, y3, &x3, &y3)) return 0;
  const int64_t x0 = s->curX, y0 = s->curY;
  const int64_t a = std::abs(2 * int64_t{x1} - x0 - x2), b = std::abs(2 * int64_t{y1} - y0 - y2);
  const int64_t c = std::abs(2 * int64_t{x2} - x1 - x3), d = std::abs(2 * int64_t{y2} - y1 - y3);
  const int64_t m1 = a < b ? a + 2 * b : b + 2 * a, m2 = c < d ? c + 2 * d : d + 2 * c;
  const int n = depthFor(s, 48 * std::max(m1, m2));
  if (n > 0) {
    constexpr int64_t kQuarter = kCoordLimit / 4;
    const auto small = [](int64_t v) { return v > -kQuarter && v < kQuarter; };
    if (small(x0) && small(y0) && small(x1) && small(y1) && small(x2) && small(y2) && small(x3) && small(y3))
      cubicSplit<int32_t>(s, static_cast<int32_t>(x0), static_cast<int32_t>(y0), x1, y1, x2, y2, x3, y3, n);
    else
      cubicSplit<int64_t>(s, x0, y0, x1, y1, x2, y2, x3, y3, n);
  }
  addLine(s, x3, y3);
  return 0;
}

void pelmBitmapXorFill(uint8_t* bits, int32_t rowBytes, int32_t rows) noexcept {
  for (int64_t r = 0; r < rows; ++r) {
    uint8_t* row = bits + r * rowBytes;
    uint8_t parity = 0;
    for (int32_t i = 0; i < rowBytes; ++i) {
      const uint8_t b = row[i];
      row[i] = kXor.fill[parity][b];
      parity = kXor.out[parity][b];
    }
  }
}

int64_t pelmScanWorkBytes(const pelmScan* s) noexcept {
  if (!pelmScanStoresEdges(s)) return 0;
  const int64_t n = crossingRoom(s);
  int64_t bytes = n * static_cast<int64_t>(sizeof(pelmScanCrossing));
  // The per-line cursors of the collection, and the winding pass's scores.
  bytes += (int64_t{std::max(std::max(s->rows, s->width), 0)} + 1) * static_cast<int64_t>(sizeof(int32_t));
  if (s->winding) bytes += (int64_t{s->contour} + 1) * static_cast<int64_t>(sizeof(int32_t));
  return bytes;
}

uint16_t pelmScanFinish(pelmScan* s, void* work) noexcept {
  closeContour(s);
  if (s->tooLarge) return pelmErrBitmapTooLarge;
  if (s->overflow) return pelmErrCrossingOverflow;
  const int32_t half = (int32_t{1} << s->shift) / 2;
  const int sh = s->shift;
  auto* c = static_cast<pelmScanCrossing*>(work);
  int32_t* lineEnds = reinterpret_cast<int32_t*>(c + crossingRoom(s));
  const bool nonzero = s->crossingLists != 0;
  if (!s->crossingLists) {
    // The edge flags were toggled during emission.
    pelmBitmapXorFill(s->bits, s->rowBytes, s->rows);
    if (!s->dropout) return 0;
  }
  int32_t lines = collect<false>(s, c, lineEnds);
  // A stretch of ink on a sampling line that holds no pixel centre keeps the pixel under its middle.
  // With crossing lists the fill and the rows' dropout pixels come from one walk (both nonzero).
  const bool dropout = s->dropout != 0;
  if (s->crossingLists)
    walk(c, lineEnds, lines, true, [&](int32_t row, int32_t a, int32_t b) {
      const int32_t pa = (a + half) >> sh, pb = (b + half) >> sh;
      if (pa != pb)
        fillSpan(s, row, pa, pb);
      else if (dropout)
        setPixel(s, row, ((a + b) >> 1) >> sh);
    });
  if (!dropout) return 0;
  if (!s->crossingLists)
    walk(c, lineEnds, lines, nonzero, [&](int32_t row, int32_t a, int32_t b) {
      if ((a + half) >> sh == (b + half) >> sh) setPixel(s, row, ((a + b) >> 1) >> sh);
    });
  lines = collect<true>(s, c, lineEnds);
  walk(c, lineEnds, lines, nonzero, [&](int32_t col, int32_t a, int32_t b) {
    if ((a + half) >> sh == (b + half) >> sh) setPixel(s, ((a + b) >> 1) >> sh, col);
  });
  return 0;
}

uint16_t pelmScanWinding(pelmScan* s, void* work, uint8_t* directions, int32_t contourCount) noexcept {
  closeContour(s);
  if (s->tooLarge) return pelmErrBitmapTooLarge;
  if (s->overflow) return pelmErrCrossingOverflow;
  auto* c = static_cast<pelmScanCrossing*>(work);
  int32_t* lineEnds = reinterpret_cast<int32_t*>(c + crossingRoom(s));
  const int32_t lines = collect<false>(s, c, lineEnds);
  std::memset(directions, 0, static_cast<size_t>(std::max(contourCount, 0)));
  // Agreement counts per contour, kept in the direction bytes' stead: +1 agree, -1 disagree.
  // The work area holds room for the scores after the cursors.
  int32_t* score = lineEnds + std::max(std::max(s->rows, s->width), 0) + 1;
  std::memset(score, 0, static_cast<size_t>(std::max(contourCount, 0)) * sizeof(int32_t));
  int32_t begin = 0;
  for (int32_t line = 0; line < lines; ++line) {
    const int32_t end = lineEnds[line];
    sortLine(c + begin, end - begin);
    // Every crossing changes the even-odd inside: odd ones enter the ink, even ones leave it.
    int32_t w = 0;
    for (int32_t i = begin; i < end; ++i) {
      const bool now = (++w & 1) != 0;
      if (c[i].contour < 0 || c[i].contour >= contourCount) continue;
      const bool agree = now ? c[i].dir > 0 : c[i].dir < 0;
      score[c[i].contour] += agree ? 1 : -1;
    }
    begin = end;
  }
  for (int32_t k = 0; k < contourCount; ++k) directions[k] = score[k] < 0 ? 1 : 0;
  return 0;
}
