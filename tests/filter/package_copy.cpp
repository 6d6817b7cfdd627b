// Copies a package through the filter's part classes: every document and page of the source is read as
// it arrives and written at once, with the dictionaries, fonts, images and profiles its pages use, by the
// page sink and the dump consumer.
//
//   package_copy SOURCE.xps COPY.xps
//
// Prints one line per document with its page count; exit 0 when the copy is complete, 1 otherwise (the
// filter's messages on stderr).
#include <cstdio>
#include <memory>

#include "tests/filter/dump_consumer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: package_copy SOURCE.xps COPY.xps\n");
    return 2;
  }
  cmnErrorLog errors(nullptr, 1000);
  cmnErrorLog::makeActive(&errors);
  bool ok = true;
  {
    chain::FilePackage in(argv[1]);
    ok = in.opened && in.sequence();
    if (ok) {
      chain::DumpConsumer copy(argv[2], &in.config);
      xpsDocument* doc = nullptr;
      while (ok && in.sequence()->documentQuery(0, doc, true) && doc) {
        std::unique_ptr<xpsDocument> own(doc);
        ok = copy.beginDocument();
        doc->digest();
        xpsPackage::PageLoad load(new chain::MarkingSink(copy, doc->ticket(), in.package.get()), &copy);
        xpsPage* page = nullptr;
        int pages = 0;
        while (ok && doc->pageQuery(0, page, true) && page) {
          ok = load.addPage(page);
          ++pages;
        }
        ok = ok && load.flush();
        std::printf("document: %d pages\n", pages);
      }
      ok = copy.close() && ok;
    }
  }
  cmnErrorLog::makeActive(nullptr);
  for (const cmnErrorEvent& e : errors) std::fprintf(stderr, "%s: %s\n", e.source, e.text ? e.text : "");
  return ok ? 0 : 1;
}
