// xpsPartTicketed: a part that can carry its own print ticket (pages, documents, document sequences).
// The ticket lives in slot 0 of the related parts, so it is found, released and written like any other
// related part; the slot is null while the part has no ticket.
#pragma once

#include <cstdint>

#include "foundation/opc/opc_part.h"

class ptTicket;

class xpsPartTicketed : public opcPart {
 public:
  // Part flags of the cover pages (the n-up and interleave stages read them).
  static constexpr uint32_t flagCoverFront = 0x4000;
  static constexpr uint32_t flagCoverBack = 0x8000;
  static constexpr uint32_t flagCoverMask = flagCoverFront | flagCoverBack;

  xpsPartTicketed(const char16_t* name, uint32_t type, opcPackage* package);
  // The opcPart copy: related parts (the ticket among them) each gain a reference.
  xpsPartTicketed(const xpsPartTicketed& other) = default;

  bool digest() override { return false; }
  // Releases every related part, then keeps an empty ticket slot.
  void relationsRelease() override;

  ptTicket* ticket() const noexcept;
  // Releases the ticket held, stores the new one (or none) with one reference of its own; answers it.
  ptTicket* setTicket(ptTicket* ticket);
  void setCoverFlag(bool front) noexcept { m_flags |= front ? flagCoverFront : flagCoverBack; }
};
