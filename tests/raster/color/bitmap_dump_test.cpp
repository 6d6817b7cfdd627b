// The debug dump: planes of every depth and uniform planes read back by netpbm's bmptopnm (and Pillow
// where it reads the depth) as the pixels the dump's rules give; header fields; file names per format;
// the warnings of failed writes; and a planted link that is not followed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/peers.h"
#include "../../support/run.h"
#include "../../support/temp_dir.h"
#include "color_doubles.h"
#include "raster/color/bitmap_dump.h"
#include "raster/memory/bitmap_storage.h"

namespace {
using namespace ctest;
using PF = qzrPlaneFormat_t;
using Plane = qzrBitmap::Plane_t;
using RGB = std::array<int, 3>;

// Each char becomes one UTF-16 unit with no decoding, so this suits ASCII paths only.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A file that cannot be opened gives an empty vector rather than an error.
std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// BMP header fields are little-endian, so they are put together byte by byte whatever the host's
// order. The top byte is cast before its shift because a value of 0x80 or more, promoted to int,
// would shift into the sign bit.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Pixels as bmptopnm decodes them, through netpbm's plain format.
std::vector<RGB> netpbmPixels(const std::string& path, int& w, int& h) {
  int status = 0;
  // pnmtoplainpnm turns whatever bmptopnm picks (bitmap, gray or colour) into ASCII, so the magic
  // read below is P1, P2 or P3 and decides how many numbers make a pixel.
  const std::string text = tsupport::run("bmptopnm " + tsupport::quote(path) + " 2>/dev/null | pnmtoplainpnm", &status);
  std::istringstream in(text);
  std::string magic;
  in >> magic >> w >> h;
  int maxval = 1;
  // A P1 header has no maxval, so reading one would swallow the first pixels.
  if (magic != "P1") in >> maxval;
  std::vector<RGB> px;
  for (int i = 0; i < w * h; ++i) {
    int r, g, b;
    if (magic == "P1") {  // digits, not necessarily apart
      char bit = 0;
      in >> bit;
      // In a PBM bitmap 1 is black, the opposite of a gray sample, hence 1 gives 0 and 0 gives
      // 255.
      r = g = b = bit == '1' ? 0 : 255;
    } else if (magic == "P2") {
      in >> r;
      // Scales to 0..255 whatever maxval netpbm chose, cutting the fraction as gray() does: 5 of
      // 15 becomes 85.
      r = g = b = r * 255 / maxval;
    } else {
      in >> r >> g >> b;
      r = r * 255 / maxval;
      g = g * 255 / maxval;
      b = b * 255 / maxval;
    }
    // Output that ends early leaves the list short, which the callers' size checks then report.
    if (!in) break;
    px.push_back({r, g, b});
  }
  return px;
}

std::vector<RGB> pillowPixels(const std::string& path) {
  // The script's output is read as width, height, then three numbers for each pixel, row by row.
  const std::string script = tsupport::sourceDir() + "/tests/raster/color/bmp_pixels.py";
  std::istringstream in(tsupport::run(tsupport::python() + " " + tsupport::quote(script) + " " + tsupport::quote(path)));
  int w = 0, h = 0;
  in >> w >> h;
  std::vector<RGB> px;
  for (int i = 0; i < w * h; ++i) {
    RGB p;
    if (!(in >> p[0] >> p[1] >> p[2])) break;
    px.push_back(p);
  }
  return px;
}

// Builds a format with a single plane and no subsampling, as base and sampling factors are all 1.
// Fields not set here are zero.
qzrPixelFormat_t oneFormat(uint16_t bits, uint8_t comps, uint16_t flags = 0) {
  qzrPixelFormat_t f{};
  f.id = 100;
  f.planeCount = 1;
  f.hBase = f.vBase = 1;
  f.planes[0].flags = flags;
  f.planes[0].bitsPerSample = bits;
  f.planes[0].components = comps;
  f.planes[0].hSampling = f.planes[0].vSampling = 1;
  return f;
}

// Reads a packed sample with the most significant bit first, going bit by bit so that a sample may
// cross a byte. With 3 bits and x = 2 it takes bits 6 and 7 of byte 0 and the top bit of byte 1.
uint32_t sampleAt(const Plane& p, uint32_t bits, int x, int y) {
  const uint8_t* row = p.data + y * p.stride;
  uint32_t v = 0;
  for (uint32_t b = 0; b < bits; ++b) {
    const uint32_t bit = uint32_t(x) * bits + b;
    v = v << 1 | ((row[bit >> 3] >> (7 - (bit & 7))) & 1);
  }
  return v;
}

// Stretches 0..top onto 0..255 and cuts the fraction: the 3-bit value 5 gives 5 * 255 / 7 = 182.
int gray(uint32_t v, uint32_t top) { return int(v * 255 / top); }

// The pixel the dump's rules give for pixel (x, y) of a plane of the case's kind.
struct DepthCase {
  // Serves as the gtest parameter name and as the file name, so it has to be unique and
  // alphanumeric.
  const char* name;
  uint16_t bits;
  uint8_t comps;
  uint16_t flags;
  bool pillow;  // Pillow reads the written depth
};

// Works out the pixel from the plane's own bytes, without the dump, so the decoded file has
// something independent to be compared with.
RGB expected(const DepthCase& c, const Plane& p, int x, int y) {
  const uint8_t* row = p.data + y * p.stride;
  auto u16 = [&](int i) {
    uint16_t v;
    // memcpy reads the sample in host byte order without alignment or aliasing trouble.
    std::memcpy(&v, row + 2 * i, 2);
    return v;
  };
  switch (c.bits) {
    case 1: case 2: case 3: case 4: {
      const int g = gray(sampleAt(p, c.bits, x, y), (1u << c.bits) - 1);
      return {g, g, g};
    }
    case 8: return {row[x], row[x], row[x]};
    // Only the high byte survives, with no rounding: 0x12FF becomes 0x12.
    case 16: return {u16(x) >> 8, u16(x) >> 8, u16(x) >> 8};
    case 24: {
      const uint8_t* s = row + 3 * x;
      // A reversed plane stores blue first; the expected triple is still red, green, blue.
      return (c.flags & PF::flReversed) ? RGB{s[2], s[1], s[0]} : RGB{s[0], s[1], s[2]};
    }
    case 32: {
      const int cc = row[4 * x], m = row[4 * x + 1], ye = row[4 * x + 2], k = row[4 * x + 3];
      // Ink and black are added before the subtraction and the result stops at 0: cyan 200 with
      // black 100 would give -45.
      return {std::max(0, 255 - cc - k), std::max(0, 255 - m - k), std::max(0, 255 - ye - k)};
    }
    case 48: {
      // scRGB samples go through the library's own encoder here, so this case checks how it is
      // applied; DumpScRgb below checks its values. Other 48-bit samples keep their high byte.
      auto enc = [&](uint16_t v) { return (c.flags & PF::flScRgb) ? int(qzrScRgbTo8(v)) : v >> 8; };
      const int a = enc(u16(3 * x)), b = enc(u16(3 * x + 1)), d = enc(u16(3 * x + 2));
      return (c.flags & PF::flReversed) ? RGB{d, b, a} : RGB{a, b, d};
    }
  }
  return {0, 0, 0};
}

class DumpDepths : public ::testing::TestWithParam<DepthCase> {
 protected:
  ActiveLog log;
  tsupport::TempDir dir{"tovrel_dump_"};
};

TEST_P(DumpDepths, NetpbmAndPillowReadThePartsPixels) {
  const DepthCase c = GetParam();
  qzrPixelFormat_t f = oneFormat(c.bits, c.comps, c.flags);
  // An odd width makes rows end inside a byte for the packed depths (13 samples of 3 bits are 39
  // bits) and makes 24-bit rows need padding (39 bytes to 40).
  constexpr int W = 13, H = 3;
  qzrBitmapFeral b(&f, W, H, true);
  Plane& p = b.planes[0];
  // With no flags the plane is plain rows of bytes, which is how expected() reads it; a uniform or
  // row-indexed mark would give the data another meaning.
  p.flags = 0;
  // The seed depends only on the case, so a failure repeats with the same pixels.
  std::mt19937 rng(c.bits * 7 + c.flags);
  // The whole stride is filled, so bytes past the last pixel hold noise that must not show up in
  // the decoded picture.
  for (int i = 0; i < p.stride * H; ++i) p.data[i] = uint8_t(rng());
  if (c.flags & PF::flScRgb)  // spread around 0.0 to 1.0, both ends included
    for (int i = 0; i < W * 3 * H; ++i) {
      // Values run from 0x0F00 to 0x31FF, a little below 0.0 (0x1000) and above 1.0 (0x3000), so
      // clamping at both ends is exercised too.
      uint16_t v = uint16_t(0x0F00 + rng() % 0x2300);
      if (i == 0) v = 0x1000;
      if (i == 1) v = 0x3000;
      if (i == 2) v = 4243;
      if (i == 3) v = 4244;
      // i counts samples without row padding, 39 to a row, so it is split to step over the stride:
      // i = 40 lands in row 1 at byte 2.
      std::memcpy(p.data + (i / (W * 3)) * p.stride + 2 * (i % (W * 3)), &v, 2);
    }
  const std::string path = dir.file(std::string(c.name) + ".bmp");
  ASSERT_TRUE(b.write(wide(path).c_str()));
  EXPECT_EQ(log.log.count(), 0u);

  const std::vector<uint8_t> bytes = fileBytes(path);
  // 54 is the 14-byte file header plus the 40-byte info header; the fixed offsets below all lie
  // within it.
  ASSERT_GE(bytes.size(), 54u);
  // The depth in the file can differ from the plane's (BMP has no 3-bit depth, for one), so the
  // row size has to follow this field.
  const uint32_t written = le16(bytes, 28);
  // Rows are rounded up to four bytes: 13 pixels of 24 bits are 312 bits, (312 + 31) >> 3 is 42,
  // and clearing the low two bits leaves 40.
  const uint32_t rowBytes = ((W * written + 31) >> 3) & ~3u;
  // The count of palette entries, four bytes each, which moves the start of the pixels.
  const uint32_t entries = le32(bytes, 46);
  EXPECT_EQ(le32(bytes, 2), bytes.size());
  EXPECT_EQ(le32(bytes, 10), 54 + 4 * entries);
  // A negative height marks the rows as stored from the top down.
  EXPECT_EQ(int32_t(le32(bytes, 22)), -H);
  EXPECT_EQ(le32(bytes, 34), H * rowBytes);
  // Pixels per metre, about 72 dpi.
  EXPECT_EQ(le32(bytes, 38), 2835u);
  EXPECT_EQ(bytes.size(), 54 + 4 * entries + H * rowBytes);

  int w = 0, h = 0;
  const std::vector<RGB> px = netpbmPixels(path, w, h);
  ASSERT_EQ(w, W);
  ASSERT_EQ(h, H);
  // Must stop the test when pixels are missing, since the loop below indexes up to W * H.
  ASSERT_EQ(px.size(), size_t(W * H));
  const std::vector<RGB> pil = c.pillow ? pillowPixels(path) : std::vector<RGB>();
  if (c.pillow) {
    ASSERT_EQ(pil.size(), size_t(W * H));
  }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const RGB e = expected(c, p, x, y);
      EXPECT_EQ(px[y * W + x], e) << "netpbm x " << x << " y " << y;
      if (c.pillow) {
        EXPECT_EQ(pil[y * W + x], e) << "Pillow x " << x << " y " << y;
      }
    }
}

// Only d2 leaves Pillow out and rests on netpbm alone.
INSTANTIATE_TEST_SUITE_P(Depths, DumpDepths,
                         ::testing::Values(DepthCase{"d1", 1, 1, 0, true}, DepthCase{"d2", 2, 1, 0, false},
                                           DepthCase{"d3", 3, 1, 0, true}, DepthCase{"d4", 4, 1, 0, true},
                                           DepthCase{"d8", 8, 1, 0, true}, DepthCase{"d16", 16, 1, 0, true},
                                           DepthCase{"rgb24", 24, 3, 0, true},
                                           DepthCase{"bgr24", 24, 3, PF::flReversed, true},
                                           DepthCase{"cmyk32", 32, 4, 0, true},
                                           DepthCase{"scrgb48", 48, 3, PF::flScRgb, true},
                                           DepthCase{"scbgr48", 48, 3, PF::flScRgb | PF::flReversed, true},
                                           DepthCase{"rgb48", 48, 3, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DumpScRgb, EncodingMatchesNumpyForEverySample) {
  const std::string script = tsupport::sourceDir() + "/tests/raster/color/scrgb_to8.py";
  std::istringstream in(tsupport::run(tsupport::python() + " " + tsupport::quote(script)));
  int mismatches = 0;
  // The counter is wider than the sample, as a 16-bit one would wrap before reaching 65536 and
  // never end the loop.
  for (uint32_t v = 0; v < 65536; ++v) {
    int want = -1;
    in >> want;
    ASSERT_TRUE(in) << v;
    // The count rises only on a mismatch, and just the first four are printed, so a broken curve
    // does not flood the log.
    if (qzrScRgbTo8(uint16_t(v)) != want && ++mismatches < 5) {
      ADD_FAILURE() << "v " << v << ": " << int(qzrScRgbTo8(uint16_t(v))) << " numpy " << want;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// gtest builds a new fixture for each test, so each starts with its own log and folder.
struct DumpTest : ::testing::Test {
  ActiveLog log;
  tsupport::TempDir dir{"tovrel_dump_"};
  std::string path(const std::string& name) const { return dir.file(name); }
};

TEST_F(DumpTest, UniformPlanesRepeatTheirValue) {
  qzrPixelFormat_t f1 = builtin(1), f6 = builtin(6), f24 = oneFormat(24, 3);
  qzrBitmapStatic set(&f1, 100, 2, nullptr);
  set.planes[0].setAllSet();
  ASSERT_TRUE(set.write(wide(path("set.bmp")).c_str()));
  const std::vector<uint8_t> b = fileBytes(path("set.bmp"));
  // 54 header bytes and two palette entries make 62; a row of 100 bits takes 13 bytes, padded to
  // 16.
  ASSERT_EQ(b.size(), 62u + 2 * 16);
  EXPECT_EQ(le32(b, 10), 62u);
  EXPECT_EQ(le32(b, 46), 2u);
  EXPECT_EQ(le32(b, 18), 100u);
  // Entries are blue, green, red, zero: index 0 is black and 1 is white.
  const uint8_t palette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  EXPECT_EQ(std::memcmp(b.data() + 54, palette, 8), 0);
  // Covers the 28 padding bits of each row as well, which are set like the pixels.
  for (size_t i = 62; i < b.size(); ++i) ASSERT_EQ(b[i], 0xFF) << i;

  // scRGB white (the format's blank) and black (its ink): 255 and 0 in every component.
  qzrBitmapStatic white(&f6, 5, 2, nullptr), black(&f6, 5, 2, nullptr);
  white.planes[0].setAllClear();
  black.planes[0].setAllSet();
  ASSERT_TRUE(white.write(wide(path("white.bmp")).c_str()));
  ASSERT_TRUE(black.write(wide(path("black.bmp")).c_str()));
  int w, h;
  for (const RGB& px : netpbmPixels(path("white.bmp"), w, h)) EXPECT_EQ(px, (RGB{255, 255, 255}));
  EXPECT_EQ(w, 5);
  for (const RGB& px : netpbmPixels(path("black.bmp"), w, h)) EXPECT_EQ(px, (RGB{0, 0, 0}));

  // An inline RGB value.
  qzrBitmapStatic solid(&f24, 3, 4, nullptr);
  const uint8_t value[20] = {10, 200, 30};
  solid.planes[0].setInline(value);
  ASSERT_TRUE(solid.write(wide(path("solid.bmp")).c_str()));
  const auto px = netpbmPixels(path("solid.bmp"), w, h);
  ASSERT_EQ(px.size(), 12u);
  for (const RGB& p : px) EXPECT_EQ(p, (RGB{10, 200, 30}));
  EXPECT_EQ(pillowPixels(path("solid.bmp")), px);
}

// A span-list coverage is written as the bits it stands for.
TEST_F(DumpTest, SpanListsAreDrawnIntoBits) {
  qzrPixelFormat_t f1 = builtin(1);
  // Each number is where a row's entries end in spans: row 0 uses entries 0 and 1, row 1 uses 2
  // and 3. A pair is a start and an exclusive end, so row 0 covers x 3 to 9.
  const uint32_t rows[2] = {2, 4};
  const uint16_t spans[4] = {3, 10, 0, 40};
  qzrBitmapFeral b(&f1, qzrRect_t{0, 0, 40, 2}, rows, spans, 4);
  // Without this the constructor could have stored plain bits and the span path would go untested.
  ASSERT_TRUE(b.planes[0].flags & Plane::flRowIndexed);
  ASSERT_TRUE(b.write(wide(path("spans.bmp")).c_str()));
  int w, h;
  const auto px = netpbmPixels(path("spans.bmp"), w, h);
  ASSERT_EQ(px.size(), 80u);
  for (int x = 0; x < 40; ++x) {
    const int top = (x >= 3 && x < 10) ? 255 : 0;
    EXPECT_EQ(px[x][0], top) << x;
    EXPECT_EQ(px[40 + x][0], 255) << x;
  }
}

TEST_F(DumpTest, EightBitRowsArePaddedToWords) {
  qzrPixelFormat_t f = oneFormat(8, 1);
  qzrBitmapFeral b(&f, 3, 2, true);
  b.planes[0].flags = 0;
  std::memset(b.planes[0].data, 7, size_t(b.planes[0].stride) * 2);
  ASSERT_TRUE(b.write(wide(path("g.bmp")).c_str()));
  const auto bytes = fileBytes(path("g.bmp"));
  // Three bytes pad to four, times two rows. The 1024 below is the palette of 256 entries.
  EXPECT_EQ(le32(bytes, 34), 8u);
  EXPECT_EQ(bytes.size(), 54u + 1024 + 8);
}

TEST_F(DumpTest, FileNamesPerFormat) {
  qzrPixelFormat_t f5 = builtin(5), f3 = builtin(3), f17 = builtin(17), f1 = builtin(1);
  qzrPixelFormat_t three = oneFormat(24, 3);
  three.planeCount = 3;
  three.planes[1] = three.planes[0];
  // A 1-bit plane beside 24-bit ones, so the planes of one bitmap differ in depth.
  three.planes[2] = builtin(1).planes[0];
  const struct {
    qzrPixelFormat_t* format;
    std::vector<std::string> files;
  } cases[] = {{&f5, {"x.bmp", "x.bmp.alpha.bmp"}},
               {&f3, {"x.bmp", "x.bmp.alpha.bmp"}},
               {&f17, {"x.bmp", "x.bmp.alpha.bmp"}},
               {&f1, {"x.bmp"}},
               {&three, {"x.bmp.0.bmp", "x.bmp.2.bmp"}}};
  int n = 0;
  for (const auto& c : cases) {
    // A folder for each case keeps the listing below to that case's files.
    const std::string sub = dir.file(std::to_string(n++));
    std::filesystem::create_directory(sub);
    qzrBitmapFeral b(c.format, 4, 2, true);
    if (c.format == &three) {
      // The number in a file name is the plane's index, not a running count, so skipping plane 1
      // leaves 0 and 2.
      b.planes[1].data = nullptr;  // no content: skipped
      b.planes[1].flags = 0;
      b.planes[2].setAllSet();
    }
    ASSERT_TRUE(b.write(wide(sub + "/x.bmp").c_str()));
    std::vector<std::string> got;
    for (const auto& e : std::filesystem::directory_iterator(sub)) got.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to match the sorted lists above.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.files) << c.format->id;
  }
  // Format 5: the alpha plane is an 8-bit gray file.
  const auto alpha = fileBytes(dir.file("0/x.bmp.alpha.bmp"));
  EXPECT_EQ(le16(alpha, 28), 8);
  EXPECT_EQ(le16(fileBytes(dir.file("0/x.bmp")), 28), 24);
}

// File size limits make each write of the file come up short in turn.
TEST_F(DumpTest, WriteFailuresAreWarnings) {
  qzrPixelFormat_t f = oneFormat(8, 1);
  qzrBitmapFeral b(&f, 16, 4, true);
  std::memset(b.planes[0].data, 1, size_t(b.planes[0].stride) * 4);
  b.planes[0].flags = 0;
  EXPECT_FALSE(b.write(u"/nonexistent-folder-for-dump/x.bmp"));
  EXPECT_EQ(log.last(), "Could not open file; err: 3");
  EXPECT_EQ(log.log.event(0).facility, 3);
  EXPECT_EQ(log.log.event(0).code, 7);

  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default this signal kills the process when a write passes the limit; ignored, the write
  // fails and the dump can report it.
  signal(SIGXFSZ, SIG_IGN);
  // Each limit falls inside one part of the file: 10 in the file header (0 to 13), 30 in the info
  // header (14 to 53), 100 in the palette (54 to 1077), and the last 20 bytes into the 64-byte
  // raster.
  const struct {
    rlim_t limit;
    const char* text;
  } cases[] = {{10, "Could not write fhdr; err: "}, {30, "Could not write bhdr; err: "},
               {100, "Could not write palette; err: "}, {54 + 1024 + 20, "Could not write raster; err: "}};
  int n = 0;
  for (const auto& c : cases) {
    struct rlimit lim = old;
    // Only the soft limit drops, so the old value can be set again without privileges.
    lim.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    const bool ok = b.write(wide(path("w" + std::to_string(n++) + ".bmp")).c_str());
    // Restored before any check, since the limit holds for the whole process, gtest's own output
    // files included.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_FALSE(ok);
    // Finding the text at position 0 is a prefix test; the error number after it is left open.
    EXPECT_EQ(log.last().rfind(c.text, 0), 0u) << log.last();
    EXPECT_EQ(log.log.event(log.log.count() - 1).code, 9);
  }
  signal(SIGXFSZ, SIG_DFL);
}

TEST_F(DumpTest, PlantedLinkIsNotFollowed) {
  const std::string victim = path("victim.txt"), name = path("band.bmp");
  { std::ofstream(victim) << "keep"; }
  ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
  qzrPixelFormat_t f = oneFormat(8, 1);
  qzrBitmapFeral b(&f, 4, 1, true);
  b.planes[0].flags = 0;
  std::memset(b.planes[0].data, 9, 4);
  ASSERT_TRUE(b.write(wide(name).c_str()));
  EXPECT_EQ(fileBytes(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  struct stat st;
  // lstat looks at the name itself, where stat would follow a link and report the target.
  ASSERT_EQ(lstat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // Only the owner may read or write the dump.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An older dump of that name is replaced.
  b.planes[0].data[0] = 200;
  ASSERT_TRUE(b.write(wide(name).c_str()));
  // The first pixel comes after the headers and the 256-entry palette.
  EXPECT_EQ(fileBytes(name)[54 + 1024], 200);
}

}  // namespace
