// xpsLayoutNUp puts several pages side by side on one sheet: pages collect in a grid of cells, each is
// fitted into its cell (with an optional border) and one new page, the sheet, goes on instead of them.
// xpsLayoutBooklet holds the whole document, pads it to a multiple of four pages and feeds its n-up
// base two pages a sheet in the order that folds into a saddle-stitched booklet.
#pragma once

#include <cstdint>
#include <deque>

#include "layout/layout.h"
#include "package/page_markup.h"

class xpsLayoutNUp : public xpsLayout {
 public:
  static constexpr uint8_t flagEjectOnNewSize = 0x1;  // a page of other media ends the sheet
  static constexpr uint8_t flagScaleMedia = 0x2;      // pages are fitted by their media, not printable area
  static constexpr uint8_t flagSingleLayout = 0x4;    // the first sheet's layout serves every later sheet

  // Tickets are borrowed; `next` is owned.
  xpsLayoutNUp(ptTicket* ticket, ptTicket* debug, uint8_t flags, xpsLayout* next) noexcept;
  ~xpsLayoutNUp() override;

  bool flush() override;
  bool addPage(xpsPage* page) override;
  bool beginSheet(xpsPage* page) override;

  // The cell of the k-th page placed: column in the low byte, row in the high byte.
  static void placementOrder(uint32_t direction, uint8_t rows, uint8_t columns, uint16_t (&order)[64]) noexcept;
  // Rows and columns for the pages per sheet on a sheet of that orientation, and whether the sheet is
  // turned against the first page.
  static void gridFor(int32_t pagesPerSheet, uint32_t firstOrientation, uint8_t& rows, uint8_t& columns,
                      uint32_t& sheetOrientation) noexcept;

 protected:
  bool setupSheet(xpsPage* page, int32_t pagesPerSheet, uint32_t borders, float borderWidth, float borderLength,
                  float dashLength, float gapX, float gapY, uint32_t direction);
  bool emitSheet();
  // Ends the current sheet so that the next page lays out a new one.
  void endSheet() noexcept { m_rows = 0; }
  void addBorder(xpsPage* page, const xpsRect_t& cell, const xpsRect_t& content) const;

  uint8_t m_flags;
  uint8_t m_held = 0;
  uint8_t m_rows = 0;  // 0: no sheet begun
  uint8_t m_columns = 0;
  xpsRect_t m_area;
  float m_media[2] = {0.0f, 0.0f};
  float m_cellWidth = 0.0f, m_cellHeight = 0.0f;
  float m_gapX = 0.0f, m_gapY = 0.0f;
  uint32_t m_borders = 1;
  float m_borderWidth = 0.0f, m_borderLength = 0.0f, m_dashLength = 0.0f;
  uint32_t m_sheetOrientation = 0, m_firstOrientation = 0;
  ptTicket* m_sheetTicket = nullptr;  // the part cache owns it
  ptTicket* m_debug;
  uint16_t m_order[64] = {};
  xpsPage* m_grid[64] = {};  // column + row * 8; owned
};

class xpsLayoutBooklet : public xpsLayoutNUp {
 public:
  xpsLayoutBooklet(ptTicket* ticket, ptTicket* debug, opcPackage* package, xpsLayout* next) noexcept;
  ~xpsLayoutBooklet() override;

  bool flush() override;
  bool addPage(xpsPage* page) override;
  bool beginSheet(xpsPage* page) override;

  // The order in which `count` pages (a multiple of 4) are handed to the 2-up base: sheets of signatures
  // of `signature` pages (0: one signature), each sheet front then back, each side left then right.
  static void sheetOrder(uint32_t count, uint32_t signature, bool japanese, std::deque<uint32_t>& out);

 private:
  std::deque<xpsPage*> m_queue;  // owned; slots handed on are null
  opcPackage* m_package;
};
