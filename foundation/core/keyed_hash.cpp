#include "foundation/core/keyed_hash.h"

#include <chrono>
#include <cstring>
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

namespace {

// The whole-string forms keep the state in registers and take a word at a time; they give what the
// incremental hasher gives for the same bytes.
struct SipState {
  uint64_t v0, v1, v2, v3;
  SipState() noexcept {
    const Key& key = processKey();
    v0 = key.k0 ^ 0x736f6d6570736575ull;
    v1 = key.k1 ^ 0x646f72616e646f6dull;
    v2 = key.k0 ^ 0x6c7967656e657261ull;
    v3 = key.k1 ^ 0x7465646279746573ull;
  }
  void word(uint64_t m) noexcept {
    v3 ^= m;
    sipRound(v0, v1, v2, v3);
    v0 ^= m;
  }
  uint64_t finish(uint64_t tail, uint64_t length) noexcept {
    const uint64_t last = tail | length << 56;
    word(last);
    v2 ^= 0xff;
    sipRound(v0, v1, v2, v3);
    sipRound(v0, v1, v2, v3);
    sipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

inline uint64_t foldAscii(uint64_t b) noexcept { return b - 'A' < 26 ? b + 32 : b; }

// 'A'..'Z' to 'a'..'z' in each byte of a word, bytes from 0x80 up unchanged.
inline uint64_t foldAsciiBytes(uint64_t x) noexcept {
  constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
  const uint64_t low7 = x & ~high;
  const uint64_t atLeastA = low7 + (0x80 - 'A') * ones;      // high bit: byte >= 'A'
  const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * ones;    // high bit: byte > 'Z'
  const uint64_t upper = atLeastA & ~aboveZ & ~x & high;
  return x | (upper >> 2);
}

inline uint64_t loadLittle(const unsigned char* p, size_t n) noexcept {
  uint64_t m = 0;
  for (size_t k = 0; k < n; ++k) m |= uint64_t(p[k]) << (8 * k);
  return m;
}

}  // namespace

uint64_t cmnKeyedHashA(std::string_view text, bool foldCase) noexcept {
  SipState s;
  const size_t n = text.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t m = loadLittle(p + i, 8);
    s.word(foldCase ? foldAsciiBytes(m) : m);
  }
  const uint64_t tail = loadLittle(p + i, n - i);
  return s.finish(foldCase ? foldAsciiBytes(tail) : tail, n);
}

uint64_t cmnKeyedHashW(std::u16string_view text, bool foldCase) noexcept {
  SipState s;
  uint64_t m = 0;
  size_t i = 0;
  const size_t n = text.size();
  auto unit = [&](size_t k) -> uint64_t {
    const char16_t c = text[k];
    if (!foldCase) return c;
    return c < 256 ? foldAscii(c) : cmnToLowerW(c);
  };
  constexpr uint64_t lanes = 0x0001000100010001ull, high = 0x8000800080008000ull;
  for (; i + 4 <= n; i += 4) {
    const uint64_t w = uint64_t(text[i]) | uint64_t(text[i + 1]) << 16 | uint64_t(text[i + 2]) << 32 |
                       uint64_t(text[i + 3]) << 48;
    if (!foldCase) {
      s.word(w);
    } else if ((w & 0xFF80FF80FF80FF80ull) == 0) {
      // Four ASCII units: 'A'..'Z' to 'a'..'z' in each 16-bit lane at once.
      const uint64_t upper = (w + (0x8000 - 'A') * lanes) & ~(w + (0x8000 - 'Z' - 1) * lanes) & high;
      s.word(w | (upper >> 10));
    } else {
      s.word(unit(i) | unit(i + 1) << 16 | unit(i + 2) << 32 | unit(i + 3) << 48);
    }
  }
  for (int shift = 0; i < n; ++i, shift += 16) m |= unit(i) << shift;
  return s.finish(m, uint64_t(n) * 2);
}
