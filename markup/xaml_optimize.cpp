#include "markup/xaml_optimize.h"

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "foundation/stream/stream.h"
#include "markup/xaml_anchor.h"
#include "markup/xaml_brush.h"
#include "markup/xaml_canvas.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_path.h"
#include "markup/xaml_resource_dictionary.h"
#include "markup/xaml_stroke.h"
#include "markup/xaml_glyphs.h"
#include "markup/xaml_gradient.h"
#include "markup/xaml_tiled_brush.h"
#include "ticket/ticket.h"

namespace {

const char* const kCancelSource = "cimConsumer::deliverPage";

xamlResourceDictionary* scopeOf(xamlStOptimize* state, xamlNode* n) {
  if (n->type() != xamlIdFixedPage && n->type() != xamlIdCanvas) return nullptr;
  return state->m_factory ? state->m_factory->resourcesOf(n) : nullptr;
}

void cancelCheck(cmnProgress* progress) {
  if (progress && progress->abortRequested()) throw cmnException(kCancelSource, "Cancel detected");
}

// Detaches and deletes a node the walk has already left.
void discard(xamlNode* n) {
  xamlLeaveAnchors(n);
  n->detach();
  delete n;
}

// Puts a walked visual back into its brush: the holder's only child, or the holder itself when a pass
// left more than one node in it.
void restoreVisual(xamlVisualBrush* vb, xamlNode* holder) {
  xamlNode* first = holder->firstChild();
  if (first && first->nextSibling()) {
    // After the bake the holder needs the bounds the bake gave its children.
    if (vb->isBaked()) {
      xamlRect_t box;
      holder->computeBounds(xamlMatrix_t::Identity(), xamlRect_t::unbounded(), box);
    }
    vb->setVisual(holder);
    return;
  }
  if (first) holder->removeChild(first);
  vb->setVisual(first);
  delete holder;
}

}  // namespace

// ---- The walk -------------------------------------------------------------------------------------

xamlStOptimize::iterator::~iterator() {
  while (!m_scoped.empty()) {
    m_scoped.pop_back();
    m_state->pop();
  }
}

void xamlStOptimize::iterator::enter(xamlNode* n) {
  iterator_mtx::enter(n);
  if (xamlResourceDictionary* d = scopeOf(m_state, n)) {
    m_state->push(d);
    m_scoped.push_back(n);
  }
}

void xamlStOptimize::iterator::leave(xamlNode* n) noexcept {
  iterator_mtx::leave(n);
  if (!m_scoped.empty() && m_scoped.back() == n) {
    m_scoped.pop_back();
    m_state->pop();
  }
}

xamlNode* xamlStOptimize::iterator::start(xamlNode* root, const xamlMatrix_t& matrix) {
  while (!m_scoped.empty()) {
    m_scoped.pop_back();
    m_state->pop();
  }
  m_stack.assign(1, matrix);
  m_root = root;
  m_current = root ? descend(root) : nullptr;
  return m_current;
}

void xamlStOptimize::addCallback(Callback callback, uint32_t list) {
  if (!callback || list >= kPassLists) return;
  m_passes[list].push_back(callback);
  if (m_listsInUse < int32_t(list) + 1) m_listsInUse = int32_t(list) + 1;
  m_walkFlags |= walkRegistered;
}

void xamlStOptimize::clearCallbacks() noexcept {
  for (int32_t i = 0; i < m_listsInUse; ++i) m_passes[i].clear();
  m_listsInUse = 0;
  m_walkFlags &= ~uint32_t(walkRegistered);
}

void xamlStOptimize::walk(xamlNode* root, const xamlMatrix_t* matrix) {
  if (!(m_walkFlags & walkRegistered) || !root) return;
  iterator it(this);
  xamlNode* n = it.start(root, matrix ? *matrix : xamlMatrix_t::Identity());
  while (n) {
    for (int32_t list = 0; list < m_listsInUse && n; ++list) {
      // By index: a callback may register more of the list while it runs.
      for (size_t i = 0; i < m_passes[list].size(); ++i) {
        m_passes[list][i](this, &it);
        n = it.current();
        if (!n) break;
      }
    }
    if (!n) break;
    walkVisuals(n, it.matrixAt(0));
    n = it.next();
  }
}

// The visuals of the node's visual brushes, each walked under the brush's mapping: the stroke and fill of
// a Path, the fill of a Glyphs element, any node's opacity mask (with the mask flag set). Shared brushes
// and shared visuals are left alone: the passes would rewrite them for one use only; the stroke passes
// have made private copies of those whose content the passes change. The visual is walked inside a
// holding Canvas, so a pass that deletes or replaces the visual's root leaves the brush pointing at what
// took its place.
void xamlStOptimize::walkVisuals(xamlNode* n, const xamlMatrix_t& m) {
  auto inner = [&](xamlNode* b, bool mask) {
    if (!b || b->type() != xamlIdVisualBrush || b->isResource()) return;
    auto* vb = static_cast<xamlVisualBrush*>(b);
    xamlNode* v = vb->visual();
    if (!v || v->isResource() || vb->isDegenerate()) return;
    // A baked brush's visual is in device pixels already.
    const xamlMatrix_t im =
        vb->isBaked() ? m : xamlTiledBrush::viewboxMatrix(vb->viewbox(), vb->viewport(), vb->brushMatrix(m));
    auto* holder = new xamlCanvas(nullptr, nullptr, 1.0f);
    vb->takeVisual();
    holder->prependChild(v);
    const uint32_t saved = m_walkFlags & walkInMaskVisual;
    if (mask) m_walkFlags |= walkInMaskVisual;
    try {
      walk(holder, &im);
    } catch (...) {
      m_walkFlags = (m_walkFlags & ~uint32_t(walkInMaskVisual)) | saved;
      restoreVisual(vb, holder);
      throw;
    }
    m_walkFlags = (m_walkFlags & ~uint32_t(walkInMaskVisual)) | saved;
    restoreVisual(vb, holder);
  };
  if (auto* p = dynamic_cast<xamlPath*>(n)) {
    inner(p->strokeBrush(), false);
    inner(p->fillBrush(), false);
  } else if (auto* g = dynamic_cast<xamlGlyphs*>(n)) {
    inner(g->fillBrush(), false);
  }
  inner(n->opacityMask(), true);
}

// ---- Passes ---------------------------------------------------------------------------------------

void xamlStOptimize::OptiRemoveInvisible(xamlStOptimize*, iterator* it) {
  // The walk's root stays: a page, or a visual its brush points at.
  for (xamlNode* n = it->current(); n && n != it->root() && n->isInvisible(it->matrixAt(0)); n = it->current()) {
    it->next();
    discard(n);
  }
}

void xamlOptiFlattenCanvas(xamlStOptimize* state, xamlStOptimize::iterator* it) {
  for (xamlNode* n = it->current(); n && n->type() == xamlIdCanvas && n->parent(); n = it->current()) {
    const bool empty = !n->firstChild();
    if (!empty && (n->opacity() != 1.0f || n->opacityMask() || n->renderTransform() || n->clip() ||
                   scopeOf(state, n)))
      return;
    xamlNode* parent = n->parent();
    while (xamlNode* c = n->firstChild()) {
      n->removeChild(c);
      parent->insertBefore(n, c);
    }
    it->next();
    discard(n);
  }
}

void xamlOptiFoldSolidMask(xamlStOptimize*, xamlStOptimize::iterator* it) {
  if (xamlNode* n = it->current()) xamlFoldSolidOpacityMask(n);
}

const xamlPassTable& xamlPagePasses() {
  static const xamlPassTable table = [] {
    xamlPassTable t;
    t.strokedGlyphs = xamlGlyphsStroked::OptiConvertStrokedGlyphs;
    t.removeInvisible = xamlStOptimize::OptiRemoveInvisible;
    t.blackText = xamlGlyphs::OptiBlackText;
    t.greekVectorize = xamlGlyphs::OptiGreekVectorize;
    t.strokePasses = xamlRunStrokePasses;
    t.foldSolidMask = xamlOptiFoldSolidMask;
    t.flattenCanvas = xamlOptiFlattenCanvas;
    t.mirroredTiling = xamlOptiMirroredTiling;
    t.tinyImageTiles = xamlOptiTinyImageTiles;
    t.tinyVisualMark = xamlOptiTinyVisualMark;
    t.tinyVisualReplace = xamlOptiTinyVisualReplace;
    t.linearGradients = xamlOptiLinearGradients;
    t.radialGradients = xamlOptiRadialGradients;
    // Later passes register here: flattening and stroke conversion, tiny tiles and mirrored tiling,
    // gradients, stroked glyphs, black text, greeking and vectorising.
    return t;
  }();
  return table;
}

// ---- The schedule ---------------------------------------------------------------------------------

bool xamlOptimizePage(xamlStOptimize* st, xamlNode* root, cmnProgress* progress, qzrRect_t& pixels,
                      const xamlPassTable& p) {
  if (!root) return false;
  // Phase 1.
  st->clearCallbacks();
  st->addCallback(p.strokedGlyphs, 0);
  st->addCallback(p.removeInvisible, 0);
  if (st->m_ticket && st->m_ticket->isBlackText()) st->addCallback(p.blackText, 0);
  if (p.greekVectorize && st->m_config && (st->m_config->glyphsVectorize() || st->m_config->glyphsGreek()))
    st->addCallback(p.greekVectorize, 0);
  // The glyph passes first: outlined and vectorised runs become paths whose curves and strokes the
  // flattening and stroke conversion below must see.
  st->walk(root, nullptr);
  cancelCheck(progress);
  st->clearCallbacks();
  if (p.strokePasses) {
    p.strokePasses(st, root);
    cancelCheck(progress);
  }
  // The cached flags may predate content that the layout stages or the passes added.
  const uint16_t f = root->contentFlags(true);
  if (f & (xamlContentBezier | xamlContentArcs | xamlContentRadialGradient)) st->addCallback(p.flatten, 0);
  st->addCallback(p.tinyImageTiles, 0);
  st->addCallback(p.mirroredTiling, 0);
  st->addCallback(p.tinyVisualMark, 0);
  if (f & (xamlContentLinearGradient | xamlContentRadialGradient)) {
    st->addCallback(p.linearGradients, 0);
    st->addCallback(p.radialGradients, 0);
  }
  if (f & xamlContentStroke) st->addCallback(p.strokeConversion, 0);
  st->addCallback(p.foldSolidMask, 0);
  st->walk(root, nullptr);
  cancelCheck(progress);

  // The device bake: from here on every coordinate is in device pixels.
  root->bakeTransform(st->m_device);
  xamlRect_t box;
  root->computeBounds(xamlMatrix_t::Identity(), st->m_pageBox, box);
  box.intersect(st->m_pageBox);
  st->clearCallbacks();
  if (box.isEmpty()) return false;
  qzrRectSetCovering(pixels, box);
  if (pixels.isEmpty()) return false;

  // Phase 2.
  const uint16_t j = root->contentFlags(true);
  st->addCallback(p.flattenCanvas, 1);
  if (j & xamlContentTinyVisual) st->addCallback(p.tinyVisualReplace, 1);
  st->walk(root, nullptr);
  const uint16_t l = root->contentFlags(true);
  cancelCheck(progress);
  st->clearCallbacks();
  if (p.insertGroups && (l & xamlContentTransparency)) root->insertAnchors(st->m_config, st->m_factory);
  return true;
}

void xamlNode::leaveAnchor() noexcept {
  for (xamlNode* a = parent(); a; a = a->parent())
    if (a->type() == xamlIdAnchor) {
      static_cast<xamlAnchor*>(a)->removeMember(this);
      return;
    }
}
