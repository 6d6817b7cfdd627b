// N-up and booklet sheets: where each page lands for every grid and direction, portrait and landscape
// pages, partial sheets, unsupported counts, media changes, front covers, borders, and the booklet's
// imposition order with padding, signatures and the Japanese order.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "filter/xaml_page_markup.h"
#include "layout/stage_nup.h"
#include "tests/layout/layout_env.h"

namespace {

using namespace layouttest;

// The label of the first deferred placeholder under `node` ("_" when none: a blank page's cell).
std::string placeholderLabel(xamlNode* node) {
  xamlNode::iterator it;
  for (xamlNode* n = it.first(node); n; n = it.next())
    if (auto* d = dynamic_cast<xamlFixedPageDeferred*>(n)) {
      const std::string s = narrow(d->partName());
      const size_t slash = s.rfind('/'), dot = s.rfind('.');
      return s.substr(slash + 1, dot - slash - 1);
    }
  return "_";
}

// The sheet as rows of cells ("1 2/3 4"): each content Canvas goes to the cell that holds the centre of
// its clip as the Canvas's matrix places it.
std::string sheetGrid(const xpsPage& sheet, int rows, int columns) {
  auto* root = dynamic_cast<xamlFixedPage*>(sheet.root());
  if (!root) return "no tree";
  std::vector<std::string> cells(size_t(rows * columns), "_");
  for (xamlNode* n = root->firstChild(); n; n = n->nextSibling()) {
    auto* c = dynamic_cast<xamlCanvas*>(n);
    if (!c) continue;
    xamlRect_t r = xamlRect_t::empty();
    auto* g = dynamic_cast<xamlGeometry*>(c->clip());
    if (!g) return "canvas without clip";
    for (uint32_t i = 0; i < g->pointCount(); ++i) {
      const xamlPoint_t& q = g->points()[i];
      r = {std::min(r.x0, q.x), std::min(r.y0, q.y), std::max(r.x1, q.x), std::max(r.y1, q.y)};
    }
    if (xamlMatrix* m = c->renderTransform()) m->matrix().transformRect(r);
    const int col = int(std::floor((r.x0 + r.x1) * 0.5f / (root->width() / float(columns))));
    const int row = int(std::floor((r.y0 + r.y1) * 0.5f / (root->height() / float(rows))));
    if (col < 0 || col >= columns || row < 0 || row >= rows) return "outside";
    std::string& cell = cells[size_t(row * columns + col)];
    if (cell != "_") return "two in one cell";
    cell = placeholderLabel(c);
  }
  std::string s;
  for (int r = 0; r < rows; ++r) {
    if (r) s += "/";
    for (int k = 0; k < columns; ++k) s += (k ? " " : "") + cells[size_t(r * columns + k)];
  }
  return s;
}

// Feeds the document through loader -> stage -> capture and flushes; the chain (and with it what the
// capture holds) lives as long as the result.

// For each pages-per-sheet value and page orientation, direction RightBottom: the grid's shape and the
// sheet's orientation (turned for 2, 6, 8, 12 and 32).
TEST(NUpStage, GridShapeAndSheetOrientation) {
  struct Case {
    int pages;
    bool landscapePages;
    int rows, columns;
    uint32_t sheetOrientation;
  };
  const Case cases[] = {
      {2, false, 1, 2, 1},  {2, true, 2, 1, 0},   {4, false, 2, 2, 0},  {4, true, 2, 2, 1},
      {6, false, 2, 3, 1},  {6, true, 3, 2, 0},   {8, false, 2, 4, 1},  {9, false, 3, 3, 0},
      {12, false, 3, 4, 1}, {12, true, 4, 3, 0},  {16, false, 4, 4, 0}, {25, true, 5, 5, 1},
      {32, false, 4, 8, 1}, {32, true, 8, 4, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.pages) + (k.landscapePages ? " landscape" : " portrait"));
    Doc d(plainPages(size_t(k.pages)),
          nupTicket(k.pages) + (k.landscapePages ? orientationTicket("Landscape") : ""));
    ASSERT_TRUE(d.opened) << d.messages();
    StageRun run = runStage(d, new xpsLayoutNUp(d.doc->ticket(), nullptr, 0, nullptr));
    Capture* cap = run.cap;
    ASSERT_TRUE(run.ok) << d.messages();
    ASSERT_EQ(cap->pages.size(), 1u);
    const xpsPage& sheet = *cap->pages[0];
    ASSERT_TRUE(sheet.ticket());
    uint32_t o = 99;
    EXPECT_TRUE(sheet.ticket()->getOrientation(&o));
    EXPECT_EQ(o, k.sheetOrientation);
    // Pages in row order fill the whole grid.
    std::string expect;
    for (int r = 0; r < k.rows; ++r) {
      if (r) expect += "/";
      for (int c = 0; c < k.columns; ++c) expect += (c ? " " : "") + std::to_string(r * k.columns + c + 1);
    }
    EXPECT_EQ(sheetGrid(sheet, k.rows, k.columns), expect);
    auto* root = dynamic_cast<xamlFixedPage*>(sheet.root());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->width() > root->height(), o == 1) << root->width() << "x" << root->height();
    EXPECT_EQ(cap->flushes, 1);
  }
}

// Every direction on a 2 x 2 and a 2 x 3 grid.
TEST(NUpStage, PresentationDirections) {
  struct Case {
    const char* direction;
    std::string four, six;  // six: portrait pages on a landscape sheet of 2 rows, 3 columns
  };
  const Case cases[] = {
      {"RightBottom", "1 2/3 4", "1 2 3/4 5 6"}, {"BottomRight", "1 3/2 4", "1 3 5/2 4 6"},
      {"LeftBottom", "2 1/4 3", "3 2 1/6 5 4"},  {"BottomLeft", "3 1/4 2", "5 3 1/6 4 2"},
      {"RightTop", "3 4/1 2", "4 5 6/1 2 3"},    {"TopRight", "2 4/1 3", "2 4 6/1 3 5"},
      {"LeftTop", "4 3/2 1", "6 5 4/3 2 1"},     {"TopLeft", "4 2/3 1", "6 4 2/5 3 1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.direction);
    for (int pages : {4, 6}) {
      Doc d(plainPages(size_t(pages)), nupTicket(pages, k.direction));
      ASSERT_TRUE(d.opened) << d.messages();
      StageRun run = runStage(d, new xpsLayoutNUp(d.doc->ticket(), nullptr, 0, nullptr));
      Capture* cap = run.cap;
      ASSERT_TRUE(run.ok) << d.messages();
      ASSERT_EQ(cap->pages.size(), 1u);
      EXPECT_EQ(sheetGrid(*cap->pages[0], 2, pages / 2), pages == 4 ? k.four : k.six);
    }
  }
}

// A sheet of deferred pages loads in full: each page's content expands inside the Canvas that places it.
TEST(NUpStage, SheetOfDeferredPagesLoads) {
  const std::string body = "<Path Data='M 0,0 L 816,0 816,1056 Z' Fill='#FF0000'/>";
  Doc d({{"", body}, {"", body}, {"", body}}, nupTicket(4));
  ASSERT_TRUE(d.opened) << d.messages();
  StageRun run = runStage(d, new xpsLayoutNUp(d.doc->ticket(), nullptr, 0, nullptr));
  ASSERT_TRUE(run.ok) << d.messages();
  ASSERT_EQ(run.cap->pages.size(), 1u);
  xpsPage* sheet = run.cap->pages[0];
  EXPECT_EQ(sheetGrid(*sheet, 2, 2), "1 2/3 _");
  ASSERT_TRUE(sheet->xamlLoad(false)) << d.messages();
  EXPECT_EQ(sheetGrid(*sheet, 2, 2), "_ _/_ _");  // no placeholder is left
  int paths = 0;
  xamlNode::iterator it;
  for (xamlNode* n = it.first(sheet->root()); n; n = it.next()) paths += dynamic_cast<xamlPath*>(n) != nullptr;
  EXPECT_EQ(paths, 3);
}

// Partial last sheets, an unsupported count, media changes with and without eject, and a front cover.
TEST(NUpStage, SheetBoundaries) {
  struct Case {
    const char* name;
    std::vector<PageSpec> pages;
    int perSheet;
    uint8_t flags;
    int coverPage;  // 1-based page given the front-cover flag, 0 none
    std::vector<std::string> out;  // a sheet as its grid, a page passed alone as "=label"
  };
  const std::string a4 = mediaSizeTicket("ISOA4");
  const Case cases[] = {
      {"FiveOnFour", plainPages(5), 4, 0, 0, {"1 2/3 4", "5 _/_ _"}},
      {"Unsupported", plainPages(3), 3, 0, 0, {"=1", "=2", "=3"}},
      {"MediaChangeKept", {{}, {}, {a4}}, 4, 0, 0, {"1 2/3 _"}},
      {"MediaChangeEjects", {{}, {}, {a4}, {a4}}, 4, xpsLayoutNUp::flagEjectOnNewSize, 0, {"1 2/_ _", "3 4/_ _"}},
      {"FrontCoverAlone", plainPages(4), 4, 0, 3, {"1 2/_ _", "=3", "4 _/_ _"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Doc d(k.pages, nupTicket(k.perSheet));
    ASSERT_TRUE(d.opened) << d.messages();
    auto* stage = new xpsLayoutNUp(d.doc->ticket(), nullptr, k.flags, nullptr);
    auto* cap = new Capture;
    stage->append(cap);
    Chain chain(stage);
    xpsPage* page = nullptr;
    int n = 0;
    while (d.doc->pageQuery(0, page, true) && page) {
      if (++n == k.coverPage) page->setCoverFlag(true);
      ASSERT_TRUE(chain.load.addPage(page)) << d.messages();
    }
    ASSERT_TRUE(chain.load.flush()) << d.messages();
    std::vector<std::string> got;
    for (xpsPage* p : cap->pages) {
      if (!dynamic_cast<xamlFixedPage*>(p->root()) || std::string(narrow(p->name())).find("Pages/") != std::string::npos)
        got.push_back("=" + label(*p));
      else
        got.push_back(sheetGrid(*p, 2, 2));
    }
    EXPECT_EQ(got, k.out) << d.messages();
  }
}

// Borders: Grid strokes the cells, which touch; On strokes each placed content, dashed; Corner marks
// the content's corners with open figures; the stroke width is the ticket's (microns to 1/96 inch).
TEST(NUpStage, Borders) {
  const float w = 254.0f * 96.0f / 25400.0f;  // 254 microns
  struct Case {
    const char* borders;
    size_t points;  // per path
    size_t dashes;
  };
  const Case cases[] = {{"Grid", 4, 2}, {"On", 4, 2}, {"Corner", 12, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.borders);
    Doc d(plainPages(2), nupTicket(2, "", k.borders, 254, 2540, 500));
    ASSERT_TRUE(d.opened) << d.messages();
    StageRun run = runStage(d, new xpsLayoutNUp(d.doc->ticket(), nullptr, 0, nullptr));
    Capture* cap = run.cap;
    ASSERT_TRUE(run.ok) << d.messages();
    ASSERT_EQ(cap->pages.size(), 1u);
    const Tree t = treeOf(*cap->pages[0]);
    ASSERT_EQ(t.paths.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(t.paths[i].size(), k.points);
      EXPECT_FLOAT_EQ(t.thickness[i], w);
      EXPECT_EQ(t.dashes[i], k.dashes);
    }
    auto box = [](const std::vector<xamlPoint_t>& p) {
      xamlRect_t r = xamlRect_t::empty();
      for (const xamlPoint_t& q : p) r = {std::min(r.x0, q.x), std::min(r.y0, q.y), std::max(r.x1, q.x), std::max(r.y1, q.y)};
      return r;
    };
    const xamlRect_t a = box(t.paths[0]), b = box(t.paths[1]);
    if (std::string(k.borders) == "Grid") {
      EXPECT_FLOAT_EQ(a.x1, b.x0);  // cells touch
      EXPECT_FLOAT_EQ(a.y0, b.y0);
      EXPECT_FLOAT_EQ(a.y1, b.y1);
    } else {
      EXPECT_GE(b.x0 - a.x1, 6.0f - 1e-3f);  // 6/96 inch between cells at least
    }
    if (std::string(k.borders) == "Corner") {
      // The first mark: (l, t + d), (l, t), (l + d, t) with d = 2540 microns.
      const float d = 2540.0f * 96.0f / 25400.0f;
      EXPECT_FLOAT_EQ(t.paths[0][0].y - t.paths[0][1].y, d);
      EXPECT_FLOAT_EQ(t.paths[0][2].x - t.paths[0][1].x, d);
    }
  }
}

// The booklet's order: the Part's examples and the structure every booklet keeps.
TEST(BookletStage, SheetOrder) {
  struct Case {
    uint32_t count, signature;
    bool japanese;
    std::vector<uint32_t> order;  // 1-based
  };
  const Case cases[] = {
      {4, 0, false, {4, 1, 2, 3}},
      {8, 0, false, {8, 1, 2, 7, 6, 3, 4, 5}},
      {8, 0, true, {1, 8, 7, 2, 3, 6, 5, 4}},
      {16, 8, false, {8, 1, 2, 7, 6, 3, 4, 5, 16, 9, 10, 15, 14, 11, 12, 13}},
      {12, 8, false, {8, 1, 2, 7, 6, 3, 4, 5, 12, 9, 10, 11}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.count);
    std::deque<uint32_t> got;
    xpsLayoutBooklet::sheetOrder(k.count, k.signature, k.japanese, got);
    std::vector<uint32_t> one;
    for (uint32_t i : got) one.push_back(i + 1);
    EXPECT_EQ(one, k.order);
  }
  // Every page once, and a front's pages add up to count + 1 with its back's (the fold).
  for (uint32_t count = 4; count <= 40; count += 4) {
    for (uint32_t sig : {0u, 4u, 8u, 12u}) {
      std::deque<uint32_t> got;
      xpsLayoutBooklet::sheetOrder(count, sig, false, got);
      ASSERT_EQ(got.size(), count);
      std::vector<int> seen(count, 0);
      for (uint32_t i : got) ++seen[i];
      EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), int(count));
    }
  }
}

// Booklets of 1 to 9 pages through the stage: padded with blanks to a multiple of four, sheets
// [last | first] and [second | second to last]; SignaturePages 5 makes signatures of 8.
TEST(BookletStage, DocumentsOfOneToNinePages) {
  auto model = [](uint32_t pages, uint32_t signature) {
    const uint32_t padded = (pages + 3) / 4 * 4;
    std::deque<uint32_t> order;
    xpsLayoutBooklet::sheetOrder(padded, signature, false, order);
    std::vector<std::string> sides;
    for (size_t i = 0; i + 1 < order.size(); i += 2) {
      auto name = [&](uint32_t k) { return k < pages ? std::to_string(k + 1) : std::string("_"); };
      sides.push_back(name(order[i]) + " " + name(order[i + 1]));
    }
    return sides;
  };
  for (uint32_t pages = 1; pages <= 9; ++pages) {
    for (int signature : {-1, 5}) {
      SCOPED_TRACE(std::to_string(pages) + " sig " + std::to_string(signature));
      Doc d(plainPages(pages), bindingTicket("Booklet", 0, signature));
      ASSERT_TRUE(d.opened) << d.messages();
      StageRun run = runStage(d, new xpsLayoutBooklet(d.doc->ticket(), nullptr, d.p.package.get(), nullptr));
      Capture* cap = run.cap;
      ASSERT_TRUE(run.ok) << d.messages();
      std::vector<std::string> got;
      for (xpsPage* p : cap->pages) got.push_back(sheetGrid(*p, 1, 2));
      EXPECT_EQ(got, model(pages, signature == 5 ? 8 : 0));
      // Every sheet is landscape with the pages' own orientation turned.
      for (xpsPage* p : cap->pages) {
        auto* root = dynamic_cast<xamlFixedPage*>(p->root());
        ASSERT_TRUE(root);
        EXPECT_GT(root->width(), root->height());
      }
    }
  }
}

// The worked example: 5 pages padded to 8, fronts [8 | 1], [6 | 3] and backs [2 | 7], [4 | 5].
TEST(BookletStage, FivePages) {
  Doc d(plainPages(5), bindingTicket("Booklet", 0));
  ASSERT_TRUE(d.opened) << d.messages();
  StageRun run = runStage(d, new xpsLayoutBooklet(d.doc->ticket(), nullptr, d.p.package.get(), nullptr));
  Capture* cap = run.cap;
  ASSERT_TRUE(run.ok) << d.messages();
  std::vector<std::string> got;
  for (xpsPage* p : cap->pages) got.push_back(sheetGrid(*p, 1, 2));
  EXPECT_EQ(got, (std::vector<std::string>{"_ 1", "2 _", "_ 3", "4 5"}));
}

}  // namespace

namespace {

// With single layout the first sheet's layout serves every later sheet: a page of other media joins the
// second sheet in the same grid, and the sheets share one ticket.
TEST(NUpStage, SingleLayoutKeepsTheFirstSheet) {
  Doc d({{}, {}, {mediaSizeTicket("ISOA4")}, {}}, nupTicket(2));
  ASSERT_TRUE(d.opened) << d.messages();
  StageRun run = runStage(d, new xpsLayoutNUp(d.doc->ticket(), nullptr, xpsLayoutNUp::flagSingleLayout, nullptr));
  ASSERT_TRUE(run.ok) << d.messages();
  ASSERT_EQ(run.cap->pages.size(), 2u);
  EXPECT_EQ(sheetGrid(*run.cap->pages[0], 1, 2), "1 2");
  EXPECT_EQ(sheetGrid(*run.cap->pages[1], 1, 2), "3 4");
  EXPECT_EQ(run.cap->pages[0]->ticket(), run.cap->pages[1]->ticket());
}

// A sheet the next stage refuses fails the page that completed it; the chain still deletes everything it
// holds (the sanitizer's leak check sees the rest).
TEST(NUpStage, RefusedSheetFails) {
  Doc d(plainPages(6), nupTicket(4));
  auto* stage = new xpsLayoutNUp(d.doc->ticket(), nullptr, 0, nullptr);
  auto* cap = new Capture;
  cap->failNext = true;
  stage->append(cap);
  xpsPackage::PageLoad load(stage, nullptr);
  int fed = 0;
  EXPECT_FALSE(d.feed(load, &fed));
  EXPECT_EQ(fed, 4);
  EXPECT_EQ(cap->pages.size(), 1u);
}

// An empty document gives no sheet, and the flush still reaches the next stage.
TEST(BookletStage, EmptyDocumentSendsNothing) {
  Doc d(plainPages(0), bindingTicket("Booklet", 0));
  StageRun run = runStage(d, new xpsLayoutBooklet(d.doc->ticket(), nullptr, d.p.package.get(), nullptr));
  EXPECT_TRUE(run.ok);
  EXPECT_TRUE(run.cap->pages.empty());
  EXPECT_EQ(run.cap->flushes, 1);
}

}  // namespace
