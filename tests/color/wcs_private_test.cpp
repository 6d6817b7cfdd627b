// The private plug-in data of model documents: one table of printer controls (total ink and coverage,
// black replacement, method codes, linearisation channels on CMY, CMYK and 6-colour printers), the
// stimulus codes, the gamut-map network inline and from a configuration file (Procedure by mapping
// name, missing files, and a recorder showing that only plain names in the driver's folder are opened).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "color/cmm_elements.h"
#include "color/cmm_stream.h"
#include "color/wcs/cmm_functor.h"
#include "color/wcs/cmm_wcs_profile.h"
#include "color/wcs/cmm_xml.h"
#include "tests/color/functor_kit.h"
#include "tests/support/temp_dir.h"

namespace {

// Packs four characters with the first in the highest byte, so "Lab " gives 0x4C616220. The casts
// to uint8_t keep a negative char from spreading its sign bits over the other bytes. The string
// must hold at least four characters, so three-letter codes are written with their trailing space.
uint32_t sig(const char* s) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// Binds just the cdm prefix; the orv elements placed inside keep an undeclared prefix, and the
// tests still expect such documents to be read.
std::string device(const std::string& body) {
  return "<cdm:ColorDeviceModel xmlns:cdm=\"u\">" + body + "</cdm:ColorDeviceModel>";
}

// Wraps the data in the plug-in element carrying kCmmWcsPluginGuid. The device and gamut-map
// documents share it and differ in the outer element name.
std::string plugIn(const std::string& element, const std::string& data) {
  return "<" + element + " GUID=\"" + kCmmWcsPluginGuid + "\"><orv:ORVPlugInData>" + data +
         "</orv:ORVPlugInData></" + element + ">";
}

// A printer with one sample; `colorants` for the N-colour kind.
std::string printer(const std::string& element, const std::string& valueElement, const std::string& data,
                    const std::string& colorants = "") {
  // The plug-in element follows the device element as a sibling, while the colorants go inside the
  // device ahead of its measurements. The single sample has an empty colour value.
  return device("<" + element + ">" + colorants + "<cdm:MeasurementData><cdm:ColorCube><cdm:Sample><" +
                valueElement + "/><cdm:CIEXYZ X=\"1\" Y=\"1\" Z=\"1\"/></cdm:Sample></cdm:ColorCube>" +
                "</cdm:MeasurementData></" + element + ">" + plugIn("cdm:PlugInDevice", data));
}

std::string cmyk(const std::string& data) { return printer("cdm:CMYKPrinterDevice", "cdm:CMYK", data); }

std::string points(const std::vector<std::pair<float, float>>& p) {
  std::string s;
  // Writes one CurvePoint per pair in the order given, since the reader assigns points to table
  // rows by position. std::to_string writes six decimals, which is ample for the tolerances used
  // below.
  for (auto [x, y] : p) s += "<orv:CurvePoint X=\"" + std::to_string(x) + "\" Y=\"" + std::to_string(y) + "\"/>";
  return s;
}

// `length` is the whole attribute text, such as Length="2", so that an empty string produces an
// element with no length at all.
std::string linear(const std::string& length, const std::string& channels) {
  return "<orv:Linearization " + length + ">" + channels + "</orv:Linearization>";
}

std::string channel(const std::string& element, const std::vector<std::pair<float, float>>& p) {
  return "<" + element + "><orv:Curve>" + points(p) + "</orv:Curve></" + element + ">";
}

class WcsPrivate : public ftest::Networks {
 protected:
  // Reads `text` as a model document and returns 0 or the error code. On success the caller owns
  // `h` and must release it. The stream runs over the local `bytes`, which stays alive until after
  // the stream is released.
  uint32_t create(const std::string& text, cmmHandle* h) {
    std::string bytes = text;
    cmmHandle s;
    cmmStreamOpenMemory(&ctx, &s, uint32_t(bytes.size()), bytes.data(), 0, 0);
    const int32_t ok = cmmWcsProfileCreate(&ctx, h, &s, nullptr);
    // The code has to be taken before clear(), which leaves the context ready for the next
    // document in the same test.
    const uint32_t code = ok ? 0 : error();
    clear();
    cmmHandleRelease(&ctx, &s);
    return code;
  }
  // Row r of a curve set's table (its first `width` columns); empty without a curve set.
  std::vector<float> row(cmmHandle* curves, int32_t r, int32_t width) {
    cmmBuffer* t = cmmCurveSetTable(&ctx, curves);
    if (!t || r >= t->count) return {};
    // Rows lie one after another, each `channels` floats long, so the step is the table's own
    // width and not `width`. The caller must keep `width` within that number, as it is not checked
    // here.
    const float* f = static_cast<const float*>(t->data) + size_t(r) * size_t(t->channels);
    return std::vector<float>(f, f + width);
  }
};

constexpr float kUnset = -1;

struct DeviceCase {
  const char* what;
  std::string doc;
  // Ink amounts are expected on a scale of 255 per channel, while documents give percentages: a
  // total ink of 260 becomes 260 * 2.55 = 663. Without one the limit is 255 times the channels:
  // 765 for CMY, 1020 for CMYK, 1530 for six colours. Coverage follows the total ink unless given,
  // and is capped by it: 400 with a total of 260 stays 663, 200 with a total of 300 gives 510.
  float totalInk, inkCoverage;
  uint32_t method;
  // Also percentages turned into the 0 to 255 scale: 20 and 80 become 51 and 204. The defaults are
  // 0 and 255.
  float startBlack, maximumBlack;
  int32_t blackRows;  // 0: no curve set
  // Column 0 is the replacement curve and column 1 the C attenuation. A row without a point keeps
  // x = r / (rows - 1) and y = 0, so with Length 3 and two attenuation points the last row has x1
  // = 1 and y1 = 0. The document's x values are stored unscaled, which is why 128 and 1 can stand
  // in one table.
  std::vector<std::vector<float>> black;  // rows: x0, x1, y0, y1
  int32_t linearRows;
  // Read only when linearRows is not 0; a row then holds twice this many values.
  int32_t channels;
  // Channels without points keep the identity from 0 to 255, unlike the black curves, whose
  // default x ends at 1. C5 lands at zero-based index 5, the sixth channel, so on a 4-colour
  // printer it is ignored and the table stays an identity.
  std::vector<std::vector<float>> linear;  // rows: x of every channel, then y of every channel
};

TEST_F(WcsPrivate, PrinterControls) {
  const float id1 = 255.0f;
  // Length fixes the number of rows: a fourth replacement point under Length 3 is dropped. A black
  // replacement with no Length gets two rows, whereas a linearisation with none gets no curve set.
  // A length of 1 or 100000000 also leaves no black curves, yet the document is accepted and the
  // method code is kept.
  const std::vector<DeviceCase> cases = {
      {"total ink lowers the coverage", cmyk("<orv:TotalInk>260</orv:TotalInk>"), 663, 663, 0, 0, 255, 0, {}, 0, 4, {}},
      {"no private data keeps the defaults", cmyk(""), 1020, 1020, 0, 0, 255, 0, {}, 0, 4, {}},
      {"black replacement without children",
       cmyk("<orv:BlackReplacement Length=\"5\" Method=\"GCR\" StartBlack=\"20\" MaximumBlack=\"80\"/>"),
       1020, 1020, CMM_WCS_BLACK_GCR, 51, 204, 5,
       {{0, 0, 0, 0}, {0.25f, 0.25f, 0, 0}, {0.5f, 0.5f, 0, 0}, {0.75f, 0.75f, 0, 0}, {1, 1, 0, 0}}, 0, 4, {}},
      {"ink coverage above the total ink",
       cmyk("<orv:TotalInk>260</orv:TotalInk><orv:BlackReplacement InkCoverage=\"400\" Method=\"UCR\"/>"), 663, 663,
       CMM_WCS_BLACK_UCR, 0, 255, 2, {{0, 0, 0, 0}, {1, 1, 0, 0}}, 0, 4, {}},
      {"ink coverage below the total ink",
       cmyk("<orv:TotalInk>300</orv:TotalInk><orv:BlackReplacement InkCoverage=\"200\" Method=\"SkeletonBlack\"/>"),
       765, 510, CMM_WCS_BLACK_SKELETON, 0, 255, 2, {{0, 0, 0, 0}, {1, 1, 0, 0}}, 0, 4, {}},
      {"a method in lower case is none", cmyk("<orv:BlackReplacement Method=\"gcr\"/>"), 1020, 1020, 0, 0, 255, 2,
       {{0, 0, 0, 0}, {1, 1, 0, 0}}, 0, 4, {}},
      {"replacement and attenuation points by position",
       cmyk("<orv:BlackReplacement Length=\"3\"><orv:Replacement>" + points({{0, 0}, {128, 64}, {255, 255}}) +
            points({{9, 9}}) + "</orv:Replacement><orv:CAttenuation>" + points({{0, 10}, {100, 20}}) +
            "</orv:CAttenuation></orv:BlackReplacement>"),
       1020, 1020, 0, 0, 255, 3, {{0, 0, 0, 10}, {128, 100, 64, 20}, {255, 1, 255, 0}}, 0, 4, {}},
      {"a black replacement of one point leaves no curves",
       cmyk("<orv:BlackReplacement Length=\"1\" Method=\"UCR\"/>"), 1020, 1020, CMM_WCS_BLACK_UCR, 0, 255, 0, {}, 0,
       4, {}},
      {"a huge black replacement leaves no curves", cmyk("<orv:BlackReplacement Length=\"100000000\"/>"), 1020,
       1020, 0, 0, 255, 0, {}, 0, 4, {}},
      {"linearisation of C and K on a CMYK printer",
       cmyk(linear("Length=\"2\"", channel("orv:CLinearization", {{0, 5}, {255, 250}}) +
                                       channel("orv:KLinearization", {{0, 1}}))),
       1020, 1020, 0, 0, 255, 0, {}, 2, 4, {{0, 0, 0, 0, 5, 0, 0, 1}, {255, id1, id1, id1, 250, id1, id1, id1}}},
      {"K on a CMY printer is ignored",
       printer("cdm:CMYPrinterDevice", "cdm:CMY",
               linear("Length=\"2\"", channel("orv:KLinearization", {{0, 7}}) +
                                          channel("orv:YLinearization", {{0, 3}}))),
       765, 765, 0, 0, 255, 0, {}, 2, 3, {{0, 0, 0, 0, 0, 3}, {id1, id1, id1, id1, id1, id1}}},
      {"C5 on a 6-colour printer",
       printer("cdm:NCLRPrinterDevice", "cdm:NCLR",
               linear("Length=\"2\"", channel("orv:C5Linearization", {{0, 9}, {200, 100}})),
               "<cdm:Colorants Count=\"6\"/>"),
       1530, 1530, 0, 0, 255, 0, {}, 2, 6, {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9},
                                                {id1, id1, id1, id1, id1, 200, id1, id1, id1, id1, id1, 100}}},
      {"C5 on a 4-colour printer is ignored",
       cmyk(linear("Length=\"2\"", channel("orv:C5Linearization", {{0, 9}}))), 1020, 1020, 0, 0, 255, 0, {}, 2, 4,
       {{0, 0, 0, 0, 0, 0, 0, 0}, {id1, id1, id1, id1, id1, id1, id1, id1}}},
      {"linearisation without a length is absent",
       cmyk(linear("", channel("orv:CLinearization", {{0, 9}}))), 1020, 1020, 0, 0, 255, 0, {}, 0, 4, {}},
      {"a name that is not a channel",
       cmyk(linear("Length=\"2\"", channel("orv:C5xLinearization", {{0, 9}}) + channel("orv:CLinearizationX", {{0, 9}}))),
       1020, 1020, 0, 0, 255, 0, {}, 2, 4, {{0, 0, 0, 0, 0, 0, 0, 0}, {id1, id1, id1, id1, id1, id1, id1, id1}}},
  };
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.what);
    cmmHandle h;
    ASSERT_EQ(create(c.doc, &h), 0u);
    // Refers into the profile held by `h`, so it must not be used after the release at the end of
    // the loop body.
    const cmmWcsDevice& d = cmmWcsProfileOf(&h)->device;
    EXPECT_NEAR(d.totalInk, c.totalInk, 1e-3);
    EXPECT_NEAR(d.inkCoverage, c.inkCoverage, 1e-3);
    EXPECT_EQ(d.blackMethod, c.method);
    EXPECT_NEAR(d.startBlack, c.startBlack, 1e-3);
    EXPECT_NEAR(d.maximumBlack, c.maximumBlack, 1e-3);
    // Local copies of the handles, because the profile is seen through a const reference and the
    // accessors take non-const pointers. They are not released here; the curve sets go with `h`.
    cmmHandle black = d.blackReplacement, lin = d.linearisation;
    // A null alloc marks an empty handle, which is how an absent curve set shows.
    EXPECT_EQ(black.alloc != nullptr, c.blackRows > 0);
    if (c.blackRows) {
      EXPECT_EQ(cmmElementOf(&black)->inputs, 2u);
      EXPECT_EQ(cmmCurveSetTable(&ctx, &black)->count, c.blackRows);
      for (size_t r = 0; r < c.black.size(); ++r) {
        const std::vector<float> got = row(&black, int32_t(r), 4);
        for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.black[r][k], 1e-5) << "row " << r << " column " << k;
      }
    }
    EXPECT_EQ(lin.alloc != nullptr, c.linearRows > 0);
    if (c.linearRows) {
      EXPECT_EQ(cmmElementOf(&lin)->inputs, uint32_t(c.channels));
      for (size_t r = 0; r < c.linear.size(); ++r) {
        // Twice the channel count, since the x values of all channels come before the y values.
        const std::vector<float> got = row(&lin, int32_t(r), 2 * c.channels);
        for (size_t k = 0; k < got.size(); ++k)
          EXPECT_NEAR(got[k], c.linear[r][k], 1e-4) << "row " << r << " column " << k;
      }
    }
    cmmHandleRelease(&ctx, &h);
  }
  (void)kUnset;
}

// The whole code must match, in its exact case: "lab", "Labx" and the empty text all fall back to
// "Jab ". Three codes map to a signature that is not just their own padded text: Lchuv, Ycc and
// scRGB.
TEST_F(WcsPrivate, StimulusCodes) {
  const struct {
    const char* text;
    const char* space;
  } rows[] = {{"Jab", "Jab "}, {"Jch", "Jch "},  {"Lab", "Lab "}, {"Lch", "Lch "}, {"Luv", "Luv "},
              {"Lchuv", "Lchu"}, {"XYZ", "XYZ "}, {"Ycc", "YCbr"}, {"Yxy", "Yxy "}, {"sRGB", "sRGB"},
              {"scRGB", "RGBd"}, {"lab", "Jab "}, {"", "Jab "},   {"Labx", "Jab "}};
  for (const auto& r : rows)
    EXPECT_EQ(cmmWcsStimulusSpace(r.text, int32_t(std::strlen(r.text))), sig(r.space)) << r.text;
}

// An empty baseline leaves out the baseline element altogether instead of writing an empty one.
std::string gmm(const std::string& baseline, const std::string& data) {
  return "<gmm:GamutMapModel>" +
         (baseline.empty() ? std::string()
                           : "<gmm:DefaultBaselineGamutMapModel>" + baseline + "</gmm:DefaultBaselineGamutMapModel>") +
         plugIn("gmm:PlugInGamutMapModel", data) + "</gmm:GamutMapModel>";
}

// A Procedure that adds `shift` to the lightness.
std::string shifter(const std::string& code, float shift, const std::string& stimulus = "") {
  // Both operands of the Add are one value wide, so a shift of 10 turns the input 40, 5, 6 into a
  // lightness of 50 and leaves the second value at 5. StimulusCodes is written only when given,
  // which lets a test reach the default space.
  return "<Procedure InfoCode=\"" + code + "\"" + (stimulus.empty() ? "" : " StimulusCodes=\"" + stimulus + "\"") +
         "><ObjectList Type=\"1\"><Functor FunctorID=\"Add\"><Functor FunctorID=\"Watch\" YDim=\"1\"/>"
         "<Functor FunctorID=\"Value\" YDim=\"1\" Parameter=\"s: " +
         std::to_string(shift) + "\"/></Functor></ObjectList></Procedure>";
}

// The first list is a decoy holding a perceptual procedure under another InfoCode. A reader that
// skipped the check of the list's code would add 99 and return 139 for a lightness of 40.
std::string configuration(const std::string& procedures) {
  return "<ORV><ObjectList InfoCode=\"Other\">" + shifter("PerceptualMapping", 99) +
         "</ObjectList><ObjectList InfoCode=\"GamutMapping\">" + procedures + "</ObjectList></ORV>";
}

// An inline procedure is used whatever its InfoCode: "ignored" matches no mapping name, and the
// HueMap baseline does not reject it.
TEST_F(WcsPrivate, InlineNetworks) {
  cmmHandle h;
  ASSERT_EQ(create(gmm("HueMap", "<orv:GamutMappingConfiguration>" + shifter("ignored", 10, "Lab") +
                                     "</orv:GamutMappingConfiguration>"),
                   &h),
            0u);
  cmmWcsGamutMap& g = cmmWcsProfileOf(&h)->gamutMap;
  EXPECT_EQ(g.stimulusSpace, cmmSig("Lab "));
  ASSERT_NE(g.network.alloc, nullptr);
  const std::vector<float> y = evalLab(&g.network, 40, 5, 6);
  EXPECT_NEAR(y[0], 50, 1e-4);
  EXPECT_NEAR(y[1], 5, 1e-4);
  // The clone must carry a working network, so it is evaluated as well and then released
  // separately from the original.
  cmmHandle copy{};
  cmmHandleClone(&ctx, &h, &copy);
  ASSERT_FALSE(cmmFailed(&ctx));
  EXPECT_NEAR(evalLab(&cmmWcsProfileOf(&copy)->gamutMap.network, 40, 5, 6)[0], 50, 1e-4);
  cmmHandleRelease(&ctx, &copy);
  cmmHandleRelease(&ctx, &h);
  // A network that fails to build fails the document.
  EXPECT_EQ(create(gmm("", "<orv:GamutMappingConfiguration><Procedure><ObjectList Type=\"1\">"
                           "<Functor FunctorID=\"Call\" InfoText=\"x\"/></ObjectList></Procedure>"
                           "</orv:GamutMappingConfiguration>"),
                   &h),
            CMM_ERR_NOT_FOUND);
  cmmHandleRelease(&ctx, &h);
}

// Opens files like the engine and records every path asked for.
struct Recorder {
  std::vector<std::string> paths;
  static void open(cmmHandle* ctx, cmmHandle* stream, const char* path, void* user) {
    // Recorded before the open is tried, so a missing file still counts as asked for. The path is
    // copied into a string and does not depend on the caller's buffer.
    static_cast<Recorder*>(user)->paths.push_back(path);
    const cmmSource source{nullptr, path, 0, 0};
    cmmStreamOpenFile(ctx, stream, &source, CMM_FILE_READ, 0, 0, 0);
  }
};

TEST_F(WcsPrivate, ConfigurationFiles) {
  tsupport::TempDir dir("tovrel_gmm_");
  // The driver's folder sits one level below the temporary directory, so "../outside.xml" names a
  // file that really exists. Opening it would bring in a shift of 30.
  const std::string folder = dir.file("driver");
  std::filesystem::create_directories(folder);
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before the first row reads them.
  std::ofstream(folder + "/maps.xml")
      << configuration(shifter("PerceptualMapping", 10) + shifter("SaturationMapping", 20, "Jch"));
  std::ofstream(folder + "/broken.xml") << "<ORV><ObjectList InfoCode=\"GamutMapping\"><Procedure";
  // Names Lab as its stimulus, yet the row expects "Jab ": the space may change only together with
  // a network that was built.
  std::ofstream(folder + "/badnet.xml")
      << configuration("<Procedure InfoCode=\"PerceptualMapping\" StimulusCodes=\"Lab\"><ObjectList Type=\"1\">"
                       "<Functor FunctorID=\"Call\" InfoText=\"x\"/></ObjectList></Procedure>");
  // The same file outside the driver's folder, where hostile names would reach it.
  std::ofstream(dir.file("outside.xml")) << configuration(shifter("PerceptualMapping", 30));
  // An empty baseline selects PerceptualMapping, 40 + 10 = 50, and HueMap selects
  // SaturationMapping, 40 + 20 = 60. HPMinCD_Relative needs a procedure that maps.xml does not
  // have, so no network results although the file was opened.
  struct Row {
    const char* what;
    std::string baseline, name;
    float lightness;  // of 40 after mapping; 0: no network
    const char* space;
    bool opened;
  } rows[] = {
      {"the perceptual procedure", "", "maps.xml", 50, "Jab ", true},
      {"the baseline picks the procedure by mapping name", "HueMap", "maps.xml", 60, "Jch ", true},
      {"no procedure for the mapping", "HPMinCD_Relative", "maps.xml", 0, "Jab ", true},
      {"a missing file", "", "none.xml", 0, "Jab ", true},
      {"broken markup", "", "broken.xml", 0, "Jab ", true},
      {"a network that does not build", "", "badnet.xml", 0, "Jab ", true},
      {"an absolute path", "", dir.file("outside.xml"), 0, "Jab ", false},
      {"a parent folder", "", "../outside.xml", 0, "Jab ", false},
      {"a backslash parent folder", "", "..\\outside.xml", 0, "Jab ", false},
      {"a UNC path", "", "\\\\server\\share\\maps.xml", 0, "Jab ", false},
      {"a drive", "", "C:maps.xml", 0, "Jab ", false},
      {"a drive path", "", "C:\\maps.xml", 0, "Jab ", false},
      {"a sub-folder", "", "sub/maps.xml", 0, "Jab ", false},
      {"an empty name", "", "", 0, "Jab ", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The inline network adds 70 and would give 110. No row expects that: once a file element is
    // present, even with an empty or refused name, the inline configuration is not a fallback.
    const std::string doc =
        gmm(r.baseline, "<orv:GamutMappingConfigurationFile Name=\"" + r.name + "\"/>"
                        "<orv:GamutMappingConfiguration>" + shifter("x", 70) + "</orv:GamutMappingConfiguration>");
    cmmHandle* data = element(doc);
    // The document's own reading first, through the recorder.
    cmmHandle h;
    ASSERT_EQ(create(doc, &h), 0u);
    cmmWcsProfile* p = cmmWcsProfileOf(&h);
    // Drops what the first reading left and resets the space, so the checks below see just the
    // result of the second reading.
    cmmHandleRelease(&ctx, &p->gamutMap.network);
    p->gamutMap.stimulusSpace = cmmSig("Jab ");
    int32_t at = 0;
    cmmHandle* plug = cmmXmlFindChild(&ctx, data, "gmm:PlugInGamutMapModel", &at);
    ASSERT_NE(plug, nullptr);
    // A fresh recorder for each row keeps the path count independent of earlier rows. It and
    // `folder` must outlive the read, as `files` only points to them.
    Recorder recorder;
    const cmmWcsConfigFiles files{folder.c_str(), Recorder::open, &recorder};
    cmmWcsPrivateGamutMapReadFrom(&ctx, cmmXmlFindChild(&ctx, plug, "orv:ORVPlugInData", nullptr), p, &files);
    // Problems with a configuration file leave no error behind, even for a network that does not
    // build. The same network written inline fails the document with CMM_ERR_NOT_FOUND.
    EXPECT_FALSE(cmmFailed(&ctx));
    EXPECT_EQ(error(), 0u);
    // Refused names must be turned down before any open is tried, so their count is 0 and not a
    // failed attempt.
    EXPECT_EQ(recorder.paths.size(), r.opened ? 1u : 0u);
    if (r.opened && !recorder.paths.empty()) {
      EXPECT_EQ(recorder.paths[0], folder + "/" + r.name);
    }
    EXPECT_EQ(p->gamutMap.stimulusSpace, sig(r.space));
    EXPECT_EQ(p->gamutMap.network.alloc != nullptr, r.lightness > 0);
    if (r.lightness > 0) {
      EXPECT_NEAR(evalLab(&p->gamutMap.network, 40, 0, 0)[0], r.lightness, 1e-3);
    }
    cmmHandleRelease(&ctx, &h);
  }
  // The path and its terminator must fit the buffer: "/d/maps.xml" needs 12 bytes of 64, while
  // "/driver/maps.xml" needs 17 and is refused with 8. The argument 8 after the name is the length
  // of "maps.xml".
  EXPECT_TRUE(cmmWcsConfigPath("/d", "maps.xml", 8, std::vector<char>(64).data(), 64));
  char small[8];
  EXPECT_FALSE(cmmWcsConfigPath("/driver", "maps.xml", 8, small, sizeof small));
}

TEST_F(WcsPrivate, ConfigurationFileThroughTheDocument) {
  // Through the document's own reading: the file is looked for in the folder of the library that holds
  // the engine, which has no such file; a hostile name is never opened. Either way the document stays
  // accepted with no network and 'Jab '.
  for (const char* name : {"no-such-gamut-map.xml", "/etc/passwd", "..\\..\\x.xml"}) {
    SCOPED_TRACE(name);
    cmmHandle h;
    ASSERT_EQ(create(gmm("", std::string("<orv:GamutMappingConfigurationFile Name=\"") + name + "\"/>"), &h), 0u);
    EXPECT_EQ(cmmWcsProfileOf(&h)->gamutMap.network.alloc, nullptr);
    EXPECT_EQ(cmmWcsProfileOf(&h)->gamutMap.stimulusSpace, cmmSig("Jab "));
    cmmHandleRelease(&ctx, &h);
  }
}

}  // namespace
