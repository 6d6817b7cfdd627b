// Acquisition and transfers on their edges: the scanner's conditions and failures, Cancel in the
// progress window, hostile geometry, the image description, pending transfers, the memory transfer's
// forms and the windows around a transfer.
#include <sys/stat.h>

#include "caldrin/cal_strings.h"
#include "platform/pal_usb_sim.h"
#include "transfer_fixture.h"

namespace caltest {
namespace {

// True for whatever stat can reach, a folder as well as a file. A path under a missing folder
// gives false, which is what the disk error test expects to see.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class AcquireTest : public TransferTest {
 protected:
  // A test may stop at a failed ASSERT with the source still enabled, so the source is disabled
  // and closed here in that order, before the base class takes down the rest. Their results are
  // ignored because a test may already have disabled the source itself and stand at kState400.
  void TearDown() override {
    if (calContext().state >= kState400) {
      disable();
      closeDs();
    }
    // 0 makes the next allocation fail and -1 turns that off. The setting outlives a single call,
    // so it is put back before the base teardown and the next test.
    palGlobalFailAfter(-1);
    TransferTest::TearDown();
  }
  int scans() {
    int n = 0;
    // rfind with position 0 matches at the start of the line alone. The space after the 8 is part
    // of the prefix, so a command such as 80 would not be counted.
    for (const std::string& l : sim_->log()) n += l.rfind("cmd 8 ", 0) == 0;
    return n;
  }
  // Callers end the command number with a space. Without it "cmd 1" would also match "cmd 10 0"
  // and "cmd 12 ".
  bool logHas(const std::string& prefix) {
    for (const std::string& l : sim_->log())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

// Each condition gives its message and TWRC_CANCEL, leaves no file and holds no memory.
TEST_F(AcquireTest, ScannerConditionsStopTheScanWithTheirMessage) {
  // Each row runs three times, as a native, a file and a memory transfer. parametersSent says
  // whether command 12 must be in the log, aborted whether command 10 must be. With drop 12 the
  // command still counts as sent, since it is logged although the scan fails on it.
  struct Case {
    const char* state;
    int duplex;
    std::vector<std::string> boxes;
    bool parametersSent, aborted;
  } cases[] = {
      {R"({"status": 1})", 0, {"Document JAM on machine"}, false, false},
      {R"({"status": 2})", 0, {"Machine error"}, false, false},
      {R"({"status": 3})", 0, {"Scanner Busy"}, false, false},
      {R"({"greeting": 1})", 0, {"Scanner Busy"}, false, false},
      {R"({"device_state": "80020000000000000000"})", 0, {"Document JAM on machine"}, false, false},
      // Two-sided with an empty feeder stops before any parameter is sent.
      {R"({"device_state": "80000000000000000000"})", 1, {"ADF (duplex) No Paper"}, false, false},
      {R"({"drop": 12})", 0, {"Machine error"}, true, false},
      {R"({"drop": 11})", 0, {"Machine error"}, true, false},
      {R"({"drop": 8, "geometry": [1300, 900, 1300, 900]})", 0, {"Read Data Error"}, true, false},
      {R"({"drop": 14, "geometry": [1300, 900, 1300, 900]})", 0, {"Read Data Error"}, true, false},
      {R"({"short_reply": 14, "geometry": [1300, 900, 1300, 900]})", 0, {"Read Data Error"}, true, false},
      // A bad status after the first block: the scan is stopped and the scanner asked why.
      {R"({"status_after": [2, 1], "geometry": [1300, 900, 1300, 900]})", 0, {"Document JAM on machine"}, true, true},
      {R"({"status_after": [2, 2], "geometry": [1300, 900, 1300, 900]})", 0, {"Machine error"}, true, true},
      // Geometry with nothing in it, or larger than the paper can be.
      {R"({"geometry": [0, 10, 16, 10]})", 0, {"Machine error"}, true, false},
      {R"({"geometry": [16, 0, 16, 10]})", 0, {"Machine error"}, true, false},
      {R"({"geometry": [16, 10, 0, 10]})", 0, {"Machine error"}, true, false},
      {R"({"geometry": [16, 10, 16, 0]})", 0, {"Machine error"}, true, false},
      {R"({"geometry": [65535, 65535, 65535, 65535]})", 0, {"Machine error"}, true, false},
      {R"({"geometry": [16, 10, 1352, 10]})", 0, {"Machine error"}, true, false},
      {R"({"geometry": [16, 1726, 16, 10]})", 0, {"Machine error"}, true, false},
  };
  ready("{}");  // Letter C at 150 dpi: at most 1,351 pixels by 1,725 lines
  // Taken once the source is ready, so blocks it already holds are not counted as leaks of the
  // transfers below.
  const size_t live = palGlobalLiveCount();
  const std::string out = dir_ + "/scan.bmp";
  for (const Case& k : cases) {
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(std::string(k.state) + (kind == 0 ? " native" : kind == 1 ? " file" : " memory"));
      sim_->setState(k.state);
      // Written for each run because the setting stays in the context; the one duplex row would
      // otherwise carry over into the rows after it.
      calContext().settings.duplex = k.duplex;
      // The log and the recorded boxes pile up over the runs. An old "cmd 12 " line would satisfy
      // the check for a run that sent no parameters.
      sim_->clearLog();
      palUiClearRecords();
      // Starts as a value the check below rejects, so a kind that no branch handles fails the
      // test.
      TW_UINT16 rc = TWRC_FAILURE;
      if (kind == 0) rc = native(out);
      if (kind == 1) rc = file(out);
      if (kind == 2) {
        TW_IMAGEMEMXFER x{};
        // With TWMF_DSOWNS the source supplies the strip buffer, hence the null pointer and the
        // allowance of one block in the live count below.
        x.Memory = {TWMF_DSOWNS | TWMF_POINTER, 65000, nullptr};
        rc = call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
        // The unary plus makes a plain value of the field, so gtest's reference parameters bind to
        // a temporary and not to the member of the TWAIN structure.
        EXPECT_EQ(+x.Rows, 0u);
      }
      EXPECT_EQ(rc, TWRC_CANCEL);
      EXPECT_EQ(boxTexts(), k.boxes);
      EXPECT_FALSE(exists(out));
      EXPECT_EQ(logHas("cmd 12 "), k.parametersSent);
      EXPECT_EQ(logHas("cmd 10 "), k.aborted);
      EXPECT_EQ(calContext().image.buffer, nullptr);
      // A memory transfer may leave its strip buffer allocated, which adds one. The native run
      // that follows must be back at live exactly, so it also checks that a buffer left by the row
      // before has been released.
      EXPECT_EQ(palGlobalLiveCount(), live + (kind == 2 && calContext().memoryTransferBuffer ? 1 : 0));
      EXPECT_FALSE(calLinkIsOpen(calContext().link));
      EXPECT_EQ(calContext().progress.window, nullptr);
      // Zero means that each begin of the progress window met its end, on the failing paths too. A
      // count left over would make the next begin look nested, and no window would open.
      EXPECT_EQ(calContext().progress.nesting, 0);
    }
  }
}

TEST_F(AcquireTest, FileThatCannotBeWrittenFailsWithDiskError) {
  // The plain settings allow at most 1,351 pixels across, so an image 1,700 wide needs the other
  // paper and resolution given here.
  ready(R"({"geometry": [1700, 30, 1700, 30]})", 11, 1);
  const std::string out = dir_ + "/no such folder/scan.bmp";
  // A disk error is TWRC_FAILURE with a condition code, unlike the scanner's faults above, which
  // come back as TWRC_CANCEL.
  EXPECT_EQ(file(out), TWRC_FAILURE);
  EXPECT_EQ(condition(), 7);
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"General failure in response to DAT_IMAGEFILEXFER.  Disk access (or write) error."});
  EXPECT_FALSE(exists(out));
  EXPECT_EQ(calContext().image.buffer, nullptr);
}

TEST_F(AcquireTest, BmpRowsAreWholeWordsAndTheFileNameIsKept) {
  // 1,700 pixels: 213 bytes a line, rows of 216.
  ready(R"({"geometry": [1700, 3, 1700, 3], "block_fill": 240})", 11, 1);
  info();  // the image's resolution (0 until described or scanned from the settings window)
  const std::string out = dir_ + "/scan.bmp";
  ASSERT_EQ(file(out), TWRC_XFERDONE);
  const std::string bmp = readFile(out);
  // 62 bytes come before the pixels: 14 of file header, 40 of info header and two palette entries
  // of 4. With three rows of 216 the file has 710 bytes.
  ASSERT_EQ(bmp.size(), 62u + 3 * 216);
  // Puts a little-endian number together byte by byte. Each char goes through uint8_t first,
  // because a signed char of 0x80 or more would spread its sign over the higher bytes.
  auto u32 = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(bmp[at]) | static_cast<uint8_t>(bmp[at + 1]) << 8 |
                                                           static_cast<uint8_t>(bmp[at + 2]) << 16 | static_cast<uint8_t>(bmp[at + 3]) << 24); };
  // Offset 2 of the file header holds the file's size and offset 10 the start of the pixels. The
  // info header begins at 14; its offset 20 is the size of the pixel data and 24 the horizontal
  // resolution.
  EXPECT_EQ(u32(2), bmp.size());
  EXPECT_EQ(u32(10), 62u);
  EXPECT_EQ(u32(14 + 20), 3u * 216);
  // BMP stores pixels per metre: 300 dpi is 3,000,000 / 254, cut to 11,811.
  EXPECT_EQ(u32(14 + 24), 300u * 10000 / 254);
  // The scanner's 0xF0 (four black pixels, four white) arrives inverted; the row's padding is white.
  EXPECT_EQ(static_cast<uint8_t>(bmp[62]), 0x0F);
  // Byte 212 is the last of the 213 that carry the line, since 1,700 / 8 is 212.5. Bytes 213 to
  // 215 pad the row to 216.
  EXPECT_EQ(static_cast<uint8_t>(bmp[62 + 212]), 0x0F);
  EXPECT_EQ(static_cast<uint8_t>(bmp[62 + 213]), 0xFF);
  // A TIFF is refused without a box and the name stays.
  TW_SETUPFILEXFER setup{};
  std::snprintf(setup.FileName, sizeof setup.FileName, "%s", "other.tif");
  setup.Format = TWFF_TIFF;
  EXPECT_EQ(call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_FAILURE);
  EXPECT_STREQ(calContext().fileName, out.c_str());
}

TEST_F(AcquireTest, DefaultFileIsTwainTmpInTheCurrentFolder) {
  ready(R"({"geometry": [16, 2, 16, 2]})");
  const std::string cwd = dir_ + "/work";
  mkdir(cwd.c_str(), 0700);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  TW_SETUPFILEXFER setup{};
  // The folder belongs to the whole process, so the checks up to the second chdir are EXPECTs: a
  // failing ASSERT would return and leave later tests in the work folder. The application asks for
  // the file setup but sets no name, which leaves the default in force.
  EXPECT_EQ(call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &setup), TWRC_SUCCESS);
  EXPECT_EQ(call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
  EXPECT_EQ(chdir(old), 0);
  // 16 pixels take 2 bytes, padded to 4, so two rows after the 62 bytes of headers make 70.
  EXPECT_EQ(readFile(cwd + "/TWAIN.TMP").size(), 62u + 2 * 4);
}

TEST_F(AcquireTest, ImageTallerThanItsDataIsPaddedWhite) {
  // 500 black lines sent for an image of 800: the rest is white. Wider data than image is cut.
  ready(R"({"geometry": [1300, 500, 1275, 800], "block_fill": 255})");
  const std::string out = dir_ + "/native.dib";
  ASSERT_EQ(native(out), TWRC_XFERDONE);
  const std::string dib = readFile(out);
  const size_t row = rowBytes(1275);
  // A native bitmap has no file header, so its pixels start at 48: 40 of info header and 8 of
  // palette. The size may be larger because the block has slack after the last row.
  ASSERT_GE(dib.size(), 48 + 800 * row);
  for (size_t k = 0; k < 800; ++k) {  // image row k is bitmap row 799 - k
    const char* r = dib.data() + 48 + (799 - k) * row;
    const char want = k < 500 ? 0 : static_cast<char>(0xFF);
    ASSERT_EQ(r[0], want) << "row " << k;
    // 1,275 pixels are 159 whole bytes and 3 bits, so byte 158 is the last one filled by pixels
    // alone. It shows that the white padding and the black lines reach the right edge.
    ASSERT_EQ(r[158], want) << "row " << k;
  }
  // The strips pad the same way.
  std::string strips;
  // A row is 160 bytes, so 65,000 bytes hold 406 rows and the remaining 394 fit in the second
  // strip. The loop is bounded so that a transfer that does not finish fails the size check below
  // and does not run on.
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> buffer(65000);
    TW_IMAGEMEMXFER x{};
    x.Memory = {TWMF_APPOWNS | TWMF_POINTER, 65000, buffer.data()};
    const TW_UINT16 rc = call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
    strips.append(reinterpret_cast<char*>(buffer.data()), x.BytesWritten);
    if (rc == TWRC_XFERDONE) break;
  }
  ASSERT_EQ(strips.size(), 800 * row);
  // Strips run from the top of the page down, so row 499, the last black one, is found at its own
  // index without the flip the bitmap needs.
  EXPECT_EQ(strips[499 * row], 0);
  EXPECT_EQ(strips[500 * row], static_cast<char>(0xFF));
  EXPECT_EQ(strips[799 * row + 158], static_cast<char>(0xFF));
}

TEST_F(AcquireTest, DataLinesBelowTheImageAreLeftOut) {
  // A page of 16 x 10 whose geometry describes an image of 4 lines: every transfer gives its first 4.
  const std::string page = dir_ + "/page.pbm";
  writePage(page, 16, 10, 3);
  ready(R"({"pages": [")" + page + R"("], "geometry": [16, 10, 16, 4]})");
  const std::string pbm = readFile(page);
  // The raw PBM ends in its pixels: 10 lines of 2 bytes. Taking the last 20 bytes avoids parsing
  // the header.
  const std::string lines = pbm.substr(pbm.size() - 20);
  auto row = [&](size_t k) {  // line k inverted, padded to 4 bytes
    std::string r;
    // PBM uses 1 for black while the transfers give 0 for black, hence the inversion. The operator
    // works on int, so the result is cast back to one byte.
    for (int i = 0; i < 2; ++i) r += static_cast<char>(~lines[2 * k + static_cast<size_t>(i)]);
    return r + "\xff\xff";
  };
  ASSERT_EQ(native(dir_ + "/a"), TWRC_XFERDONE);
  const std::string dib = readFile(dir_ + "/a");
  ASSERT_EQ(dib.size(), 48u + 4 * 4 + kCalBitmapSlack);
  ASSERT_EQ(file(dir_ + "/b.bmp"), TWRC_XFERDONE);
  const std::string bmp = readFile(dir_ + "/b.bmp");
  ASSERT_EQ(bmp.size(), 62u + 4 * 4);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(dib.substr(48 + (3 - k) * 4, 4), row(k)) << k;
    EXPECT_EQ(bmp.substr(62 + (3 - k) * 4, 4), row(k)) << k;
  }
  // The slack begins after four rows of 4 bytes and must be zero, so that nothing from the six
  // lines left out shows up there.
  EXPECT_EQ(dib.substr(48 + 16), std::string(kCalBitmapSlack, '\0'));
  // 64 bytes would hold 16 rows, so the whole image arrives in one call and that call already
  // returns TWRC_XFERDONE.
  std::vector<uint8_t> buffer(64);
  TW_IMAGEMEMXFER x{};
  x.Memory = {TWMF_APPOWNS | TWMF_POINTER, 64, buffer.data()};
  ASSERT_EQ(call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_XFERDONE);
  EXPECT_EQ(+x.Rows, 4u);
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()) + 4 * k, 4), row(k)) << k;
}

TEST_F(AcquireTest, CancelBeforeTheFirstBlockDoesNothing) {
  // 1,700 x 900: 191,700 bytes in blocks of 65,391, so three reads with a pump after each.
  ready(R"({"geometry": [1700, 900, 1700, 900]})", 11, 1);
  int polls = 0;
  // Scripted actions run one at each pump, in the order queued. The first pump comes before the
  // first read, so this click reaches the window while no block has arrived, and the transfer must
  // still finish.
  palUiScriptAction([&] {
    ++polls;
    EXPECT_TRUE(palUiClick(calContext().progress.window, IDCANCEL));
  });
  palUiScriptAction([&] { ++polls; });
  EXPECT_EQ(native(dir_ + "/a"), TWRC_XFERDONE);
  // Both actions must have run. Had the first not been reached, the page would come through
  // without a Cancel and the test would prove nothing.
  EXPECT_EQ(polls, 2);
  EXPECT_FALSE(logHas("cmd 10 "));
  EXPECT_TRUE(palUiMessageBoxes().empty());
}

TEST_F(AcquireTest, CancelAfterABlockAbortsTheScanQuietly) {
  struct Case {
    const char* name;
    bool closeBox;
    int kind;
  } cases[] = {{"Cancel, native", false, 0}, {"Cancel, file", false, 1}, {"close box, memory", true, 2}};
  ready(R"({"geometry": [1700, 900, 1700, 900]})", 11, 1);
  const size_t live = palGlobalLiveCount();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    sim_->clearLog();
    // Actions left over from the run before would take the first pumps of this one and move the
    // Cancel to another block.
    palUiScriptClear();
    std::string title, text;
    // This action takes the pump before the first block, where a Cancel would have no effect, and
    // uses it to read the window's title and text. The values are kept in locals because the
    // window is gone when the transfer returns.
    palUiScriptAction([&] {
      const HWND w = calContext().progress.window;
      title = palGetWindowText(w);
      palControlView v;
      if (palUiControl(w, 790, &v)) text = v.text;
    });
    // Runs at the pump after the first block, the earliest at which a Cancel counts.
    palUiScriptAction([&] {
      const HWND w = calContext().progress.window;
      EXPECT_TRUE(k.closeBox ? palUiCloseBox(w) : palUiClick(w, IDCANCEL));
    });
    const std::string out = dir_ + "/cancelled";
    TW_UINT16 rc;
    if (k.kind == 0) rc = native(out);
    else if (k.kind == 1) rc = file(out);
    else {
      std::vector<uint8_t> buffer(65000);
      TW_IMAGEMEMXFER x{};
      x.Memory = {TWMF_APPOWNS | TWMF_POINTER, 65000, buffer.data()};
      rc = call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
    }
    EXPECT_EQ(rc, TWRC_CANCEL);
    EXPECT_EQ(title, "Flatbed Scanning, please wait");
    EXPECT_EQ(text, "Click [ESC] button to stop scanning.");
    const std::vector<std::string> log = sim_->log();
    size_t blocks = 0;
    for (const std::string& l : log) blocks += l.rfind("cmd 14 ", 0) == 0;
    // The page needs three blocks, so a count of one shows that the Cancel was acted on before the
    // second was requested.
    EXPECT_EQ(blocks, 1u);
    EXPECT_TRUE(logHas("cmd 10 0"));
    EXPECT_TRUE(palUiMessageBoxes().empty());
    EXPECT_FALSE(exists(out));
    // No allowance for a strip buffer here: the memory case passes a buffer owned by the
    // application.
    EXPECT_EQ(palGlobalLiveCount(), live);
    EXPECT_EQ(calContext().progress.window, nullptr);
    // The flag must be cleared with the window, or the next transfer could start out cancelled.
    EXPECT_FALSE(calContext().progress.cancelled);
  }
}

TEST_F(AcquireTest, OneBlockGoesFromNoneToAll) {
  ready(R"({"geometry": [16, 2, 16, 2]})");
  std::vector<std::string> shown;
  // Three actions are queued for two expected pumps. The spare one would add a third entry to the
  // list if the transfer pumped once more.
  for (int i = 0; i < 3; ++i)
    palUiScriptAction([&] {
      palControlView v;
      shown.push_back(palUiControl(calContext().progress.window, 791, &v) ? v.text : "(none)");
    });
  ASSERT_EQ(native(dir_ + "/a"), TWRC_XFERDONE);
  // A pump before the one read and one after it; 100 % is shown last, as the window closes.
  EXPECT_EQ(shown, (std::vector<std::string>{"", "0%"}));
  EXPECT_EQ(calContext().progress.shown, 100u);
  EXPECT_TRUE(calContext().progress.shownAny);
  EXPECT_TRUE(logHas("cmd 14 4 04000000"));
}

TEST_F(AcquireTest, ProgressPercentagesOnlyGrow) {
  ready("{}");
  SourceContext& c = calContext();
  calProgressBegin(c, kTextStopScanning, true, "title");
  calProgressBegin(c, kTextStopScanning, true, nullptr);  // nested: only the first acts
  // The handle is kept because the context's own field becomes null at the last end, and the test
  // must still ask whether that window exists.
  const HWND w = c.progress.window;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(palGetWindowText(w), "title");
  auto percent = [&] {
    palControlView v;
    return palUiControl(w, 791, &v) ? v.text : "(none)";
  };
  // A false result means carry on and true means stop, so a caller can leave its read loop on the
  // return value alone.
  EXPECT_FALSE(calProgressStep(c, 1000, 0));
  EXPECT_EQ(percent(), "0%");
  // 333 of 1,000 is 33.3 %, shown as 33. The step to 200 below would be 20 %, so the text stays as
  // it is.
  EXPECT_FALSE(calProgressStep(c, 1000, 333));
  EXPECT_EQ(percent(), "33%");
  EXPECT_FALSE(calProgressStep(c, 1000, 200));  // not above what was shown
  EXPECT_EQ(percent(), "33%");
  EXPECT_TRUE(calProgressStep(c, 1000, 5000));  // beyond the total: stop
  EXPECT_EQ(c.progress.shown, 100u);
  // The first end undoes the nested begin and leaves the window open; the second one matches the
  // outer begin and destroys it.
  calProgressEnd(c);
  EXPECT_TRUE(palIsWindow(w));
  calProgressEnd(c);
  EXPECT_FALSE(palIsWindow(w));
  EXPECT_EQ(c.progress.window, nullptr);
}

TEST_F(AcquireTest, ImageInfoDescribesTheGeometry) {
  // The four numbers are the width and lines of the data sent, then the width and lines of the
  // image. The pairs differ here so that a mix-up shows: the description must give 1,275 x 1,648.
  ready(R"({"geometry": [1276, 1650, 1275, 1648]})");
  TW_IMAGEINFO i{};
  ASSERT_EQ(call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &i), TWRC_SUCCESS);
  EXPECT_EQ(+i.XResolution.Whole, 150);
  EXPECT_EQ(+i.XResolution.Frac, 0);
  EXPECT_EQ(+i.YResolution.Whole, 150);
  EXPECT_EQ(+i.ImageWidth, 1275);
  EXPECT_EQ(+i.ImageLength, 1648);
  EXPECT_EQ(+i.SamplesPerPixel, 1);
  EXPECT_EQ(+i.BitsPerSample[0], 1);
  for (int k = 1; k < 8; ++k) EXPECT_EQ(+i.BitsPerSample[k], 0);
  EXPECT_EQ(+i.BitsPerPixel, 1);
  EXPECT_EQ(+i.Planar, 0);
  EXPECT_EQ(+i.PixelType, TWPT_BW);
  EXPECT_EQ(+i.Compression, TWCP_NONE);
  EXPECT_EQ(scans(), 0);  // described, not scanned
  EXPECT_EQ(calContext().image.xResolution, 150);
  EXPECT_EQ(calContext().image.pixelKind, 600);

  // With the scanner off: its message, and a 100 x 100 image described all the same.
  sim_->stop();
  palUiClearRecords();
  // Cleared so that the sizes from the first description cannot pass for the answer given with the
  // scanner off.
  i = {};
  ASSERT_EQ(call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &i), TWRC_SUCCESS);
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Scanner not ready"});
  EXPECT_EQ(+i.ImageWidth, 100);
  EXPECT_EQ(+i.ImageLength, 100);
  EXPECT_EQ(+i.BitsPerPixel, 1);

  palUiClearRecords();
  EXPECT_EQ(call(DG_IMAGE, DAT_IMAGEINFO, MSG_SET, &i), TWRC_FAILURE);
  EXPECT_EQ(condition(), TWCC_BADPROTOCOL);
  ASSERT_EQ(disable(), TWRC_SUCCESS);  // state 400
  EXPECT_EQ(call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &i), TWRC_FAILURE);
  EXPECT_EQ(condition(), TWCC_SEQERROR);
  // The records were cleared before the MSG_SET call, so the two refusals appear here in the order
  // they were made.
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{"General failure in transfer.  Bad protocol error.",
                                                  "General failure in transfer.  DG DAT MSG is out of expected sequence."}));
}

TEST_F(AcquireTest, PendingCountsTheFeederOnlyAfterAFeederScan) {
  ready(R"({"device_state": "80000000000000000000"})");
  // The feeder is empty at this scan, so the page does not come from it. That origin decides the
  // count below, where paper added later still gives 0.
  ASSERT_EQ(native(dir_ + "/a"), TWRC_XFERDONE);
  sim_->setState(R"({"device_state": "80010000000000000000"})");  // paper put in the feeder afterwards
  TW_PENDINGXFERS p{};
  EXPECT_EQ(call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_SUCCESS);
  EXPECT_EQ(+p.Count, 0);
  ASSERT_EQ(native(dir_ + "/b"), TWRC_XFERDONE);  // fed from the feeder, which still holds paper
  p = {};
  EXPECT_EQ(call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_SUCCESS);
  EXPECT_EQ(+p.Count, 1);
  sim_->setState(R"({"device_state": "80000000000000000000"})");  // the last sheet went through
  EXPECT_EQ(call(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &p), TWRC_SUCCESS);
  EXPECT_EQ(+p.Count, 0);
  // A count of 0 from MSG_GET is an answer and ends nothing: the source stays in state 600.
  EXPECT_EQ(calContext().state, kState600);
}

TEST_F(AcquireTest, TransferCountOfOneIsUsedUp) {
  ready("{}");
  // Set straight in the context; a finished transfer takes one off, so 1 becomes 0.
  calContext().transferCount = 1;
  ASSERT_EQ(native(dir_ + "/a"), TWRC_XFERDONE);
  EXPECT_EQ(calContext().transferCount, 0);
}

TEST_F(AcquireTest, NativeRefusals) {
  ready("{}");
  TW_HANDLE h = nullptr;
  EXPECT_EQ(call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_SET, &h), TWRC_FAILURE);
  EXPECT_EQ(condition(), TWCC_BADPROTOCOL);
  // No memory for the bitmap the page is read into: the scan is stopped at once.
  palUiClearRecords();
  const size_t live = palGlobalLiveCount();
  palGlobalFailAfter(0);
  EXPECT_EQ(call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_FAILURE);
  // Switched off right after the call, so the failure hits the transfer's own allocation and not
  // one made by the checks that follow.
  palGlobalFailAfter(-1);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(condition(), TWCC_LOWMEMORY);
  EXPECT_EQ(palGlobalLiveCount(), live);
  // The scan command had already gone out when the memory was refused. That is why the scanner
  // must be sent command 10, and why no block request may appear in the log.
  EXPECT_EQ(scans(), 1);
  EXPECT_TRUE(logHas("cmd 10 0"));
  EXPECT_FALSE(logHas("cmd 14 "));
  ASSERT_EQ(disable(), TWRC_SUCCESS);
  EXPECT_EQ(call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_FAILURE);
  EXPECT_EQ(condition(), TWCC_SEQERROR);
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{
                            "General failure in response to DAT_IMAGENATIVEXFER.  Low Memory Condition encountered, free up some memory and try again.",
                            "General failure in response to DAT_IMAGENATIVEXFER.  DG DAT MSG is out of expected sequence."}));
  // Still one: the call in state 400 was refused before anything went to the scanner.
  EXPECT_EQ(scans(), 1);
  // File and memory transfers run in any state.
  EXPECT_EQ(file(dir_ + "/in400.bmp"), TWRC_XFERDONE);
}

// No memory for the page: the file and memory transfers say so as the native one does, instead of
// ending as if the user had cancelled.
TEST_F(AcquireTest, NoMemoryForThePageFailsWithLowMemory) {
  ready("{}");
  const std::string out = dir_ + "/scan.bmp";
  struct Case {
    const char* name;
    const char* box;
  } cases[] = {
      {"file", "General failure in response to DAT_IMAGEFILEXFER.  Low Memory Condition encountered, free up some memory and try again."},
      {"memory", "General failure in response to DAT_IMAGEMEMXFER.  Low Memory Condition encountered, free up some memory and try again."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const bool isFile = std::string(k.name) == "file";
    TW_SETUPFILEXFER setup{};
    std::snprintf(setup.FileName, sizeof setup.FileName, "%s", out.c_str());
    setup.Format = TWFF_BMP;
    // Both cases set the name, so the check for a stray file looks at the path a transfer would
    // write. It is done before the records are cleared and the live count taken, which leaves
    // those to the transfer alone.
    ASSERT_EQ(call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
    palUiClearRecords();
    sim_->clearLog();
    const size_t live = palGlobalLiveCount();
    TW_IMAGEMEMXFER x{};
    // A null pointer and a Length of 0 are enough, because the page fails to get its memory before
    // the application's buffer matters.
    x.Memory = {TWMF_APPOWNS | TWMF_POINTER, 0, nullptr};
    palGlobalFailAfter(0);
    const TW_UINT16 rc = isFile ? call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr)
                                : call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
    palGlobalFailAfter(-1);
    EXPECT_EQ(rc, TWRC_FAILURE);
    EXPECT_EQ(condition(), TWCC_LOWMEMORY);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{k.box});
    EXPECT_EQ(+x.Rows, 0u);
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(palGlobalLiveCount(), live);
    EXPECT_TRUE(logHas("cmd 10 0"));  // the scan was stopped at the scanner
    EXPECT_EQ(calContext().image.buffer, nullptr);
    // The next transfer scans normally.
    const std::string next = dir_ + "/next-" + k.name;
    // The memory case goes on with a native transfer, which must start from a new scan and find
    // nothing left of the failed one.
    EXPECT_EQ(isFile ? file(next) : native(next), TWRC_XFERDONE);
  }
}

TEST_F(AcquireTest, MemoryTransferForms) {
  // 16 x 6: rows of 4 bytes.
  ready(R"({"geometry": [16, 6, 16, 6], "block_fill": 15})");
  const size_t live = palGlobalLiveCount();
  // A refused message scans nothing.
  TW_IMAGEMEMXFER x{};
  x.Memory = {TWMF_APPOWNS | TWMF_POINTER, 8, nullptr};
  EXPECT_EQ(call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_SET, &x), TWRC_FAILURE);
  EXPECT_EQ(condition(), TWCC_BADPROTOCOL);
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"General failure in response to DAT_IMAGEMEMXFER.  Bad protocol error."});
  EXPECT_EQ(scans(), 0);

  // Length is 8 in each case, which is two rows of 4 bytes. The order matters: rowsDelivered
  // carries over between calls, so the case that delivers rows comes last.
  struct Case {
    const char* name;
    TW_UINT32 flags;
    bool nullMemory;
    TW_UINT16 rc;
    TW_UINT32 rows;
  } cases[] = {
      {"application, neither pointer nor handle", TWMF_APPOWNS, false, TWRC_SUCCESS, 0},
      {"application, null handle", TWMF_APPOWNS | TWMF_HANDLE, true, TWRC_FAILURE, 0},
      {"source, neither pointer nor handle", TWMF_DSOWNS, true, TWRC_FAILURE, 0},
      {"no owner, neither", 0, false, TWRC_FAILURE, 0},
      {"no owner, pointer", TWMF_POINTER, false, TWRC_SUCCESS, 2},
  };
  // Filled with 0xAA so that the first byte tells delivered data from an untouched buffer. The
  // scanner's 0x0F arrives inverted as 0xF0.
  std::vector<uint8_t> buffer(8, 0xAA);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    x = {};
    x.Memory = {k.flags, 8, k.nullMemory ? nullptr : buffer.data()};
    EXPECT_EQ(call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), k.rc);
    EXPECT_EQ(+x.Rows, k.rows);
    // A strip that delivered nothing leaves the next call a first strip again.
    EXPECT_EQ(calContext().rowsDelivered, static_cast<int32_t>(k.rows));
  }
  EXPECT_EQ(buffer[0], 0xF0);
  // The source's strip buffer is made for the first strip's Length; a later, longer Length is held to it.
  calContext().rowsDelivered = 0;
  x = {};
  x.Memory = {TWMF_DSOWNS | TWMF_POINTER, 4, nullptr};
  ASSERT_EQ(call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_SUCCESS);
  EXPECT_EQ(+x.Rows, 1u);
  // The pointer form returns the address of the locked buffer, the handle form further down the
  // handle of that same buffer.
  EXPECT_EQ(static_cast<TW_MEMREF>(x.Memory.TheMem), calContext().memoryTransferPointer);
  x.Memory = {TWMF_DSOWNS | TWMF_POINTER, 65000, nullptr};
  ASSERT_EQ(call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_SUCCESS);
  // The buffer is 14 bytes long, so three rows use 12 and the last 2 stay unused, although Length
  // asks for 65,000.
  EXPECT_EQ(+x.Rows, 3u);  // 4 + 10 bytes: three rows
  EXPECT_EQ(+x.YOffset, 1u);
  x.Memory = {TWMF_DSOWNS | TWMF_HANDLE, 4, nullptr};
  ASSERT_EQ(call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_SUCCESS);
  EXPECT_EQ(static_cast<TW_MEMREF>(x.Memory.TheMem), calContext().memoryTransferBuffer);
  EXPECT_EQ(+x.YOffset, 4u);
  x.Memory = {TWMF_DSOWNS | TWMF_POINTER, 4, nullptr};
  // 1 + 3 + 1 rows have gone, so this is the sixth and last. It returns TWRC_XFERDONE, sets the
  // row count back to 0 and frees the page.
  ASSERT_EQ(call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_XFERDONE);
  EXPECT_EQ(+x.YOffset, 5u);
  EXPECT_EQ(calContext().rowsDelivered, 0);
  EXPECT_EQ(calContext().image.buffer, nullptr);
  // The strip buffer stays until the next image or MSG_CLOSEDS.
  EXPECT_EQ(palGlobalLiveCount(), live + 1);
  EXPECT_EQ(disable(), TWRC_SUCCESS);
  EXPECT_EQ(closeDs(), TWRC_SUCCESS);
  EXPECT_EQ(palGlobalLiveCount(), live);
}

TEST_F(AcquireTest, ApplicationHandleBoundsTheStrip) {
  ready(R"({"geometry": [16, 6, 16, 6]})");
  HGLOBAL small = palGlobalAlloc(GHND, 8);  // two rows, whatever Length says
  TW_IMAGEMEMXFER x{};
  x.Memory = {TWMF_APPOWNS | TWMF_HANDLE, 65000, small};
  // Four of the six rows are still to come, hence TWRC_SUCCESS and not TWRC_XFERDONE.
  EXPECT_EQ(call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_SUCCESS);
  EXPECT_EQ(+x.Rows, 2u);
  // The source locks the application's handle to fill it and must unlock it again; the application
  // remains the owner and frees it.
  EXPECT_EQ(palGlobalLockCount(small), 0u);
  palGlobalFree(small);
}

TEST_F(AcquireTest, WindowsAroundATransferInPushScanMode) {
  ASSERT_TRUE(sim_->start(R"({"geometry": [1700, 900, 1700, 900]})"));
  settings(11, 1);
  ASSERT_EQ(openDs(), TWRC_SUCCESS);
  // Enabled with the settings window showing, which becomes the parent of the push-scan window
  // made by hand below.
  ASSERT_EQ(enable(true), TWRC_SUCCESS);
  SourceContext& c = calContext();
  const HWND settings = settingsWindow();
  ASSERT_NE(settings, nullptr);
  c.pushScanActive = 1;
  c.pushScanWindow = palCreateDialogParamA(c.ownModule, 800, settings, calPushScanDlgProc, 0);
  ASSERT_NE(c.pushScanWindow, nullptr);
  palShowWindow(c.pushScanWindow, 1);
  for (int kind = 0; kind < 2; ++kind) {
    // Both start as true, the opposite of what is expected, so the checks fail if the action never
    // ran.
    bool pushVisible = true, settingsEnabled = true;
    palUiScriptAction([&] {
      pushVisible = palIsWindowVisible(c.pushScanWindow);
      settingsEnabled = palIsWindowEnabled(settings);
    });
    // A native transfer is refused out of sequence, so the state is set by hand before each round.
    c.state = kState600;
    EXPECT_EQ(kind == 0 ? native(dir_ + "/a") : file(dir_ + "/b.bmp"), TWRC_XFERDONE);
    EXPECT_FALSE(pushVisible);  // out of the way while the page is read
    EXPECT_FALSE(settingsEnabled);
    EXPECT_TRUE(palIsWindowVisible(c.pushScanWindow));
    EXPECT_FALSE(palIsWindowEnabled(settings));  // push-scan mode keeps it disabled
  }
  calEndPushScan(c);
  EXPECT_TRUE(palIsWindowEnabled(settings));
}

// The same scan over the simulated USB device.
TEST_F(AcquireTest, ScanOverUsb) {
  ASSERT_TRUE(sim_->start(R"({"geometry": [1700, 900, 1700, 900], "block_fill": 1})"));
  // The simulated device leads to the address of the simulator already started, so the same
  // geometry and fill answer over USB. It is in place before the source is opened with UseUSB=1.
  palUsbSimInstall({{4, kCalProductId, sim_->address()}});
  writeFile(settingsFile(), std::string("[") + kCalProduct + "]\nUseUSB=1\nPaper Size=11\nResolution=1\n");
  ASSERT_EQ(openDs(), TWRC_SUCCESS);
  ASSERT_EQ(enable(false), TWRC_SUCCESS);
  const std::string out = dir_ + "/usb.bmp";
  EXPECT_EQ(file(out), TWRC_XFERDONE);
  const std::string bmp = readFile(out);
  // 1,700 pixels give rows of 216 bytes as before, so 900 of them and the headers make 194,462.
  // The fill of 0x01 arrives inverted as 0xFE.
  ASSERT_EQ(bmp.size(), 62u + 900 * 216);
  EXPECT_EQ(static_cast<uint8_t>(bmp[62]), 0xFE);
  // Installs an empty device list, so that later tests do not find this scanner on the simulated
  // bus.
  palUsbSimInstall({});
}

}  // namespace
}  // namespace caltest
