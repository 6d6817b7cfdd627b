// The FixedPage element: its grammar, content and bleed box rules, header-only parses and the page
// written back through xmllint.
#include <fstream>

#include "geometry_fixture.h"
#include "markup/xaml_fixed_page.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

using namespace mtest;

namespace {

// Both helpers trade in plain strings, so a test can parse markup, write the page out and feed
// that output to a second parse.
class FixedPage : public MarkupTest {
 protected:
  xamlFactory plain{&services};  // the library's own element kinds

  // Gives back a null pointer when the parser refuses the page. Otherwise the caller owns the
  // node. Callers start attrs with a space.
  xamlFixedPage* parsePage(const std::string& attrs, const std::string& body = "", bool headerOnly = false) {
    const std::string text = pageText(body, attrs);
    // The stream is handed the address of text's own bytes, so text stays in scope until after the
    // release below.
    cmnStreamMem* s = new cmnStreamMem(const_cast<char*>(text.data()), static_cast<uint32_t>(text.size()),
                                       cmnStream::accessRead, false);
    xamlNode* r = nullptr;
    {
      // The inner scope ends the reader's life before the stream it reads from is released.
      xmlReader reader(u"/p.fpage", s, namespaces, 0);
      r = plain.parseFixedPage(reader, nullptr, headerOnly);
    }
    s->release();
    // Null passes because a refusal is a legitimate result here. For a real node the type is
    // checked because the static_cast below checks nothing at run time.
    EXPECT_TRUE(!r || r->type() == xamlIdFixedPage);
    return static_cast<xamlFixedPage*>(r);
  }
  std::string writePage(xamlFixedPage& p, const cfgBase* config = nullptr) {
    auto* sink = new StringSink();
    std::string out;
    {
      // The writer is closed and destroyed before the sink's bytes are copied, and the copy is
      // taken before the sink is released.
      xmlWriter w(sink, xmlWriter::encodingUtf8, namespaces, false, false);
      EXPECT_TRUE(p.writePart(&w, nullptr, &namespaces, config));
      EXPECT_TRUE(w.close());
    }
    out = sink->bytes;
    sink->release();
    return out;
  }
  static std::string box(const xamlRect_t& r) {
    char b[96];
    // %g drops trailing zeros, so 816.0 prints as 816 and the tables can hold short literals.
    std::snprintf(b, sizeof b, "%g,%g,%g,%g", double(r.x0), double(r.y0), double(r.x1), double(r.y1));
    return b;
  }
};

}  // namespace

TEST_F(FixedPage, GrammarAndBoxes) {
  // Box attributes are x, y, width, height, while box() prints corners: ContentBox 10,10,80,180
  // becomes 10,10,90,190. A content box reaching past the page is refused (10 + 100 = 110 on a
  // width of 100), but a bleed box that does not cover the page is quietly replaced by the page
  // rectangle.
  const struct {
    const char* attrs;
    const char* content;  // "!" and a message for a refusal
    const char* bleed;
  } cases[] = {
      {" Width='816' Height='1056' xml:lang='en-US'", "0,0,816,1056", "0,0,816,1056"},
      {" Width='100' Height='200' xml:lang='de' ContentBox='10,10,80,180' BleedBox='-5,-5,110,210'", "10,10,90,190",
       "-5,-5,105,205"},
      {" Width='100' Height='200' xml:lang='de' BleedBox='5,5,50,50'", "0,0,100,200", "0,0,100,200"},
      {" Width='100' Height='200' xml:lang='de' ContentBox='10,10,100,10'", "!Invalid content box; box: (10, 10, 110, 20)",
       ""},
      {" Width='100' Height='200' xml:lang='de' Name='Page1'", "0,0,100,200", "0,0,100,200"},
      {" Width='0.5' Height='200' xml:lang='de'", "!", ""},
      {" Height='200' xml:lang='de'", "!", ""},
      {" Width='100' Height='200'", "!", ""},
      {" Width='100' Height='200' xml:lang='de' Unknown='1'", "!Unexpected attribute; nm: Unknown", ""},
  };
  for (const auto& c : cases) {
    // Only messages added after this point count, so an earlier row's refusal cannot satisfy this
    // one.
    const size_t before = msgs().size();
    std::unique_ptr<xamlFixedPage> p(parsePage(c.attrs));
    if (c.content[0] == '!') {
      EXPECT_EQ(p, nullptr) << c.attrs;
      bool found = false;
      const auto all = msgs();
      // A bare "!" leaves an empty search text, which matches any message, but at least one new
      // message must still have been logged.
      for (size_t i = before; i < all.size(); ++i) found = found || all[i].find(c.content + 1) != std::string::npos;
      EXPECT_TRUE(found) << c.attrs << " -> " << lastMessage();
      continue;
    }
    ASSERT_NE(p, nullptr) << c.attrs << " -> " << lastMessage();
    EXPECT_EQ(box(p->contentBox()), c.content) << c.attrs;
    EXPECT_EQ(box(p->bleedBox()), c.bleed) << c.attrs;
  }
}

TEST_F(FixedPage, HeaderOnlyAndResources) {
  // The unknown element in the body does no harm, as a header-only parse returns the attributes
  // and no children.
  std::unique_ptr<xamlFixedPage> h(parsePage(" Width='10' Height='20' xml:lang='fr'", "<Bogus/>", true));
  ASSERT_NE(h, nullptr) << lastMessage();
  EXPECT_EQ(h->width(), 10.0f);
  EXPECT_EQ(narrow(h->language()), "fr");
  EXPECT_EQ(h->firstChild(), nullptr);
  std::unique_ptr<xamlFixedPage> r(parsePage(
      " Width='10' Height='20' xml:lang='fr'",
      "<FixedPage.Resources><ResourceDictionary><PathGeometry x:Key='g' Figures='M 0,0 L 1,1'/>"
      "</ResourceDictionary></FixedPage.Resources>"));
  ASSERT_NE(r, nullptr) << lastMessage();
  ASSERT_NE(r->resources(), nullptr);
  EXPECT_NE(r->resources()->find(u"g"), nullptr);
  xamlFixedPage empty(100, 50);
  EXPECT_EQ(narrow(empty.language()), "en-US");
  EXPECT_EQ(box(empty.contentBox()), "0,0,100,50");
  // With no explicit boxes set, both follow the page size, even after a resize.
  empty.setPageSize(30, 40);
  EXPECT_EQ(box(empty.bleedBox()), "0,0,30,40");
}

TEST_F(FixedPage, WrittenPagesPassXmllint) {
  std::unique_ptr<xamlFixedPage> p(parsePage(
      " Width='816' Height='1056' xml:lang='en-US' ContentBox='10,10,700,1000' BleedBox='-5,-5,830,1070'",
      "<FixedPage.Resources><ResourceDictionary><PathGeometry x:Key='g' FillRule='NonZero' "
      "Figures='M 0,0 L 1,1 A 2,2 0 1 1 5,5 Z'/></ResourceDictionary></FixedPage.Resources>"));
  ASSERT_NE(p, nullptr) << lastMessage();
  // This content box equals the page rectangle, so the writer is expected to leave the attribute
  // out.
  std::unique_ptr<xamlFixedPage> same(parsePage(" Width='816' Height='1056' xml:lang='en-US' ContentBox='0,0,816,1056'"));
  ASSERT_NE(same, nullptr);
  TestConfig lastRef;
  lastRef.setLastRefSwitch(true);
  // The last two outputs come from the same page and differ only in the config passed.
  const std::string a = writePage(*p), b = writePage(*same), c = writePage(*same, &lastRef);
  // Corners turn back into a size on writing: 10,10,710,1010 is written as 10,10,700,1000.
  EXPECT_NE(a.find("ContentBox=\"10,10,700,1000\""), std::string::npos) << a;
  EXPECT_NE(a.find("BleedBox=\"-5,-5,830,1070\""), std::string::npos) << a;
  EXPECT_EQ(b.find("ContentBox"), std::string::npos) << b;
  EXPECT_EQ(b.find("BleedBox"), std::string::npos) << b;
  EXPECT_NE(c.find("Ignorable=\"orv\""), std::string::npos) << c;
  tsupport::TempDir dir("markup_page_");
  int i = 0;
  for (const std::string* s : {&a, &b, &c}) {
    const std::string f = dir.file("p" + std::to_string(i++) + ".xml");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // xmllint opens it.
    std::ofstream(f, std::ios::binary) << *s;
    int status = 0;
    // Redirecting stderr puts xmllint's complaints into the failure text.
    const std::string lint = tsupport::run("xmllint --noout " + tsupport::quote(f) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << lint << *s;
  }
  // And back: the same boxes and resources.
  cmnStreamMem* s = new cmnStreamMem(const_cast<char*>(a.data()), uint32_t(a.size()), cmnStream::accessRead, false);
  xamlNode* again;
  {
    xmlReader reader(u"/p.fpage", s, namespaces, 0);
    again = plain.parseFixedPage(reader, nullptr, false);
  }
  s->release();
  ASSERT_NE(again, nullptr) << lastMessage();
  auto* q = static_cast<xamlFixedPage*>(again);
  // Compared with the first parse rather than literals, so this checks that writing and reading
  // lose nothing.
  EXPECT_EQ(box(q->contentBox()), box(p->contentBox()));
  EXPECT_EQ(box(q->bleedBox()), box(p->bleedBox()));
  ASSERT_NE(q->resources(), nullptr);
  EXPECT_NE(q->resources()->find(u"g"), nullptr);
  delete again;
}
