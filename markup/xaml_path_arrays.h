// Path arrays: the one outline format of every geometry, stroker, flattener and path writer. Three
// arrays of fixed little-endian records: figures index segments, segments index points (positions in
// the arrays, not byte offsets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "markup/xaml_geometry.h"

inline constexpr uint8_t xamlFigureClosed = 0x1;
inline constexpr uint8_t xamlFigureFilled = 0x2;

// Segment kinds.
inline constexpr uint8_t xamlSegArc = 1;
inline constexpr uint8_t xamlSegCubic = 2;
inline constexpr uint8_t xamlSegLine = 3;
inline constexpr uint8_t xamlSegQuad = 4;

// Segment flags.
inline constexpr uint8_t xamlSegStroked = 0x1;
inline constexpr uint8_t xamlSegLargeArc = 0x2;
inline constexpr uint8_t xamlSegClockwise = 0x4;
inline constexpr uint8_t xamlSegFromArc = 0x8;
inline constexpr uint8_t xamlSegFromBezier = 0x10;
inline constexpr uint8_t xamlSegTangents = 0x20;  // flattening inserted tangent points near the ends

struct xamlFigure_t {
  uint8_t flags;
  uint8_t pad[3];  // not written; readers ignore them
  uint32_t firstSegment;
  uint32_t segmentCount;
};

struct xamlSegment_t {
  uint8_t kind;
  uint8_t flags;
  uint8_t pad[2];
  uint32_t firstPoint;  // the segment's start point: the previous segment's last point
  uint32_t word;        // point count including the start, or for an arc the rotation angle (float bits)

  uint32_t count() const noexcept { return word; }
  float angle() const noexcept {
    float a;
    std::memcpy(&a, &word, sizeof a);
    return a;
  }
  void setAngle(float a) noexcept { std::memcpy(&word, &a, sizeof a); }
};

static_assert(sizeof(xamlFigure_t) == 12 && offsetof(xamlFigure_t, firstSegment) == 4 &&
              offsetof(xamlFigure_t, segmentCount) == 8);
static_assert(sizeof(xamlSegment_t) == 12 && offsetof(xamlSegment_t, flags) == 1 &&
              offsetof(xamlSegment_t, firstPoint) == 4 && offsetof(xamlSegment_t, word) == 8);
static_assert(sizeof(xamlPoint_t) == 8);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "path arrays are little-endian records");

// Points of one segment: arcs hold exactly three entries (start, radii, end).
inline uint32_t xamlSegmentPoints(const xamlSegment_t& s) noexcept { return s.kind == xamlSegArc ? 3 : s.word; }

// Point equality within the tolerance on both coordinates.
inline bool xamlPointsEqual(const xamlPoint_t& a, const xamlPoint_t& b) noexcept {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return dx < xamlEpsilon && dx > -xamlEpsilon && dy < xamlEpsilon && dy > -xamlEpsilon;
}
inline xamlPoint_t xamlMidpoint(const xamlPoint_t& a, const xamlPoint_t& b) noexcept {
  return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
}
