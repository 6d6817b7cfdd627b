// Every CLUT image kernel member against the plain reference, bit for bit: every sample-size pair, every
// source and destination channel order, random grids of every grid size, odd widths, padded strides,
// empty regions, smaller destinations and conversions in place.
#include <string>

#include "raster/kernels/vector_level.h"
#include "tests/color/optlut_kit.h"
#include "tests/support/print.h"

namespace ctest {
namespace {

struct KernelCase {
  std::string label;
  uint32_t inputs, outputs, quality;
  int bits;
};
TSUPPORT_PRINT_BY(KernelCase, label)

std::vector<KernelCase> kernelCases() {
  std::vector<KernelCase> cases;
  auto add = [&](uint32_t n, uint32_t m, uint32_t q) {
    for (int bits : {8, 16})
      cases.push_back({std::to_string(n) + "x" + std::to_string(m) + " q" + std::to_string(q) + " " +
                           std::to_string(bits) + "bit",
                       n, m, q, bits});
  };
  for (uint32_t n : {1u, 2u, 3u, 4u, 5u})
    for (uint32_t m : {1u, 2u, 3u, 4u, 5u}) add(n, m, 0);
  // Every grid size of three inputs (5 to 129 points) and of four; the widest generic shapes.
  for (uint32_t q : {1u, 2u, 3u, 5u, 6u}) add(3, 3, q), add(3, 4, q);
  for (uint32_t q : {1u, 2u, 3u, 5u}) add(4, 4, q);
  add(4, 1, 6);  // 65 points: one output keeps the grid small
  add(4, 3, 3);
  add(6, 3, 0);
  add(8, 2, 0);
  return cases;
}

class KernelVsReference : public OptLutTest, public ::testing::WithParamInterface<KernelCase> {};

TEST_P(KernelVsReference, EveryLoopEqualsTheReference) {
  const KernelCase& k = GetParam();
  build(k.inputs, k.outputs, k.quality, 1234 + k.inputs * 10 + k.outputs);
  ASSERT_EQ(cmmElementOf(clut(k.bits))->applyImage, cmmClutKernelFor(k.inputs, k.outputs, k.bits));
  const std::vector<std::pair<uint32_t, uint32_t>> sizes =
      k.bits == 8 ? std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}}
                  : std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {1, 2}, {2, 1}, {2, 2}};
  const MapKind kinds[] = {MapKind::Identity, MapKind::Reverse, MapKind::Other, MapKind::ReverseWide};
  std::mt19937 rng(99);
  for (auto [sb, db] : sizes)
    for (MapKind sk : {MapKind::Identity, MapKind::Reverse, MapKind::Other})
      for (MapKind dk : kinds)
        for (int geometry = 0; geometry < 3; ++geometry) {
          // Odd width; then a destination smaller than the source; then patterned runs.
          const uint32_t w = geometry == 1 ? 23 : 37, r = geometry == 1 ? 3 : 4;
          Image src, a, b;
          src.shape(k.inputs, 37, 4, sb, sk);
          if (geometry == 2)
            src.runs(rng);
          else
            src.randomize(rng);
          a.shape(k.outputs, w, r, db, dk);
          a.randomize(rng);
          b = a;
          run(k.bits, src, a, false);
          run(k.bits, src, b, true);
          ASSERT_EQ(a.memory, b.memory) << "sizes " << sb << "," << db << " source " << mapName(sk)
                                        << " destination " << mapName(dk) << " geometry " << geometry;
        }
}

INSTANTIATE_TEST_SUITE_P(Members, KernelVsReference, ::testing::ValuesIn(kernelCases()),
                         tsupport::NameBy<&KernelCase::label>());

// The three-input byte members over the full range take eight pixels at a time with 32-byte registers:
// at every vector level, packed and padded pixels, widths around the group of eight, random pixels and
// runs (which cross groups and row ends), against the reference, the bytes between pixels and after
// each row included.
TEST_F(OptLutTest, EightPixelGroupsEqualTheReferenceAtEveryLevel) {
  struct Reset {
    ~Reset() { rasterVectorLevelRelease(); }
  } reset;
  std::mt19937 rng(61);
  for (uint32_t m : {3u, 4u})
    for (uint32_t q : {0u, 1u, 6u}) {
      cmmHandleRelease(&ctx, &lut);
      build(3, m, q, 300 + 10 * m + q);
      for (uint32_t srcPixel : {3u, 4u})
        for (uint32_t dstPixel : {m, m + 1})
          for (uint32_t width : {5u, 8u, 16u, 29u, 70u})
            for (bool runs : {false, true}) {
              const uint32_t rows = 3, srcRow = width * srcPixel + 5, dstRow = width * dstPixel + 3;
              std::vector<uint8_t> src(size_t(rows) * srcRow), expected(size_t(rows) * dstRow);
              for (auto& b : src) b = uint8_t(rng());
              for (auto& b : expected) b = uint8_t(rng());
              if (runs) {
                // A few colours in long runs, one of them all zeros and one all 255.
                const uint8_t colours[4][3] = {{0, 0, 0}, {255, 255, 255}, {17, 200, 99}, {128, 3, 250}};
                uint32_t colour = 0;
                for (uint32_t y = 0; y < rows; ++y)
                  for (uint32_t x = 0; x < width; ++x) {
                    if (rng() % 11 == 0) colour = rng() % 4;
                    std::memcpy(&src[size_t(y) * srcRow + size_t(x) * srcPixel], colours[colour], 3);
                  }
              }
              auto wrap = [&](cmmHandle* h, uint32_t channels, uint32_t pixel, uint32_t row, uint8_t* data) {
                cmmPixelBufferCreate(&ctx, h, channels, width, rows, 1, pixel, row, nullptr, 0, data);
                ASSERT_FALSE(pending());
              };
              cmmHandle s, d;
              wrap(&s, 3, srcPixel, srcRow, src.data());
              wrap(&d, m, dstPixel, dstRow, expected.data());
              std::vector<uint8_t> want = expected;
              cmmHandle w;
              wrap(&w, m, dstPixel, dstRow, want.data());
              cmmClutReferenceApply(clut(8), cmmPixelsOf(&s), cmmPixelsOf(&w));
              for (rasterVectorLevel_t level :
                   {rasterVectorLevel_t::Sse2, rasterVectorLevel_t::Ssse3, rasterVectorLevel_t::Avx2}) {
                rasterVectorLevelForce(level);
                std::vector<uint8_t> got = expected;
                cmmHandle g;
                wrap(&g, m, dstPixel, dstRow, got.data());
                cmmElementOf(clut(8))->applyImage(&ctx, clut(8), &s, &g);
                cmmHandleRelease(&ctx, &g);
                ASSERT_EQ(got, want) << "3x" << m << " q" << q << " pixels " << srcPixel << "->" << dstPixel
                                     << " width " << width << (runs ? " runs" : " random") << " level "
                                     << int(level);
              }
              rasterVectorLevelRelease();
              for (cmmHandle* h : {&s, &d, &w}) cmmHandleRelease(&ctx, h);
            }
    }
}

// The narrowed input range of two- and three-input objects (range map for bytes, the rule for words).
TEST_F(OptLutTest, NarrowedRangesEqualTheReference) {
  const float low[3] = {20.0f, 0.0f, 100.25f}, high[3] = {127.5f, 255.0f, 101.0f};
  for (uint32_t n : {2u, 3u})
    for (uint32_t m : {1u, 3u, 4u, 6u}) {
      cmmHandleRelease(&ctx, &lut);
      build(n, m, 0, 7 * n + m, low, high);
      std::mt19937 rng(n * m);
      for (int bits : {8, 16})
        for (uint32_t sb : {1u, 2u})
          for (uint32_t db : {1u, 2u}) {
            if (bits == 8 && (sb == 2 || db == 2)) continue;
            Image src, a, b;
            src.shape(n, 41, 3, sb, MapKind::Identity);
            src.randomize(rng);
            a.shape(m, 41, 3, db, MapKind::Identity);
            a.randomize(rng);
            b = a;
            run(bits, src, a, false);
            run(bits, src, b, true);
            ASSERT_EQ(a.memory, b.memory) << n << "x" << m << " bits " << bits << " sizes " << sb << db;
          }
    }
}

TEST_F(OptLutTest, EmptyRegionsWriteNothing) {
  build(3, 3, 0, 5);
  for (auto [w, r] : {std::pair<uint32_t, uint32_t>{0, 4}, {5, 0}})
    for (int bits : {8, 16}) {
      std::mt19937 rng(3);
      Image src, dst;
      src.shape(3, w, r, 1, MapKind::Identity);
      src.randomize(rng);
      dst.shape(3, 5, 4, 1, MapKind::Identity);
      dst.randomize(rng);
      const auto before = dst.memory;
      run(bits, src, dst, false);
      EXPECT_EQ(dst.memory, before);
    }
}

// In place: the walking order must read every source pixel before it is overwritten. Both directions
// of growth and one shrinking conversion, against the same conversion out of place.
TEST_F(OptLutTest, InPlaceEqualsOutOfPlace) {
  struct Step {
    uint32_t n, m, sb, db, srcPixel, dstPixel, srcRow, dstRow;
  };
  const Step steps[] = {
      {3, 4, 1, 1, 3, 4, 3 * 9, 4 * 9},   // packed 3 to packed 4 bytes: backwards in both axes
      {3, 3, 1, 2, 3, 3, 3 * 9, 3 * 9},   // bytes to words, equal strides in samples
      {4, 3, 1, 1, 4, 3, 4 * 9, 3 * 9},   // 4 to 3 bytes: forwards
      {1, 4, 1, 2, 1, 4, 9, 4 * 9},       // gray bytes to CMYK words
      {4, 4, 2, 1, 4, 4, 4 * 9, 4 * 9},   // words to bytes, same strides in samples
  };
  std::mt19937 rng(17);
  for (const Step& s : steps) {
    cmmHandleRelease(&ctx, &lut);
    build(s.n, s.m, 0, s.n * 100 + s.m);
    const int bits = s.sb == 2 || s.db == 2 ? 16 : 8;
    const uint32_t width = 9, rows = 5;
    const size_t bytes = size_t(rows) * std::max(s.srcRow * s.sb, s.dstRow * s.db) + 16;
    std::vector<uint8_t> shared(bytes);
    for (auto& b : shared) b = uint8_t(rng());
    std::vector<uint8_t> original = shared, expected = shared;
    auto wrap = [&](cmmHandle* h, uint32_t channels, uint32_t b, uint32_t pixel, uint32_t row, uint8_t* data) {
      cmmPixelBufferCreate(&ctx, h, channels, width, rows, b, pixel * b, row * b, nullptr, 0, data);
      ASSERT_FALSE(pending());
    };
    cmmHandle src, dst, copy;
    wrap(&src, s.n, s.sb, s.srcPixel, s.srcRow, shared.data());
    wrap(&dst, s.m, s.db, s.dstPixel, s.dstRow, shared.data());
    wrap(&copy, s.n, s.sb, s.srcPixel, s.srcRow, original.data());
    cmmHandle expect;
    wrap(&expect, s.m, s.db, s.dstPixel, s.dstRow, expected.data());
    cmmHandle* c = clut(bits);
    cmmElementOf(c)->applyImage(&ctx, c, &src, &dst);
    cmmElementOf(c)->applyImage(&ctx, c, &copy, &expect);
    EXPECT_EQ(shared, expected) << s.n << "x" << s.m << " " << s.sb << "->" << s.db;
    for (cmmHandle* h : {&src, &dst, &copy, &expect}) cmmHandleRelease(&ctx, h);
  }
}

// Buffers that share bytes without starting at the same address get the plain forward walk: each pixel
// reads its source when the walk reaches it, after the writes of the pixels before it. A destination
// one pixel ahead of its source makes every pixel read the previous pixel's output, which a conversion
// pixel by pixel reproduces.
TEST_F(OptLutTest, OverlappingBuffersReadEachPixelWhenReached) {
  std::mt19937 rng(23);
  for (int bits : {8, 16})
    for (uint32_t m : {3u, 4u}) {
      cmmHandleRelease(&ctx, &lut);
      build(3, m, 0, 40 + m);
      const uint32_t bytes = bits == 16 ? 2 : 1, width = 70, pixel = 4 * bytes;
      std::vector<uint8_t> shared(size_t(width + 2) * pixel);
      for (auto& b : shared) b = uint8_t(rng());
      std::vector<uint8_t> expected = shared;
      cmmHandle* c = clut(bits);
      auto convert = [&](uint8_t* from, uint8_t* to, uint32_t w) {
        cmmHandle s, d;
        cmmPixelBufferCreate(&ctx, &s, 3, w, 1, bytes, pixel, w * pixel, nullptr, 0, from);
        cmmPixelBufferCreate(&ctx, &d, m, w, 1, bytes, pixel, w * pixel, nullptr, 0, to);
        ASSERT_FALSE(pending());
        cmmElementOf(c)->applyImage(&ctx, c, &s, &d);
        cmmHandleRelease(&ctx, &s);
        cmmHandleRelease(&ctx, &d);
      };
      convert(shared.data(), shared.data() + pixel, width);
      for (uint32_t x = 0; x < width; ++x) convert(&expected[x * pixel], &expected[(x + 1) * pixel], 1);
      EXPECT_EQ(shared, expected) << bits << "-bit grid, " << m << " outputs";
    }
}

}  // namespace
}  // namespace ctest
