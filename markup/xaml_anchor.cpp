/*
 * Maintains a transparency group's subtree while the page is measured, copied, written and drawn
 * band by band. The group owns its children, while its member list holds plain pointers into that
 * subtree, and its box is built from the members' boxes alone. Drawing can delete children that
 * are finished, so their anchored nodes leave the member lists first, and the group then rebuilds
 * its box from what remains. Copies can't reuse the member pointers and gather their own list from
 * the new subtree.
 */
#include "markup/xaml_anchor.h"

#include <memory>

#include "foundation/core/error_log.h"
#include "foundation/xml/xml_writer.h"
#include "markup/xaml_brush.h"
#include "markup/xaml_child_refs.h"
#include "markup/xaml_states.h"
#include "raster/color/color_mgr.h"
#include "raster/memory/bitmap_storage.h"

namespace {

constexpr uint32_t kPriority = 767;  // the highest bucket: never purged while pinned

// Whether a box still meets the part of the page later bands cover.
bool reachesLater(const xamlRect_t& b, const qzrRect_t& rem) {
  // Edges are half-open: a box ending at y 200 doesn't reach a remainder that starts at 200, but
  // one ending at 200.5 does. Written as a negation, so a box with a NaN edge counts as reaching
  // and is kept.
  return !(b.x0 >= float(rem.right) || float(rem.left) >= b.x1 || b.y0 >= float(rem.bottom) || float(rem.top) >= b.y1);
}

bool overlaps(const xamlRect_t& b, const qzrRect_t& r) {
  return b.x0 < float(r.right) && float(r.left) < b.x1 && b.y0 < float(r.bottom) && float(r.top) < b.y1;
}

}  // namespace

void xamlLeaveAnchors(xamlNode* subtree) noexcept {
  xamlNode::iterator it;
  for (xamlNode* n = it.first(subtree); n; n = it.next())
    if (n->isAnchored()) n->leaveAnchor();
}

void xamlDrawChildrenOnce(xamlNode* container, const qzrRect_t& d, xamlStDraw* state, qzrBitmap* accumulator,
                          qzrBitmap* target) {
  const xamlRect_t q{float(d.left), float(d.top), float(d.right), float(d.bottom)};
  for (xamlNode* c = container->firstChild(); c;) {
    // Read before drawing, because the child may be deleted below.
    xamlNode* next = c->nextSibling();
    xamlRect_t i;
    c->box().intersection(q, i);
    if (!i.isEmpty()) {
      qzrRect_t r;
      qzrRectSetCoveringClamped(r, i);
      c->draw(r, state, accumulator, target);
    }
    // Tested even for a child that missed this rectangle, so one lying wholly in earlier bands
    // goes too.
    if (state->m_maskNesting == 0 && !reachesLater(c->box(), state->m_remaining)) {
      xamlLeaveAnchors(c);  // members inside a group's canvas leave it first
      c->detach();
      delete c;
    }
    c = next;
  }
}

xamlAnchor::xamlAnchor(const std::vector<xamlNode*>& members) : xamlContainerNode(xamlIdAnchor), m_members(members) {
  m_box = xamlRect_t::empty();
  unionOfMembers(m_box);
}

xamlAnchor::~xamlAnchor() { deleteChildren(); }

void xamlAnchor::unionOfMembers(xamlRect_t& out) const {
  for (xamlNode* m : m_members) out.unite(m->box());
}

void xamlAnchor::addMembers(const std::vector<xamlNode*>& list) {
  for (xamlNode* m : list) {
    m_box.unite(m->box());
    m_members.push_back(m);
  }
}

// addMembers accepts duplicates, so an element listed twice stays listed once after this. The box
// isn't shrunk here.
void xamlAnchor::removeMember(xamlNode* element) noexcept {
  for (auto it = m_members.begin(); it != m_members.end(); ++it)
    if (*it == element) {
      m_members.erase(it);
      return;
    }
}

void xamlAnchor::dropChildren() noexcept {
  while (xamlNode* c = m_first) {
    removeChild(c);
    delete c;
  }
}

// Finds members by their properties: anchored, opacity other than 1, or an opacity mask. The list
// follows the walk's order, which may differ from the order given to the constructor.
void xamlAnchor::rebuildMembers() {
  m_members.clear();
  xamlNode::iterator it;
  for (xamlNode* n = it.first(this); n && n != this; n = it.next())
    if (n->isAnchored() || n->opacity() != 1.0f || n->opacityMask()) m_members.push_back(n);
}

// Without members both outputs stay untouched. The extent is united into the caller's rectangle,
// one member at a time, each rounded outwards and cut to the band; the flags cover the whole
// subtree whatever the band.
void xamlAnchor::contentExtent(const qzrRect_t& band, qzrRect_t* extent, uint32_t* flags) {
  if (m_members.empty()) return;
  if (extent) {
    for (xamlNode* m : m_members) {
      if (!overlaps(m->box(), band)) continue;
      qzrRect_t r;
      qzrRectSetCovering(r, m->box());
      qzrRectIntersect(r, band);
      if (!r.isEmpty()) qzrRectUnite(*extent, r);
    }
  }
  if (flags) *flags |= contentFlags(false);
}

xamlRect_t& xamlAnchor::computeBounds(const xamlMatrix_t& m, const xamlRect_t& clip, xamlRect_t& out) {
  xamlRect_t scratch;
  // Children are measured first because the union below reads the members' boxes; their own
  // results in scratch are dropped.
  for (xamlNode* c = m_first; c; c = c->nextSibling()) c->computeBounds(m, clip, scratch);
  m_box = xamlRect_t::empty();
  unionOfMembers(m_box);
  m_box.intersect(clip);
  out = m_box;
  return out;
}

xamlNode* xamlAnchor::clone(xamlStClone* state) {
  // If copying a child throws, the unique_ptr deletes the group along with the children already
  // appended.
  std::unique_ptr<xamlAnchor> a(new xamlAnchor());
  a->m_box = m_box;
  a->m_content = m_content;
  for (xamlNode* c = m_first; c; c = c->nextSibling()) a->appendChild(c->clone(state));
  a->rebuildMembers();
  return a.release();
}

xamlNode* xamlAnchor::copy() {
  std::unique_ptr<xamlAnchor> a(new xamlAnchor());
  a->m_box = m_box;
  a->m_content = m_content;
  for (xamlNode* c = m_first; c; c = c->nextSibling()) a->appendChild(c->copy());
  a->rebuildMembers();
  return a.release();
}

void xamlAnchor::privatizeResources(uint32_t flags) {
  for (xamlNode* c = m_first; c; c = c->nextSibling())
    if (c->contentFlags(false) & flags) c->privatizeResources(flags);
}

void xamlAnchor::collectSubtreeParts(xamlStWrite* state) {
  for (xamlNode* c = m_first; c; c = c->nextSibling()) c->collectSubtreeParts(state);
}

uint16_t xamlAnchor::contentFlags(bool recompute) {
  if (recompute) m_content = 0;
  // Zero doubles as "not computed yet", so a group whose children report no flags asks them again
  // on each call.
  if (!m_content)
    for (xamlNode* c = m_first; c; c = c->nextSibling()) m_content |= c->contentFlags(recompute);
  return m_content;
}

void xamlAnchor::bakeTransform(const xamlMatrix_t& m) {
  for (xamlNode* c = m_first; c; c = c->nextSibling()) c->bakeTransform(m);
}

bool xamlAnchor::write(xamlStWrite* state) {
  xmlWriter* w = state->m_writer;
  bool ok = w->comment(u"Opacity Anchor Begin");
  bool result = true;
  // A failed opening comment means no child is written.
  for (xamlNode* c = m_first; c && ok; c = c->nextSibling()) {
    result = c->write(state);
    if (!result) break;
  }
  // The closing comment goes out even after a child failed.
  const bool closed = w->comment(u"Opacity Anchor End");
  return ok && result && closed;
}

// Bits are translated independently and unlisted ones dropped: 0x1005 gives 0x8, 0x1000 and
// 0x4000, together 0x5008.
uint32_t xamlAnchor::hintFlags(uint16_t f) noexcept {
  uint32_t h = 0;
  if (f & 0x800) h |= 0x1;
  if (f & 0x2038) h |= 0x2;
  if (f & 0x1000) h |= 0x8;
  if (f & 0x4) h |= 0x1000;
  if (f & 0x2) h |= 0x2000;
  if (f & 0x1) h |= 0x4000;
  if (f & 0x200) h |= 0x10000;
  return h;
}

void xamlAnchor::draw(const qzrRect_t& band, xamlStDraw* state, qzrBitmap* accumulator, qzrBitmap* bandBitmap) {
  if (m_members.empty() || !bandBitmap || !state->m_colors) return;
  bool touched = false;
  // The group's box isn't enough: with members at y 0 to 10 and 90 to 100, it spans a band at 40
  // to 50 that neither member meets.
  for (xamlNode* m : m_members)
    if (overlaps(m->box(), band)) {
      touched = true;
      break;
    }
  if (!touched) return;
  xamlRect_t area = m_box;
  area.intersect(xamlRect_t{float(band.left), float(band.top), float(band.right), float(band.bottom)});
  if (area.isEmpty()) return;
  qzrRect_t d;
  qzrRectSetCoveringClamped(d, area);
  qzrRectIntersect(d, band);
  if (d.isEmpty()) return;
  qzrColorMgr* colors = state->m_colors;
  const qzrRect_t g{xamlAlignLeft(d.left, bandBitmap->x), d.top, d.right, d.bottom};
  qzrBitmapFeral coverage(state->m_maskFormat, g, true);
  coverage.erase(true);
  const uint32_t bid = bandBitmap->format->id;
  const qzrPixelFormat_t* tf =
      bid == 14 || bid == 15 ? bandBitmap->format : &colors->format(qzrColorMgr::fmtBlendAlphaTagged);
  qzrBitmapManaged contone(tf, d, colors, kPriority);
  contone.pin();
  // Puts back the mode and group and unpins the bitmap if drawing a child throws. Declared after
  // contone, so it runs before that bitmap is destroyed.
  struct Restore {
    xamlStDraw* s;
    qzrBitmap& b;
    uint32_t mode;
    xamlNode* group;
    ~Restore() {
      s->m_mode = mode;
      s->m_group = group;
      b.unpin();
    }
  } restore{state, contone, state->m_mode, state->m_group};
  contone.erase(false);
  // Elements that are not members take their coverage out of the group's while it is drawn.
  state->m_mode |= xamlStDraw::modeSubtract;
  state->m_group = this;
  const size_t before = m_members.size();
  // The group's own bitmaps stand in for the caller's accumulator and band, so a nested group adds
  // its coverage to this one's.
  xamlDrawChildrenOnce(this, d, state, &coverage, &contone);
  // Restored before painting, so the result goes into the band under the caller's mode and group;
  // the pin lasts until the function ends because painting still reads contone.
  state->m_mode = restore.mode;
  state->m_group = restore.group;
  if (coverage.hasContent()) xamlPaintOffscreen(state, *bandBitmap, coverage, contone, d, 1.0f, nullptr, nullptr);
  if (accumulator) accumulator->rasterOp(coverage, d, d, 0xEE);
  // A changed count shows that finished children took members with them.
  if (m_members.size() != before) {
    m_box = xamlRect_t::empty();
    unionOfMembers(m_box);
  }
}
