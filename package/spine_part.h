// xpsSpinePart: what the two parts of the package's spine share. A FixedDocumentSequence lists documents
// in DocumentReference elements, a FixedDocument lists pages in PageContent elements; both read their
// markup one piece of the interleaved part at a time, queue the entries they meet in order, hand them out
// from the front (or the back once read whole) and write themselves back, growing the written part as
// entries arrive. xpsDocument and xpsDocumentSeq differ only in names, messages and codes (their Texts).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <typeinfo>

#include "foundation/core/strings.h"
#include "foundation/xml/xml_reader.h"
#include "package/ticketed_part.h"

class cmnStream;
class opcMarkup;
class xpsConfiguredPackage;
class xmlWriter;

class xpsSpinePart : public xpsPartTicketed, public xmlConsumer {
 public:
  // Part flags besides those of opcPart.
  static constexpr uint32_t flagWriting = 0x4;     // open in a destination package, growing with the entries
  static constexpr uint32_t flagReread = 0x1000;   // read again after a reset: the once-only marks are skipped
  static constexpr uint32_t flagHasEntries = 0x2000;

  // One report: facility, code, severity and the text.
  struct Report {
    int facility, code, severity;
    const char* text;
  };
  // The names, sources and reports in which the twins differ.
  struct Texts {
    const char16_t* rootElement;   // "FixedDocument"
    const char16_t* entryElement;  // "PageContent"
    uint32_t entryType;            // part type of the entries (7)
    const char16_t* extension;     // "fdoc"
    const char16_t* storeFormat;   // "/FixedDocument_%u.%s"
    bool markupXmlSpace;           // xml:space is refused
    bool abortPolled;
    uint32_t relationsAccess;
    bool relationsLimited;         // the search distance of the configuration bounds the relationships
    bool relationsSwitch;          // the relationships are read only with documentRelationSearch
    uint32_t ticketScope;
    const char* srcDigest;
    const char* srcRelations;
    const char* srcBegin;
    const char* srcQuery;
    const char* srcAdd;
    const char* srcWrite;
    const char* srcComplete;
    const char* srcResources;
    const char* srcElementWrite;
    bool addLogs;                  // adding reports exceptions other than cmnException
    bool elementWriteLogs;         // the element writer reports exceptions other than cmnException
    Report locate, nextPiece, noEntries, relsNoType, relsWrongType, relsNextPiece, ticketDigest;
    Report ns, sourceMissing, unresolved, noType, wrongType, twice, notCreatable, notAdded;
    Report queryDigest, interior, existingTicket;
    Report resourceWrite, resourcesFailed, startRoot, elementWrite, elementsFailed, completeFailed, flushIncomplete,
        finishFailed, addElementWrite, addFlush;
    // The class the part factory makes for the entries: such a part is taken without a dynamic cast.
    const std::type_info* entryClass;
  };

  // What the consumer receives while a part is read.
  struct ReaderContext {
    enum : uint32_t { modeThumbnail = 0x1, modeRelations = 0x2 };
    xmlReader* reader = nullptr;
    RelIDHash* ids = nullptr;
    uint32_t kind = 2;
    uint32_t mode = 0;
  };

  xpsSpinePart(const char16_t* name, uint32_t type, opcPackage* package, const Texts& texts);
  // A copy for a copy pass: flags 0x1, 0x2 and 0x4 cleared; with `shareQueue` the queued pointers are shared.
  xpsSpinePart(const xpsSpinePart& other, bool shareQueue);
  ~xpsSpinePart() override;

  bool markDigested() override { return complete(); }
  bool digest() override;
  bool setDiscardable() override { return true; }
  bool storeName(char16_t* buffer, uint32_t capacity, uint32_t n) override;
  bool write(opcPackage* destination) override;

  // Finishes a part being written (closing root, last piece) and marks the part digested.
  bool complete();
  // Every entry read to the end; false when a digest step fails.
  bool entryCount(uint32_t& count);
  void entriesRelease(bool destroy);
  // Back to the state after construction, with flag 0x1000: the next digest reads from the first piece.
  void reset();

  int beginElement(const xmlName_t& name, const xmlDeclaredNamespaces& declared, const xmlAttributes& attributes,
                   void* user) override;
  bool comment(const char16_t*, uint32_t, void*) override { return true; }
  bool text(const char16_t*, uint32_t, void*) override { return true; }

  size_t queued() const noexcept { return m_queue.size(); }
  const Texts& texts() const noexcept { return m_texts; }

 protected:
  // Position 0: the front, -1: the back (read whole first); other positions are refused.
  bool query(int32_t position, xpsPartTicketed*& out, bool remove);
  bool add(xpsPartTicketed* entry);
  bool entryWrite(xpsPartTicketed* entry);
  // The reader met an entry element whose target is `part` (resolved, typed, marked): queue it.
  virtual bool entryAdded(xpsPartTicketed* entry) = 0;
  // Marks the target (`length` units) in the package once; false when it was marked before.
  virtual bool markOnce(const char16_t* name, size_t length) = 0;
  virtual void afterAdd(xpsPartTicketed*) {}
  // The package as a configured one (its once-only marks live there), or null.
  xpsConfiguredPackage* configured() const noexcept { return m_configured; }

  std::deque<xpsPartTicketed*> m_queue;  // owned unless m_borrowed
  // A copy that shares its source's queue hands the entries back undeleted: the source owns them.
  bool m_borrowed = false;

 private:
  int entry(const xmlAttributes& attributes, ReaderContext& context);
  int relationship(const xmlAttributes& attributes, ReaderContext& context);
  bool digestRelations();
  bool resourcesWrite(opcPackage* destination);
  void closeReader() noexcept;
  void closeWriter() noexcept;

  const Texts& m_texts;
  xpsConfiguredPackage* m_configured = nullptr;  // m_package, when it is one
  std::unique_ptr<xmlWriter> m_writer;
  cmnStream* m_writeStream = nullptr;  // one reference while written
  std::unique_ptr<ReaderContext> m_context;
  std::unique_ptr<xmlReader> m_reader;
  std::unique_ptr<RelIDHash> m_ids;
  std::unique_ptr<opcMarkup> m_filter;
  cmnStream* m_stream = nullptr;  // one reference while read
  bool m_failed = false;          // a failed reading is not resumed
  cmnString m_entryName;          // the resolved name of the entry being read, its room kept entry after entry
};
