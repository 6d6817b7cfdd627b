/*
 * Implements a group element that holds child nodes under an optional transform, clip, opacity,
 * opacity mask and resource dictionary. Attributes are parsed into a Record, whose pointers the
 * constructor takes over; property elements arrive later through setProperty. Drawing uses no
 * transform here: bakeTransform first pushes it into the children, clip and mask, then
 * intersectBox stores m_box, and draw paints only inside that box. Clip, mask and transform may be
 * private objects or references to dictionary entries, and the cleanup, copying and writing code
 * treats the two differently.
 */
#include "markup/xaml_canvas.h"

#include <cmath>
#include <cstddef>
#include <exception>
#include <memory>

#include "foundation/core/error_log.h"
#include "foundation/xml/xml_name.h"
#include "foundation/xml/xml_uris.h"
#include "foundation/xml/xml_writer.h"
#include "markup/xaml_anchor.h"
#include "markup/xaml_attributes.h"
#include "markup/xaml_brush.h"
#include "markup/xaml_child_refs.h"
#include "markup/xaml_image_brush.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_resource_dictionary.h"
#include "markup/xaml_states.h"
#include "raster/color/color_mgr.h"
#include "raster/memory/bitmap_storage.h"

namespace {

const char* const kParse = "xamlCanvas::Parse";
const char* const kCtor = "xamlCanvas::xamlCanvas";
const char* const kRescope = "xamlCanvas::rescope";

using Record = xamlCanvas::Record;

// The third column is the row's bit in the `seen` word that Parse tests: Name is bit 4 and Key is
// bit 7, so renumbering a row means changing Parse too. The tolerated rows have no parse function
// and store nothing in the Record.
const xamlAttribute_t kCanvasEntries[] = {
    {u"RenderTransform", -1, 0, 0, offsetof(Record, transform), xamlMatrix::ParseRscRefMatrix},
    {u"Clip", -1, 1, 0, offsetof(Record, clip), xamlGeometry::ParseRscRefAbbrGeomF},
    {u"Opacity", -1, 2, 0, offsetof(Record, opacity), xamlAttribute_t::ParseZeroOne},
    {u"OpacityMask", -1, 3, 0, offsetof(Record, mask), xamlAttribute_t::ParseRscRef},
    {u"Name", -1, 4, 0, offsetof(Record, name), xamlAttribute_t::ParseKey},
    {u"RenderOptions.EdgeMode", -1, 5, 0, offsetof(Record, edgeMode), xamlCanvas::ParseEdgeMode},
    {u"lang", xmlNsXml, 6, 0, offsetof(Record, lang), xamlAttribute_t::ParseLang},
    {u"Key", xmlNsResourceKey, 7, 0, offsetof(Record, key), xamlAttribute_t::ParseKey},
    {u"FixedPage.NavigateUri", -1, 8, xamlAttribute_t::flagTolerated, 0, nullptr},
    {u"AutomationProperties.Name", -1, 9, xamlAttribute_t::flagTolerated, 0, nullptr},
    {u"AutomationProperties.HelpText", -1, 10, xamlAttribute_t::flagTolerated, 0, nullptr},
};
// The first number must equal the rows of kCanvasEntries, 11 now, so adding a row means raising
// it.
const xamlAttributes_t kCanvasGrammar = {11, 0, kCanvasEntries};

constexpr uint32_t kPriority = 767;

}  // namespace

// Runs when parsing fails. The record has not taken a reference on a resource mask, since the
// constructor does that, so the mask is dropped here like the uncounted transform and clip.
// Nulling the pointers makes a second call harmless.
void Record::release() noexcept {
  xamlDeletePrivate(transform);
  xamlDeletePrivate(clip);
  xamlDeletePrivate(mask);
  transform = clip = mask = nullptr;
}

// ---- Construction ---------------------------------------------------------------------------------

xamlCanvas::xamlCanvas(Record& r) : xamlElement(xamlIdCanvas) {
  m_transform = static_cast<xamlMatrix*>(r.transform);
  m_clip = static_cast<xamlGeometry*>(r.clip);
  m_opacity = r.opacity;
  m_mask = r.mask;
  m_edgeMode = r.edgeMode;
  // Ownership has moved to the canvas. If something throws later, for instance while the resource
  // form stores its key, Parse still calls Record::release, which must not find these pointers
  // again.
  r.transform = r.clip = r.mask = nullptr;
  // Only a mask that is a resource is counted; a private one belongs to this canvas alone.
  if (m_mask && m_mask->isResource()) m_mask->addRef();
}

xamlCanvas::xamlCanvas(const xamlMatrix_t* transform, const xamlRect_t* clip, float opacity)
    : xamlElement(xamlIdCanvas) {
  m_opacity = opacity;
  // An identity matrix is not stored, so a null m_transform stands for no transform.
  if (transform && !transform->identity) m_transform = new xamlMatrix(*transform);
  if (clip) {
    try {
      m_clip = new xamlGeometry(*clip);
    } catch (...) {
      // The destructor does not run for an object whose constructor throws, so the transform made
      // above has to be freed here.
      delete m_transform;
      throw;
    }
  }
}

// Makes a copy that stands without the original's dictionary: m_resources stays null here, and the
// children are told to take private versions of what they share. The marked flag is not carried
// over, while the cached box and content flags are.
xamlCanvas::xamlCanvas(const xamlCanvas& o) : xamlElement(xamlIdCanvas) {
  m_flags = o.m_flags & ~static_cast<uint32_t>(xamlNodeMarked);
  m_box = o.m_box;
  m_opacity = o.m_opacity;
  m_edgeMode = o.m_edgeMode;
  try {
    if (o.m_mask) m_mask = o.m_mask->copy();
    if (o.m_transform) m_transform = static_cast<xamlMatrix*>(o.m_transform->copy());
    if (o.m_clip) m_clip = static_cast<xamlGeometry*>(o.m_clip->copy());
    for (xamlNode* c = o.m_first; c; c = c->nextSibling()) {
      xamlNode* n = c->copy();
      appendChild(n);
      // The resources stay with the original, which may go first: what a child uses of shared resources
      // becomes its own.
      if (o.m_resources) n->privatizeResources(0xFFFF);
    }
  } catch (...) {
    // Undoes a partial copy, because the destructor will not run. Members not reached yet are
    // still null.
    deleteChildren();
    xamlDropCounted(m_mask);
    delete m_transform;
    delete m_clip;
    throw;
  }
}

// Clones within a scope: unlike the plain copy, this one keeps a dictionary, and references are
// looked up by key through the scopes of `st`. The canvas's own dictionary therefore has to be in
// place and pushed before the mask, transform, clip and children are cloned.
xamlCanvas::xamlCanvas(const xamlCanvas& o, xamlStClone* st) : xamlElement(xamlIdCanvas) {
  m_flags = o.m_flags & ~static_cast<uint32_t>(xamlNodeMarked);
  m_box = o.m_box;
  m_opacity = o.m_opacity;
  m_edgeMode = o.m_edgeMode;
  bool pushed = false;
  try {
    if (o.m_resources) {
      // A dictionary that is itself a resource is shared and gains a reference; a private one is
      // cloned, so each canvas owns its own.
      if (o.m_resources->isResource()) {
        m_resources = o.m_resources;
        m_resources->addRef();
      } else {
        m_resources = static_cast<xamlResourceDictionary*>(o.m_resources->clone(st));
      }
      st->push(m_resources);
      pushed = true;
    }
    auto brush = [st](const char16_t* k) { return st->findBrush(k); };
    auto matrix = [st](const char16_t* k) { return st->findMatrix(k); };
    auto geometry = [st](const char16_t* k) { return st->findGeometry(k); };
    m_mask = xamlCopyChild(o.m_mask, st, brush, kCtor, "Failed to resolve opacity mask brush; nm: %ls", true);
    m_transform = static_cast<xamlMatrix*>(
        xamlCopyChild(o.m_transform, st, matrix, kCtor, "Failed to resolve transform matrix; nm: %ls", false));
    m_clip = static_cast<xamlGeometry*>(
        xamlCopyChild(o.m_clip, st, geometry, kCtor, "Failed to resolve clip geometry; nm: %ls", false));
    for (xamlNode* c = o.m_first; c; c = c->nextSibling()) appendChild(c->clone(st));
    if (pushed) st->pop();
  } catch (...) {
    // The scope stack belongs to the caller and must be as deep after a failure as it was before.
    // The dictionary is dropped last, since the other members may refer to its entries.
    if (pushed) st->pop();
    deleteChildren();
    xamlDropCounted(m_mask);
    xamlDeletePrivate(m_transform);
    xamlDeletePrivate(m_clip);
    xamlDropCounted(m_resources);
    throw;
  }
}

xamlCanvas::~xamlCanvas() {
  // The mask, transform and clip may also be entries of m_resources, so they are let go while the
  // dictionary still exists.
  xamlDropCounted(m_mask);
  xamlDeletePrivate(m_transform);
  xamlDeletePrivate(m_clip);
  deleteChildren();  // children may point into the resources
  xamlDropCounted(m_resources);
}

// Builds a canvas from its attributes, in resource form when it stands in a dictionary. Any
// exception, whether from a bad attribute, a broken key rule or an allocation, releases what the
// record still holds and goes on to the caller.
xamlNode* xamlCanvas::Parse(xamlStParse* ctx, const xmlAttributes& attributes, bool inDictionary) {
  Record rec;
  uint32_t seen = 0;
  try {
    if (!kCanvasGrammar.parse(ctx, attributes, &rec, &seen))
      throw cmnException(kParse, "%ls[%u]: Failed to parse element attributes", ctx->partName(), ctx->line());
    // The OpacityMask parser accepts a reference to a resource of another kind, so the type is
    // checked here, before the node is used as a brush.
    if (rec.mask && !xamlIsBrushType(rec.mask->type()))
      throw cmnException(kParse, "%ls[%u]: Failed to parse element attributes", ctx->partName(), ctx->line());
    xamlCheckElementKeyRule(ctx, inDictionary, (seen & (1u << 7)) != 0, (seen & (1u << 4)) != 0, kParse, u"Canvas",
                            "%ls[%u]: %ls cannot have a Key outside a resource dictionary [M3.20]");
    if (inDictionary) return new xamlCanvasRsc(rec, rec.key);
    return new xamlCanvas(rec);
  } catch (...) {
    rec.release();
    throw;
  }
}

// Knows one value, "Aliased", stored as 1. Anything else is logged and leaves the destination as
// it was.
void xamlCanvas::ParseEdgeMode(xamlStParse* ctx, const char16_t* value, void* dest) {
  if (cmnWcsCmp(value, u"Aliased") == 0) {
    *static_cast<uint32_t*>(dest) = 1;
    return;
  }
  cmnErrorLog::Add(2, 1, 2, "xamlCanvas::ParseEdgeMode", "%ls[%u]: Unrecognized edge mode value; val: %ls",
                   ctx->partName(), ctx->line(), value);
}

bool xamlCanvas::hasProperty(uint32_t property, xamlNode* owner) {
  return property == xamlIdCanvasResources && static_cast<xamlCanvas*>(owner)->m_resources != nullptr;
}

// Takes a property element's value once both the property and the node type match; the type check
// is what makes the casts valid. On false nothing has been stored, so the value has not changed
// hands.
bool xamlCanvas::setProperty(uint32_t property, xamlNode* owner, xamlNode* value) {
  auto* c = static_cast<xamlCanvas*>(owner);
  if (property == xamlIdCanvasResources && value->type() == xamlIdResourceDictionary) {
    c->setResources(static_cast<xamlResourceDictionary*>(value));
    return true;
  }
  if (property == xamlIdCanvasRenderTransform && value->type() == xamlIdMatrixTransform) {
    c->setRenderTransform(static_cast<xamlMatrix*>(value));
    return true;
  }
  return false;
}

void xamlCanvas::setResources(xamlResourceDictionary* d) {
  // Setting the dictionary already held must not drop it first, or the pointer stored next could
  // be dangling.
  if (m_resources != d) xamlDropCounted(m_resources);
  m_resources = d;
  // A shared dictionary is counted; a private one passes to the canvas without a reference.
  if (d && d->isResource()) d->addRef();
}

// ---- Node slots -----------------------------------------------------------------------------------

bool xamlCanvas::collectPageParts(xamlPartCollector* collector) {
  // The first part that cannot be collected ends the walk with false, and the nodes after it are
  // not visited.
  if (m_resources && !m_resources->collectRemotePart(collector)) return false;
  if (m_mask && !m_mask->collectPageParts(collector)) return false;
  for (xamlNode* c = m_first; c; c = c->nextSibling())
    if (!c->collectPageParts(collector)) return false;
  return true;
}

// Narrows the limit step by step, first by the clip and then by the mask, both measured under the
// canvas's own transform, before the children are bounded within it. Nothing outside either can
// show.
xamlRect_t& xamlCanvas::computeBounds(const xamlMatrix_t& m0, const xamlRect_t& q, xamlRect_t& out) {
  const xamlMatrix_t m = underTransform(m0);
  xamlRect_t limit = q;
  if (m_clip) m_clip->computeBounds(m, q, limit), limit.intersect(q);
  if (m_mask) {
    xamlRect_t b;
    m_mask->computeBounds(m, limit, b);
    limit.intersect(b);
  }
  return boundChildren(m, limit, out);
}

xamlNode* xamlCanvas::clone(xamlStClone* state) { return new xamlCanvas(*this, state); }
xamlNode* xamlCanvas::copy() { return new xamlCanvas(*this); }

void xamlCanvas::pruneChildren(const xamlRect_t& r) { pruneChildList(r); }

bool xamlCanvas::prepareBrushes(xamlStOptimize* state) {
  // Only a visual brush needs preparing when used as a mask here; its failure stops the whole
  // canvas.
  if (m_mask && m_mask->type() == xamlIdVisualBrush && !m_mask->prepareBrushes(state)) return false;
  xamlImageBrush::privatizeConverting(m_mask, state ? state->m_config : nullptr);
  for (xamlNode* c = m_first; c; c = c->nextSibling())
    if (!c->prepareBrushes(state)) return false;
  return true;
}

// Replaces shared resources with private versions. 0xFFFF asks for everything; any other value
// selects nodes by content flags, so with 0x4 a child whose flags are 0x3 is skipped.
void xamlCanvas::privatizeResources(uint32_t mask) {
  if (m_clip && m_clip->isResource() && (mask == 0xFFFF || (m_clip->contentFlags(false) & mask)))
    if (xamlNode* p = m_clip->privatize()) {
      // privatize may return null, in which case the shared object stays in use.
      m_clip = static_cast<xamlGeometry*>(p);
      m_clip->privatizeResources(mask);
    }
  if (m_mask) {
    if (m_mask->isResource() && (m_mask->contentFlags(false) & mask)) {
      if (xamlNode* p = m_mask->privatize()) m_mask = p;
    } else {
      m_mask->privatizeResources(mask);
    }
  }
  // No content flags are consulted for a transform, so it is replaced only when everything is
  // asked for.
  if (m_transform && m_transform->isResource() && mask == 0xFFFF)
    if (xamlNode* p = m_transform->privatize()) m_transform = static_cast<xamlMatrix*>(p);
  for (xamlNode* c = m_first; c; c = c->nextSibling())
    if (mask == 0xFFFF || (c->contentFlags(false) & mask)) c->privatizeResources(mask);
}

// A canvas without children paints nothing, even with a mask or clip.
bool xamlCanvas::isInvisible(const xamlMatrix_t& m) { return xamlNode::isInvisible(m) || !m_first; }

void xamlCanvas::collectSubtreeParts(xamlStWrite* state) {
  if (m_mask) m_mask->collectSubtreeParts(state);
  if (m_resources) m_resources->collectSubtreeParts(state);
  for (xamlNode* c = m_first; c; c = c->nextSibling()) c->collectSubtreeParts(state);
}

// Gathers the resources in use below this canvas. A resource is added itself and then asked for
// what it uses in turn. A shared dictionary is not entered from here; only a private one is.
void xamlCanvas::collectResources(TrackSet& used) {
  if (m_transform && m_transform->isResource()) trackAdd(used, m_transform);
  if (m_mask && m_mask->isResource()) trackAdd(used, m_mask);
  if (m_clip && m_clip->isResource()) trackAdd(used, m_clip);
  if (m_mask) m_mask->collectResources(used);
  if (m_clip) m_clip->collectResources(used);
  for (xamlNode* c = m_first; c; c = c->nextSibling()) c->collectResources(used);
  if (m_resources && !m_resources->isResource()) m_resources->collectResources(used);
}

// Content bits already set in m_flags are returned as they are, so a change to children, mask,
// clip or opacity shows only after a call with `recompute`.
uint16_t xamlCanvas::contentFlags(bool recompute) {
  if (recompute) m_flags &= ~static_cast<uint32_t>(xamlNodeContentMask);
  if (!(m_flags & xamlNodeContentMask)) {
    uint16_t f = 0;
    for (xamlNode* c = m_first; c; c = c->nextSibling()) f |= c->contentFlags(recompute);
    // A mask always counts as transparency, so the opacity matters only without one: opacity 0.5
    // sets the flag, exactly 1.0 does not.
    if (m_mask)
      f |= m_mask->contentFlags(recompute) | xamlContentTransparency;
    else if (m_opacity != 1.0f)
      f |= xamlContentTransparency;
    if (m_clip) f |= m_clip->contentFlags(recompute);
    setContentFlags(f);
  }
  return static_cast<uint16_t>(m_flags & xamlNodeContentMask);
}

// The canvas keeps no count of its own here; it passes the reference on to what it counts. The
// transform and clip are uncounted and left out. release must mirror this list exactly, or counts
// drift.
void xamlCanvas::addRef() {
  if (m_mask) m_mask->addRef();
  if (m_resources) m_resources->addRef();
  for (xamlNode* c = m_first; c; c = c->nextSibling()) c->addRef();
}

void xamlCanvas::release() {
  if (m_mask) m_mask->release();
  if (m_resources) m_resources->release();
  for (xamlNode* c = m_first; c; c = c->nextSibling()) c->release();
}

// Resolves shared references again against the scopes now in `st`. The own dictionary is rescoped
// first, while only the outer scopes are visible, and then pushed so that the canvas's references
// can find its entries.
void xamlCanvas::rescope(xamlStClone* st) {
  if (m_resources) {
    m_resources->rescope(st);
    st->push(m_resources);
  }
  // Pops on every way out, including an exception from a reference that cannot be resolved.
  struct Pop {
    xamlStClone* s;
    bool on;
    ~Pop() {
      if (on) s->pop();
    }
  } pop{st, m_resources != nullptr};
  xamlRescopeChild(st, m_mask, &xamlStClone::findBrush, kRescope, "Failed to resolve opacity mask; nm: %ls");
  xamlRescopeChild(st, m_transform, &xamlStClone::findMatrix, kRescope, "Failed to resolve transform matrix; nm: %ls");
  xamlRescopeChild(st, m_clip, &xamlStClone::findGeometry, kRescope, "Failed to resolve clip geometry; nm: %ls");
  if (m_mask) m_mask->rescope(st);
  for (xamlNode* c = m_first; c; c = c->nextSibling()) c->rescope(st);
}

void xamlCanvas::setInserted() {
  for (xamlNode* c = m_first; c; c = c->nextSibling()) c->setInserted();
}

// Moves the transform down into the content. The combined matrix must be computed before
// m_transform is dropped, and dropping it at the end keeps it from being applied a second time.
void xamlCanvas::bakeTransform(const xamlMatrix_t& m0) {
  const xamlMatrix_t m = underTransform(m0);
  for (xamlNode* c = m_first; c; c = c->nextSibling()) c->bakeTransform(m);
  if (m_clip) {
    // Other users share a resource clip, so a copy is transformed instead. The canvas holds no
    // count on a clip, so the old pointer is simply replaced.
    if (m_clip->isResource()) m_clip = static_cast<xamlGeometry*>(m_clip->copy());
    m_clip->bakeTransform(m);
  }
  if (m_mask) {
    if (m_mask->isResource()) {
      xamlNode* p = m_mask->copy();
      // Unlike the clip, a resource mask was counted, so its reference is given back, after the
      // copy has been taken from it.
      m_mask->release();
      m_mask = p;
    }
    m_mask->bakeTransform(m);
  }
  xamlDeletePrivate(m_transform);
  m_transform = nullptr;
}

// Recomputes m_box as the union of the children's boxes inside `r`, the clip and the mask. With
// `r` spanning 0 to 100, a clip from 20 to 60 and one child from 10 to 40, the box spans 20 to 40.
// No transform is applied, so boxes must already be in baked coordinates. Without children the
// union stays empty.
xamlRect_t& xamlCanvas::intersectBox(const xamlRect_t& r, xamlRect_t& out) {
  xamlRect_t l = r;
  if (m_clip) l.intersect(m_clip->box());
  if (m_mask) l.intersect(m_mask->box());
  xamlRect_t u = xamlRect_t::empty();
  for (xamlNode* c = m_first; c; c = c->nextSibling()) {
    xamlRect_t b;
    u.unite(c->intersectBox(l, b));
  }
  u.intersect(l);
  m_box = u;
  out = u;
  return out;
}

// ---- Drawing ------------------------------------------------------------------------------------------

void xamlCanvas::draw(const qzrRect_t& band, xamlStDraw* state, qzrBitmap* accumulator, qzrBitmap* bandBitmap) {
  // Without children or a band bitmap there is nothing to paint, and the state has not been
  // touched yet.
  if (!m_first || !bandBitmap) return;
  qzrRect_t d;
  qzrRectSetCoveringClamped(d, m_box);
  qzrRectIntersect(d, band);
  if (d.isEmpty()) return;
  // Undoes the state changes on every exit, early returns included. The clip is popped only if it
  // was pushed, and the subtract mode is set again only if this canvas cleared it.
  struct Restore {
    xamlStDraw* s;
    bool subtract, anchored;
    bool clipped = false;
    ~Restore() {
      if (clipped) s->m_clips.popClip();
      if (anchored && subtract) s->m_mode |= xamlStDraw::modeSubtract;
    }
  } restore{state, (state->m_mode & xamlStDraw::modeSubtract) != 0, isAnchored()};
  if (restore.anchored) state->m_mode &= ~xamlStDraw::modeSubtract;
  if (m_clip) {
    state->m_clips.pushClip(m_clip, state, bandBitmap, d);
    restore.clipped = true;
  }
  const qzrClip* top = state->m_clips.top();
  // With no clip of its own, the canvas is still bound by the enclosing one, so the area shrinks
  // to that clip's mask and less is rendered.
  if (top && top->mask && !m_clip) qzrRectIntersect(d, top->mask->rect());
  if (d.isEmpty()) return;

  // The simple case needs no group rendering: the children paint straight into the caller's
  // bitmaps.
  if (drawsDirect()) {
    xamlDrawChildrenOnce(this, d, state, accumulator, bandBitmap);
    return;
  }
  qzrColorMgr* colors = state->m_colors;
  if (!colors) return;
  // The coverage and the mask bitmap share this rectangle, whose left edge is aligned relative to
  // the band bitmap. The colour rendering `t` keeps the exact area `d`.
  const qzrRect_t g{xamlAlignLeft(d.left, bandBitmap->x), d.top, d.right, d.bottom};
  qzrBitmapFeral v(state->m_maskFormat, g, true);
  v.erase(true);
  const uint32_t bid = bandBitmap->format->id;
  const qzrPixelFormat_t* tf =
      bid == 14 || bid == 15 ? bandBitmap->format : &colors->format(qzrColorMgr::fmtBlendAlphaTagged);
  qzrBitmapManaged t(tf, d, colors, kPriority);
  t.pin();
  t.erase(false);
  // Declared after `t`, so it unpins before the bitmap is destroyed, also when a child throws
  // while drawing.
  struct Unpin {
    qzrBitmap& b;
    ~Unpin() { b.unpin(); }
  } unpinT{t};
  // The children see `v` as their accumulator and `t` as their band, so the real band and the
  // caller's accumulator stay untouched until the group is complete.
  xamlDrawChildrenOnce(this, d, state, &v, &t);
  std::unique_ptr<qzrBitmapManaged> m;
  std::unique_ptr<Unpin> unpinM;
  if (m_mask) {
    m = std::make_unique<qzrBitmapManaged>(&colors->format(qzrColorMgr::fmtAlpha), g, colors, kPriority);
    m->pin();
    unpinM = std::make_unique<Unpin>(Unpin{*m});
    m->erase(false);
    m_mask->draw(d, state, &v, m.get());
  }
  // The opacity is applied once to the finished group. Two overlapping children at group opacity
  // 0.5 are first drawn over each other and then blended as one picture, so the lower one does not
  // show through the upper.
  xamlPaintOffscreen(state, *bandBitmap, v, t, d, m_opacity, m.get(), nullptr);
  // The caller's accumulator has not seen the children, so their joint coverage is merged now,
  // added or subtracted according to the mode.
  if (accumulator) {
    const bool add = !(state->m_mode & xamlStDraw::modeSubtract) || isAnchored();
    accumulator->rasterOp(v, d, d, add ? 0xEE : 0x22);
  }
}

// ---- Writing ------------------------------------------------------------------------------------------

bool xamlCanvas::write(xamlStWrite* st) {
  try {
    xmlNamespace* fixed = st->ns(xmlNsXps);
    xmlNamespace* keyNs = st->ns(xmlNsResourceKey);
    xmlAttributes attrs(12);
    if (m_transform) {
      if (m_transform->isResource())
        st->addResourceRef(attrs, u"RenderTransform", nullptr, m_transform);
      else
        st->addMatrix(attrs, u"RenderTransform", nullptr, m_transform->matrix());
    }
    // A clip can be an attribute if it has figures and is either a resource, written as a
    // reference, or free of its own transform and expressible in the abbreviated syntax. Otherwise
    // it becomes a Canvas.Clip element further down.
    const bool clipAttr =
        m_clip && m_clip->figureCount() && (m_clip->isResource() || (!m_clip->transform() && m_clip->isAbbreviable()));
    // Declared outside the branch so that the text is still alive when beginElement receives the
    // attributes.
    cmnString clipText{size_t(0)};
    if (clipAttr) {
      if (m_clip->isResource()) {
        st->addResourceRef(attrs, u"Clip", nullptr, m_clip);
      } else {
        // Even-odd is the default of the abbreviated syntax, so only the other rule needs the
        // prefix.
        if (m_clip->fillRule() != xamlFillEvenOdd) clipText.append(u"F1 ");
        m_clip->appendAbbreviated(clipText);
        attrs.add(u"Clip", nullptr, clipText.c_str(), false, true);
      }
    }
    // An opacity within xamlEpsilon of 1 is the default and is left out.
    if (std::fabs(m_opacity - 1.0f) >= xamlEpsilon) st->addFloat(attrs, u"Opacity", nullptr, m_opacity);
    const bool maskAttr = m_mask && m_mask->isResource();
    if (maskAttr) {
      st->addResourceRef(attrs, u"OpacityMask", nullptr, m_mask);
      if (st->m_flags & xamlStWrite::flagLastRefs) m_mask->collectSubtreeParts(st);
    }
    if (m_edgeMode == 1) st->addString(attrs, u"RenderOptions.EdgeMode", nullptr, u"Aliased");
    const char16_t* k = isResource() ? key() : nullptr;
    if (k) st->addString(attrs, u"Key", keyNs, k);
    st->addLastRef(attrs);
    // The key namespace is declared only when a Key attribute uses it.
    xmlNamespace* declare[2] = {fixed, k ? keyNs : nullptr};
    xmlWriter* w = st->m_writer;
    if (!w->beginElement(u"Canvas", fixed, std::span<xmlNamespace* const>(declare, 2), &attrs)) return false;
    if (m_resources) {
      if (!w->beginElement(u"Canvas.Resources", fixed) || !m_resources->write(st) ||
          !w->endElement(u"Canvas.Resources", fixed))
        return false;
    }
    if (m_clip && !clipAttr) {
      if (!w->beginElement(u"Canvas.Clip", fixed) || !m_clip->write(st) || !w->endElement(u"Canvas.Clip", fixed))
        return false;
    }
    if (m_mask && !maskAttr) {
      if (!w->beginElement(u"Canvas.OpacityMask", fixed) || !m_mask->write(st) ||
          !w->endElement(u"Canvas.OpacityMask", fixed))
        return false;
    }
    for (xamlNode* c = m_first; c; c = c->nextSibling())
      if (!c->write(st)) return false;
    return w->endElement(u"Canvas", fixed);
  } catch (const std::exception&) {
    return false;
  }
}

// ---- Resource form --------------------------------------------------------------------------------

xamlNode* xamlCanvasRsc::clone(xamlStClone* state) { return new xamlCanvasRsc(*this, state, m_key.c_str()); }

xamlNode* xamlCanvasRsc::privatize() {
  xamlNode* p = new xamlCanvas(static_cast<const xamlCanvas&>(*this));
  // The copy has to be complete before the reference is given back, since this object may not
  // outlive its last reference.
  release();
  return p;
}
