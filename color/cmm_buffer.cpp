/*
 * Converts sample arrays between encodings and shapes, works out their byte sizes, and runs
 * processing elements through the interface in their header. Floats and integer codes meet on a
 * scale where 255 stands for the full code. A conversion tries its cases in order: equal code and
 * shape as one block, equal code sample by sample, integer to float, float to integer, then
 * integer to integer by width. A pair that fits no case returns silently with the destination
 * unchanged. Element evaluation falls back from whole buffers to one vector at a time.
 */
#include "color/cmm_buffer.h"

#include <cmath>
#include <cstring>

namespace {

// Only these six codes are converted numerically; WORD32 and S15F16 are also 4 bytes wide but are
// left out on purpose of the scaling paths.
bool isInteger(uint32_t e) {
  return e == CMM_TYPE_UINT8 || e == CMM_TYPE_INT8 || e == CMM_TYPE_UINT16 || e == CMM_TYPE_INT16 ||
         e == CMM_TYPE_UINT32 || e == CMM_TYPE_INT32;
}

// Width class of an integer code: 1, 2 or 4 bytes.
uint32_t intWidth(uint32_t e) {
  // The default stands for the two 32-bit codes, so callers check isInteger first.
  switch (e) {
    case CMM_TYPE_UINT8:
    case CMM_TYPE_INT8:
      return 1;
    case CMM_TYPE_UINT16:
    case CMM_TYPE_INT16:
      return 2;
    default:
      return 4;
  }
}

// Where the samples of a conversion lie: c samples of n entries, entries sc and dc samples apart.
struct Shape {
  // c and n are the smaller counts of the two sides, while sc and dc are each buffer's own channel
  // count. Surplus source samples are skipped and surplus destination samples keep their values.
  size_t c, n, sc, dc;
};

template <class T>
T load(const void* data, size_t i) {
  // i counts samples, not bytes. Copying through memcpy lets the data lie at any alignment, which
  // a cast pointer would not.
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(data) + i * sizeof(T), sizeof(T));
  return v;
}

template <class T>
void store(void* data, size_t i, T v) {
  std::memcpy(static_cast<uint8_t*>(data) + i * sizeof(T), &v, sizeof(T));
}

// floor after rounding to a multiple of 1/65536, so a value a hair below an integer gives that integer.
double floorFine(double v) { return std::floor(std::floor(v * 65536.0 + 0.5) / 65536.0); }

// A value that is not a number fails both comparisons and comes back unchanged, so callers must
// replace it before clamping.
double clampTo(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// One loop per pair of encodings, the scale computed once by the caller.
template <class S>
void intToFloat(const Shape& sh, const void* src, void* dst, float scale) {
  if constexpr (sizeof(S) == 1) {
    // Bytes have 256 values: each one's float once, then a lookup per sample (tables of tags are long).
    if (sh.n * sh.c >= 1024) {
      float value[256];
      // The cast through S gives the byte its sign: for int8_t, u = 200 becomes -56 before
      // scaling.
      for (uint32_t u = 0; u < 256; ++u) value[u] = float(double(S(uint8_t(u))) * double(scale));
      for (size_t k = 0; k < sh.n; ++k)
        for (size_t j = 0; j < sh.c; ++j) store<float>(dst, k * sh.dc + j, value[load<uint8_t>(src, k * sh.sc + j)]);
      return;
    }
  }
  // The product is formed in double and rounded to float once, exactly as in the table above, so
  // short and long arrays give the same floats.
  for (size_t k = 0; k < sh.n; ++k)
    for (size_t j = 0; j < sh.c; ++j)
      store<float>(dst, k * sh.dc + j, float(double(load<S>(src, k * sh.sc + j)) * double(scale)));
}

// A scaled float sample to the destination's integer code; a value that is not a number gives 0.
template <uint32_t E>
double fromFloat(double v) {
  if (std::isnan(v)) v = 0;
  if constexpr (E == CMM_TYPE_UINT8) {
    if (v < 0) return 0;
    if (v >= 255) return 255;
    // The lower half is floored and the upper half rounded to nearest: 100.7 gives 100, but 200.7
    // gives 201.
    return v < 127.5 ? floorFine(v) : floorFine(v + 0.5);
  } else if constexpr (E == CMM_TYPE_INT8) {
    if (v <= -127) return -127;
    if (v >= 127) return 126;
    return clampTo(floorFine(v), -128, 127);
  } else if constexpr (E == CMM_TYPE_UINT16) {
    return clampTo(floorFine(clampTo(v, 0, 65535)), 0, 65535);
  } else if constexpr (E == CMM_TYPE_INT16) {
    return clampTo(floorFine(clampTo(v, -32767, 32767)), -32767, 32767);
  } else if constexpr (E == CMM_TYPE_UINT32) {
    return clampTo(floorFine(clampTo(v, 0, 4294967295.0)), 0, 4294967295.0);
  } else {
    // This code truncates toward zero where the others floor: -1.5 gives -1 here and -2 as INT16.
    return std::trunc(clampTo(v, -2147483648.0, 2147483647.0));
  }
}

// floorFine of a value in 0..65535.5 (bytes: up to 255.5, words: up to 65535): v * 65536 + 0.5 is exact in
// double there and below 2^32, so truncation is its floor and a shift the floor of its quotient.
inline uint32_t floorFineSmall(double v) { return uint32_t(uint64_t(v * 65536.0 + 0.5) >> 16); }

// The unsigned byte and word rules of `fromFloat` with that floor.
template <uint32_t E>
uint32_t fromFloatSmall(double v) {
  if (std::isnan(v)) v = 0;
  if constexpr (E == CMM_TYPE_UINT8) {
    if (v < 0) return 0;
    if (v >= 255) return 255;
    // v is below 255 here, so v + 0.5 stays below 255.5, inside the range floorFineSmall needs.
    return floorFineSmall(v < 127.5 ? v : v + 0.5);
  } else {
    v = clampTo(v, 0, 65535);
    return floorFineSmall(v);
  }
}

template <uint32_t E, class D>
void floatToInt(const Shape& sh, const void* src, void* dst, float scale) {
  for (size_t k = 0; k < sh.n; ++k)
    for (size_t j = 0; j < sh.c; ++j) {
      // The scaled sample is rounded to float before the integer rule sees it; forming it in
      // double could move values that lie next to a step.
      const float v = load<float>(src, k * sh.sc + j) * scale;
      if constexpr (E == CMM_TYPE_UINT8 || E == CMM_TYPE_UINT16)
        store<D>(dst, k * sh.dc + j, D(fromFloatSmall<E>(v)));
      else
        store<D>(dst, k * sh.dc + j, D(fromFloat<E>(v)));
    }
}

// Between integer widths: widening replicates the value into every byte or word, narrowing keeps the
// high part.
template <class S, class D>
void intToInt(const Shape& sh, const void* src, void* dst) {
  for (size_t k = 0; k < sh.n; ++k)
    for (size_t j = 0; j < sh.c; ++j) {
      const uint32_t v = load<S>(src, k * sh.sc + j);
      // A byte 0xAB becomes 0xABAB (times 257) or 0xABABABAB (times 16843009), and a word 0xABCD
      // becomes 0xABCDABCD. Full scale thus stays full scale, 255 to 65535. Narrowing 0xABCD to a
      // byte shifts by 8 and gives 0xAB.
      uint32_t r;
      if constexpr (sizeof(S) < sizeof(D))
        r = v * uint32_t(sizeof(S) == 1 ? (sizeof(D) == 2 ? 257u : 16843009u) : 65537u);
      else
        r = v >> (8 * (sizeof(S) - sizeof(D)));
      store<D>(dst, k * sh.dc + j, D(r));
    }
}

template <class S>
void intToIntFrom(const Shape& sh, const void* src, void* dst, uint32_t dw) {
  // Turns the run-time width into a template argument; at most one of the three tests matches.
  if (dw == 1) intToInt<S, uint8_t>(sh, src, dst);
  if (dw == 2) intToInt<S, uint16_t>(sh, src, dst);
  if (dw == 4) intToInt<S, uint32_t>(sh, src, dst);
}

}  // namespace

uint32_t cmmSampleBytes(uint32_t encoding, int32_t bits) noexcept {
  switch (encoding) {
    case CMM_TYPE_UINT8:
    case CMM_TYPE_INT8:
      return 1;
    case CMM_TYPE_BYTES:
      return uint32_t(bits) & 0xff;
    case CMM_TYPE_UINT16:
    case CMM_TYPE_INT16:
      return 2;
    case CMM_TYPE_UINT32:
    case CMM_TYPE_INT32:
    case CMM_TYPE_WORD32:
    case CMM_TYPE_S15F16:
    case CMM_TYPE_FLOAT32:
      return 4;
    case CMM_TYPE_FLOAT64:
      return 8;
    default:
      // Zero marks a code without a size; cmmBufferSizeFor turns it into -1 and cmmBufferConvert
      // copies nothing.
      return 0;
  }
}

int32_t cmmBufferSizeFor(cmmHandle*, int32_t channels, int32_t count, uint32_t encoding, int32_t bits) noexcept {
  const uint32_t bytes = cmmSampleBytes(encoding, bits);
  // A zero sample size is an error except for CMM_TYPE_BYTES, where it comes from the low byte of
  // bits and yields a buffer size of 0.
  if (channels < 0 || count < 0 || (bytes == 0 && encoding != CMM_TYPE_BYTES)) return -1;
  const uint64_t size = uint64_t(uint32_t(channels)) * uint64_t(uint32_t(count)) * bytes;
  // Three channels of 3-byte samples with one entry take 9 bytes, and (9 + 3) with the low two
  // bits cleared gives 12.
  const uint64_t rounded = (size + 3) & ~uint64_t(3);
  if (rounded > uint64_t(INT32_MAX)) return -1;
  return int32_t(rounded);
}

int32_t cmmBufferSize(cmmHandle* ctx, const cmmBuffer* b) noexcept {
  if (!b) return -1;
  return cmmBufferSizeFor(ctx, b->channels, b->count, b->encoding, b->bits);
}

void cmmBufferSetData(cmmHandle*, cmmBuffer* b, void* data) noexcept {
  // Only the pointer changes: the previous samples are neither freed nor copied, so their owner
  // must still release them.
  if (b) b->data = data;
}

void cmmBufferConvert(cmmHandle* ctx, const cmmBuffer* src, const cmmBuffer* dst) noexcept {
  if (!src || !dst || src == dst || !src->data || !dst->data) return;
  const uint32_t se = src->encoding, de = dst->encoding;
  // Opaque samples of different sizes are not of one shape.
  if (se == de && src->channels == dst->channels && src->count == dst->count &&
      (se != CMM_TYPE_BYTES || (src->bits & 0xff) == (dst->bits & 0xff))) {
    // This size includes the padding to a multiple of 4, so both data areas must be allocated to
    // what cmmBufferSize reports. A size of -1 copies nothing.
    const int32_t size = cmmBufferSize(ctx, src);
    if (size > 0 && src->data != dst->data) std::memmove(dst->data, src->data, size_t(size));
    return;
  }
  if (src->channels < 0 || dst->channels < 0 || src->count < 0 || dst->count < 0) return;
  // From here on the shapes may differ, and only the channels and entries both sides have are
  // converted.
  const size_t c = size_t(src->channels < dst->channels ? src->channels : dst->channels);
  const size_t n = size_t(src->count < dst->count ? src->count : dst->count);
  const size_t sc = size_t(src->channels), dc = size_t(dst->channels);

  if (se == de) {
    if (se == CMM_TYPE_WORD32 || se == CMM_TYPE_S15F16) return;
    size_t sw = cmmSampleBytes(se, src->bits), dw = sw;
    size_t copy = sw;
    if (se == CMM_TYPE_BYTES) {
      dw = cmmSampleBytes(de, dst->bits);
      // Never more than one source sample holds: a wider destination sample keeps its remaining bytes.
      copy = sw < dw ? sw : dw;
    }
    if (sw == 0 || copy == 0) return;
    const auto* s = static_cast<const uint8_t*>(src->data);
    auto* d = static_cast<uint8_t*>(dst->data);
    // Each side steps by its own channel count: from 3 channels to 4, entry 1 is read at sample 3
    // and written at sample 4, and the fourth channel of each entry stays as it was.
    for (size_t k = 0; k < n; ++k)
      for (size_t j = 0; j < c; ++j) std::memmove(d + (k * dc + j) * dw, s + (k * sc + j) * sw, copy);
    return;
  }

  const Shape sh{c, n, sc, dc};
  if (isInteger(se) && de == CMM_TYPE_FLOAT32) {
    const uint32_t b = uint32_t(src->bits) % 32;
    // The largest code of b bits maps to 255: with 12 bits, 4095 * (255 / 4095) = 255. INT32
    // divides by 2^b instead of 2^b - 1.
    const double divisor = se == CMM_TYPE_INT32 ? std::ldexp(1.0, int(b)) : double(uint32_t((uint64_t(1) << b) - 1));
    const float scale = float(255.0 / divisor);
    switch (se) {
      case CMM_TYPE_UINT8: intToFloat<uint8_t>(sh, src->data, dst->data, scale); break;
      case CMM_TYPE_INT8: intToFloat<int8_t>(sh, src->data, dst->data, scale); break;
      case CMM_TYPE_UINT16: intToFloat<uint16_t>(sh, src->data, dst->data, scale); break;
      case CMM_TYPE_INT16: intToFloat<int16_t>(sh, src->data, dst->data, scale); break;
      case CMM_TYPE_UINT32: intToFloat<uint32_t>(sh, src->data, dst->data, scale); break;
      default: intToFloat<int32_t>(sh, src->data, dst->data, scale); break;
    }
    return;
  }

  if (se == CMM_TYPE_FLOAT32 && isInteger(de)) {
    const uint32_t b = uint32_t(dst->bits) % 32;
    const uint32_t m = uint32_t((uint64_t(1) << b) - 1);
    // With 16 bits the scale is 65535 / 255 = 257, so a float of 255 reaches the top code 65535.
    const float scale = float(double(m) / 255.0);
    switch (de) {
      case CMM_TYPE_UINT8: floatToInt<CMM_TYPE_UINT8, uint8_t>(sh, src->data, dst->data, scale); break;
      case CMM_TYPE_INT8: floatToInt<CMM_TYPE_INT8, int8_t>(sh, src->data, dst->data, scale); break;
      case CMM_TYPE_UINT16: floatToInt<CMM_TYPE_UINT16, uint16_t>(sh, src->data, dst->data, scale); break;
      case CMM_TYPE_INT16: floatToInt<CMM_TYPE_INT16, int16_t>(sh, src->data, dst->data, scale); break;
      case CMM_TYPE_UINT32: floatToInt<CMM_TYPE_UINT32, uint32_t>(sh, src->data, dst->data, scale); break;
      default: floatToInt<CMM_TYPE_INT32, int32_t>(sh, src->data, dst->data, scale); break;
    }
    return;
  }

  // Integer codes of another width: read as their unsigned twins.
  if (isInteger(se) && isInteger(de)) {
    const uint32_t sw = intWidth(se), dw = intWidth(de);
    if (sw == dw) return;
    // Reading signed codes as unsigned still keeps -1: INT8 -1 is read as 255 and widens to 65535,
    // which is -1 again as INT16.
    if (sw == 1) intToIntFrom<uint8_t>(sh, src->data, dst->data, dw);
    if (sw == 2) intToIntFrom<uint16_t>(sh, src->data, dst->data, dw);
    if (sw == 4) intToIntFrom<uint32_t>(sh, src->data, dst->data, dw);
  }
}

cmmElementIface* cmmElementOf(const cmmHandle* element) noexcept {
  // The header block is an array of pointers, and the element slot points to the interface inside
  // the payload.
  if (!element || !element->header) return nullptr;
  return static_cast<cmmElementIface*>(static_cast<void**>(element->header)[CMM_SLOT_ELEMENT]);
}

void cmmElementEvaluate(cmmHandle* ctx, cmmHandle* element, void* pass, uint32_t inCount, const float* in,
                        uint32_t outCount, float* out) noexcept {
  cmmElementIface* e = cmmElementOf(element);
  // Without an interface or an evaluate function, out keeps its old contents and no error is
  // raised.
  if (e && e->evaluate) e->evaluate(ctx, element, pass, inCount, in, outCount, out);
}

void cmmElementEvaluateBuffer(cmmHandle* ctx, cmmHandle* element, void* pass, const cmmBuffer* in,
                              const cmmBuffer* out) noexcept {
  cmmElementIface* e = cmmElementOf(element);
  if (!e || !in || !out) return;
  // An element with its own buffer function takes the descriptors as they are, so encoding and
  // shape are then its concern.
  if (e->evaluateBuffer) {
    e->evaluateBuffer(ctx, element, pass, in, out);
    return;
  }
  if (!e->evaluate || in->count <= 0) return;
  // The fallback reads and writes plain floats without looking at the encoding, so both buffers
  // must hold CMM_TYPE_FLOAT32. The output needs at least in->count entries.
  const auto* ip = static_cast<const float*>(in->data);
  auto* op = static_cast<float*>(out->data);
  for (int32_t i = 0; i < in->count; ++i) {
    // The element's own input and output counts are passed, while the pointers advance by the
    // buffers' channels. An entry wider than the element needs is therefore fine, and its extra
    // samples are not passed.
    e->evaluate(ctx, element, pass, e->inputs, ip, e->outputs, op);
    ip += in->channels;
    op += out->channels;
  }
}
