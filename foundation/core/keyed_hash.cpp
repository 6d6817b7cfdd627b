#include "foundation/core/keyed_hash.h"

#include <bit>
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

template <class W>
inline W rotl(W x, int b) noexcept {
  return W(x << b) | W(x >> (8 * sizeof(W) - b));
}

// SipHash-1-3: 64-bit words, all 128 bits of the key.
struct Sip64 {
  using Word = uint64_t;
  static void init(const Key& key, Word v[4]) noexcept {
    v[0] = key.k0 ^ 0x736f6d6570736575ull;
    v[1] = key.k1 ^ 0x646f72616e646f6dull;
    v[2] = key.k0 ^ 0x6c7967656e657261ull;
    v[3] = key.k1 ^ 0x7465646279746573ull;
  }
  static void round(Word& v0, Word& v1, Word& v2, Word& v3) noexcept {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  static Word result(Word v0, Word v1, Word v2, Word v3) noexcept { return v0 ^ v1 ^ v2 ^ v3; }
};

// HalfSipHash-1-3: 32-bit words, the key's first 64 bits, a 32-bit result.
struct Sip32 {
  using Word = uint32_t;
  static void init(const Key& key, Word v[4]) noexcept {
    v[0] = Word(key.k0);
    v[1] = Word(key.k0 >> 32);
    v[2] = Word(key.k0) ^ 0x6c796765u;
    v[3] = Word(key.k0 >> 32) ^ 0x74656462u;
  }
  static void round(Word& v0, Word& v1, Word& v2, Word& v3) noexcept {
    v0 += v1; v1 = rotl(v1, 5); v1 ^= v0; v0 = rotl(v0, 16);
    v2 += v3; v3 = rotl(v3, 8); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 7); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 13); v1 ^= v2; v2 = rotl(v2, 16);
  }
  static Word result(Word, Word v1, Word, Word v3) noexcept { return v1 ^ v3; }
};

#if UINTPTR_MAX == 0xFFFFFFFFu
using Active = Sip32;
#else
using Active = Sip64;
#endif
static_assert(sizeof(Active::Word) == sizeof(cmnKeyedWord));

// One compression round a message word, three finishing rounds; the last word carries the tail bytes
// and the length (mod 256) in its top byte.
template <class S>
struct State {
  using W = typename S::Word;
  W v[4];
  explicit State(const Key& key) noexcept { S::init(key, v); }
  State(const W (&from)[4]) noexcept { std::memcpy(v, from, sizeof v); }
  void word(W m) noexcept {
    v[3] ^= m;
    S::round(v[0], v[1], v[2], v[3]);
    v[0] ^= m;
  }
  W finish(W tail, size_t length) noexcept {
    word(tail | W(W(length) << (8 * sizeof(W) - 8)));
    v[2] ^= 0xff;
    S::round(v[0], v[1], v[2], v[3]);
    S::round(v[0], v[1], v[2], v[3]);
    S::round(v[0], v[1], v[2], v[3]);
    return S::result(v[0], v[1], v[2], v[3]);
  }
};

inline uint64_t foldAscii(uint64_t b) noexcept { return b - 'A' < 26 ? b + 32 : b; }

// 'A'..'Z' to 'a'..'z' in each byte of a word, bytes from 0x80 up unchanged.
template <class W>
inline W foldAsciiBytes(W x) noexcept {
  constexpr W ones = W(~W(0)) / 0xFF, high = ones * 0x80;
  const W low7 = x & ~high;
  const W atLeastA = low7 + (0x80 - 'A') * ones;      // high bit: byte >= 'A'
  const W aboveZ = low7 + (0x80 - 'Z' - 1) * ones;    // high bit: byte > 'Z'
  const W upper = atLeastA & ~aboveZ & ~x & high;
  return x | (upper >> 2);
}

template <class W>
inline W loadLittle(const unsigned char* p, size_t n) noexcept {
  W m = 0;
  for (size_t k = 0; k < n; ++k) m |= W(p[k]) << (8 * k);
  return m;
}

// A whole word of bytes or UTF-16 units, the first in the low bits.
template <class W, class Unit>
inline W loadWord(const Unit* p) noexcept {
  W m = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&m, p, sizeof m);
  } else {
    for (size_t k = 0; k < sizeof(W) / sizeof(Unit); ++k) m |= W(p[k]) << (8 * sizeof(Unit) * k);
  }
  return m;
}

// The whole-string forms keep the state in registers and take a word at a time; they give what the
// incremental hasher gives for the same bytes.
template <class S>
typename S::Word hashBytes(std::string_view text, bool foldCase, const Key& key) noexcept {
  using W = typename S::Word;
  State<S> s(key);
  const size_t n = text.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  if (foldCase) {
    for (; n - i >= sizeof(W); i += sizeof(W)) s.word(foldAsciiBytes(loadWord<W>(p + i)));
  } else {
    for (; n - i >= sizeof(W); i += sizeof(W)) s.word(loadWord<W>(p + i));
  }
  const W tail = loadLittle<W>(p + i, n - i);
  return s.finish(foldCase ? foldAsciiBytes(tail) : tail, n);
}

// The classic h = h * 33 + byte over the bytes of a word, first byte in the low bits, taken four bytes
// a step (h * 33^4 plus each byte's term), which gives the same sums without one long chain of multiplies.
template <class W>
inline uint32_t classicWord(uint32_t h, W f) noexcept {
  for (size_t k = 0; k < sizeof(W); k += 4) {
    const uint32_t q = uint32_t(f >> (8 * k));
    h = h * 1185921u + (q & 0xFF) * 35937u + ((q >> 8) & 0xFF) * 1089u + ((q >> 16) & 0xFF) * 33u + (q >> 24);
  }
  return h;
}

template <class S>
typename S::Word hashFoldedBytes(std::string_view text, uint32_t* classic, const Key& key) noexcept {
  using W = typename S::Word;
  State<S> s(key);
  const size_t n = text.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  uint32_t h = 5381;
  size_t i = 0;
  for (; n - i >= sizeof(W); i += sizeof(W)) {
    const W f = foldAsciiBytes(loadWord<W>(p + i));
    s.word(f);
    h = classicWord(h, f);
  }
  const W tail = foldAsciiBytes(loadLittle<W>(p + i, n - i));
  for (size_t k = 0; k < n - i; ++k) h = h * 33 + uint32_t((tail >> (8 * k)) & 0xFF);
  *classic = h;
  return s.finish(tail, n);
}

template <class S, bool Fold>
typename S::Word hashUnits(std::u16string_view text, const Key& key) noexcept {
  using W = typename S::Word;
  constexpr size_t perWord = sizeof(W) / 2;
  constexpr W lanes = W(~W(0)) / 0xFFFF, high = lanes * 0x8000;
  State<S> s(key);
  const size_t n = text.size();
  const char16_t* p = text.data();
  auto unit = [&](size_t k) -> W {
    const char16_t c = p[k];
    if (!Fold) return c;
    return W(c < 256 ? foldAscii(c) : cmnToLowerW(c));
  };
  size_t i = 0;
  for (; n - i >= perWord; i += perWord) {
    const W w = loadWord<W>(p + i);
    if (!Fold) {
      s.word(w);
    } else if ((w & lanes * 0xFF80) == 0) {
      // ASCII units only: 'A'..'Z' to 'a'..'z' in each 16-bit lane at once.
      const W upper = (w + (0x8000 - 'A') * lanes) & ~(w + (0x8000 - 'Z' - 1) * lanes) & high;
      s.word(w | (upper >> 10));
    } else {
      W folded = 0;
      for (size_t k = 0; k < perWord; ++k) folded |= unit(i + k) << (16 * k);
      s.word(folded);
    }
  }
  W m = 0;
  for (int shift = 0; i < n; ++i, shift += 16) m |= unit(i) << shift;
  return s.finish(m, n * 2);
}

Key keyFromBytes(const uint8_t key[16]) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(key);
  return Key{loadLittle<uint64_t>(p, 8), loadLittle<uint64_t>(p + 8, 8)};
}

}  // namespace

cmnKeyedHasher::cmnKeyedHasher() noexcept {
  const State<Active> s(processKey());
  m_v0 = s.v[0], m_v1 = s.v[1], m_v2 = s.v[2], m_v3 = s.v[3];
}

void cmnKeyedHasher::flushWord() noexcept {
  State<Active> s({m_v0, m_v1, m_v2, m_v3});
  s.word(m_word);
  m_v0 = s.v[0], m_v1 = s.v[1], m_v2 = s.v[2], m_v3 = s.v[3];
  m_word = 0;
}

uint64_t cmnKeyedHasher::finish() noexcept {
  State<Active> s({m_v0, m_v1, m_v2, m_v3});
  return s.finish(m_word, m_length);
}

uint64_t cmnKeyedHashA(std::string_view text, bool foldCase) noexcept {
  return hashBytes<Active>(text, foldCase, processKey());
}

uint64_t cmnKeyedHashFoldA(std::string_view text, uint32_t* classic) noexcept {
  return hashFoldedBytes<Active>(text, classic, processKey());
}

uint64_t cmnKeyedHashW(std::u16string_view text, bool foldCase) noexcept {
  return foldCase ? hashUnits<Active, true>(text, processKey()) : hashUnits<Active, false>(text, processKey());
}

uint64_t cmnSipHash13(std::string_view bytes, const uint8_t key[16]) noexcept {
  return hashBytes<Sip64>(bytes, false, keyFromBytes(key));
}

uint32_t cmnHalfSipHash13(std::string_view bytes, const uint8_t key[16]) noexcept {
  return hashBytes<Sip32>(bytes, false, keyFromBytes(key));
}
