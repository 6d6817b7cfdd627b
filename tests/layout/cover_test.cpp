// Cover and interleave sheets: the side sequence and the tickets (media type, input bin, ForceFrontSide)
// for every option, one- and two-sided, covers on every replayed copy, and interleaves around forced
// fronts and cover pages.
#include <gtest/gtest.h>

#include "layout/stage_cover.h"
#include "tests/layout/layout_env.h"
#include "tests/layout/written_sides.h"

namespace {

using namespace layouttest;

// Builds the ticket XML of one cover feature. `which` completes the feature's name, and the bin's
// SelectionIndex 2 is what appears as "/bin2" in the expected sides. With `mediaType` false the
// option has no name, so the sheet marks show the page's own media.
std::string cover(const std::string& which, const std::string& option, bool mediaType = true) {
  // The outer feature stays open here so that the media type and input bin nest inside it; the
  // return closes it.
  std::string s = "<psf:Feature name='orv:DocumentCover" + which + "'><psf:Option name='orv:" + option + "'/>";
  // The nested media type and input bin are always there; a nameless option means none.
  s += mediaType ? "<psf:Feature name='orv:MediaType'><psf:Option name='psk:Bond'/></psf:Feature>"
                 : "<psf:Feature name='orv:MediaType'><psf:Option/></psf:Feature>";
  s += "<psf:Feature name='orv:InputBin'><psf:Option name='orv:ManualFeed1'><psf:Property name='orv:SelectionIndex'>"
         "<psf:Value xsi:type='xsd:integer'>2</psf:Value></psf:Property></psf:Option></psf:Feature>";
  return s + "</psf:Feature>";
}

// The media type option is always nameless here, so no expected interleave side carries a media
// mark. With `bin` false the bin option is nameless too, and a blank side reads "blank/F" instead
// of "blank/F/bin5".
std::string interleaves(const std::string& option, bool bin = true) {
  std::string s = "<psf:Feature name='orv:DocumentInterleaves'><psf:Option name='orv:" + option +
                  "'/><psf:Feature name='orv:MediaType'><psf:Option/></psf:Feature>";
  s += bin ? "<psf:Feature name='orv:InputBin'><psf:Option name='orv:ManualFeed1'><psf:Property "
             "name='orv:SelectionIndex'><psf:Value xsi:type='xsd:integer'>5</psf:Value></psf:Property></psf:Option>"
             "</psf:Feature>"
           : "<psf:Feature name='orv:InputBin'><psf:Option/></psf:Feature>";
  return s + "</psf:Feature>";
}

// Puts a Capture behind the stage, feeds the whole document `passes` times and returns the sheet
// marks of every captured side. The sides of all passes land in one list, so two passes over two
// pages give the second copy's sides right after the first's.
std::vector<std::string> run(Doc& d, xpsLayout* stage, int passes = 1, bool* ok = nullptr) {
  auto* cap = new Capture;
  stage->append(cap);
  xpsPackage::PageLoad load(stage, nullptr);
  bool good = true;
  for (int i = 0; i < passes && good; ++i) {
    // A stage may hold pages back until the end of the document, so each pass needs its flush
    // before the sides are complete. A failed feed skips the flush and ends the loop.
    good = d.feed(load) && load.flush();
    // Without the reset the next pass could not replay the document from its first page.
    d.doc->reset();
  }
  if (ok) *ok = good;
  EXPECT_TRUE(good) << d.messages();
  std::vector<std::string> out;
  for (xpsPage* p : cap->pages) out.push_back(sheetMarks(*p));
  return out;
}

using V = std::vector<std::string>;

// Every cover option, one- and two-sided: the sides the stage gives.
struct CoverCase {
  // Completes the feature name in the ticket and also selects the stage class in coverStage().
  const char* which;
  const char* option;
  bool twoSided;
  uint32_t pages;
  // Expected sides, as label and then marks in a fixed order: /F for a forced front, /binN, the
  // media type, /C for a cover page. Whole strings are compared, so the order matters.
  V out;
};
// Only the first side of a cover sheet is forced to the front. Two-sided PrintFront adds a blank
// back so that page 2 does not land on the cover, while one-sided PrintBack changes nothing.
// WrittenReplaysHaveTheirCovers takes row 1 by index, so that row must keep its place.
const CoverCase kCoverCases[] = {
    {"Front", "PrintFront", false, 2, {"1/F/bin2/Bond/C", "2"}},
    {"Front", "PrintFront", true, 2, {"1/F/bin2/Bond/C", "blank/bin2/Bond/C", "2"}},
    {"Front", "PrintBoth", false, 3, {"1/F/bin2/Bond/C", "2", "3"}},
    {"Front", "PrintBoth", true, 3, {"1/F/bin2/Bond/C", "2/bin2/Bond/C", "3"}},
    {"Front", "PrintBoth", true, 1, {"1/F/bin2/Bond/C", "blank/bin2/Bond/C"}},
    {"Front", "PrintBack", false, 2, {"1", "2"}},
    {"Front", "PrintBack", true, 2, {"blank/F/bin2/Bond/C", "1/bin2/Bond/C", "2"}},
    {"Front", "BlankCover", false, 2, {"blank/F/bin2/Bond/C", "1", "2"}},
    {"Front", "BlankCover", true, 2, {"blank/F/bin2/Bond/C", "blank/bin2/Bond/C", "1", "2"}},
    {"Back", "PrintFront", false, 3, {"1", "2", "3/F/bin2/Bond/C"}},
    {"Back", "PrintBoth", false, 5, {"1", "2", "3", "4/F/bin2/Bond/C", "5"}},
    {"Back", "PrintBoth", true, 5, {"1", "2", "3", "4/F/bin2/Bond/C", "5/bin2/Bond/C"}},
    {"Back", "BlankCover", false, 2, {"1", "2", "blank/F/bin2/Bond/C"}},
    {"Back", "BlankCover", true, 2, {"1", "2", "blank/F/bin2/Bond/C", "blank/bin2/Bond/C"}},
};

// Any `which` other than "Front" gives the back cover stage. The cast is needed because the two
// branches have unrelated derived pointer types, and the conditional operator needs a common one.
xpsLayout* coverStage(Doc& d, const CoverCase& k) {
  return std::string(k.which) == "Front"
             ? static_cast<xpsLayout*>(new xpsLayoutOrvCoverFront(d.doc->ticket(), nullptr))
             : new xpsLayoutOrvCoverBack(d.doc->ticket(), nullptr);
}

TEST(CoverStage, Options) {
  for (const CoverCase& k : kCoverCases) {
    SCOPED_TRACE(std::string(k.which) + " " + k.option + (k.twoSided ? " two-sided" : ""));
    Doc d(plainPages(k.pages), cover(k.which, k.option) + duplexTicket(k.twoSided));
    ASSERT_TRUE(d.opened) << d.messages();
    EXPECT_EQ(run(d, coverStage(d, k)), k.out);
  }
}

// The back cover holds the last page(s) and passes the earlier ones on during the document.
TEST(CoverStage, BackCoverDelaysByOneOrTwo) {
  Doc d(plainPages(5), cover("Back", "PrintBoth"));
  auto* stage = new xpsLayoutOrvCoverBack(d.doc->ticket(), nullptr);
  auto* cap = new Capture;
  stage->append(cap);
  xpsPackage::PageLoad load(stage, nullptr);
  // Five pages are in but only three are out: PrintBoth needs the last two pages, and the stage
  // cannot know which those are until the flush.
  ASSERT_TRUE(d.feed(load));
  EXPECT_EQ(cap->labels(), (std::vector<std::string>{"1", "2", "3"}));
  ASSERT_TRUE(load.flush());
  EXPECT_EQ(cap->labels(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

// Every replayed copy of a collated document gets its cover; a cover without media keeps the page's.
TEST(CoverStage, EveryPassAndPageMedia) {
  Doc d(plainPages(2), cover("Front", "PrintFront"));
  EXPECT_EQ(run(d, new xpsLayoutOrvCoverFront(d.doc->ticket(), nullptr), 2),
            (std::vector<std::string>{"1/F/bin2/Bond/C", "2", "1/F/bin2/Bond/C", "2"}));
  const std::string photo = "<psf:Feature name='psk:PageMediaType'><psf:Option name='psk:Photographic'/></psf:Feature>";
  // Only the first page has a media type. The cover takes its bin from the cover feature and keeps
  // Photographic from the page.
  Doc e({{photo}, {}}, cover("Front", "PrintFront", false));
  EXPECT_EQ(run(e, new xpsLayoutOrvCoverFront(e.doc->ticket(), nullptr)),
            (std::vector<std::string>{"1/F/bin2/Photographic/C", "2"}));
}

// Every interleave option, one- and two-sided.
struct InterleaveCase {
  const char* option;
  bool twoSided;
  V out;
};
// One-sided, each page gets its own interleave; two-sided, pages 1 and 2 share a sheet and get one
// interleave of two sides. Blanks follow their sheet, duplicates come ahead of it.
const InterleaveCase kInterleaveCases[] = {
    {"BlankInterleaves", false, {"1", "blank/F/bin5", "2", "blank/F/bin5"}},
    {"DuplicateInterleaves", false, {"copy0/F/bin5/dup", "1", "copy0/F/bin5/dup", "2"}},
    {"BlankInterleaves", true, {"1", "2", "blank/F/bin5", "blank/bin5"}},
    {"DuplicateInterleaves", true, {"copy0/F/bin5/dup", "copy0/bin5/dup", "1", "2"}},
};

TEST(InterleaveStage, Options) {
  for (const InterleaveCase& k : kInterleaveCases) {
    SCOPED_TRACE(std::string(k.option) + (k.twoSided ? " two-sided" : ""));
    Doc d(plainPages(2), interleaves(k.option) + duplexTicket(k.twoSided));
    ASSERT_TRUE(d.opened) << d.messages();
    EXPECT_EQ(run(d, new xpsLayoutInterleave(d.doc->ticket(), nullptr)), k.out);
  }
}

// A page forcing a front side sends a pending front's interleave first; a cover page passes unchanged;
// an interleave without a media type removes the page's.
TEST(InterleaveStage, ForcedFrontsCoversAndMedia) {
  const std::string photo = "<psf:Feature name='psk:PageMediaType'><psf:Option name='psk:Photographic'/></psf:Feature>";
  // Page 1 is a front waiting for its back when page 2 forces a new front, so page 1's two blank
  // sides go out first. Pages 2 and 3 then fill one sheet, with its interleave after it. The
  // blanks show no Photographic although page 1 has it.
  Doc d({{photo}, {forceFront()}, {}}, interleaves("BlankInterleaves", false) + duplexTicket(true));
  ASSERT_TRUE(d.opened) << d.messages();
  EXPECT_EQ(run(d, new xpsLayoutInterleave(d.doc->ticket(), nullptr)),
            (std::vector<std::string>{"1/Photographic", "blank/F", "blank", "2/F", "3", "blank/F", "blank"}));

  Doc e(plainPages(3), interleaves("BlankInterleaves"));
  auto* stage = new xpsLayoutInterleave(e.doc->ticket(), nullptr);
  auto* cap = new Capture;
  stage->append(cap);
  xpsPackage::PageLoad load(stage, nullptr);
  xpsPage* page = nullptr;
  int n = 0;
  // The pages are fed by hand because the cover flag has to be set on page 2 between reading it
  // and passing it to the stage. A query that fails early also ends the loop and shows up as
  // missing sides in the final comparison.
  while (e.doc->pageQuery(0, page, true) && page) {
    if (++n == 2) page->setCoverFlag(true);
    ASSERT_TRUE(load.addPage(page));
  }
  ASSERT_TRUE(load.flush());
  std::vector<std::string> out;
  for (xpsPage* p : cap->pages) out.push_back(sheetMarks(*p));
  EXPECT_EQ(out, (std::vector<std::string>{"1", "blank/F/bin5", "2/C", "3", "blank/F/bin5"}));
}

// The written sides, read back from the dump with xmllint: written side i is "label[/F][/binN][/Bond]"
// from its ticket's PageForceFrontSide, PageInputBin (its SelectionIndex) and PageMediaType.
V written(WrittenSides& w) {
  V out;
  for (size_t i = 0; i < w.labels.size(); ++i) {
    // WrittenSides counts pages from 1, while `labels` is indexed from 0.
    const int page = int(i) + 1;
    std::string s = w.labels[i];
    // A side without a ticket has no marks to read, so its label stands alone.
    if (w.option(page, "psk:PageMediaType") == "no ticket") {
      out.push_back(s);
      continue;
    }
    if (w.option(page, "psk:PageForceFrontSide") == "psk:ForceFrontSide") s += "/F";
    const std::string bin = w.property(page, "psk:PageInputBin", "orv:SelectionIndex");
    if (!bin.empty()) s += "/bin" + bin;
    const std::string media = w.option(page, "psk:PageMediaType");
    // Drops the namespace prefix, so "psk:Bond" becomes "Bond". Without a colon, npos + 1 wraps to
    // 0 and the whole name is kept.
    if (!media.empty()) s += "/" + media.substr(media.find(':') + 1);
    out.push_back(s);
  }
  return out;
}

// What the tables' sides look like once written: the cover and interleave-copy marks are not in tickets.
V unmarked(const V& sides) {
  V out;
  for (std::string s : sides) {
    // Turns "1/F/bin2/Bond/C" into "1/F/bin2/Bond" and "copy0/F/bin5/dup" into "copy0/F/bin5". The
    // first match is erased wherever it stands, so a media name starting with C in the tables
    // would be damaged.
    for (const char* mark : {"/C", "/dup"})
      if (const size_t at = s.find(mark); at != std::string::npos) s.erase(at, std::string(mark).size());
    out.push_back(s);
  }
  return out;
}

TEST(CoverStage, WrittenTicketsFollowTheTable) {
  for (const CoverCase& k : kCoverCases) {
    SCOPED_TRACE(std::string(k.which) + " " + k.option + (k.twoSided ? " two-sided" : ""));
    Doc d(plainPages(k.pages), cover(k.which, k.option) + duplexTicket(k.twoSided));
    ASSERT_TRUE(d.opened) << d.messages();
    WrittenSides w;
    ASSERT_TRUE(w.write(d, coverStage(d, k))) << d.messages();
    EXPECT_EQ(written(w), unmarked(k.out));
  }
}

// Each replayed collated copy is written with its cover.
TEST(CoverStage, WrittenReplaysHaveTheirCovers) {
  Doc d(plainPages(2), cover("Front", "PrintFront") + duplexTicket(true));
  ASSERT_TRUE(d.opened) << d.messages();
  WrittenSides w;
  ASSERT_TRUE(w.write(d, new xpsLayoutOrvCoverFront(d.doc->ticket(), nullptr), 3)) << d.messages();
  // Row 1 is the two-sided PrintFront case with two pages, the same document as above. Its three
  // sides, repeated for three passes, make nine expected sides.
  V once = unmarked(kCoverCases[1].out), all;
  for (int i = 0; i < 3; ++i) all.insert(all.end(), once.begin(), once.end());
  EXPECT_EQ(written(w), all);
}

// Uses the same rows as the Options test but compares what was written, so a mark lost between the
// stage's page and its written ticket fails here only.
TEST(InterleaveStage, WrittenTicketsFollowTheTable) {
  for (const InterleaveCase& k : kInterleaveCases) {
    SCOPED_TRACE(std::string(k.option) + (k.twoSided ? " two-sided" : ""));
    Doc d(plainPages(2), interleaves(k.option) + duplexTicket(k.twoSided));
    ASSERT_TRUE(d.opened) << d.messages();
    WrittenSides w;
    ASSERT_TRUE(w.write(d, new xpsLayoutInterleave(d.doc->ticket(), nullptr))) << d.messages();
    EXPECT_EQ(written(w), unmarked(k.out));
  }
}

}  // namespace
