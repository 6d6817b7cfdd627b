// Discard control: targets become discardable once their sentinel page is consumed, names resolve
// against the part's folder, self-reference stops the reading, targets that arrive for a reached
// sentinel are released at the next page, and resources never loaded are skipped.
#include <gtest/gtest.h>

#include <string>

#include "foundation/opc/opc_part_types.h"
#include "package/discard_control.h"
#include "package/package_root.h"
#include "tests/package/mem_package.h"
#include "tests/package/package_test_util.h"

namespace {

using namespace pkgtest;

// Only the opening tag is here. Tests add the entries and the closing tag, or leave the element
// open to spread it over several pieces.
const char* const kDcHead = "<DiscardControl xmlns='http://schemas.microsoft.com/xps/2005/06/discard-control'>";

// The root relationships name the discard-control part whether or not it exists. An empty dc
// leaves the relationship pointing at nothing, which serves both the missing-part test and the one
// that supplies the part in pieces.
struct Fixture {
  explicit Fixture(const std::string& dc) {
    p.archive.members["[Content_Types].xml"] = standardTypes();
    p.archive.members["_rels/.rels"] =
        "<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'>"
        "<Relationship Id='D' Type='http://schemas.microsoft.com/xps/2005/06/discard-control' Target='/Res/d.dc'/>"
        "<Relationship Id='S' Type='http://schemas.microsoft.com/xps/2005/06/fixedrepresentation' Target='/s.fdseq'/>"
        "</Relationships>";
    p.archive.members["s.fdseq"] = "<FixedDocumentSequence/>";
    if (!dc.empty()) p.archive.members["Res/d.dc"] = dc;
    // The resources are never decoded here, so any bytes will do. What counts is whether the
    // archive is told to discard them.
    for (const char* r : {"Res/a.png", "Res/b.png", "Res/c.png", "x.png"}) p.archive.members[r] = "data";
    p.open();
  }
  // The discard control is reached through the package root. Each test digests the package before
  // calling this.
  xpsDiscard* discard() { return dynamic_cast<xpsDiscard*>(dynamic_cast<opcRoot*>(p.package->root())->discardControl()); }
  // This files the part in the cache, where a later discard can find it. A target that was never
  // loaded has no entry there.
  opcPart* load(const char16_t* name) { return p.cache.partGet(name, opcTypePng, p.package.get()); }
  // find() only looks and does not load, so false means either that the part is not in the cache
  // or that it is there without the flag.
  bool discardable(const char16_t* name) {
    opcPartManaged* part = p.cache.find(name);
    return part && (part->flags() & opcPart::flagDiscardable);
  }
  MemPackage p;
};

TEST(DiscardControl, TargetsReleasedAtTheirSentinel) {
  ActiveLog log;
  // Relative names start from /Res/, the folder of the part: a.png becomes /Res/a.png and
  // ../Doc/2.fpage becomes /Doc/2.fpage. The third entry names that same sentinel in another case,
  // so b.png and c.png share it.
  Fixture f(std::string(kDcHead) +
            "<Discard SentinelPage='/Doc/1.fpage' Target='a.png'/>"
            "<Discard SentinelPage='../Doc/2.fpage' Target='/Res/b.png'/>"
            "<Discard SentinelPage='/doc/2.FPAGE' Target='c.png'/>"
            "<Discard SentinelPage='/Doc/1.fpage' Target='/never/loaded.png'/>"
            "<Other SentinelPage='/Doc/1.fpage' Target='/x.png'/></DiscardControl>");
  ASSERT_TRUE(f.p.package->digest()) << log.texts();
  xpsDiscard* dc = f.discard();
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(dc->refCount(), 1);
  opcPart* a = f.load(u"/Res/a.png");
  opcPart* b = f.load(u"/Res/b.png");
  f.load(u"/Res/c.png");
  f.load(u"/x.png");
  // This reference is paired with the release(1) below. Between the two, b can be marked
  // discardable but must keep its data.
  b->addRef(1);  // in use by a page still being drawn
  // Bare page parts without a package are enough, since a sentinel is matched by its part name.
  opcPart page1(u"/Doc/1.fpage", opcTypeFixedPage, nullptr), page2(u"/Doc/2.fpage", opcTypeFixedPage, nullptr);

  EXPECT_TRUE(dc->sentinelReached(&page1)) << log.texts();
  EXPECT_TRUE(f.discardable(u"/Res/a.png"));
  EXPECT_TRUE(f.p.archive.discarded.count("Res/a.png"));  // no reference left: its data go at once
  EXPECT_FALSE(f.discardable(u"/Res/b.png"));
  EXPECT_EQ(f.p.cache.partGet(u"/Res/a.png", opcTypePng, f.p.package.get()), nullptr);  // never handed out again
  (void)a;

  // Both spellings of the second page lead to one sentinel, so a single call marks b and c.
  EXPECT_TRUE(dc->sentinelReached(&page2));
  EXPECT_TRUE(f.discardable(u"/Res/b.png"));
  EXPECT_TRUE(f.discardable(u"/Res/c.png"));
  EXPECT_FALSE(f.p.archive.discarded.count("Res/b.png"));  // after its last release
  b->release(1);
  EXPECT_TRUE(f.p.archive.discarded.count("Res/b.png"));
  EXPECT_FALSE(f.discardable(u"/x.png"));  // other elements are ignored
  // Neither the target that was never loaded nor the unknown element counts as an error.
  EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

// The body is placed between the opening and closing DiscardControl tags, and the message may
// stand anywhere in the log.
struct FailCase {
  const char* name;
  const char* body;
  const char* message;
};

// The self-reference check works on resolved names and in any case: d.dc becomes /Res/d.dc, and
// /RES/D.DC is the same part. From /Res/ one ".." reaches the root, so ../../../a.png climbs too
// far and cannot be resolved.
const FailCase kFail[] = {
    {"self_target", "<Discard SentinelPage='/Doc/1.fpage' Target='d.dc'/>",
     "/Res/d.dc[1]: DiscardControl may not reference itself [M10.6]"},
    {"self_sentinel", "<Discard SentinelPage='/RES/D.DC' Target='a.png'/>",
     "/Res/d.dc[1]: DiscardControl may not reference itself [M10.6]"},
    {"no_sentinel", "<Discard Target='a.png'/>",
     "/Res/d.dc[1]: Could not find SentinelPage attribute in Discard element"},
    {"no_target", "<Discard SentinelPage='/Doc/1.fpage'/>",
     "/Res/d.dc[1]: Could not find Target attribute in Discard element"},
    {"unresolvable", "<Discard SentinelPage='/Doc/1.fpage' Target='../../../a.png'/>",
     "/Res/d.dc[1]: Could not resolve Target part name from referencing part; uri: ../../../a.png"},
};

class DiscardFail : public ::testing::TestWithParam<FailCase> {};

TEST_P(DiscardFail, ReadingStops) {
  ActiveLog log;
  Fixture f(std::string(kDcHead) + GetParam().body + "</DiscardControl>");
  // The package digests without complaint although the discard control is faulty, because that
  // part is read only when a page is reported.
  ASSERT_TRUE(f.p.package->digest()) << log.texts();
  opcPart page(u"/Doc/1.fpage", opcTypeFixedPage, nullptr);
  EXPECT_FALSE(f.discard()->sentinelReached(&page));
  const std::string all = log.texts();
  EXPECT_NE(all.find(GetParam().message), std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(Cases, DiscardFail, ::testing::ValuesIn(kFail),
                         [](const auto& info) { return std::string(info.param.name); });

// Read a piece per consumed page: an entry for a sentinel already reached waits for the next page.
TEST(DiscardControl, LateTargetsGoToTheNextPage) {
  ActiveLog log;
  Fixture f("");
  // The piece ends with the DiscardControl element still open, so the reader has one complete
  // entry and has to wait for more.
  f.p.archive.members["Res/d.dc/[0].piece"] =
      std::string(kDcHead) + "<Discard SentinelPage='/Doc/1.fpage' Target='a.png'/>";
  ASSERT_TRUE(f.p.package->digest()) << log.texts();
  xpsDiscard* dc = f.discard();
  f.load(u"/Res/a.png");
  f.load(u"/Res/b.png");
  opcPart page1(u"/Doc/1.fpage", opcTypeFixedPage, nullptr), page2(u"/Doc/2.fpage", opcTypeFixedPage, nullptr),
      page3(u"/Doc/3.fpage", opcTypeFixedPage, nullptr);
  // Running out of pieces is not a failure: the entry read so far is applied and the call returns
  // true, with the part not yet digested.
  EXPECT_TRUE(dc->sentinelReached(&page1)) << log.texts();
  EXPECT_TRUE(f.discardable(u"/Res/a.png"));
  EXPECT_FALSE(dc->flags() & opcPart::flagDigested);
  // The rest of the part arrives while page 1 is printed; it is read when page 2 is reported.
  f.p.archive.members["Res/d.dc/[1].piece"] = "<Discard SentinelPage='/Doc/1.fpage' Target='b.png'/>";
  f.p.archive.members["Res/d.dc/[2].last.piece"] = "</DiscardControl>";
  // Adding pieces to the archive has no effect by itself. Reading goes on only inside
  // sentinelReached.
  EXPECT_FALSE(f.discardable(u"/Res/b.png"));
  // The entry read now names page 1, which has already passed, so no later report of that page
  // would release b. It is released with the page being reported instead.
  EXPECT_TRUE(dc->sentinelReached(&page2));
  EXPECT_TRUE(f.discardable(u"/Res/b.png"));
  EXPECT_TRUE(dc->sentinelReached(&page3));
  EXPECT_TRUE(dc->flags() & opcPart::flagDigested);
  // Pages 2 and 3 have no entry in the markup and are counted too. Keeping them lets an entry that
  // arrives late be recognised as late.
  EXPECT_EQ(dc->sentinelCount(), 3u);  // every consumed page has a (reached) sentinel
  EXPECT_TRUE(dc->pending().targets.empty());
  EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

// A dangling relationship does not fail the package digest. The first reported page does fail,
// with one message.
TEST(DiscardControl, MissingPart) {
  ActiveLog log;
  Fixture f("");
  ASSERT_TRUE(f.p.package->digest());
  opcPart page(u"/Doc/1.fpage", opcTypeFixedPage, nullptr);
  EXPECT_FALSE(f.discard()->sentinelReached(&page));
  EXPECT_EQ(log.texts(), "Failed to locate DiscardControl part; uri: /Res/d.dc\n");
}

}  // namespace
