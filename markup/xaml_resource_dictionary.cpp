/*
 * Keeps keyed resource nodes in two structures over the same entries: a chained hash table for
 * lookup and a list in insertion order for cloning, writing and the other walks. Each entry owns
 * its resource, so removing an entry means unlinking it from its chain before deleting it. Pruning
 * leaves null slots in the ordered list, which the walks skip. A dictionary may also refer to a
 * remote part, and writing then yields either a Source reference or the entries in place. Parsing
 * a Source value goes the other way, from URI to part to the already parsed dictionary.
 */
#include "markup/xaml_resource_dictionary.h"

#include <atomic>
#include <exception>

#include "config/cfg_base.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part.h"
#include "foundation/xml/xml_name.h"
#include "foundation/xml/xml_writer.h"
#include "foundation/core/keyed_hash.h"
#include "markup/xaml_parse.h"
#include "markup/xaml_services.h"
#include "markup/xaml_states.h"

namespace {
// Shared by all dictionaries in the process. Relaxed ordering is enough because the number guards
// no other data.
std::atomic<uint64_t> g_comparisons{0};
}

uint64_t xamlResourceDictionary::keyComparisons() noexcept { return g_comparisons.load(std::memory_order_relaxed); }

xamlResourceDictionary::rscHashNode::~rscHashNode() { delete m_resource; }

// Runs only after the full hashes agree, so the counter measures real string comparisons, not
// steps along a chain. A null key on either side never matches.
bool xamlResourceDictionary::rscHashNode::match(const char16_t* key) {
  g_comparisons.fetch_add(1, std::memory_order_relaxed);
  const char16_t* k = m_resource->key();
  return k && key && cmnWcsCmp(k, key) == 0;
}

// No reference is taken on the remote part here; addRef and release do that separately.
xamlResourceDictionary::xamlResourceDictionary(opcPart* remote, xamlServices* services)
    : xamlNode(xamlIdResourceDictionary), m_remote(remote), m_services(services ? services : &xamlDefaultServices()) {
  m_buckets.assign(kInitialBuckets, nullptr);
}

xamlResourceDictionary::xamlResourceDictionary(const xamlResourceDictionary& src, xamlStClone* state, bool push)
    : xamlNode(src.m_type), m_remote(src.m_remote), m_services(src.m_services) {
  // Taking the source's bucket count means the adds below never have to grow the table, since a
  // table never holds more entries than buckets.
  m_buckets.assign(src.m_buckets.size(), nullptr);
  // Pushed before the entries are cloned, so that this dictionary is already in the state's scopes
  // while they are. Entries cloned earlier are by then in it, which makes insertion order
  // significant.
  if (push) state->push(this);
  try {
    for (rscHashNode* n : src.m_order) {
      if (!n) continue;
      xamlNode* c = n->m_resource->clone(state);
      if (!add(c)) {
        // A failed add leaves ownership with the caller, so the clone is deleted here. The message
        // takes the key from the source entry, which is still alive.
        delete c;
        throw cmnException("xamlResourceDictionary::xamlResourceDictionary", "Failed to add a cloned node; key: %ls",
                           n->m_resource->key());
      }
    }
  } catch (...) {
    if (push) state->pop();
    // The destructor does not run when a constructor throws, so the entries added so far must be
    // freed by hand.
    _clear();
    throw;
  }
  if (push) state->pop();
}

xamlResourceDictionary::~xamlResourceDictionary() { _clear(); }

// Goes from the last entry to the first, so later resources are destroyed before those they were
// added after.
void xamlResourceDictionary::_clear() noexcept {
  for (size_t i = m_order.size(); i-- > 0;) {
    if (rscHashNode* n = m_order[i]) {
      _unlink(n);
      delete n;
    }
  }
  m_order.clear();
}

xamlResourceDictionary::rscHashNode* xamlResourceDictionary::_find(const char16_t* key, uint64_t hash) noexcept {
  // Masking picks a valid bucket only while the bucket count is a power of two; doubling in _grow
  // preserves that. With 8 buckets, hash 45 falls in bucket 5.
  for (cmnHashNode<const char16_t*>* n = m_buckets[hash & (m_buckets.size() - 1)]; n; n = n->m_next) {
    auto* r = static_cast<rscHashNode*>(n);
    if (r->m_hash == hash && r->match(key)) return r;
  }
  return nullptr;
}

void xamlResourceDictionary::_link(rscHashNode* n) noexcept {
  rscHashNode*& head = m_buckets[n->m_hash & (m_buckets.size() - 1)];
  n->m_prev = nullptr;
  n->m_next = head;
  if (head) head->m_prev = n;
  head = n;
  ++m_count;
}

void xamlResourceDictionary::_unlink(rscHashNode* n) noexcept {
  // An entry without a predecessor is the head of its chain, so the bucket itself must be moved on
  // to the next entry.
  if (n->m_prev)
    n->m_prev->m_next = n->m_next;
  else
    m_buckets[n->m_hash & (m_buckets.size() - 1)] = static_cast<rscHashNode*>(n->m_next);
  if (n->m_next) n->m_next->m_prev = n->m_prev;
  n->m_next = n->m_prev = nullptr;
  --m_count;
}

void xamlResourceDictionary::_grow() {
  // The larger array is allocated before anything changes, so running out of memory leaves the
  // table intact. After the swap, `old` holds the former chains.
  std::vector<rscHashNode*> old(m_buckets.size() * 2, nullptr);
  old.swap(m_buckets);
  // _link counts each entry again, so the count has to restart from zero.
  m_count = 0;
  for (rscHashNode* head : old) {
    while (head) {
      // Read first, because _link overwrites m_next. Going from 8 to 16 buckets, hash 45 moves
      // from bucket 5 to bucket 13.
      rscHashNode* next = static_cast<rscHashNode*>(head->m_next);
      _link(head);
      head = next;
    }
  }
}

// The returned node still belongs to the dictionary. The hash must be computed exactly as in add,
// or existing keys would not be found.
xamlNode* xamlResourceDictionary::find(const char16_t* key) {
  if (!key) return nullptr;
  rscHashNode* n = _find(key, cmnKeyedHashW(std::u16string_view(key, cmnWcsLen(key)), false));
  return n ? n->m_resource : nullptr;
}

// On true the dictionary owns the resource; on false the caller still does. False covers a null
// key, a key already present and any standard exception, such as a failed allocation.
bool xamlResourceDictionary::add(xamlNode* resource) {
  try {
    const char16_t* key = resource->key();
    if (!key) return false;
    const uint64_t h = cmnKeyedHashW(std::u16string_view(key, cmnWcsLen(key)), false);
    if (_find(key, h)) return false;
    // Grows at one entry per bucket: with 8 buckets, the ninth add doubles them first.
    if (m_count >= m_buckets.size()) _grow();
    // The slot is reserved before the entry exists, so nothing after _link can throw and leave an
    // entry in the table but not in the list.
    m_order.push_back(nullptr);
    rscHashNode* n;
    try {
      n = new rscHashNode(resource, h);
    } catch (...) {
      m_order.pop_back();
      throw;
    }
    _link(n);
    m_order.back() = n;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool xamlResourceDictionary::collectPageParts(xamlPartCollector* collector) {
  bool r = true;
  for (rscHashNode* n : m_order)
    if (n && !(r = n->m_resource->collectPageParts(collector))) break;
  return r;
}

bool xamlResourceDictionary::collectRemotePart(xamlPartCollector* collector) {
  if (!isResource()) return true;
  // Fails only when the collector refuses the part. With no remote part, or when markAdd returns
  // anything but 1, nothing is collected and the result is true.
  return !(m_remote && m_remote->markAdd() == 1 && !collector->collect(m_remote));
}

xamlNode* xamlResourceDictionary::clone(xamlStClone* state) { return new xamlResourceDictionary(*this, state, true); }

xamlNode* xamlResourceDictionary::copy() {
  xamlStClone own;
  // The clone state is local and this dictionary is not pushed on it, unlike in clone, which works
  // within the caller's scopes.
  return new xamlResourceDictionary(*this, &own, false);
}

void xamlResourceDictionary::collectSubtreeParts(xamlStWrite* state) {
  if (m_remote) m_services->markDictionary(m_remote, true);
  for (rscHashNode* n : m_order)
    if (n) n->m_resource->collectSubtreeParts(state);
}

// Keeps the resources found in the set and deletes the rest. Each hit is also taken out of the
// set, so what remains there afterwards was not found in this dictionary.
void xamlResourceDictionary::collectResources(TrackSet& used) {
  for (size_t i = m_order.size(); i-- > 0;) {
    rscHashNode* n = m_order[i];
    if (!n) continue;
    if (Track* t = trackFind(used, n->m_resource)) {
      trackRemove(used, t);
      continue;
    }
    _unlink(n);
    delete n;
    // The slot is emptied, not erased, so the other entries keep their index and order.
    m_order[i] = nullptr;
  }
}

void xamlResourceDictionary::addRef() {
  if (m_remote) m_remote->addRef(1);
  for (rscHashNode* n : m_order)
    if (n) n->m_resource->addRef();
}

void xamlResourceDictionary::release() {
  if (m_remote) m_remote->release(1);
  for (rscHashNode* n : m_order)
    if (n) n->m_resource->release();
}

// The dictionary is on the state's scope stack only while its own entries are rescoped.
void xamlResourceDictionary::rescope(xamlStClone* state) {
  state->push(this);
  for (rscHashNode* n : m_order)
    if (n) n->m_resource->rescope(state);
  state->pop();
}

bool xamlResourceDictionary::write(xamlStWrite* st) {
  try {
    xmlNamespace* fixed = st->ns(1);
    xmlAttributes attrs(4);
    std::vector<xmlNamespace*> declare{fixed};
    if (m_remote && (st->m_flags & xamlStWrite::flagLastRefs)) {
      collectSubtreeParts(st);
      if (m_remote->markCount() == static_cast<uint32_t>(m_remote->refCount())) st->listPart(m_remote);
      st->addString(attrs, u"Source", nullptr, m_remote->name());
      // The private attribute only when the configuration asks for it; otherwise the part listed here
      // must not reach the next element's attributes (its namespace is not declared there).
      if (st->m_config && st->m_config->lastRef() && st->addLastRef(attrs))
        declare.push_back(st->ns(12));
      else
        st->m_parts.clear();
    } else if (m_remote) {
      declare.push_back(st->ns(9));
    }
    if (!st->m_writer->beginElement(u"ResourceDictionary", fixed, std::span<xmlNamespace* const>(declare), &attrs))
      return false;
    // A Source attribute stands in for the content, so entries are written in place only when no
    // attribute was added. This includes a remote dictionary written without flagLastRefs.
    if (attrs.count() == 0) {
      for (rscHashNode* n : m_order)
        if (n && !n->m_resource->write(st)) return false;
    }
    return st->m_writer->endElement(u"ResourceDictionary", fixed);
  } catch (const std::exception&) {
    return false;
  }
}

bool xamlResourceDictionary::writePart(xmlWriter* writer, opcPart* part, xmlNamespaceTbl* namespaces,
                                       const cfgBase* config) {
  try {
    xamlStWrite st(0, part, namespaces, config, writer);
    // Set before write, which begins the element in this same namespace.
    writer->setDefaultNamespace(st.ns(1));
    return write(&st);
  } catch (const std::exception&) {
    return false;
  }
}

bool xamlResourceDictionary::writePart(xmlWriter* writer, opcPart* part, opcPackage* context, const cfgBase* config) {
  return writePart(writer, part, context ? &context->namespaces() : nullptr, config);
}

void xamlResourceDictionary::ParseDictUri(xamlStParse* ctx, const char16_t* value, void* out) {
  cmnString name(64);
  if (!ctx->m_part || !ctx->m_part->resolvePartUri(value, name))
    cmnErrorLog::Add(0, 2, 2, "xamlResourceDictionary::ParseDictUri",
                     "%ls[%u]: Failed to resolve dictionary part name; uri: %ls", ctx->partName(), ctx->line(), value);
  const char16_t* resolved = name.c_str();
  opcPart* part = ctx->m_services->findPart(ctx->m_part, resolved);
  if (!part)
    cmnErrorLog::Add(0, 2, 2, "xamlResourceDictionary::ParseDictUri",
                     "%ls[%u]: Failed to find referenced dictionary part; uri: %ls", ctx->partName(), ctx->line(),
                     resolved);
  if (!ctx->isPage())
    cmnErrorLog::Add(2, 1, 2, "xamlResourceDictionary::ParseDictUri",
                     "%ls[%u]: Remote resource dictionaries cannot reference other remote resource dictionaries; uri: %ls",
                     ctx->partName(), ctx->line(), value);
  if (part->markCount() == 0)
    cmnErrorLog::Add(0, 1, 2, "xamlResourceDictionary::ParseDictUri",
                     "%ls[%u]: Referenced dictionary does not have relation to page; uri: %ls", ctx->partName(),
                     ctx->line(), part->name());
  ctx->m_services->markDictionary(part, false);
  xamlResourceDictionary* d = ctx->m_services->dictionaryOf(part);
  // The remote dictionary must have been parsed before the markup that refers to it. The
  // destination receives a pointer to that same dictionary, not a copy.
  if (!d)
    throw cmnException("xamlResourceDictionary::ParseDictUri", "%ls[%u]: Referenced remote dictionary has not been parsed; uri: %ls",
                       ctx->partName(), ctx->line(), part->name());
  *static_cast<xamlResourceDictionary**>(out) = d;
}
