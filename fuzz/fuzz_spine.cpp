// Mutated packages walked through the spine: the sequence, its documents and their pages handed out one
// at a time, every page digested with its relationships and resources (resource dictionaries parsed by
// the page markup), over a random-access and a forward-only source.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "config/cfg_package_options.h"
#include "filter/xaml_page_markup.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/stream/stream_mem.h"
#include "fuzz/forward_only_stream.h"
#include "markup/xaml_factory.h"
#include "tests/package/spine_env.h"

namespace {

using namespace spine;

constexpr int kMaxPages = 2000;

void walk(cmnStream* source, bool forwardOnly) {
  Switches s;
  s.relationSearchDistance = forwardOnly ? 4 : 0xFFFFFFFFu;
  Config config(s);
  xmlNamespaceTbl namespaces;
  xamlFactory xaml;
  xpsXamlPageMarkup markup(&xaml);
  xpsPartFactory factory(&markup);
  opcPartCache cache(&factory);
  opcArchiveZip archive(source, opcArchiveZip::modeRead, cfgPackageOptions(&config));
  xpsConfiguredPackage package(namespaces, &archive, cache, &config, cmnErrorLog::active(), nullptr);
  auto* root = dynamic_cast<opcRoot*>(package.root());
  if (!root || !package.digest()) return;
  auto* seq = dynamic_cast<xpsDocumentSeq*>(root->startPart());
  if (!seq) return;
  int pages = 0;
  for (int pass = 0; pass < 2 && pages < kMaxPages; ++pass) {
    for (;;) {
      xpsDocument* doc = nullptr;
      // The back of the sequence on the second pass, after a reset, as the walk reads in reverse.
      if (!seq->documentQuery(pass == 0 ? 0 : -1, doc, true) || !doc) break;
      std::unique_ptr<xpsDocument> owned(doc);
      uint32_t count = 0;
      if (pass == 1 && !doc->pageCount(count)) break;
      for (; pages < kMaxPages; ++pages) {
        xpsPage* page = nullptr;
        if (!doc->pageQuery(0, page, true) || !page) break;
        std::unique_ptr<xpsPage> ownedPage(page);
        page->digest();
      }
    }
    seq->reset();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  fuzzBothSources(data, size, walk);
  return 0;
}
