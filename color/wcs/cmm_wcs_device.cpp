// Device model documents ("cdm:ColorDeviceModel"): the device's kind from its element, the measured
// samples into a nearest-sample set (device values 0..255 in, XYZ × 255/200 out), display primaries
// and tone curves, the measurement white; and the number readers the model readers share.
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "color/cmm_buffer.h"
#include "color/cmm_elements.h"
#include "color/wcs/cmm_wcs_internal.h"
#include "color/wcs/cmm_wcs_profile.h"
#include "color/wcs/cmm_xml.h"

namespace {

// Selects where readSampleList or readDisplay looks: a cdm:ColorCube, a cdm:ColorSamples list, or
// the mix of primaries, tone curves and ramps of a display.
enum class Measure { Cube, Samples, Display };

// Everything that differs between device elements is held in these rows, so a further device of a
// known layout needs a row and no new branch.
struct DeviceRow {
  const char* element;
  uint32_t deviceKind;
  uint32_t deviceClass;
  uint32_t space;  // 0: the n-colour signature
  uint32_t channels;
  uint32_t subtractive;
  const char* valueElement;
  // The document's full-scale value. Samples are stored as v * 255 / unit, so 50 on a scale of 100
  // becomes 127.5.
  float unit;
  Measure measure;
};

constexpr uint32_t kPrtr = cmmSig("prtr"), kScnr = cmmSig("scnr"), kMntr = cmmSig("mntr");

// RGB and CMY printers share a device kind and differ in space, subtractive and unit. The zeros in
// the n-colour row are filled in by readDevice from the colorant count.
const DeviceRow kDevices[] = {
    {"cdm:CMYKPrinterDevice", CMM_WCS_CMYK_PRINTER, kPrtr, cmmSig("CMYK"), 4, 1, "cdm:CMYK", 100, Measure::Cube},
    {"cdm:RGBPrinterDevice", CMM_WCS_RGB_PRINTER, kPrtr, cmmSig("RGB "), 3, 0, "cdm:RGB", 255, Measure::Cube},
    {"cdm:CMYPrinterDevice", CMM_WCS_RGB_PRINTER, kPrtr, cmmSig("CMY "), 3, 1, "cdm:CMY", 100, Measure::Cube},
    {"cdm:NCLRPrinterDevice", CMM_WCS_NCLR_PRINTER, kPrtr, 0, 0, 1, "cdm:NCLR", 100, Measure::Cube},
    {"cdm:CameraDevice", CMM_WCS_CAMERA, kScnr, cmmSig("RGB "), 3, 0, "cdm:RGB", 255, Measure::Samples},
    {"cdm:ScannerDevice", CMM_WCS_SCANNER, kScnr, cmmSig("RGB "), 3, 0, "cdm:RGB", 255, Measure::Samples},
    {"cdm:CRTDevice", CMM_WCS_CRT, kMntr, cmmSig("RGB "), 3, 0, "cdm:RGB", 255, Measure::Display},
    {"cdm:LCDDevice", CMM_WCS_LCD, kMntr, cmmSig("RGB "), 3, 0, "cdm:RGB", 255, Measure::Display},
    {"cdm:RGBVirtualDevice", CMM_WCS_VIRTUAL, kMntr, cmmSig("RGB "), 3, 0, "cdm:RGB", 255, Measure::Display},
    {"cdm:RGBProjectorDevice", CMM_WCS_PROJECTOR, kMntr, cmmSig("RGB "), 3, 0, "cdm:RGB", 255, Measure::Display},
};

// Display rows: the primaries with their device values, the tone curves, and the sample lists.
struct Primary {
  const char* element;
  // The document gives only the XYZ of a primary; its device values are implied by the element's
  // name and come from here.
  float device[3];
};
const Primary kPrimaries[] = {{"cdm:WhitePrimary", {255, 255, 255}},
                              {"cdm:RedPrimary", {255, 0, 0}},
                              {"cdm:GreenPrimary", {0, 255, 0}},
                              {"cdm:BluePrimary", {0, 0, 255}},
                              {"cdm:BlackPrimary", {0, 0, 0}}};
// An element named here takes one row of the measurement set, whichever form it has;
// cmmWcsReadToneCurve tells the forms apart by their attributes.
const char* const kToneCurves[] = {"cdm:Gamma", "cdm:GammaOffsetGain", "cdm:GammaOffsetGainOffset",
                                   "cdm:GammaOffsetGainLinearGain"};
// These take one row for each cdm:Sample inside them, possibly none.
const char* const kRamps[] = {"cdm:GrayRamp", "cdm:RedRamp", "cdm:GreenRamp", "cdm:BlueRamp", "cdm:ColorSamples"};

struct NamedWhite {
  const char* name;
  float xyz[3];
};
// On the scale where Y is 100, so the values go to cmmWcsSetIlluminant as they are, without the
// 255/200 factor.
const NamedWhite kWhites[] = {{"D50", {96.42f, 100, 82.49f}},
                              {"D55", {95.655f, 100, 92.102f}},
                              {"D65", {95.018f, 100, 108.845f}},
                              {"D90", {95.226f, 100, 138.686f}}};

bool textIs(cmmHandle* ctx, cmmHandle* node, const char* text) {
  const size_t n = std::strlen(text);
  return cmmXmlKind(ctx, node) == CMM_XML_TEXT && size_t(cmmXmlNameLength(ctx, node)) == n &&
         std::memcmp(cmmXmlName(ctx, node), text, n) == 0;
}

// Compares the name as written, prefix included, and with regard to case. It does not look at the
// node's kind, which callers test separately where it matters.
bool nameIs(cmmHandle* ctx, cmmHandle* node, const char* name) {
  const size_t n = std::strlen(name);
  return size_t(cmmXmlNameLength(ctx, node)) == n && std::memcmp(cmmXmlName(ctx, node), name, n) == 0;
}

template <size_t N>
bool nameIn(cmmHandle* ctx, cmmHandle* node, const char* const (&names)[N]) {
  for (const char* n : names)
    if (nameIs(ctx, node, n)) return true;
  return false;
}

// Decimal numbers whatever the process's locale; surrounding whitespace is allowed, nothing else.
template <class T>
bool parseNumber(const char* s, int32_t length, T* out) {
  // A null string counts as unreadable, like an empty one.
  if (!s) return false;
  const char* end = s + length;
  while (s < end && uint8_t(*s) <= 32) ++s;
  while (end > s && uint8_t(end[-1]) <= 32) --end;
  // std::from_chars does not accept a leading plus sign, so it is skipped here.
  if (s < end && *s == '+') ++s;
  if (s == end) return false;
  // Parsed into a local so that *out changes only on success. Callers rely on this to keep their
  // defaults when a number is malformed.
  T v{};
  const auto r = std::from_chars(s, end, v);
  // The whole text has to be used up: "12px" is refused, and so is "2.5" for an integer. Values
  // out of range for T fail through r.ec.
  if (r.ec != std::errc() || r.ptr != end) return false;
  // std::from_chars also reads "inf" and "nan", which must not get into the tables.
  if constexpr (std::is_floating_point_v<T>)
    if (!std::isfinite(v)) return false;
  *out = v;
  return true;
}

// The channel a device-value attribute fills, or -1.
int32_t channelOf(const char* name, int32_t length, uint32_t channels) {
  int32_t c = -1;
  if (length == 1) {
    // Ink and light letters share channels by position, so B is channel 2, the blue one, and black
    // is K.
    switch (name[0]) {
      case 'C':
      case 'R':
        c = 0;
        break;
      case 'M':
      case 'G':
        c = 1;
        break;
      case 'Y':
      case 'B':
        c = 2;
        break;
      case 'K':
        c = 3;
        break;
      default:
        break;
    }
  } else if (length > 1 && name[0] == 'C') {
    // Names such as C5 count from 1, so C5 is channel 4, and C0 is refused by the test for n >= 1.
    int32_t n = 0;
    for (int32_t i = 1; i < length; ++i) {
      // The limit is tested before each multiplication, so n never passes 10009 and cannot
      // overflow however many digits follow.
      if (name[i] < '0' || name[i] > '9' || n > 1000) return -1;
      n = n * 10 + (name[i] - '0');
    }
    if (n >= 1) c = n - 1;
  }
  // Rejects channels the device does not have, such as K on a three-channel one, so the caller can
  // use the result as an index.
  return c >= 0 && uint32_t(c) < channels ? c : -1;
}

// The count becomes one hexadecimal digit in front of CLR: 6 gives 6CLR and 12 gives CCLR. The
// shift drops the trailing blank and frees the top byte for the digit. This works for 1 to 15,
// which readDevice ensures.
uint32_t nColourSpace(uint32_t n) {
  const char first = n < 10 ? char('0' + n) : char('A' + (n - 10));
  return uint32_t(uint8_t(first)) << 24 | cmmSig("CLR ") >> 8;
}

// Table 0 holds the device values and table 1 the XYZ. Null when the set has no such buffer.
float* table(cmmHandle* ctx, cmmHandle* set, int32_t which) {
  cmmBuffer* b = cmmElementBuffer(ctx, set, which);
  return b ? static_cast<float*>(b->data) : nullptr;
}

// Printer, camera and scanner measurements: one list of samples. False when an element is missing.
bool readSampleList(cmmHandle* ctx, cmmHandle* device, const DeviceRow& row, cmmWcsDevice* d) {
  cmmHandle* data = cmmWcsElement(ctx, device, "cdm:MeasurementData");
  cmmHandle* list =
      data ? cmmWcsElement(ctx, data, row.measure == Measure::Cube ? "cdm:ColorCube" : "cdm:ColorSamples") : nullptr;
  if (!list) return false;
  // The row count comes from the same test that cmmWcsReadSamples applies, so each sample gets a
  // row. d->channels has to be set by now, which readDevice does before calling.
  cmmNearestElementCreate(ctx, &d->measurements, d->channels, 3, cmmWcsCountSamples(ctx, list), 0, nullptr, nullptr);
  if (cmmFailed(ctx)) return false;
  int32_t at = 0;
  cmmWcsReadSamples(ctx, list, row.valueElement, row.unit, &d->measurements, &at);
  return true;
}

// Display measurements: primaries, tone curves and ramps, rows in document order.
bool readDisplay(cmmHandle* ctx, cmmHandle* device, cmmWcsDevice* d) {
  cmmHandle* data = cmmWcsElement(ctx, device, "cdm:MeasurementData");
  if (!data) return false;
  // Two passes: the first counts the rows because the set is created at a fixed size, the second
  // fills them. Both must classify elements alike, or rows would be left over or missing.
  int32_t rows = 0;
  const int32_t n = cmmXmlChildCount(ctx, data);
  for (int32_t i = 0; i < n; ++i) {
    cmmHandle* c = cmmXmlChild(ctx, data, i);
    if (cmmXmlKind(ctx, c) != CMM_XML_ELEMENT) continue;
    bool primary = false;
    for (const Primary& p : kPrimaries) primary = primary || nameIs(ctx, c, p.element);
    if (primary || nameIn(ctx, c, kToneCurves))
      ++rows;
    else if (nameIn(ctx, c, kRamps))
      rows += cmmWcsCountSamples(ctx, c);
  }
  cmmNearestElementCreate(ctx, &d->measurements, 3, 3, rows, 0, nullptr, nullptr);
  if (cmmFailed(ctx)) return false;
  float* in = table(ctx, &d->measurements, 0);
  float* out = table(ctx, &d->measurements, 1);
  int32_t at = 0;
  // The bound still admits at == rows, so each branch that writes a row itself tests for at <
  // rows; cmmWcsReadSamples makes its own check.
  for (int32_t i = 0; i < n && at <= rows; ++i) {
    cmmHandle* c = cmmXmlChild(ctx, data, i);
    if (cmmXmlKind(ctx, c) != CMM_XML_ELEMENT) continue;
    const Primary* primary = nullptr;
    for (const Primary& p : kPrimaries)
      if (nameIs(ctx, c, p.element)) primary = &p;
    if (primary && at < rows) {
      std::memcpy(in + 3 * at, primary->device, sizeof primary->device);
      cmmWcsReadXyz(ctx, c, out + 3 * at);
      ++at;
    } else if (nameIn(ctx, c, kToneCurves) && at < rows) {
      // A curve's parameters go into the same tables as the measured rows, three in the device
      // columns and three in the XYZ columns, with -1 in the first device column.
      cmmWcsReadToneCurve(ctx, c, in + 3 * at, out + 3 * at);
      ++at;
    } else if (nameIn(ctx, c, kRamps)) {
      // Moves at on by the number of samples in the ramp, so the next element continues after
      // them.
      cmmWcsReadSamples(ctx, c, "cdm:RGB", 255, &d->measurements, &at);
    }
  }
  return true;
}

// A device element: 0 read, 1 refused.
int32_t readDevice(cmmHandle* ctx, cmmHandle* element, const DeviceRow& row, cmmWcsDevice* d, cmmIccHeader* header) {
  // Fills the fields and header from the row, then reads the measurements. It refuses an n-colour
  // device without a usable colorant count, and any device whose measurement elements are missing
  // or whose set cannot be created.
  uint32_t channels = row.channels, space = row.space;
  if (!space) {
    int32_t count = 0;
    cmmHandle* colorants = cmmWcsElement(ctx, element, "cdm:Colorants");
    // Limited to 15 because the signature has a single hexadecimal digit for the count. A missing
    // or unreadable Count is refused too.
    if (!colorants || !cmmXmlAttrIntInto(ctx, cmmXmlFindAttribute(ctx, colorants, "Count"), &count) || count < 1 ||
        count > 15)
      return 1;
    channels = uint32_t(count);
    space = nColourSpace(channels);
  }
  d->deviceKind = row.deviceKind;
  d->subtractive = row.subtractive;
  // Must come before the samples are read, since readSampleList sizes the device columns from it.
  d->channels = channels;
  header->deviceClass = row.deviceClass;
  header->colorSpace = space;
  if (row.deviceClass == kPrtr) {
    // The sum of all channels at full ink on the 0..255 scale: 1020 for CMYK. Coverage starts at
    // the same value, so by default it sets no lower limit.
    d->totalInk = float(channels) * 255.0f;
    d->blackMethod = 0;
    d->startBlack = 0;
    d->maximumBlack = 255;
    d->inkCoverage = d->totalInk;
  }
  // A second device element replaces the first one's samples.
  cmmHandleRelease(ctx, &d->measurements);
  const bool read = row.measure == Measure::Display ? readDisplay(ctx, element, d) : readSampleList(ctx, element, row, d);
  return read ? 0 : 1;
}

}  // namespace

// Shared helpers.

cmmHandle* cmmWcsElement(cmmHandle* ctx, cmmHandle* node, const char* name, int32_t* start) noexcept {
  // start is both input and output: the child index to begin at, and on success the index of the
  // match. To find the next one a caller has to add 1 first, as the loop here does. A null or
  // negative start begins at 0.
  int32_t at = start && *start > 0 ? *start : 0;
  while (cmmHandle* c = cmmXmlFindChild(ctx, node, name, &at)) {
    // A text node keeps its characters where an element keeps its name, so a text that reads like
    // the name has to be stepped over.
    if (cmmXmlKind(ctx, c) == CMM_XML_ELEMENT) {
      if (start) *start = at;
      return c;
    }
    ++at;
  }
  return nullptr;
}

bool cmmWcsIsElement(cmmHandle* ctx, cmmHandle* node, const char* name) noexcept {
  return cmmXmlKind(ctx, node) == CMM_XML_ELEMENT && nameIs(ctx, node, name);
}

// Expects a white on the Y = 100 scale, so that Y becomes 1.0 before the conversion to fixed
// point. A white already multiplied by 255/200 would come out too large.
void cmmWcsSetIlluminant(cmmHandle* ctx, cmmIccHeader* header, const float white[3]) noexcept {
  for (int i = 0; i < 3; ++i) header->illuminant[i] = uint32_t(cmmFloatToFixed(ctx, white[i] / 100.0f, 16));
}

// Returns a pointer into the static table for the first child text that matches a name exactly, or
// null if none does.
const float* cmmWcsNamedWhite(cmmHandle* ctx, cmmHandle* element) noexcept {
  const int32_t n = cmmXmlChildCount(ctx, element);
  for (int32_t i = 0; i < n; ++i) {
    cmmHandle* c = cmmXmlChild(ctx, element, i);
    for (const NamedWhite& w : kWhites)
      if (textIs(ctx, c, w.name)) return w.xyz;
  }
  return nullptr;
}

// The one-letter names X, Y and Z give the index as the distance from 'X'. Components that are
// absent or malformed are left alone, so out must hold valid defaults on entry. No scale is
// applied, unlike in cmmWcsReadXyz.
void cmmWcsReadXyzRaw(cmmHandle* ctx, cmmHandle* element, float out[3]) noexcept {
  const int32_t n = cmmXmlAttrCount(ctx, element);
  for (int32_t i = 0; i < n; ++i) {
    cmmHandle* a = cmmXmlAttribute(ctx, element, i);
    if (cmmXmlNameLength(ctx, a) != 1) continue;
    const char c = cmmXmlName(ctx, a)[0];
    if (c >= 'X' && c <= 'Z') cmmXmlAttrFloatInto(ctx, a, &out[c - 'X']);
  }
}

// False when the attribute is missing. The value has to match exactly, so a GUID in another letter
// case does not.
bool cmmWcsAttrIs(cmmHandle* ctx, cmmHandle* element, const char* name, const char* text) noexcept {
  cmmHandle* a = cmmXmlFindAttribute(ctx, element, name);
  const size_t n = std::strlen(text);
  return a && size_t(cmmXmlValueLength(ctx, a)) == n && std::memcmp(cmmXmlValue(ctx, a), text, n) == 0;
}

// On false *out keeps its value, so callers preset it with the default.
bool cmmXmlAttrFloatInto(cmmHandle* ctx, cmmHandle* attribute, float* out) noexcept {
  return parseNumber(cmmXmlValue(ctx, attribute), cmmXmlValueLength(ctx, attribute), out);
}

bool cmmXmlAttrIntInto(cmmHandle* ctx, cmmHandle* attribute, int32_t* out) noexcept {
  return parseNumber(cmmXmlValue(ctx, attribute), cmmXmlValueLength(ctx, attribute), out);
}

// An unreadable value gives 0, just like a real 0; where the difference matters, use
// cmmXmlAttrFloatInto.
float cmmXmlAttrFloat(cmmHandle* ctx, cmmHandle* attribute) noexcept {
  float v = 0;
  cmmXmlAttrFloatInto(ctx, attribute, &v);
  return v;
}

int32_t cmmXmlAttrInt(cmmHandle* ctx, cmmHandle* attribute) noexcept {
  int32_t v = 0;
  cmmXmlAttrIntInto(ctx, attribute, &v);
  return v;
}

// Looks at the first child only. *length is set only when a text is returned, and the text should
// be read by that length.
const char* cmmXmlFirstText(cmmHandle* ctx, cmmHandle* element, int32_t* length) noexcept {
  cmmHandle* c = cmmXmlChild(ctx, element, 0);
  if (cmmXmlKind(ctx, c) != CMM_XML_TEXT) return nullptr;
  if (length) *length = cmmXmlNameLength(ctx, c);
  return cmmXmlName(ctx, c);
}

// Takes the first text child wherever it stands among the children, whereas cmmXmlFirstText needs
// it to be child 0.
bool cmmXmlTextFloatInto(cmmHandle* ctx, cmmHandle* element, float* out) noexcept {
  cmmHandle* text = cmmXmlFindChildOfKind(ctx, element, CMM_XML_TEXT, nullptr);
  return text && parseNumber(cmmXmlName(ctx, text), cmmXmlNameLength(ctx, text), out);
}

float cmmXmlTextFloat(cmmHandle* ctx, cmmHandle* element) noexcept {
  float v = 0;
  cmmXmlTextFloatInto(ctx, element, &v);
  return v;
}

// Device model reading.

int32_t cmmWcsCountSamples(cmmHandle* ctx, cmmHandle* node) noexcept {
  int32_t count = 0;
  const int32_t n = cmmXmlChildCount(ctx, node);
  for (int32_t i = 0; i < n; ++i)
    if (cmmWcsIsElement(ctx, cmmXmlChild(ctx, node, i), "cdm:Sample")) ++count;
  return count;
}

// Only components that are present and readable are scaled and written; with the factor 255/200 a
// Y of 100 becomes 127.5. The others keep the exact value they had in out.
void cmmWcsReadXyz(cmmHandle* ctx, cmmHandle* element, float out[3]) noexcept {
  float raw[3] = {out[0] / kCmmWcsXyzScale, out[1] / kCmmWcsXyzScale, out[2] / kCmmWcsXyzScale};
  bool given[3] = {};
  const int32_t n = cmmXmlAttrCount(ctx, element);
  for (int32_t i = 0; i < n; ++i) {
    cmmHandle* a = cmmXmlAttribute(ctx, element, i);
    if (cmmXmlNameLength(ctx, a) != 1) continue;
    const char c = cmmXmlName(ctx, a)[0];
    if (c >= 'X' && c <= 'Z' && cmmXmlAttrFloatInto(ctx, a, &raw[c - 'X'])) given[c - 'X'] = true;
  }
  for (int i = 0; i < 3; ++i)
    if (given[i]) out[i] = raw[i] * kCmmWcsXyzScale;
}

// *row is the next free row and is carried from one call to the next, which is how several ramps
// fill one set one after another. Without an input table or a row counter nothing is done.
void cmmWcsReadSamples(cmmHandle* ctx, cmmHandle* measurement, const char* valueElement, float unit,
                       cmmHandle* set, int32_t* row) noexcept {
  cmmBuffer* inputs = cmmElementBuffer(ctx, set, 0);
  if (!inputs || !row) return;
  const uint32_t channels = uint32_t(inputs->channels);
  const int32_t count = inputs->count;
  float* in = static_cast<float*>(inputs->data);
  float* out = table(ctx, set, 1);
  const int32_t n = cmmXmlChildCount(ctx, measurement);
  for (int32_t i = 0; i < n; ++i) {
    cmmHandle* sample = cmmXmlChild(ctx, measurement, i);
    if (!cmmWcsIsElement(ctx, sample, "cdm:Sample")) continue;
    // Keeps writes inside the set when there are more samples than rows; the extra samples are
    // still counted.
    if (*row >= 0 && *row < count) {
      if (cmmHandle* values = cmmWcsElement(ctx, sample, valueElement)) {
        const int32_t attrs = cmmXmlAttrCount(ctx, values);
        for (int32_t k = 0; k < attrs; ++k) {
          cmmHandle* a = cmmXmlAttribute(ctx, values, k);
          const int32_t c = channelOf(cmmXmlName(ctx, a), cmmXmlNameLength(ctx, a), channels);
          float v;
          // Rows lie one after another with one float per channel. For CMYK a K of 40 in row 2 is
          // stored as 40 * 255 / 100 = 102 at index 2 * 4 + 3 = 11.
          if (c >= 0 && cmmXmlAttrFloatInto(ctx, a, &v)) in[size_t(*row) * channels + size_t(c)] = v * 255.0f / unit;
        }
      }
      if (cmmHandle* xyz = cmmWcsElement(ctx, sample, "cdm:CIEXYZ")) cmmWcsReadXyz(ctx, xyz, out + size_t(*row) * 3);
    }
    // Advances for a sample without values as well, so that rows keep matching the samples in
    // document order.
    ++*row;
  }
}

// Packs a curve into one measurement row: device becomes {-1, gamma, offset} and xyz becomes
// {gain, linear gain, transition point}. The -1 lies outside the 0..255 range of device values.
void cmmWcsReadToneCurve(cmmHandle* ctx, cmmHandle* element, float device[3], float xyz[3]) noexcept {
  // Defaults for attributes that are not given: gamma 1, offset 0, both gains 1 and transition 0,
  // which together describe a straight line.
  device[0] = -1, device[1] = 1, device[2] = 0;
  xyz[0] = 1, xyz[1] = 1, xyz[2] = 0;
  struct Field {
    const char* name;
    float* into;
  };
  const Field fields[] = {{"Gamma", &device[1]}, {"Offset", &device[2]}, {"Gain", &xyz[0]},
                          {"LinearGain", &xyz[1]}, {"TransitionPoint", &xyz[2]}};
  // The number of attributes also tells the form. With 3 or 4 the transition is computed as
  // -offset / gain, so an offset of -0.05 and a gain of 1.25 give 0.04. With 5 the TransitionPoint
  // read from the document stands.
  const int32_t n = cmmXmlAttrCount(ctx, element);
  for (int32_t i = 0; i < n; ++i) {
    cmmHandle* a = cmmXmlAttribute(ctx, element, i);
    for (const Field& f : fields)
      if (nameIs(ctx, a, f.name)) cmmXmlAttrFloatInto(ctx, a, f.into);
  }
  // The offset-gain forms put their transition where the line through offset and gain meets zero.
  if ((n == 3 || n == 4) && xyz[0] != 0) xyz[2] = -device[2] / xyz[0];
}

// An unknown name leaves white unchanged.
void cmmWcsWhitePointByName(cmmHandle* ctx, cmmHandle* element, float white[3]) noexcept {
  if (const float* w = cmmWcsNamedWhite(ctx, element)) std::memcpy(white, w, 3 * sizeof(float));
}

// Walks the root's children in document order and hands each to the device, conditions or plug-in
// reader. A device that cannot be read or a failed plug-in returns 1; unknown elements are passed
// over.
int32_t cmmWcsDeviceModelParse(cmmHandle* ctx, cmmHandle* root, cmmWcsProfile* model, cmmIccHeader* header) noexcept {
  model->kind = CMM_WCS_DEVICE_MODEL;
  cmmWcsDevice* d = &model->device;
  // Set before the walk because a cdm:WhitePoint may give only some components, and the rest then
  // remain those of D50.
  std::memcpy(d->white, kCmmWcsD50, sizeof d->white);
  d->subtractive = 0;
  header->pcs = cmmSig("XYZ ");
  const int32_t n = cmmXmlChildCount(ctx, root);
  for (int32_t i = 0; i < n; ++i) {
    cmmHandle* c = cmmXmlChild(ctx, root, i);
    if (cmmXmlKind(ctx, c) != CMM_XML_ELEMENT) continue;
    const DeviceRow* row = nullptr;
    for (const DeviceRow& r : kDevices)
      if (nameIs(ctx, c, r.element)) row = &r;
    if (row) {
      if (readDevice(ctx, c, *row, d, header)) return 1;
    } else if (nameIs(ctx, c, "cdm:MeasurementConditions")) {
      const int32_t m = cmmXmlChildCount(ctx, c);
      for (int32_t k = 0; k < m; ++k) {
        cmmHandle* e = cmmXmlChild(ctx, c, k);
        if (cmmWcsIsElement(ctx, e, "cdm:WhitePointName")) {
          cmmWcsWhitePointByName(ctx, e, d->white);
        } else if (cmmWcsIsElement(ctx, e, "cdm:WhitePoint")) {
          // The measurement white stays on the scale of its default and of the name table (Y = 100),
          // so the header illuminant is white / 100 whichever way it was given.
          cmmWcsReadXyzRaw(ctx, e, d->white);
        } else {
          continue;
        }
        // Reached only after one of the two white elements, since other conditions continue the
        // loop. After an unknown name it writes the white still in force.
        cmmWcsSetIlluminant(ctx, header, d->white);
      }
    } else if (nameIs(ctx, c, "cdm:PlugInDevice")) {
      // Plug-in data is read only under this GUID; elements with another one are ignored and the
      // walk continues.
      if (!cmmWcsAttrIs(ctx, c, "GUID", kCmmWcsPluginGuid)) continue;
      cmmWcsPrivateDeviceRead(ctx, cmmWcsElement(ctx, c, "orv:ORVPlugInData"), model);
      if (cmmFailed(ctx)) return 1;
      // Elements after the accepted plug-in are not read, while those before it have already taken
      // effect, so their order in the document matters.
      break;
    }
  }
  return 0;
}
