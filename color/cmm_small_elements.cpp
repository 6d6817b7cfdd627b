// The function element (a callback with a parameter block), the nearest-sample element, the bare
// custom element, the broadcast evaluation and the white- and black-point callbacks.
#include <cstring>

#include "color/cmm_elements.h"

// D50 * 127.5, each in single precision.
const float kCmmPcsWhite[3] = {float(0.9642 * 127.5), 127.5f, float(0.8249 * 127.5)};

namespace {

// Both slots hold addresses inside the object's own block, so they must be set again whenever the
// record lies at a new address.
void elementSlots(cmmHandle* h, cmmElementHead* head) {
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &head->ops;
  slots[CMM_SLOT_ELEMENT] = &head->element;
}

void functionRebase(cmmHandle*, cmmHandle* h) {
  auto* f = static_cast<cmmFunctionElement*>(h->payload);
  // The parameter block starts directly behind the record. paramSize must therefore be set before
  // this runs; with size 0 the callback receives null.
  f->params = f->paramSize > 0 ? static_cast<void*>(f + 1) : nullptr;
  elementSlots(h, &f->head);
}

// The channel counts are not passed on, so the callback must know how many values it reads and
// writes. Without a callback `out` stays untouched.
void functionEvaluate(cmmHandle* ctx, cmmHandle* element, void*, uint32_t, const float* in, uint32_t, float* out) {
  auto* f = static_cast<cmmFunctionElement*>(element->payload);
  if (f->function) f->function(ctx, in, out, f->params);
}

// One block holds the record, then the input samples, then the output samples. With 3 inputs, 2
// outputs and 4 samples, the inputs take floats 0 to 11 and the outputs floats 12 to 19. Channels
// and count must be set first.
void nearestRebase(cmmHandle*, cmmHandle* h) {
  auto* e = static_cast<cmmNearest*>(h->payload);
  auto* samples = reinterpret_cast<float*>(e + 1);
  e->inputSamples.data = samples;
  e->outputSamples.data = samples + size_t(e->inputSamples.channels) * size_t(e->inputSamples.count);
  elementSlots(h, &e->head);
}

// Linear search by squared distance, answering with the output sample stored at the same index.
// `out` is written only after the search, so it may be the same array as `in`.
void nearestEvaluate(cmmHandle*, cmmHandle* element, void*, uint32_t inCount, const float* in, uint32_t outCount,
                     float* out) {
  auto* e = static_cast<cmmNearest*>(element->payload);
  const uint32_t a = e->head.element.inputs, b = e->head.element.outputs;
  // Counts are clipped to the element's own, but the step between samples stays `a`. Fewer inputs
  // thus compare only the leading channels, and outputs past `b` are not written.
  if (inCount > a) inCount = a;
  if (outCount > b) outCount = b;
  const int32_t count = e->inputSamples.count;
  if (count <= 0) {
    for (uint32_t j = 0; j < outCount; ++j) out[j] = 0;
    return;
  }
  const auto* samples = static_cast<const float*>(e->inputSamples.data);
  // The search starts from a limit, 195075 for three channels. If no sample lies closer than that,
  // sample 0 answers.
  float best = float(inCount) * 255.0f * 255.0f;
  int32_t nearest = 0;
  for (int32_t k = 0; k < count; ++k) {
    const float* s = samples + size_t(k) * a;
    float d = 0;
    for (uint32_t j = 0; j < inCount; ++j) {
      const float diff = in[j] - s[j];
      d += diff * diff;
    }
    // The strict comparison lets the first of several equally near samples win.
    if (d < best) {
      best = d;
      nearest = k;
    }
  }
  const float* answer = static_cast<const float*>(e->outputSamples.data) + size_t(nearest) * b;
  std::memmove(out, answer, sizeof(float) * outCount);
}

}  // namespace

void cmmFunctionElementCreate(cmmHandle* ctx, cmmHandle* h, cmmFunction function, uint32_t inputs, uint32_t outputs,
                              int32_t paramSize, const void* params) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_FUNCTION);
  // A negative size counts as no parameters.
  const uint32_t extra = paramSize > 0 ? uint32_t(paramSize) : 0;
  // Keeps record plus parameters within a signed 32-bit size; subtracting on the right avoids an
  // overflow in the sum.
  if (extra > uint32_t(INT32_MAX) - sizeof(cmmFunctionElement)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  auto* f = static_cast<cmmFunctionElement*>(cmmHandleAlloc(ctx, h, uint32_t(sizeof(cmmFunctionElement) + extra)));
  if (!f) return;
  f->function = function;
  f->paramSize = int32_t(extra);
  f->head.ops.rebase = functionRebase;
  f->head.element = {inputs, outputs, functionEvaluate, nullptr, nullptr};
  // Has to follow the paramSize assignment and precede the copy, since it sets the address the
  // copy writes to.
  functionRebase(ctx, h);
  // With null `params` the space is reserved but not filled here; cmmFunctionElementParams returns
  // its address for filling later.
  if (params && extra) std::memcpy(f->params, params, extra);
}

void* cmmFunctionElementParams(cmmHandle*, cmmHandle* element) noexcept {
  if (!element || element->tag != CMM_OBJ_FUNCTION || !element->payload) return nullptr;
  return static_cast<cmmFunctionElement*>(element->payload)->params;
}

void cmmNearestElementCreate(cmmHandle* ctx, cmmHandle* h, uint32_t inputs, uint32_t outputs, int32_t count,
                             uint32_t, const cmmBuffer* inputSamples, const cmmBuffer* outputSamples) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_NEAREST);
  const uint64_t floats = (uint64_t(inputs) + outputs) * uint64_t(count > 0 ? count : 0);
  if (count < 0 || inputs > uint32_t(INT32_MAX) || outputs > uint32_t(INT32_MAX) ||
      floats * 4 + sizeof(cmmNearest) > uint64_t(INT32_MAX)) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  auto* e = static_cast<cmmNearest*>(cmmHandleAlloc(ctx, h, uint32_t(sizeof(cmmNearest) + floats * 4)));
  if (!e) return;
  e->inputSamples = {int32_t(inputs), count, CMM_TYPE_FLOAT32, 0, nullptr};
  e->outputSamples = {int32_t(outputs), count, CMM_TYPE_FLOAT32, 0, nullptr};
  e->head.ops.rebase = nearestRebase;
  e->head.element = {inputs, outputs, nearestEvaluate, nullptr, nullptr};
  // The sample addresses must be in place before the conversions below, which write through them.
  nearestRebase(ctx, h);
  // Samples may come in another number type and are converted to float. A null buffer skips its
  // table, which can be reached later through cmmElementBuffer.
  if (inputSamples) cmmBufferConvert(ctx, inputSamples, &e->inputSamples);
  if (outputSamples) cmmBufferConvert(ctx, outputSamples, &e->outputSamples);
}

// Any nonzero `which` selects the output samples. The returned buffer lies inside the element's
// block and ends with it.
cmmBuffer* cmmElementBuffer(cmmHandle*, cmmHandle* nearest, int32_t which) noexcept {
  if (!nearest || !nearest->payload || nearest->tag != CMM_OBJ_NEAREST) return nullptr;
  auto* e = static_cast<cmmNearest*>(nearest->payload);
  return which ? &e->outputSamples : &e->inputSamples;
}

void cmmCustomElementRebase(cmmHandle*, cmmHandle* h) noexcept {
  elementSlots(h, &static_cast<cmmCustom*>(h->payload)->head);
}

// Reserves a record of `size` bytes whose front is the common part, so a caller can keep its own
// fields behind it. Returns the payload, or null when the allocation fails.
void* cmmCustomElementCreate(cmmHandle* ctx, cmmHandle* h, int32_t kind, uint32_t inputs, uint32_t outputs,
                             int32_t size) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_CUSTOM);
  // The record always holds at least the common fields.
  const uint32_t bytes = size > int32_t(sizeof(cmmCustom)) ? uint32_t(size) : uint32_t(sizeof(cmmCustom));
  auto* c = static_cast<cmmCustom*>(cmmHandleAlloc(ctx, h, bytes));
  if (!c) return nullptr;
  c->kind = kind;
  c->size = int32_t(bytes);
  c->head.ops.rebase = cmmCustomElementRebase;
  // The evaluation entry starts out null; whoever creates the element has to install one before it
  // can compute.
  c->head.element = {inputs, outputs, nullptr, nullptr, nullptr};
  cmmCustomElementRebase(ctx, h);
  return c;
}

void cmmBroadcastEvaluate(cmmHandle*, cmmHandle*, void*, uint32_t inCount, const float* in, uint32_t outCount,
                          float* out) noexcept {
  // Without inputs there is nothing to repeat, and the remainder below would divide by zero. Two
  // inputs and five outputs give a, b, a, b, a.
  if (inCount == 0) return;
  // Positions past the inputs read positions before them, so `in` may be `out`.
  for (uint32_t j = 0; j < outCount; ++j) out[j] = in[j % inCount];
}

// Scales each channel so that the D50 white lands on P and zero stays zero. With P[1] = 100, an
// input of 127.5 gives 100. `params` must hold three floats.
void cmmWhitePointScale(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const auto* P = static_cast<const float*>(params);
  for (int j = 0; j < 3; ++j) out[j] = in[j] / kCmmPcsWhite[j] * P[j];
}

// Linear map that sends 0 to P and leaves the white where it is. With P[1] = 7.5, an input of 0
// gives 7.5, 51 gives 55.5 and 127.5 stays 127.5.
void cmmBlackPointScale(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const auto* P = static_cast<const float*>(params);
  for (int j = 0; j < 3; ++j) out[j] = (1.0f - P[j] / kCmmPcsWhite[j]) * in[j] + P[j];
}

// Inverse of cmmBlackPointScale for the same P: 55.5 with P[1] = 7.5 gives 48 * 127.5 / 120 = 51.
// P must differ from the white in each channel, as the difference is the divisor.
void cmmBlackPointUnscale(cmmHandle*, const float* in, float* out, void* params) noexcept {
  const auto* P = static_cast<const float*>(params);
  for (int j = 0; j < 3; ++j) out[j] = (in[j] - P[j]) * kCmmPcsWhite[j] / (kCmmPcsWhite[j] - P[j]);
}
