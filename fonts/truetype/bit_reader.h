// The most-significant-bit-first reader of packed stroke-font data ('loca', metrics, glyph data).
// Its limit is the data's own length: nothing past it is read, and bits missing at the end read as 0.
#pragma once

#include <cstdint>

struct pelmBitReader {
  const uint8_t* data;
  uint64_t position;  // bits from the most significant bit of data[0]
  uint64_t limit;     // bits
};

inline pelmBitReader pelmBitReaderAt(const uint8_t* data, uint32_t bytes, uint64_t position = 0) noexcept {
  return {data, position, uint64_t{bytes} * 8};
}

// The next n bits (0..32), most significant first. Fewer than n bits before the limit: those bits
// shifted left by the number missing, and the position moves to the limit; at or past the limit: 0,
// the position unchanged. n above 32 reads nothing and gives 0.
uint32_t pelmBitRead(pelmBitReader* r, uint32_t n) noexcept;

// Bits needed to write v (0 for 0).
inline int32_t pelmBitLength(uint64_t v) noexcept {
  int32_t n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}
