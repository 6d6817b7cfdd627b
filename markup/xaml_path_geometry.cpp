/*
 * Holds a path's figures, segments and points in one block and works on them: copying, measuring,
 * testing for a rectangle, baking in a transform and flattening curves to lines. Path data enters
 * through setPathData, whether it comes from a constructor, a copy or the result of flatten.
 * computeBounds has to run before rectClass, which reads the box it leaves behind. A transform
 * marked as a resource is shared and not deleted here, while any other belongs to the geometry.
 */
#include "markup/xaml_path_geometry.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "platform/pal.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_path_gen.h"
#include "markup/xaml_states.h"

namespace {

const char* const kCtor = "xamlGeometry::xamlGeometry";

bool nearZero(float v) { return v < xamlEpsilon && v > -xamlEpsilon; }

// Bounds of a Bezier segment: the control polygons of both halves of each piece.
void cubicBounds(const xamlPoint_t* p, xamlRect_t& box) {
  // Splitting at the middle gives a tighter box than the raw control points. Heights 0, 40, 40, 0
  // have their midpoints at 20, 30 and 30, so the box ends at 30 instead of 40.
  const xamlPoint_t a = xamlMidpoint(p[0], p[1]), b = xamlMidpoint(p[1], p[2]), c = xamlMidpoint(p[2], p[3]);
  const xamlPoint_t d = xamlMidpoint(a, b), e = xamlMidpoint(b, c), m = xamlMidpoint(d, e);
  for (const xamlPoint_t& q : {p[0], a, d, m, e, c, p[3]}) box.unite({q.x, q.y, q.x, q.y});
}
// The same halving for three control points: (0, 0), (10, 20), (20, 0) yields a box 10 high, not
// 20.
void quadBounds(const xamlPoint_t* p, xamlRect_t& box) {
  const xamlPoint_t a = xamlMidpoint(p[0], p[1]), b = xamlMidpoint(p[1], p[2]), m = xamlMidpoint(a, b);
  for (const xamlPoint_t& q : {p[0], a, m, b, p[2]}) box.unite({q.x, q.y, q.x, q.y});
}

// Whether angle t lies strictly between a and b, in either order, modulo full turns.
bool angleBetween(double t, double a, double b) {
  // k is the number of turns that lifts t to lo or just above. With t = -2 and the range 3 to 5, k
  // is 1 and u is 4.28, which is inside. The ends themselves do not count, which suits arcBounds
  // because it has already added the end points.
  const double lo = std::fmin(a, b), hi = std::fmax(a, b);
  const double turn = 6.283185307179586;
  double k = std::ceil((lo - t) / turn);
  for (double u = t + k * turn; u < hi; u += turn)
    if (u > lo) return true;
  return false;
}

void arcBounds(const xamlSegment_t& seg, const xamlPoint_t* p, float s, xamlRect_t& box) {
  box.unite({p[0].x, p[0].y, p[0].x, p[0].y});
  box.unite({p[2].x, p[2].y, p[2].x, p[2].y});
  // An arc with a zero radius, or with both ends in one place, contributes its end points and
  // nothing more. Leaving here also keeps compute from dividing by a zero radius.
  if (p[1].x == 0 || p[1].y == 0) return;
  if (!(std::fabs(p[0].x - p[2].x) >= xamlEpsilon || std::fabs(p[0].y - p[2].y) >= xamlEpsilon)) return;
  xamlArcCenter_t c;
  const double phi = c.compute(seg, p) * 0.017453292;
  const double cp = std::cos(phi), sp = std::sin(phi);
  // These are the parameters where the derivative of x, then of y, is zero; each has a second
  // solution half a turn on, which the k loop visits. Without rotation the second quotient divides
  // by zero, and atan of that infinity is already pi/2. The isfinite test is there for a NaN
  // quotient.
  const double t0x = std::atan(-c.ry * sp / (c.rx * cp));
  const double t0y = std::atan(c.ry * cp / (c.rx * sp));
  const double pi = 3.141592653589793;
  for (double base : {t0x, t0y}) {
    if (!std::isfinite(base)) base = pi / 2;
    for (int k = 0; k < 2; ++k) {
      const double t = base + k * pi;
      if (!angleBetween(t, c.start, c.end)) continue;
      const float x = static_cast<float>(std::cos(t) * c.rx * cp - std::sin(t) * c.ry * sp + c.cx);
      const float y = static_cast<float>(std::sin(t) * c.ry * cp + std::cos(t) * c.rx * sp + c.cy);
      box.unite({x, y, x, y});
    }
  }
  // The margin is one unit after scaling: at s = 4 it is 0.25 here. A scale near zero would make
  // it enormous, so 1 is used then.
  const float g = s < xamlEpsilon ? 1.0f : 1.0f / s;
  box.x0 -= g;
  box.y0 -= g;
  box.x1 += g;
  box.y1 += g;
}

// The image of an ellipse (radii, rotation in degrees) under a linear map, and whether it mirrors.
void mapEllipse(const xamlMatrix_t& m, float& rx, float& ry, float& degrees) {
  const double phi = degrees * 0.017453292519943295;
  const double ux = std::cos(phi), uy = std::sin(phi);
  // Row vectors: (x, y) -> (x m11 + y m21, x m12 + y m22).
  const double ax = rx * (ux * m.m11 + uy * m.m21), ay = rx * (ux * m.m12 + uy * m.m22);
  // (ax, ay) and (bx, by) are the images of the two half axes. They are still the axes of the new
  // ellipse only if they remain perpendicular, which the dot product decides with a tolerance
  // relative to their lengths.
  const double bx = ry * (-uy * m.m11 + ux * m.m21), by = ry * (-uy * m.m12 + ux * m.m22);
  const double la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
  const double dot = ax * bx + ay * by;
  double angle;
  if (std::fabs(dot) <= 1e-9 * (la * lb + 1e-300)) {
    // Axes stay perpendicular (scales, mirrors, swaps, rotations): the image of the rx axis keeps rx.
    rx = static_cast<float>(la);
    ry = static_cast<float>(lb);
    angle = la > 0 ? std::atan2(ay, ax) * 57.29577951308232 : degrees;
  } else {
    // Otherwise the new axes come from the eigenvalues of a symmetric 2 by 2 matrix. Radii 1 and 1
    // at 45 degrees, stretched by 3 in x, give sxx = 9, syy = 1, sxy = 0, hence mean 5, root 4,
    // radii 3 and 1, and angle 0. fmax stops rounding from putting a negative number under the
    // root.
    const double sxx = ax * ax + bx * bx, syy = ay * ay + by * by, sxy = ax * ay + bx * by;
    const double mean = (sxx + syy) / 2, diff = (sxx - syy) / 2;
    const double root = std::sqrt(diff * diff + sxy * sxy);
    rx = static_cast<float>(std::sqrt(mean + root));
    ry = static_cast<float>(std::sqrt(std::fmax(mean - root, 0.0)));
    angle = 0.5 * std::atan2(2 * sxy, sxx - syy) * 57.29577951308232;
  }
  // The same ellipse every half turn: keep the angle nearest the old one.
  double d = angle - degrees;
  // An old angle of 170 and a new one of -5 differ by -175, which becomes 5, so the result is 175.
  // Tiny differences leave the old value exactly as it was.
  d -= 180.0 * std::round(d / 180.0);
  degrees = std::fabs(d) < 1e-4 ? degrees : static_cast<float>(degrees + d);
}

}  // namespace

// One number for how much the map enlarges. A singular map gives 0, so callers must handle that:
// arcBounds falls back to a margin of 1 and flatten raises the value to xamlEpsilon.
float xamlMatrixScale(const xamlMatrix_t& m) noexcept {
  if (m.identity) return 1.0f;
  if (m.m11 * m.m22 - m.m12 * m.m21 == 0.0f) return 0.0f;
  if (m.m12 == 0 && m.m21 == 0) return std::fmax(std::fabs(m.m11), std::fabs(m.m22));
  if (m.m11 == 0 && m.m22 == 0) return std::fmax(std::fabs(m.m12), std::fabs(m.m21));
  // The general case is an estimate, not the exact stretch. A 45 degree rotation has entries of
  // 0.707, so a and b are both 1.414 and so is the result.
  const float mx = std::fmax(std::fmax(std::fabs(m.m11), std::fabs(m.m12)), std::fmax(std::fabs(m.m21), std::fabs(m.m22)));
  const float a = std::fabs(m.m11) + std::fabs(m.m21), b = std::fabs(m.m12) + std::fabs(m.m22);
  return std::fmax(mx, std::sqrt(a * a + b * b) / 1.4142135f);
}

// Each inner control point lies two thirds of the way from an end point to the quadratic's control
// point. (0, 0), (3, 0), (3, 3) gives inner points (2, 0) and (3, 1). A leg of zero length returns
// its own start, which avoids dividing by zero.
void xamlQuadToCubic(const xamlPoint_t& p0, const xamlPoint_t& p1, const xamlPoint_t& p2, xamlPoint_t out[4]) noexcept {
  auto leg = [](const xamlPoint_t& from, const xamlPoint_t& to) {
    xamlPoint_t d{to.x - from.x, to.y - from.y};
    const float len = std::sqrt(d.x * d.x + d.y * d.y);
    if (!(len > 0)) return from;
    const float k = len * 0.6666667f;
    return xamlPoint_t{from.x + d.x / len * k, from.y + d.y / len * k};
  };
  out[0] = p0;
  out[1] = leg(p0, p1);
  out[2] = leg(p2, p1);
  out[3] = p2;
}

// ---- Construction ---------------------------------------------------------------------------------

xamlGeometry::xamlGeometry(xamlMatrix* transform, uint32_t fillRule) noexcept
    : xamlNode(xamlIdPathGeometry), m_transform(transform), m_fillRule(fillRule) {}

// Copies the box, fill rule and path data but not the transform, which each copying constructor
// treats in its own way. A source without a block leaves this geometry empty.
void xamlGeometry::copyFrom(const xamlGeometry& other) {
  m_box = other.m_box;
  m_fillRule = other.m_fillRule;
  if (other.m_block &&
      !setPathData(other.m_figureCount, other.figures(), other.m_segmentCount, other.segments(), other.m_pointCount,
                   other.points()))
    throw cmnException(kCtor, "Unable to allocate space for figure data; sz: %u",
                       12 * (other.m_figureCount + other.m_segmentCount) + 8 * other.m_pointCount);
}

// A resource transform is shared by pointer; a private one is copied so that each geometry deletes
// its own.
xamlGeometry::xamlGeometry(const xamlGeometry& other) : xamlNode(xamlIdPathGeometry) {
  copyFrom(other);
  if (other.m_transform) {
    if (other.m_transform->isResource()) {
      m_transform = other.m_transform;
    } else {
      try {
        m_transform = static_cast<xamlMatrix*>(other.m_transform->copy());
      } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the block taken
        // by copyFrom has to be released by hand.
        _clear();
        throw;
      }
    }
  }
}

xamlGeometry::xamlGeometry(const xamlGeometry& other, xamlStClone* state) : xamlNode(xamlIdPathGeometry) {
  copyFrom(other);
  if (!other.m_transform) return;
  if (other.m_transform->isResource()) {
    // A clone must not point at the source's resource, so the matrix is looked up by key in the
    // clone state. A missing key is an error, not a reason to drop the transform.
    m_transform = static_cast<xamlMatrix*>(state->findMatrix(other.m_transform->key()));
    if (!m_transform) {
      const std::u16string key = other.m_transform->key();
      _clear();
      throw cmnException(kCtor, "Unable to resolve transform resource; nm: %ls", key.c_str());
    }
  } else {
    try {
      m_transform = static_cast<xamlMatrix*>(other.m_transform->clone(state));
    } catch (...) {
      _clear();
      throw;
    }
  }
}

xamlGeometry::xamlGeometry(const xamlRect_t& r) : xamlGeometry(&r, 1, xamlFillEvenOdd) {}

xamlGeometry::xamlGeometry(const xamlRect_t* rects, uint32_t count, uint32_t fillRule)
    : xamlNode(xamlIdPathGeometry), m_fillRule(fillRule) {
  // Each rectangle becomes one figure with one line segment of four points, so rectangle i owns
  // points 4i to 4i + 3. The closed flag supplies the last side, so no fifth point is stored. A
  // count of zero leaves an empty geometry.
  if (!count) return;
  std::vector<xamlFigure_t> f(count);
  std::vector<xamlSegment_t> s(count);
  std::vector<xamlPoint_t> p(4 * size_t(count));
  for (uint32_t i = 0; i < count; ++i) {
    const xamlRect_t& r = rects[i];
    f[i] = {xamlFigureClosed | xamlFigureFilled, {}, i, 1};
    s[i] = {xamlSegLine, xamlSegStroked, {}, 4 * i, 4};
    p[4 * i] = {r.x0, r.y0};
    p[4 * i + 1] = {r.x1, r.y0};
    p[4 * i + 2] = {r.x1, r.y1};
    p[4 * i + 3] = {r.x0, r.y1};
  }
  if (!setPathData(count, f.data(), count, s.data(), 4 * count, p.data())) {
    if (count == 1) throw cmnException(kCtor, "Failed to allocate space for rectangle geometry");
    throw cmnException(kCtor, "Failed to allocate space for geometry of %d rectangles", static_cast<int32_t>(count));
  }
}

xamlGeometry::xamlGeometry(uint32_t figureCount, const xamlFigure_t* figures, uint32_t segmentCount,
                           const xamlSegment_t* segments, uint32_t pointCount, const xamlPoint_t* points,
                           uint32_t fillRule)
    : xamlNode(xamlIdPathGeometry), m_fillRule(fillRule) {
  if (!setPathData(figureCount, figures, segmentCount, segments, pointCount, points))
    throw cmnException("xamlGeometry::(ctor)", "Failed to set point data in geometry");
}

xamlGeometry::~xamlGeometry() { _clear(); }

// Takes ownership of a matrix that is not a resource. Passing the current pointer again is
// harmless because the old matrix is deleted only when it differs.
void xamlGeometry::setTransform(xamlMatrix* transform) noexcept {
  if (m_transform && m_transform != transform && !m_transform->isResource()) delete m_transform;
  m_transform = transform;
}

// Drops the transform and path data but leaves the box and fill rule. A caller that wants to keep
// the transform must detach it first, as flatten does.
void xamlGeometry::_clear() noexcept {
  if (m_transform && !m_transform->isResource()) delete m_transform;
  m_transform = nullptr;
  freeBlock();
  m_figureCount = m_segmentCount = m_pointCount = 0;
}

void xamlGeometry::freeBlock() noexcept {
  // The inline storage is part of the object and must not go to palFree.
  if (m_block != m_inline) palFree(m_block);
  m_block = nullptr;
}

bool xamlGeometry::setPathData(uint32_t figureCount, const xamlFigure_t* figures, uint32_t segmentCount,
                               const xamlSegment_t* segments, uint32_t pointCount, const xamlPoint_t* points) {
  // The old block goes first, so the source arrays must not lie inside this geometry. It also
  // means that a failed call leaves the geometry empty, not with its former content.
  freeBlock();
  m_figureCount = m_segmentCount = m_pointCount = 0;
  if (!figureCount && !segmentCount && !pointCount) return true;
  // Figures, segments and points follow one another, at 12 bytes per record and 8 per point. One
  // figure, one segment and four points need 56 bytes, with segments at offset 12 and points at
  // 24. The sum is 64 bits wide, so 32-bit counts cannot overflow it.
  const uint64_t bytes = 12 * (uint64_t(figureCount) + segmentCount) + 8 * uint64_t(pointCount);
  if (bytes > SIZE_MAX / 2) return false;
  auto* b = bytes <= kInlineBytes ? m_inline : static_cast<unsigned char*>(palAlloc(static_cast<size_t>(bytes)));
  if (!b) return false;
  std::memcpy(b, figures, 12 * size_t(figureCount));
  std::memcpy(b + 12 * size_t(figureCount), segments, 12 * size_t(segmentCount));
  std::memcpy(b + 12 * (size_t(figureCount) + segmentCount), points, 8 * size_t(pointCount));
  m_block = b;
  m_figureCount = figureCount;
  m_segmentCount = segmentCount;
  m_pointCount = pointCount;
  return true;
}

// Gives writable access to the block itself. The pointers last until the next setPathData or
// _clear.
uint32_t xamlGeometry::arrays(xamlFigure_t*& f, xamlSegment_t*& s, xamlPoint_t*& p) noexcept {
  f = const_cast<xamlFigure_t*>(figures());
  s = const_cast<xamlSegment_t*>(segments());
  p = const_cast<xamlPoint_t*>(points());
  return m_figureCount;
}

// ---- Node slots -----------------------------------------------------------------------------------

xamlRect_t& xamlGeometry::computeBounds(const xamlMatrix_t& m, const xamlRect_t& clip, xamlRect_t& out) {
  // The box is gathered in the geometry's own coordinates, then mapped by its transform followed
  // by m, and cut to clip last. A geometry with no usable points keeps the empty box.
  m_box = xamlRect_t::empty();
  if (m_figureCount) {
    xamlMatrix_t total = m_transform ? m_transform->matrix() : xamlMatrix_t::Identity();
    total.append(m);
    const float s = xamlMatrixScale(total);
    xamlRect_t all = xamlRect_t::empty();
    const xamlFigure_t* f = figures();
    const xamlSegment_t* seg = segments();
    const xamlPoint_t* pts = points();
    for (uint32_t i = 0; i < m_figureCount; ++i) {
      xamlRect_t fb = xamlRect_t::empty();
      for (uint32_t j = f[i].firstSegment; j < f[i].firstSegment + f[i].segmentCount && j < m_segmentCount; ++j) {
        const xamlSegment_t& sg = seg[j];
        const uint32_t n = xamlSegmentPoints(sg);
        // Subtracting after the range check avoids a wrapped sum of firstPoint and n. A segment
        // that reaches past the points is left out and the rest still count.
        if (sg.firstPoint >= m_pointCount || m_pointCount - sg.firstPoint < n) continue;
        const xamlPoint_t* p = pts + sg.firstPoint;
        switch (sg.kind) {
          case xamlSegArc:
            arcBounds(sg, p, s, fb);
            break;
          case xamlSegCubic:
            fb.unite({p[0].x, p[0].y, p[0].x, p[0].y});
            // Neighbouring pieces share an end point, so 7 points make two cubics, starting at 0
            // and 3. Incomplete trailing points are not used.
            for (uint32_t k = 0; k + 3 < n; k += 3) cubicBounds(p + k, fb);
            break;
          case xamlSegQuad:
            fb.unite({p[0].x, p[0].y, p[0].x, p[0].y});
            for (uint32_t k = 0; k + 2 < n; k += 2) quadBounds(p + k, fb);
            break;
          default:
            for (uint32_t k = 0; k < n; ++k) fb.unite({p[k].x, p[k].y, p[k].x, p[k].y});
        }
      }
      all.unite(fb);
    }
    // An empty box has its corners inverted, and mapping it could turn it into a real one.
    if (!(all.x0 > all.x1 || all.y0 > all.y1)) {
      total.transformRect(all);
      all.intersect(clip);
      m_box = all;
    }
  }
  out = m_box;
  return out;
}

// True when every figure is filled and every segment stroked, which includes an empty geometry.
bool xamlGeometry::isAbbreviable() const noexcept {
  for (uint32_t i = 0; i < m_figureCount; ++i)
    if (!(figures()[i].flags & xamlFigureFilled)) return false;
  for (uint32_t i = 0; i < m_segmentCount; ++i)
    if (!(segments()[i].flags & xamlSegStroked)) return false;
  return true;
}

// A resource transform is enough by itself. A private transform rules sharing out, whatever the
// flags say.
bool xamlGeometry::isShareable() {
  if (m_transform && m_transform->isResource()) return true;
  return !m_transform && isAbbreviable();
}

xamlNode* xamlGeometry::clone(xamlStClone* state) { return new xamlGeometry(*this, state); }
xamlNode* xamlGeometry::copy() { return new xamlGeometry(*this); }

void xamlGeometry::privatizeResources(uint32_t mask) {
  if (mask != 0xFFFF || !m_transform || !m_transform->isResource()) return;
  m_transform = static_cast<xamlMatrix*>(m_transform->privatize());
}

// A private matrix is not reported, since it lives and dies with this geometry.
void xamlGeometry::collectResources(TrackSet& used) {
  if (m_transform && m_transform->isResource()) trackAdd(used, m_transform);
}

uint16_t xamlGeometry::contentFlags(bool) {
  // After flatten returns this gives 0, because curves have then been replaced by lines or
  // removed.
  uint16_t f = 0;
  for (uint32_t i = 0; i < m_segmentCount; ++i) {
    const uint8_t k = segments()[i].kind;
    if (k == xamlSegArc) f |= xamlContentArcs;
    if (k == xamlSegCubic || k == xamlSegQuad) f |= xamlContentBezier;
  }
  return f;
}

uint32_t xamlGeometry::rectClass() {
  // The covering integer rectangle's size, in wide arithmetic so far boxes cannot overflow it.
  const double w = std::ceil(double(m_box.x1)) - std::floor(double(m_box.x0));
  const double h = std::ceil(double(m_box.y1)) - std::floor(double(m_box.y0));
  // Rounding outwards means only a box lying on a single whole-number point measures 0 by 0; a
  // point at (2.5, 2.5) covers one unit each way.
  if (w == 0 && h == 0) return xamlRectNothing;
  if (m_figureCount == 1 && m_segmentCount == 1) {
    const xamlSegment_t& s = segments()[0];
    const xamlPoint_t* p = points() + s.firstPoint;
    if (s.kind == xamlSegLine && s.firstPoint < m_pointCount && (s.word == 4 || s.word == 5) &&
        m_pointCount - s.firstPoint >= s.word) {
      // A fifth point is accepted only if it returns to the first.
      if (s.word == 5 && !xamlPointsEqual(p[4], p[0])) return xamlRectOther;
      if (!(figures()[0].flags & xamlFigureFilled)) return xamlRectNothing;
      // Both drawing orders are accepted: horizontal side first, as in (0, 0), (10, 0), (10, 5),
      // (0, 5), or vertical side first. The comparisons are exact, so a slightly tilted outline is
      // xamlRectOther.
      if ((p[0].y == p[1].y && p[1].x == p[2].x && p[2].y == p[3].y && p[3].x == p[0].x) ||
          (p[0].x == p[1].x && p[1].y == p[2].y && p[2].x == p[3].x && p[3].y == p[0].y))
        return xamlRectFilled;
    }
    return xamlRectOther;
  }
  if (m_figureCount != 1) return (!m_figureCount || !m_segmentCount || !m_pointCount) ? xamlRectNothing : xamlRectOther;
  return xamlRectOther;
}

qzrRect_t xamlGeometry::rectBounds() const noexcept {
  // Two extreme results need telling apart: the full integer range means that no bounds could be
  // taken from the first segment, while the inverted range means that its box is empty.
  if (!m_segmentCount) return {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  const xamlSegment_t& s = segments()[0];
  // Arcs are ruled out before word is read as a count, because there it holds an angle.
  if (s.kind == xamlSegArc || (s.word != 4 && s.word != 5) || s.firstPoint >= m_pointCount ||
      m_pointCount - s.firstPoint < 4)
    return {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  const xamlPoint_t* p = points() + s.firstPoint;
  xamlRect_t b = xamlRect_t::empty();
  for (int i = 0; i < 4; ++i) b.unite({p[i].x, p[i].y, p[i].x, p[i].y});
  if (b.x0 > b.x1 || b.y0 > b.y1) return {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  return {xamlRoundSat(b.x0), xamlRoundSat(b.y0), xamlRoundSat(b.x1), xamlRoundSat(b.y1)};
}

void xamlGeometry::bakeTransform(const xamlMatrix_t& m) {
  xamlMatrix_t total = m_transform ? m_transform->matrix() : xamlMatrix_t::Identity();
  total.append(m);
  if (!total.identity && m_block) {
    xamlSegment_t* seg = const_cast<xamlSegment_t*>(segments());
    xamlPoint_t* pts = const_cast<xamlPoint_t*>(points());
    // Arc radii and rotations follow the linear part: the image ellipse, with the sweep reversed by
    // a mirroring map.
    struct Arc {
      uint32_t segment;
      float rx, ry, angle;
    };
    // The middle point of an arc holds radii, not a position. The radii are saved before the loop
    // below moves every point, and the mapped values are written back afterwards.
    std::vector<Arc> arcs;
    for (uint32_t i = 0; i < m_segmentCount; ++i)
      if (seg[i].kind == xamlSegArc && seg[i].firstPoint < m_pointCount && m_pointCount - seg[i].firstPoint >= 3) {
        const xamlPoint_t& r = pts[seg[i].firstPoint + 1];
        arcs.push_back({i, r.x, r.y, seg[i].angle()});
      }
    const bool mirror = total.determinant() < 0;
    // Walking the points instead of the segments moves a point shared by two segments just once.
    for (uint32_t i = 0; i < m_pointCount; ++i) total.transformPoint(pts[i]);
    for (Arc& a : arcs) {
      xamlSegment_t& s = seg[a.segment];
      mapEllipse(total, a.rx, a.ry, a.angle);
      // Radii 10 and 5 without rotation, scaled by 2 and 3, are stored as 20 and 15.
      pts[s.firstPoint + 1] = {std::fabs(a.rx), std::fabs(a.ry)};
      s.setAngle(a.angle);
      if (mirror) s.flags ^= xamlSegClockwise;
    }
  }
  // The points now include the transform, so keeping it would apply it twice.
  if (m_transform && !m_transform->isResource()) delete m_transform;
  m_transform = nullptr;
}

// ---- Flattening -----------------------------------------------------------------------------------

bool xamlGeometry::flatten(xamlStOptimize* state, xamlNode* path, const xamlMatrix_t& m) {
  bool curves = false;
  for (uint32_t i = 0; i < m_segmentCount; ++i)
    if (segments()[i].kind != xamlSegLine) curves = true;
  if (!curves) return true;

  // The owning path's stroke half-width is left in the state by its caller (the stroke conversion);
  // without an owner the geometry is flattened as a fill.
  if (!path) state->m_strokeHalfWidth = 0;
  xamlMatrix_t total = xamlMatrix_t::Identity();
  if (m_transform) {
    total = m_transform->matrix();
    // A singular transform is replaced by a plain scaling along the axes. This affects only the
    // local matrix used for flattening; m_transform stays attached, and points of line segments
    // are copied unmapped.
    if (!total.identity && total.determinant() == 0.0f) {
      float sx, sy;
      total.scaleFactors(sx, sy);
      total.m11 = sx;
      total.m22 = sy;
      total.m12 = total.m21 = 0;
    }
  }
  total.append(m);
  total.append(state->m_device);
  float s = std::fabs(xamlMatrixScale(total));
  // Written as a negated test so that NaN is raised to xamlEpsilon as well.
  if (!(s >= xamlEpsilon)) s = xamlEpsilon;
  const cfgBase* cfg = state->m_config;
  const uint32_t res = static_cast<uint32_t>(std::max(0, std::min(state->m_resX, state->m_resY)));
  // Without a configuration the granularity is 0 and the density therefore 1. Negative resolutions
  // have become 0 and are lifted to 96 inside.
  const uint32_t density = xamlCurveDensity(cfg ? cfg->flattenGranularity(2) : 0, res);
  const bool twice = cfg && cfg->flattenCurves() && !cfg->flattenStrokes();

  xamlPathGen gen;
  gen.reset(state);
  xamlCurveFlattener fl;
  fl.init(state, s);
  bool ok = true;
  // These pointers stay valid during the loop because the generator writes to the state's buffers;
  // the block is replaced only in commit.
  xamlSegment_t* seg = const_cast<xamlSegment_t*>(segments());
  xamlFigure_t* fig = const_cast<xamlFigure_t*>(figures());
  const xamlPoint_t* pts = points();
  try {
    for (uint32_t i = 0; i < m_figureCount && ok; ++i) {
      xamlFigure_t& f = fig[i];
      const uint32_t s0 = f.firstSegment, sn = f.segmentCount;
      if (s0 >= m_segmentCount || m_segmentCount - s0 < sn) continue;
      // Two half arcs of one ellipse drawn as an open figure close it.
      if (!(f.flags & xamlFigureClosed) && sn == 2 && seg[s0].kind == xamlSegArc && seg[s0 + 1].kind == xamlSegArc) {
        const xamlSegment_t &a = seg[s0], &b = seg[s0 + 1];
        const xamlPoint_t *pa = pts + a.firstPoint, *pb = pts + b.firstPoint;
        if ((a.flags & xamlSegClockwise) == (b.flags & xamlSegClockwise) && a.angle() == b.angle() &&
            xamlPointsEqual(pa[0], pb[2]) && xamlPointsEqual(pa[1], pb[1])) {
          // Equal ends and radii do not prove one ellipse. Two small arcs of radius 5 between (3,
          // 0) and (-3, 0) have centres 4 above and 4 below and form a lens; with radius 3 both
          // centres are (0, 0).
          xamlArcCenter_t ca, cb;
          ca.compute(a, pa);
          cb.compute(b, pb);
          if (nearZero(ca.cx - cb.cx) && nearZero(ca.cy - cb.cy) && nearZero(ca.rx - cb.rx) && nearZero(ca.ry - cb.ry))
            f.flags |= xamlFigureClosed;
        }
      }
      // The figure is opened by the first segment that yields output, so a figure of malformed
      // segments adds no record.
      bool first = true;
      for (uint32_t j = s0; j < s0 + sn && ok; ++j) {
        xamlSegment_t& sg = seg[j];
        const uint32_t n = xamlSegmentPoints(sg);
        if (sg.firstPoint >= m_pointCount || m_pointCount - sg.firstPoint < n) continue;
        const xamlPoint_t* p = pts + sg.firstPoint;
        auto emit = [&](uint8_t flags, bool doubled) {
          if (first)
            gen.startFigure(fl.point(0), xamlSegLine, flags, f.flags);
          else
            gen.newSegment(xamlSegLine, flags);
          first = false;
          // Point 0 is the start, already stored by startFigure or shared with the previous
          // segment. With doubling, a list of 4 points is written as 1, 1, 2, 2, 3: inner points
          // twice, the last once.
          for (uint32_t k = 1; k < fl.count(); ++k) {
            gen.newPoint(fl.point(k));
            if (doubled && k + 1 < fl.count()) gen.newPoint(fl.point(k));
          }
        };
        if (sg.kind == xamlSegArc) {
          ok = fl.flattenArc(sg, p, density, total);
          if (ok) emit(static_cast<uint8_t>(sg.flags | xamlSegFromArc), false);
        } else if (sg.kind == xamlSegCubic || sg.kind == xamlSegQuad) {
          const uint32_t step = sg.kind == xamlSegCubic ? 3 : 2;
          // Each Bezier piece gets a line segment of its own, so a cubic segment of 7 points
          // becomes two.
          for (uint32_t k = 0; k + step < n && ok; k += step) {
            ok = fl.flattenBezier(sg, p + k, density, total);
            if (ok) emit(static_cast<uint8_t>(sg.flags | xamlSegFromBezier), twice);
          }
        } else {
          if (first)
            gen.startFigure(p[0], xamlSegLine, sg.flags, f.flags);
          else
            gen.newSegment(xamlSegLine, sg.flags);
          first = false;
          for (uint32_t k = 1; k < n; ++k) gen.newPoint(p[k]);
        }
      }
    }
  } catch (const cmnException&) {
    ok = false;
  }
  // Cleared on success and failure alike, so that the next geometry does not inherit this stroke
  // width.
  state->m_strokeHalfWidth = 0;
  if (!ok) {
    // A truncated outline would draw a wrong shape: the path is left out.
    gen.reset(state);
    const uint32_t keep = m_fillRule;
    xamlMatrix* t = m_transform;
    // _clear deletes a private transform, so it is detached for the call and put back.
    m_transform = nullptr;
    _clear();
    m_transform = t;
    m_fillRule = keep;
    cmnErrorLog::Add(7, 5, 1, "xamlGeometry::flatten", "Out of memory flattening curves; path left out");
    return false;
  }
  // Must be read before commit, which zeroes the counts. commit returns false both for an empty
  // result and for a failed copy, and this value tells them apart.
  const bool generated = gen.figureCount() && gen.segmentCount() && gen.pointCount();
  if (!gen.commit(this) && generated) {
    cmnErrorLog::Add(7, 5, 1, "xamlGeometry::flatten", "Out of memory flattening curves; path left out");
    return false;
  }
  if (!generated) {
    // Every figure was malformed: nothing to draw.
    xamlMatrix* t = m_transform;
    // commit left the old curves in place here, so they are removed while the transform is kept.
    // The call still counts as a success.
    m_transform = nullptr;
    _clear();
    m_transform = t;
  }
  return true;
}
