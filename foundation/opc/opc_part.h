// opcPart: one part of a package (its name, part type, package and related parts), and the
// relationships that store the related parts in the package.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/core/hash.h"
#include "foundation/core/strings.h"
#include "foundation/xml/xml_name.h"

class opcPackage;
class opcPart;
class xmlNamespace;
class xmlReader;

// A part's name: held in place up to the length of the usual part names (a walk makes one part per page
// and document), on the heap beyond. Assigning may throw std::bad_alloc.
class opcPartName {
 public:
  explicit opcPartName(const char16_t* name) { assign(name); }
  opcPartName(const opcPartName&) = delete;
  opcPartName& operator=(const opcPartName&) = delete;
  ~opcPartName() { delete[] m_heap; }
  opcPartName& operator=(const char16_t* name) {
    assign(name);
    return *this;
  }

  const char16_t* c_str() const noexcept { return m_heap ? m_heap : m_inline; }
  size_t size() const noexcept { return m_size; }
  const char16_t* begin() const noexcept { return c_str(); }
  const char16_t* end() const noexcept { return c_str() + m_size; }
  operator std::u16string_view() const noexcept { return {c_str(), m_size}; }
  // The last position of c, or std::u16string::npos.
  size_t rfind(char16_t c) const noexcept { return std::u16string_view(*this).rfind(c); }

 private:
  void assign(const char16_t* name);
  static constexpr size_t kInline = 44;
  size_t m_size = 0;
  char16_t* m_heap = nullptr;
  char16_t m_inline[kInline];
};

// A part's related parts: the first two held in the part itself (a page's or document's ticket slot and
// its few relationships), on the heap beyond. Growing throws std::bad_alloc.
class opcPartList {
 public:
  opcPartList() noexcept = default;
  opcPartList(const opcPartList& other) { *this = other; }
  opcPartList& operator=(const opcPartList& other);
  ~opcPartList() { release(); }

  size_t size() const noexcept { return m_size; }
  bool empty() const noexcept { return m_size == 0; }
  opcPart* const* begin() const noexcept { return items(); }
  opcPart* const* end() const noexcept { return items() + m_size; }
  opcPart** begin() noexcept { return items(); }
  opcPart** end() noexcept { return items() + m_size; }
  opcPart* operator[](size_t i) const noexcept { return items()[i]; }
  opcPart*& operator[](size_t i) noexcept { return items()[i]; }
  void push_back(opcPart* part) {
    if (m_size == m_capacity) grow();
    items()[m_size++] = part;
  }
  void assign(size_t n, opcPart* part) {
    clear();
    for (size_t i = 0; i < n; ++i) push_back(part);
  }
  void clear() noexcept { m_size = 0; }
  void swap(opcPartList& other) noexcept;

 private:
  static constexpr size_t kInline = 2;
  opcPart* const* items() const noexcept { return m_heap ? m_heap : m_inline; }
  opcPart** items() noexcept { return m_heap ? m_heap : m_inline; }
  void grow();
  void release() noexcept;
  size_t m_size = 0;
  size_t m_capacity = kInline;
  opcPart** m_heap = nullptr;
  opcPart* m_inline[kInline] = {};
};

class opcPart {
 public:
  // Part flags.
  static constexpr uint32_t flagWritten = 0x1;
  static constexpr uint32_t flagDigested = 0x2;
  static constexpr uint32_t flagNeverWrite = 0x10;
  static constexpr uint32_t flagCompress = 0x20;
  static constexpr uint32_t flagDiscardable = 0x100;
  static constexpr uint32_t flagSizeKnown = 0x2000;
  static constexpr uint32_t flagUnfiled = 0x4000;  // nameless parts and clones: never found by a lookup

  // A null name gives "@no-name". The package is borrowed.
  opcPart(const char16_t* name, uint32_t type, opcPackage* package);
  // For clone: flags, type, package and related parts (each gaining a reference); named "@nul".
  opcPart(const opcPart& other);
  opcPart& operator=(const opcPart&) = delete;

  // 0: releases the related parts.
  virtual ~opcPart();
  // 1..14
  virtual void markReset();
  virtual opcPart* clone();  // throws "Part cannot be cloned; uri: %ls, type: %d"
  virtual bool markDigested();
  virtual bool digest();
  virtual bool setDiscardable();
  virtual bool storeName(char16_t* buffer, uint32_t capacity, uint32_t n);  // "/Part_%u.dat"
  virtual const char16_t* relationType();                                     // none in the base
  virtual uint32_t markAdd();
  virtual int32_t addRef(int32_t n);
  virtual bool relationAdd(opcPart* part);
  virtual void relationsRelease();
  virtual int32_t release(int32_t n);
  virtual bool setUri(const char16_t* name);
  virtual bool write(opcPackage* destination);

  // Relationships part of this part: "<folder>/_rels/<file>.rels".
  void relsPartName(cmnString& out) const;
  bool relationsWrite(opcPackage* destination);
  bool relationsCopy(opcPart* source, uint32_t excludedType);
  // Resolves a relationship target against this part's name into a normalised part name.
  bool resolvePartUri(const char16_t* target, cmnString& out) const noexcept;
  // The same, throwing cmnException (source "opcPart::resolvePartUri") with the reason.
  static void _resolvePartUri(const char16_t* base, const char16_t* target, cmnString& out);

  // One Id of a relationships part being read; Ids match exactly.
  class RelIDNode : public cmnHashNode<const char16_t*> {
   public:
    explicit RelIDNode(const char16_t* id) : m_id(id) {}
    bool match(const char16_t* id) override { return cmnWcsCmp(m_id.c_str(), id) == 0; }
    const char16_t* key() override { return m_id.c_str(); }

   private:
    std::u16string m_id;
  };
  using RelIDHash = cmnHash<RelIDNode, const char16_t*>;
  static uint32_t relIdHash(const char16_t* id) noexcept;  // the keyed bucket hash, case kept

  // What the relationship attribute handlers fill for one Relationship element.
  struct RelationRecord {
    opcPart* referencing = nullptr;
    const char16_t* type = nullptr;  // the Type value (the reader's buffer)
    cmnString name;                  // the resolved target
    uint32_t partType = 0;
    RelIDHash* ids = nullptr;        // the Ids of the relationships part being read
  };
  static void ParseRelationPartUri(xmlReader* reader, const char16_t* value, void* record, void* extra);
  static void ParseRelationID(xmlReader* reader, const char16_t* value, void* record, void* extra);

  xmlNamespace* namespaceGet(uint32_t index) const;
  opcPart* firstRelated() const noexcept { return m_related.empty() ? nullptr : m_related[0]; }
  const opcPartList& related() const noexcept { return m_related; }

  const char16_t* name() const noexcept { return m_name.c_str(); }
  uint32_t type() const noexcept { return m_type; }
  opcPackage* package() const noexcept { return m_package; }
  uint32_t flags() const noexcept { return m_flags; }
  void setFlags(uint32_t bits) noexcept { m_flags |= bits; }
  void clearFlags(uint32_t bits) noexcept { m_flags &= ~bits; }
  int32_t refCount() const noexcept { return m_refCount; }
  uint32_t markCount() const noexcept { return m_marks; }

 protected:
  // Forgets related parts without releasing them (the purge deletes them together with this part).
  void relationsForget() noexcept { m_related.clear(); }
  friend class opcPartCache;

  uint32_t m_flags = flagCompress;
  int32_t m_refCount = 0;
  uint32_t m_marks = 0;
  uint32_t m_type;
  opcPartName m_name;
  opcPackage* m_package;
  opcPartList m_related;  // each holds one reference
};

// The relationship attributes: Type (bit 0), Target (bit 1), Id (bit 2), all required; the target
// record is an opcPart::RelationRecord.
extern const xmlAttributesDef_t opcRelationshipAttributes;
