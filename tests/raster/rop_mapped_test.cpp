// Paletted and converting members against Pillow (its 'RGB;15' decoder for every 16-bit pixel, and 'P'
// images of 1, 2, 4 and 8 bits converted to RGB and mirrored), worked rows, and the blit palette that
// keeps indices inside the palette.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "raster/rop/rop_blit.h"
#include "raster_kit.h"

namespace {

using rasterKit::GuardedPlane;

// The directory outlives the test run, and create_directories accepts one that already exists, so
// files from an earlier run stay until overwritten. The tests therefore assert that python()
// succeeded before reading its output; otherwise an old result could be compared.
std::string workDir(const char* name) {
  const std::string dir = std::string(TOVREL_BINARY_DIR) + "/tests/raster/rop_mapped/" + name;
  std::filesystem::create_directories(dir);
  return dir;
}
// Binary mode keeps pixel bytes such as 0x0A from being translated. The stream state is not
// checked here, so a failed write shows up only later, in the script or the comparison.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
// A file that cannot be opened yields an empty vector, which then fails the comparison with the
// non-empty drawn rows.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
// The script travels inside single quotes through the shell, so neither it nor a path built into
// it may contain a single quote; Python strings in it use double quotes instead. An uncaught
// Python exception gives a non-zero exit status and so returns false.
bool python(const std::string& script) {
  const std::string cmd = "/usr/bin/python3 -c '" + script + "'";
  return std::system(cmd.c_str()) == 0;
}

TEST(RopMapped, EverySixteenBitPixelMatchesPillow) {
  const std::string dir = workDir("rgb15");
  GuardedPlane src(65536, 1, 16), dst(65536, 1, 24);
  // Column v holds the value v, so the single row covers each 16-bit pattern once, including those
  // with the top bit set.
  for (uint32_t v = 0; v < 65536; ++v) src.put(int32_t(v), 0, v);
  qzrRect_t rect{0, 0, 65536, 1};
  ropChoice_t c;
  ropStretchBltChosen(dst.surface(), src.surface(), rect, &rect, 1, 0xCC, &c);
  EXPECT_EQ(ropMemberName(c.set, c.pair, c.variant), "ropBltSrcCopy_16To24");
  writeFile(dir + "/in.raw", src.rows());
  ASSERT_TRUE(python("from PIL import Image; d = open(\"" + dir + "/in.raw\", \"rb\").read(); "
                     "open(\"" + dir + "/out.raw\", \"wb\").write(Image.frombytes(\"RGB\", (65536, 1), d, \"raw\", "
                     "\"RGB;15\").tobytes())"));
  // Whole rows can be compared here because 65536 * 3 = 196608 bytes is a multiple of 4, leaving
  // no padding in a row of whole words. The narrower images below have to be stripped of padding
  // first.
  EXPECT_TRUE(readFile(dir + "/out.raw") == dst.rows());
  EXPECT_EQ(dst.guardDamage(), "");
}

// 'P' images of every index depth, drawn at equal size into RGB through palettes built from colour values,
// equal Pillow's convert("RGB"); the Mirror members equal ImageOps.mirror of it.
TEST(RopMapped, PaletteImagesMatchPillow) {
  const std::string dir = workDir("palette");
  std::mt19937 rng(8);
  for (int32_t bits : {1, 2, 4, 8})
    for (bool mirror : {false, true}) {
      // With 61 pixels, a row ends inside a byte at 1, 2 and 4 bits, and its 183 bytes of RGB are
      // not a multiple of 4. The palette has 1 << bits entries, so any index the random source can
      // hold has a colour.
      const int32_t w = 61, h = 7, entries = 1 << bits;
      GuardedPlane src(w, h, bits), dst(w, h, 24);
      src.randomize(rng);
      std::vector<qzrColorValue_t> colours(static_cast<size_t>(entries));
      std::vector<uint8_t> pillowPalette;
      for (auto& cv : colours) {
        cv = {};
        cv.count = 3;
        cv.flags = qzrColorValue_t::fl8;
        // The same random byte goes into the colour value and into Pillow's palette, so channel 0
        // is Pillow's red and the first byte of a drawn pixel.
        for (int i = 0; i < 3; ++i) pillowPalette.push_back(cv.channels.u8[i] = uint8_t(rng()));
      }
      // The blit palette is sized and built for one pair of depths, here this source depth into 24
      // bits. The surface only points at it, so the vector has to live until the draw is done.
      std::vector<uint8_t> blitPalette(ropBlitPaletteBytes(bits, 24));
      ASSERT_TRUE(ropBlitPaletteBuild(colours.data(), uint32_t(entries), bits, 24, blitPalette.data()));
      qzrSurface_t s = src.surface();
      s.palette = blitPalette.data();
      // Swapping left and right asks for the mirrored draw; the clip is a separate rectangle in
      // normal order.
      qzrRect_t rect = mirror ? qzrRect_t{w, 0, 0, h} : qzrRect_t{0, 0, w, h};
      const qzrRect_t clip{0, 0, w, h};
      ropStretchBlt(dst.surface(), s, nullptr, rect, &clip, 1, 0xCC);
      const std::string stem = dir + "/p" + std::to_string(bits) + (mirror ? "m" : "");
      writeFile(stem + ".idx", src.rows());
      writeFile(stem + ".pal", pillowPalette);
      // Pillow names the raw layout "P" at 8 bits and "P;1", "P;2" or "P;4" for packed indices.
      const std::string raw = bits == 8 ? "P" : "P;" + std::to_string(bits);
      // Rows of whole words: Pillow reads each row's bytes with the row stride given.
      ASSERT_TRUE(python("from PIL import Image, ImageOps; d = open(\"" + stem + ".idx\", \"rb\").read(); "
                         "im = Image.frombytes(\"P\", (" + std::to_string(w) + ", " + std::to_string(h) +
                         "), d, \"raw\", \"" + raw + "\", " + std::to_string(src.rowBytes()) + "); "
                         "im.putpalette(open(\"" + stem + ".pal\", \"rb\").read()); im = im.convert(\"RGB\"); " +
                         (mirror ? "im = ImageOps.mirror(im); " : "") + "open(\"" + stem +
                         ".rgb\", \"wb\").write(im.tobytes())"));
      // Pillow's tobytes() has no row padding, so only the 3 * w pixel bytes of each row are
      // collected.
      std::vector<uint8_t> ours;
      for (int32_t y = 0; y < h; ++y) ours.insert(ours.end(), dst.row(y), dst.row(y) + 3 * w);
      EXPECT_TRUE(readFile(stem + ".rgb") == ours) << bits << (mirror ? " mirrored" : "");
    }
}

// numpy: a reduced and enlarged 8-bit palette draw into 32 bits equals indexing the palette with the
// nearest-neighbour index arrays floor(k * s / d); 32 -> 24 equals slicing off the fourth byte.
TEST(RopMapped, ScaledPaletteAndSlicingMatchNumpy) {
  const std::string dir = workDir("numpy");
  std::mt19937 rng(32);
  const int32_t sw = 37, sh = 11, W = 83, H = 5;  // wider and shorter: enlarged and reduced at once
  GuardedPlane idx(sw, sh, 8), out(W, H, 32), src32(sw, sh, 32), out24(sw, sh, 24);
  idx.randomize(rng);
  src32.randomize(rng);
  // 256 entries of 4 random bytes, handed to the blit without ropBlitPaletteBuild. The fourth byte
  // is random too and is compared like the others.
  std::vector<uint8_t> palette(1024);
  for (uint8_t& b : palette) b = uint8_t(rng());
  qzrSurface_t s = idx.surface();
  s.palette = palette.data();
  qzrRect_t rect{0, 0, W, H};
  ropStretchBlt(out.surface(), s, nullptr, rect, &rect, 1, 0xCC);
  qzrRect_t same{0, 0, sw, sh};
  ropStretchBlt(out24.surface(), src32.surface(), nullptr, same, &same, 1, 0xCC);
  writeFile(dir + "/idx.raw", idx.rows());
  writeFile(dir + "/pal.raw", palette);
  writeFile(dir + "/src32.raw", src32.rows());
  // The strides go into the script as S bytes per index row and S32 pixels per 32-bit row, because
  // reshape must account for padding as well. The padding is never selected: the last column index
  // is 82 * 37 / 83 = 36, and the 32-bit rows are cut at sw. The row indices come out as 0, 2, 4,
  // 6, 8.
  const std::string S = std::to_string(idx.rowBytes()), S32 = std::to_string(src32.rowBytes() / 4);
  ASSERT_TRUE(python("import numpy as np; D = \"" + dir + "\"; "
                     "i = np.fromfile(D + \"/idx.raw\", np.uint8).reshape(" + std::to_string(sh) + ", " + S + "); "
                     "p = np.fromfile(D + \"/pal.raw\", np.uint8).reshape(256, 4); "
                     "r = np.arange(" + std::to_string(H) + ") * " + std::to_string(sh) + " // " +
                     std::to_string(H) + "; c = np.arange(" + std::to_string(W) + ") * " + std::to_string(sw) +
                     " // " + std::to_string(W) + "; p[i[r[:, None], c[None, :]]].tofile(D + \"/pal_out.raw\"); "
                     "s = np.fromfile(D + \"/src32.raw\", np.uint8).reshape(" + std::to_string(sh) + ", " + S32 +
                     ", 4); s[:, :" + std::to_string(sw) + ", :3].tofile(D + \"/out24.raw\")"));
  std::vector<uint8_t> ours, ours24;
  for (int32_t y = 0; y < H; ++y) ours.insert(ours.end(), out.row(y), out.row(y) + 4 * W);
  for (int32_t y = 0; y < sh; ++y) ours24.insert(ours24.end(), out24.row(y), out24.row(y) + 3 * sw);
  EXPECT_TRUE(readFile(dir + "/pal_out.raw") == ours);
  EXPECT_TRUE(readFile(dir + "/out24.raw") == ours24);
}

// Writes `src` (depth `bits`, with `palette`) of `sw` pixels at x origin `sx` into a 32-bit row of
// `n` pixels and returns the entry numbers written (entry i holds the value i + 1).
std::vector<uint32_t> entriesOf(const std::vector<uint8_t>& row, int32_t bits, int32_t sx, int32_t sw, int32_t n,
                                bool mirror) {
  // The source row has room for 64 pixels whatever the depth, 8 bytes at 1 bit, and `row` must fit
  // into it. Only the `sw` pixels from `sx` on are drawn.
  GuardedPlane src(64, 1, bits), dst(n, 1, 32);
  std::copy(row.begin(), row.end(), src.row(0));
  std::vector<uint32_t> palette(256);
  // The offset of one tells entry 0 from a pixel left at zero, which would come back as 0xFFFFFFFF
  // after the subtraction below.
  for (uint32_t i = 0; i < 256; ++i) palette[i] = i + 1;
  qzrSurface_t s = src.surface();
  s.x = sx;
  s.width = sw;
  s.height = 1;
  s.palette = palette.data();
  qzrRect_t rect = mirror ? qzrRect_t{n, 0, 0, 1} : qzrRect_t{0, 0, n, 1};
  const qzrRect_t clip{0, 0, n, 1};
  ropStretchBlt(dst.surface(), s, nullptr, rect, &clip, 1, 0xCC);
  std::vector<uint32_t> out;
  for (int32_t x = 0; x < n; ++x) out.push_back(uint32_t(dst.get(x, 0)) - 1);
  return out;
}

TEST(RopMapped, WorkedIndexRows) {
  using V = std::vector<uint32_t>;
  // The leftmost pixel sits in the highest bits of a byte: 0xC0 is 11000000, so the first two
  // pixels are 1.
  EXPECT_EQ(entriesOf({0xC0}, 1, 0, 8, 8, false), (V{1, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(entriesOf({0xC0}, 1, 0, 8, 8, true), (V{0, 0, 0, 0, 0, 0, 1, 1}));
  // Pixel 31 is the lowest bit of the fourth byte and pixel 32 the highest bit of the fifth, so
  // the two set pixels lie on either side of a 32-bit boundary.
  EXPECT_EQ(entriesOf({0x00, 0x00, 0x00, 0x01, 0x80}, 1, 31, 2, 2, false), (V{1, 1}));  // across the word
  EXPECT_EQ(entriesOf({0x12, 0x34}, 4, 0, 4, 4, false), (V{1, 2, 3, 4}));
  EXPECT_EQ(entriesOf({0x12, 0x34}, 4, 0, 4, 4, true), (V{4, 3, 2, 1}));
  EXPECT_EQ(entriesOf({0x12, 0x34}, 4, 1, 3, 3, false), (V{2, 3, 4}));
  // Origin 7 starts at the low half of 0x78, giving 8, and then runs into 0x9A for 9 and 10.
  EXPECT_EQ(entriesOf({0x12, 0x34, 0x56, 0x78, 0x9A}, 4, 7, 3, 3, false), (V{8, 9, 10}));
  EXPECT_EQ(entriesOf({0x12, 0x34, 0x56, 0x78}, 4, 0, 8, 4, false), (V{1, 3, 5, 7}));  // reduced: 0, 2, 4, 6
  // Column k takes source pixel k * 2 / 5 rounded down, which is 0, 0, 0, 1, 1.
  EXPECT_EQ(entriesOf({0x12}, 4, 0, 2, 5, false), (V{1, 1, 1, 2, 2}));                 // enlarged
  EXPECT_EQ(entriesOf({0x1B}, 2, 0, 4, 4, false), (V{0, 1, 2, 3}));
  EXPECT_EQ(entriesOf({0x00, 0x00, 0x00, 0x03, 0x80}, 2, 15, 2, 2, false), (V{3, 2}));  // across the word
  EXPECT_EQ(entriesOf({0, 1, 2, 255}, 8, 0, 4, 4, false), (V{0, 1, 2, 255}));
  EXPECT_EQ(entriesOf({0, 1, 2, 3}, 8, 0, 4, 4, true), (V{3, 2, 1, 0}));
}

TEST(RopMapped, WorkedConversions) {
  struct Case {
    int32_t srcBits, rop;
    std::vector<uint8_t> s, d, want;
  };
  // In the 16-bit rows, 0x01AD holds 13 in each of its two lowest five-bit fields, and 13 * 255 /
  // 31 rounded down is 106, or 0x6A; the lowest field becomes the first byte. 0x8000 gives black
  // because the top bit carries no colour. In the 32-bit rows the fourth source byte leaves no
  // trace in the result.
  const Case cases[] = {
      {16, 0xCC, {0xAD, 0x01}, {0, 0, 0}, {0x6A, 0x6A, 0x00}},
      {16, 0xCC, {0x00, 0x80}, {9, 9, 9}, {0x00, 0x00, 0x00}},
      {16, 0xEE, {0x1F, 0x00}, {0x10, 0x20, 0x30}, {0xFF, 0x20, 0x30}},
      {32, 0xCC, {0x11, 0x22, 0x33, 0x44}, {0, 0, 0}, {0x11, 0x22, 0x33}},
      {32, 0xEE, {0x01, 0x02, 0x04, 0x99}, {0x10, 0x20, 0x30}, {0x11, 0x22, 0x34}},
      {32, 0x33, {0x00, 0x80, 0xFF, 0x12}, {0, 0, 0}, {0xFF, 0x7F, 0x00}},
      {32, 0x66, {0x0F, 0x0F, 0x0F, 0x55}, {0xFF, 0x00, 0x0F}, {0xF0, 0x0F, 0x00}},
      {32, 0x00, {0x0F, 0x0F, 0x0F, 0x55}, {0xFF, 0x00, 0x0F}, {0x00, 0x00, 0x00}},  // the truth table of 0x00
      {32, 0xAA, {0x0F, 0x0F, 0x0F, 0x55}, {0xFF, 0x00, 0x0F}, {0xFF, 0x00, 0x0F}},  // keeps the destination
  };
  for (const Case& c : cases) {
    // The pixel under test is the middle one of three, bytes 3 to 5, so bytes 2 and 6 show whether
    // the draw spilled over on either side.
    GuardedPlane src(1, 1, c.srcBits), dst(3, 1, 24);
    std::copy(c.s.begin(), c.s.end(), src.row(0));
    dst.clear(0x77);
    std::copy(c.d.begin(), c.d.end(), dst.row(0) + 3);
    qzrRect_t rect{1, 0, 2, 1};
    ropStretchBlt(dst.surface(), src.surface(), nullptr, rect, &rect, 1, c.rop);
    EXPECT_EQ(std::vector<uint8_t>(dst.row(0) + 3, dst.row(0) + 6), c.want) << c.srcBits << " rop " << c.rop;
    EXPECT_EQ(dst.row(0)[2], 0x77);
    EXPECT_EQ(dst.row(0)[6], 0x77);
  }
  // Four 32-bit pixels mirrored into four, and clipped to the two right-hand columns.
  GuardedPlane src(4, 1, 32), dst(4, 1, 24);
  for (int32_t x = 0; x < 4; ++x) src.put(x, 0, 0x010101u * uint32_t(x + 1));
  qzrRect_t rect{4, 0, 0, 1};
  const qzrRect_t right{2, 0, 4, 1};
  // The reversed rectangle also serves as its own clip, which works because the blit puts it in
  // normal order during the call. It is restored afterwards, so the next call mirrors again.
  ropStretchBlt(dst.surface(), src.surface(), nullptr, rect, &rect, 1, 0xCC);
  EXPECT_EQ(dst.get(0, 0), 0x040404u);
  EXPECT_EQ(dst.get(3, 0), 0x010101u);
  dst.clear(0);
  ropStretchBlt(dst.surface(), src.surface(), nullptr, rect, &right, 1, 0xCC);
  // A clipped mirror reverses the source columns belonging to the clipped span: columns 2 and 3
  // show source pixels 3 and 2, values 4 and 3. Without the clip, column 3 showed source pixel 0.
  EXPECT_EQ(dst.get(2, 0), 0x040404u);
  EXPECT_EQ(dst.get(3, 0), 0x030303u);
  EXPECT_EQ(dst.get(1, 0), 0u);
}

// Indices past a short palette draw zero entries, reading nothing beyond the blit palette.
TEST(RopMapped, ShortPaletteDrawsZeroEntries) {
  qzrColorValue_t colours[3] = {};
  for (int i = 0; i < 3; ++i) {
    colours[i].count = 3;
    colours[i].flags = qzrColorValue_t::fl8;
    // Every channel byte differs, 0x40 to 0x42, 0x80 to 0x82 and 0xC0 to 0xC2, so a swapped
    // channel or entry changes the result.
    for (int k = 0; k < 3; ++k) colours[i].channels.u8[k] = uint8_t(0x40 * (i + 1) + k);
  }
  for (int32_t dstBits : {8, 16, 24, 32, 48}) {
    const uint32_t bytes = ropBlitPaletteBytes(8, dstBits);
    // An entry takes 4 bytes for destinations up to 32 bits and 8 bytes for 48 bits.
    ASSERT_EQ(bytes, 256u * (dstBits == 48 ? 8 : 4));
    // Exactly the blit palette's size on the heap, so any read past it stops the address sanitizer.
    std::vector<uint8_t> palette(bytes, 0xEE);
    // The buffer starts as 0xEE, so the build itself has to zero entries 3 to 255; any it skipped
    // would be drawn as 0xEE bytes.
    ASSERT_TRUE(ropBlitPaletteBuild(colours, 3, 8, dstBits, palette.data()));
    GuardedPlane src(256, 1, 8), dst(256, 1, dstBits);
    for (int32_t x = 0; x < 256; ++x) src.put(x, 0, uint64_t(x));
    // A background of 0x55 separates a drawn zero entry from a pixel that was never written.
    dst.clear(0x55);
    qzrSurface_t s = src.surface();
    s.palette = palette.data();
    qzrRect_t rect{0, 0, 256, 1};
    ropStretchBlt(dst.surface(), s, nullptr, rect, &rect, 1, 0xCC);
    const int32_t n = dstBits / 8;
    for (int32_t x = 0; x < 256; ++x) {
      uint64_t want = 0;
      // Channel bytes fill the pixel from its low end, at most three and no more than the pixel
      // holds. Index 1 gives 0x80 at 8 bits, 0x8180 at 16 and 0x828180 from 24 bits up, with the
      // remaining bytes zero.
      if (x < 3)
        for (int32_t k = 0; k < n && k < 3; ++k) want |= uint64_t(0x40 * (x + 1) + k) << (8 * k);
      ASSERT_EQ(dst.get(x, 0), want) << dstBits << " index " << x;
    }
  }
  // A source depth of 3 or a destination depth of 12 is unsupported and reports a size of 0. One
  // bit into 48 needs 2 entries of 8 bytes, 16 in all.
  EXPECT_EQ(ropBlitPaletteBytes(3, 24), 0u);
  EXPECT_EQ(ropBlitPaletteBytes(8, 12), 0u);
  EXPECT_EQ(ropBlitPaletteBytes(1, 48), 16u);
}

}  // namespace
