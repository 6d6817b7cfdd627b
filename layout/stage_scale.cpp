/*
 * Works on one page at a time: merges its ticket, derives a matrix of scales and offsets, wraps
 * the content in it and passes the page on. In each stage a unique_ptr holds the page until it is
 * forwarded, so an earlier failure deletes it. The poster stage alone can turn one page into
 * several. The binding shift alone keeps state between pages, a flag for the side the next page
 * falls on, so it depends on seeing the pages in order.
 */
#include "layout/stage_scale.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "config/cfg_base.h"
#include "layout/stage_common.h"
#include "package/page.h"
#include "ticket/feature_choice.h"
#include "ticket/feature_layout.h"
#include "ticket/feature_page.h"
#include "ticket/ticket.h"

namespace {

constexpr float kMicronsToPage = 96.0f / 25400.0f;
constexpr float kFloatMax = 3.4028235e38f;

bool allFinite(const float (&m)[6]) {
  for (float v : m)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

xpsRect_t xpsLayoutScale::snap(const xpsRect_t& r, float dpiX, float dpiY) noexcept {
  if (r.left >= r.right || r.top >= r.bottom) return {kFloatMax, kFloatMax, -kFloatMax, -kFloatMax};
  const float fx = dpiX / 96.0f, fy = dpiY / 96.0f;
  return {std::floor(r.left * fx + 0.5f) / fx, std::floor(r.top * fy + 0.5f) / fy,
          std::floor(r.right * fx + 0.5f) / fx, std::floor(r.bottom * fy + 0.5f) / fy};
}

bool xpsLayoutScale::addPage(xpsPage* page) {
  std::unique_ptr<xpsPage> own(page);
  const bool ok = xpsLayoutGuard("xpsLayoutScale::addPage", [&]() -> bool {
    ptTicket* t = nullptr;
    if (!mergePageTicket(m_ticket, page, m_debug, &t)) return false;
    const ptPageScaling* scaling = t ? t->getScaling() : nullptr;
    const uint32_t option = scaling ? scaling->code() : 0;
    // Without a ticket the option is 0, so t is not null past this line.
    if (option == 0 || option > 7) return true;

    const uint32_t o = page->orientation(t);
    float M[2];
    page->mediaSize(M[0], M[1], t, false);
    const cfgBase* config = xpsLayoutConfig(page);
    const bool borderless = t->isBorderless();
    const ptBinding* binding = t->getBinding();
    xpsRect_t R = (m_flags & flagGutter) && binding && binding->isEdgeBinding()
                      ? xpsLayoutGutterArea(*binding, config, M[0], M[1], o, false, true, borderless)
                      : xpsLayoutImageableArea(config, M[0], M[1], o, true, borderless);
    // A resolution of 0 or less is no resolution: the device grid is then the page's own.
    int32_t rx = 0, ry = 0;
    const bool resolution = t->getResolution(&rx, &ry) && rx > 0 && ry > 0;
    const float dpiX = resolution ? float(rx) : 96.0f, dpiY = resolution ? float(ry) : 96.0f;
    R = snap(R, dpiX, dpiY);
    if (resolution) {
      // Rounding can move an edge outwards by half a pixel; with equal resolutions, an inset of
      // one pixel brings it back inside.
      const float d = 96.0f / dpiX;  // one device pixel, the horizontal one on every side
      R = {R.left + d, R.top + d, R.right - d, R.bottom - d};
    }
    // The area functions above take the orientation as an argument of its own, so the swap has to
    // wait until they are done. From here on M is the size as turned.
    if (o == 1 || o == 3) std::swap(M[0], M[1]);

    float sx = 1.0f, sy = 1.0f, W = 0.0f, H = 0.0f, ox = 0.0f, oy = 0.0f;
    if (option == 3 || option == 4 || option == 7) {
      const xpsRect_t Q =
          snap(option == 3 ? page->bleedBox() : option == 4 ? page->contentBox() : page->imageableArea(nullptr, true),
               dpiX, dpiY);
      // The smaller ratio keeps the whole box in the target: a 200 by 300 box in a 400 by 900
      // target gets k = 2 and leaves 300 units of height to the alignment. Subtracting the scaled
      // corner moves the box to the origin.
      const float k = std::min(R.height() / Q.height(), R.width() / Q.width());
      sx = sy = k;
      ox = -Q.left * k;
      oy = -Q.top * k;
      W = Q.width() * k;
      H = Q.height() * k;
    } else if (option == 5 || option == 6) {
      float P[2];
      page->mediaSize(P[0], P[1], nullptr, true);
      const float k = option == 5 ? std::min(R.height() / P[1], R.width() / P[0]) : std::min(M[1] / P[1], M[0] / P[0]);
      sx = sy = k;
      W = P[0] * k;
      H = P[1] * k;
      // Option 6 aligns on the whole media instead of the printable area, and so gets no R.left
      // and R.top added at the end.
      if (option == 6) R = page->mediaRect(t, true);
    } else {
      int32_t a = 100, b = 100, offX = 0, offY = 0;
      scaling->getScale(&a, &b);
      scaling->getOffset(&offX, &offY);
      sx = float(a) * 0.01f;
      sy = float(b) * 0.01f;
      W = R.width() * sx;
      H = R.height() * sy;
      // Together with the R.left added below, this keeps the target's corner in place: at 50
      // percent and R.left 20 the shift is -10 + 20 = 10, and x = 20 maps to 20 again.
      ox = -R.left * sx + float(offX) * kMicronsToPage;
      oy = -R.top * sy + float(offY) * kMicronsToPage;
    }

    // The free space is negative when the content is larger than the target; right and bottom
    // alignment then let it stick out at the left and the top.
    const float FX = R.width() - W, FY = R.height() - H;
    // The left-side alignments measure the target's height in whole units it covers.
    const float CH = std::ceil(R.bottom) - std::floor(R.top);
    switch (scaling->alignment()) {
      case 0: ox += FX / 2; oy += FY; break;
      case 1: oy += CH - H; break;
      case 2: ox += FX; oy += FY; break;
      case 3: ox += FX / 2; oy += FY / 2; break;
      case 4: oy += (CH - H) / 2; break;
      case 5: ox += FX; oy += FY / 2; break;
      case 6: ox += FX / 2; break;
      case 8: ox += FX; break;
      default: break;  // 7 TopLeft
    }
    if (option != 6) {
      ox += R.left;
      oy += R.top;
    }
    const float m[6] = {sx, 0.0f, 0.0f, sy, ox, oy};
    // An empty target or source has no scale: the page stays as it is.
    if (!allFinite(m)) return true;
    xpsLayoutWrap(page, m, nullptr);
    page->markup()->setPageSize(page->root(), M[0], M[1]);
    return true;
  });
  if (!ok) return false;
  return forward(own.release());
}

bool xpsLayoutPoster::addPage(xpsPage* page) {
  std::unique_ptr<xpsPage> own(page);
  int32_t n = 0;
  ptTicket* t = nullptr;
  if (!(page->flags() & xpsPage::flagBlank)) {
    if (!xpsLayoutGuard("xpsLayoutPoster::addPage", [&] { return mergePageTicket(m_ticket, page, m_debug, &t); }))
      return false;
    const ptPagePoster* poster = t ? t->getPoster() : nullptr;
    switch (poster ? poster->sheetsPerPage() : 0) {
      case 4: n = 2; break;
      case 9: n = 3; break;
      case 16: n = 4; break;
      case 25: n = 5; break;
      default: break;
    }
  }
  if (n == 0) return forward(own.release());
  return xpsLayoutGuard("xpsLayoutPoster::addPage", [&]() -> bool {
    float M[2];
    page->mediaSize(M[0], M[1], t, true);
    if (!page->root() || !page->markup()) return false;
    // Set before the loop so that every clone carries the size too.
    page->markup()->setPageSize(page->root(), M[0], M[1]);
    const xpsRect_t A = page->imageableArea(t, true);
    const float CW = std::ceil(A.right) - std::floor(A.left), CH = std::ceil(A.bottom) - std::floor(A.top);
    const float N = float(n);
    for (int32_t r = 1; r <= n; ++r) {
      // With n = 2 and an area from 10 to 110, column 2 has the offset 10 - 20 - 100 = -110, so x
      // = 60 lands on 10 and x = 110 stays at 110.
      for (int32_t c = 1; c <= n; ++c) {
        // Tile (r, c) shows exactly its N-th of the printable area, enlarged N times onto that area.
        const float m[6] = {N, 0.0f, 0.0f, N, A.left - N * A.left - CW * float(c - 1),
                            A.top - N * A.top - CH * float(r - 1)};
        // The last tile uses the page itself. It must be wrapped last, as clones taken after that
        // would carry two transforms.
        if (r == n && c == n) {
          xpsLayoutWrap(page, m, &A);
          return forward(own.release());
        }
        std::unique_ptr<xpsPage> tile(static_cast<xpsPage*>(page->clone()));
        if (!tile) return false;
        xpsLayoutWrap(tile.get(), m, &A);
        if (!forward(tile.release())) return false;
      }
    }
    return false;
  });
}

bool xpsLayoutMirror::addPage(xpsPage* page) {
  std::unique_ptr<xpsPage> own(page);
  if (!(page->flags() & xpsPage::flagBlank)) {
    const bool ok = xpsLayoutGuard("xpsLayoutMirror::addPage", [&]() -> bool {
      ptTicket* t = nullptr;
      if (!mergePageTicket(m_ticket, page, m_debug, &t)) return false;
      const ptChoice* mirror = t ? t->getMirrorImage() : nullptr;
      const uint32_t code = mirror ? mirror->code() : 0;
      if (code != 1 && code != 2) return true;
      float w, h;
      page->mediaSize(w, h, t, true);
      // x becomes w - x, the shift by w bringing the content back from negative coordinates: on a
      // page 816 wide, 100 goes to 716.
      const float width[6] = {-1.0f, 0.0f, 0.0f, 1.0f, w, 0.0f};
      const float height[6] = {1.0f, 0.0f, 0.0f, -1.0f, 0.0f, h};
      xpsLayoutWrap(page, code == 1 ? width : height, nullptr);
      return true;
    });
    if (!ok) return false;
  }
  return forward(own.release());
}

bool xpsLayoutBindingShift::addPage(xpsPage* page) {
  std::unique_ptr<xpsPage> own(page);
  ptTicket* t = nullptr;
  if (!xpsLayoutGuard("xpsLayoutBindingShift::addPage", [&] { return mergePageTicket(m_ticket, page, m_debug, &t); }))
    return false;
  // Outside duplex, or when a front side is forced, the page counts as a front whatever the
  // alternation says.
  if (!t || !t->isDuplex() || t->isForceFrontSide()) m_flags &= ~flagBackSide;
  const bool ok = xpsLayoutGuard("xpsLayoutBindingShift::addPage", [&]() -> bool {
    const ptBinding* binding = m_ticket ? m_ticket->getBinding() : nullptr;
    if (!binding) return true;
    float M[2];
    page->mediaSize(M[0], M[1], t, false);
    const uint32_t o = page->orientation(t);
    const bool borderless = t && t->isBorderless();
    const cfgBase* config = xpsLayoutConfig(page);
    const xpsRect_t I = xpsLayoutImageableArea(config, M[0], M[1], o, true, borderless);
    const xpsRect_t G =
        xpsLayoutGutterArea(*binding, config, M[0], M[1], o, (m_flags & flagBackSide) != 0, true, borderless);
    // The content moves away from whichever edge the gutter moved in, also where that is the right or the
    // bottom edge (a back side of a left binding): there it moves left or up rather than losing a strip at
    // the bound edge.
    const float dx = (G.left - I.left) + (G.right - I.right), dy = (G.top - I.top) + (G.bottom - I.bottom);
    // The clip is the gutter area moved back by the shift, so the matrix maps it onto that area
    // again: if only the left edge moves in, from 10 to 30, dx is 20 and the clip starts at 10.
    const xpsRect_t clip{G.left - dx, G.top - dy, G.right - dx, G.bottom - dy};
    const float m[6] = {1.0f, 0.0f, 0.0f, 1.0f, dx, dy};
    xpsLayoutWrap(page, m, &clip);
    return true;
  });
  // Blank pages and pages left unmoved for want of a binding also take up a side, so they flip the
  // flag too.
  m_flags ^= flagBackSide;
  if (!ok) return false;
  return forward(own.release());
}
