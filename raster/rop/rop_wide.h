// The byte loops of the Same members in 32-byte AVX2 registers, for processors that have them
// (rasterVectorLevel, read once a call). Each writes exactly the bytes, and reads exactly the source
// bytes, of its SSE2 form in rop_frame.h, and computes the same bits: the operations are bitwise and the
// funnel is the same lane-wise shift and mask, only over four 64-bit lanes instead of two.
//
// Everything here is compiled for AVX2 and calls nothing compiled without it: such a call, made while the
// upper register halves are in use, costs more than the row. So the operations are applied by their own
// formulas rather than through the operation objects (which would also hand 32-byte registers to code
// compiled without AVX), and the short ends of a span are taken here too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "raster/rop/rop_ops.h"

namespace ropWide {

using Wide16 = uint64_t __attribute__((vector_size(16)));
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

// op(S, D) over a register of any width (an unsigned word or a register of 64-bit lanes).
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
    if constexpr (std::is_integral_v<T>)
      return T((~s & ~d & T(op.m00)) | (~s & d & T(op.m01)) | (s & ~d & T(op.m10)) | (s & d & T(op.m11)));
    else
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

// The bytes before d's next 32-byte boundary, when a 32-byte step follows them: stores that straddle
// cache lines cost twice, and the rows of masks start anywhere.
inline size_t headBytes(const uint8_t* d, size_t n) noexcept {
  const size_t h = size_t(-reinterpret_cast<uintptr_t>(d)) & 31u;
  return h + 32 <= n ? h : 0;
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
  uint64_t lo;  // the low 8 - r bits of every byte
  template <class T>
  ROP_AVX2 T at(size_t i) const noexcept {
    if constexpr (std::is_integral_v<T>) {
      // Words of 1 to 8 bytes, shifted in 64 bits so the top byte's bits are not lost before the mask.
      const uint64_t a = load<T>(s + i - 1), b = load<T>(s + i);
      return T(((a << (8 - r)) & ~lo) | ((b >> r) & lo));
    } else {
      return ((load<T>(s + i - 1) << (8 - r)) & ~lo) | ((load<T>(s + i) >> r) & lo);
    }
  }
};

// Fewer than 32 bytes from offset i: at most one step of each of 16, 8, 4, 2 and 1 bytes.
template <class Src>
ROP_AVX2 void shortRun(uint8_t* d, const Src& src, size_t i, size_t n) noexcept {
  if (n & 16) {
    put(d + i, src.template at<Wide16>(i), src.op);
    i += 16;
  }
  if (n & 8) {
    put(d + i, src.template at<uint64_t>(i), src.op);
    i += 8;
  }
  if (n & 4) {
    put(d + i, src.template at<uint32_t>(i), src.op);
    i += 4;
  }
  if (n & 2) {
    put(d + i, src.template at<uint16_t>(i), src.op);
    i += 2;
  }
  if (n & 1) put(d + i, src.template at<uint8_t>(i), src.op);
}

// n bytes of d from the source `src`: up to d's 32-byte boundary, then 128 and 32 bytes a step, then the
// rest. The four source registers of a 128-byte step are loaded before the first store, as in the SSE2
// loops.
template <class Src>
__attribute__((target("avx2"))) void run(uint8_t* __restrict d, const Src& src, size_t n) noexcept {
  size_t i = headBytes(d, n);
  if (i) shortRun(d, src, 0, i);
  for (; i + 128 <= n; i += 128) {
    const Wide32 s0 = src.template at<Wide32>(i), s1 = src.template at<Wide32>(i + 32),
                 s2 = src.template at<Wide32>(i + 64), s3 = src.template at<Wide32>(i + 96);
    put(d + i, s0, src.op);
    put(d + i + 32, s1, src.op);
    put(d + i + 64, s2, src.op);
    put(d + i + 96, s3, src.op);
  }
  for (; i + 32 <= n; i += 32) put(d + i, src.template at<Wide32>(i), src.op);
  if (i < n) shortRun(d, src, i, n - i);
}

// rop_frame.h's bytesOp and, for r = t % 8 from 1 to 7 with s already moved back by t / 8 bytes, its
// funnel.
template <class Op>
void bytesOp(uint8_t* __restrict d, const uint8_t* __restrict s, size_t n, const Op& op) noexcept {
  run(d, Straight<Op>{s, op}, n);
}
template <class Op>
void funnelBytes(uint8_t* __restrict d, const uint8_t* __restrict s, size_t n, int32_t r, const Op& op) noexcept {
  run(d, Funnel<Op>{s, op, r, 0x0101010101010101ull * (0xFFu >> r)}, n);
}

#undef ROP_AVX2

}  // namespace ropWide
