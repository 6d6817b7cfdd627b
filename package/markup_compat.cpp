/*
 * Filters a part's XML events on their way from the reader to a downstream consumer, applying the
 * markup-compatibility rules. Each begin event pushes a word of flags on m_elements, and the
 * matching end event pops it; text and end events consult that word to decide whether they go
 * downstream. An element carrying Ignorable also opens a scope on m_scopes, which lasts until its
 * own end event. Compatibility attributes are processed before the element is classified, because
 * the scope they open already governs that element. Broken rules are logged and thrown as
 * refusals, which beginElement turns into the answer 0.
 */
#include "package/markup_compat.h"

#include <exception>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part.h"
#include "foundation/xml/xml_uris.h"

namespace {

constexpr int kFacility = 12;
constexpr int kCode = 6;

const char* const kBegin = "opcMarkup::beginElement";
const char* const kEnd = "opcMarkup::endElement";
const char* const kProcess = "opcMarkup::processAttrs";
const char* const kCheck = "opcMarkup::checkAttrs";

// Logs a refusal (severity 2 throws); the throw below only tells the compiler that control ends here.
template <class... A>
[[noreturn]] void refuse(const char* source, const char* format, const A&... args) {
  cmnErrorLog::Add(kFacility, kCode, 2, source, format, args...);
  throw cmnException(source, "refused");
}

bool isSpace(char16_t c) noexcept { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// A null on either side compares unequal, so an attribute without a name matches none of the names
// tested below.
bool equals(const char16_t* a, const char16_t* b) noexcept { return a && b && cmnWcsCmp(a, b) == 0; }

// A null namespace is in no namespace, which is how unprefixed attributes and elements fall
// through these tests.
bool inNamespace(const xmlNamespace* ns, uint32_t index) noexcept { return ns && ns->index() == index; }

// Calls f(token) for every white-space separated token of a list; stops when f answers false.
template <class F>
bool eachToken(const char16_t* list, F&& f) {
  // A null list counts as an empty one. The list " a b " yields "a" and "b": the second loop finds
  // the end of a token, and the break catches trailing white space, where no token starts.
  std::u16string token;
  for (const char16_t* p = list ? list : u""; *p;) {
    while (*p && isSpace(*p)) ++p;
    const char16_t* start = p;
    while (*p && !isSpace(*p)) ++p;
    if (p == start) break;
    token.assign(start, p);
    if (!f(token)) return false;
  }
  return true;
}

}  // namespace

// Entries are matched by the namespace's address, whereas the ignorable and understood sets go by
// its table index.
opcMarkup::Scope::Entry* opcMarkup::Scope::entry(const xmlNamespace* ns) {
  for (Entry& e : entries)
    if (e.ns == ns) return &e;
  return nullptr;
}

opcMarkup::opcMarkup(opcPart* owner, std::initializer_list<const xmlNamespace*> understood, xmlConsumer* downstream,
                     void* context)
    : m_downstream(downstream), m_context(context), m_owner(owner) {
  // The word of the document level stays at the bottom of the stack, so back() is valid before the
  // first element and after the last. With no bits set, it sends top-level elements through the
  // ordinary path.
  m_elements.push_back(0);
  for (const xmlNamespace* ns : understood) understand(ns);
}

opcMarkup::opcMarkup(opcPart* owner, const std::vector<const xmlNamespace*>& understood, xmlConsumer* downstream,
                     void* context)
    : m_downstream(downstream), m_context(context), m_owner(owner) {
  m_elements.push_back(0);
  for (const xmlNamespace* ns : understood) understand(ns);
}

opcMarkup::opcMarkup(opcPart* owner, const cmnSet& understood, xmlConsumer* downstream, void* context)
    : m_downstream(downstream), m_context(context), m_owner(owner), m_understood(understood) {
  m_elements.push_back(0);
}

opcMarkup::~opcMarkup() = default;

// The reader's document name is the owner's part name, or for a relationships part the name of that part.
const char16_t* opcMarkup::docName() const {
  if (m_reader && m_reader->name()) return m_reader->name();
  return m_owner ? m_owner->name() : u"";
}

bool opcMarkup::listedForProcessing(const xmlName_t& name) const {
  Scope::Entry* e = scope().entry(name.ns);
  if (!e) return false;
  if (e->names.empty()) return true;
  // A name beginning with '*' covers the whole namespace; other names must equal the local name
  // exactly.
  for (const std::u16string& n : e->names)
    if ((!n.empty() && n[0] == u'*') || (name.name && n == name.name)) return true;
  return false;
}

// Answers a scope only when the element has an Ignorable attribute; the other attributes are
// checked or add to that scope. The scope is not yet on m_scopes here, so the caller must push it
// for it to take effect.
std::unique_ptr<opcMarkup::Scope> opcMarkup::processAttrs(const xmlAttributes& attributes, xmlReader* reader) {
  const uint32_t line = reader->line();
  std::unique_ptr<Scope> scope;
  for (const xmlAttribute_t& a : attributes) {
    if (!inNamespace(a.ns, xmlNsMarkupCompatibility)) continue;
    if (equals(a.name, u"MustUnderstand")) {
      // All prefixes are resolved before any namespace is tested. For "a b", with a declared but
      // not understood and b undeclared, the refusal is about resolving b, not about a.
      std::vector<xmlNamespace*> listed;
      eachToken(a.value, [&](const std::u16string& prefix) {
        xmlNamespace* ns = reader->scopes().lookup(prefix.c_str());
        if (!ns)
          refuse(kProcess, "%ls[%u]: Unable to resolve namespaces in MustUnderstand",
                           docName(), line);
        listed.push_back(ns);
        return true;
      });
      for (xmlNamespace* ns : listed)
        if (!m_understood.test(ns->index()))
          refuse(kProcess, "%ls[%u]: MustUnderstand namespace not supported; uri: %ls",
                           docName(), line, ns->uri() ? ns->uri() : u"<nul>");
    } else if (equals(a.name, u"Ignorable")) {
      auto fresh = std::make_unique<Scope>();
      // Makes the compatibility namespace itself ignorable within the scope, so checkAttrs accepts
      // its attributes there even if the caller did not list it as understood.
      fresh->ignorable.set(xmlNsMarkupCompatibility);
      eachToken(a.value, [&](const std::u16string& prefix) {
        xmlNamespace* ns = reader->scopes().lookup(prefix.c_str());
        if (!ns)
          refuse(kProcess, "%ls[%u]: Unable to resolve namespaces in Ignorable attribute",
                           docName(), line);
        fresh->ignorable.set(ns->index());
        // Two prefixes bound to the same namespace, or a prefix given twice, share one entry.
        if (!fresh->entry(ns)) fresh->entries.push_back({ns, {}});
        return true;
      });
      scope = std::move(fresh);
    } else if (equals(a.name, u"ProcessContent")) {
      if (!scope)
        refuse(kProcess,
                         "%ls[%u]: ProcessContent attribute appears without Ignorable attribute", docName(), line);
      eachToken(a.value, [&](const std::u16string& qualified) {
        xmlName_t resolved;
        if (!reader->scopes().resolve(qualified.c_str(), resolved, false, true))
          refuse(kProcess,
                           "%ls[%u]: Unable to resolve qualified names in ProcessContent list", docName(), line);
        if (!resolved.ns || !scope->ignorable.test(resolved.ns->index()))
          refuse(kProcess, "%ls[%u]: ProcessContent namespace is not ignorable; ns: %ls",
                           docName(), line, resolved.ns && resolved.ns->uri() ? resolved.ns->uri() : u"<nul>");
        Scope::Entry* e = scope->entry(resolved.ns);
        // The compatibility namespace passes the ignorable test above without having an entry,
        // unless the Ignorable list named it, so the lookup can come back empty.
        if (!e)
          refuse(kProcess, "Failed to locate namespace; ns: %ls",
                           resolved.ns->uri() ? resolved.ns->uri() : u"<nul>");
        try {
          e->names.emplace_back(resolved.name ? resolved.name : u"");
        } catch (const std::bad_alloc&) {
          refuse(kProcess, "Failed to duplicate element name; nm: %ls",
                           resolved.name ? resolved.name : u"");
        }
        return true;
      });
    } else if (equals(a.name, u"PreserveElements") || equals(a.name, u"PreserveAttributes")) {
      if (!scope)
        refuse(kProcess, "%ls[%u]: %ls attribute appears without Ignorable attribute",
                         docName(), line, a.name);
    } else {
      refuse(kProcess, "%ls[%u]: Unrecognized attribute; nm: %ls", docName(), line,
                       a.name ? a.name : u"");
    }
  }
  return scope;
}

// Attributes in a namespace must be understood or ignorable in the current scope; the flags in
// check add bans for particular elements. Runs after the element's own scope is pushed, so its own
// Ignorable counts.
void opcMarkup::checkAttrs(const xmlAttributes& attributes, xmlReader* reader, const Check& check) {
  const uint32_t line = reader->line();
  for (const xmlAttribute_t& a : attributes) {
    if (!a.ns) {
      // Requires escapes the ban on unprefixed attributes only where requiresAllowed is set, which
      // is for Choice.
      if (check.unprefixed && !(check.requiresAllowed && equals(a.name, u"Requires")))
        refuse(kCheck, "%ls[%u]: Unprefixed attribute not allowed; nm: %ls", docName(),
                         line, a.name ? a.name : u"");
      continue;
    }
    if (check.xmlLangSpace && inNamespace(a.ns, xmlNsXml) && (equals(a.name, u"lang") || equals(a.name, u"space")))
      refuse(kCheck, "%ls[%u]: Element may not contain xml:lang or xml:space attributes",
                       docName(), line);
    if (!m_understood.test(a.ns->index()) && !ignorable(a.ns))
      refuse(kCheck, "%ls[%u]: Unrecognized attribute; nm: %ls", docName(), line,
                       a.name ? a.name : u"");
  }
}

// Goes through the whole list even after a namespace that is not understood, so that an undeclared
// prefix later in it is still refused instead of merely making the Choice unsuitable.
bool opcMarkup::requiresUnderstood(const char16_t* list, xmlReader* reader) {
  bool all = true;
  eachToken(list, [&](const std::u16string& prefix) {
    xmlNamespace* ns = reader->scopes().lookup(prefix.c_str());
    if (!ns)
      refuse(kBegin, "%ls[%u]: Choice requiring unknown namespaces", docName(),
                       reader->line());
    if (!m_understood.test(ns->index())) all = false;
    return true;
  });
  return all;
}

int opcMarkup::beginElement(const xmlName_t& name, const xmlDeclaredNamespaces& declared,
                            const xmlAttributes& attributes, void* user) {
  m_reader = static_cast<xmlReader*>(user);
  try {
    return begin(name, declared, attributes, m_reader);
  } catch (const std::exception&) {
    // Exceptions stop here rather than passing through the reader; 0 reports the failure to it.
    return 0;
  }
}

int opcMarkup::begin(const xmlName_t& name, const xmlDeclaredNamespaces& declared, const xmlAttributes& attributes,
                     xmlReader* reader) {
  uint32_t& parent = m_elements.back();
  // Everything below a skipped element is skipped without a look at its name or attributes, so
  // broken compatibility markup in there is not refused. The word has no ownsScope bit, since no
  // scope was opened.
  if (parent & skipped) {
    m_elements.push_back(skipped);
    return 1;
  }
  const uint32_t line = reader->line();
  const char16_t* local = name.name ? name.name : u"";
  uint32_t word = 0;
  // One look at the attributes tells whether any belongs to the compatibility namespace; most elements
  // have none, and then neither the processing nor the filtering below needs to see them again.
  bool compat = false;
  for (const xmlAttribute_t* a = attributes.begin(); !compat && a != attributes.end(); ++a)
    compat = inNamespace(a->ns, xmlNsMarkupCompatibility);
  if (compat) {
    if (std::unique_ptr<Scope> scope = processAttrs(attributes, reader)) {
      // Pushed before the element's name is looked at, so an element can declare its own namespace
      // ignorable. The ownsScope bit makes endElement pop exactly this scope.
      m_scopes.push_back(std::move(scope));
      word = ownsScope;
    }
  }
  // From here a refusal leaves the stacks as they are: the reading ends with it.
  const uint32_t p = m_elements.back();
  if (!(p & alternate)) {
    if (inNamespace(name.ns, xmlNsMarkupCompatibility)) {
      if (!equals(local, u"AlternateContent"))
        refuse(kBegin, "%ls[%u]: Unexpected MarkupCompatiblity element; nm: %ls",
                         docName(), line, local);
      checkAttrs(attributes, reader, {true, true, false});
      m_elements.push_back(word | alternate);
      return 1;
    }
    // With Ignorable="x" and ProcessContent="x:a", and x not understood, the tags of x:a vanish
    // while its child elements are judged as usual; x:c is dropped with all its content.
    if (ignored(name.ns)) {
      if (listedForProcessing(name)) {
        checkAttrs(attributes, reader, {true, false, false});
        m_elements.push_back(word | unwrapped);
      } else {
        m_elements.push_back(word | skipped);
      }
      return 1;
    }
    // An understood namespace is passed on even if ignorable, but the ban on xml:lang and
    // xml:space for listed elements still applies.
    if (ignorable(name.ns) && listedForProcessing(name)) checkAttrs(attributes, reader, {true, false, false});
    // Outside every Ignorable scope only the compatibility attributes go: without them the element's
    // attributes pass as the reader gave them.
    const bool filter = compat || !m_scopes.empty();
    if (filter) {
      if (!m_filtered) m_filtered.emplace();
      // One record set serves all filtered elements, so the attributes handed downstream hold only
      // until the next filtered element.
      m_filtered->clear();
      for (const xmlAttribute_t& a : attributes)
        if (!a.ns || (!inNamespace(a.ns, xmlNsMarkupCompatibility) && !ignored(a.ns)))
          m_filtered->add(a.name, a.ns, a.value, false, false);
    }
    // The word goes on the stack before the downstream call, whose answer is returned to the
    // reader unchanged. Without a consumer the answer is 1.
    m_elements.push_back(word | passed);
    return m_downstream ? m_downstream->beginElement(name, declared, filter ? *m_filtered : attributes, m_context) : 1;
  }

  // A child of an AlternateContent.
  uint32_t& ac = m_elements.back();
  const bool mc = inNamespace(name.ns, xmlNsMarkupCompatibility);
  // The bits set through ac belong to the enclosing AlternateContent. They must be set before
  // push_back, which may move the stored words and leave the reference dangling.
  if (mc && equals(local, u"Choice")) {
    if (ac & fallbackSeen)
      refuse(kBegin, "%ls[%u]: Choice appears after Fallback already encountered",
                       docName(), line);
    checkAttrs(attributes, reader, {true, true, true});
    const xmlAttribute_t* required = attributes.find(u"Requires", nullptr);
    if (!required)
      refuse(kBegin, "%ls[%u]: Choice is missing Requires attribute", docName(), line);
    const bool understood = requiresUnderstood(required->value, reader);
    ac |= choiceSeen;
    // The first Choice whose namespaces are all understood wins. If three Choices test as no, yes,
    // yes, the first and third are skipped and only the second is entered.
    if (understood && !(ac & selected)) {
      ac |= selected;
      // Neither passed nor skipped: the Choice itself is not reported downstream, but its children
      // take the ordinary path.
      m_elements.push_back(word);
    } else {
      m_elements.push_back(word | skipped);
    }
    return 1;
  }
  if (mc && equals(local, u"Fallback")) {
    if (ac & fallbackSeen)
      refuse(kBegin, "%ls[%u]: Multiple Fallbacks encountered", docName(), line);
    checkAttrs(attributes, reader, {true, true, false});
    // Fallback is entered only if no Choice before it was selected; since no Choice may follow it,
    // the decision is final.
    if (ac & selected) {
      ac |= fallbackSeen;
      m_elements.push_back(word | skipped);
    } else {
      ac |= fallbackSeen | selected;
      m_elements.push_back(word);
    }
    return 1;
  }
  if (mc && equals(local, u"AlternateContent"))
    refuse(kBegin, "%ls[%u]: Nested AlternateContent elements not allowed", docName(),
                     line);
  // Other children are tolerated only from namespaces that are ignorable and not understood. They
  // are skipped whole, whatever ProcessContent lists.
  if (!ignored(name.ns))
    refuse(kBegin, "%ls[%u]: Non-ignored child element of alternate content; nm: %ls",
                     docName(), line, local);
  m_elements.push_back(word | skipped);
  return 1;
}

bool opcMarkup::comment(const char16_t*, uint32_t, void*) { return true; }

bool opcMarkup::text(const char16_t* text, uint32_t length, void*) {
  // Only the innermost element counts: text directly inside an unwrapped element, a Choice or an
  // AlternateContent is dropped, while text in a passed element nested within them goes through.
  if (!(m_elements.back() & passed)) return true;
  return m_downstream ? m_downstream->text(text, length, m_context) : true;
}

bool opcMarkup::endElement(const xmlName_t& name, void* user) {
  if (m_elements.size() <= 1) return false;  // more ends than begins: the reader never does this
  const uint32_t word = m_elements.back();
  m_elements.pop_back();
  // The scope closes before any downstream call, mirroring its opening in begin.
  if ((word & ownsScope) && !m_scopes.empty()) m_scopes.pop_back();
  // An AlternateContent holding only a Fallback also fails here, although the Fallback's content
  // has already gone downstream by then.
  if ((word & alternate) && !(word & choiceSeen)) {
    const auto* reader = static_cast<xmlReader*>(user);
    m_reader = static_cast<xmlReader*>(user);
    cmnErrorLog::Add(kFacility, kCode, 1, kEnd, "%ls[%u]: AlternateContent had no Choice elements", docName(),
                     reader ? reader->line() : 0u);
    return false;
  }
  if (word & passed) return m_downstream ? m_downstream->endElement(name, m_context) : true;
  return true;
}
