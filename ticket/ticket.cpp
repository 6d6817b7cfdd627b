#include "ticket/ticket.h"

#include <exception>
#include <functional>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "foundation/core/error_log.h"
#include "foundation/core/format.h"
#include "foundation/core/keyed_hash.h"
#include "foundation/opc/opc_package.h"
#include "foundation/stream/stream.h"
#include "foundation/xml/xml_namespace.h"
#include "foundation/xml/xml_uris.h"
#include "ticket/feature_table.h"

namespace {
constexpr char16_t kPrintTicketRelation[] = u"http://schemas.microsoft.com/xps/2005/06/printticket";

bool localIs(const xmlName_t& name, uint32_t keyword) {
  return name.name && cmnWcsCmp(name.name, ptKeywordTable[keyword]) == 0;
}

bool startsWith(const char16_t* s, const char16_t* prefix) {
  while (*prefix)
    if (*s++ != *prefix++) return false;
  return true;
}
}  // namespace

// ---- construction and destruction -----------------------------------------------------------------

ptTicket::ptTicket(const char16_t* uri, opcPackage* package) : opcPartManaged(uri, kPartType, package) {}

ptTicket::ptTicket(opcPackage* package) : opcPartManaged(u"@pt", kPartType, package) {
  setFlags(flagDigested | flagUnfiled);
  for (uint32_t index : {xmlNsXsd, xmlNsXsi, xmlNsPrintSchemaFramework, xmlNsPrintSchemaKeywords, xmlNsPrivateKeywords})
    declaredNamespaces.push_back(namespaceAt(index));
}

ptTicket::ptTicket(const ptTicket& other)
    : opcPartManaged(other),
      xmlConsumer(),
      scopeLevel(other.scopeLevel),
      declaredNamespaces(other.declaredNamespaces),
      m_digestFailed(other.m_digestFailed) {
  root.childrenDup(other.root);
  try {
    resolveNodes();  // the copy's ParameterRefs point into the copy; a failure leaves them unresolved
  } catch (const std::exception&) {
  }
  try {
    for (ptFeatureId id = 0; id < ptFeatureCount; ++id)
      if (other.features[id]) features[id] = other.features[id]->clone(*this);
    exceptions.reserve(other.exceptions.size());
    for (ptElement* e : other.exceptions) {
      ptElement* c = e->clone(*this);
      exceptions.push_back(c);  // reserved: cannot throw
    }
  } catch (...) {
    deleteFeatures();
    throw;
  }
}

ptTicket::~ptTicket() {
  deleteFeatures();
  // Holders of ParameterInit nodes go before the ParameterInit nodes they may still point to.
  xmlNode* c = root.first;
  auto nextHolder = [](xmlNode* n) {
    while (n && static_cast<ptNode*>(n)->kind == ptNode::kindParameterInit) n = n->next;
    return n;
  };
  c = nextHolder(c);
  while (c) {
    xmlNode* n = nextHolder(c->next);
    root.unlink(c);
    delete c;
    c = n;
  }
  std::vector<std::pair<ptTicket*, ptTicket*>>().swap(mergeCache);
  std::vector<ptElement*>().swap(exceptions);
}

void ptTicket::deleteFeatures() noexcept {
  for (ptElement*& f : features) {
    delete f;
    f = nullptr;
  }
  for (ptElement* e : exceptions) delete e;
  exceptions.clear();
}

opcPart* ptTicket::clone() { return new ptTicket(*this); }

// ---- part operations ------------------------------------------------------------------------------

bool ptTicket::storeName(char16_t* buffer, uint32_t capacity, uint32_t n) {
  if (!buffer || capacity == 0) return false;
  const size_t need = cmnFormatW(buffer, capacity, u"/PrintTicket_%u.%ls", n, u"tkt");
  return need < capacity;
}

const char16_t* ptTicket::relationType() { return kPrintTicketRelation; }

xmlNamespaceTbl& ptTicket::namespaces() const noexcept { return package()->namespaces(); }

xmlNamespace* ptTicket::namespaceAt(uint32_t index) const noexcept {
  return package() ? package()->namespaces().get(index) : nullptr;
}

bool ptTicket::formattedXml() const noexcept { return package() && package()->options().formattedXml; }

bool ptTicket::addNamespace(xmlNamespace* ns) noexcept {
  for (xmlNamespace* d : declaredNamespaces)
    if (d == ns) return true;
  try {
    declaredNamespaces.push_back(ns);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- digest ---------------------------------------------------------------------------------------

bool ptTicket::digest() {
  if (m_flags & flagDigested) return !m_digestFailed;
  if (package() && package()->progress() && package()->progress()->abortRequested()) return false;
  cmnStream* stream = nullptr;
  bool result = false;
  try {
    stream = open(cmnStream::accessRead);
    if (stream) result = parse(stream);
  } catch (...) {
    result = false;
  }
  if (stream) stream->release();
  return result;
}

bool ptTicket::parse(cmnStream* stream) {
  if (m_flags & flagDigested) return !m_digestFailed;
  bool result = false;
  try {
    xmlReader reader(name(), stream, namespaces(), xmlReader::flagNoComments, 0, 8192);
    if (package()) reader.setMaxBufferUnits(package()->options().xmlBufferUnits);
    ptParseContext context;
    context.reader = &reader;
    int r = reader.parse(*this, &context);
    while (r == xmlReader::parseNoData || r == xmlReader::parsePaused) {
      if (package() && package()->progress() && package()->progress()->abortRequested()) {
        r = xmlReader::parseFailed;
        break;
      }
      r = reader.parse(*this, &context);
    }
    if (r != xmlReader::parseFailed) {
      applyScope();
      if (resolveNodes() && addNamespace(namespaceAt(xmlNsPrivateKeywords))) result = digestFeatures();
    }
  } catch (...) {
    result = false;
  }
  setFlags(flagDigested);
  m_digestFailed = !result;
  return result;
}

bool ptTicket::digestFeatures() {
  // ParameterInit nodes that something already holds could be deleted by a handler that lets go of them
  // (possibly the next node of the walk); hold them for the walk's length.
  std::vector<ptParameterInit*> held;
  for (xmlNode* c = root.first; c; c = c->next) {
    auto* n = static_cast<ptNode*>(c);
    if (n->kind == ptNode::kindParameterInit && static_cast<ptParameterInit*>(n)->refCount) {
      held.push_back(static_cast<ptParameterInit*>(n));
      held.back()->addRef();
    }
  }
  std::unordered_set<const xmlNamespace*> declared(declaredNamespaces.begin(), declaredNamespaces.end());
  bool result = true;
  for (ptNode* n = root.firstNode(); n && result;) {
    ptNode* following = n->nextNode();  // the handler may take the node over
    ptFeatureId id = ptFeatureUnknown;
    uint32_t number = 0;
    switch (n->kind) {
      case ptNode::kindFeature: id = lookupFeatureId(n->getName(), &number); break;
      case ptNode::kindParameterInit: id = lookupParameterId(n->getName()); break;
      case ptNode::kindProperty: id = lookupPropertyId(n->getName()); break;
      default: break;
    }
    if (id < ptFeatureCount) {
      ptElement* built = nullptr;
      try {
        // The feature takes the node over and writes its settings back itself: keep every namespace the
        // node's names use declared on the root, so the rewritten names stay writable.
        xmlNodeIterator names(n, xmlNodeIterator::preOrder);
        for (xmlNode* d = names.current(); d; d = names.advance()) {
          auto* dn = static_cast<ptNode*>(d);
          xmlNamespace* used = dn->kind == ptNode::kindValue
                                   ? (static_cast<ptValue*>(dn)->type == ptValue::typeQName
                                          ? static_cast<ptValueQName*>(dn)->value.ns
                                          : nullptr)
                                   : dn->getName().ns;
          if (used && declared.insert(used).second) declaredNamespaces.push_back(used);
        }
        built = ptFeatureCreate(*this, id, n, number);
      } catch (const ptException& e) {
        if (e.code != ptException::otherNamespace) result = false;  // code 4: dropped, its node stays
      } catch (...) {
        result = false;
      }
      if (built) {
        if (id >= ptIdDocumentMediaException && id <= ptIdDocumentOverlayException) {
          try {
            exceptions.push_back(built);
          } catch (...) {
            delete built;
            result = false;
          }
        } else {
          delete features[id];  // a later feature of the same id replaces the earlier one
          features[id] = built;
        }
      }
    }
    n = following;
  }
  for (ptParameterInit* p : held) ptParameterInit::release(p);
  return result;
}

// ---- scope filter and resolution ------------------------------------------------------------------

void ptTicket::applyScope() noexcept {
  if (scopeLevel == scopeJob) return;
  auto keep = [this](const ptNode* n) {
    const char16_t* local = n->getName().name;
    if (!local) return true;
    if (startsWith(local, u"Page")) return true;
    return scopeLevel == scopeDocument && startsWith(local, u"Document");
  };
  // Other nodes first, then the ParameterInit nodes. Deleting a holder may delete ParameterInit nodes,
  // so the first pass steps from holder to holder.
  auto nextHolder = [](xmlNode* n) {
    while (n && static_cast<ptNode*>(n)->kind == ptNode::kindParameterInit) n = n->next;
    return n;
  };
  for (xmlNode* c = nextHolder(root.first); c;) {
    xmlNode* following = nextHolder(c->next);
    if (!keep(static_cast<ptNode*>(c))) {
      root.unlink(c);
      delete c;
    }
    c = following;
  }
  for (xmlNode* c = root.first; c;) {
    xmlNode* following = c->next;
    if (!keep(static_cast<ptNode*>(c))) {
      root.unlink(c);
      delete c;
    }
    c = following;
  }
}

bool ptTicket::resolveNodes() {
  xmlNamespaceTbl& table = namespaces();
  // The first top-level ParameterInit of each name, so that many references to many parameters do not
  // each scan the top level. Built at the first reference that needs it.
  struct NameKey {
    const xmlNamespace* ns;
    std::u16string_view local;
    bool operator==(const NameKey&) const = default;
  };
  struct NameHash {
    size_t operator()(const NameKey& k) const noexcept {
      // Parameter names come from the ticket: keyed, so that names crafted to collide cannot be made.
      cmnKeyedHasher h;
      h.add64(reinterpret_cast<uintptr_t>(k.ns));
      for (char16_t c : k.local) h.add16(c);
      return size_t(h.finish());
    }
  };
  std::unordered_map<NameKey, ptParameterInit*, NameHash> inits;
  bool indexed = false;
  bool result = true;
  xmlNodeIterator it(&root, xmlNodeIterator::preOrder);
  for (xmlNode* n = it.current(); n; n = it.advance()) {
    auto* node = static_cast<ptNode*>(n);
    if (node->kind == ptNode::kindParameterRef) {
      auto* ref = static_cast<ptParameterRef*>(node);
      if (ref->target) continue;
      if (!indexed) {
        for (ptNode* c = root.firstNode(); c; c = c->nextNode())
          if (c->kind == ptNode::kindParameterInit && c->getName().name &&
              inits.try_emplace(NameKey{c->getName().ns, c->getName().name}, static_cast<ptParameterInit*>(c)).second)
            static_cast<ptParameterInit*>(c)->addRef();  // kept alive while the index points to it
        indexed = true;
      }
      auto found = ref->name.name ? inits.find(NameKey{ref->name.ns, ref->name.name}) : inits.end();
      if (found == inits.end()) {
        result = false;
        break;
      }
      ref->target = found->second;
      ref->target->addRef();
      continue;
    }
    // An Option drops its OptionName child while being resolved; the iterator then moves on from the
    // Option itself, whose links stay valid.
    if (!node->resolve(table, &root)) {
      result = false;
      break;
    }
  }
  // Let go of the index's holds; a parameter that nobody else holds stays, as unreferenced ones do.
  for (auto& entry : inits) {
    if (entry.second->refCount == 1)
      entry.second->refCount = 0;
    else
      ptParameterInit::release(entry.second);
  }
  return result;
}

// ---- the DOM builder ------------------------------------------------------------------------------

int ptTicket::beginElement(const xmlName_t& name, const xmlDeclaredNamespaces& declared,
                           const xmlAttributes& attributes, void* user) {
  auto* ctx = static_cast<ptParseContext*>(user);
  if (!ctx) return 0;
  xmlNamespaceTbl& table = namespaces();
  if (!name.name || name.ns != table.get(xmlNsPrintSchemaFramework)) return 0;
  try {
    if (!ctx->open) {
      if (ctx->rootClosed || !localIs(name, ptKwPrintTicket)) return 0;
      if (!attributes.find(ptKeywordTable[ptKwVersion], nullptr)) return 0;
      std::vector<xmlNamespace*> list;
      list.reserve(declared.size());
      for (const xmlNamespaceHash::scopeTrack* t : declared)
        if (t && t->ns) list.push_back(t->ns);
      declaredNamespaces.swap(list);
      ctx->open = &root;
      return 1;
    }

    // The resolved name points into the reader's buffer; the node's constructor makes the one copy.
    xmlName_t nodeName;
    if (const xmlAttribute_t* a = attributes.find(ptKeywordTable[ptKwName], nullptr)) {
      if (!ctx->reader || !ctx->reader->scopes().resolve(a->value, nodeName, false, false)) return 0;
    }

    ptNode* node = nullptr;
    const uint32_t open = ctx->open->kind;
    auto is = [&](uint32_t keyword) { return localIs(name, keyword); };
    switch (open) {
      case ptNode::kindRoot:
        if (is(ptKwParameterInit))
          node = new ptParameterInit(nodeName);
        else if (is(ptKwFeature))
          node = new ptFeature(nodeName);
        else if (is(ptKwProperty))
          node = new ptProperty(nodeName);
        break;
      case ptNode::kindFeature:
        if (is(ptKwFeature))
          node = new ptFeature(nodeName);
        else if (is(ptKwProperty))
          node = new ptProperty(nodeName);
        else if (is(ptKwOption))
          node = nodeName.name ? new ptOption(nodeName) : new ptOption();
        break;
      case ptNode::kindOption:
        if (is(ptKwProperty))
          node = new ptProperty(nodeName);
        else if (is(ptKwScoredProperty))
          node = new ptScoredProperty(nodeName);
        break;
      case ptNode::kindParameterInit:
        if (is(ptKwValue)) node = nullptr;
        break;
      case ptNode::kindProperty:
        if (is(ptKwProperty)) node = new ptProperty(nodeName);
        break;
      case ptNode::kindScoredProperty:
        if (is(ptKwScoredProperty))
          node = new ptScoredProperty(nodeName);
        else if (is(ptKwParameterRef))
          node = new ptParameterRef(nodeName);
        else if (is(ptKwProperty))
          node = new ptProperty(nodeName);
        break;
      default: break;
    }

    const bool valueAllowed = open == ptNode::kindParameterInit || open == ptNode::kindProperty ||
                              open == ptNode::kindScoredProperty;
    if (!node && valueAllowed && is(ptKwValue)) {
      uint32_t type = ptValue::typeString;
      if (const xmlAttribute_t* a = attributes.find(u"type", table.get(xmlNsXsi))) {
        xmlName_t typeName;
        if (!ctx->reader || !ctx->reader->scopes().resolve(a->value, typeName, false, false)) return 0;
        if (typeName.ns != table.get(xmlNsXsd) || !typeName.name) return 0;
        if (cmnWcsCmp(typeName.name, u"string") == 0)
          type = ptValue::typeString;
        else if (cmnWcsCmp(typeName.name, u"QName") == 0)
          type = ptValue::typeQName;
        else if (cmnWcsCmp(typeName.name, u"integer") == 0)
          type = ptValue::typeInteger;
        else if (cmnWcsCmp(typeName.name, u"decimal") == 0)
          type = ptValue::typeDecimal;
        else
          return 0;
      }
      switch (type) {
        case ptValue::typeQName: node = new ptValueQName(); break;
        case ptValue::typeInteger: node = new ptValueInteger(); break;
        case ptValue::typeDecimal: node = new ptValueDecimal(); break;
        default: node = new ptValueString(); break;
      }
    }
    if (!node) return 0;
    ctx->open->appendChild(node);
    ctx->open = node;
    return 1;
  } catch (...) {  // ptException (a name is required), a failed copy, memory
    return 0;
  }
}

bool ptTicket::characters(const char16_t* text, uint32_t length, void* user) {
  auto* ctx = static_cast<ptParseContext*>(user);
  if (!ctx || !ctx->open) return true;
  try {
    return ctx->open->addData(text, length, ctx);
  } catch (...) {
    return false;
  }
}

bool ptTicket::endElement(const xmlName_t& name, void* user) {
  auto* ctx = static_cast<ptParseContext*>(user);
  if (!ctx || !ctx->open || !name.name || name.ns != namespaces().get(xmlNsPrintSchemaFramework)) return false;
  ptNode* open = ctx->open;
  if (open->kind == ptNode::kindRoot) {
    if (!localIs(name, ptKwPrintTicket)) return false;
    ctx->open = nullptr;
    ctx->rootClosed = true;
    return true;
  }
  const char16_t* expected = open->kind == ptNode::kindValue ? ptKeywordTable[ptKwValue]
                                                              : static_cast<ptNodeNamed*>(open)->elementName();
  if (cmnWcsCmp(name.name, expected) != 0) return false;
  ctx->open = open->parentNode();
  return true;
}

// ---- local tickets --------------------------------------------------------------------------------

ptTicketLocal::ptTicketLocal(const char16_t* uri, cmnStream* stream, opcPackage* package)
    : ptTicket(uri, package), m_stream(stream) {
  if (m_stream) m_stream->retain();
}

ptTicketLocal::~ptTicketLocal() {
  if (m_stream) m_stream->release();
}

opcPart* ptTicketLocal::clone() { return new ptTicket(static_cast<const ptTicket&>(*this)); }

bool ptTicketLocal::digest() {
  if (m_flags & flagDigested) return !m_digestFailed;
  if (package() && package()->progress() && package()->progress()->abortRequested()) return false;
  if (!m_stream) return false;
  return parse(m_stream);
}

// ---- override lists -------------------------------------------------------------------------------

ptTicket* ptTicketOverrides::find(const ptTicket* source) const noexcept {
  for (const auto& item : m_items)
    if (item.first == source) return item.second;
  return nullptr;
}

bool ptTicketOverrides::add(ptTicket* source, ptTicket* derived) noexcept {
  try {
    m_items.emplace_back(source, derived);
    return true;
  } catch (...) {
    return false;
  }
}

ptTicket* ptTicketOverridesKeyed::find(const ptTicket* source, uint32_t key) const noexcept {
  for (const Entry& e : m_items)
    if (e.source == source && e.key == key) return e.derived;
  return nullptr;
}

bool ptTicketOverridesKeyed::add(uint32_t key, ptTicket* source, ptTicket* derived) noexcept {
  try {
    m_items.push_back(Entry{key, source, derived});
    return true;
  } catch (...) {
    return false;
  }
}
