// Memory, last error, thread-local storage, locks, events, threads and system information over POSIX.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/pal.h"

// ---- Memory ---------------------------------------------------------------------------------

void* palAlloc(size_t size) noexcept { return malloc(size ? size : 1); }
void palFree(void* block) noexcept { free(block); }
void* palCalloc(size_t size) noexcept { return calloc(1, size ? size : 1); }
// A size of 0 could make realloc free the block and answer null; asking for 1 byte keeps null as
// the sign of failure alone, after which the old block is still the caller's.
void* palRealloc(void* block, size_t size) noexcept { return realloc(block, size ? size : 1); }

void* palAllocAligned(size_t size, uint32_t k) noexcept {
  // At least 4-byte alignment keeps the offset word in front of the block aligned too. The upper
  // bound of 30 keeps the distance, at most 2^30 + 4, within the 32 bits of that word.
  if (k < 2) k = 2;
  if (k > 30) return nullptr;
  const uintptr_t a = uintptr_t{1} << k;
  size_t total;
  // The request grows by the offset word and one whole alignment step, the furthest the block can
  // move from the start of the allocation.
  if (__builtin_add_overflow(size, static_cast<size_t>(a) + 4, &total)) return nullptr;
  // Large blocks (page bitmaps, whole-image decodes) are first touched page by page right after they
  // are taken: in 2 MB pages that costs a few dozen faults instead of thousands. Such a block is taken
  // as whole 2 MB extents from an extent boundary and marked for 2 MB pages; a block from anywhere else
  // leaves a partial extent at each end to 4 KB pages, up to a thousand faults more. Where the system
  // refuses the marking or the aligned block, the block is an ordinary one.
  constexpr size_t kHuge = size_t{2} << 20;
  unsigned char* raw = nullptr;
  // The last test keeps the rounding below from overflowing. A total of 5 MB, for example, is
  // taken as 6 MB, three whole extents.
  if (total >= 2 * kHuge && a <= kHuge && total <= SIZE_MAX - kHuge) {
    const size_t whole = (total + kHuge - 1) & ~(kHuge - 1);
    void* p = nullptr;
    if (posix_memalign(&p, kHuge, whole) == 0) {
      raw = static_cast<unsigned char*>(p);
      madvise(raw, whole, MADV_HUGEPAGE);
    }
  }
  if (!raw) raw = static_cast<unsigned char*>(malloc(total));
  if (!raw) return nullptr;
  // First multiple of A beyond the 4-byte offset word; one already aligned moves a whole A further.
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  // With start 0x1010 and an alignment of 64 the sum is 0x1054, cut down to 0x1040: the distance
  // is 48 and the word holding it sits at 0x103C.
  const uintptr_t block = (start + 4 + a) & ~(a - 1);
  const uint32_t distance = static_cast<uint32_t>(block - start);
  memcpy(raw + distance - 4, &distance, 4);
  return raw + distance;
}

// Works only on blocks from palAllocAligned: the word before the block leads back to the pointer
// that free must get, whichever way the memory was taken.
void palFreeAligned(void* block) noexcept {
  if (!block) return;
  uint32_t distance;
  memcpy(&distance, static_cast<unsigned char*>(block) - 4, 4);
  free(static_cast<unsigned char*>(block) - distance);
}

// ---- Last error -----------------------------------------------------------------------------

namespace {
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() noexcept { return t_lastError; }
void SetLastError(DWORD error) noexcept { t_lastError = error; }

// Several errno values share one Win32 number, so the mapping cannot be reversed. A value not
// listed still gives a nonzero number and cannot pass for success.
DWORD palErrorFromErrno(int err) noexcept {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES: case EPERM: case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY: return ERROR_BUSY;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case EIO: return ERROR_IO_DEVICE;
    case EFBIG: case EOVERFLOW: return ERROR_ARITHMETIC_OVERFLOW;
    case ENOSYS: case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case ESPIPE: return ERROR_INVALID_FUNCTION;
    default: return ERROR_INVALID_FUNCTION;
  }
}

namespace {
// Stores and returns the same number, so a failing function can leave in one statement with its
// result and the thread's last error in agreement.
DWORD fail(DWORD e) noexcept {
  SetLastError(e);
  return e;
}
// Success clears the last error, so a number left by an earlier failure does not outlive a call
// that worked.
DWORD ok() noexcept {
  SetLastError(0);
  return 0;
}
}  // namespace

// ---- Thread-local storage -------------------------------------------------------------------

DWORD palTlsAlloc(DWORD* index) noexcept {
  if (!index) return fail(ERROR_INVALID_PARAMETER);
  pthread_key_t key;
  // No destructor is registered: a value still in the slot when a thread ends is not freed, and
  // its owner must do that.
  int e = pthread_key_create(&key, nullptr);
  if (e) return fail(e == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_NO_MORE_ITEMS);
  *index = static_cast<DWORD>(key);
  return ok();
}
DWORD palTlsFree(DWORD index) noexcept {
  return pthread_key_delete(static_cast<pthread_key_t>(index)) ? fail(ERROR_INVALID_PARAMETER) : ok();
}
DWORD palTlsSet(DWORD index, void* value) noexcept {
  return pthread_setspecific(static_cast<pthread_key_t>(index), value) ? fail(ERROR_INVALID_PARAMETER) : ok();
}
void* palTlsGet(DWORD index) noexcept { return pthread_getspecific(static_cast<pthread_key_t>(index)); }

// ---- Locks ----------------------------------------------------------------------------------

struct palLock {
  pthread_mutex_t mutex;
};

// The mutex is recursive: a thread that holds the lock may enter again, and has to leave as many
// times as it entered before another thread gets in.
DWORD palLockCreate(palLock** lock) noexcept {
  if (!lock) return fail(ERROR_INVALID_PARAMETER);
  auto* l = static_cast<palLock*>(malloc(sizeof(palLock)));
  if (!l) return fail(ERROR_NOT_ENOUGH_MEMORY);
  pthread_mutexattr_t attr;
  bool good = pthread_mutexattr_init(&attr) == 0;
  if (good) {
    good = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 && pthread_mutex_init(&l->mutex, &attr) == 0;
    // The attributes are needed only while the mutex is initialised, so they go whether or not
    // that worked.
    pthread_mutexattr_destroy(&attr);
  }
  if (!good) {
    free(l);
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  *lock = l;
  return ok();
}
// Success returns 0 without touching the last error, unlike the functions that end in ok().
DWORD palLockEnter(palLock* lock) noexcept {
  if (!lock || pthread_mutex_lock(&lock->mutex) != 0) return fail(ERROR_POSSIBLE_DEADLOCK);
  return 0;
}
void palLockLeave(palLock* lock) noexcept {
  if (lock) pthread_mutex_unlock(&lock->mutex);
}
void palLockFree(palLock* lock) noexcept {
  if (!lock) return;
  pthread_mutex_destroy(&lock->mutex);
  free(lock);
}

// ---- Events ---------------------------------------------------------------------------------

namespace {
// Turns a relative time into the absolute one pthread_cond_timedwait expects, or answers false for
// INFINITE and leaves ts unset. At 10.4 s a wait of 2750 ms gives 12 s and 1150000000 ns, carried
// over to 13.15 s, because tv_nsec must stay below one second.
bool deadline(DWORD ms, timespec* ts) noexcept {
  if (ms == INFINITE) return false;
  clock_gettime(CLOCK_MONOTONIC, ts);
  ts->tv_sec += ms / 1000;
  ts->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts->tv_nsec >= 1000000000L) {
    ts->tv_sec += 1;
    ts->tv_nsec -= 1000000000L;
  }
  return true;
}
// Waits on `c` with `m` held until `done()`, or until the deadline when `timed`: WAIT_OBJECT_0 or WAIT_TIMEOUT.
template <class Done>
DWORD waitLocked(pthread_mutex_t* m, pthread_cond_t* c, bool timed, const timespec& ts, Done done) noexcept {
  // The condition is tested before the first wait and after every wake-up, so a state already
  // reached returns at once and a spurious wake-up merely waits again.
  while (!done()) {
    int r = timed ? pthread_cond_timedwait(c, m, &ts) : pthread_cond_wait(c, m);
    // The mutex is held again after a time-out, so this second test catches a change that arrived
    // together with it.
    if (r == ETIMEDOUT && !done()) return WAIT_TIMEOUT;
  }
  return WAIT_OBJECT_0;
}
// The condition variable must run on the same monotonic clock that deadline() reads; with the
// default clock the absolute times would not match, and setting the system time would shift the
// waits.
bool initCond(pthread_cond_t* c) noexcept {
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr)) return false;
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  bool good = pthread_cond_init(c, &attr) == 0;
  pthread_condattr_destroy(&attr);
  return good;
}
}  // namespace

// A thread waiting on several events at once registers one of these with each of them.
struct palWaiter {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  // Set under the waiter's own mutex by palEventSet. It says only that the events are worth
  // testing again, since another thread may already have taken the signal.
  bool fired;
};
namespace {
// Links live in the stack frame of the waiting thread, one per event joined, so each must be
// unlinked before that frame ends.
struct palWaiterLink {
  palWaiter* waiter;
  palWaiterLink* next;
};
}  // namespace

struct palEvent {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool manual;
  bool signalled;          // written under the mutex; read without it only by the waits' spin
  palWaiterLink* waiters;  // threads in palEventWaitAny
};

namespace {
bool eventFlag(const palEvent* e) noexcept { return __atomic_load_n(&e->signalled, __ATOMIC_ACQUIRE); }
void setEventFlag(palEvent* e, bool value) noexcept { __atomic_store_n(&e->signalled, value, __ATOMIC_RELEASE); }

// A wait that is about to block first watches the flag for a short while: a hand-over between two busy
// threads (a band to the output worker and the worker's answer) then costs no sleep and wake-up.
void spinUntilSet(const palEvent* e) noexcept {
  // The limit is 50 microseconds. The clock is read once per 64 looks at the flag, which keeps
  // most of the time on the flag itself. Nothing is consumed here: the caller tests the flag again
  // under the mutex.
  constexpr long kSpinNs = 50000;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (eventFlag(e)) return;
#if defined(__i386__) || defined(__x86_64__)
      __builtin_ia32_pause();
#endif
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) > kSpinNs) return;
  }
}
}  // namespace

DWORD palEventCreate(bool manualReset, bool initiallySignalled, palEvent** event) noexcept {
  if (!event) return fail(ERROR_INVALID_PARAMETER);
  auto* e = static_cast<palEvent*>(malloc(sizeof(palEvent)));
  if (!e) return fail(ERROR_NOT_ENOUGH_MEMORY);
  if (pthread_mutex_init(&e->mutex, nullptr)) {
    free(e);
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  // Each later failure undoes the steps before it, so *event is written only for a complete event.
  if (!initCond(&e->cond)) {
    pthread_mutex_destroy(&e->mutex);
    free(e);
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  e->manual = manualReset;
  setEventFlag(e, initiallySignalled);
  e->waiters = nullptr;
  *event = e;
  return ok();
}
DWORD palEventSet(palEvent* e) noexcept {
  if (!e) return fail(ERROR_INVALID_HANDLE);
  pthread_mutex_lock(&e->mutex);
  // The flag stays set when nobody is waiting, so a later wait finds it and returns without
  // blocking.
  setEventFlag(e, true);
  if (e->manual)
    pthread_cond_broadcast(&e->cond);
  else
    pthread_cond_signal(&e->cond);
  // Every multi-event waiter is woken, even for an auto-reset event; the first thread to test the
  // flag under the event's lock takes it and the others wait again. The lock order is event, then
  // waiter, and palEventWaitAny never asks for an event's lock while holding its own. Holding the
  // event's lock also keeps the links in place during the walk.
  for (palWaiterLink* l = e->waiters; l; l = l->next) {
    pthread_mutex_lock(&l->waiter->mutex);
    l->waiter->fired = true;
    pthread_cond_signal(&l->waiter->cond);
    pthread_mutex_unlock(&l->waiter->mutex);
  }
  pthread_mutex_unlock(&e->mutex);
  return ok();
}
DWORD palEventReset(palEvent* e) noexcept {
  if (!e) return fail(ERROR_INVALID_HANDLE);
  pthread_mutex_lock(&e->mutex);
  setEventFlag(e, false);
  pthread_mutex_unlock(&e->mutex);
  return ok();
}
DWORD palEventWait(palEvent* e, DWORD ms) noexcept {
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // A wait of 0 ms is a plain poll and skips the spin. The deadline below counts from the end of
  // the spin, not from the call.
  if (ms != 0) spinUntilSet(e);
  timespec ts;
  const bool timed = deadline(ms, &ts);
  pthread_mutex_lock(&e->mutex);
  const DWORD result = waitLocked(&e->mutex, &e->cond, timed, ts, [e] { return eventFlag(e); });
  // The flag is cleared in the same hold of the mutex that saw it set, so one set of an auto-reset
  // event releases at most one wait.
  if (result == WAIT_OBJECT_0 && !e->manual) setEventFlag(e, false);
  pthread_mutex_unlock(&e->mutex);
  return result;
}
// No thread may still be waiting on the event or be about to use it, since its mutex, condition
// and memory all go here.
void palEventClose(palEvent* e) noexcept {
  if (!e) return;
  pthread_cond_destroy(&e->cond);
  pthread_mutex_destroy(&e->mutex);
  free(e);
}

namespace {
// Walks the pointers that lead to each link, so the head needs no special case. Once this returns,
// palEventSet can no longer reach the link through this event.
void unlinkWaiter(palEvent* e, palWaiterLink* link) noexcept {
  pthread_mutex_lock(&e->mutex);
  for (palWaiterLink** at = &e->waiters; *at; at = &(*at)->next)
    if (*at == link) {
      *at = link->next;
      break;
    }
  pthread_mutex_unlock(&e->mutex);
}
}  // namespace

DWORD palEventWaitAny(DWORD count, palEvent* const* events, DWORD ms) noexcept {
  // The upper limit matches the fixed array of links below.
  if (!events || count == 0 || count > PAL_MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  for (DWORD i = 0; i < count; ++i)
    if (!events[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  palWaiter w;
  if (pthread_mutex_init(&w.mutex, nullptr)) return WAIT_FAILED;
  if (!initCond(&w.cond)) {
    pthread_mutex_destroy(&w.mutex);
    return WAIT_FAILED;
  }
  palWaiterLink links[PAL_MAXIMUM_WAIT_OBJECTS];
  timespec ts;
  // The deadline is fixed once for the whole call, so rounds that wake without finding a signal do
  // not lengthen the wait.
  const bool timed = deadline(ms, &ts);
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    // Cleared while no event links to this waiter. Clearing it after joining could wipe out a
    // signal that had just arrived.
    w.fired = false;
    // Each event is tested and joined under its own lock, so a signal after the test reaches the waiter.
    DWORD joined = 0, found = count;
    for (; joined < count; ++joined) {
      palEvent* e = events[joined];
      pthread_mutex_lock(&e->mutex);
      // The scan stops at the first signalled event, so the lowest index wins and later events
      // keep their signals. With three events and only the second set, joined and found are both
      // 1: one link is undone below and the result is WAIT_OBJECT_0 + 1.
      if (eventFlag(e)) {
        if (!e->manual) setEventFlag(e, false);
        found = joined;
        pthread_mutex_unlock(&e->mutex);
        break;
      }
      links[joined] = {&w, e->waiters};
      e->waiters = &links[joined];
      pthread_mutex_unlock(&e->mutex);
    }
    bool timedOut = false;
    // Blocks only when all the events were joined and none was set. A signal sent since its event
    // was joined has already set fired, so the wait is then skipped.
    if (found == count) {
      pthread_mutex_lock(&w.mutex);
      while (!w.fired && !timedOut) {
        const int r = timed ? pthread_cond_timedwait(&w.cond, &w.mutex, &ts) : pthread_cond_wait(&w.cond, &w.mutex);
        if (r == ETIMEDOUT) timedOut = true;
      }
      pthread_mutex_unlock(&w.mutex);
    }
    // Only the first `joined` links were attached. They must go before another round reuses the
    // array or the function returns; a wake-up without a time-out then leads to a new scan.
    for (DWORD i = 0; i < joined; ++i) unlinkWaiter(events[i], &links[i]);
    if (found < count) {
      result = WAIT_OBJECT_0 + found;
      break;
    }
    if (timedOut) {
      // One last look: a signal may have come with the time-out.
      for (DWORD i = 0; i < count && result == WAIT_TIMEOUT; ++i) {
        pthread_mutex_lock(&events[i]->mutex);
        if (eventFlag(events[i])) {
          if (!events[i]->manual) setEventFlag(events[i], false);
          result = WAIT_OBJECT_0 + i;
        }
        pthread_mutex_unlock(&events[i]->mutex);
      }
      break;
    }
  }
  pthread_cond_destroy(&w.cond);
  pthread_mutex_destroy(&w.mutex);
  return result;
}

DWORD palEventSignalAndWait(palEvent* signal, palEvent* wait, DWORD ms) noexcept {
  if (!signal || !wait) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // Setting and waiting are two separate steps. An answer that comes between them is not lost,
  // because the event keeps its flag until a wait takes it or a reset clears it.
  palEventSet(signal);
  return palEventWait(wait, ms);
}

DWORD palEventSignalAndWaitThread(palEvent* signal, palThread* thread, DWORD ms) noexcept {
  if (!signal || !thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  palEventSet(signal);
  return palThreadWait(thread, ms, nullptr);
}

// ---- Threads --------------------------------------------------------------------------------

struct palThread {
  // The mutex guards done, exitCode, suspended and cancelled. The one condition serves both the
  // start gate and the waits for the end, so changes are broadcast: a single signal could wake a
  // thread waiting for the other thing.
  pthread_t thread;
  palThreadProc proc;
  void* argument;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool done;
  DWORD exitCode;
  // Start gate of a thread created suspended: it runs its procedure once resumed, and never when it
  // is closed first.
  bool suspended;
  bool cancelled;
};

namespace {
void* threadMain(void* p) {
  auto* t = static_cast<palThread*>(p);
  pthread_mutex_lock(&t->mutex);
  while (t->suspended && !t->cancelled) pthread_cond_wait(&t->cond, &t->mutex);
  const bool run = !t->cancelled;
  pthread_mutex_unlock(&t->mutex);
  // The procedure runs without the mutex, so other threads can query or wait with a time-out
  // meanwhile. A thread cancelled at the gate skips it and ends with code 0.
  DWORD code = run ? t->proc(t->argument) : 0;
  pthread_mutex_lock(&t->mutex);
  t->exitCode = code;
  t->done = true;
  pthread_cond_broadcast(&t->cond);
  pthread_mutex_unlock(&t->mutex);
  return nullptr;
}
}  // namespace

DWORD palThreadCreate(palThreadProc proc, void* argument, palThread** thread) noexcept {
  return palThreadCreateEx(proc, argument, 0, thread);
}
DWORD palThreadCreateEx(palThreadProc proc, void* argument, DWORD flags, palThread** thread) noexcept {
  if (!proc || !thread) return fail(ERROR_INVALID_PARAMETER);
  // Zeroed memory leaves done, exitCode and cancelled in their starting state.
  auto* t = static_cast<palThread*>(calloc(1, sizeof(palThread)));
  if (!t) return fail(ERROR_NOT_ENOUGH_MEMORY);
  t->proc = proc;
  t->argument = argument;
  t->suspended = (flags & PAL_THREAD_SUSPENDED) != 0;
  if (pthread_mutex_init(&t->mutex, nullptr)) {
    free(t);
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (!initCond(&t->cond)) {
    pthread_mutex_destroy(&t->mutex);
    free(t);
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  // Everything threadMain reads is ready before this call, as the new thread may start at once. It
  // may even run proc before *thread is stored, so the procedure must not count on the caller's
  // handle being there.
  int e = pthread_create(&t->thread, nullptr, threadMain, t);
  if (e) {
    pthread_cond_destroy(&t->cond);
    pthread_mutex_destroy(&t->mutex);
    free(t);
    return fail(e == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : palErrorFromErrno(e));
  }
  *thread = t;
  return ok();
}
// Waiting does not use the thread up: it can be repeated, by several threads, and a time-out
// leaves the thread running. The object stays until palThreadClose.
DWORD palThreadWait(palThread* t, DWORD ms, DWORD* exitCode) noexcept {
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  timespec ts;
  const bool timed = deadline(ms, &ts);
  pthread_mutex_lock(&t->mutex);
  const DWORD result = waitLocked(&t->mutex, &t->cond, timed, ts, [t] { return t->done; });
  if (result == WAIT_OBJECT_0 && exitCode) *exitCode = t->exitCode;
  pthread_mutex_unlock(&t->mutex);
  return result;
}
DWORD palThreadResume(palThread* t) noexcept {
  if (!t) return fail(ERROR_INVALID_HANDLE);
  pthread_mutex_lock(&t->mutex);
  // For a thread that was never suspended, or was resumed before, this changes nothing.
  t->suspended = false;
  pthread_cond_broadcast(&t->cond);
  pthread_mutex_unlock(&t->mutex);
  return ok();
}
// Does not block. A procedure that itself returns 259 looks the same as one still running;
// palThreadWait tells the two apart.
DWORD palThreadExitCode(palThread* t, DWORD* exitCode) noexcept {
  if (!t || !exitCode) return fail(ERROR_INVALID_HANDLE);
  pthread_mutex_lock(&t->mutex);
  *exitCode = t->done ? t->exitCode : PAL_STILL_ACTIVE;
  pthread_mutex_unlock(&t->mutex);
  return ok();
}
void palThreadClose(palThread* t) noexcept {
  if (!t) return;
  pthread_mutex_lock(&t->mutex);
  // A flag still set means the thread was never resumed and stands at its gate; without the
  // cancellation the join below would wait forever. A resumed thread runs its procedure to the end
  // first, so closing can block for as long as that takes.
  if (t->suspended) {
    t->cancelled = true;
    pthread_cond_broadcast(&t->cond);
  }
  pthread_mutex_unlock(&t->mutex);
  // The join comes before the clean-up because threadMain still uses the mutex after setting done.
  // A thread must not close itself this way.
  pthread_join(t->thread, nullptr);
  pthread_cond_destroy(&t->cond);
  pthread_mutex_destroy(&t->mutex);
  free(t);
}
DWORD palThreadCurrentId() noexcept { return static_cast<DWORD>(syscall(SYS_gettid)); }
void palSleep(DWORD ms) noexcept {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupted nanosleep writes the time left into ts, so the loop sleeps the remainder
  // instead of starting over.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// ---- System information ---------------------------------------------------------------------

DWORD palCpuCount() noexcept {
  // sysconf answers -1 on failure; callers still get at least 1, so they can divide by the count
  // or size a pool with it.
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1u : static_cast<DWORD>(n);
}

namespace {
// A total of 0 means that no override is set and the system's figures apply.
std::atomic<uint64_t> g_physTotal{0}, g_physAvail{0};
std::atomic<bool> g_physEnvRead{false};

void readPhysicalEnv() noexcept {
  // The exchange lets one caller through, once per process; later changes of the variable have no
  // effect.
  if (g_physEnvRead.exchange(true)) return;
  const char* v = getenv("TOVREL_PHYSICAL_MEMORY");
  if (v && *v) {
    // Base 0 accepts decimal, 0x hexadecimal and leading-0 octal. Text that yields 0 is ignored,
    // and so is the variable when a total is already set.
    unsigned long long n = strtoull(v, nullptr, 0);
    if (n && g_physTotal.load() == 0) {
      // The available figure is stored before the total. GlobalMemoryStatusEx loads them the other
      // way round, so a reader that sees the new total in place of 0 also sees its available
      // figure.
      g_physAvail = n;
      g_physTotal = n;
    }
  }
}

// MemAvailable from /proc/meminfo (bytes), or 0.
uint64_t memAvailable() noexcept {
  FILE* f = fopen("/proc/meminfo", "re");
  if (!f) return 0;
  char line[256];
  uint64_t kb = 0;
  while (fgets(line, sizeof line, f)) {
    unsigned long long v;
    if (sscanf(line, "MemAvailable: %llu kB", &v) == 1) {
      kb = v;
      break;
    }
  }
  fclose(f);
  return kb * 1024;
}
}  // namespace

void palSetPhysicalMemory(uint64_t totalBytes, uint64_t availableBytes) noexcept {
  // Marks the variable as read, so a later status call cannot put it over the values given here.
  // After 0, 0 the system's figures come back, not the variable's.
  g_physEnvRead = true;
  g_physAvail = availableBytes;
  g_physTotal = totalBytes;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* s) noexcept {
  if (!s || s->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  readPhysicalEnv();
  struct sysinfo si {};
  sysinfo(&si);
  // sysinfo counts in units of mem_unit bytes; the 1 stands in when the field is 0, as it is if
  // the call fails on the zeroed record.
  const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
  uint64_t total = g_physTotal.load(), avail = g_physAvail.load();
  if (total == 0) {
    total = static_cast<uint64_t>(si.totalram) * unit;
    avail = memAvailable();
    // Used when /proc/meminfo gives no figure. Free memory plus buffers leaves out the page cache,
    // so this is usually the lower estimate.
    if (avail == 0) avail = static_cast<uint64_t>(si.freeram + si.bufferram) * unit;
  }
  // An override may give more available than total memory; without the cap the load below would go
  // under zero.
  if (avail > total) avail = total;
  s->ullTotalPhys = total;
  s->ullAvailPhys = avail;
  // With 8 GB in total and 2 GB available this is 100 - 25 = 75. The division cuts off, so the
  // load is rounded up.
  s->dwMemoryLoad = total ? static_cast<DWORD>(100 - (avail * 100) / total) : 0;
  // The page file figures are memory plus swap. The swap comes from the system even when the
  // memory is overridden.
  s->ullTotalPageFile = total + static_cast<uint64_t>(si.totalswap) * unit;
  s->ullAvailPageFile = avail + static_cast<uint64_t>(si.freeswap) * unit;
  // Fixed figures by pointer size, 4 GB or 128 TB, reported as wholly available; the process's own
  // use is not measured.
  const uint64_t virt = sizeof(void*) == 4 ? (uint64_t{1} << 32) : (uint64_t{1} << 47);
  s->ullTotalVirtual = virt;
  s->ullAvailVirtual = virt;
  s->ullAvailExtendedVirtual = 0;
  SetLastError(0);
  return TRUE;
}

// ---- GUIDs ----------------------------------------------------------------------------------

HRESULT CoCreateGuid(GUID* guid) noexcept {
  if (!guid) return E_INVALIDARG;
  unsigned char b[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
  // goes on until all 16 are there.
  while (got < sizeof b) {
    ssize_t r = getrandom(b + got, sizeof b - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return E_FAIL;
    }
    got += static_cast<size_t>(r);
  }
  // Only the upper four bits change here: 0xAB becomes 0x4B. In the next line the top two bits
  // become 10, so 0xFF turns into 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // The first three fields are put together with the high byte first, so the GUID's usual text
  // form shows the bytes in the order drawn and the third group starts with the digit 4, whatever
  // the processor's byte order.
  guid->Data1 = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  guid->Data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
  guid->Data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
  memcpy(guid->Data4, b + 8, 8);
  return S_OK;
}
