// Piece stroker of dashed strokes: the figure is walked point by point, and every dash of every
// segment, every join and every cap becomes one closed figure of its own. All pieces run the same way
// round, so non-zero filling unites them. The centre-line points between a piece's two side points lie
// on the line joining them and are left out: the fill sees the same polygon with fewer edges.
#include <algorithm>
#include <cmath>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"
#include "markup/xaml_stroke.h"

namespace {

using P = xamlPoint_t;

inline P add(const P& a, const P& b, float s) { return {a.x + b.x * s, a.y + b.y * s}; }
inline P neg(const P& v) { return {-v.x, -v.y}; }
// Turns a direction a quarter turn, so (1,0) gives (0,1). A unit direction therefore gives a unit
// normal, and the side reached with +w is the plus side in the code below.
inline P normal(const P& d) { return {-d.y, d.x}; }

// Phase at the closing vertex: row = phase at the end of the figure, column = phase at its start.
constexpr uint8_t kClosingPhase[5][5] = {
    {0, 4, 2, 2, 4}, {1, 1, 2, 3, 1}, {4, 4, 2, 2, 4}, {1, 1, 3, 3, 1}, {4, 4, 2, 2, 4},
};

// Beyond this many pattern periods a stroke is not dashed (the conversion checks first; this bounds a
// direct caller).
constexpr double kMaxPeriods = 1e6;

}  // namespace

// Half the thickness is kept twice: m_w in the figure's own units for placing points, m_wDevice in
// device pixels for the circle table. Thickness 4 at scale 1.5 gives 2 and 3. The scale's sign is
// dropped because a mirrored figure has the same stroke width.
xamlStrokeDash::xamlStrokeDash(xamlStOptimize* state, const xamlStrokeProps_t& props, float scale)
    : m_state(state), m_props(props), m_scale(std::fabs(scale)) {
  m_gen.reset(state);
  m_w = props.thickness * 0.5f;
  m_wDevice = m_w * m_scale;
  m_dash.init(props);
  // A period below a quarter of a device pixel cannot be seen, and would take millions of pieces.
  if (m_dash.active && !(m_dash.total * m_scale >= 0.25)) {
    // From here on the stroke takes the undashed path, with one quad per segment and ordinary
    // joins.
    m_dash.active = false;
    m_dash.restart();
  }
  const cfgBase* cfg = state->m_config;
  // Negative resolutions are raised to 0 before the cast, which would otherwise turn them into
  // huge unsigned values.
  const uint32_t res = static_cast<uint32_t>(std::max(0, std::min(state->m_resX, state->m_resY)));
  m_density = xamlCurveDensity(cfg ? cfg->flattenGranularity(2) : 0, res);
}

// m_anyPoint is set by a figure's second distinct vertex or by a dot. Without it the generator is
// reset and the geometry, including its fill rule, stays untouched.
bool xamlStrokeDash::commit(xamlGeometry* geometry) {
  if (!m_anyPoint) {
    m_gen.reset(m_state);
    return false;
  }
  geometry->setFillRule(xamlFillNonZero);
  return m_gen.commit(geometry);
}

// A first attempt that leaves the table empty is final: later calls return false at once, and
// callers then leave out the round cap or join.
bool xamlStrokeDash::table() {
  if (!m_tableTried || !m_table.empty()) {
    m_tableTried = true;
    if (m_table.ensure(m_state, m_wDevice, m_w, m_density, m_scale)) return true;
  }
  return false;
}

// ---- Pieces ---------------------------------------------------------------------------------------

void xamlStrokeDash::piecePoint(const P& p) {
  // The first point after m_started has been cleared opens a new filled figure and later ones
  // extend it. Code that builds a piece by hand must clear the flag before and after, or two
  // pieces run together.
  if (!m_started) {
    m_gen.startFigure(p, xamlSegLine, xamlSegStroked, xamlFigureFilled);
    m_started = true;
  } else {
    m_gen.newPoint(p);
  }
}

void xamlStrokeDash::piece(const P* p, uint32_t n) {
  m_started = false;
  for (uint32_t i = 0; i < n; ++i) piecePoint(p[i]);
  m_started = false;
}

// Appends the table's points between two angles to the piece already open. The entries are offsets
// from the circle's centre. Callers that need the exact side points add these themselves.
void xamlStrokeDash::roundInto(const P& at, float a1, float a2) {
  if (!table()) return;
  uint32_t first, count;
  m_table.arcRange(a1, a2, first, count);
  for (uint32_t i = 0; i < count; ++i) {
    const xamlCircleTable::Entry& e = m_table[first + i];
    piecePoint({at.x + e.x, at.y + e.y});
  }
}

// A cap at A facing f; its side points are A + normal(f)*w and A - normal(f)*w.
void xamlStrokeDash::capFacing(uint8_t cap, const P& a, const P& f) {
  // With a at the origin, f = (1,0) and w = 2, s1 is (0,2) and s2 is (0,-2), and a square cap runs
  // (0,-2), (0,2), (2,2), (2,-2). That is the order of the dash quads, so the winding agrees, also
  // when f points backwards.
  const P nf = normal(f);
  const float w = m_w;
  const P s1 = add(a, nf, w), s2 = add(a, nf, -w);
  switch (cap) {
    case xamlStrokeProps_t::capRound: {
      if (!table()) return;
      m_started = false;
      piecePoint(s2);
      piecePoint(s1);
      roundInto(a, xamlStrokeAngle(nf), xamlStrokeAngle(neg(nf)));
      m_started = false;
      break;
    }
    case xamlStrokeProps_t::capSquare: {
      const P pts[4] = {s2, s1, add(s1, f, w), add(s2, f, w)};
      piece(pts, 4);
      break;
    }
    case xamlStrokeProps_t::capTriangle: {
      const P pts[3] = {s2, s1, add(a, f, w)};
      piece(pts, 3);
      break;
    }
    // A flat cap adds nothing, so addPoint and finish may pass the start or end cap without
    // testing for it.
    default:
      break;
  }
}

// ---- Vertices -------------------------------------------------------------------------------------

void xamlStrokeDash::advance(const P& p, bool stroked) {
  if (m_vertices < 3) ++m_vertices;
  m_p0 = m_p1;
  m_p1 = p;
  m_prevStroked = m_curStroked;
  m_curStroked = stroked;
  m_dPrev = m_d;
  m_nPrev = m_n;
  m_prevPhase = m_curPhase;
  m_prevRepeated = m_curRepeated;
  m_curRepeated = false;
  if (m_vertices >= 2) {
    // The subtraction and length are done in double so that far-apart points keep their direction.
    // A zero or non-finite length gives (1,0), which keeps m_d a unit vector.
    const double dx = double(m_p1.x) - m_p0.x, dy = double(m_p1.y) - m_p0.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    m_d = len > 0 && std::isfinite(len) ? P{static_cast<float>(dx / len), static_cast<float>(dy / len)} : P{1, 0};
    m_n = normal(m_d);
  }
}

// Works at m_p0, one vertex behind the newest point, because a join needs the outgoing direction
// as well as the incoming one.
void xamlStrokeDash::vertexJoin(bool repeated) {
  if (m_vertices < 3 || !m_prevStroked || !m_curStroked) return;
  if (xamlPointsEqual(m_dPrev, m_d)) return;
  // The join is drawn only while a dash runs through the vertex. At a dash's edge vertexDashCaps
  // takes over, so a vertex between two stroked segments gets a join or dash caps, not both.
  if (m_dash.active && m_prevPhase != xamlDashPattern::inDash) return;
  const float w = m_w;
  // The sign tells which side is outside the turn. Going from (1,0) to (0,1) gives 1, so plus is
  // false and the join belongs on the minus side, here between (0,-1) and (1,0) seen from the
  // vertex.
  const float cross = m_d.y * m_dPrev.x - m_dPrev.y * m_d.x;
  const bool plus = cross <= 0;
  const uint8_t type = m_bezier >= 2 ? uint8_t(xamlStrokeProps_t::joinRound) : m_props.lineJoin;
  const P& v = m_p0;
  switch (type) {
    case xamlStrokeProps_t::joinBevel: {
      // On a straight reversal the two side points and v lie on one line, and the triangle would
      // have no area.
      if (cross == 0) return;
      if (plus) {
        const P pts[3] = {v, add(v, m_nPrev, w), add(v, m_n, w)};
        piece(pts, 3);
      } else {
        // The two side points swap places compared with the plus case. This keeps the triangle the
        // same way round as the other pieces, which non-zero filling needs to unite them instead
        // of cancelling overlaps.
        const P pts[3] = {v, add(v, m_n, -w), add(v, m_nPrev, -w)};
        piece(pts, 3);
      }
      return;
    }
    case xamlStrokeProps_t::joinRound: {
      if (!table()) return;
      m_started = false;
      piecePoint(v);
      if (plus) {
        piecePoint(add(v, m_nPrev, w));
        roundInto(v, xamlStrokeAngle(m_nPrev), xamlStrokeAngle(m_n));
        piecePoint(add(v, m_n, w));
      } else {
        piecePoint(add(v, m_n, -w));
        roundInto(v, xamlStrokeAngle(neg(m_n)), xamlStrokeAngle(neg(m_nPrev)));
        piecePoint(add(v, m_nPrev, -w));
      }
      m_started = false;
      return;
    }
    default: {
      // A point repeated at this vertex cuts the miter limit down to the half width.
      const float limit = repeated ? w : m_props.miterLimit * w;
      const float s = plus ? 1.0f : -1.0f;
      const P a{m_nPrev.x * s, m_nPrev.y * s}, b{m_n.x * s, m_n.y * s};
      xamlMiter_t m;
      if (!xamlMiterPoints(v, a, b, m_dPrev, m_d, w, limit, m)) {
        // Without miter points the incoming segment is carried on past v by a rectangle as wide as
        // the stroke and limit long. Thickness 4 and a miter limit of 10 make it 20 units long.
        const P pts[5] = {add(v, m_nPrev, -w), v, add(v, m_nPrev, w), add(add(v, m_nPrev, w), m_dPrev, limit),
                          add(add(v, m_nPrev, -w), m_dPrev, limit)};
        piece(pts, 5);
        return;
      }
      // The five slots hold v, the two side points and up to two miter points. On the minus side
      // the miter points are taken last to first, again to keep the winding.
      P pts[5];
      uint32_t n = 0;
      if (plus) {
        pts[n++] = v;
        pts[n++] = add(v, m_nPrev, w);
        for (uint32_t i = 0; i < m.count; ++i) pts[n++] = m.p[i];
        pts[n++] = add(v, m_n, w);
      } else {
        pts[n++] = add(v, m_nPrev, -w);
        pts[n++] = v;
        pts[n++] = add(v, m_n, -w);
        for (uint32_t i = m.count; i-- > 0;) pts[n++] = m.p[i];
      }
      piece(pts, n);
      return;
    }
  }
}

// Caps the dash edges that fall exactly on the vertex m_p0, where dashWalk leaves them out.
// m_prevPhase tells where in the pattern the vertex lies.
void xamlStrokeDash::vertexDashCaps(bool finishingCall) {
  if (m_vertices < 3 || !m_dash.active || !(m_prevStroked || m_curStroked)) return;
  if (m_props.dashCap == xamlStrokeProps_t::capFlat) return;
  uint8_t phase = m_prevPhase;
  if (phase == xamlDashPattern::inGap) return;
  if (phase == xamlDashPattern::inDash) {
    if (m_curStroked) return;  // the dash runs through
    // The dash is cut off by an unstroked segment, so the vertex is treated as the end of a dash.
    phase = xamlDashPattern::gapStart;
  }
  const bool open = !(m_fig & figClosed);
  // While an open figure is being finished, the incoming side already gets the figure's end cap. A
  // dash cap facing the same way is then left out.
  const bool openFinishing = open && (m_fig & figFinishing);
  const uint8_t cap = m_props.dashCap;
  const P& v = m_p0;
  switch (phase) {
    case xamlDashPattern::gapStart:
      if (m_prevStroked) {
        if (!openFinishing) capFacing(cap, v, m_dPrev);
      } else if (m_curStroked) {
        // With no incoming stroke the dash ends where the line starts, so it is drawn as two caps
        // back to back along the outgoing direction.
        capFacing(cap, v, m_d);
        capFacing(cap, v, neg(m_d));
      }
      break;
    case xamlDashPattern::dashStart:
    case xamlDashPattern::zeroDash:
      if (m_curStroked) {
        // A dash of length zero has both its ends at the vertex and needs a forward cap besides
        // the backward one.
        if (phase == xamlDashPattern::zeroDash) capFacing(cap, v, m_d);
        if (!(finishingCall && open)) capFacing(cap, v, neg(m_d));
      } else if (m_prevStroked) {
        if (!openFinishing) capFacing(cap, v, m_dPrev);
        capFacing(cap, v, neg(m_dPrev));
      }
      break;
    default:
      break;
  }
}

// ---- Dash walk ------------------------------------------------------------------------------------

void xamlStrokeDash::dashWalk() {
  const double len = std::hypot(double(m_p1.x) - m_p0.x, double(m_p1.y) - m_p0.y);
  // The length adds up from segment to segment and strokeFigure does not reset it, so the limit
  // covers the figures together. A period of 5 allows 5,000,000 units.
  m_walked += len;
  if (m_walked > kMaxPeriods * m_dash.total)
    throw cmnException("xamlStrokeDash::strokeFigure", "Dash pattern too fine for the path; periods: %d",
                       static_cast<int32_t>(kMaxPeriods));
  // After an unstroked stretch, or at the start of a figure, the pattern was restarted without
  // updating m_curPhase. The phase at m_p0 must therefore be read here, before the walk moves the
  // pattern on.
  if (!m_prevStroked) m_prevPhase = m_dash.phase();
  const P d = m_d, n = m_n;
  const float w = m_w;
  auto M = [&](double t) { return P{static_cast<float>(m_p0.x + d.x * t), static_cast<float>(m_p0.y + d.y * t)}; };
  double pos = 0;
  while (pos < len) {
    const bool gap = (m_dash.index & 1) != 0;
    if (gap && m_dash.remaining > 0) {
      const double r = m_dash.remaining;
      if (r < len - pos) {
        m_dash.next();
        pos += r;
      } else {
        m_dash.remaining -= len - pos;
        m_dash.consumed += len - pos;
        // A gap that ends exactly on the vertex is stepped over now, so that the phase stored for
        // the vertex is that of the next dash. The test for <= 0 catches rounding in the
        // subtraction.
        if (r == len - pos || m_dash.remaining <= 0) m_dash.next();
        break;
      }
    } else if (gap) {
      m_dash.next();  // a spent gap: at the next dash
    }
    // In a dash.
    const double r = m_dash.remaining;
    double end;
    bool inside = false;
    if (r < len - pos) {
      end = pos + r;
      inside = true;
    } else {
      end = len;
      m_dash.remaining -= len - pos;
      m_dash.consumed += len - pos;
      if (r == len - pos || m_dash.remaining <= 0) m_dash.next();
    }
    // A zero-length dash gets no quad, just the two caps below, which then meet at one point.
    if (r > 0) {
      // At the segment's ends the vertices themselves are used, not recomputed points, so the
      // piece meets joins and neighbours without rounding gaps.
      const P ms = pos == 0 ? m_p0 : M(pos), me = end >= len ? m_p1 : M(end);
      const P pts[4] = {add(ms, n, -w), add(ms, n, w), add(me, n, w), add(me, n, -w)};
      piece(pts, 4);
    }
    if (m_props.dashCap != xamlStrokeProps_t::capFlat) {
      // Only dash ends strictly inside the segment are capped here; those on a vertex are left to
      // vertexDashCaps, which knows both neighbouring segments.
      if (end > 0 && end < len) capFacing(m_props.dashCap, M(end), d);
      if (pos > 0 && pos < len) capFacing(m_props.dashCap, M(pos), neg(d));
    }
    if (inside) m_dash.next();
    pos = end;
  }
  m_curPhase = m_dash.phase();
}

// ---- Points and figures ---------------------------------------------------------------------------

void xamlStrokeDash::addPoint(const P& p, bool stroked) {
  if (m_vertices > 0 && !(m_fig & figFinishing) && xamlPointsEqual(p, m_p1)) {
    // A repeated point adds no vertex. The flag moves along with the window and shortens the miter
    // there, and if no other point follows, it makes finish draw a dot.
    m_curRepeated = true;
    return;
  }
  if (m_vertices == 0) {
    // The first two vertices are kept because finish walks into them again to treat the start as
    // an ordinary vertex.
    m_first = p;
    m_firstStroked = stroked;
  } else if (m_vertices == 1) {
    m_second = p;
    m_secondStroked = stroked;
    m_haveSecond = true;
  }
  advance(p, stroked);
  if (m_vertices < 2) return;
  m_anyPoint = true;
  if (m_curStroked) {
    if (!m_dash.active) {
      const P pts[4] = {add(m_p0, m_n, -m_w), add(m_p0, m_n, m_w), add(m_p1, m_n, m_w), add(m_p1, m_n, -m_w)};
      piece(pts, 4);
    } else {
      dashWalk();
    }
  } else if (m_dash.active) {
    // An unstroked segment restarts the pattern, so the next stroked one begins with a fresh
    // pattern.
    m_dash.restart();
  }
  const bool open = !(m_fig & figClosed);
  // dashWalk must have run before this, because on a figure's first segment it sets the phase at
  // m_p0. A start or end that falls in a gap gets no cap.
  const bool capAllowed = !m_dash.active || m_prevPhase != xamlDashPattern::inGap;
  if (m_vertices == 2 && open && m_curStroked && capAllowed) capFacing(m_props.startCap, m_p0, neg(m_d));
  if ((m_fig & figFinishing) && open && m_prevStroked && capAllowed) capFacing(m_props.endCap, m_p0, m_dPrev);
  vertexJoin(m_prevRepeated);
  vertexDashCaps(false);
  if (m_vertices == 2) {
    m_startPhase = m_prevPhase;
    if (m_prevRepeated) m_fig |= figFirstRepeated;
  }
}

void xamlStrokeDash::finish(bool closed) {
  if (m_vertices == 0) return;
  if (m_vertices == 1) {
    if (!m_curRepeated) return;
    m_anyPoint = true;
    const P v = m_p1;
    // A dot: caps back to back.
    const P right{1, 0}, left{-1, 0};
    if (closed) {
      capFacing(xamlStrokeProps_t::capRound, v, right);
      capFacing(xamlStrokeProps_t::capRound, v, left);
    } else {
      if (m_props.endCap != xamlStrokeProps_t::capFlat) capFacing(m_props.endCap, v, right);
      if (m_props.startCap != xamlStrokeProps_t::capFlat) capFacing(m_props.startCap, v, left);
    }
    return;
  }
  // Combines the phases met at both ends of a closed figure. Equal or out-of-range phases skip the
  // table; for example, end 0 with start 1 gives 4.
  auto merge = [this](uint8_t end) {
    if (end == m_startPhase || end > 4 || m_startPhase > 4) return end;
    return kClosingPhase[end][m_startPhase];
  };
  if (xamlPointsEqual(m_p1, m_first)) {
    if ((m_fig & figFirstRepeated) || m_curRepeated) m_fig |= figFirstRepeated;
    const bool repeated = (m_fig & figFirstRepeated) != 0;
    m_curPhase = merge(m_curPhase);
    m_curRepeated = repeated;
    m_fig |= figFinishing;
    // Uses advance and not addPoint: the first segment is already drawn, and just its direction is
    // needed to treat the start as m_p0.
    advance(m_second, m_secondStroked);
    if (closed) {
      vertexJoin(repeated);
    } else if (m_prevStroked && (!m_dash.active || m_prevPhase != xamlDashPattern::inGap)) {
      capFacing(m_props.endCap, m_p0, m_dPrev);
    }
    vertexDashCaps(true);
    m_fig &= static_cast<uint8_t>(~figFinishing);
    return;
  }
  m_fig |= figFinishing;
  // In a closed figure this draws the closing segment, dashes included. In an open one the segment
  // is unstroked and serves to make the last point m_p0, where addPoint places the end cap.
  addPoint(m_first, closed);
  m_fig &= static_cast<uint8_t>(~figFinishing);
  // An open figure's start belongs to its start cap and to the dashes of its first segment: the phase
  // at its far end says nothing about it, and a dash cap there would reach back beyond the start.
  if (!closed) return;
  const uint8_t after = m_curPhase;
  const bool repeated = (m_fig & figFirstRepeated) != 0;
  m_curPhase = merge(m_curPhase);
  m_curRepeated = repeated;
  advance(m_second, m_secondStroked);
  vertexJoin(repeated);
  vertexDashCaps(true);
  // The caps are worked out once with the merged phase and once with the phase the closing segment
  // really ended in. Caps drawn twice overlap with the same winding and fill as one.
  m_prevPhase = after;
  vertexDashCaps(false);
}

bool xamlStrokeDash::strokeFigure(const xamlFigure_t& figure, const xamlSegment_t* segs, uint32_t segmentCount,
                                  const P* pts, uint32_t pointCount) {
  try {
    const uint32_t s0 = figure.firstSegment, sn = figure.segmentCount;
    // Comparing by subtraction avoids the sum s0 + sn, which could wrap round for a huge count. A
    // range outside the array draws nothing and still counts as success.
    if (!sn || s0 >= segmentCount || segmentCount - s0 < sn) return true;
    bool started = false;
    m_started = false;
    for (uint32_t j = s0; j < s0 + sn; ++j) {
      const xamlSegment_t& sg = segs[j];
      if (sg.kind != xamlSegLine || !sg.word || sg.firstPoint >= pointCount || pointCount - sg.firstPoint < sg.word)
        continue;
      const bool stroked = (sg.flags & xamlSegStroked) != 0;
      const bool bezier = (sg.flags & xamlSegFromBezier) != 0;
      uint32_t k = 0;
      if (!started) {
        // The figure's first point resets the figure.
        m_vertices = 0;
        m_bezier = 0;
        m_fig = (figure.flags & xamlFigureClosed) ? figClosed : 0;
        m_prevStroked = m_curStroked = false;
        m_prevRepeated = m_curRepeated = false;
        m_prevPhase = m_curPhase = m_startPhase = 0;
        m_haveSecond = false;
        m_d = m_dPrev = {1, 0};
        m_n = m_nPrev = {0, 1};
        m_dash.restart();
        addPoint(pts[sg.firstPoint], false);
        started = true;
        k = 1;
      } else if (!xamlPointsEqual(pts[sg.firstPoint], m_p1)) {
        k = 0;  // a segment that does not start where the last ended: its start is a point too
      } else {
        k = 1;
      }
      // Inside a flattened Bezier the joins are round: from the segment's second new point on.
      for (uint32_t i = 1; k < sg.word; ++k, ++i) {
        // The value is 1 for the first new point and 2 from then on. Since joins are made one
        // vertex late, the curve's own start keeps the chosen line join and its inner points get
        // round ones.
        m_bezier = bezier ? static_cast<uint16_t>(i < 2 ? i : 2) : 0;
        addPoint(pts[sg.firstPoint + k], stroked);
      }
      m_bezier = 0;
    }
    if (started) finish((figure.flags & xamlFigureClosed) != 0);
    return true;
  } catch (const std::exception&) {
    // The unfinished piece is abandoned so that the next point opens a new figure. Pieces already
    // in the generator stay there.
    m_started = false;
    return false;
  }
}
