// The program's operator new and delete, over malloc and free, with a countdown to a failure. Kept in a
// file of its own so that no call site inlines them.
#include "tests/filter/failing_alloc.h"

#include <cstdlib>
#include <new>

namespace {
thread_local long g_failAfter = -1;
thread_local bool g_failed = false;
}  // namespace

namespace tsupport {
void failAfter(long n) noexcept {
  g_failAfter = n;
  g_failed = false;
}
bool allocationFailed() noexcept { return g_failed; }
}  // namespace tsupport

void* operator new(std::size_t n) {
  if (g_failAfter >= 0 && g_failAfter-- == 0) {
    g_failed = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// Memory from an operator new that the sanitizer's run time still answers may come back through the free
// above: the kinds of allocation are not compared in this program.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }
