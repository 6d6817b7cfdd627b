// The package walk's own page stages: the page loader at the head of every chain, the smart-collate
// stage that notices a document fitting on one sheet, and the page sink at the tail, which pairs sides
// into sheets, settles page copies and hands each side to the consumer.
#pragma once

#include <cstdint>

#include "filter/xps_package.h"
#include "layout/layout.h"
#include "ticket/ticket.h"

class opcPackage;
class xpsConsumer;
class xpsPage;


// Digests each page and loads its markup deferred.
class xpsPackage::PageLoad : public xpsLayout {
 public:
  // The consumer is kept but not used.
  PageLoad(xpsLayout* next, xpsConsumer* consumer) noexcept : xpsLayout(nullptr, next), m_consumer(consumer) {}
  bool addPage(xpsPage* page) override;

 private:
  xpsConsumer* m_consumer;
};

// Holds the first sheet's pages until the document proves longer than one sheet: a document that fits
// on one sheet stops the walk's copy passes, leaving the copies to the device.
class xpsPackage::PageSmartCollate : public xpsLayout {
 public:
  static constexpr uint32_t flagPassThrough = 0x1;

  // `stop`: the walk's stop-passes flag (borrowed).
  PageSmartCollate(ptTicket* ticket, bool* stop, xpsLayout* next) noexcept : xpsLayout(ticket, next), m_stop(stop) {}
  ~PageSmartCollate() override;
  bool addPage(xpsPage* page) override;
  bool flush() override;

  uint32_t stageFlags() const noexcept { return m_flags; }

 private:
  // Forwards the held pages and then `page` (when given); a later page is deleted once one fails.
  bool release(xpsPage* page);

  uint32_t m_flags = 0;
  bool* m_stop;
  xpsPage* m_first = nullptr;   // owned
  xpsPage* m_second = nullptr;  // owned
};

// The end of the chain: sides become sheets, and page copies are made here or left to the device.
class xpsPackage::PageSink : public xpsLayout {
 public:
  // `sinkCopies`: copies of every page the sink makes; `passes`: the walk's document passes.
  PageSink(ptTicket* ticket, opcPackage* package, xpsConsumer* consumer, ptTicket* debug, uint32_t sinkCopies,
           uint32_t passes, bool* stop) noexcept
      : xpsLayout(ticket, nullptr), m_consumer(consumer), m_package(package), m_debug(debug), m_stop(stop),
        m_sinkCopies(sinkCopies), m_passes(passes) {}
  ~PageSink() override;
  bool addPage(xpsPage* page) override;
  // Delivers the sheet being formed.
  bool flush() override;

  // The device ticket with page copy count `count`: the ticket itself when it has that count already,
  // else a derived ticket made once per (ticket, count). Throws cmnException when it cannot be made.
  ptTicket* getCopyCountTicket(ptTicket* ticket, uint32_t count);

 private:
  bool mergedTicket(xpsPage* page, ptTicket** out);
  // The ticket with page copy count 1, derived once when it has another count.
  ptTicket* singleCopyTicket(ptTicket* ticket);
  bool deliver();
  void dropSides() noexcept;

  xpsConsumer* m_consumer;
  opcPackage* m_package;
  ptTicket* m_debug;
  bool* m_stop;
  uint32_t m_sinkCopies;
  uint32_t m_passes;
  ptTicketOverridesKeyed m_copyTickets;
  xpsPage* m_front = nullptr;  // owned
  xpsPage* m_back = nullptr;   // owned
};
