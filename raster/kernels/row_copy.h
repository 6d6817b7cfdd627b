// Copying the bytes of a row between two planes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace plnBits {

// memcpy, except where the destination lies less than a cache line after the source modulo 4096: the
// string-move copy of glibc then stalls on every store that looks as if it overlapped a later load (the
// page-offset alias) and runs many times slower, while planes allocated apart hit that case at random.
// There the bytes move in 16-byte registers, four loads before four stores. Source and destination do not
// overlap.
inline void copyRow(uint8_t* __restrict d, const uint8_t* __restrict s, size_t n) noexcept {
  const uintptr_t alias = (reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s)) & 4095u;
  if (n < 256 || alias == 0 || alias >= 64) {
    std::memcpy(d, s, n);
    return;
  }
  using Wide = uint64_t __attribute__((vector_size(16)));
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    Wide a, b, c, e;
    std::memcpy(&a, s + i, 16);
    std::memcpy(&b, s + i + 16, 16);
    std::memcpy(&c, s + i + 32, 16);
    std::memcpy(&e, s + i + 48, 16);
    std::memcpy(d + i, &a, 16);
    std::memcpy(d + i + 16, &b, 16);
    std::memcpy(d + i + 32, &c, 16);
    std::memcpy(d + i + 48, &e, 16);
  }
  std::memcpy(d + i, s + i, n - i);  // under 64 bytes: register moves, not the string move
}

}  // namespace plnBits
