// The package's spine read through the print filter's part factory: documents and pages handed out in
// order and piece by piece, the conformance and reference rules with their messages, query positions,
// page ranges, reset and re-reading, ticket scopes, and documents written while they are still read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/stream/stream_mem.h"
#include "package/document.h"
#include "package/document_seq.h"
#include "package/page.h"
#include "tests/package/spine_env.h"
#include "ticket/ticket.h"

namespace {

using namespace spine;

// Base of the spine tests. Its log collects what the parts report; a test fills a Package with
// members, opens it, asks the sequence for documents and the documents for pages, then checks
// results and messages. Owners of handed-out parts are declared after the Package, so the parts
// are destroyed before it.
class SpineTest : public ::testing::Test {
 protected:
  // Package::open hands the active log to the package, so the log must be active before a test
  // opens one.
  void SetUp() override { cmnErrorLog::makeActive(&log); }
  void TearDown() override { cmnErrorLog::makeActive(nullptr); }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const cmnErrorEvent& e : log) out.push_back(e.text ? e.text : "");
    return out;
  }
  bool logged(const std::string& text) const {
    for (const std::string& m : messages())
      if (m == text) return true;
    return false;
  }
  std::string dump() const {
    std::string s;
    for (const std::string& m : messages()) s += m + "\n";
    return s;
  }

  cmnErrorLog log{nullptr, 1000};
};

// A package of documents, each a list of page names, with the standard names.
void build(Package& p, const std::vector<std::vector<std::string>>& documents) {
  // Archive members have no leading slash while the references in the sequence do: document 0 is
  // stored as Documents/1/FixedDocument.fdoc and named /Documents/1/FixedDocument.fdoc. standard()
  // points the root at /seq.fdseq, which the last line stores.
  p.standard();
  std::vector<std::string> docs;
  for (size_t d = 0; d < documents.size(); ++d) {
    const std::string doc = "Documents/" + std::to_string(d + 1) + "/FixedDocument.fdoc";
    docs.push_back("/" + doc);
    std::vector<std::string> pages;
    // Page names stay relative to their document, so Pages/1.fpage in the first document refers to
    // the member Documents/1/Pages/1.fpage. The loop variable hides the helper of the same name,
    // hence the spine:: in the call below.
    for (const std::string& page : documents[d]) {
      pages.push_back(page);
      p.set("Documents/" + std::to_string(d + 1) + "/" + page, spine::page());
    }
    p.set(doc, spine::document(pages));
  }
  p.set("seq.fdseq", spine::sequence(docs));
}

// Walks the whole package: "doc:page#number" for every page; false at the first failure.
bool walk(Package& p, std::vector<std::string>& out) {
  xpsDocumentSeq* seq = p.sequence();
  if (!seq) return false;
  for (;;) {
    xpsDocument* doc = nullptr;
    // Position 0 with true takes the front document off the queue and makes the caller its owner.
    // False is a failure; true with a null document is the end of the sequence. Pages answer the
    // same way below.
    if (!seq->documentQuery(0, doc, true)) return false;
    if (!doc) return true;
    std::unique_ptr<xpsDocument> owned(doc);
    for (;;) {
      xpsPage* page = nullptr;
      if (!doc->pageQuery(0, page, true)) return false;
      if (!page) break;
      std::unique_ptr<xpsPage> ownedPage(page);
      // The page is digested before it is counted, so a page whose digest fails does not enter the
      // list.
      if (!page->digest()) return false;
      out.push_back(narrow(page->name()) + "#" + std::to_string(page->pageNumber()));
    }
  }
}

TEST_F(SpineTest, WalkHandsOutDocumentsAndPagesInOrderWithNumbers) {
  Package p;
  build(p, {{"Pages/1.fpage", "Pages/2.fpage", "Pages/3.fpage"}, {"Pages/1.fpage"}});
  ASSERT_TRUE(p.open()) << dump();
  std::vector<std::string> pages;
  ASSERT_TRUE(walk(p, pages)) << dump();
  EXPECT_EQ(pages, (std::vector<std::string>{"/Documents/1/Pages/1.fpage#1", "/Documents/1/Pages/2.fpage#2",
                                             "/Documents/1/Pages/3.fpage#3", "/Documents/2/Pages/1.fpage#1"}));
  EXPECT_EQ(log.count(), 0u) << dump();
}

// Each row breaks one rule of the spine; the walk fails with the row's message.
struct RuleCase {
  const char* name;
  // Applied to the package that build made, before it is opened, so a row may replace or add
  // members.
  void (*change)(Package&);
  const char* message;
};

// Member names of the first document and of the relationships parts that belong to it and to its
// first page: a part's relationships stand in a _rels folder beside it, under its own name with
// .rels added.
const char* kDoc1 = "Documents/1/FixedDocument.fdoc";
const char* kDocRels = "Documents/1/_rels/FixedDocument.fdoc.rels";
const char* kPageRels = "Documents/1/Pages/_rels/1.fpage.rels";

// The lambdas capture nothing, so they convert to plain function pointers. The test builds the
// same one-page document for every row, which leaves the row's change as the cause of the message.
const RuleCase kRules[] = {
    {"PageTwiceInDocument",
     [](Package& p) { p.set(kDoc1, document({"Pages/1.fpage", "Pages/1.fpage"})); },
     "/Documents/1/FixedDocument.fdoc[1]: FixedPage referenced multiple times; uri: /Documents/1/Pages/1.fpage"},
    {"PageTwiceAcrossDocuments",
     [](Package& p) {
       // The second document reaches the first one's page through a relative path,
       // ../1/Pages/1.fpage, which resolves to /Documents/1/Pages/1.fpage. The rule has to compare
       // resolved names and hold across documents.
       p.set("Documents/2/FixedDocument.fdoc", document({"../1/Pages/1.fpage"}));
       p.set("seq.fdseq", sequence({"/Documents/1/FixedDocument.fdoc", "/Documents/2/FixedDocument.fdoc"}));
     },
     "/Documents/2/FixedDocument.fdoc[1]: FixedPage referenced multiple times; uri: /Documents/1/Pages/1.fpage"},
    {"DocumentTwice",
     [](Package& p) { p.set("seq.fdseq", sequence({"/Documents/1/FixedDocument.fdoc", "Documents/1/FixedDocument.fdoc"})); },
     "/seq.fdseq[1]: FixedDocument referenced multiple times; uri: /Documents/1/FixedDocument.fdoc"},
    {"PageContentWithoutSource",
     [](Package& p) { p.set(kDoc1, std::string("<FixedDocument xmlns='") + kXpsNs + "'><PageContent/></FixedDocument>"); },
     "/Documents/1/FixedDocument.fdoc[1]: Could not find Source attribute in PageContent element; uri: "
     "/Documents/1/FixedDocument.fdoc"},
    {"DocumentReferenceWithoutSource",
     [](Package& p) { p.set("seq.fdseq", std::string("<FixedDocumentSequence xmlns='") + kXpsNs + "'><DocumentReference/></FixedDocumentSequence>"); },
     "/seq.fdseq[1]: Could not find Source attribute in DocumentReference element; uri: /seq.fdseq"},
    {"DocumentNamespace",
     [](Package& p) { p.set(kDoc1, "<FixedDocument xmlns='urn:other'><PageContent Source='Pages/1.fpage'/></FixedDocument>"); },
     "/Documents/1/FixedDocument.fdoc[1]: Invalid fixed document namespace; uri: urn:other"},
    {"SequenceNamespace",
     [](Package& p) { p.set("seq.fdseq", "<FixedDocumentSequence><DocumentReference Source='x.fdoc'/></FixedDocumentSequence>"); },
     "/seq.fdseq[1]: Invalid document sequence namespace; uri: NULL"},
    {"XmlSpace",
     [](Package& p) { p.set(kDoc1, document({"Pages/1.fpage"}, " xml:space='preserve'")); },
     "/Documents/1/FixedDocument.fdoc[1]: xml:space attribute not allowed [M2.75]"},
    {"PageContentOfAnImage",
     [](Package& p) { p.set(kDoc1, document({"Pages/1.png"})); },
     "/Documents/1/FixedDocument.fdoc[1]: PageContent part is not a fixed page type; uri: /Documents/1/Pages/1.png"},
    {"PageContentWithoutContentType",
     [](Package& p) { p.set(kDoc1, document({"Pages/1.unknown"})); },
     "/Documents/1/FixedDocument.fdoc[1]: Failed to resolve source part type; uri: /Documents/1/Pages/1.unknown"},
    {"DocumentReferenceOfAPage",
     [](Package& p) { p.set("seq.fdseq", sequence({"/Documents/1/Pages/1.fpage"})); },
     "/seq.fdseq[1]: DocumentReference part is not a fixed document type; uri: /Documents/1/Pages/1.fpage"},
    {"UnresolvableSource",
     [](Package& p) { p.set("seq.fdseq", sequence({"../../x.fdoc"})); },
     "/seq.fdseq[1]: Could not resolve the part name to document; uri: ../../x.fdoc"},
    {"EmptyDocument",
     [](Package& p) { p.set(kDoc1, document({})); },
     "/Documents/1/FixedDocument.fdoc: Fixed document must contain nonzero number of fixed pages"},
    {"EmptySequence",
     [](Package& p) { p.set("seq.fdseq", sequence({})); },
     "/seq.fdseq: Document sequence must contain nonzero number of fixed documents"},
    {"DocumentTicketOfImageType",
     [](Package& p) {
       // The ticket's member exists, which leaves its png content type as the thing refused.
       p.set("Documents/1/t.png", "x");
       p.set(kDocRels, rels({{kTicketRel, "t.png"}}));
     },
     "/Documents/1/_rels/FixedDocument.fdoc.rels[1]: Invalid content type for PrintTicket [M2.10b]"},
    {"DocumentSecondTicket",
     [](Package& p) {
       p.set("Documents/1/a.tkt", ticket());
       p.set("Documents/1/b.tkt", ticket());
       p.set(kDocRels, rels({{kTicketRel, "a.tkt"}, {kTicketRel, "b.tkt"}}));
     },
     "/Documents/1/_rels/FixedDocument.fdoc.rels[1]: Document has existing ticket; exist: /Documents/1/a.tkt, new: "
     "/Documents/1/b.tkt"},
    {"SequenceSecondTicket",
     [](Package& p) {
       p.set("a.tkt", ticket());
       p.set("b.tkt", ticket());
       p.set("_rels/seq.fdseq.rels", rels({{kTicketRel, "a.tkt"}, {kTicketRel, "b.tkt"}}));
     },
     "/_rels/seq.fdseq.rels[1]: Sequence has existing ticket; exist: /a.tkt, new: /b.tkt"},
    {"DocumentTwoThumbnails",
     [](Package& p) {
       // The member is stored so that the second reference fails for being a second thumbnail and
       // not for naming a missing part.
       p.set("t.png", "x");
       p.set(kDocRels, rels({{kThumbRel, "/t.png"}, {kThumbRel, "/t.png"}}));
     },
     "/Documents/1/_rels/FixedDocument.fdoc.rels[1]: Multiple thumbnail relationships not allowed [M2.36a]"},
    {"DocumentThumbnailMissing",
     [](Package& p) { p.set(kDocRels, rels({{kThumbRel, "/t.png"}})); },
     "/Documents/1/_rels/FixedDocument.fdoc.rels[1]: Thumbnail part must exist in package [M2.77b]; uri: /t.png"},
    {"DocumentThumbnailNotAnImage",
     [](Package& p) { p.set(kDocRels, rels({{kThumbRel, "Pages/1.fpage"}})); },
     "/Documents/1/_rels/FixedDocument.fdoc.rels[1]: Thumbnail must be JPEG or PNG [M2.37a]"},
    {"DocumentRelationToRelationships",
     [](Package& p) {
       // The target is stored and the relationship type is an arbitrary one, so the refusal
       // depends on the target being a relationships part.
       p.set("Documents/1/_rels/x.rels", rels({}));
       p.set(kDocRels, rels({{"urn:any", "_rels/x.rels"}}));
     },
     "/Documents/1/_rels/FixedDocument.fdoc.rels[1]: Relationship parts may not have relationships [M1.25a]; uri: "
     "/Documents/1/_rels/x.rels"},
    {"DocumentRelationshipsContentType",
     [](Package& p) {
       // Calls standard() again to replace the content types stored by build. An Override for one
       // part name goes before the Default for its extension, so this part is text/plain while the
       // other .rels parts keep their type.
       p.standard("<Override PartName='/Documents/1/_rels/FixedDocument.fdoc.rels' ContentType='text/plain'/>");
       p.set(kDocRels, rels({}));
     },
     "/Documents/1/FixedDocument.fdoc: FixedDocument relationship part does not have "
     "relationship content type [M1.30b]."},
    {"PageTicketOfImageType",
     [](Package& p) {
       p.set("Documents/1/Pages/t.png", "x");
       p.set(kPageRels, rels({{kTicketRel, "t.png"}}));
     },
     "/Documents/1/Pages/_rels/1.fpage.rels[1]: Invalid content type for PrintTicket [M2.10b]"},
    {"PageSecondTicket",
     [](Package& p) {
       p.set("Documents/1/Pages/a.tkt", ticket());
       p.set("Documents/1/Pages/b.tkt", ticket());
       p.set(kPageRels, rels({{kTicketRel, "a.tkt"}, {kTicketRel, "b.tkt"}}));
     },
     "/Documents/1/Pages/_rels/1.fpage.rels[1]: Page has existing ticket; exist: /Documents/1/Pages/a.tkt, new: "
     "/Documents/1/Pages/b.tkt"},
    {"PageTwoThumbnails",
     [](Package& p) {
       p.set("t.jpg", "x");
       p.set(kPageRels, rels({{kThumbRel, "/t.jpg"}, {kThumbRel, "/t.jpg"}}));
     },
     "/Documents/1/Pages/_rels/1.fpage.rels[1]: Multiple thumbnail relationships not allowed [M2.36a]"},
    {"PageThumbnailMissing",
     [](Package& p) { p.set(kPageRels, rels({{kThumbRel, "/t.jpg"}})); },
     "/Documents/1/Pages/_rels/1.fpage.rels[1]: Thumbnail part must exist in package [M2.77b]; uri: /t.jpg"},
    {"PageThumbnailNotAnImage",
     [](Package& p) { p.set(kPageRels, rels({{kThumbRel, "/seq.fdseq"}})); },
     "/Documents/1/Pages/_rels/1.fpage.rels[1]: Thumbnail must be JPEG or PNG [M2.37a]"},
    {"PageRelationToRelationships",
     [](Package& p) { p.set(kPageRels, rels({{"urn:any", "/_rels/.rels"}})); },
     "/Documents/1/Pages/_rels/1.fpage.rels[1]: Relationship parts may not have relationships [M1.25a]; uri: /_rels/.rels"},
    {"PageRelationshipsContentType",
     [](Package& p) {
       p.standard("<Override PartName='/Documents/1/Pages/_rels/1.fpage.rels' ContentType='text/plain'/>");
       p.set(kPageRels, rels({}));
     },
     "/Documents/1/Pages/1.fpage: FixedPage relationship part does not have relationship "
     "content type [M1.30b]."},
    {"PageResourceMissingType",
     [](Package& p) { p.set(kPageRels, rels({{kResourceRel, "font.unknown"}})); },
     "/Documents/1/Pages/_rels/1.fpage.rels[1]: Failed to resolve content type for "
     "referenced part; uri: /Documents/1/Pages/font.unknown"},
};

TEST_F(SpineTest, RulesOfTheSpineFailTheWalkWithTheirMessages) {
  for (const RuleCase& c : kRules) {
    SCOPED_TRACE(c.name);
    // Each row gets a log of its own, so a message found belongs to that row. It becomes active
    // before the package is opened, as open passes the active log on.
    cmnErrorLog caseLog(nullptr, 1000);
    cmnErrorLog::makeActive(&caseLog);
    {
      Package p;
      build(p, {{"Pages/1.fpage"}});
      c.change(p);
      std::vector<std::string> pages;
      // A rule may already break on opening, in which case the walk is not tried; either way the
      // combined result must be false.
      const bool ok = p.open() && walk(p, pages);
      EXPECT_FALSE(ok);
      bool found = false;
      std::string all;
      for (const cmnErrorEvent& e : caseLog) {
        all += std::string(e.text ? e.text : "") + "\n";
        if (e.text && std::string(e.text) == c.message) found = true;
      }
      EXPECT_TRUE(found) << all;
    }
    // The row's log ends with this iteration, so the fixture's log has to be made active again
    // first.
    cmnErrorLog::makeActive(&log);
  }
}

// Reports keep the facility, code and severity the rules give.
TEST_F(SpineTest, ReportsCarryTheirFacilityAndCode) {
  // Unlike the rules above, which look for a text anywhere in the log, these rows check the origin
  // and numbers of the first report. source names the method that raised it.
  struct Row {
    void (*change)(Package&);
    const char* source;
    int facility, code;
  } rows[] = {
      {[](Package& p) { p.set(kDoc1, document({"Pages/1.fpage", "Pages/1.fpage"})); }, "xpsDocument::beginElement", 5, 1},
      {[](Package& p) { p.set(kDoc1, document({})); }, "xpsDocument::digest", 0, 1},
      {[](Package& p) { p.set("seq.fdseq", sequence({})); }, "xpsDocumentSeq::digest", 5, 1},
      {[](Package& p) { p.set(kDoc1, std::string("<FixedDocument xmlns='") + kXpsNs + "'><PageContent/></FixedDocument>"); },
       "xpsDocument::beginElement", 2, 1},
      {[](Package& p) { p.set(kDocRels, rels({{kThumbRel, "/t.png"}})); }, "xpsDocument::beginElement", 5, 2},
      {[](Package& p) {
         p.set("Documents/1/a.tkt", ticket());
         p.set("Documents/1/b.tkt", ticket());
         p.set(kDocRels, rels({{kTicketRel, "a.tkt"}, {kTicketRel, "b.tkt"}}));
       },
       "xpsDocument::beginElement", 0, 3},
      {[](Package& p) { p.archive.members.erase(kDoc1); }, "xpsDocument::digest", 0, 9},
      {[](Package& p) { p.archive.members.erase("seq.fdseq"); }, "xpsDocumentSeq::digest", 0, 2},
  };
  for (const Row& r : rows) {
    cmnErrorLog caseLog(nullptr, 1000);
    cmnErrorLog::makeActive(&caseLog);
    {
      Package p;
      build(p, {{"Pages/1.fpage"}});
      r.change(p);
      std::vector<std::string> pages;
      EXPECT_FALSE(p.open() && walk(p, pages));
      ASSERT_GE(caseLog.count(), 1u);
      const cmnErrorEvent& e = caseLog.event(0);
      EXPECT_STREQ(e.source, r.source) << e.text;
      EXPECT_EQ(e.facility, r.facility) << e.text;
      EXPECT_EQ(e.code, r.code) << e.text;
    }
    cmnErrorLog::makeActive(&log);
  }
}

TEST_F(SpineTest, TicketsOfEachLevelGetTheirScope) {
  Package p;
  build(p, {{"Pages/1.fpage"}});
  p.set("job.tkt", ticket());
  p.set("Documents/1/doc.tkt", ticket());
  p.set("Documents/1/Pages/page.tkt", ticket());
  // Targets are relative to the part that owns the relationships, so the three tickets stand at
  // the package root, beside the document and beside the page.
  p.set("_rels/seq.fdseq.rels", rels({{kTicketRel, "job.tkt"}}));
  p.set(kDocRels, rels({{kTicketRel, "doc.tkt"}}));
  p.set(kPageRels, rels({{kTicketRel, "page.tkt"}}));
  ASSERT_TRUE(p.open());
  xpsDocumentSeq* seq = p.sequence();
  xpsDocument* doc = nullptr;
  ASSERT_TRUE(seq->documentQuery(0, doc, true)) << dump();
  std::unique_ptr<xpsDocument> ownDoc(doc);
  // The sequence's ticket is there once its first document has been queried; the page's ticket
  // further down is looked at after the page's own digest.
  ASSERT_NE(seq->ticket(), nullptr);
  EXPECT_EQ(seq->ticket()->scopeLevel, ptTicket::scopeJob);
  xpsPage* page = nullptr;
  ASSERT_TRUE(doc->pageQuery(0, page, true));
  std::unique_ptr<xpsPage> ownPage(page);
  ASSERT_NE(doc->ticket(), nullptr);
  EXPECT_EQ(doc->ticket()->scopeLevel, ptTicket::scopeDocument);
  ASSERT_TRUE(page->digest()) << dump();
  ASSERT_NE(page->ticket(), nullptr);
  EXPECT_EQ(page->ticket()->scopeLevel, ptTicket::scopePage);
  EXPECT_STREQ(narrow(page->ticket()->name()).c_str(), "/Documents/1/Pages/page.tkt");
}

TEST_F(SpineTest, OptionWordBitZeroIgnoresPackageTickets) {
  Switches s;
  // Sets bit 0. Both ticket parts and the relationships to them are present, so the null tickets
  // at the end come from the switch alone.
  s.optionWord = 1;
  Package p(s);
  build(p, {{"Pages/1.fpage"}});
  p.set("job.tkt", ticket());
  p.set("Documents/1/Pages/page.tkt", ticket());
  p.set("_rels/seq.fdseq.rels", rels({{kTicketRel, "job.tkt"}}));
  p.set(kPageRels, rels({{kTicketRel, "page.tkt"}}));
  ASSERT_TRUE(p.open());
  xpsDocument* doc = nullptr;
  ASSERT_TRUE(p.sequence()->documentQuery(0, doc, true));
  std::unique_ptr<xpsDocument> ownDoc(doc);
  xpsPage* page = nullptr;
  ASSERT_TRUE(doc->pageQuery(0, page, true));
  std::unique_ptr<xpsPage> ownPage(page);
  ASSERT_TRUE(page->digest());
  EXPECT_EQ(p.sequence()->ticket(), nullptr);
  EXPECT_EQ(page->ticket(), nullptr);
}

TEST_F(SpineTest, DocumentRelationshipsAreReadOnlyWithTheSwitch) {
  Switches s;
  s.documentRelationSearch = false;
  Package p(s);
  build(p, {{"Pages/1.fpage"}});
  p.set("Documents/1/doc.tkt", ticket());
  p.set(kDocRels, rels({{kTicketRel, "doc.tkt"}}));
  ASSERT_TRUE(p.open());
  xpsDocument* doc = nullptr;
  ASSERT_TRUE(p.sequence()->documentQuery(0, doc, true));
  std::unique_ptr<xpsDocument> ownDoc(doc);
  uint32_t n = 0;
  // pageCount reads the document to its end, so a ticket in the relationships part would have been
  // found by now if that part were read.
  ASSERT_TRUE(doc->pageCount(n));
  EXPECT_EQ(doc->ticket(), nullptr);
}

// A FixedDocument as the writer writes it.
std::string written(const std::vector<std::string>& pages) {
  // The writer uses double quotes and a space before the closing slash, while the input made by
  // the helpers has single quotes and no space. Equality with this text therefore shows that the
  // markup was written anew and not copied.
  std::string s = std::string("<FixedDocument xmlns=\"") + kXpsNs + "\">";
  for (auto& p : pages) s += "<PageContent Source=\"" + p + "\" />";
  return s + "</FixedDocument>";
}

// One PageContent element a piece, so every digest step queues exactly one page.
void piecedDocument(Package& p, int pages) {
  p.standard();
  std::string text = std::string("<FixedDocument xmlns='") + kXpsNs + "'>";
  std::vector<size_t> cuts;
  for (int i = 1; i <= pages; ++i) {
    text += "<PageContent Source='Pages/" + std::to_string(i) + ".fpage'/>";
    // Cuts right after each element. For 3 pages that gives pieces 0 to 3: piece 0 holds the
    // opening tag and page 1, pieces 1 and 2 a page each, and the last piece just the closing tag.
    cuts.push_back(text.size());
    p.set("Documents/1/Pages/" + std::to_string(i) + ".fpage", page());
  }
  text += "</FixedDocument>";
  // No member is stored under the plain name kDoc1; the document exists as pieces only.
  p.setPieces(kDoc1, text, cuts, true);
  p.set("seq.fdseq", sequence({"/Documents/1/FixedDocument.fdoc"}));
}

TEST_F(SpineTest, QueryPositionsDigestOnlyWhatTheyNeed) {
  Package p;
  // Six pages make seven pieces. In the queries below that pass false, the page stays in the
  // document's queue and must not be deleted by the test.
  piecedDocument(p, 6);
  ASSERT_TRUE(p.open());
  xpsDocument* doc = nullptr;
  ASSERT_TRUE(p.sequence()->documentQuery(0, doc, true));
  std::unique_ptr<xpsDocument> own(doc);
  xpsPage* page = nullptr;

  // -2 with nothing queued: the end (true, none), nothing read.
  EXPECT_TRUE(doc->pageQuery(-2, page, false));
  EXPECT_EQ(page, nullptr);
  EXPECT_EQ(doc->queued(), 0u);

  ASSERT_TRUE(doc->pageQuery(0, page, false));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(doc->queued(), 1u);

  // Position 3 reads until a fourth page is queued, then refuses the interior position.
  EXPECT_FALSE(doc->pageQuery(3, page, false));
  EXPECT_EQ(page, nullptr);
  EXPECT_EQ(doc->queued(), 4u);
  EXPECT_TRUE(logged("/Documents/1/FixedDocument.fdoc: Query of interior positions not allowed; pos: 3")) << dump();
  // With pages in the queue, -2 is refused as an interior position too. The message prints the
  // position as an unsigned 32-bit number: 4294967296 - 2 = 4294967294.
  EXPECT_FALSE(doc->pageQuery(-2, page, false));
  EXPECT_TRUE(logged("/Documents/1/FixedDocument.fdoc: Query of interior positions not allowed; pos: 4294967294"));
  // Three of the seven pieces are still unread: those with pages 5 and 6 and the closing tag.
  EXPECT_FALSE(doc->flags() & opcPart::flagDigested);

  // -1 reads the rest and answers the last page.
  ASSERT_TRUE(doc->pageQuery(-1, page, true));
  ASSERT_NE(page, nullptr);
  // Taken with true, so the last page now belongs to the test; the five before it stay with the
  // document.
  std::unique_ptr<xpsPage> last(page);
  EXPECT_STREQ(narrow(page->name()).c_str(), "/Documents/1/Pages/6.fpage");
  EXPECT_EQ(page->pageNumber(), 6u);
  EXPECT_TRUE(doc->flags() & opcPart::flagDigested);

  // Beyond the end once everything is read: true and none.
  EXPECT_TRUE(doc->pageQuery(9, page, false));
  EXPECT_EQ(page, nullptr);
}

TEST_F(SpineTest, FrontPageIsHandedOutBeforeTheRestIsRead) {
  Package p;
  piecedDocument(p, 3);
  ASSERT_TRUE(p.open());
  xpsDocument* doc = nullptr;
  ASSERT_TRUE(p.sequence()->documentQuery(0, doc, true));
  std::unique_ptr<xpsDocument> own(doc);
  // The later pieces are missing: the first page still comes out.
  p.archive.members.erase("Documents/1/FixedDocument.fdoc/[2].piece");
  // Page 1 is in piece 0 and page 2 in piece 1, so two queries succeed. The third needs piece 2
  // and must fail with a message, not look like the end of the document.
  xpsPage* page = nullptr;
  ASSERT_TRUE(doc->pageQuery(0, page, true));
  std::unique_ptr<xpsPage> first(page);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->pageNumber(), 1u);
  ASSERT_TRUE(doc->pageQuery(0, page, true));
  std::unique_ptr<xpsPage> second(page);
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(doc->pageQuery(0, page, true));
  EXPECT_TRUE(logged("/Documents/1/FixedDocument.fdoc: Failed to digest next document piece")) << dump();
}

ptTicket* rangesTicket(Package& p, const char* ranges) {
  const std::string text = ticket(std::string("<psf:ParameterInit name='psk:DocumentPageRanges'><psf:Value xsi:type='xsd:string'>") +
                                  ranges + "</psf:Value></psf:ParameterInit>");
  // The stream is made over the local string's bytes, and the digest below runs before the
  // function returns, while that string still exists. The digest comes after the release, so it
  // relies on the ticket holding the stream for itself.
  auto* s = new cmnStreamMem(const_cast<char*>(text.data()), uint32_t(text.size()), cmnStream::accessRead, false);
  auto* t = new ptTicketLocal(u"/ranges.tkt", s, p.package.get());
  s->release();
  t->setScope(ptTicket::scopeDocument);
  EXPECT_TRUE(t->digest());
  return t;  // the part cache owns it
}

TEST_F(SpineTest, PageRangesKeepPageNumbers) {
  // Page 9 does not exist, so 3-9 keeps 3 and 4 of the four pages. A range wholly beyond the end,
  // 5, keeps none.
  const struct {
    const char* ranges;
    std::vector<uint32_t> kept;
  } cases[] = {{"2-3", {2, 3}}, {"1,4", {1, 4}}, {"3-9", {3, 4}}, {"5", {}}, {"1-4", {1, 2, 3, 4}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ranges);
    Package p;
    build(p, {{"Pages/1.fpage", "Pages/2.fpage", "Pages/3.fpage", "Pages/4.fpage"}});
    ASSERT_TRUE(p.open());
    xpsDocument* doc = nullptr;
    ASSERT_TRUE(p.sequence()->documentQuery(0, doc, true));
    std::unique_ptr<xpsDocument> own(doc);
    ptTicket* t = rangesTicket(p, c.ranges);
    ASSERT_NE(t->getPageRanges(), nullptr);
    // Set before the first page is asked for, so that pages outside the ranges are left out from
    // the start.
    ASSERT_TRUE(doc->applyPageRanges(t->getPageRanges()));
    std::vector<uint32_t> numbers;
    xpsPage* page = nullptr;
    while (doc->pageQuery(0, page, true) && page) {
      numbers.push_back(page->pageNumber());
      // The member's name carries its place in the document. With 2-3 the first page handed out is
      // 2.fpage and reports 2, not 1: pages left out are still counted.
      EXPECT_EQ(narrow(page->name()), "/Documents/1/Pages/" + std::to_string(page->pageNumber()) + ".fpage");
      delete page;
    }
    EXPECT_EQ(numbers, c.kept);
  }
}

TEST_F(SpineTest, ResetReadsTheDocumentAgainWithoutTheOnceOnlyMarks) {
  Package p;
  piecedDocument(p, 3);
  ASSERT_TRUE(p.open());
  xpsDocumentSeq* seq = p.sequence();
  xpsDocument* doc = nullptr;
  ASSERT_TRUE(seq->documentQuery(0, doc, false));
  // One first reading and two repeated ones. On a repeat each page is referenced again, which the
  // once-only rule would report if reset did not set flagReread.
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    std::vector<uint32_t> numbers;
    xpsPage* page = nullptr;
    while (doc->pageQuery(0, page, true) && page) {
      numbers.push_back(page->pageNumber());
      delete page;
    }
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_TRUE(doc->flags() & opcPart::flagDigested);
    doc->reset();
    EXPECT_TRUE(doc->flags() & xpsSpinePart::flagReread);
    EXPECT_EQ(doc->nextPageNumber(), 1u);
  }
  // The sequence read again resets its new documents at once, so they skip the marks too.
  seq->reset();
  xpsDocument* again = nullptr;
  ASSERT_TRUE(seq->documentQuery(0, again, true)) << dump();
  ASSERT_NE(again, nullptr);
  std::unique_ptr<xpsDocument> own(again);
  EXPECT_TRUE(again->flags() & xpsSpinePart::flagReread);
  uint32_t n = 0;
  EXPECT_TRUE(again->pageCount(n)) << dump();
  EXPECT_EQ(n, 3u);
  // Four readings of the same three pages must leave no report of a page or document referenced
  // twice.
  EXPECT_EQ(log.count(), 0u) << dump();
}

TEST_F(SpineTest, CloneWithTicketSharesTheQueueWithoutOwningIt) {
  Package p;
  build(p, {{"Pages/1.fpage", "Pages/2.fpage"}});
  ASSERT_TRUE(p.open());
  xpsDocument* doc = nullptr;
  ASSERT_TRUE(p.sequence()->documentQuery(0, doc, true));
  std::unique_ptr<xpsDocument> own(doc);
  uint32_t n = 0;
  // Reading everything puts both pages in the queue and moves the next page number to 3, the state
  // the copies are compared with.
  ASSERT_TRUE(doc->pageCount(n));
  ptTicket* t = new ptTicket(p.package.get());
  {
    // With both flags true the copy starts with the source's two queued pages and its next number,
    // but it is not marked digested. With both false, as further down, it starts empty at page 1.
    std::unique_ptr<xpsDocument> copy(doc->cloneWithTicket(true, true, t));
    EXPECT_EQ(copy->queued(), 2u);
    EXPECT_EQ(copy->nextPageNumber(), 3u);
    EXPECT_EQ(copy->ticket(), t);
    EXPECT_FALSE(copy->flags() & opcPart::flagDigested);
    std::unique_ptr<xpsDocument> fresh(doc->cloneWithTicket(false, false, nullptr));
    EXPECT_EQ(fresh->queued(), 0u);
    EXPECT_EQ(fresh->nextPageNumber(), 1u);
  }
  // The source still owns its pages (ASan would see a second deletion).
  EXPECT_EQ(doc->queued(), 2u);
}

TEST_F(SpineTest, StoreNames) {
  Package p;
  build(p, {{"Pages/1.fpage"}});
  ASSERT_TRUE(p.open());
  char16_t buffer[64];
  // These parts are made directly and not read from the package. The document and the sequence
  // then carry names that begin with @, while storeName builds a proper part name from the number
  // passed in.
  xpsDocument doc(p.package.get());
  xpsDocumentSeq seq(p.package.get());
  xpsPage page(u"/p.fpage", p.package.get(), nullptr);
  ASSERT_TRUE(doc.storeName(buffer, 64, 7));
  EXPECT_EQ(narrow(buffer), "/FixedDocument_7.fdoc");
  ASSERT_TRUE(seq.storeName(buffer, 64, 2));
  EXPECT_EQ(narrow(buffer), "/DocumentSequence_2.fdseq");
  ASSERT_TRUE(page.storeName(buffer, 64, 12));
  EXPECT_EQ(narrow(buffer), "/FixedPage_12.fpage");
  // /FixedPage_12.fpage has 19 characters and needs 20 with its terminator, so a buffer of 5 makes
  // the call fail.
  EXPECT_FALSE(page.storeName(buffer, 5, 12));
  EXPECT_EQ(narrow(doc.name()), "@doc");
  EXPECT_EQ(narrow(seq.name()), "@seq");
  EXPECT_EQ(doc.type(), 5u);
  EXPECT_EQ(seq.type(), 6u);
}

// A document written while it is read grows piece by piece: its PageContent elements are appended as
// pages are digested, and the last piece is closed when the reading reaches the end.
TEST_F(SpineTest, DocumentWrittenWhileReadGoesOutInPieces) {
  // The memory archive ignores the compression argument it is given, so both runs can be compared
  // as plain text.
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    Switches s;
    s.compressMarkup = compress;
    Package p(s);
    piecedDocument(p, 3);
    ASSERT_TRUE(p.open());
    Destination d(s);
    xpsDocument* doc = nullptr;
    ASSERT_TRUE(p.sequence()->documentQuery(0, doc, true));
    std::unique_ptr<xpsDocument> own(doc);
    // Written before a page has been asked for, so the document is not complete yet: the call
    // leaves it in the writing state, and the queries below drive the rest.
    ASSERT_TRUE(doc->write(d.package.get())) << dump();
    EXPECT_TRUE(doc->flags() & xpsSpinePart::flagWriting);
    int pages = 0;
    xpsPage* page = nullptr;
    while (doc->pageQuery(0, page, true) && page) {
      ++pages;
      // Each page member is written between the pieces of the document.
      d.archive.memberCreate(page->name(), false)->release();
      delete page;
    }
    EXPECT_EQ(pages, 3);
    EXPECT_TRUE(doc->flags() & opcPart::flagWritten);
    EXPECT_FALSE(doc->flags() & xpsSpinePart::flagWriting);
    // Reassemble the pieces in order; the closing element sits in the last piece.
    std::string text;
    int piece = 0;
    // Counts up until no ordinary piece has that number; the last piece must then carry the very
    // next number, so a gap or a missing end is caught.
    for (;; ++piece) {
      auto it = d.archive.members.find(std::string(kDoc1) + "/[" + std::to_string(piece) + "].piece");
      if (it == d.archive.members.end()) break;
      text += it->second;
    }
    auto last = d.archive.members.find(std::string(kDoc1) + "/[" + std::to_string(piece) + "].last.piece");
    ASSERT_NE(last, d.archive.members.end());
    EXPECT_NE(last->second.find("</FixedDocument>"), std::string::npos);
    text += last->second;
    EXPECT_GE(piece, 2);
    EXPECT_EQ(text, written({"/Documents/1/Pages/1.fpage", "/Documents/1/Pages/2.fpage", "/Documents/1/Pages/3.fpage"}));
    // The page members created in the loop would raise this to 2 if a piece of the document were
    // still open at that moment.
    EXPECT_EQ(d.archive.mostOpen, 1) << "one member open at a time";
  }
}

TEST_F(SpineTest, DigestedDocumentIsWrittenWhole) {
  Package p;
  build(p, {{"Pages/1.fpage", "Pages/2.fpage"}});
  p.set("Documents/1/doc.tkt", ticket());
  p.set(kDocRels, rels({{kTicketRel, "doc.tkt"}}));
  ASSERT_TRUE(p.open());
  Destination d;
  xpsDocument* doc = nullptr;
  ASSERT_TRUE(p.sequence()->documentQuery(0, doc, true));
  std::unique_ptr<xpsDocument> own(doc);
  uint32_t n = 0;
  // Reads the document to its end first. write then finds it complete and stores a single member
  // under the plain name, unlike the test above, which begins writing before the pages are read.
  ASSERT_TRUE(doc->pageCount(n));
  ASSERT_TRUE(doc->write(d.package.get())) << dump();
  EXPECT_TRUE(doc->flags() & opcPart::flagWritten);
  ASSERT_EQ(d.archive.members.count(kDoc1), 1u);
  EXPECT_EQ(d.archive.members[kDoc1], written({"/Documents/1/Pages/1.fpage", "/Documents/1/Pages/2.fpage"}));
  // The ticket went with it, named in the relationships part.
  EXPECT_EQ(d.archive.members.count("Documents/1/doc.tkt"), 1u);
  // The relationships part names the ticket by its absolute name, though the source gave it as
  // doc.tkt.
  ASSERT_EQ(d.archive.members.count(kDocRels), 1u);
  EXPECT_NE(d.archive.members[kDocRels].find("Target=\"/Documents/1/doc.tkt\""), std::string::npos)
      << d.archive.members[kDocRels];
}

}  // namespace
