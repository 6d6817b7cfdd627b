// What both strokers share: the circle table, vector angles, the miter rule and the dash pattern.
#include <algorithm>
#include <cmath>

#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"
#include "markup/xaml_stroke.h"

namespace {

// Geometry and dash arithmetic that the outline and the piece stroker both rely on. Angles are
// kept in [0, 2pi), and the circle table and its range search depend on that convention, so one
// angle can be compared with another directly. A stroker calls ensure before arcRange, which finds
// nothing in an empty table. A dash pattern goes through init once, restart then places it at its
// offset, and next and phase step through the entries. The usability check repeats the length
// rules of init without building a pattern, so the two must change together.
constexpr double kTwoPi = 6.283185307179586;

// Where line 1 (through p, direction d1) meets line 2 (through q, direction d2): the midpoint of the
// two parametric solutions, which differ only by rounding. False for parallel lines.
bool intersectLines(const xamlPoint_t& p, const xamlPoint_t& d1, const xamlPoint_t& q, const xamlPoint_t& d2,
                    xamlPoint_t& out) noexcept {
  // Only an exact zero counts as parallel; nearly parallel lines still give a point, which may lie
  // very far away.
  const double det = double(d2.x) * d1.y - double(d2.y) * d1.x;
  if (det == 0) return false;
  const double rx = double(q.x) - p.x, ry = double(q.y) - p.y;
  // Crossing p + t*d1 = q + u*d2 with d2 removes u and leaves t; crossing with d1 leaves u in the
  // same way.
  const double t = (double(d2.x) * ry - double(d2.y) * rx) / det;   // along line 1
  const double u = (double(d1.x) * ry - double(d1.y) * rx) / det;   // along line 2
  const double x1 = p.x + t * d1.x, y1 = p.y + t * d1.y;
  const double x2 = q.x + u * d2.x, y2 = q.y + u * d2.y;
  out = {static_cast<float>((x1 + x2) * 0.5), static_cast<float>((y1 + y2) * 0.5)};
  return true;
}

}  // namespace

float xamlStrokeAngle(const xamlPoint_t& v) noexcept {
  const double len = std::sqrt(double(v.x) * v.x + double(v.y) * v.y);
  // A zero vector gets angle 0. The clamp below matters because rounding can push the quotient
  // just past 1, where acos returns NaN.
  double c = len > 0 ? v.x / len : 1.0;
  c = std::clamp(c, -1.0, 1.0);
  const double a = std::acos(c);
  // For (0, -1) acos gives pi/2 and the mirror makes it 3pi/2, about 4.712. Just below the x axis,
  // 2pi - a can round up to the float 2pi, so the next line folds it to 0 to keep the range half
  // open.
  float r = static_cast<float>(v.y < 0 ? kTwoPi - a : a);
  if (r >= static_cast<float>(kTwoPi)) r = 0.0f;
  return r;
}

bool xamlMiterPoints(const xamlPoint_t& v, const xamlPoint_t& a, const xamlPoint_t& b, const xamlPoint_t& dIn,
                     const xamlPoint_t& dOut, float w, float limit, xamlMiter_t& out) noexcept {
  // The bisector of the two outer normals points out of the turn.
  const double bx = (double(a.x) + b.x) * 0.5, by = (double(a.y) + b.y) * 0.5;
  // When the segments reverse, the two normals cancel and their mean has almost no length, so
  // dividing by it would give a meaningless direction. The negated test also refuses NaN.
  const double bl = std::sqrt(bx * bx + by * by);
  if (!(bl > 1e-6)) return false;
  const xamlPoint_t B{static_cast<float>(bx / bl), static_cast<float>(by / bl)};
  // The cosine of half the angle between the normals. The tip lies w / c from the vertex: with a =
  // (1, 0), b = (0, 1) and w = 1, c is 0.7071, m is 1.414 and the tip is V + (1, 1).
  const float c = std::fabs(B.x * a.x + B.y * a.y);
  const float m = c > 0 ? w / c : xamlFloatMax;
  // The limit is a distance from the vertex in the units of w, not a ratio to the thickness.
  out.clipPoint = {v.x + B.x * limit, v.y + B.y * limit};
  if (limit >= m) {
    out.count = 1;
    out.p[0] = {v.x + B.x * m, v.y + B.y * m};
    return true;
  }
  // The miter is cut by a line perpendicular to the bisector at the clip point. In the example
  // above with limit 1.2, that line meets the two offset lines at V + (1, 0.697) and V + (0.697,
  // 1).
  const xamlPoint_t across{-B.y, B.x};
  const xamlPoint_t inPoint{v.x + a.x * w, v.y + a.y * w}, outPoint{v.x + b.x * w, v.y + b.y * w};
  out.count = 2;
  // An offset line runs parallel to the cut when the path goes straight on, and then there is no
  // crossing; the midpoint stands in so that two points still come out.
  if (!intersectLines(inPoint, dIn, out.clipPoint, across, out.p[0])) out.p[0] = xamlMidpoint(inPoint, out.clipPoint);
  if (!intersectLines(outPoint, dOut, out.clipPoint, across, out.p[1]))
    out.p[1] = xamlMidpoint(outPoint, out.clipPoint);
  return true;
}

// ---- Circle table ---------------------------------------------------------------------------------

bool xamlCircleTable::ensure(xamlStOptimize* state, float deviceHalfWidth, float w, uint32_t density, float) {
  // Rounding to a whole device radius lets nearly equal widths share one spacing. The negated test
  // sends NaN to 1 as well.
  float r = std::floor(deviceHalfWidth + 0.5f);
  if (!(r >= 1.0f)) r = 1.0f;
  // A radius beyond any page is drawn as the page's largest circle would be: the table only gives the
  // point spacing, and a huge one would take the flattener's whole depth.
  r = std::min(r, 65536.0f);
  if (!m_entries.empty() && r == m_deviceRadius && w == m_radius) return true;
  m_entries.clear();
  m_deviceRadius = r;
  m_radius = w;

  // Only a half circle is flattened, from (r, 0) to (-r, 0); the other half is mirrored from it,
  // so both halves have identical spacing.
  xamlSegment_t seg{};
  seg.kind = xamlSegArc;
  seg.flags = xamlSegStroked | xamlSegLargeArc;  // counter-clockwise: no clockwise flag
  seg.setAngle(0.0f);
  const xamlPoint_t pts[3] = {{r, 0}, {r, r}, {-r, 0}};
  // No tangent points (half-width 0), and no culling: the circle stands around the origin, not on the
  // page.
  const float half = state->m_strokeHalfWidth;
  const xamlRect_t page = state->m_pageBox;
  state->m_strokeHalfWidth = 0;
  state->m_pageBox = {-r, -r, r, r};
  xamlCurveFlattener fl;
  fl.init(state, 1.0f);
  const bool ok = fl.flattenArc(seg, pts, density, xamlMatrix_t::Identity());
  // Restored before the result is looked at, so a failed flattening also leaves the shared state
  // as it was.
  state->m_strokeHalfWidth = half;
  state->m_pageBox = page;
  const uint32_t c = fl.count();
  // At least one point between the two ends is needed. The test also keeps the size computed below
  // from wrapping when c is 0.
  if (!ok || c < 3) return false;
  try {
    m_entries.resize(2 * size_t(c) - 2);
  } catch (const std::exception&) {
    m_entries.clear();
    return false;
  }
  auto unit = [](xamlPoint_t p) {
    const float len = std::sqrt(p.x * p.x + p.y * p.y);
    return len > 0 ? xamlPoint_t{p.x / len, p.y / len} : xamlPoint_t{1, 0};
  };
  // Point 0 is the start (r, 0) and is left out here; it becomes the last entry, with angle 0.
  // Normalising drops the device radius, so only the spacing depends on it and the final loop can
  // scale by w.
  for (uint32_t i = 1; i < c; ++i) {
    const xamlPoint_t u = unit(fl.point(i));
    m_entries[i - 1] = {u.x, u.y, 0};
  }
  // Walks the first half backwards with y negated, skipping (-r, 0), which must appear once. With
  // c = 5, entries 0 to 3 come from the flattener, 4 to 6 mirror 2, 1 and 0, and 7 is (1, 0): 2c -
  // 2 = 8 in all.
  for (uint32_t k = 0; k + 2 < c; ++k) {
    const Entry& e = m_entries[c - 3 - k];
    m_entries[c - 1 + k] = {e.x, -e.y, 0};
  }
  m_entries[2 * size_t(c) - 3] = {1, 0, 0};
  for (Entry& e : m_entries) {
    const double a = std::acos(std::clamp(double(e.x), -1.0, 1.0));
    e.angle = static_cast<float>(e.y < 0 ? kTwoPi - a : a);
    if (e.angle >= static_cast<float>(kTwoPi)) e.angle = 0;
    e.x *= w;
    e.y *= w;
  }
  return true;
}

// With eight entries 45 degrees apart, starting at 7pi/4 and ending at 0, a1 = 1 and a2 = 5 give a
// span of 2.283. The walk starts at index 6 (pi/4), takes indices 6, 7 and 0, and stops at 3pi/2,
// whose distance is 2.571. So first is 6 and count is 3.
void xamlCircleTable::arcRange(float a1, float a2, uint32_t& first, uint32_t& count) const noexcept {
  first = 0;
  count = 0;
  const uint32_t n = size();
  if (!n || a1 == a2) return;
  // Distances going down from a1, in (0, 2pi]: the entries strictly between a1 and a2 are those
  // nearer than a2. Table order is decreasing angle, so from the first entry below a1 on they come
  // in order.
  auto down = [a1](float a) {
    double d = double(a1) - double(a);
    while (d < 0) d += kTwoPi;
    while (d >= kTwoPi) d -= kTwoPi;
    return d;
  };
  const double span = down(a2);
  while (first < n && !(m_entries[first].angle < a1)) ++first;
  // No entry lies below a1, as when a1 is 0, so the walk continues from the largest angle.
  if (first == n) first = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double d = down(m_entries[(first + i) % n].angle);
    if (d == 0) {
      if (i == 0) {
        ++first;
        continue;
      }
      // Back at a1 after a full turn. Its distance reads 0 rather than 2pi and would otherwise
      // pass as nearer than a2.
      break;
    }
    if (!(d < span)) break;
    ++count;
  }
  first %= n;
}

// ---- Dash pattern ---------------------------------------------------------------------------------

void xamlDashPattern::init(const xamlStrokeProps_t& props) {
  lengths.clear();
  total = 0;
  active = props.dashes && props.dashCount > 0;
  bool negative = false;
  if (active) {
    lengths.resize(props.dashCount);
    double sum = 0;
    for (uint32_t i = 0; i < props.dashCount; ++i) {
      lengths[i] = props.dashes[i] * props.thickness;
      // The flag covers NaN and infinite lengths too, not just negative ones.
      if (!(lengths[i] >= 0) || !std::isfinite(lengths[i])) negative = true;
      sum += lengths[i];
    }
    total = sum;
    if (negative || !(total > 0) || !std::isfinite(total)) active = false;
  }
  offset = props.dashOffset * props.thickness;
  if (active) {
    if (!std::isfinite(offset)) offset = 0;
    // Brings the offset into [0, total), which the search in restart needs in order to find an
    // entry. With a total of 10, -3 becomes 7. Adding the total to a tiny negative value can round
    // to the total itself, hence the last test.
    offset = std::fmod(offset, total);
    if (offset < 0) offset += total;
    if (offset >= total) offset = 0;
  }
  restart();
}

void xamlDashPattern::restart() noexcept {
  index = 0;
  consumed = 0;
  remaining = lengths.empty() ? 0 : lengths[0];
  if (!active || !(total > 0)) return;
  double sum = 0;
  const uint32_t n = static_cast<uint32_t>(lengths.size());
  for (uint32_t i = 0; i < n; ++i) {
    sum += lengths[i];
    // An offset exactly at the end of an entry starts the following one afresh. With lengths {4,
    // 2}, offset 4 gives index 1 with 2 remaining, while offset 5 gives index 1 with 1 remaining
    // and 1 consumed.
    if (sum == offset) {
      index = (i + 1) % n;
      remaining = lengths[index];
      consumed = 0;
      return;
    }
    if (sum > offset) {
      index = i;
      remaining = sum - offset;
      consumed = lengths[i] - remaining;
      return;
    }
  }
}

uint8_t xamlDashPattern::phase() const noexcept {
  if (lengths.empty()) return inGap;
  // Even entries are dashes and odd ones gaps; consumed tells a fresh entry from one already
  // partly walked.
  const bool dash = (index & 1) == 0;
  if (dash) {
    if (lengths[index] == 0) return zeroDash;
    return consumed > 0 ? inDash : dashStart;
  }
  return consumed > 0 ? inGap : gapStart;
}

void xamlDashPattern::next() noexcept {
  if (lengths.empty()) return;
  index = (index + 1) % static_cast<uint32_t>(lengths.size());
  remaining = lengths[index];
  consumed = 0;
}

bool xamlDashUsable(const xamlStrokeProps_t& props, float scale, uint32_t figureCount, const xamlFigure_t* figures,
                    uint32_t segmentCount, const xamlSegment_t* segments, uint32_t pointCount,
                    const xamlPoint_t* points) noexcept {
  if (!props.dashes || !props.dashCount) return true;
  double total = 0;
  for (uint32_t i = 0; i < props.dashCount; ++i) {
    const double l = double(props.dashes[i]) * props.thickness;
    if (!(l >= 0) || !std::isfinite(l)) return true;  // not dashed at all (see init)
    total += l;
  }
  if (!(total > 0)) return true;
  // The period is measured in device pixels: dashes {0.1, 0.1} at thickness 1 and scale 1 give 0.2
  // and are refused.
  if (!(total * std::fabs(double(scale)) >= 0.25)) return false;
  double length = 0;
  for (uint32_t f = 0; f < figureCount; ++f) {
    const xamlFigure_t& fg = figures[f];
    // Testing firstSegment first keeps the subtraction from wrapping, and the comparison avoids a
    // sum that could overflow.
    if (fg.firstSegment >= segmentCount || segmentCount - fg.firstSegment < fg.segmentCount) continue;
    for (uint32_t s = fg.firstSegment; s < fg.firstSegment + fg.segmentCount; ++s) {
      const xamlSegment_t& sg = segments[s];
      if (sg.kind != xamlSegLine || sg.firstPoint >= pointCount) continue;
      // The stored point count is cut to what the array holds. Segment flags are not looked at, so
      // unstroked lines add their length too.
      const uint32_t n = std::min(sg.word, pointCount - sg.firstPoint);
      for (uint32_t k = 1; k < n; ++k) {
        const xamlPoint_t &a = points[sg.firstPoint + k - 1], &b = points[sg.firstPoint + k];
        length += std::hypot(double(b.x) - a.x, double(b.y) - a.y);
      }
    }
    // A closing segment.
    if (fg.segmentCount && (fg.flags & xamlFigureClosed)) {
      const xamlSegment_t& s0 = segments[fg.firstSegment];
      const xamlSegment_t& sl = segments[fg.firstSegment + fg.segmentCount - 1];
      // A last segment without points has no end point, and the index below would fall before its
      // first one.
      if (s0.firstPoint < pointCount && sl.kind == xamlSegLine && sl.firstPoint < pointCount && sl.word) {
        const uint32_t last = sl.firstPoint + std::min(sl.word, pointCount - sl.firstPoint) - 1;
        length += std::hypot(double(points[last].x) - points[s0.firstPoint].x,
                             double(points[last].y) - points[s0.firstPoint].y);
      }
    }
  }
  // A NaN length passes the first comparison, so the finite test is what rejects it.
  return !(length / total > 1e6) && std::isfinite(length);
}
