// Numbered document exceptions: the page-list grammar, which pages an exception applies to, how media and
// blank-sheet exceptions are read, refused or dropped, cloned and written back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ticket/feature_exception.h"
#include "tests/ticket/ticket_test_util.h"

namespace {

using tickettest::Job;
using tickettest::markup;
using tickettest::written;

std::string pagesParam(const std::string& list, const char* name = "orv:ExceptionPages") {
  return std::string("<psf:ParameterInit name=\"") + name + "\"><psf:Value xsi:type=\"xsd:string\">" + list +
         "</psf:Value></psf:ParameterInit>";
}

// ExceptionUsage with a usage option; the page-list usages refer to `param`.
std::string usage(const std::string& option, const char* param = "orv:ExceptionPages") {
  std::string s = "<psf:Feature name=\"orv:ExceptionUsage\"><psf:Option name=\"" + option + "\">";
  if (option == "orv:SpecifiedPages" || option == "orv:NotSpecifiedPages")
    s += std::string("<psf:ScoredProperty name=\"orv:Pages\"><psf:ParameterRef name=\"") + param +
         "\"/></psf:ScoredProperty>";
  return s + "</psf:Option></psf:Feature>";
}

const std::string kType =
    "<psf:Feature name=\"orv:MediaType\"><psf:Option name=\"psk:Transparency\"/></psf:Feature>";
const std::string kBin = "<psf:Feature name=\"orv:InputBin\"><psf:Option name=\"psk:Manual\"/></psf:Feature>";
const std::string kSize =
    "<psf:Feature name=\"orv:MediaSize\"><psf:Option name=\"psk:ISOA5\"/></psf:Feature>";

std::string mediaException(int number, const std::string& body) {
  return "<psf:Feature name=\"orv:DocumentMediaException" + std::to_string(number) + "\">" + body + "</psf:Feature>";
}
std::string blankException(int number, const std::string& option, const std::string& body) {
  return "<psf:Feature name=\"orv:DocumentBlankSheetException" + std::to_string(number) + "\">" +
         (option.empty() ? "" : "<psf:Option name=\"" + option + "\"/>") + body + "</psf:Feature>";
}

// The page list read by a media exception over it; "refused" when the ticket was refused.
std::string listOf(const std::string& text) {
  Job job;
  ptTicket* t = job.ticket(markup(mediaException(1, usage("orv:SpecifiedPages") + kBin) + pagesParam(text)));
  if (!t->digest()) return "refused";
  if (t->exceptions.size() != 1) return "missing";
  std::string s;
  for (uint32_t p : static_cast<ptDocumentException*>(t->exceptions[0])->pages())
    s += (s.empty() ? "" : " ") + std::to_string(p);
  return s;
}

TEST(TicketException, PageListGrammar) {
  const struct {
    const char* text;
    const char* pages;
  } cases[] = {
      {"1,3, 5 7", "1 3 5 7"},
      {"", ""},
      {"   ", ""},
      {" 2 ,4 ", "2 4"},
      {"4,4,2", "4 4 2"},  // duplicates and order kept
      {"0", "0"},
      {"4294967294", "4294967294"},
      {"4294967295", "refused"},  // the conversion's all-ones answer
      {"99999999999", "refused"},
      {"2-4", "refused"},  // no ranges: the '-' no longer wraps to 4,294,967,292
      {"-4", "refused"},
      {"+4", "refused"},
      {"1,,2", "refused"},
      {"1;2", "refused"},
      {"3a", "refused"},
      {",1", "refused"},
      {"1,", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(listOf(c.text), c.pages) << "list '" << c.text << "'";
}

TEST(TicketException, AppliesTo) {
  const struct {
    const char* option;
    const char* list;
    const char* selected;  // of pages 1 to 6
  } cases[] = {
      {"orv:SpecifiedPages", "2,4", "2 4"},
      {"orv:NotSpecifiedPages", "2,4", "1 3 5 6"},
      {"orv:SpecifiedPages", "", ""},
      {"orv:NotSpecifiedPages", "", "1 2 3 4 5 6"},
      {"orv:OddPages", nullptr, "1 3 5"},
      {"orv:EvenPages", nullptr, "2 4 6"},
  };
  for (const auto& c : cases) {
    Job job;
    ptTicket* t = job.ticket(markup(mediaException(1, usage(c.option) + kType) + (c.list ? pagesParam(c.list) : "")));
    ASSERT_TRUE(t->digest()) << c.option;
    ASSERT_EQ(t->exceptions.size(), 1u) << c.option;
    auto* e = static_cast<ptDocumentException*>(t->exceptions[0]);
    std::string s;
    for (uint32_t p = 1; p <= 6; ++p)
      if (e->appliesTo(p)) s += (s.empty() ? "" : " ") + std::to_string(p);
    EXPECT_EQ(s, c.selected) << c.option << " " << (c.list ? c.list : "");
  }
}

// Each ticket: digested or refused, and how many exceptions it keeps.
TEST(TicketException, ReadRefusedOrDropped) {
  const struct {
    const char* what;
    std::string body;
    bool accepted;
    size_t kept;
  } cases[] = {
      {"media type only", mediaException(1, usage("orv:OddPages") + kType), true, 1},
      {"bin only", mediaException(1, usage("orv:OddPages") + kBin), true, 1},
      {"neither type nor bin", mediaException(1, usage("orv:OddPages")), false, 0},
      {"no usage", mediaException(1, kType), false, 0},
      {"usage without option", mediaException(1, "<psf:Feature name=\"orv:ExceptionUsage\"/>" + kType), false, 0},
      {"usage in psk: dropped", mediaException(1, usage("psk:OddPages") + kType), true, 0},
      {"unknown usage", mediaException(1, usage("orv:SomePages") + kType), false, 0},
      {"pages missing", mediaException(1, usage("orv:SpecifiedPages") + kType), false, 0},
      {"pages not a string",
       mediaException(1, usage("orv:SpecifiedPages") + kType) +
           "<psf:ParameterInit name=\"orv:ExceptionPages\"><psf:Value xsi:type=\"xsd:integer\">2</psf:Value>"
           "</psf:ParameterInit>",
       false, 0},
      {"letter in list", mediaException(1, usage("orv:SpecifiedPages") + kType) + pagesParam("1,b"), false, 0},
      {"two with one number", mediaException(2, usage("orv:OddPages") + kType) + mediaException(2, usage("orv:EvenPages") + kBin), true, 2},
      {"blank before", blankException(1, "orv:BeforeExceptionPages", usage("orv:OddPages") + kSize), true, 1},
      {"blank after with all media", blankException(1, "orv:AfterExceptionPages", usage("orv:EvenPages") + kSize + kType + kBin), true, 1},
      {"blank without option", blankException(1, "", usage("orv:OddPages") + kSize), false, 0},
      {"blank option in psk: dropped", blankException(1, "psk:BeforeExceptionPages", usage("orv:OddPages") + kSize), true, 0},
      {"blank unknown position", blankException(1, "orv:Between", usage("orv:OddPages") + kSize), false, 0},
      {"blank without media", blankException(1, "orv:BeforeExceptionPages", usage("orv:OddPages")), false, 0},
  };
  for (const auto& c : cases) {
    Job job;
    ptTicket* t = job.ticket(markup(c.body + "<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Landscape\"/></psf:Feature>"));
    EXPECT_EQ(t->digest(), c.accepted) << c.what;
    EXPECT_EQ(t->exceptions.size(), c.kept) << c.what;
    if (c.accepted) {
      uint32_t o = 0;
      EXPECT_TRUE(t->getOrientation(&o) && o == 1) << c.what << ": the rest of the ticket is read";
    }
  }
}

TEST(TicketException, MarkupOrderAndContent) {
  Job job;
  ptTicket* t = job.ticket(markup(mediaException(2, usage("orv:OddPages") + kType) +
                                  blankException(5, "orv:AfterExceptionPages", usage("orv:SpecifiedPages") + kSize + kBin) +
                                  mediaException(2, usage("orv:EvenPages") + kBin) + pagesParam("3")));
  ASSERT_TRUE(t->digest());
  ASSERT_EQ(t->exceptions.size(), 3u);
  auto* first = dynamic_cast<ptMediaException*>(t->exceptions[0]);
  auto* blank = dynamic_cast<ptBlankException*>(t->exceptions[1]);
  auto* last = dynamic_cast<ptMediaException*>(t->exceptions[2]);
  ASSERT_TRUE(first && blank && last);
  EXPECT_EQ(first->number(), 2u);
  EXPECT_EQ(first->usage(), ptDocumentException::oddPages);
  EXPECT_TRUE(first->mediaType() && !first->inputBin());
  EXPECT_EQ(tickettest::narrow(first->mediaType()->optionName().name), "Transparency");
  EXPECT_EQ(blank->position(), ptBlankException::afterExceptionPages);
  ASSERT_TRUE(blank->mediaSize() && blank->inputBin() && !blank->mediaType());
  int32_t w = 0, h = 0;
  blank->mediaSize()->getSize(&w, &h);
  EXPECT_EQ(w, 148000);
  EXPECT_EQ(h, 210000);
  EXPECT_TRUE(blank->appliesTo(3) && !blank->appliesTo(4));
  EXPECT_EQ(last->usage(), ptDocumentException::evenPages);
  // The exceptions' nodes are taken over; the page list stays in the DOM.
  std::string out = written(*t);
  EXPECT_NE(out.find("ExceptionPages"), std::string::npos);
}

TEST(TicketException, WrittenForm) {
  Job job;
  ptTicket* t = job.ticket(markup(mediaException(7, usage("orv:SpecifiedPages") + kBin + kType) + pagesParam("2,4") +
                                  blankException(3, "orv:BeforeExceptionPages", usage("orv:OddPages") + kSize + kBin + kType)));
  ASSERT_TRUE(t->digest());
  const std::string out = written(*t);
  // Media: ExceptionUsage first, then MediaType, then InputBin.
  const size_t media = out.find("name=\"orv:DocumentMediaException7\"");
  ASSERT_NE(media, std::string::npos) << out;
  const size_t u = out.find("orv:ExceptionUsage", media), type = out.find("orv:MediaType", media),
               bin = out.find("orv:InputBin", media), pages = out.find("orv:Pages", media);
  EXPECT_TRUE(u < pages && pages < type && type < bin) << out;
  EXPECT_NE(out.find("<psf:ParameterRef name=\"orv:ExceptionPages\"", media), std::string::npos) << out;
  // Blank: the position Option first, then ExceptionUsage, type, bin, size.
  const size_t b = out.find("name=\"orv:DocumentBlankSheetException3\"");
  ASSERT_NE(b, std::string::npos) << out;
  const size_t pos = out.find("orv:BeforeExceptionPages", b), bu = out.find("orv:ExceptionUsage", b),
               bt = out.find("orv:MediaType", b), bb = out.find("orv:InputBin", b), bs = out.find("orv:MediaSize", b);
  EXPECT_TRUE(pos < bu && bu < bt && bt < bb && bb < bs) << out;

  // What is written reads back the same.
  Job again;
  ptTicket* r = again.ticket(out);
  ASSERT_TRUE(r->digest()) << out;
  ASSERT_EQ(r->exceptions.size(), 2u);
  auto* m = static_cast<ptDocumentException*>(r->exceptions[0]);
  EXPECT_EQ(m->number(), 7u);
  EXPECT_EQ(m->pages(), (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(written(*r), out);

  // Numbers past 2^31 are written as read.
  Job big;
  ptTicket* large = big.ticket(markup("<psf:Feature name=\"orv:DocumentMediaException4294967294\">" +
                                      usage("orv:OddPages") + kBin + "</psf:Feature>"));
  ASSERT_TRUE(large->digest());
  EXPECT_NE(written(*large).find("orv:DocumentMediaException4294967294\""), std::string::npos) << written(*large);
}

TEST(TicketException, CloneFindsThePageListByName) {
  Job job;
  ptTicket* t = job.ticket(markup(mediaException(1, usage("orv:NotSpecifiedPages") + kType) + pagesParam("1, 2")));
  ASSERT_TRUE(t->digest());
  ASSERT_EQ(t->exceptions.size(), 1u);
  // Into a ticket with the parameter: the same pages, the target's node held.
  ptTicket* with = job.ticket(markup(pagesParam("9")));
  ASSERT_TRUE(with->digest());
  std::unique_ptr<ptElement> c(t->exceptions[0]->clone(*with));
  auto* e = static_cast<ptDocumentException*>(c.get());
  EXPECT_EQ(e->pages(), (std::vector<uint32_t>{1, 2}));
  EXPECT_FALSE(e->appliesTo(2));
  EXPECT_TRUE(e->appliesTo(3));
  // Into one without: code 1.
  ptTicket* without = job.ticket(markup(""));
  ASSERT_TRUE(without->digest());
  try {
    delete t->exceptions[0]->clone(*without);
    ADD_FAILURE() << "clone without the page list succeeded";
  } catch (const ptException& x) {
    EXPECT_EQ(x.code, ptException::invalid);
  }
  // A whole-ticket copy keeps the exceptions.
  ptTicket copy(*t);
  EXPECT_EQ(copy.exceptions.size(), 1u);
}

// The broader ticket's exceptions are inherited only by a ticket without any.
TEST(TicketException, MergeInheritsOnlyWhenNone) {
  Job job;
  ptTicket* broad = job.ticket(markup(mediaException(1, usage("orv:OddPages") + kType)));
  ptTicket* none = job.ticket(markup("<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Landscape\"/></psf:Feature>"));
  ptTicket* own = job.ticket(markup(blankException(4, "orv:BeforeExceptionPages", usage("orv:EvenPages") + kBin)));
  ASSERT_TRUE(broad->digest() && none->digest() && own->digest());
  ptTicket* merged = nullptr;
  ASSERT_TRUE(ptTicket::mergeTickets(broad, none, &merged));
  ASSERT_EQ(merged->exceptions.size(), 1u);
  EXPECT_EQ(merged->exceptions[0]->id(), ptIdDocumentMediaException);
  ASSERT_TRUE(ptTicket::mergeTickets(broad, own, &merged));
  ASSERT_EQ(merged->exceptions.size(), 1u);
  EXPECT_EQ(merged->exceptions[0]->id(), ptIdDocumentBlankSheetException);
}

}  // namespace
