// Members whose source pixel is mapped before it meets the destination: palette indices of 1, 2, 4 and
// 8 bits looked up in the caller's palette, and 16-bit 5-5-5 or 32-bit pixels converted to 24 bits. They
// run the direct frame over whole destination pixels with the source fetch swapped: there is no Same
// variant, so every row steps (the plain member serves every horizontal scale class).
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "raster/rop/rop_frame.h"

namespace ropFrame {

// Destination pixel bytes of a paletted or converting pair; 0 for the direct pairs.
constexpr int32_t mappedDstBytes(int32_t pair) noexcept {
  if (pair == ropPair16To24 || pair == ropPair32To24) return 3;
  if (pair < 0 || pair > ropPairPal4To48) return 0;
  constexpr int32_t bySlot[5] = {4, 1, 3, 2, 6};  // 32, 8, 24, 16, 48 bits
  return bySlot[pair % 5];
}
// Index bits of a paletted pair: 1, 8, or 0 for the pairs that read 2 or 4 from the source depth.
constexpr int32_t mappedIndexBits(int32_t pair) noexcept { return pair < 5 ? 1 : pair < 10 ? 8 : 0; }

// Palette entries are 4 bytes apart, 8 for 48-bit destinations; the pixel is an entry's first N bytes.
template <int IndexBits, int N>
struct PaletteFetch {
  static constexpr size_t kEntry = N == 6 ? 8 : 4;
  static constexpr int32_t kPerWord = 32 / IndexBits;
  static constexpr int32_t kLog2 = IndexBits == 1 ? 5 : IndexBits == 2 ? 4 : IndexBits == 4 ? 3 : 0;
  const uint8_t* palette;
  typename Bytes<N>::Unit operator()(const uint8_t* row, int64_t c) const noexcept {
    uint32_t index;
    if constexpr (IndexBits == 8) {
      index = row[c];
    } else {
      // Indices are read from whole big-endian words, first index in the most significant bits.
      const uint32_t w = loadBE(row + ptrdiff_t(c >> kLog2) * 4);
      index = (w >> (32 - IndexBits - IndexBits * int32_t(c & (kPerWord - 1)))) & ((1u << IndexBits) - 1);
    }
    return Bytes<N>::load(palette + index * kEntry);
  }
};

// 5-bit fields expand to floor(v * 255 / 31): rounded down, so 13 becomes 106.
inline constexpr std::array<uint8_t, 32> kExpand5 = [] {
  std::array<uint8_t, 32> t{};
  for (uint32_t i = 0; i < 32; ++i) t[i] = uint8_t(i * 255 / 31);
  return t;
}();
static_assert(kExpand5[5] == 41 && kExpand5[13] == 106 && kExpand5[31] == 255);

// 5-5-5 words (least significant byte first; bit 15 unused) to three bytes, low field first.
struct Convert16To24 {
  uint32_t operator()(const uint8_t* row, int64_t c) const noexcept {
    const uint8_t* p = row + ptrdiff_t(c) * 2;
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
    const uint8_t b[4] = {kExpand5[v & 31], kExpand5[(v >> 5) & 31], kExpand5[(v >> 10) & 31], 0};
    uint32_t u;
    std::memcpy(&u, b, 4);
    return u;
  }
};
// The first three bytes of a 32-bit pixel.
struct Convert32To24 {
  uint32_t operator()(const uint8_t* row, int64_t c) const noexcept { return Bytes<3>::load(row + ptrdiff_t(c) * 4); }
};

template <int N, class Fetch>
struct Mapped : Bytes<N> {
  Fetch fetch;
  template <int V, class Op>
  void rowStep(uint8_t* d, const uint8_t* s, const typename Bytes<N>::Row& r, const Span& sp, const Op& op,
               uint8_t* buf) const noexcept {
    Bytes<N>::template rowStepWith<V>(d, s, r, sp, op, buf, fetch);
  }
};

}  // namespace ropFrame

template <int Set, int Pair, int Variant>
void ropBltMapped(const qzrSurface_t& dst, const qzrSurface_t& src, const qzrRect_t& rect, const qzrRect_t* clips,
                  int32_t clipCount, int32_t rop, int32_t, int32_t vClass, int32_t, int32_t vMirror) noexcept {
  using namespace ropFrame;
  constexpr int V = Variant == ropVariantMirror ? ropVariantMirror : ropVariantScaled;
  constexpr int N = mappedDstBytes(Pair);
  if constexpr (Pair == ropPair16To24) {
    withSet<Set, V>(Mapped<3, Convert16To24>{{}, {}}, dst, src, rect, clips, clipCount, rop, vClass, vMirror);
  } else if constexpr (Pair == ropPair32To24) {
    withSet<Set, V>(Mapped<3, Convert32To24>{{}, {}}, dst, src, rect, clips, clipCount, rop, vClass, vMirror);
  } else {
    const auto* palette = static_cast<const uint8_t*>(src.palette);
    constexpr int32_t bits = mappedIndexBits(Pair);
    if constexpr (bits != 0) {
      withSet<Set, V>(Mapped<N, PaletteFetch<bits, N>>{{}, {palette}}, dst, src, rect, clips, clipCount, rop, vClass,
                      vMirror);
    } else if (src.bitsPerPixel == 2) {
      withSet<Set, V>(Mapped<N, PaletteFetch<2, N>>{{}, {palette}}, dst, src, rect, clips, clipCount, rop, vClass,
                      vMirror);
    } else {
      withSet<Set, V>(Mapped<N, PaletteFetch<4, N>>{{}, {palette}}, dst, src, rect, clips, clipCount, rop, vClass,
                      vMirror);
    }
  }
}

#define ROP_INSTANTIATE_MAPPED_PAIR(SET, PAIR)                                                                  \
  template void ropBltMapped<SET, PAIR, 0>(const qzrSurface_t&, const qzrSurface_t&, const qzrRect_t&,          \
                                           const qzrRect_t*, int32_t, int32_t, int32_t, int32_t, int32_t,       \
                                           int32_t) noexcept;                                                   \
  template void ropBltMapped<SET, PAIR, 2>(const qzrSurface_t&, const qzrSurface_t&, const qzrRect_t&,          \
                                           const qzrRect_t*, int32_t, int32_t, int32_t, int32_t, int32_t,       \
                                           int32_t) noexcept;
#define ROP_INSTANTIATE_MAPPED(PAIR)       \
  ROP_INSTANTIATE_MAPPED_PAIR(0, PAIR)     \
  ROP_INSTANTIATE_MAPPED_PAIR(1, PAIR)     \
  ROP_INSTANTIATE_MAPPED_PAIR(2, PAIR)     \
  ROP_INSTANTIATE_MAPPED_PAIR(3, PAIR)     \
  ROP_INSTANTIATE_MAPPED_PAIR(4, PAIR)
