// The stages that put stored overlays on pages: xpsLayoutOverlay places the ticket's DocumentOverlay on
// every page it sees ("Include", or "IncludeOddEven" by its running count), xpsLayoutOverlayException an
// overlay exception's own overlay on the pages the exception names. Blank pages are passed on untouched.
#pragma once

#include <cstdint>

#include "layout/layout.h"

class ptOverlayException;
class xpsConsumer;

class xpsLayoutOverlay : public xpsLayout {
 public:
  // The consumer (borrowed, may be null) answers whether overlays are placed as one shared resource.
  xpsLayoutOverlay(ptTicket* ticket, ptTicket* debug, xpsConsumer* consumer, xpsLayout* next) noexcept
      : xpsLayout(ticket, next), m_debug(debug), m_consumer(consumer) {}
  bool addPage(xpsPage* page) override;

  uint32_t pagesSeen() const noexcept { return m_count; }

 private:
  uint32_t m_count = 0;  // every page seen, blank pages included
  ptTicket* m_debug;
  xpsConsumer* m_consumer;
};

class xpsLayoutOverlayException : public xpsLayout {
 public:
  xpsLayoutOverlayException(ptTicket* ticket, ptTicket* debug, const ptOverlayException* exception,
                            xpsConsumer* consumer, xpsLayout* next) noexcept
      : xpsLayout(ticket, next), m_debug(debug), m_exception(exception), m_consumer(consumer) {}
  bool addPage(xpsPage* page) override;

 private:
  ptTicket* m_debug;
  const ptOverlayException* m_exception;
  xpsConsumer* m_consumer;
};
