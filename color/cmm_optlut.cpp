// Optimised lookup tables: the two integer CLUT objects (8- and 16-bit grids) a colour world's pipeline
// is sampled into, their lut8/lut16 writers, and the optimised LUT that holds both.
#include "color/cmm_optlut.h"

#include <cmath>
#include <cstring>

#include "color/cmm_clut_kernels.h"
#include "color/cmm_elements.h"
#include "color/cmm_stream.h"

namespace {

// Turns a colour pipeline into integer tables that an image kernel can apply, one object for 8-bit
// samples and one for 16-bit. Creation derives a shape from the input count, output count and
// quality, allocates one block for the record and its tables, and places pointers into it. Filling
// then samples the pipeline: with one input straight into output curves, otherwise through a
// temporary float CLUT that both objects quantise. The outer LUT owns the two objects, picks one
// by sample width, writes the 16-bit one and digests both. Create must come before fill, and
// writers emit whatever the tables hold at that moment.
constexpr uint32_t kMft1 = 0x6d667431, kMft2 = 0x6d667432;  // 'mft1', 'mft2'

template <class T>
constexpr bool kWide = sizeof(T) == 2;

size_t align8(size_t v) { return (v + 7) & ~size_t(7); }

// Counts the entries that clutCreate writes into the gap array, so the two loops must stay in step
// or the array overruns. For n = 5, e climbs 1, 4, 13 and falls 4, 1, which makes two steps plus
// the closing entry: 3.
int32_t gapCountFor(uint32_t n) {
  int64_t e = 1;
  while (e < int64_t(n)) e = 3 * e + 1;
  int32_t count = 0;
  while (e > 1) {
    e /= 3;
    ++count;
  }
  return count + 1;
}

bool fastShape(uint32_t n) { return n == 1 || n == 3 || n == 4; }

// The counts the variable area is laid out from (every one derived from n, m and G).
struct Shape {
  uint32_t n, m;
  int32_t points;
  uint64_t nodes;  // G^n, 0 for one input
  int32_t cornerCount, gapCount;
  uint64_t tagEntries, tables, tableEntries;
};

// Derives every table size from n, m and the grid points, so an object can be laid out again from
// those three values alone. Returns false once G^n passes INT32_MAX; testing after each
// multiplication keeps the 64-bit product from wrapping.
template <class T>
bool shapeOf(uint32_t n, uint32_t m, int32_t points, Shape* s) {
  s->n = n;
  s->m = m;
  s->points = points;
  s->nodes = 0;
  if (n >= 2) {
    s->nodes = 1;
    for (uint32_t i = 0; i < n; ++i) {
      s->nodes *= uint64_t(points);
      if (s->nodes > uint64_t(INT32_MAX)) return false;
    }
  }
  s->cornerCount = n == 1 ? 0 : fastShape(n) ? int32_t(1u << n) : int32_t(n);
  s->gapCount = fastShape(n) ? 0 : gapCountFor(n);
  // A 16-bit one-input table has 4097 entries rather than 4096, because a value shifted right by 4
  // reaches 4095 and its upper neighbour, entry 4096, must exist too.
  const uint64_t perTable = n >= 2 ? (kWide<T> ? 4096 : 256) : (kWide<T> ? 4097 : 256);
  s->tables = n >= 2 ? n : m;
  s->tableEntries = perTable;
  s->tagEntries = s->tables * perTable;
  return true;
}

// Payload bytes for a shape; 0 when it does not fit a block.
template <class T>
uint64_t payloadBytes(const Shape& s) {
  // The sections and their rounding must match the pointer walk in rebase exactly; a section added
  // here but not there shifts all that follow it. Rounding to 8 keeps the pointer array aligned
  // after tables of smaller entries.
  uint64_t size = align8(sizeof(cmmOptClutOf<T>));
  size += align8(4ull * uint64_t(s.cornerCount));
  size += align8(4ull * uint64_t(s.gapCount));
  size += align8(sizeof(T) * s.tagEntries);
  size += align8(sizeof(int32_t*) * s.tables);
  size += align8(4ull * s.tables * s.tableEntries);
  // Checked apart from the total because clutFill passes node and channel counts as int32_t. Four
  // inputs at 65 points give 17,850,625 nodes, which fit with 3 outputs but are refused with 255.
  const uint64_t grid = s.nodes * s.m;
  if (grid > uint64_t(INT32_MAX)) return 0;
  size += sizeof(T) * grid;
  return size > uint64_t(INT32_MAX) ? 0 : size;
}

template <class T>
Shape shapeOfObject(const cmmOptClutOf<T>* c) {
  // The result of shapeOf can be ignored here, since clutCreate allocates an object only after the
  // same shape was accepted.
  Shape s{};
  shapeOf<T>(c->head.element.inputs, c->head.element.outputs, c->points, &s);
  return s;
}

template <class T>
void rebase(cmmHandle* h) {
  // Recomputes each internal pointer from the payload's current address, as pointers copied from
  // another block would still aim at that block. It relies on inputs, outputs and points being set
  // already, which is why clutCreate stores them before calling it.
  auto* c = static_cast<cmmOptClutOf<T>*>(h->payload);
  const Shape s = shapeOfObject(c);
  auto* p = reinterpret_cast<uint8_t*>(c) + align8(sizeof(cmmOptClutOf<T>));
  c->corners = s.cornerCount ? reinterpret_cast<int32_t*>(p) : nullptr;
  p += align8(4ull * uint64_t(s.cornerCount));
  c->gaps = s.gapCount ? reinterpret_cast<int32_t*>(p) : nullptr;
  p += align8(4ull * uint64_t(s.gapCount));
  c->tagTables = reinterpret_cast<T*>(p);
  p += align8(sizeof(T) * s.tagEntries);
  c->channelTables = reinterpret_cast<int32_t**>(p);
  p += align8(sizeof(int32_t*) * s.tables);
  for (uint64_t k = 0; k < s.tables; ++k) {
    c->channelTables[k] = reinterpret_cast<int32_t*>(p);
    p += 4 * s.tableEntries;
  }
  p = reinterpret_cast<uint8_t*>(c) + (align8(size_t(p - reinterpret_cast<uint8_t*>(c))));
  c->grid = s.nodes ? reinterpret_cast<T*>(p) : nullptr;
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &c->head.ops;
  slots[CMM_SLOT_ELEMENT] = &c->head.element;
  slots[CMM_SLOT_SIGNATURE] = &c->signature;
}

template <class T>
cmmOptClutOf<T>* objectOf(const cmmHandle* h) {
  // Null handles, foreign tags and handles without a payload give null, so callers may pass on the
  // result of a failed lookup without testing it first.
  if (!h || h->tag != CMM_OBJ_OPTCLUT || !h->payload) return nullptr;
  auto* c = static_cast<cmmOptClutOf<T>*>(h->payload);
  return c->precision == int32_t(8 * sizeof(T)) ? c : nullptr;
}

// Gives the largest k with 2^k <= v and expects v to be at least 1. Grid sizes are one more than a
// power of two, so for points - 1 the result is exact: 33 points give 5.
int32_t log2Of(int32_t v) {
  int32_t k = 0;
  while ((1 << (k + 1)) <= v) ++k;
  return k;
}

// r(i) = i * 65535 / 4095 rounded: the 16-bit value that entry i of a 4096-entry input table stands for.
uint32_t wideIdentity(uint32_t i) { return uint32_t((uint64_t(i) * 65535u * 2 + 4095) / (2 * 4095)); }

// Maps low..high onto 0..65535 and clamps outside it. With low = high one of the two early returns
// is taken, so a zero width is never divided by. The largest product, 65534 * 65535, still fits 32
// bits. With low 1000, high 3000 and width 2000, v = 2000 gives 32767.
uint32_t rangeRule(uint32_t v, uint32_t low, uint32_t high, uint32_t width) {
  if (v <= low) return 0;
  if (v >= high) return 65535;
  return (v - low) * 65535u / width;
}

template <class T>
void clutCreate(cmmHandle* ctx, cmmHandle* h, uint32_t n, uint32_t m, uint32_t quality) {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_OPTCLUT);
  Shape s{};
  const int32_t points = cmmOptimizedGridPoints(quality, n);
  uint64_t size = 0;
  if (n >= 1 && n <= CMM_OPTLUT_MAX_INPUTS && m >= 1 && m <= CMM_OPTLUT_MAX_OUTPUTS &&
      shapeOf<T>(n, m, points, &s))
    size = payloadBytes<T>(s);
  // A size of 0 stands for each refusal: counts out of range, too many nodes or a block too large.
  // The handle is already initialised by then, so the caller can release it.
  if (size == 0) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  auto* c = static_cast<cmmOptClutOf<T>*>(cmmHandleAlloc(ctx, h, uint32_t(size)));
  if (!c) return;
  c->precision = int32_t(8 * sizeof(T));
  c->points = points;
  c->cornerCount = s.cornerCount;
  c->gapCount = s.gapCount;
  c->head.element = {n, m, nullptr, nullptr, cmmClutKernelFor(n, m, c->precision)};
  if constexpr (kWide<T>) {
    c->head.ops.write = cmmClut16WriteLut16;
    c->head.ops.rebase = cmmClut16Rebase;
  } else {
    c->head.ops.write = cmmClut8WriteLut8;
    c->head.ops.rebase = cmmClut8Rebase;
  }
  // Placed fields first: the signature slot must not be null when the runtime copies slots.
  c->head.element.inputs = n;
  c->head.element.outputs = m;
  rebase<T>(h);
  if (n == 1) {
    c->shift = kWide<T> ? 4 : 0;
    c->mask = kWide<T> ? 0xF : 0;
  } else {
    const int32_t k = log2Of(points - 1);
    // The top k bits of a sample select the cell and the rest are the fraction. With 33 points k
    // is 5: 16-bit samples shift by 11 with mask 0x7FF, 8-bit ones by 3 with mask 7. The highest
    // cell is 31, so its upper neighbour, point 32, is still in the grid.
    c->shift = T((kWide<T> ? 16 : 8) - k);
    c->mask = T((1u << c->shift) - 1);
  }
  if (n >= 2) {
    int32_t stride[CMM_OPTLUT_MAX_INPUTS];
    int64_t st = int64_t(m);
    // Runs from the last input to the first, making the last one the fastest. For n = 3, m = 3 and
    // 33 points the strides are 3267, 99 and 3.
    for (uint32_t i = n; i-- > 0;) {
      stride[i] = int32_t(st);
      st *= points;
    }
    if (fastShape(n)) {
      // Bit i of k says whether the corner lies one step up along input i. With strides 3267, 99
      // and 3, corner 5 (bits 0 and 2) is at 3270. It follows that corners[1 << i] is the plain
      // stride of input i, which clutFill uses.
      for (int32_t k = 0; k < s.cornerCount; ++k) {
        int32_t offset = 0;
        for (uint32_t i = 0; i < n; ++i)
          if (k & (1 << i)) offset += stride[i];
        c->corners[k] = offset;
      }
    } else {
      for (uint32_t i = 0; i < n; ++i) c->corners[i] = stride[i];
      // The gaps run downwards and end in 1; five inputs give 4, 1, 1. The number written has to
      // equal gapCountFor(n), from which the room was reserved.
      int64_t e = 1;
      while (e < int64_t(n)) e = 3 * e + 1;
      int32_t at = 0;
      while (e > 1) {
        e /= 3;
        c->gaps[at++] = int32_t(e);
      }
      c->gaps[at] = 1;
    }
  }
  for (int k = 0; k < 3; ++k) c->low[k] = 0, c->high[k] = 0xFFFF, c->width[k] = 0xFFFF;
  // An identity map until a fill replaces it. The factor 257 spreads a byte over 16 bits exactly:
  // 0 stays 0 and 255 becomes 65535.
  for (uint32_t u = 0; u < 256; ++u)
    for (int k = 0; k < 3; ++k) c->rangeMap[3 * u + uint32_t(k)] = T(kWide<T> ? u * 257u : u);
  if constexpr (!kWide<T>) {
    const uint32_t sh = c->shift, mk = c->mask;
    // Puts the fraction in the high bits and the cell number below it. With shift 3, 0xB5 has
    // fraction 5 and cell 22, giving 0xA0 | 0x16 = 0xB6. With one input the shift and mask are 0
    // and the entry is u itself.
    for (uint32_t u = 0; u < 256; ++u) c->fraction[u] = uint8_t(((u & mk) << (8 - sh)) | (u >> sh));
  }
  // These sums must equal what the writers emit, since finish pads by this size. The common header
  // is 48 bytes; the 16-bit block adds 4 for its two entry counts, and with one input 4 more for
  // the two-entry input table, hence 56.
  if constexpr (kWide<T>)
    c->tagSize = n == 1 ? uint32_t(56 + 8194 * uint64_t(m)) : uint32_t(52 + 8192 * uint64_t(n) + 2 * m * s.nodes + 4 * uint64_t(m));
  else
    c->tagSize = n == 1 ? uint32_t(48 + 256 + 256 * uint64_t(m)) : uint32_t(48 + 256 * uint64_t(n) + m * s.nodes + 256 * uint64_t(m));
}

// Zeroes the tables of a fill that failed: the object keeps empty tables.
template <class T>
void clearTables(cmmOptClutOf<T>* c) {
  const Shape s = shapeOfObject(c);
  std::memset(c->tagTables, 0, sizeof(T) * s.tagEntries);
  for (uint64_t k = 0; k < s.tables; ++k) std::memset(c->channelTables[k], 0, 4 * s.tableEntries);
  if (c->grid) std::memset(c->grid, 0, sizeof(T) * s.nodes * s.m);
}

template <class T>
void clutFill(cmmHandle* ctx, cmmHandle* h, cmmHandle* source) {
  cmmOptClutOf<T>* c = objectOf<T>(h);
  cmmElementIface* e = cmmElementOf(source);
  if (!c || !e) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const Shape s = shapeOfObject(c);
  const uint32_t n = s.n, m = s.m;
  if (n == 1) {
    // One input: a table per output holding the pipeline's value at each input position.
    const uint32_t count = kWide<T> ? 4097 : 256;
    // The positions a stretch at a time through the pipeline, each as one evaluation of one value.
    constexpr uint32_t kStretch = 256, kFloats = 4096;
    // Bounds the outputs of one stretch to the local array: up to 16 outputs allow 256 positions,
    // while 255 outputs allow only 16.
    const uint32_t stretch = kFloats / m < kStretch ? kFloats / m : kStretch;
    float in[kStretch];
    float out[kFloats];
    for (uint32_t first = 0; first < count; first += stretch) {
      const uint32_t k = count - first < stretch ? count - first : stretch;
      for (uint32_t j = 0; j < k; ++j) {
        const uint32_t i = first + j;
        // Pipeline values run from 0 to 255 for both depths. The 16-bit positions divide that
        // range into 4096 steps, so the extra last entry lands on exactly 255.
        in[j] = kWide<T> ? float(double(i) * 255.0 / 4096.0) : float(i);
      }
      // An element without an evaluate operation returns without writing, so the outputs need a
      // defined value beforehand.
      for (uint32_t j = 0; j < k * m; ++j) out[j] = 0;
      cmmElementEvaluateMany(ctx, source, 1, in, 1, m, out, m, k);
      if (cmmFailed(ctx)) return clearTables(c);
      for (uint32_t j = 0; j < k; ++j) {
        const uint32_t i = first + j;
        for (uint32_t o = 0; o < m; ++o) {
          // Clamped first: a value past either end must not wrap when the kernel keeps its low bits.
          const float value = out[j * m + o];
          double v = std::isnan(value) ? 0.0 : double(value);
          v = v < 0 ? 0 : v > 255 ? 255 : v;
          // The 16-bit entry is rounded and the 8-bit one drops its fraction: 127.5 becomes 32768
          // in one and 127 in the other. NaN has already become 0, which keeps the conversion to
          // an integer defined.
          const int32_t entry = kWide<T> ? int32_t(v * 65535.0 / 255.0 + 0.5) : int32_t(v);
          c->channelTables[o][i] = entry;
          c->tagTables[uint64_t(o) * count + i] = T(entry);
        }
      }
    }
    cmmHandleDigest(ctx, h);
    return;
  }
  // With two or more inputs nothing is evaluated here: the source must be a CLUT element whose
  // table already has this object's node and channel counts. cmmOptimizedLutFill builds one to
  // match.
  const cmmBuffer* table = cmmClutElementTable(ctx, source);
  if (!table || table->channels != int32_t(m) || uint64_t(table->count) != s.nodes) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  // Only three channels have low, high and width fields, so objects of four or more inputs take no
  // range mapping.
  const bool ranged = n < 4;
  const uint32_t entries = kWide<T> ? 4096 : 256;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t u = 0; u < entries; ++u) {
      const uint32_t identity = kWide<T> ? wideIdentity(u) : u;
      uint32_t tag = identity;
      // The input tables of the blocks carry the range mapping the kernels apply.
      if (ranged) {
        const uint32_t mapped = rangeRule(kWide<T> ? identity : identity * 257u, c->low[i], c->high[i], c->width[i]);
        tag = kWide<T> ? mapped : mapped >> 8;
      }
      c->tagTables[uint64_t(i) * entries + u] = T(tag);
      // Stores the cell number already multiplied by the input's stride, so the entries of all
      // inputs add up to the cell's base offset in the grid. In an 8-bit object with shift 3 and
      // stride 3267, u = 100 is cell 12 and gives 39204. The index is a value before range
      // mapping, unlike the tag tables, which have the mapping built in.
      c->channelTables[i][u] = int32_t(identity >> c->shift) * (fastShape(n) ? c->corners[1u << i] : c->corners[i]);
    }
  }
  if (ranged) {
    for (uint32_t u = 0; u < 256; ++u)
      for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t mapped = rangeRule(u * 257u, c->low[k], c->high[k], c->width[k]);
        c->rangeMap[3 * u + k] = T(kWide<T> ? mapped : mapped >> 8);
      }
  }
  // Describes the object's own grid memory as a buffer, so the conversion writes the quantised
  // nodes in place with no second copy.
  const cmmBuffer grid{int32_t(m), int32_t(s.nodes), kWide<T> ? CMM_TYPE_UINT16 : CMM_TYPE_UINT8, kWide<T> ? 16 : 8,
                       c->grid};
  cmmBufferConvert(ctx, table, &grid);
  if (cmmFailed(ctx)) return clearTables(c);
  cmmHandleDigest(ctx, h);
}

// The writers' sink: each typed write starts by clearing the error state, so the first failure is kept
// here and every later write skipped.
struct Sink {
  cmmHandle* ctx;
  cmmHandle* stream;
  uint32_t code = 0;
  bool failed = false;

  // Once a write has failed, nothing more goes to the stream, so the writers can emit a whole
  // block without testing each step. The error code is saved at once because it has to survive
  // until finish.
  void raw(const void* values, uint32_t type, uint64_t count) {
    if (failed || count == 0) return;
    cmmStreamWriteTyped(ctx, stream, values, type, uint32_t(count));
    if (cmmFailed(ctx)) failed = true, code = cmmLastError(ctx);
  }
  template <class T>
  void put(const T* values, uint64_t count) {
    raw(values, kWide<T> ? CMM_TYPE_UINT16 : CMM_TYPE_UINT8, count);
  }
  void word(uint32_t v) { raw(&v, CMM_TYPE_UINT32, 1); }
  // Writes the 48 bytes both block types share. The counts go out as single bytes, which holds
  // because inputs stop at 8, outputs at 255 and points at 129. Matrix entries 0, 4 and 8 are the
  // diagonal.
  void header(uint32_t signature, uint32_t n, uint32_t m, int32_t points) {
    word(signature);
    word(0);
    const uint8_t counts[4] = {uint8_t(n), uint8_t(m), uint8_t(points), 0};
    put(counts, 4);
    for (int i = 0; i < 9; ++i) word(i % 4 == 0 ? 0x10000u : 0u);  // identity matrix
  }
  // Pads the block to a multiple of four, so 24638 bytes get two more, and only then reports the
  // outcome. A failure recorded without a code is raised as a write error.
  int32_t finish(uint32_t size) {
    const uint8_t zero[4] = {};
    if (size % 4) put(zero, 4 - size % 4);
    if (!failed) return 1;
    cmmRaise(ctx, code ? code : CMM_ERR_WRITE);
    return 0;
  }
};

}  // namespace

// Each input beyond the third roughly halves the grid, to hold back the growth of G^n, and 5
// points is the floor. Quality 0 with five inputs goes 33, 17, 9. Each result stays one above a
// power of two, which the shift and mask in clutCreate depend on.
int32_t cmmOptimizedGridPoints(uint32_t quality, uint32_t inputs) noexcept {
  if (inputs == 1) return 0;
  static constexpr int32_t kPoints[8] = {33, 5, 9, 17, 33, 65, 129, 33};
  int32_t g = kPoints[quality & 7];
  for (uint32_t n = inputs; n > 3 && g > 5; --n) g = ((g - 1) >> 1) + 1;
  return g;
}

cmmOptClut8* cmmOptClut8Of(const cmmHandle* h) noexcept { return objectOf<uint8_t>(h); }
cmmOptClut16* cmmOptClut16Of(const cmmHandle* h) noexcept { return objectOf<uint16_t>(h); }

void cmmClut8Create(cmmHandle* ctx, cmmHandle* h, uint32_t inputs, uint32_t outputs, uint32_t quality) noexcept {
  clutCreate<uint8_t>(ctx, h, inputs, outputs, quality);
}
void cmmClut16Create(cmmHandle* ctx, cmmHandle* h, uint32_t inputs, uint32_t outputs, uint32_t quality) noexcept {
  clutCreate<uint16_t>(ctx, h, inputs, outputs, quality);
}
void cmmClut8Fill(cmmHandle* ctx, cmmHandle* clut, cmmHandle* source) noexcept { clutFill<uint8_t>(ctx, clut, source); }
void cmmClut16Fill(cmmHandle* ctx, cmmHandle* clut, cmmHandle* source) noexcept {
  clutFill<uint16_t>(ctx, clut, source);
}
void cmmClut8Rebase(cmmHandle*, cmmHandle* clut) noexcept { rebase<uint8_t>(clut); }
void cmmClut16Rebase(cmmHandle*, cmmHandle* clut) noexcept { rebase<uint16_t>(clut); }

int32_t cmmClut8WriteLut8(cmmHandle* ctx, cmmHandle* clut, cmmHandle* stream) noexcept {
  cmmOptClut8* c = objectOf<uint8_t>(clut);
  if (!c) return 0;
  const Shape s = shapeOfObject(c);
  uint8_t identity[256];
  for (int u = 0; u < 256; ++u) identity[u] = uint8_t(u);
  Sink out{ctx, stream};
  out.header(kMft1, s.n, s.m, c->points);
  // The tag tables change role with the shape. With a grid they are the input tables and the
  // outputs get identity curves; with one input the identity comes first and they follow as output
  // curves.
  if (s.n >= 2) {
    out.put(c->tagTables, 256ull * s.n);
    out.put(c->grid, s.nodes * s.m);
    for (uint32_t o = 0; o < s.m; ++o) out.put(identity, 256);
  } else {
    out.put(identity, 256);
    out.put(c->tagTables, 256ull * s.m);
  }
  return out.finish(c->tagSize);
}

int32_t cmmClut16WriteLut16(cmmHandle* ctx, cmmHandle* clut, cmmHandle* stream) noexcept {
  cmmOptClut16* c = objectOf<uint16_t>(clut);
  if (!c) return 0;
  const Shape s = shapeOfObject(c);
  const uint16_t ends[2] = {0, 65535};
  Sink out{ctx, stream};
  out.header(kMft2, s.n, s.m, c->points);
  // The 16-bit block states its input and output table lengths. The side without sampled data
  // needs only two entries, 0 and 65535, because a straight line between them is the identity.
  const uint16_t entries[2] = {uint16_t(s.n >= 2 ? 4096 : 2), uint16_t(s.n >= 2 ? 2 : 4097)};
  out.put(entries, 2);
  if (s.n >= 2) {
    out.put(c->tagTables, 4096ull * s.n);
    out.put(c->grid, s.nodes * s.m);
    for (uint32_t o = 0; o < s.m; ++o) out.put(ends, 2);
  } else {
    out.put(ends, 2);
    out.put(c->tagTables, 4097ull * s.m);
  }
  return out.finish(c->tagSize);
}

// ---- the optimised LUT -------------------------------------------------------------------------------

namespace {

// Declared ahead because lutOf recognises an optimised LUT by comparing the destroy operation with
// this function.
void lutDestroy(cmmHandle* ctx, cmmHandle* h);

// The optimised LUT has no type tag of its own: it is known by its size and its destroy operation.
cmmOptimizedLut* lutOf(cmmHandle* h) {
  if (!h || h->tag != 0 || !h->payload || h->size != sizeof(cmmOptimizedLut)) return nullptr;
  auto* l = static_cast<cmmOptimizedLut*>(h->payload);
  return l->head.ops.destroy == lutDestroy ? l : nullptr;
}

void lutRebase(cmmHandle*, cmmHandle* h) {
  auto* l = static_cast<cmmOptimizedLut*>(h->payload);
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &l->head.ops;
  slots[CMM_SLOT_ELEMENT] = &l->head.element;
  slots[CMM_SLOT_SIGNATURE] = &l->signature;
}

void lutDestroy(cmmHandle* ctx, cmmHandle* h) {
  auto* l = static_cast<cmmOptimizedLut*>(h->payload);
  cmmHandleRelease(ctx, &l->clut8);
  cmmHandleRelease(ctx, &l->clut16);
}

// The runtime copied the payload: the copy's inner handles still name the source's objects.
void lutCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) {
  auto* from = static_cast<cmmOptimizedLut*>(source->payload);
  auto* to = static_cast<cmmOptimizedLut*>(copy->payload);
  // Both inner handles are emptied before the first clone. If that clone fails, the second handle
  // would otherwise still name the source's object, and destroying the copy would release it.
  cmmHandleInit(ctx, &to->clut8, CMM_OBJ_OPTCLUT);
  cmmHandleInit(ctx, &to->clut16, CMM_OBJ_OPTCLUT);
  cmmHandleClone(ctx, &from->clut8, &to->clut8);
  if (cmmFailed(ctx)) return;
  cmmHandleClone(ctx, &from->clut16, &to->clut16);
}

// Releases `h` while a failure is pending, keeping the failure's code.
void releaseKeeping(cmmHandle* ctx, cmmHandle* h) {
  // The code is read before the release, which may itself change the error state.
  const uint32_t code = cmmLastError(ctx);
  cmmHandleRelease(ctx, h);
  cmmRaise(ctx, code ? code : CMM_ERR_FAILED);
}

int32_t lutApply(cmmHandle* ctx, cmmHandle* element, cmmHandle* source, cmmHandle* destination) {
  return cmmOptimizedLutApply(ctx, element, source, destination);
}

}  // namespace

void cmmOptimizedLutCreate(cmmHandle* ctx, cmmHandle* h, uint32_t inputs, uint32_t outputs, uint32_t quality) noexcept {
  cmmClearError(ctx);
  // The tag must stay 0, since lutOf accepts no other.
  cmmHandleInit(ctx, h, 0);
  auto* l = static_cast<cmmOptimizedLut*>(cmmHandleAlloc(ctx, h, sizeof(cmmOptimizedLut)));
  if (!l) return;
  l->head.ops.destroy = lutDestroy;
  l->head.ops.copy = lutCopy;
  l->head.ops.write = cmmOptimizedLutWrite;
  l->head.ops.rebase = lutRebase;
  l->head.element = {inputs, outputs, nullptr, nullptr, lutApply};
  l->signature.computeSignature = cmmOptimizedLutDigest;
  lutRebase(ctx, h);
  // Both handles are initialised before either object is created: if the first creation fails, the
  // release below reaches lutDestroy, which releases both.
  cmmHandleInit(ctx, &l->clut8, CMM_OBJ_OPTCLUT);
  cmmHandleInit(ctx, &l->clut16, CMM_OBJ_OPTCLUT);
  cmmClut8Create(ctx, &l->clut8, inputs, outputs, quality);
  if (!cmmFailed(ctx)) cmmClut16Create(ctx, &l->clut16, inputs, outputs, quality);
  if (cmmFailed(ctx)) {
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, h);
    cmmHandleInit(ctx, h, 0);
    cmmRaise(ctx, code);
  }
}

cmmHandle* cmmOptimizedLutClut(cmmHandle*, cmmHandle* lut, int32_t bits) noexcept {
  cmmOptimizedLut* l = lutOf(lut);
  if (!l) return nullptr;
  // A value of bits other than 16 selects the 8-bit object.
  return bits == 16 ? &l->clut16 : &l->clut8;
}

void cmmInputRangeParams(cmmInputRange* params, int32_t channels, const float* low, const float* high) noexcept {
  // The whole record is cleared because it is later handed over by its size, including the
  // channels that are not set.
  std::memset(params, 0, sizeof *params);
  params->channels = channels < 0 ? 0 : channels > 16 ? 16 : channels;
  for (int32_t k = 0; k < params->channels; ++k) params->low[k] = low[k], params->high[k] = high[k];
}

// Reverses the mapping of rangeRule: grid positions over 0..255 are spread across low..high, so
// the grid points all fall within the range in use. With low 51 and high 204, an input of 51
// becomes 81.6.
void cmmInputRangeExpand(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const auto* r = static_cast<const cmmInputRange*>(params);
  for (int32_t k = 0; k < r->channels; ++k) out[k] = r->low[k] + (r->high[k] - r->low[k]) * in[k] / 255.0f;
}

void cmmOptimizedLutFill(cmmHandle* ctx, cmmHandle* lut, cmmHandle* pipeline, const float* low,
                         const float* high) noexcept {
  cmmClearError(ctx);
  cmmOptimizedLut* l = lutOf(lut);
  cmmOptClut8* c8 = cmmOptClut8Of(l ? &l->clut8 : nullptr);
  cmmOptClut16* c16 = cmmOptClut16Of(l ? &l->clut16 : nullptr);
  if (!c8 || !c16 || !cmmElementOf(pipeline)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const uint32_t n = c8->head.element.inputs, m = c8->head.element.outputs;
  // One input needs neither a grid nor a range, so both objects evaluate the pipeline directly. If
  // either fill or the digest fails, both are cleared, so that one filled object is not left
  // beside an empty one.
  if (n == 1) {
    cmmClut8Fill(ctx, &l->clut8, pipeline);
    if (!cmmFailed(ctx)) cmmClut16Fill(ctx, &l->clut16, pipeline);
    if (!cmmFailed(ctx)) cmmOptimizedLutDigest(ctx, lut);
    if (cmmFailed(ctx)) {
      clearTables(c8);
      clearTables(c16);
    }
    return;
  }
  cmmHandle temporary, clut, step;
  // Initialised early because the common exit releases it even when a step before its creation
  // failed.
  cmmHandleInit(ctx, &clut, CMM_OBJ_CLUT);
  cmmPipelineCreate(ctx, &temporary, 0, 0, 0, nullptr);
  if (cmmFailed(ctx)) return;
  bool failed = false;
  if (low && high && n < 4) {
    float lo[3], hi[3];
    for (uint32_t k = 0; k < n; ++k) {
      // Low is rounded down and high up, so the stored range does not cut off the requested one.
      // Low 10.1 becomes 2595 and high 200.3 becomes 51478, a width of 48883. The clamps then keep
      // high at or above low, so the width cannot go negative.
      double l16 = std::trunc(double(low[k]) * 65535.0 / 255.0);
      double h16 = std::trunc(double(high[k]) * 65535.0 / 255.0 + 0.99999);
      l16 = l16 < 0 ? 0 : l16 > 65535 ? 65535 : l16;
      h16 = h16 < l16 ? l16 : h16 > 65535 ? 65535 : h16;
      c8->low[k] = c16->low[k] = uint16_t(l16);
      c8->high[k] = c16->high[k] = uint16_t(h16);
      c8->width[k] = c16->width[k] = uint16_t(h16 - l16);
      // The expansion uses the rounded limits, not the caller's, so that it undoes exactly the
      // mapping the integer tables apply.
      lo[k] = float(l16 * 255.0 / 65535.0);
      hi[k] = float(h16 * 255.0 / 65535.0);
    }
    cmmInputRange params;
    cmmInputRangeParams(&params, int32_t(n), lo, hi);
    // The expansion goes into the chain before the caller's pipeline, which therefore sees values
    // already spread over low..high. A successful insert without cloning moves the handle into the
    // chain, so it must not be released here afterwards.
    cmmFunctionElementCreate(ctx, &step, cmmInputRangeExpand, n, n, int32_t(sizeof params), &params);
    failed = cmmFailed(ctx);
    if (!failed) {
      // A failed insert leaves the element with its caller.
      cmmPipelineInsert(ctx, &temporary, -1, 0, 1, &step);
      failed = cmmFailed(ctx);
      if (failed) releaseKeeping(ctx, &step);
    }
  }
  if (!failed) {
    // The temporary pipeline holds one more reference to the caller's pipeline and drops it again.
    cmmHandle borrowed;
    cmmHandleShare(ctx, pipeline, &borrowed);
    cmmPipelineInsert(ctx, &temporary, -1, 0, 1, &borrowed);
    failed = cmmFailed(ctx);
    if (failed) releaseKeeping(ctx, &borrowed);
  }
  if (!failed) {
    uint32_t grid[CMM_OPTLUT_MAX_INPUTS];
    // Both objects were created with the same counts and quality and so have equal grids. One
    // sampled CLUT serves both fills and passes the node check in clutFill.
    for (uint32_t k = 0; k < n; ++k) grid[k] = uint32_t(c8->points);
    cmmClutElementCreate(ctx, &clut, n, m, grid, nullptr, &temporary);
    failed = cmmFailed(ctx);
  }
  if (!failed) {
    cmmClut8Fill(ctx, &l->clut8, &clut);
    if (!cmmFailed(ctx)) cmmClut16Fill(ctx, &l->clut16, &clut);
    failed = cmmFailed(ctx);
  }
  // Saved before the two releases, which may overwrite it.
  const uint32_t code = cmmLastError(ctx);
  cmmHandleRelease(ctx, &clut);
  cmmHandleRelease(ctx, &temporary);
  if (failed) {
    // Both objects keep empty tables, whichever step failed.
    clearTables(c8);
    clearTables(c16);
    cmmRaise(ctx, code ? code : CMM_ERR_FAILED);
    return;
  }
  cmmOptimizedLutDigest(ctx, lut);
  if (cmmFailed(ctx)) {
    clearTables(c8);
    clearTables(c16);
  }
}

void cmmOptimizedLutTagSize(cmmHandle*, cmmHandle* lut, uint32_t* size) noexcept {
  cmmOptimizedLut* l = lutOf(lut);
  cmmOptClut16* c = cmmOptClut16Of(l ? &l->clut16 : nullptr);
  // Takes the 16-bit object because cmmOptimizedLutWrite emits that one, and rounds up just as
  // finish pads: 24638 is reported as 24640. An unsuitable handle gives 0.
  if (size) *size = c ? (c->tagSize + 3) & ~3u : 0;
}

int32_t cmmOptimizedLutApply(cmmHandle* ctx, cmmHandle* lut, cmmHandle* source, cmmHandle* destination) noexcept {
  cmmOptimizedLut* l = lutOf(lut);
  const cmmPixels* s = cmmPixelsOf(source);
  const cmmPixels* d = cmmPixelsOf(destination);
  if (!l || !s || !d) return 0;
  // One 16-bit side is enough to choose the 16-bit object; the 8-bit one serves only when neither
  // side has 2-byte samples. The return value is 0 on every path, so callers learn of a kernel's
  // failure from the context.
  cmmHandle* clut = s->bytesPerSample == 2 || d->bytesPerSample == 2 ? &l->clut16 : &l->clut8;
  cmmElementIface* e = cmmElementOf(clut);
  if (e && e->applyImage) e->applyImage(ctx, clut, source, destination);
  return 0;
}

int32_t cmmOptimizedLutWrite(cmmHandle* ctx, cmmHandle* lut, cmmHandle* stream) noexcept {
  cmmOptimizedLut* l = lutOf(lut);
  return l ? cmmClut16WriteLut16(ctx, &l->clut16, stream) : 0;
}

// Combines the two objects' digests instead of hashing their tables again, so it must run after
// both have been filled. The 8-bit digest goes first, and swapping the two would change the result
// for the same tables.
void cmmOptimizedLutDigest(cmmHandle* ctx, cmmHandle* lut) noexcept {
  cmmOptimizedLut* l = lutOf(lut);
  cmmOptClut8* c8 = cmmOptClut8Of(l ? &l->clut8 : nullptr);
  cmmOptClut16* c16 = cmmOptClut16Of(l ? &l->clut16 : nullptr);
  if (!c8 || !c16) return;
  cmmHandle sink;
  cmmStreamOpenMd5(ctx, &sink);
  if (cmmFailed(ctx)) return;
  cmmStreamWriteTyped(ctx, &sink, c8->signature.digest, CMM_TYPE_UINT8, 16);
  cmmStreamWriteTyped(ctx, &sink, c16->signature.digest, CMM_TYPE_UINT8, 16);
  cmmMd5Finish(ctx, &sink, l->signature.digest);
  // Read before the stream is released, then raised again, so that the release cannot hide a
  // failed write.
  const uint32_t code = cmmLastError(ctx);
  const bool failed = cmmFailed(ctx);
  cmmHandleRelease(ctx, &sink);
  if (failed) cmmRaise(ctx, code);
}
