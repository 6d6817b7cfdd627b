#include "image/image_rows.h"

#include <cstring>

void xpsImageCopyBits(uint8_t* dst, uint64_t dstBit, const uint8_t* src, uint64_t srcBit, uint64_t bits) noexcept {
  if (bits == 0) return;
  if ((dstBit & 7) == 0 && (srcBit & 7) == 0) {
    const uint64_t whole = bits / 8;
    std::memcpy(dst + dstBit / 8, src + srcBit / 8, size_t(whole));
    const unsigned rest = unsigned(bits & 7);
    if (rest) {
      const uint8_t mask = uint8_t(0xFF00u >> rest);
      uint8_t& d = dst[dstBit / 8 + whole];
      d = uint8_t((d & ~mask) | (src[srcBit / 8 + whole] & mask));
    }
    return;
  }
  // Unaligned: bit by bit within bytes is slow but only sub-byte windows off a byte edge come here.
  for (uint64_t i = 0; i < bits; ++i) {
    const uint64_t s = srcBit + i, d = dstBit + i;
    const unsigned bit = (src[s / 8] >> (7 - (s & 7))) & 1u;
    const uint8_t m = uint8_t(0x80u >> (d & 7));
    dst[d / 8] = bit ? uint8_t(dst[d / 8] | m) : uint8_t(dst[d / 8] & ~m);
  }
}
