// A fixture for tests of one page's elements: an active error log to read messages back from, the
// page's parser, the brush filling its last Path, and the page drawn band by band in gray.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/xml/xml_namespace.h"
#include "foundation/xml/xml_writer.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_path.h"
#include "tests/markup/page_env.h"

namespace mtest {

class PageFixture : public ::testing::Test {
 protected:
  void SetUp() override { resetLog(); }
  void TearDown() override { cmnErrorLog::makeActive(nullptr); }
  void resetLog() {
    log = std::make_unique<cmnErrorLog>(nullptr, 100000);
    cmnErrorLog::makeActive(log.get());
  }
  std::unique_ptr<xamlFixedPage> parse(const std::string& text) {
    return std::unique_ptr<xamlFixedPage>(static_cast<xamlFixedPage*>(parsePage(factory, namespaces, text)));
  }
  bool logged(const std::string& text) const {
    for (const cmnErrorEvent& e : *log)
      if (e.text && std::string(e.text).find(text) != std::string::npos) return true;
    return false;
  }
  std::string last() const {
    std::string m;
    for (const cmnErrorEvent& e : *log) m = e.text ? e.text : "";
    return m;
  }
  // The fill of the page's last Path as a brush of kind B, or null.
  template <class B>
  B* lastFill(xamlFixedPage* p) {
    auto* path = dynamic_cast<xamlPath*>(p->lastChild());
    return path ? dynamic_cast<B*>(path->fillBrush()) : nullptr;
  }
  // The page written back as markup.
  std::string write(xamlFixedPage* p) {
    auto* sink = new StringSink();
    std::string out;
    {
      xmlWriter w(sink, xmlWriter::encodingUtf8, namespaces, false, false);
      EXPECT_TRUE(p->writePart(&w, nullptr, &namespaces, nullptr));
      EXPECT_TRUE(w.close());
    }
    out = sink->bytes;
    sink->release();
    return out;
  }
  std::vector<uint8_t> draw(const std::string& text, uint32_t rows, double dpi = 96) {
    auto p = parse(text);
    EXPECT_TRUE(p) << last();
    if (!p) return {};
    int32_t w, h;
    return drawPage(factory, p.get(), dpi, rows, w, h);
  }

  std::unique_ptr<cmnErrorLog> log;
  xmlNamespaceTbl namespaces;
  xamlFactory factory;
};

}  // namespace mtest
