// Pixel-format converters: decoded sample kinds (floats, half floats, fixed point, shared exponent,
// interleaved alpha) into the drawable encodings, splits of colour and alpha, and alpha extraction.
//
// Sample encodings, all little-endian: 8-bit, 16-bit linear (also every alpha beside 16-bit colour),
// scRGB 16-bit (value (s - 4096) / 8192, so 12288 is 1.0), single and half floats, signed fixed point with
// 13 or 24 fraction bits, and shared-exponent pixels (three 8-bit mantissas, then the exponent byte).
// Every kernel walks `height` rows of `width` pixels, each pointer advancing by its own stride in bytes.
// Members are constexpr pointers into template instances, picked once per plane by the conversion code.
#pragma once
#include <cstdint>

#include "raster/kernels/vector_level.h"

enum class cnvEnc : uint8_t { U8, U16, ScRgb16, Float, Half, Fixed13, Fixed24, Rgbe, Bit1 };
// Colour order of a split: as the source, reversed (colour sample k from source sample n - 2 - k), or
// chosen by the call's `reversed` argument.
enum class cnvOrder : uint8_t { Same, Rev, Param };

// Whole pixels: converts the first n samples of every source pixel (srcBitsPerPixel apart) into n
// destination samples. The shared-exponent members ignore n and always write three samples.
using cnvPixelsFn = void (*)(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                             int32_t height, int32_t n, int32_t srcBitsPerPixel) noexcept;
// Interleaved colour and alpha: n source samples a pixel (alpha last) into n - 1 colour samples and one
// alpha sample; alphaBits 1 packs the alpha plane 8 pixels a byte (set when the alpha is above 0), any
// other value writes the member's alpha encoding. Members with a fixed order or count ignore the
// arguments.
using cnvSplitFn = void (*)(const uint8_t* src, int32_t srcStride, uint8_t* color, int32_t colorStride,
                            uint8_t* alpha, int32_t alphaStride, int32_t width, int32_t height, int32_t n,
                            bool reversed, int32_t alphaBits) noexcept;
// Alpha extraction: the last of `samples` samples of every source pixel into the destination encoding.
using cnvAlphaFn = void (*)(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                            int32_t height, int32_t samples) noexcept;
// The SIMD row kernels of the fixed-13 converter: `samples` samples a row, skips in bytes after each row.
using cnvFixed13RowsFn = void (*)(int32_t rows, int32_t samples, const uint8_t* src, uint8_t* dst,
                                  int32_t srcSkip, int32_t dstSkip) noexcept;
// 8-bit three-sample pixels with the first and last sample swapped (RGB to BGR and back).
using cnvReverse24Fn = void (*)(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                int32_t width, int32_t height) noexcept;

namespace cnvK {
template <cnvEnc S, cnvEnc D>
void pixels(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t) noexcept;
template <cnvEnc S, cnvEnc D, cnvOrder O, int N>
void split(const uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t, bool,
           int32_t) noexcept;
template <cnvEnc S, cnvEnc D>
void alpha(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t) noexcept;

// Fixed 13 to scRGB: one run per row when n equals the source samples a pixel (chosen among SSE2, 64-bit
// and scalar rows by the processor capabilities), else the first n samples of each pixel.
void fixed13ToScRgb16(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t) noexcept;
void fixed13RowsScalar(int32_t, int32_t, const uint8_t*, uint8_t*, int32_t, int32_t) noexcept;
void fixed13RowsSse2(int32_t, int32_t, const uint8_t*, uint8_t*, int32_t, int32_t) noexcept;
void fixed13RowsMmx(int32_t, int32_t, const uint8_t*, uint8_t*, int32_t, int32_t) noexcept;

// SSE2 rows (convert_sse2.cpp) of the RGBA8 split and the 24-bit swap, bit for bit the scalar members.
void split8x4Sse2(const uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t, bool,
                  int32_t) noexcept;
void reverse24Scalar(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t) noexcept;
void reverse24Sse2(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t) noexcept;
// SSSE3 rows of the swap and the split (convert_ssse3.cpp) and AVX2 rows of the split (convert_avx2.cpp):
// for processors whose vector level has byte shuffles or 32-byte registers.
void reverse24Ssse3(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t) noexcept;
void split8x4Ssse3(const uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t, bool,
                   int32_t) noexcept;
void split8x4Avx2(const uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t, bool,
                  int32_t) noexcept;
}  // namespace cnvK

// The processor capability word the fixed-13 converter reads once (from VyxCpuCapsGet) and keeps.
uint32_t cnvCpuCaps() noexcept;
// Tests only: forget the kept word, so the next conversion probes (or reads a forced value) again.
void cnvCpuCapsReset() noexcept;

inline constexpr cnvPixelsFn cnvFloatToScRgb16 = &cnvK::pixels<cnvEnc::Float, cnvEnc::ScRgb16>;
inline constexpr cnvPixelsFn cnvHalfToScRgb16 = &cnvK::pixels<cnvEnc::Half, cnvEnc::ScRgb16>;
inline constexpr cnvPixelsFn cnvFixed24ToScRgb16 = &cnvK::pixels<cnvEnc::Fixed24, cnvEnc::ScRgb16>;
inline constexpr cnvPixelsFn cnvFixed13ToScRgb16 = &cnvK::fixed13ToScRgb16;
inline constexpr cnvPixelsFn cnvFixed13ToScRgb16Scalar = &cnvK::pixels<cnvEnc::Fixed13, cnvEnc::ScRgb16>;
inline constexpr cnvPixelsFn cnvHalfToFloat = &cnvK::pixels<cnvEnc::Half, cnvEnc::Float>;
inline constexpr cnvPixelsFn cnvFixed13ToFloat = &cnvK::pixels<cnvEnc::Fixed13, cnvEnc::Float>;
inline constexpr cnvPixelsFn cnvFixed24ToFloat = &cnvK::pixels<cnvEnc::Fixed24, cnvEnc::Float>;
inline constexpr cnvPixelsFn cnvRgbeToScRgb16 = &cnvK::pixels<cnvEnc::Rgbe, cnvEnc::ScRgb16>;
inline constexpr cnvPixelsFn cnvRgbeToFloat = &cnvK::pixels<cnvEnc::Rgbe, cnvEnc::Float>;

inline constexpr cnvFixed13RowsFn cnvFixed13ToScRgb16Sse2 = &cnvK::fixed13RowsSse2;
inline constexpr cnvFixed13RowsFn cnvFixed13ToScRgb16Mmx = &cnvK::fixed13RowsMmx;
inline constexpr cnvFixed13RowsFn cnvFixed13ToScRgb16Rows = &cnvK::fixed13RowsScalar;

inline constexpr cnvSplitFn cnvSplitFloatToScRgb16 = &cnvK::split<cnvEnc::Float, cnvEnc::ScRgb16, cnvOrder::Same, 4>;
inline constexpr cnvSplitFn cnvSplitHalfToScRgb16 = &cnvK::split<cnvEnc::Half, cnvEnc::ScRgb16, cnvOrder::Same, 4>;
inline constexpr cnvSplitFn cnvSplitFixed13ToScRgb16 = &cnvK::split<cnvEnc::Fixed13, cnvEnc::ScRgb16, cnvOrder::Same, 4>;
inline constexpr cnvSplitFn cnvSplitFixed24ToScRgb16 = &cnvK::split<cnvEnc::Fixed24, cnvEnc::ScRgb16, cnvOrder::Same, 4>;
inline constexpr cnvSplitFn cnvSplitFloatTo8 = &cnvK::split<cnvEnc::Float, cnvEnc::U8, cnvOrder::Same, 0>;
inline constexpr cnvSplitFn cnvSplitFloatTo8Rev = &cnvK::split<cnvEnc::Float, cnvEnc::U8, cnvOrder::Rev, 0>;
inline constexpr cnvSplitFn cnvSplitFloatTo16 = &cnvK::split<cnvEnc::Float, cnvEnc::U16, cnvOrder::Same, 0>;
inline constexpr cnvSplitFn cnvSplitFloatTo16Rev = &cnvK::split<cnvEnc::Float, cnvEnc::U16, cnvOrder::Rev, 0>;
inline constexpr cnvSplitFn cnvSplit8x4 = &cnvK::split<cnvEnc::U8, cnvEnc::U8, cnvOrder::Same, 4>;
inline constexpr cnvSplitFn cnvSplit8x4Sse2 = &cnvK::split8x4Sse2;
inline constexpr cnvSplitFn cnvSplit8x4Ssse3 = &cnvK::split8x4Ssse3;
inline constexpr cnvSplitFn cnvSplit8x4Avx2 = &cnvK::split8x4Avx2;
inline constexpr cnvSplitFn cnvSplit8x4Rev = &cnvK::split<cnvEnc::U8, cnvEnc::U8, cnvOrder::Rev, 4>;
inline constexpr cnvSplitFn cnvSplit8x5 = &cnvK::split<cnvEnc::U8, cnvEnc::U8, cnvOrder::Same, 5>;
inline constexpr cnvSplitFn cnvSplit8 = &cnvK::split<cnvEnc::U8, cnvEnc::U8, cnvOrder::Param, 0>;
inline constexpr cnvSplitFn cnvSplit16x4 = &cnvK::split<cnvEnc::U16, cnvEnc::U16, cnvOrder::Same, 4>;
inline constexpr cnvSplitFn cnvSplit16 = &cnvK::split<cnvEnc::U16, cnvEnc::U16, cnvOrder::Param, 0>;
inline constexpr cnvSplitFn cnvSplit8To16 = &cnvK::split<cnvEnc::U8, cnvEnc::U16, cnvOrder::Param, 0>;
inline constexpr cnvSplitFn cnvSplit16To8 = &cnvK::split<cnvEnc::U16, cnvEnc::U8, cnvOrder::Param, 0>;

#define CNV_ALPHA_MEMBERS(NAME, S)                                                   \
  inline constexpr cnvAlphaFn cnvAlpha##NAME##To8 = &cnvK::alpha<S, cnvEnc::U8>;          \
  inline constexpr cnvAlphaFn cnvAlpha##NAME##To16 = &cnvK::alpha<S, cnvEnc::U16>;
CNV_ALPHA_MEMBERS(Float, cnvEnc::Float)
CNV_ALPHA_MEMBERS(Half, cnvEnc::Half)
CNV_ALPHA_MEMBERS(Fixed24, cnvEnc::Fixed24)
CNV_ALPHA_MEMBERS(Fixed13, cnvEnc::Fixed13)
CNV_ALPHA_MEMBERS(8, cnvEnc::U8)
CNV_ALPHA_MEMBERS(16, cnvEnc::U16)
#undef CNV_ALPHA_MEMBERS
inline constexpr cnvAlphaFn cnvAlphaFloatToFloat = &cnvK::alpha<cnvEnc::Float, cnvEnc::Float>;
inline constexpr cnvAlphaFn cnvAlphaHalfToFloat = &cnvK::alpha<cnvEnc::Half, cnvEnc::Float>;
inline constexpr cnvAlphaFn cnvAlphaFixed24ToFloat = &cnvK::alpha<cnvEnc::Fixed24, cnvEnc::Float>;
inline constexpr cnvAlphaFn cnvAlphaFixed13ToFloat = &cnvK::alpha<cnvEnc::Fixed13, cnvEnc::Float>;
inline constexpr cnvAlphaFn cnvAlphaFloatTo1 = &cnvK::alpha<cnvEnc::Float, cnvEnc::Bit1>;
inline constexpr cnvAlphaFn cnvAlphaHalfTo1 = &cnvK::alpha<cnvEnc::Half, cnvEnc::Bit1>;
inline constexpr cnvAlphaFn cnvAlphaFixed24To1 = &cnvK::alpha<cnvEnc::Fixed24, cnvEnc::Bit1>;
inline constexpr cnvAlphaFn cnvAlphaFixed13To1 = &cnvK::alpha<cnvEnc::Fixed13, cnvEnc::Bit1>;

inline constexpr cnvReverse24Fn cnvReverse24 = &cnvK::reverse24Scalar;
inline constexpr cnvReverse24Fn cnvReverse24Sse2 = &cnvK::reverse24Sse2;
inline constexpr cnvReverse24Fn cnvReverse24Ssse3 = &cnvK::reverse24Ssse3;
// The member this processor runs fastest: byte shuffles where the vector level has them (rasterVectorLevel),
// else SSE2 where the capability word has it, else the scalar rows.
cnvReverse24Fn cnvReverse24Fastest() noexcept;

// The RGBA8 split this processor runs fastest: AVX2 or SSSE3 rows by the vector level, else SSE2 where
// the capability word has it, else the scalar rows.
cnvSplitFn cnvSplit8x4Fastest() noexcept;

// Tables the tests and the fuzz target loop over: every member with its encodings.
struct cnvPixelsEntry {
  const char* name;
  cnvPixelsFn fn;
  cnvEnc src, dst;
};
struct cnvSplitEntry {
  const char* name;
  cnvSplitFn fn;
  cnvEnc src, dst;
  cnvOrder order;
  int32_t fixedSamples;  // 0: the call's n
};
struct cnvAlphaEntry {
  const char* name;
  cnvAlphaFn fn;
  cnvEnc src, dst;
};

inline constexpr cnvPixelsEntry cnvPixelsTable[] = {
    {"cnvFloatToScRgb16", cnvFloatToScRgb16, cnvEnc::Float, cnvEnc::ScRgb16},
    {"cnvHalfToScRgb16", cnvHalfToScRgb16, cnvEnc::Half, cnvEnc::ScRgb16},
    {"cnvFixed24ToScRgb16", cnvFixed24ToScRgb16, cnvEnc::Fixed24, cnvEnc::ScRgb16},
    {"cnvFixed13ToScRgb16", cnvFixed13ToScRgb16, cnvEnc::Fixed13, cnvEnc::ScRgb16},
    {"cnvFixed13ToScRgb16Scalar", cnvFixed13ToScRgb16Scalar, cnvEnc::Fixed13, cnvEnc::ScRgb16},
    {"cnvHalfToFloat", cnvHalfToFloat, cnvEnc::Half, cnvEnc::Float},
    {"cnvFixed13ToFloat", cnvFixed13ToFloat, cnvEnc::Fixed13, cnvEnc::Float},
    {"cnvFixed24ToFloat", cnvFixed24ToFloat, cnvEnc::Fixed24, cnvEnc::Float},
    {"cnvRgbeToScRgb16", cnvRgbeToScRgb16, cnvEnc::Rgbe, cnvEnc::ScRgb16},
    {"cnvRgbeToFloat", cnvRgbeToFloat, cnvEnc::Rgbe, cnvEnc::Float},
};
inline constexpr cnvSplitEntry cnvSplitTable[] = {
    {"cnvSplitFloatToScRgb16", cnvSplitFloatToScRgb16, cnvEnc::Float, cnvEnc::ScRgb16, cnvOrder::Same, 4},
    {"cnvSplitHalfToScRgb16", cnvSplitHalfToScRgb16, cnvEnc::Half, cnvEnc::ScRgb16, cnvOrder::Same, 4},
    {"cnvSplitFixed13ToScRgb16", cnvSplitFixed13ToScRgb16, cnvEnc::Fixed13, cnvEnc::ScRgb16, cnvOrder::Same, 4},
    {"cnvSplitFixed24ToScRgb16", cnvSplitFixed24ToScRgb16, cnvEnc::Fixed24, cnvEnc::ScRgb16, cnvOrder::Same, 4},
    {"cnvSplitFloatTo8", cnvSplitFloatTo8, cnvEnc::Float, cnvEnc::U8, cnvOrder::Same, 0},
    {"cnvSplitFloatTo8Rev", cnvSplitFloatTo8Rev, cnvEnc::Float, cnvEnc::U8, cnvOrder::Rev, 0},
    {"cnvSplitFloatTo16", cnvSplitFloatTo16, cnvEnc::Float, cnvEnc::U16, cnvOrder::Same, 0},
    {"cnvSplitFloatTo16Rev", cnvSplitFloatTo16Rev, cnvEnc::Float, cnvEnc::U16, cnvOrder::Rev, 0},
    {"cnvSplit8x4", cnvSplit8x4, cnvEnc::U8, cnvEnc::U8, cnvOrder::Same, 4},
    {"cnvSplit8x4Sse2", cnvSplit8x4Sse2, cnvEnc::U8, cnvEnc::U8, cnvOrder::Same, 4},
    {"cnvSplit8x4Rev", cnvSplit8x4Rev, cnvEnc::U8, cnvEnc::U8, cnvOrder::Rev, 4},
    {"cnvSplit8x5", cnvSplit8x5, cnvEnc::U8, cnvEnc::U8, cnvOrder::Same, 5},
    {"cnvSplit8", cnvSplit8, cnvEnc::U8, cnvEnc::U8, cnvOrder::Param, 0},
    {"cnvSplit16x4", cnvSplit16x4, cnvEnc::U16, cnvEnc::U16, cnvOrder::Same, 4},
    {"cnvSplit16", cnvSplit16, cnvEnc::U16, cnvEnc::U16, cnvOrder::Param, 0},
    {"cnvSplit8To16", cnvSplit8To16, cnvEnc::U8, cnvEnc::U16, cnvOrder::Param, 0},
    {"cnvSplit16To8", cnvSplit16To8, cnvEnc::U16, cnvEnc::U8, cnvOrder::Param, 0},
};
inline constexpr cnvAlphaEntry cnvAlphaTable[] = {
    {"cnvAlphaFloatTo8", cnvAlphaFloatTo8, cnvEnc::Float, cnvEnc::U8},
    {"cnvAlphaFloatTo16", cnvAlphaFloatTo16, cnvEnc::Float, cnvEnc::U16},
    {"cnvAlphaFloatToFloat", cnvAlphaFloatToFloat, cnvEnc::Float, cnvEnc::Float},
    {"cnvAlphaFloatTo1", cnvAlphaFloatTo1, cnvEnc::Float, cnvEnc::Bit1},
    {"cnvAlphaHalfTo8", cnvAlphaHalfTo8, cnvEnc::Half, cnvEnc::U8},
    {"cnvAlphaHalfTo16", cnvAlphaHalfTo16, cnvEnc::Half, cnvEnc::U16},
    {"cnvAlphaHalfToFloat", cnvAlphaHalfToFloat, cnvEnc::Half, cnvEnc::Float},
    {"cnvAlphaHalfTo1", cnvAlphaHalfTo1, cnvEnc::Half, cnvEnc::Bit1},
    {"cnvAlphaFixed24To8", cnvAlphaFixed24To8, cnvEnc::Fixed24, cnvEnc::U8},
    {"cnvAlphaFixed24To16", cnvAlphaFixed24To16, cnvEnc::Fixed24, cnvEnc::U16},
    {"cnvAlphaFixed24ToFloat", cnvAlphaFixed24ToFloat, cnvEnc::Fixed24, cnvEnc::Float},
    {"cnvAlphaFixed24To1", cnvAlphaFixed24To1, cnvEnc::Fixed24, cnvEnc::Bit1},
    {"cnvAlphaFixed13To8", cnvAlphaFixed13To8, cnvEnc::Fixed13, cnvEnc::U8},
    {"cnvAlphaFixed13To16", cnvAlphaFixed13To16, cnvEnc::Fixed13, cnvEnc::U16},
    {"cnvAlphaFixed13ToFloat", cnvAlphaFixed13ToFloat, cnvEnc::Fixed13, cnvEnc::Float},
    {"cnvAlphaFixed13To1", cnvAlphaFixed13To1, cnvEnc::Fixed13, cnvEnc::Bit1},
    {"cnvAlpha8To8", cnvAlpha8To8, cnvEnc::U8, cnvEnc::U8},
    {"cnvAlpha8To16", cnvAlpha8To16, cnvEnc::U8, cnvEnc::U16},
    {"cnvAlpha16To8", cnvAlpha16To8, cnvEnc::U16, cnvEnc::U8},
    {"cnvAlpha16To16", cnvAlpha16To16, cnvEnc::U16, cnvEnc::U16},
};

// The members of the RGBA8 split (four 8-bit samples, alpha last, same order) by the level they run at.
struct cnvSplit8x4Entry {
  const char* name;
  cnvSplitFn fn;
  rasterVectorLevel_t needs;
};
inline constexpr cnvSplit8x4Entry cnvSplit8x4Table[] = {
    {"cnvSplit8x4", cnvSplit8x4, rasterVectorLevel_t::Sse2},
    {"cnvSplit8x4Sse2", cnvSplit8x4Sse2, rasterVectorLevel_t::Sse2},
    {"cnvSplit8x4Ssse3", cnvSplit8x4Ssse3, rasterVectorLevel_t::Ssse3},
    {"cnvSplit8x4Avx2", cnvSplit8x4Avx2, rasterVectorLevel_t::Avx2},
};

struct cnvReverse24Entry {
  const char* name;
  cnvReverse24Fn fn;
  rasterVectorLevel_t needs;  // the vector level the member runs at
};
inline constexpr cnvReverse24Entry cnvReverse24Table[] = {
    {"cnvReverse24", cnvReverse24, rasterVectorLevel_t::Sse2},
    {"cnvReverse24Sse2", cnvReverse24Sse2, rasterVectorLevel_t::Sse2},
    {"cnvReverse24Ssse3", cnvReverse24Ssse3, rasterVectorLevel_t::Ssse3},
};

// Bytes of one sample (a whole pixel for the shared exponent, 0 for 1-bit).
constexpr int32_t cnvSampleBytes(cnvEnc e) noexcept {
  switch (e) {
    case cnvEnc::U8: return 1;
    case cnvEnc::U16: case cnvEnc::ScRgb16: case cnvEnc::Half: case cnvEnc::Fixed13: return 2;
    case cnvEnc::Float: case cnvEnc::Fixed24: case cnvEnc::Rgbe: return 4;
    case cnvEnc::Bit1: return 0;
  }
  return 0;
}

// The sample rules, one sample at a time, shared by the kernels and the conversion code's inline loops.
namespace cnvRule {
uint16_t floatToScRgb(float x) noexcept;
uint16_t halfToScRgb(uint16_t h) noexcept;
uint16_t fixed13ToScRgb(int16_t v) noexcept;
uint16_t fixed24ToScRgb(int32_t v) noexcept;
float halfToFloat(uint16_t h) noexcept;
uint32_t halfToFloatBits(uint16_t h) noexcept;  // exact widening; NaN payloads kept
// Linear colour (and the alpha of the float-to-linear splits): trunc(x * max), clamped; NaN gives 0.
uint8_t floatTo8(float x) noexcept;
uint16_t floatTo16(float x) noexcept;
// Alpha, rounded half up; `extended` evaluates in long double (extraction), else in single precision.
uint8_t floatAlphaTo8(float x, bool extended) noexcept;
uint16_t floatAlphaTo16(float x, bool extended) noexcept;
uint16_t halfAlphaTo16(uint16_t h) noexcept;
uint16_t fixed24AlphaTo16(int32_t v) noexcept;
uint8_t fixed24AlphaTo8(int32_t v) noexcept;
uint16_t fixed13AlphaTo16(int16_t v) noexcept;
uint8_t fixed13AlphaTo8(int16_t v) noexcept;
uint16_t rgbeToScRgb(uint8_t m, uint8_t e) noexcept;
float rgbeToFloat(uint8_t m, uint8_t e) noexcept;
}  // namespace cnvRule
