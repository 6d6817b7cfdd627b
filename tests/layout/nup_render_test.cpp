// N-up sheets and booklets as mutool draws them, against nup_model.py, a python model of the stages'
// grid, direction and imposition tables: every pages-per-sheet value in all eight directions with
// portrait and landscape pages, and booklets of 1 to 17 pages with and without signatures, in western
// and Japanese order.
#include <gtest/gtest.h>

#include <filesystem>

#include "layout/stage_nup.h"
#include "tests/filter/dump_consumer.h"
#include "tests/layout/layout_env.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace layouttest;

const std::string kModel = std::string(TOVREL_SOURCE_DIR) + "/tests/layout/nup_model.py";
constexpr int kDpi = 24;

// Page i (from 0) in the model's colour i, over its whole media.
std::vector<PageSpec> colouredPages(int n) {
  std::vector<PageSpec> pages;
  for (int i = 0; i < n; ++i) {
    char color[8];
    std::snprintf(color, sizeof color, "#%02X%02X%02X", (40 + 71 * i) % 256, (200 + 113 * i) % 256, (90 + 37 * i) % 256);
    pages.emplace_back("", std::string("<Path Data='M 0,0 L 816,0 816,1056 0,1056 Z' Fill='") + color + "'/>");
  }
  return pages;
}

// The document through `stage` into a dump in `dir`, drawn by mutool: the sides' images (empty, with
// the reason in `error`, on failure).
std::vector<std::string> draw(Doc& d, xpsLayout* stage, tsupport::TempDir& dir, std::string& error) {
  const std::string dump = dir.file("dump.xps");
  {
    DumpConsumer consumer(dump, &d.p.config);
    if (!consumer.beginDocument()) return error = "no document", std::vector<std::string>{};
    stage->append(new MarkingSink(consumer, d.doc->ticket(), d.p.package.get()));
    xpsPackage::PageLoad load(stage, &consumer);
    if (!d.feed(load) || !load.flush()) return error = "chain failed: " + d.messages(), std::vector<std::string>{};
    if (!consumer.close()) return error = "dump failed: " + d.messages(), std::vector<std::string>{};
  }
  int status = -1;
  const std::string out = tsupport::run("mutool draw -q -r " + std::to_string(kDpi) + " -o " +
                                            tsupport::quote(dir.file("side-%d.png")) + " " + tsupport::quote(dump) + " 2>&1",
                                        &status);
  if (status != 0) return error = "mutool failed: " + out, std::vector<std::string>{};
  std::vector<std::string> sides;
  for (int i = 1; std::filesystem::exists(dir.file("side-" + std::to_string(i) + ".png")); ++i)
    sides.push_back(dir.file("side-" + std::to_string(i) + ".png"));
  return sides;
}

std::string model(const std::string& args) {
  return tsupport::run("/usr/bin/python3 " + tsupport::quote(kModel) + " " + args + " 2>&1");
}

TEST(NUpRender, ModelColoursAreThePages) {
  std::string ours;
  for (const PageSpec& p : colouredPages(32)) ours += p.body.substr(p.body.find("Fill='") + 6, 7) + " ";
  ours.back() = '\n';
  EXPECT_EQ(model("colors 32"), ours);
}

class NUpRender : public ::testing::TestWithParam<int> {};

// One full sheet for each direction and page orientation: each page's colour at the centre of the cell
// the model gives it.
TEST_P(NUpRender, PagesLieInTheModelsCells) {
  static const char* directions[] = {"RightBottom", "BottomRight", "LeftBottom", "BottomLeft",
                                     "RightTop",    "TopRight",    "LeftTop",    "TopLeft"};
  const int pps = GetParam();
  for (int dir = 0; dir < 8; ++dir) {
    for (bool landscape : {false, true}) {
      SCOPED_TRACE(std::string(directions[dir]) + (landscape ? " landscape" : " portrait"));
      Doc d(colouredPages(pps), nupTicket(pps, directions[dir]) + (landscape ? orientationTicket("Landscape") : ""));
      ASSERT_TRUE(d.opened) << d.messages();
      tsupport::TempDir tmp;
      std::string error;
      const std::vector<std::string> sides = draw(d, new xpsLayoutNUp(d.doc->ticket(), nullptr, 0, nullptr), tmp, error);
      ASSERT_EQ(sides.size(), 1u) << error;
      EXPECT_EQ(model("nup " + std::to_string(kDpi) + " " + std::to_string(pps) + " " + std::to_string(dir) + " " +
                      (landscape ? "1 " : "0 ") + tsupport::quote(sides[0])),
                "ok\n");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PagesPerSheet, NUpRender, ::testing::Values(2, 4, 6, 8, 9, 12, 16, 25, 32));

class BookletRender : public ::testing::TestWithParam<int> {};

// Fronts and backs of a booklet: the pages (and the blanks that pad it) where the imposition model
// puts them, for no signature, SignaturePages 4 and 5 (signatures of 4 and 8), western and Japanese.
TEST_P(BookletRender, SidesFollowTheImpositionModel) {
  const int pages = GetParam();
  for (int signature : {-1, 4, 5}) {
    for (bool japanese : {false, true}) {
      SCOPED_TRACE("signature " + std::to_string(signature) + (japanese ? " Japanese" : ""));
      Doc d(colouredPages(pages), bindingTicket(japanese ? "orv:JapaneseBooklet" : "Booklet", 0, signature));
      ASSERT_TRUE(d.opened) << d.messages();
      tsupport::TempDir tmp;
      std::string error;
      const std::vector<std::string> sides =
          draw(d, new xpsLayoutBooklet(d.doc->ticket(), nullptr, d.p.package.get(), nullptr), tmp, error);
      ASSERT_FALSE(sides.empty()) << error;
      std::string args = "booklet " + std::to_string(kDpi) + " " + std::to_string(pages) + " " +
                         std::to_string(signature) + (japanese ? " 1" : " 0");
      for (const std::string& s : sides) args += " " + tsupport::quote(s);
      EXPECT_EQ(model(args), "ok\n");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, BookletRender, ::testing::Range(1, 18));

}  // namespace
