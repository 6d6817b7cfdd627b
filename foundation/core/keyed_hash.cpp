#include "foundation/core/keyed_hash.h"

#include <chrono>
#include <random>

#include "foundation/core/strings.h"

namespace {

struct Key {
  uint64_t k0, k1;
};

Key drawKey() noexcept {
  Key key{0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull};
  try {
    std::random_device device;
    key.k0 = uint64_t(device()) << 32 | device();
    key.k1 = uint64_t(device()) << 32 | device();
  } catch (...) {
    // No entropy source: the clock and an address still keep the key from being known in advance.
    key.k0 ^= uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    key.k1 ^= uint64_t(reinterpret_cast<uintptr_t>(&key));
  }
  return key;
}

const Key& processKey() noexcept {
  static const Key key = drawKey();
  return key;
}

inline uint64_t rotl(uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

inline void sipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) noexcept {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

}  // namespace

cmnKeyedHasher::cmnKeyedHasher() noexcept {
  const Key& key = processKey();
  m_v0 = key.k0 ^ 0x736f6d6570736575ull;
  m_v1 = key.k1 ^ 0x646f72616e646f6dull;
  m_v2 = key.k0 ^ 0x6c7967656e657261ull;
  m_v3 = key.k1 ^ 0x7465646279746573ull;
}

void cmnKeyedHasher::flushWord() noexcept {
  m_v3 ^= m_word;
  sipRound(m_v0, m_v1, m_v2, m_v3);
  m_v0 ^= m_word;
  m_word = 0;
}

uint64_t cmnKeyedHasher::finish() noexcept {
  const uint64_t last = m_word | m_length << 56;
  m_v3 ^= last;
  sipRound(m_v0, m_v1, m_v2, m_v3);
  m_v0 ^= last;
  m_v2 ^= 0xff;
  sipRound(m_v0, m_v1, m_v2, m_v3);
  sipRound(m_v0, m_v1, m_v2, m_v3);
  sipRound(m_v0, m_v1, m_v2, m_v3);
  return m_v0 ^ m_v1 ^ m_v2 ^ m_v3;
}

uint64_t cmnKeyedHashA(const char* text, bool foldCase) noexcept {
  cmnKeyedHasher h;
  if (text)
    for (auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
      h.add(foldCase && *p >= 'A' && *p <= 'Z' ? uint8_t(*p + 32) : *p);
  return h.finish();
}

uint64_t cmnKeyedHashW(std::u16string_view text, bool foldCase) noexcept {
  cmnKeyedHasher h;
  for (char16_t c : text) h.add16(foldCase ? cmnToLowerW(c) : c);
  return h.finish();
}
