// The HD Photo codec core: the pixel-format table against jxrlib's own format descriptions, and a corpus
// written by JxrEncApp for every pixel format it encodes (planar and interleaved alpha) whose whole and
// region decodes by JxrDecApp are the oracle; the alpha check against a numpy scan; hostile files.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/opc/opc_part_types.h"
#include "image/image_wmp.h"
#include "tests/image/image_test_support.h"
#include "tests/image/jxrlib_leaks.h"
#include "tests/raster/raster_kit.h"

extern "C" {
#include <JXRGlue.h>
}
#undef min
#undef max

namespace {

using imgtest::Log;

const imgtest::ScriptCorpus& corpus() {
  static imgtest::ScriptCorpus c("tovrel_wmp_corpus_", "make_wmps.py");
  return c;
}

struct Entry {
  std::string name;
  int w, h, lastByte;
  bool planar;
  int alphaChannel;
};

std::vector<Entry> entries() {
  std::vector<Entry> all;
  for (const auto& r : corpus().manifest())
    all.push_back({r[0], std::stoi(r[1]), std::stoi(r[2]), std::stoi(r[3]), r[4] == "1", std::stoi(r[5])});
  return all;
}

std::vector<xpsImageRect_t> windows() {
  std::vector<xpsImageRect_t> all;
  std::istringstream in(corpus().bytes("windows.txt"));
  xpsImageRect_t r{};
  while (in >> r.left >> r.top >> r.right >> r.bottom) all.push_back(r);
  return all;
}

const xpsImageFormat_t* rowFor(int lastByte) {
  for (const xpsImageWmpFormat& row : xpsImageWmpFormats)
    if (row.lastByte == lastByte) return &row.format;
  return nullptr;
}

// Every row's identifier, where jxrlib knows it, describes the same pixels as the row.
TEST(ImageWmp, FormatTableAgreesWithJxrlib) {
  int known = 0;
  for (const xpsImageWmpFormat& row : xpsImageWmpFormats) {
    SCOPED_TRACE(testing::Message() << "last byte " << int(row.lastByte));
    PKPixelFormatGUID guid;
    std::memcpy(&guid, xpsImageWmpGuidPrefix, 15);
    reinterpret_cast<uint8_t*>(&guid)[15] = row.lastByte;
    PKPixelInfo info{};
    info.pGUIDPixFmt = &guid;
    if (PixelFormatLookup(&info, LOOKUP_FORWARD) != WMP_errSuccess) continue;
    ++known;
    const xpsImageFormat_t& f = row.format;
    EXPECT_EQ(uint32_t(f.bitsPerPixel), info.cbitUnit);
    if (!(f.flags & XPSIMG_RGBE)) {
      EXPECT_EQ(uint32_t(f.channels), info.cChannel);
    }
    EXPECT_EQ((f.flags & XPSIMG_ALPHA) != 0, (info.grBit & PK_pixfmtHasAlpha) != 0);
    EXPECT_EQ((f.flags & XPSIMG_PREMULTIPLIED) != 0, (info.grBit & PK_pixfmtPreMul) != 0);
    // Packed 5:5:5, 5:6:5 and 10:10:10 colour is BGR here, a channel order jxrlib does not flag; its RGBE
    // counts the exponent as a fourth channel.
    if (!(f.flags & (XPSIMG_555 | XPSIMG_101010)) && row.lastByte != 0x0A) {
      EXPECT_EQ((f.flags & XPSIMG_BGR) != 0, (info.grBit & PK_pixfmtBGR) != 0);
    }
    EXPECT_EQ(f.paletteSize, 0);
  }
  EXPECT_GE(known, 55);
  // Published identifiers of a few rows, as jxrlib declares them.
  const struct {
    const PKPixelFormatGUID* guid;
    uint32_t flags;
    int bpc;
  } named[] = {{&GUID_PKPixelFormat24bppBGR, XPSIMG_BGR, 8},
               {&GUID_PKPixelFormat32bppPBGRA, XPSIMG_BGR | XPSIMG_ALPHA | XPSIMG_PREMULTIPLIED, 8},
               {&GUID_PKPixelFormat16bppRGB555, XPSIMG_BGR | XPSIMG_555, 5},
               {&GUID_PKPixelFormat16bppRGB565, XPSIMG_BGR, 5},
               {&GUID_PKPixelFormat32bppRGBE, XPSIMG_RGBE, 8},
               {&GUID_PKPixelFormat64bppRGBHalf, XPSIMG_RGB | XPSIMG_HALF, 16}};
  for (const auto& n : named) {
    xpsImageWmp core;
    ASSERT_TRUE(core.formatDecode(reinterpret_cast<const uint8_t*>(n.guid)));
    EXPECT_EQ(core.format.flags, n.flags);
    EXPECT_EQ(core.format.bitsPerChannel, n.bpc);
  }
  Log log;
  xpsImageWmp core;
  uint8_t unknown[16];
  std::memcpy(unknown, xpsImageWmpGuidPrefix, 15);
  unknown[15] = 0x99;
  EXPECT_FALSE(core.formatDecode(unknown));
  EXPECT_TRUE(log.has("Failed to find matching format"));
  EXPECT_EQ(core.format.channels, 0);
}

TEST(ImageWmp, CorpusMatchesJxrDecApp) {
  Log log;
  ASSERT_TRUE(corpus().ok());
  const auto all = entries();
  ASSERT_GE(all.size(), 25u);
  const auto wins = windows();
  for (const Entry& e : all) {
    SCOPED_TRACE(e.name);
    const xpsImageFormat_t* want = rowFor(e.lastByte);
    ASSERT_NE(want, nullptr);
    auto part = imgtest::makePart(corpus().bytes(e.name + ".jxr"), opcTypeHdPhoto);
    auto& core = *static_cast<xpsImageWmp*>(part->imageCore());
    xpsImageFormat_t f{};
    ASSERT_TRUE(core.getPixelFormat(*part, f)) << log.texts();
    EXPECT_EQ(f.flags, want->flags);
    EXPECT_EQ(f.channels, want->channels);
    EXPECT_EQ(f.bitsPerPixel, want->bitsPerPixel);
    EXPECT_EQ(f.bitsPerChannel, want->bitsPerChannel);
    EXPECT_EQ(core.isAlpha(*part), e.alphaChannel >= 0);
    EXPECT_EQ(core.hasAlphaPlane, e.planar);
    EXPECT_FALSE(core.query(*part));
    xpsImageSize_t res{};
    ASSERT_TRUE(core.getResolution(*part, res));
    EXPECT_FLOAT_EQ(res.w, 96.0f);
    EXPECT_FLOAT_EQ(res.h, 96.0f);
    const uint32_t bpp = uint32_t(f.bitsPerPixel);
    for (size_t k = 0; k < wins.size(); ++k) {
      const xpsImageRect_t& r = wins[k];
      SCOPED_TRACE(testing::Message() << "window " << r.left << "," << r.top << "," << r.right << "," << r.bottom);
      const int ww = r.right - r.left, wh = r.bottom - r.top;
      rasterKit::GuardedPlane plane(ww, wh, int(bpp));
      plane.clear(0x5A);
      const uint64_t rowBytes = (uint64_t(ww) * bpp + 7) / 8;
      const uint64_t size = uint64_t(wh - 1) * plane.stride() + rowBytes;
      ASSERT_TRUE(core.decode(*part, r, plane.data(), size, uint32_t(plane.stride()), nullptr, 0, 0)) << log.texts();
      EXPECT_EQ(plane.guardDamage(), "");
      const std::string region = corpus().bytes(e.name + ".win" + std::to_string(k) + ".raw");
      ASSERT_EQ(region.size(), rowBytes * wh);
      // 32bppBGR pixels end in a padding byte that neither decoder promises: compare colour only.
      if (f.bitsPerPixel == 32 && f.channels == 3 && (f.flags & XPSIMG_BGR) && !(f.flags & XPSIMG_101010))
        for (int y = 0; y < wh; ++y)
          for (int x = 0; x < ww; ++x) plane.row(y)[x * 4 + 3] = uint8_t(region[size_t(y) * rowBytes + x * 4 + 3]);
      const xpsImageRect_t local{0, 0, ww, wh};
      EXPECT_EQ(imgtest::windowMismatches(plane.data(), uint32_t(plane.stride()), region, rowBytes, bpp, local), 0u);
      // The region decode equals the same window of the whole decode, too.
      if (f.bitsPerPixel == 32 && f.channels == 3 && (f.flags & XPSIMG_BGR)) continue;
      EXPECT_EQ(imgtest::windowMismatches(plane.data(), uint32_t(plane.stride()), corpus().bytes(e.name + ".raw"),
                                          (uint64_t(e.w) * bpp + 7) / 8, bpp, r),
                0u);
    }
    // The alpha check: the flags of a numpy scan for a planar alpha; both true without one.
    bool allOrNothing = false, opaque = false;
    bool* record[2] = {&allOrNothing, &opaque};
    ASSERT_TRUE(core.decodeForAlphaCheck(*part, nullptr, 0, record, nullptr)) << log.texts();
    if (e.planar) {
      std::istringstream flags(corpus().bytes(e.name + ".alpha"));
      int a = -1, o = -1;
      flags >> a >> o;
      EXPECT_EQ(allOrNothing, a == 1);
      EXPECT_EQ(opaque, o == 1);
    } else {
      EXPECT_TRUE(allOrNothing);
      EXPECT_TRUE(opaque);
    }
    // A second query reads nothing again.
    const uint8_t* before = core.profile;
    EXPECT_TRUE(core.queryInfo(*part));
    EXPECT_EQ(core.profile, before);
  }
  EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

TEST(ImageWmp, RefusalsAndHostileFiles) {
  ASSERT_TRUE(corpus().ok());
  {
    Log log;
    auto part = imgtest::makePart(corpus().bytes("24bppRGB.jxr"), opcTypeHdPhoto);
    xpsImageCore& core = *part->imageCore();
    xpsImageDims_t d{};
    ASSERT_TRUE(core.getDimensions(*part, d));
    std::vector<uint8_t> px(size_t(d.width) * 3 * d.height);
    const xpsImageRect_t bad[] = {{-1, 0, 3, 3}, {0, 0, d.width + 1, 3}, {0, 0, 3, d.height + 1}, {4, 0, 4, 3}};
    for (const xpsImageRect_t& r : bad)
      EXPECT_FALSE(core.decode(*part, r, px.data(), px.size(), uint32_t(d.width) * 3, nullptr, 0, 0));
    EXPECT_FALSE(core.decode(*part, {0, 0, d.width, d.height}, px.data(), px.size() - 1, uint32_t(d.width) * 3,
                             nullptr, 0, 0));
    EXPECT_EQ(log.log.count(), 5u);
    EXPECT_FALSE(core.encode(*part, px.data(), uint32_t(d.width) * 3, nullptr, 0));
    uint32_t count = 4;
    EXPECT_FALSE(core.getPalette(*part, nullptr, count));
    char16_t name[32];
    ASSERT_TRUE(part->storeName(name, 32, 7));
    EXPECT_EQ(std::u16string(name), u"/Image_7.wmp");
  }
  // An identifier outside the table refuses the query.
  {
    Log log;
    std::string bytes = corpus().bytes("24bppRGB.jxr");
    const std::string id(reinterpret_cast<const char*>(xpsImageWmpGuidPrefix), 15);
    const size_t at = bytes.find(id);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 15] = char(0x99);
    auto part = imgtest::makePart(bytes, opcTypeHdPhoto);
    xpsImageDims_t d{};
    EXPECT_FALSE(part->imageCore()->getDimensions(*part, d));
    EXPECT_TRUE(log.has("Failed to find matching format"));
    EXPECT_THROW(part->imageCore()->isAlpha(*part), cmnException);
  }
  // Container values jxrlib would assert on are refused before it reads them: an orientation of 8 or
  // more, a caption of the wrong type, a string whose data lie past the end.
  {
    const std::string good = corpus().bytes("24bppRGB.jxr");
    const uint32_t ifd = uint32_t(uint8_t(good[4])) | uint32_t(uint8_t(good[5])) << 8;
    const uint16_t n = uint16_t(uint8_t(good[ifd]) | uint8_t(good[ifd + 1]) << 8);
    size_t orientation = 0;
    for (uint16_t i = 0; i < n; ++i)
      if (uint8_t(good[ifd + 2 + i * 12]) == 0x02 && uint8_t(good[ifd + 3 + i * 12]) == 0xBC) orientation = ifd + 2 + i * 12;
    ASSERT_NE(orientation, 0u);
    auto patch = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
      std::string b = good;
      const uint32_t f[4] = {tag, type, count, value};
      for (int k = 0; k < 4; ++k)
        for (int j = 0; j < (k < 2 ? 2 : 4); ++j) b[orientation + (k < 2 ? k * 2 : 4 + (k - 2) * 4) + j] = char(f[k] >> (8 * j));
      return b;
    };
    for (const std::string& bytes : {patch(0xBC02, 4, 1, 9), patch(0x9C9B, 4, 1, 0), patch(0x010F, 2, 40, 0x7FFFFF00u),
                                     patch(0x9C9B, 1, 4, 0x00410041u)}) {
      Log log;
      auto part = imgtest::makePart(bytes, opcTypeHdPhoto);
      xpsImageDims_t d{};
      EXPECT_FALSE(part->imageCore()->getDimensions(*part, d));
      EXPECT_TRUE(log.has("/Images/a.img: Unsupported or damaged HD Photo container")) << log.texts();
    }
    Log log;
    auto part = imgtest::makePart(patch(0xBC02, 4, 1, 7), opcTypeHdPhoto);  // a valid orientation passes
    xpsImageDims_t d{};
    EXPECT_TRUE(part->imageCore()->getDimensions(*part, d)) << log.texts();
  }
  // Truncation at every eighth and a read failing half way: false with a report, never a crash.
  for (const char* name : {"24bppRGB", "32bppBGRA_planar", "48bppRGBHalf", "16bppBGR565"}) {
    SCOPED_TRACE(name);
    const std::string bytes = corpus().bytes(std::string(name) + ".jxr");
    for (int k = 0; k <= 8; ++k) {
      Log log;
      auto part = k == 8 ? imgtest::makePart(bytes, opcTypeHdPhoto, bytes.size() / 2)
                         : imgtest::makePart(bytes.substr(0, bytes.size() * k / 8), opcTypeHdPhoto);
      xpsImageCore& core = *part->imageCore();
      xpsImageFormat_t f{};
      xpsImageDims_t d{};
      if (!core.getPixelFormat(*part, f) || !core.getDimensions(*part, d)) {
        EXPECT_GT(log.log.count(), 0u);
        continue;
      }
      const uint64_t rowBytes = (uint64_t(d.width) * uint32_t(f.bitsPerPixel) + 7) / 8;
      std::vector<uint8_t> px(size_t(rowBytes * d.height));
      EXPECT_FALSE(core.decode(*part, {0, 0, d.width, d.height}, px.data(), px.size(), uint32_t(rowBytes), nullptr, 0, 0));
      EXPECT_TRUE(log.has("Failed to decode image")) << log.texts();
    }
  }
}

// Damaged coded data: jxrlib's decoder reads wildly, divides by zero or asserts on a good share of
// small changes to it (about one change in ten here). Whatever it does, the decode and the alpha
// check end with an answer (false with a report, or true) and this process goes on.
TEST(ImageWmp, DamagedCodedDataEndsInAnAnswer) {
  uint32_t seed = 45;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  int failed = 0, decoded = 0;
  for (const char* name : {"24bppRGB", "8bppGray", "32bppBGRA_planar", "32bppBGRA_interleaved"}) {
    SCOPED_TRACE(name);
    const std::string good = corpus().bytes(std::string(name) + ".jxr");
    // The coded data start at the image offset (tag 0xBCC0); its first bytes are the stream header.
    const uint32_t ifd = uint32_t(uint8_t(good[4])) | uint32_t(uint8_t(good[5])) << 8;
    const uint16_t n = uint16_t(uint8_t(good[ifd]) | uint8_t(good[ifd + 1]) << 8);
    uint32_t coded = 0;
    for (uint16_t i = 0; i < n; ++i) {
      const size_t e = ifd + 2 + size_t(i) * 12;
      if (uint8_t(good[e]) == 0xC0 && uint8_t(good[e + 1]) == 0xBC)
        for (int j = 0; j < 4; ++j) coded |= uint32_t(uint8_t(good[e + 8 + j])) << (8 * j);
    }
    ASSERT_GT(coded, 0u);
    ASSERT_LT(coded + 16, good.size());
    for (int k = 0; k < 40; ++k) {
      std::string bytes = good;
      for (uint32_t c = 1u << (k % 4); c; --c)
        bytes[coded + 8 + next() % (bytes.size() - coded - 8)] = char(next());
      Log log;
      auto part = imgtest::makePart(bytes, opcTypeHdPhoto);
      xpsImageCore& core = *part->imageCore();
      xpsImageFormat_t f{};
      xpsImageDims_t d{};
      ASSERT_TRUE(core.getPixelFormat(*part, f) && core.getDimensions(*part, d)) << log.texts();
      const uint64_t rowBytes = (uint64_t(d.width) * uint32_t(f.bitsPerPixel) + 7) / 8;
      std::vector<uint8_t> px(size_t(rowBytes * d.height));
      if (core.decode(*part, {0, 0, d.width, d.height}, px.data(), px.size(), uint32_t(rowBytes), nullptr, 0, 0)) {
        ++decoded;
      } else {
        ++failed;
        EXPECT_TRUE(log.has("/Images/a.img: Failed to decode image")) << log.texts();
      }
      bool allOrNothing = false, opaque = false;
      bool* flags[2] = {&allOrNothing, &opaque};
      std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
      const uint32_t before = log.log.count();
      if (!core.decodeForAlphaCheck(*part, row.data(), uint32_t(row.size()), flags, nullptr)) {
        EXPECT_GT(log.log.count(), before);
      }
    }
  }
  // Both kinds happen: the changes reach the decoder's failures and leave some files decodable.
  EXPECT_GT(failed, 0);
  EXPECT_GT(decoded, 0);
}

}  // namespace
