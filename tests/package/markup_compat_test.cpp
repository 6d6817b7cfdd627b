// The markup-compatibility filter between the reader and a document-like consumer (XPS and markup
// compatibility understood): what reaches the consumer, and the refusals with their messages.
#include <gtest/gtest.h>

#include <string>

#include "foundation/core/error_log.h"
#include "foundation/opc/opc_part.h"
#include "foundation/stream/stream_mem.h"
#include "foundation/xml/xml_reader.h"
#include "package/markup_compat.h"
#include "tests/package/package_test_util.h"

namespace {

using namespace pkgtest;

// Records elements as "<name a=v ...>", text as [text] and ends as "</name>"; names carry "x:" when in an
// XPS-foreign namespace.
class Recorder : public xmlConsumer {
 public:
  // Attributes are written in the order the filter passes them, so an expected string pins both
  // which attributes were dropped and the order of those kept. For
  // ignored_attribute_removed_unknown_kept, v:p is gone and the tag reads "<a x:q=2 r=3>".
  int beginElement(const xmlName_t& name, const xmlDeclaredNamespaces&, const xmlAttributes& attributes,
                   void* user) override {
    // The flag is only ever cleared, so a single call with the wrong context pointer still shows
    // when filter() checks it after the parse.
    if (user != this) contextSeen = false;
    out += "<" + qualified(name.name, name.ns);
    for (const xmlAttribute_t& a : attributes) out += " " + qualified(a.name, a.ns) + "=" + narrow(a.value);
    out += ">";
    return 1;
  }
  // The text comes as a pointer and a length, so the string is built from n units and no
  // terminator is relied on. Each call gets its own brackets, which is why text on both sides of a
  // dropped element shows as "[one][three]" and not as one run.
  bool text(const char16_t* t, uint32_t n, void*) override {
    out += "[" + narrow(std::u16string(t, n)) + "]";
    return true;
  }
  bool endElement(const xmlName_t& name, void*) override {
    out += "</" + qualified(name.name, name.ns) + ">";
    return true;
  }
  // A null namespace and the XPS namespace give no prefix, an index below xmlNsStandardCount gives
  // "std:", and the rest give "x:". The namespaces urn:v and urn:w therefore look the same in the
  // output: v:x and w:x would both read "x:x".
  static std::string qualified(const char16_t* local, const xmlNamespace* ns) {
    std::string prefix;
    if (ns && ns->index() != xmlNsXps) prefix = ns->index() < xmlNsStandardCount ? "std:" : "x:";
    return prefix + narrow(local ? local : u"");
  }
  std::string out;
  bool contextSeen = true;
};

// The events hold whatever reached the recorder before the parse ended, so they are filled for a
// refused document too. Check ok before comparing them.
struct Result {
  bool ok;
  std::string events;
  std::string log;
};

// Runs one body through reader and filter and returns what came out. The body is placed inside a
// root that binds mc, v and w, so cases can use these prefixes without declaring them; a prefix
// such as zz stays unbound on purpose.
Result filter(const std::string& body, bool text = true) {
  ActiveLog log;
  xmlNamespaceTbl table;
  // The part name is what the expected messages start with, so changing it here means changing the
  // messages in kFail.
  opcPart owner(u"/Documents/1/FixedDocument.fdoc", 5, nullptr);
  Recorder rec;
  // The list holds the namespaces the consumer understands: XPS and markup compatibility. urn:v
  // and urn:w are left out, so a Choice requiring v is passed over and MustUnderstand='mc v' is
  // refused because of v. The recorder is passed twice, as the consumer and as the context pointer
  // that beginElement compares with itself.
  opcMarkup mc(&owner, {table.get(xmlNsXps), table.get(xmlNsMarkupCompatibility)}, &rec, &rec);
  const std::string doc =
      "<FixedDocument xmlns='http://schemas.microsoft.com/xps/2005/06' "
      "xmlns:mc='http://schemas.openxmlformats.org/markup-compatibility/2006' xmlns:v='urn:v' xmlns:w='urn:w'>" +
      body + "</FixedDocument>";
  // The stream is given a pointer into doc, which is declared earlier and so outlives both stream
  // and reader. The cast is there because the pointer is taken as non-const; the stream is opened
  // for reading.
  cmnStreamMem mem(const_cast<char*>(doc.data()), uint32_t(doc.size()), cmnStream::accessRead, false);
  xmlReader reader(owner.name(), &mem, table, text ? 0u : uint32_t(xmlReader::flagNoText));
  const int r = reader.parse(mc);
  Result res{r == xmlReader::parseComplete, rec.out, log.texts()};
  EXPECT_TRUE(rec.contextSeen);
  // Only a complete parse has closed what it opened, so both stacks must be back at zero. A
  // refused one stops with elements still open, and there the depths say nothing.
  if (res.ok) {
    EXPECT_EQ(mc.depth(), 0u);
    EXPECT_EQ(mc.scopeDepth(), 0u);
  }
  return res;
}

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits and underscores.
struct PassCase {
  const char* name;
  const char* body;
  const char* events;  // between <FixedDocument> and </FixedDocument>
};

// Several cases differ by one detail. With Ignorable='v' alone, v:x is unwrapped and its child
// elements pass. Once ProcessContent lists a v name, an unlisted v element is skipped with its
// whole content, so 'v:other' makes v:x vanish together with its PageContent. An inner Ignorable
// replaces the outer one: under Ignorable='w' inside 'v', v:x is no longer ignored and arrives as
// "x:x". An empty Requires asks for nothing and so is met, while 'mc v' fails on v. Text directly
// inside an unwrapped element is dropped, but text inside a chosen branch's elements is not
// affected by this.
const PassCase kPass[] = {
    {"plain", "<PageContent Source='p.fpage'/>", "<PageContent Source=p.fpage></PageContent>"},
    {"ignored_not_listed_skipped",
     "<a mc:Ignorable='v' mc:ProcessContent='v:other'><v:x><PageContent Source='in'/>t</v:x></a>",
     "<a></a>"},
    {"ignored_listed_unwrapped",
     "<a mc:Ignorable='v' mc:ProcessContent='v:x'><v:x>t<PageContent Source='in'/></v:x></a>",
     "<a><PageContent Source=in></PageContent></a>"},
    {"ignored_star_unwrapped", "<a mc:Ignorable='v' mc:ProcessContent='v:*'><v:x><b/></v:x></a>", "<a><b></b></a>"},
    {"ignorable_without_process_content_unwraps", "<a mc:Ignorable='v'><v:x><b/><v:y><c/></v:y></v:x></a>",
     "<a><b></b><c></c></a>"},
    {"first_understood_choice_wins",
     "<mc:AlternateContent><mc:Choice Requires='mc'><b/></mc:Choice><mc:Choice Requires='mc'><c/></mc:Choice>"
     "<mc:Fallback><d/></mc:Fallback></mc:AlternateContent>",
     "<b></b>"},
    {"unknown_choice_falls_back",
     "<mc:AlternateContent><mc:Choice Requires='v'><b/></mc:Choice><mc:Fallback><d/>t</mc:Fallback>"
     "</mc:AlternateContent>",
     "<d></d>"},
    {"choice_requires_any_not_understood_skipped",
     "<mc:AlternateContent><mc:Choice Requires='mc v'><b/></mc:Choice><mc:Choice Requires=''><c/></mc:Choice>"
     "</mc:AlternateContent>",
     "<c></c>"},
    {"inner_ignorable_hides_outer",
     "<a mc:Ignorable='v'><b mc:Ignorable='w'><v:x/></b></a>", "<a><b><x:x></x:x></b></a>"},
    {"ignored_attribute_removed_unknown_kept", "<a v:p='1' w:q='2' mc:Ignorable='v' r='3'/>",
     "<a x:q=2 r=3></a>"},
    {"text_of_skipped_and_unwrapped_dropped", "<a mc:Ignorable='v'>one<v:x>two</v:x>three</a>",
     "<a>[one][three]</a>"},
    {"comments_dropped", "<a><!-- c -->t</a>", "<a>[t]</a>"},
    {"ignored_child_of_alternate_content_skipped",
     "<mc:AlternateContent mc:Ignorable='v'><v:x/><mc:Choice Requires='mc'><b/></mc:Choice></mc:AlternateContent>",
     "<b></b>"},
    {"preserve_after_ignorable", "<a mc:Ignorable='v' mc:PreserveElements='v:x' mc:PreserveAttributes='v:y'/>",
     "<a></a>"},
    {"must_understand_understood", "<a mc:MustUnderstand='mc'/>", "<a></a>"},
    {"skipped_subtree_not_examined", "<a mc:Ignorable='v' mc:ProcessContent='v:y'><v:x><mc:Bad/></v:x></a>",
     "<a></a>"},
};

class MarkupPass : public ::testing::TestWithParam<PassCase> {};

// A refused case stops at the assertion and prints the log, which tells more than a comparison of
// half-finished events.
TEST_P(MarkupPass, ConsumerSees) {
  const PassCase& c = GetParam();
  const Result r = filter(c.body);
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ(r.events, std::string("<FixedDocument>") + c.events + "</FixedDocument>");
}

INSTANTIATE_TEST_SUITE_P(Cases, MarkupPass, ::testing::ValuesIn(kPass),
                         [](const auto& info) { return std::string(info.param.name); });

// Far more open elements than the filter keeps in place, each opening a scope: every level is still
// filtered by its own scope and closed in order.
TEST(MarkupFilter, DeepNestingKeepsEveryLevel) {
  // The expected output is built next to the input, so the two must be changed together.
  std::string body, want;
  for (int i = 0; i < 40; ++i) {
    // Even levels ignore w and odd ones v, so neighbouring scopes always differ and a mixed-up
    // level would show. The last one opened, i = 39, ignores v.
    body += i % 2 ? "<a mc:Ignorable='v'>" : "<a mc:Ignorable='w'>";
    want += "<a>";
  }
  // The innermost scope ignores v and has no ProcessContent, so v:x is unwrapped and b passes.
  // Then c opens a scope of its own that ignores w and lists w:y: w:x is skipped along with its
  // PageContent, while w:y is unwrapped and leaves d.
  body += "<v:x><b/></v:x><c mc:Ignorable='w' mc:ProcessContent='w:y'><w:x><PageContent/></w:x><w:y><d/></w:y></c>";
  want += "<b></b><c><d></d></c>";
  for (int i = 0; i < 40; ++i) {
    body += "</a>";
    want += "</a>";
  }
  body += "<v:x/>";  // outside every scope: v is not ignorable there
  want += "<x:x></x:x>";
  const Result r = filter(body);
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ(r.events, "<FixedDocument>" + want + "</FixedDocument>");
}

// The message is the full log line with the part name in front but without its line end, which the
// test adds.
struct FailCase {
  const char* name;
  const char* body;
  const char* message;  // the last logged message (the reader's own reports may come first)
};

// Attributes are judged in the order written: ProcessContent or PreserveElements before Ignorable
// is refused even though Ignorable follows in the same tag. An unbound prefix is also different
// from one not understood: Requires='zz' fails the document, whereas Requires='v' only passes that
// Choice over. In must_understand_unsupported the list is 'mc v', and the message names urn:v
// because mc is understood.
const FailCase kFail[] = {
    {"only_fallback", "<mc:AlternateContent><mc:Fallback/></mc:AlternateContent>",
     "/Documents/1/FixedDocument.fdoc[1]: AlternateContent had no Choice elements"},
    {"choice_after_fallback",
     "<mc:AlternateContent><mc:Choice Requires='mc'/><mc:Fallback/><mc:Choice Requires='mc'/></mc:AlternateContent>",
     "/Documents/1/FixedDocument.fdoc[1]: Choice appears after Fallback already encountered"},
    {"two_fallbacks",
     "<mc:AlternateContent><mc:Choice Requires='mc'/><mc:Fallback/><mc:Fallback/></mc:AlternateContent>",
     "/Documents/1/FixedDocument.fdoc[1]: Multiple Fallbacks encountered"},
    {"nested_alternate_content",
     "<mc:AlternateContent><mc:AlternateContent/></mc:AlternateContent>",
     "/Documents/1/FixedDocument.fdoc[1]: Nested AlternateContent elements not allowed"},
    {"non_ignored_child", "<mc:AlternateContent><b/></mc:AlternateContent>",
     "/Documents/1/FixedDocument.fdoc[1]: Non-ignored child element of alternate content; nm: b"},
    {"other_mc_element", "<mc:Choice Requires='mc'/>",
     "/Documents/1/FixedDocument.fdoc[1]: Unexpected MarkupCompatiblity element; nm: Choice"},
    {"choice_without_requires", "<mc:AlternateContent><mc:Choice/></mc:AlternateContent>",
     "/Documents/1/FixedDocument.fdoc[1]: Choice is missing Requires attribute"},
    {"choice_unknown_prefix", "<mc:AlternateContent><mc:Choice Requires='zz'/></mc:AlternateContent>",
     "/Documents/1/FixedDocument.fdoc[1]: Choice requiring unknown namespaces"},
    {"unprefixed_on_alternate_content", "<mc:AlternateContent x='1'/>",
     "/Documents/1/FixedDocument.fdoc[1]: Unprefixed attribute not allowed; nm: x"},
    {"xml_lang_on_choice", "<mc:AlternateContent><mc:Choice Requires='mc' xml:lang='en'/></mc:AlternateContent>",
     "/Documents/1/FixedDocument.fdoc[1]: Element may not contain xml:lang or xml:space attributes"},
    {"foreign_attribute_on_fallback",
     "<mc:AlternateContent><mc:Choice Requires='v'/><mc:Fallback w:z='1'/></mc:AlternateContent>",
     "/Documents/1/FixedDocument.fdoc[1]: Unrecognized attribute; nm: z"},
    {"must_understand_unsupported", "<a mc:MustUnderstand='mc v'/>",
     "/Documents/1/FixedDocument.fdoc[1]: MustUnderstand namespace not supported; uri: urn:v"},
    {"must_understand_unbound", "<a mc:MustUnderstand='zz'/>",
     "/Documents/1/FixedDocument.fdoc[1]: Unable to resolve namespaces in MustUnderstand"},
    {"ignorable_unbound", "<a mc:Ignorable='zz'/>",
     "/Documents/1/FixedDocument.fdoc[1]: Unable to resolve namespaces in Ignorable attribute"},
    {"process_content_first", "<a mc:ProcessContent='v:x' mc:Ignorable='v'/>",
     "/Documents/1/FixedDocument.fdoc[1]: ProcessContent attribute appears without Ignorable attribute"},
    {"process_content_not_ignorable", "<a mc:Ignorable='v' mc:ProcessContent='w:x'/>",
     "/Documents/1/FixedDocument.fdoc[1]: ProcessContent namespace is not ignorable; ns: urn:w"},
    {"process_content_unbound", "<a mc:Ignorable='v' mc:ProcessContent='zz:x'/>",
     "/Documents/1/FixedDocument.fdoc[1]: Unable to resolve qualified names in ProcessContent list"},
    {"preserve_first", "<a mc:PreserveElements='v:x' mc:Ignorable='v'/>",
     "/Documents/1/FixedDocument.fdoc[1]: PreserveElements attribute appears without Ignorable attribute"},
    {"unknown_mc_attribute", "<a mc:Other='1'/>", "/Documents/1/FixedDocument.fdoc[1]: Unrecognized attribute; nm: Other"},
    {"xml_space_on_unwrapped",
     "<a mc:Ignorable='v' mc:ProcessContent='v:x'><v:x xml:space='preserve'/></a>",
     "/Documents/1/FixedDocument.fdoc[1]: Element may not contain xml:lang or xml:space attributes"},
};

class MarkupFail : public ::testing::TestWithParam<FailCase> {};

TEST_P(MarkupFail, ReadingStops) {
  const FailCase& c = GetParam();
  const Result r = filter(c.body);
  EXPECT_FALSE(r.ok);
  // Cuts out the last line with its line end. The search starts two from the end, so it steps over
  // the final newline: for "a\nb\n" it starts at 2, finds the newline at 1 and keeps "b\n". With a
  // single line nothing is found, and npos + 1 wraps to 0, which keeps the whole log.
  const std::string last = r.log.empty() ? r.log : r.log.substr(r.log.rfind('\n', r.log.size() - 2) + 1);
  EXPECT_EQ(last, std::string(c.message) + "\n") << r.log;
}

INSTANTIATE_TEST_SUITE_P(Cases, MarkupFail, ::testing::ValuesIn(kFail),
                         [](const auto& info) { return std::string(info.param.name); });

// Refusals carry facility 12, code 6 and the filter's method as source.
TEST(MarkupFilter, RefusalRecord) {
  ActiveLog log;
  xmlNamespaceTbl table;
  opcPart owner(u"/d.fdoc", 5, nullptr);
  Recorder rec;
  // This test builds the filter itself instead of calling filter(), since Result keeps only the
  // texts of the log and not the facility, code and source of a record.
  opcMarkup mc(&owner, {table.get(xmlNsXps), table.get(xmlNsMarkupCompatibility)}, &rec, &rec);
  // mc:X is in the markup-compatibility namespace but is no element the filter knows there, so it
  // is refused when it begins.
  const std::string doc = "<a xmlns:mc='http://schemas.openxmlformats.org/markup-compatibility/2006'><mc:X/></a>";
  cmnStreamMem mem(const_cast<char*>(doc.data()), uint32_t(doc.size()), cmnStream::accessRead, false);
  xmlReader reader(owner.name(), &mem, table, 0);
  EXPECT_EQ(reader.parse(mc), xmlReader::parseFailed);
  // Stops here if nothing was logged, because the checks below read the first record.
  ASSERT_GE(log.log.count(), 1u);
  EXPECT_EQ(log.log.event(0).facility, 12);
  EXPECT_EQ(log.log.event(0).code, 6);
  EXPECT_STREQ(log.log.event(0).source, "opcMarkup::beginElement");
}

}  // namespace
