/*
 * Supplies the FixedDocument side of the shared spine part: one table of names, messages and
 * ticket scope, and the typed handling of pages. An entry arriving through entryAdded is cast to
 * xpsPage, queued by pageAdd and then numbered, and pageQuery hands it out again from the queue.
 * The queue and the next page number belong together, so a copy takes both or neither.
 */
#include "package/document.h"

#include <exception>
#include <typeinfo>

#include "foundation/core/error_log.h"
#include "package/configured_package.h"
#include "package/page.h"
#include "ticket/feature_params.h"
#include "ticket/ticket.h"

// The initialisers are positional, so their order must follow the Texts declaration, and each
// message's conversions must match the arguments passed for it.
const xpsSpinePart::Texts xpsDocument::kTexts = {
    u"FixedDocument", u"PageContent", 7, u"fdoc", u"/FixedDocument_%u.%ls",
    true, true, 0x15, true, true, ptTicket::scopeDocument,
    "xpsDocument::digest", "xpsDocument::digestRelations", "xpsDocument::beginElement", "xpsDocument::pageQuery",
    "xpsDocument::pageAdd", "xpsDocument::write", "xpsDocument::complete", "xpsDocument::resourcesWrite",
    "xpsDocument::pageElementWrite", true, false,
    {0, 9, 1, "Failed to locate FixedDocument part; uri: %ls"},
    {0, 9, 1, "%ls: Cannot advance to next piece in part stream"},
    {0, 1, 1, "%ls: Fixed document must contain nonzero number of fixed pages"},
    {0, 1, 2, "%ls: Failed to resolve FixedDocument relationship part type"},
    {5, 1, 2, "%ls: FixedDocument relationship part does not have relationship content type [M1.30b]."},
    {2, 9, 1, "%ls: Cannot advance to next piece in part stream"},
    {0, 6, 1, "%ls: Failed to digest print ticket; uri: %ls"},
    {5, 1, 1, "%ls[%u]: Invalid fixed document namespace; uri: %ls"},
    {2, 1, 1, "%ls[%u]: Could not find Source attribute in PageContent element; uri: %ls"},
    {0, 2, 1, "%ls[%u]: Could not resolve page name from document name; uri: %ls"},
    {0, 1, 1, "%ls[%u]: Failed to resolve source part type; uri: %ls"},
    {5, 1, 1, "%ls[%u]: PageContent part is not a fixed page type; uri: %ls"},
    {5, 1, 1, "%ls[%u]: FixedPage referenced multiple times; uri: %ls"},
    {0, 6, 1, "Failed to create fixed page; uri: %ls"},
    {0, 6, 1, "Failed to add page to document; uri: %ls"},
    {0, 6, 1, "%ls: Failed to digest next document piece"},
    {0, 1, 1, "%ls: Query of interior positions not allowed; pos: %u"},
    {0, 3, 1, "%ls[%u]: Document has existing ticket; exist: %ls, new: %ls"},
    {0, 9, 1, "Could not write resource for docto archive; uri: %ls, rscuri: %ls"},
    {0, 9, 1, "Failed to write document resources; uri: %ls"},
    {0, 9, 1, "Could not start FixedDocument element; uri: %ls"},
    {0, 9, 1, "Failed to write PageContent element; uri: %ls, pguri: %ls"},
    {0, 9, 1, "Failed to write page element to document; uri: %ls, pguri: %ls"},
    {0, 9, 1, "Failed to complete document write; uri: %ls"},
    {0, 6, 1, "Could not flush writer on incomplete document; uri: %ls"},
    {0, 9, 1, "Failed to finish document stream; uri: %ls"},
    {0, 9, 1, "Failed to write page element to document stream; uri: %ls"},
    {0, 9, 1, "Writer flush failed; uri: %ls"},
    &typeid(xpsPage),
};

xpsDocument::xpsDocument(opcPackage* package) : xpsSpinePart(u"@doc", 5, package, kTexts) {}

xpsDocument::xpsDocument(const char16_t* name, opcPackage* package) : xpsSpinePart(name, 5, package, kTexts) {}

// The counter goes with the queue: a source that has numbered three pages passes on 4. Without the
// queue the copy counts from 1.
xpsDocument::xpsDocument(const xpsDocument& other, bool copyQueue)
    : xpsSpinePart(other, copyQueue), m_nextPage(copyQueue ? other.m_nextPage : 1) {}

xpsDocument* xpsDocument::cloneWithTicket(bool copyQueue, bool setTicketFlag, ptTicket* ticket) {
  auto* copy = new xpsDocument(*this, copyQueue);
  if (setTicketFlag) copy->setTicket(ticket);
  return copy;
}

bool xpsDocument::pageQuery(int32_t position, xpsPage*& page, bool remove) {
  xpsPartTicketed* entry = nullptr;
  const bool ok = query(position, entry, remove);
  page = static_cast<xpsPage*>(entry);
  return ok;
}

bool xpsDocument::pageAdd(xpsPage* page) { return add(page); }

bool xpsDocument::entryAdded(xpsPartTicketed* entry) {
  // The factory's own page class is taken without a dynamic cast, as the spine takes its entries.
  auto* page = entry && typeid(*entry) == typeid(xpsPage) ? static_cast<xpsPage*>(entry) : dynamic_cast<xpsPage*>(entry);
  if (!page || !pageAdd(page)) return false;
  // Numbered only after the add succeeds, so a refused page leaves no gap. A page queued by
  // calling pageAdd directly gets no number here.
  page->setPageNumber(m_nextPage++);
  return true;
}

bool xpsDocument::markOnce(const char16_t* name, size_t length) {
  xpsConfiguredPackage* package = configured();
  // Without a configured package there is nowhere to keep marks, so every name is accepted, a
  // repeated one too.
  return !package || package->markPage(name, length);
}

bool xpsDocument::applyPageRanges(const ptDocumentPageRanges* ranges) {
  uint32_t count = 0;
  // Counting comes first because it reads the rest of the document; filtering earlier would miss
  // pages not yet queued.
  if (!pageCount(count)) return false;
  if (!ranges) return true;
  std::deque<xpsPartTicketed*> kept;
  for (xpsPartTicketed* p : m_queue) {
    // Of pages 1 to 5, ranges holding 2 and 3 leave a queue of two, still numbered 2 and 3. In a
    // borrowed queue the dropped pages are only forgotten, as another document owns them.
    if (ranges->contains(static_cast<xpsPage*>(p)->pageNumber()))
      kept.push_back(p);
    else if (!m_borrowed)
      delete p;
  }
  m_queue.swap(kept);
  return true;
}

void xpsDocument::reset() {
  xpsSpinePart::reset();
  // Pages read a second time must get the same numbers as before.
  m_nextPage = 1;
}
