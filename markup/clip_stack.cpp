#include "markup/clip_stack.h"

#include <algorithm>
#include <memory>

#include "markup/xaml_path_geometry.h"
#include "markup/xaml_states.h"
#include "raster/memory/bitmap_storage.h"

namespace {

constexpr uint32_t kCopy = 0xCC;
constexpr uint32_t kAnd = 0x88;

bool inside(const qzrRect_t& r, const qzrRect_t& outer) {
  return r.left >= outer.left && r.right <= outer.right && r.top >= outer.top && r.bottom <= outer.bottom;
}

}  // namespace

qzrClip::qzrClip(const qzrRect_t& r, const qzrClip* parent) noexcept : rect(r) {
  if (parent) {
    qzrRectIntersect(rect, parent->rect);
    mask = parent->mask;
  }
}

qzrClip::qzrClip(const qzrPixelFormat_t*, xamlGeometry* geometry, const qzrClip* parent, xamlStDraw* state,
                 const qzrBitmap* band, const qzrRect_t& r)
    : rect(r) {
  if (parent) qzrRectIntersect(rect, parent->rect);
  if (rect.isEmpty()) return;
  const int32_t origin = band ? band->x : 0;
  state->m_mode &= ~xamlStDraw::modeStroke;  // a clip is always its geometry's fill
  const qzrRect_t aligned{xamlAlignLeft(rect.left, origin), rect.top, rect.right, rect.bottom};
  qzrRect_t covered = qzrRectEmpty;
  std::unique_ptr<qzrBitmap> spans(geometry->rasterizeFill(aligned, state, rect.left - aligned.left, nullptr, &covered));
  // The converter's bounds over `aligned`; within `rect` (the same rows) they only clamp.
  if (spans && !covered.isEmpty()) {
    covered.left = std::clamp(covered.left, rect.left, rect.right);
    covered.right = std::clamp(covered.right, rect.left, rect.right);
  }
  if (!spans || covered.isEmpty()) {
    rect = qzrRectEmpty;
    return;
  }
  rect = covered;
  const qzrRect_t area{xamlAlignLeft(rect.left, origin), rect.top, rect.right, rect.bottom};
  auto* m = new qzrBitmapFeral(spans->format, area, true);
  try {
    m->rasterOp(*spans, area, area, kCopy);
    if (parent && parent->mask) m->rasterOp(*parent->mask, rect, rect, kAnd);
  } catch (...) {
    delete m;
    throw;
  }
  mask = m;
  flags |= ownsMask;
}

qzrClip::qzrClip(const qzrPixelFormat_t* maskFormat, const qzrBitmap& bitmap, const qzrClip* parent)
    : rect(bitmap.rect()) {
  if (parent) qzrRectIntersect(rect, parent->rect);
  if (rect.isEmpty()) return;
  auto* m = new qzrBitmapFeral(maskFormat, rect, true);
  try {
    m->rasterOp(bitmap, rect, rect, kCopy);
    if (parent && parent->mask) m->rasterOp(*parent->mask, rect, rect, kAnd);
  } catch (...) {
    delete m;
    throw;
  }
  mask = m;
  flags |= ownsMask;
}

qzrClip::~qzrClip() {
  if ((flags & ownsMask) && mask) delete mask;
}

// ---- Stack ----------------------------------------------------------------------------------------

qzrRect_t qzrClip::Stack::pushClipRect(const qzrRect_t& r) {
  m_entries.reserve(m_entries.size() + 1);
  m_entries.push_back(new qzrClip(r, top()));
  return m_entries.back()->rect;
}

void qzrClip::Stack::pushRectOrRepeat(const qzrRect_t& r) {
  qzrClip* t = top();
  if (t && inside(r, t->rect)) {
    ++t->repeatCount;
    return;
  }
  pushClipRect(r);
}

qzrRect_t& qzrClip::Stack::pushClip(xamlGeometry* geometry, xamlStDraw* state, const qzrBitmap* band, qzrRect_t& r) {
  const bool isRect = geometry->rectClass() == xamlRectFilled;
  qzrRect_t covering;
  qzrRectSetCoveringClamped(covering, geometry->box());
  qzrRectIntersect(r, covering);
  if (isRect) {
    pushRectOrRepeat(r);
  } else {
    m_entries.reserve(m_entries.size() + 1);
    m_entries.push_back(new qzrClip(m_maskFormat, geometry, top(), state, band, r));
  }
  qzrRectIntersect(r, top()->rect);
  return r;
}

void qzrClip::Stack::pushClipMask(const qzrBitmap& bitmap) {
  if (bitmap.isFull()) {
    pushRectOrRepeat(bitmap.rect());
    return;
  }
  m_entries.reserve(m_entries.size() + 1);
  m_entries.push_back(new qzrClip(m_maskFormat, bitmap, top()));
}

qzrRect_t qzrClip::Stack::popClip() {
  qzrClip* t = top();
  if (t) {
    if (t->repeatCount > 0) {
      --t->repeatCount;
    } else {
      m_entries.pop_back();
      delete t;
    }
  }
  qzrClip* now = top();
  return now ? now->rect : qzrRectEmpty;
}

void qzrClip::Stack::clear() noexcept {
  while (!m_entries.empty()) {
    delete m_entries.back();
    m_entries.pop_back();
  }
}
