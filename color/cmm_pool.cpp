/*
 * Converts an image by splitting its rows into bands and running one transform on them in
 * parallel, one worker thread per physical core. The pool is started by the first conversion large
 * enough to need it and stays in the context until it is stopped. For each job the caller fills a
 * worker's record, signals it and waits for an acknowledgement before turning to the next, then
 * waits until all are done and collects their status. Small or unsuitable images, and contexts
 * whose pool cannot start, are converted on the calling thread.
 */
#include "color/cmm_pool.h"

#include <cstring>

#include "color/cmm_buffer.h"
#include "color/cmm_pixels.h"
#include "platform/pal.h"
#include "platform/pal_library.h"

namespace {

// Channels a band's map is made for on the worker's stack; wider images convert on the calling thread.
constexpr uint32_t kMapLimit = 256;

struct cmmWorker {
  cmmHandle context;  // the worker's own clone: error state, scratch and digests are per thread
  palThread* thread;
  uint32_t threadId;
  palEvent* work;
  palEvent* quit;
  palEvent* done;
  // The pool's one event, shared by all workers; it works because the caller waits for each
  // acknowledgement before waking another worker.
  palEvent* ack;
  // The job, valid from the work signal until the worker acknowledges it.
  cmmHandle* transform;
  const cmmPixels* source;
  const cmmPixels* destination;
  uint32_t rows;
  uint8_t* sourceData;
  uint8_t* destinationData;
  uint32_t status;  // the error code of the last job, 0 when it converted
};

struct cmmWorkerPool {
  uint32_t started;
  uint32_t workerCount;
  palEvent* ack;
  cmmWorker* workers;
};

using GetInfoFn = BOOL (*)(SYSTEM_LOGICAL_PROCESSOR_INFORMATION*, DWORD*);

// Points `band` at a new band of `image`, re-making it only when the image's layout changed.
void prepareBand(cmmHandle* ctx, cmmHandle* band, uint8_t digest[16], const cmmPixels* image, uint32_t rows,
                 uint8_t* data) {
  // The digest kept here is the whole image's, not the band's own, whose row count usually
  // differs. That is why rows is compared separately. On a match only the data pointer moves.
  const cmmPixels* b = cmmPixelsOf(band);
  if (b && b->rows == rows && std::memcmp(digest, image->signature.digest, 16) == 0) {
    cmmPixelBufferRepoint(ctx, band, 0, 0, 0, 0, data);
    return;
  }
  cmmHandleRelease(ctx, band);
  const uint32_t bps = image->bytesPerSample;
  uint32_t map[kMapLimit];
  // Creation takes byte offsets, so the stored sample offsets are scaled back up. The map array
  // relies on cmmImageConvert refusing more than kMapLimit channels.
  for (uint32_t c = 0; c < image->channels; ++c) map[c] = image->channelMap[c] * bps;
  // The band borrows the image's memory and keeps its row stride, so its rows step exactly as the
  // image's do.
  cmmPixelBufferCreate(ctx, band, image->channels, image->width, rows, bps, image->pixelStride * bps,
                       image->rowStride * bps, map, 0, data);
  if (cmmFailed(ctx)) {
    std::memset(digest, 0, 16);
    return;
  }
  std::memcpy(digest, image->signature.digest, 16);
}

DWORD imageWorker(void* argument) {
  auto* w = static_cast<cmmWorker*>(argument);
  cmmHandle* ctx = &w->context;
  cmmHandle sourceBand, destinationBand;
  cmmHandleInit(ctx, &sourceBand, 0);
  cmmHandleInit(ctx, &destinationBand, 0);
  uint8_t sourceDigest[16] = {}, destinationDigest[16] = {};
  // Tells cmmPoolStart that this thread is running; later signals of the same event acknowledge
  // jobs.
  palEventSet(w->ack);
  for (;;) {
    palEvent* const events[2] = {w->work, w->quit};
    // Work must stay at index 0: any other result, quit or a failed wait, ends the loop.
    if (palEventWaitAny(2, events, INFINITE) != WAIT_OBJECT_0) break;
    cmmContext* c = cmmContextOf(ctx);
    // Errors of the previous job must not make this one look failed.
    c->lastError = 0;
    c->errorPending = 0;
    // Copied out because the record may be refilled once the acknowledgement is sent, while the
    // transform is still needed after it.
    cmmHandle* transform = w->transform;
    cmmElementIface* e = cmmElementOf(transform);
    uint32_t status = 0;
    if (e && e->applyImage) {
      prepareBand(ctx, &sourceBand, sourceDigest, w->source, w->rows, w->sourceData);
      if (!cmmFailed(ctx))
        prepareBand(ctx, &destinationBand, destinationDigest, w->destination, w->rows, w->destinationData);
      const bool ready = !cmmFailed(ctx);
      palEventSet(w->ack);  // the job record may be reused from here on
      if (ready) e->applyImage(ctx, transform, &sourceBand, &destinationBand);
      if (cmmErrorPending(ctx)) status = cmmLastError(ctx);
    } else {
      // Both signals are sent even when there is nothing to apply, or the caller would wait
      // forever.
      palEventSet(w->ack);
    }
    // Must be stored before done is signalled, since the caller reads it right after that wait.
    w->status = status;
    palEventSet(w->done);
  }
  cmmHandleRelease(ctx, &sourceBand);
  cmmHandleRelease(ctx, &destinationBand);
  return 0;
}

cmmWorkerPool* poolOf(cmmHandle* ctx) {
  cmmContext* c = cmmContextOf(ctx);
  return c ? static_cast<cmmWorkerPool*>(c->pool) : nullptr;
}

// Takes down what a start made; threads still suspended never run.
void dismantle(cmmHandle* ctx, cmmWorkerPool* pool, uint32_t made) {
  // The count may include a worker whose setup stopped halfway; cmmPoolStart zeroed the records,
  // so its unmade handles are null. Running threads must have ended before this, as their records
  // are freed here.
  for (uint32_t i = 0; i < made; ++i) {
    cmmWorker& w = pool->workers[i];
    palThreadClose(w.thread);
    palEventClose(w.work);
    palEventClose(w.quit);
    palEventClose(w.done);
    cmmHandleRelease(ctx, &w.context);
  }
  palEventClose(pool->ack);
  cmmFree(ctx, pool->workers);
  cmmFree(ctx, pool);
}

}  // namespace

uint32_t cmmCountCores() noexcept {
  HMODULE kernel = nullptr;
  void* address = nullptr;
  if (palModuleHandleA("kernel32", &kernel) != 0 ||
      palProcAddress(kernel, "GetLogicalProcessorInformation", &address, nullptr) != 0)
    return 1;
  const auto getInfo = reinterpret_cast<GetInfoFn>(address);
  DWORD length = 0;
  SYSTEM_LOGICAL_PROCESSOR_INFORMATION* buffer = nullptr;
  // The first call has no buffer and fails with the length needed. The loop repeats in case that
  // length grows between calls; any other error gives 1.
  while (!getInfo(buffer, &length)) {
    palFree(buffer);
    buffer = nullptr;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || length == 0) return 1;
    buffer = static_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION*>(palAlloc(length));
    if (!buffer) return 1;
  }
  uint32_t cores = 0;
  // Counts core entries, not logical processors: 4 cores with 8 hardware threads give 4.
  for (DWORD i = 0; i < length / sizeof *buffer; ++i)
    if (buffer[i].Relationship == PAL_RELATION_PROCESSOR_CORE) ++cores;
  palFree(buffer);
  return cores ? cores : 1;
}

// The highest index gets the top rows and index 0 the bottom ones with the remainder. 10 rows for
// 4 workers give {0, 2}, {2, 2}, {4, 2} for indices 3 to 1 and {6, 4} for index 0. With fewer rows
// than workers, index 0 gets them all.
void cmmPoolBands(uint32_t rows, uint32_t workers, cmmBand* bands) noexcept {
  if (workers == 0) return;
  const uint32_t f = rows / workers;
  uint32_t row = 0;
  for (uint32_t i = workers - 1; i > 0; --i, row += f) bands[i] = {row, f};
  bands[0] = {row, rows - row};
}

// Does nothing when a pool exists or the core count is below 2, which includes a count not yet
// taken.
void cmmPoolStart(cmmHandle* ctx) noexcept {
  cmmContext* c = cmmContextOf(ctx);
  if (!c || c->cores < 2 || poolOf(ctx)) return;
  // One worker per physical core, however many there are.
  const uint32_t count = c->cores;
  auto* pool = static_cast<cmmWorkerPool*>(cmmMalloc(ctx, sizeof(cmmWorkerPool)));
  auto* workers = pool ? static_cast<cmmWorker*>(cmmMalloc(ctx, sizeof(cmmWorker) * size_t(count))) : nullptr;
  bool good = workers != nullptr;
  uint32_t made = 0;
  if (good) {
    std::memset(pool, 0, sizeof *pool);
    std::memset(workers, 0, sizeof(cmmWorker) * size_t(count));
    pool->workerCount = count;
    pool->workers = workers;
    good = palEventCreate(false, false, &pool->ack) == 0;
  }
  while (good && made < count) {
    cmmWorker& w = workers[made++];  // counted before it is complete: a partial one is taken down too
    cmmHandleInit(ctx, &w.context, 0);
    cmmHandleClone(ctx, ctx, &w.context);
    w.ack = pool->ack;
    good = cmmContextOf(&w.context) && palEventCreate(false, false, &w.work) == 0 &&
           palEventCreate(false, false, &w.quit) == 0 && palEventCreate(false, false, &w.done) == 0 &&
           palThreadCreateEx(imageWorker, &w, PAL_THREAD_SUSPENDED, &w.thread) == 0;
  }
  // A pool that cannot start is no failure: the context converts on its caller's thread from now on.
  c->lastError = 0;
  c->errorPending = 0;
  if (!good) {
    if (pool && workers) dismantle(ctx, pool, made);
    else {
      cmmFree(ctx, workers);
      cmmFree(ctx, pool);
    }
    // Makes later conversions take the direct path instead of trying to start a pool again.
    c->cores = 1;
    return;
  }
  // Threads run only once all of them exist, so a failed start has none to stop. They are resumed
  // one by one because an event holds a single signal, and two early acknowledgements would merge.
  for (uint32_t i = 0; i < count; ++i) {
    palThreadResume(workers[i].thread);
    palEventWait(pool->ack, INFINITE);
  }
  pool->started = 1;
  c->pool = pool;
}

void cmmPoolStop(cmmHandle* ctx) noexcept {
  cmmContext* c = cmmContextOf(ctx);
  cmmWorkerPool* pool = poolOf(ctx);
  if (!pool) return;
  // The core count is kept, so a later large conversion can start a new pool.
  c->pool = nullptr;
  for (uint32_t i = 0; i < pool->workerCount; ++i) {
    cmmWorker& w = pool->workers[i];
    DWORD code = 0;
    // A thread that has already ended is not signalled; a live one is waited for, because
    // dismantle frees the record and context it uses.
    if (palThreadExitCode(w.thread, &code) == 0 && code == PAL_STILL_ACTIVE)
      palEventSignalAndWaitThread(w.quit, w.thread, INFINITE);
  }
  dismantle(ctx, pool, pool->workerCount);
}

uint32_t cmmPoolWorkers(cmmHandle* ctx) noexcept {
  cmmWorkerPool* pool = poolOf(ctx);
  return pool && pool->started ? pool->workerCount : 0;
}

// Returns 0 on every path; failures show only in the context's error state.
int32_t cmmImageConvert(cmmHandle* ctx, cmmHandle* transform, uint32_t, cmmHandle* source,
                        cmmHandle* destination) noexcept {
  cmmClearError(ctx);
  cmmContext* c = cmmContextOf(ctx);
  cmmElementIface* e = cmmElementOf(transform);
  if (!c || !e || !e->applyImage) return 0;
  const cmmPixels* s = cmmPixelsOf(source);
  const cmmPixels* d = cmmPixelsOf(destination);
  if (s && c->cores == 0) c->cores = cmmCountCores();
  const uint32_t rows = s && d ? (s->rows < d->rows ? s->rows : d->rows) : 0;
  // Bands of one buffer converted in place overlap their neighbours unless both layouts step alike.
  const bool inPlaceApart = s && d && s->data == d->data &&
                            s->rowStride * s->bytesPerSample != d->rowStride * d->bytesPerSample;
  // The null tests come before the descriptors are read. A source of 100 by 100 pixels counts as
  // 10000 against the threshold, whatever the destination's size.
  if (c->cores <= 1 || !s || !d || uint64_t(s->width) * s->rows <= CMM_POOL_THRESHOLD || inPlaceApart || !s->data || !d->data ||
      s->channels > kMapLimit || d->channels > kMapLimit) {
    e->applyImage(ctx, transform, source, destination);
    return 0;
  }
  cmmPoolStart(ctx);
  cmmWorkerPool* pool = poolOf(ctx);
  if (!pool) {
    e->applyImage(ctx, transform, source, destination);
    return 0;
  }
  const uint32_t n = pool->workerCount;
  cmmBand stackBands[16];
  cmmBand* bands = n <= 16 ? stackBands : static_cast<cmmBand*>(cmmMalloc(ctx, sizeof(cmmBand) * n));
  if (!bands) return 0;
  cmmPoolBands(rows, n, bands);
  // Widened to size_t before multiplying. With rows of 600 bytes, a band starting at row 250
  // begins 150000 bytes in.
  const size_t sRow = size_t(s->rowStride) * s->bytesPerSample, dRow = size_t(d->rowStride) * d->bytesPerSample;
  for (uint32_t i = n; i-- > 0;) {
    cmmWorker& w = pool->workers[i];
    w.transform = transform;
    w.source = s;
    w.destination = d;
    w.rows = bands[i].rows;
    w.sourceData = s->data + bands[i].firstRow * sRow;
    w.destinationData = d->data + bands[i].firstRow * dRow;
    // Returns once the worker has built its bands from the record, not once it has converted them.
    palEventSignalAndWait(w.work, pool->ack, INFINITE);
  }
  // Every worker must finish before returning, since the bands point into the caller's buffers.
  for (uint32_t i = n; i-- > 0;) palEventWait(pool->workers[i].done, INFINITE);
  if (bands != stackBands) cmmFree(ctx, bands);
  // The top band's failure first.
  for (uint32_t i = n; i-- > 0;)
    if (pool->workers[i].status) {
      // The error was raised in the worker's own context, so it is raised again in the caller's.
      cmmRaise(ctx, pool->workers[i].status);
      break;
    }
  return 0;
}
