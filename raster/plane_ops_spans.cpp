// The span-list writer: rows of toggle positions become 1-bit pixels of a plane, set inside a span and
// clear outside it, or kept, as the raster operation asks.
#include <algorithm>
#include <climits>
#include <cstring>

#include "raster/bitmap.h"
#include "raster/kernels/row_bits.h"

namespace {

constexpr uint32_t kInvCopy = 0x33, kAnd = 0x88, kOr = 0xEE, kAndNot = 0x22;

// What a stretch inside a span and one outside do to the destination's bits. `none` only marks that no
// run of whole rows is open.
enum Op : uint8_t { keep, set, clear, none };

// Bits [a, b) of a row of big-endian words set or cleared: masked edge words, whole words between.
void writeBits(uint8_t* row, int32_t a, int32_t b, bool on) noexcept {
  if (a >= b) return;
  const int32_t first = a >> 5, last = (b - 1) >> 5;
  const uint32_t value = on ? 0xFFFFFFFFu : 0;
  if (first == last) {
    plnBits::mergeBE(row + 4 * first, value, plnBits::topBits(b - first * 32) & ~plnBits::topBits(a - first * 32));
    return;
  }
  plnBits::mergeBE(row + 4 * first, value, ~plnBits::topBits(a - first * 32));
  if (last > first + 1) std::memset(row + 4 * (first + 1), on ? 0xFF : 0x00, size_t(last - first - 1) * 4);
  plnBits::mergeBE(row + 4 * last, value, plnBits::topBits(b - last * 32));
}

inline int32_t spanEntry(const uint8_t* entries, uint32_t at) noexcept {
  uint16_t v;
  std::memcpy(&v, entries + 2 * size_t(at), 2);
  return int32_t(v);
}

// The row table (one 32-bit word a row: the end of that row's entries) and the 16-bit entries.
struct SpanSource {
  const uint8_t* table;
  const uint8_t* entries;
  uint32_t end(int32_t row) const noexcept {
    uint32_t v;
    std::memcpy(&v, table + 4 * size_t(row), 4);
    return v;
  }
};

// One clip rectangle's drawn area: destination columns [left, left + width) of the rows from `rows` on
// (rowBytes apart) take source columns [sx, stop) of the span rows from `sy` on.
struct Window {
  uint8_t* rows;
  size_t rowBytes;
  int32_t left, width, sx, stop, sy;
  Op in, out;
  Op op(bool inside) const noexcept { return inside ? in : out; }
};

// The runs of a row with toggles inside the drawn width, from entry k (the first right of the source x)
// with the state there. Out of line: the row loops that call it stay small enough for the registers.
__attribute__((noinline)) void writeMixedRow(const SpanSource& src, const Window& w, uint8_t* row, uint32_t k,
                                             uint32_t end, bool inside) noexcept {
  int32_t pos = w.sx;
  while (pos < w.stop) {
    const int32_t t = k < end ? std::min(spanEntry(src.entries, k), w.stop) : w.stop;
    const Op op = w.op(inside);
    if (t > pos && op != keep) writeBits(row, w.left + (pos - w.sx), w.left + (t - w.sx), op == set);
    pos = std::max(pos, t);
    inside = !inside;
    ++k;
  }
}

// Rows i onwards, before `limit`, in the common shape of a row inside the spans over the whole drawn
// width (Inside: a toggle at or left of the source x, the next at or after the end) or outside them (no
// toggle before the end); `table` is row i's word. Returns the first row of another shape, with k at
// its entries.
template <bool Inside>
int32_t sameRows(const uint8_t* table, const uint8_t* entries, uint32_t& k, int32_t i, int32_t limit, int32_t sx,
                 int32_t stop) noexcept {
  uint32_t j = k;
  for (; i < limit; ++i, table += 4) {
    uint32_t end;
    std::memcpy(&end, table, 4);
    if constexpr (Inside) {
      if (!(j < end && j + 1 < end && spanEntry(entries, j) <= sx && spanEntry(entries, j + 1) >= stop)) break;
    } else {
      if (j < end && spanEntry(entries, j) < stop) break;
    }
    j = end;
  }
  k = j;
  return i;
}

// How the drawn width lies in the destination rows: somewhere in them (each row written by itself), or
// from column 0 over every word of the row, the last in whole (Whole) or up to the width (Ragged). In the
// last two the rows follow one another in memory, so a run of rows under one operation is one fill.
enum class Rows { Apart, Whole, Ragged };

// Span rows [first, last) of the window: entries k onwards (the first row's), each row's ending where
// the next begins. Rows without a toggle inside the drawn width have one state from edge to edge (the
// rows of empty and of covering masks). Runs of them (Whole, Ragged) open at row runFirst and are written
// when a row of another kind or the window's end closes them. A ragged run's fill also covers the bits
// after the width in each row's last word: they are kept as they were before the fill and stored again
// after it, which bounds a run to kRunRows rows.
template <Rows layout>
void writeRows(const SpanSource& src, const Window& w, int32_t first, int32_t last, uint32_t k) noexcept {
  constexpr bool runs = layout != Rows::Apart;
  constexpr int32_t kRunRows = layout == Rows::Ragged ? 128 : INT32_MAX;
  // Locals, so that neither the fills nor the row writes make the compiler read them again.
  const uint8_t* const table = src.table + 4 * std::ptrdiff_t(w.sy);
  const uint8_t* const entries = src.entries;
  uint8_t* const rows = w.rows;
  const size_t rowBytes = w.rowBytes;
  const int32_t sx = w.sx, stop = w.stop;
  const Op in = w.in, out = w.out;
  // The last word of a ragged row, and the bits of it after the width in memory order.
  const size_t lastWord = rowBytes - 4;
  const uint32_t after =
      layout == Rows::Ragged ? plnBits::toMemory(~plnBits::topBits(w.width - int32_t(lastWord) * 8)) : 0u;
  uint32_t kept[layout == Rows::Ragged ? kRunRows : 1];
  Op runOp = none;
  int32_t runFirst = first;
  auto closeRun = [&](int32_t i) noexcept {
    if (runOp == set || runOp == clear) {
      const uint8_t fill = runOp == set ? 0xFF : 0x00;
      if constexpr (layout == Rows::Ragged)
        for (int32_t r = runFirst; r < i; ++r) {
          uint32_t v;
          std::memcpy(&v, rows + size_t(r) * rowBytes + lastWord, 4);
          kept[r - runFirst] = v & after;
        }
      std::memset(rows + size_t(runFirst) * rowBytes, fill, size_t(i - runFirst) * rowBytes);
      if constexpr (layout == Rows::Ragged)
        for (int32_t r = runFirst; r < i; ++r) {
          const uint32_t v = (fill ? ~after : 0u) | kept[r - runFirst];
          std::memcpy(rows + size_t(r) * rowBytes + lastWord, &v, 4);
        }
    }
    runOp = none;
  };
  auto entry = [entries](uint32_t at) noexcept { return spanEntry(entries, at); };
  for (int32_t i = first; i < last;) {
    uint32_t end;
    std::memcpy(&end, table + 4 * std::ptrdiff_t(i), 4);
    uint32_t j = k;
    k = end;
    bool inside = false;
    // The two shapes of nearly every row first: no toggle before the drawn width's end, or one at or
    // left of the source x and the next at or after the end. Else the toggles one by one.
    if (j < end) {
      const int32_t e = entry(j);
      if (e >= stop) {
      } else if (e <= sx && j + 1 < end && entry(j + 1) >= stop) {
        inside = true;
      } else {
        int32_t f = e;
        for (; j < end; ++j) {  // toggles left of the source x
          f = entry(j);
          if (f > sx) break;
          inside = !inside;
        }
        if (j < end && f < stop) {
          if constexpr (runs) closeRun(i);
          writeMixedRow(src, w, rows + size_t(i) * rowBytes, j, end, inside);
          ++i;
          continue;
        }
      }
    }
    const Op op = inside ? in : out;
    if constexpr (runs) {
      if (op != runOp || i - runFirst >= kRunRows) {
        closeRun(i);
        runOp = op;
        runFirst = i;
      }
      // The rows after it in the same shape join the run at a few steps a row.
      const int32_t limit = int32_t(std::min<int64_t>(last, int64_t(runFirst) + kRunRows));
      const uint8_t* next = table + 4 * (std::ptrdiff_t(i) + 1);
      i = inside ? sameRows<true>(next, entries, k, i + 1, limit, sx, stop)
                 : sameRows<false>(next, entries, k, i + 1, limit, sx, stop);
    } else {
      if (op != keep) writeBits(rows + size_t(i) * rowBytes, w.left, w.left + w.width, op == set);
      ++i;
    }
  }
  if constexpr (runs) closeRun(last);  // the next clip rectangle may write these rows again
}

}  // namespace

void qzrSpanListBlit(const qzrSurface_t& dst, const qzrSurface_t& spans, const void*, const qzrRect_t& dstRect,
                     const qzrRect_t* clips, int32_t clipCount, uint32_t rop) noexcept {
  // Copy, its inverse, OR, AND and AND NOT; any other operation copies.
  Op in = set, out = clear;
  if (rop == kInvCopy) in = clear, out = set;
  else if (rop == kOr) out = keep;
  else if (rop == kAnd) in = keep;
  else if (rop == kAndNot) in = clear, out = keep;
  const SpanSource src{spans.data, static_cast<const uint8_t*>(spans.palette)};
  if (!src.table || !src.entries || !dst.data) return;
  const int32_t tableRows = spans.stride;  // rows of the span plane
  const int32_t rowBytes = dst.stride & ~3;
  const int64_t rowBits = int64_t(rowBytes) * 8;
  for (int32_t c = 0; c < clipCount; ++c) {
    const qzrRect_t& clip = clips[c];
    const int32_t left = std::max({dstRect.left, clip.left, 0}), top = std::max({dstRect.top, clip.top, 0});
    const int32_t right = std::min({dstRect.right, clip.right, dst.width}), bottom = std::min({dstRect.bottom, clip.bottom, dst.height});
    if (left >= right || top >= bottom) continue;
    const int32_t sx = spans.x + (left - dstRect.left), sy = spans.y + (top - dstRect.top);
    const int32_t width = std::min(right - left, spans.width - (left - dstRect.left));
    const int32_t rows = std::min(bottom - top, spans.height - (top - dstRect.top));
    if (width <= 0) continue;
    // Only the rows the span plane has. Each row's entries start where the previous row's end.
    const int32_t first = std::max(0, -sy), last = std::min(rows, tableRows - sy);
    if (first >= last) continue;
    const uint32_t k = sy + first > 0 ? src.end(sy + first - 1) : 0;
    const Window w{dst.data + size_t(top) * size_t(rowBytes), size_t(rowBytes), left, width, sx, sx + width, sy, in, out};
    if (left == 0 && int64_t(width) == rowBits) writeRows<Rows::Whole>(src, w, first, last, k);
    else if (left == 0 && int64_t(width) < rowBits && int64_t(width) > rowBits - 32) writeRows<Rows::Ragged>(src, w, first, last, k);
    else writeRows<Rows::Apart>(src, w, first, last, k);
  }
}
