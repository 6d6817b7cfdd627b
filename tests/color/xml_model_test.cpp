// The colour engine's XML model: a table of markup cases read and written back byte for byte (8-bit,
// UTF-16 big- and little-endian), the tree they build, xmllint on the well-formed ones, the node
// interface, failures (malformed markup, every allocation failing in turn, truncation anywhere), and
// the limits that keep a job's markup from exhausting the stack or costing quadratic time.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "color/cmm_stream.h"
#include "color/wcs/cmm_xml.h"
#include "tests/color/color_kit.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::string;

Bytes wide(const Bytes& narrow, bool bigEndian) {
  Bytes out;
  for (char c : narrow) {
    if (bigEndian) out += '\0';
    out += c;
    if (!bigEndian) out += '\0';
  }
  return out;
}

class XmlModel : public ctest::Engine {
 protected:
  // Reads `bytes` into `doc` (which may already hold a tree); answers whether the reading failed.
  // failAt: the n-th allocation of the reading fails.
  bool parse(const Bytes& bytes, cmmHandle* doc, const cmmXmlHandler* table = nullptr, int32_t count = 0,
             long failAt = 0) {
    Bytes copy = bytes;
    cmmHandle s;
    cmmStreamOpenMemory(&ctx, &s, uint32_t(copy.size()), copy.data(), 0, 0);
    if (failAt) heap.failNext(failAt);
    if (table)
      cmmXmlParse(&ctx, &s, count, table, doc);
    else
      cmmXmlRead(&ctx, &s, doc);
    const bool failed = cmmFailed(&ctx);
    heap.failAt = 0;
    cmmHandleRelease(&ctx, &s);
    return failed;
  }
  Bytes write(cmmHandle* node) {
    Bytes out(1 << 20, '\0');
    cmmHandle s;
    cmmStreamOpenMemory(&ctx, &s, uint32_t(out.size()), out.data(), 0, 0);
    EXPECT_EQ(cmmHandleWrite(&ctx, node, &s), 1);
    EXPECT_FALSE(cmmFailed(&ctx));
    out.resize(size_t(cmmStreamTell(&ctx, &s)));
    cmmHandleRelease(&ctx, &s);
    return out;
  }
  std::string name(cmmHandle* n) { return std::string(cmmXmlName(&ctx, n), size_t(cmmXmlNameLength(&ctx, n))); }
  std::string value(cmmHandle* n) {
    const char* v = cmmXmlValue(&ctx, n);
    return v ? std::string(v, size_t(cmmXmlValueLength(&ctx, n))) : std::string();
  }
  // A compact picture of a tree: kind:name[=value] with attributes in () and children in {}.
  std::string shape(cmmHandle* n) {
    // The end-of-input marker's name is whatever text was left over: it means nothing.
    const int32_t kind = cmmXmlKind(&ctx, n);
    std::string s = std::to_string(kind) + ":" + (kind == CMM_XML_END_OF_INPUT ? "" : name(n));
    if (cmmXmlValueLength(&ctx, n)) s += "=" + value(n);
    if (cmmXmlAttrCount(&ctx, n)) {
      s += "(";
      for (int32_t i = 0; i < cmmXmlAttrCount(&ctx, n); ++i)
        s += (i ? "," : "") + shape(cmmXmlAttribute(&ctx, n, i));
      s += ")";
    }
    if (cmmXmlChildCount(&ctx, n)) {
      s += "{";
      for (int32_t i = 0; i < cmmXmlChildCount(&ctx, n); ++i) s += (i ? "," : "") + shape(cmmXmlChild(&ctx, n, i));
      s += "}";
    }
    return s;
  }
};

struct Case {
  const char* what;
  Bytes input;
  Bytes output;     // written back
  const char* tree;  // the document's shape, or null
  bool wellFormed;   // input and output pass xmllint
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"empty element, attributes in both quotes", "<a x='1' y=\"2\"/>", "<a x=\"1\" y=\"2\"/>\n",
       "1:{2:a(13:x=1,13:y=2),15:}", true},
      {"space, letter, space is one text child", "<a> b </a>", "<a> b </a>\n", "1:{2:a{3: b },15:}", true},
      {"whitespace around an empty element makes no text", "<a> <b/> </a>", "<a>\n<b/>\n</a>\n",
       "1:{2:a{2:b},15:}", true},
      {"text after a child that held only whitespace is kept", "<a><b> </b>tail</a>", "<a>\n<b/>\ntail</a>\n",
       "1:{2:a{2:b,3:tail},15:}", true},
      {"text after an empty element is dropped", "<a><b/>tail</a>", "<a>\n<b/>\n</a>\n", "1:{2:a{2:b},15:}", true},
      {"text after a child that held text is dropped", "<a><b>x</b>tail</a>", "<a>\n<b>x</b>\n</a>\n",
       "1:{2:a{2:b{3:x}},15:}", true},
      {"siblings with text", "<a><b>t</b><c>u</c></a>", "<a>\n<b>t</b>\n<c>u</c>\n</a>\n", nullptr, true},
      {"entity references stay as written", "<a>&lt;&#65;</a>", "<a>&lt;&#65;</a>\n", "1:{2:a{3:&lt;&#65;},15:}",
       true},
      {"an empty quoted value is no value", "<a x=\"\"/>", "<a x/>\n", "1:{2:a(13:x),15:}", false},
      {"attributes without values", "<a b c=\"1\">t</a>", "<a b c=\"1\">t</a>\n", "1:{2:a(13:b,13:c=1){3:t},15:}",
       false},
      {"end tags close whatever they name", "<a><b></c></a>", "<a>\n<b/>\n</a>\n", "1:{2:a{2:b},15:}", false},
      {"surplus end tags change nothing", "<a/></x></y>", "<a/>\n", "1:{2:a,15:}", false},
      {"an XML declaration", "<?xml version=\"1.0\"?><a/>", "<?xml version=\"1.0\"?>\n<a/>\n",
       "1:{6:xml(13:version=1.0),2:a,15:}", true},
      {"a declaration with two pseudo-attributes and a space", "<?xml version='1.0' encoding=\"UTF-8\" ?><a/>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\n", nullptr, true},
      {"a comment keeps -- without >", "<a><!-- x -- y --></a>", "<a>\n<!-- x -- y -->\n</a>\n",
       "1:{2:a{5: x -- y },15:}", false},
      {"a CDATA section keeps ]] without >", "<a><![CDATA[x]]y<z>]]></a>", "<a>\n<![CDATA[x]]y<z>]]>\n</a>\n",
       "1:{2:a{4:x]]y<z>},15:}", true},
      {"an INCLUDE section is kept and written as nothing", "<a><![INCLUDE[x]]></a>", "<a>\n</a>\n",
       "1:{2:a{7:x},15:}", false},
      {"other sections are skipped", "<a><![IGNORE[x]]y]]></a>", "<a/>\n", "1:{2:a,15:}", false},
      {"a byte-order mark and text before the first <", "\xEF\xBB\xBFjunk<a/>", "<a/>\n", "1:{2:a,15:}", false},
      {"< and a space is ignored", "<a>x< b</a>", "<a>x</a>\n", "1:{2:a{3:x},15:}", false},
      {"< and a tab inside content is ignored", "<a><\t/></a>", "<a/>\n", "1:{2:a,15:}", false},
      {"< and a space at the start", "< a/>", "", "1:{15:}", false},
      {"a DOCTYPE with an internal subset", "<!DOCTYPE a SYSTEM \"x>\" [<!ENTITY e \"]>\">]><a/>", "<a/>\n",
       "1:{2:a,15:}", false},
      {"a markup declaration with a quoted >", "<!ELEMENT a \"x>y\"><a/>", "<a/>\n", "1:{2:a,15:}", false},
      {"a processing instruction inside", "<a><?p x=\"1\"?></a>", "<a>\n<?p x=\"1\"?>\n</a>\n",
       "1:{2:a{6:p(13:x=1)},15:}", true},
      {"a comment before the root", "<!--c--><a/>", "<!--c-->\n<a/>\n", "1:{5:c,2:a,15:}", true},
      {"prefixed names and xmlns stay as written", "<cdm:A xmlns:cdm=\"u\"><cdm:B/></cdm:A>",
       "<cdm:A xmlns:cdm=\"u\">\n<cdm:B/>\n</cdm:A>\n", "1:{2:cdm:A(13:xmlns:cdm=u){2:cdm:B},15:}", true},
      {"bytes above 0x7f end a name and leave the element open", "<r><a\xC3\xA9/><b/></r>",
       "<r>\n<a>\n<b/>\n</a>\n</r>\n", "1:{2:r{2:a{2:b},15:}}", false},
      {"bytes above 0x7f in text arrive as they are", "<a>\xC3\xA9</a>", "<a>\xC3\xA9</a>\n", nullptr, true},
      {"an element left open at the end", "<a><b>", "<a>\n<b>\n</b>\n</a>\n", "1:{2:a{2:b{15:}}}", false},
      {"values with the other quote, < and >", "<a x='say \"<hi>\"'/>", "<a x=\"say \"<hi>\"\"/>\n", nullptr, false},
  };
  return table;
}

TEST_F(XmlModel, CasesWriteBackByteForByte) {
  for (const Case& c : cases()) {
    for (int form = 0; form < 3; ++form) {  // 8-bit, UTF-16BE, UTF-16LE
      SCOPED_TRACE(std::string(c.what) + (form == 0 ? "" : form == 1 ? " (UTF-16BE)" : " (UTF-16LE)"));
      const Bytes input = form == 0 ? c.input : wide(c.input, form == 1);
      cmmHandle doc;
      cmmHandleInit(&ctx, &doc, 0);
      EXPECT_FALSE(parse(input, &doc));
      if (c.tree) {
        EXPECT_EQ(shape(&doc), c.tree);
      }
      EXPECT_EQ(cmmXmlWide(&ctx, &doc), form == 0 ? 0 : 1);
      EXPECT_EQ(write(&doc), form == 0 ? c.output : wide(c.output, true));
      cmmHandleRelease(&ctx, &doc);
    }
  }
}

TEST_F(XmlModel, WellFormedCasesPassXmllint) {
  tsupport::TempDir dir("tovrel_xml_");
  for (const Case& c : cases()) {
    if (!c.wellFormed) continue;
    SCOPED_TRACE(c.what);
    const std::string in = dir.file("in.xml"), out = dir.file("out.xml");
    std::ofstream(in, std::ios::binary) << c.input;
    std::ofstream(out, std::ios::binary) << c.output;
    int status = 0;
    tsupport::run("xmllint --noout " + tsupport::quote(in) + " " + tsupport::quote(out) + " 2>&1", &status);
    EXPECT_EQ(status, 0);
  }
}

TEST_F(XmlModel, InputWithoutMarkupLeavesTheDocumentAlone) {
  for (const Bytes& input : {Bytes(), Bytes("just text"), Bytes("\0\0\0", 3)}) {
    cmmHandle doc;
    cmmHandleInit(&ctx, &doc, 0);
    EXPECT_FALSE(parse(input, &doc));
    EXPECT_EQ(doc.alloc, nullptr);
    EXPECT_EQ(error(), CMM_ERR_READ) << "the end-of-stream code stays in the error word";
  }
}

TEST_F(XmlModel, MalformedMarkupFailsAndKeepsTheTree) {
  struct Bad {
    const char* what;
    Bytes input;
    const char* tree;
  };
  const std::vector<Bad> bad = {
      {"a tab after the first <", "<\ta/>", nullptr},
      {"NUL twice after the first <", Bytes("<\0\0a", 4), nullptr},
      {"a byte above 0x7f after <, found in skip mode", "<a/><\xC3/>", "1:{2:a}"},
      {"a control character after < in skip mode", "<a><b/><\x01/></a>", "1:{2:a{2:b}}"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    cmmHandle doc;
    cmmHandleInit(&ctx, &doc, 0);
    EXPECT_TRUE(parse(b.input, &doc));
    EXPECT_EQ(error(), CMM_ERR_XML);
    clear();
    if (b.tree) {
      EXPECT_EQ(shape(&doc), b.tree);
    }
    cmmHandleRelease(&ctx, &doc);
  }
}

TEST_F(XmlModel, TruncationAnywhereIsANormalEnd) {
  const Bytes full =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"v\">]><r a='1' b=\"2\"><!-- c --><x>t</x>"
      "<![CDATA[d]]><y z=\"w\"/> <?p q?></r>";
  for (int form = 0; form < 3; ++form) {
    const Bytes input = form == 0 ? full : wide(full, form == 1);
    for (size_t n = 0; n <= input.size(); ++n) {
      cmmHandle doc;
      cmmHandleInit(&ctx, &doc, 0);
      EXPECT_FALSE(parse(input.substr(0, n), &doc)) << n;
      if (doc.alloc) write(&doc);
      cmmHandleRelease(&ctx, &doc);
    }
  }
}

TEST_F(XmlModel, EveryAllocationFailureIsReportedWithoutLeaks) {
  const Bytes input = "<r a='1'><x>some text that is long enough</x><y/><!--c--></r>";
  cmmHandle doc;
  cmmHandleInit(&ctx, &doc, 0);
  ASSERT_FALSE(parse(input, &doc));
  const std::string good = shape(&doc);
  for (long n = 1;; ++n) {
    cmmHandle copy;
    cmmHandleInit(&ctx, &copy, 0);
    heap.failNext(n);
    cmmXmlNodeClone(&ctx, &doc, &copy);
    const bool failed = cmmErrorPending(&ctx) && error();
    heap.failAt = 0;
    clear();
    EXPECT_EQ(shape(&doc), good) << "the source stays whole";
    if (!failed) {
      EXPECT_EQ(shape(&copy), good);
      cmmHandleRelease(&ctx, &copy);
      break;
    }
    EXPECT_EQ(copy.alloc, nullptr);
  }
  cmmHandleRelease(&ctx, &doc);
  for (long n = 1;; ++n) {
    cmmHandle d;
    cmmHandleInit(&ctx, &d, 0);
    const bool failed = parse(input, &d, nullptr, 0, n);
    if (failed) {
      EXPECT_EQ(error(), CMM_ERR_NOMEM);
    }
    clear();
    if (!failed) {
      EXPECT_EQ(shape(&d), good);
    }
    cmmHandleRelease(&ctx, &d);
    if (!failed) break;
  }
}

TEST_F(XmlModel, AWideDocumentKeepsTheReaderWide) {
  cmmHandle doc;
  cmmHandleInit(&ctx, &doc, 0);
  ASSERT_FALSE(parse(wide("<a/>", true), &doc));
  // More 16-bit markup read into the same document is appended to it, in 16-bit units.
  ASSERT_FALSE(parse(wide("<b/>", true), &doc));
  EXPECT_EQ(shape(&doc), "1:{2:a,15:,2:b,15:}");
  EXPECT_EQ(write(&doc), wide("<a/>\n<b/>\n", true));
  cmmHandleRelease(&ctx, &doc);
}

TEST_F(XmlModel, HandlerTables) {
  // A name filter picks the element it names; a non-zero answer stops the reading without failure.
  struct Seen {
    std::vector<std::string> names;
  };
  static Seen seen;
  seen.names.clear();
  const auto record = [](cmmHandle*, void*, cmmHandle*, int32_t, int32_t*, int32_t length,
                         const uint8_t* text) noexcept -> int32_t {
    seen.names.emplace_back(reinterpret_cast<const char*>(text), size_t(length));
    return seen.names.size() == 2 ? 1 : 0;
  };
  const cmmXmlHandler table[] = {{CMM_XML_ELEMENT, CMM_XML_BEGIN, 1, "b", record}};
  cmmHandle doc;
  cmmHandleInit(&ctx, &doc, 0);
  EXPECT_FALSE(parse("<a><b/><bb/><b/><b/><b/></a>", &doc, table, 1));
  EXPECT_EQ(seen.names, (std::vector<std::string>{"b", "b"}));
  EXPECT_EQ(doc.alloc, nullptr) << "no default handler built anything";
  // With the default table, a handler's stop still appends the end-of-input marker.
  cmmXmlHandler stopping[9];
  std::memcpy(stopping + 1, kCmmXmlDefaultHandlers, sizeof kCmmXmlDefaultHandlers);
  stopping[0] = {CMM_XML_ELEMENT, CMM_XML_BEGIN, 1, "s",
                 [](cmmHandle*, void*, cmmHandle*, int32_t, int32_t*, int32_t, const uint8_t*) noexcept -> int32_t {
                   return 1;
                 }};
  EXPECT_FALSE(parse("<a><b/><s/><c/></a>", &doc, stopping, 9));
  EXPECT_EQ(shape(&doc), "1:{2:a{2:b,15:}}");
  cmmHandleRelease(&ctx, &doc);
}

TEST_F(XmlModel, NodeInterface) {
  cmmHandle root;
  cmmHandleInit(&ctx, &root, 0);
  // Operations on an empty handle answer nothing; the naming setter constructs a node.
  EXPECT_EQ(cmmXmlKind(&ctx, &root), 0);
  EXPECT_EQ(cmmXmlChild(&ctx, &root, -1), nullptr);
  EXPECT_EQ(cmmXmlFindChild(&ctx, &root, "a", nullptr), nullptr);
  cmmXmlSetName(&ctx, &root, 4, "root");
  ASSERT_NE(cmmXmlNodeOf(&root), nullptr);
  EXPECT_EQ(name(&root), "root");
  cmmXmlSetKind(&ctx, &root, CMM_XML_ELEMENT);
  const char* names[] = {"p", "q", "p", "r"};
  for (const char* n : names) {
    cmmHandle* c = cmmXmlChild(&ctx, &root, -1);
    ASSERT_NE(c, nullptr);
    cmmXmlNodeCreate(&ctx, c, &root, 0, 0, 0, 0, 0);
    cmmXmlSetKind(&ctx, c, std::strcmp(n, "r") ? CMM_XML_ELEMENT : CMM_XML_TEXT);
    cmmXmlSetName(&ctx, c, 1, n);
  }
  EXPECT_EQ(cmmXmlChild(&ctx, &root, 4), nullptr);
  int32_t at = 1;
  EXPECT_EQ(cmmXmlFindChild(&ctx, &root, "p", &at), cmmXmlChild(&ctx, &root, 2));
  EXPECT_EQ(at, 2);
  at = 3;
  EXPECT_EQ(cmmXmlFindChild(&ctx, &root, "p", &at), nullptr);
  EXPECT_EQ(at, 3);
  EXPECT_EQ(cmmXmlFindChildOfKind(&ctx, &root, CMM_XML_TEXT, nullptr), cmmXmlChild(&ctx, &root, 3));
  EXPECT_EQ(cmmXmlFindChild(&ctx, &root, "", nullptr), nullptr);
  // Attributes, values, data that never shrinks.
  cmmHandle* a = cmmXmlAttribute(&ctx, &root, -1);
  cmmXmlNodeCreate(&ctx, a, &root, 0, 0, 0, 0, 0);
  cmmXmlSetKind(&ctx, a, CMM_XML_ATTRIBUTE);
  cmmXmlSetName(&ctx, a, 2, "id");
  EXPECT_EQ(cmmXmlValue(&ctx, a), nullptr);
  cmmXmlSetValue(&ctx, a, 3, "xyz");
  EXPECT_EQ(value(cmmXmlFindAttribute(&ctx, &root, "id")), "xyz");
  EXPECT_EQ(cmmXmlFindAttribute(&ctx, &root, "i"), nullptr);
  cmmXmlSetData(&ctx, &root, 8, "12345678");
  cmmXmlSetData(&ctx, &root, 2, "ab");
  int32_t size = 0;
  const uint8_t* data = cmmXmlData(&ctx, &root, &size);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 8), "ab345678");
  // Every growth above kept the parent references right.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(cmmXmlParent(&ctx, cmmXmlChild(&ctx, &root, i)), &root);
  EXPECT_EQ(write(&root), "<root id=\"xyz\">\n<p/>\n<q/>\n<p/>\nr</root>\n");

  // Moving: the second child under the first, then the attribute onto the moved child, then a child to
  // the end of its own parent's list.
  cmmHandle* q = cmmXmlChild(&ctx, &root, 1);
  cmmHandle* moved = cmmXmlSetParent(&ctx, q, cmmXmlChild(&ctx, &root, 0), 0);
  EXPECT_EQ(name(moved), "q");
  EXPECT_EQ(cmmXmlChildCount(&ctx, &root), 3);
  EXPECT_EQ(cmmXmlParent(&ctx, moved), cmmXmlChild(&ctx, &root, 0));
  moved = cmmXmlSetParent(&ctx, cmmXmlAttribute(&ctx, &root, 0), moved, 0);
  EXPECT_EQ(cmmXmlAttrCount(&ctx, &root), 0);
  EXPECT_EQ(shape(&root), "2:root{2:p{2:q(13:id=xyz)},2:p,3:r}");
  moved = cmmXmlSetParent(&ctx, cmmXmlChild(&ctx, &root, 0), &root, 0);
  EXPECT_EQ(moved, cmmXmlChild(&ctx, &root, 2));
  EXPECT_EQ(shape(&root), "2:root{2:p,3:r,2:p{2:q(13:id=xyz)}}");
  EXPECT_EQ(cmmXmlParent(&ctx, cmmXmlChild(&ctx, moved, 0)), moved);
  // The flag changes only the reference.
  cmmXmlSetParent(&ctx, cmmXmlChild(&ctx, &root, 0), nullptr, 1);
  EXPECT_EQ(cmmXmlParent(&ctx, cmmXmlChild(&ctx, &root, 0)), nullptr);
  cmmXmlSetParent(&ctx, cmmXmlChild(&ctx, &root, 0), &root, 1);
  // Removing an entry closes the list up.
  cmmXmlNodeRemove(&ctx, cmmXmlChild(&ctx, &root, 1));
  EXPECT_EQ(shape(&root), "2:root{2:p,2:p{2:q(13:id=xyz)}}");
  EXPECT_EQ(cmmXmlParent(&ctx, cmmXmlChild(&ctx, &root, 1)), &root);
  cmmHandleRelease(&ctx, &root);
}

// A heap that adds up the bytes asked for.
struct ByteHeap {
  uint64_t bytes = 0;
  long live = 0;
  cmmAllocator allocator{&ByteHeap::allocate, &ByteHeap::release, this};
  static void* allocate(void* user, size_t size) {
    auto* self = static_cast<ByteHeap*>(user);
    self->bytes += size;
    ++self->live;
    return std::malloc(size ? size : 1);
  }
  static void release(void* user, void* block) {
    --static_cast<ByteHeap*>(user)->live;
    std::free(block);
  }
};

TEST(XmlModelLimits, ManySiblingsCostLinearMemoryTraffic) {
  // Growing a list one entry at a time must not copy it whole every time.
  ByteHeap heap;
  cmmHandle ctx;
  cmmContextCreate(&ctx, &heap.allocator);
  constexpr int kSiblings = 200000;
  Bytes input = "<r>";
  for (int i = 0; i < kSiblings; ++i) input += "<a/>";
  input += "</r>";
  cmmHandle s, doc;
  cmmStreamOpenMemory(&ctx, &s, uint32_t(input.size()), input.data(), 0, 0);
  cmmHandleInit(&ctx, &doc, 0);
  cmmXmlRead(&ctx, &s, &doc);
  ASSERT_FALSE(cmmFailed(&ctx));
  cmmHandle* r = cmmXmlChild(&ctx, &doc, 0);
  ASSERT_EQ(cmmXmlChildCount(&ctx, r), kSiblings);
  EXPECT_LT(heap.bytes, uint64_t(kSiblings) * 1024) << "bytes allocated while reading";
  cmmHandle copy;
  cmmHandleInit(&ctx, &copy, 0);
  const uint64_t before = heap.bytes;
  cmmXmlNodeClone(&ctx, &doc, &copy);
  EXPECT_LT(heap.bytes - before, uint64_t(kSiblings) * 512);
  EXPECT_EQ(cmmXmlChildCount(&ctx, cmmXmlChild(&ctx, &copy, 0)), kSiblings);
  cmmHandleRelease(&ctx, &copy);
  cmmHandleRelease(&ctx, &doc);
  cmmHandleRelease(&ctx, &s);
  cmmHandleRelease(&ctx, &ctx);
  EXPECT_EQ(heap.live, 0);
}

TEST_F(XmlModel, DeepNestingIsRefusedCleanly) {
  constexpr int kDepth = 100000;
  Bytes input;
  for (int i = 0; i < kDepth; ++i) input += "<a>";
  cmmHandle doc;
  cmmHandleInit(&ctx, &doc, 0);
  EXPECT_TRUE(parse(input, &doc));
  EXPECT_EQ(error(), CMM_ERR_XML);
  clear();
  int depth = 0;
  for (cmmHandle* n = cmmXmlChild(&ctx, &doc, 0); n; n = cmmXmlChild(&ctx, n, 0)) ++depth;
  EXPECT_EQ(depth, CMM_XML_MAX_DEPTH);
  cmmHandleRelease(&ctx, &doc);
  // Up to the limit it reads.
  input.clear();
  for (int i = 0; i < CMM_XML_MAX_DEPTH; ++i) input += "<a>";
  for (int i = 0; i < CMM_XML_MAX_DEPTH; ++i) input += "</a>";
  cmmHandleInit(&ctx, &doc, 0);
  EXPECT_FALSE(parse(input, &doc));
  EXPECT_EQ(cmmXmlKind(&ctx, cmmXmlChild(&ctx, &doc, 1)), CMM_XML_END_OF_INPUT);
  cmmHandleRelease(&ctx, &doc);
}

TEST_F(XmlModel, DeepTreesAreCopiedWrittenAndDestroyedWithoutRecursion) {
  // Built through the interface, far deeper than the reader allows: a recursive walk would run out of
  // stack here.
  constexpr int kDepth = 100000;
  cmmHandle root;
  cmmHandleInit(&ctx, &root, 0);
  cmmXmlNodeCreate(&ctx, &root, nullptr, 0, 0, 0, 0, 0);
  cmmXmlSetKind(&ctx, &root, CMM_XML_ELEMENT);
  cmmXmlSetName(&ctx, &root, 1, "a");
  cmmHandle* at = &root;
  for (int i = 1; i < kDepth; ++i) {
    cmmHandle* c = cmmXmlChild(&ctx, at, -1);
    ASSERT_NE(c, nullptr);
    cmmXmlNodeCreate(&ctx, c, at, 1, 0, 0, 0, 0);
    cmmXmlSetKind(&ctx, c, CMM_XML_ELEMENT);
    cmmXmlSetName(&ctx, c, 1, "a");
    at = c;
  }
  cmmHandle copy;
  cmmHandleInit(&ctx, &copy, 0);
  cmmXmlNodeClone(&ctx, &root, &copy);
  ASSERT_FALSE(cmmFailed(&ctx));
  Bytes expected;
  for (int i = 0; i < kDepth - 1; ++i) expected += "<a>\n";
  expected += "<a/>\n";
  for (int i = 0; i < kDepth - 1; ++i) expected += "</a>\n";
  EXPECT_TRUE(write(&copy) == expected);
  cmmHandleRelease(&ctx, &copy);
  cmmHandleRelease(&ctx, &root);
}

}  // namespace
