// The colour-management services: profile queries over the profiles Debian installs and crafted headers,
// every source kind, worlds from sRGB and between profiles against LittleCMS (through single colours,
// colour records and images, plain and with channel maps), device links made by linkicc, the checks on
// colour records, and model documents loaded as profiles.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "color/cmm_optlut.h"
#include "platform/pal_resource.h"
#include "services/api/vyx_api.h"
#include "tests/support/peers.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Only the root of the installed profiles; the four constants built from it below are shared by
// the tests, so the packages must be present for most worlds to be made.
const std::string kIcc = "/usr/share/color/icc/";
// A path that cannot be opened, used to provoke the error results of query, load and world
// creation.
const std::string kMissing = "/nonexistent/profile.icc";
const std::string kSrgb = kIcc + "colord/sRGB.icc", kCmyk = kIcc + "ghostscript/default_cmyk.icc",
                  kGray = kIcc + "ghostscript/default_gray.icc", kAdobe = kIcc + "colord/AdobeRGB1998.icc";

// A file that cannot be opened yields an empty vector rather than an error, so a caller that
// depends on the contents checks the size.
Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The source borrows the string's characters, so the path must outlive every call that is given
// the source. Passing a temporary string would leave a dangling pointer once the statement ends.
VyxSource fileSource(const std::string& path) { return {VYX_SOURCE_FILE, path.c_str(), 0, nullptr, nullptr}; }
// Borrows the block in the same way and declares its full size; tests that need a wrong size build
// the record by hand.
VyxSource memorySource(const Bytes& b) { return {VYX_SOURCE_MEMORY, b.data(), uint32_t(b.size()), nullptr, nullptr}; }

// The ICC profiles of icc-profiles-free, colord-data and Ghostscript, from their package lists.
std::vector<std::string> systemProfiles() {
  // Error output is dropped, so a package that is not installed simply adds no lines to the list.
  const std::string text = tsupport::run("dpkg -L icc-profiles-free colord-data ghostscript libgs-common 2>/dev/null");
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // The last line may lack a newline; taking the end of the text instead keeps it, and the step
    // past end then stops the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at), lower = line;
    at = end + 1;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // The ending is tested on the lower-case copy, so .ICM counts too, but the original spelling
    // is stored because paths are case-sensitive. The length test leaves out a line that is
    // nothing but the extension.
    if (lower.size() > 4 && (lower.ends_with(".icc") || lower.ends_with(".icm"))) out.push_back(line);
  }
  // unique removes only neighbouring duplicates, so the list has to be sorted first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// ICC headers store numbers high byte first. The bytes 52 47 42 20 (hex) give 0x52474220, the
// signature 'RGB '. Each byte is widened before shifting so that a high bit never lands in the
// sign of an int.
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Gives each test its own engine handle and owns what the test makes: anything passed through keep
// is released in TearDown, even when a fatal assertion leaves the test early.
class CmmApi : public ::testing::Test {
 protected:
  void SetUp() override {
    cmm = VyxCmmInit();
    ASSERT_NE(cmm, nullptr);
  }
  void TearDown() override {
    // Release runs in the reverse order of creation: worlds, then the profiles they may have been
    // made from, then the engine handle.
    for (VyxCmmWorld* w : worlds) VyxCmmWorldDestroy(w);
    for (VyxCmmProfile* p : profiles) VyxCmmProfileDestroy(p);
    VyxCmmDeinit(cmm);
  }
  // Registers a world for release and hands it back, so it can wrap a call. Null is passed on
  // without being registered. An object must be kept at most once and never destroyed by hand as
  // well, or it would be released twice.
  VyxCmmWorld* keep(VyxCmmWorld* w) {
    if (w) worlds.push_back(w);
    return w;
  }
  VyxCmmProfile* keep(VyxCmmProfile* p) {
    if (p) profiles.push_back(p);
    return p;
  }
  // Makes a world between two profile files. The check is non-fatal because gtest's fatal
  // assertions need a void function, so a failure returns null and callers assert on the pointer
  // before using it.
  VyxCmmWorld* worldEx(const std::string& a, const std::string& b, int32_t intent = VYX_CMMINTENT_RELATIVE) {
    const VyxSource s = fileSource(a), d = fileSource(b);
    VyxCmmWorld* w = nullptr;
    EXPECT_EQ(VyxCmmWorldCreateEx(cmm, &s, &d, intent, 0, &w), 0) << a << " to " << b;
    return keep(w);
  }
  VyxCmm* cmm = nullptr;
  std::vector<VyxCmmWorld*> worlds;
  std::vector<VyxCmmProfile*> profiles;
};

// LittleCMS's transform of 8-bit pixels between two profile files (null: its built-in sRGB), forced onto
// the grid the world samples.
Bytes lcms(const std::string& a, const std::string& b, cmsUInt32Number in, cmsUInt32Number out, const Bytes& pixels,
           size_t count, size_t outChannels, int inputs) {
  cmsHPROFILE pa = a.empty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromFile(a.c_str(), "r");
  cmsHPROFILE pb = cmsOpenProfileFromFile(b.c_str(), "r");
  // Forcing a table makes LittleCMS sample the chain onto a grid even where it could compute
  // directly. The node count comes from the engine's own function, so both sides interpolate
  // between the same nodes and share the same sampling error. The one-pixel cache is turned off.
  const cmsUInt32Number flags =
      cmsFLAGS_FORCE_CLUT | cmsFLAGS_GRIDPOINTS(cmmOptimizedGridPoints(0, inputs)) | cmsFLAGS_NOCACHE;
  cmsHTRANSFORM t = cmsCreateTransform(pa, in, pb, out, INTENT_RELATIVE_COLORIMETRIC, flags);
  // T_BYTES reads the sample size from the format, 1 for the 8-bit formats and 2 for the 16-bit
  // ones. The buffer starts as zeros and stays so if no transform could be made.
  Bytes result(count * outChannels * T_BYTES(out));
  if (t) {
    cmsDoTransform(t, pixels.data(), result.data(), cmsUInt32Number(count));
    cmsDeleteTransform(t);
  }
  cmsCloseProfile(pa);
  cmsCloseProfile(pb);
  return result;
}

// LittleCMS switches every lookup table of a Lab-connection profile's output side to trilinear
// interpolation when it reads it; the engine interpolates every table by simplex, as LittleCMS does
// everywhere else. Over a table with sharp bends (the black generation of Ghostscript's default CMYK
// profile) the two schemes differ by several codes inside some cells. This oracle keeps the rest of
// LittleCMS's chain and only puts its tetrahedral interpolation back into the output table: the same
// forced-grid transform, run from a device link that LittleCMS samples through sRGB to Lab and the raw
// output table. Destinations without a Lab output table take the plain transform.
struct TetrahedralOutput {
  // Converts floating-point source RGB to floating-point Lab; created and deleted by
  // lcmsTetrahedral.
  cmsHTRANSFORM toLab = nullptr;
  // Belongs to the destination profile that it was read from, so that profile must stay open while
  // the table is sampled, and the table is not freed here.
  const cmsPipeline* table = nullptr;
  bool legacyLab = false;  // lut16 tables take Lab with L* = 100 at 0xFF00
};

// LittleCMS calls this once for each grid node with RGB from 0 to 1. It stores the device values
// for that node in out; returning nonzero tells LittleCMS to go on to the next node.
int sampleTetrahedral(const cmsFloat32Number in[], cmsFloat32Number out[], void* cargo) {
  const auto* t = static_cast<const TetrahedralOutput*>(cargo);
  float lab[3];
  cmsDoTransform(t->toLab, in, lab, 1);
  // The table expects inputs from 0 to 1: L* is divided by 100, and a* and b* are shifted by 128
  // and divided by 255. A neutral a* of 0 becomes 128/255, about 0.502.
  float encoded[3] = {lab[0] / 100.0f, (lab[1] + 128.0f) / 255.0f, (lab[2] + 128.0f) / 255.0f};
  // The older 16-bit encoding puts full scale at 0xFF00 instead of 0xFFFF. L* = 100 becomes
  // 65280/65535, about 0.996, and a* = 0 becomes 32768/65535, that is 0x8000. Without the scaling
  // each lookup would land slightly too far along every axis.
  if (t->legacyLab)
    for (float& v : encoded) v *= 65280.0f / 65535.0f;
  cmsPipelineEvalFloat(encoded, out, t->table);
  return 1;
}

// Takes the same arguments as lcms and returns a buffer of the same layout, so a test can compare
// one result against both references.
Bytes lcmsTetrahedral(const std::string& a, const std::string& b, cmsUInt32Number in, cmsUInt32Number out,
                      const Bytes& pixels, size_t count, size_t outChannels, int inputs) {
  cmsHPROFILE pb = cmsOpenProfileFromFile(b.c_str(), "r");
  uint8_t type[4] = {};  // raw, before the tag is read as a pipeline
  // The first four bytes of a tag are its type signature, and mft2 marks a lut16 table. BToA1 is
  // the relative colorimetric output table, matching the intent used for the worlds under test.
  const bool legacyLab = pb && cmsReadRawTag(pb, cmsSigBToA1Tag, type, 4) == 4 && std::memcmp(type, "mft2", 4) == 0;
  const auto* table = pb && cmsGetPCS(pb) == cmsSigLabData && cmsIsTag(pb, cmsSigBToA1Tag)
                          ? static_cast<const cmsPipeline*>(cmsReadTag(pb, cmsSigBToA1Tag))
                          : nullptr;
  // The sampled chain starts from three RGB values, so any other input count takes the plain path
  // as well. The profile is closed first because lcms opens the file again itself.
  if (!table || inputs != 3) {
    if (pb) cmsCloseProfile(pb);
    return lcms(a, b, in, out, pixels, count, outChannels, inputs);
  }
  cmsHPROFILE pa = a.empty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromFile(a.c_str(), "r");
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  TetrahedralOutput t;
  t.table = table;
  t.legacyLab = legacyLab;
  t.toLab = cmsCreateTransform(pa, TYPE_RGB_FLT, lab, TYPE_Lab_FLT, INTENT_RELATIVE_COLORIMETRIC,
                               cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
  const cmsUInt32Number grid = cmsUInt32Number(cmmOptimizedGridPoints(0, 3));
  cmsPipeline* pipe = cmsPipelineAlloc(nullptr, 3, cmsUInt32Number(outChannels));
  // No table values are given, so the nodes are empty until cmsStageSampleCLutFloat fills them.
  cmsStage* clut = cmsStageAllocCLutFloat(nullptr, grid, 3, cmsUInt32Number(outChannels), nullptr);
  Bytes result(count * outChannels * T_BYTES(out));
  // The steps depend on one another from left to right, and the first failure skips the rest. The
  // stage must be filled before it is inserted, since from then on it belongs to the pipeline.
  if (t.toLab && pipe && clut && cmsStageSampleCLutFloat(clut, sampleTetrahedral, &t, 0) &&
      cmsPipelineInsertStage(pipe, cmsAT_END, clut)) {
    clut = nullptr;  // the pipeline owns it
    // The link exists only in memory and is never written to disk.
    cmsHPROFILE link = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(link, 4.3);
    cmsSetDeviceClass(link, cmsSigLinkClass);
    // A device link names its source space as the colour space and its destination space in the
    // connection-space field, which here holds CMYK or RGB rather than Lab.
    cmsSetColorSpace(link, cmsGetColorSpace(pa));
    cmsSetPCS(link, cmsGetColorSpace(pb));
    // The tag stores its own copy of the pipeline, so the original is still freed below.
    cmsWriteTag(link, cmsSigAToB0Tag, pipe);
    const cmsUInt32Number flags = cmsFLAGS_FORCE_CLUT | cmsFLAGS_GRIDPOINTS(grid) | cmsFLAGS_NOCACHE;
    // AToB0 is the tag for the perceptual intent, hence that intent here. It does not change the
    // rendering, as the relative colorimetric conversion is already in the sampled nodes. The
    // second profile is null because a link holds the whole conversion.
    cmsHTRANSFORM x = cmsCreateTransform(link, in, nullptr, out, INTENT_PERCEPTUAL, flags);
    if (x) {
      cmsDoTransform(x, pixels.data(), result.data(), cmsUInt32Number(count));
      cmsDeleteTransform(x);
    }
    cmsCloseProfile(link);
  }
  // Still set only when the stage never reached the pipeline; otherwise freeing the pipeline frees
  // it.
  if (clut) cmsStageFree(clut);
  if (pipe) cmsPipelineFree(pipe);
  if (t.toLab) cmsDeleteTransform(t.toLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(pa);
  // Closed after sampling is over, because the output table belonged to this profile.
  cmsCloseProfile(pb);
  return result;
}

// How far two byte buffers differ, in 8-bit codes: the largest single difference and the average
// over all samples.
struct Gap {
  uint32_t worst = 0;
  double mean = 0;
};
// Compares sample by sample, not pixel by pixel. For 10, 20, 30 against 10, 22, 29 the differences
// are 0, 2 and 1, so worst is 2 and mean is 1.0. An empty first buffer gives a mean of 0 instead
// of dividing by zero.
Gap gap(const Bytes& a, const Bytes& b) {
  Gap g;
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const uint32_t d = uint32_t(std::abs(int(a[i]) - int(b[i])));
    g.worst = std::max(g.worst, d);
    sum += d;
  }
  g.mean = a.empty() ? 0 : sum / double(a.size());
  return g;
}

// The fixed seed makes the pixels the same in each run, so a measured gap can be reproduced. Each
// sample keeps the low eight bits of one generator value.
Bytes randomPixels(size_t count, size_t channels, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(count * channels);
  for (auto& v : b) v = uint8_t(rng());
  return b;
}

// Describes one plane over the caller's buffer, which must outlive the record. The bits are per
// pixel, not per sample: 24 for three 8-bit channels, 48 for three 16-bit ones. The stride is in
// bytes, and the fields not set here stay zero.
VyxImage image(uint32_t width, uint32_t height, uint32_t bits, uint16_t flags, void* data, uint32_t stride) {
  VyxImage im{};
  im.width = width;
  im.height = height;
  im.count = 1;
  im.planes[0].bits = uint8_t(bits);
  im.planes[0].flags = flags;
  im.planes[0].present = 1;
  im.planes[0].width = width;
  im.planes[0].height = height;
  im.planes[0].stride = stride;
  im.planes[0].data = data;
  return im;
}

// Profile queries.

TEST_F(CmmApi, QueryAnswersTheHeadersColourSpace) {
  const auto paths = systemProfiles();
  // Without this bound a machine lacking the packages would run an empty loop and check nothing.
  ASSERT_GT(paths.size(), 20u);
  int known = 0;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const Bytes bytes = readFile(path);
    // An ICC header is 128 bytes, and the colour space is read from it directly at the end of the
    // loop body.
    ASSERT_GE(bytes.size(), 128u);
    cmsHPROFILE h = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    ASSERT_NE(h, nullptr);
    const uint32_t space = uint32_t(cmsGetColorSpace(h));
    const uint32_t channels = cmsChannelsOf(cmsGetColorSpace(h));
    cmsCloseProfile(h);
    for (const VyxSource& s : {fileSource(path), memorySource(bytes)}) {
      // Filled with values that no expected answer has, so a call that returns 0 without storing
      // its result is noticed.
      VyxCmmProfileInfo info{99, 99};
      const int32_t rc = VyxCmmProfileQuery(cmm, &s, &info);
      // These six spaces must be answered from both kinds of source. For any other space the query
      // may succeed or refuse, but only with the profile error.
      if (space == cmsSigLabData || space == cmsSigXYZData || space == cmsSigRgbData || space == cmsSigGrayData ||
          space == cmsSigCmykData || space == cmsSigCmyData) {
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(info.channels, channels);
        ++known;
      } else {
        EXPECT_TRUE(rc == 0 || rc == VYX_ERR_CMMPROFILE);
      }
    }
    // Offset 16 of the header holds the data colour space, which ties LittleCMS's answer to the
    // raw bytes of the file.
    EXPECT_EQ(be32(bytes.data() + 16), space);
  }
  // Each known profile is counted twice, once from its file and once from memory, so more than 40
  // means at least 21 profiles.
  EXPECT_GT(known, 40);
}

// Goes through the colour spaces with bare headers first, then the ways in which a source can be
// wrong, and last a profile that is already loaded.
TEST_F(CmmApi, QueryOfCraftedHeadersAndEverySourceKind) {
  // Builds the least that these queries need: zeros, the colour space at offset 16 and the 'acsp'
  // file signature at offset 36. The space must supply four bytes, which the row of zero bytes
  // also does.
  auto header = [](const char* space) {
    Bytes h(128, 0);
    std::memcpy(h.data() + 16, space, 4);
    std::memcpy(h.data() + 36, "acsp", 4);
    return h;
  };
  struct Row {
    const char* space;
    // Compared only in rows that expect success.
    uint32_t value, channels;
    int32_t rc;
  };
  // In names such as ACLR and FCLR the first character is the channel count as a hexadecimal
  // digit: A is 10 and F is 15. MCH6 is accepted with 6 channels, while MCH7 and a zero signature
  // are refused.
  const Row rows[] = {{"MCH6", VYX_CMMCOLORSPACE_HEX, 6, 0},    {"ACLR", VYX_CMMCOLORSPACE_ACLR, 10, 0},
                      {"FCLR", VYX_CMMCOLORSPACE_FCLR, 15, 0},  {"GRAY", VYX_CMMCOLORSPACE_GRAY, 1, 0},
                      {"RGBd", VYX_CMMCOLORSPACE_SCRGB, 3, 0},  {"CMY ", VYX_CMMCOLORSPACE_CMY, 3, 0},
                      {"MCH7", 0, 0, VYX_ERR_CMMPROFILE},       {"\0\0\0\0", 0, 0, VYX_ERR_CMMPROFILE}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.space);
    const Bytes h = header(r.space);
    const VyxSource s = memorySource(h);
    VyxCmmProfileInfo info{};
    EXPECT_EQ(VyxCmmProfileQuery(cmm, &s, &info), r.rc);
    if (!r.rc) {
      EXPECT_EQ(info.colorSpace, r.value);
      EXPECT_EQ(info.channels, r.channels);
    }
  }
  const Bytes h = header("CMYK");
  VyxCmmProfileInfo info{};
  // One byte less than a header, rejected from the declared size although the block itself holds
  // all 128 bytes.
  const VyxSource shortMemory{VYX_SOURCE_MEMORY, h.data(), 127, nullptr, nullptr};
  EXPECT_EQ(VyxCmmProfileQuery(cmm, &shortMemory, &info), VYX_ERR_INVALIDPARAM);
  const VyxSource missing = fileSource(kMissing);
  EXPECT_EQ(VyxCmmProfileQuery(cmm, &missing, &info), VYX_ERR_FILENOTFOUND);
  tsupport::TempDir dir("tovrel_cmm_");
  const std::string shortFile = dir.file("short.icc");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the query opens it. A file of 100 bytes gives a read failure, unlike the short
  // memory block above, which is a parameter error.
  std::ofstream(shortFile, std::ios::binary).write(reinterpret_cast<const char*>(h.data()), 100);
  const VyxSource cut = fileSource(shortFile);
  EXPECT_EQ(VyxCmmProfileQuery(cmm, &cut, &info), VYX_ERR_READFAILURE);
  // The data and size are good, so the refusal can only come from the unknown source kind.
  const VyxSource odd{9, h.data(), 128, nullptr, nullptr};
  EXPECT_EQ(VyxCmmProfileQuery(cmm, &odd, &info), VYX_ERR_UNSUPPORTED);
  EXPECT_EQ(VyxCmmProfileQuery(cmm, nullptr, &info), VYX_ERR_INVALIDPARAM);
  // An existing profile answers from the engine.
  const VyxSource gray = fileSource(kGray);
  VyxCmmProfile* p = nullptr;
  ASSERT_EQ(VyxCmmProfileLoad(cmm, &gray, &p), 0);
  keep(p);
  const VyxSource lent{VYX_SOURCE_PROFILE, p, 0, nullptr, nullptr};
  ASSERT_EQ(VyxCmmProfileQuery(cmm, &lent, &info), 0);
  EXPECT_EQ(info.colorSpace, VYX_CMMCOLORSPACE_GRAY);
  EXPECT_EQ(info.channels, 1u);
}

// Runs query, load and world creation on each way of naming one registered resource, then on a
// name that was never registered.
TEST_F(CmmApi, ResourceSourcesWithQuotedNames) {
  // A profile registered under a quoted name is found by its bare name, narrow or wide.
  static const Bytes cmyk = readFile(kCmyk);
  // The table, its entries and the profile bytes are static because the registration points at
  // them and is not undone when the test ends.
  static const palResourceEntry entries[] = {
      {u"ICC", u"\"PRINTER\"", cmyk.data(), uint32_t(cmyk.size())},
  };
  static const palResourceTable table{entries, 1};
  ASSERT_EQ(palResourceRegister(&table), 0u);
  const VyxSource narrow{VYX_SOURCE_RESOURCE, nullptr, 0, "ICC", "PRINTER"};
  const VyxSource narrowA{VYX_SOURCE_RESOURCE_A, nullptr, 0, "ICC", "\"PRINTER\""};
  const VyxSource wide{VYX_SOURCE_RESOURCE_W, nullptr, 0, u"ICC", u"PRINTER"};
  for (const VyxSource& s : {narrow, narrowA, wide}) {
    VyxCmmProfileInfo info{};
    ASSERT_EQ(VyxCmmProfileQuery(cmm, &s, &info), 0);
    EXPECT_EQ(info.colorSpace, VYX_CMMCOLORSPACE_CMYK);
    VyxCmmProfile* p = nullptr;
    ASSERT_EQ(VyxCmmProfileLoad(cmm, &s, &p), 0);
    keep(p);
    VyxCmmWorld* w = nullptr;
    ASSERT_EQ(VyxCmmWorldCreate(cmm, &s, VYX_CMMINTENT_RELATIVE, 0, 0, &w), 0);
    keep(w);
    uint8_t out[4];
    const uint8_t white[3] = {255, 255, 255};
    EXPECT_EQ(VyxCmmWorldApplyColor(w, white, out), 0);
    // The four samples are added as ints, so the sum cannot wrap. A total of 4 leaves about one
    // code of rounding per ink.
    EXPECT_LE(out[0] + out[1] + out[2] + out[3], 4) << "white takes no ink";
  }
  const VyxSource absent{VYX_SOURCE_RESOURCE, nullptr, 0, "ICC", "NONE"};
  VyxCmmProfile* p = nullptr;
  VyxCmmProfileInfo info{};
  EXPECT_EQ(VyxCmmProfileLoad(cmm, &absent, &p), VYX_ERR_UNSPECIFIED);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(VyxCmmProfileQuery(cmm, &absent, &info), VYX_ERR_UNSPECIFIED);
}

// Checks that a memory block's declared size, its contents and the source kind are each examined
// before a profile is handed out.
TEST_F(CmmApi, MemorySourcesAreBoundedByTheirSize) {
  const Bytes srgb = readFile(kSrgb);
  VyxCmmProfile* p = nullptr;
  const VyxSource noSize{VYX_SOURCE_MEMORY, srgb.data(), 0, nullptr, nullptr};
  EXPECT_EQ(VyxCmmProfileLoad(cmm, &noSize, &p), VYX_ERR_INVALIDPARAM);
  const VyxSource cut{VYX_SOURCE_MEMORY, srgb.data(), uint32_t(srgb.size() - 1), nullptr, nullptr};
  EXPECT_EQ(VyxCmmProfileLoad(cmm, &cut, &p), VYX_ERR_CMMPROFILE) << "the profile claims more than the block";
  EXPECT_EQ(p, nullptr);
  const VyxSource whole = memorySource(srgb);
  ASSERT_EQ(VyxCmmProfileLoad(cmm, &whole, &p), 0);
  // Registered at once, because the refused loads below reuse the same variable, and TearDown must
  // still find the loaded profile whatever they leave in it.
  keep(p);
  // Long enough to hold a header but filled with one repeated byte, so the length passes and the
  // contents have to be refused.
  const Bytes junk(200, 0x41);
  const VyxSource bad = memorySource(junk);
  EXPECT_EQ(VyxCmmProfileLoad(cmm, &bad, &p), VYX_ERR_CMMPROFILE);
  const VyxSource odd{7, srgb.data(), 10, nullptr, nullptr};
  EXPECT_EQ(VyxCmmProfileLoad(cmm, &odd, &p), VYX_ERR_UNSUPPORTED);
  EXPECT_EQ(VyxCmmProfileLoad(nullptr, &whole, &p), VYX_ERR_INVALIDPARAM);
  const VyxSource missing = fileSource(kMissing);
  EXPECT_GT(VyxCmmProfileLoad(cmm, &missing, &p), 0) << "the platform's own code";
}

// Worlds against LittleCMS.

TEST_F(CmmApi, WorldsAgreeWithLittleCms) {
  struct Row {
    const char* what;
    std::string from, to;  // from empty: the built-in sRGB world
    uint32_t outChannels;
    cmsUInt32Number lcmsIn, lcmsOut;
    uint32_t plainWorst;  // codes, against LittleCMS as it is
    uint32_t wideWorst;  // 16-bit samples, against the oracle
  };
  // Every world is within 2 codes (mean at most 1) of LittleCMS with its output tables interpolated
  // tetrahedrally. Against LittleCMS as it is, Ghostscript's default CMYK profile differs by up to 8
  // codes at a few pixels: its trilinear reading of that profile's lut8 output table (see
  // lcmsTetrahedral), which the service neither adds to nor removes (its paths are equal). In 16-bit
  // samples the CMYK worlds stay within a quarter of an 8-bit code; into Adobe RGB, whose inverse gamma
  // is steep near black, within 1/256 of full scale.
  const std::string psCmyk = kIcc + "ghostscript/ps_cmyk.icc";
  const Row rows[] = {
      {"sRGB to Ghostscript's default CMYK", "", kCmyk, 4, TYPE_RGB_8, TYPE_CMYK_8, 8, 64},
      {"profile to profile, sRGB to default CMYK", kSrgb, kCmyk, 4, TYPE_RGB_8, TYPE_CMYK_8, 8, 64},
      {"profile to profile, sRGB to PostScript CMYK", kSrgb, psCmyk, 4, TYPE_RGB_8, TYPE_CMYK_8, 2, 64},
      {"profile to profile, sRGB to Adobe RGB", kSrgb, kAdobe, 3, TYPE_RGB_8, TYPE_RGB_8, 2, 256},
  };
  // That is 60200 pixels. The odd width makes a 24-bit row 903 bytes, which is not a multiple of
  // four, so rows packed without padding are covered too.
  constexpr size_t kWidth = 301, kRows = 200;  // over the pool's threshold
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    VyxCmmWorld* w = nullptr;
    // An empty source name selects the service that takes only a destination; the other rows name
    // both profiles and go through worldEx.
    if (r.from.empty()) {
      const VyxSource d = fileSource(r.to);
      ASSERT_EQ(VyxCmmWorldCreate(cmm, &d, VYX_CMMINTENT_RELATIVE, 0, 0, &w), 0);
      keep(w);
    } else {
      w = worldEx(r.from, r.to);
      ASSERT_NE(w, nullptr);
    }
    const Bytes rgb = randomPixels(kWidth * kRows, 3, 11);
    // Two references from the same pixels: this one is LittleCMS unmodified, the next has the
    // tetrahedral output table. They are held to separate limits below.
    const Bytes plain = lcms(r.from, r.to, r.lcmsIn, r.lcmsOut, rgb, kWidth * kRows, r.outChannels, 3);
    const Bytes want = lcmsTetrahedral(r.from, r.to, r.lcmsIn, r.lcmsOut, rgb, kWidth * kRows, r.outChannels, 3);
    // Whole images: ApplyImage reads RGB as blue, green, red in memory; ImageEx takes the order given.
    Bytes bgr(rgb.size());
    for (size_t i = 0; i < rgb.size(); i += 3) bgr[i] = rgb[i + 2], bgr[i + 1] = rgb[i + 1], bgr[i + 2] = rgb[i];
    Bytes viaImage(want.size()), viaEx(want.size());
    VyxImage src = image(kWidth, kRows, 24, 0, bgr.data(), kWidth * 3);
    const uint32_t outBits = r.outChannels * 8;
    VyxImage dst = image(kWidth, kRows, outBits, 0, viaImage.data(), uint32_t(kWidth * r.outChannels));
    ASSERT_EQ(VyxCmmWorldApplyImage(w, &src, &dst), 0);
    EXPECT_EQ(src.planes[0].flags, 0) << "the caller's record is not changed";
    if (r.outChannels == 3) {
      // An RGB destination is written blue, green, red too.
      for (size_t i = 0; i < viaImage.size(); i += 3) std::swap(viaImage[i], viaImage[i + 2]);
    }
    // The image record has only a non-const data pointer. The same pixels are read again further
    // down, so the comparison depends on the source staying unchanged.
    VyxImage srcEx = image(kWidth, kRows, 24, 0, const_cast<uint8_t*>(rgb.data()), kWidth * 3);
    VyxImage dstEx = image(kWidth, kRows, outBits, 0, viaEx.data(), uint32_t(kWidth * r.outChannels));
    ASSERT_EQ(VyxCmmWorldApplyImageEx(w, &srcEx, &dstEx, 0), 0);
    EXPECT_EQ(viaImage, viaEx);
    // The engine's output is measured against both references; the tetrahedral one has the tighter
    // limit, 2 codes in every row.
    const Gap g = gap(viaEx, want), p = gap(viaEx, plain);
    EXPECT_LE(g.worst, 2u);
    EXPECT_LE(g.mean, 1.0);
    EXPECT_LE(p.worst, r.plainWorst);
    EXPECT_LE(p.mean, 1.0);
    // Single colours equal the image path: ApplyColor takes its bytes last to first.
    for (size_t i = 0; i < 64; ++i) {
      const uint8_t* px = &rgb[3 * i];
      const uint8_t reversed[3] = {px[2], px[1], px[0]};
      uint8_t out[16] = {};
      ASSERT_EQ(VyxCmmWorldApplyColor(w, reversed, out), 0);
      EXPECT_EQ(Bytes(out, out + r.outChannels), Bytes(&viaEx[i * r.outChannels], &viaEx[(i + 1) * r.outChannels]));
      // With flags left at 0 the record holds 8-bit samples in the order given, so the pixel is
      // copied without reversing it. Both records must state their channel counts before the call.
      VyxCmmColor a{}, b{};
      std::memcpy(a.samples, px, 3);
      a.channels = 3;
      b.channels = uint8_t(r.outChannels);
      ASSERT_EQ(VyxCmmWorldApplyColorEx(w, &a, &b, 0), 0);
      EXPECT_EQ(Bytes(b.samples, b.samples + r.outChannels), Bytes(out, out + r.outChannels));
    }
    // 16-bit samples from the 16-bit table: the chain itself, without the 8-bit table's rounding.
    std::vector<uint16_t> wide(kWidth * kRows * r.outChannels);
    VyxImage dstWide =
        image(kWidth, kRows, outBits * 2, VYO_PLANE_16BIT, wide.data(), uint32_t(kWidth * r.outChannels * 2));
    ASSERT_EQ(VyxCmmWorldApplyImageEx(w, &srcEx, &dstWide, 0), 0);
    // The low three bits of a LittleCMS format hold the bytes per sample. Clearing them and
    // setting 2 turns TYPE_CMYK_8 into its 16-bit form, with the channel layout unchanged.
    const Bytes wantWide =
        lcmsTetrahedral(r.from, r.to, r.lcmsIn, (r.lcmsOut & ~7u) | 2, rgb, kWidth * kRows, r.outChannels, 3);
    uint32_t worstWide = 0;
    for (size_t i = 0; i < wide.size(); ++i) {
      uint16_t v;
      // The reference is a byte vector, so each 16-bit sample is copied out rather than read
      // through a cast pointer.
      std::memcpy(&v, &wantWide[2 * i], 2);
      worstWide = std::max(worstWide, uint32_t(std::abs(int(wide[i]) - int(v))));
    }
    EXPECT_LE(worstWide, r.wideWorst);
    std::printf("%s: worst %u, mean %.3f (LittleCMS as it is: worst %u, mean %.3f); 16-bit worst %u\n", r.what, g.worst,
                g.mean, p.worst, p.mean, worstWide);
  }
}

// Sends one colour through three layouts, then one 16-bit row through two, and expects the layout
// to change only where samples are stored and not the colour itself.
TEST_F(CmmApi, ChannelMapsAndSampleSizes) {
  VyxCmmWorld* w = worldEx(kSrgb, kCmyk);
  ASSERT_NE(w, nullptr);
  const uint8_t rgb[3] = {200, 40, 90};
  VyxCmmColor plain{}, reversed{}, wide{}, out{}, outReversed{}, outWide{};
  std::memcpy(plain.samples, rgb, 3);
  plain.channels = 3;
  reversed = plain;
  reversed.samples[0] = rgb[2], reversed.samples[2] = rgb[0];
  // In these records flag 2 means the samples are stored last to first, and flag 1 means that they
  // are 16 bits wide.
  reversed.flags = 2;
  wide.channels = 3;
  wide.flags = 1;
  for (int c = 0; c < 3; ++c) {
    // Multiplying by 257 repeats the byte in both halves, so full scale maps to full scale: 200
    // becomes 51400 (0xC8C8) and 255 becomes 65535.
    const uint16_t v = uint16_t(rgb[c] * 257);
    std::memcpy(&wide.samples[2 * c], &v, 2);
  }
  out.channels = outReversed.channels = outWide.channels = 4;
  outReversed.flags = 2;
  outWide.flags = 1;
  ASSERT_EQ(VyxCmmWorldApplyColorEx(w, &plain, &out, 0), 0);
  ASSERT_EQ(VyxCmmWorldApplyColorEx(w, &reversed, &outReversed, 0), 0);
  ASSERT_EQ(VyxCmmWorldApplyColorEx(w, &wide, &outWide, 0), 0);
  for (int c = 0; c < 4; ++c) {
    // The destination flag reverses the output as well: the first ink of the plain result is the
    // last sample here.
    EXPECT_EQ(outReversed.samples[3 - c], out.samples[c]) << c;
    uint16_t v;
    std::memcpy(&v, &outWide.samples[2 * c], 2);
    // The limit is two 8-bit codes, 514 in 16-bit units, since the 8-bit result is already rounded
    // and cannot match exactly.
    EXPECT_LE(std::abs(int(v) - int(out.samples[c]) * 257), 2 * 257) << c;
  }
  // A 16-bit image stored last to first: channel byte offsets 4, 2, 0.
  constexpr uint32_t kWidth = 33;
  std::vector<uint16_t> in(kWidth * 3), ordered(kWidth * 3), a(kWidth * 4), b(kWidth * 4);
  std::mt19937 rng(3);
  // Stores each pixel in both orders: sample 0 of ordered is sample 2 of in. The two images then
  // describe the same colours, and the outputs must be equal exactly.
  for (uint32_t i = 0; i < kWidth; ++i)
    for (int c = 0; c < 3; ++c) ordered[3 * i + c] = in[3 * i + 2 - c] = uint16_t(rng());
  VyxImage s1 = image(kWidth, 1, 48, VYO_PLANE_16BIT | VYO_PLANE_REVERSE, in.data(), kWidth * 6);
  VyxImage s2 = image(kWidth, 1, 48, VYO_PLANE_16BIT, ordered.data(), kWidth * 6);
  VyxImage d1 = image(kWidth, 1, 64, VYO_PLANE_16BIT, a.data(), kWidth * 8);
  VyxImage d2 = image(kWidth, 1, 64, VYO_PLANE_16BIT, b.data(), kWidth * 8);
  ASSERT_EQ(VyxCmmWorldApplyImageEx(w, &s1, &d1, 0), 0);
  ASSERT_EQ(VyxCmmWorldApplyImageEx(w, &s2, &d2, 0), 0);
  EXPECT_EQ(a, b);
}

// The world takes 3 channels and gives 4, so a record pair has to match both counts and fit its
// sample storage.
TEST_F(CmmApi, ColourRecordsMustFitTheWorld) {
  VyxCmmWorld* w = worldEx(kSrgb, kCmyk);
  ASSERT_NE(w, nullptr);
  struct Row {
    const char* what;
    uint8_t sourceChannels, destinationChannels;
    uint16_t sourceFlags, destinationFlags;
    int32_t rc;
  };
  const Row rows[] = {
      {"fits", 3, 4, 0, 0, 0},
      {"16-bit on both sides", 3, 4, 1, 1, 0},
      {"a 4-channel source on an sRGB world", 4, 4, 0, 0, VYX_ERR_INVALIDPARAM},
      {"a destination of another count", 3, 3, 0, 0, VYX_ERR_INVALIDPARAM},
      {"15 channels of 16 bits would need 30 bytes", 3, 15, 0, 1, VYX_ERR_INVALIDPARAM},
      {"no channels", 0, 4, 0, 0, VYX_ERR_INVALIDPARAM},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    VyxCmmColor a{}, b{};
    a.channels = r.sourceChannels;
    a.flags = r.sourceFlags;
    b.channels = r.destinationChannels;
    b.flags = r.destinationFlags;
    // A marker pattern; if the first sample still holds it after a refused call, no result was
    // written there.
    std::memset(b.samples, 0xEE, sizeof b.samples);
    EXPECT_EQ(VyxCmmWorldApplyColorEx(w, &a, &b, 0), r.rc);
    if (r.rc) {
      EXPECT_EQ(b.samples[0], 0xEE) << "nothing converted";
    }
  }
  EXPECT_EQ(VyxCmmWorldApplyColorEx(nullptr, nullptr, nullptr, 0), VYX_ERR_INVALIDPARAM);
  EXPECT_EQ(VyxCmmWorldApplyImageEx(w, nullptr, nullptr, 0), VYX_ERR_INVALIDPARAM);
  uint8_t px[4] = {};
  // One image has 12 bits per pixel and one has no data. Both are paired with the same valid
  // 32-bit destination, so the error must come from the source.
  VyxImage odd = image(1, 1, 12, 0, px, 4), fine = image(1, 1, 32, 0, px, 4), none = image(1, 1, 24, 0, nullptr, 4);
  EXPECT_EQ(VyxCmmWorldApplyImageEx(w, &odd, &fine, 0), VYX_ERR_CMMIMAGE);
  EXPECT_EQ(VyxCmmWorldApplyImageEx(w, &none, &fine, 0), VYX_ERR_CMMIMAGE);
}

// Covers a destination with a single channel, then how long a lent profile has to live, then what
// a failed creation leaves behind.
TEST_F(CmmApi, GrayDestinationsAndLentProfiles) {
  const VyxSource gray = fileSource(kGray);
  VyxCmmWorld* w = nullptr;
  ASSERT_EQ(VyxCmmWorldCreate(cmm, &gray, VYX_CMMINTENT_RELATIVE, 0, 0, &w), 0);
  keep(w);
  // Distinct starting values show which bytes the call touches; a gray world must change only the
  // first.
  uint8_t out[4] = {0x11, 0x22, 0x33, 0x44};
  const uint8_t white[3] = {255, 255, 255};
  ASSERT_EQ(VyxCmmWorldApplyColor(w, white, out), 0);
  EXPECT_GE(out[0], 250);
  EXPECT_EQ(out[1], 0x22) << "one byte written";
  // A kind-3 source lends its profile to two worlds and to another profile record.
  const VyxSource cmykFile = fileSource(kCmyk);
  VyxCmmProfile* p = nullptr;
  ASSERT_EQ(VyxCmmProfileLoad(cmm, &cmykFile, &p), 0);
  const VyxSource lent{VYX_SOURCE_PROFILE, p, 0, nullptr, nullptr};
  VyxCmmWorld* w1 = nullptr;
  VyxCmmWorld* w2 = nullptr;
  ASSERT_EQ(VyxCmmWorldCreate(cmm, &lent, VYX_CMMINTENT_RELATIVE, 0, 0, &w1), 0);
  keep(w1);
  ASSERT_EQ(VyxCmmWorldCreate(cmm, &lent, VYX_CMMINTENT_RELATIVE, 0, 0, &w2), 0);
  keep(w2);
  VyxCmmProfile* copy = nullptr;
  ASSERT_EQ(VyxCmmProfileLoad(cmm, &lent, &copy), 0);
  // Destroyed by hand in the middle of the test, which is why p was never passed to keep. The
  // worlds made from it are still used below, and a third is made from the copy afterwards.
  VyxCmmProfileDestroy(p);  // the copy keeps the engine object alive
  const VyxSource fromCopy{VYX_SOURCE_PROFILE, copy, 0, nullptr, nullptr};
  VyxCmmWorld* w3 = nullptr;
  ASSERT_EQ(VyxCmmWorldCreate(cmm, &fromCopy, VYX_CMMINTENT_RELATIVE, 0, 0, &w3), 0);
  keep(w3);
  keep(copy);
  uint8_t a[4], b[4], c[4];
  const uint8_t colour[3] = {10, 120, 230};
  ASSERT_EQ(VyxCmmWorldApplyColor(w1, colour, a), 0);
  ASSERT_EQ(VyxCmmWorldApplyColor(w2, colour, b), 0);
  ASSERT_EQ(VyxCmmWorldApplyColor(w3, colour, c), 0);
  // All three worlds must agree exactly, whether made from the original before it was destroyed or
  // from the copy after it.
  EXPECT_EQ(Bytes(a, a + 4), Bytes(b, b + 4));
  EXPECT_EQ(Bytes(a, a + 4), Bytes(c, c + 4));
  // A nonzero value that is never dereferenced; starting from null would not show that the call
  // stores anything.
  VyxCmmWorld* bad = reinterpret_cast<VyxCmmWorld*>(1);
  const VyxSource missing = fileSource(kMissing);
  EXPECT_GT(VyxCmmWorldCreate(cmm, &missing, 0, 0, 0, &bad), 0);
  EXPECT_EQ(bad, nullptr) << "a failed world service stores null";
}

// Checks a conversion that lies entirely in one profile, so the world is loaded from it alone,
// with no separate destination.
TEST_F(CmmApi, DeviceLinksFromLinkicc) {
  tsupport::TempDir dir("tovrel_cmm_");
  const std::string link = dir.file("link.icc");
  int status = 0;
  // The option -t 1 selects relative colorimetric. Error output is merged in so that a failed run
  // shows its reason in the assertion message.
  const std::string out = tsupport::run("linkicc -t 1 -o " + tsupport::quote(link) + " " + tsupport::quote(kSrgb) +
                                            " " + tsupport::quote(kCmyk) + " 2>&1",
                                        &status);
  ASSERT_EQ(status, 0) << out;
  const VyxSource s = fileSource(link);
  VyxCmmWorld* w = nullptr;
  ASSERT_EQ(VyxCmmWorldLoad(cmm, &s, 0, &w), 0);
  keep(w);
  constexpr size_t kCount = 4096;
  const Bytes rgb = randomPixels(kCount, 3, 21);
  Bytes ours(kCount * 4);
  VyxImage src = image(kCount, 1, 24, 0, const_cast<uint8_t*>(rgb.data()), kCount * 3);
  VyxImage dst = image(kCount, 1, 32, 0, ours.data(), kCount * 4);
  ASSERT_EQ(VyxCmmWorldApplyImageEx(w, &src, &dst, 0), 0);
  cmsHPROFILE h = cmsOpenProfileFromFile(link.c_str(), "r");
  // No grid is forced here, unlike in lcms, because the link already holds the sampled conversion.
  // The null second profile tells LittleCMS that the first is complete in itself.
  cmsHTRANSFORM t = cmsCreateTransform(h, TYPE_RGB_8, nullptr, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_NOCACHE);
  ASSERT_NE(t, nullptr);
  Bytes theirs(kCount * 4);
  cmsDoTransform(t, rgb.data(), theirs.data(), kCount);
  cmsDeleteTransform(t);
  cmsCloseProfile(h);
  const Gap g = gap(ours, theirs);
  EXPECT_LE(g.worst, 2u);
  EXPECT_LE(g.mean, 1.0);
  std::printf("linkicc device link: worst %u, mean %.3f\n", g.worst, g.mean);
}

// Model documents loaded as profiles.

TEST_F(CmmApi, BareModelDocumentsLoadAsProfiles) {
  // All five documents must load, whichever kind of model they hold; they differ only in what the
  // query answers.
  for (const char* name : {"rgb_printer.xml", "lcd_monitor.xml", "camera.xml", "appearance.xml", "gamut_map.xml"}) {
    SCOPED_TRACE(name);
    const std::string path = tsupport::sourceDir() + "/tests/data/wcs/" + name;
    const Bytes doc = readFile(path);
    for (const VyxSource& s : {fileSource(path), memorySource(doc)}) {
      VyxCmmProfile* p = nullptr;
      ASSERT_EQ(VyxCmmProfileLoad(cmm, &s, &p), 0);
      keep(p);
      // The query goes through the loaded profile, not the document, so it tests what the load
      // kept.
      const VyxSource lent{VYX_SOURCE_PROFILE, p, 0, nullptr, nullptr};
      VyxCmmProfileInfo info{};
      // The file name decides the expected result: printer, monitor and camera documents describe
      // devices and have a colour space to report, while the appearance and gamut map documents
      // give the profile error.
      ASSERT_EQ(VyxCmmProfileQuery(cmm, &lent, &info), std::string(name).find("printer") != std::string::npos ||
                                                               std::string(name).find("monitor") != std::string::npos ||
                                                               std::string(name).find("camera") != std::string::npos
                                                           ? 0
                                                           : VYX_ERR_CMMPROFILE);
    }
  }
}

}  // namespace
