#include "layout/stage_watermark.h"

#include <memory>

#include "package/page.h"
#include "ticket/feature_exception.h"
#include "ticket/feature_watermark.h"
#include "ticket/ticket.h"

namespace {

bool usageAllows(uint32_t usage, uint32_t page) {
  switch (usage) {
    case ptPageWatermark::usageAllPages: return true;
    case ptPageWatermark::usageFirstPageOnly: return page == 1;
    case ptPageWatermark::usageAllExceptFirstPage: return page > 1;
    default: return false;
  }
}

// Applies the watermark that `choose` answers for the page's effective ticket (none: nothing), then
// passes the page on; a failed merge or apply deletes the page.
template <class Choose>
bool markAndForward(const char* source, void* stage, ptTicket* document, ptTicket* debug, xpsPage* page,
                    Choose choose, bool (*forward)(void*, xpsPage*)) {
  std::unique_ptr<xpsPage> own(page);
  const bool ok = xpsLayoutGuard(source, [&]() -> bool {
    ptTicket* effective = nullptr;
    if (!xpsLayout::mergePageTicket(document, page, debug, &effective)) return false;
    if (!effective) return true;
    const ptPageWatermark* mark = choose(*effective);
    return !mark || mark->apply(page, *effective);
  });
  if (!ok) return false;
  return forward(stage, own.release());
}

}  // namespace

bool xpsLayoutWatermark::addPage(xpsPage* page) {
  if (page->flags() & xpsPage::flagBlank) return forward(page);
  const uint32_t number = page->pageNumber();
  return markAndForward(
      "xpsLayoutWatermark::addPage", this, m_ticket, m_debug, page,
      [number](ptTicket& t) -> const ptPageWatermark* {
        const ptPageWatermark* mark = t.getWatermark();
        return mark && usageAllows(mark->usage(), number) ? mark : nullptr;
      },
      [](void* s, xpsPage* p) { return static_cast<xpsLayoutWatermark*>(s)->forward(p); });
}

bool xpsLayoutWatermarkException::addPage(xpsPage* page) {
  if ((page->flags() & xpsPage::flagBlank) || !m_exception || !m_exception->watermark() ||
      !m_exception->appliesTo(page->pageNumber()))
    return forward(page);
  const ptPageWatermark* mark = m_exception->watermark();
  return markAndForward(
      "xpsLayoutWatermarkException::addPage", this, m_ticket, m_debug, page,
      [mark](ptTicket&) { return mark; },
      [](void* s, xpsPage* p) { return static_cast<xpsLayoutWatermarkException*>(s)->forward(p); });
}
