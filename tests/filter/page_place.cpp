// Places the pages of a package onto one new sheet the way the layout stages do: each page's content is
// fitted into a target rectangle, turned by an angle (contentsTransform, media scaled), and the sheet
// takes the content over (contentsMerge); the sheet is written alone into a new package.
//
//   page_place [--deferred] SOURCE.xps SHEET.xps WIDTH HEIGHT ANGLE,LEFT,TOP,RIGHT,BOTTOM ...
//
// The n-th placement takes the source's n-th page; sizes in 1/96 inch. With --deferred the pages are
// loaded with placeholders for their content, as the layout stages load them, and the sheet is loaded
// whole before it is written, expanding each placeholder against its own page. Prints the placed content
// rectangle of each page ("placed L T R B"); exit 0 when the sheet was written, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/filter/dump_consumer.h"

int main(int argc, char** argv) {
  const bool deferred = argc > 1 && std::string(argv[1]) == "--deferred";
  if (deferred) {
    --argc;
    ++argv;
  }
  if (argc < 6) {
    std::fprintf(stderr, "usage: page_place SOURCE.xps SHEET.xps WIDTH HEIGHT ANGLE,LEFT,TOP,RIGHT,BOTTOM ...\n");
    return 2;
  }
  struct Place {
    float angle;
    xpsRect_t target;
  };
  std::vector<Place> places;
  for (int i = 5; i < argc; ++i) {
    Place p{};
    if (std::sscanf(argv[i], "%f,%f,%f,%f,%f", &p.angle, &p.target.left, &p.target.top, &p.target.right,
                    &p.target.bottom) != 5) {
      std::fprintf(stderr, "page_place: bad placement %s\n", argv[i]);
      return 2;
    }
    places.push_back(p);
  }
  cmnErrorLog errors(nullptr, 1000);
  cmnErrorLog::makeActive(&errors);
  bool ok = true;
  {
    chain::FilePackage in(argv[1]);
    xpsDocument* doc = nullptr;
    ok = in.opened && in.sequence() && in.sequence()->documentQuery(0, doc, true) && doc;
    std::unique_ptr<xpsDocument> ownDoc(doc);
    if (ok) {
      doc->digest();
      chain::DumpConsumer out(argv[2], &in.config);
      std::unique_ptr<xpsPage> sheet(in.factory.createPage(float(std::atof(argv[3])), float(std::atof(argv[4])), 0,
                                                           nullptr, in.package.get()));
      std::vector<std::unique_ptr<xpsPage>> pages;
      ok = sheet != nullptr;
      for (size_t i = 0; ok && i < places.size(); ++i) {
        xpsPage* page = nullptr;
        ok = doc->pageQuery(0, page, true) && page;
        if (!ok) break;
        pages.emplace_back(page);
        xpsRect_t placed = places[i].target;
        ok = page->digest() && page->xamlLoad(deferred) && page->contentsTransform(placed, nullptr, places[i].angle, true) &&
             sheet->contentsMerge(page);
        if (ok) std::printf("placed %.4f %.4f %.4f %.4f\n", placed.left, placed.top, placed.right, placed.bottom);
      }
      if (ok && deferred) ok = sheet->xamlLoad(false);
      ok = ok && out.beginDocument() && out.deliverPage(sheet.release());
      ok = out.close() && ok;
    }
  }
  cmnErrorLog::makeActive(nullptr);
  for (const cmnErrorEvent& e : errors) std::fprintf(stderr, "%s: %s\n", e.source, e.text ? e.text : "");
  return ok ? 0 : 1;
}
