// Painting through coverage at the bitmap level: stencil copies and compositing with every bitmap at its
// own origin, coverage aligned, at an offset and all set, uniform planes of every kind, the opaque
// shortcut, tag planes and multi-resolution formats. Blends are checked against a float model of
// source-over (premultiplied or straight), which knows nothing of the kernels' product orders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/core/error_log.h"
#include "platform/pal.h"
#include "raster/bitmap.h"
#include "raster/memory/bitmap_storage.h"
#include "tests/raster/raster_kit.h"

namespace {

using Plane = qzrBitmap::Plane_t;
using PF = qzrPlaneFormat_t;
// While any of these flags is set, the plane's value does not come from its stored bytes: valueAt
// then goes through valuePtr, and disc clears all four so that the bits it writes count.
constexpr uint32_t kUniformBits = Plane::flUniform | Plane::flAllClear | Plane::flAllSet | Plane::flInline;

qzrPixelFormat_t makeFormat(uint32_t id) {
  qzrPixelFormat_t f;
  qzrPixelFormat_t::init(id, {1, 1}, f);
  return f;
}

// Routes logging into a log of its own for one scope, where a test can read events back. The
// destructor sets the active log to null rather than to an earlier one, so two of these must not
// be nested.
struct ActiveLog {
  cmnErrorLog log{nullptr, 100};
  ActiveLog() { cmnErrorLog::makeActive(&log); }
  ~ActiveLog() { cmnErrorLog::makeActive(nullptr); }
};

using Bitmap = std::unique_ptr<qzrBitmapFeral>;
// The third argument is true for bitmaps whose plane bytes the tests write directly. The span test
// passes false instead for sources that carry uniform values alone.
Bitmap make(const qzrPixelFormat_t& f, const qzrRect_t& r) { return std::make_unique<qzrBitmapFeral>(&f, r, true); }

// Draws one random number per stored byte, row padding included, so the contents depend on the
// seed and on how many draws came before. Only bytes are written: a plane already flagged uniform
// stays uniform.
void randomize(qzrBitmap& b, std::mt19937& rng) {
  for (uint32_t i = 0; i < b.planeCount(); ++i) {
    Plane& p = b.planes[i];
    for (uint64_t k = 0; k < p.storageBytes(); ++k) p.data[k] = uint8_t(rng());
  }
}

// Sample c of pixel (x, y) (page coordinates) of plane i; 16-bit samples for 16- and 48-bit planes.
uint32_t sample(const qzrBitmap& b, uint32_t i, int32_t x, int32_t y, int c = 0) {
  // The position is taken relative to the bitmap's origin without a bounds check, and without
  // scaling for reduced sampling, so the caller passes pixels inside a stored, full-resolution
  // plane.
  const Plane& p = b.planes[i];
  const uint32_t d = b.format->planes[i].depth();
  // Depth alone decides the layout: 24 is three 1-byte samples, 48 three 2-byte ones, 16 a single
  // 2-byte one, and any other depth is read as one byte per pixel.
  const int32_t bytes = d == 16 || d == 48 ? 2 : 1, n = d == 24 || d == 48 ? 3 : 1;
  // In a 24-bit plane of a bitmap whose origin is x = 37, sample 1 of page column 40 lies (40 -
  // 37) * 3 + 1 = 10 bytes into the row.
  const uint8_t* at = p.data + std::ptrdiff_t(y - b.y) * p.stride + std::ptrdiff_t(x - b.x) * bytes * n + c * bytes;
  return bytes == 2 ? uint32_t(at[0] | at[1] << 8) : at[0];
}
// The inverse of sample, with the same addressing and low byte first. A value too large for the
// sample loses its high bits, so callers scale it into range beforehand.
void putSample(qzrBitmap& b, uint32_t i, int32_t x, int32_t y, int c, uint32_t v) {
  Plane& p = b.planes[i];
  const uint32_t d = b.format->planes[i].depth();
  const int32_t bytes = d == 16 || d == 48 ? 2 : 1, n = d == 24 || d == 48 ? 3 : 1;
  uint8_t* at = p.data + std::ptrdiff_t(y - b.y) * p.stride + std::ptrdiff_t(x - b.x) * bytes * n + c * bytes;
  at[0] = uint8_t(v);
  if (bytes == 2) at[1] = uint8_t(v >> 8);
}

// Uniform states are answered before the bounds test, so an all-set coverage reads true even
// outside its own rect. Callers therefore test the page rect separately.
bool covBit(const qzrBitmap& cov, int32_t x, int32_t y) {
  const Plane& p = cov.planes[0];
  if (p.isAllSet()) return true;
  if (p.isAllClear()) return false;
  if (x < cov.x || y < cov.y || x >= cov.x + p.width || y >= cov.y + p.height) return false;
  const int32_t lx = x - cov.x;
  // The leftmost pixel is the top bit of its byte: local column 10 is in byte 1, shifted right by
  // 7 - 2 = 5.
  return (p.data[std::ptrdiff_t(y - cov.y) * p.stride + lx / 8] >> (7 - lx % 8)) & 1;
}
// A disc of radius rad around page point (cx, cy) into a coverage bitmap.
void disc(qzrBitmap& cov, double cx, double cy, double rad) {
  Plane& p = cov.planes[0];
  // Bits are only ORed in below, so whatever the plane held has to be zeroed first, and a uniform
  // flag left in place would hide them from covBit.
  std::memset(p.data, 0, size_t(p.storageBytes()));
  p.flags &= ~kUniformBits;
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x) {
      // Distances are measured from pixel centres in page coordinates, so moving the bitmap's
      // origin does not move the disc. Because the comparison is strict, a radius of 0 sets no bit
      // and simply leaves an empty stored coverage.
      const double dx = cov.x + x + 0.5 - cx, dy = cov.y + y + 0.5 - cy;
      if (dx * dx + dy * dy < rad * rad) p.data[std::ptrdiff_t(y) * p.stride + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
}

// Planes without data or with an inline value add nothing, so a plane that turns inline between
// two snapshots makes them differ in length, and hence unequal. Row padding is compared too.
std::vector<uint8_t> snapshot(const qzrBitmap& b) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < b.planeCount(); ++i) {
    const Plane& p = b.planes[i];
    if (p.data && !p.isInline()) out.insert(out.end(), p.data, p.data + p.storageBytes());
  }
  return out;
}

// Kernel names in the order they were reported. It is a global because the hook is a plain
// function pointer and has no context of its own.
std::vector<std::string> gKernels;
void recordKernel(const char* kernel, uint32_t) { gKernels.push_back(kernel); }
// Must be alive before the composite call whose kernels are to be seen. It empties the list on
// entry, so names from an earlier test do not count, and puts the former hook back on exit.
struct HookScope {
  qzrCompositeHookFn old;
  HookScope() : old(qzrSetCompositeHook(&recordKernel)) { gKernels.clear(); }
  ~HookScope() { qzrSetCompositeHook(old); }
};

// ---- the float model ----------------------------------------------------------------------------------

// The value a plane stands for at a page pixel, as a fraction of full scale (colour samples of 48-bit
// planes unbiased to scRGB), or `none` outside a stored plane.
double valueAt(const qzrBitmap& b, uint32_t i, int32_t x, int32_t y, int c) {
  const Plane& p = b.planes[i];
  const PF& f = b.format->planes[i];
  const uint32_t d = f.depth();
  const bool wide = d == 16 || d == 48;
  const double full = wide ? 65535.0 : 255.0;
  const bool colour48 = d == 48;
  uint32_t s;
  // A uniform plane is the same at every pixel, so x and y are ignored here and need not lie
  // inside the plane. This lets the model take the same path for a set, clear, inline or stored
  // mask.
  if (p.flags & kUniformBits) {
    const uint8_t* v = p.valuePtr(f);
    const int32_t bytes = wide ? 2 : 1;
    s = wide ? uint32_t(v[c * bytes] | v[c * bytes + 1] << 8) : v[c];
  } else {
    s = sample(b, i, x, y, c);
  }
  // For 48-bit colour 4096 stands for 0.0 and 4096 + 8192 = 12288 for 1.0, so values below zero
  // and above one can both occur. Other samples divide by 255 or 65535.
  return colour48 ? (double(s) - 4096.0) / 8192.0 : s / full;
}

// Source-over of texture T through coverage K with opacity o and mask M into a copy of B's planes 0 and
// 1 (colour and alpha, or a single channel), checked against B after compositing. Pixels outside
// `page` or under clear coverage must be unchanged.
void checkModel(const qzrBitmap& before, const qzrBitmap& after, const qzrBitmap& K, const qzrBitmap& T,
                const qzrRect_t& page, double o, const qzrBitmap* M, double tol) {
  const uint32_t d = after.format->planes[0].depth();
  const bool colour = d == 24 || d == 48;
  const bool wide = d == 16 || d == 48;
  const double full = wide ? 65535.0 : 255.0;
  // The texture's own flag picks the formula, so a test has to set or clear it to match the colour
  // it wrote.
  const bool premultiplied = (T.planes[0].flags & Plane::flPremultiplied) != 0;
  // A second plane marked flNoStorage counts as absent: its samples are not checked and the
  // destination is treated as opaque.
  const bool dstAlpha = after.planeCount() > 1 && !(after.planes[1].flags & Plane::flNoStorage);
  // Each mismatch is counted but only the first five are printed, so a broken kernel does not
  // flood the output.
  int bad = 0;
  for (int32_t y = after.y; y < after.y + after.height; ++y)
    for (int32_t x = after.x; x < after.x + after.width; ++x) {
      // The rect test is needed beside covBit, which returns true everywhere for an all-set
      // coverage.
      const bool inside = x >= page.left && x < page.right && y >= page.top && y < page.bottom && covBit(K, x, y);
      const int n = colour ? 3 : 1;
      // With a destination alpha, colour formats get a fourth round, c == 3, that checks plane 1.
      // Single-channel formats have one round.
      for (int c = 0; c < n + (colour && dstAlpha ? 1 : 0); ++c) {
        const bool alphaSample = c == 3;
        const uint32_t plane = alphaSample ? 1 : 0;
        const uint32_t got = sample(after, plane, x, y, alphaSample ? 0 : c);
        const uint32_t was = sample(before, plane, x, y, alphaSample ? 0 : c);
        // No tolerance here: a pixel that is not painted must keep its exact value, not merely a
        // close one.
        if (!inside) {
          if (got != was && bad++ < 5) ADD_FAILURE() << "changed outside at " << x << "," << y << " c" << c;
          continue;
        }
        const double m = M ? valueAt(*M, 0, x, y, 0) : 1.0;
        const double a = o * m;
        double want;
        // A single-channel texture is its own alpha, so only plane 0 is read. With s = 0.5 over a
        // destination of 0.5 the result is 0.5 + 0.5 * 0.5 = 0.75.
        if (!colour) {
          const double s = valueAt(T, 0, x, y, 0) * a, dv = was / full;
          want = (s + dv * (1 - s)) * full;
        } else {
          // A texture without a second plane is opaque. The share left to the destination shrinks
          // with source alpha, opacity and mask together.
          const double sa = T.planeCount() > 1 ? valueAt(T, 1, x, y, 0) : 1.0;
          const double share = 1 - sa * a;
          if (alphaSample) {
            want = (sa * a + was / full * share) * full;
          } else {
            const double s = valueAt(T, 0, x, y, c);
            // Premultiplied colour already contains the source alpha and must not be scaled by it
            // again. Straight 0.8 under alpha 0.5 and premultiplied 0.4 both give 0.2 at a = 0.5.
            const double term = premultiplied ? s * a : s * sa * a;
            const double dv = d == 48 ? (double(was) - 4096.0) / 8192.0 : was / full;
            // A zero destination alpha means the colour beneath is not there.
            const double da = dstAlpha ? sample(before, 1, x, y, 0) / full : 1.0;
            const double v = term + (da == 0 ? 0 : dv * share);
            // Back to stored units, where 48-bit colour regains its bias: a modelled 1.0 becomes
            // 12288. The clamp then follows the sample's storage range, since random straight or
            // scRGB values can add up past it.
            want = d == 48 ? v * 8192.0 + 4096.0 : v * full;
            want = std::clamp(want, 0.0, full);
          }
        }
        // The increment sits behind the tolerance test, so a pixel that matches leaves the count
        // alone.
        if (std::fabs(got - want) > tol && bad++ < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " c" << c << ": got " << got << " want " << want
                        << " (was " << was << ")";
      }
    }
  EXPECT_EQ(bad, 0);
}

// Copies of a bitmap's stored planes in a fresh bitmap of the same format and rect (the "before").
Bitmap copyOf(const qzrBitmap& b) {
  // Flags and uniform values are not carried over, so the copy stands for the original only where
  // the planes are stored, as they are in the destinations compared here.
  auto c = make(*b.format, b.rect());
  for (uint32_t i = 0; i < b.planeCount(); ++i)
    if (b.planes[i].data && !b.planes[i].isInline())
      std::memcpy(c->planes[i].data, b.planes[i].data, size_t(b.planes[i].storageBytes()));
  return c;
}

// ---- placement: windows of every bitmap at its own origin ---------------------------------------------

struct PlaceCase {
  uint32_t format;
  int placement;  // 0 aligned, 1 five pixels off the word grid, 2 all set
  // When set, a stored random mask with its own origin joins the coverage.
  bool mask;
  // Also decides how the texture is prepared: its colour is scaled down to its alpha and flagged,
  // or left random and straight.
  bool premultiplied;
  // The exact name the composite hook must report. For these colour formats it is the same with
  // and without a mask.
  const char* kernel;
};
// Builds names such as F5AlignedMaskP. Every field that tells cases apart goes in, except the
// kernel, because gtest rejects duplicate names within a suite.
std::string placeName(const testing::TestParamInfo<PlaceCase>& i) {
  static const char* kPlace[] = {"Aligned", "Offset5", "AllSet"};
  return "F" + std::to_string(i.param.format) + kPlace[i.param.placement] + (i.param.mask ? "Mask" : "") +
         (i.param.premultiplied ? "P" : "N");
}
class Placement : public testing::TestWithParam<PlaceCase> {};

// Paints once with every bitmap at a different origin, so an address computed from the wrong
// bitmap's origin lands on wrong pixels and the model reports it.
TEST_P(Placement, MatchesSourceOverModel) {
  const PlaceCase& pc = GetParam();
  ActiveLog log;
  const auto f = makeFormat(pc.format), f1 = makeFormat(1), fm = makeFormat(pc.format == 5 ? 14 : 15);
  // Each case gets its own seed: format 5, offset, mask, straight gives 500 + 10 + 2 + 0 = 512.
  std::mt19937 rng(pc.format * 100 + pc.placement * 10 + pc.mask * 2 + pc.premultiplied);
  auto B = make(f, {37, 11, 37 + 90, 11 + 12});
  randomize(*B, rng);
  // The texture spans 30 to 130 by 9 to 25 and so contains the destination, 37 to 127 by 11 to 23.
  // Every painted pixel has a source pixel.
  auto T = make(f, {30, 9, 30 + 100, 9 + 16});
  randomize(*T, rng);
  if (pc.premultiplied) {
    T->planes[0].flags |= Plane::flPremultiplied;
    // Consistent premultiplied colour: no sample above its alpha.
    for (int32_t y = T->y; y < T->y + T->height; ++y)
      for (int32_t x = T->x; x < T->x + T->width; ++x)
        for (int c = 0; c < 3; ++c) {
          const uint32_t a = sample(*T, 1, x, y);
          // Rescales in place by the alpha plane, which is itself left alone: colour 200 under
          // alpha 128 becomes 200 * 128 / 255 = 100. The 48-bit branch first reduces the random
          // sample to 0..8192, then scales it and adds the 4096 bias, so the colour stays between
          // 0.0 and its alpha.
          if (pc.format == 5) putSample(*T, 0, x, y, c, sample(*T, 0, x, y, c) * a / 255);
          else putSample(*T, 0, x, y, c, 4096 + uint32_t(uint64_t(sample(*T, 0, x, y, c) % 8193) * a / 65535));
        }
  }
  // Coverage: word-aligned with B (32 pixels right of its origin), or 5 pixels further.
  const int32_t cx = B->x + 32 + (pc.placement == 1 ? 5 : 0);
  // The left edge is 37 + 32 = 69, or 74 when offset, and the rect stays within the destination.
  // The disc's radius is 12 in a rect 50 wide, so clear pixels remain on both sides of it.
  auto K = make(f1, {cx, 13, cx + 50, 13 + 8});
  if (pc.placement == 2) K->planes[0].setAllSet();
  else disc(*K, cx + 25, 17, 12);
  Bitmap M;
  if (pc.mask) {
    // Larger than the destination and with yet another origin, so the mask too has to be addressed
    // in page coordinates.
    M = make(fm, {20, 5, 20 + 130, 5 + 30});
    randomize(*M, rng);
  }
  // With all-set coverage the painted rect starts 3 pixels inside the coverage rect, so the kernel
  // must follow the requested rect and not the coverage's edge.
  const qzrRect_t page = pc.placement == 2 ? qzrRect_t{cx + 3, 13, cx + 50, 13 + 8} : K->rect();
  // Taken before painting, because composite changes the destination in place and the model needs
  // the old pixels.
  auto before = copyOf(*B);
  HookScope hook;
  B->composite(*K, *T, page, 0.5f, M.get());
  // One kernel call has to serve both planes, although colour and alpha are each checked against
  // the model below.
  ASSERT_EQ(gKernels.size(), 1u);
  EXPECT_EQ(gKernels[0], pc.kernel);
  // The tolerance is in units of the sample: 2 of 255 for 8-bit and 3 of 65535 for 16-bit, enough
  // for rounding in products taken in a different order.
  checkModel(*before, *B, *K, *T, page, 0.5, M.get(), pc.format == 5 ? 2.0 : 3.0);
  // Holds for the straight textures as well: the result of a blend is premultiplied whatever the
  // source was.
  EXPECT_TRUE(B->planes[0].flags & Plane::flPremultiplied);
}

INSTANTIATE_TEST_SUITE_P(
    Bitmap, Placement,
    testing::Values(PlaceCase{5, 0, false, true, "cmpImageStencil24"}, PlaceCase{5, 1, false, true, "cmpImageStencilOfs24"},
                    PlaceCase{5, 2, false, true, "cmpImageRect24"}, PlaceCase{5, 0, true, true, "cmpImageStencil24"},
                    PlaceCase{5, 1, true, false, "cmpImageStencilOfs24"}, PlaceCase{5, 2, true, false, "cmpImageRect24"},
                    PlaceCase{5, 0, false, false, "cmpImageStencil24"}, PlaceCase{7, 0, false, true, "cmpImageStencil48"},
                    PlaceCase{7, 2, false, true, "cmpImageRect48"}, PlaceCase{7, 0, true, false, "cmpImageStencil48"},
                    PlaceCase{7, 2, true, false, "cmpImageRect48"}, PlaceCase{7, 1, false, true, "cmpImageStencilOfs48"},
                    PlaceCase{7, 1, true, false, "cmpImageStencilOfs48"}),
    placeName);

// Aligned and offset coverage with the same bits give the same pixels where the two kernels' product
// orders agree (premultiplied, alpha plane, no mask); a stored all-ones coverage equals an all-set one.
TEST(BitmapComposite, AlignedOffsetAndAllSetAgree) {
  ActiveLog log;
  const auto f = makeFormat(5), f1 = makeFormat(1);
  std::mt19937 rng(7);
  auto T = make(f, {0, 0, 120, 20});
  randomize(*T, rng);
  T->planes[0].flags |= Plane::flPremultiplied;
  for (int32_t y = 0; y < 20; ++y)  // consistent: no colour sample above its alpha
    for (int32_t x = 0; x < 120; ++x)
      for (int c = 0; c < 3; ++c) putSample(*T, 0, x, y, c, sample(*T, 0, x, y, c) * sample(*T, 1, x, y) / 255);
  auto B0 = make(f, {0, 0, 120, 20});
  randomize(*B0, rng);
  // Starts each run from a fresh copy of the same destination, so the three results differ only
  // through the kind and position of the coverage.
  auto paint = [&](int32_t cx, bool allSet) {
    auto B = copyOf(*B0);
    auto K = make(f1, {cx, 2, cx + 60, 18});
    if (allSet) K->planes[0].setAllSet();
    else disc(*K, 60, 10, 100);  // every bit set
    // The painted rect, columns 40 to 90, lies inside every coverage used: 32 to 92 aligned and 35
    // to 95 offset. The same pixels are painted each time, only their bit positions in the
    // coverage change.
    B->composite(*K, *T, {40, 2, 90, 18}, 0.75f, nullptr);
    return snapshot(*B);
  };
  const auto aligned = paint(32, false), offset = paint(35, false), rect = paint(32, true);
  // Compared byte for byte, without the rounding allowance of the model tests.
  EXPECT_EQ(aligned, offset);
  EXPECT_EQ(aligned, rect);
}

// ---- uniform planes -------------------------------------------------------------------------------------

enum State { Clear, Set, Inline, Stored };
// One combination of plane states. The test runs it for an 8-bit and a 16-bit format, so a case
// holds states and no sample values.
struct UniformCase {
  const char* name;
  State coverage, mask, srcAlpha, colour;
  bool none;  // no mask at all (mask column ignored)
  // When true the destination bytes must not change at all. When false the float model judges the
  // result, even if it too predicts no change, as with a clear alpha under straight stored colour.
  bool paintsNothing;
};
class Uniform : public testing::TestWithParam<UniformCase> {};
std::string uniformName(const testing::TestParamInfo<UniformCase>& i) { return i.param.name; }

// The value matters for Inline alone, and the generator for Stored alone. Stored writes bytes
// without touching flags, so it expects a plane that is not uniform yet.
void setState(qzrBitmap& b, uint32_t i, State s, uint32_t value, std::mt19937& rng) {
  Plane& p = b.planes[i];
  switch (s) {
    case Clear: p.setAllClear(); break;
    case Set: p.setAllSet(); break;
    case Inline: {
      uint8_t v[Plane::inlineBytes] = {};
      const uint32_t d = b.format->planes[i].depth();
      const bool wide = d == 16 || d == 48;
      // Repeats one sample value over the whole pixel: 0x40 fills three bytes of a 24-bit plane,
      // and 0x2000 becomes 00 20 three times in a 48-bit one. Bytes past the pixel stay zero.
      for (uint32_t k = 0; k < d / 8; ++k) v[k] = uint8_t(wide ? value >> (8 * (k % 2)) : value);
      p.setInline(v);
      break;
    }
    case Stored:
      for (uint64_t k = 0; k < p.storageBytes(); ++k) p.data[k] = uint8_t(rng());
      break;
  }
}

TEST_P(Uniform, ResolvedBeforeTheKernels) {
  const UniformCase& uc = GetParam();
  ActiveLog log;
  for (uint32_t id : {5u, 7u}) {
    SCOPED_TRACE(id);
    const auto f = makeFormat(id), f1 = makeFormat(1), fm = makeFormat(id == 5 ? 14 : 15);
    std::mt19937 rng(11);
    auto B = make(f, {0, 0, 64, 6});
    randomize(*B, rng);
    auto T = make(f, {0, 0, 64, 6});
    // In the 48-bit format 0x2000 is 8192, which unbiased is (8192 - 4096) / 8192 = 0.5. The
    // inline alpha below, 0xA0 or 0xA000, is larger than the inline colour in both formats, so the
    // premultiplied solids are consistent.
    setState(*T, 0, uc.colour, id == 5 ? 0x40 : 0x2000, rng);
    setState(*T, 1, uc.srcAlpha, id == 5 ? 0xA0 : 0xA000, rng);
    // A solid colour under a uniform alpha is premultiplied by it; others are straight.
    if (uc.colour == Inline && uc.srcAlpha != Stored) T->planes[0].flags |= Plane::flPremultiplied;
    else T->planes[0].flags &= ~Plane::flPremultiplied;
    // No zero destination alpha: a kernel that passes a pixel over and the model would disagree on the
    // colour beneath it.
    for (uint64_t k = 0; k < B->planes[1].storageBytes(); k += id == 5 ? 1 : 2) B->planes[1].data[k] |= 1;
    // A stored coverage is drawn as a disc, which gives a known shape with set and clear pixels,
    // instead of the random bytes setState would write.
    auto K = make(f1, {0, 0, 64, 6});
    if (uc.coverage == Stored) disc(*K, 30, 3, 20);
    else setState(*K, 0, uc.coverage, 0, rng);
    auto M = make(fm, {0, 0, 64, 6});
    setState(*M, 0, uc.mask, id == 5 ? 0x90 : 0x9000, rng);
    auto before = copyOf(*B);
    B->composite(*K, *T, {3, 1, 60, 6}, 0.6f, uc.none ? nullptr : M.get());
    // The model is not asked in these cases. For a solid colour flagged premultiplied under a
    // clear alpha it would still add the colour term, whereas the bitmap is expected to paint
    // nothing.
    if (uc.paintsNothing) {
      EXPECT_EQ(snapshot(*B), snapshot(*before));
    } else {
      checkModel(*before, *B, *K, *T, {3, 1, 60, 6}, 0.6, uc.none ? nullptr : M.get(), id == 5 ? 2.0 : 3.0);
    }
    // Required even of the cases that paint nothing, so the mark does not depend on a kernel
    // having run.
    EXPECT_TRUE(B->planes[0].flags & Plane::flPremultiplied);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bitmap, Uniform,
    testing::Values(UniformCase{"CoverageClear", Clear, Stored, Stored, Stored, false, true},
                    UniformCase{"MaskClear", Stored, Clear, Stored, Stored, false, true},
                    UniformCase{"MaskSetIsNoMask", Stored, Set, Stored, Stored, false, false},
                    UniformCase{"MaskInline", Stored, Inline, Stored, Stored, false, false},
                    UniformCase{"MaskStored", Set, Stored, Inline, Stored, false, false},
                    UniformCase{"AlphaClear", Stored, Stored, Clear, Stored, false, false},
                    UniformCase{"AlphaSet", Stored, Stored, Set, Stored, true, false},
                    UniformCase{"AlphaInline", Stored, Inline, Inline, Stored, false, false},
                    UniformCase{"AlphaInlineFull", Set, Stored, Inline, Stored, true, false},
                    UniformCase{"SolidInlineAlpha", Stored, Stored, Inline, Inline, false, false},
                    UniformCase{"SolidAlphaPlane", Stored, Stored, Stored, Inline, true, false},
                    UniformCase{"SolidAllSetCoverage", Set, Inline, Inline, Inline, false, false},
                    UniformCase{"SolidClearAlpha", Set, Stored, Clear, Inline, true, true}),
    uniformName);

TEST(BitmapComposite, OpacityZeroChangesNothingButMarksPremultiplied) {
  ActiveLog log;
  const auto f = makeFormat(5), f1 = makeFormat(1);
  std::mt19937 rng(3);
  auto B = make(f, {0, 0, 40, 4});
  randomize(*B, rng);
  auto T = make(f, {0, 0, 40, 4});
  randomize(*T, rng);
  auto K = make(f1, {0, 0, 40, 4});
  K->planes[0].setAllSet();
  const auto before = snapshot(*B);
  // Cleared first, so that finding the flag afterwards proves this composite call set it.
  B->planes[0].flags &= ~Plane::flPremultiplied;
  B->composite(*K, *T, {0, 0, 40, 4}, 0.0f, nullptr);
  EXPECT_EQ(snapshot(*B), before);
  EXPECT_TRUE(B->planes[0].flags & Plane::flPremultiplied);
  // An alpha-only bitmap's plane 0 is its alpha, never marked.
  const auto f14 = makeFormat(14);
  // Left without known contents, since only the flag is examined. Format 14 has a single plane
  // that is alpha, so there is no colour to call premultiplied.
  auto A = make(f14, {0, 0, 40, 4});
  A->composite(*K, *T, {0, 0, 40, 4}, 0.0f, nullptr);
  EXPECT_FALSE(A->planes[0].flags & Plane::flPremultiplied);
}

// ---- single-channel planes ---------------------------------------------------------------------------------

struct MonoCase {
  uint32_t format;  // 14 (8-bit alpha) or 15 (16-bit alpha)
  int placement;    // 0 aligned, 1 offset, 2 all set
  // A solid texture has an inline value in plane 0 in place of stored pixels, which selects
  // another family of kernels.
  bool mask, solid;
  // Unlike the colour formats, the names here end in Mask when a mask is passed, so dropping or
  // inventing a mask shows up as the wrong kernel.
  const char* kernel;
};
class Mono : public testing::TestWithParam<MonoCase> {};
std::string monoName(const testing::TestParamInfo<MonoCase>& i) {
  static const char* kPlace[] = {"Aligned", "Offset", "AllSet"};
  return "F" + std::to_string(i.param.format) + kPlace[i.param.placement] + (i.param.mask ? "Mask" : "") +
         (i.param.solid ? "Solid" : "Image");
}

TEST_P(Mono, MatchesSourceOverModel) {
  const MonoCase& mc = GetParam();
  ActiveLog log;
  const auto f = makeFormat(mc.format), f1 = makeFormat(1);
  std::mt19937 rng(mc.format + 3 * mc.placement + 17 * mc.mask + 31 * mc.solid);
  auto B = make(f, {5, 3, 5 + 100, 3 + 7});
  randomize(*B, rng);
  auto T = make(f, {0, 0, 120, 12});
  randomize(*T, rng);
  // Done after randomize, whose bytes then no longer matter because the inline value takes over.
  if (mc.solid) setState(*T, 0, Inline, mc.format == 14 ? 0xC0 : 0xC000, rng);
  const int32_t cx = B->x + 64 + (mc.placement == 1 ? 5 : 0);
  // With the 5-pixel offset the rect runs from 74 to 110 while the destination ends at 105, so
  // that placement also requires clipping at the right edge.
  auto K = make(f1, {cx, 4, cx + 36, 9});
  if (mc.placement == 2) K->planes[0].setAllSet();
  else disc(*K, cx + 18, 6.5, 14);
  Bitmap M;
  if (mc.mask) {
    M = make(f, {0, 0, 120, 12});
    randomize(*M, rng);
  }
  auto before = copyOf(*B);
  HookScope hook;
  B->composite(*K, *T, K->rect(), 0.7f, M.get());
  ASSERT_EQ(gKernels.size(), 1u);
  EXPECT_EQ(gKernels[0], mc.kernel);
  // All three bitmaps share one single-channel format, so the model uses its branch without a
  // separate alpha, where the texture value is both colour and coverage.
  checkModel(*before, *B, *K, *T, K->rect(), 0.7, M.get(), mc.format == 14 ? 2.0 : 3.0);
}

INSTANTIATE_TEST_SUITE_P(
    Bitmap, Mono,
    testing::Values(MonoCase{14, 0, false, false, "cmpImageStencil8"}, MonoCase{14, 1, true, false, "cmpImageStencilOfs8Mask"},
                    MonoCase{14, 2, false, false, "cmpImageRect8"}, MonoCase{14, 2, true, false, "cmpImageRect8Mask"},
                    MonoCase{14, 0, true, true, "cmpSolidStencil8Mask"}, MonoCase{14, 1, false, true, "cmpSolidStencilOfs8"},
                    MonoCase{14, 2, true, true, "cmpSolidRect8Mask"}, MonoCase{15, 0, true, false, "cmpImageStencil16Mask"},
                    MonoCase{15, 1, false, false, "cmpImageStencilOfs16"}, MonoCase{15, 2, false, false, "cmpImageRect16"},
                    MonoCase{15, 2, true, false, "cmpImageRect16Mask"}, MonoCase{15, 0, false, true, "cmpSolidStencil16"},
                    MonoCase{15, 2, false, true, "cmpSolidRect16"}),
    monoName);

// An image over a rect from a texture whose plane 1 is uniform paints that plane's value alone, scaled by
// the opacity (an 8-bit value from a 16-bit one by 255/65535).
TEST(BitmapComposite, SingleChannelRectPaintsAUniformPlane1Value) {
  ActiveLog log;
  const auto f = makeFormat(17), f1 = makeFormat(1);  // 8-bit gray with an 8-bit alpha plane
  std::mt19937 rng(21);
  auto B = make(f, {0, 0, 40, 3});
  randomize(*B, rng);
  auto T = make(f, {0, 0, 40, 3});
  randomize(*T, rng);
  // Plane 0 keeps random gray, so a result computed from it would miss the expected constant.
  setState(*T, 1, Inline, 0x80, rng);
  auto K = make(f1, {0, 0, 40, 3});
  K->planes[0].setAllSet();
  auto before = copyOf(*B);
  HookScope hook;
  B->composite(*K, *T, {2, 0, 38, 3}, 0.5f, nullptr);
  ASSERT_EQ(gKernels.size(), 1u);
  EXPECT_EQ(gKernels[0], "cmpImageRect8");
  // 128 * 0.5 + 0.5 = 64.5, truncated to 64.
  const uint32_t v = uint32_t(128 * 0.5f + 0.5f);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const uint32_t was = sample(*before, 0, x, y);
      // Integer source-over with rounding: over an old value of 100 this is 64 + (100 * 191 + 127)
      // / 255 = 64 + 75 = 139. Columns 0, 1, 38 and 39 lie outside the painted rect and keep their
      // value.
      const uint32_t want = x >= 2 && x < 38 ? v + (was * (255 - v) + 127) / 255 : was;
      EXPECT_NEAR(double(sample(*B, 0, x, y)), double(want), 1.0) << x;
    }
}

// ---- the opaque shortcut ---------------------------------------------------------------------------------

struct ShortcutCase {
  const char* name;
  State alpha;
  // Read only when the alpha state is Inline.
  uint32_t inlineAlpha;
  float opacity;
  int mask;  // 0 none, 1 all set, 2 inline 0xFF, 3 all clear
  bool premultiplied;
  // Whether the composite call must turn into a plain stencil copy, recognised by the first name
  // the hook reports.
  bool taken;
};
class Shortcut : public testing::TestWithParam<ShortcutCase> {};

TEST_P(Shortcut, TakenExactlyWhenOpaque) {
  const ShortcutCase& sc = GetParam();
  ActiveLog log;
  const auto f = makeFormat(5), f1 = makeFormat(1), f14 = makeFormat(14);
  std::mt19937 rng(5);
  auto B = make(f, {0, 0, 48, 4});
  randomize(*B, rng);
  auto T = make(f, {0, 0, 48, 4});
  randomize(*T, rng);
  setState(*T, 1, sc.alpha, sc.inlineAlpha, rng);
  if (sc.premultiplied) T->planes[0].flags |= Plane::flPremultiplied;
  auto K = make(f1, {0, 0, 48, 4});
  disc(*K, 20, 2, 9);
  auto M = make(f14, {0, 0, 48, 4});
  if (sc.mask == 1) M->planes[0].setAllSet();
  if (sc.mask == 2) setState(*M, 0, Inline, 0xFF, rng);
  if (sc.mask == 3) M->planes[0].setAllClear();
  HookScope hook;
  // The mask bitmap is always built, but mode 0 passes null, which keeps "no mask" distinct from a
  // mask that is all set.
  B->composite(*K, *T, {0, 0, 48, 4}, sc.opacity, sc.mask ? M.get() : nullptr);
  // The list may be empty, as a call that paints nothing need not report a kernel, so emptiness is
  // tested before the first entry is read.
  const bool took = !gKernels.empty() && gKernels[0] == "qzrBitmap::stencil";
  EXPECT_EQ(took, sc.taken);
  // Only the copy is checked pixel by pixel. When the shortcut is refused, the case is settled by
  // the kernel name and the blending itself is left to the model tests.
  if (took) {
    // Copied through the coverage: colour and alpha as in the texture.
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 48; ++x)
        if (covBit(*K, x, y)) {
          for (int c = 0; c < 3; ++c) ASSERT_EQ(sample(*B, 0, x, y, c), sample(*T, 0, x, y, c));
        }
  }
}

// Every refusing case departs from AllSetAlpha in one respect, so a failure points at a single
// condition. An inline 0xFF mask refuses the shortcut even though its value is full, while an
// all-set mask does not.
INSTANTIATE_TEST_SUITE_P(
    Bitmap, Shortcut,
    testing::Values(ShortcutCase{"AllSetAlpha", Set, 0, 1.0f, 0, true, true},
                    ShortcutCase{"InlineOpaqueAlpha", Inline, 0xFF, 1.0f, 0, true, true},
                    ShortcutCase{"MaskAllSetCountsAsNone", Set, 0, 1.0f, 1, true, true},
                    ShortcutCase{"InlineMask", Set, 0, 1.0f, 2, true, false},
                    ShortcutCase{"MaskAllClearPaintsNothing", Set, 0, 1.0f, 3, true, false},
                    ShortcutCase{"InlineAlphaBelowFull", Inline, 0xFE, 1.0f, 0, true, false},
                    ShortcutCase{"StoredAlpha", Stored, 0, 1.0f, 0, true, false},
                    ShortcutCase{"OpacityBelowOne", Set, 0, 0.999f, 0, true, false},
                    ShortcutCase{"Straight", Set, 0, 1.0f, 0, false, false}),
    [](const testing::TestParamInfo<ShortcutCase>& i) { return std::string(i.param.name); });

// ---- tag planes --------------------------------------------------------------------------------------------

// Colour, alpha and a 24-bit tag plane.
qzrPixelFormat_t taggedFormat() {
  qzrPixelFormat_t f = makeFormat(3);
  f.planeCount = 3;
  f.flags |= qzrPixelFormat_t::flHasTag;
  // The tag plane takes depth and layout from the colour plane, then has its flags replaced
  // outright rather than extended, so no colour flag remains on it.
  f.planes[2] = f.planes[0];
  f.planes[2].flags = PF::flTag;
  return f;
}

TEST(BitmapComposite, TaggedFormatPaintsTheTagAndRestoresPlane1) {
  ActiveLog log;
  const auto f = taggedFormat(), f1 = makeFormat(1);
  std::mt19937 rng(9);
  auto B = make(f, {0, 0, 64, 4});
  randomize(*B, rng);
  auto T = make(f, {0, 0, 64, 4});
  randomize(*T, rng);
  T->planes[0].flags |= Plane::flPremultiplied;
  T->planes[2].flags |= Plane::flPremultiplied;
  // A uniform alpha of 128 makes the expected share of the destination the same at every pixel: 1
  // - 128 / 255, about 0.498.
  setState(*T, 1, Inline, 0x80, rng);
  auto K = make(f1, {0, 0, 64, 4});
  disc(*K, 30, 2, 20);
  const auto before = copyOf(*B);
  HookScope hook;
  B->composite(*K, *T, {0, 0, 64, 4}, 1.0f, nullptr);
  // Two passes with the same 24-bit kernel: the first covers colour and alpha, the second the tag
  // plane.
  ASSERT_EQ(gKernels.size(), 2u);
  EXPECT_EQ(gKernels[0], "cmpImageStencil24");
  EXPECT_EQ(gKernels[1], "cmpImageStencil24");
  // The mark that keeps the alpha out of the tag pass must not outlast the call, or later users
  // would take the bitmap for one without alpha.
  EXPECT_FALSE(B->planes[1].flags & Plane::flNoStorage);
  int changedTag = 0;
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      // The alpha moved once (for the colour), not twice.
      if (covBit(*K, x, y)) {
        // An old alpha of 100 gives 128 + 100 * 0.498, about 177.8. Had the tag pass blended the
        // alpha again it would reach about 216.5, far beyond the 1.5 allowed.
        const double want = 128 + sample(*before, 1, x, y) * (1 - 128 / 255.0);
        EXPECT_NEAR(sample(*B, 1, x, y), want, 1.5);
        for (int c = 0; c < 3; ++c) {
          // The random tag samples were not limited to the alpha, so the sum can exceed 255 and
          // the expected value is cut off there.
          const double tag = sample(*T, 2, x, y, c) + sample(*before, 2, x, y, c) * (1 - 128 / 255.0);
          EXPECT_NEAR(sample(*B, 2, x, y, c), std::min(tag, 255.0), 2.0);
          changedTag += sample(*B, 2, x, y, c) != sample(*before, 2, x, y, c);
        }
      } else {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(sample(*B, 2, x, y, c), sample(*before, 2, x, y, c));
      }
    }
  // Makes sure the coverage really reached some pixels whose tag changed, so the loop above cannot
  // pass by checking only untouched ones.
  EXPECT_GT(changedTag, 0);
  // A plane 1 that was marked before stays marked.
  B->planes[1].flags |= Plane::flNoStorage;
  // Paints over the first result on purpose: only the flag is examined now, and it shows that the
  // call puts back the earlier state instead of always clearing the mark.
  B->composite(*K, *T, {0, 0, 64, 4}, 0.5f, nullptr);
  EXPECT_TRUE(B->planes[1].flags & Plane::flNoStorage);
}

// ---- stencil copies ---------------------------------------------------------------------------------------

TEST(BitmapStencil, CopiesThroughCoverageAtEveryPlacement) {
  ActiveLog log;
  const auto f = makeFormat(5), f1 = makeFormat(1);
  for (int place = 0; place < 3; ++place) {
    SCOPED_TRACE(place);
    std::mt19937 rng(place);
    auto B = make(f, {10, 4, 110, 14});
    randomize(*B, rng);
    auto S = make(f, {20, 2, 140, 16});
    randomize(*S, rng);
    // Column 74, or 79 when offset. The coverage rect stays inside both the destination and the
    // larger source, so a difference can only come from addressing, not clipping.
    const int32_t cx = 10 + 64 + (place == 1 ? 5 : 0);
    auto K = make(f1, {cx, 5, cx + 30, 12});
    if (place == 2) K->planes[0].setAllSet();
    else disc(*K, cx + 15, 8.5, 9);
    const auto before = copyOf(*B);
    const qzrRect_t page{cx, 5, cx + 30, 12};
    B->stencil(*K, *S, page);
    for (int32_t y = B->y; y < B->y + B->height; ++y)
      for (int32_t x = B->x; x < B->x + B->width; ++x) {
        // A copy has no rounding, so both the painted and the untouched samples are compared for
        // equality in both planes.
        const bool in = x >= page.left && x < page.right && y >= page.top && y < page.bottom && covBit(*K, x, y);
        for (uint32_t i = 0; i < 2; ++i)
          for (int c = 0; c < (i == 0 ? 3 : 1); ++c)
            ASSERT_EQ(sample(*B, i, x, y, c), in ? sample(*S, i, x, y, c) : sample(*before, i, x, y, c))
                << x << "," << y;
      }
  }
}

// Coverage in span form paints solid colours span by span: every byte-addressed format, blank, full and
// inline sources, the coverage and the rect at odd placements, give the bytes a stencil through the plain
// copy of the same coverage gives. A 1-bit destination or a stored source is declined, nothing painted.
TEST(BitmapStencil, SpanCoverageFillsLikeItsPlainCopy) {
  ActiveLog log;
  const auto f1 = makeFormat(1);
  const uint32_t ids[] = {16, 21, 4, 5, 6, 7};
  std::mt19937 rng(11);
  for (uint32_t id : ids)
    for (int trial = 0; trial < 24; ++trial) {
      SCOPED_TRACE(std::to_string(id) + " trial " + std::to_string(trial));
      const auto f = makeFormat(id);
      // The coverage may begin left of or above the destination, whose origin is (3, 1), and may
      // reach past its right edge, so the spans are clipped in many of the trials.
      const int32_t cx = int32_t(rng() % 40) - 5, cy = int32_t(rng() % 6), cw = 1 + int32_t(rng() % 150), ch = 1 + int32_t(rng() % 9);
      std::vector<uint32_t> table;
      std::vector<uint16_t> entries;
      for (int32_t y = 0; y < ch; ++y) {
        int32_t pos = 0;
        while (rng() % 3) {
          const int32_t a = pos + int32_t(rng() % 20), b = a + 1 + int32_t(rng() % 25);
          // A span holds at least one pixel and ends before the width, and the next starts at
          // least one pixel after it, so positions within a row strictly increase.
          if (b >= cw) break;
          entries.push_back(uint16_t(a));
          entries.push_back(uint16_t(b));
          pos = b + 1 + int32_t(rng() % 3);
        }
        if (rng() % 4 == 0 && pos < cw) entries.push_back(uint16_t(pos));  // a span running to the width
        // Each row ends with the width. For a width of 16, the entries 2, 9, 16 set columns 2 to
        // 8, while 2, 9, 12, 16 also set 12 to 15, the last span being closed by the width itself.
        entries.push_back(uint16_t(cw));
        // The table holds the running end of each row in the entry list, not its length: rows of 3
        // and 1 entries give 3, 4.
        table.push_back(uint32_t(entries.size()));
      }
      qzrBitmapFeral spans(&f1, qzrRect_t{cx, cy, cx + cw, cy + ch}, table.data(), entries.data(), uint32_t(entries.size()));
      auto plain = make(f1, {cx, cy, cx + cw, cy + ch});
      // Expands the spans into ordinary bits, so the two ways of painting start from the same
      // coverage.
      plain->rasterOp(spans, plain->rect(), plain->rect(), 0xCC);
      auto A = make(f, {3, 1, 140, 13});
      randomize(*A, rng);
      // Both destinations start with identical bytes, padding included, which is what allows whole
      // planes to be compared with memcmp afterwards.
      auto B = copyOf(*A);
      // A single pixel without stored planes is enough, because each plane is given a uniform
      // value below and that value serves any destination pixel.
      qzrBitmapFeral S(&f, qzrRect_t{0, 0, 1, 1}, false);
      uint8_t value[20];
      for (auto& v : value) v = uint8_t(rng());
      for (uint32_t i = 0; i < S.planeCount(); ++i) {
        // Of the 24 trials, 6 use a clear source, 6 a full one and 12 a random inline value.
        if (trial % 4 == 1) S.planes[i].setAllClear();
        else if (trial % 4 == 2) S.planes[i].setAllSet();
        else S.planes[i].setInline(value);
      }
      // The right edge can reach 149 and the bottom 15, beyond the destination's 140 and 13. The
      // braces also fix the order of the four random draws, which function arguments would not.
      const qzrRect_t page{int32_t(rng() % 30), int32_t(rng() % 5), 60 + int32_t(rng() % 90), 8 + int32_t(rng() % 8)};
      // Asserted first: a declined call paints nothing, and the comparison below would then report
      // differing bytes instead of the real cause.
      ASSERT_TRUE(A->stencilSpans(spans, S, page));
      B->stencil(*plain, S, page);
      for (uint32_t i = 0; i < A->planeCount(); ++i)
        ASSERT_EQ(std::memcmp(A->planes[i].data, B->planes[i].data, size_t(A->planes[i].storageBytes())), 0) << "plane " << i;
    }
  // Declined: a 1-bit destination, and a stored (not uniform) source.
  const uint32_t table[1] = {3};
  // One row of 16 pixels with columns 2 to 8 set, closed by the width.
  const uint16_t entries[3] = {2, 9, 16};
  qzrBitmapFeral spans(&f1, qzrRect_t{0, 0, 16, 1}, table, entries, 3);
  auto one = make(f1, {0, 0, 16, 1});
  one->planes[0].setAllClear();
  qzrBitmapFeral solid(&f1, qzrRect_t{0, 0, 1, 1}, false);
  solid.planes[0].setAllSet();
  EXPECT_FALSE(one->stencilSpans(spans, solid, {0, 0, 16, 1}));
  // The caller can fall back to another way of painting only if a declined call has left the
  // destination as it was.
  EXPECT_TRUE(one->planes[0].isAllClear());
  const auto f = makeFormat(16);
  auto dst = make(f, {0, 0, 16, 1});
  std::memset(dst->planes[0].data, 7, size_t(dst->planes[0].storageBytes()));
  auto stored = make(f, {0, 0, 16, 1});
  std::memset(stored->planes[0].data, 9, size_t(stored->planes[0].storageBytes()));
  EXPECT_FALSE(dst->stencilSpans(spans, *stored, {0, 0, 16, 1}));
  // Column 3 lies inside the span 2 to 8, so it would hold the source's 9 had anything been
  // painted.
  EXPECT_EQ(dst->planes[0].data[3], 7);
}

// A pattern (a halftone screen's tile) keeps the page's phase: its origin is its phase at the requested
// rect's top-left, which brushes set to the rect's page position. A rect painted whole, or in pieces (as
// band after band paints it), through full or disc coverage gives the same bits, and every bit is the
// tile's at the page position modulo its size.
TEST(BitmapStencil, PatternsKeepThePagesPhase) {
  ActiveLog log;
  const auto f1 = makeFormat(1);
  std::mt19937 rng(11);
  std::vector<std::vector<uint32_t>> tile(3, std::vector<uint32_t>(7));
  for (auto& row : tile)
    for (auto& v : row) v = rng() & 1;
  int32_t stride = 0;
  // Every tile bitmap points into this buffer, so it has to stay alive and unchanged until the
  // last paint.
  std::vector<uint8_t> packed = rasterKit::packPattern(tile, 1, stride, 0);
  auto paint = [&](qzrBitmap& band, const qzrRect_t& r, const qzrBitmap& cov) {
    // Built anew for each paint: the plane is filled in by hand around the shared tile bits, and
    // only the origin differs from call to call.
    qzrBitmapStatic t(&f1, 7, 3, nullptr);
    Plane& p = t.planes[0];
    p.flags = Plane::flUniform;
    p.data = packed.data();
    p.stride = stride;
    p.width = 7;
    p.height = 3;
    p.writeCount = 1;
    t.x = r.left;  // as a solid brush sets it
    t.y = r.top;
    band.stencil(cov, t, r);
  };
  for (int full = 0; full < 2; ++full) {
    SCOPED_TRACE(full ? "full coverage" : "disc coverage");
    // The width of 88 is no multiple of the tile's 7 columns, and the left edge falls in the
    // middle of both a byte and a tile.
    const qzrRect_t R{13, 5, 101, 41};
    auto K = make(f1, R);
    if (full) K->planes[0].setAllSet();
    else disc(*K, 57, 23, 17);
    auto whole = make(f1, {0, 0, 128, 48});
    auto pieces = make(f1, {0, 0, 128, 48});
    // Pixels outside the coverage are expected to read 0 below, so both bitmaps are erased to the
    // same blank state before any painting.
    whole->erase(true);
    pieces->erase(true);
    paint(*whole, R, *K);
    // Band by band (rows 5-16, 17-28, 29-40) and, in the last band, left and right halves.
    paint(*pieces, {13, 5, 101, 17}, *K);
    paint(*pieces, {13, 17, 101, 29}, *K);
    paint(*pieces, {13, 29, 60, 41}, *K);
    // The right half begins at tile column 60 % 7 = 4, while the other pieces begin at 13 % 7 = 6,
    // so a tile restarted at each piece's own left edge would show a seam here. Column 60 is also
    // in the middle of a byte, which both halves have to share.
    paint(*pieces, {60, 29, 101, 41}, *K);
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 128; ++x) {
        const bool in = x >= R.left && x < R.right && y >= R.top && y < R.bottom && covBit(*K, x, y);
        // The expected bit depends on the page position alone: (13, 17), where the second band
        // starts, shows tile row 17 % 3 = 2 and column 13 % 7 = 6.
        const bool want = in && tile[size_t(y % 3)][size_t(x % 7)] != 0;
        ASSERT_EQ(covBit(*whole, x, y), want) << x << "," << y;
        ASSERT_EQ(covBit(*pieces, x, y), want) << x << "," << y;
      }
  }
}

// The same in a format whose plane is at half the base resolution: a rect painted whole or band by band
// (on even rows, so the halved rects meet) gives the same plane bits.
TEST(BitmapStencil, PatternsKeepThePagesPhaseAtHalfResolution) {
  ActiveLog log;
  qzrPixelFormat_t half = makeFormat(1);
  // The base resolution is 2 and the plane's sampling 1, so one plane pixel stands for 2 x 2 page
  // pixels.
  half.hBase = half.vBase = 2;
  half.flags |= qzrPixelFormat_t::flMultiResolution;
  half.planes[0].hSampling = half.planes[0].vSampling = 1;
  const auto f1 = makeFormat(1);
  std::mt19937 rng(12);
  std::vector<std::vector<uint32_t>> tile(5, std::vector<uint32_t>(7));
  for (auto& row : tile)
    for (auto& v : row) v = rng() & 1;
  int32_t stride = 0;
  std::vector<uint8_t> packed = rasterKit::packPattern(tile, 1, stride, 0);
  auto paint = [&](qzrBitmap& band, const qzrRect_t& r, const qzrBitmap& cov) {
    qzrBitmapStatic t(&half, 7, 5, nullptr);
    Plane& p = t.planes[0];
    p.flags = Plane::flUniform;
    p.data = packed.data();
    p.stride = stride;
    p.width = 7;
    p.height = 5;
    p.writeCount = 1;
    t.x = r.left;
    t.y = r.top;
    band.stencil(cov, t, r);
  };
  // All edges are even, so the rect halves exactly to columns 6 to 50 and rows 3 to 21 of the
  // plane.
  const qzrRect_t R{12, 6, 100, 42};
  auto K = make(f1, R);
  K->planes[0].setAllSet();
  auto whole = make(half, {0, 0, 128, 48});
  auto pieces = make(half, {0, 0, 128, 48});
  whole->erase(true);
  pieces->erase(true);
  paint(*whole, R, *K);
  // On the plane the bands start at rows 3, 9 and 15, which are rows 3, 4 and 0 of the 5-row tile,
  // so each band needs a different phase.
  paint(*pieces, {12, 6, 100, 18}, *K);
  paint(*pieces, {12, 18, 100, 30}, *K);
  paint(*pieces, {12, 30, 100, 42}, *K);
  const Plane& a = whole->planes[0];
  const Plane& b = pieces->planes[0];
  ASSERT_EQ(a.height, b.height);
  int32_t ink = 0;
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < a.width; ++x) {
      // Read in plane pixels, since the plane has half as many rows and columns as the page. The
      // two results are compared with each other and not with the tile.
      const bool wa = (a.data[y * a.stride + x / 8] >> (7 - x % 8)) & 1;
      const bool wb = (b.data[y * b.stride + x / 8] >> (7 - x % 8)) & 1;
      ASSERT_EQ(wa, wb) << x << "," << y;
      ink += wa;
    }
  // Two blank planes would agree as well, so some set bits are required.
  EXPECT_GT(ink, 0);
}

// Planes at half resolution (format flag 0x4000): the coverage reaches them scaled by nearest neighbour.
qzrPixelFormat_t multiFormat(int planes) {
  qzrPixelFormat_t f = makeFormat(16);  // 8-bit single channel
  f.hBase = f.vBase = 2;
  f.flags |= qzrPixelFormat_t::flMultiResolution;
  f.planeCount = uint32_t(planes);
  // Plane 0 samples at the full base of 2. The others are copied from it and then dropped to 1,
  // which halves them both ways.
  f.planes[0].hSampling = f.planes[0].vSampling = 2;
  for (int i = 1; i < planes; ++i) {
    f.planes[i] = f.planes[0];
    f.planes[i].hSampling = f.planes[i].vSampling = 1;
  }
  return f;
}

TEST(BitmapStencil, MultiResolutionScalesTheCoverage) {
  ActiveLog log;
  const auto f = multiFormat(3), f1 = makeFormat(1);
  std::mt19937 rng(2);
  auto B = make(f, {0, 0, 64, 8});
  randomize(*B, rng);
  auto S = make(f, {0, 0, 64, 8});
  randomize(*S, rng);
  auto K = make(f1, {0, 0, 64, 8});
  // Coverage in 2 x 2 blocks, so every nearest-neighbour sampling of it agrees.
  disc(*K, 0, 0, 0);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 64; ++x)
      if (((x / 2) * 7 + (y / 2) * 3) % 5 < 2) K->planes[0].data[y * K->planes[0].stride + x / 8] |= uint8_t(0x80 >> (x % 8));
  const auto before = copyOf(*B);
  B->stencil(*K, *S, {0, 0, 64, 8});
  for (uint32_t i = 0; i < 3; ++i) {
    const Plane& p = B->planes[i];
    const int32_t scale = i == 0 ? 1 : 2;
    for (int32_t y = 0; y < p.height; ++y)
      for (int32_t x = 0; x < p.width; ++x) {
        // Maps a plane pixel back to the page: pixel (5, 1) of a reduced plane looks at (10, 2),
        // which is in block (5, 1), where 38 % 5 = 3 leaves the old value.
        const bool in = covBit(*K, x * scale, y * scale);
        const uint8_t want = in ? S->planes[i].data[y * S->planes[i].stride + x] : before->planes[i].data[y * p.stride + x];
        ASSERT_EQ(p.data[y * p.stride + x], want) << "plane " << i << " at " << x << "," << y;
      }
  }
}

// Masks handed out and not yet returned. It must be back at zero after each call, whether the call
// succeeds or throws.
int gLive = 0;
// How many more allocations may succeed. It is set anew before each scenario, as refused requests
// lower it too.
int gAllowed = 0;
void* countingAlloc(size_t size, uint32_t k) {
  if (gAllowed-- <= 0) return nullptr;
  ++gLive;
  return palAllocAligned(size, k);
}
void countingFree(void* p) {
  // Null is passed on without being counted, so releasing a mask that was never obtained does not
  // upset the balance.
  if (p) --gLive;
  palFreeAligned(p);
}

TEST(BitmapStencil, MultiResolutionFreesEveryMaskAndFailsTheCall) {
  ActiveLog log;
  // Planes 1 and 2 at two different reduced samplings: two masks.
  auto f = multiFormat(3);
  // Samplings of 4, 2 and 1 against a base of 4 give scales of 1, 2 and 4. The full-resolution
  // plane can use the coverage as it is, so exactly the two allowed allocations are needed.
  f.hBase = f.vBase = 4;
  f.planes[0].hSampling = f.planes[0].vSampling = 4;
  f.planes[1].hSampling = f.planes[1].vSampling = 2;
  f.planes[2].hSampling = f.planes[2].vSampling = 1;
  const auto f1 = makeFormat(1);
  std::mt19937 rng(4);
  auto B = make(f, {0, 0, 64, 8});
  auto S = make(f, {0, 0, 64, 8});
  randomize(*S, rng);
  auto K = make(f1, {0, 0, 64, 8});
  disc(*K, 32, 4, 20);
  qzrMaskAllocFn alloc = &countingAlloc;
  qzrMaskFreeFn free = &countingFree;
  qzrSetMaskAllocator(alloc, free);
  gAllowed = 2;
  B->stencil(*K, *S, {0, 0, 64, 8});
  EXPECT_EQ(gLive, 0);
  gAllowed = 1;  // the second mask fails
  // The first mask already exists when the second request is refused, so the zero count below
  // shows that it is released on the way out of the exception.
  EXPECT_THROW(B->stencil(*K, *S, {0, 0, 64, 8}), cmnException);
  EXPECT_EQ(gLive, 0);
  ASSERT_GT(log.log.count(), 0u);
  // The last event is taken because the failure is the most recent thing logged, and its source
  // must name the step that needed the masks.
  EXPECT_STREQ(log.log.event(log.log.count() - 1).source, "qzrBitmap::_stencilMulti");
  qzrSetMaskAllocator(alloc, free);
}

}  // namespace
