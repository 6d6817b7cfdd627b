// The maker's private plug-in data under "orv:ORVPlugInData". In a device model: the total ink limit,
// black generation (method, start, maximum, ink coverage, replacement and cyan attenuation curves) and
// per-channel linearisation curves. In a gamut-map model: the mapping's functor network, given inline
// or in a configuration file, and the colour space it works in.
#include <cstring>
#include <string>

#include "color/cmm_elements.h"
#include "color/cmm_stream.h"
#include "color/wcs/cmm_functor.h"
#include "color/wcs/cmm_wcs_internal.h"
#include "color/wcs/cmm_wcs_profile.h"
#include "color/wcs/cmm_xml.h"
#include "platform/pal_library.h"

namespace {

// Turns the plug-in element of a parsed model document into fields of a cmmWcsProfile. The device
// part reads the ink limit first, because the black settings are capped by it, and then fills two
// kinds of control-point curve sets. The gamut-map part takes a configuration file when one is
// named, else an inline procedure, and builds a functor network from it. Missing or unparsable
// attributes keep a default that was stored beforehand. Failures travel as the pending error in
// the context: the inline form leaves it for the caller, while the file form clears it.
constexpr uint32_t kJab = cmmSig("Jab ");
constexpr uint32_t kControlPoints = CMM_CURVE_BEZIER;
// Points per curve beyond this are taken as hostile markup (a curve set's table is allocated for them).
constexpr int32_t kMostPoints = 4096;

// Both halves count: a pending flag whose code has been cleared to 0 is not a failure.
bool failedNow(cmmHandle* ctx) { return cmmErrorPending(ctx) && cmmLastError(ctx) != 0; }

// The kind is tested first because cmmXmlName also returns the characters of a text node. The
// lengths are compared before the bytes, so a name that merely begins with `name` does not match.
bool nameIs(cmmHandle* ctx, cmmHandle* node, const char* name) {
  const size_t n = std::strlen(name);
  return cmmXmlKind(ctx, node) == CMM_XML_ELEMENT && size_t(cmmXmlNameLength(ctx, node)) == n &&
         std::memcmp(cmmXmlName(ctx, node), name, n) == 0;
}

// False for an absent attribute as well as for one that does not parse, with *out untouched in
// both cases, so callers store their default first or use the value only on true.
bool attrFloat(cmmHandle* ctx, cmmHandle* element, const char* name, float* out) {
  cmmHandle* a = cmmXmlFindAttribute(ctx, element, name);
  return a && cmmXmlAttrFloatInto(ctx, a, out);
}

// Builds an empty curve set of control points; false (and nothing built) for a point count outside
// 2..kMostPoints, which leaves the set as if its element were absent.
bool controlCurves(cmmHandle* ctx, cmmHandle* h, uint32_t channels, int32_t points) {
  // Checked before the release, so a refused count leaves whatever the handle held.
  if (points < 2 || points > kMostPoints || channels == 0) return false;
  cmmHandleRelease(ctx, h);
  cmmCurveSetCreateParametric(ctx, h, channels, points, kControlPoints, 0, nullptr);
  // The table pointer is part of the answer because the callers fetch it again and use it
  // unchecked.
  return !failedNow(ctx) && cmmCurveSetTable(ctx, h);
}

// Walks the children of `curve` by position: each "orv:CurvePoint" at position p sets row p's x and
// y columns.
void readPoints(cmmHandle* ctx, cmmHandle* curve, cmmBuffer* table, int32_t points, int32_t xColumn,
                int32_t yColumn) {
  // Within a row all x columns come before all y columns. With four channels, channel 1 has its x
  // in column 1 and its y in column 5.
  auto* t = static_cast<float*>(table->data);
  const int32_t n = cmmXmlChildCount(ctx, curve);
  // Every child uses up a position, so one with another name leaves its row unchanged and does not
  // pull later points up. Children past the table's last row are ignored.
  for (int32_t p = 0; p < n && p < points; ++p) {
    cmmHandle* c = cmmXmlChild(ctx, curve, p);
    if (!nameIs(ctx, c, "orv:CurvePoint")) continue;
    float* row = t + size_t(p) * size_t(table->channels);
    attrFloat(ctx, c, "X", &row[xColumn]);
    attrFloat(ctx, c, "Y", &row[yColumn]);
  }
}

struct Method {
  const char* text;
  uint32_t code;
};
const Method kMethods[] = {{"GCR", CMM_WCS_BLACK_GCR}, {"UCR", CMM_WCS_BLACK_UCR}, {"SkeletonBlack", CMM_WCS_BLACK_SKELETON}};

// The scalar settings are stored before the curves are attempted, so a bad Length costs only the
// curves. Percentages become device values: a StartBlack of 40 gives 40 * 255 / 100 = 102.
void readBlack(cmmHandle* ctx, cmmHandle* e, cmmWcsDevice* d) {
  // Without a Length the set still gets two points, the fewest controlCurves accepts.
  int32_t length = 2;
  if (cmmHandle* a = cmmXmlFindAttribute(ctx, e, "Length")) cmmXmlAttrIntInto(ctx, a, &length);
  // An absent or unknown Method stays 0; the match is on the whole text and case-sensitive.
  d->blackMethod = 0;
  if (cmmHandle* a = cmmXmlFindAttribute(ctx, e, "Method")) {
    const char* v = cmmXmlValue(ctx, a);
    const size_t n = size_t(cmmXmlValueLength(ctx, a));
    for (const Method& m : kMethods)
      if (v && std::strlen(m.text) == n && std::memcmp(m.text, v, n) == 0) d->blackMethod = m.code;
  }
  // Left unset on purpose: it is read only after attrFloat has answered true.
  float v;
  d->maximumBlack = 255;
  if (attrFloat(ctx, e, "MaximumBlack", &v)) d->maximumBlack = v * 255.0f / 100.0f;
  d->startBlack = 0;
  if (attrFloat(ctx, e, "StartBlack", &v)) d->startBlack = v * 255.0f / 100.0f;
  // Coverage defaults to the whole ink limit, and the cap below keeps it from exceeding that. With
  // a limit of 765, an InkCoverage of 400 becomes 1020 and is cut to 765.
  d->inkCoverage = d->totalInk;
  if (attrFloat(ctx, e, "InkCoverage", &v)) d->inkCoverage = v * 255.0f / 100.0f;
  if (d->inkCoverage > d->totalInk) d->inkCoverage = d->totalInk;
  if (!controlCurves(ctx, &d->blackReplacement, 2, length)) return;
  cmmBuffer* table = cmmCurveSetTable(ctx, &d->blackReplacement);
  auto* t = static_cast<float*>(table->data);
  // Columns: x of curves 0 and 1, then y of curves 0 and 1.
  for (int32_t r = 0; r < length; ++r) {
    float* row = t + size_t(r) * size_t(table->channels);
    // Default points at even x steps with y 0; with a length of 5, row 1 gets x = 0.25.
    // controlCurves has refused lengths below 2, so the divisor is at least 1. The document's
    // points then overwrite only the rows they name.
    row[0] = row[1] = float(r) / float(length - 1);
    row[2] = row[3] = 0;
  }
  const int32_t n = cmmXmlChildCount(ctx, e);
  for (int32_t i = 0; i < n; ++i) {
    cmmHandle* c = cmmXmlChild(ctx, e, i);
    if (nameIs(ctx, c, "orv:Replacement"))
      readPoints(ctx, c, table, length, 0, 2);
    else if (nameIs(ctx, c, "orv:CAttenuation"))
      readPoints(ctx, c, table, length, 1, 3);
  }
  // Comes after both curves are filled, so it works on the final points.
  cmmCurveSetPrepare(ctx, &d->blackReplacement);
}

// The channel a linearisation element names, or -1.
int32_t linearisationChannel(cmmHandle* ctx, cmmHandle* node) {
  if (cmmXmlKind(ctx, node) != CMM_XML_ELEMENT) return -1;
  const std::string name(cmmXmlName(ctx, node), size_t(cmmXmlNameLength(ctx, node)));
  static const char* const fixed[] = {"orv:CLinearization", "orv:MLinearization", "orv:YLinearization",
                                      "orv:KLinearization"};
  // The four letter names are tried first since they also begin with "orv:C" or lack a number
  // altogether.
  for (int32_t k = 0; k < 4; ++k)
    if (name == fixed[k]) return k;
  const std::string head = "orv:C", tail = "Linearization";
  // The <= demands at least one character between head and tail, which the digit test below relies
  // on.
  if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return -1;
  // "orv:C12Linearization" yields "12", used as a zero-based index, so C0 names the same channel
  // as "orv:CLinearization".
  const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
  // Four digits at most keep the value within 9999: std::stoi throws on overflow, and the
  // exception would end the program at the noexcept entry point.
  if (digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(digits);
}

void readLinearisation(cmmHandle* ctx, cmmHandle* e, cmmWcsDevice* d) {
  // Unlike black replacement, a missing Length means no curves, because controlCurves refuses 0.
  int32_t length = 0;
  if (cmmHandle* a = cmmXmlFindAttribute(ctx, e, "Length")) cmmXmlAttrIntInto(ctx, a, &length);
  const int32_t channels = int32_t(d->channels);
  if (!controlCurves(ctx, &d->linearisation, uint32_t(channels), length)) return;
  cmmBuffer* table = cmmCurveSetTable(ctx, &d->linearisation);
  const int32_t n = cmmXmlChildCount(ctx, e);
  for (int32_t i = 0; i < n; ++i) {
    cmmHandle* c = cmmXmlChild(ctx, e, i);
    const int32_t channel = linearisationChannel(ctx, c);
    // A channel the device lacks would address columns outside its half of the row.
    if (channel < 0 || channel >= channels) continue;
    if (cmmHandle* curve = cmmWcsElement(ctx, c, "orv:Curve"))
      readPoints(ctx, curve, table, length, channel, channels + channel);
  }
  cmmCurveSetPrepare(ctx, &d->linearisation);
}

}  // namespace

void cmmWcsPrivateDeviceRead(cmmHandle* ctx, cmmHandle* data, cmmWcsProfile* model) noexcept {
  if (!data || !model) return;
  cmmWcsDevice* d = &model->device;
  if (cmmHandle* e = cmmWcsElement(ctx, data, "orv:TotalInk")) {
    float v;
    // Percent to the sum of device values: 300 becomes 765. Text that does not parse keeps the
    // previous limit.
    if (cmmXmlTextFloatInto(ctx, e, &v)) d->totalInk = v * 2.55f;
    // Needed here too, since a document without "orv:BlackReplacement" never reaches the cap in
    // readBlack.
    if (d->inkCoverage > d->totalInk) d->inkCoverage = d->totalInk;
  }
  if (cmmHandle* e = cmmWcsElement(ctx, data, "orv:BlackReplacement")) {
    readBlack(ctx, e, d);
    // The error stays pending for the caller, and the linearisation is not attempted on top of it.
    if (failedNow(ctx)) return;
  }
  if (cmmHandle* e = cmmWcsElement(ctx, data, "orv:Linearization")) readLinearisation(ctx, e, d);
}

uint32_t cmmWcsStimulusSpace(const char* text, int32_t length) noexcept {
  static const struct {
    const char* text;
    uint32_t space;
  } codes[] = {{"Jab", cmmSig("Jab ")}, {"Jch", cmmSig("Jch ")},  {"Lab", cmmSig("Lab ")},  {"Lch", cmmSig("Lch ")},
               {"Luv", cmmSig("Luv ")}, {"Lchuv", cmmSig("Lchu")}, {"XYZ", cmmSig("XYZ ")},  {"Ycc", cmmSig("YCbr")},
               {"Yxy", cmmSig("Yxy ")}, {"sRGB", cmmSig("sRGB")},  {"scRGB", cmmSig("RGBd")}};
  if (!text || length < 0) return kJab;
  // Whole-text, case-sensitive comparison using the given length, so `text` need not be
  // terminated.
  for (const auto& c : codes)
    if (std::strlen(c.text) == size_t(length) && std::memcmp(c.text, text, size_t(length)) == 0) return c.space;
  return kJab;
}

bool cmmWcsConfigPath(const char* folder, const char* name, int32_t length, char* out, size_t outBytes) noexcept {
  if (!folder || !name || length <= 0 || !out) return false;
  // Copied with its full length so that an embedded NUL is seen by the test below; otherwise the
  // path opened could be shorter than the name checked.
  const std::string n(name, size_t(length));
  // A document may come with a job: it names a file in the driver's folder and nowhere else. Folders,
  // parent references, drives, UNC and device prefixes are refused.
  if (n.find_first_of("/\\:") != std::string::npos || n.find('\0') != std::string::npos || n == "." || n == ".." ||
      n.find("..") != std::string::npos)
    return false;
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += n;
  // A path that does not fit is refused, not truncated, as a shortened name could mean another
  // file. "/drv" with "a.xml" gives ten characters and needs 11 bytes. `out` is written only on
  // success.
  if (path.size() + 1 > outBytes) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

namespace {

// Has the signature of cmmWcsConfigFiles::open, though it needs no user pointer.
void openFile(cmmHandle* ctx, cmmHandle* stream, const char* path, void*) {
  const cmmSource source{nullptr, path, 0, 0};
  cmmStreamOpenFile(ctx, stream, &source, CMM_FILE_READ, 0, 0, 0);
}

// The folder of the library that holds this code (the driver's folder), or empty.
std::string libraryFolder() {
  HMODULE module = nullptr;
  std::string path;
  // The address of a function in this code selects the module that contains it, which may be a
  // library and not the program that loaded it.
  if (!palModuleFromAddress(reinterpret_cast<const void*>(&cmmWcsPrivateGamutMapRead), &module, &path)) return {};
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The first child that matches in both element name and "InfoCode" wins; null when there is none.
cmmHandle* childWithCode(cmmHandle* ctx, cmmHandle* parent, const char* name, const char* code) {
  const int32_t n = cmmXmlChildCount(ctx, parent);
  for (int32_t i = 0; i < n; ++i) {
    cmmHandle* c = cmmXmlChild(ctx, parent, i);
    if (nameIs(ctx, c, name) && cmmWcsAttrIs(ctx, c, "InfoCode", code)) return c;
  }
  return nullptr;
}

// Without the attribute the space is left as it was; an unknown text sets 'Jab '.
void setStimulus(cmmHandle* ctx, cmmHandle* procedure, cmmWcsGamutMap* g) {
  if (cmmHandle* a = cmmXmlFindAttribute(ctx, procedure, "StimulusCodes"))
    g->stimulusSpace = cmmWcsStimulusSpace(cmmXmlValue(ctx, a), cmmXmlValueLength(ctx, a));
}

// The configuration-file form: every failure leaves an empty network and 'Jab ', and is cleared.
void readConfigurationFile(cmmHandle* ctx, cmmHandle* nameAttr, cmmWcsGamutMap* g, const cmmWcsConfigFiles* files) {
  const char* name = cmmXmlValue(ctx, nameAttr);
  const int32_t length = cmmXmlValueLength(ctx, nameAttr);
  std::string folder = files && files->folder ? std::string(files->folder) : libraryFolder();
  if (folder.empty()) return;
  // Room for folder, name, a possible slash and the NUL, so the size check in cmmWcsConfigPath
  // cannot be what refuses the name.
  std::string path(folder.size() + size_t(length > 0 ? length : 0) + 2, '\0');
  if (!cmmWcsConfigPath(folder.c_str(), name, length, path.data(), path.size())) return;
  // Zeroed so that both can be released below even when opening or reading never filled them.
  cmmHandle stream{}, document{};
  if (files && files->open)
    files->open(ctx, &stream, path.c_str(), files->user);
  else
    openFile(ctx, &stream, path.c_str(), nullptr);
  if (!failedNow(ctx) && stream.alloc) {
    cmmXmlRead(ctx, &stream, &document);
    if (!failedNow(ctx)) {
      // The procedure sits under ORV, in the ObjectList with InfoCode "GamutMapping", and its own
      // InfoCode must equal g->mappingName. That name therefore has to be set before this call.
      cmmHandle* root = cmmXmlFindChild(ctx, &document, "ORV", nullptr);
      cmmHandle* list = root ? childWithCode(ctx, root, "ObjectList", "GamutMapping") : nullptr;
      cmmHandle* procedure = list ? childWithCode(ctx, list, "Procedure", g->mappingName) : nullptr;
      if (procedure) {
        cmmHandleRelease(ctx, &g->network);
        cmmFunctorNetworkBuild(ctx, &g->network, procedure);
        // A half-built network is dropped, which also makes the check after the releases restore
        // 'Jab '.
        if (failedNow(ctx))
          cmmHandleRelease(ctx, &g->network);
        else
          setStimulus(ctx, procedure, g);
      }
    }
  }
  // Only now, because `procedure` points into this tree and both the network build and setStimulus
  // read from it.
  cmmHandleRelease(ctx, &document);
  cmmHandleRelease(ctx, &stream);
  if (!g->network.alloc) g->stimulusSpace = kJab;
  cmmClearError(ctx);
  cmmFailed(ctx);  // drops the pending flag of the cleared failure
}

}  // namespace

void cmmWcsPrivateGamutMapReadFrom(cmmHandle* ctx, cmmHandle* data, cmmWcsProfile* model,
                                   const cmmWcsConfigFiles* files) noexcept {
  if (!data || !model) return;
  cmmWcsGamutMap* g = &model->gamutMap;
  cmmHandle* file = cmmWcsElement(ctx, data, "orv:GamutMappingConfigurationFile");
  // A Name attribute settles the choice: if its file turns out unusable, the inline configuration
  // is not tried.
  if (cmmHandle* nameAttr = file ? cmmXmlFindAttribute(ctx, file, "Name") : nullptr) {
    readConfigurationFile(ctx, nameAttr, g, files);
    return;
  }
  cmmHandle* inline_ = cmmWcsElement(ctx, data, "orv:GamutMappingConfiguration");
  cmmHandle* procedure = inline_ ? cmmWcsElement(ctx, inline_, "Procedure") : nullptr;
  if (!procedure) return;
  cmmHandleRelease(ctx, &g->network);
  cmmFunctorNetworkBuild(ctx, &g->network, procedure);
  // The error is left pending and the stimulus space unchanged.
  if (failedNow(ctx)) return;
  setStimulus(ctx, procedure, g);
}

void cmmWcsPrivateGamutMapRead(cmmHandle* ctx, cmmHandle* data, cmmWcsProfile* model) noexcept {
  // Null selects the library's own folder and a plain file stream.
  cmmWcsPrivateGamutMapReadFrom(ctx, data, model, nullptr);
}
