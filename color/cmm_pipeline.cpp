// Pipelines: serial chains (each element on the result of the one before, extra values passing through
// behind its results) and parallel ones (each element on its own slice of the vector).
#include <cstring>

#include "color/cmm_elements.h"

namespace {

constexpr int32_t kSlotGrain = 16;

cmmPipeline* pipelineOf(cmmHandle* h) {
  if (!h || h->tag != CMM_OBJ_PIPELINE || !h->payload) return nullptr;
  return static_cast<cmmPipeline*>(h->payload);
}

// Points `elements` and `scratch` into the payload, and the header slots at the tables.
void placeFields(cmmHandle* h) {
  auto* p = static_cast<cmmPipeline*>(h->payload);
  auto* handles = reinterpret_cast<cmmHandle*>(p + 1);
  p->elements = p->capacity ? handles : nullptr;
  p->scratch = p->width ? reinterpret_cast<float*>(handles + p->capacity) : nullptr;
  auto* slots = static_cast<void**>(h->header);
  slots[CMM_SLOT_OPS] = &p->head.ops;
  slots[CMM_SLOT_ELEMENT] = &p->head.element;
}

void pipelineRebase(cmmHandle* ctx, cmmHandle* h) {
  placeFields(h);
  auto* p = static_cast<cmmPipeline*>(h->payload);
  for (int32_t i = 0; i < p->count; ++i) cmmHandleAttach(ctx, &p->elements[i]);
}

void pipelineDestroy(cmmHandle* ctx, cmmHandle* h) {
  auto* p = static_cast<cmmPipeline*>(h->payload);
  for (int32_t i = 0; i < p->count; ++i) cmmHandleRelease(ctx, &p->elements[i]);
}

// After the runtime copied the payload the slots still name the source's elements: copy each.
void pipelineCopy(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy) {
  placeFields(copy);
  auto* from = static_cast<cmmPipeline*>(source->payload);
  auto* to = static_cast<cmmPipeline*>(copy->payload);
  for (int32_t i = 0; i < to->count; ++i) cmmHandleInit(ctx, &to->elements[i], from->elements[i].tag);
  for (int32_t i = 0; i < to->count; ++i) {
    cmmHandleClone(ctx, &from->elements[i], &to->elements[i]);
    if (cmmFailed(ctx)) return;
  }
}

void pipelineReset(cmmHandle* ctx, cmmHandle* h) {
  auto* p = static_cast<cmmPipeline*>(h->payload);
  for (int32_t i = 0; i < p->count; ++i) cmmHandleReset(ctx, &p->elements[i]);
}

int32_t pipelineRead(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream) {
  auto* p = static_cast<cmmPipeline*>(h->payload);
  int32_t result = 0;
  for (int32_t i = 0; i < p->count; ++i) {
    result = cmmHandleRead(ctx, &p->elements[i], stream);
    if (cmmFailed(ctx)) return 0;
  }
  return result;
}

int32_t pipelineWrite(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream) {
  auto* p = static_cast<cmmPipeline*>(h->payload);
  int32_t result = 0;
  for (int32_t i = 0; i < p->count; ++i) {
    result = cmmHandleWrite(ctx, &p->elements[i], stream);
    if (cmmFailed(ctx)) return 0;
  }
  return result;
}

void evaluateEmpty(uint32_t inCount, const float* in, uint32_t outCount, float* out) {
  const uint32_t shared = inCount < outCount ? inCount : outCount;
  if (in != out) std::memmove(out, in, sizeof(float) * shared);
  for (uint32_t i = shared; i < outCount; ++i) out[i] = 0;
}

void serialEvaluate(cmmHandle* ctx, cmmHandle* element, void* pass, uint32_t inCount, const float* in,
                    uint32_t outCount, float* out) {
  auto* p = static_cast<cmmPipeline*>(element->payload);
  if (p->count == 0) {
    evaluateEmpty(inCount, in, outCount, out);
    return;
  }
  if (p->count == 1) {
    cmmElementEvaluate(ctx, &p->elements[0], pass, inCount, in, outCount, out);
    return;
  }
  // The scratch vector holds the widest intermediate vector; never run past it.
  const uint32_t width = p->width;
  float* s = p->scratch;
  if (!s) {
    // Only elements of no values at all: nothing reaches the outputs.
    for (uint32_t i = 0; i < outCount; ++i) out[i] = 0;
    return;
  }
  if (inCount > width) inCount = width;
  std::memmove(s, in, sizeof(float) * inCount);
  uint32_t n = inCount;
  for (int32_t e = 0; e < p->count; ++e) {
    cmmElementIface* el = cmmElementOf(&p->elements[e]);
    if (!el) continue;
    const uint32_t i = el->inputs, o = el->outputs;
    if (n > i) {
      const uint32_t extra = n - i;
      if (uint64_t(o) + extra > width) break;  // cannot happen for a pipeline evaluated within its inputs
      if (i < o) std::memmove(s + o, s + i, sizeof(float) * extra);
      cmmElementEvaluate(ctx, &p->elements[e], pass, i, s, o, s);
      if (i > o) std::memmove(s + o, s + i, sizeof(float) * extra);
      n = n + o - i;
    } else {
      if (o > width) break;
      cmmElementEvaluate(ctx, &p->elements[e], pass, n, s, o, s);
      n = o;
    }
  }
  const uint32_t copy = outCount < width ? outCount : width;
  std::memmove(out, s, sizeof(float) * copy);
  for (uint32_t i = copy; i < outCount; ++i) out[i] = 0;
}

void parallelEvaluate(cmmHandle* ctx, cmmHandle* element, void* pass, uint32_t inCount, const float* in,
                      uint32_t outCount, float* out) {
  auto* p = static_cast<cmmPipeline*>(element->payload);
  if (p->count == 0) {
    evaluateEmpty(inCount, in, outCount, out);
    return;
  }
  if (p->count == 1) {
    cmmElementEvaluate(ctx, &p->elements[0], pass, inCount, in, outCount, out);
    return;
  }
  for (int32_t e = 0; e < p->count; ++e) {
    cmmElementIface* el = cmmElementOf(&p->elements[e]);
    if (!el) continue;
    cmmElementEvaluate(ctx, &p->elements[e], pass, el->inputs, in, el->outputs, out);
    in += el->inputs;
    out += el->outputs;
  }
}

// How many values a serial chain carries after `el`, given g before it.
uint32_t advance(uint32_t g, const cmmElementIface* el) {
  if (!el) return g;
  return g <= el->inputs ? el->outputs : g + el->outputs - el->inputs;
}

void recount(cmmPipeline* p) {
  cmmElementIface& self = p->head.element;
  if (p->count == 0) {
    self.inputs = self.outputs = 0;
    return;
  }
  if (p->parallel) {
    uint32_t in = 0, out = 0;
    for (int32_t i = 0; i < p->count; ++i)
      if (cmmElementIface* el = cmmElementOf(&p->elements[i])) {
        in += el->inputs;
        out += el->outputs;
      }
    self.inputs = in;
    self.outputs = out;
    return;
  }
  cmmElementIface* first = cmmElementOf(&p->elements[0]);
  cmmElementIface* last = cmmElementOf(&p->elements[p->count - 1]);
  self.inputs = first ? first->inputs : 0;
  self.outputs = last ? last->outputs : 0;
}

}  // namespace

void cmmPipelineCreate(cmmHandle* ctx, cmmHandle* h, int32_t parallel, int32_t clone, int32_t count,
                       cmmHandle* elements) noexcept {
  cmmClearError(ctx);
  cmmHandleInit(ctx, h, CMM_OBJ_PIPELINE);
  auto* p = static_cast<cmmPipeline*>(cmmHandleAlloc(ctx, h, sizeof(cmmPipeline)));
  if (!p) return;
  p->parallel = parallel ? 1 : 0;
  p->head.ops = {pipelineDestroy, pipelineCopy, pipelineReset, pipelineRead, pipelineWrite, pipelineRebase};
  p->head.element.evaluate = parallel ? parallelEvaluate : serialEvaluate;
  placeFields(h);
  if (count > 0) cmmPipelineInsert(ctx, h, -1, clone, count, elements);
  if (cmmFailed(ctx)) {
    const uint32_t code = cmmLastError(ctx);
    cmmHandleRelease(ctx, h);
    cmmHandleInit(ctx, h, CMM_OBJ_PIPELINE);
    cmmRaise(ctx, code);
  }
}

cmmHandle* cmmPipelineElements(cmmHandle*, cmmHandle* pipeline) noexcept {
  cmmPipeline* p = pipelineOf(pipeline);
  return p && p->capacity ? p->elements : nullptr;
}

void cmmPipelineInsert(cmmHandle* ctx, cmmHandle* h, int32_t position, int32_t clone, int32_t count,
                       cmmHandle* elements) noexcept {
  cmmClearError(ctx);
  cmmPipeline* p = pipelineOf(h);
  if (!p || count <= 0 || !elements) return;
  const int32_t held = p->count;
  if (position < 0 || position > held) position = held;
  if (int64_t(held) + count > int64_t(INT32_MAX) - kSlotGrain) {
    cmmRaise(ctx, CMM_ERR_ARGUMENT);
    return;
  }
  const int32_t needed = (held + count + kSlotGrain - 1) / kSlotGrain * kSlotGrain;
  // The widest vector of the chain as it will be, new elements in their place.
  uint32_t width = p->width;
  if (!p->parallel) {
    uint32_t g = 0;
    for (int32_t i = 0; i < held + count; ++i) {
      const cmmHandle* eh = i < position ? &p->elements[i]
                            : i < position + count ? &elements[i - position]
                                                   : &p->elements[i - count];
      const cmmElementIface* el = cmmElementOf(eh);
      if (el && el->inputs > width) width = el->inputs;
      g = advance(g, el);
      if (g > width) width = g;
    }
  }
  if (p->capacity < needed || p->width < width) {
    const int32_t capacity = p->capacity > needed ? p->capacity : needed;
    const uint64_t size = sizeof(cmmPipeline) + uint64_t(capacity) * sizeof(cmmHandle) + uint64_t(width) * 4;
    if (size > uint64_t(INT32_MAX)) {
      cmmRaise(ctx, CMM_ERR_ARGUMENT);
      return;
    }
    cmmHandle grown;
    cmmHandleInit(ctx, &grown, CMM_OBJ_PIPELINE);
    auto* q = static_cast<cmmPipeline*>(cmmHandleAlloc(ctx, &grown, uint32_t(size)));
    if (!q) return;
    *q = *p;
    q->capacity = capacity;
    q->width = width;
    std::memcpy(static_cast<void**>(grown.header), static_cast<void**>(h->header), CMM_BLOCK_HEAD);
    placeFields(&grown);
    if (held) std::memcpy(q->elements, p->elements, sizeof(cmmHandle) * size_t(held));
    cmmFree(ctx, h->alloc);
    *h = grown;
    p = q;
  }
  if (position < held) {
    std::memmove(&p->elements[position + count], &p->elements[position], sizeof(cmmHandle) * size_t(held - position));
  }
  for (int32_t i = 0; i < count; ++i) cmmHandleInit(ctx, &p->elements[position + i], 0);
  p->count = held + count;
  for (int32_t i = 0; i < count; ++i) {
    if (clone) {
      cmmHandleClone(ctx, &elements[i], &p->elements[position + i]);
      if (cmmFailed(ctx)) break;
    } else {
      p->elements[position + i] = elements[i];
    }
  }
  recount(p);
}
