// xamlPathGen: appends figures, segments and points to the optimisation state's scratch buffers and
// hands them to a geometry in one copy. The flatteners turn one arc or Bezier piece into a poly-line
// within a device-space tolerance.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/core/strings.h"
#include "markup/xaml_path_arrays.h"

class xamlGeometry;
class xamlStOptimize;
class xamlStOptimizeBase;

class xamlPathGen {
 public:
  // Figures and segments grow by 4,096 bytes; points by 16,432.
  static constexpr size_t kRecordGrowth = 4096;
  static constexpr size_t kPointGrowth = 16432;

  // Binds the generator to the state's buffers 1 (points), 2 (segments), 3 (figures) and resets them.
  void reset(xamlStOptimizeBase* state) noexcept;
  xamlFigure_t* newFigure(uint8_t flags);
  xamlFigure_t* newSegment(uint8_t kind, uint8_t flags);
  xamlSegment_t* newPoint(const xamlPoint_t& p);
  void startFigure(const xamlPoint_t& p, uint8_t kind, uint8_t segmentFlags, uint8_t figureFlags);
  // False when nothing was generated (the geometry keeps its content) or its copy fails (then empty).
  bool commit(xamlGeometry* geometry);

  uint32_t figureCount() const noexcept { return m_figureCount; }
  uint32_t segmentCount() const noexcept { return m_segmentCount; }
  uint32_t pointCount() const noexcept { return m_pointCount; }
  xamlFigure_t* figures() noexcept { return reinterpret_cast<xamlFigure_t*>(m_figures->begin()); }
  xamlSegment_t* segments() noexcept { return reinterpret_cast<xamlSegment_t*>(m_segments->begin()); }
  xamlPoint_t* points() noexcept { return reinterpret_cast<xamlPoint_t*>(m_points->begin()); }

  // A buffer is not grown past this many bytes (tests: the growth failure path).
  size_t m_limit = SIZE_MAX;

 private:
  void reserve(cmnBuffer<unsigned char>* b, size_t record, size_t growth, const char* source, const char* format);

  cmnBuffer<unsigned char>* m_figures = nullptr;  // the state's; borrowed
  cmnBuffer<unsigned char>* m_segments = nullptr;
  cmnBuffer<unsigned char>* m_points = nullptr;
  xamlStOptimizeBase* m_state = nullptr;
  uint32_t m_figureCount = 0;
  uint32_t m_segmentCount = 0;
  uint32_t m_pointCount = 0;
};

// Endpoint-to-centre form of an elliptical arc.
struct xamlArcCenter_t {
  float cx, cy;
  float rx, ry;  // enlarged when too small for the end points
  float start, end;  // radians; end already moved in the sweep direction

  // Returns the normalised rotation angle in degrees.
  float compute(const xamlSegment_t& segment, const xamlPoint_t* points) noexcept;
};

// The flattening density from the curve granularity (0 to 100) and the smaller device resolution.
uint32_t xamlCurveDensity(uint32_t granularity, uint32_t resolution) noexcept;

class xamlCurveFlattener {
 public:
  // Subdivision stops this deep, so curves whose coordinates overflow still end.
  static constexpr uint32_t kMaxDepth = 48;

  // Binds buffers 4 (work stack) and 5 (output points); scale is kept as its absolute value.
  void init(xamlStOptimize* state, float scale) noexcept;
  // One arc (points: start, radii, end) or one cubic or quadratic piece into the output list. False
  // when a buffer could not grow (points were dropped).
  bool flattenArc(xamlSegment_t& segment, const xamlPoint_t* points, uint32_t density, const xamlMatrix_t& m) noexcept;
  bool flattenBezier(xamlSegment_t& segment, const xamlPoint_t* points, uint32_t density,
                     const xamlMatrix_t& m) noexcept;

  uint32_t count() const noexcept { return m_count; }
  const xamlPoint_t& point(uint32_t i) const noexcept { return reinterpret_cast<const xamlPoint_t*>(m_out->begin())[i]; }

  // A buffer is not grown past this many bytes (tests: the dropped-point path).
  size_t m_limit = SIZE_MAX;

 private:
  bool push(const xamlPoint_t& p) noexcept;
  bool insert(uint32_t index, const xamlPoint_t& p) noexcept;
  bool room(cmnBuffer<unsigned char>* b, size_t bytes) noexcept;
  // The page box grown on every side; culling is on when `needed` says the curve can leave it.
  xamlRect_t cullBox() const noexcept;

  xamlStOptimize* m_state = nullptr;
  cmnBuffer<unsigned char>* m_stack = nullptr;
  cmnBuffer<unsigned char>* m_out = nullptr;
  float m_scale = 1.0f;
  uint32_t m_count = 0;
  bool m_failed = false;
};
