// Image parts and the JPEG codec core: type detection, the storage face, and decodes of a Pillow-made
// corpus (whole images and windows on every edge into guarded planes), resolutions and ICC profiles, and
// hostile files (truncation, damaged restart markers, failing streams, Exif offsets past the block).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "foundation/core/strings.h"
#include "foundation/opc/opc_part_types.h"
#include "foundation/stream/stream.h"
#include "image/image_jpeg.h"
#include "image/image_part.h"
#include "jpeglib.h"
#include "tests/raster/raster_kit.h"
#include "tests/image/image_test_support.h"

namespace {

using imgtest::Log;
using imgtest::readAll;

// A read-only stream over bytes that seeks past its end; reads fail from byte `failAt` on.
class BytesStream : public cmnStream {
 public:
  explicit BytesStream(std::string bytes) : cmnStream(cmnStream::accessRead), m_bytes(std::move(bytes)) {}
  // Both refusals clear the count before answering false, so a caller that looks only at the moved
  // bytes also sees nothing transferred.
  bool write(const void*, uint32_t, uint32_t& moved) noexcept override { return moved = 0, false; }
  bool peek(void*, uint32_t, uint32_t& moved) noexcept override { return moved = 0, false; }
  bool read(void* buffer, uint32_t count, uint32_t& moved) noexcept override {
    moved = 0;
    // A position at or past failAt is an error. The end of the data is not: with the default
    // failAt, a read there succeeds with 0 bytes, so the codec meets the two conditions
    // separately.
    if (m_pos >= m_failAt) return false;
    // A seek may have left the position past the end, and the subtraction is unsigned, so the
    // comparison comes first: with 10 bytes and position 12 the count is 0 and not a huge number.
    uint64_t n = std::min<uint64_t>(count, m_bytes.size() > m_pos ? m_bytes.size() - m_pos : 0);
    // A read that straddles failAt is shortened and still succeeds; the next one fails. With
    // failAt 100, position 90 and a count of 20, 10 bytes arrive and then comes the error.
    n = std::min<uint64_t>(n, m_failAt - m_pos);
    std::memcpy(buffer, m_bytes.data() + m_pos, size_t(n));
    m_pos += n;
    moved = uint32_t(n);
    return true;
  }
  int64_t seek(int64_t offset, uint32_t origin) noexcept override {
    // An origin that is neither begin nor current counts from the end. A target below zero answers
    // -1 and leaves the position as it was, while a target past the end is accepted and left for
    // read to handle.
    const int64_t base = origin == seekBegin ? 0 : origin == seekCurrent ? int64_t(m_pos) : int64_t(m_bytes.size());
    if (base + offset < 0) return -1;
    m_pos = uint64_t(base + offset);
    return int64_t(m_pos);
  }
  int64_t tell() noexcept override { return int64_t(m_pos); }
  bool size(uint64_t& s) noexcept override { return s = m_bytes.size(), true; }
  uint64_t m_failAt = ~uint64_t(0);

 private:
  std::string m_bytes;
  uint64_t m_pos = 0;
};

// Builds a JPEG part over its own copy of the bytes. The part goes on reading the stream after the
// release below, which gives up just the reference held here, so the release has to come after the
// construction.
std::unique_ptr<xpsImage> makePart(const std::string& bytes, uint64_t failAt = ~uint64_t(0)) {
  auto* s = new BytesStream(bytes);
  s->m_failAt = failAt;
  auto part = std::make_unique<xpsImage>(u"/Images/a.jpg", s, opcTypeJpeg, nullptr);
  s->release();
  return part;
}

// The expectations for one corpus image. Its .raw file holds w * h * ch bytes, 8 bits a sample
// with no row padding, and an .icc file is compared when icc is set.
struct Entry {
  std::string name;
  int w, h, ch;
  double dpix, dpiy;
  bool icc;
};

// One corpus for the whole process, made on the first get(). The tests read the entries for what
// to expect and fetch the files by name and extension.
class Corpus {
  // Each test process writes its own corpus: CTest runs the tests of this file at the same time.
  imgtest::ScriptCorpus m_files{"tovrel_jpeg_corpus_", "make_jpegs.py"};

 public:
  static Corpus& get() {
    static Corpus c;
    return c;
  }
  // Initialised from m_files, so it has to stay declared after it: members are built in the order
  // of their declaration.
  const std::string dir = m_files.dir();
  std::vector<Entry> entries;
  std::string bytes(const std::string& name, const char* ext) const { return m_files.bytes(name + ext); }

 private:
  Corpus() {
    // A failed script leaves the entries empty and reports nothing here; the tests notice through
    // their checks on the number of entries or on a name they look up.
    if (!m_files.ok()) return;
    // Fields in order: name, width, height, channels, two resolutions and the profile flag.
    // Shorter lines are skipped, so the numeric conversions don't index past a row.
    for (const auto& r : m_files.manifest())
      if (r.size() >= 7)
        entries.push_back({r[0], std::stoi(r[1]), std::stoi(r[2]), std::stoi(r[3]), std::stod(r[4]), std::stod(r[5]),
                           r[6] != "0"});
  }
};

// A JPEG with restart markers, written by libjpeg itself (Pillow of this Debian release cannot), and
// Pillow's samples of it.
std::string encodeWithRestarts(int w, int h, int rows, int interval, bool progressive) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // A null buffer with size 0 makes jpeg_mem_dest allocate and grow the memory itself. That memory
  // comes from malloc and belongs to the caller, hence the free at the end.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 80, TRUE);
  // When restart_in_rows is above zero, libjpeg works out the interval from it and ignores the
  // value of restart_interval, so a caller sets one of the two and passes 0 for the other.
  c.restart_in_rows = rows;
  c.restart_interval = unsigned(interval);
  // The scan script is built from the components and colour space that jpeg_set_defaults chose, so
  // this has to come after the defaults and before the compression starts.
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    // A repeatable pattern that varies in both directions: sample x = 2 of row y = 3 is 14 + 33 +
    // 6 = 53. Larger sums wrap at 256, which puts sharp edges into the picture.
    for (int x = 0; x < w * 3; ++x) row[size_t(x)] = uint8_t((x * 7 + y * 11 + (x * y) % 13) & 0xFF);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The pointer and size are final only once jpeg_finish_compress has flushed the destination, and
  // the copy has to be taken before the buffer is freed.
  std::string bytes(reinterpret_cast<char*>(out), size);
  std::free(out);
  return bytes;
}

// Stores the JPEG in dir, lets Pillow decode it and returns the samples. Any failure of the
// command gives an empty string, which the caller's size check turns into a test failure.
std::string pillowSamples(const std::string& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir + "/" + name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Python opens the file.
  std::ofstream(path + ".jpg", std::ios::binary) << bytes;
  const std::string cmd = "/usr/bin/python3 -c \"import sys,numpy;from PIL import Image;im=Image.open(sys.argv[1]+'.jpg');"
                          "im.decoderconfig=(1,1);open(sys.argv[1]+'.raw','wb').write(numpy.asarray(im).tobytes())\" " +
                          path;
  if (std::system(cmd.c_str()) != 0) return "";
  return readAll(path + ".raw");
}

// Decodes a window into a guarded plane and compares it with Pillow's samples.
void checkWindow(xpsImage& part, const Entry& e, const std::string& raw, xpsImageRect_t r) {
  SCOPED_TRACE(testing::Message() << e.name << " window " << r.left << "," << r.top << "," << r.right << ","
                                  << r.bottom);
  const int ww = r.right - r.left, wh = r.bottom - r.top;
  rasterKit::GuardedPlane plane(ww, wh, 8 * e.ch);
  plane.clear(0);
  // The last row counts its pixels only, not its full stride, so the decoder is told the smallest
  // size that fits. Three rows of 10 RGB pixels at stride 32 give 2 * 32 + 30 = 94 bytes.
  const uint64_t size = uint64_t(wh - 1) * plane.stride() + uint64_t(ww) * e.ch;
  // A failed assertion leaves this helper only; the caller goes on with its next window. The
  // dimensions must have been queried first, because a decode on a fresh core answers false.
  ASSERT_TRUE(part.imageCore()->decode(part, r, plane.data(), size, uint32_t(plane.stride()), nullptr, 0, 0));
  EXPECT_EQ(plane.guardDamage(), "");
  int mismatches = 0;
  for (int y = 0; y < wh; ++y)
    for (int x = 0; x < ww * e.ch; ++x) {
      // The raw samples cover the whole image, so the window's origin is added. For a 45-pixel RGB
      // image and a window at 5,9, sample x = 4 of row 1 is byte (10 * 45 + 5) * 3 + 4 = 1369.
      const uint8_t want = uint8_t(raw[(size_t(r.top + y) * e.w + r.left) * e.ch + x]);
      if (plane.row(y)[x] != want) ++mismatches;
    }
  EXPECT_EQ(mismatches, 0);
}

TEST(ImageJpeg, CorpusMatchesPillow) {
  Log log;
  const Corpus& c = Corpus::get();
  // Without this floor an empty corpus would let the loop below pass without testing anything.
  ASSERT_GE(c.entries.size(), 18u);
  for (const Entry& e : c.entries) {
    SCOPED_TRACE(e.name);
    const std::string bytes = c.bytes(e.name, ".jpg");
    const std::string raw = c.bytes(e.name, ".raw");
    ASSERT_EQ(raw.size(), size_t(e.w) * e.h * e.ch);
    auto part = makePart(bytes);
    xpsImageCore& core = *part->imageCore();
    xpsImageDims_t d{};
    ASSERT_TRUE(core.getDimensions(*part, d)) << log.texts();
    EXPECT_EQ(d.width, e.w);
    EXPECT_EQ(d.height, e.h);
    xpsImageFormat_t f{};
    ASSERT_TRUE(core.getPixelFormat(*part, f));
    EXPECT_EQ(f.channels, e.ch);
    EXPECT_EQ(f.bitsPerPixel, 8 * e.ch);
    EXPECT_EQ(f.flags, e.ch == 1 ? XPSIMG_GRAY : e.ch == 3 ? XPSIMG_RGB : XPSIMG_CMYK);
    xpsImageSize_t res{};
    ASSERT_TRUE(core.getResolution(*part, res));
    EXPECT_NEAR(res.w, e.dpix, 0.01);
    EXPECT_NEAR(res.h, e.dpiy, 0.01);
    const uint8_t* icc = nullptr;
    uint32_t iccSize = 0;
    // The answer itself is compared, so an image without a profile has to return false and not an
    // empty profile.
    EXPECT_EQ(core.getEmbeddedProfile(*part, icc, iccSize), e.icc);
    if (e.icc) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(icc), iccSize), c.bytes(e.name, ".icc"));
    }
    // Whole image, full-width bands, and windows touching each edge and none.
    const int w = e.w, h = e.h;
    // The fixed numbers need images at least 11 pixels wide and 17 high. The last window is a
    // single column: for 53 x 37 it is {26, 12, 27, 37}.
    const xpsImageRect_t windows[] = {{0, 0, w, h},         {0, 5, w, 17},         {0, h - 1, w, h},
                                      {0, 0, 1, 1},         {w - 1, h - 1, w, h},  {3, 2, w - 4, h - 7},
                                      {w - 9, 0, w, h},     {0, h - 8, 11, h},     {w / 2, h / 3, w / 2 + 1, h}};
    // All the windows go through one part, which also shows that a decode leaves the core fit for
    // another one at a different position.
    for (const xpsImageRect_t& r : windows) checkWindow(*part, e, raw, r);
  }
  EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

TEST(ImageJpeg, RestartIntervalsMatchPillow) {
  Log log;
  struct Case {
    const char* name;
    int rows, interval;
    bool progressive;
  };
  // The default 2 x 2 chroma subsampling gives 16 x 16 MCUs in an interleaved scan, so 45 pixels
  // make 3 MCUs a row. The first two cases therefore place their markers alike, but reach that
  // through different settings.
  const Case cases[] = {{"restart_rows", 1, 0, false}, {"restart_mcus", 0, 3, false}, {"restart_prog", 1, 0, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string bytes = encodeWithRestarts(45, 34, k.rows, k.interval, k.progressive);
    const std::string raw = pillowSamples(Corpus::get().dir, k.name, bytes);
    ASSERT_EQ(raw.size(), size_t(45 * 34 * 3));
    // checkWindow reads the name, width and channels only, so the resolutions and the profile flag
    // are fillers here.
    const Entry e{k.name, 45, 34, 3, 96, 96, false};
    auto part = makePart(bytes);
    xpsImageDims_t d{};
    ASSERT_TRUE(part->imageCore()->getDimensions(*part, d));
    // 45 x 34 ends in partly filled MCUs on the right and at the bottom. Row 17 lies one row
    // inside the second MCU row, so that window starts in the middle of a block.
    for (const xpsImageRect_t& r : {xpsImageRect_t{0, 0, 45, 34}, {0, 17, 45, 34}, {5, 9, 40, 33}, {44, 0, 45, 34}})
      checkWindow(*part, e, raw, r);
  }
  EXPECT_EQ(log.log.count(), 0u) << log.texts();
}

TEST(ImageJpeg, TypeDetect) {
  struct Case {
    std::string bytes;
    uint32_t type;
  };
  // The explicit length keeps the zero byte after JFIF; without it the string would end there, at
  // 10 bytes.
  const std::string jfif = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01", 12);
  std::string other = jfif;
  // The identifier starts at byte 6, after the two-byte start marker, the two-byte segment marker
  // and the two-byte length.
  other.replace(6, 4, "JFXX");
  // The third case keeps the JFIF name under another marker and is not recognised, so the name
  // alone is not enough. In the Exif literal the break after \x10 is needed: E is a hex digit and
  // would be taken into the escape.
  const Case cases[] = {
      {jfif, opcTypeJpeg},
      {std::string("\xFF\xD8\xFF\xE1\x00\x10" "Exif\0\0", 12), opcTypeJpeg},
      {std::string("\xFF\xD8\xFF\xDB\x00\x10JFIF\0\x01", 12), opcTypeImageAny},
      {other, opcTypeImageAny},
      {std::string("\x89PNG\r\n\x1a\n", 8), opcTypePng},
      {std::string("II\x2a\0", 4), opcTypeTiff},
      {std::string("MM\0\x2a", 4), opcTypeTiff},
      {std::string("MI\x2a\0", 4), opcTypeImageAny},
      {std::string("II\xBC\x01", 4), opcTypeHdPhoto},
      {"", opcTypeImageAny},
  };
  for (const Case& c : cases) {
    Log log;
    BytesStream s(c.bytes);
    EXPECT_EQ(xpsImage::TypeDetect(&s), c.type) << testing::PrintToString(c.bytes);
    if (c.type == opcTypeImageAny) {
      EXPECT_NE(log.texts().find("Unrecognized image format"), std::string::npos);
    }
  }
}

TEST(ImageJpeg, PartFaceAndAccessors) {
  Log log;
  EXPECT_THROW(xpsImage(u"/a.x", 13, nullptr), cmnException);
  {
    BytesStream* s = new BytesStream("");
    try {
      // The constructor throws before a part exists, and the test's own reference stays with the
      // test, which is why the release follows the catch block.
      xpsImage p(u"/a.x", s, 13, nullptr);
      ADD_FAILURE();
    } catch (const cmnException& e) {
      EXPECT_NE(std::string(e.what()).find("Invalid image type; type 13"), std::string::npos);
    }
    s->release();
  }
  EXPECT_NE(log.texts().find("Invalid image type; type: 13"), std::string::npos);
  auto part = makePart(Corpus::get().bytes("jfif_dpi", ".jpg"));
  char16_t name[32];
  ASSERT_TRUE(part->storeName(name, 32, 3));
  EXPECT_EQ(std::u16string(name), u"/Image_3.jpg");
  xpsImageCore& core = *part->imageCore();
  // A decode before any query answers false without a report.
  uint8_t px[64];
  EXPECT_FALSE(core.decode(*part, {0, 0, 1, 1}, px, sizeof px, 4, nullptr, 0, 0));
  // The two reports are those of the refused constructions above, so the decode added none.
  EXPECT_EQ(log.log.count(), 2u);
  uint64_t bytes = 0;
  ASSERT_TRUE(core.getByteSize(*part, bytes));
  // Rows are rounded up to 32 bits here: (1272 + 31) / 32 = 40 words, or 160 bytes, times 37 rows
  // gives 5920. The packed row used for the decodes below has 159 bytes.
  EXPECT_EQ(bytes, uint64_t((24 * 53 + 31) / 32 * 4 * 37));
  xpsImageSize_t size{};
  ASSERT_TRUE(core.getSize(*part, size));
  // The size is in units of 1/96 inch: 53 pixels at 300 dpi give 16.96, and 37 pixels at 150 dpi
  // give 23.68.
  EXPECT_NEAR(size.w, 53 / 300.0 * 96, 1e-4);
  EXPECT_NEAR(size.h, 37 / 150.0 * 96, 1e-4);
  EXPECT_FALSE(core.isGray(*part));
  EXPECT_FALSE(core.encode(*part, px, 4, nullptr, 0));
  EXPECT_NE(log.texts().find("Jpeg encoding is currently deprecated"), std::string::npos);
  // Windows outside the image or destinations too small are refused with a report.
  const uint32_t before = log.log.count();
  std::vector<uint8_t> buf(53 * 3 * 37);
  // In order: a negative left edge, one column too many, one row too many, an empty width and a
  // bottom edge above the top.
  const xpsImageRect_t bad[] = {{-1, 0, 3, 3}, {0, 0, 54, 3}, {0, 0, 3, 38}, {4, 0, 4, 3}, {0, 5, 3, 2}};
  for (const xpsImageRect_t& r : bad) EXPECT_FALSE(core.decode(*part, r, buf.data(), buf.size(), 159, nullptr, 0, 0));
  EXPECT_FALSE(core.decode(*part, {0, 0, 53, 37}, buf.data(), buf.size() - 1, 159, nullptr, 0, 0));
  EXPECT_FALSE(core.decode(*part, {0, 0, 53, 37}, buf.data(), buf.size(), 158, nullptr, 0, 0));
  // Five windows, one destination a byte short and one stride a byte below the 159-byte row: one
  // report for each of the seven.
  EXPECT_EQ(log.log.count(), before + 7);
}

// Hostile files end with false and a report, never a crash or a hang.
TEST(ImageJpeg, HostileFiles) {
  const Corpus& c = Corpus::get();
  for (const char* name : {"rgb444", "rgb422_prog", "rgb_restart", "cmyk_adobe_prog", "icc_chunks"}) {
    SCOPED_TRACE(name);
    const std::string bytes = c.bytes(name, ".jpg");
    const Entry* e = nullptr;
    for (const Entry& x : c.entries)
      if (x.name == name) e = &x;
    ASSERT_TRUE(e);
    std::vector<uint8_t> buf(size_t(e->w) * e->h * e->ch);
    // Truncation at every eighth.
    for (int k = 1; k < 8; ++k) {
      Log log;
      auto part = makePart(bytes.substr(0, bytes.size() * k / 8));
      xpsImageCore& core = *part->imageCore();
      xpsImageDims_t d{};
      // A cut inside the headers already fails the query, and that has to leave a report. When the
      // query passes, the decode has to fail on the missing data.
      if (!core.getDimensions(*part, d)) {
        EXPECT_GT(log.log.count(), 0u);
        continue;
      }
      EXPECT_FALSE(core.decode(*part, {0, 0, e->w, e->h}, buf.data(), buf.size(), uint32_t(e->w * e->ch), nullptr, 0, 0));
      EXPECT_NE(log.texts().find("/Images/a.jpg:"), std::string::npos) << log.texts();
    }
    // A read failing half way.
    {
      Log log;
      auto part = makePart(bytes, bytes.size() / 2);
      xpsImageCore& core = *part->imageCore();
      xpsImageDims_t d{};
      if (core.getDimensions(*part, d)) {
        EXPECT_FALSE(core.decode(*part, {0, 0, e->w, e->h}, buf.data(), buf.size(), uint32_t(e->w * e->ch), nullptr, 0, 0));
      }
      // Checked on both paths, as the failing read may strike during the query or during the
      // decode.
      EXPECT_GT(log.log.count(), 0u);
    }
  }
  // A damaged restart marker: the library resynchronises; the decode ends either way.
  {
    Log log;
    std::string bytes = encodeWithRestarts(53, 37, 1, 0, false);
    size_t damaged = 0;
    // Starts a third of the way in, past the header segments. Inside the coded data a real 0xFF
    // byte is followed by a zero, so 0xFF with 0xD0 to 0xD7 is a restart marker. 37 rows make 3
    // MCU rows and thus 2 markers.
    for (size_t i = bytes.size() / 3; i + 1 < bytes.size() && damaged < 2; ++i)
      if (uint8_t(bytes[i]) == 0xFF && (uint8_t(bytes[i + 1]) & 0xF8) == 0xD0) {
        // The number n becomes 7 - n, which can't equal n because 7 is odd: marker 0 turns into 7,
        // and marker 1 into 6.
        bytes[i + 1] = char(0xD7 - (uint8_t(bytes[i + 1]) & 7));  // a wrong restart number
        ++damaged;
      }
    EXPECT_EQ(damaged, 2u);
    auto part = makePart(bytes);
    std::vector<uint8_t> buf(53 * 37 * 3);
    xpsImageDims_t d{};
    ASSERT_TRUE(part->imageCore()->getDimensions(*part, d));
    part->imageCore()->decode(*part, {0, 0, 53, 37}, buf.data(), buf.size(), 159, nullptr, 0, 0);
  }
  // Exif offsets past the block and ICC chunks too short for their header are dropped.
  {
    Log log;
    std::string bytes = c.bytes("exif_le", ".jpg");
    const size_t exif = bytes.find("Exif");
    ASSERT_NE(exif, std::string::npos);
    // Exif and its two zero bytes take 6 bytes, and the IFD offset is at byte 4 of the TIFF
    // header. The second position skips the 8-byte header, the 2-byte entry count and 8 bytes of
    // the first entry.
    for (size_t at : {exif + 6 + 4, exif + 6 + 8 + 2 + 8}) {  // the IFD offset, the first rational's offset
      std::string b = bytes;
      // The file is little-endian, so these are the two low bytes: with zeros above them the
      // offset reads 0xFFF0, or 65520.
      b[at] = '\xF0';
      b[at + 1] = '\xFF';
      auto part = makePart(b);
      xpsImageSize_t res{};
      ASSERT_TRUE(part->imageCore()->getResolution(*part, res));
      EXPECT_TRUE(std::isfinite(res.w) && res.w > 0);
    }
    xpsImageJpeg core;
    // The 12-byte tag and a sequence number, but no chunk count: one byte less than the 14-byte
    // header.
    const uint8_t shortIcc[13] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1};
    const xpsImageJpeg::Marker m{0xE2, shortIcc, 13};
    auto part = makePart(bytes);
    EXPECT_TRUE(core.joinProfile(*part, &m, 1));
    EXPECT_EQ(core.profile, nullptr);
    // A missing chunk: no profile, no failure.
    const std::string chunk = std::string("ICC_PROFILE\0\x01\x03", 14) + "abc";
    // The chunk calls itself number 1 of 3 and comes alone, so the profile can't be put together.
    const xpsImageJpeg::Marker one{0xE2, reinterpret_cast<const uint8_t*>(chunk.data()), uint32_t(chunk.size())};
    EXPECT_TRUE(core.joinProfile(*part, &one, 1));
    EXPECT_EQ(core.profile, nullptr);
  }
  // A YCCK file (Adobe transform 2) is refused by the query naming colour space 5 and 4 components.
  {
    Log log;
    std::string bytes = c.bytes("cmyk_adobe", ".jpg");
    const size_t adobe = bytes.find("Adobe");
    ASSERT_NE(adobe, std::string::npos);
    // The transform byte follows the 5-letter name and three 2-byte fields: 5 + 6 = 11.
    bytes[adobe + 11] = 2;
    auto part = makePart(bytes);
    xpsImageDims_t d{};
    EXPECT_FALSE(part->imageCore()->getDimensions(*part, d));
    EXPECT_NE(log.texts().find("Unknown jpeg format; cs=5 comps=4"), std::string::npos) << log.texts();
  }
}

}  // namespace
