/*
 * Implements the handles on which the colour objects rest: blocks with a reference count and a few
 * slots at the head and the object's payload behind. Memory comes from the context's allocator, or
 * the C heap without one, and failures are recorded in the context, where callers look with
 * cmmFailed. Generic calls find an object's operations through a slot. Slots point into the
 * payload of the same block, so a copied block must have them set anew. The last release runs the
 * destroy operation before the block is freed.
 */
#include "color/cmm_runtime.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "color/cmm_buffer.h"
#include "color/cmm_pool.h"
#include "color/cmm_stream.h"

// Expands the error list into one row per error, with the name as text, so table and codes can't
// drift apart.
#define CMM_ERROR_ROW(name, code, api) {code, #name, api},
const cmmErrorInfo kCmmErrors[] = {CMM_ERROR_LIST(CMM_ERROR_ROW)};
#undef CMM_ERROR_ROW
const size_t kCmmErrorCount = sizeof kCmmErrors / sizeof kCmmErrors[0];

namespace {

// The count sits in the block's head right behind the slots, so all handles sharing a block see
// the same one.
uint32_t* refCountOf(const cmmHandle* h) {
  return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(h->header) + CMM_HEADER_SLOTS * sizeof(void*));
}

cmmObjectOps* opsOf(const cmmHandle* h) {
  if (!h || !h->header) return nullptr;
  return static_cast<cmmObjectOps*>(static_cast<void**>(h->header)[CMM_SLOT_OPS]);
}

void* heapAllocate(const cmmAllocator* a, size_t size) {
  if (a) return a->allocate(a->user, size);
  // malloc(0) may answer null, which callers would take for lack of memory.
  return std::malloc(size ? size : 1);
}

void heapRelease(const cmmAllocator* a, void* block) {
  if (a)
    a->release(a->user, block);
  else
    std::free(block);
}

// The context's operations.
void contextRebase(cmmHandle*, cmmHandle* h) {
  // These pointers lead into the context's own block. After a copy they still name the source's,
  // so they are set again from the new payload.
  auto* c = static_cast<cmmContext*>(h->payload);
  c->scratch = c->scratchBuffer;
  c->ops = &c->table;
  static_cast<void**>(h->header)[CMM_SLOT_OPS] = &c->table;
}

// Releasing the context joins its workers before their handles close.
void contextDestroy(cmmHandle*, cmmHandle* h) { cmmPoolStop(h); }

void contextCopy(cmmHandle*, cmmHandle*, cmmHandle* copy) {
  // A clone never starts or stops worker threads.
  auto* c = static_cast<cmmContext*>(copy->payload);
  // 1 instead of 0 marks the cores as already counted. The pool pointer is dropped because it
  // belongs to the source, whose workers the clone's destroy would otherwise stop.
  c->cores = 1;
  c->pool = nullptr;
  c->lastError = 0;
  c->errorPending = 0;
}

}  // namespace

cmmContext* cmmContextOf(cmmHandle* ctx) noexcept {
  if (!ctx || !ctx->payload) return nullptr;
  return static_cast<cmmContext*>(ctx->payload);
}

void cmmRaise(cmmHandle* ctx, uint32_t code) noexcept {
  if (cmmContext* c = cmmContextOf(ctx)) {
    c->lastError = code;
    c->errorPending = 1;
  }
}

void cmmClearError(cmmHandle* ctx) noexcept {
  // The pending flag stays set; cmmFailed drops it when it finds no code beside it.
  if (cmmContext* c = cmmContextOf(ctx)) c->lastError = 0;
}

uint32_t cmmLastError(cmmHandle* ctx) noexcept {
  cmmContext* c = cmmContextOf(ctx);
  return c ? c->lastError : 0;
}

bool cmmErrorPending(cmmHandle* ctx) noexcept {
  cmmContext* c = cmmContextOf(ctx);
  return c && c->errorPending;
}

bool cmmFailed(cmmHandle* ctx) noexcept {
  cmmContext* c = cmmContextOf(ctx);
  // A failure needs both the flag and a code. A flag left behind by cmmClearError is cleared here
  // and answers false.
  if (!c || !c->errorPending) return false;
  if (c->lastError != 0) return true;
  c->errorPending = 0;
  return false;
}

void* cmmMalloc(cmmHandle* ctx, size_t size) noexcept {
  cmmContext* c = cmmContextOf(ctx);
  void* p = heapAllocate(c ? c->allocator : nullptr, size);
  if (!p) cmmRaise(ctx, CMM_ERR_NOMEM);
  return p;
}

void cmmFree(cmmHandle* ctx, void* block) noexcept {
  // A block must go back through a context with the allocator it came from, as the block itself
  // does not record it.
  if (!block) return;
  cmmContext* c = cmmContextOf(ctx);
  heapRelease(c ? c->allocator : nullptr, block);
}

void cmmMemset(void* memory, int value, size_t length) noexcept {
  // memset with a null pointer is undefined even for length 0, so empty ranges are skipped.
  if (length) std::memset(memory, value, length);
}

cmmHandle* cmmHandleInit(cmmHandle*, cmmHandle* h, uint32_t tag) noexcept {
  if (!h) return h;
  // Forgets whatever the handle held without releasing it.
  h->tag = tag;
  h->size = 0;
  h->alloc = nullptr;
  h->header = nullptr;
  h->payload = nullptr;
  return h;
}

void* cmmHandleAlloc(cmmHandle* ctx, cmmHandle* h, uint32_t size) noexcept {
  if (!h) return nullptr;
  // Size 0 asks for a block as large as the handle's recorded size.
  if (size == 0) size = h->size;
  cmmClearError(ctx);
  h->size = 0;
  if (uint64_t(size) > uint64_t(SIZE_MAX - CMM_BLOCK_HEAD)) {
    cmmRaise(ctx, CMM_ERR_NOMEM);
    return nullptr;
  }
  void* block = cmmMalloc(ctx, CMM_BLOCK_HEAD + size);
  h->alloc = block;
  if (!block) return nullptr;
  // Zeroed slots make opsOf answer null until the object installs its operations.
  std::memset(block, 0, CMM_BLOCK_HEAD + size);
  h->header = block;
  h->payload = static_cast<uint8_t*>(block) + CMM_BLOCK_HEAD;
  h->size = size;
  *refCountOf(h) = 1;
  return h->payload;
}

void cmmHandleRelease(cmmHandle* ctx, cmmHandle* h) noexcept {
  if (!h) return;
  if (!h->alloc || !h->payload) {
    cmmHandleInit(ctx, h, 0);
    return;
  }
  uint32_t* count = refCountOf(h);
  if (*count > 0) --*count;
  if (*count > 0) return;
  // The context may be releasing itself: take its heap before the block goes.
  const bool self = (ctx == h) || (ctx && ctx->alloc == h->alloc);
  const cmmAllocator* heap = nullptr;
  if (self) heap = static_cast<cmmContext*>(h->payload)->allocator;
  // Runs while the payload is intact, since the operations table itself may lie in it.
  if (cmmObjectOps* ops = opsOf(h); ops && ops->destroy) ops->destroy(ctx, h);
  void* block = h->alloc;
  cmmHandleInit(ctx, h, 0);
  if (self)
    heapRelease(heap, block);
  else
    cmmFree(ctx, block);
}

void cmmHandleClone(cmmHandle* ctx, const cmmHandle* source, cmmHandle* destination) noexcept {
  if (!source || !destination || source == destination) return;
  cmmClearError(ctx);
  cmmHandle fresh = *source;
  if (source->alloc && source->payload) {
    cmmHandleInit(ctx, &fresh, source->tag);
    if (!cmmHandleAlloc(ctx, &fresh, source->size) && source->size) return;
    if (!fresh.alloc) return;
    std::memcpy(fresh.payload, source->payload, source->size);
    auto* from = static_cast<void**>(source->header);
    auto* to = static_cast<void**>(fresh.header);
    // Each slot keeps its distance from the payload: one pointing 40 bytes into the source points
    // 40 bytes into the copy. This holds only for slots that point into their own block.
    for (int i = 0; i < CMM_HEADER_SLOTS; ++i)
      if (from[i])
        to[i] = static_cast<uint8_t*>(fresh.payload) + (static_cast<uint8_t*>(from[i]) -
                                                        static_cast<uint8_t*>(source->payload));
    if (cmmObjectOps* ops = opsOf(source)) {
      // Rebase first repairs the copy's internal pointers, then copy adjusts what must not be
      // carried over.
      if (ops->rebase) ops->rebase(ctx, &fresh);
      if (ops->copy) ops->copy(ctx, const_cast<cmmHandle*>(source), &fresh);
    }
    if (cmmFailed(ctx)) {
      const uint32_t code = cmmLastError(ctx);
      cmmHandleRelease(ctx, &fresh);
      cmmRaise(ctx, code);
      return;
    }
  } else if (source->header) {
    ++*refCountOf(source);
  }
  // Released only once the copy is complete, so a failed clone leaves the destination as it was.
  cmmHandleRelease(ctx, destination);
  *destination = fresh;
}

void cmmHandleShare(cmmHandle*, const cmmHandle* source, cmmHandle* destination) noexcept {
  if (!source || !destination) return;
  *destination = *source;
  // Both handles now name one block, and each needs its own release. The destination's former
  // contents are overwritten, not released.
  if (source->header) ++*refCountOf(source);
}

void cmmHandleAttach(cmmHandle* ctx, cmmHandle* h) noexcept {
  if (!h || !h->alloc) return;
  h->header = h->alloc;
  h->payload = static_cast<uint8_t*>(h->alloc) + CMM_BLOCK_HEAD;
  if (cmmObjectOps* ops = opsOf(h); ops && ops->rebase) ops->rebase(ctx, h);
}

int32_t cmmHandleReset(cmmHandle* ctx, cmmHandle* h) noexcept {
  cmmObjectOps* ops = opsOf(h);
  if (!ops || !ops->reset) return 0;
  ops->reset(ctx, h);
  return 1;
}

int32_t cmmHandleRead(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream) noexcept {
  cmmObjectOps* ops = opsOf(h);
  // 0 without a raised error means that the object has no such operation.
  if (!ops || !ops->read) return 0;
  return ops->read(ctx, h, stream);
}

int32_t cmmHandleWrite(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream) noexcept {
  cmmObjectOps* ops = opsOf(h);
  if (!ops || !ops->write) return 0;
  return ops->write(ctx, h, stream);
}

void cmmHandleDigest(cmmHandle* ctx, cmmHandle* h) noexcept {
  if (!h || !h->header) return;
  auto* sig = static_cast<cmmSignature*>(static_cast<void**>(h->header)[CMM_SLOT_SIGNATURE]);
  if (!sig) return;
  // An object's own digest method takes precedence over hashing the raw payload.
  if (sig->computeSignature) {
    sig->computeSignature(ctx, h);
    return;
  }
  cmmHandle sink;
  cmmStreamOpenMd5(ctx, &sink);
  if (cmmFailed(ctx)) return;
  cmmStreamWriteTyped(ctx, &sink, h->payload, CMM_TYPE_UINT8, h->size);
  uint8_t digest[16];
  cmmMd5Finish(ctx, &sink, digest);
  std::memcpy(sig->digest, digest, 16);
  // Saved before the sink is released and raised again after it, so the cleanup can't hide the
  // failure.
  const uint32_t code = cmmLastError(ctx);
  const bool failed = cmmFailed(ctx);
  cmmHandleRelease(ctx, &sink);
  if (failed) cmmRaise(ctx, code);
}

uint32_t cmmHandleRefCount(const cmmHandle* h) noexcept { return h && h->header ? *refCountOf(h) : 0; }

void** cmmHandleSlots(const cmmHandle* h) noexcept { return h ? static_cast<void**>(h->header) : nullptr; }

void cmmContextCreate(cmmHandle* h, const cmmAllocator* allocator) noexcept {
  if (!h) return;
  // 0: the cores are counted when the first large image is converted (reading the processor topology
  // for every context would cost the many that only ever convert single colours).
  const uint32_t cores = 0;
  cmmHandleInit(nullptr, h, CMM_OBJ_CONTEXT);
  const size_t size = sizeof(cmmContext);
  // No context exists yet, so the allocator is called directly. With no place to raise an error
  // either, failure shows as an empty handle with tag 0.
  void* block = heapAllocate(allocator, CMM_BLOCK_HEAD + size);
  if (!block) {
    cmmHandleInit(nullptr, h, 0);
    return;
  }
  std::memset(block, 0, CMM_BLOCK_HEAD + size);
  h->alloc = block;
  h->header = block;
  h->payload = static_cast<uint8_t*>(block) + CMM_BLOCK_HEAD;
  h->size = uint32_t(size);
  *refCountOf(h) = 1;
  auto* c = static_cast<cmmContext*>(h->payload);
  // Only the pointer is kept, so the allocator must outlive the context.
  c->allocator = allocator;
  c->cores = cores;
  c->table.rebase = contextRebase;
  c->table.copy = contextCopy;
  c->table.destroy = contextDestroy;
  contextRebase(h, h);
}

int32_t cmmFloatToFixed(cmmHandle*, float value, int32_t bits) noexcept {
  float multiplier;
  // Below 32 the scale is a power of two: 1.5 with 16 bits gives 98304. From 32 on it is the
  // largest value of bits - 32 bits, so 40 scales by 255.
  if (bits < 32)
    multiplier = float(std::ldexp(1.0, bits));
  else
    multiplier = float(std::ldexp(1.0, bits - 32) - 1.0);
  const double product = double(value) * double(multiplier);
  // Converting NaN or an out-of-range value to an integer is undefined, so NaN becomes 0 and the
  // rest is clamped. Fractions are cut towards zero: -1.5 gives -1.
  if (std::isnan(product)) return 0;
  const double t = std::trunc(product);
  if (t >= 2147483647.0) return INT32_MAX;
  if (t <= -2147483648.0) return INT32_MIN;
  return int32_t(t);
}
