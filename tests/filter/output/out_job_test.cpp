// Jobs, documents, sheets and sides through the recording module: call order, the records the module
// gets, extended slots over plain ones, names, settings queries, module codes and blank sides.
#include <string>

#include "filter/output/out_codes.h"
#include "tests/filter/output/out_fixture.h"

namespace {

using namespace outtest;

// Drives an output object against a scripted module and checks what the module saw or what the
// output reports back. A Script names the slots the module offers and the answers or return codes
// it gives, and must be installed before OutJob::make builds the output. The test then calls the
// output's begin, query and end steps, directly or through runSide. Tests that inspect the
// module's calls read them from the script's log, usually once the output is destroyed, and pick
// records out of it by slot number and item position.
const Call* find(const std::vector<Call>& calls, uint32_t slot, size_t nth = 0) {
  // The countdown sits behind the slot comparison, so nth counts matching calls and not log
  // entries: with nth 1 the first match lowers it to 0 and the second is returned. The result
  // points into the caller's vector, which therefore has to outlive it; too few matches give null.
  for (const Call& c : calls)
    if (c.slot == slot && nth-- == 0) return &c;
  return nullptr;
}

// A job of one document, one sheet, one side of three bands; returns false at the first failed step.
bool runSide(cimOutBase& out, ptTicket* ticket, cimOutPage page = a4Page()) {
  // The short-circuit keeps the order and stops at the first refusal, which leaves lastErrorCode
  // for the caller's message. The media query comes before the sheet because the side's pixel
  // size, used below, is worked out from its answer.
  if (!out.jobBegin(ticket, 7, 0) || !out.documentBegin(ticket, 1, 2) || !out.queryMedia(page, ticket) ||
      !out.sheetBegin(page, ticket, 3))
    return false;
  // Has to follow queryMedia, since some of these settings fall back on the resolution the module
  // answered.
  out.sideSettings();
  // A content rectangle well inside the page. sideBegin takes it by reference and may rewrite it,
  // so the bands below use a separate rectangle that covers the whole side.
  qzrRect_t rect{10, 20, 100, 200};
  if (!out.sideBegin(page, ticket, 1, rect)) return false;
  qzrRect_t side{0, 0, out.side().width, out.side().height};
  // One bit per pixel, as in the format that grayAnswer describes.
  const uint32_t stride = static_cast<uint32_t>(qzrPixelFormat_t::rowStride(uint64_t(side.right), 1));
  // The budget is a number of whole rows: for A4 at 100 dpi, 1169 / 3 + 1 = 390 rows, so three
  // bands of 390, 390 and 389 rows cover the side. Without the + 1, 389 rows a band would leave
  // two rows for a fourth. A result of 0 or more means failure; success is -1.
  if (deliverBands(out, side, stride * (uint32_t(side.bottom) / 3 + 1), [](int, int32_t, uint8_t*, size_t) {}) >= 0)
    return false;
  return out.sideEnd() && out.sheetEnd() && out.documentEnd(ticket) && out.jobEnd();
}

// Runs a whole job through a module that has the plain slots, then compares the complete call
// sequence and the arguments that came from runSide or from the media answer.
TEST(OutputJob, PlainSlotsInCallingOrder) {
  tsupport::TempDir dir("out_job_");
  Script s(dir);
  s.slots("plain").answerValue(VYO_QUERY_MEDIA_FORMAT, grayAnswer(100)).install();
  OutJob job;
  auto out = job.make();
  ASSERT_TRUE(runSide(*out, nullptr)) << out->lastErrorCode();
  // Finishing and destroying come before the log is read, so the calls made while the output shuts
  // down are part of the compared order.
  out->finish();
  out.reset();
  const auto calls = s.calls();
  std::vector<uint32_t> order;
  // Slot 12 carries the settings queries. They are left out so that the expected list holds the
  // job structure and does not depend on how many settings are asked for.
  for (uint32_t slot : slots(calls))
    if (slot != 12) order.push_back(slot);
  // The nesting shows here: 7 and 8 enclose the job, 4 and 5 the document, 13 and 15 the sheet, 9
  // and 11 the side, with three calls of slot 1 for the bands.
  const std::vector<uint32_t> expected = {101, 7, 4, 13, 9, 1, 1, 1, 11, 15, 5, 8, 0, 102};
  EXPECT_EQ(order, expected);
  const Call* doc = find(calls, 4);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->items[0].str(), "P1 12.10");
  EXPECT_EQ(doc->items[1].u32(), 1u);  // colour flag
  EXPECT_EQ(doc->items[3].u32(), 2u);  // copies
  EXPECT_EQ(doc->items[4].u32(), 0u);  // no driver data
  const Call* sheet = find(calls, 13);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->items[0].u32(), 100u);
  // The size is in thousandths of an inch and derived from whole pixels: 827 * 1000 / 100 = 8270,
  // not the 8267 that the paper itself measures.
  EXPECT_EQ(sheet->items[2].u32(), 8270u);   // A4 width: 827 pixels at 100 dpi
  EXPECT_EQ(sheet->items[4].u32(), 7u);      // the answer's bin
  EXPECT_EQ(sheet->items[5].str(), "Plain");
  // The third argument that runSide passed to sheetBegin.
  EXPECT_EQ(sheet->items[7].u32(), 3u);
  const Call* band = find(calls, 1);
  ASSERT_NE(band, nullptr);
  const auto raster = band->items[0].as<VyoRaster>();
  EXPECT_EQ(raster.format, OCM_COLOR_GRAY1);
  EXPECT_EQ(raster.y, 0u);
  EXPECT_EQ(raster.count, 1u);
  EXPECT_EQ(raster.planes[0].bits, 1u);
  // The second band starts at the row where the first one ends, so the bands join without gap or
  // overlap.
  EXPECT_EQ(find(calls, 1, 1)->items[0].as<VyoRaster>().y, raster.height);
}

// The same job with a module that has both sets of slots: the extended calls must replace the
// plain ones, not come in addition to them, and their records carry more, such as the job's id and
// separate job and document names.
TEST(OutputJob, ExtendedSlotsPreferredOverPlainOnes) {
  tsupport::TempDir dir("out_job_");
  Script s(dir);
  s.slots("all").answerValue(VYO_QUERY_MEDIA_FORMAT, grayAnswer(100)).install();
  OutJob job;
  // An arbitrary non-null handle. The test checks that its presence is passed on; nothing here
  // uses it as a real token.
  job.config.token = reinterpret_cast<cfgBase::Handle>(0x77);
  ptTicket* t = job.ticket(R"(<psf:Property name="psk:JobName"><psf:Value xsi:type="xsd:string">Quarterly</psf:Value></psf:Property>
<psf:Property name="psk:DocumentName"><psf:Value xsi:type="xsd:string">report.xps</psf:Value></psf:Property>)");
  auto out = job.make();
  ASSERT_TRUE(runSide(*out, t)) << out->lastErrorCode();
  out.reset();
  const auto calls = s.calls();
  // Their extended counterparts are looked up below, apart from the sheet's.
  for (uint32_t plain : {4u, 5u, 7u, 9u, 13u}) EXPECT_EQ(find(calls, plain), nullptr) << plain;
  const Call* jobCall = find(calls, 26);
  ASSERT_NE(jobCall, nullptr);
  const auto info = jobCall->items[0].as<VyoJobInfo>();
  EXPECT_EQ(info.jobId, 7u);
  EXPECT_EQ(jobCall->items[1].str(), "Quarterly");
  EXPECT_EQ(jobCall->items[2].tag, 'n');   // no job comment
  EXPECT_EQ(jobCall->items[4].u32(), 1u);  // the user token reached the module
  const Call* doc = find(calls, 24);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->items[1].str(), "report.xps");
  // The name that the plain slot would get is still sent, next to the document name from the
  // ticket.
  EXPECT_EQ(doc->items[2].str(), "P1 12.10");
  EXPECT_EQ(doc->items[0].as<VyoDocumentInfo>().copies, 2u);
  const Call* side = find(calls, 29);
  ASSERT_NE(side, nullptr);
  const auto si = side->items[0].as<VyoSideInfo>();
  // No trimming capabilities: the whole side.
  EXPECT_EQ(si.rect.left, 0);
  EXPECT_EQ(si.rect.right, 827);
  EXPECT_EQ(si.colorFlag, 1u);
  const Call* end = find(calls, 25);
  ASSERT_NE(end, nullptr);
  // The record at the document's end does not repeat the 2 copies given at its beginning.
  EXPECT_EQ(end->items[0].as<VyoDocumentInfo>().copies, 0u);
  EXPECT_EQ(end->items[2].tag, 'n');  // only the driver data at document end
}

// The name given to the plain document slot: a document comment in the ticket wins, otherwise it
// is built from the printer's name, with a placeholder when that is empty.
TEST(OutputJob, JobNameOfTheDocument) {
  tsupport::TempDir dir("out_job_");
  struct Case {
    std::string ticket;
    const char16_t* printer;
    std::string name;
  };
  const Case cases[] = {
      {R"(<psf:Property name="orv:DocumentComment"><psf:Value xsi:type="xsd:string">Monthly</psf:Value></psf:Property>)",
       u"P1", "Monthly"},
      {"", u"P1", "P1 12.10"},
      {"", u"", "<Unknown> 12.10"},
  };
  for (const Case& c : cases) {
    Script s(dir, "names");
    s.slots("plain").install();
    OutJob job;
    // Set before make, so that the output is built with this printer name already in the
    // configuration.
    job.config.setPrinterName(c.printer);
    ptTicket* t = job.ticket(c.ticket);
    auto out = job.make();
    ASSERT_TRUE(out->documentBegin(t, 0, 1));
    out.reset();
    const auto calls = s.calls();
    const Call* doc = find(calls, 4);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->items[0].str(), c.name);
  }
}

// Checks how the module's answers turn into settings, including a capped value and a query that is
// left unanswered. The settings arrive in stages: capabilities at binding, most others with
// documentBegin, and the stroke scales after the media query.
TEST(OutputJob, DocumentSettingsQueries) {
  tsupport::TempDir dir("out_job_");
  Script s(dir);
  // The pen scale option is switched on, but no pen scale value is answered below; that pair is
  // what exercises the fallback at the end.
  const uint32_t options = VYO_OPTION_THINLINE_HINTS | VYO_OPTION_COLLECT_INSETS | VYO_OPTION_BRUSH_SCALE |
                           VYO_OPTION_PEN_SCALE;
  // The first word holds the flags, the second the bin, which counts because the bin flag is set.
  const uint32_t manual[2] = {VYO_MANUAL_DUPLEX_BIN | VYO_MANUAL_DUPLEX_REV_BACKS, 3};
  s.slots("plain")
      .answerValue(VYO_QUERY_CAPS, VYO_CAPS_MANUAL_DUPLEX | VYO_CAPS_OPT_GRAY)
      .answerValue(VYO_QUERY_OPTIONS, options)
      .answerValue(VYO_QUERY_MANUAL_DUPLEX, manual)
      .answerValue(VYO_QUERY_THINLINE_WIDTH, uint32_t(5))
      .answerValue(VYO_QUERY_BAND_SIZE_MAX, uint32_t(65536))
      .answerValue(VYO_QUERY_OVERSTRIKE_PCT, uint32_t(2500))
      .answerValue(VYO_QUERY_BRUSH_SCALE_DPI, uint32_t(150))
      .answerValue(VYO_QUERY_MEDIA_FORMAT, grayAnswer(600))
      .install();
  OutJob job;
  auto out = job.make();
  EXPECT_EQ(out->caps(), uint32_t(VYO_CAPS_MANUAL_DUPLEX | VYO_CAPS_OPT_GRAY));  // as answered at binding
  ASSERT_TRUE(out->documentBegin(nullptr, 0, 1));
  EXPECT_TRUE(out->capOptBw());  // normalised
  // The option is written through to the shared job configuration and is not kept just in the
  // output.
  EXPECT_TRUE(job.config.collectInsets);
  uint16_t bin = 0;
  EXPECT_TRUE(out->manualDuplexBin(bin));
  EXPECT_EQ(bin, 3);
  EXPECT_TRUE(out->manualDuplexReverse());
  // This flag is missing from the scripted answer, so it has to read as false although manual
  // duplex itself is on.
  EXPECT_FALSE(out->manualDuplexHoldFronts());
  uint32_t v = 0;
  EXPECT_TRUE(out->thinLineHints(v));
  EXPECT_EQ(v, 5u);
  EXPECT_TRUE(out->bandSizeMax(v));
  EXPECT_EQ(v, 65536u);
  float over = 0;
  EXPECT_TRUE(out->overstrike(over));
  EXPECT_FLOAT_EQ(over, 200.0f);  // capped at 2000 tenths of a percent
  ASSERT_TRUE(out->queryMedia(a4Page(), nullptr));
  // Called after queryMedia because the pen scale fallback needs the resolution: min(600, 600) / 2
  // = 300.
  out->sideSettings();
  EXPECT_TRUE(out->brushScaleDpi(v));
  EXPECT_EQ(v, 150u);
  EXPECT_TRUE(out->penScaleDpi(v));
  EXPECT_EQ(v, 300u);  // not handled: half the smaller resolution
  EXPECT_EQ(job.config.thinStrokeIndex, 0u);
  // The stroke width is in 1/96 inch units: one dot at the fallback's 300 dpi is 96 / 300 = 0.32.
  EXPECT_FLOAT_EQ(job.config.thinStroke, 96.0f / 300.0f);
}

// Makes slot 15, the sheet's end, return a failure code and checks its translation to the filter's
// own error. A code without a translation, such as -99, becomes the unspecified error.
TEST(OutputJob, ModuleCodesOfTheCalls) {
  tsupport::TempDir dir("out_job_");
  struct Case {
    const char* script;
    uint32_t lastError;
    bool aborted;
  };
  const Case cases[] = {
      {"rc 15 -13", cimErrRedrive, false},  // sheet end asks for the sequence again
      {"rc 15 -12", cimErrCancel, true},    // cancel stops the job
      {"rc 15 -6", cimErrWrite, false},
      {"rc 15 -99", cimErrUnspecified, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Script s(dir, "codes");
    s.slots("plain").line(c.script).install();
    OutJob job;
    auto out = job.make();
    // Called without a job, document or sheet begun: the test needs nothing but the return code of
    // this one slot.
    EXPECT_FALSE(out->sheetEnd());
    EXPECT_EQ(out->lastErrorCode(), c.lastError);
    // Cancel is the one code of the four that also raises the abort request; the others leave that
    // decision to the caller.
    EXPECT_EQ(job.progress.abortRequested(), c.aborted);
    // A later call that succeeds resets the last error, so a caller has to read the code before
    // going on.
    EXPECT_TRUE(out->jobEnd());
    EXPECT_EQ(out->lastErrorCode(), 0u);
  }
}

// A blank side goes to slot 10 when the module has it. Otherwise the output begins the side
// itself, sends erased bands unless a capability makes them needless, and ends the side.
TEST(OutputJob, BlankSidesWithoutBlankCallbacks) {
  tsupport::TempDir dir("out_job_");
  struct Case {
    const char* slots;
    uint32_t caps;
    // A positive number stands for more than one band; the exact count is not compared.
    int bands;  // -1: the module's blank-side slot
  };
  const Case cases[] = {
      {"plain", 0, -1},
      {"0 1 4 5 7 8 9 11 12 13 15", 0, 3},  // erased bands in format B
      {"0 1 4 5 7 8 9 11 12 13 15", VYO_CAPS_BAND_SKIP, 0},
      {"0 1 4 5 7 8 9 11 12 13 15", VYO_CAPS_TRIM_SIDE_TO_CONTENT, 0},  // nothing to print on the side
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slots);
    Script s(dir, "blank");
    VyoMediaFormat m = grayAnswer(100);
    s.slots(c.slots).answerValue(VYO_QUERY_MEDIA_FORMAT, m).answerValue(VYO_QUERY_CAPS, c.caps);
    // Forces a split: 827 one-bit pixels need at least 104 bytes a row, so 1169 rows take 121,576
    // bytes or more, far above this maximum of 12,000.
    s.answerValue(VYO_QUERY_BAND_SIZE_MAX, uint32_t(12000)).install();
    OutJob job;
    auto out = job.make();
    ASSERT_TRUE(out->documentBegin(nullptr, 0, 1));
    ASSERT_TRUE(out->queryMedia(a4Page(), nullptr));
    ASSERT_TRUE(out->sideBlank(a4Page(), nullptr)) << out->lastErrorCode();
    out.reset();
    const auto calls = s.calls();
    // With the module's own blank slot no band may arrive, and the checks on bands below do not
    // apply.
    if (c.bands < 0) {
      EXPECT_NE(find(calls, 10), nullptr);
      EXPECT_EQ(find(calls, 1), nullptr);
      continue;
    }
    int bands = 0;
    uint32_t rows = 0;
    for (const Call& call : calls) {
      if (call.slot != 1) continue;
      ++bands;
      const auto r = call.items[0].as<VyoRaster>();
      EXPECT_EQ(r.format, OCM_COLOR_GRAY1);
      EXPECT_EQ(r.planes[0].present, 0u);  // nothing drawn
      rows += r.height;
      for (uint8_t b : call.items[1].bytes) ASSERT_EQ(b, 0);  // 1-bit gray, ink ones: erased is 0
    }
    EXPECT_EQ(bands > 1, c.bands > 0) << bands;
    if (c.bands) {
      // The band heights add up to the full side, so the erased bands reach its last row.
      EXPECT_EQ(rows, 1169u);
    }
    // The side is framed by begin and end even when its bands are skipped, so the module still
    // counts it.
    EXPECT_NE(find(calls, 9), nullptr);   // side begin
    EXPECT_NE(find(calls, 11), nullptr);  // side end
  }
}

// A module without a slot for blank sheets gets an ordinary sheet made of blank sides, two of them
// here because the ticket asks for duplex.
TEST(OutputJob, BlankSheetWithoutBlankCallbacks) {
  tsupport::TempDir dir("out_job_");
  Script s(dir);
  s.slots("0 4 5 7 8 9 10 11 12 13 15").answerValue(VYO_QUERY_MEDIA_FORMAT, grayAnswer(100)).install();
  OutJob job;
  ptTicket* t = job.ticket(R"(<psf:Feature name="psk:DocumentDuplex"><psf:Option name="psk:TwoSidedLongEdge"/></psf:Feature>)");
  auto out = job.make();
  ASSERT_TRUE(out->queryMedia(a4Page(), t));
  // Long-edge duplex reads as 2. This value is what makes the sheet below consist of two sides.
  EXPECT_EQ(out->side().duplex, 2u);
  ASSERT_TRUE(out->sheetBlank(a4Page(), t, 1));
  out.reset();
  std::vector<uint32_t> order;
  // Besides the queries, this drops the log entries numbered from 100 up, which frame the run and
  // are not slots a script lists.
  for (uint32_t slot : slots(s.calls()))
    if (slot != 12 && slot < 100) order.push_back(slot);
  // Sheet begin, a blank side for the front and one for the back, sheet end.
  EXPECT_EQ(order, (std::vector<uint32_t>{13, 10, 10, 15}));
}

// sideBegin turns the content rectangle into the one the module is told. With alignment, left and
// top move down to a multiple and right and bottom move up, so content is not cut off: {10, 20,
// 100, 200} becomes {8, 16, 104, 224}.
TEST(OutputJob, SideRectangleTrimmingAndHints) {
  tsupport::TempDir dir("out_job_");
  struct Case {
    uint32_t caps;
    // A further script line that answers the alignment or override query, or empty when the case
    // needs neither.
    std::string extra;
    qzrRect_t expected;
  };
  // Side of 827 x 1169 at 100 dpi, printable {50, 50, 777, 1119}; content {10, 20, 100, 200}.
  const Case cases[] = {
      {0, "", {0, 0, 827, 1169}},
      {VYO_CAPS_TRIM_LEFT, "", {50, 0, 827, 1169}},
      {VYO_CAPS_TRIM_SIDE_TO_PRINTABLE, "", {50, 50, 777, 1119}},
      {VYO_CAPS_TRIM_SIDE_TO_PRINTABLE | VYO_CAPS_TRIM_TOP, "", {50, 20, 777, 1119}},
      {VYO_CAPS_TRIM_SIDE_TO_CONTENT, "", {10, 20, 100, 200}},
      {VYO_CAPS_TRIM_SIDE_TO_CONTENT | VYO_CAPS_TRIM_ALIGN, "query 8 0 08000000100000000800000020000000",
       {8, 16, 104, 224}},
      {VYO_CAPS_TRIM_SIDE_TO_CONTENT | VYO_CAPS_TRIM_ALIGN, "query 8 0 00000000010000000100000001000000",
       {10, 20, 100, 200}},  // an alignment of 0 leaves the rectangle
      {VYO_CAPS_TRIM_SIDE_TO_CONTENT | VYO_CAPS_TRIM_OVERRIDE, "query 13 0 01000000020000000300000004000000",
       {1, 2, 3, 4}},
      {VYO_CAPS_TRIM_SIDE_TO_CONTENT | VYO_CAPS_TRIM_OVERRIDE, "query 13 0 05000000020000000300000004000000",
       {10, 20, 100, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra + " caps " + std::to_string(c.caps));
    Script s(dir, "trim");
    s.slots("all").answerValue(VYO_QUERY_MEDIA_FORMAT, grayAnswer(100)).answerValue(VYO_QUERY_CAPS, c.caps);
    // Switches on an option that has nothing to do with application data, so the hint for that
    // data has to be left out below.
    s.answerValue(VYO_QUERY_OPTIONS, VYO_OPTION_THINLINE_HINTS).line(c.extra).install();
    OutJob job;
    auto out = job.make();
    ASSERT_TRUE(out->documentBegin(nullptr, 0, 1));
    cimOutPage page = a4Page();
    page.contentFlags = 0x800 | 0x8 | 0x1 | 0x200;  // text, linear gradients, colour, application data
    ASSERT_TRUE(out->queryMedia(page, nullptr));
    // In and out: it goes in as the content's bounds and comes back as the trimmed rectangle.
    qzrRect_t rect{10, 20, 100, 200};
    ASSERT_TRUE(out->sideBegin(page, nullptr, 1, rect));
    EXPECT_EQ(rect.left, c.expected.left);
    EXPECT_EQ(rect.top, c.expected.top);
    EXPECT_EQ(rect.right, c.expected.right);
    EXPECT_EQ(rect.bottom, c.expected.bottom);
    out.reset();
    const auto calls = s.calls();
    const Call* side = find(calls, 29);
    ASSERT_NE(side, nullptr);
    // Application data is dropped without its option.
    EXPECT_EQ(side->items[0].as<VyoSideInfo>().hint, uint32_t(VYO_HINT_TYPE_TEXT | VYO_HINT_TYPE_GRAPHICS |
                                                               VYO_HINT_INFO_COLOR));
  }
}

// Bytes that the module writes during a callback, here slot 8 at the job's end, land in the job's
// sink in the order written.
TEST(OutputJob, JobDataReachesTheDestination) {
  tsupport::TempDir dir("out_job_");
  Script s(dir);
  s.slots("plain").line("write 8 454e44").install();
  OutJob job;
  auto out = job.make();
  ASSERT_TRUE(out->jobEnd());
  EXPECT_EQ(job.sink.bytes, "END");
  // The output object doubles as the context handle the module writes through. The write is
  // appended and returns 0 on success, here outside a callback.
  EXPECT_EQ(VyxJobDataWrite(static_cast<VyxOutputContext*>(out.get()), "xy", 2), 0);
  EXPECT_EQ(job.sink.bytes, "ENDxy");
}

}  // namespace

namespace {

using namespace outtest;

// Covers the module's wishes for band heights and the trimming of a band to content. A height
// answer is either fixed or a multiple, so at most one of the two getters succeeds.
TEST(OutputJob, BandHeightsAndBandTrimming) {
  tsupport::TempDir dir("out_job_");
  struct Case {
    uint32_t caps;
    std::string answers;
    bool fixed, multiple;
    uint32_t height;
    bool trims;
    qzrRect_t trimmed;
  };
  // The content lies inside the band on all four sides, so a trimmed edge differs from an
  // untrimmed one.
  const qzrRect_t band{0, 0, 827, 64}, content{13, 5, 201, 40};
  const Case cases[] = {
      {VYO_CAPS_BAND_HEIGHT, "query 11 0 0000000040000000", true, false, 64, false, band},
      {VYO_CAPS_BAND_HEIGHT, "query 11 0 0100000020000000", false, true, 32, false, band},
      {VYO_CAPS_BAND_HEIGHT, "query 11 -1 0100000020000000", false, false, 0, false, band},  // failed: both 0
      {0, "query 11 0 0000000040000000", false, false, 0, false, band},  // not asked without the capability
      {VYO_CAPS_TRIM_BAND_TO_CONTENT, "", false, false, 0, true, content},
      {VYO_CAPS_TRIM_SIDE_TO_CONTENT | VYO_CAPS_TRIM_LEFT, "", false, false, 0, true, {13, 0, 827, 64}},
      {VYO_CAPS_TRIM_BAND_TO_CONTENT | VYO_CAPS_TRIM_ALIGN, "query 8 0 08000000010000001000000001000000", false,
       false, 0, true, {8, 5, 208, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers + " caps " + std::to_string(c.caps));
    Script s(dir, "heights");
    s.slots("plain").answerValue(VYO_QUERY_CAPS, c.caps).answerValue(VYO_QUERY_MEDIA_FORMAT, grayAnswer(100));
    s.line(c.answers).install();
    OutJob job;
    auto out = job.make();
    ASSERT_TRUE(out->documentBegin(nullptr, 0, 1));
    ASSERT_TRUE(out->queryMedia(a4Page(), nullptr));
    // The getters below report what was collected by this point, so it has to run before them.
    out->sideSettings();
    uint32_t h = 0;
    EXPECT_EQ(out->bandHeightFixed(h), c.fixed);
    // The height is compared just when the getter reports one; after a refusal h carries no
    // meaning.
    if (c.fixed) {
      EXPECT_EQ(h, c.height);
    }
    EXPECT_EQ(out->bandHeightMultiple(h), c.multiple);
    if (c.multiple) {
      EXPECT_EQ(h, c.height);
    }
    qzrRect_t viaRaster = band;
    // Goes through the base class, as the raster side does, and must agree with the trimRect call
    // below.
    static_cast<qzrOut&>(*out).bandTrimRect(content, viaRaster);  // the band loop's form
    EXPECT_EQ(viaRaster.left, c.trimmed.left);
    EXPECT_EQ(viaRaster.right, c.trimmed.right);
    qzrRect_t r = band;
    // The result tells whether trimming applies. When it is false the rectangle has to stay as it
    // was, which is why those cases expect the band itself.
    EXPECT_EQ(out->trimRect(content, r), c.trims);
    EXPECT_EQ(r.left, c.trimmed.left);
    EXPECT_EQ(r.top, c.trimmed.top);
    EXPECT_EQ(r.right, c.trimmed.right);
    EXPECT_EQ(r.bottom, c.trimmed.bottom);
    uint32_t align[4] = {};
    if (c.caps & VYO_CAPS_TRIM_ALIGN) {
      ASSERT_TRUE(out->trimAlign(align));
      // Horizontal steps for the left and right edges. Content from 13 to 201 widens to 8 and 208,
      // since 208 is the next multiple of 16.
      EXPECT_EQ(align[0], 8u);
      EXPECT_EQ(align[2], 16u);
    } else {
      EXPECT_FALSE(out->trimAlign(align));
    }
  }
}

}  // namespace
