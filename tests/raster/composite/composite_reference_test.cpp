// Every compositing kernel, and every entry of the case tables, against the per-pixel reference on random
// scenes: odd widths, every left & 31 and x0 & 7, zero and full stencil bytes, alpha and mask 0 and full,
// opacity 0, 1 and full, destination alpha absent, 0 and partial, padded strides.
#include <gtest/gtest.h>

#include <random>

#include "composite_reference.h"

namespace {

using namespace cmpRef;

void expectSame(const Entry& e, Scene& kernel, Scene& reference) {
  const std::string what = describe(e, kernel);
  ASSERT_EQ(kernel.dst.buf, reference.dst.buf) << what;
  ASSERT_EQ(kernel.dstAlpha.buf, reference.dstAlpha.buf) << what;
  ASSERT_EQ(kernel.dst.guardDamage(), "") << what;
  ASSERT_EQ(kernel.dstAlpha.present ? kernel.dstAlpha.guardDamage() : "", "") << what;
}

class CompositeKernel : public testing::TestWithParam<Entry> {};

TEST_P(CompositeKernel, EqualsReferenceOnRandomScenes) {
  const Entry& e = GetParam();
  std::mt19937 rng(uint32_t(std::hash<std::string>{}(e.name)));
  const Pick pick = [&](uint32_t n) { return n ? uint32_t(rng() % n) : 0u; };
  for (int trial = 0; trial < 300; ++trial) {
    Scene kernel = makeScene(e, pick, trial % 3 ? 100 : 12, trial % 5 ? 6 : 2);
    Scene ref = kernel;
    run(e, kernel);
    reference(e, ref);
    expectSame(e, kernel, ref);
  }
}

// Every left & 31 and every x0 & 7, with widths from 0 to past two words.
TEST_P(CompositeKernel, EveryBitOffset) {
  const Entry& e = GetParam();
  std::mt19937 rng(7);
  const Pick pick = [&](uint32_t n) { return n ? uint32_t(rng() % n) : 0u; };
  for (int32_t shift = 0; shift < 64; ++shift)
    for (int32_t width : {0, 1, 3, 7, 8, 9, 17, 40, 71}) {
      const Geometry g{{shift, 1, shift + width, 4}, {shift % 8 + 8 * (shift / 16), shift % 3}};
      Scene kernel = makeScene(e, pick, 0, 0, &g);
      Scene ref = kernel;
      run(e, kernel);
      reference(e, ref);
      expectSame(e, kernel, ref);
    }
}

// Source and destination alpha in runs of 0, full and random samples (opaque paper bands, clear and
// opaque image areas), so that whole groups and SIMD steps meet them.
TEST_P(CompositeKernel, AlphaInRuns) {
  const Entry& e = GetParam();
  std::mt19937 rng(uint32_t(std::hash<std::string>{}(e.name)) ^ 0x5EEDu);
  const Pick pick = [&](uint32_t n) { return n ? uint32_t(rng() % n) : 0u; };
  auto runs = [&](uint8_t* p, size_t n) {
    for (size_t i = 0; i < n;) {
      const uint32_t kind = pick(3), len = 1 + pick(24);
      for (uint32_t j = 0; j < len && i < n; ++j, ++i) p[i] = kind == 0 ? 0 : kind == 1 ? 0xFF : uint8_t(pick(256));
    }
  };
  for (int trial = 0; trial < 100; ++trial) {
    Scene kernel = makeScene(e, pick, trial % 3 ? 100 : 40, 3);
    if (kernel.srcAlpha.present && !kernel.uniform) runs(kernel.srcAlpha.bytes.data(), kernel.srcAlpha.bytes.size());
    if (kernel.dstAlpha.present)
      for (int32_t y = 0; y < kernel.dstAlpha.height; ++y) runs(kernel.dstAlpha.at(0, y), size_t(kernel.dstAlpha.rowBytes));
    Scene ref = kernel;
    run(e, kernel);
    reference(e, ref);
    expectSame(e, kernel, ref);
  }
}

std::string entryName(const testing::TestParamInfo<Entry>& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(All, CompositeKernel, testing::ValuesIn(entries()), entryName);

}  // namespace
