// xpsDocument: a FixedDocument part. It reads its PageContent elements piece by piece and hands out its
// pages one at a time, numbered 1, 2, 3, ... in markup order, and writes itself into a new package.
#pragma once

#include <cstdint>

#include "package/spine_part.h"

class ptDocumentPageRanges;
class ptTicket;
class xpsPage;

class xpsDocument : public xpsSpinePart {
 public:
  static const Texts kTexts;

  // A new document to be written: "@doc".
  explicit xpsDocument(opcPackage* package);
  // A document of the package.
  xpsDocument(const char16_t* name, opcPackage* package);

  // A copy for a copy pass (flags 0x1, 0x2 and 0x4 clear; no reader or writer). With copyQueue it shares
  // the queued pages (still owned by this document) and the next page number; with setTicket its ticket
  // becomes `ticket`.
  virtual xpsDocument* cloneWithTicket(bool copyQueue, bool setTicket, ptTicket* ticket);

  // Position 0 the front page, -1 the last one (read whole first); with remove the page is the caller's.
  bool pageQuery(int32_t position, xpsPage*& page, bool remove);
  bool pageAdd(xpsPage* page);
  bool pageCount(uint32_t& count) { return entryCount(count); }
  // Reads the whole document and deletes the pages outside the ranges; the rest keep order and numbers.
  bool applyPageRanges(const ptDocumentPageRanges* ranges);
  void pagesRelease(bool destroy) { entriesRelease(destroy); }
  void reset();

  uint32_t nextPageNumber() const noexcept { return m_nextPage; }

 protected:
  bool entryAdded(xpsPartTicketed* entry) override;
  bool markOnce(const char16_t* name, size_t length) override;

 private:
  xpsDocument(const xpsDocument& other, bool copyQueue);
  uint32_t m_nextPage = 1;
};
