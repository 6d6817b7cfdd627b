// spine_walk: walks the spine of an XPS package (sequence, documents, pages) through the print filter's
// part factory and prints what it meets, one line each:
//   sequence NAME ticket TICKET|- scope N|-
//   document NAME ticket TICKET|- scope N|-
//   page NAME NUMBER ticket TICKET|- scope N|-
//   pages COUNT
// usage: spine_walk [--forward-only] PACKAGE
//   --forward-only  the package is read through a stream that cannot go back, as a spooled package
//                   arrives; a line "first-page-at BYTES of TOTAL" tells how far the input had been read
//                   when the first page was handed out.
// Exit status 1 and the job log on standard error when the walk fails.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "config/cfg_package_options.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/stream/file_stream.h"
#include "tests/package/spine_env.h"
#include "tests/support/forward_only_stream.h"
#include "ticket/ticket.h"

namespace {

using namespace spine;

std::string ticketText(xpsPartTicketed* part) {
  ptTicket* t = part->ticket();
  if (!t) return "ticket - scope -";
  return "ticket " + narrow(t->name()) + " scope " + std::to_string(t->scopeLevel);
}

int fail(cmnErrorLog& log) {
  for (const cmnErrorEvent& e : log) std::fprintf(stderr, "%s: %s\n", e.source, e.text ? e.text : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool forwardOnly = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--forward-only") == 0)
      forwardOnly = true;
    else
      path = argv[i];
  }
  if (!path) {
    std::fprintf(stderr, "usage: spine_walk [--forward-only] PACKAGE\n");
    return 2;
  }
  cmnErrorLog log(nullptr, 64);
  cmnErrorLog::makeActive(&log);
  int status = 0;
  try {
    const std::u16string name = wide(path);
    cmnStream* file = new cmnFileStream(name.c_str(), cmnStream::accessRead, cmnFileStream::openExisting, 0, nullptr);
    uint64_t total = 0;
    file->size(total);
    cmnStream* input = file;
    if (forwardOnly) {
      input = new ForwardOnly(file);
      file->release();
    }
    Switches s;
    Config config(s);
    xmlNamespaceTbl namespaces;
    xpsPartFactory factory(nullptr);
    opcPartCache cache(&factory);
    {
      opcArchiveZip archive(input, opcArchiveZip::modeRead, cfgPackageOptions(&config));
      xpsConfiguredPackage package(namespaces, &archive, cache, &config, &log, nullptr);
      auto* root = dynamic_cast<opcRoot*>(package.root());
      auto* seq = root && package.digest() ? dynamic_cast<xpsDocumentSeq*>(root->startPart()) : nullptr;
      uint32_t pages = 0;
      bool ok = seq != nullptr;
      bool first = true;
      while (ok) {
        xpsDocument* doc = nullptr;
        if (!(ok = seq->documentQuery(0, doc, true)) || !doc) break;
        if (first) std::printf("sequence %s %s\n", narrow(seq->name()).c_str(), ticketText(seq).c_str());
        std::unique_ptr<xpsDocument> ownDoc(doc);
        bool header = false;
        for (;;) {
          xpsPage* page = nullptr;
          if (!(ok = doc->pageQuery(0, page, true)) || !page) break;
          std::unique_ptr<xpsPage> ownPage(page);
          if (!header) std::printf("document %s %s\n", narrow(doc->name()).c_str(), ticketText(doc).c_str());
          header = true;
          if (first && forwardOnly) std::printf("first-page-at %lld of %llu\n", (long long)input->tell(), (unsigned long long)total);
          first = false;
          if (!(ok = page->digest())) break;
          std::printf("page %s %u %s\n", narrow(page->name()).c_str(), page->pageNumber(), ticketText(page).c_str());
          ++pages;
        }
      }
      if (ok) std::printf("pages %u\n", pages);
      if (!ok) status = fail(log);
    }
    input->release();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    status = fail(log);
  }
  cmnErrorLog::makeActive(nullptr);
  return status;
}
