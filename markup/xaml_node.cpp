/*
 * Supplies the default behaviour of nodes, the child list of containers and the walks over the
 * tree. The defaults do nothing or answer with null, empty or neutral values, so callers can treat
 * leaves and containers alike. Containers own their children through a doubly linked list whose
 * links live in the children; detaching goes through the parent so that both ends of the list stay
 * right. The walks visit children before their parent, and one of them also keeps a stack of
 * accumulated render transforms.
 */
#include "markup/xaml_node.h"

#include "markup/xaml_matrix.h"

// The position is the element id used by xamlElementName, so the order must follow the ids: 0
// gives FixedPage, 4 gives Canvas.RenderTransform.
const char16_t* const xamlElementNames[xamlElementNameCount] = {
    u"FixedPage",
    u"FixedPage.Resources",
    u"Canvas",
    u"Canvas.Resources",
    u"Canvas.RenderTransform",
    u"Canvas.Clip",
    u"Canvas.OpacityMask",
    u"Path",
    u"Path.RenderTransform",
    u"Path.Clip",
    u"Path.OpacityMask",
    u"Path.Fill",
    u"Path.Stroke",
    u"Path.Data",
    u"PathGeometry",
    u"PathGeometry.Transform",
    u"PathFigure",
    u"ArcSegment",
    u"PolyBezierSegment",
    u"PolyLineSegment",
    u"PolyQuadraticBezierSegment",
    u"Glyphs",
    u"Glyphs.RenderTransform",
    u"Glyphs.Clip",
    u"Glyphs.OpacityMask",
    u"Glyphs.Fill",
    u"SolidColorBrush",
    u"ImageBrush",
    u"ImageBrush.Transform",
    u"VisualBrush",
    u"VisualBrush.Transform",
    u"VisualBrush.Visual",
    u"LinearGradientBrush",
    u"LinearGradientBrush.Transform",
    u"LinearGradientBrush.GradientStops",
    u"RadialGradientBrush",
    u"RadialGradientBrush.Transform",
    u"RadialGradientBrush.GradientStops",
    u"GradientStop",
    u"MatrixTransform",
    u"ResourceDictionary",
};

const char16_t* xamlElementName(uint32_t id) noexcept { return id < xamlElementNameCount ? xamlElementNames[id] : nullptr; }

// ---- Used-resource sets ---------------------------------------------------------------------------

uint32_t xamlNode::trackHash(const xamlNode* node) noexcept {
  // Only the address is hashed, so two nodes with equal keys count as different. The upper half of
  // the product is returned because multiplication carries the varying low bits upwards.
  uint64_t v = reinterpret_cast<uintptr_t>(node);
  v ^= v >> 29;
  v *= 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(v >> 32);
}

xamlNode::Track* xamlNode::trackFind(TrackSet& set, xamlNode* node) noexcept {
  return set.findHashed(trackHash(node), node);
}

bool xamlNode::trackAdd(TrackSet& set, xamlNode* node) {
  // A duplicate returns false before anything is allocated, so a node has at most one Track in a
  // set.
  if (trackFind(set, node)) return false;
  set.insertHashed(new Track(node), trackHash(node));
  return true;
}

void xamlNode::trackRemove(TrackSet& set, Track* track) noexcept {
  // The hash is recomputed from the stored address without touching the node itself. Unlinking
  // must precede the delete, as the set still refers to the track.
  set.removeHashed(track, trackHash(track->m_node));
  delete track;
}

// ---- Base behaviour -----------------------------------------------------------------------------

namespace {
// box() returns a reference, so the default needs an object that outlives the call.
const xamlRect_t kEmptyBox = xamlRect_t::empty();
}

xamlNode::~xamlNode() = default;
// These defaults ignore the child and take no ownership; a node handed to a class without a child
// list stays with the caller.
void xamlNode::insertAfter(xamlNode*, xamlNode*) {}
void xamlNode::insertBefore(xamlNode*, xamlNode*) {}
void xamlNode::prependChild(xamlNode*) {}
void xamlNode::appendChild(xamlNode*) {}
bool xamlNode::collectPageParts(xamlPartCollector*) { return true; }

void xamlNode::contentExtent(const qzrRect_t& band, qzrRect_t* extent, uint32_t* flags) {
  // A node with children adds nothing of its own: its box and flags are skipped and only the
  // leaves count. Both outputs accumulate, so the caller must initialise them.
  if (xamlNode* c = firstChild()) {
    for (; c; c = c->nextSibling()) c->contentExtent(band, extent, flags);
    return;
  }
  if (extent) {
    qzrRect_t r;
    qzrRectSetCovering(r, box());
    qzrRectIntersect(r, band);
    // With an extent requested, a leaf outside the band contributes no flags either; without one,
    // the flags of every leaf are merged regardless of the band.
    if (r.isEmpty()) return;
    qzrRectUnite(*extent, r);
    if (!flags) return;
  }
  if (flags) *flags |= contentFlags(false);
}

xamlRect_t& xamlNode::computeBounds(const xamlMatrix_t&, const xamlRect_t&, xamlRect_t& out) {
  // An empty result makes boundChildren delete the node, so a class that is to survive there must
  // override this.
  out = xamlRect_t::empty();
  return out;
}
bool xamlNode::isShareable() { return isResource(); }
void xamlNode::clearMarks() { clearMark(); }
void xamlNode::pruneChildren(const xamlRect_t&) {}
xamlNode* xamlNode::detach() { return nullptr; }
void xamlNode::draw(const qzrRect_t&, xamlStDraw*, qzrBitmap*, qzrBitmap*) {}
xamlNode* xamlNode::privatize() { return nullptr; }
bool xamlNode::prepareBrushes(xamlStOptimize*) { return false; }
const xamlRect_t& xamlNode::box() { return kEmptyBox; }
xamlNode* xamlNode::firstChild() { return nullptr; }
xamlNode* xamlNode::lastChild() { return nullptr; }
xamlNode* xamlNode::clip() { return nullptr; }
float xamlNode::opacity() { return 1.0f; }
xamlNode* xamlNode::opacityMask() { return nullptr; }
xamlNode* xamlNode::parent() { return nullptr; }
const char16_t* xamlNode::key() { return nullptr; }
xamlNode* xamlNode::nextSibling() { return nullptr; }
xamlNode* xamlNode::previousSibling() { return nullptr; }
xamlMatrix* xamlNode::renderTransform() { return nullptr; }
bool xamlNode::isAnchored() { return false; }
bool xamlNode::isMarked() { return false; }
void xamlNode::privatizeResources(uint32_t) {}
bool xamlNode::isInserted() { return false; }

bool xamlNode::isInvisible(const xamlMatrix_t& m) {
  // A zero determinant flattens the content to a line or a point: m11 1, m12 2, m21 2, m22 4 gives
  // 4 - 4 = 0. The comparison is exact, so a nearly flat matrix still counts as visible.
  if (!m.identity && m.m11 * m.m22 - m.m12 * m.m21 == 0.0f) return true;
  if (opacity() == 0.0f) return true;
  xamlNode* mask = opacityMask();
  return mask && mask->opacity() == 0.0f;
}

bool xamlNode::isResource() { return false; }
void xamlNode::growBox(const xamlRect_t&) {}
void xamlNode::collectSubtreeParts(xamlStWrite*) {}
void xamlNode::collectResources(TrackSet&) {}
uint16_t xamlNode::contentFlags(bool) { return 0; }
void xamlNode::addRef() {}
void xamlNode::release() {}
void xamlNode::removeChild(xamlNode*) {}
void xamlNode::rescope(xamlStClone*) {}
void xamlNode::setAnchored() {}
void xamlNode::setClip(xamlNode*) {}
void xamlNode::setContentFlags(uint16_t) {}
void xamlNode::setMark() {}
void xamlNode::setInserted() {}
void xamlNode::setOpacity(float) {}
void xamlNode::setOpacityMask(xamlNode*) {}
void xamlNode::setParent(xamlNode*) {}
void xamlNode::setNext(xamlNode*) {}
void xamlNode::setPrevious(xamlNode*) {}
void xamlNode::adoptChildren(xamlNode*) {}
void xamlNode::bakeTransform(const xamlMatrix_t&) {}

xamlRect_t& xamlNode::intersectBox(const xamlRect_t& rect, xamlRect_t& out) {
  // The default only reports the intersection; the tree node version also narrows its stored box.
  return box().intersection(rect, out);
}

void xamlNode::clearMark() {}

// ---- Tree nodes and containers --------------------------------------------------------------------

xamlNode* xamlTreeNode::detach() {
  // The parent must move its first and last pointers while the sibling links are still intact, so
  // the unlinking below waits for the second call.
  if (m_parent) {
    m_parent->removeChild(this);  // clears the parent and comes back here
    return this;
  }
  if (m_next) m_next->setPrevious(m_prev);
  if (m_prev) m_prev->setNext(m_next);
  m_next = m_prev = nullptr;
  return this;
}

xamlRect_t& xamlTreeNode::intersectBox(const xamlRect_t& rect, xamlRect_t& out) {
  m_box.intersect(rect);
  out = m_box;
  return out;
}

xamlContainerNode::~xamlContainerNode() { deleteChildren(); }

void xamlContainerNode::deleteChildren() noexcept {
  // The previous sibling is read before the delete. Children are not detached one by one, since
  // the whole list goes.
  while (xamlNode* c = m_last) {
    m_last = c->previousSibling();
    delete c;
  }
  m_first = nullptr;
}

void xamlContainerNode::appendChild(xamlNode* c) {
  // The child must already be detached: its old links are overwritten without repairing former
  // neighbours.
  c->setParent(this);
  c->setNext(nullptr);
  c->setPrevious(m_last);
  if (m_last)
    m_last->setNext(c);
  else
    m_first = c;
  m_last = c;
}

void xamlContainerNode::prependChild(xamlNode* c) {
  c->setParent(this);
  c->setPrevious(nullptr);
  c->setNext(m_first);
  if (m_first)
    m_first->setPrevious(c);
  else
    m_last = c;
  m_first = c;
}

void xamlContainerNode::insertAfter(xamlNode* r, xamlNode* c) {
  c->setParent(this);
  // The reference node must be a child of this container. Its old neighbour is read before
  // relinking; having none means the new child becomes the last.
  xamlNode* n = r->nextSibling();
  if (n)
    n->setPrevious(c);
  else
    m_last = c;
  c->setNext(n);
  c->setPrevious(r);
  r->setNext(c);
}

void xamlContainerNode::insertBefore(xamlNode* r, xamlNode* c) {
  c->setParent(this);
  xamlNode* p = r->previousSibling();
  if (p)
    p->setNext(c);
  else
    m_first = c;
  c->setPrevious(p);
  c->setNext(r);
  r->setPrevious(c);
}

void xamlContainerNode::removeChild(xamlNode* c) {
  // For an only child both tests hold and both ends become null.
  if (c == m_first) m_first = c->nextSibling();
  if (c == m_last) m_last = c->previousSibling();
  // Clearing the parent first is what stops detach from calling back here endlessly.
  c->setParent(nullptr);
  c->detach();
}

void xamlContainerNode::adoptChildren(xamlNode* source) {
  // Taking from the front and appending keeps the order. The source must be another node, since
  // with itself the list would never run empty.
  while (xamlNode* c = source->firstChild()) {
    source->removeChild(c);
    appendChild(c);
  }
}

void xamlContainerNode::clearMarks() {
  clearMark();
  for (xamlNode* c = m_first; c; c = c->nextSibling()) c->clearMarks();
}

void xamlContainerNode::pruneChildList(const xamlRect_t& r) {
  xamlRect_t l;
  // Children are tested against the part of the rectangle inside this box, and survivors pass that
  // smaller area down. The box itself is not changed.
  m_box.intersection(r, l);
  for (xamlNode* c = m_first; c;) {
    xamlNode* next = c->nextSibling();
    if (!c->box().overlaps(l)) {
      c->detach();
      delete c;
    } else {
      c->pruneChildren(l);
    }
    c = next;
  }
}

xamlRect_t& xamlContainerNode::boundChildren(const xamlMatrix_t& m, const xamlRect_t& clip, xamlRect_t& out) {
  m_box = xamlRect_t::empty();
  for (xamlNode* c = m_first; c;) {
    // Saved first because the child may be deleted below.
    xamlNode* next = c->nextSibling();
    xamlRect_t b;
    c->computeBounds(m, clip, b);
    if (b.isEmpty()) {
      c->detach();
      delete c;
    } else {
      m_box.unite(b);
    }
    c = next;
  }
  out = m_box;
  return out;
}

// ---- Walks ----------------------------------------------------------------------------------------

xamlNode* xamlNode::iterator::deepestFirst(xamlNode* n) noexcept {
  while (xamlNode* c = n->firstChild()) n = c;
  return n;
}

xamlNode* xamlNode::iterator::deepestLast(xamlNode* n) noexcept {
  while (xamlNode* c = n->lastChild()) n = c;
  return n;
}

xamlNode* xamlNode::iterator::first(xamlNode* root) noexcept {
  // For a root with children A (holding A1 and A2) and B the order is A1, A2, A, B, root. The root
  // comes last, even if it has siblings of its own.
  m_root = root;
  m_current = root ? deepestFirst(root) : nullptr;
  return m_current;
}

xamlNode* xamlNode::iterator::next() noexcept {
  if (!m_current || m_current == m_root) return m_current = nullptr;
  if (xamlNode* s = m_current->nextSibling())
    m_current = deepestFirst(s);
  else
    m_current = m_current->parent();
  return m_current;
}

xamlNode* xamlNode::iterator::previous() noexcept {
  // Mirrors next from right to left but still puts children before parents, so it does not retrace
  // it: from B it goes to A2, A1, A, then the root.
  if (!m_current || m_current == m_root) return m_current = nullptr;
  if (xamlNode* s = m_current->previousSibling())
    m_current = deepestLast(s);
  else
    m_current = m_current->parent();
  return m_current;
}

void xamlNode::iterator_mtx::enter(xamlNode* n) {
  if (xamlMatrix* t = n->renderTransform()) {
    // The node's own matrix is combined with the accumulated one on top, and nothing is pushed for
    // a node without a transform.
    xamlMatrix_t m = t->matrix();
    m.append(m_stack.back());
    m_stack.push_back(m);
  }
}

void xamlNode::iterator_mtx::leave(xamlNode* n) noexcept {
  // Both enter and leave ask renderTransform(), so a node must not gain or lose its transform
  // between the two calls. The bottom entry is the base matrix and is never popped.
  if (n->renderTransform() && m_stack.size() > 1) m_stack.pop_back();
}

xamlNode* xamlNode::iterator_mtx::descend(xamlNode* n) {
  enter(n);
  while (xamlNode* c = n->firstChild()) {
    n = c;
    enter(n);
  }
  return n;
}

xamlNode* xamlNode::iterator_mtx::first(xamlNode* root) {
  // Drops what an unfinished walk left above the base matrix.
  m_stack.resize(1);
  m_root = root;
  m_current = nullptr;
  if (!root) return nullptr;
  // The root's own transform is not entered, and next() ends at the root without leaving it, so
  // the stack stays balanced.
  xamlNode* n = root;
  while (xamlNode* c = n->firstChild()) {
    n = c;
    enter(n);
  }
  return m_current = n;
}

xamlNode* xamlNode::iterator_mtx::next() {
  if (!m_current || m_current == m_root) return m_current = nullptr;
  // After this the top belongs to the parent, which was entered on the way down; moving up
  // therefore pushes nothing.
  leave(m_current);
  if (xamlNode* s = m_current->nextSibling())
    m_current = descend(s);
  else
    m_current = m_current->parent();
  return m_current;
}

xamlNode* xamlNode::iterator_mtx::replace(xamlNode* node) {
  xamlNode* old = m_current;
  // The old node marks the position, so the new one goes in before the old is detached. Its stack
  // entry is popped while its transform can still be asked for. The new node becomes current
  // without its children being walked, and the old one is handed back to the caller.
  if (xamlNode* p = old->parent()) p->insertBefore(old, node);
  leave(old);
  old->detach();
  enter(node);
  m_current = node;
  return old;
}
