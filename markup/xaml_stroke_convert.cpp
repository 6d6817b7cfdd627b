// What the stroke conversion computes per path: the pen width of thin strokes, the outline of the
// others, and the side rectangles of stroked axis-aligned rectangles.
#include <algorithm>
#include <cmath>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"
#include "markup/xaml_stroke.h"

namespace {

// floor(v + 0.5) into the unsigned range: negative values give 0, 2^32 and more give all ones.
uint32_t roundUnsigned(double v) {
  const double r = std::floor(v + 0.5);
  // Written negated so that NaN gives 0 too. Both range tests must precede the cast, which is
  // undefined for values that do not fit.
  if (!(r > 0)) return 0;
  if (r >= 4294967296.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(r);
}

}  // namespace

// Without a configuration, or with flattening of thin strokes off, the limits stay at 1 and the
// largest value, so every stroke counts as thin and is at least one pixel wide.
uint32_t xamlComputePenWidth(const cfgBase* config, float thickness, float& scale, int32_t resX, int32_t resY,
                             bool& thin) noexcept {
  thin = false;
  const int32_t rMin = std::min(resX, resY), rMax = std::max(resX, resY);
  const double b = std::fabs(double(scale) * thickness);
  uint32_t m = 1, c = 0xFFFFFFFFu;
  if (config && config->flattenThinStrokes()) {
    // 0.010416667 is 1/96: the limits are in page units.
    m = roundUnsigned(double(config->thinStrokeMin(0)) * rMin * 0.010416667);
    if (m == 0) m = 1;
    // The upper limit never falls below the lower one, so a stroke raised to the minimum width
    // still counts as thin.
    c = std::max(m, roundUnsigned(double(config->thinStrokeMax(0)) * rMin * 0.010416667));
  }
  uint32_t p = std::max(m, roundUnsigned(b));
  // A wide stroke leaves with the caller's scale unchanged.
  if (p > c) return p;
  thin = true;
  if (rMin != rMax && rMax > 0) {
    // At 600 by 300 the scale is halved, so thickness 4 at scale 1 goes from 4 pixels to 2. The
    // thin decision above is not taken again.
    scale *= float(rMin) / float(rMax);
    p = std::max(m, roundUnsigned(double(thickness) * scale));
  }
  return p;
}

bool xamlStrokeOutline(xamlStOptimize* state, const xamlStrokeProps_t& props, float scale, const xamlGeometry& source,
                       xamlGeometry& target) {
  const uint32_t nf = source.figureCount(), ns = source.segmentCount(), np = source.pointCount();
  const xamlFigure_t* f = source.figures();
  const xamlSegment_t* s = source.segments();
  const xamlPoint_t* p = source.points();
  if (!nf) return false;
  bool dashed = props.dashes && props.dashCount > 0;
  if (dashed && !xamlDashUsable(props, scale, nf, f, ns, s, np, p)) {
    cmnErrorLog::Add(7, 6, 1, "xamlPath::convertStroke",
                     "Dash pattern too fine for the path; drawn undashed, entries: %d",
                     static_cast<int32_t>(props.dashCount));
    // Only the choice of stroker changes here; props still carries its dash array.
    dashed = false;
  }
  // An array with a negative entry or a zero sum also comes this way, since the usability check
  // accepts it; its pattern is then inactive.
  if (dashed) {
    xamlStrokeDash dash(state, props, scale);
    for (uint32_t i = 0; i < nf; ++i)
      if (!dash.strokeFigure(f[i], s, ns, p, np)) {
        // This path never reaches commit, so the generator is reset here. The target is handed
        // over only in commit, after every figure has succeeded.
        dash.generator().reset(state);
        return false;
      }
    return dash.commit(&target);
  }
  xamlStrokeFill fill(state, props, scale);
  for (uint32_t i = 0; i < nf; ++i)
    if (!fill.strokeFigure(f[i], s, ns, p, np)) return false;
  return fill.commit(&target);
}

void xamlSideRect(const xamlPoint_t& a, const xamlPoint_t& b, float h, bool extendA, bool extendB,
                  xamlPoint_t out[4]) noexcept {
  const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
  const double len = std::sqrt(dx * dx + dy * dy);
  // A side without length gets the x direction, so extending both ends still gives a square of
  // side 2h around the point.
  const xamlPoint_t u = len > 0 && std::isfinite(len)
                            ? xamlPoint_t{static_cast<float>(dx / len), static_cast<float>(dy / len)}
                            : xamlPoint_t{1, 0};
  const xamlPoint_t n{u.y, -u.x};
  const float ea = extendA ? h : 0, eb = extendB ? h : 0;
  // The corners go round the rectangle in order. From (0, 0) to (10, 0) with h = 1 and no
  // extension they are (0, -1), (0, 1), (10, 1) and (10, -1); extending a moves the first two to x
  // = -1.
  out[0] = {a.x - u.x * ea + n.x * h, a.y - u.y * ea + n.y * h};
  out[1] = {a.x - u.x * ea - n.x * h, a.y - u.y * ea - n.y * h};
  out[2] = {b.x + u.x * eb - n.x * h, b.y + u.y * eb - n.y * h};
  out[3] = {b.x + u.x * eb + n.x * h, b.y + u.y * eb + n.y * h};
}
