// Page tool: draws the pages of an XPS package the way the consumer will, for the python comparisons.
//   page_tool draw DOC.xps PAGE DPI OUT.pgm [BANDROWS...]
//     draws page PAGE (1 = the first of the first document) at DPI into an 8-bit gray PGM; with several
//     band heights (0: the page in one band) every drawing starts from a fresh parse and all must agree
//     bit for bit, or the tool fails.
//     With PAGE_TOOL_INSETS=1 the groups move the elements that lie inside their members.
//     Glyph runs draw through the font engine's rip, or with PAGE_TOOL_RIP=gdi through the system text path.
//   page_tool roundtrip DOC.xps PAGE DPI OUT.fpage
//     parses the page, writes it to OUT.fpage, parses that and draws both: they must agree.
// The page parts are found from the package's relationships and the document markup; each page's
// related parts are marked before it is parsed.
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "filter/raster_font.h"
#include "filter/xaml_job_services.h"
#include "fonts/rip/font_rip.h"
#include "foundation/core/error_log.h"
#include "foundation/stream/file_stream.h"
#include "foundation/xml/xml_writer.h"
#include "image/raster_image.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_fixed_page.h"
#include "page_env.h"
#include "tests/markup/string_sink.h"
#include "tests/support/test_config.h"
#include "tests/opc/package_tool.h"

namespace {

using opctest::narrow;
using opctest::wide;

std::string readPart(opctest::OpenPackage& p, const std::u16string& name) {
  cmnStream* s = p.archive->partOpen(name.c_str(), cmnStream::accessRead | 0x8, -1);
  if (!s) return {};
  std::string out;
  char buf[65536];
  uint32_t n = 0;
  while (s->read(buf, sizeof buf, n) && n) out.append(buf, n);
  s->release();
  return out;
}

// The Source attributes of the elements named, resolved against the part.
std::vector<std::u16string> sources(opcPart* from, const std::string& text, const std::string& element) {
  std::vector<std::u16string> out;
  for (size_t at = text.find("<" + element); at != std::string::npos; at = text.find("<" + element, at + 1)) {
    const size_t end = text.find('>', at);
    const size_t src = text.find("Source=\"", at);
    if (src == std::string::npos || src > end) continue;
    const size_t q = text.find('"', src + 8);
    cmnString resolved{size_t(0)};
    if (from->resolvePartUri(wide(text.substr(src + 8, q - src - 8)).c_str(), resolved))
      out.push_back(resolved.c_str());
  }
  return out;
}

// Page part names in document order.
std::vector<std::u16string> pages(opctest::OpenPackage& p, const std::vector<opctest::Relationship>& rels) {
  std::vector<std::u16string> out;
  for (const opctest::Relationship& r : rels) {
    if (r.source != u"/" || r.type.find(u"fixedrepresentation") == std::u16string::npos) continue;
    opcPart* seq = p.cache->find(r.target.c_str());
    if (!seq) continue;
    for (const std::u16string& doc : sources(seq, readPart(p, r.target), "DocumentReference")) {
      opcPart* d = p.cache->find(doc.c_str());
      if (!d) d = p.cache->partGet(doc.c_str(), 0, p.package.get());
      if (!d) continue;
      for (const std::u16string& page : sources(d, readPart(p, doc), "PageContent")) out.push_back(page);
    }
  }
  return out;
}

// The job-long managers of the package's raster images (they outlive every package the tool opens).
struct ImageJob {
  ImageJob() : memory(256u << 20), colors(qzrColorOptions{}, &out, &memory) {
    colors.setFormats();
    const char* r = std::getenv("PAGE_TOOL_RIP");
    if (r && std::string(r) == "gdi")
      rip = std::make_unique<qzrFontRipGdi>(&memory, config);
    else
      rip = std::make_unique<qzrFontRipPelm>(&memory, config);
    services.setFontRip(rip.get());
  }
  mtest::PageOut out;
  qzrMemMgr memory;
  qzrColorMgr colors;
  tsupport::TestConfig config;
  std::unique_ptr<qzrFontRip> rip;  // the font parts' rip: outlives every package
  cimXamlServices services;
};
ImageJob& imageJob() {
  static ImageJob job;
  return job;
}

class Tool {
 public:
  Tool(const std::string& path, int page) : m_package(path) {
    m_package.factory.images = [](const char16_t* uri, uint32_t type, opcPackage* package) -> opcPart* {
      return new qzrImage(&imageJob().memory, uri, type, package, &imageJob().colors);
    };
    m_package.factory.fonts = [](const char16_t* uri, uint32_t type, opcPackage* package) -> opcPart* {
      return new cimFont(imageJob().rip.get(), uri, type, package);
    };
    if (!opctest::listParts(m_package, m_rels)) throw std::runtime_error("cannot walk the package");
    const std::vector<std::u16string> all = pages(m_package, m_rels);
    if (page < 1 || size_t(page) > all.size()) throw std::runtime_error("no such page");
    m_name = all[size_t(page) - 1];
    m_part = m_package.cache->find(m_name.c_str());
    if (!m_part) m_part = m_package.cache->partGet(m_name.c_str(), 0, m_package.package.get());
    if (!m_part) throw std::runtime_error("no page part");
    for (opcPart* r : m_part->related()) r->markAdd();
    m_text = readPart(m_package, m_name);
    if (const char* v = std::getenv("PAGE_TOOL_INSETS")) m_config.setCollectInsets(v[0] == '1');
  }

  std::unique_ptr<xamlFixedPage> parse(const std::string& text) {
    xamlNode* n = mtest::parsePage(m_factory, m_package.namespaces, text, m_part);
    if (!n) throw std::runtime_error("page did not parse");
    return std::unique_ptr<xamlFixedPage>(static_cast<xamlFixedPage*>(n));
  }

  std::vector<uint8_t> draw(const std::string& text, double dpi, uint32_t rows, int32_t& w, int32_t& h) {
    auto page = parse(text);
    return mtest::drawPage(m_factory, page.get(), dpi, rows, w, h, &m_config);
  }

  std::string write(const std::string& text) {
    auto page = parse(text);
    std::string out;
    auto* sink = new mtest::StringSink();
    bool ok;
    {
      xmlWriter w(sink, xmlWriter::encodingUtf8, m_package.namespaces, false, false);
      ok = page->writePart(&w, m_part, &m_package.namespaces, nullptr) && w.close();
    }
    out = sink->bytes;
    sink->release();
    if (!ok) throw std::runtime_error("page did not write");
    return out;
  }

  const std::string& text() const noexcept { return m_text; }

 private:
  opctest::OpenPackage m_package;
  std::vector<opctest::Relationship> m_rels;
  std::u16string m_name;
  opcPart* m_part = nullptr;
  std::string m_text;
  xamlFactory m_factory{&imageJob().services};
  tsupport::TestConfig m_config;
};

bool writePgm(const std::string& path, const std::vector<uint8_t>& g, int32_t w, int32_t h) {
  std::ofstream f(path, std::ios::binary);
  f << "P5\n" << w << " " << h << "\n255\n";
  f.write(reinterpret_cast<const char*>(g.data()), std::streamsize(g.size()));
  return bool(f);
}

int run(int argc, char** argv) {
  if (argc < 6) return 2;
  const std::string mode = argv[1];
  Tool tool(argv[2], std::atoi(argv[3]));
  const double dpi = std::atof(argv[4]);
  int32_t w = 0, h = 0;
  if (mode == "draw") {
    std::vector<uint32_t> rows;
    for (int i = 6; i < argc; ++i) rows.push_back(uint32_t(std::atoi(argv[i])));
    if (rows.empty()) rows.push_back(0);
    std::vector<uint8_t> first;
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      std::vector<uint8_t> g = tool.draw(tool.text(), dpi, rows[i], w, h);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      std::fprintf(stderr, "bands of %u rows: %.1f ms\n", rows[i], ms);
      if (i == 0) {
        first = std::move(g);
      } else if (g != first) {
        std::fprintf(stderr, "bands of %u rows differ from bands of %u rows\n", rows[i], rows[0]);
        return 1;
      }
    }
    return writePgm(argv[5], first, w, h) ? 0 : 1;
  }
  if (mode == "roundtrip") {
    const std::string written = tool.write(tool.text());
    std::ofstream(argv[5], std::ios::binary) << written;
    const std::vector<uint8_t> a = tool.draw(tool.text(), dpi, 0, w, h);
    const std::vector<uint8_t> b = tool.draw(written, dpi, 0, w, h);
    if (a != b) {
      std::fprintf(stderr, "the written page draws differently\n");
      return 1;
    }
    return 0;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  cmnErrorLog log(nullptr, 100000);
  cmnErrorLog::makeActive(&log);
  int rc = 2;
  try {
    rc = run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    rc = 1;
  }
  for (const cmnErrorEvent& e : log) std::fprintf(stderr, "%s\n", e.text ? e.text : "");
  cmnErrorLog::makeActive(nullptr);
  if (rc == 2) std::fprintf(stderr, "usage: page_tool draw|roundtrip DOC.xps PAGE DPI OUT [BANDROWS...]\n");
  return rc;
}
