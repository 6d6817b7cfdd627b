// Anchor insertion: the elements that need a transparency group, and everything drawn before them that
// they overlap, move into groups placed where the last of them was drawn.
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

bool overlapsAny(xamlNode* q, const std::vector<xamlNode*>& members) {
  const xamlRect_t& b = q->box();
  for (xamlNode* m : members)
    if (b.overlaps(m->box())) return true;
  return false;
}

void collectOverlapping(xamlNode* t, std::vector<xamlNode*>& members) {
  for (bool added = true; added;) {
    added = false;
    xamlNode::iterator it;
    it.seek(t, members.front());
    for (xamlNode* q = it.previous(); q && q != t; q = it.previous()) {
      if (!(q->contentFlags(false) & xamlContentTransparency) || q->isAnchored() || q->type() == xamlIdFixedPage ||
          isPlainCanvas(q))
        continue;
      if (!overlapsAny(q, members)) continue;
      members.push_back(q);
      q->setAnchored();
      added = true;
    }
  }
}

void moveIntoGroup(xamlNode* t, xamlFactory* factory, xamlNode* group, const std::vector<xamlNode*>& members,
                   bool insets) {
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
      for (xamlNode* m : members) {
        if (!rb.overlaps(m->box())) continue;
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
    collectOverlapping(this, members);
    xamlNode* g = factory->createAnchor(members);
    insertAfter(a, g);
    moveIntoGroup(this, factory, g, members, insets);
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
