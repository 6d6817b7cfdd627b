// Whole jobs through the module's callbacks, checked by the python job-stream checker (lines, order,
// chunk framing, DOTCOUNT) and jbigkit's decoder (every page equals the bands delivered).
#include <array>
#include <memory>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "job_runner.h"
#include "platform/pal_profile.h"

using bhost::Job;
using bjob::Doc;
using bjob::Page;
using bjob::Sheet;

namespace {

// A page that run() delivers through sideBlank instead of bands. Its rows stay empty, and
// expected() returns a bitmap of zero bytes for it, so the checker must decode pure white.
Page blankPage() {
  Page p;
  p.blank = true;
  return p;
}

// Shapes with edges at odd columns and a band of noise.
Page shapes(const Sheet& s, uint32_t seed = 1) {
  // The standard fixes the output of mt19937, so a seed gives the same noise on every run. The
  // seed changes nothing but the noise band; the box and the stripes are the same on each page.
  std::mt19937 rng(seed);
  std::vector<uint8_t> noise(4096);
  for (uint8_t& v : noise) v = static_cast<uint8_t>(rng());
  return bjob::pageOf(s, [&](uint32_t x, uint32_t y) {
    // Both side edges fall inside a byte: 101 is 12 * 8 + 5 and 733 is 91 * 8 + 5. A packing error
    // of a few bits therefore changes the decoded page.
    if (x >= 101 && x < 733 && y >= 57 && y < 411) return true;
    // Stripes three pixels wide that move one pixel right every three rows: at y = 30 they cover x
    // = 10 to 12, then 107 to 109. Left of y / 3 the unsigned subtraction wraps and the stripes
    // change phase there, which does no harm because the expected bitmap comes from the same rows.
    if ((x - y / 3) % 97 < 3) return true;
    // Noise hardly compresses, so the height of this band matters: 100 rows of 319 bytes are
    // 31,900 bytes, just under a 32 KB chunk. OnePageFramedAndDecoded needs a page of these shapes
    // to fit in one chunk, and a taller band could break that.
    if (y >= 2000 && y < 2100) return (noise[(x * 7 + y * 13) % 4096] & 1) != 0;
    return false;
  });
}

// A document with one letter sheet that carries all the pages. Page i is drawn with seed + i, so a
// page that is swapped or repeated shows up in its noise. The fields stay empty, which gives the
// default settings block.
Doc oneDoc(int pages = 1, uint32_t seed = 1) {
  Doc d;
  Sheet s;
  for (int i = 0; i < pages; ++i) s.pages.push_back(shapes(s, seed + static_cast<uint32_t>(i)));
  d.sheets.push_back(s);
  return d;
}

// The lines of one letter page at 300 x 600 dpi with the default settings block.
std::vector<std::string> pageLines() {
  // The width is counted at 300 dpi and the length at 600: 8500 * 300 / 1000 = 2550 and 11000 *
  // 600 / 1000 = 6600. MEDIASOURCE is left out because the tests expect it once for a sheet,
  // before its first page, and not again for the second page.
  return {"PAGESTATUS=START", "ORIENTATION=PORTRAIT", "COPIES=1",     "DUPLEX=OFF",    "RESOLUTION=300",
          "PAPERWIDTH=2550",  "PAPERLENGTH=6600",     "PAPER=LETTER", "PAGESTATUS=END"};
}

// Joins the lists in the order given, so a test can spell out a whole stream from its header,
// pages and end and compare it with one equality, which also catches extra lines.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// What the checker reports ahead of the first sheet for a default settings block.
// TwoDocumentsAndManyChunks replaces the user name by its index 2, so the order of the entries
// matters beyond the comparison itself.
const std::vector<std::string> kHeader = {"<UEL>", "COMPRESS=JBIG", "USERNAME=", "COVER=OFF", "HOLD=OFF"};

// True when `run` occurs as neighbouring lines, not merely in order. This lets a test prove that a
// line is absent: {"USERNAME=", "HOLD=OFF"} matches only if no COVER line stands between the two.
bool contains(const std::vector<std::string>& lines, const std::vector<std::string>& run) {
  // The sum stands on the left because the sizes are unsigned: with 3 lines and a run of 5,
  // lines.size() - run.size() would wrap to a huge number and the comparison would read past the
  // end. An empty run matches at once if there is any position to try, even in an empty list.
  for (size_t i = 0; i + run.size() <= lines.size(); ++i)
    if (std::equal(run.begin(), run.end(), lines.begin() + static_cast<ptrdiff_t>(i))) return true;
  return false;
}

}  // namespace

// The smallest complete job. The lines are compared as a whole, so order, repetition and extra
// lines all count, while the exit status of the checker covers the framing and the decoded bitmap.
TEST(BrenmorJob, OnePageFramedAndDecoded) {
  Job job(nullptr);
  const bjob::Result r = bjob::run(job, {oneDoc()}, "one");
  EXPECT_EQ(r.parser, 0);
  EXPECT_TRUE(bjob::allZero(r.codes));
  EXPECT_EQ(r.lines, concat({kHeader, {"MEDIASOURCE=TRAY1"}, pageLines(), {"EOJ", "<UEL-END>"}}));
  ASSERT_EQ(r.pages.size(), 1u);
  // A page whose data fits one buffer is one DOTCOUNT, IMAGELEN and data group, written at page end.
  EXPECT_EQ(r.pages[0].substr(r.pages[0].rfind(' ')), " 1");
  // 15 bytes: the escape character and %-12345X make 9, @PJL makes 13, and the line end 15. No
  // line break may come between the UEL and @PJL.
  EXPECT_EQ(r.stream.substr(0, 15), "\x1b%-12345X@PJL\r\n");
  // 21 bytes from the end: 10 for the EOJ line with its line end, 9 for the UEL and 2 for the last
  // line end. Nothing may follow them.
  EXPECT_EQ(r.stream.substr(r.stream.size() - 21), "@PJL EOJ\r\n\x1b%-12345X\r\n");
}

// Covers what one small page cannot: data that spans many chunks, several pages on a sheet, and
// the change from one document to the next within a job.
TEST(BrenmorJob, TwoDocumentsAndManyChunks) {
  Job job(nullptr);
  Doc noisy;
  Sheet s;
  std::mt19937 rng(3);
  // pageOf asks for pixels row by row and rng is drawn only for y < 3000, so the seed fixes the
  // page. These rows hold 3000 * 2550 bits, about 956,000 bytes that barely compress, or some 29
  // chunks of 32 KB; the rows below are white.
  Page p = bjob::pageOf(s, [&](uint32_t, uint32_t y) { return y < 3000 && (rng() & 1); });
  // 77 does not divide the 6600 rows: 85 full bands cover 6545 of them and the last band has 55.
  // The module must accept a short last band.
  p.bandHeight = 77;
  // The rows are 319 bytes, so the stride becomes 324. A module that took the stride for the row
  // length would pick up the 0xFF padding.
  p.stridePad = 5;
  s.pages.push_back(p);
  s.pages.push_back(shapes(s, 9));
  noisy.sheets.push_back(s);
  Doc second = oneDoc();
  second.fields = {"userName=bob"};
  const bjob::Result r = bjob::run(job, {noisy, second}, "two");
  ASSERT_EQ(r.parser, 0) << r.dir;
  EXPECT_TRUE(bjob::allZero(r.codes));
  ASSERT_EQ(r.pages.size(), 3u);
  EXPECT_GT(std::stoi(r.pages[0].substr(r.pages[0].rfind(' '))), 10);  // noise needs many 32 KB chunks
  // The first document has no COPYEND; the second begins with one.
  std::vector<std::string> header2 = kHeader;
  header2[2] = "USERNAME=bob";
  EXPECT_EQ(r.lines, concat({kHeader, {"MEDIASOURCE=TRAY1"}, pageLines(), pageLines(), {"COPYEND"}, header2,
                             {"MEDIASOURCE=TRAY1"}, pageLines(), {"EOJ", "<UEL-END>"}}));
  // Two pages of the first document and one of the second: the count runs through the whole job,
  // is not restarted by documentBegin, and can still be read after jobEnd.
  EXPECT_EQ(job.c().pageCount, 3u);
}

// Three ways to a white page. Sheet a gives two pages, a blank side and a drawn one; sheet b gives
// two because backSide is not 0; sheet c gives one. That makes 5, with the drawn page at index 1.
TEST(BrenmorJob, BlankSidesAndSheetsAreWhitePages) {
  Job job(nullptr);
  Doc d;
  Sheet a;
  a.pages.push_back(blankPage());  // sideBlank
  a.pages.push_back(shapes(a));
  Sheet b;
  b.blank = true;
  b.backSide = 1;  // two pages of white
  Sheet c;
  c.blank = true;
  d.sheets = {a, b, c};
  const bjob::Result r = bjob::run(job, {d}, "blank");
  ASSERT_EQ(r.parser, 0) << r.dir;
  EXPECT_TRUE(bjob::allZero(r.codes));
  ASSERT_EQ(r.pages.size(), 5u);
  // Index 1, the drawn page, is left out. The fields start with the width and length and end with
  // the number of chunks, so a white page still sends one chunk of image data rather than none.
  for (size_t i : {0u, 2u, 3u, 4u}) EXPECT_EQ(r.pages[i], "2550 6600 0 1") << i;
}

// Each row changes a few settings and names the lines that must then stand next to each other.
// Limits are tested from both sides: paper codes 448 and 479 are custom while 447 and 480 are not,
// and media type 9 has a name while 10 drops the line. A hold key ends at a zero byte or after all
// six bytes, whichever comes first.
TEST(BrenmorJob, DocumentSettingsBecomeLines) {
  struct Case {
    const char* what;
    std::vector<std::string> fields;
    // Neighbouring lines of the stream. The neighbours are chosen so that a dropped line is proved
    // too: "duplex unknown" expects COPIES directly followed by RESOLUTION.
    std::vector<std::string> run;
  } cases[] = {
      {"hold", {"hold=1", "holdKey=hex:3132333400"}, {"HOLD=ON", "HOLDKEY=\"1234\""}},
      {"hold key of six bytes, unterminated", {"hold=1", "holdKey=123456", "userName=u"},
       {"USERNAME=u", "COVER=OFF", "HOLD=ON", "HOLDKEY=\"123456\""}},
      {"hold ignored for job kind 32", {"hold=1", "jobKind=32", "holdKey=9"}, {"COVER=OFF", "HOLD=OFF", "MEDIASOURCE=TRAY1"}},
      {"hold of another value is off", {"hold=2", "holdKey=9"}, {"COVER=OFF", "HOLD=OFF", "MEDIASOURCE=TRAY1"}},
      {"cover front", {"cover=1"}, {"COVER=FRONT", "HOLD=OFF"}},
      {"cover front copy", {"cover=2"}, {"COVER=FRONTCOPY", "HOLD=OFF"}},
      {"cover unknown", {"cover=3"}, {"USERNAME=", "HOLD=OFF"}},
      {"duplex long", {"duplex=2"}, {"COPIES=1", "DUPLEX=ON", "BINDING=LONGEDGE", "RESOLUTION=300"}},
      {"duplex short", {"duplex=3"}, {"COPIES=1", "DUPLEX=ON", "BINDING=SHORTEDGE", "RESOLUTION=300"}},
      {"duplex unknown", {"duplex=7"}, {"COPIES=1", "RESOLUTION=300"}},
      {"copies by quantity", {"copiesMode=1"}, {"ORIENTATION=PORTRAIT", "QTY=1", "DUPLEX=OFF"}},
      {"copies by quantity, negative", {"copiesMode=-1"}, {"ORIENTATION=PORTRAIT", "QTY=1", "DUPLEX=OFF"}},
      {"landscape", {"orientation=2"}, {"ORIENTATION=LANDSCAPE", "COPIES=1"}},
      {"media type", {"mediaType=9"}, {"HOLD=OFF", "MEDIATYPE=RECYCLED2SIDE", "MEDIASOURCE=TRAY1"}},
      {"media type out of range", {"mediaType=10"}, {"HOLD=OFF", "MEDIASOURCE=TRAY1"}},
      {"custom paper code", {"paperCode=450"}, {"PAPERLENGTH=6600", "PAPER=CUSTOM"}},
      {"custom paper, first code", {"paperCode=448"}, {"PAPERLENGTH=6600", "PAPER=CUSTOM"}},
      {"custom paper, qualifier 2", {"paperCode=479", "customQualifier=2"}, {"PAPERLENGTH=6600", "PAPER=CUSTOM"}},
      {"custom code with qualifier 1 is named by size", {"paperCode=450", "customQualifier=1"},
       {"PAPERLENGTH=6600", "PAPER=LETTER"}},
      {"code 447 is no custom size", {"paperCode=447"}, {"PAPERLENGTH=6600", "PAPER=LETTER"}},
      {"code 480 is no custom size", {"paperCode=480"}, {"PAPERLENGTH=6600", "PAPER=LETTER"}},
  };
  for (const Case& c : cases) {
    // A new job for each row, so that no setting of the previous document can carry over into this
    // one.
    Job job(nullptr);
    Doc d = oneDoc();
    d.fields = c.fields;
    const bjob::Result r = bjob::run(job, {d}, "settings");
    EXPECT_EQ(r.parser, 0) << c.what;
    EXPECT_TRUE(bjob::allZero(r.codes)) << c.what;
    EXPECT_TRUE(contains(r.lines, c.run)) << c.what;
    // On a mismatch the complete list of lines goes to the log, since `contains` cannot say which
    // line differed.
    if (!contains(r.lines, c.run))
      for (const std::string& l : r.lines) ADD_FAILURE() << "  " << l;
  }
}

// The first sheet of a document with a cover takes the cover's media type, HEAVY, and is preceded
// by COVERTRAY; the sheets after it return to PAPER. The sheet's own bin still sets MEDIASOURCE,
// even on the cover: bins 262 and 4 give MANUALFEED and 15 gives AUTO.
TEST(BrenmorJob, CoverSheetThenNormalSheets) {
  Job job(nullptr);
  Doc d;
  d.fields = {"cover=1", "coverMediaType=3", "coverTray=258", "mediaType=1"};
  for (uint32_t bin : {262u, 4u, 15u}) {
    Sheet s;
    s.bin = bin;
    s.pages.push_back(blankPage());
    d.sheets.push_back(s);
  }
  // The same document twice: what marks the first sheet must start again with each document, or
  // the second one would lose its cover lines.
  const bjob::Result r = bjob::run(job, {d, d}, "cover");
  ASSERT_EQ(r.parser, 0) << r.dir;
  // Keeps only media and cover lines, in stream order, with <UEL> to mark where a document starts.
  // "MEDIA" also catches COVERMEDIATYPE, and the closing <UEL-END> is not equal to <UEL> and stays
  // out.
  std::vector<std::string> media;
  for (const std::string& l : r.lines)
    if (l.find("MEDIA") != std::string::npos || l.find("COVER") != std::string::npos || l == "<UEL>") media.push_back(l);
  const std::vector<std::string> perDoc = {"<UEL>",        "COVER=FRONT",         "COVERMEDIATYPE=HEAVY",
                                           "MEDIATYPE=HEAVY", "COVERTRAY=TRAY2",  "MEDIASOURCE=MANUALFEED",
                                           "MEDIATYPE=PAPER", "MEDIASOURCE=MANUALFEED", "MEDIATYPE=PAPER",
                                           "MEDIASOURCE=AUTO"};
  EXPECT_EQ(media, concat({perDoc, perDoc}));
}

// Bins 257 to 261 are the five trays, 4, 6 and 262 are manual feed, and the other bins tried fall
// back to AUTO, among them 256 and 263 on either side of the range.
TEST(BrenmorJob, TraysOfEveryBin) {
  struct Case {
    uint32_t bin;
    const char* tray;
  } cases[] = {{257, "TRAY1"}, {258, "TRAY2"}, {259, "TRAY3"}, {260, "TRAY4"}, {261, "TRAY5"}, {4, "MANUALFEED"},
               {6, "MANUALFEED"}, {262, "MANUALFEED"}, {1, "AUTO"}, {2, "AUTO"}, {3, "AUTO"}, {5, "AUTO"}, {7, "AUTO"},
               {15, "AUTO"}, {256, "AUTO"}, {1024, "AUTO"}, {1025, "AUTO"}, {263, "AUTO"}, {0, "AUTO"}};
  // The position is the code that vyoTrayCode returns, so the order must not change: bin 259 gives
  // 3 and thus TRAY3, bin 6 gives 6 and thus MANUALFEED. A result outside 0 to 6 would index past
  // the array.
  constexpr std::array<const char*, 7> kTrays = {"AUTO", "TRAY1", "TRAY2", "TRAY3", "TRAY4", "TRAY5", "MANUALFEED"};
  for (const Case& c : cases) EXPECT_STREQ(kTrays[vyoTrayCode(c.bin)], c.tray) << c.bin;
}

// Runs all sizes through one job of blank sheets, which need no drawing, and compares the PAPER
// lines in order. The last rows bound the tolerance: 99 thousandths off on both sides is still A4,
// 110 on one side is CUSTOM.
TEST(BrenmorJob, EveryPaperOfTheTable) {
  struct Row {
    int32_t w, l;
    const char* name;
  } rows[] = {
      {11692, 16535, "A3"}, {10118, 14330, "JISB4"}, {8267, 11692, "A4"}, {7165, 10118, "JISB5"}, {5826, 8267, "A5"},
      {8267, 12992, "FLS"}, {8503, 12992, "FLS"}, {8661, 12992, "FLS"}, {8110, 13267, "FLS"}, {7992, 12992, "FLS"},
      {11000, 17000, "LEDGER"}, {11000, 14000, "CUSTOM"}, {8500, 14000, "LEGAL"}, {8500, 11000, "LETTER"},
      {5500, 8500, "INVOICE"}, {4125, 9500, "CUSTOM"}, {3625, 6500, "CUSTOM"}, {4488, 6377, "CUSTOM"},
      {4330, 8661, "CUSTOM"}, {4724, 6929, "CUSTOM"}, {4133, 9251, "CUSTOM"}, {3858, 7480, "CUSTOM"},
      {7677, 10629, "MLTM16K"}, {10629, 15354, "MLTM8K"}, {3937, 5826, "CUSTOM"},
      {5000, 5000, "CUSTOM"},   // no row
      {11000, 8500, "LETTER"},  // landscape: the smaller side is the width
      {8267 + 99, 11692 - 99, "A4"}, {8267 + 110, 11692, "CUSTOM"},
  };
  Job job(nullptr);
  Doc d;
  for (const Row& row : rows) {
    // The name must depend on the physical size and not on the pixel counts, so each size is sent
    // at two resolutions that give different widths in pixels.
    for (VyoPoint res : {VyoPoint{300, 600}, VyoPoint{200, 600}}) {
      Sheet s;
      s.resolution = res;
      s.size = {row.w, row.l};
      s.blank = true;
      d.sheets.push_back(s);
    }
  }
  const bjob::Result r = bjob::run(job, {d}, "papers");
  ASSERT_EQ(r.parser, 0) << r.dir;
  std::vector<std::string> papers, expect;
  // rfind with position 0 tests only the start of the line. The "=" keeps PAPERWIDTH and
  // PAPERLENGTH out, and substr(6) drops "PAPER=".
  for (const std::string& l : r.lines)
    if (l.rfind("PAPER=", 0) == 0) papers.push_back(l.substr(6));
  // Each row made two neighbouring sheets, one for each resolution, so its name is expected twice
  // in a row.
  for (const Row& row : rows) expect.insert(expect.end(), 2, row.name);
  EXPECT_EQ(papers, expect);
  // A4 at 600 dpi (4960 x 7016 pixels) and at 300 x 600 (2480 x 7016).
  EXPECT_STREQ(vyoPaperName(4960 * 1000 / 600, 7016 * 1000 / 600), "A4");
  // The integer divisions truncate: 2480000 / 300 is 8266 and 7016000 / 600 is 11693. Each is one
  // off the A4 row of 8267 x 11692, so sizes worked back from pixels rely on the tolerance.
  EXPECT_STREQ(vyoPaperName(2480 * 1000 / 300, 7016 * 1000 / 600), "A4");
}

// With stridePad 13 each row is 319 bytes of pixels and 13 of 0xFF. The checker's comparison of
// dots fails if even one padding byte is counted.
TEST(BrenmorJob, BandsOfOtherFormatsAndStridePadding) {
  Job job(nullptr);
  Doc d = oneDoc();
  d.sheets[0].pages[0].stridePad = 13;  // padding bytes are 0xFF and must not be counted
  const bjob::Result r = bjob::run(job, {d}, "stride");
  ASSERT_EQ(r.parser, 0) << r.dir;  // the checker compares every DOTCOUNT with the decoded dots

  // The next bands go straight to the callback because bjob::bands builds only one-bit GRAY1
  // planes. Both must be refused with an error code rather than encoded.
  VyoRaster band{};
  band.format = OCM_COLOR_GRAY8;
  band.count = 1;
  EXPECT_EQ(job.cb.band(job.ctx, &band), VYO_ERR_UNSUPPORTED);
  // The right format word over 8-bit rows (a contone band) is refused too; rows are read a bit a pixel.
  uint8_t rows[16] = {};
  band.format = OCM_COLOR_GRAY1;
  band.width = band.height = 4;
  // 8 bits a pixel and a stride of 4 bytes for 4 pixels. The module has to check the bits of the
  // plane as well as the format word, or it would read each byte as eight pixels.
  band.planes[0] = {0, 8, 0, 0, 1, 4, 4, 4, rows, 0};
  EXPECT_EQ(job.cb.band(job.ctx, &band), VYO_ERR_UNSUPPORTED);
}

// The answer depends on resolution and size. At 300 dpi letter is raised to 600 x 600, while the
// larger sizes listed get 300 x 600; requests at 600 or 1200 come back unchanged. After
// documentBegin the document's resolution replaces the one in the query, so letter gets 400 x 400,
// but A3 still gets 300 x 600.
TEST(BrenmorJob, MediaFormatQuery) {
  struct Case {
    uint32_t dpiX, dpiY, width, length;
    bool afterDocument;
    uint32_t x, y;
  } cases[] = {
      {300, 300, 8500, 11000, false, 600, 600},   // letter at 300: 600 x 600
      {300, 300, 11693, 16537, false, 300, 600},  // A3 of the media query
      {300, 300, 11692, 16535, false, 600, 600},  // A3 of the page table is not the query's
      {300, 300, 10117, 14330, false, 300, 600},  {300, 300, 11000, 17000, false, 300, 600},
      {300, 300, 8500, 14000, false, 300, 600},   {300, 300, 10630, 15353, false, 300, 600},
      {600, 600, 11693, 16537, false, 600, 600},  {1200, 1200, 8500, 11000, false, 1200, 1200},
      {200, 100, 8500, 11000, true, 400, 400},    // the document's resolution once it is set
      {300, 100, 11693, 16537, true, 300, 600},
  };
  for (const Case& c : cases) {
    Job job(nullptr);
    if (c.afterDocument) {
      // The document's 400 dpi differs from every resolution in the queries, so an answer of 400
      // can come only from the settings.
      VyoDriverSettings s = bhost::settings(400);
      job.cb.documentBegin(job.ctx, "job", 0, 0, 1, sizeof s, &s);
    }
    // The input is laid out by hand at fixed offsets: the bin as 16 bits at 4, then the two
    // resolutions at 8 and 12 and the size at 16 and 20, 32 bits each. memcpy avoids unaligned
    // access through a byte array.
    uint8_t in[72] = {};
    const uint16_t bin = 0x1234;
    std::memcpy(in + 4, &bin, 2);
    for (auto [off, v] : {std::pair{8, c.dpiX}, {12, c.dpiY}, {16, c.width}, {20, c.length}}) std::memcpy(in + off, &v, 4);
    VyoMediaFormat out{};
    uint32_t size = sizeof out;
    ASSERT_EQ(job.cb.query(job.ctx, VYO_QUERY_MEDIA_FORMAT, 56, in, &size, &out), 0);
    EXPECT_EQ(size, 368u);
    EXPECT_EQ(out.feedEdge, 1);
    EXPECT_EQ(out.duplexMode, 1);
    EXPECT_EQ(out.inputBin, 0x1234);
    EXPECT_EQ(out.flags, 4u);
    EXPECT_EQ(out.xResolution, c.x) << c.width << "x" << c.length << " at " << c.dpiX;
    EXPECT_EQ(out.yResolution, c.y) << c.width << "x" << c.length << " at " << c.dpiX;
    // Holds before a document as well: formatB is a copy of the context's docRasterFormat whatever
    // that contains, and only documentBegin makes it the one-bit gray format checked below.
    EXPECT_EQ(std::memcmp(&out.formatB, &job.c().docRasterFormat, sizeof out.formatB), 0);
    EXPECT_EQ(out.formatA.format, 0u);
    if (c.afterDocument) {
      EXPECT_EQ(out.formatB.format, OCM_COLOR_GRAY1);
      EXPECT_EQ(out.formatB.count, 1u);
      EXPECT_EQ(out.formatB.colorants[0].bits, 1);
    }
  }
  Job job(nullptr);
  uint8_t in[72] = {};
  VyoMediaFormat out{};
  // `size` goes in as the room available and comes out as the room needed. With 100 the call fails
  // but still reports 368, so a host can ask again with a large enough buffer.
  uint32_t size = 100;
  EXPECT_EQ(job.cb.query(job.ctx, VYO_QUERY_MEDIA_FORMAT, 72, in, &size, &out), VYO_ERR_BUFTOOSMALL);
  EXPECT_EQ(size, 368u);
  size = 368;
  // An input of 55 bytes is refused and 56, used above, is accepted. The output size is left at
  // 368.
  EXPECT_EQ(job.cb.query(job.ctx, VYO_QUERY_MEDIA_FORMAT, 55, in, &size, &out), VYO_ERR_INVALIDPARAM);
  EXPECT_EQ(size, 368u);
  // Configured feed edge, duplex mode and media flags.
  const std::string ini = bhost::writeText(bhost::scratch("media") + "/m.ini",
                                           "[default]\r\nfeededge=2\r\nduplexMode=0\r\nmediaFlags=VYO_MEDIA_MIRRORED\r\n");
  Job configured(("x," + ini).c_str());
  size = 368;
  ASSERT_EQ(configured.cb.query(configured.ctx, VYO_QUERY_MEDIA_FORMAT, 56, in, &size, &out), 0);
  EXPECT_EQ(out.feedEdge, 2);
  EXPECT_EQ(out.duplexMode, 0);
  // The default flags are 4 and the configured one brings them to 5, so a configured flag is added
  // to the default instead of replacing it.
  EXPECT_EQ(out.flags, 5u);
}

// A write error must stick: once the host refuses a write, the job may not end as a success,
// whichever callback happened to make that write. Three positions are tried, in the header, in the
// image data and at the very end.
TEST(BrenmorJob, RefusedWritesMakeLaterCallbacksFail) {
  // Write 1 is the COMPRESS line of the header; the last writes are the end of the job.
  struct Case {
    const char* what;
    int refuseAt;  // -1: the first image chunk; -2: the closing UEL
  } cases[] = {{"a header line", 1}, {"an image chunk", -1}, {"the end", -2}};
  for (const Case& c : cases) {
    // The same job is first run without a refusal to learn its writes. Both runs send identical
    // data, so a write number found here names the same write in the second run.
    Job probe(nullptr);
    bjob::run(probe, {oneDoc(2)}, "refuse-probe", false);
    int chunkWrite = -1;
    {
      // Find the first write of image data: the one after the first IMAGELEN line.
      std::string s;
      size_t at = 0;
      for (size_t i = 0; i < probe.writer.sizes.size(); ++i) {
        s = probe.stream().substr(at, probe.writer.sizes[i]);
        at += probe.writer.sizes[i];
        if (s.rfind("@PJL SET IMAGELEN=", 0) == 0) {
          // `i` counts from 0, as refuseAt does, and stands at the IMAGELEN line. The next write,
          // i + 1, is the image data that the line announces.
          chunkWrite = static_cast<int>(i) + 1;
          break;
        }
      }
    }
    // Without this check a search that found nothing would pass -1 on as the write to refuse, and
    // the case would test nothing.
    ASSERT_GT(chunkWrite, 0);
    Job job(nullptr);
    // Turns the two markers into write numbers: -1 becomes the chunk found above and -2 the last
    // write, which is writes - 1 because counting starts at 0.
    job.writer.refuseAt = c.refuseAt == -1 ? chunkWrite : c.refuseAt == -2 ? probe.writer.writes - 1 : c.refuseAt;
    const bjob::Result r = bjob::run(job, {oneDoc(2)}, "refuse", false);  // the stream has a hole
    SCOPED_TRACE(c.what);
    // Every callback before the refused write succeeds. From the first callback that reports it on, all
    // report -6, except the bands (which keep encoding) and sheet end (which reports nothing); document
    // begin writes the header but reports only its halftones.
    size_t first = r.codes.size();
    for (size_t i = 0; i < r.codes.size(); ++i)
      if (r.codes[i] != 0) {
        first = i;
        break;
      }
    ASSERT_LT(first, r.codes.size());
    // The failure shows up later than the write. documentBegin does not report the lost header
    // line, so sheetBegin is first; the page's data is written at its end, so a lost chunk shows
    // in sideEnd; the closing UEL belongs to jobEnd.
    EXPECT_EQ(r.calls[first], c.refuseAt == 1 ? "sheetBegin" : c.refuseAt == -1 ? "sideEnd" : "jobEnd");
    for (size_t i = first; i < r.codes.size(); ++i) {
      const bool reports = r.calls[i] != "band" && r.calls[i] != "sheetEnd" && r.calls[i] != "documentBegin";
      EXPECT_EQ(r.codes[i], reports ? VYO_ERR_WRITEFAILURE : 0) << r.calls[i] << " #" << i;
    }
    // The error outlives the job: even a new jobBegin on the same context fails, and so do the
    // blank sheet and the blank side, which would otherwise write pages of their own.
    EXPECT_EQ(job.cb.jobBegin(job.ctx, 1), VYO_ERR_WRITEFAILURE);
    EXPECT_EQ(job.cb.documentEnd(job.ctx, 0, nullptr), VYO_ERR_WRITEFAILURE);
    const bjob::Sheet sheet;
    EXPECT_EQ(job.cb.sheetBlank(job.ctx, sheet.resolution, sheet.size, 257, "", 1, 1), VYO_ERR_WRITEFAILURE);
    EXPECT_EQ(job.cb.sideBlank(job.ctx, 0, nullptr), VYO_ERR_WRITEFAILURE);
  }
}

// Text from the settings must stay within its own line. Control characters and 0x7F are dropped,
// and the quote is dropped from the key because it would close the value early. A name is cut to
// 107 bytes: with the 18 of "@PJL SET USERNAME=" and the line end that makes 127.
TEST(BrenmorJob, HostileUserNamesAndHoldKeysAddNoLines) {
  struct Case {
    std::string user, key;
    std::string userLine, keyLine;
  } cases[] = {
      {"eve\r\n@PJL SET QTY=99", "1\"\r\n@", "USERNAME=eve@PJL SET QTY=99", "HOLDKEY=\"1@\""},
      {std::string("a\x1b%-12345X@PJL\r\nb", 17), "\x1b\x01\x7f" "12", "USERNAME=a%-12345X@PJLb", "HOLDKEY=\"12\""},
      {std::string(128, 'L'), "\"\"\"\"\"\"", "USERNAME=" + std::string(107, 'L'), "HOLDKEY=\"\""},
      {"tab\tand\x7f" "del", "ab cd", "USERNAME=tabanddel", "HOLDKEY=\"ab cd\""},
  };
  for (const Case& c : cases) {
    Job job(nullptr);
    Doc d = oneDoc();
    // A screen file that is refused, so that document begin has something to log.
    d.fields = {bhost::hexField("userName", c.user.substr(0, 128)), bhost::hexField("holdKey", c.key.substr(0, 6)),
                "hold=1", "useScreenFile=1", "screenFile=../x.ths"};
    const bjob::Result r = bjob::run(job, {d}, "hostile");
    EXPECT_EQ(r.parser, 0) << c.userLine;
    // The four lines must be neighbours, so an extra line slipped in between the user name and the
    // hold key fails the test even if both values look right.
    EXPECT_TRUE(contains(r.lines, {c.userLine, "COVER=OFF", "HOLD=ON", c.keyLine})) << c.userLine;
    // The PIN is never logged.
    const std::string pin = c.keyLine.substr(std::strlen("HOLDKEY=\""), c.keyLine.size() - std::strlen("HOLDKEY=\"\""));
    const auto logs = bhost::recorder().logsCopy();
    EXPECT_FALSE(logs.empty());
    // An empty key would be found at position 0 of every message, so the search runs only for keys
    // of two characters or more. The check above makes sure that there are messages to search.
    if (pin.size() >= 2) {
      for (const auto& e : logs) EXPECT_EQ(e.message.find(pin), std::string::npos) << e.message;
    }
  }
}

// Under language 0x0419 the bytes of the user name go through a map of 66 pairs. Some results are
// themselves keys of the map: 0xE4 becomes 0xE3, and 0xE3 becomes 0xB4. Mapping a name twice would
// therefore garble it, which is why the module must leave the host's block as it was.
TEST(BrenmorJob, RussianUserNamesAreMappedInAPrivateCopy) {
  const uint8_t pairs[66][2] = {
      {0xA8, 0xA2}, {0xC9, 0xA6}, {0xD6, 0xE1}, {0xD3, 0x79}, {0xCA, 0x4B}, {0xC5, 0x45}, {0xCD, 0x48}, {0xC3, 0xA1},
      {0xD8, 0xAC}, {0xD9, 0xE2}, {0xC7, 0xA4}, {0xD5, 0x58}, {0xDA, 0xAD}, {0xD4, 0xAA}, {0xDB, 0xAE}, {0xC2, 0x42},
      {0xC0, 0x41}, {0xCF, 0xA8}, {0xD0, 0x50}, {0xCE, 0x4F}, {0xCB, 0xA7}, {0xC4, 0xE0}, {0xC6, 0xA3}, {0xDD, 0xAF},
      {0xDF, 0xB1}, {0xD7, 0xAB}, {0xD1, 0x43}, {0xCC, 0x4D}, {0xC8, 0xA5}, {0xD2, 0x54}, {0xDC, 0x62}, {0xC1, 0xA0},
      {0xDE, 0xB0}, {0xB8, 0xB5}, {0xE9, 0xB9}, {0xF6, 0xE5}, {0xF3, 0xA9}, {0xEA, 0xBA}, {0xE5, 0x65}, {0xED, 0xBD},
      {0xE3, 0xB4}, {0xF8, 0xC1}, {0xF9, 0xE6}, {0xE7, 0xB7}, {0xF5, 0x78}, {0xFA, 0xC2}, {0xF4, 0xE4}, {0xFB, 0xC3},
      {0xE2, 0xB3}, {0xE0, 0x61}, {0xEF, 0xBE}, {0xF0, 0x70}, {0xEE, 0x7F}, {0xEB, 0xBB}, {0xE4, 0xE3}, {0xE6, 0xB6},
      {0xFD, 0xC5}, {0xFF, 0xC7}, {0xF7, 0xC0}, {0xF1, 0x63}, {0xEC, 0xBC}, {0xE8, 0xB8}, {0xF2, 0xBF}, {0xFC, 0xC4},
      {0xE1, 0xB2}, {0xFE, 0xC6}};
  // Every letter once, in two names (the line holds 107 bytes), plus Latin letters and a byte not in the map.
  std::string from[2], to[2];
  for (int i = 0; i < 66; ++i) {
    // i / 33 puts the first 33 pairs in name 0 and the rest in name 1. With the five bytes added
    // below each name has 38, well under the limit of 107, so nothing is cut.
    from[i / 33] += static_cast<char>(pairs[i][0]);
    to[i / 33] += static_cast<char>(pairs[i][1]);
  }
  for (int k = 0; k < 2; ++k) {
    from[k] += "Ivan\xB9";
    to[k] += "Ivan\xB9";
  }
  setenv("TOVREL_USER_LANGUAGE", "0x0419", 1);
  for (int k = 0; k < 2; ++k) {
    Job job(nullptr);
    bhost::Block block = bhost::pyBlock({bhost::hexField("userName", from[k])});
    const bhost::Block original = block;
    // The same block replayed for three copies of the document.
    for (int copy = 0; copy < 3; ++copy)
      EXPECT_EQ(job.cb.documentBegin(job.ctx, "job", 0, 0, 1, static_cast<uint32_t>(block.size()), block.data()), 0);
    EXPECT_EQ(block, original) << "the host's block is not rewritten";
    job.cb.jobEnd(job.ctx);
    const std::string line = "@PJL SET USERNAME=" + to[k] + "\r\n";
    size_t count = 0;
    // Counts complete lines, line end included. Three copies must give three identical lines; a
    // module that mapped the block in place would send a different name from the second copy on.
    for (size_t at = job.stream().find(line); at != std::string::npos; at = job.stream().find(line, at + 1)) ++count;
    EXPECT_EQ(count, 3u) << k;
  }
  // A user interface in another language, or Latin letters: the name is unchanged.
  setenv("TOVREL_USER_LANGUAGE", "0x0409", 1);
  Job job(nullptr);
  bhost::Block cyrillic = bhost::pyBlock({bhost::hexField("userName", from[0])});
  job.cb.documentBegin(job.ctx, "job", 0, 0, 1, static_cast<uint32_t>(cyrillic.size()), cyrillic.data());
  EXPECT_NE(job.stream().find("USERNAME=" + from[0] + "\r\n"), std::string::npos);
  setenv("TOVREL_USER_LANGUAGE", "0x0419", 1);
  Job latin(nullptr);
  bhost::Block ivan = bhost::pyBlock({"userName=Ivan Petrov"});
  latin.cb.documentBegin(latin.ctx, "job", 0, 0, 1, static_cast<uint32_t>(ivan.size()), ivan.data());
  EXPECT_NE(latin.stream().find("USERNAME=Ivan Petrov\r\n"), std::string::npos);
  unsetenv("TOVREL_USER_LANGUAGE");
}

namespace {
// Records the names of files opened in watched folders (inotify), whoever opens them.
class OpenRecorder {
 public:
  // Non-blocking, so that opened() returns when the queue is empty instead of waiting for the next
  // event.
  OpenRecorder() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenRecorder() {
    if (fd_ >= 0) close(fd_);
  }
  // False if the recorder could not be created or the folder cannot be watched. The caller must
  // check this, since an unwatched folder would look like one in which nothing was opened.
  bool watch(const std::string& folder) { return fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_OPEN) >= 0; }
  // Names opened since the last call (the kernel queues the event before open returns).
  std::vector<std::string> opened() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      // One read may return several events of different lengths: each is a fixed header followed
      // by `len` bytes of name, so the step is the sum of both. An event on the watched folder
      // itself has no name and is skipped.
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len != 0) names.emplace_back(e->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return names;
  }

 private:
  // Owned by this object and closed in the destructor; negative if inotify_init1 failed.
  int fd_;
};
}  // namespace

TEST(BrenmorJob, ScreenFileOfTheSettingsOnlyFromTheModuleFolder) {
  // The job's submitter names the screen file: only a plain name of a file in the module's folder is
  // opened. A file-open recorder watches the module folder and a folder of decoys that hostile names
  // point into.
  const std::string folder = std::filesystem::path(BRENMOR_LIBRARY).parent_path().string();
  const std::string shipped = std::string(TOVREL_SOURCE_DIR) + "/services/halftone/screens/screen160.ths";
  const std::string mine = "test_screen_" + std::to_string(getpid()) + ".ths";  // other test processes run too
  std::filesystem::copy_file(shipped, folder + "/" + mine, std::filesystem::copy_options::overwrite_existing);
  const std::string decoys = bhost::scratch("decoys");
  // The decoy is a copy of a real screen file, so if the module did follow a path to it, the load
  // would not fail merely because of bad content.
  std::filesystem::copy_file(shipped, decoys + "/evil.ths", std::filesystem::copy_options::overwrite_existing);
  // The relative path from the module's folder to the decoys, so that the "../" name in the table
  // leads to a file that exists.
  const std::string up = std::filesystem::relative(decoys, folder).string();
  OpenRecorder files;
  ASSERT_TRUE(files.watch(folder));
  ASSERT_TRUE(files.watch(decoys));
  struct Case {
    std::string name;
    bool used;
  } cases[] = {{mine, true},
               {"missing.ths", false},
               {"../brenmor/" + mine, false},
               {"./" + mine, false},
               {decoys + "/evil.ths", false},
               {up + "/evil.ths", false},
               {"..\\" + mine, false},
               {"/etc/passwd", false},
               {"C:\\Windows\\x.ths", false},
               {"C:" + mine, false},
               {"\\\\server\\share\\x.ths", false},
               {"..", false},
               {".", false},
               {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job job(nullptr);
    // Throws away events from creating the job, so that what is read later comes from
    // documentBegin on.
    files.opened();
    bhost::Block block = bhost::pyBlock({"useScreenFile=1", bhost::hexField("screenFile", c.name.substr(0, 200))});
    EXPECT_EQ(job.cb.documentBegin(job.ctx, "job", 0, 0, 1, static_cast<uint32_t>(block.size()), block.data()), 0);
    std::vector<std::string> opened;
    // The watch sees every open in these folders, also by other processes, so only the two file
    // names that matter here are kept.
    for (const std::string& n : files.opened())
      if (n == mine || n == "evil.ths") opened.push_back(n);
    const auto loads = bhost::recorder().loadsCopy();
    // Exactly one halftone load for each document, whether the name was used or refused: a refusal
    // must not leave the document without screens, and documentBegin still returns 0.
    ASSERT_EQ(loads.size(), 1u);
    bool refusalLogged = false;
    for (const auto& e : bhost::recorder().logsCopy())
      refusalLogged |= e.source == "VyoDocBegin" && e.message.find("refused") != std::string::npos;
    if (c.used) {
      EXPECT_EQ(loads[0].path, folder + "/" + mine);
      EXPECT_EQ(loads[0].result, 0);
      EXPECT_FALSE(opened.empty()) << "the recorder sees the file that is used";
      EXPECT_FALSE(refusalLogged);
    } else {
      // Refused names are never opened: the resource is loaded as if the flag were 0, and the refusal logged.
      EXPECT_EQ(loads[0].kind, VYX_SOURCE_RESOURCE);
      // opened[0] is evaluated only when the expectation fails, which is when the list has an
      // entry.
      EXPECT_TRUE(opened.empty()) << opened[0];
      EXPECT_TRUE(refusalLogged);
    }
  }
  // The copy lies in the module's own folder and not in a scratch folder, so the test removes it
  // itself.
  std::filesystem::remove(folder + "/" + mine);
}

// The host may deliver bands from one thread while another asks for textures, colours and
// capabilities. The bands must still decode to the exact page, so shared state touched by both
// would show as an error code or a wrong bitmap.
TEST(BrenmorJob, BandsOnAWorkerThreadWhileTexturesAreMade) {
  Job job(nullptr);
  Doc d = oneDoc();
  VyoDriverSettings s = bhost::settings(300);
  ASSERT_EQ(job.cb.documentBegin(job.ctx, "job", 0, 0, 1, sizeof s, &s), 0);
  Sheet& sh = d.sheets[0];
  ASSERT_EQ(job.cb.sheetBegin(job.ctx, sh.resolution, sh.size, sh.bin, "", 0, 1), 0);
  for (int page = 0; page < 3; ++page) {
    ASSERT_EQ(job.cb.sideBegin(job.ctx, 0, VyoRect{0, 0, static_cast<int32_t>(sh.width()), static_cast<int32_t>(sh.length())},
                               0, sizeof s, &s),
              0);
    std::vector<int32_t> codes;
    // The lambda captures by reference, so `codes` belongs to the worker until join() and must not
    // be read before that.
    std::thread worker([&] { bjob::bands(job, sh, sh.pages[0], codes); });
    uint8_t gray[64 * 64];
    for (size_t i = 0; i < sizeof gray; ++i) gray[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 200; ++i) {
      VyoRaster img{};
      img.format = 0x80;
      img.x = static_cast<uint32_t>(i);
      img.width = img.height = 64;
      img.count = 1;
      img.planes[0] = {0, 8, 0, 0, 1, 64, 64, 64, gray, 0};
      VyxTextureSet t{};
      ASSERT_EQ(job.cb.textureImage(job.ctx, 0, &img, &t), 0);
      // The caller receives the planes of a texture set and gives each one back through the
      // writer's textureFree, here and for the flat colour below.
      for (VyxPlane& p : t.planes) job.writer.textureFree(p.data);
      uint8_t hint, out;
      const uint8_t bgr[3] = {static_cast<uint8_t>(i), 3, 200};
      // colorConvert fills `hint` and `out`, which textureColor takes as its input, so the two
      // calls must stay in this order.
      job.cb.colorConvert(job.ctx, 0x80, &hint, 1, bgr, &out);
      VyxTextureSet flat{};
      ASSERT_EQ(job.cb.textureColor(job.ctx, 0x80, &hint, &out, &flat), 0);
      for (VyxPlane& p : flat.planes) job.writer.textureFree(p.data);
      // The host's queries may come from the job's thread too.
      uint32_t caps = 0, size = 4;
      EXPECT_EQ(job.cb.query(job.ctx, VYO_QUERY_CAPS, 0, nullptr, &size, &caps), 0);
    }
    // sideEnd finishes the page, so all its bands must have been delivered first. The join also
    // makes it valid to read `codes`.
    worker.join();
    EXPECT_TRUE(bjob::allZero(codes));
    ASSERT_EQ(job.cb.sideEnd(job.ctx), 0);
  }
  job.cb.sheetEnd(job.ctx);
  job.cb.documentEnd(job.ctx, 0, nullptr);
  ASSERT_EQ(job.cb.jobEnd(job.ctx), 0);
  const std::string dir = bhost::scratch("jobs/threads");
  std::ofstream(dir + "/job.pjl", std::ios::binary) << job.stream();
  // This test drives the callbacks itself instead of using run(), so it writes the expected
  // bitmaps under the names that run() uses. All three pages were cut from the same rows.
  for (int i = 0; i < 3; ++i)
    bjob::writePbm(dir + "/expect_" + std::to_string(i) + ".pbm", sh.width(), sh.length(), sh.pages[0].rows);
  EXPECT_EQ(std::system((bhost::python() + "pjl_parse.py " + dir + "/job.pjl " + dir).c_str()), 0);
}

namespace {
// Stands in for encoder creation and always fails, so the job has no encoder from its first sheet
// on.
VyxJBIGEncoder* noEncoder(uint32_t, uint32_t, VyxJBIGOutput, void*) noexcept { return nullptr; }
int encoderCalls = 0;
// The first call makes a real encoder and every later one fails. The count is global, so a test
// has to set encoderCalls to 0 before it binds this function.
VyxJBIGEncoder* onlyFirstEncoder(uint32_t width, uint32_t flags, VyxJBIGOutput output, void* user) noexcept {
  return encoderCalls++ == 0 ? VyxJBIGEncoderInit(width, flags, output, user) : nullptr;
}

// Registers the services with `init` as the encoder's creation while the module binds its imports.
void bindWithEncoderInit(Job*& job, decltype(&VyxJBIGEncoderInit) init) {
  // Static, so the table handed to palOrdinalRegister is still valid after this function returns.
  // A service with ordinal n sits at n - kVyxFirstOrdinal.
  static void* table[kVyxLastOrdinal - kVyxFirstOrdinal + 1];
  for (size_t i = 0; i < kVyxOrdinalExportCount; ++i)
    table[kVyxOrdinalExports[i].ordinal - kVyxFirstOrdinal] = reinterpret_cast<void*>(kVyxOrdinalExports[i].proc);
  // The two replacements come after the loop, which would otherwise overwrite them with the
  // regular services.
  table[11 - kVyxFirstOrdinal] = reinterpret_cast<void*>(&bhost::recordLog);
  table[21 - kVyxFirstOrdinal] = reinterpret_cast<void*>(init);
  bhost::module();
  // An ASSERT leaves only this function, and only a void function may use it. That is why the job
  // comes back through a reference: on failure the pointer stays null, and the callers test for
  // that.
  ASSERT_EQ(palOrdinalRegister(kVyxOrdinalLibrary, kVyxFirstOrdinal, kVyxLastOrdinal - kVyxFirstOrdinal + 1, table), 0u);
  job = new Job(nullptr);
  // The job has its imports by now, so the usual services are registered again for the jobs made
  // after it.
  bhost::registerOrdinals();
}
}  // namespace

// sheetBegin is the first callback that needs the encoder and logs the width it asked for, 8500 *
// 300 / 1000 = 2550. The callbacks after it must report the failure too, without using the encoder
// that is not there.
TEST(BrenmorJob, WithoutEncoderPageCallbacksFail) {
  // A service table whose encoder cannot be made.
  Job* made = nullptr;
  bindWithEncoderInit(made, &noEncoder);
  ASSERT_NE(made, nullptr);
  std::unique_ptr<Job> owner(made);
  Job& job = *made;
  VyoDriverSettings s = bhost::settings(300);
  job.cb.documentBegin(job.ctx, "job", 0, 0, 1, sizeof s, &s);
  EXPECT_EQ(job.cb.sheetBegin(job.ctx, VyoPoint{300, 600}, VyoPoint{8500, 11000}, 257, "", 0, 1), VYO_ERR_WRITEFAILURE);
  const auto logs = bhost::recorder().logsCopy();
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().source, "VyoSheetBegin");
  EXPECT_EQ(logs.back().severity, 1);
  EXPECT_EQ(logs.back().message, "Could not allocate compression encoder; uWidth: 2550");
  VyoRaster band{};
  band.format = OCM_COLOR_GRAY1;
  band.count = 1;
  EXPECT_EQ(job.cb.sideBegin(job.ctx, 0, VyoRect{0, 0, 10, 10}, 0, 0, nullptr), VYO_ERR_WRITEFAILURE);
  EXPECT_EQ(job.cb.band(job.ctx, &band), VYO_ERR_WRITEFAILURE);
  EXPECT_EQ(job.cb.sideEnd(job.ctx), VYO_ERR_WRITEFAILURE);
  EXPECT_EQ(job.cb.jobEnd(job.ctx), VYO_ERR_WRITEFAILURE);
}

TEST(BrenmorJob, WiderEncoderThatCannotBeMadeFailsTheJob) {
  Job* made = nullptr;
  encoderCalls = 0;
  bindWithEncoderInit(made, &onlyFirstEncoder);
  ASSERT_NE(made, nullptr);
  std::unique_ptr<Job> owner(made);
  Job& job = *made;
  VyoDriverSettings s = bhost::settings(300);
  EXPECT_EQ(job.cb.documentBegin(job.ctx, "job", 0, 0, 1, sizeof s, &s), 0);
  // The sheet is 4000 * 300 / 1000 = 1200 pixels wide, and its encoder uses up the one creation
  // that succeeds.
  ASSERT_EQ(job.cb.sheetBegin(job.ctx, VyoPoint{300, 600}, VyoPoint{4000, 4000}, 257, "", 0, 1), 0);
  // A letter side on the 4 inch sheet needs an encoder of its width, which cannot be made.
  EXPECT_EQ(job.cb.sideBegin(job.ctx, 0, VyoRect{0, 0, 2550, 6600}, 0, 0, nullptr), VYO_ERR_WRITEFAILURE);
  const auto logs = bhost::recorder().logsCopy();
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().severity, 1);
  EXPECT_EQ(logs.back().message, "Could not allocate compression encoder; uWidth: 2550");
  VyoRaster band{};
  band.format = OCM_COLOR_GRAY1;
  band.count = 1;
  EXPECT_EQ(job.cb.band(job.ctx, &band), VYO_ERR_WRITEFAILURE);
  EXPECT_EQ(job.cb.sideEnd(job.ctx), VYO_ERR_WRITEFAILURE);
  EXPECT_EQ(job.cb.sheetEnd(job.ctx), 0);
  // The job lacks a page: it fails to its end.
  EXPECT_EQ(job.cb.documentEnd(job.ctx, 0, nullptr), VYO_ERR_WRITEFAILURE);
  EXPECT_EQ(job.cb.jobEnd(job.ctx), VYO_ERR_WRITEFAILURE);
}

// The good outcome of the case above: the sheet starts with an encoder for 1200 pixels, and
// sideBegin replaces it by one for at least 2550. The decoded page must match over its full width.
TEST(BrenmorJob, SideWiderThanItsSheetGetsAWiderEncoder) {
  Job job(nullptr);
  Doc d = oneDoc();
  VyoDriverSettings s = bhost::settings(300);
  job.cb.documentBegin(job.ctx, "job", 0, 0, 1, sizeof s, &s);
  ASSERT_EQ(job.cb.sheetBegin(job.ctx, VyoPoint{300, 600}, VyoPoint{4000, 4000}, 257, "", 0, 1), 0);
  Sheet wide;  // letter: wider than the 4 inch sheet
  wide.pages.push_back(shapes(wide, 4));
  ASSERT_EQ(job.cb.sideBegin(job.ctx, 0, VyoRect{0, 0, static_cast<int32_t>(wide.width()), static_cast<int32_t>(wide.length())},
                             0, 0, nullptr),
            0);
  EXPECT_GE(job.c().encoderWidth, wide.width());
  std::vector<int32_t> codes;
  bjob::bands(job, wide, wide.pages[0], codes);
  EXPECT_EQ(job.cb.sideEnd(job.ctx), 0);
  job.cb.documentEnd(job.ctx, 0, nullptr);
  EXPECT_EQ(job.cb.jobEnd(job.ctx), 0);
  const std::string dir = bhost::scratch("jobs/wide");
  std::ofstream(dir + "/job.pjl", std::ios::binary) << job.stream();
  bjob::writePbm(dir + "/expect_0.pbm", wide.width(), wide.length(), wide.pages[0].rows);
  EXPECT_EQ(std::system((bhost::python() + "pjl_parse.py " + dir + "/job.pjl " + dir).c_str()), 0);
}

TEST(BrenmorJob, ImageDataGoesThroughTheStagingBuffer) {
  // The module's write path, called directly: each write ends with the staging buffer empty, and the
  // bytes arrive whole and in order.
  static std::vector<std::vector<uint8_t>> writes;
  // A local struct may not use the automatic variables of the function around it, so `writes` is
  // static. It copies the bytes, because the staging buffer is used again after the call.
  struct W {
    static int32_t write(void*, const void* data, uint32_t n) noexcept {
      writes.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
      return 0;
    }
  };
  struct Case {
    std::vector<uint32_t> lengths;
    // One write for each call, whatever the length: 100 bytes are not held back to be joined with
    // the 3000 that follow, and 2049 bytes are not split at 2048.
    std::vector<size_t> sizes;  // of the job-data writes
  } cases[] = {
      {{1}, {1}},
      {{2047}, {2047}},
      {{2048}, {2048}},  // a chunk of exactly 2048 bytes leaves at once
      {{2049}, {2049}},
      {{32768}, {32768}},
      {{100, 3000}, {100, 3000}},
  };
  void* memory = std::calloc(1, sizeof(VyoContext));
  auto* ctx = new (memory) VyoContext{};
  // No job is begun here. The write callback is the only import that is filled in, as the path
  // under test needs nothing else from the host.
  ctx->imports.jobDataWrite = W::write;
  for (const Case& c : cases) {
    writes.clear();
    std::vector<uint8_t> all;
    for (uint32_t n : c.lengths) {
      std::vector<uint8_t> data(n);
      // Steps of 7 repeat only after 256 bytes, and adding n shifts the start for each length, so
      // lost, doubled or swapped pieces change the result.
      for (uint32_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + n);
      vyoImageWrite(ctx, data.data(), n);
      EXPECT_EQ(ctx->stagingFill, 0u);
      all.insert(all.end(), data.begin(), data.end());
    }
    std::vector<size_t> sizes;
    std::vector<uint8_t> got;
    for (const auto& w : writes) {
      sizes.push_back(w.size());
      got.insert(got.end(), w.begin(), w.end());
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(got, all);
  }
  std::free(memory);
}

// Sets every field to something other than 0, with negative numbers among them, so a field at a
// wrong offset or of a wrong width changes the bytes.
TEST(BrenmorJob, SettingsBlockOfPythonMatchesTheRecord) {
  // The jobs above hand the module blocks that python packs at the block's offsets; the module reads
  // them through its record, so both must place every field alike.
  const bhost::Block block = bhost::pyBlock(
      {"format=0x12345680", "useScreenFile=1", "screenFile=abc.ths", "xResolution=-300", "yResolution=601",
       "contrast=-50", "brightness=49", "duplex=3", "copiesMode=-2", "cover=2", "coverTray=262",
       "coverMediaType=9", "mediaType=8", "hold=1", "holdKey=654321", "userName=Ivan", "paperCode=479",
       "jobKind=32", "customQualifier=2", "orientation=2"});
  VyoDriverSettings s{};
  s.format = 0x12345680;
  s.useScreenFile = 1;
  // Copied without a terminating zero; the rest of the field is already zero from the
  // initialisation, as the packed block must have it.
  std::memcpy(s.screenFile, "abc.ths", 7);
  s.xResolution = -300;
  s.yResolution = 601;
  s.contrast = -50;
  s.brightness = 49;
  s.duplex = 3;
  s.copiesMode = -2;
  s.cover = 2;
  s.coverTray = 262;
  s.coverMediaType = 9;
  s.mediaType = 8;
  s.hold = 1;
  std::memcpy(s.holdKey, "654321", 6);
  std::memcpy(s.userName, "Ivan", 4);
  s.paperCode = 479;
  s.jobKind = 32;
  s.customQualifier = 2;
  s.orientation = 2;
  // An ASSERT, because the comparison below reads sizeof s bytes from the block and would run past
  // a shorter one.
  ASSERT_EQ(block.size(), sizeof s);
  EXPECT_EQ(std::memcmp(block.data(), &s, sizeof s), 0);
}

TEST(BrenmorJob, PagesDrawnByPillowComeBackBitForBit) {
  // Pages of text, outlines, fills and noise that Pillow draws and writes as PBM: their bands go through
  // the module, and jbigkit's decoder must give back Pillow's own files, bit for bit.
  const std::string dir = bhost::scratch("drawn");
  Sheet s;
  ASSERT_EQ(std::system((bhost::python() + "draw_pages.py " + dir + " " + std::to_string(s.width()) + " " +
                         std::to_string(s.length()) + " 3")
                            .c_str()),
            0);
  Doc a, b;
  a.fields = {"duplex=2", "copiesMode=1"};
  b.fields = {"duplex=3", "orientation=2"};
  for (int i = 0; i < 3; ++i) {
    Page p;
    // With a file name set, run() copies that file as the expected page and cuts the bands from
    // the same bytes, so the drawing is never rebuilt by this code.
    p.pbm = dir + "/drawn_" + std::to_string(i) + ".pbm";
    // Band heights of 100, 1 and 102 rows: the second page arrives in 6600 bands of a single row.
    // The padding grows along with it, by 0, 3 and 6 bytes.
    p.bandHeight = i == 1 ? 1 : 100 + static_cast<uint32_t>(i);
    p.stridePad = static_cast<uint32_t>(i) * 3;
    (i < 2 ? a : b).sheets.resize(1, s);
    (i < 2 ? a : b).sheets[0].pages.push_back(p);
  }
  Job job(nullptr);
  const bjob::Result r = bjob::run(job, {a, b}, "drawn");
  ASSERT_EQ(r.parser, 0) << r.dir;
  EXPECT_TRUE(bjob::allZero(r.codes));
  ASSERT_EQ(r.pages.size(), 3u);
  size_t chunks = 0;
  // The last field of each page is its number of chunks. The sum must exceed the three pages, or
  // no page would have tested data that crosses a chunk.
  for (const std::string& p : r.pages) chunks += std::stoul(p.substr(p.rfind(' ')));
  EXPECT_GT(chunks, 3u);  // the noise spans chunks
  EXPECT_TRUE(contains(r.lines, {"QTY=1", "DUPLEX=ON", "BINDING=LONGEDGE"}));
  // The second document has its own settings: COPIES is back in place of QTY and the binding is
  // the short edge, so nothing of the first document remains.
  EXPECT_TRUE(contains(r.lines, {"ORIENTATION=LANDSCAPE", "COPIES=1", "DUPLEX=ON", "BINDING=SHORTEDGE"}));
}
