// Tiles too small to see: tiling image brushes whose Viewport is tiny on the device become solid brushes
// of the image's average colour over the Viewbox; tiling visual brushes are marked in the first pass,
// baked onto a 200 x 200 device square and, in the second pass, replaced by the average colour of their
// visual drawn there.
#include <cmath>
#include <memory>

#include "config/cfg_base.h"
#include "image/raster_image.h"
#include "markup/xaml_color.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_glyphs.h"
#include "markup/xaml_image_brush.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_optimize.h"
#include "markup/xaml_path.h"
#include "markup/xaml_tiled_brush.h"
#include "raster/color/color_mgr.h"
#include "raster/color/color_profile.h"
#include "raster/memory/bitmap_storage.h"

namespace {

// The configured size (1/96 inch) in device pixels at a resolution.
float deviceThreshold(float size, int32_t resolution) noexcept {
  return size * float(resolution) * 0.010416667f;
}

struct Segment {
  float length;
  bool horizontal;  // more horizontal than vertical
};
Segment segment(const xamlPoint_t& a, const xamlPoint_t& b) noexcept {
  const float dx = b.x - a.x, dy = b.y - a.y;
  return {std::sqrt(dx * dx + dy * dy), std::fabs(dx) > std::fabs(dy)};
}

void dropBrush(xamlNode* b) {
  if (!b) return;
  if (b->isResource())
    b->release();
  else
    delete b;
}

// The brushes a node paints with that these passes look at, each with the way to put another in its place:
// a Path's fill and stroke, a Glyphs element's fill, any node's opacity mask. The replaced brush is
// released when shared, else deleted.
template <class Visit>
void forEachBrush(xamlNode* n, Visit&& visit) {
  if (auto* p = dynamic_cast<xamlPath*>(n)) {
    visit(p->fillBrush(), [p](xamlNode* b) { p->setFill(b); });
    visit(p->strokeBrush(), [p](xamlNode* b) { p->setStroke(b); });
  } else if (auto* g = dynamic_cast<xamlGlyphs*>(n)) {
    visit(g->fillBrush(), [g](xamlNode* b) { g->setFill(b); });
  }
  visit(n->opacityMask(), [n](xamlNode* b) {
    xamlNode* old = n->opacityMask();
    n->setOpacityMask(b);
    dropBrush(old);
  });
}

xamlNode* solidBrush(xamlStOptimize* st, const xamlColor_t& c, float opacity) {
  return st->m_factory ? st->m_factory->createSolidColorBrush(c, opacity) : new xamlSolidColorBrush(c, opacity, nullptr);
}

// A colour-manager colour as a markup colour: the two standard spaces need no profile part (scRGB as
// floats), any other profile must be a part of the package. False when the profile cannot be named.
bool markupColor(qzrColorProfile* profile, uint32_t profileId, const qzrColorValue_t& v, xamlColor_t& out) {
  out.profile = nullptr;
  out.value = v;
  if (profileId == qzrColorProfile::idScRGB && (v.flags & qzrColorValue_t::fl16)) {
    qzrColorValue_t f = v;
    f.flags = uint16_t((v.flags & ~(qzrColorValue_t::fl8 | qzrColorValue_t::fl16 | qzrColorValue_t::flScRgb)) |
                       qzrColorValue_t::flFloat);
    for (uint32_t c = 0; c < v.count && c < 8; ++c)
      f.channels.f[c] = (float(v.channels.u16[c]) - float(qzrColorValue_t::scRgbZero)) / 8192.0f;
    out.value = f;
    return true;
  }
  if (profileId == qzrColorProfile::idSRGB) return true;
  out.profile = dynamic_cast<opcPart*>(profile);
  return out.profile != nullptr;
}

}  // namespace

bool xamlTinyTile(const xamlRect_t& r, const xamlMatrix_t& m, float tx, float ty, bool allEdges) {
  xamlPoint_t c[4] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
  if (!m.identity)
    for (xamlPoint_t& p : c) m.transformPoint(p);
  const Segment top = segment(c[0], c[1]), right = segment(c[1], c[2]), diagonal = segment(c[0], c[2]),
                other = segment(c[1], c[3]);
  for (const Segment& s : {top, right, diagonal, other})
    if (s.length < 1.0f) return true;
  auto shorter = [tx, ty](const Segment& s) { return s.length < (s.horizontal ? tx : ty); };
  const bool t = shorter(top), rt = shorter(right);
  if (!allEdges) {
    if (t || rt) return true;
    if (!diagonal.horizontal && diagonal.length < ty) return true;
    return shorter(other);
  }
  if (t && rt) return true;
  const bool f = !diagonal.horizontal ? diagonal.length < ty : t;
  return f && shorter(other);
}

void xamlOptiTinyImageTiles(xamlStOptimize* st, xamlStOptimize::iterator* it) {
  xamlNode* n = it ? it->current() : nullptr;
  if (!n) return;
  const float size = st->m_config ? st->m_config->tinyTilesImgThreshold() : 0.0f;
  const float tx = deviceThreshold(size, st->m_resX), ty = deviceThreshold(size, st->m_resY);
  xamlMatrix_t outer = it->matrixAt(0);
  outer.append(st->m_device);
  bool changed = false;
  forEachBrush(n, [&](xamlNode* brush, auto replace) {
    if (!brush || brush->type() != xamlIdImageBrush) return;
    auto* b = static_cast<xamlImageBrush*>(brush);
    qzrImage* image = b->raster();
    // A degenerate brush paints nothing and is left to be dropped by the drawing.
    if (!b->isTiled() || b->isDegenerate() || !image) return;
    if (!xamlTinyTile(b->viewport(), b->brushMatrix(outer), tx, ty, true)) return;
    const xamlRect_t& vb = b->viewbox();
    auto* profile = dynamic_cast<qzrColorProfile*>(b->profile());
    qzrImageColor_t avg{};
    if (!image->getAvgColor(avg, {vb.x0, vb.y0, vb.x1, vb.y1}, profile)) return;
    xamlColor_t c{};
    // An embedded profile is no part a markup colour can name: such tiles keep painting as images.
    if (!markupColor(avg.profile, avg.profileId, avg.value, c)) return;
    replace(solidBrush(st, c, b->opacity()));
    changed = true;
  });
  if (changed) n->contentFlags(true);
}

void xamlOptiTinyVisualMark(xamlStOptimize* st, xamlStOptimize::iterator* it) {
  xamlNode* n = it ? it->current() : nullptr;
  // Only what the second pass can replace is marked: it draws through the colour manager.
  if (!n || !st->m_colors) return;
  const float size = st->m_config ? st->m_config->tinyTilesVisBrushThreshold() : 0.0f;
  const float tx = deviceThreshold(size, st->m_resX), ty = deviceThreshold(size, st->m_resY);
  xamlMatrix_t outer = it->matrixAt(0);
  outer.append(st->m_device);
  bool changed = false;
  forEachBrush(n, [&](xamlNode* brush, auto replace) {
    if (!brush || brush->type() != xamlIdVisualBrush) return;
    auto* b = static_cast<xamlVisualBrush*>(brush);
    if (!b->isTiled() || b->isDegenerate() || !b->visual() || b->isTiny()) return;
    const xamlMatrix_t m = b->brushMatrix(outer);
    if (!xamlTinyTile(b->viewport(), m, tx, ty, false)) return;
    if (b->isResource()) {
      // The other users of a shared brush keep theirs; this use gets a private copy (a clone of the
      // resource form would be a resource again, which no element deletes).
      xamlNode* c = b->copy();
      replace(c);
      b = static_cast<xamlVisualBrush*>(c);
    }
    b->markTiny(m);
    changed = true;
  });
  if (changed) n->contentFlags(true);
}

void xamlOptiTinyVisualReplace(xamlStOptimize* st, xamlStOptimize::iterator* it) {
  xamlNode* n = it ? it->current() : nullptr;
  if (!n || !st->m_colors) return;
  bool nested = false;
  forEachBrush(n, [&](xamlNode* brush, auto) {
    if (brush && brush->type() == xamlIdVisualBrush) {
      auto* b = static_cast<xamlVisualBrush*>(brush);
      if (b->isTiny() && b->visual() && (b->visual()->contentFlags(false) & xamlContentTinyVisual)) nested = true;
    }
  });
  // Tiny brushes inside the visuals go first: drawn as they stand they would paint their 200 x 200 square.
  if (nested) st->walkVisuals(n, it->matrixAt(0));
  bool changed = false;
  forEachBrush(n, [&](xamlNode* brush, auto replace) {
    if (!brush || brush->type() != xamlIdVisualBrush) return;
    auto* b = static_cast<xamlVisualBrush*>(brush);
    if (!b->isTiny() || !b->visual()) return;
    xamlColor_t c{};
    if (!b->averageColor(st, c)) return;
    // The bake moved the brush's opacity into its visual: the average carries it already.
    replace(solidBrush(st, c, b->isBaked() ? 1.0f : b->opacity()));
    changed = true;
  });
  if (changed) n->contentFlags(true);
}

// ---- The visual brush's side ----------------------------------------------------------------------------

void xamlVisualBrush::markTiny(const xamlMatrix_t& m) {
  m_tiny = 1;
  m_tinyTarget = tinyTarget(m);
  m_deviceViewport = {0, 0, 200, 200};
}

xamlRect_t xamlVisualBrush::tinyTarget(const xamlMatrix_t& m) {
  xamlMatrix_t inverse = xamlMatrix_t::Identity();
  xamlRect_t t{0, 0, 200, 200};
  if (!m.identity) {
    const float d = m.determinant();
    if (!std::isfinite(d) || std::fabs(d) < xamlEpsilon) return m_viewport;
    m.invert(inverse);
    inverse.transformRect(t);
  }
  return t;
}

bool xamlVisualBrush::averageColor(xamlStOptimize* st, xamlColor_t& out) {
  qzrColorMgr* colors = st->m_colors;
  if (!colors || !m_visual) return false;
  qzrRect_t v;
  qzrRectSetRounded(v, m_deviceViewport);
  if (v.isEmpty()) return false;
  // Recomputed: the bake may have given the visual the brush's opacity.
  const bool alpha = (m_visual->contentFlags(true) & xamlContentTransparency) != 0;
  const qzrPixelFormat_t& f = colors->format(alpha ? qzrColorMgr::fmtBlendAlpha : qzrColorMgr::fmtBlend);
  qzrPixelFormat_t maskFormat;
  qzrPixelFormat_t::init(1, {uint32_t(std::max(st->m_resX, 1)), uint32_t(std::max(st->m_resY, 1))}, maskFormat);
  qzrBitmapFeral coverage(&maskFormat, v, true);
  qzrBitmapFeral image(&f, v, true);
  coverage.erase(true);
  image.erase(false);
  colors->setFormats();
  xamlStDraw draw(colors, st->m_memory, nullptr, st->m_config, st->m_page, st->m_ticket);
  ++draw.m_maskNesting;
  draw.m_clips.pushClipRect(v);
  draw.m_textureX = v.left;
  draw.m_textureY = v.top;
  m_visual->draw(v, &draw, &coverage, &image);
  qzrColorRef_t avg{};
  avg.profileId = colors->blendProfileId();
  avg.value = {};
  image.averageColor(avg, coverage);
  qzrColorValue_t& value = avg.value;
  value.alpha = value.alpha > 1.0f ? 1.0f : value.alpha;
  if (f.planeCount && (f.planes[0].flags & qzrPlaneFormat_t::flReversed)) value.flags |= qzrColorValue_t::flReversed;
  return markupColor(colors->blendProfile(), avg.profileId, value, out);
}
