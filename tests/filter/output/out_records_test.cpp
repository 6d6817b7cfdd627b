// Scripted jobs whose logs python's struct decodes with its own layouts of the records (either width):
// the extended records' fields, extended slots preferred over plain ones, band memory only with both
// slots, and blank sides of a module without blank callbacks arriving as erased bands.
#include <fstream>
#include <string>

#include "tests/filter/output/out_fixture.h"

namespace {

using namespace outtest;

int pythonRecords(const tsupport::TempDir& dir, const Script& s, const std::string& name, const std::string& json) {
  const std::string rules = dir.file(name + ".json");
  std::ofstream(rules) << json;
  const std::string cmd = "/usr/bin/python3 " + std::string(TOVREL_SOURCE_DIR) +
                          "/tests/filter/output/check_logs.py records " + s.logPath() + " " + rules;
  return std::system(cmd.c_str());
}

// One job, one document, one sheet with a drawn side and a blank side. Without trimming capabilities
// both are the whole side: the drawn one in 30 bands of 39 rows (a 4,096-byte budget), the blank one in
// bands of the configuration's size.
void job(cimOutBase& out, ptTicket* t) {
  ASSERT_TRUE(out.jobBegin(t, 31, 2));
  ASSERT_TRUE(out.documentBegin(t, 1, 4));
  cimOutPage page = a4Page();
  page.contentFlags = 0x1000 | 0x2;  // an image, gray
  ASSERT_TRUE(out.queryMedia(page, t));
  ASSERT_TRUE(out.sheetBegin(page, t, 5));
  qzrRect_t r{100, 200, 300, 400};
  ASSERT_TRUE(out.sideBegin(page, t, 1, r));
  ASSERT_EQ(deliverBands(out, r, 4096, [](int, int32_t, uint8_t* row, size_t n) { std::memset(row, 0x5A, n); }), -1);
  ASSERT_TRUE(out.sideEnd());
  ASSERT_TRUE(out.sideBlank(page, t));
  ASSERT_TRUE(out.sheetEnd());
  ASSERT_TRUE(out.documentEnd(t));
  ASSERT_TRUE(out.jobEnd());
}

TEST(OutputRecords, ExtendedRecordsDecodedByPython) {
  tsupport::TempDir dir("out_records_");
  Script s(dir, "extended");
  s.slots("all").answerValue(VYO_QUERY_MEDIA_FORMAT, grayAnswer(100));
  s.answerValue(VYO_QUERY_CAPS, VYO_CAPS_TRIM_SIDE_TO_CONTENT).install();
  OutJob j;
  ptTicket* t = j.ticket(R"(<psf:Property name="psk:JobName"><psf:Value xsi:type="xsd:string">Jahresbericht</psf:Value></psf:Property>
<psf:Property name="psk:DocumentName"><psf:Value xsi:type="xsd:string">r.xps</psf:Value></psf:Property>
<psf:Feature name="psk:PageMediaType"><psf:Option name="psk:Archival"/></psf:Feature>)");
  auto out = j.make<cimOutAsyncBand>();
  job(*out, t);
  out.reset();
  const std::string rules = R"([
    {"slot": 7, "absent": true}, {"slot": 4, "absent": true}, {"slot": 13, "absent": true},
    {"slot": 9, "absent": true}, {"slot": 10, "absent": true}, {"slot": 5, "absent": true},
    {"slot": 26, "record": "job", "fields": {"0": 2, "1": 31}, "items": {"1": "Jahresbericht"}},
    {"slot": 24, "record": "document", "fields": {"3": 1, "5": 4, "6": 0}, "items": {"1": "r.xps", "2": "P1 12.10"}},
    {"slot": 27, "record": "sheet", "fields": {"1": 100, "2": 100, "3": 8270, "4": 11690, "5": 7, "8": 0, "9": 5},
     "items": {"1": "Archival"}},
    {"slot": 29, "record": "side", "fields": {"1": 1, "2": 100, "3": 200, "4": 300, "5": 400, "6": 8}},
    {"slot": 30, "record": "side", "fields": {"1": 0, "2": 0, "3": 0, "4": 0, "5": 0, "6": 0}},
    {"slot": 25, "record": "document", "fields": {"3": 0, "5": 0}},
    {"slot": 1, "record": "raster", "fields": {"0": 128, "1": 100, "2": 200, "3": 200, "5": 1}}
  ])";
  EXPECT_EQ(pythonRecords(dir, s, "extended", rules), 0);
}

TEST(OutputRecords, BandMemoryOnlyWithBothSlotsAndBlankSidesAsErasedBands) {
  tsupport::TempDir dir("out_records_");
  struct Case {
    const char* name;
    const char* slots;
    std::string rules;
  };
  const Case cases[] = {
      {"alloc-only", "0 1 7 8 4 5 9 11 12 13 15 34",
       R"([{"slot": 34, "absent": true}, {"slot": 10, "absent": true},
           {"slot": 1, "record": "raster", "fields": {"0": 128, "2": 0, "3": 827, "4": 39, "10": 1}},
           {"slot": 1, "nth": 30, "record": "raster", "fields": {"0": 128, "2": 0, "3": 827, "4": 1169, "10": 0}}])"},
      {"both", "0 1 7 8 4 5 9 11 12 13 15 34 35",
       R"([{"slot": 34, "items": {"1": "04000000"}}, {"slot": 35}, {"slot": 10, "absent": true}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s(dir, c.name);
    s.slots(c.slots).answerValue(VYO_QUERY_MEDIA_FORMAT, grayAnswer(100)).install();
    OutJob j;
    auto out = j.make<cimOutAsyncBand>();
    job(*out, nullptr);
    out.reset();
    EXPECT_EQ(pythonRecords(dir, s, c.name, c.rules), 0);
  }
}

}  // namespace
