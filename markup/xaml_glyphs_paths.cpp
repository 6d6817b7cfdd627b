// Glyph runs as paths: outlined text (its outlines stroked one unit wide in its fill colour), vectorising
// (filled outlines) and greeking (one filled rectangle per glyph), the optimiser passes that decide them,
// and the black-text pass.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "config/cfg_base.h"
#include "fonts/faces/font.h"
#include "foundation/core/error_log.h"
#include "markup/xaml_brush.h"
#include "markup/xaml_color.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_glyphs.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_path.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_services.h"
#include "markup/xaml_tiled_brush.h"

namespace {

const char* const kStroked = "xamlGlyphsStroked::OptiConvertStrokedGlyphs";

// convert treats anything other than greekIt as vectorizeIt, so none has to be turned away before
// calling it.
enum Decision { none, greekIt, vectorizeIt };

// Each size limit counts only while its own switch is on, and both limits are inclusive. With
// greekAt 3 and vectorizeAt 50, sizes 3 and 50 are converted and size 10 stays text. Where the two
// ranges overlap, greeking wins.
struct Thresholds {
  bool greek, vectorize;
  float greekAt, vectorizeAt;
  // Greeking is decided first.
  Decision decide(float s) const {
    if (greek && greekAt >= s) return greekIt;
    if (vectorize && vectorizeAt <= s) return vectorizeIt;
    return none;
  }
};

// The em square of the run mapped by `m`, then the accumulated and device matrices.
float deviceEmSize(xamlGlyphs* g, const xamlMatrix_t& m, xamlStOptimize* state, const xamlMatrix_t& accumulated) {
  xamlRect_t r{0, 0, g->emSize(), g->emSize()};
  xamlMatrix_t t = m;
  t.append(accumulated);
  t.append(state->m_device);
  if (!t.identity) t.transformRect(r);
  // The larger side decides: a 12-unit em under a total scale of 2 across and 1 down measures 24
  // by 12, and 24 is returned.
  return std::max(r.width(), r.height());
}

xamlNode* convert(xamlGlyphs* g, Decision d, xamlStOptimize* state) {
  return d == greekIt ? g->greek(state) : g->vectorize(state);
}

}  // namespace

// Moves the run's look onto a new path around `geometry`. The transform is rebuilt from its value
// because the run still holds its own, whereas fill, clip and mask leave the run through
// takeProperties. The run is spent afterwards: callers discard it, or pass a copy when it is
// shared.
xamlNode* xamlGlyphs::toPath(xamlStOptimize* state, xamlGeometry* geometry) {
  xamlPath::Record r;
  r.data = geometry;
  if (m_transform) r.transform = state->m_factory ? state->m_factory->createMatrix(m_transform->matrix())
                                                  : new xamlMatrix(m_transform->matrix());
  r.opacity = m_opacity;
  takeProperties(r.fill, r.clip, r.mask);
  auto* path = new xamlPath(r);
  // The path took a reference of its own to shared brushes: the run's go with it.
  if (path->fillBrush() && path->fillBrush()->isResource()) path->fillBrush()->release();
  if (path->opacityMask() && path->opacityMask()->isResource()) path->opacityMask()->release();
  if (!m_box.isEmpty()) path->growBox(m_box);
  return path;
}

// Builds one geometry from the outlines of the placed glyphs. Returns null, with the run still
// intact, when there is no font, glyph source or strike; callers choose whether that is an error.
// The scratch buffers belong to the optimiser state and greek uses one of them too, so nothing can
// be kept there between conversions.
xamlNode* xamlGlyphs::vectorize(xamlStOptimize* state) {
  glyphsFlatten();
  xamlGlyphSources* sources = m_services->glyphSources();
  FaceUse use;
  use.font = font();
  if (!use.font || !sources) return nullptr;
  use.face = use.font->refFace(m_faceIndex);
  // The identity matrix keeps outlines in the run's own units; the run's transform is not lost,
  // since toPath puts it on the path.
  use.strike = makeStrike(*use.face, xamlMatrix_t::Identity(), true);
  if (!use.strike) return nullptr;
  xamlGlyphPaths paths{&state->m_buffer3, &state->m_buffer2, &state->m_buffer1};
  paths.figures->clear();
  paths.segments->clear();
  paths.points->clear();
  use.strike->activate();
  use.active = true;
  for (const xamlGlyphPlacement_t& p : m_placements) {
    xamlGlyphSource* g = sources->getGlyph(*use.strike, p.glyph);
    if (!g) continue;
    g->writeGeom({p.x, p.y}, paths);
    sources->releaseGlyph(*use.strike, g);
  }
  use.end();
  // Buffer lengths are in bytes, so each is divided by its element size to give a count. With no
  // outlines the counts are 0 and a path is still made.
  auto* geometry = new xamlGeometry(
      uint32_t(paths.figures->length() / sizeof(xamlFigure_t)),
      reinterpret_cast<const xamlFigure_t*>(paths.figures->begin()),
      uint32_t(paths.segments->length() / sizeof(xamlSegment_t)),
      reinterpret_cast<const xamlSegment_t*>(paths.segments->begin()),
      uint32_t(paths.points->length() / sizeof(xamlPoint_t)), reinterpret_cast<const xamlPoint_t*>(paths.points->begin()),
      xamlFillNonZero);
  return toPath(state, geometry);
}

xamlNode* xamlGlyphs::greek(xamlStOptimize* state) {
  glyphsFlatten();
  FaceUse use;
  use.font = font();
  if (!use.font) return nullptr;
  use.face = use.font->refFace(m_faceIndex);
  use.strike = makeStrike(*use.face, xamlMatrix_t::Identity(), true);
  if (!use.strike) return nullptr;
  cmnBuffer<unsigned char>& rects = state->m_buffer1;
  rects.clear();
  const cmnOtf& reader = use.face->reader();
  for (const xamlGlyphPlacement_t& p : m_placements) {
    if (!reader.hasGlyph(p.glyph)) continue;
    xamlRect_t r = glyphBox(*use.face, *use.strike, p.glyph);
    // The glyph's box is relative to its own origin, and the placement moves it into the run: a
    // box from x 1 to 6 placed at x 20 covers 21 to 26.
    r = {r.x0 + p.x, r.y0 + p.y, r.x1 + p.x, r.y1 + p.y};
    // Longer runs than the buffer holds grow it by another 16,384 rectangles.
    if (rects.available() < sizeof r && !rects.grow(262144))
      throw cmnException("xamlGlyphs::greek", "Out of memory growing greeking rectangles");
    memcpy(rects.cursor(), &r, sizeof r);
    rects.setLength(rects.length() + sizeof r);
  }
  use.end();
  auto* geometry = new xamlGeometry(reinterpret_cast<const xamlRect_t*>(rects.begin()),
                                    uint32_t(rects.length() / sizeof(xamlRect_t)), xamlFillNonZero);
  return toPath(state, geometry);
}

// ---- Passes -------------------------------------------------------------------------------------------

void xamlGlyphsStroked::OptiConvertStrokedGlyphs(xamlStOptimize* state, xamlStOptimize::iterator* it) {
  auto* g = dynamic_cast<xamlGlyphs*>(it->current());
  if (!g || g->type() != xamlIdGlyphs || !g->isStroked()) return;
  // Conversion empties the run and the fill is released below, so shared resources are first made
  // the run's own.
  g->privatizeResources(0xFFFF);
  xamlNode* path = g->vectorize(state);
  if (!path) throw cmnException(kStroked, "Failed to vectorize glyphs");
  // replace hands back the old run, which is deleted here. From now on the tree holds the path,
  // even if a check below throws.
  delete it->replace(path);
  auto* p = static_cast<xamlPath*>(path);
  xamlNode* fill = p->fillBrush();
  if (!fill || fill->type() != xamlIdSolidColorBrush)
    throw cmnException(kStroked, "Vectorized glyphs have non-solidcolor brush fill");
  const xamlColor_t color = static_cast<xamlSolidColorBrush*>(fill)->color();
  const float opacity = fill->opacity();
  // The pen is created while the fill still exists, since the copied colour can carry a profile
  // pointer that the fill holds.
  xamlNode* pen = state->m_factory ? state->m_factory->createSolidColorBrush(color, opacity)
                                   : new xamlSolidColorBrush(color, opacity, nullptr);
  p->releaseFill();
  p->setStrokeThickness(pen, 1.0f);
}

void xamlGlyphs::OptiGreekVectorize(xamlStOptimize* state, xamlStOptimize::iterator* it) {
  xamlNode* n = it->current();
  if (!n || n->isResource() || !state->m_config) return;
  const cfgBase* c = state->m_config;
  const Thresholds t{c->glyphsGreek(), c->glyphsVectorize(), c->glyphsGreekThreshold(), c->glyphsVectorizeThreshold()};
  const xamlMatrix_t& acc = it->matrixAt(0);

  // Visual brushes whose visual is a glyph run: the brush keeps its place with a converted visual.
  auto visit = [&](xamlNode* brush, bool setterReleases, auto replaceBrush) {
    auto* vb = dynamic_cast<xamlVisualBrush*>(brush);
    if (!vb || brush->type() != xamlIdVisualBrush) return;
    auto* g = dynamic_cast<xamlGlyphs*>(vb->visual());
    if (!g || g->type() != xamlIdGlyphs) return;
    xamlMatrix_t m = g->renderTransform() ? g->renderTransform()->matrix() : xamlMatrix_t::Identity();
    m.append(xamlTiledBrush::viewboxMatrix(vb->viewbox(), vb->viewport(), xamlMatrix_t::Identity()));
    const Decision d = t.decide(deviceEmSize(g, m, state, acc));
    // Deciding before anything is privatised leaves brushes that need no conversion shared.
    if (d == none) return;
    if (brush->isResource()) {
      // privatize gives the node's reference back; setters that drop the previous brush give another.
      if (setterReleases) brush->addRef();
      vb = static_cast<xamlVisualBrush*>(brush->privatize());
      replaceBrush(vb);
    }
    std::unique_ptr<xamlGlyphs> copy;
    xamlGlyphs* source = g;
    // Conversion strips a run of its fill, clip and mask, so a shared run is copied and the copy
    // is used up instead. The copy is freed when visit returns.
    if (g->isResource()) {
      copy = std::make_unique<xamlGlyphs>(*g, nullptr);
      source = copy.get();
    }
    if (xamlNode* path = convert(source, d, state)) vb->setVisual(path);  // the old visual goes
  };
  if (xamlNode* mask = n->opacityMask())
    visit(mask, false, [&](xamlNode* b) { n->setOpacityMask(b); });
  if (auto* p = dynamic_cast<xamlPath*>(n); p && n->type() == xamlIdPath) {
    visit(p->fillBrush(), true, [&](xamlNode* b) { p->setFill(b); });
    visit(p->strokeBrush(), true, [&](xamlNode* b) { p->setStroke(b); });
  }
  auto* g = dynamic_cast<xamlGlyphs*>(n);
  if (!g || n->type() != xamlIdGlyphs) return;
  visit(g->fillBrush(), true, [&](xamlNode* b) { g->setFill(b); });
  const Decision d = t.decide(deviceEmSize(g, xamlMatrix_t::Identity(), state, acc));
  if (d == none) return;
  if (xamlNode* path = convert(g, d, state)) delete it->replace(path);
}

void xamlGlyphs::OptiBlackText(xamlStOptimize* state, xamlStOptimize::iterator* it) {
  // What a mask lets through depends on the alpha of its content, so opaque black there would
  // change what shows.
  if (state->m_walkFlags & xamlStOptimize::walkInMaskVisual) return;
  auto* g = dynamic_cast<xamlGlyphs*>(it->current());
  if (!g || g->type() != xamlIdGlyphs) return;
  // Value-initialising leaves the channels at zero, which as three 8-bit channels without a
  // profile is black. Alpha and brush opacity are both 1, so a translucent fill turns opaque,
  // while the run's own opacity is kept.
  xamlColor_t black{};
  black.profile = nullptr;
  black.value.count = 3;
  black.value.flags = qzrColorValue_t::fl8;
  black.value.alpha = 1.0f;
  g->setFill(state->m_factory ? state->m_factory->createSolidColorBrush(black, 1.0f)
                              : new xamlSolidColorBrush(black, 1.0f, nullptr));
}
