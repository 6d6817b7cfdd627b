// The PNG codec core against Pillow's decodes of a corpus written at test time by a raw chunk writer:
// every colour type and depth, interlaced or not, transparency into the separate alpha plane, palettes,
// resolutions and profiles; windows on every edge into guarded planes; the row-by-row alpha check; the
// encoder's forms checked by pngcheck and read back by Pillow; hostile files.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/opc/opc_part_types.h"
#include "image/image_png.h"
#include "raster/color_value.h"
#include "tests/image/image_test_support.h"
#include "tests/raster/raster_kit.h"

namespace {

using imgtest::Log;

struct Entry {
  std::string name;
  int w, h, colorType, depth;
  bool interlaced;
  double dpix, dpiy;
  bool icc, trns;
};

// The script runs on the first call and its files serve the whole process. Tests assert ok()
// before they read anything.
const imgtest::ScriptCorpus& corpus() {
  static imgtest::ScriptCorpus c("tovrel_png_corpus_", "make_pngs.py");
  return c;
}

// Parses the manifest afresh on each call. A line needs ten fields: name, width, height, colour
// type, depth, interlacing, two resolutions, profile and transparency.
std::vector<Entry> entries() {
  std::vector<Entry> all;
  for (const auto& r : corpus().manifest())
    all.push_back({r[0], std::stoi(r[1]), std::stoi(r[2]), std::stoi(r[3]), std::stoi(r[4]), r[5] == "1",
                   std::stod(r[6]), std::stod(r[7]), r[8] == "1", r[9] == "1"});
  return all;
}

std::unique_ptr<xpsImage> pngPart(const std::string& bytes, uint64_t failAt = ~uint64_t(0)) {
  return imgtest::makePart(bytes, opcTypePng, failAt);
}

// The flags the decoder should report, except XPSIMG_ALPHA_BINARY, which the caller masks out. An
// interlaced 8-bit gray image with tRNS gives gray, interlaced, alpha and alpha plane together.
uint32_t expectedFlags(const Entry& e) {
  // Indexed by PNG colour type; 1 and 5 don't exist in the format and hold 0. The two gray types
  // get their gray or bilevel flag below, because that depends on the depth.
  static const uint32_t byType[7] = {0, 0, XPSIMG_RGB, XPSIMG_RGB | XPSIMG_INDEXED, XPSIMG_ALPHA, 0,
                                     XPSIMG_RGB | XPSIMG_ALPHA};
  uint32_t f = byType[e.colorType];
  if (e.colorType == 0 || e.colorType == 4) f |= e.depth == 1 ? XPSIMG_BILEVEL : XPSIMG_GRAY;
  if (e.interlaced) f |= XPSIMG_INTERLACED;
  if (e.trns) f |= XPSIMG_ALPHA | XPSIMG_ALPHA_PLANE;
  return f;
}

// A palette pixel counts as one channel, its index, and the alpha of types 4 and 6 counts as a
// channel.
int channelsOf(int colorType) { return colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1; }

// Alpha-plane bits or bytes of a window that differ from the expected per-pixel alpha.
int alphaMismatches(const rasterKit::GuardedPlane& plane, const std::string& want, int w, const xpsImageRect_t& r,
                    bool binary) {
  int bad = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      // The expected alpha covers the whole image at one byte a pixel, while the plane starts at
      // the window's corner. Hence image coordinates here and window coordinates in the next line.
      const uint8_t expect = uint8_t(want[size_t(y) * w + x]);
      const uint64_t got = plane.get(x - r.left, y - r.top);
      // In a one-bit plane, an expected alpha other than 0 has to be a set bit; otherwise the byte
      // must match exactly.
      bad += binary ? (got != (expect ? 1u : 0u)) : (got != expect);
    }
  return bad;
}

TEST(ImagePng, CorpusMatchesPillow) {
  Log log;
  ASSERT_TRUE(corpus().ok());
  const auto all = entries();
  ASSERT_GE(all.size(), 50u);
  for (const Entry& e : all) {
    SCOPED_TRACE(e.name);
    const std::string bytes = corpus().bytes(e.name + ".png");
    const std::string raw = corpus().bytes(e.name + ".raw");
    const int ch = channelsOf(e.colorType);
    const uint32_t bpp = uint32_t(ch * e.depth);
    // Rows are packed and rounded up to whole bytes: 29 pixels of 1 bit take (29 + 7) / 8 = 4
    // bytes.
    const uint64_t rowBytes = (uint64_t(e.w) * bpp + 7) / 8;
    ASSERT_EQ(raw.size(), rowBytes * e.h);
    auto part = pngPart(bytes);
    xpsImageCore& core = *part->imageCore();
    xpsImageFormat_t f{};
    ASSERT_TRUE(core.getPixelFormat(*part, f)) << log.texts();
    // Taken from the decoder, because the manifest doesn't say whether a palette's alpha is all or
    // nothing. It sets the depth of the alpha plane below; for transparency outside palettes the
    // flag is then required.
    const bool binaryAlpha = e.trns && (f.flags & XPSIMG_ALPHA_BINARY);
    EXPECT_EQ(f.flags & ~uint32_t(XPSIMG_ALPHA_BINARY), expectedFlags(e));
    EXPECT_EQ(f.channels, ch);
    EXPECT_EQ(f.bitsPerChannel, e.depth);
    EXPECT_EQ(f.bitsPerPixel, int(bpp));
    EXPECT_EQ(core.isAlpha(*part), e.trns || e.colorType == 4 || e.colorType == 6);
    EXPECT_EQ(core.query(*part), e.colorType == 3 || (e.colorType == 0 && (e.depth == 2 || e.depth == 4)));
    if (e.trns && e.colorType != 3) {
      EXPECT_TRUE(binaryAlpha);
    }
    xpsImageSize_t res{};
    ASSERT_TRUE(core.getResolution(*part, res));
    // Files without a resolution fall back to 96 dpi.
    EXPECT_NEAR(res.w, e.dpix > 0 ? e.dpix : 96.0, 1e-3);
    EXPECT_NEAR(res.h, e.dpiy > 0 ? e.dpiy : 96.0, 1e-3);
    const uint8_t* icc = nullptr;
    uint32_t iccSize = 0;
    ASSERT_EQ(core.getEmbeddedProfile(*part, icc, iccSize), e.icc);
    if (e.icc) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(icc), iccSize), corpus().bytes(e.name + ".icc"));
    }
    // Only tRNS transparency goes to a separate plane. Colour types 4 and 6 keep their alpha among
    // the pixel samples and are decoded with a null plane.
    const std::string alphaWant = e.trns ? corpus().bytes(e.name + ".alpha") : "";
    for (const xpsImageRect_t& r : imgtest::edgeWindows(e.w, e.h)) {
      SCOPED_TRACE(testing::Message() << "window " << r.left << "," << r.top << "," << r.right << "," << r.bottom);
      const int ww = r.right - r.left, wh = r.bottom - r.top;
      rasterKit::GuardedPlane plane(ww, wh, int(bpp));
      // The fill is not zero, so pixels the decoder skips don't pass for black ones.
      plane.clear(0x5A);
      const uint32_t stride = uint32_t(plane.stride());
      // The smallest size that holds the window: full strides for all rows but the last, which
      // counts its used bytes only. Eleven 1-bit pixels in the last row add 2 bytes.
      const uint64_t size = uint64_t(wh - 1) * stride + (uint64_t(ww) * bpp + 7) / 8;
      rasterKit::GuardedPlane alpha(ww, wh, binaryAlpha ? 1 : 8);
      alpha.clear(0x33);
      const uint64_t alphaSize = uint64_t(wh - 1) * alpha.stride() + (uint64_t(ww) * (binaryAlpha ? 1 : 8) + 7) / 8;
      ASSERT_TRUE(core.decode(*part, r, plane.data(), size, stride, e.trns ? alpha.data() : nullptr,
                              e.trns ? alphaSize : 0, uint32_t(alpha.stride())))
          << log.texts();
      EXPECT_EQ(plane.guardDamage(), "");
      EXPECT_EQ(imgtest::windowMismatches(plane.data(), stride, raw, rowBytes, bpp, r), 0u);
      if (e.trns) {
        EXPECT_EQ(alpha.guardDamage(), "");
        EXPECT_EQ(alphaMismatches(alpha, alphaWant, e.w, r, binaryAlpha), 0);
      }
    }
    if (e.colorType == 3) {
      const std::string pal = corpus().bytes(e.name + ".pal");
      const int n = core.getPaletteCount();
      // The count follows from the depth and not from the length of the PLTE chunk: depth 4 gives
      // 16 entries.
      EXPECT_EQ(n, 1 << e.depth);
      std::vector<qzrColorValue_t> pe(static_cast<size_t>(n));
      // Goes in as the room in the array and comes back as the number of entries copied.
      uint32_t count = uint32_t(n);
      ASSERT_TRUE(core.getPalette(*part, pe.data(), count));
      EXPECT_EQ(count, uint32_t(n));
      ASSERT_GE(pal.size(), size_t(n) * 3);
      for (int i = 0; i < n; ++i) {
        // The file stores red, green, blue and the entry holds them the other way round: 10, 20,
        // 30 in the .pal file becomes 30, 20, 10 in u8[0] to u8[2].
        EXPECT_EQ(pe[size_t(i)].channels.u8[2], uint8_t(pal[size_t(i) * 3]));
        EXPECT_EQ(pe[size_t(i)].channels.u8[1], uint8_t(pal[size_t(i) * 3 + 1]));
        EXPECT_EQ(pe[size_t(i)].channels.u8[0], uint8_t(pal[size_t(i) * 3 + 2]));
        EXPECT_EQ(pe[size_t(i)].flags, 9);
        EXPECT_EQ(pe[size_t(i)].count, 3);
        // Holds for palettes with tRNS as well: their transparency arrives in the alpha plane and
        // is not repeated in the entries.
        EXPECT_EQ(pe[size_t(i)].alpha, 1.0f);
      }
    }
  }
  EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

// The row-by-row alpha check hands over the decoder's rows, 16-bit samples included; interlaced images
// are not examined row by row.
TEST(ImagePng, AlphaCheckRows) {
  Log log;
  ASSERT_TRUE(corpus().ok());
  for (const char* name : {"ct6_d8", "ct6_d16", "ct4_d16", "ct3_d4", "trns_rgb8", "ct6_d8_i", "ct0_d1"}) {
    SCOPED_TRACE(name);
    Entry e{};
    for (const Entry& x : entries())
      if (x.name == name) e = x;
    const std::string raw = corpus().bytes(e.name + ".raw");
    const size_t rowBytes = (size_t(e.w) * channelsOf(e.colorType) * e.depth + 7) / 8;
    auto part = pngPart(corpus().bytes(e.name + ".png"));
    // What the callback needs and counts: the expected rows, the rows seen, those that were wrong
    // or out of order, and the row count at which it asks to stop.
    struct Record {
      const std::string* raw;
      size_t rowBytes;
      uint32_t rows = 0, bad = 0, stopAt;
    } rec{&raw, rowBytes, 0, 0, 7};
    // The lambda captures nothing; its state comes back through the pointer handed to
    // decodeForAlphaCheck.
    auto cb = [](uint8_t* row, uint32_t index, void* r) {
      auto& k = *static_cast<Record*>(r);
      // A row counts as bad when its index is not the next one or its bytes differ from the raw
      // file at index * rowBytes.
      if (index != k.rows || std::memcmp(row, k.raw->data() + index * k.rowBytes, k.rowBytes) != 0) ++k.bad;
      ++k.rows;
      // The seventh row returns false, which ends the walk early. The decoder still reports
      // success, so stopping is not an error.
      return k.rows < k.stopAt;
    };
    std::vector<uint8_t> row(rowBytes);
    // One byte too little must be refused before a row is delivered. The same record serves the
    // next call, so a row counted here would upset the check for seven rows.
    EXPECT_FALSE(part->imageCore()->decodeForAlphaCheck(*part, row.data(), uint32_t(rowBytes - 1), &rec, cb));
    EXPECT_TRUE(log.has("Scan size is smaller than row size"));
    const bool ok = part->imageCore()->decodeForAlphaCheck(*part, row.data(), uint32_t(rowBytes), &rec, cb);
    EXPECT_EQ(ok, !e.interlaced);
    EXPECT_EQ(rec.rows, e.interlaced ? 0u : 7u);
    EXPECT_EQ(rec.bad, 0u);
  }
}

TEST(ImagePng, PaletteAndWindowChecks) {
  Log log;
  ASSERT_TRUE(corpus().ok());
  auto part = pngPart(corpus().bytes("trns_pal8_graded.png"));
  xpsImageCore& core = *part->imageCore();
  // Larger than the 256 entries an 8-bit palette has, so the first refusal is due to the missing
  // palette and not to a lack of room.
  qzrColorValue_t entries[300];
  uint32_t count = 300;
  // The palette is copied by the first decode.
  EXPECT_FALSE(core.getPalette(*part, entries, count));
  // A missing palette clears the count, whereas too small an array leaves it as it was, as the 255
  // further down shows.
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(log.has("/Images/a.img: Palette does not exist."));
  // The alpha depth is known only after a query has read the headers: 0 here, 8 once the
  // dimensions have been asked for.
  EXPECT_EQ(core.getAlphaBits(), 0u);
  xpsImageDims_t d{};
  ASSERT_TRUE(core.getDimensions(*part, d));
  EXPECT_EQ(core.getAlphaBits(), 8u);
  // One byte a pixel for the 8-bit indices and one for the graded alpha, so both planes have the
  // same size.
  std::vector<uint8_t> px(size_t(d.width) * d.height), alpha(px.size());
  // Stride 0 is the packed row.
  ASSERT_TRUE(core.decode(*part, {0, 0, d.width, d.height}, px.data(), px.size(), 0, alpha.data(), alpha.size(), 0));
  EXPECT_EQ(std::string(px.begin(), px.end()), corpus().bytes("trns_pal8_graded.raw"));
  EXPECT_EQ(std::string(alpha.begin(), alpha.end()), corpus().bytes("trns_pal8_graded.alpha"));
  // One entry short of the 256 that the palette needs, to hit the limit exactly.
  count = 255;
  EXPECT_FALSE(core.getPalette(*part, entries, count));
  EXPECT_TRUE(log.has("Not enough room in array[255] to copy 256 colors."));
  EXPECT_EQ(count, 255u);
  // Windows outside the image, destinations or alpha planes too small: refused with a report.
  const uint32_t before = log.log.count();
  const xpsImageRect_t bad[] = {{-1, 0, 3, 3}, {0, 0, d.width + 1, 3}, {0, 0, 3, d.height + 1}, {4, 0, 4, 3}};
  for (const xpsImageRect_t& r : bad) EXPECT_FALSE(core.decode(*part, r, px.data(), px.size(), 0, nullptr, 0, 0));
  EXPECT_FALSE(core.decode(*part, {0, 0, d.width, d.height}, px.data(), px.size() - 1, 0, nullptr, 0, 0));
  // The pixel buffer is large enough here, so the refusal has to come from the alpha plane's own
  // size check.
  EXPECT_FALSE(core.decode(*part, {0, 0, d.width, d.height}, px.data(), px.size(), 0, alpha.data(), alpha.size() - 1,
                           0));
  EXPECT_EQ(log.log.count(), before + 7);
  // A binary palette gets a one-bit plane and alphaBits 1.
  auto binary = pngPart(corpus().bytes("trns_pal8_binary.png"));
  xpsImageFormat_t f{};
  ASSERT_TRUE(binary->imageCore()->getPixelFormat(*binary, f));
  EXPECT_TRUE(f.flags & XPSIMG_ALPHA_BINARY);
  EXPECT_EQ(binary->imageCore()->getAlphaBits(), 1u);
  char16_t name[32];
  ASSERT_TRUE(part->storeName(name, 32, 3));
  EXPECT_EQ(std::u16string(name), u"/Image_3.png");
}

// ---- encoder ------------------------------------------------------------------------------------
struct EncodeCase {
  const char* name;
  uint32_t flags;
  int channels, bitsPerChannel;
  bool withPlane;
  const char* pillowMode;  // what the file reads back as
};

// Checks the mode, then writes the samples to .raw and the resolution and transparency to .info.
// 16-bit gray comes out as little-endian pairs and other modes as single bytes. An empty result
// means that the command failed, for instance on a wrong mode.
std::string pillowRead(const std::string& path, const char* expectMode) {
  const std::string cmd = "/usr/bin/python3 -c \"import sys,numpy;from PIL import Image;im=Image.open(sys.argv[1]);"
                          "assert im.mode==sys.argv[2],im.mode;a=numpy.asarray(im);"
                          "a=a.astype('<u2') if sys.argv[2] in ('I','I;16') else a.astype('u1');"
                          "open(sys.argv[1]+'.raw','wb').write(a.tobytes());"
                          "open(sys.argv[1]+'.info','w').write(repr(im.info.get('dpi'))+' '+repr(im.info.get('transparency')))\" " +
                          path + " '" + expectMode + "'";
  if (std::system(cmd.c_str()) != 0) return "";
  return imgtest::readAll(path + ".raw");
}

TEST(ImagePng, EncoderFormsPassPngcheckAndReadBack) {
  Log log;
  tsupport::TempDir dir("tovrel_png_encode_");
  const int w = 29, h = 11;
  const EncodeCase cases[] = {
      {"rgb", XPSIMG_RGB, 3, 8, false, "RGB"},
      {"rgba", XPSIMG_RGB | XPSIMG_ALPHA, 4, 8, false, "RGBA"},
      {"bgr", XPSIMG_BGR, 3, 8, false, "RGB"},
      {"rgb_plane", XPSIMG_RGB | XPSIMG_ALPHA | XPSIMG_ALPHA_PLANE, 3, 8, true, "RGBA"},
      {"bgr_bitplane", XPSIMG_BGR | XPSIMG_ALPHA | XPSIMG_ALPHA_PLANE | XPSIMG_ALPHA_BINARY, 3, 8, true, "RGBA"},
      {"gray", XPSIMG_GRAY, 1, 8, false, "L"},
      {"gray16", XPSIMG_GRAY, 1, 16, false, "I"},
      {"gray_plane", XPSIMG_GRAY | XPSIMG_ALPHA_PLANE, 1, 8, true, "LA"},
      {"bilevel_key", XPSIMG_BILEVEL | XPSIMG_ALPHA, 1, 1, false, "1"},
  };
  // The fixed seed gives the same pixels on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (const EncodeCase& k : cases) {
    SCOPED_TRACE(k.name);
    const uint32_t bpp = uint32_t(k.channels * k.bitsPerChannel);
    // For 8-bit RGB the row has 29 * 24 / 8 = 87 bytes and the stride is 90. The padding is filled
    // with random bytes too, so an encoder that ignored the stride would produce wrong pixels.
    const uint32_t stride = (w * bpp + 7) / 8 + 3;  // padded rows
    std::vector<uint8_t> px(size_t(stride) * h), alpha(size_t(w) * h);
    for (auto& b : px) b = uint8_t(rng());
    for (auto& b : alpha) b = uint8_t(rng());
    // makePart hands back the stream it puts under the part, through which the test reads the
    // written file after encoding.
    imgtest::BytesStream* stream = nullptr;
    auto part = imgtest::makePart("", opcTypePng, ~uint64_t(0), &stream);
    xpsImageCore& core = *part->imageCore();
    // The encoder is told size, resolution and format through these fields and not through
    // arguments, so they have to be set before encode.
    core.width = w;
    core.height = h;
    core.resolutionX = 300;
    core.resolutionY = 150;
    core.format = {k.flags, k.channels, int32_t(bpp), k.bitsPerChannel, 0};
    // A bit plane has (29 + 7) / 8 = 4 bytes a row and a byte plane has 29. The alpha buffer is
    // sized for the larger of the two.
    const uint32_t alphaStride = (k.flags & XPSIMG_ALPHA_BINARY) ? (w + 7) / 8 : w;
    ASSERT_TRUE(core.encode(*part, px.data(), stride, k.withPlane ? alpha.data() : nullptr, alphaStride))
        << log.texts();
    // Encoding changes a BGR format to RGB on the core, to match what the file holds. The checks
    // below therefore go by the flags of the case and not by those of the core.
    if (k.flags & XPSIMG_BGR) {
      EXPECT_EQ(core.format.flags & (XPSIMG_BGR | XPSIMG_RGB), uint32_t(XPSIMG_RGB));
    }
    const std::string path = dir.file(std::string(k.name) + ".png");
    imgtest::writeAll(path, stream->bytes());
    // The checker's output goes to a file and is shown only if it finds fault with the PNG.
    EXPECT_EQ(std::system(("pngcheck -v " + path + " >" + path + ".check 2>&1").c_str()), 0)
        << imgtest::readAll(path + ".check");
    const std::string back = pillowRead(path, k.pillowMode);
    // What Pillow should read: the rows (BGR turned round, the alpha plane interleaved).
    std::string want;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = px.data() + size_t(y) * stride;
        if (k.bitsPerChannel == 1) {
          // One byte of 0 or 1 a pixel, the same values that pillowRead writes for mode 1.
          want += char(imgtest::bitAt(p, uint64_t(x)));
          continue;
        }
        // 16-bit gray gives 2 bytes, taken in the order they have in memory. They match the
        // little-endian pairs of the .raw file, although PNG itself stores the high byte first.
        const int bytes = k.channels * k.bitsPerChannel / 8;
        std::string pixel(reinterpret_cast<const char*>(p) + x * bytes, size_t(bytes));
        if (k.flags & XPSIMG_BGR) std::swap(pixel[0], pixel[2]);
        want += pixel;
        if (k.withPlane) {
          const uint8_t* a = alpha.data() + size_t(y) * alphaStride;
          // A set bit of a one-bit plane has to come back as 255 and a clear one as 0; the bytes
          // of an 8-bit plane come back unchanged.
          want += char((k.flags & XPSIMG_ALPHA_BINARY) ? (imgtest::bitAt(a, uint64_t(x)) ? 255 : 0) : a[x]);
        }
      }
    ASSERT_EQ(back.size(), want.size());
    // Compared as a truth value, so a failure doesn't print the binary data.
    EXPECT_TRUE(back == want);
    const std::string info = imgtest::readAll(path + ".info");
    // PNG keeps whole pixels per metre, so the values don't come back exactly: 300 / 0.0254 is
    // rounded to 11811, which reads as 299.9994 dpi, and 150 dpi reads as 150.0124.
    EXPECT_NE(info.find("(299.9"), std::string::npos) << info;  // 11811 pixels per metre
    EXPECT_NE(info.find(", 150.0"), std::string::npos) << info;  // 5906
    if (std::string(k.name) == "bilevel_key") {
      // The transparency is printed after the resolution. A file without a colour key would give
      // None, so a 0 after a space shows that black was written as the key.
      EXPECT_NE(info.find(" 0"), std::string::npos) << info;
    }
  }
  // A stream that refuses writes, and formats without a PNG form, answer false with a report.
  {
    imgtest::BytesStream* stream = nullptr;
    auto part = imgtest::makePart("", opcTypePng, ~uint64_t(0), &stream);
    // The signature and the IHDR chunk take 8 + 25 = 33 bytes, so a limit of 40 falls into what
    // follows them.
    stream->m_failWriteAt = 40;
    xpsImageCore& core = *part->imageCore();
    core.width = w;
    core.height = h;
    core.format = {XPSIMG_RGB, 3, 24, 8, 0};
    std::vector<uint8_t> px(size_t(w) * 3 * h, 0x42);
    EXPECT_FALSE(core.encode(*part, px.data(), w * 3, nullptr, 0));
    EXPECT_TRUE(log.has("PngLibErr: Write Error")) << log.texts();
    // The same part is used again, but the format is refused with its own message, whose number is
    // the flag value in decimal.
    core.format = {XPSIMG_CMYK, 4, 32, 8, 0};
    EXPECT_FALSE(core.encode(*part, px.data(), w * 4, nullptr, 0));
    EXPECT_TRUE(log.has("Unsupported encoding format. Flags: 64"));
  }
}

// ---- hostile files -------------------------------------------------------------------------------
std::string chunk(const char* type, const std::string& data) {
  // Builds a chunk as PNG stores it: big-endian length, four-letter type, data and checksum. The
  // length counts the data alone, so an empty IEND has length 0 and 12 bytes in all.
  std::string c;
  const uint32_t n = uint32_t(data.size());
  for (int s = 24; s >= 0; s -= 8) c += char(n >> s);
  c += std::string(type, 4) + data;
  // The checksum covers the type and the data but not the length, so the result for the type is
  // the starting value for the data.
  const uint32_t crc = uint32_t(crc32(crc32(0, reinterpret_cast<const Bytef*>(type), 4),
                                      reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
  for (int s = 24; s >= 0; s -= 8) c += char(crc >> s);
  return c;
}
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string ihdr(uint32_t w, uint32_t h, int depth, int type) {
  // Width, height, depth and colour type, then three zeros for compression, filter and no
  // interlacing: 4 + 4 + 1 + 1 + 3 = 13 bytes.
  return chunk("IHDR", be32(w) + be32(h) + char(depth) + char(type) + std::string(3, '\0'));
}
const std::string kSig("\x89PNG\r\n\x1a\n", 8);

// The bytes of one chunk of a file with its header, from the first chunk of `type`.
size_t findChunk(const std::string& file, const char* type) { return file.find(type) - 4; }

TEST(ImagePng, HostileFiles) {
  ASSERT_TRUE(corpus().ok());
  // Truncation at every eighth and a read failing half way: false with a report, the library's rows kept.
  for (const char* name : {"ct2_d8", "ct0_d16_i", "trns_pal4_short_i", "iccp_rgb"}) {
    SCOPED_TRACE(name);
    const std::string bytes = corpus().bytes(std::string(name) + ".png");
    // Steps 0 to 7 cut the file to that many eighths, starting with an empty one. Step 8 keeps all
    // the bytes but lets reads fail from the middle on.
    for (int k = 0; k <= 8; ++k) {
      Log log;
      const bool failing = k == 8;
      auto part = failing ? pngPart(bytes, bytes.size() / 2) : pngPart(bytes.substr(0, bytes.size() * k / 8));
      xpsImageCore& core = *part->imageCore();
      xpsImageFormat_t f{};
      xpsImageDims_t d{};
      // The cut may come before the headers are complete. Then the query has to report, and there
      // are no dimensions to size the buffers with.
      if (!core.getPixelFormat(*part, f) || !core.getDimensions(*part, d)) {
        EXPECT_GT(log.log.count(), 0u);
        continue;
      }
      const uint64_t rowBytes = (uint64_t(d.width) * uint32_t(f.bitsPerPixel) + 7) / 8;
      std::vector<uint8_t> px(size_t(rowBytes * d.height)), alpha(size_t(d.width) * d.height);
      EXPECT_FALSE(core.decode(*part, {0, 0, d.width, d.height}, px.data(), px.size(), uint32_t(rowBytes),
                               alpha.data(), alpha.size(), uint32_t(d.width)));
      // A second decode on the same core, for an inner window and without an alpha plane: an
      // earlier failure must neither turn into success nor leave the core unusable.
      EXPECT_FALSE(core.decode(*part, {3, 2, d.width - 1, d.height}, px.data(), px.size(), uint32_t(rowBytes),
                               nullptr, 0, 0));
      EXPECT_TRUE(log.has("PngLibErr: Read Error")) << log.texts();
    }
  }
  const std::string good = corpus().bytes("ct3_d8.png");
  // The place where the cases below insert their chunks. A profile belongs before the palette, so
  // the iCCP cases fit here, while a tRNS chunk in this place comes too early.
  const size_t plte = findChunk(good, "PLTE");
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;  // the query's report, or empty when the query passes and the decode fails
  };
  // An iCCP bomb: 20 MiB of zeros behind a header declaring 20 MiB.
  std::string bomb = be32(20u << 20) + std::string((20u << 20) - 4, '\0');
  std::vector<uint8_t> packed(compressBound(uLong(bomb.size())));
  uLongf packedSize = uLongf(packed.size());
  ASSERT_EQ(compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(bomb.data()), uLong(bomb.size()), 9),
            Z_OK);
  // An iCCP chunk holds a name, here p, its closing zero, a compression method of 0 and the zlib
  // data. Only packedSize bytes are taken, as the buffer was sized for the worst case.
  const std::string iccBomb = chunk("iCCP", std::string("p\0\0", 3) + std::string(packed.begin(), packed.begin() + packedSize));
  // A profile whose data run past its declared size.
  std::string small = be32(16) + std::string(60, 'x');
  packed.assign(compressBound(uLong(small.size())), 0);
  // compress2 reads this as the room available and overwrites it with the length used, so it has
  // to be set again before the second call.
  packedSize = uLongf(packed.size());
  ASSERT_EQ(compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(small.data()), uLong(small.size()), 9),
            Z_OK);
  const std::string iccLong = chunk("iCCP", std::string("p\0\0", 3) + std::string(packed.begin(), packed.begin() + packedSize));
  std::string badIdat = corpus().bytes("ct2_d8.png");
  // Skips the 4-byte length and 4-byte type, then 10 bytes of data, which is past the 2-byte zlib
  // header. The XOR with a value other than zero is sure to change the byte.
  badIdat[findChunk(badIdat, "IDAT") + 8 + 10] ^= 0x55;
  // Only the length and the type are inserted, so the declared 4294967295 bytes are not there, and
  // the message has to show the number unsigned.
  const std::string hugeTrns = good.substr(0, plte) + be32(0xFFFFFFFFu) + "tRNS" + good.substr(plte);
  // Each case breaks one rule. A height of 0x80000000 is read as a signed number and thus shows up
  // as -2147483648; the last two cases have sound headers and fail only on the image data.
  const Case cases[] = {
      {"2,000,000-pixel-wide IHDR", kSig + ihdr(2000000, 4, 8, 0) + chunk("IEND", ""),
       "Invalid image size: [2000000 x 4]"},
      {"negative height", kSig + ihdr(4, 0x80000000u, 8, 0) + chunk("IEND", ""), "Invalid image size: [4 x -2147483648]"},
      {"no IHDR", kSig + chunk("IEND", ""), "Invalid PNG - missing IHDR chunk"},
      {"short IHDR", kSig + be32(13) + "IHDR" + "abc", "Failed to read pixel dims, type and depth from IHDR"},
      {"colour type 5", kSig + ihdr(4, 4, 8, 5) + chunk("IEND", ""), "Unknown PNG color type: 5."},
      {"depth 3", kSig + ihdr(4, 4, 3, 0) + chunk("IEND", ""), "Invalid PNG bit depth 3 for color type 0"},
      {"palette without PLTE", kSig + ihdr(4, 4, 8, 3) + chunk("IEND", ""), "Invalid PNG: Paletted with no PLTE chunk"},
      {"4 GiB tRNS", hugeTrns, "Invalid tRNS chunk of 4294967295 bytes for color type 3"},
      {"gray key of 4 bytes", kSig + ihdr(4, 4, 8, 0) + chunk("tRNS", "abcd") + chunk("IEND", ""),
       "Invalid tRNS chunk of 4 bytes for color type 0"},
      {"iCCP bomb", good.substr(0, plte) + iccBomb + good.substr(plte), "Failed to inflate profile for image"},
      {"iCCP past its size", good.substr(0, plte) + iccLong + good.substr(plte), "Failed to inflate profile for image"},
      {"iCCP name unterminated", good.substr(0, plte) + chunk("iCCP", "namexx") + good.substr(plte),
       "Failed to inflate profile for image"},
      {"damaged IDAT data", badIdat, ""},
      {"IDAT length past the end", good.substr(0, findChunk(good, "IDAT")) + be32(0x7FFFFFF0u) + "IDAT" + "xyz", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log log;
    auto part = pngPart(c.bytes);
    xpsImageCore& core = *part->imageCore();
    xpsImageDims_t d{};
    xpsImageFormat_t f{};
    // The pixel format is asked for only when the dimensions were given. Either failure may leave
    // d partly filled, which the size test below takes into account.
    const bool queried = core.getDimensions(*part, d) && core.getPixelFormat(*part, f);
    if (*c.message) {
      EXPECT_TRUE(log.has(std::string("/Images/a.img: ") + c.message)) << log.texts();
    } else {
      ASSERT_TRUE(queried) << log.texts();
    }
    // A decode from what a failed query kept may succeed (libpng drops bad ancillary chunks); a failing
    // one reports. Damaged image data always fail.
    if (d.width > 0 && d.height > 0 && d.width <= 64 && d.height <= 64) {
      const uint32_t before = log.log.count();
      // Eight bytes a pixel is the widest PNG form, four channels of 16 bits, so one buffer and
      // one stride serve whatever format the case has.
      std::vector<uint8_t> px(size_t(d.width) * 8 * d.height), alpha(size_t(d.width) * d.height);
      const bool ok = core.decode(*part, {0, 0, d.width, d.height}, px.data(), px.size(), uint32_t(d.width) * 8,
                                  alpha.data(), alpha.size(), uint32_t(d.width));
      if (!*c.message) {
        EXPECT_FALSE(ok);
      }
      // Success is allowed for the cases with a message, but a refusal has to add a report of its
      // own, beyond those of the query.
      if (!ok) {
        EXPECT_GT(log.log.count(), before);
      }
    }
  }
  // A damaged IDAT checksum alone decodes normally.
  {
    Log log;
    auto part = pngPart(corpus().bytes("bad_crc.png"));
    xpsImageDims_t d{};
    ASSERT_TRUE(part->imageCore()->getDimensions(*part, d));
    // Three bytes a pixel for 8-bit RGB. The decode below passes stride 0 for packed rows, so the
    // buffer can be compared with the raw file as a whole.
    std::vector<uint8_t> px(size_t(d.width) * 3 * d.height);
    EXPECT_TRUE(part->imageCore()->decode(*part, {0, 0, d.width, d.height}, px.data(), px.size(), 0, nullptr, 0, 0))
        << log.texts();
    EXPECT_EQ(std::string(px.begin(), px.end()), corpus().bytes("bad_crc.raw"));
  }
}

}  // namespace
