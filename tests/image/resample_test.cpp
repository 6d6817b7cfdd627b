// Resampling kernels: every table entry against the pixel-by-pixel reference over random planes,
// placements and spans (guard bytes around the destination), and the worked values of the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "image/resample.h"
#include "image/resample_kernels.h"
#include "raster/kernels/vector_level.h"

namespace {

// One plane job over owned buffers: a source of w x h pixels inside a larger bitmap, a destination of
// dw x dh with guard bytes on every side, and one span per row.
struct Job {
  std::vector<uint8_t> src, dst;
  std::vector<int32_t> words;
  std::vector<uint16_t> spans;
  rsmpPlane_t p;
  static constexpr int kGuard = 16;

  Job(uint32_t bits, uint32_t channels, uint32_t channelBits, uint32_t kind, int32_t w, int32_t h, int32_t dw,
      int32_t dh, std::mt19937& rng) {
    p.bits = bits;
    p.channels = channels;
    p.channelBits = channelBits;
    p.kind = kind;
    // The source bitmap starts at image pixel (originX, originY); the viewbox a few pixels in.
    p.originX = int32_t(rng() % 5);
    p.originY = int32_t(rng() % 3);
    p.x0 = p.originX + int32_t(rng() % 4);
    p.y0 = p.originY + int32_t(rng() % 3);
    p.w = w;
    p.h = h;
    const int32_t bw = p.x0 - p.originX + w + 8, bh = p.y0 - p.originY + h + 2;
    p.srcStride = int32_t((int64_t(bw) * bits + 7) / 8) + int32_t(rng() % 7);
    src.resize(size_t(p.srcStride) * size_t(bh));
    for (auto& b : src) b = uint8_t(rng());
    if (kind == rsmpKindFloat) {
      // Finite floats in 0..1.
      for (size_t i = 0; i + 4 <= src.size(); i += 4) {
        const float v = float(rng() % 65536) / 65535.0f;
        std::memcpy(&src[i], &v, 4);
      }
    }
    p.src = src.data();
    p.dstW = dw;
    p.dstH = dh;
    p.dstStride = int32_t((int64_t(dw) * bits + 7) / 8) + int32_t(rng() % 5);
    dst.resize(size_t(p.dstStride) * size_t(dh) + 2 * kGuard);
    for (auto& b : dst) b = uint8_t(rng());
    p.dst = dst.data() + kGuard;
    // One span a row, some empty, some reaching past the width (clamped), one row with a start at the width.
    int32_t n = 0;
    for (int32_t r = 0; r < dh; ++r) {
      const uint32_t kind2 = rng() % 8;
      if (kind2 == 0) {
        spans.push_back(uint16_t(dw));
        ++n;
      } else {
        int32_t s = int32_t(rng() % uint32_t(dw)), e = s + int32_t(rng() % uint32_t(dw + 4));
        if (kind2 == 1) e = dw + 3;
        spans.push_back(uint16_t(s));
        spans.push_back(uint16_t(std::min(e, 65535)));
        n += 2;
      }
      words.push_back(n);
    }
    p.rowWords = words.data();
    p.spans = spans.data();
  }
};

void placement(rsmpPlane_t& p, std::mt19937& rng) {
  const int which = int(rng() % 7);
  const float sx = 0.3f + float(rng() % 300) / 100.0f, sy = 0.3f + float(rng() % 300) / 100.0f;
  const float a = float(rng() % 360) * 0.017453292f;
  p.identity = false;
  switch (which) {
    case 0: p.identity = true; p.m11 = 1, p.m12 = 0, p.m21 = 0, p.m22 = 1; break;
    case 1: p.m11 = sx, p.m12 = 0, p.m21 = 0, p.m22 = sy; break;
    case 2: p.m11 = 0, p.m12 = sy, p.m21 = -sx, p.m22 = 0; break;  // a quarter turn
    case 3: p.m11 = -sx, p.m12 = 0, p.m21 = 0, p.m22 = sy; break;  // mirrored
    case 4: p.m11 = sx * std::cos(a), p.m12 = sx * std::sin(a), p.m21 = -sy * std::sin(a), p.m22 = sy * std::cos(a); break;
    case 5: p.m11 = sx, p.m12 = 0, p.m21 = 0.4f * sx, p.m22 = sy; break;  // shear
    default: p.m11 = 0, p.m12 = -sy, p.m21 = -sx, p.m22 = 0; break;
  }
  p.devW = float(p.w) * sx + float(rng() % 5);
  p.devH = float(p.h) * sy + float(rng() % 5);
  p.sx = int32_t(rng() % 5) - 2;
  p.sy = int32_t(rng() % 5) - 2;
}

struct Layout {
  uint32_t bits, channels, channelBits, kind;
};

// What each table entry is run on.
Layout layoutFor(const rsmpKernel_t& k, std::mt19937& rng) {
  if (k.filter == rsmpFilter::nearest) {
    const uint32_t bits = k.channelBits ? k.channelBits : 48;
    return {bits, 1, bits, 0};
  }
  const uint32_t cb = k.channelBits;
  const uint32_t channels = 1 + rng() % (cb == 32 ? 4 : cb == 16 ? 4 : 4);
  const uint32_t extra = rng() % 2 ? cb : 0;  // a pixel with a sample the kernel does not write
  return {channels * cb + extra, channels, cb, k.kind};
}

class KernelTable : public ::testing::TestWithParam<size_t> {};

TEST_P(KernelTable, EqualsTheReferenceAndKeepsTheGuards) {
  const rsmpKernel_t& k = kRsmpKernels[GetParam()];
  std::mt19937 rng(uint32_t(1234 + GetParam()));
  for (int round = 0; round < 60; ++round) {
    const Layout l = layoutFor(k, rng);
    const int32_t w = 1 + int32_t(rng() % 23), h = 1 + int32_t(rng() % 17);
    const int32_t dw = 1 + int32_t(rng() % 41), dh = 1 + int32_t(rng() % 29);
    Job a(l.bits, l.channels, l.channelBits, l.kind, w, h, dw, dh, rng);
    placement(a.p, rng);
    Job b = a;
    b.p.src = b.src.data();
    b.p.dst = b.dst.data() + Job::kGuard;
    b.p.rowWords = b.words.data();
    b.p.spans = b.spans.data();
    ASSERT_EQ(rsmpKernelFor(k.filter, a.p), k.fn) << k.name;
    k.fn(a.p);
    rsmpReference(b.p, k.filter);
    ASSERT_EQ(a.dst, b.dst) << k.name << " round " << round;
  }
  // The guards: a destination of one byte rows between two guard areas is written only inside its rows.
  std::mt19937 g(7);
  const Layout l = layoutFor(k, g);
  Job j(l.bits, l.channels, l.channelBits, l.kind, 5, 5, 9, 4, g);
  placement(j.p, g);
  std::vector<uint8_t> before = j.dst;
  k.fn(j.p);
  const size_t end = Job::kGuard + size_t(j.p.dstStride) * size_t(j.p.dstH);
  for (size_t i = 0; i < Job::kGuard; ++i) ASSERT_EQ(j.dst[i], before[i]) << k.name;
  for (size_t i = end; i < j.dst.size(); ++i) ASSERT_EQ(j.dst[i], before[i]) << k.name;
}

// The 8-bit bilinear kernel's unrotated path keeps each source row's horizontal half for the next
// destination row: scales near and far from 1, mirrored, up and down, wide rows of one to four channels,
// padded pixels, and the rows' spans as the coverage gives them, all against the reference.
std::string levelName(rasterVectorLevel_t l) {
  return l == rasterVectorLevel_t::Sse2 ? "Sse2" : l == rasterVectorLevel_t::Ssse3 ? "Ssse3" : "Avx2";
}

// Each vector level the processor has, forced in turn, for the unrotated paths' row steps.
class ResampleLevels : public ::testing::TestWithParam<rasterVectorLevel_t> {
 protected:
  void SetUp() override {
    if (GetParam() > rasterVectorLevelOfProcessor()) GTEST_SKIP() << "the processor lacks this level";
    rasterVectorLevelForce(GetParam());
  }
  void TearDown() override { rasterVectorLevelRelease(); }
};

TEST_P(ResampleLevels, UnrotatedBilinearEqualsTheReference) {
  std::mt19937 rng(56);
  for (int round = 0; round < 300; ++round) {
    const uint32_t channels = 1 + rng() % 4, extra = rng() % 3 == 0 ? 8 : 0;
    const int32_t w = 1 + int32_t(rng() % 90), h = 1 + int32_t(rng() % 40);
    const float sx = (rng() % 2 ? 1.0f : -1.0f) * (0.2f + float(rng() % 400) / 100.0f);
    const float sy = 0.2f + float(rng() % 400) / 100.0f;
    const int32_t dw = std::max(1, int32_t(std::fabs(sx) * float(w)) + int32_t(rng() % 4));
    const int32_t dh = std::max(1, int32_t(sy * float(h)) + int32_t(rng() % 4));
    Job a(channels * 8 + extra, channels, 8, rsmpKindInteger, w, h, std::min(dw, 400), std::min(dh, 200), rng);
    a.p.identity = false;
    a.p.m11 = sx, a.p.m12 = 0, a.p.m21 = 0, a.p.m22 = sy;
    a.p.devW = std::fabs(sx) * float(w) + float(rng() % 3);
    a.p.devH = sy * float(h) + float(rng() % 3);
    a.p.sx = int32_t(rng() % 5) - 2;
    a.p.sy = int32_t(rng() % 5) - 2;
    Job b = a;
    b.p.src = b.src.data();
    b.p.dst = b.dst.data() + Job::kGuard;
    b.p.rowWords = b.words.data();
    b.p.spans = b.spans.data();
    rsmpBilinear(a.p);
    rsmpReference(b.p, rsmpFilter::bilinear);
    ASSERT_EQ(a.dst, b.dst) << "round " << round << ", " << channels << " channels, scale " << sx << " x " << sy;
  }
}

// The same path over sources that end exactly at their last pixel (a read past it is an error under
// the address sanitizer), samples of only 0 and 255 (the rule's quotients and remainders at their
// extremes, of both signs), and rows long enough for the vector loops, at the scales image brushes meet
// most: 1:1, a few percent either way, mirrored, and enlargements.
TEST_P(ResampleLevels, UnrotatedBilinearOnTightExtremeSourcesEqualsTheReference) {
  std::mt19937 rng(5602);
  const float scales[] = {1.0f, 1.02f, 0.98f, 1.003f, 1.25f, 2.37f, -1.02f, 0.75f, 3.0f};
  for (int round = 0; round < 120; ++round) {
    const uint32_t channels = 1 + rng() % 4;
    const float sx = scales[rng() % std::size(scales)], sy = std::fabs(scales[rng() % std::size(scales)]);
    const int32_t w = 1 + int32_t(rng() % 300), h = 1 + int32_t(rng() % 12);
    const int32_t dw = std::max(1, int32_t(std::lround(std::fabs(sx) * float(w)))) + int32_t(rng() % 3);
    const int32_t dh = std::max(1, int32_t(std::lround(sy * float(h)))) + int32_t(rng() % 3);
    std::vector<uint8_t> src(size_t(w) * channels * size_t(h));
    for (auto& b : src) b = rng() % 2 ? 255 : 0;
    std::vector<int32_t> words;
    std::vector<uint16_t> spans;
    for (int32_t r = 0; r < dh; ++r) {
      const int32_t s0 = rng() % 4 == 0 ? int32_t(rng() % uint32_t(dw)) : 0;
      spans.push_back(uint16_t(s0));
      spans.push_back(uint16_t(dw));
      words.push_back(2 * (r + 1));
    }
    const size_t rowBytes = size_t(dw) * channels;
    std::vector<uint8_t> a(rowBytes * size_t(dh), 7), b = a;
    rsmpPlane_t p;
    p.src = src.data();
    p.srcStride = int32_t(size_t(w) * channels);
    p.w = w;
    p.h = h;
    p.bits = 8 * channels;
    p.channels = channels;
    p.channelBits = 8;
    p.dstStride = int32_t(rowBytes);
    p.dstW = dw;
    p.dstH = dh;
    p.identity = false;
    p.m11 = sx, p.m12 = 0, p.m21 = 0, p.m22 = sy;
    p.devW = float(dw);
    p.devH = float(dh);
    p.rowWords = words.data();
    p.spans = spans.data();
    p.dst = a.data();
    rsmpBilinear(p);
    p.dst = b.data();
    rsmpReference(p, rsmpFilter::bilinear);
    ASSERT_EQ(a, b) << "round " << round << ", " << channels << " channels, " << w << " x " << h << " at " << sx
                    << " x " << sy;
  }
}

// Nearest neighbour of 24-bit pixels under rotations, from sources that end exactly at their last pixel
// (the wide moves of the unclamped run must read nothing past it), against the reference.
TEST(Resample, RotatedNearest24OnTightSourcesEqualsTheReference) {
  std::mt19937 rng(5603);
  for (int round = 0; round < 150; ++round) {
    const int32_t w = 1 + int32_t(rng() % 60), h = 1 + int32_t(rng() % 40);
    const double angle = double(rng() % 360) * 3.14159265358979 / 180.0, scale = 0.5 + double(rng() % 300) / 100.0;
    const int32_t dw = 1 + int32_t(rng() % 150), dh = 1 + int32_t(rng() % 100);
    std::vector<uint8_t> src(size_t(w) * 3 * size_t(h));
    for (auto& b : src) b = uint8_t(rng());
    std::vector<int32_t> words;
    std::vector<uint16_t> spans;
    for (int32_t r = 0; r < dh; ++r) {
      const int32_t s0 = int32_t(rng() % uint32_t(dw)), e0 = s0 + 1 + int32_t(rng() % uint32_t(dw - s0));
      spans.push_back(uint16_t(s0));
      spans.push_back(uint16_t(e0));
      words.push_back(2 * (r + 1));
    }
    const size_t rowBytes = size_t(dw) * 3;
    std::vector<uint8_t> a(rowBytes * size_t(dh), 7), b = a;
    rsmpPlane_t p;
    p.src = src.data();
    p.srcStride = w * 3;
    p.w = w;
    p.h = h;
    p.bits = 24;
    p.channels = 3;
    p.dstStride = int32_t(rowBytes);
    p.dstW = dw;
    p.dstH = dh;
    p.identity = false;
    p.m11 = float(scale * std::cos(angle)), p.m12 = float(scale * std::sin(angle));
    p.m21 = float(-scale * std::sin(angle)), p.m22 = float(scale * std::cos(angle));
    p.devW = float(dw);
    p.devH = float(dh);
    p.rowWords = words.data();
    p.spans = spans.data();
    p.dst = a.data();
    rsmpNearest(p);
    p.dst = b.data();
    rsmpReference(p, rsmpFilter::nearest);
    ASSERT_EQ(a, b) << "round " << round << ", " << w << " x " << h;
  }
}

INSTANTIATE_TEST_SUITE_P(Resample, ResampleLevels,
                         ::testing::Values(rasterVectorLevel_t::Sse2, rasterVectorLevel_t::Ssse3, rasterVectorLevel_t::Avx2),
                         [](const ::testing::TestParamInfo<rasterVectorLevel_t>& i) { return levelName(i.param); });

INSTANTIATE_TEST_SUITE_P(Resample, KernelTable, ::testing::Range<size_t>(0, kRsmpKernelCount),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                           std::string n = kRsmpKernels[i.param].name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// A 2 x 1 source drawn 1:1 at an offset: the device pixel whose centre lies midway between the two
// source centres gets the halfway value.
struct Halfway {
  const char* name;
  uint32_t channelBits, kind;
  uint32_t lo, hi, want;
};

TEST(Resample, BilinearHalfwayValues) {
  for (const Halfway& c : {Halfway{"8-bit", 8, rsmpKindInteger, 0, 255, 127},
                           Halfway{"16-bit", 16, rsmpKindInteger, 0, 65535, 32767},
                           Halfway{"scRGB", 16, rsmpKindScRgb, 4096, 12288, 8192}}) {
    SCOPED_TRACE(c.name);
    for (int vertical = 0; vertical < 2; ++vertical) {
      const uint32_t bytes = c.channelBits / 8;
      std::vector<uint8_t> src(4 * bytes, 0);
      auto put = [&](int i, uint32_t v) { std::memcpy(&src[size_t(i) * bytes], &v, bytes); };
      // 2 x 2 source: lo in the first column (row), hi in the second.
      put(0, c.lo);
      put(1, vertical ? c.lo : c.hi);
      put(2, vertical ? c.hi : c.lo);
      put(3, c.hi);
      uint8_t dst[16] = {};
      const int32_t words[1] = {2};
      const uint16_t spans[2] = {0, 1};
      rsmpPlane_t p;
      p.src = src.data();
      p.srcStride = int32_t(2 * bytes);
      p.w = p.h = 2;
      p.bits = c.channelBits;
      p.channelBits = c.channelBits;
      p.kind = c.kind;
      p.dst = dst;
      p.dstStride = 16;
      p.dstW = 1;
      p.dstH = 1;
      // The whole 2 x 2 source onto one device pixel: its centre is source position (1, 1), midway
      // between the centres of the two columns and of the two rows.
      p.devW = p.devH = 1;
      p.rowWords = words;
      p.spans = spans;
      EXPECT_EQ(rsmpMapping(p).x00, 65536);
      rsmpBilinear(p);
      uint32_t got = 0;
      std::memcpy(&got, dst, bytes);
      EXPECT_EQ(got, c.want) << (vertical ? "vertical" : "horizontal");
    }
  }
}

// Every filter keeps a constant image constant, at any placement, and samples outside the source
// rectangle repeat its edges.
TEST(Resample, ConstantStaysConstant) {
  std::mt19937 rng(99);
  for (size_t i = 0; i < kRsmpKernelCount; ++i) {
    const rsmpKernel_t& k = kRsmpKernels[i];
    SCOPED_TRACE(k.name);
    for (int round = 0; round < 20; ++round) {
      const Layout l = layoutFor(k, rng);
      Job j(l.bits, l.channels, l.channelBits, l.kind, 1 + int32_t(rng() % 9), 1 + int32_t(rng() % 9), 17, 13, rng);
      placement(j.p, rng);
      const uint32_t pixel = (l.bits + 7) / 8;
      std::vector<uint8_t> value(pixel);
      for (auto& b : value) b = uint8_t(rng());
      if (l.kind == rsmpKindFloat)
        for (size_t c = 0; c + 4 <= value.size(); c += 4) {
          const float v = 0.73f;
          std::memcpy(&value[c], &v, 4);
        }
      if (l.bits < 8) value[0] = uint8_t(rng() % 2 ? 0xFF : 0x00);
      for (size_t b = 0; b < j.src.size(); ++b) j.src[b] = l.bits < 8 ? value[0] : value[b % pixel];
      // Source rows start on a pixel boundary: make the stride a whole number of pixels.
      if (l.bits >= 8) {
        j.p.srcStride = j.p.srcStride / int32_t(pixel) * int32_t(pixel);
        for (size_t b = 0; b < j.src.size(); ++b) j.src[b] = value[(b % size_t(j.p.srcStride)) % pixel];
      }
      k.fn(j.p);
      int32_t cur = 0;
      for (int32_t r = 0; r < j.p.dstH; ++r) {
        const int32_t next = j.words[size_t(r)];
        if (next - cur == 2 && j.spans[size_t(cur)] < j.p.dstW) {
          const int32_t s = j.spans[size_t(cur)], e = std::min<int32_t>(j.spans[size_t(cur) + 1], j.p.dstW);
          for (int32_t x = s; x < e; ++x) {
            const uint8_t* d = j.p.dst + size_t(r) * size_t(j.p.dstStride);
            if (l.bits < 8) {
              const int32_t b = int32_t(l.bits);
              const uint32_t v = (d[x * b / 8] >> (8 - b - (x * b) % 8)) & ((1u << b) - 1);
              ASSERT_EQ(v, value[0] ? (1u << b) - 1 : 0u) << "row " << r << " x " << x;
            } else if (l.kind == rsmpKindFloat && k.filter == rsmpFilter::bicubic) {
              // Single-precision weights sum to 1 within a few units of the last place (cancellation in the last ones).
              for (uint32_t c = 0; c < l.channels; ++c) {
                float v;
                std::memcpy(&v, d + size_t(x) * pixel + 4 * c, 4);
                ASSERT_NEAR(v, 0.73f, 5e-6f) << "row " << r << " x " << x;
              }
            } else {
              const uint32_t written = l.channels * l.channelBits / 8;
              ASSERT_EQ(0, std::memcmp(d + size_t(x) * pixel, value.data(), k.filter == rsmpFilter::nearest ? pixel : written))
                  << "row " << r << " x " << x;
            }
          }
        }
        cur = next;
      }
    }
  }
}

// Planes without an interpolating kernel are left alone; planes of fewer than 8 bits a sample are served
// by nearest neighbour.
TEST(Resample, KernelChoice) {
  rsmpPlane_t p;
  p.bits = 24;
  p.channels = 3;
  p.channelBits = 8;
  EXPECT_NE(rsmpKernelFor(rsmpFilter::bilinear, p), nullptr);
  p.kind = rsmpKindFixed;
  EXPECT_EQ(rsmpKernelFor(rsmpFilter::bilinear, p), nullptr);
  EXPECT_EQ(rsmpKernelFor(rsmpFilter::bicubic, p), nullptr);
  EXPECT_NE(rsmpKernelFor(rsmpFilter::nearest, p), nullptr);
  p.kind = rsmpKindInteger;
  p.bits = 30;
  p.channelBits = 10;
  EXPECT_EQ(rsmpKernelFor(rsmpFilter::bilinear, p), nullptr);
  p.bits = 4;
  p.channels = 1;
  p.channelBits = 4;
  EXPECT_EQ(rsmpKernelFor(rsmpFilter::bilinear, p), rsmpKernelFor(rsmpFilter::nearest, p));
  EXPECT_EQ(rsmpSampleKind(0x80), rsmpKindScRgb);
  EXPECT_EQ(rsmpSampleKind(0x280), rsmpKindFloat);
  EXPECT_EQ(rsmpSampleKind(0x480), rsmpKindFixed);
  EXPECT_EQ(rsmpSampleKind(0x880), rsmpKindSharedExp);
  EXPECT_EQ(rsmpSampleKind(0x180), rsmpKindFloat);
  EXPECT_EQ(rsmpSampleKind(0), rsmpKindInteger);
}

// Nearest neighbour on a 1-bit image whose viewbox starts at image column 3 reads column 3 first.
TEST(Resample, PackedSourceColumns) {
  // Bitmap origin at image column 1: its first byte holds columns 0..7 (bit 0 is column 0).
  const uint8_t src[2] = {0x10, 0x00};  // column 3 set, everything else clear
  uint8_t dst[2] = {0xAA, 0xAA};
  const int32_t words[1] = {2};
  const uint16_t spans[2] = {0, 2};
  rsmpPlane_t p;
  p.src = src;
  p.srcStride = 2;
  p.originX = 1;
  p.x0 = 3;
  p.w = 4;
  p.h = 1;
  p.bits = 1;
  p.channelBits = 1;
  p.dst = dst;
  p.dstStride = 2;
  p.dstW = 4;
  p.dstH = 1;
  p.devW = 4;
  p.devH = 1;
  p.rowWords = words;
  p.spans = spans;
  rsmpNearest(p);
  // Columns 3, 4, 5, 6 of the image -> 1, 0, 0, 0; the rest of the byte samples on (clamped): 0.
  EXPECT_EQ(dst[0], 0x80);
  EXPECT_EQ(dst[1], 0xAA);
}

}  // namespace
