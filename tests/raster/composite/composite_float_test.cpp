// Independent model: numpy's float64 source-over on consistent inputs (premultiplied colours no larger
// than their alpha, destinations premultiplied by their alpha), within 1 at 8 bits and 2 in scRGB; the
// single-channel image kernels (their sample is their own alpha) within 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "raster/composite/composite_kernels.h"

namespace {

struct Record {
  int32_t depth, straight, op, m, sa, s[3], d[3], da, out[3], outa;
};

const uint8_t kSet[4] = {0xFF};
const qzrRect_t kOne = {0, 0, 1, 1};
const qzrPoint_t kZero = {0, 0};

TEST(CompositeFloatModel, SourceOverWithinOneAndTwo) {
  std::mt19937 rng(11);
  auto pick = [&](uint32_t full) {
    const uint32_t c = rng() % 5;
    return c == 0 ? 0 : c == 1 ? full : uint32_t(rng() % (full + 1));
  };
  std::vector<Record> out;
  for (int trial = 0; trial < 8000; ++trial) {
    Record r{};
    // The 24-bit and solid kinds first, on their own draws; then the image kinds of 48, 8 and 16 bits.
    const int kind = trial < 4000 ? trial % 5 : 5 + trial % 5;
    r.depth = kind == 8 ? 8 : kind == 9 ? 16 : kind >= 3 ? 48 : 24;
    const uint32_t full = r.depth == 48 || r.depth == 16 ? 65535 : 255;
    r.op = int32_t(pick(full));
    r.m = kind == 1 || kind == 4 || kind == 5 || kind == 7 || (kind >= 8 && rng() % 2) ? int32_t(pick(full))
                                                                                   : int32_t(full);
    r.sa = int32_t(pick(full));
    r.straight = kind == 2 || kind == 5 || kind == 6 ? int32_t(rng() % 2) : 0;
    r.da = rng() % 3 == 0 ? -1 : int32_t(pick(full));
    const double daf = r.da < 0 ? 1.0 : r.da / double(full);
    for (int c = 0; c < 3; ++c) {
      if (r.depth == 24) {
        r.s[c] = int32_t(r.straight ? rng() % 256 : (r.sa ? rng() % uint32_t(r.sa + 1) : 0));
        r.d[c] = int32_t(rng() % uint32_t(255 * daf + 1));
      } else if (r.depth <= 16) {  // single channel: the sample is its own alpha
        r.s[c] = int32_t(pick(full));
        r.d[c] = int32_t(pick(full));
        r.da = -1;
      } else {  // scRGB from 0.0 up to the alpha (premultiplied) or 1.0 (straight), destinations likewise
        r.s[c] = 4096 + int32_t(r.straight ? rng() % 8193 : r.sa ? rng() % uint32_t(8192.0 * r.sa / 65535 + 1) : 0);
        r.d[c] = 4096 + int32_t(rng() % uint32_t(8192 * daf + 1));
      }
    }
    uint8_t s8[4], d8[4], a8[4] = {uint8_t(r.da < 0 ? 0 : r.da)}, m8[4] = {uint8_t(r.m)}, sa8[4] = {uint8_t(r.sa)};
    uint16_t d16[4], a16[2] = {uint16_t(r.da < 0 ? 0 : r.da)}, c16[3], m16[2] = {uint16_t(r.m)},
        sa16[2] = {uint16_t(r.sa)};
    uint16_t* da16 = r.da < 0 ? nullptr : a16;
    const bool masked = r.m != int32_t(full) || kind == 5 || kind == 7;
    for (int c = 0; c < 3; ++c) s8[c] = uint8_t(r.s[c]), d8[c] = uint8_t(r.d[c]), c16[c] = uint16_t(r.s[c]), d16[c] = uint16_t(r.d[c]);
    uint8_t* da8 = r.da < 0 ? nullptr : a8;
    switch (kind) {
      case 0:  // solid premultiplied colour, uniform alpha, through an aligned stencil
        cmpSolidStencil24(kSet, 4, s8, sa8, 0, nullptr, 0, d8, 4, da8, 4, &kOne, uint32_t(r.op));
        break;
      case 1:  // premultiplied image with a mask through an offset stencil
        cmpImageStencilOfs24(kSet, 4, s8, 4, sa8, 4, m8, 4, d8, 4, da8, 4, &kZero, &kOne, uint32_t(r.op), 1);
        break;
      case 2:  // image over a rectangle, premultiplied or straight
        cmpImageRect24(s8, 4, sa8, 4, nullptr, 0, d8, 4, da8, 4, &kOne, uint32_t(r.op), r.straight ? 0 : 1);
        break;
      case 3:
        if (r.da < 0) r.da = 65535, a16[0] = 65535;
        cmpSolidRect48(d16, 8, a16, 4, &kOne, c16, uint32_t(r.sa), uint32_t(r.op));
        break;
      case 4:
        if (r.da < 0) r.da = 65535, a16[0] = 65535;
        cmpSolidStencil48Mask(kSet, 4, d16, 8, a16, 4, &kOne, c16, uint32_t(r.sa), uint32_t(r.op), m16, 4);
        break;
      case 5:  // scRGB image with a mask through an offset stencil, premultiplied or straight
        cmpImageStencilOfs48(kSet, 4, c16, 8, sa16, 4, m16, 4, d16, 8, da16, 4, &kZero, &kOne, uint32_t(r.op),
                             r.straight ? 0 : 1);
        break;
      case 6:  // scRGB image over a rectangle, premultiplied or straight
        cmpImageRect48(c16, 8, sa16, 4, nullptr, 0, d16, 8, da16, 4, &kOne, uint32_t(r.op), r.straight ? 0 : 1);
        break;
      case 7:  // premultiplied scRGB image with a mask through an aligned stencil
        cmpImageStencil48(kSet, 4, c16, 8, sa16, 4, m16, 4, d16, 8, da16, 4, &kOne, uint32_t(r.op), 1);
        break;
      case 8:  // single-channel images over a rectangle, 8 and 16 bits
        masked ? cmpImageRect8Mask(s8, 4, d8, 4, &kOne, uint32_t(r.op), m8, 4) : cmpImageRect8(s8, 4, d8, 4, &kOne, uint32_t(r.op));
        break;
      default: {
        const uint16_t src[2] = {uint16_t(r.s[0])};
        uint16_t dst[2] = {uint16_t(r.d[0])};
        masked ? cmpImageRect16Mask(src, 4, dst, 4, &kOne, uint32_t(r.op), m16, 4) : cmpImageRect16(src, 4, dst, 4, &kOne, uint32_t(r.op));
        d16[0] = dst[0];
        break;
      }
    }
    for (int c = 0; c < 3; ++c) r.out[c] = r.depth == 48 || r.depth == 16 ? d16[c] : d8[c];
    r.outa = r.depth == 48 ? a16[0] : a8[0];
    if (r.depth <= 16) r.out[1] = r.out[2] = r.out[0], r.s[1] = r.s[2] = r.s[0], r.d[1] = r.d[2] = r.d[0];
    out.push_back(r);
  }
  const std::string path = std::string(TOVREL_BINARY_DIR) + "/composite_float_model.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(out.data(), sizeof(Record), out.size(), f);
  std::fclose(f);
  const std::string cmd = "/usr/bin/python3 " + std::string(TOVREL_SOURCE_DIR) +
                          "/tests/raster/composite/float_model.py " + path;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::remove(path.c_str());
}

}  // namespace
