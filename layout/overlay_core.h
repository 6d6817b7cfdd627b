// xpsOverlayCore: one overlay package loaded for a print job. The package's first page is read whole and
// its content moved into one Canvas clipped to the page's media; each printed page that receives the
// overlay gets a copy of that Canvas and relations to the overlay page's resources.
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

class xpsOverlayCore : public ptDocumentOverlay::ovlCore {
 public:
  // The package in the local file `path`, or in `bytes`; read with the job package's namespace table,
  // logs and configuration and a part cache of its own over `factory`. Throws cmnException
  // "Failed..." (source "ptDocumentOverlay::ovlCore::ovlCore") when it cannot be loaded.
  xpsOverlayCore(const std::u16string& path, const std::vector<uint8_t>* bytes, opcPackage* job,
                 opcPartFactory* factory);
  ~xpsOverlayCore() override;

  bool apply(opcPart* page, ptTicket& ticket, bool underlay, bool shared) override;

  const xamlNode* content() const noexcept { return m_canvas; }

 private:
  void release() noexcept;

  cmnStream* m_stream = nullptr;  // one reference
  std::unique_ptr<opcArchiveZip> m_archive;
  std::unique_ptr<opcPartCache> m_cache;
  std::unique_ptr<xpsConfiguredPackage> m_package;
  std::unique_ptr<xpsDocument> m_document;
  std::unique_ptr<xpsPage> m_page;  // its relations are what the printed pages are given
  xamlNode* m_canvas = nullptr;     // owned: the overlay page's content and resources
};
