// Chains of page stages over generated packages: a document of pages with their own tickets, a
// consumer that records each side it is given (and the sheets the page sink closes), and test stages.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filter/page_stages.h"
#include "filter/xaml_page_markup.h"
#include "layout/xps_consumer.h"
#include "markup/xaml_factory.h"
#include "package/document.h"
#include "package/document_seq.h"
#include "package/page.h"
#include "tests/package/spine_env.h"
#include "ticket/ticket.h"

namespace chain {

using namespace spine;

inline std::string duplexTicket(bool twoSided) {
  return "<psf:Feature name='psk:DocumentDuplex'><psf:Option name='psk:" +
         std::string(twoSided ? "TwoSidedLongEdge" : "OneSided") + "'/></psf:Feature>";
}
inline std::string forceFront() {
  return "<psf:Feature name='psk:PageForceFrontSide'><psf:Option name='psk:ForceFrontSide'/></psf:Feature>";
}
inline std::string pageCopies(int n) {
  return "<psf:ParameterInit name='psk:PageCopies'><psf:Value xsi:type='xsd:integer'>" + std::to_string(n) +
         "</psf:Value></psf:ParameterInit>";
}

// One page of the document: its size and the body of its own ticket (none when empty).
struct PageSpec {
  PageSpec(std::string t = "", std::string b = "") : ticket(std::move(t)), body(std::move(b)) {}
  std::string ticket;
  std::string body;  // FixedPage content
};
inline std::vector<PageSpec> plainPages(size_t n) { return std::vector<PageSpec>(n); }

// A package of one document.
struct Doc {
  // The package's switches, named so that a braced list of pages never reads as them.
  struct With {
    explicit With(const Switches& v) : switches(v) {}
    Switches switches;
  };
  explicit Doc(const std::vector<PageSpec>& pages, const std::string& docTicket = "")
      : Doc(pages, docTicket, With(Switches{})) {}
  Doc(const std::vector<PageSpec>& pages, const std::string& docTicket, With with) : p(with.switches, &markup) {
    cmnErrorLog::makeActive(&log);
    p.standard();
    std::vector<std::string> names;
    for (size_t i = 0; i < pages.size(); ++i) {
      const std::string name = "Pages/" + std::to_string(i + 1) + ".fpage";
      names.push_back(name);
      p.set("Documents/1/" + name, std::string("<FixedPage xmlns='") + kXpsNs +
                                       "' Width='816' Height='1056' xml:lang='en'>" + pages[i].body + "</FixedPage>");
      if (!pages[i].ticket.empty()) {
        p.set("Documents/1/Pages/" + std::to_string(i + 1) + ".tkt", ticket(pages[i].ticket));
        p.set("Documents/1/Pages/_rels/" + std::to_string(i + 1) + ".fpage.rels",
              rels({{kTicketRel, std::to_string(i + 1) + ".tkt"}}));
      }
    }
    p.set("Documents/1/FixedDocument.fdoc", document(names));
    if (!docTicket.empty()) {
      p.set("Documents/1/doc.tkt", ticket(docTicket));
      p.set("Documents/1/_rels/FixedDocument.fdoc.rels", rels({{kTicketRel, "doc.tkt"}}));
    }
    p.set("seq.fdseq", sequence({"/Documents/1/FixedDocument.fdoc"}));
    opened = p.open();
    xpsDocument* d = nullptr;
    if (opened && p.sequence()->documentQuery(0, d, true)) doc.reset(d);
    if (doc && doc->digest() && doc->ticket()) doc->ticket()->digest();
  }
  ~Doc() {
    doc.reset();
    cmnErrorLog::makeActive(nullptr);
  }
  // Every page of the document into the chain; false at the first refusal (the rest stay unread).
  bool feed(xpsLayout& first, int* fed = nullptr) {
    xpsPage* page = nullptr;
    int n = 0;
    while (doc->pageQuery(0, page, true) && page) {
      ++n;
      if (fed) *fed = n;
      if (!first.addPage(page)) return false;
    }
    return true;
  }
  std::string messages() const {
    std::string s;
    for (const cmnErrorEvent& e : log) s += std::string(e.source) + ": " + (e.text ? e.text : "") + "\n";
    return s;
  }

  cmnErrorLog log{nullptr, 1000};
  xamlFactory xaml;
  xpsXamlPageMarkup markup{&xaml};
  Package p;
  bool opened = false;
  std::unique_ptr<xpsDocument> doc;
};

// The page name's number ("/Documents/1/Pages/3.fpage" -> "3"), "blank" for blank pages, "copy" for clones.
inline std::string label(const xpsPage& page) {
  if (page.flags() & xpsPage::flagBlank) return "blank";
  const std::string n = narrow(page.name());
  if (n.empty() || n[0] == '@') return "copy" + std::to_string(page.pageNumber());
  const size_t slash = n.rfind('/'), dot = n.rfind('.');
  return n.substr(slash + 1, dot - slash - 1);
}

// Records each side: "label" plus ":pc=N" for the page copy count of its ticket (none: nothing).
class RecordingConsumer : public xpsConsumer {
 public:
  RecordingConsumer() : xpsConsumer(1, nullptr, nullptr, nullptr, nullptr, nullptr) {}
  void finish() override {}
  bool walkEnd() override { return true; }
  bool documentBegin(xpsDocument* d) override {
    delete d;
    return true;
  }
  bool documentEnd() override { return true; }
  bool jobBegin(xpsDocumentSeq* s) override {
    delete s;
    return true;
  }
  bool jobEnd() override { return true; }
  bool capManualDuplex() override { return manualDuplex; }
  bool deliverPage(xpsPage* page) override {
    std::unique_ptr<xpsPage> own(page);
    return record(*page);
  }
  // Records the side; false for the delivery that is to fail.
  bool record(const xpsPage& page) {
    ++delivered;
    if (failAt && delivered == failAt) return false;
    std::string s = label(page);
    if (ptTicket* t = page.ticket()) s += ":pc=" + std::to_string(t->getPageCopies());
    if (!sheets.empty()) sheets.back().push_back(s);
    sides.push_back(s);
    return true;
  }
  // Opens a sheet record (the sink closes sheets at its flush).
  void sheetMark() {
    if (sheets.empty() || !sheets.back().empty()) sheets.emplace_back();
  }
  std::vector<std::vector<std::string>> sheetList() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& s : sheets)
      if (!s.empty()) out.push_back(s);
    return out;
  }

  bool manualDuplex = false;
  int failAt = 0;
  int delivered = 0;
  std::vector<std::string> sides;
  std::vector<std::vector<std::string>> sheets;
};

// A page sink that opens a sheet record before each delivery it makes.
class MarkingSink : public xpsPackage::PageSink {
 public:
  MarkingSink(RecordingConsumer& c, ptTicket* ticket, opcPackage* package, uint32_t sinkCopies = 1,
              uint32_t passes = 1, bool* stop = nullptr)
      : PageSink(ticket, package, &c, nullptr, sinkCopies, passes, stop), m_c(c) {}
  bool flush() override {
    m_c.sheetMark();
    return PageSink::flush();
  }

 private:
  RecordingConsumer& m_c;
};

}  // namespace chain
