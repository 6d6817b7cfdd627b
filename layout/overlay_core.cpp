#include "layout/overlay_core.h"

#include <cstring>

#include "config/cfg_base.h"
#include "config/cfg_package_options.h"
#include "foundation/core/error_log.h"
#include "foundation/core/format.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/opc/opc_factory.h"
#include "foundation/opc/opc_part_cache.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/file_stream.h"
#include "foundation/stream/stream_mem.h"
#include "layout/layout.h"
#include "markup/xaml_canvas.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_path.h"
#include "markup/xaml_resource_dictionary.h"
#include "markup/xaml_tiled_brush.h"
#include "package/configured_package.h"
#include "package/document.h"
#include "package/document_seq.h"
#include "package/package_root.h"
#include "package/page.h"
#include "package/resource_dict.h"
#include "platform/pal.h"
#include "ticket/ticket.h"

namespace {
constexpr const char* kSource = "ptDocumentOverlay::ovlCore::ovlCore";
[[noreturn]] void failed() { throw cmnException(kSource, "Failed..."); }

// The package of an overlay: its own tickets place no overlays, so an overlay that names itself (or
// overlays that name each other) cannot load without end.
class OverlayPackage : public xpsConfiguredPackage {
 public:
  using xpsConfiguredPackage::xpsConfiguredPackage;
};
}  // namespace

// One reference on the core for as long as any part relates to the hold. A page relates to it after the
// overlay's own parts, so a page letting go of its relations lets go of those first, and the last one
// to go may delete the core and its parts. Never written, found or discarded, and never dropped as
// unused when a page's markup is read (it keeps a standing mark).
class xpsOverlayCore::Hold : public opcPart {
 public:
  explicit Hold(xpsOverlayCore* core) : opcPart(u"@overlay", opcTypeUnknown, nullptr), m_core(core) {
    m_flags |= flagNeverWrite | flagUnfiled | flagDigested;
    m_marks = 1;
    core->retain();
  }
  bool digest() override { return true; }
  bool setDiscardable() override { return false; }
  void markReset() override { m_marks = 1; }
  int32_t release(int32_t n) override {
    const int32_t left = opcPart::release(n);
    if (left <= 0) drop();
    return left;
  }
  // Gives the core's reference back and deletes the hold; the core forgets it first.
  void drop() noexcept {
    xpsOverlayCore* core = m_core;
    core->m_hold = nullptr;
    delete this;
    ptDocumentOverlay::ovlCore::release(core);
  }

 private:
  xpsOverlayCore* m_core;
};

xpsOverlayCore::xpsOverlayCore(const std::u16string& path, const std::vector<uint8_t>* bytes, opcPackage* job,
                               opcPartFactory* factory, uint32_t serial) {
  try {
    if (!job || !factory) failed();
    const cfgBase* config = xpsPackageConfig(job);
    if (bytes) {
      if (bytes->empty() || bytes->size() > 0xFFFFFFFFu) failed();
      void* block = palAlloc(bytes->size());
      if (!block) failed();
      std::memcpy(block, bytes->data(), bytes->size());
      m_stream = new cmnStreamMem(block, uint32_t(bytes->size()), cmnStream::accessRead, true);
    } else {
      m_stream = new cmnFileStream(path.c_str(), cmnStream::accessRead, cmnFileStream::openExisting, 0,
                                   config ? config->jobUserToken() : nullptr);
    }
    m_archive = std::make_unique<opcArchiveZip>(m_stream, opcArchiveZip::modeRead, cfgPackageOptions(config));
    m_cache = std::make_unique<opcPartCache>(factory);
    m_package = std::make_unique<OverlayPackage>(job->namespaces(), m_archive.get(), *m_cache, config,
                                                       job->errorLog(), job->progress());
    if (!m_package->digest()) failed();
    auto* root = dynamic_cast<opcRoot*>(m_package->root());
    auto* sequence = root ? dynamic_cast<xpsDocumentSeq*>(root->startPart()) : nullptr;
    if (!sequence || !sequence->digest()) failed();
    xpsDocument* document = nullptr;
    if (!sequence->documentQuery(0, document, true) || !document) failed();
    m_document.reset(document);
    if (!document->digest()) failed();
    xpsPage* page = nullptr;
    if (!document->pageQuery(0, page, true) || !page) failed();
    m_page.reset(page);
    if (!page->digest() || !page->xamlLoad(false)) failed();
    auto* fixed = dynamic_cast<xamlFixedPage*>(page->root());
    if (!fixed) failed();
    float w = 0.0f, h = 0.0f;
    page->mediaSize(w, h, nullptr, false);
    const xamlRect_t media{0.0f, 0.0f, w, h};
    m_dictionary = new xpsResourceDict(m_package.get(), page->markup());
    char16_t name[48];
    cmnFormatW(name, 48, u"/Resources/Overlay_%u.dict", serial);
    if (!m_dictionary->setUri(name) || !m_dictionary->relationsCopy(page, ptTicket::kPartType)) failed();
    auto* canvas = new xamlCanvas(nullptr, &media, 1.0f);
    std::unique_ptr<xamlNode> held(canvas);
    canvas->adoptChildren(fixed);
    // Marked once here, so that the copies placed on pages carry the marks.
    canvas->setInserted();
    canvas->setResources(fixed->resources());
    fixed->setResources(nullptr);
    auto* brush = new xamlVisualBrushRsc(1.0f, nullptr, media, media, 0, canvas, u"orvOverlay");
    held.release();
    held.reset(brush);
    if (!m_dictionary->dictionary() || !m_dictionary->dictionary()->add(brush)) failed();
    held.release();
    m_brush = brush;
  } catch (const cmnException&) {
    release();
    throw;
  } catch (...) {
    release();
    failed();
  }
}

xpsOverlayCore::~xpsOverlayCore() { release(); }

const xamlNode* xpsOverlayCore::content() const noexcept {
  auto* brush = dynamic_cast<const xamlVisualBrush*>(m_brush);
  return brush ? brush->visual() : nullptr;
}

void xpsOverlayCore::release() noexcept {
  m_brush = nullptr;  // the dictionary's, deleted with the part by the package's purge
  m_dictionary = nullptr;
  m_page.reset();
  m_document.reset();
  m_package.reset();
  m_cache.reset();
  m_archive.reset();
  if (m_stream) m_stream->release();
  m_stream = nullptr;
}

bool xpsOverlayCore::holdFor(opcPart* page) {
  if (!m_hold) {
    try {
      m_hold = new Hold(this);
    } catch (const std::exception&) {
      return false;
    }
  }
  if (page->relationAdd(m_hold)) return true;
  if (m_hold->refCount() <= 0) m_hold->drop();
  return false;
}

bool xpsOverlayCore::apply(opcPart* part, ptTicket& ticket, bool underlay, bool shared) {
  auto* page = dynamic_cast<xpsPage*>(part);
  auto* brush = dynamic_cast<xamlVisualBrush*>(m_brush);
  if (!page || !brush || !brush->visual()) return false;
  // A page read only in part would drop the overlay's relations when the rest of its markup is read
  // (parts that markup does not name go), so the whole page is read first.
  if (!page->xamlLoad(false) || !page->root()) return false;
  // The page holds the overlay's fonts, images and dictionaries as its own resources.
  if (!page->relationsCopy(m_dictionary, 0xFFFFFFFFu)) return false;
  // Shared, the page also names the dictionary part, which the Canvas below reads the brush from.
  if (shared && !page->relationAdd(m_dictionary)) return false;
  // Last: the page lets go of the overlay's parts before it lets go of the core that owns them.
  if (!holdFor(page)) return false;
  xamlNode* copy = nullptr;
  try {
    if (shared) {
      // One Canvas over the page's media whose resources are the overlay's dictionary part, holding a
      // rectangle filled from the brush: the overlay content stays in the part, written once.
      float w = 0.0f, h = 0.0f;
      page->mediaSize(w, h, &ticket, true);
      auto* canvas = new xamlCanvas(nullptr, nullptr, 1.0f);
      copy = canvas;
      canvas->setResources(m_dictionary->dictionary());
      xamlPath::Record r;
      r.data = new xamlGeometry(xamlRect_t{0.0f, 0.0f, w, h});
      r.fill = brush;
      canvas->appendChild(new xamlPath(r));
      canvas->setInserted();
    } else {
      copy = brush->visual()->copy();  // marked as inserted already
    }
    if (underlay)
      page->root()->prependChild(copy);
    else
      page->root()->appendChild(copy);
    return true;
  } catch (const std::exception& e) {
    delete copy;
    xpsLayoutReportException("ptDocumentOverlay::ovlCore::apply", e.what());
    return false;
  }
}

const cfgBase* xpsLayoutPageFactory::jobConfig(opcPackage* package) { return xpsPackageConfig(package); }

ptDocumentOverlay::ovlCore* xpsLayoutPageFactory::loadOverlay(const std::u16string& path,
                                                              const std::vector<uint8_t>* bytes, opcPackage* package) {
  if (dynamic_cast<OverlayPackage*>(package)) throw cmnException(kSource, "Failed...");
  return new xpsOverlayCore(path, bytes, package, dynamic_cast<opcPartFactory*>(this), ++m_overlays);
}
