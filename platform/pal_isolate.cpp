#include "platform/pal_isolate.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

void* palSharedAlloc(size_t bytes) noexcept {
  if (bytes == 0) bytes = 1;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void palSharedFree(void* block, size_t bytes) noexcept {
  if (block) munmap(block, bytes == 0 ? 1 : bytes);
}

bool palRunIsolated(bool (*work)(void*), void* context) noexcept {
  if (!work) return false;
  // The answer travels over a pipe, not the exit status: a host that ignores SIGCHLD has its children
  // reaped for it, and waitpid could not tell the two apart. The helper's end closes when it dies, so
  // reading it also waits for the helper.
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    // A crash ends the helper quietly: the caller's handlers (a crash reporter, a sanitizer's or
    // fuzzer's) would treat it as the caller's own.
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(sig, SIG_DFL);
    bool ok = false;
    try {
      ok = work(context);
    } catch (...) {
      ok = false;
    }
    const char answer = ok ? 1 : 0;
    ssize_t n;
    do n = write(fds[1], &answer, 1);
    while (n < 0 && errno == EINTR);
    // No exit handlers, no destructors of the copied state: the caller owns all of it.
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  char answer = 0;
  ssize_t n;
  do n = read(fds[0], &answer, 1);
  while (n < 0 && errno == EINTR);
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return n == 1 && answer == 1;
}
