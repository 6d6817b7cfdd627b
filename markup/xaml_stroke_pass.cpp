// The curve flattening pass and the stroke conversion pass: what the page optimiser runs on every node
// before the device bake, so that drawing sees only poly-line fills and thin strokes.
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "markup/xaml_canvas.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_glyphs.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_path.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"
#include "markup/xaml_stroke.h"
#include "markup/xaml_tiled_brush.h"

namespace {

// A brush another owner can take over: a shared one gains a reference, a private one is copied.
xamlNode* takeable(xamlNode* brush) {
  if (!brush) return nullptr;
  if (brush->isResource()) {
    brush->addRef();
    return brush;
  }
  return brush->copy();
}

// Drops a node a path no longer points at: shared ones lose a reference, private ones go.
void dropNode(xamlNode* n) noexcept {
  if (!n) return;
  if (n->isResource())
    n->release();
  else
    delete n;
}

xamlStrokeProps_t penOf(const xamlPath::Stroke_t& s) {
  xamlStrokeProps_t p;
  p.thickness = s.thickness;
  p.miterLimit = s.miterLimit;
  p.dashOffset = s.dashOffset;
  p.startCap = s.startLineCap;
  p.endCap = s.endLineCap;
  p.dashCap = s.dashCap;
  p.lineJoin = s.lineJoin;
  if (s.dashes && !s.dashes->empty()) {
    p.dashes = s.dashes->data();
    p.dashCount = static_cast<uint32_t>(s.dashes->size());
  }
  return p;
}

void privateData(xamlPath* p) {
  xamlGeometry* d = p->data();
  if (d && d->isResource()) p->setData(new xamlGeometry(*d));
}

// Puts the new paths beside P: inside a Canvas with P when P's opacity, mask, clip or transform must
// apply to all as one (P first, then the new paths in order), else each straight after P, one after the
// other (so the last ends up first after P).
void place(xamlPath* p, const std::vector<xamlPath*>& added) {
  xamlNode* parent = p->parent();
  if (!parent) {
    for (xamlPath* a : added) delete a;
    return;
  }
  const bool group = p->opacity() != 1.0f || p->opacityMask() || p->clip() || p->renderTransform();
  if (!group) {
    for (xamlPath* a : added) parent->insertAfter(p, a);
    return;
  }
  auto* canvas = new xamlCanvas(nullptr, nullptr, p->opacity());
  parent->insertBefore(p, canvas);
  parent->removeChild(p);
  canvas->appendChild(p);
  // The canvas takes P's mask, clip and transform; the copies the new paths made of them go.
  canvas->setOpacityMask(p->opacityMask());
  p->setOpacityMask(nullptr);
  canvas->setClip(p->clip());
  p->setClip(nullptr);
  if (xamlMatrix* t = p->renderTransform()) {
    canvas->setRenderTransform(t->isResource() ? t : static_cast<xamlMatrix*>(t->copy()));
    p->setRenderTransform(nullptr);
  }
  p->setOpacity(1.0f);
  for (xamlPath* a : added) {
    canvas->appendChild(a);
    dropNode(a->opacityMask());
    a->setOpacityMask(nullptr);
    dropNode(a->clip());
    a->setClip(nullptr);
    a->setRenderTransform(nullptr);
    a->setOpacity(1.0f);
  }
  canvas->contentFlags(true);
}

void place(xamlPath* p, xamlPath* added) { place(p, std::vector<xamlPath*>{added}); }

// Whether P's stroke may become rectangles along the sides of its rectangle: flat caps, a miter join
// that keeps square corners, no dashes, opaque and without transparency, and a geometry that maps to
// an axis-aligned rectangle on the device.
bool rectangleCase(xamlPath* p, const xamlPath::Stroke_t& rec, bool curved, const xamlMatrix_t& total,
                   xamlPoint_t corners[4]) {
  if (curved || rec.startLineCap != xamlCapFlat || rec.endLineCap != xamlCapFlat || rec.lineJoin != xamlJoinMiter ||
      !(rec.miterLimit >= 2.0f) || p->opacity() != 1.0f || (p->contentFlags(false) & xamlContentTransparency) ||
      (rec.dashes && !rec.dashes->empty()))
    return false;
  return xamlAxisRectangle(p->data(), total, corners);
}

// A stroked axis-aligned rectangle: each side becomes a thin stroke of its own (a two-point line) or a
// filled rectangle of the pen's width around it, with the corners covered by extending the sides that
// meet there. Sides before the last are new paths; the last goes to a new path when P has a fill (P
// keeps fill and geometry), else it becomes P's own geometry.
void convertRectangle(xamlPath* p, const xamlPoint_t c[4], bool thin, uint32_t pen) {
  xamlGeometry* d = p->data();
  const xamlFigure_t& fig = d->figures()[0];
  const xamlSegment_t& seg = d->segments()[0];
  const bool closed = (fig.flags & xamlFigureClosed) != 0;
  const bool five = seg.count() == 5;
  const float h = p->strokeRecord()->thickness * 0.5f;
  struct Side {
    xamlPoint_t a, b;
    bool ea, eb;
  };
  std::vector<Side> sides;
  if (seg.flags & xamlSegStroked) {
    if (closed || five) sides.push_back({c[3], c[0], true, false});
    sides.push_back({c[2], c[3], true, closed});
    sides.push_back({c[1], c[2], false, false});
    sides.push_back({c[0], c[1], closed, true});
  } else if (closed && !five) {
    // Only the closing side of an unstroked rectangle is drawn.
    sides.push_back({c[3], c[0], true, false});
  } else {
    p->releaseStroke();
    p->contentFlags(true);
    return;
  }
  auto geometry = [&](const Side& s) {
    if (thin) {
      const xamlFigure_t f{xamlFigureFilled, {}, 0, 1};
      const xamlSegment_t g{xamlSegLine, xamlSegStroked, {}, 0, 2};
      const xamlPoint_t pts[2] = {s.a, s.b};
      return new xamlGeometry(1, &f, 1, &g, 2, pts, xamlFillNonZero);
    }
    float ux = s.b.x - s.a.x, uy = s.b.y - s.a.y;
    const float len = std::sqrt(ux * ux + uy * uy);
    ux /= len, uy /= len;
    const float nx = uy * h, ny = -ux * h;
    const float ax = s.a.x - (s.ea ? ux * h : 0), ay = s.a.y - (s.ea ? uy * h : 0);
    const float bx = s.b.x + (s.eb ? ux * h : 0), by = s.b.y + (s.eb ? uy * h : 0);
    const xamlFigure_t f{xamlFigureClosed | xamlFigureFilled, {}, 0, 1};
    const xamlSegment_t g{xamlSegLine, xamlSegStroked, {}, 0, 4};
    const xamlPoint_t pts[4] = {{ax + nx, ay + ny}, {ax - nx, ay - ny}, {bx - nx, by - ny}, {bx + nx, by + ny}};
    return new xamlGeometry(1, &f, 1, &g, 4, pts, xamlFillNonZero);
  };
  // A new path for one side: thin, it keeps P's pen and stroke brush; else the stroke brush fills it.
  auto sidePath = [&](const Side& s) {
    auto* n = new xamlPath(*p);
    n->releaseFill();
    if (thin) {
      n->setPenWidth(pen);
      n->addFlags(xamlPathStrokeInDevice);
    } else {
      n->setFill(takeable(n->strokeRecord()->stroke));
      n->releaseStroke();
    }
    n->setData(geometry(s));
    return n;
  };
  std::vector<xamlPath*> added;
  for (size_t i = 0; i + 1 < sides.size(); ++i) added.push_back(sidePath(sides[i]));
  if (p->fillBrush()) {
    added.push_back(sidePath(sides.back()));
    p->releaseStroke();
  } else {
    p->setData(geometry(sides.back()));
    if (thin) {
      p->setPenWidth(pen);
      p->addFlags(xamlPathStrokeInDevice);
    } else {
      p->setFill(takeable(p->strokeRecord()->stroke));
      p->releaseStroke();
    }
  }
  for (xamlPath* a : added) a->contentFlags(true);
  if (!added.empty()) place(p, added);
  p->contentFlags(true);
}

}  // namespace

void xamlFlattenPassNode(xamlStOptimize* state, xamlNode* node, const xamlMatrix_t& m) {
  if (node->isResource()) return;
  if (auto* p = dynamic_cast<xamlPath*>(node)) {
    privateData(p);
    if (xamlGeometry* d = p->data()) {
      const xamlPath::Stroke_t* s = p->strokeRecord();
      // The stroke's half width makes the flattener add tangent points near the curve ends.
      state->m_strokeHalfWidth = s && s->stroke ? s->thickness * 0.5f : 0.0f;
      d->flatten(state, s && s->stroke ? p : nullptr, m);
      state->m_strokeHalfWidth = 0;
    }
  }
  xamlNode* clip = node->clip();
  if (clip && clip->type() == xamlIdPathGeometry) {
    if (clip->isResource()) {
      clip = new xamlGeometry(*static_cast<xamlGeometry*>(clip));
      node->setClip(clip);
    }
    static_cast<xamlGeometry*>(clip)->flatten(state, nullptr, m);
  }
}

void xamlStrokePassNode(xamlStOptimize* state, xamlNode* node, const xamlMatrix_t& m) {
  if (node->isResource()) return;
  auto* p = dynamic_cast<xamlPath*>(node);
  if (!p) return;
  privateData(p);
  xamlConvertStroke(p, state, m);
}

void xamlConvertStroke(xamlPath* p, xamlStOptimize* state, const xamlMatrix_t& acc) {
  const xamlPath::Stroke_t* rec = p->strokeRecord();
  xamlGeometry* d = p->data();
  if (!rec || !rec->stroke || !d || (p->flags() & xamlPathStrokeInDevice)) return;
  if (!(rec->thickness > 0)) {
    p->releaseStroke();
    p->contentFlags(true);
    return;
  }
  xamlMatrix_t total = acc;
  total.append(state->m_device);
  const bool hasFill = p->fillBrush() != nullptr;
  const bool curved = (d->contentFlags(true) & (xamlContentBezier | xamlContentArcs)) != 0;
  const bool split = (curved || d->transform()) && hasFill;
  float w = std::fabs(xamlMatrixScale(total));
  if (!(w >= xamlEpsilon)) w = xamlEpsilon;
  const bool dashed = rec->dashes && !rec->dashes->empty();
  const cfgBase* cfg = state->m_config;

  xamlPoint_t corners[4];
  const bool rect = rectangleCase(p, *rec, curved, total, corners);
  // Thin strokes stay strokes, drawn by the line walkers with their pen width in device pixels.
  bool thin = false;
  uint32_t pen = 0;
  if (cfg && cfg->flattenThinStrokes() && !dashed) {
    float s = w;
    pen = xamlComputePenWidth(cfg, rec->thickness, s, state->m_resX, state->m_resY, thin);
  }
  if (rect) {
    // The rectangle's own transform goes into its points first.
    if (d->transform()) d->bakeTransform(xamlMatrix_t::Identity());
    convertRectangle(p, corners, thin, pen);
    return;
  }
  if (thin) {
    xamlPath* keeper = p;
    if (hasFill) {
      keeper = new xamlPath(*p);
      keeper->releaseFill();
      p->releaseStroke();
    }
    keeper->setPenWidth(pen);
    keeper->addFlags(xamlPathStrokeInDevice);
    if (keeper != p) place(p, keeper);
    keeper->contentFlags(true);
    p->contentFlags(true);
    return;
  }

  // Outlines, filled with the former stroke brush.
  xamlPath* target = p;
  if (hasFill) {
    target = new xamlPath(*p);
    target->releaseFill();
    target->setData(split ? new xamlGeometry(*d) : new xamlGeometry());
  }
  xamlGeometry* source = split || !hasFill ? target->data() : d;
  if (curved) source->flatten(state, p, acc);
  if (source->transform()) source->bakeTransform(xamlMatrix_t::Identity());
  auto* outline = new xamlGeometry();
  const xamlPath::Stroke_t* trec = target->strokeRecord();
  bool ok = false;
  std::string why;
  try {
    ok = trec && xamlStrokeOutline(state, penOf(*trec), w, *source, *outline);
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (!ok) {
    delete outline;
    if (target != p) delete target;
    // An empty outline is no failure: nothing of the stroke shows.
    const bool empty = !source->figureCount();
    p->releaseStroke();
    p->contentFlags(true);
    if (!empty)
      cmnErrorLog::Add(7, 5, 1, "xamlPath::convertStroke", "Stroke could not be converted; stroke left out%s%s",
                       why.empty() ? "" : ": ", why.c_str());
    return;
  }
  target->setData(outline);
  target->setFill(takeable(trec->stroke));
  target->releaseStroke();
  target->addFlags(xamlPathStrokeInDevice);
  if (target != p) {
    p->releaseStroke();
    place(p, target);
  }
  target->contentFlags(true);
  p->contentFlags(true);
}

namespace {

using NodeList = std::vector<std::pair<xamlNode*, xamlMatrix_t>>;

// The post-order walk of a visual starts from the matrix its brush maps it with.
class WalkFrom : public xamlNode::iterator_mtx {
 public:
  explicit WalkFrom(const xamlMatrix_t& m) { m_stack[0] = m; }
};

// A visual brush whose visual the passes will rewrite: a shared brush is replaced by a private copy
// through `set` (its other users keep the original), a shared visual by a private copy, and a visual
// that is a stroked Path goes into a Canvas of its own, so its outline can be placed beside it.
xamlVisualBrush* ownVisualBrush(xamlStOptimize* state, xamlNode* brush, uint16_t needs,
                                const std::function<void(xamlNode*)>& set) {
  if (!brush || brush->type() != xamlIdVisualBrush) return nullptr;
  auto* vb = static_cast<xamlVisualBrush*>(brush);
  xamlNode* v = vb->visual();
  if (!v || !(v->contentFlags(true) & needs)) return nullptr;
  if (vb->isResource()) {
    vb = static_cast<xamlVisualBrush*>(vb->copy());
    set(vb);
    v = vb->visual();
    if (!v) return nullptr;
  }
  if (v->isResource()) {
    // privatize hands over one reference, setVisual drops the brush's own.
    v->addRef();
    xamlNode* own = v->privatize();
    if (!own) {
      v->release();
      return nullptr;
    }
    vb->setVisual(v = own);
  }
  if (auto* p = dynamic_cast<xamlPath*>(v); p && p->strokeBrush()) {
    xamlFactory* f = state->m_factory;
    xamlNode* canvas = f ? f->createCanvas(nullptr, nullptr, 1.0f) : new xamlCanvas(nullptr, nullptr, 1.0f);
    vb->takeVisual();
    canvas->prependChild(v);
    vb->setVisual(canvas);
  }
  return vb;
}

// Every node of the subtree with its accumulated matrix, in post order, each preceded by the nodes of the
// visuals of its visual brushes (stroke, then fill, then opacity mask) under the brush's mapping: curves
// and strokes inside visuals are rewritten like those of the page.
void collect(xamlStOptimize* state, xamlNode* root, const xamlMatrix_t& base, uint16_t needs, NodeList& out) {
  xamlMatrix_t start = base;
  if (xamlMatrix* t = root->renderTransform()) {
    start = t->matrix();
    start.append(base);
  }
  WalkFrom it(start);
  for (xamlNode* n = it.first(root); n; n = it.next()) {
    const xamlMatrix_t m = it.matrixAt(0);
    if (n->isResource()) {
      out.emplace_back(n, m);
      continue;
    }
    auto inner = [&](xamlVisualBrush* vb) {
      if (!vb || vb->isDegenerate()) return;
      collect(state, vb->visual(), xamlTiledBrush::viewboxMatrix(vb->viewbox(), vb->viewport(), vb->brushMatrix(m)),
              needs, out);
    };
    if (auto* p = dynamic_cast<xamlPath*>(n)) {
      inner(ownVisualBrush(state, p->strokeBrush(), needs, [&](xamlNode* b) { p->setStroke(b); }));
      inner(ownVisualBrush(state, p->fillBrush(), needs, [&](xamlNode* b) { p->setFill(b); }));
    } else if (auto* g = dynamic_cast<xamlGlyphs*>(n)) {
      inner(ownVisualBrush(state, g->fillBrush(), needs, [&](xamlNode* b) { g->setFill(b); }));
    }
    xamlNode* mask = n->opacityMask();
    inner(ownVisualBrush(state, mask, needs, [&](xamlNode* b) {
      n->setOpacityMask(b);
      mask->release();
    }));
    // After its visuals: converting the node's stroke may copy or delete the brush that holds them.
    out.emplace_back(n, m);
  }
}

}  // namespace

void xamlRunStrokePasses(xamlStOptimize* state, xamlNode* root) {
  const uint16_t flags = root->contentFlags(true);
  const uint16_t curves = xamlContentArcs | xamlContentBezier | xamlContentRadialGradient;
  // Visual brushes whose content these passes or the gradient passes rewrite get private copies here.
  const uint16_t needs = (flags & curves ? curves : 0) | (flags & xamlContentStroke) |
                         (flags & (xamlContentLinearGradient | xamlContentRadialGradient));
  if (!needs) return;
  // The nodes and their matrices first: the passes change the tree around the node they visit.
  NodeList nodes;
  collect(state, root, xamlMatrix_t::Identity(), needs, nodes);
  if (flags & curves)
    for (auto& [n, m] : nodes) xamlFlattenPassNode(state, n, m);
  if (flags & xamlContentStroke)
    for (auto& [n, m] : nodes) xamlStrokePassNode(state, n, m);
  root->contentFlags(true);
}
