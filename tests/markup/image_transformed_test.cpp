// Geometry of device-space image copies: orientation, placement, the cache test, filters, conversion
// order and the growth of tiles, as tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "markup/image_transformed.h"
#include "raster/bitmap.h"
#include "raster/palette.h"
#include "tests/raster/color/color_doubles.h"
#include "tests/support/test_config.h"

namespace {

using PF = qzrPixelFormat_t;

PF rgb24() {
  PF f;
  PF::init(2, {300, 300}, f);
  return f;
}

// A format of one plane with `bits` over `components` and plane flags.
PF onePlane(uint16_t bits, uint8_t components, uint16_t flags = 0, uint8_t extra = 0) {
  PF f;
  std::memset(&f, 0, sizeof f);
  // Formats built here share one id. CacheMatchesIgnoreOnlyTranslation shows that matching goes by
  // id and not by planes, so two of them cannot serve as different formats in such a test.
  f.id = 900;
  f.planeCount = 1;
  f.hBase = f.vBase = 300;
  f.planes[0].bitsPerSample = bits;
  f.planes[0].components = components;
  f.planes[0].flags = flags;
  f.planes[0].extraBits = extra;
  return f;
}

// Points map as x' = a x + c y + e and y' = b x + d y + f, so the quarter turn (0, 1, -1, 0) sends
// the corner (10, 20) to (-20, 10).
xamlMatrix_t matrix(float a, float b, float c, float d, float e = 0, float f = 0) {
  xamlMatrix_t m = xamlMatrix_t::Identity();
  m.set(a, b, c, d, e, f);
  return m;
}

// An uncached copy of a 10 x 20 pixel image drawn into viewport {0, 0, 10, 20} through `m`.
struct Copy {
  PF format = rgb24();
  qzrImageTransformed t;
  explicit Copy(const xamlMatrix_t& m, bool alpha = false)
      : t(nullptr, alpha, {0, 0, 10, 20}, {0, 0, 10, 20}, m, format, {-10000, -10000, 10000, 10000}, nullptr) {
    // No image is attached that could supply the pixel boxes, so they are set by hand; place needs
    // them.
    t.m_viewboxPixels = {0, 0, 10, 20};
    t.m_clippedViewbox = {0, 0, 10, 20};
  }
};

TEST(ImageTransformed, OrientationOfPlacements) {
  struct Case {
    const char* name;
    xamlMatrix_t m;
    // orientationOnly holds for quarter turns, scalings and mirrorings, where edges stay parallel
    // to the axes. mirrored goes with a negative determinant: (0, 1, 1, 0) has -1, while the
    // shears have 1.
    bool orientationOnly, mirrored;
    // The angle is the direction of the x axis, atan2(b, a), and for mirrored placements that
    // direction after a horizontal flip is taken out: (0, 1, 1, 0) becomes (0, -1, 1, 0), hence
    // 270. The vertical shear gives atan2(0.25, 1), about 14.04.
    float angle;
    // The bounding box of the transformed corners, rounded to whole pixels. At 30 degrees x runs
    // from -10 to 8.66 and y from 0 to 22.32, giving -10, 0, 9, 22; the vertical shear ends at
    // 22.5, which becomes 23.
    qzrRect_t deviceRect;
  };
  const float c30 = std::cos(3.14159265f / 6), s30 = std::sin(3.14159265f / 6);
  const Case cases[] = {
      {"identity", xamlMatrix_t::Identity(), true, false, 0, {0, 0, 10, 20}},
      {"scale 2", matrix(2, 0, 0, 2), true, false, 0, {0, 0, 20, 40}},
      {"90", matrix(0, 1, -1, 0), true, false, 90, {-20, 0, 0, 10}},
      {"180", matrix(-1, 0, 0, -1), true, false, 180, {-10, -20, 0, 0}},
      {"270", matrix(0, -1, 1, 0), true, false, 270, {0, -10, 20, 0}},
      {"mirrored 0", matrix(-1, 0, 0, 1), true, true, 0, {-10, 0, 0, 20}},
      {"mirrored 90", matrix(0, 1, 1, 0), true, true, 270, {0, 0, 20, 10}},
      {"mirrored 180", matrix(1, 0, 0, -1), true, true, 180, {0, -20, 10, 0}},
      {"mirrored 270", matrix(0, -1, -1, 0), true, true, 90, {-20, -10, 0, 0}},
      {"30 degrees", matrix(c30, s30, -s30, c30), false, false, 30, {-10, 0, 9, 22}},
      {"shear", matrix(1, 0, 0.5f, 1), false, false, 0, {0, 0, 20, 20}},
      {"vertical shear", matrix(1, 0.25f, 0, 1), false, false, 14.036243f, {0, 0, 10, 23}},
      {"translated 90 at 3x", matrix(0, 3, -3, 0, 100, 50), true, false, 90, {40, 50, 100, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Copy copy(c.m);
    copy.t.place(true);
    EXPECT_EQ(copy.t.m_orientationOnly, c.orientationOnly);
    EXPECT_EQ(copy.t.m_mirrored, c.mirrored);
    EXPECT_NEAR(copy.t.m_angle, c.angle, 1e-3);
    EXPECT_TRUE(qzrRectEquals(copy.t.m_deviceRect, c.deviceRect))
        << copy.t.m_deviceRect.left << "," << copy.t.m_deviceRect.top << "," << copy.t.m_deviceRect.right << ","
        << copy.t.m_deviceRect.bottom;
  }
}

// The identity brush with the viewport equal to the viewbox: the copy sits on the viewport.
TEST(ImageTransformed, ImageToDeviceMapsViewboxOntoViewport) {
  PF f = rgb24();
  const xamlMatrix_t brush = matrix(2, 0, 0, 2, 5, 7);
  qzrImageTransformed t(nullptr, false, {0, 0, 1, 1}, {100, 200, 140, 280}, brush, f, {0, 0, 1000, 1000}, nullptr);
  t.m_viewboxPixels = {10, 20, 30, 60};
  t.m_clippedViewbox = {10, 20, 30, 40};  // the image ends at row 40
  xamlMatrix_t m;
  t.imageToDevice(m);
  // The 20 by 40 image pixels fill a viewport of 40 by 80, a factor of 2, and the brush doubles
  // that and adds 5, 7. So (10, 20) goes to (100, 200) and then (205, 407), and (30, 60) to (140,
  // 280) and then (285, 567).
  xamlPoint_t a{10, 20}, b{30, 60};
  m.transformPoint(a);
  m.transformPoint(b);
  EXPECT_FLOAT_EQ(a.x, 205);
  EXPECT_FLOAT_EQ(a.y, 407);
  EXPECT_FLOAT_EQ(b.x, 285);
  EXPECT_FLOAT_EQ(b.y, 567);
  // Row 40 lies at 240 in the viewport and so at 2 * 240 + 7 = 487 on the device, not at 567.
  t.place(false);  // outside the image: the clipped viewbox decides
  EXPECT_TRUE(qzrRectEquals(t.m_deviceRect, {205, 407, 285, 487}));
  xamlPoint_t off;
  t.deviceOffset(off);
  EXPECT_FLOAT_EQ(off.x, 0);
  EXPECT_FLOAT_EQ(off.y, 0);
  t.place(true);  // inside: the viewport through the brush
  EXPECT_TRUE(qzrRectEquals(t.m_deviceRect, {205, 407, 285, 567}));

  // The cached copy drops every translation: the viewbox starts at 0, 0.
  qzrImageTransformedCached c(nullptr, false, {0, 0, 1, 1}, {100, 200, 140, 280}, brush, f, {0, 0, 1000, 1000},
                              {0, 0, 0, 0}, nullptr);
  c.m_viewboxPixels = t.m_viewboxPixels;
  c.m_clippedViewbox = t.m_clippedViewbox;
  c.imageToDevice(m);
  a = {10, 20};
  m.transformPoint(a);
  EXPECT_FLOAT_EQ(a.x, 0);
  EXPECT_FLOAT_EQ(a.y, 0);
  c.place(false);
  // The clipped 20 by 20 pixels times the joint factor 4 give 80 by 80 at the origin, so the same
  // copy can serve placements that differ in translation.
  EXPECT_TRUE(qzrRectEquals(c.m_deviceRect, {0, 0, 80, 80}));
}

TEST(ImageTransformed, TwoValuedAlphaAddsAnAlphaPlane) {
  Copy plain(xamlMatrix_t::Identity(), false), alpha(xamlMatrix_t::Identity(), true);
  EXPECT_EQ(plain.t.m_deviceFormat.planeCount, 1u);
  ASSERT_EQ(alpha.t.m_deviceFormat.planeCount, 2u);
  EXPECT_EQ(alpha.t.m_deviceFormat.flags & PF::flHasAlpha, PF::flHasAlpha);
  EXPECT_EQ(alpha.t.m_deviceFormat.planes[1].flags, 0x14);
  EXPECT_EQ(alpha.t.m_deviceFormat.planes[1].bitsPerSample, 1);
  EXPECT_EQ(alpha.t.m_resultFormat.planeCount, 2u);
  // The requested format keeps the caller's single plane; the alpha plane goes into the device and
  // result formats.
  EXPECT_EQ(alpha.t.m_requestedFormat.planeCount, 1u);
}

TEST(ImageTransformed, CacheMatchesIgnoreOnlyTranslation) {
  PF f = rgb24();
  const xamlMatrix_t m = matrix(2, 0.5f, -0.5f, 2, 10, 20);
  const xamlRect_t vb{0, 0, 96, 48}, vp{0, 0, 200, 100};
  const qzrRect_t clip{0, 0, 500, 500}, edges{1, 0, 1, 0};
  qzrImageTransformedCached c(nullptr, false, vb, vp, m, f, clip, edges, nullptr);
  PF other;
  PF::init(19, {300, 300}, other);
  PF sameId = f;
  sameId.planes[0].flags ^= 0x40;
  ctest::ProfileDouble profileObject(9);
  qzrColorProfile* profile = &profileObject;
  struct Case {
    const char* name;
    // Compared with a small tolerance: an offset of 1e-8 matches and one of 1e-6 does not.
    xamlRect_t viewbox;
    // Size alone, with no position: where the viewport lies is translation, which matching
    // ignores, while a height of 101 against 100 is a miss.
    xamlPoint_t size;
    xamlMatrix_t m;
    const PF* format;
    qzrRect_t edges, clip;
    qzrColorProfile* profile;
    bool match;
  };
  const Case cases[] = {
      {"same request", vb, {200, 100}, m, &f, edges, clip, nullptr, true},
      {"other translation", vb, {200, 100}, matrix(2, 0.5f, -0.5f, 2, -7, 1000), &f, edges, clip, nullptr, true},
      {"viewbox 1e-6 off", {1e-6f, 0, 96, 48}, {200, 100}, m, &f, edges, clip, nullptr, false},
      {"viewbox 1e-8 off", {1e-8f, 0, 96, 48}, {200, 100}, m, &f, edges, clip, nullptr, true},
      {"viewport size", vb, {200, 101}, m, &f, edges, clip, nullptr, false},
      {"scale differs", vb, {200, 100}, matrix(2, 0.5f, -0.5f, 2.0001f, 10, 20), &f, edges, clip, nullptr, false},
      {"identity flag", vb, {200, 100}, xamlMatrix_t::Identity(), &f, edges, clip, nullptr, false},
      {"other format", vb, {200, 100}, m, &other, edges, clip, nullptr, false},
      {"same format id, other planes", vb, {200, 100}, m, &sameId, edges, clip, nullptr, true},
      {"edge flags", vb, {200, 100}, m, &f, {1, 1, 1, 0}, clip, nullptr, false},
      {"clip", vb, {200, 100}, m, &f, edges, {0, 0, 500, 499}, nullptr, false},
      {"profile", vb, {200, 100}, m, &f, edges, clip, profile, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(c.matches(k.viewbox, k.size, k.m, *k.format, k.edges, k.clip, k.profile), k.match);
  }
}

class FilterConfig : public tsupport::TestConfig {
 public:
  FilterConfig(int32_t down, int32_t up) : m_down(down), m_up(up) {}
  int32_t imageDownscale() const override { return m_down; }
  int32_t imageUpscale() const override { return m_up; }

 private:
  int32_t m_down, m_up;
};

TEST(ImageTransformed, FilterByAreaAndSetting) {
  struct Case {
    const char* name;
    float scale;
    // Settings and filters are numbered differently: setting 1 gives filter 2, setting 2 gives
    // filter 1, and 0 or the unknown 7 gives 0. In each row down and up would give different
    // filters, so reading the wrong setting fails.
    int32_t down, up, filter;
  };
  const Case cases[] = {
      {"shrinking reads downscale: Bilinear is 2", 0.5f, 1, 0, 2},
      {"shrinking reads downscale: Bicubic is 1", 0.5f, 2, 1, 1},
      {"enlarging reads upscale", 3, 2, 1, 2},
      {"equal areas read upscale", 1, 1, 2, 1},
      {"NearestNeighbor", 3, 1, 0, 0},
      {"unknown setting", 3, 1, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Copy copy(matrix(c.scale, 0, 0, c.scale));
    // The filter depends on areas, so the device rect has to be placed first: at 0.5 it is 5 by
    // 10, or 50 pixels against the image's 200, and downscale is read.
    copy.t.place(true);
    FilterConfig config(c.down, c.up);
    EXPECT_EQ(copy.t.filter(&config), c.filter);
  }
}

TEST(ImageTransformed, CanOrientAndBlitPlanes) {
  Copy rotated(matrix(0, 1, -1, 0)), turned(matrix(0.8f, 0.6f, -0.6f, 0.8f));
  rotated.t.place(true);
  turned.t.place(true);
  struct Depth {
    uint16_t bits;
    uint8_t extra;
    // Flag 0x200 turns 32-bit pixels from accepted to refused, so width alone does not decide.
    uint16_t flags;
    bool orient;
  };
  const Depth depths[] = {{1, 0, 0, true},  {2, 0, 0, true},       {4, 0, 0, true},     {8, 0, 0, true},
                          {16, 0, 0, true}, {24, 0, 0, true},      {24, 8, 0, true},    {32, 0, 0, true},
                          {32, 0, 0x200, false}, {48, 0, 0, true}, {64, 0, 0, false},   {3, 0, 0, false},
                          {12, 0, 0, false}};
  for (const Depth& d : depths) {
    SCOPED_TRACE(d.bits + d.extra);
    const PF f = onePlane(d.bits, 1, d.flags, d.extra);
    EXPECT_EQ(rotated.t.canOrient(f), d.orient);
    EXPECT_FALSE(turned.t.canOrient(f));
  }

  // Straight blits: paletted colour planes, alpha planes of one bit or of the device's width.
  qzrPalette palette(2, 1);
  struct Blit {
    const char* name;
    // Paletted colour passes from 4 or 8 bits to 8 or 24; 1- and 2-bit sources and a 16-bit target
    // are refused. Alpha of equal width passes, and a 1-bit source also passes to 4 bits but not
    // to 8.
    uint16_t srcBits, dstBits;
    uint16_t srcFlags;
    bool paletted, ok;
  };
  const Blit blits[] = {
      {"paletted 8 to 8", 8, 8, 0x20, true, true},
      {"paletted 4 to 24", 4, 24, 0x20, true, true},
      {"no palette", 8, 8, 0, false, false},
      {"1 to 8", 1, 8, 0x20, true, false},
      {"2 bits", 2, 8, 0x20, true, false},
      {"to 16 bits", 8, 16, 0x20, true, false},
      {"alpha 1 to 8", 1, 8, 0x10, false, false},
      {"alpha 1 to 1", 1, 1, 0x10, false, true},
      {"alpha 1 to 4", 1, 4, 0x10, false, true},
      {"alpha 8 to 8", 8, 8, 0x10, false, true},
      {"alpha 4 to 8", 4, 8, 0x10, false, false},
  };
  for (const Blit& b : blits) {
    SCOPED_TRACE(b.name);
    const PF src = onePlane(b.srcBits, 1, b.srcFlags), dst = onePlane(b.dstBits, b.dstBits == 24 ? 3 : 1);
    struct Bmp : qzrBitmap {
      explicit Bmp(const PF* f) : qzrBitmap(f, 4, 4) {}
      void resize(int32_t, int32_t) override {}
    } bmp(&src);
    if (b.paletted) bmp.planes[0].palette = &palette;
    EXPECT_EQ(rotated.t.canBlitPlanes(bmp, dst), b.ok);
    EXPECT_FALSE(turned.t.canBlitPlanes(bmp, dst));
  }
  // Plane counts must agree.
  const PF one = onePlane(8, 1, 0x20);
  // The target repeats the source's 8-bit plane, so the number of planes is the one difference
  // that can cause the refusal.
  PF twoPlanes = one;
  twoPlanes.planeCount = 2;
  twoPlanes.planes[1] = one.planes[0];
  struct Bmp : qzrBitmap {
    explicit Bmp(const PF* f) : qzrBitmap(f, 4, 4) {}
    void resize(int32_t, int32_t) override {}
  } bmp(&one);
  bmp.planes[0].palette = &palette;
  EXPECT_FALSE(rotated.t.canBlitPlanes(bmp, twoPlanes));
}

TEST(ImageTransformed, ConversionOrder) {
  struct Case {
    const char* name;
    float scale;                 // device rect of 10s x 20s pixels
    uint32_t imageW, imageH;     // the image
    PF imageFormat, deviceFormat;
    // palette bypasses the size comparison: at scale 4 the device is larger than the image, yet
    // the last row converts afterwards.
    bool palette, outputTransforms;
    int32_t setting;             // configuration value for both scalings
    // Converting first handles the image's pixels, converting after handles the device's. At scale
    // 2 that is 200 against 800, at 0.5 it is 200 against 50.
    bool convertFirst;
  };
  // The interpolation rows turn on these formats: averaging palette indexes does not average
  // colours, so indexed pixels have to be converted before they are scaled, while 16-bit integers
  // and floats can be interpolated as they are.
  const PF rgb = rgb24(), gray16 = onePlane(16, 1), float4 = onePlane(128, 4, 0x200), half = onePlane(64, 4, 0x100),
           indexed = onePlane(8, 1, 0x20), rgba32 = onePlane(32, 4, 0x10), alphaOnly = [] {
             PF f = onePlane(8, 1, 0x14);
             f.flags = PF::flHasAlpha;
             return f;
           }();
  const Case cases[] = {
      {"device larger than image: convert the image first", 2, 10, 20, rgb, rgb, false, false, 1, true},
      {"equal, 32-bit device over a 24-bit image", 1, 10, 20, rgb, rgba32, false, false, 1, true},
      {"equal, same depths goes on", 1, 10, 20, rgb, rgb, false, false, 1, false},
      {"smaller device, nearest neighbour converts after", 0.5f, 10, 20, rgb, rgb, false, false, 0, false},
      {"smaller device, single-plane alpha device", 0.5f, 10, 20, rgb, alphaOnly, false, false, 1, true},
      {"smaller device, output resamples", 0.5f, 10, 20, rgb, rgb, false, true, 1, true},
      {"bilinear over 16-bit integers converts after", 0.5f, 10, 20, gray16, rgb, false, false, 1, false},
      {"bilinear over indexed pixels converts first", 0.5f, 10, 20, indexed, rgb, false, false, 1, true},
      {"bilinear over floats converts after", 0.5f, 10, 20, float4, rgb, false, false, 2, false},
      {"bilinear over halves converts first", 0.5f, 10, 20, half, rgb, false, false, 2, true},
      {"palette image skips the size test", 4, 10, 20, indexed, rgb, true, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built directly because Copy fixes the device format to rgb24, and here it varies by row.
    qzrImageTransformed t(nullptr, false, {0, 0, 10, 20}, {0, 0, 10, 20}, matrix(c.scale, 0, 0, c.scale),
                          c.deviceFormat, {-10000, -10000, 10000, 10000}, nullptr);
    t.m_viewboxPixels = {0, 0, 10, 20};
    t.m_clippedViewbox = {0, 0, 10, 20};
    t.place(true);
    FilterConfig config(c.setting, c.setting);
    qzrImageFacts_t facts;
    facts.width = c.imageW;
    facts.height = c.imageH;
    facts.format = &c.imageFormat;
    facts.paletteEncoded = c.palette;
    t.planConversion(facts, c.outputTransforms, &config);
    EXPECT_EQ(t.m_convertFirst, c.convertFirst);
  }
}

// Tiles: growth taken inside the device rect, margins where it cannot be, one-pixel minimum sizes.
TEST(ImageTransformedCached, TileGrowthAndMargins) {
  struct Case {
    const char* name;
    float scale;   // device rect 0, 0, 10s, 20s
    // An edge flag asks for one extra pixel on that side. With the clip starting at 1 the pixel at
    // 0 exists and is taken from the device rect; with the clip at 0 there is none, so it becomes
    // a margin.
    qzrRect_t clip, edges;
    // relClip is the clip after growth and cutting, and work marks the sides whose pixel has to be
    // added as a margin: clip 2, 3, 8, 17 with all flags set grows to 1, 2, 9, 18 and leaves no
    // work.
    qzrRect_t relClip, work;
    // The clip plus its margins: 10 + 1 + 1 = 12 wide and 20 + 1 + 1 = 22 high with all four at
    // the edges. A scale of 0.01 would round to 0 by 0 and is held at 1 by 1.
    int32_t w, h;
    // True in the rows where the copy covers the full 10 by 20 device rect, false for the 8 by 16
    // and 6 by 14 sections and for the single pixel.
    bool managed;
  };
  const Case cases[] = {
      {"left growth inside the device rect", 1, {1, 0, 10, 20}, {1, 0, 0, 0}, {0, 0, 10, 20}, {0, 0, 0, 0}, 10, 20,
       true},
      {"left at the edge keeps a margin column", 1, {0, 0, 10, 20}, {1, 0, 0, 0}, {0, 0, 10, 20}, {1, 0, 0, 0}, 11,
       20, true},
      {"all four at the edges", 1, {0, 0, 10, 20}, {1, 1, 1, 1}, {0, 0, 10, 20}, {1, 1, 1, 1}, 12, 22, true},
      {"all four inside", 1, {2, 3, 8, 17}, {1, 1, 1, 1}, {1, 2, 9, 18}, {0, 0, 0, 0}, 8, 16, false},
      {"clip beyond the device rect is cut", 1, {-5, -5, 50, 50}, {0, 0, 1, 0}, {0, 0, 10, 20}, {0, 0, 1, 0}, 11, 20,
       true},
      {"untiled copy", 1, {2, 3, 8, 17}, {0, 0, 0, 0}, {2, 3, 8, 17}, {0, 0, 0, 0}, 6, 14, false},
      {"device rect of width 0 is one pixel wide", 0.01f, {-100, -100, 100, 100}, {0, 0, 0, 0}, {0, 0, 1, 1},
       {0, 0, 0, 0}, 1, 1, false},
  };
  const PF f = rgb24();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qzrImageTransformedCached t(nullptr, false, {0, 0, 10, 20}, {0, 0, 10, 20}, matrix(c.scale, 0, 0, c.scale), f,
                                c.clip, c.edges, nullptr);
    t.m_viewboxPixels = {0, 0, 10, 20};
    t.m_clippedViewbox = {0, 0, 10, 20};
    t.place(false);
    int32_t w, h;
    // The order matters: layoutClip fits the clip to the device rect that place has set, and
    // relativeClip works on the clip that results.
    t.layoutClip(w, h);
    t.relativeClip();
    EXPECT_TRUE(qzrRectEquals(t.m_clip, c.relClip))
        << t.m_clip.left << "," << t.m_clip.top << "," << t.m_clip.right << "," << t.m_clip.bottom;
    EXPECT_TRUE(qzrRectEquals(t.m_edgeWork, c.work));
    EXPECT_TRUE(qzrRectEquals(t.m_edgeKept, c.edges));
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(t.managedResult(), c.managed);
    xamlPoint_t off;
    t.deviceOffset(off);
    // Left growth starts the copy one pixel earlier in both forms, so the offset is -1 even where
    // no margin was needed.
    EXPECT_FLOAT_EQ(off.x, c.edges.left ? -1.0f : 0.0f);
  }
}

TEST(ImageTransformedCached, ReleaseCountsUsers) {
  const PF f = rgb24();
  struct Case {
    const char* name;
    qzrRect_t clip;
    // What the release of the last user returns: true for a 3 by 3 section of the 10 by 20 device
    // rect, false for one that spans its full width or full height.
    bool last;
  };
  const Case cases[] = {
      {"full width stays", {0, 5, 10, 8}, false},
      {"full height stays", {2, 0, 5, 20}, false},
      {"smaller both ways goes", {2, 5, 5, 8}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qzrImageTransformedCached t(nullptr, false, {0, 0, 10, 20}, {0, 0, 10, 20}, xamlMatrix_t::Identity(), f, c.clip,
                                {0, 0, 0, 0}, nullptr);
    t.m_viewboxPixels = {0, 0, 10, 20};
    t.m_clippedViewbox = {0, 0, 10, 20};
    t.place(false);
    int32_t w, h;
    t.layoutClip(w, h);
    t.m_useCount = 2;
    EXPECT_FALSE(t.release()) << "first of two users";
    EXPECT_EQ(t.release(), c.last);
    // A release beyond the last user returns false and leaves the count at 0 rather than below it.
    EXPECT_FALSE(t.release()) << "no users left";
    EXPECT_EQ(t.m_useCount, 0);
  }
}

TEST(XamlGeometry, RectEqualsAndRoundAway) {
  const xamlRect_t r{1, 2, 3, 4};
  EXPECT_TRUE(r.equals({1, 2, 3, 4.0000001f}));
  EXPECT_FALSE(r.equals({1, 2, 3.000001f, 4}));
  struct Case {
    float v;
    int32_t r;
  };
  // Halves go away from zero, so -2.5 gives -3, where floor(v + 0.5) would give -2. Values past
  // the int32_t range stop at its ends and NaN becomes 0; a plain cast of either is undefined in
  // C++.
  for (const Case c : {Case{2.5f, 3}, Case{-2.5f, -3}, Case{2.49f, 2}, Case{-0.4f, 0}, Case{1e20f, INT32_MAX},
                       Case{-1e20f, INT32_MIN}, Case{NAN, 0}}) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ((xamlPoint_t{c.v, 0}.roundAway().x), c.r);
  }
}

}  // namespace
