// Capabilities: every capability with every answering message, decoded by a python oracle; the
// setting rules; the image layout of every paper row; containers that cannot be allocated.
#include <cmath>
#include <cstring>

#include "caldrin_fixture.h"

namespace caltest {
namespace {

// Drives the data source's capability and image layout triplets through the fixture's entry point
// and checks return codes, condition codes and the context fields they change. Reads are dumped as
// hex rows for an outside decoder, while writes go through a helper that builds a small container
// by hand. The tests inspect and preset the shared source context directly, so earlier steps in a
// test decide what later ones see. The condition code is fetched straight after the operation it
// belongs to, before another capability call is made.
constexpr TW_UINT16 kAllCaps[] = {
    CAP_XFERCOUNT,     CAP_SUPPORTEDCAPS, CAP_INDICATORS,    CAP_DEVICEONLINE,  CAP_UICONTROLLABLE, ICAP_COMPRESSION,
    ICAP_PIXELTYPE,    ICAP_UNITS,        ICAP_XFERMECH,     ICAP_BRIGHTNESS,   ICAP_PHYSICALWIDTH, ICAP_PHYSICALHEIGHT,
    ICAP_XRESOLUTION,  ICAP_YRESOLUTION,  ICAP_BITORDER,     ICAP_PIXELFLAVOR,  ICAP_PLANARCHUNKY,  ICAP_SUPPORTEDSIZES,
    ICAP_IMAGEFILEFORMAT, ICAP_LIGHTSOURCE, ICAP_LIGHTPATH,  CAP_FEEDERENABLED, CAP_FEEDERLOADED,   CAP_AUTOFEED,
    CAP_CLEARPAGE,     ICAP_BITDEPTH,     CAP_DUPLEXENABLED, CAP_DUPLEX,        ICAP_XSCALING,      ICAP_YSCALING,
    ICAP_CONTRAST,     0x7777,
};

// Gives two hex digits per byte over the whole allocated size, so any padding the allocator counts
// shows up too. A null handle gives an empty string, which leaves the last column of a dump row
// blank.
std::string containerHex(HGLOBAL h) {
  std::string out;
  if (!h) return out;
  const uint8_t* p = static_cast<const uint8_t*>(palGlobalLock(h));
  char b[3];
  for (size_t i = 0; i < palGlobalSize(h); ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  palGlobalUnlock(h);
  return out;
}

class CapsTest : public CaldrinTest {
 protected:
  TW_UINT16 cap(TW_UINT16 msg, TW_CAPABILITY* c) { return call(DG_CONTROL, DAT_CAPABILITY, msg, c); }
  // MSG_SET with a one value of the given type and 32-bit item.
  TW_UINT16 setOne(TW_UINT16 id, TW_UINT16 type, uint32_t value, TW_UINT16 conType = TWON_ONEVALUE) {
    // The container is packed by hand: two bytes of item type, then four bytes of item, low byte
    // first. A TWTY_FIX32 value of 0xfffc becomes fc ff 00 00, which is Whole -4 and Frac 0. The
    // bytes keep this layout even when conType names another container.
    HGLOBAL h = palGlobalAlloc(GHND, 6);
    uint8_t* p = static_cast<uint8_t*>(palGlobalLock(h));
    p[0] = static_cast<uint8_t>(type), p[1] = static_cast<uint8_t>(type >> 8);
    for (int i = 0; i < 4; ++i) p[2 + i] = static_cast<uint8_t>(value >> (8 * i));
    palGlobalUnlock(h);
    TW_CAPABILITY c{id, conType, h};
    const TW_UINT16 rc = cap(MSG_SET, &c);
    // The handle still belongs to the caller after MSG_SET, so it is freed here whether or not the
    // value was accepted.
    palGlobalFree(h);
    return rc;
  }
};

TEST_F(CapsTest, EveryCapabilityAnswersAsThePythonDecoderExpects) {
  startScanner();
  SourceContext& c = calContext();
  calLoadSettings(c);
  // These values go in after calLoadSettings so that loading cannot overwrite them. The oracle is
  // given only the dump's path, so changing them may need a matching change there.
  c.settings.brightness = 2;
  c.settings.resolutionIndex = 2;
  c.transferMechanism = TWSX_FILE;
  c.sizeEnumIndex = 2;
  c.transferCount = 1;
  std::string dump;
  for (TW_UINT16 msg : {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT, MSG_RESET}) {
    for (TW_UINT16 id : kAllCaps) {
      TW_CAPABILITY k{id, 0, nullptr};
      const TW_UINT16 rc = cap(msg, &k);
      dump += std::to_string(id) + " " + std::to_string(msg) + " " + std::to_string(rc) + " " +
              std::to_string(condition()) + " " + std::to_string(k.ConType) + " " + containerHex(k.hContainer) + "\n";
      if (k.hContainer) {
        // The caller owns a returned container; a null result from the free means it succeeded.
        // The live count at the end of the test catches any block left over.
        EXPECT_EQ(palGlobalFree(k.hContainer), nullptr);
      }
    }
  }
  const std::string file = dir_ + "/caps.txt";
  writeFile(file, dump);
  const std::string cmd = "/usr/bin/python3 " + std::string(TOVREL_SOURCE_DIR) + "/tests/caldrin/caps_oracle.py " + file;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << dump;
  EXPECT_TRUE(boxTexts().empty());
  EXPECT_EQ(palGlobalLiveCount(), 0u);
}

TEST_F(CapsTest, SettingRules) {
  SourceContext& c = calContext();
  struct Case {
    const char* name;
    TW_UINT16 cap, type;
    uint32_t value;
    TW_UINT16 rc, cc;
  };
  // The cases run in order on one context, so the checks after the loop see what the last accepted
  // value left behind. For TWTY_FIX32 the low 16 bits are the whole part and the high 16 the
  // fraction: 300 | (0x8000u << 16) is 300.5.
  const Case cases[] = {
      {"brightness 5", ICAP_BRIGHTNESS, TWTY_FIX32, 5, TWRC_FAILURE, TWCC_BADVALUE},
      {"brightness -4", ICAP_BRIGHTNESS, TWTY_FIX32, 0xfffc, TWRC_SUCCESS, 0},
      {"brightness int8 -3", ICAP_BRIGHTNESS, TWTY_INT8, 0xfd, TWRC_SUCCESS, 0},
      {"resolution 300.5", ICAP_XRESOLUTION, TWTY_FIX32, 300 | (0x8000u << 16), TWRC_SUCCESS, 0},
      {"resolution 200", ICAP_YRESOLUTION, TWTY_FIX32, 200, TWRC_FAILURE, TWCC_BADVALUE},
      {"size letter", ICAP_SUPPORTEDSIZES, TWTY_UINT16, 3, TWRC_SUCCESS, 0},
      {"size executive", ICAP_SUPPORTEDSIZES, TWTY_UINT16, 10, TWRC_FAILURE, TWCC_BADVALUE},
      {"count 5", CAP_XFERCOUNT, TWTY_INT16, 5, TWRC_SUCCESS, 0},
      {"count -2", CAP_XFERCOUNT, TWTY_INT16, 0xfffe, TWRC_FAILURE, TWCC_BADVALUE},
      {"mechanism memory", ICAP_XFERMECH, TWTY_UINT16, 2, TWRC_SUCCESS, 0},
      {"mechanism 3", ICAP_XFERMECH, TWTY_UINT16, 3, TWRC_FAILURE, TWCC_BADVALUE},
      {"light source 4", ICAP_LIGHTSOURCE, TWTY_UINT16, 4, TWRC_FAILURE, TWCC_BADPROTOCOL},
      {"light source 1", ICAP_LIGHTSOURCE, TWTY_UINT16, 1, TWRC_FAILURE, TWCC_BADVALUE},
      {"bit order 1", ICAP_BITORDER, TWTY_UINT16, 1, TWRC_SUCCESS, 0},
      {"bit order 0", ICAP_BITORDER, TWTY_UINT16, 0, TWRC_FAILURE, TWCC_BADVALUE},
      {"file format bmp", ICAP_IMAGEFILEFORMAT, TWTY_UINT16, 2, TWRC_SUCCESS, 0},
      {"physical width", ICAP_PHYSICALWIDTH, TWTY_FIX32, 11, TWRC_FAILURE, TWCC_BADPROTOCOL},
      {"contrast", ICAP_CONTRAST, TWTY_FIX32, 0, TWRC_FAILURE, TWCC_BADCAP},
      {"bad item type", ICAP_UNITS, 0x55, 0, TWRC_FAILURE, TWCC_BADVALUE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Taken before each call, so a refused value is also shown to leave the brightness alone.
    const int32_t brightness = c.settings.brightness;
    EXPECT_EQ(setOne(k.cap, k.type, k.value), k.rc);
    if (k.rc == TWRC_FAILURE) {
      EXPECT_EQ(condition(), k.cc);
      EXPECT_EQ(c.settings.brightness, brightness);
    }
  }
  // The accepted -4 was replaced by the later one-byte item 0xfd, which is -3 when read as signed.
  EXPECT_EQ(c.settings.brightness, -3);
  EXPECT_EQ(c.settings.resolutionIndex, 1);
  EXPECT_EQ(c.resolutionEnumIndex, 1u);
  EXPECT_EQ(c.settings.paperIndex, 10);  // Letter L
  EXPECT_EQ(c.sizeEnumIndex, 7u);
  // A count of 5 was accepted, yet the stored count is -1, not 5.
  EXPECT_EQ(c.transferCount, -1);
  EXPECT_EQ(c.transferMechanism, TWSX_MEMORY);
  // Other containers: an enumeration is accepted and ignored where the table says so.
  EXPECT_EQ(setOne(ICAP_PIXELTYPE, TWTY_UINT16, 1, TWON_ENUMERATION), TWRC_SUCCESS);
  // The item 0 differs from the memory mechanism set above, so the next check would notice if the
  // enumeration were applied.
  EXPECT_EQ(setOne(ICAP_XFERMECH, TWTY_UINT16, 0, TWON_ENUMERATION), TWRC_SUCCESS);
  EXPECT_EQ(c.transferMechanism, TWSX_MEMORY);
  EXPECT_EQ(setOne(ICAP_BRIGHTNESS, TWTY_FIX32, 0, TWON_RANGE), TWRC_FAILURE);
  EXPECT_EQ(condition(), TWCC_BADPROTOCOL);
  // Capability operations show no box and do not look at the state.
  EXPECT_TRUE(boxTexts().empty());
  EXPECT_EQ(c.state, 300);
}

TEST_F(CapsTest, ContainerThatCannotBeAllocatedFailsWithLowMemory) {
  for (TW_UINT16 msg : {MSG_GET, MSG_GETCURRENT, MSG_RESET}) {
    // Set again for each message, so every pass meets a failing allocation; -1 after the loop
    // lifts the limit and the last read must succeed.
    palGlobalFailAfter(0);
    TW_CAPABILITY k{ICAP_BRIGHTNESS, 0, nullptr};
    EXPECT_EQ(cap(msg, &k), TWRC_FAILURE) << msg;
    EXPECT_EQ(static_cast<void*>(k.hContainer), nullptr);
    EXPECT_EQ(condition(), TWCC_LOWMEMORY);
  }
  palGlobalFailAfter(-1);
  TW_CAPABILITY k{ICAP_BRIGHTNESS, 0, nullptr};
  EXPECT_EQ(cap(MSG_GET, &k), TWRC_SUCCESS);
  palGlobalFree(k.hContainer);
}

// Frac counts 65536ths of an inch and is added even to a negative Whole: -1 with 0x8000 is -0.5.
double inches(TW_FIX32 f) { return f.Whole + f.Frac / 65536.0; }

TEST_F(CapsTest, ImageLayoutOfEveryPaperRow) {
  SourceContext& c = calContext();
  for (int row = 0; row < kCalPaperCount; ++row) {
    SCOPED_TRACE(kCalPaper[row].name);
    c.settings.paperIndex = row;
    for (TW_UINT16 msg : {MSG_GET, MSG_GETCURRENT}) {
      TW_IMAGELAYOUT l;
      // The filler makes a field that the source leaves unwritten fail the zero checks below.
      std::memset(&l, 0xcc, sizeof l);
      ASSERT_EQ(call(DG_IMAGE, DAT_IMAGELAYOUT, msg, &l), TWRC_SUCCESS);
      EXPECT_EQ(inches(l.Frame.Left), 0.0);
      EXPECT_EQ(inches(l.Frame.Top), 0.0);
      // The tolerance is half a Frac step, so the source must round to nearest. For 11.71 the
      // fraction is 46530.56 steps: 46531 passes, while a truncated 46530 is 0.56 off and fails.
      EXPECT_NEAR(inches(l.Frame.Right), kCalPaper[row].layoutWidth / 100.0 + 0.01, 0.5 / 65536);
      EXPECT_NEAR(inches(l.Frame.Bottom), kCalPaper[row].layoutLength / 100.0 + 0.03, 0.5 / 65536);
      EXPECT_EQ(l.DocumentNumber + l.PageNumber + l.FrameNumber, 0u);
    }
    // The paper's pixel size at 600 dpi agrees with its layout size within a millimetre (the 8KL row
    // used to send 10.75 inches for a 15.36-inch page).
    EXPECT_NEAR(kCalPaper[row].length / 600.0, kCalPaper[row].layoutLength / 100.0, 0.04);
    EXPECT_NEAR(kCalPaper[row].width / 600.0, kCalPaper[row].layoutWidth / 100.0, 0.04);
  }
  c.settings.paperIndex = 1;
  TW_IMAGELAYOUT l{};
  ASSERT_EQ(call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &l), TWRC_SUCCESS);
  EXPECT_NEAR(inches(l.Frame.Right), 11.71, 1e-4);
  EXPECT_NEAR(inches(l.Frame.Bottom), 8.30, 1e-4);
  // Asking for the default is not a pure read: it returns the frame of row 0 and also moves the
  // paper index from 1 to 0.
  ASSERT_EQ(call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GETDEFAULT, &l), TWRC_SUCCESS);
  EXPECT_NEAR(inches(l.Frame.Right), 11.71, 1e-4);
  EXPECT_NEAR(inches(l.Frame.Bottom), 16.57, 1e-4);
  EXPECT_EQ(c.settings.paperIndex, 0);
  c.settings.paperIndex = 4;
  // The layout passed in still holds row 0's frame, so the unchanged index 4 shows that MSG_SET
  // succeeds without applying it. MSG_RESET likewise leaves the paper alone.
  EXPECT_EQ(call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &l), TWRC_SUCCESS);
  EXPECT_EQ(call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, &l), TWRC_SUCCESS);
  EXPECT_EQ(c.settings.paperIndex, 4);
  // 9213 pixels at 600 dpi are 15.355 inches, the long page mentioned in the loop above.
  EXPECT_EQ(kCalPaper[14].length, 9213);
}

}  // namespace
}  // namespace caltest
