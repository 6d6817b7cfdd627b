// Windows Color System model documents: device models of every kind, appearance and gamut-map models,
// the interpreter frame, the 'MS10' table read into model sets, bare documents wrapped into ICC profiles
// and merged into their 'MS00' tag (one table of merge and refusal cases), and a CMYK printer model
// written from FOGRA39L.ti3 whose profile LittleCMS, argyll's iccdump and python's struct read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "color/cmm_buffer.h"
#include "color/cmm_elements.h"
#include "color/cmm_profile.h"
#include "color/cmm_stream.h"
#include "color/wcs/cmm_wcs_internal.h"
#include "color/wcs/cmm_wcs_profile.h"
#include "color/wcs/cmm_xml.h"
#include "tests/color/color_kit.h"
#include "tests/color/profile_kit.h"
#include "tests/support/peers.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

using ptest::Bytes;

// The profile tag in which merged model documents are kept. Its content starts with a different
// signature, 'MS10', which names the table layout that documents() takes apart.
constexpr uint32_t kMs00 = cmmSig("MS00");

std::string dataFile(const std::string& name) {
  return ctest::readAll(tsupport::sourceDir() + "/tests/data/wcs/" + name);
}

// Puts `extra` in front of `body`, directly under the root. The order matters to the tests,
// because the reader stops at a recognised plug-in element. The namespace is bound to a dummy name
// and the cam and gmm documents below bind none, yet they read without error, so models are
// recognised by their prefixed element names.
std::string device(const std::string& body, const std::string& extra = "") {
  return "<cdm:ColorDeviceModel xmlns:cdm=\"u\">" + extra + body + "</cdm:ColorDeviceModel>";
}

// An empty `xyz` leaves the CIEXYZ element out altogether, which is how the tests make a sample
// without a measurement.
std::string sample(const std::string& valueElement, const std::string& values, const std::string& xyz) {
  return "<cdm:Sample><" + valueElement + " " + values + "/>" +
         (xyz.empty() ? "" : "<cdm:CIEXYZ " + xyz + "/>") + "</cdm:Sample>";
}

// Here `extra` goes inside the device element, before the measurement data, and not under the root
// as in device(). The colorant count of n-colour printers needs that place.
std::string printer(const std::string& element, const std::string& samples, const std::string& extra = "") {
  return device("<" + element + ">" + extra + "<cdm:MeasurementData><cdm:ColorCube>" + samples +
                "</cdm:ColorCube></cdm:MeasurementData></" + element + ">");
}

// The ICC signed 16.16 fixed-point form, cut and not rounded: 0.9642 * 65536 is 63189.8 and gives
// 63189. The value passes through float first, so that the expected number loses the same
// precision as one kept in single precision.
uint32_t fixed(double v) { return uint32_t(int32_t(std::trunc(float(v) * 65536.0))); }

// Each helper that can fail returns the engine's error code and clears it, so one test can walk a
// whole table of good and bad documents on a single context.
class WcsModels : public ctest::Engine {
 protected:
  // Creates a WCS profile object from text; answers the error (0 on success).
  uint32_t create(const std::string& text, cmmHandle* h, cmmIccHeader* header = nullptr) {
    // The stream is opened on this buffer's memory, so the buffer has to stay alive until the
    // stream is released below.
    Bytes b(text.begin(), text.end());
    cmmHandle s;
    cmmStreamOpenMemory(&ctx, &s, uint32_t(b.size()), b.data(), 0, 0);
    const int32_t ok = cmmWcsProfileCreate(&ctx, h, &s, header);
    // The code has to be fetched before clear() wipes it. The check that follows makes sure the
    // return value and the context's error state tell the same story.
    const uint32_t code = ok ? 0 : error();
    EXPECT_EQ(ok == 0, cmmFailed(&ctx));
    clear();
    cmmHandleRelease(&ctx, &s);
    return code;
  }
  // A model's measurement table: inputs then outputs of every row.
  std::vector<float> rows(cmmHandle* h, int which) {
    // Index 0 selects the device values and 1 the measured XYZ. The result is one flat list, row
    // after row, so channel c of row r is at r * channels + c. The floats are copied out, which
    // lets a caller compare them after the handle is gone.
    cmmBuffer* b = cmmElementBuffer(&ctx, &cmmWcsProfileOf(h)->device.measurements, which);
    if (!b) return {};
    const float* f = static_cast<const float*>(b->data);
    return std::vector<float>(f, f + size_t(b->channels) * size_t(b->count));
  }
  // Reads a bare document (or an ICC profile) through the engine's profile reader.
  uint32_t load(const std::string& text, cmmHandle* profile) {
    return ptest::read(&ctx, profile, Bytes(text.begin(), text.end()));
  }
  // Hands one more document to an existing profile, as the profile reader would.
  int32_t merge(const std::string& text, cmmHandle* profile, uint32_t* code) {
    Bytes b(text.begin(), text.end());
    cmmHandle s;
    cmmStreamOpenMemory(&ctx, &s, uint32_t(b.size()), b.data(), 0, 0);
    // Both results matter to the caller: the return value says whether the document was taken, and
    // the code says why it was not.
    const int32_t r = cmmProfileReadWcs(&ctx, profile, &s);
    *code = cmmFailed(&ctx) ? error() : 0;
    clear();
    cmmHandleRelease(&ctx, &s);
    return r;
  }
  cmmIccHeader header(cmmHandle* profile) {
    cmmIccHeader h{};
    cmmProfileOf(profile)->getHeader(&ctx, profile, &h);
    return h;
  }
  // Asks twice: the first call has no buffer and fetches the size, the second copies the data. An
  // absent tag leaves the size at 0 and gives empty bytes, which the tests read as "no such tag".
  Bytes tag(cmmHandle* profile, uint32_t signature) {
    uint32_t size = 0;
    cmmProfileOf(profile)->getTag(&ctx, profile, signature, &size, nullptr);
    Bytes b(size);
    if (size) cmmProfileOf(profile)->getTag(&ctx, profile, signature, &size, b.data());
    return b;
  }
  // The five documents of an 'MS00' tag as the writer lays them out.
  std::vector<std::string> documents(cmmHandle* profile) {
    // The head is 48 bytes: an 8-byte start with the signature, then five pairs of offset and size
    // at 8 bytes each. A shorter tag gives five empty strings.
    const Bytes t = tag(profile, kMs00);
    std::vector<std::string> out(5);
    if (t.size() < 48) return out;
    auto be = [&](size_t at) {
      return uint32_t(t[at]) << 24 | uint32_t(t[at + 1]) << 16 | uint32_t(t[at + 2]) << 8 | uint32_t(t[at + 3]);
    };
    EXPECT_EQ(be(0), cmmSig("MS10"));
    // Runs along as the place where the next document has to begin. An empty document must still
    // carry the current offset with a size of 0, and after the fifth pair the sum has to equal the
    // tag's length.
    uint32_t expected = 48;
    for (int i = 0; i < 5; ++i) {
      const uint32_t offset = be(8 + 8 * size_t(i)), size = be(12 + 8 * size_t(i));
      EXPECT_EQ(offset, expected) << "documents follow each other from 48";
      expected += size;
      // The bounds check keeps a wrong pair from reading outside the tag; the document then stays
      // empty and the caller's comparison fails.
      if (size && offset + size <= t.size()) out[size_t(i)].assign(t.begin() + offset, t.begin() + offset + size);
    }
    EXPECT_EQ(expected, t.size());
    return out;
  }
};

// Device elements.

TEST_F(WcsModels, DeviceElements) {
  struct Row {
    const char* element;
    const char* values;  // one sample's device values
    const char* valueElement;
    const char* list;
    uint32_t deviceKind, cls, space, channels, subtractive;
    // What the first sample's device values should become in the measurement table, in channel
    // order.
    std::vector<float> stored;
  };
  // Ink percentages are scaled by 2.55, so K of 50 is stored as 127.5 and C of 20 as 51, while RGB
  // values are already codes and stay as they are. The K on an RGB printer names no channel and is
  // dropped, and the scanner's reversed attributes still land in R, G, B order. A CMY printer
  // shares the RGB printer's kind and is told apart by its colour space and the subtractive flag.
  const std::vector<Row> table = {
      {"cdm:CMYKPrinterDevice", "C=\"100\" M=\"0\" Y=\"0\" K=\"50\"", "cdm:CMYK", "cdm:ColorCube",
       CMM_WCS_CMYK_PRINTER, cmmSig("prtr"), cmmSig("CMYK"), 4, 1, {255, 0, 0, 127.5f}},
      {"cdm:RGBPrinterDevice", "R=\"255\" G=\"51\" B=\"0\" K=\"9\"", "cdm:RGB", "cdm:ColorCube", CMM_WCS_RGB_PRINTER,
       cmmSig("prtr"), cmmSig("RGB "), 3, 0, {255, 51, 0}},
      {"cdm:CMYPrinterDevice", "C=\"20\" M=\"40\" Y=\"60\"", "cdm:CMY", "cdm:ColorCube", CMM_WCS_RGB_PRINTER,
       cmmSig("prtr"), cmmSig("CMY "), 3, 1, {51, 102, 153}},
      {"cdm:CameraDevice", "R=\"1\" G=\"2\" B=\"3\"", "cdm:RGB", "cdm:ColorSamples", CMM_WCS_CAMERA, cmmSig("scnr"),
       cmmSig("RGB "), 3, 0, {1, 2, 3}},
      {"cdm:ScannerDevice", "B=\"3\" G=\"2\" R=\"1\"", "cdm:RGB", "cdm:ColorSamples", CMM_WCS_SCANNER,
       cmmSig("scnr"), cmmSig("RGB "), 3, 0, {1, 2, 3}},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.element);
    // The second sample carries neither device values nor CIEXYZ, to show that it still takes up a
    // row.
    const std::string doc = device("<" + std::string(r.element) + "><cdm:MeasurementData><" + r.list + ">" +
                                   sample(r.valueElement, r.values, "X=\"40\" Y=\"100\" Z=\"20\"") +
                                   sample(r.valueElement, "", "") + "</" + r.list + "></cdm:MeasurementData></" +
                                   r.element + ">");
    cmmHandle h;
    cmmIccHeader head;
    ASSERT_EQ(create(doc, &h, &head), 0u);
    cmmWcsProfile* p = cmmWcsProfileOf(&h);
    EXPECT_EQ(p->kind, CMM_WCS_DEVICE_MODEL);
    EXPECT_EQ(p->device.deviceKind, r.deviceKind);
    EXPECT_EQ(p->device.subtractive, r.subtractive);
    EXPECT_EQ(p->device.channels, r.channels);
    EXPECT_EQ(head.deviceClass, r.cls);
    EXPECT_EQ(head.colorSpace, r.space);
    EXPECT_EQ(head.pcs, cmmSig("XYZ "));
    EXPECT_EQ(head.magic, cmmSig("wcsp"));
    EXPECT_EQ(head.platform, cmmSig("MSFT"));
    EXPECT_EQ(head.creator, cmmSig("ORV "));
    EXPECT_EQ(head.version, 0x02000000u);
    EXPECT_EQ(head.illuminant[1], fixed(1.0));
    std::vector<float> in = rows(&h, 0), out = rows(&h, 1);
    ASSERT_EQ(in.size(), 2 * r.channels) << "one row per sample, the empty one too";
    EXPECT_EQ(std::vector<float>(in.begin(), in.begin() + r.channels), r.stored);
    // Measurements come on a scale where white is Y = 100, and 200 maps to code 255, so X of 40 is
    // stored as 51 and Y of 100 as 127.5.
    EXPECT_FLOAT_EQ(out[0], 40 * 255.0f / 200);
    EXPECT_FLOAT_EQ(out[1], 127.5f);
    EXPECT_EQ(std::vector<float>(out.begin() + 3, out.end()), (std::vector<float>{0, 0, 0}))
        << "a sample without CIEXYZ keeps a row of zeros";
    if (r.cls == cmmSig("prtr")) {
      // Without ink limits in the document the total is full coverage of each channel: 4 * 255 =
      // 1020 for CMYK and 765 for three channels.
      EXPECT_EQ(p->device.totalInk, float(r.channels) * 255);
      EXPECT_EQ(p->device.inkCoverage, float(r.channels) * 255);
      EXPECT_EQ(p->device.maximumBlack, 255.0f);
      EXPECT_EQ(p->device.startBlack, 0.0f);
      EXPECT_EQ(p->device.blackMethod, 0u);
    }
    cmmHandleRelease(&ctx, &h);
  }
}

TEST_F(WcsModels, NColourPrinters) {
  // Builds an n-colour printer with a single sample, where `count` is the whole attribute text, so
  // that a row can also leave it out or misspell it.
  auto doc = [](const std::string& count, const std::string& values) {
    return printer("cdm:NCLRPrinterDevice", sample("cdm:NCLR", values, "X=\"1\" Y=\"1\" Z=\"1\""),
                   "<cdm:Colorants " + count + "/>");
  };
  cmmHandle h;
  cmmIccHeader head;
  ASSERT_EQ(create(doc("Count=\"12\"", "C=\"10\" C12=\"100\" C13=\"50\" K=\"20\""), &h, &head), 0u);
  // The colour space signature starts with the channel count as one hexadecimal digit, so 12
  // channels give 'CCLR' and 6 give '6CLR'.
  EXPECT_EQ(head.colorSpace, cmmSig("CCLR"));
  EXPECT_EQ(cmmWcsProfileOf(&h)->device.channels, 12u);
  std::vector<float> in = rows(&h, 0);
  ASSERT_EQ(in.size(), 12u);
  EXPECT_FLOAT_EQ(in[0], 25.5f);
  // The first four channels go by the letters C, M, Y and K, so K of 20 lands at index 3 as 51.
  // Later ones go by number: C12 is index 11. C13 lies beyond the declared twelve and is ignored.
  EXPECT_FLOAT_EQ(in[3], 51.0f);
  EXPECT_FLOAT_EQ(in[11], 255.0f);
  cmmHandleRelease(&ctx, &h);
  ASSERT_EQ(create(doc("Count=\"6\"", "C6=\"100\" C7=\"100\""), &h, &head), 0u);
  EXPECT_EQ(head.colorSpace, cmmSig("6CLR"));
  EXPECT_EQ(rows(&h, 0), (std::vector<float>{0, 0, 0, 0, 0, 255})) << "C7 names no channel of six";
  cmmHandleRelease(&ctx, &h);
  // A single hexadecimal digit cannot hold 16, and 0, a missing attribute, a word and an attribute
  // without a value give no usable count. These are refused as not being a profile, including the
  // last one, which is not well-formed XML.
  for (const char* count : {"Count=\"16\"", "Count=\"0\"", "", "Count=\"twelve\"", "Count"}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(create(doc(count, "C=\"1\""), &h), CMM_ERR_NOT_PROFILE);
    cmmHandleRelease(&ctx, &h);
  }
}

TEST_F(WcsModels, DisplayMeasurements) {
  cmmHandle h;
  cmmIccHeader head;
  ASSERT_EQ(create(dataFile("lcd_monitor.xml"), &h, &head), 0u);
  EXPECT_EQ(head.deviceClass, cmmSig("mntr"));
  EXPECT_EQ(cmmWcsProfileOf(&h)->device.deviceKind, CMM_WCS_LCD);
  // The measurement white, given as XYZ, is the illuminant.
  EXPECT_EQ(head.illuminant[0], fixed(95.018 / 100));
  EXPECT_EQ(head.illuminant[2], fixed(108.845 / 100));
  const std::vector<float> in = rows(&h, 0), out = rows(&h, 1);
  ASSERT_EQ(in.size(), 9u * 3) << "five primaries, one tone curve, three ramp samples";
  // The rows in the order they are stored: white, red, green, blue, black, then the tone curve,
  // then the ramp. The -1 in the first device value marks the tone-curve row, since real device
  // codes start at 0.
  const float devices[9][3] = {{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0},
                               {-1, 2.2f, -0.1f}, {64, 64, 64}, {128, 128, 128}, {192, 192, 192}};
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(in[size_t(3 * r + c)], devices[r][c]) << r << " " << c;
  EXPECT_FLOAT_EQ(out[3], 41.24f * 255 / 200);
  // In the tone-curve row the six numbers are not a colour and are not scaled by 255 / 200. The
  // device half holds the mark, gamma and offset, and the XYZ half holds gain, linear gain and
  // transition point. The transition here is -offset / gain = 0.1 / 1.1 = 0.0909.
  EXPECT_FLOAT_EQ(out[15], 1.1f);
  EXPECT_FLOAT_EQ(out[16], 1.0f);
  EXPECT_NEAR(out[17], 0.0909091f, 1e-6);
  cmmHandleRelease(&ctx, &h);
  // The other tone-curve forms and display kinds.
  struct Curve {
    const char* element;
    const char* attributes;
    float device[3], xyz[3];
  };
  // Parameters a form does not have take neutral values, so plain gamma gets offset 0, gain 1,
  // linear gain 1 and transition 0. The transition point is used as given where the form has one;
  // the second row works it out as 0.055 / 1.055 = 0.0521. An unknown attribute is ignored.
  const Curve curves[] = {
      {"cdm:Gamma", "Gamma=\"1.8\"", {-1, 1.8f, 0}, {1, 1, 0}},
      {"cdm:GammaOffsetGainLinearGain", "Gamma=\"2.4\" Offset=\"-0.055\" Gain=\"1.055\" LinearGain=\"12.92\"",
       {-1, 2.4f, -0.055f}, {1.055f, 12.92f, 0.055f / 1.055f}},
      {"cdm:GammaOffsetGainOffset", "Gamma=\"2\" Offset=\"0\" Gain=\"1\" TransitionPoint=\"0.3\" Extra=\"1\"",
       {-1, 2, 0}, {1, 1, 0.3f}},
  };
  for (const char* kind : {"cdm:CRTDevice", "cdm:RGBVirtualDevice", "cdm:RGBProjectorDevice"})
    for (const Curve& c : curves) {
      SCOPED_TRACE(std::string(kind) + " " + c.element);
      // A display with a tone curve and no primaries is still accepted, and its table then has the
      // curve as its one row.
      const std::string doc = device(std::string("<") + kind + "><cdm:MeasurementData><" + c.element + " " +
                                     c.attributes + "/></cdm:MeasurementData></" + kind + ">");
      ASSERT_EQ(create(doc, &h), 0u);
      const std::vector<float> i = rows(&h, 0), o = rows(&h, 1);
      ASSERT_EQ(i.size(), 3u);
      for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(i[size_t(k)], c.device[k]);
        EXPECT_NEAR(o[size_t(k)], c.xyz[k], 1e-6);
      }
      cmmHandleRelease(&ctx, &h);
    }
}

TEST_F(WcsModels, DeviceDocumentRules) {
  const std::string cmyk = "<cdm:CMYKPrinterDevice><cdm:MeasurementData><cdm:ColorCube>" +
                           sample("cdm:CMYK", "C=\"100\"", "X=\"1\" Y=\"2\" Z=\"3\"") +
                           "</cdm:ColorCube></cdm:MeasurementData></cdm:CMYKPrinterDevice>";
  // The identifier is the one the engine knows. Some rows use a made-up one instead, which the
  // reader passes over like any other unknown element.
  const std::string plugIn = std::string("<cdm:PlugInDevice GUID=\"") + kCmmWcsPluginGuid + "\"/>";
  struct Row {
    const char* what;
    std::string doc;
    uint32_t error;
    uint32_t deviceKind;
    // The header's illuminant X with white Y at 1. It is 0.9642, the D50 default, wherever the
    // document names no usable white.
    double illuminantX;  // header X / 1
  };
  // Three rules meet here. A recognised plug-in ends the reading of its parent, so a device
  // element or white point after it has no effect. A white point that cannot be read, by name or
  // by number, leaves D50 in place without an error. A device element that is present must have
  // its measurement data in the list its kind calls for, or the document is refused, whereas a
  // root without one is accepted with kind 0.
  const std::vector<Row> table = {
      {"a root without a device element", device("<cdm:Other/>"), 0, 0, 0.9642},
      {"a lower-case white point name changes nothing",
       device(cmyk, "<cdm:MeasurementConditions><cdm:WhitePointName>d65</cdm:WhitePointName>"
                    "</cdm:MeasurementConditions>"),
       0, CMM_WCS_CMYK_PRINTER, 0.9642},
      {"D55 by name", device(cmyk, "<cdm:MeasurementConditions><cdm:WhitePointName>D55</cdm:WhitePointName>"
                                   "</cdm:MeasurementConditions>"),
       0, CMM_WCS_CMYK_PRINTER, 0.95655},
      {"an unparsable white point number keeps the default",
       device(cmyk, "<cdm:MeasurementConditions><cdm:WhitePoint X=\"9x\" Y=\"100\" Z=\"\"/>"
                    "</cdm:MeasurementConditions>"),
       0, CMM_WCS_CMYK_PRINTER, 0.9642},
      {"the device element after the plug-in is not read", device(plugIn + cmyk), 0, 0, 0.9642},
      {"a plug-in of another identifier is skipped", device("<cdm:PlugInDevice GUID=\"{0}\"/>" + cmyk), 0,
       CMM_WCS_CMYK_PRINTER, 0.9642},
      {"children after the plug-in are not read",
       device(cmyk + plugIn + "<cdm:MeasurementConditions><cdm:WhitePointName>D90</cdm:WhitePointName>"
                              "</cdm:MeasurementConditions>"),
       0, CMM_WCS_CMYK_PRINTER, 0.9642},
      {"a printer without measurement data", device("<cdm:CMYKPrinterDevice/>"), CMM_ERR_NOT_PROFILE, 0, 0},
      {"a printer without a colour cube",
       device("<cdm:RGBPrinterDevice><cdm:MeasurementData><cdm:ColorSamples/></cdm:MeasurementData>"
              "</cdm:RGBPrinterDevice>"),
       CMM_ERR_NOT_PROFILE, 0, 0},
      {"a camera without colour samples",
       device("<cdm:CameraDevice><cdm:MeasurementData><cdm:ColorCube/></cdm:MeasurementData></cdm:CameraDevice>"),
       CMM_ERR_NOT_PROFILE, 0, 0},
      {"a display without measurement data", device("<cdm:LCDDevice/>"), CMM_ERR_NOT_PROFILE, 0, 0},
      {"a well-formed document of another vocabulary", "<svg><cdm:ColorDeviceModel/></svg>", CMM_ERR_NOT_PROFILE,
       0, 0},
      {"the root name is case-sensitive", "<cdm:colorDeviceModel/>", CMM_ERR_NOT_PROFILE, 0, 0},
      {"malformed markup is the reader's error", "<\x01>", CMM_ERR_XML, 0, 0},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.what);
    cmmHandle h;
    cmmIccHeader head;
    std::memset(&head, 0x55, sizeof head);
    EXPECT_EQ(create(r.doc, &h, &head), r.error);
    if (!r.error) {
      EXPECT_EQ(cmmWcsProfileOf(&h)->device.deviceKind, r.deviceKind);
      EXPECT_EQ(head.illuminant[0], fixed(r.illuminantX));
      if (!r.deviceKind) {
        // Without a device element no measurement table is created at all, not even an empty one.
        EXPECT_EQ(cmmWcsProfileOf(&h)->device.measurements.alloc, nullptr);
      }
    } else if (r.error == CMM_ERR_NOT_PROFILE && !std::strstr(r.doc.c_str(), "Device")) {
      const cmmIccHeader zero{};
      EXPECT_EQ(std::memcmp(&head, &zero, sizeof head), 0) << "the header stays zero";
    }
    cmmHandleRelease(&ctx, &h);
  }
}

// Appearance and gamut-map models.

TEST_F(WcsModels, AppearanceModels) {
  cmmHandle h;
  cmmIccHeader head;
  ASSERT_EQ(create(dataFile("appearance.xml"), &h, &head), 0u);
  const cmmWcsAppearance& a = cmmWcsProfileOf(&h)->appearance;
  EXPECT_EQ(head.deviceClass, cmmSig("spac"));
  EXPECT_EQ(head.colorSpace, cmmSig("Jab "));
  EXPECT_EQ(head.pcs, cmmSig("Jab "));
  // The model keeps its white in the engine's encoding and the header keeps it with Y at 1:
  // 0.95047 * 127.5 = 121.1849 here, and 0.95047 in fixed point below.
  EXPECT_NEAR(a.white[0], 121.1849, 1e-4);
  EXPECT_NEAR(a.white[1], 127.5, 1e-4);
  EXPECT_NEAR(a.white[2], 138.8258, 1e-4);
  EXPECT_EQ(head.illuminant[0], fixed(0.95047));
  EXPECT_EQ(head.illuminant[1], fixed(1.0));
  EXPECT_EQ(head.illuminant[2], fixed(1.08883));
  EXPECT_FLOAT_EQ(a.backgroundY, 20);
  EXPECT_FLOAT_EQ(a.surround, 0.1f);
  EXPECT_FLOAT_EQ(a.adaptingLuminance, 31.83f);
  EXPECT_FLOAT_EQ(a.adaptation, 0.8f);
  cmmHandleRelease(&ctx, &h);
  auto cam = [](const std::string& conditions) {
    return "<cam:ColorAppearanceModel><cam:ViewingConditions>" + conditions +
           "</cam:ViewingConditions></cam:ColorAppearanceModel>";
  };
  struct Row {
    const char* what;
    std::string conditions;
    float surround, luminance, white0;
  };
  // Leaving the surround out and leaving it empty are different cases: without the element the
  // default of 1.0 stays, while an element whose text is unknown or missing means dark, 0. D65 by
  // name uses X = 95.018, which is encoded as 95.018 * 255 / 200 = 121.148, slightly off the
  // 121.185 of the document above that gives its white in numbers.
  const std::vector<Row> table = {
      {"no conditions: the defaults", "", 1.0f, 63.66f, 122.9355f},
      {"an unknown surround word is dark", "<cam:Surround>Bright</cam:Surround>", 0, 63.66f, 122.9355f},
      {"dark", "<cam:Surround>Dark</cam:Surround>", 0, 63.66f, 122.9355f},
      {"a surround without text is dark", "<cam:Surround/>", 0, 63.66f, 122.9355f},
      {"D65 by name", "<cam:WhitePointName>D65</cam:WhitePointName>", 1.0f, 63.66f, 95.018f * 255 / 200},
      {"a luminance that does not parse stays the default",
       "<cam:LuminanceOfAdaptingField>bright</cam:LuminanceOfAdaptingField>", 1.0f, 63.66f, 122.9355f},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(create(cam(r.conditions), &h, &head), 0u);
    const cmmWcsAppearance& m = cmmWcsProfileOf(&h)->appearance;
    EXPECT_FLOAT_EQ(m.surround, r.surround);
    EXPECT_FLOAT_EQ(m.adaptingLuminance, r.luminance);
    EXPECT_NEAR(m.white[0], r.white0, 1e-4);
    // For adaptation and background -1 means that the document gave no value.
    EXPECT_FLOAT_EQ(m.adaptation, -1);
    EXPECT_FLOAT_EQ(m.backgroundY, -1);
    cmmHandleRelease(&ctx, &h);
  }
}

TEST_F(WcsModels, GamutMapModels) {
  auto gmm = [](const std::string& body) { return "<gmm:GamutMapModel>" + body + "</gmm:GamutMapModel>"; };
  auto baseline = [](const char* text) {
    return std::string("<gmm:DefaultBaselineGamutMapModel>") + text + "</gmm:DefaultBaselineGamutMapModel>";
  };
  // Carries the engine's own identifier, so reading stops at this element and a baseline behind it
  // is not seen.
  const std::string plugIn = std::string("<gmm:PlugInGamutMapModel GUID=\"") + kCmmWcsPluginGuid + "\"/>";
  struct Row {
    const char* what;
    std::string doc;
    // 0xFFFFFFFF marks a model that names no known baseline. It still gets the perceptual mapping
    // name, so the intent and not the name tells it apart from SGCK.
    uint32_t intent;
    const char* mapping;
  };
  // Baseline names are matched exactly, upper and lower case included: "sgck" counts as no
  // baseline and is not an error.
  const std::vector<Row> table = {
      {"SGCK", gmm(baseline("SGCK")), 0, "PerceptualMapping"},
      {"HPMinCD_Relative", gmm(baseline("HPMinCD_Relative")), 1, "RelativeColorimetricMapping"},
      {"HueMap", gmm(baseline("HueMap")), 2, "SaturationMapping"},
      {"a lower-case baseline names none", gmm(baseline("sgck")), 0xFFFFFFFFu, "PerceptualMapping"},
      {"no baseline", gmm(""), 0xFFFFFFFFu, "PerceptualMapping"},
      {"a baseline after the plug-in is not read", gmm(plugIn + baseline("HueMap")), 0xFFFFFFFFu,
       "PerceptualMapping"},
      {"a plug-in of another identifier is skipped",
       gmm("<gmm:PlugInGamutMapModel GUID=\"x\"/>" + baseline("HueMap")), 2, "SaturationMapping"},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.what);
    cmmHandle h;
    cmmIccHeader head;
    ASSERT_EQ(create(r.doc, &h, &head), 0u);
    const cmmWcsProfile* p = cmmWcsProfileOf(&h);
    EXPECT_EQ(p->kind, CMM_WCS_GAMUT_MAP_MODEL);
    EXPECT_EQ(head.deviceClass, cmmSig("abst"));
    EXPECT_EQ(head.intent, r.intent);
    EXPECT_STREQ(p->gamutMap.mappingName, r.mapping);
    EXPECT_EQ(p->gamutMap.stimulusSpace, cmmSig("Jab "));
    // Reading a gamut-map document sets up the names and the stimulus space but builds no network.
    EXPECT_EQ(p->gamutMap.network.alloc, nullptr);
    cmmHandleRelease(&ctx, &h);
  }
}

TEST_F(WcsModels, ClonesAreDeep) {
  cmmHandle h, copy;
  ASSERT_EQ(create(dataFile("rgb_printer.xml"), &h), 0u);
  // The target is initialised before the clone, as an empty handle for it to fill.
  cmmHandleInit(&ctx, &copy, 0);
  cmmHandleClone(&ctx, &h, &copy);
  ASSERT_FALSE(cmmFailed(&ctx));
  const std::vector<float> in = rows(&h, 0);
  // The original goes first on purpose. If the copy shared the measurement buffer or the document
  // tree, the reads below would touch released memory.
  cmmHandleRelease(&ctx, &h);
  EXPECT_EQ(rows(&copy, 0), in);
  cmmWcsProfile* p = cmmWcsProfileOf(&copy);
  EXPECT_NE(cmmWcsRootOf(&ctx, &p->document, nullptr), nullptr);
  cmmHandleRelease(&ctx, &copy);
}

// The 'MS10' table and model sets.

// A table of `pairs` pairs (32- or 48-byte head) with the documents at explicit offsets.
struct Entry {
  // Taken as it is into the head, so a row can state an offset that does not match the head's
  // usual length.
  uint32_t offset;
  std::string doc;
};
// The head takes 8 + 8 * pairs bytes, 32 for three pairs and 48 for five, and callers have to
// place their documents beyond it. Pairs without an entry are written as offset 0 and size 0.
Bytes table(int pairs, const std::vector<Entry>& entries) {
  Bytes b;
  ptest::be32(b, cmmSig("MS10"));
  ptest::be32(b, 0);
  for (int i = 0; i < pairs; ++i) {
    const Entry& e = i < int(entries.size()) ? entries[size_t(i)] : Entry{0, ""};
    ptest::be32(b, e.offset);
    ptest::be32(b, uint32_t(e.doc.size()));
  }
  for (const Entry& e : entries) {
    if (e.doc.empty()) continue;
    // Grows the tag as far as this document needs and fills gaps with spaces. Documents may be
    // listed in any order, since the tag is extended but not cut.
    if (b.size() < e.offset + e.doc.size()) b.resize(e.offset + e.doc.size(), ' ');
    std::memcpy(b.data() + e.offset, e.doc.data(), e.doc.size());
  }
  return b;
}

const std::string kDevice =
    device("<cdm:CMYKPrinterDevice><cdm:MeasurementData><cdm:ColorCube>" +
               sample("cdm:CMYK", "C=\"0\"", "X=\"1\" Y=\"1\" Z=\"1\"") +
               "</cdm:ColorCube></cdm:MeasurementData></cdm:CMYKPrinterDevice>",
           "<cdm:Description><cdm:Text>Press</cdm:Text></cdm:Description>"
           "<cdm:Author><cdm:Text>Printer</cdm:Text></cdm:Author>");
const std::string kCam = "<cam:ColorAppearanceModel/>";
const std::string kGmm0 = "<gmm:GamutMapModel><gmm:DefaultBaselineGamutMapModel>SGCK"
                          "</gmm:DefaultBaselineGamutMapModel></gmm:GamutMapModel>";
const std::string kGmm1 = "<gmm:GamutMapModel><gmm:DefaultBaselineGamutMapModel>HPMinCD_Relative"
                          "</gmm:DefaultBaselineGamutMapModel></gmm:GamutMapModel>";
// The one gamut-map model here with a description. In the merge test the profile must still be
// described as "Press", so this text shows that the description is taken from the device model.
const std::string kGmm2 = "<gmm:GamutMapModel><gmm:Description><gmm:Text>Hue</gmm:Text></gmm:Description>"
                          "<gmm:DefaultBaselineGamutMapModel>HueMap</gmm:DefaultBaselineGamutMapModel>"
                          "</gmm:GamutMapModel>";

TEST_F(WcsModels, ModelSetsFromTables) {
  // Five documents laid out as the writer does.
  std::vector<Entry> five;
  uint32_t at = 48;
  for (const std::string& d : {kDevice, kCam, kGmm0, kGmm1, kGmm2}) {
    // The first document starts at 48, directly after a five-pair head, and the next ones follow
    // without a gap.
    five.push_back({at, d});
    at += uint32_t(d.size());
  }
  struct Row {
    const char* what;
    Bytes tag;
    int32_t intent;
    uint32_t error;
    // Slot 0 is the device model, slot 1 the appearance model, and slots 2 to 5 the gamut maps of
    // intents 0 to 3.
    std::vector<int> filled;  // slots holding a model
  };
  // A table has three or five pairs, and the place of the first document tells which: one at 32
  // leaves room for just three. A wrong kind of model is treated by slot: a device model in the
  // appearance slot is dropped silently, while one in a gamut-map slot, or an appearance model in
  // the device slot, is an error. The rows at the end cover a foreign signature, a document of no
  // known kind and data cut short.
  const std::vector<Row> rows = {
      {"intent 0", table(5, five), 0, 0, {0, 1, 2}},
      {"intent 1", table(5, five), 1, 0, {0, 1, 3, 5}},
      {"intent 2", table(5, five), 2, 0, {0, 1, 4}},
      {"intent 3 shares the document of intent 1", table(5, five), 3, 0, {0, 1, 3, 5}},
      {"another intent reads no gamut map", table(5, five), 7, 0, {0, 1}},
      {"a device document at 32 makes a three-pair table", table(3, {{32, kDevice}}), 1, 0, {0}},
      {"three pairs, the gamut map of intent 0", table(3, {{32, kDevice}, {0, ""}, {32 + uint32_t(kDevice.size()), kGmm0}}),
       0, 0, {0, 2}},
      {"first offsets all 0 read five pairs", table(5, {{0, ""}, {0, ""}, {0, ""}, {48, kGmm1}}), 3, 0, {3, 5}},
      {"a device model in the appearance slot is dropped", table(5, {{0, ""}, {48, kDevice}}), 0, 0, {}},
      {"a device model in a gamut-map slot", table(5, {{0, ""}, {0, ""}, {48, kDevice}}), 0, CMM_ERR_WCS_GAMUT, {}},
      {"an appearance model in the device slot", table(5, {{48, kCam}}), 0, CMM_ERR_WCS_DEVICE, {}},
      {"not an MS10 table", Bytes{'M', 'S', '1', '1', 0, 0, 0, 0}, 0, CMM_ERR_NO_WCS, {}},
      {"a document that is none", table(5, {{48, "<x/>"}}), 0, CMM_ERR_NOT_PROFILE, {}},
      {"a document past the tag's end", [] {
         Bytes b = table(5, {{48, kCam}});
         // Byte 12 holds the size of the first pair, after the 8-byte start and the 4-byte offset.
         // With 4000 the document would reach far beyond the tag.
         ptest::put32(b, 12, 4000);
         return b;
       }(),
       0, CMM_ERR_NOT_PROFILE, {}},
      {"a head cut short", Bytes{'M', 'S', '1', '0', 0, 0, 0, 0, 0, 0}, 0, CMM_ERR_READ, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Copied because the stream takes a pointer to writable bytes and the row is const.
    Bytes bytes = r.tag;
    cmmHandle s;
    cmmStreamOpenMemory(&ctx, &s, uint32_t(bytes.size()), bytes.data(), 0, 0);
    cmmWcsModelSet set;
    cmmWcsModelsRead(&ctx, &s, &set, r.intent);
    EXPECT_EQ(cmmFailed(&ctx) ? error() : 0, r.error);
    clear();
    if (!r.error)
      for (int i = 0; i < 8; ++i) {
        const bool expected = std::find(r.filled.begin(), r.filled.end(), i) != r.filled.end();
        EXPECT_EQ(cmmWcsProfileOf(&set.slots[i]) != nullptr, expected) << "slot " << i;
      }
    if (!r.error && set.slots[5].alloc) {
      // Intents 1 and 3 use the same table entry, so slot 5 must hold the very object of slot 3
      // and not a second reading of the document.
      EXPECT_EQ(set.slots[5].alloc, set.slots[3].alloc) << "slot 5 shares slot 3";
    }
    // Released after failures too, so the reader has to leave the set in a releasable state on
    // each error path.
    cmmWcsModelSetRelease(&ctx, &set);
    cmmHandleRelease(&ctx, &s);
  }
}

// Bare documents wrapped into profiles, merged, and refused: one table of steps.

TEST_F(WcsModels, MergeAndRefusal) {
  // The first three offsets are 0, so nothing shows where the head ends and the merge has to
  // assume five pairs. Taking three would lose the two gamut maps placed here.
  Bytes five = table(5, {{0, ""}, {0, ""}, {0, ""}, {48, kGmm1}, {48 + uint32_t(kGmm1.size()), kGmm2}});
  Bytes outside = table(5, {{48, kDevice}});
  // One byte too many, the smallest size that runs past the end of the tag.
  ptest::put32(outside, 12, uint32_t(kDevice.size()) + 1);
  Bytes negative = table(5, {{48, kDevice}});
  // As a signed number this offset is -16. Adding the document's size to it wraps round 2^32 to a
  // value inside the tag, so a check on the sum alone would let it through; the offset has to be
  // checked by itself.
  ptest::put32(negative, 8, 0xFFFFFFF0u);
  struct Row {
    const char* what;
    Bytes start;                     // an ICC profile to start from (with 'MS00'), or empty
    std::vector<std::string> docs;  // read one after the other into the profile
    uint32_t error;                 // of the last step
    std::vector<std::string> expected;
    uint32_t pcs;
    const char* desc;  // the 'desc' tag's text, null without one
  };
  // The profile reader needs the first 40 bytes (up to the ICC magic) to tell a document from a
  // profile; real model documents always have them.
  const std::string decl = "<?xml version=\"1.0\"?>\n";
  // Starts from a CMYK printer profile with Lab as its connection space and the given bytes as its
  // 'MS00' tag. Since the start has no 'desc' tag, the row built on it expects none afterwards.
  auto icc = [](const Bytes& ms00) {
    return ptest::makeProfile(cmmSig("prtr"), cmmSig("CMYK"), cmmSig("Lab "), {{kMs00, ms00}});
  };
  // The rows that expect documents list all five slots, so they also show that the others stay as
  // they were. A pcs of 0 is not checked. The trailing space in one row makes the replacement
  // differ from the document it replaces. kCam alone has 27 bytes and needs the declaration in
  // front to pass the reader's 40-byte look; merged later, it goes straight to the document reader
  // and needs none.
  const std::vector<Row> rows = {
      {"a bare device model", {}, {kDevice}, 0, {kDevice, "", "", "", ""}, cmmSig("XYZ "), "Press"},
      {"a bare appearance model lands in its slot", {}, {decl + kCam}, 0, {"", decl + kCam, "", "", ""}, 0, nullptr},
      {"a bare gamut map of intent 1", {}, {kGmm1}, 0, {"", "", "", kGmm1, ""}, 0, nullptr},
      {"a gamut map naming no baseline lands in the intent-0 slot", {}, {decl + "<gmm:GamutMapModel/>"}, 0,
       {"", "", decl + "<gmm:GamutMapModel/>", "", ""}, 0, nullptr},
      {"a second document takes only its own slot", {}, {kDevice, kGmm2}, 0, {kDevice, "", "", "", kGmm2},
       cmmSig("Jab "), "Press"},
      {"a later document of the same kind replaces the first", {}, {kDevice, kGmm0, kGmm0 + " "}, 0,
       {kDevice, "", kGmm0 + " ", "", ""}, cmmSig("Jab "), "Press"},
      {"the appearance model makes the connection space Jab", {}, {kDevice, kCam}, 0, {kDevice, kCam, "", "", ""},
       cmmSig("Jab "), "Press"},
      {"a device model merged into a table whose first offsets are 0 keeps intents 1 to 3", icc(five), {kDevice}, 0,
       {kDevice, "", "", kGmm1, kGmm2}, cmmSig("Jab "), nullptr},
      {"a document of another vocabulary is refused", {}, {decl + "<html><body>not a model document</body></html>"}, CMM_ERR_NOT_PROFILE, {}, 0, nullptr},
      {"a table whose document runs past the tag is refused", icc(outside), {kCam}, CMM_ERR_NOT_PROFILE, {}, 0,
       nullptr},
      {"a table whose offset lies past the tag is refused", icc(negative), {kCam}, CMM_ERR_NOT_PROFILE, {}, 0,
       nullptr},
      {"a tag too short for its head is refused", icc(Bytes{'M', 'S', '1', '0', 0, 0, 0, 0}), {kCam},
       CMM_ERR_NOT_PROFILE, {}, 0, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    cmmHandle profile;
    cmmHandleInit(&ctx, &profile, 0);
    size_t first = 0;
    uint32_t code = 0;
    if (!r.start.empty()) {
      // With a starting profile each listed document is merged into it. Without one, the first
      // document goes through the profile reader, which wraps it into a new profile, and the rest
      // are merged.
      ASSERT_EQ(ptest::read(&ctx, &profile, r.start), 0u);
    } else {
      code = load(r.docs[0], &profile);
      first = 1;
    }
    // Stops at the first error, so the code compared below belongs to the step that failed.
    for (size_t i = first; i < r.docs.size() && !code; ++i) {
      const int32_t taken = merge(r.docs[i], &profile, &code);
      // A return of 0 means that the document was not taken, and it has to come together with
      // exactly this error.
      EXPECT_EQ(taken == 0, code == CMM_ERR_NOT_PROFILE);
    }
    EXPECT_EQ(code, r.error);
    if (!code) {
      EXPECT_EQ(documents(&profile), r.expected);
      if (r.pcs) {
        EXPECT_EQ(header(&profile).pcs, r.pcs);
      }
      const Bytes desc = tag(&profile, cmmSig("desc"));
      if (r.desc) {
        // The text starts at byte 12, after the type signature, four reserved bytes and the count.
        // For "Press" the count is 5 + 1 = 6, and a number that small fits in its last byte,
        // desc[11].
        ASSERT_GE(desc.size(), 12 + std::strlen(r.desc));
        EXPECT_EQ(std::string(desc.begin() + 12, desc.begin() + 12 + long(std::strlen(r.desc))), r.desc);
        EXPECT_EQ(desc[11], std::strlen(r.desc) + 1) << "the count covers the terminating NUL";
      } else {
        EXPECT_TRUE(desc.empty());
      }
    }
    cmmHandleRelease(&ctx, &profile);
  }
}

TEST_F(WcsModels, WhiteAndBlackPoints) {
  // Decodes an ICC XYZ tag: 8 bytes of type head, then three big-endian 16.16 numbers, 20 bytes in
  // all. The cast to a signed integer keeps negative values negative. A shorter or absent tag
  // gives an empty list, which the size checks below catch.
  auto xyz = [&](cmmHandle* profile, uint32_t sig) {
    const Bytes t = tag(profile, sig);
    std::vector<double> v;
    for (int i = 0; i < 3 && t.size() >= 20; ++i) {
      const size_t at = 8 + 4 * size_t(i);
      v.push_back(double(int32_t(uint32_t(t[at]) << 24 | uint32_t(t[at + 1]) << 16 | uint32_t(t[at + 2]) << 8 |
                                 uint32_t(t[at + 3]))) /
                  65536.0);
    }
    return v;
  };
  struct Row {
    const char* what;
    std::string doc;
    std::vector<double> white, black;
  };
  // Two unprinted samples stand on either side of the solid one and differ slightly, so the result
  // shows which one wins: 0.88, 0.91, 0.79 is the later.
  const std::string cube = sample("cdm:CMYK", "C=\"0\" M=\"0\" Y=\"0\" K=\"0\"", "X=\"90\" Y=\"92\" Z=\"80\"") +
                           sample("cdm:CMYK", "C=\"100\" M=\"100\" Y=\"100\" K=\"100\"", "X=\"2\" Y=\"1\" Z=\"1\"") +
                           sample("cdm:CMYK", "C=\"0\" M=\"0\" Y=\"0\" K=\"0\"", "X=\"88\" Y=\"91\" Z=\"79\"");
  // Expected values are the measurements divided by 100. Which sample counts as white depends on
  // the device: no ink for CMYK, full drive for RGB printers, and the largest Y for displays.
  // Where no sample fits, white falls back to D50 and black to zero.
  const std::vector<Row> rows = {
      {"CMYK: the last all-zero sample is paper white", printer("cdm:CMYKPrinterDevice", cube), {0.88, 0.91, 0.79},
       {0.02, 0.01, 0.01}},
      {"CMYK without paper or solid samples: D50 and zero",
       printer("cdm:CMYKPrinterDevice", sample("cdm:CMYK", "C=\"50\"", "X=\"40\" Y=\"40\" Z=\"40\"")),
       {0.9642, 1.0, 0.8249}, {0, 0, 0}},
      {"RGB printers: full drive is white", ctest::readAll(tsupport::sourceDir() + "/tests/data/wcs/rgb_printer.xml"),
       {0.851, 0.882, 0.724}, {0.029, 0.03, 0.026}},
      {"displays: the largest and smallest Y, tone curves aside", dataFile("lcd_monitor.xml"),
       {0.95018, 1.0, 1.08845}, {0.005, 0.0052, 0.006}},
      {"a camera", dataFile("camera.xml"), {0.865, 0.911, 0.96}, {0.03, 0.031, 0.033}},
      {"no device element", device(""), {0.9642, 1.0, 0.8249}, {0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    cmmHandle profile;
    ASSERT_EQ(load(r.doc, &profile), 0u);
    const std::vector<double> w = xyz(&profile, cmmSig("wtpt")), b = xyz(&profile, cmmSig("bkpt"));
    ASSERT_EQ(w.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(w[size_t(i)], r.white[size_t(i)], 2e-4);
      EXPECT_NEAR(b[size_t(i)], r.black[size_t(i)], 2e-4);
    }
    cmmHandleRelease(&ctx, &profile);
  }
}

TEST_F(WcsModels, AllocationFailuresLeaveNothingBehind) {
  const std::string doc = dataFile("rgb_printer.xml");
  // Makes the first allocation fail, then the second and so on, each time with a fresh profile.
  // The first run without an error has got past its last allocation, so by then each failure point
  // has been tried.
  for (long n = 1;; ++n) {
    cmmHandle profile;
    // Initialised first, because the release below also runs when the read fails before putting
    // anything into the handle.
    cmmHandleInit(&ctx, &profile, 0);
    Bytes b(doc.begin(), doc.end());
    cmmHandle s;
    cmmStreamOpenMemory(&ctx, &s, uint32_t(b.size()), b.data(), 0, 0);
    // Set after the stream is opened, so that the counted allocations belong to the profile
    // reader.
    heap.failNext(n);
    cmmProfileRead(&ctx, &profile, &s);
    // Read before clear() resets the state. The injection is switched off next, so that the
    // clean-up runs with a working heap.
    const bool failed = cmmFailed(&ctx);
    heap.failAt = 0;
    clear();
    cmmHandleRelease(&ctx, &profile);
    cmmHandleRelease(&ctx, &s);
    if (!failed) break;
    // Keeps the loop from running on without end if the read should keep failing for some other
    // reason.
    ASSERT_LT(n, 2000);
  }
}

// A CMYK printer model written from FOGRA39L.ti3, read as a profile and written out: LittleCMS, argyll's
// iccdump and python's struct read its header and tags.
TEST_F(WcsModels, FograPrinterProfileReadsInPeers) {
  const std::string ti3 = "/usr/share/color/icc/FOGRA39L.ti3";
  // The measurement file comes from a system package, so the test skips on a machine without it
  // and does not fail.
  if (!std::ifstream(ti3)) GTEST_SKIP() << "icc-profiles-free is not installed";
  tsupport::TempDir dir("tovrel_wcs_");
  const std::string xml = dir.file("fogra39.xml"), icc = dir.file("fogra39.icc");
  int status = 0;
  tsupport::run(tsupport::python() + " " + tsupport::quote(tsupport::sourceDir() + "/tools/ti3_to_wcs.py") + " " +
                    tsupport::quote(ti3) + " " + tsupport::quote(xml),
                &status);
  ASSERT_EQ(status, 0);
  const std::string doc = ctest::readAll(xml);
  tsupport::run("xmllint --noout " + tsupport::quote(xml), &status);
  EXPECT_EQ(status, 0);
  cmmHandle profile;
  ASSERT_EQ(load(doc, &profile), 0u);
  ptest::save(icc, ptest::write(&ctx, &profile));
  // The document must come back from the tag byte for byte as it went in, not rebuilt from the
  // parsed model.
  EXPECT_EQ(documents(&profile)[0], doc);
  cmmHandleRelease(&ctx, &profile);

  // Four queries go out in one run and one line comes back for each, in the same order; the
  // indexes below depend on that.
  const auto lcms = ctest::lcmsOracle("text " + icc + " " + ptest::sigHex(cmmSig("desc")) + "\ntext " + icc + " " +
                                      ptest::sigHex(cmmSig("cprt")) + "\nxyz " + icc + " " +
                                      ptest::sigHex(cmmSig("wtpt")) + "\nxyz " + icc + " " +
                                      ptest::sigHex(cmmSig("bkpt")) + "\n");
  ASSERT_EQ(lcms.size(), 4u);
  EXPECT_EQ(lcms[0], "text FOGRA39L");
  EXPECT_EQ(lcms[1], "text Fogra, www.fogra.org");
  const std::vector<double> white = ctest::numbers(lcms[2]), black = ctest::numbers(lcms[3]);
  ASSERT_EQ(white.size(), 3u);
  ASSERT_EQ(black.size(), 3u);
  EXPECT_NEAR(white[1], 0.8762, 1e-4) << "paper white, the 0/0/0/0 sample";
  EXPECT_NEAR(black[1], 0.0, 2e-2) << "the 100/100/100/100 sample";
  const std::string dump = tsupport::run("iccdump -v 3 " + tsupport::quote(icc) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << dump;
  EXPECT_EQ(dump.find("Unable to read"), std::string::npos) << dump.substr(0, 4000);
  // Looks for fragments of the dump and not for the whole text. The paper white's Y appears as
  // 0.87619019 and not 0.8762, because fixed point cuts it to 57422 / 65536.
  for (const char* expected :
       {"Version      = 2.0.0", "Device Class = Output", "Color Space  = CMYK", "Conn. Space  = XYZ",
        "Platform     = Microsoft", "Creator      = 'ORV '", "type     'MS10'", "sig      'desc'", "FOGRA39L",
        "0x0000: Fogra, www.fogra.org", "sig      'wtpt'", "0.84478760, 0.87619019", "sig      'bkpt'"})
    EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n" << dump.substr(0, 4000);
  // The 'MS10' head by python's struct: five pairs from 48, each next at the previous end.
  const std::string script =
      "import struct,sys\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "n=struct.unpack('>I',d[128:132])[0]\n"
      "for i in range(n):\n"
      " s,o,l=struct.unpack('>4sII',d[132+12*i:144+12*i])\n"
      " if s==b'MS00': t=d[o:o+l]\n"
      "sig,res=struct.unpack('>4sI',t[:8])\n"
      "assert sig==b'MS10' and res==0\n"
      "p=struct.unpack('>10I',t[8:48])\n"
      "at=48\n"
      "for k in range(5):\n"
      " assert p[2*k]==at,(k,p)\n"
      " at+=p[2*k+1]\n"
      "assert at==len(t),(at,len(t))\n"
      "assert p[1]>0 and p[3]==p[5]==p[7]==p[9]==0\n"
      "print(t[p[0]:p[0]+60].decode())\n";
  // The script finds the tag without the engine's help: the tag count is at byte 128 of a profile
  // and 12-byte entries of signature, offset and size follow from 132. A failed assert ends it
  // with a non-zero status, which the check after the run picks up.
  const std::string py = dir.file("check.py");
  std::ofstream(py) << script;
  // Error output is joined to the normal output so that a Python traceback shows up in the failure
  // message.
  const std::string out = tsupport::run(tsupport::python() + " " + tsupport::quote(py) + " " + tsupport::quote(icc) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  // A starts-with test: searching backwards from position 0 can match nowhere but at the start.
  // The script's last line prints the first 60 bytes of the device document, so this shows that
  // its offset points at the XML itself.
  EXPECT_EQ(out.rfind("<?xml", 0), 0u) << out;
}

}  // namespace
