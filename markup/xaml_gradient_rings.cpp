// The rings of radial gradients: ellipses of one family E(t) (centre O + (C - O)·t, radii R·t), built in
// the gradient's own coordinates from the origin outwards, one device pixel of radius a step.
#include <algorithm>
#include <cmath>
#include <vector>

#include "config/cfg_base.h"
#include "markup/xaml_gradient.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_tiled_brush.h"

namespace {

using Polygon = std::vector<xamlPoint_t>;
constexpr double kTwoPi = 6.283185307179586;

struct Family {
  double ox, oy, dx, dy, rx, ry;
  double cx(double t) const { return ox + dx * t; }
  double cy(double t) const { return oy + dy * t; }
};

// The ellipses of one gradient: neighbouring rings share an ellipse, and most have as many points as
// the one before, so the last ellipse and the angles of the last point count are kept.
struct Ellipses {
  uint32_t n = 0;
  std::vector<double> cos, sin;
  double t = -1;
  Polygon last;
};

// The ellipse E(t) as a polygon fine enough that its chords stay within half a device pixel; one t
// always gives the same points, so neighbouring rings share their edge exactly.
const Polygon& ellipse(const Family& f, double t, double sx, double sy, Ellipses& memo) {
  if (t == memo.t) return memo.last;
  const double r = std::max(f.rx * t * sx, f.ry * t * sy);
  uint32_t n = 8;
  if (r > 0.5) {
    const double theta = 2 * std::acos(1 - 0.5 / r);
    n = uint32_t(std::clamp(std::ceil(kTwoPi / theta), 8.0, 4096.0));
  }
  if (n != memo.n) {
    memo.cos.resize(n);
    memo.sin.resize(n);
    for (uint32_t k = 0; k < n; ++k) {
      const double a = kTwoPi * k / n;
      memo.cos[k] = std::cos(a);
      memo.sin[k] = std::sin(a);
    }
    memo.n = n;
  }
  Polygon& p = memo.last;
  p.resize(n);
  for (uint32_t k = 0; k < n; ++k) p[k] = {float(f.cx(t) + f.rx * t * memo.cos[k]), float(f.cy(t) + f.ry * t * memo.sin[k])};
  memo.t = t;
  return p;
}

Polygon rectangle(const xamlRect_t& r) { return {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}}; }

// The largest t >= 0 with p on E(t), or -1.
double reach(const Family& f, double px, double py) {
  const double ux = (px - f.ox) / f.rx, uy = (py - f.oy) / f.ry;
  const double wx = f.dx / f.rx, wy = f.dy / f.ry;
  const double a = wx * wx + wy * wy - 1, b = -2 * (ux * wx + uy * wy), c = ux * ux + uy * uy;
  if (std::fabs(a) < 1e-12) return b < 0 ? -c / b : -1;
  const double disc = b * b - 4 * a * c;
  if (disc < 0) return -1;
  const double s = std::sqrt(disc);
  const double t = std::max((-b + s) / (2 * a), (-b - s) / (2 * a));
  return t >= 0 ? t : -1;
}

bool inside(const Family& f, double t, double x, double y) {
  if (t <= 0) return false;
  const double ex = (x - f.cx(t)) / (f.rx * t), ey = (y - f.cy(t)) / (f.ry * t);
  return ex * ex + ey * ey <= 1;
}

}  // namespace

xamlVisualBrush* xamlRadialGradientBrush::renderBrush(xamlStOptimize* st, const xamlMatrix_t& element,
                                                      const xamlRect_t& box) {
  sortStops(st ? st->m_colors : nullptr);
  const uint32_t granularity = st && st->m_config ? st->m_config->flattenGranularity(1) : 0;
  const int32_t res = st ? std::min(st->m_resX, st->m_resY) : 96;
  const int32_t m = xamlCurveDensity(granularity, res);

  // The area in the element's coordinates, cut to the device page.
  xamlRect_t dev = box;
  if (st) {
    st->m_device.transformRect(dev);
    dev.intersect(st->m_pageBox);
  }
  xamlMatrix_t toDevice = element;
  if (st) toDevice.append(st->m_device);
  xamlMatrix_t fromDevice;
  toDevice.invert(fromDevice);
  xamlRect_t be = dev;
  const bool elementOk = toDevice.identity || (std::isfinite(toDevice.determinant()) && toDevice.determinant() != 0);
  if (dev.isEmpty() || !elementOk)
    be = xamlRect_t::empty();
  else
    fromDevice.transformRect(be);

  xamlMatrix* t = takeTransform();
  xamlMatrix_t T = t ? t->matrix() : xamlMatrix_t::Identity();
  const bool singular = !T.identity && !(std::isfinite(T.determinant()) && T.determinant() != 0);
  xamlRect_t b = be;
  if (!T.identity && !singular && !be.isEmpty()) {
    xamlMatrix_t ti;
    T.invert(ti);
    ti.transformRect(b);
  }
  if (t && !t->isResource()) delete t;

  xamlMatrix_t N = singular ? xamlMatrix_t::Identity() : T;
  N.append(toDevice);
  float nsx = 1, nsy = 1;
  N.scaleFactors(nsx, nsy);
  const double Rx = m_rx, Ry = m_ry;
  const bool flat = Rx > 0 && Ry > 0 && (Rx > 1000 * Ry || Ry > 1000 * Rx);
  const double ddx = double(m_center.x) - m_origin.x, ddy = double(m_center.y) - m_origin.y;
  const double ex = std::max(std::fabs(ddx + Rx), std::fabs(ddx - Rx)), ey = std::max(std::fabs(ddy + Ry), std::fabs(ddy - Ry));
  const double k0 = flat ? std::min(ex, ey) : std::max(ex, ey);
  const double ex1 = std::max(std::fabs(ddx * nsx + Rx * nsx), std::fabs(ddx * nsx - Rx * nsx));
  const double ey1 = std::max(std::fabs(ddy * nsy + Ry * nsy), std::fabs(ddy * nsy - Ry * nsy));
  const bool flat1 = flat || (ex1 > 0 && ey1 > 0 && (ex1 > 1000 * ey1 || ey1 > 1000 * ex1));
  const double k1 = flat1 ? std::min(ex1, ey1) : std::max(ex1, ey1);
  const bool degenerate = !(k0 > 0) || !(k1 > 0) || singular || !(Rx > 0) || !(Ry > 0) || !std::isfinite(k1);

  xamlNode* canvas = xamlGradientShapes::newCanvas(singular ? nullptr : &T);
  auto* brush = new xamlVisualBrush(m_opacity, nullptr, be, be, 0, canvas);
  brush->setLowDepthTile(true);
  if (b.isEmpty()) return brush;
  try {
    auto fillWhole = [&](const qzrColorValue_t& c) {
      xamlGradientShapes::addPolygons(canvas, {rectangle(b)}, bandColor(c), xamlFillNonZero, m_services);
      brush->setLowDepthTile(false);
    };
    auto at = [&](float u) {
      qzrColorValue_t c;
      colorAt(u, c);
      return c;
    };
    if (degenerate) {
      fillWhole(m_spread == spreadPad ? endColor() : at(0.5f));
      return brush;
    }
    const Family f{m_origin.x, m_origin.y, ddx, ddy, Rx, Ry};
    // The first t: where the ellipses first reach the area.
    double tf = 0;
    const double Ox = m_origin.x, Oy = m_origin.y;
    const bool originInside = Ox >= b.x0 && Ox <= b.x1 && Oy >= b.y0 && Oy <= b.y1;
    if (!originInside) {
      tf = xamlFloatMax;
      auto side = [&](bool beyond, double num, double den, bool wantPositive) {
        if (beyond && (wantPositive ? den > 0 : den < 0)) tf = std::min(tf, num / den);
      };
      side(Ox < b.x0, b.x0 - Ox, ddx + Rx, true);
      side(Ox > b.x1, b.x1 - Ox, ddx - Rx, false);
      side(Oy < b.y0, b.y0 - Oy, ddy + Ry, true);
      side(Oy > b.y1, b.y1 - Oy, ddy - Ry, false);
      if (tf < 0) tf = 0;
    }
    // Where the family has covered every point of the area: the largest t any point of its outline
    // is reached at (a convex area's points are reached no later than its outline's).
    double tEnd = -1;
    const int kSamples = 64;
    for (int e = 0; e < 4; ++e)
      for (int k = 0; k <= kSamples; ++k) {
        const double u = double(k) / kSamples;
        const double x = e == 0 ? b.x0 + (b.x1 - b.x0) * u : e == 1 ? b.x1 : e == 2 ? b.x1 - (b.x1 - b.x0) * u : b.x0;
        const double y = e == 0 ? b.y0 : e == 1 ? b.y0 + (b.y1 - b.y0) * u : e == 2 ? b.y1 : b.y1 - (b.y1 - b.y0) * u;
        tEnd = std::max(tEnd, reach(f, x, y));
      }
    const double wq = (ddx / Rx) * (ddx / Rx) + (ddy / Ry) * (ddy / Ry);
    // Origins inside the ellipse or on it give nested ellipses: rings between neighbours. Outside it the
    // ellipses overlap, and each is painted whole over the ones before (a point keeps the largest t).
    const bool plain = wq <= 1 + 1e-6;
    if (tf >= double(xamlFloatMax) || tEnd < 0) {
      fillWhole(m_spread == spreadReflect ? at(0) : endColor());
      return brush;
    }
    if (m_spread != spreadPad) {
      // Every stop up to the first at 1 of stop 0's colour: one colour.
      const auto& s = m_stops;
      size_t first = s.size() > 1 && s[1].offset == 0 ? 1 : 0;
      bool same = s.size() >= 2;
      for (size_t i = first + 1; i < s.size() && same; ++i) {
        if (!s[i].color.value.equals(s[first].color.value)) same = false;
        if (s[i].offset >= 1) break;
      }
      if (same) {
        fillWhole(at(0.5f));
        return brush;
      }
    }
    // Outside the cone of an origin outside the ellipse, and beyond the last ring, the area keeps the end
    // colour (Reflect: the colour at 0): painted first, the rings go over it.
    const qzrColorValue_t outer = m_spread == spreadReflect ? at(0) : endColor();
    if (!plain) xamlGradientShapes::addPolygons(canvas, {rectangle(b)}, bandColor(outer), xamlFillNonZero, m_services);
    const double dt = 1 / k1;
    // Every loop ends: steps of one device pixel across the area (with room for thin ellipses), and at
    // most the area's pixels over the band width, plus one shape per stop.
    const double span = double(dev.x1 - dev.x0) + double(dev.y1 - dev.y0);
    const uint64_t kMaxSteps = uint64_t(std::min(64.0 * span + 4096, 1e8));
    const double pixels = double(dev.x1 - dev.x0) * double(dev.y1 - dev.y0);
    const uint64_t kMaxShapes = uint64_t(std::min(std::max(pixels / m, span) + double(m_stops.size()) + 4, 1e7));
    const double limit = m_spread == spreadPad ? std::min(tEnd, 1.0) : tEnd;
    double tp = tf;
    qzrColorValue_t c = at(float(tf));
    uint64_t steps = 0, shapes = 0;
    Ellipses memo;
    auto visible = [&](double ti, double to) {
      // Rings wholly inside the area's complement, or with the area inside their inner ellipse, cost nothing.
      const double cx = f.cx(to), cy = f.cy(to), rx = Rx * to, ry = Ry * to;
      if (cx + rx < b.x0 - 1.5 || cx - rx > b.x1 + 1.5 || cy + ry < b.y0 - 1.5 || cy - ry > b.y1 + 1.5) return false;
      if (plain && inside(f, ti, b.x0, b.y0) && inside(f, ti, b.x1, b.y0) && inside(f, ti, b.x0, b.y1) &&
          inside(f, ti, b.x1, b.y1))
        return false;
      return true;
    };
    while (tp < limit && steps < kMaxSteps && shapes < kMaxShapes) {
      double tn = tp;
      qzrColorValue_t cn = c;
      for (int32_t k = 0; k < m && steps < kMaxSteps; ++k) {
        // t always moves on, by at least its own float spacing.
        const double next = std::max(tn + dt, double(std::nextafter(float(tn), xamlFloatMax)));
        tn = std::min(next, limit);
        ++steps;
        if (colorAt(float(tn), cn) || tn >= limit) break;
      }
      if (visible(tp, tn)) {
        std::vector<Polygon> figs;
        if (plain && tp > 0) figs.push_back(ellipse(f, tp, nsx, nsy, memo));
        figs.push_back(ellipse(f, tn, nsx, nsy, memo));
        xamlGradientShapes::addPolygons(canvas, figs, bandColor(c), plain ? xamlFillEvenOdd : xamlFillNonZero, m_services);
        ++shapes;
      }
      tp = tn;
      c = cn;
    }
    if (plain && m_spread == spreadPad) {
      // The rest of the area around the last ring takes the end colour.
      xamlRect_t r = b;
      const double cx = f.cx(tp), cy = f.cy(tp), rx = Rx * tp, ry = Ry * tp;
      r.unite({float(cx - rx), float(cy - ry), float(cx + rx), float(cy + ry)});
      xamlGradientShapes::addPolygons(canvas, {ellipse(f, tp, nsx, nsy, memo), rectangle(r)}, bandColor(endColor()),
                                      xamlFillEvenOdd, m_services);
    }
  } catch (...) {
    delete brush;
    throw;
  }
  return brush;
}
