// The stages that insert sheets of other media: xpsLayoutOrvCoverFront and xpsLayoutOrvCoverBack turn
// the first or last page (or two) of a document into a cover sheet, or add a blank one; xpsLayoutInterleave
// adds a blank or duplicate interleave sheet to every sheet. Inserted sheets start with a page whose
// ticket forces a front side.
#pragma once

#include <cstdint>

#include "layout/layout.h"
#include "ticket/ticket.h"

class ptDocumentInterleaves;
class ptOrvCover;

class xpsLayoutOrvCover : public xpsLayout {
 public:
  static constexpr uint32_t flagSlot = 0x1;      // the held slot the next page goes into
  static constexpr uint32_t flagDone = 0x2;      // the cover of this pass is out
  static constexpr uint32_t flagFront = 0x4;     // front cover
  static constexpr uint32_t flagTwoSided = 0x8;  // the document ticket is two-sided

  // Cover options.
  enum : uint32_t { noCover = 0, printBack = 1, printBoth = 2, printFront = 3, blankCover = 4 };

  ~xpsLayoutOrvCover() override;
  bool flush() override;
  bool addPage(xpsPage* page) override;

 protected:
  // The ticket (borrowed) must hold the cover feature of that side.
  xpsLayoutOrvCover(ptTicket* ticket, bool front, xpsLayout* next) noexcept;

 private:
  bool emit();

  uint32_t m_flags;
  const ptOrvCover* m_cover;  // the ticket's
  xpsPage* m_held[2] = {nullptr, nullptr};
};

class xpsLayoutOrvCoverFront : public xpsLayoutOrvCover {
 public:
  xpsLayoutOrvCoverFront(ptTicket* ticket, xpsLayout* next) noexcept : xpsLayoutOrvCover(ticket, true, next) {}
};

class xpsLayoutOrvCoverBack : public xpsLayoutOrvCover {
 public:
  xpsLayoutOrvCoverBack(ptTicket* ticket, xpsLayout* next) noexcept : xpsLayoutOrvCover(ticket, false, next) {}
};

class xpsLayoutInterleave : public xpsLayout {
 public:
  static constexpr uint32_t flagFrontHeld = 0x1;  // a front waits for its back
  enum : uint32_t { noInterleaves = 0, blankInterleaves = 1, duplicateInterleaves = 2 };

  xpsLayoutInterleave(ptTicket* ticket, xpsLayout* next) noexcept;
  ~xpsLayoutInterleave() override;
  bool flush() override;
  bool addPage(xpsPage* page) override;

 private:
  bool emit();
  // The page's interleave ticket (cached per own ticket); false when it cannot be made.
  bool interleaveTicket(xpsPage* page, ptTicket*& out);

  uint32_t m_flags = 0;
  const ptDocumentInterleaves* m_feature;  // the ticket's
  ptTicketOverrides m_derived;  // own ticket -> interleave ticket
  ptTicketOverrides m_backs;    // interleave ticket -> its copy without ForceFrontSide
  xpsPage* m_front = nullptr;   // owned
  xpsPage* m_back = nullptr;
  ptTicket* m_frontTicket = nullptr;
  ptTicket* m_backTicket = nullptr;
};
