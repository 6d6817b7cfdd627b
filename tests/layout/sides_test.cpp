// The stages that decide fronts, backs and the order of sides: blank backs of the duplex stage, the
// module's side reorder, reverse order and manual duplex, with the tickets they give the pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "layout/stage_duplex.h"
#include "tests/layout/layout_env.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"
#include "ticket/feature_media.h"

namespace {

using namespace layouttest;

// Answers the stages' questions as the output module would.
class Module : public RecordingConsumer {
 public:
  bool capLonePage() override { return lonePage; }
  bool optionSideOrder() override { return sideOrder; }
  bool reorderSides(opcPackage*, ptTicket*, std::vector<xpsPage*>& queue) override {
    ++reorders;
    if (!reorderOk) return false;
    std::reverse(queue.begin(), queue.end());
    return true;
  }
  bool manualDuplexHoldFronts() override { return holdFronts; }
  bool manualDuplexReverse() override { return reverseBacks; }
  bool manualDuplexBin(uint16_t& b) override {
    b = bin;
    return bin != 0;
  }
  bool notify(uint32_t kind, uintptr_t a, uintptr_t b) override {
    notes.push_back(std::to_string(kind) + ":" + std::to_string(a) + ":" + std::to_string(b));
    return notifyOk;
  }
  bool lonePage = false, sideOrder = false, reorderOk = true, holdFronts = false, reverseBacks = false;
  bool notifyOk = true;
  uint16_t bin = 0;
  int reorders = 0;
  std::vector<std::string> notes;
};

float widthOf(const xpsPage& p) {
  float w, h;
  p.mediaSize(w, h, p.ticket(), false);
  return w;
}

// Sheets completed with blank backs: media changes, forced fronts, a lone last page with and without the
// module's capability.
TEST(DuplexStage, BlankBacks) {
  const std::string a4 = mediaSizeTicket("ISOA4"), ff = forceFront();
  struct Case {
    const char* name;
    std::vector<PageSpec> pages;
    bool lonePage;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {"MediaChange", {{}, {}, {a4}}, false, {"1", "2", "3", "blank"}},
      {"ForcedFront", {{}, {ff}, {}}, false, {"1", "blank", "2", "3"}},
      {"OnePageLone", plainPages(1), true, {"1"}},
      {"OnePage", plainPages(1), false, {"1", "blank"}},
      {"ThreePagesLone", plainPages(3), true, {"1", "2", "3", "blank"}},
      {"Four", plainPages(4), false, {"1", "2", "3", "4"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Doc d(k.pages, duplexTicket(true));
    ASSERT_TRUE(d.opened) << d.messages();
    Module m;
    m.lonePage = k.lonePage;
    StageRun run = runStage(d, new xpsLayoutDuplex(d.doc->ticket(), nullptr, &m, d.p.package.get(), nullptr));
    ASSERT_TRUE(run.ok) << d.messages();
    ASSERT_EQ(run.cap->labels(), k.out);
    if (std::string(k.name) == "MediaChange") {
      EXPECT_NEAR(widthOf(*run.cap->pages[3]), 210000.0f * 96.0f / 25400.0f, 1e-2);  // an A4 back
    }
    if (std::string(k.name) == "OnePageLone") {
      EXPECT_TRUE(run.cap->pages[0]->flags() & xpsPage::flagNoBackSide);
    }
  }
}

// The back of a forced front gets a copy of the front's own ticket without ForceFrontSide; the copy is
// made once for every front sharing that ticket.
TEST(DuplexStage, BackOfAForcedFront) {
  const std::string ff = forceFront();
  Doc d({{ff}, {ff}, {ff}}, duplexTicket(true));
  ASSERT_TRUE(d.opened) << d.messages();
  Module m;
  StageRun run = runStage(d, new xpsLayoutDuplex(d.doc->ticket(), nullptr, &m, d.p.package.get(), nullptr));
  ASSERT_TRUE(run.ok) << d.messages();
  ASSERT_EQ(run.cap->labels(), (std::vector<std::string>{"1", "blank", "2", "blank", "3", "blank"}));
  for (size_t i : {1u, 3u, 5u}) {
    ptTicket* t = run.cap->pages[i]->ticket();
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->isForceFrontSide());
    EXPECT_NE(t, run.cap->pages[i - 1]->ticket());
    EXPECT_TRUE(run.cap->pages[i - 1]->ticket()->isForceFrontSide());
  }
}

// Reverse order; a page whose own ticket forces a front side leaves with a copy that does not, and the
// ticket itself keeps it.
TEST(ReverseStage, LastFirst) {
  const std::string ff = forceFront();
  Doc d({{}, {ff}, {}, {}});
  ASSERT_TRUE(d.opened) << d.messages();
  StageRun run = runStage(d, new xpsLayoutReverse(d.doc->ticket(), nullptr));
  ASSERT_TRUE(run.ok) << d.messages();
  EXPECT_EQ(run.cap->labels(), (std::vector<std::string>{"4", "3", "2", "1"}));
  ptTicket* t = run.cap->pages[2]->ticket();
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->isForceFrontSide());
  EXPECT_EQ(run.cap->flushes, 1);
}

// The module's side order: the queue reversed by the module at flush; without the option pages pass;
// a refused reorder fails the flush.
TEST(SideReorderStage, ModuleOrders) {
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    Doc d(plainPages(3));
    Module m;
    m.sideOrder = mode != 0;
    m.reorderOk = mode != 2;
    StageRun run = runStage(d, new xpsLayoutCsmSideReorder(d.doc->ticket(), d.p.package.get(), &m, nullptr));
    EXPECT_EQ(run.ok, mode != 2);
    const std::vector<std::vector<std::string>> expect = {{"1", "2", "3"}, {"3", "2", "1"}, {}};
    EXPECT_EQ(run.cap->labels(), expect[size_t(mode)]);
    EXPECT_EQ(m.reorders, mode == 0 ? 0 : 1);
  }
}

// Manual duplex: fronts during the document or held (then sent last first), a notification with the
// count of backs, the backs in the module's order, from its second-pass bin.
TEST(ManualDuplexStage, Passes) {
  struct Case {
    const char* name;
    uint32_t pages;
    bool hold, reverse;
    uint16_t bin;
    std::vector<std::string> during, all;
  };
  const Case cases[] = {
      {"HeldReversed", 5, true, true, 0, {}, {"5", "3", "1", "4", "2"}},
      {"NotHeld", 5, false, false, 0, {"1", "3", "5"}, {"1", "3", "5", "2", "4"}},
      {"NotHeldReversed", 5, false, true, 0, {"1", "3", "5"}, {"1", "3", "5", "4", "2"}},
      {"Bin", 4, false, false, 3, {"1", "3"}, {"1", "3", "2", "4"}},
      {"OnePage", 1, true, false, 0, {}, {"1"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Doc d(plainPages(k.pages), duplexTicket(true));
    Module m;
    m.holdFronts = k.hold;
    m.reverseBacks = k.reverse;
    m.bin = k.bin;
    auto* stage = new xpsLayoutManualDuplex(d.doc->ticket(), &m, nullptr);
    auto* cap = new Capture;
    stage->append(cap);
    xpsPackage::PageLoad load(stage, nullptr);
    ASSERT_TRUE(d.feed(load)) << d.messages();
    EXPECT_EQ(cap->labels(), k.during);
    ASSERT_TRUE(load.flush()) << d.messages();
    EXPECT_EQ(cap->labels(), k.all);
    const size_t backs = k.pages / 2;
    EXPECT_EQ(m.notes, backs ? std::vector<std::string>{"1:" + std::to_string(backs) + ":0"} : std::vector<std::string>{});
    if (k.bin) {
      for (size_t i = k.all.size() - backs; i < k.all.size(); ++i) {
        ptTicket* t = cap->pages[i]->ticket();
        ASSERT_NE(t, nullptr);
        ASSERT_NE(t->getInputBin(), nullptr);
        EXPECT_EQ(t->getInputBin()->selectionIndex(), 3);
      }
      EXPECT_EQ(cap->pages[0]->ticket(), nullptr);  // fronts keep their own (none)
    }
  }
}

TEST(ManualDuplexStage, RefusedNotificationFails) {
  Doc d(plainPages(2), duplexTicket(true));
  Module m;
  m.notifyOk = false;
  StageRun run = runStage(d, new xpsLayoutManualDuplex(d.doc->ticket(), &m, nullptr));
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.cap->labels(), (std::vector<std::string>{"1"}));
}

// Documents of 1 to 9 pages, all Letter and with one A4 page or one forced front at every position, two-
// sided, with and without the lone-page capability, through the duplex stage alone, then reversed, and
// then through manual duplex with every answer of the module: the sides equal sides_model.py's.
class SidesModel : public ::testing::TestWithParam<int> {};

TEST_P(SidesModel, SidesEqualThePythonModel) {
  const int n = GetParam();
  std::vector<std::string> specs{std::string(size_t(n), 'L')};
  for (int k = 0; k < n; ++k)
    for (char c : {'A', 'F'}) {
      std::string s(size_t(n), 'L');
      s[size_t(k)] = c;
      specs.push_back(s);
    }
  const std::string a4 = mediaSizeTicket("ISOA4"), ff = forceFront();
  std::string lines;
  for (const std::string& spec : specs) {
    std::vector<PageSpec> pages;
    for (char c : spec) pages.emplace_back(c == 'A' ? a4 : c == 'F' ? ff : "");
    for (bool lone : {false, true}) {
      for (int chain = 0; chain < 10; ++chain) {  // duplex, reverse, manual with answers 0-7
        const bool manual = chain >= 2;
        const int answers = manual ? chain - 2 : 0;
        Doc d(pages, duplexTicket(true));
        ASSERT_TRUE(d.opened) << d.messages();
        Module m;
        m.lonePage = lone;
        m.holdFronts = answers & 1;
        m.reverseBacks = answers & 2;
        m.bin = (answers & 4) ? 5 : 0;
        xpsLayout* after = chain == 0 ? nullptr
                           : chain == 1 ? static_cast<xpsLayout*>(new xpsLayoutReverse(d.doc->ticket(), nullptr))
                                        : new xpsLayoutManualDuplex(d.doc->ticket(), &m, nullptr);
        auto* first = new xpsLayoutDuplex(d.doc->ticket(), nullptr, &m, d.p.package.get(), nullptr);
        if (after) first->append(after);
        auto* cap = new Capture;
        first->append(cap);
        xpsPackage::PageLoad load(first, nullptr);
        ASSERT_TRUE(d.feed(load)) << spec << " " << chain << ": " << d.messages();
        const size_t before = cap->pages.size();
        ASSERT_TRUE(load.flush()) << spec << " " << chain << ": " << d.messages();
        lines += spec + (lone ? " 1 " : " 0 ") + (chain == 0 ? "duplex" : chain == 1 ? "reverse" : "manual") + " " +
                 std::to_string(answers & 1) + " " + std::to_string((answers >> 1) & 1) + " " +
                 std::to_string((answers >> 2) & 1) + " :";
        for (size_t i = 0; i < cap->pages.size(); ++i) {
          if (i == before) lines += " |";
          const xpsPage& p = *cap->pages[i];
          ptTicket* t = p.ticket();
          lines += " " + label(p) + ((p.flags() & xpsPage::flagNoBackSide) ? "!" : "") +
                   (t && t->getInputBin() && t->getInputBin()->selectionIndex() == 5 ? "@" : "");
        }
        if (before == cap->pages.size()) lines += " |";
        lines += "\n";
      }
    }
  }
  tsupport::TempDir dir;
  const std::string input = dir.file("cases.txt");
  std::ofstream(input) << lines;
  EXPECT_EQ(tsupport::run("/usr/bin/python3 " + tsupport::quote(std::string(TOVREL_SOURCE_DIR) + "/tests/layout/sides_model.py") +
                          " < " + tsupport::quote(input) + " 2>&1"),
            "ok\n");
}

INSTANTIATE_TEST_SUITE_P(Pages, SidesModel, ::testing::Range(1, 10));

}  // namespace
