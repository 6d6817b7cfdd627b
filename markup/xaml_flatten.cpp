// The two curve flatteners: elliptical arcs by angle halving, Bezier pieces by de Casteljau halving,
// both on an explicit stack, culling what lies far outside the page.
#include <cmath>
#include <cstring>

#include "markup/xaml_path_gen.h"
#include "markup/xaml_states.h"

namespace {

// Absolute threshold for angles and vector components, not scaled to the size of the values.
constexpr float kEps = 1.1920929e-7f;
constexpr float kPi = 3.1415927f;

// A point on the arc with its ellipse angle t in radians.
struct Knot {
  float x, y, t;
};
// Knots are copied as raw bytes, and the stack depth is the byte length divided by this size.
static_assert(sizeof(Knot) == 12);

// Centre, radii, and cosine and sine of the rotation. The angle t is the ellipse parameter,
// measured before rotation.
struct Ellipse {
  float cx, cy, rx, ry, cphi, sphi;

  xamlPoint_t at(float t) const noexcept {
    const float c = std::cos(t), s = std::sin(t);
    return {c * rx * cphi - s * ry * sphi + cx, s * ry * cphi + c * rx * sphi + cy};
  }
  // Unit derivative of at(), pointing towards growing t: on an unrotated unit circle t = 0 gives
  // (0, 1).
  xamlPoint_t tangent(float t) const noexcept {
    const float c = std::cos(t), s = std::sin(t);
    xamlPoint_t v{-s * rx * cphi - c * ry * sphi, c * ry * cphi - s * rx * sphi};
    v.normalize();
    return v;
  }
};

float chordDistance(const xamlPoint_t& p, const xamlPoint_t& a, const xamlPoint_t& b) noexcept {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float len = std::sqrt(dx * dx + dy * dy);
  // With coincident ends there is no line to measure from, so the distance to the point itself is
  // used.
  if (!(len > 0)) return std::sqrt((p.x - a.x) * (p.x - a.x) + (p.y - a.y) * (p.y - a.y));
  return std::fabs((p.x - a.x) * dy - (p.y - a.y) * dx) / len;
}

xamlPoint_t unit(const xamlPoint_t& from, const xamlPoint_t& to) noexcept {
  xamlPoint_t v{to.x - from.x, to.y - from.y};
  const float len = std::sqrt(v.x * v.x + v.y * v.y);
  // Coincident points give the zero vector, which callers detect with isZero.
  if (!(len > 0)) return {0, 0};
  return {v.x / len, v.y / len};
}

// Negated so that a vector of NaN components counts as zero.
bool isZero(const xamlPoint_t& v) noexcept { return !(std::fabs(v.x) >= kEps || std::fabs(v.y) >= kEps); }

xamlPoint_t mapped(const xamlMatrix_t& m, xamlPoint_t p) noexcept {
  m.transformPoint(p);
  return p;
}

// The user-space box of a device box through the inverse matrix.
xamlRect_t toUser(const xamlMatrix_t& m, const xamlRect_t& box) noexcept {
  if (m.identity) return box;
  xamlMatrix_t inv;
  m.invert(inv);
  xamlRect_t r = box;
  inv.transformRect(r);
  return r;
}

// Boxes that merely touch do not miss each other, and a NaN coordinate never causes a miss.
bool misses(const xamlRect_t& a, const xamlRect_t& b) noexcept {
  return a.x1 < b.x0 || b.x1 < a.x0 || a.y1 < b.y0 || b.y1 < a.y0;
}

// Three times the larger distance of the inner control values from the thirds of the chord. Evenly
// spaced values 0, 1, 2, 3 give 0; 0, 3, 3, 3 give max(6, 3) = 6.
float flatness(float p0, float p1, float p2, float p3) noexcept {
  return std::fmax(std::fabs(3 * p1 - 2 * p0 - p3), std::fabs(3 * p2 - p0 - 2 * p3));
}

}  // namespace

// Borrows two buffers of the state, so the points last until the next flattening or another use of
// those buffers. The scale is used as a divisor later and must not be zero.
void xamlCurveFlattener::init(xamlStOptimize* state, float scale) noexcept {
  m_state = state;
  m_stack = &state->m_buffer4;
  m_out = &state->m_buffer5;
  m_scale = std::fabs(scale);
  m_count = 0;
}

// Grows in 4096-byte steps up to m_limit; testing cap > m_limit first keeps the unsigned
// subtraction from wrapping. Growth may move the data, so fetch pointers into the buffer after
// this call. m_failed stays set until the next flattening starts.
bool xamlCurveFlattener::room(cmnBuffer<unsigned char>* b, size_t bytes) noexcept {
  while (b->available() < bytes) {
    const size_t cap = b->capacity();
    if (cap > m_limit || m_limit - cap < 4096 || !b->grow(4096)) {
      m_failed = true;
      return false;
    }
  }
  return true;
}

bool xamlCurveFlattener::push(const xamlPoint_t& p) noexcept {
  if (!room(m_out, sizeof p)) return false;  // the point is dropped
  std::memcpy(m_out->cursor(), &p, sizeof p);
  m_out->setLength(m_out->length() + sizeof p);
  ++m_count;
  return true;
}

bool xamlCurveFlattener::insert(uint32_t index, const xamlPoint_t& p) noexcept {
  if (index > m_count || !room(m_out, sizeof p)) return false;
  auto* pts = reinterpret_cast<xamlPoint_t*>(m_out->begin());
  // Moves the tail up one place; index == m_count moves nothing and appends.
  std::memmove(pts + index + 1, pts + index, (m_count - index) * sizeof p);
  pts[index] = p;
  m_out->setLength(m_out->length() + sizeof p);
  ++m_count;
  return true;
}

// Page box in device space, widened on each side by the larger page dimension: a covered size of
// 800 x 600 at the origin gives (-800, -800, 1600, 1400).
xamlRect_t xamlCurveFlattener::cullBox() const noexcept {
  xamlRect_t b = m_state->m_pageBox;
  const float grow = static_cast<float>(std::max(b.coveredWidth(), b.coveredHeight()));
  b.x0 -= grow;
  b.y0 -= grow;
  b.x1 += grow;
  b.y1 += grow;
  return b;
}

// points holds the start, the radii and the end. The arc is halved by angle until each chord is
// close enough, and the points go to m_out in order from the start. For strokes, extra points
// beside the ends carry the exact tangent directions.
bool xamlCurveFlattener::flattenArc(xamlSegment_t& segment, const xamlPoint_t* points, uint32_t density,
                                    const xamlMatrix_t& m) noexcept {
  m_out->clear();
  m_stack->clear();
  m_count = 0;
  m_failed = false;
  const xamlPoint_t p1 = points[0], size = points[1], p2 = points[2];
  if (size.x == 0 || size.y == 0 || xamlPointsEqual(p1, p2)) {
    push(p1);
    push(p2);
    return true;
  }
  xamlArcCenter_t c;
  // compute returns the rotation in degrees, while c.start and c.end are used as radians.
  const float phi = c.compute(segment, points) * 3.1415927f / 180.0f;
  const Ellipse e{c.cx, c.cy, c.rx, c.ry, std::cos(phi), std::sin(phi)};
  const float half = m_state->m_strokeHalfWidth;
  xamlPoint_t t1{0, 0}, t2{0, 0};
  if (half != 0) {
    t1 = e.tangent(c.start);
    t2 = e.tangent(c.end);
    // Makes both tangents point into the arc. For a unit circle from 0 to pi/2, t1 stays (0, 1)
    // and t2 turns from (-1, 0) to (1, 0).
    if (c.start > c.end)
      t1.negate();
    else
      t2.negate();
    segment.flags |= xamlSegTangents;
  }

  // Culling: only when the ellipse is larger than the page area around the content.
  xamlRect_t box = cullBox();
  bool cull = false;
  xamlRect_t ell{};
  {
    xamlPoint_t v{c.rx, c.ry};
    m.transformVector(v);
    if (std::fabs(v.x) > box.width() || std::fabs(v.y) > box.height()) {
      // The knots and ell are in user space, so the box has to follow.
      box = toUser(m, box);
      cull = true;
      float hx, hy;
      if (phi == 0) {
        hx = c.rx;
        hy = c.ry;
      } else {
        // Half extents of the rotated ellipse: radii 2 and 1 turned by 90 degrees give hx = 1 and
        // hy = 2.
        hx = std::sqrt((c.rx * e.cphi) * (c.rx * e.cphi) + (c.ry * e.sphi) * (c.ry * e.sphi));
        hy = std::sqrt((c.rx * e.sphi) * (c.rx * e.sphi) + (c.ry * e.cphi) * (c.ry * e.cphi));
      }
      ell = {c.cx - hx, c.cy - hy, c.cx + hx, c.cy + hy};
    }
  }

  // Tolerances in user units.
  float tol = static_cast<float>(density) * 0.25f;
  // Half the arc's height over its chord, in device units, caps the tolerance so a shallow arc
  // keeps its bend. Extremely thin ellipses skip the cap.
  if (!(c.rx > 1000 * c.ry || c.ry > 1000 * c.rx)) {
    const xamlPoint_t mid = mapped(m, e.at((c.start + c.end) * 0.5f));
    const float d = chordDistance(mid, mapped(m, p1), mapped(m, p2)) * 0.5f;
    if (d < tol) tol = d;
  }
  // Back to user units: density 4 gives tol 1, and scale 2 then gives coarse 0.5 and, with a start
  // tangent, fine 0.125.
  const float coarse = tol / m_scale;
  const bool tangentStart = half != 0 && !isZero(t1);
  const float fine = tangentStart ? coarse * 0.25f : coarse;

  // Knots: the piece runs from the top knot to the one beneath it.
  if (!room(m_stack, 2 * sizeof(Knot))) return false;
  auto knots = [this] { return reinterpret_cast<Knot*>(m_stack->begin()); };
  auto depth = [this] { return static_cast<uint32_t>(m_stack->length() / sizeof(Knot)); };
  // The end lies at the bottom and the start on top, so pieces leave in drawing order.
  const Knot first[2] = {{p2.x, p2.y, c.end}, {p1.x, p1.y, c.start}};
  std::memcpy(m_stack->cursor(), first, sizeof first);
  m_stack->setLength(m_stack->length() + sizeof first);
  bool secondOut = false;
  while (depth() >= 2) {
    const uint32_t n = depth();
    const Knot top = knots()[n - 1], below = knots()[n - 2];
    bool accept = false;
    // Below half a turn, an arc passing an extreme of the ellipse has an end on that side of the
    // centre. Widening the chord's box to ell on the sides where the ends lie therefore encloses
    // the piece; if that box misses the page area, the chord will do.
    if (cull && std::fabs(below.t - top.t) < kPi) {
      xamlRect_t r{std::fmin(top.x, below.x), std::fmin(top.y, below.y), std::fmax(top.x, below.x),
                   std::fmax(top.y, below.y)};
      for (const Knot* k : {&top, &below}) {
        if (k->x > c.cx) r.x1 = ell.x1;
        if (k->x < c.cx) r.x0 = ell.x0;
        if (k->y > c.cy) r.y1 = ell.y1;
        if (k->y < c.cy) r.y0 = ell.y0;
      }
      accept = misses(r, box);
    }
    float tm = 0;
    xamlPoint_t pm{};
    if (!accept) {
      tm = (top.t + below.t) * 0.5f;
      pm = e.at(tm);
      const float d = chordDistance(pm, {top.x, top.y}, {below.x, below.y});
      const bool fineOnly = tangentStart && !secondOut;
      // The first piece must meet the fine tolerance when there is a start tangent. So must the
      // last one, since n is 2 when a single piece is left. The angle tests stop halving that no
      // longer moves t, and kMaxDepth bounds the stack.
      accept = (!fineOnly && d <= coarse && n > 2) || d <= fine || std::fabs(tm - top.t) < kEps ||
               std::fabs(tm - below.t) < kEps || n >= kMaxDepth;
    }
    if (accept) {
      push({top.x, top.y});
      m_stack->setLength(m_stack->length() - sizeof(Knot));
      // The second point has just gone out, so index 1 lies between it and the start. The tangent
      // point sits one device unit along t1: at scale 2, (10, 0) with t1 = (0, 1) gives (10, 0.5).
      if (m_count == 2 && !secondOut) {
        secondOut = true;
        if (tangentStart) {
          xamlPoint_t q{p1.x + t1.x / m_scale, p1.y + t1.y / m_scale};
          insert(1, q);
        }
      }
      if (m_failed) return false;
      continue;
    }
    if (!room(m_stack, sizeof(Knot))) return false;
    Knot* k = knots();
    // The midpoint slides in beneath the top knot, so the half nearer the start is handled next.
    k[n] = top;
    k[n - 1] = {pm.x, pm.y, tm};
    m_stack->setLength(m_stack->length() + sizeof(Knot));
  }
  // The last knot is the end point; the end tangent point goes before it.
  if (!push(p2)) return false;
  if (half != 0 && !isZero(t2)) insert(m_count - 1, {p2.x + t2.x / m_scale, p2.y + t2.y / m_scale});
  return !m_failed;
}

bool xamlCurveFlattener::flattenBezier(xamlSegment_t& segment, const xamlPoint_t* points, uint32_t density,
                                       const xamlMatrix_t& m) noexcept {
  m_out->clear();
  m_stack->clear();
  m_count = 0;
  m_failed = false;
  xamlPoint_t P[4];
  if (segment.kind == xamlSegQuad) {
    const xamlPoint_t q0 = points[0], q1 = points[1], q2 = points[2];
    // A quadratic that returns to its start runs out and back on a line, turning at t = 0.5,
    // exactly halfway to the control point.
    if (xamlPointsEqual(q2, q0)) {
      push(q0);
      if (!xamlPointsEqual(q1, q0)) push(xamlMidpoint(q0, q1));
      push(q2);
      return !m_failed;
    }
    // Equal directions mean the control point adds no bend. A control point beyond an end reverses
    // one direction and goes on to be split.
    if (xamlPointsEqual(q1, q0) || xamlPointsEqual(q1, q2) || xamlPointsEqual(unit(q0, q1), unit(q1, q2))) {
      push(q0);
      push(q2);
      return !m_failed;
    }
    P[0] = q0;
    P[3] = q2;
    // Raises the degree without changing the curve: 0, 3, 6 becomes 0, 2, 4, 6.
    P[1] = {q0.x + (q1.x - q0.x) * (2.0f / 3.0f), q0.y + (q1.y - q0.y) * (2.0f / 3.0f)};
    P[2] = {q2.x + (q1.x - q2.x) * (2.0f / 3.0f), q2.y + (q1.y - q2.y) * (2.0f / 3.0f)};
  } else {
    for (int i = 0; i < 4; ++i) P[i] = points[i];
    // With both inner points on the ends, the curve stays on its chord.
    if ((xamlPointsEqual(P[1], P[0]) || xamlPointsEqual(P[1], P[3])) &&
        (xamlPointsEqual(P[2], P[0]) || xamlPointsEqual(P[2], P[3]))) {
      push(P[0]);
      push(P[3]);
      return !m_failed;
    }
  }
  {
    const xamlPoint_t a = unit(P[0], P[1]), b = unit(P[1], P[2]), d = unit(P[2], P[3]);
    if (xamlPointsEqual(a, b) && xamlPointsEqual(b, d)) {
      push(P[0]);
      push(P[3]);
      return !m_failed;
    }
  }
  const float s = m_scale;
  const float fx = flatness(P[0].x, P[1].x, P[2].x, P[3].x) * s;
  const float fy = flatness(P[0].y, P[1].y, P[2].y, P[3].y) * s;
  // Threshold in device units, at least 1.5 and at most 1.5 times a density of one or more.
  // Density 4 with fx = 20 and fy = 10 gives min(6, 15) = 6; fx + fy = 5 gives 2.5. Halving the
  // sum ensures that a curve measuring 1.5 or more is split at least once, unless it is culled.
  float T = std::fmin(1.5f * static_cast<float>(density), (fx + fy) * 0.5f);
  if (!(T >= 1.5f)) T = 1.5f;

  xamlRect_t box = cullBox();
  bool cull = false;
  for (const xamlPoint_t& p : P) {
    const xamlPoint_t d = mapped(m, p);
    if (d.x < box.x0 || d.x > box.x1 || d.y < box.y0 || d.y > box.y1) cull = true;
  }
  if (cull) box = toUser(m, box);

  const float half = m_state->m_strokeHalfWidth;
  xamlPoint_t ds{0, 0}, de{0, 0};
  if (half != 0) {
    // Both directions point into the curve. A handle of zero length falls back to the next control
    // point.
    ds = unit(P[0], P[1]);
    if (isZero(ds)) ds = unit(P[0], P[2]);
    de = unit(P[3], P[2]);
    if (isZero(de)) de = unit(P[3], P[1]);
    segment.flags |= xamlSegTangents;
  }

  // The stack holds points; the top piece is its last four, reversed, so pieces leave from P0 on.
  if (!room(m_stack, 4 * sizeof(xamlPoint_t))) return false;
  auto stack = [this] { return reinterpret_cast<xamlPoint_t*>(m_stack->begin()); };
  auto size = [this] { return static_cast<uint32_t>(m_stack->length() / sizeof(xamlPoint_t)); };
  const xamlPoint_t init[4] = {P[3], P[2], P[1], P[0]};
  std::memcpy(m_stack->cursor(), init, sizeof init);
  m_stack->setLength(sizeof init);
  while (size() >= 4) {
    const uint32_t n = size();
    xamlPoint_t* a = stack() + n - 4;  // a[3] = piece start ... a[0] = piece end
    const float f = flatness(a[3].x, a[2].x, a[1].x, a[0].x) * s + flatness(a[3].y, a[2].y, a[1].y, a[0].y) * s;
    // Neighbouring pieces share a point, so n points make (n - 1) / 3 pieces: 4 make one, 7 make
    // two.
    bool split = f >= T && (n - 1) / 3 < kMaxDepth;
    if (split && cull) {
      // A Bezier piece lies within the box of its control points, so a miss here means the whole
      // piece is outside.
      xamlRect_t r{a[0].x, a[0].y, a[0].x, a[0].y};
      for (int i = 1; i < 4; ++i) {
        r.x0 = std::fmin(r.x0, a[i].x);
        r.y0 = std::fmin(r.y0, a[i].y);
        r.x1 = std::fmax(r.x1, a[i].x);
        r.y1 = std::fmax(r.y1, a[i].y);
      }
      if (misses(r, box)) split = false;
    }
    if (!split) {
      push(a[3]);
      // Drops three points; the fourth, the end of this piece, remains as the start of the next.
      m_stack->setLength(m_stack->length() - 3 * sizeof(xamlPoint_t));
      if (m_failed) return false;
      continue;
    }
    if (!room(m_stack, 3 * sizeof(xamlPoint_t))) return false;
    // Fetched again because room may have moved the buffer.
    a = stack() + n - 4;
    const xamlPoint_t p0 = a[3], p1 = a[2], p2 = a[1], p3 = a[0];
    const xamlPoint_t l1 = xamlMidpoint(p0, p1), m12 = xamlMidpoint(p1, p2), r2 = xamlMidpoint(p2, p3);
    const xamlPoint_t l2 = xamlMidpoint(l1, m12), r1 = xamlMidpoint(m12, r2), mid = xamlMidpoint(l2, r1);
    // [p3, r2, r1, mid, l2, l1, p0]: the left half on top.
    const xamlPoint_t out[7] = {p3, r2, r1, mid, l2, l1, p0};
    // Seven points replace four. In one dimension 0, 0, 4, 4 becomes, from the bottom up, 4, 4, 3,
    // 2, 1, 0, 0.
    std::memcpy(a, out, sizeof out);
    m_stack->setLength(m_stack->length() + 3 * sizeof(xamlPoint_t));
  }
  push(P[3]);
  if (m_failed) return false;

  // Tangent points: one device unit or so along the exact end directions.
  auto offset = [&](const xamlPoint_t& at, const xamlPoint_t& chordEnd, const xamlPoint_t& dir, xamlPoint_t& q) {
    xamlPoint_t chord{chordEnd.x - at.x, chordEnd.y - at.y};
    const float len = std::sqrt(chord.x * chord.x + chord.y * chord.y);
    float ca = 1, sa = 0;
    if (len > 0) {
      ca = (chord.x * dir.x + chord.y * dir.y) / len;
      sa = (chord.x * dir.y - chord.y * dir.x) / len;
    }
    // The distance grows with the angle between chord and tangent and with the stroke width. With
    // half = 2, s = 1, a chord of 10, sa = 0.6 and ca = 0.8, w is 1.2 and d is 8, so l = 1.5. A
    // chord of 1 gives d = 0.8 and l = 0.2, staying well inside the chord.
    const float w = std::fmax(std::fabs(sa) * half, 0.25f / s);
    const float d = std::fabs(len * ca);
    const float l = d > 1.25f * w ? 1.25f * w : d / 4;
    q = {dir.x * l, dir.y * l};
    if (!(std::fabs(q.x) >= kEps || std::fabs(q.y) >= kEps)) return false;
    q = {at.x + q.x, at.y + q.y};
    return true;
  };
  if (half != 0 && m_count >= 2) {
    xamlPoint_t q;
    if (!isZero(ds) && offset(point(0), point(1), ds, q)) insert(1, q);
    // m_count is read after the first insertion, so with just two curve points the neighbour used
    // here is the new start tangent point.
    if (!isZero(de) && offset(point(m_count - 1), point(m_count - 2), de, q)) insert(m_count - 1, q);
  }
  return !m_failed;
}
