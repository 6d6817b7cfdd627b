/*
 * Moves pages down a linked chain of stages, ownership travelling with the raw pointer; where the
 * base finds no next stage it deletes the page, and false returns through the callers.
 */
#include "layout/layout.h"

#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_factory.h"
#include "foundation/opc/opc_part_cache.h"
#include "package/page.h"
#include "ticket/ticket.h"

xpsLayout::~xpsLayout() = default;

bool xpsLayout::flush() { return m_next && m_next->flush(); }

bool xpsLayout::addPage(xpsPage* page) { return forward(page); }

bool xpsLayout::beginSheet(xpsPage* page) {
  delete page;
  return false;
}

bool xpsLayout::forward(xpsPage* page) {
  if (!m_next) {
    delete page;
    return false;
  }
  return m_next->addPage(page);
}

void xpsLayout::append(xpsLayout* stage) noexcept {
  xpsLayout* last = this;
  while (last->m_next) last = last->m_next.get();
  // The loop ended at a null m_next, so reset deletes no stage here; stages already linked behind
  // `stage` join with it.
  last->m_next.reset(stage);
}

xpsPage* xpsLayout::createBlank(xpsLayout*, opcPackage* package, float width, float height, ptTicket* ticket) {
  // A null package and a factory of another type both give null here and end in the throw below.
  auto* factory = package ? dynamic_cast<xpsLayoutPageFactory*>(package->cache().factory()) : nullptr;
  xpsPage* page = factory ? factory->createPage(width, height, 0, ticket, package) : nullptr;
  if (!page) throw cmnException("xpsLayout::createBlank", "Failed to construct page");
  page->setFlags(xpsPage::flagBlank);
  return page;
}

bool xpsLayout::mergePageTicket(ptTicket* document, const xpsPage* page, ptTicket* debug, ptTicket** out) {
  ptTicket* merged = nullptr;
  // On failure `out` is left unwritten.
  if (!ptTicket::mergeTickets(document, page ? page->ticket() : nullptr, &merged)) return false;
  return ptTicket::mergeTickets(merged, debug, out);
}

void xpsLayoutReportException(const char* source, const char* text) noexcept {
  try {
    // An exception leaving this noexcept function would terminate the process, so logging failures
    // are swallowed.
    cmnErrorLog::Add(0, 6, 1, source, "Exception - %s", text ? text : "");
  } catch (...) {
    // No active log: nothing to record it in.
  }
}
