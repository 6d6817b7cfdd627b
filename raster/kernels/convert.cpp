// Sample rules and the row loops of the pixel-format converters (the fixed-13 SIMD rows are in
// convert_fixed13.cpp).
#include <bit>
#include <cmath>
#include <initializer_list>
#include <cstring>

#include "raster/kernels/convert_kernels.h"
#include "raster/kernels/row_copy.h"
#include "raster/kernels/single_precision.h"

using rasterFp::single;

namespace cnvRule {

// Converts pixel samples between float, half, fixed-point, RGBE and integer encodings. The
// functions in cnvRule settle one sample at a time, including NaN, negative and out-of-range
// input; the templates in cnvK walk the rows and choose a rule at compile time from the source and
// destination encodings. One entry converts whole pixels, one splits colour from alpha, and one
// extracts alpha alone; alpha is the last sample of a pixel. In the 16-bit scRGB code, 4096 stands
// for 0.0 and each 1.0 adds 8192, so 1.0 is 12288.
uint16_t floatToScRgb(float x) noexcept {
  // Must come first: a NaN fails both range tests below and would reach the integer conversion,
  // which is undefined for it.
  if (std::isnan(x)) return 4096;
  if (x < -0.5f) return 0;
  if (x >= 7.5f) return 0xFFFF;
  // Truncation toward zero of x * 8192 + 0.5: in [-4095.5, 61440.5), so it fits and never wraps.
  const int32_t r = int32_t(single(x * 8192.0f + 0.5f)) + 4096;
  // The clamp is needed just below 7.5: there the sum is about 61440.496, which truncates to
  // 61440, and adding 4096 gives 65536, which would wrap to 0.
  return uint16_t(r > 0xFFFF ? 0xFFFF : r);
}

// trunc(|h| * 8192) from the bits: (1024 + m) * 2^(f - 12).
static uint32_t halfMagnitude8192(uint16_t h) noexcept {
  const uint32_t f = (h >> 10) & 0x1F, m = h & 0x3FF;
  if (f == 0) return 0;  // subnormals are below 2^-14, so |h| * 8192 < 1
  const uint32_t mant = 1024 + m;
  // For 1.0, f is 15 and m is 0, giving 1024 << 3 = 8192. Infinities and NaNs have f = 31 and come
  // out as at least 1024 << 19, which the caller saturates by sign.
  return f >= 12 ? mant << (f - 12) : mant >> (12 - f);  // at most 2047 << 19
}

uint16_t halfToScRgb(uint16_t h) noexcept {
  if ((h & 0x7FFF) == 0) return 4096;
  const uint32_t M = halfMagnitude8192(h);
  // The test keeps the unsigned subtraction from wrapping. Minus 0.5 has a magnitude of 4096 and
  // gives 0.
  if (h & 0x8000) return uint16_t(M >= 4096 ? 0 : 4096 - M);
  return uint16_t(M >= 0xFFFF - 4096 ? 0xFFFF : 4096 + M);
}

// Source steps are already 1/8192, so only the offset is added. The largest input gives 32767 +
// 4096 = 36863, so no upper clamp is needed.
uint16_t fixed13ToScRgb(int16_t v) noexcept { return uint16_t(v < -4096 ? 0 : v + 4096); }

// A value of 1.0 is 0x1000000, and shifting by 11 leaves 8192. The limits are -0.5 and 7.5: at
// 0x7800000 the result would be 61440 + 4096 = 65536, one too many for 16 bits.
uint16_t fixed24ToScRgb(int32_t v) noexcept {
  if (v < -0x800000) return 0;
  if (v >= 0x7800000) return 0xFFFF;
  return uint16_t(4096 + (v >> 11));
}

uint32_t halfToFloatBits(uint16_t h) noexcept {
  const uint32_t sign = uint32_t(h & 0x8000) << 16;
  uint32_t f = (h >> 10) & 0x1F, m = h & 0x3FF, bits;
  if (f == 0x1F) {
    bits = sign | 0x7F800000u | (m << 13);  // infinities and NaNs, payload kept
  } else if (f != 0) {
    // 112 is the difference between the exponent biases 127 and 15. For 1.0, 15 + 112 = 127.
    bits = sign | ((f + 112) << 23) | (m << 13);
  } else if (m == 0) {
    bits = sign;
  } else {
    // Subnormal: normalise the mantissa; every half subnormal is a normal single.
    int32_t e = 113;
    // Ends because m is not zero here; the branch above took that case. For m = 1 it shifts 10
    // times, leaving e = 103, which is 2^-24.
    while (!(m & 0x400)) {
      m <<= 1;
      --e;
    }
    bits = sign | (uint32_t(e) << 23) | ((m & 0x3FF) << 13);
  }
  return bits;
}

float halfToFloat(uint16_t h) noexcept {
  const uint32_t bits = halfToFloatBits(h);
  float out;
  std::memcpy(&out, &bits, 4);
  return out;
}

// Colour is truncated, not rounded: 0.5 gives 127.5 and so 127.
uint8_t floatTo8(float x) noexcept {
  if (x > 1.0f) return 255;
  if (!(x >= 0.0f)) return 0;  // negative or NaN
  return uint8_t(single(x * 255.0f));
}
uint16_t floatTo16(float x) noexcept {
  if (x > 1.0f) return 0xFFFF;
  if (!(x >= 0.0f)) return 0;
  return uint16_t(single(x * 65535.0f));
}

// Alpha is rounded to nearest, so 0.5 gives 128 where floatTo8 gives 127. The extended form adds
// the half without first rounding the product to single precision, so the two can differ for
// values close to a rounding boundary.
uint8_t floatAlphaTo8(float x, bool extended) noexcept {
  if (!(x > 0.0f)) return 0;  // zero, negative or NaN
  if (x >= 1.0f) return 255;
  return extended ? uint8_t((long double)x * 255.0L + 0.5L) : uint8_t(single(single(x * 255.0f) + 0.5f));
}
uint16_t floatAlphaTo16(float x, bool extended) noexcept {
  if (!(x > 0.0f)) return 0;
  if (x >= 1.0f) return 0xFFFF;
  return extended ? uint16_t((long double)x * 65535.0L + 0.5L) : uint16_t(single(single(x * 65535.0f) + 0.5f));
}

uint16_t halfAlphaTo16(uint16_t h) noexcept {
  if ((h & 0x8000) || (h & 0x7FFF) == 0) return 0;
  const uint32_t f = (h >> 10) & 0x1F, m = h & 0x3FF;
  // An exponent of 15 or more means at least 1.0, and also covers infinity and NaN.
  if (f >= 15) return 0xFFFF;
  // The value times 65536. Subnormals have no implicit leading bit: m * 2^-24 * 2^16.
  if (f == 0) return uint16_t(m >> 8);
  // For 0.5, f is 14 and the result is 1024 << 5 = 32768. The largest value below 1.0 gives 2047
  // << 5 = 65504, which still fits.
  return uint16_t(f >= 9 ? (1024 + m) << (f - 9) : (1024 + m) >> (9 - f));
}

uint16_t fixed24AlphaTo16(int32_t v) noexcept {
  if (v < 0) return 0;
  // With negatives gone, any of these bits means a value of 1.0 (0x1000000) or more.
  if (v & 0x7F000000) return 0xFFFF;
  return uint16_t(v >> 8);
}
uint8_t fixed24AlphaTo8(int32_t v) noexcept {
  if (v < 0) return 0;
  if (v & 0x7F000000) return 255;
  return uint8_t(v >> 16);
}
uint16_t fixed13AlphaTo16(int16_t v) noexcept {
  if (v < 0) return 0;
  if (v >= 0x1FFF) return 0xFFFF;
  // Widens 13 bits to 16 by repeating the top three bits at the bottom: 4096 becomes 32768 | 4 =
  // 32772.
  return uint16_t((v << 3) | ((v >> 10) & 7));
}
uint8_t fixed13AlphaTo8(int16_t v) noexcept {
  if (v < 0) return 0;
  if (v >= 0x1FFF) return 255;
  return uint8_t(v >> 5);
}

uint16_t rgbeToScRgb(uint8_t m, uint8_t e) noexcept {
  const int32_t E = int32_t(e) - 128;
  // Saturated exponents decide per channel: a zero mantissa stays black whatever the exponent.
  if (E >= 11) return m == 0 ? 4096 : 0x3000;
  // From here down even the largest term, m >> 8, is zero. Together with the test above, this also
  // keeps the shift counts below 32.
  if (E <= -13) return 4096;
  uint32_t r = 0;
  // The three shifts add m * 2^(E + 5) and its 1/256 and 1/65536 parts, which approximates m / 255
  // * 8192 * 2^E. For m = 255 and E = 0 that is 8160 + 31 + 0 = 8191. The result is capped at
  // 0x3000, the code for 1.0.
  for (int32_t at : {E + 5, E - 3, E - 11}) r += at >= 0 ? uint32_t(m) << at : uint32_t(m) >> -at;
  return uint16_t(r >= 0x2000 ? 0x3000 : 4096 + r);
}

float rgbeToFloat(uint8_t m, uint8_t e) noexcept {
  if (e == 0) return 0.0f;
  // 136 is the exponent bias 128 plus 8 for the mantissa, so m = 128 with e = 129 gives exactly
  // 1.0. Values above that are clamped.
  const float v = single(float(m) * std::ldexp(1.0f, int(e) - 136));
  return v >= 1.0f ? 1.0f : v;
}

}  // namespace cnvRule

namespace cnvK {

namespace {

// Copying through memcpy allows samples at any address, aligned or not.
template <class T>
inline T load(const uint8_t* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void store(uint8_t* p, T v) noexcept {
  std::memcpy(p, &v, sizeof v);
}

// Source sample of one encoding, read as the integer or float the rules take.
template <cnvEnc S>
inline auto readSample(const uint8_t* p) noexcept {
  // Half samples are returned as raw bits, since their rules work on the bit pattern.
  if constexpr (S == cnvEnc::Float) return load<float>(p);
  else if constexpr (S == cnvEnc::Half || S == cnvEnc::U16) return load<uint16_t>(p);
  else if constexpr (S == cnvEnc::Fixed13) return load<int16_t>(p);
  else if constexpr (S == cnvEnc::Fixed24) return load<int32_t>(p);
  else return *p;
}

// A colour sample of encoding S into encoding D.
template <cnvEnc S, cnvEnc D>
inline void convertColor(const uint8_t* s, uint8_t* d) noexcept {
  const auto v = readSample<S>(s);
  if constexpr (D == cnvEnc::ScRgb16) {
    if constexpr (S == cnvEnc::Float) store<uint16_t>(d, cnvRule::floatToScRgb(v));
    else if constexpr (S == cnvEnc::Half) store<uint16_t>(d, cnvRule::halfToScRgb(v));
    else if constexpr (S == cnvEnc::Fixed13) store<uint16_t>(d, cnvRule::fixed13ToScRgb(v));
    else store<uint16_t>(d, cnvRule::fixed24ToScRgb(v));
  } else if constexpr (D == cnvEnc::Float) {
    // Bit patterns, not float values: the x87 registers of the 32-bit build would quiet signalling NaNs.
    if constexpr (S == cnvEnc::Half) store<uint32_t>(d, cnvRule::halfToFloatBits(v));
    else if constexpr (S == cnvEnc::Fixed13) store<float>(d, float(v) * (1.0f / 8192.0f));
    else if constexpr (S == cnvEnc::Fixed24) store<float>(d, float(v) * (1.0f / 16777216.0f));
    else std::memcpy(d, s, 4);
  } else if constexpr (D == cnvEnc::U8) {
    if constexpr (S == cnvEnc::Float) *d = cnvRule::floatTo8(v);
    else if constexpr (S == cnvEnc::U16) *d = uint8_t(v >> 8);
    else *d = v;
  } else {
    static_assert(D == cnvEnc::U16);
    if constexpr (S == cnvEnc::Float) store<uint16_t>(d, cnvRule::floatTo16(v));
    else if constexpr (S == cnvEnc::U8) store<uint16_t>(d, uint16_t(v * 257u));
    else store<uint16_t>(d, v);
  }
}

// Alpha sample of encoding S into D (Bit1: whether the bit is set). `extended` selects the extraction
// kernels' long-double rounding of float alpha; the float-to-linear splits use the colour rule.
template <cnvEnc S, cnvEnc D, bool Extended, bool ColourRule>
inline auto alphaValue(const uint8_t* s) noexcept {
  const auto v = readSample<S>(s);
  if constexpr (D == cnvEnc::Bit1) {
    // Only values strictly above zero set the bit, so a float NaN and a negative zero both leave
    // it clear.
    if constexpr (S == cnvEnc::Float) return v > 0.0f;
    else if constexpr (S == cnvEnc::Half) return !(v & 0x8000) && (v & 0x7FFF) != 0;
    else if constexpr (S == cnvEnc::Fixed13 || S == cnvEnc::Fixed24) return v > 0;
    else return v != 0;
  } else if constexpr (D == cnvEnc::Float) {
    // As bit patterns, so NaNs pass unchanged.
    if constexpr (S == cnvEnc::Half) return cnvRule::halfToFloatBits(v);
    else if constexpr (S == cnvEnc::Fixed13) return std::bit_cast<uint32_t>(float(v) * (1.0f / 8192.0f));
    else if constexpr (S == cnvEnc::Fixed24) return std::bit_cast<uint32_t>(float(v) * (1.0f / 16777216.0f));
    else return load<uint32_t>(s);
  } else if constexpr (D == cnvEnc::U8) {
    if constexpr (S == cnvEnc::Float) return ColourRule ? cnvRule::floatTo8(v) : cnvRule::floatAlphaTo8(v, Extended);
    else if constexpr (S == cnvEnc::Half) return uint8_t(cnvRule::halfAlphaTo16(v) >> 8);
    else if constexpr (S == cnvEnc::Fixed13) return cnvRule::fixed13AlphaTo8(v);
    else if constexpr (S == cnvEnc::Fixed24) return cnvRule::fixed24AlphaTo8(v);
    else if constexpr (S == cnvEnc::U16) return uint8_t(v >> 8);
    else return v;
  } else {
    static_assert(D == cnvEnc::U16);
    if constexpr (S == cnvEnc::Float) return ColourRule ? cnvRule::floatTo16(v) : cnvRule::floatAlphaTo16(v, Extended);
    else if constexpr (S == cnvEnc::Half) return cnvRule::halfAlphaTo16(v);
    else if constexpr (S == cnvEnc::Fixed13) return cnvRule::fixed13AlphaTo16(v);
    else if constexpr (S == cnvEnc::Fixed24) return cnvRule::fixed24AlphaTo16(v);
    else if constexpr (S == cnvEnc::U8) return uint16_t(v * 257u);
    else return v;
  }
}

// The type alphaValue returns decides how many bytes are written, so it must match the
// cnvSampleBytes step by which callers advance.
template <class T>
inline void storeAlpha(uint8_t* d, T v) noexcept {
  if constexpr (sizeof(T) == 1) *d = v;
  else store<T>(d, v);
}

// Packs one bit a pixel from the top bit down; a partial last byte keeps its low bits 0.
struct BitWriter {
  uint8_t* p;
  uint32_t acc = 0, mask = 0x80;
  // The eighth call shifts mask to zero and writes the byte out, so a full byte does not wait for
  // end().
  void put(bool set) noexcept {
    if (set) acc |= mask;
    if ((mask >>= 1) == 0) flush();
  }
  void flush() noexcept {
    *p++ = uint8_t(acc);
    acc = 0;
    mask = 0x80;
  }
  // Skips the write on a byte boundary: 16 pixels write 2 bytes, 10 pixels also 2, and an empty
  // row none.
  void end() noexcept {
    if (mask != 0x80) flush();
  }
};

// Colour encoding of a split's alpha plane: 16-bit beside scRGB and 16-bit colour, else 8-bit.
constexpr cnvEnc splitAlphaEnc(cnvEnc d) noexcept { return d == cnvEnc::U8 ? cnvEnc::U8 : cnvEnc::U16; }

}  // namespace

template <cnvEnc S, cnvEnc D>
void pixels(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width, int32_t height,
            int32_t n, int32_t srcBitsPerPixel) noexcept {
  const int32_t dstBytes = cnvSampleBytes(D);
  // RGBE pixels are always 4 bytes, three mantissas sharing the exponent in s[3], so n and
  // srcBitsPerPixel are not used here.
  if constexpr (S == cnvEnc::Rgbe) {
    for (int32_t y = 0; y < height; ++y, src += srcStride, dst += dstStride) {
      const uint8_t* s = src;
      uint8_t* d = dst;
      for (int32_t x = 0; x < width; ++x, s += 4)
        for (int c = 0; c < 3; ++c, d += dstBytes) {
          if constexpr (D == cnvEnc::ScRgb16) store<uint16_t>(d, cnvRule::rgbeToScRgb(s[c], s[3]));
          else store<float>(d, cnvRule::rgbeToFloat(s[c], s[3]));
        }
    }
  } else {
    const int32_t srcBytes = cnvSampleBytes(S), pixelBytes = srcBitsPerPixel / 8;
    for (int32_t y = 0; y < height; ++y, src += srcStride, dst += dstStride) {
      const uint8_t* s = src;
      uint8_t* d = dst;
      // Without padding the row is one run of width * n samples. Otherwise, as with three floats
      // in a 128-bit pixel (12 bytes used of 16), the source steps by whole pixels while the
      // output stays packed.
      if (pixelBytes == n * srcBytes) {
        // Unrolled by four: the half-float widening is the one hot loop here.
        const int32_t count = width * n;
        int32_t i = 0;
        for (; i + 4 <= count; i += 4, s += 4 * srcBytes, d += 4 * dstBytes) {
          convertColor<S, D>(s, d);
          convertColor<S, D>(s + srcBytes, d + dstBytes);
          convertColor<S, D>(s + 2 * srcBytes, d + 2 * dstBytes);
          convertColor<S, D>(s + 3 * srcBytes, d + 3 * dstBytes);
        }
        for (; i < count; ++i, s += srcBytes, d += dstBytes) convertColor<S, D>(s, d);
      } else {
        for (int32_t x = 0; x < width; ++x, s += pixelBytes)
          for (int32_t c = 0; c < n; ++c, d += dstBytes) convertColor<S, D>(s + c * srcBytes, d);
      }
    }
  }
}

template <cnvEnc S, cnvEnc D, cnvOrder Ord, int N>
void split(const uint8_t* src, int32_t srcStride, uint8_t* color, int32_t colorStride, uint8_t* alpha,
           int32_t alphaStride, int32_t width, int32_t height, int32_t n, bool reversed, int32_t alphaBits) noexcept {
  constexpr cnvEnc A = splitAlphaEnc(D);
  // The float-to-linear splits round colour and alpha by one rule; the scRGB split rounds its alpha.
  constexpr bool colourRule = S == cnvEnc::Float && D != cnvEnc::ScRgb16;
  // A nonzero N overrides n and lets the compiler fix the loop counts; N = 0 takes the count from
  // the call.
  const int32_t samples = N ? N : n;
  if (samples < 1) return;
  const bool rev = Ord == cnvOrder::Rev || (Ord == cnvOrder::Param && reversed);
  const int32_t sb = cnvSampleBytes(S), db = cnvSampleBytes(D), colours = samples - 1;
  for (int32_t y = 0; y < height; ++y, src += srcStride, color += colorStride, alpha += alphaStride) {
    const uint8_t* s = src;
    uint8_t* d = color;
    uint8_t* a = alpha;
    BitWriter bits{alpha};
    for (int32_t x = 0; x < width; ++x, s += samples * sb) {
      // Reversal covers the colours only: with three, output 0 reads sample 2, and alpha stays
      // last.
      if (rev)
        for (int32_t k = 0; k < colours; ++k, d += db) convertColor<S, D>(s + (colours - 1 - k) * sb, d);
      else
        for (int32_t k = 0; k < colours; ++k, d += db) convertColor<S, D>(s + k * sb, d);
      const uint8_t* as = s + colours * sb;
      if (alphaBits == 1) {
        bits.put(alphaValue<S, cnvEnc::Bit1, false, false>(as));
      } else {
        storeAlpha(a, alphaValue<S, A, false, colourRule>(as));
        a += cnvSampleBytes(A);
      }
    }
    if (alphaBits == 1) bits.end();
  }
}

template <cnvEnc S, cnvEnc D>
void alpha(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width, int32_t height,
           int32_t samples) noexcept {
  const int32_t sb = cnvSampleBytes(S), pixel = samples * sb, last = (samples - 1) * sb;
  if (samples < 1) return;
  if constexpr (S == D && (S == cnvEnc::U8 || S == cnvEnc::U16)) {
    // Only for equal encodings, where no rule has to be applied. The width test inside matters
    // because a negative width would become a huge size_t.
    if (samples == 1) {  // a plane of alpha alone: the rows as they are
      for (int32_t y = 0; y < height; ++y, src += srcStride, dst += dstStride)
        if (width > 0) plnBits::copyRow(dst, src, size_t(width) * size_t(sb));
      return;
    }
  }
  for (int32_t y = 0; y < height; ++y, src += srcStride, dst += dstStride) {
    const uint8_t* s = src + last;
    if constexpr (D == cnvEnc::Bit1) {
      // A new writer for each row, so rows start on their own byte and a partial byte does not run
      // into the next row.
      BitWriter bits{dst};
      for (int32_t x = 0; x < width; ++x, s += pixel) bits.put(alphaValue<S, D, true, false>(s));
      bits.end();
    } else {
      uint8_t* d = dst;
      for (int32_t x = 0; x < width; ++x, s += pixel, d += cnvSampleBytes(D))
        storeAlpha(d, alphaValue<S, D, true, false>(s));
    }
  }
}

#define CNV_PIXELS(S, D) template void pixels<cnvEnc::S, cnvEnc::D>(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t) noexcept;
// The template bodies live in this file, so other files can link only against the combinations
// listed here and below. A new pair of encodings needs its own line.
CNV_PIXELS(Float, ScRgb16)
CNV_PIXELS(Half, ScRgb16)
CNV_PIXELS(Fixed24, ScRgb16)
CNV_PIXELS(Fixed13, ScRgb16)
CNV_PIXELS(Half, Float)
CNV_PIXELS(Fixed13, Float)
CNV_PIXELS(Fixed24, Float)
CNV_PIXELS(Rgbe, ScRgb16)
CNV_PIXELS(Rgbe, Float)
#undef CNV_PIXELS

#define CNV_SPLIT(S, D, OR, N) template void split<cnvEnc::S, cnvEnc::D, cnvOrder::OR, N>(const uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t, bool, int32_t) noexcept;
CNV_SPLIT(Float, ScRgb16, Same, 4)
CNV_SPLIT(Half, ScRgb16, Same, 4)
CNV_SPLIT(Fixed13, ScRgb16, Same, 4)
CNV_SPLIT(Fixed24, ScRgb16, Same, 4)
CNV_SPLIT(Float, U8, Same, 0)
CNV_SPLIT(Float, U8, Rev, 0)
CNV_SPLIT(Float, U16, Same, 0)
CNV_SPLIT(Float, U16, Rev, 0)
CNV_SPLIT(U8, U8, Same, 4)
CNV_SPLIT(U8, U8, Rev, 4)
CNV_SPLIT(U8, U8, Same, 5)
CNV_SPLIT(U8, U8, Param, 0)
CNV_SPLIT(U16, U16, Same, 4)
CNV_SPLIT(U16, U16, Param, 0)
CNV_SPLIT(U8, U16, Param, 0)
CNV_SPLIT(U16, U8, Param, 0)
#undef CNV_SPLIT

#define CNV_ALPHA(S, D) template void alpha<cnvEnc::S, cnvEnc::D>(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t) noexcept;
#define CNV_ALPHA4(S) CNV_ALPHA(S, U8) CNV_ALPHA(S, U16) CNV_ALPHA(S, Float) CNV_ALPHA(S, Bit1)
CNV_ALPHA4(Float)
CNV_ALPHA4(Half)
CNV_ALPHA4(Fixed24)
CNV_ALPHA4(Fixed13)
CNV_ALPHA(U8, U8)
CNV_ALPHA(U8, U16)
CNV_ALPHA(U16, U8)
CNV_ALPHA(U16, U16)
#undef CNV_ALPHA4
#undef CNV_ALPHA

}  // namespace cnvK
