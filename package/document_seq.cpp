/*
 * Handles the sequence of documents by filling in what the common spine part leaves open. The
 * table gives the names, messages and ticket scope; entryAdded checks that a new entry is a
 * document and queues it, and documentQuery gives it out from there. Repeated names are caught
 * through the package's document marks. When the sequence is read again, afterAdd resets each
 * document, so that its page numbering starts at 1.
 */
#include "package/document_seq.h"

#include "package/configured_package.h"
#include "package/document.h"
#include "package/rel_types.h"
#include "ticket/ticket.h"

// Positional like the document's table, but with the job as ticket scope and xpsDocument as the
// class of the entries.
const xpsSpinePart::Texts xpsDocumentSeq::kTexts = {
    u"FixedDocumentSequence", u"DocumentReference", 5, u"fdseq", u"/DocumentSequence_%d.%ls",
    false, false, 0x11, false, false, ptTicket::scopeJob,
    "xpsDocumentSeq::digest", "xpsDocumentSeq::digestRelations", "xpsDocumentSeq::beginElement",
    "xpsDocumentSeq::documentQuery", "xpsDocumentSeq::documentAdd", "xpsDocumentSeq::write",
    "xpsDocumentSeq::complete", "xpsDocumentSeq::resourcesWrite", "xpsDocumentSeq::documentElementWrite", false, true,
    {0, 2, 1, "Failed to locate FixedDocumentSequence part; uri: %ls"},
    {0, 2, 1, "%ls: Cannot advance to next piece in part stream"},
    {5, 1, 1, "%ls: Document sequence must contain nonzero number of fixed documents"},
    {0, 1, 2, "%ls: Failed to resolve FixedDocumentSequence relationship part type"},
    {5, 1, 2, "%ls: FixedDocumentSequence relationship part does not have relationship content type [M1.30b]."},
    {0, 2, 1, "%ls: Cannot advance to next piece in part stream"},
    {0, 1, 1, "%ls: Failed to digest print ticket; uri: %ls"},
    {5, 1, 1, "%ls[%u]: Invalid document sequence namespace; uri: %ls"},
    {2, 1, 1, "%ls[%u]: Could not find Source attribute in DocumentReference element; uri: %ls"},
    {0, 2, 1, "%ls[%u]: Could not resolve the part name to document; uri: %ls"},
    {0, 1, 1, "%ls[%u]: Failed to resolve document part type; uri: %ls"},
    {5, 1, 1, "%ls[%u]: DocumentReference part is not a fixed document type; uri: %ls"},
    {5, 1, 1, "%ls[%u]: FixedDocument referenced multiple times; uri: %ls"},
    {0, 2, 1, "%ls[%u]: Failed to create fixed document part; uri: %ls"},
    {0, 6, 1, "Failed to add document to sequence; uri: %ls"},
    {0, 2, 1, "%ls: Failed to digest next sequence piece"},
    {0, 1, 1, "%ls: Interior query positions not allowed; pos: %u"},
    {0, 3, 1, "%ls[%u]: Sequence has existing ticket; exist: %ls, new: %ls"},
    {0, 9, 1, "Could not write resource for seq to archive; uri: %ls, rscuri: %ls"},
    {0, 9, 1, "Failed to write sequence resources; uri: %ls"},
    {0, 9, 1, "Could not start FixedDocumentSequence element; uri: %ls"},
    {0, 9, 1, "Failed to write DocumentReference element; uri: %ls, docuri: %ls"},
    {0, 9, 1, "Failed to write document element to sequence; uri: %ls, docuri: %ls"},
    {0, 9, 1, "Failed to complete sequence write; uri: %ls"},
    {0, 9, 1, "Could not flush writer on incomplete sequence; uri: %ls"},
    {0, 9, 1, "Failed to finish sequence stream; uri: %ls"},
    {0, 9, 1, "Failed to write document element to sequence stream; uri: %ls"},
    {0, 9, 1, "Flush of writer failed; uri: %ls"},
    &typeid(xpsDocument),
};

// OPC part names begin with a slash, so "@seq" cannot equal the name of a part read from a
// package.
xpsDocumentSeq::xpsDocumentSeq(opcPackage* package) : xpsSpinePart(u"@seq", 6, package, kTexts) {}

xpsDocumentSeq::xpsDocumentSeq(const char16_t* name, opcPackage* package) : xpsSpinePart(name, 6, package, kTexts) {}

xpsDocumentSeq* xpsDocumentSeq::cloneWithTicket(bool copyQueue, bool setTicketFlag, ptTicket* ticket) {
  auto* copy = new xpsDocumentSeq(*this, copyQueue);
  // The flag decides, not the pointer: a null ticket with the flag set is still handed to
  // setTicket.
  if (setTicketFlag) copy->setTicket(ticket);
  return copy;
}

// XPS consumers find the start part by following this relationship type from the package root.
const char16_t* xpsDocumentSeq::relationType() { return xpsRelTypeFixedRepresentation; }

bool xpsDocumentSeq::documentQuery(int32_t position, xpsDocument*& document, bool remove) {
  xpsPartTicketed* entry = nullptr;
  const bool ok = query(position, entry, remove);
  // The cast relies on documentAdd taking only xpsDocument. If the query leaves entry null,
  // document becomes null too.
  document = static_cast<xpsDocument*>(entry);
  return ok;
}

bool xpsDocumentSeq::documentAdd(xpsDocument* document) { return add(document); }

bool xpsDocumentSeq::entryAdded(xpsPartTicketed* entry) {
  // A dynamic_cast of null gives null, so a missing entry and one of another class are both
  // refused before anything is queued.
  auto* document = dynamic_cast<xpsDocument*>(entry);
  return document && documentAdd(document);
}

// A sequence read again resets each new document, so that it too skips the page marks.
void xpsDocumentSeq::afterAdd(xpsPartTicketed* entry) {
  if (m_flags & flagReread) static_cast<xpsDocument*>(entry)->reset();
}

bool xpsDocumentSeq::markOnce(const char16_t* name, size_t length) {
  xpsConfiguredPackage* package = configured();
  // With no configured package the name passes unmarked, and so would a repeat of it.
  return !package || package->markDocument(name, length);
}
