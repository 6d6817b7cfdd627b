// How an element holds the nodes of its properties (fill, stroke, mask, clip, transform, data): a private
// node is the element's own, a shared one (a resource) belongs to its dictionary. Brushes and masks hold
// a counted reference on a shared node; geometries and matrices do not.
#pragma once

#include <cstdint>

#include "foundation/core/error_log.h"
#include "markup/xaml_node.h"
#include "markup/xaml_states.h"

// Deletes a private node; a shared one is left to its dictionary.
inline void xamlDeletePrivate(xamlNode* n) noexcept {
  if (n && !n->isResource()) delete n;
}

// A counted property (brush, mask, dictionary): a private one is deleted, a shared one gives its reference
// back.
inline void xamlDropCounted(xamlNode* n) noexcept {
  if (!n) return;
  if (n->isResource())
    n->release();
  else
    delete n;
}

// Takes the reference a counted property holds on a shared node.
inline void xamlKeepCounted(xamlNode* n) {
  if (n && n->isResource()) n->addRef();
}

// A property's node for a copy of its owner: a shared node is shared again (counted ones gain a reference)
// or, with a clone state, looked up again by key; a private one is copied. `source` and `missing` name the
// failure of the look-up.
template <class Find>
xamlNode* xamlCopyChild(xamlNode* n, xamlStClone* state, Find find, const char* source, const char* missing,
                        bool counted) {
  if (!n) return nullptr;
  if (!n->isResource()) return state ? n->clone(state) : n->copy();
  xamlNode* r = n;
  if (state) {
    r = find(n->key());
    if (!r) throw cmnException(source, missing, n->key());
  }
  if (counted) r->addRef();
  return r;
}

// A shared property's node looked up again by key in a new scope; a private one stays.
template <class T>
void xamlRescopeChild(xamlStClone* st, T*& n, xamlNode* (xamlStClone::*find)(const char16_t*) const,
                      const char* source, const char* missing) {
  if (!n || !n->isResource()) return;
  xamlNode* r = (st->*find)(n->key());
  if (!r) throw cmnException(source, missing, n->key());
  n = static_cast<T*>(r);
}
