// The module's side order (query 14) against the recording output module: answers that swap, repeat or
// insert sides, change media, break the front/back parity, name a bad index or overrun their block, and
// a module without the query.
#include <gtest/gtest.h>

#include "tests/filter/output/out_fixture.h"
#include "tests/layout/layout_env.h"
#include "ticket/feature_media.h"

namespace {

using layouttest::Doc;
using layouttest::label;
using layouttest::plainPages;

VyoSideOrderEntry entry(uint32_t flags, uint32_t index, uint16_t bin = 7, const char* type = "Plain",
                        uint32_t copies = 1, uint32_t w = 8500, uint32_t h = 11000) {
  VyoSideOrderEntry e{};
  e.flags = flags;
  e.index = index;
  e.inputBin = bin;
  e.copies = copies;
  e.width = w;
  e.height = h;
  std::strncpy(e.mediaType, type, sizeof e.mediaType - 1);
  return e;
}

// The answer block: header (count, sheets) and entries; `count` overrides the header's count.
std::string answerHex(const std::vector<VyoSideOrderEntry>& entries, int64_t count = -1) {
  std::vector<uint8_t> b(8 + entries.size() * sizeof(VyoSideOrderEntry));
  const uint32_t header[2] = {count < 0 ? uint32_t(entries.size()) : uint32_t(count), uint32_t(entries.size())};
  std::memcpy(b.data(), header, 8);
  if (!entries.empty()) std::memcpy(b.data() + 8, entries.data(), entries.size() * sizeof(VyoSideOrderEntry));
  return outtest::hex(b.data(), b.size());
}

struct Result {
  std::unique_ptr<Doc> doc;  // outlives the pages and tickets below
  std::vector<std::unique_ptr<xpsPage>> pages;
  bool ok = false;
  std::vector<std::string> labels;
  std::vector<ptTicket*> tickets, own;  // each side's ticket; the document pages' own tickets
};

// Three (or `pages`) Letter pages reordered by a module answering `answer` (empty: no such query).
Result reorder(const std::string& answer, uint32_t pages = 3, bool twoSided = false,
               const std::vector<layouttest::PageSpec>& specs = {}) {
  Result r;
  tsupport::TempDir dir;
  outtest::OutJob job;
  outtest::Script s(dir);
  s.slots("all").answerValue(VYO_QUERY_OPTIONS, uint32_t(VYO_OPTION_SIDE_ORDER));
  if (!answer.empty()) s.answer(VYO_QUERY_SIDE_ORDER, answer);
  s.install();
  auto out = job.make();
  EXPECT_TRUE(out->optionSideOrder());
  r.doc = std::make_unique<Doc>(specs.empty() ? plainPages(pages) : specs, layouttest::duplexTicket(twoSided));
  Doc& d = *r.doc;
  EXPECT_TRUE(d.opened) << d.messages();
  std::vector<xpsPage*> queue;
  xpsPage* page = nullptr;
  while (d.doc->pageQuery(0, page, true) && page) {
    EXPECT_TRUE(page->digest() && page->xamlLoad(true)) << d.messages();
    r.own.push_back(page->ticket());
    queue.push_back(page);
  }
  r.ok = out->reorderSides(d.p.package.get(), d.doc->ticket(), queue);
  for (xpsPage* p : queue) {
    r.labels.push_back(label(*p));
    r.tickets.push_back(p->ticket());
    r.pages.emplace_back(p);
  }
  return r;
}

TEST(SideOrder, AnswersAndTheirQueues) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string answer;
    bool twoSided;
    bool ok;
    V labels;
  };
  const uint32_t F = VYO_SIDE_FRONT, B = VYO_SIDE_BACK, K = VYO_SIDE_BLANK;
  const Case cases[] = {
      {"NoQuery", "", false, true, {"1", "2", "3"}},
      {"Swap", answerHex({entry(F, 1), entry(F, 0), entry(F, 2)}), false, true, {"2", "1", "3"}},
      {"RepeatCopyFirst", answerHex({entry(F, 0), entry(F, 0), entry(F, 1), entry(F, 2)}), false, true,
       {"copy0", "1", "2", "3"}},
      {"DropUnnamed", answerHex({entry(F, 2)}), false, true, {"3"}},
      {"BlankInserted", answerHex({entry(F, 0), entry(K, 0), entry(F, 1), entry(F, 2)}), false, true,
       {"1", "blank", "2", "3"}},
      {"BadIndex", answerHex({entry(F, 0), entry(F, 3)}), false, false, {}},
      {"CountBeyondBlock", answerHex({entry(F, 0)}, 2), false, false, {}},
      {"TwoFrontsInARow", answerHex({entry(F, 0), entry(F, 1), entry(B, 2)}), true, true,
       {"1", "blank", "2", "3"}},
      {"BackFirst", answerHex({entry(B, 0), entry(F, 1), entry(B, 2)}), true, true, {"blank", "1", "2", "3"}},
      {"OddEndsWithBlankBack", answerHex({entry(F, 0), entry(B, 1), entry(F, 2)}), true, true,
       {"1", "2", "3", "blank"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Result r = reorder(k.answer, 3, k.twoSided);
    EXPECT_EQ(r.ok, k.ok);
    EXPECT_EQ(r.labels, k.labels);
  }
}

// An answer that only reorders keeps the tickets; one that changes a page's bin gives it a derived ticket
// with that bin; equal requests for pages with the same ticket share one derived ticket.
TEST(SideOrder, DerivedTickets) {
  const uint32_t F = VYO_SIDE_FRONT;
  const Result kept = reorder(answerHex({entry(F, 1), entry(F, 0), entry(F, 2)}));
  ASSERT_TRUE(kept.ok);
  EXPECT_EQ(kept.tickets, (std::vector<ptTicket*>{kept.own[1], kept.own[0], kept.own[2]}));

  const Result bin = reorder(answerHex({entry(F, 0, 3, "Bond", 2), entry(F, 1, 3, "Bond", 2), entry(F, 2)}));
  ASSERT_TRUE(bin.ok);
  ASSERT_NE(bin.tickets[0], nullptr);
  EXPECT_EQ(bin.tickets[0], bin.tickets[1]);  // pages without tickets, the same request: one ticket
  EXPECT_EQ(bin.tickets[2], bin.own[2]);
  ptTicket* t = bin.tickets[0];
  ASSERT_NE(t->getInputBin(), nullptr);
  EXPECT_EQ(t->getInputBin()->selectionIndex(), 3);
  ASSERT_NE(t->getMediaType(), nullptr);
  EXPECT_EQ(std::u16string(t->getMediaType()->selectionString()), u"Bond");
  EXPECT_EQ(t->getPageCopies(), 2u);
  int32_t w = 0, h = 0;
  ASSERT_TRUE(t->getMediaSize(&w, &h));
  EXPECT_NEAR(w, 215900, 30);
  EXPECT_NEAR(h, 279400, 30);
}

// A page whose own ticket forces a front side is sent without it, in a copy: the ticket itself keeps it.
TEST(SideOrder, ForcedFrontClearedInACopy) {
  const Result r = reorder("", 2, true, {{layouttest::forceFront()}, {}});
  ASSERT_TRUE(r.ok);
  ASSERT_NE(r.tickets[0], nullptr);
  EXPECT_FALSE(r.tickets[0]->isForceFrontSide());
  ASSERT_NE(r.own[0], nullptr);
  EXPECT_TRUE(r.own[0]->isForceFrontSide());
}

// A blank page that is not a cover cannot be reordered: every page is released.
TEST(SideOrder, BlankRequestPageFails) {
  tsupport::TempDir dir;
  outtest::OutJob job;
  outtest::Script s(dir);
  s.slots("all").answerValue(VYO_QUERY_OPTIONS, uint32_t(VYO_OPTION_SIDE_ORDER)).install();
  auto out = job.make();
  Doc d(plainPages(1));
  std::vector<xpsPage*> queue;
  xpsPage* page = nullptr;
  ASSERT_TRUE(d.doc->pageQuery(0, page, true) && page);
  ASSERT_TRUE(page->digest() && page->xamlLoad(true));
  queue.push_back(page);
  queue.push_back(xpsLayout::createBlank(nullptr, d.p.package.get(), 816, 1056, nullptr));
  EXPECT_FALSE(out->reorderSides(d.p.package.get(), d.doc->ticket(), queue));
  EXPECT_TRUE(queue.empty());
}

}  // namespace
