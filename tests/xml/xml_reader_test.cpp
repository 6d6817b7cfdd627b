#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/xml/xml_reader.h"
#include "foundation/xml/xml_scan.h"
#include "xml_test_events.h"
#include "xml_test_support.h"

namespace {

struct Outcome {
    int result = -1;
    int noDataAnswers = 0;
    std::string events;
    std::vector<std::string> messages;
    std::vector<int> facilities;
};

class XmlReaderTest : public ::testing::Test {
protected:
    void SetUp() override { resetLog(); }
    void TearDown() override { cmnErrorLog::makeActive(nullptr); }
    void resetLog() {
        cmnErrorLog::makeActive(nullptr);
        logp = std::make_unique<cmnErrorLog>(nullptr, 64);
        cmnErrorLog::makeActive(logp.get());
    }

    Outcome run(const std::string& bytes, uint32_t flags = 0, uint32_t buffer = 8192, uint32_t chunk = 1u << 30,
                bool stall = false, xmlTestRecorder* recorder = nullptr, uint32_t maxUnits = xmlReader::kMaxBufferUnits) {
        Outcome o;
        xmlTestRecorder local;
        xmlTestRecorder& rec = recorder ? *recorder : local;
        auto* stream = new xmlTestTrickleStream(bytes, chunk, stall);
        {
            xmlReader reader(u"doc", stream, table, flags, 0, buffer);
            reader.setMaxBufferUnits(maxUnits);
            for (int calls = 0; calls < 1000000; ++calls) {
                o.result = reader.parse(rec);
                if (o.result == xmlReader::parseNoData) {
                    ++o.noDataAnswers;
                    continue;
                }
                if (o.result != xmlReader::parsePaused) break;
            }
        }
        stream->release();
        rec.flushText();
        o.events = rec.out;
        for (const cmnErrorEvent& e : *logp) {
            o.messages.push_back(e.text);
            o.facilities.push_back(e.facility);
        }
        return o;
    }

    std::unique_ptr<cmnErrorLog> logp;
    xmlNamespaceTbl table;
};

// Every malformed input fails (or, for a bad reference in text, drops that text) with exactly these
// messages, and never hangs or crashes.
struct Malformed {
    const char* name;
    std::string input;
    uint32_t flags;
    int result;
    std::vector<std::string> messages;
};

TEST_F(XmlReaderTest, MalformedInputsReportTheirMessages) {
    const std::vector<Malformed> cases = {
        {"doctype", "<!DOCTYPE r><r/>", 0, 0, {"doc[1]: Comment parse error; sig: '<!DO'"}},
        {"cdata", "<r><![CDATA[x]]></r>", 0, 0, {"doc[1]: Comment parse error; sig: '<![C'"}},
        {"blank line before prolog", "\n<?xml version=\"1.0\"?><r/>", 0, 0,
         {"doc: Invalid prolog; whitespace before prolog."}},
        {"space before prolog", " <?xml\tversion=\"1.0\"?><r/>", 0, 0,
         {"doc: Invalid prolog; whitespace before prolog."}},
        {"unknown entity in text", "<r>a&bogus;b</r>", 0, 1,
         {"doc[1]: Unrecognized entity reference sequence; seq: '&bogus;'"}},
        {"unknown entity in attribute", "<r a=\"&bogus;\"/>", 0, 0,
         {"doc[1]: Unrecognized entity reference sequence; seq: '&bogus;'",
          "doc[1]: Failed to expand entity references in attribute value"}},
        {"reference without digits", "<r a=\"&#;\"/>", 0, 0,
         {"doc[1]: Unrecognized literal code sequence; seq: '&#;'",
          "doc[1]: Failed to expand entity references in attribute value"}},
        {"hex reference without digits", "<r a=\"&#x;\"/>", 0, 0,
         {"doc[1]: Unrecognized literal code sequence; seq: '&#x;'",
          "doc[1]: Failed to expand entity references in attribute value"}},
        {"reference beyond U+10FFFF", "<r>&#x110000;</r>", 0, 1,
         {"doc[1]: Unrecognized literal code sequence; seq: '&#x110000;'"}},
        {"reference without semicolon", "<r>&#65 </r>", 0, 1,
         {"doc[1]: Unrecognized literal code sequence; seq: '&#65 '"}},
        {"unbound element prefix", "<p:r/>", 0, 0,
         {"Failed to locate namespace in scope matching prefix; pfx: p",
          "doc[1]: Failed to resolve namespace for element; nm: p:r"}},
        {"unbound attribute prefix", "<r p:a=\"1\"/>", 0, 0,
         {"Failed to locate namespace in scope matching prefix; pfx: p",
          "doc[1]: Failed to resolve namespace for attribute; nm: p:a"}},
        {"prefix bound only on a sibling", "<r><a xmlns:p=\"u\"/><p:b/></r>", 0, 0,
         {"Failed to locate namespace in scope matching prefix; pfx: p",
          "doc[1]: Failed to resolve namespace for element; nm: p:b"}},
        {"non-ASCII element name", "<\xC3\xA9t\xC3\xA9/>", 0, 0,
         {"doc[1]: Invalid starting character for XML name; '\xC3\xA9'", "doc[1]: Failed to parse element name"}},
        {"non-ASCII inside a name", "<r\xC3\xA9/>", 0, 0, {"doc[1]: Failed to parse element name"}},
        {"attribute name starts badly", "<r =\"1\"/>", 0, 0,
         {"doc[1]: Invalid starting character for XML name; '='", "doc[1]: Failed to parse attribute name"}},
        {"attribute without assignment", "<r a />", 0, 0, {"doc[1]: Missing assignment following attribute name"}},
        {"attribute without quote", "<r a=1/>", 0, 0, {"doc[1]: Missing quote following attribute name assignment"}},
        {"end tag with attribute", "<r></r a=\"1\">", 0, 0, {"doc[1]: Element close cannot contain attributes"}},
        {"end tag with namespace", "<r></r xmlns:p=\"u\">", 0, 0, {"doc[1]: Cannot introduce namespaces at element close"}},
        {"end tag name starts with a digit", "<r></1>", 0, 0,
         {"doc[1]: Invalid starting character for XML name; '1'", "doc[1]: Failed to parse element name",
          "doc[1]: Failed to parse element close"}},
        {"instruction without '?'", "<?xml version=\"1.0\"><r/>", 0, 0, {"doc[1]: Malformed processing instruction"}},
        {"instruction with bare word", "<?xml version?><r/>", 0, 0,
         {"doc[1]: Missing assignment following attribute name", "doc[1]: Failed to parse processing instruction"}},
        {"instruction declaring a namespace", "<?pi xmlns:p=\"u\"?><r/>", 0, 0,
         {"doc[1]: Cannot define namespaces in processing instruction"}},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>", 0, 0,
         {"Unrecognized encoding; enc: ISO-8859-1"}},
        {"double dash in comment", "<r><!-- a -- b --></r>", 0, 0,
         {"doc[1]: Missing brace following comment close signature; sig: -- "}},
        {"double dash in dropped comment", "<r><!-- a --x --></r>", 4, 0,
         {"doc[1]: Missing brace following comment close signature; sig: --x"}},
        {"unclosed root", "<r><a>", 0, 0, {"doc[1]: Unexpected EOF reading from stream"}},
        // An element close names the element it closes, by its qualified name, and none follows the
        // document element's close.
        {"mismatched end tag", "<a></b>", 0, 0, {"doc[1]: Element close does not match element open; nm: b, open: a"}},
        {"mismatched end tag inside the root", "<r><a></b></r>", 0, 0,
         {"doc[1]: Element close does not match element open; nm: b, open: a"}},
        {"end tags crossed", "<r><a></r></a>", 0, 0,
         {"doc[1]: Element close does not match element open; nm: r, open: a"}},
        {"end tag with another prefix for the namespace", "<p:a xmlns:p=\"u\" xmlns:q=\"u\"></q:a>", 0, 0,
         {"doc[1]: Element close does not match element open; nm: q:a, open: p:a"}},
        {"end tag after an empty root", "<a/></a>", 0, 0, {"doc[1]: Element close outside document element; nm: a"}},
        {"end tag after the root closed", "<a><b/></a></a>", 0, 0,
         {"doc[1]: Element close outside document element; nm: a"}},
        {"unclosed quote", "<r a=\"1>", 0, 0, {"doc[1]: Unexpected EOF reading from stream"}},
        {"unclosed comment", "<r><!-- never", 4, 0, {"doc[1]: Unexpected EOF reading from stream"}},
        {"only whitespace", "  \n ", 0, 0, {"doc[2]: Unexpected EOF reading from stream"}},
        // Line breaks count between constructs and inside tags, not inside character data (flags 0).
        {"line inside tag", "<r>\n<a\n\nb=\"&x;\"/></r>", 0, 0,
         {"doc[3]: Unrecognized entity reference sequence; seq: '&x;'",
          "doc[3]: Failed to expand entity references in attribute value"}},
        {"line between constructs without text", "<r>\n\n<a>\n<b x=\"&bad;\"/></a></r>", 2, 0,
         {"doc[4]: Unrecognized entity reference sequence; seq: '&bad;'",
          "doc[4]: Failed to expand entity references in attribute value"}},
        {"line in comment", "<r><!--\n\n--><a\nb=\"&q;\"/></r>", 4, 0,
         {"doc[4]: Unrecognized entity reference sequence; seq: '&q;'",
          "doc[4]: Failed to expand entity references in attribute value"}},
    };
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.name);
        resetLog();
        Outcome o = run(c.input, c.flags);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.messages, c.messages);
        // The same input fed one byte at a time with stalls gives the same outcome.
        resetLog();
        Outcome t = run(c.input, c.flags, 16, 1, true);
        EXPECT_EQ(t.result, c.result);
        EXPECT_EQ(t.messages, c.messages);
    }
}

TEST_F(XmlReaderTest, NamespaceMessagesUseTheNamesFacility) {
    Outcome o = run("<p:r/>");
    ASSERT_EQ(o.facilities.size(), 2u);
    EXPECT_EQ(o.facilities[0], 11);
    EXPECT_EQ(o.facilities[1], 2);
}

TEST_F(XmlReaderTest, EmptyStreamFailsEncodingDetection) {
    auto* stream = new xmlTestTrickleStream("", 1, false);
    try {
        xmlReader reader(u"doc", stream, table, 0);
        FAIL() << "constructed";
    } catch (const cmnException& e) {
        EXPECT_STREQ(e.what(), "xmlReader::xmlReader: doc: File encoding detection failed");
    }
    stream->release();
    ASSERT_EQ(logp->count(), 1u);
    EXPECT_STREQ(logp->event(0).text, "doc: File encoding detection failed");
}

struct WellFormed {
    const char* name;
    std::string input;
    uint32_t flags;
    std::string events;
};

TEST_F(XmlReaderTest, DeliversEvents) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::vector<WellFormed> cases = {
        {"byte-order mark then declaration", bom + "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>", 0,
         "S {}r\nE {}r\n"},
        {"empty element", "<r><a x='1'/></r>", 0, "S {}r\nS {}a\nA {}x=1\nE {}a\nE {}r\n"},
        {"prefixed element and attribute", "<p:r xmlns:p=\"urn:p\" p:a=\"1\" b=\"2\"/>", 0,
         "S {urn:p}r\nA {urn:p}a=1\nA {}b=2\nE {urn:p}r\n"},
        {"declaration after its use in the tag", "<r p:a=\"1\" xmlns:p=\"urn:p\"/>", 0, "S {}r\nA {urn:p}a=1\nE {}r\n"},
        {"default namespace is not the attributes'", "<r xmlns=\"urn:d\" a=\"1\"><c/></r>", 0,
         "S {urn:d}r\nA {}a=1\nS {urn:d}c\nE {urn:d}c\nE {urn:d}r\n"},
        {"inner binding hides outer", "<p:r xmlns:p=\"u1\"><p:a xmlns:p=\"u2\"/><p:b/></p:r>", 0,
         "S {u1}r\nS {u2}a\nE {u2}a\nS {u1}b\nE {u1}b\nE {u1}r\n"},
        {"xml prefix is bound", "<r xml:lang=\"en\"/>", 0,
         "S {}r\nA {http://www.w3.org/XML/1998/namespace}lang=en\nE {}r\n"},
        {"several colons", "<r xmlns:a=\"urn:a\"><a:b:c/></r>", 0, "S {}r\nS {urn:a}c\nE {urn:a}c\nE {}r\n"},
        {"root closing ends the parse", "<r/>garbage <<<", 0, "S {}r\nE {}r\n"},
        {"references in text", "<r>&lt;&amp;&gt;&quot;&apos;&#65;&#x42;</r>", 0, "S {}r\nT <&>\"'AB\nE {}r\n"},
        {"comments and instructions", "<!--c1--><?pi a=\"1\"?><r><!-- c2 --></r>", 0,
         "C c1\nP pi\nS {}r\nC  c2 \nE {}r\n"},
        {"comments dropped", "<!--c1--><r><!-- c2 -->t</r>", 4, "S {}r\nT t\nE {}r\n"},
        {"text dropped", "<r> a <b/> c </r>", 2, "S {}r\nS {}b\nE {}b\nE {}r\n"},
        {"instructions ignored", "<?pi anything at all?><r/>", 8, "S {}r\nE {}r\n"},
        {"whitespace before root dropped", "\n \t<r>\n</r>", 0, "S {}r\nT \\n\nE {}r\n"},
        {"gt inside values", "<r a=\"x>y\" b='\">'/>", 0, "S {}r\nA {}a=x>y\nA {}b=\">\nE {}r\n"},
        {"utf-16 without mark", utf16le(u"<r a=\"\u00e9\u20ac\"/>"), 0, "S {}r\nA {}a=\xC3\xA9\xE2\x82\xAC\nE {}r\n"},
        {"utf-16 with mark", "\xFF\xFE" + utf16le(u"<?xml version=\"1.0\" encoding=\"utf-16\"?><r/>"), 0,
         "S {}r\nE {}r\n"},
    };
    for (const WellFormed& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run(c.input, c.flags);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.events, c.events);
        EXPECT_TRUE(o.messages.empty()) << (o.messages.empty() ? "" : o.messages[0]);
        Outcome t = run(c.input, c.flags, 16, 3, true);
        EXPECT_EQ(t.result, 1);
        EXPECT_EQ(t.events, c.events);
    }
}

// The encoding is told from the first bytes however the stream hands them out: one or two bytes a read
// (the rest of the first three is peeked), reads that stall, and documents around the 4,096-byte
// first fill, with and without marks; the events equal those of the same document in UTF-8.
TEST_F(XmlReaderTest, EncodingIsToldFromTheFirstBytesHoweverTheyCome) {
    for (size_t size : {0u, 1u, 2040u, 2046u, 2047u, 2048u, 2049u, 4096u}) {
        std::u16string text = u"<r a=\"\u00e9\">";
        text += std::u16string(size, u'x');
        text += u"<b c='\u20ac'/></r>";
        std::string utf8 = "<r a=\"\xC3\xA9\">" + std::string(size, 'x') + "<b c='\xE2\x82\xAC'/></r>";
        const Outcome want = run(utf8);
        ASSERT_EQ(want.result, 1);
        const struct {
            const char* name;
            std::string bytes;
        } forms[] = {
            {"utf-8", utf8},
            {"utf-8 with mark", "\xEF\xBB\xBF" + utf8},
            {"utf-16", utf16le(text)},
            {"utf-16 with mark", "\xFF\xFE" + utf16le(text)},
        };
        for (const auto& f : forms) {
            for (uint32_t chunk : {1u, 2u, 3u, 4095u, 4096u, 1u << 20}) {
                for (bool stall : {false, true}) {
                    SCOPED_TRACE(std::string(f.name) + " " + std::to_string(size) + "/" + std::to_string(chunk) +
                                 (stall ? " stalling" : ""));
                    Outcome o = run(f.bytes, 0, 8192, chunk, stall);
                    EXPECT_EQ(o.result, 1);
                    EXPECT_EQ(o.events, want.events);
                    EXPECT_TRUE(o.messages.empty());
                }
            }
        }
    }
}

// Start tags read whole from the buffer take a one-pass path; tags that arrive in pieces take the
// general scan and parse. Random tags (prefixes, several colons, blanks and line breaks of every kind,
// references good and bad, declarations before and after their use, empty elements, and breaches of
// the tag grammar) give the same answer, events, line numbers and messages both ways.
TEST_F(XmlReaderTest, StartTagsReadWholeOrInPiecesAlike) {
    std::mt19937 rng(28);
    auto pick = [&](std::initializer_list<const char*> from) {
        return std::string(from.begin()[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)]);
    };
    auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
    auto blank = [&] { return pick({" ", "  ", "\n", "\t", "\r\n", "\xC2\x85", "\xE2\x80\xA8", " \n "}); };
    auto name = [&] {
        std::string n = pick({"a", "Width", "x_1", "p:b", "q:c", "p:x:y", "xml:lang", "_u", "L-2.z", "xmlns", "xmlns:p",
                              "xmlns:q", "r:s"});
        if (chance(3)) n = pick({"1a", "-b", "\xC3\xA9t", "a\xC3\xA9", ":"}) + n;
        return n;
    };
    auto value = [&] {
        std::string v = pick({"", "1", "urn:p", "urn:q", "x>y", "a'b", "&amp;", "&#x1F600;", "&lt;&gt;", "line\nbreak"});
        if (chance(4)) v += pick({"&bogus;", "&#;", "&"});
        return v;
    };
    for (int doc = 0; doc < 3000; ++doc) {
        std::string text = "<r xmlns:p='urn:p'>";
        for (int element = 0, n = std::uniform_int_distribution<int>(1, 4)(rng); element < n; ++element) {
            std::string tag = "<" + pick({"e", "p:e", "q:f", "g:h:i", "Fixed"});
            for (int attr = 0, m = std::uniform_int_distribution<int>(0, 18)(rng); attr < m; ++attr) {
                if (attr || chance(97)) tag += blank();
                if (chance(30)) tag += blank();
                tag += name();
                if (chance(10)) tag += blank();
                if (chance(98)) tag += "=";
                if (chance(10)) tag += blank();
                const char* quote = chance(50) ? "\"" : "'";
                std::string v = value();
                if (std::string(quote) == "'") std::replace(v.begin(), v.end(), '\'', '"');
                else std::replace(v.begin(), v.end(), '"', '\'');
                tag += (chance(98) ? quote : "") + v + quote;
            }
            if (chance(20)) tag += blank();
            tag += chance(50) ? "/>" : "></" + tag.substr(1, tag.find_first_of(" \t\r\n\xC2\xE2/>", 1) - 1) + ">";
            text += tag;
        }
        text += "</r>";
        SCOPED_TRACE(text);
        resetLog();
        const Outcome whole = run(text);
        resetLog();
        const Outcome pieces = run(text, 0, 16, 1, true);
        EXPECT_EQ(whole.result, pieces.result);
        EXPECT_EQ(whole.events, pieces.events);
        EXPECT_EQ(whole.messages, pieces.messages);
        if (::testing::Test::HasFailure()) return;
    }
}

// A consumer that keeps the raw units of every attribute value.
struct ValueKeeper : xmlConsumer {
    std::vector<std::u16string> values;
    int beginElement(const xmlName_t&, const xmlDeclaredNamespaces&, const xmlAttributes& attrs, void*) override {
        for (const xmlAttribute_t& a : attrs) values.emplace_back(a.value);
        return 1;
    }
};

TEST_F(XmlReaderTest, AstralReferenceBecomesSurrogatePair) {
    auto* stream = new xmlTestTrickleStream("<r a=\"&#x1F600;\" b=\"&#128512;x\"/>", 1u << 20, false);
    ValueKeeper keeper;
    {
        xmlReader reader(u"doc", stream, table, 0);
        EXPECT_EQ(reader.parse(keeper), 1);
    }
    stream->release();
    ASSERT_EQ(keeper.values.size(), 2u);
    EXPECT_EQ(keeper.values[0], std::u16string(u"\xD83D\xDE00"));
    EXPECT_EQ(keeper.values[1], std::u16string(u"\xD83D\xDE00x"));
}

// Characters beyond U+FFFF arrive as 4-byte UTF-8 sequences; a buffer left with room for one unit must
// not stall the parse of a stream that has all its data.
TEST_F(XmlReaderTest, AstralTextNeverStallsACompleteStream) {
    std::string doc = "<r>";
    for (int i = 0; i < 3000; ++i) doc += (i % 3) ? "\xF0\x9F\x98\x80" : "a\xF0\x9F\x98\x80";
    doc += "</r>";
    for (uint32_t buffer : {16u, 17u, 31u, 8192u}) {
        for (uint32_t chunk : {1u, 2u, 3u, 5u, 4096u}) {
            SCOPED_TRACE(std::to_string(buffer) + "/" + std::to_string(chunk));
            Outcome o = run(doc, 0, buffer, chunk, false);
            EXPECT_EQ(o.result, 1);
            EXPECT_EQ(o.noDataAnswers, 0);
            EXPECT_EQ(o.events.size(), std::string("S {}r\nT ").size() + 3000 * 4 + 1000 + 1 + 6);
        }
    }
}

// The same in comments and attribute values, whose scans ask for several units past the cursor at once.
TEST_F(XmlReaderTest, AstralCommentsAndValuesNeverStallACompleteStream) {
    std::string smile = "\xF0\x9F\x98\x80";
    std::string doc = "<r>";
    for (int i = 0; i < 200; ++i) {
        doc += "<!--";
        for (int j = 0; j < i % 7; ++j) doc += smile;
        doc += "-" + smile + "-->";
        doc += "<a v='";
        for (int j = 0; j < i % 5; ++j) doc += smile;
        doc += "'/>";
    }
    doc += "</r>";
    const Outcome whole = run(doc);
    ASSERT_EQ(whole.result, 1);
    for (uint32_t buffer : {16u, 17u, 18u, 19u, 20u, 31u}) {
        for (uint32_t chunk : {1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
            SCOPED_TRACE(std::to_string(buffer) + "/" + std::to_string(chunk));
            Outcome o = run(doc, 0, buffer, chunk, false);
            EXPECT_EQ(o.result, 1);
            EXPECT_EQ(o.noDataAnswers, 0);
            EXPECT_EQ(o.events, whole.events);
        }
    }
}

// A stream of pieces, as an interleaved part arrives: each read hands out the rest of the current piece;
// at its end reads answer "no data for now" until the caller moves on to the next piece.
class PieceStream : public cmnStream {
public:
    explicit PieceStream(std::vector<std::string> pieces) : cmnStream(accessRead), _pieces(std::move(pieces)) {}
    bool peek(void* buffer, uint32_t count, uint32_t& moved) noexcept override {
        moved = 0;
        if (_piece >= _pieces.size()) return true;
        const std::string& p = _pieces[_piece];
        moved = static_cast<uint32_t>(std::min<size_t>(count, p.size() - _pos));
        std::memcpy(buffer, p.data() + _pos, moved);
        return true;
    }
    void advance() {
        if (_piece + 1 < _pieces.size() && _pos == _pieces[_piece].size()) {
            ++_piece;
            _pos = 0;
        }
    }
    bool read(void* buffer, uint32_t count, uint32_t& moved) noexcept override {
        moved = 0;
        if (_piece + 1 < _pieces.size() && _pos == _pieces[_piece].size()) return true;  // until advance()
        if (_piece >= _pieces.size() || _pos == _pieces[_piece].size()) {
            m_flags |= flagEnd;
            return true;
        }
        const std::string& p = _pieces[_piece];
        moved = static_cast<uint32_t>(std::min<size_t>(count, p.size() - _pos));
        std::memcpy(buffer, p.data() + _pos, moved);
        _pos += moved;
        m_position += moved;
        return true;
    }
    int64_t seek(int64_t, uint32_t) noexcept override { return -1; }
    bool write(const void*, uint32_t, uint32_t& moved) noexcept override {
        moved = 0;
        return false;
    }

private:
    std::vector<std::string> _pieces;
    size_t _piece = 0;
    size_t _pos = 0;
};

// Where the pieces of a document break must not change what is read: a byte-order mark split over pieces is
// still a mark, a U+FEFF inside the document that starts a piece is still text, and whitespace at the start
// of a piece is not whitespace before the XML declaration. Each case reads as the whole stream does.
TEST_F(XmlReaderTest, PieceBoundariesDoNotChangeTheDocument) {
    const std::string bom16 = "\xFF\xFE", bom8 = "\xEF\xBB\xBF", feff8 = bom8;
    struct Case {
        const char* name;
        uint32_t encoding;  // a split UTF-16 mark cannot be recognised from the first piece
        uint32_t flags;
        std::vector<std::string> pieces;
        const char* events;  // none: only as the whole stream
    };
    const std::vector<Case> cases = {
        {"UTF-16 mark split", 2, 0, {"\xFF", "\xFE" + utf16le(u"<r>x</r>")}, "S {}r\nT x\nE {}r\n"},
        {"UTF-16 mark in single bytes", 2, 0, {"\xFF", "\xFE", "<", std::string(1, '\0'), utf16le(u"r>x</r>")},
         "S {}r\nT x\nE {}r\n"},
        {"UTF-8 mark split", 0, 0, {"\xEF", "\xBB", "\xBF<r>x</r>"}, "S {}r\nT x\nE {}r\n"},
        {"UTF-8 U+FEFF starting a piece", 0, 0, {bom8 + "<r>x", feff8 + "y</r>"}, "S {}r\nT x\xEF\xBB\xBFy\nE {}r\n"},
        {"UTF-16 U+FEFF starting a piece", 0, 0, {bom16 + utf16le(u"<r>x"), utf16le(u"\uFEFFy</r>")},
         "S {}r\nT x\xEF\xBB\xBFy\nE {}r\n"},
        {"declaration-like text in a dropped comment", 0, 4, {"<!-- a", " <?xml b='1' -->", "<r/>"}, nullptr},
        {"instruction after a comment", 0, 0, {"<!--c-->", " <?xml version='1.0'?><r/>"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetLog();
        std::string whole;
        for (const std::string& piece : c.pieces) whole += piece;
        const Outcome expected = run(whole, c.flags);
        resetLog();
        auto* stream = new PieceStream(c.pieces);
        xmlTestRecorder rec;
        int result = -1;
        {
            xmlReader reader(u"doc", stream, table, c.flags, c.encoding, 16);
            for (int calls = 0; calls < 100; ++calls) {
                result = reader.parse(rec);
                if (result != xmlReader::parseNoData) break;
                stream->advance();
            }
        }
        stream->release();
        rec.flushText();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(expected.result, 1);
        EXPECT_EQ(rec.out, expected.events);
        if (c.events) {
            EXPECT_EQ(rec.out, c.events);
        }
    }
}

TEST_F(XmlReaderTest, StallsAnswerNoDataAndResume) {
    const std::string doc = "<r xmlns=\"urn:x\"><a b=\"1\">text</a><!-- c --><c/></r>";
    Outcome whole = run(doc);
    Outcome trickled = run(doc, 0, 16, 2, true);
    EXPECT_EQ(trickled.result, 1);
    EXPECT_GT(trickled.noDataAnswers, 0);
    EXPECT_EQ(trickled.events, whole.events);
}

TEST_F(XmlReaderTest, PausedParseContinues) {
    const std::string doc = "<r><a/><b>t</b><c/></r>";
    xmlTestRecorder rec;
    rec.beginAnswer = 2;
    Outcome o = run(doc, 0, 8192, 1u << 30, false, &rec);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.events, "S {}r\nS {}a\nE {}a\nS {}b\nT t\nE {}b\nS {}c\nE {}c\nE {}r\n");
}

TEST_F(XmlReaderTest, PauseAnswersTwoOncePerBegin) {
    auto* stream = new xmlTestTrickleStream("<r><a/></r>", 1u << 20, false);
    xmlTestRecorder rec;
    rec.beginAnswer = 2;
    {
        xmlReader reader(u"doc", stream, table, 0);
        EXPECT_EQ(reader.parse(rec), 2);  // r
        EXPECT_EQ(reader.parse(rec), 2);  // a, whose end is still pending
        EXPECT_EQ(rec.out, "S {}r\nS {}a\n");
        EXPECT_EQ(reader.parse(rec), 1);
        EXPECT_EQ(reader.parse(rec), 1);  // complete stays complete
    }
    stream->release();
    EXPECT_EQ(rec.out, "S {}r\nS {}a\nE {}a\nE {}r\n");
}

struct Thrower : xmlConsumer {
    bool standard;
    explicit Thrower(bool s) : standard(s) {}
    int beginElement(const xmlName_t&, const xmlDeclaredNamespaces&, const xmlAttributes&, void*) override {
        if (standard) throw std::runtime_error("boom");
        throw cmnException("Thrower::beginElement", "refused");
    }
};

TEST_F(XmlReaderTest, ConsumerExceptionsFailTheParse) {
    for (bool standard : {false, true}) {
        SCOPED_TRACE(standard);
        cmnErrorLog fresh(nullptr, 16);
        cmnErrorLog::makeActive(&fresh);
        auto* stream = new xmlTestTrickleStream("<r/>", 1u << 20, false);
        Thrower t(standard);
        {
            xmlReader reader(u"doc", stream, table, 0);
            EXPECT_EQ(reader.parse(t), 0);
            EXPECT_EQ(reader.state(), uint32_t(xmlReader::stateFailed));
            EXPECT_EQ(reader.parse(t), 0);
        }
        stream->release();
        if (standard) {
            ASSERT_EQ(fresh.count(), 1u);
            EXPECT_STREQ(fresh.event(0).text, "doc[1]: Exception - boom");
        } else {
            EXPECT_EQ(fresh.count(), 0u);
        }
        cmnErrorLog::makeActive(logp.get());
    }
}

// The caller bounds the buffer: a construct longer than the bound fails with the buffer report.
TEST_F(XmlReaderTest, BufferGrowsOnlyToTheCallersBound) {
    const std::string doc = "<r a=\"" + std::string(100000, 'v') + "\"/>";
    Outcome o = run(doc, 0, 16, 4093, false, nullptr, 65536);
    EXPECT_EQ(o.result, 0);
    ASSERT_EQ(o.messages.size(), 1u);
    EXPECT_EQ(o.messages[0].rfind("doc[1]: Failed to increase maximum parse buffer size; sz: ", 0), 0u) << o.messages[0];
    EXPECT_EQ(run(doc, 0, 16, 4093, false, nullptr, 262144).result, 1);
}

TEST_F(XmlReaderTest, LongConstructsGrowTheBuffer) {
    std::string value(200000, 'v');
    std::string text(100000, 't');
    std::string doc = "<r a=\"" + value + "\">" + text + "</r>";
    Outcome o = run(doc, 0, 16, 4093, false);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.events, "S {}r\nA {}a=" + value + "\nT " + text + "\nE {}r\n");
    // Dropped text and comments do not need to fit in the buffer.
    Outcome d = run("<r>" + text + "<!--" + text + "--></r>", 6, 16, 4093, false);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.events, "S {}r\nE {}r\n");
}

}  // namespace

namespace {

// Long attribute lists and many prefixes take the grown paths of the attribute array and the scopes.
// The readers of one job hand their scopes and containers on to the next reader: whatever one document
// bound (short and long prefixes, more bindings than are kept, a rebound "xml") is gone in the next.
TEST_F(XmlReaderTest, ReadersOfOneJobStartFromNothingTheLastOneBound) {
    std::string many = "<r";
    for (int i = 0; i < 100; ++i) many += " xmlns:m" + std::to_string(i) + "=\"urn:m" + std::to_string(i) + "\"";
    many += "><m99:c/></r>";
    // Left open at the end of its source: thousands of scopes, each binding a prefix.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<d xmlns:d" + std::to_string(i % 7) + "=\"urn:d\">";
    const struct {
        const char* name;
        std::string input;
        int result;
        std::string events;
    } steps[] = {
        {"binds", "<p:r xmlns:p=\"urn:p\" xmlns:averyverylongprefixname=\"urn:long\" averyverylongprefixname:a=\"1\">"
                  "<x:q xmlns:x=\"urn:x\"/></p:r>",
         1, "S {urn:p}r\nA {urn:long}a=1\nS {urn:x}q\nE {urn:x}q\nE {urn:p}r\n"},
        {"short prefix gone", "<r p:a=\"1\"/>", 0, ""},
        {"long prefix gone", "<averyverylongprefixname:r/>", 0, ""},
        {"long prefix bound anew", "<averyverylongprefixname:r xmlns:averyverylongprefixname=\"urn:long2\"/>", 1,
         "S {urn:long2}r\nE {urn:long2}r\n"},
        {"xml rebound", "<r xmlns:xml=\"urn:other\" xml:lang=\"en\"/>", 1, "S {}r\nA {urn:other}lang=en\nE {}r\n"},
        {"xml standard again", "<r xml:lang=\"en\"/>", 1,
         "S {}r\nA {http://www.w3.org/XML/1998/namespace}lang=en\nE {}r\n"},
        {"many bindings", many, 1, "S {}r\nS {urn:m99}c\nE {urn:m99}c\nE {}r\n"},
        {"after many", "<m5:r/>", 0, ""},
        {"default gone", "<r/>", 1, "S {}r\nE {}r\n"},
        {"deep and unclosed", deep, 0, ""},
        {"after deep", "<d3:r/>", 0, ""},
        {"plain after deep", "<r/>", 1, "S {}r\nE {}r\n"},
        // A URI holding a terminator of its own names the namespace of the text before it.
        {"terminator in a URI", "<r xmlns=\"urn:a\"><b xmlns=\"urn:a&#0;b\"/><c xmlns=\"urn:a&#0;\"/></r>", 1,
         "S {urn:a}r\nS {urn:a}b\nE {urn:a}b\nS {urn:a}c\nE {urn:a}c\nE {urn:a}r\n"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            Outcome o = run(step.input);
            EXPECT_EQ(o.result, step.result);
            if (step.result) EXPECT_EQ(o.events, step.events);
            else EXPECT_FALSE(o.messages.empty());
            resetLog();
        }
    }
    EXPECT_EQ(table.count(), 14u + 107u);  // urn:p, urn:long, urn:x, urn:long2, urn:other, 100 m, urn:a, urn:d
}

// The readers of a job read one after another through one transcoding source: whatever the last one
// left behind (unread bytes after its root, a byte-order mark, a pause, a failed stream, a UTF-16
// document), the next one reads exactly its own document, and each stream is let go with its reader.
TEST_F(XmlReaderTest, ReadersOfOneJobEachReadTheirOwnStream) {
    const struct {
        const char* name;
        std::string bytes;
        uint32_t chunk;
        bool stall;
        size_t failAfter;
        int beginAnswer;  // 2: the reader is left paused at the first element
        int result;
        std::string events;
    } steps[] = {
        {"trailing text left unread", "<a x=\"1\"/>never read<b/>", 1u << 30, false, SIZE_MAX, 1, 1, "S {}a\nA {}x=1\nE {}a\n"},
        {"plain", "<c/>", 1u << 30, false, SIZE_MAX, 1, 1, "S {}c\nE {}c\n"},
        {"byte-order mark", "\xEF\xBB\xBF<d>\xC3\xA9</d>", 3, true, SIZE_MAX, 1, 1, "S {}d\nT \xC3\xA9\nE {}d\n"},
        {"left paused", "<e><f/></e>", 2, false, SIZE_MAX, 2, 2, "S {}e\n"},
        {"after a pause", "<g/>", 1u << 30, false, SIZE_MAX, 1, 1, "S {}g\nE {}g\n"},
        {"read fails", "<h>" + std::string(10000, 'x') + "</h>", 4, false, 6000, 1, 0, ""},
        {"after a failure", "<i/>", 1u << 30, false, SIZE_MAX, 1, 1, "S {}i\nE {}i\n"},
        {"UTF-16", utf16le(u"<j k=\"2\"/>"), 1u << 30, false, SIZE_MAX, 1, 1, "S {}j\nA {}k=2\nE {}j\n"},
        {"after UTF-16", "<l/>", 1, true, SIZE_MAX, 1, 1, "S {}l\nE {}l\n"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            resetLog();
            auto* stream = new xmlTestTrickleStream(step.bytes, step.chunk, step.stall);
            stream->failReadsAfter = step.failAfter;
            xmlTestRecorder rec;
            rec.beginAnswer = step.beginAnswer;
            int r = xmlReader::parseNoData;
            {
                xmlReader reader(u"doc", stream, table, 0);
                for (int calls = 0; calls < 100000 && r == xmlReader::parseNoData; ++calls) r = reader.parse(rec);
                EXPECT_GT(stream->refCount(), 1);
            }
            EXPECT_EQ(stream->refCount(), 1);
            stream->release();
            rec.flushText();
            EXPECT_EQ(r, step.result);
            if (step.result) {
                EXPECT_EQ(rec.out, step.events);
            }
        }
    }
}

// A reader started while another is open gets containers of its own; both read their documents whole.
TEST_F(XmlReaderTest, NestedReadersKeepTheirOwnScopes) {
    auto* outerStream = new xmlTestTrickleStream("<p:r xmlns:p=\"urn:outer\"><p:a/></p:r>", 5, false);
    auto* innerStream = new xmlTestTrickleStream("<p:r xmlns:p=\"urn:inner\"/>", 1u << 30, false);
    auto* thirdStream = new xmlTestTrickleStream("<r/>", 1u << 30, false);
    xmlTestRecorder outerEvents, innerEvents;
    {
        xmlReader outer(u"outer", outerStream, table, 0, 0, 16);
        outerEvents.beginAnswer = 2;
        ASSERT_EQ(outer.parse(outerEvents), 2);  // paused inside the root, p bound
        {
            xmlReader inner(u"inner", innerStream, table, 0, 0, 8192);
            EXPECT_EQ(inner.parse(innerEvents), 1);
        }
        {
            xmlReader third(u"third", thirdStream, table, 0, 0, 8192);  // takes what the inner one left
            EXPECT_EQ(third.scopes().lookup(u"p"), nullptr);
            EXPECT_EQ(third.scopes().lookup(u"xml"), table.get(0));
        }
        ASSERT_NE(outer.scopes().lookup(u"p"), nullptr);
        EXPECT_EQ(std::u16string_view(outer.scopes().lookup(u"p")->uri()), std::u16string_view(u"urn:outer"));
        outerEvents.beginAnswer = 1;
        int r = xmlReader::parsePaused;
        for (int calls = 0; calls < 100 && r != xmlReader::parseComplete && r != xmlReader::parseFailed; ++calls)
            r = outer.parse(outerEvents);
        EXPECT_EQ(r, xmlReader::parseComplete);
    }
    outerStream->release();
    innerStream->release();
    thirdStream->release();
    EXPECT_EQ(outerEvents.out, "S {urn:outer}r\nS {urn:outer}a\nE {urn:outer}a\nE {urn:outer}r\n");
    EXPECT_EQ(innerEvents.out, "S {urn:inner}r\nE {urn:inner}r\n");
}

TEST_F(XmlReaderTest, ManyAttributesAndPrefixes) {
    std::string doc = "<r";
    std::string want = "S {}r\n";
    for (int i = 0; i < 300; ++i) doc += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
    for (int i = 0; i < 300; ++i) {
        doc += " p" + std::to_string(i) + ":a=\"" + std::to_string(i) + "\"";
        want += "A {urn:" + std::to_string(i) + "}a=" + std::to_string(i) + "\n";
    }
    doc += "><p7:c xmlns:p7=\"urn:inner\"/><p7:d/></r>";
    want += "S {urn:inner}c\nE {urn:inner}c\nS {urn:7}d\nE {urn:7}d\nE {}r\n";
    Outcome o = run(doc);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.events, want);
    EXPECT_EQ(table.count(), 14u + 301u);
}

}  // namespace

namespace {

// The eight-unit name scan stops exactly where a unit-by-unit reading of the name rule stops: every
// code unit, in every lane of a block and in the tail after the last whole block.
TEST(XmlNameScan, StopsAtTheFirstUnitOutsideTheNameCharacters) {
    auto nameUnit = [](uint32_t c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    };
    std::vector<char16_t> text(24);
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        for (size_t at : {0u, 1u, 5u, 7u, 8u, 9u, 15u, 16u, 18u, 23u}) {
            std::fill(text.begin(), text.end(), u'k');
            text[at] = char16_t(c);
            const char16_t* stop = xmlFindNameStop(text.data(), text.data() + text.size());
            const size_t want = nameUnit(c) ? text.size() : at;
            if (size_t(stop - text.data()) != want) {
                ADD_FAILURE() << "unit " << c << " at " << at << ": stopped at " << (stop - text.data());
                return;
            }
        }
    }
    EXPECT_EQ(xmlFindNameStop(text.data(), text.data()), text.data());
}

// Tags of every length around the block size, with quotes, references, '>' inside values and line
// breaks in every position relative to a block: the same events whatever the buffer and read sizes, and
// line numbers that count the breaks outside values only.
TEST_F(XmlReaderTest, TagsOfEveryLengthScanAlike) {
    for (size_t pad = 0; pad <= 34; ++pad) {
        const std::string fill(pad, 'x');
        const std::string half = fill.substr(0, pad / 2);
        const std::string doc = "<r a=\"" + fill + "\" b='" + fill + "&gt;\"' c=\"&amp;" + half + ">'\"\n d='\xC3\xA9" +
                                fill + "'\xC2\x85 e=\"\"/>";
        SCOPED_TRACE(pad);
        const std::string want = "S {}r\nA {}a=" + fill + "\nA {}b=" + fill + ">\"\nA {}c=&" + half + ">'\nA {}d=\xC3\xA9" +
                                 fill + "\nA {}e=\nE {}r\n";
        for (uint32_t buffer : {16u, 17u, 40u, 8192u}) {
            for (uint32_t chunk : {1u, 3u, 16u, 4096u}) {
                Outcome o = run(doc, 0, buffer, chunk, false);
                ASSERT_EQ(o.result, 1) << buffer << "/" << chunk;
                EXPECT_EQ(o.events, want) << buffer << "/" << chunk;
            }
        }
        resetLog();
        Outcome bad = run("<r\na='" + fill + "\n'\xE2\x80\xA8 b=\"" + fill + "\n\n\"\n c=1/>");
        EXPECT_EQ(bad.result, 0);
        ASSERT_FALSE(bad.messages.empty());
        EXPECT_EQ(bad.messages.back(), "doc[4]: Missing quote following attribute name assignment");
        resetLog();
    }
}

// Names of every length around the block size, with colons anywhere, and a unit that ends the name in
// each position: the reader splits prefix and local name as the name rule says.
TEST_F(XmlReaderTest, NamesOfEveryLengthSplitAtTheirColons) {
    for (size_t length = 1; length <= 20; ++length) {
        std::string local(length, 'n');
        for (size_t i = 0; i < length; ++i) local[i] = "aZ9-._q"[i % 7];
        local[0] = 'L';
        SCOPED_TRACE(local);
        Outcome o = run("<p:" + local + " xmlns:p=\"urn:p\" q:" + local + "=\"v\" xmlns:q=\"urn:q\"/>");
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.events, "S {urn:p}" + local + "\nA {urn:q}" + local + "=v\nE {urn:p}" + local + "\n");
        // A non-ASCII unit inside the name ends it where no blank follows.
        for (size_t at = 1; at < length; ++at) {
            std::string bad = "<" + local.substr(0, at) + "\xC3\xA9" + local.substr(at) + "/>";
            Outcome b = run(bad);
            EXPECT_EQ(b.result, 0) << bad;
            ASSERT_FALSE(b.messages.empty());
            EXPECT_EQ(b.messages.back(), "doc[1]: Failed to parse element name");
            resetLog();
        }
        // Several colons: the prefix is the text before the first, the local name the text after the last.
        Outcome c = run("<p:x:" + local + " xmlns:p=\"urn:p\"/>");
        EXPECT_EQ(c.result, 1);
        EXPECT_EQ(c.events, "S {urn:p}" + local + "\nE {urn:p}" + local + "\n");
        resetLog();
    }
}

TEST_F(XmlReaderTest, SourceFailuresAreReported) {
    const struct {
        size_t failAfter;
        std::vector<std::string> messages;
    } rows[] = {
        {0, {"doc: Error skipping byteorder mark."}},
        {6000, {"doc[1]: Read from source stream failed; err: 9"}},  // past the first 4,096-byte fill
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.failAfter);
        resetLog();
        std::string doc = "<root>";
        while (doc.size() < 10000) doc += "<child a=\"1\"/>";
        doc += "</root>";
        auto* stream = new xmlTestTrickleStream(doc, 4, false);
        stream->failReadsAfter = r.failAfter;
        xmlTestRecorder rec;
        {
            xmlReader reader(u"doc", stream, table, 0);
            EXPECT_EQ(reader.parse(rec), 0);
        }
        stream->release();
        std::vector<std::string> got;
        for (const cmnErrorEvent& e : *logp) got.push_back(e.text);
        EXPECT_EQ(got, r.messages);
    }
}

}  // namespace
