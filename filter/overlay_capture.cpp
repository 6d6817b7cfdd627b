// DocumentOverlay "Create": instead of printing, the first page of the first document is written as a new
// overlay package (its archive comment the overlay's name) into the file the feature named.
#include <memory>
#include <string>

#include "config/cfg_base.h"
#include "filter/xps_package.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/stream/file_stream.h"
#include "package/content_types.h"
#include "package/document.h"
#include "package/document_seq.h"
#include "package/package_root.h"
#include "package/page.h"
#include "platform/pal.h"
#include "ticket/feature_overlay.h"
#include "ticket/ticket.h"

namespace {

// Writes the first page of a sequence's first document into a new package on disk.
// processOverlay() opens the file, puts an archive and a second xpsPackage over it, loads the
// source page, renames the parts, writes them from the root down and completes them from the
// document up. The ok flag carries the outcome to the end, where a file that was opened but not
// finished is deleted again. The page's resources get their new names from pageNameResources()
// before the writing starts.
constexpr const char* kSource = "xpsPackage::processOverlay";
constexpr uint32_t kNameUnits = 260;

template <class... A>
void report(const char* source, const char* format, const A&... args) {
  cmnErrorLog::Add(0, 6, 1, source, format, args...);
}

bool rename(opcPart* part, uint32_t n) {
  char16_t name[kNameUnits];
  return part->storeName(name, kNameUnits, n) && part->setUri(name);
}

}  // namespace

bool xpsPackage::pageNameResources(xpsPage* page) {
  uint32_t n = 0;
  for (opcPart* p : page->related()) {
    if (!p || p->type() == ptTicket::kPartType) continue;
    // The number advances only for parts that are renamed, so skipped ones leave no gap: an image,
    // a ticket and a font give the numbers 0 and 1.
    if (!rename(p, n++)) {
      report("xpsPackage::pageNameResources", "Failed to rename resource; uri: %ls", p->name());
      return false;
    }
  }
  return true;
}

bool xpsPackage::processOverlay(xpsDocumentSeq* sequence, const ptDocumentOverlay* overlay) {
  const std::u16string destination = overlay->file();
  // Stays null until the stream has been opened. The cleanup at the end depends on this: when the
  // destination already exists, the throw below leaves that file undeleted.
  cmnStream* file = nullptr;
  bool ok = false;
  try {
    // The name was free when the ticket was read; a file that appeared since is never overwritten.
    if (palFileExistsW(destination.c_str())) throw cmnException(kSource, "Destination exists; dst: %ls", destination.c_str());
    file = new cmnFileStream(destination.c_str(), cmnStream::accessWrite | cmnStream::accessRead,
                             cmnFileStream::createAlways, 0, config() ? config()->jobUserToken() : nullptr);
    auto archive = std::make_unique<opcArchiveZip>(file, opcArchiveZip::modeWrite, options());
    // The package uses the archive through a plain pointer. Declared after it, the package is
    // destroyed first when an exception unwinds.
    auto package = std::make_unique<xpsPackage>(archive.get(), config(), cache(), namespaces(), errorLog(), progress());
    ok = [&]() -> bool {
      auto* newSequence = new xpsDocumentSeq(package.get());
      auto* root = static_cast<opcRoot*>(package->root());
      root->setStartPart(newSequence);
      auto* newDocument = new xpsDocument(package.get());
      // The document is still ours to delete as long as the sequence has not accepted it.
      if (!newSequence->documentAdd(newDocument)) {
        delete newDocument;
        return false;
      }
      if (!archive->commentSet(overlay->name(), 256)) {
        report(kSource, "Failed to set comment in archive");
        return false;
      }
      auto* types = dynamic_cast<opcContentTypes*>(package->contentTypes());
      if (!types || !types->addStandardDefaults()) {
        report(kSource, "Failed to setup default content types");
        return false;
      }
      xpsDocument* source = nullptr;
      if (!sequence->documentQuery(0, source, true) || !source) {
        report(kSource, "Failed to retrieve document from sequence; uri: %ls", sequence->name());
        return false;
      }
      // The query handed the document over, so it is freed on whichever path leaves the lambda.
      std::unique_ptr<xpsDocument> held(source);
      if (!source->digest()) return false;
      xpsPage* page = nullptr;
      if (!source->pageQuery(0, page, true) || !page) {
        report(kSource, "Failed to get page from document; uri: %ls", source->name());
        return false;
      }
      // An abort requested by now counts as a failure, so the unfinished file is removed below.
      if (!page->digest() || !page->xamlLoad(false) || (progress() && progress()->abortRequested())) {
        delete page;
        return false;
      }
      // The overlay page is written without a print ticket; pageNameResources() passes over ticket
      // parts as well.
      page->setTicket(nullptr);
      // Renaming comes before the first write, so that what is written refers to the final names.
      if (!rename(newSequence, 0)) return report(kSource, "Failed to rename document sequence"), false;
      if (!rename(newDocument, 0)) return report(kSource, "Failed to rename document"), false;
      if (!rename(page, 0)) {
        delete page;
        return report(kSource, "Failed to rename page"), false;
      }
      if (!pageNameResources(page)) {
        report(kSource, "Failed to name page resources; uri: %ls", page->name());
        delete page;
        return false;
      }
      if (!root->write(package.get())) return report(kSource, "Failed to write root relationship"), false;
      if (!newSequence->write(package.get()))
        return report(kSource, "Failed to write document sequence; uri: %ls", newSequence->name()), false;
      if (!newDocument->write(package.get()))
        return report(kSource, "Failed to write document; uri: %ls", newDocument->name()), false;
      if (!page->write(package.get())) {
        report(kSource, "Failed to write page; uri: %ls", page->name());
        delete page;
        return false;
      }
      // Once this succeeds the page belongs to the document, which is why the failure branch here
      // deletes it and the next one does not.
      if (!newDocument->pageAdd(page)) {
        report(kSource, "Failed to add page to document; uri: %ls", newDocument->name());
        delete page;
        return false;
      }
      // Completed from the inside out: the document, the sequence that lists it, then the archive.
      // The first failure skips the rest.
      if (!newDocument->complete() || !newSequence->complete() || !archive->close()) {
        report(kSource, "Failed to close/complete archive");
        return false;
      }
      return true;
    }();
    package.reset();
    // The archive goes after the package that uses it and before the file beneath it is closed.
    archive.reset();
  } catch (const cmnException&) {
    ok = false;
  } catch (const std::exception& e) {
    report(kSource, "Exception - %s", e.what());
    ok = false;
  }
  if (file) {
    // A failed close turns success into failure, since the data may not have reached the file. The
    // stream is closed and released before the delete, so this code no longer holds the file open.
    if (!file->close()) ok = false;
    file->release();
    if (!ok) palFileDeleteW(destination.c_str());
  }
  return ok;
}
