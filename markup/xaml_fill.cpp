// Fill scan conversion: edges of the poly-line outline walked row by row at pixel centres, into
// 16-bit span lists (coverage bitmaps) or straight into a 1-bit bitmap.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/core/error_log.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"
#include "markup/xaml_stroke_raster.h"
#include "raster/memory/bitmap_storage.h"

namespace {

constexpr float kEps = 1.1920929e-7f;
constexpr uint32_t kActive = 0x80000000u;

struct Edge {
  Edge* next;      // unused: the active edges are kept in an index array
  int32_t row;     // first row until active, then last row
  int32_t top;     // index of the upper end point; bit 31 once active
  int32_t bottom;  // index of the lower end point; bit 31 when the edge runs upward
  float x;
  double slope;
};

// floor(v + 0.5), saturated: halves go up.
int32_t roundRow(double v) {
  const double t = v + 0.5;
  if (!(t > -2147483648.0)) return INT32_MIN;
  if (t >= 2147483647.0) return INT32_MAX;
  // floor by truncation: std::floor is a library call on the baseline instruction set, and this runs
  // for every crossing of every row.
  const int32_t i = static_cast<int32_t>(t);
  return double(i) > t ? i - 1 : i;
}

int32_t truncSat(double v) {
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// x positions are kept within float's exact integer range of pixels that matter.
float clampX(double x) { return static_cast<float>(std::clamp(x, -1073741824.0, 1073741824.0)); }

bool finite(const xamlPoint_t& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The edge walk shared by both converters: `stretch(y, xa, xb, continues)` receives every inside
// stretch of row y in order; `rowEnd(y)` follows each row.
class EdgeWalk {
 public:
  EdgeWalk(const xamlGeometry& g, const qzrRect_t& r, cmnBuffer<unsigned char>& buffer) : m_g(g), m_r(r), m_buf(buffer) {}

  // False when the buffer cannot hold the edges.
  bool build();
  uint32_t retained() const { return m_count; }
  template <class Stretch, class RowEnd>
  bool walk(Stretch&& stretch, RowEnd&& rowEnd);

 private:
  void add(uint32_t a, uint32_t b);

  const xamlGeometry& m_g;
  const qzrRect_t m_r;
  cmnBuffer<unsigned char>& m_buf;
  Edge* m_edges = nullptr;
  uint32_t m_count = 0;
  uint32_t m_capacity = 0;
};

void EdgeWalk::add(uint32_t a, uint32_t b) {
  const xamlPoint_t* pts = m_g.points();
  const xamlPoint_t &pa = pts[a], &pb = pts[b];
  if (!finite(pa) || !finite(pb) || m_count >= m_capacity) return;
  const bool up = pb.y < pa.y;  // the end point lies above the start point
  const uint32_t t = up ? b : a, u = up ? a : b;
  const float yt = pts[t].y, yb = pts[u].y;
  const int32_t rt = roundRow(yt), rb = roundRow(yb);
  if (rt == rb) return;  // no row centre between the ends
  if (!((rt >= m_r.top && rt < m_r.bottom) || (rt < m_r.top && rb > m_r.top))) return;
  Edge& e = m_edges[m_count++];
  e.next = nullptr;
  e.top = static_cast<int32_t>(t);
  e.bottom = static_cast<int32_t>(u | (up ? kActive : 0u));
  e.row = roundRow(std::max(double(yt), double(m_r.top)));
  e.slope = (double(pts[u].x) - double(pts[t].x)) / (double(yb) - double(yt));
  e.x = 0;
}

bool EdgeWalk::build() {
  const uint32_t np = m_g.pointCount();
  const size_t need = size_t(np + 1) * sizeof(Edge);
  if (m_buf.capacity() < need && !m_buf.grow(need - m_buf.capacity())) return false;
  m_buf.clear();
  m_edges = reinterpret_cast<Edge*>(m_buf.begin());
  m_capacity = np + 1;
  m_count = 0;
  const xamlFigure_t* f = m_g.figures();
  const xamlSegment_t* s = m_g.segments();
  const uint32_t ns = m_g.segmentCount();
  for (uint32_t i = 0; i < m_g.figureCount(); ++i) {
    if (!(f[i].flags & xamlFigureFilled)) continue;
    const uint32_t s0 = f[i].firstSegment;
    if (s0 >= ns || ns - s0 < f[i].segmentCount || !f[i].segmentCount) continue;
    uint32_t first = UINT32_MAX, last = 0;
    for (uint32_t j = s0; j < s0 + f[i].segmentCount; ++j) {
      const xamlSegment_t& g = s[j];
      if (g.firstPoint >= np) continue;
#ifdef TOVREL_CHECKED
      // The passes flatten every curve before drawing; a curve here means one was missed.
      if (g.kind != xamlSegLine) {
        std::fprintf(stderr, "xamlGeometry: a curve segment (kind %u) reached the scan converter\n", unsigned(g.kind));
        std::abort();
      }
#endif
      if (first == UINT32_MAX) first = g.firstPoint;
      if (g.kind == xamlSegArc) {
        // Unflattened arcs are read as their chord.
        if (np - g.firstPoint < 3) continue;
        add(g.firstPoint, g.firstPoint + 2);
        last = g.firstPoint + 2;
        continue;
      }
      const uint32_t n = std::min(g.word, np - g.firstPoint);
      for (uint32_t k = 0; k + 1 < n; ++k) add(g.firstPoint + k, g.firstPoint + k + 1);
      if (n) last = g.firstPoint + n - 1;
    }
    if (first != UINT32_MAX && last != first) add(last, first);  // every figure is filled closed
  }
  // Sorted by first row (ties in outline order), so activation is one pass down the list.
  std::sort(m_edges, m_edges + m_count, [](const Edge& a, const Edge& b) {
    if (a.row != b.row) return a.row < b.row;
    if (a.top != b.top) return a.top < b.top;
    return a.bottom < b.bottom;
  });
  return true;
}

template <class Stretch, class RowEnd>
bool EdgeWalk::walk(Stretch&& stretch, RowEnd&& rowEnd) {
  const xamlPoint_t* pts = m_g.points();
  const uint32_t rule = m_g.fillRule();
  // The active list: indices into the edges, behind them in the same buffer.
  Edge** active = reinterpret_cast<Edge**>(m_edges + m_count);
  const size_t need = size_t(m_count) * (sizeof(Edge) + sizeof(Edge*));
  if (m_buf.capacity() < need) {
    const ptrdiff_t used = reinterpret_cast<unsigned char*>(m_edges) - m_buf.begin();
    if (!m_buf.grow(need - m_buf.capacity())) return false;
    m_edges = reinterpret_cast<Edge*>(m_buf.begin() + used);
    active = reinterpret_cast<Edge**>(m_edges + m_count);
  }
  uint32_t nActive = 0, nextEdge = 0;
  for (int32_t y = m_r.top; y < m_r.bottom; ++y) {
    while (nextEdge < m_count && m_edges[nextEdge].row == y) {
      Edge& e = m_edges[nextEdge++];
      const xamlPoint_t &t = pts[e.top], &b = pts[e.bottom & 0x7FFFFFFF];
      e.row = roundRow(std::min(double(b.y), double(m_r.bottom))) - 1;
      e.x = clampX(double(t.x) + (double(y) + 0.5 - double(t.y)) * e.slope);
      e.top |= static_cast<int32_t>(kActive);
      active[nActive++] = &e;
    }
    // By x. The list is nearly sorted from the row before, and edges joining it come in outline order,
    // so an insertion sort mostly does it in one pass; where edges cross in bulk (thousands of dashes
    // joining in one row, spokes) it hands over to a full sort after a linear budget of moves. How
    // edges of equal x are ordered changes no stretch: runs are grouped and closed by their x values.
    uint64_t moves = 0;
    const uint64_t budget = 8 * uint64_t(nActive) + 64;
    for (uint32_t i = 1; i < nActive && moves <= budget; ++i) {
      Edge* e = active[i];
      uint32_t j = i;
      for (; j > 0 && e->x < active[j - 1]->x; --j) active[j] = active[j - 1];
      active[j] = e;
      moves += i - j;
    }
    if (moves > budget)
      std::stable_sort(active, active + nActive, [](const Edge* a, const Edge* b) { return a->x < b->x; });
    if (rule == xamlFillEvenOdd || rule == xamlFillNonZero) {
      int32_t winding = 0;
      uint32_t i = 0;
      while (i < nActive) {
        const float gx = active[i]->x;
        const bool wasInside = winding != 0;
        for (; i < nActive && active[i]->x - gx < kEps; ++i) {
          if (rule == xamlFillEvenOdd)
            winding ^= 1;
          else
            winding += (active[i]->bottom & static_cast<int32_t>(kActive)) ? 1 : -1;
        }
        if (winding != 0 && i < nActive) stretch(y, gx, active[i]->x, wasInside);
      }
    }
    rowEnd(y);
    // Advance: finished edges leave. Each crossing is evaluated from the upper end point rather than
    // accumulated row by row, so a band starting inside an edge gets the very crossings a taller band
    // gets there: banded output equals whole-page output bit for bit.
    uint32_t keep = 0;
    for (uint32_t i = 0; i < nActive; ++i) {
      Edge* e = active[i];
      if (e->row <= y) continue;
      const xamlPoint_t& t = pts[e->top & 0x7FFFFFFF];
      e->x = clampX(double(t.x) + (double(y) + 1.5 - double(t.y)) * e->slope);
      active[keep++] = e;
    }
    nActive = keep;
  }
  return true;
}

void outOfMemory(const char* source) {
  cmnErrorLog::Add(7, 5, 1, source, "Out of memory converting a fill; nothing drawn");
}

}  // namespace

uint32_t xamlGeometry::buildSpans(const qzrRect_t& r, xamlStDraw* state, int32_t leftSkip) {
  static const char* const kSource = "xamlGeometry::buildSpans";
  if (r.isEmpty() || !m_figureCount) return 0;
  const int64_t width = int64_t(r.right) - r.left;
  if (width > qzrMaxRowIndexedWidth)
    cmnErrorLog::Add(7, 4, 2, kSource, "Span list wider than %d pixels; width: %d", qzrMaxRowIndexedWidth,
                     static_cast<int32_t>(width));
  EdgeWalk walk(*this, r, state->m_edges);
  if (!walk.build()) {
    outOfMemory(kSource);
    return 0;
  }
  if (!walk.retained()) return 0;
  const uint32_t rows = static_cast<uint32_t>(r.bottom - r.top);
  cmnBuffer<unsigned char>& sb = state->m_spans;
  sb.clear();
  const size_t base = size_t(rows) * 4;
  if (sb.capacity() < size_t(rows) * 8 && !sb.grow(size_t(rows) * 8 - sb.capacity())) {
    outOfMemory(kSource);
    return 0;
  }
  sb.setLength(base);
  uint32_t count = 0;
  bool failed = false;
  const float w = static_cast<float>(width), k = static_cast<float>(leftSkip);
  auto put = [&](uint16_t v) {
    if (sb.available() < 2 && !sb.grow(4096)) {
      failed = true;
      return;
    }
    std::memcpy(sb.cursor(), &v, 2);
    sb.setLength(sb.length() + 2);
    ++count;
  };
  uint32_t rowStart = 0;
  int32_t lastPos = -1;
  const bool nonZero = fillRule() == xamlFillNonZero;
  auto stretch = [&](int32_t, float xa, float xb, bool continues) {
    if (failed) return;
    const float a = xa - static_cast<float>(r.left), b = xb - static_cast<float>(r.left);
    if (!(b > k && a < w)) return;
    const uint16_t pa = static_cast<uint16_t>(roundRow(std::max(a, k)));
    const uint16_t pb = static_cast<uint16_t>(roundRow(std::min(b, w)));
    if (nonZero && continues && count > rowStart) {
      std::memcpy(sb.cursor() - 2, &pb, 2);
    } else {
      put(pa);
      put(pb);
    }
    lastPos = pb;
  };
  auto rowEnd = [&](int32_t y) {
    if (failed) return;
    if (lastPos != static_cast<int32_t>(width)) put(static_cast<uint16_t>(width));
    const uint32_t word = count;
    std::memcpy(sb.begin() + 4 * size_t(y - r.top), &word, 4);
    rowStart = count;
    lastPos = -1;
  };
  // The span buffer must keep room for two positions per active edge and the closing width.
  if (!walk.walk(stretch, rowEnd) || failed) {
    outOfMemory(kSource);
    return 0;
  }
  return count;
}

qzrBitmap* xamlGeometry::rasterizeFill(const qzrRect_t& r, xamlStDraw* state, int32_t leftSkip, qzrMemUser* user) {
  if (state->m_mode & xamlStDraw::modeStroke) return nullptr;
  const uint32_t n = buildSpans(r, state, leftSkip);
  if (n == 0) return nullptr;
  const auto* table = reinterpret_cast<const uint32_t*>(state->m_spans.begin());
  const auto* spans = reinterpret_cast<const uint16_t*>(state->m_spans.begin() + 4 * size_t(r.bottom - r.top));
  const qzrPixelFormat_t* format = state->m_maskFormat;
  if (user) return new qzrBitmapManaged(format, r, table, spans, n, user, 0);
  return new qzrBitmapFeral(format, r, table, spans, n);
}

void xamlGeometry::fillBitmap(const qzrRect_t& r, xamlStDraw* state, qzrBitmap& b) {
  if (r.isEmpty() || !m_figureCount || b.planeCount() == 0) return;
  EdgeWalk walk(*this, r, state->m_edges);
  if (!walk.build()) {
    outOfMemory("xamlGeometry::fillBitmap");
    return;
  }
  if (!walk.retained()) return;
  for (uint32_t i = 0; i < b.planeCount(); ++i) {
    qzrBitmap::Plane_t& p = b.planes[i];
    ++p.writeCount;
    if (b.format->id == 1) p.flags &= ~(qzrBitmap::Plane_t::flUniform | qzrBitmap::Plane_t::flAllClear |
                                        qzrBitmap::Plane_t::flAllSet);
  }
  qzrBitmap::Plane_t& p = b.planes[0];
  if (!p.data || p.isInline()) return;
  const int32_t lo = r.left - b.x, hi = r.right - b.x;
  auto stretch = [&](int32_t y, float xa, float xb, bool) {
    int32_t l = truncSat(xa), rr = truncSat(xb);
    l = l == INT32_MIN ? INT32_MIN : l - b.x;
    rr = rr == INT32_MIN ? INT32_MIN : rr - b.x;
    if (rr <= lo || l >= hi) return;
    l = std::max(l, lo);
    rr = std::min(rr, hi);
    l = std::max(l, 0);
    rr = std::min(rr, p.width);
    const int32_t row = y - b.y;
    if (l >= rr || row < 0 || row >= p.height) return;
    uint8_t* line = p.data + size_t(row) * size_t(p.stride);
    // Most significant bit first within each byte, so a big-endian word holds pixels left to right;
    // the partial bytes at both ends take one mask each.
    const int32_t b0 = l >> 3, b1 = (rr - 1) >> 3;
    const uint8_t head = uint8_t(0xFFu >> (l & 7)), tail = uint8_t(0xFF00u >> (((rr - 1) & 7) + 1));
    if (b0 == b1) {
      line[b0] |= uint8_t(head & tail);
      return;
    }
    line[b0] |= head;
    if (b1 > b0 + 1) std::memset(line + b0 + 1, 0xFF, size_t(b1 - b0 - 1));
    line[b1] |= tail;
  };
  if (!walk.walk(stretch, [](int32_t) {})) outOfMemory("xamlGeometry::fillBitmap");
}

void xamlGeometry::rasterize(const qzrRect_t& r, xamlStDraw* state, qzrBitmap& b, bool erase) {
  if (state->m_mode & xamlStDraw::modeStroke) {
    // Strokes arrive converted to fills, but for thin ones drawn by the line walkers.
    xamlRasterizeStrokeOf(*this, r, state, b, erase);
    return;
  }
  if (rectClass() == xamlRectFilled) {
    qzrRect_t i = rectBounds();
    qzrRectIntersect(i, r);
    if (i.isEmpty()) {
      b.planes[0].setAllClear();
      return;
    }
    if (i.left <= b.x && i.top <= b.y && i.right >= b.x + b.width && i.bottom >= b.y + b.height) {
      b.planes[0].setAllSet();
      return;
    }
  }
  if (erase) b.erase(true);
  if (fillRule() == xamlFillEvenOdd || fillRule() == xamlFillNonZero) fillBitmap(r, state, b);
}
