/*
 * Holds the property setters shared by drawn elements and the steps for drawing a leaf element
 * into a band. xamlElementBand narrows the box to the band and keeps the element's clip on the
 * stack for its lifetime. xamlDrawOpacityMask renders a mask brush to an alpha bitmap, and
 * xamlPaintThroughCoverage paints the brush and then updates the enclosing group's accumulator.
 */
#include "markup/xaml_element.h"

#include "markup/xaml_brush.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"
#include "raster/color/color_mgr.h"
#include "raster/memory/bitmap_storage.h"

template <class Base>
xamlNode* xamlElement<Base>::clip() {
  return m_clip;
}

template <class Base>
void xamlElement<Base>::setClip(xamlNode* geometry) {
  if (geometry && geometry->type() != xamlIdPathGeometry) return;
  m_clip = static_cast<xamlGeometry*>(geometry);
}

template <class Base>
void xamlElement<Base>::setOpacityMask(xamlNode* brush) {
  if (brush && !xamlIsBrushType(brush->type())) return;
  m_mask = brush;
}

template <class Base>
void xamlElement<Base>::setRenderTransform(xamlMatrix* t) {
  // Setting the transform already held must not delete it, hence the pointer comparison.
  if (t != m_transform && m_transform && !m_transform->isResource()) delete m_transform;
  m_transform = t;
}

template <class Base>
xamlMatrix_t xamlElement<Base>::underTransform(const xamlMatrix_t& m0) const {
  if (!m_transform || m_transform->matrix().identity) return m0;
  xamlMatrix_t m = m_transform->matrix();
  m.append(m0);
  return m;
}

// The member bodies are visible in this file alone, so another Base needs its own instantiation
// here.
template class xamlElement<xamlTreeNode>;
template class xamlElement<xamlContainerNode>;

// ---- Band drawing of a leaf element ---------------------------------------------------------------------

xamlElementBand::~xamlElementBand() {
  // Also pops when begin pushed the clip and then returned false. One flag records one push, so
  // begin may run only once per object.
  if (m_pushed) m_state->m_clips.popClip();
}

bool xamlElementBand::begin(const qzrRect_t& band, const xamlRect_t& box, xamlGeometry* clip, qzrBitmap* bandBitmap) {
  qzrRectSetCoveringClamped(rect, box);
  qzrRectIntersect(rect, band);
  if (rect.isEmpty()) return false;
  if (clip) {
    m_state->m_clips.pushClip(clip, m_state, bandBitmap, rect);
    m_pushed = true;
  }
  const qzrClip* top = m_state->m_clips.top();
  outerMask = top ? top->mask : nullptr;
  if (outerMask && !clip) qzrRectIntersect(rect, outerMask->rect());
  return !rect.isEmpty();
}

void xamlDrawOpacityMask(xamlNode* maskBrush, const qzrRect_t& rect, xamlStDraw* state, qzrBitmap& coverage,
                         std::unique_ptr<qzrBitmap>& out) {
  // On this return out keeps whatever it held before.
  if (!maskBrush || !state->m_colors) return;
  auto* b = new qzrBitmapFeral(&state->m_colors->format(qzrColorMgr::fmtAlpha), coverage.rect(), true);
  out.reset(b);
  b->pin();
  b->erase(false);  // transparent: the mask brush paints what shows
  maskBrush->draw(rect, state, &coverage, b);
}

void xamlPaintThroughCoverage(xamlBrush* brush, const qzrRect_t& rect, xamlStDraw* state, qzrBitmap& coverage,
                              const qzrBitmap* mask, float opacity, qzrBitmap& bandBitmap, uint32_t* tag,
                              qzrBitmap* accumulator, xamlNode* element) {
  // Only the modeCoverageUnused bit is put back, even if painting throws; other mode bits changed
  // meanwhile stay changed.
  const uint32_t before = state->m_mode;
  struct Restore {
    xamlStDraw* s;
    uint32_t unused;
    ~Restore() { s->m_mode = (s->m_mode & ~xamlStDraw::modeCoverageUnused) | unused; }
  } restore{state, before & xamlStDraw::modeCoverageUnused};
  if (accumulator)
    state->m_mode &= ~xamlStDraw::modeCoverageUnused;
  else
    state->m_mode |= xamlStDraw::modeCoverageUnused;
  brush->paint(rect, state, coverage, mask, opacity, bandBitmap, tag);
  if (accumulator) {
    // 0xEE adds the coverage and 0x22 removes it. The element is consulted only while modeSubtract
    // is set, so it must not be null then.
    const bool add = !(state->m_mode & xamlStDraw::modeSubtract) || element->isAnchored();
    accumulator->rasterOp(coverage, rect, rect, add ? 0xEE : 0x22);
  }
}
