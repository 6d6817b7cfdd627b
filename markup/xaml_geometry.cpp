/*
 * Does the arithmetic that takes page geometry from single-precision points, rectangles and affine
 * matrices to integer pixel rectangles. Matrices are built up step by step and applied to points,
 * vectors or rectangles, and the covering or rounding conversions then turn the results into
 * pixels. The identity flag ties the matrix methods together: the coefficients may hold anything
 * while it is set, so it is tested before they are used. A rectangle is empty when a far edge does
 * not lie beyond its near edge, and the empty constants are neutral for the unite operations.
 */
#include "markup/xaml_geometry.h"

#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The tolerance is absolute. Neighbouring floats of magnitude 1 or more lie at least 2^-23 apart,
// so there the test is exact equality. A NaN on either side makes it false.
bool near(float a, float b) { return std::fabs(a - b) < xamlEpsilon; }

}  // namespace

// ---- Integer conversions ---------------------------------------------------------------------

int32_t xamlFloorSat(float v) noexcept {
  // The bound is 2^31, which a float holds exactly, unlike 2147483647. The tests precede the cast
  // because casting an out-of-range value or a NaN to int32_t is undefined.
  if (v >= 2147483648.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  if (v != v) return 0;
  return static_cast<int32_t>(std::floor(v));
}

int32_t xamlCeilSat(float v) noexcept {
  if (v >= 2147483648.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  if (v != v) return 0;
  const float c = std::ceil(v);
  return c >= 2147483648.0f ? 2147483647 : static_cast<int32_t>(c);
}

int32_t xamlRoundSat(float v) noexcept { return xamlFloorSat(v + 0.5f); }

// ---- Float rectangles ---------------------------------------------------------------------------

xamlRect_t& xamlRect_t::intersection(const xamlRect_t& o, xamlRect_t& out) const noexcept {
  // intersect() passes this rectangle as out. Disjoint input is not normalised: x ranges 0..10 and
  // 20..30 give x0 = 20 and x1 = 10, which isEmpty() reports.
  const xamlRect_t a = *this;
  out.x0 = a.x0 > o.x0 ? a.x0 : o.x0;
  out.y0 = a.y0 > o.y0 ? a.y0 : o.y0;
  out.x1 = a.x1 < o.x1 ? a.x1 : o.x1;
  out.y1 = a.y1 < o.y1 ? a.y1 : o.y1;
  return out;
}

// Does not test for emptiness: starting from empty() the first union yields o itself, but a
// zero-size rectangle such as {5, 5, 5, 5} still extends the result.
void xamlRect_t::unite(const xamlRect_t& o) noexcept {
  if (o.x0 < x0) x0 = o.x0;
  if (o.y0 < y0) y0 = o.y0;
  if (o.x1 > x1) x1 = o.x1;
  if (o.y1 > y1) y1 = o.y1;
}

// The subtraction is unsigned so that it wraps instead of overflowing: unbounded() saturates to
// 2147483647 and -2147483648, and the difference comes out as -1.
int32_t xamlRect_t::coveredWidth() const noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(xamlCeilSat(x1)) - static_cast<uint32_t>(xamlFloorSat(x0)));
}
int32_t xamlRect_t::coveredHeight() const noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(xamlCeilSat(y1)) - static_cast<uint32_t>(xamlFloorSat(y0)));
}
int32_t xamlRect_t::roundedWidth() const noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(xamlRoundSat(x1)) - static_cast<uint32_t>(xamlRoundSat(x0)));
}
int32_t xamlRect_t::roundedHeight() const noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(xamlRoundSat(y1)) - static_cast<uint32_t>(xamlRoundSat(y0)));
}

bool xamlRect_t::overlapsRounded(const qzrRect_t& r) const noexcept {
  if (isEmpty()) return false;
  return xamlRoundSat(x0) < r.right && r.left < xamlRoundSat(x1) && xamlRoundSat(y0) < r.bottom &&
         r.top < xamlRoundSat(y1);
}

// ---- Integer rectangles -------------------------------------------------------------------------

void qzrRectSetCovering(qzrRect_t& r, const xamlRect_t& f) noexcept {
  // An empty source becomes the neutral value for qzrRectUnite. The plain casts below need edges
  // within the int32_t range; qzrRectSetCoveringClamped saturates instead.
  if (f.isEmpty()) {
    r = qzrRectEmpty;
    return;
  }
  r = {static_cast<int32_t>(std::floor(f.x0)), static_cast<int32_t>(std::floor(f.y0)),
       static_cast<int32_t>(std::ceil(f.x1)), static_cast<int32_t>(std::ceil(f.y1))};
}

void qzrRectSetCoveringClamped(qzrRect_t& r, const xamlRect_t& f) noexcept {
  if (f.isEmpty()) {
    r = qzrRectEmpty;
    return;
  }
  r = {xamlFloorSat(f.x0), xamlFloorSat(f.y0), xamlCeilSat(f.x1), xamlCeilSat(f.y1)};
}

void qzrRectSetRounded(qzrRect_t& r, const xamlRect_t& f) noexcept {
  if (f.isEmpty()) {
    r = qzrRectEmpty;
    return;
  }
  r = {static_cast<int32_t>(std::floor(f.x0 + 0.5f)), static_cast<int32_t>(std::floor(f.y0 + 0.5f)),
       static_cast<int32_t>(std::floor(f.x1 + 0.5f)), static_cast<int32_t>(std::floor(f.y1 + 0.5f))};
}

void qzrRectIntersect(qzrRect_t& r, const qzrRect_t& o) noexcept {
  if (o.left > r.left) r.left = o.left;
  if (o.top > r.top) r.top = o.top;
  if (o.right < r.right) r.right = o.right;
  if (o.bottom < r.bottom) r.bottom = o.bottom;
}

void qzrRectUnite(qzrRect_t& r, const qzrRect_t& o) noexcept {
  if (o.left < r.left) r.left = o.left;
  if (o.top < r.top) r.top = o.top;
  if (o.right > r.right) r.right = o.right;
  if (o.bottom > r.bottom) r.bottom = o.bottom;
}

bool qzrRectEquals(const qzrRect_t& r, const qzrRect_t& o) noexcept {
  return r.left == o.left && r.top == o.top && r.right == o.right && r.bottom == o.bottom;
}

bool qzrRectOverlaps(const qzrRect_t& r, const qzrRect_t& o) noexcept {
  return r.left < o.right && o.left < r.right && r.top < o.bottom && o.top < r.bottom;
}

void qzrPointSetRounded(qzrPoint_t& p, const xamlPoint_t& f) noexcept {
  p.x = static_cast<int32_t>(std::floor(f.x + 0.5f));
  p.y = static_cast<int32_t>(std::floor(f.y + 0.5f));
}

// ---- Points -------------------------------------------------------------------------------------

bool xamlPoint_t::equals(const xamlPoint_t& o) const noexcept { return near(x, o.x) && near(y, o.y); }

qzrPoint_t xamlPoint_t::roundAway() const noexcept {
  // In double the half is added exactly: 0.49999997f stays below 1 and gives 0, where a float sum
  // would round up to 1. NaN is caught before the cast.
  auto away = [](float v) {
    const double r = std::trunc(double(v) + (v < 0 ? -0.5 : 0.5));
    if (std::isnan(r)) return int32_t(0);
    return r >= 2147483647.0 ? INT32_MAX : r <= -2147483648.0 ? INT32_MIN : int32_t(r);
  };
  return {away(x), away(y)};
}

bool xamlRect_t::equals(const xamlRect_t& o) const noexcept {
  return near(x0, o.x0) && near(y0, o.y0) && near(x1, o.x1) && near(y1, o.y1);
}

xamlPoint_t& xamlPoint_t::add(const xamlPoint_t& o, xamlPoint_t& out) const noexcept {
  out = {x + o.x, y + o.y};
  return out;
}

xamlPoint_t& xamlPoint_t::scaled(float s, xamlPoint_t& out) const noexcept {
  out = {x * s, y * s};
  return out;
}

float xamlPoint_t::distance(const xamlPoint_t& o) const noexcept {
  const float ddx = o.x - x, ddy = o.y - y;
  return std::sqrt(ddx * ddx + ddy * ddy);
}

void xamlPoint_t::normalize() noexcept {
  const float e = std::sqrt(x * x + y * y);
  if (!(e > 0.0f)) {
    x = y = 0.0f;
    return;
  }
  // Turns a vector that lies on an axis within the tolerance into an exact unit vector: (3, 0)
  // becomes (1, 0). It runs on the raw length, then again after scaling.
  auto snap = [this](float len) {
    if (std::fabs(std::fabs(x) - len) < xamlEpsilon) {
      x = x > 0.0f ? 1.0f : -1.0f;
      y = 0.0f;
      return true;
    }
    if (std::fabs(std::fabs(y) - len) < xamlEpsilon) {
      y = y > 0.0f ? 1.0f : -1.0f;
      x = 0.0f;
      return true;
    }
    return false;
  };
  if (snap(e)) return;
  const float inv = 1.0f / e;
  x *= inv;
  y *= inv;
  snap(1.0f);
}

float xamlPoint_t::angleTo(const xamlPoint_t& other) const noexcept {
  // acos covers only 0 to pi, so the sign of y picks the half-turn. Both vectors must be of unit
  // length. From (0, 1) to (1, 0), 0 - pi/2 is negative and becomes 3pi/2.
  auto phi = [](const xamlPoint_t& v) {
    const double a = std::acos(static_cast<double>(v.x));
    return static_cast<float>(v.y >= 0.0f ? a : kTwoPi - a);
  };
  float r = phi(other) - phi(*this);
  if (r < 0.0f) r += static_cast<float>(kTwoPi);
  return r;
}

xamlPoint_t& xamlPoint_t::intersectLine(float k, const xamlPoint_t& a, const xamlPoint_t& b,
                                        xamlPoint_t& out) const noexcept {
  // The copy lets out be this point. It must not be a or b, which are still read after out is
  // first written.
  const xamlPoint_t p = *this;
  if (k == xamlFloatMax) {
    out.x = p.x;
    out.y = (a.y == b.y || a.x == b.x) ? a.y : a.y + (b.y - a.y) / (b.x - a.x) * (p.x - a.x);
  } else if (a.y == b.y) {
    out.y = a.y;
    out.x = (a.y - p.y) / k + p.x;
  } else if (a.x == b.x) {
    out.x = a.x;
    out.y = (a.x - p.x) * k + p.y;
  } else {
    // With p = (0, 0), k = 1, a = (0, 2) and b = (2, 0), m is -1 and the result is (1, 1).
    // Parallel lines give a zero divisor and no finite result.
    const float m = (b.y - a.y) / (b.x - a.x);
    out.x = (p.y - a.y + a.x * m - p.x * k) / (m - k);
    out.y = (((a.x - p.x) * k + p.y) * m - a.y * k) / (m - k);
  }
  return out;
}

// ---- Matrices -----------------------------------------------------------------------------------

void xamlMatrix_t::set(float a, float b, float c, float d, float e, float f) noexcept {
  m11 = a;
  m12 = b;
  m21 = c;
  m22 = d;
  dx = e;
  dy = f;
  updateIdentity();
}

void xamlMatrix_t::updateIdentity() noexcept {
  // Compared exactly, without near(): a dx of 1e-8 still counts as a transform. A method that
  // changes coefficients must refresh the flag, or a stale one would hide them.
  identity = m11 == 1.0f && m12 == 0.0f && m21 == 0.0f && m22 == 1.0f && dx == 0.0f && dy == 0.0f;
}

float xamlMatrix_t::determinant() const noexcept { return identity ? 1.0f : m11 * m22 - m12 * m21; }

namespace {
void product(const xamlMatrix_t& a, const xamlMatrix_t& b, xamlMatrix_t& out) {
  out.set(a.m11 * b.m11 + a.m12 * b.m21, a.m11 * b.m12 + a.m12 * b.m22, a.m21 * b.m11 + a.m22 * b.m21,
          a.m21 * b.m12 + a.m22 * b.m22, a.dx * b.m11 + a.dy * b.m21 + b.dx, a.dx * b.m12 + a.dy * b.m22 + b.dy);
}
}  // namespace

void xamlMatrix_t::append(const xamlMatrix_t& other) noexcept {
  if (other.identity) return;
  // Identity() carries zero coefficients, so multiplying by them would collapse the result. The
  // copy is required, not just quicker.
  if (identity) {
    *this = other;
    return;
  }
  const xamlMatrix_t a = *this;
  product(a, other, *this);
}

void xamlMatrix_t::prepend(const xamlMatrix_t& other) noexcept {
  if (other.identity) return;
  if (identity) {
    *this = other;
    return;
  }
  const xamlMatrix_t b = *this;
  product(other, b, *this);
}

void xamlMatrix_t::scale(float sx, float sy) noexcept {
  if (sx == 1.0f && sy == 1.0f) return;
  if (identity) {
    set(sx, 0, 0, sy, 0, 0);
    return;
  }
  m11 *= sx;
  m21 *= sx;
  dx *= sx;
  m12 *= sy;
  m22 *= sy;
  dy *= sy;
  updateIdentity();
}

void xamlMatrix_t::translate(float tx, float ty) noexcept {
  if (tx == 0.0f && ty == 0.0f) return;
  if (identity) {
    set(1, 0, 0, 1, tx, ty);
    return;
  }
  dx += tx;
  dy += ty;
  updateIdentity();
}

// Mirrors the input x before the matrix applies, as a prepended scale would, so dx and dy stay.
// scale() is appended and changes them.
void xamlMatrix_t::flipX() noexcept {
  if (identity) {
    set(-1, 0, 0, 1, 0, 0);
    return;
  }
  m11 = -m11;
  m12 = -m12;
  updateIdentity();
}

void xamlMatrix_t::flipY() noexcept {
  if (identity) {
    set(1, 0, 0, -1, 0, 0);
    return;
  }
  m21 = -m21;
  m22 = -m22;
  updateIdentity();
}

void xamlMatrix_t::rotate(float a) noexcept {
  float c, s;
  // Quarter turns get exact zeros and ones, since the trigonometric path would leave small
  // residues. The same turn given as -90 or 450 takes the computed path.
  if (near(a, 90.0f)) {
    c = 0.0f;
    s = 1.0f;
  } else if (near(a, 180.0f)) {
    c = -1.0f;
    s = 0.0f;
  } else if (near(a, 270.0f)) {
    c = 0.0f;
    s = -1.0f;
  } else {
    const float rad = a * 0.017453292f;
    c = static_cast<float>(std::cos(static_cast<double>(rad)));
    s = static_cast<float>(std::sin(static_cast<double>(rad)));
  }
  if (std::fabs(a) < xamlEpsilon) return;
  if (identity) {
    set(c, s, -s, c, 0, 0);
    return;
  }
  const xamlMatrix_t o = *this;
  m11 = o.m11 * c - o.m12 * s;
  m12 = o.m12 * c + o.m11 * s;
  m21 = o.m21 * c - o.m22 * s;
  m22 = o.m22 * c + o.m21 * s;
  dx = o.dx * c - o.dy * s;
  dy = o.dy * c + o.dx * s;
  updateIdentity();
}

xamlMatrix_t& xamlMatrix_t::invert(xamlMatrix_t& out) const noexcept {
  if (identity) {
    out.identity = true;
    return out;
  }
  const xamlMatrix_t m = *this;
  // A zero determinant gives non-finite coefficients, so a matrix that may be singular needs
  // determinant() checked first. Scale 2 with dx 6 inverts to scale 0.5 with dx -3.
  const float d = 1.0f / (m.m11 * m.m22 - m.m12 * m.m21);
  out.identity = false;
  out.m11 = m.m22 * d;
  out.m12 = -m.m12 * d;
  out.m21 = -m.m21 * d;
  out.m22 = m.m11 * d;
  out.dx = (m.dy * m.m21 - m.dx * m.m22) * d;
  out.dy = (m.dx * m.m12 - m.dy * m.m11) * d;
  return out;
}

void xamlMatrix_t::decompose(float& sx, float& sy, float& shear, float& shear2, float& angle) const noexcept {
  shear2 = 0.0f;
  if (identity) {
    sx = sy = 1.0f;
    shear = angle = 0.0f;
    return;
  }
  const float g = std::sqrt(m11 * m11 + m12 * m12);
  const float det = m11 * m22 - m12 * m21;
  // A mirroring matrix puts its sign into sx, while sy is |det| / g. flipY() on an identity
  // therefore decomposes to sx = -1, sy = 1 and angle 180.
  const float r = det >= 0.0f ? 1.0f : -1.0f;
  sy = (m22 == m11 && m21 == -m12) ? g : det / (g * r);
  const float rg = r * g;
  double theta = std::acos(static_cast<double>(m11 / rg)) * (360.0 / kTwoPi);
  if (m12 / rg < 0.0f) theta = -theta;
  auto in = [theta](double lo, double hi) { return theta > lo && theta < hi; };
  // Angles within half a degree of a quarter turn snap to it: 89.7 gives 90 and -90.2 gives 270.
  // Others keep their sign, so -45 stays -45.
  if (in(-0.5, 0.5))
    angle = 0.0f;
  else if (in(89.5, 90.5))
    angle = 90.0f;
  else if (in(179.5, 180.5) || in(-180.5, -179.5))
    angle = 180.0f;
  else if (in(-90.5, -89.5))
    angle = 270.0f;
  else
    angle = static_cast<float>(theta);
  shear = r * (m22 * m12 + m11 * m21) / det;
  if (std::fabs(shear) < 0.00018f) shear = 0.0f;
  sx = rg;
}

void xamlMatrix_t::scaleFactors(float& sx, float& sy) const noexcept {
  if (identity) {
    sx = sy = 1.0f;
    return;
  }
  const long double a = m11, b = m12, c = m21, d = m22;
  // An invertible matrix uses its row lengths, a singular one the larger magnitude in each row:
  // rows (3, 4) and (6, 8) give 4 and 8, not 5 and 10.
  if (a * d - c * b != 0.0L) {
    sx = static_cast<float>(std::sqrt(a * a + b * b));
    sy = static_cast<float>(std::sqrt(c * c + d * d));
  } else {
    sx = static_cast<float>(std::fabs(a) > std::fabs(b) ? std::fabs(a) : std::fabs(b));
    sy = static_cast<float>(std::fabs(c) > std::fabs(d) ? std::fabs(c) : std::fabs(d));
  }
}

xamlPoint_t& xamlMatrix_t::transformPoint(xamlPoint_t& p) const noexcept {
  if (identity) return p;
  const float x = p.x, y = p.y;
  p.x = x * m11 + y * m21 + dx;
  p.y = x * m12 + y * m22 + dy;
  return p;
}

xamlPoint_t& xamlMatrix_t::transformVector(xamlPoint_t& p) const noexcept {
  if (identity) return p;
  const float x = p.x, y = p.y;
  p.x = x * m11 + y * m21;
  p.y = x * m12 + y * m22;
  return p;
}

xamlRect_t& xamlMatrix_t::transformRect(xamlRect_t& r) const noexcept {
  if (identity) return r;
  xamlPoint_t c[4] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x0, r.y1}, {r.x1, r.y1}};
  // Uniting the corners sorts the edges, so an inverted, empty rectangle would come out as a real
  // box. Test isEmpty() first, as xamlGlyphs::computeBounds does.
  xamlRect_t out = xamlRect_t::empty();
  for (xamlPoint_t& p : c) {
    transformPoint(p);
    out.unite({p.x, p.y, p.x, p.y});
  }
  r = out;
  return r;
}

void xamlMatrix_t::copyFrom(const xamlMatrix_t& other) noexcept {
  if (other.identity)
    identity = true;
  else
    *this = other;
}
