// xpsDiscard: the package's DiscardControl part. Read a piece at a time as pages are consumed, it makes
// the resources listed for each consumed (sentinel) page discardable, so the part cache and the archive
// can drop them while a long package is still being printed. It can also be written into a new package.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/core/hash.h"
#include "foundation/opc/opc_part_managed.h"
#include "foundation/xml/xml_reader.h"

class xmlWriter;

class xpsDiscard : public opcPartManaged, public xmlConsumer {
 public:
  static constexpr uint32_t kSentinelBuckets = 256;
  static constexpr uint32_t flagWriting = 0x4;  // the part is open for writing

  class Sentinel : public cmnHashNode<const char16_t*> {
   public:
    static constexpr uint32_t reached = 0x1;
    explicit Sentinel(const char16_t* page);
    bool match(const char16_t* page) override;
    const char16_t* key() override { return m_page.c_str(); }

    uint32_t flags = 0;
    std::vector<std::u16string> targets;

   private:
    std::u16string m_page;
  };

  xpsDiscard(const char16_t* name, opcPackage* package);
  ~xpsDiscard() override;

  // Reads one more piece.
  bool digest() override;
  bool markDigested() override { return complete(); }
  bool storeName(char16_t* buffer, uint32_t capacity, uint32_t n) override;
  const char16_t* relationType() override;
  bool write(opcPackage* destination) override;

  // The walk reports each consumed page: its targets, and the ones that arrived late, become discardable.
  bool sentinelReached(opcPart* page);
  // The same by the page's name, for a page that may be gone already.
  bool sentinelReached(const char16_t* pageName);
  Sentinel* sentinelGet(const char16_t* page);
  bool addTarget(const char16_t* sentinelPage, const char16_t* target);

  // Before a write: the page whose Discard entries are written next, with the parts to list under it in
  // the related list.
  void setPendingPage(opcPart* page) noexcept { m_pendingPage = page; }
  const Sentinel& pending() const noexcept { return m_pending; }
  uint32_t sentinelCount() const noexcept { return m_sentinels.count(); }

  int beginElement(const xmlName_t& name, const xmlDeclaredNamespaces& declared, const xmlAttributes& attributes,
                   void* user) override;

 private:
  bool complete();
  bool sentinelRelease(Sentinel& sentinel);
  bool sentinelWrite();
  int discardElement(const xmlAttributes& attributes, xmlReader* reader);
  void closeReader() noexcept;
  void dropWriter() noexcept;

  opcPart* m_pendingPage = nullptr;
  cmnHash<Sentinel, const char16_t*> m_sentinels;
  Sentinel m_pending;
  std::unique_ptr<xmlWriter> m_writer;
  cmnStream* m_out = nullptr;  // the part stream while writing
  std::unique_ptr<xmlReader> m_reader;
  cmnStream* m_in = nullptr;  // the part stream while reading
};
