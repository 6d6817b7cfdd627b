// The byte loops of the Same members in 32-byte AVX2 registers, for processors that have them
// (rasterVectorLevel, read once a call). Each writes exactly the bytes, and reads exactly the source
// bytes, of its SSE2 form in rop_frame.h, and computes the same bits: the operations are bitwise and the
// funnel is the same lane-wise shift and mask, only over four 64-bit lanes instead of two.
//
// Everything here is compiled for AVX2 and calls nothing compiled without it: such a call, made while the
// upper register halves are in use, costs more than the row. So the operations are applied by their own
// formulas rather than through the operation objects (which would also hand 32-byte registers to code
// compiled without AVX). Spans under 32 bytes stay with the SSE2 forms.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <immintrin.h>

#include "raster/rop/rop_ops.h"

namespace ropWide {

using Wide32 = uint64_t __attribute__((vector_size(32)));

#define ROP_AVX2 __attribute__((target("avx2"), always_inline)) inline

template <class T>
ROP_AVX2 T load(const uint8_t* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <class T>
ROP_AVX2 void store(uint8_t* p, T v) noexcept {
  std::memcpy(p, &v, sizeof(T));
}

// op(S, D) over a register of 64-bit lanes.
template <class T, class Op>
ROP_AVX2 T apply(T s, T d, const Op& op) noexcept {
  if constexpr (std::is_same_v<Op, ropOp::Copy>) return s;
  else if constexpr (std::is_same_v<Op, ropOp::NotSrc>) return T(~s);
  else if constexpr (std::is_same_v<Op, ropOp::DstAndNotSrc>) return T(d & ~s);
  else if constexpr (std::is_same_v<Op, ropOp::SrcPaint>) return T(d | s);
  else if constexpr (std::is_same_v<Op, ropOp::Xor>) return T(d ^ s);
  else if constexpr (std::is_same_v<Op, ropOp::And>) return T(d & s);
  else {
    static_assert(std::is_same_v<Op, ropOp::Truth>);
    return (~s & ~d & op.m00) | (~s & d & op.m01) | (s & ~d & op.m10) | (s & d & op.m11);
  }
}

// sizeof(T) bytes of d combined with the source value sv; D is loaded only for operations that read it.
template <class T, class Op>
ROP_AVX2 void put(uint8_t* d, T sv, const Op& op) noexcept {
  T dv{};
  if constexpr (Op::readsDst) dv = load<T>(d);
  store(d, apply(sv, dv, op));
}

// Bytes [0, n) of d combined with those of s.
template <class Op>
struct Straight {
  const uint8_t* s;
  const Op& op;
  template <class T>
  ROP_AVX2 T at(size_t i) const noexcept {
    return load<T>(s + i);
  }
};

// The funnel for a shift r within the byte (1 to 7) over the source string s: byte j is
// (s[j - 1] << (8 - r)) | (s[j] >> r) within the byte, from two unaligned loads (at s - 1 and at s) whose
// lane-wise shifts leak bits between bytes that the masks take out again. Reads bytes s - 1 onwards.
template <class Op>
struct Funnel {
  const uint8_t* s;
  const Op& op;
  int32_t r;
  template <class T>
  ROP_AVX2 T at(size_t i) const noexcept {
    // The low 8 - r bits of every byte, broadcast from a byte: a 64-bit pattern would pass through memory
    // in the 32-bit build, where two 32-bit stores cannot forward to the 64-bit load.
    const T lo = T(_mm256_set1_epi8(char(0xFFu >> r)));
    return ((load<T>(s + i - 1) << (8 - r)) & ~lo) | ((load<T>(s + i) >> r) & lo);
  }
};

// op(S, D) for the 32 bytes of d from offset i.
template <class Src>
ROP_AVX2 Wide32 result(const uint8_t* d, const Src& src, size_t i) noexcept {
  Wide32 dv{};
  if constexpr (std::remove_cvref_t<decltype(src.op)>::readsDst) dv = load<Wide32>(d + i);
  return apply(src.template at<Wide32>(i), dv, src.op);
}

// n bytes of d (n at least 32) from the source `src`, in 32-byte steps between the first and the last
// 32-byte boundary of d (stores that straddle cache lines cost twice, and rows of masks start anywhere),
// 128 bytes a step while they last, the source registers of a step loaded before its first store. The
// bytes before the first boundary and after the last are the first and the last 32 bytes of the span,
// formed before anything is stored and stored last: over the steps they overlap they write what those
// wrote, both formed from the bytes as they were, so every operation (XOR too) is applied once.
template <class Src>
__attribute__((target("avx2"))) void run(uint8_t* __restrict d, const Src& src, size_t n) noexcept {
  const Wide32 first = result(d, src, 0), last = result(d, src, n - 32);
  const uintptr_t at = reinterpret_cast<uintptr_t>(d);
  const size_t to = size_t(((at + n) & ~uintptr_t(31)) - at);
  size_t i = size_t(-at & 31u);
  for (; i + 128 <= to; i += 128) {
    const Wide32 s0 = src.template at<Wide32>(i), s1 = src.template at<Wide32>(i + 32),
                 s2 = src.template at<Wide32>(i + 64), s3 = src.template at<Wide32>(i + 96);
    put(d + i, s0, src.op);
    put(d + i + 32, s1, src.op);
    put(d + i + 64, s2, src.op);
    put(d + i + 96, s3, src.op);
  }
  for (; i + 32 <= to; i += 32) put(d + i, src.template at<Wide32>(i), src.op);
  store(d, first);
  store(d + n - 32, last);
}

// rop_frame.h's bytesOp and, for r = t % 8 from 1 to 7 with s already moved back by t / 8 bytes, its
// funnel; n at least 32.
template <class Op>
void bytesOp(uint8_t* __restrict d, const uint8_t* __restrict s, size_t n, const Op& op) noexcept {
  run(d, Straight<Op>{s, op}, n);
}
template <class Op>
void funnelBytes(uint8_t* __restrict d, const uint8_t* __restrict s, size_t n, int32_t r, const Op& op) noexcept {
  run(d, Funnel<Op>{s, op, r}, n);
}

#undef ROP_AVX2

}  // namespace ropWide
