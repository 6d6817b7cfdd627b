// Plain per-sample references of the converter, premultiplication, palette and channel-sum kernels,
// written from the rules in the most direct form (exact arithmetic in double where the rule is exact),
// for the parametrised tests that compare every table member with them.
#pragma once
#include <cstdint>
#include <vector>

#include "raster/kernels/convert_kernels.h"
#include "raster/kernels/premultiply_kernels.h"

namespace rasterKit::ref {

// One source sample (at p, in encoding s) to the colour encoding d, written at out.
void convertSample(cnvEnc s, cnvEnc d, const uint8_t* p, uint8_t* out);
// One alpha sample to d (Bit1: 0 or 1); `extended` is the extraction rounding of float alpha,
// `colourRule` the float-to-linear splits' rule; a float destination comes back as its bits in *asFloat.
uint32_t alphaSample(cnvEnc s, cnvEnc d, const uint8_t* p, bool extended, bool colourRule, uint32_t* asFloat);

void pixels(const cnvPixelsEntry& e, const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
            int32_t width, int32_t height, int32_t n, int32_t srcBpp);
void split(const cnvSplitEntry& e, const uint8_t* src, int32_t srcStride, uint8_t* color, int32_t colorStride,
           uint8_t* alpha, int32_t alphaStride, int32_t width, int32_t height, int32_t n, bool reversed,
           int32_t alphaBits);
void alpha(const cnvAlphaEntry& e, const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
           int32_t width, int32_t height, int32_t samples);

uint32_t pmaApplySample(pmaKind k, uint32_t s, uint32_t a);
uint32_t pmaUndoSample(pmaKind k, uint32_t s, uint32_t a);
uint32_t pmaUniformAlpha(pmaKind k, float x);

// Generic palette rule: pixel x takes entry (bits k*x .. k*x+k-1); `bytes` bytes an entry.
void expandIndices(const uint8_t* src, int32_t srcStride, int32_t k, int32_t width, int32_t height, uint8_t* dst,
                   int32_t dstStride, const uint8_t* const* entries, int32_t bytes);
void sumUnderStencil(const uint8_t* data, int32_t stride, int32_t sampleBytes, const uint8_t* stencil,
                     int32_t stencilStride, int32_t width, int32_t height, int32_t n, uint32_t* sums, float* fraction);

}  // namespace rasterKit::ref
