// The job's page markup services over the element tree: deferred-content placeholders, turned bounds and
// the dictionaries of dictionary parts through the XAML factory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/xaml_page_markup.h"
#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part.h"
#include "foundation/stream/stream_mem.h"
#include "foundation/xml/xml_namespace.h"
#include "foundation/xml/xml_reader.h"
#include "markup/xaml_canvas.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_resource_dictionary.h"

namespace {

// Exercises the page markup service that sits on the XAML factory, with the fixture's error log
// active while a test runs. Nodes and dictionaries are obtained from the service, inspected
// through their own interfaces and handed back through its destroy call. One test follows a
// placeholder that carries only a part name, one checks rotation arithmetic on plain rectangles,
// and one parses a dictionary and then merges one page into another. A dictionary set on a page
// belongs to that page, so the merge has to move it rather than share it.
class MarkupTest : public ::testing::Test {
 protected:
  void SetUp() override { cmnErrorLog::makeActive(&log); }
  void TearDown() override { cmnErrorLog::makeActive(nullptr); }
  cmnErrorLog log{nullptr, 100};
  xamlFactory factory;
  // Takes the address of factory, so it must stay declared after it: members are built in order
  // and destroyed in reverse.
  xpsXamlPageMarkup markup{&factory};
};

TEST_F(MarkupTest, PlaceholdersNameTheirPartAndCannotBeWritten) {
  xamlNode* d = markup.createDeferred(u"/Documents/1/Pages/3.fpage");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type(), uint32_t(xamlIdFixedPageDeferred));
  EXPECT_EQ(std::u16string(markup.deferredPart(d)), u"/Documents/1/Pages/3.fpage");
  EXPECT_FALSE(d->write(nullptr));
  // The copy is a separate node with the same part name, so each of the two needs its own destroy.
  xamlNode* c = markup.copy(d);
  EXPECT_NE(c, d);
  EXPECT_EQ(std::u16string(markup.deferredPart(c)), u"/Documents/1/Pages/3.fpage");
  std::vector<xamlNode*> found;
  markup.deferredNodes(d, found);
  EXPECT_EQ(found, std::vector<xamlNode*>{d});
  xamlRect_t out;
  // An inverted rectangle is how a node reports no extent; a placeholder does so even when the
  // clip is unbounded.
  d->computeBounds(xamlMatrix_t::Identity(), xamlRect_t::unbounded(), out);
  EXPECT_TRUE(out.x1 < out.x0);  // no bounds
  markup.destroy(c);
  markup.destroy(d);
}

TEST_F(MarkupTest, TurnedBoundsOfQuarterTurnsSwapTheSides) {
  for (float angle : {90.0f, 270.0f, -90.0f}) {
    SCOPED_TRACE(angle);
    const xpsRect_t r = markup.turnedBounds({0, 0, 816, 1056}, angle);
    EXPECT_FLOAT_EQ(r.width(), 1056.0f);
    EXPECT_FLOAT_EQ(r.height(), 816.0f);
  }
  // A half turn about the origin maps x from 0..816 to -816..0, so the width stays and the left
  // edge becomes -816.
  const xpsRect_t half = markup.turnedBounds({0, 0, 816, 1056}, 180);
  EXPECT_FLOAT_EQ(half.width(), 816.0f);
  EXPECT_FLOAT_EQ(half.left, -816.0f);
  const xpsRect_t none = markup.turnedBounds({10, 20, 30, 40}, 0);
  EXPECT_FLOAT_EQ(none.left, 10.0f);
  EXPECT_FLOAT_EQ(none.bottom, 40.0f);
}

TEST_F(MarkupTest, DictionariesComeFromTheFactory) {
  opcPart part(u"/r.dict", 19, nullptr);
  xamlResourceDictionary* empty = markup.createResourceDictionary(&part);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->count(), 0u);
  markup.destroy(empty);
  std::string text =
      "<ResourceDictionary xmlns='http://schemas.microsoft.com/xps/2005/06' "
      "xmlns:x='http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key'>"
      "<MatrixTransform x:Key='A' Matrix='1,0,0,1,2,3'/></ResourceDictionary>";
  auto* s = new cmnStreamMem(text.data(), uint32_t(text.size()), cmnStream::accessRead, false);
  xmlNamespaceTbl namespaces;
  xamlResourceDictionary* d = nullptr;
  {
    // The inner scope ends the reader before the stream it reads from is released.
    xmlReader reader(u"/r.dict", s, namespaces, xmlReader::flagNoText | xmlReader::flagNoComments);
    d = markup.parseResourceDictionary(reader, &part);
  }
  s->release();
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d->find(u"A"), nullptr);
  markup.destroy(d);
  // A merged page with resources keeps them with its content, in a Canvas of its own.
  xamlNode* sheet = markup.createFixedPage(10, 10);
  auto* source = static_cast<xamlFixedPage*>(markup.createFixedPage(10, 10));
  xamlResourceDictionary* local = markup.createResourceDictionary(nullptr);  // owned by the page
  source->setResources(local);
  markup.mergeContents(sheet, source);
  EXPECT_EQ(source->resources(), nullptr);
  auto* canvas = dynamic_cast<xamlCanvas*>(sheet->lastChild());
  ASSERT_NE(canvas, nullptr);
  // The same pointer has moved from source to the new canvas. With source's own pointer cleared,
  // destroying both pages below does not reach the dictionary twice.
  EXPECT_EQ(canvas->resources(), local);
  markup.destroy(source);
  markup.destroy(sheet);
}

}  // namespace
