// Media negotiation: the request the module gets, the side geometry and printable rectangle for every
// paper of the shared table (checked by a python evaluation in single precision), the answer's checks,
// formats, and the side media override.
#include <cstdio>
#include <fstream>
#include <string>

#include "config/cfg_paper.h"
#include "filter/output/out_codes.h"
#include "filter/output/out_page.h"
#include "package/page.h"
#include "tests/filter/output/out_fixture.h"

namespace {

using namespace outtest;

// Checks how a page, a ticket and the module's media answer combine into the geometry and pixel
// formats of a side. Most tests script an answer, call queryMedia and read the result from side(),
// while one looks at the request record in the module's log instead. A usable answer is needed
// before the side can be read, and sideMediaOverride works on the side that an earlier queryMedia
// left behind. The sweep over the paper table leaves its arithmetic to an external script, which
// gets inputs and results as rows of text.
TEST(OutputMedia, EveryPaperBothOrientationsEveryFeedEdge) {
  tsupport::TempDir dir("out_media_");
  const std::string table = dir.file("media.csv");
  std::ofstream csv(table);
  for (uint8_t feed : {0, 1, 2}) {
    Script s(dir, "feed" + std::to_string(feed));
    VyoMediaFormat m = grayAnswer(600, feed);
    // Differs from the 600 across, so that mixing up the two axes when a side is turned changes
    // the result.
    m.yResolution = 300;
    // Logging is off because this sweep reads nothing from the log and makes a query for each
    // paper and orientation.
    s.noLog().slots("plain").answerValue(VYO_QUERY_MEDIA_FORMAT, m).install();
    OutJob job;
    auto out = job.make();
    for (int row = 0; row < cfgPaperCount; ++row) {
      const cfgPaperSize& p = cfgPaperSizes[row];
      // Entries without a positive size have no fixed dimensions to test.
      if (p.width <= 0 || p.height <= 0) continue;
      for (uint32_t orientation : {0u, 1u}) {
        cimOutPage page;
        // Converts tenths of a millimetre to 1/96 inch: an inch is 254 tenths, so 2100 becomes
        // about 793.70. The arithmetic stays in float to match the checker's single precision.
        page.mediaWidth = static_cast<float>(p.width) * 96.0f / 254.0f;
        page.mediaHeight = static_cast<float>(p.height) * 96.0f / 254.0f;
        page.orientation = orientation;
        // The four margins differ, so edges that are swapped or mirrored while the side is turned
        // show up in the printable rectangle.
        page.imageable = {12.5f, 25.0f, page.mediaWidth - 12.25f, page.mediaHeight - 37.75f};
        // One output serves the whole table for a feed edge, so a query also has to replace what
        // the previous paper left in the side.
        ASSERT_TRUE(out->queryMedia(page, nullptr)) << row;
        const cimOutSide& side = out->side();
        char line[512];
        // Nine significant digits are enough to bring a float back exactly. Inputs come first,
        // then results; the checker reads the columns by this layout, so both have to change
        // together.
        std::snprintf(line, sizeof line, "%d,%u,%u,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%d,%d,%u,%d,%d,%d,%d\n", row,
                      orientation, feed, double(page.mediaWidth), double(page.mediaHeight),
                      double(page.imageable.left), double(page.imageable.top), double(page.imageable.right),
                      double(page.imageable.bottom), side.width, side.height, side.landscape, side.printable.left,
                      side.printable.top, side.printable.right, side.printable.bottom);
        csv << line;
      }
    }
  }
  // Closing writes out what is still buffered; without it the checker could read a truncated
  // table.
  csv.close();
  const std::string cmd =
      "/usr/bin/python3 " + std::string(TOVREL_SOURCE_DIR) + "/tests/filter/output/check_media.py " + table;
  // The checker reports through its exit status, and the command is printed on failure so it can
  // be run again by hand.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Looks at what the module is asked: resolution, duplex and media type come from the ticket, the
// size from the page.
TEST(OutputMedia, RequestFromPageAndTicket) {
  tsupport::TempDir dir("out_media_");
  Script s(dir);
  s.slots("plain").answerValue(VYO_QUERY_MEDIA_FORMAT, grayAnswer()).install();
  OutJob job;
  ptTicket* t = job.ticket(R"(<psf:Feature name="psk:PageResolution"><psf:Option>
  <psf:ScoredProperty name="psk:ResolutionX"><psf:Value xsi:type="xsd:integer">300</psf:Value></psf:ScoredProperty>
  <psf:ScoredProperty name="psk:ResolutionY"><psf:Value xsi:type="xsd:integer">200</psf:Value></psf:ScoredProperty>
</psf:Option></psf:Feature>
<psf:Feature name="psk:JobDuplexAllDocumentsContiguously"><psf:Option name="psk:TwoSidedShortEdge"/></psf:Feature>
<psf:Feature name="psk:PageMediaType"><psf:Option name="psk:Transparency"/></psf:Feature>)");
  auto out = job.make();
  cimOutPage page = a4Page();
  page.orientation = 1;  // landscape: the request is turned, then ordered width <= height
  ASSERT_TRUE(out->queryMedia(page, t));
  out.reset();
  const auto calls = s.calls();
  // Other settings go through slot 12 too, so the query's code in the first item decides. The loop
  // keeps the last match.
  const Call* q = nullptr;
  for (const Call& c : calls)
    if (c.slot == 12 && c.items[0].u32() == VYO_QUERY_MEDIA_FORMAT) q = &c;
  ASSERT_NE(q, nullptr);
  // The record's size goes along with it, and the last check does the same for the buffer that
  // takes the answer.
  EXPECT_EQ(q->items[1].u32(), sizeof(VyoMediaRequest));
  const auto r = q->items[2].as<VyoMediaRequest>();
  EXPECT_EQ(r.xResolution, 300u);
  EXPECT_EQ(r.yResolution, 200u);
  // Short-edge duplex is 1 in the request.
  EXPECT_EQ(r.duplex, 1u);
  EXPECT_EQ(r.inputBin, 7u);
  // Thousandths of an inch: 210 mm / 25.4 = 8.267 and 297 mm / 25.4 = 11.692. Width stays the
  // smaller one although the page is landscape.
  EXPECT_EQ(r.width, 8267u);
  EXPECT_EQ(r.height, 11692u);
  EXPECT_STREQ(r.mediaType, "Transparency");
  EXPECT_EQ(q->items[5].u32(), sizeof(VyoMediaFormat));
}

// Starts from a valid gray answer and spoils one field per case, so a rejection has a single
// cause. A 16-bit format is refused or accepted depending on the module's slots.
TEST(OutputMedia, AnswerChecks) {
  tsupport::TempDir dir("out_media_");
  struct Case {
    const char* name;
    // Changes the valid answer in place; the lambdas capture nothing, so a plain function pointer
    // can hold them.
    void (*edit)(VyoMediaFormat&);
    std::string slots;
    bool accepted;
  };
  const Case cases[] = {
      {"gray B", [](VyoMediaFormat&) {}, "plain", true},
      {"resolution 0", [](VyoMediaFormat& m) { m.yResolution = 0; }, "plain", false},
      {"no format", [](VyoMediaFormat& m) { m.flags = 0; }, "plain", false},
      {"49 bits", [](VyoMediaFormat& m) { m.formatB.bitsPerPixel = 49; }, "plain", false},
      {"no planes", [](VyoMediaFormat& m) { m.formatB.count = 0; }, "plain", false},
      {"9 planes", [](VyoMediaFormat& m) { m.formatB.count = 9; }, "plain", false},
      {"5-bit plane", [](VyoMediaFormat& m) { m.formatB.colorants[0].bits = 5; }, "plain", false},
      {"negative plane resolution", [](VyoMediaFormat& m) { m.formatB.colorants[0].xResolution = uint32_t(-1); },
       "plain", false},
      {"16-bit without the extended slots", [](VyoMediaFormat& m) { m.formatB.flags |= VYO_FORMAT_16BIT; }, "plain",
       false},
      {"16-bit with them", [](VyoMediaFormat& m) { m.formatB.flags |= VYO_FORMAT_16BIT; }, "plain 20 21 22 23 31 32",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VyoMediaFormat m = grayAnswer();
    c.edit(m);
    Script s(dir, "check");
    s.slots(c.slots).answerValue(VYO_QUERY_MEDIA_FORMAT, m).install();
    OutJob job;
    auto out = job.make();
    EXPECT_EQ(out->queryMedia(a4Page(), nullptr), c.accepted);
    if (!c.accepted) {
      // An answer that arrives but fails the checks has no module code to pass on, so the error is
      // the general one.
      EXPECT_EQ(out->lastErrorCode(), cimErrUnspecified);
    }
  }
  // A failed query keeps the module's code.
  Script s(dir, "failed");
  // Here the query itself fails with -9, which is translated to its own error and not covered by
  // the general one above.
  s.slots("plain").answer(VYO_QUERY_MEDIA_FORMAT, "", -9).install();
  OutJob job;
  auto out = job.make();
  EXPECT_FALSE(out->queryMedia(a4Page(), nullptr));
  EXPECT_EQ(out->lastErrorCode(), cimErrCms);
}

// The module's feed edge decides the side's shape, with the page's orientation as the choice when
// the module accepts either. Feed 1 brings a landscape page back to 827 x 1169.
TEST(OutputMedia, FeedEdgeTurnsTheSide) {
  tsupport::TempDir dir("out_media_");
  struct Case {
    uint8_t feed;
    uint32_t orientation;
    int32_t width, height;
    // Describes the resulting side, not the request: it is 1 in the cases where the width comes
    // out larger than the height.
    uint32_t landscape;
  };
  // A4 at 100 dpi: 827 x 1169.
  const Case cases[] = {
      {2, 0, 1169, 827, 1},  // long edge first for a portrait request: landscape, swapped
      {0, 0, 827, 1169, 0},  // either: the request's shape
      {0, 1, 1169, 827, 1},
      {1, 1, 827, 1169, 0},
  };
  for (const Case& c : cases) {
    Script s(dir, "feed");
    s.slots("plain").answerValue(VYO_QUERY_MEDIA_FORMAT, grayAnswer(100, c.feed)).install();
    OutJob job;
    auto out = job.make();
    cimOutPage page = a4Page();
    page.orientation = c.orientation;
    ASSERT_TRUE(out->queryMedia(page, nullptr));
    EXPECT_EQ(out->side().width, c.width) << int(c.feed) << " " << c.orientation;
    EXPECT_EQ(out->side().height, c.height);
    EXPECT_EQ(out->side().landscape, c.landscape);
  }
}

// An answer with both formats, checked through the side's four pixel formats: one to render in and
// one to deliver for A and for B.
TEST(OutputMedia, FormatsFromTheAnswer) {
  tsupport::TempDir dir("out_media_");
  VyoMediaFormat m = grayAnswer(600);
  // Added to the flags already set, so the gray format B from grayAnswer stays valid beside A.
  m.flags |= VYO_MEDIA_FORMAT_A | VYO_MEDIA_MIRRORED | VYO_MEDIA_ROTATE180;
  m.duplexMode = VYO_DUPLEX_MODE_ROTATED;
  m.inputBin = 0xFFFE;
  m.formatA.format = OCM_COLOR_CMYK4;
  m.formatA.flags = VYO_FORMAT_WHITE_HI;
  m.formatA.bitsPerPixel = 32;
  m.formatA.count = 4;
  for (uint32_t i = 0; i < 4; ++i) m.formatA.colorants[i].bits = 1;
  m.formatA.colorants[1].flags = VYO_FORMAT_PLANE_BLACK_HI;
  // This plane alone runs at 1200 across while the media is at 600; that difference marks the
  // output format as multi-resolution.
  m.formatA.colorants[3].xResolution = 1200;
  m.formatA.colorants[3].yResolution = 600;
  Script s(dir);
  s.slots("plain").answerValue(VYO_QUERY_MEDIA_FORMAT, m).install();
  OutJob job;
  auto out = job.make();
  ASSERT_TRUE(out->queryMedia(a4Page(), nullptr));
  const cimOutSide& side = out->side();
  EXPECT_EQ(out->formatWordA(), OCM_COLOR_CMYK4);
  EXPECT_EQ(out->formatWordB(), OCM_COLOR_GRAY1);
  EXPECT_EQ(side.mirrored, 1);
  EXPECT_EQ(side.rotate180, 1);
  EXPECT_EQ(side.rotatedBacks, 1);
  // The bin is read as a signed 16-bit number: 0xFFFE is 65534 - 65536 = -2.
  EXPECT_EQ(side.inputBin, -2);
  EXPECT_EQ(side.renderA.id, 8u);
  EXPECT_EQ(side.renderA.profileId, 5u);
  // Rendering uses one interleaved plane of four components in 32 bits, while the output below is
  // split into four planes.
  EXPECT_EQ(side.renderA.planes[0].bitsPerSample, 32);
  EXPECT_EQ(side.renderA.planes[0].components, 4);
  EXPECT_EQ(side.renderA.planes[0].flags, qzrPlaneFormat_t::flBlankOnes);
  EXPECT_EQ(side.outputA.id, 10u);
  EXPECT_EQ(side.outputA.planeCount, 4u);
  EXPECT_EQ(side.outputA.planes[0].flags, qzrPlaneFormat_t::flBlankOnes);  // white-high by the format
  EXPECT_EQ(side.outputA.planes[1].flags, qzrPlaneFormat_t::flInkOnes);   // black-high wins
  EXPECT_EQ(side.outputA.planes[3].hSampling, 1200u);
  EXPECT_EQ(side.outputA.flags & qzrPixelFormat_t::flMultiResolution, qzrPixelFormat_t::flMultiResolution);
  EXPECT_EQ(side.renderB.id, 11u);
  EXPECT_EQ(side.renderB.profileId, 3u);  // gray
  EXPECT_EQ(side.outputB.id, 13u);
  // Format B keeps one resolution throughout, so it carries none of A's flags.
  EXPECT_EQ(side.outputB.flags, 0u);
  // The raster side's view of the same formats.
  EXPECT_EQ(out->pixelFormat(10), &side.outputA);
  EXPECT_EQ(out->pixelFormat(11), &side.renderB);
  // An id that belongs to none of the four formats gives null, so callers have to check the
  // result.
  EXPECT_EQ(out->pixelFormat(9), nullptr);
  const qzrOut& raster = *out;
  // With both formats on offer, the raster base class starts with A's pair.
  EXPECT_EQ(raster.renderFormat.id, 8u);
  EXPECT_EQ(raster.outputFormat.id, 10u);
}

// A side may get other media than its sheet, but the module is asked just when it has set the
// option for it. With the option set, a missing answer is an error.
TEST(OutputMedia, SideMediaOverride) {
  tsupport::TempDir dir("out_media_");
  VyoMediaFormat over = grayAnswer(300, VYO_FEEDEDGE_LONG);
  struct Case {
    std::string script;
    bool ok;
    uint32_t lastError;
  };
  const Case cases[] = {
      {"query 4 0 20000000\nquery 15 0 " + hexOf(over), true, 0},
      {"query 4 0 20000000", false, cimErrUnsupported},  // the override query not handled
      {"query 4 0 00000000", true, 0},                   // without the option nothing is asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Script s(dir, "override");
    s.slots("plain").answerValue(VYO_QUERY_MEDIA_FORMAT, grayAnswer(100)).line(c.script).install();
    OutJob job;
    auto out = job.make();
    // Comes first because the override takes its size from the side this call sets up.
    ASSERT_TRUE(out->queryMedia(a4Page(), nullptr));
    EXPECT_EQ(out->sideMediaOverride(a4Page(), nullptr), c.ok);
    EXPECT_EQ(out->lastErrorCode(), c.lastError);
    if (c.ok && c.script.find("query 15") != std::string::npos) {
      // The current side (8270 x 11690 thousandths) turned long edge first at 300 dpi.
      EXPECT_EQ(out->side().width, 3507);
      EXPECT_EQ(out->side().height, 2481);
      EXPECT_EQ(out->side().landscape, 1u);
    }
  }
}

// Builds the page description from a page part and a ticket: the orientation comes from the
// ticket, the flags from the part.
TEST(OutputMedia, PageOfAPart) {
  OutJob job;
  ptTicket* t = job.ticket(R"(<psf:Feature name="psk:PageOrientation"><psf:Option name="psk:Landscape"/></psf:Feature>)");
  xpsPage page(u"/p.fpage", job.tickets.package, nullptr);
  page.setFlags(xpsPage::flagNoBackSide);
  const cimOutPage p = cimOutPageOf(page, t);
  EXPECT_EQ(p.orientation, 1u);
  EXPECT_EQ(p.pageFlags & cimOutPage::flagNoBackSide, cimOutPage::flagNoBackSide);
  EXPECT_EQ(p.contentFlags, 0u);  // no tree loaded
  // A null ticket is allowed and gives portrait.
  EXPECT_EQ(cimOutPageOf(page, nullptr).orientation, 0u);
}

}  // namespace
