// xpsDocumentSeq: the FixedDocumentSequence part, the start part of the package. It reads its
// DocumentReference elements piece by piece, hands out its documents one at a time and writes itself
// into a new package.
#pragma once

#include <cstdint>

#include "package/spine_part.h"

class ptTicket;
class xpsDocument;

class xpsDocumentSeq : public xpsSpinePart {
 public:
  static const Texts kTexts;

  // A new sequence to be written: "@seq".
  explicit xpsDocumentSeq(opcPackage* package);
  xpsDocumentSeq(const char16_t* name, opcPackage* package);

  virtual xpsDocumentSeq* cloneWithTicket(bool copyQueue, bool setTicket, ptTicket* ticket);

  // The start-part relationship the root writes for the sequence.
  const char16_t* relationType() override;

  bool documentQuery(int32_t position, xpsDocument*& document, bool remove);
  bool documentAdd(xpsDocument* document);
  bool documentCount(uint32_t& count) { return entryCount(count); }
  void documentsRelease(bool destroy) { entriesRelease(destroy); }

 protected:
  bool entryAdded(xpsPartTicketed* entry) override;
  bool markOnce(const char16_t* name, size_t length) override;
  void afterAdd(xpsPartTicketed* entry) override;

 private:
  xpsDocumentSeq(const xpsDocumentSeq& other, bool copyQueue) : xpsSpinePart(other, copyQueue) {}
};
