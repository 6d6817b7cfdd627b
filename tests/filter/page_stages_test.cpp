// The chain contract and the package walk's page stages: pages from the loader to the sink, sides
// paired into sheets, page copies made by the sink or left to the device, smart collation, a stage that
// fails, and the once-only marks of document and page names.
#include <gtest/gtest.h>

#include <string>

#include "tests/filter/chain_env.h"

namespace {

using namespace chain;
using Sheets = std::vector<std::vector<std::string>>;

// Holds every page it is given until the chain is deleted.
class HoldingStage : public xpsLayout {
 public:
  explicit HoldingStage(xpsLayout* next = nullptr) : xpsLayout(nullptr, next) {}
  ~HoldingStage() override {
    for (xpsPage* p : held) delete p;
  }
  bool addPage(xpsPage* page) override {
    held.push_back(page);
    return true;
  }
  std::vector<xpsPage*> held;
};

// Fails on the given page: deletes it and answers false.
class FailingStage : public xpsLayout {
 public:
  FailingStage(int failOn, xpsLayout* next) : xpsLayout(nullptr, next), m_failOn(failOn) {}
  bool addPage(xpsPage* page) override {
    if (++m_seen == m_failOn) {
      delete page;
      return false;
    }
    return forward(page);
  }
  bool flush() override {
    ++flushes;
    return xpsLayout::flush();
  }
  int flushes = 0;

 private:
  int m_failOn, m_seen = 0;
};

Sheets run(Doc& d, RecordingConsumer& c, uint32_t sinkCopies = 1, uint32_t passes = 1, bool* stop = nullptr,
           bool collate = false) {
  auto* sink = new MarkingSink(c, d.doc->ticket(), d.p.package.get(), sinkCopies, passes, stop);
  xpsLayout* tail = sink;
  if (collate) tail = new xpsPackage::PageSmartCollate(d.doc->ticket(), stop, sink);
  xpsPackage::PageLoad load(tail, &c);
  EXPECT_TRUE(d.feed(load)) << d.messages();
  EXPECT_TRUE(load.flush()) << d.messages();
  return c.sheetList();
}

TEST(PageStages, ChainWithoutOptionalStagesDeliversEveryPageAsItsOwnSheet) {
  Doc d({{}, {}, {}});
  ASSERT_TRUE(d.opened) << d.messages();
  RecordingConsumer c;
  EXPECT_EQ(run(d, c), (Sheets{{"1"}, {"2"}, {"3"}}));
}

// Two-sided documents pair sides front then back; a page forcing a front side starts a new sheet.
TEST(PageStages, TwoSidedPairing) {
  struct Case {
    std::vector<PageSpec> pages;
    Sheets sheets;
  };
  const std::string ff = forceFront();
  const Case cases[] = {
      {{{}}, {{"1"}}},
      {{{}, {}}, {{"1", "2"}}},
      {{{}, {}, {}}, {{"1", "2"}, {"3"}}},
      {{{}, {}, {}, {}}, {{"1", "2"}, {"3", "4"}}},
      {{{}, {ff}, {}}, {{"1"}, {"2:pc=1", "3"}}},
      {{{}, {}, {ff}, {ff}}, {{"1", "2"}, {"3:pc=1"}, {"4:pc=1"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pages.size());
    Doc d(k.pages, duplexTicket(true));
    ASSERT_TRUE(d.opened) << d.messages();
    RecordingConsumer c;
    EXPECT_EQ(run(d, c), k.sheets) << d.messages();
  }
}

// A consumer doing manual duplex gets every side as a sheet of its own.
TEST(PageStages, ManualDuplexConsumerGetsSidesAlone) {
  Doc d({{}, {}, {}}, duplexTicket(true));
  RecordingConsumer c;
  c.manualDuplex = true;
  EXPECT_EQ(run(d, c), (Sheets{{"1"}, {"2"}, {"3"}}));
}

// Sink copies: repeated by the sink (pageCopyCount on: the sheet's clones first, each side's ticket one
// copy; a side without a ticket keeps none) or left to the device (off: each side once, its ticket
// carrying the count, a new one for a side without).
TEST(PageStages, SinkCopiesWithAndWithoutPageCopyCount) {
  for (bool sinkRepeats : {true, false}) {
    SCOPED_TRACE(sinkRepeats);
    Doc d({{pageCopies(1)}, {pageCopies(1)}, {}}, duplexTicket(true));
    d.p.config.setPageCopyCount(sinkRepeats);
    RecordingConsumer c;
    const Sheets sheets = run(d, c, 2);
    if (sinkRepeats)
      EXPECT_EQ(sheets, (Sheets{{"copy0:pc=1", "copy0:pc=1", "1:pc=1", "2:pc=1"}, {"copy0", "3"}}));
    else
      EXPECT_EQ(sheets, (Sheets{{"1:pc=2", "2:pc=2"}, {"3:pc=2"}}));
  }
}

// A page's own copy count multiplies the sink copies.
TEST(PageStages, PageCopyCountOfThePageTicket) {
  Doc d(std::vector<PageSpec>{PageSpec(pageCopies(3))});
  d.p.config.setPageCopyCount(false);
  RecordingConsumer c;
  EXPECT_EQ(run(d, c, 2), (Sheets{{"1:pc=6"}}));
}

// Smart collation: a one-page document of three collated copies done by passes fits on one sheet, so
// the device makes the copies (or the sink does, with pageCopyCount on), and the passes stop.
TEST(PageStages, SmartCollateOnePageDocument) {
  for (bool sinkRepeats : {false, true}) {
    SCOPED_TRACE(sinkRepeats);
    Doc d(plainPages(1));
    d.p.config.setPageCopyCount(sinkRepeats);
    RecordingConsumer c;
    bool stop = false;
    const Sheets sheets = run(d, c, 1, 3, &stop, true);
    EXPECT_TRUE(stop);
    if (sinkRepeats)
      EXPECT_EQ(sheets, (Sheets{{"copy0", "copy0", "1"}}));
    else
      EXPECT_EQ(sheets, (Sheets{{"1:pc=3"}}));
  }
}

// The smart-collate stage decides on the third page of a two-sided document: longer documents pass
// through and the passes go on.
TEST(PageStages, SmartCollateLongerDocumentPassesThrough) {
  struct Case {
    bool twoSided;
    int pages;
    bool stop;
  };
  for (const Case& k : {Case{true, 2, true}, Case{true, 3, false}, Case{false, 1, true}, Case{false, 2, false}}) {
    SCOPED_TRACE(k.pages);
    Doc d(std::vector<PageSpec>(size_t(k.pages)), duplexTicket(k.twoSided));
    RecordingConsumer c;
    bool stop = false;
    run(d, c, 1, 1, &stop, true);
    EXPECT_EQ(stop, k.stop);
    EXPECT_EQ(c.sides.size(), size_t(k.pages));
  }
}

// A stage failing on the third page deletes it and ends the document; pages a later stage holds go
// with the chain (LeakSanitizer sees any left behind).
TEST(PageStages, FailingStageEndsTheDocument) {
  Doc d({{}, {}, {}, {}, {}});
  ASSERT_TRUE(d.opened);
  RecordingConsumer c;
  auto* hold = new HoldingStage();
  auto* fail = new FailingStage(3, hold);
  auto load = std::make_unique<xpsPackage::PageLoad>(fail, &c);
  int fed = 0;
  EXPECT_FALSE(d.feed(*load, &fed));
  EXPECT_EQ(fed, 3);
  EXPECT_EQ(hold->held.size(), 2u);
  load.reset();  // deletes the chain and the two held pages
}

// The last stage answers false to flush and to a page it has nowhere to send.
TEST(PageStages, ChainEndWithoutSink) {
  Doc d(plainPages(1));
  xpsLayout tail(nullptr, nullptr);
  EXPECT_FALSE(tail.flush());
  EXPECT_FALSE(d.feed(tail));
}

TEST(PageStages, FailedDeliveryDeletesTheSheet) {
  Doc d({{}, {}, {}}, duplexTicket(true));
  RecordingConsumer c;
  c.failAt = 1;
  MarkingSink sink(c, d.doc->ticket(), d.p.package.get());
  xpsPackage::PageLoad load(nullptr, &c);
  xpsPage* page = nullptr;
  ASSERT_TRUE(d.doc->pageQuery(0, page, true));
  EXPECT_TRUE(sink.addPage(page));
  ASSERT_TRUE(d.doc->pageQuery(0, page, true));
  EXPECT_TRUE(sink.addPage(page));
  ASSERT_TRUE(d.doc->pageQuery(0, page, true));
  EXPECT_FALSE(sink.addPage(page));  // the held sheet fails: both sides and the new page go
  EXPECT_TRUE(sink.flush());
  EXPECT_EQ(c.delivered, 1);
}

TEST(PageStages, BlankPagesOfTheChain) {
  Doc d(plainPages(1));
  xpsPackage::PageLoad load(nullptr, nullptr);
  std::unique_ptr<xpsPage> blank(xpsLayout::createBlank(&load, d.p.package.get(), 100, 200, nullptr));
  ASSERT_NE(blank, nullptr);
  EXPECT_TRUE(blank->flags() & xpsPage::flagBlank);
  float w = 0, h = 0;
  blank->mediaSize(w, h, nullptr, false);
  EXPECT_EQ(w, 100.0f);
  EXPECT_EQ(h, 200.0f);
  EXPECT_THROW(xpsLayout::createBlank(&load, nullptr, 1, 1, nullptr), cmnException);
}

TEST(PageStages, UriMarksAreCaseInsensitive) {
  Doc d(plainPages(1));
  xpsConfiguredPackage& p = *d.p.package;
  EXPECT_TRUE(p.markPage(u"/Docs/Page_A.fpage"));
  EXPECT_FALSE(p.markPage(u"/docs/PAGE_a.FPAGE"));
  EXPECT_TRUE(p.markDocument(u"/D.fdoc"));
  EXPECT_FALSE(p.markDocument(u"/d.FDOC"));
  EXPECT_TRUE(p.markDocument(u"/Docs/Page_A.fpage"));  // documents and pages are marked apart
}

TEST(PageStages, UriMarksHoldThroughTheirTablesGrowth) {
  Doc d(plainPages(1));
  xpsConfiguredPackage& p = *d.p.package;
  // Enough pages to move the marks to larger tables twice; every name stays marked once.
  auto name = [](int i, bool upper) {
    std::u16string s = upper ? u"/MARKED/PAGES/" : u"/Marked/Pages/";
    for (char c : std::to_string(i)) s += char16_t(c);
    return s + (upper ? u".FPAGE" : u".fpage");
  };
  for (int i = 0; i < 40000; ++i) ASSERT_TRUE(p.markPage(name(i, false).c_str())) << i;
  for (int i = 0; i < 40000; i += 7) ASSERT_FALSE(p.markPage(name(i, true).c_str())) << i;
  EXPECT_TRUE(p.markPage(name(40000, true).c_str()));
  EXPECT_FALSE(p.markPage(name(40000, false).c_str()));
  EXPECT_FALSE(p.markPage(nullptr));
}

}  // namespace
