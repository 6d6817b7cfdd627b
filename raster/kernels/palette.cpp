// Palette expansion and index-and-alpha splits. Every fast path gives exactly the generic rule: pixel x
// takes the entry named by bits k*x .. k*x + k - 1 of its row.
#include <array>
#include <cstring>

#include "raster/kernels/palette_kernels.h"

namespace idxK {

namespace {

inline uint32_t indexAt(const uint8_t* row, int32_t x, int K) noexcept {
  if (K == 8) return row[x];
  const int32_t bit = x * K;
  return (row[bit >> 3] >> (8 - K - (bit & 7))) & ((1u << K) - 1);
}

template <int B, int N>
inline void putEntry(uint8_t*& d, const uint8_t* e, int32_t bytes) noexcept {
  if constexpr (N == 1 && B == 1) {
    *d = *e;
    d += 1;
  } else if constexpr (N != 0) {
    std::memcpy(d, e, N * B);
    d += N * B;
  } else {
    std::memcpy(d, e, size_t(bytes));
    d += bytes;
  }
}

template <int B>
inline uint32_t entryWord(const uint8_t* e) noexcept {
  if constexpr (B == 1) {
    return *e;
  } else {
    uint16_t v;
    std::memcpy(&v, e, 2);
    return v;
  }
}

// Generic rule from pixel x0 on.
template <int K, int B, int N>
inline void expandGeneric(const uint8_t* s, uint8_t* d, int32_t x0, int32_t width, const uint8_t* const* entries,
                          int32_t bytes) noexcept {
  for (int32_t x = x0; x < width; ++x) putEntry<B, N>(d, entries[indexAt(s, x, K)], bytes);
}

// 1-bit indices over entries all zero and all 0xFF (in either order): the bit alone decides the bytes.
template <int N>
bool blackWhite(const uint8_t* const* entries, bool& oneIsWhite) noexcept {
  bool zero0 = true, full0 = true, zero1 = true, full1 = true;
  for (int c = 0; c < N; ++c) {
    zero0 &= entries[0][c] == 0;
    full0 &= entries[0][c] == 0xFF;
    zero1 &= entries[1][c] == 0;
    full1 &= entries[1][c] == 0xFF;
  }
  oneIsWhite = zero0 && full1;
  return oneIsWhite || (full0 && zero1);
}

inline void store32(uint8_t* d, uint32_t v) noexcept { std::memcpy(d, &v, 4); }

// Little-endian packing of byte or word entries into the 32-bit table words, first pixel first in memory.
template <int B>
inline uint32_t pack2(uint32_t first, uint32_t second) noexcept {
  if constexpr (B == 1) return first | second << 8;
  else return first | second << 16;
}

}  // namespace

template <int K, int B, int N>
void expand(const qzrSurface_t& src, const qzrSurface_t& dst, const uint8_t* const* entries) noexcept {
  const int32_t width = src.width, height = src.height;
  const int32_t bytes = N ? N * B : dst.bitsPerPixel / 8;
  if (width <= 0 || height <= 0 || bytes <= 0) return;
  const uint8_t* srow = src.data;
  uint8_t* drow = dst.data;
  // Row tables of the single-component paths, built once per call from the entries.
  std::array<uint32_t, (K == 2 && B == 1) ? 256 : 16> table{};
  if constexpr (N == 1 && K == 1 && B == 1) {
    for (uint32_t nib = 0; nib < 16; ++nib) {
      uint32_t w = 0;
      for (int p = 0; p < 4; ++p) w |= entryWord<1>(entries[(nib >> (3 - p)) & 1]) << (8 * p);
      table[nib] = w;
    }
  } else if constexpr (N == 1 && K == 1 && B == 2) {
    for (uint32_t pair = 0; pair < 4; ++pair)
      table[pair] = pack2<2>(entryWord<2>(entries[pair >> 1]), entryWord<2>(entries[pair & 1]));
  } else if constexpr (N == 1 && K == 2 && B == 1) {
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t w = 0;
      for (int p = 0; p < 4; ++p) w |= entryWord<1>(entries[(b >> (6 - 2 * p)) & 3]) << (8 * p);
      table[b] = w;
    }
  } else if constexpr (N == 1 && K == 2 && B == 2) {
    for (uint32_t nib = 0; nib < 16; ++nib)
      table[nib] = pack2<2>(entryWord<2>(entries[nib >> 2]), entryWord<2>(entries[nib & 3]));
  }
  bool bw = false, oneIsWhite = false;
  if constexpr (K == 1 && B == 1 && (N == 3 || N == 4)) bw = blackWhite<N>(entries, oneIsWhite);

  for (int32_t y = 0; y < height; ++y, srow += src.stride, drow += dst.stride) {
    const uint8_t* s = srow;
    uint8_t* d = drow;
    int32_t x = 0;
    if constexpr (N == 1 && K == 1 && B == 1) {
      for (; x + 8 <= width; x += 8, ++s, d += 8) {
        store32(d, table[*s >> 4]);
        store32(d + 4, table[*s & 15]);
      }
    } else if constexpr (N == 1 && K == 1 && B == 2) {
      for (; x + 8 <= width; x += 8, ++s, d += 16)
        for (int q = 0; q < 4; ++q) store32(d + 4 * q, table[(*s >> (6 - 2 * q)) & 3]);
    } else if constexpr (N == 1 && K == 2 && B == 1) {
      for (; x + 4 <= width; x += 4, ++s, d += 4) store32(d, table[*s]);
    } else if constexpr (N == 1 && K == 2 && B == 2) {
      for (; x + 4 <= width; x += 4, ++s, d += 8) {
        store32(d, table[*s >> 4]);
        store32(d + 4, table[*s & 15]);
      }
    } else if constexpr (K == 1 && B == 1 && (N == 3 || N == 4)) {
      if (bw) {
        for (; x < width; ++x, d += N) {
          const bool one = (srow[x >> 3] >> (7 - (x & 7))) & 1;
          std::memset(d, one == oneIsWhite ? 0xFF : 0x00, N);
        }
      }
    } else if constexpr (K == 4) {
      for (; x + 2 <= width; x += 2, ++s) {
        putEntry<B, N>(d, entries[*s >> 4], bytes);
        putEntry<B, N>(d, entries[*s & 15], bytes);
      }
    }
    expandGeneric<K, B, N>(srow, d, x, width, entries, bytes);
  }
}

template <int K, int B>
void split(const qzrSurface_t& src, const qzrSurface_t& color, const qzrSurface_t& alpha,
           const uint8_t* const* entries) noexcept {
  const int32_t width = src.width, height = src.height, bytes = color.bitsPerPixel / 8;
  if (width <= 0 || height <= 0 || bytes <= 0) return;
  const uint8_t* srow = src.data;
  uint8_t* crow = color.data;
  uint8_t* arow = alpha.data;
  for (int32_t y = 0; y < height; ++y, srow += src.stride, crow += color.stride, arow += alpha.stride) {
    const uint8_t* s = srow;
    uint8_t* c = crow;
    uint8_t* a = arow;
    uint32_t acc = 0, mask = 0x80;
    for (int32_t x = 0; x < width; ++x) {
      uint32_t index, av;
      if constexpr (K == 4) {
        index = *s >> 4;
        av = *s & 15;
        s += 1;
      } else {
        index = s[0];
        av = s[1];
        s += 2;
      }
      std::memcpy(c, entries[index], size_t(bytes));
      c += bytes;
      if (alpha.bitsPerPixel == 1) {
        if (av) acc |= mask;
        if ((mask >>= 1) == 0) {
          *a++ = uint8_t(acc);
          acc = 0;
          mask = 0x80;
        }
      } else if (alpha.bitsPerPixel == 16) {
        const uint16_t w = uint16_t(K == 4 ? av * 0x1111 : av * 257);
        std::memcpy(a, &w, 2);
        a += 2;
      } else {
        *a++ = uint8_t(K == 4 ? av * 17 : av);
      }
    }
    if (alpha.bitsPerPixel == 1 && mask != 0x80) *a = uint8_t(acc);
  }
}

#define IDX_EXPAND(K)                                                                                       \
  template void expand<K, 1, 1>(const qzrSurface_t&, const qzrSurface_t&, const uint8_t* const*) noexcept; \
  template void expand<K, 1, 3>(const qzrSurface_t&, const qzrSurface_t&, const uint8_t* const*) noexcept; \
  template void expand<K, 1, 4>(const qzrSurface_t&, const qzrSurface_t&, const uint8_t* const*) noexcept; \
  template void expand<K, 1, 0>(const qzrSurface_t&, const qzrSurface_t&, const uint8_t* const*) noexcept; \
  template void expand<K, 2, 1>(const qzrSurface_t&, const qzrSurface_t&, const uint8_t* const*) noexcept; \
  template void expand<K, 2, 3>(const qzrSurface_t&, const qzrSurface_t&, const uint8_t* const*) noexcept; \
  template void expand<K, 2, 4>(const qzrSurface_t&, const qzrSurface_t&, const uint8_t* const*) noexcept; \
  template void expand<K, 2, 0>(const qzrSurface_t&, const qzrSurface_t&, const uint8_t* const*) noexcept;
IDX_EXPAND(1)
IDX_EXPAND(2)
IDX_EXPAND(4)
IDX_EXPAND(8)
#undef IDX_EXPAND
#define IDX_SPLIT(K, B) \
  template void split<K, B>(const qzrSurface_t&, const qzrSurface_t&, const qzrSurface_t&, const uint8_t* const*) noexcept;
IDX_SPLIT(4, 1)
IDX_SPLIT(4, 2)
IDX_SPLIT(8, 1)
IDX_SPLIT(8, 2)
#undef IDX_SPLIT

}  // namespace idxK
