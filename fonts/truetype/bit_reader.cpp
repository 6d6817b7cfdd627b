/*
 * Collects up to 32 bits from successive bytes, taking from each byte the part that starts at the
 * bit position.
 */
#include "fonts/truetype/bit_reader.h"

uint32_t pelmBitRead(pelmBitReader* r, uint32_t n) noexcept {
  if (n == 0 || n > 32 || r->position >= r->limit) return 0;
  const uint64_t left = r->limit - r->position;
  const uint32_t take = left < n ? static_cast<uint32_t>(left) : n;
  // A 64-bit accumulator: up to five bytes, and no shift of a 32-bit value by 32.
  uint64_t acc = 0;
  uint64_t pos = r->position;
  for (uint32_t got = 0; got < take;) {
    const uint8_t byte = r->data[pos >> 3];
    const uint32_t offset = static_cast<uint32_t>(pos & 7);
    uint32_t bits = 8 - offset;
    if (bits > take - got) bits = take - got;
    const uint32_t chunk = (byte >> (8 - offset - bits)) & ((1u << bits) - 1);
    acc = acc << bits | chunk;
    got += bits;
    pos += bits;
  }
  r->position = pos;
  // Missing low bits become zeros: asking for 8 bits with only 101 left gives 10100000, or 160.
  return static_cast<uint32_t>(acc << (n - take));
}
