// Glyphs: the Indices grammar and its messages, FontUri face forms, the element's consistency rules,
// layout against fontTools tables (DejaVu Sans, Liberation Sans), drawing through glyph sources (band by
// band equal to the whole page), writing back, and the conversions into paths: outlined text, greeking
// and vectorising at their thresholds, black text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/xml/xml_writer.h"
#include "markup/xaml_brush.h"
#include "markup/xaml_factory.h"
#include "markup/xaml_fixed_page.h"
#include "markup/xaml_glyphs.h"
#include "markup/xaml_gradient.h"
#include "markup/xaml_matrix.h"
#include "markup/xaml_optimize.h"
#include "markup/xaml_path.h"
#include "markup/xaml_path_geometry.h"
#include "markup/xaml_tiled_brush.h"
#include "glyphs_env.h"
#include "markup_test_env.h"
#include "page_env.h"
#include "tests/support/peers.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

using mtest::kKey;
using mtest::kXps;
using mtest::narrow;
using mtest::widen;

// The wrapper binds the x prefix that x:Key needs and adds no line break, and the page errors
// expected below carry position [1].
std::string page(const std::string& body, int w = 400, int h = 200) {
  return std::string("<FixedPage xmlns=\"") + kXps + "\" xmlns:x=\"" + kKey + "\" Width=\"" + std::to_string(w) +
         "\" Height=\"" + std::to_string(h) + "\" xml:lang=\"en-US\">" + body + "</FixedPage>";
}

// services is declared before factory, which is built with its address, so the factory is also
// destroyed first. Pages are locals of the tests and therefore go before the fonts they refer to.
class Glyphs : public ::testing::Test {
 protected:
  void SetUp() override {
    resetLog();
    dejavu = services.addFont(u"/Fonts/DejaVuSans.ttf", mtest::kDejaVuSans);
    liberation = services.addFont(u"/Fonts/LiberationSans.ttf", mtest::kLiberationSans);
  }
  // The active log is a pointer into this fixture, so it is cleared before the member that owns
  // the log is destroyed.
  void TearDown() override { cmnErrorLog::makeActive(nullptr); }
  // Gives a table row an empty log, so that counts, first event and last() speak of that row alone
  // and not of an earlier one that was meant to fail.
  void resetLog() {
    log = std::make_unique<cmnErrorLog>(nullptr, 100000);
    cmnErrorLog::makeActive(log.get());
  }
  // Returns an owned page, or null when the text is refused; the reason is then in the log. The
  // cast relies on the root being a FixedPage, which page() provides.
  std::unique_ptr<xamlFixedPage> parse(const std::string& text) {
    return std::unique_ptr<xamlFixedPage>(static_cast<xamlFixedPage*>(mtest::parsePage(factory, namespaces, text)));
  }
  // Walks the log to its end, so the newest event wins. An empty log or an event without text
  // gives an empty string, which makes it usable as a failure message anywhere.
  std::string last() const {
    std::string m;
    for (const cmnErrorEvent& e : *log) m = e.text ? e.text : "";
    return m;
  }
  // Returns the first run the iterator meets below the root, or null when there is none. The
  // pointer is borrowed from the tree and dies with the page, or earlier if a conversion replaces
  // the run.
  static xamlGlyphs* firstGlyphs(xamlNode* root) {
    xamlNode::iterator it;
    for (xamlNode* n = it.first(root); n; n = it.next())
      if (auto* g = dynamic_cast<xamlGlyphs*>(n)) return g;
    return nullptr;
  }
  // The writer lives in an inner scope, so it is closed and gone before the sink's bytes are read.
  // The bytes are copied out before release, because that may be the last reference to the sink.
  std::string write(xamlFixedPage* p) {
    auto* sink = new mtest::StringSink();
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

  // Held by pointer so that resetLog can swap in a new log between table rows.
  std::unique_ptr<cmnErrorLog> log;
  xmlNamespaceTbl namespaces;
  mtest::GlyphServices services;
  xamlFactory factory{&services};
  // Both parts are owned by services. The tests keep these pointers to compare against the part a
  // run has resolved its FontUri to.
  opcPart* dejavu = nullptr;
  opcPart* liberation = nullptr;
};

// ---- Indices grammar ------------------------------------------------------------------------------------

struct IndexRow {
  const char* text;
  const char* entries;  // flags:units:count:glyph:advance:u:v per entry, or the error message
};

// Puts a whole index list on one line so that a table row can state it as text. Flags are
// hexadecimal without a prefix, and floats use %g: the text "12" gives "2000:1:1:12:0:0:0", and
// 2.5E-1 shows as 0.25.
std::string describe(const std::vector<xamlGlyphIndex_t>& v) {
  std::string s;
  char buf[128];
  for (const xamlGlyphIndex_t& e : v) {
    std::snprintf(buf, sizeof buf, "%s%X:%u:%u:%u:%g:%g:%g", s.empty() ? "" : " ", e.flags, e.codeUnits, e.glyphCount,
                  e.glyph, double(e.advance), double(e.uOffset), double(e.vOffset));
    s += buf;
  }
  return s;
}

TEST_F(Glyphs, IndicesGrammar) {
  // The rows show how flags add up: 2000 for a written glyph index, 800 for an advance, 400 and
  // 200 for the u and v offsets, 8000 for a cluster and 4000 for its explicit glyph count.
  // "3,50,-2" is thus 2000 + 800 + 400 = 2C00. In "(2:3)40;41;42" the first entry carries both
  // code units and the next two carry 0, so adding up the code units counts the cluster once.
  const IndexRow rows[] = {
      {"", ""},
      {"12", "2000:1:1:12:0:0:0"},
      {"007", "2000:1:1:7:0:0:0"},
      {";", "0:1:1:0:0:0:0"},
      {"12;;5", "2000:1:1:12:0:0:0 0:1:1:12:0:0:0 2000:1:1:5:0:0:0"},  // no digits: the previous index stays
      {",50", "800:1:1:0:50:0:0"},
      {"3,50,-2", "2C00:1:1:3:50:-2:0"},
      {"3,,7", "2400:1:1:3:0:7:0"},
      {"3,,,1.5", "2200:1:1:3:0:0:1.5"},
      {"3,1e1,2.5E-1,-4", "2E00:1:1:3:10:0.25:-4"},
      {"(2)40;41", "A000:2:1:40:0:0:0 2000:1:1:41:0:0:0"},
      {"(2:3)40;41;42;43", "E000:2:3:40:0:0:0 2000:0:1:41:0:0:0 2000:0:1:42:0:0:0 2000:1:1:43:0:0:0"},
      {"(1:2)5;6,50", "E000:1:2:5:0:0:0 2800:0:1:6:50:0:0"},
      {"(65535:1)0", "E000:65535:1:0:0:0:0"},
      {"65535", "2000:1:1:65535:0:0:0"},
      {"(1:2)5;(1)6", "/p.fpage[3]: Parse error: nested cluster map; offset: 7; indices: (1:2)5;(1)6"},
      {"()", "/p.fpage[3]: Parse error: missing code unit count; offset: 1; indices: ()"},
      {"(2:)4", "/p.fpage[3]: Parse error: missing glyph count; offset: 3; indices: (2:)4"},
      {"(2:1", "/p.fpage[3]: Parse error: missing close-paren; offset: 4; indices: (2:1"},
      {"(2:1)", "/p.fpage[3]: Parse error: missing glyph index; offset: 5; indices: (2:1)"},
      {"(1:2)5;,50", "/p.fpage[3]: Parse error: missing glyph index; offset: 7; indices: (1:2)5;,50"},
      {"4,-1", "/p.fpage[3]: Parse error: negative advance; offset: 4; indices: 4,-1"},
      {"4,1,2,", "/p.fpage[3]: Parse error: missing v-offset; offset: 6;  indices: 4,1,2,"},
      {"4x", "/p.fpage[3]: Parse error: expected semicolon; offset: 1;  indices: 4x"},
      {"4,1,2,3,4", "/p.fpage[3]: Parse error: expected semicolon; offset: 7;  indices: 4,1,2,3,4"},
      {"4,abc", "/p.fpage[3]: Parse error: expected semicolon; offset: 2;  indices: 4,abc"},
      // 16-bit fields: larger values are refused where they start instead of wrapping.
      {"65536", "/p.fpage[3]: Parse error: missing glyph index; offset: 0; indices: 65536"},
      {"(65537:1)3", "/p.fpage[3]: Parse error: missing code unit count; offset: 1; indices: (65537:1)3"},
      {"(1:65536)3", "/p.fpage[3]: Parse error: missing glyph count; offset: 3; indices: (1:65536)3"},
  };
  for (const IndexRow& r : rows) {
    SCOPED_TRACE(r.text);
    resetLog();
    std::vector<xamlGlyphIndex_t> out;
    const std::u16string text = widen(r.text);
    // Both outcomes are compared with the same column. A row that expects a message but parses
    // fails on describe, and a row that expects entries but throws fails on the message.
    try {
      xamlGlyphs::ParseIndicesText(u"/p.fpage", 3, text.c_str(), out);
      EXPECT_EQ(describe(out), r.entries);
    } catch (const cmnException&) {
      EXPECT_EQ(last(), r.entries);
      // A refused text must log exactly one event, so the parser has to stop at its first error
      // instead of reporting follow-up errors.
      ASSERT_EQ(log->count(), 1u);
      const cmnErrorEvent& e = *log->begin();
      EXPECT_EQ(e.facility, 2);
      EXPECT_EQ(e.code, 1);
    }
  }
}

TEST_F(Glyphs, IndicesWriteBack) {
  // What is written follows from what each entry holds. An empty field leaves nothing behind, so
  // the trailing comma of "3,50," disappears, while the empty fields of "3,,,1.5" stay because the
  // v offset after them needs its place.
  const char* rows[][2] = {
      {"12", "12"},
      {"(2:1)40;41,50", "(2:1)40;41,50"},
      {"(2)40", "(2)40"},
      {"3,,,1.5", "3,,,1.5"},
      {"3,,7", "3,,7"},
      {"3,50,", "3,50"},
      {",50;;7", ",50;;7"},
      {"3,0.125,-2.5", "3,0.125,-2.5"},
  };
  for (auto& r : rows) {
    std::vector<xamlGlyphIndex_t> v;
    const std::u16string text = widen(r[0]);
    xamlGlyphs::ParseIndicesText(u"/p", 1, text.c_str(), v);
    cmnString out{size_t(0)};
    xamlGlyphs::AppendIndices(out, v);
    EXPECT_EQ(narrow(out.c_str()), r[1]) << r[0];
  }
}

// ---- Element rules ------------------------------------------------------------------------------------

TEST_F(Glyphs, ElementRulesAndFontUri) {
  // These attributes are valid by themselves, so whatever a row adds is the only reason for its
  // result.
  const std::string font = "FontUri=\"/Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"12\" OriginX=\"10\" OriginY=\"20\"";
  struct Row {
    std::string attrs;
    const char* message;  // null: parses
    // The number after '#' in the URI, 0 when there is none. It is read with the C prefixes:
    // "0x1F" is 31 and "017" is octal 15, while "08" is refused because 8 is not an octal digit.
    // Trailing characters as in "1x" and the value 4294967295 are refused too.
    uint32_t face = 0;
  } rows[] = {
      {font + " UnicodeString=\"Abc\"", nullptr},
      {font + " UnicodeString=\"{}{x}\"", nullptr},
      {font + " UnicodeString=\"{}\" Indices=\"36\"", nullptr},
      {font + " Indices=\"36;37\"", nullptr},
      {font + " UnicodeString=\"ab\" Indices=\"(2:1)36\"", nullptr},
      {font + " UnicodeString=\"{x}\"", "/page.fpage[1]: Glyphs UnicodeString has un-escaped { character"},
      {font + " UnicodeString=\"{}\"", "/page.fpage[1]: Glyphs: [M5.2]: UnicodeString is empty, but Indices are not present"},
      {font + " UnicodeString=\"\"", "/page.fpage[1]: Glyphs: [M5.2]: UnicodeString is empty, but Indices are not present"},
      {font, "/page.fpage[1]: Glyphs: [M5.2]: Neither UnicodeString nor Indices are present"},
      {font + " UnicodeString=\"ab\" Indices=\"(2:1)36;37\"",
       "/page.fpage[1]: Glyphs: [M5.4]: Indices map 3 code units but UnicodeString only has 2 code units"},
      // Code units summed past 16 bits are still compared with the text.
      {font + " UnicodeString=\"ab\" Indices=\"(65535:1)36;(2:1)37\"",
       "/page.fpage[1]: Glyphs: [M5.4]: Indices map 65537 code units but UnicodeString only has 2 code units"},
      {font + " UnicodeString=\"a\" BidiLevel=\"1\" IsSideways=\"true\"",
       "/page.fpage[1]: Glyphs: [M5.15]: cannot be both right-to-left and sideways"},
      {font + " UnicodeString=\"a\" BidiLevel=\"2\" IsSideways=\"true\"", nullptr},
      {font + " UnicodeString=\"a\" x:Key=\"k\"", "/page.fpage[1]: Glyphs: cannot have a Key outside a resource dictionary [M5.3]"},
      {font + " UnicodeString=\"a\" StyleSimulations=\"Bold\"", "/page.fpage[1]: Unrecognized simulation style; val: Bold"},
      {"FontUri=\"/Fonts/DejaVuSans.ttf#1\" FontRenderingEmSize=\"12\" OriginX=\"0\" OriginY=\"0\" UnicodeString=\"a\"",
       nullptr, 1},
      {"FontUri=\"/Fonts/DejaVuSans.ttf#0x1F\" FontRenderingEmSize=\"12\" OriginX=\"0\" OriginY=\"0\" UnicodeString=\"a\"",
       nullptr, 31},
      {"FontUri=\"/Fonts/DejaVuSans.ttf#017\" FontRenderingEmSize=\"12\" OriginX=\"0\" OriginY=\"0\" UnicodeString=\"a\"",
       nullptr, 15},
      {"FontUri=\"Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"12\" OriginX=\"0\" OriginY=\"0\" UnicodeString=\"a\"",
       nullptr},
      {"FontUri=\"/Fonts/DejaVuSans.ttf#4294967295\" FontRenderingEmSize=\"12\" OriginX=\"0\" OriginY=\"0\" "
       "UnicodeString=\"a\"",
       "/page.fpage[1]: Invalid face number; val: /Fonts/DejaVuSans.ttf#4294967295"},
      {"FontUri=\"/Fonts/DejaVuSans.ttf#1x\" FontRenderingEmSize=\"12\" OriginX=\"0\" OriginY=\"0\" UnicodeString=\"a\"",
       "/page.fpage[1]: Invalid face number; val: /Fonts/DejaVuSans.ttf#1x"},
      {"FontUri=\"/Fonts/DejaVuSans.ttf#08\" FontRenderingEmSize=\"12\" OriginX=\"0\" OriginY=\"0\" UnicodeString=\"a\"",
       "/page.fpage[1]: Invalid face number; val: /Fonts/DejaVuSans.ttf#08"},
      {"FontUri=\"/Fonts/None.ttf\" FontRenderingEmSize=\"12\" OriginX=\"0\" OriginY=\"0\" UnicodeString=\"a\"",
       "/page.fpage[1]: Failed to find referenced font part; uri: /Fonts/None.ttf"},
      {"FontUri=\"/Images/a.png\" FontRenderingEmSize=\"12\" OriginX=\"0\" OriginY=\"0\" UnicodeString=\"a\"",
       "/page.fpage[1]: Referenced part is not a font; uri: /Images/a.png, type: 14"},
      {"FontUri=\"/Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"-1\" OriginX=\"0\" OriginY=\"0\" UnicodeString=\"a\"",
       "/page.fpage[1]: Double attribute value less than 0.0; val: -1"},
  };
  // The part has to exist for its row, otherwise the lookup would fail first and give the message
  // about a part that is not found.
  services.addPart(u"/Images/a.png", 14);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.attrs);
    resetLog();
    auto p = parse(page("<Glyphs " + r.attrs + " />"));
    if (!r.message) {
      ASSERT_TRUE(p) << last();
      xamlGlyphs* g = firstGlyphs(p.get());
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->faceIndex(), r.face);
      // The fragment only selects the face. With or without it, and for the relative form
      // "Fonts/DejaVuSans.ttf" as well, the run must end up with the same part.
      EXPECT_EQ(g->fontPart(), dejavu);
    } else {
      EXPECT_FALSE(p);
      // The message may stand anywhere in the log, so the row searches all events and does not
      // depend on how many are logged around it.
      bool found = false;
      for (const cmnErrorEvent& e : *log) found = found || (e.text && std::string(e.text) == r.message);
      EXPECT_TRUE(found) << last();
    }
  }
  // Resource form: a key is required, a name refused.
  const std::string dict = "<FixedPage.Resources><ResourceDictionary>";
  const std::string end = "</ResourceDictionary></FixedPage.Resources>";
  resetLog();
  // The same run that parses as page content is refused here just because it stands in a
  // dictionary without a key. The first event is examined, and count() guards begin() against an
  // empty log.
  EXPECT_FALSE(parse(page(dict + "<Glyphs " + font + " UnicodeString=\"a\" />" + end)));
  EXPECT_TRUE(log->count() && std::string(log->begin()->text) == "/page.fpage[1]: Glyphs: [M5.3]: missing resource Key attribute")
      << last();
  resetLog();
  // The key is present this time, so the Name attribute is the only thing left to object to.
  EXPECT_FALSE(parse(page(dict + "<Glyphs " + font + " UnicodeString=\"a\" x:Key=\"g\" Name=\"n\" />" + end)));
  EXPECT_TRUE(log->count() && std::string(log->begin()->text) == "/page.fpage[1]: Glyphs resource may not have a Name attribute [M9.10]")
      << last();
}

// A page part gets a relationship to each font its runs use, and a font the page does not relate to is refused.
TEST_F(Glyphs, FontRelationships) {
  // Here the page is parsed with a part of its own, unlike in the other tests, so its
  // relationships are checked. The three "../" steps lead from /Documents/1/Pages/ up to the root,
  // and the message names the resolved URI.
  opcPart pagePart(u"/Documents/1/Pages/1.fpage", 1, nullptr);
  const std::string text =
      page("<Glyphs FontUri=\"../../../Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"12\" OriginX=\"0\" OriginY=\"12\" "
           "UnicodeString=\"a\" />");
  resetLog();
  EXPECT_EQ(mtest::parsePage(factory, namespaces, text, &pagePart), nullptr);
  EXPECT_EQ(last(),
            "/Documents/1/Pages/1.fpage[1]: Referenced font does not have relation to page; uri: /Fonts/DejaVuSans.ttf");
  ASSERT_TRUE(pagePart.relationAdd(dejavu));
  resetLog();
  // Counted after relationAdd, so that a reference held by the relationship is not mistaken for
  // the one the run takes.
  const int32_t refs = dejavu->refCount();
  std::unique_ptr<xamlNode> root(mtest::parsePage(factory, namespaces, text, &pagePart));
  ASSERT_TRUE(root) << last();
  EXPECT_EQ(dejavu->refCount(), refs + 1);  // the run's reference
  // Destroying the page has to give the run's reference back, otherwise each parsed page would
  // keep its fonts alive.
  root.reset();
  EXPECT_EQ(dejavu->refCount(), refs);
  // The relationship is dropped while both the page part, a local, and the font part, owned by the
  // fixture, still exist.
  pagePart.relationsRelease();
}

// ---- Layout against fontTools -------------------------------------------------------------------------

struct LayoutRow {
  // True selects Liberation Sans, false DejaVu Sans, both for the markup and for the file path
  // handed to the script.
  bool liberation;
  float em;
  std::string text;
  // When empty, the Indices attribute is left out altogether instead of being written empty.
  std::string indices;
  // Odd levels run right to left. Level 2 is even, so it may be combined with sideways, which the
  // element rules forbid for odd levels.
  int bidi;
  bool sideways;
  // Index into kStyles, and also passed to the script as a bare number, so the order of that table
  // is part of the agreement between the two: 1 is bold, 2 bold italic, 3 italic.
  int style;
};

// First every row is laid out here and described as one JSON line, then the script computes all
// rows in a single run, and its output lines are matched to the rows by position. Both loops
// therefore depend on the order of the table.
TEST_F(Glyphs, LayoutMatchesFontToolsTables) {
  const LayoutRow rows[] = {
      {false, 12, "Hello, World", "", 0, false, 0},
      {true, 12, "Hello, World", "", 0, false, 0},
      {false, 9.5f, "AVATAR Wave", "", 0, false, 0},
      {true, 33, "{}{braces}", "", 0, false, 0},
      {false, 12, "abc", "(2:1)68;70,50", 0, false, 0},
      {true, 20, "office", ";;(2:1)73;,,10,-5;;", 0, false, 0},
      {false, 16, "Tag", "55,80,5,10;36,,-3;74", 0, false, 0},
      {true, 14, "abcd", "68,60;69;70;71,30", 0, false, 0},
      {false, 12, "Right to left", "", 1, false, 0},
      {true, 18, "rtl", ",70,4,2;;", 3, false, 0},
      {false, 24, "Sideways", "", 0, true, 0},
      {true, 24, "Side", ";,80", 2, true, 0},
      {false, 12, "Bold run", "", 0, false, 1},
      {true, 12, "BoldItalic", "", 0, false, 2},
      {false, 12, "Italic", "", 0, false, 3},
      {true, 30, "Bold sideways", "", 0, true, 2},
      {false, 10, "Bold rtl", "", 1, false, 1},
      {true, 200, "Big", "", 0, false, 0},
      {false, 6, "\xC3\xA9t\xC3\xA9 \xE2\x84\xA6", "", 0, false, 0},
  };
  tsupport::TempDir dir;
  std::string input;
  // Holds its own copies of the placements, because each page is destroyed at the end of its loop
  // pass while the comparison happens after the script has run.
  std::vector<std::vector<xamlGlyphPlacement_t>> ours;
  static constexpr const char* kStyles[] = {"None", "BoldSimulation", "BoldItalicSimulation", "ItalicSimulation"};
  for (const LayoutRow& r : rows) {
    SCOPED_TRACE(r.text);
    const char* uri = r.liberation ? "/Fonts/LiberationSans.ttf" : "/Fonts/DejaVuSans.ttf";
    char head[256];
    // The origin 30.5, 100.25 is repeated in the JSON line below; changing one without the other
    // shifts every expected position.
    std::snprintf(head, sizeof head, "<Glyphs Fill=\"#000000\" FontUri=\"%s\" FontRenderingEmSize=\"%g\" OriginX=\"30.5\" "
                  "OriginY=\"100.25\" BidiLevel=\"%d\" IsSideways=\"%s\" StyleSimulations=\"%s\" ",
                  uri, double(r.em), r.bidi, r.sideways ? "true" : "false", kStyles[r.style]);
    std::string body = head;
    body += "UnicodeString=\"" + r.text + "\"";
    if (!r.indices.empty()) body += " Indices=\"" + r.indices + "\"";
    body += " />";
    auto p = parse(page(body));
    ASSERT_TRUE(p) << last();
    xamlGlyphs* g = firstGlyphs(p.get());
    ASSERT_NE(g, nullptr);
    // Parsing alone does not lay the run out; this call fills the placements.
    g->glyphsFlatten();
    ours.push_back(g->placements());
    char line[1024];
    std::string text;  // JSON string of the UTF-8 text
    // Quotes are the only characters escaped. A row text with a backslash or a control character
    // would not survive as valid JSON without more work here.
    for (char c : r.text) text += c == '"' ? std::string("\\\"") : std::string(1, c);
    // Nine significant digits carry a float over without loss. The emboldening of 0.02 and the
    // tangent of 20 degrees repeat the settings of GlyphRip in the test services and must change
    // together with them.
    std::snprintf(line, sizeof line,
                  "{\"font\": \"%s\", \"em\": %.9g, \"x\": 30.5, \"y\": 100.25, \"text\": \"%s\", \"indices\": \"%s\", "
                  "\"bidi\": %d, \"sideways\": %s, \"style\": %d, \"bold\": 0.02, \"tan\": %.9g}\n",
                  r.liberation ? mtest::kLiberationSans : mtest::kDejaVuSans, double(r.em), text.c_str(),
                  r.indices.c_str(), r.bidi, r.sideways ? "true" : "false", r.style,
                  double(std::tan(20.0f * 0.017453292f)));
    input += line;
  }
  const std::string in = dir.file("runs.json");
  FILE* f = std::fopen(in.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(input.c_str(), f);
  std::fclose(f);
  int status = 0;
  // The script reads the rows from standard input. Its exit status is checked before the output is
  // used, and the output itself becomes the failure message.
  const std::string out = tsupport::run("/usr/bin/python3 " + tsupport::sourceDir() +
                                            "/tests/markup/glyphs_layout_oracle.py < " + tsupport::quote(in),
                                        &status);
  ASSERT_EQ(status, 0) << out;
  std::istringstream lines(out);
  std::string l;
  size_t i = 0;
  while (std::getline(lines, l)) {
    // Stops before rows[i] and ours[i] are read past their end if the script prints more lines
    // than it was given.
    ASSERT_LT(i, ours.size());
    SCOPED_TRACE(rows[i].text + " " + rows[i].indices);
    std::vector<double> values;
    // Each line is a list of glyph, x and y. Turning brackets and commas into blanks leaves plain
    // numbers for the stream to read, so "[[36,1.5,2]]" yields 36, 1.5 and 2.
    for (char& c : l)
      if (c == '[' || c == ']' || c == ',') c = ' ';
    std::istringstream nums(l);
    double v;
    while (nums >> v) values.push_back(v);
    // Three numbers per placement. The size is asserted before the loop indexes values, which also
    // catches a differing number of glyphs.
    ASSERT_EQ(values.size(), ours[i].size() * 3);
    for (size_t k = 0; k < ours[i].size(); ++k) {
      EXPECT_EQ(ours[i][k].glyph, uint16_t(values[3 * k])) << k;
      EXPECT_NEAR(ours[i][k].x, values[3 * k + 1], 1e-3) << k;
      EXPECT_NEAR(ours[i][k].y, values[3 * k + 2], 1e-3) << k;
    }
    ++i;
  }
  // Too few lines would otherwise go unnoticed, since the loop simply ends with the output.
  EXPECT_EQ(i, ours.size());
}

TEST_F(Glyphs, LayoutEdges) {
  const std::string head = "<Glyphs Fill=\"#000000\" FontUri=\"/Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"10\" "
                           "OriginX=\"0\" OriginY=\"50\" ";
  // An entry without a glyph past the end of the text places nothing, but its advance moves the pen.
  auto p = parse(page(head + "Indices=\"36;,200;37\" />"));
  ASSERT_TRUE(p) << last();
  xamlGlyphs* g = firstGlyphs(p.get());
  g->glyphsFlatten();
  ASSERT_EQ(g->placements().size(), 2u);
  // The pen has passed 'A' with 1401 / 2048 * 10 = 6.84 and the empty entry with 200 hundredths of
  // the em, 2 * 10 = 20. Glyph 37 therefore starts at about 26.84.
  EXPECT_NEAR(g->placements()[1].x, 6.8408203f + 20.0f, 1e-4);  // 'A' is 1401/2048 em wide
  EXPECT_EQ(g->placements()[1].glyph, 37);
  // A glyph index at or past the glyph count stops the page at layout.
  p = parse(page(head + "Indices=\"6253\" />"));
  // The page still parses with the index 6253, because the range is only checked during layout.
  ASSERT_TRUE(p) << last();
  // Cleared after the parse, so the first event read below is the one from the layout. The message
  // shows the index in hexadecimal: 6253 is 0x186D.
  resetLog();
  g = firstGlyphs(p.get());
  EXPECT_THROW(g->glyphsFlatten(), cmnException);
  EXPECT_EQ(last(), "[M5.4]: Glyph index 0x186D is out of range for font /Fonts/DejaVuSans.ttf");
  EXPECT_EQ(log->begin()->facility, 5);
  // The bake lays the run out first: boxes move into device space, origins stay.
  p = parse(page(head + "UnicodeString=\"a\" />"));
  g = firstGlyphs(p.get());
  xamlMatrix_t m;
  // Doubles and then shifts by 100, so the origin x = 0 would land on 100. The box of 'a' begins a
  // little to the right of its origin and must therefore lie beyond 100, while the stored origin
  // remains 0 and the matrix goes into the run's render transform.
  m.set(2, 0, 0, 2, 100, 0);
  m.updateIdentity();
  g->bakeTransform(m);
  ASSERT_EQ(g->placements().size(), 1u);
  EXPECT_EQ(g->placements()[0].x, 0.0f);
  EXPECT_GT(g->placements()[0].box.x0, 100.0f);
  EXPECT_EQ(g->renderTransform()->matrix().m11, 2.0f);
  // Without a font object the run places nothing.
  services.fonts.erase(dejavu);
  // The part itself is still registered, so the URI resolves and the page parses; only the font
  // object is gone. Layout has to cope with that by giving no placements and an empty box.
  p = parse(page(head + "UnicodeString=\"abc\" />"));
  g = firstGlyphs(p.get());
  xamlRect_t box;
  g->computeBounds(xamlMatrix_t::Identity(), xamlRect_t::unbounded(), box);
  EXPECT_TRUE(g->placements().empty());
  EXPECT_TRUE(box.isEmpty());
}

// ---- Drawing ------------------------------------------------------------------------------------------

TEST_F(Glyphs, DrawsEachGlyphBoxBandByBandAsWholePage) {
  // Three runs that take different routes: plain black, gray under a rotation with a clip, and
  // half transparent with simulated bold italic.
  const std::string text =
      page("<Glyphs Fill=\"#000000\" FontUri=\"/Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"40\" OriginX=\"20\" "
           "OriginY=\"80\" UnicodeString=\"Ab i\" />"
           "<Glyphs Fill=\"#808080\" FontUri=\"/Fonts/LiberationSans.ttf\" FontRenderingEmSize=\"30\" OriginX=\"150\" "
           "OriginY=\"150\" UnicodeString=\"Rotated\" RenderTransform=\"0.866,0.5,-0.5,0.866,0,0\" "
           "Clip=\"M 150,0 L 400,0 400,140 150,140 Z\" />"
           "<Glyphs Fill=\"#000000\" Opacity=\"0.5\" FontUri=\"/Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"20\" "
           "OriginX=\"20\" OriginY=\"180\" UnicodeString=\"half\" StyleSimulations=\"BoldItalicSimulation\" />");
  int32_t w, h;
  auto p = parse(text);
  ASSERT_TRUE(p) << last();
  const std::vector<uint8_t> whole = mtest::drawPage(factory, p.get(), 96, 0, w, h);
  ASSERT_EQ(w, 400);
  // The first run's glyph boxes are inked; the space has no box.
  auto at = [&](int x, int y) { return whole[size_t(y) * size_t(w) + size_t(x)]; };
  // The glyph sources of this fixture fill the whole glyph box, so a point inside the box of 'A'
  // is black even where the real letter has a hole.
  EXPECT_EQ(at(30, 70), 0);    // inside 'A'
  EXPECT_EQ(at(5, 70), 255);   // left of the run
  EXPECT_EQ(at(30, 20), 255);  // above the cap height
  size_t inked = 0, gray = 0;
  // Counts pixels by adding comparison results: full black goes to inked, anything strictly
  // between black and paper to gray.
  for (uint8_t v : whole) inked += v == 0, gray += v > 0 && v < 255;
  // The boxes of "Ab i" at 40 px: about 1,600 pixels; the rotated and the half-transparent runs gray.
  EXPECT_GT(inked, 1400u);
  EXPECT_GT(gray, 600u);
  for (uint32_t rows : {1u, 7u, 32u, 100u}) {
    // Parsed anew for each band height, so that no layout or baked transform left over from an
    // earlier drawing can hide a difference.
    auto q = parse(text);
    EXPECT_EQ(mtest::drawPage(factory, q.get(), 96, rows, w, h), whole) << rows;
  }
  // Glyphs the sources cannot give are skipped; every given glyph is given back.
  EXPECT_EQ(services.sources.released, int(services.sources.requested.size()));
  // Each strike the drawing activates has to be deactivated again, in every one of the drawings
  // made so far.
  EXPECT_EQ(services.rip.activations, services.rip.deactivations);
  // Without a fill nothing is drawn, and no glyph is asked for.
  services.sources.requested.clear();
  auto none = parse(page("<Glyphs FontUri=\"/Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"40\" OriginX=\"20\" "
                         "OriginY=\"80\" UnicodeString=\"Ab\" />"));
  const std::vector<uint8_t> blank = mtest::drawPage(factory, none.get(), 96, 0, w, h);
  // Paper is 255, so a page of nothing but 255 is blank.
  EXPECT_EQ(blank, std::vector<uint8_t>(blank.size(), 255));
  EXPECT_TRUE(services.sources.requested.empty());
}

// ---- Writing ------------------------------------------------------------------------------------------

TEST_F(Glyphs, WritesBack) {
  // The rows show what the writer normalises. Values equal to their default, Opacity 1 and
  // StyleSimulations None, are left out, the face "#0" loses its fragment while "#2" keeps it, and
  // FontUri moves behind the other attributes.
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"Fill=\"#FF0000\" FontUri=\"/Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"12\" OriginX=\"1.5\" OriginY=\"2\" "
       "UnicodeString=\"ab\" Opacity=\"1\" StyleSimulations=\"None\"",
       "<Glyphs Fill=\"#FF0000\" FontRenderingEmSize=\"12\" OriginX=\"1.5\" OriginY=\"2\" UnicodeString=\"ab\" "
       "FontUri=\"/Fonts/DejaVuSans.ttf\" />"},
      {"BidiLevel=\"1\" Fill=\"#00FF00\" Opacity=\"0.5\" FontUri=\"/Fonts/DejaVuSans.ttf#0\" FontRenderingEmSize=\"9\" "
       "OriginX=\"0\" OriginY=\"0\" Indices=\"(2:1)36,50;;,,,1\" UnicodeString=\"abcd\" "
       "StyleSimulations=\"ItalicSimulation\" RenderTransform=\"2,0,0,2,1,1\"",
       "<Glyphs BidiLevel=\"1\" Fill=\"#00FF00\" Opacity=\"0.5\" FontRenderingEmSize=\"9\" OriginX=\"0\" OriginY=\"0\" "
       "Indices=\"(2:1)36,50;;,,,1\" UnicodeString=\"abcd\" StyleSimulations=\"ItalicSimulation\" "
       "RenderTransform=\"2,0,0,2,1,1\" FontUri=\"/Fonts/DejaVuSans.ttf\" />"},
      {"FontUri=\"/Fonts/DejaVuSans.ttf#2\" FontRenderingEmSize=\"12\" OriginX=\"0\" OriginY=\"0\" IsSideways=\"true\" "
       "Indices=\"5\"",
       "<Glyphs FontRenderingEmSize=\"12\" OriginX=\"0\" OriginY=\"0\" IsSideways=\"true\" Indices=\"5\" "
       "FontUri=\"/Fonts/DejaVuSans.ttf#2\" />"},
  };
  for (const Row& r : rows) {
    resetLog();
    auto p = parse(page(std::string("<Glyphs ") + r.in + " />"));
    ASSERT_TRUE(p) << last();
    const std::string out = write(p.get());
    EXPECT_NE(out.find(r.out), std::string::npos) << out;
    // What was written parses to the same text again.
    auto again = parse(out);
    ASSERT_TRUE(again) << last() << out;
    // Writing is stable from the first pass on: since defaults are already gone and the order is
    // settled, a second round must not change a character.
    EXPECT_EQ(write(again.get()), out);
  }
}

// ---- Conversions ----------------------------------------------------------------------------------------

class GlyphConversions : public Glyphs {
 protected:
  // Runs the page's phase-1 passes with greeking and vectorising switched as given, at `dpi`.
  void optimize(xamlFixedPage* p, bool greek, float greekAt, bool vectorize, float vectorizeAt, double dpi = 96) {
    cfgSettings s = cfgSettings::ownDefaults();
    s.glyphsGreek = greek;
    s.glyphsVectorize = vectorize;
    s.glyphsGreekThreshold = greekAt;
    s.glyphsVectorizeThreshold = vectorizeAt;
    // The optimizer is given a bare pointer to this configuration, so both are members of the
    // fixture and not locals.
    config = std::make_unique<tsupport::TestConfig>(s);
    opt = std::make_unique<xamlStOptimize>(&factory, nullptr, config.get(), nullptr, nullptr, nullptr,
                                           xamlRect_t{0, 0, 4000, 4000});
    xamlMatrix_t device;
    // Page units are 96 per inch, so 300 dpi scales by 3.125. This is how the thresholds come to
    // be compared with device pixels and not with the em size in the markup.
    device.set(float(dpi / 96), 0, 0, float(dpi / 96), 0, 0);
    device.updateIdentity();
    opt->setDeviceMatrix(device);
    // Outlined runs are registered for conversion ahead of the greeking and vectorising pass.
    opt->addCallback(xamlGlyphsStroked::OptiConvertStrokedGlyphs, 0);
    opt->addCallback(xamlGlyphs::OptiGreekVectorize, 0);
    opt->walk(p, nullptr);
  }
  // Declared before opt and so destroyed after it, because opt points to it.
  std::unique_ptr<tsupport::TestConfig> config;
  std::unique_ptr<xamlStOptimize> opt;
};

// What replaced a run: "glyphs", "greek N" (N rectangle figures) or "vector N" (N outline figures).
std::string kindOf(xamlNode* n) {
  // Works on the node found in the run's place after the walk. A node that is neither a run nor a
  // path with data is "other", so an unexpected replacement fails with a readable name.
  if (dynamic_cast<xamlGlyphs*>(n)) return "glyphs";
  auto* p = dynamic_cast<xamlPath*>(n);
  if (!p || !p->data()) return "other";
  const xamlGeometry* g = p->data();
  // Greeking figures are the geometry's own rectangles (4 points); the box glyphs close with 5.
  const bool rects = g->figureCount() && g->segments()[0].count() == 4;
  // The number is that of figures, one per glyph. The kind was decided from the first segment
  // alone, which is enough because one conversion makes the whole geometry.
  return std::string(rects ? "greek " : "vector ") + std::to_string(g->figureCount());
}

TEST_F(GlyphConversions, DecidedAtThresholdsGreekingFirst) {
  const std::string run = "<Glyphs Fill=\"#000000\" FontUri=\"/Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"12\" "
                          "OriginX=\"10\" OriginY=\"20\" UnicodeString=\"ab c\" />";
  // The em size in device pixels decides: at 96 dpi it is 12, at 200 dpi 12 * 200 / 96 = 25 and at
  // 300 dpi 37.5. Greeking applies up to and including its threshold, vectorising from its
  // threshold upward. With 12 and 100 as limits, 25 meets neither and the run stays.
  struct Row {
    bool greek;
    float greekAt;
    bool vectorize;
    float vectorizeAt;
    double dpi;
    const char* kind;
  } rows[] = {
      {true, 12, false, 0, 96, "greek 4"},      // at the threshold: greeked (the space's box is empty)
      {true, 11.9f, false, 0, 96, "glyphs"},
      {false, 0, true, 12, 96, "vector 4"},
      {false, 0, true, 12.1f, 96, "glyphs"},
      {true, 30, true, 10, 96, "greek 4"},      // both crossed: greeking is decided first
      {true, 30, true, 10, 300, "vector 4"},    // 37.5 device pixels
      {true, 12, true, 100, 200, "glyphs"},     // 25 pixels lie between the thresholds
      {false, 30, false, 10, 96, "glyphs"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.kind) + " at " + std::to_string(r.dpi));
    // Each row needs a fresh page, since the walk replaces the run in the tree.
    auto p = parse(page(run));
    ASSERT_TRUE(p) << last();
    optimize(p.get(), r.greek, r.greekAt, r.vectorize, r.vectorizeAt, r.dpi);
    EXPECT_EQ(kindOf(p->firstChild()), r.kind);
  }
}

TEST_F(GlyphConversions, PathTakesTheRunsProperties) {
  auto p = parse(page("<Glyphs Fill=\"#0000FF\" Opacity=\"0.5\" FontUri=\"/Fonts/DejaVuSans.ttf\" "
                      "FontRenderingEmSize=\"10\" OriginX=\"10\" OriginY=\"20\" UnicodeString=\"xy\" "
                      "RenderTransform=\"2,0,0,3,5,7\" Clip=\"M 0,0 L 100,0 100,100 Z\">"
                      "<Glyphs.OpacityMask><SolidColorBrush Color=\"#80000000\" /></Glyphs.OpacityMask></Glyphs>"));
  ASSERT_TRUE(p) << last();
  auto* g = firstGlyphs(p.get());
  // Kept only to compare addresses. The walk replaces the run, so neither this pointer nor g is
  // followed afterwards.
  xamlMatrix* before = g->renderTransform();
  // The threshold of 100 is far above an em of 10, even with the scales 2 and 3 of the transform,
  // so the run is certain to be greeked.
  optimize(p.get(), true, 100, false, 0);
  auto* path = dynamic_cast<xamlPath*>(p->firstChild());
  ASSERT_NE(path, nullptr);
  ASSERT_NE(path->renderTransform(), nullptr);
  // The path must have a matrix node of its own with the same values, not a pointer to one that
  // belonged to the replaced run.
  EXPECT_NE(path->renderTransform(), before);
  const xamlMatrix_t& m = path->renderTransform()->matrix();
  EXPECT_EQ(m.m11, 2);
  EXPECT_EQ(m.m22, 3);
  EXPECT_EQ(m.dx, 5);
  EXPECT_EQ(m.dy, 7);
  EXPECT_NE(path->fillBrush(), nullptr);
  EXPECT_NE(path->clip(), nullptr);
  EXPECT_NE(path->opacityMask(), nullptr);
  EXPECT_EQ(path->opacity(), 0.5f);
  // Neighbouring glyph boxes may overlap; under the even-odd rule the overlap would become a hole,
  // under non-zero it stays filled.
  EXPECT_EQ(path->data()->fillRule(), xamlFillNonZero);
  // The greeked rectangles are the glyph boxes laid out.
  xamlGlyphs* fresh = firstGlyphs(parse(page("<Glyphs FontUri=\"/Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"10\" "
                                             "OriginX=\"10\" OriginY=\"20\" UnicodeString=\"xy\" />")).release());
  // This run has no transform, so its boxes are in the run's own coordinates. That the path's
  // points agree with them shows that the scale 2, 3 was left to the render transform and not
  // applied to the points as well.
  fresh->glyphsFlatten();
  const xamlPoint_t* pts = path->data()->points();
  ASSERT_EQ(path->data()->figureCount(), 2u);
  EXPECT_NEAR(pts[0].x, fresh->placements()[0].box.x0, 1e-4);
  EXPECT_NEAR(pts[0].y, fresh->placements()[0].box.y0, 1e-4);
  // The page was released from its owner above, so it is deleted here through the run's parent,
  // which takes the run along.
  delete fresh->parent();
}

TEST_F(GlyphConversions, VisualBrushesOfGlyphRuns) {
  // Used as a format string with one %s for the visual, so any literal percent sign added to it
  // has to be doubled. The viewbox of 100 shown in a viewport of 20 shrinks the content to a
  // fifth, and that factor counts when the run is measured against the threshold.
  const std::string visual =
      "<VisualBrush Viewbox=\"0,0,100,100\" Viewport=\"0,0,20,20\" ViewboxUnits=\"Absolute\" "
      "ViewportUnits=\"Absolute\"><VisualBrush.Visual>%s</VisualBrush.Visual></VisualBrush>";
  auto make = [&](const std::string& inner) {
    // The buffer holds 1024 bytes with the visual included; a longer one would be cut off and the
    // page would no longer parse.
    char buf[1024];
    std::snprintf(buf, sizeof buf, visual.c_str(), inner.c_str());
    return page("<Path Data=\"M 0,0 L 50,0 50,50 Z\"><Path.Fill>" + std::string(buf) + "</Path.Fill></Path>");
  };
  // A small run (12 / 5 = 2.4 pixels per em) is greeked inside its brush; the brush stays.
  auto p = parse(make("<Glyphs Fill=\"#000000\" FontUri=\"/Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"12\" "
                      "OriginX=\"0\" OriginY=\"20\" UnicodeString=\"ab\" />"));
  ASSERT_TRUE(p) << last();
  optimize(p.get(), true, 3, false, 0);
  auto* path = dynamic_cast<xamlPath*>(p->firstChild());
  auto* brush = dynamic_cast<xamlVisualBrush*>(path->fillBrush());
  ASSERT_NE(brush, nullptr);
  EXPECT_EQ(kindOf(brush->visual()), "greek 2");
  // Above the threshold it stays a run; a Canvas visual is left alone.
  p = parse(make("<Glyphs Fill=\"#000000\" FontUri=\"/Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"16\" "
                 "OriginX=\"0\" OriginY=\"20\" UnicodeString=\"ab\" />"));
  // 16 / 5 = 3.2 pixels per em, just above the threshold of 3.
  optimize(p.get(), true, 3, false, 0);
  brush = dynamic_cast<xamlVisualBrush*>(static_cast<xamlPath*>(p->firstChild())->fillBrush());
  EXPECT_EQ(kindOf(brush->visual()), "glyphs");
  p = parse(make("<Canvas><Glyphs Fill=\"#000000\" FontUri=\"/Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"1\" "
                 "OriginX=\"0\" OriginY=\"20\" UnicodeString=\"ab\" /></Canvas>"));
  // At an em of 1 the run would be far below the threshold, so its size cannot be what spares it;
  // the Canvas around it is.
  optimize(p.get(), true, 3, false, 0);
  brush = dynamic_cast<xamlVisualBrush*>(static_cast<xamlPath*>(p->firstChild())->fillBrush());
  EXPECT_EQ(brush->visual()->type(), uint32_t(xamlIdCanvas));
}

TEST_F(GlyphConversions, OutlinedTextIsAOneUnitStrokeInItsColour) {
  auto p = parse(page(""));
  // Starts zeroed, so setting the first of the three 8-bit channels gives pure red.
  xamlColor_t red{};
  red.value.count = 3;
  red.value.flags = qzrColorValue_t::fl8;
  red.value.channels.u8[0] = 255;
  red.value.alpha = 1.0f;
  p->appendChild(new xamlGlyphsStroked(u"Ab", dejavu, 40, new xamlSolidColorBrush(red, 1.0f, &services), 10, 50, 1.0f,
                                       0, nullptr, &services));
  // The run counts as stroked content even before it is converted, so a caller that asks early
  // gets the right answer.
  EXPECT_EQ(p->firstChild()->contentFlags(true) & xamlContentStroke, xamlContentStroke);
  // Black text runs after the conversion: the outline keeps its colour.
  cfgSettings s = cfgSettings::ownDefaults();
  tsupport::TestConfig cfg(s);
  xamlStOptimize st(&factory, nullptr, &cfg, nullptr, nullptr, nullptr, xamlRect_t{0, 0, 400, 400});
  st.addCallback(xamlGlyphsStroked::OptiConvertStrokedGlyphs, 0);
  st.addCallback(xamlGlyphs::OptiBlackText, 0);
  // Stays valid after the walk, because black text changes the fill of a run and leaves the node
  // itself in place, unlike the conversion of the first child.
  auto* plain = new xamlGlyphs(u"c", dejavu, 12, new xamlSolidColorBrush(red, 1.0f, &services), 10, 90, 1.0f, 0,
                               nullptr, &services);
  p->appendChild(plain);
  st.walk(p.get(), nullptr);
  auto* path = dynamic_cast<xamlPath*>(p->firstChild());
  ASSERT_NE(path, nullptr);
  // The outline has no fill: the colour the run was given as its fill has moved to the stroke.
  EXPECT_EQ(path->fillBrush(), nullptr);
  auto* pen = dynamic_cast<xamlSolidColorBrush*>(path->strokeBrush());
  ASSERT_NE(pen, nullptr);
  EXPECT_EQ(pen->color().value.channels.u8[0], 255);
  EXPECT_EQ(path->strokeRecord()->thickness, 1.0f);
  EXPECT_EQ(path->data()->figureCount(), 2u);
  // The plain run turned black.
  auto* fill = dynamic_cast<xamlSolidColorBrush*>(plain->fillBrush());
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fill->color().value.channels.u8[0], 0);
  // Black is written with three channels as before, not as a one-channel gray.
  EXPECT_EQ(fill->color().value.count, 3);

  // Other fills are refused.
  auto q = parse(page("<Canvas />"));
  auto* grad = parse(page("<Path Data=\"M0,0 L1,0 1,1 Z\"><Path.Fill><LinearGradientBrush StartPoint=\"0,0\" "
                          "EndPoint=\"1,1\" MappingMode=\"Absolute\"><LinearGradientBrush.GradientStops>"
                          "<GradientStop Color=\"#000000\" Offset=\"0\" /><GradientStop Color=\"#FFFFFF\" Offset=\"1\" />"
                          "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>")).release();
  ASSERT_NE(grad, nullptr) << last();
  auto* gp = static_cast<xamlPath*>(grad->firstChild());
  // The copy is independent of its page, so the page can be deleted before the gradient is given
  // to the new run.
  xamlNode* gradient = gp->fillBrush()->copy();
  delete grad;
  q->appendChild(new xamlGlyphsStroked(u"A", dejavu, 20, gradient, 0, 20, 1.0f, 0, nullptr, &services));
  xamlStOptimize st2(&factory, nullptr, &cfg, nullptr, nullptr, nullptr, xamlRect_t{0, 0, 400, 400});
  st2.addCallback(xamlGlyphsStroked::OptiConvertStrokedGlyphs, 0);
  // Tested by hand because the text of the exception matters too. Without an exception ADD_FAILURE
  // reports the row, as the catch block would then never run.
  try {
    st2.walk(q.get(), nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const cmnException& e) {
    EXPECT_STREQ(e.what(), "xamlGlyphsStroked::OptiConvertStrokedGlyphs: Vectorized glyphs have non-solidcolor brush fill");
  }
  // Without a font object there is nothing to vectorise.
  services.fonts.erase(dejavu);
  auto r = parse(page(""));
  // The part pointer is still valid, since only the font object was removed, so the conversion
  // gets as far as looking for outlines and finds none. That is an error here, whereas an ordinary
  // run without a font object just places nothing.
  r->appendChild(new xamlGlyphsStroked(u"A", dejavu, 20, new xamlSolidColorBrush(red, 1.0f, &services), 0, 20, 1.0f,
                                       0, nullptr, &services));
  xamlStOptimize st3(&factory, nullptr, &cfg, nullptr, nullptr, nullptr, xamlRect_t{0, 0, 400, 400});
  st3.addCallback(xamlGlyphsStroked::OptiConvertStrokedGlyphs, 0);
  try {
    st3.walk(r.get(), nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const cmnException& e) {
    EXPECT_STREQ(e.what(), "xamlGlyphsStroked::OptiConvertStrokedGlyphs: Failed to vectorize glyphs");
  }
}

}  // namespace

namespace {

// A font the device holds prints in the device-font form when the run takes its glyphs from the
// characters; otherwise the run keeps its own font.
TEST_F(Glyphs, DeviceFontForm) {
  // Says that the device holds this font under the name Courier. That alone is not enough for the
  // device form: the part /devFont.otf must exist as well, which the end of the test shows by
  // removing it.
  services.deviceFonts[dejavu] = u"Courier";
  opcPart* dev = services.addFont(u"/devFont.otf", mtest::kDejaVuSans);
  const std::string head = "<Glyphs Fill=\"#000000\" FontUri=\"/Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"10\" "
                           "OriginX=\"0\" OriginY=\"20\" UnicodeString=\"ab\" ";
  // The device form requires that the characters alone lead to the same glyphs. In DejaVu Sans 'a'
  // and 'b' are 68 and 69, so these indices are redundant and dropped, together with the trivial
  // cluster (1:1), while advances and offsets are kept. 70 for 'a' or two characters in one glyph
  // cannot be recovered from the text, so such runs stay as they are.
  struct Row {
    std::string attrs;
    bool device;
    const char* indices;  // as written back
  } rows[] = {
      {"", true, ""},
      {"Indices=\"68,60;69\"", true, "Indices=\",60;\""},  // the glyphs the map gives: they come from it again
      {"Indices=\"(1:1)68;69,,5\"", true, "Indices=\";,,5\""},
      {"Indices=\"70;69\"", false, "Indices=\"70;69\""},    // another glyph than the map's
      {"Indices=\"(2:1)68\"", false, "Indices=\"(2:1)68\""},  // two code units, one glyph
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.attrs);
    resetLog();
    auto p = parse(page(head + r.attrs + " />"));
    ASSERT_TRUE(p) << last();
    xamlGlyphs* g = firstGlyphs(p.get());
    EXPECT_EQ(g->deviceFont() != nullptr, r.device);
    // In the device form the run no longer refers to the package font at all, which is why its
    // part is null.
    EXPECT_EQ(g->fontPart(), r.device ? nullptr : dejavu);
    const std::string out = write(p.get());
    const std::string font = r.device ? "DeviceFontName=\"Courier\" FontUri=\"/devFont.otf\""
                                      : "FontUri=\"/Fonts/DejaVuSans.ttf\"";
    EXPECT_NE(out.find(font), std::string::npos) << out;
    EXPECT_NE(out.find(r.indices), std::string::npos) << out;
    // The run lays out and draws from the device font part.
    g->glyphsFlatten();
    // The run with the cluster (2:1) places one glyph for its two characters, the others one per
    // character.
    EXPECT_EQ(g->placements().size(), r.attrs.find("(2:1)") == std::string::npos ? 2u : 1u);
  }
  // Without the package's device-font part the glyphs still come from the characters, in the run's own font.
  services.fonts.erase(dev);
  services.shells.pop_back();
  services.deviceFonts[liberation] = u"Arial";
  auto p = parse(page("<Glyphs FontUri=\"/Fonts/LiberationSans.ttf\" FontRenderingEmSize=\"10\" OriginX=\"0\" "
                      "OriginY=\"20\" UnicodeString=\"ab\" Indices=\"68;69\" />"));
  ASSERT_TRUE(p) << last();
  EXPECT_EQ(firstGlyphs(p.get())->fontPart(), liberation);
  // The flag for a written glyph index is cleared, so the glyph comes from the character although
  // the font part did not change.
  EXPECT_EQ(firstGlyphs(p.get())->indices()[0].flags, 0);
}

// A keyed run used as the visual of a brush: the brush's visual is converted from a private copy, the
// dictionary's run stays as it was.
TEST_F(GlyphConversions, SharedRunAsVisual) {
  auto p = parse(page("<FixedPage.Resources><ResourceDictionary>"
                      "<Glyphs x:Key=\"g\" Fill=\"#000000\" FontUri=\"/Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"12\" "
                      "OriginX=\"0\" OriginY=\"20\" UnicodeString=\"abc\" />"
                      "</ResourceDictionary></FixedPage.Resources>"
                      "<Path Data=\"M 0,0 L 50,0 50,50 Z\"><Path.Fill><VisualBrush Viewbox=\"0,0,100,100\" "
                      "Viewport=\"0,0,20,20\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\" "
                      "Visual=\"{StaticResource g}\" /></Path.Fill></Path>"));
  ASSERT_TRUE(p) << last();
  // Borrowed from the dictionary. It may be used after the walk because the dictionary's run is
  // neither replaced nor deleted.
  auto* shared = dynamic_cast<xamlGlyphs*>(p->resources()->find(u"g"));
  ASSERT_NE(shared, nullptr);
  // The em of 12 shrinks to 12 / 5 = 2.4 pixels inside the brush, below the threshold of 3.
  optimize(p.get(), true, 3, false, 0);
  auto* brush = dynamic_cast<xamlVisualBrush*>(static_cast<xamlPath*>(p->firstChild())->fillBrush());
  ASSERT_NE(brush, nullptr);
  EXPECT_EQ(kindOf(brush->visual()), "greek 3");
  // The original run must keep its fill, which would be lost if the conversion had moved the brush
  // out of it instead of copying.
  EXPECT_NE(shared->fillBrush(), nullptr);
  EXPECT_TRUE(shared->isResource());
  // The page writes back with the run still in its dictionary.
  const std::string out = write(p.get());
  EXPECT_NE(out.find("<Glyphs Fill=\"#000000\""), std::string::npos) << out;

  // A shared brush is replaced in its place by a private copy; the dictionary's brush keeps its run.
  for (const char* use : {"Fill", "OpacityMask"}) {
    SCOPED_TRACE(use);
    auto q = parse(page(std::string("<FixedPage.Resources><ResourceDictionary>"
                                    "<VisualBrush x:Key=\"b\" Viewbox=\"0,0,100,100\" Viewport=\"0,0,20,20\" "
                                    "ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"><VisualBrush.Visual>"
                                    "<Glyphs Fill=\"#000000\" FontUri=\"/Fonts/DejaVuSans.ttf\" FontRenderingEmSize=\"12\" "
                                    "OriginX=\"0\" OriginY=\"20\" UnicodeString=\"ab\" /></VisualBrush.Visual></VisualBrush>"
                                    "</ResourceDictionary></FixedPage.Resources>"
                                    "<Path Data=\"M 0,0 L 50,0 50,50 Z\" ") +
                        (std::string(use) == "Fill" ? "" : "Fill=\"#FF0000\" ") + use + "=\"{StaticResource b}\" />"));
    ASSERT_TRUE(q) << last();
    // Taken before the walk, to be compared with the brush the path holds afterwards.
    auto* sharedBrush = dynamic_cast<xamlVisualBrush*>(q->resources()->find(u"b"));
    optimize(q.get(), true, 3, false, 0);
    auto* path = static_cast<xamlPath*>(q->firstChild());
    auto* own = dynamic_cast<xamlVisualBrush*>(std::string(use) == "Fill" ? path->fillBrush() : path->opacityMask());
    ASSERT_NE(own, nullptr);
    // A brush from the dictionary may be used in several places, so the conversion must not alter
    // it. The path gets a different brush, which is no longer marked as a resource, and only the
    // run inside that one is greeked.
    EXPECT_NE(own, sharedBrush);
    EXPECT_FALSE(own->isResource());
    EXPECT_EQ(kindOf(own->visual()), "greek 2");
    EXPECT_EQ(kindOf(sharedBrush->visual()), "glyphs");
  }
}

}  // namespace
