// Filling device-space image copies from real PNG decodes: the coverage mask against numpy, the oriented
// blit against the nearest-neighbour resampler, an output that resamples planes itself, two-level alpha
// as coverage, partial decodes under a small budget, clip-by-clip fills against one whole fill, cached
// tiles, and colour-converted copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image/image_converted.h"
#include "markup/image_transformed.h"
#include "markup/xaml_states.h"
#include "tests/image/raster_image_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_config.h"

namespace {

using PF = qzrPixelFormat_t;
using Plane = qzrBitmap::Plane_t;

constexpr uint32_t kPng = 14;

// The output of the tests: colours through the recording double, image planes offered to it on demand.
struct FillOut : ctest::OutDouble {
  // With transforms false the output offers no resampling. With it true, accepts is the answer to
  // each call, and false sends the work back to the caller's own kernels.
  bool transforms = false, accepts = true;
  // Holds copies of the structures, since the addresses passed in need not stay valid after the
  // call. Pointers inside them are copied as pointers, so later they can be tested for null but
  // not followed.
  struct Call {
    qzrXfMatrix_t m;
    qzrXfLayout_t l;
    qzrXfSource_t s;
    qzrXfDestination_t d;
    qzrXfCoverage_t c;
  };
  std::vector<Call> calls;
  bool canTransformImage() const noexcept override { return transforms; }
  // The five arguments are addresses carried as integers, in the order matrix, layout, source,
  // destination, coverage. A declined call is recorded too.
  bool imageTransform(uintptr_t m, uintptr_t l, uintptr_t s, uintptr_t d, uintptr_t c) noexcept override {
    calls.push_back({*reinterpret_cast<const qzrXfMatrix_t*>(m), *reinterpret_cast<const qzrXfLayout_t*>(l),
                     *reinterpret_cast<const qzrXfSource_t*>(s), *reinterpret_cast<const qzrXfDestination_t*>(d),
                     *reinterpret_cast<const qzrXfCoverage_t*>(c)});
    return accepts;
  }
};

// Fixture images written by the oracle script for this test process.
struct Corpus {
  tsupport::TempDir dir{"image_fill_"};
  bool ok;
  Corpus() {
    // The environment variable overrides the source directory compiled into the test.
    const char* src = std::getenv("TOVREL_SOURCE_DIR");
    const std::string cmd = "/usr/bin/python3 " + std::string(src ? src : TOVREL_SOURCE_DIR) +
                            "/tests/markup/image_fill_oracle.py make " + dir.path();
    // True only when the script exits with 0. The tests assert it before reading a file.
    ok = std::system(cmd.c_str()) == 0;
  }
  std::string bytes(const std::string& name) const { return imgtest::readAll(dir.path() + "/" + name); }
};

// A job: managers, output, configuration with the image filters, and a draw state over them.
struct Fill {
  // One filter value serves enlarging and reducing alike. The settings are filled in before the
  // configuration is built from them, and the draw state comes last because it takes the address
  // of everything else. The default budget is 64 MiB.
  explicit Fill(int32_t filter = 1, uint32_t budget = 64u << 20) : job(budget) {
    settings.imageUpscale = settings.imageDownscale = filter;
    config = std::make_unique<tsupport::TestConfig>(settings);
    state = std::make_unique<xamlStDraw>(&job.colors, &job.memory, &out, config.get(), nullptr, nullptr);
  }
  // The order of the members matters: they are destroyed from the bottom up, so the draw state
  // goes before the configuration, output and job it points to, and the log outlives them all.
  ctest::ActiveLog log;
  rimgtest::Job job;
  FillOut out;
  cfgSettings settings = cfgSettings::ownDefaults();
  std::unique_ptr<tsupport::TestConfig> config;
  std::unique_ptr<xamlStDraw> state;
  uint32_t tag = 8;
};

// The arguments are m11, m12, m21, m22, dx and dy. They stay double until here, so the sines and
// cosines are rounded to float once.
xamlMatrix_t matrix(double a, double b, double c, double d, double e = 0, double f = 0) {
  xamlMatrix_t m = xamlMatrix_t::Identity();
  m.set(float(a), float(b), float(c), float(d), float(e), float(f));
  return m;
}

// Returns one pixel of one plane as a number to compare, whether the plane has stored rows or is
// just marked inline, all set or all clear. The coordinates count from the bitmap's own corner and
// are not checked against its size.
uint32_t pixelAt(const qzrBitmap& b, uint32_t plane, int32_t x, int32_t y) {
  const Plane& p = b.planes[plane];
  const uint32_t bits = b.format->planes[plane].depth();
  if (p.isInline()) return p.inlineValue[0];
  // As many one bits as the plane is deep, limited to 32: a 1-bit plane gives 1, a 24-bit plane
  // 0xFFFFFF. The result therefore equals what a stored plane full of ones gives for depths up to
  // 32.
  if (p.isAllSet()) return 0xFFFFFFFFu >> (32 - std::min(bits, 32u));
  if (p.isAllClear() || !p.data) return 0;
  const uint8_t* row = p.data + ptrdiff_t(y) * p.stride;
  if (bits < 8) {
    const int64_t bit = int64_t(x) * bits;
    // Pixels are packed from the high bit down. At 4 bits, x = 3 starts at bit 12: byte 1, shifted
    // by 8 - 4 - 4 = 0, which is the low half. For x = 2 the shift is 4 and gives the high half.
    return (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
  }
  uint32_t v = 0;
  const uint32_t n = std::min(bits / 8, 4u);
  // The first byte ends up highest: 0x10, 0x20, 0x30 read as 0x102030. Four bytes fill the 32-bit
  // result, so deeper pixels stop there.
  for (uint32_t i = 0; i < n; ++i) v = v << 8 | row[size_t(x) * (bits / 8) + i];
  // A 48-bit pixel has two more bytes than fit, so they are mixed in. The result is good for
  // telling pixels apart but is no longer the pixel's value.
  if (bits == 48) v ^= uint32_t(row[size_t(x) * 6 + 4]) << 7 ^ row[size_t(x) * 6 + 5];
  return v;
}
// Also right for a coverage without stored rows, since pixelAt() answers 1 for an all-set plane
// and 0 for an all-clear one.
bool covered(const qzrBitmap& c, int32_t x, int32_t y) { return pixelAt(c, 0, x, y) != 0; }

// Where an image goes: the viewport rectangle and the matrix that takes it to device pixels. The
// name appears in failure messages.
struct Placement {
  const char* name;
  xamlMatrix_t m;
  xamlRect_t viewport;
};

// Ten angles, each plain and mirrored, and two extra matrices make 22 placements.
std::vector<Placement> placements() {
  // Rounded, so the cosine of 90 degrees comes out as about 1e-15 and not 0: the quarter turns
  // here are not exact. The blit test below uses whole-number tables instead.
  const double pi = 3.14159265358979;
  std::vector<Placement> out;
  for (double deg : {0.0, 12.5, 30.0, 47.0, 90.0, 133.0, 180.0, 251.0, 270.0, 333.0}) {
    const double c = std::cos(deg * pi / 180), s = std::sin(deg * pi / 180);
    // Scales by 1.7 along the image's x axis and 1.3 along y before turning, so that swapped axes
    // would show.
    out.push_back({"rotation", matrix(1.7 * c, 1.7 * s, -1.3 * s, 1.3 * c, 101.37, 77.21), {0, 0, 37, 23}});
    // The negated x axis makes the determinant -2.1 * 0.9 = -1.89 at every angle, which reverses
    // the orientation of the corners.
    out.push_back({"mirrored", matrix(-2.1 * c, -2.1 * s, -0.9 * s, 0.9 * c, 150.4, 90.6), {3.3, 1.1, 30.2, 20.7}});
  }
  out.push_back({"shear", matrix(1.5, 0.2, 0.7, 1.1, 10.3, 12.9), {0, 0, 37, 23}});
  // The 37 by 23 viewport shrinks to about 4.1 by 3 pixels, so a mistake of one pixel centre is a
  // large part of the mask.
  out.push_back({"tiny", matrix(0.11, 0.0, 0.0, 0.13, 5.5, 5.5), {0, 0, 37, 23}});
  return out;
}

// Writes one text line per mask, with the mapping, the viewbox, the mask's device position and
// size, and then its rows in hex. The oracle script reads the file and its exit status decides the
// test.
TEST(ImageFill, CoverageMasksEqualNumpyByPixelCentres) {
  Corpus corpus;
  ASSERT_TRUE(corpus.ok);
  Fill f(1);  // bilinear: every placement gets a mask
  auto image = rimgtest::makeImage(f.job, corpus.bytes("rgb.png"), kPng);
  PF fmt;
  PF::init(2, {96, 96}, fmt);
  const std::string path = corpus.dir.path() + "/masks.txt";
  std::ofstream out(path);
  int masks = 0;
  for (const Placement& p : placements()) {
    // The first clip holds each placement whole. The second is 25 by 11 pixels and cuts through
    // the larger ones, so masks also have to be right when they start inside the image.
    for (const qzrRect_t& clip : {qzrRect_t{-1000, -1000, 1000, 1000}, qzrRect_t{95, 70, 120, 81}}) {
      std::unique_ptr<qzrImageTransformed> t(qzrImageTransformedGet(image.get(), {1.5f, 2.25f, 35.0f, 21.5f},
                                                                    p.viewport, p.m, fmt, clip, nullptr, &f.tag,
                                                                    f.state.get()));
      ASSERT_TRUE(t) << p.name;
      // No mask is made when nothing falls in the clip. The tiny placement, for one, ends near x =
      // 9.6, far left of the second clip's edge at 95.
      if (t->coversNothing()) continue;
      ASSERT_TRUE(t->m_coverageMask) << p.name;
      xamlMatrix_t m;
      t->imageToDevice(m);
      const qzrBitmap& c = *t->m_coverageView;
      const xamlRect_t& v = t->m_clippedViewbox;
      char head[512];
      // Nine significant digits bring a float back unchanged, so the script computes with the same
      // numbers. The clip is relative to the device rect; their sum is the mask's position on the
      // device.
      std::snprintf(head, sizeof head, "%.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %d %d %d %d", m.m11, m.m12,
                    m.m21, m.m22, m.dx, m.dy, v.x0, v.y0, v.x1, v.y1, t->m_clip.left + t->m_deviceRect.left,
                    t->m_clip.top + t->m_deviceRect.top, c.width, c.height);
      out << head;
      for (int32_t y = 0; y < c.height; ++y) {
        out << ' ';
        for (int32_t x = 0; x < c.width; x += 8) {
          uint32_t byte = 0;
          // Eight pixels to a byte, leftmost in the high bit. The width test comes first, so the
          // last byte is padded with zeros and nothing is read beyond the row: a mask 10 wide
          // takes two bytes, with 6 padding bits.
          for (int32_t k = 0; k < 8; ++k) byte = byte << 1 | (x + k < c.width && covered(c, x + k, y) ? 1 : 0);
          char hex[3];
          std::snprintf(hex, sizeof hex, "%02x", byte);
          out << hex;
        }
      }
      out << '\n';
      ++masks;
    }
  }
  // Closing flushes the buffered lines, which the script must find on disk.
  out.close();
  // At most 22 * 2 = 44 masks are possible. The lower bound keeps the test from passing after
  // skipping nearly all of them.
  EXPECT_GT(masks, 30);
  const char* src = std::getenv("TOVREL_SOURCE_DIR");
  const std::string cmd = "/usr/bin/python3 " + std::string(src ? src : TOVREL_SOURCE_DIR) +
                          "/tests/markup/image_fill_oracle.py mask " + path;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// The blit and the nearest-neighbour resampler are two paths of one mapping: at right angles they give
// the same device pixels wherever the resampler's coverage is set.
TEST(ImageFill, OrientedBlitEqualsNearestResampler) {
  Corpus corpus;
  ASSERT_TRUE(corpus.ok);
  int compared = 0;
  for (const char* file : {"rgb.png", "gray.png", "bilevel.png", "pal4.png", "pal8.png", "twolevel.png", "gray16.png"}) {
    // Four turns, two mirrorings and three scales make 24 orientations for each file.
    for (int quarter = 0; quarter < 4; ++quarter)
      for (int mirror = 0; mirror < 2; ++mirror)
        for (int scale = 1; scale <= 3; ++scale) {
          SCOPED_TRACE(std::string(file) + " quarter " + std::to_string(quarter) + " mirror " +
                       std::to_string(mirror) + " scale " + std::to_string(scale));
          // Exact cosines and sines of the quarter turns, so that the matrix holds whole numbers
          // and no rounding error tilts it.
          const double c[4] = {1, 0, -1, 0}, s[4] = {0, 1, 0, -1};
          const double mx = mirror ? -1 : 1;
          const xamlMatrix_t m = matrix(mx * scale * c[quarter], mx * scale * s[quarter], -scale * s[quarter],
                                        scale * c[quarter], 211, 157);
          // 143 by 131 pixels. Unturned at scale 3, the image runs from x = 211 to 304 and is cut
          // at 243, so the two paths must also agree when clipped.
          const qzrRect_t clip{100, 90, 243, 221};
          // Both sides use filter 0 and differ just in the output. Separate jobs keep a decode or
          // copy made for one from being reused by the other.
          Fill blit(0), resampled(0);
          resampled.out.transforms = true;  // offered, declined: the kernels run
          resampled.out.accepts = false;
          auto ib = rimgtest::makeImage(blit.job, corpus.bytes(file), kPng);
          auto ir = rimgtest::makeImage(resampled.job, corpus.bytes(file), kPng);
          ib->loadFormat();
          // Asking for the image's own format keeps colour conversion out of the comparison.
          const PF fmt = ib->format();
          // The viewbox is 31 by 20 image pixels and so is the viewport, so an image pixel becomes
          // a square of scale by scale device pixels.
          const xamlRect_t vb{2, 1, 33, 21};
          std::unique_ptr<qzrImageTransformed> a(
              qzrImageTransformedGet(ib.get(), vb, {0, 0, 31, 20}, m, fmt, clip, nullptr, &blit.tag, blit.state.get()));
          std::unique_ptr<qzrImageTransformed> b(qzrImageTransformedGet(ir.get(), vb, {0, 0, 31, 20}, m, fmt, clip,
                                                                        nullptr, &resampled.tag,
                                                                        resampled.state.get()));
          ASSERT_TRUE(a && b);
          // The mask tells the two paths apart. These two checks make sure that the blit is not
          // compared with itself.
          ASSERT_FALSE(a->m_coverageMask);  // the blit covers the whole device rect
          ASSERT_TRUE(b->m_coverageMask);
          // Two-level alpha takes the transparent pixels out of the blit's full coverage.
          if (std::string(file) != "twolevel.png") {
            EXPECT_TRUE(a->m_coverageView->planes[0].isAllSet());
          }
          const qzrBitmap& da = *a->m_deviceBase;
          const qzrBitmap& db = *b->m_deviceBase;
          ASSERT_EQ(da.width, db.width);
          ASSERT_EQ(da.height, db.height);
          int bad = 0;
          for (uint32_t pl = 0; pl < da.planeCount(); ++pl)
            for (int32_t y = 0; y < da.height; ++y)
              for (int32_t x = 0; x < da.width; ++x) {
                // Pixels outside the resampler's coverage are not drawn, so their values carry no
                // meaning.
                if (!covered(*b->m_coverageView, x, y)) continue;
                ++compared;
                // The counter advances on mismatches alone, because the comparison comes first.
                // The first three are reported in detail and the rest are just counted.
                if (pixelAt(da, pl, x, y) != pixelAt(db, pl, x, y) && bad++ < 3)
                  ADD_FAILURE() << "plane " << pl << " at " << x << "," << y << ": blit " << pixelAt(da, pl, x, y)
                                << " resampler " << pixelAt(db, pl, x, y);
              }
          EXPECT_EQ(bad, 0);
        }
  }
  // Guards against coverage so sparse that the loops compare almost nothing.
  EXPECT_GT(compared, 100000);
}

// Here the output accepts the offer, so the calls it recorded are the whole result to check. Call
// i must describe plane i, which makes the order of the planes part of the contract.
TEST(ImageFill, OutputThatResamplesGetsOneCallPerStoredPlane) {
  Corpus corpus;
  ASSERT_TRUE(corpus.ok);
  for (const char* file : {"rgb.png", "twolevel.png"}) {
    SCOPED_TRACE(file);
    Fill f(1);
    f.out.transforms = true;
    auto image = rimgtest::makeImage(f.job, corpus.bytes(file), kPng);
    image->loadFormat();
    const PF fmt = image->format();
    // The viewbox and viewport are both 35 by 21, so no extra scale enters and the matrix must
    // reach the output with these four values.
    const xamlMatrix_t m = matrix(2.5, 0.4, -0.3, 1.75, 40, 30);
    const qzrRect_t clip{45, 35, 120, 90};
    std::unique_ptr<qzrImageTransformed> t(qzrImageTransformedGet(image.get(), {1, 1, 36, 22}, {0, 0, 35, 21}, m,
                                                                  fmt, clip, nullptr, &f.tag, f.state.get()));
    ASSERT_TRUE(t);
    ASSERT_EQ(f.out.calls.size(), size_t(fmt.planeCount));
    for (size_t i = 0; i < f.out.calls.size(); ++i) {
      const FillOut::Call& c = f.out.calls[i];
      EXPECT_FLOAT_EQ(c.m.m11, 2.5f);
      EXPECT_FLOAT_EQ(c.m.m12, 0.4f);
      EXPECT_FLOAT_EQ(c.m.m21, -0.3f);
      EXPECT_FLOAT_EQ(c.m.m22, 1.75f);
      EXPECT_EQ(c.l.bitsPerPixel, int32_t(fmt.planes[i].depth()));
      EXPECT_EQ(c.l.channels, int32_t(fmt.planes[i].components));
      // The source is the viewbox and not the whole image: 36 - 1 = 35 wide and 22 - 1 = 21 high.
      EXPECT_EQ(c.s.width, 35);
      EXPECT_EQ(c.s.height, 21);
      // The destination is the clipped window, while startX and boundsWidth place it within the
      // unclipped device bounds.
      EXPECT_EQ(c.d.width, t->m_clip.right - t->m_clip.left);
      EXPECT_EQ(c.d.height, t->m_clip.bottom - t->m_clip.top);
      EXPECT_EQ(c.d.startX, t->m_clip.left);
      EXPECT_EQ(c.d.boundsWidth, int32_t(std::lround(t->m_deviceBounds.width())));
      EXPECT_EQ(c.c.firstSpan, 0);
      EXPECT_TRUE(c.c.rowWords && c.c.spans);
    }
  }
}

TEST(ImageFill, TwoLevelAlphaBecomesCoverage) {
  Corpus corpus;
  ASSERT_TRUE(corpus.ok);
  const std::string alpha = corpus.bytes("twolevel.alpha");
  // The reference alpha has one byte per pixel, row after row: 37 * 23 = 851 bytes.
  ASSERT_EQ(alpha.size(), size_t(37 * 23));
  for (int32_t filter : {0, 1})
    for (bool ownFormat : {false, true}) {
      SCOPED_TRACE(std::to_string(filter) + (ownFormat ? " RGB and alpha" : " RGB"));
      Fill f(filter);
      auto image = rimgtest::makeImage(f.job, corpus.bytes("twolevel.png"), kPng);
      image->loadFormat();
      PF fmt;
      PF::init(2, {96, 96}, fmt);  // RGB without alpha: the copy adds a 1-bit alpha plane
      if (ownFormat) fmt = image->format();
      // Viewbox, viewport and matrix leave the image in place at its own size, so device pixel x,
      // y corresponds to byte y * 37 + x of the reference.
      std::unique_ptr<qzrImageTransformed> t(qzrImageTransformedGet(image.get(), {0, 0, 37, 23}, {0, 0, 37, 23},
                                                                    xamlMatrix_t::Identity(), fmt, {0, 0, 37, 23},
                                                                    nullptr, &f.tag, f.state.get()));
      ASSERT_TRUE(t);
      const qzrBitmap& c = *t->m_coverageView;
      ASSERT_EQ(c.width, 37);
      ASSERT_EQ(c.height, 23);
      int mismatches = 0;
      for (int32_t y = 0; y < 23; ++y)
        for (int32_t x = 0; x < 37; ++x) mismatches += covered(c, x, y) != (alpha[size_t(y * 37 + x)] != 0);
      EXPECT_EQ(mismatches, 0);
      // The brush draws the format it asked for; an alpha plane in it is marked all set.
      const qzrBitmap& d = *t->m_deviceBase;
      EXPECT_EQ(d.format->planeCount, fmt.planeCount);
      if (ownFormat) {
        // Alpha is the last plane. The coverage already leaves the transparent pixels out, so the
        // plane itself has nothing left to hide.
        EXPECT_TRUE(d.planes[d.format->planeCount - 1].isAllSet());
      }
    }
}

TEST(ImageFill, SmallBudgetDecodesOnlyTheClipWindow) {
  Corpus corpus;
  ASSERT_TRUE(corpus.ok);
  Fill f(1, 64 * 1024);  // below the 400 x 300 RGB image's 360,000 bytes
  auto image = rimgtest::makeImage(f.job, corpus.bytes("big.png"), kPng);
  PF fmt;
  PF::init(2, {96, 96}, fmt);
  const qzrRect_t clip{100, 50, 140, 70};
  std::unique_ptr<qzrImageTransformed> t(qzrImageTransformedGet(image.get(), {0, 0, 400, 300}, {0, 0, 400, 300},
                                                                matrix(1, 0, 0, 1), fmt, clip, nullptr, &f.tag,
                                                                f.state.get()));
  ASSERT_TRUE(t);
  // The clip, 32 device pixels of slack (not below 0), 2 pixels of filter margin.
  const qzrRect_t w = t->decodeWindow();
  // Left is 100 - 32 - 2 = 66 and top 50 - 34 = 16; right is 140 + 34 = 174 and bottom 70 + 34 =
  // 104. At 3 bytes a pixel the 108 by 88 window takes 28,512 bytes, which fits the 65,536 byte
  // budget.
  EXPECT_EQ(w.left, 66);
  EXPECT_EQ(w.top, 16);
  EXPECT_EQ(w.right, 174);
  EXPECT_EQ(w.bottom, 104);
  // The image must not hold a valid whole decode, which would mean that the window had not been
  // used.
  EXPECT_FALSE(image->decodedBitmap() && image->decodedValid());
  // The same placement over a whole decode gives the same pixels.
  Fill whole(1);
  auto other = rimgtest::makeImage(whole.job, corpus.bytes("big.png"), kPng);
  std::unique_ptr<qzrImageTransformed> u(qzrImageTransformedGet(other.get(), {0, 0, 400, 300}, {0, 0, 400, 300},
                                                                matrix(1, 0, 0, 1), fmt, clip, nullptr, &whole.tag,
                                                                whole.state.get()));
  ASSERT_TRUE(u);
  // The copies cover the clip, 40 by 20 pixels. The filter margin has to be wide enough for the
  // outermost of these to match as well.
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(pixelAt(*t->m_deviceBase, 0, x, y), pixelAt(*u->m_deviceBase, 0, x, y));
}

// A page drawn band by band asks for one copy per band: each band's pixels equal the whole fill's.
TEST(ImageFill, ClipByClipEqualsOneWholeFill) {
  Corpus corpus;
  ASSERT_TRUE(corpus.ok);
  for (int32_t filter : {0, 1, 2}) {
    for (const Placement& p : placements()) {
      // The whole fill and its bands share one image and one draw state, so a copy left over from
      // an earlier clip would show up as a difference.
      Fill f(filter);
      auto image = rimgtest::makeImage(f.job, corpus.bytes("rgb.png"), kPng);
      PF fmt;
      PF::init(2, {96, 96}, fmt);
      const xamlRect_t vb{0.5f, 0.75f, 36, 22};
      std::unique_ptr<qzrImageTransformed> whole(qzrImageTransformedGet(
          image.get(), vb, p.viewport, p.m, fmt, {-1000, -1000, 1000, 1000}, nullptr, &f.tag, f.state.get()));
      ASSERT_TRUE(whole);
      if (whole->coversNothing()) continue;
      // The device rect is in device coordinates, so its rows can serve directly as the tops of
      // the clips below.
      const qzrRect_t dr = whole->m_deviceRect;
      for (int32_t band : {1, 7, 64}) {
        for (int32_t top = dr.top; top < dr.bottom; top += band) {
          std::unique_ptr<qzrImageTransformed> part(qzrImageTransformedGet(
              image.get(), vb, p.viewport, p.m, fmt, {-1000, top, 1000, top + band}, nullptr, &f.tag, f.state.get()));
          ASSERT_TRUE(part);
          // A narrow band across a turned image can miss the pixel centres altogether, and then
          // there is no bitmap to read.
          if (part->coversNothing()) continue;
          // Turns row 0 of the band into a row of the whole copy. With the whole starting at 70, a
          // band whose device rect starts at 70 and whose clip starts at 7 begins at row 7.
          // Columns need no such shift, because both clips span the full width.
          const int32_t oy = part->m_deviceRect.top + part->m_clip.top - dr.top;
          const qzrBitmap& a = *part->m_deviceBase;
          for (int32_t y = 0; y < a.height; ++y)
            for (int32_t x = 0; x < a.width; ++x) {
              const bool ca = covered(*part->m_coverageView, x, y), cb = covered(*whole->m_coverageView, x, y + oy);
              ASSERT_EQ(ca, cb) << p.name << " band " << band << " at " << x << "," << y + oy;
              // Coverage must agree everywhere, but colours count only where the pixel is drawn.
              if (ca) {
                ASSERT_EQ(pixelAt(a, 0, x, y), pixelAt(*whole->m_deviceBase, 0, x, y + oy)) << p.name;
              }
            }
        }
      }
    }
  }
}

// A viewbox inside one image pixel, blown up over the device: its clipped size rounds to no source
// pixel at all. The copy must still be that pixel's colour everywhere, in every band as in one.
TEST(ImageFill, ViewboxInsideOnePixelFillsItsColourInEveryBand) {
  Corpus corpus;
  ASSERT_TRUE(corpus.ok);
  // Sizes run from 0.2 to 0.75 image pixels. The third box crosses the pixel edge at x = 21, and
  // the last two lie in the first and the last pixel of the 37 by 23 image, where filters have no
  // neighbour on one side.
  const xamlRect_t boxes[] = {{10.1f, 7.2f, 10.4f, 7.45f}, {10.6f, 7.6f, 10.9f, 7.9f}, {20.55f, 3.1f, 21.3f, 3.4f},
                              {10.45f, 7.4f, 10.75f, 7.7f}, {0.0f, 0.0f, 0.2f, 0.3f}, {36.6f, 22.7f, 36.95f, 22.9f}};
  const Placement places[] = {{"plain", matrix(1, 0, 0, 1), {2, 3, 93, 61}},
                              {"quarter", matrix(0, 1, -1, 0, 80, 0), {0, 0, 71, 45}},
                              {"rotated", matrix(0.9, 0.4, -0.4, 0.9, 30, 5), {0, 0, 60, 44}}};
  for (int32_t filter : {0, 1, 2})
    for (const Placement& p : places)
      for (const xamlRect_t& vb : boxes) {
        SCOPED_TRACE(std::string(p.name) + " filter " + std::to_string(filter) + " at " + std::to_string(vb.x0));
        Fill f(filter);
        auto image = rimgtest::makeImage(f.job, corpus.bytes("rgb.png"), kPng);
        PF fmt;
        PF::init(2, {96, 96}, fmt);
        std::unique_ptr<qzrImageTransformed> whole(qzrImageTransformedGet(
            image.get(), vb, p.viewport, p.m, fmt, {-1000, -1000, 1000, 1000}, nullptr, &f.tag, f.state.get()));
        ASSERT_TRUE(whole);
        ASSERT_FALSE(whole->coversNothing());
        // The image pixel the viewbox lies in (or starts in).
        const int32_t ix = int32_t(std::floor(vb.x0)), iy = int32_t(std::floor(vb.y0));
        qzrBitmap* src = image->decoded({0, 0, 37, 23});
        ASSERT_TRUE(src);
        // Pinned while it is read and given back before the bands are filled, so the storage
        // cannot be taken away under the read.
        src->pin();
        // The decoded bitmap may begin at another image pixel than 0, 0, so its origin is
        // subtracted.
        const uint32_t expected = pixelAt(*src, 0, ix - src->x, iy - src->y);
        image->releaseDecoded(src);
        const qzrRect_t dr = whole->m_deviceRect;
        int32_t coveredPixels = 0;
        const qzrBitmap& w = *whole->m_deviceBase;
        for (int32_t y = 0; y < w.height; ++y)
          for (int32_t x = 0; x < w.width; ++x)
            if (covered(*whole->m_coverageView, x, y)) {
              ++coveredPixels;
              ASSERT_EQ(pixelAt(w, 0, x, y), expected) << x << "," << y;
            }
        // Without a lower limit, an empty coverage would satisfy the loop above.
        EXPECT_GT(coveredPixels, 100);
        for (int32_t band : {1, 7, 64})
          for (int32_t top = dr.top; top < dr.bottom; top += band) {
            std::unique_ptr<qzrImageTransformed> part(qzrImageTransformedGet(
                image.get(), vb, p.viewport, p.m, fmt, {-1000, top, 1000, top + band}, nullptr, &f.tag, f.state.get()));
            ASSERT_TRUE(part);
            if (part->coversNothing()) continue;
            const int32_t oy = part->m_deviceRect.top + part->m_clip.top - dr.top;
            const qzrBitmap& a = *part->m_deviceBase;
            for (int32_t y = 0; y < a.height; ++y)
              for (int32_t x = 0; x < a.width; ++x) {
                const bool ca = covered(*part->m_coverageView, x, y), cb = covered(*whole->m_coverageView, x, y + oy);
                ASSERT_EQ(ca, cb) << "band " << band << " at " << x << "," << y + oy;
                if (ca) {
                  // Compared with the image's own pixel and not with the whole copy, so an error
                  // shared by both would still show.
                  ASSERT_EQ(pixelAt(a, 0, x, y), expected) << "band " << band << " at " << x << "," << y + oy;
                }
              }
          }
      }
}

TEST(ImageFill, CachedTileIsSharedAndFilledOnce) {
  Corpus corpus;
  ASSERT_TRUE(corpus.ok);
  Fill f(1);
  auto image = rimgtest::makeImage(f.job, corpus.bytes("rgb.png"), kPng);
  PF fmt;
  PF::init(2, {96, 96}, fmt);
  // In the order left, top, right, bottom: one extra column on the left and one extra row at the
  // bottom.
  const qzrRect_t edges{1, 0, 0, 1};
  const qzrRect_t clip{-1000, -1000, 1000, 1000};
  qzrImageTransformedCached* a = qzrImageTransformedCachedGet(image.get(), {0, 0, 37, 23}, {0, 0, 37, 23},
                                                              matrix(2, 0, 0, 2, 10, 10), fmt, clip, edges, nullptr,
                                                              &f.tag, f.state.get());
  ASSERT_TRUE(a);
  // The count after the first fill. The second request must not raise it.
  const int decodes = f.job.out.imageCalls;
  // Same scale at another position. Moving by whole pixels does not change the tile's content, so
  // the same entry has to come back.
  qzrImageTransformedCached* b = qzrImageTransformedCachedGet(image.get(), {0, 0, 37, 23}, {0, 0, 37, 23},
                                                              matrix(2, 0, 0, 2, 500, 300), fmt, clip, edges, nullptr,
                                                              &f.tag, f.state.get());
  EXPECT_EQ(a, b);
  // Each successful request adds a use, and each needs its own release.
  EXPECT_EQ(b->m_useCount, 2);
  EXPECT_EQ(f.job.out.imageCalls, decodes);
  EXPECT_EQ(image->transformedCount(), 1u);
  qzrImageTransformedRelease(image.get(), a, true);
  qzrImageTransformedRelease(image.get(), b, true);
  EXPECT_EQ(image->transformedCount(), 1u);  // spans its device rect: kept for the next tile
  // Unused, its storage may go; the next user gets it filled again.
  std::vector<uint32_t> before;
  // Row 5 is saved before the purge, to be compared with the refilled tile. The entry may still be
  // read after both releases because the image keeps it.
  for (int32_t x = 0; x < a->m_deviceBase->width; ++x) before.push_back(pixelAt(*a->m_deviceBase, 0, x, 5));
  f.job.memory.purgeAll();
  qzrImageTransformedCached* again = qzrImageTransformedCachedGet(image.get(), {0, 0, 37, 23}, {0, 0, 37, 23},
                                                                  matrix(2, 0, 0, 2, 7, 3), fmt, clip, edges, nullptr,
                                                                  &f.tag, f.state.get());
  // The purge takes the pixels and not the entry: the same object returns, with its use count
  // starting again at 1 and its storage filled anew.
  ASSERT_EQ(again, a);
  EXPECT_EQ(again->m_useCount, 1);
  EXPECT_TRUE(again->m_filled);
  for (int32_t x = 0; x < a->m_deviceBase->width; ++x) EXPECT_EQ(pixelAt(*a->m_deviceBase, 0, x, 5), before[size_t(x)]);
  qzrImageTransformedRelease(image.get(), again, true);
  // The kept left margin column repeats the first real column wherever a row is covered.
  const qzrBitmap& d = *a->m_deviceBase;
  // The last row is left out, as it is the bottom margin and not part of the image.
  for (int32_t y = 0; y + 1 < d.height; ++y)
    if (covered(*a->m_coverageView, 1, y)) {
      EXPECT_EQ(pixelAt(d, 0, 0, y), pixelAt(d, 0, 1, y));
    }
}

TEST(ImageFill, ConvertedCopiesAreReusedAndNeverHandedOutUnconverted) {
  Corpus corpus;
  ASSERT_TRUE(corpus.ok);
  Fill f(1);
  auto image = rimgtest::makeImage(f.job, corpus.bytes("rgb.png"), kPng);
  PF gray;
  PF::init(3, {96, 96}, gray);
  uint32_t tag = 8;
  qzrImageClrCnvrted* c = qzrImageClrCnvrtedGet(image.get(), gray, nullptr, &tag, {0, 0, 37, 23});
  // get() hands out the converted bitmap and put() gives it back; the two must be paired so that
  // the storage can later be purged.
  qzrBitmap* b = c->get();
  ASSERT_TRUE(b);
  EXPECT_TRUE(c->isValid());
  EXPECT_FALSE(c->usesSource());
  c->put(b);
  EXPECT_EQ(qzrImageClrCnvrtedGet(image.get(), gray, nullptr, &tag, {0, 0, 37, 23}), c);
  EXPECT_EQ(qzrImageClrCnvrtedGet(image.get(), gray, nullptr, &tag, {2, 2, 30, 20}), c);  // inside a valid copy
  // The right edge 38 lies one pixel beyond the copy's 37, so the copy cannot serve this window.
  EXPECT_NE(qzrImageClrCnvrtedGet(image.get(), gray, nullptr, &tag, {2, 2, 38, 20}), c);
  // After the manager took the storage, only an equal window matches.
  f.job.memory.purgeAll();
  EXPECT_FALSE(c->isValid());
  // This window matched before the purge, when the pixels were there. Without them, reusing the
  // entry would mean converting a larger area than was asked for.
  EXPECT_NE(qzrImageClrCnvrtedGet(image.get(), gray, nullptr, &tag, {2, 2, 30, 20}), c);
  EXPECT_EQ(qzrImageClrCnvrtedGet(image.get(), gray, nullptr, &tag, {0, 0, 37, 23}), c);

  // The image's own format: handed out directly.
  image->loadFormat();
  qzrImageClrCnvrted* own = qzrImageClrCnvrtedGet(image.get(), image->format(), nullptr, &tag, {0, 0, 37, 23});
  qzrBitmap* s = own->get();
  // The flag holds from get() to put(), while the image's own bitmap is lent out without a copy.
  EXPECT_TRUE(own->usesSource());
  own->put(s);
  EXPECT_FALSE(own->usesSource());

  // A colour manager that fails: nothing unconverted is handed out or kept.
  f.job.out.failImage = true;
  PF gray2 = gray;
  gray2.id = 3;
  qzrImageClrCnvrted* failing = qzrImageClrCnvrtedGet(image.get(), gray2, nullptr, &tag, {0, 0, 10, 10});
  // The entry itself is created without trouble; the failure comes out of get() as an exception
  // and not as a null bitmap.
  EXPECT_THROW(failing->get(), cmnException);
  // It stays invalid, so a later request for a smaller window cannot pick up unconverted pixels
  // from it.
  EXPECT_FALSE(failing->isValid());
  std::unique_ptr<qzrImageTransformed> t(qzrImageTransformedGet(image.get(), {0, 0, 37, 23}, {0, 0, 37, 23},
                                                                matrix(0.5, 0, 0, 0.5), gray, {0, 0, 100, 100},
                                                                nullptr, &tag, f.state.get()));
  // One level up, the failed conversion shows as a null copy instead of an exception, so callers
  // have to check the pointer.
  EXPECT_FALSE(t);
}

}  // namespace
