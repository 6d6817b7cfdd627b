// Stroke outlines: the pen values a stroker reads, the circle table of round joins and caps, the outline
// stroker (one closed outline per run of connected stroked segments) and the piece stroker of dashed
// strokes (one small figure per dash, join and cap, united by non-zero filling). Both read poly-lines
// in user units and write into the optimisation state's scratch buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/core/strings.h"
#include "markup/xaml_path_arrays.h"
#include "markup/xaml_path_gen.h"

class cfgBase;
class xamlGeometry;
class xamlStOptimize;

// The pen of one stroked path, as the path element stores it. Dash lengths and the offset are in
// multiples of the thickness.
struct xamlStrokeProps_t {
  enum : uint8_t { capFlat = 0, capRound = 1, capSquare = 2, capTriangle = 3 };
  enum : uint8_t { joinMiter = 0, joinBevel = 1, joinRound = 2 };

  float thickness = 1.0f;
  float miterLimit = 10.0f;
  float dashOffset = 0.0f;
  uint8_t startCap = capFlat;
  uint8_t endCap = capFlat;
  uint8_t dashCap = capFlat;
  uint8_t lineJoin = joinMiter;
  const float* dashes = nullptr;  // borrowed
  uint32_t dashCount = 0;
};

// The points of a full circle of radius w, spaced as flattening a circle of the device radius spaces
// them, in decreasing angle order (angles in [0, 2pi)).
class xamlCircleTable {
 public:
  struct Entry {
    float x, y, angle;
  };

  // Keeps a table of the same device radius and radius; false (and an empty table) when it cannot be
  // built.
  bool ensure(xamlStOptimize* state, float deviceHalfWidth, float w, uint32_t density, float scale);
  // The entries met going down from angle a1 to angle a2 (both excluded), wrapping from the last entry
  // to the first: `first` and the number of entries from there on (indices taken modulo the count).
  void arcRange(float a1, float a2, uint32_t& first, uint32_t& count) const noexcept;
  uint32_t size() const noexcept { return static_cast<uint32_t>(m_entries.size()); }
  const Entry& operator[](uint32_t i) const noexcept { return m_entries[i % m_entries.size()]; }
  bool empty() const noexcept { return m_entries.empty(); }
  float deviceRadius() const noexcept { return m_deviceRadius; }

 private:
  std::vector<Entry> m_entries;
  float m_deviceRadius = 0.0f;
  float m_radius = 0.0f;
};

// The angle of a vector in [0, 2pi): acos of its unit x, mirrored below the x axis.
float xamlStrokeAngle(const xamlPoint_t& v) noexcept;

// The miter at a vertex on one side: the outer offset points there are V + a*w and V + b*w, a and b the
// side's unit normals of the incoming and outgoing segment. One tip point, or two clip points (the
// incoming offset line's first); false when the bisector cannot be formed (the segments reverse).
struct xamlMiter_t {
  uint32_t count;
  xamlPoint_t p[2];
  xamlPoint_t clipPoint;  // V + B*L
};
bool xamlMiterPoints(const xamlPoint_t& v, const xamlPoint_t& a, const xamlPoint_t& b, const xamlPoint_t& dIn,
                     const xamlPoint_t& dOut, float w, float limit, xamlMiter_t& out) noexcept;

// Outline stroker of undashed strokes.
class xamlStrokeFill {
 public:
  static constexpr size_t kPointGrowth = 16432;
  static constexpr size_t kRecordGrowth = 4096;

  xamlStrokeFill(xamlStOptimize* state, const xamlStrokeProps_t& props, float scale);
  // Strokes one figure of a flattened geometry (the arrays' own sizes bound every index). False when a
  // buffer could not grow.
  bool strokeFigure(const xamlFigure_t& figure, const xamlSegment_t* segments, uint32_t segmentCount,
                    const xamlPoint_t* points, uint32_t pointCount);
  // False when nothing was produced (the geometry keeps its content) or the copy failed (then empty);
  // otherwise the geometry holds the outlines under the NonZero rule.
  bool commit(xamlGeometry* geometry);

  uint32_t figureCount() const noexcept { return m_figureCount; }
  uint32_t pointCount() const noexcept { return m_pointCount; }
  // Why the last figure failed (empty when none did).
  const std::string& lastError() const noexcept { return m_error; }

  // Buffers are not grown past this many bytes (tests: the growth failure paths).
  size_t m_limit = SIZE_MAX;

 private:
  void fwdNewPoint(const xamlPoint_t& p);
  void bwdNewPoint(const xamlPoint_t& p);
  void newFigure();
  void newSegment();
  void reserve(cmnBuffer<unsigned char>* b, size_t record, size_t growth, const char* source, const char* format);
  void stroke(const xamlFigure_t& figure, const xamlSegment_t* segments, uint32_t segmentCount,
              const xamlPoint_t* points, uint32_t pointCount);

  void flush();
  void startRun(const xamlPoint_t& p, uint8_t cap);
  void endCap(const xamlPoint_t& p, uint8_t cap);
  void join(const xamlPoint_t& v, const xamlPoint_t& next, bool closing, bool roundRun, bool repeated);
  void outerJoin(int side, const xamlPoint_t& v, bool closing, uint8_t type, bool repeated);
  void innerJoin(int side, const xamlPoint_t& v, const xamlPoint_t& next, float phi);
  void roundPoints(const xamlPoint_t& at, float a1, float a2, bool backward, bool reverse);
  bool table();

  xamlStOptimize* m_state;
  xamlStrokeProps_t m_props;
  float m_scale;
  float m_w;
  float m_wDevice;
  uint32_t m_density;
  cmnBuffer<unsigned char>* m_fwd;   // buffer 1
  cmnBuffer<unsigned char>* m_bwd;   // buffer 2
  cmnBuffer<unsigned char>* m_figs;  // buffer 3
  cmnBuffer<unsigned char>* m_segs;  // buffer 6
  uint32_t m_figureCount = 0;
  uint32_t m_segmentCount = 0;
  uint32_t m_pointCount = 0;
  uint32_t m_bwdCount = 0;
  float m_pull[2] = {0, 0};  // forward, backward
  xamlPoint_t m_prev{0, 0};  // the vertex before the current one (inner joins)
  xamlPoint_t m_dIn{1, 0}, m_dOut{1, 0}, m_nIn{0, 1}, m_nOut{0, 1};
  uint8_t m_run = 0;
  xamlCircleTable m_table;
  bool m_tableTried = false;
  std::string m_error;
};

// The dash pattern of one stroke, in user units.
class xamlDashPattern {
 public:
  // Phases.
  enum : uint8_t { inGap = 0, gapStart = 1, dashStart = 2, inDash = 3, zeroDash = 4 };

  // An array with a negative entry or a sum of 0 or less makes the pattern inactive: such a stroke
  // is drawn undashed, since its walk could never reach the end of a segment.
  void init(const xamlStrokeProps_t& props);
  void restart() noexcept;
  uint8_t phase() const noexcept;
  void next() noexcept;

  bool active = false;
  std::vector<float> lengths;
  uint32_t index = 0;
  double remaining = 0;  // of the current entry
  double consumed = 0;
  double offset = 0;
  double total = 0;
};

// Whether a dashed stroke can be dashed: its period is at least a quarter of a device pixel and the
// stroked length of the geometry needs at most 1,000,000 periods. Otherwise the stroke is drawn
// undashed.
bool xamlDashUsable(const xamlStrokeProps_t& props, float scale, uint32_t figureCount, const xamlFigure_t* figures,
                    uint32_t segmentCount, const xamlSegment_t* segments, uint32_t pointCount,
                    const xamlPoint_t* points) noexcept;

// Piece stroker of dashed strokes.
class xamlStrokeDash {
 public:
  xamlStrokeDash(xamlStOptimize* state, const xamlStrokeProps_t& props, float scale);
  bool strokeFigure(const xamlFigure_t& figure, const xamlSegment_t* segments, uint32_t segmentCount,
                    const xamlPoint_t* points, uint32_t pointCount);
  // False when no point was ever added or nothing was emitted; the fill rule becomes NonZero once a
  // point was added.
  bool commit(xamlGeometry* geometry);

  xamlPathGen& generator() noexcept { return m_gen; }
  const xamlDashPattern& pattern() const noexcept { return m_dash; }

 private:
  enum : uint8_t { figClosed = 0x1, figFinishing = 0x2, figFirstRepeated = 0x4 };

  void addPoint(const xamlPoint_t& p, bool stroked);
  void finish(bool closed);
  void advance(const xamlPoint_t& p, bool stroked);
  void dashWalk();
  void vertexJoin(bool repeated);
  void vertexDashCaps(bool finishingCall);
  void capFacing(uint8_t cap, const xamlPoint_t& a, const xamlPoint_t& f);
  void piece(const xamlPoint_t* p, uint32_t n);
  void piecePoint(const xamlPoint_t& p);
  void roundInto(const xamlPoint_t& at, float a1, float a2);
  bool table();

  xamlStOptimize* m_state;
  xamlStrokeProps_t m_props;
  float m_scale;
  float m_w;
  float m_wDevice;
  uint32_t m_density;
  xamlPathGen m_gen;
  xamlDashPattern m_dash;
  xamlCircleTable m_table;
  bool m_tableTried = false;
  bool m_anyPoint = false;

  uint16_t m_vertices = 0;
  uint16_t m_bezier = 0;
  bool m_prevStroked = false, m_curStroked = false;
  bool m_firstStroked = false, m_secondStroked = false;
  bool m_prevRepeated = false, m_curRepeated = false;
  uint8_t m_prevPhase = 0, m_curPhase = 0, m_startPhase = 0;
  uint8_t m_fig = 0;
  xamlPoint_t m_p0{0, 0}, m_p1{0, 0};
  xamlPoint_t m_first{0, 0}, m_second{0, 0};
  bool m_haveSecond = false;
  bool m_started = false;   // a piece figure is open
  double m_walked = 0;      // dashed length so far, against the period budget
  xamlPoint_t m_dPrev{1, 0}, m_d{1, 0}, m_nPrev{0, 1}, m_n{0, 1};
};

// ---- Conversion helpers -----------------------------------------------------------------------------

// The pen width in device pixels of a stroke of the given thickness under the scale, by the
// configuration's thin-stroke limits (1/96 inch). `thin` tells whether it stays a thin stroke; then, at
// unequal resolutions, the scale is narrowed by the smaller over the larger and the width recomputed.
uint32_t xamlComputePenWidth(const cfgBase* config, float thickness, float& scale, int32_t resX, int32_t resY,
                             bool& thin) noexcept;

// The outline of a stroke into `target`: the piece stroker for a usable dash array, else the outline
// stroker, over every figure of `source` (a poly-line geometry) until one fails. A dash array too fine
// for the path is drawn undashed after a warning. False when a stroker failed or nothing was produced;
// the target then keeps its content.
bool xamlStrokeOutline(xamlStOptimize* state, const xamlStrokeProps_t& props, float scale, const xamlGeometry& source,
                       xamlGeometry& target);

// The four corners of the filled rectangle of half width h around side a->b, extended by h beyond a
// and b where asked.
void xamlSideRect(const xamlPoint_t& a, const xamlPoint_t& b, float h, bool extendA, bool extendB,
                  xamlPoint_t out[4]) noexcept;

// ---- The two optimiser passes -----------------------------------------------------------------------

class xamlNode;
class xamlPath;

// Flattening pass, on one node with its accumulated matrix: a path's data becomes poly-lines (private
// first when shared), and every clip is flattened (a shared one made private first), since clip masks
// go through the scan converter too.
void xamlFlattenPassNode(xamlStOptimize* state, xamlNode* node, const xamlMatrix_t& accumulated);
// Stroke-conversion pass, on one node: a path's stroke becomes filled outlines, or stays a thin stroke
// with its pen width in device pixels.
void xamlStrokePassNode(xamlStOptimize* state, xamlNode* node, const xamlMatrix_t& accumulated);
// One path's stroke: outlines into the path itself (no fill) or into a new path beside it, wrapped
// with the path in a Canvas that takes its opacity, mask, clip and transform when it has any. A
// stroker that fails drops the stroke only, with a warning.
void xamlConvertStroke(xamlPath* path, xamlStOptimize* state, const xamlMatrix_t& accumulated);
// Both passes over a tree in post order, as the optimiser runs them before the device bake: the
// flattening pass when the content has arcs, Bezier curves or radial gradients, the stroke pass when
// it has strokes.
void xamlRunStrokePasses(xamlStOptimize* state, xamlNode* root);
