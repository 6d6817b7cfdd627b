// Compositing kernels on fuzzer-chosen kernels, case indices, geometry and samples, against the per-pixel
// reference: any difference, any write outside the rectangle's planes or any read outside a window stops
// the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tests/raster/composite/composite_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<cmpRef::Entry> entries = cmpRef::entries();
  size_t at = 0;
  // Bytes in order; past the end the choice is 0, then a fixed generator so scenes stay full-sized.
  uint32_t fill = 0x9E3779B9u;
  const cmpRef::Pick pick = [&](uint32_t n) -> uint32_t {
    if (n == 0) return 0;
    uint32_t v;
    if (at + 2 <= size) {
      v = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8;
      at += 2;
    } else {
      fill = fill * 1664525u + 1013904223u;
      v = fill >> 8;
    }
    return v % n;
  };
  const cmpRef::Entry& e = entries[pick(uint32_t(entries.size()))];
  cmpRef::Scene kernel = cmpRef::makeScene(e, pick, 1 + int32_t(pick(140)), 1 + int32_t(pick(6)));
  cmpRef::Scene reference = kernel;
  cmpRef::run(e, kernel);
  cmpRef::reference(e, reference);
  if (kernel.dst.buf != reference.dst.buf || kernel.dstAlpha.buf != reference.dstAlpha.buf ||
      !kernel.dst.guardDamage().empty() || (kernel.dstAlpha.present && !kernel.dstAlpha.guardDamage().empty()))
    std::abort();
  return 0;
}
