// The engine's built-in resources: each found by name, each opened by LittleCMS with every tag readable,
// the two colour worlds' tables through LittleCMS's device-link transform (and transicc -l) against the
// engine's own worlds, and the profiles loaded and used by the engine.
#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "color/resources/cmm_resources.h"
#include "color/cmm_spaces.h"
#include "platform/pal_resource.h"
#include "tests/color/world_kit2.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

namespace {

// Checks the built-in ICC profiles and device links, listed in kResources with the header fields
// they must carry. Each test fetches the bytes with find, which registers the resources first, and
// hands them to LittleCMS, to the transicc tool or to the engine's own loader. The two link tests
// run the same pixels through the link and through a world the engine builds between the same
// spaces, then bound the largest difference.
struct Resource {
  const char16_t* type;
  const char16_t* name;
  uint32_t cls, space, pcs;
};
// Order matters: the tests below take rows 0 to 4 as profiles and rows 5 and 6 as links, row 5
// being the one from sRGB to scRGB. A row inserted before the links shifts those indexes.
const Resource kResources[] = {
    {u"Profiles", u"SRGB.ICM", cmmSig("mntr"), cmmSig("RGB "), cmmSig("XYZ ")},
    {u"Profiles", u"SCRGB.ICM", cmmSig("spac"), cmmSig("RGBd"), cmmSig("Lab ")},
    {u"Profiles", u"SGRAY.ICM", cmmSig("mntr"), cmmSig("GRAY"), cmmSig("XYZ ")},
    {u"Profiles", u"SCGRAY.ICM", cmmSig("mntr"), cmmSig("GRAY"), cmmSig("XYZ ")},
    {u"Profiles", u"SWOP.ICM", cmmSig("prtr"), cmmSig("CMYK"), cmmSig("Lab ")},
    // The links name their spaces in the ICC.1 form: scRGB data is RGB data.
    {u"ColorWorlds", u"sRGB-scRGB.cw", cmmSig("link"), cmmSig("RGB "), cmmSig("RGB ")},
    {u"ColorWorlds", u"scRGB-sRGB.cw", cmmSig("link"), cmmSig("RGB "), cmmSig("RGB ")},
};

// Keeps the low byte of each UTF-16 unit, which is exact for the ASCII names in the table.
std::string narrow(const char16_t* s) {
  std::string out;
  for (; *s; ++s) out += char(*s);
  return out;
}

// Returns a copy of the resource, or an empty vector when the lookup fails, so the caller's next
// check on the bytes has to catch it.
std::vector<uint8_t> find(const Resource& r) {
  cmmResourcesRegister();
  const void* data = nullptr;
  DWORD size = 0;
  if (palResourceFindW(0, nullptr, r.type, r.name, &data, &size) != 0) return {};
  const auto* b = static_cast<const uint8_t*>(data);
  return {b, b + size};
}

// Has no bounds check, so b must hold at + 4 bytes; the header reads below follow an assertion of
// 128.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(ColorResources, EachIsFoundAndOpensInLittleCmsWithEveryTagReadable) {
  for (const Resource& r : kResources) {
    const std::string name = narrow(r.name);
    const auto bytes = find(r);
    ASSERT_GE(bytes.size(), 128u) << name;
    EXPECT_EQ(be32(bytes, 0), bytes.size()) << name;
    EXPECT_EQ(be32(bytes, 12), r.cls) << name;
    EXPECT_EQ(be32(bytes, 16), r.space) << name;
    EXPECT_EQ(be32(bytes, 20), r.pcs) << name;
    cmsHPROFILE p = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    ASSERT_NE(p, nullptr) << name;
    const cmsInt32Number n = cmsGetTagCount(p);
    for (cmsInt32Number i = 0; i < n; ++i) {
      const cmsTagSignature sig = cmsGetTagSignature(p, cmsUInt32Number(i));
      EXPECT_GT(cmsReadRawTag(p, sig, nullptr, 0), 0u) << name << " tag " << i;
      // The raw read above gives just a size, whereas cmsReadTag parses the content, so a
      // malformed tag can pass there and fail here. The returned memory belongs to the profile and
      // goes with cmsCloseProfile.
      EXPECT_NE(cmsReadTag(p, sig), nullptr) << name << " tag " << std::hex << sig;
    }
    if (r.cls == cmmSig("link")) {
      EXPECT_EQ(be32(bytes, 8), 0x02000000u) << name;
      for (const char* t : {"desc", "pseq", "cprt", "A2B0"}) {
        // The cast turns the pointer back into the five-character array type of a literal. That
        // holds because each name in the list is four characters and a NUL.
        const cmsTagSignature sig = cmsTagSignature(cmmSig(*reinterpret_cast<const char(*)[5]>(t)));
        EXPECT_TRUE(cmsIsTag(p, sig)) << name << " " << t;
      }
      EXPECT_EQ(n, 4) << name;
    }
    if (name == "SCRGB.ICM") {
      // 128 header bytes and a 4-byte tag count of zero.
      EXPECT_EQ(bytes.size(), 132u);
      EXPECT_EQ(n, 0);
    }
    cmsCloseProfile(p);
  }
}

// The link's table through LittleCMS against the engine's world between the same spaces, every 8-bit
// input on a grid, in 16-bit samples.
TEST(ColorResources, WorldLinksAgreeWithTheEngineThroughLittleCms) {
  cmmHandle ctx;
  ASSERT_EQ(cmmInit(&ctx), 0);
  for (int k = 5; k < 7; ++k) {
    const Resource& r = kResources[k];
    const auto bytes = find(r);
    cmsHPROFILE link = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    ASSERT_NE(link, nullptr);
    const cmsUInt32Number format = TYPE_RGB_16;
    // A device link carries both ends itself, so the output profile is null. NOOPTIMIZE keeps
    // LittleCMS from replacing the link's pipeline with a faster approximation.
    cmsHTRANSFORM t = cmsCreateTransform(link, format, nullptr, format, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    ASSERT_NE(t, nullptr) << narrow(r.name);
    cmmHandle list[2];
    const uint32_t from = k == 5 ? CMM_SPACE_SRGB : CMM_SPACE_SCRGB, to = k == 5 ? CMM_SPACE_SCRGB : CMM_SPACE_SRGB;
    ASSERT_EQ(cmmColorSpaceProfile(&ctx, &list[0], from), 0);
    ASSERT_EQ(cmmColorSpaceProfile(&ctx, &list[1], to), 0);
    cmmHandle w;
    ASSERT_EQ(cmmWorldCreate(&ctx, &w, 2, list, 0, nullptr, 0), 0);
    std::vector<uint16_t> in;
    for (int a = 0; a < 17; ++a)
      for (int b = 0; b < 17; ++b)
        for (int c = 0; c < 17; ++c)
          for (int v : {a, b, c}) {
            // scRGB inputs inside the 0..1 range the link samples; sRGB over its whole range.
            const double u = v / 16.0;
            // Each axis takes 17 steps, 4913 pixels in all. Step 8 gives 32768 for sRGB; for scRGB
            // the steps run from 4096 (0.0) to 12288 (1.0), with step 8 at 8192.
            in.push_back(uint16_t(k == 5 ? std::lround(u * 65535) : std::lround(4096 + u * 8192)));
          }
    const uint32_t n = uint32_t(in.size() / 3);
    std::vector<uint16_t> theirs(in.size()), ours(in.size());
    cmsDoTransform(t, in.data(), theirs.data(), n);
    ASSERT_EQ(cmmWorldApplyColorEx(&ctx, &w, n, 3, 6, nullptr, in.data(), 3, 6, nullptr, ours.data()), 0);
    uint32_t worst = 0;
    for (size_t i = 0; i < in.size(); ++i) worst = std::max(worst, uint32_t(std::abs(int(ours[i]) - int(theirs[i]))));
    // One 8-bit code spans 65535 / 255 = 257 steps of 16 bits.
    EXPECT_LE(worst, 257u) << narrow(r.name) << ": within 1 code of 8 bits";
    std::printf("%s through LittleCMS: worst %u of 65535\n", narrow(r.name).c_str(), worst);
    cmsDeleteTransform(t);
    cmsCloseProfile(link);
    cmmRelease(&ctx, &w);
    cmmRelease(&ctx, &list[0]);
    cmmRelease(&ctx, &list[1]);
  }
  // The context is released through itself, so this comes after the releases that still need it.
  cmmRelease(&ctx, &ctx);
}

TEST(ColorResources, TransiccThroughTheLinksAgreesWithTheEngine) {
  cmmHandle ctx;
  ASSERT_EQ(cmmInit(&ctx), 0);
  for (int k = 5; k < 7; ++k) {
    const Resource& r = kResources[k];
    const auto bytes = find(r);
    tsupport::TempDir dir("tovrel_cw_");
    const std::string path = dir.file("link.icc");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // transicc reads and writes RGB on a 0..255 scale; scRGB inputs inside 0.0..1.0 (16..48).
    std::vector<uint8_t> in;
    // The channels are offset against each other so that the pixels are not grey: v = 1 gives 4,
    // 41, 78 for sRGB and 17, 28, 39 for scRGB, where the modulus caps values at 47.
    for (int v = 0; v < 64; ++v)
      for (int c = 0; c < 3; ++c) in.push_back(uint8_t(k == 5 ? (v * 4 + c * 37) % 256 : 16 + (v + c * 11) % 32));
    std::string text;
    for (size_t i = 0; i < in.size(); i += 3)
      text += std::to_string(in[i]) + " " + std::to_string(in[i + 1]) + " " + std::to_string(in[i + 2]) + "\n";
    // The temporary stream closes at the end of the statement, so the text is written out before
    // transicc reads it.
    std::ofstream(dir.file("in.txt")) << text;
    int status = 0;
    const std::string out =
        tsupport::run("transicc -l" + tsupport::quote(path) + " < " + tsupport::quote(dir.file("in.txt")) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    std::vector<double> theirs;
    // Other output is passed over: a match counts when all three numbers parse, and at + 1 moves
    // the search on.
    for (size_t at = out.find("R="); at != std::string::npos; at = out.find("R=", at + 1)) {
      double rgb[3];
      if (std::sscanf(out.c_str() + at, "R=%lf G=%lf B=%lf", &rgb[0], &rgb[1], &rgb[2]) == 3)
        theirs.insert(theirs.end(), rgb, rgb + 3);
    }
    // The comparison indexes both vectors by the same position, so a lost or extra pixel has to
    // stop the test here.
    ASSERT_EQ(theirs.size(), in.size()) << out;
    cmmHandle list[2];
    const uint32_t from = k == 5 ? CMM_SPACE_SRGB : CMM_SPACE_SCRGB, to = k == 5 ? CMM_SPACE_SCRGB : CMM_SPACE_SRGB;
    ASSERT_EQ(cmmColorSpaceProfile(&ctx, &list[0], from), 0);
    ASSERT_EQ(cmmColorSpaceProfile(&ctx, &list[1], to), 0);
    cmmHandle w;
    ASSERT_EQ(cmmWorldCreate(&ctx, &w, 2, list, 0, nullptr, 0), 0);
    // The engine's 16-bit table, as the link holds it, on the same inputs.
    std::vector<uint16_t> in16(in.begin(), in.end()), ours(in.size());
    // 257 maps 0..255 exactly onto 0..65535, 16 becoming 4112; the comparison divides by 257 to
    // return to transicc's scale.
    for (auto& v : in16) v = uint16_t(v * 257);
    ASSERT_EQ(cmmWorldApplyColorEx(&ctx, &w, uint32_t(in.size() / 3), 3, 6, nullptr, in16.data(), 3, 6, nullptr,
                                   ours.data()),
              0);
    double worst = 0;
    for (size_t i = 0; i < in.size(); ++i) worst = std::max(worst, std::fabs(double(ours[i]) / 257.0 - theirs[i]));
    EXPECT_LE(worst, 1.0) << narrow(r.name);
    std::printf("%s through transicc -l: worst %.3f code\n", narrow(r.name).c_str(), worst);
    cmmRelease(&ctx, &w);
    cmmRelease(&ctx, &list[0]);
    cmmRelease(&ctx, &list[1]);
  }
  cmmRelease(&ctx, &ctx);
}

// The built-in profiles as the engine reads them: worlds from each into sRGB.
TEST(ColorResources, EngineBuildsWorldsFromEveryProfile) {
  cmmHandle ctx;
  ASSERT_EQ(cmmInit(&ctx), 0);
  cmmHandle srgb;
  ASSERT_EQ(cmmColorSpaceProfile(&ctx, &srgb, CMM_SPACE_SRGB), 0);
  for (int k = 0; k < 5; ++k) {
    const auto bytes = find(kResources[k]);
    const cmmSource s{bytes.data(), nullptr, 1, uint32_t(bytes.size())};
    cmmHandle list[2];
    ASSERT_EQ(cmmProfileLoad(&ctx, &s, &list[0]), 0) << narrow(kResources[k].name) << std::hex << " "
                                                      << cmmLastError(&ctx);
    // A plain copy of the handle: the one sRGB profile serves each round and is released once,
    // after the loop.
    list[1] = srgb;
    cmmHandle w;
    EXPECT_EQ(cmmWorldCreate(&ctx, &w, 2, list, 0, nullptr, 0), 0) << narrow(kResources[k].name) << std::hex << " "
                                                                 << cmmLastError(&ctx);
    cmmRelease(&ctx, &w);
    cmmRelease(&ctx, &list[0]);
  }
  cmmRelease(&ctx, &srgb);
  cmmRelease(&ctx, &ctx);
}

}  // namespace
