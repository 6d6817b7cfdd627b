// ptTicket: a print-ticket part. It reads its PrintTicket markup into a DOM, turns the settings it knows
// into typed features held in 61 slots, keeps the rest in the DOM so it survives a rewrite, and writes
// itself back. ptTicketLocal reads its markup from a stream outside the package.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/opc/opc_part_managed.h"
#include "foundation/xml/xml_reader.h"
#include "ticket/feature_element.h"
#include "ticket/keyword_table.h"
#include "ticket/pt_dom.h"

class cfgBase;
class cmnStream;
class opcPackage;
class xmlWriter;

class ptTicket : public opcPartManaged, public xmlConsumer {
 public:
  static constexpr uint32_t kPartType = 15;
  enum : uint32_t { scopeJob = 0, scopeDocument = 1, scopePage = 2, scopeUnattached = 3 };

  // A ticket part of the package under that URI: scope 3, empty DOM, no features.
  ptTicket(const char16_t* uri, opcPackage* package);
  // A ticket for settings no markup gave: "@pt", digested and unfiled, declaring xsd, xsi, psf, psk and
  // the private namespace.
  explicit ptTicket(opcPackage* package);
  // Part, scope, declared namespaces and DOM (resolved again), then a clone of every feature. Passes every
  // exception on (cmnException, std::bad_alloc, ptException).
  ptTicket(const ptTicket& other);
  ptTicket& operator=(const ptTicket&) = delete;
  // Features first, then the DOM's holders of ParameterInit nodes, then the rest.
  ~ptTicket() override;

  // Part operations.
  opcPart* clone() override;  // a copy filed in the cache, never found by a lookup
  bool digest() override;
  bool storeName(char16_t* buffer, uint32_t capacity, uint32_t n) override;  // "/PrintTicket_%u.tkt"
  const char16_t* relationType() override;
  bool write(opcPackage* destination) override;
  uint64_t getSize() override { return 0; }

  // The DOM builder, as the reader's consumer; user data is a ptParseContext.
  int beginElement(const xmlName_t& name, const xmlDeclaredNamespaces& declared, const xmlAttributes& attributes,
                   void* user) override;
  bool text(const char16_t* text, uint32_t length, void* user) override { return characters(text, length, user); }
  bool endElement(const xmlName_t& name, void* user) override;
  bool characters(const char16_t* text, uint32_t length, void* user);

  // Reads markup from the stream (once: a later call answers the first call's result).
  bool parse(cmnStream* stream);
  // The lowest level wins; set it before the digest (the scope filter runs inside the parse).
  void setScope(uint32_t level) noexcept {
    if (level < scopeLevel) scopeLevel = level;
  }
  // Appends the namespace to the declared ones unless it is there already; false when memory runs out.
  bool addNamespace(xmlNamespace* ns) noexcept;
  // Removes the top-level nodes that the scope level does not keep.
  void applyScope() noexcept;
  // ParameterRef targets and nameless Options, in pre-order; the first failure answers false.
  bool resolveNodes();

  bool writeXml(cmnStream* stream);
  bool writeFeatures(xmlWriter& writer, ptTicket& ticket);

  static ptFeatureId lookupFeatureId(const xmlName_t& name, uint32_t* number) noexcept {
    return ptLookupFeatureId(name, number);
  }
  static ptFeatureId lookupParameterId(const xmlName_t& name) noexcept { return ptLookupParameterId(name); }
  static ptFeatureId lookupPropertyId(const xmlName_t& name) noexcept { return ptLookupPropertyId(name); }

  xmlNamespaceTbl& namespaces() const noexcept;
  xmlNamespace* namespaceAt(uint32_t index) const noexcept;  // none past the end of the table
  bool formattedXml() const noexcept;  // the package writes its markup indented
  bool digestFailed() const noexcept { return m_digestFailed; }

  // Members of the typed-feature files (accessors, setters, merge, device ticket).
#include "ticket/ticket_features.inc"

  uint32_t scopeLevel = scopeUnattached;
  std::vector<xmlNamespace*> declaredNamespaces;  // declared on the root when written
  ptNode root{ptNode::kindRoot};                  // the top-level nodes no typed feature took over
  ptElement* features[ptFeatureCount] = {};       // owned; null: not set
  ptTicket* deviceTicket = nullptr;               // not owned (the part cache holds it)
  std::vector<std::pair<ptTicket*, ptTicket*>> mergeCache;  // (partner, merged); not owned
  std::vector<ptElement*> exceptions;             // the numbered exception features, in markup order; owned

 protected:
  // Builds the typed features from the top-level nodes (the digest's walk).
  bool digestFeatures();
  // Deletes every feature and exception feature.
  void deleteFeatures() noexcept;

  bool m_digestFailed = false;  // a failed parse answers false again at the next digest
};

class ptTicketLocal : public ptTicket {
 public:
  // Holds one reference on the stream until destroyed.
  ptTicketLocal(const char16_t* uri, cmnStream* stream, opcPackage* package);
  ~ptTicketLocal() override;

  opcPart* clone() override;  // a plain ptTicket
  bool digest() override;     // parses the held stream

  cmnStream* stream() const noexcept { return m_stream; }

 private:
  cmnStream* m_stream;
};

// Tickets the layout and page stages derived from others; the part cache owns all of them.
class ptTicketOverrides {
 public:
  ptTicket* find(const ptTicket* source) const noexcept;
  bool add(ptTicket* source, ptTicket* derived) noexcept;

 private:
  std::vector<std::pair<ptTicket*, ptTicket*>> m_items;
};

class ptTicketOverridesKeyed {
 public:
  ptTicket* find(const ptTicket* source, uint32_t key) const noexcept;
  bool add(uint32_t key, ptTicket* source, ptTicket* derived) noexcept;

 private:
  struct Entry {
    uint32_t key;
    ptTicket* source;
    ptTicket* derived;
  };
  std::vector<Entry> m_items;
};
