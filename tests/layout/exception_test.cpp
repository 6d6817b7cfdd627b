// The stages of numbered document exceptions: media exceptions give the pages they name other media and
// bins, blank-sheet exceptions put blank sheets before or after them, one- and two-sided, reversed or not;
// the media and bins reach the written sides' tickets (read back with xmllint).
#include <gtest/gtest.h>

#include "layout/stage_exception.h"
#include "tests/layout/layout_env.h"
#include "tests/layout/written_sides.h"
#include "ticket/feature_exception.h"

namespace {

using namespace layouttest;

// ExceptionUsage; the page-list usages refer to the ParameterInit that pages() makes.
std::string usage(const std::string& option) {
  std::string s = "<psf:Feature name='orv:ExceptionUsage'><psf:Option name='orv:" + option + "'>";
  if (option == "SpecifiedPages" || option == "NotSpecifiedPages")
    s += "<psf:ScoredProperty name='orv:Pages'><psf:ParameterRef name='orv:DocumentExceptionPages'/></psf:ScoredProperty>";
  return s + "</psf:Option></psf:Feature>";
}
std::string pages(const std::string& list) {
  return "<psf:ParameterInit name='orv:DocumentExceptionPages'><psf:Value xsi:type='xsd:string'>" + list +
         "</psf:Value></psf:ParameterInit>";
}
const std::string kTransparency = "<psf:Feature name='orv:MediaType'><psf:Option name='psk:Transparency'/></psf:Feature>";
const std::string kManual = "<psf:Feature name='orv:InputBin'><psf:Option name='psk:Manual'/></psf:Feature>";
const std::string kA5 = "<psf:Feature name='orv:MediaSize'><psf:Option name='psk:ISOA5'/></psf:Feature>";

std::string mediaException(const std::string& usageXml, const std::string& media) {
  return "<psf:Feature name='orv:DocumentMediaException1'>" + usageXml + media + "</psf:Feature>";
}
std::string blankException(const std::string& position, const std::string& usageXml, const std::string& media) {
  return "<psf:Feature name='orv:DocumentBlankSheetException1'><psf:Option name='orv:" + position + "'/>" + usageXml +
         media + "</psf:Feature>";
}
const std::string kGlossy = "<psf:Feature name='psk:PageMediaType'><psf:Option name='psk:PhotographicGlossy'/></psf:Feature>";

template <class T>
const T* firstException(Doc& d) {
  for (ptElement* e : d.doc->ticket()->exceptions)
    if (auto* x = dynamic_cast<const T*>(e)) return x;
  return nullptr;
}

// "type/bin" of a page's ticket: option local names, "-" when absent, "none" without a ticket.
std::string media(const xpsPage& p) {
  ptTicket* t = p.ticket();
  if (!t) return "none";
  const ptMediaType* type = t->getMediaType();
  const ptInputBin* bin = t->getInputBin();
  return (type && type->optionName().name ? narrow(type->optionName().name) : "-") + "/" +
         (bin && bin->optionName().name ? narrow(bin->optionName().name) : "-");
}

TEST(StageMediaException, ChosenPagesGetTheMedia) {
  // Pages 1 and 2 share one own ticket (glossy), page 3 has its own, page 4 none.
  Doc d({{kGlossy}, {kGlossy}, {kGlossy}, {}},
        mediaException(usage("SpecifiedPages"), kManual) + pages("2, 3,4"));
  ASSERT_TRUE(d.opened) << d.messages();
  auto* e = firstException<ptMediaException>(d);
  ASSERT_TRUE(e);
  StageRun r = runStage(d, new xpsLayoutMediaException(e, nullptr));
  ASSERT_TRUE(r.ok) << d.messages();
  ASSERT_EQ(r.cap->labels(), (std::vector<std::string>{"1", "2", "3", "4"}));
  std::vector<std::string> m;
  for (xpsPage* p : r.cap->pages) m.push_back(media(*p));
  // Only the bin: the media type stays as it was; the page without a ticket gets one with only the bin.
  EXPECT_EQ(m, (std::vector<std::string>{"PhotographicGlossy/-", "PhotographicGlossy/Manual",
                                         "PhotographicGlossy/Manual", "-/Manual"}));
  EXPECT_NE(r.cap->pages[0]->ticket(), r.cap->pages[1]->ticket());
}

TEST(StageMediaException, PagesWithOneOwnTicketShareTheDerivedTicket) {
  Doc d({{kGlossy}, {kGlossy}, {kGlossy}}, mediaException(usage("OddPages"), kTransparency + kManual));
  ASSERT_TRUE(d.opened) << d.messages();
  StageRun r = runStage(d, new xpsLayoutMediaException(firstException<ptMediaException>(d), nullptr));
  ASSERT_TRUE(r.ok) << d.messages();
  ASSERT_EQ(r.cap->pages.size(), 3u);
  EXPECT_EQ(media(*r.cap->pages[0]), "Transparency/Manual");
  EXPECT_EQ(media(*r.cap->pages[1]), "PhotographicGlossy/-");
  EXPECT_EQ(media(*r.cap->pages[2]), "Transparency/Manual");
}

// The order of pages and blanks, and the blanks' tickets.
TEST(StageBlankException, BeforeAfterSidesAndReverse) {
  const struct {
    const char* position;
    bool twoSided;
    bool reverse;
    std::vector<std::string> labels;
  } cases[] = {
      {"BeforeExceptionPages", false, false, {"1", "blank", "2", "3"}},
      {"AfterExceptionPages", false, false, {"1", "2", "blank", "3"}},
      {"BeforeExceptionPages", true, false, {"1", "blank", "blank", "2", "3"}},
      {"AfterExceptionPages", true, false, {"1", "2", "blank", "blank", "3"}},
      {"AfterExceptionPages", true, true, {"1", "blank", "blank", "2", "3"}},
      {"AfterExceptionPages", false, true, {"1", "blank", "2", "3"}},
  };
  for (const auto& c : cases) {
    Doc d(plainPages(3), blankException(c.position, usage("SpecifiedPages"), kA5 + kTransparency) + pages("2") +
                             duplexTicket(c.twoSided));
    ASSERT_TRUE(d.opened) << d.messages();
    auto* e = firstException<ptBlankException>(d);
    ASSERT_TRUE(e);
    StageRun r = runStage(d, new xpsLayoutBlankException(d.doc->ticket(), e, c.reverse, nullptr));
    ASSERT_TRUE(r.ok) << d.messages();
    EXPECT_EQ(r.cap->labels(), c.labels) << c.position << " two-sided " << c.twoSided << " reverse " << c.reverse;
    int blanks = 0;
    for (xpsPage* p : r.cap->pages) {
      if (!(p->flags() & xpsPage::flagBlank)) {
        EXPECT_FALSE(p->ticket()) << "the page keeps its own (no) ticket";
        continue;
      }
      ++blanks;
      ptTicket* t = p->ticket();
      ASSERT_TRUE(t);
      float w = 0, h = 0;
      p->mediaSize(w, h, t, false);
      EXPECT_NEAR(w, 148000 * 96 / 25400.0f, 0.5f);
      EXPECT_NEAR(h, 210000 * 96 / 25400.0f, 0.5f);
      EXPECT_EQ(media(*p), "Transparency/-");
      // The first blank starts a sheet; its back copy does not.
      EXPECT_EQ(t->isForceFrontSide(), blanks == 1);
    }
    EXPECT_EQ(blanks, c.twoSided ? 2 : 1);
  }
}

// The written sides of a media exception and a blank-sheet exception, read with xmllint: each side's
// ticket names the media the exception chose.
TEST(StageException, WrittenTicketsNameTheMedia) {
  Doc d({{kGlossy}, {kGlossy}, {kGlossy}},
        mediaException(usage("EvenPages"), kTransparency + kManual) +
            blankException("AfterExceptionPages", usage("SpecifiedPages"), kManual) + pages("3"));
  ASSERT_TRUE(d.opened) << d.messages();
  WrittenSides w;
  xpsLayout* stage = new xpsLayoutMediaException(firstException<ptMediaException>(d), nullptr);
  stage->append(new xpsLayoutBlankException(d.doc->ticket(), firstException<ptBlankException>(d), false, nullptr));
  ASSERT_TRUE(w.write(d, stage)) << d.messages();
  auto option = [&](int page, const char* feature) { return w.option(page, std::string("psk:") + feature); };
  // Sides: 1, 2 (even: transparency from the manual bin), 3, blank after 3 (manual bin).
  EXPECT_EQ(option(1, "PageMediaType"), "psk:PhotographicGlossy");
  EXPECT_EQ(option(2, "PageMediaType"), "psk:Transparency");
  EXPECT_EQ(option(2, "PageInputBin"), "psk:Manual");
  EXPECT_EQ(option(3, "PageMediaType"), "psk:PhotographicGlossy");
  EXPECT_EQ(option(4, "PageInputBin"), "psk:Manual");
  EXPECT_EQ(option(4, "PageMediaType"), "psk:PhotographicGlossy");
  EXPECT_EQ(option(4, "PageForceFrontSide"), "psk:ForceFrontSide");
}

}  // namespace
