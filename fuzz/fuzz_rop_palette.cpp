// The blit's paletted and converting members through its entry: fuzzer-chosen index depth or converting
// pair, destination depth, operation, geometry, clip lists, index data and palette size. Palettes come
// from the blit palette builder, so indices past a short palette draw zero entries.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "fuzz/rop_fuzz_case.h"

namespace {
constexpr int32_t kIndexDepths[4] = {1, 2, 4, 8};
constexpr int32_t kDstDepths[5] = {8, 16, 24, 32, 48};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ropfuzz::Reader in{data, size};
  const uint8_t kind = in.byte();
  // Kinds 0-19: index depth x destination depth; 20 and 21: 16 and 32 bits into 24.
  const int32_t pick = kind % 22;
  const int32_t srcDepth = pick < 20 ? kIndexDepths[pick / 5] : pick == 20 ? 16 : 32;
  const int32_t depth = pick < 20 ? kDstDepths[pick % 5] : 24;
  const uint32_t colours = in.byte();
  ropfuzz::runCase(in, srcDepth, depth, [&](std::mt19937& rng) {
    std::vector<uint8_t> palette;
    if (pick >= 20) return palette;
    std::vector<qzrColorValue_t> values(colours);
    for (auto& v : values) {
      v = {};
      v.count = uint8_t(depth == 48 || depth == 16 ? 3 : 4);
      v.flags = depth == 48 || depth == 16 ? qzrColorValue_t::fl16 : qzrColorValue_t::fl8;
      for (uint8_t& b : v.channels.u8) b = uint8_t(rng());
    }
    palette.resize(ropBlitPaletteBytes(srcDepth, depth));
    if (!ropBlitPaletteBuild(values.data(), colours, srcDepth, depth, palette.data())) __builtin_trap();
    return palette;
  });
  return 0;
}
