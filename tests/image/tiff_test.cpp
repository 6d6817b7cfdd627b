// The TIFF codec core against a corpus made at test time (a raw writer, tiffcp's compressions, the
// images of Ghostscript xpswrite pages): query flags from tiffinfo's report, samples checked by Pillow,
// windows on every edge into guarded planes, colour maps, the row-by-row alpha check, the encoder's
// tags in tiffdump and its files read back by Pillow, and hostile files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/opc/opc_part_types.h"
#include "image/image_tiff.h"
#include "raster/color_value.h"
#include "tests/image/image_test_support.h"
#include "tests/raster/raster_kit.h"

namespace {

using imgtest::Log;

// One manifest row. Fields are filled by position in entries(), so their order here, there and in
// the script's output must change together.
struct Entry {
  std::string name;
  int w, h, photometric, bits, samples, extra, compression;
  double xres, yres;
  int unit;
  bool icc, pillow, tifffile;
};

// The static is built on first use and shared by the tests of this process, so the script's cost
// is paid once. Tests assert ok() before they rely on its files.
const imgtest::ScriptCorpus& corpus() {
  static imgtest::ScriptCorpus c("tovrel_tiff_corpus_", "make_tiffs.py");
  return c;
}

// Parses the manifest afresh on each call and needs 14 columns per row. A column that is not a
// number makes stoi or stod throw.
std::vector<Entry> entries() {
  std::vector<Entry> all;
  for (const auto& r : corpus().manifest())
    all.push_back({r[0], std::stoi(r[1]), std::stoi(r[2]), std::stoi(r[3]), std::stoi(r[4]), std::stoi(r[5]),
                   std::stoi(r[6]), std::stoi(r[7]), std::stod(r[8]), std::stod(r[9]), std::stoi(r[10]), r[11] == "1",
                   r[12] == "1", r[13] == "1"});
  return all;
}

// An unknown name records a failure but does not stop the caller, which goes on with a zeroed
// entry and an empty name.
Entry entry(const std::string& name) {
  for (const Entry& e : entries())
    if (e.name == name) return e;
  ADD_FAILURE() << "no corpus entry " << name;
  return {};
}

// The default failAt is the largest 64-bit value, beyond any offset in the file, so reads succeed
// unless a test asks for a failure point.
std::unique_ptr<xpsImage> tiffPart(const std::string& bytes, uint64_t failAt = ~uint64_t(0)) {
  return imgtest::makePart(bytes, opcTypeTiff, failAt);
}

// The query's flags, from what tiffinfo reports of the file.
uint32_t expectedFlags(const Entry& e) {
  // Only 1-bit gray counts as bilevel, and compression 1, stored raw, is the one form not marked
  // sequential. A 1-bit file with photometric 0 and compression 4 therefore gives BILEVEL,
  // MIN_IS_WHITE and SEQUENTIAL.
  uint32_t f = 0;
  switch (e.photometric) {
    case 0: f = (e.bits == 1 ? XPSIMG_BILEVEL : XPSIMG_GRAY) | XPSIMG_MIN_IS_WHITE; break;
    case 1: f = e.bits == 1 ? XPSIMG_BILEVEL : XPSIMG_GRAY; break;
    case 2: f = XPSIMG_RGB; break;
    case 3: f = XPSIMG_RGB | XPSIMG_INDEXED; break;
    case 5: f = XPSIMG_CMYK; break;
  }
  if (e.extra) f |= XPSIMG_ALPHA;
  if (e.extra == 1) f |= XPSIMG_PREMULTIPLIED;
  if (e.compression != 1) f |= XPSIMG_SEQUENTIAL;
  return f;
}

// Written as !(v > 0) so that a NaN falls back to 96 along with zero and negative values. Unit 3
// is per centimetre: 100 becomes 254.
double expectedDpi(double v, int unit) {
  if (!(v > 0)) return 96;
  return unit == 3 ? v * 2.54 : v;
}

TEST(ImageTiff, CorpusMatchesPillowAndTiffinfo) {
  Log log;
  ASSERT_TRUE(corpus().ok());
  const auto all = entries();
  // The floors here and after the loop make the test fail when the script yields too few files or
  // too few that were cross-checked, instead of passing on a thin corpus.
  ASSERT_GE(all.size(), 55u);
  int pillowChecked = 0, tifffileChecked = 0;
  for (const Entry& e : all) {
    SCOPED_TRACE(e.name);
    pillowChecked += e.pillow;
    tifffileChecked += e.tifffile;
    const std::string raw = corpus().bytes(e.name + ".raw");
    const uint32_t bpp = uint32_t(e.samples * e.bits);
    // The raw files hold rows packed without padding bytes, so a row is rounded up to whole bytes:
    // 27 pixels of 1 bit take 4.
    const uint64_t rowBytes = (uint64_t(e.w) * bpp + 7) / 8;
    ASSERT_EQ(raw.size(), rowBytes * e.h);
    auto part = tiffPart(corpus().bytes(e.name + ".tif"));
    xpsImageCore& core = *part->imageCore();
    xpsImageFormat_t f{};
    ASSERT_TRUE(core.getPixelFormat(*part, f)) << log.texts();
    EXPECT_EQ(f.flags, expectedFlags(e));
    EXPECT_EQ(f.channels, e.samples);
    EXPECT_EQ(f.bitsPerChannel, e.bits);
    EXPECT_EQ(f.bitsPerPixel, int(bpp));
    EXPECT_EQ(core.isAlpha(*part), e.extra != 0);
    // The query is expected to answer true for palette images and for gray below 8 bits, and false
    // for 8-bit and deeper gray, RGB and CMYK.
    EXPECT_EQ(core.query(*part), e.photometric == 3 || (e.photometric <= 1 && e.bits <= 7));
    xpsImageSize_t res{};
    ASSERT_TRUE(core.getResolution(*part, res));
    EXPECT_NEAR(res.w, expectedDpi(e.xres, e.unit), 1e-3);
    EXPECT_NEAR(res.h, expectedDpi(e.yres, e.unit), 1e-3);
    const uint8_t* icc = nullptr;
    uint32_t iccSize = 0;
    ASSERT_EQ(core.getEmbeddedProfile(*part, icc, iccSize), e.icc);
    if (e.icc) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(icc), iccSize), corpus().bytes(e.name + ".icc"));
    }
    for (const xpsImageRect_t& r : imgtest::edgeWindows(e.w, e.h)) {
      SCOPED_TRACE(testing::Message() << "window " << r.left << "," << r.top << "," << r.right << "," << r.bottom);
      const int ww = r.right - r.left, wh = r.bottom - r.top;
      rasterKit::GuardedPlane plane(ww, wh, int(bpp));
      plane.clear(0x5A);
      // The smallest size that can hold the window: the last row counts only its pixel bytes, not
      // the full stride. A decoder that asked for a whole stride there would refuse these calls.
      const uint64_t size = uint64_t(wh - 1) * plane.stride() + (uint64_t(ww) * bpp + 7) / 8;
      ASSERT_TRUE(core.decode(*part, r, plane.data(), size, uint32_t(plane.stride()), nullptr, 0, 0)) << log.texts();
      EXPECT_EQ(plane.guardDamage(), "");
      // The window starts at r.left, which for packed pixels may fall inside a byte of the raw
      // row, so the comparison is made with the pixel size and not by whole rows.
      EXPECT_EQ(imgtest::windowMismatches(plane.data(), uint32_t(plane.stride()), raw, rowBytes, bpp, r), 0u);
    }
    if (e.photometric == 3) {
      const std::string cmap = corpus().bytes(e.name + ".cmap");
      const int n = core.getPaletteCount();
      // A colour map has one entry for each value a sample can take, 16 for 4 bits and 256 for 8.
      // The .cmap file stores three 16-bit values per entry, hence six bytes each.
      ASSERT_EQ(n, 1 << e.bits);
      ASSERT_EQ(cmap.size(), size_t(n) * 6);
      std::vector<qzrColorValue_t> pe(static_cast<size_t>(n));
      uint32_t count = uint32_t(n);
      ASSERT_TRUE(core.getPalette(*part, pe.data(), count));
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
          // Entry i, component c lies at byte (i * 3 + c) * 2, so entry 2's green is at 14. The
          // copy reads it in the host's byte order and avoids an unaligned access.
          uint16_t want = 0;
          std::memcpy(&want, cmap.data() + (size_t(i) * 3 + c) * 2, 2);
          EXPECT_EQ(pe[size_t(i)].channels.u16[c], want);
        }
      EXPECT_EQ(pe[0].flags, 0x22);
      EXPECT_EQ(pe[0].count, 3);
      // One entry too few must be refused outright rather than filled in part.
      count = uint32_t(n - 1);
      EXPECT_FALSE(core.getPalette(*part, pe.data(), count));
    }
  }
  EXPECT_GE(pillowChecked, 50);
  EXPECT_GE(tifffileChecked, 15);  // uncompressed and PackBits files of 1, 8 and 16 bits
  // Only the palette refusals report.
  for (const cmnErrorEvent& ev : log.log) EXPECT_NE(std::string(ev.text).find("Not enough room in array["), std::string::npos);
  // The 255 is n - 1 for a 256-colour map, so the corpus has to keep an 8-bit palette image for
  // this text to appear.
  EXPECT_TRUE(log.has("Not enough room in array[255] to copy 256 colors."));
}

// The alpha check hands over the undecorated scanlines (no white-is-zero inversion) until the callback
// says stop; a buffer smaller than a scanline is refused.
TEST(ImageTiff, AlphaCheckRows) {
  Log log;
  ASSERT_TRUE(corpus().ok());
  for (const char* name : {"rgba_extra2", "gray_alpha_p1_b16", "gray_p1_b8_be", "rgb_lzw_r7", "bilevel_p1_g4_r0"}) {
    SCOPED_TRACE(name);
    const Entry e = entry(name);
    const std::string raw = corpus().bytes(e.name + ".raw");
    const size_t rowBytes = (size_t(e.w) * e.samples * e.bits + 7) / 8;
    auto part = tiffPart(corpus().bytes(e.name + ".tif"));
    // The callback's state, passed through the void pointer. The next expected row index is simply
    // the number of calls so far.
    struct Record {
      const std::string* raw;
      size_t rowBytes;
      uint32_t rows = 0, bad = 0;
    } rec{&raw, rowBytes};
    // The lambda captures nothing, so it can convert to a plain function pointer; all it needs
    // comes through the third argument.
    auto cb = [](uint8_t* row, uint32_t index, void* r) {
      auto& k = *static_cast<Record*>(r);
      if (index != k.rows || std::memcmp(row, k.raw->data() + index * k.rowBytes, k.rowBytes) != 0) ++k.bad;
      // Asks for more until the ninth call, where ++rows gives 9 and the answer turns false. Each
      // file used here needs at least nine rows.
      return ++k.rows < 9;
    };
    std::vector<uint8_t> row(rowBytes);
    // One byte short of a row. The refusal must come before any callback, because rec is reused
    // below: an early call would leave rows above zero and make the next run's first index count
    // as bad.
    EXPECT_FALSE(part->imageCore()->decodeForAlphaCheck(*part, row.data(), uint32_t(rowBytes - 1), &rec, cb));
    EXPECT_TRUE(log.has("Scan size is smaller than row size"));
    // A stop requested by the callback is a normal end, so the result is still true.
    EXPECT_TRUE(part->imageCore()->decodeForAlphaCheck(*part, row.data(), uint32_t(rowBytes), &rec, cb));
    EXPECT_EQ(rec.rows, 9u);
    EXPECT_EQ(rec.bad, 0u);
  }
  // White-is-zero rows reach the alpha check as stored.
  const Entry e = entry("gray_p0_b8_le");
  auto part = tiffPart(corpus().bytes(e.name + ".tif"));
  std::string raw = corpus().bytes(e.name + ".raw");
  std::vector<uint8_t> row(size_t(e.w));
  struct Rec {
    const std::string* raw;
    int w;
    // The .raw file holds the samples as decode returns them, already inverted, so a stored row
    // must be its complement: 10 in the file means 245 in the row.
    bool inverted = true;
  } rec{&raw, e.w};
  EXPECT_TRUE(part->imageCore()->decodeForAlphaCheck(*part, row.data(), uint32_t(row.size()), &rec,
                                                     [](uint8_t* r, uint32_t, void* p) {
                                                       auto& k = *static_cast<Rec*>(p);
                                                       for (int x = 0; x < k.w; ++x)
                                                         k.inverted = k.inverted && r[x] == uint8_t(~uint8_t((*k.raw)[size_t(x)]));
                                                       return false;
                                                     }));
  EXPECT_TRUE(rec.inverted);
}

// ---- encoder ------------------------------------------------------------------------------------
TEST(ImageTiff, EncoderTagsAndReadBack) {
  Log log;
  tsupport::TempDir dir("tovrel_tiff_encode_");
  struct Case {
    const char* name;
    uint32_t flags;
    int channels, bits;
    bool plane;
    // Matched as a substring of the dump, so the text has to follow tiffdump's layout exactly. For
    // the alpha plane cases it shows the extra channel: RGB with a bit plane is written with 4
    // samples.
    const char* tags;  // tiffdump lines that must be present
  };
  const Case cases[] = {
      {"rgb", XPSIMG_RGB, 3, 8, false, "SamplesPerPixel (277) SHORT (3) 1<3>"},
      {"rgb16", XPSIMG_RGB, 3, 16, false, "BitsPerSample (258) SHORT (3) 3<16 16 16>"},
      {"rgba_premult", XPSIMG_RGB | XPSIMG_ALPHA | XPSIMG_PREMULTIPLIED, 4, 8, false, "ExtraSamples (338) SHORT (3) 1<1>"},
      {"rgb_plane", XPSIMG_RGB | XPSIMG_ALPHA_PLANE, 3, 8, true, "ExtraSamples (338) SHORT (3) 1<2>"},
      {"rgb_bitplane", XPSIMG_RGB | XPSIMG_ALPHA_PLANE | XPSIMG_ALPHA_BINARY, 3, 8, true, "SamplesPerPixel (277) SHORT (3) 1<4>"},
      {"gray1", XPSIMG_GRAY, 1, 1, false, "Photometric (262) SHORT (3) 1<1>"},
      {"gray2", XPSIMG_GRAY, 1, 2, false, "BitsPerSample (258) SHORT (3) 1<2>"},
      {"gray4", XPSIMG_GRAY, 1, 4, false, "BitsPerSample (258) SHORT (3) 1<4>"},
      {"gray8", XPSIMG_GRAY, 1, 8, false, "Compression (259) SHORT (3) 1<32773>"},
      {"gray16", XPSIMG_GRAY, 1, 16, false, "RowsPerStrip (278) SHORT (3) 1<1>"},
      {"gray_plane", XPSIMG_GRAY | XPSIMG_ALPHA_PLANE, 1, 8, true, "ExtraSamples (338) SHORT (3) 1<2>"},
  };
  // An odd width leaves padding in packed rows: 27 pixels take 27 bits of 32 at depth 1, 54 of 56
  // at depth 2 and 108 of 112 at depth 4.
  const int w = 27, h = 9;
  std::mt19937 rng(11);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const uint32_t bpp = uint32_t(k.channels * k.bits);
    // Five extra bytes per row catch an encoder that takes the packed row length for the stride.
    // For 8-bit RGB the rows are 81 bytes long and 86 apart.
    const uint32_t stride = (w * bpp + 7) / 8 + 5;
    std::vector<uint8_t> px(size_t(stride) * h), alpha(size_t(w) * h);
    for (auto& b : px) b = uint8_t(rng());
    for (auto& b : alpha) b = uint8_t(rng());
    // Associated alpha read back by Pillow is divided out: opaque pixels keep their colour exactly.
    if (k.flags & XPSIMG_PREMULTIPLIED)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[size_t(y) * stride + size_t(x) * 4 + 3] = 255;
    imgtest::BytesStream* stream = nullptr;
    auto part = imgtest::makePart("", opcTypeTiff, ~uint64_t(0), &stream);
    xpsImageCore& core = *part->imageCore();
    // encode() gets no size, resolution or format as arguments, so these fields must be set on the
    // core before the call.
    core.width = w;
    core.height = h;
    core.resolutionX = 300;
    core.resolutionY = 200;
    // Bits per pixel covers the colour samples only. A separate alpha plane is announced by the
    // flags and passed to encode() on its own.
    core.format = {k.flags, k.channels, int32_t(bpp), k.bits, 0};
    const bool binary = (k.flags & XPSIMG_ALPHA_BINARY) != 0;
    // Binary alpha is packed eight pixels to the byte, so 27 pixels need 4 bytes a row instead of
    // 27.
    const uint32_t alphaStride = binary ? (w + 7) / 8 : w;
    ASSERT_TRUE(core.encode(*part, px.data(), stride, k.plane ? alpha.data() : nullptr, alphaStride)) << log.texts();
    const std::string path = dir.file(std::string(k.name) + ".tif");
    imgtest::writeAll(path, stream->bytes());
    // Needs tiffdump on the search path. Its error output goes into the dump file too, so it is at
    // hand when a tag is not found.
    ASSERT_EQ(std::system(("tiffdump " + path + " >" + path + ".dump 2>&1").c_str()), 0);
    const std::string dump = imgtest::readAll(path + ".dump");
    // The first tag is the one the case is about; the others must hold for each format, among them
    // PackBits compression and one row per strip.
    for (const char* tag : {k.tags, "Compression (259) SHORT (3) 1<32773>", "RowsPerStrip (278) SHORT (3) 1<1>",
                            "ResolutionUnit (296) SHORT (3) 1<2>", "XResolution (282) RATIONAL (5) 1<300>",
                            "YResolution (283) RATIONAL (5) 1<200>", "PlanarConfig (284) SHORT (3) 1<1>"})
      EXPECT_NE(dump.find(tag), std::string::npos) << tag << "\n" << dump;
    // The rows the file should hold: the caller's, with the alpha plane interleaved when given.
    const uint32_t outBpp = bpp + (k.plane ? 8 : 0);
    // An alpha plane adds a full byte per pixel even when it came as bits, so RGB with a plane has
    // rows of 27 * 4 = 108 bytes.
    const uint64_t outRow = (uint64_t(w) * outBpp + 7) / 8;
    std::string want;
    for (int y = 0; y < h; ++y) {
      const uint8_t* p = px.data() + size_t(y) * stride;
      if (!k.plane) {
        want.append(reinterpret_cast<const char*>(p), size_t(outRow));
        continue;
      }
      const uint8_t* a = alpha.data() + size_t(y) * alphaStride;
      for (int x = 0; x < w; ++x) {
        // Copies one byte per channel, so cases with an alpha plane must have 8-bit samples.
        want.append(reinterpret_cast<const char*>(p) + x * k.channels, size_t(k.channels));
        // A set alpha bit is expected in the file as 255 and a clear one as 0.
        want += char(binary ? (imgtest::bitAt(a, uint64_t(x)) ? 255 : 0) : a[x]);
      }
    }
    // Kept before `want` is cut down to what Pillow can return, since our own decoder has to give
    // back the full samples.
    const std::string written = want;
    // Pillow reads the file back (sub-byte gray scaled to 0..255, 16-bit as native samples).
    const std::string cmd =
        "/usr/bin/python3 -c \"import sys,numpy;from PIL import Image;im=Image.open(sys.argv[1]);a=numpy.asarray(im);"
        "b=int(sys.argv[2]);a=(a.astype('u1') if im.mode=='1' else a.astype(int)*((1<<b)-1)//255 if b in (2,4) else a);"
        "a=a.astype('<u2') if b==16 and a.dtype.itemsize==2 else a.astype('u1');"
        "open(sys.argv[1]+'.raw','wb').write(a.tobytes());open(sys.argv[1]+'.mode','w').write(im.mode)\" " +
        path + " " + std::to_string(k.bits);
    // The script writes the samples and Pillow's mode name beside the image, and undoes the
    // scaling of 2-bit and 4-bit gray: a 2-bit sample of 2 is read as 170, and 170 * 3 / 255 is 2
    // again.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string back = imgtest::readAll(path + ".raw");
    // Pillow hands out one value per sample: pack sub-byte samples as the file does before comparing.
    std::string packed = back;
    if (k.bits == 16 && imgtest::readAll(path + ".mode") == "RGB") {
      // Pillow reads 16-bit colour as its high bytes: compare those.
      std::string high;
      // With the low byte first, the high byte of each sample sits at the odd offsets: 0x1234 is
      // stored as 34 12 and keeps 12.
      for (size_t i = 1; i < want.size(); i += 2) high += want[i];
      want = high;
    }
    if (k.bits < 8) {
      packed.clear();
      for (int y = 0; y < h; ++y) {
        std::string row(size_t(outRow), '\0');
        for (int x = 0; x < w; ++x) {
          const unsigned v = uint8_t(back[size_t(y) * w + x]);
          const uint64_t bit = uint64_t(x) * k.bits;
          // The leftmost pixel goes into the highest bits. For 2-bit pixel 5 the bit offset is 10,
          // so it lands in byte 1, shifted left by 8 - 2 - 2 = 4.
          row[size_t(bit / 8)] = char(uint8_t(row[size_t(bit / 8)]) | (v << (8 - k.bits - (bit & 7))));
        }
        packed += row;
      }
      // The last byte of each row carries padding bits of the caller's: compare whole pixels only.
      for (int y = 0; y < h; ++y) {
        // At 1 bit, 4 bytes hold 32 bits for 27 pixels, so pad is 5 and the mask 0xE0 keeps the
        // last three pixels.
        const unsigned pad = unsigned(outRow * 8 - uint64_t(w) * k.bits);
        want[size_t(y * outRow + outRow - 1)] = char(uint8_t(want[size_t(y * outRow + outRow - 1)]) & (0xFF << pad));
      }
    }
    EXPECT_TRUE(packed == want) << packed.size() << " vs " << want.size();
    // Our own decoder reads it back as written.
    auto again = tiffPart(stream->bytes());
    xpsImageDims_t d{};
    ASSERT_TRUE(again->imageCore()->getDimensions(*again, d));
    std::vector<uint8_t> dec(size_t(outRow) * h);
    ASSERT_TRUE(again->imageCore()->decode(*again, {0, 0, w, h}, dec.data(), dec.size(), uint32_t(outRow), nullptr, 0, 0));
    std::string decoded(dec.begin(), dec.end());
    if (k.bits < 8)  // padding bits of each row's last byte are the caller's
      for (int y = 0; y < h; ++y) {
        // The same mask that was put on `want`, since both sides must lose their padding before
        // they can be compared.
        const unsigned pad = unsigned(outRow * 8 - uint64_t(w) * k.bits);
        char& c = decoded[size_t(y * outRow + outRow - 1)];
        c = char(uint8_t(c) & (0xFF << pad));
      }
    // Packed gray is compared with the masked rows. The deeper formats use `written`, because for
    // 16-bit RGB `want` now holds only the high bytes.
    EXPECT_TRUE(decoded == (k.bits < 8 ? want : written));
  }
  // A stream that refuses writes answers false; a format without a TIFF form is refused.
  imgtest::BytesStream* stream = nullptr;
  auto part = imgtest::makePart("", opcTypeTiff, ~uint64_t(0), &stream);
  // The limit lies well inside the output: 27 * 9 RGB pixels are 729 random bytes, which PackBits
  // cannot bring down to 64.
  stream->m_failWriteAt = 64;
  xpsImageCore& core = *part->imageCore();
  core.width = w;
  core.height = h;
  core.resolutionX = core.resolutionY = 96;
  core.format = {XPSIMG_RGB, 3, 24, 8, 0};
  std::vector<uint8_t> px(size_t(w) * 3 * h);
  for (auto& b : px) b = uint8_t(rng());
  EXPECT_FALSE(core.encode(*part, px.data(), w * 3, nullptr, 0));
  EXPECT_TRUE(log.has("/Images/a.img: TIFF library error")) << log.texts();
  core.format = {XPSIMG_CMYK, 4, 32, 8, 0};
  EXPECT_FALSE(core.encode(*part, px.data(), w * 4, nullptr, 0));
  // The number in the message is the format's flags in decimal, and here CMYK is the only flag
  // set.
  EXPECT_TRUE(log.has("Unsupported encoding format. Flags: 64"));
}

// ---- hostile files ------------------------------------------------------------------------------
// The offset of the value of `tag` in the first IFD of a little-endian file, or npos.
size_t tagValueAt(const std::string& f, uint16_t tag) {
  // Characters go through uint8_t first; a plain char may be signed, and a byte above 127 would
  // then spread ones into the higher bits.
  const uint32_t ifd = uint32_t(uint8_t(f[4])) | uint32_t(uint8_t(f[5])) << 8 | uint32_t(uint8_t(f[6])) << 16 |
                       uint32_t(uint8_t(f[7])) << 24;
  const uint16_t n = uint16_t(uint8_t(f[ifd]) | uint8_t(f[ifd + 1]) << 8);
  for (uint16_t i = 0; i < n; ++i) {
    // The directory is a 16-bit count followed by 12-byte entries, each with its value field 8
    // bytes in. With the directory at 8, entry 2 starts at 34 and its value at 42. There is no
    // bounds check, so pass whole files only.
    const size_t at = ifd + 2 + size_t(i) * 12;
    if (uint16_t(uint8_t(f[at]) | uint8_t(f[at + 1]) << 8) == tag) return at + 8;
  }
  return std::string::npos;
}
void put32(std::string& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + size_t(i)] = char(v >> (8 * i));
}
// Writes the first two bytes of a value field, where a little-endian file keeps a single SHORT.
// The two bytes after it stay as they are.
void put16(std::string& f, size_t at, uint16_t v) {
  f[at] = char(v);
  f[at + 1] = char(v >> 8);
}

TEST(ImageTiff, HostileFiles) {
  ASSERT_TRUE(corpus().ok());
  // Truncation at every eighth and a read failing half way.
  for (const char* name : {"rgb_lzw_r7", "gray_p1_b16_le", "bilevel_p0_g4_r0", "palette_b4"}) {
    SCOPED_TRACE(name);
    const std::string bytes = corpus().bytes(std::string(name) + ".tif");
    for (int k = 0; k <= 8; ++k) {
      Log log;
      // Steps 0 to 7 keep that many eighths of the file, starting from an empty one. Step 8 keeps
      // it whole but makes reads fail from the middle.
      auto part = k == 8 ? tiffPart(bytes, bytes.size() / 2) : tiffPart(bytes.substr(0, bytes.size() * k / 8));
      xpsImageCore& core = *part->imageCore();
      xpsImageFormat_t f{};
      xpsImageDims_t d{};
      // A cut may already defeat the query. That is allowed, provided something was logged; the
      // decode checks then have no dimensions to work with.
      if (!core.getPixelFormat(*part, f) || !core.getDimensions(*part, d)) {
        EXPECT_GT(log.log.count(), 0u);
        continue;
      }
      const uint64_t rowBytes = (uint64_t(d.width) * uint32_t(f.bitsPerPixel) + 7) / 8;
      // Sized for the full image, so the smaller window decoded further down fits with the same
      // stride.
      std::vector<uint8_t> px(size_t(rowBytes * d.height));
      // A cut that leaves the strips whole (tiffcp puts tag data behind them) decodes them exactly;
      // any other ends with false and the library's report.
      if (core.decode(*part, {0, 0, d.width, d.height}, px.data(), px.size(), uint32_t(rowBytes), nullptr, 0, 0)) {
        EXPECT_EQ(std::string(px.begin(), px.end()), corpus().bytes(std::string(name) + ".raw"));
      } else {
        EXPECT_TRUE(log.has("TIFF library error")) << log.texts();
      }
      // A second decode on the same core, with a window off the corner. It runs even if the first
      // one failed, so a failure must leave the core usable enough to answer again.
      if (!core.decode(*part, {3, 2, d.width - 1, d.height}, px.data(), px.size(), uint32_t(rowBytes), nullptr, 0, 0)) {
        EXPECT_TRUE(log.has("TIFF library error")) << log.texts();
      }
    }
  }
  const std::string base = corpus().bytes("rgb16_le.tif");  // raw writer, little-endian, 4 rows per strip
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;  // the query's report; empty when the query passes and the decode must fail
  };
  std::vector<Case> cases;
  // Each case starts from a fresh copy of the base file with one value field overwritten in place,
  // so the file keeps its length and the other tags stay valid.
  auto patched = [&](const char* what, uint16_t tag, uint32_t value, bool shortValue, const char* message) {
    std::string f = base;
    const size_t at = tagValueAt(f, tag);
    EXPECT_NE(at, std::string::npos) << what;
    if (shortValue) put16(f, at, uint16_t(value)); else put32(f, at, value);
    cases.push_back({what, f, message});
  };
  // Only the width is patched; the 29 in the message is the height of the base file.
  patched("2,000,000 pixels wide", 256, 2000000, false, "Invalid image size: [2000000 x 29]");
  patched("planar", 284, 2, true, "TIFF with separate sample planes (PlanarConfiguration 2).");
  patched("two extra samples", 277, 5, true, "");
  patched("photometric 6", 262, 6, true, "TIFF has invalid PhotometricInterpretation field (6) with 3 components.");
  patched("RGB of one sample", 277, 1, true, "");
  {
    std::string f = base;
    const size_t at = tagValueAt(f, 273);  // out-of-line strip offsets: the first one past the end
    // The tag's value is the file offset of the list. Only its low 16 bits are read, which is
    // enough while the list starts within the first 64 KiB.
    const uint32_t list = uint32_t(uint8_t(f[at])) | uint32_t(uint8_t(f[at + 1])) << 8;
    put32(f, list, 0x7FFFFF00u);
    cases.push_back({"strip offset past the end", f, ""});
  }
  {
    std::string f = base;
    const size_t at = tagValueAt(f, 279);  // strip byte counts: 1 GiB for the first strip
    const uint32_t list = uint32_t(uint8_t(f[at])) | uint32_t(uint8_t(f[at + 1])) << 8;
    put32(f, list, 0x40000000u);
    cases.push_back({"oversized strip", f, ""});
  }
  {
    // The next-directory offset points back at the first: only the first image is read.
    std::string f = base;
    const uint32_t ifd = 8;
    const uint16_t n = uint16_t(uint8_t(f[ifd]) | uint8_t(f[ifd + 1]) << 8);
    // The link to the next directory follows the last entry, at ifd + 2 + 12 * n. The base file
    // has its first directory at 8, straight after the header.
    put32(f, ifd + 2 + size_t(n) * 12, ifd);
    // A null message means that the file must pass the query and decode in full.
    cases.push_back({"IFD loop", f, nullptr});
  }
  {
    std::string f = base;
    // Bytes 4 to 7 of the header give the offset of the first directory.
    put32(f, 4, 0x7FFFFFF0u);  // the first directory past the end
    cases.push_back({"directory past the end", f, "Unable to create tiff image object."});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log log;
    auto part = tiffPart(c.bytes);
    xpsImageCore& core = *part->imageCore();
    xpsImageDims_t d{};
    xpsImageFormat_t f{};
    const bool queried = core.getDimensions(*part, d) && core.getPixelFormat(*part, f);
    if (c.message && *c.message) {
      EXPECT_FALSE(queried);
      EXPECT_TRUE(log.has(std::string("/Images/a.img: ") + c.message)) << log.texts();
      // After a refused query isAlpha() has no format to answer from, and it reports that by
      // throwing instead of returning false.
      EXPECT_THROW(core.isAlpha(*part), cmnException);
      continue;
    }
    // Cases with an empty message may be stopped at either stage: by the query, if it logs
    // something, or by the decode below.
    if (c.message && !queried) {  // refused by the query with some report
      EXPECT_GT(log.log.count(), 0u);
      continue;
    }
    ASSERT_TRUE(queried) << log.texts();
    const uint64_t rowBytes = (uint64_t(d.width) * uint32_t(f.bitsPerPixel) + 7) / 8;
    std::vector<uint8_t> px(size_t(rowBytes * d.height));
    const bool ok =
        core.decode(*part, {0, 0, d.width, d.height}, px.data(), px.size(), uint32_t(rowBytes), nullptr, 0, 0);
    if (c.message) {
      EXPECT_FALSE(ok);
      EXPECT_TRUE(log.has("/Images/a.img: TIFF library error")) << log.texts();
    } else {
      EXPECT_TRUE(ok) << log.texts();
      // The samples must match the untouched base image, which shows that the loop neither hid nor
      // altered the first directory.
      EXPECT_EQ(std::string(px.begin(), px.end()), corpus().bytes("rgb16_le.raw"));
    }
  }
}

}  // namespace
