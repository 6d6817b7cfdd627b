// Fill scan conversion: edges of the poly-line outline walked row by row at pixel centres, into
// 16-bit span lists (coverage bitmaps) or straight into a 1-bit bitmap.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <emmintrin.h>

#include "foundation/core/error_log.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"
#include "markup/xaml_stroke_raster.h"
#include "raster/memory/bitmap_storage.h"

namespace {

constexpr float kEps = 1.1920929e-7f;
constexpr uint32_t kActive = 0x80000000u;

struct Edge {
  double tx, ty;   // the upper end point
  double slope;    // dx / dy
  int32_t row;     // first row
  int32_t last;    // last row
  int32_t dir;     // winding: +1 when the edge runs upward, -1 downward
  int32_t top;     // index of the upper end point (ties in outline order)
  int32_t bottom;  // index of the lower end point; bit 31 when the edge runs upward
  int32_t next;    // the edge that takes this one's place in the row after its last, or -1
  int32_t linked;  // 1 when another edge names this one as its successor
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
// (No crossing is NaN: edges have finite ends and rows between them.)
// (Scalar SSE2 max and min keep std::max and std::min's results, without branches.)
float clampX(double x) {
  const __m128d v = _mm_min_sd(_mm_set_sd(1073741824.0), _mm_max_sd(_mm_set_sd(-1073741824.0), _mm_set_sd(x)));
  return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), v));
}

bool finite(const xamlPoint_t& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// An active edge: its crossing of the current row beside it.
struct Active {
  float x;
  const Edge* e;
};

// An inside stretch of a row whose crossings needed sorting or grouping.
struct Inside {
  float a, b;
  int32_t continues;  // NonZero: the row was inside before the stretch's crossing
};

// The edge walk shared by both converters. A sink receives the rows: `rowBegin(n)` before each row's
// stretches (n its active edges; false ends the walk), `stretch(y, xa, xb, continues)` for every inside
// stretch of row y in order, `rowEnd(y)` after them.

class EdgeWalk {
 public:
  EdgeWalk(const xamlGeometry& g, const qzrRect_t& r, cmnBuffer<unsigned char>& buffer) : m_g(g), m_r(r), m_buf(buffer) {}

  // False when the buffer cannot hold the edges.
  bool build();
  uint32_t retained() const { return m_count; }
  // `rowBegin(n)` precedes each row's stretches, n its active edges (at most n / 2 stretches); false ends
  // the walk.
  template <class Sink>
  bool walk(Sink& sink);

 private:
  // The walk for one rule (the crossings of an even-odd row need no winding sums). The sink is worked
  // on as a local copy, so its state stays in registers.
  template <bool EvenOdd, class Sink>
  bool walkRule(Sink& sink);
  // A row whose crossings need sorting or grouping: sorted and grouped, its stretches written to `out`;
  // returns their count.
  template <bool EvenOdd>
  static uint32_t crossRow(Active* active, uint32_t nActive, Inside* out);
  // The active list moved on from row y to the next: edges whose last row is y leave it or hand their
  // slot to their successor, and every entry takes its crossing of the next row's centre. Returns the new
  // count; `apart` becomes whether the crossings are sorted, no two closer than the grouping distance.
  static uint32_t advance(Active* active, uint32_t nActive, const Edge* edges, int32_t y, bool& apart);

 private:
  void add(uint32_t a, uint32_t b);
  // The same for finite end points whose rounded rows are ra and rb.
  void addFinite(uint32_t a, uint32_t b, int32_t ra, int32_t rb);
  // The edges of a poly-line of n points from point `first`.
  void addRun(uint32_t first, uint32_t n);

  const xamlGeometry& m_g;
  const qzrRect_t m_r;
  cmnBuffer<unsigned char>& m_buf;
  Edge* m_edges = nullptr;
  Active* m_active = nullptr;
  Inside* m_inside = nullptr;
  uint32_t m_count = 0;
  uint32_t m_capacity = 0;
  // The edge added last, which the next one may continue.
  int32_t m_previous = -1;
  // Edges no other edge leads to, by first row: only these join the active list from outside.
  uint32_t* m_heads = nullptr;
  uint32_t m_headCount = 0;
};

void EdgeWalk::add(uint32_t a, uint32_t b) {
  const xamlPoint_t* pts = m_g.points();
  const xamlPoint_t &pa = pts[a], &pb = pts[b];
  if (!finite(pa) || !finite(pb)) {
    m_previous = -1;
    return;
  }
  addFinite(a, b, roundRow(pa.y), roundRow(pb.y));
}

void EdgeWalk::addFinite(uint32_t a, uint32_t b, int32_t ra, int32_t rb0) {
  if (m_count >= m_capacity) {
    m_previous = -1;
    return;
  }
  const xamlPoint_t* pts = m_g.points();
  const bool up = pts[b].y < pts[a].y;  // the end point lies above the start point
  const uint32_t t = up ? b : a, u = up ? a : b;
  const float yt = pts[t].y, yb = pts[u].y;
  const int32_t rt = up ? rb0 : ra, rb = up ? ra : rb0;
  if (rt == rb) return;  // no row centre between the ends
  if (!((rt >= m_r.top && rt < m_r.bottom) || (rt < m_r.top && rb > m_r.top))) return;
  Edge& e = m_edges[m_count++];
  e.top = static_cast<int32_t>(t);
  e.bottom = static_cast<int32_t>(u | (up ? kActive : 0u));
  e.dir = up ? 1 : -1;
  // round(max(yt, top)) and round(min(yb, bottom)) - 1: rounding keeps order, and whole rows round to
  // themselves.
  e.row = std::max(rt, m_r.top);
  e.last = std::min(rb, m_r.bottom) - 1;
  e.tx = double(pts[t].x);
  e.ty = double(yt);
  e.slope = (double(pts[u].x) - double(pts[t].x)) / (double(yb) - double(yt));
  e.next = -1;
  e.linked = 0;
  // Along an outline, an edge usually starts on the row after its neighbour's last (or ends on the row
  // before its first): the one then follows the other in the same slot of the active list. Which edges are
  // linked changes no crossing: an edge is active on the rows from its first to its last either way.
  const int32_t i = int32_t(m_count - 1);
  if (m_previous >= 0) {
    Edge& p = m_edges[m_previous];
    if (p.next < 0 && p.last + 1 == e.row) {
      p.next = i;
      e.linked = 1;
    } else if (!p.linked && e.last + 1 == p.row) {
      e.next = m_previous;
      p.linked = 1;
    }
  }
  m_previous = i;
}

void EdgeWalk::addRun(uint32_t first, uint32_t n) {
  // Long poly-lines (flattened ellipses) mostly lie outside a band: blocks of edges whose points all
  // round to rows on one side of it are passed over whole, as each of their edges would be.
  constexpr uint32_t kBlock = 16;
  const xamlPoint_t* pts = m_g.points();
  for (uint32_t k0 = 0; k0 + 1 < n; k0 += kBlock) {
    const uint32_t k1 = std::min(k0 + kBlock, n - 1);  // edges k0 .. k1 - 1, points k0 .. k1
    float lo, hi;
    bool finitePoints = true;
#if defined(__SSE2__)
    if (k1 == k0 + kBlock) {
      // A whole block four coordinates at a time: finite where v * 0 == 0; y in lanes 1 and 3. The least
      // and greatest y of finite points are the scalar loop's exactly.
      const float* c = &pts[first + k0].x;
      const __m128 zero = _mm_setzero_ps();
      __m128 v = _mm_loadu_ps(c);
      __m128 ok = _mm_cmpeq_ps(_mm_mul_ps(v, zero), zero), vlo = v, vhi = v;
      for (uint32_t j = 4; j < 2 * kBlock; j += 4) {
        v = _mm_loadu_ps(c + j);
        ok = _mm_and_ps(ok, _mm_cmpeq_ps(_mm_mul_ps(v, zero), zero));
        vlo = _mm_min_ps(vlo, v);
        vhi = _mm_max_ps(vhi, v);
      }
      const xamlPoint_t& last = pts[first + k1];
      finitePoints = _mm_movemask_ps(ok) == 0xF && finite(last);
      auto lane = [](__m128 m, int i) { return _mm_cvtss_f32(i == 1 ? _mm_shuffle_ps(m, m, _MM_SHUFFLE(3, 3, 3, 1))
                                                                   : _mm_shuffle_ps(m, m, _MM_SHUFFLE(3, 3, 3, 3))); };
      lo = std::min(std::min(lane(vlo, 1), lane(vlo, 3)), last.y);
      hi = std::max(std::max(lane(vhi, 1), lane(vhi, 3)), last.y);
    } else
#endif
    {
      lo = pts[first + k0].y;
      hi = lo;
      for (uint32_t k = k0; k <= k1; ++k) {
        const xamlPoint_t& p = pts[first + k];
        finitePoints = finitePoints && finite(p);
        lo = std::min(lo, p.y);
        hi = std::max(hi, p.y);
      }
    }
    if (finitePoints && (roundRow(hi) <= m_r.top || roundRow(lo) >= m_r.bottom)) continue;
    if (!finitePoints) {
      for (uint32_t k = k0; k < k1; ++k) add(first + k, first + k + 1);
      continue;
    }
    // Every point of the block is finite; each one's row is rounded once for both its edges. An edge
    // with no row centre in the band is passed over here, as `addFinite` would pass it.
    int32_t ra = roundRow(pts[first + k0].y);
    for (uint32_t k = k0; k < k1; ++k) {
      const int32_t rb = roundRow(pts[first + k + 1].y);
      if (std::min(ra, rb) < m_r.bottom && std::max(ra, rb) > m_r.top && ra != rb) addFinite(first + k, first + k + 1, ra, rb);
      ra = rb;
    }
  }
}

bool EdgeWalk::build() {
  const uint32_t np = m_g.pointCount();
  // One buffer: the edges, the active list, a row's stretches and the heads, one of each per point at
  // most.
  const size_t slots = size_t(np) + 1;
  constexpr size_t kSlotBytes = sizeof(Edge) + sizeof(Active) + sizeof(Inside) + sizeof(uint32_t);
  if (slots > SIZE_MAX / kSlotBytes) return false;
  const size_t need = slots * kSlotBytes;
  if (m_buf.capacity() < need && !m_buf.grow(need - m_buf.capacity())) return false;
  m_buf.clear();
  m_edges = reinterpret_cast<Edge*>(m_buf.begin());
  m_active = reinterpret_cast<Active*>(m_edges + slots);
  m_inside = reinterpret_cast<Inside*>(m_active + slots);
  m_heads = reinterpret_cast<uint32_t*>(m_inside + slots);
  m_capacity = np + 1;
  m_count = 0;
  m_previous = -1;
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
      addRun(g.firstPoint, n);
      if (n) last = g.firstPoint + n - 1;
    }
    if (first != UINT32_MAX && last != first) add(last, first);  // every figure is filled closed
    m_previous = -1;
  }
  // The heads by first row (ties in outline order), so activation is one pass down the list.
  m_headCount = 0;
  for (uint32_t i = 0; i < m_count; ++i)
    if (!m_edges[i].linked) m_heads[m_headCount++] = i;
  const Edge* edges = m_edges;
  std::sort(m_heads, m_heads + m_headCount, [edges](uint32_t a, uint32_t b) {
    const Edge &ea = edges[a], &eb = edges[b];
    if (ea.row != eb.row) return ea.row < eb.row;
    if (ea.top != eb.top) return ea.top < eb.top;
    return ea.bottom < eb.bottom;
  });
  return true;
}

template <class Sink>
bool EdgeWalk::walk(Sink& sink) {
  const uint32_t rule = m_g.fillRule();
  if (rule == xamlFillEvenOdd) return walkRule<true>(sink);
  if (rule == xamlFillNonZero) return walkRule<false>(sink);
  for (int32_t y = m_r.top; y < m_r.bottom; ++y) sink.rowEnd(y);
  return true;
}

template <bool EvenOdd, class Sink>
bool EdgeWalk::walkRule(Sink& sinkRef) {
  Sink sink = sinkRef;
  const int32_t top = m_r.top, bottom = m_r.bottom;
  // The active list keeps each entry's crossing beside its edge, so sorting and grouping read one array.
  Active* const active = m_active;
  const Edge* const edges = m_edges;
  const uint32_t* const heads = m_heads;
  const uint32_t headCount = m_headCount;
  uint32_t nActive = 0, nextHead = 0;
  // Whether the entries kept from the row before are sorted, no two neighbours closer than the grouping
  // distance (found while they advance).
  bool apart = true;
  for (int32_t y = top; y < bottom; ++y) {
    if constexpr (Sink::kRuns) {
      // Rings and bands: two or four edges that neither end nor meet new ones for many rows, their
      // crossings apart (two edges fill the same stretch under either rule). The sink takes such rows
      // in one go from the edges themselves; the row it stops at, if any, is walked as usual.
      const bool due = nextHead < headCount && edges[heads[nextHead]].row == y;
      if (apart && !due && (nActive == 2 || (EvenOdd && nActive == 4))) {
        int32_t end = nextHead < headCount ? edges[heads[nextHead]].row : bottom;
        end = std::min(end, bottom);
        for (uint32_t i = 0; i < nActive; ++i) end = std::min(end, active[i].e->last + 1);
        if (end - y >= 2) {
          const int32_t stop = nActive == 2 ? sink.template run<2>(y, end, active) : sink.template run<4>(y, end, active);
          if (stop > y) {
            // The rows up to `stop` are written: the list moves on to it as after a walked row.
            nActive = advance(active, nActive, edges, stop - 1, apart);
            y = stop - 1;
            continue;
          }
        }
      }
    }
    const uint32_t kept = nActive;
    while (nextHead < headCount && edges[heads[nextHead]].row == y) {
      const Edge& e = edges[heads[nextHead++]];
      active[nActive++] = {clampX(e.tx + (double(y) + 0.5 - e.ty) * e.slope), &e};
    }
    if (!sink.rowBegin(nActive)) {
      sinkRef = sink;
      return false;
    }
    // Most rows come sorted from the row before, no two crossings closer than the grouping distance:
    // each crossing is then a group of its own, and the stretches run between neighbours.
    for (uint32_t i = std::max<uint32_t>(kept, 1); apart && i < nActive; ++i)
      apart = active[i].x - active[i - 1].x >= kEps;
    if (apart) {
      if constexpr (EvenOdd) {
        for (uint32_t j = 0; j + 1 < nActive; j += 2) sink.stretch(y, active[j].x, active[j + 1].x, false);
      } else {
        int32_t winding = 0;
        for (uint32_t j = 0; j < nActive; ++j) {
          const bool wasInside = winding != 0;
          winding += active[j].e->dir;
          if (winding != 0 && j + 1 < nActive) sink.stretch(y, active[j].x, active[j + 1].x, wasInside);
        }
      }
    } else {
      const uint32_t n = crossRow<EvenOdd>(active, nActive, m_inside);
      for (uint32_t j = 0; j < n; ++j) sink.stretch(y, m_inside[j].a, m_inside[j].b, m_inside[j].continues != 0);
    }
    sink.rowEnd(y);
    // Advance: finished edges leave, or hand their slot to the edge that follows them. Each crossing is
    // evaluated from the upper end point rather than accumulated row by row, so a band starting inside
    // an edge gets the very crossings a taller band gets there: banded output equals whole-page output
    // bit for bit.
    nActive = advance(active, nActive, edges, y, apart);
  }
  sinkRef = sink;
  return true;
}

[[gnu::always_inline]] inline uint32_t EdgeWalk::advance(Active* active, uint32_t nActive, const Edge* edges,
                                                          int32_t y, bool& apart) {
  const double next = double(y) + 1.5;
  float previous = -std::numeric_limits<float>::infinity();
  uint32_t k = 0;
  bool sorted = true;
  // Pairs of edges that both go on: the same operations in the two lanes of a register (difference,
  // product, sum, clamp, narrowing to float) give each crossing the bits the one-edge form below gives.
  // From the first pair with an edge that ends, the rest go edge by edge.
  const __m128d row = _mm_set1_pd(next), lo = _mm_set1_pd(-1073741824.0), hi = _mm_set1_pd(1073741824.0);
  const __m128 eps = _mm_set1_ps(kEps);
  __m128 before = _mm_set_ss(previous);
  int pairsApart = 3;  // bit i: crossing i of every pair lies at least the grouping distance after the one before
  for (; k + 2 <= nActive; k += 2) {
    const Edge* e0 = active[k].e;
    const Edge* e1 = active[k + 1].e;
    if (e0->last <= y || e1->last <= y) break;
    const __m128d tx = _mm_loadh_pd(_mm_load_sd(&e0->tx), &e1->tx);
    const __m128d ty = _mm_loadh_pd(_mm_load_sd(&e0->ty), &e1->ty);
    const __m128d slope = _mm_loadh_pd(_mm_load_sd(&e0->slope), &e1->slope);
    const __m128d v = _mm_add_pd(tx, _mm_mul_pd(_mm_sub_pd(row, ty), slope));
    const __m128 x = _mm_cvtpd_ps(_mm_min_pd(hi, _mm_max_pd(lo, v)));  // x0, x1, 0, 0
    // (x0, x1) against (the crossing before, x0).
    pairsApart &= _mm_movemask_ps(_mm_cmpge_ps(_mm_sub_ps(x, _mm_unpacklo_ps(before, x)), eps));
    const __m128 x1 = _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 1, 1, 1));
    _mm_store_ss(&active[k].x, x);
    _mm_store_ss(&active[k + 1].x, x1);
    before = x1;
  }
  sorted = pairsApart == 3;
  previous = _mm_cvtss_f32(before);
  uint32_t keep = k;
  for (; k < nActive; ++k) {
    const Edge* e = active[k].e;
    if (e->last <= y) {
      if (e->next < 0) continue;
      e = edges + e->next;
    }
    const float x = clampX(e->tx + (next - e->ty) * e->slope);
    sorted &= x - previous >= kEps;
    previous = x;
    active[keep++] = {x, e};
  }
  apart = sorted;
  return keep;
}

template <bool EvenOdd>
[[gnu::noinline]] uint32_t EdgeWalk::crossRow(Active* active, uint32_t nActive, Inside* out) {
  // By x. The list is nearly sorted from the row before, and edges joining it come in outline order,
  // so an insertion sort mostly does it in one pass; where edges cross in bulk (thousands of dashes
  // joining in one row, spokes) it hands over to a full sort after a linear budget of moves. How
  // edges of equal x are ordered changes no stretch: runs are grouped and closed by their x values.
  // In size_t: the edges and this list share one buffer, so 9 x their count fits its width.
  size_t moves = 0;
  const size_t budget = 8 * size_t(nActive) + 64;
  for (uint32_t i = 1; i < nActive && moves <= budget; ++i) {
    const Active a = active[i];
    if (!(a.x < active[i - 1].x)) continue;
    uint32_t j = i;
    for (; j > 0 && a.x < active[j - 1].x; --j) active[j] = active[j - 1];
    active[j] = a;
    moves += i - j;
  }
  if (moves > budget)
    std::stable_sort(active, active + nActive, [](const Active& a, const Active& b) { return a.x < b.x; });
  int32_t winding = 0;
  uint32_t i = 0, n = 0;
  if constexpr (EvenOdd) {
    // Inside after a crossing of an odd number of edges (coincident ones count each).
    while (i < nActive) {
      const float gx = active[i].x;
      const uint32_t g = i;
      for (++i; i < nActive && active[i].x - gx < kEps; ++i) {
      }
      winding ^= int32_t((i - g) & 1);
      if (winding != 0 && i < nActive) out[n++] = {gx, active[i].x, 0};
    }
  } else {
    while (i < nActive) {
      const float gx = active[i].x;
      const bool wasInside = winding != 0;
      for (; i < nActive && active[i].x - gx < kEps; ++i) winding += active[i].e->dir;
      if (winding != 0 && i < nActive) out[n++] = {gx, active[i].x, wasInside ? 1 : 0};
    }
  }
  return n;
}

void outOfMemory(const char* source) {
  cmnErrorLog::Add(7, 5, 1, source, "Out of memory converting a fill; nothing drawn");
}

}  // namespace

namespace {

// The span builder's sink: positions written at `len` (bytes) and the buffer's length set once at the
// end; each row first makes room for everything it can write, two positions a stretch and the closing
// width. It also gathers the content bounds as the bitmap's scan finds them: rows whose first stretch
// starts inside the width, from the least first position to the greatest last one.
template <bool Positive>
struct SpanSink {
  cmnBuffer<unsigned char>* sb;
  unsigned char* out;
  size_t len;
  size_t capacity;  // the buffer's, kept here: stores of positions may alias the buffer record
  size_t rowLen = 0;  // `len` where the row began
  size_t base = 0;    // where the positions start (after the row table): they number (len - base) / 2
  int32_t lastPos = -1;
  int32_t bTop = INT32_MAX, bBottom = 0, bLeft = INT32_MAX, bRight = INT32_MIN;
  float w, k, left;
  int32_t width, top;
  bool nonZero;

  // Positions are rounded within [k, w]; with a left skip of 0 or more and a width within 16 bits that
  // range is positive and below 2^16, where truncating v + 0.5 is the rounding (floor) itself.
  static uint16_t position(float v) {
    return static_cast<uint16_t>(Positive ? static_cast<int32_t>(double(v) + 0.5) : roundRow(v));
  }
  bool rowBegin(uint32_t active) {
    const size_t need = 2 * (size_t(active) + 1);
    if (capacity - len >= need) return true;
    sb->setLength(len);
    if (!sb->grow(std::max<size_t>(need, 4096))) return false;
    out = sb->begin();
    capacity = sb->capacity();
    return true;
  }
  void stretch(int32_t, float xa, float xb, bool continues) {
    const float a = xa - left, b = xb - left;
    if (!(b > k && a < w)) return;
    const uint16_t pa = position(std::max(a, k));
    const uint16_t pb = position(std::min(b, w));
    if (nonZero && continues && len > rowLen) {
      std::memcpy(out + len - 2, &pb, 2);
    } else {
      const uint16_t pair[2] = {pa, pb};
      std::memcpy(out + len, pair, 4);
      len += 4;
    }
    lastPos = pb;
  }
  // Rows [y, end) crossed by the same N edges (2 or 4, each pair of neighbours one stretch), with
  // the crossings evaluated as the walk evaluates them, two edges a register. Stops at the first row
  // whose crossings are not apart or that the buffer has no room for, and returns it (`end` when every
  // row was written).
  template <int N>
  int32_t run(int32_t y, int32_t end, const Active* active) {
    static_assert(N == 2 || N == 4);
    auto pair = [&](int i, double Edge::*f) { return _mm_loadh_pd(_mm_load_sd(&(active[i].e->*f)), &(active[i + 1].e->*f)); };
    const __m128d tx0 = pair(0, &Edge::tx), ty0 = pair(0, &Edge::ty), sl0 = pair(0, &Edge::slope);
    const __m128d tx1 = N == 4 ? pair(2, &Edge::tx) : tx0, ty1 = N == 4 ? pair(2, &Edge::ty) : ty0,
                  sl1 = N == 4 ? pair(2, &Edge::slope) : sl0;
    const __m128d lo = _mm_set1_pd(-1073741824.0), hi = _mm_set1_pd(1073741824.0), half = _mm_set1_pd(0.5);
    const __m128 eps = _mm_set1_ps(kEps), origin = _mm_set1_ps(left);
    // Starts against w and ends against k (visibility); starts raised to k and ends cut to w, the other
    // lanes left as they are.
    const float inf = std::numeric_limits<float>::infinity();
    const __m128 wk = _mm_setr_ps(w, k, w, k), floor = _mm_setr_ps(k, -inf, k, -inf), ceil = _mm_setr_ps(inf, w, inf, w);
    constexpr int kVisible = N == 4 ? 0xF : 0x3;
    constexpr size_t need = 2 * (N + 1);
    // The writer's state in locals: stores of positions through `out` could otherwise alias it.
    unsigned char* const o = out;
    size_t at = len;
    int32_t top0 = bTop, bottom0 = bBottom, left0 = bLeft, right0 = bRight;
    auto save = [&] {
      len = at;
      rowLen = at;
      bTop = top0;
      bBottom = bottom0;
      bLeft = left0;
      bRight = right0;
    };
    for (; y < end; ++y) {
      if (capacity - at < need) break;
      const __m128d c = _mm_set1_pd(double(y) + 0.5);
      // The crossings, as `clampX` gives them.
      const __m128 x01 = _mm_cvtpd_ps(_mm_min_pd(hi, _mm_max_pd(lo, _mm_add_pd(tx0, _mm_mul_pd(_mm_sub_pd(c, ty0), sl0)))));
      __m128 x = x01;
      if constexpr (N == 4) {
        const __m128 x23 = _mm_cvtpd_ps(_mm_min_pd(hi, _mm_max_pd(lo, _mm_add_pd(tx1, _mm_mul_pd(_mm_sub_pd(c, ty1), sl1)))));
        x = _mm_movelh_ps(x01, x23);
      }
      // Each crossing at least the grouping distance after the one before (lane 0 has none).
      const __m128 before = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(x), 4));
      if (((_mm_movemask_ps(_mm_cmpge_ps(_mm_sub_ps(x, before), eps)) | 1) & kVisible) != kVisible) break;
      const __m128 rel = _mm_sub_ps(x, origin);
      // Start lanes: rel < w; end lanes: k < rel.
      const __m128 vis = _mm_or_ps(_mm_and_ps(_mm_cmplt_ps(rel, wk), _mm_castsi128_ps(_mm_setr_epi32(-1, 0, -1, 0))),
                                   _mm_and_ps(_mm_cmplt_ps(wk, rel), _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, -1))));
      if ((_mm_movemask_ps(vis) & kVisible) != kVisible) {
        // A stretch outside [k, w): the row as the walk writes it.
        alignas(16) float xs[4];
        _mm_store_ps(xs, x);
        save();
        for (int i = 0; i < N; i += 2) stretch(y, xs[i], xs[i + 1], false);
        rowEnd(y);
        at = len;
        top0 = bTop;
        bottom0 = bBottom;
        left0 = bLeft;
        right0 = bRight;
        continue;
      }
      // Positions: floor(v + 0.5) by truncation, as `position` rounds; the low halves of the four words.
      const __m128 v = _mm_min_ps(_mm_max_ps(rel, floor), ceil);
      const __m128i i01 = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(v), half));
      const __m128i i23 = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), half));
      const __m128i words = _mm_unpacklo_epi64(i01, i23);
      const __m128i packed = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(words, _MM_SHUFFLE(3, 3, 2, 0)),
                                                                   _MM_SHUFFLE(3, 3, 2, 0)),
                                               _MM_SHUFFLE(3, 3, 2, 0));
      if constexpr (N == 4) _mm_storel_epi64(reinterpret_cast<__m128i*>(o + at), packed);
      else std::memcpy(o + at, &packed, 4);
      at += 2 * N;
      // The row's end, as `rowEnd` writes it.
      const int32_t first = _mm_cvtsi128_si32(packed) & 0xFFFF;
      const int32_t last = N == 4 ? _mm_extract_epi16(packed, 3) : _mm_extract_epi16(packed, 1);
      if (first < width) {
        top0 = std::min(top0, y);
        bottom0 = y + 1;
        left0 = std::min(left0, first);
        right0 = std::max(right0, last);
      }
      if (last != width) {
        const uint16_t wv = static_cast<uint16_t>(width);
        std::memcpy(o + at, &wv, 2);
        at += 2;
      }
      const uint32_t word = uint32_t((at - base) / 2);
      std::memcpy(o + 4 * size_t(y - top), &word, 4);
    }
    save();
    lastPos = -1;
    return y;
  }
  // Positions below 0 round as `roundRow` does: such lists take the walk row by row.
  static constexpr bool kRuns = Positive;

  void rowEnd(int32_t y) {
    if (lastPos >= 0) {
      uint16_t first;
      std::memcpy(&first, out + rowLen, 2);
      if (first < width) {
        bTop = std::min(bTop, y);
        bBottom = y + 1;
        bLeft = std::min<int32_t>(bLeft, first);
        bRight = std::max(bRight, lastPos);
      }
    }
    if (lastPos != width) {
      const uint16_t v = static_cast<uint16_t>(width);
      std::memcpy(out + len, &v, 2);
      len += 2;
    }
    const uint32_t word = uint32_t((len - base) / 2);
    std::memcpy(out + 4 * size_t(y - top), &word, 4);
    rowLen = len;
    lastPos = -1;
  }
};

// The bitmap filler's sink: stretches set bits of one 1-bit plane.
struct BitSink {
  qzrBitmap::Plane_t* p;
  int32_t lo, hi, bx, by;

  bool rowBegin(uint32_t) { return true; }
  void rowEnd(int32_t) {}
  template <int N>
  int32_t run(int32_t y, int32_t, const Active*) {
    return y;
  }
  static constexpr bool kRuns = false;
  void stretch(int32_t y, float xa, float xb, bool) {
    int32_t l = truncSat(xa), rr = truncSat(xb);
    l = l == INT32_MIN ? INT32_MIN : l - bx;
    rr = rr == INT32_MIN ? INT32_MIN : rr - bx;
    if (rr <= lo || l >= hi) return;
    l = std::max(l, lo);
    rr = std::min(rr, hi);
    l = std::max(l, 0);
    rr = std::min(rr, p->width);
    const int32_t row = y - by;
    if (l >= rr || row < 0 || row >= p->height) return;
    uint8_t* line = p->data + size_t(row) * size_t(p->stride);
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
  }
};

}  // namespace

uint32_t xamlGeometry::buildSpans(const qzrRect_t& r, xamlStDraw* state, int32_t leftSkip, qzrRect_t* bounds) {
  static const char* const kSource = "xamlGeometry::buildSpans";
  if (bounds) *bounds = qzrRectEmpty;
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
  auto run = [&](auto& sink) -> uint32_t {
    sink.sb = &sb;
    sink.out = sb.begin();
    sink.len = base;
    sink.rowLen = base;
    sink.base = base;
    sink.capacity = sb.capacity();
    sink.w = static_cast<float>(width);
    sink.k = static_cast<float>(leftSkip);
    sink.left = static_cast<float>(r.left);
    sink.width = static_cast<int32_t>(width);
    sink.top = r.top;
    sink.nonZero = fillRule() == xamlFillNonZero;
    const bool walked = walk.walk(sink);
    sb.setLength(sink.len);
    if (!walked) {
      outOfMemory(kSource);
      return 0;
    }
    if (bounds && sink.bTop != INT32_MAX) {
      const int64_t l = int64_t(sink.bLeft) + r.left, rr = int64_t(sink.bRight) + r.left;
      *bounds = {int32_t(std::clamp<int64_t>(l, r.left, r.right)), sink.bTop,
                 int32_t(std::clamp<int64_t>(rr, r.left, r.right)), sink.bBottom};
    }
    return uint32_t((sink.len - base) / 2);
  };
  if (leftSkip >= 0 && width <= 65535) {
    SpanSink<true> sink;
    return run(sink);
  }
  SpanSink<false> sink;
  return run(sink);
}

qzrBitmap* xamlGeometry::rasterizeFill(const qzrRect_t& r, xamlStDraw* state, int32_t leftSkip, qzrMemUser* user,
                                       qzrRect_t* bounds) {
  if (bounds) *bounds = qzrRectEmpty;
  if (state->m_mode & xamlStDraw::modeStroke) return nullptr;
  const uint32_t n = buildSpans(r, state, leftSkip, bounds);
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
  BitSink sink{&p, r.left - b.x, r.right - b.x, b.x, b.y};
  if (!walk.walk(sink)) outOfMemory("xamlGeometry::fillBitmap");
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
