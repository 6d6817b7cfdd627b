/*
 * Packs UTF-16 code units into 64-bit words, absorbs them into a four-lane state seeded from the
 * key, and folds the lanes into the result. The first call draws the key and later calls reuse it.
 * Values hold for one process run only, so they must not be stored.
 */
#include "markup/xaml_key_hash.h"

#include <chrono>
#include <random>

namespace {

struct SipKey {
  uint64_t k0, k1;
};

SipKey drawKey() noexcept {
  SipKey key{0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull};
  try {
    std::random_device device;
    key.k0 = uint64_t(device()) << 32 | device();
    key.k1 = uint64_t(device()) << 32 | device();
  } catch (...) {
    // The throw may come after k0 was drawn; XOR keeps those bits.
    key.k0 ^= uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    key.k1 ^= uint64_t(reinterpret_cast<uintptr_t>(&key));
  }
  return key;
}

inline uint64_t rotl(uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

struct Sip {
  uint64_t v0, v1, v2, v3;
  void round() noexcept {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void absorb(uint64_t m) noexcept {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

}  // namespace

// SipHash-1-3 over the code units, four to a word.
uint64_t xamlKeyHash(const char16_t* key, size_t length) noexcept {
  static const SipKey k = drawKey();
  Sip s{k.k0 ^ 0x736f6d6570736575ull, k.k1 ^ 0x646f72616e646f6dull, k.k0 ^ 0x6c7967656e657261ull,
        k.k1 ^ 0x7465646279746573ull};
  uint64_t word = 0;
  size_t i = 0;
  for (; i < length; ++i) {
    word |= uint64_t(key[i]) << (16 * (i & 3));
    if ((i & 3) == 3) {
      s.absorb(word);
      word = 0;
    }
  }
  // At most three units (48 bits) are left over, so the top byte is free for the byte length: five
  // units leave one in word and put 10 there.
  s.absorb(word | uint64_t(length * 2) << 56);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}
