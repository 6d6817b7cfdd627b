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

// ---- many vectors at once ---------------------------------------------------------------------------

// A chain is evaluated one element over a whole stretch of vectors at a time (each vector in its own
// slot of a local block), with the very calls, moves and values each vector gets from `serialEvaluate`;
// curve sets and matrices take the stretch in one call.
constexpr size_t kManyFloats = 4096;

// memmove of a vector's few floats: up to four are read before any is written, without a library call.
inline void moveFloats(float* to, const float* from, size_t n) {
  switch (n) {
    case 0: return;
    case 1: to[0] = from[0]; return;
    case 2: { const float a = from[0], b = from[1]; to[0] = a, to[1] = b; return; }
    case 3: { const float a = from[0], b = from[1], c = from[2]; to[0] = a, to[1] = b, to[2] = c; return; }
    case 4: {
      const float a = from[0], b = from[1], c = from[2], d = from[3];
      to[0] = a, to[1] = b, to[2] = c, to[3] = d;
      return;
    }
    default: std::memmove(to, from, sizeof(float) * n);
  }
}

void evaluateEach(cmmHandle* ctx, cmmHandle* element, uint32_t inCount, const float* in, size_t inStep,
                  uint32_t outCount, float* out, size_t outStep, size_t count) {
  for (size_t j = 0; j < count; ++j) cmmElementEvaluate(ctx, element, nullptr, inCount, in + j * inStep, outCount, out + j * outStep);
}

// Values of a vector an element may read, and values it surely writes, by what the engine's element
// types do with n values; other types are taken to write nothing for sure.
struct Reach {
  uint32_t reads, writes;
};
Reach reachOf(const cmmHandle* h, const cmmElementIface* el, uint32_t n) {
  const uint32_t i = el->inputs, o = el->outputs, least = n < i ? n : i;
  switch (h->tag) {
    case CMM_OBJ_CURVES: return {least, least};
    case CMM_OBJ_MATRIX:
    case CMM_OBJ_CLUT: return {least, o};
    case CMM_OBJ_FUNCTION:
    case CMM_OBJ_PIPELINE: return {i > n ? i : n, o};
    default: return {i > n ? i : n, 0};
  }
}

// True when no element of the chain, nor the copy of its results, reads a place of the scratch vector
// that the vector being evaluated has not written (where `serialEvaluate` would find what the vector
// before left): then a slot of the local block holds exactly what the scratch vector would.
bool chainIsSound(cmmPipeline* p, uint32_t inCount, uint32_t outCount) {
  const uint32_t width = p->width;
  uint32_t n = inCount, valid = inCount;  // places 0..valid-1 hold values of this vector
  for (int32_t e = 0; e < p->count; ++e) {
    const cmmElementIface* el = cmmElementOf(&p->elements[e]);
    if (!el) continue;
    const uint32_t i = el->inputs, o = el->outputs;
    if (n > i) {
      const uint32_t extra = n - i;
      if (uint64_t(o) + extra > width) break;
      const Reach r = reachOf(&p->elements[e], el, i);
      if (r.reads > valid) return false;
      const uint32_t known = valid > r.writes ? valid : r.writes;
      valid = o <= known ? (known > o + extra ? known : o + extra) : known;
      n = n + o - i;
    } else {
      if (o > width) break;
      const Reach r = reachOf(&p->elements[e], el, n);
      if (r.reads > valid) return false;
      if (r.writes > valid) valid = r.writes;
      n = o;
    }
  }
  const uint32_t copy = outCount < width ? outCount : width;
  return copy <= valid;
}

void serialMany(cmmHandle* ctx, cmmHandle* element, cmmPipeline* p, uint32_t inCount, const float* in,
                size_t inStep, uint32_t outCount, float* out, size_t outStep, size_t count) {
  const uint32_t width = p->width;
  if (!p->scratch) {
    for (size_t j = 0; j < count; ++j)
      for (uint32_t i = 0; i < outCount; ++i) out[j * outStep + i] = 0;
    return;
  }
  if (inCount > width) inCount = width;
  const size_t room = kManyFloats / width;
  if (room == 0 || !chainIsSound(p, inCount, outCount))
    return evaluateEach(ctx, element, inCount, in, inStep, outCount, out, outStep, count);
  float block[kManyFloats];
  const uint32_t copy = outCount < width ? outCount : width;
  for (size_t first = 0; first < count; first += room) {
    const size_t k = count - first < room ? count - first : room;
    for (size_t j = 0; j < k; ++j) moveFloats(block + j * width, in + (first + j) * inStep, inCount);
    uint32_t n = inCount;
    for (int32_t e = 0; e < p->count; ++e) {
      cmmElementIface* el = cmmElementOf(&p->elements[e]);
      if (!el) continue;
      const uint32_t i = el->inputs, o = el->outputs;
      if (n > i) {
        const uint32_t extra = n - i;
        if (uint64_t(o) + extra > width) break;
        if (i < o)
          for (size_t j = 0; j < k; ++j) moveFloats(block + j * width + o, block + j * width + i, extra);
        cmmElementEvaluateMany(ctx, &p->elements[e], i, block, width, o, block, width, k);
        if (i > o)
          for (size_t j = 0; j < k; ++j) moveFloats(block + j * width + o, block + j * width + i, extra);
        n = n + o - i;
      } else {
        if (o > width) break;
        cmmElementEvaluateMany(ctx, &p->elements[e], n, block, width, o, block, width, k);
        n = o;
      }
    }
    for (size_t j = 0; j < k; ++j) {
      float* v = out + (first + j) * outStep;
      moveFloats(v, block + j * width, copy);
      for (uint32_t i = copy; i < outCount; ++i) v[i] = 0;
    }
  }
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

void cmmElementEvaluateMany(cmmHandle* ctx, cmmHandle* element, uint32_t inCount, const float* in, size_t inStep,
                            uint32_t outCount, float* out, size_t outStep, size_t count) noexcept {
  cmmElementIface* e = cmmElementOf(element);
  if (!e || !e->evaluate || count == 0) return;
  // Vectors in place (one start, one step covering both counts) or in two arrays apart: then no
  // vector's results can reach another vector's values, whatever the order of the calls.
  const uint32_t widest = inCount > outCount ? inCount : outCount;
  const bool inPlace = in == out && inStep == outStep && inStep >= widest;
  const uintptr_t a = reinterpret_cast<uintptr_t>(in), b = reinterpret_cast<uintptr_t>(out);
  const uintptr_t inEnd = a + sizeof(float) * ((count - 1) * inStep + inCount);
  const uintptr_t outEnd = b + sizeof(float) * ((count - 1) * outStep + outCount);
  const bool apart = inEnd <= b || outEnd <= a;
  if (!inPlace && !apart) return evaluateEach(ctx, element, inCount, in, inStep, outCount, out, outStep, count);
  if (element->tag == CMM_OBJ_PIPELINE && (e->evaluate == serialEvaluate || e->evaluate == parallelEvaluate)) {
    auto* p = static_cast<cmmPipeline*>(element->payload);
    if (p->count == 0) {
      for (size_t j = 0; j < count; ++j) evaluateEmpty(inCount, in + j * inStep, outCount, out + j * outStep);
      return;
    }
    if (p->count == 1)
      return cmmElementEvaluateMany(ctx, &p->elements[0], inCount, in, inStep, outCount, out, outStep, count);
    if (e->evaluate == serialEvaluate) return serialMany(ctx, element, p, inCount, in, inStep, outCount, out, outStep, count);
    // Parallel: each member on its own slice of every vector, members in order.
    size_t at = 0, to = 0;
    for (int32_t m = 0; m < p->count; ++m) {
      cmmElementIface* el = cmmElementOf(&p->elements[m]);
      if (!el) continue;
      cmmElementEvaluateMany(ctx, &p->elements[m], el->inputs, in + at, inStep, el->outputs, out + to, outStep, count);
      at += el->inputs;
      to += el->outputs;
    }
    return;
  }
  if (inPlace && cmmCurveSetEvaluateMany(element, inCount, out, outStep, count)) return;
  if (inPlace && cmmMatrixEvaluateMany(element, inCount, outCount, out, outStep, count)) return;
  evaluateEach(ctx, element, inCount, in, inStep, outCount, out, outStep, count);
}
