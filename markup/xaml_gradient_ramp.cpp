// The gradient replacement pass and the bands of linear gradients: every gradient an element uses becomes
// a visual brush whose visual is a canvas of solid-colour polygons, each as wide as the device can show.
#include <algorithm>
#include <cmath>
#include <vector>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "markup/xaml_canvas.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_gradient.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_optimize.h"
#include "markup/xaml_path.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_tiled_brush.h"

namespace {

using Polygon = std::vector<xamlPoint_t>;

// Clips a polygon to the half-plane a·x + b·y + c >= 0 (Sutherland-Hodgman, in double precision).
std::vector<std::pair<double, double>> clipHalf(const std::vector<std::pair<double, double>>& in, double a, double b,
                                                double c) {
  std::vector<std::pair<double, double>> out;
  const size_t n = in.size();
  for (size_t i = 0; i < n; ++i) {
    const auto& p = in[i];
    const auto& q = in[(i + 1) % n];
    const double fp = a * p.first + b * p.second + c, fq = a * q.first + b * q.second + c;
    if (fp >= 0) out.push_back(p);
    if ((fp >= 0) != (fq >= 0)) {
      const double s = fp / (fp - fq);
      out.emplace_back(p.first + (q.first - p.first) * s, p.second + (q.second - p.second) * s);
    }
  }
  return out;
}

}  // namespace

// ---- Shapes -----------------------------------------------------------------------------------------

int32_t xamlCurveDensity(uint32_t granularity, int32_t resolution) noexcept {
  const int64_t g = granularity > 100 ? 100 : granularity;
  const int64_t r = resolution < 96 ? 96 : resolution;
  int64_t m;
  if (g == 0)
    m = 1;
  else if (g <= 50)
    m = std::max<int64_t>(1, g * r / 1000);
  else if (g <= 95)
    m = r * (g - 45) / 100;
  else
    m = r * (g - 90) / 10;
  return int32_t(std::max<int64_t>(1, std::min<int64_t>(m, 1 << 30)));
}

xamlNode* xamlGradientShapes::newCanvas(const xamlMatrix_t* transform) {
  xamlCanvas::Record r;
  r.edgeMode = 1;  // aliased: bands meet without blending their edges
  if (transform && !transform->identity) r.transform = new xamlMatrix(*transform);
  try {
    return new xamlCanvas(r);
  } catch (...) {
    r.release();
    throw;
  }
}

void xamlGradientShapes::addPolygons(xamlNode* canvas, const std::vector<Polygon>& polys, const xamlColor_t& color,
                                     uint32_t fillRule, xamlServices* services) {
  std::vector<xamlFigure_t> figures;
  std::vector<xamlSegment_t> segments;
  std::vector<xamlPoint_t> points;
  for (const Polygon& p : polys) {
    if (p.size() < 3) continue;
    xamlFigure_t f{};
    f.flags = xamlFigureClosed | xamlFigureFilled;
    f.firstSegment = uint32_t(segments.size());
    f.segmentCount = 1;
    figures.push_back(f);
    xamlSegment_t s{};
    s.kind = xamlSegLine;
    s.flags = 0;
    s.firstPoint = uint32_t(points.size());
    s.word = uint32_t(p.size());
    segments.push_back(s);
    points.insert(points.end(), p.begin(), p.end());
  }
  if (figures.empty()) return;
  xamlPath::Record r;
  r.data = new xamlGeometry(uint32_t(figures.size()), figures.data(), uint32_t(segments.size()), segments.data(),
                            uint32_t(points.size()), points.data(), fillRule);
  r.fill = new xamlSolidColorBrush(color, 1.0f, services);
  xamlNode* path;
  try {
    path = new xamlPath(r);
  } catch (...) {
    r.release();
    throw;
  }
  canvas->appendChild(path);
}

// ---- Linear bands -----------------------------------------------------------------------------------

xamlVisualBrush* xamlLinearGradientBrush::renderBrush(xamlStOptimize* st, const xamlMatrix_t& element,
                                                      const xamlRect_t& box) {
  sortStops(st ? st->m_colors : nullptr);
  const uint32_t granularity = st && st->m_config ? st->m_config->flattenGranularity(0) : 0;
  const int32_t res = st ? std::min(st->m_resX, st->m_resY) : 96;
  const int32_t m = xamlCurveDensity(granularity, res);
  xamlMatrix_t M = element;
  if (st) M.append(st->m_device);
  xamlMatrix_t inv;
  M.invert(inv);
  const bool invertible = M.identity || (std::isfinite(M.determinant()) && M.determinant() != 0);

  // The device rectangle: the element's box, within the device page.
  xamlRect_t dev = box;
  if (st) st->m_device.transformRect(dev);
  if (st) dev.intersect(st->m_pageBox);
  qzrRect_t d = qzrRectEmpty;
  if (!dev.isEmpty() && invertible) qzrRectSetCovering(d, dev);
  xamlRect_t area = xamlRect_t::empty();
  if (!d.isEmpty()) {
    area = {float(d.left), float(d.top), float(d.right), float(d.bottom)};
    inv.transformRect(area);
  }
  xamlNode* canvas = xamlGradientShapes::newCanvas(nullptr);
  auto* brush = new xamlVisualBrush(m_opacity, nullptr, area, area, 0, canvas);
  if (d.isEmpty()) return brush;
  try {
    auto back = [&](double x, double y) {
      xamlPoint_t p{float(x), float(y)};
      return inv.transformPoint(p);
    };
    auto fill = [&](const std::vector<std::pair<double, double>>& poly, const qzrColorValue_t& c) {
      Polygon p;
      for (const auto& q : poly) p.push_back(back(q.first, q.second));
      xamlGradientShapes::addPolygons(canvas, {p}, bandColor(c), xamlFillNonZero, m_services);
    };
    const std::vector<std::pair<double, double>> rect = {
        {d.left, d.top}, {d.right, d.top}, {d.right, d.bottom}, {d.left, d.bottom}};

    // The gradient parameter at a device point: the point in the brush's space projected on the axis.
    xamlMatrix_t G = M;
    if (m_transform && !m_transform->matrix().identity) {
      G = m_transform->matrix();
      G.append(M);
    }
    xamlMatrix_t gi;
    G.invert(gi);
    const double ax = double(m_end.x) - m_start.x, ay = double(m_end.y) - m_start.y;
    const double len2 = ax * ax + ay * ay;
    const bool gInvertible = G.identity || (std::isfinite(G.determinant()) && G.determinant() != 0);
    if (!(len2 > 0) || !gInvertible || !std::isfinite(len2)) {
      // No axis: one colour, as a radial gradient without extent.
      qzrColorValue_t c;
      if (m_spread == spreadPad)
        c = endColor();
      else
        colorAt(0.5f, c);
      fill(rect, c);
      return brush;
    }
    auto tAt = [&](double x, double y) {
      xamlPoint_t p{float(x), float(y)};
      if (!gi.identity) {
        const double px = gi.m11 * x + gi.m21 * y + gi.dx, py = gi.m12 * x + gi.m22 * y + gi.dy;
        p = {float(px), float(py)};
        return ((px - m_start.x) * ax + (py - m_start.y) * ay) / len2;
      }
      return ((p.x - m_start.x) * ax + (p.y - m_start.y) * ay) / len2;
    };
    const double t0 = tAt(d.left, d.top);
    const double dtdx = tAt(d.left + 1.0, d.top) - t0, dtdy = tAt(d.left, d.top + 1.0) - t0;
    const double eps = 1.1920929e-7;
    // The walk starts at the corner where t is least and follows the two edges along which it grows.
    const bool fromRight = dtdx < 0, fromBottom = dtdy < 0;
    const int32_t w = d.right - d.left, h = d.bottom - d.top;
    // The walk starts on the area's corner itself, so the first band has the colour of its extreme.
    const double sx = fromRight ? d.right : d.left, sy = fromBottom ? d.bottom : d.top;
    const double adx = std::fabs(dtdx) < eps ? 0 : std::fabs(dtdx), ady = std::fabs(dtdy) < eps ? 0 : std::fabs(dtdy);
    const double tStart = tAt(sx, sy);
    // Colours change at most every m device pixels along the faster direction.
    const double minSpan = m * std::max(adx, ady) * (1 - 1e-6);
    std::vector<double> bounds;
    std::vector<qzrColorValue_t> colours;
    qzrColorValue_t c;
    colorAt(float(tStart), c);
    double bandT = tStart;
    colours.push_back(c);
    auto visit = [&](double t) {
      qzrColorValue_t n;
      const bool entered = colorAt(float(t), n);
      if (!n.equals(c) && (t - bandT >= minSpan || entered)) {
        bounds.push_back(t);
        colours.push_back(n);
        c = n;
        bandT = t;
      }
    };
    if (adx > 0)
      for (int32_t i = 1; i < w; ++i) visit(tStart + i * adx);
    const double corner = tStart + (adx > 0 ? w * adx : 0);
    if (ady > 0)
      for (int32_t j = adx > 0 ? 0 : 1; j < h; ++j) visit(corner + j * ady);
    // Band k lies between iso-lines bounds[k - 1] and bounds[k] (open at both ends of the walk).
    for (size_t k = 0; k < colours.size(); ++k) {
      std::vector<std::pair<double, double>> poly = rect;
      // t(x, y) = t0 + (x - left)·dtdx + (y - top)·dtdy
      const double cst = t0 - d.left * dtdx - d.top * dtdy;
      if (k > 0) poly = clipHalf(poly, dtdx, dtdy, cst - bounds[k - 1]);
      if (k < bounds.size()) poly = clipHalf(poly, -dtdx, -dtdy, bounds[k] - cst);
      if (poly.size() >= 3) fill(poly, colours[k]);
    }
    if (!colours.empty() && w / int32_t(colours.size()) < 33) brush->setLowDepthTile(true);
  } catch (...) {
    delete brush;
    throw;
  }
  return brush;
}

// ---- The replacement pass -----------------------------------------------------------------------------

namespace {

void replaceGradients(xamlStOptimize* state, xamlStOptimize::iterator* it, uint32_t type) {
  xamlNode* n = it->current();
  if (!n || n->type() == xamlIdFixedPage) return;
  if (!(n->contentFlags(false) & (xamlContentLinearGradient | xamlContentRadialGradient))) return;
  const xamlMatrix_t element = it->matrixAt(0);
  // The matrix the node's bounds are taken under: its parent's, which is the entry below its own only
  // when it has a transform of its own (the stack holds entries for transformed nodes alone).
  const xamlMatrix_t parent = n->renderTransform() && it->depth() >= 1 ? it->matrixAt(1) : it->matrixAt(0);
  xamlRect_t box;
  n->computeBounds(parent, xamlRect_t::unbounded(), box);
  auto render = [&](xamlNode* b) -> xamlNode* {
    if (!b || b->type() != type) return nullptr;
    return static_cast<xamlGradientBrush*>(b)->renderBrush(state, element, box);
  };
  auto drop = [](xamlNode* b) {
    if (b->isResource())
      b->release();
    else
      delete b;
  };
  if (xamlNode* mask = n->opacityMask())
    if (xamlNode* r = render(mask)) {
      n->setOpacityMask(r);
      drop(mask);
    }
  if (auto* p = dynamic_cast<xamlPath*>(n)) {
    if (xamlNode* r = render(p->fillBrush())) p->setFill(r);
    if (xamlNode* r = render(p->strokeBrush())) p->setStroke(r);
  }
  n->contentFlags(true);
}

}  // namespace

void xamlOptiLinearGradients(xamlStOptimize* state, xamlStOptimize::iterator* it) {
  replaceGradients(state, it, xamlIdLinearGradientBrush);
}

void xamlOptiRadialGradients(xamlStOptimize* state, xamlStOptimize::iterator* it) {
  replaceGradients(state, it, xamlIdRadialGradientBrush);
}
