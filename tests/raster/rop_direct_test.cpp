// Every direct member of the raster-operation blit against the kit's per-pixel reference, bit for bit, on
// a seeded table of geometries: every start bit and shift of the packed depths, equal, enlarged and
// reduced extents, both mirrors, clip lists of every shape, bottom-up surfaces and negative source
// heights. Source rows are poisoned outside what the mapping reaches, so a read past the word that holds
// a span's last source pixel (or of a row the blit does not sample) stops the address sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "raster/kernels/vector_level.h"
#include "raster/rop/rop_blit.h"
#include "raster_kit.h"

#if defined(__SANITIZE_ADDRESS__)
#define ROP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROP_TEST_ASAN 1
#endif
#endif
#ifdef ROP_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

using rasterKit::GuardedPlane;
namespace ref = rasterKit::ref;

constexpr int32_t kDirectPairs[] = {ropPair1, ropPair2, ropPair4, ropPair8, ropPair16, ropPair24, ropPair32, ropPair48};
constexpr int32_t kSetCodes[] = {0xCC, 0x33, 0x22, 0xEE};
// Codes for the argument set: the two the callers pass, every source-and-destination code, and codes
// that need a pattern or are out of range (these draw nothing).
constexpr int32_t kArgumentCodes[] = {0x88, 0x66, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99,
                                      0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0xF0, 0x5A, 0x12, 0x100, 0x188, -1};

int32_t scaleClass(int64_t d) { return d == 0 ? 0 : d > 0 ? 1 : 3; }
int32_t floorMod(int32_t a, int32_t b) { return ((a % b) + b) % b; }

// A plane seen through a surface, optionally bottom-up: negative stride with data still on row 0.
qzrSurface_t surfaceOf(GuardedPlane& p, bool upward, int32_t x, int32_t y, int32_t w, int32_t h) {
  qzrSurface_t s{p.data(), p.stride(), x, y, w, h, p.depth(), nullptr};
  if (upward) {
    s.data = p.row(p.height() - 1);
    s.stride = -p.stride();
  }
  return s;
}

// Whole-word rows on 8-byte boundaries, so the sanitizer can poison exactly from any word onwards.
int32_t gapForPoison(int32_t width, int32_t depth) {
  int32_t rb = int32_t(((int64_t(width) * depth + 31) >> 3) & ~int64_t(3));
  if (rb == 0) rb = 4;
  return 8 + (8 - rb % 8) % 8;
}

// Poisons the source plane outside what a blit may read: rows it never samples, the bytes of each row
// after the word holding the last source column the spans map to, and the whole 8-byte groups before
// the word holding the first one.
class SourcePoison {
 public:
  SourcePoison(GuardedPlane& p, bool upward, const std::vector<bool>& rowUsed, int64_t firstCol, int64_t lastCol)
      : p_(p) {
#ifdef ROP_TEST_ASAN
    const int32_t d = p.depth();
    const int64_t first = d < 8 ? (firstCol * d / 32) * 4 : firstCol * (d / 8);
    const int64_t end = d < 8 ? (lastCol * d / 32 + 1) * 4 : (lastCol + 1) * (d / 8);
    for (int32_t r = 0; r < p.height(); ++r) {
      uint8_t* row = p.row(upward ? p.height() - 1 - r : r);
      if (!rowUsed[size_t(r)]) {
        ASAN_POISON_MEMORY_REGION(row, size_t(p.stride()));
        continue;
      }
      ASAN_POISON_MEMORY_REGION(row, size_t(first & ~int64_t(7)));
      ASAN_POISON_MEMORY_REGION(row + end, size_t(p.stride() - end));
    }
#else
    (void)upward, (void)rowUsed, (void)firstCol, (void)lastCol;
#endif
  }
  ~SourcePoison() {
#ifdef ROP_TEST_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p_.data(), size_t(p_.stride()) * size_t(p_.height()));
#endif
  }

 private:
  GuardedPlane& p_;
};

std::string rectText(const qzrRect_t& r) {
  return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + "}";
}

struct Runner {
  std::mt19937 rng;
  int32_t maxWidth = 100;  // destination rectangle widths 1 to this
  explicit Runner(uint32_t seed) : rng(seed) {}
  int32_t rnd(int32_t lo, int32_t hi) { return lo + int32_t(rng() % uint32_t(hi - lo + 1)); }

  static int32_t mappedDstBits(int32_t pair) {
    if (pair == ropPair16To24 || pair == ropPair32To24) return 24;
    constexpr int32_t bySlot[5] = {32, 8, 24, 16, 48};
    return bySlot[pair % 5];
  }
  int32_t mappedSrcBits(int32_t pair) {
    if (pair == ropPair16To24) return 16;
    if (pair == ropPair32To24) return 32;
    return pair < 5 ? 1 : pair < 10 ? 8 : rnd(0, 1) ? 2 : 4;
  }

  qzrRect_t randomClip(const qzrRect_t& R) {
    const int32_t l = rnd(R.left - 8, R.right + 3), t = rnd(R.top - 3, R.bottom + 1);
    return {l, t, l + rnd(0, R.right - R.left + 10), t + rnd(0, R.bottom - R.top + 4)};
  }

  std::vector<qzrRect_t> clipsOf(int kind, const qzrRect_t& R, int32_t& count) {
    std::vector<qzrRect_t> c;
    switch (kind) {
      case 0: c = {R}; break;
      case 1: c = {randomClip(R)}; break;
      case 2: {  // overlapping: the same area twice, then another
        const qzrRect_t a = randomClip(R);
        c = {a, a, randomClip(R)};
        break;
      }
      case 3: c = {randomClip(R), randomClip(R), randomClip(R), randomClip(R)}; break;
      case 4: c = {{R.left + 1, R.top, R.left + 1, R.bottom}, R}; break;  // an empty one first
      case 5: c = {{R.right, R.top, R.left, R.bottom}, randomClip(R)}; break;  // a reversed one first
      case 6: c = {R}; break;  // with count 0
      default: c = {{R.right, R.top, R.right + 5, R.bottom}, {R.left - 5, R.top - 2, R.left, R.top + 1}}; break;
    }
    count = kind == 6 ? 0 : int32_t(c.size());
    return c;
  }

  // One case of one member; an empty string when it matches the reference.
  // Paletted and converting pairs: `a` is the source x origin; the destination start is random.
  std::string run(int32_t set, int32_t pair, int32_t variant, int32_t a, int32_t tp, int clipKind, bool* reused) {
    const bool mapped = !ropPairHasSame(pair);
    const int32_t dstBits = mapped ? mappedDstBits(pair) : ropTable::directBits(pair);
    const int32_t srcBits = mapped ? mappedSrcBits(pair) : dstBits;
    const int32_t bits = dstBits;
    const int32_t P = bits < 8 ? 32 / bits : 1;
    const int32_t W = rnd(1, maxWidth);
    int32_t sw = W;
    if (variant == ropVariantScaled) {
      while (sw == W) sw = rnd(1, 130);
    } else if (variant == ropVariantMirror || mapped) {
      const int k = rnd(0, 2);
      sw = k == 0 ? W : k == 1 ? rnd(1, W) : rnd(W, W + 60);
    }
    const int32_t H = rnd(1, 7);
    const int hk = rnd(0, 2);
    const int32_t sh = hk == 0 ? H : hk == 1 ? rnd(1, H) : rnd(H, H + 9);
    const int32_t srcHeight = rnd(0, 1) ? -sh : sh;
    const int32_t dOff = bits < 8 ? a + P * rnd(0, 1) : rnd(0, 5);
    const int32_t dyOff = rnd(0, 2);
    const int32_t sx = mapped ? a : bits < 8 ? floorMod(dOff - tp, P) + P * rnd(0, 1) : rnd(0, 5);
    const int32_t sy = rnd(0, 2);
    const int32_t dw = dOff + W + rnd(0, 40), dh = dyOff + H + rnd(0, 2), dgap = 4 * rnd(1, 3);
    const int32_t srcW = sx + sw + rnd(0, 40), srcH = sy + sh + rnd(0, 2);
    GuardedPlane kernel(dw, dh, bits, dgap), reference(dw, dh, bits, dgap), afresh(dw, dh, bits, dgap);
    GuardedPlane source(srcW, srcH, srcBits, gapForPoison(srcW, srcBits));
    // A paletted source indexes exactly 2^depth entries.
    std::vector<uint8_t> palette;
    if (srcBits <= 8 && mapped) palette.resize(size_t(dstBits == 48 ? 8 : 4) << srcBits);
    for (uint8_t& b : palette) b = uint8_t(rng());
    kernel.randomize(rng);
    reference.setRows(kernel.rows());
    afresh.setRows(kernel.rows());
    source.randomize(rng);
    const std::vector<uint8_t> sourceBefore = source.rows();

    const int32_t left = rnd(-60, 60), top = rnd(-30, 30);
    const qzrRect_t R{left, top, left + W, top + H};
    const bool dUp = rnd(0, 3) == 0, sUp = rnd(0, 3) == 0;
    const qzrSurface_t dK = surfaceOf(kernel, dUp, left - dOff, top - dyOff, 0, 0);
    const qzrSurface_t dR = surfaceOf(reference, dUp, left - dOff, top - dyOff, 0, 0);
    const qzrSurface_t dA = surfaceOf(afresh, dUp, left - dOff, top - dyOff, 0, 0);
    qzrSurface_t src = surfaceOf(source, sUp, sx, sy, sw, srcHeight);
    if (!palette.empty()) src.palette = palette.data();
    int32_t count = 0;
    const std::vector<qzrRect_t> clips = clipsOf(clipKind, R, count);
    const int32_t rop = set < ropSetRop ? kSetCodes[set] : kArgumentCodes[rng() % std::size(kArgumentCodes)];
    const bool vMirror = rnd(0, 1) != 0, hMirror = variant == ropVariantMirror;
    const int32_t hClass = scaleClass(int64_t(W) - sw), vClass = scaleClass(int64_t(H) - srcHeight);

    // What the mapping reaches: the rows and the column range of every span.
    std::vector<bool> rowUsed(size_t(srcH), false);
    int64_t firstCol = INT64_MAX, lastCol = -1;
    for (int32_t i = 0; i < count; ++i) {
      const qzrRect_t& c = clips[size_t(i)];
      const int64_t x0 = std::max(c.left, R.left), x1 = std::min(c.right, R.right);
      const int64_t y0 = std::max(c.top, R.top), y1 = std::min(c.bottom, R.bottom);
      if (x0 >= x1 || y0 >= y1) continue;
      for (int64_t y = y0; y < y1; ++y)
        rowUsed[size_t(sy + (vMirror ? R.bottom - 1 - y : y - R.top) * sh / H)] = true;
      firstCol = std::min(firstCol, sx + (x0 - R.left) * sw / W);
      lastCol = std::max(lastCol, sx + (x1 - 1 - R.left) * sw / W);
    }
    if (lastCol < 0) firstCol = lastCol = sx;

    const ropKernelFn fn = ropKernels.fn[set][pair][variant];
    {
      SourcePoison poison(source, sUp, rowUsed, firstCol, lastCol);
      fn(dK, src, R, clips.data(), count, rop, hClass, vClass, hMirror, vMirror);
      if (vClass == 1) {
        ropRowBufferRefused refused;
        fn(dA, src, R, clips.data(), count, rop, hClass, vClass, hMirror, vMirror);
        *reused = true;
      }
    }
    ref::ropStretch(dR, src, R, clips.data(), count, set, rop, hMirror, vMirror);

    std::string what;
    if (kernel.rows() != reference.rows()) what = "differs from the reference";
    else if (vClass == 1 && afresh.rows() != reference.rows()) what = "without row buffer differs";
    else if (!kernel.guardDamage().empty()) what = kernel.guardDamage();
    else if (source.rows() != sourceBefore || !source.guardDamage().empty()) what = "source changed";
    if (what.empty()) return {};
    std::string clipText;
    for (int32_t i = 0; i < int32_t(clips.size()); ++i) clipText += rectText(clips[size_t(i)]);
    return ropMemberName(set, pair, variant) + " rop " + std::to_string(rop) + ": " + what + "; rect " + rectText(R) +
           " src " + std::to_string(sw) + "x" + std::to_string(srcHeight) + " at " + std::to_string(sx) + "," +
           std::to_string(sy) + " dst origin " + std::to_string(left - dOff) + "," + std::to_string(top - dyOff) +
           " src bits " + std::to_string(srcBits) + " start " + std::to_string(a) + " t " + std::to_string(tp) + " vMirror " + std::to_string(vMirror) +
           " up " + std::to_string(dUp) + std::to_string(sUp) + " clips(" + std::to_string(count) + ") " + clipText;
  }
};

TEST(RopDirectMembers, EveryMemberMatchesPerPixelReference) {
  Runner r(20261226);
  int failures = 0, cases = 0;
  bool reused = false;
  for (int32_t pair : kDirectPairs) {
    const int32_t bits = ropTable::directBits(pair);
    const int32_t P = bits < 8 ? 32 / bits : 1;
    for (int32_t set = 0; set < ropSetCount; ++set)
      for (int32_t variant = 0; variant < ropVariantCount; ++variant) {
        ASSERT_NE(ropKernels.fn[set][pair][variant], nullptr) << ropMemberName(set, pair, variant);
        // Packed Same members: every start bit against every shift. The others: every start bit, or
        // random geometry for whole-byte pixels.
        const int32_t shifts = bits < 8 && variant == ropVariantSame ? P : 1;
        const int32_t repeats = bits < 8 ? (variant == ropVariantSame ? 1 : 8) : 120;
        for (int32_t a = 0; a < P; ++a)
          for (int32_t tp = 0; tp < shifts; ++tp)
            for (int32_t k = 0; k < repeats; ++k) {
              const std::string f = r.run(set, pair, variant, a, tp, cases % 8, &reused);
              ++cases;
              if (!f.empty()) {
                ADD_FAILURE() << f;
                if (++failures > 12) return;
              }
            }
      }
  }
  EXPECT_TRUE(reused);
  EXPECT_GT(cases, 20000);
}

// Packed Same members over spans of up to 1,500 pixels, so that the 64-, 16-, 8- and 4-byte steps of the word
// funnel and the whole-byte path meet every shift and every span length.
TEST(RopDirectMembers, WideSpansOfPackedSameMembers) {
  Runner r(20261227);
  r.maxWidth = 1500;
  int failures = 0;
  bool reused = false;
  for (int32_t pair : kDirectPairs) {
    const int32_t bits = ropTable::directBits(pair);
    if (bits >= 8) continue;
    const int32_t P = 32 / bits;
    for (int32_t set = 0; set < ropSetCount; ++set)
      for (int32_t tp = 0; tp < P; ++tp)
        for (int32_t a : {0, int32_t(r.rng() % uint32_t(P))}) {
          const std::string f = r.run(set, pair, ropVariantSame, a, tp, tp % 8, &reused);
          if (!f.empty()) {
            ADD_FAILURE() << f;
            if (++failures > 12) return;
          }
        }
  }
}

// The Same members at every vector level the processor has (each forced in turn): packed depths at every
// shift, with start bits spread over the word, and whole-byte pixels, over spans of up to 1,500 pixels, so
// the 32-byte steps, their alignment to the destination and their short ends meet every length. Source
// bytes past the word of the last pixel stay poisoned, as above.
TEST(RopDirectMembers, SameMembersAtEveryVectorLevel) {
  struct Release {
    ~Release() { rasterVectorLevelRelease(); }
  } release;
  int failures = 0;
  bool reused = false;
  for (const rasterVectorLevel_t level :
       {rasterVectorLevel_t::Sse2, rasterVectorLevel_t::Ssse3, rasterVectorLevel_t::Avx2}) {
    rasterVectorLevelForce(level);
    Runner r(7000 + uint32_t(level));
    r.maxWidth = 1500;
    for (int32_t pair : kDirectPairs) {
      const int32_t bits = ropTable::directBits(pair);
      const int32_t P = bits < 8 ? 32 / bits : 1;
      for (int32_t set = 0; set < ropSetCount; ++set)
        for (int32_t tp = 0; tp < P; ++tp)
          for (int32_t k = 0; k < (bits < 8 ? 2 : 24); ++k) {
            const int32_t a = k == 0 ? tp : int32_t(r.rng() % uint32_t(P));
            const std::string f = r.run(set, pair, ropVariantSame, a, tp, (tp + k) % 8, &reused);
            if (!f.empty()) {
              ADD_FAILURE() << "level " << int(rasterVectorLevel()) << ": " << f;
              if (++failures > 12) return;
            }
          }
    }
  }
}

// Planes whose rows follow one another with no gap, as the coverage and clip masks of one band: spans from
// any bit of the first word to the end of the row make the rows one string of bytes, which the Same
// members combine at once before writing each row's edge words again. Every operation, at every vector
// level, against the reference: whole rectangles, clips that take some rows or cut columns, the same
// clip twice (XOR cancels), mirrored rows and unequal heights (which walk row by row); guards intact and
// the source unchanged.
TEST(RopDirectMembers, SameMembersOverRowsThatFollowOneAnother) {
  struct Release {
    ~Release() { rasterVectorLevelRelease(); }
  } release;
  std::mt19937 rng(20261228);
  int failures = 0;
  const int32_t codes[] = {0xCC, 0x33, 0x22, 0xEE, 0x88, 0x66, 0x99, 0x00};
  for (const rasterVectorLevel_t level :
       {rasterVectorLevel_t::Sse2, rasterVectorLevel_t::Ssse3, rasterVectorLevel_t::Avx2}) {
    rasterVectorLevelForce(level);
    for (const int32_t bits : {1, 2, 4})
      for (int32_t k = 0; k < 90; ++k) {
        const int32_t P = 32 / bits;
        const int32_t w = k < 6 ? P * (2 + k) : 2 * P + int32_t(rng() % 1600u), h = 1 + int32_t(rng() % 9);
        const int32_t a = int32_t(rng() % uint32_t(P));  // first pixel, inside the first word
        const bool vMirror = k % 7 == 3;
        const int32_t rows = k % 5 == 4 ? h + 1 : h;  // a taller rectangle steps its source rows
        GuardedPlane kernel(w, rows, bits, 0), reference(w, rows, bits, 0), source(w, h, bits, 0);
        kernel.randomize(rng);
        reference.setRows(kernel.rows());
        source.randomize(rng);
        const std::vector<uint8_t> sourceBefore = source.rows();
        const qzrRect_t R{a, 0, w, rows};
        const qzrSurface_t src{source.data(), source.stride(), a, 0, w - a, (k & 1) ? -h : h, bits, nullptr};
        std::vector<qzrRect_t> clips;
        switch (k % 4) {
          case 0: clips = {R}; break;
          case 1: clips = {{a, 1, w, rows - 1}, {0, 0, w, 1}}; break;
          case 2: clips = {R, R}; break;
          default: clips = {{a, 0, w - 1 - int32_t(rng() % 5u), rows}}; break;  // columns cut: row by row
        }
        const int32_t rop = codes[size_t(k) % std::size(codes)];
        const int32_t set = rop == 0xCC ? 0 : rop == 0x33 ? 1 : rop == 0x22 ? 2 : rop == 0xEE ? 3 : 4;
        const ropKernelFn fn = ropKernels.fn[set][bits == 1 ? ropPair1 : bits == 2 ? ropPair2 : ropPair4][ropVariantSame];
        const int32_t count = int32_t(clips.size());
        fn(kernel.surface(), src, R, clips.data(), count, rop, 0, rows == h ? 0 : 1, 0, vMirror);
        ref::ropStretch(reference.surface(), src, R, clips.data(), count, set, rop, false, vMirror);
        std::string what;
        if (kernel.rows() != reference.rows()) what = "differs from the reference";
        else if (!kernel.guardDamage().empty()) what = kernel.guardDamage();
        else if (source.rows() != sourceBefore || !source.guardDamage().empty()) what = "source changed";
        if (!what.empty()) {
          ADD_FAILURE() << "level " << int(rasterVectorLevel()) << " bits " << bits << " width " << w << " rows "
                        << h << " start " << a << " rop " << rop << " case " << k << ": " << what;
          if (++failures > 12) return;
        }
      }
  }
}

// Paletted and converting members: every source x origin from 0 to 31 (so 1-, 2- and 4-bit indices
// start anywhere in their word), random widths and extents, both directions.
TEST(RopMappedMembers, EveryMemberMatchesPerPixelReference) {
  Runner r(55);
  int failures = 0, cases = 0;
  bool reused = false;
  for (int32_t pair = 0; pair < ropPairCount; ++pair) {
    if (ropPairHasSame(pair)) continue;
    for (int32_t set = 0; set < ropSetCount; ++set)
      for (int32_t variant : {ropVariantSame, ropVariantMirror})
        for (int32_t a = 0; a < 32; ++a)
          for (int32_t k = 0; k < 4; ++k) {
            const std::string f = r.run(set, pair, variant, a, 0, cases % 8, &reused);
            ++cases;
            if (!f.empty()) {
              ADD_FAILURE() << f;
              if (++failures > 12) return;
            }
          }
  }
  EXPECT_TRUE(reused);
  EXPECT_EQ(cases, 17 * 5 * 2 * 32 * 4);
}

}  // namespace
