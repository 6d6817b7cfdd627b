// Byte-addressed plane loops for 8, 16, 24, 32 and 48 bits a pixel: rectangle and stencil fills and copies.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "raster/kernels/plane_kernels.h"

namespace plnDeep {

namespace {

// Walks stencil bits [bit0, bit0 + width) of one row a byte at a time. Bytes of ones go to full(pixel,
// bytes) in runs, other non-zero bytes to part(pixel, bits) with the bits outside the range cleared; pixel
// is the destination pixel (from 0) under the byte's top bit. Zero bytes are skipped, eight at a test.
template <class Full, class Part>
inline void forStencilBytes(const uint8_t* row, int32_t bit0, int32_t width, Full&& full, Part&& part) {
  const int32_t end = bit0 + width;
  const int32_t firstByte = bit0 >> 3, lastByte = (end - 1) >> 3;
  for (int32_t b = firstByte; b <= lastByte; ++b) {
    uint32_t bits = row[b];
    if (b == firstByte) bits &= 0xFFu >> (bit0 & 7);
    if (b == lastByte) bits &= (0xFF00u >> (((end - 1) & 7) + 1)) & 0xFFu;
    if (!bits) {
      uint64_t eight;  // the zero bytes that follow, eight at a test
      while (b + 8 < lastByte && (std::memcpy(&eight, row + b + 1, 8), eight == 0)) b += 8;
      continue;
    }
    if (bits == 0xFF) {
      int32_t n = 1;
      uint64_t eight;
      while (b + n + 8 <= lastByte && (std::memcpy(&eight, row + b + n, 8), eight == ~uint64_t(0))) n += 8;
      while (b + n < lastByte && row[b + n] == 0xFF) ++n;
      full(b * 8 - bit0, n);
      b += n - 1;
      continue;
    }
    part(b * 8 - bit0, bits);
  }
}

// Byte masks of 8-bit pixels in memory order: stencil bit 7 (the first pixel) selects the lowest byte.
constexpr std::array<uint64_t, 256> makeByteMasks() {
  std::array<uint64_t, 256> t{};
  for (uint32_t b = 0; b < 256; ++b)
    for (int k = 0; k < 8; ++k)
      if (b & (0x80u >> k)) {
        if constexpr (std::endian::native == std::endian::little) t[b] |= uint64_t(0xFF) << (8 * k);
        else t[b] |= uint64_t(0xFF) << (56 - 8 * k);
      }
  return t;
}
constexpr std::array<uint64_t, 256> kByteMask8 = makeByteMasks();

// The same for 24-bit pixels: three bytes a bit, eight pixels in three words.
struct Mask24 {
  uint64_t w[3];
};
constexpr std::array<Mask24, 256> makeByteMasks24() {
  std::array<Mask24, 256> t{};
  for (uint32_t b = 0; b < 256; ++b)
    for (int k = 0; k < 8; ++k)
      if (b & (0x80u >> k))
        for (int i = 3 * k; i < 3 * k + 3; ++i) {
          if constexpr (std::endian::native == std::endian::little) t[b].w[i / 8] |= uint64_t(0xFF) << (8 * (i % 8));
          else t[b].w[i / 8] |= uint64_t(0xFF) << (56 - 8 * (i % 8));
        }
  return t;
}
constexpr std::array<Mask24, 256> kByteMask24 = makeByteMasks24();

// Calls each(pixel) for every set bit of a stencil byte, from the top bit down.
template <class Each>
inline void forSetBits(int32_t pixel, uint32_t bits, Each&& each) {
  while (bits) {
    const int t = std::countl_zero(bits) - 24;
    each(pixel + t);
    bits &= ~(0x80u >> t);
  }
}

template <int N>
inline void storeValue(uint8_t* row, int32_t pixel, const uint8_t* value) {
  std::memcpy(row + std::ptrdiff_t(pixel) * N, value, N);
}

// A string move: on x86 processors with fast strings it writes whole cache lines without reading them
// first, as memset does (the inline 16-byte stores read every line before writing it).
inline void stringCopy(uint8_t* dst, const uint8_t* src, size_t n) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  asm volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(n) : : "memory");
#else
  std::memcpy(dst, src, n);
#endif
}

// Runs of 24- and 48-bit pixels from this many pixels on are string moves from a row of the value.
constexpr int32_t kLongRun = 2048;
constexpr size_t kLongRowBytes = 24576;  // 8,192 24-bit or 4,096 48-bit pixels: a 600 dpi row at once
// The row's extra bytes before a copy's start: a pixel boundary at any position in a 64-byte line lies
// within the first 64 pixels (3 bytes a pixel) or 32 (6 bytes, on even positions).
constexpr size_t kLongRowLead = 192;

// A row of kLongRowBytes of the value after kLongRowLead bytes of it, on a 64-byte boundary, one a
// thread, made again when the value changes.
template <int N>
const uint8_t* longRow(const uint8_t* value) {
  struct alignas(64) Row {
    uint8_t bytes[kLongRowLead + kLongRowBytes];
    uint8_t value[N];
    bool made = false;
  };
  thread_local Row row;
  if (!row.made || std::memcmp(row.value, value, N) != 0) {
    std::memcpy(row.value, value, N);
    for (size_t i = 0; i < sizeof row.bytes; i += N) std::memcpy(row.bytes + i, value, N);
    row.made = true;
  }
  return row.bytes;
}

// A long run as string moves whose source shares the destination's position in a cache line: the
// string move then writes whole lines without reading them, as memset does, where a source at another
// position in its line reads and splits lines (a seventh slower on AMD Zen 3).
template <int N>
void fillLong(uint8_t* p, size_t bytes, const uint8_t* value) {
  const uint8_t* row = longRow<N>(value);
  // The row is 64-byte aligned: the first pixel boundary at p's position in its line (even positions
  // only, for 6-byte pixels).
  const size_t want = reinterpret_cast<uintptr_t>(p) & (N == 6 ? 62 : 63);
  size_t o = 0;
  while ((o & 63) != want) o += N;
  for (; bytes > kLongRowBytes; bytes -= kLongRowBytes, p += kLongRowBytes) stringCopy(p, row + o, kLongRowBytes);
  stringCopy(p, row + o, bytes);
}

// Inlined into its callers: most calls fill a few pixels, where the call itself would cost as much.
template <int N>
[[gnu::always_inline]] inline void fillRow(uint8_t* p, int32_t n, const uint8_t* value) {
  if constexpr (N == 1) {
    std::memset(p, value[0], size_t(n));
  } else if constexpr (N == 2) {
    // Two pixels a 32-bit word, then one 16-bit store for an odd count.
    uint8_t pair[4] = {value[0], value[1], value[0], value[1]};
    uint32_t w;
    std::memcpy(&w, pair, 4);
    for (int32_t k = 0; k < n / 2; ++k) std::memcpy(p + 4 * k, &w, 4);
    if (n & 1) std::memcpy(p + 4 * (n / 2), value, 2);
  } else if constexpr (N == 4) {
    uint32_t w;
    std::memcpy(&w, value, 4);
    for (int32_t k = 0; k < n; ++k) std::memcpy(p + 4 * k, &w, 4);
  } else {
    // 24 and 48 bits: pixels do not fill words evenly; write a block of whole pixels a 32-bit multiple
    // long, then the remaining pixels as the start of one more block.
    constexpr int32_t per = N == 3 ? 32 : 16;  // pixels a block: 96 bytes either way
    if (n < per) {
      // Short runs (the edges and thin shapes most fills are made of) store pixel by pixel; 24-bit pixels
      // as 32-bit words whose fourth byte the next store overwrites, the last one as its three bytes.
      if constexpr (N == 3) {
        if (n <= 0) return;
        uint32_t word;
        const uint8_t four[4] = {value[0], value[1], value[2], value[0]};
        std::memcpy(&word, four, 4);
        for (int32_t k = 0; k + 1 < n; ++k) std::memcpy(p + std::ptrdiff_t(k) * 3, &word, 4);
        std::memcpy(p + std::ptrdiff_t(n - 1) * 3, value, 3);
      } else {
        for (int32_t k = 0; k < n; ++k) std::memcpy(p + std::ptrdiff_t(k) * N, value, N);
      }
      return;
    }
    if (n >= kLongRun) {
      fillLong<N>(p, size_t(n) * N, value);
      return;
    }
    uint8_t block[per * N];
    for (int32_t k = 0; k < per; ++k) std::memcpy(block + k * N, value, N);
    int32_t k = 0;
    for (; k + per <= n; k += per) std::memcpy(p + std::ptrdiff_t(k) * N, block, sizeof block);
    if (k < n) std::memcpy(p + std::ptrdiff_t(k) * N, block, size_t(n - k) * N);
  }
}

}  // namespace

template <int N>
void copyRect(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, const qzrRect_t& r) noexcept {
  if (r.left >= r.right || r.top >= r.bottom) return;
  const size_t n = size_t(r.right - r.left) * N;
  uint8_t* d = dst + std::ptrdiff_t(r.top) * dstStride + std::ptrdiff_t(r.left) * N;
  for (int32_t y = r.top; y < r.bottom; ++y, d += dstStride, src += srcStride) std::memcpy(d, src, n);
}

// A stretch of one to four pixels without a branch on its length: the first, second, second-to-last and
// last pixels (some of them the same pixel), each as whole-pixel stores that stay inside the stretch.
// Thin shapes (gradient rings, hair-lines) give rows of such stretches whose lengths vary unpredictably.
template <int N>
[[gnu::always_inline]] inline void fillShort(uint8_t* p, int32_t n, const uint8_t* value) {
  const int32_t l = n - 1;
  std::memcpy(p, value, N);
  std::memcpy(p + std::ptrdiff_t(std::min(1, l)) * N, value, N);
  std::memcpy(p + std::ptrdiff_t(std::max(0, l - 1)) * N, value, N);
  std::memcpy(p + std::ptrdiff_t(l) * N, value, N);
}

// Longer stretches out of line, so the loop over a row's stretches keeps a small frame.
template <int N>
[[gnu::noinline]] void fillLonger(uint8_t* p, int32_t n, const uint8_t* value) {
  fillRow<N>(p, n, value);
}

namespace {

// The value a span fill writes, in the forms its stores take: the pixel's bytes and, for 24-bit pixels,
// 16-byte windows of the repeated pixel at each byte phase (window j starts with byte j of the pixel).
template <int N>
struct SpanValue {
  uint8_t pixel[N];
  __m128i window[N == 3 ? 3 : 1];
  explicit SpanValue(const uint8_t* value) {
    std::memcpy(pixel, value, N);
    if constexpr (N == 3) {
      uint8_t bytes[48];
      for (int i = 0; i < 48; i += 3) std::memcpy(bytes + i, value, 3);
      // The window 16 k bytes into the repeated pixel has phase 16 k mod 3 = k mod 3.
      for (int k = 0; k < 3; ++k) window[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
    }
  }
};

// 16 bytes of ones, then 16 of zeros: the 16 bytes from 16 - m hold m ones first.
alignas(32) constexpr uint8_t kLeadingOnes[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// One to five 24-bit pixels as one 16-byte merge: the stretch's bytes take the value, the bytes after it
// in the window are written back as they were. The caller makes sure the window lies in the row.
[[gnu::always_inline]] inline void fillMerge24(uint8_t* p, int32_t n, const SpanValue<3>& v) {
  const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLeadingOnes + 16 - 3 * n));
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                   _mm_or_si128(_mm_and_si128(keep, v.window[0]), _mm_andnot_si128(keep, old)));
}

// Six or more 24-bit pixels (18 bytes and up) as 16-byte stores of the windows in turn, the last one
// ending on the stretch's last byte (its phase, 3 n - 16 mod 3, is 2); very long runs are string moves.
[[gnu::noinline]] void fillWindows24(uint8_t* p, int32_t n, const SpanValue<3>& v) {
  if (n >= kLongRun) {
    fillLong<3>(p, size_t(n) * 3, v.pixel);
    return;
  }
  uint8_t* const last = p + std::ptrdiff_t(n) * 3 - 16;
  for (; p + 48 <= last; p += 48) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v.window[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), v.window[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), v.window[2]);
  }
  for (int k = 0; p < last; ++k, p += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v.window[k]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), v.window[2]);
}

}  // namespace

// The stretches of a span-list row with positions in I (the 32-bit build computes in 32 bits wherever
// every position fits): pairs of positions (start, end), an unpaired last one opening nothing.
template <int N, class I>
[[gnu::always_inline]] inline bool fillSpansIn(uint8_t* row, const uint8_t* toggles, uint32_t count, I shift, int32_t left, int32_t right,
                 const SpanValue<N>& value) noexcept {
  bool wrote = false;
  for (uint32_t k = 0; k + 1 < count; k += 2) {
    uint16_t v[2];
    std::memcpy(v, toggles + 2 * size_t(k), 4);
    const I from = I(v[0]) + shift, pos = I(v[1]) + shift;
    // Compared before narrowing: a stretch is written only inside [left, right).
    const I a = std::max<I>(from, left), b = std::min<I>(pos, right);
    if (a < b) {
      uint8_t* p = row + std::ptrdiff_t(a) * N;
      const int32_t n = int32_t(b - a);
      if constexpr (N == 3) {
        // Up to five pixels in one merge when its 16 bytes end before `right` (six pixels on from the
        // stretch's start); the few short stretches nearer to it pixel by pixel.
        if (n >= 6) fillWindows24(p, n, value);
        else if (right - a >= 6) fillMerge24(p, n, value);
        else fillLonger<3>(p, n, value.pixel);
        wrote = true;
        if (pos >= right) break;
        continue;
      }
      if (n <= 4) fillShort<N>(p, n, value.pixel);
      else fillLonger<N>(p, n, value.pixel);
      wrote = true;
    }
    if (pos >= right) break;
  }
  return wrote;
}

template <int N>
bool fillSpans(uint8_t* row, const uint8_t* toggles, uint32_t count, int64_t shift, int32_t left, int32_t right,
               const uint8_t* value) noexcept {
  // Thin shapes give rows of a few short stretches: the whole row is one call, each stretch one fill.
  const SpanValue<N> v(value);
  if (shift >= int64_t(INT32_MIN) && shift <= int64_t(INT32_MAX) - 65535)
    return fillSpansIn<N, int32_t>(row, toggles, count, int32_t(shift), left, right, v);
  return fillSpansIn<N, int64_t>(row, toggles, count, shift, left, right, v);
}

namespace {

// Rows ahead whose destination a span-row fill asks for.
constexpr uint32_t kAhead = 16;

template <int N, class I>
bool fillSpanRowsIn(uint8_t* dst, std::ptrdiff_t stride, const uint8_t* table, const uint8_t* entries,
                    uint32_t entryCount, uint32_t row0, uint32_t rows, I shift, int32_t left, int32_t right,
                    const SpanValue<N>& value) noexcept {
  // Row r's positions run from the end of row r - 1 to its own end (cut to the array).
  uint32_t k = 0;
  if (row0 > 0) std::memcpy(&k, table + 4 * size_t(row0 - 1), 4);
  bool wrote = false;
  for (uint32_t r = 0; r < rows; ++r, dst += stride) {
    uint32_t end;
    std::memcpy(&end, table + 4 * (size_t(row0) + r), 4);
    if (r + kAhead < rows) {
      // Thin shapes touch each row at a few places: the lines of the row some rows on are asked for now,
      // at its first stretch and its last (a hint only, from addresses computed as integers).
      uint32_t from, to;
      std::memcpy(&from, table + 4 * (size_t(row0) + r + kAhead - 1), 4);
      std::memcpy(&to, table + 4 * (size_t(row0) + r + kAhead), 4);
      to = std::min(to, entryCount);
      if (from < to) {
        uint16_t first, last;
        std::memcpy(&first, entries + 2 * size_t(from), 2);
        std::memcpy(&last, entries + 2 * size_t(to >= from + 3 ? to - 3 : from), 2);
        const uintptr_t line = reinterpret_cast<uintptr_t>(dst) + uintptr_t(std::ptrdiff_t(kAhead) * stride);
        auto at = [&](uint16_t v) { return line + uintptr_t(std::min<I>(std::max<I>(I(v) + shift, left), right)) * N; };
        _mm_prefetch(reinterpret_cast<const char*>(at(first)), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(at(last)), _MM_HINT_T0);
      }
    }
    const uint32_t e = std::min(end, entryCount);
    if (k < e && fillSpansIn<N, I>(dst, entries + 2 * size_t(k), e - k, shift, left, right, value)) wrote = true;
    k = end;
  }
  return wrote;
}

}  // namespace

template <int N>
bool fillSpanRows(uint8_t* dst, std::ptrdiff_t stride, const uint8_t* table, const uint8_t* entries,
                  uint32_t entryCount, uint32_t row0, uint32_t rows, int64_t shift, int32_t left, int32_t right,
                  const uint8_t* value) noexcept {
  // Rings and bands give many rows of one or two short stretches each: one call for all of them, the
  // value's store forms made once.
  const SpanValue<N> v(value);
  if (shift >= int64_t(INT32_MIN) && shift <= int64_t(INT32_MAX) - 65535)
    return fillSpanRowsIn<N, int32_t>(dst, stride, table, entries, entryCount, row0, rows, int32_t(shift), left,
                                      right, v);
  return fillSpanRowsIn<N, int64_t>(dst, stride, table, entries, entryCount, row0, rows, shift, left, right, v);
}

template <int N>
void fillRect(uint8_t* dst, int32_t dstStride, const qzrRect_t& r, const uint8_t* value) noexcept {
  if (r.left >= r.right || r.top >= r.bottom) return;
  uint8_t* d = dst + std::ptrdiff_t(r.top) * dstStride + std::ptrdiff_t(r.left) * N;
  for (int32_t y = r.top; y < r.bottom; ++y, d += dstStride) fillRow<N>(d, r.right - r.left, value);
}

namespace {

template <int N>
void fillStencilRows(const uint8_t* st, int32_t stStride, int32_t bit0, uint8_t* dst, int32_t dstStride,
                     const qzrRect_t& r, const uint8_t* value) {
  if (r.left >= r.right || r.top >= r.bottom) return;
  const int32_t w = r.right - r.left;
  uint8_t* d = dst + std::ptrdiff_t(r.top) * dstStride + std::ptrdiff_t(r.left) * N;
  uint32_t quad = 0;
  uint64_t quad64 = 0;
  if constexpr (N == 1) {
    quad = uint32_t(value[0]) * 0x01010101u;
    quad64 = uint64_t(value[0]) * 0x0101010101010101ull;
  }
  uint64_t eight24[3] = {};  // eight pixels of the value
  if constexpr (N == 3) {
    uint8_t bytes[24];
    for (int i = 0; i < 24; i += 3) std::memcpy(bytes + i, value, 3);
    std::memcpy(eight24, bytes, sizeof bytes);
  }
  for (int32_t y = r.top; y < r.bottom; ++y, d += dstStride, st += stStride) {
    forStencilBytes(
        st, bit0, w, [&](int32_t pixel, int32_t bytes) { fillRow<N>(d + std::ptrdiff_t(pixel) * N, 8 * bytes, value); },
        [&](int32_t pixel, uint32_t bits) {
          if constexpr (N == 1) {
            if (pixel >= 0 && pixel + 8 <= w) {
              // All eight pixels lie in the rectangle: one merge under the byte's mask; pixels under
              // clear bits keep their bytes.
              uint64_t v;
              std::memcpy(&v, d + pixel, 8);
              v = (v & ~kByteMask8[bits]) | (quad64 & kByteMask8[bits]);
              std::memcpy(d + pixel, &v, 8);
              return;
            }
            // A nibble of ones is one 32-bit store of four value bytes.
            if ((bits & 0xF0) == 0xF0) {
              std::memcpy(d + pixel, &quad, 4);
              bits &= 0x0F;
            }
            if ((bits & 0x0F) == 0x0F) {
              std::memcpy(d + pixel + 4, &quad, 4);
              bits &= 0xF0;
            }
          }
          if constexpr (N == 3) {
            if (pixel >= 0 && pixel + 8 <= w) {
              // Eight pixels in three merges; pixels under clear bits keep their bytes.
              uint8_t* p = d + std::ptrdiff_t(pixel) * 3;
              const Mask24& m = kByteMask24[bits];
              for (int i = 0; i < 3; ++i) {
                uint64_t v;
                std::memcpy(&v, p + 8 * i, 8);
                v = (v & ~m.w[i]) | (eight24[i] & m.w[i]);
                std::memcpy(p + 8 * i, &v, 8);
              }
              return;
            }
          }
          forSetBits(pixel, bits, [&](int32_t k) { storeValue<N>(d, k, value); });
        });
  }
}

template <int N>
void copyStencilRows(const uint8_t* st, int32_t stStride, int32_t bit0, const uint8_t* src, int32_t srcStride,
                     uint8_t* dst, int32_t dstStride, const qzrRect_t& r) {
  if (r.left >= r.right || r.top >= r.bottom) return;
  const int32_t w = r.right - r.left;
  uint8_t* d = dst + std::ptrdiff_t(r.top) * dstStride + std::ptrdiff_t(r.left) * N;
  for (int32_t y = r.top; y < r.bottom; ++y, d += dstStride, st += stStride, src += srcStride) {
    forStencilBytes(
        st, bit0, w,
        [&](int32_t pixel, int32_t bytes) {
          std::memcpy(d + std::ptrdiff_t(pixel) * N, src + std::ptrdiff_t(pixel) * N, size_t(8 * bytes) * N);
        },
        [&](int32_t pixel, uint32_t bits) {
          if constexpr (N == 3) {
            if (pixel >= 0 && pixel + 8 <= w) {
              // Eight pixels in three merges; pixels under clear bits keep their bytes.
              uint8_t* p = d + std::ptrdiff_t(pixel) * 3;
              const uint8_t* q = src + std::ptrdiff_t(pixel) * 3;
              const Mask24& m = kByteMask24[bits];
              for (int i = 0; i < 3; ++i) {
                uint64_t v, u;
                std::memcpy(&v, p + 8 * i, 8);
                std::memcpy(&u, q + 8 * i, 8);
                v = (v & ~m.w[i]) | (u & m.w[i]);
                std::memcpy(p + 8 * i, &v, 8);
              }
              return;
            }
          }
          forSetBits(pixel, bits, [&](int32_t k) { std::memcpy(d + std::ptrdiff_t(k) * N, src + std::ptrdiff_t(k) * N, N); });
        });
  }
}

}  // namespace

// Aligned stencils: the row's first bit lies on pixel left & ~31, so pixel left is bit left & 31.
template <int N>
void copyStencil(const uint8_t* st, int32_t stStride, const uint8_t* src, int32_t srcStride, uint8_t* dst,
                 int32_t dstStride, const qzrRect_t& r) noexcept {
  copyStencilRows<N>(st, stStride, r.left & 31, src, srcStride, dst, dstStride, r);
}

template <int N>
void copyStencilOfs(const uint8_t* st, int32_t stStride, const uint8_t* src, int32_t srcStride, uint8_t* dst,
                    int32_t dstStride, const qzrRect_t& r, const qzrPoint_t& ofs) noexcept {
  const uint8_t* s = src + std::ptrdiff_t(ofs.y) * srcStride + std::ptrdiff_t(ofs.x) * N;
  copyStencilRows<N>(st + std::ptrdiff_t(ofs.y) * stStride, stStride, ofs.x, s, srcStride, dst, dstStride, r);
}

template <int N>
void fillStencil(const uint8_t* st, int32_t stStride, uint8_t* dst, int32_t dstStride, const qzrRect_t& r,
                 const uint8_t* value) noexcept {
  fillStencilRows<N>(st, stStride, r.left & 31, dst, dstStride, r, value);
}

template <int N>
void fillStencilOfs(const uint8_t* st, int32_t stStride, uint8_t* dst, int32_t dstStride, const qzrRect_t& r,
                    const uint8_t* value, const qzrPoint_t& ofs) noexcept {
  fillStencilRows<N>(st + std::ptrdiff_t(ofs.y) * stStride, stStride, ofs.x, dst, dstStride, r, value);
}

#define PLN_INSTANTIATE(N)                                                                                        \
  template void copyRect<N>(const uint8_t*, int32_t, uint8_t*, int32_t, const qzrRect_t&) noexcept;               \
  template void fillRect<N>(uint8_t*, int32_t, const qzrRect_t&, const uint8_t*) noexcept;                         \
  template bool fillSpans<N>(uint8_t*, const uint8_t*, uint32_t, int64_t, int32_t, int32_t, const uint8_t*) noexcept; \
  template bool fillSpanRows<N>(uint8_t*, std::ptrdiff_t, const uint8_t*, const uint8_t*, uint32_t, uint32_t,      \
                                uint32_t, int64_t, int32_t, int32_t, const uint8_t*) noexcept;                   \
  template void copyStencil<N>(const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*, int32_t,               \
                               const qzrRect_t&) noexcept;                                                        \
  template void copyStencilOfs<N>(const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*, int32_t,            \
                                  const qzrRect_t&, const qzrPoint_t&) noexcept;                                  \
  template void fillStencil<N>(const uint8_t*, int32_t, uint8_t*, int32_t, const qzrRect_t&, const uint8_t*) noexcept; \
  template void fillStencilOfs<N>(const uint8_t*, int32_t, uint8_t*, int32_t, const qzrRect_t&, const uint8_t*,   \
                                  const qzrPoint_t&) noexcept;
PLN_INSTANTIATE(1)
PLN_INSTANTIATE(2)
PLN_INSTANTIATE(3)
PLN_INSTANTIATE(4)
PLN_INSTANTIATE(6)
#undef PLN_INSTANTIATE

}  // namespace plnDeep
