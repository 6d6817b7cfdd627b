// Row steps of the unrotated 8-bit bilinear path in the wider vector extensions (SSSE3 byte shuffles,
// AVX2's 32-byte registers). Each step does the leading part of a row that its registers cover and
// answers how many elements it did; the SSE2 and scalar members finish the row. Every variant computes
// the rule's own bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rsmp {

// Source bytes s as 16-bit samples P and differences E to the sample `step` bytes on, for the elements
// below `withRight`, reading no more than `readable` bytes of s.
size_t convertRowAvx2(const uint8_t* s, size_t withRight, size_t readable, size_t step, int16_t* P,
                      int16_t* E) noexcept;

// Elements of one destination row from its two source rows (samples P, differences E) with the
// horizontal weights FX and the row's vertical weight fy.
size_t combineRowsAvx2(const int16_t* P0, const int16_t* E0, const int16_t* P1, const int16_t* E1, const int16_t* FX,
                       size_t count, int32_t fy, uint8_t* d) noexcept;

// What the rule keeps of a pair of source rows: b = p00 * 32768 + e0 * fx, and ar = (p01 - p00 + q) in
// the low half with rem in the high half.
size_t fillPairAvx2(const int16_t* P0, const int16_t* E0, const int16_t* P1, const int16_t* E1, const int16_t* FX,
                    size_t count, int32_t* B, int32_t* AR) noexcept;

// Elements of one destination row from a pair's terms and the row's vertical weight.
size_t combinePairAvx2(const int32_t* B, const int32_t* AR, size_t count, int32_t fy, uint8_t* d) noexcept;

// Sixteen destination elements gathered from one 16-byte load of a source row: the first tap of element
// k is byte left[k] of the load, its second tap byte right[k]. A block whose taps do not fit one load
// has base -1.
struct rsmpShuffleBlock_t {
  int32_t base;
  uint8_t left[16];
  uint8_t right[16];
};

// The gathers of one source row s into destination columns: samples P and differences E, 16 elements a
// block. Blocks with base -1 are gathered one element at a time from the columns: element k of pixel x
// and channel c reads byte index[x] * channels + c, and its second tap `channels` bytes on while
// index[x] is below `withRight` (the rule takes the last column twice).
void expandRowSsse3(const uint8_t* s, const rsmpShuffleBlock_t* blocks, size_t blockCount, const int32_t* index,
                    uint32_t channels, int32_t withRight, int16_t* P, int16_t* E) noexcept;

}  // namespace rsmp
