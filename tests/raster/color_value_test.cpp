/*
 * Checks how a colour value changes between 8-bit, 16-bit, scRGB and float channels, and how it is
 * premultiplied, reversed, compared, copied and interpolated. Small builders fill the source,
 * while a target carries only the flags and count that tell convert what to write. The flags
 * appear as numbers: 0x01, 0x02 and 0x04 select 8-bit, 16-bit and float, 0x22 is 16-bit scRGB,
 * 0x08 marks reversed order and 0x10 premultiplied channels. In scRGB words 4096 is 0.0 and 12288
 * is 1.0, so a unit is 8192 steps. Some tests also pass their results to recordOutput besides
 * checking them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "raster/color_value.h"
#include "tests/support/digest.h"

namespace {

using CV = qzrColorValue_t;

// The channel members share storage, so the flags given must match the member filled: 0x01 here.
// Channels past the count stay zero, and the count comes from the list.
CV make8(std::vector<uint8_t> ch, uint16_t flags, float alpha = 1.0f) {
  CV v{};
  for (size_t i = 0; i < ch.size(); ++i) v.channels.u8[i] = ch[i];
  v.count = uint8_t(ch.size());
  v.flags = flags;
  v.alpha = alpha;
  return v;
}
// Serves both 16-bit encodings: the words are stored as given, and the caller's flags, 0x02 or
// 0x22, decide whether they carry the scRGB offset.
CV make16(std::vector<uint16_t> ch, uint16_t flags, float alpha = 1.0f) {
  CV v{};
  for (size_t i = 0; i < ch.size(); ++i) v.channels.u16[i] = ch[i];
  v.count = uint8_t(ch.size());
  v.flags = flags;
  v.alpha = alpha;
  return v;
}
CV makeF(std::vector<float> ch, uint16_t flags, float alpha = 1.0f) {
  CV v{};
  for (size_t i = 0; i < ch.size(); ++i) v.channels.f[i] = ch[i];
  v.count = uint8_t(ch.size());
  v.flags = flags;
  v.alpha = alpha;
  return v;
}
// An empty destination. convert reads its flags to learn the wanted encoding and order, so they
// must be set before the call.
CV target(uint16_t flags, uint8_t count = 3) {
  CV t{};
  t.flags = flags;
  t.count = count;
  return t;
}

// One channel through every pair of encodings, with worked values.
struct OneChannel {
  const char* name;
  CV source;
  uint16_t targetFlags;
  double expect;  // integer targets compare exactly, float targets within 1e-7
};

TEST(RasterColorValueConvert, EveryEncodingPairOneChannel) {
  // Into scRGB a channel becomes 4096 + value x 8192 / maximum: 128 gives 4096 + 4112.06, stored
  // as 8208. Widening 8 bits repeats the byte, 0x80 to 0x8080. Out of scRGB the result is cut off,
  // so 8192 (0.5) gives 127 and 32767, whereas float 0.5 is rounded up to 128 and 32768. Integer
  // targets clamp to their range; a float keeps values outside it, such as (2048 - 4096) / 8192 =
  // -0.25.
  const OneChannel cases[] = {
      {"8 to 8", make8({200}, 0x01), 0x01, 200},
      {"8 to 16", make8({0x80}, 0x01), 0x02, 0x8080},
      {"8 to scRGB", make8({128}, 0x01), 0x22, 8208},
      {"8 to scRGB full", make8({255}, 0x01), 0x22, 12288},
      {"8 to float", make8({255}, 0x01), 0x04, 1.0},
      {"16 to 8 takes the high byte", make16({0x12FF}, 0x02), 0x01, 0x12},
      {"16 to scRGB", make16({65535}, 0x02), 0x22, 12288},
      {"16 to scRGB half", make16({32768}, 0x02), 0x22, 8192},
      {"16 to float", make16({65535}, 0x02), 0x04, 1.0},
      {"scRGB below zero to 8", make16({4000}, 0x22), 0x01, 0},
      {"scRGB above one to 8", make16({13000}, 0x22), 0x01, 255},
      {"scRGB mid to 8", make16({8192}, 0x22), 0x01, 127},
      {"scRGB to 16", make16({8192}, 0x22), 0x02, 32767},
      {"scRGB above one to 16", make16({12289}, 0x22), 0x02, 65535},
      {"scRGB one to 16", make16({12288}, 0x22), 0x02, 65535},
      {"scRGB to float", make16({2048}, 0x22), 0x04, -0.25},
      {"scRGB to float large", make16({0xFFFF}, 0x22), 0x04, 7.4998779296875},
      {"float half to 8", makeF({0.5f}, 0x04), 0x01, 128},
      {"float half to 16", makeF({0.5f}, 0x04), 0x02, 32768},
      {"float half to scRGB", makeF({0.5f}, 0x04), 0x22, 8192},
      {"float negative to scRGB", makeF({-0.25f}, 0x04), 0x22, 2048},
      {"float out of range to 8 is clamped", makeF({3.0f}, 0x04), 0x01, 255},
      {"float negative to 16 is clamped", makeF({-1.0f}, 0x04), 0x02, 0},
  };
  for (const OneChannel& c : cases) {
    SCOPED_TRACE(c.name);
    CV t = target(c.targetFlags, 1);
    c.source.convert(t);
    tsupport::recordOutput(c.name, &t.channels, sizeof t.channels);
    EXPECT_EQ(t.flags, c.targetFlags);
    // scRGB targets take the 16-bit branch, as 0x22 contains the 0x02 bit.
    if (c.targetFlags & CV::fl8) EXPECT_EQ(t.channels.u8[0], c.expect);
    else if (c.targetFlags & CV::fl16) EXPECT_EQ(t.channels.u16[0], c.expect);
    else EXPECT_NEAR(t.channels.f[0], c.expect, 1e-7);
  }
}

TEST(RasterColorValueConvert, MarkupColourToScRgb) {
  // #FF8000 as the markup stores it: blue, green, red with the reversed bit.
  const CV src = make8({0x00, 0x80, 0xFF}, 0x09, 0.5f);
  CV t = target(0x22);
  src.convert(t);
  // The result is in plain order: red 0xFF is 1.0 and gives 12288, green 0x80 gives 8208, blue 0
  // gives 4096. The alpha is carried over without being applied.
  EXPECT_EQ(t.channels.u16[0], 12288);
  EXPECT_EQ(t.channels.u16[1], 8208);
  EXPECT_EQ(t.channels.u16[2], 4096);
  EXPECT_EQ(t.alpha, 0.5f);
  EXPECT_EQ(t.count, 3);
  EXPECT_EQ(t.flags, 0x22);
}

TEST(RasterColorValueConvert, ThreeChannelScRgbTo8AndFloatShortcut) {
  // 0.0, 0.5 and 1.0 in one value, so both ends of the range and the middle meet in a single call.
  CV t = target(0x01);
  make16({4096, 8192, 12288}, 0x22).convert(t);
  EXPECT_EQ(t.channels.u8[0], 0);
  EXPECT_EQ(t.channels.u8[1], 127);
  EXPECT_EQ(t.channels.u8[2], 255);

  CV s = target(0x22);
  // The float counterpart: 4096 + 0.5 x 8192 = 8192, while 1.0 and 0.0 land on 12288 and 4096.
  makeF({0.5f, 1.0f, 0.0f}, 0x04).convert(s);
  EXPECT_EQ(s.channels.u16[0], 8192);
  EXPECT_EQ(s.channels.u16[1], 12288);
  EXPECT_EQ(s.channels.u16[2], 4096);
}

TEST(RasterColorValueConvert, ChannelOrder) {
  // Channels are swapped only when the reversed bit differs between source and target. The whole
  // list is turned round, so with four channels the first and the fourth change places too.
  struct Case {
    const char* name;
    CV src;
    uint16_t targetFlags;
    std::vector<uint8_t> expect;
  } cases[] = {
      {"reversed into plain swaps", make8({1, 2, 3}, 0x09), 0x01, {3, 2, 1}},
      {"plain into reversed swaps", make8({1, 2, 3}, 0x01), 0x09, {3, 2, 1}},
      // Both reversed, premultiplied source: the orders agree, so nothing is swapped.
      {"reversed premultiplied into reversed premultiplied", make8({1, 2, 3}, 0x19), 0x19, {1, 2, 3}},
      {"reversed into reversed premultiplied", make8({1, 2, 3}, 0x09), 0x19, {1, 2, 3}},
      {"four reversed channels into plain", make8({1, 2, 3, 4}, 0x09), 0x01, {4, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CV t = target(c.targetFlags, c.src.count);
    c.src.convert(t);
    for (size_t i = 0; i < c.expect.size(); ++i) EXPECT_EQ(t.channels.u8[i], c.expect[i]) << i;
  }
  // Reversed 8-bit into 16-bit keeps the logical order.
  CV t = target(0x02);
  make8({0x10, 0x20, 0x30}, 0x09).convert(t);
  // The stored order is turned round while each byte is widened: the last byte 0x30 becomes the
  // first word, 0x3030.
  EXPECT_EQ(t.channels.u16[0], 0x3030);
  EXPECT_EQ(t.channels.u16[2], 0x1010);
}

TEST(RasterColorValueConvert, FlagsDifferingOnlyInPremultipliedCopyBytes) {
  // 0x19 and 0x09 differ in the premultiplied bit alone. The channels are not divided by the
  // alpha: 30 stays 30, although 30 / 0.25 would be 120.
  const CV src = make8({10, 20, 30}, 0x19, 0.25f);  // premultiplied, reversed
  CV t = target(0x09);
  src.convert(t);
  EXPECT_EQ(t.channels.u8[0], 10);
  EXPECT_EQ(t.channels.u8[2], 30);
  EXPECT_EQ(t.flags, 0x09);  // the target keeps what the caller asked for
  EXPECT_EQ(t.alpha, 0.25f);
}

TEST(RasterColorValueConvert, RoundTrips) {
  // Widening multiplies by 257, so the high byte taken on the way back is the original: 200
  // becomes 0xC8C8 and then 0xC8.
  for (uint32_t v = 0; v < 256; ++v) {
    CV mid = target(0x02, 1), back = target(0x01, 1), f = target(0x04, 1), fb = target(0x01, 1);
    make8({uint8_t(v)}, 0x01).convert(mid);
    mid.convert(back);
    ASSERT_EQ(back.channels.u8[0], v) << "8 -> 16 -> 8";
    make8({uint8_t(v)}, 0x01).convert(f);
    f.convert(fb);
    ASSERT_EQ(fb.channels.u8[0], v) << "8 -> float -> 8";
  }
  std::vector<float> middle;
  // All 65536 words must return unchanged, which a float's 24-bit significand has room for. ASSERT
  // ends the test at the first mismatch, so one error does not print thousands of lines.
  for (uint32_t v = 0; v < 65536; ++v) {
    CV f = target(0x04, 1), back = target(0x02, 1);
    make16({uint16_t(v)}, 0x02).convert(f);
    middle.push_back(f.channels.f[0]);
    f.convert(back);
    ASSERT_EQ(back.channels.u16[0], v) << "16 -> float -> 16";
  }
  tsupport::recordOutput("16 as float", middle);
  middle.clear();
  // Each word stands for a multiple of 1/8192, which a float holds exactly, including the values
  // below 0.0 and above 1.0; the way back may therefore not clamp to that range.
  for (uint32_t v = 0; v < 65536; ++v) {
    CV f = target(0x04, 1), back = target(0x22, 1);
    make16({uint16_t(v)}, 0x22).convert(f);
    middle.push_back(f.channels.f[0]);
    f.convert(back);
    ASSERT_EQ(back.channels.u16[0], v) << "scRGB -> float -> scRGB";
  }
  tsupport::recordOutput("scRGB as float", middle);
}

TEST(RasterColorValue, PremultiplyByEncoding) {
  // Plain channels are multiplied and rounded: 255 x 0.5 = 127.5 gives 128. scRGB words are scaled
  // around 4096, their zero: 12288 gives 4096 + 8192 x 0.5 = 8192, and 0, which is -0.5, moves up
  // to 2048.
  struct Case {
    const char* name;
    CV v;
    double expect0;
  } cases[] = {
      {"8-bit 255 at 0.5", make8({255}, 0x01, 0.5f), 128},
      {"8-bit 100 at 1.0", make8({100}, 0x01, 1.0f), 100},
      {"8-bit at 0", make8({255}, 0x01, 0.0f), 0},
      // Plain 16-bit values carry no scRGB bias: 65535 at 0.5 is 32768.
      {"16-bit 65535 at 0.5", make16({65535}, 0x02, 0.5f), 32768},
      {"16-bit 65535 at 1.0", make16({65535}, 0x02, 1.0f), 65535},
      {"16-bit 1000 at 0", make16({1000}, 0x02, 0.0f), 0},
      {"scRGB 1.0 at 0.5", make16({12288}, 0x22, 0.5f), 8192},
      {"scRGB 0.0 at 0.5", make16({4096}, 0x22, 0.5f), 4096},
      {"scRGB max at 1.0", make16({65535}, 0x22, 1.0f), 65535},
      {"scRGB negative at 0.5", make16({0}, 0x22, 0.5f), 2048},
      {"float", makeF({0.8f}, 0x04, 0.5f), 0.4},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.v.premultiply();
    tsupport::recordOutput(c.name, &c.v.channels, sizeof c.v.channels);
    EXPECT_TRUE(c.v.flags & CV::flPremultiplied);
    if (c.v.flags & CV::fl8) EXPECT_EQ(c.v.channels.u8[0], c.expect0);
    else if (c.v.flags & CV::fl16) EXPECT_EQ(c.v.channels.u16[0], c.expect0);
    else EXPECT_NEAR(c.v.channels.f[0], c.expect0, 1e-6);
    // The flag set by the first call makes the second a no-op. Without that guard the alpha would
    // count twice, 255 to 128 to 64.
    const CV once = c.v;
    c.v.premultiply();
    EXPECT_EQ(std::memcmp(&once.channels, &c.v.channels, sizeof once.channels), 0) << "second premultiply";
  }
}

TEST(RasterColorValue, PremultiplyScRgb) {
  // 4097 lies one step above zero; halved it is 4096.5, which rounds up to 4097 again. 8-bit
  // channels are left alone by this variant.
  struct Case {
    const char* name;
    CV v;
    double expect0;
  } cases[] = {
      {"16-bit 1.0 at 0.5", make16({12288}, 0x22, 0.5f), 8192},
      {"16-bit rounds half up", make16({4097}, 0x22, 0.5f), 4097},
      {"16-bit below zero", make16({0}, 0x22, 0.5f), 2048},
      {"8-bit untouched", make8({200}, 0x01, 0.5f), 200},
      {"float", makeF({2.0f}, 0x04, 0.25f), 0.5},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.v.premultiplyScRgb();
    tsupport::recordOutput(c.name, &c.v.channels, sizeof c.v.channels);
    // The flag is expected for the 8-bit case too, although its channels did not change.
    EXPECT_TRUE(c.v.flags & CV::flPremultiplied);
    if (c.v.flags & CV::fl8) EXPECT_EQ(c.v.channels.u8[0], c.expect0);
    else if (c.v.flags & CV::fl16) EXPECT_EQ(c.v.channels.u16[0], c.expect0);
    else EXPECT_NEAR(c.v.channels.f[0], c.expect0, 1e-7);
    const CV once = c.v;
    c.v.premultiplyScRgb();
    EXPECT_EQ(std::memcmp(&once.channels, &c.v.channels, sizeof once.channels), 0);
  }
}

TEST(RasterColorValue, ReverseAndEquals) {
  // reverse turns the channels round and toggles the 0x08 bit together, so the value still means
  // the same colour: 0x09 becomes 0x01, and 0x02 becomes 0x0A.
  CV v = make8({1, 2, 3}, 0x09);
  v.reverse();
  EXPECT_EQ(v.channels.u8[0], 3);
  EXPECT_EQ(v.channels.u8[2], 1);
  EXPECT_EQ(v.flags, 0x01);
  CV w = make16({1, 2, 3, 4}, 0x02);
  w.reverse();
  EXPECT_EQ(w.channels.u16[0], 4);
  EXPECT_EQ(w.channels.u16[1], 3);
  EXPECT_EQ(w.flags, 0x0A);
  CV f = makeF({1, 2}, 0x04);
  f.reverse();
  EXPECT_EQ(f.channels.f[0], 2.0f);
  // With no encoding bit the channel size is unknown: the bytes stay where they are and only the
  // order bit is toggled.
  CV none = make8({1, 2, 3}, 0x00);
  none.reverse();
  EXPECT_EQ(none.channels.u8[0], 1);
  EXPECT_EQ(none.flags, 0x08);

  // Count, flags and integer channels must match exactly; alpha and float channels may differ by a
  // tiny amount. A fourth channel of zero still makes two values unequal, because the counts
  // differ.
  struct Case {
    const char* name;
    CV a, b;
    bool equal;
  } cases[] = {
      {"alphas 1e-8 apart", make8({1, 2, 3}, 0x01, 0.5f), make8({1, 2, 3}, 0x01, 0.50000001f), true},
      {"different counts", make8({1, 2, 3}, 0x01), make8({1, 2, 3, 0}, 0x01), false},
      {"different flags", make8({1, 2, 3}, 0x01), make8({1, 2, 3}, 0x09), false},
      {"different byte", make8({1, 2, 3}, 0x01), make8({1, 2, 4}, 0x01), false},
      {"alphas apart", make8({1}, 0x01, 0.5f), make8({1}, 0x01, 0.5001f), false},
      {"words", make16({500, 600}, 0x02), make16({500, 600}, 0x02), true},
      {"words differ", make16({500, 600}, 0x02), make16({500, 601}, 0x02), false},
      {"floats within tolerance", makeF({0.25f}, 0x04), makeF({0.25f + 5e-8f}, 0x04), true},
      {"floats apart", makeF({0.25f}, 0x04), makeF({0.2501f}, 0x04), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a.equals(c.b), c.equal) << c.name;
}

TEST(RasterColorValue, AlphaQuantisationCopyInterpolateInit) {
  // 0.5 rounds up in both widths, from 127.5 and 32767.5. An alpha of 2.0 is limited to 255.
  EXPECT_EQ(makeF({}, 0x04, 0.5f).alpha8(), 128);
  EXPECT_EQ(makeF({}, 0x04, 0.5f).alpha16(), 32768);
  EXPECT_EQ(makeF({}, 0x04, 1.0f).alpha8(), 255);
  EXPECT_EQ(makeF({}, 0x04, 0.0f).alpha16(), 0);
  EXPECT_EQ(makeF({}, 0x04, 2.0f).alpha8(), 255);

  // Thirteen marked bytes show how far a copy reaches: two floats overwrite bytes 0 to 7, and byte
  // 8 keeps its 9.
  CV dst = make8({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 0x01);
  dst.copy(makeF({0.1f, 0.2f}, 0x04, 0.75f));
  EXPECT_EQ(dst.count, 2);
  EXPECT_EQ(dst.flags, 0x04);
  EXPECT_EQ(dst.alpha, 0.75f);
  EXPECT_EQ(dst.channels.f[1], 0.2f);
  EXPECT_EQ(dst.channels.u8[8], 9) << "bytes past count x 4 are not copied";
  CV bytes = make8({9, 9, 9, 9, 9, 9}, 0x01);
  bytes.copy(make8({1, 2, 3}, 0x00));  // no encoding bit: one byte a channel
  EXPECT_EQ(bytes.channels.u8[2], 3);
  EXPECT_EQ(bytes.channels.u8[3], 9);
  CV words = make8({9, 9, 9, 9, 9, 9}, 0x01);
  words.copy(make16({0x0101, 0x0202}, 0x22));
  EXPECT_EQ(words.channels.u16[1], 0x0202);
  // Two words take four bytes, so byte 4 is the first one left untouched.
  EXPECT_EQ(words.channels.u8[4], 9);

  CV i{};
  // 10 + 0.5 x 10 and 20 - 0.5 x 10 both give 15; the alpha is interpolated in the same way, from
  // 0 to 1.
  i.interpolate(0.5f, make8({10, 20}, 0x01, 0.0f), make8({20, 10}, 0x01, 1.0f));
  EXPECT_EQ(i.channels.u8[0], 15);
  EXPECT_EQ(i.channels.u8[1], 15);
  EXPECT_EQ(i.alpha, 0.5f);
  // The same object is reused with another encoding, so the flags must come from the end points.
  // The words are blended directly: 4096 + 0.25 x 8192 = 6144.
  i.interpolate(0.25f, make16({20, 4096}, 0x22), make16({10, 12288}, 0x22));
  EXPECT_EQ(i.channels.u16[0], 18) << "20 + trunc(-2.5)";
  EXPECT_EQ(i.channels.u16[1], 6144);
  EXPECT_EQ(i.flags, 0x22);
  i.interpolate(0.5f, makeF({0.0f}, 0x04), makeF({1.0f}, 0x04));
  EXPECT_EQ(i.channels.f[0], 0.5f);

  CV s{};
  // The three words are stored as they are, without scaling or offset.
  s.initScRgb(1, 2, 3, 0.5f);
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(s.flags, 0x22);
  EXPECT_EQ(s.channels.u16[2], 3);
  EXPECT_EQ(s.alpha, 0.5f);
}

}  // namespace
