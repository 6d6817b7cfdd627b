// Every converter, premultiplication, palette and channel-sum member against the kit's per-sample
// references, bit for bit, on random rows of odd widths with the encodings' special values mixed in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "convert_ref.h"
#include "raster/kernels/convert_kernels.h"
#include "raster/kernels/palette_kernels.h"
#include "raster/kernels/premultiply_kernels.h"
#include "raster/kernels/row_copy.h"
#include "raster_kit.h"
#include "services/api/vyx_api.h"

namespace {

using rasterKit::GuardedPlane;
namespace ref = rasterKit::ref;

// 8 and 64 fill whole bytes of a 1-bit plane; the others end inside a byte, which is what reaches
// the tail code and the clearing of spare bits.
constexpr int32_t kWidths[] = {1, 2, 3, 7, 8, 9, 17, 33, 64, 100, 250};
constexpr int32_t kHeight = 3;

// Random sample bytes with the values each rule treats specially written over every third sample.
void fillSamples(GuardedPlane& p, cnvEnc e, std::mt19937& rng) {
  p.randomize(rng);
  const int32_t sb = cnvSampleBytes(e);
  // An encoding without whole bytes keeps its random bits; going on would also hang, since the
  // loop below advances by 3 * sb.
  if (sb == 0) return;
  // Both ends of the scRGB range, both neighbours of 1.0, subnormals, NaN and infinities.
  // 0.49999997f / 8192 is there for the float sum with 0.5, which rounds up to 1.0 though the
  // exact sum is below it, and the last value scales to exactly -1.5.
  const float fl[] = {0.0f, -0.0f, 1.0f, 0.5f, -0.5f, std::nextafter(-0.5f, -1.0f), 7.5f, 7.49995f,
                      std::nextafter(7.5f, 0.0f), 1e-40f, -1e-40f, std::numeric_limits<float>::quiet_NaN(),
                      INFINITY, -INFINITY, std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f), 0.2f, -0.2f, 1.5f,
                      0.49999997f / 8192.0f, -0.00018310547f};
  // Among the halves, 0x4780 is 7.5 and 0xB800 is -0.5, the scRGB limits; 0x0001 and 0x03FF are
  // the smallest and largest subnormals, and 0x3BFF is the last value below 1.0.
  const uint16_t hf[] = {0x0000, 0x8000, 0x3C00, 0x4780, 0xB800, 0x7C00, 0xFC00, 0x7E00, 0x0001, 0x03FF, 0x3BFF, 0x47FF};
  // 7.5 and -0.5 in units of 2^-24, each with the value just below it, then 1.0 with its lower
  // neighbour, and the extremes of int32_t.
  const int32_t f24[] = {0x7800000, 0x77FFFFF, -0x800000, -0x800001, -0x400000, 0x1000000, 0xFFFFFF, 0, 1, -1,
                         INT32_MIN, INT32_MAX};
  const int16_t f13[] = {-4097, -4096, -4095, 0, 32767, -32768, 0x1FFF, 0x1FFE, 0x2000, 1, -1};
  // The step of three samples moves the special values through the channels: with four samples a
  // pixel, samples 0, 3, 6 and 9 are channels 0, 3, 2 and 1, so alpha gets them as well.
  for (int32_t y = 0; y < p.height(); ++y)
    for (int32_t off = 0; off + sb <= p.rowBytes(); off += 3 * sb) {
      uint8_t* d = p.row(y) + off;
      const uint32_t r = rng();
      switch (e) {
        case cnvEnc::Float: {
          // Two draws in three take a listed value; the rest spread over about -0.98 to 8.79, past
          // both ends of the scRGB range.
          const float v = r % 3 ? fl[r % std::size(fl)] : float(int32_t(r % 20000) - 2000) / 2048.0f;
          std::memcpy(d, &v, 4);
          break;
        }
        case cnvEnc::Half: std::memcpy(d, &hf[r % std::size(hf)], 2); break;
        case cnvEnc::Fixed24: std::memcpy(d, &f24[r % std::size(f24)], 4); break;
        case cnvEnc::Fixed13: std::memcpy(d, &f13[r % std::size(f13)], 2); break;
        // Only the exponent byte is replaced and the mantissas stay random. Odd r gives 113 to
        // 142, which is E from -15 to 14 in the reference and crosses both of its cut-offs, at -13
        // and 11; even r gives 0, the black pixel, or 139, where E is 11.
        case cnvEnc::Rgbe: d[3] = uint8_t(r % 2 ? 128 + int(r % 30) - 15 : r % 3 ? 0 : 139); break;
        default: break;
      }
    }
}

// Holds the kernel's destination and the reference's, filled with the same random bytes. Each side
// then overwrites its own plane, so a sample the kernel misses, or a neighbouring one it should
// have left alone, shows up as a difference just as a wrong value does.
struct Pair {
  GuardedPlane kernel, reference;
  Pair(int32_t w, int32_t h, int32_t depth, std::mt19937& rng) : kernel(w, h, depth), reference(w, h, depth) {
    kernel.randomize(rng);
    reference.setRows(kernel.rows());
  }
  void check(const std::string& what) {
    EXPECT_EQ(kernel.rows(), reference.rows()) << what;
    EXPECT_EQ(kernel.guardDamage(), "") << what;
  }
};

TEST(RasterConvertKernels, EveryPixelConverterMatchesReference) {
  // The fixed seed gives the same samples on each run, so a failure can be repeated. The samples
  // depend on the order of the draws: a new table entry or width changes the data of those after
  // it.
  std::mt19937 rng(11);
  for (const cnvPixelsEntry& e : cnvPixelsTable)
    for (int32_t width : kWidths) {
      // In this test sb counts bits, not bytes as in fillSamples.
      const int32_t sb = cnvSampleBytes(e.src) * 8;
      struct Shape { int32_t n, bpp; };
      // Each shape pairs n with the bits of a source pixel. The last two, three of four samples
      // and two of three, make the kernel step over a sample it does not convert.
      std::vector<Shape> shapes;
      if (e.src == cnvEnc::Rgbe) shapes = {{3, 32}};
      else shapes = {{1, sb}, {3, 3 * sb}, {4, 4 * sb}, {3, 4 * sb}, {2, 3 * sb}};
      for (const Shape& s : shapes) {
        GuardedPlane src(width, kHeight, s.bpp);
        fillSamples(src, e.src, rng);
        const int32_t n = e.src == cnvEnc::Rgbe ? 3 : s.n;
        Pair dst(width, kHeight, n * cnvSampleBytes(e.dst) * 8, rng);
        e.fn(src.data(), src.stride(), dst.kernel.data(), dst.kernel.stride(), width, kHeight, s.n, s.bpp);
        ref::pixels(e, src.data(), src.stride(), dst.reference.data(), dst.reference.stride(), width, kHeight, s.n,
                    s.bpp);
        dst.check(std::string(e.name) + " width " + std::to_string(width) + " n " + std::to_string(s.n) + " bpp " +
                  std::to_string(s.bpp));
        EXPECT_EQ(src.guardDamage(), "");
      }
    }
}

TEST(RasterConvertKernels, EverySplitMatchesReference) {
  std::mt19937 rng(12);
  for (const cnvSplitEntry& e : cnvSplitTable)
    for (int32_t width : kWidths)
      for (int32_t n : {2, 3, 4, 5})
        for (bool reversed : {false, true})
          for (int32_t alphaBits : {0, 1}) {
            const int32_t samples = e.fixedSamples ? e.fixedSamples : n;
            // An entry with a fixed sample count does not depend on n, so it runs for n = 4 alone
            // instead of four times over.
            if (e.fixedSamples && n != 4) continue;
            // This must follow the choice of alpha encoding in ref::split: 8 bits beside 8-bit
            // colour, 16 bits beside the other colour encodings. If the two differ, the reference
            // writes past this plane's rows or fills only part of them.
            const cnvEnc a = e.dst == cnvEnc::U8 ? cnvEnc::U8 : cnvEnc::U16;
            GuardedPlane src(width, kHeight, samples * cnvSampleBytes(e.src) * 8);
            fillSamples(src, e.src, rng);
            Pair color(width, kHeight, (samples - 1) * cnvSampleBytes(e.dst) * 8, rng);
            Pair alpha(width, kHeight, alphaBits == 1 ? 1 : cnvSampleBytes(a) * 8, rng);
            e.fn(src.data(), src.stride(), color.kernel.data(), color.kernel.stride(), alpha.kernel.data(),
                 alpha.kernel.stride(), width, kHeight, n, reversed, alphaBits);
            ref::split(e, src.data(), src.stride(), color.reference.data(), color.reference.stride(),
                       alpha.reference.data(), alpha.reference.stride(), width, kHeight, n, reversed, alphaBits);
            const std::string what = std::string(e.name) + " width " + std::to_string(width) + " n " +
                                     std::to_string(n) + (reversed ? " reversed" : "") + " alpha bits " +
                                     std::to_string(alphaBits);
            color.check(what + " colour");
            alpha.check(what + " alpha");
          }
}

TEST(RasterConvertKernels, EveryAlphaExtractionMatchesReference) {
  std::mt19937 rng(13);
  for (const cnvAlphaEntry& e : cnvAlphaTable)
    for (int32_t width : kWidths)
      for (int32_t samples : {1, 2, 4}) {
        GuardedPlane src(width, kHeight, samples * cnvSampleBytes(e.src) * 8);
        fillSamples(src, e.src, rng);
        Pair dst(width, kHeight, e.dst == cnvEnc::Bit1 ? 1 : cnvSampleBytes(e.dst) * 8, rng);
        e.fn(src.data(), src.stride(), dst.kernel.data(), dst.kernel.stride(), width, kHeight, samples);
        ref::alpha(e, src.data(), src.stride(), dst.reference.data(), dst.reference.stride(), width, kHeight, samples);
        dst.check(std::string(e.name) + " width " + std::to_string(width) + " samples " + std::to_string(samples));
      }
}

// RGB to BGR and back: every member the processor runs swaps the first and last sample of each pixel and
// writes nothing else, at every width up to 130 (the SIMD runs, their steps of 20 pixels and their tails)
// and long odd ones.
TEST(RasterConvertKernels, EveryReverse24MatchesSwap) {
  std::mt19937 rng(14);
  std::vector<int32_t> widths;
  for (int32_t w = 0; w <= 130; ++w) widths.push_back(w);
  for (int32_t w : {1001, 4960, 4961}) widths.push_back(w);
  for (const cnvReverse24Entry& e : cnvReverse24Table)
    for (int32_t width : widths) {
      // `needs` does not change with the width, so break gives up this member's whole width loop
      // and the outer loop goes on with the next member.
      if (e.needs > rasterVectorLevelOfProcessor()) break;
      GuardedPlane src(width, kHeight, 24);
      src.randomize(rng);
      Pair dst(width, kHeight, 24, rng);
      e.fn(src.data(), src.stride(), dst.kernel.data(), dst.kernel.stride(), width, kHeight);
      // The expected row is swapped straight from the source, with no reference function. At width
      // 0 nothing is swapped, and the check then demands that the kernel left the plane as it was.
      for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < width; ++x)
          for (int32_t c = 0; c < 3; ++c) dst.reference.row(y)[3 * x + c] = src.row(y)[3 * x + 2 - c];
      dst.check(std::string(e.name) + " width " + std::to_string(width));
      EXPECT_EQ(src.guardDamage(), "");
    }
}

// RGBA8 into RGB and alpha: every member the processor runs, with each vector level forced (the SSE2
// and SSSE3 members also run the tails of the wider ones), copies the three colour bytes and the alpha
// byte of each pixel and writes nothing else: every width up to 130 (the 16- and 32-pixel steps and
// their tails), random ones up to 1,500 starting at any pixel of the row, and the band's widths. With a
// 1-bit alpha plane each member gives what the scalar member gives.
TEST(RasterConvertKernels, EverySplit8x4MatchesBytes) {
  std::mt19937 rng(15);
  std::vector<int32_t> widths;
  for (int32_t w = 0; w <= 130; ++w) widths.push_back(w);
  for (int i = 0; i < 40; ++i) widths.push_back(1 + int32_t(rng() % 1500));
  for (int32_t w : {4960, 4961}) widths.push_back(w);
  for (const rasterVectorLevel_t level :
       {rasterVectorLevel_t::Sse2, rasterVectorLevel_t::Ssse3, rasterVectorLevel_t::Avx2}) {
    rasterVectorLevelForce(level);
    for (const cnvSplit8x4Entry& e : cnvSplit8x4Table) {
      // Compares with the level in force, not with the processor's, so a member is run again under
      // each forced level that admits it.
      if (e.needs > rasterVectorLevel()) continue;
      for (int32_t width : widths) {
        // A row may start at any pixel: the first `skip` pixels of every row are left out.
        const int32_t skip = width > 0 && width % 5 == 0 ? int32_t(rng() % 7) : 0;
        // The planes are wider than the run by `skip` pixels. Those pixels take 4, 3 and 1 bytes
        // in the three planes, so a skip of 3 shifts the pointers by 12, 9 and 3 bytes and gives
        // them unlike alignments.
        GuardedPlane src(width + skip, kHeight, 32);
        src.randomize(rng);
        Pair color(width + skip, kHeight, 24, rng), alpha(width + skip, kHeight, 8, rng);
        e.fn(src.data() + 4 * skip, src.stride(), color.kernel.data() + 3 * skip, color.kernel.stride(),
             alpha.kernel.data() + skip, alpha.kernel.stride(), width, kHeight, 4, false, 0);
        for (int32_t y = 0; y < kHeight; ++y)
          for (int32_t x = skip; x < skip + width; ++x) {
            for (int32_t c = 0; c < 3; ++c) color.reference.row(y)[3 * x + c] = src.row(y)[4 * x + c];
            alpha.reference.row(y)[x] = src.row(y)[4 * x + 3];
          }
        const std::string what = std::string(e.name) + " level " + std::to_string(int(level)) + " width " +
                                 std::to_string(width) + " from pixel " + std::to_string(skip);
        color.check(what + " colour");
        alpha.check(what + " alpha");
        EXPECT_EQ(src.guardDamage(), "") << what;
        if (width > 200) continue;
        // A second call, from pixel 0 and with alpha as bits. The scalar member writes the
        // expected planes, so this part proves agreement with it and no more. The colour planes
        // can be reused because both were just compared and get the same pixels again.
        Pair bits(width, kHeight, 1, rng);
        e.fn(src.data(), src.stride(), color.kernel.data(), color.kernel.stride(), bits.kernel.data(),
             bits.kernel.stride(), width, kHeight, 4, false, 1);
        cnvSplit8x4(src.data(), src.stride(), color.reference.data(), color.reference.stride(), bits.reference.data(),
                    bits.reference.stride(), width, kHeight, 4, false, 1);
        color.check(what + " colour beside 1-bit alpha");
        bits.check(what + " 1-bit alpha");
      }
    }
  }
  // Undoes the forcing for the tests that follow. The checks above are EXPECTs, which do not leave
  // the function early, so this line is reached after failures too.
  rasterVectorLevelRelease();
}

// The conversion takes the widest split rows the vector level allows.
TEST(RasterConvertKernels, Split8x4ChosenByVectorLevel) {
  for (const rasterVectorLevel_t level :
       {rasterVectorLevel_t::Sse2, rasterVectorLevel_t::Ssse3, rasterVectorLevel_t::Avx2}) {
    rasterVectorLevelForce(level);
    // `want` comes from the level read back after forcing, not from `level`, so the expectation
    // holds even where the two differ. The order of the tests matters: widest first, with the
    // capability bit deciding only below SSSE3.
    const cnvSplitFn want = rasterVectorLevel() >= rasterVectorLevel_t::Avx2    ? cnvSplit8x4Avx2
                            : rasterVectorLevel() >= rasterVectorLevel_t::Ssse3 ? cnvSplit8x4Ssse3
                            : (cnvCpuCaps() & VYX_CPUCAPS_SSE2)                 ? cnvSplit8x4Sse2
                                                                                : cnvSplit8x4;
    EXPECT_EQ(cnvSplit8x4Fastest(), want) << int(level);
  }
  rasterVectorLevelRelease();
  if (rasterVectorLevelOfProcessor() >= rasterVectorLevel_t::Avx2) {
    EXPECT_EQ(cnvSplit8x4Fastest(), cnvSplit8x4Avx2);
  }
}

// The conversion takes the shuffle rows at the SSSE3 level and above, and the SSE2 rows below it.
TEST(RasterConvertKernels, Reverse24ChosenByVectorLevel) {
  for (const rasterVectorLevel_t level :
       {rasterVectorLevel_t::Sse2, rasterVectorLevel_t::Ssse3, rasterVectorLevel_t::Avx2}) {
    rasterVectorLevelForce(level);
    // No row wider than SSSE3 takes part in this choice, so the Avx2 level expects the same
    // function as Ssse3.
    const cnvReverse24Fn want = rasterVectorLevel() >= rasterVectorLevel_t::Ssse3 ? cnvReverse24Ssse3
                                : (cnvCpuCaps() & VYX_CPUCAPS_SSE2)               ? cnvReverse24Sse2
                                                                                  : cnvReverse24;
    EXPECT_EQ(cnvReverse24Fastest(), want) << int(level);
  }
  rasterVectorLevelRelease();
  if (rasterVectorLevelOfProcessor() >= rasterVectorLevel_t::Ssse3) {
    EXPECT_EQ(cnvReverse24Fastest(), cnvReverse24Ssse3);
  }
}

// The Part's edge cases, one table of (kernel, source sample, expected destination sample).
// The row copy of the alpha planes: every destination offset after the source modulo 4096 (the register
// copy below 64, memcpy elsewhere) and lengths around its 64-byte steps copy exactly the row's bytes.
TEST(RasterConvertKernels, RowCopyAtEveryPageOffset) {
  std::mt19937 rng(21);
  // src has room for 100 + 4960 bytes. In dst the copy starts between 4096 and 8191 and ends by
  // 13151, which leaves over 4,000 bytes on each side to catch stray writes.
  std::vector<uint8_t> src(8192 + 512), dst(2 * 8192 + 1024);
  for (auto& b : src) b = uint8_t(rng());
  for (int32_t alias : {0, 1, 2, 15, 16, 31, 32, 48, 63, 64, 65, 200, 4095})
    for (size_t n : {size_t(0), size_t(1), size_t(255), size_t(256), size_t(257), size_t(319), size_t(320), size_t(4960)}) {
      std::fill(dst.begin(), dst.end(), uint8_t(0xA5));
      const uint8_t* s = src.data() + 100;
      // The destination at `alias` bytes after the source modulo 4096.
      const uintptr_t base = reinterpret_cast<uintptr_t>(dst.data()) + 4096;
      // Works modulo 4096 on the addresses themselves, as the vectors may start anywhere. If the
      // wanted remainder is 10 and base has 4000, the unsigned difference masks to 106, and 4000 +
      // 106 is 4106, which leaves 10.
      const uintptr_t want = (reinterpret_cast<uintptr_t>(s) + uintptr_t(alias)) & 4095u;
      uint8_t* d = dst.data() + 4096 + ptrdiff_t((want - (base & 4095u)) & 4095u);
      ASSERT_EQ((reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s)) & 4095u, uintptr_t(alias));
      plnBits::copyRow(d, s, n);
      const std::string what = "alias " + std::to_string(alias) + " n " + std::to_string(n);
      ASSERT_EQ(std::memcmp(d, s, n), 0) << what;
      for (uint8_t* p = dst.data(); p < d; ++p) ASSERT_EQ(*p, 0xA5) << what << " before";
      for (uint8_t* p = d + n; p < dst.data() + dst.size(); ++p) ASSERT_EQ(*p, 0xA5) << what << " after";
    }
}

TEST(RasterConvertKernels, EdgeCasesOfTheSampleRules) {
  // The expected numbers are written out, so they check the rules without the reference functions.
  // -0.5f scales to -4096, which plus 0.5 and truncated is -4095, giving 1; the next float below
  // is cut to 0.
  EXPECT_EQ(cnvRule::floatToScRgb(-0.5f), 1);
  EXPECT_EQ(cnvRule::floatToScRgb(std::nextafter(-0.5f, -1.0f)), 0);
  EXPECT_EQ(cnvRule::floatToScRgb(0.0f), 4096);
  EXPECT_EQ(cnvRule::floatToScRgb(1.0f), 12288);
  EXPECT_EQ(cnvRule::floatToScRgb(7.5f), 0xFFFF);
  EXPECT_EQ(cnvRule::floatToScRgb(7.49995f), 0xFFFF);
  EXPECT_EQ(cnvRule::floatToScRgb(std::numeric_limits<float>::quiet_NaN()), 4096);
  // Adding the half and truncating toward zero is lopsided below zero: -1.3 becomes -0.8 and then
  // 0, while -1.6 becomes -1.1 and then -1.
  EXPECT_EQ(cnvRule::floatToScRgb(-1.3f / 8192), 4096);
  EXPECT_EQ(cnvRule::floatToScRgb(-1.6f / 8192), 4095);
  for (uint16_t h : {0x0000, 0x8000}) EXPECT_EQ(cnvRule::halfToScRgb(h), 4096);
  EXPECT_EQ(cnvRule::halfToScRgb(0x3C00), 12288);
  for (uint32_t h = 0x4780; h < 0x8000; ++h) ASSERT_EQ(cnvRule::halfToScRgb(uint16_t(h)), 0xFFFF) << h;
  EXPECT_EQ(cnvRule::halfToScRgb(0xB800), 0);
  EXPECT_EQ(cnvRule::halfAlphaTo16(0x3C00), 0xFFFF);
  const std::pair<int16_t, uint16_t> f13[] = {{-4097, 0}, {-4096, 0}, {-4095, 1}, {0, 4096}, {32767, 36863}};
  for (auto [v, want] : f13) EXPECT_EQ(cnvRule::fixed13ToScRgb(v), want) << v;
  const std::pair<int32_t, uint16_t> f24[] = {{0x7800000, 0xFFFF}, {0x77FFFFF, 65535}, {-0x800000, 0}, {-0x400000, 2048}};
  for (auto [v, want] : f24) EXPECT_EQ(cnvRule::fixed24ToScRgb(v), want) << v;
  // 255 * 32 = 8160, plus 31 from the mantissa repeated 8 bits lower, is 8191, one short of the
  // 8192 that means 1.0. With exponent 115 the first term is 200 / 256, so all terms drop to 0.
  EXPECT_EQ(cnvRule::rgbeToScRgb(255, 128), 12287);
  EXPECT_EQ(cnvRule::rgbeToScRgb(200, 115), 4096);
  // Saturated exponent: black stays black, any light channel saturates on its own.
  EXPECT_EQ(cnvRule::rgbeToScRgb(0, 139), 4096);
  EXPECT_EQ(cnvRule::rgbeToScRgb(1, 139), 0x3000);
  EXPECT_EQ(cnvRule::rgbeToFloat(200, 0), 0.0f);
  EXPECT_EQ(cnvRule::floatAlphaTo8(0.5f, true), 128);
  EXPECT_EQ(cnvRule::floatAlphaTo16(0.5f, true), 32768);
  EXPECT_EQ(cnvRule::floatTo8(1.5f), 255);
  EXPECT_EQ(cnvRule::floatTo8(-0.2f), 0);
  // Half subnormal alpha scales its mantissa alone: the largest subnormal is 3 / 65536 short of 2^-14.
  EXPECT_EQ(cnvRule::halfAlphaTo16(0x0001), 0);
  // 1023 / 256 is 3.996 and truncates to 3; the first normal half, 0x0400, gives exactly 4.
  EXPECT_EQ(cnvRule::halfAlphaTo16(0x03FF), 3);
  EXPECT_EQ(cnvRule::halfAlphaTo16(0x0400), 4);
  // Fixed 13 alpha: 0x1FFF and above is opaque in both depths.
  EXPECT_EQ(cnvRule::fixed13AlphaTo16(0x1FFE), (0x1FFE << 3) | 7);
  EXPECT_EQ(cnvRule::fixed13AlphaTo8(0x1FFF), 255);
}

// Fixed 13 through the scalar, 64-bit and SSE2 rows, each forced, at every byte offset and length.
TEST(RasterConvertKernels, Fixed13PathsAgreeAtEveryOffsetAndLength) {
  std::vector<uint8_t> srcBuf(65536 * 2 + 64), dstBuf(65536 * 2 + 64);
  auto expect = [](uint16_t bits) { return cnvRule::fixed13ToScRgb(int16_t(bits)); };
  // All values once, through each named row kernel with aligned buffers.
  uint8_t* src = srcBuf.data() + (16 - reinterpret_cast<uintptr_t>(srcBuf.data()) % 16);
  // The pad is 16 minus the remainder, so 1 to 16 and never 0. That keeps dst[-1], read below,
  // inside the buffer, and the 64 spare bytes cover the end.
  uint8_t* dst = dstBuf.data() + (16 - reinterpret_cast<uintptr_t>(dstBuf.data()) % 16);
  for (uint32_t v = 0; v < 65536; ++v) std::memcpy(src + 2 * v, &v, 2);
  for (cnvFixed13RowsFn fn : {cnvFixed13ToScRgb16Rows, cnvFixed13ToScRgb16Mmx, cnvFixed13ToScRgb16Sse2}) {
    std::fill(dstBuf.begin(), dstBuf.end(), 0xA5);
    // 4 times 16384 covers the 65536 values, which are read back at dst + 2 * v without gaps, so
    // one call tries the row kernel on its whole domain.
    fn(4, 16384, src, dst, 0, 0);
    for (uint32_t v = 0; v < 65536; ++v) {
      uint16_t got;
      std::memcpy(&got, dst + 2 * v, 2);
      ASSERT_EQ(got, expect(uint16_t(v))) << v;
    }
    EXPECT_EQ(dst[-1], 0xA5);
    EXPECT_EQ(dst[131072], 0xA5);
  }
  // The dispatcher under each forced capability word, every offset 0 to 15 and row length 1 to 40,
  // two rows apart by strides that keep (or break) the alignment.
  std::mt19937 rng(5);
  const uint32_t capsList[] = {VYX_CPUCAPS_NONE, VYX_CPUCAPS_MMX | VYX_CPUCAPS_SSE, VYX_CPUCAPS_MMX | VYX_CPUCAPS_XMMX,
                               VYX_CPUCAPS_MMX | VYX_CPUCAPS_SSE | VYX_CPUCAPS_SSE2, VYX_CPUCAPS_SSE2};
  for (uint32_t caps : capsList) {
    VyxCpuCapsForced forced(caps);
    // The reset follows the forcing so that cnvCpuCaps takes up the new word, which the next line
    // confirms.
    cnvCpuCapsReset();
    EXPECT_EQ(cnvCpuCaps(), caps);
    for (int32_t so = 0; so < 16; ++so)
      for (int32_t dof = 0; dof < 16; ++dof)
        for (int32_t len = 1; len <= 40; ++len) {
          // Row bytes rounded up to a multiple of 16, so 16 for one sample and 32 for nine. Both
          // rows then start at the same offset modulo 16, and the padding between them can be
          // checked.
          const int32_t stride = ((len * 2 + 15) / 16) * 16;
          uint8_t* s = src + so;
          uint8_t* d = dst + dof;
          for (int32_t i = 0; i < 2 * stride; ++i) s[i] = uint8_t(rng());
          std::memset(dst, 0xA5, 2 * stride + 64);
          cnvFixed13ToScRgb16(s, stride, d, stride, len, 2, 1, 16);
          for (int32_t y = 0; y < 2; ++y) {
            for (int32_t i = 0; i < len; ++i) {
              uint16_t in, got;
              std::memcpy(&in, s + y * stride + 2 * i, 2);
              std::memcpy(&got, d + y * stride + 2 * i, 2);
              ASSERT_EQ(got, expect(in)) << "caps " << caps << " offsets " << so << "/" << dof << " length " << len;
            }
            for (int32_t i = 2 * len; i < stride; ++i) ASSERT_EQ(d[y * stride + i], 0xA5) << "padding written";
          }
          // With dof = 0 the byte before d was not refilled in this round, so the last refilled
          // byte is tested instead.
          ASSERT_EQ(dst[dof > 0 ? dof - 1 : 2 * stride + 63], 0xA5);
        }
  }
  cnvCpuCapsReset();
}

// ---- premultiplication ----------------------------------------------------------------------------

int32_t sampleBytesOf(pmaKind k) { return k == pmaKind::Linear8 ? 1 : 2; }

// Reads each alpha, puts 0 or full at two of every five pixels, writes it back and only then draws
// colours from it: drawn earlier, the samples could exceed the final alpha. The other two thirds
// of the pixels keep random colours, which may lie above alpha and so reach the saturation.
void fillPma(GuardedPlane& color, GuardedPlane& alpha, pmaKind k, int32_t samples, std::mt19937& rng) {
  color.randomize(rng);
  alpha.randomize(rng);
  // A third of the pixels premultiplied-valid (samples not above alpha), edges 0 and full mixed in.
  const int32_t sb = sampleBytesOf(k);
  const uint32_t max = k == pmaKind::Linear8 ? 255 : 65535;
  for (int32_t y = 0; y < color.height(); ++y)
    for (int32_t x = 0; x < color.width(); ++x) {
      uint32_t a = rasterKit::getPixel(alpha.data(), alpha.stride(), 8 * sb, x, y);
      if (x % 5 == 0) a = 0;
      if (x % 5 == 1) a = max;
      rasterKit::putPixel(alpha.data(), alpha.stride(), 8 * sb, x, y, a);
      if (x % 3 == 0)
        for (int32_t c = 0; c < samples; ++c) {
          uint32_t s = a ? rng() % (a + 1) : 0;
          // Centred on the scRGB zero: up to 4096 + 32767, or down to 4096 - 4095 = 1. The
          // negation is unsigned and wraps, and the addition wraps back, so s stays within 16
          // bits.
          if (k == pmaKind::ScRgb) s = 4096 + (rng() % 2 ? s / 2 : -(s / 16));
          rasterKit::putPixel(color.data(), color.stride(), 8 * sb, x * samples + c, y, s);
        }
    }
}

TEST(RasterPremultiplyKernels, EveryMemberMatchesReference) {
  std::mt19937 rng(21);
  for (const pmaUndoEntry& e : pmaUndoTable)
    for (int32_t width : kWidths) {
      const int32_t sb = sampleBytesOf(e.kind), n = e.samples;
      GuardedPlane alpha(width, kHeight, 8 * sb);
      Pair color(width, kHeight, 8 * sb * n, rng);
      fillPma(color.kernel, alpha, e.kind, n, rng);
      // fillPma changed the kernel's plane alone after Pair had made the two equal, so the
      // reference must be copied again before either runs.
      color.reference.setRows(color.kernel.rows());
      e.perPixel(width, kHeight, color.kernel.data(), color.kernel.stride(), alpha.data(), alpha.stride());
      for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < width; ++x)
          for (int32_t c = 0; c < n; ++c) {
            const uint32_t a = uint32_t(alpha.get(x, y));
            const uint32_t s = uint32_t(rasterKit::getPixel(color.reference.data(), color.reference.stride(), 8 * sb, x * n + c, y));
            rasterKit::putPixel(color.reference.data(), color.reference.stride(), 8 * sb, x * n + c, y, ref::pmaUndoSample(e.kind, s, a));
          }
      color.check(std::string(e.name) + " width " + std::to_string(width));
      // 0x12345 has bits above the sample depth; the expected alpha is masked to 0x45 or 0x2345,
      // so the kernel must ignore the high bits. 32768 masks to 0 in 8 bits and takes the
      // zero-alpha rule.
      for (uint32_t a : {0u, 1u, 128u, 255u, 32768u, 65535u, 0x12345u}) {
        Pair u(width, kHeight, 8 * sb * n, rng);
        e.uniform(width, kHeight, u.kernel.data(), u.kernel.stride(), a);
        const uint32_t av = sb == 1 ? a & 0xFF : a & 0xFFFF;
        for (int32_t y = 0; y < kHeight; ++y)
          for (int32_t i = 0; i < width * n; ++i) {
            const uint32_t s = uint32_t(rasterKit::getPixel(u.reference.data(), u.reference.stride(), 8 * sb, i, y));
            rasterKit::putPixel(u.reference.data(), u.reference.stride(), 8 * sb, i, y, ref::pmaUndoSample(e.kind, s, av));
          }
        u.check(std::string(e.name) + "Uniform alpha " + std::to_string(a));
      }
    }
  for (const pmaApplyEntry& e : pmaApplyTable)
    for (int32_t width : kWidths)
      for (int32_t n : {1, 3, 4}) {
        if (e.fixedSamples && n != e.fixedSamples) continue;
        const int32_t sb = sampleBytesOf(e.kind);
        GuardedPlane alpha(width, kHeight, 8 * sb);
        Pair color(width, kHeight, 8 * sb * n, rng);
        fillPma(color.kernel, alpha, e.kind, n, rng);
        color.reference.setRows(color.kernel.rows());
        e.perPixel(width, kHeight, color.kernel.data(), color.kernel.stride(), alpha.data(), alpha.stride(), n);
        for (int32_t y = 0; y < kHeight; ++y)
          for (int32_t i = 0; i < width * n; ++i) {
            const uint32_t a = uint32_t(alpha.get(i / n, y));
            const uint32_t s = uint32_t(rasterKit::getPixel(color.reference.data(), color.reference.stride(), 8 * sb, i, y));
            rasterKit::putPixel(color.reference.data(), color.reference.stride(), 8 * sb, i, y, ref::pmaApplySample(e.kind, s, a));
          }
        color.check(std::string(e.name) + " width " + std::to_string(width) + " n " + std::to_string(n));
      }
  for (const pmaApplyUniformEntry& e : pmaApplyUniformTable)
    for (int32_t width : kWidths)
      for (float x : {0.0f, 0.5f, 1.0f, 0.25f, 200 * 0.003921569f, 255 * 0.003921569f, 40000 * float(0x10001 * 0x1p-32)}) {
        const int32_t sb = sampleBytesOf(e.kind), n = 3;
        Pair color(width, kHeight, 8 * sb * n, rng);
        e.uniform(width, kHeight, color.kernel.data(), color.kernel.stride(), x, n);
        // At exactly 1.0 the reference keeps the starting bytes, so the kernel has to leave the
        // colours unchanged.
        if (x != 1.0f) {
          const uint32_t a = ref::pmaUniformAlpha(e.kind, x);
          for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t i = 0; i < width * n; ++i) {
              const uint32_t s = uint32_t(rasterKit::getPixel(color.reference.data(), color.reference.stride(), 8 * sb, i, y));
              rasterKit::putPixel(color.reference.data(), color.reference.stride(), 8 * sb, i, y, ref::pmaApplySample(e.kind, s, a));
            }
        }
        color.check(std::string(e.name) + " x " + std::to_string(x));
      }
}

TEST(RasterPremultiplyKernels, EdgeCases) {
  uint8_t s8[4] = {77, 128, 100, 0};
  uint8_t a8[4] = {0, 255, 200, 0};
  pmaUndo8(3, 1, s8, 4, a8, 4);
  EXPECT_EQ(s8[0], 0);
  EXPECT_EQ(s8[1], 128);
  EXPECT_EQ(s8[2], 127);
  uint16_t s16[4] = {16384, 16384, 16384, 0};
  // One pixel by two rows with a stride of 4 bytes, so s16[0] and s16[2] are the samples. 16384 *
  // 65535 / 32768 is 32767.5, cut to 32767.
  pmaUndo16Uniform(1, 2, reinterpret_cast<uint8_t*>(s16), 4, 32768);
  EXPECT_EQ(s16[0], 32767);
  EXPECT_EQ(s16[1], 16384);  // the second sample of row 0 lies in the stride gap
  EXPECT_EQ(s16[2], 32767);
  uint16_t sc[4] = {5000, 3072, 9000, 0};
  pmaUndoScRgb48Uniform(1, 1, reinterpret_cast<uint8_t*>(sc), 8, 0);
  EXPECT_EQ(sc[0], 4096);
  EXPECT_EQ(sc[1], 4096);
  EXPECT_EQ(sc[2], 4096);
  uint16_t sc2[4] = {3072, 3072, 3072, 0}, a16[2] = {32768, 0};
  // (3072 - 4096) * 65535 / 32768 is about -2047.97, which truncates toward zero to -2047 and
  // gives 2049; flooring would give 2048.
  pmaUndoScRgb48(1, 1, reinterpret_cast<uint8_t*>(sc2), 8, reinterpret_cast<uint8_t*>(a16), 4);
  EXPECT_EQ(sc2[0], 2049);
  uint8_t ap[4] = {255, 1, 0, 0};
  pmaApply8Uniform(2, 1, ap, 4, 0.5f, 1);
  EXPECT_EQ(ap[0], 127);
  EXPECT_EQ(ap[1], 0);
  uint16_t s4[2] = {4000, 4096}, aa[2] = {65535, 1234};
  pmaApplyScRgb(2, 1, reinterpret_cast<uint8_t*>(s4), 4, reinterpret_cast<uint8_t*>(aa), 4, 1);
  EXPECT_EQ(s4[0], 4000);
  EXPECT_EQ(s4[1], 4096);
  // Not premultiplied data saturates instead of wrapping.
  uint8_t bad[4] = {200, 0, 0, 0}, badA[4] = {100, 0, 0, 0};
  pmaUndo8(1, 1, bad, 4, badA, 4);
  EXPECT_EQ(bad[0], 255);
  uint16_t badSc[4] = {60000, 100, 4096, 0}, badScA[2] = {1, 0};
  // Alpha 1 scales the distance from 4096 by 65535, so either sign runs off the range and is held
  // at its end, while 4096 itself does not move.
  pmaUndoScRgb48(1, 1, reinterpret_cast<uint8_t*>(badSc), 8, reinterpret_cast<uint8_t*>(badScA), 4);
  EXPECT_EQ(badSc[0], 65535);
  EXPECT_EQ(badSc[1], 0);
  EXPECT_EQ(badSc[2], 4096);
}

// ---- palette expansion and channel sums -----------------------------------------------------------

TEST(RasterPaletteKernels, EveryExpansionMatchesGenericRule) {
  std::mt19937 rng(31);
  for (int di = 0; di < 4; ++di)
    for (int bi = 0; bi < 2; ++bi)
      for (int ci = 0; ci < 4; ++ci)
        for (int32_t width : {1, 2, 3, 5, 7, 8, 9, 10, 15, 16, 17, 31, 33, 65})
          for (int palKind = 0; palKind < 3; ++palKind) {
            constexpr int32_t kDepth[] = {1, 2, 4, 8}, kComponents[] = {1, 3, 4};
            const int32_t k = kDepth[di], B = bi + 1;
            // The fourth table column has no fixed component count, so it is given 2 or 5, which
            // the other three columns do not cover.
            const int32_t n = ci < 3 ? kComponents[ci] : 2 + int32_t(rng() % 2) * 3;  // 2 or 5
            const int32_t bytes = n * B;
            // Entries: random, or black and white (either order) for the 1-bit fast paths.
            std::vector<std::vector<uint8_t>> pal(size_t(1) << k, std::vector<uint8_t>(size_t(bytes)));
            for (auto& en : pal)
              for (auto& b : en) b = uint8_t(rng());
            if (palKind > 0) {
              std::fill(pal[0].begin(), pal[0].end(), palKind == 1 ? 0x00 : 0xFF);
              std::fill(pal[1].begin(), pal[1].end(), palKind == 1 ? 0xFF : 0x00);
            }
            std::vector<const uint8_t*> entries;
            // The pointers refer into pal, which must not be resized while entries is in use.
            for (auto& en : pal) entries.push_back(en.data());
            GuardedPlane src(width, kHeight, k);
            src.randomize(rng);
            Pair dst(width, kHeight, bytes * 8, rng);
            qzrSurface_t s = src.surface(), d = dst.kernel.surface();
            idxExpandTable[di][bi][ci](s, d, entries.data());
            ref::expandIndices(src.data(), src.stride(), k, width, kHeight, dst.reference.data(),
                               dst.reference.stride(), entries.data(), bytes);
            dst.check("idxExpand" + std::to_string(k) + "To" + std::to_string(8 * B) + "x" + std::to_string(n) +
                      " width " + std::to_string(width) + " palette kind " + std::to_string(palKind));
          }
}

TEST(RasterPaletteKernels, SplitsAndEdgeCases) {
  // 4-bit pairs 0x3F and 0x30, 8-bit pair (5, 0x80).
  std::vector<std::vector<uint8_t>> pal(256, std::vector<uint8_t>(6));
  // 7 is odd, so i * 7 modulo 256 differs for each of the 256 indices and a wrong index already
  // shows in the first byte.
  for (size_t i = 0; i < pal.size(); ++i)
    for (size_t c = 0; c < 6; ++c) pal[i][c] = uint8_t(i * 7 + c);
  std::vector<const uint8_t*> entries;
  for (auto& en : pal) entries.push_back(en.data());
  struct Case { idxSplitFn fn; std::vector<uint8_t> src; int32_t colorBpp, alphaBpp; std::vector<uint32_t> alphas; };
  // Each source list is two pixels. In 4-bit pairs the high half of the byte is the index and the
  // low half alpha, so 0x3F is index 3 with alpha 15, widened to 255 or 0xFFFF. In 8-bit pairs the
  // index byte comes first, and alpha 0x80 widens to 0x8080.
  const Case cases[] = {
      {idxSplit4To8, {0x3F, 0x30}, 24, 8, {255, 0}},   {idxSplit4To16, {0x3F, 0x30}, 48, 16, {0xFFFF, 0}},
      {idxSplit4To8, {0x3F, 0x30}, 24, 1, {1, 0}},     {idxSplit8To8, {5, 0x80, 9, 0}, 24, 8, {0x80, 0}},
      {idxSplit8To16, {5, 0x80, 9, 0}, 48, 16, {0x8080, 0}}, {idxSplit8To16, {5, 0x80, 9, 0}, 48, 1, {1, 0}},
  };
  for (const Case& c : cases) {
    uint8_t src[8] = {}, color[16] = {}, alpha[8] = {};
    std::copy(c.src.begin(), c.src.end(), src);
    const qzrSurface_t s{src, 8, 0, 0, 2, 1, c.src.size() == 2 ? 8 : 16, nullptr};
    const qzrSurface_t co{color, 16, 0, 0, 2, 1, c.colorBpp, nullptr};
    const qzrSurface_t al{alpha, 8, 0, 0, 2, 1, c.alphaBpp, nullptr};
    c.fn(s, co, al, entries.data());
    const size_t cb = size_t(c.colorBpp / 8);
    const uint32_t i0 = c.src.size() == 2 ? 3 : 5, i1 = c.src.size() == 2 ? 3 : 9;
    EXPECT_EQ(0, std::memcmp(color, pal[i0].data(), cb));
    EXPECT_EQ(0, std::memcmp(color + cb, pal[i1].data(), cb));
    if (c.alphaBpp == 1) {
      EXPECT_EQ(alpha[0], c.alphas[0] ? 0x80 : 0x00);
    } else {
      for (int p = 0; p < 2; ++p)
        EXPECT_EQ(rasterKit::getPixel(alpha, 8, c.alphaBpp, p, 0), c.alphas[size_t(p)]);
    }
  }
  // 2-bit byte 0x1B gives entries 0, 1, 2, 3; 1-bit byte 0xA5 to 16-bit gives 1,0,1,0,0,1,0,1.
  uint8_t two[4] = {0x1B}, out8[8] = {};
  // The destination surface has zeros where the source has its width and height, so the number of
  // pixels must come from the source.
  idxExpand2To8x1(qzrSurface_t{two, 4, 0, 0, 4, 1, 2, nullptr}, qzrSurface_t{out8, 8, 0, 0, 0, 0, 8, nullptr}, entries.data());
  for (int p = 0; p < 4; ++p) EXPECT_EQ(out8[p], pal[size_t(p)][0]);
  uint8_t one[4] = {0xA5};
  uint16_t out16[8] = {};
  idxExpand1To16x1(qzrSurface_t{one, 4, 0, 0, 8, 1, 1, nullptr},
                   qzrSurface_t{reinterpret_cast<uint8_t*>(out16), 16, 0, 0, 0, 0, 16, nullptr}, entries.data());
  const int want[8] = {1, 0, 1, 0, 0, 1, 0, 1};
  for (int p = 0; p < 8; ++p) {
    uint16_t e;
    std::memcpy(&e, pal[size_t(want[p])].data(), 2);
    EXPECT_EQ(out16[p], e) << p;
  }
}

TEST(RasterChannelSums, MatchReferenceAndEdgeCases) {
  std::mt19937 rng(41);
  for (int32_t sb : {1, 2})
    for (int32_t width : {1, 4, 7, 9, 31, 64, 100})
      for (int32_t n : {1, 3, 4, 8})
        for (int kind = 0; kind < 4; ++kind) {
          // Kind 0 is a random stencil, 1 an empty one, 2 a full one, and 3 empties rows 0, 2 and
          // 4 so that whole rows add nothing.
          GuardedPlane data(width, 5, 8 * sb * n), stencil(width, 5, 1);
          data.randomize(rng);
          stencil.randomize(rng);
          if (kind == 1) stencil.clear(0);
          // 0xFF also sets bits past the width, which the reference does not read, so a kernel
          // that counted them would fail at widths like 7 or 9.
          if (kind == 2) stencil.clear(0xFF);
          if (kind == 3)
            for (int32_t y = 0; y < 5; y += 2) std::memset(stencil.row(y), 0, size_t(stencil.rowBytes()));
          uint32_t got[8], want[8];
          // Unlike starting values make the comparison fail if neither side writes the fraction.
          float gotF = -1, wantF = -2;
          (sb == 1 ? sumUnderStencil8 : sumUnderStencil16)(data.data(), data.stride(), stencil.data(), stencil.stride(),
                                                           width, 5, got, n, &gotF);
          ref::sumUnderStencil(data.data(), data.stride(), sb, stencil.data(), stencil.stride(), width, 5, n, want, &wantF);
          for (int32_t c = 0; c < n; ++c) EXPECT_EQ(got[c], want[c]) << "width " << width << " n " << n << " c " << c;
          EXPECT_EQ(gotF, wantF);
          if (kind == 1) {
            EXPECT_EQ(gotF, 0.0f);
            EXPECT_EQ(got[0], 0u);
          }
        }
  uint8_t samples[4] = {10, 99, 21, 99}, st[4] = {0xA0};
  uint32_t sum = 7;
  float frac = 0;
  // 0xA0 selects pixels 0 and 2: 10 + 21 = 31, halved to 15.5 and cut to 15, with two of four
  // pixels giving 0.5. The starting 7 must be replaced, not added to.
  sumUnderStencil8(samples, 4, st, 4, 4, 1, &sum, 1, &frac);
  EXPECT_EQ(sum, 15u);
  EXPECT_EQ(frac, 0.5f);
}

}  // namespace
