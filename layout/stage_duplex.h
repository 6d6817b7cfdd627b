// The stages that decide which pages become fronts and backs and in which order the sides leave:
// xpsLayoutDuplex completes two-sided sheets with blank backs, xpsLayoutCsmSideReorder lets the output
// module reorder a document's sides, xpsLayoutReverse sends the pages last first, and
// xpsLayoutManualDuplex holds the backs of a manual two-sided job for a second pass.
#pragma once

#include <cstdint>
#include <vector>

#include "layout/layout.h"
#include "ticket/ticket.h"

class xpsConsumer;

class xpsLayoutDuplex : public xpsLayout {
 public:
  static constexpr uint32_t flagSheetLeft = 0x1;  // a sheet has left this stage

  // Tickets, consumer and package are borrowed.
  xpsLayoutDuplex(ptTicket* ticket, ptTicket* debug, xpsConsumer* consumer, opcPackage* package,
                  xpsLayout* next) noexcept
      : xpsLayout(ticket, next), m_debug(debug), m_package(package), m_consumer(consumer) {}
  ~xpsLayoutDuplex() override;

  bool flush() override;
  bool addPage(xpsPage* page) override;

 private:
  // Passes the held page on with a blank back of its media.
  bool blankBack();

  uint32_t m_flags = 0;
  xpsPage* m_held = nullptr;  // owned
  ptTicket* m_heldOwn = nullptr;
  ptTicket* m_heldEffective = nullptr;
  float m_heldSize[2] = {0.0f, 0.0f};
  ptTicket* m_debug;
  opcPackage* m_package;
  ptTicketOverrides m_overrides;
  xpsConsumer* m_consumer;
};

class xpsLayoutCsmSideReorder : public xpsLayout {
 public:
  xpsLayoutCsmSideReorder(ptTicket* ticket, opcPackage* package, xpsConsumer* consumer, xpsLayout* next) noexcept
      : xpsLayout(ticket, next), m_package(package), m_consumer(consumer) {}
  ~xpsLayoutCsmSideReorder() override;

  bool flush() override;
  bool addPage(xpsPage* page) override;

 private:
  opcPackage* m_package;
  xpsConsumer* m_consumer;
  std::vector<xpsPage*> m_queue;  // owned
};

class xpsLayoutReverse : public xpsLayout {
 public:
  xpsLayoutReverse(ptTicket* ticket, xpsLayout* next) noexcept : xpsLayout(ticket, next) {}
  ~xpsLayoutReverse() override;

  bool flush() override;
  bool addPage(xpsPage* page) override;

 private:
  std::vector<xpsPage*> m_queue;  // owned
  ptTicketOverrides m_overrides;  // own tickets -> copies without ForceFrontSide
};

class xpsLayoutManualDuplex : public xpsLayout {
 public:
  static constexpr uint32_t flagBack = 0x1;  // the next page is an even-numbered page, a back side

  xpsLayoutManualDuplex(ptTicket* ticket, xpsConsumer* consumer, xpsLayout* next) noexcept
      : xpsLayout(ticket, next), m_consumer(consumer) {}
  ~xpsLayoutManualDuplex() override;

  bool flush() override;
  bool addPage(xpsPage* page) override;

 private:
  uint32_t m_flags = 0;
  xpsConsumer* m_consumer;
  std::vector<xpsPage*> m_fronts, m_backs;  // owned
  ptTicketOverrides m_overrides;             // own tickets -> second-pass copies
};
