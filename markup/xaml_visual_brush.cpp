/*
 * Fills an area with a drawing held as a markup subtree, once or repeated as tiles. Parsing,
 * setProperty or cloning supplies the visual; bakeTransform then moves it into device space and
 * sets the device viewport and margins that paint reads, so baking must come before painting.
 * paint chooses between drawing straight into the destination and drawing into a private image
 * first, with separate routes for tiled and untiled brushes. A plain visual is owned by the brush,
 * a shared one is held by reference. The rendered tile in m_tile is kept between paints and
 * dropped by setVisual, takeVisual and bakeTransform.
 */
#include <cmath>
#include <cstddef>
#include <exception>
#include <memory>

#include "foundation/core/error_log.h"
#include "foundation/xml/xml_uris.h"
#include "foundation/xml/xml_writer.h"
#include "markup/xaml_attributes.h"
#include "markup/xaml_brush.h"
#include "markup/xaml_canvas.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_path.h"
#include "markup/xaml_tile.h"
#include "markup/xaml_tiled_brush.h"
#include "raster/color/color_mgr.h"
#include "raster/memory/bitmap_storage.h"

namespace {

const char* const kParse = "xamlVisualBrush::Parse";
constexpr uint32_t kOffscreenPriority = 32;

// Landing area for the attribute parser, which finds the fields through the offsets in kEntries.
// Parse fills in the values for optional attributes beforehand, such as opacity 1.
struct Record {
  float opacity;
  xamlNode* transform;
  xamlRect_t viewbox;
  xamlRect_t viewport;
  int32_t mode;
  uint32_t units;
  xamlNode* visual;
  const char16_t* key;
};

// Bit n stands for the entry numbered n in kEntries: 0x4 is Viewbox (2), 0x8 Viewport (3), 0x20
// and 0x40 the two unit attributes (5 and 6). Renumbering an entry means changing this mask, and
// also the 0x100 for Key in Parse.
constexpr uint32_t kRequired = 0x4 | 0x8 | 0x20 | 0x40;
const xamlAttribute_t kEntries[] = {
    {u"Opacity", -1, 0, 0, offsetof(Record, opacity), xamlAttribute_t::ParseZeroOne},
    {u"Transform", -1, 1, 0, offsetof(Record, transform), xamlMatrix::ParseRscRefMatrix},
    {u"Viewbox", -1, 2, xamlAttribute_t::flagRequired, offsetof(Record, viewbox), xamlAttribute_t::ParseBox},
    {u"Viewport", -1, 3, xamlAttribute_t::flagRequired, offsetof(Record, viewport), xamlAttribute_t::ParseBox},
    {u"TileMode", -1, 4, 0, offsetof(Record, mode), xamlTiledBrush::ParseTileMode},
    {u"ViewboxUnits", -1, 5, xamlAttribute_t::flagRequired, offsetof(Record, units), xamlTiledBrush::ParseViewUnits},
    {u"ViewportUnits", -1, 6, xamlAttribute_t::flagRequired, offsetof(Record, units), xamlTiledBrush::ParseViewUnits},
    {u"Visual", -1, 7, 0, offsetof(Record, visual), xamlAttribute_t::ParseRscRef},
    {u"Key", xmlNsResourceKey, 8, 0, offsetof(Record, key), xamlAttribute_t::ParseKey},
};
const xamlAttributes_t kGrammar = {9, kRequired, kEntries};

bool isVisualKind(uint32_t t) { return t == xamlIdCanvas || t == xamlIdPath || t == xamlIdGlyphs; }

// Shared nodes are counted, plain nodes have one owner: keep takes a reference to the former and
// simply adopts the latter. drop is its counterpart.
void keep(xamlNode* n) {
  if (n && n->isResource()) n->addRef();
}
void drop(xamlNode* n) noexcept {
  if (!n) return;
  if (n->isResource())
    n->release();
  else
    delete n;
}

// The first rectangle is taken by value because qzrRectIntersect writes its result into it.
qzrRect_t intersect(qzrRect_t a, const qzrRect_t& b) {
  qzrRectIntersect(a, b);
  return a;
}

// A draw state for content drawn outside the band: the page's services, masks never freed.
std::unique_ptr<xamlStDraw> nestedState(xamlStDraw* s) {
  // Clips and texture origin are not taken over from the outer state: the callers push their own
  // clip and set m_textureX and m_textureY before they draw.
  auto n = std::make_unique<xamlStDraw>(s->m_colors, s->m_memory, s->m_output, s->m_config, s->m_page, s->m_ticket);
  n->m_maskNesting = s->m_maskNesting + 1;
  n->m_resX = s->m_resX;
  n->m_resY = s->m_resY;
  n->m_progress = s->m_progress;
  n->m_remaining = s->m_remaining;
  n->m_tagWord = s->m_tagWord;
  return n;
}

// The format private renderings are made in: the destination's own when it has alpha, else the blend
// space with alpha, so opacity and masks composite over what the band holds.
const qzrPixelFormat_t* offscreenFormat(const qzrColorMgr& colors, const qzrBitmap& d) {
  if (d.format->flags & qzrPixelFormat_t::flHasAlpha) return xamlTextureFormat(xamlBrushKind::visual, colors, *d.format);
  return &colors.format(qzrColorMgr::fmtBlendAlphaTagged);
}

// Ends the pin when the scope is left, also when drawing the content throws.
struct Unpin {
  qzrBitmap* b;
  ~Unpin() {
    if (b) b->unpin();
  }
};

}  // namespace

// ---- Construction -------------------------------------------------------------------------------------

xamlVisualBrush::xamlVisualBrush(float opacity, xamlMatrix* transform, const xamlRect_t& viewbox,
                                 const xamlRect_t& viewport, int32_t tileMode, xamlNode* visual)
    : xamlTiledBrush(xamlIdVisualBrush, opacity, transform, viewbox, viewport, tileMode), m_visual(visual) {
  // The reference is taken before the count, which walks the visual just stored.
  keep(m_visual);
  updateExpansion();
}

// The expansion is copied rather than counted again, as the content is the same. The rendered tile
// is not carried over: it is built for one particular brush, so a copy has to render its own.
xamlVisualBrush::xamlVisualBrush(const xamlVisualBrush& o)
    : xamlTiledBrush(o), m_visual(nullptr), m_tiny(o.m_tiny), m_lowDepth(o.m_lowDepth), m_expansion(o.m_expansion) {
  for (int i = 0; i < 4; ++i) m_margins[i] = o.m_margins[i];
  // A shared visual is shared by the copy too (the copy of a resource would be a resource nobody owns).
  if (o.m_visual && o.m_visual->isResource()) {
    m_visual = o.m_visual;
    keep(m_visual);
  } else if (o.m_visual) {
    m_visual = o.m_visual->copy();
  }
}

xamlVisualBrush::xamlVisualBrush(const xamlVisualBrush& o, xamlStClone* state)
    : xamlTiledBrush(o, state), m_visual(nullptr), m_tiny(o.m_tiny), m_lowDepth(o.m_lowDepth), m_expansion(o.m_expansion) {
  for (int i = 0; i < 4; ++i) m_margins[i] = o.m_margins[i];
  if (!o.m_visual) return;
  if (o.m_visual->isResource()) {
    // The clone must use the resource of its own scope, found by key, and not the original's.
    // Without a state, or with an unknown key, there is nothing to point to and construction
    // fails.
    xamlNode* n = state ? state->findResource(o.m_visual->key()) : nullptr;
    if (!n)
      throw cmnException("xamlVisualBrush::xamlVisualBrush", "Failed to resolve visual resource; nm: %ls",
                         o.m_visual->key());
    m_visual = n;
    keep(n);
  } else {
    m_visual = o.m_visual->clone(state);
  }
}

xamlVisualBrush::~xamlVisualBrush() {
  // The tile was built with a pointer to this brush, so it goes first, while the brush still has
  // its visual.
  m_tile.reset();
  drop(m_visual);
}

// Estimates how many elements drawing the subtree costs: one per visited element, plus the stored
// expansion of visual brushes in path fills, strokes and opacity masks. Three elements, two of
// them filled by brushes of expansion 10, give 3 + 20 = 23. A shared brush counts once per use,
// because it is drawn once per use.
uint64_t xamlVisualBrush::expansionOf(xamlNode* subtree) {
  if (!subtree) return 0;
  uint64_t n = 0;
  auto brush = [&](xamlNode* b) {
    if (b && b->type() == xamlIdVisualBrush) n += static_cast<xamlVisualBrush*>(b)->expansion();
  };
  xamlNode::iterator it;
  // The walk stops as soon as the limit is passed, so a result above kMaxExpansion means "too
  // many" and is not an exact count.
  for (xamlNode* c = it.first(subtree); c && n <= kMaxExpansion; c = it.next()) {
    ++n;
    if (auto* p = dynamic_cast<xamlPath*>(c)) {
      brush(p->fillBrush());
      brush(p->strokeBrush());
    }
    brush(c->opacityMask());
  }
  return n;
}

void xamlVisualBrush::updateExpansion() {
  m_expansion = 1 + expansionOf(m_visual);
  // Capped just past the limit: the value still reads as too large, yet sums over nested brushes
  // stay small instead of growing with each level of nesting.
  if (m_expansion > kMaxExpansion) m_expansion = kMaxExpansion + 1;
}

// A plain visual passes into the brush's ownership, a shared one gains a reference. The tile shows
// the old visual and has to go with it.
void xamlVisualBrush::setVisual(xamlNode* visual) {
  drop(m_visual);
  m_visual = visual;
  keep(visual);
  updateExpansion();
  m_tile.reset();
}

// Hands the visual over to the caller. For a shared visual the brush's reference is given back, so
// the returned pointer carries no reference of its own.
xamlNode* xamlVisualBrush::takeVisual() noexcept {
  xamlNode* v = m_visual;
  if (v && v->isResource()) v->release();
  m_visual = nullptr;
  m_tile.reset();
  return v;
}

xamlNode* xamlVisualBrush::Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary) {
  Record rec{1.0f, nullptr, {}, {}, 0, 0, nullptr, nullptr};
  uint32_t seen = 0;
  if (!kGrammar.parse(ctx, attributes, &rec, &seen)) {
    // A transform that is not a resource belongs to this record until a brush takes it over, so
    // the failing paths must delete it. A resource transform is left alone.
    if (rec.transform && !rec.transform->isResource()) delete rec.transform;
    throw cmnException(kParse, "Failed to parse element attributes");
  }
  try {
    // 0x100 is the bit of entry 8, the Key attribute.
    xamlCheckKeyRule(ctx, inDictionary, (seen & 0x100) != 0, kParse, u"VisualBrush");
    if (rec.visual && !isVisualKind(rec.visual->type()))
      cmnErrorLog::Add(2, 1, 2, kParse, "%ls[%u]: Visual is not a Canvas, Path or Glyphs; nm: %ls", ctx->partName(),
                       ctx->line(), rec.visual->key());
    // The added 1 stands for the brush itself, in step with updateExpansion.
    if (1 + expansionOf(rec.visual) > kMaxExpansion)
      cmnErrorLog::Add(2, 1, 2, kParse, "%ls[%u]: Visual brush content expands to too many elements; max: %u",
                       ctx->partName(), ctx->line(), uint32_t(kMaxExpansion));
    auto* m = static_cast<xamlMatrix*>(rec.transform);
    xamlVisualBrush* b = inDictionary
                             ? new xamlVisualBrushRsc(rec.opacity, m, rec.viewbox, rec.viewport, rec.mode, rec.visual, rec.key)
                             : new xamlVisualBrush(rec.opacity, m, rec.viewbox, rec.viewport, rec.mode, rec.visual);
    return b;
  } catch (...) {
    if (rec.transform && !rec.transform->isResource()) delete rec.transform;
    throw;
  }
}

// An owner of another type and an unknown property both answer false, just like a property that is
// not set.
bool xamlVisualBrush::hasProperty(uint32_t property, xamlNode* owner) {
  auto* b = dynamic_cast<xamlVisualBrush*>(owner);
  if (!b) return false;
  if (property == xamlIdVisualBrushTransform) return b->m_transform != nullptr;
  if (property == xamlIdVisualBrushVisual) return b->m_visual != nullptr;
  return false;
}

// False means the value was not taken and stays with the caller; true means the brush holds it
// now.
bool xamlVisualBrush::setProperty(uint32_t property, xamlNode* owner, xamlNode* value) {
  auto* b = dynamic_cast<xamlVisualBrush*>(owner);
  if (!b || !value) return false;
  if (property == xamlIdVisualBrushTransform && value->type() == xamlIdMatrixTransform) {
    b->setTransform(static_cast<xamlMatrix*>(value));
    return true;
  }
  if (property == xamlIdVisualBrushVisual && isVisualKind(value->type())) {
    // Counted before setVisual runs, so content over the limit throws with the brush unchanged and
    // the value still in the caller's hands.
    const uint64_t n = 1 + expansionOf(value);
    if (n > kMaxExpansion)
      throw cmnException(kParse, "Visual brush content expands to too many elements; max: %u", uint32_t(kMaxExpansion));
    b->setVisual(value);
    return true;
  }
  return false;
}

// ---- Node slots -----------------------------------------------------------------------------------------

xamlNode* xamlVisualBrush::clone(xamlStClone* state) { return new xamlVisualBrush(*this, state); }
// Gives the plain form even when called on a resource. xamlOptiTinyVisualMark depends on this when
// it swaps a shared brush for a private one.
xamlNode* xamlVisualBrush::copy() { return new xamlVisualBrush(*this); }

// Without a visual there is nothing to gather or prepare, which counts as success here and in
// prepareBrushes.
bool xamlVisualBrush::collectPageParts(xamlPartCollector* c) { return m_visual ? m_visual->collectPageParts(c) : true; }
bool xamlVisualBrush::prepareBrushes(xamlStOptimize* s) { return m_visual ? m_visual->prepareBrushes(s) : true; }
void xamlVisualBrush::collectSubtreeParts(xamlStWrite* s) {
  if (m_visual) m_visual->collectSubtreeParts(s);
}
void xamlVisualBrush::addRef() {
  if (m_visual) m_visual->addRef();
}
void xamlVisualBrush::release() {
  if (m_visual) m_visual->release();
}
void xamlVisualBrush::setInserted() {
  if (m_visual) m_visual->setInserted();
}

// Points the brush at the visual of the same key in the new scope. If the lookup finds the node
// already held, the references stay as they are; the visual's own contents are rescoped in either
// case.
void xamlVisualBrush::rescope(xamlStClone* state) {
  if (!m_visual) return;
  if (m_visual->isResource()) {
    xamlNode* n = state ? state->findResource(m_visual->key()) : nullptr;
    if (!n) throw cmnException("xamlVisualBrush::rescope", "Failed to resolve visual; nm: %ls", m_visual->key());
    if (n != m_visual) {
      m_visual->release();
      m_visual = n;
      n->addRef();
    }
  }
  m_visual->rescope(state);
}

// Replaces a shared visual whose content matches the mask by a private one, so later changes do
// not reach its other users. When privatize returns null the shared visual stays.
void xamlVisualBrush::privatizeResources(uint32_t mask) {
  xamlTiledBrush::privatizeResources(mask);
  if (!m_visual) return;
  if (m_visual->isResource() && (m_visual->contentFlags(false) & mask)) {
    xamlNode* p = m_visual->privatize();
    if (p) {
      m_visual->release();
      m_visual = p;
    }
  } else {
    m_visual->privatizeResources(mask);
  }
}

void xamlVisualBrush::collectResources(TrackSet& used) {
  xamlBrush::collectResources(used);
  if (!m_visual) return;
  if (m_visual->isResource()) trackAdd(used, m_visual);
  m_visual->collectResources(used);
}

// Adds the brush's own state to the flags of its visual. The tiny flag is what lets
// xamlOptiTinyVisualReplace find marked brushes nested inside another brush's visual.
uint16_t xamlVisualBrush::contentFlags(bool recompute) {
  if (!m_visual) return 0;
  uint16_t f = m_visual->contentFlags(recompute);
  if (m_tiny) f |= xamlContentTinyVisual;
  if (m_opacity != 1.0f) f |= xamlContentTransparency;
  return f;
}

xamlRect_t& xamlVisualBrush::computeBounds(const xamlMatrix_t& m0, const xamlRect_t& clip, xamlRect_t& out) {
  if (!m_visual || isDegenerate()) {
    out = xamlRect_t::empty();
    return out;
  }
  // A tiny brush draws its Viewbox onto the enlarged target, not onto the Viewport, so its content
  // has to be measured there.
  const xamlRect_t& target = m_tiny ? m_tinyTarget : m_viewport;
  const bool baked = isBaked();
  const xamlMatrix_t m = baked ? m0 : brushMatrix(m0);
  out = m_viewport;
  (baked && m_transform ? m_transform->matrix() : m).transformRect(out);
  // Once baked, the visual already stands in device coordinates, and mapping the Viewbox a second
  // time would move it twice.
  const xamlMatrix_t content = baked ? m : viewboxMatrix(m_viewbox, target, m);
  xamlRect_t v;
  if (isTiled()) {
    // Tiles can show up anywhere, so the result is the whole clip and v is not used. The visual is
    // still measured, and without a clip, since a part outside the clip in one tile may be visible
    // in another.
    m_visual->computeBounds(content, xamlRect_t::unbounded(), v);
    out = clip;
  } else {
    m_visual->computeBounds(content, clip, v);
    out.intersect(v);
  }
  m_box = out;
  return out;
}

// Moves the content into device space once, so that painting needs no further matrix for it.
// Afterwards m_transform holds the complete matrix from brush to device, while m_viewport stays in
// brush space, as the tile walker needs both.
void xamlVisualBrush::bakeTransform(const xamlMatrix_t& m) {
  if (!m_visual) return;
  // A brush with nothing to paint keeps its content unbaked: it is never drawn.
  if (isDegenerate()) {
    m_flags |= flagBaked;
    return;
  }
  // Computed before setTransform, because the brush matrix depends on the transform being
  // replaced.
  const xamlMatrix_t s = brushMatrix(m);
  setTransform(new xamlMatrix(s));
  m_deviceViewport = m_viewport;
  s.transformRect(m_deviceViewport);
  const xamlRect_t& vb = m_viewbox;
  const xamlRect_t& vp = m_viewport;
  const float vbw = vb.x1 - vb.x0, vbh = vb.y1 - vb.y0, vpw = vp.x1 - vp.x0, vph = vp.y1 - vp.y0;
  xamlMatrix_t b = xamlMatrix_t::Identity();
  if (m_tiny) {
    // Tiles too small to see: the Viewbox lands on a 200 x 200 device square, drawn once and averaged.
    m_tinyTarget = tinyTarget(s);
    // The target is the device square taken back through s, so appending s below lands the content
    // on 0 to 200. Under a plain scale of 0.5 the target is 0 to 400.
    b = viewboxMatrix(vb, m_tinyTarget, xamlMatrix_t::Identity());
    m_deviceViewport = {0, 0, 200, 200};
  } else if (isTiled()) {
    float sx, sy, shear, shear2, angle;
    s.decompose(sx, sy, shear, shear2, angle);
    float w = m_deviceViewport.x1 - m_deviceViewport.x0, h = m_deviceViewport.y1 - m_deviceViewport.y0;
    const bool square = angle == 0.0f || angle == 90.0f || angle == 180.0f || angle == 270.0f;
    if (std::fabs(shear) < xamlEpsilon && std::fabs(shear2) < xamlEpsilon && square) {
      // Upright tiles grow towards the right and bottom only: a width of 10.3 becomes 11, and so
      // does a width of exactly 10. One extra pixel on those two sides is therefore enough.
      m_margins[0] = m_margins[1] = 0;
      m_margins[2] = m_margins[3] = 1;
      // The growth is anchored at the Viewbox edge that ends up left or top on the device. Where
      // an axis is reversed, that is the far edge: sh shifts it to the origin before scaling, and
      // t moves it back to the far side of the Viewport.
      float shx = 0, shy = 0, tx = 0, ty = 0;
      const bool neg = sx < 0;
      if ((angle == 0.0f && !neg) || (angle == 270.0f && neg)) {
      } else if ((angle == 0.0f && neg) || (angle == 270.0f && !neg)) {
        shx = -vbw, tx = vpw;
      } else if ((angle == 90.0f && !neg) || (angle == 180.0f && neg)) {
        shy = -vbh, ty = vph;
      } else {
        shx = -vbw, shy = -vbh, tx = vpw, ty = vph;
      }
      // w and h are device extents. After a quarter turn the brush's x axis runs along the device
      // height, so they change places before they scale brush axes.
      if (angle == 90.0f || angle == 270.0f) std::swap(w, h);
      b.translate(-vb.x0 + shx, -vb.y0 + shy);
      b.scale(vpw / vbw, vph / vbh);
      // Each tile's content grows by less than a device pixel, so it covers whole pixels.
      b.scale(std::floor(w + 1) / w, std::floor(h + 1) / h);
      b.translate(tx, ty);
      b.translate(vp.x0, vp.y0);
    } else {
      m_margins[0] = m_margins[1] = m_margins[2] = m_margins[3] = 1;
      b.translate(-vb.x0, -vb.y0);
      // For turned or sheared tiles no side can be singled out, so the growth is centred. A width
      // of 10.3 becomes 12, which adds 0.85 on each side and stays within the margin of 1.
      b.translate(-vbw / 2, -vbh / 2);
      b.scale(vpw / vbw, vph / vbh);
      b.scale(std::floor(w + 2) / w, std::floor(h + 2) / h);
      b.translate(vpw / 2, vph / 2);
      b.translate(vp.x0, vp.y0);
    }
  } else {
    b = viewboxMatrix(vb, vp, xamlMatrix_t::Identity());
  }
  // Up to here b ends in Viewport space; s must come last to carry it to the device.
  b.append(s);
  m_flags |= flagBaked;
  // Baking changes the visual's coordinates and opacity, so a shared visual is replaced by a
  // private one first. Its other users may need different matrices.
  if (m_visual->isResource()) {
    xamlNode* p = m_visual->privatize();
    if (p) {
      m_visual->release();
      m_visual = p;
    }
  }
  // The brush's opacity moves into the visual while m_opacity keeps its value. Code that runs
  // after the bake must not apply it again, which is why xamlOptiTinyVisualReplace uses 1 for a
  // baked brush.
  if (m_opacity != 1.0f) m_visual->setOpacity(m_visual->opacity() * m_opacity);
  m_visual->bakeTransform(b);
  m_tile.reset();
}

bool xamlVisualBrush::write(xamlStWrite* st) {
  try {
    xmlNamespace* fixed = st->ns(xmlNsXps);
    xmlNamespace* keyNs = st->ns(xmlNsResourceKey);
    xmlAttributes attrs(10);
    writeShared(st, attrs);
    // A shared visual is written as a reference in an attribute, a plain one further down as a
    // child element. The attribute has to be in place before beginElement.
    if (m_visual && m_visual->isResource()) {
      st->addResourceRef(attrs, u"Visual", nullptr, m_visual);
      if (st->m_flags & xamlStWrite::flagLastRefs) m_visual->collectSubtreeParts(st);
    }
    st->addLastRef(attrs);
    const bool k = isResource();
    xmlNamespace* declare[2] = {fixed, k ? keyNs : nullptr};
    xmlWriter* w = st->m_writer;
    if (!w->beginElement(u"VisualBrush", fixed, std::span<xmlNamespace* const>(declare, 2), &attrs)) return false;
    if (m_visual && !m_visual->isResource()) {
      if (!w->beginElement(u"VisualBrush.Visual", fixed) || !m_visual->write(st) ||
          !w->endElement(u"VisualBrush.Visual", fixed))
        return false;
    }
    return w->endElement(u"VisualBrush", fixed);
  } catch (const std::exception&) {
    return false;
  }
}

// ---- Painting ---------------------------------------------------------------------------------------------

void xamlVisualBrush::paint(const qzrRect_t& r, xamlStDraw* state, const qzrBitmap& coverage, const qzrBitmap* mask,
                            float opacity, qzrBitmap& d, uint32_t* tag) {
  if (!m_visual || isDegenerate() || !d.format) return;
  // The brush leaves in the coverage what its content covered; the caller's accumulator takes that.
  auto& k = const_cast<qzrBitmap&>(coverage);
  xamlBrushPaintScope scope(state);
  qzrRect_t v;
  qzrRectSetRounded(v, m_deviceViewport);
  if (!isTiled()) {
    // Drawing straight into the destination works only when nothing has to be applied to the
    // content as a whole: no mask, no opacity and no special handling of a low-depth plane.
    const bool lowDepth = m_lowDepth && d.format->hasLowDepthPlane();
    if (!mask && opacity == 1.0f && !lowDepth)
      paintDirect(r, state, k, d, v);
    else
      paintOffscreen(r, state, k, mask, opacity, d, v, tag);
    return;
  }
  const qzrRect_t t{v.left - m_margins[0], v.top - m_margins[1], v.right + m_margins[2], v.bottom + m_margins[3]};
  // Widened to 64 bits so that the difference of two distant coordinates cannot overflow.
  const int64_t tw = int64_t(t.right) - t.left, th = int64_t(t.bottom) - t.top;
  const int64_t rw = int64_t(r.right) - r.left, rh = int64_t(r.bottom) - r.top;
  if (tw <= 0 || th <= 0) return;
  // One rendering is reused when it already exists, when the region exceeds twice the tile in
  // either direction (tile 40, region 100: 80 < 100), or when blending is involved. Drawing the
  // tiles directly would paint the overlapping margins twice, which shows unless the content is
  // opaque.
  const bool textured = (m_tile && m_tile->isRendered()) || 2 * tw < rw || 2 * th < rh || opacity != 1.0f || mask ||
                        (m_visual->contentFlags(false) & xamlContentTransparency);
  if (textured)
    paintTextureTiles(r, state, k, mask, opacity, d, t, tag);
  else
    paintDirectTiles(r, state, k, d, v, t);
}

void xamlVisualBrush::paintDirect(const qzrRect_t& r, xamlStDraw* state, qzrBitmap& k, qzrBitmap& d,
                                  const qzrRect_t& v) {
  // The coverage changes its role here: it goes onto the clip stack as the shape to paint inside,
  // then is emptied to gather what the content covers. The erase must not come before the push.
  state->m_clips.pushClipMask(k);
  struct Pop {
    xamlStDraw* s;
    ~Pop() { s->m_clips.popClip(); }
  } pop{state};
  // Read before the content's own paints change the mode.
  const bool unused = (state->m_mode & xamlStDraw::modeCoverageUnused) != 0;
  k.erase(true);
  const qzrRect_t q = intersect(v, r);
  // Where nobody reads the coverage back, the content's coverage is not gathered into it.
  if (!q.isEmpty()) m_visual->draw(q, state, unused ? nullptr : &k, &d);
}

// Draws the content into a private image with its own coverage, cuts that coverage to the shape,
// then composites the result once, so opacity and mask act on the content as a whole.
void xamlVisualBrush::paintOffscreen(const qzrRect_t& r, xamlStDraw* state, qzrBitmap& k, const qzrBitmap* mask,
                                     float opacity, qzrBitmap& d, const qzrRect_t& v, uint32_t*) {
  qzrColorMgr* colors = state->m_colors;
  const qzrRect_t q = intersect(v, r);
  if (q.isEmpty() || !colors) return;
  const qzrRect_t ar{xamlAlignLeft(q.left, d.x), q.top, q.right, q.bottom};
  qzrBitmapFeral a(k.format, ar, true);
  a.erase(true);
  const qzrPixelFormat_t* f = offscreenFormat(*colors, d);
  qzrBitmapManaged g(f, q, colors, kOffscreenPriority);
  g.pin();
  Unpin unpin{&g};
  g.erase(false);
  auto nested = nestedState(state);
  nested->m_clips.pushClipRect(q);
  // Keeps the texture origin at the same distance from the bitmap's corner as in the destination:
  // with d.x 0, an outer origin of 5 and g.x 100, it becomes 105.
  nested->m_textureX = g.x + state->m_textureX - d.x;
  nested->m_textureY = g.y + state->m_textureY - d.y;
  m_visual->draw(q, nested.get(), &a, &g);
  if (!a.hasContent()) {
    k.erase(true);
    return;
  }
  // Raster code 0x88 is source AND destination: k keeps the pixels that both shape and content
  // cover. It is then copied back into a the same way, because a steers the compositing.
  k.rasterOp(a, q, q, 0x88);
  k.eraseOutside(q, true);
  a.rasterOp(k, q, q, 0x88);
  xamlPaintOffscreen(state, d, a, g, q, opacity, mask, nullptr);
}

// The texture origin sits at the tile's corner, independent of the band, so one rendering fits
// wherever the tile is placed.
void xamlVisualBrush::renderTile(const qzrRect_t& t, xamlStDraw* state, qzrBitmap& coverage, qzrBitmap& image) {
  auto nested = nestedState(state);
  nested->m_clips.pushClipRect(t);
  nested->m_textureX = t.left;
  nested->m_textureY = t.top;
  m_visual->draw(t, nested.get(), &coverage, &image);
}

void xamlVisualBrush::paintTextureTiles(const qzrRect_t& r, xamlStDraw* state, qzrBitmap& k, const qzrBitmap* mask,
                                        float opacity, qzrBitmap& d, const qzrRect_t& t, uint32_t*) {
  qzrColorMgr* colors = state->m_colors;
  if (!colors || !state->m_memory) return;
  const xamlMatrix_t m = m_transform ? m_transform->matrix() : xamlMatrix_t::Identity();
  xamlTiler walker(m, m_viewport, &r, 0);
  if (!walker.isValid()) {
    k.erase(true);
    return;
  }
  const qzrPixelFormat_t* f = offscreenFormat(*colors, d);
  // The rendering is kept from one call to the next as long as tile rectangle and pixel format
  // still match.
  if (!m_tile || !m_tile->matches(t) || m_tile->image().format->id != f->id)
    m_tile = std::make_unique<xamlVisualBrushTile>(state->m_memory, t, *f, k.format, this);
  struct Release {
    xamlVisualBrushTile* tile;
    ~Release() { tile->unpin(); }
  } release{m_tile.get()};
  m_tile->use(t, state);
  qzrBitmap& image = m_tile->image();
  qzrBitmap& q = m_tile->coverage();
  if (!q.hasContent()) {
    k.erase(true);
    return;
  }
  // Collects what the tiles so far have covered.
  qzrBitmapFeral y(k.format, k.rect(), true);
  y.erase(true);
  const int32_t tw = t.right - t.left, th = t.bottom - t.top;
  const xamlTiler::Margins mg{m_margins[0], m_margins[1], m_margins[2], m_margins[3]};
  xamlPoint_t p;
  while (walker.next(p, mg)) {
    // The walker yields the tile's own corner; the margins are subtracted because the rendering
    // begins that much further left and up.
    const int32_t ox = xamlRoundSat(p.x) - mg.left, oy = xamlRoundSat(p.y) - mg.top;
    const qzrRect_t tile{ox, oy, ox + tw, oy + th};
    qzrRect_t rr = intersect(tile, r);
    if (rr.isEmpty()) continue;
    // Moving the origins places the single rendering at this tile without copying pixels.
    image.x = q.x = ox;
    image.y = q.y = oy;
    // Pixels an earlier tile painted are not painted again: overlapping seams blend once.
    const qzrRect_t xr{xamlAlignLeft(rr.left, d.x), rr.top, rr.right, rr.bottom};
    qzrBitmapFeral x(k.format, xr, true);
    // Code 0x33 is NOT source, so x starts as the pixels no earlier tile covered; the two ANDs
    // then limit it to the shape and to this tile's content.
    x.rasterOp(y, rr, rr, 0x33);
    x.rasterOp(k, rr, rr, 0x88);
    x.rasterOp(q, rr, rr, 0x88);
    xamlPaintOffscreen(state, d, x, image, rr, opacity, mask, nullptr);
    // Code 0xEE is OR: this tile's coverage joins what later tiles must leave out.
    y.rasterOp(q, rr, rr, 0xEE);
  }
  k.rasterOp(y, r, r, 0x88);
}

// Draws the visual anew for each tile. The baked content stays where it is; the origins of the
// bitmaps are shifted instead, so that the tile's pixels fall under it.
void xamlVisualBrush::paintDirectTiles(const qzrRect_t& r, xamlStDraw* state, qzrBitmap& k, qzrBitmap& d,
                                       const qzrRect_t& v, const qzrRect_t& t) {
  const xamlMatrix_t m = m_transform ? m_transform->matrix() : xamlMatrix_t::Identity();
  xamlTiler walker(m, m_viewport, &r, 0);
  if (!walker.isValid()) {
    k.erase(true);
    return;
  }
  qzrBitmapFeral a(k.format, k.rect(), true);
  a.erase(true);
  auto nested = nestedState(state);
  nested->m_clips.pushClipRect(t);
  nested->m_textureX = state->m_textureX;
  nested->m_textureY = state->m_textureY;
  const int32_t dx = d.x, dy = d.y, kx = k.x, ky = k.y, ax = a.x, ay = a.y;
  struct Origins {
    qzrBitmap &d, &k, &a;
    int32_t dx, dy, kx, ky, ax, ay;
    ~Origins() {
      d.x = dx, d.y = dy, k.x = kx, k.y = ky, a.x = ax, a.y = ay;
    }
  } restore{d, k, a, dx, dy, kx, ky, ax, ay};
  const xamlTiler::Margins mg{m_margins[0], m_margins[1], m_margins[2], m_margins[3]};
  xamlPoint_t p;
  while (walker.next(p, mg)) {
    // With the Viewport at 100 and a tile at 130, sx is -30: the destination pixel at 135 is
    // addressed as 105, where the baked content has it.
    const int32_t sx = v.left - xamlRoundSat(p.x), sy = v.top - xamlRoundSat(p.y);
    d.x = dx + sx, d.y = dy + sy, k.x = kx + sx, k.y = ky + sy, a.x = ax + sx, a.y = ay + sy;
    const qzrRect_t moved{r.left + sx, r.top + sy, r.right + sx, r.bottom + sy};
    const qzrRect_t q = intersect(moved, t);
    if (q.isEmpty()) continue;
    // Pushed anew for each tile, since the origin of the shape's coverage has just moved.
    nested->m_clips.pushClipMask(k);
    m_visual->draw(q, nested.get(), &a, &d);
    nested->m_clips.popClip();
  }
  // The origins have to be back in place before the coverages are combined over r, which is given
  // in unshifted coordinates. The destructor covers the case of an exception.
  d.x = dx, d.y = dy, k.x = kx, k.y = ky, a.x = ax, a.y = ay;
  if (a.hasContent())
    k.rasterOp(a, r, r, 0x88);
  else
    k.erase(true);
}

// ---- Resource form --------------------------------------------------------------------------------------

xamlNode* xamlVisualBrushRsc::clone(xamlStClone* state) { return new xamlVisualBrushRsc(*this, state, key()); }

// The copy constructor leaves a shared visual shared, so it is the brush alone that becomes
// private here.
xamlNode* xamlVisualBrushRsc::privatize() {
  xamlNode* p = new xamlVisualBrush(*this);
  release();
  return p;
}
