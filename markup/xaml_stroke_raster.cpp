// The thin-stroke walkers: integer run-slice lines for one-pixel pens, and per-column or per-row runs
// of an octant-quantised pen for the others.
#include "markup/xaml_stroke_raster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "markup/xaml_path.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"
#include "raster/bitmap.h"

namespace {

// Limit below which emit drops an edge as having no length, and below which wideEdge skips its
// division by the smaller extent.
constexpr float kEps = xamlEpsilon;
const float kTan8 = static_cast<float>(std::tan(0.3926991f));    // tan(pi/8)
const float kTan38 = static_cast<float>(std::tan(1.1780972f));   // tan(3pi/8)

// Saturated at the 32-bit range, in 64-bit values so the walkers' +1 cannot overflow.
int64_t roundSat(double v) {
  // Halves round up, towards positive infinity: 2.5 gives 3 and -2.5 gives -2.
  const double r = std::floor(v + 0.5);
  // The negated test also catches NaN, which ends up at the lower limit instead of reaching the
  // cast.
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (r >= 2147483647.0) return INT32_MAX;
  return static_cast<int64_t>(r);
}
int64_t floorSat(double v) {
  const double r = std::floor(v);
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (r >= 2147483647.0) return INT32_MAX;
  return static_cast<int64_t>(r);
}

// Sets runs of one bitmap, clipped to the visible rectangle.
class Runs {
 public:
  // Keeps a reference to the bitmap, which must outlive this object. The rectangle must lie inside
  // plane 0, as prepare ensures, because row and column check against nothing else.
  Runs(qzrBitmap& b, const qzrRect_t& v) : m_b(b), m_v(v) {}

  // Columns [x0, x1) of row y.
  void row(int64_t y, int64_t x0, int64_t x1) {
    if (y < m_v.top || y >= m_v.bottom) return;
    x0 = std::max<int64_t>(x0, m_v.left);
    x1 = std::min<int64_t>(x1, m_v.right);
    if (x0 >= x1) return;
    qzrBitmap::Plane_t& p = m_b.planes[0];
    const int32_t l = int32_t(x0 - m_b.x), r = int32_t(x1 - m_b.x);
    uint8_t* line = p.data + size_t(y - m_b.y) * size_t(p.stride);
    // Most significant bit first, so a big-endian word holds pixels left to right.
    int32_t c = l;
    // Bits are set singly up to a byte boundary, then whole bytes, then the remaining bits. With l
    // = 5 and r = 18, this loop sets bits 5 to 7, memset fills byte 1, and the last loop sets bits
    // 16 and 17.
    for (; c < r && (c & 7); ++c) line[c >> 3] |= uint8_t(0x80u >> (c & 7));
    if (c + 8 <= r) {
      std::memset(line + (c >> 3), 0xFF, size_t((r - c) >> 3));
      c += (r - c) & ~7;
    }
    for (; c < r; ++c) line[c >> 3] |= uint8_t(0x80u >> (c & 7));
  }
  // Rows [y0, y1) of column x.
  void column(int64_t x, int64_t y0, int64_t y1) {
    if (x < m_v.left || x >= m_v.right) return;
    y0 = std::max<int64_t>(y0, m_v.top);
    y1 = std::min<int64_t>(y1, m_v.bottom);
    qzrBitmap::Plane_t& p = m_b.planes[0];
    const int32_t c = int32_t(x - m_b.x);
    // An empty range needs no test of its own, since the loop then does not run.
    for (int64_t y = y0; y < y1; ++y) p.data[size_t(y - m_b.y) * size_t(p.stride) + size_t(c >> 3)] |= uint8_t(0x80u >> (c & 7));
  }
  const qzrRect_t& visible() const { return m_v; }

 private:
  qzrBitmap& m_b;
  qzrRect_t m_v;
};

// The visible rectangle, with the bitmap's planes marked written; false when nothing can be drawn.
bool prepare(qzrBitmap& b, const qzrRect_t& r, qzrRect_t& v) {
  v = r;
  qzrRectIntersect(v, qzrRect_t{b.x, b.y, b.x + b.width, b.y + b.height});
  if (v.isEmpty() || b.planeCount() == 0) return false;
  for (uint32_t i = 0; i < b.planeCount(); ++i) {
    qzrBitmap::Plane_t& p = b.planes[i];
    // Every plane is counted as written, although the runs only touch plane 0, and this stands
    // even if the checks below refuse to draw.
    ++p.writeCount;
    if (b.format->id == 1)
      p.flags &= ~(qzrBitmap::Plane_t::flUniform | qzrBitmap::Plane_t::flAllClear | qzrBitmap::Plane_t::flAllSet);
  }
  const qzrBitmap::Plane_t& p = b.planes[0];
  if (!p.data || p.isInline()) return false;
  // Cuts v to plane 0's own size as well, because Runs turns its coordinates straight into byte
  // offsets of that plane.
  qzrRectIntersect(v, qzrRect_t{b.x, b.y, b.x + p.width, b.y + p.height});
  return !v.isEmpty();
}

bool finite(const xamlPoint_t& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Every stroked edge: consecutive points of stroked segments, and the closing edge of closed figures.
template <class Edge>
void forEachEdge(const xamlGeometry& g, Edge&& edge) {
  const xamlFigure_t* f = g.figures();
  const xamlSegment_t* s = g.segments();
  const xamlPoint_t* pts = g.points();
  const uint32_t ns = g.segmentCount(), np = g.pointCount();
  auto emit = [&](const xamlPoint_t& a, const xamlPoint_t& b) {
    if (!finite(a) || !finite(b)) return;
    // Drops points that coincide, such as the closing edge of a rectangle whose fifth point
    // repeats the first.
    if (std::fabs(a.x - b.x) < kEps && std::fabs(a.y - b.y) < kEps) return;
    edge(a, b);
  };
  for (uint32_t i = 0; i < g.figureCount(); ++i) {
    const uint32_t s0 = f[i].firstSegment;
    // Compares by subtraction, since s0 + segmentCount could wrap around in 32 bits. A figure
    // whose segments run past the array is skipped whole.
    if (s0 >= ns || ns - s0 < f[i].segmentCount || !f[i].segmentCount) continue;
    // UINT32_MAX means no point seen yet. Both are also updated by unstroked segments, so the
    // closing edge joins the figure's real ends.
    uint32_t first = UINT32_MAX, last = UINT32_MAX;
    for (uint32_t j = s0; j < s0 + f[i].segmentCount; ++j) {
      const xamlSegment_t& sg = s[j];
      if (sg.firstPoint >= np) continue;
      const bool stroked = (sg.flags & xamlSegStroked) != 0;
      if (first == UINT32_MAX) first = sg.firstPoint;
      if (sg.kind == xamlSegArc) {
        // Unflattened arcs are read as their chord.
        if (np - sg.firstPoint < 3) continue;
        if (stroked) emit(pts[sg.firstPoint], pts[sg.firstPoint + 2]);
        last = sg.firstPoint + 2;
        continue;
      }
      // Limits the count to the points that exist. No edge is made from one segment's last point
      // to the next one's first, so a connected outline has to repeat the shared point.
      const uint32_t n = std::min(sg.word, np - sg.firstPoint);
      if (stroked)
        for (uint32_t k = 0; k + 1 < n; ++k) emit(pts[sg.firstPoint + k], pts[sg.firstPoint + k + 1]);
      if (n) last = sg.firstPoint + n - 1;
    }
    if ((f[i].flags & xamlFigureClosed) && first != UINT32_MAX && last != UINT32_MAX && last != first)
      emit(pts[last], pts[first]);
  }
}

// One-pixel line between two points; both end pixels belong to it.
void thinEdge(Runs& out, xamlPoint_t p, xamlPoint_t q) {
  // From here y never decreases, so the loops below can stop at the bottom of the visible
  // rectangle.
  if (q.y < p.y) std::swap(p, q);
  const bool right = p.x <= q.x;
  // a and b bound the columns as a half-open range in the direction of travel. From x 2 to 5 they
  // are 2 and 6, from 5 to 2 they are 6 and 2; both give n = 3 steps, so four pixels.
  const int64_t a = right ? roundSat(p.x) : int64_t(roundSat(p.x)) + 1;
  const int64_t b = right ? int64_t(roundSat(q.x)) + 1 : roundSat(q.x);
  const int64_t c = roundSat(p.y), e = roundSat(q.y);
  const qzrRect_t& v = out.visible();
  if (c >= v.bottom || e < v.top) return;
  const int64_t n = std::llabs(b - a) - 1;  // column steps
  const int64_t step = right ? 1 : -1;
  const int64_t x0 = roundSat(p.x), xEnd = x0 + step * n;
  if (std::max(x0, xEnd) < v.left || std::min(x0, xEnd) >= v.right) return;
  const int64_t dy = e - c;
  if (n == 0) {
    out.column(x0, c, e + 1);
    return;
  }
  if (dy == 0) {
    out.row(c, std::min(a, b), std::max(a, b));
    return;
  }
  if (n == dy) {
    // A diagonal: only the rows inside the visible rectangle.
    const int64_t y0 = std::max<int64_t>(c, v.top), y1 = std::min<int64_t>(e, v.bottom - 1);
    for (int64_t y = y0; y <= y1; ++y) {
      const int64_t x = x0 + step * (y - c);
      out.row(y, x, x + 1);
    }
    return;
  }
  if (n > dy) {
    // x-major: one horizontal run per row.
    const int64_t qt = n / dy, rm = n % dy;
    int64_t err = -1, x = x0, len = qt / 2 + 1;
    bool longRun = false;
    for (int64_t y = c; y <= e; ++y) {
      if (y == e) len = std::llabs(xEnd - x) + 1;  // the last run ends at the end column
      // Rows above the visible rectangle are stepped through but not drawn, because x and err must
      // be right when the first visible row is reached.
      if (y >= v.top) {
        if (y >= v.bottom) break;
        const int64_t last = x + step * (len - 1);
        out.row(y, std::min(x, last), std::max(x, last) + 1);
      }
      x += step * len;
      err += (y == c || !longRun) ? 2 * rm : 2 * (rm - dy);
      longRun = err >= 0;
      len = longRun ? qt + 1 : qt;
    }
    return;
  }
  // y-major: one vertical run per column.
  const int64_t qt = dy / n, rm = dy % n;
  int64_t err = -1, y = c, len = qt / 2 + 1, x = x0;
  bool longRun = false;
  for (int64_t i = 0; i <= n; ++i, x += step) {
    if (i == n) len = e - y + 1;
    if (y >= v.bottom) break;
    out.column(x, y, y + len);
    y += len;
    err += (i == 0 || !longRun) ? 2 * rm : 2 * (rm - n);
    longRun = err >= 0;
    len = longRun ? qt + 1 : qt;
  }
}

// A pen of width w swept along one edge.
void wideEdge(Runs& out, const xamlPoint_t& w, const xamlPoint_t& d, uint32_t penWidth, const xamlPenScale_t& m) {
  // Steep edges are filled column by column and flat ones row by row, so each run crosses the
  // stroke along the edge's longer axis. r is half the length of such a run.
  const double dx = double(d.x) - w.x, dy = double(d.y) - w.y;
  const bool steep = std::fabs(dy) > std::fabs(dx);
  double t = steep ? std::fabs(dx) : std::fabs(dy);
  double nx = -dx, ny = dy;
  if (!(t < kEps)) {
    nx /= t;
    ny /= t;
  }
  double H, I;
  if (dx == 0) {
    H = 1, I = 0;
  } else if (dy == 0) {
    H = 0, I = 1;
  } else {
    const double s = std::fabs(dy / dx);
    if (s <= kTan8)
      H = 0, I = 1;
    else if (s <= kTan38)
      H = I = 0.70710677f;
    else
      H = 1, I = 0;
  }
  const double W = double(penWidth);
  // With dx = 4, dy = 12, W = 4 and multipliers of 1, nx is -1, ny is 3 and H is 1, so r = 0.5 * 4
  // * 3 = 6: 12 rows per column, the same as 4 pixels across.
  const double r = 0.5 * W * (I * std::fabs(nx) * m.my + H * std::fabs(ny) * m.mx);
  const qzrRect_t& v = out.visible();
  if (steep) {
    const xamlPoint_t& top = w.y <= d.y ? w : d;
    const xamlPoint_t& bottom = w.y <= d.y ? d : w;
    // These rows are the edge's own extent, and the runs below are cut to them, so a steep stroke
    // ends in level cuts without caps.
    const int64_t r0 = std::max<int64_t>(roundSat(top.y), v.top);
    const int64_t r1 = std::min<int64_t>(roundSat(double(bottom.y) + 1) , v.bottom);
    if (r0 >= r1) return;
    if (roundSat(w.x) == roundSat(d.x)) {
      // An edge within one rounded column becomes an upright bar. With x = 10, W = 3 and mx = 1,
      // c0 is 9 and the columns are 9 to 11.
      const int64_t c0 = roundSat(double(w.x) - W * m.mx / 2);
      const int64_t c1 = std::min<int64_t>(c0 + int64_t(W) * m.mx, v.right);
      for (int64_t c = std::max<int64_t>(c0, v.left); c < c1; ++c) out.column(c, r0, r1);
      return;
    }
    const xamlPoint_t& left = w.x <= d.x ? w : d;
    const xamlPoint_t& rightEnd = w.x <= d.x ? d : w;
    // The rounded columns differ at this point, so the divisor cannot be zero. The sign of slope
    // tells whether y grows towards the right.
    const double slope = (double(rightEnd.y) - left.y) / std::fabs(double(rightEnd.x) - left.x);
    const int64_t c0 = roundSat(left.x), c1 = roundSat(double(rightEnd.x) + 1);
    for (int64_t c = std::max<int64_t>(c0, v.left); c < std::min<int64_t>(c1, v.right); ++c) {
      // Measured from the unclipped c0, so that clipping on the left does not shift the line.
      const double y = double(left.y) + slope * double(c - c0);
      const int64_t s = floorSat(y - r + 0.5);
      // The end is exclusive and 2r is rounded to nearest, while the row branch below rounds it
      // down. With y = 20 and r = 6, s is 14 and e is 27, which is 13 rows centred on 20.
      const int64_t e = floorSat(double(s) + 2 * r + 1.5);
      out.column(c, std::max(s, r0), std::min(e, r1));
    }
    return;
  }
  const xamlPoint_t& left = w.x <= d.x ? w : d;
  const xamlPoint_t& rightEnd = w.x <= d.x ? d : w;
  // Here the columns are the limit: sloped runs are cut to c0 and c1, which gives flat strokes
  // upright ends.
  const int64_t c0 = std::max<int64_t>(roundSat(left.x), v.left);
  const int64_t c1 = std::min<int64_t>(roundSat(double(rightEnd.x) + 1), v.right);
  if (c0 >= c1) return;
  if (roundSat(w.y) == roundSat(d.y)) {
    const int64_t y0 = roundSat(double(w.y) - W * m.my / 2);
    const int64_t y1 = y0 + int64_t(W) * m.my;
    for (int64_t y = std::max<int64_t>(y0, v.top); y < std::min<int64_t>(y1, v.bottom); ++y) out.row(y, c0, c1);
    return;
  }
  const xamlPoint_t& top = w.y <= d.y ? w : d;
  const xamlPoint_t& bottom = w.y <= d.y ? d : w;
  const double step = (double(bottom.x) - top.x) / std::fabs(double(bottom.y) - top.y);
  const int64_t r0 = roundSat(top.y), r1 = roundSat(double(bottom.y) + 1);
  for (int64_t y = std::max<int64_t>(r0, v.top); y < std::min<int64_t>(r1, v.bottom); ++y) {
    // r0 is the unclipped first row, for the same reason as c0 in the steep case.
    const double x = double(top.x) + step * double(y - r0);
    const int64_t s = floorSat(x - r + 0.5);
    const int64_t e = floorSat(double(s) + 2 * r) + 1;
    out.row(y, std::max(s, c0), std::min(e, c1));
  }
}

}  // namespace

// Only the axis with the higher resolution grows. The x ratio is cut to a whole number, so 1800 by
// 1200 leaves mx at 1, while the y ratio is rounded, so 600 by 1000 gives my = 2. Equal or
// non-positive resolutions leave both at 1.
xamlPenScale_t xamlPenScale_t::of(int32_t resX, int32_t resY) noexcept {
  xamlPenScale_t m;
  if (resX <= 0 || resY <= 0 || resX == resY) return m;
  const double u = double(resX) / double(resY);
  if (u > 1)
    m.mx = static_cast<int32_t>(u);
  else
    m.my = static_cast<int32_t>(std::max<int64_t>(1, roundSat(1.0 / u)));
  return m;
}

void xamlStrokeThin(const xamlGeometry& g, const qzrRect_t& r, qzrBitmap& b) {
  qzrRect_t v;
  if (!prepare(b, r, v)) return;
  Runs out(b, v);
  forEachEdge(g, [&](const xamlPoint_t& p, const xamlPoint_t& q) { thinEdge(out, p, q); });
}

void xamlStrokeWide(const xamlGeometry& g, const qzrRect_t& r, uint32_t penWidth, int32_t resX, int32_t resY,
                    qzrBitmap& b) {
  qzrRect_t v;
  if (!prepare(b, r, v)) return;
  Runs out(b, v);
  const xamlPenScale_t m = xamlPenScale_t::of(resX, resY);
  forEachEdge(g, [&](const xamlPoint_t& p, const xamlPoint_t& q) { wideEdge(out, p, q, penWidth, m); });
}

void xamlRasterizeStroke(const xamlGeometry& g, const qzrRect_t& r, uint32_t penWidth, int32_t resX, int32_t resY,
                         qzrBitmap& b, bool erase) {
  if (penWidth == 0) return;
  // The walkers only set bits, so old coverage has to go before they run.
  if (erase) b.erase(true);
  // thinEdge knows no multipliers, so a one-pixel pen at unequal resolutions must take the wide
  // walker.
  if (resX == resY && penWidth == 1)
    xamlStrokeThin(g, r, b);
  else
    xamlStrokeWide(g, r, penWidth, resX, resY, b);
}

void xamlRasterizeStrokeOf(const xamlGeometry& g, const qzrRect_t& r, xamlStDraw* state, qzrBitmap& b, bool erase) {
  // state must not be null, but the remembered path may be. Each early return here leaves the
  // bitmap as it was, even when erase is set.
  xamlNode* n = state->m_strokedPath;
  if (!n || n->type() != xamlIdPath) return;
  const xamlPath* path = dynamic_cast<const xamlPath*>(n);
  if (!path) return;
  if (!path->strokeRecord()) return;
  xamlRasterizeStroke(g, r, path->penWidth(), state->m_resX, state->m_resY, b, erase);
}
