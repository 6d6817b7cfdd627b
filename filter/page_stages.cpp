/*
 * Moves pages through a chain in which each stage owns the page it was given until it hands it on
 * or deletes it. The loader drops pages that cannot be digested or loaded, the collate stage holds
 * back at most one sheet, and the sink pairs sides, settles the copy count and delivers. Two
 * stages keep pages between calls, so flush has to follow the last addPage. The collate stage
 * raises its stop flag before releasing pages, because the sink reads its own while delivering.
 */
#include "filter/page_stages.h"

#include <memory>

#include "config/cfg_base.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/opc/opc_factory.h"
#include "foundation/stream/stream.h"
#include "layout/xps_consumer.h"
#include "package/configured_package.h"
#include "package/page.h"
#include "ticket/feature_values.h"

namespace {

const char* const kLoad = "xpsPackage::PageLoad::addPage";
const char* const kCollateAdd = "xpsPackage::PageSmartCollate::addPage";
const char* const kCollateFlush = "xpsPackage::PageSmartCollate::flush";
const char* const kSinkAdd = "xpsPackage::PageSink::addPage";
const char* const kSinkFlush = "xpsPackage::PageSink::flush";
const char* const kCopyTicket = "xpsPackage::PageSink::getCopyCountTicket";

bool aborted(const opcPart* part) {
  const opcPackage* package = part ? part->package() : nullptr;
  return package && package->progress() && package->progress()->abortRequested();
}

// Deletes the page unless ownership was handed on.
struct PageHold {
  xpsPage* page;
  ~PageHold() { delete page; }
  xpsPage* take() noexcept {
    xpsPage* p = page;
    page = nullptr;
    return p;
  }
};

}  // namespace

// ---- page loader ----

bool xpsPackage::PageLoad::addPage(xpsPage* page) {
  // The hold lives outside the guarded lambda, so each early false still deletes the page when
  // addPage returns.
  PageHold hold{page};
  return xpsLayoutGuard(kLoad, [&] {
    if (!page || !page->digest() || !page->xamlLoad(true) || aborted(page)) return false;
    return forward(hold.take());
  });
}

// ---- smart collate ----

xpsPackage::PageSmartCollate::~PageSmartCollate() {
  delete m_first;
  delete m_second;
}

bool xpsPackage::PageSmartCollate::release(xpsPage* page) {
  xpsPage* first = m_first;
  xpsPage* second = m_second;
  // The members are cleared before anything is forwarded, so the destructor cannot delete a page
  // the next stage already has.
  m_first = m_second = nullptr;
  bool ok = forward(first);
  if (second) {
    if (ok)
      ok = forward(second);
    else
      delete second;
  }
  if (page) {
    if (ok)
      ok = forward(page);
    else
      delete page;
  }
  return ok;
}

bool xpsPackage::PageSmartCollate::addPage(xpsPage* page) {
  PageHold hold{page};
  return xpsLayoutGuard(kCollateAdd, [&] {
    if (m_flags & flagPassThrough) return forward(hold.take());
    if (!m_first) {
      m_first = hold.take();
      return true;
    }
    const ptTicket* own = page->ticket();
    // A second page shares the sheet only under a duplex ticket and when neither that ticket nor
    // the page's own forces a front side. With three duplex pages, 1 and 2 are held and page 3
    // makes release forward 1, 2, 3; without duplex, page 2 already ends the holding.
    if (!m_second && m_ticket && m_ticket->isDuplex() && !m_ticket->isForceFrontSide() &&
        (!own || !own->isForceFrontSide())) {
      m_second = hold.take();
      return true;
    }
    // More than one sheet: from here on every page goes straight through.
    m_flags |= flagPassThrough;
    return release(hold.take());
  });
}

bool xpsPackage::PageSmartCollate::flush() {
  const bool ok = xpsLayoutGuard(kCollateFlush, [&] {
    if (!m_first) return true;
    // The whole document fits on one sheet: the device makes the remaining copies.
    if (m_stop) *m_stop = true;
    return release(nullptr);
  });
  return ok && xpsLayout::flush();
}

// ---- page sink ----

xpsPackage::PageSink::~PageSink() { dropSides(); }

void xpsPackage::PageSink::dropSides() noexcept {
  delete m_front;
  delete m_back;
  m_front = m_back = nullptr;
}

bool xpsPackage::PageSink::mergedTicket(xpsPage* page, ptTicket** out) {
  return xpsLayout::mergePageTicket(m_ticket, page, m_debug, out);
}

bool xpsPackage::PageSink::addPage(xpsPage* page) {
  PageHold hold{page};
  return xpsLayoutGuard(kSinkAdd, [&] {
    if (!page || aborted(page) || !page->digest()) return false;
    ptTicket* merged = nullptr;
    if (!mergedTicket(page, &merged)) return false;
    if (ptTicket* own = page->ticket()) {
      const cfgBase* config = xpsPackageConfig(m_package ? m_package : page->package());
      // The device ticket is resolved here only as a test, so a page whose ticket fails is refused
      // before it joins a sheet; deliver fetches it again.
      if (!config || !own->getDeviceTicket(*config)) return false;
    }
    const bool twoSided = merged && merged->isDuplex();
    if (!m_front) {
      m_front = hold.take();
      // A front waits for its back only in duplex, and not when the consumer has capManualDuplex;
      // otherwise it is delivered at once as a sheet of its own.
      if (twoSided && !(m_consumer && m_consumer->capManualDuplex())) return true;
      return flush();
    }
    const ptTicket* own = page->ticket();
    if (!m_back && twoSided && !merged->isForceFrontSide() && !(own && own->isForceFrontSide())) {
      m_back = hold.take();
      return true;
    }
    // The finished sheet must leave before m_front is overwritten. Duplex pages A, B, C run so: A
    // waits, B becomes the back, C delivers A and B and then waits as the next front.
    if (!flush()) return false;
    m_front = hold.take();
    return true;
  });
}

ptTicket* xpsPackage::PageSink::getCopyCountTicket(ptTicket* ticket, uint32_t count) {
  if (ticket && ticket->getPageCopies() == count) return ticket;
  if (!ticket && count < 2) return nullptr;
  if (ptTicket* cached = m_copyTickets.find(ticket, count)) return cached;
  ptTicket* made = nullptr;
  if (ticket) {
    made = static_cast<ptTicket*>(ticket->clone());
  } else if (opcPackage* package = m_package) {
    made = dynamic_cast<ptTicket*>(package->cache().factory()->createNew(ptTicket::kPartType, package));
  }
  if (!made) throw cmnException(kCopyTicket, "Failed to create ticket to set page copy count");
  // The clone and the new ticket are filed in the part cache, which deletes them with the package.
  if (!made->setPageCopies(count > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(count)))
    throw cmnException(kCopyTicket, "Failed to set page copy count in new ticket");
  if (!m_copyTickets.add(count, ticket, made))
    throw cmnException(kCopyTicket, "Failed to add mapping for new ticket page copy count");
  return made;
}

ptTicket* xpsPackage::PageSink::singleCopyTicket(ptTicket* ticket) {
  if (!ticket || ticket->getPageCopies() == 1) return ticket;
  return getCopyCountTicket(ticket, 1);
}

bool xpsPackage::PageSink::flush() {
  const bool ok = xpsLayoutGuard(kSinkFlush, [&] { return deliver(); });
  if (!ok) dropSides();
  return ok;
}

bool xpsPackage::PageSink::deliver() {
  if (!m_front) return true;
  ptTicket* merged = nullptr;
  if (!mergedTicket(m_front, &merged)) return false;
  const cfgBase* config = xpsPackageConfig(m_package ? m_package : m_front->package());
  auto device = [&](xpsPage* side) -> ptTicket* {
    ptTicket* own = side ? side->ticket() : nullptr;
    return own && config ? own->getDeviceTicket(*config) : nullptr;
  };
  ptTicket* frontTicket = device(m_front);
  ptTicket* backTicket = device(m_back);
  const bool stop = m_stop && *m_stop;
  uint32_t copies = 1;
  // A ticket without its own PageCopyCount leaves the counts as they are.
  const bool counted = merged && merged->featureSlot(ptIdPageCopies) != nullptr;
  if (m_sinkCopies >= 2 || stop || counted) {
    uint32_t p = merged ? merged->getPageCopies() : 1;
    // A stopped walk makes no further copy passes, so they move into the count. Taken as a plain
    // product, 2 page copies, 3 passes and m_sinkCopies 0 (read as 1) give a total of 6.
    if (stop) p = ptCopyCountProduct(p, m_passes);
    const uint32_t total = ptCopyCountProduct(m_sinkCopies ? m_sinkCopies : 1, p);
    // Either the sink repeats the pages and the tickets say 1, or the tickets carry the total and
    // copies stays 1; doing both would multiply twice.
    if (config && config->pageCopyCount()) {
      copies = total;
      frontTicket = singleCopyTicket(frontTicket);
      backTicket = singleCopyTicket(backTicket);
    } else {
      frontTicket = getCopyCountTicket(frontTicket, total);
      // Without the test, a total of 2 or more would make a ticket for a back that does not exist.
      if (m_back) backTicket = getCopyCountTicket(backTicket, total);
    }
  }
  m_front->setTicket(frontTicket);
  if (m_back) m_back->setTicket(backTicket);
  const bool load = m_consumer->markupLoad();
  // Clones serve every copy but the last: with copies 3, two rounds of clones go out and then the
  // originals. Front and back alternate, so each copy is a complete sheet.
  for (uint32_t left = copies; left > 1; --left) {
    for (xpsPage* side : {m_front, m_back}) {
      if (!side) continue;
      if (!side->xamlLoad(load)) return false;
      std::unique_ptr<xpsPage> copy(static_cast<xpsPage*>(side->clone()));
      if (!copy || !m_consumer->deliverPage(copy.release())) return false;
    }
  }
  xpsPage* front = m_front;
  xpsPage* back = m_back;
  // The members let go first, so the dropSides of a failed flush cannot delete a page the consumer
  // has taken.
  m_front = m_back = nullptr;
  std::unique_ptr<xpsPage> ownBack(back);
  if (!front->xamlLoad(load) || (back && !back->xamlLoad(load))) {
    delete front;
    return false;
  }
  if (!m_consumer->deliverPage(front)) return false;
  return !back || m_consumer->deliverPage(ownBack.release());
}
