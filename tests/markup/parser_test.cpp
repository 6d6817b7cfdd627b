// The page parser over dictionary parts and pages made of the test element kinds: the element table,
// resource scopes, property rules, remote dictionaries, and the nesting limit.
#include "markup_test_env.h"

namespace mtest {
namespace {

// Both arguments go into the markup as they are, between double quotes, so neither may hold a
// double quote or a markup character. Malformed matrix text such as 1,0,0,1,0 passes through
// unchanged, which the error cases rely on.
std::string mt(const std::string& key, const std::string& matrix) {
  return "<MatrixTransform x:Key=\"" + key + "\" Matrix=\"" + matrix + "\"/>";
}

class Parser : public MarkupTest {
 protected:
  // The base set-up runs first, then both parts are registered under the names that the expected
  // messages begin with. GoogleTest calls this on a fresh fixture before each test body, so the
  // two pointers are set before a parse uses them.
  void SetUp() override {
    MarkupTest::SetUp();
    dictPart = services.addPart(u"/Resources/d.dict", 19);
    pagePart = services.addPart(u"/Documents/1/Pages/1.fpage", 7);
  }
  // The caller owns the returned tree. The unchecked cast relies on false as the third argument:
  // with it, a FixedPage root is refused, as DictionaryErrors shows. A failed parse gives null,
  // which the cast keeps as null.
  xamlResourceDictionary* parseDict(const std::string& body) {
    return static_cast<xamlResourceDictionary*>(parse(dictText(body), dictPart, false));
  }
  // The root goes straight into a unique_ptr, so a test can compare a temporary result with
  // nullptr and still free a page that parsed against expectation. The body holds only what stands
  // inside the page element, because pageText supplies the root.
  std::unique_ptr<TestContainer> parsePage(const std::string& body) {
    return std::unique_ptr<TestContainer>(static_cast<TestContainer*>(parse(pageText(body), pagePart, true)));
  }
  opcPart* dictPart;
  opcPart* pagePart;
};

TEST_F(Parser, DictionaryPartKeepsOrderAndMatrices) {
  // The keys are given as b, a, c, so a dictionary that sorted its entries would fail the order
  // check below. The text for a has spaces around numbers and commas and must still read as
  // 2,0,0,3,4,5, which gives m11 = 2, m22 = 3 and dy = 5.
  std::unique_ptr<xamlResourceDictionary> d(parseDict(mt("b", "1,0,0,1,0,0") + mt("a", " 2 , 0,0 ,3, 4,5 ") +
                                                      mt("c", "1,2,3,4,5,6")));
  ASSERT_TRUE(d) << lastMessage();
  EXPECT_EQ(d->remotePart(), dictPart);
  EXPECT_TRUE(d->isResource());
  std::vector<std::u16string> keys;
  d->forEach([&](xamlNode* n) { keys.push_back(n->key()); });
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"b", u"a", u"c"}));
  auto* a = static_cast<xamlMatrix*>(d->find(u"a"));
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->matrix().identity);  // parsed text never counts as the identity
  EXPECT_EQ(a->matrix().m11, 2);
  EXPECT_EQ(a->matrix().m22, 3);
  EXPECT_EQ(a->matrix().dy, 5);
  // This is the telling case for the flag: b was written as 1,0,0,1,0,0, the very numbers of an
  // identity matrix, and the flag still stays false.
  EXPECT_FALSE(static_cast<xamlMatrix*>(d->find(u"b"))->matrix().identity);
  EXPECT_EQ(d->find(u"A"), nullptr);  // keys differ by case
}

// Each case gives the text of a whole part and one message it must log. A repeated key is refused
// even though the second matrix differs, and five or seven numbers are refused alike, so a matrix
// takes exactly six. A root without a namespace fails just like one with a foreign namespace.
TEST_F(Parser, DictionaryErrors) {
  struct {
    std::string text;
    std::string message;
  } cases[] = {
      {dictText(mt("k", "1,0,0,1,0,0") + mt("k", "2,0,0,2,0,0")), "/Resources/d.dict(1): Failed to add resource to dictionary"},
      {dictText("<MatrixTransform Matrix=\"1,0,0,1,0,0\"/>"), "/Resources/d.dict[1]: MatrixTransform missing resource Key attribute"},
      {dictText(mt("k", "1,0,0,1,0")), "/Resources/d.dict[1]: Invalid matrix format; val: 1,0,0,1,0"},
      {dictText(mt("k", "1,0,0,1,0,0,7")), "/Resources/d.dict[1]: Invalid matrix format; val: 1,0,0,1,0,0,7"},
      {dictText("<MatrixTransform x:Key=\"k\"/>"), "/Resources/d.dict[1]: Required attribute missing; atr: Matrix"},
      {dictText("<MatrixTransform x:Key=\"k\" Matrix=\"1,0,0,1,0,0\"><Canvas/></MatrixTransform>"),
       "/Resources/d.dict[1]: MatrixTransform cannot have a subelement; nm: Canvas"},
      {dictText("<Unknown/>"), "/Resources/d.dict[1]: Unexpected element; nm: Unknown"},
      {dictText("<ResourceDictionary Source=\"other.dict\"/>"), "/Resources/d.dict[1]: Unexpected element; nm: ResourceDictionary"},
      {"<ResourceDictionary xmlns=\"urn:other\"/>", "/Resources/d.dict[1]: Unrecognized namespace for element; ns: urn:other, nm: ResourceDictionary"},
      {"<ResourceDictionary/>", "/Resources/d.dict[1]: Unrecognized namespace for element; ns: <nul>, nm: ResourceDictionary"},
      {std::string("<ResourceDictionary xmlns=\"") + kXps + "\" Source=\"x\"/>", "/Resources/d.dict[1]: Unexpected element; nm: ResourceDictionary"},
      {pageText(""), "/Resources/d.dict[1]: Unexpected element; nm: FixedPage"},
  };
  for (auto& c : cases) {
    // The cases share one log, so the entry count is taken before each parse. The comparison after
    // it proves that this parse logged something, which finding the text in the log would not
    // prove by itself.
    const uint32_t before = log.count();
    EXPECT_EQ(parse(c.text, dictPart, false), nullptr) << c.text;
    EXPECT_TRUE(hasMessage(c.message)) << c.text << "\n" << lastMessage();
    EXPECT_GT(log.count(), before);
  }
}

TEST_F(Parser, PageRootAndHeaderOnly) {
  // The text is a well-formed dictionary, but the third argument asks for a page, so the kind of
  // root is what fails here.
  EXPECT_EQ(parse(dictText(""), pagePart, true), nullptr);
  EXPECT_EQ(lastMessage(), "/Documents/1/Pages/1.fpage[1]: Unexpected element; nm: ResourceDictionary");
  EXPECT_EQ(parse(std::string("<FixedPage xmlns=\"urn:x\"/>"), pagePart, true), nullptr);
  EXPECT_EQ(lastMessage(), "/Documents/1/Pages/1.fpage[1]: Unrecognized namespace for element; ns: urn:x, nm: FixedPage");
  // Header only: the page without its content, and the rest is never read (it is not even well formed).
  std::unique_ptr<xamlNode> header(parse(std::string("<FixedPage xmlns=\"") + kXps + "\"><Path/><<<", pagePart, true, true));
  ASSERT_TRUE(header) << lastMessage();
  EXPECT_EQ(header->firstChild(), nullptr);
}

TEST_F(Parser, TreeAndScopes) {
  // Resources of a Canvas are visible inside it and not after it ends.
  const std::string inner = "<Canvas><Canvas.Resources><ResourceDictionary>" + mt("m", "2,0,0,2,0,0") +
                            "</ResourceDictionary></Canvas.Resources><Path Name=\"in\" RenderTransform=\"{StaticResource m}\"/></Canvas>";
  auto page = parsePage(inner);
  ASSERT_TRUE(page) << lastMessage();
  auto* canvas = static_cast<TestContainer*>(page->firstChild());
  // A fatal assertion ends the test at this point, so the lines below can follow both pointers
  // without a further check.
  ASSERT_TRUE(canvas && canvas->m_resources);
  auto* path = static_cast<TestLeaf*>(canvas->firstChild());
  ASSERT_TRUE(path);
  EXPECT_EQ(path->m_transform, canvas->m_resources->find(u"m"));  // the shared node itself
  EXPECT_EQ(path->parent(), canvas);

  // The added Path stands after the end tag of the Canvas, where key m is out of scope. One
  // unresolved reference fails the whole page, although the Canvas part of the same text has just
  // parsed.
  EXPECT_EQ(parsePage(inner + "<Path RenderTransform=\"{StaticResource m}\"/>"), nullptr);
  EXPECT_EQ(lastMessage(), "/Documents/1/Pages/1.fpage[1]: Failed to resolve named matrix; nm: m");

  // Typed lookups stop at the first hit: an inner Canvas resource hides an outer matrix of that key.
  const std::string typed = "<FixedPage.Resources><ResourceDictionary>" + mt("k", "1,0,0,1,0,0") +
                            "</ResourceDictionary></FixedPage.Resources><Canvas><Canvas.Resources><ResourceDictionary>"
                            "<Canvas x:Key=\"k\"/></ResourceDictionary></Canvas.Resources><Path RenderTransform=\"{StaticResource k}\"/></Canvas>";
  EXPECT_EQ(parsePage(typed), nullptr);
  EXPECT_EQ(lastMessage(), "/Documents/1/Pages/1.fpage[1]: Failed to resolve named matrix; nm: k");

  // A reference with a space before the brace is matrix text, and refused.
  EXPECT_EQ(parsePage("<Path RenderTransform=\" {StaticResource k}\"/>"), nullptr);
  EXPECT_EQ(lastMessage(), "/Documents/1/Pages/1.fpage[1]: Invalid matrix format; val:  {StaticResource k}");
  // The opening brace comes first in the value, so it is taken as a reference. The missing closing
  // brace therefore gives a reference error and not the matrix error of the case before it.
  EXPECT_EQ(parsePage("<Path RenderTransform=\"{StaticResource\"/>"), nullptr);
  EXPECT_EQ(lastMessage(), "/Documents/1/Pages/1.fpage[1]: Invalid resource reference format; ref: {StaticResource");
  // Resources are found only when defined before the reference.
  EXPECT_EQ(parsePage("<Canvas><Canvas.Resources><ResourceDictionary><Path x:Key=\"p\" RenderTransform=\"{StaticResource q}\"/>" +
                      mt("q", "1,0,0,1,0,0") + "</ResourceDictionary></Canvas.Resources></Canvas>"),
            nullptr);
  EXPECT_EQ(lastMessage(), "/Documents/1/Pages/1.fpage[1]: Failed to resolve named matrix; nm: q");
}

// A property counts as set whether it came as an attribute or as a property element, so
// RenderTransform given both ways is refused, and so is a second Canvas.Resources even when it is
// empty. The key rule turns round with the place: a MatrixTransform needs x:Key in a dictionary
// and may not have one in a property element.
TEST_F(Parser, PropertyRules) {
  struct {
    std::string body;
    std::string message;
  } cases[] = {
      {"<Canvas><Canvas.Resources><ResourceDictionary/></Canvas.Resources><Canvas.Resources/></Canvas>",
       "/Documents/1/Pages/1.fpage[1]: Canvas already contains Canvas.Resources property"},
      {"<Canvas><Canvas.Resources Name=\"x\"/></Canvas>",
       "/Documents/1/Pages/1.fpage[1]: Unexpected element attributes; nm: Canvas.Resources"},
      {"<Canvas RenderTransform=\"1,0,0,1,0,0\"><Canvas.RenderTransform/></Canvas>",
       "/Documents/1/Pages/1.fpage[1]: Canvas already contains Canvas.RenderTransform property"},
      {"<Path><Canvas/></Path>", "/Documents/1/Pages/1.fpage[1]: Unexpected element; nm: Canvas"},
      {"<MatrixTransform Matrix=\"1,0,0,1,0,0\"/>", "/Documents/1/Pages/1.fpage[1]: Unexpected element; nm: MatrixTransform"},
      {"<Canvas><Canvas.RenderTransform><MatrixTransform x:Key=\"k\" Matrix=\"1,0,0,1,0,0\"/></Canvas.RenderTransform></Canvas>",
       "/Documents/1/Pages/1.fpage[1]: MatrixTransform cannot have a Key outside a resource dictionary"},
      {"<Glyphs/>", "/Documents/1/Pages/1.fpage[1]: Required attribute missing; atr: FontRenderingEmSize"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(parsePage(c.body), nullptr) << c.body;
    // The comparison is with the last message and in full, so the expected text has to be the
    // final entry that the failed parse logs.
    EXPECT_EQ(lastMessage(), c.message) << c.body;
  }
  // The accepted counterpart of the keyed case above: the same property element with an unkeyed
  // matrix. In 1,0,0,1,3,4 the fifth number is dx, hence 3.
  auto page = parsePage("<Canvas><Canvas.RenderTransform><MatrixTransform Matrix=\"1,0,0,1,3,4\"/></Canvas.RenderTransform></Canvas>");
  ASSERT_TRUE(page) << lastMessage();
  auto* canvas = static_cast<TestContainer*>(page->firstChild());
  ASSERT_TRUE(canvas->m_transform);
  EXPECT_EQ(canvas->m_transform->matrix().dx, 3);
}

TEST_F(Parser, ChildrenOfResourceCanvasStayInIt) {
  // A keyed Canvas in a dictionary part: its children belong to it, and the dictionary stays the root.
  std::unique_ptr<xamlResourceDictionary> d(parseDict(
      "<Canvas x:Key=\"c\"><Path Name=\"p1\"/><Canvas><Path Name=\"p2\"/></Canvas></Canvas>" + mt("m", "1,0,0,1,0,0")));
  ASSERT_TRUE(d) << lastMessage();
  auto* c = d->find(u"c");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->firstChild());
  EXPECT_EQ(static_cast<TestLeaf*>(c->firstChild())->m_name, u"p1");
  xamlNode* inner = c->lastChild();
  ASSERT_TRUE(inner && inner->type() == xamlIdCanvas);
  EXPECT_EQ(static_cast<TestLeaf*>(inner->firstChild())->m_name, u"p2");
  EXPECT_TRUE(d->find(u"m"));
  // Only the two keyed entries c and m count. The two Paths and the inner Canvas are children of c
  // and not entries of the dictionary.
  EXPECT_EQ(d->count(), 2u);

  // The same inside a page's resources: the page gets no children from the resource.
  auto page = parsePage("<FixedPage.Resources><ResourceDictionary><Canvas x:Key=\"c\"><Path Name=\"r\"/></Canvas>"
                        "</ResourceDictionary></FixedPage.Resources><Path Name=\"top\"/>");
  ASSERT_TRUE(page) << lastMessage();
  ASSERT_TRUE(page->firstChild()) << lastMessage();
  // First and last child being the same node means that the page has exactly one child, so the
  // Path named r was not linked into the page as well.
  EXPECT_EQ(page->firstChild(), page->lastChild());
  EXPECT_EQ(static_cast<TestLeaf*>(page->firstChild())->m_name, u"top");
  EXPECT_TRUE(page->m_resources->find(u"c")->firstChild());
}

TEST_F(Parser, RemoteDictionaries) {
  std::unique_ptr<xamlResourceDictionary> remote(parseDict(mt("m", "1,0,0,1,9,9")));
  ASSERT_TRUE(remote);
  // The map gets a plain pointer and the unique_ptr stays the owner. The remote dictionary is
  // declared before the page that refers to it, so it is destroyed after that page.
  services.dictionaries[dictPart] = remote.get();
  // The Source is resolved against the name of the page part: three steps up from
  // /Documents/1/Pages/ reach the root, which gives /Resources/d.dict, the name seen in the
  // message below.
  const std::string ref = "<FixedPage.Resources><ResourceDictionary Source=\"../../../Resources/d.dict\"/></FixedPage.Resources>";

  EXPECT_EQ(parsePage(ref), nullptr);  // no relationship of the page reached it yet
  EXPECT_EQ(lastMessage(), "/Documents/1/Pages/1.fpage[1]: Referenced dictionary does not have relation to page; uri: /Resources/d.dict");

  // The mark stands for a relationship from the page to the part. It must be set before the next
  // parse, because the same reference has just been refused without it.
  dictPart->markAdd();
  auto page = parsePage(ref + "<Path RenderTransform=\"{StaticResource m}\"/>");
  ASSERT_TRUE(page) << lastMessage();
  // The page points at the remote dictionary itself and not at a copy. Destroying the page must
  // leave that dictionary alone, since the unique_ptr above still owns it.
  EXPECT_EQ(page->m_resources, remote.get());
  EXPECT_EQ(static_cast<TestLeaf*>(page->firstChild())->m_transform, remote->find(u"m"));
  // One mark comes from the markAdd call above, the other from the page that parsed with the
  // reference.
  EXPECT_EQ(dictPart->markCount(), 2u);

  const std::string local = "<FixedPage.Resources><ResourceDictionary Source=\"/Resources/d.dict\">" + mt("x", "1,0,0,1,0,0") +
                            "</ResourceDictionary></FixedPage.Resources>";
  EXPECT_EQ(parsePage(local), nullptr);
  EXPECT_EQ(lastMessage(), "/Documents/1/Pages/1.fpage[1]: Cannot add local resources to a remote dictionary reference");

  EXPECT_EQ(parsePage("<FixedPage.Resources><ResourceDictionary Source=\"/Resources/none.dict\"/></FixedPage.Resources>"), nullptr);
  EXPECT_EQ(lastMessage(), "/Documents/1/Pages/1.fpage[1]: Failed to find referenced dictionary part; uri: /Resources/none.dict");

  opcPart* unparsed = services.addPart(u"/Resources/u.dict", 19);
  unparsed->markAdd();
  // The part exists and is marked, but services.dictionaries has no entry for it, so there is no
  // parsed dictionary to attach and the page fails.
  EXPECT_EQ(parsePage("<FixedPage.Resources><ResourceDictionary Source=\"/Resources/u.dict\"/></FixedPage.Resources>"), nullptr);

  // A dictionary part may not refer to another one: its Source inside a Canvas resource is refused.
  EXPECT_EQ(parseDict("<Canvas x:Key=\"c\"><Canvas.Resources><ResourceDictionary Source=\"d.dict\"/></Canvas.Resources></Canvas>"),
            nullptr);
  // This message gives the Source as it was written, d.dict, whereas the page errors above give
  // the resolved part name.
  EXPECT_EQ(lastMessage(),
            "/Resources/d.dict[1]: Remote resource dictionaries cannot reference other remote resource dictionaries; uri: d.dict");
}

// Builds n nested Canvases around one Path, so n + 1 elements are open at the deepest point, not
// counting the page or dictionary that surrounds them.
std::string nestedCanvases(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "<Canvas>";
  s += "<Path Name=\"deep\"/>";
  for (int i = 0; i < n; ++i) s += "</Canvas>";
  return s;
}

TEST_F(Parser, NestingLimit) {
  // 255 Canvases and the Path: 256 open tree elements, the limit.
  auto page = parsePage(nestedCanvases(255));
  ASSERT_TRUE(page) << lastMessage();
  std::unique_ptr<xamlNode> copy(page->copy());
  xamlNode* n = copy.get();
  int depth = 0;
  while (n->firstChild()) n = n->firstChild(), ++depth;
  // The walk starts at the page with depth 0, passes 255 Canvases and ends at the Path with 256.
  // It runs on the copy, so copying has to manage the full depth too.
  EXPECT_EQ(depth, 256);
  EXPECT_EQ(static_cast<TestLeaf*>(n)->m_name, u"deep");
  // The writer lives in an inner block, so it is closed and destroyed before the bytes are
  // searched. The sink has to outlast it and is released only after that search.
  auto* sink = new StringSink();
  {
    xmlWriter w(sink, xmlWriter::encodingUtf8, namespaces, false, false);
    w.setDefaultNamespace(namespaces.get(1));
    xamlStWrite st(0, pagePart, &namespaces, nullptr, &w);
    EXPECT_TRUE(copy->write(&st));
    EXPECT_TRUE(w.close());
  }
  EXPECT_NE(sink->bytes.find("<Path Name=\"deep\" />"), std::string::npos);
  sink->release();

  // One more Canvas makes the Path the 257th open element, so the message names the Path, the
  // first element over the limit.
  EXPECT_EQ(parsePage(nestedCanvases(256)), nullptr);
  EXPECT_EQ(lastMessage(), "/Documents/1/Pages/1.fpage[1]: Elements nested too deeply; nm: Path, max: 256");
  // The same limit holds for resources in a dictionary part.
  std::string deep = "<Canvas x:Key=\"c\">" + nestedCanvases(256) + "</Canvas>";
  // The keyed Canvas, the 256 inside it and the Path make 258 open elements below the dictionary,
  // two more than the limit.
  EXPECT_EQ(parseDict(deep), nullptr);
}

}  // namespace
}  // namespace mtest
