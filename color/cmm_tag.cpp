// ICC tag type objects: size rules, layout in memory, big-endian writing and reading.
#include "color/cmm_tag.h"

#include <cstddef>
#include <cstring>

#include "color/cmm_buffer.h"
#include "color/cmm_spaces.h"
#include "color/cmm_stream.h"

namespace {

// Turns ICC tag elements into objects and back. A description, an array of counts whose first word
// is the element's size, drives the work: the size rules compute stream and memory sizes from it,
// creation allocates one payload and fills the counts, and placing points the data pointers into
// that payload. Reading starts from a placeholder and takes two passes, the first collecting the
// counts and the second loading the data into a new object that replaces the placeholder. Size
// rules, placement, reader and writer share one layout per type and have to be changed together.
constexpr uint32_t kCurv = cmmSig("curv"), kPara = cmmSig("para"), kXyz = cmmSig("XYZ "), kText = cmmSig("text"),
                   kData = cmmSig("data"), kDesc = cmmSig("desc"), kMs10 = cmmSig("MS10"), kMft1 = cmmSig("mft1"),
                   kMft2 = cmmSig("mft2"), kNcol = cmmSig("ncol"), kMab = cmmSig("mAB "), kMba = cmmSig("mBA "),
                   kMeas = cmmSig("meas"), kNone = cmmSig("none");
// Number of parameters for the function types 0 to 4. The index has to be checked first, as the
// type comes from the stream or the caller.
constexpr int32_t kParaCount[5] = {1, 3, 4, 5, 7};
constexpr uint64_t kMost = uint64_t(INT32_MAX) - 4096;  // element and payload sizes stay below this
// 8 fixed words, two words for each of at most 3 x 16 curves, then 16 grid sizes and the
// precision: 121 words.
constexpr size_t kWords = 8 + 2 * 48 + 17;             // the longest description (a lutAtoB)

// Rounds up to a multiple of 4: 13 gives 16 and 16 stays 16.
uint64_t up4(uint64_t n) { return (n + 3) & ~uint64_t(3); }
uint64_t upPtr(uint64_t n) { return (n + sizeof(void*) - 1) & ~uint64_t(sizeof(void*) - 1); }

// g to the power n, for example 17 and 4 give 83521. Anything above kMost is answered as kMost +
// 1, so the product stays within 64 bits and the caller's size check still sees that it is too
// large.
uint64_t power(uint64_t g, uint32_t n) {
  uint64_t v = 1;
  for (uint32_t i = 0; i < n; ++i) {
    v *= g;
    if (v > kMost) return kMost + 1;
  }
  return v;
}

// The curve counts of a lutAtoB/lutBtoA's three sets (B, M, A).
void abSets(uint32_t type, uint32_t in, uint32_t out, uint32_t counts[3]) {
  // B and M curves sit on one side of the table and A curves on the other. A lutAtoB with 4 inputs
  // and 3 outputs has 3, 3 and 4 curves; a lutBtoA with 3 inputs and 4 outputs has the same
  // counts.
  const bool ab = type == kMab;
  counts[0] = counts[1] = ab ? out : in;
  counts[2] = ab ? in : out;
}

// Element and data bytes of a curve record given its signature and count word.
bool curveSizes(uint32_t sig, uint32_t count, uint64_t* element, uint64_t* data) {
  if (sig == kCurv) {
    *element = up4(12 + 2ull * count);
    *data = up4(2ull * count);
    return true;
  }
  if (sig == kPara && count <= 4) {
    *element = 12 + 4ull * uint32_t(kParaCount[count]);
    *data = 4ull * uint32_t(kParaCount[count]);
    return true;
  }
  return false;
}

struct Sizes {
  uint64_t element = 0;  // the size rule
  uint64_t memory = 0;   // payload
  bool ok = true;        // the counts describe an element
  bool fits = true;      // and its sizes stay inside 31 bits
};

// d[0] is the element size if already known, otherwise 0, and the counts follow from d[1] on.
// Their order per type has to match what prescan stores and setFields reads.
Sizes sizesOf(uint32_t type, const uint32_t* d) {
  Sizes s;
  const uint64_t given = d[0];
  switch (type) {
    case kCurv:
      s.element = 12 + 2ull * d[1];
      s.memory = sizeof(cmmTagCurv) + up4(2ull * d[1]);
      break;
    case kPara:
      if (d[1] > 4) {
        s.ok = false;
        // The memory figure is set even though the counts are refused, because cmmTagSize answers
        // it for an unknown function type.
        s.memory = sizeof(cmmTagPara);
        return s;
      }
      s.element = 12 + 4ull * uint32_t(kParaCount[d[1]]);
      s.memory = sizeof(cmmTagPara) + 4ull * uint32_t(kParaCount[d[1]]);
      break;
    case kXyz:
      s.element = 20;
      s.memory = sizeof(cmmTagXyz);
      break;
    case kText:
      // 8 bytes of signature and reserved word, the characters and one terminator.
      s.element = 9ull + d[1];
      s.memory = sizeof(cmmTagBytes) + d[1] + 1ull;
      break;
    case kData:
      s.element = 12ull + d[1];
      s.memory = sizeof(cmmTagData) + d[1];
      break;
    case kDesc:
      // 93 is what tagWrite puts out when both later parts are empty: 12 bytes up to the text, 1
      // zero, 8 for language and count, 32 fill, 8 for script code and count, 32 fill.
      s.element = 93ull + d[1];
      // Room for the Unicode and ScriptCode parts an element of the given size can hold.
      s.memory = sizeof(cmmTagDesc) + d[1] + 1ull + given + 8;
      break;
    case kMs10: {
      uint64_t sum = 0;
      for (int i = 1; i <= 5; ++i) sum += d[i];
      // 48 is the 8-byte start plus five pairs of offset and length.
      s.element = 48 + sum;
      s.memory = sizeof(cmmTagMs10) + sum;
      break;
    }
    case kMft1:
    case kMft2: {
      const bool wide = type == kMft2;
      const uint32_t in = d[1], out = d[2];
      if (in > 16 || out > 16) {
        s.ok = false;
        return s;
      }
      const uint64_t n = wide ? d[4] : 256, m = wide ? d[5] : 256, bytes = wide ? 2 : 1;
      const uint64_t nodes = power(d[3], in);
      // An mft1 with 3 inputs, 3 outputs and grid 17 has 768 + 14739 + 768 = 16275 values, one
      // byte each, so the element is 48 bytes longer: 16323.
      const uint64_t values = in * n + nodes * out + out * m;
      s.element = (wide ? 52 : 48) + bytes * values;
      s.memory = sizeof(cmmTagLut) + sizeof(void*) * (in + out) + up4(bytes * values) + 8;
      break;
    }
    case kNcol: {
      const uint64_t count = d[1], k = d[2];
      // 84 covers the 8-byte start, three words and the 32-byte prefix and suffix. A colour is a
      // 32-byte name, 3 bytes and k more.
      s.element = 84 + count * (35 + k);
      s.memory = sizeof(cmmTagNcol) + 64 + count * (3 * sizeof(void*) + 35 + k) + 8;
      break;
    }
    case kMab:
    case kMba: {
      const uint32_t in = d[1], out = d[2];
      if (in == 0 || out == 0 || in > 16 || out > 16) {
        s.ok = false;
        return s;
      }
      uint32_t counts[3];
      abSets(type, in, out, counts);
      // The words d[3] to d[7] stand for B curves, matrix, M curves, CLUT and A curves in this
      // order; nonzero means present.
      const bool present[3] = {d[3] != 0, d[5] != 0, d[7] != 0};
      uint64_t element = 32, data = 0;
      // w walks the pairs of signature and count. Absent sets take no words, so the grid follows
      // the last pair present: with 3 inputs and only 3 B curves, the pairs fill words 8 to 13,
      // the grid 14 to 16 and the precision 17.
      size_t w = 8;
      for (int set = 0; set < 3; ++set) {
        if (!present[set]) continue;
        for (uint32_t c = 0; c < counts[set]; ++c, w += 2) {
          uint64_t e = 0, bytes = 0;
          if (!curveSizes(d[w], d[w + 1], &e, &bytes)) {
            s.ok = false;
            return s;
          }
          element += e;
          data += bytes;
        }
      }
      if (d[4]) element += 48;
      if (d[6]) {
        uint64_t nodes = 1;
        for (uint32_t j = 0; j < in; ++j) nodes = nodes * d[w + j] > kMost ? kMost + 1 : nodes * d[w + j];
        const uint64_t precision = d[w + in] == 2 ? 2 : 1;
        // The CLUT has 20 bytes before its values: 16 grid sizes, the precision and 3 of padding.
        element = up4(element + 20 + nodes * out * precision);
        data += up4(nodes * out * precision);
      }
      s.element = element;
      s.memory = sizeof(cmmTagAb) + data + 8;
      break;
    }
    case kMeas:
      s.element = 36;
      s.memory = sizeof(cmmTagMeas);
      break;
    default:
      s.element = 8ull + d[1];
      s.memory = sizeof(cmmTagBytes) + d[1];
      break;
  }
  if (s.element > kMost || s.memory > kMost) s.fits = false;
  return s;
}

// Points the data pointers of the object into its payload, from its counts.
void place(cmmHandle*, cmmHandle* h) {
  auto* head = static_cast<cmmTagHead*>(h->payload);
  static_cast<void**>(h->header)[CMM_SLOT_OPS] = &head->ops;
  auto* base = reinterpret_cast<uint8_t*>(h->payload);
  switch (head->type) {
    case kCurv: {
      auto* t = reinterpret_cast<cmmTagCurv*>(head);
      t->entries = reinterpret_cast<uint16_t*>(base + sizeof *t);
      break;
    }
    case kPara: {
      auto* t = reinterpret_cast<cmmTagPara*>(head);
      t->params = reinterpret_cast<int32_t*>(base + sizeof *t);
      break;
    }
    case kXyz:
    case kMeas:
      break;
    case kData: {
      auto* t = reinterpret_cast<cmmTagData*>(head);
      t->bytes = base + sizeof *t;
      break;
    }
    case kDesc: {
      auto* t = reinterpret_cast<cmmTagDesc*>(head);
      t->ascii = reinterpret_cast<char*>(base + sizeof *t);
      // The Unicode part starts behind the text and its terminator, the script part behind the
      // Unicode part. A change of n or u therefore needs another call.
      t->unicode = reinterpret_cast<uint8_t*>(t->ascii) + t->n + 1;
      t->script = t->unicode + t->u;
      break;
    }
    case kMs10: {
      auto* t = reinterpret_cast<cmmTagMs10*>(head);
      uint8_t* p = base + sizeof *t;
      // In memory the blocks lie back to back by their lengths; the stream offsets in the pairs
      // play no part here.
      for (int i = 0; i < 5; ++i) {
        t->blocks[i] = p;
        p += t->pairs[i][1];
      }
      break;
    }
    case kMft1:
    case kMft2: {
      auto* t = reinterpret_cast<cmmTagLut*>(head);
      const bool wide = head->type == kMft2;
      const size_t bytes = wide ? 2 : 1, n = wide ? t->n : 256, m = wide ? t->m : 256;
      // The two pointer arrays come first, at an aligned address, and the table values follow:
      // input tables, CLUT, output tables.
      auto** pointers = reinterpret_cast<void**>(base + upPtr(sizeof *t));
      t->inputTables = pointers;
      t->outputTables = pointers + t->in;
      uint8_t* p = reinterpret_cast<uint8_t*>(pointers + t->in + t->out);
      for (uint32_t i = 0; i < t->in; ++i, p += n * bytes) t->inputTables[i] = p;
      t->clut = p;
      p += size_t(power(t->grid, t->in)) * t->out * bytes;
      for (uint32_t i = 0; i < t->out; ++i, p += m * bytes) t->outputTables[i] = p;
      break;
    }
    case kNcol: {
      auto* t = reinterpret_cast<cmmTagNcol*>(head);
      auto* triples = reinterpret_cast<uint8_t* (*)[3]>(base + upPtr(sizeof *t));
      t->colors = triples;
      uint8_t* p = reinterpret_cast<uint8_t*>(triples + t->count);
      t->prefix = p;
      t->suffix = p + 32;
      p += 64;
      // A colour's three parts are adjacent, so reading and writing move it as one run of 35 + k
      // bytes from its first pointer.
      for (uint32_t i = 0; i < t->count; ++i) {
        t->colors[i][0] = p;
        t->colors[i][1] = p + 32;
        t->colors[i][2] = p + 35;
        p += 35 + t->k;
      }
      break;
    }
    case kMab:
    case kMba: {
      auto* t = reinterpret_cast<cmmTagAb*>(head);
      uint32_t counts[3];
      abSets(head->type, t->in, t->out, counts);
      uint8_t* p = base + upPtr(sizeof *t);
      cmmTagCurveRecord* sets[3] = {t->b, t->m, t->a};
      const bool present[3] = {t->offsets[0] != 0, t->offsets[2] != 0, t->offsets[4] != 0};
      for (int s = 0; s < 3; ++s)
        for (uint32_t c = 0; present[s] && c < counts[s] && c < 16; ++c) {
          uint64_t e = 0, bytes = 0;
          // Sizes come from the curve records, so setFields has to fill them before this runs.
          curveSizes(sets[s][c].type, sets[s][c].count, &e, &bytes);
          sets[s][c].data = p;
          p += bytes;
        }
      t->clut = p;
      break;
    }
    default: {
      auto* t = reinterpret_cast<cmmTagBytes*>(head);
      t->bytes = base + sizeof *t;
      break;
    }
  }
}

// Typed stream I/O that remembers the first failure.
struct Io {
  cmmHandle* ctx;
  cmmHandle* s;
  uint32_t code = 0;
  void put(const void* v, uint32_t type, uint32_t count) {
    // An empty transfer stops here, as the stream's write refuses a null source even for a count
    // of 0.
    if (code || count == 0) return;
    cmmStreamWriteTyped(ctx, s, v, type, count);
    if (cmmFailed(ctx)) code = cmmLastError(ctx);
  }
  void u32(uint32_t v) { put(&v, CMM_TYPE_UINT32, 1); }
  void u16(uint16_t v) { put(&v, CMM_TYPE_UINT16, 1); }
  void u8(uint8_t v) { put(&v, CMM_TYPE_UINT8, 1); }
  void zeros(uint32_t n) {
    static const uint8_t zero[64] = {};
    while (n && !code) {
      const uint32_t k = n < 64 ? n : 64;
      put(zero, CMM_TYPE_UINT8, k);
      n -= k;
    }
  }
  void get(void* v, uint32_t type, uint32_t count) {
    if (code || count == 0) return;
    cmmStreamReadTyped(ctx, s, v, type, count);
    if (cmmFailed(ctx)) code = cmmLastError(ctx);
  }
  uint32_t r32() {
    uint32_t v = 0;
    get(&v, CMM_TYPE_UINT32, 1);
    return v;
  }
  uint16_t r16() {
    uint16_t v = 0;
    get(&v, CMM_TYPE_UINT16, 1);
    return v;
  }
  uint8_t r8() {
    uint8_t v = 0;
    get(&v, CMM_TYPE_UINT8, 1);
    return v;
  }
  // A null destination makes the stream seek forward instead of reading.
  void skip(uint32_t n) { get(nullptr, CMM_TYPE_UINT8, n); }
  int64_t tell() { return cmmStreamTell(ctx, s); }
  void seek(int64_t at) {
    if (code) return;
    cmmStreamSeek(ctx, s, at, 0);
    if (cmmFailed(ctx)) code = cmmLastError(ctx);
  }
};

void writeCurve(Io& io, const cmmTagCurveRecord& c) {
  io.u32(c.type);
  io.u32(c.reserved);
  if (c.type == kCurv) {
    io.u32(c.count);
    io.put(c.data, CMM_TYPE_UINT16, c.count);
  } else {
    // A parametric curve has a 16-bit function type and 16 reserved bits where a sampled one has
    // its 32-bit entry count.
    io.u16(uint16_t(c.count));
    io.u16(0);
    io.put(c.data, CMM_TYPE_INT32, uint32_t(kParaCount[c.count <= 4 ? c.count : 0]));
  }
}

// Pads with zeros to a multiple of 4 from the element's start.
void align(Io& io, int64_t start) {
  // Measured from the element, which need not start at a multiple of 4 in the stream itself. At 22
  // bytes it adds 2 zeros.
  const int64_t at = io.tell() - start;
  if (at % 4) io.zeros(uint32_t(4 - at % 4));
}

// Answers 1 on success and 0 with the first error raised; what was written before the failure
// stays in the stream.
int32_t tagWrite(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream) {
  cmmClearError(ctx);
  auto* head = static_cast<cmmTagHead*>(h->payload);
  Io io{ctx, stream};
  const int64_t start = io.tell();
  io.u32(head->type);
  io.u32(head->reserved);
  switch (head->type) {
    case kCurv: {
      auto* t = reinterpret_cast<cmmTagCurv*>(head);
      io.u32(t->count);
      io.put(t->entries, CMM_TYPE_UINT16, t->count);
      break;
    }
    case kPara: {
      auto* t = reinterpret_cast<cmmTagPara*>(head);
      io.u16(t->function);
      io.u16(t->reserved);
      if (t->function <= 4) io.put(t->params, CMM_TYPE_INT32, uint32_t(kParaCount[t->function]));
      break;
    }
    case kXyz:
      io.put(reinterpret_cast<cmmTagXyz*>(head)->xyz, CMM_TYPE_UINT32, 3);
      break;
    case kText: {
      auto* t = reinterpret_cast<cmmTagBytes*>(head);
      // The length comes from the element's size rather than from a stored count.
      io.put(t->bytes, CMM_TYPE_UINT8, head->size > 8 ? head->size - 8 : 0);
      break;
    }
    case kData: {
      auto* t = reinterpret_cast<cmmTagData*>(head);
      io.u32(t->flag);
      io.put(t->bytes, CMM_TYPE_UINT8, head->size > 12 ? head->size - 12 : 0);
      break;
    }
    case kDesc: {
      auto* t = reinterpret_cast<cmmTagDesc*>(head);
      io.u32(t->n);
      io.put(t->ascii, CMM_TYPE_UINT8, t->n);
      io.u8(0);
      io.u32(t->language);
      io.u32(t->u);
      // An empty part is written as 32 zero bytes, which the fixed 93 in sizesOf accounts for and
      // readData skips.
      if (t->u)
        io.put(t->unicode, CMM_TYPE_UINT8, t->u);
      else
        io.zeros(32);
      io.u32(t->scriptCode);
      io.u32(t->e);
      if (t->e)
        io.put(t->script, CMM_TYPE_UINT8, t->e);
      else
        io.zeros(32);
      break;
    }
    case kMs10: {
      auto* t = reinterpret_cast<cmmTagMs10*>(head);
      // Offsets are worked out anew from the lengths: blocks of 10 and 20 bytes start at 48 and
      // 58, and the third at 78.
      uint32_t offset = 48;
      for (int i = 0; i < 5; ++i) {
        io.u32(offset);
        io.u32(t->pairs[i][1]);
        offset += t->pairs[i][1];
      }
      for (int i = 0; i < 5; ++i) io.put(t->blocks[i], CMM_TYPE_UINT8, t->pairs[i][1]);
      break;
    }
    case kMft1:
    case kMft2: {
      auto* t = reinterpret_cast<cmmTagLut*>(head);
      const bool wide = head->type == kMft2;
      const uint32_t type = wide ? CMM_TYPE_UINT16 : CMM_TYPE_UINT8, n = wide ? t->n : 256, m = wide ? t->m : 256;
      io.u8(t->in);
      io.u8(t->out);
      io.u8(t->grid);
      io.u8(t->pad);
      io.put(t->matrix, CMM_TYPE_UINT32, 9);
      if (wide) {
        io.u16(t->n);
        io.u16(t->m);
      }
      for (uint32_t i = 0; i < t->in; ++i) io.put(t->inputTables[i], type, n);
      io.put(t->clut, type, uint32_t(power(t->grid, t->in) * t->out));
      for (uint32_t i = 0; i < t->out; ++i) io.put(t->outputTables[i], type, m);
      break;
    }
    case kNcol: {
      auto* t = reinterpret_cast<cmmTagNcol*>(head);
      io.u32(t->vendor);
      io.u32(t->count);
      io.u32(t->k);
      io.put(t->prefix, CMM_TYPE_UINT8, 32);
      io.put(t->suffix, CMM_TYPE_UINT8, 32);
      for (uint32_t i = 0; i < t->count; ++i) io.put(t->colors[i][0], CMM_TYPE_UINT8, 35 + t->k);
      break;
    }
    case kMab:
    case kMba: {
      auto* t = reinterpret_cast<cmmTagAb*>(head);
      io.u8(t->in);
      io.u8(t->out);
      io.u16(t->reserved2);
      // Holds the place of the five offsets for now; the real ones are written over them once the
      // parts are out.
      io.put(t->offsets, CMM_TYPE_UINT32, 5);
      uint32_t counts[3];
      abSets(head->type, t->in, t->out, counts);
      uint32_t at[5] = {};
      const cmmTagCurveRecord* sets[3] = {t->b, t->m, t->a};
      const int slots[3] = {0, 2, 4};
      for (int s = 0; s < 3; ++s) {
        // Any nonzero offset only marks the set as present here; its old value is not used as a
        // position.
        if (!t->offsets[slots[s]]) continue;
        at[slots[s]] = uint32_t(io.tell() - start);
        for (uint32_t c = 0; c < counts[s]; ++c) {
          writeCurve(io, sets[s][c]);
          align(io, start);
        }
      }
      if (t->offsets[1]) {
        at[1] = uint32_t(io.tell() - start);
        io.put(t->matrix, CMM_TYPE_UINT32, 12);
      }
      if (t->offsets[3]) {
        at[3] = uint32_t(io.tell() - start);
        io.put(t->grid, CMM_TYPE_UINT8, 16);
        io.u8(t->precision);
        io.zeros(3);
        uint64_t nodes = 1;
        for (uint32_t j = 0; j < t->in; ++j) nodes *= t->grid[j];
        io.put(t->clut, t->precision == 2 ? CMM_TYPE_UINT16 : CMM_TYPE_UINT8, uint32_t(nodes * t->out));
        align(io, start);
      }
      // The offsets are known now. The stream goes back to the element's end, where the next element
      // belongs.
      const int64_t end = io.tell();
      // The object takes over the offsets too, so it agrees with what is now in the stream.
      std::memcpy(t->offsets, at, sizeof at);
      // The offsets sit behind the signature, the reserved word, the two channel counts and a
      // 16-bit reserved field: 8 + 2 + 2 = 12.
      io.seek(start + 12);
      io.put(t->offsets, CMM_TYPE_UINT32, 5);
      io.seek(end);
      break;
    }
    case kMeas:
      io.put(reinterpret_cast<cmmTagMeas*>(head)->data, CMM_TYPE_UINT8, 28);
      break;
    default: {
      auto* t = reinterpret_cast<cmmTagBytes*>(head);
      if (head->size > 8) {
        // A placeholder has no bytes, so zeros of the same length are written and the element
        // still takes its full size.
        if (t->bytes)
          io.put(t->bytes, CMM_TYPE_UINT8, head->size - 8);
        else
          io.zeros(head->size - 8);
      }
      break;
    }
  }
  // Raised again from the kept code, since stream calls after the failure may have touched the
  // context's error.
  if (io.code) {
    cmmRaise(ctx, io.code);
    return 0;
  }
  return 1;
}

// Declared ahead because create stores it in the object while tagRead itself calls create.
int32_t tagRead(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream);

// Fills a new object's type fields from its description.
void setFields(cmmTagHead* head, const uint32_t* d) {
  switch (head->type) {
    case kCurv:
      reinterpret_cast<cmmTagCurv*>(head)->count = d[1];
      break;
    case kPara:
      reinterpret_cast<cmmTagPara*>(head)->function = uint16_t(d[1]);
      break;
    case kDesc:
      reinterpret_cast<cmmTagDesc*>(head)->n = d[1];
      break;
    case kMs10: {
      auto* t = reinterpret_cast<cmmTagMs10*>(head);
      // Gives the offsets of blocks lying back to back behind the five-pair head; readData
      // replaces them with those found in the stream.
      uint32_t offset = 48;
      for (int i = 0; i < 5; ++i) {
        t->pairs[i][0] = offset;
        t->pairs[i][1] = d[1 + i];
        offset += d[1 + i];
      }
      break;
    }
    case kMft1:
    case kMft2: {
      auto* t = reinterpret_cast<cmmTagLut*>(head);
      t->in = uint8_t(d[1]);
      t->out = uint8_t(d[2]);
      t->grid = uint8_t(d[3]);
      t->n = head->type == kMft2 ? uint16_t(d[4]) : 256;
      t->m = head->type == kMft2 ? uint16_t(d[5]) : 256;
      break;
    }
    case kNcol: {
      auto* t = reinterpret_cast<cmmTagNcol*>(head);
      t->count = d[1];
      t->k = d[2];
      break;
    }
    case kMab:
    case kMba: {
      auto* t = reinterpret_cast<cmmTagAb*>(head);
      t->in = uint8_t(d[1]);
      t->out = uint8_t(d[2]);
      // Stores 1 for a part that is present. The true offsets come from readData or tagWrite.
      for (int i = 0; i < 5; ++i) t->offsets[i] = d[3 + (i == 0 ? 0 : i == 1 ? 1 : i == 2 ? 2 : i == 3 ? 3 : 4)] ? 1 : 0;
      uint32_t counts[3];
      abSets(head->type, t->in, t->out, counts);
      cmmTagCurveRecord* sets[3] = {t->b, t->m, t->a};
      const bool present[3] = {d[3] != 0, d[5] != 0, d[7] != 0};
      // Has to step through the words exactly as sizesOf does, or the grid is taken from the wrong
      // place.
      size_t w = 8;
      for (int s = 0; s < 3; ++s)
        for (uint32_t c = 0; present[s] && c < counts[s]; ++c, w += 2) {
          uint64_t e = 0, bytes = 0;
          curveSizes(d[w], d[w + 1], &e, &bytes);
          sets[s][c] = {uint32_t(e), d[w], 0, d[w + 1], nullptr};
          // A sampled curve's record keeps its unpadded size: 22 for 5 entries, where curveSizes
          // gives 24.
          if (d[w] == kCurv) sets[s][c].size = 12 + 2 * d[w + 1];
        }
      if (d[6]) {
        for (uint32_t j = 0; j < t->in; ++j) t->grid[j] = uint8_t(d[w + j]);
        t->precision = d[w + t->in] == 2 ? 2 : 1;
      }
      break;
    }
    default:
      break;
  }
}

void create(cmmHandle* ctx, cmmHandle* h, uint32_t type, uint32_t* d, bool withData) {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_TAG);
  const uint32_t given = d[0];
  // Counts are checked before anything is allocated, so a refused description leaves only the
  // initialised handle.
  const Sizes s = sizesOf(type, d);
  if (!s.ok || !s.fits) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const uint64_t memory = withData ? s.memory : sizeof(cmmTagBytes);
  auto* head = static_cast<cmmTagHead*>(cmmHandleAlloc(ctx, h, uint32_t(memory)));
  if (!head) return;
  head->ops.read = tagRead;
  head->ops.write = tagWrite;
  head->ops.rebase = place;
  head->type = type;
  head->size = given ? given : uint32_t(s.element);
  // A caller that passed 0 finds the computed element size in its description afterwards.
  if (!given) d[0] = uint32_t(s.element);
  // The fields come before place, which derives the pointers from them.
  setFields(head, d);
  place(ctx, h);
  // A placeholder's payload ends with the record, so the pointer place has just set leads to no
  // data. Null also tells tagWrite to put out zeros.
  if (!withData) reinterpret_cast<cmmTagBytes*>(head)->bytes = nullptr;
}

// The bytes a stream holds from its position on; -1 when it cannot tell.
int64_t remaining(cmmHandle* ctx, cmmHandle* s) {
  const int64_t here = cmmStreamTell(ctx, s);
  cmmStreamSeek(ctx, s, 0, 2);
  const int64_t end = cmmStreamTell(ctx, s);
  cmmStreamSeek(ctx, s, here, 0);
  if (cmmFailed(ctx)) return -1;
  return end >= here ? end - here : -1;
}

// Reads the counts of an element into a description; the stream stands after the signature and the
// reserved word, `size` is the directory size.
void prescan(Io& io, uint32_t type, uint32_t size, uint32_t* d, int64_t start) {
  switch (type) {
    case kCurv:
      d[1] = io.r32();
      break;
    case kPara:
      d[1] = io.r16();
      io.skip(2);
      // An earlier read failure keeps its code.
      if (d[1] > 4) io.code = io.code ? io.code : CMM_ERR_TAG_TYPE;
      break;
    case kDesc:
      d[1] = io.r32();
      break;
    case kText:
      // Taken from the size, since the element stores no length: a size of 30 means 21 characters,
      // and the size rule gives 9 + 21 = 30 again.
      d[1] = size > 9 ? size - 9 : 0;
      break;
    case kData:
      d[1] = size > 12 ? size - 12 : 0;
      break;
    case kNcol:
      io.skip(4);
      d[1] = io.r32();
      d[2] = io.r32();
      break;
    case kMft1:
      d[1] = io.r8();
      d[2] = io.r8();
      d[3] = io.r8();
      break;
    case kMft2:
      d[1] = io.r8();
      d[2] = io.r8();
      d[3] = io.r8();
      // Passes the pad byte and the nine matrix words, from byte 11 to byte 48, where the two
      // table lengths stand.
      io.skip(37);
      d[4] = io.r16();
      d[5] = io.r16();
      break;
    case kMs10: {
      uint32_t pairs[5][2] = {};
      io.get(pairs, CMM_TYPE_UINT32, 6);
      // Three pairs when any of the first three offsets points into a five-pair head; the model
      // readers decide by the same rule (cmmWcsTablePairs).
      bool fivePairs = true;
      // An offset of 32 is the end of a three-pair head (8 + 3 x 8), so the next words are data
      // and not a fourth pair. The last two lengths then stay 0.
      for (int i = 0; i < 3; ++i) fivePairs = fivePairs && !(pairs[i][0] != 0 && pairs[i][0] < 48);
      if (fivePairs) io.get(pairs[3], CMM_TYPE_UINT32, 4);
      for (int i = 0; i < 5; ++i) d[1 + i] = pairs[i][1];
      break;
    }
    case kMab:
    case kMba: {
      d[1] = io.r8();
      d[2] = io.r8();
      io.skip(2);
      uint32_t offsets[5];
      io.get(offsets, CMM_TYPE_UINT32, 5);
      if (io.code) return;
      // The limit of 16 also bounds the description: three sets of 16 curves plus grid and
      // precision just fit in kWords.
      if (d[1] == 0 || d[2] == 0 || d[1] > 16 || d[2] > 16) {
        io.code = CMM_ERR_TAG_TYPE;
        return;
      }
      d[3] = offsets[0], d[4] = offsets[1], d[5] = offsets[2], d[6] = offsets[3], d[7] = offsets[4];
      uint32_t counts[3];
      abSets(type, d[1], d[2], counts);
      const uint32_t at[3] = {offsets[0], offsets[2], offsets[4]};
      size_t w = 8;
      for (int s = 0; s < 3 && !io.code; ++s) {
        if (!at[s]) continue;
        // Only the first curve of a set has an offset; the others follow it, so the walk has to
        // pass over each curve's data to find the next.
        io.seek(start + at[s]);
        for (uint32_t c = 0; c < counts[s] && !io.code; ++c, w += 2) {
          d[w] = io.r32();
          io.skip(4);
          if (io.code) return;
          if (d[w] == kCurv) {
            d[w + 1] = io.r32();
            // An odd entry count leaves 2 bytes of padding: 5 entries mean 10 bytes of data and 12
            // skipped.
            io.skip(2 * d[w + 1] + (d[w + 1] % 2 ? 2 : 0));
          } else if (d[w] == kPara) {
            d[w + 1] = io.r16();
            io.skip(2);
            if (d[w + 1] > 4) {
              io.code = CMM_ERR_CURVE_TYPE;
              return;
            }
            io.skip(4 * uint32_t(kParaCount[d[w + 1]]));
          } else {
            io.code = CMM_ERR_CURVE_TYPE;
            return;
          }
          // The next curve starts at a multiple of 4 from the element's start.
          const int64_t pos = io.tell() - start;
          if (pos % 4) io.seek(start + pos + (4 - pos % 4));
        }
      }
      if (offsets[3] && !io.code) {
        io.seek(start + offsets[3]);
        uint8_t grid[16] = {};
        io.get(grid, CMM_TYPE_UINT8, 16);
        // Stored right behind the last curve pair, where sizesOf and setFields look for it.
        for (uint32_t j = 0; j < d[1]; ++j) d[w + j] = grid[j];
        d[w + d[1]] = io.r8();
      }
      break;
    }
    case kMeas:
    case kXyz:
      break;
    default:
      d[1] = size > 8 ? size - 8 : 0;
      break;
  }
}

// The count comes from the record, filled in the first pass, because the space behind data was
// laid out for it; the word in the stream is skipped.
void readCurve(Io& io, cmmTagCurveRecord& c) {
  c.type = io.r32();
  c.reserved = io.r32();
  if (c.type == kCurv) {
    io.skip(4);
    io.get(c.data, CMM_TYPE_UINT16, c.count);
  } else {
    io.skip(4);
    io.get(c.data, CMM_TYPE_INT32, uint32_t(kParaCount[c.count <= 4 ? c.count : 0]));
  }
}

// Reads the element's data into a new object of its description.
void readData(Io& io, cmmHandle* h, int64_t start) {
  auto* head = static_cast<cmmTagHead*>(h->payload);
  const uint32_t size = head->size;
  switch (head->type) {
    case kCurv: {
      auto* t = reinterpret_cast<cmmTagCurv*>(head);
      io.skip(4);
      io.get(t->entries, CMM_TYPE_UINT16, t->count);
      break;
    }
    case kPara: {
      auto* t = reinterpret_cast<cmmTagPara*>(head);
      t->function = io.r16();
      t->reserved = io.r16();
      io.get(t->params, CMM_TYPE_INT32, uint32_t(kParaCount[t->function <= 4 ? t->function : 0]));
      break;
    }
    case kXyz:
      io.get(reinterpret_cast<cmmTagXyz*>(head)->xyz, CMM_TYPE_UINT32, 3);
      break;
    case kText: {
      auto* t = reinterpret_cast<cmmTagBytes*>(head);
      // tagRead has refused sizes below the element's own, at least 9 here, so the subtraction
      // cannot wrap.
      io.get(t->bytes, CMM_TYPE_UINT8, size - 8);
      break;
    }
    case kData: {
      auto* t = reinterpret_cast<cmmTagData*>(head);
      t->flag = io.r32();
      io.get(t->bytes, CMM_TYPE_UINT8, size - 12);
      break;
    }
    case kDesc: {
      auto* t = reinterpret_cast<cmmTagDesc*>(head);
      io.skip(4);
      io.get(t->ascii, CMM_TYPE_UINT8, t->n);
      t->ascii[t->n] = 0;
      io.skip(1);
      t->language = io.r32();
      const uint32_t u = io.r32();
      // What follows must fit the element: the parts after the ASCII one are read only so far.
      auto left = [&] { return int64_t(size) - (io.tell() - start); };
      // The allocation left room for as many further bytes as the element's size, so a part that
      // stays inside the element also fits in memory.
      if (!io.code && int64_t(u) > left()) io.code = CMM_ERR_TAG_SHORT;
      t->u = io.code ? 0 : u;
      // The script pointer depends on u, known only now, so the pointers are set again before the
      // script part is read.
      place(io.ctx, h);
      if (t->u)
        io.get(t->unicode, CMM_TYPE_UINT8, t->u);
      else
        io.skip(32);
      t->scriptCode = io.r32();
      const uint32_t e = io.r32();
      if (!io.code && int64_t(e) > left()) io.code = CMM_ERR_TAG_SHORT;
      t->e = io.code ? 0 : e;
      place(io.ctx, h);
      if (t->e)
        io.get(t->script, CMM_TYPE_UINT8, t->e);
      else if (!io.code && left() >= 32)
        io.skip(32);
      break;
    }
    case kMs10: {
      auto* t = reinterpret_cast<cmmTagMs10*>(head);
      uint32_t pairs[5][2] = {};
      io.get(pairs, CMM_TYPE_UINT32, 6);
      // Three pairs when any of the first three offsets points into a five-pair head; the model
      // readers decide by the same rule (cmmWcsTablePairs).
      bool fivePairs = true;
      for (int i = 0; i < 3; ++i) fivePairs = fivePairs && !(pairs[i][0] != 0 && pairs[i][0] < 48);
      if (fivePairs) io.get(pairs[3], CMM_TYPE_UINT32, 4);
      for (int i = 0; i < 5 && !io.code; ++i) {
        t->pairs[i][0] = pairs[i][0];
        if (!pairs[i][1]) continue;
        // The sum is taken in 64 bits, so a large offset cannot wrap into range. With size 100, a
        // block at 90 may have 10 bytes but not 11.
        if (uint64_t(pairs[i][0]) + pairs[i][1] > size) {
          io.code = CMM_ERR_TAG_SHORT;
          break;
        }
        io.seek(start + pairs[i][0]);
        io.get(t->blocks[i], CMM_TYPE_UINT8, pairs[i][1]);
      }
      break;
    }
    case kMft1:
    case kMft2: {
      auto* t = reinterpret_cast<cmmTagLut*>(head);
      const bool wide = head->type == kMft2;
      const uint32_t type = wide ? CMM_TYPE_UINT16 : CMM_TYPE_UINT8;
      io.skip(3);
      t->pad = io.r8();
      io.get(t->matrix, CMM_TYPE_UINT32, 9);
      if (wide) io.skip(4);
      // For mft1 the table lengths were set to 256 by setFields, so one loop serves both types.
      for (uint32_t i = 0; i < t->in; ++i) io.get(t->inputTables[i], type, t->n);
      io.get(t->clut, type, uint32_t(power(t->grid, t->in) * t->out));
      for (uint32_t i = 0; i < t->out; ++i) io.get(t->outputTables[i], type, t->m);
      break;
    }
    case kNcol: {
      auto* t = reinterpret_cast<cmmTagNcol*>(head);
      t->vendor = io.r32();
      io.skip(8);
      // Prefix and suffix are adjacent in the payload, so one read fills both.
      io.get(t->prefix, CMM_TYPE_UINT8, 64);
      for (uint32_t i = 0; i < t->count; ++i) io.get(t->colors[i][0], CMM_TYPE_UINT8, 35 + t->k);
      break;
    }
    case kMab:
    case kMba: {
      auto* t = reinterpret_cast<cmmTagAb*>(head);
      io.skip(2);
      t->reserved2 = io.r16();
      uint32_t offsets[5];
      io.get(offsets, CMM_TYPE_UINT32, 5);
      // Replaces the presence marks with the element's true offsets.
      std::memcpy(t->offsets, offsets, sizeof offsets);
      uint32_t counts[3];
      abSets(head->type, t->in, t->out, counts);
      cmmTagCurveRecord* sets[3] = {t->b, t->m, t->a};
      const uint32_t at[3] = {offsets[0], offsets[2], offsets[4]};
      for (int s = 0; s < 3; ++s) {
        if (!at[s]) continue;
        io.seek(start + at[s]);
        for (uint32_t c = 0; c < counts[s]; ++c) {
          readCurve(io, sets[s][c]);
          const int64_t pos = io.tell() - start;
          if (pos % 4) io.seek(start + pos + (4 - pos % 4));
        }
      }
      if (offsets[1]) {
        io.seek(start + offsets[1]);
        io.get(t->matrix, CMM_TYPE_UINT32, 12);
      }
      if (offsets[3]) {
        // Steps over grid, precision and padding; the object already has the first two from the
        // description.
        io.seek(start + offsets[3] + 20);
        uint64_t nodes = 1;
        for (uint32_t j = 0; j < t->in; ++j) nodes *= t->grid[j];
        io.get(t->clut, t->precision == 2 ? CMM_TYPE_UINT16 : CMM_TYPE_UINT8, uint32_t(nodes * t->out));
      }
      break;
    }
    case kMeas:
      io.get(reinterpret_cast<cmmTagMeas*>(head)->data, CMM_TYPE_UINT8, 28);
      break;
    default: {
      auto* t = reinterpret_cast<cmmTagBytes*>(head);
      io.get(t->bytes, CMM_TYPE_UINT8, size - 8);
      break;
    }
  }
}

int32_t tagRead(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream) {
  cmmClearError(ctx);
  auto* head = static_cast<cmmTagHead*>(h->payload);
  // Only a placeholder can be read into. Any other object answers 0 without raising an error.
  if (head->type != kNone) return 0;
  const uint32_t size = head->size;
  Io io{ctx, stream};
  const int64_t start = io.tell();
  const int64_t available = remaining(ctx, stream);
  const uint32_t type = io.r32();
  const uint32_t reserved = io.r32();
  const int64_t dataStart = io.tell();
  uint32_t d[kWords] = {};
  if (!io.code) prescan(io, type, size, d, start);
  // The first pass has wandered through the element; the second starts again behind the reserved
  // word.
  io.seek(dataStart);
  if (!io.code) {
    const Sizes s = sizesOf(type, d);
    // The counts must fit the directory size, and that the stream.
    if (!s.ok)
      io.code = CMM_ERR_TAG_TYPE;
    else if (!s.fits || s.element > size)
      io.code = CMM_ERR_TAG_SHORT;
    else if (available >= 0 && available < int64_t(size))
      io.code = CMM_ERR_READ;
  }
  if (io.code) {
    cmmRaise(ctx, io.code);
    return 0;
  }
  // The new object keeps the directory size even when its counts need less, and the desc size rule
  // uses it to make room for the later parts.
  d[0] = size;
  cmmHandle fresh;
  create(ctx, &fresh, type, d, true);
  if (cmmFailed(ctx)) return 0;
  static_cast<cmmTagHead*>(fresh.payload)->reserved = reserved;
  readData(io, &fresh, start);
  if (io.code) {
    // Data goes into a separate object first, so after a failure the placeholder is still whole.
    cmmHandleRelease(ctx, &fresh);
    cmmRaise(ctx, io.code);
    return 0;
  }
  // The placeholder's payload is freed and the handle takes over the new one. fresh is not
  // released on this path, since both would then refer to the same payload.
  cmmHandleRelease(ctx, h);
  *h = fresh;
  return 1;
}

}  // namespace

// Answers the payload bytes and stores the element size in description[0]. Refused counts give 0,
// except for a parametric curve of unknown function type, which gives the size of its bare record.
// For desc, the value found in description[0] on entry adds to the memory.
uint64_t cmmTagSize(uint32_t type, uint32_t* description) noexcept {
  if (!description) return 0;
  const Sizes s = sizesOf(type, description);
  if (!s.ok) return type == kPara ? s.memory : 0;
  if (!s.fits) return 0;
  description[0] = uint32_t(s.element);
  return s.memory;
}

void cmmTagCreate(cmmHandle* ctx, cmmHandle* h, uint32_t type, uint32_t* description) noexcept {
  if (!description) {
    // Initialised even on this failure, so the caller does not go on with an undefined handle.
    cmmHandleInit(ctx, h, CMM_OBJ_TAG);
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  create(ctx, h, type, description, true);
}

void cmmTagPlaceholder(cmmHandle* ctx, cmmHandle* h, uint32_t size) noexcept {
  // Two words are enough, because the type falls under the default size rule, which looks at
  // nothing beyond d[1].
  uint32_t d[2] = {size, 0};
  create(ctx, h, kNone, d, false);
}
