// The colour engine's object model: five-word handles onto heap blocks, the generic operations every
// object may provide, the context with its error state, the memory functions and the error codes.
// Every function takes the context handle first and reports failure through the context's error state;
// no C++ exception leaves the engine.
#pragma once

#include <cstddef>
#include <cstdint>

// Object type tags (word 0 of a handle).
inline constexpr uint32_t CMM_OBJ_CONTEXT = 0x100000, CMM_OBJ_STREAM = 0x102000, CMM_OBJ_TRANSFORM = 0x103000,
                          CMM_OBJ_PIXELS = 0x104000, CMM_OBJ_MATRIX = 0x200000, CMM_OBJ_CURVES = 0x201000,
                          CMM_OBJ_CLUT = 0x202000, CMM_OBJ_FUNCTION = 0x203000, CMM_OBJ_PIPELINE = 0x204000,
                          CMM_OBJ_CUSTOM = 0x205000, CMM_OBJ_NEAREST = 0x207000, CMM_OBJ_XMLNODE = 0x209000,
                          CMM_OBJ_WORLD = 0x300000, CMM_OBJ_PROFILE = 0x301000, CMM_OBJ_TAG = 0x302000,
                          CMM_OBJ_OPTCLUT = 0x400000;

// The engine's error codes, with the service error number each maps to; code and tests loop over this.
#define CMM_ERROR_LIST(X)                    \
  X(CMM_ERR_DEVICE_KIND, 0x10100000u, 9)     \
  X(CMM_ERR_FAILED, 0x10200000u, 1)          \
  X(CMM_ERR_NOMEM, 0x10204000u, 2)           \
  X(CMM_ERR_FILE_OPEN, 0x10206000u, 3)       \
  X(CMM_ERR_XML, 0x10207000u, 3)             \
  X(CMM_ERR_FILE_CREATED, 0x10209000u, 4)    \
  X(CMM_ERR_READ, 0x1020b000u, 6)            \
  X(CMM_ERR_WRITE, 0x1020c000u, 6)           \
  X(CMM_ERR_ARGUMENT, 0x1020d000u, 9)        \
  X(CMM_ERR_FORMAT, 0x1020e000u, 9)          \
  X(CMM_ERR_SINGULAR, 0x10300000u, 9)        \
  X(CMM_ERR_NOT_FOUND, 0x10301000u, 9)       \
  X(CMM_ERR_CURVE_TYPE, 0x10400000u, 7)      \
  X(CMM_ERR_TAG_TYPE, 0x10401000u, 7)        \
  X(CMM_ERR_SPACE_MISMATCH, 0x10403000u, 7)  \
  X(CMM_ERR_NOT_PROFILE, 0x10404000u, 7)     \
  X(CMM_ERR_NO_TRANSFORM, 0x10406000u, 7)    \
  X(CMM_ERR_NO_WCS, 0x10407000u, 7)          \
  X(CMM_ERR_WCS_DEVICE, 0x10408000u, 7)      \
  X(CMM_ERR_WCS_GAMUT, 0x1040a000u, 7)       \
  X(CMM_ERR_TAG_SHORT, 0x1040b000u, 9)

#define CMM_ERROR_CONSTANT(name, code, api) inline constexpr uint32_t name = code;
CMM_ERROR_LIST(CMM_ERROR_CONSTANT)
#undef CMM_ERROR_CONSTANT

struct cmmErrorInfo {
  uint32_t code;
  const char* name;
  int32_t apiNumber;
};
extern const cmmErrorInfo kCmmErrors[];
extern const size_t kCmmErrorCount;

// Five words: tag, payload size, block, header (always the block), payload.
struct cmmHandle {
  uint32_t tag;
  uint32_t size;
  void* alloc;
  void* header;
  void* payload;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(cmmHandle) == 20);
#endif

// Header slots of a block; slots 4 and 6 to 15 stay null in the objects of this folder.
inline constexpr int CMM_SLOT_OPS = 0, CMM_SLOT_ELEMENT = 1, CMM_SLOT_PROFILE = 2, CMM_SLOT_STREAM = 3,
                     CMM_SLOT_SEARCH = 4, CMM_SLOT_SIGNATURE = 5, CMM_HEADER_SLOTS = 16;
// The payload follows the sixteen slots and the reference count; the count takes a pointer-sized
// slot so that the payload keeps pointer alignment in both widths.
inline constexpr size_t CMM_BLOCK_HEAD = (CMM_HEADER_SLOTS + 1) * sizeof(void*);

using cmmHandleFn = void (*)(cmmHandle* ctx, cmmHandle* h);
using cmmCopyFn = void (*)(cmmHandle* ctx, cmmHandle* source, cmmHandle* copy);
using cmmStreamOpFn = int32_t (*)(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream);

// Generic operations; a null entry means the object does not support it.
struct cmmObjectOps {
  cmmHandleFn destroy;
  cmmCopyFn copy;
  cmmHandleFn reset;
  cmmStreamOpFn read;
  cmmStreamOpFn write;
  cmmHandleFn rebase;
};

// Header slot 5: the object's identity digest and an optional operation that computes it.
struct cmmSignature {
  uint8_t digest[16];
  cmmHandleFn computeSignature;
};

// The heap behind cmmMalloc/cmmFree, chosen when the context is made (tests count and fail allocations).
struct cmmAllocator {
  void* (*allocate)(void* user, size_t size);
  void (*release)(void* user, void* block);
  void* user;
};

inline constexpr size_t CMM_SCRATCH_BYTES = 16384;

// Payload of the context (tag CMM_OBJ_CONTEXT).
struct cmmContext {
  uint32_t lastError;
  uint32_t errorPending;
  uint8_t* scratch;
  cmmObjectOps* ops;
  uint32_t cores;
  void* pool;
  cmmObjectOps table;
  const cmmAllocator* allocator;  // null: the C heap
  uint8_t scratchBuffer[CMM_SCRATCH_BYTES];
};

// Memory.
void* cmmMalloc(cmmHandle* ctx, size_t size) noexcept;
void cmmFree(cmmHandle* ctx, void* block) noexcept;
void cmmMemset(void* memory, int value, size_t length) noexcept;

// Error state.
cmmContext* cmmContextOf(cmmHandle* ctx) noexcept;
void cmmRaise(cmmHandle* ctx, uint32_t code) noexcept;  // sets the code and the pending flag
void cmmClearError(cmmHandle* ctx) noexcept;            // clears the code (a function's entry)
uint32_t cmmLastError(cmmHandle* ctx) noexcept;
bool cmmErrorPending(cmmHandle* ctx) noexcept;
// The caller's test after a step: true when a failure propagates (the caller undoes what it built and
// returns; the flag stays set). A pending flag with a zero code is a swallowed failure: the flag is
// cleared and false is returned.
bool cmmFailed(cmmHandle* ctx) noexcept;

// Handles.
cmmHandle* cmmHandleInit(cmmHandle* ctx, cmmHandle* h, uint32_t tag) noexcept;
void* cmmHandleAlloc(cmmHandle* ctx, cmmHandle* h, uint32_t size) noexcept;
void cmmHandleRelease(cmmHandle* ctx, cmmHandle* h) noexcept;
void cmmHandleClone(cmmHandle* ctx, const cmmHandle* source, cmmHandle* destination) noexcept;
void cmmHandleShare(cmmHandle* ctx, const cmmHandle* source, cmmHandle* destination) noexcept;
void cmmHandleAttach(cmmHandle* ctx, cmmHandle* h) noexcept;
int32_t cmmHandleReset(cmmHandle* ctx, cmmHandle* h) noexcept;
int32_t cmmHandleRead(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream) noexcept;
int32_t cmmHandleWrite(cmmHandle* ctx, cmmHandle* h, cmmHandle* stream) noexcept;
void cmmHandleDigest(cmmHandle* ctx, cmmHandle* h) noexcept;
uint32_t cmmHandleRefCount(const cmmHandle* h) noexcept;  // 0 without a block
void** cmmHandleSlots(const cmmHandle* h) noexcept;       // the sixteen header slots, null without a block

// The context. `allocator` may be null (the C heap); it must outlive the context.
void cmmContextCreate(cmmHandle* h, const cmmAllocator* allocator = nullptr) noexcept;

int32_t cmmFloatToFixed(cmmHandle* ctx, float value, int32_t bits) noexcept;
