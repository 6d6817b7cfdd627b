// cmpImageStencil24 against a numpy model written from its per-pixel steps alone, byte for byte, on all 32
// case indices: random planes, alpha and mask 0, opacity low bytes 0, 255 and others, left & 31 zero and
// not, widths below 8 and off multiples of 8 with stray stencil bits on both sides of the rectangle, zero
// sizes, several rows with a destination alpha plane, premultiplied colour above its alpha.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "composite_reference.h"

namespace {

using namespace cmpRef;

void putInt(std::vector<uint8_t>& out, int32_t v) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + 4);
}
void putBlob(std::vector<uint8_t>& out, const uint8_t* data, size_t n) {
  putInt(out, int32_t(n));
  if (n) out.insert(out.end(), data, data + n);
}
// A destination plane's rows without its guards.
std::vector<uint8_t> rowsOf(DstPlane& p) {
  if (!p.present) return {};
  return std::vector<uint8_t>(p.buf.begin() + DstPlane::kOuter, p.buf.begin() + DstPlane::kOuter + p.stride * p.height);
}

TEST(CompositeStencil24, EqualsNumpyModelOnEveryCase) {
  std::mt19937 rng(21);
  const Pick pick = [&](uint32_t n) { return n ? uint32_t(rng() % n) : 0u; };
  std::vector<uint8_t> out;
  for (int index = 0; index < 32; ++index)
    for (int trial = 0; trial < 12; ++trial) {
      const Entry e{"cmpImageStencil24", Family::ImageStencil24, 24, Walk::Aligned, false, index, false};
      Scene s = makeScene(e, pick, trial % 2 ? 70 : 9, 4);
      if (trial == 0) s.opacity = index & 2 ? 0x1FF : 0x100;  // low byte 255, or 0
      std::vector<uint8_t> before = rowsOf(s.dst), abefore = rowsOf(s.dstAlpha);
      run(e, s);
      for (int32_t v : {index, s.rect.left, s.rect.top, s.rect.right, s.rect.bottom, int32_t(s.opacity),
                        s.premultiplied, int32_t(s.uniform), s.stencil.stride, s.src.stride, s.srcAlpha.stride,
                        s.mask.stride, s.dst.stride, s.dstAlpha.present ? s.dstAlpha.stride : 0})
        putInt(out, v);
      putBlob(out, s.stencil.bytes.data(), s.stencil.bytes.size());
      putBlob(out, s.src.bytes.data(), s.src.bytes.size());
      putBlob(out, s.srcAlpha.bytes.data(), s.srcAlpha.bytes.size());
      putBlob(out, s.mask.bytes.data(), s.mask.present ? s.mask.bytes.size() : 0);
      putBlob(out, before.data(), before.size());
      putBlob(out, abefore.data(), abefore.size());
      const std::vector<uint8_t> after = rowsOf(s.dst), aafter = rowsOf(s.dstAlpha);
      putBlob(out, after.data(), after.size());
      putBlob(out, aafter.data(), aafter.size());
    }
  const std::string path = std::string(TOVREL_BINARY_DIR) + "/composite_stencil24_scenes.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
  const std::string cmd = "/usr/bin/python3 " + std::string(TOVREL_SOURCE_DIR) +
                          "/tests/raster/composite/stencil24_model.py " + path;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::remove(path.c_str());
}

}  // namespace
