// Colours and textures through the module: the plane flags a texture takes from each kind of module
// texture plane, the slots preferred, the blue-green-red bytes of the plain colour slot, the filter's
// own textures for a 24-bit format, and every block the module allocated given back exactly once.
#include <map>
#include <memory>

#include "filter/output/out_bmp.h"
#include "filter/output/out_codes.h"
#include "filter/output/out_texture.h"
#include "tests/filter/output/out_fixture.h"

namespace {

using namespace outtest;
using Plane = qzrBitmap::Plane_t;

// An output that tallies the texture blocks it hands out and gets back.
class TallyOut : public cimOutBase {
 public:
  void* textureAlloc(size_t size) noexcept override {
    void* b = cimOutBase::textureAlloc(size);
    ++live[b];
    return b;
  }
  void textureFree(void* block) noexcept override {
    ++frees[block];
    if (--live[block] == 0) live.erase(block);
    cimOutBase::textureFree(block);
  }
  std::map<void*, int> live, frees;
};

qzrPixelFormat_t format(uint32_t depth, bool whiteHigh, uint32_t id = 13, uint32_t profile = 5) {
  qzrPixelFormat_t f{};
  f.id = id;
  f.profileId = profile;
  f.planeCount = 1;
  f.hBase = f.vBase = 1;
  f.planes[0].bitsPerSample = uint16_t(depth);
  f.planes[0].components = depth >= 24 ? 3 : 1;
  f.planes[0].hSampling = f.planes[0].vSampling = 1;
  if (whiteHigh) f.planes[0].flags = qzrPlaneFormat_t::flBlankOnes;
  return f;
}

qzrColorValue_t rgb8(uint8_t r, uint8_t g, uint8_t b) {
  qzrColorValue_t c{};
  c.count = 3;
  c.flags = qzrColorValue_t::fl8;
  c.channels.u8[0] = r;
  c.channels.u8[1] = g;
  c.channels.u8[2] = b;
  c.alpha = 1.0f;
  return c;
}

// One record plane of each kind gives the plane flags of the image and of the solid texture.
TEST(OutTexture, PlaneFlagsFromModuleRecords) {
  struct Case {
    const char* name;
    uint16_t recordFlags;
    bool whiteHigh;
    uint32_t image, solid;
    bool isStatic;
  };
  const Case cases[] = {
      {"immediate", VYO_PLANE_IMMEDIATE, false, 0x21, 0x21, false},
      {"whiteness", VYO_PLANE_WHITENESS, false, 0x5, 0x5, false},
      {"blackness", VYO_PLANE_BLACKNESS, false, 0x9, 0x9, false},
      {"erasure, white-high", VYO_PLANE_ERASURE, true, 0x11, 0x15, false},
      {"erasure, black-high", VYO_PLANE_ERASURE, false, 0x11, 0x19, false},
      {"memory", 0, false, 0x0, 0x1, false},
      {"colour memory", VYO_PLANE_COLOR, false, 0x1, 0x1, false},
      {"static memory", VYO_PLANE_STATIC_MEM, false, 0x2, 0x3, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const qzrPixelFormat_t f = format(8, k.whiteHigh);
    for (bool solid : {false, true}) {
      TallyOut out;
      uint8_t staticRows[64] = {};
      VyoTexture rec{};
      rec.x = 3;
      rec.y = 5;
      rec.count = 1;
      VyoPlane& p = rec.planes[0];
      p.flags = k.recordFlags;
      p.present = 1;
      const bool memory = !(k.recordFlags & (VYO_PLANE_IMMEDIATE | VYO_PLANE_WHITENESS | VYO_PLANE_BLACKNESS | VYO_PLANE_ERASURE));
      if (k.recordFlags & VYO_PLANE_IMMEDIATE) {
        const uint8_t value[20] = {0xAB, 0xCD};
        std::memcpy(reinterpret_cast<uint8_t*>(&p) + offsetof(VyoPlane, width), value, sizeof value);
      } else if (memory) {
        p.width = 8;
        p.height = 4;
        p.stride = 8;
        p.data = k.isStatic ? staticRows : out.textureAlloc(32);
      }
      std::unique_ptr<qzrTexture> t;
      if (solid)
        t = std::make_unique<cimTextureSolid>(&out, &f, rec, 0x1234, rgb8(1, 2, 3), 7u);
      else
        t = std::make_unique<cimTextureImage>(&out, &f, rec, 0x1234);
      EXPECT_EQ(t->planes[0].flags, solid ? k.solid : k.image) << solid;
      EXPECT_EQ(t->sharesStorage(), k.isStatic);
      EXPECT_EQ(t->flagsWord(), 0x1234u);
      EXPECT_EQ(t->x, 3);
      EXPECT_EQ(t->y, 5);
      if (k.recordFlags & VYO_PLANE_IMMEDIATE) {
        EXPECT_EQ(t->planes[0].inlineValue[0], 0xAB);
      } else {
        EXPECT_EQ(t->planes[0].writeCount, 1);
      }
      if (memory) {
        EXPECT_EQ(t->width, 8);
        EXPECT_EQ(t->height, 4);
      }
      if (solid) {
        EXPECT_EQ(t->byteSize(), sizeof(cimTextureSolid) + (memory && !k.isStatic ? 32u : memory ? 32u : 0u));
        EXPECT_EQ(*t->source(), 7u);
        EXPECT_TRUE(t->colour()->equals(rgb8(1, 2, 3)));
      }
      EXPECT_THROW(t->resize(1, 1), cmnException);
      t.reset();
      EXPECT_TRUE(out.live.empty()) << "a block was not given back";
      for (const auto& [block, n] : out.frees) EXPECT_EQ(n, 1);
    }
  }
}

// Two planes of one solid texture, both allocated by the module: both go back once.
TEST(OutTexture, SolidTextureReleasesEveryModuleBlock) {
  TallyOut out;
  qzrPixelFormat_t f = format(8, false);
  f.planeCount = 2;
  f.planes[1] = f.planes[0];
  VyoTexture rec{};
  rec.count = 2;
  for (uint32_t i = 0; i < 2; ++i) {
    rec.planes[i].width = rec.planes[i].height = rec.planes[i].stride = 4;
    rec.planes[i].data = out.textureAlloc(16);
  }
  {
    cimTextureSolid t(&out, &f, rec, 0, rgb8(0, 0, 0), 0);
    EXPECT_EQ(out.live.size(), 2u);
    EXPECT_EQ(t.byteSize(), sizeof(cimTextureSolid) + 32u);
  }
  EXPECT_TRUE(out.live.empty());
  EXPECT_EQ(out.frees.size(), 2u);
}

class OutConvert : public ::testing::Test {
 protected:
  OutJob job;
  tsupport::TempDir dir;
};

// The filter's own textures: an immediate colour and an image lending its memory for one 24-bit sRGB
// plane, nothing (last error 10) for any other format.
void expectOwnTextures(cimOutBase& out) {
  const qzrPixelFormat_t own = format(24, false, 10, 1);
  qzrTexture* t = nullptr;
  uint32_t hint = 0;
  ASSERT_TRUE(out.textureColor(1, rgb8(10, 20, 30), &hint, &own, &t));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->planes[0].flags, 0x21u);
  EXPECT_EQ(t->planes[0].inlineValue[0], 10);
  EXPECT_EQ(t->planes[0].inlineValue[2], 30);
  delete t;
  uint8_t pixels[64] = {};
  qzrPixelFormat_t imf = format(24, false, 4, 1);
  qzrBitmapStatic image(&imf, 4, 4, nullptr);
  image.planes[0].data = pixels;
  image.planes[0].stride = 16;
  image.planes[0].width = image.planes[0].height = 4;
  image.planes[0].writeCount = 1;
  ASSERT_TRUE(out.textureImage(image, &hint, &own, &t));
  EXPECT_EQ(t->planes[0].data, pixels);
  EXPECT_TRUE(t->sharesStorage());
  delete t;  // the image's memory stays (ASan would see a bad free)
  const qzrPixelFormat_t dev = format(8, false);
  EXPECT_FALSE(out.textureColor(1, rgb8(1, 2, 3), &hint, &dev, &t));
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(out.lastErrorCode(), uint32_t(cimErrUnsupported));
}

// The extended texture slots win over the plain ones; with neither, a 24-bit one-plane sRGB format gets
// the filter's own textures, any other format none (last error 10).
TEST_F(OutConvert, TextureSlotsAndTheFiltersOwnTextures) {
  struct Case {
    const char* slots;
    uint32_t colorSlot, imageSlot;
  };
  const qzrPixelFormat_t dev = format(8, false);
  for (const Case& k : {Case{"all", 31, 32}, Case{"plain", 17, 16}}) {
    SCOPED_TRACE(k.slots);
    Script s(dir, k.slots);
    s.slots(k.slots).install();
    auto out = job.make<cimOutSyncBand>();
    qzrTexture* t = nullptr;
    uint32_t hint = VYO_HINT_TYPE_GRAPHICS;
    ASSERT_TRUE(out->textureColor(1, rgb8(10, 20, 30), &hint, &dev, &t));
    delete t;
    uint8_t pixels[64] = {};
    qzrPixelFormat_t imf = format(24, false, 4, 1);
    qzrBitmapStatic image(&imf, 4, 4, nullptr);
    image.planes[0].data = pixels;
    image.planes[0].stride = 16;
    image.planes[0].width = image.planes[0].height = 4;
    ASSERT_TRUE(out->textureImage(image, &hint, &dev, &t));
    delete t;
    out.reset();
    std::vector<uint32_t> seen;
    for (uint32_t slot : slots(s.calls()))
      if (slot == 16 || slot == 17 || slot == 31 || slot == 32) seen.push_back(slot);
    EXPECT_EQ(seen, (std::vector<uint32_t>{k.colorSlot, k.imageSlot}));
  }
  Script s(dir, "none");
  s.slots("0 1 4 5 7 8 9 10 11 12 13 14 15").install();
  auto out = job.make<cimOutSyncBand>();
  expectOwnTextures(*out);
}

// The debug output (no module) makes the filter's own textures as well: a job asking for gray pages is
// drawn in the output format, whose solid colours and images would otherwise fail the page.
TEST_F(OutConvert, DebugOutputMakesTheFiltersOwnTextures) {
  cimOutBmp out(u"P", 1, 96);
  expectOwnTextures(out);
}

// A module with the plain colour slot only gets sRGB as blue, green, red (an sRGB source too, not its
// own red-green-blue bytes); without any colour slot a
// device colour is the 8-bit sRGB colour itself with alpha 1.
TEST_F(OutConvert, PlainColourSlotTakesBlueGreenRed) {
  {
    Script s(dir, "plain");
    s.slots("plain").install();
    auto out = job.make<cimOutSyncBand>();
    qzrColorValue_t dst{};
    dst.count = 1;
    dst.flags = qzrColorValue_t::fl8;
    uint32_t hint = 0;
    EXPECT_TRUE(out->colorConvert(1, rgb8(200, 100, 50), 5, dst, &hint));
    out.reset();
    bool found = false;
    for (const Call& c : s.calls())
      if (c.slot == 2) {
        found = true;
        EXPECT_EQ(c.items.at(3).bytes, (std::vector<uint8_t>{50, 100, 200}));
      }
    EXPECT_TRUE(found);
  }
  Script s(dir, "bare");
  s.slots("0 1 4 5 7 8 9 10 11 12 13 14 15").install();
  auto out = job.make<cimOutSyncBand>();
  qzrColorValue_t in = rgb8(200, 100, 50);
  in.alpha = 0.5f;
  qzrColorValue_t dst{};
  EXPECT_TRUE(out->colorConvert(1, in, 6, dst, nullptr));
  EXPECT_EQ(dst.count, 3);
  EXPECT_EQ(dst.channels.u8[0], 50);
  EXPECT_EQ(dst.channels.u8[2], 200);
  EXPECT_EQ(dst.alpha, 1.0f);
  // Other kinds go to the colour-world store; without one the conversion fails with error 13.
  qzrColorValue_t other{};
  EXPECT_FALSE(out->colorConvert(1, in, 7, other, nullptr));
  EXPECT_EQ(out->lastErrorCode(), uint32_t(cimErrConvert));
}

// A halftoning module's format: 8-bit contone input over a 1-bit plane. The device colour has as many
// bytes as the contone bits per pixel, not the plane's depth (which would give none: blank pages).
TEST_F(OutConvert, DeviceColourTakesTheContoneBitsPerPixel) {
  Script s(dir, "gray");
  s.slots("plain").answerValue(VYO_QUERY_MEDIA_FORMAT, grayAnswer(100)).install();
  auto out = job.make<cimOutSyncBand>();
  ASSERT_TRUE(out->jobBegin(nullptr, 1, 0));
  ASSERT_TRUE(out->documentBegin(nullptr, 0, 1));
  ASSERT_TRUE(out->queryMedia(a4Page(), nullptr));
  for (uint32_t kind : {5u, 6u}) {
    SCOPED_TRACE(kind);
    qzrColorValue_t dst{};
    dst.count = 1;
    dst.flags = qzrColorValue_t::fl8;
    ASSERT_TRUE(out->colorConvert(1, rgb8(200, 100, 50), kind, dst, nullptr));
    EXPECT_EQ(dst.count, 1);
    EXPECT_EQ(dst.channels.u8[0], 50 ^ 0xFF);
  }
}

// An image whose source and destination are of the same colour kind never reaches the module.
TEST_F(OutConvert, SameKindImagesStayWithTheBitmapCode) {
  Script s(dir, "img");
  s.slots("all").install();
  auto out = job.make<cimOutSyncBand>();
  qzrPixelFormat_t f;
  qzrPixelFormat_t::init(4, {1, 1}, f);
  uint8_t pa[32] = {1, 2, 3}, pb[32] = {};
  qzrBitmapStatic a(&f, 4, 2, nullptr), b(&f, 4, 2, nullptr);
  a.planes[0].data = pa;
  b.planes[0].data = pb;
  a.planes[0].stride = b.planes[0].stride = 16;
  a.planes[0].width = b.planes[0].width = 4;
  a.planes[0].height = b.planes[0].height = 2;
  a.planes[0].writeCount = 1;
  EXPECT_TRUE(out->imageConvert(a, b, nullptr));
  EXPECT_EQ(pb[2], 3);
  out.reset();
  for (uint32_t slot : slots(s.calls())) EXPECT_TRUE(slot != 3 && slot != 21) << slot;
}

}  // namespace
