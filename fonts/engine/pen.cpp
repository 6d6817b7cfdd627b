#include "fonts/engine/pen.h"

#include <algorithm>

#include "fonts/engine/fixed.h"

namespace {

constexpr int64_t kOne = 0x10000, kHalf = 0x8000;
// Halvings of one curve: each quarters the deviation, so 12 bring any curve inside a bitmap's 32-bit
// range to the smallest allowance (256).
constexpr int kMaxHalvings = 12;

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, pelmFixMin, pelmFixMax)); }

// The pixel a coordinate lies in (arithmetic shifts floor for negative values too).
int64_t cell(int64_t v) { return v >> 16; }

// Indices k of the centres k + 1/2 with lo <= centre <= hi, clipped to [0, count): [first, last].
void centres(int64_t lo, int64_t hi, int32_t count, int64_t* first, int64_t* last) {
  *first = std::max<int64_t>(-((kHalf - lo) >> 16), 0);
  *last = std::min<int64_t>((hi - kHalf) >> 16, int64_t{count} - 1);
}

// A dot at the pixel (column, row from the bottom).
void dotAt(const pelmPen* pen, int64_t column, int64_t rowFromBottom) {
  pelmPenDot(pen, column, int64_t{pen->rows} - 1 - rowFromBottom);
}

void split(const pelmPen* pen, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int depth) {
  // A piece wholly beyond the bitmap (and the reach of a dot) draws nothing: hostile curves far off
  // it cost no halvings.
  const int64_t margin = 4 * kOne;
  if (std::max({x0, x1, x2}) < -margin || std::min({x0, x1, x2}) > int64_t{pen->width} * kOne + margin ||
      std::max({y0, y1, y2}) < -margin || std::min({y0, y1, y2}) > int64_t{pen->rows} * kOne + margin)
    return;
  // The curve's middle against its chord's: the larger offset plus a third of the smaller.
  const int64_t ox = std::abs(2 * x1 - x0 - x2) >> 2, oy = std::abs(2 * y1 - y0 - y2) >> 2;
  const int64_t deviation = std::max(ox, oy) + std::min(ox, oy) / 3;
  const int64_t mx = (x0 + 2 * x1 + x2) >> 2, my = (y0 + 2 * y1 + y2) >> 2;
  if (deviation <= int64_t{pen->pixelsPerEm} * 256 || depth >= kMaxHalvings) {
    pelmPenLine(pen, x0, y0, mx, my);
    pelmPenLine(pen, mx, my, x2, y2);
    return;
  }
  split(pen, x0, y0, (x0 + x1) >> 1, (y0 + y1) >> 1, mx, my, depth + 1);
  split(pen, mx, my, (x1 + x2) >> 1, (y1 + y2) >> 1, x2, y2, depth + 1);
}

}  // namespace

int32_t pelmPenSize(int32_t ppem, int32_t strokeWeight) noexcept {
  return clamp32((int64_t{ppem} * strokeWeight + 0x8000) >> 16);
}

void pelmPenDot(const pelmPen* pen, int64_t column, int64_t row) noexcept {
  // The square's first column and row, and its side.
  static constexpr int kLeft[5] = {0, 0, 1, 1, 2}, kUp[5] = {0, 0, 0, 1, 1};
  const int n = pen->size;
  if (n < 1 || n > 4) return;
  const int64_t c0 = column - kLeft[n], r0 = row - kUp[n];
  if (c0 < 0 || r0 < 0 || c0 + n > pen->width || r0 + n > pen->rows) return;
  for (int64_t r = r0; r < r0 + n; ++r) {
    uint8_t* line = pen->bits + r * pen->rowBytes;
    for (int64_t c = c0; c < c0 + n; ++c) line[c >> 3] |= static_cast<uint8_t>(0x80u >> (c & 7));
  }
}

void pelmPenLine(const pelmPen* pen, int64_t x0, int64_t y0, int64_t x1, int64_t y1) noexcept {
  // A zero-length line is a dot of the pen, as the widening makes it a round dot (a centre line's
  // point would otherwise vanish whenever it misses a pixel centre).
  if (x0 == x1 && y0 == y1) {
    dotAt(pen, cell(x0), cell(y0));
    return;
  }
  int64_t cf, cl, rf, rl;
  centres(std::min(x0, x1), std::max(x0, x1), pen->width, &cf, &cl);
  centres(std::min(y0, y1), std::max(y0, y1), pen->rows, &rf, &rl);
  // The unclipped test: a line that passes no centre at all draws nothing.
  const bool anyColumn = -((kHalf - std::min(x0, x1)) >> 16) <= (std::max(x0, x1) - kHalf) >> 16;
  const bool anyRow = -((kHalf - std::min(y0, y1)) >> 16) <= (std::max(y0, y1) - kHalf) >> 16;
  if (!anyColumn && !anyRow) return;
  if (cell(x0) == cell(x1) && cell(y0) == cell(y1)) {
    dotAt(pen, cell(x0), cell(y0));
    return;
  }
  if (y0 == y1) {
    for (int64_t c = cf; c <= cl; ++c) dotAt(pen, c, cell(y0));
    return;
  }
  if (x0 == x1) {
    for (int64_t r = rf; r <= rl; ++r) dotAt(pen, cell(x0), r);
    return;
  }
  // One dot per column centre (y from the slope) and one per row centre (x from the inverse slope):
  // steep and shallow lines alike stay connected. Saturated slopes of near-vertical or near-horizontal
  // lines are held inside the line's own range.
  const int32_t dx = clamp32(x1 - x0), dy = clamp32(y1 - y0);
  const int32_t slope = pelmFixDiv(dy, dx, 16), inverse = pelmFixDiv(dx, dy, 16);
  const int64_t yLo = std::min(y0, y1), yHi = std::max(y0, y1), xLo = std::min(x0, x1), xHi = std::max(x0, x1);
  for (int64_t c = cf; c <= cl; ++c) {
    const int64_t y = std::clamp(y0 + pelmFixMul(slope, clamp32(c * kOne + kHalf - x0), 16), yLo, yHi);
    dotAt(pen, c, cell(y));
  }
  for (int64_t r = rf; r <= rl; ++r) {
    const int64_t x = std::clamp(x0 + pelmFixMul(inverse, clamp32(r * kOne + kHalf - y0), 16), xLo, xHi);
    dotAt(pen, cell(x), r);
  }
}

void pelmPenCurve(const pelmPen* pen, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t x2, int64_t y2) noexcept {
  const int64_t xLo = std::min({x0, x1, x2}), xHi = std::max({x0, x1, x2});
  const int64_t yLo = std::min({y0, y1, y2}), yHi = std::max({y0, y1, y2});
  const bool anyColumn = -((kHalf - xLo) >> 16) <= (xHi - kHalf) >> 16;
  const bool anyRow = -((kHalf - yLo) >> 16) <= (yHi - kHalf) >> 16;
  if (!anyColumn && !anyRow) return;
  if (cell(x0) == cell(x1) && cell(x1) == cell(x2) && cell(y0) == cell(y1) && cell(y1) == cell(y2)) {
    dotAt(pen, cell(x0), cell(y0));
    return;
  }
  split(pen, x0, y0, x1, y1, x2, y2, 0);
}

void pelmStrokeReplay(const pelmPen* pen, const pelmPenPath& path) noexcept {
  int64_t x = 0, y = 0;
  uint32_t p = 0;
  auto at = [&](uint32_t i, int64_t* px, int64_t* py) {
    *px = int64_t{path.xs[i]} + pen->offsetX;
    *py = int64_t{path.ys[i]} + pen->offsetY;
  };
  for (uint32_t i = 0; i < path.segmentCount; ++i) {
    const uint8_t kind = path.kinds[i] & 0x7F;
    const uint32_t need = kind == 2 ? 2 : kind <= 1 ? 1 : 0;
    if (path.points - p < need) return;
    if (kind == 0) {
      at(p, &x, &y);
    } else if (kind == 1) {
      int64_t ex, ey;
      at(p, &ex, &ey);
      pelmPenLine(pen, x, y, ex, ey);
      x = ex;
      y = ey;
    } else if (kind == 2) {
      int64_t cx, cy, ex, ey;
      at(p, &cx, &cy);
      at(p + 1, &ex, &ey);
      pelmPenCurve(pen, x, y, cx, cy, ex, ey);
      x = ex;
      y = ey;
    }
    p += need;
  }
}
