// The CLUT image kernels. Every member is one template over (inputs, outputs, grid type); its loops are
// instantiated per (source sample, destination sample, source order, destination order) and collected
// in a constexpr table, so the only per-call decision is one table index.
#include "color/cmm_clut_kernels.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "raster/kernels/vector_level.h"

namespace {

// Channel orders as the loops see them. Identity reads/writes sample k at offset k; Reverse3 is the
// three-channel reverse order read or written at offsets 2, 1, 0 whatever the map says; Mapped goes
// through the channel map; Zero writes the single output at offset 0.
enum Order : int { kIdentity = 0, kReverse3 = 1, kMapped = 2, kZero = 3 };

int orderOf(uint32_t format) {
  if (format & CMM_PIXELS_REVERSED) return kReverse3;
  if (format & CMM_PIXELS_REORDERED) return kMapped;
  return kIdentity;
}

// The source order a member's loops distinguish: only the three-input members read a reverse-ordered
// source at fixed offsets; everyone else reads it through its map.
constexpr int sourceOrder(int n, int order) { return order == kReverse3 && n != 3 ? kMapped : order; }
// Likewise for the destination: the three- and four-input three-output members write reverse order at
// offsets 2, 1, 0 (so a fourth channel keeps its value), the three-input one-output members always
// write sample 0.
constexpr int destinationOrder(int n, int m, int order) {
  if (n == 3 && m == 1) return kZero;
  if (order == kReverse3 && !(m == 3 && (n == 3 || n == 4))) return kMapped;
  return order;
}

template <class T>
constexpr uint32_t kFull = sizeof(T) == 1 ? 255u : 65535u;

// Where the walk starts and how it steps, in samples of each buffer. A conversion in place walks
// backwards along whichever axis the destination's steps grow on, so no pixel is overwritten unread.
struct Walk {
  ptrdiff_t sPixel, dPixel, sRow, dRow;
  ptrdiff_t sStart, dStart;  // samples from `data`
  uint32_t width, rows;
};

Walk walkOf(const cmmPixels& s, const cmmPixels& d) {
  Walk w{};
  w.width = s.width < d.width ? s.width : d.width;
  w.rows = s.rows < d.rows ? s.rows : d.rows;
  w.sPixel = ptrdiff_t(s.pixelStride);
  w.dPixel = ptrdiff_t(d.pixelStride);
  w.sRow = ptrdiff_t(s.rowStride);
  w.dRow = ptrdiff_t(d.rowStride);
  if (w.width == 0 || w.rows == 0 || s.data != d.data) return w;
  if (uint64_t(s.pixelStride) * s.bytesPerSample < uint64_t(d.pixelStride) * d.bytesPerSample) {
    w.sStart += ptrdiff_t(w.width - 1) * w.sPixel;
    w.dStart += ptrdiff_t(w.width - 1) * w.dPixel;
    w.sPixel = -w.sPixel;
    w.dPixel = -w.dPixel;
  }
  if (uint64_t(s.rowStride) * s.bytesPerSample < uint64_t(d.rowStride) * d.bytesPerSample) {
    w.sStart += ptrdiff_t(w.rows - 1) * w.sRow;
    w.dStart += ptrdiff_t(w.rows - 1) * w.dRow;
    w.sRow = -w.sRow;
    w.dRow = -w.dRow;
  }
  return w;
}

template <class S, class D, class Body>
inline void walk(const cmmPixels& s, const cmmPixels& d, Body&& body) {
  const Walk w = walkOf(s, d);
  if (w.width == 0 || w.rows == 0) return;
  const S* sr = reinterpret_cast<const S*>(s.data) + w.sStart;
  D* dr = reinterpret_cast<D*>(d.data) + w.dStart;
  for (uint32_t y = 0; y < w.rows; ++y, sr += w.sRow, dr += w.dRow) {
    const S* sp = sr;
    D* dp = dr;
    for (uint32_t x = 0; x < w.width; ++x, sp += w.sPixel, dp += w.dPixel) body(sp, dp);
  }
}

// The same walk handed over a row at a time: its first pixels, its width and both pixel steps.
template <class S, class D, class Row>
inline void walkRows(const cmmPixels& s, const cmmPixels& d, Row&& row) {
  const Walk w = walkOf(s, d);
  if (w.width == 0 || w.rows == 0) return;
  const S* sr = reinterpret_cast<const S*>(s.data) + w.sStart;
  D* dr = reinterpret_cast<D*>(d.data) + w.dStart;
  for (uint32_t y = 0; y < w.rows; ++y, sr += w.sRow, dr += w.dRow) row(sr, dr, w.width, w.sPixel, w.dPixel);
}

// Pixels a two-pass loop reads ahead of its writes. Buffers whose bytes overlap (a conversion in place,
// or any other sharing) take one pixel at a time, so every source sample is read exactly when the
// one-pass walk reads it.
constexpr uint32_t kBatch3 = 32;
inline uint32_t batchFor(const cmmPixels& s, const cmmPixels& d, uint32_t batch) {
  auto span = [](const cmmPixels& p) {
    uint64_t last = 0;
    for (uint32_t c = 0; c < p.channels && c < CMM_PIXELS_MAX_CHANNELS; ++c)
      if (p.channelMap[c] > last) last = p.channelMap[c];
    last += uint64_t(p.rows ? p.rows - 1 : 0) * p.rowStride + uint64_t(p.width ? p.width - 1 : 0) * p.pixelStride;
    return (last + 1) * p.bytesPerSample;
  };
  const uintptr_t a = reinterpret_cast<uintptr_t>(s.data), b = reinterpret_cast<uintptr_t>(d.data);
  const bool apart = a < b ? b - a >= span(s) : a - b >= span(d);
  return apart ? batch : 1;
}

// Asks for the cache line of a grid node before it is read; a hint, which never faults.
template <class T>
inline void prefetchNode(const T* grid, int32_t offset) {
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(grid) + uintptr_t(intptr_t(offset)) * sizeof(T)));
}

template <int SO, class S>
inline uint32_t readInput(const S* p, const uint32_t* map, int k) {
  if constexpr (SO == kIdentity) return p[k];
  else if constexpr (SO == kReverse3) return p[2 - k];
  else return p[map[k]];
}

template <int DO, class D>
inline void writeOutput(D* p, const uint32_t* map, int k, uint32_t v) {
  if constexpr (DO == kIdentity) p[k] = D(v);
  else if constexpr (DO == kReverse3) p[2 - k] = D(v);
  else if constexpr (DO == kZero) p[0] = D(v);
  else p[map[k]] = D(v);
}

// A source sample on the grid object's scale: 16-bit objects widen bytes to u * 257.
template <class T, class S>
inline uint32_t widen(uint32_t x) {
  if constexpr (sizeof(T) == 2 && sizeof(S) == 1) return x * 257u;
  else return x;
}

// The interpolated sum (weights adding to F) into the destination sample. `rounded`: the three- and
// four-input members' rounding from 16-bit grids into bytes; the others truncate.
template <class T, class D, bool rounded>
inline uint32_t finish(uint32_t sum) {
  if constexpr (sizeof(T) == 1) return cmmDiv255(sum);
  else if constexpr (sizeof(D) == 2) return cmmDiv65535(sum);
  else if constexpr (rounded) return cmmDiv8421247((sum >> 1) + 4210623u);
  else return cmmDiv65535(sum) >> 8;
}

// The fraction of one (range-mapped) value on the object's scale: the 8-bit object's table, or the 16-bit
// rotation. The shift and mask are copied out of the object once per call: stores of 16-bit samples
// could otherwise alias them and force a reload per pixel.
template <class T>
struct Fraction {
  const uint8_t* table;
  uint32_t mask, shift, up;
  explicit Fraction(const cmmOptClutOf<T>& c)
      : table(c.fraction), mask(c.mask), shift(c.shift), up(sizeof(T) == 2 ? 16u - c.shift : 0u) {}
  uint32_t operator()(uint32_t r) const {
    if constexpr (sizeof(T) == 1) return table[r];
    else return ((r & mask) << up) | (r >> shift);
  }
};
template <class T>
inline int32_t cellOf(const int32_t* table, uint32_t r) {
  if constexpr (sizeof(T) == 1) return table[r];
  else return table[r >> 4];
}

// The range rule of 2- and 3-input objects: folded into the map for bytes, computed for words.
template <class T, class S>
inline uint32_t rangeOf(const cmmOptClutOf<T>& c, uint32_t x, int k) {
  if constexpr (sizeof(S) == 1) {
    return c.rangeMap[3 * x + uint32_t(k)];
  } else {
    if (x <= c.low[k]) return 0;
    if (x >= c.high[k]) return 65535;
    return (x - c.low[k]) * 65535u / c.width[k];
  }
}

// ---- one input ---------------------------------------------------------------------------------------

template <int M, class T, class S, class D, int SO, int DO>
void loop1(const cmmOptClutOf<T>& c, const cmmPixels& s, const cmmPixels& d) {
  const int m = M ? M : c.head.element.outputs;
  int32_t* const* t = c.channelTables;
  const uint32_t* smap = s.channelMap;
  const uint32_t* dmap = d.channelMap;
  // Interpolating members remember the last sample and its outputs (flat areas repeat one colour).
  constexpr bool cached = sizeof(T) == 2 && M != 0;
  uint32_t key = 0xffffffffu;  // never a sample
  uint32_t last[M ? M : 1] = {};
  walk<S, D>(s, d, [&](const S* sp, D* dp) {
    const uint32_t x = readInput<SO>(sp, smap, 0);
    if constexpr (sizeof(T) == 1) {
      for (int o = 0; o < m; ++o) writeOutput<DO>(dp, dmap, o, uint32_t(t[o][x]) & 0xff);
    } else {
      if constexpr (cached) {
        if (x == key) {
          for (int o = 0; o < M; ++o) writeOutput<DO>(dp, dmap, o, last[o]);
          return;
        }
        key = x;
      }
      const uint32_t v = widen<T, S>(x), k = v >> 4, r = v & 15;
      for (int o = 0; o < m; ++o) {
        const int32_t a = t[o][k], b = t[o][k + 1];
        uint32_t value = uint32_t(a + (b - a) * int32_t(r) / 15);
        if constexpr (sizeof(D) == 1) value >>= 8;
        if constexpr (cached) last[o] = value;
        writeOutput<DO>(dp, dmap, o, value);
      }
    }
  });
}

// ---- three inputs ------------------------------------------------------------------------------------

// The tetrahedron of a cell by the three comparisons f0 >= f1 (4), f1 >= f2 (2), f0 >= f2 (1): the
// inputs in falling order of fraction and the two corners after corner 0. Ties keep input order; the
// two impossible patterns (6 and 1) get a valid order so that no index is ever out of the cell.
struct Tetrahedron {
  uint8_t first, second, third;  // inputs
  uint8_t cornerA, cornerAB;     // corner bits
};
constexpr Tetrahedron kTetrahedra[8] = {
    {2, 1, 0, 4, 6}, {2, 1, 0, 4, 6}, {1, 2, 0, 2, 6}, {1, 0, 2, 2, 3},
    {2, 0, 1, 4, 5}, {0, 2, 1, 1, 5}, {0, 1, 2, 1, 3}, {0, 1, 2, 1, 3},
};

// One pixel's tetrahedron, found in the first pass over a stretch of a row and interpolated in the
// second: the cell's first node, the offsets of the two inner corners, the four weights (corner 0
// first; each at most F, so 16 bits), and how many pixels in a row take it (a run of equal pixels is
// one entry).
struct Simplex3 {
  int32_t node, a, ab;
  uint16_t w[4];
  uint32_t run;
};

// Interpolation of 3 or 4 outputs in the four lanes of one register, in SSE2 (both widths have it):
// the same sums and the same exact reciprocal divisions as `finish`, lane by lane.
// Four samples of a node into the low four 16-bit lanes. With three outputs the fourth lane holds a
// sample of the next node: its lane is computed and dropped. The far node of a cell may be the grid's
// last, where nothing follows: it is read from one sample before and moved down (`Last`).
template <bool Last, class T>
inline __m128i loadNode(const T* p) {
  if constexpr (sizeof(T) == 2) {
    if constexpr (Last) return _mm_srli_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p - 1)), 16);
    else return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else {
    uint32_t v;
    std::memcpy(&v, Last ? p - 1 : p, 4);
    if constexpr (Last) v >>= 8;
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), _mm_setzero_si128());
  }
}

// 16-bit grid: weight x node in 32-bit lanes from the low and high halves of the 16-bit products.
inline __m128i product16(__m128i node, __m128i weight) {
  return _mm_unpacklo_epi16(_mm_mullo_epi16(node, weight), _mm_mulhi_epu16(node, weight));
}

// floor(x / 2^55 * 0xff01ff02) in each 32-bit lane, as cmmDiv8421247.
inline __m128i div8421247(__m128i x) {
  const __m128i k = _mm_set1_epi32(int(0xff01ff02u));
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(x, k), 55);
  const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), k), 55);
  return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}

// The outputs of one simplex, packed: 16-bit destinations in the low four words, bytes in the low four
// bytes.
template <int M, class T, class D>
inline __m128i interpolate3(const T* n0, const T* n1, const T* n2, const T* n3, const uint16_t* w) {
  const __m128i weights = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w));
  const __m128i w0 = _mm_shufflelo_epi16(weights, 0x00), w1 = _mm_shufflelo_epi16(weights, 0x55),
                w2 = _mm_shufflelo_epi16(weights, 0xaa), w3 = _mm_shufflelo_epi16(weights, 0xff);
  if constexpr (sizeof(T) == 1) {
    // Bytes: every product and the whole sum (at most 255 x 255) fit 16 bits; x / 255 as cmmDiv255Lane.
    __m128i sum = _mm_mullo_epi16(loadNode<false>(n0), w0);
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(loadNode<false>(n1), w1));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(loadNode<false>(n2), w2));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(loadNode<M == 3>(n3), w3));
    const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(sum, _mm_set1_epi16(int16_t(0x8081))), 7);
    return _mm_packus_epi16(q, q);
  } else {
    __m128i sum = product16(loadNode<false>(n0), w0);
    sum = _mm_add_epi32(sum, product16(loadNode<false>(n1), w1));
    sum = _mm_add_epi32(sum, product16(loadNode<false>(n2), w2));
    sum = _mm_add_epi32(sum, product16(loadNode<M == 3>(n3), w3));
    if constexpr (sizeof(D) == 2) {
      // x / 65535 as cmmDiv65535Lane; the quotients are moved into the signed range to pack them.
      __m128i q = _mm_add_epi32(sum, _mm_srli_epi32(sum, 16));
      q = _mm_srli_epi32(_mm_add_epi32(q, _mm_set1_epi32(1)), 16);
      q = _mm_sub_epi32(q, _mm_set1_epi32(32768));
      return _mm_xor_si128(_mm_packs_epi32(q, q), _mm_set1_epi16(int16_t(0x8000)));
    } else {
      const __m128i q = div8421247(_mm_add_epi32(_mm_srli_epi32(sum, 1), _mm_set1_epi32(4210623)));
      const __m128i q16 = _mm_packs_epi32(q, q);
      return _mm_packus_epi16(q16, q16);
    }
  }
}

template <int M, int DO, class D>
inline void storeOutputs(D* dp, const uint32_t* dmap, __m128i packed) {
  if constexpr (DO == kIdentity && M == 4) {
    if constexpr (sizeof(D) == 2) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dp), packed);
    } else {
      const uint32_t v = uint32_t(_mm_cvtsi128_si32(packed));
      std::memcpy(dp, &v, 4);
    }
  } else if constexpr (DO == kIdentity) {
    // Three samples, so a fourth channel of the pixel keeps its value.
    const uint32_t v = uint32_t(_mm_cvtsi128_si32(packed));
    if constexpr (sizeof(D) == 2) {
      std::memcpy(dp, &v, 4);
      dp[2] = D(_mm_extract_epi16(packed, 2));
    } else {
      std::memcpy(dp, &v, 2);
      dp[2] = D(v >> 16);
    }
  } else {
    D v[8];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), packed);
    for (int o = 0; o < M; ++o) writeOutput<DO>(dp, dmap, o, v[o]);
  }
}

// Eight pixels at a time in 32-byte registers, for byte grids over the full range with both buffers in
// channel order: the cells, fractions and tetrahedra of eight pixels side by side, their sixteen nodes
// gathered, and the same sums and exact divisions as `interpolate3`, so every bit equals the two-pass
// loop's. Sources step 3 or 4 bytes a pixel (only the three samples of each are read); destinations of
// M bytes a pixel take one store, others M bytes a pixel. `key` (in the two-pass loop's packing) and
// `last` (the outputs in the low bytes) carry the previous pixel in and out. Answers the pixels done, a
// multiple of eight.
struct Grid3 {
  const uint8_t* grid;
  uint32_t shift;
  int32_t stride[3];
  int32_t cornerA[8], cornerAB[8];
  int32_t far;
};

template <int M>
__attribute__((target("avx2"))) uint32_t row3x8Avx2(const Grid3& g, const uint8_t* sp, uint8_t* dp, uint32_t width,
                                                     ptrdiff_t sStep, ptrdiff_t dStep, uint32_t* key, uint32_t* last) {
  // Pixels as x0 | x1 << 8 | x2 << 16 in each 32-bit lane.
  const __m256i pick3 = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                         4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  const __m256i low3 = _mm256_set1_epi32(0xffffff), byte = _mm256_set1_epi32(0xff);
  const __m128i down = _mm_cvtsi32_si128(int(g.shift)), up = _mm_cvtsi32_si128(int(8 - g.shift));
  const __m256i mask = _mm256_set1_epi32(int((1u << g.shift) - 1));
  const __m256i s0 = _mm256_set1_epi32(g.stride[0]), s1 = _mm256_set1_epi32(g.stride[1]),
                s2 = _mm256_set1_epi32(g.stride[2]);
  const __m256i cornerA = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.cornerA));
  const __m256i cornerAB = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.cornerAB));
  // The far node of the last cell is the grid's last: with three outputs it is read from one byte
  // before and moved down, as `loadNode` does.
  const __m256i far = _mm256_set1_epi32(g.far - (M == 3 ? 1 : 0));
  const __m256i full = _mm256_set1_epi32(255), seven = _mm256_set1_epi32(7);
  const __m256i bit2 = _mm256_set1_epi32(4), bit1 = _mm256_set1_epi32(2), bit0 = _mm256_set1_epi32(1);
  const __m256i first4 = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3), last4 = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
  const __m256i by255 = _mm256_set1_epi16(int16_t(0x8081));
  const __m256i pack3 = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                         0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const int* grid = reinterpret_cast<const int*>(g.grid);
  // The previous pixel in this loop's packing.
  uint32_t k = *key == ~0u ? ~0u : ((*key >> 16) & 0xff) | (*key & 0xff00) | ((*key & 0xff) << 16);
  uint32_t out = *last;
  uint32_t done = 0;
  for (; done + 8 <= width; done += 8, sp += 8 * sStep, dp += 8 * dStep) {
    __m256i px;
    if (sStep == 3) {
      // 24 bytes, read as bytes 0-15 and 8-23.
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + 8));
      px = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1), pick3);
    } else {
      px = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sp)), low3);
    }
    __m256i packed;
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(px, _mm256_set1_epi32(int(k)))) == -1) {
      packed = _mm256_set1_epi32(int(out));
    } else {
      const __m256i x0 = _mm256_and_si256(px, byte), x1 = _mm256_and_si256(_mm256_srli_epi32(px, 8), byte),
                    x2 = _mm256_srli_epi32(px, 16);
      const __m256i node = _mm256_add_epi32(
          _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srl_epi32(x0, down), s0),
                           _mm256_mullo_epi32(_mm256_srl_epi32(x1, down), s1)),
          _mm256_mullo_epi32(_mm256_srl_epi32(x2, down), s2));
      const __m256i f0 = _mm256_or_si256(_mm256_sll_epi32(_mm256_and_si256(x0, mask), up), _mm256_srl_epi32(x0, down));
      const __m256i f1 = _mm256_or_si256(_mm256_sll_epi32(_mm256_and_si256(x1, mask), up), _mm256_srl_epi32(x1, down));
      const __m256i f2 = _mm256_or_si256(_mm256_sll_epi32(_mm256_and_si256(x2, mask), up), _mm256_srl_epi32(x2, down));
      // The pattern f0 >= f1 (4), f1 >= f2 (2), f0 >= f2 (1), from the three strict comparisons.
      const __m256i below = _mm256_or_si256(
          _mm256_or_si256(_mm256_and_si256(_mm256_cmpgt_epi32(f1, f0), bit2), _mm256_and_si256(_mm256_cmpgt_epi32(f2, f1), bit1)),
          _mm256_and_si256(_mm256_cmpgt_epi32(f2, f0), bit0));
      const __m256i pattern = _mm256_xor_si256(below, seven);
      const __m256i a = _mm256_permutevar8x32_epi32(cornerA, pattern);
      const __m256i ab = _mm256_permutevar8x32_epi32(cornerAB, pattern);
      const __m256i fa = _mm256_max_epi32(_mm256_max_epi32(f0, f1), f2);
      const __m256i fc = _mm256_min_epi32(_mm256_min_epi32(f0, f1), f2);
      const __m256i fb = _mm256_sub_epi32(_mm256_add_epi32(_mm256_add_epi32(f0, f1), f2), _mm256_add_epi32(fa, fc));
      const __m256i w[4] = {_mm256_sub_epi32(full, fa), _mm256_sub_epi32(fa, fb), _mm256_sub_epi32(fb, fc), fc};
      __m256i n[4];
      n[0] = _mm256_i32gather_epi32(grid, node, 1);
      n[1] = _mm256_i32gather_epi32(grid, _mm256_add_epi32(node, a), 1);
      n[2] = _mm256_i32gather_epi32(grid, _mm256_add_epi32(node, ab), 1);
      n[3] = _mm256_i32gather_epi32(grid, _mm256_add_epi32(node, far), 1);
      if constexpr (M == 3) n[3] = _mm256_srli_epi32(n[3], 8);
      // Sums in 16-bit lanes, pixels 0-3 and 4-7 apart; every product and sum is at most 255 x 255.
      __m256i sumLow = _mm256_setzero_si256(), sumHigh = _mm256_setzero_si256();
      for (int i = 0; i < 4; ++i) {
        const __m256i twice = _mm256_or_si256(w[i], _mm256_slli_epi32(w[i], 16));
        sumLow = _mm256_add_epi16(sumLow, _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(n[i])),
                                                             _mm256_permutevar8x32_epi32(twice, first4)));
        sumHigh = _mm256_add_epi16(sumHigh, _mm256_mullo_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(n[i], 1)),
                                                               _mm256_permutevar8x32_epi32(twice, last4)));
      }
      const __m256i qLow = _mm256_srli_epi16(_mm256_mulhi_epu16(sumLow, by255), 7);
      const __m256i qHigh = _mm256_srli_epi16(_mm256_mulhi_epu16(sumHigh, by255), 7);
      packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(qLow, qHigh), order);
      k = uint32_t(_mm256_extract_epi32(px, 7));
      out = uint32_t(_mm256_extract_epi32(packed, 7));
    }
    if (dStep == M) {
      if constexpr (M == 4) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), packed);
      } else {
        // 24 bytes: the first twelve with four bytes to spare, then the last twelve over the spare ones.
        const __m256i tight = _mm256_shuffle_epi8(packed, pack3);
        const __m128i high = _mm256_extracti128_si256(tight, 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dp), _mm256_castsi256_si128(tight));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dp + 12), high);
        const uint32_t tail = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(high, 8)));
        std::memcpy(dp + 20, &tail, 4);
      }
    } else {
      alignas(32) uint8_t v[32];
      _mm256_store_si256(reinterpret_cast<__m256i*>(v), packed);
      for (int i = 0; i < 8; ++i) std::memcpy(dp + i * dStep, v + 4 * i, M);
    }
  }
  *key = k == ~0u ? ~0u : ((k & 0xff) << 16) | (k & 0xff00) | ((k >> 16) & 0xff);
  *last = out;
  return done;
}

template <int M, class T, class S, class D, int SO, int DO, bool Full, bool Wide>
void loop3Body(const cmmOptClutOf<T>& c, const cmmPixels& s, const cmmPixels& d) {
  // Members with a fixed output count remember the last pixel and its outputs (flat areas repeat one
  // colour); the key packs the three samples, bytes in 24 bits and words in 48.
  constexpr bool cached = M != 0;
  constexpr bool vector = M == 3 || M == 4;
  using Key = std::conditional_t<sizeof(S) == 1, uint32_t, uint64_t>;
  constexpr int kShift = 8 * int(sizeof(S));
  constexpr uint32_t F = kFull<T>;
  const int m = M ? M : c.head.element.outputs;
  const T* grid = c.grid;
  const int32_t *t0 = c.channelTables[0], *t1 = c.channelTables[1], *t2 = c.channelTables[2];
  // The 16-bit channel tables (16 KB each) do not stay in the first-level cache beside the grid, so
  // words find their cell by one shift and the input's stride instead: entry v >> 4 of input k holds
  // exactly stride_k * (v >> s) for every v.
  const uint32_t cellShift = c.shift;
  const int32_t stride0 = c.corners[1], stride1 = c.corners[2], stride2 = c.corners[4];
  int32_t cornerA[8], cornerAB[8];
  for (int i = 0; i < 8; ++i) cornerA[i] = c.corners[kTetrahedra[i].cornerA], cornerAB[i] = c.corners[kTetrahedra[i].cornerAB];
  const int32_t far = c.corners[7];
  const uint32_t* smap = s.channelMap;
  const uint32_t* dmap = d.channelMap;
  const Fraction<T> fractionOf(c);
  const uint32_t batch = batchFor(s, d, kBatch3);
  Key key = ~Key{0};  // never a pixel: keys use 24 or 48 bits
  uint32_t last[M ? M : 1] = {};
  __m128i lastPacked = _mm_setzero_si128();
  Simplex3 cells[kBatch3];
  // Byte grids over the full range between buffers in channel order take eight pixels at a time where
  // the processor has 32-byte registers (and the buffers do not overlap); the rest of each row, and
  // every other loop, go through the two passes below.
  constexpr bool kEight = sizeof(T) == 1 && sizeof(S) == 1 && sizeof(D) == 1 && SO == kIdentity &&
                          DO == kIdentity && Full && vector;
  Grid3 eight{};
  bool useEight = false;
  if constexpr (kEight) {
    useEight = rasterVectorLevel() == rasterVectorLevel_t::Avx2 && batch == kBatch3 &&
               (s.pixelStride == 3 || s.pixelStride == 4);
    if (useEight) {
      eight.grid = reinterpret_cast<const uint8_t*>(grid);
      eight.shift = c.shift;
      eight.stride[0] = stride0, eight.stride[1] = stride1, eight.stride[2] = stride2;
      for (int i = 0; i < 8; ++i) eight.cornerA[i] = cornerA[i], eight.cornerAB[i] = cornerAB[i];
      eight.far = far;
    }
  }
  walkRows<S, D>(s, d, [&](const S* sp, D* dp, uint32_t width, ptrdiff_t sStep, ptrdiff_t dStep) {
    uint32_t x = 0;
    if constexpr (kEight) {
      if (useEight) {
        uint32_t k = uint32_t(key), outputs = uint32_t(_mm_cvtsi128_si32(lastPacked));
        x = row3x8Avx2<M>(eight, reinterpret_cast<const uint8_t*>(sp), reinterpret_cast<uint8_t*>(dp), width, sStep,
                          dStep, &k, &outputs);
        key = Key(k);
        lastPacked = _mm_cvtsi32_si128(int(outputs));
        sp += ptrdiff_t(x) * sStep;
        dp += ptrdiff_t(x) * dStep;
      }
    }
    // Each stretch is looked up first (its grid nodes requested from memory as soon as they are known)
    // and then interpolated, so the random grid reads of neighbouring pixels overlap instead of each
    // waiting for the one before.
    while (x < width) {
      const uint32_t end = width - x < batch ? width : x + batch;
      uint32_t count = 0, lead = 0;  // entries, and pixels at the start repeating the last outputs
      for (; x < end; ++x, sp += sStep) {
        const uint32_t x0 = readInput<SO>(sp, smap, 0), x1 = readInput<SO>(sp, smap, 1),
                       x2 = readInput<SO>(sp, smap, 2);
        if constexpr (cached) {
          const Key k = Key(x0) << (2 * kShift) | Key(x1) << kShift | Key(x2);
          if (k == key) {
            if (count == 0) ++lead;
            else ++cells[count - 1].run;
            continue;
          }
          key = k;
        }
        uint32_t r0, r1, r2;
        if constexpr (Full) {
          // The full range maps every sample to itself (bytes widened for 16-bit objects).
          r0 = widen<T, S>(x0), r1 = widen<T, S>(x1), r2 = widen<T, S>(x2);
        } else {
          r0 = rangeOf<T, S>(c, x0, 0), r1 = rangeOf<T, S>(c, x1, 1), r2 = rangeOf<T, S>(c, x2, 2);
        }
        int32_t node;
        if constexpr (Wide) {
          node = int32_t(r0 >> cellShift) * stride0 + int32_t(r1 >> cellShift) * stride1 +
                 int32_t(r2 >> cellShift) * stride2;
        } else {
          node = cellOf<T>(t0, r0) + cellOf<T>(t1, r1) + cellOf<T>(t2, r2);
        }
        const uint32_t f0 = fractionOf(r0), f1 = fractionOf(r1), f2 = fractionOf(r2);
        const uint32_t pattern = (f0 >= f1 ? 4u : 0u) | (f1 >= f2 ? 2u : 0u) | (f0 >= f2 ? 1u : 0u);
        // The weights need only the sorted fractions: largest, middle, smallest (ties weigh alike
        // whichever input they are taken from); the pattern picks the corners.
        const uint32_t hi01 = f0 > f1 ? f0 : f1, lo01 = f0 > f1 ? f1 : f0;
        const uint32_t fa = hi01 > f2 ? hi01 : f2, fc = lo01 < f2 ? lo01 : f2;
        const uint32_t fb = f0 + f1 + f2 - fa - fc;
        Simplex3& e = cells[count++];
        e.node = node, e.a = cornerA[pattern], e.ab = cornerAB[pattern];
        e.w[0] = uint16_t(F - fa), e.w[1] = uint16_t(fa - fb), e.w[2] = uint16_t(fb - fc), e.w[3] = uint16_t(fc);
        e.run = 1;
        if constexpr (Wide) {
          prefetchNode(grid, node);
          prefetchNode(grid, node + e.a);
          prefetchNode(grid, node + e.ab);
          prefetchNode(grid, node + far);
        }
      }
      if constexpr (cached) {
        for (; lead; --lead, dp += dStep) {
          if constexpr (vector) storeOutputs<M, DO>(dp, dmap, lastPacked);
          else for (int o = 0; o < M; ++o) writeOutput<DO>(dp, dmap, o, last[o]);
        }
      }
      for (uint32_t i = 0; i < count; ++i) {
        const Simplex3& e = cells[i];
        const T* n0 = grid + e.node;
        const T* n1 = n0 + e.a;
        const T* n2 = n0 + e.ab;
        const T* n3 = n0 + far;
        if constexpr (vector) {
          lastPacked = interpolate3<M, T, D>(n0, n1, n2, n3, e.w);
          for (uint32_t k = e.run; k; --k, dp += dStep) storeOutputs<M, DO>(dp, dmap, lastPacked);
        } else {
          const uint32_t w0 = e.w[0], w1 = e.w[1], w2 = e.w[2], w3 = e.w[3];
          for (int o = 0; o < m; ++o) {
            const uint32_t v = finish<T, D, true>(w0 * n0[o] + w1 * n1[o] + w2 * n2[o] + w3 * n3[o]);
            if constexpr (cached) last[o] = v;
            writeOutput<DO>(dp, dmap, o, v);
          }
          dp += dStep;
          if constexpr (cached) {
            for (uint32_t k = e.run - 1; k; --k, dp += dStep)
              for (int o = 0; o < M; ++o) writeOutput<DO>(dp, dmap, o, last[o]);
          }
        }
      }
    }
  });
}

template <int M, class T, class S, class D, int SO, int DO>
void loop3(const cmmOptClutOf<T>& c, const cmmPixels& s, const cmmPixels& d) {
  // Without a narrowed range the range map is the identity and the rule never changes a word.
  bool full = true;
  for (int k = 0; k < 3; ++k) full = full && c.low[k] == 0 && c.high[k] == 65535;
  constexpr bool wide = sizeof(T) == 2;
  if (full) return loop3Body<M, T, S, D, SO, DO, true, wide>(c, s, d);
  loop3Body<M, T, S, D, SO, DO, false, wide>(c, s, d);
}

// ---- four inputs -------------------------------------------------------------------------------------

template <int M, class T, class S, class D, int SO, int DO>
void loop4(const cmmOptClutOf<T>& c, const cmmPixels& s, const cmmPixels& d) {
  // As the three-input members: the last pixel's four samples (32 or 64 bits) and its outputs.
  constexpr bool cached = M != 0;
  using Key = std::conditional_t<sizeof(S) == 1, uint32_t, uint64_t>;
  constexpr int kShift = 8 * int(sizeof(S));
  constexpr uint32_t F = kFull<T>;
  const int m = M ? M : c.head.element.outputs;
  const T* grid = c.grid;
  int32_t* const* t = c.channelTables;
  const int32_t* corner = c.corners;
  const uint32_t* smap = s.channelMap;
  const uint32_t* dmap = d.channelMap;
  const Fraction<T> fractionOf(c);
  Key key = 0;
  bool first = true;
  uint32_t last[M ? M : 1] = {};
  walk<S, D>(s, d, [&](const S* sp, D* dp) {
    uint32_t x[4];
    for (int i = 0; i < 4; ++i) x[i] = readInput<SO>(sp, smap, i);
    if constexpr (cached) {
      const Key k = Key(x[0]) << (3 * kShift) | Key(x[1]) << (2 * kShift) | Key(x[2]) << kShift | Key(x[3]);
      // The remembered key starts as the complement of the first pixel's: never a hit.
      if (first) key = ~k, first = false;
      if (k == key) {
        for (int o = 0; o < M; ++o) writeOutput<DO>(dp, dmap, o, last[o]);
        return;
      }
      key = k;
    }
    uint32_t f[4];
    const T* n0 = grid;
    for (int i = 0; i < 4; ++i) {
      const uint32_t v = widen<T, S>(x[i]);
      n0 += cellOf<T>(t[i], v);
      f[i] = fractionOf(v);
    }
    // Position of each input in the falling order; ties keep input order.
    int at[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) {
        if (f[i] >= f[j]) ++at[j];
        else ++at[i];
      }
    uint32_t sf[4];
    int bit[4];
    for (int i = 0; i < 4; ++i) sf[at[i]] = f[i], bit[at[i]] = 1 << i;
    const T* n1 = n0 + corner[bit[0]];
    const T* n2 = n0 + corner[bit[0] | bit[1]];
    const T* n3 = n0 + corner[bit[0] | bit[1] | bit[2]];
    const T* n4 = n0 + corner[15];
    const uint32_t w0 = F - sf[0], w1 = sf[0] - sf[1], w2 = sf[1] - sf[2], w3 = sf[2] - sf[3], w4 = sf[3];
    for (int o = 0; o < m; ++o) {
      const uint32_t sum = w0 * n0[o] + w1 * n1[o] + w2 * n2[o] + w3 * n3[o] + w4 * n4[o];
      const uint32_t v = finish<T, D, true>(sum);
      if constexpr (cached) last[o] = v;
      writeOutput<DO>(dp, dmap, o, v);
    }
  });
}

// ---- two or five and more inputs ---------------------------------------------------------------------

template <int M, class T, class S, class D, int SO, int DO>
void loopN(const cmmOptClutOf<T>& c, const cmmPixels& s, const cmmPixels& d) {
  constexpr uint32_t F = kFull<T>;
  const int n = int(c.head.element.inputs), m = int(c.head.element.outputs);
  if (n < 1 || n > int(CMM_OPTLUT_MAX_INPUTS)) return;
  const bool ranged = n < 4;
  const T* grid = c.grid;
  int32_t* const* t = c.channelTables;
  const int32_t* stride = c.corners;
  const uint32_t* smap = s.channelMap;
  const uint32_t* dmap = d.channelMap;
  const Fraction<T> fractionOf(c);
  walk<S, D>(s, d, [&](const S* sp, D* dp) {
    uint32_t f[CMM_OPTLUT_MAX_INPUTS];
    int order[CMM_OPTLUT_MAX_INPUTS];
    const T* node = grid;
    for (int i = 0; i < n; ++i) {
      uint32_t v = readInput<SO>(sp, smap, i);
      // 8-bit objects go through the range map; 16-bit ones compute the rule on the widened value.
      if constexpr (sizeof(T) == 1) {
        if (ranged) v = c.rangeMap[3 * v + uint32_t(i)];
      } else {
        v = widen<T, S>(v);
        if (ranged) v = rangeOf<T, uint16_t>(c, v, i);
      }
      node += cellOf<T>(t[i], v);
      f[i] = fractionOf(v);
      order[i] = i;
    }
    for (int g = 0; g < c.gapCount; ++g) {
      const int gap = c.gaps[g];
      if (gap < n) {
        for (int j = gap; j < n; ++j) {
          const int e = order[j];
          int k = j;
          while (k >= gap && f[order[k - gap]] < f[e]) {
            order[k] = order[k - gap];
            k -= gap;
          }
          order[k] = e;
        }
      }
      if (gap == 1) break;
    }
    const T* nodes[CMM_OPTLUT_MAX_INPUTS + 1];
    uint32_t w[CMM_OPTLUT_MAX_INPUTS + 1];
    nodes[0] = node;
    w[0] = F - f[order[0]];
    for (int k = 0; k < n; ++k) {
      nodes[k + 1] = nodes[k] + stride[order[k]];
      w[k + 1] = k + 1 < n ? f[order[k]] - f[order[k + 1]] : f[order[k]];
    }
    for (int o = m; o-- > 0;) {
      uint32_t sum = 0;
      for (int k = 0; k <= n; ++k) sum += w[k] * nodes[k][o];
      writeOutput<DO>(dp, dmap, o, finish<T, D, false>(sum));
    }
  });
}

// ---- the tables --------------------------------------------------------------------------------------

template <class T>
using Loop = void (*)(const cmmOptClutOf<T>&, const cmmPixels&, const cmmPixels&);

// Entry (sizes, source order, destination order) of member (N, M, T); 8-bit grids take bytes only.
template <int N, int M, class T, int Z, int SO, int DO>
constexpr Loop<T> entry() {
  using S = std::conditional_t<(Z & 2) != 0, uint16_t, uint8_t>;
  using D = std::conditional_t<(Z & 1) != 0, uint16_t, uint8_t>;
  if constexpr (sizeof(T) == 1 && Z != 0) {
    return nullptr;
  } else {
    constexpr int so = sourceOrder(N, SO), dor = destinationOrder(N, M, DO);
    if constexpr (N == 1) return &loop1<M, T, S, D, so, dor>;
    else if constexpr (N == 3) return &loop3<M, T, S, D, so, dor>;
    else if constexpr (N == 4) return &loop4<M, T, S, D, so, dor>;
    else return &loopN<M, T, S, D, so, dor>;
  }
}

template <int N, int M, class T, size_t... I>
constexpr std::array<Loop<T>, 36> makeLoops(std::index_sequence<I...>) {
  return {entry<N, M, T, int(I / 9), int(I / 3 % 3), int(I % 3)>()...};
}

template <int N, int M, class T>
struct Member {
  static constexpr std::array<Loop<T>, 36> loops = makeLoops<N, M, T>(std::make_index_sequence<36>());

  static int32_t apply(cmmHandle*, cmmHandle* clut, cmmHandle* source, cmmHandle* destination) noexcept {
    if (!clut || clut->tag != CMM_OBJ_OPTCLUT || !clut->payload) return 0;
    const auto* c = static_cast<const cmmOptClutOf<T>*>(clut->payload);
    const cmmPixels* s = cmmPixelsOf(source);
    const cmmPixels* d = cmmPixelsOf(destination);
    if (!s || !d || c->precision != int32_t(8 * sizeof(T))) return 0;
    const int z = (s->bytesPerSample == 2 ? 2 : 0) | (d->bytesPerSample == 2 ? 1 : 0);
    const Loop<T> loop = loops[size_t(z * 9 + orderOf(s->format) * 3 + orderOf(d->format))];
    if (loop) loop(*c, *s, *d);
    return 0;
  }
};

}  // namespace

#define CMM_KERNEL_NAME_0 N
#define CMM_KERNEL_NAME_1 1
#define CMM_KERNEL_NAME_3 3
#define CMM_KERNEL_NAME_4 4
#define CMM_KERNEL_GLUE(a, b, c) cmmClutKernel##a##x##b##_##c
#define CMM_KERNEL_GLUE2(a, b, c) CMM_KERNEL_GLUE(a, b, c)
#define CMM_KERNEL_DEFINE(n, m, bits)                                                                     \
  int32_t CMM_KERNEL_GLUE2(CMM_KERNEL_NAME_##n, CMM_KERNEL_NAME_##m, bits)(                               \
      cmmHandle * ctx, cmmHandle * clut, cmmHandle * source, cmmHandle * destination) noexcept {          \
    return Member<n, m, std::conditional_t<bits == 8, uint8_t, uint16_t>>::apply(ctx, clut, source,        \
                                                                                 destination);           \
  }
CMM_CLUT_KERNEL_LIST(CMM_KERNEL_DEFINE)
#undef CMM_KERNEL_DEFINE

cmmApplyImageFn cmmClutKernelFor(uint32_t inputs, uint32_t outputs, int32_t bits) noexcept {
  const uint32_t n = inputs == 1 || inputs == 3 || inputs == 4 ? inputs : 0;
  const uint32_t m = n == 0 ? 0 : (outputs == 1 || outputs == 3 || outputs == 4 ? outputs : 0);
#define CMM_KERNEL_PICK(kn, km, kb) \
  if (n == kn && m == km && bits == kb) return CMM_KERNEL_GLUE2(CMM_KERNEL_NAME_##kn, CMM_KERNEL_NAME_##km, kb);
  CMM_CLUT_KERNEL_LIST(CMM_KERNEL_PICK)
#undef CMM_KERNEL_PICK
  return nullptr;
}
