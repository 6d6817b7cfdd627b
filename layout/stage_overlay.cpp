/*
 * Puts an overlay on single pages as they pass, holding none back. The two stages differ in how
 * they choose the overlay and its page number but share placeAndForward, which owns the page,
 * merges its ticket, applies the choice and forwards only on success. Just the running count of
 * xpsLayoutOverlay lasts from one page to the next.
 */
#include "layout/stage_overlay.h"

#include <memory>

#include "layout/xps_consumer.h"
#include "package/page.h"
#include "ticket/feature_exception.h"
#include "ticket/feature_overlay.h"
#include "ticket/ticket.h"

namespace {

// Places the overlay that `choose` (effective ticket, out page number) answers, if any, on the page with
// the page's effective ticket, then passes the page on. A failure deletes the page.
template <class Choose>
bool placeAndForward(const char* source, ptTicket* document, ptTicket* debug, xpsConsumer* consumer, xpsPage* page,
                     Choose choose, bool (*forward)(void*, xpsPage*), void* stage) {
  std::unique_ptr<xpsPage> own(page);
  const bool ok = xpsLayoutGuard(source, [&]() -> bool {
    ptTicket* effective = nullptr;
    if (!xpsLayout::mergePageTicket(document, page, debug, &effective)) return false;
    // Having no ticket or no overlay is not a failure: the page goes on as it came.
    if (!effective) return true;
    uint32_t number = 0;
    const ptDocumentOverlay* overlay = choose(*effective, number);
    if (!overlay) return true;
    return overlay->apply(page, *effective, number, consumer && consumer->sharedOverlay());
  });
  if (!ok) return false;
  return forward(stage, own.release());
}

}  // namespace

bool xpsLayoutOverlay::addPage(xpsPage* page) {
  // Counted before the blank test so that odd and even stay in step: after one page and one blank,
  // the next page is number 3.
  ++m_count;
  if (page->flags() & xpsPage::flagBlank) return forward(page);
  const uint32_t count = m_count;
  return placeAndForward(
      "xpsLayoutOverlay::addPage", m_ticket, m_debug, m_consumer, page,
      [count](ptTicket& t, uint32_t& number) -> const ptDocumentOverlay* {
        const ptDocumentOverlay* o = t.getOverlay();
        if (!o || (o->mode() != ptDocumentOverlay::modeInclude && o->mode() != ptDocumentOverlay::modeIncludeOddEven))
          return nullptr;
        number = count;  // the stage's own count, not the page number
        return o;
      },
      [](void* s, xpsPage* p) { return static_cast<xpsLayoutOverlay*>(s)->forward(p); }, this);
}

bool xpsLayoutOverlayException::addPage(xpsPage* page) {
  if ((page->flags() & xpsPage::flagBlank) || !m_exception || !m_exception->overlay() ||
      !m_exception->appliesTo(page->pageNumber()))
    return forward(page);
  const ptDocumentOverlay* overlay = m_exception->overlay();
  const uint32_t pageNumber = page->pageNumber();
  return placeAndForward(
      "xpsLayoutOverlayException::addPage", m_ticket, m_debug, m_consumer, page,
      [overlay, pageNumber](ptTicket&, uint32_t& number) {
        // This is the number appliesTo was asked about; the merged ticket has no say in which
        // overlay is used.
        number = pageNumber;
        return overlay;
      },
      [](void* s, xpsPage* p) { return static_cast<xpsLayoutOverlayException*>(s)->forward(p); }, this);
}
