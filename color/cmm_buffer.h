// Sample buffers (the descriptor every element table and every buffer evaluation uses), the sample type
// codes shared with the typed stream I/O, and the interface through which processing elements run.
#pragma once

#include <cstdint>

#include "color/cmm_runtime.h"

inline constexpr uint32_t CMM_TYPE_UINT8 = 32, CMM_TYPE_INT8 = 64, CMM_TYPE_BYTES = 96, CMM_TYPE_UINT16 = 128,
                          CMM_TYPE_INT16 = 160, CMM_TYPE_UINT32 = 192, CMM_TYPE_INT32 = 224, CMM_TYPE_WORD32 = 256,
                          CMM_TYPE_S15F16 = 288, CMM_TYPE_FLOAT32 = 352, CMM_TYPE_FLOAT64 = 384;

// Describes samples it does not own: entry i starts at sample i * channels.
struct cmmBuffer {
  int32_t channels;
  int32_t count;
  uint32_t encoding;
  int32_t bits;  // integer codes: low byte = significant bits; CMM_TYPE_BYTES: low byte = sample size
  void* data;
};

// Bytes of one sample in a buffer, 0 for a code without a size rule.
uint32_t cmmSampleBytes(uint32_t encoding, int32_t bits) noexcept;
// Byte size of the samples, rounded up to a multiple of 4; -1 when it does not fit or the shape is
// negative or the code has no size rule.
int32_t cmmBufferSize(cmmHandle* ctx, const cmmBuffer* buffer) noexcept;
int32_t cmmBufferSizeFor(cmmHandle* ctx, int32_t channels, int32_t count, uint32_t encoding, int32_t bits) noexcept;
void cmmBufferSetData(cmmHandle* ctx, cmmBuffer* buffer, void* data) noexcept;
void cmmBufferConvert(cmmHandle* ctx, const cmmBuffer* source, const cmmBuffer* destination) noexcept;

// `in` and `out` may be the same array.
using cmmEvaluateFn = void (*)(cmmHandle* ctx, cmmHandle* element, void* pass, uint32_t inCount, const float* in,
                               uint32_t outCount, float* out);
using cmmEvaluateBufferFn = void (*)(cmmHandle* ctx, cmmHandle* element, void* pass, const cmmBuffer* in,
                                     const cmmBuffer* out);
using cmmApplyImageFn = int32_t (*)(cmmHandle* ctx, cmmHandle* element, cmmHandle* source, cmmHandle* destination);

// Header slot 1 of every processing element; it follows the element's operations table in its payload.
struct cmmElementIface {
  uint32_t inputs;
  uint32_t outputs;
  cmmEvaluateFn evaluate;
  cmmEvaluateBufferFn evaluateBuffer;
  cmmApplyImageFn applyImage;
};

// The start of every element payload.
struct cmmElementHead {
  cmmObjectOps ops;
  cmmElementIface element;
};

cmmElementIface* cmmElementOf(const cmmHandle* element) noexcept;  // null without a block or interface
// One evaluation of a vector through the element's interface; nothing without one.
void cmmElementEvaluate(cmmHandle* ctx, cmmHandle* element, void* pass, uint32_t inCount, const float* in,
                        uint32_t outCount, float* out) noexcept;
void cmmElementEvaluateBuffer(cmmHandle* ctx, cmmHandle* element, void* pass, const cmmBuffer* in,
                              const cmmBuffer* out) noexcept;
