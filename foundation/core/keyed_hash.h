// The keyed hash for every index over names that come from input (member and part names, namespace
// URIs and prefixes, relationship Ids, parameter names), under a key drawn once per process, so nobody
// can craft names that share one bucket or chain. The 64-bit build uses SipHash-1-3; the 32-bit build
// uses HalfSipHash-1-3 (32-bit words and a 32-bit result, which is all its buckets and size_t hold),
// since there every 64-bit add and rotation takes several instructions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#if UINTPTR_MAX == 0xFFFFFFFFu
using cmnKeyedWord = uint32_t;
#else
using cmnKeyedWord = uint64_t;
#endif

class cmnKeyedHasher {
 public:
  cmnKeyedHasher() noexcept;
  void add(uint8_t byte) noexcept {
    m_word |= cmnKeyedWord(byte) << (8 * (m_length % sizeof(cmnKeyedWord)));
    if (++m_length % sizeof(cmnKeyedWord) == 0) flushWord();
  }
  void add16(char16_t unit) noexcept {
    add(uint8_t(unit));
    add(uint8_t(unit >> 8));
  }
  void add64(uint64_t value) noexcept {
    for (int i = 0; i < 8; ++i) add(uint8_t(value >> (8 * i)));
  }
  uint64_t finish() noexcept;

 private:
  void flushWord() noexcept;
  cmnKeyedWord m_v0, m_v1, m_v2, m_v3;
  cmnKeyedWord m_word = 0;
  size_t m_length = 0;
};

// With foldCase, letters fold as the names compare: ASCII only for the 8-bit form (ZIP member names),
// cmnToLowerW for the wide form.
uint64_t cmnKeyedHashA(std::string_view text, bool foldCase) noexcept;
inline uint64_t cmnKeyedHashA(const char* text, bool foldCase) noexcept {  // NUL-terminated, or null
  return cmnKeyedHashA(text ? std::string_view(text) : std::string_view(), foldCase);
}
// cmnKeyedHashA(text, true), and from the same pass over the folded bytes the classic
// h = h * 33 + byte (from 5381) of them into *classic: the ZIP layer buckets member names by the
// classic one and indexes them by the keyed one.
uint64_t cmnKeyedHashFoldA(std::string_view text, uint32_t* classic) noexcept;
uint64_t cmnKeyedHashW(std::u16string_view text, bool foldCase) noexcept;
inline uint64_t cmnKeyedHashW(const char16_t* text, bool foldCase) noexcept {
  return cmnKeyedHashW(text ? std::u16string_view(text) : std::u16string_view(), foldCase);
}

// The two functions under a key the caller gives (16 bytes; HalfSipHash takes the first 8), in both
// builds, so that they can be checked against the published vectors.
uint64_t cmnSipHash13(std::string_view bytes, const uint8_t key[16]) noexcept;
uint32_t cmnHalfSipHash13(std::string_view bytes, const uint8_t key[16]) noexcept;

// Hash functors for the standard unordered containers.
struct cmnKeyedHashView {
  size_t operator()(std::u16string_view text) const noexcept { return size_t(cmnKeyedHashW(text, false)); }
};
