/*
 * Gathers pages into a grid of cells and sends each finished grid on as one sheet. A page that
 * arrives while m_rows is 0 goes through beginSheet and setupSheet, which fix the grid, the usable
 * area, the cell size and the sheet's ticket; pages after it just take the next cell in m_order.
 * emitSheet empties the grid when it is full, at flush, and before a front cover or, if flagged, a
 * page of other media. The booklet queues its pages until flush, then pads and reorders them and
 * drives the base class's addPage.
 */
#include "layout/stage_nup.h"

#include <cmath>
#include <memory>

#include "config/cfg_base.h"
#include "foundation/opc/opc_factory.h"
#include "foundation/opc/opc_package.h"
#include "foundation/opc/opc_part_cache.h"
#include "layout/stage_common.h"
#include "package/page.h"
#include "ticket/feature_layout.h"
#include "ticket/ticket.h"

namespace {

// 96 page units and 25400 microns both make an inch: 12700 microns become 48 units.
constexpr float kMicronsToPage = 96.0f / 25400.0f;
constexpr float kSizeEpsilon = 1.1920929e-7f;
constexpr const char* kSetup = "xpsLayoutNUp::setupSheet";
constexpr const char* kEmit = "xpsLayoutNUp::emitSheet";
constexpr const char* kBookletFlush = "xpsLayoutBooklet::flush";

bool landscape(uint32_t o) { return o == 1 || o == 3; }

}  // namespace

xpsLayoutNUp::xpsLayoutNUp(ptTicket* ticket, ptTicket* debug, uint8_t flags, xpsLayout* next) noexcept
    : xpsLayout(ticket, next), m_flags(flags), m_debug(debug) {}

xpsLayoutNUp::~xpsLayoutNUp() {
  for (xpsPage*& p : m_grid) {
    delete p;
    p = nullptr;
  }
}

void xpsLayoutNUp::gridFor(int32_t pages, uint32_t first, uint8_t& rows, uint8_t& columns,
                           uint32_t& sheet) noexcept {
  // {pages per sheet, turned, rows and columns of a landscape sheet}; a portrait sheet swaps them.
  struct Row {
    int32_t pages;
    bool turned;
    uint8_t rows, columns;
  };
  static constexpr Row kRows[] = {{2, true, 1, 2},  {4, false, 2, 2},  {6, true, 2, 3},
                                  {8, true, 2, 4},  {9, false, 3, 3},  {12, true, 3, 4},
                                  {16, false, 4, 4}, {25, false, 5, 5}, {32, true, 4, 8}};
  // A count the table lacks, 1 included, keeps a single cell in the first page's orientation.
  rows = columns = 1;
  sheet = first;
  for (const Row& r : kRows) {
    if (r.pages != pages) continue;
    sheet = r.turned ? swapOrientation(first) : first;
    // The sheet's orientation after any turn decides: six pages give 2 rows of 3 on a landscape
    // sheet and 3 rows of 2 on a portrait one.
    rows = landscape(sheet) ? r.rows : r.columns;
    columns = landscape(sheet) ? r.columns : r.rows;
    return;
  }
}

// Walks the grid in two nested loops and mirrors the indices for the reversed directions.
// Direction 3 on a 2 by 2 grid has the columns outside and starts from the right, which gives
// 0x0001, 0x0101, 0x0000, 0x0100: down the right column, then down the left.
void xpsLayoutNUp::placementOrder(uint32_t direction, uint8_t rows, uint8_t columns, uint16_t (&order)[64]) noexcept {
  if (direction > 7) direction = 0;
  // The codes' bits: 1 columns are the outer loop, 2 columns run right to left, 4 rows run bottom to top.
  const bool columnsOuter = (direction & 1) != 0, rightToLeft = (direction & 2) != 0, bottomUp = (direction & 4) != 0;
  uint32_t k = 0;
  const uint32_t outer = columnsOuter ? columns : rows, inner = columnsOuter ? rows : columns;
  for (uint32_t i = 0; i < outer; ++i) {
    for (uint32_t j = 0; j < inner && k < 64; ++j) {
      uint32_t c = columnsOuter ? i : j, r = columnsOuter ? j : i;
      if (rightToLeft) c = columns - 1 - c;
      if (bottomUp) r = rows - 1 - r;
      order[k++] = uint16_t(c | (r << 8));
    }
  }
}

bool xpsLayoutNUp::beginSheet(xpsPage* page) {
  const ptNUp* nup = m_ticket ? m_ticket->getNUp() : nullptr;
  const int32_t pages = nup ? nup->pagesPerSheet() : 1;
  const uint32_t borders = nup ? nup->borders() : 1;
  const float width = nup ? float(nup->getBorderWidth()) * kMicronsToPage : 0.0f;
  const float length = nup ? float(nup->getBorderLength()) * kMicronsToPage : 0.0f;
  const float dash = nup ? float(nup->getBorderDashLength()) * kMicronsToPage : 0.0f;
  // Mode 2 strokes the cell edges themselves, so the cells must touch for neighbours to share a
  // line; other modes keep 6 units between cells.
  const float gap = borders == 2 ? 0.0f : 6.0f;
  return setupSheet(page, pages, borders, width, length, dash, gap, gap, nup ? nup->direction() : 0);
}

// addPage calls this with m_rows at 0, and m_rows is set only once nothing more can fail. After a
// failure no sheet counts as begun, and addPage deletes the page.
bool xpsLayoutNUp::setupSheet(xpsPage* page, int32_t pagesPerSheet, uint32_t borders, float borderWidth,
                              float borderLength, float dashLength, float gapX, float gapY, uint32_t direction) {
  return xpsLayoutGuard(kSetup, [&]() -> bool {
    m_gapX = gapX;
    m_gapY = gapY;
    m_borders = borders;
    m_borderWidth = borderWidth;
    m_borderLength = borderLength;
    m_dashLength = dashLength;
    ptTicket* t = nullptr;
    if (!mergePageTicket(m_ticket, page, m_debug, &t)) return false;
    if (page->flags() & xpsPartTicketed::flagCoverFront) {
      // A front cover is a sheet of its own, passed on unchanged.
      m_rows = m_columns = 1;
      // emitSheet passes on slot 0 for a one-cell sheet, and the order left from an earlier layout
      // may start at another cell.
      m_order[0] = 0;
      return true;
    }
    page->mediaSize(m_media[0], m_media[1], t, false);
    m_firstOrientation = page->orientation(t);
    uint8_t rows, columns;
    gridFor(pagesPerSheet, m_firstOrientation, rows, columns, m_sheetOrientation);
    placementOrder(direction, rows, columns, m_order);

    const cfgBase* config = xpsLayoutConfig(page);
    const bool borderless = t && t->isBorderless();
    const ptBinding* binding = t ? t->getBinding() : nullptr;
    m_area = binding && binding->isEdgeBinding()
                 ? xpsLayoutGutterArea(*binding, config, m_media[0], m_media[1], m_sheetOrientation, false, true,
                                       borderless)
                 : xpsLayoutImageableArea(config, m_media[0], m_media[1], m_sheetOrientation, true, borderless);
    if (m_borderWidth > 0.0f) {
      // The stroke is centred on the content edge: the far edges give up the whole width.
      m_area.left += m_borderWidth * 0.5f;
      m_area.top += m_borderWidth * 0.5f;
      m_area.right -= m_borderWidth;
      m_area.bottom -= m_borderWidth;
    }
    // The gaps come off before the division: an area 700 units wide with 2 columns and a gap of 6
    // gives cells of 347.
    m_cellWidth = (m_area.right - m_area.left - float(columns - 1) * m_gapX) / float(columns);
    m_cellHeight = (m_area.bottom - m_area.top - float(rows - 1) * m_gapY) / float(rows);

    ptTicket* sheet = xpsLayoutTicketCopy(page->ticket(), page->package());
    if (!sheet || !sheet->setOrientation(m_sheetOrientation)) return false;
    m_sheetTicket = sheet;
    m_rows = rows;
    m_columns = columns;
    return true;
  });
}

// Takes over the page whatever it answers. A front cover or, with flagEjectOnNewSize, a page of
// other media first sends out what is held; then a layout is begun if none is open, and a grid
// that this page fills is emitted at once.
bool xpsLayoutNUp::addPage(xpsPage* page) {
  bool ok = true;
  if ((m_rows != 0 && (m_flags & flagEjectOnNewSize)) || (page->flags() & xpsPartTicketed::flagCoverFront)) {
    ptTicket* t = nullptr;
    if (!xpsLayoutGuard("xpsLayoutNUp::addPage", [&] { return mergePageTicket(m_ticket, page, m_debug, &t); })) {
      ok = false;
    } else if (page->flags() & xpsPartTicketed::flagCoverFront) {
      // emitSheet reads the m_rows and m_order that the held pages were placed with, so it has to
      // run before endSheet clears the one and beginSheet overwrites the other.
      ok = emitSheet();
      endSheet();
    } else {
      float w = 0.0f, h = 0.0f;
      page->mediaSize(w, h, t, false);
      // The comparison is negated so that a NaN size also counts as different.
      if (!(std::fabs(w - m_media[0]) <= kSizeEpsilon) || !(std::fabs(h - m_media[1]) <= kSizeEpsilon)) {
        ok = emitSheet();
        endSheet();
      }
    }
  }
  if (ok && m_rows == 0 && !beginSheet(page)) ok = false;
  // The page is placed also after a failure: the grid owns it from here and the chain's deletion frees it.
  const uint8_t k = m_held;
  if (k < 64 && m_rows != 0) {
    const uint16_t cell = m_order[k];
    // The stride is 8 whatever the number of columns, enough for gridFor's widest grid: cell
    // 0x0102 is column 2, row 1 and so slot 10.
    xpsPage*& slot = m_grid[(cell & 0xFF) + (cell >> 8) * 8];
    delete slot;  // unreachable unless the layout changed under a held sheet
    slot = page;
    ++m_held;
  } else {
    delete page;
    return false;
  }
  if (ok && m_held >= uint32_t(m_rows) * m_columns && !emitSheet()) return false;
  return ok;
}

// The coordinates are the sheet's, which is why emitSheet calls this after contentsTransform. Mode
// 3 draws only the corners, three points each: with the top left corner at (0, 0) and a length of
// 10 they are (0, 10), (0, 0), (10, 0).
void xpsLayoutNUp::addBorder(xpsPage* page, const xpsRect_t& cell, const xpsRect_t& r) const {
  if (!page->root() || !page->markup()) return;
  if (m_borders == 3) {
    const float d = m_borderLength;
    const float xy[24] = {r.left,      r.top + d, r.left,  r.top,    r.left + d, r.top,
                          r.right - d, r.top,     r.right, r.top,    r.right,    r.top + d,
                          r.right,     r.bottom - d, r.right, r.bottom, r.right - d, r.bottom,
                          r.left,      r.bottom - d, r.left,  r.bottom, r.left + d,  r.bottom};
    page->markup()->appendStroke(page->root(), xy, 4, 3, false, m_borderWidth, 0.0f);
    return;
  }
  const xpsRect_t& b = m_borders == 2 ? cell : r;
  const float xy[8] = {b.left, b.top, b.right, b.top, b.right, b.bottom, b.left, b.bottom};
  page->markup()->appendStroke(page->root(), xy, 1, 4, true, m_borderWidth, m_dashLength);
}

// Leaves the grid empty, also on failure. A partly filled grid makes a sheet too, with its unused
// cells left bare.
bool xpsLayoutNUp::emitSheet() {
  if (m_held == 0) return true;
  const uint32_t cells = uint32_t(m_rows) * m_columns;
  // A single cell needs no composing, so the page itself goes on. m_rows returns to 0 whatever the
  // flags: after a cover the next page gets a layout of its own even with flagSingleLayout.
  if (cells <= 1) {
    xpsPage* page = m_grid[0];
    m_grid[0] = nullptr;
    m_held = 0;
    m_rows = 0;
    return forward(page);
  }
  xpsPage* sheet = nullptr;
  bool ok = xpsLayoutGuard(kEmit, [&]() -> bool {
    const uint16_t c0 = m_order[0];
    xpsPage* first = m_grid[(c0 & 0xFF) + (c0 >> 8) * 8];
    opcPackage* package = first ? first->package() : nullptr;
    auto* factory = package ? dynamic_cast<xpsLayoutPageFactory*>(package->cache().factory()) : nullptr;
    sheet = factory ? factory->createPage(m_media[0], m_media[1], m_sheetOrientation, m_sheetTicket, package)
                    : nullptr;
    if (!sheet) return false;
    // Integer division: with 4 cells, a sheet whose first cell holds page 5 gets number 2.
    sheet->setPageNumber(first->pageNumber() / cells + 1);
    return true;
  });
  const cfgBase* config = nullptr;
  for (uint32_t k = 0; k < cells && k < 64; ++k) {
    const uint16_t c = m_order[k];
    const uint32_t column = c & 0xFF, row = c >> 8;
    std::unique_ptr<xpsPage> page(m_grid[column + row * 8]);
    if (!page) continue;
    m_grid[column + row * 8] = nullptr;
    --m_held;
    // After a failure the loop goes on only to free the remaining pages, so that none turns up on
    // a later sheet.
    if (!ok) continue;
    ok = xpsLayoutGuard(kEmit, [&]() -> bool {
      xpsRect_t cell;
      cell.left = (m_gapX + m_cellWidth) * float(column) + m_area.left;
      cell.top = (m_gapY + m_cellHeight) * float(row) + m_area.top;
      cell.right = cell.left + m_cellWidth;
      cell.bottom = cell.top + m_cellHeight;
      // A blank page uses up its cell but adds nothing to the sheet.
      if (!(page->flags() & xpsPage::flagBlank)) {
        ptTicket* t = nullptr;
        if (!mergePageTicket(m_ticket, page.get(), m_debug, &t)) return false;
        if (!config) config = xpsLayoutConfig(page.get());
        const float angle =
            page->orientation(t) == m_firstOrientation ? 0.0f : float(config ? config->nUpMismatchAngle() : 0);
        xpsRect_t content = cell;
        if (!page->contentsTransform(content, t, angle, (m_flags & flagScaleMedia) != 0)) return false;
        if (m_borderWidth > 0.0f) addBorder(page.get(), cell, content);
        if (!sheet->contentsMerge(page.get())) return false;
      }
      return true;
    });
  }
  m_held = 0;
  // With flagSingleLayout the area, cell size, order and ticket stay in force for the next sheet;
  // otherwise the next page has them computed afresh.
  if (!(m_flags & flagSingleLayout)) endSheet();
  if (!ok) {
    delete sheet;
    return false;
  }
  return forward(sheet);
}

bool xpsLayoutNUp::flush() {
  if (!emitSheet()) return false;
  return xpsLayout::flush();
}

// ---- Booklet ----------------------------------------------------------------------------------------

xpsLayoutBooklet::xpsLayoutBooklet(ptTicket* ticket, ptTicket* debug, opcPackage* package, xpsLayout* next) noexcept
    : xpsLayoutNUp(ticket, debug, flagSingleLayout, next), m_package(package) {}

xpsLayoutBooklet::~xpsLayoutBooklet() {
  for (xpsPage* p : m_queue) delete p;
}

// Only queues, because the order depends on the total number of pages, known at flush. If the
// queue cannot grow, the page is deleted here, since the caller has given it up.
bool xpsLayoutBooklet::addPage(xpsPage* page) {
  return xpsLayoutGuard("xpsLayoutBooklet::addPage", [&]() -> bool {
    try {
      m_queue.push_back(page);
    } catch (...) {
      delete page;
      throw;
    }
    return true;
  });
}

bool xpsLayoutBooklet::beginSheet(xpsPage* page) {
  const ptBinding* binding = m_ticket ? m_ticket->getBinding() : nullptr;
  int32_t gutter = binding ? binding->getGutter() : 0;
  // A missing binding and a gutter of 0 both give 800 microns, about 3 units. The gap goes to both
  // axes because the two pages may lie side by side or one above the other.
  if (gutter == 0) gutter = 800;
  const float g = float(gutter) * kMicronsToPage;
  return setupSheet(page, 2, 1, 0.0f, 0.0f, 0.0f, g, g, 0);
}

// Each step of g makes one leaf from the two outermost pages left at either end of the signature.
// Eight pages in one signature give 7, 0, 1, 6, then 5, 2, 3, 4; the Japanese order gives 0, 7, 6,
// 1, then 2, 5, 4, 3.
void xpsLayoutBooklet::sheetOrder(uint32_t count, uint32_t signature, bool japanese, std::deque<uint32_t>& out) {
  const uint32_t s = signature == 0 ? count : signature;
  for (uint32_t e = 0; e < count; e += s) {
    // The last signature takes what is left: 12 pages in signatures of 8 end with a block of 4,
    // ordered 11, 8, 9, 10.
    const uint32_t b = count - e < s ? count - e : s;
    for (uint32_t g = 0; g < b / 2; g += 2) {
      if (japanese) {
        out.insert(out.end(), {e + g, e + b - g - 1, e + b - g - 2, e + g + 1});
      } else {
        out.insert(out.end(), {e + b - g - 1, e + g, e + g + 1, e + b - g - 2});
      }
    }
  }
}

bool xpsLayoutBooklet::flush() {
  ptTicket* merged = nullptr;
  if (!xpsLayoutGuard(kBookletFlush, [&] { return ptTicket::mergeTickets(m_ticket, m_debug, &merged); })) return false;
  if (!m_queue.empty()) {
    const bool ok = xpsLayoutGuard(kBookletFlush, [&]() -> bool {
      // Padding blanks take the last real page's media and own ticket, so that a blank that happens to
      // lay out the booklet's sheets lays them out as the document's pages would.
      xpsPage* last = m_queue.back();
      ptTicket* t = nullptr;
      if (!mergePageTicket(m_ticket, last, m_debug, &t)) return false;
      float w = 816.0f, h = 1056.0f;
      last->mediaSize(w, h, t, false);
      opcPackage* package = last->package() ? last->package() : m_package;
      while (m_queue.size() % 4 != 0) {
        xpsPage* blank = createBlank(this, package, w, h, last->ticket());
        try {
          m_queue.push_back(blank);
        } catch (...) {
          delete blank;
          throw;
        }
      }
      return true;
    });
    if (!ok) return false;
    const ptBinding* binding = merged ? merged->getBinding() : nullptr;
    const bool japanese = binding && binding->code() == 14;
    const int32_t pages = binding ? binding->getSignaturePages() : 0;
    // Rounded up to whole leaves of four, so 6 pages become 8. Zero or less means one signature
    // for the whole document.
    const uint32_t signature = pages > 0 ? uint32_t(pages + 3) & ~3u : 0;
    std::deque<uint32_t> order;
    if (!xpsLayoutGuard(kBookletFlush, [&] {
          sheetOrder(uint32_t(m_queue.size()), signature, japanese, order);
          return true;
        }))
      return false;
    for (uint32_t i : order) {
      xpsPage* page = m_queue[i];
      // The base takes the page even when it fails, so the slot is cleared first; the destructor
      // would otherwise delete the page a second time.
      m_queue[i] = nullptr;
      if (!page) continue;
      // The qualified call bypasses the override, which would queue the page again. beginSheet is
      // still called virtually, so the booklet's own version lays out the sheet.
      if (!xpsLayoutNUp::addPage(page)) return false;
    }
    // A second flush would otherwise find null entries and take one of them for the last page.
    m_queue.clear();
  }
  return xpsLayoutNUp::flush();
}
