// The stages that move a page's content on its sheet, each by wrapping all of it in one transformed
// Canvas: xpsLayoutScale (PageScaling), xpsLayoutPoster (N x N enlarged tiles of a page), xpsLayoutMirror
// (PageMirrorImage) and xpsLayoutBindingShift (content moved away from the bound edge by the gutter).
// None holds pages between calls.
#pragma once

#include <cstdint>

#include "layout/layout.h"
#include "package/page_markup.h"

class xpsLayoutScale : public xpsLayout {
 public:
  static constexpr uint32_t flagGutter = 0x1;  // the binding gutter narrows the target (no booklet, no n-up)

  xpsLayoutScale(ptTicket* ticket, ptTicket* debug, bool gutter, xpsLayout* next) noexcept
      : xpsLayout(ticket, next), m_flags(gutter ? flagGutter : 0), m_debug(debug) {}
  bool addPage(xpsPage* page) override;

  // The rectangle on the device-pixel grid of that resolution (dpi); an empty one becomes the empty
  // rectangle of all-max edges.
  static xpsRect_t snap(const xpsRect_t& r, float dpiX, float dpiY) noexcept;

 private:
  uint32_t m_flags;
  ptTicket* m_debug;
};

class xpsLayoutPoster : public xpsLayout {
 public:
  xpsLayoutPoster(ptTicket* ticket, ptTicket* debug, xpsLayout* next) noexcept : xpsLayout(ticket, next), m_debug(debug) {}
  bool addPage(xpsPage* page) override;

 private:
  ptTicket* m_debug;
};

class xpsLayoutMirror : public xpsLayout {
 public:
  xpsLayoutMirror(ptTicket* ticket, ptTicket* debug, xpsLayout* next) noexcept : xpsLayout(ticket, next), m_debug(debug) {}
  bool addPage(xpsPage* page) override;

 private:
  ptTicket* m_debug;
};

class xpsLayoutBindingShift : public xpsLayout {
 public:
  static constexpr uint32_t flagBackSide = 0x1;  // the next page is a back side

  xpsLayoutBindingShift(ptTicket* ticket, ptTicket* debug, xpsLayout* next) noexcept
      : xpsLayout(ticket, next), m_debug(debug) {}
  bool addPage(xpsPage* page) override;

 private:
  uint32_t m_flags = 0;
  ptTicket* m_debug;
};
