// The frame every direct member runs: the clip walk, the nearest-neighbour mapping with its integer
// stepping, both mirrors and the re-use of rows that sample the same source row; and the two pixel kinds
// it runs over: packed rows of 1, 2 and 4 bits in big-endian words, and whole pixels of 1 to 6 bytes.
//
// Mapping (all values non-negative inside the caller's contract; products are formed in 64 bits so large
// surfaces map exactly): destination pixel (x, y) of a span [x0, x1) takes source column
// src.x + floor((x - left) * sw / W), or, mirrored, src.x + floor((x0 - left + x1 - 1 - x) * sw / W), so a
// mirrored span shows its own columns reversed in place; and source row src.y + floor((y - top) * sh / H),
// or, mirrored, src.y + floor((bottom - 1 - y) * sh / H), always from the rectangle's far edge.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "raster/kernels/row_bits.h"
#include "raster/kernels/row_copy.h"
#include "raster/kernels/vector_level.h"
#include "raster/rop/rop_blit.h"
#include "raster/rop/rop_ops.h"
#include "raster/rop/rop_wide.h"

namespace ropFrame {

// A row buffer of `bytes`, or null when it cannot be had (or a test refuses it): the member then computes
// every row from its source row, which gives the same output.
std::unique_ptr<uint8_t[]> rowBuffer(uint64_t bytes) noexcept;

// One span of one clip rectangle: destination columns x0 .. x0 + n - 1, the first source column and the
// horizontal error there; each destination pixel moves the source q columns and the error r (sw = qW + r).
struct Span {
  int32_t x0;
  int32_t n;
  int64_t sx0;
  int64_t e0;
  int64_t q, r, W;
};

// Source column stepping within a row.
struct Stepper {
  int64_t c, e;
  const Span& sp;
  explicit Stepper(const Span& s) noexcept : c(s.sx0), e(s.e0), sp(s) {}
  void step() noexcept {
    c += sp.q;
    e += sp.r;
    if (e >= sp.W) {
      e -= sp.W;
      ++c;
    }
  }
};

// ---- packed rows: B bits a pixel, 32 / B pixels in each big-endian word -------------------------------
using plnBits::loadBE;
using plnBits::storeBE;

// Writes source bits s (a big-endian word value) into the destination word at p under keep (bits kept
// from the destination): (D & keep) | (op(s, D) & ~keep).
template <class Op>
inline void putWord(uint8_t* p, uint32_t s, uint32_t keep, const Op& op) noexcept {
  if constexpr (!Op::readsDst) {
    if (keep == 0) {
      storeBE(p, op(s, 0u));
      return;
    }
  }
  const uint32_t d = loadBE(p);
  storeBE(p, (d & keep) | (op(s, d) & ~keep));
}

// The same for the source word at s in memory order, keep given as a big-endian word value.
template <class Op>
inline void putWordNative(uint8_t* p, const uint8_t* s, uint32_t keep, const Op& op) noexcept {
  const uint32_t k = plnBits::toMemory(keep), sv = plnBits::loadNative(s);
  if constexpr (!Op::readsDst) {
    if (k == 0) {
      const uint32_t v = op(sv, 0u);
      std::memcpy(p, &v, 4);
      return;
    }
  }
  const uint32_t dv = plnBits::loadNative(p), v = (dv & k) | (op(sv, dv) & ~k);
  std::memcpy(p, &v, 4);
}

// Sixteen bytes in one SSE2 register (the baseline of both widths), as two 64-bit lanes; the operations
// and shifts below are lane-wise.
using Wide = uint64_t __attribute__((vector_size(16)));
inline Wide loadWide(const uint8_t* p) noexcept {
  Wide v;
  std::memcpy(&v, p, 16);
  return v;
}
inline void storeWide(uint8_t* p, Wide v) noexcept { std::memcpy(p, &v, 16); }
// The destination register an operation combines with (zero when it ignores the destination).
template <class Op>
inline Wide loadDst(const uint8_t* p) noexcept {
  if constexpr (Op::readsDst) return loadWide(p);
  else return Wide{};
}

// Bytes [0, n) of d combined with those of s. Every operation is bitwise, so a span of pixels is one
// string of bytes, taken 64, 16, 8 and 4 at a time (a span of whole words needs no byte steps); no byte
// outside it is touched. Unaligned moves cost less than walking each row to an alignment boundary.
template <class Op>
inline void bytesOp(uint8_t* __restrict d, const uint8_t* __restrict s, size_t n, const Op& op) noexcept {
  if constexpr (std::is_same_v<Op, ropOp::Copy>) {
    plnBits::copyRow(d, s, n);
  } else {
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
      const Wide r0 = op(loadWide(s + i), loadDst<Op>(d + i)), r1 = op(loadWide(s + i + 16), loadDst<Op>(d + i + 16)),
                 r2 = op(loadWide(s + i + 32), loadDst<Op>(d + i + 32)),
                 r3 = op(loadWide(s + i + 48), loadDst<Op>(d + i + 48));
      storeWide(d + i, r0);
      storeWide(d + i + 16, r1);
      storeWide(d + i + 32, r2);
      storeWide(d + i + 48, r3);
    }
    for (; i + 16 <= n; i += 16) {
      Wide sv, dv{};
      std::memcpy(&sv, s + i, 16);
      if constexpr (Op::readsDst) std::memcpy(&dv, d + i, 16);
      dv = op(sv, dv);
      std::memcpy(d + i, &dv, 16);
    }
    for (; i + 8 <= n; i += 8) {
      uint64_t sv, dv = 0;
      std::memcpy(&sv, s + i, 8);
      if constexpr (Op::readsDst) std::memcpy(&dv, d + i, 8);
      dv = op(sv, dv);
      std::memcpy(d + i, &dv, 8);
    }
    for (; i + 4 <= n; i += 4) {
      uint32_t sv, dv = 0;
      std::memcpy(&sv, s + i, 4);
      if constexpr (Op::readsDst) std::memcpy(&dv, d + i, 4);
      dv = op(sv, dv);
      std::memcpy(d + i, &dv, 4);
    }
    for (; i < n; ++i) d[i] = op(s[i], d[i]);
  }
}

// The span's inner bytes for a shift of t bits, as a string of bytes: destination byte j of the span is
// bits 8j - t onwards of the source string, that is (b[q - 1] << (8 - r)) | (b[q] >> r) with
// q = j - t / 8 and r = t % 8. Eight bytes at a time in a little-endian register, where whole-register
// shifts leak bits between neighbouring bytes that the per-byte masks take out again. Reads only bytes
// q - 1 .. q + 7, so no source word outside those the word funnel reads. This form takes r from 1 to 7
// and the source string already moved back by t / 8 bytes (funnelBytes, below, does both).
template <class Op>
inline void funnelBytesWithin(uint8_t* __restrict d, const uint8_t* __restrict s, size_t n, int32_t r,
                              const Op& op) noexcept {
  const uint64_t lo = 0x0101010101010101ull * (0xFFu >> r);
  const uint64_t hi = 0x0101010101010101ull * ((0xFF00u >> r) & 0xFFu);
  const uint32_t lo8 = 0xFFu >> r;
  const uint8_t* before = s - 1;  // b[q - 1]
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // The same in two 64-bit lanes: the leak between lanes is a leak between bytes, masked alike.
    // Steps of 64, 16, 8 and 4 bytes, unaligned, as bytesOp.
    const Wide loW = Wide{} | lo, hiW = Wide{} | hi;
    auto funnel = [&](size_t at) noexcept {
      return ((loadWide(before + at) << (8 - r)) & hiW) | ((loadWide(s + at) >> r) & loW);
    };
    for (; i + 64 <= n; i += 64) {
      const Wide r0 = op(funnel(i), loadDst<Op>(d + i)), r1 = op(funnel(i + 16), loadDst<Op>(d + i + 16)),
                 r2 = op(funnel(i + 32), loadDst<Op>(d + i + 32)), r3 = op(funnel(i + 48), loadDst<Op>(d + i + 48));
      storeWide(d + i, r0);
      storeWide(d + i + 16, r1);
      storeWide(d + i + 32, r2);
      storeWide(d + i + 48, r3);
    }
    for (; i + 16 <= n; i += 16) {
      Wide a, b, dv{};
      std::memcpy(&a, before + i, 16);
      std::memcpy(&b, s + i, 16);
      const Wide sv = ((a << (8 - r)) & hiW) | ((b >> r) & loW);
      if constexpr (Op::readsDst) std::memcpy(&dv, d + i, 16);
      dv = op(sv, dv);
      std::memcpy(d + i, &dv, 16);
    }
    for (; i + 8 <= n; i += 8) {
      uint64_t a, b, dv = 0;
      std::memcpy(&a, before + i, 8);
      std::memcpy(&b, s + i, 8);
      const uint64_t sv = ((a << (8 - r)) & hi) | ((b >> r) & lo);
      if constexpr (Op::readsDst) std::memcpy(&dv, d + i, 8);
      dv = op(sv, dv);
      std::memcpy(d + i, &dv, 8);
    }
    const uint32_t lo4 = uint32_t(lo), hi4 = uint32_t(hi);
    for (; i + 4 <= n; i += 4) {
      uint32_t a, b, dv = 0;
      std::memcpy(&a, before + i, 4);
      std::memcpy(&b, s + i, 4);
      const uint32_t sv = ((a << (8 - r)) & hi4) | ((b >> r) & lo4);
      if constexpr (Op::readsDst) std::memcpy(&dv, d + i, 4);
      dv = op(sv, dv);
      std::memcpy(d + i, &dv, 4);
    }
  }
  for (; i < n; ++i) {
    const uint8_t sv = uint8_t(((uint32_t(before[i]) << (8 - r)) & ~lo8) | (uint32_t(s[i]) >> r));
    d[i] = op(sv, d[i]);
  }
}

// The byte loops a Same member runs, chosen once a call: the SSE2 forms above, or with `wide` their
// 32-byte AVX2 forms (rop_wide.h).
template <class Op>
inline void bytesOp(uint8_t* __restrict d, const uint8_t* __restrict s, size_t n, const Op& op, bool wide) noexcept {
  if constexpr (!std::is_same_v<Op, ropOp::Copy>) {
    if (wide && n >= 32) {
      ropWide::bytesOp(d, s, n, op);
      return;
    }
  }
  bytesOp(d, s, n, op);
}

template <class Op>
inline void funnelBytes(uint8_t* __restrict d, const uint8_t* __restrict s, size_t n, int32_t t, const Op& op,
                        bool wide) noexcept {
  const int32_t r = t & 7;
  s -= t >> 3;
  if (r == 0) {  // a shift of whole bytes: the source string from a byte further on
    bytesOp(d, s, n, op, wide);
    return;
  }
  if (wide && n >= 32) ropWide::funnelBytes(d, s, n, r, op);
  else funnelBytesWithin(d, s, n, r, op);
}

template <int B>
struct Packed {
  static constexpr bool kPacked = true;
  static constexpr int32_t P = 32 / B;
  static constexpr int32_t kLog2P = B == 1 ? 5 : B == 2 ? 4 : 3;
  static constexpr uint32_t kPixel = (1u << B) - 1;
  using Elem = uint32_t;

  // The most destination words a span as wide as the rectangle can touch, at any first bit position.
  static uint64_t bufferBytes(int64_t W) noexcept { return uint64_t((W + P - 2) / P + 1) * 4; }

  // Bit distance from a source pixel's position in its word to its destination pixel's position; the same
  // for every span and row of a Same blit.
  static int32_t shift(const qzrRect_t& R, const qzrSurface_t& dst, const qzrSurface_t& src) noexcept {
    return B * plnBits::floorMod(int64_t(R.left) - dst.x - src.x, P);
  }

  struct Row {
    ptrdiff_t firstWord;  // destination word holding x0, from the row start
    int32_t I;            // bit position of x0 in it
    int32_t words;        // destination words the span covers
    uint32_t keepFirst;   // bits before the span in its first word
    uint32_t keepLast;    // bits after the span in its last word
    ptrdiff_t srcWord;    // Same: source word whose high bits feed destination word 0
    bool readBefore;      // Same: destination word 0 also takes the low bits of the word before srcWord
    bool readLast;        // Same: the last destination word takes bits of its own source word
    uint32_t keep(int32_t k) const noexcept { return (k == 0 ? keepFirst : 0) | (k == words - 1 ? keepLast : 0); }
  };

  static Row layout(const qzrSurface_t& dst, const Span& sp, int32_t t) noexcept {
    Row r;
    const int64_t dx = int64_t(sp.x0) - dst.x;
    r.firstWord = ptrdiff_t(dx >> kLog2P);
    r.I = B * int32_t(dx & (P - 1));
    const int64_t bits = int64_t(B) * sp.n;
    r.words = int32_t((r.I + bits - 1) / 32 + 1);
    r.keepFirst = r.I ? ~(0xFFFFFFFFu >> r.I) : 0u;
    const int32_t end = int32_t((r.I + bits) % 32);
    r.keepLast = end ? 0xFFFFFFFFu >> end : 0u;
    r.readBefore = r.I < t;
    r.srcWord = ptrdiff_t(sp.sx0 >> kLog2P) + (r.readBefore ? 1 : 0);
    r.readLast = int32_t((r.I + bits - 1) % 32) >= t;
    return r;
  }

  // Same variant: the span's bits move as one bit string, each destination word the funnel of two
  // consecutive source words; no source word past the one holding the span's last pixel is read.
  template <class Op>
  static void rowSame(uint8_t* d, const uint8_t* s, const Row& r, const Span&, int32_t t, const Op& op,
                      bool wide) noexcept {
    d += r.firstWord * 4;
    s += r.srcWord * 4;
    const int32_t L = r.words;
    if (t == 0) {
      // Every operation is bitwise, so the words need no byte swap: the span is one string of bytes, and
      // an edge word that keeps destination bits combines under its mask in memory order.
      if (L == 1) {
        putWordNative(d, s, r.keepFirst | r.keepLast, op);
        return;
      }
      size_t from = 0, to = size_t(L) * 4;
      if (r.keepFirst) {
        putWordNative(d, s, r.keepFirst, op);
        from = 4;
      }
      if (r.keepLast) to -= 4;
      bytesOp(d + from, s + from, to - from, op, wide);
      // The last word after the others, whose loads have brought its cache lines in.
      if (r.keepLast) putWordNative(d + to, s + to, r.keepLast, op);
      return;
    }
    const int32_t lt = 32 - t;
    uint32_t prev = r.readBefore ? loadBE(s - 4) : 0u;
    if (L == 1) {
      const uint32_t cur = r.readLast ? loadBE(s) : 0u;
      putWord(d, (prev << lt) | (cur >> t), r.keepFirst | r.keepLast, op);
      return;
    }
    uint32_t cur = loadBE(s);
    putWord(d, (prev << lt) | (cur >> t), r.keepFirst, op);
    prev = cur;
    if (L > 2) {
      funnelBytes(d + 4, s + 4, size_t(L - 2) * 4, t, op, wide);
      prev = loadBE(s + 4 * (L - 2));
    }
    cur = r.readLast ? loadBE(s + 4 * (L - 1)) : 0u;
    putWord(d + 4 * (L - 1), (prev << lt) | (cur >> t), r.keepLast, op);
  }

  // Same variant at t = 0 over `rows` rows whose spans are one string of bytes: source and destination
  // rows follow one another at a stride of exactly the span's words (coverage and clip masks of one
  // band), walked in order at equal heights. The string is combined at once, then each row's edge words
  // are written again from the destination words saved before, under their keep masks, as rowSame
  // writes them; so every word ends as rowSame leaves it, and no other word is touched.
  template <class Op>
  static void blockSame(uint8_t* d, const uint8_t* s, const Row& r, int32_t rows, const Op& op, bool wide) noexcept {
    d += r.firstWord * 4;
    s += r.srcWord * 4;
    const size_t rowBytes = size_t(r.words) * 4, lastAt = rowBytes - 4;
    constexpr int32_t kChunk = 64;  // rows whose edge words are saved at a time
    uint32_t first[kChunk], last[kChunk];
    for (int32_t y = 0; y < rows; y += kChunk) {
      const int32_t m = rows - y < kChunk ? rows - y : kChunk;
      uint8_t* dc = d + size_t(y) * rowBytes;
      const uint8_t* sc = s + size_t(y) * rowBytes;
      for (int32_t k = 0; k < m; ++k) {
        first[k] = plnBits::loadNative(dc + size_t(k) * rowBytes);
        last[k] = plnBits::loadNative(dc + size_t(k) * rowBytes + lastAt);
      }
      bytesOp(dc, sc, size_t(m) * rowBytes, op, wide);
      for (int32_t k = 0; k < m; ++k) {
        uint8_t* p = dc + size_t(k) * rowBytes;
        const uint8_t* q = sc + size_t(k) * rowBytes;
        if (r.keepFirst) restoreWord(p, q, first[k], r.keepFirst, op);
        if (r.keepLast) restoreWord(p + lastAt, q + lastAt, last[k], r.keepLast, op);
      }
    }
  }
  // The word at p as putWordNative writes it over the stored value dv.
  template <class Op>
  static void restoreWord(uint8_t* p, const uint8_t* s, uint32_t dv, uint32_t keep, const Op& op) noexcept {
    const uint32_t k = plnBits::toMemory(keep), v = (dv & k) | (op(plnBits::loadNative(s), dv) & ~k);
    std::memcpy(p, &v, 4);
  }

  // Scaled and Mirror variants: pixel by pixel from the stepping, gathered into destination words (the
  // Mirror variant fills them right to left); each gathered word is also the row buffer's word k.
  template <int V, class Op>
  static void rowStep(uint8_t* d, const uint8_t* s, const Row& r, const Span& sp, const Op& op,
                      uint32_t* buf) noexcept {
    d += r.firstWord * 4;
    Stepper st(sp);
    // The source word is loaded again only when the stepping leaves it.
    ptrdiff_t word = ptrdiff_t(st.c >> kLog2P);
    uint32_t w = loadBE(s + word * 4);
    auto pixel = [&]() noexcept {
      const ptrdiff_t at = ptrdiff_t(st.c >> kLog2P);
      if (at != word) {
        word = at;
        w = loadBE(s + word * 4);
      }
      return (w >> (32 - B - B * int32_t(st.c & (P - 1)))) & kPixel;
    };
    auto emit = [&](int32_t k, uint32_t acc) noexcept {
      if (buf) buf[k] = acc;
      putWord(d + 4 * k, acc, r.keep(k), op);
    };
    uint32_t acc = 0;
    bool pending = false;
    if constexpr (V == ropVariantMirror) {
      const int64_t last = r.I + int64_t(B) * (sp.n - 1);
      int32_t k = int32_t(last / 32), q = int32_t(last % 32);
      for (int32_t j = 0; j < sp.n; ++j) {
        acc |= pixel() << (32 - B - q);
        pending = true;
        st.step();
        if (q == 0) {
          emit(k--, acc);
          acc = 0;
          pending = false;
          q = 32 - B;
        } else {
          q -= B;
        }
      }
      if (pending) emit(k, acc);
    } else {
      int32_t k = 0, q = r.I;
      for (int32_t j = 0; j < sp.n; ++j) {
        acc |= pixel() << (32 - B - q);
        pending = true;
        st.step();
        q += B;
        if (q == 32) {
          emit(k++, acc);
          acc = 0;
          pending = false;
          q = 0;
        }
      }
      if (pending) emit(k, acc);
    }
  }

  // Row re-use by copying the span of the row written just before (operations that ignore D).
  static void reuseCopy(uint8_t* d, const uint8_t* prev, const Row& r, const Span&) noexcept {
    d += r.firstWord * 4;
    prev += r.firstWord * 4;
    const ropOp::Copy copy;
    if (r.words == 1) {
      putWord(d, loadBE(prev), r.keepFirst | r.keepLast, copy);
      return;
    }
    putWord(d, loadBE(prev), r.keepFirst, copy);
    plnBits::copyRow(d + 4, prev + 4, size_t(r.words - 2) * 4);
    putWord(d + 4 * (r.words - 1), loadBE(prev + 4 * (r.words - 1)), r.keepLast, copy);
  }

  // Row re-use through the buffer of the last computed row (operations that read D).
  template <class Op>
  static void reuseBuf(uint8_t* d, const uint32_t* buf, const Row& r, const Span&, const Op& op) noexcept {
    d += r.firstWord * 4;
    for (int32_t k = 0; k < r.words; ++k) putWord(d + 4 * k, buf[k], r.keep(k), op);
  }
};

// ---- whole pixels of N bytes --------------------------------------------------------------------------

template <int N>
struct Bytes {
  static constexpr bool kPacked = false;
  // One pixel in a register: its N bytes in memory order, any further bytes zero and never stored.
  using Unit = std::conditional_t<N == 1, uint8_t, std::conditional_t<N == 2, uint16_t,
               std::conditional_t<N <= 4, uint32_t, uint64_t>>>;
  using Elem = uint8_t;
  static Unit load(const uint8_t* p) noexcept {
    Unit v = 0;
    std::memcpy(&v, p, N);
    return v;
  }
  static void store(uint8_t* p, Unit v) noexcept { std::memcpy(p, &v, N); }

  static uint64_t bufferBytes(int64_t W) noexcept { return uint64_t(W) * N; }
  static int32_t shift(const qzrRect_t&, const qzrSurface_t&, const qzrSurface_t&) noexcept { return 0; }

  struct Row {
    ptrdiff_t offset;  // byte of x0 in its row
  };
  static Row layout(const qzrSurface_t& dst, const Span& sp, int32_t) noexcept {
    return {ptrdiff_t(int64_t(sp.x0) - dst.x) * N};
  }

  template <class Op>
  static void rowSame(uint8_t* d, const uint8_t* s, const Row& r, const Span& sp, int32_t, const Op& op,
                      bool wide) noexcept {
    bytesOp(d + r.offset, s + ptrdiff_t(sp.sx0) * N, size_t(sp.n) * N, op, wide);
  }

  // Buffer element k holds the source pixel (in the destination's format) that fed destination pixel
  // x0 + k. `fetch(row, column)` gives that pixel: the source pixel itself for the direct pairs, a palette
  // entry or a converted pixel for the others.
  template <int V, class Op, class Fetch>
  static void rowStepWith(uint8_t* d, const uint8_t* s, const Row& r, const Span& sp, const Op& op, uint8_t* buf,
                          const Fetch& fetch) noexcept {
    d += r.offset;
    Stepper st(sp);
    for (int32_t j = 0; j < sp.n; ++j) {
      const Unit sv = fetch(s, st.c);
      const ptrdiff_t k = V == ropVariantMirror ? sp.n - 1 - j : j;
      if (buf) store(buf + k * N, sv);
      uint8_t* p = d + k * N;
      Unit dv = 0;
      if constexpr (Op::readsDst) dv = load(p);
      store(p, op(sv, dv));
      st.step();
    }
  }
  template <int V, class Op>
  static void rowStep(uint8_t* d, const uint8_t* s, const Row& r, const Span& sp, const Op& op,
                      uint8_t* buf) noexcept {
    rowStepWith<V>(d, s, r, sp, op, buf, [](const uint8_t* row, int64_t c) { return load(row + ptrdiff_t(c) * N); });
  }

  static void reuseCopy(uint8_t* d, const uint8_t* prev, const Row& r, const Span& sp) noexcept {
    plnBits::copyRow(d + r.offset, prev + r.offset, size_t(sp.n) * N);
  }

  template <class Op>
  static void reuseBuf(uint8_t* d, const uint8_t* buf, const Row& r, const Span& sp, const Op& op) noexcept {
    bytesOp(d + r.offset, buf, size_t(sp.n) * N, op);
  }
};

template <int Bits> struct KindOf;
template <> struct KindOf<1> { using type = Packed<1>; };
template <> struct KindOf<2> { using type = Packed<2>; };
template <> struct KindOf<4> { using type = Packed<4>; };
template <> struct KindOf<8> { using type = Bytes<1>; };
template <> struct KindOf<16> { using type = Bytes<2>; };
template <> struct KindOf<24> { using type = Bytes<3>; };
template <> struct KindOf<32> { using type = Bytes<4>; };
template <> struct KindOf<48> { using type = Bytes<6>; };

// ---- the frame ---------------------------------------------------------------------------------------
template <class K, int V, class Op>
void run(const K& kind, const qzrSurface_t& dst, const qzrSurface_t& src, const qzrRect_t& R, const qzrRect_t* clips,
         int32_t clipCount, const Op& op, int32_t vClass, int32_t vMirror) noexcept {
  if (clipCount <= 0 || clips == nullptr) return;
  const int64_t W = int64_t(R.right) - R.left, H = int64_t(R.bottom) - R.top;
  if (W <= 0 || H <= 0) return;
  const int64_t sw = src.width;
  const int64_t sh = src.height < 0 ? -int64_t(src.height) : int64_t(src.height);

  // Same members compute every row; the others re-use a row whose source row repeats, which only happens
  // when the destination is taller than the source.
  const bool reuse = V != ropVariantSame && vClass == 1;
  std::unique_ptr<uint8_t[]> buffer;
  if (reuse && Op::readsDst) buffer = rowBuffer(K::bufferBytes(W));
  auto* buf = reinterpret_cast<typename K::Elem*>(buffer.get());

  const int32_t t = V == ropVariantSame ? K::shift(R, dst, src) : 0;
  const bool wide = V == ropVariantSame && rasterVectorLevel() == rasterVectorLevel_t::Avx2;
  const int64_t vq = sh / H, vr = sh % H;
  for (int32_t i = 0; i < clipCount; ++i) {
    const qzrRect_t& c = clips[i];
    const int32_t x0 = c.left > R.left ? c.left : R.left, x1 = c.right < R.right ? c.right : R.right;
    const int32_t y0 = c.top > R.top ? c.top : R.top, y1 = c.bottom < R.bottom ? c.bottom : R.bottom;
    if (x0 >= x1 || y0 >= y1) continue;

    Span sp;
    sp.x0 = x0;
    sp.n = x1 - x0;
    const int64_t u = (int64_t(x0) - R.left) * sw;
    sp.sx0 = src.x + u / W;
    sp.e0 = u % W;
    sp.q = sw / W;
    sp.r = sw % W;
    sp.W = W;
    const typename K::Row row = K::layout(dst, sp, t);

    const int64_t v = (vMirror ? int64_t(R.bottom) - y1 : int64_t(y0) - R.top) * sh;
    int64_t srow = src.y + v / H, ve = v % H;
    const ptrdiff_t dStep = vMirror ? -ptrdiff_t(dst.stride) : ptrdiff_t(dst.stride);
    uint8_t* d = dst.data + ptrdiff_t(int64_t(vMirror ? y1 - 1 : y0) - dst.y) * dst.stride;
    if constexpr (V == ropVariantSame && K::kPacked) {
      // Rows that are one string of bytes in both planes (see blockSame).
      if (t == 0 && !vMirror && sh == H && row.words >= 2 && y1 - y0 >= 2 && dst.stride == src.stride &&
          int64_t(dst.stride) == int64_t(row.words) * 4) {
        kind.blockSame(d, src.data + ptrdiff_t(srow) * src.stride, row, y1 - y0, op, wide);
        continue;
      }
    }
    const uint8_t* prev = nullptr;
    int64_t lastRow = 0;
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* s = src.data + ptrdiff_t(srow) * src.stride;
      if constexpr (V == ropVariantSame) {
        kind.rowSame(d, s, row, sp, t, op, wide);
      } else {
        const bool repeated = reuse && prev != nullptr && srow == lastRow;
        if constexpr (!Op::readsDst) {
          if (repeated) kind.reuseCopy(d, prev, row, sp);
          else kind.template rowStep<V>(d, s, row, sp, op, buf);
        } else {
          if (repeated && buf) kind.reuseBuf(d, buf, row, sp, op);
          else kind.template rowStep<V>(d, s, row, sp, op, buf);
        }
      }
      prev = d;
      lastRow = srow;
      d += dStep;
      srow += vq;
      ve += vr;
      if (ve >= H) {
        ve -= H;
        ++srow;
      }
    }
  }
}

// A member: the kind's rows under its set's operation, or for the argument set the operation of the code
// it is given.
template <int Set, int V, class K>
void withSet(const K& kind, const qzrSurface_t& dst, const qzrSurface_t& src, const qzrRect_t& rect,
             const qzrRect_t* clips, int32_t clipCount, int32_t rop, int32_t vClass, int32_t vMirror) noexcept {
  if constexpr (Set == ropSetSrcCopy) {
    run<K, V>(kind, dst, src, rect, clips, clipCount, ropOp::Copy{}, vClass, vMirror);
  } else if constexpr (Set == ropSetNotSrcCopy) {
    run<K, V>(kind, dst, src, rect, clips, clipCount, ropOp::NotSrc{}, vClass, vMirror);
  } else if constexpr (Set == ropSetDstAndNotSrc) {
    run<K, V>(kind, dst, src, rect, clips, clipCount, ropOp::DstAndNotSrc{}, vClass, vMirror);
  } else if constexpr (Set == ropSetSrcPaint) {
    run<K, V>(kind, dst, src, rect, clips, clipCount, ropOp::SrcPaint{}, vClass, vMirror);
  } else {
    // The operation is chosen once per call; the two codes the callers pass get their own loops.
    switch (rop) {
      case 0x88: run<K, V>(kind, dst, src, rect, clips, clipCount, ropOp::And{}, vClass, vMirror); return;
      case 0x66: run<K, V>(kind, dst, src, rect, clips, clipCount, ropOp::Xor{}, vClass, vMirror); return;
      default:
        if (ropOp::isSrcDstCode(rop))
          run<K, V>(kind, dst, src, rect, clips, clipCount, ropOp::Truth(uint32_t(rop) & 0xF), vClass, vMirror);
        return;
    }
  }
}

}  // namespace ropFrame

template <int Set, int Bits, int Variant>
void ropBltDirect(const qzrSurface_t& dst, const qzrSurface_t& src, const qzrRect_t& rect, const qzrRect_t* clips,
                  int32_t clipCount, int32_t rop, int32_t, int32_t vClass, int32_t, int32_t vMirror) noexcept {
  using K = typename ropFrame::KindOf<Bits>::type;
  ropFrame::withSet<Set, Variant>(K{}, dst, src, rect, clips, clipCount, rop, vClass, vMirror);
}

#define ROP_INSTANTIATE_DIRECT_VARIANT(SET, BITS, V)                                                     \
  template void ropBltDirect<SET, BITS, V>(const qzrSurface_t&, const qzrSurface_t&, const qzrRect_t&,     \
                                           const qzrRect_t*, int32_t, int32_t, int32_t, int32_t, int32_t, \
                                           int32_t) noexcept;
#define ROP_INSTANTIATE_DIRECT_SET(SET, BITS)    \
  ROP_INSTANTIATE_DIRECT_VARIANT(SET, BITS, 0)   \
  ROP_INSTANTIATE_DIRECT_VARIANT(SET, BITS, 1)   \
  ROP_INSTANTIATE_DIRECT_VARIANT(SET, BITS, 2)
#define ROP_INSTANTIATE_DIRECT(BITS)            \
  ROP_INSTANTIATE_DIRECT_SET(0, BITS)           \
  ROP_INSTANTIATE_DIRECT_SET(1, BITS)           \
  ROP_INSTANTIATE_DIRECT_SET(2, BITS)           \
  ROP_INSTANTIATE_DIRECT_SET(3, BITS)           \
  ROP_INSTANTIATE_DIRECT_SET(4, BITS)
