/*
 * Acts on the pages the exception applies to and forwards the others untouched. The media stage
 * replaces the page's ticket by a changed copy; the blank stage leaves the page as it is and
 * surrounds it with new pages that carry the changed copies. Copies are cached per own ticket, so
 * pages sharing a ticket also share its copy.
 */
#include "layout/stage_exception.h"

#include <memory>

#include "layout/stage_common.h"
#include "package/page.h"
#include "ticket/feature_exception.h"

namespace {

constexpr const char* kMedia = "xpsLayoutMediaException::addPage";
constexpr const char* kBlank = "xpsLayoutBlankException::addPage";

// A copy of the page's own ticket that could not be made answers null without failing (the page goes on
// without one); only a new empty ticket that cannot be made fails.
bool copyTicket(const xpsPage& page, ptTicket*& out) {
  if (ptTicket* own = page.ticket()) {
    try {
      out = dynamic_cast<ptTicket*>(own->clone());
    } catch (...) {
      out = nullptr;
    }
    return true;
  }
  out = xpsLayoutTicketCopy(nullptr, page.package());
  return out != nullptr;
}

}  // namespace

bool xpsLayoutMediaException::addPage(xpsPage* page) {
  if (!m_exception || !m_exception->appliesTo(page->pageNumber())) return forward(page);
  std::unique_ptr<xpsPage> own(page);
  ptTicket* derived = nullptr;
  const bool ok = xpsLayoutGuard(kMedia, [&]() -> bool {
    ptTicket* source = page->ticket();
    derived = m_derived.find(source);
    if (derived) return true;
    if (!copyTicket(*page, derived)) return false;
    // Nothing is cached in this case, so the next page with this ticket tries the copy again; this
    // one goes on with a null ticket.
    if (!derived) return true;
    if (!m_derived.add(source, derived)) return false;
    if (m_exception->mediaType() && !derived->setMediaType(m_exception->mediaType())) return false;
    if (m_exception->inputBin() && !derived->setInputBin(m_exception->inputBin())) return false;
    return true;
  });
  if (!ok) return false;
  page->setTicket(derived);
  return forward(own.release());
}

bool xpsLayoutBlankException::blankTickets(xpsPage* page, ptTicket*& front, ptTicket*& back) {
  ptTicket* source = page->ticket();
  front = m_derived.find(source);
  if (front) {
    // Null in a one-sided document, where no back copy was stored.
    back = m_backs.find(front);
    return true;
  }
  if (!copyTicket(*page, front)) return false;
  if (!front) return true;  // the blanks go without a ticket
  if (!m_derived.add(source, front)) return false;
  const ptBlankException& e = *m_exception;
  if (e.mediaType() && !front->setMediaType(e.mediaType())) return false;
  if (e.inputBin() && !front->setInputBin(e.inputBin())) return false;
  if (e.mediaSize() && !(e.mediaSize()->flags() & ptMediaSize::usePageMediaSize) &&
      !front->setMediaSize(e.mediaSize()))
    return false;
  // Makes the blank start a new sheet instead of landing on the back of the page before it. The
  // back copy below drops it again to stay on the same sheet.
  if (!front->setForceFrontSide(true)) return false;
  if (m_ticket && m_ticket->isDuplex()) {
    back = dynamic_cast<ptTicket*>(front->clone());
    if (!back || !back->setForceFrontSide(false) || !m_backs.add(front, back)) return false;
  }
  return true;
}

bool xpsLayoutBlankException::addPage(xpsPage* page) {
  if (!m_exception || !m_exception->appliesTo(page->pageNumber())) return forward(page);
  std::unique_ptr<xpsPage> own(page);
  return xpsLayoutGuard(kBlank, [&]() -> bool {
    ptTicket* front = nullptr;
    ptTicket* back = nullptr;
    if (!blankTickets(page, front, back)) return false;
    const bool twoSided = m_ticket && m_ticket->isDuplex();
    // `m_reverse` overrides an "after" position.
    const bool before = m_exception->position() == ptBlankException::beforeExceptionPages || m_reverse;
    float w = 0.0f, h = 0.0f;
    // Size and package are taken now, because in the "after" case the page is gone when the blanks
    // are made.
    page->mediaSize(w, h, front, false);
    opcPackage* package = page->package();
    auto blanks = [&]() -> bool {
      if (!forward(createBlank(this, package, w, h, front))) return false;
      return !twoSided || forward(createBlank(this, package, w, h, back));
    };
    // Each page named gets its own blank sheet: for pages 2 and 3, "after" gives 1, 2, blank, 3,
    // blank. The && keeps the order and stops at the first failure.
    if (before) return blanks() && forward(own.release());
    return forward(own.release()) && blanks();
  });
}
