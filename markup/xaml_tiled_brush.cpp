/*
 * Implements the base that maps a Viewbox onto a Viewport, the purgeable cache of a rendered
 * visual tile, and the optimiser step that removes mirroring from visual brushes. The base
 * combines its transform with an outer matrix and leaves the device viewport and box behind in
 * computeBounds. A cached tile renders through its brush when used and forgets that it did when
 * either bitmap's storage is taken. The mirroring step builds the mirrored copies into the
 * content, doubles the boxes to match, and leaves a plain tiling brush.
 */
#include "markup/xaml_tiled_brush.h"

#include <cmath>
#include <exception>

#include "foundation/core/error_log.h"
#include "foundation/xml/xml_uris.h"
#include "foundation/xml/xml_writer.h"
#include "markup/xaml_canvas.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_optimize.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_path.h"
#include "markup/xaml_path_geometry.h"
#include "raster/memory/bitmap_storage.h"

namespace {

// Indexed by tile mode, for parsing and writing alike, so the order must match the mode values 0
// to 4.
const char16_t* const kModes[] = {u"None", u"Tile", u"FlipX", u"FlipY", u"FlipXY"};

}  // namespace

// ---- Grammar ----------------------------------------------------------------------------------------

void xamlTiledBrush::ParseTileMode(xamlStParse* ctx, const char16_t* value, void* dest) {
  // The destination is written only on a match, so an unknown name leaves the caller's default in
  // place.
  for (int32_t i = 0; i < 5; ++i)
    if (cmnWcsCmp(value, kModes[i]) == 0) {
      *static_cast<int32_t*>(dest) = i;
      return;
    }
  cmnErrorLog::Add(2, 1, 2, "xamlTiledBrush::ParseTileMode", "%ls[%u]: Unrecognized tile mode; val: %ls",
                   ctx->partName(), ctx->line(), value);
}

// Absolute is the one unit accepted, and since nothing else can be meant, there is nothing to
// store.
void xamlTiledBrush::ParseViewUnits(xamlStParse* ctx, const char16_t* value, void*) {
  if (cmnWcsCmp(value, u"Absolute") == 0) return;
  cmnErrorLog::Add(2, 1, 2, "xamlTiledBrush::ParseViewUnits", "%ls[%u]: Unrecognized view units; val: %ls",
                   ctx->partName(), ctx->line(), value);
}

// ---- Base -------------------------------------------------------------------------------------------

xamlTiledBrush::xamlTiledBrush(uint32_t type, float opacity, xamlMatrix* transform, const xamlRect_t& viewbox,
                               const xamlRect_t& viewport, int32_t tileMode)
    : xamlBrush(type),
      m_opacity(opacity),
      m_transform(transform),
      m_viewbox(viewbox),
      m_viewport(viewport),
      m_tileMode(tileMode) {}

// The box is not copied: it starts empty and is filled by the next computeBounds.
xamlTiledBrush::xamlTiledBrush(const xamlTiledBrush& o)
    : xamlBrush(o.type()),
      m_flags(o.m_flags),
      m_opacity(o.m_opacity),
      m_transform(o.m_transform ? static_cast<xamlMatrix*>(o.m_transform->copy()) : nullptr),
      m_viewbox(o.m_viewbox),
      m_viewport(o.m_viewport),
      m_tileMode(o.m_tileMode),
      m_deviceViewport(o.m_deviceViewport) {}

xamlTiledBrush::xamlTiledBrush(const xamlTiledBrush& o, xamlStClone* state)
    : xamlBrush(o.type()),
      m_flags(o.m_flags),
      m_opacity(o.m_opacity),
      m_transform(nullptr),
      m_viewbox(o.m_viewbox),
      m_viewport(o.m_viewport),
      m_tileMode(o.m_tileMode),
      m_deviceViewport(o.m_deviceViewport) {
  if (!o.m_transform) return;
  if (o.m_transform->isResource()) {
    // A shared transform is found by its key among the clone state's matrices. Without a state, or
    // without a match, the constructor throws while m_transform is still null, so nothing is left
    // to free.
    xamlNode* n = state ? state->findMatrix(o.m_transform->key()) : nullptr;
    if (!n) throw cmnException("xamlTiledBrush::xamlTiledBrush", "Failed to resolve transform; nm: %ls", o.m_transform->key());
    m_transform = static_cast<xamlMatrix*>(n);
  } else {
    m_transform = static_cast<xamlMatrix*>(o.m_transform->clone(state));
  }
}

// A resource transform belongs to someone else; only a private one is deleted here.
xamlTiledBrush::~xamlTiledBrush() {
  if (m_transform && !m_transform->isResource()) delete m_transform;
}

// The old private transform is deleted before the new one is stored, so t must not be the
// transform the brush already owns.
void xamlTiledBrush::setTransform(xamlMatrix* t) noexcept {
  if (m_transform && !m_transform->isResource()) delete m_transform;
  m_transform = t;
}

xamlMatrix* xamlTiledBrush::renderTransform() { return m_transform; }

xamlMatrix_t xamlTiledBrush::brushMatrix(const xamlMatrix_t& m) const noexcept {
  if (!m_transform || m_transform->matrix().identity) return m;
  // The order matters: the brush's own transform applies first, the outer matrix after it.
  xamlMatrix_t r = m_transform->matrix();
  r.append(m);
  return r;
}

// The source must have a width and a height, as both are divisors. Mapping 10,10 to 20,20 onto 0,0
// to 50,100 moves by -10, then scales by 5 and 10, so the point 12,12 lands on 10,20 before the
// last matrix.
xamlMatrix_t xamlTiledBrush::viewboxMatrix(const xamlRect_t& s, const xamlRect_t& v, const xamlMatrix_t& after) {
  xamlMatrix_t r = xamlMatrix_t::Identity();
  if (s.x0 != 0 || s.y0 != 0) r.translate(-s.x0, -s.y0);
  r.scale((v.x1 - v.x0) / (s.x1 - s.x0), (v.y1 - v.y0) / (s.y1 - s.y0));
  if (v.x0 != 0 || v.y0 != 0) r.translate(v.x0, v.y0);
  r.append(after);
  return r;
}

bool xamlTiledBrush::isDegenerate() const noexcept {
  // The comparisons are negated so that a NaN edge counts as degenerate too; written as x0 >= x1
  // they would let it pass.
  if (!(m_viewbox.x0 < m_viewbox.x1 && m_viewbox.y0 < m_viewbox.y1)) return true;
  if (!(m_viewport.x0 < m_viewport.x1 && m_viewport.y0 < m_viewport.y1)) return true;
  if (m_transform && !m_transform->matrix().identity) {
    const float d = m_transform->matrix().determinant();
    if (!(std::fabs(d) > 0) || !std::isfinite(d)) return true;
  }
  return false;
}

// Stores the unclipped device viewport and the clipped box in the brush as well as returning the
// box. A tiled brush covers the whole clip; an untiled viewport of 0 to 20 under a clip of 5 to 15
// gives 5 to 15. With no overlap the result has its edges crossed. out is written before clip is
// read, so they must be different objects.
xamlRect_t& xamlTiledBrush::computeBounds(const xamlMatrix_t& m, const xamlRect_t& clip, xamlRect_t& out) {
  const xamlMatrix_t b = brushMatrix(m);
  m_deviceViewport = m_viewport;
  b.transformRect(m_deviceViewport);
  out = isTiled() ? xamlRect_t::unbounded() : m_deviceViewport;
  out.x0 = std::fmax(out.x0, clip.x0);
  out.y0 = std::fmax(out.y0, clip.y0);
  out.x1 = std::fmin(out.x1, clip.x1);
  out.y1 = std::fmin(out.y1, clip.y1);
  m_box = out;
  return out;
}

void xamlTiledBrush::bakeTransform(const xamlMatrix_t& m) {
  // The combined matrix is computed before setTransform deletes the old transform it reads. A
  // shared transform is left untouched and replaced by a private one.
  setTransform(new xamlMatrix(brushMatrix(m)));
  m_flags |= flagBaked;
}

void xamlTiledBrush::privatizeResources(uint32_t mask) {
  if (mask == 0xFFFF && m_transform && m_transform->isResource()) m_transform = static_cast<xamlMatrix*>(m_transform->privatize());
}

// Only a shared brush can be written as an attribute, by reference; null tells the caller that no
// attribute was made.
xmlAttribute_t* xamlTiledBrush::writeValue(xamlStWrite* st, xmlAttributes& list, const char16_t* name, xmlNamespace* ns) {
  if (isResource()) return st->addResourceRef(list, name, ns, this);
  return nullptr;
}

void xamlTiledBrush::writeShared(xamlStWrite* st, xmlAttributes& attrs) {
  if (m_transform) {
    if (m_transform->isResource())
      st->addResourceRef(attrs, u"Transform", nullptr, m_transform);
    else
      st->addMatrix(attrs, u"Transform", nullptr, m_transform->matrix());
  }
  st->addBox(attrs, u"Viewbox", nullptr, m_viewbox);
  st->addString(attrs, u"ViewboxUnits", nullptr, u"Absolute");
  st->addBox(attrs, u"Viewport", nullptr, m_viewport);
  st->addString(attrs, u"ViewportUnits", nullptr, u"Absolute");
  // The range test leaves out None and also keeps the index inside kModes.
  if (m_tileMode >= 1 && m_tileMode <= 4) st->addString(attrs, u"TileMode", nullptr, kModes[m_tileMode]);
  if (m_opacity != 1.0f) st->addFloat(attrs, u"Opacity", nullptr, m_opacity);
  if (isResource()) st->addString(attrs, u"Key", st->ns(xmlNsResourceKey), key());
}

// ---- Tile cache -------------------------------------------------------------------------------------

namespace {

// A tile bitmap tells its tile when the memory manager takes its storage.
class TileBitmap : public qzrBitmapManaged {
 public:
  TileBitmap(const qzrPixelFormat_t* f, const qzrRect_t& r, xamlVisualBrushTile* tile)
      : qzrBitmapManaged(f, r, tile, xamlVisualBrushTile::kPriority), m_tile(tile) {}
  // The tile is told before the storage goes, so its next use renders again instead of showing
  // lost pixels.
  void free() noexcept override {
    m_tile->purged();
    qzrBitmapManaged::free();
  }

 private:
  xamlVisualBrushTile* m_tile;
};

}  // namespace

xamlVisualBrushTile::xamlVisualBrushTile(qzrMemMgr* memory, const qzrRect_t& rect, const qzrPixelFormat_t& tf,
                                         const qzrPixelFormat_t* maskFormat, xamlVisualBrush* owner)
    : qzrMemUser(memory), m_format(tf), m_owner(owner) {
  // The bitmaps are given the address of m_format, which is already set because members are
  // initialised before this body runs.
  m_image = std::make_unique<TileBitmap>(&m_format, rect, this);
  m_coverage = std::make_unique<TileBitmap>(maskFormat, rect, this);
  m_image->unlock();
  m_coverage->unlock();
  m_rendered = false;
}

// By declaration order m_format would be destroyed before the bitmaps that were given its address,
// so they are reset here first.
xamlVisualBrushTile::~xamlVisualBrushTile() {
  unpin();
  m_image.reset();
  m_coverage.reset();
}

// Only the size counts, since use moves both bitmaps to the rectangle's corner.
bool xamlVisualBrushTile::matches(const qzrRect_t& r) const noexcept {
  return m_image->width == r.right - r.left && m_image->height == r.bottom - r.top;
}

qzrBitmap& xamlVisualBrushTile::image() noexcept { return *m_image; }
qzrBitmap& xamlVisualBrushTile::coverage() noexcept { return *m_coverage; }

void xamlVisualBrushTile::use(const qzrRect_t& r, xamlStDraw* state) {
  // Both bitmaps are pinned before m_rendered is tested, as storage could be taken up to then.
  // Losing one of them redraws both. If rendering throws, m_rendered stays false and the next use
  // tries again.
  m_image->pin();
  m_coverage->pin();
  m_image->x = m_coverage->x = r.left;
  m_image->y = m_coverage->y = r.top;
  if (m_rendered) return;
  m_image->erase(false);
  m_coverage->erase(true);
  m_owner->renderTile(r, state, *m_coverage, *m_image);
  m_rendered = true;
}

void xamlVisualBrushTile::unpin() noexcept {
  if (m_image) m_image->unpin();
  if (m_coverage) m_coverage->unpin();
}

// ---- Mirrored visual tiling ---------------------------------------------------------------------------

void xamlMirrorVisualTiling(xamlStOptimize* state, xamlVisualBrush* b, const xamlMatrix_t& m) {
  xamlNode* visual = b->visual();
  if (!visual) return;
  if (visual->isResource()) {
    xamlNode* p = visual->privatize();
    if (!p) return;
    // Emptying the brush first means setVisual finds no previous visual to release or delete.
    b->takeVisual();
    b->setVisual(p);
    visual = p;
  }
  xamlFactory* factory = state ? state->m_factory : nullptr;
  const xamlRect_t vb = b->viewbox();
  const int32_t mode = b->tileMode();
  auto canvas = [&](const xamlMatrix_t* t, const xamlRect_t* clip) -> xamlNode* {
    return factory ? factory->createCanvas(t, clip, 1.0f) : new xamlCanvas(t, clip, 1.0f);
  };
  // Nothing is mirrored here; the visual is only clipped to the Viewbox. One with a clip or
  // transform of its own is wrapped in a canvas, so that its clip is kept and the Viewbox is not
  // moved by its transform.
  if (mode <= 1 || b->isTiny()) {
    // The content outside the Viewbox is never part of a tile.
    if (!visual->clip() && !visual->renderTransform()) {
      visual->setClip(new xamlGeometry(vb));
    } else {
      xamlNode* c = canvas(nullptr, &vb);
      b->takeVisual();
      c->appendChild(visual);
      b->setVisual(c);
    }
    return;
  }
  // Read before the visual is moved into the new canvases; the gradient test below needs the
  // original content's flags.
  const uint16_t oldFlags = visual->contentFlags(false);
  xamlNode* outer = canvas(nullptr, nullptr);
  try {
    const float x1 = (vb.x1 - vb.x0) + vb.x0, y1 = (vb.y1 - vb.y0) + vb.y0;
    xamlNode* inner = canvas(nullptr, &vb);
    outer->appendChild(inner);
    // Mirrors about the Viewbox's right or bottom edge. For a Viewbox of 5 to 15, tx is 30, so x =
    // 15 stays and x = 5 lands on 25: the copy fills 15 to 25. The canvas joins outer before the
    // clone is made, so deleting outer on a failure takes it along.
    auto mirrored = [&](float a, float d, float tx, float ty) {
      xamlMatrix_t t;
      t.set(a, 0, 0, d, tx, ty);
      t.updateIdentity();
      xamlNode* c = canvas(&t, &vb);
      outer->appendChild(c);
      c->appendChild(visual->clone(state));
    };
    if (mode == 2 || mode == 4) mirrored(-1, 1, 2 * x1, 0);
    if (mode == 3 || mode == 4) mirrored(1, -1, 0, 2 * y1);
    if (mode == 4) mirrored(-1, -1, 2 * x1, 2 * y1);
    // The original is taken from the brush only after the clones exist, so a failed clone leaves
    // the brush with its visual.
    b->takeVisual();
    inner->appendChild(visual);
  } catch (...) {
    delete outer;
    throw;
  }
  b->setVisual(outer);
  // Box and port grow by the same factor, which keeps the content's scale: 0 to 10 onto 0 to 50
  // becomes 0 to 20 onto 0 to 100, still a factor of 5.
  xamlRect_t box = b->viewbox(), port = b->viewport();
  if (mode == 2 || mode == 4) box.x1 += box.x1 - box.x0, port.x1 += port.x1 - port.x0;
  if (mode == 3 || mode == 4) box.y1 += box.y1 - box.y0, port.y1 += port.y1 - port.y0;
  b->setViewboxViewport(box, port);
  // The doubled Viewport makes the stored device viewport stale. The returned box is dropped; the
  // call is made for what the brush keeps.
  if (oldFlags & (xamlContentLinearGradient | xamlContentRadialGradient)) {
    xamlRect_t out;
    b->computeBounds(m, xamlRect_t::unbounded(), out);
  }
  // The mirroring now sits in the content. Leaving the old mode would mirror it twice, and a
  // second call here would double the boxes again.
  b->setTileMode(1);
}

void xamlOptiMirroredTiling(xamlStOptimize* state, xamlStOptimize::iterator* it) {
  xamlNode* n = it->current();
  if (!n) return;
  // Null brushes, other brush types and brushes still shared are passed over.
  auto visit = [&](xamlNode* brush) {
    if (brush && brush->type() == xamlIdVisualBrush && !brush->isResource())
      xamlMirrorVisualTiling(state, static_cast<xamlVisualBrush*>(brush), it->matrixAt(0));
  };
  // A shared brush is mirrored in a private copy: its other users keep theirs.
  auto privatized = [&](xamlNode* brush, auto set) {
    if (brush && brush->type() == xamlIdVisualBrush && brush->isResource()) {
      xamlNode* p = brush->copy();
      set(p);
      return p;
    }
    return brush;
  };
  // Fill and stroke exist on paths only, while the opacity mask below is looked at on whatever
  // node is current.
  if (auto* p = dynamic_cast<xamlPath*>(n)) {
    visit(privatized(p->fillBrush(), [&](xamlNode* b) { p->setFill(b); }));
    visit(privatized(p->strokeBrush(), [&](xamlNode* b) { p->setStroke(b); }));
  }
  visit(privatized(n->opacityMask(), [&](xamlNode* b) {
    // The old mask is fetched before it is replaced, because its reference has to be released by
    // hand afterwards.
    xamlNode* old = n->opacityMask();
    n->setOpacityMask(b);
    old->release();
  }));
}
