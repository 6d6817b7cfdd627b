// Raster-operation stretch blit: one entry that moves a source surface into a rectangle of a destination
// surface through a list of clip rectangles, scaling each axis by nearest neighbour, mirroring either axis
// and combining source with destination bit by bit.
//
// The entry picks one member of a table [5 operation sets][25 format pairs][3 variants] once per call; the
// members are template instances, so their inner loops carry no test for depth, direction or operation.
// Nothing here keeps state between calls, reports anything or takes a lock.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "raster/color_value.h"
#include "raster/rect.h"
#include "raster/surface.h"

// Member signature: (destination, source, destination rectangle normalised to left <= right and
// top <= bottom, clip rectangles, clip count, raster operation, horizontal scale class, vertical scale
// class, horizontal mirror flag, vertical mirror flag). Scale classes: 0 equal extents, 1 destination
// larger, 3 destination smaller. The horizontal class and flag are built into the member's variant; the
// vertical ones are read by the member (class 1 lets it re-use rows that sample the same source row).
using ropKernelFn = void (*)(const qzrSurface_t& dst, const qzrSurface_t& src, const qzrRect_t& rect,
                             const qzrRect_t* clips, int32_t clipCount, int32_t rop, int32_t hClass,
                             int32_t vClass, int32_t hMirror, int32_t vMirror) noexcept;

// Operation sets, in table order. The last takes the operation code as its argument.
enum ropSet : int32_t { ropSetSrcCopy, ropSetNotSrcCopy, ropSetDstAndNotSrc, ropSetSrcPaint, ropSetRop, ropSetCount };
// Variants: Same (equal widths) and Scaled exist only for the direct pairs of equal depth; paletted and
// converting pairs have one kernel for both, which fills both slots.
enum ropVariant : int32_t { ropVariantSame, ropVariantScaled, ropVariantMirror, ropVariantCount };

// Format pairs, in table order: paletted 1-bit, 8-bit and 2-or-4-bit indices into 32, 8, 24, 16 and 48 bits;
// the direct pairs of equal depth; the converting pairs 16 -> 24 and 32 -> 24.
enum ropPair : int32_t {
  ropPairPal1To32, ropPairPal1To8, ropPairPal1To24, ropPairPal1To16, ropPairPal1To48,
  ropPairPal8To32, ropPairPal8To8, ropPairPal8To24, ropPairPal8To16, ropPairPal8To48,
  ropPairPal4To32, ropPairPal4To8, ropPairPal4To24, ropPairPal4To16, ropPairPal4To48,
  ropPair1, ropPair2, ropPair4, ropPair8, ropPair16, ropPair16To24, ropPair24, ropPair32, ropPair32To24, ropPair48,
  ropPairCount
};

// The direct members: one template over set, depth in bits (1, 2, 4, 8, 16, 24, 32, 48) and variant,
// instantiated in rop_direct_*.cpp.
template <int Set, int Bits, int Variant>
void ropBltDirect(const qzrSurface_t&, const qzrSurface_t&, const qzrRect_t&, const qzrRect_t*, int32_t, int32_t,
                  int32_t, int32_t, int32_t, int32_t) noexcept;
// The paletted and converting members: one template over set, pair and direction (Same for the plain
// member, Mirror), instantiated in rop_paletted.cpp and rop_converting.cpp.
template <int Set, int Pair, int Variant>
void ropBltMapped(const qzrSurface_t&, const qzrSurface_t&, const qzrRect_t&, const qzrRect_t*, int32_t, int32_t,
                  int32_t, int32_t, int32_t, int32_t) noexcept;

namespace ropTable {
constexpr int32_t directBits(int32_t pair) noexcept {
  switch (pair) {
    case ropPair1: return 1;
    case ropPair2: return 2;
    case ropPair4: return 4;
    case ropPair8: return 8;
    case ropPair16: return 16;
    case ropPair24: return 24;
    case ropPair32: return 32;
    case ropPair48: return 48;
    default: return 0;
  }
}
template <int Set, int Pair, int Variant>
constexpr ropKernelFn member() noexcept {
  constexpr int32_t bits = directBits(Pair);
  if constexpr (bits != 0) return &ropBltDirect<Set, bits, Variant>;
  else return &ropBltMapped<Set, Pair, Variant == ropVariantMirror ? ropVariantMirror : ropVariantSame>;
}
struct Table {
  ropKernelFn fn[ropSetCount][ropPairCount][ropVariantCount];
};
template <int Set, int Pair>
constexpr void fillPair(Table& t) noexcept {
  t.fn[Set][Pair][0] = member<Set, Pair, 0>();
  t.fn[Set][Pair][1] = member<Set, Pair, 1>();
  t.fn[Set][Pair][2] = member<Set, Pair, 2>();
}
template <int Set, int... Pairs>
constexpr void fillSet(Table& t, std::integer_sequence<int, Pairs...>) noexcept {
  (fillPair<Set, Pairs>(t), ...);
}
constexpr Table build() noexcept {
  Table t{};
  using Pairs = std::make_integer_sequence<int, ropPairCount>;
  fillSet<ropSetSrcCopy>(t, Pairs{});
  fillSet<ropSetNotSrcCopy>(t, Pairs{});
  fillSet<ropSetDstAndNotSrc>(t, Pairs{});
  fillSet<ropSetSrcPaint>(t, Pairs{});
  fillSet<ropSetRop>(t, Pairs{});
  return t;
}
}  // namespace ropTable

inline constexpr ropTable::Table ropKernels = ropTable::build();

// Member names, `ropBlt<Set>_<Pair><Variant>` ("ropBltSrcPaint_Pal8To16Mirror", "ropBltRop_8Scaled").
inline constexpr const char* ropSetWords[ropSetCount] = {"SrcCopy", "NotSrcCopy", "DstAndNotSrc", "SrcPaint", "Rop"};
inline constexpr const char* ropPairWords[ropPairCount] = {
    "Pal1To32", "Pal1To8", "Pal1To24", "Pal1To16", "Pal1To48", "Pal8To32", "Pal8To8", "Pal8To24", "Pal8To16",
    "Pal8To48", "Pal4To32", "Pal4To8", "Pal4To24", "Pal4To16", "Pal4To48", "1", "2", "4", "8", "16", "16To24",
    "24", "32", "32To24", "48"};
constexpr bool ropPairHasSame(int32_t pair) noexcept { return ropTable::directBits(pair) != 0; }
std::string ropMemberName(int32_t set, int32_t pair, int32_t variant);

// What the entry chose: pair -1 when the formats are outside the table (nothing is drawn); `called` tells
// whether a member ran.
struct ropChoice_t {
  int32_t set = -1;
  int32_t pair = -1;
  int32_t variant = -1;
  int32_t hClass = 0;
  int32_t vClass = 0;
  int32_t hMirror = 0;
  int32_t vMirror = 0;
  bool called = false;
};

// The entry. `rect` is rewritten in place for the length of the call (normalised, reversed edges turned
// into mirror flags) and holds its entry value again on return; a clip array sharing its memory sees the
// normalised rectangle meanwhile. The reserved arguments are not read (callers pass null and 1).
void ropStretchBlt(const qzrSurface_t& dst, const qzrSurface_t& src, const void* reserved, qzrRect_t& rect,
                   const qzrRect_t* clips, int32_t clipCount, int32_t rop, int32_t reserved2 = 1) noexcept;
// The same call, reporting the member it chose (a test hook).
void ropStretchBltChosen(const qzrSurface_t& dst, const qzrSurface_t& src, qzrRect_t& rect, const qzrRect_t* clips,
                         int32_t clipCount, int32_t rop, ropChoice_t* chosen) noexcept;

// Blit palettes. Paletted members index the palette with every value their source depth can hold, so
// the image path hands them a palette of 2^indexBits entries built here: entry i holds the pixel of
// colour value i (already in the destination's encoding: its channel bytes in memory order, cut to the
// destination's pixel), entries past `count` stay zero, so indices beyond a short palette draw zero.
// Entries are 4 bytes apart, 8 for 48-bit destinations. Bytes of the palette, 0 for an unsupported pair.
uint32_t ropBlitPaletteBytes(int32_t indexBits, int32_t dstBits) noexcept;
// Fills `out` (ropBlitPaletteBytes bytes); false, writing nothing, for an unsupported pair.
bool ropBlitPaletteBuild(const qzrColorValue_t* colors, uint32_t count, int32_t indexBits, int32_t dstBits,
                         uint8_t* out) noexcept;

// Test hook: while one of these lives on a thread, members on that thread get no row buffer and compute
// every row from its source row, as they do when the allocation fails.
struct ropRowBufferRefused {
  ropRowBufferRefused() noexcept;
  ~ropRowBufferRefused();
  ropRowBufferRefused(const ropRowBufferRefused&) = delete;
  ropRowBufferRefused& operator=(const ropRowBufferRefused&) = delete;
};
