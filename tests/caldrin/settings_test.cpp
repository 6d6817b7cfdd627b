// The settings MSG_OPENDS reads: defaults for both measurement systems, values out of range falling
// back, and addresses of 128.0.0.0 and above (stored as negative numbers) read back to the same bits.
#include "caldrin_fixture.h"

namespace caltest {
namespace {

class SettingsTest : public CaldrinTest {
 protected:
  void writeSettings(const std::string& body) {
    writeFile(dir_ + "/Caldrin.INI", std::string("[") + kCalProduct + "]\n" + body);
  }
  void setMeasure(const char* value) {
    writeFile(dir_ + "/settings/WIN.INI", value ? std::string("[intl]\niMeasure=") + value + "\n" : "");
  }
  ScanSettings load() {
    calLoadSettings(calContext());
    return calContext().settings;
  }
};

TEST_F(SettingsTest, DefaultsFollowTheMeasurementSystem) {
  const struct {
    const char* measure;
    int32_t paper;
  } cases[] = {{nullptr, 10}, {"1", 10}, {"0", 1}, {"2", 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.measure ? k.measure : "none");
    setMeasure(k.measure);
    const ScanSettings s = load();
    EXPECT_EQ(s.paperIndex, k.paper);
    EXPECT_EQ(s.scanMode, 0);
    EXPECT_EQ(s.resolutionIndex, 1);
    EXPECT_EQ(s.pushScan, 0);
    EXPECT_EQ(s.duplex, 0);
    EXPECT_EQ(s.brightness, 0);
    EXPECT_EQ(s.useUsb, 1);
    EXPECT_EQ(s.useAuto, 1);
    EXPECT_EQ(s.foundCount, 0);
    EXPECT_EQ(s.selectedFound, 0);
    EXPECT_EQ(s.scannerAddress, 0u);
  }
}

TEST_F(SettingsTest, OutOfRangeValuesFallBack) {
  setMeasure("0");
  writeSettings("Paper Size=22\nScan Mode=2\nResolution=3\nPullPushScan=-1\nDuplex Scanning=5\nBrightness=7\n");
  ScanSettings s = load();
  EXPECT_EQ(s.paperIndex, 1);
  EXPECT_EQ(s.scanMode, 0);
  EXPECT_EQ(s.resolutionIndex, 1);
  EXPECT_EQ(s.pushScan, 0);
  EXPECT_EQ(s.duplex, 0);
  EXPECT_EQ(s.brightness, 0);
  writeSettings("Paper Size=21\nScan Mode=1\nResolution=2\nPullPushScan=1\nDuplex Scanning=1\nBrightness=-4\n"
                "UseUSB=7\nUseAuto=0\nIPNum=3\nIPSel=2\nAutoIP=-1062731519\n");
  s = load();
  EXPECT_EQ(s.paperIndex, 21);
  EXPECT_EQ(s.scanMode, 1);
  EXPECT_EQ(s.resolutionIndex, 2);
  EXPECT_EQ(s.pushScan, 1);
  EXPECT_EQ(s.duplex, 1);
  EXPECT_EQ(s.brightness, -4);
  EXPECT_EQ(s.useUsb, 7);
  EXPECT_EQ(s.useAuto, 0);
  EXPECT_EQ(s.foundCount, 3);
  EXPECT_EQ(s.selectedFound, 2);
  EXPECT_EQ(s.scannerAddress, (192u << 24) | (168u << 16) | (1u << 8) | 1u);  // 192.168.1.1
}

}  // namespace
}  // namespace caltest
