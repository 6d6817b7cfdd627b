// The written lut8 and lut16 blocks as the 'A2B0' tag of a device link: LittleCMS parses them, and its
// transforms through the link (in-process and `transicc -l`) agree with the engine's kernels.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "color/cmm_stream.h"
#include "tests/color/lcms_tables.h"
#include "tests/color/optlut_kit.h"

namespace ctest {
namespace {

// Takes the engine's tables out as bytes and brings them back through LittleCMS. For each pair of
// spaces the test fills the fixture's `lut`; then, for each bit depth, block() serialises the
// table, saveLink() puts those bytes in a profile on disk, and LittleCMS reopens the file and
// converts the random pixels that ours() sends through the engine. block() and ours() both use
// whatever `lut` holds at the time, so it must be filled before them and left alone between them.
class DeviceLink : public OptLutTest {
 protected:
  std::vector<uint8_t> block(int bits) {
    uint32_t size = 0;
    cmmOptimizedLutTagSize(&ctx, &lut, &size);
    // The size asked of the LUT handle is that of the 16-bit block; the 8-bit size comes from its
    // own object and is rounded up to a multiple of four, so 1701 becomes 1704.
    if (bits == 8) size = (cmmOptClut8Of(clut(8))->tagSize + 3) & ~3u;
    std::vector<uint8_t> out(size);
    cmmHandle stream;
    cmmStreamOpenMemory(&ctx, &stream, size, out.data(), 0, 0);
    const int32_t written = bits == 16 ? cmmOptimizedLutWrite(&ctx, &lut, &stream) : cmmHandleWrite(&ctx, clut(8), &stream);
    EXPECT_EQ(written, 1);
    // The position must land exactly on the end: the buffer starts zeroed, so a short write would
    // otherwise leave zeros that look like table data.
    EXPECT_EQ(cmmStreamTell(&ctx, &stream), int64_t(size));
    cmmHandleRelease(&ctx, &stream);
    return out;
  }

  // A device link from `in` to `out` spaces holding the block as 'A2B0', saved to `path`.
  static bool saveLink(const std::vector<uint8_t>& tag, cmsColorSpaceSignature in, cmsColorSpaceSignature out,
                       const std::string& path) {
    cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
    if (!h) return false;
    cmsSetProfileVersion(h, 2.1);
    cmsSetDeviceClass(h, cmsSigLinkClass);
    cmsSetColorSpace(h, in);
    // In a device link the PCS field names the output space, so CMYK may stand here.
    cmsSetPCS(h, out);
    // The raw write stores the bytes uninterpreted, so parsing is left to the reopened file. A
    // failed write skips the save, and the profile is closed either way.
    const bool ok = cmsWriteRawTag(h, cmsSigAToB0Tag, tag.data(), cmsUInt32Number(tag.size())) &&
                    cmsSaveProfileToFile(h, path.c_str());
    cmsCloseProfile(h);
    return ok;
  }

  // Our conversion of `pixels` bytes through the `bits` object into bytes.
  std::vector<uint8_t> ours(int bits, const std::vector<uint8_t>& src, uint32_t n, uint32_t m) {
    const uint32_t count = uint32_t(src.size() / n);
    std::vector<uint8_t> dst(size_t(count) * m);
    cmmHandle s, d;
    cmmPixelBufferCreate(&ctx, &s, n, count, 1, 1, 0, 0, nullptr, 0, const_cast<uint8_t*>(src.data()));
    cmmPixelBufferCreate(&ctx, &d, m, count, 1, 1, 0, 0, nullptr, 0, dst.data());
    cmmHandle* c = clut(bits);
    // Calling the member directly bypasses the choice by sample size, which would send byte pixels
    // to the 8-bit object even with `bits` at 16.
    cmmElementOf(c)->applyImage(&ctx, c, &s, &d);
    cmmHandleRelease(&ctx, &s);
    cmmHandleRelease(&ctx, &d);
    return dst;
  }
};

TEST_F(DeviceLink, LittleCmsParsesAndAgrees) {
  struct Row {
    const LcmsSpace *in, *out;
    cmsColorSpaceSignature inSig, outSig;
    bool agree;  // LittleCMS interpolates four inputs differently: parsing only
  };
  const Row rows[] = {{&kLcmsSrgb, &kLcmsCmyk, cmsSigRgbData, cmsSigCmykData, true},
                      {&kLcmsSrgb, &kLcmsAdobeRgb, cmsSigRgbData, cmsSigRgbData, true},
                      {&kLcmsCmyk, &kLcmsSrgb, cmsSigCmykData, cmsSigRgbData, false}};
  tsupport::TempDir dir("tovrel_optlut_link_");
  int index = 0;
  for (const Row& r : rows) {
    cmmHandleRelease(&ctx, &lut);
    ASSERT_TRUE(lcmsFillLut(&ctx, &lut, *r.in, *r.out, 0));
    // `index` counts files and stands at 0, 2 and 4 here, so each row gets its own repeatable
    // pixels.
    std::mt19937 rng(index);
    std::vector<uint8_t> src(size_t(20000) * r.in->channels);
    for (auto& b : src) b = uint8_t(rng());
    for (int bits : {8, 16}) {
      const std::string path = dir.file("link" + std::to_string(index++) + ".icc");
      ASSERT_TRUE(saveLink(block(bits), r.inSig, r.outSig, path));
      cmsHPROFILE link = cmsOpenProfileFromFile(path.c_str(), "r");
      ASSERT_TRUE(link);
      EXPECT_TRUE(cmsReadTag(link, cmsSigAToB0Tag)) << bits << "-bit block not parsed";
      // A link is a whole conversion by itself, hence no second profile; without optimisation
      // LittleCMS evaluates the link's table rather than a resampled one.
      cmsHTRANSFORM t = cmsCreateTransform(link, r.in->u8, nullptr, r.out->u8, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
      cmsCloseProfile(link);
      ASSERT_TRUE(t);
      std::vector<uint8_t> theirs(src.size() / r.in->channels * r.out->channels);
      cmsDoTransform(t, src.data(), theirs.data(), cmsUInt32Number(src.size() / r.in->channels));
      cmsDeleteTransform(t);
      if (!r.agree) continue;
      const std::vector<uint8_t> mine = ours(bits, src, r.in->channels, r.out->channels);
      int worst = 0;
      for (size_t i = 0; i < mine.size(); ++i) worst = std::max(worst, std::abs(int(mine[i]) - int(theirs[i])));
      EXPECT_LE(worst, 1) << bits << "-bit block, " << r.in->profile << " to " << r.out->profile;

      // The command-line calculator on a few colours (its results are floats on LittleCMS's scale).
      std::string input;
      for (int i = 0; i < 40; ++i) {
        // On the percent scale byte 51 is written as 51 * 100 / 255 = 20; other scales take the
        // code itself.
        for (uint32_t c = 0; c < r.in->channels; ++c)
          input += std::to_string(r.in->scale == LcmsScale::Percent ? src[i * r.in->channels + c] * 100.0 / 255.0
                                                                     : double(src[i * r.in->channels + c])) + " ";
        input += "\n";
      }
      const std::string colours = dir.file("colours.txt");
      // The temporary stream closes at the end of this statement, so the file is complete before
      // transicc reads it.
      std::ofstream(colours) << input;
      int status = 0;
      const std::string text = tsupport::run("transicc -l" + tsupport::quote(path) + " < " + tsupport::quote(colours) + " 2>/dev/null", &status);
      EXPECT_EQ(status, 0);
      std::vector<double> values;
      std::istringstream words(text);
      for (std::string w; words >> w;) {
        const size_t eq = w.find('=');
        if (eq != std::string::npos && eq + 1 < w.size()) values.push_back(std::strtod(w.c_str() + eq + 1, nullptr));
      }
      // Words without a number after '=' were dropped, so the count is checked before values are
      // paired by position with `mine`: 40 CMYK pixels must give 160.
      ASSERT_EQ(values.size(), size_t(40) * r.out->channels) << text;
      double gap = 0;
      for (size_t i = 0; i < values.size(); ++i) {
        const double v = r.out->scale == LcmsScale::Percent ? values[i] * 255.0 / 100.0 : values[i];
        gap = std::max(gap, std::fabs(v - mine[i]));
      }
      EXPECT_LE(gap, 1.5) << bits << "-bit block through transicc -l";  // a code plus the truncation
    }
  }
}

}  // namespace
}  // namespace ctest
