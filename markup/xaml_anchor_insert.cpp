// Anchor insertion: the elements that need a transparency group, and everything drawn before them that
// they overlap, move into groups placed where the last of them was drawn.
#include <algorithm>
#include <memory>
#include <vector>

#include "config/cfg_base.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_node.h"
#include "markup/xaml_resource_dictionary.h"
#include "markup/xaml_states.h"

namespace {

bool isPlainCanvas(xamlNode* n) {
  return n->type() == xamlIdCanvas && n->opacity() == 1.0f && !n->opacityMask();
}

// The previous element in drawing order at the same or an outer level, below T; null at T's start.
xamlNode* previousAtOrAbove(xamlNode* s, xamlNode* t) {
  while (s && s != t) {
    if (xamlNode* p = s->previousSibling()) return p;
    s = s->parent();
  }
  return nullptr;
}

void deleteEmptyUpwards(xamlNode* n, xamlNode* t) {
  while (n && n != t && !n->firstChild()) {
    xamlNode* p = n->parent();
    n->detach();
    delete n;
    n = p;
  }
}

// Makes s the last element of its ancestors below T; answers the child of T that now ends with s.
xamlNode* isolate(xamlNode* t, xamlNode* s, xamlFactory* factory) {
  std::vector<xamlNode*> chain{s};
  while (chain.back()->parent() && chain.back()->parent() != t) chain.push_back(chain.back()->parent());
  xamlNode* top = chain.back();
  if (chain.size() == 1) return top;
  xamlStClone st;
  if (xamlResourceDictionary* d = factory->resourcesOf(t)) st.push(d);
  xamlNode* first = nullptr;
  xamlNode* last = nullptr;
  for (size_t i = chain.size() - 1; i >= 1; --i) {
    xamlNode* f = chain[i];
    xamlNode* c = chain[i - 1];
    if (f->firstChild() == s && f->lastChild() == s) break;
    xamlNode* g = factory->createCanvasLike(f, &st);
    if (!last)
      t->insertAfter(top, g);
    else
      last->prependChild(g);
    if (!first) first = g;
    last = g;
    if (xamlResourceDictionary* d = factory->resourcesOf(g)) st.push(d);
    while (xamlNode* after = c->nextSibling()) {
      after->detach();
      g->appendChild(after);
      after->rescope(&st);
    }
  }
  if (last) {
    // Delete the empty ones from the innermost up; remember whether the first survived.
    xamlNode* n = last;
    while (n && n != t && !n->firstChild()) {
      xamlNode* p = n->parent();
      if (n == first) first = nullptr;
      n->detach();
      delete n;
      n = p;
    }
  }
  xamlRect_t out;
  top->contentFlags(true);
  top->intersectBox(t->box(), out);
  if (first) {
    first->contentFlags(true);
    first->intersectBox(t->box(), out);
  }
  return top;
}

bool inside(xamlNode* n, xamlNode* container) {
  for (; n; n = n->parent())
    if (n == container) return true;
  return false;
}

// The members' boxes in a grid over the page, so that finding the members a box overlaps costs about
// the members near it rather than all of them. Answers are exactly the strict-overlap tests; the grid
// only narrows the candidates. A box is filed under the cells its corner coordinates span, which holds
// every box it can strictly overlap, inverted ones included.
class MemberIndex {
 public:
  explicit MemberIndex(xamlNode* t) {
    xamlNode::iterator it;
    for (xamlNode* n = it.first(t); n && n != t; n = it.next()) extend(n->box());
    if (!(m_x0 < m_x1)) m_x0 = 0, m_x1 = 1;
    if (!(m_y0 < m_y1)) m_y0 = 0, m_y1 = 1;
    m_cells.resize(size_t(kGrid) * kGrid);
  }

  void add(xamlNode* m) {
    const size_t index = m_members.size();
    m_members.push_back(m);
    m_stamp.push_back(0);
    const xamlRect_t& b = m->box();
    if (b.x0 != b.x0 || b.x1 != b.x1 || b.y0 != b.y0 || b.y1 != b.y1) return;  // NaN overlaps nothing
    int cx0, cx1, cy0, cy1;
    span(b, cx0, cx1, cy0, cy1);
    if ((cx1 - cx0 + 1) * (cy1 - cy0 + 1) > kBig) {
      m_big.push_back(uint32_t(index));
      return;
    }
    for (int y = cy0; y <= cy1; ++y)
      for (int x = cx0; x <= cx1; ++x) {
        std::vector<uint32_t>& c = m_cells[size_t(y) * kGrid + size_t(x)];
        if (c.empty()) m_used.push_back(uint32_t(size_t(y) * kGrid + size_t(x)));
        c.push_back(uint32_t(index));
      }
  }

  // Empty again for the next group; the grid stays.
  void clear() noexcept {
    for (uint32_t c : m_used) m_cells[c].clear();
    m_used.clear();
    m_big.clear();
    m_members.clear();
    m_stamp.clear();
    m_round = 0;
  }

  // The members the box strictly overlaps, in member order.
  const std::vector<uint32_t>& overlapping(const xamlRect_t& b) {
    m_hits.clear();
    if (b.x0 != b.x0 || b.x1 != b.x1 || b.y0 != b.y0 || b.y1 != b.y1) return m_hits;
    if (++m_round == 0) {
      std::fill(m_stamp.begin(), m_stamp.end(), 0);
      m_round = 1;
    }
    auto test = [&](uint32_t i) {
      if (m_stamp[i] == m_round) return;
      m_stamp[i] = m_round;
      if (b.overlaps(m_members[i]->box())) m_hits.push_back(i);
    };
    for (uint32_t i : m_big) test(i);
    int cx0, cx1, cy0, cy1;
    span(b, cx0, cx1, cy0, cy1);
    for (int y = cy0; y <= cy1; ++y)
      for (int x = cx0; x <= cx1; ++x)
        for (uint32_t i : m_cells[size_t(y) * kGrid + size_t(x)]) test(i);
    std::sort(m_hits.begin(), m_hits.end());
    return m_hits;
  }

  bool any(const xamlRect_t& b) { return !overlapping(b).empty(); }
  xamlNode* member(uint32_t i) const { return m_members[i]; }

 private:
  static constexpr int kGrid = 64;
  static constexpr int kBig = 1024;

  void extend(const xamlRect_t& b) {
    for (float x : {b.x0, b.x1})
      if (x == x && x > -xamlFloatMax && x < xamlFloatMax) m_x0 = std::min(m_x0, x), m_x1 = std::max(m_x1, x);
    for (float y : {b.y0, b.y1})
      if (y == y && y > -xamlFloatMax && y < xamlFloatMax) m_y0 = std::min(m_y0, y), m_y1 = std::max(m_y1, y);
  }
  static int cell(float v, float lo, float hi) {
    const double c = (double(v) - lo) / (double(hi) - lo) * kGrid;
    if (!(c > 0)) return 0;
    if (c >= kGrid - 1) return kGrid - 1;
    return int(c);
  }
  void span(const xamlRect_t& b, int& cx0, int& cx1, int& cy0, int& cy1) const {
    cx0 = cell(std::min(b.x0, b.x1), m_x0, m_x1);
    cx1 = cell(std::max(b.x0, b.x1), m_x0, m_x1);
    cy0 = cell(std::min(b.y0, b.y1), m_y0, m_y1);
    cy1 = cell(std::max(b.y0, b.y1), m_y0, m_y1);
  }

  float m_x0 = xamlFloatMax, m_y0 = xamlFloatMax, m_x1 = -xamlFloatMax, m_y1 = -xamlFloatMax;
  std::vector<std::vector<uint32_t>> m_cells;
  std::vector<uint32_t> m_used;  // cells that hold members
  std::vector<uint32_t> m_big;
  std::vector<xamlNode*> m_members;
  std::vector<uint32_t> m_stamp;
  std::vector<uint32_t> m_hits;
  uint32_t m_round = 0;
};

void collectOverlapping(xamlNode* t, std::vector<xamlNode*>& members, MemberIndex& index) {
  index.clear();
  for (xamlNode* m : members) index.add(m);
  for (bool added = true; added;) {
    added = false;
    xamlNode::iterator it;
    it.seek(t, members.front());
    for (xamlNode* q = it.previous(); q && q != t; q = it.previous()) {
      if (!(q->contentFlags(false) & xamlContentTransparency) || q->isAnchored() || q->type() == xamlIdFixedPage ||
          isPlainCanvas(q))
        continue;
      if (!index.any(q->box())) continue;
      members.push_back(q);
      index.add(q);
      q->setAnchored();
      added = true;
    }
  }
}

void moveIntoGroup(xamlNode* t, xamlFactory* factory, xamlNode* group, const std::vector<xamlNode*>& members,
                   bool insets, MemberIndex& index) {
  xamlNode* const m0 = members.front();
  std::vector<xamlNode*> fresh;
  xamlStClone st;
  if (xamlResourceDictionary* d = factory->resourcesOf(t)) st.push(d);
  xamlNode* target = group;
  xamlNode* r = t->firstChild();
  while (r && r != group) {
    // Where the walk goes after r, found before r can move: the next sibling, else up to the first
    // ancestor that has one, the target following.
    auto advance = [&](xamlNode* from, xamlNode*& tgt) -> xamlNode* {
      xamlNode* n = from;
      while (n && n != t && !n->nextSibling()) {
        n = n->parent();
        if (tgt != group) tgt = tgt->parent();
      }
      return n && n != t ? n->nextSibling() : nullptr;
    };
    bool move = r->isAnchored();
    bool descend = false;
    if (!move) {
      const xamlRect_t& rb = r->box();
      const bool image = factory->isImageFilledPath(r);
      xamlNode* o = nullptr;
      for (uint32_t i : index.overlapping(rb)) {
        xamlNode* m = index.member(i);
        if (!o) o = m;
        if (!(insets || image)) break;
        o = m;  // the last overlapping one, unless one contains r
        if (m->box().contains(rb)) break;
      }
      if (!o) {
        xamlNode* tgt = target;
        r = advance(r, tgt);
        target = tgt;
        continue;
      }
      if (r->type() == xamlIdCanvas) {
        descend = true;
      } else if (insets || image) {
        move = o->box().contains(rb);
      } else {
        target->appendChild(r->copy());
      }
    }
    if (descend) {
      if (xamlNode* c = r->firstChild()) {
        xamlNode* g = factory->createCanvasLike(r, &st);
        target->appendChild(g);
        target = g;
        r = c;
        continue;
      }
    }
    xamlNode* tgt = target;
    xamlNode* next = r == m0 ? nullptr : advance(r, tgt);
    if (move) {
      if (!r->isAnchored()) fresh.push_back(r);
      r->setAnchored();
      r->privatizeResources(0xFFFF);
      xamlNode* parent = r->parent();
      r->detach();
      target->appendChild(r);
      deleteEmptyUpwards(parent, t);
      if (r == m0) break;
    }
    target = tgt;
    r = next;
  }
  factory->anchorAddMembers(group, fresh);
}

}  // namespace

void xamlNode::insertAnchors(const cfgBase* config, xamlFactory* factory) {
  const bool insets = config && config->collectInsets();
  xamlNode* s = lastChild();
  std::unique_ptr<MemberIndex> index;  // made when the first group is needed
  while (s) {
    if (!(s->contentFlags(false) & xamlContentTransparency)) {
      s = previousAtOrAbove(s, this);
      continue;
    }
    if (isPlainCanvas(s)) {
      // The transparency is inside it.
      s = s->lastChild() ? s->lastChild() : previousAtOrAbove(s, this);
      continue;
    }
    xamlNode* a = isolate(this, s, factory);
    std::vector<xamlNode*> members{s};
    s->setAnchored();
    if (!index) index = std::make_unique<MemberIndex>(this);
    collectOverlapping(this, members, *index);
    xamlNode* g = factory->createAnchor(members);
    insertAfter(a, g);
    moveIntoGroup(this, factory, g, members, insets, *index);
    if (!inside(s, g)) {
      // Boxes that meet nothing (an empty or stale box) leave the element where it was; it goes into its
      // group alone, so that every round takes one element out and the walk ends.
      xamlNode* parent = s->parent();
      s->privatizeResources(0xFFFF);
      s->detach();
      g->appendChild(s);
      deleteEmptyUpwards(parent, this);
    }
    for (xamlNode* c = firstChild(); c && c != g; c = c->nextSibling()) c->contentFlags(true);
    g->contentFlags(true);
    s = g->previousSibling();
  }
}
