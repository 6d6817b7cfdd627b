// opcMarkup: the markup-compatibility filter between an xmlReader and the consumer of a part. It drops
// what may be ignored, unwraps what must be processed, picks one branch of each AlternateContent and
// strips the compatibility attributes, so the consumer sees only namespaces it understands.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/core/bitset.h"
#include "foundation/xml/xml_name.h"
#include "foundation/xml/xml_reader.h"

class opcPart;

class opcMarkup : public xmlConsumer {
 public:
  // Element word bits.
  static constexpr uint32_t passed = 0x1;
  static constexpr uint32_t skipped = 0x2;
  static constexpr uint32_t unwrapped = 0x4;
  static constexpr uint32_t alternate = 0x8;
  static constexpr uint32_t choiceSeen = 0x10;
  static constexpr uint32_t fallbackSeen = 0x20;
  static constexpr uint32_t selected = 0x40;
  static constexpr uint32_t ownsScope = 0x100;

  // The owner's name leads every message. The reader must be handed to the filter as the parse's user
  // argument (the default of xmlReader::parse); the downstream consumer receives `context` instead.
  // Everything is borrowed.
  opcMarkup(opcPart* owner, std::initializer_list<const xmlNamespace*> understood, xmlConsumer* downstream,
            void* context);
  opcMarkup(opcPart* owner, const std::vector<const xmlNamespace*>& understood, xmlConsumer* downstream,
            void* context);
  // The understood namespaces as a set of their table indexes, for a caller that filters part after part
  // with the same few standard namespaces (their indexes are the same in every table).
  opcMarkup(opcPart* owner, const cmnSet& understood, xmlConsumer* downstream, void* context);
  ~opcMarkup() override;

  int beginElement(const xmlName_t& name, const xmlDeclaredNamespaces& declared, const xmlAttributes& attributes,
                   void* user) override;
  bool comment(const char16_t* text, uint32_t length, void* user) override;
  bool text(const char16_t* text, uint32_t length, void* user) override;
  bool endElement(const xmlName_t& name, void* user) override;

  // Open elements (the document level not counted) and scopes beyond the initial one.
  size_t depth() const noexcept { return m_elements.size() - 1; }
  size_t scopeDepth() const noexcept { return m_scopes.size(); }

 private:
  struct Scope {
    struct Entry {
      const xmlNamespace* ns;
      std::vector<std::u16string> names;  // ProcessContent local names
    };
    cmnSet ignorable;
    std::vector<Entry> entries;
    Entry* entry(const xmlNamespace* ns);
  };
  struct Check {
    bool xmlLangSpace = false;
    bool unprefixed = false;
    bool requiresAllowed = false;
  };

  // Inline: every element and attribute of a part passes these.
  void understand(const xmlNamespace* ns) {
    if (ns) m_understood.set(ns->index());
  }
  int begin(const xmlName_t& name, const xmlDeclaredNamespaces& declared, const xmlAttributes& attributes,
            xmlReader* reader);
  // Answers the scope the element's Ignorable opened, or none.
  std::unique_ptr<Scope> processAttrs(const xmlAttributes& attributes, xmlReader* reader);
  void checkAttrs(const xmlAttributes& attributes, xmlReader* reader, const Check& check);
  bool ignorable(const xmlNamespace* ns) const { return ns && scope().ignorable.test(ns->index()); }
  bool ignored(const xmlNamespace* ns) const { return ignorable(ns) && !m_understood.test(ns->index()); }
  bool listedForProcessing(const xmlName_t& name) const;
  bool requiresUnderstood(const char16_t* list, xmlReader* reader);
  const char16_t* docName() const;

  xmlConsumer* m_downstream;
  void* m_context;
  opcPart* m_owner;
  xmlReader* m_reader = nullptr;  // the reader of the current call
  // The element words, one per open element over the document level: the first levels in place, so
  // that filtering a small part allocates nothing.
  class Words {
   public:
    size_t size() const noexcept { return m_size; }
    uint32_t& back() noexcept { return at(m_size - 1); }
    void push_back(uint32_t word) {
      if (m_size < kInline) m_inline[m_size] = word;
      else m_more.push_back(word);
      ++m_size;
    }
    void pop_back() noexcept {
      --m_size;
      if (m_size >= kInline) m_more.pop_back();
    }

   private:
    static constexpr size_t kInline = 32;
    uint32_t& at(size_t i) noexcept { return i < kInline ? m_inline[i] : m_more[i - kInline]; }
    uint32_t m_inline[kInline];
    std::vector<uint32_t> m_more;
    size_t m_size = 0;
  };
  Scope& scope() const noexcept { return m_scopes.empty() ? m_base : *m_scopes.back(); }

  // Made at the first element whose attributes are filtered (most parts have none); grows past its few
  // records only for a tag with many attributes.
  std::optional<xmlAttributes> m_filtered;
  mutable Scope m_base;      // the document level's, where nothing is ignorable
  std::vector<std::unique_ptr<Scope>> m_scopes;  // those the elements' Ignorable attributes opened
  Words m_elements;
  cmnSet m_understood;
};
