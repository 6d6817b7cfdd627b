/*
 * Works out, one sample at a time, the result a kernel has to give for colour conversion, alpha
 * extraction, premultiplication, palette expansion or averaging under a stencil. The colour rule
 * sits in one per-sample function that the image loops call; only shared-exponent pixels are
 * converted inside their loop. The alpha function borrows the colour rule where the two agree and
 * keeps its own rounding elsewhere. The loops themselves settle addresses, sample order and bit
 * positions. Nothing is kept between calls.
 */
#include "convert_ref.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstring>

#include "raster/kernels/single_precision.h"

namespace rasterKit::ref {

namespace {

using rasterFp::single;

// The 5-bit exponent f is biased by 15, and normal values gain an implicit 1024: 0x3C00 has f = 15
// and m = 0, so 1024 * 2^-10 = 1. A NaN loses its sign and payload here, so callers that need them
// read the raw bits again.
double halfValue(uint16_t h) {
  const int f = (h >> 10) & 0x1F, m = h & 0x3FF;
  const double sign = (h & 0x8000) ? -1.0 : 1.0;
  if (f == 31) return m ? NAN : sign * INFINITY;
  if (f == 0) return sign * std::ldexp(double(m), -24);
  return sign * std::ldexp(double(1024 + m), f - 25);
}

template <class T>
T rd(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void wr(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The sample's exact value for the fixed and half kinds (value 1.0 = full).
double exactValue(cnvEnc s, const uint8_t* p) {
  switch (s) {
    case cnvEnc::Half: return halfValue(rd<uint16_t>(p));
    case cnvEnc::Fixed13: return rd<int16_t>(p) / 8192.0;
    case cnvEnc::Fixed24: return rd<int32_t>(p) / 16777216.0;
    case cnvEnc::Float: return rd<float>(p);
    case cnvEnc::U8: return *p / 255.0;
    case cnvEnc::U16: return rd<uint16_t>(p) / 65535.0;
    default: return 0;
  }
}

uint16_t toScRgb(cnvEnc s, const uint8_t* p) {
  if (s == cnvEnc::Float) {
    const float x = rd<float>(p);
    // NaN has to leave first: it fails both range tests below and would reach a cast to uint16_t
    // that has no defined result.
    if (std::isnan(x)) return 4096;
    if (x < -0.5f) return 0;
    if (x >= 7.5f) return 0xFFFF;
    // Just below 7.5 the added half can still carry past the range: 7.49995f * 8192 + 0.5 is about
    // 61440.09, which truncates and makes 65536, so the cap on the next line keeps it from
    // wrapping to 0.
    const double t = std::trunc(double(single(x * 8192.0f + 0.5f))) + 4096;
    return uint16_t(std::min(t, 65535.0));
  }
  if (s == cnvEnc::Fixed24) {  // the arithmetic shift by 11 rounds toward minus infinity
    const int32_t v = rd<int32_t>(p);
    if (v < -0x800000) return 0;
    if (v >= 0x7800000) return 0xFFFF;
    return uint16_t(4096 + std::floor(v / 2048.0));
  }
  // Half and fixed 13 truncate the exact value times 8192 and clamp to the 16-bit range.
  const double v = exactValue(s, p);
  // Only a half can be NaN at this point. Its sign bit picks the end of the range, unlike the
  // float rule, where NaN becomes the code of zero. Infinities pass on and are caught by the
  // clamp.
  if (std::isnan(v)) return (rd<uint16_t>(p) & 0x8000) ? 0 : 0xFFFF;
  if (v == 0) return 4096;
  const double t = std::trunc(v * 8192.0) + 4096;
  return uint16_t(std::clamp(t, 0.0, 65535.0));
}

}  // namespace

void convertSample(cnvEnc s, cnvEnc d, const uint8_t* p, uint8_t* out) {
  switch (d) {
    case cnvEnc::ScRgb16: wr<uint16_t>(out, toScRgb(s, p)); return;
    case cnvEnc::Float:
      if (s == cnvEnc::Float) std::memcpy(out, p, 4);
      else if (s == cnvEnc::Half && std::isnan(halfValue(rd<uint16_t>(p))))  // payload and sign kept
        wr<uint32_t>(out, uint32_t(rd<uint16_t>(p) & 0x8000) << 16 | 0x7F800000u | uint32_t(rd<uint16_t>(p) & 0x3FF) << 13);
      else if (s == cnvEnc::Half) wr<float>(out, float(halfValue(rd<uint16_t>(p))));
      else wr<float>(out, float(exactValue(s, p)));  // one rounding of the exact quotient
      return;
    case cnvEnc::U8:
    case cnvEnc::U16: {
      const double max = d == cnvEnc::U8 ? 255 : 65535;
      double r;
      if (s == cnvEnc::Float) {
        const float x = rd<float>(p);
        // Truncates without a rounding half: 0.5f to 8 bits is 127.5 and gives 127. The test is
        // written as !(x >= 0) so that NaN falls to 0 with the negatives.
        r = x > 1.0f ? max : !(x >= 0.0f) ? 0 : std::trunc(double(single(x * float(max))));
      } else if (s == cnvEnc::U8) {
        r = d == cnvEnc::U8 ? *p : *p * 257.0;
      } else {
        // Two bytes are read as a 16-bit integer whatever s says, so half and fixed alpha bound
        // for an integer plane is worked out in alphaSample instead. The 8-bit result is the high
        // byte, 0x80FF giving 0x80.
        const uint16_t v = rd<uint16_t>(p);
        r = d == cnvEnc::U8 ? v / 256 : v;
      }
      if (d == cnvEnc::U8) *out = uint8_t(r);
      else wr<uint16_t>(out, uint16_t(r));
      return;
    }
    default: return;
  }
}

// A float result leaves only through asFloat, with 0 returned, so asFloat must point somewhere
// when d is Float; split passes null because it asks for Bit1, U8 or U16 alone.
uint32_t alphaSample(cnvEnc s, cnvEnc d, const uint8_t* p, bool extended, bool colourRule, uint32_t* asFloat) {
  if (d == cnvEnc::Bit1) {
    // A half with a clear sign sets the bit unless it is zero (a NaN saturates the 16-bit alpha).
    if (s == cnvEnc::Half) return !(rd<uint16_t>(p) & 0x8000) && (rd<uint16_t>(p) & 0x7FFF) != 0;
    return exactValue(s, p) > 0 ? 1 : 0;
  }
  if (d == cnvEnc::Float) {
    uint8_t b[4];
    convertSample(s, cnvEnc::Float, p, b);
    *asFloat = rd<uint32_t>(b);
    return 0;
  }
  const bool to8 = d == cnvEnc::U8;
  const double max = to8 ? 255 : 65535;
  // Integer alpha, and float alpha under colourRule, take the colour path, which truncates: 0.5f
  // gives 127 there and 128 through the rounding code below.
  if (s == cnvEnc::U8 || s == cnvEnc::U16 || (s == cnvEnc::Float && colourRule)) {
    uint8_t b[2] = {};
    convertSample(s, d, p, b);
    return to8 ? b[0] : rd<uint16_t>(b);
  }
  if (s == cnvEnc::Float) {
    const float x = rd<float>(p);
    if (!(x > 0.0f)) return 0;
    if (x >= 1.0f) return uint32_t(max);
    if (extended) return uint32_t(std::trunc(double(x) * max + 0.5));  // exact in double
    return uint32_t(single(single(x * float(max)) + 0.5f));
  }
  if (s == cnvEnc::Half) {
    // value x 65536, truncated; 1.0 and above (NaN and infinity with a clear sign too) saturate.
    const uint16_t h = rd<uint16_t>(p);
    if (h & 0x8000) return 0;
    const double v = halfValue(h);
    const uint32_t a16 = std::isnan(v) || v >= 1.0 ? 0xFFFF : uint32_t(std::trunc(v * 65536.0));
    return to8 ? a16 >> 8 : a16;
  }
  if (s == cnvEnc::Fixed24) {
    const int32_t v = rd<int32_t>(p);
    if (v < 0) return 0;
    if (v >= (1 << 24)) return uint32_t(max);
    return to8 ? uint32_t(v) / 65536 : uint32_t(v) / 256;
  }
  // Fixed 13: 0x1FFF and above is opaque; the 16-bit form repeats the top three fraction bits below.
  const int16_t v = rd<int16_t>(p);
  if (v < 0) return 0;
  if (v >= 0x1FFF) return uint32_t(max);
  // v is at most 0x1FFE here, so v / 1024 is 0 to 7 and fills the three low bits left by the
  // multiplication: 0x1FFE gives 65520 + 7 = 65527.
  return to8 ? uint32_t(v) / 32 : uint32_t(v) * 8 + uint32_t(v) / 1024 % 8;
}

// srcBpp sets the step between source pixels and n the samples taken from each, so three samples
// at the pitch of four skip the fourth.
void pixels(const cnvPixelsEntry& e, const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
            int32_t width, int32_t height, int32_t n, int32_t srcBpp) {
  const int32_t db = cnvSampleBytes(e.dst);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* px = src + std::ptrdiff_t(y) * srcStride + std::ptrdiff_t(x) * (srcBpp / 8);
      if (e.src == cnvEnc::Rgbe) {
        // Shared exponent: the mantissa repeated every 8 bits reads m / 255 * 2^E; clamped at 1.0.
        for (int c = 0; c < 3; ++c) {
          uint8_t* out = dst + std::ptrdiff_t(y) * dstStride + (x * 3 + c) * db;
          const int m = px[c], E = px[3] - 128;
          if (e.dst == cnvEnc::Float) {
            const double v = px[3] == 0 ? 0 : m * std::ldexp(1.0, px[3] - 136);
            wr<float>(out, float(std::min(v, 1.0)));
          } else {
            // 8192 stands for 1.0. With E = 0 and m = 255 the three terms are 8160, 31 and 0, so
            // 8191. Below E = -12 even the largest term is under 1 and r stays 0.
            double r = 0;
            if (E >= 11) r = m ? 8192 : 0;
            else if (E > -13)
              for (int at : {E + 5, E - 3, E - 11}) r += std::floor(std::ldexp(double(m), at));
            wr<uint16_t>(out, uint16_t(4096 + std::min(r, 8192.0)));
          }
        }
        continue;
      }
      for (int32_t c = 0; c < n; ++c)
        convertSample(e.src, e.dst, px + c * cnvSampleBytes(e.src),
                      dst + std::ptrdiff_t(y) * dstStride + (std::ptrdiff_t(x) * n + c) * db);
    }
}

// The last sample of a pixel is alpha and stays last even when the colours are reversed; with four
// samples a reversed pixel is read 2, 1, 0. A non-zero fixedSamples overrides n, and `reversed`
// counts only for entries of order Param.
void split(const cnvSplitEntry& e, const uint8_t* src, int32_t srcStride, uint8_t* color, int32_t colorStride,
           uint8_t* alpha, int32_t alphaStride, int32_t width, int32_t height, int32_t n, bool reversed,
           int32_t alphaBits) {
  const int32_t samples = e.fixedSamples ? e.fixedSamples : n;
  const bool rev = e.order == cnvOrder::Rev || (e.order == cnvOrder::Param && reversed);
  const int32_t sb = cnvSampleBytes(e.src), db = cnvSampleBytes(e.dst);
  const cnvEnc a = e.dst == cnvEnc::U8 ? cnvEnc::U8 : cnvEnc::U16;
  const bool colourRule = e.src == cnvEnc::Float && e.dst != cnvEnc::ScRgb16;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* px = src + std::ptrdiff_t(y) * srcStride + std::ptrdiff_t(x) * samples * sb;
      for (int32_t k = 0; k < samples - 1; ++k)
        convertSample(e.src, e.dst, px + (rev ? samples - 2 - k : k) * sb,
                      color + std::ptrdiff_t(y) * colorStride + (std::ptrdiff_t(x) * (samples - 1) + k) * db);
      const uint8_t* as = px + (samples - 1) * sb;
      uint8_t* arow = alpha + std::ptrdiff_t(y) * alphaStride;
      if (alphaBits == 1) {
        const uint8_t bit = uint8_t(0x80 >> (x & 7));
        if (alphaSample(e.src, cnvEnc::Bit1, as, false, false, nullptr)) arow[x >> 3] |= bit;
        else arow[x >> 3] &= uint8_t(~bit);
      } else if (a == cnvEnc::U8) {
        arow[x] = uint8_t(alphaSample(e.src, a, as, false, colourRule, nullptr));
      } else {
        wr<uint16_t>(arow + 2 * x, uint16_t(alphaSample(e.src, a, as, false, colourRule, nullptr)));
      }
    }
    // Zeroes the unused low bits of the last byte: width 9 keeps the mask 0x80. A width divisible
    // by 8 has no such byte and must skip this, or the byte after the row would change.
    if (alphaBits == 1 && (width & 7)) alpha[std::ptrdiff_t(y) * alphaStride + width / 8] &= uint8_t(0xFF00 >> (width & 7));
  }
}

void alpha(const cnvAlphaEntry& e, const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
           int32_t width, int32_t height, int32_t samples) {
  const int32_t sb = cnvSampleBytes(e.src);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = dst + std::ptrdiff_t(y) * dstStride;
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* as = src + std::ptrdiff_t(y) * srcStride + (std::ptrdiff_t(x) * samples + samples - 1) * sb;
      uint32_t f = 0;
      const uint32_t v = alphaSample(e.src, e.dst, as, true, false, &f);
      switch (e.dst) {
        case cnvEnc::Bit1: {
          const uint8_t bit = uint8_t(0x80 >> (x & 7));
          if (v) row[x >> 3] |= bit;
          else row[x >> 3] &= uint8_t(~bit);
          break;
        }
        case cnvEnc::U8: row[x] = uint8_t(v); break;
        case cnvEnc::U16: wr<uint16_t>(row + 2 * x, uint16_t(v)); break;
        default: wr<uint32_t>(row + 4 * x, f); break;
      }
    }
    if (e.dst == cnvEnc::Bit1 && (width & 7)) row[width / 8] &= uint8_t(0xFF00 >> (width & 7));
  }
}

uint32_t pmaApplySample(pmaKind k, uint32_t s, uint32_t a) {
  // The shift-and-add quotients by 255 and 65535; scRGB by floor divisions (negative values round like
  // positive ones).
  if (k == pmaKind::Linear8) {
    const uint32_t t = s * a;
    return (t + t / 256 + 128) / 256;
  }
  if (k == pmaKind::Linear16) {
    const uint64_t t = uint64_t(s) * a;
    return uint32_t((t + (t >> 16) + 32768) >> 16);
  }
  const int64_t t = (int64_t(s) - 4096) * a;
  // Flooring matters below zero: s = 4000 with full alpha gives -95.5 here, which floors to -96
  // and returns 4000; truncation would return 4001.
  const double q = std::floor((double(t) + std::floor(double(t) / 65536.0) + 32768.0) / 65536.0);
  return uint32_t(4096 + int64_t(q));
}
uint32_t pmaUndoSample(pmaKind k, uint32_t s, uint32_t a) {
  if (k == pmaKind::ScRgb) {
    if (a == 0) return 4096;
    const double q = std::trunc((double(s) - 4096.0) * 65535.0 / a) + 4096;
    return uint32_t(std::clamp(q, 0.0, 65535.0));
  }
  if (a == 0) return 0;
  const double max = k == pmaKind::Linear8 ? 255 : 65535;
  return uint32_t(std::min(std::floor(double(s) * max / a), max));
}
uint32_t pmaUniformAlpha(pmaKind k, float x) {
  return uint32_t(std::trunc(double(x) * (k == pmaKind::Linear8 ? 255 : 65535)));
}

void expandIndices(const uint8_t* src, int32_t srcStride, int32_t k, int32_t width, int32_t height, uint8_t* dst,
                   int32_t dstStride, const uint8_t* const* entries, int32_t bytes) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint32_t index = 0;
      for (int32_t b = 0; b < k; ++b) {
        const int64_t bit = int64_t(x) * k + b;
        // Indices are read from the top bit of each byte down: with k = 4, 0x3F holds index 3 and
        // then 15. `entries` must have a pointer for each of the 2^k values.
        index = index << 1 | ((src[std::ptrdiff_t(y) * srcStride + (bit >> 3)] >> (7 - (bit & 7))) & 1);
      }
      std::memcpy(dst + std::ptrdiff_t(y) * dstStride + std::ptrdiff_t(x) * bytes, entries[index], size_t(bytes));
    }
}

// Returns averages, not totals, in sums, and the covered share of the area in *fraction. n may be
// at most 8, the size of the accumulators.
void sumUnderStencil(const uint8_t* data, int32_t stride, int32_t sampleBytes, const uint8_t* stencil,
                     int32_t stencilStride, int32_t width, int32_t height, int32_t n, uint32_t* sums, float* fraction) {
  float acc[8] = {};
  uint64_t count = 0;
  for (int32_t y = 0; y < height; ++y) {
    uint64_t row[8] = {};
    for (int32_t x = 0; x < width; ++x) {
      if (!((stencil[std::ptrdiff_t(y) * stencilStride + x / 8] >> (7 - x % 8)) & 1)) continue;
      ++count;
      for (int32_t c = 0; c < n; ++c) {
        const uint8_t* p = data + std::ptrdiff_t(y) * stride + (std::ptrdiff_t(x) * n + c) * sampleBytes;
        row[c] += sampleBytes == 1 ? *p : rd<uint16_t>(p);
      }
    }
    // Each row is summed in integers and enters the float total once; adding sample by sample
    // would round at other points and could miss the last bits.
    for (int32_t c = 0; c < n; ++c) acc[c] = single(acc[c] + float(row[c]));
  }
  if (!count) {
    for (int32_t c = 0; c < n; ++c) sums[c] = 0;
    *fraction = 0;
    return;
  }
  *fraction = float(double(count) / (double(width) * height));
  // count is not 0 here. Multiplying by the rounded reciprocal is part of the rule, as a plain
  // division can round differently.
  const float inv = single(1.0f / float(count));
  for (int32_t c = 0; c < n; ++c) sums[c] = uint32_t(single(acc[c] * inv));
}

}  // namespace rasterKit::ref
