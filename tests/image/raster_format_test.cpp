// The raster image's native format and profile over the codec corpora, embedded profiles, gray ramps and
// the conversion of viewboxes to pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "foundation/opc/opc_part_types.h"
#include "package/profile_part.h"
#include "tests/image/raster_image_support.h"

namespace {

using PF = qzrPlaneFormat_t;
using rimgtest::Job;
using rimgtest::makeImage;

// The corpus is constructed on the first call and then shared by the later tests that read it.
// Each of them asserts ok() before asking for bytes.
const imgtest::ScriptCorpus& raster() {
  static imgtest::ScriptCorpus c("tovrel_raster_fixtures_", "make_raster.py");
  return c;
}

// What the case table asks of one file, written from the file's own description (not from the codec).
struct Want {
  uint32_t planes;
  // These describe plane 0 as a whole pixel, not one channel: 8-bit RGB is 3 components and 24
  // bits.
  uint32_t components, bits, extra;
  uint16_t flags0;
  // Kept apart from alphaBits because the two can disagree. A gray PNG with a transparent colour
  // has a one-bit second plane but no alpha flag, while RGBA has the flag and no second plane.
  bool hasAlpha;
  uint32_t alphaBits;  // 0: no alpha plane
  enum Profile { Embedded, SGray, ScRgb, DefaultRgb, DefaultCmyk } profile;
};

// Callers run loadFormat() themselves first, since they read embeddedView() to work out embeddedId
// before this function is entered. An image without an embedded view passes 0 there.
void check(qzrImage& image, const Want& w, uint32_t embeddedId, uint32_t rgbId, uint32_t cmykId, const std::string& name) {
  SCOPED_TRACE(name);
  image.loadFormat();
  const qzrPixelFormat_t& f = image.format();
  EXPECT_EQ(f.planeCount, w.planes);
  EXPECT_EQ(f.planes[0].components, w.components);
  EXPECT_EQ(f.planes[0].bitsPerSample, w.bits);
  EXPECT_EQ(f.planes[0].extraBits, w.extra);
  EXPECT_EQ(f.planes[0].flags, w.flags0);
  EXPECT_EQ((f.flags & qzrPixelFormat_t::flHasAlpha) != 0, w.hasAlpha);
  // Plane 1 is looked at only when the case wants one. Its flags must match exactly, so an
  // additional flag fails too.
  if (w.alphaBits) {
    EXPECT_EQ(f.planes[1].components, 1);
    EXPECT_EQ(f.planes[1].bitsPerSample, w.alphaBits);
    EXPECT_EQ(f.planes[1].flags, PF::flAlpha | PF::flInkOnes);
  }
  EXPECT_GE(f.id, 100u) << "a fresh format id";
  switch (w.profile) {
    case Want::Embedded:
      EXPECT_EQ(f.profileId, embeddedId);
      EXPECT_FALSE(image.usesDefaultProfile());
      break;
    case Want::SGray: EXPECT_EQ(f.profileId, qzrColorProfile::idSGray); break;
    case Want::ScRgb: EXPECT_EQ(f.profileId, qzrColorProfile::idScRGB); break;
    case Want::DefaultRgb:
      EXPECT_EQ(f.profileId, rgbId);
      EXPECT_TRUE(image.usesDefaultProfile());
      break;
    case Want::DefaultCmyk:
      EXPECT_EQ(f.profileId, cmykId);
      EXPECT_TRUE(image.usesDefaultProfile());
      break;
  }
}

// The channel count of an ICC file's data colour space.
uint32_t iccChannels(const std::string& icc) {
  // The colour space signature sits in bytes 16 to 19, so anything shorter has none. The 0
  // returned matches no channel count in the tables, which then expect a standard or default
  // profile.
  if (icc.size() < 20) return 0;
  uint32_t sig = 0;
  // The signature is big-endian: bytes 52 47 42 20 (hex) build up to 0x52474220, "RGB ". The cast
  // to uint8_t keeps a byte of 0x80 or more from being sign-extended over the bits already shifted
  // in.
  for (int i = 16; i < 20; ++i) sig = sig << 8 | uint8_t(icc[size_t(i)]);
  return xpsProfileChannels(sig);
}

struct Defaults {
  // The colour manager receives the addresses of the members, so this object must stay alive and
  // in place while images of the job look up their profiles.
  Defaults(Job& job) {
    job.colors.setProfileRgb(&rgb);
    job.colors.setProfileCmyk(&cmyk);
  }
  // Unlike the job's standard profiles these are built with id 0, so the tests read colorMgrId()
  // when they compare instead of expecting a fixed number.
  ctest::ProfileDouble rgb{0, u"/rgb.icc"}, cmyk{0, u"/cmyk.icc"};
};

TEST(RasterImageFormat, PngCorpusFollowsTheCaseTable) {
  static imgtest::ScriptCorpus png("tovrel_raster_png_", "make_pngs.py");
  ASSERT_TRUE(png.ok());
  Job job;
  Defaults d(job);
  imgtest::Log log;
  int seen = 0;
  for (const auto& r : png.manifest()) {
    const std::string name = r[0];
    const int ct = std::stoi(r[3]), depth = std::stoi(r[4]);
    const bool icc = r[8] == "1", trns = r[9] == "1";
    // An embedded profile is expected to be used only if its channel count suits the image's
    // colours. With no profile n is 0 and the comparisons below fail as intended.
    const uint32_t n = icc ? iccChannels(png.bytes(name + ".icc")) : 0;
    auto image = makeImage(job, png.bytes(name + ".png"), opcTypePng);
    Want w{};
    w.planes = 1;
    w.extra = 0;
    switch (ct) {
      case 0:  // gray: a ramp below 8 bits; a transparent colour is a mask plane, not alpha
        // A 4-bit gray file with a transparent colour thus wants two planes, plane 0 with 1
        // component of 4 bits and flPaletted, and a 1-bit plane 1 without the image's alpha flag.
        w = {trns ? 2u : 1u, 1, uint32_t(depth), 0, uint16_t(depth < 8 ? PF::flPaletted : 0), false,
             trns ? 1u : 0u, icc && n == 1 ? Want::Embedded : Want::SGray};
        break;
      case 2:
        // Here a transparent colour does count as alpha, unlike in gray. At depth 16 plane 0 is 48
        // bits.
        w = {trns ? 2u : 1u, 3, uint32_t(3 * depth), 0, 0, trns, trns ? 1u : 0u,
             icc && n == 3 ? Want::Embedded : Want::DefaultRgb};
        break;
      case 3: {
        // Binary transparency is a one-bit plane; graded transparency an 8-bit one.
        uint32_t alphaBits = 0;
        if (trns) {
          const std::string a = png.bytes(name + ".alpha");
          alphaBits = 1;
          // A single value between 1 and 254 is enough to need the 8-bit plane; a file of only 0
          // and 255 stays at one bit.
          for (char c : a)
            if (uint8_t(c) != 0 && uint8_t(c) != 255) alphaBits = 8;
        }
        // The pixel is one palette index, yet the profile must have 3 channels because it
        // describes the palette's colours.
        w = {trns ? 2u : 1u, 1, uint32_t(depth), 0, PF::flPaletted, trns, alphaBits,
             icc && n == 3 ? Want::Embedded : Want::DefaultRgb};
        break;
      }
      case 4:
        // Alpha is interleaved with the gray sample in plane 0, so it counts as a component and in
        // the bits: depth 8 gives 2 components and 16 bits, with no second plane.
        w = {1, 2, uint32_t(2 * depth), 0, PF::flAlpha, true, 0, icc && n == 1 ? Want::Embedded : Want::SGray};
        break;
      case 6:
        w = {1, 4, uint32_t(4 * depth), 0, PF::flAlpha, true, 0, icc && n == 3 ? Want::Embedded : Want::DefaultRgb};
        break;
    }
    // Must come before the call below, whose arguments already read the embedded view.
    image->loadFormat();
    check(*image, w, image->embeddedView() ? image->embeddedView()->colorMgrId() : 0, d.rgb.colorMgrId(),
          d.cmyk.colorMgrId(), name);
    // The whole decode holds the codec's samples (Pillow's, as the corpus wrote them).
    qzrBitmap* b = nullptr;
    image->loadDim();
    try {
      b = image->decoded({0, 0, image->width(), image->height()});
    } catch (const cmnException&) {
      ADD_FAILURE() << name << ": " << log.texts();
      continue;
    }
    // Bits of one pixel in plane 0, where a palette index counts as one sample: RGBA at depth 16
    // gives 64, a 2-bit palette gives 2.
    const uint32_t bpp = uint32_t(depth) * (ct == 2 ? 3 : ct == 4 ? 2 : ct == 6 ? 4 : 1);
    // The reference rows are packed to whole bytes: 23 pixels of 1 bit take (23 + 7) / 8 = 3
    // bytes. The bitmap's own stride may be larger and is passed separately.
    EXPECT_EQ(imgtest::windowMismatches(b->planes[0].data, uint32_t(b->planes[0].stride), png.bytes(name + ".raw"),
                                        (uint64_t(image->width()) * bpp + 7) / 8, bpp,
                                        {0, 0, image->width(), image->height()}),
              0u)
        << name;
    image->releaseDecoded(b);
    ++seen;
  }
  // Keeps an empty or badly shortened corpus from passing, as images whose decode threw are not
  // counted.
  EXPECT_GT(seen, 20);
}

TEST(RasterImageFormat, JpegCorpusFollowsTheCaseTable) {
  static imgtest::ScriptCorpus jpg("tovrel_raster_jpg_", "make_jpegs.py");
  ASSERT_TRUE(jpg.ok());
  Job job;
  Defaults d(job);
  imgtest::Log log;
  for (const auto& r : jpg.manifest()) {
    const std::string name = r[0];
    const uint32_t c = uint32_t(std::stoi(r[3]));
    const bool icc = r[6] == "1";
    const uint32_t n = icc ? iccChannels(jpg.bytes(name + ".icc")) : 0;
    auto image = makeImage(job, jpg.bytes(name + ".jpg"), opcTypeJpeg);
    // JPEG samples are 8 bits, so four channels give 32 bits. The profile set here is a starting
    // value, replaced below for 1, 3 and 4 channels.
    Want w{1, c, 8 * c, 0, 0, false, 0, Want::DefaultRgb};
    if (c == 1) w.profile = icc && n == 1 ? Want::Embedded : Want::SGray;
    if (c == 3) w.profile = icc && n == 3 ? Want::Embedded : Want::DefaultRgb;
    if (c == 4) w.profile = icc && n == 4 ? Want::Embedded : Want::DefaultCmyk;
    image->loadFormat();
    check(*image, w, image->embeddedView() ? image->embeddedView()->colorMgrId() : 0, d.rgb.colorMgrId(),
          d.cmyk.colorMgrId(), name);
  }
}

// Every TIFF and HD Photo file gets a format whose plane 0 holds the codec's whole pixel.
TEST(RasterImageFormat, TiffAndHdPhotoFormatsHoldTheCodecPixel) {
  static imgtest::ScriptCorpus tif("tovrel_raster_tif_", "make_tiffs.py");
  static imgtest::ScriptCorpus wmp("tovrel_raster_wmp_", "make_wmps.py");
  ASSERT_TRUE(tif.ok());
  ASSERT_TRUE(wmp.ok());
  Job job;
  Defaults d(job);
  imgtest::Log log;
  struct Corpus {
    const imgtest::ScriptCorpus& c;
    const char* ext;
    uint32_t type;
  } corpora[] = {{tif, ".tif", opcTypeTiff}, {wmp, ".jxr", opcTypeHdPhoto}};
  int packed = 0;
  for (const Corpus& k : corpora)
    for (const auto& r : k.c.manifest()) {
      SCOPED_TRACE(r[0]);
      auto image = makeImage(job, k.c.bytes(r[0] + k.ext), k.type);
      xpsImageFormat_t codec{};
      // The codec's own description is the reference for the checks that follow, so this test
      // needs no expected values from the manifest.
      ASSERT_TRUE(image->getPixelFormat(codec));
      image->loadFormat();
      const qzrPixelFormat_t& f = image->format();
      EXPECT_EQ(f.planes[0].depth(), uint32_t(codec.bitsPerPixel));
      // A second plane is wanted when the codec says alpha is separate, and also for gray with
      // alpha whose single channel leaves no room for alpha in the pixel.
      EXPECT_EQ(f.planeCount, (codec.flags & (XPSIMG_ALPHA_PLANE)) || ((codec.flags & XPSIMG_ALPHA) &&
                                                                       (codec.flags & XPSIMG_GRAY) && codec.channels == 1)
                                  ? 2u
                                  : 1u);
      const bool wide = codec.flags & (XPSIMG_RGBE | XPSIMG_HALF | XPSIMG_FLOAT | XPSIMG_FIXED);
      EXPECT_EQ((f.planes[0].flags & PF::flScRgb) != 0, wide);
      if (wide && !(codec.flags & XPSIMG_GRAY) && !image->hasEmbedded()) {
        EXPECT_EQ(f.profileId, qzrColorProfile::idScRGB);
      }
      if ((codec.flags & XPSIMG_CMYK) && !image->hasEmbedded()) {
        EXPECT_EQ(f.profileId, d.cmyk.colorMgrId());
      }
      // The resolution is rounded to the nearest whole number: 191.9986 becomes 192, where plain
      // truncation would give 191.
      EXPECT_EQ(f.hBase, uint32_t(std::floor(image->imageCore()->resolutionX + 0.5f)));
      if (codec.channels == 3 && codec.bitsPerPixel == 16 && codec.bitsPerChannel == 5) {
        ++packed;
        EXPECT_EQ(f.planes[0].flags, PF::flAsRgb8 | PF::flReversed);
        // Both layouts fill 16 bits: 5-5-5 as 15 used bits and 1 extra, 5-6-5 as 16 and none.
        EXPECT_EQ(f.planes[0].bitsPerSample, (codec.flags & XPSIMG_555) ? 15 : 16);
        EXPECT_EQ(f.planes[0].extraBits, (codec.flags & XPSIMG_555) ? 1 : 0);
      }
    }
  EXPECT_GE(packed, 2) << "the 5-5-5 and 5-6-5 formats";
}

// Low-depth gray gets a ramp equal to numpy's, reversed for white-is-zero.
TEST(RasterImageFormat, GrayRampsMatchNumpy) {
  static imgtest::ScriptCorpus tif("tovrel_raster_tifr_", "make_tiffs.py");
  ASSERT_TRUE(tif.ok());
  ASSERT_TRUE(raster().ok());
  // Keyed by bit depth and a flag that is 1 for the white-is-zero ramp.
  std::map<std::pair<int, int>, std::vector<int>> ramps;
  std::istringstream in(raster().bytes("ramps.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    int bits, miw, v;
    words >> bits >> miw;
    while (words >> v) ramps[{bits, miw}].push_back(v);
  }
  Job job;
  imgtest::Log log;
  int seen = 0;
  for (const auto& r : tif.manifest()) {
    const int photometric = std::stoi(r[3]), bits = std::stoi(r[4]), samples = std::stoi(r[5]);
    if (photometric > 1 || samples != 1 || bits >= 8) continue;
    SCOPED_TRACE(r[0]);
    auto image = makeImage(job, tif.bytes(r[0] + ".tif"), opcTypeTiff);
    image->loadFormat();
    const qzrPalette* p = image->palette();
    ASSERT_NE(p, nullptr);
    // TIFF photometric 0 means white is zero, so a 4-bit file of that kind looks up {4, 1}. A
    // missing ramp yields an empty vector, and the size assertion below runs before any element is
    // read.
    const std::vector<int>& want = ramps[{bits, photometric == 0 ? 1 : 0}];
    ASSERT_EQ(p->count(), want.size());
    for (uint32_t k = 0; k < p->count(); ++k) {
      EXPECT_EQ(p->entries()[k].channels.u8[0], want[k]) << k;
      EXPECT_EQ(p->entries()[k].count, 1);
      EXPECT_EQ(p->entries()[k].flags, qzrColorValue_t::fl8);
      EXPECT_EQ(p->entries()[k].alpha, 1.0f);
    }
    EXPECT_EQ(p->profileId(), qzrColorProfile::idSGray);
    EXPECT_TRUE(image->format().planes[0].flags & PF::flPaletted);
    ++seen;
  }
  EXPECT_GT(seen, 5);
}

TEST(RasterImageFormat, EmbeddedProfiles) {
  ASSERT_TRUE(raster().ok());
  Job job;
  Defaults d(job);
  imgtest::Log log;
  struct Case {
    const char* file;
    enum { Own, StandardSrgb, DefaultRgb, SGray } want;
  } cases[] = {
      {"p_adobe.png", Case::Own},         {"p_srgb.png", Case::StandardSrgb}, {"p_zero.png", Case::DefaultRgb},
      {"p_none.png", Case::DefaultRgb},   {"p_gray_adobe.png", Case::SGray},  {"p_rgba_adobe.png", Case::Own},
      {"p_trns_adobe.png", Case::Own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The job is shared by all cases, so loads and unloads are checked as differences from a count
    // taken just before.
    const size_t loadsBefore = job.out.loads.size();
    auto image = makeImage(job, raster().bytes(c.file), opcTypePng);
    image->loadFormat();
    image->loadEmbedded();  // once made, never made again
    const uint32_t id = image->format().profileId;
    switch (c.want) {
      case Case::Own:
        ASSERT_NE(image->embeddedView(), nullptr);
        EXPECT_GE(id, 7u);
        EXPECT_EQ(id, image->embeddedView()->colorMgrId());
        EXPECT_EQ(job.out.loads.size(), loadsBefore + 1) << "registered once";
        EXPECT_EQ(job.out.loads.back(), image->embeddedView());
        break;
      case Case::StandardSrgb:
        EXPECT_EQ(id, qzrColorProfile::idSRGB);
        EXPECT_TRUE(image->hasEmbedded());
        EXPECT_FALSE(image->usesDefaultProfile());
        EXPECT_EQ(job.out.loads.size(), loadsBefore);
        break;
      case Case::DefaultRgb:
        EXPECT_FALSE(image->hasEmbedded());
        EXPECT_EQ(id, d.rgb.colorMgrId());
        EXPECT_EQ(image->defaultProfile(), &d.rgb);
        break;
      case Case::SGray:
        EXPECT_EQ(id, qzrColorProfile::idSGray);
        // The job stores the profile with id N at index N - 1, so this is the standard profile
        // with id 3.
        EXPECT_EQ(image->defaultProfile(), job.standard[2].get());
        break;
    }
    const size_t unloadsBefore = job.out.unloads.size();
    // Read before reset(), because the image and its view are gone afterwards.
    const bool own = image->embeddedView() != nullptr;
    image.reset();
    EXPECT_EQ(job.out.unloads.size(), unloadsBefore + (own ? 1 : 0)) << "the image's profile leaves with it";
  }
}

TEST(RasterImageFormat, ViewboxToPixels) {
  ASSERT_TRUE(raster().ok());
  Job job;
  imgtest::Log log;
  auto at96 = makeImage(job, raster().bytes("p_none.png"), opcTypePng);
  qzrImageBox_t px{}, clip{};
  // The box is given as edges, not as origin and size: at 96 dpi a right edge of 20.25 stays pixel
  // 20.25.
  EXPECT_TRUE(at96->viewboxToPixels({1.5f, 2.0f, 20.25f, 17.0f}, px, clip));
  EXPECT_EQ(px.x0, 1.5f);
  EXPECT_EQ(px.x1, 20.25f);
  EXPECT_EQ(px.y1, 17.0f);
  // Past the image: clipped to it, and not wholly inside.
  EXPECT_FALSE(at96->viewboxToPixels({-4.0f, 3.0f, 30.0f, 10.0f}, px, clip));
  EXPECT_EQ(clip.x0, 0.0f);
  EXPECT_EQ(clip.x1, 23.0f);
  EXPECT_EQ(clip.y0, 3.0f);
  // The pixel box keeps the position asked for, while the clip box holds the part that lies on the
  // 23-pixel-wide image.
  EXPECT_EQ(px.x0, -4.0f);
  // 7559 pixels a metre: about 192 dpi.
  auto at192 = makeImage(job, raster().bytes("p_192.png"), opcTypePng);
  // Twice the density doubles each coordinate, so 48 becomes 96 pixels, far past the image's 23.
  EXPECT_FALSE(at192->viewboxToPixels({0.0f, 0.0f, 48.0f, 4.0f}, px, clip));
  EXPECT_NEAR(px.x1, 96.0f, 0.01f);
  EXPECT_NEAR(px.y1, 8.0f, 0.01f);
  EXPECT_EQ(clip.x1, 23.0f);
  // Doubled, this box ends at 20 x 16 pixels and lies wholly inside the image.
  EXPECT_TRUE(at192->viewboxToPixels({2.0f, 1.0f, 10.0f, 8.0f}, px, clip));
  EXPECT_NEAR(px.x0, 4.0f, 0.01f);
  EXPECT_NEAR(px.x1, 20.0f, 0.01f);
}

}  // namespace
