// The stages that put watermarks on pages: xpsLayoutWatermark the ticket's PageWatermark on the pages its
// Usage names, xpsLayoutWatermarkException a watermark exception's own watermark on the pages the
// exception names (its Usage is not consulted). Blank pages are passed on untouched and not counted.
#pragma once

#include "layout/layout.h"

class ptWatermarkException;

class xpsLayoutWatermark : public xpsLayout {
 public:
  xpsLayoutWatermark(ptTicket* ticket, ptTicket* debug, xpsLayout* next) noexcept
      : xpsLayout(ticket, next), m_debug(debug) {}
  bool addPage(xpsPage* page) override;

 private:
  ptTicket* m_debug;
};

class xpsLayoutWatermarkException : public xpsLayout {
 public:
  // The exception is borrowed from the document's ticket.
  xpsLayoutWatermarkException(ptTicket* ticket, ptTicket* debug, const ptWatermarkException* exception,
                              xpsLayout* next) noexcept
      : xpsLayout(ticket, next), m_debug(debug), m_exception(exception) {}
  bool addPage(xpsPage* page) override;

 private:
  ptTicket* m_debug;
  const ptWatermarkException* m_exception;
};
