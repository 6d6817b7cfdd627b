// Waits on several events, threads started through a gate, exit codes, and the processor topology
// behind GetLogicalProcessorInformation, reached by name through the "kernel32" module.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/pal.h"
#include "platform/pal_library.h"
#include "tests/support/cpu_topology.h"

namespace {

// Three events, not signalled at first, that reset automatically unless manual is passed. The
// destructor closes them even when an ASSERT leaves the test early.
struct Events {
  palEvent* e[3] = {};
  explicit Events(bool manual = false) {
    for (auto*& x : e) EXPECT_EQ(palEventCreate(manual, false, &x), 0u);
  }
  ~Events() {
    for (auto* x : e) palEventClose(x);
  }
};

TEST(PalWaitAny, AnswersTheFirstSignalledEventAndResetsIt) {
  Events ev;
  EXPECT_EQ(palEventWaitAny(3, ev.e, 0), WAIT_TIMEOUT);
  // Set in the order 2, 1 on purpose: the answers below come as 1, then 2, so the lowest index
  // wins and not the earliest set. Each answer resets only its own event, which leaves nothing for
  // the third wait.
  palEventSet(ev.e[2]);
  palEventSet(ev.e[1]);
  EXPECT_EQ(palEventWaitAny(3, ev.e, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(palEventWaitAny(3, ev.e, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(palEventWaitAny(3, ev.e, 10), WAIT_TIMEOUT);
}

TEST(PalWaitAny, ManualResetEventStaysSignalled) {
  Events ev(true);
  palEventSet(ev.e[0]);
  EXPECT_EQ(palEventWaitAny(3, ev.e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(palEventWaitAny(3, ev.e, 0), WAIT_OBJECT_0);
}

TEST(PalWaitAny, RefusesBadArguments) {
  Events ev;
  palEvent* withNull[2] = {ev.e[0], nullptr};
  EXPECT_EQ(palEventWaitAny(2, withNull, 0), WAIT_FAILED);
  EXPECT_EQ(palEventWaitAny(0, ev.e, 0), WAIT_FAILED);
  // The array has just three entries, so the count must be refused before the entries are read.
  EXPECT_EQ(palEventWaitAny(PAL_MAXIMUM_WAIT_OBJECTS + 1, ev.e, 0), WAIT_FAILED);
}

struct PingPong {
  palEvent* work;
  palEvent* quit;
  palEvent* ack;
  std::atomic<int> jobs{0};
};

// Announces itself with one ack, then answers each work signal with another. The exit code tells
// how the loop ended: 7 for quit at index 1, 99 for any other wait result.
DWORD pingPong(void* p) {
  auto* s = static_cast<PingPong*>(p);
  palEventSet(s->ack);
  palEvent* const events[2] = {s->work, s->quit};
  for (;;) {
    const DWORD r = palEventWaitAny(2, events, INFINITE);
    if (r != WAIT_OBJECT_0) return r == WAIT_OBJECT_0 + 1 ? 7 : 99;
    // Counted before the ack is set, so a caller that has seen the ack also sees the new count.
    ++s->jobs;
    palEventSet(s->ack);
  }
}

TEST(PalThreads, SuspendedThreadRunsOnlyAfterResumeAndAnswersSignals) {
  PingPong s;
  ASSERT_EQ(palEventCreate(false, false, &s.work), 0u);
  ASSERT_EQ(palEventCreate(false, false, &s.quit), 0u);
  ASSERT_EQ(palEventCreate(false, false, &s.ack), 0u);
  palThread* t = nullptr;
  ASSERT_EQ(palThreadCreateEx(pingPong, &s, PAL_THREAD_SUSPENDED, &t), 0u);
  // The thread's first act is to set ack, so silence for 20 ms is the sign that it has not
  // started.
  EXPECT_EQ(palEventWait(s.ack, 20), WAIT_TIMEOUT) << "a suspended thread ran";
  DWORD code = 0;
  EXPECT_EQ(palThreadExitCode(t, &code), 0u);
  EXPECT_EQ(code, PAL_STILL_ACTIVE);
  palThreadResume(t);
  // Takes the start-up ack. If it were left signalled, the first signal-and-wait below would
  // return on it at once, and every later one would run one job ahead of the worker.
  EXPECT_EQ(palEventWait(s.ack, INFINITE), WAIT_OBJECT_0);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(palEventSignalAndWait(s.work, s.ack, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(s.jobs.load(), 50);
  // Waits for the thread itself, not for an event, so its exit code is final when it is read next.
  EXPECT_EQ(palEventSignalAndWaitThread(s.quit, t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(palThreadExitCode(t, &code), 0u);
  EXPECT_EQ(code, 7u);
  palThreadClose(t);
  palEventClose(s.work);
  palEventClose(s.quit);
  palEventClose(s.ack);
}

DWORD mustNotRun(void* p) {
  *static_cast<std::atomic<int>*>(p) = 1;
  return 0;
}

TEST(PalThreads, ClosingASuspendedThreadNeverRunsIt) {
  std::atomic<int> ran{0};
  palThread* t = nullptr;
  ASSERT_EQ(palThreadCreateEx(mustNotRun, &ran, PAL_THREAD_SUSPENDED, &t), 0u);
  // Closing comes without a resume, so the thread function must never get to write to ran, which
  // lives on this stack.
  palThreadClose(t);
  EXPECT_EQ(ran.load(), 0);
}

// Two threads handing a value back and forth through two auto-reset events, as the output's band
// worker does: every set releases exactly one wait, and what was written before the set is seen after it
// (the waits watch the flag briefly before they sleep; ThreadSanitizer checks the ordering).
struct Relay {
  palEvent* toWorker = nullptr;
  palEvent* toCaller = nullptr;
  int value = 0;  // plain memory, ordered by the events alone
  int rounds = 0;
};

DWORD relay(void* p) {
  auto* r = static_cast<Relay*>(p);
  // Both sides count the same number of rounds, so the worker ends by itself and needs no quit
  // event.
  for (int i = 0; i < r->rounds; ++i) {
    if (palEventWait(r->toWorker, INFINITE) != WAIT_OBJECT_0) return 1;
    r->value = r->value * 3 + 1;
    palEventSet(r->toCaller);
  }
  return 0;
}

TEST(PalThreads, AutoResetHandOverReleasesOneWaitPerSetWithItsData) {
  Relay r;
  r.rounds = 5000;
  ASSERT_EQ(palEventCreate(false, false, &r.toWorker), 0u);
  ASSERT_EQ(palEventCreate(false, false, &r.toCaller), 0u);
  palThread* t = nullptr;
  ASSERT_EQ(palThreadCreate(relay, &r, &t), 0u);
  unsigned expect = 0;
  for (int i = 0; i < r.rounds; ++i) {
    r.value = i;
    palEventSet(r.toWorker);
    ASSERT_EQ(palEventWait(r.toCaller, INFINITE), WAIT_OBJECT_0);
    // In round 2, for example, the caller writes 2 and the worker must turn it into 7. A wait
    // released by a leftover set would show the value before the worker's change.
    ASSERT_EQ(r.value, i * 3 + 1);
    ++expect;
  }
  DWORD code = 99;
  ASSERT_EQ(palThreadWait(t, INFINITE, &code), WAIT_OBJECT_0);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(expect, 5000u);
  // Each set was taken by its one wait: nothing is left over for another.
  EXPECT_EQ(palEventWait(r.toCaller, 0), WAIT_TIMEOUT);
  EXPECT_EQ(palEventWait(r.toWorker, 5), WAIT_TIMEOUT);
  palThreadClose(t);
  palEventClose(r.toWorker);
  palEventClose(r.toCaller);
}

using GetInfo = BOOL (*)(SYSTEM_LOGICAL_PROCESSOR_INFORMATION*, DWORD*);

GetInfo lookUp() {
  HMODULE kernel = nullptr;
  EXPECT_EQ(palModuleHandleA("KERNEL32.DLL", &kernel), 0u);
  void* address = nullptr;
  EXPECT_EQ(palProcAddress(kernel, "GetLogicalProcessorInformation", &address, nullptr), 0u);
  return reinterpret_cast<GetInfo>(address);
}

// Asks twice, as the Windows call requires: first without a buffer to learn the length in bytes,
// then with one of that size. The result is empty on failure, with the code in error; error is 0
// after a full read.
std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> query(GetInfo f, DWORD* error) {
  DWORD length = 0;
  *error = 0;
  if (f(nullptr, &length)) return {};
  *error = GetLastError();
  // Any other error means the topology itself could not be read, and length holds no usable size.
  if (*error != ERROR_INSUFFICIENT_BUFFER) return {};
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> v(length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  EXPECT_TRUE(f(v.data(), &length));
  *error = 0;
  return v;
}

TEST(PalTopology, OneCoreRecordPerPackageAndCore) {
  GetInfo f = lookUp();
  ASSERT_NE(f, nullptr);
  struct Case {
    int packages, cores, threads;
  } cases[] = {{1, 1, 1}, {1, 4, 2}, {2, 3, 1}, {2, 8, 2}};
  for (const Case& c : cases) {
    tsupport::FakeTopology topology(c.packages, c.cores, c.threads);
    DWORD error = 0;
    const auto records = query(f, &error);
    ASSERT_EQ(error, 0u);
    // For 2 packages of 8 cores with 2 threads this expects 16 records with 2 mask bits each, 32
    // processors in all, which fits the 64-bit mask.
    ASSERT_EQ(records.size(), size_t(c.packages * c.cores)) << c.packages << "x" << c.cores << "x" << c.threads;
    uintptr_t all = 0;
    for (const auto& r : records) {
      EXPECT_EQ(r.Relationship, PAL_RELATION_PROCESSOR_CORE);
      EXPECT_EQ(__builtin_popcountll(uint64_t(r.ProcessorMask)), c.threads);
      // An overlap would mean that one logical processor was reported for two cores.
      EXPECT_EQ(all & r.ProcessorMask, 0u);
      all |= r.ProcessorMask;
    }
  }
}

TEST(PalTopology, FailsWhenTheTopologyCannotBeRead) {
  GetInfo f = lookUp();
  tsupport::TempDir empty("tovrel_nocpus_");
  palCpuTopologySetRoot(empty.path().c_str());
  DWORD error = 0;
  EXPECT_TRUE(query(f, &error).empty());
  EXPECT_NE(error, 0u);
  // The insufficient-buffer code would only invite a second call, so a topology that cannot be
  // read has to fail with a different one.
  EXPECT_NE(error, ERROR_INSUFFICIENT_BUFFER);
  // Back to the default root before the temporary folder is deleted at the end of the scope.
  palCpuTopologySetRoot(nullptr);
}

TEST(PalTopology, OtherModulesAndFunctionsAreNotFound) {
  HMODULE m = nullptr;
  EXPECT_EQ(palModuleHandleA("user32", &m), ERROR_MOD_NOT_FOUND);
  ASSERT_EQ(palModuleHandleA("kernel32", &m), 0u);
  void* a = nullptr;
  // The name asked for merely begins with the known one, so this also fails a lookup that compares
  // prefixes.
  EXPECT_EQ(palProcAddress(m, "GetLogicalProcessorInformationEx", &a, nullptr), ERROR_PROC_NOT_FOUND);
}

}  // namespace
