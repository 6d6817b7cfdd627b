// Sample buffers: sizes, the conversion between encodings against a numpy model of its rules, and the
// buffer evaluation of elements.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "color/cmm_buffer.h"
#include "color/cmm_elements.h"
#include "tests/color/color_kit.h"

namespace {

using ctest::Engine;

// Sizes are channels times count times the sample width, rounded up to four bytes: 3 x 3 one-byte
// samples take 9 bytes and give 12. For CMM_TYPE_BYTES the bits field is the width in bytes, so 5
// samples of 3 give 15 and then 16. No channels is a valid size of 0, while an unknown encoding, a
// negative count of channels or a product too large for int32_t gives -1.
TEST_F(Engine, BufferSizesRoundUpToWords) {
  struct Case {
    int32_t channels, count;
    uint32_t encoding;
    int32_t bits, want;
  } cases[] = {{3, 3, CMM_TYPE_UINT8, 8, 12},   {1, 3, CMM_TYPE_UINT16, 16, 8}, {3, 2, CMM_TYPE_FLOAT32, 0, 24},
               {2, 2, CMM_TYPE_FLOAT64, 0, 32}, {1, 5, CMM_TYPE_BYTES, 3, 16},  {0, 9, CMM_TYPE_UINT8, 8, 0},
               {1, 1, 999, 0, -1},              {-1, 1, CMM_TYPE_UINT8, 8, -1}, {65536, 65536, CMM_TYPE_FLOAT32, 0, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(cmmBufferSizeFor(&ctx, c.channels, c.count, c.encoding, c.bits), c.want) << c.encoding;
    const cmmBuffer b{c.channels, c.count, c.encoding, c.bits, nullptr};
    // The descriptor form must agree with the plain one, and it gets a null data pointer because a
    // size depends on the shape alone.
    EXPECT_EQ(cmmBufferSize(&ctx, &b), c.want);
  }
}

TEST_F(Engine, ConvertEdgeCases) {
  auto toU8 = [&](float v) {
    float f = v;
    uint8_t out = 77;
    const cmmBuffer s{1, 1, CMM_TYPE_FLOAT32, 0, &f}, d{1, 1, CMM_TYPE_UINT8, 8, &out};
    cmmBufferConvert(&ctx, &s, &d);
    return int(out);
  };
  // Below 127.5 the fraction is dropped and from there on it rounds to nearest, so 127.49 stays
  // 127 while 254.6 becomes 255.
  EXPECT_EQ(toU8(127.49f), 127);
  EXPECT_EQ(toU8(127.5f), 128);
  EXPECT_EQ(toU8(254.6f), 255);
  EXPECT_EQ(toU8(-3.0f), 0);
  EXPECT_EQ(toU8(300.0f), 255);
  // NaN has no order to clamp by and must come out as 0; the infinities clamp to the ends like
  // other out-of-range values.
  EXPECT_EQ(toU8(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(toU8(std::numeric_limits<float>::infinity()), 255);
  EXPECT_EQ(toU8(-std::numeric_limits<float>::infinity()), 0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(toU8(float(i)), i);

  auto toU16 = [&](float v, int bits) {
    float f = v;
    uint16_t out = 0;
    const cmmBuffer s{1, 1, CMM_TYPE_FLOAT32, 0, &f}, d{1, 1, CMM_TYPE_UINT16, bits, &out};
    cmmBufferConvert(&ctx, &s, &d);
    return int(out);
  };
  EXPECT_EQ(toU16(255, 16), 65535);
  EXPECT_EQ(toU16(128, 16), 32896);
  // The scale 4095/255 is rounded down when held as a float, so 255 times it lands just under 4095
  // and the floor gives 4094. Computing the scale in double would change this result.
  EXPECT_EQ(toU16(255, 12), 4094);
  // Zero bits make the full scale (1 << 0) - 1 = 0, so every value is multiplied to nothing.
  EXPECT_EQ(toU16(255, 0), 0);

  uint16_t w = 65535;
  uint8_t b = 200;
  float f1 = 0, f2 = 0;
  const cmmBuffer s16{1, 1, CMM_TYPE_UINT16, 16, &w}, s8{1, 1, CMM_TYPE_UINT8, 8, &b};
  const cmmBuffer d1{1, 1, CMM_TYPE_FLOAT32, 0, &f1}, d2{1, 1, CMM_TYPE_FLOAT32, 0, &f2};
  cmmBufferConvert(&ctx, &s16, &d1);
  cmmBufferConvert(&ctx, &s8, &d2);
  EXPECT_EQ(f1, 255.0f);
  EXPECT_EQ(f2, 200.0f);
  // The same zero scale on the source side is a divisor: 200 / 0 gives infinity, and the context
  // must still hold no error afterwards.
  const cmmBuffer s0{1, 1, CMM_TYPE_UINT8, 0, &b};
  cmmBufferConvert(&ctx, &s0, &d1);
  EXPECT_TRUE(std::isinf(f1)) << "a zero divisor";
  EXPECT_FALSE(pending());
}

TEST_F(Engine, ConvertShapesAndSelf) {
  uint8_t three[6] = {1, 2, 3, 4, 5, 6}, four[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // Channels pair up by position within each entry. Going from 3 to 4, the fourth destination
  // channel keeps its old 9; going back, the extra channel is skipped.
  const cmmBuffer s3{3, 2, CMM_TYPE_UINT8, 8, three}, d4{4, 2, CMM_TYPE_UINT8, 8, four};
  cmmBufferConvert(&ctx, &s3, &d4);
  EXPECT_EQ(ctest::hex(four, 8), "0102030904050609");
  uint8_t back[8] = {0};
  const cmmBuffer d3{3, 2, CMM_TYPE_UINT8, 8, back};
  cmmBufferConvert(&ctx, &d4, &d3);
  EXPECT_EQ(ctest::hex(back, 6), "010203040506");
  cmmBufferConvert(&ctx, &s3, &s3);
  EXPECT_EQ(ctest::hex(three, 6), "010203040506");
  // Equal shapes copy the size rounded to words, padding included.
  uint8_t a[4] = {1, 2, 3, 4}, z[4] = {0};
  const cmmBuffer sa{3, 1, CMM_TYPE_UINT8, 8, a}, sz{3, 1, CMM_TYPE_UINT8, 8, z};
  cmmBufferConvert(&ctx, &sa, &sz);
  EXPECT_EQ(ctest::hex(z, 4), "01020304");
  // Opaque samples never read past their own size.
  uint8_t opaque[4] = {0xaa, 0xbb, 0xcc, 0xdd}, wide[8] = {0};
  // Two one-byte samples go into four-byte ones. Reading four bytes for the first sample would
  // bring bb, cc and dd into it instead of leaving aa alone.
  const cmmBuffer so{1, 2, CMM_TYPE_BYTES, 1, opaque}, dw{1, 2, CMM_TYPE_BYTES, 4, wide};
  cmmBufferConvert(&ctx, &so, &dw);
  EXPECT_EQ(ctest::hex(wide, 8), "aa000000bb000000");
}

// Every pair of encodings, on ramps, random values, halves, out-of-range values and NaN, against the
// numpy model of the conversion rules.
TEST_F(Engine, ConvertEveryPairEqualsNumpyModel) {
  // The raw codes are used so that they can go to the model unchanged. The helpers below treat 352
  // as float, 384 as double and 96 as opaque samples whose bits count bytes.
  const uint32_t codes[] = {32, 64, 96, 128, 160, 192, 224, 256, 288, 352, 384};
  std::mt19937 rng(47);
  struct Side {
    uint32_t enc;
    int32_t bits, channels, count;
    std::vector<uint8_t> bytes;
  };
  struct Pair {
    Side src, dst;
  };
  std::vector<Pair> pairs;
  // Variant 0 is the usual depth, except for code 96, which takes widths of 1, 2 and 3 bytes. The
  // others try awkward depths: 0 for the byte codes, 12 and 32 for 128 and 160, and 31 and 80 for
  // 192 and 224.
  auto bitsFor = [&](uint32_t e, int variant) -> int32_t {
    if (e == 96) return 1 + variant;
    if (e == 32 || e == 64) return variant == 2 ? 0 : 8;
    if (e == 128 || e == 160) return variant == 1 ? 12 : variant == 2 ? 32 : 16;
    if (e == 192 || e == 224) return variant == 1 ? 31 : 32 + 24 * variant;
    return 0;
  };
  auto fill = [&](Side& s, int pattern) {
    const uint32_t w = s.enc == 96 ? uint32_t(s.bits & 0xff) : cmmSampleBytes(s.enc, s.bits);
    const size_t samples = size_t(s.channels) * size_t(s.count);
    // Storage is rounded up to whole words as the buffer sizes are, with zeroed padding: 21
    // one-byte samples get 24 bytes.
    s.bytes.assign((samples * w + 3) / 4 * 4, 0);
    for (size_t i = 0; i < samples; ++i) {
      uint8_t* p = s.bytes.data() + i * w;
      if (s.enc == 352) {
        static const float specials[] = {0.0f, 127.5f, 254.5f, 255.0f, -0.25f, 300.0f, 1e20f, -1e20f,
                                         std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(), 0.5f, 63.999998f, 127.49999f};
        // Pattern 0 is a ramp from 0 to 255, 1 is random and runs past both ends, 2 is halves, and
        // 3 cycles through the specials. Doubles ignore the pattern, and other codes know only a
        // byte ramp or random bytes.
        float v;
        if (pattern == 0)
          v = float(i) * 255.0f / float(samples > 1 ? samples - 1 : 1);
        else if (pattern == 1)
          v = std::uniform_real_distribution<float>(-20.0f, 275.0f)(rng);
        else if (pattern == 2)
          v = float(int(rng() % 256)) + 0.5f;
        else
          v = specials[i % (sizeof specials / sizeof specials[0])];
        std::memcpy(p, &v, 4);
      } else if (s.enc == 384) {
        const double v = std::uniform_real_distribution<double>(-10, 300)(rng);
        std::memcpy(p, &v, 8);
      } else {
        for (uint32_t b = 0; b < w; ++b) p[b] = pattern == 0 ? uint8_t(i * 37 + b) : uint8_t(rng());
      }
    }
  };
  for (uint32_t se : codes)
    for (uint32_t de : codes)
      for (int variant = 0; variant < 3; ++variant) {
        Pair p;
        // Only variant 0 keeps the shape. The others have 4 or 2 channels against 3 and 5 entries
        // against 7, so both widening and narrowing meet a shorter destination.
        const bool sameShape = variant == 0;
        p.src = {se, bitsFor(se, variant), 3, 7, {}};
        p.dst = {de, bitsFor(de, variant), sameShape ? 3 : (variant == 1 ? 4 : 2), sameShape ? 7 : 5, {}};
        fill(p.src, int(rng() % 4));
        // The destination starts with random contents, which the model receives too, so a byte
        // that should have been left alone but was written shows up as a difference.
        fill(p.dst, 1);
        pairs.push_back(std::move(p));
      }
  // Each float pattern once more, so ramps, halves and specials meet every integer code.
  for (uint32_t de : {32u, 64u, 128u, 160u, 192u, 224u})
    for (int pattern = 0; pattern < 4; ++pattern)
      for (int variant = 0; variant < 3; ++variant) {
        Pair p;
        // 2 x 40 gives 80 samples, enough to go through the 14 specials more than five times.
        p.src = {352, 0, 2, 40, {}};
        p.dst = {de, bitsFor(de, variant), 2, 40, {}};
        fill(p.src, pattern);
        fill(p.dst, 1);
        pairs.push_back(std::move(p));
      }
  // Long byte sources into floats (a tag's table), in their own shape and into wider entries.
  for (uint32_t se : {32u, 64u})
    for (int variant = 0; variant < 3; ++variant) {
      Pair p;
      p.src = {se, bitsFor(se, variant), 3, 500, {}};
      p.dst = {352, 0, variant == 1 ? 4 : 3, 500, {}};
      fill(p.src, variant == 0 ? 0 : 1);
      fill(p.dst, 1);
      pairs.push_back(std::move(p));
    }
  // All pairs go to the model in one call. The text must be built before the conversions run,
  // since they overwrite the destination bytes in place.
  std::string json = "[";
  for (size_t i = 0; i < pairs.size(); ++i) {
    auto side = [](const Side& s) {
      return "{\"enc\":" + std::to_string(s.enc) + ",\"bits\":" + std::to_string(s.bits) +
             ",\"channels\":" + std::to_string(s.channels) + ",\"count\":" + std::to_string(s.count) + ",\"hex\":\"" +
             ctest::hex(s.bytes.data(), s.bytes.size()) + "\"}";
    };
    json += (i ? "," : "") + std::string("{\"src\":") + side(pairs[i].src) + ",\"dst\":" + side(pairs[i].dst) + "}";
  }
  json += "]";
  const auto want = ctest::numpyOracle("convert", json);
  // The answers are matched to pairs by index, so a short reply has to stop the test here.
  ASSERT_EQ(want.size(), pairs.size());
  int failures = 0;
  for (size_t i = 0; i < pairs.size() && failures < 12; ++i) {
    Pair& p = pairs[i];
    const cmmBuffer s{p.src.channels, p.src.count, p.src.enc, p.src.bits, p.src.bytes.data()};
    const cmmBuffer d{p.dst.channels, p.dst.count, p.dst.enc, p.dst.bits, p.dst.bytes.data()};
    cmmBufferConvert(&ctx, &s, &d);
    // Whole buffers are compared as hex, padding included, so floats must agree bit for bit and
    // NaN results can be compared at all.
    const std::string got = ctest::hex(p.dst.bytes.data(), p.dst.bytes.size());
    if (got != want[i]) {
      ++failures;
      ADD_FAILURE() << p.src.enc << "/" << p.src.bits << " -> " << p.dst.enc << "/" << p.dst.bits << "\n src "
                    << ctest::hex(p.src.bytes.data(), p.src.bytes.size()) << "\n got   " << got << "\n numpy " << want[i];
    }
  }
  EXPECT_FALSE(pending());
}

void addOne(cmmHandle*, const float* in, float* out, void*) {
  out[0] = in[0] + 1;
  out[1] = in[1] + 2;
}

TEST_F(Engine, EvaluateBufferStepsByEachDescriptorsChannels) {
  cmmHandle f;
  cmmFunctionElementCreate(&ctx, &f, addOne, 2, 2, 0, nullptr);
  // The input has three channels per entry but the function takes two, so the zeros are stepped
  // over: entry {3, 4} becomes {4, 6} and is written at out[2], by the output's own stride of 2.
  float in[9] = {1, 2, 0, 3, 4, 0, 5, 6, 0}, out[8] = {0};
  const cmmBuffer bi{3, 3, CMM_TYPE_FLOAT32, 0, in}, bo{2, 3, CMM_TYPE_FLOAT32, 0, out};
  cmmElementEvaluateBuffer(&ctx, &f, nullptr, &bi, &bo);
  EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{2, 4, 4, 6, 6, 8}));
  cmmHandleRelease(&ctx, &f);
}

// Floats into unsigned bytes and words by the rule itself (floor after rounding to a multiple of
// 1/65536; bytes round from 127.5 up), on values at and a few steps around every such multiple near
// the integers and halves, and on random ones; 8-, 12- and 16-bit scales.
TEST_F(Engine, FloatToUnsignedIntegersFollowTheRuleEverywhere) {
  std::vector<float> values;
  // Each integer is visited near the byte range and near 65535, where clamping starts; between
  // them a stride of 97 keeps the list short.
  for (int k = -2; k <= 65540; k += (k < 300 || k > 65500) ? 1 : 97)
    for (double frac : {0.0, 0.5, 1.0 / 65536, -1.0 / 65536, 1.0 / 131072, -1.0 / 131072, 0.49999, 0.99999}) {
      const float v = float(k + frac);
      float up = v, down = v;
      // The first round adds the value itself twice, the next two its first and second float
      // neighbours on either side.
      for (int s = 0; s < 3; ++s) {
        values.push_back(up);
        values.push_back(down);
        up = std::nextafter(up, 1e9f);
        down = std::nextafter(down, -1e9f);
      }
    }
  std::mt19937 rng(8);
  for (int i = 0; i < 200000; ++i) values.push_back(float(rng() % 30000000) / 100000.0f - 10.0f);
  values.push_back(std::numeric_limits<float>::quiet_NaN());
  values.push_back(std::numeric_limits<float>::infinity());
  values.push_back(-std::numeric_limits<float>::infinity());
  // A value less than 1/131072 below an integer counts as that integer: 2.999995 x 65536 rounds to
  // 196608, which is 3, whereas 2.99999 stays 2.
  auto fine = [](double v) { return std::floor(std::floor(v * 65536.0 + 0.5) / 65536.0); };
  const cmmBuffer src{1, int32_t(values.size()), CMM_TYPE_FLOAT32, 0, values.data()};
  for (int bits : {8, 12, 16}) {
    const float scale = float(double((1u << bits) - 1) / 255.0);
    std::vector<uint8_t> bytes(values.size());
    std::vector<uint16_t> words(values.size());
    const cmmBuffer b8{1, int32_t(values.size()), CMM_TYPE_UINT8, bits, bytes.data()};
    const cmmBuffer b16{1, int32_t(values.size()), CMM_TYPE_UINT16, bits, words.data()};
    cmmBufferConvert(&ctx, &src, &b8);
    cmmBufferConvert(&ctx, &src, &b16);
    for (size_t i = 0; i < values.size(); ++i) {
      // The product is rounded to float before widening, because that rounding decides cases such
      // as 255 at 12 bits.
      double v = double(float(values[i] * scale));
      // NaN is replaced first, as it would fail every comparison below and reach the integer cast.
      if (std::isnan(v)) v = 0;
      // Bytes clamp at 255 whatever the bits, which only set the scale. Words have no rounding at
      // the half, so 127.5 gives byte 128 but word 127.
      const double byte = v < 0 ? 0 : v >= 255 ? 255 : v < 127.5 ? fine(v) : fine(v + 0.5);
      const double word = fine(v < 0 ? 0 : v > 65535 ? 65535 : v);
      ASSERT_EQ(bytes[i], uint8_t(byte)) << values[i] << " bits " << bits;
      ASSERT_EQ(words[i], uint16_t(word)) << values[i] << " bits " << bits;
    }
  }
}

}  // namespace
