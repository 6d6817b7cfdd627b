/*
 * Keeps slot 0 of the related parts for the ticket: construction and each release push a null
 * there first, so parts related later land behind it.
 */
#include "package/ticketed_part.h"

#include "ticket/ticket.h"

xpsPartTicketed::xpsPartTicketed(const char16_t* name, uint32_t type, opcPackage* package)
    : opcPart(name, type, package) {
  m_related.push_back(nullptr);
}

void xpsPartTicketed::relationsRelease() {
  opcPart::relationsRelease();
  m_related.push_back(nullptr);
}

ptTicket* xpsPartTicketed::ticket() const noexcept {
  return m_related.empty() ? nullptr : static_cast<ptTicket*>(m_related[0]);
}

ptTicket* xpsPartTicketed::setTicket(ptTicket* ticket) {
  // A list left empty has no slot 0 yet, so one is made before it is read.
  if (m_related.empty()) m_related.push_back(nullptr);
  if (m_related[0]) m_related[0]->release(1);
  m_related[0] = ticket;
  if (ticket) ticket->addRef(1);
  return ticket;
}
