/*
 * Checks the pixel-format record: how init fills it from an id, what the queries read out of it,
 * how nativeFormat maps a decoded image's format to a built-in id, and when two records count as
 * equal. Expected results are literal tables rather than values computed by the code under test.
 * The init sweep and the nativeFormat tests first fill the output with junk bytes, so that a field
 * left alone can be told from one that was cleared. Many later tests start from init's output, so
 * a failure in EveryFormatId is the first to look at.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "raster/pixel_format.h"

namespace {

using PF = qzrPixelFormat_t;

// The built-in formats restated plane by plane: (profile, plane 0 bits, components, flags, alpha bits).
struct Expected {
  uint32_t id;
  uint32_t profile;
  uint32_t formatFlags;
  uint32_t planes;
  uint16_t bits0;
  uint8_t comps0;
  uint16_t flags0;
  uint16_t bits1;  // 0: no second plane
  bool scRgbValues;
};
// Ids left out here (0, 8 to 13 and 23 upwards) are the ones for which EveryFormatId expects an
// empty format.
constexpr Expected kTable[] = {
    {1, 0, 0x0, 1, 1, 1, 0x4, 0, false},
    {2, 1, 0x0, 1, 24, 3, 0x1, 0, false},
    {3, 1, 0x1, 2, 24, 3, 0x1, 8, false},
    {4, 1, 0x0, 1, 24, 3, 0x41, 0, false},
    {5, 1, 0x1, 2, 24, 3, 0x41, 8, false},
    {6, 2, 0x0, 1, 48, 3, 0x8A, 0, true},
    {7, 2, 0x1, 2, 48, 3, 0x8A, 16, true},
    {14, 1, 0x1, 1, 8, 1, 0x14, 0, false},
    {15, 2, 0x1, 1, 16, 1, 0x14, 0, false},
    {16, 3, 0x0, 1, 8, 1, 0x1, 0, false},
    {17, 3, 0x1, 2, 8, 1, 0x1, 8, false},
    {18, 4, 0x0, 1, 16, 1, 0x8A, 0, true},
    {19, 1, 0x0, 1, 48, 3, 0x1, 0, false},
    {20, 1, 0x1, 2, 48, 3, 0x1, 16, false},
    {21, 3, 0x0, 1, 16, 1, 0x1, 0, false},
    {22, 3, 0x1, 2, 16, 1, 0x1, 16, false},
};

bool isZero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// Three channels are expected even for format 18, whose plane has a single component.
void expectScRgbValue(const qzrColorValue_t& v, uint16_t word) {
  EXPECT_EQ(v.count, 3);
  EXPECT_EQ(v.flags, 0x22);
  EXPECT_EQ(v.alpha, 1.0f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v.channels.u16[i], word);
}

TEST(RasterPixelFormatInit, EveryFormatId) {
  const qzrSampling_t base{3, 5};
  for (uint32_t id = 0; id <= 30; ++id) {
    SCOPED_TRACE(id);
    PF f;
    std::memset(&f, 0xCD, sizeof f);  // init must clear everything it does not set
    PF::init(id, base, f);
    EXPECT_EQ(f.id, id);
    EXPECT_EQ(f.hBase, 3u);
    EXPECT_EQ(f.vBase, 5u);
    const Expected* e = nullptr;
    for (const Expected& x : kTable)
      if (x.id == id) e = &x;
    // An unknown id is not reported as an error: the id and the sampling base are still stored,
    // and the rest is zero.
    if (!e) {
      EXPECT_EQ(f.profileId, 0u);
      EXPECT_EQ(f.flags, 0u);
      EXPECT_EQ(f.planeCount, 0u);
      EXPECT_TRUE(isZero(f.planes, sizeof f.planes));
      continue;
    }
    EXPECT_EQ(f.profileId, e->profile);
    EXPECT_EQ(f.flags, e->formatFlags);
    EXPECT_EQ(f.planeCount, e->planes);
    const qzrPlaneFormat_t& p0 = f.planes[0];
    EXPECT_EQ(p0.bitsPerSample, e->bits0);
    EXPECT_EQ(p0.components, e->comps0);
    EXPECT_EQ(p0.flags, e->flags0);
    EXPECT_EQ(p0.extraBits, 0);
    EXPECT_EQ(p0.hSampling, 3u);
    EXPECT_EQ(p0.vSampling, 5u);
    if (e->scRgbValues) {
      expectScRgbValue(p0.blank, 0x3000);
      expectScRgbValue(p0.ink, 0x1000);
    } else {
      EXPECT_TRUE(isZero(&p0.blank, sizeof p0.blank));
      EXPECT_TRUE(isZero(&p0.ink, sizeof p0.ink));
    }
    if (e->bits1) {
      const qzrPlaneFormat_t& p1 = f.planes[1];
      EXPECT_EQ(p1.bitsPerSample, e->bits1);
      EXPECT_EQ(p1.components, 1);
      EXPECT_EQ(p1.flags, 0x14);
      EXPECT_EQ(p1.hSampling, 3u);
      EXPECT_EQ(p1.vSampling, 5u);
      EXPECT_TRUE(isZero(&p1.blank, sizeof p1.blank));
    }
    // The planes array has eight entries, and those past planeCount must be cleared too: equals
    // compares unused planes as well.
    EXPECT_TRUE(isZero(&f.planes[e->planes], sizeof(qzrPlaneFormat_t) * (8 - e->planes)));
  }
}

// Each plane's row is padded to 4 bytes, then multiplied by the height. Format 3 at 10 x 2: 240
// bits make 30 bytes, padded to 32; the alpha row's 80 bits make 10, padded to 12; (32 + 12) x 2 =
// 88. A zero or negative width, or a format without planes, gives 0.
TEST(RasterPixelFormat, ByteSize) {
  struct Case {
    uint32_t id;
    qzrSize_t size;
    uint32_t bytes;
  } cases[] = {
      {1, {33, 1}, 8},     {1, {32, 1}, 4},      {1, {1, 10}, 40},       {1, {0, 10}, 0},
      {2, {1, 1}, 4},      {2, {4, 2}, 24},      {3, {10, 2}, 88}, {7, {10, 2}, 160},
      {6, {3, 1}, 20},     {14, {5, 3}, 24},     {20, {1, 1}, 8 + 4},    {10, {100, 100}, 0},
      {1, {-5, 3}, 0},     {22, {2, 2}, 8 + 8},
  };
  for (const Case& c : cases) {
    PF f;
    PF::init(c.id, {1, 1}, f);
    EXPECT_EQ(f.byteSize(c.size), c.bytes) << "format " << c.id << " " << c.size.width << "x" << c.size.height;
  }
  PF big;
  PF::init(7, {1, 1}, big);
  EXPECT_EQ(big.byteSize({2000000000, 2000000000}), 0xFFFFFFFFu) << "saturates instead of wrapping";
}

TEST(RasterPixelFormat, PlaneQueries) {
  PF f1, f4, f5, f14;
  PF::init(1, {1, 1}, f1);
  PF::init(4, {1, 1}, f4);
  PF::init(5, {1, 1}, f5);
  PF::init(14, {1, 1}, f14);
  // Format 4 has no alpha plane and answers 1, its plane count, so the result has to be checked
  // against planeCount before it is used as an index.
  EXPECT_EQ(f4.alphaPlane(), 1u);
  EXPECT_EQ(f5.alphaPlane(), 1u);
  EXPECT_EQ(f14.alphaPlane(), 0u);
  EXPECT_TRUE(f1.hasLowDepthPlane());
  EXPECT_FALSE(f4.hasLowDepthPlane());
  EXPECT_EQ(f4.planesBeforeTag(), 1u);

  PF tagged = f4;
  tagged.planes[1].flags = 0x2004;
  tagged.planes[1].bitsPerSample = 2;
  tagged.planes[1].components = 1;
  tagged.planeCount = 2;
  tagged.flags |= PF::flHasTag;
  EXPECT_FALSE(tagged.hasLowDepthPlane()) << "a 2-bit tag plane is not a colour plane";
  EXPECT_EQ(tagged.planesBeforeTag(), 1u);

  PF lowAlpha = f4;
  lowAlpha.planes[1].flags = 0x14;
  lowAlpha.planes[1].bitsPerSample = 1;
  lowAlpha.planeCount = 2;
  EXPECT_FALSE(lowAlpha.hasLowDepthPlane());
  // The plane keeps its three components, so these cases also fix what is compared with 4:
  // bitsPerSample plus extraBits, not divided by the component count. 4 and 2 + 2 are not low, 3
  // is.
  PF four = f4;
  four.planes[0].bitsPerSample = 4;
  EXPECT_FALSE(four.hasLowDepthPlane()) << "depth 4 is not below 4";
  four.planes[0].bitsPerSample = 3;
  EXPECT_TRUE(four.hasLowDepthPlane());
  four.planes[0].bitsPerSample = 2;
  four.planes[0].extraBits = 2;
  EXPECT_FALSE(four.hasLowDepthPlane()) << "extra bits count towards the depth";
}

// The flags follow the bits per component: format 2 has 24 / 3 = 8 and gets 0x01, format 19 has 48
// / 3 = 16 and gets 0x02. Formats 2 and 4 differ only in plane flag 0x40, which adds 0x08. The
// alpha and channel values set by the caller must survive the call.
TEST(RasterPixelFormat, InitColorValue) {
  struct Case {
    uint32_t id;
    uint8_t count;
    uint16_t flags;
  } cases[] = {{2, 3, 0x01}, {4, 3, 0x09}, {6, 3, 0x22}, {14, 1, 0x01}, {15, 1, 0x02},
               {18, 1, 0x22}, {19, 3, 0x02}, {21, 1, 0x02}, {1, 1, 0x01}};
  for (const Case& c : cases) {
    PF f;
    PF::init(c.id, {1, 1}, f);
    qzrColorValue_t v{};
    v.alpha = 0.25f;
    v.channels.u8[0] = 7;
    EXPECT_EQ(&f.initColorValue(v), &v);
    EXPECT_EQ(v.count, c.count) << c.id;
    EXPECT_EQ(v.flags, c.flags) << c.id;
    EXPECT_EQ(v.alpha, 0.25f);
    EXPECT_EQ(v.channels.u8[0], 7);
  }
  PF none{};
  qzrColorValue_t v{};
  none.initColorValue(v);  // a plane without components must not divide by zero
  EXPECT_EQ(v.flags, 0x01);
}

// A decoded image's format: plane 0 as given, optional separate alpha flag in the header.
PF decoded(uint16_t flags0, uint16_t bits, uint8_t comps, bool alpha, uint8_t extra = 0) {
  PF f{};
  f.id = 200;
  f.profileId = 9;
  f.planeCount = 1;
  f.hBase = 2;
  f.vBase = 3;
  f.flags = alpha ? PF::flHasAlpha : 0;
  f.planes[0].flags = flags0;
  f.planes[0].bitsPerSample = bits;
  f.planes[0].components = comps;
  f.planes[0].extraBits = extra;
  f.planes[0].hSampling = 2;
  f.planes[0].vSampling = 3;
  return f;
}

// Alpha stored among plane 0's components moves to a plane of its own. RGBA at 32 bits has 32 / 4
// = 8 per component, so it becomes 24 bits in three components plus an 8-bit alpha plane.
// Components of 4 bits widen to 8; 10-bit and float ones become 16.
TEST(RasterPixelFormat, NativeFormatCases) {
  struct Case {
    const char* name;
    PF src;
    // The id does not settle plane 0: 80 bits in five components give id 20 with a 64-bit,
    // four-component plane, where init(20) gives 48 bits and three components. Code that uses the
    // result has to read the planes.
    uint32_t id;      // expected out id
    uint16_t bits0;   // expected plane 0
    uint8_t comps0;
    uint16_t flags0;
    uint16_t bits1;   // expected alpha plane bits, 0 for none
  } cases[] = {
      {"1 scRGB with alpha", decoded(0x80 | 0x100 | 0x10, 64, 4, true), 7, 48, 3, 0x8A, 16},
      {"2 scRGB gray", decoded(0x80 | 0x400, 16, 1, false), 18, 16, 1, 0x8A, 0},
      {"3 scRGB colour", decoded(0x80 | 0x200, 96, 3, false), 6, 48, 3, 0x8A, 0},
      {"4 RGBA 8", decoded(0x10, 32, 4, true), 3, 24, 3, 0x1, 8},
      {"5 gray alpha 8", decoded(0x10, 16, 2, true), 17, 8, 1, 0x1, 8},
      {"5 gray alpha 4", decoded(0x10, 8, 2, true), 17, 8, 1, 0x1, 8},
      {"6 gray alpha 16", decoded(0x10, 32, 2, true), 22, 16, 1, 0x1, 16},
      {"6 gray alpha float", decoded(0x10 | 0x200, 64, 2, true), 22, 16, 1, 0x1, 16},
      {"7 RGBA 16", decoded(0x10, 64, 4, true), 20, 48, 3, 0x1, 16},
      {"8 float RGBA", decoded(0x200 | 0x10, 128, 4, true), 20, 48, 3, 0x1, 16},
      {"8 CMYKA 16", decoded(0x10, 80, 5, true), 20, 64, 4, 0x1, 16},
      {"9 CMYKA 8", decoded(0x10, 40, 5, true), 3, 32, 4, 0x1, 8},
      {"10 drawn as RGB 8", decoded(0x1000, 16, 1, false, 0), 2, 24, 3, 0x1, 0},
      {"11 packed 10-bit", decoded(0, 30, 3, false, 2), 19, 48, 3, 0x1, 0},
      {"11 half float", decoded(0x100, 48, 3, false), 19, 48, 3, 0x1, 0},
      {"12 packed 8-bit", decoded(0, 24, 3, false, 8), 2, 24, 3, 0x1, 0},
      {"13 float RGB", decoded(0x200, 96, 3, false), 19, 48, 3, 0x1, 0},
      {"13 float gray", decoded(0x200, 32, 1, false), 19, 16, 1, 0x1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PF out;
    std::memset(&out, 0xEE, sizeof out);
    ASSERT_TRUE(c.src.nativeFormat(out));
    EXPECT_EQ(out.id, c.id);
    EXPECT_EQ(out.hBase, 2u);
    EXPECT_EQ(out.vBase, 3u);
    EXPECT_EQ(out.planes[0].bitsPerSample, c.bits0);
    EXPECT_EQ(out.planes[0].components, c.comps0);
    EXPECT_EQ(out.planes[0].flags, c.flags0);
    EXPECT_EQ(out.planes[0].hSampling, 2u);
    EXPECT_EQ(out.planes[0].vSampling, 3u);
    EXPECT_EQ(out.planeCount, c.bits1 ? 2u : 1u);
    if (c.bits1) {
      EXPECT_EQ(out.planes[1].bitsPerSample, c.bits1);
      EXPECT_EQ(out.planes[1].flags, 0x14);
      EXPECT_EQ(out.planes[1].vSampling, 3u);
    }
  }
}

// False covers two outcomes that the caller cannot tell apart: the format is drawable as it
// stands, or no rule matches it. Four components with alpha inside at 16 / 4 = 4 bits match
// nothing, although gray with alpha at 8 / 2 = 4 bits is converted to format 17.
TEST(RasterPixelFormat, NativeFormatAnswersFalse) {
  struct Case {
    const char* name;
    PF src;
  } cases[] = {
      {"8-bit RGB is drawable", decoded(0x1, 24, 3, false)},
      {"scRGB 48 is drawable", decoded(0x8A, 48, 3, false)},
      {"separate alpha plane is drawable", decoded(0x1, 24, 3, true)},
      {"single-component alpha is drawable", decoded(0x14, 8, 1, true)},
      {"5 bits a component with extra bits matches no case", decoded(0, 15, 3, false, 1)},
      {"alpha inside at 4 bits a component matches no case", decoded(0x10, 16, 4, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PF out;
    std::memset(&out, 0xEE, sizeof out);
    EXPECT_FALSE(c.src.nativeFormat(out));
    EXPECT_EQ(out.id, 0xEEEEEEEEu) << "out untouched";
  }
  // The record may be converted in place.
  PF self = decoded(0x200 | 0x10, 128, 4, true);
  // Source and output are the same object here, so what is still needed from the source must be
  // read before the output overwrites it.
  ASSERT_TRUE(self.nativeFormat(self));
  EXPECT_EQ(self.id, 20u);
  EXPECT_EQ(self.hBase, 2u);
}

// One id means one format, whatever the planes say; different ids compare every other field.
TEST(PixelFormatEquals, SameIdOrEveryOtherField) {
  PF a, b;
  PF::init(3, {300, 300}, a);
  PF::init(3, {300, 300}, b);
  b.planes[1].bitsPerSample = 1;
  b.planeCount = 3;
  EXPECT_TRUE(PF::equals(a, b)) << "same id, different planes";
  PF::init(3, {300, 300}, b);
  // Equal ids end the comparison at once, so b needs a different id for the field changes below to
  // be noticed at all.
  b.id = 0;
  EXPECT_TRUE(PF::equals(a, b)) << "different id, the rest alike";
  struct Change {
    const char* name;
    void (*apply)(PF&);
  };
  const Change changes[] = {
      {"profile", [](PF& f) { f.profileId ^= 1; }},
      {"flags", [](PF& f) { f.flags ^= 1; }},
      {"plane count", [](PF& f) { f.planeCount = 1; }},
      {"sampling base", [](PF& f) { f.vBase = 600; }},
      {"plane flags", [](PF& f) { f.planes[0].flags ^= 0x40; }},
      {"extra bits", [](PF& f) { f.planes[1].extraBits = 1; }},
      {"sampling numerator", [](PF& f) { f.planes[1].hSampling = 150; }},
      {"unused plane", [](PF& f) { f.planes[7].components = 1; }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    // A fresh copy of b for each change, so that one field at a time differs from a, besides the
    // id.
    PF d = b;
    c.apply(d);
    EXPECT_FALSE(PF::equals(a, d));
    EXPECT_FALSE(PF::equals(d, a));
  }
}

}  // namespace
