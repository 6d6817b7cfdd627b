// The raster-operation blit's entry with fuzzer-chosen depth, operation, geometry, clip lists and pixels,
// source and destination of one depth (the direct members).
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "fuzz/rop_fuzz_case.h"

namespace {
constexpr int32_t kDepths[8] = {1, 2, 4, 8, 16, 24, 32, 48};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ropfuzz::Reader in{data, size};
  const int32_t depth = kDepths[in.byte() % 8];
  ropfuzz::runCase(in, depth, depth, [](std::mt19937&) { return std::vector<uint8_t>(); });
  return 0;
}
