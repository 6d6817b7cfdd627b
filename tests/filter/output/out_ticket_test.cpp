// What the module gets of a print ticket: driver data of generated output-customization properties
// (python's base64 is the oracle) and the ticket as XML with option 0x80 (xmllint checks each file).
#include <dirent.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/filter/output/out_fixture.h"

namespace {

using namespace outtest;

// Builds the command line and runs nothing. The callers pass it to std::system and take status 0
// as success: "gen" has to leave the .ticket files in the directory, and "check" runs over the
// .out files written there.
std::string python(const std::string& args) {
  return "/usr/bin/python3 " + std::string(TOVREL_SOURCE_DIR) + "/tests/filter/output/check_driver_data.py " + args;
}

// A file that cannot be opened reads as an empty string, so the caller's check for an empty body
// also catches a ticket that was not generated.
std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// Gives the first call of the slot, or null if there was none. The pointer goes into the caller's
// vector and is good only as long as that vector is unchanged.
const Call* find(const std::vector<Call>& calls, uint32_t slot) {
  for (const Call& c : calls)
    if (c.slot == slot) return &c;
  return nullptr;
}

TEST(OutputTicket, DriverDataOfGeneratedProperties) {
  tsupport::TempDir dir("out_ticket_");
  ASSERT_EQ(std::system(python("gen " + dir.path()).c_str()), 0);
  int cases = 0;
  for (const char* name : {"strings", "settings", "short", "lines", "tabs", "bad"}) {
    SCOPED_TRACE(name);
    const std::string body = readText(dir.file(std::string(name) + ".ticket"));
    ASSERT_FALSE(body.empty());
    Script s(dir, name);
    s.slots("plain").answerValue(VYO_QUERY_MEDIA_FORMAT, grayAnswer(100)).install();
    OutJob job;
    ptTicket* t = job.ticket(body);
    auto out = job.make();
    ASSERT_TRUE(out->documentBegin(t, 0, 1));
    ASSERT_TRUE(out->queryMedia(a4Page(), t));
    qzrRect_t r{0, 0, 10, 10};
    ASSERT_TRUE(out->sideBegin(a4Page(), t, 0, r));
    ASSERT_TRUE(out->documentEnd(t));
    // The output is destroyed before the log is read, so it can add no more calls to it.
    out.reset();
    const auto calls = s.calls();
    // Document begin (slot 4, item 5), side begin (slot 9, item 4), document end (slot 5, item 1).
    const std::pair<uint32_t, size_t> where[3] = {{4, 5}, {9, 4}, {5, 1}};
    for (int k = 0; k < 3; ++k) {
      const Call* c = find(calls, where[k].first);
      ASSERT_NE(c, nullptr);
      const Item& data = c->items[where[k].second];
      // The callbacks log the size just before the data. For slot 4 the items are name, colour,
      // reserved, copies, size, data, so the size is item 4 and the data item 5. A null data
      // pointer has no bytes and passes only with size 0.
      EXPECT_EQ(c->items[where[k].second - 1].u32(), data.bytes.size());
      // The number in the file name is the index into the table above: "tabs.1.out" holds what
      // side begin got for the "tabs" ticket. The unnamed stream closes at the end of the
      // statement, so the file is complete before the check runs.
      std::ofstream(dir.file(std::string(name) + "." + std::to_string(k) + ".out"), std::ios::binary)
          .write(reinterpret_cast<const char*>(data.bytes.data()), std::streamsize(data.bytes.size()));
    }
    ++cases;
  }
  EXPECT_EQ(cases, 6);
  EXPECT_EQ(std::system(python("check " + dir.path()).c_str()), 0);
}

TEST(OutputTicket, EachTicketWrittenOnceAsXml) {
  tsupport::TempDir dir("out_ticket_");
  Script s(dir);
  s.slots("all").answerValue(VYO_QUERY_MEDIA_FORMAT, grayAnswer(100));
  s.answerValue(VYO_QUERY_OPTIONS, VYO_OPTION_PRINT_TICKETS).install();
  OutJob job;
  ptTicket* jobTicket = job.ticket(R"(<psf:Property name="psk:JobName"><psf:Value xsi:type="xsd:string">A &amp; B</psf:Value></psf:Property>)");
  ptTicket* docTicket = job.ticket(R"(<psf:Feature name="psk:DocumentDuplex"><psf:Option name="psk:OneSided"/></psf:Feature>)");
  auto out = job.make();
  ASSERT_TRUE(out->optionPrintTickets());
  ASSERT_TRUE(out->jobBegin(jobTicket, 1, 0));
  ASSERT_TRUE(out->documentBegin(docTicket, 0, 1));
  ASSERT_TRUE(out->queryMedia(a4Page(), docTicket));
  for (int sheet = 0; sheet < 3; ++sheet) {
    ASSERT_TRUE(out->sheetBegin(a4Page(), docTicket, 1));
    qzrRect_t r{0, 0, 10, 10};
    ASSERT_TRUE(out->sideBegin(a4Page(), docTicket, 0, r));
  }
  // The document ticket goes into the document, three sheets and three sides but counts once. With
  // the job ticket that makes two.
  EXPECT_EQ(out->ticketFileCount(), 2u);
  out.reset();
  const auto calls = s.calls();
  // Every record carried its ticket; each one is well-formed XML.
  int files = 0;
  for (const Call& c : calls) {
    // Item 0 of these slots is the record itself, so 0 can stand for a call that is not examined
    // here. The ticket follows the strings and driver data: after two strings in slot 26, after
    // two strings and the driver data in slot 24.
    size_t item = 0;
    if (c.slot == 26) item = 3;
    if (c.slot == 24) item = 4;
    if (c.slot == 27) item = 2;
    if (c.slot == 29) item = 2;
    if (!item) continue;
    // The tag is 'n' when the record's ticket pointer was null, so 'b' shows that a ticket was
    // passed.
    ASSERT_EQ(c.items[item].tag, 'b') << c.slot;
    const std::string path = dir.file("ticket" + std::to_string(files++) + ".xml");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.items[item].bytes.data()), std::streamsize(c.items[item].bytes.size()));
    EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0) << c.slot;
  }
  // One job begin, one document begin, three sheet begins and three side begins give 1 + 1 + 3 + 3
  // = 8.
  EXPECT_EQ(files, 8);
}

// The option is answered as in the test above, but "plain" stops at slot 17, so the extended begin
// callbacks from 24 up are null and the file count has to stay 0.
TEST(OutputTicket, NoTicketFileWithoutExtendedCallbacks) {
  tsupport::TempDir dir("out_ticket_");
  Script s(dir);
  s.slots("plain").answerValue(VYO_QUERY_OPTIONS, VYO_OPTION_PRINT_TICKETS).install();
  OutJob job;
  ptTicket* t = job.ticket("");
  auto out = job.make();
  ASSERT_TRUE(out->jobBegin(t, 1, 0));
  ASSERT_TRUE(out->documentBegin(t, 0, 1));
  ASSERT_TRUE(out->sheetBegin(a4Page(), t, 1));
  qzrRect_t r{0, 0, 10, 10};
  ASSERT_TRUE(out->sideBegin(a4Page(), t, 0, r));
  EXPECT_EQ(out->ticketFileCount(), 0u);
}

}  // namespace
