// Outline stroker: every run of connected stroked segments becomes one closed outline, its + offset
// side forwards (caps and joins included) and its - offset side backwards.
#include <cmath>
#include <cstring>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"
#include "markup/xaml_stroke.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kEps = xamlEpsilon;

using P = xamlPoint_t;

inline P add(const P& a, const P& b, float s) { return {a.x + b.x * s, a.y + b.y * s}; }
// In double precision, so far-apart points (up to the float range) keep their direction.
inline P unitTo(const P& from, const P& to) {
  const double dx = double(to.x) - from.x, dy = double(to.y) - from.y;
  const double len = std::sqrt(dx * dx + dy * dy);
  // Coincident or non-finite points give (1,0), so callers still get a unit direction.
  if (!(len > 0) || !std::isfinite(len)) return {1, 0};
  return {static_cast<float>(dx / len), static_cast<float>(dy / len)};
}
inline P normal(const P& d) { return {-d.y, d.x}; }
inline P neg(const P& v) { return {-v.x, -v.y}; }

// Whether segments a-b and c-d meet with both parameters within [0, 1].
bool segmentsMeet(const P& a, const P& b, const P& c, const P& d) {
  const double rx = double(b.x) - a.x, ry = double(b.y) - a.y;
  const double sx = double(d.x) - c.x, sy = double(d.y) - c.y;
  const double den = rx * sy - ry * sx;
  // Parallel segments count as not meeting, even when they overlap. Otherwise t and u are the
  // positions along the two segments: (0,0)-(4,0) and (2,-1)-(2,1) give den = 8 and t = u = 0.5.
  if (den == 0) return false;
  const double qx = double(c.x) - a.x, qy = double(c.y) - a.y;
  const double t = (qx * sy - qy * sx) / den;
  const double u = (qx * ry - qy * rx) / den;
  return t >= 0 && t <= 1 && u >= 0 && u <= 1;
}

// The side of line a-b a point lies on.
double sideOf(const P& a, const P& b, const P& p) {
  // The sign is positive towards the normal of a-b: for a = (0,0), b = (1,0) and p = (0,1) the
  // result is 1. Zero means on the line.
  return (double(b.x) - a.x) * (double(p.y) - a.y) - (double(b.y) - a.y) * (double(p.x) - a.x);
}

}  // namespace

// The four work buffers are borrowed from the state and emptied here. Two of these strokers on one
// state would overwrite each other's records, so one must be committed before the next is made.
xamlStrokeFill::xamlStrokeFill(xamlStOptimize* state, const xamlStrokeProps_t& props, float scale)
    : m_state(state), m_props(props), m_scale(std::fabs(scale)) {
  m_fwd = &state->m_buffer1;
  m_bwd = &state->m_buffer2;
  m_figs = &state->m_buffer3;
  m_segs = &state->m_buffer6;
  m_fwd->clear();
  m_bwd->clear();
  m_figs->clear();
  m_segs->clear();
  m_w = props.thickness * 0.5f;
  m_wDevice = m_w * m_scale;
  const cfgBase* cfg = state->m_config;
  const uint32_t res = static_cast<uint32_t>(std::max(0, std::min(state->m_resX, state->m_resY)));
  m_density = xamlCurveDensity(cfg ? cfg->flattenGranularity(2) : 0, res);
}

// ---- Output records -------------------------------------------------------------------------------

void xamlStrokeFill::reserve(cmnBuffer<unsigned char>* b, size_t record, size_t growth, const char* source,
                             const char* format) {
  // Grows once by a fixed step, which therefore has to be at least one record long. The limit is
  // compared by subtraction, after checking that the capacity is not above it, so the unsigned
  // arithmetic cannot wrap. Failure throws with the present capacity in the message.
  if (b->available() >= record) return;
  const size_t cap = b->capacity();
  if (cap > m_limit || m_limit - cap < growth || !b->grow(growth))
    throw cmnException(source, format, static_cast<int32_t>(cap));
}

// Extends the newest segment, so newFigure and newSegment must have been called first. A point
// equal to the last one in that segment is dropped; the first point of a segment is stored without
// a comparison.
void xamlStrokeFill::fwdNewPoint(const P& p) {
  auto* segs = reinterpret_cast<xamlSegment_t*>(m_segs->begin());
  xamlSegment_t& s = segs[m_segmentCount - 1];
  if (s.word) {
    const P& last = reinterpret_cast<const P*>(m_fwd->begin())[m_pointCount - 1];
    if (xamlPointsEqual(last, p)) return;
  }
  reserve(m_fwd, sizeof(P), kPointGrowth, "xamlStrokeFill::fwdNewPoint",
          "Could not grow forwards point buffer, buffer limit: %d");
  std::memcpy(m_fwd->cursor(), &p, sizeof p);
  m_fwd->setLength(m_fwd->length() + sizeof p);
  ++m_pointCount;
  ++reinterpret_cast<xamlSegment_t*>(m_segs->begin())[m_segmentCount - 1].word;
}

// Collects the minus side in drawing order. Repeated points are stored here and dropped later,
// when flush passes them through fwdNewPoint.
void xamlStrokeFill::bwdNewPoint(const P& p) {
  reserve(m_bwd, sizeof(P), kPointGrowth, "xamlStrokeFill::bwdNewPoint",
          "Could not grow backwards point buffer, buffer limit: %d");
  std::memcpy(m_bwd->cursor(), &p, sizeof p);
  m_bwd->setLength(m_bwd->length() + sizeof p);
  ++m_bwdCount;
}

void xamlStrokeFill::newFigure() {
  reserve(m_figs, sizeof(xamlFigure_t), kRecordGrowth, "xamlStrokeFill::newFigure",
          "Could not grow stroke filling figure buffer, buffer limit: %d");
  xamlFigure_t f{};
  f.flags = xamlFigureFilled;
  // The figure begins at the next segment to be written. Its segment count stays 0 until
  // newSegment raises it, so the two calls belong together in this order.
  f.firstSegment = m_segmentCount;
  f.segmentCount = 0;
  std::memcpy(m_figs->cursor(), &f, sizeof f);
  m_figs->setLength(m_figs->length() + sizeof f);
  ++m_figureCount;
}

void xamlStrokeFill::newSegment() {
  reserve(m_segs, sizeof(xamlSegment_t), kRecordGrowth, "xamlStrokeFill::newSegment",
          "Could not grow stroke filling segment buffer, buffer limit: %d");
  xamlSegment_t s{};
  s.kind = xamlSegLine;
  s.flags = 0;
  s.firstPoint = m_pointCount;
  s.word = 0;
  std::memcpy(m_segs->cursor(), &s, sizeof s);
  m_segs->setLength(m_segs->length() + sizeof s);
  ++m_segmentCount;
  ++reinterpret_cast<xamlFigure_t*>(m_figs->begin())[m_figureCount - 1].segmentCount;
}

bool xamlStrokeFill::commit(xamlGeometry* geometry) {
  const uint32_t f = m_figureCount, s = m_segmentCount, p = m_pointCount;
  // The counts go back to zero whatever the outcome. The geometry's fill rule is changed only
  // after it has accepted the data.
  m_figureCount = m_segmentCount = m_pointCount = 0;
  if (!f || !s || !p) return false;
  const bool ok = geometry->setPathData(f, reinterpret_cast<const xamlFigure_t*>(m_figs->begin()), s,
                                        reinterpret_cast<const xamlSegment_t*>(m_segs->begin()), p,
                                        reinterpret_cast<const P*>(m_fwd->begin()));
  m_fwd->clear();
  m_bwd->clear();
  m_figs->clear();
  m_segs->clear();
  if (!ok) return false;
  geometry->setFillRule(xamlFillNonZero);
  return true;
}

// ---- Runs, caps, joins ----------------------------------------------------------------------------

bool xamlStrokeFill::table() {
  // An attempt that leaves the table empty is not repeated, and round caps and joins then keep
  // just their side points.
  if (!m_tableTried || !m_table.empty()) {
    m_tableTried = true;
    if (m_table.ensure(m_state, m_wDevice, m_w, m_density, m_scale)) return true;
  }
  return false;
}

// Adds the table points of an arc to one of the two lists. The table is read in one direction;
// reverse hands the same points out last to first, as the backward list needs.
void xamlStrokeFill::roundPoints(const P& at, float a1, float a2, bool backward, bool reverse) {
  if (!table()) return;
  uint32_t first, count;
  m_table.arcRange(a1, a2, first, count);
  for (uint32_t i = 0; i < count; ++i) {
    const xamlCircleTable::Entry& e = m_table[first + (reverse ? count - 1 - i : i)];
    const P p{at.x + e.x, at.y + e.y};
    if (backward)
      bwdNewPoint(p);
    else
      fwdNewPoint(p);
  }
}

void xamlStrokeFill::flush() {
  // Completes the outline of the current run by appending the minus side in reverse: points stored
  // as b0, b1, b2 follow the end cap as b2, b1, b0. Without a figure to receive them they are
  // discarded.
  if (!m_figureCount && !m_bwdCount) return;
  if (m_figureCount)
    for (uint32_t i = m_bwdCount; i-- > 0;) fwdNewPoint(reinterpret_cast<const P*>(m_bwd->begin())[i]);
  m_bwd->clear();
  m_bwdCount = 0;
}

// Finishes the run before it and opens a new outline. m_dOut and m_nOut must already describe the
// first segment, as the cap is built from them.
void xamlStrokeFill::startRun(const P& p, uint8_t cap) {
  flush();
  newFigure();
  newSegment();
  const P d = m_dOut, n = m_nOut;
  const float w = m_w;
  switch (cap) {
    case xamlStrokeProps_t::capRound:
      // The cap starts on the minus side and ends on the plus side, where the forward points
      // continue. At the origin with d = (1,0) and w = 2, a flat cap gives (0,-2), (0,2) and a
      // square one (-2,-2), (-2,2).
      fwdNewPoint(add(p, n, -w));
      roundPoints(p, xamlStrokeAngle(neg(n)), xamlStrokeAngle(n), false, false);
      fwdNewPoint(add(p, n, w));
      break;
    case xamlStrokeProps_t::capSquare:
      fwdNewPoint(add(add(p, d, -w), n, -w));
      fwdNewPoint(add(add(p, d, -w), n, w));
      break;
    case xamlStrokeProps_t::capTriangle:
      fwdNewPoint(add(p, n, -w));
      fwdNewPoint(add(p, d, -w));
      fwdNewPoint(add(p, n, w));
      break;
    default:
      fwdNewPoint(add(p, n, -w));
      fwdNewPoint(add(p, n, w));
      break;
  }
}

// Uses the incoming direction and crosses from the plus side to the minus side, so the reversed
// backward list can follow on directly.
void xamlStrokeFill::endCap(const P& p, uint8_t cap) {
  const P d = m_dIn, n = m_nIn;
  const float w = m_w;
  switch (cap) {
    case xamlStrokeProps_t::capRound:
      fwdNewPoint(add(p, n, w));
      roundPoints(p, xamlStrokeAngle(n), xamlStrokeAngle(neg(n)), false, false);
      fwdNewPoint(add(p, n, -w));
      break;
    case xamlStrokeProps_t::capSquare:
      fwdNewPoint(add(add(p, d, w), n, w));
      fwdNewPoint(add(add(p, d, w), n, -w));
      break;
    case xamlStrokeProps_t::capTriangle:
      fwdNewPoint(add(p, n, w));
      fwdNewPoint(add(p, d, w));
      fwdNewPoint(add(p, n, -w));
      break;
    default:
      fwdNewPoint(add(p, n, w));
      fwdNewPoint(add(p, n, -w));
      break;
  }
  // The run is over: the next stroked segment has to open a new one, with a flat cap.
  m_run = 1;
}

// Builds the outer side of a turn. side chooses both the sign of the normals and the list written
// to: +1 is the forward list, -1 the backward one.
void xamlStrokeFill::outerJoin(int side, const P& v, bool closing, uint8_t type, bool repeated) {
  const float s = float(side), w = m_w;
  const bool bwd = side < 0;
  auto put = [&](const P& p) {
    if (bwd)
      bwdNewPoint(p);
    else
      fwdNewPoint(p);
  };
  // An outer join cuts nothing off the outgoing edge, so the next inner join on this side may use
  // its full length.
  m_pull[bwd ? 1 : 0] = 0;
  const P a{m_nIn.x * s, m_nIn.y * s}, b{m_nOut.x * s, m_nOut.y * s};
  switch (type) {
    case xamlStrokeProps_t::joinRound:
      put(add(v, a, w));
      if (!bwd)
        roundPoints(v, xamlStrokeAngle(m_nIn), xamlStrokeAngle(m_nOut), false, false);
      else
        roundPoints(v, xamlStrokeAngle(neg(m_nOut)), xamlStrokeAngle(neg(m_nIn)), true, true);
      put(add(v, b, w));
      break;
    case xamlStrokeProps_t::joinMiter: {
      // A point repeated at this vertex reduces the miter limit to the half width.
      const float limit = repeated ? w : m_props.miterLimit * w;
      xamlMiter_t m;
      if (xamlMiterPoints(v, a, b, m_dIn, m_dOut, w, limit, m)) {
        for (uint32_t i = 0; i < m.count; ++i) put(m.p[i]);
      } else {
        put(add(v, a, w));
        put(add(v, b, w));
      }
      // A closing join has to end on b, because the run that was started at this same vertex
      // begins with the side points of that direction.
      if (closing) put(add(v, b, w));
      break;
    }
    default:
      put(add(v, a, w));
      put(add(v, b, w));
      break;
  }
}

// Builds the inner side of a turn, where the two offset edges usually cross. m_prev must still be
// the start of the incoming segment and next the end of the outgoing one.
void xamlStrokeFill::innerJoin(int side, const P& v, const P& next, float phi) {
  const float s = float(side), w = m_w;
  const bool bwd = side < 0;
  auto put = [&](const P& p) {
    if (bwd)
      bwdNewPoint(p);
    else
      fwdNewPoint(p);
  };
  const P a{m_nIn.x * s * w, m_nIn.y * s * w}, b{m_nOut.x * s * w, m_nOut.y * s * w};
  const P inStart{m_prev.x + a.x, m_prev.y + a.y}, inEnd{v.x + a.x, v.y + a.y};
  const P outStart{v.x + b.x, v.y + b.y}, outEnd{next.x + b.x, next.y + b.y};
  float& pull = m_pull[bwd ? 1 : 0];
  if (segmentsMeet(inStart, inEnd, outStart, outEnd)) {
    // k is how far along the outgoing offset edge the crossing lies. A right-angle turn at (10,0)
    // from (1,0) to (0,1) with w = 2 has its outgoing edge starting at (8,0), k = 2, and the
    // crossing at (8,2). For right angles w is used directly, without the rounding of tan.
    float k = std::fabs(std::tan(phi * 0.5f)) * w;
    if (std::fabs(phi - kPi * 0.5f) < kEps || std::fabs(phi - kPi * 1.5f) < kEps) k = w;
    const P x = add(outStart, m_dOut, k);
    // pull is the length the previous inner join cut from the start of this incoming edge. A
    // crossing nearer than that would make the outline step back over its own start, so the detour
    // through v is taken instead.
    if (inStart.distance(x) >= pull) {
      pull = k;
      put(x);
    } else {
      pull = 0;
      put(inEnd);
      put(v);
      put(outStart);
    }
    return;
  }
  // Tests the outgoing edge against the line across the stroke at m_prev, with a point one unit
  // behind m_prev as reference. For m_prev = (0,0) and direction (1,0) the line is x = 0, and an
  // edge with both ends at x < 0 counts as folded back.
  const P back{m_prev.x - m_dIn.x, m_prev.y - m_dIn.y};
  const P acrossEnd{m_prev.x - a.x, m_prev.y - a.y};
  const double s1 = sideOf(inStart, acrossEnd, back), s2 = sideOf(inStart, acrossEnd, outStart),
               s3 = sideOf(inStart, acrossEnd, outEnd);
  const bool same = (s1 > 0 && s2 > 0 && s3 > 0) || (s1 < 0 && s2 < 0 && s3 < 0) || (s1 == 0 && s2 == 0 && s3 == 0);
  pull = 0;
  if (same) {
    // The outgoing segment folds back behind the previous vertex.
    const P pts[8] = {inEnd, v, outStart, outEnd, inStart, inEnd, v, outStart};
    for (const P& p : pts) put(p);
  } else {
    // The edges miss each other, so the outline goes through the vertex itself to link them.
    put(inEnd);
    put(v);
    put(outStart);
  }
}

// Connects the open run to the segment leaving v and writes to both sides. The in and out
// directions must be set first. closing marks the last join of a closed figure, after which no
// further segment is drawn.
void xamlStrokeFill::join(const P& v, const P& next, bool closing, bool roundRun, bool repeated) {
  const float w = m_w;
  const float cross = m_dOut.y * m_dIn.x - m_dIn.y * m_dOut.x;
  const float phi = m_nIn.angleTo(m_nOut);
  if (xamlPointsEqual(m_dOut, m_dIn) || std::fabs(phi) < kEps) {
    // The direction does not change, so one point on each side is enough. When closing, the
    // outline still has to cross over to the minus side, which the flat cap does.
    if (closing) {
      endCap(v, xamlStrokeProps_t::capFlat);
      return;
    }
    fwdNewPoint(add(v, m_nOut, w));
    bwdNewPoint(add(v, m_nOut, -w));
    return;
  }
  // A full reversal has no inner or outer side, so it is kept away from innerJoin and outerJoin's
  // usual pairing and both sides are built the same way.
  const bool reversal = xamlPointsEqual(m_dOut, neg(m_dIn)) || std::fabs(phi - kPi) < kEps;
  if (!reversal) {
    // Inside a flattened Bezier the join is round, on the turn's outer side like any other: a full
    // circle on the forward side would stand out beyond a cap near the curve's end.
    const uint8_t type = roundRun ? uint8_t(xamlStrokeProps_t::joinRound) : m_props.lineJoin;
    // A positive cross product puts the plus side inside the turn, as for (1,0) followed by (0,1).
    // The inner and outer parts go to different lists, so the order of the two calls has no
    // effect.
    if (cross >= 0) {
      innerJoin(1, v, next, phi);
      outerJoin(-1, v, closing, type, repeated);
    } else {
      outerJoin(1, v, closing, type, repeated);
      innerJoin(-1, v, next, phi);
    }
    return;
  }
  m_pull[0] = m_pull[1] = 0;
  if (m_props.lineJoin == xamlStrokeProps_t::joinRound || roundRun) {
    outerJoin(1, v, closing, xamlStrokeProps_t::joinRound, repeated);
    // When closing, the backward points are left out because the outline goes no further than this
    // vertex.
    if (!closing) {
      bwdNewPoint(add(v, m_nIn, -w));
      bwdNewPoint(add(v, m_nOut, -w));
    }
  } else if (m_props.lineJoin == xamlStrokeProps_t::joinBevel) {
    fwdNewPoint(add(v, m_nIn, w));
    fwdNewPoint(add(v, m_nOut, w));
    if (!closing) {
      bwdNewPoint(add(v, m_nIn, -w));
      bwdNewPoint(add(v, m_nOut, -w));
    }
  } else {
    // The corners on both sides are pushed on past v along the incoming direction. Thickness 4
    // with a miter limit of 10 moves them 20 units.
    const float e = repeated ? w : m_props.miterLimit * w;
    fwdNewPoint(add(add(v, m_nIn, w), m_dIn, e));
    fwdNewPoint(add(add(v, m_nOut, w), m_dIn, e));
    if (!closing) {
      bwdNewPoint(add(add(v, m_nIn, -w), m_dIn, e));
      bwdNewPoint(add(add(v, m_nOut, -w), m_dIn, e));
    }
  }
}

// ---- One figure -----------------------------------------------------------------------------------

bool xamlStrokeFill::strokeFigure(const xamlFigure_t& figure, const xamlSegment_t* segments, uint32_t segmentCount,
                                  const P* points, uint32_t pointCount) {
  try {
    stroke(figure, segments, segmentCount, points, pointCount);
    return true;
  } catch (const std::exception& e) {
    // Keeps the message for the caller and drops the half-built backward side, so it cannot be
    // attached to the next figure's outline.
    m_error = e.what();
    m_bwd->clear();
    m_bwdCount = 0;
    return false;
  }
}

void xamlStrokeFill::stroke(const xamlFigure_t& figure, const xamlSegment_t* segs, uint32_t segmentCount,
                            const P* pts, uint32_t pointCount) {
  const uint32_t s0 = figure.firstSegment, sn = figure.segmentCount;
  // The range is checked by subtraction because s0 + sn could wrap round.
  if (!sn || s0 >= segmentCount || segmentCount - s0 < sn) return;
  // Only poly-lines are read; a segment whose points leave the array counts as not stroked.
  auto valid = [&](const xamlSegment_t& s) {
    return s.kind == xamlSegLine && s.word >= 1 && s.firstPoint < pointCount && pointCount - s.firstPoint >= s.word;
  };
  auto stroked = [&](uint32_t j) { return valid(segs[j]) && (segs[j].flags & xamlSegStroked); };
  uint32_t firstValid = UINT32_MAX, lastValid = UINT32_MAX;
  for (uint32_t j = s0; j < s0 + sn; ++j)
    if (valid(segs[j])) {
      if (firstValid == UINT32_MAX) firstValid = j;
      lastValid = j;
    }
  if (firstValid == UINT32_MAX) return;
  // F and Z are the figure's first and last usable points. A closed figure with Z different from F
  // has an implied closing segment between them.
  const P F = pts[segs[firstValid].firstPoint];
  const P Z = pts[segs[lastValid].firstPoint + segs[lastValid].word - 1];
  const bool closed = (figure.flags & xamlFigureClosed) != 0;
  m_bwd->clear();
  m_bwdCount = 0;
  m_pull[0] = m_pull[1] = 0;

  // A dot: every point equals the first.
  bool dot = true;
  for (uint32_t j = s0; j < s0 + sn && dot; ++j) {
    if (!valid(segs[j])) continue;
    for (uint32_t k = 0; k < segs[j].word && dot; ++k)
      if (!xamlPointsEqual(pts[segs[j].firstPoint + k], F)) dot = false;
  }
  if (dot) {
    // A dot has no direction of its own, so its caps are laid along the x axis. Closed, two round
    // caps make a disc whatever the line join; open, a flat start cap means that nothing is drawn.
    m_dIn = m_dOut = {1, 0};
    m_nIn = m_nOut = {0, 1};
    if (closed) {
      startRun(F, xamlStrokeProps_t::capRound);
      endCap(F, xamlStrokeProps_t::capRound);
    } else if (m_props.startCap != xamlStrokeProps_t::capFlat) {
      startRun(F, m_props.startCap);
      endCap(F, m_props.endCap);
    }
    flush();
    return;
  }

  // A closed line of two points: drawn alone, its ends shaped by the join.
  if (closed && sn == 1 && valid(segs[s0]) && segs[s0].word == 2) {
    if (!(segs[s0].flags & xamlSegStroked)) return;
    m_dIn = m_dOut = unitTo(F, Z);
    m_nIn = m_nOut = normal(m_dOut);
    const float w = m_w;
    switch (m_props.lineJoin) {
      case xamlStrokeProps_t::joinRound:
        startRun(F, xamlStrokeProps_t::capRound);
        endCap(Z, xamlStrokeProps_t::capRound);
        break;
      case xamlStrokeProps_t::joinBevel:
        startRun(F, xamlStrokeProps_t::capFlat);
        endCap(Z, xamlStrokeProps_t::capFlat);
        break;
      default: {
        // Both ends are lengthened by the miter limit times the half width: with thickness 4 and a
        // limit of 10, by 20 units at each end.
        const float e = m_props.miterLimit * w;
        flush();
        newFigure();
        newSegment();
        const P d = m_dOut, n = m_nOut;
        fwdNewPoint(add(add(F, d, -e), n, -w));
        fwdNewPoint(add(add(F, d, -e), n, w));
        fwdNewPoint(add(add(Z, d, e), n, w));
        fwdNewPoint(add(add(Z, d, e), n, -w));
        break;
      }
    }
    flush();
    return;
  }

  // m_run selects what happens at the next segment: 0 starts a run with the figure's start cap, 1
  // starts one with a flat cap, and 2 joins on to the open run. 3 is set just for a join inside a
  // curve.
  m_run = closed ? 1 : 0;
  P cur = F;
  // Keeping the index as well as the position tells a start point shared by two segments from a
  // point that really occurs twice. Just the second case sets curRepeated.
  uint32_t curIndex = segs[firstValid].firstPoint;
  bool curRepeated = false;
  const bool firstStroked = stroked(firstValid);
  if (closed && !xamlPointsEqual(Z, F)) {
    // The closing segment Z->F comes first, so the join at F connects it with the first segment.
    m_dOut = unitTo(Z, F);
    m_nOut = normal(m_dOut);
    startRun(Z, xamlStrokeProps_t::capFlat);
    m_dIn = m_dOut;
    m_nIn = m_nOut;
    // The closing segment counts as the incoming one at F, and innerJoin measures from its start.
    m_prev = Z;
    if (firstStroked) {
      m_run = 2;
    } else {
      endCap(F, xamlStrokeProps_t::capFlat);
      m_run = 1;
    }
  }

  for (uint32_t j = s0; j < s0 + sn; ++j) {
    const xamlSegment_t& sg = segs[j];
    if (!valid(sg)) continue;
    const P* p = pts + sg.firstPoint;
    if (!(sg.flags & xamlSegStroked)) {
      // An unstroked segment just moves the current point. The run before it has already been
      // capped by the look-ahead at the end of its own segment, and the next run starts with a
      // flat cap.
      m_run = 1;
      m_dIn = m_dOut = {0, 0};
      m_nIn = m_nOut = {0, 0};
      cur = p[sg.word - 1];
      curIndex = sg.firstPoint + sg.word - 1;
      curRepeated = false;
      continue;
    }
    const bool bezier = (sg.flags & xamlSegFromBezier) != 0;
    for (uint32_t k = 0; k < sg.word; ++k) {
      const uint32_t idx = sg.firstPoint + k;
      if (idx == curIndex) continue;
      const P next = p[k];
      if (xamlPointsEqual(next, cur)) {
        curRepeated = true;
        continue;
      }
      m_dOut = unitTo(cur, next);
      m_nOut = normal(m_dOut);
      if (m_run == 0) {
        startRun(cur, m_props.startCap);
      } else if (m_run == 1) {
        startRun(cur, xamlStrokeProps_t::capFlat);
      } else {
        // True when the current point lies within this curve and is not its first point. The join
        // between a curve and the segment before it keeps the chosen line join.
        const bool inner = bezier && curIndex != sg.firstPoint && k > 0;
        m_run = inner ? 3 : 2;
        join(cur, next, false, inner, curRepeated);
      }
      m_dIn = m_dOut;
      m_nIn = m_nOut;
      m_run = 2;
      // This must come after join, which still needs the start of the incoming segment in m_prev.
      m_prev = cur;
      cur = next;
      curIndex = idx;
      curRepeated = false;
    }
    // No run is open when the segment had no point away from the current one, so there is nothing
    // to end.
    if (m_run != 2) continue;
    // The end of a stroked segment.
    uint32_t nextSeg = j + 1;
    while (nextSeg < s0 + sn && !valid(segs[nextSeg])) ++nextSeg;
    // When a stroked segment follows, the run stays open and the join is made once that segment's
    // first direction is known.
    if (nextSeg < s0 + sn) {
      if (!(segs[nextSeg].flags & xamlSegStroked)) endCap(cur, xamlStrokeProps_t::capFlat);
      continue;
    }
    if (!closed) {
      endCap(cur, m_props.endCap);
      continue;
    }
    // Closed: the last point joins the closing segment, or the first segment when the figure ends
    // on its first point.
    if (!xamlPointsEqual(cur, F)) {
      // The closing segment itself was drawn at the start of the figure, so here the outline just
      // needs the join that leads into it.
      m_dOut = unitTo(cur, F);
      m_nOut = normal(m_dOut);
      join(cur, F, true, false, curRepeated);
    } else if (firstStroked) {
      const xamlSegment_t& f0 = segs[firstValid];
      P target = F;
      bool found = false;
      // The outgoing direction at F is towards the first point that differs from it, since leading
      // repeats have no direction. If the segment has none, a flat cap ends the run.
      for (uint32_t k = 1; k < f0.word && !found; ++k)
        if (!xamlPointsEqual(pts[f0.firstPoint + k], F)) {
          target = pts[f0.firstPoint + k];
          found = true;
        }
      if (found) {
        m_dOut = unitTo(cur, target);
        m_nOut = normal(m_dOut);
        join(cur, target, true, false, curRepeated);
      } else {
        endCap(cur, xamlStrokeProps_t::capFlat);
      }
    } else {
      endCap(cur, xamlStrokeProps_t::capFlat);
    }
    m_run = 1;
  }
  // The last run has its end cap by now but not its minus side, which is added here.
  flush();
}
