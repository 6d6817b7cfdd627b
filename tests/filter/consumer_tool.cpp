// consumer_tool: prints every page of an XPS package through the page loader, the page sink and the
// print path's consumer into the recording output module, whose call log keeps each band's bytes.
//   consumer_tool PACKAGE DPI LOG [BAND_BYTES]
// The module answers a 24-bit blue-green-red format at DPI and has no colour or texture slots, so the
// filter makes its own colours and textures. Glyph runs print through the font engine's rip, or with
// CONSUMER_TOOL_RIP=gdi through the system text path. Exit status 1 with the job log on standard error
// when the job fails.
#include <stdlib.h>

#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "filter/consumer.h"
#include "filter/part_factory.h"
#include "filter/xaml_job_services.h"
#include "fonts/rip/font_rip.h"
#include "foundation/opc/opc_archive.h"
#include "foundation/stream/file_stream.h"
#include "package/package_root.h"
#include "filter/output/out_band.h"
#include "filter/output/out_media.h"
#include "filter/page_stages.h"
#include "raster/memory/mem_mgr.h"
#include "services/exports/vyx_exports.h"
#include "tests/filter/chain_env.h"
#include "tests/ticket/ticket_test_util.h"

namespace {

using namespace chain;

std::string hex(const void* data, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<const uint8_t*>(data)[i];
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// The test configuration with the band memory given.
class ToolConfig : public Config {
 public:
  explicit ToolConfig(uint32_t band) : Config(Switches{}), m_band(band) {}
  uint32_t bandSize() const override { return m_band ? m_band : Config::bandSize(); }

 private:
  uint32_t m_band;
};

int fail(const cmnErrorLog& log, const char* what) {
  std::fprintf(stderr, "%s\n", what);
  for (const cmnErrorEvent& e : log) std::fprintf(stderr, "%s: %s\n", e.source, e.text ? e.text : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: consumer_tool PACKAGE DPI LOG [BAND_BYTES]\n");
    return 2;
  }
  const std::string log = argv[3];
  const uint32_t dpi = uint32_t(std::stoul(argv[2]));
  VyoMediaRequest request{};
  request.xResolution = request.yResolution = dpi;
  VyoMediaFormat answer;
  cimOutOwnMediaFormat(request, answer);
  // Erased pixels white: the bands start as paper.
  answer.formatA.flags |= VYO_FORMAT_WHITE_HI;
  const std::string script = log + ".script";
  std::ofstream(script) << "log " << log << "\nslots 0 1 4 5 7 8 9 10 11 12 13 14 15\nquery 5 0 "
                        << hex(&answer, sizeof answer) << "\n";
  setenv("TOVREL_RECORDING_SCRIPT", script.c_str(), 1);
  vyxServicesRegisterOrdinals(nullptr);

  cmnErrorLog errors(nullptr, 1000);
  cmnErrorLog::makeActive(&errors);
  int status = 0;
  {
    ToolConfig config(argc == 5 ? uint32_t(std::stoul(argv[4])) : 0);
    xmlNamespaceTbl namespaces;
    cimXamlServices services;
    xamlFactory xaml(&services);
    xpsXamlPageMarkup markup(&xaml);
    cimPartFactory factory(&xaml, &markup);
    qzrMemMgr memory(1u << 26);
    // The rip outlives the part cache: its font parts draw through it.
    std::unique_ptr<qzrFontRip> rip;
    const char* ripName = std::getenv("CONSUMER_TOOL_RIP");
    if (ripName && std::string(ripName) == "gdi")
      rip = std::make_unique<qzrFontRipGdi>(&memory, config);
    else
      rip = std::make_unique<qzrFontRipPelm>(&memory, config);
    services.setFontRip(rip.get());
    opcPartCache cache(&factory);
    cmnStream* file = new cmnFileStream(wide(argv[1]).c_str(), cmnStream::accessRead, cmnFileStream::openExisting, 0, nullptr);
    cmnProgress progress;
    tickettest::SinkStream sink;
    {
      opcArchiveZip archive(file, opcArchiveZip::modeRead, cfgPackageOptions(&config));
      xpsConfiguredPackage package(namespaces, &archive, cache, &config, &errors, &progress);
      auto* root = package.digest() ? dynamic_cast<opcRoot*>(package.root()) : nullptr;
      auto* seq = root ? dynamic_cast<xpsDocumentSeq*>(root->startPart()) : nullptr;
      if (!seq) {
        status = fail(errors, "not an XPS package");
      } else {
        std::u16string module = wide(RECORDING_MODULE);
        cimOutSyncBand out(&memory, module.c_str(), u"P1", &sink, &config, &progress);
        cimConsumer consumer(&out, 1, &factory, &config, &namespaces, &memory, rip.get(), &progress);
        bool ok = consumer.jobBegin(seq->cloneWithTicket(false, false, nullptr));
        xpsDocument* doc = nullptr;
        while (ok && seq->documentQuery(0, doc, true) && doc) {
          std::unique_ptr<xpsDocument> own(doc);
          doc->digest();
          ok = consumer.documentBegin(doc->cloneWithTicket(false, false, nullptr));
          xpsPackage::PageLoad load(
              new xpsPackage::PageSink(doc->ticket(), &package, &consumer, nullptr, 1, 1, nullptr), &consumer);
          xpsPage* page = nullptr;
          while (ok && doc->pageQuery(0, page, true) && page) ok = load.addPage(page);
          ok = ok && load.flush() && consumer.documentEnd();
        }
        ok = ok && consumer.jobEnd();
        if (!ok) status = fail(errors, "the job failed");
      }
    }
    file->release();
  }
  cmnErrorLog::makeActive(nullptr);
  return status;
}
