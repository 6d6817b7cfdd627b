/*
 * Builds outlines record by record in three borrowed byte buffers, and supplies the density and
 * arc-centre arithmetic used in flattening. A caller binds the buffers with reset, opens a figure
 * with startFigure, appends with newSegment and newPoint, and ends with commit. New segments and
 * points also raise the count kept in their parent record. A buffer that cannot grow raises an
 * exception, so callers must be ready to drop a half-built outline.
 */
#include "markup/xaml_path_gen.h"

#include <cmath>
#include <cstring>

#include "foundation/core/error_log.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"

// ---- Generator ------------------------------------------------------------------------------------

void xamlPathGen::reset(xamlStOptimizeBase* state) noexcept {
  m_state = state;
  m_points = &state->m_buffer1;
  m_segments = &state->m_buffer2;
  m_figures = &state->m_buffer3;
  m_points->clear();
  m_segments->clear();
  m_figures->clear();
  m_figureCount = m_segmentCount = m_pointCount = 0;
}

void xamlPathGen::reserve(cmnBuffer<unsigned char>* b, size_t record, size_t growth, const char* source,
                          const char* format) {
  if (b->available() >= record) return;
  const size_t cap = b->capacity();
  // The limit test subtracts instead of adding growth to cap, so it cannot wrap near SIZE_MAX. One
  // step far exceeds one record, so no loop is needed.
  if (cap > m_limit || m_limit - cap < growth || !b->grow(growth))
    throw cmnException(source, format, static_cast<int32_t>(cap));
}

xamlFigure_t* xamlPathGen::newFigure(uint8_t flags) {
  reserve(m_figures, sizeof(xamlFigure_t), kRecordGrowth, "xamlPathGen::newFigure",
          "Could not grow figures buffer, buffer limit: %d");
  xamlFigure_t f{};
  f.flags = flags;
  f.firstSegment = m_segmentCount;
  f.segmentCount = 0;
  std::memcpy(m_figures->cursor(), &f, sizeof f);
  m_figures->setLength(m_figures->length() + sizeof f);
  ++m_figureCount;
  return figures() + m_figureCount - 1;
}

xamlFigure_t* xamlPathGen::newSegment(uint8_t kind, uint8_t flags) {
  reserve(m_segments, sizeof(xamlSegment_t), kRecordGrowth, "xamlPathGen::newSegment",
          "could not grow segments buffer, buffer limit: %d");
  xamlSegment_t s{};
  s.kind = kind;
  s.flags = flags;
  // The segment starts on the last stored point, shared with its predecessor. With no points yet
  // this wraps, and startFigure then puts in the right index.
  s.firstPoint = m_pointCount - 1;
  // An arc keeps its angle in word; other kinds keep a point count there, beginning at 1 for the
  // shared start.
  if (kind == xamlSegArc)
    s.setAngle(0.0f);
  else
    s.word = 1;
  std::memcpy(m_segments->cursor(), &s, sizeof s);
  m_segments->setLength(m_segments->length() + sizeof s);
  ++m_segmentCount;
  xamlFigure_t* f = figures() + m_figureCount - 1;
  ++f->segmentCount;
  return f;
}

xamlSegment_t* xamlPathGen::newPoint(const xamlPoint_t& p) {
  reserve(m_points, sizeof(xamlPoint_t), kPointGrowth, "xamlPathGen::newPoint",
          "Could not grow points buffer, buffer limit: %d");
  std::memcpy(m_points->cursor(), &p, sizeof p);
  m_points->setLength(m_points->length() + sizeof p);
  ++m_pointCount;
  xamlSegment_t* s = segments() + m_segmentCount - 1;
  ++s->word;
  return s;
}

void xamlPathGen::startFigure(const xamlPoint_t& p, uint8_t kind, uint8_t segmentFlags, uint8_t figureFlags) {
  newFigure(figureFlags);
  newSegment(kind, segmentFlags);
  xamlSegment_t* s = newPoint(p);
  // newSegment ran before the point existed, so its index is replaced now. newPoint counted the
  // start again, taking word from 1 to 2, hence the return to 1.
  s->firstPoint = m_pointCount - 1;
  if (kind != xamlSegArc) s->word = 1;
}

bool xamlPathGen::commit(xamlGeometry* geometry) {
  // The geometry copies the records, so the buffers are free again whatever happens.
  m_points->clear();
  m_segments->clear();
  m_figures->clear();
  // The counts are saved before being zeroed. The records are still read through begin() after
  // clear, so clear must leave the bytes in place.
  const uint32_t f = m_figureCount, s = m_segmentCount, p = m_pointCount;
  m_figureCount = m_segmentCount = m_pointCount = 0;
  if (!f || !s || !p) return false;
  return geometry->setPathData(f, figures(), s, segments(), p, points());
}

// ---- Density --------------------------------------------------------------------------------------

uint32_t xamlCurveDensity(uint32_t granularity, uint32_t resolution) noexcept {
  // At resolution 600, granularity 20 gives 12, 50 gives 30, 51 gives 36, 95 gives 300 and 100
  // gives 600. The low range can round to 0, as with 10 at 96, and is then raised to 1.
  if (granularity > 100) granularity = 100;
  if (resolution < 96) resolution = 96;
  if (granularity == 0) return 1;
  if (granularity <= 50) {
    const uint32_t d = granularity * resolution / 1000;
    return d ? d : 1;
  }
  if (granularity <= 95) return resolution * (granularity - 45) / 100;
  return resolution * (granularity - 90) / 10;
}

// ---- Arc centre -----------------------------------------------------------------------------------

namespace {

double vectorAngle(double x, double y) {
  const double len = std::sqrt(x * x + y * y);
  double c = len > 0 ? x / len : 1.0;
  if (c > 1) c = 1;
  if (c < -1) c = -1;
  const double a = std::acos(c);
  return y < 0 ? -a : a;
}

}  // namespace

float xamlArcCenter_t::compute(const xamlSegment_t& segment, const xamlPoint_t* points) noexcept {
  const double x1 = points[0].x, y1 = points[0].y;
  double rx = points[1].x, ry = points[1].y;
  const double x2 = points[2].x, y2 = points[2].y;
  double phi = segment.angle();
  // A circle looks the same at any rotation. Otherwise whole turns are removed and the sign kept:
  // 725 becomes 5 and -725 becomes -5.
  if (rx == ry) {
    phi = 0;
  } else {
    if (phi >= 360)
      phi -= 360 * std::floor(phi / 360);
    else if (phi <= -360)
      phi += 360 * std::floor(std::fabs(phi) / 360);
    if (phi >= 360 || phi <= -360) phi = 0;
  }
  const double rad = phi * 0.017453292519943295;
  const double c = std::cos(rad), s = std::sin(rad);
  const double xp = (c * (x1 - x2) + s * (y1 - y2)) / 2;
  const double yp = (c * (y1 - y2) - s * (x1 - x2)) / 2;
  // Above 1 the ellipse cannot reach both end points. Radii of 1 with ends 4 apart give 4, so both
  // radii double and the centre falls midway.
  const double lambda = xp * xp / (rx * rx) + yp * yp / (ry * ry);
  if (lambda > 1) {
    const double k = std::sqrt(lambda);
    rx *= k;
    ry *= k;
  }
  const double rx2 = rx * rx, ry2 = ry * ry;
  const double den = rx2 * yp * yp + ry2 * xp * xp;
  double k = den != 0 ? std::sqrt(std::fabs((rx2 * ry2 - rx2 * yp * yp - ry2 * xp * xp) / den)) : 0.0;
  const bool large = (segment.flags & xamlSegLargeArc) != 0;
  const bool cw = (segment.flags & xamlSegClockwise) != 0;
  // Two centres fit and the flags select one. From (10, 0) to (0, 10) with radii 10, a small
  // clockwise arc has k = 1 and centre (0, 0), and runs from 0 to pi/2.
  if (large == cw) k = -k;
  const double cxp = k * rx * yp / ry, cyp = -k * ry * xp / rx;
  const double ccx = c * cxp - s * cyp + (x1 + x2) / 2;
  const double ccy = s * cxp + c * cyp + (y1 + y2) / 2;
  const double t1 = vectorAngle((xp - cxp) / rx, (yp - cyp) / ry);
  const double t2 = vectorAngle((-xp - cxp) / rx, (-yp - cyp) / ry);
  float a1 = static_cast<float>(t1), a2 = static_cast<float>(t2);
  const float turn = 6.2831855f;
  // Coinciding angles after the step make the arc a full turn.
  if (!cw) {
    if (a2 > a1) a2 -= turn;
    if (a2 == a1) a2 -= turn;
  } else {
    if (a2 < a1) a2 += turn;
    if (a2 == a1) a2 += turn;
  }
  cx = static_cast<float>(ccx);
  cy = static_cast<float>(ccy);
  this->rx = static_cast<float>(rx);
  this->ry = static_cast<float>(ry);
  start = a1;
  end = a2;
  return static_cast<float>(phi);
}
