// Pages over the real page tree: a deferred then full load of a FixedPage part with its resources, and
// pages written back, checked by xmllint.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "filter/xaml_page_markup.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_resource_dictionary.h"
#include "package/page.h"
#include "tests/package/spine_env.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace spine;

class PageXamlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cmnErrorLog::makeActive(&log);
    p.standard();
  }
  // The log is a member of the fixture, so the active pointer is cleared before the log is
  // destroyed with it.
  void TearDown() override { cmnErrorLog::makeActive(nullptr); }
  std::string dump() const {
    std::string s;
    for (const cmnErrorEvent& e : log) s += std::string(e.text ? e.text : "") + "\n";
    return s;
  }
  // xmllint's verdict on the text.
  int xmllint(const std::string& text) {
    tsupport::TempDir dir;
    const std::string file = dir.path() + "/part.xml";
    // The stream is a temporary that ends with this statement, so the file is flushed and closed
    // before xmllint opens it.
    std::ofstream(file, std::ios::binary) << text;
    // Starts away from 0, so a run that sets no status cannot pass for a good verdict.
    int status = -1;
    tsupport::run("xmllint --noout " + tsupport::quote(file) + " 2>&1", &status);
    return status;
  }

  cmnErrorLog log{nullptr, 1000};
  // xaml, markup and p are linked by pointers, each built from the one before it. Their order here
  // is the order of construction and, reversed, of destruction: p goes first and log last.
  xamlFactory xaml;
  xpsXamlPageMarkup markup{&xaml};
  Package p{Switches{}, &markup};
};

TEST_F(PageXamlTest, DeferredThenFullLoadOfAFixedPagePart) {
  p.set("Pages/1.fpage",
        std::string("<FixedPage xmlns='") + kXpsNs + "' xmlns:x='" + kXpsNs +
            "/resourcedictionary-key' Width='793.7' Height='1122.5' xml:lang='en'><FixedPage.Resources><ResourceDictionary>"
            "<MatrixTransform x:Key='M' Matrix='1,0,0,1,4,4'/></ResourceDictionary></FixedPage.Resources></FixedPage>");
  ASSERT_TRUE(p.open());
  std::unique_ptr<xpsPage> page(dynamic_cast<xpsPage*>(p.factory.create(u"/Pages/1.fpage", 7, p.package.get())));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->digest());
  ASSERT_TRUE(page->xamlLoad(true)) << dump();
  auto* root = dynamic_cast<xamlFixedPage*>(page->root());
  ASSERT_NE(root, nullptr);
  EXPECT_FLOAT_EQ(root->width(), 793.7f);
  ASSERT_NE(root->firstChild(), nullptr);
  EXPECT_EQ(root->firstChild()->type(), uint32_t(xamlIdFixedPageDeferred));
  EXPECT_EQ(page->orientation(nullptr), 0u);
  float w = 0, h = 0;
  page->mediaSize(w, h, nullptr, false);
  EXPECT_FLOAT_EQ(h, 1122.5f);

  Destination d;
  EXPECT_FALSE(page->write(d.package.get()));  // a placeholder cannot be written

  ASSERT_TRUE(page->xamlLoad(false)) << dump();
  // The root is asked for again because the full load may build a new tree; the pointer taken
  // after the deferred load is not used past this point.
  root = dynamic_cast<xamlFixedPage*>(page->root());
  ASSERT_NE(root, nullptr);
  // The part holds resources but no page content, so the expanded placeholder leaves no child
  // behind, and M is reached through resources() instead.
  EXPECT_EQ(root->firstChild(), nullptr);
  ASSERT_NE(root->resources(), nullptr);
  EXPECT_NE(root->resources()->find(u"M"), nullptr);
  // This is the same destination that refused the placeholder above, so a failed write must leave
  // the package able to take the same page later.
  ASSERT_TRUE(page->write(d.package.get())) << dump();
  const std::string& text = d.archive.members["Pages/1.fpage"];
  EXPECT_EQ(xmllint(text), 0) << text;
  EXPECT_NE(text.find("MatrixTransform"), std::string::npos) << text;
}

TEST_F(PageXamlTest, BlankPageIsWrittenAsAFixedPage) {
  ASSERT_TRUE(p.open());
  std::unique_ptr<xpsPage> blank(p.factory.createPage(816, 1056, 1, nullptr, p.package.get()));
  ASSERT_NE(blank, nullptr);
  ASSERT_TRUE(blank->setUri(u"/Blank/1.fpage"));
  Destination d;
  ASSERT_TRUE(blank->write(d.package.get())) << dump();
  const std::string& text = d.archive.members["Blank/1.fpage"];
  EXPECT_EQ(xmllint(text), 0) << text;
  // The page was created as 816 by 1056 with orientation 1, which swaps the sides: the written
  // width is 1056, and the content box ends at 1056 across and 816 down.
  EXPECT_NE(text.find("Width=\"1056\""), std::string::npos) << text;
  const xpsRect_t box = blank->contentBox();
  EXPECT_EQ(box.right, 1056.0f);
  EXPECT_EQ(box.bottom, 816.0f);
}

}  // namespace
