// The settings MSG_OPENDS reads: defaults for both measurement systems, values out of range falling
// back, and addresses of 128.0.0.0 and above (stored as negative numbers) read back to the same bits.
#include <sys/stat.h>

#include "caldrin_fixture.h"

namespace caltest {
namespace {

// Settings files are written into the test directory, loaded into the source's context and
// compared field by field, and one test goes the other way, from fields to file. WIN.INI supplies
// the measurement system, which picks the default paper; Caldrin.INI holds the product's section
// with the stored values. Loading overwrites the settings in the shared context, so a test writes
// both files first, then loads, and sets fields by hand only after that. The last test needs no
// context and checks the text form of addresses alone.
class SettingsTest : public CaldrinTest {
 protected:
  void writeSettings(const std::string& body) {
    writeFile(dir_ + "/Caldrin.INI", std::string("[") + kCalProduct + "]\n" + body);
  }
  // Null writes an empty file, so the key is missing altogether, which is a different case from a
  // key with an unexpected value.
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
    // A missing key counts like "1" and gives paper 10; "0" gives paper 1, and so does "2", a
    // value that is neither of the usual two.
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
  // Paper 22, mode 2 and resolution 3 are each one past the last accepted index. With iMeasure at
  // 0 the paper has to fall back to 1, the default of that measurement system, and not to 10.
  writeSettings("Paper Size=22\nScan Mode=2\nResolution=3\nPullPushScan=-1\nDuplex Scanning=5\nBrightness=7\n");
  ScanSettings s = load();
  EXPECT_EQ(s.paperIndex, 1);
  EXPECT_EQ(s.scanMode, 0);
  EXPECT_EQ(s.resolutionIndex, 1);
  EXPECT_EQ(s.pushScan, 0);
  EXPECT_EQ(s.duplex, 0);
  EXPECT_EQ(s.brightness, 0);
  // The ends of the ranges are accepted: paper 21, resolution 2, brightness -4. UseUSB comes back
  // as 7, so it is not forced to 0 or 1. AutoIP is the address minus 2^32: 3232235777 - 4294967296
  // = -1062731519.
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

// Both groups written, then read back by python's configparser: the values and the negative form of
// an address of 128.0.0.0 and above, which the source reads back to the same bits.
TEST_F(SettingsTest, GroupsAreWrittenAndReadBackByConfigParser) {
  // This key belongs to neither group and has to survive both saves.
  writeSettings("ip0=10.0.0.1\n");
  SourceContext& c = calContext();
  calLoadSettings(c);
  c.settings = ScanSettings{};
  c.settings.paperIndex = 16;
  c.settings.scanMode = 1;
  c.settings.resolutionIndex = 0;
  c.settings.pushScan = 1;
  c.settings.duplex = 1;
  c.settings.brightness = -3;
  c.settings.useUsb = 0;
  c.settings.useAuto = 0;
  c.settings.foundCount = 2;
  c.settings.selectedFound = 1;
  c.settings.scannerAddress = 0xC0A80A05u;  // 192.168.10.5
  calSaveSettings(c, kScanGroup);
  const std::string afterScan = readFile(dir_ + "/Caldrin.INI");
  // UseUSB is in the link group, so its absence shows that saving the scan group leaves the other
  // group's keys out.
  EXPECT_EQ(afterScan.find("UseUSB"), std::string::npos);
  calSaveSettings(c, kLinkGroup);
  // configparser lowercases keys unless optionxform is replaced, and the comparison below depends
  // on their case. The dump keeps the file's order, so the order of the keys is checked too.
  const std::string script =
      "import configparser, json, sys\n"
      "p = configparser.ConfigParser(interpolation=None)\n"
      "p.optionxform = str\n"
      "p.read(sys.argv[1])\n"
      "print(json.dumps(dict(p['Halvane Mirrow TWAIN-8'])))\n";
  writeFile(dir_ + "/read.py", script);
  const std::string out = dir_ + "/read.out";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + dir_ + "/read.py " + dir_ + "/Caldrin.INI > " + out).c_str()), 0);
  EXPECT_EQ(readFile(out),
            "{\"ip0\": \"10.0.0.1\", \"Paper Size\": \"16\", \"Scan Mode\": \"1\", \"Resolution\": \"0\", "
            "\"PullPushScan\": \"1\", \"Duplex Scanning\": \"1\", \"Brightness\": \"-3\", \"UseUSB\": \"0\", "
            "\"UseAuto\": \"0\", \"IPNum\": \"2\", \"IPSel\": \"1\", \"AutoIP\": \"-1062729211\"}\n");
  // The copy is taken before the context is cleared, so the values compared below can only have
  // come from the file.
  const ScanSettings saved = c.settings;
  c.settings = ScanSettings{};
  const ScanSettings back = load();
  EXPECT_EQ(back.scannerAddress, saved.scannerAddress);
  EXPECT_EQ(back.paperIndex, 16);
  EXPECT_EQ(back.brightness, -3);
  EXPECT_EQ(back.useUsb, 0);
}

// A temp path that leaves no room for the file's name gives the defaults, and nothing is written.
TEST_F(SettingsTest, TooLongATempPathGivesDefaultsAndWritesNothing) {
  std::string deep = dir_;
  // Each pass adds 27 characters and one directory level, since mkdir makes no parents. At 250
  // characters or more, the 12 of "/Caldrin.INI" bring the path to at least 262, over the 260 of
  // MAX_PATH.
  while (deep.size() < 250) {
    deep += "/abcdefghijklmnopqrstuvwxyz";
    mkdir(deep.c_str(), 0700);
  }
  // The file does exist at the long path, so a brightness of 0 below means that it was not read,
  // and the 3 still in it at the end that it was not written.
  writeFile(deep + "/Caldrin.INI", std::string("[") + kCalProduct + "]\nBrightness=3\n");
  setenv("TMPDIR", deep.c_str(), 1);
  char path[MAX_PATH];
  EXPECT_FALSE(calSettingsPath(path, sizeof path));
  EXPECT_EQ(load().brightness, 0);
  calContext().settings.brightness = 2;
  calSaveSettings(calContext(), kScanGroup);
  EXPECT_EQ(readFile(deep + "/Caldrin.INI"), std::string("[") + kCalProduct + "]\nBrightness=3\n");
  // A path that fits exactly is used whole.
  setenv("TMPDIR", dir_.c_str(), 1);
  ASSERT_TRUE(calSettingsPath(path, sizeof path));
  EXPECT_EQ(std::string(path), dir_ + "/Caldrin.INI");
}

TEST(ParseDottedAddress, FourNumbersFrom0To255OrNothing) {
  const struct {
    const char* text;
    uint32_t want;
  } cases[] = {
      {"192.168.1.20", 0xC0A80114u}, {"0.0.0.0", 0},     {"255.255.255.255", 0xFFFFFFFFu}, {"127.0.0.1", 0x7F000001u},
      {"256.1.1.1", 0},              {"1.2.3", 0},        {"1.2.3.4.5", 0},                  {"1..3.4", 0},
      {"1.2.3.4 ", 0},               {"-1.2.3.4", 0},     {"", 0},                           {"01.002.3.4", 0x01020304u},
      {"1.2.3.0004", 0},             {"a.b.c.d", 0},      {"1.2.3.", 0},
  };
  for (const auto& k : cases) EXPECT_EQ(calParseDottedAddress(k.text), k.want) << k.text;
  EXPECT_EQ(calParseDottedAddress(nullptr), 0u);
  char text[32];
  calFormatDotted(0xC0A80114u, text, sizeof text);
  EXPECT_STREQ(text, "192.168.1.20");
}

}  // namespace
}  // namespace caltest
