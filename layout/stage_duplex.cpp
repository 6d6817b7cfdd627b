/*
 * Pairs pages into sheets and changes the order in which they leave, holding them in members or
 * queues until a partner page or flush() arrives. Ticket changes go through derived(), which works
 * on cached copies because several pages may share a ticket. A page given to forward() is given up
 * whatever the answer, so the member or queue entry is cleared before the call; what remains is
 * deleted by the destructors. A failed step ends flush() before the next stage is flushed.
 */
#include "layout/stage_duplex.h"

#include <cstddef>
#include <memory>

#include "layout/stage_common.h"
#include "layout/xps_consumer.h"
#include "package/page.h"

namespace {

// The cached copy of `own` (a new empty ticket for a page without one) changed by `change`; null when it
// cannot be made.
template <class F>
ptTicket* derived(ptTicketOverrides& cache, ptTicket* own, opcPackage* package, F&& change) {
  // The key is the own ticket alone and `change` plays no part in it, so one cache must serve one
  // kind of change.
  if (ptTicket* t = cache.find(own)) return t;
  ptTicket* t = xpsLayoutTicketCopy(own, package);
  // Cached last, so a copy whose change failed is not found by a later page.
  if (!t || !change(t) || !cache.add(own, t)) return nullptr;
  return t;
}

// Appends the page to the queue; on failure the page is deleted.
bool enqueue(std::vector<xpsPage*>& queue, xpsPage* page) {
  // Callers have already given the page away, so it must not leak when the queue cannot grow.
  try {
    queue.push_back(page);
    return true;
  } catch (...) {
    delete page;
    return false;
  }
}

}  // namespace

// ---- Duplex -----------------------------------------------------------------------------------------

xpsLayoutDuplex::~xpsLayoutDuplex() { delete m_held; }

bool xpsLayoutDuplex::blankBack() {
  xpsPage* held = m_held;
  m_held = nullptr;
  ptTicket* own = m_heldOwn;
  const bool forced = m_heldEffective && m_heldEffective->isForceFrontSide();
  // Read while the page is still held; after forward() it may be gone. Needs a held page.
  opcPackage* package = held->package() ? held->package() : m_package;
  if (!forward(held)) return false;
  return xpsLayoutGuard("xpsLayoutDuplex::blankBack", [&]() -> bool {
    ptTicket* back = own;
    if (forced) {
      // The back of a forced front must not force a sheet of its own.
      back = derived(m_overrides, own, package, [](ptTicket* t) { return t->setForceFrontSide(false); });
      if (!back) return false;
    }
    xpsPage* blank = createBlank(this, package, m_heldSize[0], m_heldSize[1], back);
    m_flags |= flagSheetLeft;
    return forward(blank);
  });
}

bool xpsLayoutDuplex::addPage(xpsPage* page) {
  std::unique_ptr<xpsPage> own(page);
  ptTicket* t = nullptr;
  if (!xpsLayoutGuard("xpsLayoutDuplex::addPage", [&] { return mergePageTicket(m_ticket, page, m_debug, &t); }))
    return false;
  // The new page cannot be the back of the held one if it forces a front or has other media. The
  // held page then gets a blank back, and the new page is held in its place.
  if (m_held && ((t && t->isForceFrontSide()) || !page->sameMedia(t, m_heldSize[0], m_heldSize[1], m_heldEffective))) {
    if (!blankBack()) return false;
  }
  if (m_held) {
    xpsPage* held = m_held;
    m_held = nullptr;
    m_flags |= flagSheetLeft;
    if (!forward(held)) return false;
    return forward(own.release());
  }
  // Both tickets are kept: the effective one for comparing media and the forced side, the own one
  // as the base of a blank back's ticket.
  m_heldOwn = page->ticket();
  m_heldEffective = t;
  page->mediaSize(m_heldSize[0], m_heldSize[1], t, false);
  m_held = own.release();
  return true;
}

bool xpsLayoutDuplex::flush() {
  if (m_held) {
    // With equal media, pages 1 and 2 leave as a sheet and page 3 gets a blank back here. A page
    // goes without one if no sheet has left before it and the consumer accepts a lone page.
    if ((m_flags & flagSheetLeft) || !m_consumer || !m_consumer->capLonePage()) {
      if (!blankBack()) return false;
    } else {
      xpsPage* held = m_held;
      m_held = nullptr;
      held->setFlags(xpsPage::flagNoBackSide);
      if (!forward(held)) return false;
    }
  }
  return xpsLayout::flush();
}

// ---- Side reorder -----------------------------------------------------------------------------------

xpsLayoutCsmSideReorder::~xpsLayoutCsmSideReorder() {
  for (xpsPage* p : m_queue) delete p;
}

bool xpsLayoutCsmSideReorder::addPage(xpsPage* page) {
  if (m_consumer && m_consumer->optionSideOrder()) return enqueue(m_queue, page);
  return forward(page);
}

bool xpsLayoutCsmSideReorder::flush() {
  if (!m_queue.empty()) {
    // A filled queue implies a consumer, as addPage() queues nothing without one. If reordering
    // fails, the pages stay queued.
    if (!m_consumer->reorderSides(m_package, m_ticket, m_queue)) return false;
    // The first failure stops: the pages not yet passed on stay queued and go with the stage.
    size_t i = 0;
    bool ok = true;
    // The entry is cleared before forward(), so the destructor cannot delete a page already given
    // away. On failure `i` has moved past the failed page: of four pages with the second failing,
    // i is 2 and the last two stay.
    for (; i < m_queue.size() && ok; ++i) {
      xpsPage* p = m_queue[i];
      m_queue[i] = nullptr;
      if (p) ok = forward(p);
    }
    m_queue.erase(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(i));
    if (!ok) return false;
  }
  return xpsLayout::flush();
}

// ---- Reverse ----------------------------------------------------------------------------------------

xpsLayoutReverse::~xpsLayoutReverse() {
  for (xpsPage* p : m_queue) delete p;
}

bool xpsLayoutReverse::addPage(xpsPage* page) { return enqueue(m_queue, page); }

bool xpsLayoutReverse::flush() {
  // Taken from the end: pages 1, 2, 3 leave as 3, 2, 1.
  while (!m_queue.empty()) {
    xpsPage* page = m_queue.back();
    m_queue.pop_back();
    std::unique_ptr<xpsPage> own(page);
    ptTicket* ticket = page->ticket();
    if (ticket && ticket->isForceFrontSide()) {
      // Reversed, a forced front would start its sheet at the wrong side. The page gets a copy without
      // it: the ticket itself may be shared by other pages and by merged tickets.
      const bool ok = xpsLayoutGuard("xpsLayoutReverse::flush", [&]() -> bool {
        ptTicket* t = derived(m_overrides, ticket, page->package(),
                              [](ptTicket* copy) { return copy->setForceFrontSide(false); });
        if (!t) return false;
        page->setTicket(t);
        return true;
      });
      if (!ok) return false;
    }
    if (!forward(own.release())) return false;
  }
  return xpsLayout::flush();
}

// ---- Manual duplex ----------------------------------------------------------------------------------

xpsLayoutManualDuplex::~xpsLayoutManualDuplex() {
  for (xpsPage* p : m_fronts) delete p;
  for (xpsPage* p : m_backs) delete p;
}

bool xpsLayoutManualDuplex::addPage(xpsPage* page) {
  // The side follows from arrival alone, so a sheet that came without its back would shift the
  // sides of all later pages.
  const bool back = (m_flags & flagBack) != 0;
  m_flags ^= flagBack;
  if (back) return enqueue(m_backs, page);
  if (!m_consumer || !m_consumer->manualDuplexHoldFronts()) return forward(page);
  return enqueue(m_fronts, page);
}

bool xpsLayoutManualDuplex::flush() {
  // Held fronts leave last first: 1, 3, 5 go out as 5, 3, 1. Fronts that were not held have left
  // in addPage() already, so either way the backs come after them.
  while (!m_fronts.empty()) {
    xpsPage* page = m_fronts.back();
    m_fronts.pop_back();
    if (!forward(page)) return false;
  }
  if (!m_backs.empty()) {
    // Asked once, between the fronts and the first back, with the number of backs. A refusal
    // leaves the backs queued, to be deleted with the stage.
    if (!m_consumer || !m_consumer->notify(1, m_backs.size(), 0)) return false;
    const bool reverse = m_consumer->manualDuplexReverse();
    uint16_t bin = 0;
    const bool useBin = m_consumer->manualDuplexBin(bin);
    while (!m_backs.empty()) {
      xpsPage* page = reverse ? m_backs.back() : m_backs.front();
      if (useBin) {
        const bool ok = xpsLayoutGuard("xpsLayoutManualDuplex::flush", [&]() -> bool {
          ptTicket* t = derived(m_overrides, page->ticket(), page->package(),
                                [&](ptTicket* copy) { return copy->setInputBinIndex(int32_t(bin)); });
          if (!t) return false;
          page->setTicket(t);
          return true;
        });
        if (!ok) return false;
      }
      // Removed only once its ticket is ready: if the bin change fails, the queue still owns the
      // page.
      if (reverse)
        m_backs.pop_back();
      else
        m_backs.erase(m_backs.begin());
      if (!forward(page)) return false;
    }
  }
  return xpsLayout::flush();
}
