// Margins of a resampled tile: the extra column or row a tile gets at an edge is filled by repeating the
// edge pixels next to it, so neighbouring tiles meet without a seam. The coverage mask is edited to match.
#include <algorithm>
#include <cstring>
#include <vector>

#include "image/resample.h"
#include "raster/bitmap.h"

namespace {

using Plane = qzrBitmap::Plane_t;
using Row = std::vector<uint16_t>;

bool stored(const Plane& p) noexcept {
  return p.data && !p.isInline() && !(p.flags & (Plane::flRowIndexed | Plane::flAllClear | Plane::flAllSet)) &&
         p.stride > 0;
}

// The rows of a span-form mask, each its own list of entries.
std::vector<Row> readRows(const Plane& m) {
  const int32_t height = std::max(m.height, 0);
  const uint32_t entries = uint32_t(std::max(m.stride, 0));
  const uint8_t* spans = m.data + size_t(height) * 4;
  std::vector<Row> rows(static_cast<size_t>(height));
  uint32_t begin = 0;
  for (int32_t r = 0; r < height; ++r) {
    int32_t word;
    std::memcpy(&word, m.data + size_t(r) * 4, 4);
    const uint32_t end = std::min(uint32_t(std::max(word, 0)), entries);
    for (uint32_t k = begin; k < end; ++k) {
      uint16_t v;
      std::memcpy(&v, spans + size_t(k) * 2, 2);
      rows[size_t(r)].push_back(v);
    }
    begin = std::max(begin, end);
  }
  return rows;
}

// Writes the rows back when they fit the mask's storage; a mask that would grow keeps its old spans
// (the margins then stay uncovered, which draws less but never writes past the block).
void writeRows(Plane& m, const std::vector<Row>& rows) noexcept {
  size_t total = 0;
  for (const Row& r : rows) total += r.size();
  if (total > size_t(std::max(m.stride, 0))) return;
  uint8_t* spans = m.data + rows.size() * 4;
  int32_t at = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    std::memcpy(spans + size_t(at) * 2, rows[r].data(), rows[r].size() * 2);
    at += int32_t(rows[r].size());
    std::memcpy(m.data + r * 4, &at, 4);
  }
  m.stride = at;
}

// A row's first span [s, e); a single entry below the width runs to the width.
bool firstSpan(const Row& row, int32_t width, int32_t& s, int32_t& e) noexcept {
  if (row.empty() || row[0] >= width) return false;
  s = row[0];
  e = row.size() >= 2 ? std::min<int32_t>(row[1], width) : width;
  return s < e;
}

bool rowEmpty(const Row& row, int32_t width) noexcept { return row.empty() || row[0] >= width; }

struct Target {
  qzrBitmap& bmp;

  // Pixel `from` to pixel `to` of row y in every stored plane.
  void copyPixel(int32_t y, int32_t from, int32_t to) noexcept {
    for (uint32_t i = 0; i < bmp.planeCount(); ++i) {
      Plane& p = bmp.planes[i];
      if (!stored(p) || y < 0 || y >= p.height || from < 0 || to < 0 || from >= p.width || to >= p.width) continue;
      const uint32_t depth = bmp.format->planes[i].depth();
      uint8_t* row = p.data + size_t(y) * size_t(p.stride);
      if (depth >= 8) {
        const size_t n = depth / 8;
        std::memmove(row + size_t(to) * depth / 8, row + size_t(from) * depth / 8, n);
      } else if (depth == 1 || depth == 2 || depth == 4) {
        const uint32_t mask = (1u << depth) - 1;
        const uint32_t fromBit = uint32_t(from) * depth, toBit = uint32_t(to) * depth;
        const uint32_t v = (row[fromBit / 8] >> (8 - depth - fromBit % 8)) & mask;
        const uint32_t shift = 8 - depth - toBit % 8;
        row[toBit / 8] = uint8_t((row[toBit / 8] & ~(mask << shift)) | (v << shift));
      }
    }
  }

  // Columns [a, b) of row `from` into row `to`; planes under 8 bits copy whole bytes, from the byte
  // holding column a to the byte holding column b - 1.
  void copyRange(int32_t from, int32_t to, int32_t a, int32_t b) noexcept {
    if (from == to) return;
    for (uint32_t i = 0; i < bmp.planeCount(); ++i) {
      Plane& p = bmp.planes[i];
      if (!stored(p) || from < 0 || to < 0 || from >= p.height || to >= p.height) continue;
      const int32_t lo = std::max(a, 0), hi = std::min(b, p.width);
      if (lo >= hi) continue;
      const uint64_t depth = bmp.format->planes[i].depth();
      const size_t first = size_t(uint64_t(lo) * depth / 8);
      const size_t last = depth >= 8 ? size_t(uint64_t(hi) * depth / 8) : size_t((uint64_t(hi - 1) * depth) / 8 + 1);
      const size_t rowBytes = size_t(p.stride);
      if (last <= first || last > rowBytes) continue;
      std::memcpy(p.data + size_t(to) * rowBytes + first, p.data + size_t(from) * rowBytes + first, last - first);
    }
  }
};

}  // namespace

void rsmpExtendTileEdges(qzrBitmap& coverage, qzrBitmap& destination, const qzrRect_t& work,
                         const qzrRect_t& kept) {
  if (coverage.planeCount() == 0) return;
  Plane& m = coverage.planes[0];
  if (!m.data || m.isInline() || !(m.flags & Plane::flRowIndexed) || (m.flags & (Plane::flAllClear | Plane::flAllSet)))
    return;
  std::vector<Row> rows = readRows(m);
  const int32_t width = m.width;
  const int32_t height = int32_t(rows.size());
  const int32_t top = work.top ? 1 : 0;
  const int32_t end = height - (work.bottom ? 1 : 0);  // the real rows are top .. end - 1
  Target dst{destination};

  if (kept.left) {
    for (int32_t r = top; r < end; ++r) {
      int32_t s, e;
      if (!firstSpan(rows[size_t(r)], width, s, e) || s <= 0) continue;
      dst.copyPixel(r, s, s - 1);
      rows[size_t(r)][0] = uint16_t(s - 1);
    }
  }
  if (kept.right) {
    for (int32_t r = top; r < end; ++r) {
      Row& row = rows[size_t(r)];
      int32_t s, e;
      if (row.size() < 2 || !firstSpan(row, width, s, e) || e >= width) continue;
      dst.copyPixel(r, e - 1, e);
      row[1] = uint16_t(e + 1);
    }
  }
  // Copies a row's entries and its pixels: those of its first span, or (whole) from its first entry
  // to its last.
  auto copyRow = [&](int32_t from, int32_t to, bool whole) {
    const Row& src = rows[size_t(from)];
    int32_t s, e;
    if (whole && !src.empty()) dst.copyRange(from, to, src.front(), src.back());
    else if (!whole && firstSpan(src, width, s, e)) dst.copyRange(from, to, s, e);
    rows[size_t(to)] = src;
  };
  const Row emptyRow{uint16_t(std::clamp(width, 0, 0xFFFF))};
  if (work.top && height >= 2) {
    if (rowEmpty(rows[1], width)) {
      rows[0] = emptyRow;
      if (end > 2) copyRow(2, 1, false);
    } else {
      copyRow(1, 0, false);
    }
  }
  if (work.bottom && end >= 1 && end < height) {
    const int32_t last = end - 1;
    if (rowEmpty(rows[size_t(last)], width) && last > 0) {
      copyRow(last - 1, last, true);
      rows[size_t(end)] = emptyRow;
    } else {
      copyRow(last, end, true);
    }
  }
  writeRows(m, rows);
}
