// The stages of a ticket's numbered document exceptions, one stage per exception: xpsLayoutMediaException
// gives the pages it names another media type or input bin; xpsLayoutBlankException puts blank sheets
// before or after them. Neither holds pages between calls.
#pragma once

#include <cstdint>

#include "layout/layout.h"
#include "ticket/ticket.h"

class ptBlankException;
class ptMediaException;

class xpsLayoutMediaException : public xpsLayout {
 public:
  // The exception is borrowed from the document's ticket.
  xpsLayoutMediaException(const ptMediaException* exception, xpsLayout* next) noexcept
      : xpsLayout(nullptr, next), m_exception(exception) {}
  bool addPage(xpsPage* page) override;

 private:
  const ptMediaException* m_exception;
  ptTicketOverrides m_derived;  // page's own ticket -> its ticket with the exception's media
};

class xpsLayoutBlankException : public xpsLayout {
 public:
  // `reverse`: the filter reverses the page order, so "after" comes first as well.
  xpsLayoutBlankException(ptTicket* ticket, const ptBlankException* exception, bool reverse, xpsLayout* next) noexcept
      : xpsLayout(ticket, next), m_reverse(reverse), m_exception(exception) {}
  bool addPage(xpsPage* page) override;

 private:
  // The blank sheet's ticket and, in a two-sided document, its back copy; false when they cannot be made.
  bool blankTickets(xpsPage* page, ptTicket*& front, ptTicket*& back);

  bool m_reverse;
  const ptBlankException* m_exception;
  ptTicketOverrides m_derived;  // page's own ticket -> the blank's ticket
  ptTicketOverrides m_backs;    // the blank's ticket -> its copy without ForceFrontSide
};
