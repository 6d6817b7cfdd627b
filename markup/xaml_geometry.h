// Geometry records of the page markup: single-precision rectangles, points and affine matrices, and
// the integer pixel-rectangle operations that convert to and from them.
#pragma once

#include <cstdint>

#include "raster/rect.h"

// Values closer than this (2^-23) count as equal for coordinates, matrices, alphas and float colours.
inline constexpr float xamlEpsilon = 1.1920929e-7f;
inline constexpr float xamlFloatMax = 3.4028235e38f;

struct xamlRect_t {
  float x0, y0, x1, y1;  // x1 and y1 are the far edges

  static constexpr xamlRect_t empty() { return {xamlFloatMax, xamlFloatMax, -xamlFloatMax, -xamlFloatMax}; }
  static constexpr xamlRect_t unbounded() { return {-xamlFloatMax, -xamlFloatMax, xamlFloatMax, xamlFloatMax}; }

  bool isEmpty() const noexcept { return x1 <= x0 || y1 <= y0; }
  xamlRect_t& intersection(const xamlRect_t& other, xamlRect_t& out) const noexcept;
  void intersect(const xamlRect_t& other) noexcept { intersection(other, *this); }
  void unite(const xamlRect_t& other) noexcept;
  float width() const noexcept { return x1 - x0; }
  float height() const noexcept { return y1 - y0; }
  int32_t coveredWidth() const noexcept;
  int32_t coveredHeight() const noexcept;
  int32_t roundedWidth() const noexcept;
  int32_t roundedHeight() const noexcept;
  bool overlapsRounded(const qzrRect_t& r) const noexcept;
  // Strict overlap on both axes.
  bool overlaps(const xamlRect_t& o) const noexcept { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  bool contains(const xamlRect_t& o) const noexcept { return x0 <= o.x0 && y0 <= o.y0 && o.x1 <= x1 && o.y1 <= y1; }
  // Every edge within the float tolerance.
  bool equals(const xamlRect_t& o) const noexcept;
};

struct xamlPoint_t {
  float x, y;

  bool equals(const xamlPoint_t& o) const noexcept;
  // Each coordinate rounded half away from zero.
  qzrPoint_t roundAway() const noexcept;
  void negate() noexcept {
    x = -x;
    y = -y;
  }
  xamlPoint_t& add(const xamlPoint_t& o, xamlPoint_t& out) const noexcept;
  xamlPoint_t& scaled(float s, xamlPoint_t& out) const noexcept;
  float distance(const xamlPoint_t& o) const noexcept;
  void normalize() noexcept;
  float angleTo(const xamlPoint_t& other) const noexcept;  // radians in [0, 2pi)
  // Where the line through this point with slope k (xamlFloatMax: vertical) meets the line a-b.
  xamlPoint_t& intersectLine(float k, const xamlPoint_t& a, const xamlPoint_t& b, xamlPoint_t& out) const noexcept;
};

// Row-vector affine matrix: (x, y) maps to (x*m11 + y*m21 + dx, x*m12 + y*m22 + dy). With the identity
// flag set the coefficients are not read. Applying A then B is A x B.
struct xamlMatrix_t {
  bool identity;
  float m11, m12, m21, m22, dx, dy;

  static constexpr xamlMatrix_t Identity() { return {true, 0, 0, 0, 0, 0, 0}; }

  void set(float a, float b, float c, float d, float e, float f) noexcept;
  void updateIdentity() noexcept;
  float determinant() const noexcept;
  void append(const xamlMatrix_t& other) noexcept;   // this = this x other
  void prepend(const xamlMatrix_t& other) noexcept;  // this = other x this
  void scale(float sx, float sy) noexcept;
  void translate(float tx, float ty) noexcept;
  void flipX() noexcept;
  void flipY() noexcept;
  void rotate(float degrees) noexcept;
  xamlMatrix_t& invert(xamlMatrix_t& out) const noexcept;
  void decompose(float& sx, float& sy, float& shear, float& shear2, float& angle) const noexcept;
  void scaleFactors(float& sx, float& sy) const noexcept;
  xamlRect_t& transformRect(xamlRect_t& r) const noexcept;
  xamlPoint_t& transformPoint(xamlPoint_t& p) const noexcept;
  xamlPoint_t& transformVector(xamlPoint_t& p) const noexcept;
  void copyFrom(const xamlMatrix_t& other) noexcept;
};

// Float to integer edges. floor, ceil and floor(v + 0.5) saturate at the 32-bit range.
int32_t xamlFloorSat(float v) noexcept;
int32_t xamlCeilSat(float v) noexcept;
int32_t xamlRoundSat(float v) noexcept;  // halves go up

// The operations on the raster side's integer records.
inline constexpr qzrRect_t qzrRectEmpty = {2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1};
void qzrRectSetCovering(qzrRect_t& r, const xamlRect_t& f) noexcept;
void qzrRectSetCoveringClamped(qzrRect_t& r, const xamlRect_t& f) noexcept;
void qzrRectSetRounded(qzrRect_t& r, const xamlRect_t& f) noexcept;
void qzrRectIntersect(qzrRect_t& r, const qzrRect_t& o) noexcept;
void qzrRectUnite(qzrRect_t& r, const qzrRect_t& o) noexcept;
bool qzrRectEquals(const qzrRect_t& r, const qzrRect_t& o) noexcept;
bool qzrRectOverlaps(const qzrRect_t& r, const qzrRect_t& o) noexcept;
void qzrPointSetRounded(qzrPoint_t& p, const xamlPoint_t& f) noexcept;
