// xpsOverlayCore: one overlay package loaded for a print job. The package's first page is read whole and
// its content moved into one Canvas clipped to the page's media, the Visual of a VisualBrush kept under
// the key "orvOverlay" in a resource-dictionary part of the overlay package. A printed page that
// receives the overlay gets the dictionary part's relations (the overlay page's resources) and either a
// copy of the Canvas or, shared, a rectangle filled from the brush in the dictionary part.
// Every such page also relates to the core's hold, which keeps the core (its package, archive and parts)
// loaded while any page uses it: the ticket that loaded the overlay may go before the pages do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ticket/feature_overlay.h"

class cfgBase;
class cmnStream;
class opcArchiveZip;
class opcPackage;
class opcPartCache;
class opcPartFactory;
class xamlNode;
class xpsConfiguredPackage;
class xpsDocument;
class xpsPage;
class xpsResourceDict;

class xpsOverlayCore : public ptDocumentOverlay::ovlCore {
 public:
  // The package in the local file `path`, or in `bytes`; read with the job package's namespace table,
  // logs and configuration and a part cache of its own over `factory`. Throws cmnException
  // "Failed..." (source "ptDocumentOverlay::ovlCore::ovlCore") when it cannot be loaded.
  // `serial` names the dictionary part ("/Resources/Overlay_%u.dict") among the job's overlays.
  xpsOverlayCore(const std::u16string& path, const std::vector<uint8_t>* bytes, opcPackage* job,
                 opcPartFactory* factory, uint32_t serial);
  ~xpsOverlayCore() override;

  bool apply(opcPart* page, ptTicket& ticket, bool underlay, bool shared) override;

  const xamlNode* content() const noexcept;

 private:
  class Hold;
  void release() noexcept;
  // Relates the page to the hold (made on first use); false when that fails.
  bool holdFor(opcPart* page);

  cmnStream* m_stream = nullptr;  // one reference
  std::unique_ptr<opcArchiveZip> m_archive;
  std::unique_ptr<opcPartCache> m_cache;
  std::unique_ptr<xpsConfiguredPackage> m_package;
  std::unique_ptr<xpsDocument> m_document;
  std::unique_ptr<xpsPage> m_page;
  xpsResourceDict* m_dictionary = nullptr;  // the part cache owns it: the brush and the page's relations
  xamlNode* m_brush = nullptr;              // in the dictionary; its Visual is the overlay's Canvas
  Hold* m_hold = nullptr;                   // while pages relate to it; it deletes itself
};
