// Handles, blocks, reference counts, clones and the context; every constructor under failed allocations.
#include <cstring>
#include <functional>

#include "color/cmm_buffer.h"
#include "color/cmm_elements.h"
#include "color/cmm_pixels.h"
#include "color/cmm_stream.h"
#include "tests/color/color_kit.h"

namespace {

using ctest::Engine;

// A small object whose header slots point into its payload and whose rebase and copy are counted.
struct Probe {
  // The table sits inside the payload, so the operations slot points into the handle's own block
  // and must follow it when the object is copied to another block.
  cmmObjectOps ops;
  cmmSignature signature;
  int rebased;
  int copied;
  // The test owns this counter. A clone carries the same pointer, so the destruction of a clone
  // counts here too.
  int* destroyed;
};

// Neither counter is set by makeProbe; the tests that expect exactly 1 rely on the allocation
// starting them at 0.
void probeRebase(cmmHandle*, cmmHandle* h) {
  auto* p = static_cast<Probe*>(h->payload);
  ++p->rebased;
}
// Counts on the copy's payload, so the source's count stays as it was.
void probeCopy(cmmHandle*, cmmHandle*, cmmHandle* copy) { ++static_cast<Probe*>(copy->payload)->copied; }
void probeDestroy(cmmHandle*, cmmHandle* h) { ++*static_cast<Probe*>(h->payload)->destroyed; }

// Returns null when the allocation fails, before any slot is touched. On success the caller owns
// the one reference and must release it.
Probe* makeProbe(cmmHandle* ctx, cmmHandle* h, int* destroyed) {
  cmmHandleInit(ctx, h, 0x777000);
  auto* p = static_cast<Probe*>(cmmHandleAlloc(ctx, h, sizeof(Probe)));
  if (!p) return nullptr;
  // Filled by position: destroy first, copy second, rebase sixth. The three null entries are
  // operations this object does not have.
  p->ops = {probeDestroy, probeCopy, nullptr, nullptr, nullptr, probeRebase};
  p->destroyed = destroyed;
  cmmHandleSlots(h)[CMM_SLOT_OPS] = &p->ops;
  cmmHandleSlots(h)[CMM_SLOT_SIGNATURE] = &p->signature;
  return p;
}

TEST_F(Engine, AllocZeroSizeGivesEmptyPayloadWithOneReference) {
  cmmHandle h;
  cmmHandleInit(&ctx, &h, 0x123000);
  // An empty payload still returns a non-null pointer, which keeps null free to mean failure.
  ASSERT_NE(cmmHandleAlloc(&ctx, &h, 0), nullptr);
  EXPECT_EQ(h.size, 0u);
  EXPECT_EQ(h.header, h.alloc);
  EXPECT_EQ(cmmHandleRefCount(&h), 1u);
  for (int i = 0; i < CMM_HEADER_SLOTS; ++i) EXPECT_EQ(cmmHandleSlots(&h)[i], nullptr);
  cmmHandleRelease(&ctx, &h);
  EXPECT_EQ(h.tag, 0u);
  EXPECT_EQ(h.alloc, nullptr);
}

TEST_F(Engine, SharedReferencesFreeWithTheLast) {
  int destroyed = 0;
  cmmHandle a, b;
  ASSERT_NE(makeProbe(&ctx, &a, &destroyed), nullptr);
  cmmHandleShare(&ctx, &a, &b);
  EXPECT_EQ(cmmHandleRefCount(&a), 2u);
  // The words are saved before the release because the block outlives it: a still holds a
  // reference. Afterwards b has given up its own and must not be released again.
  const cmmHandle before = b;
  cmmHandleRelease(&ctx, &b);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(std::memcmp(&before, &b, sizeof b), 0) << "a released share keeps its words";
  cmmHandleRelease(&ctx, &a);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(a.alloc, nullptr);
  EXPECT_EQ(a.payload, nullptr);
}

TEST_F(Engine, CloneRebasesSlotsAndReleasesTheDestinationsObject) {
  int destroyed = 0;
  cmmHandle a, b;
  ASSERT_NE(makeProbe(&ctx, &a, &destroyed), nullptr);
  ASSERT_NE(makeProbe(&ctx, &b, &destroyed), nullptr);
  // Equal words afterwards, alloc included, show that the object was neither freed nor moved.
  // Releasing the destination first would have destroyed the source here.
  const cmmHandle original = a;
  cmmHandleClone(&ctx, &a, &a);
  EXPECT_EQ(std::memcmp(&original, &a, sizeof a), 0) << "cloning into itself changes nothing";
  cmmHandleClone(&ctx, &a, &b);
  EXPECT_EQ(destroyed, 1) << "the destination's previous object goes";
  EXPECT_NE(b.alloc, a.alloc);
  EXPECT_EQ(cmmHandleRefCount(&b), 1u);
  // The two blocks have different addresses, so offsets from each payload are compared. A slot
  // copied without rebasing would still point into a's block and give another offset.
  for (int i : {CMM_SLOT_OPS, CMM_SLOT_SIGNATURE}) {
    const auto offA = static_cast<uint8_t*>(cmmHandleSlots(&a)[i]) - static_cast<uint8_t*>(a.payload);
    const auto offB = static_cast<uint8_t*>(cmmHandleSlots(&b)[i]) - static_cast<uint8_t*>(b.payload);
    EXPECT_EQ(offA, offB);
  }
  // The source's counters were 0 when copied, so 1 means that each hook ran once on the clone.
  EXPECT_EQ(static_cast<Probe*>(b.payload)->rebased, 1);
  EXPECT_EQ(static_cast<Probe*>(b.payload)->copied, 1);
  cmmHandleRelease(&ctx, &a);
  cmmHandleRelease(&ctx, &b);
  // Three objects have gone by now: b's first one during the clone, then a's, then the clone
  // itself.
  EXPECT_EQ(destroyed, 3);
}

TEST_F(Engine, AttachRederivesHeaderAndPayload) {
  int destroyed = 0;
  cmmHandle a;
  ASSERT_NE(makeProbe(&ctx, &a, &destroyed), nullptr);
  // Clears the two words that can be derived, leaving alloc as the one to rebuild them from: the
  // header at its start and the payload CMM_BLOCK_HEAD bytes further on.
  a.header = nullptr;
  a.payload = nullptr;
  cmmHandleAttach(&ctx, &a);
  EXPECT_EQ(a.header, a.alloc);
  EXPECT_EQ(static_cast<uint8_t*>(a.payload), static_cast<uint8_t*>(a.alloc) + CMM_BLOCK_HEAD);
  EXPECT_EQ(static_cast<Probe*>(a.payload)->rebased, 1);
  cmmHandleRelease(&ctx, &a);
}

// The handle is initialised but has no block, so there are no slots to look up an operation in.
// Each call must cope with that and raise nothing.
TEST_F(Engine, DispatchersWithoutOperationsDoNothing) {
  cmmHandle h;
  cmmHandleInit(&ctx, &h, 0x123000);
  EXPECT_EQ(cmmHandleReset(&ctx, &h), 0);
  EXPECT_EQ(cmmHandleWrite(&ctx, &h, &h), 0);
  EXPECT_EQ(cmmHandleRead(&ctx, &h, &h), 0);
  cmmHandleDigest(&ctx, &h);
  cmmHandleRelease(&ctx, &h);
  EXPECT_FALSE(pending());
}

TEST_F(Engine, DigestOfPayloadIsItsMd5) {
  int destroyed = 0;
  cmmHandle a, b;
  // Both probes get the same counter address, which keeps their payload bytes equal before the
  // digests. Separate counters would make the payloads differ.
  ASSERT_NE(makeProbe(&ctx, &a, &destroyed), nullptr);
  ASSERT_NE(makeProbe(&ctx, &b, &destroyed), nullptr);
  cmmHandleDigest(&ctx, &a);
  cmmHandleDigest(&ctx, &b);
  EXPECT_FALSE(pending());
  const auto* da = static_cast<Probe*>(a.payload)->signature.digest;
  EXPECT_EQ(std::memcmp(da, static_cast<Probe*>(b.payload)->signature.digest, 16), 0);
  // Two digests that were never written would also compare equal, so this checks that something
  // other than sixteen zero bytes is there.
  EXPECT_NE(ctest::hex(da, 16), std::string(32, '0'));
  cmmHandleRelease(&ctx, &a);
  cmmHandleRelease(&ctx, &b);
}

TEST_F(Engine, MemsetOfZeroBytesWritesNothing) {
  uint8_t b[4] = {1, 2, 3, 4};
  cmmMemset(b, 0, 0);
  EXPECT_EQ(b[0], 1);
  cmmMemset(b, 9, 2);
  EXPECT_EQ(b[1], 9);
  EXPECT_EQ(b[2], 3);
  cmmFree(&ctx, nullptr);
}

// With 16 the value is scaled by 65536: 0.5 gives 32768, and 0.99999 gives about 65535.34, which
// loses its fraction. With 0, -1.5 becomes -1 and not -2. With 40 and 48, 1.0 gives 255 and 65535,
// the largest 8-bit and 16-bit values.
TEST_F(Engine, FloatToFixed) {
  struct Case {
    float value;
    int32_t bits;
    int32_t want;
  } cases[] = {{0.5f, 16, 32768}, {1.0f, 40, 255}, {-0.75f, 16, -49152}, {1.0f, 48, 65535},
               {0.99999f, 16, 65535}, {-1.5f, 0, -1}, {0.0f, 16, 0}};
  for (const Case& c : cases) EXPECT_EQ(cmmFloatToFixed(&ctx, c.value, c.bits), c.want) << c.value << " " << c.bits;
}

TEST_F(Engine, ClonedContextHasOneCoreAndItsOwnScratch) {
  cmmHandle copy;
  cmmHandleInit(&ctx, &copy, 0);
  cmmHandleClone(&ctx, &ctx, &copy);
  ASSERT_NE(copy.payload, nullptr);
  cmmContext* c = cmmContextOf(&copy);
  EXPECT_EQ(c->cores, 1u);
  // The scratch pointer refers to a buffer inside the context itself. Left as copied, it would
  // point into the source context.
  EXPECT_EQ(c->scratch, c->scratchBuffer);
  EXPECT_NE(c->scratch, context()->scratch);
  EXPECT_EQ(cmmHandleSlots(&copy)[CMM_SLOT_OPS], &c->table);
  // The clone serves as its own context for its release, as the fixture's context is not the one
  // it belongs to.
  cmmHandleRelease(&copy, &copy);
}

TEST_F(Engine, ErrorTableHasUniqueCodes) {
  for (size_t i = 0; i < kCmmErrorCount; ++i) {
    // The low twelve bits of a code must be clear, so codes are multiples of 0x1000.
    EXPECT_EQ(kCmmErrors[i].code & 0xfff, 0u) << kCmmErrors[i].name;
    EXPECT_GE(kCmmErrors[i].apiNumber, 1);
    EXPECT_LE(kCmmErrors[i].apiNumber, 9);
    for (size_t j = i + 1; j < kCmmErrorCount; ++j) EXPECT_NE(kCmmErrors[i].code, kCmmErrors[j].code);
  }
}

TEST(EngineContext, FailedContextLeavesAnEmptyHandle) {
  ctest::CountingHeap heap;
  // There is no context yet to hold a pending error, so the empty handle is the sign of failure.
  // Its tag is 0 here, whereas the constructors below keep theirs.
  heap.failNext(1);
  cmmHandle h;
  cmmContextCreate(&h, &heap.allocator);
  EXPECT_EQ(h.tag, 0u);
  EXPECT_EQ(h.payload, nullptr);
  EXPECT_EQ(heap.live, 0);
}

// Every constructor, failing each of its allocations in turn: the failure is pending with its code,
// nothing leaks, and the handle keeps only its type tag.
struct Scenario {
  const char* name;
  // Expected in the handle after success and after failure alike.
  uint32_t tag;
  // Builds into `out` (and releases any helpers of its own).
  std::function<void(cmmHandle* ctx, cmmHandle* out)> build;
};

// Makes a matrix, a curve set and a table, each with three channels in and out. On failure it
// releases those already made, so the caller must not release any, and raises the error again
// after the releases so that cmmFailed still reports it.
void fillElements(cmmHandle* ctx, cmmHandle* three) {
  cmmMatrixElementCreate(ctx, &three[0], 3, 3, nullptr);
  if (cmmFailed(ctx)) return;
  cmmCurveSetCreate(ctx, &three[1], 3, 16, 0, nullptr);
  if (cmmFailed(ctx)) {
    cmmHandleRelease(ctx, &three[0]);
    cmmRaise(ctx, CMM_ERR_NOMEM);
    return;
  }
  const uint32_t grid[3] = {3, 3, 3};
  cmmClutElementCreate(ctx, &three[2], 3, 3, grid, nullptr, nullptr);
  if (cmmFailed(ctx)) {
    cmmHandleRelease(ctx, &three[0]);
    cmmHandleRelease(ctx, &three[1]);
    cmmRaise(ctx, CMM_ERR_NOMEM);
  }
}

const Scenario kScenarios[] = {
    {"stream memory", CMM_OBJ_STREAM, [](cmmHandle* c, cmmHandle* h) { cmmStreamOpenMemory(c, h, 64, nullptr, 0, 0); }},
    {"stream md5", CMM_OBJ_STREAM, [](cmmHandle* c, cmmHandle* h) { cmmStreamOpenMd5(c, h); }},
    {"pixels", CMM_OBJ_PIXELS,
     [](cmmHandle* c, cmmHandle* h) { cmmPixelBufferCreate(c, h, 3, 4, 4, 0, 3, 0, nullptr, 1, nullptr); }},
    {"curves", CMM_OBJ_CURVES, [](cmmHandle* c, cmmHandle* h) { cmmCurveSetCreate(c, h, 3, 16, 0, nullptr); }},
    {"spline", CMM_OBJ_CURVES,
     [](cmmHandle* c, cmmHandle* h) { cmmCurveSetCreateParametric(c, h, 2, 5, 6, 0, nullptr); }},
    {"matrix", CMM_OBJ_MATRIX, [](cmmHandle* c, cmmHandle* h) { cmmMatrixElementCreate(c, h, 4, 3, nullptr); }},
    {"clut", CMM_OBJ_CLUT,
     [](cmmHandle* c, cmmHandle* h) {
       const uint32_t grid[2] = {5, 4};
       cmmClutElementCreate(c, h, 2, 3, grid, nullptr, nullptr);
     }},
    {"function", CMM_OBJ_FUNCTION,
     [](cmmHandle* c, cmmHandle* h) { cmmFunctionElementCreate(c, h, cmmWhitePointScale, 3, 3, 12, kCmmPcsWhite); }},
    {"nearest", CMM_OBJ_NEAREST,
     [](cmmHandle* c, cmmHandle* h) { cmmNearestElementCreate(c, h, 3, 1, 4, 0, nullptr, nullptr); }},
    {"custom", CMM_OBJ_CUSTOM, [](cmmHandle* c, cmmHandle* h) { cmmCustomElementCreate(c, h, 7, 2, 2, 64); }},
    {"pipeline moved", CMM_OBJ_PIPELINE,
     [](cmmHandle* c, cmmHandle* h) {
       cmmHandle three[3];
       fillElements(c, three);
       if (cmmFailed(c)) {
         // The pipeline constructor has not run on this path, so the tag that the test checks is
         // set here.
         cmmHandleInit(c, h, CMM_OBJ_PIPELINE);
         return;
       }
       cmmPipelineCreate(c, h, 0, 0, 3, three);
       // Moved elements belong to the pipeline even when it could not be made.
       if (cmmFailed(c) && h->payload == nullptr) {
         // Without a payload no pipeline holds the elements, so they are released here. The code
         // is read first and raised again last, so the releases cannot hide it.
         const uint32_t code = cmmLastError(c);
         for (cmmHandle& e : three) cmmHandleRelease(c, &e);
         cmmRaise(c, code);
       }
     }},
    {"pipeline cloned", CMM_OBJ_PIPELINE,
     [](cmmHandle* c, cmmHandle* h) {
       cmmHandle three[3];
       fillElements(c, three);
       if (cmmFailed(c)) {
         cmmHandleInit(c, h, CMM_OBJ_PIPELINE);
         return;
       }
       // The fourth argument is 1 here and 0 when elements are moved. The pipeline takes copies,
       // so the originals are released below whether or not it was made.
       cmmPipelineCreate(c, h, 0, 1, 3, three);
       const uint32_t code = cmmLastError(c);
       const bool failed = cmmFailed(c);
       for (cmmHandle& e : three) cmmHandleRelease(c, &e);
       if (failed) cmmRaise(c, code);
     }},
    {"pipeline clone of a pipeline", CMM_OBJ_PIPELINE,
     [](cmmHandle* c, cmmHandle* h) {
       cmmHandle three[3], p;
       // Done before anything can fail, so that each early return leaves the expected tag.
       cmmHandleInit(c, h, CMM_OBJ_PIPELINE);
       fillElements(c, three);
       if (cmmFailed(c)) return;
       cmmPipelineCreate(c, &p, 1, 0, 3, three);
       if (cmmFailed(c)) {
         const uint32_t code = cmmLastError(c);
         if (!p.payload)
           for (cmmHandle& e : three) cmmHandleRelease(c, &e);
         cmmRaise(c, code);
         return;
       }
       cmmHandleClone(c, &p, h);
       const uint32_t code = cmmLastError(c);
       const bool failed = cmmFailed(c);
       // The source pipeline is released whether or not the clone worked; the error state was read
       // before this.
       cmmHandleRelease(c, &p);
       if (failed) cmmRaise(c, code);
     }},
};

// Fails allocation 1, then 2, and so on, until a build finishes before reaching the one set to
// fail. A constructor with two allocations fails for n = 1 and 2 and completes at n = 3 with two
// calls.
TEST(EngineAllocation, EveryFailureIsPendingAndLeavesNothing) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    bool completed = false;
    for (long n = 1; n < 200 && !completed; ++n) {
      ctest::CountingHeap heap;
      cmmHandle ctx;
      cmmContextCreate(&ctx, &heap.allocator);
      ASSERT_EQ(ctx.tag, CMM_OBJ_CONTEXT);
      // Armed after the context is made, so the failure falls in the constructor under test.
      heap.failNext(n);
      cmmHandle h;
      s.build(&ctx, &h);
      if (heap.calls < n) {
        completed = true;
        EXPECT_FALSE(cmmErrorPending(&ctx));
        EXPECT_EQ(h.tag, s.tag);
        EXPECT_NE(h.payload, nullptr);
      } else {
        EXPECT_TRUE(cmmErrorPending(&ctx)) << "allocation " << n;
        EXPECT_EQ(cmmLastError(&ctx), CMM_ERR_NOMEM) << "allocation " << n;
        EXPECT_EQ(h.tag, s.tag) << "allocation " << n;
        EXPECT_EQ(h.alloc, nullptr) << "allocation " << n;
        EXPECT_EQ(h.payload, nullptr) << "allocation " << n;
      }
      // Disarmed before the clean-up. The context goes last because releasing h still needs it.
      heap.failAt = 0;
      cmmHandleRelease(&ctx, &h);
      cmmHandleRelease(&ctx, &ctx);
      EXPECT_EQ(heap.live, 0) << "allocation " << n << " leaked";
    }
    // Without this, a constructor that still failed at the limit of 200 would pass with its
    // success checks never run.
    EXPECT_TRUE(completed);
  }
}

// Growth of a pipeline that cannot get its new block leaves it as it was.
TEST_F(Engine, FailedRegrowthLeavesPipelineAsItWas) {
  // Sixteen elements fit after the first insertion; the seventeenth needs a new block, which is
  // the allocation made to fail.
  cmmHandle p, m[17];
  cmmPipelineCreate(&ctx, &p, 0, 0, 0, nullptr);
  for (cmmHandle& e : m) cmmMatrixElementCreate(&ctx, &e, 3, 3, nullptr);
  cmmPipelineInsert(&ctx, &p, -1, 0, 16, m);
  ASSERT_FALSE(pending());
  const cmmHandle before = p;
  heap.failNext(1);
  cmmPipelineInsert(&ctx, &p, -1, 0, 1, &m[16]);
  EXPECT_TRUE(pending());
  EXPECT_EQ(error(), CMM_ERR_NOMEM);
  EXPECT_EQ(std::memcmp(&before, &p, sizeof p), 0);
  EXPECT_EQ(static_cast<cmmPipeline*>(p.payload)->count, 16);
  clear();
  heap.failAt = 0;
  // The refused element was not taken over and is still the test's to release. The first sixteen
  // were moved and go with the pipeline.
  cmmHandleRelease(&ctx, &m[16]);
  cmmHandleRelease(&ctx, &p);
}

}  // namespace
