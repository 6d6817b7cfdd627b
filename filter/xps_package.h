// xpsPackage: one XPS package being printed. Its walk goes from the package root to the document
// sequence, from the sequence to each document and from each document to each page, and drives the
// consumer with job, document and page events. For every document it merges the print tickets and
// builds the chain of page-layout stages that carries out the finishing features, decides how copies and
// collation are made (replaying the document, by the page sink, or by the device), and replays the whole
// sequence when the output module asks for a re-run.
#pragma once

#include <cstdint>
#include <memory>

#include "package/configured_package.h"

class opcArchive;
class ptDocumentOverlay;
class ptTicket;
class xpsConsumer;
class xpsDiscard;
class xpsDocument;
class xpsDocumentSeq;
class xpsLayout;
class xpsPage;

class xpsPackage : public xpsConfiguredPackage {
 public:
  // The walk's own page stages (page_stages.h).
  class PageLoad;
  class PageSmartCollate;
  class PageSink;

  // Package flag: the package is the error-page template; the consumer tells the module's job begin.
  static constexpr uint32_t flagErrorPage = 0x1;

  xpsPackage(opcArchive* archive, const cfgBase* config, opcPartCache& cache, xmlNamespaceTbl& namespaces,
             cmnErrorLog* log, cmnProgress* progress);
  ~xpsPackage() override;

  // The whole walk.
  bool process(xpsConsumer* consumer);
  // One job: the sequence's documents in passes.
  bool processSeq(xpsConsumer* consumer, xpsDocumentSeq* sequence, xpsDiscard* discard, ptTicket* debug);
  // One document: its chain, its copy passes and its pages.
  bool processDoc(xpsConsumer* consumer, xpsDocument* document, xpsDiscard* discard, ptTicket* sequenceTicket,
                  ptTicket* debug, uint32_t copies);

  // DocumentOverlay "Create": the sequence's first page written as a new overlay package into the
  // feature's file (deleted again on failure); nothing is printed.
  bool processOverlay(xpsDocumentSeq* sequence, const ptDocumentOverlay* overlay);
  // Renames the page's resource parts with the names they choose.
  bool pageNameResources(xpsPage* page);

  uint32_t packageFlags() const noexcept { return m_packageFlags; }
  void setPackageFlags(uint32_t bits) noexcept { m_packageFlags |= bits; }
  // The first stage of the current document's chain, or null.
  xpsLayout* chain() const noexcept { return m_chain.get(); }

 private:
  bool walkAborted() const noexcept;
  // The debug-override ticket of the configuration's override record, digested; null when none is
  // named. False when one is named and cannot be had.
  bool debugTicket(ptTicket*& ticket);

  uint32_t m_packageFlags = 0;
  std::unique_ptr<xpsLayout> m_chain;
};
