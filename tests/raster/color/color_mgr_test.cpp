// The colour manager's profiles (standard, registered, RGB, CMYK, blend, device override), its page
// formats for each blend space and tag depth, and its image and palette conversions.
#include <gtest/gtest.h>

#include <cstring>

#include "color_doubles.h"
#include "raster/palette.h"

namespace {
using namespace ctest;
using CV = qzrColorValue_t;
using PF = qzrPlaneFormat_t;
using M = qzrColorMgr;

// Runs a real colour manager against the recording output and checks its answers, its messages and
// the calls that reached the output. Profiles get their ids on registration, the blend profile is
// chosen next, and setFormats then derives the page formats from that choice and from the output's
// own formats and tag depth. Conversions come last. The manager holds pointers to the output and
// the memory manager; as the last member it is destroyed first, before both of them. A test that
// changes the options builds the manager again with make().
struct MgrTest : ::testing::Test {
  ActiveLog log;
  OutDouble out;
  qzrMemMgr memory{1 << 20};
  qzrColorOptions options;
  std::unique_ptr<qzrColorMgr> mgr;
  void make() { mgr = std::make_unique<qzrColorMgr>(options, &out, &memory); }
  void SetUp() override { make(); }
};

TEST_F(MgrTest, StandardProfilesRegisterOnce) {
  // No profile at all answers the standard id 1, and nothing is loaded for it.
  EXPECT_EQ(mgr->addProfile(nullptr), 1u);
  EXPECT_TRUE(out.loads.empty());
  ProfileDouble srgb(1), scrgb(2);
  EXPECT_EQ(mgr->addProfile(&srgb), 1u);
  EXPECT_EQ(mgr->addProfile(&srgb), 1u);
  // The second add found the profile registered, so two adds cost one load.
  EXPECT_EQ(out.loads.size(), 1u);
  EXPECT_EQ(srgb.mgr, mgr.get());
  EXPECT_EQ(mgr->standardProfile(1), &srgb);
  out.failLoad = true;
  EXPECT_EQ(mgr->addProfile(&scrgb), 0u);
  EXPECT_EQ(log.last(), "Failed to register standard profile with output module; err: -3");
  // A refused load must leave the slot empty; otherwise the retry below would answer 2 without
  // asking the output again.
  EXPECT_EQ(mgr->standardProfile(2), nullptr);
  out.failLoad = false;
  EXPECT_EQ(mgr->addProfile(&scrgb), 2u);
  EXPECT_EQ(mgr->standardProfile(2), &scrgb);
}

TEST_F(MgrTest, DocumentProfilesTakeFreshIds) {
  ProfileDouble a, b;
  // Fresh ids start at 7 and go up by one. Adding a known profile again returns its old id, so
  // three adds make two loads.
  EXPECT_EQ(mgr->addProfile(&a), 7u);
  EXPECT_EQ(mgr->addProfile(&b), 8u);
  EXPECT_EQ(mgr->addProfile(&a), 7u);
  EXPECT_EQ(out.loads.size(), 2u);
  EXPECT_EQ(a.id, 7u);
  EXPECT_EQ(a.mgr, mgr.get());
}

// A refused registration leaves the profile unregistered: the next add tries the output again rather
// than answering an id the output never learnt.
TEST_F(MgrTest, FailedRegistrationResetsTheId) {
  ProfileDouble a(0, u"/Resources/a.icc");
  out.failLoad = true;
  EXPECT_EQ(mgr->addProfile(&a), 0u);
  EXPECT_EQ(log.last(), "Failed to register profile with output module; uri: /Resources/a.icc, err: -3");
  EXPECT_EQ(a.id, 0u);
  EXPECT_EQ(a.mgr, nullptr);
  out.failLoad = false;
  // The refused attempt used up id 7, so the retry gets 8. Ids are not handed out twice.
  EXPECT_EQ(mgr->addProfile(&a), 8u);
  EXPECT_EQ(out.loads.size(), 2u);
}

TEST_F(MgrTest, RemovalUnloadsAndForgets) {
  ProfileDouble srgb(1), a;
  mgr->removeProfile(nullptr);
  mgr->removeProfile(&a);  // id 0: nothing
  EXPECT_TRUE(out.unloads.empty());
  ASSERT_EQ(mgr->addProfile(&srgb), 1u);
  ASSERT_EQ(mgr->addProfile(&a), 7u);
  mgr->removeProfile(&srgb);
  EXPECT_EQ(mgr->standardProfile(1), nullptr);
  EXPECT_EQ(srgb.id, 1u);  // the package's standard id stays
  mgr->removeProfile(&a);
  ASSERT_EQ(out.unloads.size(), 2u);
  // Unloads are recorded in call order, so index 0 is the standard profile and index 1 the
  // document's.
  EXPECT_EQ(out.unloads[1], &a);
  EXPECT_EQ(a.id, 0u);
  EXPECT_EQ(a.mgr, nullptr);
  // Both register again when used again.
  EXPECT_EQ(mgr->addProfile(&srgb), 1u);
  // The id 7 given up by the removal is not used again. The four loads are two first registrations
  // and two repeats.
  EXPECT_EQ(mgr->addProfile(&a), 8u);
  EXPECT_EQ(out.loads.size(), 4u);
}

TEST_F(MgrTest, RgbAndCmykProfiles) {
  ProfileDouble rgb(0, u"/r.icc"), cmyk(0, u"/c.icc");
  EXPECT_TRUE(mgr->setProfileRgb(&rgb));
  EXPECT_EQ(mgr->rgbProfile(), &rgb);
  EXPECT_EQ(rgb.id, 7u);
  out.failLoad = true;
  EXPECT_FALSE(mgr->setProfileCmyk(&cmyk));
  // A failure may log more than one message, so the comparison is with the last one.
  EXPECT_EQ(log.texts().back(), "Unable to add CMYK profile; uri: /c.icc");
  ProfileDouble rgb2(0, u"/r2.icc");
  EXPECT_FALSE(mgr->setProfileRgb(&rgb2));
  EXPECT_EQ(log.last(), "Unable to add RGB profile; uri: /r2.icc");
}

TEST_F(MgrTest, BlendProfile) {
  ProfileDouble srgb(1), scrgb(2), other(0, u"/blend.icc");
  mgr->addProfile(&srgb);
  mgr->addProfile(&scrgb);
  EXPECT_TRUE(mgr->setProfileBlend(&scrgb));
  EXPECT_EQ(mgr->blendProfileId(), 2u);
  EXPECT_EQ(mgr->blendProfile(), &scrgb);
  EXPECT_TRUE(mgr->setProfileBlend(nullptr));  // configuration: sRGB
  EXPECT_EQ(mgr->blendProfile(), &srgb);
  EXPECT_TRUE(mgr->setProfileBlend(&other));
  EXPECT_EQ(mgr->blendProfileId(), 7u);
  EXPECT_TRUE(mgr->setProfileBlend(&other));
  // The three loads belong to srgb, scrgb and other; choosing a profile that is already registered
  // adds none.
  EXPECT_EQ(out.loads.size(), 3u);
  ProfileDouble bad(0, u"/bad.icc");
  out.failLoad = true;
  EXPECT_FALSE(mgr->setProfileBlend(&bad));
  EXPECT_EQ(log.last(), "Failed to add blend space color profile; uri: /bad.icc");
  // A failed change keeps the previous blend profile, so the manager is not left without a blend
  // space.
  EXPECT_EQ(mgr->blendProfileId(), 7u);
}

TEST_F(MgrTest, BlendFromConfigurationScRgb) {
  options.blendColorSpace = 1;
  // SetUp already built a manager with the default options, so a new one is made from the changed
  // ones.
  make();
  EXPECT_TRUE(mgr->setProfileBlend(nullptr));
  // The configuration value 1 leads to profile id 2. No profile object was added here, so the id
  // is what can be checked.
  EXPECT_EQ(mgr->blendProfileId(), 2u);
}

TEST_F(MgrTest, DeviceOverride) {
  ProfileDouble dev(0, u"/dev.icc");
  out.accept = false;
  // A profile the output does not accept is no error: the call succeeds and simply installs no
  // override.
  EXPECT_TRUE(mgr->setProfileDev(&dev, false));
  EXPECT_EQ(mgr->deviceProfile(), nullptr);
  out.accept = true;
  EXPECT_TRUE(mgr->setProfileDev(&dev, false));
  EXPECT_EQ(mgr->deviceProfile(), &dev);
  // The override has the fixed id 5 and draws none from the counter that starts at 7.
  EXPECT_EQ(dev.id, 5u);
  EXPECT_EQ(out.loads.size(), 1u);
  // The same profile again: only asked whether still accepted.
  EXPECT_TRUE(mgr->setProfileDev(&dev, false));
  EXPECT_EQ(out.loads.size(), 1u);
  out.accept = false;
  EXPECT_TRUE(mgr->setProfileDev(&dev, false));
  // Once acceptance is withdrawn, setting the same profile again takes the override out: it is
  // unloaded and its id goes back to 0.
  EXPECT_EQ(mgr->deviceProfile(), nullptr);
  EXPECT_EQ(dev.id, 0u);
  EXPECT_EQ(out.unloads.size(), 1u);
  // Held by the module: not registered, not unregistered.
  out.accept = true;
  EXPECT_TRUE(mgr->setProfileDev(&dev, true));
  EXPECT_EQ(mgr->flags() & M::flDeviceHeldByModule, M::flDeviceHeldByModule);
  // The load count stays at 1 and, after the removal below, the unload count too, because the
  // module holds the profile itself.
  EXPECT_EQ(out.loads.size(), 1u);
  EXPECT_TRUE(mgr->setProfileDev(nullptr, false));
  EXPECT_EQ(mgr->flags(), 0u);
  EXPECT_EQ(out.unloads.size(), 1u);
  EXPECT_EQ(dev.mgr, nullptr);
  out.failLoad = true;
  // A refused load does count as a failure, unlike a refused acceptance, and leaves no override
  // behind.
  EXPECT_FALSE(mgr->setProfileDev(&dev, false));
  EXPECT_EQ(log.last(), "Failed to install device override profile; uri: /dev.icc");
  EXPECT_EQ(mgr->deviceProfile(), nullptr);
}

// ---- formats ------------------------------------------------------------------------------------------

// The output's formats: band 8 (CMYK-like 32-bit), second band 11 (8-bit gray), textures 10 and 13 at
// 1 bit, all at a sampling base of 2 with the second texture plane at half resolution.
void outputFormats(OutDouble& out, bool multi = false) {
  auto make = [](uint32_t id, uint16_t bits, uint8_t comps) {
    qzrPixelFormat_t f{};
    f.id = id;
    f.profileId = 5;
    f.planeCount = 1;
    f.hBase = f.vBase = 2;
    f.planes[0].bitsPerSample = bits;
    f.planes[0].components = comps;
    // Sampling equal to the base of 2 means full resolution; a plane with 1 has half of it.
    f.planes[0].hSampling = f.planes[0].vSampling = 2;
    return f;
  };
  out.formats = {make(8, 32, 4), make(11, 8, 1), make(10, 1, 1), make(13, 1, 1)};
  if (multi) {
    // Index 2 is texture format 10. The odd plane sits in the middle and differs in the horizontal
    // direction alone, so looking at just the first or the last plane would miss it.
    qzrPixelFormat_t& t = out.formats[2];
    t.flags |= qzrPixelFormat_t::flMultiResolution;
    t.planeCount = 3;
    t.planes[1] = t.planes[0];
    t.planes[1].hSampling = 1;
    t.planes[2] = t.planes[0];
  }
}

TEST_F(MgrTest, FormatsForSrgbWithoutTag) {
  outputFormats(out);
  mgr->setFormats();
  // The columns are format id, profile id and plane count. No blend profile was set, so the blend
  // rows show the default profile 1. Band and texture rows carry profile 5 from the output's
  // table, and the masks carry 0. Without tag bits, the tagged rows equal the plain ones.
  const struct {
    M::Format which;
    uint32_t id, profile, planes;
  } rows[] = {{M::fmtMask, 1, 0, 1},      {M::fmtMaskSampled, 1, 0, 1}, {M::fmtBlend, 4, 1, 1},
              {M::fmtBlendTagged, 4, 1, 1}, {M::fmtBlendAlpha, 5, 1, 2}, {M::fmtBlendAlphaTagged, 5, 1, 2},
              {M::fmtAlpha, 14, 1, 1},    {M::fmtBand, 8, 5, 1},        {M::fmtBandTagged, 8, 5, 1},
              {M::fmtBand2, 11, 5, 1},    {M::fmtBand2Tagged, 11, 5, 1}, {M::fmtTexture, 10, 5, 1},
              {M::fmtTexture2, 13, 5, 1}};
  for (const auto& r : rows) {
    const qzrPixelFormat_t& f = mgr->format(r.which);
    EXPECT_EQ(f.id, r.id) << r.which;
    EXPECT_EQ(f.profileId, r.profile) << r.which;
    EXPECT_EQ(f.planeCount, r.planes) << r.which;
    // The base of 2 comes from the output's formats and has to reach the built-in ones too, which
    // are otherwise made here with a base of 1.
    EXPECT_EQ(f.hBase, 2u) << r.which;
  }
  const qzrPixelFormat_t& mask = mgr->format(M::fmtMask);
  EXPECT_EQ(mask.planes[0].flags, PF::flInkOnes);
  EXPECT_EQ(mask.planes[0].bitsPerSample, 1);
  EXPECT_EQ(mask.planes[0].hSampling, 2u);
  EXPECT_EQ(mgr->format(M::fmtBlend).planes[0].flags, PF::flBlankOnes | PF::flReversed);
}

TEST_F(MgrTest, SampledMaskTakesTheLastDifferentSampling) {
  outputFormats(out, true);
  mgr->setFormats();
  // The plain mask follows the first texture plane at 2 by 2, while the sampled mask follows the
  // differing plane at 1 by 2.
  EXPECT_EQ(mgr->format(M::fmtMask).planes[0].hSampling, 2u);
  EXPECT_EQ(mgr->format(M::fmtMaskSampled).planes[0].hSampling, 1u);
  EXPECT_EQ(mgr->format(M::fmtMaskSampled).planes[0].vSampling, 2u);
}

struct TagCase {
  uint32_t blend;  // 1, 2, or 7 (a registered profile)
  uint32_t bits;   // 0: no tag plane
  // Expected ids of the blend, blend with alpha, and alpha formats. The first two are 0 for blend
  // 7, whose ids are drawn from a counter and are not compared with the table.
  uint32_t blendId, alphaId, alphaFormat;
};

// GoogleTest builds a new fixture for each case, so the profile and format counters start over
// every time.
class FormatsTable : public MgrTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(FormatsTable, BlendAndTaggedFormats) {
  const TagCase c = GetParam();
  outputFormats(out);
  out.tagBits = c.bits;
  ProfileDouble srgb(1), scrgb(2), other(0);
  mgr->addProfile(&srgb);
  mgr->addProfile(&scrgb);
  // The two standard profiles take no fresh id, so choosing other as blend profile registers it as
  // 7, the number used in the table.
  ASSERT_TRUE(mgr->setProfileBlend(c.blend == 1 ? &srgb : c.blend == 2 ? &scrgb : &other));
  mgr->setFormats();
  const qzrPixelFormat_t& blend = mgr->format(M::fmtBlend);
  const qzrPixelFormat_t& blendAlpha = mgr->format(M::fmtBlendAlpha);
  // A 24-bit tag plane does not go with the scRGB blend space: case {2, 24} ends up with profile 1
  // and the sRGB formats 4 and 5. The other cases keep their choice.
  const uint32_t expectedBlend = (c.bits == 24 && c.blend == 2) ? 1 : c.blend;
  EXPECT_EQ(mgr->blendProfileId(), expectedBlend);
  EXPECT_EQ(blend.profileId, expectedBlend);
  EXPECT_EQ(blendAlpha.profileId, expectedBlend);
  if (c.blend == 7) {
    // Built-in formats have fixed small ids; a registered blend space draws its own from 100 up,
    // the alpha variant directly after the plain one.
    EXPECT_GE(blend.id, 100u);
    EXPECT_EQ(blendAlpha.id, blend.id + 1);
    EXPECT_EQ(blend.planes[0].flags, PF::flBlankOnes);  // format 2: RGB order
  } else {
    EXPECT_EQ(blend.id, c.blendId);
    EXPECT_EQ(blendAlpha.id, c.alphaId);
  }
  EXPECT_EQ(mgr->format(M::fmtAlpha).id, c.alphaFormat);
  const M::Format tagged[] = {M::fmtBlendTagged, M::fmtBlendAlphaTagged, M::fmtBandTagged, M::fmtBand2Tagged};
  const M::Format plain[] = {M::fmtBlend, M::fmtBlendAlpha, M::fmtBand, M::fmtBand2};
  for (int i = 0; i < 4; ++i) {
    const qzrPixelFormat_t& t = mgr->format(tagged[i]);
    const qzrPixelFormat_t& p = mgr->format(plain[i]);
    if (c.bits == 0) {
      // With no tag plane the tagged format has to be a byte for byte copy. sizeof on the
      // reference gives the size of the whole format.
      EXPECT_EQ(std::memcmp(&t, &p, sizeof t), 0) << i;
      continue;
    }
    // The tag plane is one extra plane at the end. The assertion stops the test before a wrong
    // count is used as an index below.
    ASSERT_EQ(t.planeCount, p.planeCount + 1) << i;
    const PF& tp = t.planes[t.planeCount - 1];
    EXPECT_EQ(tp.flags, 0x2004) << i;
    EXPECT_EQ(tp.bitsPerSample, c.bits) << i;
    EXPECT_EQ(tp.components, 1) << i;
    // Sampling equal to the base puts the tag plane at full resolution.
    EXPECT_EQ(tp.hSampling, t.hBase) << i;
    EXPECT_EQ(t.flags & qzrPixelFormat_t::flHasTag, qzrPixelFormat_t::flHasTag) << i;
  }
  if (c.bits) {
    // The tagged band formats have fixed ids, one above the plain 8 and 11, while the tagged blend
    // formats draw theirs from the counter.
    EXPECT_EQ(mgr->format(M::fmtBandTagged).id, 9u);
    EXPECT_EQ(mgr->format(M::fmtBand2Tagged).id, 12u);
    EXPECT_GE(mgr->format(M::fmtBlendTagged).id, 100u);
    EXPECT_EQ(mgr->format(M::fmtBlendAlphaTagged).id, mgr->format(M::fmtBlendTagged).id + 1);
  }
  // A second side with nothing changed keeps a registered blend space's formats.
  const uint32_t before = blend.id;
  mgr->setFormats();
  EXPECT_EQ(mgr->format(M::fmtBlend).id, before);
}

// Three blend spaces by four tag depths give twelve cases.
INSTANTIATE_TEST_SUITE_P(Sides, FormatsTable,
                         ::testing::Values(TagCase{1, 0, 4, 5, 14}, TagCase{1, 2, 4, 5, 14}, TagCase{1, 4, 4, 5, 14},
                                           TagCase{1, 24, 4, 5, 14}, TagCase{2, 0, 6, 7, 15}, TagCase{2, 2, 6, 7, 15},
                                           TagCase{2, 4, 6, 7, 15}, TagCase{2, 24, 4, 5, 14}, TagCase{7, 0, 0, 0, 14},
                                           TagCase{7, 2, 0, 0, 14}, TagCase{7, 4, 0, 0, 14}, TagCase{7, 24, 0, 0, 14}));

// The new id is both returned and written into the format.
TEST_F(MgrTest, NewFormatIdCounts) {
  qzrPixelFormat_t f{};
  EXPECT_EQ(mgr->newFormatId(f), 100u);
  EXPECT_EQ(mgr->newFormatId(f), 101u);
  EXPECT_EQ(f.id, 101u);
}

// ---- image and palette conversion ---------------------------------------------------------------------

TEST_F(MgrTest, ImageConversionFailureIsReported) {
  out.failImage = true;
  qzrPixelFormat_t f = builtin(2);
  // The double returns on failImage before it converts, so the pixels of these bitmaps are not
  // read.
  qzrBitmapStatic a(&f, 1, 1, nullptr), b(&f, 1, 1, nullptr);
  uint32_t flags = 8;
  EXPECT_FALSE(mgr->convertImage(a, b, &flags));
  EXPECT_EQ(log.last(), "Output module failed to color convert image; err: -3");
  EXPECT_EQ(log.log.event(0).facility, 7);
}

// Each palette entry is one row of a 1-pixel-wide bitmap over the 40-byte records.
TEST_F(MgrTest, PaletteEntriesAreRowsOfOnePixel) {
  outputFormats(out);
  // The formats must be set up first: the hook below expects the output's sampling base of 2 in
  // the palette's bitmaps.
  mgr->setFormats();
  std::vector<CV> src = {rgb8(1, 2, 3), rgb8(4, 5, 6), rgb8(7, 8, 9)};
  std::vector<CV> dst(3, wanted(3, CV::fl16 | CV::flReversed));
  // A reference holds the entries, their count and a profile id. Profile 7 is not registered here;
  // the id just has to arrive in the bitmap's format.
  qzrPaletteRef_t s{src.data(), 3, 7}, d{dst.data(), 3, 1};
  out.onImage = [&](const qzrBitmap& a, qzrBitmap& b) {
    EXPECT_EQ(a.width, 1);
    EXPECT_EQ(a.height, 3);
    // One row per record lets the converter step over the fields beside the channels, and it works
    // on the entries in place. Three channels give 24 bits at 8 bits each and 48 at 16.
    EXPECT_EQ(a.planes[0].stride, 40);
    EXPECT_EQ(a.planes[0].data, src[0].channels.u8);
    EXPECT_EQ(a.format->profileId, 7u);
    EXPECT_EQ(a.format->planes[0].bitsPerSample, 24);
    EXPECT_EQ(b.format->planes[0].bitsPerSample, 48);
    EXPECT_EQ(b.format->planes[0].flags, PF::flReversed);
    EXPECT_EQ(b.format->profileId, 1u);
    EXPECT_EQ(a.format->hBase, 2u);
  };
  uint32_t flags = 8;
  ASSERT_TRUE(mgr->convertPalette(s, d, &flags));
  ASSERT_EQ(out.imageCalls, 1);
  // The converter (here the plain bitmap conversion) reached every entry.
  EXPECT_EQ(dst[1].channels.u16[2], 0x0404);
  EXPECT_EQ(dst[1].channels.u16[0], 0x0606);
  EXPECT_EQ(dst[2].channels.u16[1], 0x0808);
  EXPECT_EQ(dst[2].flags, CV::fl16 | CV::flReversed);
  out.failImage = true;
  EXPECT_FALSE(mgr->convertPalette(s, d, &flags));
  EXPECT_EQ(log.last(), "Output module failed to color convert palette; err: -3");
}

// Callers describe the destination palette in entry 0 only (setFormat); once converted, every entry
// carries that layout, which the blit's packed palettes and the index expansion read entry by entry.
TEST_F(MgrTest, ConvertedPaletteEntriesTakeEntryZerosLayout) {
  outputFormats(out);
  mgr->setFormats();
  std::vector<CV> src = {rgb8(1, 2, 3), rgb8(4, 5, 6), rgb8(7, 8, 9), rgb8(10, 11, 12)};
  for (const bool reversed : {false, true}) {
    qzrPalette converted(4, 1);
    converted.setFormat(3, 24);
    if (reversed) converted.reverseOrder();
    qzrPaletteRef_t s{src.data(), 4, 7}, d{converted.entries(), converted.count(), 1};
    uint32_t flags = 8;
    ASSERT_TRUE(mgr->convertPalette(s, d, &flags));
    for (uint32_t i = 0; i < 4; ++i) {
      const CV& e = converted.entries()[i];
      EXPECT_EQ(e.count, 3) << i;
      EXPECT_EQ(e.flags, reversed ? CV::fl8 | CV::flReversed : CV::fl8) << i;
      // Source entry i starts at 3i + 1: entry 2 holds 7, 8, 9. In reversed order 9 is in channel
      // 0 and 7 in channel 2.
      const uint8_t first = uint8_t(3 * i + 1);
      EXPECT_EQ(e.channels.u8[reversed ? 2 : 0], first) << i;
      EXPECT_EQ(e.channels.u8[reversed ? 0 : 2], first + 2) << i;
    }
    std::vector<const uint8_t*> arrays;
    std::vector<uint8_t> storage;
    converted.componentArrays(arrays, storage, 8, 4);
    // Entry 3 is 10, 11, 12, and its middle component is 11 in either order.
    EXPECT_EQ(arrays[3][1], 11);
  }
}

}  // namespace
