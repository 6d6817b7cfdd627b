// FixedPage parts over a page-markup double: deferred and full loads and what they leave in the tree,
// merged sheets whose placeholders expand against their own parts, pruning of unreferenced resources,
// writing, blank pages, content fitting, and the media queries over a table of tickets and orientations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/stream/stream_mem.h"
#include "package/page.h"
#include "tests/package/page_markup_double.h"
#include "tests/package/spine_env.h"
#include "ticket/ticket.h"

namespace {

using namespace spine;
using pagetest::Node;

// Shared setting for the page tests: an active error log, the markup double and a package whose
// factory builds pages on that double.
class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cmnErrorLog::makeActive(&log);
    p.standard();
  }
  // The log is a member of the fixture, so it is deactivated here, before its destructor could
  // leave the active pointer dangling.
  void TearDown() override { cmnErrorLog::makeActive(nullptr); }
  // Compares the entire message, so the expected text must include the uri.
  bool logged(const std::string& text) const {
    for (const cmnErrorEvent& e : log)
      if (e.text && text == e.text) return true;
    return false;
  }
  std::string dump() const {
    std::string s;
    for (const cmnErrorEvent& e : log) s += std::string(e.text ? e.text : "") + "\n";
    return s;
  }
  // A page part of the package, digested.
  std::unique_ptr<xpsPage> page(const char* name, const std::string& markup) {
    // Archive members have no leading slash while part names do: "/p.fpage" is stored as
    // "p.fpage". The package opens with the first page; later pages join the one already open, so
    // relationships must be set before the page that needs them.
    p.set(std::string(name + 1), markup);
    if (!p.package) {
      EXPECT_TRUE(p.open());
    }
    // The page refers to the package, so a test that resets the package has to let the page go
    // first.
    auto* made = dynamic_cast<xpsPage*>(p.cache.factory()->create(wide(name).c_str(), 7, p.package.get()));
    EXPECT_NE(made, nullptr);
    EXPECT_TRUE(made && made->digest()) << dump();
    return std::unique_ptr<xpsPage>(made);
  }
  static std::string tree(xpsPage& page) { return page.root() ? static_cast<Node*>(page.root())->text() : "none"; }
  std::vector<std::string> relatedNames(xpsPage& page) {
    std::vector<std::string> out;
    // The list may contain empty slots, which are skipped, so an index into related() need not
    // match one into the returned names.
    for (opcPart* r : page.related())
      if (r) out.push_back(narrow(r->name()));
    return out;
  }

  // Members are destroyed in reverse order: the package goes before the markup double it points
  // to, and both before the log.
  cmnErrorLog log{nullptr, 1000};
  pagetest::Markup markup;
  Package p{Switches{}, &markup};
};

std::string fixedPage(const std::string& body, const std::string& attrs = "Width='816' Height='1056'") {
  return std::string("<FixedPage xmlns='") + kXpsNs + "' " + attrs + ">" + body + "</FixedPage>";
}

// A deferred load reads just the root's start tag, so the tree has the page's size and resources
// plus a placeholder naming the page's own part. The full load parses that part a second time and
// replaces the placeholder.
TEST_F(PageTest, DeferredThenFullLoadLeavesOneCopyInThePlaceholdersPlace) {
  auto pg = page("/Documents/1/Pages/1.fpage", fixedPage("<Path Name='a'/><Path Name='b'/>", "Width='816' Height='1056' Res='pageRes'"));
  ASSERT_TRUE(pg->xamlLoad(true)) << dump();
  EXPECT_EQ(tree(*pg), "Page[pageRes]{Deferred(/Documents/1/Pages/1.fpage)}");
  EXPECT_TRUE(pg->flags() & xpsPage::flagDeferred);
  EXPECT_FALSE(pg->flags() & xpsPage::flagLoaded);
  ASSERT_TRUE(pg->xamlLoad(true));  // already deferred: nothing parsed again
  EXPECT_EQ(markup.parses, 1);
  float w = 0, h = 0;
  // Size questions are answered from the deferred root, with no further parse.
  pg->mediaSize(w, h, nullptr, false);
  EXPECT_EQ(w, 816.0f);
  EXPECT_EQ(h, 1056.0f);

  ASSERT_TRUE(pg->xamlLoad(false)) << dump();
  EXPECT_EQ(markup.parses, 2);
  // The only child: the page takes the content and the parsed root's resources directly.
  EXPECT_EQ(tree(*pg), "Page[pageRes]{Path(a),Path(b)}");
  EXPECT_TRUE(pg->flags() & xpsPage::flagLoaded);
  EXPECT_FALSE(pg->flags() & xpsPage::flagDeferred);
  // A loaded page returns at once; the parse count stays at 2.
  ASSERT_TRUE(pg->xamlLoad(false));
  EXPECT_EQ(markup.parses, 2);
  EXPECT_EQ(narrow(pg->name()), "/Documents/1/Pages/1.fpage");
}

// Without a deferred load before it, the full load takes the parsed tree as it is, so one parse is
// enough.
TEST_F(PageTest, FullLoadWithoutDeferredLoadParsesOnce) {
  auto pg = page("/p.fpage", fixedPage("<Canvas Name='c'><Path Name='a'/></Canvas>"));
  ASSERT_TRUE(pg->xamlLoad(false));
  EXPECT_EQ(tree(*pg), "Page{Canvas(c){Path(a)}}");
  EXPECT_EQ(markup.parses, 1);
}

TEST_F(PageTest, LoadNeedsDigestedRelationships) {
  p.set("q.fpage", fixedPage(""));
  ASSERT_TRUE(p.open());
  // Built directly, not through page(), which would digest it.
  xpsPage pg(u"/q.fpage", p.package.get(), &markup);
  EXPECT_FALSE(pg.xamlLoad(true));
  EXPECT_TRUE(logged("Page relationships must be digested before contents can be loaded; uri: /q.fpage")) << dump();
  EXPECT_EQ(pg.flags() & (xpsPage::flagDeferred | xpsPage::flagLoaded), 0u);
}

// The consumer looks at local names and not at namespaces, so it is the Unknown element that fails
// here. By then the FixedPage node exists, and the partial tree must be deleted and not left as
// the page's root.
TEST_F(PageTest, BrokenMarkupFailsTheLoadAndLeavesTheFlags) {
  auto pg = page("/bad.fpage", "<FixedPage xmlns='urn:x' Width='1' Height='1'><Unknown/></FixedPage>");
  EXPECT_FALSE(pg->xamlLoad(false));
  EXPECT_TRUE(logged("Factory failed to parse page markup; uri: /bad.fpage")) << dump();
  EXPECT_EQ(pg->flags() & (xpsPage::flagDeferred | xpsPage::flagLoaded), 0u);
  EXPECT_EQ(pg->root(), nullptr);
}

TEST_F(PageTest, MergedSheetExpandsEachPlaceholderAgainstItsOwnPart) {
  p.set("Documents/1/Pages/a.res", "A");
  // Just a has a relationship, written relative to its own folder; the sheet can resolve it later
  // only by way of a's part.
  p.set("Documents/1/Pages/_rels/a.fpage.rels", rels({{kResourceRel, "a.res"}}));
  auto a = page("/Documents/1/Pages/a.fpage", fixedPage("<Path Name='a1' Ref='a.res'/>", "Width='816' Height='1056' Res='resA'"));
  auto b = page("/Documents/1/Pages/b.fpage", fixedPage("<Path Name='b1'/><Path Name='b2'/>"));
  ASSERT_TRUE(a->xamlLoad(true));
  ASSERT_TRUE(b->xamlLoad(true));
  // The sheet starts as an empty page without a part of its own, hence the name "@no-name" at the
  // end.
  std::unique_ptr<xpsPage> sheet(p.factory.createPage(816, 1056, 0, nullptr, p.package.get()));
  ASSERT_NE(sheet, nullptr) << dump();
  ASSERT_TRUE(sheet->contentsMerge(a.get()));
  ASSERT_TRUE(sheet->contentsMerge(b.get()));
  EXPECT_TRUE(sheet->flags() & xpsPage::flagDeferred);
  EXPECT_FALSE(sheet->flags() & xpsPage::flagLoaded);
  // a's resources are in a Canvas of their own; b had none.
  EXPECT_EQ(tree(*sheet), "Page{Canvas[resA]{Deferred(/Documents/1/Pages/a.fpage)},Deferred(/Documents/1/Pages/b.fpage)}");
  // The merge brings a's related part along, so the reference in a's markup finds a marked part
  // when the sheet is loaded.
  EXPECT_EQ(relatedNames(*sheet), std::vector<std::string>{"/Documents/1/Pages/a.res"});
  // The two deferred loads have already recorded their parts; clearing leaves just what the
  // sheet's full load reads.
  markup.parsedParts.clear();
  ASSERT_TRUE(sheet->xamlLoad(false)) << dump();
  // The relative reference of a resolved against a's part; the tif stays, used by the markup.
  EXPECT_EQ(markup.parsedParts, (std::vector<std::u16string>{u"/Documents/1/Pages/a.fpage", u"/Documents/1/Pages/b.fpage"}));
  // The placeholder of a was alone in Canvas[resA], so its path lands there directly. The one of b
  // had a sibling and gets a Canvas of its own, without a label.
  EXPECT_EQ(tree(*sheet), "Page{Canvas[resA]{Path(a1)},Canvas{Path(b1),Path(b2)}}");
  EXPECT_EQ(relatedNames(*sheet), std::vector<std::string>{"/Documents/1/Pages/a.res"});
  EXPECT_EQ(narrow(sheet->name()), "@no-name");
}

TEST_F(PageTest, FullLoadPrunesUnreferencedResourcesAndKeepsTheTicket) {
  p.set("Pages/used.res", "u");
  p.set("Pages/unused.res", "n");
  p.set("Pages/t.tkt", ticket());
  p.set("Pages/_rels/1.fpage.rels",
        rels({{kResourceRel, "used.res"}, {kTicketRel, "t.tkt"}, {kResourceRel, "unused.res"}}));
  auto pg = page("/Pages/1.fpage", fixedPage("<Path Name='x' Ref='used.res'/>"));
  // The ticket comes first although its relationship is listed second, so unused.res is at index
  // 2, which the next line relies on.
  EXPECT_EQ(relatedNames(*pg), (std::vector<std::string>{"/Pages/t.tkt", "/Pages/used.res", "/Pages/unused.res"}));
  opcPart* unused = pg->related()[2];
  // Taken before loading, to show that pruning gives back exactly one reference. The pointer is
  // read again afterwards, so the test counts on the part outliving the page's hold on it.
  const int32_t before = unused->refCount();
  ASSERT_TRUE(pg->xamlLoad(true));
  EXPECT_EQ(relatedNames(*pg).size(), 3u);  // a deferred load prunes nothing
  ASSERT_TRUE(pg->xamlLoad(false)) << dump();
  EXPECT_EQ(relatedNames(*pg), (std::vector<std::string>{"/Pages/t.tkt", "/Pages/used.res"}));
  EXPECT_EQ(unused->refCount(), before - 1);
  for (opcPart* r : pg->related())
    if (r) {
      // Marks belong to one load. A count left over would make an unreferenced part look used in a
      // later one.
      EXPECT_EQ(r->markCount(), 0u);
    }
}

// The part has to be in the cache first; otherwise the lookup would find nothing, and the load
// would fail without reaching the mark check.
TEST_F(PageTest, MarkupReferencingAPartNotRelatedToThePageFails) {
  p.set("Pages/other.res", "o");
  p.set("Pages/_rels/9.fpage.rels", rels({}));
  auto pg = page("/Pages/9.fpage", fixedPage("<Path Ref='other.res'/>"));
  // Known to the cache (another page related it), but not to this page: mark count 0.
  ASSERT_NE(p.cache.partGet(u"/Pages/other.res", 17, p.package.get()), nullptr);
  EXPECT_FALSE(pg->xamlLoad(false));
}

// The same page fails while deferred and succeeds after its full load, so a failed write must
// leave it usable and not marked as written.
TEST_F(PageTest, WritingAPageThatStillHoldsAPlaceholderFails) {
  auto pg = page("/Pages/1.fpage", fixedPage("<Path Name='a'/>"));
  ASSERT_TRUE(pg->xamlLoad(true));
  Destination d;
  EXPECT_FALSE(pg->write(d.package.get()));
  EXPECT_TRUE(logged("Failed to write page markup; uri: /Pages/1.fpage")) << dump();
  EXPECT_FALSE(pg->flags() & opcPart::flagWritten);
  ASSERT_TRUE(pg->xamlLoad(false));
  ASSERT_TRUE(pg->write(d.package.get())) << dump();
  EXPECT_TRUE(pg->flags() & opcPart::flagWritten);
  // Width and Height are 1 because the double writes fixed sizes; the page itself is 816 by 1056.
  EXPECT_EQ(d.archive.members["Pages/1.fpage"],
            std::string("<FixedPage xmlns=\"") + kXpsNs + "\" Width=\"1\" Height=\"1\"><Path Name=\"a\" /></FixedPage>");
}

TEST_F(PageTest, ResourcesAreWrittenBeforeOrAfterTheMarkupByTheConfiguration) {
  // The resource's failing write shows its place in the order: with 0 the page stops after one
  // created member, with 1 after two. With 2 the page creates no member for the resource, and its
  // write succeeds.
  for (int order : {0, 1, 2}) {
    SCOPED_TRACE(order);
   {
    p.set("Pages/r.res", "tif bytes");
    p.set("Pages/_rels/1.fpage.rels", rels({{kResourceRel, "r.res"}}));
    auto pg = page("/Pages/1.fpage", fixedPage("<Path Ref='r.res'/>"));
    ASSERT_TRUE(pg->xamlLoad(false));
    Switches s;
    s.interleaveOrder = order;
    Destination d(s);
    // The memory archive cannot copy raw members; the resource's write is what the order is about.
    const bool ok = pg->write(d.package.get());
    std::vector<std::string> created;
    for (const std::string& e : d.archive.events)
      if (e[0] == '+') created.push_back(e.substr(1));
    if (order == 2) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(created, (std::vector<std::string>{"Pages/_rels/1.fpage.rels", "Pages/1.fpage"}));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(logged("Could not write resource for page to archive; uri: /Pages/1.fpage, rscuri: /Pages/r.res"));
      EXPECT_EQ(created.size(), order == 0 ? 1u : 2u);
    }
   }
    // The next round needs a fresh package, because page() opens one just when there is none. The
    // inner braces end the page and the destination before this.
    p.package.reset();
  }
}

TEST_F(PageTest, BlankPagesAreDigestedAndLoaded) {
  ASSERT_TRUE(p.open());
  const std::string text = ticket();
  auto* s = new cmnStreamMem(const_cast<char*>(text.data()), uint32_t(text.size()), cmnStream::accessRead, false);
  auto* t = new ptTicketLocal(u"/blank.tkt", s, p.package.get());
  // The ticket holds the stream from here on, so the test gives up its own reference.
  s->release();
  for (uint32_t orientation : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(orientation);
    std::unique_ptr<xpsPage> blank(p.factory.createPage(100, 200, orientation, t, p.package.get()));
    ASSERT_NE(blank, nullptr);
    // Orientations 1 and 3 swap the sides: 100 by 200 becomes 200 wide, while 0 and 2 leave it 100
    // wide.
    const bool turned = orientation == 1 || orientation == 3;
    EXPECT_EQ(static_cast<Node*>(blank->root())->width, turned ? 200.0f : 100.0f);
    // Of the three bits in the mask, 0x1000 and 0x2 must be set and 0x20000 must be clear.
    EXPECT_EQ(blank->flags() & 0x21002u, 0x1002u);
    EXPECT_EQ(blank->ticket(), t);
    EXPECT_EQ(narrow(blank->name()), "@no-name");
    EXPECT_EQ(blank->pageNumber(), 0u);
    // A clone gets a tree of its own with equal text, but shares the ticket by pointer.
    std::unique_ptr<xpsPage> copy(static_cast<xpsPage*>(blank->clone()));
    EXPECT_EQ(narrow(copy->name()), "@nul");
    EXPECT_NE(copy->root(), blank->root());
    EXPECT_EQ(tree(*copy), tree(*blank));
    EXPECT_EQ(copy->ticket(), t);
  }
  // The pages and clones of all four rounds are gone, so whatever references they took on the
  // ticket must have been returned.
  EXPECT_EQ(t->refCount(), 0);
}

// Swaps within the pairs 0 and 1, 2 and 3. A value beyond 3 is returned unchanged: 7 stays 7 and
// does not become 6.
TEST_F(PageTest, SwapOrientation) {
  EXPECT_EQ(swapOrientation(0), 1u);
  EXPECT_EQ(swapOrientation(1), 0u);
  EXPECT_EQ(swapOrientation(2), 3u);
  EXPECT_EQ(swapOrientation(3), 2u);
  EXPECT_EQ(swapOrientation(7), 7u);
}

// ---- Media queries ----

ptTicket* makeTicket(Package& p, const std::string& body) {
  // The running number gives each ticket its own part name, /t1.tkt, /t2.tkt and so on, so tickets
  // made for one package do not collide.
  static int n = 0;
  const std::string text = ticket(body);
  auto* s = new cmnStreamMem(const_cast<char*>(text.data()), uint32_t(text.size()), cmnStream::accessRead, false);
  const std::u16string name = u"/t" + wide(std::to_string(++n)) + u".tkt";
  auto* t = new ptTicketLocal(name.c_str(), s, p.package.get());
  s->release();
  // The scope is set before digest() reads the ticket's content.
  t->setScope(ptTicket::scopePage);
  EXPECT_TRUE(t->digest());
  return t;
}

const char* kA4Landscape =
    "<psf:Feature name='psk:PageMediaSize'><psf:Option name='psk:ISOA4'/></psf:Feature>"
    "<psf:Feature name='psk:PageOrientation'><psf:Option name='psk:Landscape'/></psf:Feature>";
const char* kA4ReverseLandscape =
    "<psf:Feature name='psk:PageMediaSize'><psf:Option name='psk:ISOA4'/></psf:Feature>"
    "<psf:Feature name='psk:PageOrientation'><psf:Option name='psk:ReverseLandscape'/></psf:Feature>";
// Names no media size, so the size has to come from the page while the orientation comes from the
// ticket.
const char* kPortraitOnly = "<psf:Feature name='psk:PageOrientation'><psf:Option name='psk:Portrait'/></psf:Feature>";
// Names no orientation, so that has to follow from the shape of the page's root.
const char* kA5 = "<psf:Feature name='psk:PageMediaSize'><psf:Option name='psk:ISOA5'/></psf:Feature>";

// What the ticket names wins, and the page's root supplies the rest. Without a ticket, a root
// wider than high counts as landscape, orientation 1.
TEST_F(PageTest, MediaSizeAndOrientationOverTicketsAndPages) {
  // Media sizes are in micrometres and pages in 1/96 inch, with 25400 micrometres to the inch:
  // 210000 * 96 / 25400 is about 793.7, and 297000 gives about 1122.5.
  constexpr float kA4W = 210000 * 96.0f / 25400, kA4H = 297000 * 96.0f / 25400;
  constexpr float kA5W = 148000 * 96.0f / 25400, kA5H = 210000 * 96.0f / 25400;
  const struct {
    const char* name;
    const char* ticket;  // null: none
    bool wideRoot;       // the page is 1056 x 816 instead of 816 x 1056
    uint32_t orientation;
    float w, h;          // not turned (w <= h)
    bool turns;          // turn swaps them
  } rows[] = {
      {"none_portrait", nullptr, false, 0, 816, 1056, false},
      {"none_landscape_root", nullptr, true, 1, 816, 1056, true},
      {"a4_landscape", kA4Landscape, false, 1, kA4W, kA4H, true},
      {"a4_reverse_landscape", kA4ReverseLandscape, true, 3, kA4W, kA4H, true},
      {"portrait_ticket_wide_root", kPortraitOnly, true, 0, 816, 1056, false},
      {"a5_wide_root", kA5, true, 1, kA5W, kA5H, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row uses its name as the part name, since the rows share one open package.
    auto pg = page((std::string("/") + r.name + ".fpage").c_str(),
                   fixedPage("", r.wideRoot ? "Width='1056' Height='816'" : "Width='816' Height='1056'"));
    // A deferred load is enough: these queries need the root's size and not its children.
    ASSERT_TRUE(pg->xamlLoad(true));
    ptTicket* t = r.ticket ? makeTicket(p, r.ticket) : nullptr;
    EXPECT_EQ(pg->orientation(t), r.orientation);
    float w = 0, h = 0;
    pg->mediaSize(w, h, t, false);
    EXPECT_FLOAT_EQ(w, r.w);
    EXPECT_FLOAT_EQ(h, r.h);
    EXPECT_LE(w, h);
    // The last argument asks for the sides as the sheet is turned: A5 in landscape goes from about
    // 559.4 by 793.7 to 793.7 by 559.4, while orientation 0 changes nothing.
    pg->mediaSize(w, h, t, true);
    EXPECT_FLOAT_EQ(w, r.turns ? r.h : r.w);
    EXPECT_FLOAT_EQ(h, r.turns ? r.w : r.h);
    const xpsRect_t m = pg->mediaRect(t, true);
    EXPECT_EQ(m.left, 0.0f);
    EXPECT_FLOAT_EQ(m.right, w);
    EXPECT_FLOAT_EQ(m.bottom, h);
    // The imageable area lies within the (turned) media.
    const xpsRect_t a = pg->imageableArea(t, true);
    EXPECT_GE(a.left, 0.0f);
    // The small allowance covers rounding in the float arithmetic; the area must still not stick
    // out of the media.
    EXPECT_LE(a.right, w + 0.01f);
    EXPECT_LE(a.bottom, h + 0.01f);
    EXPECT_LT(a.left, a.right);
    // Same media: the page's untuned size for the ticket, and equal media types and bins.
    float uw = 0, uh = 0;
    pg->mediaSize(uw, uh, t, false);
    EXPECT_TRUE(pg->sameMedia(t, uw, uh, t));
    // A difference of 0.01 already counts as other media, so sizes have to come from the same
    // calculation to match.
    EXPECT_FALSE(pg->sameMedia(t, uw + 0.01f, uh, t));
    // Swapped sides are other media too. The second condition exempts a square sheet, where
    // swapping changes nothing.
    EXPECT_FALSE(pg->sameMedia(t, uh, uw, t) && uw != uh);
  }
}

// Size stays equal throughout, so type and bin decide the answer. Tickets are compared by content:
// plain and plain2 are separate objects and still match. A feature named by one ticket alone is a
// difference.
TEST_F(PageTest, SameMediaComparesMediaTypesAndInputBins) {
  auto pg = page("/m.fpage", fixedPage(""));
  ASSERT_TRUE(pg->xamlLoad(true));
  ptTicket* plain = makeTicket(p, "<psf:Feature name='psk:PageMediaType'><psf:Option name='psk:Plain'/></psf:Feature>");
  ptTicket* plain2 = makeTicket(p, "<psf:Feature name='psk:PageMediaType'><psf:Option name='psk:Plain'/></psf:Feature>");
  ptTicket* photo = makeTicket(p, "<psf:Feature name='psk:PageMediaType'><psf:Option name='psk:Photographic'/></psf:Feature>");
  ptTicket* bin = makeTicket(p, "<psf:Feature name='psk:PageInputBin'><psf:Option name='psk:Manual'/></psf:Feature>");
  // A ticket with no features, which must count the same as no ticket at all.
  ptTicket* none = makeTicket(p, "");
  EXPECT_TRUE(pg->sameMedia(nullptr, 816, 1056, nullptr));
  EXPECT_TRUE(pg->sameMedia(plain, 816, 1056, plain2));
  EXPECT_FALSE(pg->sameMedia(plain, 816, 1056, photo));
  EXPECT_FALSE(pg->sameMedia(plain, 816, 1056, none));  // one absent
  EXPECT_TRUE(pg->sameMedia(none, 816, 1056, nullptr));  // both absent
  EXPECT_FALSE(pg->sameMedia(bin, 816, 1056, none));
  EXPECT_TRUE(pg->sameMedia(bin, 816, 1056, bin));
}

// Fitting content into a rectangle, against the formulas evaluated here in double precision.
TEST_F(PageTest, ContentsTransformPlacesTheContent) {
  // The second row shows the centring: the target is 800 by 200, so the scale is min(200/1056,
  // 800/816), about 0.189. The content becomes about 154.5 wide and starts near (800 - 154.5) / 2
  // + 100 = 422.7, with its top at 50.
  const struct {
    float angle;
    xpsRect_t target;
  } rows[] = {{0, {0, 0, 408, 528}}, {0, {100, 50, 900, 250}}, {90, {0, 0, 528, 408}}, {270, {10, 20, 410, 1020}},
              {180, {0, 0, 816, 1056}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.angle);
   {
    auto pg = page("/fit.fpage", fixedPage("<Path Name='x'/>"));
    ASSERT_TRUE(pg->xamlLoad(false));
    // A copy, because the call overwrites its argument with the rectangle the content really
    // takes, and the original is still needed for the expected values.
    xpsRect_t target = r.target;
    ASSERT_TRUE(pg->contentsTransform(target, nullptr, r.angle, true));
    // The source is the page's media, 816 x 1056; turned by a quarter it is 1056 x 816 at (-1056, 0) or so.
    const bool quarter = r.angle == 90 || r.angle == 270;
    // A quarter turn swaps the source's sides, so the third row fits 1056 by 816 into 528 by 408
    // at exactly one half.
    const double sw = quarter ? 1056 : 816, sh = quarter ? 816 : 1056;
    const double tw = r.target.right - r.target.left, th = r.target.bottom - r.target.top;
    // The smaller of the two ratios keeps the proportions and the whole page inside the target;
    // the direction left over is centred.
    const double u = std::min(th / sh, tw / sw);
    const double left = (tw - sw * u) * 0.5 + r.target.left, top = (th - sh * u) * 0.5 + r.target.top;
    // The tolerance allows for the page calculating in float while the expected values are
    // doubles.
    EXPECT_NEAR(target.left, left, 1e-3);
    EXPECT_NEAR(target.top, top, 1e-3);
    EXPECT_NEAR(target.right, left + sw * u, 1e-3);
    EXPECT_NEAR(target.bottom, top + sh * u, 1e-3);
    auto* canvas = static_cast<Node*>(pg->root()->firstChild());
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->text().substr(0, 6), "Canvas");
    EXPECT_EQ(static_cast<Node*>(canvas->firstChild())->name, u"x");
    // The clip is the page's media before turning and scaling, so it is 816 by 1056 for every
    // angle.
    EXPECT_EQ(canvas->clipRect.right, 816.0f);
    EXPECT_EQ(canvas->clipRect.bottom, 1056.0f);
   }
    // Every round stores its page under the same name, so each one starts with a new package.
    p.package.reset();
  }
}

// A page of size 0 has no scale: its content stays as it is and the call succeeds.
TEST_F(PageTest, ContentsTransformOfAnEmptyPageKeepsTheContent) {
  // With both sides 0 the ratios of target to source would divide by zero, so no scale exists and
  // no Canvas is added.
  auto pg = page("/empty.fpage", fixedPage("<Path Name='x'/>", "Width='0' Height='0'"));
  ASSERT_TRUE(pg->xamlLoad(false));
  xpsRect_t target{0, 0, 100, 100};
  EXPECT_TRUE(pg->contentsTransform(target, nullptr, 0, true));
  EXPECT_EQ(tree(*pg), "Page{Path(x)}");
  // The target keeps its value too, as there is no fitted rectangle to report.
  EXPECT_EQ(target.right, 100.0f);
  // Repeated with a quarter turn and the other value of the last argument, neither of which may
  // bring in a Canvas.
  EXPECT_TRUE(pg->contentsTransform(target, nullptr, 90, false));
  EXPECT_EQ(tree(*pg), "Page{Path(x)}");
}

}  // namespace
